// Where the written form of a transaction or block carries a presence byte
// that says "no MWEB data" (see AssertRoundTrip in fuzz.h).
#ifndef VORN_TEST_FUZZ_PRESENCE_H
#define VORN_TEST_FUZZ_PRESENCE_H

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>

#include <cstddef>
#include <vector>

template <typename Tx>
void AppendAbsentPresencePositions(const Tx& tx, int version, size_t offset, std::vector<size_t>& out)
{
    if (version & SERIALIZE_WITHOUT_MWEB) return;
    if (tx.is_hogex && !tx.mweb_transaction) {
        // The presence byte is followed only by the 4-byte lock time.
        out.push_back(offset + GetSerializeSize(tx, version) - 5);
    }
}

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

#endif // VORN_TEST_FUZZ_PRESENCE_H
