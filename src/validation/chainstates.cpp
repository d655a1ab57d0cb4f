// The chainstate manager's chainstates, the active chain, and what is read
// at its tip: deployment states, verification progress, the spend height.
#include <validation.h>

#include <chainparams.h>
#include <coins.h>
#include <consensus/params.h>
#include <consensus/rules.h>
#include <logging.h>
#include <util/check.h>
#include <util/time.h>
#include <versionbits.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

// Owns up to two chainstates, one built from a snapshot and one not, and answers questions about
// the tip of whichever is active. Creation fills a slot and points m_active_chainstate at it; the
// accessors follow that raw pointer, and the tip queries go through them to the chain.
// g_chain_mutex guards the slots and the pointer, so a chainstate must exist before the accessors
// are called.
CChainState& ChainstateManager::CreateChainstate(CTxMemPool* mempool, const uint256& snapshot_blockhash)
{
    LOCK(g_chain_mutex);
    const bool is_snapshot = !snapshot_blockhash.IsNull();
    std::unique_ptr<CChainState>& to_modify = is_snapshot ? m_snapshot_based_chainstate : m_ibd_chainstate;
    if (to_modify) throw std::logic_error("should not be overwriting a chainstate");
    to_modify = std::make_unique<CChainState>(mempool, *this, snapshot_blockhash);

    // A snapshot chainstate takes over even when another is active; one without a snapshot becomes
    // active only if none is.
    if (is_snapshot || m_active_chainstate == nullptr) {
        LogFormatted("Switching active chainstate to %s\n", to_modify->Describe());
        m_active_chainstate = to_modify.get();
        return *to_modify;
    }
    throw std::logic_error("unexpected chainstate activation");
}

CChainState& ChainstateManager::ActiveChainstate() const
{
    LOCK(g_chain_mutex);
    Assert(m_active_chainstate);
    return *m_active_chainstate;
}

// The pointers stay owned by the manager and dangle after Reset(). Once the snapshot is validated,
// the other chainstate is left out.
std::vector<CChainState*> ChainstateManager::AllChainstates()
{
    AssertLockHeld(g_chain_mutex);
    std::vector<CChainState*> out;
    if (!m_snapshot_is_validated && m_ibd_chainstate) out.push_back(m_ibd_chainstate.get());
    if (m_snapshot_based_chainstate) out.push_back(m_snapshot_based_chainstate.get());
    return out;
}

void ChainstateManager::UnloadAll()
{
    AssertLockHeld(g_chain_mutex);
    // Chains and candidate sets hold block index pointers, so they are emptied before the block
    // manager is cleared.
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

// The caller must already hold the lock, because the returned chain is used after this function
// ends.
CIndexChain& ChainActive()
{
    AssertLockHeld(g_chain_mutex);
    return ChainstateActive().m_chain;
}

double EstimateVerificationProgress(const ChainTxStats& data, const CBlockIndex* pindex)
{
    if (pindex == nullptr) return 0.0;
    const int64_t nNow = GetWallClockSeconds();
    double fTxTotal;
    if (pindex->nChainTxCount <= data.nTxTotal) {
        // With 1000 transactions known at nStatsTime, 2 per second and 100 seconds since, the
        // estimate is 1200; a block with 600 behind it gives 0.5.
        fTxTotal = data.nTxTotal + (nNow - data.nStatsTime) * data.dTxPerSecond;
    } else {
        fTxTotal = pindex->nChainTxCount + (nNow - pindex->GetBlockTime()) * data.dTxPerSecond;
    }
    // A block time ahead of the clock makes the estimate smaller than the count, hence the cap at
    // 1.0.
    return std::min<double>(pindex->nChainTxCount / fTxTotal, 1.0);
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
    // The height follows the view's own best block, not the active tip: best block 99 gives 100.
    const CBlockIndex* pindexPrev = FindBlockIndex(inputs.GetBestBlock());
    Assert(pindexPrev != nullptr);
    return pindexPrev->nHeight + 1;
}
