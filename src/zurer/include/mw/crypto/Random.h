#ifndef VORN_MW_CRYPTO_RANDOM_H
#define VORN_MW_CRYPTO_RANDOM_H

#include <mw/models/crypto/SecretKey.h>

#include <cstddef>
#include <cstdint>

namespace mw {

// Fills buf from the process random generator at its strong level.
void FillStrongRandomBytes(uint8_t* buf, size_t len);

// A fresh 32-byte secret from the strong random source.
SecretKey RandomSecret();

} // namespace mw

#endif // VORN_MW_CRYPTO_RANDOM_H
