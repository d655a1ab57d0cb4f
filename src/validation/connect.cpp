// The consensus steps of connecting a block to the tip and disconnecting it,
// in their order: the block's checks, its input stage and scripts, the
// extension block, the undo record, the index entry, the coins flush and the
// new tip; and the undo of a block. What feeds them ahead (blocks read ahead,
// the next block prepared, its script round overlapped) stays behind
// BlockPipeline (pipeline.h), met only through its requests and events.
#include <validation.h>

#include <blockchecks.h>
#include <consensus/rules.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/consensus.h>
#include <consensus/params.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <mw/file/FilePath.h>
#include <mweb/mweb_db.h>
#include <mweb/mweb_node.h>
#include <node/blockstorage.h>
#include <node/fatal_error.h>
#include <node/ui_interface.h>
#include <pow.h>
#include <primitives/block.h>
#include <timedata.h>
#include <shutdown.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <undo.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>
#include <validation/pipeline.h>
#include <validation/input_stage.h>
#include <validationinterface.h>
#include <warnings.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <variant>

/** Whether the manager's assumed-valid block vouches for this block's scripts. */
bool ScriptsAssumedValid(ChainstateManager& chainman, const CBlockIndex* pindex, const Consensus::Params& consensus)
    EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    const ChainstateManagerOptions& options = chainman.GetOptions();
    if (options.assume_valid_hash.IsNull()) return false;
    const CBlockIndex* assumed = chainman.m_blockman.Lookup(options.assume_valid_hash);
    if (assumed == nullptr || assumed->GetAncestor(pindex->nHeight) != pindex) return false;
    if (g_best_header == nullptr || g_best_header->GetAncestor(pindex->nHeight) != pindex) return false;
    if (g_best_header->nChainWork < options.minimum_chain_work) return false;
    // Only well buried blocks: two weeks of work at the best header's difficulty.
    return WorkToEquivalentTime(*g_best_header, *pindex, *g_best_header, consensus) > 60 * 60 * 24 * 7 * 2;
}

DisconnectOutcome RestoreSpentCoin(Coin&& undo, CCoinsViewCache& view, const COutPoint& out, const CBlockIndex* spender)
{
    bool fClean = true;
    if (view.HaveCoin(out)) fClean = false; // overwriting an unspent coin

    if (undo.nHeight == 0) {
        // A record without height and coinbase data takes them from another output of the transaction.
        const Coin& alternate = FindAnyCoinOfTx(view, out.hash);
        if (alternate.IsSpent()) return OUTCOME_FAILED;
        undo.nHeight = alternate.nHeight;
        undo.fCoinBase = alternate.fCoinBase;
    }
    if (!undo.fPegOut && !undo.fCoinBase && out.n > 0 && spender != nullptr) {
        // The coin's block is on the spender's chain; its index entry names its HogEx.
        const CBlockIndex* created = spender->GetAncestor(static_cast<int>(undo.nHeight));
        if (created != nullptr && (created->nStatus & BLOCK_HAVE_MWEB_FIELDS) && created->hogex_hash == out.hash) undo.fPegOut = true;
    }
    view.AddCoin(out, std::move(undo), !fClean);
    return fClean ? OUTCOME_CLEAN : OUTCOME_UNCLEAN;
}

DisconnectOutcome CChainState::DisconnectBlock(const CBlock& block, const CBlockIndex* pindex, CCoinsViewCache& view)
{
    bool fClean = true;

    BlockUndoData blockUndo;
    if (!UndoReadFromDisk(blockUndo, pindex)) {
        ReportError("DisconnectBlock(): failure reading undo data");
        return OUTCOME_FAILED;
    }
    if (blockUndo.tx_undos.size() + 1 != block.vtx.size()) {
        ReportError("DisconnectBlock(): block and undo data inconsistent");
        return OUTCOME_FAILED;
    }

    for (int i = static_cast<int>(block.vtx.size()) - 1; i >= 0; i--) {
        const CTransaction& tx = *block.vtx[i];
        const uint256 hash = tx.GetHash();
        const bool is_coinbase = tx.IsCoinBase();

        for (size_t o = 0; o < tx.vout.size(); o++) {
            if (tx.vout[o].scriptPubKey.IsProvablyUnspendable()) continue;
            const COutPoint out(hash, static_cast<uint32_t>(o));
            Coin coin;
            const bool is_spent = view.SpendOutput(out, &coin);
            if (!is_spent || tx.vout[o] != coin.out || pindex->nHeight != static_cast<int>(coin.nHeight) ||
                is_coinbase != static_cast<bool>(coin.fCoinBase)) {
                fClean = false; // the output was missing or differed
            }
        }

        if (i > 0) {
            CTxUndo& txundo = blockUndo.tx_undos[i - 1];
            if (txundo.vprevout.size() != tx.vin.size()) {
                ReportError("DisconnectBlock(): transaction and undo data inconsistent");
                return OUTCOME_FAILED;
            }
            for (int j = static_cast<int>(tx.vin.size()) - 1; j >= 0; j--) {
                const DisconnectOutcome res = RestoreSpentCoin(std::move(txundo.vprevout[j]), view, tx.vin[j].prevout, pindex);
                if (res == OUTCOME_FAILED) return OUTCOME_FAILED;
                fClean = fClean && res != OUTCOME_UNCLEAN;
            }
        }
    }

    if (blockUndo.mweb_undo) {
        try {
            const std::shared_ptr<mw::CoinsViewCache> mweb_view = view.GetMWEBCacheView();
            if (!mweb_view) throw std::runtime_error("no MWEB view");
            mweb_view->UndoBlock(blockUndo.mweb_undo);
        } catch (const std::exception&) {
            ReportError("DisconnectBlock(): Failed to disconnect MWEB block");
            return OUTCOME_FAILED;
        }
    }

    view.SetBestBlockHash(pindex->pprev->GetBlockHash());
    return fClean ? OUTCOME_CLEAN : OUTCOME_UNCLEAN;
}

// Block connection

namespace {

double Millis(int64_t micros) { return micros * 0.001; }
double Seconds(int64_t micros) { return micros * 0.000001; }
double PerBlock(const ConnectTimings& timings, int64_t total_micros)
{
    return timings.blocks ? Millis(total_micros) / timings.blocks : 0.0;
}

/** Adds a step's time to its total and logs both under the bench category; indent: the step's depth. */
void LogConnectStep(const ConnectTimings& timings, const char* indent, const char* step, int64_t micros, int64_t& total)
{
    total += micros;
    LogCategoryFormatted(RADuz::BENCH, "%s- %s: %.2fms [%.2fs (%.2fms/blk)]\n", indent, step, Millis(micros), Seconds(total),
                         PerBlock(timings, total));
}

/** Stores on the index entry the MWEB fields of its block, once. */
void RecordMwebFields(BlockManager& blockman, const CBlock& block, CBlockIndex* pindex) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    if (block.mweb_extension && !(pindex->nStatus & BLOCK_HAVE_MWEB_FIELDS)) {
        pindex->nStatus |= BLOCK_HAVE_MWEB_FIELDS;
        pindex->mweb_header = block.mweb_extension->GetHeader();
        pindex->hogex_hash = block.vtx.back()->GetHash();
        pindex->mweb_amount = block.vtx.back()->vout[0].nValue;
        blockman.m_dirty_block_index.insert(pindex);
    }
}

/** Writes the block's undo record unless it is stored already; flushes a rev file it completes. */
bool WriteUndoIfMissing(BlockManager& blockman, BlockValidationState& state, CBlockIndex* pindex, const BlockUndoData& blockundo,
                        const CChainParams& chainparams) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    if (!(pindex->nStatus & BLOCK_HAVE_UNDO_DATA) || pindex->nFile == -1) {
        FlatFilePos undo_pos;
        if (!blockman.m_files.FindUndoPos(state, pindex->nFile, undo_pos, GetSerializeSize(blockundo, BLOCK_FILE_VERSION) + 40)) {
            return ReportError("ConnectBlock(): FindUndoPos failed");
        }
        if (!UndoWriteToDisk(blockundo, undo_pos, pindex->pprev->GetBlockHash(), chainparams.MessageStart())) {
            return FatalStorageErrorInState(blockman.m_storage_failure, state, "Failed to write undo data");
        }
        {
            // A finished blk file whose last block just got its undo record: its rev file is complete too.
            LOCK(blockman.m_files.m_mutex);
            if (undo_pos.nFile < blockman.m_files.m_last_file &&
                static_cast<unsigned int>(pindex->nHeight) == blockman.m_files.m_file_info[undo_pos.nFile].nMaxHeight &&
                !blockman.m_files.FlushUndoFileOf(undo_pos.nFile, true)) {
                return state.Error(blockman.m_storage_failure.Text());
            }
        }
        pindex->nUndoDataPos = undo_pos.nPos;
        pindex->nStatus |= BLOCK_HAVE_UNDO_DATA;
        blockman.m_dirty_block_index.insert(pindex);
    }
    return true;
}

} // namespace

bool CChainState::ConnectBlock(const CBlock& block, BlockValidationState& state, CBlockIndex* pindex, CCoinsViewCache& view,
                               const CChainParams& chainparams, bool check_only)
{
    AssertLockHeld(g_chain_mutex);
    Assert(pindex);
    Assert(*pindex->phashBlock == block.GetHash());
    const Consensus::Params& consensus = chainparams.GetConsensus();
    const int64_t nTimeStart = GetTimeMicros();

    if (!CheckBlock(block, state, consensus, !check_only, !check_only, pindex)) {
        if (state.GetResult() == BlockValidationResult::BLOCK_CONTENT_MISMATCH) {
            // The block was checked when it was stored: it changed on disk or in memory.
            return FatalNodeErrorInState(state, "Corrupt block found indicating potential hardware failure; shutting down");
        }
        LogBlockRefusal("Consensus::CheckBlock", state);
        return false;
    }

    const uint256 hashPrevBlock = pindex->pprev == nullptr ? uint256() : pindex->pprev->GetBlockHash();
    Assert(hashPrevBlock == view.GetBestBlock());

    ConnectTimings& timings = m_timings;
    timings.blocks++;

    // The genesis block's outputs are not spendable and it has no undo record.
    if (block.GetHash() == consensus.hashGenesisBlock) {
        if (!check_only) view.SetBestBlockHash(pindex->GetBlockHash());
        return true;
    }

    const int64_t nTime1 = GetTimeMicros();
    LogConnectStep(timings, "    ", "Sanity checks", nTime1 - nTimeStart, timings.check);

    const bool check_scripts = !ScriptsAssumedValid(m_chainman, pindex, consensus);
    const unsigned int flags = ScriptVerifyFlagsForBlock(pindex, consensus);

    const int64_t nTime2 = GetTimeMicros();
    LogConnectStep(timings, "    ", "Fork checks", nTime2 - nTime1, timings.forks);

    // The stage prepared for this block on this view during its parent's connection, when there is one.
    BlockPipeline::PreparedStage prepared = m_pipeline->StageFor(pindex, block, view, flags, check_scripts);
    const bool defer_scripts = prepared.stage != nullptr || m_chainman.GetOptions().script_check_threads > 0;
    // The jobs point into the stage (this one, or the prepared one, which
    // outlives this call): it outlives the control, which waits for the jobs
    // it runs or drops.
    InputStageResult own_stage;
    std::unique_ptr<ScriptCheckControl> control = std::move(prepared.control);
    if (prepared.stage == nullptr) {
        control = std::make_unique<ScriptCheckControl>(check_scripts && defer_scripts ? &GetScriptCheckQueue() : nullptr);
        InputStageOptions options;
        options.flags = flags;
        options.scripts = !check_scripts ? ScriptChecks::SKIP : defer_scripts ? ScriptChecks::DEFERRED : ScriptChecks::AT_ONCE;
        options.check_only = check_only;
        std::vector<CScriptCheck> jobs;
        if (!ConnectInputStage(block, state, pindex, view, consensus, options, InputStageMode::CONNECT, own_stage, jobs, control.get(),
                               prepared.keys)) {
            return false;
        }
    }
    InputStageResult& stage = prepared.stage != nullptr ? *prepared.stage : own_stage;
    BlockUndoData& blockundo = stage.blockundo;
    const CAmount nFees = stage.fees;
    const size_t nInputs = stage.inputs;

    const int64_t nTime3 = GetTimeMicros();
    timings.connect += nTime3 - nTime2;
    const size_t spent_inputs = nInputs > 1 ? nInputs - 1 : 0;
    LogCategoryFormatted(RADuz::BENCH, "      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs (%.2fms/blk)]\n",
                         block.vtx.size(), Millis(nTime3 - nTime2), Millis(nTime3 - nTime2) / block.vtx.size(),
                         nInputs <= 1 ? 0 : Millis(nTime3 - nTime2) / spent_inputs, Seconds(timings.connect), PerBlock(timings, timings.connect));

    const CAmount blockReward = nFees + BlockSubsidyAt(pindex->nHeight, consensus);
    if (block.vtx[0]->GetValueOut() > blockReward) {
        return RefuseBlock(state, InputStageMode::CONNECT, BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-cb-amount", "",
                           strprintf("coinbase pays too much (actual=%d vs limit=%d)", block.vtx[0]->GetValueOut(), blockReward));
    }

    // The workers check the scripts meanwhile. What the pipeline does here
    // (preparing the next block, whose script jobs may join the queue in a
    // round of their own) only reads view, complete by now, and leaves
    // pindex and state alone, so this block's outcome and everything written
    // after the wait are as without it.
    const int64_t nTime4 = GetTimeMicros();
    if (!check_only && check_scripts && defer_scripts) m_pipeline->InputsConnected(pindex, view);
    const int64_t nTime5 = GetTimeMicros();
    LogConnectStep(timings, "    ", "Prepare next block", nTime5 - nTime4, timings.prepare_next);
    if (!control->Wait()) {
        return RefuseBlock(state, InputStageMode::CONNECT, BlockValidationResult::BLOCK_CONSENSUS_RULE, "block-validation-failed", "",
                           "CheckQueue failed");
    }
    const int64_t nTime6 = GetTimeMicros();
    timings.verify += nTime6 - nTime5;
    LogCategoryFormatted(RADuz::BENCH, "    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs (%.2fms/blk)]\n", spent_inputs,
                         Millis(nTime6 - nTime5), nInputs <= 1 ? 0 : Millis(nTime6 - nTime5) / spent_inputs, Seconds(timings.verify),
                         PerBlock(timings, timings.verify));

    if (block.mweb_extension) {
        // Every chainstate view carries the MWEB layer.
        mw::CoinsViewCache* mweb_view = Assert(view.GetMWEBCacheView().get());
        if (!MWEB::Node::ConnectBlock(block, consensus, pindex->pprev, blockundo, *mweb_view, state)) {
            if (state.IsInvalid()) LogBlockRefusal("MWEB::Node::ConnectBlock", state);
            return false;
        }
    }
    const int64_t nTime7 = GetTimeMicros();
    LogConnectStep(timings, "    ", "Extension block", nTime7 - nTime6, timings.mweb);

    if (check_only) return true;

    RecordMwebFields(m_blockman, block, pindex);
    if (!WriteUndoIfMissing(m_blockman, state, pindex, blockundo, chainparams)) return false;

    if (!pindex->IsValid(BLOCK_VALID_CONNECTED)) {
        pindex->RaiseValidity(BLOCK_VALID_CONNECTED);
        m_blockman.m_dirty_block_index.insert(pindex);
    }

    Assert(pindex->phashBlock);
    view.SetBestBlockHash(pindex->GetBlockHash());

    LogConnectStep(timings, "    ", "Index writing", GetTimeMicros() - nTime7, timings.index);
    return true;
}

bool TestBlockValidity(BlockValidationState& state, const CChainParams& chainparams, const CBlock& block, CBlockIndex* pindexPrev,
                       bool fCheckPOW, bool fCheckMerkleRoot)
{
    AssertLockHeld(g_chain_mutex);
    CChainState& active = ChainstateActive();
    Assert(pindexPrev && pindexPrev == active.m_chain.Tip());
    CCoinsViewCache viewNew(&active.CoinsTip());
    const uint256 block_hash(block.GetHash());
    CBlockIndex indexDummy(block);
    indexDummy.pprev = pindexPrev;
    indexDummy.nHeight = pindexPrev->nHeight + 1;
    indexDummy.phashBlock = &block_hash;

    if (!ContextualCheckBlockHeader(block, state, chainparams, pindexPrev, NetworkAdjustedTime(),
                                    g_chainman.m_blockman.EnforcedCheckpoint(chainparams.Checkpoints()))) {
        return ReportError("%s: Consensus::ContextualCheckBlockHeader: %s", "TestBlockValidity", state.ToString());
    }
    if (!CheckBlock(block, state, chainparams.GetConsensus(), fCheckPOW, fCheckMerkleRoot)) {
        return ReportError("%s: Consensus::CheckBlock: %s", "TestBlockValidity", state.ToString());
    }
    if (!ContextualCheckBlock(block, state, chainparams.GetConsensus(), pindexPrev, viewNew.GetMWEBCacheView().get())) {
        return ReportError("%s: Consensus::ContextualCheckBlock: %s", "TestBlockValidity", state.ToString());
    }
    if (!active.ConnectBlock(block, state, &indexDummy, viewNew, chainparams, true)) return false;
    Assert(state.IsValid());
    return true;
}

bool CChainState::DisconnectTip(BlockValidationState& state, const CChainParams& chainparams, DisconnectedBlockTransactions* disconnectpool)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(MempoolMutexOf(m_tx_pool));
    // A block prepared above the tip is not connected next.
    m_pipeline->Disconnected();
    // A flush refused inside an earlier step may have left the coins tip a block off the chain's tip.
    if (m_blockman.m_storage_failure.Failed()) return state.Error(m_blockman.m_storage_failure.Text());
    CBlockIndex* pindexDelete = m_chain.Tip();
    Assert(pindexDelete);
    auto pblock = std::make_shared<CBlock>();
    if (!ReadBlockFromDisk(*pblock, pindexDelete, chainparams.GetConsensus())) return ReportError("DisconnectTip(): Failed to read block");
    const CBlock& block = *pblock;

    const int64_t nStart = GetTimeMicros();
    {
        CCoinsViewCache view(&CoinsTip());
        Assert(view.GetBestBlock() == pindexDelete->GetBlockHash());
        if (DisconnectBlock(block, pindexDelete, view) != OUTCOME_CLEAN) {
            return ReportError("DisconnectTip(): DisconnectBlock %s failed", pindexDelete->GetBlockHash().ToText());
        }
        const bool flushed = view.FlushToBase();
        Assert(flushed);
    }
    LogCategoryFormatted(RADuz::BENCH, "- Disconnect block: %.2fms\n", Millis(GetTimeMicros() - nStart));

    if (!FlushStateToDisk(chainparams, state, FlushStateMode::FLUSH_IF_NEEDED)) return false;

    if (disconnectpool != nullptr && m_tx_pool != nullptr) {
        AssertLockHeld(m_tx_pool->m_pool_mutex);
        // Queued last to first: the pool takes them back from the other end, so
        // each comes after the ones it spends. The coins tip is at the
        // previous block now, and so is its extension header.
        const std::shared_ptr<mw::ICoinsView> mweb_view = CoinsTip().MWEBView();
        const std::vector<CTransactionRef> txs =
            TransactionsOfDisconnectedBlock(block, mweb_view ? mweb_view->GetBestHeader() : nullptr, *m_tx_pool);
        for (auto it = txs.rbegin(); it != txs.rend(); ++it) disconnectpool->Queue(*it);
        while (disconnectpool->CachedUsage() > MAX_DISCONNECTED_TX_POOL_SIZE) {
            const CTransactionRef oldest = disconnectpool->Transactions().get<DisconnectedBlockTransactions::insertion_order>().front().tx;
            m_tx_pool->removeRecursive(*oldest, MemPoolRemovalReason::Reorg);
            disconnectpool->Drop(oldest->GetHash());
        }
    }

    m_chain.MoveTipTo(pindexDelete->pprev);
    UpdateTip(m_tx_pool, pindexDelete->pprev, chainparams);
    GetValidationSignals().BlockDisconnected(pblock, pindexDelete);
    return true;
}

void CChainState::MarkBlockFailed(CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    pindex->nStatus |= BLOCK_FAILED_VALID;
    m_blockman.m_failed_entries.insert(pindex);
    m_blockman.m_dirty_block_index.insert(pindex);
    setBlockIndexCandidates.erase(pindex);
    InvalidChainFound(pindex);
}

bool CChainState::ConnectTip(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexNew,
                             const std::shared_ptr<const CBlock>& pblock, ConnectTrace& connectTrace,
                             DisconnectedBlockTransactions& disconnectpool)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(MempoolMutexOf(m_tx_pool));
    Assert(pindexNew->pprev == m_chain.Tip());
    // A flush refused inside an earlier step may have left the coins tip a block off the chain's tip.
    if (m_blockman.m_storage_failure.Failed()) return state.Error(m_blockman.m_storage_failure.Text());
    const int64_t nTime1 = GetTimeMicros();
    // The block given, or the one the pipeline prepared for this entry, or the one on disk; and the
    // view of its prepared input stage when that still fits.
    BlockPipeline::Taken taken = m_pipeline->Take(pindexNew, pblock);
    std::shared_ptr<const CBlock> pthisBlock = std::move(taken.block);
    if (!pthisBlock) {
        auto pblockNew = std::make_shared<CBlock>();
        if (!ReadBlockFromDisk(*pblockNew, pindexNew, chainparams.GetConsensus())) {
            m_pipeline->Drop();
            return FatalNodeErrorInState(state, "Failed to read block");
        }
        pthisBlock = std::move(pblockNew);
    }
    const CBlock& blockConnecting = *pthisBlock;
    std::optional<CCoinsViewCache> own_view;
    if (taken.view == nullptr) own_view.emplace(&CoinsTip());

    ConnectTimings& timings = m_timings;
    const int64_t nTime2 = GetTimeMicros();
    timings.read_from_disk += nTime2 - nTime1;
    LogCategoryFormatted(RADuz::BENCH, "  - Load block from disk: %.2fms [%.2fs]\n", Millis(nTime2 - nTime1), Seconds(timings.read_from_disk));
    int64_t nTime3;
    {
        CCoinsViewCache& view = taken.view != nullptr ? *taken.view : *own_view;
        const bool rv = ConnectBlock(blockConnecting, state, pindexNew, view, chainparams);
        const int64_t nTimeConnected = GetTimeMicros();
        if (!rv) m_pipeline->Drop(); // nothing above a failed block is connected next
        GetValidationSignals().BlockChecked(blockConnecting, state);
        nTime3 = GetTimeMicros();
        LogConnectStep(timings, "  ", "Callbacks", nTime3 - nTimeConnected, timings.callbacks);
        if (!rv) {
            // The refusal was logged where it was found, the system error where it happened.
            if (state.IsInvalid() && state.GetResult() != BlockValidationResult::BLOCK_CONTENT_MISMATCH) {
                MarkBlockFailed(pindexNew);
            } else if (state.IsInvalid()) {
                // A body its hash does not cover, found out only now: the
                // honest block with this hash must still be able to come.
                ForgetMutatedBlock(pindexNew);
            }
            return false;
        }
        timings.connect_total += nTimeConnected - nTime2;
        Assert(timings.blocks > 0);
        LogCategoryFormatted(RADuz::BENCH, "  - Connect total: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(nTimeConnected - nTime2),
                             Seconds(timings.connect_total), PerBlock(timings, timings.connect_total));
        const bool flushed = view.FlushToBase();
        Assert(flushed);
    }
    own_view.reset();
    m_pipeline->Connected(pindexNew);
    const int64_t nTime4 = GetTimeMicros();
    LogConnectStep(timings, "  ", "Flush", nTime4 - nTime3, timings.flush);

    if (!FlushStateToDisk(chainparams, state, FlushStateMode::FLUSH_IF_NEEDED)) {
        m_pipeline->Drop(); // this block does not become the tip
        return false;
    }
    const int64_t nTime5 = GetTimeMicros();
    LogConnectStep(timings, "  ", "Writing chainstate", nTime5 - nTime4, timings.chainstate);

    if (m_tx_pool != nullptr) {
        AssertLockHeld(m_tx_pool->m_pool_mutex);
        m_tx_pool->RemoveConfirmed(blockConnecting, pindexNew->nHeight, &disconnectpool);
    }
    m_chain.MoveTipTo(pindexNew);
    UpdateTip(m_tx_pool, pindexNew, chainparams);

    const int64_t nTime6 = GetTimeMicros();
    LogConnectStep(timings, "  ", "Connect postprocess", nTime6 - nTime5, timings.post_connect);
    LogConnectStep(timings, "", "Connect block", nTime6 - nTime1, timings.total);

    connectTrace.BlockConnected(pindexNew, std::move(pthisBlock));
    return true;
}
