#include <validation.h>

#include <chainparams.h>
#include <consensus/params.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <util/system.h>
#include <util/time.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

arith_uint256 nMinimumChainWork;
int64_t g_max_tip_age = DEFAULT_MAX_TIP_AGE;
DeploymentStateCache g_deployment_cache;
ChainstateManager g_chainman;

ChainstateCoinsViews::ChainstateCoinsViews(const std::string& ldb_name, size_t cache_size_bytes, bool in_memory, bool should_wipe)
    : m_dbview(GetDataDirectory() / ldb_name, cache_size_bytes, in_memory, should_wipe), m_catcherview(&m_dbview)
{
}

CChainState::CChainState(CTxMemPool* mempool, BlockManager& blockman, const uint256& snapshot_base_hash)
    : m_blockman(blockman), m_tx_pool(mempool), m_snapshot_base_hash(snapshot_base_hash)
{
}

void CChainState::InitCoinsDB(size_t cache_size_bytes, bool in_memory, bool should_wipe, const std::string& ldb_name)
{
    m_coins_views = std::make_unique<ChainstateCoinsViews>(ldb_name, cache_size_bytes, in_memory, should_wipe);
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
    if (tip->nChainWork < nMinimumChainWork) return true;
    if (tip->GetBlockTime() < GetTime() - g_max_tip_age) return true;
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

DisconnectOutcome RestoreSpentCoin(Coin&& undo, CCoinsViewCache& view, const COutPoint& out)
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
                const DisconnectOutcome res = RestoreSpentCoin(std::move(txundo.vprevout[j]), view, tx.vin[j].prevout);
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

CChainState& ChainstateManager::CreateChainstate(CTxMemPool* mempool, const uint256& snapshot_blockhash)
{
    const bool is_snapshot = !snapshot_blockhash.IsNull();
    std::unique_ptr<CChainState>& to_modify = is_snapshot ? m_snapshot_based_chainstate : m_ibd_chainstate;
    if (to_modify) throw std::logic_error("should not be overwriting a chainstate");
    to_modify = std::make_unique<CChainState>(mempool, m_blockman, snapshot_blockhash);

    if (is_snapshot || m_active_chainstate == nullptr) {
        LogFormatted("Switching active chainstate to %s\n", to_modify->Describe());
        m_active_chainstate = to_modify.get();
        return *to_modify;
    }
    throw std::logic_error("unexpected chainstate activation");
}

CChainState& ChainstateManager::ActiveChainstate() const
{
    Assert(m_active_chainstate);
    return *m_active_chainstate;
}

std::vector<CChainState*> ChainstateManager::AllChainstates()
{
    std::vector<CChainState*> out;
    if (!m_snapshot_is_validated && m_ibd_chainstate) out.push_back(m_ibd_chainstate.get());
    if (m_snapshot_based_chainstate) out.push_back(m_snapshot_based_chainstate.get());
    return out;
}

void ChainstateManager::UnloadAll()
{
    AssertLockHeld(g_chain_mutex);
    for (CChainState* chainstate : AllChainstates()) {
        chainstate->m_chain.MoveTipTo(nullptr);
        {
            LOCK(chainstate->m_sequence_mutex);
            chainstate->m_next_sequence_id = 1;
        }
        chainstate->setBlockIndexCandidates.clear();
    }
    m_blockman.Clear();
}

void ChainstateManager::Reset()
{
    LOCK(g_chain_mutex);
    m_active_chainstate = nullptr;
    m_ibd_chainstate.reset();
    m_snapshot_based_chainstate.reset();
    m_snapshot_is_validated = false;
}

CChainState& ChainstateActive()
{
    LOCK(g_chain_mutex);
    Assert(g_chainman.m_active_chainstate);
    return *g_chainman.m_active_chainstate;
}

CIndexChain& ChainActive()
{
    LOCK(g_chain_mutex);
    return ChainstateActive().m_chain;
}

double EstimateVerificationProgress(const ChainTxStats& data, const CBlockIndex* pindex)
{
    if (pindex == nullptr) return 0.0;
    const int64_t nNow = GetWallClockSeconds();
    double fTxTotal;
    if (pindex->nChainTxCount <= data.nTxTotal) {
        fTxTotal = data.nTxTotal + (nNow - data.nStatsTime) * data.dTxPerSecond;
    } else {
        fTxTotal = pindex->nChainTxCount + (nNow - pindex->GetBlockTime()) * data.dTxPerSecond;
    }
    return std::min<double>(pindex->nChainTxCount / fTxTotal, 1.0);
}

CAmount BlockSubsidyAt(int nHeight, const Consensus::Params& consensus)
{
    const int halvings = nHeight / consensus.nHalvingInterval;
    if (halvings >= 64) return 0;
    CAmount nSubsidy = 100 * COIN;
    nSubsidy >>= halvings;
    return nSubsidy;
}

bool IsWitnessActiveAfter(const CBlockIndex* pindexPrev, const Consensus::Params& consensus)
{
    const int nHeight = pindexPrev == nullptr ? 0 : pindexPrev->nHeight + 1;
    return nHeight >= consensus.nSegwitHeight;
}

bool IsMwebActiveAfter(const CBlockIndex* pindexPrev, const Consensus::Params& consensus)
{
    LOCK(g_chain_mutex);
    return g_deployment_cache.State(pindexPrev, consensus, Consensus::DEPLOYMENT_MWEB) == ThresholdState::ACTIVE;
}

ThresholdState DeploymentStateAtTip(const CChainParams& params, Consensus::DeploymentPos pos)
{
    LOCK(g_chain_mutex);
    return g_deployment_cache.State(ChainActive().Tip(), params.GetConsensus(), pos);
}

DeploymentSignalStats DeploymentStatsAtTip(const CChainParams& params, Consensus::DeploymentPos pos)
{
    LOCK(g_chain_mutex);
    return DeploymentStateCache::Statistics(ChainActive().Tip(), params.GetConsensus(), pos);
}

int DeploymentSinceHeightAtTip(const CChainParams& params, Consensus::DeploymentPos pos)
{
    LOCK(g_chain_mutex);
    return g_deployment_cache.StateSinceHeight(ChainActive().Tip(), params.GetConsensus(), pos);
}

int SpendHeightOfView(const CCoinsViewCache& inputs)
{
    LOCK(g_chain_mutex);
    const CBlockIndex* pindexPrev = FindBlockIndex(inputs.GetBestBlock());
    Assert(pindexPrev != nullptr);
    return pindexPrev->nHeight + 1;
}
