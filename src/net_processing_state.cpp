// The module-wide peer tables of the peer logic and the helpers over them.
#include <net_processing_state.h>

namespace peerlogic {

std::map<NodeId, NodeState> g_node_states GUARDED_BY(g_chain_mutex);
Mutex g_peers_mutex;
std::map<NodeId, PeerRef> g_peers GUARDED_BY(g_peers_mutex);
std::map<uint256, std::pair<NodeId, std::list<QueuedBlock>::iterator>> mapBlocksInFlight GUARDED_BY(g_chain_mutex);
int nHeaderSyncPeers GUARDED_BY(g_chain_mutex) = 0;
int nPreferredDownload GUARDED_BY(g_chain_mutex) = 0;
int nPeersWithValidatedDownloads GUARDED_BY(g_chain_mutex) = 0;
int g_outbound_peers_with_protect_from_disconnect GUARDED_BY(g_chain_mutex) = 0;
int g_wtxid_relay_peers GUARDED_BY(g_chain_mutex) = 0;
std::atomic<int64_t> g_last_tip_update_time{0};
std::map<uint256, std::pair<NodeId, bool>> g_block_source GUARDED_BY(g_chain_mutex);
std::list<NodeId> g_hb_cmpct_peers GUARDED_BY(g_chain_mutex);
int g_highest_fast_announce GUARDED_BY(g_chain_mutex) = 0;

Mutex g_recent_block_mutex;
uint256 g_recent_block_hash GUARDED_BY(g_recent_block_mutex);
std::shared_ptr<const CBlock> g_recent_block GUARDED_BY(g_recent_block_mutex);
std::shared_ptr<const CBlockHeaderAndShortTxIDs> g_recent_cmpct_block GUARDED_BY(g_recent_block_mutex);
bool g_recent_block_witness GUARDED_BY(g_recent_block_mutex){false};
bool g_recent_block_mweb GUARDED_BY(g_recent_block_mutex){false};

std::unique_ptr<CGenerationalBloomFilter> recentRejects GUARDED_BY(g_chain_mutex);
Mutex g_recently_confirmed_mutex;
std::unique_ptr<CGenerationalBloomFilter> g_recently_confirmed GUARDED_BY(g_recently_confirmed_mutex);

/** Transactions announced recently, by txid and witness id (filled by the transaction relay). */
std::map<uint256, CTransactionRef> g_relay_tx_cache GUARDED_BY(g_chain_mutex);
/** Expiry (microseconds) of the relay cache entries, oldest first. */
std::deque<std::pair<int64_t, std::map<uint256, CTransactionRef>::iterator>> g_relay_tx_expiry GUARDED_BY(g_chain_mutex);
/** The tip for which recentRejects holds. */
uint256 g_recent_rejects_tip GUARDED_BY(g_chain_mutex);

NodeState* GetNodeState(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    auto it = g_node_states.find(id);
    return it == g_node_states.end() ? nullptr : &it->second;
}

PeerRef FindPeer(NodeId id)
{
    LOCK(g_peers_mutex);
    auto it = g_peers.find(id);
    return it == g_peers.end() ? nullptr : it->second;
}

bool PeerKnowsHeader(const NodeState& state, const CBlockIndex* pindex)
{
    if (state.m_best_known_block && pindex == state.m_best_known_block->GetAncestor(pindex->nHeight)) return true;
    if (state.m_best_header_sent && pindex == state.m_best_header_sent->GetAncestor(pindex->nHeight)) return true;
    return false;
}

bool IsImporting() { return fImporting || fReindexRunning; }

int CmpctVersionOf(const NodeState& state) { return state.m_cmpct_mweb ? 3 : state.m_cmpct_witness ? 2 : 1; }

bool IsFetchCandidate(const CNode& node, const NodeState& state) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    return state.m_preferred_download ||
           (nPreferredDownload == 0 && !node.fLightClient && !node.IsAddrFetch());
}

/** Serialization flags of a block or compact block for a peer's compact settings. */
int CmpctFlags(const NodeState& state)
{
    int flags = 0;
    if (!state.m_cmpct_mweb) flags |= SERIALIZE_WITHOUT_MWEB;
    if (!state.m_cmpct_witness) flags |= SERIALIZE_WITHOUT_WITNESS;
    return flags;
}

void ActivateWithRecentBlock(ChainstateManager& chainman, const CChainParams& chainparams)
{
    std::shared_ptr<const CBlock> recent;
    {
        LOCK(g_recent_block_mutex);
        recent = g_recent_block;
    }
    BlockValidationState state;
    if (!chainman.ActiveChainstate().ActivateBestChain(state, chainparams, recent)) {
        LogCategoryFormatted(RADuz::NET, "failed to activate chain (%s)\n", state.ToString());
    }
}


/** Reads the locator and stop hash of "getblocks"/"getheaders"; false (peer marked) when the locator is too long. */
bool ReadLocatorRequest(CNode& pfrom, CDataStream& vRecv, const char* type, CBlockLocator& locator, uint256& stop)
{
    vRecv >> locator >> stop;
    if (locator.vHave.size() <= MAX_LOCATOR_SZ) return true;
    LogCategoryFormatted(RADuz::NET, "%s locator size %lld > %d, disconnect peer=%d\n", type, locator.vHave.size(),
                         MAX_LOCATOR_SZ, pfrom.nNodeId);
    pfrom.fMarkedForDisconnect = true;
    return false;
}

void ActivateChainForRequest(ChainstateManager& chainman, const CChainParams& chainparams, const CInv& inv)
{
    bool need_activate = false;
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* pindex = chainman.m_blockman.Lookup(inv.hash);
        if (pindex && pindex->HaveTxsDownloaded() && !(pindex->nStatus & BLOCK_FAILED_MASK) &&
            pindex->IsValid(BLOCK_VALID_LINKED) && (pindex->nStatus & BLOCK_VALID_MASK) <= BLOCK_VALID_CHAIN_RULES) {
            need_activate = true;
        }
    }
    if (need_activate) ActivateWithRecentBlock(chainman, chainparams);
}

} // namespace peerlogic
