#ifndef VORN_MW_MODELS_CRYPTO_SECRETKEY_H
#define VORN_MW_MODELS_CRYPTO_SECRETKEY_H

#include <mw/models/crypto/BigInteger.h>

// Secret scalar. Not printable; wiped on destruction like every BigInt.
template <size_t NUM_BYTES>
class secret_key_t : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = NUM_BYTES;

    secret_key_t() = default;
    secret_key_t(BigInt<NUM_BYTES>&& bytes) : m_bytes(std::move(bytes)) {}
    secret_key_t(const BigInt<NUM_BYTES>& bytes) : m_bytes(bytes) {}
    secret_key_t(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit secret_key_t(const std::array<uint8_t, NUM_BYTES>& bytes) : m_bytes(bytes) {}

    const BigInt<NUM_BYTES>& GetBigInt() const noexcept { return m_bytes; }
    const std::vector<uint8_t>& vec() const noexcept { return m_bytes.vec(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return NUM_BYTES; }
    bool IsNull() const noexcept { return m_bytes.IsZero(); }

    bool operator==(const secret_key_t& rhs) const { return m_bytes == rhs.m_bytes; }
    bool operator!=(const secret_key_t& rhs) const { return m_bytes != rhs.m_bytes; }

    std::vector<uint8_t> Serialized() const noexcept override { return m_bytes.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_bytes.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_bytes.Unserialize(s); }

private:
    BigInt<NUM_BYTES> m_bytes;
};

using SecretKey = secret_key_t<32>;

#endif // VORN_MW_MODELS_CRYPTO_SECRETKEY_H
