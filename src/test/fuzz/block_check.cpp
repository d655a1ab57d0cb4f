// Block bytes through the context-free block checks: the header's proof of
// work, CheckBlock with and without proof of work and merkle root, the
// witness and MWEB rules that need no chain (as for a block on the genesis
// parent), and the extension block against its own header and the HogEx's
// pegs. A block that passes the stricter checks passes the looser ones.
#include <test/fuzz/fuzz.h>

#include <blockchecks.h>
#include <chainparams.h>
#include <chainparamsbase.h>
#include <consensus/validation.h>
#include <mw/models/block/BlockChecks.h>
#include <mweb/mweb_node.h>
#include <primitives/block.h>
#include <streams.h>
#include <sync.h>
#include <util/system.h>
#include <validation.h>
#include <version.h>

#include <exception>
#include <ios>
#include <memory>

namespace {

struct CheckOutcome {
    bool ok;
    BlockValidationState state;
};

CheckOutcome Check(const CBlock& block, const Consensus::Params& consensus, bool pow, bool merkle)
{
    CBlock copy = block; // CheckBlock caches a full pass in the block
    CheckOutcome out{false, {}};
    out.ok = CheckBlock(copy, out.state, consensus, pow, merkle);
    FUZZ_ASSERT(out.ok == out.state.IsValid());
    FUZZ_ASSERT(out.ok || !out.state.GetRejectReason().empty());
    FUZZ_ASSERT(copy.fChecked == (out.ok && pow && merkle));
    if (copy.fChecked) {
        BlockValidationState again;
        FUZZ_ASSERT(CheckBlock(copy, again, consensus, pow, merkle));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<const CChainParams> regtest = CreateChainParams(g_option_manager, CBaseChainParams::REGTEST);
    static const std::unique_ptr<const CChainParams> main = CreateChainParams(g_option_manager, CBaseChainParams::MAIN);
    if (size == 0) return 0;
    // First byte: bit 0 picks the main network's rules (else regtest's, whose
    // proof of work half of all headers meet).
    const bool on_main = data[0] & 1;
    const CChainParams& params = on_main ? *main : *regtest;
    const Consensus::Params& consensus = params.GetConsensus();

    CDataStream in(Span<const uint8_t>(data + 1, size - 1), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    CBlock block;
    try {
        in >> block;
    } catch (const std::ios_base::failure&) {
        return 0;
    }

    BlockValidationState header_state;
    const bool header_ok = CheckBlockHeader(block, header_state, consensus, true);
    BlockValidationState header_nopow_state;
    FUZZ_ASSERT(CheckBlockHeader(block, header_nopow_state, consensus, false));

    const CheckOutcome full = Check(block, consensus, true, true);
    const CheckOutcome no_pow = Check(block, consensus, false, true);
    const CheckOutcome bare = Check(block, consensus, false, false);
    FUZZ_ASSERT(!full.ok || header_ok);
    FUZZ_ASSERT(!full.ok || no_pow.ok);
    FUZZ_ASSERT(!no_pow.ok || bare.ok);
    // Without proof of work the outcome is the same but for the header's own failure.
    if (header_ok) FUZZ_ASSERT(full.ok == no_pow.ok);

    if (bare.ok && !on_main) {
        // The rules that need the parent, for a block on a null parent (height 0).
        LOCK(g_chain_mutex);
        BlockValidationState state;
        const bool ok = ContextualCheckBlock(block, state, consensus, nullptr);
        FUZZ_ASSERT(ok == state.IsValid());
    }

    if (block.mweb_extension) {
        try {
            CheckBlockKernelMmr(*block.mweb_extension);
        } catch (const std::exception&) {
            // Refused: the extension block's checks report through exceptions.
        }
        if (!block.vtx.empty() && block.vtx.back()->IsHogExTransaction()) {
            (void)MWEB::Node::CheckHogExPegs(block);
        }
    }
    return 0;
}
