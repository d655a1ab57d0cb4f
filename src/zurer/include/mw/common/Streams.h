#ifndef VORN_MW_COMMON_STREAMS_H
#define VORN_MW_COMMON_STREAMS_H

// The few stream primitives the MWEB forms are built from, on top of the
// node's serialization layer.

#include <serialize.h>
#include <streams.h>

#include <algorithm>
#include <type_traits>
#include <cstdint>
#include <vector>

namespace mw::ser {

// Protocol version used for Serialized(); no MWEB form depends on it.
constexpr int SERIALIZED_VERSION = 70017;

// VarInt of a non-negative value of any width, signed or unsigned.
template <typename Stream, typename I>
void WriteVarInt(Stream& s, I value)
{
    if constexpr (std::is_signed<I>::value) {
        PutVarInt<Stream, VarIntMode::NONNEGATIVE_SIGNED, I>(s, value);
    } else {
        PutVarInt<Stream, VarIntMode::DEFAULT, I>(s, value);
    }
}

// Reads a VarInt, refusing values beyond the range of I.
template <typename I, typename Stream>
I ReadVarIntAs(Stream& s)
{
    if constexpr (std::is_signed<I>::value) {
        return ReadVarInt<Stream, VarIntMode::NONNEGATIVE_SIGNED, I>(s);
    } else {
        return ReadVarInt<Stream, VarIntMode::DEFAULT, I>(s);
    }
}

template <typename Stream>
void WriteU8(Stream& s, uint8_t value)
{
    s.write(reinterpret_cast<const char*>(&value), 1);
}

template <typename Stream>
uint8_t ReadU8(Stream& s)
{
    uint8_t value;
    s.read(reinterpret_cast<char*>(&value), 1);
    return value;
}

template <typename Stream>
void WriteBytes(Stream& s, const std::vector<uint8_t>& bytes)
{
    PutCompactSize(s, bytes.size());
    if (!bytes.empty()) s.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <typename Stream>
void ReadBytes(Stream& s, std::vector<uint8_t>& bytes)
{
    UnserializeBytesChunked(s, bytes, ReadCompactSize(s));
}

template <typename Stream, typename T, typename WriteOne>
void WriteList(Stream& s, const std::vector<T>& items, WriteOne write_one)
{
    PutCompactSize(s, items.size());
    for (const T& item : items) write_one(s, item);
}

// Clears the list, then reads a count and that many elements, in bounded steps.
template <typename Stream, typename T, typename ReadOne>
void ReadList(Stream& s, std::vector<T>& items, ReadOne read_one)
{
    items.clear(); // before the count, so a bad count leaves it empty
    UnserializeElementsChunked(items, ReadCompactSize(s), [&](T& item) { read_one(s, item); });
}

// The object's form as a fresh byte vector.
template <typename T>
std::vector<uint8_t> SerializeToVector(const T& obj)
{
    std::vector<uint8_t> bytes;
    CVectorWriter writer(STREAM_TYPE_NETWORK, SERIALIZED_VERSION, bytes, 0);
    obj.Serialize(writer);
    return bytes;
}

} // namespace mw::ser

#endif // VORN_MW_COMMON_STREAMS_H
