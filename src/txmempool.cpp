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

namespace {

/** Calls f with the key of every output tx spends: transparent inputs, then the distinct MWEB inputs in id order.
 *  f may require the pool lock: the callers hold it. */
template <typename F>
void ForEachSpentOutput(const CTransaction& tx, F&& f) NO_THREAD_SAFETY_ANALYSIS
{
    for (const CTxIn& txin : tx.vin) f(OutputIndex{txin.prevout});
    if (!tx.mweb_transaction) return;
    std::set<mw::Hash> ids;
    for (const Input& input : tx.mweb_transaction->GetInputs()) ids.insert(input.GetOutputID());
    for (const mw::Hash& id : ids) f(OutputIndex{id});
}

/** Calls f with the key of every output tx creates: its outpoints, then the distinct MWEB output ids in order. */
template <typename F>
void ForEachCreatedOutput(const CTransaction& tx, F&& f) NO_THREAD_SAFETY_ANALYSIS
{
    for (uint32_t i = 0; i < tx.vout.size(); ++i) f(OutputIndex{COutPoint(tx.GetHash(), i)});
    if (!tx.mweb_transaction) return;
    std::set<mw::Hash> ids;
    for (const Output& output : tx.mweb_transaction->GetOutputs()) ids.insert(output.GetOutputID());
    for (const mw::Hash& id : ids) f(OutputIndex{id});
}

/** The distinct kernel ids of tx's MWEB part, in ascending byte order. */
std::set<mw::Hash> KernelIdsOf(const CTransaction& tx)
{
    std::set<mw::Hash> ids;
    if (tx.mweb_transaction) {
        for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) ids.insert(kernel.GetKernelID());
    }
    return ids;
}

/** Some kernel of tx's MWEB part carries a peg-out. */
bool HasPegOut(const CTransaction& tx)
{
    if (!tx.mweb_transaction) return false;
    for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
        if (!kernel.GetPegOuts().empty()) return true;
    }
    return false;
}

//! Heap estimate of one link of a parent or child set.
const size_t LINK_USAGE = memusage::TreeNodeUsage<CTxMemPoolEntry::CTxMemPoolEntryRef>();

} // namespace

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
    if (size_a > 0 && size_b > 0) {
        const double f1 = fee_a * size_b;
        const double f2 = size_a * fee_b;
        return f1 < f2 ? -1 : (f1 > f2 ? 1 : 0);
    }
    if (size_a > 0) return -CompareFeeRates(fee_b, size_b, fee_a, size_a);
    const auto sign = [](double v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    // a has no size: an infinite rate of its fee's sign, or 0 without a fee.
    const int rank_a = sign(fee_a);
    if (size_b > 0) return rank_a != 0 ? rank_a : -sign(fee_b);
    const int rank_b = sign(fee_b);
    return rank_a < rank_b ? -1 : (rank_a > rank_b ? 1 : 0);
}

/** The fee and size an entry is scored by among its descendants: the higher of the two rates, its own on a tie. */
std::pair<double, double> DescendantScoreOf(const CTxMemPoolEntry& e)
{
    const double own_fee = double(e.GetModifiedFee()), own_size = double(e.GetTxSize());
    const double package_fee = double(e.GetModFeesWithDescendants()), package_size = double(e.GetSizeWithDescendants());
    if (CompareFeeRates(own_fee, own_size, package_fee, package_size) < 0) return {package_fee, package_size};
    return {own_fee, own_size};
}

/** The fee and size an entry is scored by among its ancestors: the lower of the two rates, its own on a tie. */
std::pair<double, double> AncestorScoreOf(const CTxMemPoolEntry& e)
{
    const double own_fee = double(e.GetModifiedFee()), own_size = double(e.GetTxSize());
    const double package_fee = double(e.GetModFeesWithAncestors()), package_size = double(e.GetSizeWithAncestors());
    if (CompareFeeRates(own_fee, own_size, package_fee, package_size) > 0) return {package_fee, package_size};
    return {own_fee, own_size};
}

} // namespace

bool CompareTxMemPoolEntryByDescendantScore::operator()(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b) const
{
    const auto [fee_a, size_a] = DescendantScoreOf(a);
    const auto [fee_b, size_b] = DescendantScoreOf(b);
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
    if (c == 0) return a.GetTx().GetHash() < b.GetTx().GetHash();
    return c > 0;
}

bool CompareTxMemPoolEntryByFeeRateScore(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b)
{
    const int c = CompareFeeRates(double(a.GetFee()), double(a.GetTxSize()), double(b.GetFee()), double(b.GetTxSize()));
    if (c == 0) return b.GetTx().GetHash() < a.GetTx().GetHash();
    return c > 0;
}

bool CompareTxMemPoolEntryByDepthAndScore(const CTxMemPoolEntry& a, const CTxMemPoolEntry& b)
{
    if (a.GetCountWithAncestors() != b.GetCountWithAncestors()) return a.GetCountWithAncestors() < b.GetCountWithAncestors();
    return CompareTxMemPoolEntryByFeeRateScore(a, b);
}

CSaltedTxidHasher::CSaltedTxidHasher()
    : k0(RandomBelow(std::numeric_limits<uint64_t>::max())), k1(RandomBelow(std::numeric_limits<uint64_t>::max()))
{
}

size_t CSaltedTxidHasher::operator()(const uint256& txid) const
{
    return SipHash256(k0, k1, txid);
}

// --- Disconnected transactions -----------------------------------------------

void DisconnectedBlockTransactions::Queue(const CTransactionRef& tx)
{
    const size_t usage = TxMemoryUsage(*tx);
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
    Assert(!pool.m_has_epoch_guard);
    ++pool.m_epoch;
    pool.m_has_epoch_guard = true;
}

CTxMemPool::EpochGuard::~EpochGuard()
{
    ++pool.m_epoch;
    pool.m_has_epoch_guard = false;
}

bool CTxMemPool::visited(txiter it) const
{
    Assert(m_has_epoch_guard);
    if (it->m_epoch >= m_epoch) return true;
    it->m_epoch = m_epoch;
    return false;
}

void CTxMemPool::ClearLocked()
{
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

void CTxMemPool::AddUnbroadcastTx(const uint256& txid)
{
    LOCK(m_pool_mutex);
    if (ContainsTx(txid)) unbroadcastTxids.insert(txid);
}

std::set<uint256> CTxMemPool::GetUnbroadcastTxids() const
{
    LOCK(m_pool_mutex);
    return unbroadcastTxids;
}

void CTxMemPool::DropUnbroadcastTx(const uint256& txid, bool unchecked)
{
    LOCK(m_pool_mutex);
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
        if (it != mapTx.end()) entries.insert(it);
    }
    return entries;
}

const CTransaction* CTxMemPool::SpenderOf(const OutputIndex& index) const
{
    auto it = mapNextTx.find(index);
    return it == mapNextTx.end() ? nullptr : it->second;
}

bool CTxMemPool::SpendsNoPoolOutputs(const CTransaction& tx) const
{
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
    if (it != mapFeeDeltas.end()) fee = AddInMoneyRange(fee, it->second);
}

void CTxMemPool::DropFeeDelta(const uint256& txid)
{
    mapFeeDeltas.erase(txid);
}

// --- Ancestors and descendants -----------------------------------------------

bool CTxMemPool::CollectAncestors(const CTxMemPoolEntry& entry, setEntries& ancestors, uint64_t limit_ancestor_count,
                                  uint64_t limit_ancestor_size, uint64_t limit_descendant_count,
                                  uint64_t limit_descendant_size, std::string& err_string, bool search_for_parents) const
{
    setEntries staged;
    if (search_for_parents) {
        for (const CTxInput& input : entry.GetTx().GetAllInputs()) {
            const std::optional<txiter> parent = FindParentOf(input);
            if (!parent) continue;
            staged.insert(*parent);
            if (staged.size() + 1 > limit_ancestor_count) {
                err_string = strprintf("too many unconfirmed parents [limit: %u]", limit_ancestor_count);
                return false;
            }
        }
    } else {
        for (const CTxMemPoolEntry& parent : entry.GetMemPoolParentsConst()) staged.insert(mapTx.iterator_to(parent));
    }

    uint64_t total_size_with_ancestors = entry.GetTxSize();
    while (!staged.empty()) {
        const txiter stage_it = *staged.begin();
        ancestors.insert(stage_it);
        staged.erase(staged.begin());
        total_size_with_ancestors += stage_it->GetTxSize();

        if (stage_it->GetSizeWithDescendants() + entry.GetTxSize() > limit_descendant_size) {
            err_string = strprintf("exceeds descendant size limit for tx %s [limit: %u]", stage_it->GetTx().GetHash().ToText(),
                                   limit_descendant_size);
            return false;
        } else if (stage_it->GetCountWithDescendants() + 1 > limit_descendant_count) {
            err_string = strprintf("too many descendants for tx %s [limit: %u]", stage_it->GetTx().GetHash().ToText(),
                                   limit_descendant_count);
            return false;
        } else if (total_size_with_ancestors > limit_ancestor_size) {
            err_string = strprintf("exceeds ancestor size limit [limit: %u]", limit_ancestor_size);
            return false;
        }

        for (const CTxMemPoolEntry& parent : stage_it->GetMemPoolParentsConst()) {
            const txiter parent_it = mapTx.iterator_to(parent);
            if (ancestors.count(parent_it) == 0) staged.insert(parent_it);
            if (staged.size() + ancestors.size() + 1 > limit_ancestor_count) {
                err_string = strprintf("too many unconfirmed ancestors [limit: %u]", limit_ancestor_count);
                return false;
            }
        }
    }
    return true;
}

void CTxMemPool::CollectDescendants(txiter entry, setEntries& descendants) const
{
    if (descendants.count(entry)) return;
    setEntries stage{entry};
    while (!stage.empty()) {
        const txiter it = *stage.begin();
        descendants.insert(it);
        stage.erase(stage.begin());
        for (const CTxMemPoolEntry& child : it->GetMemPoolChildrenConst()) {
            const txiter child_it = mapTx.iterator_to(child);
            if (descendants.count(child_it) == 0) stage.insert(child_it);
        }
    }
}

uint64_t CTxMemPool::LargestDescendantCount(txiter entry) const
{
    std::vector<txiter> candidates{entry};
    setEntries seen;
    uint64_t largest = 0;
    while (!candidates.empty()) {
        const txiter candidate = candidates.back();
        candidates.pop_back();
        if (!seen.insert(candidate).second) continue;
        const CTxMemPoolEntry::Parents& parents = candidate->GetMemPoolParentsConst();
        if (parents.empty()) {
            largest = std::max(largest, candidate->GetCountWithDescendants());
        } else {
            for (const CTxMemPoolEntry& parent : parents) candidates.push_back(mapTx.iterator_to(parent));
        }
    }
    return largest;
}

void CTxMemPool::UpdateChild(txiter entry, txiter child, bool add)
{
    if (add) {
        if (entry->GetMemPoolChildren().insert(*child).second) cachedInnerUsage += LINK_USAGE;
    } else if (entry->GetMemPoolChildren().erase(*child)) {
        cachedInnerUsage -= LINK_USAGE;
    }
}

void CTxMemPool::UpdateParent(txiter entry, txiter parent, bool add)
{
    if (add) {
        if (entry->GetMemPoolParents().insert(*parent).second) cachedInnerUsage += LINK_USAGE;
    } else if (entry->GetMemPoolParents().erase(*parent)) {
        cachedInnerUsage -= LINK_USAGE;
    }
}

void CTxMemPool::UpdateChildrenForRemoval(txiter entry)
{
    for (const CTxMemPoolEntry& child : entry->GetMemPoolChildrenConst()) UpdateParent(mapTx.iterator_to(child), entry, false);
}

// --- Adding and removing -----------------------------------------------------

void CTxMemPool::PropagateToAncestors(bool add, txiter entry, setEntries& ancestors)
{
    for (const CTxMemPoolEntry& parent : entry->GetMemPoolParentsConst()) UpdateChild(mapTx.iterator_to(parent), entry, add);
    const int64_t d = add ? 1 : -1;
    const int64_t size = d * int64_t(entry->GetTxSize());
    const FeeSum fee = d * FeeSum{entry->GetModifiedFee()};
    const int64_t mweb_weight = d * int64_t(entry->GetMWEBWeight());
    for (const txiter& ancestor : ancestors) {
        mapTx.modify(ancestor, [=](CTxMemPoolEntry& e) { e.UpdateDescendantState(size, fee, d, mweb_weight); });
    }
}

void CTxMemPool::AccumulateAncestorTotals(txiter entry, setEntries& ancestors)
{
    int64_t size = 0;
    FeeSum fee = 0;
    int64_t sigops = 0;
    int64_t mweb_weight = 0;
    for (const txiter& ancestor : ancestors) {
        size += ancestor->GetTxSize();
        fee += ancestor->GetModifiedFee();
        sigops += ancestor->GetSigOpCost();
        mweb_weight += ancestor->GetMWEBWeight();
    }
    const int64_t count = ancestors.size();
    mapTx.modify(entry, [=](CTxMemPoolEntry& e) { e.UpdateAncestorState(size, fee, count, sigops, mweb_weight); });
}

void CTxMemPool::AddEntry(const CTxMemPoolEntry& entry, setEntries& ancestors, bool valid_fee_estimate)
{
    const auto [new_it, inserted] = mapTx.insert(entry);
    Assert(inserted);

    CAmount delta{0};
    AddFeeDelta(entry.GetTx().GetHash(), delta);
    if (delta != 0) mapTx.modify(new_it, [delta](CTxMemPoolEntry& e) { e.UpdateFeeDelta(delta); });

    cachedInnerUsage += entry.DynamicMemoryUsage();

    const CTransaction& tx = new_it->GetTx();
    std::set<uint256> parent_txids;
    for (const CTxIn& txin : tx.vin) {
        mapNextTx.emplace(OutputIndex{txin.prevout}, &tx);
        parent_txids.insert(txin.prevout.hash);
    }
    if (tx.mweb_transaction) {
        std::set<mw::Hash> spent;
        for (const Input& input : tx.mweb_transaction->GetInputs()) spent.insert(input.GetOutputID());
        for (const mw::Hash& id : spent) {
            mapNextTx.emplace(OutputIndex{id}, &tx);
            auto creator = mapMWEBOutputs.find(id);
            if (creator != mapMWEBOutputs.end()) parent_txids.insert(creator->second->GetHash());
        }
        for (const Output& output : tx.mweb_transaction->GetOutputs()) mapMWEBOutputs.emplace(output.GetOutputID(), &tx);
    }

    for (const txiter& parent : EntriesForTxids(parent_txids)) UpdateParent(new_it, parent, true);
    PropagateToAncestors(true, new_it, ancestors);
    AccumulateAncestorTotals(new_it, ancestors);

    ++transactionsUpdated;
    totalTxSize += entry.GetTxSize();
    if (feeEstimator) feeEstimator->processTransaction(entry, valid_fee_estimate);

    txHashes.emplace_back(tx.GetWitnessTxid(), new_it);
    new_it->txHashesIdx = txHashes.size() - 1;
}

void CTxMemPool::AddEntryWithAncestors(const CTxMemPoolEntry& entry, bool valid_fee_estimate)
{
    setEntries ancestors;
    std::string dummy;
    CollectAncestors(entry, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy);
    AddEntry(entry, ancestors, valid_fee_estimate);
}

void CTxMemPool::RemoveEntry(txiter it, MemPoolRemovalReason reason)
{
    const uint64_t sequence = sequenceNumber++;
    const CTransactionRef ptx = it->GetSharedTx();
    const CTransaction& tx = *ptx;
    if (reason != MemPoolRemovalReason::Block) {
        GetValidationSignals().TransactionRemovedFromMempool(ptx, reason, sequence);
    }

    // A key recorded for another transaction (which a consistent pool never
    // has) stays with its owner.
    ForEachSpentOutput(tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
        auto next = mapNextTx.find(index);
        if (next != mapNextTx.end() && next->second == &tx) mapNextTx.erase(next);
    });
    if (tx.mweb_transaction) {
        for (const Output& output : tx.mweb_transaction->GetOutputs()) {
            auto created = mapMWEBOutputs.find(output.GetOutputID());
            if (created != mapMWEBOutputs.end() && created->second == &tx) mapMWEBOutputs.erase(created);
        }
        if (reason == MemPoolRemovalReason::Reorg || reason == MemPoolRemovalReason::Block) {
            for (const mw::Hash& kernel_id : KernelIdsOf(tx)) mwebKernelTxCache.Put(kernel_id, ptx);
        }
    }

    DropUnbroadcastTx(tx.GetHash(), true);

    if (txHashes.size() > 1) {
        txHashes[it->txHashesIdx] = std::move(txHashes.back());
        txHashes[it->txHashesIdx].second->txHashesIdx = it->txHashesIdx;
        txHashes.pop_back();
        if (txHashes.size() * 2 < txHashes.capacity()) txHashes.shrink_to_fit();
    } else {
        txHashes.clear();
    }

    totalTxSize -= it->GetTxSize();
    cachedInnerUsage -= it->DynamicMemoryUsage();
    cachedInnerUsage -= LINK_USAGE * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());
    mapTx.erase(it);
    ++transactionsUpdated;
    // Also for a block removal: the block's tracked entries were already forgotten.
    if (feeEstimator) feeEstimator->forgetTx(tx.GetHash(), false);
}

void CTxMemPool::DetachForRemoval(setEntries& stage, bool update_descendants)
{
    if (update_descendants) {
        for (const txiter& removed : stage) {
            setEntries descendants;
            CollectDescendants(removed, descendants);
            descendants.erase(removed);
            const int64_t size = -int64_t(removed->GetTxSize());
            const CAmount fee = -removed->GetModifiedFee();
            const int64_t sigops = -removed->GetSigOpCost();
            const int64_t mweb_weight = -int64_t(removed->GetMWEBWeight());
            for (const txiter& descendant : descendants) {
                mapTx.modify(descendant, [=](CTxMemPoolEntry& e) { e.UpdateAncestorState(size, fee, -1, sigops, mweb_weight); });
            }
        }
    }
    for (const txiter& removed : stage) {
        setEntries ancestors;
        std::string dummy;
        CollectAncestors(*removed, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
        PropagateToAncestors(false, removed, ancestors);
    }
    for (const txiter& removed : stage) UpdateChildrenForRemoval(removed);
}

void CTxMemPool::RemoveSet(setEntries& stage, bool update_descendants, MemPoolRemovalReason reason)
{
    DetachForRemoval(stage, update_descendants);
    for (const txiter& it : stage) RemoveEntry(it, reason);
}

void CTxMemPool::removeRecursive(const CTransaction& orig_tx, MemPoolRemovalReason reason)
{
    setEntries start;
    auto orig_it = mapTx.find(orig_tx.GetHash());
    if (orig_it != mapTx.end()) {
        start.insert(orig_it);
    } else {
        // Not in the pool (a transaction of a disconnected block that did not
        // come back): its spenders go.
        ForEachCreatedOutput(orig_tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            auto it = mapNextTx.find(index);
            if (it == mapNextTx.end()) return;
            const txiter nextit = mapTx.find(it->second->GetHash());
            Assert(nextit != mapTx.end());
            start.insert(nextit);
        });
    }
    setEntries stage;
    for (const txiter& it : start) CollectDescendants(it, stage);
    RemoveSet(stage, false, reason);
}

void CTxMemPool::RemoveSpenderOf(const OutputIndex& index, const uint256& except)
{
    auto it = mapNextTx.find(index);
    if (it == mapNextTx.end()) return;
    const uint256 conflict_txid = it->second->GetHash();
    if (conflict_txid == except) return;
    // Hold the spender: its entry is freed by the removal.
    const CTransactionRef conflict = FindTx(conflict_txid);
    DropFeeDelta(conflict_txid);
    removeRecursive(*Assert(conflict), MemPoolRemovalReason::Conflict);
}

void CTxMemPool::RemoveConflictsOf(const CTransaction& tx)
{
    ForEachSpentOutput(tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) { RemoveSpenderOf(index, tx.GetHash()); });
}

// --- Size limit, expiry and the rolling minimum fee --------------------------

void CTxMemPool::TrackPackageRemoved(const CFeeRate& rate)
{
    if (double(rate.GetFee(1000)) > rollingMinFeeRate) {
        rollingMinFeeRate = rate.GetFee(1000);
        blockSinceRollingFeeBump = false;
    }
}

void CTxMemPool::TrimToLimit(size_t size_limit, std::vector<COutPoint>* no_spends_remaining)
{
    unsigned int removed_count = 0;
    CFeeRate max_removed(0);
    while (!mapTx.empty() && MemoryUsage() > size_limit) {
        const auto it = mapTx.get<descendant_score>().begin();
        CFeeRate removed(it->GetModFeesWithDescendants(), it->GetSizeWithDescendants(), it->GetMWEBWeightWithDescendants());
        removed += m_policy.incremental_relay_fee;
        TrackPackageRemoved(removed);
        max_removed = std::max(max_removed, removed);

        setEntries stage;
        CollectDescendants(mapTx.project<0>(it), stage);
        removed_count += stage.size();

        std::vector<CTransactionRef> txn;
        if (no_spends_remaining) {
            txn.reserve(stage.size());
            for (const txiter& entry : stage) txn.push_back(entry->GetSharedTx());
        }
        RemoveSet(stage, false, MemPoolRemovalReason::SizeLimit);
        if (no_spends_remaining) {
            for (const CTransactionRef& tx : txn) {
                for (const CTxIn& txin : tx->vin) {
                    if (!ContainsTx(txin.prevout.hash)) no_spends_remaining->push_back(txin.prevout);
                }
            }
        }
    }
    if (max_removed.GetFeePerK() > 0) {
        LogCategoryFormatted(RADuz::MEMPOOL, "Removed %u txn, rolling minimum fee bumped to %s\n", removed_count,
                             max_removed.ToFeeString());
    }
}

int CTxMemPool::ExpireOlderThan(int64_t cutoff)
{
    setEntries old;
    for (auto it = mapTx.get<entry_time>().begin(); it != mapTx.get<entry_time>().end() && it->GetTime() < cutoff; ++it) {
        old.insert(mapTx.project<0>(it));
    }
    setEntries stage;
    for (const txiter& it : old) CollectDescendants(it, stage);
    RemoveSet(stage, false, MemPoolRemovalReason::Expiry);
    return stage.size();
}

CFeeRate CTxMemPool::RollingMinFee(size_t size_limit) const
{
    LOCK(m_pool_mutex);
    if (!blockSinceRollingFeeBump || rollingMinFeeRate == 0) return CFeeRate(llround(rollingMinFeeRate));

    const int64_t now = GetTime();
    if (now > rollingFeeUpdateTime + 10) {
        double half_life = 43200;
        if (MemoryUsage() < size_limit / 4) {
            half_life = 10800;
        } else if (MemoryUsage() < size_limit / 2) {
            half_life = 21600;
        }
        rollingMinFeeRate = rollingMinFeeRate / std::pow(2.0, double(now - rollingFeeUpdateTime) / half_life);
        rollingFeeUpdateTime = now;
        if (rollingMinFeeRate < double(m_policy.incremental_relay_fee.GetFee(1000)) / 2) {
            rollingMinFeeRate = 0;
            return CFeeRate(0);
        }
    }
    return std::max(CFeeRate(llround(rollingMinFeeRate)), m_policy.incremental_relay_fee);
}

// --- Prioritisation ----------------------------------------------------------

void CTxMemPool::PrioritiseTransaction(const uint256& txid, const CAmount& delta)
{
    {
        LOCK(m_pool_mutex);
        // Deltas add up saturating at the money range, so any 64-bit delta is taken.
        CAmount& total = mapFeeDeltas[txid];
        total = AddInMoneyRange(total, delta);
        auto it = mapTx.find(txid);
        if (it != mapTx.end()) {
            const CAmount new_delta = total;
            CAmount change = 0;
            mapTx.modify(it, [new_delta, &change](CTxMemPoolEntry& e) { change = e.UpdateFeeDelta(new_delta); });
            // The relatives move by what the modified fee moved, which saturation can make less than the delta.
            setEntries ancestors;
            std::string dummy;
            CollectAncestors(*it, ancestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy, false);
            for (const txiter& ancestor : ancestors) {
                mapTx.modify(ancestor, [change](CTxMemPoolEntry& e) { e.UpdateDescendantState(0, change, 0, 0); });
            }
            setEntries descendants;
            CollectDescendants(it, descendants);
            descendants.erase(it);
            for (const txiter& descendant : descendants) {
                mapTx.modify(descendant, [change](CTxMemPoolEntry& e) { e.UpdateAncestorState(0, change, 0, 0, 0); });
            }
            ++transactionsUpdated;
        }
    }
    LogFormatted("PrioritiseTransaction: %s feerate += %s\n", txid.ToText(), FormatCoinAmount(delta));
}

// --- Blocks and reorganisations ----------------------------------------------

void CTxMemPool::RemoveConfirmed(const CBlock& block, unsigned int block_height, DisconnectedBlockTransactions* disconnectpool)
{
    std::vector<CTransactionRef> txs = block.vtx;
    std::set<mw::Hash> block_kernels;
    if (block.mweb_extension) {
        // The block carries the MWEB parts merged: pool transactions are
        // recognised by any one of their kernels.
        for (const Kernel& kernel : block.mweb_extension->GetKernels()) block_kernels.insert(kernel.GetKernelID());
        for (const CTxMemPoolEntry& entry : mapTx) {
            if (!entry.GetTx().mweb_transaction) continue;
            for (const Kernel& kernel : entry.GetTx().mweb_transaction->GetKernels()) {
                if (block_kernels.count(kernel.GetKernelID())) {
                    txs.push_back(entry.GetSharedTx());
                    break;
                }
            }
        }
    }
    if (feeEstimator) {
        // Before the removals, so that these find the confirmed entries no longer tracked.
        std::vector<const CTxMemPoolEntry*> entries;
        for (const CTransactionRef& tx : txs) {
            auto it = mapTx.find(tx->GetHash());
            if (it != mapTx.end()) entries.push_back(&*it);
        }
        feeEstimator->processConnectedBlock(block_height, entries);
    }

    if (mapTx.empty()) {
        // An empty pool (as through the initial sync): nothing to remove and
        // nothing in conflict, only the fee deltas of the block's transactions end.
        if (!mapFeeDeltas.empty()) {
            for (const CTransactionRef& tx : txs) DropFeeDelta(tx->GetHash());
        }
    } else {
        // Each transaction leaves in block order (those found by kernel after
        // them), one at a time with its descendants kept, and then its
        // conflicts. A confirmed in-pool parent leaves before its child, pulled
        // forward when it comes later in the list: a child removed first would
        // cut the link through which the parent's removal reaches the
        // grandchildren's totals.
        std::set<uint256> confirmed_txids;
        for (const CTransactionRef& tx : txs) confirmed_txids.insert(tx->GetHash());
        std::map<uint256, CTransactionRef> by_txid;
        for (const CTransactionRef& tx : txs) by_txid.emplace(tx->GetHash(), tx);
        std::set<uint256> done;
        std::function<void(const CTransactionRef&)> remove_one = [&](const CTransactionRef& tx) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            if (!done.insert(tx->GetHash()).second) return;
            auto it = mapTx.find(tx->GetHash());
            if (it != mapTx.end()) {
                std::vector<CTransactionRef> parents;
                for (const CTxMemPoolEntry& parent : it->GetMemPoolParentsConst()) {
                    if (confirmed_txids.count(parent.GetTx().GetHash())) parents.push_back(by_txid.at(parent.GetTx().GetHash()));
                }
                for (const CTransactionRef& parent : parents) remove_one(parent);
                it = mapTx.find(tx->GetHash());
                if (it != mapTx.end()) {
                    setEntries stage{it};
                    RemoveSet(stage, true, MemPoolRemovalReason::Block);
                }
            }
            RemoveConflictsOf(*tx);
            DropFeeDelta(tx->GetHash());
        };
        for (const CTransactionRef& tx : txs) remove_one(tx);
        if (block.mweb_extension) {
            // The block's MWEB inputs also belong to transactions the pool never
            // held: whatever still spends one of those outputs conflicts with it.
            for (const Input& input : block.mweb_extension->GetInputs()) RemoveSpenderOf(OutputIndex{input.GetOutputID()}, uint256());
        }
    }
    rollingFeeUpdateTime = GetTime();
    blockSinceRollingFeeBump = true;

    if (disconnectpool && !disconnectpool->Empty()) {
        for (const CTransactionRef& tx : txs) disconnectpool->Drop(tx->GetHash());
        // A disconnected MWEB transaction that this block confirms too (by any
        // of its kernels) is not to come back.
        if (!block_kernels.empty()) {
            std::vector<uint256> confirmed;
            for (const auto& queued : disconnectpool->Transactions()) {
                if (!queued.tx->mweb_transaction) continue;
                for (const Kernel& kernel : queued.tx->mweb_transaction->GetKernels()) {
                    if (block_kernels.count(kernel.GetKernelID())) {
                        confirmed.push_back(queued.tx->GetHash());
                        break;
                    }
                }
            }
            for (const uint256& txid : confirmed) disconnectpool->Drop(txid);
        }
    }
}

void CTxMemPool::removeForReorg(const CIndexChain& active_chain, CCoinsViewCache& coins_tip, unsigned int mempool_height, int flags)
{
    setEntries marked;
    const CCoinsViewMemPool view_mempool(&coins_tip, *this);
    for (txiter it = mapTx.begin(); it != mapTx.end(); ++it) {
        const CTransaction& tx = it->GetTx();
        LockPoints lp = it->GetLockPoints();
        const bool valid_lp = TestLockPointValidity(active_chain, lp);
        // Every input, transparent or MWEB, must still exist: created by a pool
        // entry or unspent on the new chain. A disconnected block's transaction
        // that did not come back leaves its spenders without one.
        const std::vector<CTxInput> inputs = tx.GetAllInputs();
        bool remove = std::any_of(inputs.begin(), inputs.end(), [&](const CTxInput& input) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            return !FindParentOf(input) && !coins_tip.HaveCoin(input.GetIndex());
        });
        if (!remove) {
            remove = !CheckTxFinalAtTip(active_chain, tx, flags) ||
                     !CheckSequenceLocks(active_chain.Tip(), view_mempool, tx, flags, &lp, valid_lp);
        }
        if (!remove && it->GetSpendsCoinbase()) {
            for (const CTxIn& txin : tx.vin) {
                if (mapTx.count(txin.prevout.hash)) continue;
                const Coin& coin = coins_tip.CoinAt(txin.prevout);
                const int64_t depth = int64_t(mempool_height) - int64_t(coin.nHeight);
                if ((coin.IsCoinBase() && depth < COINBASE_MATURITY) ||
                    (!coin.IsCoinBase() && coin.IsPegOut() && depth < PEGOUT_MATURITY)) {
                    remove = true;
                    break;
                }
            }
        }
        if (!valid_lp) mapTx.modify(it, [&lp](CTxMemPoolEntry& e) { e.UpdateLockPoints(lp); });
        if (remove) marked.insert(it);
    }
    setEntries stage;
    for (const txiter& it : marked) CollectDescendants(it, stage);
    RemoveSet(stage, false, MemPoolRemovalReason::Reorg);
}

void CTxMemPool::UpdateTransactionsFromBlock(const std::vector<uint256>& txids)
{
    cacheMap descendant_cache;
    const std::set<uint256> exclude(txids.begin(), txids.end());
    for (auto hash_it = txids.rbegin(); hash_it != txids.rend(); ++hash_it) {
        auto it = mapTx.find(*hash_it);
        if (it == mapTx.end()) continue;
        {
            const auto epoch = GetFreshEpoch();
            ForEachCreatedOutput(it->GetTx(), [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
                auto next = mapNextTx.find(index);
                if (next == mapNextTx.end()) return;
                const txiter childIter = mapTx.find(next->second->GetHash());
                Assert(childIter != mapTx.end());
                // A child that is itself returned was linked and counted when it was added.
                if (!visited(childIter) && !exclude.count(childIter->GetTx().GetHash())) {
                    UpdateChild(it, childIter, true);
                    UpdateParent(childIter, it, true);
                }
            });
        }
        AccountReaddedDescendants(it, descendant_cache, exclude);
    }
}

void CTxMemPool::AccountReaddedDescendants(txiter update_it, cacheMap& cache, const std::set<uint256>& exclude)
{
    setEntries stage;
    for (const CTxMemPoolEntry& child : update_it->GetMemPoolChildrenConst()) stage.insert(mapTx.iterator_to(child));
    setEntries descendants;
    while (!stage.empty()) {
        const txiter descendant = *stage.begin();
        descendants.insert(descendant);
        stage.erase(stage.begin());
        for (const CTxMemPoolEntry& child : descendant->GetMemPoolChildrenConst()) {
            const txiter child_it = mapTx.iterator_to(child);
            auto cached = cache.find(child_it);
            if (cached != cache.end()) {
                descendants.insert(cached->second.begin(), cached->second.end());
            } else if (!descendants.count(child_it)) {
                stage.insert(child_it);
            }
        }
    }

    int64_t size = 0;
    FeeSum fee = 0;
    int64_t count = 0;
    int64_t mweb_weight = 0;
    const int64_t own_size = update_it->GetTxSize();
    const CAmount own_fee = update_it->GetModifiedFee();
    const int64_t own_sigops = update_it->GetSigOpCost();
    const int64_t own_mweb_weight = update_it->GetMWEBWeight();
    for (const txiter& descendant : descendants) {
        if (exclude.count(descendant->GetTx().GetHash())) continue;
        size += descendant->GetTxSize();
        fee += descendant->GetModifiedFee();
        mweb_weight += descendant->GetMWEBWeight();
        ++count;
        cache[update_it].insert(descendant);
        mapTx.modify(descendant, [=](CTxMemPoolEntry& e) {
            e.UpdateAncestorState(own_size, own_fee, 1, own_sigops, own_mweb_weight);
        });
    }
    mapTx.modify(update_it, [=](CTxMemPoolEntry& e) { e.UpdateDescendantState(size, fee, count, mweb_weight); });
}

// --- Consistency check -------------------------------------------------------

void CTxMemPool::CheckInputsAndUpdateCoins(const CTransaction& tx, CCoinsViewCache& coins, int spend_height) const
{
    if (!tx.IsCoinBase()) {
        TxValidationState dummy_state;
        CAmount txfee = 0;
        const bool fCheckResult = Consensus::CheckTxInputs(tx, dummy_state, coins, spend_height, txfee);
        Assert(fCheckResult);
    }
    UpdateCoins(tx, coins, MEMPOOL_HEIGHT);
}

void CTxMemPool::check(const CCoinsViewCache& coins, int spend_height) const
{
    LOCK(m_pool_mutex);
    if (checkRatio == 0) return;
    if (RandomBelow(4294967295) >= checkRatio) return;

    LogCategoryFormatted(RADuz::MEMPOOL, "Checking mempool with %u transactions and %u inputs\n", (unsigned int)mapTx.size(),
                         (unsigned int)mapNextTx.size());

    const CCoinsViewCache* const pcoins = &coins;
    CCoinsViewCache mempoolDuplicate(const_cast<CCoinsViewCache*>(pcoins));
    uint64_t checkTotal = 0;
    uint64_t innerUsage = 0;
    std::list<const CTxMemPoolEntry*> waitingOnDependants;
    const auto comp = [](const txiter& a, const CTxMemPoolEntry& b) { return a->GetTx().GetHash() == b.GetTx().GetHash(); };

    for (txiter it = mapTx.begin(); it != mapTx.end(); ++it) {
        const CTransaction& tx = it->GetTx();
        checkTotal += it->GetTxSize();
        innerUsage += it->DynamicMemoryUsage() +
                      LINK_USAGE * (it->GetMemPoolParentsConst().size() + it->GetMemPoolChildrenConst().size());

        bool fDependsWait = false;
        setEntries setParentCheck;
        for (const CTxInput& input : tx.GetAllInputs()) {
            if (const std::optional<txiter> parent = FindParentOf(input)) {
                setParentCheck.insert(*parent);
                fDependsWait = true;
            } else {
                Assert(pcoins->HaveCoin(input.GetIndex()));
            }
            auto it3 = mapNextTx.find(input.GetIndex());
            Assert(it3 != mapNextTx.end());
            Assert(it3->first == input.GetIndex());
            Assert(it3->second == &tx);
        }
        Assert(setParentCheck.size() == it->GetMemPoolParentsConst().size());
        Assert(std::equal(setParentCheck.begin(), setParentCheck.end(), it->GetMemPoolParentsConst().begin(), comp));

        setEntries setAncestors;
        std::string dummy;
        CollectAncestors(*it, setAncestors, NO_LIMIT, NO_LIMIT, NO_LIMIT, NO_LIMIT, dummy);
        const uint64_t nCountCheck = setAncestors.size() + 1;
        uint64_t nSizeCheck = it->GetTxSize();
        int64_t nSigOpCheck = it->GetSigOpCost();
        FeeSum nFeesCheck = it->GetModifiedFee();
        for (const txiter& ancestor : setAncestors) {
            nSizeCheck += ancestor->GetTxSize();
            nSigOpCheck += ancestor->GetSigOpCost();
            nFeesCheck += ancestor->GetModifiedFee();
        }
        Assert(it->GetCountWithAncestors() == nCountCheck);
        Assert(it->GetSizeWithAncestors() == nSizeCheck);
        Assert(it->GetSigOpCostWithAncestors() == nSigOpCheck);
        Assert(it->GetModFeesWithAncestors() == SaturatedAmount(nFeesCheck));

        setEntries setChildrenCheck;
        uint64_t child_sizes = 0;
        ForEachCreatedOutput(tx, [&](const OutputIndex& index) EXCLUSIVE_LOCKS_REQUIRED(m_pool_mutex) {
            auto next = mapNextTx.find(index);
            if (next == mapNextTx.end()) return;
            const txiter childit = mapTx.find(next->second->GetHash());
            Assert(childit != mapTx.end());
            if (setChildrenCheck.insert(childit).second) child_sizes += childit->GetTxSize();
        });
        Assert(setChildrenCheck.size() == it->GetMemPoolChildrenConst().size());
        Assert(std::equal(setChildrenCheck.begin(), setChildrenCheck.end(), it->GetMemPoolChildrenConst().begin(), comp));
        Assert(it->GetSizeWithDescendants() >= child_sizes + it->GetTxSize());

        if (fDependsWait) {
            waitingOnDependants.push_back(&*it);
        } else {
            CheckInputsAndUpdateCoins(tx, mempoolDuplicate, spend_height);
        }
    }

    unsigned int stepsSinceLastRemove = 0;
    while (!waitingOnDependants.empty()) {
        const CTxMemPoolEntry* entry = waitingOnDependants.front();
        waitingOnDependants.pop_front();
        if (!mempoolDuplicate.AllInputsAvailable(entry->GetTx())) {
            waitingOnDependants.push_back(entry);
            stepsSinceLastRemove++;
            Assert(stepsSinceLastRemove < waitingOnDependants.size());
        } else {
            CheckInputsAndUpdateCoins(entry->GetTx(), mempoolDuplicate, spend_height);
            stepsSinceLastRemove = 0;
        }
    }

    for (auto it = mapNextTx.cbegin(); it != mapNextTx.cend(); ++it) {
        const auto it2 = mapTx.find(it->second->GetHash());
        Assert(it2 != mapTx.end());
        const CTransaction& tx = it2->GetTx();
        Assert(&tx == it->second);
    }

    Assert(totalTxSize == checkTotal);
    Assert(innerUsage == cachedInnerUsage);
}

// --- The mempool coins view --------------------------------------------------

CCoinsViewMemPool::CCoinsViewMemPool(CCoinsView* base, const CTxMemPool& mempool_in)
    : CCoinsViewBacked(base), mempool(mempool_in)
{
}

bool CCoinsViewMemPool::ReadCoin(const COutPoint& outpoint, Coin& coin) const
{
    const CTransactionRef ptx = mempool.FindTx(outpoint.hash);
    if (ptx) {
        if (outpoint.n >= ptx->vout.size()) return false;
        coin = Coin(ptx->vout[outpoint.n], MEMPOOL_HEIGHT, false, HasPegOut(*ptx));
        return true;
    }
    return baseView->ReadCoin(outpoint, coin);
}

bool CCoinsViewMemPool::HaveCoin(const OutputIndex& index) const
{
    // Unconfirmed transparent outputs show through ReadCoin of a cache above.
    if (std::holds_alternative<COutPoint>(index)) return baseView->HaveCoin(index);
    const mw::Hash& id = std::get<mw::Hash>(index);
    LOCK(mempool.m_pool_mutex);
    if (mempool.mapNextTx.count(index)) return false;
    auto iter = mempool.mapMWEBOutputs.find(id);
    if (iter != mempool.mapMWEBOutputs.end()) {
        Assert(mempool.mapTx.count(iter->second->GetHash()) > 0);
        return true;
    }
    const std::shared_ptr<mw::ICoinsView> mweb_view = baseView->MWEBView();
    return mweb_view != nullptr && mweb_view->GetUTXO(id) != nullptr;
}

bool CCoinsViewMemPool::GetMWEBCoin(const mw::Hash& output_id, Output& output) const
{
    LOCK(mempool.m_pool_mutex);
    if (mempool.mapNextTx.count(OutputIndex{output_id})) return false;
    auto iter = mempool.mapMWEBOutputs.find(output_id);
    if (iter != mempool.mapMWEBOutputs.end()) {
        for (const Output& created : iter->second->mweb_transaction->GetOutputs()) {
            if (created.GetOutputID() == output_id) {
                output = created;
                return true;
            }
        }
        return false;
    }
    const std::shared_ptr<mw::ICoinsView> mweb_view = baseView->MWEBView();
    const UTXO::CPtr utxo = mweb_view ? mweb_view->GetUTXO(output_id) : nullptr;
    if (!utxo) return false;
    output = utxo->GetOutput();
    return true;
}
