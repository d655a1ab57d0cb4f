#ifndef VORN_MW_MODELS_CRYPTO_COMMITMENT_H
#define VORN_MW_MODELS_CRYPTO_COMMITMENT_H

#include <mw/models/crypto/FixedBytes.h>

// Pedersen commitment in the curve library's 33-byte serialized form.
class Commitment : public PrintableBytes<Commitment, 33>
{
public:
    using PrintableBytes::PrintableBytes;
    Commitment() = default;
};

namespace std {
template <>
struct hash<Commitment> : FixedBytesHasher<Commitment> {
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_COMMITMENT_H
