/*
 * Orders the unconfirmed transactions, answers lookups on them and keeps the small records beside
 * them. The fee-rate orders share one comparison; some give the views of mapTx their order, and
 * the depth order sorts the listings. Side maps lead from a spent output to its spender and from
 * an MWEB output to its creator; their raw pointers, like the iterators in txHashes, are meant for
 * use under m_pool_mutex while the entry stays in the pool. Lookups that return iterators or raw
 * pointers rely on the caller's lock, while those that return copies or shared references take it
 * themselves. Bounded records of departed txids decide whether a returning transaction counts as
 * unbroadcast.
 */
#include <txmempool.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <hash.h>
#include <logging.h>
#include <memusage.h>
#include <mw/models/tx/TransactionChecks.h>
#include <mw/node/CoinsView.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <protocol.h>
#include <random.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>
#include <util/time.h>
#include <validationinterface.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <list>

// --- Orders ------------------------------------------------------------------

namespace {

/**
 * Compares the rates fee_a / size_a and fee_b / size_b: negative, zero or
 * positive. Rates of positive sizes compare by the products fee_a * size_b
 * and size_a * fee_b. A zero size counts as an infinite rate of the fee's
 * sign, or as the rate 0 with a zero fee, so that entries without a virtual
 * size (MWEB-only transactions) keep the orders strict and transitive.
 */
int CompareFeeRates(double fee_a, double size_a, double fee_b, double size_b)
{
    // Cross-multiplying avoids a division: 1000 over size 200 against 600 over size 100 compares
    // 100000 with 120000 and gives -1, as 5 is below 6.
    if (size_a > 0 && size_b > 0) {
        const double f1 = fee_a * size_b;
        const double f2 = size_a * fee_b;
        return f1 < f2 ? -1 : (f1 > f2 ? 1 : 0);
    }
    // Only b lacks a size here, so the swapped call takes a branch below and cannot recurse a
    // second time.
    if (size_a > 0) return -CompareFeeRates(fee_b, size_b, fee_a, size_a);
    const auto sign = [](double v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    // a has no size: an infinite rate of its fee's sign, or 0 without a fee.
    const int rank_a = sign(fee_a);
    // An infinite rate beats or loses to every finite one by its sign alone; without a fee, a
    // counts as 0 and the result is the opposite of the sign of b's fee.
    if (size_b > 0) return rank_a != 0 ? rank_a : -sign(fee_b);
    const int rank_b = sign(fee_b);
    return rank_a < rank_b ? -1 : (rank_a > rank_b ? 1 : 0);
}

/** The fee and size an entry is scored by among its descendants: the higher of the two rates, its own on a tie. */
std::pair<double, double> DescendantScoreOf(const CTxMemPoolEntry& e)
{
    const double own_fee = double(e.GetModifiedFee()), own_size = double(e.GetTxSize());
    const double package_fee = double(e.GetModFeesWithDescendants()), package_size = double(e.GetSizeWithDescendants());
    // A parent paying 100 for size 200 with a child paying 900 for size 200 has an own rate of 0.5
    // and a package rate of 2.5, so it scores 2.5: a well-paying child lifts its parent in this
    // order.
    if (CompareFeeRates(own_fee, own_size, package_fee, package_size) < 0) return {package_fee, package_size};
    return {own_fee, own_size};
}

/** The fee and size an entry is scored by among its ancestors: the lower of the two rates, its own on a tie. */
std::pair<double, double> AncestorScoreOf(const CTxMemPoolEntry& e)
{
    const double own_fee = double(e.GetModifiedFee()), own_size = double(e.GetTxSize());
    const double package_fee = double(e.GetModFeesWithAncestors()), package_size = double(e.GetSizeWithAncestors());
    // Seen from the child in such a pair, the own rate is 4.5 but the package rate 1000 / 400 =
    // 2.5, so it scores 2.5: a child cannot rank above what it pays together with the ancestors it
    // needs.
    if (CompareFeeRates(own_fee, own_size, package_fee, package_size) > 0) return {package_fee, package_size};
    return {own_fee, own_size};
}

} // namespace

bool CompareTxMemPoolEntryByDescendantScore::operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
{
    const auto [fee_a, size_a] = DescendantScoreOf(a);
    const auto [fee_b, size_b] = DescendantScoreOf(b);
    // Both scores depend on totals that change when relatives come, go or are prioritised, so an
    // entry's totals must be changed through the container's modify for this view to stay sorted.
    const int c = CompareFeeRates(fee_a, size_a, fee_b, size_b);
    // Strictly newer first, so that an entry never sorts before itself.
    if (c == 0) return a.GetTime() > b.GetTime();
    return c < 0;
}

bool CompareTxMemPoolEntryByAncestorScore::operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
{
    const auto [fee_a, size_a] = AncestorScoreOf(a);
    const auto [fee_b, size_b] = AncestorScoreOf(b);
    const int c = CompareFeeRates(fee_a, size_a, fee_b, size_b);
    // Distinct txids never tie here, so the order does not depend on insertion.
    if (c == 0) return a.GetTx().GetHash() < b.GetTx().GetHash();
    return c > 0;
}

bool CompareTxMemPoolEntryByFeeRateScore(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b)
{
    // Uses the fee as paid, not the modified one, so listings sorted this way do not reveal
    // prioritisation.
    const int c = CompareFeeRates(double(a.GetFee()), double(a.GetTxSize()), double(b.GetFee()), double(b.GetTxSize()));
    if (c == 0) return b.GetTx().GetHash() < a.GetTx().GetHash();
    return c > 0;
}

bool CompareTxMemPoolEntryByDepthAndScore(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b)
{
    // An entry has more in-pool ancestors than any of its parents, so this test alone puts parents
    // before children, whatever their fee rates.
    if (a.GetCountWithAncestors() != b.GetCountWithAncestors()) return a.GetCountWithAncestors() < b.GetCountWithAncestors();
    return CompareTxMemPoolEntryByFeeRateScore(a, b);
}

CSaltedTxidHasher::CSaltedTxidHasher()
    : k0(RandomBelow(std::numeric_limits<uint64_t>::max())), k1(RandomBelow(std::numeric_limits<uint64_t>::max()))
{
}

size_t CSaltedTxidHasher::operator()(const uint256& txid) const
{
    // The keys belong to the hasher object, so hashes from two separately constructed hashers are
    // not comparable.
    return SipHash256(k0, k1, txid);
}

// --- Disconnected transactions -----------------------------------------------

void DisconnectedBlockTransactions::Queue(const CTransactionRef& tx)
{
    // The usage is stored with the element, so that Drop subtracts the same number without
    // measuring again.
    const size_t usage = TxMemoryUsage(*tx);
    // A duplicate txid is not inserted and must not be counted; otherwise the usage would stay too
    // high after the one element is dropped.
    if (queuedTx.insert(Queued{tx, usage}).second) cachedInnerUsage += usage;
}

bool DisconnectedBlockTransactions::Drop(const uint256& txid)
{
    auto it = queuedTx.find(txid);
    if (it == queuedTx.end()) return false;
    // Exactly what Queue added; the counter cannot wrap below zero.
    cachedInnerUsage -= std::min<uint64_t>(cachedInnerUsage, it->usage);
    queuedTx.erase(it);
    return true;
}

// --- The pool ----------------------------------------------------------------

uint32_t CTxMemPool::CheckRatioFor(int64_t n)
{
    if (n <= 0) return 0;
    n = std::min<int64_t>(n, 1000000);
    // The fraction 1/n of the 32-bit range, rounded down: n = 1 gives 4294967295, n = 100 gives
    // 42949672, and the cap of 1000000 keeps the result at 4294 or more.
    return static_cast<uint32_t>((1.0 / double(n)) * 4294967295.0);
}

CTxMemPool::CTxMemPool(CBlockPolicyEstimator* estimator, const PolicyOptions& policy)
    : mwebKernelTxCache(MWEB_KERNEL_CACHE_SIZE), feeEstimator(estimator), m_policy(policy)
{
    LOCK(m_pool_mutex);
    ClearLocked();
    checkRatio = 0;
}

CTxMemPool::EpochGuard::EpochGuard(const CTxMemPool& in) : pool(in)
{
    // Marks belong to one walk at a time; a nested guard would raise the epoch and make the outer
    // walk see its visited entries as new.
    Assert(!pool.m_has_epoch_guard);
    ++pool.m_epoch;
    pool.m_has_epoch_guard = true;
}

CTxMemPool::EpochGuard::~EpochGuard()
{
    // Raising the epoch again makes the marks of this walk stale at once, without touching the
    // entries.
    ++pool.m_epoch;
    pool.m_has_epoch_guard = false;
}

bool CTxMemPool::visited(txiter it) const
{
    Assert(m_has_epoch_guard);
    // Tests and marks in one call: at epoch 7 an entry marked 5 is set to 7 and reported new, and
    // the next call finds 7 >= 7. Callers must therefore ask just once per encounter.
    if (it->m_epoch >= m_epoch) return true;
    it->m_epoch = m_epoch;
    return false;
}

void CTxMemPool::ClearLocked()
{
    // This invalidates the iterators in txHashes and may free the transactions that the side maps
    // point to, so all of these containers must be emptied under the same lock. Prioritisation
    // deltas and the sequence number survive.
    mapTx.clear();
    mapNextTx.clear();
    mapMWEBOutputs.clear();
    txHashes.clear();
    totalTxSize = 0;
    cachedInnerUsage = 0;
    rollingFeeUpdateTime = GetTime();
    blockSinceRollingFeeBump = false;
    rollingMinFeeRate = 0;
    ++transactionsUpdated;
}

void CTxMemPool::Clear()
{
    LOCK(m_pool_mutex);
    ClearLocked();
}

// --- Queries -----------------------------------------------------------------

CTransactionRef CTxMemPool::FindTx(const uint256& txid) const
{
    LOCK(m_pool_mutex);
    auto it = mapTx.find(txid);
    // The shared reference keeps the transaction alive after the lock is released, even if the
    // entry is removed meanwhile.
    return it == mapTx.end() ? nullptr : it->GetSharedTx();
}

uint64_t CTxMemPool::EntryCount() const
{
    LOCK(m_pool_mutex);
    return mapTx.size();
}

bool CTxMemPool::ContainsTx(const GenTxid& gtxid) const
{
    LOCK(m_pool_mutex);
    if (gtxid.IsWtxid()) return mapTx.get<by_wtxid>().count(gtxid.GetHash()) != 0;
    return mapTx.count(gtxid.GetHash()) != 0;
}

bool CTxMemPool::ContainsTx(const uint256& txid) const
{
    return ContainsTx(GenTxid{false, txid});
}

MempoolTxInfo EntryInfoOf(const CTxMemPoolEntry& e)
{
    return MempoolTxInfo{e.GetSharedTx(), e.GetTime(), e.GetFee(), e.GetTxSize(), e.GetMWEBWeight(), e.GetFeeDelta()};
}

MempoolTxInfo CTxMemPool::EntryInfo(const GenTxid& gtxid) const
{
    LOCK(m_pool_mutex);
    if (gtxid.IsWtxid()) {
        auto it = mapTx.get<by_wtxid>().find(gtxid.GetHash());
        // An absent transaction yields a default record, so callers tell it by the null tx.
        return it == mapTx.get<by_wtxid>().end() ? MempoolTxInfo{} : EntryInfoOf(*it);
    }
    auto it = mapTx.find(gtxid.GetHash());
    return it == mapTx.end() ? MempoolTxInfo{} : EntryInfoOf(*it);
}

MempoolTxInfo CTxMemPool::EntryInfo(const uint256& txid) const
{
    return EntryInfo(GenTxid{false, txid});
}

std::vector<CTxMemPool::txiter> CTxMemPool::SortedByDepthAndScore() const
{
    std::vector<txiter> iters;
    iters.reserve(mapTx.size());
    // Sorts iterators rather than copies of the entries; the result is usable only while the
    // caller holds the lock and the entries stay.
    for (txiter it = mapTx.begin(); it != mapTx.end(); ++it) iters.push_back(it);
    std::sort(iters.begin(), iters.end(),
              [](const txiter& a, const txiter& b) { return CompareTxMemPoolEntryByDepthAndScore(*a, *b); });
    return iters;
}

std::vector<MempoolTxInfo> CTxMemPool::AllEntryInfo() const
{
    LOCK(m_pool_mutex);
    std::vector<MempoolTxInfo> infos;
    infos.reserve(mapTx.size());
    for (const txiter& it : SortedByDepthAndScore()) infos.push_back(EntryInfoOf(*it));
    return infos;
}

void CTxMemPool::ListTxids(std::vector<uint256>& txids) const
{
    LOCK(m_pool_mutex);
    txids.clear();
    txids.reserve(mapTx.size());
    // The order puts parents first, so a reader of the list meets a transaction after its in-pool
    // ancestors.
    for (const txiter& it : SortedByDepthAndScore()) txids.push_back(it->GetTx().GetHash());
}

bool CTxMemPool::CompareByDepthAndScore(const uint256& a, const uint256& b, bool wtxid) const
{
    LOCK(m_pool_mutex);
    const CTxMemPoolEntry* entry_a = nullptr;
    const CTxMemPoolEntry* entry_b = nullptr;
    if (wtxid) {
        auto ia = mapTx.get<by_wtxid>().find(a);
        auto ib = mapTx.get<by_wtxid>().find(b);
        if (ia != mapTx.get<by_wtxid>().end()) entry_a = &*ia;
        if (ib != mapTx.get<by_wtxid>().end()) entry_b = &*ib;
    } else {
        auto ia = mapTx.find(a);
        auto ib = mapTx.find(b);
        if (ia != mapTx.end()) entry_a = &*ia;
        if (ib != mapTx.end()) entry_b = &*ib;
    }
    // Present entries sort before absent ones. Testing b first makes two absent ids compare false
    // both ways, which a strict order needs.
    if (entry_b == nullptr) return false;
    if (entry_a == nullptr) return true;
    return CompareTxMemPoolEntryByDepthAndScore(*entry_a, *entry_b);
}

std::pair<uint64_t, uint64_t> CTxMemPool::AncestryCounts(const uint256& txid) const
{
    LOCK(m_pool_mutex);
    auto it = mapTx.find(txid);
    if (it == mapTx.end()) return {0, 0};
    return {it->GetCountWithAncestors(), LargestDescendantCount(it)};
}

bool CTxMemPool::IsOutputSpent(const OutputIndex& index) const
{
    LOCK(m_pool_mutex);
    return mapNextTx.count(index) != 0;
}

size_t CTxMemPool::MemoryUsage() const
{
    LOCK(m_pool_mutex);
    // Entries are charged a fixed allowance on top of their size, and txHashes by its capacity,
    // since spare slots take memory too. The deltas count even when their transactions are not in
    // the pool.
    return mapTx.size() * memusage::MallocUsage(sizeof(CTxMemPoolEntry) + 15 * sizeof(void*)) +
           mapNextTx.size() * memusage::TreeNodeUsage<decltype(mapNextTx)::value_type>() +
           mapMWEBOutputs.size() * memusage::TreeNodeUsage<decltype(mapMWEBOutputs)::value_type>() +
           mapFeeDeltas.size() * memusage::TreeNodeUsage<decltype(mapFeeDeltas)::value_type>() +
           memusage::MallocUsage(txHashes.capacity() * sizeof(decltype(txHashes)::value_type)) + cachedInnerUsage;
}

bool CTxMemPool::IsLoadedFromDisk() const
{
    LOCK(m_pool_mutex);
    return isLoaded;
}

void CTxMemPool::MarkLoaded(bool loaded)
{
    LOCK(m_pool_mutex);
    isLoaded = loaded;
}

bool BoundedTxidSet::Insert(const uint256& txid)
{
    // A txid held already keeps its place, so inserting it again does not delay its being
    // forgotten.
    if (!m_txids.insert(txid).second) return false;
    m_order.push_back(txid);
    // With a bound of 3 and A, B, C held, inserting D makes four and drops A from both containers.
    if (m_order.size() > m_bound) {
        m_txids.erase(m_order.front());
        m_order.pop_front();
    }
    return true;
}

bool BoundedTxidSet::Erase(const uint256& txid)
{
    if (m_txids.erase(txid) == 0) return false;
    // The set and the deque hold the same txids, so the search must succeed; erasing at end()
    // would be undefined. The scan is linear, which the bound keeps short.
    m_order.erase(std::find(m_order.begin(), m_order.end(), txid));
    return true;
}

void CTxMemPool::AddUnbroadcastTx(const uint256& txid)
{
    LOCK(m_pool_mutex);
    // ContainsTx locks the mutex again, which works because it is recursive. A txid the pool does
    // not hold is ignored.
    if (ContainsTx(txid) && !m_left_broadcast.Contains(txid)) unbroadcastTxids.insert(txid);
}

bool CTxMemPool::LeftAfterBroadcast(const uint256& txid) const
{
    LOCK(m_pool_mutex);
    return m_left_broadcast.Contains(txid);
}

void CTxMemPool::NoteBroadcastAlready(const uint256& txid)
{
    LOCK(m_pool_mutex);
    // A transaction mined before its first broadcast must stay eligible for RestoreUnbroadcastTx,
    // so it is not recorded as broadcast.
    if (m_mined_unbroadcast.Contains(txid)) return;
    m_left_broadcast.Insert(txid);
}

std::set<uint256> CTxMemPool::GetUnbroadcastTxids() const
{
    LOCK(m_pool_mutex);
    // Returns a copy, so the caller can walk it without the lock while the set changes.
    return unbroadcastTxids;
}

void CTxMemPool::RestoreUnbroadcastTx(const uint256& txid)
{
    LOCK(m_pool_mutex);
    // The pool test comes first so that the record is used up only when the transaction is really
    // back; a second call then finds no record and does nothing.
    if (!ContainsTx(txid) || !m_mined_unbroadcast.Erase(txid)) return;
    unbroadcastTxids.insert(txid);
    LogCategoryFormatted(RADuz::MEMPOOL, "Returned %i to the set of unbroadcast txns\n", txid.ToText());
}

void CTxMemPool::DropUnbroadcastTx(const uint256& txid, bool unchecked)
{
    LOCK(m_pool_mutex);
    // The flag affects the log text alone; the txid is dropped either way.
    if (unbroadcastTxids.erase(txid)) {
        LogCategoryFormatted(RADuz::MEMPOOL, "Removed %i from set of unbroadcast txns%s\n", txid.ToText(),
                             unchecked ? " before confirmation that txn was sent out" : "");
    }
}

std::optional<CTxMemPool::txiter> CTxMemPool::FindIter(const uint256& txid) const
{
    auto it = mapTx.find(txid);
    if (it == mapTx.end()) return std::nullopt;
    return it;
}

std::optional<CTxMemPool::txiter> CTxMemPool::FindParentOf(const CTxInput& input) const
{
    // The prevout names its transaction directly, but an MWEB input names just an output, so its
    // creator must be looked up first. For the former, a match shows that the transaction is in
    // the pool, not that the output index exists.
    if (!input.IsMWEB()) return FindIter(input.GetTxIn().prevout.hash);
    auto it = mapMWEBOutputs.find(input.ToMWEB());
    if (it == mapMWEBOutputs.end()) return std::nullopt;
    return FindIter(it->second->GetHash());
}

CTxMemPool::setEntries CTxMemPool::EntriesForTxids(const std::set<uint256>& txids) const
{
    setEntries entries;
    for (const uint256& txid : txids) {
        auto it = mapTx.find(txid);
        // Txids without an entry are skipped silently, so the result can be smaller than the
        // input.
        if (it != mapTx.end()) entries.insert(it);
    }
    return entries;
}

const CTransaction* CTxMemPool::SpenderOf(const OutputIndex& index) const
{
    auto it = mapNextTx.find(index);
    // The pointer is not owning: use it under the same lock, before the spender can be removed.
    return it == mapNextTx.end() ? nullptr : it->second;
}

bool CTxMemPool::SpendsNoPoolOutputs(const CTransaction& tx) const
{
    // MWEB inputs do not appear in vin, so both kinds need their own loop; a transaction with MWEB
    // inputs alone is decided here.
    if (tx.mweb_transaction) {
        for (const Input& input : tx.mweb_transaction->GetInputs()) {
            if (mapMWEBOutputs.count(input.GetOutputID())) return false;
        }
    }
    for (const CTxIn& txin : tx.vin) {
        if (ContainsTx(txin.prevout.hash)) return false;
    }
    return true;
}

void CTxMemPool::AddFeeDelta(const uint256& txid, CAmount& fee) const
{
    auto it = mapFeeDeltas.find(txid);
    // Changes fee in place and leaves it alone without a delta. The sum may go negative: 1000 with
    // a delta of -1500 becomes -500.
    if (it != mapFeeDeltas.end()) fee = AddInMoneyRange(fee, it->second);
}

void CTxMemPool::DropFeeDelta(const uint256& txid)
{
    // Forgets the stored delta only; an entry in the pool keeps the modified fee it has.
    mapFeeDeltas.erase(txid);
}
