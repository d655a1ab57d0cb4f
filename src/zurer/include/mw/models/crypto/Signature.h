/*
 * Gives 64-byte signatures the storage, hex form, ordering and serialization of PrintableBytes,
 * and lets them key unordered containers.
 */
#ifndef VORN_MW_MODELS_CRYPTO_SIGNATURE_H
#define VORN_MW_MODELS_CRYPTO_SIGNATURE_H

#include <mw/models/crypto/FixedBytes.h>

// 64-byte Schnorr signature.
class Signature : public PrintableBytes<Signature, 64>
{
public:
    using PrintableBytes::PrintableBytes;
    Signature() = default;
};

namespace std {
template <>
struct hash<Signature> : FixedBytesHasher<Signature> {
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_SIGNATURE_H
