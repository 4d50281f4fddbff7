#include "secure/crypto.h"

#include <gcrypt.h>

#include <mutex>

#include "secure/sv1_consts.h"

namespace {
std::once_flag initOnce;
bool initOk = false;
}  // namespace

void cryptoInit() {
  std::call_once(initOnce, [] {
    // The SP 800-90A DRBG, seeded from the operating system. libgcrypt's default generator
    // would instead poll timers and resource counters (system calls) inside every later
    // hash and cipher set-up once it has been used, which made each MAC and sealed line
    // several times slower. The choice only counts before the library is initialised.
    gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_FIPS);
    // The version check is also what initialises the library; a runtime older than the
    // headers we were built with is refused rather than trusted.
    initOk = gcry_check_version(GCRYPT_VERSION) != nullptr;
    // Secrets are wiped by SecretBytes on our side; libgcrypt's locked pool would need
    // privileges we do not have and cannot grow, so it stays off.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Result<Bytes> sv1RandomBytes(size_t n) {
  cryptoInit();
  if (!initOk) return Error(sv1ErrRandomUnavailable);
  Bytes out(n);
  // libgcrypt's generator never returns short: on a failing entropy source it stops the
  // process itself, so there is no error to pass on here.
  if (n > 0) gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
  return out;
}

Result<SecretBytes> sv1RandomSecret(size_t n) {
  cryptoInit();
  if (!initOk) return Error(sv1ErrRandomUnavailable);
  SecretBytes out(n);
  if (n > 0) gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
  return out;
}
