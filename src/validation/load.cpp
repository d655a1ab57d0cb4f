// Bringing a chainstate's coins and active chain into agreement at start-up:
// the genesis block, replay of an interrupted coins flush, the chain tip, the
// rewind of blocks stored without witness data, and verification of the most
// recent blocks; and moving a throw-away coins cache to any block.
#include <validation.h>

#include <blockchecks.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <node/blockstorage.h>
#include <node/fatal_error.h>
#include <node/ui_interface.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <txmempool.h>
#include <undo.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>
#include <validationinterface.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

// Stores the genesis block once: a hash already in the block index returns true without writing,
// so repeated calls do no harm. The order inside is fixed by data: RecordBlockTransactions needs
// both the disk position from the write and the index entry.
bool CChainState::LoadGenesisBlock(const CChainParams& chainparams)
{
    LOCK(g_chain_mutex);
    const CBlock& block = chainparams.GenesisBlock();
    if (m_blockman.m_block_index.count(block.GetHash())) return true;
    try {
        // Written before the header is indexed. A failed write returns with no index entry made,
        // so a later call tries again instead of finding the hash and returning true.
        const FlatFilePos blockPos = m_blockman.m_files.SaveBlockToDisk(block, 0, m_chain, chainparams, nullptr);
        if (blockPos.IsNull()) return ReportError("%s: writing genesis block to disk failed", "LoadGenesisBlock");
        CBlockIndex* pindex = m_blockman.AddHeaderToIndex(block);
        RecordBlockTransactions(block, pindex, blockPos, chainparams.GetConsensus());
    } catch (const std::runtime_error& e) {
        return ReportError("%s: failed to write genesis block: %s", "LoadGenesisBlock", e.what());
    }
    return true;
}

bool LoadGenesisBlock(const CChainParams& chainparams)
{
    return ChainstateActive().LoadGenesisBlock(chainparams);
}

// Applies a block's effect on the coins to inputs without validating it. The interrupted flush may
// have written part of this effect already, so each step has to tolerate finding its work done. On
// false the cache is left half-changed, and ReplayBlocks returns without flushing it.
bool ReplayBlock(CChainState& chainstate, const CBlockIndex* pindex, CCoinsViewCache& inputs, const CChainParams& params)
{
    AssertLockHeld(g_chain_mutex);
    (void)chainstate;
    CBlock block;
    if (!ReadBlockFromDisk(block, pindex, params.GetConsensus())) {
        return ReportError("ReplayBlock(): ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToText());
    }
    // Block order matters: a transaction may spend an output created earlier in the same block, so
    // that output must be added before the spend is applied.
    for (const CTransactionRef& tx : block.vtx) {
        if (!tx->IsCoinBase()) {
            // The result is ignored on purpose: the coin may be gone already if the interrupted
            // flush got as far as this spend.
            for (const CTxIn& txin : tx->vin) inputs.SpendOutput(txin.prevout);
        }
        // Any of the outputs may be there already.
        AddTxOutputsToCache(inputs, *tx, pindex->nHeight, true);
    }
    if (block.mweb_extension) {
        // The extension block moves with the coins, so that the MWEB state reaches the same block.
        try {
            const std::shared_ptr<mw::CoinsViewCache> mweb_view = inputs.GetMWEBCacheView();
            // Thrown rather than returned, so that a missing view ends in the same report, with
            // height and hash, as a failing ApplyBlock.
            if (!mweb_view) throw std::runtime_error("no MWEB view");
            mweb_view->ApplyBlock(block.mweb_extension);
        } catch (const std::exception& e) {
            return ReportError("ReplayBlock(): applying the extension block failed at %d, hash=%s: %s", pindex->nHeight,
                               pindex->GetBlockHash().ToText(), e.what());
        }
    }
    return true;
}

// Finishes a coins flush that was cut short. The coins database then names two heads, the new one
// first and the old one second. Blocks are undone from the old head to the fork and applied from
// the fork to the new head. With the old head at 105, the new at 104 on another branch and the
// fork at 100, it undoes 105 to 101, then applies the other branch's 101 to 104. The work is done
// in a cache, so an error before the final flush leaves the stored coins as they were.
bool CChainState::ReplayBlocks(const CChainParams& params)
{
    LOCK(g_chain_mutex);
    const std::vector<uint256> hashHeads = CoinsDB().HeadBlockHashes();
    if (hashHeads.empty()) return true; // the last flush completed
    if (hashHeads.size() != 2) return ReportError("ReplayBlocks(): unknown inconsistent state");

    EmitProgress(TranslateText("Replaying blocks...").translated, 0, false);
    LogFormatted("Replaying blocks\n");

    const CBlockIndex* pindexOld = nullptr;
    const CBlockIndex* pindexFork = nullptr;
    const CBlockIndex* pindexNew = FindBlockIndex(hashHeads[0]);
    if (pindexNew == nullptr) return ReportError("ReplayBlocks(): reorganization to unknown block requested");
    // A null old head means that the flush started from an empty database. pindexOld and
    // pindexFork then both stay null, the backward loop does nothing and the forward loop starts
    // at height 1.
    if (!hashHeads[1].IsNull()) {
        pindexOld = FindBlockIndex(hashHeads[1]);
        if (pindexOld == nullptr) return ReportError("ReplayBlocks(): reorganization from unknown block requested");
        pindexFork = LastCommonAncestor(pindexOld, pindexNew);
        Assert(pindexFork != nullptr);
    }

    // Only the last batch of a flush writes the MWEB state: it is still the old head's.
    InstallMwebView(pindexOld != nullptr ? MwebHeaderOfBlock(pindexOld->GetBlockHash()) : nullptr);
    CCoinsViewCache cache(&CoinsDB());

    // Back along the old branch; the genesis block is never disconnected.
    for (const CBlockIndex* pindex = pindexOld; pindex != pindexFork; pindex = pindex->pprev) {
        if (pindex->nHeight == 0) continue;
        CBlock block;
        if (!ReadBlockFromDisk(block, pindex, params.GetConsensus())) {
            return ReportError("RollbackBlock(): ReadBlockFromDisk() failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToText());
        }
        LogFormatted("Rolling back %s (%i)\n", pindex->GetBlockHash().ToText(), pindex->nHeight);
        // A half-written flush leaves coins missing or overwritten: unclean is expected.
        if (DisconnectBlock(block, pindex, cache) == OUTCOME_FAILED) {
            return ReportError("RollbackBlock(): DisconnectBlock failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToText());
        }
    }

    // Forward along the new branch.
    const int nForkHeight = pindexFork != nullptr ? pindexFork->nHeight : 0;
    // Walked by height because pprev leads only downwards; GetAncestor picks the new branch's
    // block at each height.
    for (int nHeight = nForkHeight + 1; nHeight <= pindexNew->nHeight; ++nHeight) {
        const CBlockIndex* pindex = pindexNew->GetAncestor(nHeight);
        LogFormatted("Rolling forward %s (%i)\n", pindex->GetBlockHash().ToText(), nHeight);
        // With the fork at 100 and the new head at 104, block 102 reports 2 * 100 / 4 = 50. The
        // divisor cannot be zero, as the loop body runs only when the new head is above the fork.
        EmitProgress(TranslateText("Replaying blocks...").translated,
                     static_cast<int>((nHeight - nForkHeight) * 100.0 / (pindexNew->nHeight - nForkHeight)), false);
        if (!ReplayBlock(*this, pindex, cache, params)) return false;
    }

    // ReplayBlock leaves the cache's best block alone, so it is set here, before the flush writes
    // it together with the coins.
    cache.SetBestBlockHash(pindexNew->GetBlockHash());
    bool flushed = false;
    try {
        // The flush can fail in two ways, by throwing or by returning false, and both end in
        // FatalStorageError.
        flushed = cache.FlushToBase();
    } catch (const std::runtime_error& e) {
        return FatalStorageError(m_blockman.m_storage_failure, std::string("Failed to write to coin database: ") + e.what());
    }
    if (!flushed) return FatalStorageError(m_blockman.m_storage_failure, "Failed to write to coin database");
    EmitProgress("", 100, false);
    return true;
}

// Makes the active chain end where the coins stand: the coins' best block decides, not the work
// recorded in the index. The caller holds g_chain_mutex and must have coins with a best block, or
// the assertion stops the program. Returns false without a report when the index does not know
// that block.
bool CChainState::LoadChainTip(const CChainParams& chainparams)
{
    AssertLockHeld(g_chain_mutex);
    const CCoinsViewCache& coins_cache = CoinsTip();
    Assert(!coins_cache.GetBestBlock().IsNull());
    const CBlockIndex* tip = m_chain.Tip();
    if (tip != nullptr && tip->GetBlockHash() == coins_cache.GetBestBlock()) return true;

    CBlockIndex* pindex = FindBlockIndex(coins_cache.GetBestBlock());
    if (pindex == nullptr) return false;
    // The coins were written at a connected block: an entry that says otherwise is damaged, and the
    // candidates could not hold the tip.
    if (!pindex->IsValid(BLOCK_VALID_TRANSACTIONS) || !pindex->HaveTxsDownloaded()) {
        return ReportError("%s: the coins' best block %s is not a connectable block in the index (status %u, %u transactions)",
                           "LoadChainTip", pindex->GetBlockHash().ToText(), pindex->nStatus, pindex->nTx);
    }
    m_chain.MoveTipTo(pindex);
    // Done after the tip has moved, because candidates are weighed against the current tip.
    PruneBlockIndexCandidates();

    tip = m_chain.Tip();
    LogFormatted("Loaded best chain: hashBestChain=%s height=%d date=%s progress=%f\n", tip->GetBlockHash().ToText(), m_chain.Height(),
                 FormatIsoDateTime(tip->GetBlockTime()), EstimateVerificationProgress(chainparams.TxData(), tip));
    return true;
}

// Removes the data of blocks that were stored without the witness rules although those rules
// applied to them. Blocks off the active chain lose it at once; the active chain is cut back, one
// tip at a time, to below its lowest such block. A shutdown request or a pruned block ends the
// cutting early and is not an error, while a failed disconnection or flush returns false.
bool CChainState::RewindBlockIndex(const CChainParams& params)
{
    const Consensus::Params& consensus = params.GetConsensus();
    {
        LOCK(g_chain_mutex);
        for (auto& [hash, entry] : m_blockman.m_block_index) {
            CBlockIndex* pindex = &entry;
            if (IsWitnessActiveAfter(pindex->pprev, consensus) && !(pindex->nStatus & BLOCK_WITNESS_RULES) && !m_chain.Contains(pindex)) {
                EraseBlockData(pindex);
            }
        }
    }

    int nHeight = 1;
    CBlockIndex* tip;
    {
        LOCK(g_chain_mutex);
        // Leaves nHeight at the lowest active block that needed the witness rules and lacks their
        // mark, or one past the tip. With the tip at 500 and the first such block at 481, blocks
        // 500 to 481 are disconnected and 480 stays. With none, nHeight is 501 and the next loop
        // stops at its height test.
        while (nHeight <= m_chain.Height()) {
            if (IsWitnessActiveAfter(m_chain[nHeight - 1], consensus) && !(m_chain[nHeight]->nStatus & BLOCK_WITNESS_RULES)) break;
            nHeight++;
        }
        tip = m_chain.Tip();
    }

    // Disconnected blocks lose their data only after the disconnection, which needs it.
    BlockValidationState state;
    while (!IsShutdownRequested()) {
        {
            LOCK2(g_chain_mutex, MempoolMutexOf(m_tx_pool));
            // tip is carried over a stretch in which the locks were free, so this checks that
            // nothing else moved the chain meanwhile.
            Assert(tip == m_chain.Tip());
            if (tip == nullptr || tip->nHeight < nHeight) break;
            // A block cannot be disconnected without its data, so on a pruned node the rewind ends
            // here.
            if (m_blockman.IsPruneMode() && !(tip->nStatus & BLOCK_HAVE_DATA)) break;

            if (!DisconnectTip(state, params, nullptr)) {
                return ReportError("RewindBlockIndex: unable to disconnect block at height %i (%s)", tip->nHeight, state.ToString());
            }
            EraseBlockData(tip);
            tip = tip->pprev;
        }
        // Outside the locked scope, since waiting for the callback queue while holding
        // g_chain_mutex could deadlock with a callback that needs it.
        if (GetValidationSignals().PendingCallbackCount() > MAX_PENDING_VALIDATION_EVENTS) SyncWithValidationInterfaceQueue();
        if (!FlushStateToDisk(params, state, FlushStateMode::FLUSH_PERIODIC)) {
            LogFormatted("RewindBlockIndex: unable to flush state to disk (%s)\n", state.ToString());
            return false;
        }
    }

    {
        LOCK(g_chain_mutex);
        if (m_chain.Tip() != nullptr) {
            PruneBlockIndexCandidates();
            CheckBlockIndex(consensus);
            if (!FlushStateToDisk(params, state, FlushStateMode::FLUSH_ALWAYS)) {
                LogFormatted("RewindBlockIndex: unable to flush state to disk (%s)\n", state.ToString());
                return false;
            }
        }
    }
    return true;
}

// The object's lifetime frames the progress display: it opens at 0 here and the destructor closes
// it at 100, whichever way VerifyDB returned.
CVerifyDB::CVerifyDB()
{
    EmitProgress(TranslateText("Verifying blocks...").translated, 0, false);
}

CVerifyDB::~CVerifyDB()
{
    EmitProgress("", 100, false);
}

namespace {

// Keeps to 1 to 99, since 0 and 100 belong to the constructor and destructor: 0.4 becomes 1 and
// 100.0 becomes 99.
int ClampedPercent(double value) { return std::max(1, std::min(99, static_cast<int>(value))); }

} // namespace

// Walks down from the tip with checks that add up by level: 0 reads the block, 1 runs CheckBlock,
// 2 reads the undo data, 3 disconnects the block in a cache, 4 connects the disconnected ones
// again. The cache over coinsview is not flushed here, so the trial leaves the stored coins
// unchanged. True can also mean that a shutdown request or pruned data cut the check short.
bool CVerifyDB::VerifyDB(const CChainParams& chainparams, CCoinsView* coinsview, int nCheckLevel, int nCheckDepth)
{
    LOCK(g_chain_mutex);
    CChainState& chainstate = ChainstateActive();
    const CIndexChain& chain = chainstate.m_chain;
    const Consensus::Params& consensus = chainparams.GetConsensus();
    if (chain.Tip() == nullptr || chain.Tip()->pprev == nullptr) return true;

    // Zero, a negative depth or one beyond the chain selects every block above genesis, of which
    // there are Height().
    if (nCheckDepth <= 0 || nCheckDepth > chain.Height()) nCheckDepth = chain.Height();
    nCheckLevel = std::max(0, std::min(4, nCheckLevel));
    LogFormatted("Verifying last %i blocks at level %i\n", nCheckDepth, nCheckLevel);

    CCoinsViewCache coins(coinsview);
    CBlockIndex* pindex;
    CBlockIndex* pindexFailure = nullptr;
    //! The lowest block the backward pass disconnected; level 4 reconnects from there up.
    CBlockIndex* pindexLowestDisconnected = nullptr;
    int nGoodTransactions = 0;
    int reportDone = 0;
    LogFormatted("[0%%]...");
    // Logs when the percentage enters a higher tenth, but updates the display on each call. After
    // 25 has been logged, 29 is not logged and 30 is.
    const auto report = [&](int percent) {
        if (reportDone < percent / 10) {
            LogFormatted("[%d%%]...", percent);
            reportDone = percent / 10;
        }
        EmitProgress(TranslateText("Verifying blocks...").translated, percent, false);
    };

    BlockValidationState state;
    for (pindex = chain.Tip(); pindex != nullptr && pindex->pprev != nullptr; pindex = pindex->pprev) {
        // Level 4 keeps the upper half of the scale for the forward pass. With the tip at 1000 and
        // depth 100, block 950 gives 50, or 25 at level 4.
        report(ClampedPercent((double)(chain.Height() - pindex->nHeight) / (double)nCheckDepth * (nCheckLevel >= 4 ? 50 : 100)));
        // With the tip at 1000 and depth 6, blocks 1000 to 995 are checked and the loop stops at
        // 994, which makes block_count 6.
        if (pindex->nHeight <= chain.Height() - nCheckDepth) break;
        if (chainstate.m_blockman.IsPruneMode() && !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            LogFormatted("VerifyDB(): block verification stopping at height %d (pruning, no data)\n", pindex->nHeight);
            break;
        }
        CBlock block;
        if (!ReadBlockFromDisk(block, pindex, consensus)) {
            return ReportError("VerifyDB(): *** ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToText());
        }
        if (nCheckLevel >= 1 && !CheckBlock(block, state, consensus, true, true, pindex)) {
            return ReportError("%s: *** found bad block at %d, hash=%s (%s)\n", "VerifyDB", pindex->nHeight, pindex->GetBlockHash().ToText(),
                               state.ToString());
        }
        if (nCheckLevel >= 2 && (pindex->nStatus & BLOCK_HAVE_UNDO_DATA) && pindex->nFile != -1) {
            BlockUndoData undo;
            if (!UndoReadFromDisk(undo, pindex)) {
                return ReportError("VerifyDB(): *** found bad undo data at %d, hash=%s\n", pindex->nHeight, pindex->GetBlockHash().ToText());
            }
        }
        // Within the coins cache budget only; once over it, the cache only grows, so the
        // disconnected blocks are the ones from the tip down.
        if (nCheckLevel >= 3 && coins.TotalMemoryUsage() + chainstate.CoinsTip().TotalMemoryUsage() <= chainstate.m_coinstip_cache_bytes) {
            // The cache must stand exactly at the block to be undone; a mismatch would mean that a
            // block above it was left out.
            Assert(coins.GetBestBlock() == pindex->GetBlockHash());
            const DisconnectOutcome res = chainstate.DisconnectBlock(block, pindex, coins);
            if (res == OUTCOME_FAILED) {
                return ReportError("VerifyDB(): *** irrecoverable inconsistency in block data at %d, hash=%s", pindex->nHeight,
                                   pindex->GetBlockHash().ToText());
            }
            pindexLowestDisconnected = pindex;
            // Unclean is a finding but does not stop the walk, so that the lowest damaged block is
            // the one reported. The count restarts to cover just the blocks below it. With the tip
            // at 1000 and the lowest unclean block at 998, the report speaks of the last 1000 -
            // 998 + 1 = 3 blocks.
            if (res == OUTCOME_UNCLEAN) {
                nGoodTransactions = 0;
                pindexFailure = pindex;
            } else {
                nGoodTransactions += block.vtx.size();
            }
        }
        if (IsShutdownRequested()) return true;
    }
    if (pindexFailure != nullptr) {
        return ReportError("VerifyDB(): *** coin database inconsistencies found (last %i blocks, %i good transactions before that)\n",
                           chain.Height() - pindexFailure->nHeight + 1, nGoodTransactions);
    }

    // Taken now because the level 4 pass reuses pindex.
    const int block_count = chain.Height() - pindex->nHeight;

    if (nCheckLevel >= 4 && pindexLowestDisconnected != nullptr) {
        // Exactly the blocks the backward pass disconnected: the others' coins are still in place.
        for (pindex = pindexLowestDisconnected->pprev; pindex != chain.Tip();) {
            // Fills the scale from 50 upwards: with the tip at 1000 and depth 100, block 950 gives
            // 100 - 0.5 * 50 = 75.
            report(ClampedPercent(100.0 - (double)(chain.Height() - pindex->nHeight) / (double)nCheckDepth * 50));
            // Steps up before the work, because the loop starts at the parent of the lowest
            // disconnected block, which is where the cache stands. It ends once the tip has been
            // connected.
            pindex = chain.Next(pindex);
            CBlock block;
            if (!ReadBlockFromDisk(block, pindex, consensus)) {
                return ReportError("VerifyDB(): *** ReadBlockFromDisk failed at %d, hash=%s", pindex->nHeight, pindex->GetBlockHash().ToText());
            }
            if (!chainstate.ConnectBlock(block, state, pindex, coins, chainparams)) {
                return ReportError("VerifyDB(): *** found unconnectable block at %d, hash=%s (%s)", pindex->nHeight,
                                   pindex->GetBlockHash().ToText(), state.ToString());
            }
            if (IsShutdownRequested()) return true;
        }
    }

    LogFormatted("[DONE].\n");
    // Transactions are counted as their blocks are disconnected, so below level 3 this number is
    // 0.
    LogFormatted("No coin database inconsistencies in last %i blocks (%i transactions)\n", block_count, nGoodTransactions);
    return true;
}

// Moves cache from the active tip's coins towards those of pindexTarget while the active chain
// stays put. On entry cache must hold the coins of the active tip. With the tip at 105, the target
// at 103 on another branch and the fork at 101, it disconnects 105 to 102 and connects that
// branch's 102 and 103. A failure leaves cache part of the way, so the caller must throw it away.
bool ActivateArbitraryChain(BlockValidationState& state, CCoinsViewCache& cache, const CChainParams& chainparams,
                            const CBlockIndex* pindexTarget)
{
    AssertLockHeld(g_chain_mutex);
    CChainState& chainstate = ChainstateActive();
    const Consensus::Params& consensus = chainparams.GetConsensus();
    const CBlockIndex* pindexFork = chainstate.m_chain.FindBranchPoint(pindexTarget);
    const CBlockIndex* pindexCurrent = chainstate.m_chain.Tip();

    while (pindexCurrent != nullptr && pindexFork != nullptr && pindexCurrent->GetBlockHash() != pindexFork->GetBlockHash()) {
        CBlock block;
        if (!ReadBlockFromDisk(block, pindexCurrent, consensus)) {
            return ReportError("ActivateArbitraryChain(): Failed to read block %s", pindexCurrent->GetBlockHash().ToText());
        }
        // Stricter than VerifyDB and ReplayBlocks: an unclean result is refused too, since blocks
        // are then connected on top of these coins.
        if (chainstate.DisconnectBlock(block, pindexCurrent, cache) != OUTCOME_CLEAN) {
            return ReportError("ActivateArbitraryChain(): DisconnectBlock %s failed", pindexCurrent->GetBlockHash().ToText());
        }
        pindexCurrent = pindexCurrent->pprev;
    }

    std::vector<const CBlockIndex*> to_connect;
    const int fork_height = pindexFork != nullptr ? pindexFork->nHeight : -1;
    // Collected from the target down, as pprev leads only that way, and walked in reverse below so
    // that parents are connected first.
    for (const CBlockIndex* pindex = pindexTarget; pindex != nullptr && pindex->nHeight > fork_height; pindex = pindex->pprev) {
        to_connect.push_back(pindex);
    }
    for (auto it = to_connect.rbegin(); it != to_connect.rend(); ++it) {
        CBlock block;
        if (!ReadBlockFromDisk(block, *it, consensus)) {
            return ReportError("ActivateArbitraryChain(): Failed to read block %s", (*it)->GetBlockHash().ToText());
        }
        // A check-only connection leaves the best block where it was.
        cache.SetBestBlockHash((*it)->pprev->GetBlockHash());
        if (!chainstate.ConnectBlock(block, state, const_cast<CBlockIndex*>(*it), cache, chainparams, true)) {
            return ReportError("ActivateArbitraryChain(): ConnectBlock %s failed", (*it)->GetBlockHash().ToText());
        }
    }
    if (!to_connect.empty()) cache.SetBestBlockHash(pindexFork->GetBlockHash());
    return true;
}
