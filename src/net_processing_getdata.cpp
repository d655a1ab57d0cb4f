// Serving what peers request: the "getdata" queue (transactions, blocks in
// their several forms, MWEB leaf sets), the rule for which blocks may be
// served, and the filter and MWEB UTXO requests.
#include <net_processing.h>
#include <net_filter_serving.h>
#include <net_mweb_serving.h>
#include <net_processing_state.h>

using namespace peerlogic;

// Blocks in the active chain may be served at any age. A block outside it must not be marked
// failed, must have reached BLOCK_VALID_CONNECTED, and must be recent both by timestamp and by the
// time its missing work would take. The double test keeps very old side branches from being handed
// out. Requires g_chain_mutex.
bool MayServeBlock(ChainstateManager& chainman, const CBlockIndex* pindex, const Consensus::Params& consensus)
{
    AssertLockHeld(g_chain_mutex);
    if (chainman.ActiveChainstate().m_chain.Contains(pindex)) return true;
    if ((pindex->nStatus & BLOCK_FAILED_MASK) || (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_CONNECTED) return false;
    return chainman.BestHeader() != nullptr && chainman.BestHeader()->GetBlockTime() - pindex->GetBlockTime() < STALE_BLOCK_SERVE_AGE &&
           WorkToEquivalentTime(*chainman.BestHeader(), *pindex, *chainman.BestHeader(), consensus) < STALE_BLOCK_SERVE_AGE;
}

void PeerManager::HandleGetData(CNode& pfrom, Peer& peer, CDataStream& vRecv, const MessageContext& ctx)
{
    std::vector<CInv> inv;
    vRecv >> inv;
    // The size is checked before anything is queued, so an oversized request is dropped whole and
    // leaves the queue as it was.
    if (inv.size() > MAX_INV_SZ) {
        Misbehaving(pfrom.nNodeId, 20, strprintf("getdata message size = %u", inv.size()));
        return;
    }
    LogCategoryFormatted(RADuz::NET, "received getdata (%u invsz) peer=%d\n", inv.size(), pfrom.nNodeId);
    if (!inv.empty()) {
        LogCategoryFormatted(RADuz::NET, "received getdata for: %s peer=%d\n", inv[0].AsString(), pfrom.nNodeId);
    }
    // The lock is held across both the insert and the processing, because ProcessGetDataQueue
    // asserts it. New items go to the back, behind those left over from earlier calls.
    LOCK(peer.m_getdata_mutex);
    peer.m_getdata_queue.insert(peer.m_getdata_queue.end(), inv.begin(), inv.end());
    ProcessGetDataQueue(pfrom, ctx.interrupt);
}

void PeerManager::ProcessGetBlockData(CNode& pfrom, const CInv& inv)
{
    std::shared_ptr<const CBlock> recent_block;
    std::shared_ptr<const CBlockHeaderAndShortTxIDs> recent_cmpct;
    bool recent_witness = false;
    bool recent_mweb = false;
    {
        // The four values are copied under one lock so that they describe the same block. The two
        // flags are only meaningful together with the compact block taken at the same moment.
        LOCK(m_state->m_recent_block_mutex);
        recent_block = m_state->m_recent_block;
        recent_cmpct = m_state->m_recent_cmpct_block;
        recent_witness = m_state->m_recent_block_witness;
        recent_mweb = m_state->m_recent_block_mweb;
    }
    m_state->ActivateChainForRequest(m_chainman, m_chainparams, inv);

    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    LOCK(g_chain_mutex);
    const CBlockIndex* pindex = LookupBlockIndex(inv.hash);
    if (!pindex) return;
    if (!MayServeBlock(m_chainman, pindex, consensus)) {
        LogCategoryFormatted(RADuz::NET, "%s: ignoring request from peer=%i for old block that isn't in the main chain\n",
                             "ProcessGetBlockData", pfrom.nNodeId);
        return;
    }
    // Once the upload limit is reached, old blocks and filtered blocks are refused, unless the
    // peer has the Download permission. The peer is disconnected so that it does not keep waiting
    // for a block that will not come.
    if (m_connman.OutboundLimitReached(true) &&
        ((m_chainman.BestHeader() && m_chainman.BestHeader()->GetBlockTime() - pindex->GetBlockTime() > HISTORICAL_BLOCK_AGE) ||
         inv.type == MSG_FILTERED_BLOCK) &&
        !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Download)) {
        LogCategoryFormatted(RADuz::NET, "historical block serving limit reached, disconnect peer=%d\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    const CIndexChain& active = ActiveChain();
    // Applies when this node offers only limited block service. A peer asking for a block deeper
    // than LIMITED_SERVE_DEPTH is disconnected, except with the NoBan permission.
    if (!NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::NoBan) &&
        (pfrom.nServicesOffered & NODE_NETWORK_LIMITED) && !(pfrom.nServicesOffered & NODE_NETWORK) &&
        active.Tip()->nHeight - pindex->nHeight > LIMITED_SERVE_DEPTH) {
        LogCategoryFormatted(RADuz::NET, "Ignore block request below NODE_NETWORK_LIMITED threshold from peer=%d\n",
                             pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    if (!(pindex->nStatus & BLOCK_HAVE_DATA)) return;

    std::shared_ptr<const CBlock> pblock;
    // The block in memory is preferred, since it saves a disk read. It was copied before the index
    // lookup, so its hash must be compared with the entry actually found.
    if (recent_block && recent_block->GetHash() == pindex->GetBlockHash()) {
        pblock = recent_block;
    } else if (inv.type == MSG_MWEB_BLOCK) {
        std::vector<uint8_t> raw;
        if (!ReadRawBlockFromDisk(raw, pindex, m_chainparams.MessageStart())) {
            // A stored block that cannot be read is a damaged block file: the item is skipped, the node keeps serving.
            LogFormatted("ERROR: %s: cannot load block %s from disk for peer=%d\n", "ProcessGetBlockData",
                         pindex->GetBlockHash().ToText(), pfrom.nNodeId);
            return;
        }
        CSerializedMessage msg;
        msg.m_message_type = NetMsgType::BLOCK;
        msg.m_payload = std::move(raw);
        m_connman.QueueMessage(&pfrom, std::move(msg));
    } else {
        auto read = std::make_shared<CBlock>();
        if (!ReadBlockFromDisk(*read, pindex, consensus)) {
            LogFormatted("ERROR: %s: cannot load block %s from disk for peer=%d\n", "ProcessGetBlockData",
                         pindex->GetBlockHash().ToText(), pfrom.nNodeId);
            return;
        }
        pblock = read;
    }

    if (pblock) {
        const NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
        switch (inv.type) {
        case MSG_BLOCK:
            Push(pfrom, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB, NetMsgType::BLOCK, *pblock);
            break;
        case MSG_WITNESS_BLOCK:
            Push(pfrom, SERIALIZE_WITHOUT_MWEB, NetMsgType::BLOCK, *pblock);
            break;
        // Reached only when the block came from memory, as the raw disk path above handles the
        // other requests of this type.
        case MSG_MWEB_BLOCK:
            Push(pfrom, 0, NetMsgType::BLOCK, *pblock);
            break;
        case MSG_MWEB_HEADER:
            if (auto mweb_header = BuildMwebHeaderReply(*pblock)) Push(pfrom, 0, NetMsgType::MWEBHEADER, *mweb_header);
            break;
        case MSG_FILTERED_BLOCK: {
            std::optional<CMerkleProofBlock> merkle_block;
            if (pfrom.m_txrelay) {
                // The filter is read under cs_bloom, but the messages are pushed after the lock is
                // released. A peer with no filter set gets no reply to this request.
                LOCK(pfrom.m_txrelay->cs_bloom);
                if (pfrom.m_txrelay->pBloomFilter) merkle_block.emplace(*pblock, *pfrom.m_txrelay->pBloomFilter);
            }
            if (merkle_block) {
                Push(pfrom, 0, NetMsgType::MERKLEBLOCK, *merkle_block);
                // Each matched transaction follows the merkle block as a message of its own, in
                // the order of vFilterHits, because the proof itself carries only hashes.
                for (const auto& [index, txid] : merkle_block->vFilterHits) {
                    (void)txid;
                    Push(pfrom, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB, NetMsgType::TX, *pblock->vtx[index]);
                }
            }
            break;
        }
        case MSG_CMPCT_BLOCK: {
            const int flags = CmpctFlags(*state);
            // A compact block helps only a peer whose mempool still holds the transactions, so
            // blocks further down are sent in full.
            if (TipAllowsDirectFetch(m_chainman, consensus) && pindex->nHeight >= active.Tip()->nHeight - MAX_CMPCT_SERVE_DEPTH) {
                // The cached compact block is reused if it contains nothing that the peer's
                // version lacks. When recent_witness is true and the peer's m_cmpct_witness is
                // false, a new one is built for it instead.
                if ((state->m_cmpct_witness || !recent_witness) && (state->m_cmpct_mweb || !recent_mweb) && recent_cmpct &&
                    recent_cmpct->m_header.GetHash() == inv.hash) {
                    Push(pfrom, flags, NetMsgType::CMPCTBLOCK, *recent_cmpct);
                } else {
                    Push(pfrom, flags, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(*pblock, state->m_cmpct_witness));
                }
            } else {
                Push(pfrom, flags, NetMsgType::BLOCK, *pblock);
            }
            break;
        }
        default:
            break;
        }
    }

    // The peer has fetched the last block of an earlier inventory batch. Announcing the tip right
    // after it prompts the peer to ask for the next batch, and clearing the hash makes this happen
    // once.
    if (inv.hash == pfrom.hashGetBlocksContinue) {
        Push(pfrom, 0, NetMsgType::INV, std::vector<CInv>{CInv(MSG_BLOCK, active.Tip()->GetBlockHash())});
        pfrom.hashGetBlocksContinue.SetNull();
    }
}

// Handles the transaction requests at the front of the queue and then at most one further item, so
// that one peer's block requests cannot hold up the others. For tx, tx, block, tx, block, the
// first call takes three items and leaves two.
void PeerManager::ProcessGetDataQueue(CNode& pfrom, const std::atomic<bool>& interrupt)
{
    PeerRef peer = m_state->FindPeer(pfrom.nNodeId);
    if (!peer) return;
    // The caller holds the peer's getdata lock (it found the peer by the same id).
    AssertLockHeld(peer->m_getdata_mutex);
    std::deque<CInv>& queue = peer->m_getdata_queue;
    auto it = queue.begin();
    std::vector<CInv> not_found;
    const int64_t now = GetTime();
    const int64_t mempool_req = pfrom.m_txrelay ? pfrom.m_txrelay->m_last_mempool_request.load() : 0;

    while (it != queue.end() && it->IsGenTxMsg()) {
        // An interrupt returns before the erase, so the queue keeps its items. A paused peer
        // leaves the loop instead, and the items already handled are still removed.
        if (interrupt) return;
        if (pfrom.fSendPaused) break;
        const CInv& inv = *it++;
        // Without transaction relay the item is consumed silently, with no entry in the "notfound"
        // reply.
        if (!pfrom.m_txrelay) continue;
        const GenTxid gtxid = ToGenTxid(inv);
        const MempoolTxInfo info = m_mempool.EntryInfo(gtxid);
        CTransactionRef tx;
        // A transaction is given out freely if it was in the mempool by the peer's last "mempool"
        // request or has been there for at least 120 seconds. A younger one must have been
        // announced to this peer, since answering otherwise would reveal what the node has just
        // received.
        if (info.tx && ((mempool_req && info.time <= mempool_req) || info.time <= now - 120)) {
            tx = info.tx;
        } else {
            LOCK(g_chain_mutex);
            const NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
            if (state && state->m_recently_announced.ContainsBytes(inv.hash)) {
                if (info.tx) {
                    tx = info.tx;
                } else {
                    // The transaction may have left the mempool after it was announced. The relay
                    // cache still lets the peer fetch what it was offered.
                    auto cached = m_state->m_relay_tx_cache.find(inv.hash);
                    if (cached != m_state->m_relay_tx_cache.end()) tx = cached->second;
                }
            }
        }
        if (tx) {
            const bool peer_mweb = WITH_LOCK(g_chain_mutex, const NodeState* s = m_state->GetNodeState(pfrom.nNodeId); return s && s->m_has_mweb);
            const int flags = inv.type == MSG_TX ? (SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB)
                                                 : (peer_mweb ? 0 : SERIALIZE_WITHOUT_MWEB);
            Push(pfrom, flags, NetMsgType::TX, *tx);
            m_mempool.DropUnbroadcastTx(tx->GetHash());
            // Young in-mempool parents may be fetched next: mark them as announced unless known.
            std::vector<uint256> parents;
            {
                // The parent hashes are copied out first, so that cs_txAnnounce and g_chain_mutex
                // are not taken while m_pool_mutex is held.
                LOCK(m_mempool.m_pool_mutex);
                if (auto entry = m_mempool.FindIter(tx->GetHash())) {
                    for (const CTxMemPoolEntry& parent : (*entry)->GetMemPoolParentsConst()) {
                        if (parent.GetTime() > now - 120) parents.push_back(parent.GetTx().GetHash());
                    }
                }
            }
            for (const uint256& parent : parents) {
                const bool known = WITH_LOCK(pfrom.m_txrelay->cs_txAnnounce, return pfrom.m_txrelay->filterKnownTx.ContainsBytes(parent));
                if (known) continue;
                LOCK(g_chain_mutex);
                if (NodeState* state = m_state->GetNodeState(pfrom.nNodeId)) state->m_recently_announced.InsertBytes(parent);
            }
        } else {
            not_found.push_back(inv);
        }
    }

    if (it != queue.end() && !pfrom.fSendPaused) {
        // The item is copied, and the iterator moves past it before serving starts, so the item is
        // erased below even if it could not be served.
        const CInv inv = *it++;
        const uint32_t t = inv.type;
        if (t == MSG_BLOCK || t == MSG_FILTERED_BLOCK || t == MSG_CMPCT_BLOCK || t == MSG_WITNESS_BLOCK ||
            t == MSG_MWEB_BLOCK || t == MSG_MWEB_HEADER) {
            ProcessGetBlockData(pfrom, inv);
        } else if (t == MSG_MWEB_LEAFSET) {
            m_state->ActivateChainForRequest(m_chainman, m_chainparams, inv);
            ServeMwebLeafSet(pfrom, m_chainman, m_chainparams, m_connman, inv);
        }
        // Other types are dropped.
    }
    queue.erase(queue.begin(), it);
    // Lists only transactions, because block requests that fail add nothing to not_found. It tells
    // the peer to stop waiting and try elsewhere.
    if (!not_found.empty()) Push(pfrom, 0, NetMsgType::NOTFOUND, not_found);
}

// The stream is handed on unread, so ServeCFilters has to parse the request itself; the next two
// handlers work the same way.
void PeerManager::HandleGetCFilters(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    ServeCFilters(pfrom, vRecv, m_chainman, m_chainparams, m_connman);
}

void PeerManager::HandleGetCFHeaders(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    ServeCFHeaders(pfrom, vRecv, m_chainman, m_chainparams, m_connman);
}

void PeerManager::HandleGetCFCheckpt(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    ServeCFCheckpt(pfrom, vRecv, m_chainman, m_chainparams, m_connman);
}

void PeerManager::HandleGetMwebUtxos(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    // Unlike the filter handlers, this one parses the request here and passes on the finished
    // object.
    GetMwebUtxosRequest req;
    vRecv >> req;
    ProcessGetMwebUtxos(pfrom, m_chainman, m_chainparams, m_connman, req);
}
