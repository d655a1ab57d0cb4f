// Reading transactions and blocks from fuzz input and checking that they
// write back to the bytes they were read from.
#ifndef VORN_TEST_FUZZ_ROUNDTRIP_H
#define VORN_TEST_FUZZ_ROUNDTRIP_H

#include <test/fuzz/fuzz.h>

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <streams.h>
#include <version.h>

#include <cstddef>
#include <ios>
#include <optional>
#include <vector>

/** Where the written form of tx (starting at offset) holds a presence byte saying "no MWEB transaction". */
template <typename Tx>
void AppendAbsentPresencePositions(const Tx& tx, int version, size_t offset, std::vector<size_t>& out)
{
    if (version & SERIALIZE_WITHOUT_MWEB) return;
    if (tx.is_hogex && !tx.mweb_transaction) {
        // The presence byte is followed only by the 4-byte lock time.
        out.push_back(offset + GetSerializeSize(tx, version) - 5);
    }
}

inline std::vector<size_t> AbsentPresencePositions(const CMutableTransaction& tx, int version)
{
    std::vector<size_t> out;
    AppendAbsentPresencePositions(tx, version, 0, out);
    return out;
}

/** The same for a block: its transactions' presence bytes and the block's own. */
inline std::vector<size_t> AbsentPresencePositions(const CBlock& block, int version)
{
    std::vector<size_t> out;
    size_t offset = GetSerializeSize(block.GetBlockHeader(), version) + GetSizeOfCompactSize(block.vtx.size());
    for (const CTransactionRef& tx : block.vtx) {
        AppendAbsentPresencePositions(*tx, version, offset, out);
        offset += GetSerializeSize(*tx, version);
    }
    const bool has_trailer = !(version & SERIALIZE_WITHOUT_MWEB) && block.vtx.size() >= 2 && block.vtx.back()->IsHogExTransaction();
    if (has_trailer && !block.mweb_extension) out.push_back(offset);
    return out;
}

/**
 * Reads a T from the input after its first byte, which picks the parts the
 * stream leaves out (bit 0: witness data, bit 1: MWEB data). When it reads,
 * checks that writing it gives back the bytes it was read from and returns it
 * with the stream version used.
 */
template <typename T>
std::optional<T> ReadAndWriteBack(const uint8_t* data, size_t size, int& version)
{
    if (size == 0) return std::nullopt;
    version = PROTOCOL_VERSION;
    if (data[0] & 1) version |= SERIALIZE_WITHOUT_WITNESS;
    if (data[0] & 2) version |= SERIALIZE_WITHOUT_MWEB;
    const Span<const uint8_t> input(data + 1, size - 1);

    CDataStream in(input, STREAM_TYPE_NETWORK, version);
    T obj;
    try {
        in >> obj;
    } catch (const std::ios_base::failure&) {
        return std::nullopt;
    }
    const size_t consumed = input.size() - in.size();
    CDataStream out(STREAM_TYPE_NETWORK, version);
    out << obj;
    AssertRoundTrip(input.first(consumed), MakeUCharSpan(out), AbsentPresencePositions(obj, version));
    return obj;
}

#endif // VORN_TEST_FUZZ_ROUNDTRIP_H
