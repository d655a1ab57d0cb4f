/*
 * Provides the fixed-length byte value that underlies types such as hashes and keys, with hex,
 * stream, ordering and hash table support. The bytes live in a vector whose allocator can be
 * chosen, and the constructors make sure it holds NUM_BYTES elements. Comparing, copying and
 * streaming rely on that length, so streams carry no length prefix.
 */
#ifndef VORN_MW_MODELS_CRYPTO_BIGINTEGER_H
#define VORN_MW_MODELS_CRYPTO_BIGINTEGER_H

#include <mw/common/Hex.h>
#include <mw/traits/Printable.h>
#include <mw/traits/Serializable.h>
#include <util/check.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// Fixed-size byte string. Byte 0 is the first byte written, the first hex
// digit pair and the most significant byte for ordering. The bytes are wiped
// when the value is destroyed.
template <size_t NUM_BYTES, class ALLOC = std::allocator<uint8_t>>
class BigInt : public Traits::IPrintable, public Traits::ISerializable
{
public:
    using Bytes = std::vector<uint8_t, ALLOC>;
    static constexpr size_t SIZE = NUM_BYTES;

    BigInt() : m_bytes(NUM_BYTES, 0) {}
    BigInt(const Bytes& bytes) : m_bytes(bytes) { CheckSize(); }
    // Takes over the caller's buffer instead of copying it; a wrong length throws
    // std::invalid_argument.
    BigInt(Bytes&& bytes) : m_bytes(std::move(bytes)) { CheckSize(); }
    explicit BigInt(const std::array<uint8_t, NUM_BYTES>& arr) : m_bytes(arr.begin(), arr.end()) {}
    // Reads exactly NUM_BYTES from the pointer, so the caller must provide at least that many.
    explicit BigInt(const uint8_t* arr) : m_bytes(arr, arr + NUM_BYTES) {}
    BigInt(const BigInt& other) : m_bytes(other.m_bytes) {}
    // A moved-from value keeps its size, so it stays usable.
    BigInt(BigInt&& other) noexcept : m_bytes(other.m_bytes) {}
    BigInt& operator=(const BigInt& other)
    {
        // Overwrites the existing buffer in place, which works because both sides have the same
        // length; no old buffer is released with its bytes still in it.
        if (this != &other) std::copy(other.m_bytes.begin(), other.m_bytes.end(), m_bytes.begin());
        return *this;
    }
    // The cast selects the copy assignment, so the source keeps its bytes and its size.
    BigInt& operator=(BigInt&& other) noexcept { return *this = static_cast<const BigInt&>(other); }

    ~BigInt() override { Wipe(); }

    static BigInt FromHex(const std::string& hex)
    {
        // Demands the full width, with no padding of short input: a 32-byte value needs 64 digits.
        if (hex.length() != NUM_BYTES * 2) throw std::invalid_argument("hex.length() == NUM_BYTES * 2");
        auto bytes = mw::FromHexString(hex);
        if (!bytes || bytes->size() != NUM_BYTES) throw std::invalid_argument("bytes.size() == NUM_BYTES");
        return BigInt(Bytes(bytes->begin(), bytes->end()));
    }

    // Value with the given last byte, all others zero (handy for keys and ids in tests).
    static BigInt ValueOf(uint8_t value)
    {
        BigInt result;
        // The last byte is the least significant, so ValueOf(5) orders below ValueOf(6) and its
        // hex form ends in 05.
        result.m_bytes[NUM_BYTES - 1] = value;
        return result;
    }

    bool IsZero() const noexcept
    {
        return std::all_of(m_bytes.begin(), m_bytes.end(), [](uint8_t b) { return b == 0; });
    }

    const Bytes& vec() const noexcept { return m_bytes; }
    std::array<uint8_t, NUM_BYTES> ToArray() const
    {
        std::array<uint8_t, NUM_BYTES> arr;
        std::copy(m_bytes.begin(), m_bytes.end(), arr.begin());
        return arr;
    }
    const uint8_t* data() const noexcept { return m_bytes.data(); }
    uint8_t* data() noexcept { return m_bytes.data(); }
    constexpr size_t size() const noexcept { return NUM_BYTES; }
    // No range check is made here or below; i must be less than NUM_BYTES.
    uint8_t operator[](size_t i) const { return m_bytes[i]; }
    uint8_t& operator[](size_t i) { return m_bytes[i]; }
    auto begin() const noexcept { return m_bytes.begin(); }
    auto end() const noexcept { return m_bytes.end(); }

    bool operator<(const BigInt& rhs) const
    {
        Assert(m_bytes.size() == NUM_BYTES && rhs.m_bytes.size() == NUM_BYTES);
        // The comparison goes through unsigned bytes from byte 0 on, so 00 ff sorts before 01 00.
        // The other three orderings are built from this one.
        return std::memcmp(m_bytes.data(), rhs.m_bytes.data(), NUM_BYTES) < 0;
    }
    bool operator>(const BigInt& rhs) const { return rhs < *this; }
    bool operator<=(const BigInt& rhs) const { return !(rhs < *this); }
    bool operator>=(const BigInt& rhs) const { return !(*this < rhs); }
    bool operator==(const BigInt& rhs) const { return std::memcmp(m_bytes.data(), rhs.m_bytes.data(), NUM_BYTES) == 0; }
    bool operator!=(const BigInt& rhs) const { return !(*this == rhs); }

    std::string ToHex() const { return mw::ToHexString(m_bytes.data(), NUM_BYTES); }
    std::string Format() const override { return ToHex(); }
    std::vector<uint8_t> Serialized() const noexcept override
    {
        return std::vector<uint8_t>(m_bytes.begin(), m_bytes.end());
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(m_bytes.data()), NUM_BYTES);
    }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(m_bytes.data()), NUM_BYTES);
    }

private:
    void CheckSize() const
    {
        if (m_bytes.size() != NUM_BYTES) throw std::invalid_argument("m_bytes.size() == NUM_BYTES");
    }
    void Wipe() noexcept
    {
        // Writing through volatile keeps the compiler from dropping these stores as dead, since
        // the buffer is freed right after the destructor body.
        volatile uint8_t* p = m_bytes.data();
        for (size_t i = 0; i < m_bytes.size(); ++i) p[i] = 0;
    }

    // Holds NUM_BYTES elements throughout; the mutable accessors change bytes but cannot resize
    // it.
    Bytes m_bytes;
};

namespace std {
template <size_t NUM_BYTES, class ALLOC>
struct hash<BigInt<NUM_BYTES, ALLOC>> {
    size_t operator()(const BigInt<NUM_BYTES, ALLOC>& value) const noexcept
    {
        size_t h = 0;
        // Uses just the leading bytes; starting h at 0 defines the rest when NUM_BYTES is smaller
        // than size_t. Values that differ only further back share a bucket hash: 32-byte results
        // of ValueOf all give 0.
        std::memcpy(&h, value.data(), std::min(sizeof(h), NUM_BYTES));
        return h;
    }
};
} // namespace std

#endif // VORN_MW_MODELS_CRYPTO_BIGINTEGER_H
