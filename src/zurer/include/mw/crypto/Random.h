#ifndef VORN_MW_CRYPTO_RANDOM_H
#define VORN_MW_CRYPTO_RANDOM_H

#include <mw/models/crypto/SecretKey.h>

#include <cstddef>
#include <cstdint>

namespace mw {

// Fills buf with bytes from the operating system's CSPRNG; throws
// CryptoException if it cannot.
void FillStrongRandomBytes(uint8_t* buf, size_t len);

// A fresh 32-byte secret from the strong random source.
SecretKey RandomSecret();

} // namespace mw

#endif // VORN_MW_CRYPTO_RANDOM_H
