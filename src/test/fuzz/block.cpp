// Block bytes: reading, writing back, identifiers and merkle roots.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/roundtrip.h>

#include <consensus/merkle.h>
#include <primitives/block.h>

// Stops at input that yields no block; otherwise the block and its bare header must hash alike,
// and the merkle roots are computed without checking their values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int version;
    const std::optional<CBlock> block = ReadAndWriteBack<CBlock>(data, size, version);
    if (!block) return 0;

    FUZZ_ASSERT(block->GetHash() == block->GetBlockHeader().GetHash());
    bool mutated = false;
    (void)TxMerkleRootOfBlock(*block, &mutated);
    (void)WitnessMerkleRootOfBlock(*block, &mutated);
    const CTransactionRef hogex = block->GetHogEx();
    // back() is reached only when a HogEx was found.
    FUZZ_ASSERT(!hogex || hogex == block->vtx.back());
    (void)block->ToDebugString();
    return 0;
}
