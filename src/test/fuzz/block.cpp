// Block bytes: reading, writing back, identifiers and merkle roots.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/presence.h>

#include <consensus/merkle.h>
#include <primitives/block.h>
#include <streams.h>
#include <version.h>

#include <ios>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    int version = PROTOCOL_VERSION;
    if (data[0] & 1) version |= SERIALIZE_WITHOUT_WITNESS;
    if (data[0] & 2) version |= SERIALIZE_WITHOUT_MWEB;
    const Span<const uint8_t> input(data + 1, size - 1);

    CDataStream in(input, STREAM_TYPE_NETWORK, version);
    CBlock block;
    try {
        in >> block;
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const size_t consumed = input.size() - in.size();

    CDataStream out(STREAM_TYPE_NETWORK, version);
    out << block;
    AssertRoundTrip(input.first(consumed), MakeUCharSpan(out), AbsentPresencePositions(block, version));

    FUZZ_ASSERT(block.GetHash() == block.GetBlockHeader().GetHash());
    bool mutated = false;
    (void)TxMerkleRootOfBlock(block, &mutated);
    if (!block.vtx.empty()) (void)WitnessMerkleRootOfBlock(block, &mutated);
    const CTransactionRef hogex = block.GetHogEx();
    FUZZ_ASSERT(!hogex || hogex == block.vtx.back());
    (void)block.ToDebugString();
    return 0;
}
