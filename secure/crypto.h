#pragma once
// libgcrypt set-up and the secure random source.
#include <cstddef>

#include "base/result.h"
#include "secure/bytes.h"

// Initialises libgcrypt exactly once, whichever thread gets here first; every primitive
// calls it before touching the library, so callers never have to. Code elsewhere that uses
// libgcrypt directly must call it first: the random generator is chosen here, before the
// library initialises itself.
void cryptoInit();

// Bytes from libgcrypt's strong random generator (seeded from the operating system).
// Fails only when the library could not be initialised.
Result<Bytes> sv1RandomBytes(size_t n);
Result<SecretBytes> sv1RandomSecret(size_t n);
