/*
 * Gives 33-byte public keys the storage, hex form, ordering and serialization of PrintableBytes,
 * and lets them key unordered containers.
 */
#ifndef VORN_MW_MODELS_CRYPTO_PUBLICKEY_H
#define VORN_MW_MODELS_CRYPTO_PUBLICKEY_H

#include <mw/models/crypto/FixedBytes.h>

// Compressed secp256k1 public key.
class PublicKey : public PrintableBytes<PublicKey, 33>
{
public:
    using PrintableBytes::PrintableBytes;
    PublicKey() = default;
};

namespace std {
template <>
struct hash<PublicKey> : FixedBytesHasher<PublicKey> {
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_PUBLICKEY_H
