#ifndef VORN_MW_MODELS_CRYPTO_PUBLICKEY_H
#define VORN_MW_MODELS_CRYPTO_PUBLICKEY_H

#include <mw/models/crypto/BigInteger.h>

// Compressed secp256k1 public key.
class PublicKey : public Traits::IPrintable, public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = 33;

    PublicKey() = default;
    PublicKey(BigInt<SIZE>&& bytes) : m_bytes(std::move(bytes)) {}
    PublicKey(const BigInt<SIZE>& bytes) : m_bytes(bytes) {}
    PublicKey(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit PublicKey(const std::array<uint8_t, SIZE>& bytes) : m_bytes(bytes) {}

    static PublicKey FromHex(const std::string& hex) { return PublicKey(BigInt<SIZE>::FromHex(hex)); }

    const BigInt<SIZE>& GetBigInt() const noexcept { return m_bytes; }
    const std::vector<uint8_t>& vec() const noexcept { return m_bytes.vec(); }
    std::array<uint8_t, SIZE> array() const { return m_bytes.ToArray(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return SIZE; }
    bool IsZero() const noexcept { return m_bytes.IsZero(); }
    std::string ToHex() const { return m_bytes.ToHex(); }

    bool operator<(const PublicKey& rhs) const { return m_bytes < rhs.m_bytes; }
    bool operator==(const PublicKey& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const PublicKey& rhs) const { return m_bytes != rhs.m_bytes; }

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
struct hash<PublicKey> {
    size_t operator()(const PublicKey& value) const noexcept { return std::hash<BigInt<PublicKey::SIZE>>()(value.GetBigInt()); }
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_PUBLICKEY_H
