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
#include <validation_stage.h>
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

ChainstateManager g_chainman;
const CBlockIndex* g_last_published_header = nullptr;
CBlockIndex* g_best_fork_tip = nullptr;
CBlockIndex* g_best_fork_base = nullptr;
Mutex g_best_block_mutex;
std::condition_variable_any g_best_block_cv;
uint256 g_best_block_hash;

ChainstateCoinsViews::ChainstateCoinsViews(const std::string& ldb_name, size_t cache_size_bytes, bool in_memory, bool should_wipe)
    : m_dbview(GetDataDirectory() / ldb_name, cache_size_bytes, in_memory, should_wipe), m_catcherview(&m_dbview)
{
}

CChainState::CChainState(CTxMemPool* mempool, ChainstateManager& chainman, const uint256& snapshot_base_hash)
    : m_chainman(chainman), m_blockman(chainman.m_blockman), m_tx_pool(mempool), m_snapshot_base_hash(snapshot_base_hash)
{
}

void CChainState::OpenCoinsDatabase(size_t cache_size_bytes, bool in_memory, bool should_wipe, std::string ldb_name)
{
    if (!m_snapshot_base_hash.IsNull()) ldb_name += "_" + m_snapshot_base_hash.ToText();
    // The old views hold the database open: they go first.
    m_coins_views.reset();
    m_coins_views = std::make_unique<ChainstateCoinsViews>(ldb_name, cache_size_bytes, in_memory, should_wipe);
    InstallMwebView(MwebHeaderOfBlock(CoinsDB().GetBestBlock()));
}

void CChainState::InstallMwebView(const mw::Header::CPtr& mweb_header)
{
    auto wrapper = std::make_shared<MWEB::DBWrapper>(CoinsDB().Store());
    CoinsDB().SetMWEBView(mw::CoinsViewDB::Load(FilePath(GetDataDirectory()), mweb_header, wrapper));
}

mw::Header::CPtr MwebHeaderOfBlock(const uint256& hash)
{
    LOCK(g_chain_mutex);
    const CBlockIndex* pindex = FindBlockIndex(hash);
    if (pindex == nullptr) return nullptr;
    CBlock block;
    if (!ReadBlockFromDisk(block, pindex, Params().GetConsensus()) || !block.mweb_extension) return nullptr;
    return block.mweb_extension->GetHeader();
}

void CChainState::InitCoinsCache(size_t cache_size_bytes)
{
    Assert(m_coins_views != nullptr);
    m_coinstip_cache_bytes = cache_size_bytes;
    m_coins_views->m_cacheview.reset();
    m_coins_views->m_cacheview = std::make_unique<CCoinsViewCache>(&m_coins_views->m_catcherview);
}

CCoinsViewCache& CChainState::CoinsTip()
{
    Assert(m_coins_views && m_coins_views->m_cacheview);
    return *m_coins_views->m_cacheview;
}

CCoinsViewDB& CChainState::CoinsDB()
{
    Assert(m_coins_views != nullptr);
    return m_coins_views->m_dbview;
}

CCoinsViewErrorCatcher& CChainState::CoinsErrorCatcher()
{
    Assert(m_coins_views != nullptr);
    return m_coins_views->m_catcherview;
}

std::string CChainState::Describe() const
{
    AssertLockHeld(g_chain_mutex);
    const CBlockIndex* tip = m_chain.Tip();
    return strprintf("Chainstate [%s] @ height %d (%s)", m_snapshot_base_hash.IsNull() ? "ibd" : "snapshot", tip ? tip->nHeight : -1,
                     tip ? tip->GetBlockHash().ToText() : "null");
}

bool CChainState::InInitialDownload() const
{
    if (m_initial_download_done.load(std::memory_order_relaxed)) return false;

    LOCK(g_chain_mutex);
    if (m_initial_download_done.load(std::memory_order_relaxed)) return false;
    if (fImporting || fReindexRunning) return true;
    const CBlockIndex* tip = m_chain.Tip();
    if (tip == nullptr) return true;
    if (tip->nChainWork < m_chainman.GetOptions().minimum_chain_work) return true;
    if (tip->GetBlockTime() < GetTime() - m_chainman.GetOptions().max_tip_age) return true;
    LogFormatted("Leaving InitialBlockDownload (latching to false)\n");
    m_initial_download_done.store(true, std::memory_order_relaxed);
    return false;
}

CoinsCachePressure CChainState::AssessCoinsCache(size_t mempool_usage)
{
    return AssessCoinsCache(mempool_usage, m_coinstip_cache_bytes,
                            g_option_manager.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000);
}

CoinsCachePressure CChainState::AssessCoinsCache(size_t mempool_usage, size_t max_coins_cache_size_bytes, int64_t max_mempool_size_bytes)
{
    const int64_t nMempoolUsage = static_cast<int64_t>(mempool_usage);
    const int64_t cacheSize = static_cast<int64_t>(CoinsTip().TotalMemoryUsage());
    const int64_t nTotalSpace = static_cast<int64_t>(max_coins_cache_size_bytes) + std::max<int64_t>(max_mempool_size_bytes - nMempoolUsage, 0);

    // The cache is large once it is within 10% or 10 MiB of the total, whichever is further from it.
    static constexpr int64_t MAX_BLOCK_COINSDB_USAGE_BYTES = 10 * 1024 * 1024;
    const int64_t large_threshold = std::max((9 * nTotalSpace) / 10, nTotalSpace - MAX_BLOCK_COINSDB_USAGE_BYTES);

    if (cacheSize > nTotalSpace) {
        LogFormatted("Cache size (%s) exceeds total space (%s)\n", cacheSize, nTotalSpace);
        return CoinsCachePressure::COINS_CACHE_CRITICAL;
    }
    if (cacheSize > large_threshold) return CoinsCachePressure::COINS_CACHE_LARGE;
    return CoinsCachePressure::COINS_CACHE_OK;
}

bool CChainState::IsMwebActiveAtTip() const
{
    LOCK(g_chain_mutex);
    const CBlockIndex* tip = m_chain.Tip();
    return tip != nullptr && IsMwebActiveAfter(tip, Params().GetConsensus());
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

// Header acceptance

namespace {

//! Headers hashed ahead per thread before they are accepted in order: what a
//! message whose early header fails costs in vain, per thread, at most.
constexpr size_t HEADERS_HASHED_AHEAD_PER_THREAD = 16;

/** The proof-of-work checks of the headers not yet in the index (looked up under the chain lock), side by side. */
class HeadersHashedAhead
{
public:
    HeadersHashedAhead(BlockManager& blockman, const std::vector<CBlockHeader>& headers, int threads, const Consensus::Params& consensus)
        : m_position(headers.size(), NONE)
    {
        std::vector<const CBlockHeader*> to_hash;
        {
            LOCK(g_chain_mutex);
            for (size_t i = 0; i < headers.size(); ++i) {
                const uint256 hash = headers[i].GetHash();
                if (hash != consensus.hashGenesisBlock && blockman.Lookup(hash) == nullptr) {
                    m_position[i] = to_hash.size();
                    to_hash.push_back(&headers[i]);
                }
            }
        }
        m_check.emplace(std::move(to_hash), threads - 1, HEADERS_HASHED_AHEAD_PER_THREAD * threads, consensus);
    }

    /** Whether header i was unknown and its hash meets its own target. */
    bool Met(size_t i) { return m_position[i] != NONE && m_check->Met(m_position[i]); }

private:
    static constexpr size_t NONE = std::numeric_limits<size_t>::max();
    std::vector<size_t> m_position;
    std::optional<PowCheckAhead> m_check;
};

} // namespace

bool ChainstateManager::AcceptHeaders(const std::vector<CBlockHeader>& headers, BlockValidationState& state, const CChainParams& chainparams,
                                      const CBlockIndex** ppindex)
{
    // With script-check workers the proofs of work of the headers are hashed
    // side by side, a bounded distance ahead of the one being accepted; a
    // header found short of its target, like any other, is checked in full in
    // its turn, so the outcome and its reason are those of the checks in order.
    const int threads = 1 + ScriptCheckWorkerCount();
    const Consensus::Params& consensus = chainparams.GetConsensus();
    if (threads > 1) {
        HeadersHashedAhead hashed(m_blockman, headers, threads, consensus);
        for (size_t i = 0; i < headers.size(); ++i) {
            const bool pow_met = hashed.Met(i);
            LOCK(g_chain_mutex);
            CBlockIndex* pindex = nullptr;
            const bool accepted = m_blockman.AcceptBlockHeader(headers[i], state, chainparams, &pindex, pow_met);
            ActiveChainstate().CheckBlockIndex(consensus);
            if (!accepted) return false;
            if (ppindex) *ppindex = pindex;
        }
    } else {
        LOCK(g_chain_mutex);
        for (const CBlockHeader& header : headers) {
            CBlockIndex* pindex = nullptr;
            const bool accepted = m_blockman.AcceptBlockHeader(header, state, chainparams, &pindex, false);
            ActiveChainstate().CheckBlockIndex(consensus);
            if (!accepted) return false;
            if (ppindex) *ppindex = pindex;
        }
    }
    if (PublishHeaderTip() && ActiveChainstate().InInitialDownload() && ppindex && *ppindex) {
        const CBlockIndex& last = **ppindex;
        const int64_t blocks_left = (NetworkAdjustedTime() - last.GetBlockTime()) / chainparams.GetConsensus().nTargetSpacing;
        LogFormatted("Synchronizing blockheaders, height: %d (~%.2f%%)\n", last.nHeight,
                     100.0 / (last.nHeight + blocks_left) * last.nHeight);
    }
    return true;
}

namespace {

/** What the tip notifications tell the user interface about the node's progress. */
SynchronizationState SyncStateOf(bool initial_download)
{
    if (!initial_download) return SynchronizationState::SYNC_DONE;
    return fReindexRunning ? SynchronizationState::SYNC_REINDEX : SynchronizationState::SYNC_INITIAL_DOWNLOAD;
}

} // namespace

bool PublishHeaderTip()
{
    SynchronizationState sync_state;
    const CBlockIndex* header;
    {
        LOCK(g_chain_mutex);
        if (g_best_header == g_last_published_header) return false;
        header = g_best_header;
        g_last_published_header = header;
        sync_state = SyncStateOf(ChainstateActive().InInitialDownload());
    }
    EmitHeaderTip(sync_state, header);
    return true;
}

// Block connection

namespace {

//! Bench totals (microseconds) and the count of blocks past the context-free checks; under g_chain_mutex.
int64_t g_blocks_total = 0;
int64_t g_time_check = 0;
int64_t g_time_forks = 0;
int64_t g_time_connect = 0;
int64_t g_time_verify = 0;
int64_t g_time_index = 0;
int64_t g_time_callbacks = 0;

double Millis(int64_t micros) { return micros * 0.001; }
double Seconds(int64_t micros) { return micros * 0.000001; }
double PerBlock(int64_t total_micros) { return g_blocks_total ? Millis(total_micros) / g_blocks_total : 0.0; }

/** Adds a step's time to its total and logs both under the bench category. */
void LogConnectStep(const char* step, int64_t micros, int64_t& total) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    total += micros;
    LogCategoryFormatted(RADuz::BENCH, "    - %s: %.2fms [%.2fs (%.2fms/blk)]\n", step, Millis(micros), Seconds(total), PerBlock(total));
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
            return FatalStorageErrorInState(state, "Failed to write undo data");
        }
        {
            // A finished blk file whose last block just got its undo record: its rev file is complete too.
            LOCK(blockman.m_files.m_mutex);
            if (undo_pos.nFile < blockman.m_files.m_last_file &&
                static_cast<unsigned int>(pindex->nHeight) == blockman.m_files.m_file_info[undo_pos.nFile].nMaxHeight &&
                !blockman.m_files.FlushUndoFileOf(undo_pos.nFile, true)) {
                return state.Error(StorageFailureText());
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
                               const CChainParams& chainparams, bool check_only, const std::function<void()>& while_scripts_run,
                               PreparedInputs* prepared, const BlockCoinKeys* keys)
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
        return ReportError("%s: Consensus::CheckBlock: %s", "ConnectBlock", state.ToString());
    }

    const uint256 hashPrevBlock = pindex->pprev == nullptr ? uint256() : pindex->pprev->GetBlockHash();
    Assert(hashPrevBlock == view.GetBestBlock());

    g_blocks_total++;

    // The genesis block's outputs are not spendable and it has no undo record.
    if (block.GetHash() == consensus.hashGenesisBlock) {
        if (!check_only) view.SetBestBlockHash(pindex->GetBlockHash());
        return true;
    }

    const bool check_scripts = !ScriptsAssumedValid(m_chainman, pindex, consensus);

    const int64_t nTime1 = GetTimeMicros();
    LogConnectStep("Sanity checks", nTime1 - nTimeStart, g_time_check);

    const unsigned int flags = ScriptVerifyFlagsForBlock(pindex, consensus);

    const int64_t nTime2 = GetTimeMicros();
    LogConnectStep("Fork checks", nTime2 - nTime1, g_time_forks);

    // Prepared jobs go to the queue even if the workers stopped since: the wait runs them.
    const bool defer_scripts = prepared != nullptr || g_script_threads_enabled.load();
    // The jobs point into the stage (this one, or the prepared one, which
    // outlives this call): it outlives the control, which waits for the jobs
    // it runs or drops.
    InputStageResult own_stage;
    std::unique_ptr<ScriptCheckControl> control;
    if (prepared != nullptr) {
        // Run during the parent's connection on this same view; its outcome is
        // what the stage would give now (same block, entry, view and rules).
        Assert(prepared->view.get() == &view && prepared->block.get() == &block && prepared->pindex == pindex);
        Assert(prepared->flags == flags && prepared->check_scripts == check_scripts);
        // Its jobs already run in their own round, or go to one now.
        control = std::move(prepared->control);
        if (control) ++m_prepared_scripts_early;
        if (!control) control = std::make_unique<ScriptCheckControl>(check_scripts ? &GetScriptCheckQueue() : nullptr);
        control->Add(std::move(prepared->jobs));
        prepared->jobs.clear();
    } else {
        control = std::make_unique<ScriptCheckControl>(check_scripts && defer_scripts ? &GetScriptCheckQueue() : nullptr);
        std::vector<CScriptCheck> jobs;
        if (!ConnectInputStage(block, state, pindex, view, consensus, flags, check_scripts, defer_scripts, check_only, own_stage, jobs,
                               control.get(), false, keys)) {
            return false;
        }
    }
    InputStageResult& stage = prepared != nullptr ? prepared->stage : own_stage;
    BlockUndoData& blockundo = stage.blockundo;
    const CAmount nFees = stage.fees;
    const size_t nInputs = stage.inputs;

    const int64_t nTime3 = GetTimeMicros();
    g_time_connect += nTime3 - nTime2;
    const size_t spent_inputs = nInputs > 1 ? nInputs - 1 : 0;
    LogCategoryFormatted(RADuz::BENCH, "      - Connect %u transactions: %.2fms (%.3fms/tx, %.3fms/txin) [%.2fs (%.2fms/blk)]\n",
                         block.vtx.size(), Millis(nTime3 - nTime2), Millis(nTime3 - nTime2) / block.vtx.size(),
                         nInputs <= 1 ? 0 : Millis(nTime3 - nTime2) / spent_inputs, Seconds(g_time_connect), PerBlock(g_time_connect));

    const CAmount blockReward = nFees + BlockSubsidyAt(pindex->nHeight, consensus);
    if (block.vtx[0]->GetValueOut() > blockReward) {
        ReportError("ConnectBlock(): coinbase pays too much (actual=%d vs limit=%d)", block.vtx[0]->GetValueOut(), blockReward);
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-cb-amount");
    }

    // The workers check the scripts meanwhile. What the caller does here
    // (preparing the next block, whose script jobs may join the queue in a
    // round of their own) only reads view, complete by now, and leaves
    // pindex and state alone, so this block's outcome and everything written
    // after the wait are as without it.
    if (while_scripts_run && check_scripts && defer_scripts) while_scripts_run();
    if (!control->Wait()) {
        ReportError("%s: CheckQueue failed", "ConnectBlock");
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "block-validation-failed");
    }
    const int64_t nTime4 = GetTimeMicros();
    g_time_verify += nTime4 - nTime2;
    LogCategoryFormatted(RADuz::BENCH, "    - Verify %u txins: %.2fms (%.3fms/txin) [%.2fs (%.2fms/blk)]\n", spent_inputs,
                         Millis(nTime4 - nTime2), nInputs <= 1 ? 0 : Millis(nTime4 - nTime2) / spent_inputs, Seconds(g_time_verify),
                         PerBlock(g_time_verify));

    if (block.mweb_extension) {
        // Every chainstate view carries the MWEB layer.
        mw::CoinsViewCache* mweb_view = Assert(view.GetMWEBCacheView().get());
        if (!MWEB::Node::ConnectBlock(block, consensus, pindex->pprev, blockundo, *mweb_view, state)) return false;
    }

    if (check_only) return true;

    RecordMwebFields(m_blockman, block, pindex);
    if (!WriteUndoIfMissing(m_blockman, state, pindex, blockundo, chainparams)) return false;

    if (!pindex->IsValid(BLOCK_VALID_CONNECTED)) {
        pindex->RaiseValidity(BLOCK_VALID_CONNECTED);
        m_blockman.m_dirty_block_index.insert(pindex);
    }

    Assert(pindex->phashBlock);
    view.SetBestBlockHash(pindex->GetBlockHash());

    const int64_t nTime5 = GetTimeMicros();
    LogConnectStep("Index writing", nTime5 - nTime4, g_time_index);
    const int64_t nTime6 = GetTimeMicros();
    LogConnectStep("Callbacks", nTime6 - nTime5, g_time_callbacks);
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

// Best-chain activation

void ConnectTrace::BlockConnected(CBlockIndex* pindex, std::shared_ptr<const CBlock> pblock)
{
    Assert(!blocksConnected.back().pindex);
    Assert(pindex);
    Assert(pblock);
    blocksConnected.back().pindex = pindex;
    blocksConnected.back().pblock = std::move(pblock);
    blocksConnected.emplace_back();
}

std::vector<PerBlockConnectTrace>& ConnectTrace::GetBlocksConnected()
{
    // The trailing empty element is not a block.
    Assert(!blocksConnected.back().pindex);
    blocksConnected.pop_back();
    return blocksConnected;
}

namespace {

//! Bench totals (microseconds) of the connect path; under g_chain_mutex.
int64_t g_time_read_from_disk = 0;
int64_t g_time_connect_total = 0;
int64_t g_time_flush = 0;
int64_t g_time_chainstate = 0;
int64_t g_time_post_connect = 0;
int64_t g_time_total = 0;

//! Taken in place of the pool lock by a chainstate without a mempool.
RecursiveMutex g_no_pool_mutex;

/** Remembers a new fork that has more than 7 blocks of work above the active chain and is close to its tip. */
void RecordLargeFork(const CIndexChain& chain, CBlockIndex* pindexNewForkTip)
{
    AssertLockHeld(g_chain_mutex);
    CBlockIndex* pfork = pindexNewForkTip;
    const CBlockIndex* plonger = chain.Tip();
    while (pfork != nullptr && pfork != plonger) {
        while (plonger != nullptr && plonger->nHeight > pfork->nHeight) plonger = plonger->pprev;
        if (pfork == plonger) break;
        pfork = pfork->pprev;
    }
    if (pfork != nullptr && (g_best_fork_tip == nullptr || pindexNewForkTip->nHeight > g_best_fork_tip->nHeight) &&
        pindexNewForkTip->nChainWork - pfork->nChainWork > ComputeBlockWork(*pfork) * 7 && chain.Height() - pindexNewForkTip->nHeight < 72) {
        g_best_fork_tip = pindexNewForkTip;
        g_best_fork_base = pfork;
    }
}

} // namespace

RecursiveMutex& MempoolMutexOf(CTxMemPool* pool)
{
    return pool != nullptr ? pool->m_pool_mutex : g_no_pool_mutex;
}

void CChainState::ResyncMempool(DisconnectedBlockTransactions& disconnectpool, bool add)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(MempoolMutexOf(m_tx_pool));
    if (m_tx_pool != nullptr) {
        // MempoolMutexOf gave the pool's own mutex.
        AssertLockHeld(m_tx_pool->m_pool_mutex);
        ResyncMempoolAfterReorg(*this, *m_tx_pool, disconnectpool, add);
    } else {
        disconnectpool.Clear();
    }
}

bool CChainState::DisconnectTip(BlockValidationState& state, const CChainParams& chainparams, DisconnectedBlockTransactions* disconnectpool)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(MempoolMutexOf(m_tx_pool));
    // A block prepared above the tip is not connected next.
    m_prepared_next = PreparedBlock();
    if (m_read_ahead) m_read_ahead->Clear();
    // A flush refused inside an earlier step may have left the coins tip a block off the chain's tip.
    if (StorageFailed()) return state.Error(StorageFailureText());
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

bool CChainState::ConnectTip(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexNew,
                             const std::shared_ptr<const CBlock>& pblock, ConnectTrace& connectTrace,
                             DisconnectedBlockTransactions& disconnectpool, const CBlockIndex* next,
                             const std::shared_ptr<const CBlock>& next_block, const CBlockIndex* read_toward)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(MempoolMutexOf(m_tx_pool));
    Assert(pindexNew->pprev == m_chain.Tip());
    // A flush refused inside an earlier step may have left the coins tip a block off the chain's tip.
    if (StorageFailed()) return state.Error(StorageFailureText());
    const int64_t nTime1 = GetTimeMicros();
    std::shared_ptr<const CBlock> pthisBlock = pblock;
    // A block prepared during the previous connection is the one this entry's
    // file position holds, read and checked context-free the same way; every
    // other check runs below as for a block read here.
    PreparedBlock prepared = std::move(m_prepared_next);
    m_prepared_next = PreparedBlock();
    if (!pthisBlock && prepared.block && (pindexNew->nStatus & BLOCK_HAVE_DATA) && prepared.hash == pindexNew->GetBlockHash() &&
        prepared.pos == FlatFilePos(pindexNew->nFile, pindexNew->nBlockDataPos)) {
        pthisBlock = std::move(prepared.block);
        ++m_prepared_used;
    } else {
        prepared.keys.reset(); // computed for another block
    }
    if (!pthisBlock) {
        auto pblockNew = std::make_shared<CBlock>();
        if (!ReadBlockFromDisk(*pblockNew, pindexNew, chainparams.GetConsensus())) return FatalNodeErrorInState(state, "Failed to read block");
        pthisBlock = std::move(pblockNew);
    }
    const CBlock& blockConnecting = *pthisBlock;
    // The input stage prepared during the parent's connection, when it still
    // is what this connection would compute; it then runs on its own view.
    PreparedInputs* const prepared_inputs =
        prepared.inputs && PreparedInputsFit(*prepared.inputs, blockConnecting, pindexNew, chainparams) ? prepared.inputs.get() : nullptr;
    // One that does not fit goes now, with the jobs it still has queued.
    if (prepared_inputs == nullptr) prepared.inputs.reset();
    std::optional<CCoinsViewCache> own_view;
    if (prepared_inputs != nullptr) {
        // A fresh MWEB layer over the tip's, as a new view would have.
        prepared_inputs->view->SetBase(&CoinsTip());
        prepared_inputs->view->SetBestBlockHash(uint256());
        ++m_prepared_inputs_used;
    } else {
        own_view.emplace(&CoinsTip());
    }

    const int64_t nTime2 = GetTimeMicros();
    g_time_read_from_disk += nTime2 - nTime1;
    LogCategoryFormatted(RADuz::BENCH, "  - Load block from disk: %.2fms [%.2fs]\n", Millis(nTime2 - nTime1), Seconds(g_time_read_from_disk));
    int64_t nTime3;
    {
        CCoinsViewCache& view = prepared_inputs != nullptr ? *prepared_inputs->view : *own_view;
        // The next block is only prepared here; it is connected, with all its
        // checks, by the next call, and only after this block is the tip.
        std::function<void()> prepare_next;
        if (next != nullptr) {
            prepare_next = [&] {
                AssertLockHeld(g_chain_mutex);
                PrepareNextBlock(next, next_block, chainparams, next->pprev == pindexNew ? &view : nullptr, read_toward);
            };
        }
        const bool rv = ConnectBlock(blockConnecting, state, pindexNew, view, chainparams, false, prepare_next, prepared_inputs, prepared.keys.get());
        if (!rv) m_prepared_next = PreparedBlock(); // nothing above a failed block is connected next
        GetValidationSignals().BlockChecked(blockConnecting, state);
        if (!rv) {
            if (state.IsInvalid() && state.GetResult() != BlockValidationResult::BLOCK_CONTENT_MISMATCH) {
                pindexNew->nStatus |= BLOCK_FAILED_VALID;
                m_blockman.m_failed_entries.insert(pindexNew);
                m_blockman.m_dirty_block_index.insert(pindexNew);
                setBlockIndexCandidates.erase(pindexNew);
                InvalidChainFound(pindexNew);
            } else if (state.IsInvalid()) {
                // A body its hash does not cover, found out only now: the
                // honest block with this hash must still be able to come.
                ForgetMutatedBlock(pindexNew);
            }
            return ReportError("%s: ConnectBlock %s failed, %s", "ConnectTip", pindexNew->GetBlockHash().ToText(), state.ToString());
        }
        nTime3 = GetTimeMicros();
        g_time_connect_total += nTime3 - nTime2;
        Assert(g_blocks_total > 0);
        LogCategoryFormatted(RADuz::BENCH, "  - Connect total: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(nTime3 - nTime2),
                             Seconds(g_time_connect_total), PerBlock(g_time_connect_total));
        const bool flushed = view.FlushToBase();
        Assert(flushed);
        // The tip cache now holds what this block's view held: the next
        // block's prepared stage stands on it instead.
        if (m_prepared_next.inputs) {
            m_prepared_next.inputs->view->SetBase(&CoinsTip());
            m_prepared_next.inputs->tip = &CoinsTip();
            m_prepared_next.inputs->parent.reset();
        }
    }
    own_view.reset();
    prepared = PreparedBlock();
    const int64_t nTime4 = GetTimeMicros();
    g_time_flush += nTime4 - nTime3;
    LogCategoryFormatted(RADuz::BENCH, "  - Flush: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(nTime4 - nTime3), Seconds(g_time_flush),
                         PerBlock(g_time_flush));

    if (!FlushStateToDisk(chainparams, state, FlushStateMode::FLUSH_IF_NEEDED)) {
        m_prepared_next = PreparedBlock(); // this block does not become the tip
        return false;
    }
    const int64_t nTime5 = GetTimeMicros();
    g_time_chainstate += nTime5 - nTime4;
    LogCategoryFormatted(RADuz::BENCH, "  - Writing chainstate: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(nTime5 - nTime4),
                         Seconds(g_time_chainstate), PerBlock(g_time_chainstate));

    if (m_tx_pool != nullptr) {
        AssertLockHeld(m_tx_pool->m_pool_mutex);
        m_tx_pool->RemoveConfirmed(blockConnecting, pindexNew->nHeight, &disconnectpool);
    }
    m_chain.MoveTipTo(pindexNew);
    UpdateTip(m_tx_pool, pindexNew, chainparams);

    const int64_t nTime6 = GetTimeMicros();
    g_time_post_connect += nTime6 - nTime5;
    g_time_total += nTime6 - nTime1;
    LogCategoryFormatted(RADuz::BENCH, "  - Connect postprocess: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(nTime6 - nTime5),
                         Seconds(g_time_post_connect), PerBlock(g_time_post_connect));
    LogCategoryFormatted(RADuz::BENCH, "- Connect block: %.2fms [%.2fs (%.2fms/blk)]\n", Millis(nTime6 - nTime1), Seconds(g_time_total),
                         PerBlock(g_time_total));

    connectTrace.BlockConnected(pindexNew, std::move(pthisBlock));
    return true;
}

// The reorganisation paths meet here: DisconnectTip restores coins from undo
// data and queues the block's transactions, ConnectTip removes what a block
// confirms, ResyncMempool hands the queue back to the pool, and the
// BlockDisconnected / BlockConnected / UpdatedBlockTip events take the same
// road to the wallets (InvalidateBlock walks it too). Whatever the road, its
// end is fixed by the chain alone. After any sequence of connections and
// disconnections the node equals one that started from empty, synced the
// same chain and loaded a copy of each wallet file (then rescanned):
// - the coins view: every coin with every field and flag (height, coinbase,
//   peg-out mark), so a restored coin is exactly the coin that was spent;
// - the pool: each entry valid at the new tip (maturity of coinbase and
//   peg-out spends included), and none marked unbroadcast that was already
//   broadcast;
// - each wallet: the same records, coin listings and balances.
// test/functional/feature_reorg_property.py checks this after random steps.
bool CChainState::AdvanceTowardBestChain(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindexMostWork,
                                         const BlocksAtHand& at_hand, bool& fInvalidFound, ConnectTrace& connectTrace)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(MempoolMutexOf(m_tx_pool));
    const CBlockIndex* pindexOldTip = m_chain.Tip();
    const CBlockIndex* pindexFork = m_chain.FindBranchPoint(pindexMostWork);

    DisconnectedBlockTransactions disconnectpool;
    bool fBlocksDisconnected = false;
    while (m_chain.Tip() != nullptr && m_chain.Tip() != pindexFork) {
        if (!DisconnectTip(state, chainparams, &disconnectpool)) {
            ResyncMempool(disconnectpool, false);
            if (StorageFailed()) return false; // reported once already; the state holds it
            return FatalNodeErrorInState(state, "Failed to disconnect block; see debug.log for details");
        }
        fBlocksDisconnected = true;
    }

    std::vector<CBlockIndex*> vpindexToConnect;
    bool fContinue = true;
    int nHeight = pindexFork != nullptr ? pindexFork->nHeight : -1;
    while (fContinue && nHeight != pindexMostWork->nHeight) {
        const int nTargetHeight = std::min(nHeight + MAX_BLOCKS_PER_ACTIVATION_STEP, pindexMostWork->nHeight);
        vpindexToConnect.clear();
        vpindexToConnect.reserve(nTargetHeight - nHeight);
        for (CBlockIndex* pindexIter = pindexMostWork->GetAncestor(nTargetHeight); pindexIter != nullptr && pindexIter->nHeight != nHeight;
             pindexIter = pindexIter->pprev) {
            vpindexToConnect.push_back(pindexIter);
        }
        nHeight = nTargetHeight;

        for (auto it = vpindexToConnect.rbegin(); it != vpindexToConnect.rend(); ++it) {
            CBlockIndex* pindexConnect = *it;
            // The block after this one towards the target, prepared while this one's scripts are checked.
            const CBlockIndex* next = pindexConnect == pindexMostWork ? nullptr : pindexMostWork->GetAncestor(pindexConnect->nHeight + 1);
            const std::shared_ptr<const CBlock> next_block = at_hand.Find(next);
            // And the ones after it, read meanwhile (from disk unless at hand) with the coins of their inputs.
            const CBlockIndex* read_toward = next == nullptr || next == pindexMostWork ? nullptr : pindexMostWork;
            if (!ConnectTip(state, chainparams, pindexConnect, at_hand.Find(pindexConnect), connectTrace, disconnectpool, next, next_block,
                            read_toward)) {
                if (state.IsInvalid()) {
                    if (state.GetResult() != BlockValidationResult::BLOCK_CONTENT_MISMATCH) InvalidChainFound(vpindexToConnect.front());
                    state = BlockValidationState();
                    fInvalidFound = true;
                    fContinue = false;
                    break;
                }
                ResyncMempool(disconnectpool, false);
                return false;
            }
            PruneBlockIndexCandidates();
            if (pindexOldTip == nullptr || m_chain.Tip()->nChainWork > pindexOldTip->nChainWork) {
                // Progress: the caller may release the locks here.
                fContinue = false;
                break;
            }
        }
    }

    if (fBlocksDisconnected) ResyncMempool(disconnectpool, true);
    if (m_tx_pool != nullptr) m_tx_pool->check(CoinsTip(), m_chain.Height() + 1);

    if (fInvalidFound && !vpindexToConnect.empty()) RecordLargeFork(m_chain, vpindexToConnect.back());
    CheckForkWarningConditions();
    return true;
}

BlocksAtHand::BlocksAtHand(std::vector<std::shared_ptr<const CBlock>> blocks) : m_blocks(std::move(blocks))
{
    m_hashes.reserve(m_blocks.size());
    for (const std::shared_ptr<const CBlock>& block : m_blocks) m_hashes.push_back(block->GetHash());
}

std::shared_ptr<const CBlock> BlocksAtHand::Find(const CBlockIndex* pindex) const
{
    return pindex == nullptr ? nullptr : Find(pindex->GetBlockHash());
}

std::shared_ptr<const CBlock> BlocksAtHand::Find(const uint256& hash) const
{
    for (size_t i = 0; i < m_hashes.size(); i++) {
        if (m_hashes[i] == hash) return m_blocks[i];
    }
    return nullptr;
}

bool CChainState::ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock)
{
    return ActivateBestChainWith(state, chainparams, pblock, nullptr);
}

bool CChainState::ActivateBestChain(BlockValidationState& state, const CChainParams& chainparams, const BlocksAtHand& at_hand)
{
    return ActivateBestChainWith(state, chainparams, nullptr, &at_hand);
}

bool CChainState::ActivateBestChainWith(BlockValidationState& state, const CChainParams& chainparams,
                                        const std::shared_ptr<const CBlock>& pblock, const BlocksAtHand* at_hand)
{
    LOCK(m_activation_mutex);
    // The read ahead takes the blocks held here from memory, until its threads are gone.
    const BlocksAtHand given = at_hand == nullptr && pblock ? BlocksAtHand({pblock}) : BlocksAtHand();
    struct ReadingAtHand {
        std::atomic<const BlocksAtHand*>& reading;
        ReadingAtHand(std::atomic<const BlocksAtHand*>& r, const BlocksAtHand* blocks) : reading(r) { reading = blocks; }
        ~ReadingAtHand() { reading = nullptr; }
    } const reading_at_hand{m_reading_at_hand, at_hand != nullptr ? at_hand : &given};
    // The threads reading blocks ahead end with the activation, not at the process's exit;
    // they finish the read they are in without the chain lock held.
    struct ReadAheadStop {
        CChainState& chainstate;
        ~ReadAheadStop()
        {
            std::unique_ptr<node::BlockReadAhead> ahead;
            {
                LOCK(g_chain_mutex);
                ahead = std::move(chainstate.m_read_ahead);
            }
        }
    } const read_ahead_stop{*this};
    const int64_t stop_height = g_option_manager.ReadIntOption("-stopatheight", DEFAULT_STOPATHEIGHT);

    CBlockIndex* pindexMostWork = nullptr;
    CBlockIndex* pindexNewTip = nullptr;
    do {
        // Keep the event queue bounded during long catch-ups and reorganisations.
        if (GetValidationSignals().PendingCallbackCount() > MAX_PENDING_VALIDATION_EVENTS) SyncWithValidationInterfaceQueue();
        {
            LOCK2(g_chain_mutex, MempoolMutexOf(m_tx_pool));
            CBlockIndex* starting_tip = m_chain.Tip();
            bool blocks_connected = false;
            do {
                // Released (with the blocks it holds) before the next step.
                ConnectTrace connectTrace;
                if (pindexMostWork == nullptr) pindexMostWork = FindMostWorkChain();
                if (pindexMostWork == nullptr || pindexMostWork == m_chain.Tip()) break;

                bool fInvalidFound = false;
                // A single block is taken from memory only as the target.
                const BlocksAtHand target_block =
                    pblock && pblock->GetHash() == pindexMostWork->GetBlockHash() ? BlocksAtHand({pblock}) : BlocksAtHand();
                if (!AdvanceTowardBestChain(state, chainparams, pindexMostWork, at_hand != nullptr ? *at_hand : target_block, fInvalidFound,
                                            connectTrace)) {
                    return false;
                }
                blocks_connected = true;
                // The best candidate has to be looked up again.
                if (fInvalidFound) pindexMostWork = nullptr;
                pindexNewTip = m_chain.Tip();

                for (const PerBlockConnectTrace& trace : connectTrace.GetBlocksConnected()) {
                    Assert(trace.pblock && trace.pindex);
                    GetValidationSignals().BlockConnected(trace.pblock, trace.pindex);
                }
                // Never let go of the locks while the chain is worse than where it started.
            } while (m_chain.Tip() == nullptr || (starting_tip != nullptr && CBlockIndexWorkComparator()(m_chain.Tip(), starting_tip)));
            if (!blocks_connected) return true;

            const CBlockIndex* pindexFork = m_chain.FindBranchPoint(starting_tip);
            const bool fInitialDownload = InInitialDownload();
            // Announced under the locks, so that listeners see the tips in order.
            if (pindexFork != pindexNewTip) {
                GetValidationSignals().UpdatedBlockTip(pindexNewTip, pindexFork, fInitialDownload);
                EmitBlockTip(SyncStateOf(fInitialDownload), pindexNewTip);
            }
        }

        if (stop_height > 0 && pindexNewTip != nullptr && pindexNewTip->nHeight >= stop_height) RequestShutdown();
        if (IsShutdownRequested()) break;
    } while (pindexNewTip != pindexMostWork);

    CheckBlockIndex(chainparams.GetConsensus());
    return FlushStateToDisk(chainparams, state, FlushStateMode::FLUSH_PERIODIC);
}

bool CChainState::InvalidateBlock(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    LOCK(m_activation_mutex);
    if (pindex->pprev == nullptr) {
        // Nothing would be left to connect, and the genesis block has no undo data.
        return state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "genesis-invalidate", "the genesis block cannot be invalidated");
    }

    CBlockIndex* to_mark_failed = pindex;
    bool pindex_was_in_chain = false;
    int disconnected = 0;

    // Blocks of about the same work as the invalidated one's parent, to become candidates once the tip is low enough.
    std::multimap<const arith_uint256, CBlockIndex*> candidate_blocks_by_work;
    {
        LOCK(g_chain_mutex);
        const CBlockIndexWorkComparator worse;
        for (auto& [hash, entry] : m_blockman.m_block_index) {
            CBlockIndex* candidate = &entry;
            if (!m_chain.Contains(candidate) && !worse(candidate, pindex->pprev) && candidate->IsValid(BLOCK_VALID_TRANSACTIONS) &&
                candidate->HaveTxsDownloaded()) {
                candidate_blocks_by_work.emplace(candidate->nChainWork, candidate);
            }
        }
    }

    while (!IsShutdownRequested()) {
        if (GetValidationSignals().PendingCallbackCount() > MAX_PENDING_VALIDATION_EVENTS) SyncWithValidationInterfaceQueue();

        LOCK2(g_chain_mutex, MempoolMutexOf(m_tx_pool));
        if (!m_chain.Contains(pindex)) break;
        pindex_was_in_chain = true;
        CBlockIndex* invalid_walk_tip = m_chain.Tip();

        DisconnectedBlockTransactions disconnectpool;
        const bool ret = DisconnectTip(state, chainparams, &disconnectpool);
        ++disconnected;
        // Only the transactions of the blocks nearest the old tip return to the mempool.
        ResyncMempool(disconnectpool, ret && disconnected <= MAX_INVALIDATE_READD_BLOCKS);
        if (!ret) return false;
        Assert(invalid_walk_tip->pprev == m_chain.Tip());

        invalid_walk_tip->nStatus |= BLOCK_FAILED_VALID;
        m_blockman.m_dirty_block_index.insert(invalid_walk_tip);
        setBlockIndexCandidates.erase(invalid_walk_tip);
        setBlockIndexCandidates.insert(invalid_walk_tip->pprev);
        if (to_mark_failed != pindex && to_mark_failed->pprev == invalid_walk_tip) {
            // The block disconnected before this one only failed through this one.
            to_mark_failed->nStatus = (to_mark_failed->nStatus & ~BLOCK_FAILED_VALID) | BLOCK_FAILED_ANCESTOR;
            m_blockman.m_dirty_block_index.insert(to_mark_failed);
        }

        const CBlockIndexWorkComparator worse;
        auto candidate_it = candidate_blocks_by_work.lower_bound(invalid_walk_tip->pprev->nChainWork);
        while (candidate_it != candidate_blocks_by_work.end()) {
            if (!worse(candidate_it->second, invalid_walk_tip->pprev)) {
                setBlockIndexCandidates.insert(candidate_it->second);
                candidate_it = candidate_blocks_by_work.erase(candidate_it);
            } else {
                ++candidate_it;
            }
        }
        to_mark_failed = invalid_walk_tip;
    }

    CheckBlockIndex(chainparams.GetConsensus());

    {
        LOCK(g_chain_mutex);
        if (m_chain.Contains(to_mark_failed)) return false;

        to_mark_failed->nStatus = (to_mark_failed->nStatus & ~BLOCK_FAILED_ANCESTOR) | BLOCK_FAILED_VALID;
        m_blockman.m_dirty_block_index.insert(to_mark_failed);
        setBlockIndexCandidates.erase(to_mark_failed);
        m_blockman.m_failed_entries.insert(to_mark_failed);

        const CBlockIndexWorkComparator worse;
        for (auto& [hash, entry] : m_blockman.m_block_index) {
            if (entry.IsValid(BLOCK_VALID_TRANSACTIONS) && entry.HaveTxsDownloaded() && !worse(&entry, m_chain.Tip())) {
                setBlockIndexCandidates.insert(&entry);
            }
        }
        InvalidChainFound(to_mark_failed);
        // Listeners hear of the lower tip as of any other: a wallet then offers again what the pool could not take
        // back from the blocks (their MWEB parts, unless the pool held them before, come back as one aggregate).
        if (pindex_was_in_chain) GetValidationSignals().UpdatedBlockTip(m_chain.Tip(), m_chain.Tip(), InInitialDownload());
    }

    if (pindex_was_in_chain) EmitBlockTip(SyncStateOf(InInitialDownload()), to_mark_failed->pprev);
    return true;
}

bool CChainState::MakePrecious(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    {
        LOCK(g_chain_mutex);
        if (pindex->nChainWork < m_chain.Tip()->nChainWork) return true;
        if (m_chain.Tip()->nChainWork > m_last_precious_work) {
            // The chain grew since the last call: start over below the received blocks.
            LOCK(m_sequence_mutex);
            m_next_reverse_sequence_id = -1;
        }
        m_last_precious_work = m_chain.Tip()->nChainWork;
        setBlockIndexCandidates.erase(pindex);
        {
            LOCK(m_sequence_mutex);
            pindex->nSequenceId = m_next_reverse_sequence_id;
            if (m_next_reverse_sequence_id > std::numeric_limits<int32_t>::min()) m_next_reverse_sequence_id--;
        }
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && pindex->HaveTxsDownloaded()) {
            setBlockIndexCandidates.insert(pindex);
            PruneBlockIndexCandidates();
        }
    }
    return ActivateBestChain(state, chainparams, nullptr);
}

bool ActivateBestChainOnActive(BlockValidationState& state, const CChainParams& chainparams, std::shared_ptr<const CBlock> pblock)
{
    return ChainstateActive().ActivateBestChain(state, chainparams, std::move(pblock));
}

bool InvalidateBlockOnActive(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    return ChainstateActive().InvalidateBlock(state, chainparams, pindex);
}

bool MakePreciousOnActive(BlockValidationState& state, const CChainParams& chainparams, CBlockIndex* pindex)
{
    return ChainstateActive().MakePrecious(state, chainparams, pindex);
}
