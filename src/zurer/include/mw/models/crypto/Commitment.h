#ifndef VORN_MW_MODELS_CRYPTO_COMMITMENT_H
#define VORN_MW_MODELS_CRYPTO_COMMITMENT_H

#include <mw/models/crypto/BigInteger.h>

// Pedersen commitment in the curve library's 33-byte serialized form.
class Commitment : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 33;

    Commitment() = default;
    Commitment(BigInt<SIZE>&& bytes) : m_bytes(std::move(bytes)) {}
    Commitment(const BigInt<SIZE>& bytes) : m_bytes(bytes) {}
    Commitment(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit Commitment(const std::array<uint8_t, SIZE>& bytes) : m_bytes(bytes) {}

    static Commitment FromHex(const std::string& hex) { return Commitment(BigInt<SIZE>::FromHex(hex)); }

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const std::vector<uint8_t>& vec() const noexcept { return m_bytes.vec(); }
    std::array<uint8_t, SIZE> array() const { return m_bytes.ToArray(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return SIZE; }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator<(const Commitment& rhs) const { return m_bytes < rhs.m_bytes; }
    bool operator==(const Commitment& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const Commitment& rhs) const { return m_bytes != rhs.m_bytes; }

    std::string Format() const override { return m_bytes.ToHex(); }
    std::vector<uint8_t> Serialized() const noexcept override { return m_bytes.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_bytes.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_bytes.Unserialize(s); }

private:
    BigInt<SIZE> m_bytes;
};

namespace std {
template <>
struct hash<Commitment> {
    size_t operator()(const Commitment& value) const noexcept { return std::hash<BigInt<Commitment::SIZE>>()(value.GetBigInt()); }
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_COMMITMENT_H
