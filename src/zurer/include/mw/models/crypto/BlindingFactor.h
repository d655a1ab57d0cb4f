#ifndef VORN_MW_MODELS_CRYPTO_BLINDINGFACTOR_H
#define VORN_MW_MODELS_CRYPTO_BLINDINGFACTOR_H

#include <mw/models/crypto/FixedBytes.h>

// Blinding factor of a commitment; also the kernel and stealth offsets.
// Not printable: it has no text form of its own.
class BlindingFactor : public FixedBytes<BlindingFactor, 32>
{
public:
    using FixedBytes::FixedBytes;
    BlindingFactor() = default;

    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }
};

#endif // VORN_MW_MODELS_CRYPTO_BLINDINGFACTOR_H
