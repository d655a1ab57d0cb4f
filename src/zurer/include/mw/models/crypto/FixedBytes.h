#ifndef VORN_MW_MODELS_CRYPTO_FIXEDBYTES_H
#define VORN_MW_MODELS_CRYPTO_FIXEDBYTES_H

#include <mw/models/crypto/BigInteger.h>

// Common body of the fixed-size byte values (keys, commitments, signatures):
// construction, raw access, equality and serialization of a BigInt<NUM_BYTES>.
// Derived is the value type itself, so comparisons take and give that type.
template <typename Derived, size_t NUM_BYTES>
class FixedBytes : public Traits::ISerializable
{
public:
    static constexpr size_t SIZE = NUM_BYTES;

    FixedBytes() = default;
    FixedBytes(BigInt<NUM_BYTES>&& bytes) : m_bytes(std::move(bytes)) {}
    FixedBytes(const BigInt<NUM_BYTES>& bytes) : m_bytes(bytes) {}
    FixedBytes(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    explicit FixedBytes(const std::array<uint8_t, NUM_BYTES>& bytes) : m_bytes(bytes) {}

    const BigInt<NUM_BYTES>& GetBigInt() const noexcept { return m_bytes; }
    const std::vector<uint8_t>& vec() const noexcept { return m_bytes.vec(); }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return NUM_BYTES; }

    bool operator==(const Derived& rhs) const { return m_bytes == rhs.GetBigInt(); }
    bool operator!=(const Derived& rhs) const { return m_bytes != rhs.GetBigInt(); }

    std::vector<uint8_t> Serialized() const noexcept override { return m_bytes.Serialized(); }

    template <typename Stream>
    void Serialize(Stream& s) const { m_bytes.Serialize(s); }
    template <typename Stream>
    void Unserialize(Stream& s) { m_bytes.Unserialize(s); }

protected:
    BigInt<NUM_BYTES> m_bytes;
};

// A FixedBytes value that also has a public text form: hex in and out,
// ordering, and the printable trait.
template <typename Derived, size_t NUM_BYTES>
class PrintableBytes : public FixedBytes<Derived, NUM_BYTES>, public Traits::IPrintable
{
    using Base = FixedBytes<Derived, NUM_BYTES>;

public:
    using Base::Base;

    static Derived FromHex(const std::string& hex) { return Derived(BigInt<NUM_BYTES>::FromHex(hex)); }

    std::array<uint8_t, NUM_BYTES> array() const { return this->m_bytes.ToArray(); }
    bool IsZero() const noexcept { return this->m_bytes.IsZero(); }
    std::string ToHex() const { return this->m_bytes.ToHex(); }

    bool operator<(const Derived& rhs) const { return this->m_bytes < rhs.GetBigInt(); }

    std::string Format() const override { return this->m_bytes.ToHex(); }
};

// Hashes a fixed-size value by its bytes; std::hash specializations derive from it.
template <typename T>
struct FixedBytesHasher {
    size_t operator()(const T& value) const noexcept { return std::hash<BigInt<T::SIZE>>()(value.GetBigInt()); }
};

#endif // VORN_MW_MODELS_CRYPTO_FIXEDBYTES_H
