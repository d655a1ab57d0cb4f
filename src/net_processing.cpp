// The peer manager: construction, the node lifecycle, the message loop and the
// dispatch of received messages to their handlers, misbehaviour scoring,
// validation events and the read-only views of the peer state.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;


namespace {

/** The final alert: length 92, alert record, length 70, signature. */
constexpr const char* FINAL_ALERT_HEX =
    "5c01000000ffffffffffffff7fffffffffffffff7fffffff7ffeffff7f0000000000ffffff7f00ffffff7f002f555247"
    "454e543a20416c657274206b657920636f6d70726f6d697365642c207570677261646520726571756972656400463044"
    "02201aa5697a2eba50e9369ca75916d4f0d483d4bac5636c7cbf983724dbd38d8aed0220111a1f3ac46b4b69646dcd43"
    "194f7f6a765d1f65c9e3cfe63804c3d24b96623d";

//! Queued messages looked at for block messages to read ahead, each time a message is taken.
constexpr size_t BLOCK_MESSAGES_READ_AHEAD = 8;
//! Block messages of one peer stored before one activation connects them.
constexpr int MAX_BLOCK_MESSAGES_PER_ACTIVATION = 8;
//! Bound of the kernel ids of split aggregates waiting for their parts.
constexpr size_t MAX_SPLIT_KERNEL_IDS = 10000;

/** The parent a queued block message names (its header's second field), or null when too short for one. */
uint256 ParentOfQueuedBlock(const CNetMessage& msg)
{
    // A job's payload is only read by the workers, so reading it here is safe while they do.
    const CDataStream& payload = msg.m_block_prep ? msg.m_block_prep->payload : msg.m_payload;
    if (payload.size() < 4 + 32) return uint256();
    return uint256(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(payload.data()) + 4, 32));
}

} // namespace

std::atomic<bool> g_group_block_messages{true};

std::vector<unsigned char> FinalAlertPayload() { return DecodeHexString(FINAL_ALERT_HEX); }

bool TipAllowsDirectFetch(ChainstateManager& chainman, const Consensus::Params& consensus)
{
    AssertLockHeld(g_chain_mutex);
    const CBlockIndex* tip = chainman.ActiveChainstate().m_chain.Tip();
    return tip && tip->GetBlockTime() > NetworkAdjustedTime() - consensus.nTargetSpacing * 20;
}

uint32_t PeerTables::InvFlagsForPeer(NodeId id, ServiceFlags our_services) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    const NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    if (!(our_services & NODE_WITNESS) || !state->m_has_witness) return 0;
    if ((our_services & NODE_MWEB) && state->m_has_mweb) return MSG_WITNESS_FLAG | MSG_MWEB_FLAG;
    return MSG_WITNESS_FLAG;
}

PeerManager::PeerManager(const CChainParams& chainparams, CConnman& connman, BanMan* banman, CScheduler* scheduler,
                         ChainstateManager& chainman, CTxMemPool& pool, const PeerManagerOptions& options)
    : m_chainparams(chainparams), m_connman(connman), m_state(std::make_unique<PeerTables>()), m_banman(banman),
      m_chainman(chainman), m_mempool(pool), m_options(options),
      m_block_prep(options.block_prep_threads > 0 ? std::make_unique<BlockPrepWorkers>(options.block_prep_threads, chainparams.GetConsensus())
                                                  : nullptr)
{
    WITH_LOCK(g_orphan_mutex, m_state->m_orphans.SetExtraRingSize(options.extra_txn_ring_size));
    m_drop_messages_test = options.drop_messages_test;
    if (scheduler) {
        scheduler->scheduleEvery([this] { StaleTipAndEvictionCheck(); }, std::chrono::milliseconds(EXTRA_PEER_CHECK_INTERVAL_MS));
        const auto delta = std::chrono::milliseconds(10 * 60 * 1000 + FastRandomContext().randrange(300000));
        scheduler->ScheduleAfter([this, scheduler] { ReattemptInitialBroadcast(*scheduler); }, delta);
    }
}

PeerManager::~PeerManager() = default;

std::unique_ptr<PeerManager> PeerManager::Create(CConnman& connman, BanMan* banman, CScheduler* scheduler,
                                                 ChainstateManager& chainman, CTxMemPool& pool,
                                                 const PeerManagerOptions& options)
{
    return std::make_unique<PeerManager>(Params(), connman, banman, scheduler, chainman, pool, options);
}

bool PeerManager::HaveOrphanTx(const uint256& txid) const
{
    LOCK(g_orphan_mutex);
    return m_state->m_orphans.HaveOrphanTx(txid, /*by_wtxid=*/false);
}

std::optional<int> PeerManager::MisbehaviourScore(NodeId id) const
{
    PeerRef peer = m_state->FindPeer(id);
    if (!peer) return std::nullopt;
    LOCK(peer->m_misbehaviour_mutex);
    return peer->m_misbehaviour_score;
}

bool PeerManager::InIbd() const { return m_chainman.ActiveChainstate().InInitialDownload(); }

CIndexChain& PeerManager::ActiveChain() const { return m_chainman.ActiveChainstate().m_chain; }

CBlockIndex* PeerManager::LookupBlockIndex(const uint256& hash) const { return m_chainman.m_blockman.Lookup(hash); }

// ----- node lifecycle -----

void PeerManager::InitializeNode(CNode* pnode)
{
    const NodeId id = pnode->nNodeId;
    {
        LOCK(g_chain_mutex);
        m_state->m_node_states.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                              std::forward_as_tuple(CService(pnode->addrRemote), pnode->IsInbound(), pnode->IsManual()));
        Assert(m_txrequest.Count(id) == 0);
    }
    {
        PeerRef peer = std::make_shared<Peer>(id);
        LOCK(m_state->m_peers_mutex);
        m_state->m_peers.emplace(id, std::move(peer));
    }
    if (!pnode->IsInbound()) SendVersionMessage(*pnode, GetTime());
}

void PeerManager::FinalizeNode(const CNode& node, bool& update_connection_time)
{
    const NodeId id = node.nNodeId;
    update_connection_time = false;
    LOCK(g_chain_mutex);
    PeerRef peer = m_state->FindPeer(id);
    Assert(peer != nullptr);
    const int score = WITH_LOCK(peer->m_misbehaviour_mutex, return peer->m_misbehaviour_score);
    {
        LOCK(m_state->m_peers_mutex);
        m_state->m_peers.erase(id);
    }
    NodeState* state = m_state->GetNodeState(id);
    Assert(state != nullptr);
    if (state->m_sync_started) m_state->m_header_sync_peers--;
    if (score == 0 && state->m_currently_connected && !node.IsBlockRelayOnly()) update_connection_time = true;
    for (const QueuedBlock& entry : state->m_blocks_in_flight) m_state->m_in_flight_by_hash.erase(entry.hash);
    m_state->m_orphans.EraseOrphansOfPeer(id);
    m_txrequest.DropPeer(id);
    m_state->m_preferred_download_peers -= state->m_preferred_download;
    m_state->m_peers_with_validated_downloads -= (state->m_in_flight_validated != 0);
    Assert(m_state->m_peers_with_validated_downloads >= 0);
    m_state->m_outbound_peers_with_protect_from_disconnect -= state->m_chain_sync.m_protected;
    Assert(m_state->m_outbound_peers_with_protect_from_disconnect >= 0);
    m_state->m_wtxid_relay_peers -= state->m_relays_wtxid;
    Assert(m_state->m_wtxid_relay_peers >= 0);
    m_state->m_node_states.erase(id);
    if (m_state->m_node_states.empty()) {
        Assert(m_state->m_in_flight_by_hash.empty());
        Assert(m_state->m_preferred_download_peers == 0);
        Assert(m_state->m_peers_with_validated_downloads == 0);
        Assert(m_state->m_outbound_peers_with_protect_from_disconnect == 0);
        Assert(m_state->m_wtxid_relay_peers == 0);
        Assert(m_txrequest.Size() == 0);
    }
    LogCategoryFormatted(RADuz::NET, "Cleared nodestate for peer=%d\n", id);
}

// ----- message loop -----

bool PeerManager::ProcessMessages(CNode* pfrom, std::atomic<bool>& interrupt)
{
    PeerRef peer = m_state->FindPeer(pfrom->nNodeId);
    if (!peer) return false;
    {
        LOCK(peer->m_getdata_mutex);
        if (!peer->m_getdata_queue.empty()) ProcessGetDataQueue(*pfrom, interrupt);
    }
    {
        LOCK2(g_chain_mutex, g_orphan_mutex);
        if (!peer->m_orphan_work.empty()) ProcessOrphanTx(peer->m_orphan_work);
    }
    if (pfrom->fMarkedForDisconnect) return false;
    {
        LOCK(peer->m_getdata_mutex);
        if (!peer->m_getdata_queue.empty()) return true;
    }
    {
        LOCK(g_orphan_mutex);
        if (!peer->m_orphan_work.empty()) return true;
    }
    if (pfrom->fSendPaused) return false;

    std::list<CNetMessage> taken;
    bool more_work = false;
    // The front message moves to taken; the next block messages in the queue are read and checked on
    // the workers meanwhile. Before the handshake the version they are read with is not settled (they
    // are read in their turn).
    const auto take_front = [&]() EXCLUSIVE_LOCKS_REQUIRED(pfrom->cs_processQueue) {
        taken.splice(taken.end(), pfrom->vProcessQueue, pfrom->vProcessQueue.begin());
        pfrom->nProcessQueueBytes -= taken.back().m_wire_size;
        pfrom->fRecvPaused = pfrom->nProcessQueueBytes > m_connman.RecvFloodLimit();
        more_work = !pfrom->vProcessQueue.empty();
        if (m_block_prep && pfrom->fHandshakeDone) {
            size_t looked = 0;
            for (auto it = pfrom->vProcessQueue.begin(); it != pfrom->vProcessQueue.end() && looked < BLOCK_MESSAGES_READ_AHEAD; ++it, ++looked) {
                if (it->m_message_type == NetMsgType::BLOCK && !it->m_block_prep) it->m_block_prep = m_block_prep->Submit(*it, pfrom->nCommonVersion);
            }
        }
    };
    const auto process = [&](CNetMessage& msg) {
        msg.m_payload.SetVersion(pfrom->nCommonVersion);
        m_taken_block_prep = std::move(msg.m_block_prep);
        try {
            ProcessMessage(*pfrom, msg.m_message_type, msg.m_payload, msg.m_receive_time, interrupt);
        } catch (const std::exception& e) {
            LogCategoryFormatted(RADuz::NET, "%s(%s, %u bytes): Exception '%s' (%s) caught\n", "ProcessMessages",
                                 FilterSafeChars(msg.m_message_type), msg.m_payload_size, e.what(), typeid(e).name());
        } catch (...) {
            LogCategoryFormatted(RADuz::NET, "%s(%s, %u bytes): Unknown exception caught\n", "ProcessMessages",
                                 FilterSafeChars(msg.m_message_type), msg.m_payload_size);
        }
        m_taken_block_prep.reset();
    };
    {
        LOCK(pfrom->cs_processQueue);
        if (pfrom->vProcessQueue.empty()) return false;
        take_front();
    }
    // Block messages queued back to back, each on top of the one before, are all stored before the
    // chain moves: one activation then connects them, each prepared during its parent's connection.
    m_block_group = BlockGroup();
    m_block_group.open = taken.back().m_message_type == NetMsgType::BLOCK && g_group_block_messages.load();
    process(taken.back());
    while (m_block_group.open && !m_block_group.last.IsNull() && m_block_group.handled < MAX_BLOCK_MESSAGES_PER_ACTIVATION && !interrupt &&
           !pfrom->fMarkedForDisconnect) {
        {
            LOCK(pfrom->cs_processQueue);
            if (pfrom->vProcessQueue.empty() || pfrom->vProcessQueue.front().m_message_type != NetMsgType::BLOCK ||
                ParentOfQueuedBlock(pfrom->vProcessQueue.front()) != m_block_group.last) {
                break;
            }
            take_front();
        }
        process(taken.back());
    }
    m_block_group.open = false;
    if (m_block_group.handled > 1) {
        LogCategoryFormatted(RADuz::NET, "%d block messages from peer=%d stored before one activation\n", m_block_group.handled,
                             pfrom->nNodeId);
    }
    if (m_block_group.activate) m_chainman.ActivateAccepted(m_chainparams, BlocksAtHand(std::move(m_block_group.stored)));
    m_block_group = BlockGroup();
    if (interrupt) return false;
    LOCK(peer->m_getdata_mutex);
    if (!peer->m_getdata_queue.empty()) more_work = true;
    return more_work;
}

namespace {

/** When a message type is handled: "version" always; a few before "verack"; the rest after the handshake. */
enum class MessageStage { VERSION, BEFORE_VERACK, AFTER_HANDSHAKE };

} // namespace

void PeerManager::ProcessMessage(CNode& pfrom, const std::string& msg_type, CDataStream& vRecv, int64_t receive_time,
                                 const std::atomic<bool>& interrupt)
{
    struct Entry {
        MessageHandler handler;
        MessageStage stage;
    };
    using S = MessageStage;
    static const std::map<std::string, Entry> handlers{
        {NetMsgType::VERSION, {&PeerManager::HandleVersion, S::VERSION}},
        {NetMsgType::VERACK, {&PeerManager::HandleVerack, S::BEFORE_VERACK}},
        {NetMsgType::WTXIDRELAY, {&PeerManager::HandleWtxidRelay, S::BEFORE_VERACK}},
        {NetMsgType::SENDADDRV2, {&PeerManager::HandleSendAddrV2, S::BEFORE_VERACK}},
        {NetMsgType::SENDHEADERS, {&PeerManager::HandleSendHeaders, S::AFTER_HANDSHAKE}},
        {NetMsgType::SENDCMPCT, {&PeerManager::HandleSendCmpct, S::AFTER_HANDSHAKE}},
        {NetMsgType::INV, {&PeerManager::HandleInv, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETDATA, {&PeerManager::HandleGetData, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETBLOCKS, {&PeerManager::HandleGetBlocks, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETBLOCKTXN, {&PeerManager::HandleGetBlockTxn, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETHEADERS, {&PeerManager::HandleGetHeaders, S::AFTER_HANDSHAKE}},
        {NetMsgType::TX, {&PeerManager::HandleTx, S::AFTER_HANDSHAKE}},
        {NetMsgType::MEMPOOL, {&PeerManager::HandleMempoolRequest, S::AFTER_HANDSHAKE}},
        {NetMsgType::CMPCTBLOCK, {&PeerManager::HandleCompactBlock, S::AFTER_HANDSHAKE}},
        {NetMsgType::BLOCKTXN, {&PeerManager::HandleBlockTxn, S::AFTER_HANDSHAKE}},
        {NetMsgType::HEADERS, {&PeerManager::HandleHeaders, S::AFTER_HANDSHAKE}},
        {NetMsgType::BLOCK, {&PeerManager::HandleBlock, S::AFTER_HANDSHAKE}},
        {NetMsgType::ADDR, {&PeerManager::HandleAddr, S::AFTER_HANDSHAKE}},
        {NetMsgType::ADDRV2, {&PeerManager::HandleAddr, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETADDR, {&PeerManager::HandleGetAddr, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETCFILTERS, {&PeerManager::HandleGetCFilters, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETCFHEADERS, {&PeerManager::HandleGetCFHeaders, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETCFCHECKPT, {&PeerManager::HandleGetCFCheckpt, S::AFTER_HANDSHAKE}},
        {NetMsgType::GETMWEBUTXOS, {&PeerManager::HandleGetMwebUtxos, S::AFTER_HANDSHAKE}},
        {NetMsgType::PING, {&PeerManager::HandlePing, S::AFTER_HANDSHAKE}},
        {NetMsgType::PONG, {&PeerManager::HandlePong, S::AFTER_HANDSHAKE}},
        {NetMsgType::FILTERLOAD, {&PeerManager::HandleFilterLoad, S::AFTER_HANDSHAKE}},
        {NetMsgType::FILTERADD, {&PeerManager::HandleFilterAdd, S::AFTER_HANDSHAKE}},
        {NetMsgType::FILTERCLEAR, {&PeerManager::HandleFilterClear, S::AFTER_HANDSHAKE}},
        {NetMsgType::FEEFILTER, {&PeerManager::HandleFeeFilter, S::AFTER_HANDSHAKE}},
        {NetMsgType::NOTFOUND, {&PeerManager::HandleNotFound, S::AFTER_HANDSHAKE}},
    };

    LogCategoryFormatted(RADuz::NET, "received: %s (%u bytes) peer=%d\n", FilterSafeChars(msg_type), vRecv.size(),
                         pfrom.nNodeId);
    const int drop = m_drop_messages_test;
    if (drop >= 1 && FastRandomContext().randrange(drop) == 0) {
        LogFormatted("dropmessagestest DROPPING RECV MESSAGE\n");
        return;
    }
    PeerRef peer = m_state->FindPeer(pfrom.nNodeId);
    if (!peer) return;

    const auto found = handlers.find(msg_type);
    const MessageStage stage = found == handlers.end() ? S::AFTER_HANDSHAKE : found->second.stage;
    if (stage != S::VERSION && pfrom.nPeerVersion == 0) {
        Misbehaving(pfrom.nNodeId, 1, "non-version message before version handshake");
        return;
    }
    if (stage == S::AFTER_HANDSHAKE && !pfrom.fHandshakeDone) {
        LogCategoryFormatted(RADuz::NET, "Unsupported message \"%s\" prior to verack from peer=%d\n", FilterSafeChars(msg_type),
                             pfrom.nNodeId);
        return;
    }
    if (found == handlers.end()) {
        LogCategoryFormatted(RADuz::NET, "Unknown command \"%s\" from peer=%d\n", FilterSafeChars(msg_type), pfrom.nNodeId);
        return;
    }
    const MessageContext ctx{msg_type, receive_time, interrupt};
    (this->*found->second.handler)(pfrom, *peer, vRecv, ctx);
}

// ----- misbehaviour -----

void PeerManager::Misbehaving(NodeId id, int howmuch, const std::string& message)
{
    assert(howmuch > 0);
    PeerRef peer = m_state->FindPeer(id);
    if (!peer) return;
    LOCK(peer->m_misbehaviour_mutex);
    const int old_score = peer->m_misbehaviour_score;
    peer->m_misbehaviour_score += howmuch;
    const std::string suffix = message.empty() ? "" : (": " + message);
    if (old_score < DISCOURAGEMENT_THRESHOLD && peer->m_misbehaviour_score >= DISCOURAGEMENT_THRESHOLD) {
        LogCategoryFormatted(RADuz::NET, "Misbehaving: peer=%d (%d -> %d) DISCOURAGE THRESHOLD EXCEEDED%s\n", id, old_score,
                             peer->m_misbehaviour_score, suffix);
        peer->m_discourage_pending = true;
    } else {
        LogCategoryFormatted(RADuz::NET, "Misbehaving: peer=%d (%d -> %d)%s\n", id, old_score, peer->m_misbehaviour_score,
                             suffix);
    }
}

bool PeerManager::ApplyPendingDiscouragement(CNode& pnode)
{
    PeerRef peer = m_state->FindPeer(pnode.nNodeId);
    if (!peer) return false;
    {
        LOCK(peer->m_misbehaviour_mutex);
        if (!peer->m_discourage_pending) return false;
        peer->m_discourage_pending = false;
    }
    if (NetPermissionSet::HasFlag(pnode.m_permissions, NetPermissionFlag::NoBan)) {
        LogFormatted("Warning: not punishing noban peer %d!\n", pnode.nNodeId);
        return false;
    }
    if (pnode.IsManual()) {
        LogFormatted("Warning: not punishing manually connected peer %d!\n", pnode.nNodeId);
        return false;
    }
    if (pnode.addrRemote.IsLoopback()) {
        LogFormatted("Warning: disconnecting but not discouraging local peer %d!\n", pnode.nNodeId);
        pnode.fMarkedForDisconnect = true;
        return true;
    }
    LogFormatted("Disconnecting and discouraging peer %d!\n", pnode.nNodeId);
    if (m_banman) m_banman->MarkDiscouraged(pnode.addrRemote);
    m_connman.DisconnectAddress(pnode.addrRemote);
    return true;
}

bool PeerManager::PunishForInvalidBlock(NodeId id, const BlockValidationState& state, bool via_compact_block,
                                        const std::string& message)
{
    int score = 0;
    switch (state.GetResult()) {
    case BlockValidationResult::BLOCK_CONSENSUS_RULE:
    case BlockValidationResult::BLOCK_CONTENT_MISMATCH:
        if (!via_compact_block) score = 100;
        break;
    case BlockValidationResult::BLOCK_KNOWN_INVALID: {
        LOCK(g_chain_mutex);
        const NodeState* node_state = m_state->GetNodeState(id);
        if (!via_compact_block && node_state && !node_state->m_is_inbound && !node_state->m_is_manual) score = 100;
        break;
    }
    case BlockValidationResult::BLOCK_HEADER_INVALID:
    case BlockValidationResult::BLOCK_PARENT_INVALID:
    case BlockValidationResult::BLOCK_BELOW_CHECKPOINT:
        score = 100;
        break;
    case BlockValidationResult::BLOCK_PARENT_MISSING:
        score = 10;
        break;
    default:
        break;
    }
    if (score > 0) {
        Misbehaving(id, score, message);
        return true;
    }
    if (!message.empty()) LogCategoryFormatted(RADuz::NET, "peer=%d: %s\n", id, message);
    return false;
}

bool PeerManager::PunishForInvalidTx(NodeId id, const TxValidationState& state, const std::string& message)
{
    if (state.GetResult() == TxValidationResult::TX_CONSENSUS) {
        Misbehaving(id, 100, message);
        return true;
    }
    if (!message.empty()) LogCategoryFormatted(RADuz::NET, "peer=%d: %s\n", id, message);
    return false;
}

// ----- chain events -----

void PeerManager::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    m_connman.SetChainHeight(pindexNew->nHeight);
    SetServicesAfterIbd(!fInitialDownload);
    // After a reorganisation every orphan is retried once: one stored while a disconnected block held its coins
    // spent, or kept from the pool while its parent was out, may go in now that the pool has taken back what it
    // could, and nothing else would wake it (no peer announces it again). The pool of orphans is bounded.
    if (WITH_LOCK(m_state->m_disconnected_mutex, return std::exchange(m_state->m_retry_orphans_at_tip, false))) {
        LOCK(g_orphan_mutex);
        WakeOrphans(m_state->m_orphans.AllOrphans());
    }
    // A tip that only went back (an invalidation) connects no block whose report would ask peers for what the pool
    // did not take back of the disconnected blocks: asked now, or the pool would lack it until the next block.
    if (pindexNew == pindexFork) {
        std::set<uint256> disconnected;
        WITH_LOCK(m_state->m_disconnected_mutex, disconnected.swap(m_state->m_disconnected_ids));
        if (!disconnected.empty()) {
            LOCK(g_chain_mutex);
            RequestLostTransactions(disconnected);
        }
    }
    if (fInitialDownload) return;
    std::vector<uint256> hashes;
    for (const CBlockIndex* walk = pindexNew; walk != pindexFork && walk; walk = walk->pprev) {
        hashes.push_back(walk->GetBlockHash());
        if (hashes.size() == MAX_BLOCKS_TO_ANNOUNCE) break;
    }
    const int height = pindexNew->nHeight;
    m_connman.ForEachPeer([&](CNode* pnode) {
        LOCK(pnode->cs_announce);
        const int start = pnode->nPeerStartHeight;
        const int threshold = start != -1 ? start - 2000 : 0;
        if (height > threshold) {
            for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) pnode->vBlockHeaderAnnounce.push_back(*it);
        }
    });
    m_connman.WakeMessageThread();
}

namespace {

/** Whether an input of tx spends a coin that neither the chain nor the pool holds. */
bool MissesParent(ChainstateManager& chainman, const CTxMemPool& mempool, const CTransaction& tx)
{
    LOCK2(g_chain_mutex, mempool.m_pool_mutex);
    const CCoinsViewMemPool view(&chainman.ActiveChainstate().CoinsTip(), mempool);
    for (const CTxInput& input : tx.GetAllInputs()) {
        const OutputIndex index = input.GetIndex();
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
            Coin coin;
            if (!view.ReadCoin(*outpoint, coin) || coin.IsSpent()) return true;
        } else if (!view.HaveCoin(index)) {
            return true;
        }
    }
    return false;
}

} // namespace

void PeerManager::BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*)
{
    // A reorganisation returns its transactions to the pool before the blocks it connects are reported.
    std::set<uint256> disconnected;
    WITH_LOCK(m_state->m_disconnected_mutex, disconnected.swap(m_state->m_disconnected_ids));
    {
        LOCK(g_orphan_mutex);
        m_state->m_orphans.EraseOrphansForBlock(*block);
        m_state->m_last_tip_update_time = GetTime();
        // Orphans whose missing parent the block confirmed are retried.
        WakeOrphans(m_state->m_orphans.OrphansSpendingOutputsOf(*block));
    }
    {
        LOCK(m_state->m_recently_confirmed_mutex);
        for (const CTransactionRef& tx : block->vtx) {
            m_state->m_recently_confirmed->InsertBytes(tx->GetHash());
            if (tx->GetWitnessTxid() != tx->GetHash()) m_state->m_recently_confirmed->InsertBytes(tx->GetWitnessTxid());
        }
        // An MWEB-only transaction is known by its first kernel's id and has no other id: every kernel of the
        // extension block goes in.
        if (block->mweb_extension) {
            for (const Kernel& kernel : block->mweb_extension->GetKernels()) m_state->m_recently_confirmed->InsertBytes(KernelIdAsTxid(kernel));
        }
    }
    LOCK(g_chain_mutex);
    for (const CTransactionRef& tx : block->vtx) {
        m_txrequest.DropTxHash(tx->GetHash());
        m_txrequest.DropTxHash(tx->GetWitnessTxid());
    }
    if (block->mweb_extension) {
        for (const Kernel& kernel : block->mweb_extension->GetKernels()) m_txrequest.DropTxHash(KernelIdAsTxid(kernel));
    }
    RequestLostTransactions(disconnected);
}

void PeerManager::RequestLostTransactions(const std::set<uint256>& disconnected)
{
    AssertLockHeld(g_chain_mutex);
    // What the pool did not take back of the disconnected blocks (an MWEB part of them that the pool never held
    // comes back as one aggregate, and one spending its own outputs cannot go in) is asked of every peer as if
    // each had announced it: a peer that announced it before does not announce it again. Ids the blocks connected
    // since confirm are dropped when the request is due.
    // One the pool held before the block, and so has cached, could not go back for want of a parent: it waits for
    // that parent as an orphan (a peer does not send back what it heard from this node). It is tried once at once:
    // its parents may be there already (the block just connected may have confirmed them), and then nothing
    // else would wake it.
    std::vector<GenTxid> lost;
    std::vector<std::pair<uint256, NodeId>> kept;
    for (const uint256& txid : disconnected) {
        if (m_state->AlreadyHaveTx(m_chainman, GenTxid(false, txid), m_mempool)) continue;
        const mw::Hash kernel_id(txid.begin());
        const CTransactionRef cached = m_mempool.mwebKernelTxCache.Contains(kernel_id) ? m_mempool.mwebKernelTxCache.Get(kernel_id) : nullptr;
        if (cached && !m_mempool.ContainsTx(cached->GetHash())) {
            LOCK(g_orphan_mutex);
            if (m_state->m_orphans.AddOrphanTx(cached, NO_PEER)) {
                kept.emplace_back(cached->GetHash(), NO_PEER);
                continue;
            }
        }
        lost.emplace_back(false, txid);
    }
    if (!kept.empty()) {
        LOCK(g_orphan_mutex);
        WakeOrphans(kept);
    }
    if (lost.empty()) return;
    LogCategoryFormatted(RADuz::MEMPOOL, "asking peers for %u transactions of disconnected blocks not back in the pool\n", lost.size());
    const int64_t now = GetMockableMicros();
    m_connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        if (!pnode->m_txrelay || !m_state->GetNodeState(pnode->nNodeId)) return;
        for (const GenTxid& gtxid : lost) TrackTxAnnouncement(*pnode, gtxid, now);
    });
}

void PeerManager::BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*)
{
    {
        LOCK(m_state->m_recently_confirmed_mutex);
        m_state->m_recently_confirmed->Reset();
    }
    LOCK(m_state->m_disconnected_mutex);
    m_state->m_retry_orphans_at_tip = true;
    for (const CTransactionRef& tx : block->vtx) {
        if (!tx->IsCoinBase() && !tx->IsHogExTransaction()) m_state->m_disconnected_ids.insert(tx->GetHash());
    }
    if (block->mweb_extension) {
        for (const Kernel& kernel : block->mweb_extension->GetKernels()) m_state->m_disconnected_ids.insert(KernelIdAsTxid(kernel));
    }
}

void PeerManager::WakeOrphans(const std::vector<std::pair<uint256, NodeId>>& orphans)
{
    AssertLockHeld(g_orphan_mutex);
    // The peer that sent an orphan retries it; one kept from the pool, or whose peer is gone, goes to any peer.
    PeerRef any;
    for (const auto& [txid, from] : orphans) {
        PeerRef peer = m_state->FindPeer(from);
        if (!peer && !any) any = m_state->AnyPeer();
        if (!peer) peer = any;
        if (peer) peer->m_orphan_work.insert(txid);
    }
    if (!orphans.empty()) m_connman.WakeMessageThread();
}

void PeerManager::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t)
{
    // A reorganisation takes out the spenders of what the pool did not take back of the disconnected blocks; the
    // missing parents may come again from peers (the node itself may have relayed the spenders, and a peer does not
    // announce to a node what it heard from it), so the spenders wait for them as orphans. What it takes out with
    // every parent present (no longer final, or spending an immature output) waits for no parent: kept, it would
    // only hide the transaction from peers announcing it once it is valid again.
    // An MWEB-only transaction offers no replacement: one replaced is an aggregate split into parts.
    if (reason == MemPoolRemovalReason::Replaced && tx->IsPureMWEB() && tx->mweb_transaction) {
        LOCK(m_state->m_disconnected_mutex);
        if (m_state->m_split_kernel_ids.size() > MAX_SPLIT_KERNEL_IDS) m_state->m_split_kernel_ids.clear();
        for (const Kernel& kernel : tx->mweb_transaction->GetKernels()) m_state->m_split_kernel_ids.insert(KernelIdAsTxid(kernel));
    }
    if (reason != MemPoolRemovalReason::Reorg || tx->IsCoinBase()) return;
    if (!MissesParent(m_chainman, m_mempool, *tx)) return;
    LOCK(g_orphan_mutex);
    if (!m_state->m_orphans.AddOrphanTx(tx, NO_PEER)) return;
    m_state->m_orphans.TrimOrphanPool(m_options.max_orphan_tx);
}

void PeerManager::TransactionAddedToMempool(const CTransactionRef& tx, uint64_t)
{
    {
        // Orphans spending it are retried whichever way it came: from a peer, a wallet or a disconnected block.
        LOCK(g_orphan_mutex);
        const std::set<uint256> spenders = m_state->m_orphans.OrphansSpendingOutputsOf(*tx);
        std::vector<std::pair<uint256, NodeId>> woken;
        for (const uint256& txid : spenders) {
            if (const auto orphan = m_state->m_orphans.GetOrphanTx(txid)) woken.emplace_back(txid, orphan->second);
        }
        WakeOrphans(woken);
    }
    // Returned from a disconnected block, or a part of a split aggregate: relayed.
    bool returned = false;
    {
        LOCK(m_state->m_disconnected_mutex);
        if (m_state->m_disconnected_ids.empty() && m_state->m_split_kernel_ids.empty()) return;
        returned = m_state->m_disconnected_ids.count(tx->GetHash()) > 0;
        if (tx->mweb_transaction) {
            for (const Kernel& kernel : tx->mweb_transaction->GetKernels()) {
                const uint256 id = KernelIdAsTxid(kernel);
                if (m_state->m_disconnected_ids.count(id) > 0) returned = true;
                if (m_state->m_split_kernel_ids.erase(id) > 0) returned = true;
            }
        }
    }
    if (returned) RelayTransaction(tx->GetHash(), tx->GetWitnessTxid());
}

void PeerManager::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    LOCK(g_chain_mutex);
    const uint256 hash = block.GetHash();
    auto it = m_state->m_block_source.find(hash);
    if (state.IsInvalid()) {
        if (it != m_state->m_block_source.end() && m_state->GetNodeState(it->second.first)) {
            PunishForInvalidBlock(it->second.first, state, !it->second.second);
        }
    } else if (state.IsValid() && !InIbd() && m_state->m_in_flight_by_hash.count(hash) == m_state->m_in_flight_by_hash.size()) {
        if (it != m_state->m_block_source.end()) m_state->MaybeSetPeerAsAnnouncingHeaderAndIDs(it->second.first, m_connman);
    }
    if (it != m_state->m_block_source.end()) m_state->m_block_source.erase(it);
}

void PeerManager::NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock)
{
    auto cmpct = std::make_shared<const CBlockHeaderAndShortTxIDs>(*pblock, true);
    LOCK(g_chain_mutex);
    if (pindex->nHeight <= m_state->m_highest_fast_announce) return;
    m_state->m_highest_fast_announce = pindex->nHeight;
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const bool witness_active = IsWitnessActiveAfter(pindex->pprev, consensus);
    const bool mweb_active = IsMwebActiveAfter(pindex->pprev, consensus);
    const uint256 hash = pblock->GetHash();
    {
        LOCK(m_state->m_recent_block_mutex);
        m_state->m_recent_block_hash = hash;
        m_state->m_recent_block = pblock;
        m_state->m_recent_cmpct_block = cmpct;
        m_state->m_recent_block_witness = witness_active;
        m_state->m_recent_block_mweb = mweb_active;
    }
    m_connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        if (pnode->nCommonVersion < 70015 || pnode->fMarkedForDisconnect) return;
        m_state->ProcessBlockAvailability(m_chainman, pnode->nNodeId);
        NodeState& state = *m_state->GetNodeState(pnode->nNodeId);
        if (state.m_prefers_header_and_ids && (!witness_active || state.m_cmpct_witness) &&
            (!mweb_active || state.m_cmpct_mweb) && !PeerKnowsHeader(state, pindex) &&
            PeerKnowsHeader(state, pindex->pprev)) {
            LogCategoryFormatted(RADuz::NET, "%s sending header-and-ids %s to peer=%d\n", "PeerManager::NewPoWValidBlock",
                                 hash.ToText(), pnode->nNodeId);
            m_connman.QueueMessage(pnode, MakeMessage(PROTOCOL_VERSION | CmpctFlags(state), NetMsgType::CMPCTBLOCK, *cmpct));
            state.m_best_header_sent = pindex;
        }
    });
}

// ----- views -----

bool PeerManager::GetPeerSyncStats(NodeId id, CPeerSyncStats& stats) const
{
    {
        LOCK(g_chain_mutex);
        const NodeState* state = m_state->GetNodeState(id);
        if (!state) return false;
        stats.m_sync_height = state->m_best_known_block ? state->m_best_known_block->nHeight : -1;
        stats.m_common_height = state->m_last_common_block ? state->m_last_common_block->nHeight : -1;
        for (const QueuedBlock& queued : state->m_blocks_in_flight) {
            if (queued.pindex) stats.m_heights_in_flight.push_back(queued.pindex->nHeight);
        }
    }
    PeerRef peer = m_state->FindPeer(id);
    if (!peer) return false;
    stats.m_misbehaviour_score = WITH_LOCK(peer->m_misbehaviour_mutex, return peer->m_misbehaviour_score);
    stats.m_addr_processed = peer->m_addr_processed.load();
    stats.m_addr_rate_limited = peer->m_addr_rate_limited.load();
    return true;
}

NodeStateView PeerManager::GetNodeStateView(NodeId id) const
{
    LOCK(g_chain_mutex);
    NodeStateView view;
    const NodeState* s = m_state->GetNodeState(id);
    if (!s) return view;
    view.found = true;
    view.unconnecting_headers = s->nUnconnectingHeaders;
    view.sync_started = s->m_sync_started;
    view.headers_sync_timeout = s->m_headers_sync_timeout;
    view.in_flight = s->m_in_flight_count;
    view.stalling_since = s->m_stalling_since;
    view.downloading_since = s->m_downloading_since;
    view.best_known_block = s->m_best_known_block;
    view.best_header_sent = s->m_best_header_sent;
    view.prefers_headers = s->m_prefers_headers;
    view.prefers_header_and_ids = s->m_prefers_header_and_ids;
    view.provides_header_and_ids = s->m_provides_header_and_ids;
    view.cmpct_witness = s->m_cmpct_witness;
    view.cmpct_mweb = s->m_cmpct_mweb;
    view.cmpct_version_ok = s->m_cmpct_version_ok;
    view.preferred_download = s->m_preferred_download;
    view.has_witness = s->m_has_witness;
    view.has_mweb = s->m_has_mweb;
    view.relays_wtxid = s->m_relays_wtxid;
    view.is_protected = s->m_chain_sync.m_protected;
    view.last_block_time = s->m_last_block_time;
    return view;
}

std::vector<NodeId> PeerManager::HighBandwidthCompactPeers() const
{
    LOCK(g_chain_mutex);
    return {m_state->m_hb_cmpct_peers.begin(), m_state->m_hb_cmpct_peers.end()};
}

size_t PeerManager::BlocksInFlightCount() const
{
    LOCK(g_chain_mutex);
    return m_state->m_in_flight_by_hash.size();
}

void PeerManager::SetDownloadTimesForTest(NodeId id, std::optional<int64_t> stalling_since, std::optional<int64_t> downloading_since)
{
    LOCK(g_chain_mutex);
    NodeState* s = m_state->GetNodeState(id);
    if (!s) return;
    if (stalling_since) s->m_stalling_since = *stalling_since;
    if (downloading_since) s->m_downloading_since = *downloading_since;
}
