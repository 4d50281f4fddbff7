// SV1 costs, each next to the bare libgcrypt work that bounds it (named Floor).
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "base/base64.h"
#include "base/clock.h"
#include "base/log.h"
#include "platform/headless/headless_platform.h"
#include "secure/bytes.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_keyschedule.h"
#include "secure/sv1_primitives.h"
#include "secure/sv1_seal.h"
#include "secure/sv1_selftest.h"
#include "trust/identity.h"
#include "trust/sv1_state.h"

namespace {

const Bytes kKey(32, 0x42);

Bytes message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>('a' + i % 26);
  return m;
}

size_t paddedOf(const benchmark::State& state) {
  return static_cast<size_t>(sv1PaddedSize(static_cast<uint64_t>(state.range(0))));
}

void countBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

class QuietLog final : public Log {
 public:
  void write(std::string_view) override {}
};

// --- Sealed records on a held cipher (what a session does per line), message of 64 B and
// 64 KiB. The floors do the same AES-256-GCM work on the same padded plaintext with a held
// handle and nothing else: no allocation, no length field, no copy.

void BM_Sv1CipherSeal(benchmark::State& state) {
  const Bytes m = message(static_cast<size_t>(state.range(0)));
  sv1Cipher c(kKey);
  uint64_t counter = 0;
  for (auto _ : state) benchmark::DoNotOptimize(c.seal(m, sv1PrefixHostToPhone, counter++));
  countBytes(state);
}
BENCHMARK(BM_Sv1CipherSeal)->Arg(64)->Arg(64 << 10);

void BM_FloorGcmSeal(benchmark::State& state) {
  cryptoInit();
  const Bytes plain = message(paddedOf(state));
  Bytes out(plain.size() + sv1TagSize);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  gcry_cipher_setkey(h, kKey.data(), kKey.size());
  uint64_t counter = 0;
  for (auto _ : state) {
    auto nonce = sv1Nonce(sv1PrefixHostToPhone, counter++);
    gcry_cipher_setiv(h, nonce.data(), nonce.size());
    gcry_cipher_encrypt(h, out.data(), plain.size(), plain.data(), plain.size());
    gcry_cipher_gettag(h, out.data() + plain.size(), sv1TagSize);
    benchmark::ClobberMemory();
  }
  gcry_cipher_close(h);
  countBytes(state);
}
BENCHMARK(BM_FloorGcmSeal)->Arg(64)->Arg(64 << 10);

// One record opened again and again under its own counter: every open authenticates.
void BM_Sv1CipherOpen(benchmark::State& state) {
  const Bytes sealed = *sv1Seal(message(static_cast<size_t>(state.range(0))), kKey,
                                sv1PrefixPhoneToHost, 7);
  sv1Cipher c(kKey);
  for (auto _ : state) benchmark::DoNotOptimize(c.open(sealed, sv1PrefixPhoneToHost, 7));
  countBytes(state);
}
BENCHMARK(BM_Sv1CipherOpen)->Arg(64)->Arg(64 << 10);

// The reader's path: the decoded line's buffer becomes the message. Refilling that buffer
// (a copy into kept capacity) is timed too; the reader gets it from Base64 decoding instead.
void BM_Sv1CipherOpenInPlace(benchmark::State& state) {
  const Bytes sealed = *sv1Seal(message(static_cast<size_t>(state.range(0))), kKey,
                                sv1PrefixPhoneToHost, 7);
  sv1Cipher c(kKey);
  Bytes record;
  record.reserve(sealed.size());
  for (auto _ : state) {
    record.assign(sealed.begin(), sealed.end());
    benchmark::DoNotOptimize(c.openInPlace(record, sv1PrefixPhoneToHost, 7));
  }
  countBytes(state);
}
BENCHMARK(BM_Sv1CipherOpenInPlace)->Arg(64)->Arg(64 << 10);

void BM_FloorGcmOpen(benchmark::State& state) {
  cryptoInit();
  const Bytes sealed = *sv1Seal(message(static_cast<size_t>(state.range(0))), kKey,
                                sv1PrefixPhoneToHost, 7);
  const size_t total = sealed.size() - sv1TagSize;
  Bytes plain(total);
  gcry_cipher_hd_t h;
  gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
  gcry_cipher_setkey(h, kKey.data(), kKey.size());
  const auto nonce = sv1Nonce(sv1PrefixPhoneToHost, 7);
  for (auto _ : state) {
    gcry_cipher_setiv(h, nonce.data(), nonce.size());
    gcry_cipher_decrypt(h, plain.data(), total, sealed.data(), total);
    benchmark::DoNotOptimize(gcry_cipher_checktag(h, sealed.data() + total, sv1TagSize));
  }
  gcry_cipher_close(h);
  countBytes(state);
}
BENCHMARK(BM_FloorGcmOpen)->Arg(64)->Arg(64 << 10);

// --- Whole lines through an open channel state: the record plus Base64 and the counter.

sv1State openChannel() {
  sv1State s;
  s.phase = phaseOpen;
  s.keyIn = SecretBytes(kKey);
  s.keyOut = SecretBytes(kKey);
  return s;
}

void BM_Sv1StateSeal(benchmark::State& state) {
  const Bytes m = message(static_cast<size_t>(state.range(0)));
  const std::string_view text(reinterpret_cast<const char*>(m.data()), m.size());
  sv1State s = openChannel();
  for (auto _ : state) benchmark::DoNotOptimize(s.seal(text));
  countBytes(state);
}
BENCHMARK(BM_Sv1StateSeal)->Arg(64)->Arg(64 << 10);

void BM_Sv1StateOpen(benchmark::State& state) {
  const std::string line = base64Encode(
      *sv1Seal(message(static_cast<size_t>(state.range(0))), kKey, sv1PrefixPhoneToHost, 0));
  sv1State s = openChannel();
  for (auto _ : state) {
    s.counterIn = 0;
    benchmark::DoNotOptimize(s.open(line));
  }
  countBytes(state);
}
BENCHMARK(BM_Sv1StateOpen)->Arg(64)->Arg(64 << 10);

// --- One record under a key of its own (sv1Seal, sv1Open: the self-test and the phone),
// which makes and keys a handle each time; a session line used to cost this.

void BM_Sv1SealKeyedPerRecord(benchmark::State& state) {
  const Bytes m = message(static_cast<size_t>(state.range(0)));
  uint64_t counter = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sv1Seal(m, kKey, sv1PrefixHostToPhone, counter++));
  }
  countBytes(state);
}
BENCHMARK(BM_Sv1SealKeyedPerRecord)->Arg(64)->Arg(64 << 10);

void BM_Sv1OpenKeyedPerRecord(benchmark::State& state) {
  const Bytes sealed = *sv1Seal(message(static_cast<size_t>(state.range(0))), kKey,
                                sv1PrefixPhoneToHost, 7);
  for (auto _ : state) benchmark::DoNotOptimize(sv1Open(sealed, kKey, sv1PrefixPhoneToHost, 7));
  countBytes(state);
}
BENCHMARK(BM_Sv1OpenKeyedPerRecord)->Arg(64)->Arg(64 << 10);

// --- Keys and session derivation.

struct Keys {
  sv1PrivateKey sPhone, sHost, ePhone, eHost;
  Keys()
      : sPhone(*sv1GenerateKey()),
        sHost(*sv1GenerateKey()),
        ePhone(*sv1GenerateKey()),
        eHost(*sv1GenerateKey()) {}
};

// A paired phone asking a host for a session. The host's side is everything from "hello" to
// "sv.ok": beginSession (a fresh ephemeral key, three ECDHs, the derivation, both ciphers
// keyed) and confirmSession (the proof compared, the device's last-seen time stored).
class SessionOpen {
 public:
  SessionOpen()
      : dir_(std::filesystem::temp_directory_path() /
             ("solvaray-sv1-bench-" + std::to_string(std::random_device{}()))),
        platform_(HeadlessOptions{dir_.string(), std::string("bench-pc")}),
        id_(std::move(*hostIdentity::loadIdentity(platform_, clock_, log_))) {
    const Bytes spk = sv1MarshalPublic(phoneStatic_.pub);
    id_->remember(pairedDevice{"bench-dev", base64Encode(spk), "Bench Phone", "android",
                               clock_.wallNow(), std::nullopt});
    const Bytes nPhone(16, 0x33);
    n_ = base64Encode(nPhone);
    tag_ = base64Encode(*sv1DeviceTag(nPhone, spk));
    epk_ = base64Encode(sv1MarshalPublic(phoneEphemeral_.pub));
  }
  ~SessionOpen() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // True when the session opened.
  bool run() {
    sv1State s;
    if (!s.beginSession(*id_, tag_, n_, epk_).accepted) return false;
    // The phone would derive the same proof from its own keys; that is its work, not the
    // host's, so the host's expectation stands in for it.
    s.confirmSession(*id_, base64Encode(s.expectedMAC.view()));
    return s.isOpen();
  }

 private:
  std::filesystem::path dir_;
  HeadlessPlatform platform_;
  SystemClock clock_;
  QuietLog log_;
  std::unique_ptr<hostIdentity> id_;
  sv1PrivateKey phoneStatic_ = *sv1GenerateKey(), phoneEphemeral_ = *sv1GenerateKey();
  std::string n_, tag_, epk_;
};

void BM_Sv1SessionOpenHost(benchmark::State& state) {
  SessionOpen open;
  if (!open.run()) {
    state.SkipWithError("the session did not open");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(open.run());
}
BENCHMARK(BM_Sv1SessionOpenHost)->Unit(benchmark::kMicrosecond);

// The floor of a session open: four P-256 scalar multiplications (the ephemeral key and
// three ECDHs), here as four calls of the ECDH primitive.
void BM_FloorFourEcdh(benchmark::State& state) {
  Keys k;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sv1ECDH(k.eHost, k.ePhone.pub));
    benchmark::DoNotOptimize(sv1ECDH(k.sHost, k.ePhone.pub));
    benchmark::DoNotOptimize(sv1ECDH(k.eHost, k.sPhone.pub));
    benchmark::DoNotOptimize(sv1ECDH(k.sPhone, k.eHost.pub));
  }
}
BENCHMARK(BM_FloorFourEcdh)->Unit(benchmark::kMicrosecond);

// What a session request costs once the keys exist: three ECDHs and the derivation.
void BM_Sv1SessionWithEcdh(benchmark::State& state) {
  Keys k;
  const Bytes spkPhone = sv1MarshalPublic(k.sPhone.pub), spkHost = sv1MarshalPublic(k.sHost.pub);
  const Bytes epkPhone = sv1MarshalPublic(k.ePhone.pub), epkHost = sv1MarshalPublic(k.eHost.pub);
  const Bytes nPhone(16, 1), nHost(16, 2);
  for (auto _ : state) {
    auto zee = sv1ECDH(k.eHost, k.ePhone.pub);
    auto zes = sv1ECDH(k.sHost, k.ePhone.pub);
    auto zse = sv1ECDH(k.eHost, k.sPhone.pub);
    auto s = sv1Session("dev", "hid", spkPhone, spkHost, epkPhone, epkHost, nPhone, nHost, *zee,
                        *zes, *zse);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Sv1SessionWithEcdh)->Unit(benchmark::kMicrosecond);

void BM_Sv1SessionDerivationOnly(benchmark::State& state) {
  const Bytes spk(91, 1), epk(91, 2), n(16, 3), z(32, 4);
  for (auto _ : state) {
    auto s = sv1Session("dev", "hid", spk, spk, epk, epk, n, n, z, z, z);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Sv1SessionDerivationOnly)->Unit(benchmark::kMicrosecond);

void BM_Sv1ECDH(benchmark::State& state) {
  Keys k;
  for (auto _ : state) benchmark::DoNotOptimize(sv1ECDH(k.eHost, k.ePhone.pub));
}
BENCHMARK(BM_Sv1ECDH)->Unit(benchmark::kMicrosecond);

void BM_Sv1GenerateKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sv1GenerateKey());
}
BENCHMARK(BM_Sv1GenerateKey)->Unit(benchmark::kMicrosecond);

// The library's floor: bare P-256 scalar multiplications with the constant-time ladder
// (secret scalar), context and point made outside the loop; four, as in a session open.
void BM_FloorFourRawScalarMul(benchmark::State& state) {
  cryptoInit();
  gcry_ctx_t ctx;
  gcry_mpi_ec_new(&ctx, nullptr, "NIST P-256");
  gcry_mpi_point_t g = gcry_mpi_ec_get_point("g", ctx, 1);
  gcry_mpi_point_t r = gcry_mpi_point_new(0);
  Bytes scalar(32, 0x5a);
  gcry_mpi_t k;
  gcry_mpi_scan(&k, GCRYMPI_FMT_USG, scalar.data(), scalar.size(), nullptr);
  gcry_mpi_set_flag(k, GCRYMPI_FLAG_SECURE);
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) gcry_mpi_ec_mul(r, k, g, ctx);
    benchmark::ClobberMemory();
  }
  gcry_mpi_release(k);
  gcry_mpi_point_release(r);
  gcry_mpi_point_release(g);
  gcry_ctx_release(ctx);
}
BENCHMARK(BM_FloorFourRawScalarMul)->Unit(benchmark::kMicrosecond);

// For comparison: ECDH the s-expression way (gcry_pk_encrypt), which also computes k*G.
void BM_RawPkEncryptEcdh(benchmark::State& state) {
  cryptoInit();
  Keys k;
  gcry_sexp_t pub = nullptr, data = nullptr;
  gcry_sexp_build(&pub, nullptr, "(public-key (ecc (curve \"NIST P-256\") (q %b)))",
                  static_cast<int>(k.ePhone.pub.point.size()), k.ePhone.pub.point.data());
  gcry_mpi_t s = nullptr;
  gcry_mpi_scan(&s, GCRYMPI_FMT_USG, k.eHost.scalar.data(), k.eHost.scalar.size(), nullptr);
  gcry_sexp_build(&data, nullptr, "(data (flags raw) (value %m))", s);
  for (auto _ : state) {
    gcry_sexp_t out = nullptr;
    gcry_pk_encrypt(&out, data, pub);
    gcry_sexp_release(out);
  }
  gcry_mpi_release(s);
  gcry_sexp_release(data);
  gcry_sexp_release(pub);
}
BENCHMARK(BM_RawPkEncryptEcdh)->Unit(benchmark::kMicrosecond);

// For comparison: libgcrypt's own key generation, which sv1GenerateKey avoids.
void BM_RawPkGenkey(benchmark::State& state) {
  cryptoInit();
  gcry_sexp_t params = nullptr;
  gcry_sexp_build(&params, nullptr, "(genkey (ecc (curve \"NIST P-256\")))");
  for (auto _ : state) {
    gcry_sexp_t key = nullptr;
    gcry_pk_genkey(&key, params);
    gcry_sexp_release(key);
  }
  gcry_sexp_release(params);
}
BENCHMARK(BM_RawPkGenkey)->Unit(benchmark::kMicrosecond);

// --- Start-up self-test.

void BM_Sv1SelfTest(benchmark::State& state) {
  QuietLog log;
  for (auto _ : state) benchmark::DoNotOptimize(sv1SelfTest(log));
}
BENCHMARK(BM_Sv1SelfTest)->Unit(benchmark::kMillisecond);

// --- Base64 of a 1 MiB sealed line.

void BM_Base64Encode(benchmark::State& state) {
  const Bytes m = message(1 << 20);
  for (auto _ : state) benchmark::DoNotOptimize(base64Encode(m));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
  const std::string text = base64Encode(message(1 << 20));
  for (auto _ : state) benchmark::DoNotOptimize(base64Decode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Base64Decode);

}  // namespace
