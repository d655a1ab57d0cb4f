// Compact blocks: the high-bandwidth peer set, "cmpctblock" reconstruction,
// "getblocktxn" answers and "blocktxn" completion.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;

namespace peerlogic {

// Keeps m_hb_cmpct_peers ordered from least to most recently chosen and lets it grow to three
// entries at most. With 4, 7, 9 in the list and 12 arriving, peer 4 is told to stop and the list
// ends as 7, 9, 12.
void PeerTables::MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid, CConnman& connman) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    NodeState* state = GetNodeState(nodeid);
    if (!state || !state->m_cmpct_version_ok || !state->m_provides_header_and_ids) return;
    for (auto it = m_hb_cmpct_peers.begin(); it != m_hb_cmpct_peers.end(); ++it) {
        if (*it == nodeid) {
            // A peer already listed moves to the back without a new message, so it becomes the
            // last in line for demotion. The return is needed because the erase invalidates the
            // loop iterator.
            m_hb_cmpct_peers.erase(it);
            m_hb_cmpct_peers.push_back(nodeid);
            return;
        }
    }
    connman.ForPeer(nodeid, [this, &connman](CNode* pfrom) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        const NodeState* new_state = GetNodeState(pfrom->nNodeId);
        const uint64_t version = new_state ? CmpctVersionOf(*new_state) : 1;
        if (m_hb_cmpct_peers.size() >= 3) {
            // The demoted peer gets "sendcmpct" 0 with its own version: a message of another
            // version would be ignored and leave it in high-bandwidth mode.
            connman.ForPeer(m_hb_cmpct_peers.front(), [this, &connman](CNode* pnode_stop) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
                const NodeState* stop_state = GetNodeState(pnode_stop->nNodeId);
                const uint64_t stop_version = stop_state ? CmpctVersionOf(*stop_state) : 1;
                connman.QueueMessage(pnode_stop, MakeMessage(pnode_stop->nCommonVersion, NetMsgType::SENDCMPCT, false, stop_version));
                return true;
            });
            // The front entry is removed even if the inner ForPeer call did not run its callback,
            // so a peer that has gone cannot keep a slot.
            m_hb_cmpct_peers.pop_front();
        }
        connman.QueueMessage(pfrom, MakeMessage(pfrom->nCommonVersion, NetMsgType::SENDCMPCT, true, version));
        m_hb_cmpct_peers.push_back(pfrom->nNodeId);
        return true;
    });
}

} // namespace peerlogic

void PeerManager::HandleGetBlockTxn(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    BlockTxnRequest req;
    vRecv >> req;
    std::shared_ptr<const CBlock> recent;
    {
        // The shared pointer is copied under the lock and used after its release. The block stays
        // alive even if m_recent_block is replaced while the answer is being built.
        LOCK(m_state->m_recent_block_mutex);
        if (m_state->m_recent_block_hash == req.blockhash) recent = m_state->m_recent_block;
    }
    if (recent) {
        ServeBlockTransactions(pfrom, *recent, req);
        return;
    }
    uint32_t type = MSG_BLOCK;
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* pindex = LookupBlockIndex(req.blockhash);
        if (!pindex || !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            LogCategoryFormatted(RADuz::NET, "Peer %d sent us a getblocktxn for a block we don't have\n", pfrom.nNodeId);
            return;
        }
        // Only blocks near the tip are read from disk here. If the depth limit were 10 and the tip
        // at height 500, height 490 would still be answered and 489 would go on to the full-block
        // path below.
        if (pindex->nHeight >= ActiveChain().Height() - MAX_BLOCKTXN_DEPTH) {
            CBlock block;
            if (!ReadBlockFromDisk(block, pindex, m_chainparams.GetConsensus())) {
                // The index says the block is stored; a failing read is a damaged block file.
                LogFormatted("ERROR: %s: cannot read block %s from disk for peer=%d\n", "ProcessMessage",
                             req.blockhash.ToText(), pfrom.nNodeId);
                return;
            }
            ServeBlockTransactions(pfrom, block, req);
            return;
        }
        const NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        if (state->m_cmpct_witness) type = MSG_WITNESS_BLOCK;
        if (state->m_cmpct_mweb) type = MSG_MWEB_BLOCK;
    }
    LogCategoryFormatted(RADuz::NET, "Peer %d sent us a getblocktxn for a block > %i deep\n", pfrom.nNodeId, MAX_BLOCKTXN_DEPTH);
    PeerRef peer = m_state->FindPeer(pfrom.nNodeId);
    if (!peer) return;
    // The request is only queued, so ProcessGetBlockData later applies its usual serving checks to
    // it. g_chain_mutex must be released by now: ProcessGetDataQueue takes it while holding
    // m_getdata_mutex, and the opposite order here could deadlock.
    LOCK(peer->m_getdata_mutex);
    peer->m_getdata_queue.emplace_back(type, req.blockhash);
}

// Decides under the locks what the announced block needs and records the result in three flags.
// The matching follow-up work runs after the locks are released.
void PeerManager::HandleCompactBlock(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext& ctx)
{
    if (IsImporting()) {
        LogCategoryFormatted(RADuz::NET, "Unexpected cmpctblock message received from peer %d\n", pfrom.nNodeId);
        return;
    }
    {
        LOCK(g_chain_mutex);
        // Has to be set before the message is read, because the flag governs how the transactions
        // inside it are deserialized.
        if (!m_state->GetNodeState(pfrom.nNodeId)->m_cmpct_mweb) vRecv.SetVersion(vRecv.GetVersion() | SERIALIZE_WITHOUT_MWEB);
    }
    CBlockHeaderAndShortTxIDs cmpctblock;
    vRecv >> cmpctblock;
    const uint256 hash = cmpctblock.m_header.GetHash();
    bool received_new_header = false;
    {
        LOCK(g_chain_mutex);
        if (!LookupBlockIndex(cmpctblock.m_header.hashPrevBlock)) {
            if (!InIbd()) SendGetHeaders(pfrom, m_chainman.BestHeader(), uint256());
            return;
        }
        // Must be looked up before AcceptHeaders, which adds the header to the index. Afterwards a
        // new header could no longer be told from a known one.
        received_new_header = LookupBlockIndex(hash) == nullptr;
    }
    const CBlockIndex* pindex = nullptr;
    BlockValidationState state;
    if (!m_chainman.AcceptHeaders({cmpctblock.m_header}, state, m_chainparams, &pindex)) {
        if (state.IsInvalid()) {
            PunishForInvalidBlock(pfrom.nNodeId, state, true, "invalid header via cmpctblock");
            return;
        }
    }
    if (!pindex) return;

    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    bool process_blocktxn = false;
    bool process_header = false;
    bool reconstructed = false;
    BlockTxnResponse empty_response;
    auto pblock = std::make_shared<CBlock>();
    {
        LOCK2(g_chain_mutex, g_orphan_mutex);
        NodeState* node_state = m_state->GetNodeState(pfrom.nNodeId);
        const CIndexChain& active = ActiveChain();
        m_state->UpdateBlockAvailability(m_chainman, pfrom.nNodeId, hash);
        if (received_new_header && pindex->nChainWork > active.Tip()->nChainWork) node_state->m_last_block_time = GetTime();

        auto in_flight = m_state->m_in_flight_by_hash.find(hash);
        const bool is_in_flight = in_flight != m_state->m_in_flight_by_hash.end();
        const uint32_t fetch_type = MSG_BLOCK | m_state->InvFlagsForPeer(pfrom.nNodeId, pfrom.nServicesOffered);
        if (pindex->nStatus & BLOCK_HAVE_DATA) return;
        // The block has no more work than the tip, or its transactions were seen before although
        // the data is not stored. The mempool is little help for such a block, so it is fetched
        // whole if already in flight and otherwise dropped.
        if (pindex->nChainWork <= active.Tip()->nChainWork || pindex->nTx != 0) {
            if (is_in_flight) Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(fetch_type, hash)});
            return;
        }
        if (!is_in_flight && !TipAllowsDirectFetch(m_chainman, consensus)) return;
        // The rules for a block follow from its parent, hence pprev. Once they are active, a
        // compact block without the witness or MWEB part could not yield a complete block.
        if (IsWitnessActiveAfter(pindex->pprev, consensus) && !node_state->m_cmpct_witness) return;
        if (IsMwebActiveAfter(pindex->pprev, consensus) && !node_state->m_cmpct_mweb) return;

        if (pindex->nHeight <= active.Height() + 2) {
            // The tracked download is used if the block is not in flight and this peer has room
            // for it, or if it is in flight from this very peer. Other cases, such as a block due
            // from another peer, get the untracked attempt below.
            if ((!is_in_flight && node_state->m_in_flight_count < MAX_BLOCKS_IN_TRANSIT_PER_PEER) ||
                (is_in_flight && in_flight->second.first == pfrom.nNodeId)) {
                std::list<QueuedBlock>::iterator* queued = nullptr;
                // A false return means the block was already in flight. If it has no partial block
                // yet, one is attached; if it has one, the message is a repeat and is ignored.
                // After a true return the entry must already hold a partial block, since it is
                // dereferenced without a check.
                if (!m_state->MarkBlockAsInFlight(m_mempool, pfrom.nNodeId, hash, pindex, &queued)) {
                    if (!(*queued)->partial_block) {
                        (*queued)->partial_block = std::make_unique<PartiallyDownloadedBlock>(&m_mempool);
                    } else {
                        LogCategoryFormatted(RADuz::NET, "Peer sent us compact block we were already syncing!\n");
                        return;
                    }
                }
                PartiallyDownloadedBlock& partial = *(*queued)->partial_block;
                const ReconstructionResult status = partial.Prepare(cmpctblock, m_state->m_orphans.m_extra_txns);
                if (status == ReconstructionResult::INVALID) {
                    m_state->MarkBlockAsReceived(hash, pfrom.nNodeId);
                    Misbehaving(pfrom.nNodeId, 100, "invalid compact block");
                    return;
                } else if (status == ReconstructionResult::FAILED) {
                    // A failed preparation brings no penalty. The block stays in flight from this
                    // peer, which is now asked for all of it.
                    Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(fetch_type, hash)});
                    return;
                }
                BlockTxnRequest req;
                req.blockhash = hash;
                for (size_t i = 0; i < cmpctblock.SlotCount(); i++) {
                    // Collects the slots that are still empty. With five slots of which 0, 1 and 3
                    // are filled, the request asks for 2 and 4.
                    if (!partial.IsTxAvailable(i)) req.indexes.push_back(uint16_t(i));
                }
                if (req.indexes.empty()) {
                    empty_response.blockhash = hash;
                    process_blocktxn = true;
                } else {
                    Push(pfrom, 0, NetMsgType::GETBLOCKTXN, req);
                }
            } else {
                // Works on a temporary object, so no download state changes and no transactions
                // are requested. The result counts only if the block can be assembled with nothing
                // supplied from outside.
                PartiallyDownloadedBlock temp(&m_mempool);
                if (temp.Prepare(cmpctblock, m_state->m_orphans.m_extra_txns) != ReconstructionResult::OK) return;
                if (temp.Assemble(*pblock, {}) == ReconstructionResult::OK) reconstructed = true;
            }
        } else {
            if (is_in_flight) {
                Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(fetch_type, hash)});
                return;
            }
            process_header = true;
        }
    }

    if (process_blocktxn) {
        CDataStream stream(STREAM_TYPE_NETWORK, pfrom.nCommonVersion);
        stream << empty_response;
        // Nothing was missing, so an empty response is sent through the "blocktxn" path.
        // HandleBlockTxn finds the in-flight entry made above and finishes the block as if the
        // peer had answered.
        ProcessMessage(pfrom, NetMsgType::BLOCKTXN, stream, ctx.receive_time, ctx.interrupt);
        return;
    }
    if (process_header) {
        ProcessHeadersMessage(pfrom, {cmpctblock.m_header}, true);
        return;
    }
    if (reconstructed) {
        {
            LOCK(g_chain_mutex);
            m_state->m_block_source.emplace(hash, std::make_pair(pfrom.nNodeId, false));
        }
        ProcessBlockFromPeer(pfrom, pblock, true);
        LOCK(g_chain_mutex);
        // The download state is cleared only after processing has shown the block's transactions
        // to be valid. Clearing it sooner would let a bad reconstruction from this peer cancel a
        // good download from another.
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS)) m_state->MarkBlockAsReceived(hash);
    }
}

void PeerManager::HandleBlockTxn(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    if (IsImporting()) {
        LogCategoryFormatted(RADuz::NET, "Unexpected blocktxn message received from peer %d\n", pfrom.nNodeId);
        return;
    }
    BlockTxnResponse resp;
    vRecv >> resp;
    auto pblock = std::make_shared<CBlock>();
    {
        LOCK(g_chain_mutex);
        auto it = m_state->m_in_flight_by_hash.find(resp.blockhash);
        // The end iterator must be ruled out before the entry is read. The answer counts only if
        // this peer is the one the block is due from and a compact block began the download.
        if (it == m_state->m_in_flight_by_hash.end() || !it->second.second->partial_block || it->second.first != pfrom.nNodeId) {
            LogCategoryFormatted(RADuz::NET, "Peer %d sent us block transactions for block we weren't expecting\n",
                                 pfrom.nNodeId);
            return;
        }
        PartiallyDownloadedBlock& partial = *it->second.second->partial_block;
        const ReconstructionResult status = partial.Assemble(*pblock, resp.txn);
        if (status == ReconstructionResult::INVALID) {
            m_state->MarkBlockAsReceived(resp.blockhash, pfrom.nNodeId);
            Misbehaving(pfrom.nNodeId, 100, "invalid compact block/non-matching block transactions");
            return;
        } else if (status == ReconstructionResult::FAILED) {
            // Assembly can fail without the peer being at fault, for instance when short ids
            // collide. The entry stays in flight and the full block is requested instead.
            const uint32_t type = MSG_BLOCK | m_state->InvFlagsForPeer(pfrom.nNodeId, pfrom.nServicesOffered);
            Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(type, resp.blockhash)});
            return;
        }
        m_state->MarkBlockAsReceived(resp.blockhash, pfrom.nNodeId);
        m_state->m_block_source.emplace(resp.blockhash, std::make_pair(pfrom.nNodeId, false));
    }
    ProcessBlockFromPeer(pfrom, pblock, true);
}

void PeerManager::ServeBlockTransactions(CNode& pfrom, const CBlock& block, const BlockTxnRequest& req)
{
    BlockTxnResponse resp;
    resp.blockhash = req.blockhash;
    resp.txn.resize(req.indexes.size());
    for (size_t i = 0; i < req.indexes.size(); i++) {
        // One bad index rejects the whole request before anything is sent. For a block of three
        // transactions, indexes 0 to 2 are accepted and 3 brings the penalty.
        if (req.indexes[i] >= block.vtx.size()) {
            Misbehaving(pfrom.nNodeId, 100, "getblocktxn with out-of-bounds tx indices");
            return;
        }
        resp.txn[i] = block.vtx[req.indexes[i]];
    }
    // HandleGetBlockTxn already holds this mutex when it serves a block read from disk, so the
    // lock has to be recursive.
    LOCK(g_chain_mutex);
    const NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
    const int flags = state ? CmpctFlags(*state) : (SERIALIZE_WITHOUT_MWEB | SERIALIZE_WITHOUT_WITNESS);
    Push(pfrom, flags, NetMsgType::BLOCKTXN, resp);
}
