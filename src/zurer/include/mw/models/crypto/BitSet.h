/*
 * Keeps a run of bits in memory and turns it to and from packed bytes, most significant bit first.
 * Single-bit reads and writes pass one shared range check. The stream methods go by way of the
 * byte form, so bytes() and From must keep the same bit order.
 */
#ifndef VORN_MW_MODELS_CRYPTO_BITSET_H
#define VORN_MW_MODELS_CRYPTO_BITSET_H

#include <mw/common/Streams.h>
#include <mw/traits/Serializable.h>

#include <boost/dynamic_bitset.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

// Growable bit string. Its form is a byte vector of ceil(n/8) bytes with
// bit i in byte i/8 under mask 0x80 >> (i % 8).
class BitSet : public Traits::ISerializable
{
public:
    BitSet() = default;
    explicit BitSet(size_t num_bits) : m_bits(num_bits) {}

    // Bits from bytes in the form above: 8 bits per byte.
    static BitSet From(const std::vector<uint8_t>& bytes)
    {
        // The bit count is not kept in the bytes, so it comes back as a multiple of 8: 10 bits
        // pack into 2 bytes and return as 16, the last 6 of them zero.
        BitSet result(bytes.size() * 8);
        for (size_t i = 0; i < result.size(); ++i) {
            result.m_bits[i] = (bytes[i / 8] & (0x80 >> (i % 8))) != 0;
        }
        return result;
    }

    size_t size() const noexcept { return m_bits.size(); }
    size_t count() const noexcept { return m_bits.count(); }
    bool test(size_t pos) const
    {
        CheckPos(pos);
        return m_bits.test(pos);
    }
    void set(size_t pos, bool value = true)
    {
        CheckPos(pos);
        m_bits.set(pos, value);
    }
    void push_back(bool value) { m_bits.push_back(value); }
    void resize(size_t num_bits, bool value = false) { m_bits.resize(num_bits, value); }

    bool operator==(const BitSet& rhs) const noexcept { return m_bits == rhs.m_bits; }
    bool operator!=(const BitSet& rhs) const noexcept { return m_bits != rhs.m_bits; }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out((m_bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < m_bits.size(); ++i) {
            // Bit 10 lands in byte 1 under 0x80 >> 2 = 0x20; the unused low bits of the last byte
            // stay zero.
            if (m_bits[i]) out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        }
        return out;
    }

    std::vector<uint8_t> Serialized() const noexcept override { return mw::ser::SerializeToVector(*this); }

    template <typename Stream>
    void Serialize(Stream& s) const { mw::ser::WriteBytes(s, bytes()); }
    template <typename Stream>
    void Unserialize(Stream& s)
    {
        std::vector<uint8_t> data;
        mw::ser::ReadBytes(s, data);
        *this = From(data);
    }

private:
    void CheckPos(size_t pos) const
    {
        // Turns a bad position into an exception, since the bitset's own accessors only assert.
        if (pos >= m_bits.size()) throw std::out_of_range("pos < m_num_bits");
    }

    boost::dynamic_bitset<uint64_t> m_bits;
};

#endif // VORN_MW_MODELS_CRYPTO_BITSET_H
