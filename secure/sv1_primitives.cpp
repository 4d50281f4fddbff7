#include "secure/sv1_primitives.h"

#include <gcrypt.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "secure/crypto.h"

namespace {

// P-256 field prime and group order, big-endian (SEC 2 section 2.4.2).
constexpr std::array<uint8_t, 32> kPrime = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::array<uint8_t, 32> kOrder = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
    0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17, 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
constexpr const char* kCurveName = "NIST P-256";

// a < b for 32-byte big-endian numbers, by the borrow of a - b; no data-dependent branch.
bool lessThan(const uint8_t* a, const uint8_t* b) {
  unsigned borrow = 0;
  for (int i = 31; i >= 0; --i) borrow = (unsigned(a[i]) - b[i] - borrow) >> 8 & 1;
  return borrow != 0;
}

bool allZero(ByteView b) {
  uint8_t acc = 0;
  for (uint8_t x : b) acc |= x;
  return acc == 0;
}

bool validScalar(ByteView k) {
  return k.size() == sv1ScalarSize && !allZero(k) && lessThan(k.data(), kOrder.data());
}

// Owners for libgcrypt handles, so every way out releases them.
struct Mpi {
  gcry_mpi_t m = nullptr;
  Mpi() = default;
  explicit Mpi(gcry_mpi_t v) : m(v) {}
  Mpi(const Mpi&) = delete;
  Mpi& operator=(const Mpi&) = delete;
  ~Mpi() { gcry_mpi_release(m); }
};
struct Point {
  gcry_mpi_point_t p = nullptr;
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;
  explicit Point(gcry_mpi_point_t v) : p(v) {}
  ~Point() { gcry_mpi_point_release(p); }
};
struct Ctx {
  gcry_ctx_t c = nullptr;
  Ctx() = default;
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;
  ~Ctx() { gcry_ctx_release(c); }
};

Mpi scanUnsigned(const uint8_t* p, size_t n) {
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, p, n, nullptr) != 0) return Mpi();
  return Mpi(m);
}

// Writes an MPI as exactly 32 big-endian bytes. libgcrypt prints the shortest form, so a
// coordinate with leading zero bytes comes back short and is right-aligned here; a zero byte
// in front of a 32-byte value (the signed forms add one) is dropped.
bool print32(gcry_mpi_t m, uint8_t* out) {
  uint8_t buf[33];
  size_t n = 0;
  bool ok = gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m) == 0;
  size_t skip = 0;
  while (ok && n - skip > 32 && buf[skip] == 0) ++skip;
  ok = ok && n - skip <= 32;
  if (ok) {
    std::memset(out, 0, 32 - (n - skip));
    std::memcpy(out + 32 - (n - skip), buf + skip, n - skip);
  }
  secureWipe(buf, sizeof buf);
  return ok;
}

enum class MulStatus { ok, badPoint, infinity, failed };

// The 65-byte uncompressed point as a libgcrypt point, checked: both coordinates below p
// (libgcrypt would quietly reduce them) and on the curve.
MulStatus loadPoint(const uint8_t* point, gcry_ctx_t ctx, Point& out) {
  if (point[0] != 0x04 || !lessThan(point + 1, kPrime.data()) ||
      !lessThan(point + 33, kPrime.data())) {
    return MulStatus::badPoint;
  }
  Mpi x = scanUnsigned(point + 1, 32), y = scanUnsigned(point + 33, 32);
  if (x.m == nullptr || y.m == nullptr) return MulStatus::failed;
  out.p = gcry_mpi_point_set(nullptr, x.m, y.m, GCRYMPI_CONST_ONE);
  if (out.p == nullptr) return MulStatus::failed;
  return gcry_mpi_ec_curve_point(out.p, ctx) ? MulStatus::ok : MulStatus::badPoint;
}

// scalar * base (the generator when base is null). The scalar is flagged secure because
// libgcrypt then uses its double-and-add-always ladder with conditional swaps instead of
// the variable-time method it uses for public scalars.
MulStatus scalarMul(ByteView scalar, const uint8_t* base, uint8_t* outX, uint8_t* outY) {
  cryptoInit();
  if (scalar.size() != sv1ScalarSize) return MulStatus::failed;
  Ctx ctx;
  if (gcry_mpi_ec_new(&ctx.c, nullptr, kCurveName) != 0) return MulStatus::failed;
  Point q(nullptr);
  if (base == nullptr) {
    q.p = gcry_mpi_ec_get_point("g", ctx.c, 1);
    if (q.p == nullptr) return MulStatus::failed;
  } else if (MulStatus s = loadPoint(base, ctx.c, q); s != MulStatus::ok) {
    return s;
  }

  // Zero times anything is the identity; it is also the one value libgcrypt cannot move to
  // secure memory (it asserts and aborts), so it stops here.
  if (allZero(scalar)) return MulStatus::infinity;
  Mpi k = scanUnsigned(scalar.data(), scalar.size());
  if (k.m == nullptr) return MulStatus::failed;
  gcry_mpi_set_flag(k.m, GCRYMPI_FLAG_SECURE);

  Point r(gcry_mpi_point_new(0));
  gcry_mpi_ec_mul(r.p, k.m, q.p, ctx.c);
  Mpi x(gcry_mpi_snew(0)), y(gcry_mpi_snew(0));
  if (gcry_mpi_ec_get_affine(x.m, y.m, r.p, ctx.c) != 0) return MulStatus::infinity;
  if (!print32(x.m, outX)) return MulStatus::failed;
  if (outY != nullptr && !print32(y.m, outY)) return MulStatus::failed;
  return MulStatus::ok;
}

Result<sv1PrivateKey> keyFromValidScalar(SecretBytes scalar) {
  sv1PrivateKey key;
  key.pub.point[0] = 0x04;
  if (scalarMul(scalar, nullptr, key.pub.point.data() + 1, key.pub.point.data() + 33) !=
      MulStatus::ok) {
    return Error(sv1ErrBadPrivateKey);
  }
  key.scalar = std::move(scalar);
  return key;
}

// HMAC-SHA-256 of the concatenation of up to four parts, without building it.
Result<SecretBytes> hmacParts(ByteView key, std::initializer_list<ByteView> parts) {
  cryptoInit();
  static const uint8_t none = 0;
  gcry_buffer_t iov[5] = {};
  size_t n = 0;
  auto add = [&](ByteView b) {
    iov[n].data = const_cast<uint8_t*>(b.empty() ? &none : b.data());
    iov[n].size = b.size();
    iov[n].len = b.size();
    ++n;
  };
  add(key);  // with GCRY_MD_FLAG_HMAC the first buffer is the key
  for (ByteView part : parts) {
    if (n == 5) return Error(sv1ErrHmacFailed);
    add(part);
  }
  SecretBytes out(sv1HashSize);
  gcry_error_t err =
      gcry_md_hash_buffers(GCRY_MD_SHA256, GCRY_MD_FLAG_HMAC, out.data(), iov, static_cast<int>(n));
  if (err != 0) return Error(std::string(sv1ErrHmacFailed) + ": " + gcry_strerror(err));
  return out;
}

// Symbol value of an ASCII character in the code alphabet, or -1.
struct CodeIndex {
  std::array<int8_t, 256> v{};
  constexpr CodeIndex() {
    for (auto& x : v) x = -1;
    for (size_t i = 0; i < sv1CodeAlphabet.size(); ++i) {
      v[static_cast<uint8_t>(sv1CodeAlphabet[i])] = static_cast<int8_t>(i);
    }
  }
};
constexpr CodeIndex kCodeIndex;

}  // namespace

// --- Keys.

Result<sv1PrivateKey> sv1GenerateKey() {
  // n is just below 2^256, so a random 32-byte string is out of range with probability
  // about 2^-32; a long run of rejections means the random source is broken.
  for (int attempt = 0; attempt < 64; ++attempt) {
    Result<SecretBytes> k = sv1RandomSecret(sv1ScalarSize);
    if (!k) return k.error();
    if (validScalar(*k)) return keyFromValidScalar(std::move(*k));
  }
  return Error(sv1ErrRandomUnavailable);
}

Result<sv1PrivateKey> sv1PrivFromScalar(ByteView scalar) {
  if (!validScalar(scalar)) return Error(sv1ErrBadPrivateKey);
  return keyFromValidScalar(SecretBytes(scalar));
}

Result<sv1PrivateKey> sv1PrivFromHex(std::string_view text) {
  SecretBytes bytes(text.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = hexDigitValue(text[2 * i]), lo = hexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return Error(sv1ErrBadPrivateKey);
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return sv1PrivFromScalar(bytes);
}

Result<sv1PublicKey> sv1PublicFromPoint(ByteView point) {
  if (point.size() != sv1PointSize) return Error(sv1ErrBadPublicKey);
  cryptoInit();
  Ctx ctx;
  if (gcry_mpi_ec_new(&ctx.c, nullptr, kCurveName) != 0) return Error(sv1ErrBadPublicKey);
  Point q(nullptr);
  if (loadPoint(point.data(), ctx.c, q) != MulStatus::ok) return Error(sv1ErrBadPublicKey);
  sv1PublicKey key;
  std::copy(point.begin(), point.end(), key.point.begin());
  return key;
}

Result<sv1PublicKey> sv1ParsePublic(ByteView der) {
  // DER allows one encoding of a value, and RFC 5480 allows only the named-curve form, so a
  // P-256 key in DER is the fixed header and the point: comparing the header is the whole
  // structural parse. Other algorithms, curves, point forms, long-form lengths and trailing
  // bytes all differ from it in size or in a header byte.
  if (der.size() != sv1SpkiSize ||
      !std::equal(sv1SpkiHeader.begin(), sv1SpkiHeader.end(), der.begin())) {
    return Error(sv1ErrBadPublicKey);
  }
  return sv1PublicFromPoint(der.subspan(sv1SpkiHeader.size()));
}

Bytes sv1MarshalPublic(const sv1PublicKey& key) {
  Bytes out(sv1SpkiSize);
  auto next = std::copy(sv1SpkiHeader.begin(), sv1SpkiHeader.end(), out.begin());
  std::copy(key.point.begin(), key.point.end(), next);
  return out;
}

Status sv1CheckSharedSecret(ByteView secret) {
  if (allZero(secret)) return Error(sv1ErrDegenerate);
  return Status::ok();
}

Result<SecretBytes> sv1ECDH(const sv1PrivateKey& own, const sv1PublicKey& peer) {
  if (own.scalar.size() != sv1ScalarSize) return Error(sv1ErrBadPrivateKey);
  SecretBytes x(sv1SecretSize);
  switch (scalarMul(own.scalar, peer.point.data(), x.data(), nullptr)) {
    case MulStatus::ok:
      break;
    case MulStatus::badPoint:
      return Error(sv1ErrBadPublicKey);
    case MulStatus::infinity:
      return Error(sv1ErrDegenerate);
    case MulStatus::failed:
      return Error(sv1ErrEcdhFailed);
  }
  if (Status s = sv1CheckSharedSecret(x); !s) return s.error();
  return x;
}

// --- Hashing.

std::array<uint8_t, sv1HashSize> sv1Sha256(ByteView data) {
  cryptoInit();
  std::array<uint8_t, sv1HashSize> out{};
  gcry_md_hash_buffer(GCRY_MD_SHA256, out.data(), data.data(), data.size());
  return out;
}

Result<SecretBytes> sv1HMAC(ByteView key, ByteView data) { return hmacParts(key, {data}); }

Result<SecretBytes> hkdfExtract(ByteView salt, ByteView ikm) { return hmacParts(salt, {ikm}); }

Result<SecretBytes> hkdfExpand(ByteView prk, ByteView info, size_t length) {
  if (length > sv1HkdfMaxLength) return Error(sv1ErrHkdfLength);
  SecretBytes okm;
  SecretBytes t;  // T(0) is empty
  for (uint8_t i = 1; okm.size() < length; ++i) {
    // T(i) = HMAC(PRK, T(i-1) || info || i)  (RFC 5869 section 2.3)
    Result<SecretBytes> next = hmacParts(prk, {t, info, ByteView(&i, 1)});
    if (!next) return next.error();
    t = std::move(*next);
    okm.append(t);
  }
  okm.resize(length);
  return okm;
}

bool sv1ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t acc = 0;
  for (size_t i = 0; i < a.size(); ++i) acc |= a[i] ^ b[i];
  return acc == 0;
}

// --- Pairing code.

std::string sv1NormalizeCode(std::string_view typed) {
  std::string out;
  const auto* s = reinterpret_cast<const uint8_t*>(typed.data());
  const size_t n = typed.size();
  for (size_t i = 0; i < n; ++i) {
    char up;
    if (s[i] < 0x80) {
      up = static_cast<char>(s[i] >= 'a' && s[i] <= 'z' ? s[i] - 'a' + 'A' : s[i]);
    } else if (s[i] == 0xc4 && i + 1 < n && s[i + 1] == 0xb1) {
      up = 'I';  // U+0131 dotless i
      ++i;
    } else if (s[i] == 0xc5 && i + 1 < n && s[i + 1] == 0xbf) {
      up = 'S';  // U+017F long s
      ++i;
    } else {
      // Any other non-ASCII character (or stray byte) keeps a non-ASCII upper case and is
      // dropped below anyway. 0xC4 and 0xC5 are lead bytes, never continuations, so the two
      // pairs above are matched exactly where a UTF-8 decoder would see those characters.
      continue;
    }
    if (up == 'I' || up == 'L') up = '1';
    if (up == 'O') up = '0';
    if ((up >= '0' && up <= '9') || (up >= 'A' && up <= 'Z')) out.push_back(up);
  }
  return out;
}

Result<SecretBytes> sv1CodeBytes(std::string_view text) {
  std::string norm = sv1NormalizeCode(text);
  uint64_t v = 0;
  bool ok = norm.size() == sv1CodeSymbols;
  for (size_t i = 0; ok && i < norm.size(); ++i) {
    int p = kCodeIndex.v[static_cast<uint8_t>(norm[i])];
    if (p < 0) {
      ok = false;  // "U", the one capital that survives normalisation outside the alphabet
      break;
    }
    v = v * 32 + static_cast<uint64_t>(p);
  }
  secureWipe(norm.data(), norm.size());
  if (!ok || v >> sv1CodeBits != 0) return Error(sv1ErrBadCode);
  SecretBytes out(sv1Code8Size);
  for (int i = 7; i >= 0; --i, v >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
  return out;
}

Result<std::string> sv1GenerateCode() {
  Result<SecretBytes> r = sv1RandomSecret(sv1Code8Size);
  if (!r) return r.error();
  uint64_t v = 0;
  for (uint8_t b : *r) v = v << 8 | b;
  v &= (uint64_t(1) << sv1CodeBits) - 1;
  char symbols[sv1CodeSymbols];
  for (size_t i = sv1CodeSymbols; i-- > 0; v /= 32) symbols[i] = sv1CodeAlphabet[v % 32];
  std::string code;
  code.reserve(sv1CodeDisplayLength);
  for (size_t i = 0; i < sv1CodeSymbols; ++i) {
    if (i > 0 && i % sv1CodeGroup == 0) code.push_back('-');
    code.push_back(symbols[i]);
  }
  secureWipe(symbols, sizeof symbols);
  return code;
}
