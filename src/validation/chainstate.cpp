// The chainstate: its coins views, the initial-download latch, the coins
// cache pressure, header acceptance, best-chain activation, invalidation and
// preference. The steps of connecting a block are in connect.cpp, what feeds
// them ahead in pipeline.cpp.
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
    : m_chainman(chainman), m_blockman(chainman.m_blockman), m_tx_pool(mempool), m_snapshot_base_hash(snapshot_base_hash),
      m_pipeline(std::make_unique<BlockPipeline>(*this))
{
}

CChainState::~CChainState() = default;

void CChainState::OpenCoinsDatabase(size_t cache_size_bytes, bool in_memory, bool should_wipe, std::string ldb_name)
{
    if (!m_snapshot_base_hash.IsNull()) ldb_name += "_" + m_snapshot_base_hash.ToText();
    // The old views hold the database open: they go first.
    m_coins_views.reset();
    m_coins_views = std::make_unique<ChainstateCoinsViews>(ldb_name, cache_size_bytes, in_memory, should_wipe);
    CoinsDB().WatchStorageFailure(&m_blockman.m_storage_failure);
    CoinsDB().SetWriteOptions(m_chainman.GetOptions().coins_db);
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
    return AssessCoinsCache(mempool_usage, m_coinstip_cache_bytes, m_chainman.GetOptions().max_mempool_bytes);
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
            if (m_blockman.m_storage_failure.Failed()) return false; // reported once already; the state holds it
            return FatalNodeErrorInState(state, "Failed to disconnect block; see debug.log for details");
        }
        fBlocksDisconnected = true;
    }

    // Each block connected on the way prepares the one after it.
    const BlockPipeline::Heading heading(*m_pipeline, pindexMostWork, at_hand, chainparams);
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
            if (!ConnectTip(state, chainparams, pindexConnect, at_hand.Find(pindexConnect), connectTrace, disconnectpool)) {
                if (state.IsInvalid()) {
                    // The failed block itself was recorded by its connection; the step's target above it is recorded here.
                    if (state.GetResult() != BlockValidationResult::BLOCK_CONTENT_MISMATCH && vpindexToConnect.front() != pindexConnect) {
                        InvalidChainFound(vpindexToConnect.front());
                    }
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
    const BlockPipeline::Activation activation(*m_pipeline, at_hand != nullptr ? *at_hand : given);
    const int64_t stop_height = m_chainman.GetOptions().stop_at_height;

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
