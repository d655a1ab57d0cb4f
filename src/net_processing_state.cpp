// The helpers over the peer manager's tables.
#include <net_processing_state.h>

namespace peerlogic {

// Returns a pointer into the map, or null for an unknown id. It stays valid only until the entry
// is erased, so it must not be kept after g_chain_mutex is released.
NodeState* PeerTables::GetNodeState(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    auto it = m_node_states.find(id);
    return it == m_node_states.end() ? nullptr : &it->second;
}

// Returns a shared reference, so the Peer outlives its removal from the map while a caller still
// holds it.
PeerRef PeerTables::FindPeer(NodeId id)
{
    LOCK(m_peers_mutex);
    auto it = m_peers.find(id);
    return it == m_peers.end() ? nullptr : it->second;
}

PeerRef PeerTables::AnyPeer()
{
    LOCK(m_peers_mutex);
    return m_peers.empty() ? nullptr : m_peers.begin()->second;
}

// A peer knows a header if it lies on the chain of its best known block or of the last header we
// sent. The ancestor at the same height must be the same entry: a rival block at that height does
// not match.
bool PeerKnowsHeader(const NodeState& state, const CBlockIndex* pindex)
{
    if (state.m_best_known_block && pindex == state.m_best_known_block->GetAncestor(pindex->nHeight)) return true;
    if (state.m_best_header_sent && pindex == state.m_best_header_sent->GetAncestor(pindex->nHeight)) return true;
    return false;
}

bool IsImporting() { return fImporting || fReindexRunning; }

int CmpctVersionOf(const NodeState& state) { return state.m_cmpct_mweb ? 3 : state.m_cmpct_witness ? 2 : 1; }

bool PeerTables::IsFetchCandidate(const CNode& node, const NodeState& state) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    // Without any preferred peer, full peers that are not address-fetch connections stand in, so
    // that download can still proceed.
    return state.m_preferred_download ||
           (m_preferred_download_peers == 0 && !node.fLightClient && !node.IsAddrFetch());
}

/** Serialization flags of a block or compact block for a peer's compact settings. */
int CmpctFlags(const NodeState& state)
{
    int flags = 0;
    // The flags exclude data, so a peer with neither setting gets both.
    if (!state.m_cmpct_mweb) flags |= SERIALIZE_WITHOUT_MWEB;
    if (!state.m_cmpct_witness) flags |= SERIALIZE_WITHOUT_WITNESS;
    return flags;
}

void PeerTables::ActivateWithRecentBlock(ChainstateManager& chainman, const CChainParams& chainparams)
{
    std::shared_ptr<const CBlock> recent;
    {
        LOCK(m_recent_block_mutex);
        // Copies the shared pointer and releases the lock before activation, which can run long;
        // the copy keeps the block alive if the recent block is replaced meanwhile.
        recent = m_recent_block;
    }
    BlockValidationState state;
    if (!chainman.ActiveChainstate().ActivateBestChain(state, chainparams, recent)) {
        LogCategoryFormatted(RADuz::NET, "failed to activate chain (%s)\n", state.ToString());
    }
}

void PeerTables::ActivateChainForRequest(ChainstateManager& chainman, const CChainParams& chainparams, const CInv& inv)
{
    bool need_activate = false;
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* pindex = chainman.m_blockman.Lookup(inv.hash);
        // Selects a block whose data is present and which has not failed, but whose validity has
        // not passed BLOCK_VALID_CHAIN_RULES, so it is not yet fully validated.
        if (pindex && pindex->HaveTxsDownloaded() && !(pindex->nStatus & BLOCK_FAILED_MASK) &&
            pindex->IsValid(BLOCK_VALID_LINKED) && (pindex->nStatus & BLOCK_VALID_MASK) <= BLOCK_VALID_CHAIN_RULES) {
            need_activate = true;
        }
    }
    // Activation runs after the inner scope has released g_chain_mutex, since ActivateBestChain
    // takes its own locks.
    if (need_activate) ActivateWithRecentBlock(chainman, chainparams);
}

} // namespace peerlogic
