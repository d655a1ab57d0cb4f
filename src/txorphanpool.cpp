#include <txorphanpool.h>

#include <logging.h>
#include <policy/policy.h>
#include <random.h>
#include <util/check.h>
#include <util/system.h>
#include <util/time.h>

#include <map>

namespace {

struct OrphanEntry {
    CTransactionRef m_tx;
    NodeId m_from_peer;
    int64_t m_expires_at;
    size_t m_list_pos;
};

using OrphanMap = std::map<uint256, OrphanEntry>;

struct IterLess {
    bool operator()(const OrphanMap::iterator& a, const OrphanMap::iterator& b) const
    {
        return &(*a) < &(*b);
    }
};

OrphanMap g_orphan_map GUARDED_BY(g_orphan_mutex);
std::map<uint256, OrphanMap::iterator> g_orphans_by_witness_id GUARDED_BY(g_orphan_mutex);
std::map<COutPoint, std::set<OrphanMap::iterator, IterLess>> g_orphans_by_spent_outpoint GUARDED_BY(g_orphan_mutex);
std::vector<OrphanMap::iterator> g_orphan_list GUARDED_BY(g_orphan_mutex);
int64_t g_next_orphan_sweep GUARDED_BY(g_orphan_mutex) = 0;
size_t g_extra_txns_next GUARDED_BY(g_orphan_mutex) = 0;

} // namespace

RecursiveMutex g_orphan_mutex;
std::vector<std::pair<uint256, CTransactionRef>> g_extra_txns;

bool AddOrphanTx(const CTransactionRef& tx, NodeId peer)
{
    const uint256& txid = tx->GetHash();
    if (g_orphan_map.count(txid)) return false;

    const int64_t weight = TransactionWeight(*tx);
    if (weight > ORPHAN_WEIGHT_MAX) {
        LogCategoryFormatted(RADuz::MEMPOOL, "ignoring large orphan tx (size: %u, hash: %s)\n", weight, txid.ToHexText());
        return false;
    }

    auto ret = g_orphan_map.emplace(txid, OrphanEntry{tx, peer, GetTime() + ORPHAN_EXPIRE_SECONDS, g_orphan_list.size()});
    Assert(ret.second);
    g_orphan_list.push_back(ret.first);
    g_orphans_by_witness_id.emplace(tx->GetWitnessTxid(), ret.first);
    for (const CTxIn& txin : tx->vin) g_orphans_by_spent_outpoint[txin.prevout].insert(ret.first);

    RememberExtraTransaction(tx);

    LogCategoryFormatted(RADuz::MEMPOOL, "stored orphan tx %s (mapsz %u outsz %u)\n", txid.ToHexText(),
                         g_orphan_map.size(), g_orphans_by_spent_outpoint.size());
    return true;
}

int EraseOrphanTx(const uint256& txid)
{
    auto it = g_orphan_map.find(txid);
    if (it == g_orphan_map.end()) return 0;
    for (const CTxIn& txin : it->second.m_tx->vin) {
        auto it_prev = g_orphans_by_spent_outpoint.find(txin.prevout);
        if (it_prev == g_orphans_by_spent_outpoint.end()) continue;
        it_prev->second.erase(it);
        if (it_prev->second.empty()) g_orphans_by_spent_outpoint.erase(it_prev);
    }

    const size_t old_pos = it->second.m_list_pos;
    Assert(g_orphan_list[old_pos] == it);
    if (old_pos + 1 != g_orphan_list.size()) {
        // Move the last element into the freed slot so removal stays constant-time.
        auto it_last = g_orphan_list.back();
        g_orphan_list[old_pos] = it_last;
        it_last->second.m_list_pos = old_pos;
    }
    g_orphan_list.pop_back();
    g_orphans_by_witness_id.erase(it->second.m_tx->GetWitnessTxid());

    g_orphan_map.erase(it);
    return 1;
}

unsigned int TrimOrphanPool(unsigned int max_orphans)
{
    LOCK(g_orphan_mutex);

    const int64_t now = GetTime();
    if (g_next_orphan_sweep <= now) {
        int erased = 0;
        int64_t min_expiry = now + ORPHAN_EXPIRE_SECONDS - ORPHAN_SWEEP_SECONDS;
        auto it = g_orphan_map.begin();
        while (it != g_orphan_map.end()) {
            auto it_cur = it++;
            if (it_cur->second.m_expires_at <= now) {
                erased += EraseOrphanTx(it_cur->first);
            } else {
                min_expiry = std::min(it_cur->second.m_expires_at, min_expiry);
            }
        }
        // Sweep again once the earliest remaining orphan is past due, batched.
        g_next_orphan_sweep = min_expiry + ORPHAN_SWEEP_SECONDS;
        if (erased > 0) LogCategoryFormatted(RADuz::MEMPOOL, "Erased %d orphan tx due to expiration\n", erased);
    }

    FastRandomContext rng;
    unsigned int evicted = 0;
    while (g_orphan_map.size() > max_orphans) {
        const size_t pos = rng.randrange(g_orphan_list.size());
        EraseOrphanTx(g_orphan_list[pos]->first);
        ++evicted;
    }
    return evicted;
}

void EraseOrphansOfPeer(NodeId peer)
{
    LOCK(g_orphan_mutex);
    int erased = 0;
    auto it = g_orphan_map.begin();
    while (it != g_orphan_map.end()) {
        auto it_cur = it++;
        if (it_cur->second.m_from_peer == peer) erased += EraseOrphanTx(it_cur->first);
    }
    if (erased > 0) LogCategoryFormatted(RADuz::MEMPOOL, "Erased %d orphan tx from peer=%d\n", erased, peer);
}

void EraseOrphansForBlock(const CBlock& block)
{
    std::vector<uint256> to_erase;
    for (const CTransactionRef& tx : block.vtx) {
        for (const CTxIn& txin : tx->vin) {
            auto it = g_orphans_by_spent_outpoint.find(txin.prevout);
            if (it == g_orphans_by_spent_outpoint.end()) continue;
            for (const auto& orphan_it : it->second) to_erase.push_back(orphan_it->first);
        }
    }
    if (to_erase.empty()) return;
    int erased = 0;
    for (const uint256& txid : to_erase) erased += EraseOrphanTx(txid);
    LogCategoryFormatted(RADuz::MEMPOOL, "Erased %d orphan tx included or conflicted by block\n", erased);
}

void RememberExtraTransaction(const CTransactionRef& tx)
{
    const int64_t size = g_option_manager.ReadIntOption("-blockreconstructionextratxn", DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN);
    if (size <= 0) return;
    if (g_extra_txns.empty()) g_extra_txns.resize(static_cast<size_t>(size));
    g_extra_txns[g_extra_txns_next] = std::make_pair(tx->GetWitnessTxid(), tx);
    // The ring keeps the size it was given on first use.
    g_extra_txns_next = (g_extra_txns_next + 1) % g_extra_txns.size();
}

bool HaveOrphanTx(const uint256& hash, bool by_wtxid)
{
    return by_wtxid ? g_orphans_by_witness_id.count(hash) > 0 : g_orphan_map.count(hash) > 0;
}

std::optional<std::pair<CTransactionRef, NodeId>> GetOrphanTx(const uint256& txid)
{
    auto it = g_orphan_map.find(txid);
    if (it == g_orphan_map.end()) return std::nullopt;
    return std::make_pair(it->second.m_tx, it->second.m_from_peer);
}

std::set<uint256> OrphansSpendingOutputsOf(const uint256& txid, size_t n_outputs)
{
    std::set<uint256> ret;
    for (size_t i = 0; i < n_outputs; ++i) {
        auto it = g_orphans_by_spent_outpoint.find(COutPoint(txid, static_cast<uint32_t>(i)));
        if (it == g_orphans_by_spent_outpoint.end()) continue;
        for (const auto& orphan_it : it->second) ret.insert(orphan_it->first);
    }
    return ret;
}

size_t OrphanCount() { return g_orphan_map.size(); }
size_t OrphanOutpointCount() { return g_orphans_by_spent_outpoint.size(); }

void ClearOrphanPool()
{
    LOCK(g_orphan_mutex);
    g_orphans_by_spent_outpoint.clear();
    g_orphans_by_witness_id.clear();
    g_orphan_list.clear();
    g_orphan_map.clear();
    g_next_orphan_sweep = 0;
    g_extra_txns.clear();
    g_extra_txns_next = 0;
}
