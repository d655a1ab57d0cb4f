#ifndef VORN_MW_MODELS_CRYPTO_BLINDINGFACTOR_H
#define VORN_MW_MODELS_CRYPTO_BLINDINGFACTOR_H

#include <mw/models/crypto/BigInteger.h>

// Blinding factor of a commitment; also the kernel and stealth offsets.
// Not printable: it has no text form of its own.
class BlindingFactor : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 32;

    BlindingFactor() = default;
    BlindingFactor(BigInt<SIZE>&& bytes) : m_bytes(std::move(bytes)) {}
    BlindingFactor(const BigInt<SIZE>& bytes) : m_bytes(bytes) {}
    BlindingFactor(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit BlindingFactor(const std::array<uint8_t, SIZE>& bytes) : m_bytes(bytes) {}

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const std::vector<uint8_t>& vec() const noexcept { return m_bytes.vec(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return SIZE; }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator==(const BlindingFactor& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const BlindingFactor& rhs) const { return m_bytes != rhs.m_bytes; }

    std::vector<uint8_t> Serialized() const noexcept override { return m_bytes.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_bytes.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_bytes.Unserialize(s); }

private:
    BigInt<SIZE> m_bytes;
};

#endif // VORN_MW_MODELS_CRYPTO_BLINDINGFACTOR_H
