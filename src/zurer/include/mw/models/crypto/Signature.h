#ifndef VORN_MW_MODELS_CRYPTO_SIGNATURE_H
#define VORN_MW_MODELS_CRYPTO_SIGNATURE_H

#include <mw/models/crypto/BigInteger.h>

// 64-byte Schnorr signature.
class Signature : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 64;

    Signature() = default;
    Signature(BigInt<SIZE>&& bytes) : m_bytes(std::move(bytes)) {}
    Signature(const BigInt<SIZE>& bytes) : m_bytes(bytes) {}
    Signature(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit Signature(const std::array<uint8_t, SIZE>& bytes) : m_bytes(bytes) {}

    static Signature FromHex(const std::string& hex) { return Signature(BigInt<SIZE>::FromHex(hex)); }

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const std::vector<uint8_t>& vec() const noexcept { return m_bytes.vec(); }
    std::array<uint8_t, SIZE> array() const { return m_bytes.ToArray(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return SIZE; }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator<(const Signature& rhs) const { return m_bytes < rhs.m_bytes; }
    bool operator==(const Signature& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const Signature& rhs) const { return m_bytes != rhs.m_bytes; }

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
struct hash<Signature> {
    size_t operator()(const Signature& value) const noexcept { return std::hash<BigInt<Signature::SIZE>>()(value.GetBigInt()); }
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_SIGNATURE_H
