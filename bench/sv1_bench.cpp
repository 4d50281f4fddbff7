// SV1 costs, each next to the bare libgcrypt call that bounds it.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <string>

#include "core/base64.h"
#include "secure/bytes.h"
#include "secure/crypto.h"
#include "secure/sv1_consts.h"
#include "secure/sv1_keyschedule.h"
#include "secure/sv1_primitives.h"
#include "secure/sv1_seal.h"
#include "secure/sv1_selftest.h"

namespace {

const Bytes kKey(32, 0x42);

Bytes message(size_t n) {
  Bytes m(n);
  for (size_t i = 0; i < n; ++i) m[i] = static_cast<uint8_t>('a' + i % 26);
  return m;
}

// --- Sealed records.

void BM_Sv1SealOpen(benchmark::State& state) {
  const Bytes m = message(static_cast<size_t>(state.range(0)));
  uint64_t counter = 0;
  for (auto _ : state) {
    auto sealed = sv1Seal(m, kKey, sv1PrefixPhoneToHost, counter);
    auto opened = sv1Open(*sealed, kKey, sv1PrefixPhoneToHost, counter);
    benchmark::DoNotOptimize(opened);
    ++counter;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sv1SealOpen)->Arg(64)->Arg(1 << 20);

// The reader's path: the decoded line's own buffer becomes the message.
void BM_Sv1SealOpenInPlace(benchmark::State& state) {
  const Bytes m = message(static_cast<size_t>(state.range(0)));
  uint64_t counter = 0;
  for (auto _ : state) {
    auto sealed = sv1Seal(m, kKey, sv1PrefixPhoneToHost, counter);
    benchmark::DoNotOptimize(sv1OpenInPlace(*sealed, kKey, sv1PrefixPhoneToHost, counter));
    ++counter;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sv1SealOpenInPlace)->Arg(64)->Arg(1 << 20);

// The floor: AES-256-GCM encrypt and verified decrypt of the same padded plaintext, with a
// cipher handle per call as sv1Seal and sv1Open have, and no copies or allocation.
void BM_RawGcmEncryptDecrypt(benchmark::State& state) {
  cryptoInit();
  const size_t padded = static_cast<size_t>(sv1PaddedSize(static_cast<uint64_t>(state.range(0))));
  Bytes buf(padded), tag(16);
  uint8_t nonce[12] = {};
  for (auto _ : state) {
    gcry_cipher_hd_t h;
    gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
    gcry_cipher_setkey(h, kKey.data(), kKey.size());
    gcry_cipher_setiv(h, nonce, sizeof nonce);
    gcry_cipher_encrypt(h, buf.data(), buf.size(), nullptr, 0);
    gcry_cipher_gettag(h, tag.data(), tag.size());
    gcry_cipher_close(h);
    gcry_cipher_open(&h, GCRY_CIPHER_AES256, GCRY_CIPHER_MODE_GCM, 0);
    gcry_cipher_setkey(h, kKey.data(), kKey.size());
    gcry_cipher_setiv(h, nonce, sizeof nonce);
    gcry_cipher_decrypt(h, buf.data(), buf.size(), nullptr, 0);
    benchmark::DoNotOptimize(gcry_cipher_checktag(h, tag.data(), tag.size()));
    gcry_cipher_close(h);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_RawGcmEncryptDecrypt)->Arg(64)->Arg(1 << 20);

// --- Keys and session derivation.

struct Keys {
  sv1PrivateKey sPhone, sHost, ePhone, eHost;
  Keys()
      : sPhone(*sv1GenerateKey()),
        sHost(*sv1GenerateKey()),
        ePhone(*sv1GenerateKey()),
        eHost(*sv1GenerateKey()) {}
};

// What the host does for a session request once the keys exist: three ECDHs and the
// derivation.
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

// The floor: one bare P-256 scalar multiplication with the constant-time ladder (secret
// scalar), context and point made outside the loop.
void BM_RawScalarMul(benchmark::State& state) {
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
    gcry_mpi_ec_mul(r, k, g, ctx);
    benchmark::ClobberMemory();
  }
  gcry_mpi_release(k);
  gcry_mpi_point_release(r);
  gcry_mpi_point_release(g);
  gcry_ctx_release(ctx);
}
BENCHMARK(BM_RawScalarMul)->Unit(benchmark::kMicrosecond);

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
  for (auto _ : state) benchmark::DoNotOptimize(sv1SelfTest());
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
