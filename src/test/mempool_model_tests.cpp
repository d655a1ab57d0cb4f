// A seeded run of random pool operations against a plain model: after every
// step the pool's own check passes and every link, total, order, map and
// counter equals what the model recomputes from the transactions.
//
//   MEMPOOL_MODEL_STEPS=100000 MEMPOOL_MODEL_SEED=<n> test_vorn_node --gtest_filter='mempool_model*'
// (MEMPOOL_MODEL_TRACE=1 prints each step before it is checked.)
#include <txmempool.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <memusage.h>
#include <mw/node/CoinsView.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <policy/rbf.h>
#include <primitives/block.h>
#include <test/util/chain_guards.h>
#include <test/util/coins_views.h>
#include <test/util/index_chain.h>
#include <test/util/mempool.h>
#include <test/util/state_guards.h>
#include <tinyformat.h>
#include <util/rbf.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace mempool_test;

// Used by AddOne as both the ancestor and the descendant count limit. The count includes the new
// transaction itself: 24 in-pool ancestors give 24 + 1 = 25 and pass, 25 give 26 and are refused.
constexpr uint64_t ANCESTOR_COUNT = 25;
constexpr uint64_t PACKAGE_SIZE = 101000;
// Passed to removeForReorg in Disconnect. The model's own finality test there uses the median time
// past of the tip, so the two must keep naming the same clock.
constexpr int LOCK_FLAGS = LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST;
// Bounds the stack of undo records: with this many blocks connected, Connect turns into a
// Disconnect.
constexpr size_t MAX_CONNECTED_BLOCKS = 40;

PolicyOptions WithIncrementalRelayFee(const CFeeRate& rate)
{
    PolicyOptions policy;
    policy.incremental_relay_fee = rate;
    return policy;
}
// Block is left out because that removal goes through RemoveConfirmed in Connect and leaves no
// entry in m_events. Reorg stays in, so a direct removal can also feed the kernel cache.
const MemPoolRemovalReason NON_BLOCK_REASONS[] = {MemPoolRemovalReason::Expiry, MemPoolRemovalReason::SizeLimit,
                                                  MemPoolRemovalReason::Reorg, MemPoolRemovalReason::Conflict,
                                                  MemPoolRemovalReason::Replaced};

// Unset and empty both give the fallback. Text that is not a number parses as 0, so a mistyped
// step count runs no steps at all.
uint64_t EnvNumber(const char* name, uint64_t fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

/** What the model keeps of a pool transaction. */
struct ModelTx {
    CTransactionRef tx;
    uint64_t weight;
    // The fee without any prioritisation. ModFee adds the delta, which is kept apart because it
    // can exist before the transaction arrives and after it leaves.
    CAmount fee;
    int64_t time;
    int64_t sigops;
    // Also set for spends of pegout coins, which have a maturity of their own. Disconnect skips
    // the maturity test for entries where this is false.
    bool spends_coinbase;
};

/** Totals of a set of transactions. */
struct Totals {
    uint64_t count{0};
    // Sum of sigop-adjusted virtual sizes, and fees below is the sum of modified fees, so both
    // change meaning if Size or ModFee does.
    uint64_t size{0};
    CAmount fees{0};
    int64_t sigops{0};
    uint64_t mweb{0};
};

/** A block the model connected, with what it takes to disconnect it. */
struct ConnectedBlock {
    // Its pprev is the tip that Disconnect returns to.
    CBlockIndex* index;
    //! Confirmed pool transactions in dependency order, then the conflicting one (if any).
    std::vector<ModelTx> txs;
    //! For a transaction confirmed only through a kernel: that kernel.
    std::vector<std::optional<mw::Hash>> by_kernel;
    //! The chain changes to take back, newest last.
    std::vector<std::function<void()>> undo;
};

// Each operation makes the same change to the real pool and to a few plain maps, and Verify then
// compares the two. The maps hold just primary facts: transactions, deltas, who spends and who
// creates each output. Links, totals and orders are recomputed from them, so a mistake in the
// pool's incremental bookkeeping has no counterpart here. A new operation must update m_sequence,
// m_updated, m_events and the removal reason as well as m_txs, or the next Verify fails.
class PoolModel
{
public:
    explicit PoolModel(uint64_t seed) : m_rng(seed)
    {
        // Has to come before the coins below, because their heights are computed from Tip().
        m_active.MoveTipTo(m_blocks.Tip());
        LOCK(m_pool.m_pool_mutex);
        m_pool.SetCheckRatio(4294967295u);
        // A starting stock of inputs for the first steps. PickInput makes more when its search
        // finds nothing usable.
        for (int i = 0; i < 300; ++i) m_spendables.push_back(NewStaticCoin());
        for (int i = 0; i < 60; ++i) m_spendables.push_back(NewStaticMwebOutput());
    }

    /** One random operation; returns its name. */
    std::string Step()
    {
        m_now += Below(4);
        SetMockTime(m_now);
        // Events, and the sequence number saved on the next line, belong to one step. Verify
        // expects exactly the removals made since this point.
        m_events.clear();
        m_sequence_before = m_sequence;
        const size_t n = m_txs.size();
        // One draw chooses the operation by rising thresholds. With at least 10 entries, 650 to
        // 699 prioritises (5%), 700 to 714 removes a set (1.5%), 795 to 869 connects a block
        // (7.5%). Changing a threshold changes what a given seed does.
        const uint64_t roll = Below(1000);
        // Grow the pool to a few hundred entries, then hold it there.
        if (n < 10 || (n < 250 && roll < 650)) return AddOne();
        // Reached with 250 entries or more, since smaller pools returned above. The share of rolls
        // that grew the pool now goes to operations that mostly shrink it.
        if (roll < 650) return Chance(60) ? Connect() : Trim();
        if (roll < 700) return Prioritise();
        if (roll < 715) return RemoveSome();
        if (roll < 725) return RemoveRecursively();
        if (roll < 750) return ConflictsOf();
        if (roll < 780) return Trim();
        if (roll < 795) return Expire();
        if (roll < 870) return Connect();
        if (roll < 935) return Disconnect();
        // Clearing gets one in forty of the last 65 rolls in a thousand, about 0.16% of steps, or
        // some five times in 3000. More would keep the pool from growing deep packages.
        if (Below(40) != 0) return QueryRollingFee();
        return ClearAll();
    }

    /** Compares the pool with the model; records failures with the step name. */
    void Verify(const std::string& step);

    size_t Size() const { return m_txs.size(); }

    /** What the run exercised. */
    std::string Summary() const
    {
        std::string text = strprintf("largest pool %u, deepest package %u, kernel ids cached %u (evicted %u), removals:",
                                     m_largest_pool, m_deepest, m_kernels.size(), m_kernel_evictions);
        for (const auto& [reason, n] : m_removals_by_reason) text += strprintf(" %d:%u", reason, n);
        return text;
    }

private:
    // --- Randomness ---------------------------------------------------------

    uint64_t Below(uint64_t n) { return n == 0 ? 0 : m_rng() % n; }
    bool Chance(int percent) { return Below(100) < uint64_t(percent); }
    // Returns a reference into the container for the maps and arrays used here, so callers copy
    // what they need before erasing. The container must not be empty: there would be no element to
    // refer to. On maps the advance walks node by node.
    template <typename C>
    auto Pick(const C& c) -> decltype(*std::begin(c))
    {
        auto it = std::begin(c);
        std::advance(it, Below(std::size(c)));
        return *it;
    }

    // --- Chain coins --------------------------------------------------------

    int Tip() const { return m_active.Height(); }

    /** Every entry gets its own second: entries never tie in the descendant-score order, so the
     *  model can tell which package the pool evicts next. (Equal times are a table test.) */
    int64_t NextEntryTime()
    {
        SetMockTime(++m_now);
        return m_now;
    }

    // Makes a confirmed coin that belongs to no connected block, so a disconnection never takes it
    // away. The caller decides whether to list it in m_spendables.
    OutputIndex NewStaticCoin()
    {
        const COutPoint outpoint = ChainOutpoint(++m_coin_counter);
        const uint64_t kind = Below(10);
        const int next = Tip() + 1;
        if (kind == 0) {
            // The height is chosen so that the coin is exactly mature in the next block: depth is
            // next - (next - COINBASE_MATURITY) = COINBASE_MATURITY. Disconnecting one block makes
            // it immature by one, which gives removeForReorg something to evict. The pegout case
            // below does the same with its own limit.
            m_base.coins[outpoint] = Coin(CTxOut(100000, CScript() << OP_TRUE), next - COINBASE_MATURITY, true);
        } else if (kind == 1) {
            m_base.coins[outpoint] = Coin(CTxOut(100000, CScript() << OP_TRUE), next - PEGOUT_MATURITY, false, true);
        } else {
            // An ordinary coin from any height between 0 and the tip; maturity does not concern
            // it.
            m_base.coins[outpoint] = Coin(CTxOut(100000, CScript() << OP_TRUE), int(Below(next)), false);
        }
        return outpoint;
    }

    OutputIndex NewStaticMwebOutput()
    {
        const Output output = m_mweb.NewOutput(Chance(80));
        AddChainMweb(output, int(Below(Tip())));
        return output.GetOutputID();
    }

    // Registers an output in the MWEB layer, in the view's map and in the model's two maps. The
    // first three must agree, as spending removes the output from them together. It also serves as
    // the undo of SpendChainMweb.
    void AddChainMweb(const Output& output, int height)
    {
        m_base.mweb_layer->AddUTXO(height, output);
        m_base.mweb[output.GetOutputID()] = output;
        m_chain_mweb_height[output.GetOutputID()] = height;
        m_outputs[output.GetOutputID()] = output;
    }

    // The entry in m_outputs stays, since later code may still need the output's data when just
    // its id is known.
    void SpendChainMweb(const mw::Hash& id)
    {
        (void)m_base.mweb_layer->SpendUTXO(id);
        m_base.mweb.erase(id);
        m_chain_mweb_height.erase(id);
    }

    /** The output's value and whether a new spend of it may enter the pool now. */
    bool Spendable(const OutputIndex& index, CAmount& value, bool& coinbase_like, bool& gone) const
    {
        // The two flags separate two kinds of refusal. gone means the output is spent or absent,
        // and PickInput drops it from the list. An immature coin returns false with gone unset, so
        // it stays listed and can be drawn again once the chain has grown.
        gone = false;
        coinbase_like = false;
        if (m_spent_by.count(index)) {
            gone = true;
            return false;
        }
        if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
            // The pool is asked before the chain. An output of a pool transaction has no maturity
            // to wait for, so it is available at once and not coinbase-like.
            auto in_pool = m_txs.find(outpoint->hash);
            if (in_pool != m_txs.end()) {
                value = in_pool->second.tx->vout[outpoint->n].nValue;
                return true;
            }
            auto coin = m_base.coins.find(*outpoint);
            if (coin == m_base.coins.end()) {
                gone = true;
                return false;
            }
            value = coin->second.out.nValue;
            coinbase_like = coin->second.IsCoinBase() || coin->second.IsPegOut();
            return Mature(coin->second, Tip() + 1);
        }
        const mw::Hash& id = std::get<mw::Hash>(index);
        // MWEB inputs add nothing to a transaction's input value here; the fee of the MWEB part
        // comes from its kernels in NewTx.
        value = 0;
        if (m_mweb_creator.count(id) || m_chain_mweb_height.count(id)) return true;
        gone = true;
        return false;
    }

    // The height is that of the block that would hold the spend, so callers pass Tip() + 1. The
    // casts keep the subtraction signed, so a coin above that height gives a negative depth and
    // not a huge one.
    static bool Mature(const Coin& coin, int64_t height)
    {
        const int64_t depth = height - int64_t(coin.nHeight);
        if (coin.IsCoinBase()) return depth >= COINBASE_MATURITY;
        if (coin.IsPegOut()) return depth >= PEGOUT_MATURITY;
        return true;
    }

    // --- Derived relations --------------------------------------------------

    std::set<uint256> ParentsOf(const CTransaction& tx) const
    {
        // The transaction itself need not be in the pool: AddOne asks this about a candidate.
        // Being a set, the result counts a parent once even when several inputs spend its outputs,
        // which is how links are counted.
        std::set<uint256> parents;
        for (const CTxIn& txin : tx.vin) {
            if (m_txs.count(txin.prevout.hash)) parents.insert(txin.prevout.hash);
        }
        if (tx.mweb_transaction) {
            for (const Input& input : tx.mweb_transaction->GetInputs()) {
                // An MWEB input names just an output id, not the transaction that made it, so the
                // parent has to come from the creator map. ModelRemove clears that map with the
                // transaction, which keeps every id returned here present in m_txs.
                auto creator = m_mweb_creator.find(input.GetOutputID());
                if (creator != m_mweb_creator.end()) parents.insert(creator->second);
            }
        }
        return parents;
    }

    std::set<uint256> ChildrenOf(const CTransaction& tx) const
    {
        // Looks up who spends the transaction's own outputs, so it also works for one that is not
        // in the pool. Disconnect relies on this to find the spenders of a transaction that fails
        // to return.
        std::set<uint256> children;
        for (uint32_t i = 0; i < tx.vout.size(); ++i) {
            auto spender = m_spent_by.find(COutPoint(tx.GetHash(), i));
            if (spender != m_spent_by.end()) children.insert(spender->second);
        }
        if (tx.mweb_transaction) {
            for (const Output& output : tx.mweb_transaction->GetOutputs()) {
                auto spender = m_spent_by.find(output.GetOutputID());
                if (spender != m_spent_by.end()) children.insert(spender->second);
            }
        }
        return children;
    }

    std::set<uint256> AncestorsOf(const CTransaction& tx) const
    {
        // A worklist walk up the parents; the result leaves out tx itself. In a diamond, where two
        // parents share a grandparent, the grandparent is queued twice and the insert test drops
        // the second visit.
        std::set<uint256> seen;
        std::vector<uint256> todo;
        for (const uint256& p : ParentsOf(tx)) todo.push_back(p);
        while (!todo.empty()) {
            const uint256 id = todo.back();
            todo.pop_back();
            if (!seen.insert(id).second) continue;
            for (const uint256& p : ParentsOf(*m_txs.at(id).tx)) todo.push_back(p);
        }
        return seen;
    }

    /** The roots and all their in-pool descendants. */
    std::set<uint256> WithDescendants(const std::set<uint256>& roots) const
    {
        // The roots are part of the result and must be in m_txs, because at() throws otherwise. An
        // empty set of roots gives an empty result.
        std::set<uint256> seen;
        std::vector<uint256> todo(roots.begin(), roots.end());
        while (!todo.empty()) {
            const uint256 id = todo.back();
            todo.pop_back();
            if (!seen.insert(id).second) continue;
            for (const uint256& c : ChildrenOf(*m_txs.at(id).tx)) todo.push_back(c);
        }
        return seen;
    }

    CAmount ModFee(const uint256& txid) const
    {
        // A delta may be negative, so the modified fee can fall below zero; RateCompare has to
        // cope with that.
        auto delta = m_deltas.find(txid);
        return m_txs.at(txid).fee + (delta == m_deltas.end() ? 0 : delta->second);
    }

    uint64_t Size(const ModelTx& m) const
    {
        // Takes the sigop rate from the pool's own policy, the same one EntryOf hands to the
        // entry. The result may be zero, a case RateCompare treats on its own.
        return VirtualSizeFromWeight(m.weight, m.sigops, m_pool.Policy().bytes_per_sigop);
    }

    // Takes a set so that shared relatives count once. All ids must be in the model.
    Totals Sum(const std::set<uint256>& ids) const
    {
        Totals t;
        for (const uint256& id : ids) {
            const ModelTx& m = m_txs.at(id);
            ++t.count;
            t.size += Size(m);
            t.fees += ModFee(id);
            t.sigops += m.sigops;
            t.mweb += TxMWEBWeight(*m.tx);
        }
        return t;
    }

    /** Links, ancestor and descendant totals of every model transaction. */
    struct Derived {
        std::map<uint256, std::set<uint256>> parents, children;
        std::map<uint256, Totals> with_ancestors, with_descendants;
        // Each parent and child pair counts twice, once from either end: a chain of three
        // transactions has two pairs and four links. ModelMemory charges for every link.
        size_t links{0};
    };

    Derived Derive() const
    {
        // Walks the whole graph anew for every transaction, so the cost grows much faster than the
        // pool. Trim calls this once per evicted package, which is one reason the pool is held to
        // a few hundred entries.
        Derived d;
        for (const auto& [id, m] : m_txs) {
            d.parents[id] = ParentsOf(*m.tx);
            d.children[id] = ChildrenOf(*m.tx);
            d.links += d.parents[id].size() + d.children[id].size();
            std::set<uint256> ancestors = AncestorsOf(*m.tx);
            ancestors.insert(id);
            d.with_ancestors[id] = Sum(ancestors);
            d.with_descendants[id] = Sum(WithDescendants({id}));
        }
        return d;
    }

    /** Rates as extended reals: no size is an infinite rate of the fee's sign, or 0 without a fee. */
    static int RateCompare(CAmount fee_a, uint64_t size_a, CAmount fee_b, uint64_t size_b)
    {
        // Gives +1 for a positive fee without size, -1 for a negative one and 0 for everything
        // finite, so two infinite rates of the same sign compare equal.
        const auto infinite = [](CAmount fee, uint64_t size) { return size != 0 ? 0 : (fee > 0) - (fee < 0); };
        const int inf_a = infinite(fee_a, size_a), inf_b = infinite(fee_b, size_b);
        if (inf_a != 0 || inf_b != 0) return (inf_a > inf_b) - (inf_a < inf_b);
        if (size_a == 0) size_a = 1; // a zero fee: the rate 0
        if (size_b == 0) size_b = 1;
        // Cross-multiplies to avoid division. For 300 over 200 against 400 over 250 it compares
        // 300 * 250 = 75000 with 400 * 200 = 80000, so the first is lower. The 128-bit type keeps
        // the products from overflowing and keeps negative fees signed.
        const __int128 l = __int128(fee_a) * size_b, r = __int128(fee_b) * size_a;
        return (l > r) - (l < r);
    }

    /** Lowest descendant score first, the newer on a tie. */
    bool LowerDescendantScore(const uint256& a, const uint256& b, const Derived& d) const
    {
        // The score is the higher of the entry's own rate and the rate of its package with
        // descendants. An entry paying 100 for size 200 whose package pays 900 for 400 scores
        // 2.25, not 0.5, so a good child protects its parent from eviction.
        const auto score = [&](const uint256& id) {
            const CAmount fee = ModFee(id);
            const uint64_t size = Size(m_txs.at(id));
            const Totals& t = d.with_descendants.at(id);
            return RateCompare(fee, size, t.fees, t.size) < 0 ? std::make_pair(t.fees, t.size) : std::make_pair(fee, size);
        };
        const auto [fa, sa] = score(a);
        const auto [fb, sb] = score(b);
        const int c = RateCompare(fa, sa, fb, sb);
        return c == 0 ? m_txs.at(a).time > m_txs.at(b).time : c < 0;
    }

    /** Highest ancestor score first, the smaller txid on a tie. */
    bool HigherAncestorScore(const uint256& a, const uint256& b, const Derived& d) const
    {
        // Here the lower of the two rates counts. An entry paying 1000 for size 200 whose package
        // with ancestors pays 1100 for 600 scores about 1.83, not 5, since it cannot be mined
        // without its ancestors.
        const auto score = [&](const uint256& id) {
            const CAmount fee = ModFee(id);
            const uint64_t size = Size(m_txs.at(id));
            const Totals& t = d.with_ancestors.at(id);
            return RateCompare(fee, size, t.fees, t.size) > 0 ? std::make_pair(t.fees, t.size) : std::make_pair(fee, size);
        };
        const auto [fa, sa] = score(a);
        const auto [fb, sb] = score(b);
        const int c = RateCompare(fa, sa, fb, sb);
        return c == 0 ? a < b : c > 0;
    }

    // Repeats the pool's memory accounting term by term, so a container added to the pool or a
    // changed element type needs a change here too. The capacity is a parameter because it depends
    // on how the hash array grew and shrank: Verify reads it from the pool, Trim follows it
    // through the replay.
    size_t ModelMemory(size_t capacity, const Derived& d) const
    {
        size_t usage = 0;
        for (const auto& [id, m] : m_txs) usage += TxMemoryUsage(*m.tx);
        using PoolIter = CTxMemPool::txiter;
        return m_txs.size() * memusage::MallocUsage(sizeof(CTxMemPoolEntry) + 15 * sizeof(void*)) +
               m_spent_by.size() * memusage::TreeNodeUsage<std::pair<const OutputIndex, const CTransaction*>>() +
               m_mweb_creator.size() * memusage::TreeNodeUsage<std::pair<const mw::Hash, const CTransaction*>>() +
               m_deltas.size() * memusage::TreeNodeUsage<std::pair<const uint256, CAmount>>() +
               memusage::MallocUsage(capacity * sizeof(std::pair<uint256, PoolIter>)) + usage + 64 * d.links;
    }

    // --- Model updates ------------------------------------------------------

    void ModelAdd(const ModelTx& m)
    {
        const CTransaction& tx = *m.tx;
        // From here on the transaction counts as a parent, child, ancestor or descendant, because
        // the relations are derived from these maps and nothing else has to be linked.
        m_txs[tx.GetHash()] = m;
        for (const CTxIn& txin : tx.vin) m_spent_by.emplace(txin.prevout, tx.GetHash());
        if (tx.mweb_transaction) {
            for (const Input& input : tx.mweb_transaction->GetInputs()) m_spent_by.emplace(input.GetOutputID(), tx.GetHash());
            for (const Output& output : tx.mweb_transaction->GetOutputs()) {
                m_mweb_creator.emplace(output.GetOutputID(), tx.GetHash());
                m_outputs[output.GetOutputID()] = output;
                m_spendables.push_back(output.GetOutputID());
            }
        }
        // An output can be listed more than once, for instance when its transaction is confirmed
        // or returns after a disconnection. That does no harm, as Spendable judges it anew at
        // every draw.
        for (uint32_t i = 0; i < tx.vout.size(); ++i) m_spendables.push_back(COutPoint(tx.GetHash(), i));
        ++m_updated;
    }

    void KernelCachePut(const mw::Hash& id, const CTransactionRef& tx)
    {
        // The cache drops the oldest first insertion when full, and storing a known id again does
        // not renew it. With room for three holding a, b, c, storing a again changes no order, and
        // storing d then evicts a.
        auto it = m_kernels.find(id);
        if (it != m_kernels.end()) {
            it->second = tx; // keeps its place
            return;
        }
        if (m_kernels.size() == CTxMemPool::MWEB_KERNEL_CACHE_SIZE) {
            ++m_kernel_evictions;
            m_kernels.erase(m_kernel_order.front());
            m_kernel_order.pop_front();
        }
        m_kernels[id] = tx;
        m_kernel_order.push_back(id);
    }

    /** One staged removal: in txid order, a sequence number each. */
    void ModelRemove(const std::set<uint256>& stage, MemPoolRemovalReason reason)
    {
        // The set iterates in txid order, and for Block and Reorg that order decides which kernels
        // enter the cache first and so which are evicted first. The ids must all be in m_txs, and
        // the caller must include the descendants or know that they may stay.
        for (const uint256& id : stage) {
            const CTransactionRef tx = m_txs.at(id).tx;
            // Counted for block removals too, although those leave no event on the next lines. The
            // sequence numbers seen in events may therefore have gaps.
            ++m_sequence;
            ++m_removals_by_reason[int(reason)];
            if (reason != MemPoolRemovalReason::Block) m_events.emplace(id, int(reason));
            for (const CTxIn& txin : tx->vin) {
                // Erases the mapping just when it names this transaction, so another spender of
                // the same output would keep its entry. The creator map below follows the same
                // rule.
                auto it = m_spent_by.find(txin.prevout);
                if (it != m_spent_by.end() && it->second == id) m_spent_by.erase(it);
            }
            if (tx->mweb_transaction) {
                for (const Input& input : tx->mweb_transaction->GetInputs()) {
                    auto it = m_spent_by.find(input.GetOutputID());
                    if (it != m_spent_by.end() && it->second == id) m_spent_by.erase(it);
                }
                for (const Output& output : tx->mweb_transaction->GetOutputs()) {
                    auto it = m_mweb_creator.find(output.GetOutputID());
                    if (it != m_mweb_creator.end() && it->second == id) m_mweb_creator.erase(it);
                }
                if (reason == MemPoolRemovalReason::Reorg || reason == MemPoolRemovalReason::Block) {
                    // A set, so the kernels go into the cache in id order and a repeated id goes
                    // in once. Storing them in another order would change which one a full cache
                    // evicts next.
                    std::set<mw::Hash> kernels;
                    for (const Kernel& k : tx->mweb_transaction->GetKernels()) kernels.insert(k.GetKernelID());
                    for (const mw::Hash& k : kernels) KernelCachePut(k, tx);
                }
            }
            // The delta in m_deltas is left alone, so a transaction that returns has its
            // prioritisation again. Callers that must forget it erase it themselves.
            m_txs.erase(id);
            ++m_updated;
        }
    }

    void ModelTrackPackageRemoved(const CFeeRate& rate)
    {
        // The rate can rise here but not fall. Raising it also clears the block flag, and
        // QueryRollingFee lets the rate decay only once another block has been connected.
        if (double(rate.GetFee(1000)) > m_rolling_rate) {
            m_rolling_rate = rate.GetFee(1000);
            m_block_since_bump = false;
        }
    }

    // --- Operations ---------------------------------------------------------

    /** Picks an available output (MWEB ones when mweb); nullopt when none turns up. */
    std::optional<OutputIndex> PickInput(bool mweb, const std::set<OutputIndex>& taken, CAmount& value, bool& coinbase_like)
    {
        // Often extend the newest or another pool transaction's package, to grow chains.
        const uint64_t way = Below(10);
        // Of ten draws, three try the newest transaction, three a random one and four go straight
        // to the list. If the newest has already left the pool, its share goes to a random one.
        // Extending pool transactions is what makes packages deep enough to reach the limits.
        if (!m_txs.empty() && way < 6) {
            const ModelTx& m = way < 3 && m_txs.count(m_newest) ? m_txs.at(m_newest) : Pick(m_txs).second;
            std::vector<OutputIndex> outs;
            // An MWEB request on a transaction without an MWEB part leaves outs empty and falls
            // through to the list.
            if (mweb && m.tx->mweb_transaction) {
                for (const Output& o : m.tx->mweb_transaction->GetOutputs()) outs.push_back(o.GetOutputID());
            } else if (!mweb) {
                for (uint32_t i = 0; i < m.tx->vout.size(); ++i) outs.push_back(COutPoint(m.tx->GetHash(), i));
            }
            for (const OutputIndex& o : outs) {
                bool gone;
                if (!taken.count(o) && Spendable(o, value, coinbase_like, gone)) return o;
            }
        }
        // The attempts are bounded because an output of the wrong kind, an output already taken
        // and an immature coin each use one up without leaving the list.
        for (int attempt = 0; attempt < 30 && !m_spendables.empty(); ++attempt) {
            const size_t i = Below(m_spendables.size());
            const OutputIndex o = m_spendables[i];
            if (std::holds_alternative<mw::Hash>(o) != mweb || taken.count(o)) continue;
            bool gone;
            if (Spendable(o, value, coinbase_like, gone)) return o;
            if (gone) {
                // Moves the last element into the gap, which avoids shifting the rest; the order
                // of the list has no meaning.
                m_spendables[i] = m_spendables.back();
                m_spendables.pop_back();
            }
        }
        const OutputIndex fresh = mweb ? NewStaticMwebOutput() : NewStaticCoin();
        m_spendables.push_back(fresh);
        bool gone;
        if (Spendable(fresh, value, coinbase_like, gone)) return fresh;
        return std::nullopt;
    }

    /** A new transaction over available outputs, with its entry values. */
    ModelTx NewTx()
    {
        const uint64_t kind = Below(10); // 0-5 transparent, 6-7 MWEB only, 8-9 both
        const bool transparent = kind <= 5 || kind >= 8;
        const bool with_mweb = kind >= 6;
        // Keeps the transaction from spending one output twice, since the pool maps cannot show
        // that until it is added.
        std::set<OutputIndex> taken;
        std::vector<COutPoint> prevouts;
        std::vector<Input> mweb_inputs;
        CAmount in_value = 0;
        bool spends_coinbase = false;
        const int t_inputs = transparent ? 1 + int(Below(3)) : 0;
        const int m_inputs = with_mweb ? int(Below(3)) : 0;
        for (int i = 0; i < t_inputs + m_inputs; ++i) {
            const bool mweb = i >= t_inputs;
            CAmount value = 0;
            bool coinbase_like = false;
            const std::optional<OutputIndex> o = PickInput(mweb, taken, value, coinbase_like);
            if (!o) continue;
            taken.insert(*o);
            if (mweb) {
                // Needs the full output and not just its id, which is why m_outputs keeps outputs
                // that have left both pool and chain.
                mweb_inputs.push_back(MwebParts::Spend(m_outputs.at(std::get<mw::Hash>(*o))));
            } else {
                prevouts.push_back(std::get<COutPoint>(*o));
                in_value += value;
                spends_coinbase |= coinbase_like;
            }
        }
        if (transparent && prevouts.empty()) {
            // A new chain coin is mature.
            const OutputIndex o = NewStaticCoin();
            CAmount value;
            bool coinbase_like, gone;
            Assert(Spendable(o, value, coinbase_like, gone));
            prevouts.push_back(std::get<COutPoint>(o));
            in_value += value;
            spends_coinbase |= coinbase_like;
        }

        // The added 1 makes the upper bound reachable and lets an input value of 0 give a fee of
        // 0.
        CAmount fee = transparent ? CAmount(Below(std::min<CAmount>(in_value, 3000) + 1)) : 0;
        std::vector<CAmount> values;
        if (transparent) {
            const int outs = 1 + int(Below(3));
            const CAmount each = (in_value - fee) / outs;
            for (int i = 0; i < outs; ++i) values.push_back(each);
            // The remainder of the division goes to the fee. With 100000 in, a drawn fee of 1001
            // and three outputs, each gets 98999 / 3 = 32999, and the fee becomes 100000 - 98997 =
            // 1003.
            fee = in_value - each * outs;
        }
        mw::Transaction::CPtr body;
        if (with_mweb) {
            std::vector<Output> outputs;
            for (uint64_t i = 0, n = 1 + Below(2); i < n; ++i) outputs.push_back(m_mweb.NewOutput(Chance(80)));
            std::vector<Kernel> kernels;
            for (uint64_t i = 0, n = 1 + Below(2); i < n; ++i) {
                const CAmount kernel_fee = CAmount(Below(800));
                // Kernel fees add to the transparent fee, so a transaction with both parts enters
                // with one total.
                fee += kernel_fee;
                std::vector<PegOutCoin> pegouts;
                if (Chance(10)) pegouts.emplace_back(1000, CScript() << OP_TRUE);
                kernels.push_back(m_mweb.NewKernel(kernel_fee, pegouts, Chance(20)));
            }
            body = MwebParts::Body(mweb_inputs, outputs, kernels);
        }
        // Some lock to the tip's height (final now, not after a disconnection); some signal replaceability.
        uint32_t sequence = CTxIn::SEQUENCE_FINAL;
        uint32_t lock_time = 0;
        const uint64_t locking = Below(10);
        if (locking < 2) {
            // One below final lets the lock time take effect without signalling replaceability.
            // With the tip at 250 the lock is 250, which block 251 satisfies. After a
            // disconnection the next block is 250, and 250 < 250 fails, so removeForReorg has to
            // evict the transaction.
            sequence = CTxIn::SEQUENCE_FINAL - 1;
            lock_time = Tip();
        } else if (locking == 2) {
            sequence = MAX_BIP125_RBF_SEQUENCE;
        }
        // Overrides the computed fee. Pool and model both take the entry's fee as given, so a
        // tenth of the entries have none unless a delta is set, which brings equal zero rates and
        // ties into the orders.
        if (Chance(10)) fee = 0;
        // One in twenty gets 200 to 599 sigops, enough for the sigop term to matter in the virtual
        // size of a small transaction; the others get 0 to 3.
        const int64_t sigops = Chance(5) ? 200 + int64_t(Below(400)) : int64_t(Below(4));
        const CTransactionRef tx = MakeTx(prevouts, values, body, sequence, lock_time);
        return ModelTx{tx, uint64_t(TransactionWeight(*tx)), fee, NextEntryTime(), sigops, spends_coinbase};
    }

    CTxMemPoolEntry EntryOf(const ModelTx& m) const
    {
        // Passes the plain fee without the delta, because applying stored deltas is the pool's
        // part; Verify checks the modified fee afterwards. The entry height is the tip at the time
        // of the call.
        return CTxMemPoolEntry(m.tx, m.fee, m.time, Tip(), m.spends_coinbase, m.sigops, LockPoints{}, m_pool.Policy().bytes_per_sigop);
    }

    std::string AddOne()
    {
        const ModelTx m = NewTx();
        const CTxMemPoolEntry entry = EntryOf(m);
        const uint64_t size = Size(m);
        // Package limits: usually the relay ones, sometimes tight sizes.
        uint64_t ancestor_size = PACKAGE_SIZE, descendant_size = PACKAGE_SIZE;
        if (Chance(20)) {
            // Limits of 0 to 3999 and 0 to 5999 are small enough for short chains to break them,
            // so refusals by size are tested and not just acceptances.
            ancestor_size = Below(4000);
            descendant_size = Below(6000);
        }
        const std::set<uint256> ancestors = AncestorsOf(*m.tx);
        // Limits are compared during the walk: without in-pool ancestors nothing is.
        bool breach = !ancestors.empty() && (ancestors.size() + 1 > ANCESTOR_COUNT || size + Sum(ancestors).size > ancestor_size);
        for (const uint256& a : ancestors) {
            // The totals include the ancestor itself, and the 1 stands for the new transaction. An
            // ancestor whose package already counts 24 can take one more; one at 25 cannot.
            const Totals d = Sum(WithDescendants({a}));
            breach |= d.count + 1 > ANCESTOR_COUNT || d.size + size > descendant_size;
        }

        LOCK(m_pool.m_pool_mutex);
        CTxMemPool::setEntries found;
        std::string error;
        const bool ok = m_pool.CollectAncestors(entry, found, ANCESTOR_COUNT, ancestor_size, ANCESTOR_COUNT, descendant_size, error);
        EXPECT_EQ(ok, !breach) << error << " ancestors " << ancestors.size() << " found " << found.size() << " size " << size
                               << " ancestor size " << Sum(ancestors).size << " limits " << ancestor_size << " " << descendant_size;
        // A refused transaction enters neither pool nor model. Coins made for it and the advanced
        // clock stay, so later steps can use those coins.
        if (!ok) return "add refused: " + error;
        EXPECT_EQ(found.size(), ancestors.size());
        // One path hands over the ancestors just found, the other lets the pool look for them. The
        // same model update must fit both.
        if (Chance(50)) {
            m_pool.AddEntry(entry, found);
        } else {
            m_pool.AddEntryWithAncestors(entry);
        }
        ModelAdd(m);
        // PickInput prefers this transaction as the next parent, which makes chains grow from one
        // add to the next.
        m_newest = m.tx->GetHash();
        return "add";
    }

    std::string Prioritise()
    {
        uint256 txid;
        if (!m_txs.empty() && Chance(75)) {
            txid = Pick(m_txs).first;
        } else if (!m_deltas.empty() && Chance(50)) {
            txid = Pick(m_deltas).first;
        } else {
            // A txid the pool has most likely never seen: its delta must be stored and reported
            // although there is no entry to change.
            txid = ChainOutpoint(uint32_t(m_rng())).hash;
        }
        // Ranges from -3000 to 3000, so modified fees and package rates can turn negative.
        const CAmount delta = CAmount(Below(6001)) - 3000;
        m_pool.PrioritiseTransaction(txid, delta);
        // Deltas add up, and one that returns to zero keeps its map entry. Verify compares the
        // whole map and ModelMemory charges for each element, so dropping zeros here would break
        // both.
        m_deltas[txid] += delta;
        // The update counter moves just for a transaction that is in the pool.
        if (m_txs.count(txid)) ++m_updated;
        return "prioritise";
    }

    std::string RemoveSome()
    {
        if (m_txs.empty()) return "remove (empty)";
        std::set<uint256> roots;
        // The two picks may name the same transaction, or one may descend from the other; the sets
        // on both sides absorb that.
        for (uint64_t i = 0, n = 1 + Below(2); i < n; ++i) roots.insert(Pick(m_txs).first);
        const MemPoolRemovalReason reason = Pick(NON_BLOCK_REASONS);
        LOCK(m_pool.m_pool_mutex);
        CTxMemPool::setEntries stage;
        // RemoveSet is given a finished stage, so the descendants have to be gathered first. The
        // model gathers its own from m_spent_by below.
        for (const uint256& r : roots) m_pool.CollectDescendants(*m_pool.FindIter(r), stage);
        m_pool.RemoveSet(stage, false, reason);
        ModelRemove(WithDescendants(roots), reason);
        return "remove set";
    }

    std::string RemoveRecursively()
    {
        if (m_txs.empty()) return "remove recursive (empty)";
        const CTransactionRef tx = Pick(m_txs).second.tx;
        const MemPoolRemovalReason reason = Pick(NON_BLOCK_REASONS);
        LOCK(m_pool.m_pool_mutex);
        m_pool.removeRecursive(*tx, reason);
        ModelRemove(WithDescendants({tx->GetHash()}), reason);
        return "remove recursive";
    }

    /** Removes what spends any output tx spends (other than tx itself), in input order. */
    void ConflictsOfInModel(const CTransaction& tx)
    {
        // The order matters for the deltas. Let A spend the first output, and B spend the second
        // as well as an output of A. Taking the first output removes both but forgets only A's
        // delta; by the second, B is gone and its delta stays. The other way round, both deltas
        // would be lost.
        std::vector<OutputIndex> spent;
        for (const CTxIn& txin : tx.vin) spent.push_back(txin.prevout);
        if (tx.mweb_transaction) {
            std::set<mw::Hash> ids;
            for (const Input& input : tx.mweb_transaction->GetInputs()) ids.insert(input.GetOutputID());
            for (const mw::Hash& id : ids) spent.push_back(id);
        }
        for (const OutputIndex& o : spent) {
            auto spender = m_spent_by.find(o);
            // Looked up afresh for every output, because an earlier conflict may have taken this
            // spender along as a descendant.
            if (spender == m_spent_by.end() || spender->second == tx.GetHash()) continue;
            const uint256 conflict = spender->second;
            // Just the direct spender loses its delta; descendants removed with it keep theirs.
            m_deltas.erase(conflict);
            ModelRemove(WithDescendants({conflict}), MemPoolRemovalReason::Conflict);
        }
    }

    std::string ConflictsOf()
    {
        if (m_txs.empty()) return "conflicts (empty)";
        LOCK(m_pool.m_pool_mutex);
        if (Chance(20)) {
            // A pool transaction does not conflict with itself.
            const CTransactionRef tx = Pick(m_txs).second.tx;
            m_pool.RemoveConflictsOf(*tx);
            // The model finds the transaction as the spender of its own inputs and skips it, so
            // the pool must remove nothing.
            ConflictsOfInModel(*tx);
            return "conflicts of a pool transaction";
        }
        std::vector<COutPoint> prevouts;
        std::vector<Input> inputs;
        for (uint64_t i = 0, n = 1 + Below(2); i < n; ++i) {
            const OutputIndex o = Pick(m_spent_by).first;
            if (const COutPoint* op = std::get_if<COutPoint>(&o)) {
                // Two draws can give the same output; listing it twice would make a transaction
                // that spends one output twice.
                if (std::find(prevouts.begin(), prevouts.end(), *op) == prevouts.end()) prevouts.push_back(*op);
            } else if (std::none_of(inputs.begin(), inputs.end(), [&](const Input& in) { return in.GetOutputID() == std::get<mw::Hash>(o); })) {
                inputs.push_back(MwebParts::Spend(m_outputs.at(std::get<mw::Hash>(o))));
            }
        }
        mw::Transaction::CPtr body;
        if (!inputs.empty()) body = MwebParts::Body(inputs, {}, {m_mweb.NewKernel(1)});
        const CTransactionRef tx = MakeTx(prevouts, {1}, body);
        m_pool.RemoveConflictsOf(*tx);
        ConflictsOfInModel(*tx);
        return "conflicts";
    }

    std::string Trim()
    {
        LOCK(m_pool.m_pool_mutex);
        const size_t usage = m_pool.MemoryUsage();
        // One run in a hundred asks for a limit of 0. Otherwise the limit lies at most 5% below
        // the present usage: for 100000 it is between 95000 and 100000, so a pass removes a few
        // packages and sometimes none.
        const size_t limit = Below(100) == 0 ? 0 : usage - std::min<size_t>(usage, Below(usage / 20 + 1));
        // Read before the trim, because trimming can shrink the array, and the replay needs the
        // usage as it stood ahead of each pass.
        const size_t capacity_before = m_pool.txHashes.capacity();
        const std::set<uint256> before = Txids();
        std::vector<COutPoint> outpoints;
        m_pool.TrimToLimit(limit, &outpoints);
        std::set<uint256> removed;
        for (const uint256& id : before) {
            // What the pool removed serves as a hint for choosing among equals. The replay then
            // has to justify every one of these removals, and it fails on any left over.
            if (!m_pool.ContainsTx(id)) removed.insert(id);
        }

        // Replay: each pass takes a lowest-scoring entry whose package the pool removed.
        size_t capacity = capacity_before;
        std::vector<COutPoint> expected_outpoints;
        bool ambiguous = false;
        while (!m_txs.empty()) {
            const Derived d = Derive();
            if (ModelMemory(capacity, d) <= limit) break;
            // The lowest score, then every entry that ties with it.
            uint256 lowest = m_txs.begin()->first;
            for (const auto& [id, m] : m_txs) {
                if (LowerDescendantScore(id, lowest, d)) lowest = id;
            }
            std::optional<uint256> chosen;
            for (const auto& [id, m] : m_txs) {
                // Skips entries that rank strictly above the lowest, leaving the lowest and those
                // equal to it.
                if (LowerDescendantScore(lowest, id, d)) continue;
                const std::set<uint256> package = WithDescendants({id});
                // Both ranges come from ordered sets, as std::includes requires. A candidate
                // counts only if its whole package left the pool, since an entry cannot go without
                // its descendants.
                if (std::includes(removed.begin(), removed.end(), package.begin(), package.end())) {
                    // Entries that tie exactly leave in an order the model cannot tell.
                    if (chosen) ambiguous = true;
                    if (!chosen) chosen = id;
                }
            }
            if (!chosen) {
                ADD_FAILURE() << "trim to " << limit << " removed no lowest-scoring package next";
                break;
            }
            const Totals& package_totals = d.with_descendants.at(*chosen);
            CFeeRate rate(package_totals.fees, package_totals.size, package_totals.mweb);
            // The floor is set one increment above the evicted package's rate, so a package paying
            // merely the same rate does not come straight back.
            rate += m_incremental_relay_fee;
            ModelTrackPackageRemoved(rate);
            const std::set<uint256> package = WithDescendants({*chosen});
            // Keeps the transactions themselves, since ModelRemove drops them from m_txs before
            // their inputs are examined.
            std::vector<CTransactionRef> txs;
            for (const uint256& id : package) txs.push_back(m_txs.at(id).tx);
            // The hash array shrinks once less than half full; its last element is just dropped.
            size_t n = m_txs.size();
            for (size_t i = 0; i < package.size(); ++i) {
                if (n > 1) {
                    --n;
                    // Followed removal by removal, not once per package. With capacity 100 and 50
                    // entries, the next removal leaves 49, and 98 < 100 shrinks the capacity to
                    // 49. It then holds until 24 remain, as 48 < 49.
                    if (2 * n < capacity) capacity = n;
                } else {
                    n = 0;
                }
            }
            ModelRemove(package, MemPoolRemovalReason::SizeLimit);
            for (const uint256& id : package) removed.erase(id);
            for (const CTransactionRef& tx : txs) {
                for (const CTxIn& txin : tx->vin) {
                    // Tested after the package has left the model, so an input from a parent in
                    // the same package is listed as well as one from the chain.
                    if (!m_txs.count(txin.prevout.hash)) expected_outpoints.push_back(txin.prevout);
                }
            }
        }
        EXPECT_TRUE(removed.empty()) << removed.size() << " removed beyond the replay";
        // Which outpoints are listed depends on the order of the passes.
        if (!ambiguous) {
            // Sorted on both sides because just the contents are compared; repeated outpoints
            // still count.
            std::sort(outpoints.begin(), outpoints.end());
            std::sort(expected_outpoints.begin(), expected_outpoints.end());
            EXPECT_EQ(outpoints, expected_outpoints);
        }
        return "trim";
    }

    std::string Expire()
    {
        if (m_txs.empty()) return "expire (empty)";
        std::vector<int64_t> times;
        for (const auto& [id, m] : m_txs) times.push_back(m.time);
        std::sort(times.begin(), times.end());
        // Taken from the oldest thirtieth: with 90 entries the index is 0 to 3. Since an entry
        // must be strictly older to expire, adding 0 keeps the chosen one and adding 1 removes it,
        // which tests the boundary from both sides.
        const int64_t cutoff = times[Below(times.size() / 30 + 1)] + int64_t(Below(2));
        std::set<uint256> old;
        for (const auto& [id, m] : m_txs) {
            if (m.time < cutoff) old.insert(id);
        }
        const std::set<uint256> stage = WithDescendants(old);
        LOCK(m_pool.m_pool_mutex);
        // The pool reports everything removed, including descendants that are newer than the
        // cutoff.
        EXPECT_EQ(m_pool.ExpireOlderThan(cutoff), int(stage.size()));
        ModelRemove(stage, MemPoolRemovalReason::Expiry);
        return "expire";
    }

    std::string QueryRollingFee()
    {
        const size_t usage = m_pool.MemoryUsage();
        // Sits on both sides of the half-life thresholds. For a usage of 1000, the limit 4000
        // gives 1000 < 1000, false, and so the middle half-life, while 4004 gives 1000 < 1001 and
        // the shortest. The limit 2001 halves to 1000 and keeps the longest.
        const size_t limits[] = {0, usage, 2 * usage + 1, 4 * usage, 4 * usage + 4, 100 * usage + 1};
        const size_t limit = Pick(limits);
        if (Chance(50)) {
            m_now += 1 + Below(20000);
            SetMockTime(m_now);
        }
        // The definition, on the model's state.
        CFeeRate expected(llround(m_rolling_rate));
        // Until a block follows the last bump the rate is returned as it is, without decay and
        // without the incremental floor.
        if (m_block_since_bump && m_rolling_rate != 0) {
            bool zeroed = false;
            // For ten seconds or less nothing decays and the time stays put, so short waits add up
            // until one query covers them all.
            if (m_now > m_rolling_time + 10) {
                double half_life = 43200;
                if (usage < limit / 4) {
                    half_life = 10800;
                } else if (usage < limit / 2) {
                    half_life = 21600;
                }
                // The rate halves once per half-life: 8000 becomes 4000 after 10800 seconds in a
                // nearly empty pool, but takes 43200 seconds in a full one.
                m_rolling_rate = m_rolling_rate / std::pow(2.0, double(m_now - m_rolling_time) / half_life);
                m_rolling_time = m_now;
                // With the incremental rate of 2500 the cut is at 1250. Below it the rate becomes
                // 0 and 0 is returned. At 2000 the answer is raised to 2500 by the maximum below,
                // while the stored rate stays 2000 and goes on decaying.
                if (m_rolling_rate < double(m_incremental_relay_fee.GetFee(1000)) / 2) {
                    m_rolling_rate = 0;
                    zeroed = true;
                }
            }
            expected = zeroed ? CFeeRate(0) : std::max(CFeeRate(llround(m_rolling_rate)), m_incremental_relay_fee);
        }
        EXPECT_EQ(m_pool.RollingMinFee(limit), expected) << limit;
        return "rolling fee";
    }

    std::string ClearAll()
    {
        m_pool.Clear();
        // Deltas, the kernel cache, the sequence and the connected blocks survive a clear, and no
        // removal events are expected. Listed outputs of the cleared transactions are weeded out
        // later by PickInput.
        m_txs.clear();
        m_spent_by.clear();
        m_mweb_creator.clear();
        m_rolling_rate = 0;
        m_rolling_time = m_now;
        m_block_since_bump = false;
        // One bump for the whole clear, however many entries were dropped.
        ++m_updated;
        return "clear";
    }

    std::string Connect();
    std::string Disconnect();

    std::set<uint256> Txids() const EXCLUSIVE_LOCKS_REQUIRED(m_pool.m_pool_mutex)
    {
        std::set<uint256> ids;
        for (const CTxMemPoolEntry& e : m_pool.mapTx) ids.insert(e.GetTx().GetHash());
        return ids;
    }

    // The single source of chance, also drawn from in Verify. Adding, dropping or reordering a
    // draw anywhere makes a recorded seed play a different run.
    std::mt19937_64 m_rng;
    int64_t m_now{1700000000};
    MockTimeGuard m_time{m_now};
    RemovalJournal m_journal;
    //! Not the default, so that a pool reading another rate than its own options' shows.
    const CFeeRate m_incremental_relay_fee{2500};
    // Members are initialised in the order of declaration, so the fee above has to stay ahead of
    // the pool that is built from it.
    CTxMemPool m_pool{nullptr, WithIncrementalRelayFee(m_incremental_relay_fee)};
    MwebParts m_mweb;
    MwebBackedView m_base;
    TestChain m_blocks{201};
    CIndexChain m_active;
    uint32_t m_coin_counter{0};

    std::map<uint256, ModelTx> m_txs;
    // May name transactions that are not in the pool. Confirmation and direct conflict erase a
    // delta; other removals leave it.
    std::map<uint256, CAmount> m_deltas;
    std::map<OutputIndex, uint256> m_spent_by;
    std::map<mw::Hash, uint256> m_mweb_creator;
    std::map<mw::Hash, int> m_chain_mweb_height;
    // Every MWEB output that was ever in the pool or on the chain; nothing is erased from it.
    std::map<mw::Hash, Output> m_outputs;
    std::vector<OutputIndex> m_spendables;
    std::vector<ConnectedBlock> m_connected;
    // The keys of m_kernels by first insertion; the front is evicted next.
    std::deque<mw::Hash> m_kernel_order;
    std::map<mw::Hash, CTransactionRef> m_kernels;

    // The number the next removal will take. If it stood at 5 before a step with three removals,
    // they take 5, 6 and 7 and it ends at 8, which is why Verify tests a half-open range.
    uint64_t m_sequence{1};
    uint64_t m_sequence_before{1};
    unsigned int m_updated{1};
    // A multiset, so that a transaction reported twice in one step would not pass as a single
    // event.
    std::multiset<std::pair<uint256, int>> m_events;
    std::map<int, size_t> m_removals_by_reason;
    // May name a transaction that has left the pool, so PickInput checks before using it.
    uint256 m_newest;
    size_t m_kernel_evictions{0};
    size_t m_largest_pool{0};
    size_t m_deepest{0};
    double m_rolling_rate{0};
    int64_t m_rolling_time{1700000000};
    bool m_block_since_bump{false};
};

std::string PoolModel::Connect()
{
    if (m_connected.size() >= MAX_CONNECTED_BLOCKS) return Disconnect();
    ConnectedBlock record;
    // An ancestor-closed set of pool transactions, parents first.
    std::set<uint256> chosen;
    if (!m_txs.empty()) {
        for (uint64_t i = 0, n = Below(4); i < n; ++i) {
            const uint256 id = Pick(m_txs).first;
            const std::set<uint256> ancestors = AncestorsOf(*m_txs.at(id).tx);
            if (ancestors.size() > 6) continue; // keep blocks small against the pool
            chosen.insert(id);
            // A block that holds a transaction must also hold its unconfirmed ancestors, or the
            // inputs would have no coins to spend when the chain moves below.
            chosen.insert(ancestors.begin(), ancestors.end());
        }
    }
    std::vector<uint256> order(chosen.begin(), chosen.end());
    std::map<uint256, size_t> depth;
    // A parent has strictly fewer in-pool ancestors than its child, so sorting by this number puts
    // parents first. Equal numbers stay in txid order, which keeps the block the same for a given
    // seed.
    for (const uint256& id : order) depth[id] = AncestorsOf(*m_txs.at(id).tx).size();
    std::stable_sort(order.begin(), order.end(), [&](const uint256& a, const uint256& b) { return depth[a] < depth[b]; });

    std::vector<CTransactionRef> vtx;
    std::vector<Kernel> kernels;
    for (const uint256& id : order) {
        const ModelTx& m = m_txs.at(id);
        record.txs.push_back(m);
        const bool mweb = m.tx->mweb_transaction != nullptr;
        const uint64_t how = mweb ? Below(10) : 9; // 0-2 kernel only, 3-4 both, else txid
        std::optional<mw::Hash> kernel_only;
        if (how <= 4) {
            // A block holding the transaction holds all its kernels; one of them is looked up again at the disconnection.
            const std::vector<Kernel>& all = m.tx->mweb_transaction->GetKernels();
            kernels.insert(kernels.end(), all.begin(), all.end());
            if (how <= 2) kernel_only = Pick(all).GetKernelID();
        }
        // Left out of the block's transaction list, such a transaction can be recognised just by
        // its kernels. The record still holds it, and by_kernel gets an element either way because
        // Disconnect reads both lists by the same index.
        if (!kernel_only) vtx.push_back(m.tx);
        record.by_kernel.push_back(kernel_only);
    }
    // Sometimes a transaction that spends a chain output a pool transaction outside the block spends.
    std::optional<ModelTx> conflict;
    if (Chance(20) && !m_txs.empty()) {
        std::vector<OutputIndex> candidates;
        for (const auto& [o, spender] : m_spent_by) {
            if (chosen.count(spender)) continue;
            if (const COutPoint* op = std::get_if<COutPoint>(&o)) {
                // The output has to be on the chain and not made by a pool transaction, as the
                // block could not spend an unconfirmed parent it does not contain.
                if (!m_txs.count(op->hash) && m_base.coins.count(*op)) candidates.push_back(o);
            } else if (m_chain_mweb_height.count(std::get<mw::Hash>(o))) {
                candidates.push_back(o);
            }
        }
        if (!candidates.empty()) {
            const OutputIndex o = Pick(candidates);
            mw::Transaction::CPtr body;
            std::vector<COutPoint> prevouts;
            std::vector<CAmount> values;
            if (const COutPoint* op = std::get_if<COutPoint>(&o)) {
                prevouts.push_back(*op);
                values.push_back(m_base.coins.at(*op).out.nValue - 10);
            } else {
                body = MwebParts::Body({MwebParts::Spend(m_outputs.at(std::get<mw::Hash>(o)))}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(10)});
            }
            const CTransactionRef tx = MakeTx(prevouts, values, body);
            conflict = ModelTx{tx, uint64_t(TransactionWeight(*tx)), 10, m_now, 1, false};
            vtx.push_back(conflict->tx);
            record.txs.push_back(*conflict);
            record.by_kernel.push_back(std::nullopt);
        }
    }
    if (Chance(30)) kernels.push_back(m_mweb.NewKernel(5)); // a kernel the pool never saw

    // Kernel-found entries, in the pool's own iteration order.
    std::vector<CTransactionRef> txs = vtx;
    std::set<mw::Hash> block_kernels;
    for (const Kernel& k : kernels) block_kernels.insert(k.GetKernelID());
    DisconnectedBlockTransactions disconnected;
    size_t expected_left = 0;
    {
        LOCK(m_pool.m_pool_mutex);
        if (!kernels.empty()) {
            for (const CTxMemPoolEntry& e : m_pool.mapTx) {
                if (!e.GetTx().mweb_transaction) continue;
                for (const Kernel& k : e.GetTx().mweb_transaction->GetKernels()) {
                    if (block_kernels.count(k.GetKernelID())) {
                        txs.push_back(e.GetSharedTx());
                        // One matching kernel is enough, and leaving the loop lists the
                        // transaction once however many match.
                        break;
                    }
                }
            }
        }
        // Queue some block transactions and some others.
        std::set<uint256> block_ids;
        for (const CTransactionRef& tx : txs) block_ids.insert(tx->GetHash());
        for (const CTransactionRef& tx : txs) {
            if (Chance(50)) disconnected.Queue(tx);
        }
        if (!m_txs.empty() && Chance(50)) {
            const CTransactionRef other = Pick(m_txs).second.tx;
            disconnected.Queue(other);
            // Block transactions must disappear from the queue, so just an outsider's memory is
            // expected to remain.
            if (!block_ids.count(other->GetHash())) expected_left += TxMemoryUsage(*other);
        }

        CBlock block = MakeBlock(vtx, kernels);
        m_pool.RemoveConfirmed(block, Tip() + 1, &disconnected);
    }
    EXPECT_EQ(disconnected.CachedUsage(), expected_left);
    EXPECT_EQ(disconnected.Count(), expected_left ? 1u : 0u);
    disconnected.Clear();

    // Confirmed entries leave parents first, then the conflicts go.
    std::vector<std::pair<size_t, uint256>> confirmed;
    // Ancestor counts are taken for all of them before the first removal, since removing a parent
    // would lower its child's count. The conflicting transaction was never in the pool and is
    // skipped.
    for (const CTransactionRef& tx : txs) {
        if (m_txs.count(tx->GetHash())) confirmed.emplace_back(AncestorsOf(*tx).size(), tx->GetHash());
    }
    std::sort(confirmed.begin(), confirmed.end());
    confirmed.erase(std::unique(confirmed.begin(), confirmed.end()), confirmed.end());
    // Each entry leaves as a stage of its own, unlike other removals, and without descendants:
    // children outside the block stay in the pool and now spend chain coins.
    for (const auto& [count, id] : confirmed) ModelRemove({id}, MemPoolRemovalReason::Block);
    for (const CTransactionRef& tx : txs) {
        ConflictsOfInModel(*tx);
        // Applies to every block transaction, whether or not it was in the pool.
        m_deltas.erase(tx->GetHash());
    }
    // Happens for an empty block too, and starts the decay that QueryRollingFee computes.
    m_rolling_time = m_now;
    m_block_since_bump = true;

    // The chain moves: the block's transactions spend and create coins at its height.
    record.index = m_blocks.Append(uint32_t(m_now), m_active.Tip());
    m_active.MoveTipTo(record.index);
    const int height = Tip();
    for (const ModelTx& m : record.txs) {
        const CTransaction& tx = *m.tx;
        for (const CTxIn& txin : tx.vin) {
            // The records are in dependency order, so the coin is there even when an earlier
            // transaction of this same block created it.
            auto coin = m_base.coins.find(txin.prevout);
            // Copies the coin before the erase below. Undoing must run backwards: if A creates a
            // coin and B spends it, the reverse order restores it and then erases it, while the
            // forward order would leave it behind.
            record.undo.push_back([this, outpoint = txin.prevout, spent = coin->second] { m_base.coins[outpoint] = spent; });
            m_base.coins.erase(coin);
        }
        for (uint32_t i = 0; i < tx.vout.size(); ++i) {
            const COutPoint outpoint(tx.GetHash(), i);
            m_base.coins[outpoint] = Coin(tx.vout[i], height, false);
            record.undo.push_back([this, outpoint] { m_base.coins.erase(outpoint); });
            m_spendables.push_back(outpoint);
        }
        if (tx.mweb_transaction) {
            for (const Input& input : tx.mweb_transaction->GetInputs()) {
                const mw::Hash id = input.GetOutputID();
                // Reads the height before SpendChainMweb erases it; at() would throw if the two
                // lines were swapped.
                record.undo.push_back([this, output = m_outputs.at(id), h = m_chain_mweb_height.at(id)] { AddChainMweb(output, h); });
                SpendChainMweb(id);
            }
            for (const Output& output : tx.mweb_transaction->GetOutputs()) {
                AddChainMweb(output, height);
                record.undo.push_back([this, id = output.GetOutputID()] { SpendChainMweb(id); });
                m_spendables.push_back(output.GetOutputID());
            }
        }
    }
    m_connected.push_back(std::move(record));
    return "connect";
}

std::string PoolModel::Disconnect()
{
    if (m_connected.empty()) return "disconnect (none)";
    ConnectedBlock record = std::move(m_connected.back());
    m_connected.pop_back();

    // Undo the chain, newest change first.
    for (auto it = record.undo.rbegin(); it != record.undo.rend(); ++it) (*it)();
    // The tip moves back before anything returns to the pool, so entry heights, finality and
    // maturity are judged against the shorter chain.
    m_active.MoveTipTo(record.index->pprev);

    LOCK(m_pool.m_pool_mutex);
    std::vector<uint256> readded;
    std::set<uint256> failed;
    for (size_t i = 0; i < record.txs.size(); ++i) {
        // A copy, because the entry time and the coinbase flag are set anew for the return.
        ModelTx m = record.txs[i];
        const CTransaction& tx = *m.tx;
        // A transaction confirmed through its kernel comes back from the kernel cache, if it is still there.
        bool lost = false;
        if (record.by_kernel[i]) {
            // The model's cache may have evicted the kernel since the block was connected. Then
            // the transaction cannot be recovered, and the pool's cache must lack it as well.
            const bool cached = m_kernels.count(*record.by_kernel[i]) > 0;
            EXPECT_EQ(m_pool.mwebKernelTxCache.Contains(*record.by_kernel[i]), cached);
            if (cached) {
                EXPECT_EQ(m_pool.mwebKernelTxCache.Get(*record.by_kernel[i]), m.tx);
            } else {
                lost = true;
            }
        }
        bool parent_failed = false;
        // Without its parent a transaction has no coin to spend. Walking the block parents first
        // means that one failure carries on down to all later dependents.
        for (const CTxIn& txin : tx.vin) parent_failed |= failed.count(txin.prevout.hash) > 0;
        if (tx.mweb_transaction) {
            for (const Input& input : tx.mweb_transaction->GetInputs()) {
                for (const uint256& f : failed) {
                    // Ids in failed come from this record, so the search finds its transaction. It
                    // is needed because an MWEB input gives an output id and not its creator.
                    const CTransaction& ftx = *std::find_if(record.txs.begin(), record.txs.end(), [&](const ModelTx& r) { return r.tx->GetHash() == f; })->tx;
                    if (!ftx.mweb_transaction) continue;
                    for (const Output& o : ftx.mweb_transaction->GetOutputs()) parent_failed |= o.GetOutputID() == input.GetOutputID();
                }
            }
        }
        // The random share stands in for a transaction refused on its return, so that pool entries
        // spending its outputs have to go.
        if (lost || parent_failed || Chance(15)) {
            failed.insert(tx.GetHash());
            m_pool.removeRecursive(tx, MemPoolRemovalReason::Reorg);
            std::set<uint256> spenders;
            // The transaction itself is not in m_txs, where WithDescendants would throw, so the
            // model starts from its spenders.
            for (const uint256& c : ChildrenOf(tx)) spenders.insert(c);
            ModelRemove(WithDescendants(spenders), MemPoolRemovalReason::Reorg);
            continue;
        }
        // A fresh time puts the returning entry behind all others and keeps times unique, as the
        // eviction order needs.
        m.time = NextEntryTime();
        m.spends_coinbase = false;
        for (const CTxIn& txin : tx.vin) {
            // An input whose parent has just returned to the pool has no chain coin any more, and
            // so counts as neither coinbase nor pegout.
            auto coin = m_base.coins.find(txin.prevout);
            if (coin != m_base.coins.end()) m.spends_coinbase |= coin->second.IsCoinBase() || coin->second.IsPegOut();
        }
        m_pool.AddEntryWithAncestors(EntryOf(m));
        ModelAdd(m);
        readded.push_back(tx.GetHash());
    }
    // Entries that arrived while their parents were confirmed are in the pool before those
    // parents, so their links and totals are completed here. It has to precede removeForReorg,
    // which must take whole packages. The model derives its links and needs no matching step.
    m_pool.UpdateTransactionsFromBlock(readded);

    CCoinsViewCache tip(&m_base);
    m_pool.removeForReorg(m_active, tip, Tip() + 1, LOCK_FLAGS);
    std::set<uint256> marked;
    for (const auto& [id, m] : m_txs) {
        bool remove = !IsTxFinalAt(*m.tx, Tip() + 1, m_active.Tip()->GetMedianTimePast());
        if (!remove && m.spends_coinbase) {
            for (const CTxIn& txin : m.tx->vin) {
                // An input from a pool transaction has no depth to test. For the rest at() insists
                // that the coin exists on the chain.
                if (m_txs.count(txin.prevout.hash)) continue;
                remove |= !Mature(m_base.coins.at(txin.prevout), Tip() + 1);
            }
        }
        if (remove) marked.insert(id);
    }
    // Descendants go as well, even if they are final and mature themselves.
    ModelRemove(WithDescendants(marked), MemPoolRemovalReason::Reorg);
    return "disconnect";
}

void PoolModel::Verify(const std::string& step)
{
    SCOPED_TRACE(step);
    // Events: one per non-block removal, numbers unique and from this step's range.
    std::multiset<std::pair<uint256, int>> events;
    std::set<uint64_t> numbers;
    // Draining empties the journal, so the next step starts without these events.
    for (const Removal& r : m_journal.Drain()) {
        events.emplace(r.txid, int(r.reason));
        EXPECT_TRUE(numbers.insert(r.sequence).second);
        EXPECT_GE(r.sequence, m_sequence_before);
        EXPECT_LT(r.sequence, m_sequence);
    }
    EXPECT_EQ(events, m_events);

    LOCK(m_pool.m_pool_mutex);
    CCoinsViewCache tip(&m_base);
    m_pool.check(tip, Tip() + 1);

    EXPECT_EQ(m_pool.GetSequence(), m_sequence);
    EXPECT_EQ(m_pool.TransactionsUpdated(), m_updated);
    EXPECT_EQ(m_pool.FeeDeltas(), m_deltas);
    // Fatal, because the loops and comparisons below look up each side's ids in the other and
    // cannot go on once the sets differ.
    ASSERT_EQ(m_pool.mapTx.size(), m_txs.size());

    const Derived d = Derive();
    m_largest_pool = std::max(m_largest_pool, m_txs.size());
    for (const auto& [id, m] : m_txs) {
        m_deepest = std::max<size_t>(m_deepest, d.with_ancestors.at(id).count);
        const std::optional<CTxMemPool::txiter> it = m_pool.FindIter(id);
        ASSERT_TRUE(it.has_value());
        const CTxMemPoolEntry& e = **it;
        // Compares pointers: the pool must hold the very object the model handed over, not an
        // equal copy.
        EXPECT_EQ(e.GetSharedTx(), m.tx);
        EXPECT_EQ(e.GetModifiedFee(), ModFee(id));
        std::set<uint256> parents, children;
        for (const CTxMemPoolEntry& p : e.GetMemPoolParentsConst()) parents.insert(p.GetTx().GetHash());
        for (const CTxMemPoolEntry& c : e.GetMemPoolChildrenConst()) children.insert(c.GetTx().GetHash());
        EXPECT_EQ(parents, d.parents.at(id));
        EXPECT_EQ(children, d.children.at(id));
        const Totals& a = d.with_ancestors.at(id);
        EXPECT_EQ(e.GetCountWithAncestors(), a.count);
        EXPECT_EQ(e.GetSizeWithAncestors(), a.size);
        EXPECT_EQ(e.GetModFeesWithAncestors(), a.fees);
        EXPECT_EQ(e.GetSigOpCostWithAncestors(), a.sigops);
        EXPECT_EQ(e.GetMWEBWeightWithAncestors(), a.mweb);
        const Totals& ds = d.with_descendants.at(id);
        EXPECT_EQ(e.GetCountWithDescendants(), ds.count);
        EXPECT_EQ(e.GetSizeWithDescendants(), ds.size);
        EXPECT_EQ(e.GetModFeesWithDescendants(), ds.fees);
        EXPECT_EQ(e.GetMWEBWeightWithDescendants(), ds.mweb);
    }

    // The three orders, sorted by the model's own comparisons.
    const auto check_sorted = [&](const auto& view, auto before, const char* name) {
        const CTxMemPoolEntry* prev = nullptr;
        size_t n = 0;
        for (const CTxMemPoolEntry& e : view) {
            // Fails when an entry ranks strictly before its predecessor, so equal neighbours pass
            // in either order. Checking neighbours is enough for the whole sequence, and the count
            // shows that the index has no entry missing.
            if (prev) { EXPECT_FALSE(before(e.GetTx().GetHash(), prev->GetTx().GetHash())) << name; }
            prev = &e;
            ++n;
        }
        EXPECT_EQ(n, m_txs.size()) << name;
    };
    check_sorted(m_pool.mapTx.get<descendant_score>(), [&](const uint256& a, const uint256& b) { return LowerDescendantScore(a, b, d); },
                 "descendant_score");
    check_sorted(m_pool.mapTx.get<entry_time>(), [&](const uint256& a, const uint256& b) { return m_txs.at(a).time < m_txs.at(b).time; },
                 "entry_time");
    check_sorted(m_pool.mapTx.get<ancestor_score>(), [&](const uint256& a, const uint256& b) { return HigherAncestorScore(a, b, d); },
                 "ancestor_score");

    ASSERT_EQ(m_pool.mapNextTx.size(), m_spent_by.size());
    // With the sizes equal, finding every pool key in the model shows that both maps hold the same
    // keys; the pointer then shows the same spender.
    for (const auto& [o, spender] : m_pool.mapNextTx) EXPECT_EQ(spender, m_txs.at(m_spent_by.at(o)).tx.get());
    ASSERT_EQ(m_pool.mapMWEBOutputs.size(), m_mweb_creator.size());
    for (const auto& [o, creator] : m_pool.mapMWEBOutputs) EXPECT_EQ(creator, m_txs.at(m_mweb_creator.at(o)).tx.get());
    ASSERT_EQ(m_pool.txHashes.size(), m_txs.size());
    for (size_t i = 0; i < m_pool.txHashes.size(); ++i) {
        // Each entry remembers its place in the array and the array points back to the entry.
        // Removal depends on this pair, so an index left stale by an earlier move shows up here.
        EXPECT_EQ(m_pool.txHashes[i].second->txHashesIdx, i);
        EXPECT_EQ(m_pool.txHashes[i].first, m_pool.txHashes[i].second->GetTx().GetWitnessTxid());
    }
    EXPECT_EQ(m_pool.MemoryUsage(), ModelMemory(m_pool.txHashes.capacity(), d));

    EXPECT_EQ(m_pool.mwebKernelTxCache.Size(), m_kernels.size());
    for (const auto& [k, tx] : m_kernels) {
        EXPECT_TRUE(m_pool.mwebKernelTxCache.Contains(k));
        if (m_pool.mwebKernelTxCache.Contains(k)) { EXPECT_EQ(m_pool.mwebKernelTxCache.Get(k), tx); }
    }

    // Replaceability of one entry: it or an in-pool ancestor signals.
    if (!m_txs.empty()) {
        // Draws from the shared generator, so verifying is part of the random run: leaving it out
        // would change the steps that follow.
        const ModelTx& m = Pick(m_txs).second;
        bool signals = TxSignalsReplaceability(*m.tx);
        for (const uint256& a : AncestorsOf(*m.tx)) signals |= TxSignalsReplaceability(*m_txs.at(a).tx);
        EXPECT_EQ(GetRbfState(*m.tx, m_pool), signals ? RbfState::REPLACEABLE : RbfState::FINAL);
    }
}

TEST(mempool_model, RandomOperationsAgreeWithThePlainModel)
{
    // Without a given seed every run differs. The value is printed before the first step, so a run
    // that crashes can still be repeated.
    const uint64_t seed = EnvNumber("MEMPOOL_MODEL_SEED", std::random_device{}());
    const uint64_t steps = EnvNumber("MEMPOOL_MODEL_STEPS", 3000);
    std::cout << "mempool model: seed " << seed << ", " << steps << " steps" << std::endl;
    RecordProperty("seed", std::to_string(seed));

    const bool trace = EnvNumber("MEMPOOL_MODEL_TRACE", 0) != 0;
    PoolModel model(seed);
    for (uint64_t i = 0; i < steps; ++i) {
        const std::string step = model.Step();
        // Printed and flushed before Verify, so the last line names the step even if the check
        // aborts the process.
        if (trace) std::cout << i << " " << step << " (" << model.Size() << " entries)" << std::endl;
        model.Verify(step);
        // Stops at the first failing step, as pool and model have parted by then and later
        // differences would merely follow from that one.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "seed " << seed << ", step " << i << " (" << step << ")";
            return;
        }
    }
    std::cout << "mempool model: " << model.Summary() << std::endl;
}

} // namespace
