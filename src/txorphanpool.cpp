/*
 * Stores transactions waiting for their parents under their txid, with side indexes by witness id,
 * spent outpoint and spent MWEB output, plus a vector of positions. These hold iterators into
 * m_orphan_map, so AddOrphanTx and EraseOrphanTx change them together, and the other erasing
 * paths, except the full clear, go through EraseOrphanTx. TrimOrphanPool applies expiry and size
 * limits, and the query methods turn a parent transaction or block into the orphans that spend
 * from it. A separate ring remembers recent additions, even after the orphan is erased.
 */
#include <txorphanpool.h>

#include <logging.h>
#include <policy/policy.h>
#include <random.h>
#include <util/check.h>
#include <util/time.h>

#include <algorithm>

// Recursive, so a thread already holding it can call TrimOrphanPool, EraseOrphansOfPeer or
// ClearOrphanPool, which lock it themselves.
RecursiveMutex g_orphan_mutex;

bool TxOrphanPool::AddOrphanTx(const CTransactionRef& tx, NodeId peer)
{
    const uint256& txid = tx->GetHash();
    // A duplicate or oversized transaction returns before the ring is touched, so it is not
    // remembered there either. A weight of exactly ORPHAN_WEIGHT_MAX is still accepted.
    if (m_orphan_map.count(txid)) return false;

    const int64_t weight = TransactionWeight(*tx);
    if (weight > ORPHAN_WEIGHT_MAX) {
        LogCategoryFormatted(RADuz::MEMPOOL, "ignoring large orphan tx (size: %u, hash: %s)\n", weight, txid.ToHexText());
        return false;
    }

    // The list size before the push_back below is the slot this orphan will occupy, which
    // EraseOrphanTx relies on.
    auto ret = m_orphan_map.emplace(txid, OrphanEntry{tx, peer, GetTime() + ORPHAN_EXPIRE_SECONDS, m_orphan_list.size()});
    Assert(ret.second);
    m_orphan_list.push_back(ret.first);
    m_orphans_by_witness_id.emplace(tx->GetWitnessTxid(), ret.first);
    for (const CTxIn& txin : tx->vin) m_orphans_by_spent_outpoint[txin.prevout].insert(ret.first);
    // An MWEB-only orphan has no transparent input: its parents are known by the MWEB outputs it spends.
    if (tx->mweb_transaction) {
        for (const Input& input : tx->mweb_transaction->GetInputs()) m_orphans_by_spent_mweb_output[input.GetOutputID()].insert(ret.first);
    }

    RememberExtraTransaction(tx);

    LogCategoryFormatted(RADuz::MEMPOOL, "stored orphan tx %s (mapsz %u outsz %u)\n", txid.ToHexText(),
                         m_orphan_map.size(), m_orphans_by_spent_outpoint.size());
    return true;
}

int TxOrphanPool::EraseOrphanTx(const uint256& txid)
{
    auto it = m_orphan_map.find(txid);
    if (it == m_orphan_map.end()) return 0;
    for (const CTxIn& txin : it->second.m_tx->vin) {
        auto it_prev = m_orphans_by_spent_outpoint.find(txin.prevout);
        // Reached when two inputs name the same outpoint and the first pass already dropped the
        // emptied set.
        if (it_prev == m_orphans_by_spent_outpoint.end()) continue;
        it_prev->second.erase(it);
        // Empty sets are dropped, so the index size counts outpoints that some orphan still
        // spends.
        if (it_prev->second.empty()) m_orphans_by_spent_outpoint.erase(it_prev);
    }
    if (it->second.m_tx->mweb_transaction) {
        for (const Input& input : it->second.m_tx->mweb_transaction->GetInputs()) {
            auto it_prev = m_orphans_by_spent_mweb_output.find(input.GetOutputID());
            if (it_prev == m_orphans_by_spent_mweb_output.end()) continue;
            it_prev->second.erase(it);
            if (it_prev->second.empty()) m_orphans_by_spent_mweb_output.erase(it_prev);
        }
    }

    const size_t old_pos = it->second.m_list_pos;
    Assert(m_orphan_list[old_pos] == it);
    // The moved orphan must record its new slot: erasing slot 1 of 4 puts slot 3 there and sets
    // its m_list_pos to 1. An orphan already last is just popped.
    if (old_pos + 1 != m_orphan_list.size()) {
        // Move the last element into the freed slot so removal stays constant-time.
        auto it_last = m_orphan_list.back();
        m_orphan_list[old_pos] = it_last;
        it_last->second.m_list_pos = old_pos;
    }
    m_orphan_list.pop_back();
    m_orphans_by_witness_id.erase(it->second.m_tx->GetWitnessTxid());

    // Comes last, because the steps above read the transaction through it, and txid may refer to
    // the key being freed.
    m_orphan_map.erase(it);
    return 1;
}

unsigned int TxOrphanPool::TrimOrphanPool(unsigned int max_orphans)
{
    LOCK(g_orphan_mutex);

    const int64_t now = GetTime();
    if (m_next_orphan_sweep <= now) {
        int erased = 0;
        // This start value caps the wait: with no orphan left, the next sweep falls
        // ORPHAN_EXPIRE_SECONDS from now. An orphan due in 100 seconds, if that is sooner, puts it
        // at 100 + ORPHAN_SWEEP_SECONDS.
        int64_t min_expiry = now + ORPHAN_EXPIRE_SECONDS - ORPHAN_SWEEP_SECONDS;
        auto it = m_orphan_map.begin();
        while (it != m_orphan_map.end()) {
            auto it_cur = it++;
            if (it_cur->second.m_expires_at <= now) {
                erased += EraseOrphanTx(it_cur->first);
            } else {
                min_expiry = std::min(it_cur->second.m_expires_at, min_expiry);
            }
        }
        // Sweep again once the earliest remaining orphan is past due, batched.
        m_next_orphan_sweep = min_expiry + ORPHAN_SWEEP_SECONDS;
        if (erased > 0) LogCategoryFormatted(RADuz::MEMPOOL, "Erased %d orphan tx due to expiration\n", erased);
    }

    // Peers' orphans and the node's own (NO_PEER) are held to their limits apart: a peer's orphans must not push out
    // what a reorganisation took out of the pool, which no peer may send again.
    std::vector<uint256> from_peers, kept;
    // Txids are copied out, because an eviction can reorder m_orphan_list.
    for (const OrphanMap::iterator& it : m_orphan_list) (it->second.m_from_peer == NO_PEER ? kept : from_peers).push_back(it->first);
    FastRandomContext rng;
    unsigned int evicted = 0;
    for (auto [txids, limit] : {std::make_pair(&from_peers, size_t{max_orphans}), std::make_pair(&kept, MAX_KEPT_ORPHANS)}) {
        while (txids->size() > limit) {
            // The victim is random, and the last txid then fills its place, so the next draw stays
            // uniform. With 103 peer orphans and a limit of 100, three go. Expired orphans are not
            // part of the returned count.
            const size_t pos = rng.randrange(txids->size());
            EraseOrphanTx((*txids)[pos]);
            (*txids)[pos] = txids->back();
            txids->pop_back();
            ++evicted;
        }
    }
    return evicted;
}

void TxOrphanPool::EraseOrphansOfPeer(NodeId peer)
{
    LOCK(g_orphan_mutex);
    int erased = 0;
    auto it = m_orphan_map.begin();
    while (it != m_orphan_map.end()) {
        auto it_cur = it++;
        if (it_cur->second.m_from_peer == peer) erased += EraseOrphanTx(it_cur->first);
    }
    if (erased > 0) LogCategoryFormatted(RADuz::MEMPOOL, "Erased %d orphan tx from peer=%d\n", erased, peer);
}

void TxOrphanPool::EraseOrphansForBlock(const CBlock& block)
{
    // Collected first, because EraseOrphanTx changes the very sets being walked. An orphan that
    // shares two inputs with the block is listed twice; the second erase finds nothing and adds 0.
    std::vector<uint256> to_erase;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxIn& txin : tx->vin) {
            auto it = m_orphans_by_spent_outpoint.find(txin.prevout);
            if (it == m_orphans_by_spent_outpoint.end()) continue;
            for (const auto& orphan_it : it->second) to_erase.push_back(orphan_it->first);
        }
    }
    if (block.mweb_extension) {
        for (const Input& input : block.mweb_extension->GetInputs()) {
            auto it = m_orphans_by_spent_mweb_output.find(input.GetOutputID());
            if (it == m_orphans_by_spent_mweb_output.end()) continue;
            for (const auto& orphan_it : it->second) to_erase.push_back(orphan_it->first);
        }
    }
    if (to_erase.empty()) return;
    int erased = 0;
    for (const uint256& txid : to_erase) erased += EraseOrphanTx(txid);
    LogCategoryFormatted(RADuz::MEMPOOL, "Erased %d orphan tx included or conflicted by block\n", erased);
}

void TxOrphanPool::SetExtraRingSize(int64_t size)
{
    // A negative size counts as 0, which turns the ring off. Setting a size also forgets what the
    // ring held.
    m_extra_ring_size = static_cast<size_t>(std::max<int64_t>(size, 0));
    m_extra_txns.clear();
    m_extra_txns_next = 0;
}

void TxOrphanPool::RememberExtraTransaction(const CTransactionRef& tx)
{
    if (m_extra_ring_size == 0) return;
    // Allocated on first use. Once full, the newest overwrites the oldest: with a size of 3 the
    // slots run 0, 1, 2, 0.
    if (m_extra_txns.empty()) m_extra_txns.resize(m_extra_ring_size);
    m_extra_txns[m_extra_txns_next] = std::make_pair(tx->GetWitnessTxid(), tx);
    m_extra_txns_next = (m_extra_txns_next + 1) % m_extra_txns.size();
}

bool TxOrphanPool::HaveOrphanTx(const uint256& hash, bool by_wtxid) const
{
    return by_wtxid ? m_orphans_by_witness_id.count(hash) > 0 : m_orphan_map.count(hash) > 0;
}

std::optional<std::pair<CTransactionRef, NodeId>> TxOrphanPool::GetOrphanTx(const uint256& txid) const
{
    auto it = m_orphan_map.find(txid);
    if (it == m_orphan_map.end()) return std::nullopt;
    return std::make_pair(it->second.m_tx, it->second.m_from_peer);
}

// Covers transparent outputs alone, as a txid and a count say nothing of MWEB outputs; the
// overload taking the transaction covers both.
std::set<uint256> TxOrphanPool::OrphansSpendingOutputsOf(const uint256& txid, size_t n_outputs) const
{
    std::set<uint256> ret;
    for (size_t i = 0; i < n_outputs; ++i) {
        auto it = m_orphans_by_spent_outpoint.find(COutPoint(txid, static_cast<uint32_t>(i)));
        if (it == m_orphans_by_spent_outpoint.end()) continue;
        for (const auto& orphan_it : it->second) ret.insert(orphan_it->first);
    }
    return ret;
}

void TxOrphanPool::CollectSpenders(const COutPoint& out, std::set<uint256>& txids) const
{
    auto it = m_orphans_by_spent_outpoint.find(out);
    if (it == m_orphans_by_spent_outpoint.end()) return;
    for (const auto& orphan_it : it->second) txids.insert(orphan_it->first);
}

void TxOrphanPool::CollectSpenders(const mw::Hash& output_id, std::set<uint256>& txids) const
{
    auto it = m_orphans_by_spent_mweb_output.find(output_id);
    if (it == m_orphans_by_spent_mweb_output.end()) return;
    for (const auto& orphan_it : it->second) txids.insert(orphan_it->first);
}

std::set<uint256> TxOrphanPool::OrphansSpendingOutputsOf(const CTransaction& tx) const
{
    std::set<uint256> ret;
    for (size_t i = 0; i < tx.vout.size(); ++i) CollectSpenders(COutPoint(tx.GetHash(), static_cast<uint32_t>(i)), ret);
    if (tx.mweb_transaction) {
        for (const Output& output : tx.mweb_transaction->GetOutputs()) CollectSpenders(output.GetOutputID(), ret);
    }
    return ret;
}

std::vector<std::pair<uint256, NodeId>> TxOrphanPool::OrphansSpendingOutputsOf(const CBlock& block) const
{
    std::set<uint256> txids;
    for (const CTransactionRef& tx : block.vtx) {
        for (size_t i = 0; i < tx->vout.size(); ++i) CollectSpenders(COutPoint(tx->GetHash(), static_cast<uint32_t>(i)), txids);
    }
    if (block.mweb_extension) {
        // MWEB outputs are taken from the block's extension, not from its transactions.
        for (const Output& output : block.mweb_extension->GetOutputs()) CollectSpenders(output.GetOutputID(), txids);
    }
    std::vector<std::pair<uint256, NodeId>> ret;
    // at() would throw if an index named an erased orphan, which EraseOrphanTx prevents by
    // clearing the indexes first.
    for (const uint256& txid : txids) ret.emplace_back(txid, m_orphan_map.at(txid).m_from_peer);
    return ret;
}

std::vector<std::pair<uint256, NodeId>> TxOrphanPool::AllOrphans() const
{
    // A copy, so the caller can erase orphans while going through it.
    std::vector<std::pair<uint256, NodeId>> ret;
    ret.reserve(m_orphan_map.size());
    for (const auto& [txid, orphan] : m_orphan_map) ret.emplace_back(txid, orphan.m_from_peer);
    return ret;
}

size_t TxOrphanPool::OrphanCount() const { return m_orphan_map.size(); }
size_t TxOrphanPool::OrphanOutpointCount() const { return m_orphans_by_spent_outpoint.size(); }
size_t TxOrphanPool::OrphanMwebOutputCount() const { return m_orphans_by_spent_mweb_output.size(); }

void TxOrphanPool::ClearOrphanPool()
{
    LOCK(g_orphan_mutex);
    // The indexes and the list hold map iterators, so they are emptied before the map.
    m_orphans_by_spent_outpoint.clear();
    m_orphans_by_spent_mweb_output.clear();
    m_orphans_by_witness_id.clear();
    m_orphan_list.clear();
    m_orphan_map.clear();
    // Makes the next TrimOrphanPool sweep at once. The ring keeps its configured size and is
    // allocated again when next used.
    m_next_orphan_sweep = 0;
    m_extra_txns.clear();
    m_extra_txns_next = 0;
}
