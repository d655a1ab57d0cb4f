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
// Storage for a list read from a stream grows by at most this many bytes at a time.
constexpr size_t MAX_CHUNK_BYTES = 5000000;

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
    const uint64_t len = ReadCompactSize(s);
    bytes.clear();
    while (bytes.size() < len) {
        const size_t have = bytes.size();
        const size_t step = std::min<uint64_t>(len - have, MAX_CHUNK_BYTES);
        bytes.resize(have + step);
        s.read(reinterpret_cast<char*>(bytes.data() + have), step);
    }
}

template <typename Stream, typename T, typename WriteOne>
void WriteList(Stream& s, const std::vector<T>& items, WriteOne write_one)
{
    PutCompactSize(s, items.size());
    for (const T& item : items) write_one(s, item);
}

// Clears the list, then reads a count and that many elements. Capacity is
// raised in bounded steps so a forged count cannot force a large allocation.
template <typename Stream, typename T, typename ReadOne>
void ReadList(Stream& s, std::vector<T>& items, ReadOne read_one)
{
    items.clear();
    const uint64_t count = ReadCompactSize(s);
    const size_t batch = std::max<size_t>(1, MAX_CHUNK_BYTES / sizeof(T));
    while (items.size() < count) {
        items.reserve(std::min<uint64_t>(count, items.size() + batch));
        while (items.size() < items.capacity() && items.size() < count) {
            items.emplace_back();
            read_one(s, items.back());
        }
    }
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
