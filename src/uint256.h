#ifndef VORN_UINT256_H
#define VORN_UINT256_H

#include <span.h>
#include <util/check.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

/**
 * Fixed-size opaque blob of BITS bits. Byte 0 is the first byte a hash
 * function produces and the first byte on the wire; read as a number it is
 * the least significant byte.
 */
template <unsigned int BITS>
class base_blob
{
protected:
    static constexpr int WIDTH = BITS / 8;
    uint8_t m_data[WIDTH];

public:
    /** All zero. */
    constexpr base_blob() : m_data() {}

    /** From exactly WIDTH bytes. */
    // REQUIRES: vch.size() == WIDTH.
    explicit base_blob(const std::vector<unsigned char>& vch);

    /** From exactly WIDTH bytes. */
    // REQUIRES: bytes.size() == WIDTH.
    explicit base_blob(Span<const unsigned char> bytes)
    {
        Assert(bytes.size() == sizeof(m_data));
        std::memcpy(m_data, bytes.data(), sizeof(m_data));
    }

    bool IsNull() const
    {
        for (int i = 0; i < WIDTH; i++) {
            if (m_data[i] != 0) return false;
        }
        return true;
    }

    void SetNull() { std::memset(m_data, 0, sizeof(m_data)); }

    /** Byte-wise comparison, byte 0 first (not the numeric order). */
    inline int Compare(const base_blob& other) const { return std::memcmp(m_data, other.m_data, sizeof(m_data)); }

    friend inline bool operator==(const base_blob& a, const base_blob& b) { return a.Compare(b) == 0; }
    friend inline bool operator!=(const base_blob& a, const base_blob& b) { return a.Compare(b) != 0; }
    friend inline bool operator<(const base_blob& a, const base_blob& b) { return a.Compare(b) < 0; }

    /** Lower-case hex of the bytes from the last to the first. */
    std::string ToHexText() const;
    std::string ToText() const;
    /** Parse hex text (optional leading white space and 0x; stops at the first non-hex character). */
    void FromHexText(const char* psz);
    void FromHexText(const std::string& str);

    const unsigned char* data() const { return m_data; }
    unsigned char* data() { return m_data; }
    unsigned char* begin() { return &m_data[0]; }
    unsigned char* end() { return &m_data[WIDTH]; }
    const unsigned char* begin() const { return &m_data[0]; }
    const unsigned char* end() const { return &m_data[WIDTH]; }
    static constexpr unsigned int size() { return sizeof(m_data); }

    /** The 8 bytes at position pos*8 as a little-endian number. */
    uint64_t GetUint64(int pos) const
    {
        const uint8_t* p = m_data + pos * 8;
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        return v;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s.write(reinterpret_cast<const char*>(m_data), sizeof(m_data));
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s.read(reinterpret_cast<char*>(m_data), sizeof(m_data));
    }
};

/** 160-bit blob (key and script hashes). */
class uint160 : public base_blob<160>
{
public:
    constexpr uint160() {}
    explicit uint160(const std::vector<unsigned char>& vch) : base_blob<160>(vch) {}
    explicit uint160(Span<const unsigned char> bytes) : base_blob<160>(bytes) {}
};

/** 256-bit blob (block hashes, transaction ids, Merkle roots). */
class uint256 : public base_blob<256>
{
public:
    constexpr uint256() {}
    explicit uint256(const std::vector<unsigned char>& vch) : base_blob<256>(vch) {}
    explicit uint256(Span<const unsigned char> bytes) : base_blob<256>(bytes) {}
    static const uint256 ZERO;
    static const uint256 ONE;
};

/** A uint256 from hex text (see base_blob::FromHexText). */
inline uint256 uint256S(const char* str)
{
    uint256 rv;
    rv.FromHexText(str);
    return rv;
}

inline uint256 uint256S(const std::string& str)
{
    uint256 rv;
    rv.FromHexText(str);
    return rv;
}

#endif // VORN_UINT256_H
