#ifndef VORN_MW_MODELS_CRYPTO_HASH_H
#define VORN_MW_MODELS_CRYPTO_HASH_H

#include <mw/models/crypto/BigInteger.h>

namespace mw {

// Every MWEB hash and identifier: 32 bytes, printed first byte first.
using Hash = BigInt<32>;

} // namespace mw

#endif // VORN_MW_MODELS_CRYPTO_HASH_H
