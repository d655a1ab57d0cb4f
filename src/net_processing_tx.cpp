// Transaction relay: announcements and requests, "tx" acceptance with the
// orphan pool, the relay cache, "mempool" answers, the peer's bloom and fee
// filters, and the periodic re-announcement of unbroadcast transactions.
#include <net_processing.h>
#include <net_processing_state.h>

using namespace peerlogic;

// Grows with the backlog: five more announcements for each full thousand pending, up to the
// maximum. The division is integral, so 2500 pending gives the base plus 10 and 999 pending gives
// just the base.
unsigned int InventoryBroadcastLimit(size_t pending)
{
    return static_cast<unsigned int>(
        std::min<size_t>(INVENTORY_BROADCAST_BASE + 5 * (pending / 1000), INVENTORY_BROADCAST_MAX));
}

// True when the hash is found among the orphans, the recently confirmed, the recent rejects or the
// mempool, so a hit does not mean the transaction is valid or in the pool. Callers that need the
// latter must ask the pool itself, as HandleTx does before a forced relay.
bool PeerTables::AlreadyHaveTx(ChainstateManager& chainman, const GenTxid& gtxid, const CTxMemPool& mempool) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    Assert(m_recent_rejects != nullptr);
    const CBlockIndex* tip_index = chainman.ActiveChainstate().m_chain.Tip();
    const uint256 tip = tip_index ? tip_index->GetBlockHash() : uint256();
    // A rejection holds only for the tip it was judged against, since a new block can make the
    // same transaction acceptable. The filter is therefore emptied lazily, on the first lookup
    // after the tip has changed.
    if (tip != m_recent_rejects_tip) {
        m_recent_rejects_tip = tip;
        m_recent_rejects->Reset();
    }
    const uint256& hash = gtxid.GetHash();
    {
        // HandleTx calls in here with this mutex already held, so it has to stay recursive.
        LOCK(g_orphan_mutex);
        if (m_orphans.HaveOrphanTx(hash, gtxid.IsWtxid())) return true;
    }
    {
        LOCK(m_recently_confirmed_mutex);
        if (m_recently_confirmed->ContainsBytes(hash)) return true;
    }
    return m_recent_rejects->ContainsBytes(hash) || mempool.ContainsTx(gtxid);
}

// Only queues the hash for each peer; nothing is sent here. SendInventory later drains the queue,
// applies the peer's filters and builds the inv messages.
void PeerTables::RelayTransaction(const uint256& txid, const uint256& wtxid, CConnman& connman, bool again)
{
    AssertLockHeld(g_chain_mutex);
    connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        const NodeState* state = GetNodeState(pnode->nNodeId);
        if (!state || !pnode->m_txrelay) return;
        // The queue must hold the kind of hash the peer negotiated, because SendInventory looks
        // its entries up in the pool as wtxid or txid by the same flag.
        const uint256& hash = state->m_relays_wtxid ? wtxid : txid;
        TxRelayState& relay = *pnode->m_txrelay;
        LOCK(relay.cs_txAnnounce);
        if (again) {
            relay.setTxAnnounce.insert(hash);
            // SendInventory tests filterKnownTx a second time, so without this mark a repeated
            // announcement would be queued here and then dropped there.
            relay.setTxAnnounceAgain.insert(hash);
        } else if (!relay.filterKnownTx.ContainsBytes(hash)) {
            relay.setTxAnnounce.insert(hash);
        }
    });
}

// Returns null on a miss. SendInventory stores each transaction under both its txid and its wtxid,
// so either finds it. Expired entries are purged only while announcing, so a lookup can still
// return one that is past its time.
CTransactionRef PeerTables::RelayCacheLookup(const uint256& hash)
{
    LOCK(g_chain_mutex);
    auto it = m_relay_tx_cache.find(hash);
    return it == m_relay_tx_cache.end() ? nullptr : it->second;
}

bool PeerManager::AlreadyHaveTx(const GenTxid& gtxid) { return m_state->AlreadyHaveTx(m_chainman, gtxid, m_mempool); }

CTransactionRef PeerManager::RelayCacheLookup(const uint256& hash) const { return m_state->RelayCacheLookup(hash); }

void PeerManager::RelayTransaction(const uint256& txid, const uint256& wtxid)
{
    // Taken before the pool mutex on the next statement and held through the relay call, which
    // asserts it.
    LOCK(g_chain_mutex);
    // Our own transaction that no peer has asked for, or one back in the pool: a peer told of it before may have lost it since.
    const bool again = WITH_LOCK(m_mempool.m_pool_mutex, return m_mempool.IsUnbroadcastTx(txid) || m_mempool.LeftAfterBroadcast(txid));
    m_state->RelayTransaction(txid, wtxid, m_connman, again);
}

size_t PeerManager::TrackedAnnouncements(NodeId id) const
{
    LOCK(g_chain_mutex);
    return m_txrequest.Count(id);
}

size_t PeerManager::RequestedTransactions(NodeId id) const
{
    LOCK(g_chain_mutex);
    return m_txrequest.RequestedCount(id);
}

// Turns an announcement into a candidate request with an earliest time. The delays add up: a txid
// from a non-preferred, overloaded peer, while wtxid peers are connected, waits for all three.
void PeerManager::TrackTxAnnouncement(const CNode& node, const GenTxid& gtxid, int64_t now_micros)
{
    AssertLockHeld(g_chain_mutex);
    const NodeId id = node.nNodeId;
    const bool relay_perm = NetPermissionSet::HasFlag(node.m_permissions, NetPermissionFlag::Relay);
    // At the cap the announcement is dropped without a trace or a penalty. Peers with the relay
    // permission are exempt from this cap and from the overload delay below.
    if (!relay_perm && m_txrequest.Count(id) >= TX_ANNOUNCEMENTS_PER_PEER_MAX) return;
    const NodeState* state = m_state->GetNodeState(id);
    const bool preferred = state && state->m_preferred_download;
    int64_t delay = 0;
    if (!preferred) delay += NON_PREFERRED_TX_DELAY;
    // Holding txid announcements back gives peers that announce by wtxid the chance to be asked
    // first.
    if (!gtxid.IsWtxid() && m_state->m_wtxid_relay_peers > 0) delay += TXID_ANNOUNCE_DELAY;
    // Too many requests in flight only postpones the next one; it does not refuse it.
    if (!relay_perm && m_txrequest.RequestedCount(id) >= TX_REQUESTS_IN_FLIGHT_MAX) delay += OVERLOADED_TX_DELAY;
    m_txrequest.NoteAnnouncement(id, gtxid, preferred, std::chrono::microseconds(now_micros + delay));
}

// Takes one transaction through to an outcome: already held, accepted, kept as an orphan, or
// rejected. Each outcome also has to settle the request tracker, or other peers would still be
// asked for the same hash.
void PeerManager::HandleTx(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    if ((!m_options.relay_transactions && !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Relay)) || !pfrom.m_txrelay) {
        LogCategoryFormatted(RADuz::NET, "transaction sent in violation of protocol peer=%d\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    CTransactionRef ptx;
    vRecv >> ptx;
    const CTransaction& tx = *ptx;
    const uint256& txid = ptx->GetHash();
    const uint256& wtxid = ptx->GetWitnessTxid();

    // Both locks are held to the end because acceptance, the orphan pool and the reject filter are
    // updated together, and ProcessOrphanTx asserts both.
    LOCK2(g_chain_mutex, g_orphan_mutex);
    PeerRef peer = m_state->FindPeer(pfrom.nNodeId);
    // The peer may have been removed by now, and its orphan work set is needed below.
    if (!peer) return;
    const NodeState* state = m_state->GetNodeState(pfrom.nNodeId);
    const bool relays_wtxid = state && state->m_relays_wtxid;
    pfrom.MarkInventoryKnown(relays_wtxid ? wtxid : txid);
    if (relays_wtxid && txid != wtxid) pfrom.MarkInventoryKnown(txid);

    // The request may have been made by either hash, so the answer is noted under the txid and,
    // when there is a witness, under the wtxid too.
    m_txrequest.NoteResponse(pfrom.nNodeId, txid);
    if (tx.HasWitnessData()) m_txrequest.NoteResponse(pfrom.nNodeId, wtxid);

    // Looked up by wtxid, because a copy with the same txid but another witness may still deserve
    // validation.
    if (m_state->AlreadyHaveTx(m_chainman, GenTxid(true, wtxid), m_mempool)) {
        // A peer that sends one of our own holds it: its initial broadcast is done.
        m_mempool.DropUnbroadcastTx(txid);
        if (NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::ForceRelay)) {
            // The earlier hit may have come from the orphans, the rejects or the confirmed set, so
            // only a transaction really in the pool is relayed by force.
            if (!m_mempool.ContainsTx(txid)) {
                LogFormatted("Not relaying non-mempool transaction %s from forcerelay peer=%d\n", txid.ToText(), pfrom.nNodeId);
            } else {
                LogFormatted("Force relaying tx %s from peer=%d\n", txid.ToText(), pfrom.nNodeId);
                m_state->RelayTransaction(txid, wtxid, m_connman);
            }
        }
        return;
    }

    TxValidationState state_tx;
    std::list<CTransactionRef> replaced;
    if (AcceptToMemoryPool(m_chainman.ActiveChainstate(), m_mempool, state_tx, ptx, &replaced, false)) {
        m_mempool.check(m_chainman.ActiveChainstate().CoinsTip(), ActiveChain().Height() + 1);
        // Nobody needs to be asked for it any more, whichever hash it was announced under.
        m_txrequest.DropTxHash(txid);
        m_txrequest.DropTxHash(wtxid);
        m_state->RelayTransaction(txid, wtxid, m_connman);
        // Orphans that waited for this transaction join the peer's work set. The ProcessOrphanTx
        // call below settles at most one of them, and the rest stay in the set.
        for (const uint256& child : m_state->m_orphans.OrphansSpendingOutputsOf(tx)) peer->m_orphan_work.insert(child);
        pfrom.nLastNewTxTime = GetTime();
        LogCategoryFormatted(RADuz::MEMPOOL, "AcceptToMemoryPool: peer=%d: accepted %s (poolsz %u txn, %u kB)\n",
                             pfrom.nNodeId, txid.ToText(), m_mempool.EntryCount(), m_mempool.MemoryUsage() / 1000);
        for (const CTransactionRef& removed : replaced) m_state->m_orphans.RememberExtraTransaction(removed);
        ProcessOrphanTx(peer->m_orphan_work);
    } else if (state_tx.GetResult() == TxValidationResult::TX_INPUTS_MISSING) {
        std::vector<uint256> parents;
        parents.reserve(tx.vin.size());
        for (const CTxIn& in : tx.vin) parents.push_back(in.prevout.hash);
        // Several inputs may spend the same parent, and sorting lets unique drop the repeats:
        // inputs spending A:0, B:0 and A:1 leave just A and B.
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        // An input names its parent by txid alone, so this matches only rejects that were stored
        // under their txid, not those stored under a differing wtxid.
        const bool rejected_parent = std::any_of(parents.begin(), parents.end(),
                                                 [this](const uint256& p) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return m_state->m_recent_rejects->ContainsBytes(p); });
        if (rejected_parent) {
            LogCategoryFormatted(RADuz::MEMPOOL, "not keeping orphan with rejected parents %s\n", txid.ToText());
            // The missing parent was refused, and that does not depend on this transaction's
            // witness, so both hashes are rejected.
            m_state->m_recent_rejects->InsertBytes(txid);
            m_state->m_recent_rejects->InsertBytes(wtxid);
            m_txrequest.DropTxHash(txid);
            m_txrequest.DropTxHash(wtxid);
        } else {
            const int64_t now = GetMockableMicros();
            // The sender is asked for the parents, as it is likely to have them. They are tracked
            // by txid, the only hash an input carries, and those already held are skipped.
            for (const uint256& parent : parents) {
                pfrom.MarkInventoryKnown(parent);
                const GenTxid gtxid(false, parent);
                if (!m_state->AlreadyHaveTx(m_chainman, gtxid, m_mempool)) TrackTxAnnouncement(pfrom, gtxid, now);
            }
            m_state->m_orphans.AddOrphanTx(ptx, pfrom.nNodeId);
            // The orphan pool now answers for the transaction in AlreadyHaveTx, so pending
            // requests for it can go.
            m_txrequest.DropTxHash(txid);
            m_txrequest.DropTxHash(wtxid);
            const unsigned int evicted = m_state->m_orphans.TrimOrphanPool(m_options.max_orphan_tx);
            if (evicted > 0) LogCategoryFormatted(RADuz::MEMPOOL, "mapOrphan overflow, removed %u tx\n", evicted);
        }
    } else if (state_tx.GetResult() != TxValidationResult::TX_WITNESS_MISSING) {
        // A missing witness is deliberately not recorded. A stripped copy has a wtxid equal to its
        // txid, so rejecting it would also block the full transaction when it is requested by
        // txid.
        m_state->m_recent_rejects->InsertBytes(wtxid);
        m_txrequest.DropTxHash(wtxid);
        // Nonstandard inputs are a matter of the outputs being spent, which the txid already
        // fixes. Another witness cannot help, so the txid is rejected as well.
        if (state_tx.GetResult() == TxValidationResult::TX_INPUTS_NONSTANDARD && wtxid != txid) {
            m_state->m_recent_rejects->InsertBytes(txid);
            m_txrequest.DropTxHash(txid);
        }
        // The size bound keeps one large rejected transaction from taking up the memory of the
        // extra store.
        if (TxMemoryUsage(tx) < MAX_EXTRA_TX_MEMORY) m_state->m_orphans.RememberExtraTransaction(ptx);
    }
    // Reached after every failure, including missing inputs; the validation state tells
    // PunishForInvalidTx what kind it was.
    if (state_tx.IsInvalid()) {
        LogCategoryFormatted(RADuz::MEMPOOLREJ, "%s from peer=%d was not accepted: %s\n", txid.ToText(), pfrom.nNodeId,
                             state_tx.ToString());
        PunishForInvalidTx(pfrom.nNodeId, state_tx, "");
    }
}

// Works through the set until one orphan is accepted or refused, then stops, which bounds the work
// per call. With A, B and C queued, if A still lacks inputs and B is accepted, C and any children
// of B remain in the caller's set for a later call.
void PeerManager::ProcessOrphanTx(std::set<uint256>& orphan_work)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(g_orphan_mutex);
    while (!orphan_work.empty()) {
        // Copied, since the erase on the next line destroys the element.
        const uint256 txid = *orphan_work.begin();
        orphan_work.erase(orphan_work.begin());
        const auto orphan = m_state->m_orphans.GetOrphanTx(txid);
        // The orphan may have been evicted or settled since it was queued.
        if (!orphan) continue;
        const CTransactionRef& tx = orphan->first;
        // Penalties go to the peer that supplied the orphan, which need not be the one whose work
        // set is being processed.
        const NodeId from = orphan->second;
        TxValidationState state;
        std::list<CTransactionRef> replaced;
        if (AcceptToMemoryPool(m_chainman.ActiveChainstate(), m_mempool, state, tx, &replaced, false)) {
            LogCategoryFormatted(RADuz::MEMPOOL, "   accepted orphan tx %s\n", txid.ToText());
            m_state->RelayTransaction(txid, tx->GetWitnessTxid(), m_connman);
            // Children go into the same set, so a chain of orphans resolves one link per call.
            for (const uint256& child : m_state->m_orphans.OrphansSpendingOutputsOf(*tx)) orphan_work.insert(child);
            m_state->m_orphans.EraseOrphanTx(txid);
            for (const CTransactionRef& removed : replaced) m_state->m_orphans.RememberExtraTransaction(removed);
            break;
        }
        // Another parent is still missing. The orphan stays in the pool and is queued again once a
        // transaction it spends from is accepted.
        if (state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) continue;
        if (state.IsInvalid()) {
            LogCategoryFormatted(RADuz::MEMPOOL, "   invalid orphan tx %s from peer=%d. %s\n", txid.ToText(), from,
                                 state.ToString());
            PunishForInvalidTx(from, state, "");
        }
        LogCategoryFormatted(RADuz::MEMPOOL, "   removed orphan tx %s\n", txid.ToText());
        // The same rule as in HandleTx: a missing witness is never recorded as a rejection, and
        // the txid is added only for nonstandard inputs.
        if (state.GetResult() != TxValidationResult::TX_WITNESS_MISSING) {
            Assert(m_state->m_recent_rejects != nullptr);
            m_state->m_recent_rejects->InsertBytes(tx->GetWitnessTxid());
            if (state.GetResult() == TxValidationResult::TX_INPUTS_NONSTANDARD && tx->GetWitnessTxid() != txid) {
                m_state->m_recent_rejects->InsertBytes(txid);
            }
        }
        m_state->m_orphans.EraseOrphanTx(txid);
        break;
    }
    m_mempool.check(m_chainman.ActiveChainstate().CoinsTip(), ActiveChain().Height() + 1);
}

// Only raises a flag; SendInventory builds the answer in its next due round. Requests repeated
// before then collapse into one answer.
void PeerManager::HandleMempoolRequest(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    const bool mempool_perm = NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Mempool);
    const bool noban = NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::NoBan);
    if (!(pfrom.nServicesOffered & NODE_BLOOM) && !mempool_perm) {
        // A peer with the no-ban permission has its request ignored but keeps its connection.
        if (!noban) {
            LogCategoryFormatted(RADuz::NET, "mempool request with bloom filters disabled, disconnect peer=%d\n", pfrom.nNodeId);
            pfrom.fMarkedForDisconnect = true;
        }
        return;
    }
    // The mempool permission also lets a request through when the outbound limit has been reached.
    if (m_connman.OutboundLimitReached(false) && !mempool_perm) {
        if (!noban) {
            LogCategoryFormatted(RADuz::NET, "mempool request with bandwidth limit reached, disconnect peer=%d\n",
                                 pfrom.nNodeId);
            pfrom.fMarkedForDisconnect = true;
        }
        return;
    }
    if (pfrom.m_txrelay) {
        LOCK(pfrom.m_txrelay->cs_txAnnounce);
        pfrom.m_txrelay->fMempoolRequested = true;
    }
}

// Sends the queued block hashes at once, but transactions only when the peer's announcement round
// is due. Entries beyond the round's limit stay queued for the next one.
void PeerManager::SendInventory(CNode& pto, int64_t now)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(pto.cs_announce);
    std::vector<CInv> inv;
    inv.reserve(std::max<size_t>(pto.vBlockInvQueue.size(), 35));
    auto append = [&](const CInv& entry) {
        inv.push_back(entry);
        // Flushing at exactly the maximum keeps any inv message from exceeding it; the remainder
        // goes out at the end of the method.
        if (inv.size() == MAX_INV_SZ) {
            Push(pto, 0, NetMsgType::INV, inv);
            inv.clear();
        }
    };
    for (const uint256& hash : pto.vBlockInvQueue) append(CInv(MSG_BLOCK, hash));
    pto.vBlockInvQueue.clear();

    if (pto.m_txrelay) {
        TxRelayState& relay = *pto.m_txrelay;
        NodeState* state = m_state->GetNodeState(pto.nNodeId);
        const bool relays_wtxid = state && state->m_relays_wtxid;
        const uint32_t tx_type = relays_wtxid ? MSG_WTX : MSG_TX;
        LOCK(relay.cs_txAnnounce);
        bool due = false;
        if (relay.m_next_tx_announce < now) {
            due = true;
            relay.m_next_tx_announce = pto.m_connection_type == ConnectionType::INBOUND
                                           ? m_connman.NextInboundInvTime(now, INBOUND_INVENTORY_BROADCAST_INTERVAL)
                                           : PoissonSendTime(now, OUTBOUND_INVENTORY_BROADCAST_INTERVAL);
        } else if (NetPermissionSet::HasFlag(pto.m_permissions, NetPermissionFlag::NoBan)) {
            // Peers with the no-ban permission get a round on every call, and the timer is left as
            // it was.
            due = true;
        }
        if (due) {
            {
                // The block ends this lock early, because it is taken again below, inside the
                // mempool answer and for the announcement loop.
                LOCK(relay.cs_bloom);
                if (!relay.fRelayTransactions) {
                    // The peer wants no transaction relay, so its backlog is discarded rather than
                    // kept. A pending mempool request is still answered below.
                    relay.setTxAnnounce.clear();
                    relay.setTxAnnounceAgain.clear();
                }
            }
            const CAmount filter_rate = WITH_LOCK(relay.cs_feerate, return relay.nPeerFeeFilter);
            const CFeeRate filter(filter_rate);
            // The answer covers the whole pool, ignoring both the broadcast limit and what the
            // peer already knows. The fee and bloom filters still apply.
            if (relay.fMempoolRequested) {
                const std::vector<MempoolTxInfo> infos = m_mempool.AllEntryInfo();
                relay.fMempoolRequested = false;
                LOCK(relay.cs_bloom);
                for (const MempoolTxInfo& info : infos) {
                    const uint256& hash = relays_wtxid ? info.tx->GetWitnessTxid() : info.tx->GetHash();
                    // Removed before the filters run, so an entry is neither announced twice in
                    // this round nor kept queued after failing a filter.
                    relay.setTxAnnounce.erase(hash);
                    relay.setTxAnnounceAgain.erase(hash);
                    if (filter_rate && info.fee < filter.GetCombinedFee(info.vsize, info.mwebWeight)) continue;
                    // Matching can modify the filter, hence the lock, and it runs after the
                    // cheaper fee test. A fee rate of zero means no fee filter.
                    if (relay.pBloomFilter && !relay.pBloomFilter->MatchAndUpdate(*info.tx)) continue;
                    relay.filterKnownTx.InsertBytes(hash);
                    append(CInv(tx_type, hash));
                }
                relay.m_last_mempool_request = GetTime();
            }

            std::vector<uint256> heap(relay.setTxAnnounce.begin(), relay.setTxAnnounce.end());
            // A max-heap whose top is the entry the pool ranks first.
            auto after = [&](const uint256& a, const uint256& b) {
                return m_mempool.CompareByDepthAndScore(b, a, relays_wtxid);
            };
            // A heap avoids sorting the whole backlog when only the first entries up to the limit
            // are taken.
            std::make_heap(heap.begin(), heap.end(), after);
            const unsigned int limit = InventoryBroadcastLimit(relay.setTxAnnounce.size());
            unsigned int announced = 0;
            LOCK(relay.cs_bloom);
            // Only entries that pass all checks count towards the limit; skipped ones do not use
            // it up.
            while (!heap.empty() && announced < limit) {
                std::pop_heap(heap.begin(), heap.end(), after);
                const uint256 hash = heap.back();
                heap.pop_back();
                // Erased before the checks, so a hash that fails one is dropped for good instead
                // of returning every round.
                relay.setTxAnnounce.erase(hash);
                const bool again = relay.setTxAnnounceAgain.erase(hash) != 0;
                if (!again && relay.filterKnownTx.ContainsBytes(hash)) continue;
                // Looked up afresh, as the transaction may have left the pool since it was queued.
                const MempoolTxInfo info = m_mempool.EntryInfo(GenTxid(relays_wtxid, hash));
                if (!info.tx) continue;
                if (filter_rate && info.fee < filter.GetCombinedFee(info.vsize, info.mwebWeight)) continue;
                if (relay.pBloomFilter && !relay.pBloomFilter->MatchAndUpdate(*info.tx)) continue;
                if (state) state->m_recently_announced.InsertBytes(hash);
                announced++;
                // Entries are appended with one fixed lifetime, so the oldest is at the front and
                // the loop can stop at the first one still alive.
                while (!m_state->m_relay_tx_expiry.empty() && m_state->m_relay_tx_expiry.front().first < now) {
                    m_state->m_relay_tx_cache.erase(m_state->m_relay_tx_expiry.front().second);
                    m_state->m_relay_tx_expiry.pop_front();
                }
                for (const uint256& key : {info.tx->GetHash(), info.tx->GetWitnessTxid()}) {
                    auto ret = m_state->m_relay_tx_cache.emplace(key, info.tx);
                    // The expiry is added only for a new cache entry. That keeps one expiry per
                    // iterator, so none is erased twice, and it also covers equal hashes;
                    // announcing again does not extend the lifetime.
                    if (ret.second) m_state->m_relay_tx_expiry.emplace_back(now + RELAY_TX_CACHE_TIME, ret.first);
                }
                append(CInv(tx_type, hash));
                relay.filterKnownTx.InsertBytes(hash);
                // A wtxid peer gets the txid marked too, so the transaction counts as known under
                // either hash.
                if (hash != info.tx->GetHash()) relay.filterKnownTx.InsertBytes(info.tx->GetHash());
            }
        }
    }
    if (!inv.empty()) Push(pto, 0, NetMsgType::INV, inv);
}

void PeerManager::AddTxRequests(CNode& pto, int64_t now, std::vector<CInv>& get_data)
{
    AssertLockHeld(g_chain_mutex);
    std::vector<std::pair<NodeId, GenTxid>> expired;
    const std::vector<GenTxid> due = m_txrequest.DueRequests(pto.nNodeId, std::chrono::microseconds(now), &expired);
    // Requests that timed out are only logged here; the peer in each pair is the one that failed
    // to answer.
    for (const auto& [peer, gtxid] : expired) {
        LogCategoryFormatted(RADuz::NET, "timeout of inflight %s %s from peer=%d\n", gtxid.IsWtxid() ? "wtx" : "tx",
                             gtxid.GetHash().ToText(), peer);
    }
    for (const GenTxid& gtxid : due) {
        // The transaction may have arrived from someone else since it was announced, so it is
        // checked again before bandwidth is spent.
        if (m_state->AlreadyHaveTx(m_chainman, gtxid, m_mempool)) {
            m_txrequest.DropTxHash(gtxid.GetHash());
            continue;
        }
        LogCategoryFormatted(RADuz::NET, "Requesting %s %s peer=%d\n", gtxid.IsWtxid() ? "wtx" : "tx",
                             gtxid.GetHash().ToText(), pto.nNodeId);
        get_data.emplace_back(gtxid.IsWtxid() ? MSG_WTX : (MSG_TX | m_state->InvFlagsForPeer(pto.nNodeId, pto.nServicesOffered)),
                              gtxid.GetHash());
        // Starts the timeout. If neither a tx nor a notfound arrives by then, a later DueRequests
        // call can report the request as expired.
        m_txrequest.NoteRequested(pto.nNodeId, gtxid.GetHash(), std::chrono::microseconds(now + TX_REQUEST_TIMEOUT));
    }
}

// Tells the peer the lowest fee rate worth announcing to us, sending only when the value has
// changed and the timer has run out.
void PeerManager::MaybeSendFeefilter(CNode& pto, int64_t now)
{
    if (!pto.m_txrelay || pto.nCommonVersion < FEEFILTER_VERSION ||
        !m_options.fee_filter ||
        NetPermissionSet::HasFlag(pto.m_permissions, NetPermissionFlag::ForceRelay)) {
        return;
    }
    TxRelayState& relay = *pto.m_txrelay;
    CAmount current = m_mempool.RollingMinFee(m_mempool.Policy().max_pool_bytes).GetFee(1000);
    static FeeFilterQuantizer quantizer(CFeeRate(1000));
    // The rounded maximum is kept because the value sent was rounded as well; comparing with the
    // raw constant could miss it.
    static const CAmount ibd_filter = quantizer.Round(MAX_FEEFILTER);
    if (InIbd()) {
        // During initial block download the maximum asks peers for practically no transactions.
        current = MAX_FEEFILTER;
    } else if (relay.nSentFeeFilter == ibd_filter) {
        // The last value sent was the download-time maximum, so the timer is cleared and the real
        // filter goes out in this call.
        relay.nNextFeeFilterTime = 0;
    }
    if (relay.nNextFeeFilterTime < now) {
        // Rounding down must not advertise less than the minimum relay fee, below which
        // transactions are refused anyway.
        const CAmount value = std::max(quantizer.Round(current), m_mempool.Policy().min_relay_fee.GetFee(1000));
        if (value != relay.nSentFeeFilter) {
            Push(pto, 0, NetMsgType::FEEFILTER, value);
            relay.nSentFeeFilter = value;
        }
        relay.nNextFeeFilterTime = PoissonSendTime(now, AVG_FEEFILTER_BROADCAST_INTERVAL);
    } else if (now + MAX_FEEFILTER_CHANGE_DELAY * 1000000 < relay.nNextFeeFilterTime &&
               (current < 3 * relay.nSentFeeFilter / 4 || current > 4 * relay.nSentFeeFilter / 3)) {
        // A large change brings the next send forward. With 3000 last sent, a current value under
        // 2250 or over 4000 qualifies. The timer must be further off than the maximum delay, so
        // this can shorten the wait but not lengthen it.
        relay.nNextFeeFilterTime = now + FastRandomContext().randrange(MAX_FEEFILTER_CHANGE_DELAY) * 1000000;
    }
}

// Queues every unbroadcast transaction again and then reschedules itself. As these are still
// marked unbroadcast, RelayTransaction announces them even to peers that were told before.
void PeerManager::ReattemptInitialBroadcast(CScheduler& scheduler)
{
    for (const uint256& txid : m_mempool.GetUnbroadcastTxids()) {
        CTransactionRef tx = m_mempool.FindTx(txid);
        if (tx) {
            RelayTransaction(txid, tx->GetWitnessTxid());
        } else {
            // The transaction has left the pool, so there is nothing to announce and its entry is
            // cleared.
            m_mempool.DropUnbroadcastTx(txid, true);
        }
    }
    // Between 10 minutes and just under 15, redrawn each time so that the rounds keep no fixed
    // rhythm.
    const auto delta = std::chrono::milliseconds(10 * 60 * 1000 + FastRandomContext().randrange(300000));
    // The task holds this object and the scheduler by reference, so both must outlive it.
    scheduler.ScheduleAfter([this, &scheduler] { ReattemptInitialBroadcast(scheduler); }, delta);
}

void PeerManager::HandleNotFound(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    std::vector<CInv> inv;
    vRecv >> inv;
    // An oversized list is ignored as a whole, without a penalty.
    if (inv.size() <= MAX_NOTFOUND_SZ) {
        LOCK(g_chain_mutex);
        for (const CInv& entry : inv) {
            // Counting this as a response frees the request now, rather than leaving it to time
            // out.
            if (entry.IsGenTxMsg()) m_txrequest.NoteResponse(pfrom.nNodeId, entry.hash);
        }
    }
}

// Replaces any earlier filter outright. It also turns relay on for a peer that had it off, as
// otherwise SendInventory would keep clearing its queue.
void PeerManager::HandleFilterLoad(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    if (!(pfrom.nServicesOffered & NODE_BLOOM)) {
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    CPeerBloomFilter filter;
    vRecv >> filter;
    if (!filter.IsWithinSizeLimits()) {
        Misbehaving(pfrom.nNodeId, 100, "too-large bloom filter");
    } else if (pfrom.m_txrelay) {
        LOCK(pfrom.m_txrelay->cs_bloom);
        pfrom.m_txrelay->pBloomFilter = std::make_unique<CPeerBloomFilter>(filter);
        pfrom.m_txrelay->fRelayTransactions = true;
    }
}

// Extends a filter that is already loaded. Adding without one, or adding an element over the size
// limit, earns the full penalty; without transaction relay state a valid element is ignored.
void PeerManager::HandleFilterAdd(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    if (!(pfrom.nServicesOffered & NODE_BLOOM)) {
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    std::vector<unsigned char> data;
    vRecv >> data;
    bool bad = false;
    if (data.size() > MAX_FILTERADD_SIZE) {
        bad = true;
    } else if (pfrom.m_txrelay) {
        // SendInventory matches against the same filter under this lock.
        LOCK(pfrom.m_txrelay->cs_bloom);
        if (pfrom.m_txrelay->pBloomFilter) {
            pfrom.m_txrelay->pBloomFilter->InsertBytes(data);
        } else {
            bad = true;
        }
    }
    if (bad) Misbehaving(pfrom.nNodeId, 100, "bad filteradd message");
}

void PeerManager::HandleFilterClear(CNode& pfrom, Peer&, CDataStream&, const MessageContext&)
{
    if (!(pfrom.nServicesOffered & NODE_BLOOM)) {
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    if (!pfrom.m_txrelay) return;
    LOCK(pfrom.m_txrelay->cs_bloom);
    // With no filter set, SendInventory skips the bloom test and the peer hears of everything that
    // passes its fee filter.
    pfrom.m_txrelay->pBloomFilter.reset();
    pfrom.m_txrelay->fRelayTransactions = true;
}

void PeerManager::HandleFeeFilter(CNode& pfrom, Peer&, CDataStream& vRecv, const MessageContext&)
{
    CAmount fee = 0;
    vRecv >> fee;
    // A negative or excessive rate is ignored without a penalty and the previous one stays in
    // force. Zero is valid and switches the filter off.
    if (fee >= 0 && fee <= MAX_FEEFILTER) {
        if (pfrom.m_txrelay) {
            LOCK(pfrom.m_txrelay->cs_feerate);
            pfrom.m_txrelay->nPeerFeeFilter = fee;
        }
        LogCategoryFormatted(RADuz::NET, "received: feefilter of %s from peer=%d\n", CFeeRate(fee).ToFeeString(),
                             pfrom.nNodeId);
    }
}
