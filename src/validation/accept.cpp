// Accepting a block: its checks before storage, writing it to disk, and the
// entry point that hands a received block on to best-chain activation.
#include <validation.h>

#include <blockchecks.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <node/blockstorage.h>
#include <node/fatal_error.h>
#include <primitives/block.h>
#include <tinyformat.h>
#include <util/check.h>
#include <validationinterface.h>

#include <memory>
#include <stdexcept>
#include <string>

// AcceptNewBlock runs the context-free checks, then AcceptBlock indexes the header, decides
// whether the body is wanted, applies the contextual rules, saves the body and records its
// position in the index entry. ProcessNewBlock follows acceptance with activation, which
// ActivateAccepted runs by itself. Acceptance works under g_chain_mutex, and that lock scope ends
// before the header tip is published and activation starts. A true result does not mean the block
// was stored: duplicates and unwanted blocks also give true, and the new-block flag tells them
// apart.
bool CChainState::AcceptBlock(const std::shared_ptr<const CBlock>& pblock, BlockValidationState& state, const CChainParams& chainparams,
                              CBlockIndex** ppindex, bool fRequested, const FlatFilePos* dbp, bool* fNewBlock)
{
    AssertLockHeld(g_chain_mutex);
    const CBlock& block = *pblock;
    const Consensus::Params& consensus = chainparams.GetConsensus();
    if (fNewBlock) *fNewBlock = false;

    CBlockIndex* pindexDummy = nullptr;
    // The reference lets the header step write straight into the caller's pointer, or into the
    // dummy when the caller passed none.
    CBlockIndex*& pindex = ppindex ? *ppindex : pindexDummy;
    const bool accepted_header = m_blockman.AcceptBlockHeader(block, state, chainparams, &pindex);
    CheckBlockIndex(consensus);
    if (!accepted_header) return false;

    const bool fAlreadyHave = pindex->nStatus & BLOCK_HAVE_DATA;
    // Equal work is enough, so a rival block level with the tip is still stored.
    const bool fHasMoreOrSameWork = m_chain.Tip() == nullptr || pindex->nChainWork >= m_chain.Tip()->nChainWork;
    // With the tip at height 100 and a limit of N, height 100 + N is still taken and 101 + N is
    // not.
    const bool fTooFarAhead = pindex->nHeight > m_chain.Height() + MAX_UNREQUESTED_BLOCKS_AHEAD;
    if (fAlreadyHave) return true;
    if (!fRequested) {
        // A block whose transactions were once stored and then pruned is only taken on request.
        if (pindex->nTx != 0) return true;
        if (!fHasMoreOrSameWork) return true;
        if (fTooFarAhead) return true;
        if (pindex->nChainWork < m_chainman.GetOptions().minimum_chain_work) return true;
    }

    // The genesis block has no parent for the contextual rules, as in header acceptance.
    const bool is_genesis = block.GetHash() == consensus.hashGenesisBlock;
    // The contextual rules run only after CheckBlock has passed, so state describes the first
    // failure.
    if (!CheckBlock(block, state, consensus, true, true, pindex) ||
        (!is_genesis && !ContextualCheckBlock(block, state, consensus, pindex->pprev, CoinsTip().GetMWEBCacheView().get()))) {
        // A content mismatch concerns this body, not the header: another body may still match, so
        // the entry must not be marked failed for good. Errors other than invalidity leave the
        // entry alone too.
        if (state.IsInvalid() && state.GetResult() != BlockValidationResult::BLOCK_CONTENT_MISMATCH) {
            pindex->nStatus |= BLOCK_FAILED_VALID;
            m_blockman.m_failed_entries.insert(pindex);
            m_blockman.m_dirty_block_index.insert(pindex);
        }
        return ReportError("%s: %s", "AcceptBlock", state.ToString());
    }

    // Sent before the disk write, and only for a block directly on top of the tip.
    if (!InInitialDownload() && m_chain.Tip() == pindex->pprev) GetValidationSignals().NewPoWValidBlock(pindex, pblock);

    if (fNewBlock) *fNewBlock = true;
    try {
        const FlatFilePos blockPos = m_blockman.m_files.SaveBlockToDisk(block, pindex->nHeight, m_chain, chainparams, dbp);
        if (blockPos.IsNull()) {
            state.Error(strprintf("%s: Failed to find position to write new block to disk", "AcceptBlock"));
            return false;
        }
        // Recording follows the save because the entry stores the returned file position.
        RecordBlockTransactions(block, pindex, blockPos, consensus);
    } catch (const std::runtime_error& e) {
        // A runtime error from saving or recording is a node failure, not a verdict on the block.
        return FatalNodeErrorInState(state, std::string("System error: ") + e.what());
    }

    FlushStateToDisk(chainparams, state, FlushStateMode::FLUSH_NONE);
    CheckBlockIndex(consensus);
    return true;
}

bool ChainstateManager::ProcessNewBlock(const CChainParams& chainparams, const std::shared_ptr<const CBlock>& block, bool force_processing,
                                        bool* new_block)
{
    // An unwanted or duplicate block passes here as well, so activation is still attempted.
    if (!AcceptNewBlock(chainparams, block, force_processing, new_block)) return false;
    // Reports system errors only; an invalid block is recorded by activation.
    BlockValidationState state;
    if (!ActiveChainstate().ActivateBestChain(state, chainparams, block)) {
        return ReportError("%s: ActivateBestChain failed (%s)", "ProcessNewBlock", state.ToString());
    }
    return true;
}

bool ChainstateManager::AcceptNewBlock(const CChainParams& chainparams, const std::shared_ptr<const CBlock>& block, bool force_processing,
                                       bool* new_block)
{
    if (new_block) *new_block = false;
    {
        BlockValidationState state;
        LOCK(g_chain_mutex);
        // A block whose header was accepted before reuses that header's proof-of-work check.
        bool ret = CheckBlock(*block, state, chainparams.GetConsensus(), true, true, m_blockman.Lookup(block->GetHash()));
        if (ret) ret = ActiveChainstate().AcceptBlock(block, state, chainparams, nullptr, force_processing, nullptr, new_block);
        if (!ret) {
            // A refused block never reaches activation, so its verdict is announced here.
            GetValidationSignals().BlockChecked(*block, state);
            return ReportError("%s: AcceptBlock FAILED (%s)", "ProcessNewBlock", state.ToString());
        }
    }
    PublishHeaderTip();
    return true;
}

bool ChainstateManager::ActivateAccepted(const CChainParams& chainparams, const BlocksAtHand& at_hand)
{
    BlockValidationState state;
    if (!ActiveChainstate().ActivateBestChain(state, chainparams, at_hand)) {
        return ReportError("%s: ActivateBestChain failed (%s)", "ProcessNewBlock", state.ToString());
    }
    return true;
}
