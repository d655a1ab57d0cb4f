// MWEB extension-block bytes: reading, writing back and the checks against the block's own header.
#include <test/fuzz/fuzz.h>

#include <mw/models/block/Block.h>
#include <mw/models/block/BlockChecks.h>
#include <streams.h>
#include <version.h>

#include <exception>
#include <ios>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Span<const uint8_t> input(data, size);
    CDataStream in(input, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    mw::Block::CPtr block;
    try {
        block = mw::ReadMwebBlock(in);
    } catch (const std::ios_base::failure&) {
        return 0;
    }
    const size_t consumed = input.size() - in.size();

    CDataStream out(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    block->Serialize(out);
    AssertRoundTrip(input.first(consumed), MakeUCharSpan(out), {});
    FUZZ_ASSERT(block->GetHash() == block->GetHeader()->GetHash());

    try {
        CheckBlockKernelMmr(*block);
    } catch (const std::exception&) {
        // Refused: the checks report through exceptions.
    }
    return 0;
}
