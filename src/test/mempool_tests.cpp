/*
 * Exercises the transaction pool end to end: entry weights and sizes, sort orders, memory
 * accounting, package limits, the coins view over the pool, removal events, the rolling minimum
 * fee, fee deltas and the clean-up around blocks and reorganisations. One fixture owns a pool
 * under a mocked clock, and its aliases give the sections their suite names. A typical test builds
 * transactions with MakeTx or Root, enters them through Add, triggers one operation under the pool
 * lock and compares entry totals, journalled removals or log lines. Transactions spend numbered
 * chain coins that the pool does not look up when they enter, so the tests that need real coins
 * set up a view of their own.
 */
#include <txmempool.h>

#include <chain.h>
#include <consensus/consensus.h>
#include <logging.h>
#include <memusage.h>
#include <mw/node/CoinsView.h>
#include <node/blockmanager.h>
#include <node/coin.h>
#include <node/context.h>
#include <policy/policy.h>
#include <primitives/block.h>
#include <protocol.h>
#include <test/util/chain_guards.h>
#include <test/util/coins_views.h>
#include <test/util/index_chain.h>
#include <test/util/mempool.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <util/moneystr.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace mempool_test;

/** A pool with the time mocked and helpers to fill it. */
class MempoolTest : public ::testing::Test
{
protected:
    // Start of the mocked clock. The decay tests set later times as offsets from it, so the
    // elapsed seconds in their comments can be read straight off the SetMockTime calls.
    static constexpr int64_t T0 = 1700000000;

    // Declared before the pool because members are built in declaration order and destroyed in
    // reverse: the clock is mocked during the whole life of m_pool.
    MockTimeGuard m_time{T0};
    CTxMemPool m_pool;
    MwebParts m_mweb;
    // Counts the chain coins handed out. NewCoin increments before use, so the first number is 1,
    // and no two calls in a test give the same number. That keeps transactions built by Root from
    // conflicting by accident.
    uint32_t m_coins{0};

    COutPoint NewCoin() { return ChainOutpoint(++m_coins); }

    // Enters the transaction with no package limits passed and returns its position in the pool.
    // The lookup result is dereferenced directly, so the transaction must have been accepted.
    // Relatives already in the pool as parents are linked here, but children that entered earlier
    // are not; tests that add a child first need UpdateTransactionsFromBlock afterwards.
    CTxMemPool::txiter Add(const CTransactionRef& tx, const EntryMaker& make = EntryMaker{})
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.AddEntryWithAncestors(make(tx));
        return *m_pool.FindIter(tx->GetHash());
    }

    /** A one-output transaction spending a fresh chain coin. */
    CTransactionRef Root(std::vector<CAmount> values = {1000}) { return MakeTx({NewCoin()}, values); }

    // The first star unpacks the lookup result, the second the iterator, so the transaction must
    // be in the pool. The reference points into the pool: it shows later updates and dies with the
    // entry, so a test that compares before and after has to copy it. Several tests call this
    // while they already hold the pool lock, which relies on the mutex letting its owner lock it
    // again.
    const CTxMemPoolEntry& Entry(const CTransactionRef& tx)
    {
        LOCK(m_pool.m_pool_mutex);
        return **m_pool.FindIter(tx->GetHash());
    }

    // Removes by transaction rather than by iterator, so it also works for one that is not in the
    // pool itself; its spenders in the pool then go on their own.
    void RemoveWithDescendants(const CTransactionRef& tx, MemPoolRemovalReason reason)
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.removeRecursive(*tx, reason);
    }
};

// Builds a script by length alone. The tests that use it measure weight or memory, so the repeated
// byte has no influence on their results.
CScript ScriptOfSize(size_t n)
{
    const std::vector<unsigned char> bytes(n, 0x51);
    return CScript(bytes.begin(), bytes.end());
}

using DeltaNode = std::pair<const uint256, CAmount>;

// Keeps the order of the journal. Comparing the result with a sorted vector therefore checks the
// order of the removals as well as their set.
std::vector<uint256> Txids(const std::vector<Removal>& removals)
{
    std::vector<uint256> txids;
    for (const Removal& r : removals) txids.push_back(r.txid);
    return txids;
}

// --- Entries, orders and records ---------------------------------------------

using mempool_entries = MempoolTest;

// The rows pin the rounding: extra data costs one unit per started 42 bytes, so 42 bytes add 1, 43
// add 2, 84 add 2 and 85 add 3. Peg-out scripts round one by one: 43 and 1 bytes give 2 + 1 on top
// of the kernel's 2, so 5, whereas rounding their sum of 44 would give 4. An output costs 18 with
// its standard fields and 17 without, and a bare input costs nothing.
TEST_F(mempool_entries, MwebWeightOfTheParts)
{
    const Output out = m_mweb.NewOutput();
    const struct {
        const char* what;
        std::vector<Input> inputs;
        std::vector<Output> outputs;
        std::vector<Kernel> kernels;
        uint64_t weight;
    } cases[] = {
        {"fee kernel", {}, {}, {m_mweb.NewKernel(10)}, 2},
        {"stealth kernel", {}, {}, {m_mweb.NewKernel(10, {}, true)}, 3},
        {"kernel extra 42", {}, {}, {m_mweb.NewKernel(10, {}, false, std::vector<uint8_t>(42, 1))}, 3},
        {"kernel extra 43", {}, {}, {m_mweb.NewKernel(10, {}, false, std::vector<uint8_t>(43, 1))}, 4},
        {"peg-out script 22", {}, {}, {m_mweb.NewKernel(10, {PegOutCoin(5000, ScriptOfSize(22))})}, 3},
        {"two peg-outs 43 and 1", {}, {}, {m_mweb.NewKernel(10, {PegOutCoin(1, ScriptOfSize(43)), PegOutCoin(1, ScriptOfSize(1))})}, 5},
        {"standard output", {}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(10)}, 18 + 2},
        {"plain output", {}, {m_mweb.NewOutput(false)}, {m_mweb.NewKernel(10)}, 17 + 2},
        {"output extra 1", {}, {m_mweb.NewOutput(true, {7})}, {m_mweb.NewKernel(10)}, 19 + 2},
        {"input", {MwebParts::Spend(out)}, {}, {m_mweb.NewKernel(10)}, 0 + 2},
        {"input extra 84", {MwebParts::Spend(out, std::vector<uint8_t>(84, 2))}, {}, {m_mweb.NewKernel(10)}, 2 + 2},
        {"input extra 85", {MwebParts::Spend(out, std::vector<uint8_t>(85, 2))}, {}, {m_mweb.NewKernel(10)}, 3 + 2},
    };
    for (const auto& c : cases) {
        const CTransactionRef tx = MakeTx({}, {}, MwebParts::Body(c.inputs, c.outputs, c.kernels));
        EXPECT_EQ(EntryMaker{}(tx).GetMWEBWeight(), c.weight) << c.what;
    }
    // A transaction without an MWEB body has weight 0 and must not be read as if it had an empty
    // kernel.
    EXPECT_EQ(EntryMaker{}(Root()).GetMWEBWeight(), 0u);
}

// The first child has no MWEB part, so the parent's total stays 0. The second one adds an output
// of 18 and a kernel of 2, and those 20 reach the parent's descendant total but not its ancestor
// total, which looks the other way.
TEST_F(mempool_entries, MwebTotalsStayZeroUntilAnMwebRelativeJoins)
{
    const CTransactionRef parent = MakeTx({NewCoin()}, {1000, 1000});
    Add(parent);
    Add(MakeTx({COutPoint(parent->GetHash(), 0)}, {900}));
    EXPECT_EQ(Entry(parent).GetMWEBWeightWithDescendants(), 0u);

    const CTransactionRef mweb_child = MakeTx({COutPoint(parent->GetHash(), 1)}, {900},
                                              MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(100)}));
    Add(mweb_child);
    EXPECT_EQ(Entry(mweb_child).GetMWEBWeight(), 20u);
    EXPECT_EQ(Entry(parent).GetMWEBWeightWithDescendants(), 20u);
    EXPECT_EQ(Entry(mweb_child).GetMWEBWeightWithAncestors(), 20u);
    EXPECT_EQ(Entry(parent).GetMWEBWeightWithAncestors(), 0u);
}

// The literal 208 holds for 64-bit builds, where MallocUsage rounds 144 bytes up to 160 and 24
// bytes up to 48. It has to be revised when the transaction class gains or loses a field. The
// later steps add one heap allocation after another and expect exactly its rounded size on top.
TEST_F(mempool_entries, UsageEstimateOfATransaction)
{
    // The shared object: a 144-byte transaction and a 24-byte ownership block.
    EXPECT_EQ(TxMemoryUsage(CTransaction()), 208u);

    CMutableTransaction mtx;
    mtx.vin.emplace_back(NewCoin());
    mtx.vout.emplace_back(1, ScriptOfSize(28)); // kept inline
    const size_t base = TxMemoryUsage(CTransaction(mtx));
    EXPECT_EQ(base, 208 + memusage::MallocUsage(sizeof(CTxIn)) + memusage::MallocUsage(sizeof(CTxOut)));

    // Crossing from 28 to 29 bytes moves the script to the heap, so the estimate gains an
    // allocation of 29 bytes while the output object itself stays the same size.
    mtx.vout[0].scriptPubKey = ScriptOfSize(29); // one byte too many for the inline buffer
    EXPECT_EQ(TxMemoryUsage(CTransaction(mtx)), base + memusage::MallocUsage(29));

    // The witness costs three allocations: the array of two vector objects and the two byte
    // buffers of 72 and 33 bytes. Leaving out the array would undercount transactions with many
    // small witness items.
    mtx.vin[0].scriptWitness.stack = {std::vector<unsigned char>(72, 1), std::vector<unsigned char>(33, 2)};
    const size_t with_witness = TxMemoryUsage(CTransaction(mtx));
    EXPECT_EQ(with_witness, base + memusage::MallocUsage(29) + memusage::MallocUsage(2 * sizeof(std::vector<unsigned char>)) +
                                memusage::MallocUsage(72) + memusage::MallocUsage(33));

    // The MWEB part is not counted.
    mtx.mweb_transaction = MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(5)});
    const CTransaction with_mweb(mtx);
    EXPECT_EQ(TxMemoryUsage(with_mweb), with_witness);
    EXPECT_EQ(EntryMaker{}(MakeTransactionRef(mtx)).DynamicMemoryUsage(), with_witness);
}

// The virtual size is the larger of the weight and sigop cost times bytes per sigop, divided by 4
// and rounded up. With cost 100 and the maker's setting of 20 that is 2003 / 4 = 500, with 30 it
// is 3003 / 4 = 750, and a setting of 0 leaves the weight in charge.
TEST_F(mempool_entries, VirtualSizeFollowsTheBytesPerSigopSetting)
{
    const CTransactionRef tx = Root();
    const CTxMemPoolEntry entry = EntryMaker{}.Sigops(100)(tx);
    const size_t by_weight = (entry.GetTxWeight() + 3) / 4;
    // Guards the premise: the weight must stay below the sigop figure of 2000, or the next two
    // expectations would measure the weight instead.
    ASSERT_LT(by_weight * 4, 100u * 20);
    EXPECT_EQ(entry.GetTxSize(), (100u * 20 + 3) / 4);
    EXPECT_EQ(EntryMaker{}.Sigops(100).BytesPerSigop(30)(tx).GetTxSize(), (100u * 30 + 3) / 4);
    EXPECT_EQ(EntryMaker{}.Sigops(100).BytesPerSigop(0)(tx).GetTxSize(), by_weight);
}

// Each comparator needs a fixed answer for equal scores, or the order of eviction and selection
// would depend on chance. Both transactions have the same shape, and the size assertion makes sure
// that equal fees really mean equal rates.
TEST_F(mempool_entries, OrderTieBreaks)
{
    const CTransactionRef a = Root();
    const CTransactionRef b = Root();
    const CTxMemPoolEntry older = EntryMaker{}.Fee(1000).Time(10)(a);
    const CTxMemPoolEntry newer = EntryMaker{}.Fee(1000).Time(11)(b);
    ASSERT_EQ(older.GetTxSize(), newer.GetTxSize());

    // Equal descendant scores: the newer entry first; never an entry before itself.
    const CompareTxMemPoolEntryByDescendantScore by_descendants;
    EXPECT_TRUE(by_descendants(newer, older));
    EXPECT_FALSE(by_descendants(older, newer));
    EXPECT_FALSE(by_descendants(older, older));
    // Same fee, size and time but another txid: neither sorts before the other. This order does
    // not fall back on the txid, so such entries are equivalent and its index has to accept
    // duplicates.
    const CTxMemPoolEntry same_time = EntryMaker{}.Fee(1000).Time(10)(b);
    EXPECT_FALSE(by_descendants(older, same_time));
    EXPECT_FALSE(by_descendants(same_time, older));

    // Equal ancestor scores: the smaller txid first; equal plain rate and depth: the larger txid first.
    const CTxMemPoolEntry& small = a->GetHash() < b->GetHash() ? older : newer;
    // Which of the two hashes is smaller is not known beforehand, so the names are assigned by
    // comparing them. The entries also differ in time, which these two orders are expected to
    // ignore.
    const CTxMemPoolEntry& large = a->GetHash() < b->GetHash() ? newer : older;
    EXPECT_TRUE(CompareTxMemPoolEntryByAncestorScore()(small, large));
    EXPECT_FALSE(CompareTxMemPoolEntryByAncestorScore()(large, small));
    EXPECT_TRUE(CompareTxMemPoolEntryByDepthAndScore(large, small));
    EXPECT_FALSE(CompareTxMemPoolEntryByDepthAndScore(small, large));

    // The relay order reads the paid fee: a prioritised entry does not move up.
    CTxMemPoolEntry boosted = EntryMaker{}.Fee(500)(a);
    // The delta lifts the modified fee to 100500 while the paid fee stays 500. Relay order
    // therefore still puts the plain entry with 1000 first, and the ancestor score puts the
    // boosted one first.
    boosted.UpdateFeeDelta(100000);
    const CTxMemPoolEntry plain = EntryMaker{}.Fee(1000)(b);
    EXPECT_TRUE(CompareTxMemPoolEntryByFeeRateScore(plain, boosted));
    EXPECT_TRUE(CompareTxMemPoolEntryByAncestorScore()(boosted, plain));
}

// A rate is fee over size, which has no value when the size is 0, so these entries need a defined
// place. A comparator that handled them inconsistently would break the ordered index for the other
// entries too.
TEST_F(mempool_entries, EntriesWithoutVirtualSizeOrderConsistently)
{
    // MWEB-only transactions have no virtual size: a positive fee ranks above
    // every rate, a negative one below, none as the rate 0.
    const auto mweb_only = [&] { return MakeTx({}, {}, MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)})); };
    const struct {
        const char* name;
        CTransactionRef tx;
        CAmount fee;
        int64_t time;
    } entries[] = {
        {"free, no size", mweb_only(), 0, 1},
        {"paid, no size", mweb_only(), 7, 2},
        {"negative, no size", mweb_only(), -5, 3},
        {"negative rate", Root(), -100, 4},
        {"free", Root(), 0, 5},
        {"rate 0.5 old", Root(), 50, 6},
        {"rate 0.5 new", Root(), 50, 7},
    };
    for (const auto& e : entries) Add(e.tx, EntryMaker{}.Fee(e.fee).Time(e.time));
    // Confirms that the MWEB-only entries really have virtual size 0; with any other size the test
    // would only repeat the ordinary rate comparison.
    ASSERT_EQ(Entry(entries[0].tx).GetTxSize(), 0u);

    // Lowest descendant score first; the newer of two equal scores first.
    const std::vector<std::string> expected{"negative, no size", "negative rate", "free", "free, no size", "rate 0.5 new", "rate 0.5 old", "paid, no size"};
    // The two free entries both count as rate 0, so time decides: the sized one from time 5 comes
    // before the one without size from time 1. The same rule puts the rate 0.5 entry from time 7
    // before the one from time 6.
    std::vector<std::string> order;
    {
        LOCK(m_pool.m_pool_mutex);
        for (const CTxMemPoolEntry& e : m_pool.mapTx.get<descendant_score>()) {
            for (const auto& x : entries) {
                if (x.tx == e.GetSharedTx()) order.push_back(x.name);
            }
        }
    }
    EXPECT_EQ(order, expected);

    // Every pair is ordered one way or tied, and ties are consistent.
    const CompareTxMemPoolEntryByDescendantScore less;
    // An ordered index relies on a strict weak ordering. With seven entries the loops visit 343
    // triples, repeated entries included, and check that nothing precedes itself and that the
    // order is transitive.
    for (const auto& a : entries) {
        for (const auto& b : entries) {
            for (const auto& c : entries) {
                const CTxMemPoolEntry& ea = Entry(a.tx);
                const CTxMemPoolEntry& eb = Entry(b.tx);
                const CTxMemPoolEntry& ec = Entry(c.tx);
                EXPECT_FALSE(less(ea, ea));
                if (less(ea, eb) && less(eb, ec)) { EXPECT_TRUE(less(ea, ec)) << a.name << " " << b.name << " " << c.name; }
            }
        }
    }
}

// With s for the nearly equal sizes, parent and child together pay 100100 over 2s, about 50050 per
// s. Among descendants the parent takes that better package rate, so the other entry with 10000 is
// the lowest. Among ancestors the child takes the worse of its own 100000 and the same 50050,
// which still beats 10000, while the parent stands alone with its 100.
TEST_F(mempool_entries, PackageRateOnlyCountsWhenItIsBetter)
{
    // A cheap parent with a rich child scores by the package among descendants,
    // the rich child by its cheap ancestors among ancestors.
    const CTransactionRef parent = Root();
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {500});
    const CTransactionRef other = Root();
    Add(parent, EntryMaker{}.Fee(100));
    Add(child, EntryMaker{}.Fee(100000));
    Add(other, EntryMaker{}.Fee(10000));
    LOCK(m_pool.m_pool_mutex);
    const auto& by_descendants = m_pool.mapTx.get<descendant_score>();
    // other (own rate 10000) ranks below the parent's package (100100 over two sizes).
    EXPECT_EQ(by_descendants.begin()->GetTx().GetHash(), other->GetHash());
    const auto& by_ancestors = m_pool.mapTx.get<ancestor_score>();
    EXPECT_EQ(by_ancestors.begin()->GetTx().GetHash(), child->GetHash());
    EXPECT_EQ(std::prev(by_ancestors.end())->GetTx().GetHash(), parent->GetHash());
}

// The argument is the new delta, not an increment. Setting 300 twice therefore moves the totals
// once, and going from 300 to -200 moves them by -500, from 1300 to 800. The paid fee stays at
// 1000 throughout.
TEST_F(mempool_entries, UpdateFeeDeltaMovesBothTotalsByTheDifference)
{
    CTxMemPoolEntry entry = EntryMaker{}.Fee(1000)(Root());
    entry.UpdateFeeDelta(0);
    EXPECT_EQ(entry.GetModFeesWithAncestors(), 1000);
    entry.UpdateFeeDelta(300);
    entry.UpdateFeeDelta(300);
    EXPECT_EQ(entry.GetModifiedFee(), 1300);
    EXPECT_EQ(entry.GetModFeesWithDescendants(), 1300);
    EXPECT_EQ(entry.GetModFeesWithAncestors(), 1300);
    entry.UpdateFeeDelta(-200);
    EXPECT_EQ(entry.GetModFeesWithDescendants(), 800);
    EXPECT_EQ(entry.GetFee(), 1000);
}

// Clear drops the entries and what is derived from them, but not what belongs to txids or to the
// pool's history. The MWEB transaction is confirmed first so that the kernel cache has something
// to keep, and the other one is still in the pool, marked unbroadcast and prioritised, when Clear
// runs.
TEST_F(mempool_entries, ClearKeepsDeltasUnbroadcastKernelsAndSequence)
{
    const CTransactionRef tx = Root();
    const Kernel kernel = m_mweb.NewKernel(1);
    const CTransactionRef mweb_tx = MakeTx({}, {}, MwebParts::Body({}, {m_mweb.NewOutput()}, {kernel}));
    Add(tx);
    Add(mweb_tx);
    m_pool.PrioritiseTransaction(tx->GetHash(), 5);
    m_pool.AddUnbroadcastTx(tx->GetHash());
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.RemoveConfirmed(MakeBlock({mweb_tx}), 10);
    }
    const unsigned int updated = m_pool.TransactionsUpdated();
    uint64_t sequence;
    {
        LOCK(m_pool.m_pool_mutex);
        sequence = m_pool.GetSequence();
    }
    m_pool.Clear();

    EXPECT_EQ(m_pool.EntryCount(), 0u);
    EXPECT_EQ(m_pool.TransactionsUpdated(), updated + 1);
    EXPECT_EQ(m_pool.GetUnbroadcastTxids(), std::set<uint256>{tx->GetHash()});
    EXPECT_TRUE(m_pool.mwebKernelTxCache.Contains(kernel.GetKernelID()));
    LOCK(m_pool.m_pool_mutex);
    EXPECT_TRUE(m_pool.txHashes.empty());
    EXPECT_TRUE(m_pool.mapNextTx.empty());
    EXPECT_EQ(m_pool.FeeDeltas().at(tx->GetHash()), 5);
    // An unchanged counter means Clear takes no sequence numbers for the entries it drops and does
    // not start again, so numbers given out earlier are not repeated.
    EXPECT_EQ(m_pool.GetSequence(), sequence);
    // Left to count: the delta's map node and the array's kept capacity.
    EXPECT_EQ(m_pool.MemoryUsage(), memusage::TreeNodeUsage<DeltaNode>() +
                                        memusage::MallocUsage(m_pool.txHashes.capacity() * sizeof(m_pool.txHashes[0])));
}

// Each transaction is confirmed in a block of its own before the next one enters, so the order of
// insertion into the cache is known. The 1001st insertion pushes out number 0, and numbers 1 to
// 1000 stay.
TEST_F(mempool_entries, KernelCacheKeepsTheLatestThousand)
{
    std::vector<std::pair<mw::Hash, CTransactionRef>> confirmed;
    for (int i = 0; i < 1001; ++i) {
        const Kernel kernel = m_mweb.NewKernel(1);
        const CTransactionRef tx = MakeTx({}, {}, MwebParts::Body({}, {m_mweb.NewOutput()}, {kernel}));
        confirmed.emplace_back(kernel.GetKernelID(), tx);
        Add(tx);
        LOCK(m_pool.m_pool_mutex);
        m_pool.RemoveConfirmed(MakeBlock({tx}), 10);
    }
    EXPECT_EQ(m_pool.mwebKernelTxCache.Size(), 1000u);
    EXPECT_FALSE(m_pool.mwebKernelTxCache.Contains(confirmed[0].first));
    EXPECT_EQ(m_pool.mwebKernelTxCache.Get(confirmed[1].first), confirmed[1].second);
    EXPECT_EQ(m_pool.mwebKernelTxCache.Get(confirmed[1000].first), confirmed[1000].second);
    // Looking up a forgotten kernel throws instead of returning null, so callers have to ask
    // Contains first or be ready for the exception.
    EXPECT_THROW(m_pool.mwebKernelTxCache.Get(confirmed[0].first), std::range_error);
}

// The array of hashes stays dense: a removal moves the last element into the gap instead of
// shifting the rest. The moved entry's stored index has to change with it, or its own later
// removal would hit the wrong slot.
TEST_F(mempool_entries, TxHashesSwapTheLastIntoTheGapAndShrink)
{
    std::vector<CTransactionRef> txs;
    {
        LOCK(m_pool.m_pool_mutex);
        // Creates slack on purpose. With 4 hashes left in 16 reserved slots the next removal gives
        // the spare memory back, which the capacity check below observes.
        m_pool.txHashes.reserve(16);
    }
    for (int i = 0; i < 5; ++i) {
        txs.push_back(Root());
        Add(txs.back());
    }
    RemoveWithDescendants(txs[1], MemPoolRemovalReason::Expiry);
    {
        LOCK(m_pool.m_pool_mutex);
        EXPECT_EQ(m_pool.txHashes.size(), 4u);
        EXPECT_EQ(m_pool.txHashes.capacity(), 4u);
        // The last entry took slot 1.
        EXPECT_EQ(m_pool.txHashes[1].first, txs[4]->GetWitnessTxid());
        for (size_t i = 0; i < m_pool.txHashes.size(); ++i) EXPECT_EQ(m_pool.txHashes[i].second->txHashesIdx, i);
    }
    // Leaves txs[4] as the single entry. Its hash was moved to slot 1 earlier, so these removals
    // also pass through an array that has already been rearranged.
    for (int i : {0, 2, 3}) RemoveWithDescendants(txs[i], MemPoolRemovalReason::Expiry);
    LOCK(m_pool.m_pool_mutex);
    ASSERT_EQ(m_pool.txHashes.size(), 1u);
    // Read just before the last removal because earlier removals may shrink the array. Emptying it
    // is expected to keep whatever capacity it has at that point.
    const size_t capacity = m_pool.txHashes.capacity();
    m_pool.removeRecursive(*txs[4], MemPoolRemovalReason::Expiry);
    EXPECT_TRUE(m_pool.txHashes.empty());
    EXPECT_EQ(m_pool.txHashes.capacity(), capacity);
}

// Rebuilds the figure from its parts so that a missed or doubled share shows. There are two
// entries, three spent outpoints (two by the parent, one by the child), one MWEB output record,
// one delta, the array of hashes and the inner usage of both transactions with their links.
TEST_F(mempool_entries, MemoryUsageIsTheEstimateOfItsParts)
{
    const CTransactionRef parent = MakeTx({NewCoin(), NewCoin()}, {1000}, MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)}));
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {900});
    Add(parent);
    Add(child);
    // The txid is not in the pool. A waiting delta still takes a map node and has to be counted.
    m_pool.PrioritiseTransaction(uint256::ONE, 1);
    LOCK(m_pool.m_pool_mutex);
    // The 15 pointers are an allowance for what the container keeps per entry, added to the
    // entry's own size before rounding.
    const size_t entries = 2 * memusage::MallocUsage(sizeof(CTxMemPoolEntry) + 15 * sizeof(void*));
    const size_t next = 3 * memusage::TreeNodeUsage<std::pair<const OutputIndex, const CTransaction*>>();
    const size_t mweb = memusage::TreeNodeUsage<std::pair<const mw::Hash, const CTransaction*>>();
    const size_t deltas = memusage::TreeNodeUsage<DeltaNode>();
    const size_t hashes = memusage::MallocUsage(m_pool.txHashes.capacity() * sizeof(m_pool.txHashes[0]));
    const size_t inner = TxMemoryUsage(*parent) + TxMemoryUsage(*child) + 2 * 64; // one link each way
    EXPECT_EQ(m_pool.MemoryUsage(), entries + next + mweb + deltas + hashes + inner);
}

// --- Ancestors, descendants and package limits -------------------------------

using mempool_limits = MempoolTest;

// Each limit counts the candidate itself. With ancestors g and p the chain has 3 members, so a
// count limit of 3 passes and 2 fails. A limit of 1 fails sooner, at the direct parents (1 + 1 >
// 1), and so has another message. For descendants g already holds 2 and would hold 3 with the
// candidate, so g is the transaction named in the error.
TEST_F(mempool_limits, LimitMessagesAtTheirBoundaries)
{
    // g <- p <- candidate
    const CTransactionRef g = Root();
    const CTransactionRef p = MakeTx({COutPoint(g->GetHash(), 0)}, {900});
    Add(g);
    Add(p);
    // The candidate is only measured and never enters the pool, so each row of the table starts
    // from the same state.
    const CTxMemPoolEntry candidate = EntryMaker{}(MakeTx({COutPoint(p->GetHash(), 0)}, {800}));
    const uint64_t size_c = candidate.GetTxSize();
    const uint64_t size_g_package = Entry(g).GetSizeWithDescendants();
    const uint64_t ancestor_size = size_c + Entry(p).GetTxSize() + Entry(g).GetTxSize();
    const uint64_t N = CTxMemPool::NO_LIMIT;
    const std::string g_id = g->GetHash().ToText();

    const struct {
        uint64_t count, size, dcount, dsize;
        std::string error; // empty: passes
    } cases[] = {
        {1, N, N, N, "too many unconfirmed parents [limit: 1]"},
        {2, N, N, N, "too many unconfirmed ancestors [limit: 2]"},
        {3, N, N, N, ""},
        {N, ancestor_size - 1, N, N, strprintf("exceeds ancestor size limit [limit: %u]", ancestor_size - 1)},
        {N, ancestor_size, N, N, ""},
        {N, N, 2, N, "too many descendants for tx " + g_id + " [limit: 2]"},
        {N, N, 3, N, ""},
        {N, N, N, size_g_package + size_c - 1, strprintf("exceeds descendant size limit for tx %s [limit: %u]", g_id, size_g_package + size_c - 1)},
        {N, N, N, size_g_package + size_c, ""},
        // The first breach decides: descendant size before descendant count before ancestor size.
        {N, ancestor_size - 1, 2, size_g_package + size_c - 1, strprintf("exceeds descendant size limit for tx %s [limit: %u]", g_id, size_g_package + size_c - 1)},
    };
    // The lock is held over the whole loop, and each row gets a fresh set and error string so that
    // nothing carries over from a failed walk.
    LOCK(m_pool.m_pool_mutex);
    for (const auto& c : cases) {
        CTxMemPool::setEntries ancestors;
        std::string error;
        const bool ok = m_pool.CollectAncestors(candidate, ancestors, c.count, c.size, c.dcount, c.dsize, error);
        EXPECT_EQ(ok, c.error.empty()) << c.error;
        if (c.error.empty()) {
            EXPECT_EQ(ancestors.size(), 2u);
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// A parent counts once no matter how many of its outputs are spent, and an MWEB output id leads to
// its creator just as a transparent outpoint does.
TEST_F(mempool_limits, ParentsCountedOnceAndFoundThroughMwebOutputs)
{
    const Output mweb_out = m_mweb.NewOutput();
    const CTransactionRef parent = MakeTx({NewCoin()}, {500, 500}, MwebParts::Body({}, {mweb_out}, {m_mweb.NewKernel(1)}));
    Add(parent);
    LOCK(m_pool.m_pool_mutex);
    std::string error;
    CTxMemPool::setEntries ancestors;

    // Without in-pool parents even a count limit of 0 passes.
    EXPECT_TRUE(m_pool.CollectAncestors(EntryMaker{}(Root()), ancestors, 0, 0, 0, 0, error));
    EXPECT_TRUE(ancestors.empty());

    // Two outputs of one parent: one ancestor; the count check runs at the first input already.
    const CTxMemPoolEntry both = EntryMaker{}(MakeTx({COutPoint(parent->GetHash(), 0), COutPoint(parent->GetHash(), 1)}, {900}));
    // Parent plus candidate make 2, which the limit of 2 allows. If the two spent outputs were
    // counted as two parents, the total would be 3 and this call would fail.
    EXPECT_TRUE(m_pool.CollectAncestors(both, ancestors, 2, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, error));
    EXPECT_EQ(ancestors.size(), 1u);
    // The set is an output parameter that is handed in again below, so it is emptied first to make
    // the size checks count the results of one call.
    ancestors.clear();
    EXPECT_FALSE(m_pool.CollectAncestors(both, ancestors, 1, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, error));
    EXPECT_EQ(error, "too many unconfirmed parents [limit: 1]");

    // A pure MWEB spend of the parent's MWEB output has it as its parent.
    ancestors.clear();
    const CTransactionRef mweb_child = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(mweb_out)}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)}));
    EXPECT_TRUE(m_pool.CollectAncestors(EntryMaker{}(mweb_child), ancestors, 2, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, CTxMemPool::NO_LIMIT, error));
    ASSERT_EQ(ancestors.size(), 1u);
    EXPECT_EQ((*ancestors.begin())->GetTx().GetHash(), parent->GetHash());
    // This form takes the ancestor set just collected instead of walking again. The set must match
    // the pool at this moment, because the new entry's totals and its ancestors' totals are
    // updated from it.
    m_pool.AddEntry(EntryMaker{}(mweb_child), ancestors);
    EXPECT_EQ(Entry(parent).GetCountWithDescendants(), 2u);
    EXPECT_EQ(Entry(mweb_child).GetMemPoolParentsConst().size(), 1u);
}

// Covers the walks over a graph with a shared child: c hangs below two roots and must be visited
// and counted once.
TEST_F(mempool_limits, DescendantWalksAndLinkAccounting)
{
    // r1 and r2 are roots; c spends both; r1 has a second child d.
    const CTransactionRef r1 = Root({500, 500});
    const CTransactionRef r2 = Root();
    const CTransactionRef c = MakeTx({COutPoint(r1->GetHash(), 0), COutPoint(r2->GetHash(), 0)}, {900});
    const CTransactionRef d = MakeTx({COutPoint(r1->GetHash(), 1)}, {400});
    const CTxMemPool::txiter i1 = Add(r1);
    Add(r2);
    const CTxMemPool::txiter ic = Add(c);
    Add(d);

    LOCK(m_pool.m_pool_mutex);
    // r1 counts itself, c and d, so 3.
    EXPECT_EQ(m_pool.LargestDescendantCount(i1), 3u);
    EXPECT_EQ(m_pool.LargestDescendantCount(ic), 3u); // the larger of the roots' counts
    // The first number is c with its two ancestors. The second is the largest descendant count
    // among its roots: 3 for r1 against 2 for r2. An unknown txid gives two zeros instead of an
    // error.
    EXPECT_EQ(m_pool.AncestryCounts(c->GetHash()), std::make_pair(uint64_t{3}, uint64_t{3}));
    EXPECT_EQ(m_pool.AncestryCounts(uint256::ONE), std::make_pair(uint64_t{0}, uint64_t{0}));

    // The set doubles as the record of visited entries, so a starting entry that is already in it
    // ends the walk at once. Callers that collect several packages into one set rely on this to
    // avoid repeated work, and must not insert the starting entry themselves.
    CTxMemPool::setEntries set{i1};
    m_pool.CollectDescendants(i1, set); // already in the set: its children are not added
    EXPECT_EQ(set.size(), 1u);
    set.clear();
    m_pool.CollectDescendants(i1, set);
    EXPECT_EQ(set.size(), 3u);

    // Links are part of the memory figure. Setting one that exists must not add its cost again, or
    // the figure would drift upwards and no longer return to its start when the entries leave.
    const size_t usage = m_pool.MemoryUsage();
    m_pool.UpdateChild(i1, ic, true); // already linked
    m_pool.UpdateParent(ic, i1, true);
    EXPECT_EQ(m_pool.MemoryUsage(), usage);
}

// --- Queries and the mempool coins view --------------------------------------

using mempool_queries = MempoolTest;

// The view answers from the pool first and falls back on the base. Two cases prove the precedence:
// an output number the pool transaction lacks is reported missing although the base has a coin
// there, and a chain output that a pool transaction spends is reported gone.
TEST_F(mempool_queries, CoinsViewOverThePool)
{
    MwebBackedView base;
    const Output chain_out = m_mweb.NewOutput();
    const Output spent_chain_out = m_mweb.NewOutput();
    // Gives the chain's MWEB view two unspent outputs. The pool will spend the second of them, so
    // the two differ later only in what the pool says.
    base.mweb_layer->ApplyUnconfirmedTx(MwebParts::Body({}, {chain_out, spent_chain_out}, {m_mweb.NewKernel(1)}));

    const Output pool_out = m_mweb.NewOutput();
    const CTransactionRef pegging = MakeTx({NewCoin()}, {700, 300},
                                           MwebParts::Body({MwebParts::Spend(spent_chain_out)}, {pool_out},
                                                           {m_mweb.NewKernel(1, {PegOutCoin(100, CScript() << OP_TRUE)})}));
    const CTransactionRef plain = Root({600, 400});
    Add(pegging);
    Add(plain);
    // The base has a coin at an output number the pool transaction does not have.
    base.coins[COutPoint(plain->GetHash(), 5)] = Coin(CTxOut(1, CScript()), 1, false);

    LOCK(m_pool.m_pool_mutex);
    // The view refers to the pool and copies nothing, so the lock stays held while it is queried.
    CCoinsViewMemPool view(&base, m_pool);
    Coin coin;
    EXPECT_FALSE(view.ReadCoin(COutPoint(plain->GetHash(), 5), coin));
    ASSERT_TRUE(view.ReadCoin(COutPoint(plain->GetHash(), 1), coin));
    EXPECT_EQ(coin.out.nValue, 400);
    EXPECT_EQ(coin.nHeight, MEMPOOL_HEIGHT);
    EXPECT_FALSE(coin.IsPegOut());
    EXPECT_FALSE(coin.IsCoinBase());
    ASSERT_TRUE(view.ReadCoin(COutPoint(pegging->GetHash(), 0), coin));
    EXPECT_TRUE(coin.IsPegOut());
    // The same height as MEMPOOL_HEIGHT above, written out as 2^31 - 1 so that a change of the
    // constant is noticed. The coin is flagged as a peg-out because its transaction has a kernel
    // with one; the plain transaction's coin is not.
    EXPECT_EQ(coin.nHeight, 2147483647u);

    // Unconfirmed transparent outputs show only through a cache stacked on the view.
    EXPECT_FALSE(view.HaveCoin(COutPoint(plain->GetHash(), 0)));
    // The cache answers HaveCoin by fetching the coin through ReadCoin, which does look into the
    // pool. Asking the view directly and asking a cache above it therefore give different answers
    // for the same outpoint.
    CCoinsViewCache cache(&view);
    EXPECT_TRUE(cache.HaveCoin(COutPoint(plain->GetHash(), 0)));

    Output found;
    EXPECT_TRUE(view.HaveCoin(chain_out.GetOutputID()));
    EXPECT_TRUE(view.GetMWEBCoin(chain_out.GetOutputID(), found));
    EXPECT_EQ(found.GetOutputID(), chain_out.GetOutputID());
    // Spent in the pool, unspent in the chain: gone.
    EXPECT_FALSE(view.HaveCoin(spent_chain_out.GetOutputID()));
    EXPECT_FALSE(view.GetMWEBCoin(spent_chain_out.GetOutputID(), found));
    // Created in the pool.
    EXPECT_TRUE(view.HaveCoin(pool_out.GetOutputID()));
    ASSERT_TRUE(view.GetMWEBCoin(pool_out.GetOutputID(), found));
    EXPECT_EQ(found.GetCommitment(), pool_out.GetCommitment());
    const Output unknown = m_mweb.NewOutput();
    EXPECT_FALSE(view.HaveCoin(unknown.GetOutputID()));
    EXPECT_FALSE(view.GetMWEBCoin(unknown.GetOutputID(), found));
}

// Fills a map of outpoints from two sources at once: the pool for unconfirmed outputs and the
// tip's coins for confirmed ones. Outpoints found in neither come back as empty coins.
TEST(mempool_find_coins, FromThePoolAndTheChainTip)
{
    regtest::RegtestHarness chain;
    const CBlock block = chain.MakeBlock();
    BlockValidationState state;
    ASSERT_TRUE(chain.ProcessBlock(block, state)) << state.ToString();
    const COutPoint chain_coin(block.vtx[0]->GetHash(), 0);
    const CBlock spent_block = chain.MakeBlock();
    ASSERT_TRUE(chain.ProcessBlock(spent_block, state)) << state.ToString();
    const COutPoint spent_coin(spent_block.vtx[0]->GetHash(), 0);
    {
        LOCK(g_chain_mutex);
        // Spends the coin directly in the tip's cache, without a block, so that the outpoint
        // existed once but is no longer unspent.
        ASSERT_TRUE(chain.Chainstate().CoinsTip().SpendOutput(spent_coin));
    }

    NodeContext node;
    node.mempool = std::make_unique<CTxMemPool>();
    // The pool is private to this test, while the chain comes from the global manager that the
    // harness has filled.
    node.chainman = &g_chainman;
    const CTransactionRef tx = MakeTx({ChainOutpoint(1)}, {1234});
    {
        LOCK(node.mempool->m_pool_mutex);
        node.mempool->AddEntryWithAncestors(EntryMaker{}(tx));
    }
    const COutPoint unknown = ChainOutpoint(2);
    // The values of the spent and the unknown outpoint are prefilled with heights 3 and 4 and the
    // coinbase flag. They must come back as height 0 without the flag, which shows that a miss
    // overwrites the caller's value instead of leaving it.
    std::map<COutPoint, Coin> coins{{chain_coin, Coin()}, {spent_coin, Coin(CTxOut(1, CScript()), 3, true)},
                                    {COutPoint(tx->GetHash(), 0), Coin()}, {unknown, Coin(CTxOut(9, CScript()), 4, true)}};
    FindCoins(node, coins);
    EXPECT_EQ(coins[chain_coin].out, block.vtx[0]->vout[0]);
    EXPECT_TRUE(coins[chain_coin].IsCoinBase());
    EXPECT_EQ(coins[chain_coin].nHeight, 1u);
    EXPECT_EQ(coins[COutPoint(tx->GetHash(), 0)].nHeight, MEMPOOL_HEIGHT);
    EXPECT_EQ(coins[COutPoint(tx->GetHash(), 0)].out.nValue, 1234);
    for (const COutPoint& gone : {spent_coin, unknown}) {
        EXPECT_TRUE(coins[gone].IsSpent());
        EXPECT_EQ(coins[gone].nHeight, 0u);
        EXPECT_FALSE(coins[gone].IsCoinBase());
    }

    NodeContext without_pool;
    // A context without a pool stops the process. The statement runs in a child process, so the
    // test itself goes on and can end normally.
    EXPECT_DEATH(FindCoins(without_pool, coins), "node.mempool");
}

// The three transactions separate the criteria: the child pays most but is one level deeper, the
// rich root outpays the other root, and the parent carries a delta so that its paid fee and its
// delta can be told apart in the query results.
TEST_F(mempool_queries, LookupsAndRelayOrder)
{
    const CTransactionRef parent = Root();
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {900});
    const CTransactionRef rich = Root();
    Add(parent, EntryMaker{}.Fee(100).Time(5));
    Add(child, EntryMaker{}.Fee(100000));
    Add(rich, EntryMaker{}.Fee(5000));
    m_pool.PrioritiseTransaction(parent->GetHash(), 7);

    EXPECT_EQ(m_pool.FindTx(child->GetHash()), child);
    EXPECT_EQ(m_pool.FindTx(uint256::ONE), nullptr);
    EXPECT_TRUE(m_pool.ContainsTx(GenTxid(true, child->GetWitnessTxid())));
    EXPECT_FALSE(m_pool.ContainsTx(GenTxid(true, uint256::ONE)));

    const MempoolTxInfo info = m_pool.EntryInfo(parent->GetHash());
    EXPECT_EQ(info.tx, parent);
    EXPECT_EQ(info.time, 5);
    EXPECT_EQ(info.fee, 100);
    EXPECT_EQ(info.feeDelta, 7);
    EXPECT_EQ(info.vsize, Entry(parent).GetTxSize());
    const MempoolTxInfo absent = m_pool.EntryInfo(GenTxid(true, uint256::ONE));
    EXPECT_EQ(absent.tx, nullptr);
    EXPECT_EQ(absent.fee, 0);

    // Parents come first; among roots the higher paid rate.
    std::vector<uint256> order;
    m_pool.ListTxids(order);
    // Depth comes before rate, so a peer that receives transactions in this order gets a parent
    // ahead of its child even when the child pays 100000 and the parent 100.
    EXPECT_EQ(order, (std::vector<uint256>{rich->GetHash(), parent->GetHash(), child->GetHash()}));
    const std::vector<MempoolTxInfo> infos = m_pool.AllEntryInfo();
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[2].tx, child);

    EXPECT_TRUE(m_pool.CompareByDepthAndScore(parent->GetHash(), child->GetHash()));
    EXPECT_FALSE(m_pool.CompareByDepthAndScore(child->GetHash(), parent->GetHash()));
    EXPECT_TRUE(m_pool.CompareByDepthAndScore(parent->GetWitnessTxid(), child->GetWitnessTxid(), true));
    // A txid outside the pool sorts before one inside it, and two unknown ones are tied. The tie
    // matters for sorting: answering true for both directions would not be a valid order.
    EXPECT_FALSE(m_pool.CompareByDepthAndScore(uint256::ONE, uint256::ZERO));
    EXPECT_TRUE(m_pool.CompareByDepthAndScore(uint256::ONE, child->GetHash()));
    EXPECT_FALSE(m_pool.CompareByDepthAndScore(child->GetHash(), uint256::ONE));

    EXPECT_TRUE(m_pool.IsOutputSpent(COutPoint(parent->GetHash(), 0)));
    EXPECT_FALSE(m_pool.IsOutputSpent(COutPoint(child->GetHash(), 0)));
    LOCK(m_pool.m_pool_mutex);
    // The record points to the pool's own transaction object, so identity is compared here and not
    // just equal content.
    EXPECT_EQ(m_pool.SpenderOf(COutPoint(parent->GetHash(), 0)), &*child);
    EXPECT_FALSE(m_pool.SpendsNoPoolOutputs(*child));
    EXPECT_TRUE(m_pool.SpendsNoPoolOutputs(*parent));
    CAmount fee = 10;
    // The parent's delta of 7 is added to the caller's 10. The child has no delta and leaves the
    // sum alone, so 17 is expected after both calls.
    m_pool.AddFeeDelta(parent->GetHash(), fee);
    m_pool.AddFeeDelta(child->GetHash(), fee);
    EXPECT_EQ(fee, 17);
    EXPECT_EQ(m_pool.EntriesForTxids({parent->GetHash(), uint256::ONE}).size(), 1u);
}

// The set can only hold transactions that are in the pool: marking one that is absent does
// nothing. Leaving the pool ends the mark, with a log line that differs from the one for an
// ordinary drop.
TEST_F(mempool_queries, UnbroadcastSetAndLoadedFlag)
{
    LogCapture log;
    // The messages belong to this log category, so without the guard the capture could stay empty
    // for the wrong reason. It also makes the check that an absent txid logs nothing meaningful.
    LogCategoriesGuard categories(RADuz::MEMPOOL);
    const CTransactionRef tx = Root();
    m_pool.AddUnbroadcastTx(tx->GetHash()); // not in the pool
    EXPECT_TRUE(m_pool.GetUnbroadcastTxids().empty());
    Add(tx);
    m_pool.AddUnbroadcastTx(tx->GetHash());
    m_pool.DropUnbroadcastTx(uint256::ONE); // absent: nothing logged
    EXPECT_TRUE(log.Lines().empty());
    m_pool.DropUnbroadcastTx(tx->GetHash());
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Removed " + tx->GetHash().ToText() + " from set of unbroadcast txns\n"});
    m_pool.AddUnbroadcastTx(tx->GetHash());
    RemoveWithDescendants(tx, MemPoolRemovalReason::Expiry);
    EXPECT_TRUE(log.Contains("Removed " + tx->GetHash().ToText() +
                             " from set of unbroadcast txns before confirmation that txn was sent out\n"));
    EXPECT_TRUE(m_pool.GetUnbroadcastTxids().empty());

    EXPECT_FALSE(m_pool.IsLoadedFromDisk());
    m_pool.MarkLoaded(true);
    EXPECT_TRUE(m_pool.IsLoadedFromDisk());
}

// --- Consistency check -------------------------------------------------------

using mempool_check = MempoolTest;

// The ratio is 4294967295 / n with the remainder dropped, and 0 for zero or negative input. For n
// = 3 that is 1431655765. Input is capped at 1000000, which is why 2000000 gives 4294 as well and
// not 2147.
TEST_F(mempool_check, RatioFromTheOption)
{
    const struct {
        int64_t n;
        uint32_t ratio;
    } cases[] = {{-5, 0}, {0, 0}, {1, 4294967295u}, {2, 2147483647u}, {3, 1431655765u}, {1000000, 4294u}, {2000000, 4294u}};
    for (const auto& c : cases) EXPECT_EQ(CTxMemPool::CheckRatioFor(c.n), c.ratio) << c.n;
}

// Goes through the self-check in three states: switched off, passing on a consistent pool, and
// stopping the process on a missing coin or a wrong link.
TEST_F(mempool_check, RunsAtTheRatioAndFindsABrokenLink)
{
    MapCoinsView base;
    const COutPoint coin = NewCoin();
    base.coins[coin] = Coin(CTxOut(5000, CScript() << OP_TRUE), 1, false);
    // The cache stacks on the base that holds the parent's coin. The child's input needs no coin
    // there because its parent in the pool provides it.
    CCoinsViewCache tip(&base);
    const CTransactionRef parent = MakeTx({coin}, {4000});
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {3000});
    // The child comes first in no particular order; the check waits for its parent.
    Add(child);
    {
        LOCK(m_pool.m_pool_mutex);
        // Entering the parent after its child does not connect the two, since only the new entry's
        // own inputs are followed. Without the update below the check would find links and totals
        // that do not agree with the inputs.
        m_pool.AddEntryWithAncestors(EntryMaker{}(parent));
        // Link the parent the way a returned block transaction is linked.
        m_pool.UpdateTransactionsFromBlock({parent->GetHash()});
    }

    LogCapture log;
    LogCategoriesGuard categories(RADuz::MEMPOOL);
    m_pool.check(tip, 2); // ratio 0: nothing
    EXPECT_TRUE(log.Lines().empty());
    {
        LOCK(m_pool.m_pool_mutex);
        // The value that CheckRatioFor gives for 1, used so that the following calls really run
        // the check instead of skipping it by chance.
        m_pool.SetCheckRatio(4294967295u);
    }
    m_pool.check(tip, 2);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Checking mempool with 2 transactions and 2 inputs\n"});

    // A missing chain coin and a stray link both stop the process.
    CCoinsViewCache empty_tip(&base);
    // Spends the coin in this cache only. The base and the first tip still have it, so the failure
    // comes from the view that is handed to the check and not from the pool.
    ASSERT_TRUE(empty_tip.SpendOutput(coin));
    EXPECT_DEATH(m_pool.check(empty_tip, 2), "pcoins->HaveCoin");
    const CTransactionRef stranger = Root();
    // Gives the stranger a coin of its own. Without it the check would stop at the missing input
    // and not get as far as the wrong link.
    MapCoinsView base2 = base;
    base2.coins[stranger->vin[0].prevout] = Coin(CTxOut(5000, CScript() << OP_TRUE), 1, false);
    CCoinsViewCache tip2(&base2);
    const CTxMemPool::txiter stranger_it = Add(stranger);
    {
        LOCK(m_pool.m_pool_mutex);
        // Names the child as a child of the stranger, although none of its inputs spends a
        // stranger output. The check rebuilds the set of children from the spent outpoints and
        // finds one fewer than the entry lists.
        m_pool.UpdateChild(stranger_it, *m_pool.FindIter(child->GetHash()), true);
    }
    EXPECT_DEATH(m_pool.check(tip2, 2), "setChildrenCheck.size");
}

// --- Adding and removing: events and sequence numbers ------------------------

class mempool_removal : public MempoolTest
{
protected:
    // Records the removal events of the pool in order. Drain hands over what has come in since the
    // last call and empties the journal, so a test can look at one step at a time.
    RemovalJournal m_journal;
};

// Entering the pool through Add takes no number, so the first removal gets 1. The block removal
// takes 2 without sending an event, which leaves a gap that a listener can see between 1 and 3.
TEST_F(mempool_removal, SequenceNumbersAndEvents)
{
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < 4; ++i) {
        txs.push_back(Root());
        Add(txs.back());
    }
    RemoveWithDescendants(txs[0], MemPoolRemovalReason::Expiry);
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.RemoveConfirmed(MakeBlock({txs[1]}), 5);
    }
    RemoveWithDescendants(txs[2], MemPoolRemovalReason::Replaced);
    std::vector<Removal> removals = m_journal.Drain();
    ASSERT_EQ(removals.size(), 2u); // the confirmed one sends nothing
    EXPECT_EQ(removals[0].txid, txs[0]->GetHash());
    EXPECT_EQ(removals[0].reason, MemPoolRemovalReason::Expiry);
    EXPECT_EQ(removals[0].sequence, 1u);
    EXPECT_EQ(removals[1].reason, MemPoolRemovalReason::Replaced);
    EXPECT_EQ(removals[1].sequence, 3u); // the block removal took 2

    // A staged set goes in ascending txid order with consecutive numbers.
    const CTransactionRef parent = Root({300, 300, 300});
    // The parent and its three children form one package of four. Only their hashes decide the
    // order, so the parent may well be reported after some of its children.
    Add(parent);
    std::vector<uint256> expected{parent->GetHash()};
    for (uint32_t i = 0; i < 3; ++i) {
        const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), i)}, {200});
        Add(child);
        expected.push_back(child->GetHash());
    }
    std::sort(expected.begin(), expected.end());
    {
        LOCK(m_pool.m_pool_mutex);
        EXPECT_EQ(m_pool.GetAndIncrementSequence(), 4u); // an acceptance takes one too
    }
    RemoveWithDescendants(parent, MemPoolRemovalReason::SizeLimit);
    removals = m_journal.Drain();
    EXPECT_EQ(Txids(removals), expected);
    // The number taken above was 4, so the four removals carry 5, 6, 7 and 8.
    for (size_t i = 0; i < removals.size(); ++i) EXPECT_EQ(removals[i].sequence, 5 + i);
    EXPECT_EQ(m_pool.EntryCount(), 1u);
}

// A kernel stays findable after its transaction leaves for a block or in a reorganisation, and not
// after the other four reasons. Each row uses two kernels to show that all kernels of the
// transaction are treated alike.
TEST_F(mempool_removal, KernelsCachedOnlyForBlocksAndReorganisations)
{
    const struct {
        MemPoolRemovalReason reason;
        bool cached;
    } cases[] = {
        {MemPoolRemovalReason::Expiry, false}, {MemPoolRemovalReason::SizeLimit, false}, {MemPoolRemovalReason::Reorg, true},
        {MemPoolRemovalReason::Block, true},   {MemPoolRemovalReason::Conflict, false}, {MemPoolRemovalReason::Replaced, false},
    };
    for (const auto& c : cases) {
        const Kernel k1 = m_mweb.NewKernel(1);
        const Kernel k2 = m_mweb.NewKernel(2);
        const CTransactionRef tx = MakeTx({}, {}, MwebParts::Body({}, {m_mweb.NewOutput()}, {k1, k2}));
        const CTxMemPool::txiter it = Add(tx);
        LOCK(m_pool.m_pool_mutex);
        // RemoveSet takes a ready set and does not look for descendants itself. The entry stands
        // alone here, so a set of one is complete.
        CTxMemPool::setEntries stage{it};
        m_pool.RemoveSet(stage, c.reason == MemPoolRemovalReason::Block, c.reason);
        EXPECT_EQ(m_pool.mwebKernelTxCache.Contains(k1.GetKernelID()), c.cached) << int(c.reason);
        EXPECT_EQ(m_pool.mwebKernelTxCache.Contains(k2.GetKernelID()), c.cached) << int(c.reason);
        if (c.cached) { EXPECT_EQ(m_pool.mwebKernelTxCache.Get(k2.GetKernelID()), tx); }
        // The record of created outputs goes with the entry whatever the reason; a left-over
        // record would point to a transaction the pool no longer holds.
        EXPECT_TRUE(m_pool.mapMWEBOutputs.empty());
    }
}

// A reorganisation returning an entry marks it again only when a block took it
// unbroadcast; submitted again (by a wallet), it is marked unless a
// reorganisation took it after its initial broadcast, which is then told again
// to peers.
TEST_F(mempool_removal, OnlyWhatABlockTookUnbroadcastReturnsUnbroadcast)
{
    // (unbroadcast when removed, reason, unbroadcast once back in the pool, marked when submitted again)
    const struct {
        bool unbroadcast;
        MemPoolRemovalReason reason;
        bool restored;
        bool marked_again;
    } cases[] = {
        {true, MemPoolRemovalReason::Block, true, true},        {false, MemPoolRemovalReason::Block, false, true},
        {true, MemPoolRemovalReason::Reorg, false, true},       {false, MemPoolRemovalReason::Reorg, false, false},
        {true, MemPoolRemovalReason::Expiry, false, true},      {false, MemPoolRemovalReason::Expiry, false, true},
        {true, MemPoolRemovalReason::Replaced, false, true},    {false, MemPoolRemovalReason::Replaced, false, true},
        {false, MemPoolRemovalReason::SizeLimit, false, true},
    };
    // Each row takes a fresh transaction through the same path: remove it, try to restore it while
    // it is absent, enter it again, restore, restore once more, and finally mark it as a wallet
    // would.
    for (const auto& c : cases) {
        const CTransactionRef tx = Root();
        CTxMemPool::txiter it = Add(tx);
        if (c.unbroadcast) m_pool.AddUnbroadcastTx(tx->GetHash());
        {
            LOCK(m_pool.m_pool_mutex);
            CTxMemPool::setEntries stage{it};
            m_pool.RemoveSet(stage, c.reason == MemPoolRemovalReason::Block, c.reason);
        }
        EXPECT_TRUE(m_pool.GetUnbroadcastTxids().empty());
        // Among the rows this holds for one alone: taken by a reorganisation when it was no longer
        // marked unbroadcast. That is the case in which a later AddUnbroadcastTx is ignored.
        EXPECT_EQ(m_pool.LeftAfterBroadcast(tx->GetHash()), !c.marked_again) << int(c.reason) << " " << c.unbroadcast;
        // Not in the pool: nothing to mark, and the record stays for the return.
        m_pool.RestoreUnbroadcastTx(tx->GetHash());
        EXPECT_TRUE(m_pool.GetUnbroadcastTxids().empty());
        // Enters the same transaction again, as a reorganisation or a new submission would.
        // Entering does not mark it; RestoreUnbroadcastTx decides from the record of how it left.
        Add(tx);
        m_pool.RestoreUnbroadcastTx(tx->GetHash());
        EXPECT_EQ(m_pool.GetUnbroadcastTxids().count(tx->GetHash()), c.restored ? 1u : 0u) << int(c.reason);
        // A second return finds nothing to restore.
        m_pool.DropUnbroadcastTx(tx->GetHash());
        m_pool.RestoreUnbroadcastTx(tx->GetHash());
        EXPECT_TRUE(m_pool.GetUnbroadcastTxids().empty());
        // Goes through the route of a new submission. Whether it takes effect must not depend on
        // the restore attempts before it, which have used up their own record.
        m_pool.AddUnbroadcastTx(tx->GetHash());
        EXPECT_EQ(m_pool.GetUnbroadcastTxids().count(tx->GetHash()), c.marked_again ? 1u : 0u) << int(c.reason) << " " << c.unbroadcast;
        RemoveWithDescendants(tx, MemPoolRemovalReason::Expiry);
    }
}

// With a bound of 2 the third insertion pushes out the oldest, a. A repeated insertion returns
// false and changes nothing. After b is erased there is room again, so a returns without pushing
// out c; counting an erased txid as still present would have lost c here.
TEST(BoundedTxidSet, ForgetsTheOldestBeyondItsBound)
{
    BoundedTxidSet set(2);
    const uint256 a = uint256S("0a"), b = uint256S("0b"), c = uint256S("0c");
    EXPECT_TRUE(set.Insert(a));
    EXPECT_FALSE(set.Insert(a));
    EXPECT_TRUE(set.Insert(b));
    EXPECT_TRUE(set.Insert(c));
    EXPECT_FALSE(set.Contains(a));
    EXPECT_TRUE(set.Contains(b) && set.Contains(c));
    // An erased txid leaves its place: the next one forgets nothing.
    EXPECT_TRUE(set.Erase(b));
    EXPECT_FALSE(set.Erase(b));
    EXPECT_TRUE(set.Insert(a));
    EXPECT_TRUE(set.Contains(c) && set.Contains(a));
}

// With no entry to start from, the removal looks up the spenders of each output, transparent and
// MWEB, and takes their descendants as well. The grandchild is reached only through spends_1, and
// the unrelated root stays.
TEST_F(mempool_removal, RecursiveRemovalOfATransactionOutsideThePool)
{
    // gone is not in the pool; its output 1 and its MWEB output are spent in it.
    const Output mweb_out = m_mweb.NewOutput();
    const CTransactionRef gone = MakeTx({NewCoin()}, {100, 200}, MwebParts::Body({}, {mweb_out}, {m_mweb.NewKernel(1)}));
    const CTransactionRef spends_1 = MakeTx({COutPoint(gone->GetHash(), 1)}, {150});
    const CTransactionRef grandchild = MakeTx({COutPoint(spends_1->GetHash(), 0)}, {100});
    const CTransactionRef spends_mweb = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(mweb_out)}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)}));
    const CTransactionRef bystander = Root();
    for (const auto& tx : {spends_1, grandchild, spends_mweb, bystander}) Add(tx);

    RemoveWithDescendants(gone, MemPoolRemovalReason::Reorg);
    std::vector<uint256> expected{spends_1->GetHash(), grandchild->GetHash(), spends_mweb->GetHash()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Txids(m_journal.Drain()), expected);
    EXPECT_EQ(m_pool.EntryCount(), 1u);
}

// Two transactions can create the same MWEB output id, but the index has room for one creator. A
// removal may delete the record only when it points to the transaction that leaves.
TEST_F(mempool_removal, OutputRecordsStayWithTheTransactionThatHoldsThem)
{
    // Two pool transactions that create one MWEB output id: the first keeps
    // the record, also when the second leaves.
    const Output shared = m_mweb.NewOutput();
    const CTransactionRef first = MakeTx({NewCoin()}, {10}, MwebParts::Body({}, {shared}, {m_mweb.NewKernel(1)}));
    const CTransactionRef second = MakeTx({NewCoin()}, {10}, MwebParts::Body({}, {shared}, {m_mweb.NewKernel(2)}));
    Add(first);
    Add(second);
    RemoveWithDescendants(second, MemPoolRemovalReason::Replaced);
    LOCK(m_pool.m_pool_mutex);
    ASSERT_EQ(m_pool.mapMWEBOutputs.count(shared.GetOutputID()), 1u);
    // If the second removal had erased the record, the coins view would report the output as
    // missing although its creator is still in the pool, and spends of it would be refused.
    EXPECT_EQ(m_pool.mapMWEBOutputs.at(shared.GetOutputID()), &*first);
    MapCoinsView base;
    EXPECT_TRUE(CCoinsViewMemPool(&base, m_pool).HaveCoin(shared.GetOutputID()));
}

// Conflicts are found through inputs of both kinds. The double spend shares a transparent coin
// with in_pool and an MWEB output with mweb_spender, and the child goes because its parent does.
TEST_F(mempool_removal, ConflictsOfATransaction)
{
    const COutPoint coin = NewCoin();
    const Output chain_out = m_mweb.NewOutput();
    const CTransactionRef in_pool = MakeTx({coin}, {900});
    const CTransactionRef child = MakeTx({COutPoint(in_pool->GetHash(), 0)}, {800});
    const CTransactionRef mweb_spender = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(chain_out)}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)}));
    for (const auto& tx : {in_pool, child, mweb_spender}) Add(tx);
    m_pool.PrioritiseTransaction(in_pool->GetHash(), 50);
    m_pool.PrioritiseTransaction(child->GetHash(), 60);

    LOCK(m_pool.m_pool_mutex);
    // A pool transaction is not its own conflict.
    m_pool.RemoveConflictsOf(*in_pool);
    // The transaction is itself recorded as the spender of its coin. Without comparing the spender
    // with the argument it would remove itself and its child here.
    EXPECT_EQ(m_pool.EntryCount(), 3u);

    const CTransactionRef double_spend = MakeTx({coin}, {850}, MwebParts::Body({MwebParts::Spend(chain_out)}, {}, {m_mweb.NewKernel(1)}));
    m_pool.RemoveConflictsOf(*double_spend);
    EXPECT_EQ(m_pool.EntryCount(), 0u);
    const std::vector<Removal> removals = m_journal.Drain();
    ASSERT_EQ(removals.size(), 3u);
    for (const Removal& r : removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::Conflict);
    // The direct conflict's delta goes; its descendant's stays.
    EXPECT_EQ(m_pool.FeeDeltas().count(in_pool->GetHash()), 0u);
    EXPECT_EQ(m_pool.FeeDeltas().at(child->GetHash()), 60);
}

// --- Size limit, expiry and the rolling minimum fee --------------------------

using mempool_size_limit = MempoolTest;

// Runs the trim at three limits. At exactly the current usage nothing happens, one byte less costs
// the lowest package, and 0 empties the pool in several passes that are reported together.
TEST_F(mempool_size_limit, TrimEvictsTheLowestPackagesDownToTheLimit)
{
    RemovalJournal journal;
    LogCategoriesGuard categories(RADuz::MEMPOOL);
    // Optional so that a new capture can replace the old one halfway and the later comparison sees
    // the lines of the last trim alone.
    std::optional<LogCapture> log;
    log.emplace();
    // The cheap parent scores by its package, which ranks lowest.
    const CTransactionRef cheap = Root({500, 400});
    const CTransactionRef cheap_child = MakeTx({COutPoint(cheap->GetHash(), 0), NewCoin()}, {300});
    const CTransactionRef middle = Root();
    const CTransactionRef rich = Root();
    Add(cheap, EntryMaker{}.Fee(100));
    Add(cheap_child, EntryMaker{}.Fee(300));
    Add(middle, EntryMaker{}.Fee(2000));
    Add(rich, EntryMaker{}.Fee(50000));

    LOCK(m_pool.m_pool_mutex);
    const size_t usage = m_pool.MemoryUsage();
    m_pool.TrimToLimit(usage);
    EXPECT_EQ(m_pool.EntryCount(), 4u);
    EXPECT_TRUE(log->Lines().empty());

    // One byte under: the cheap package goes, with the outpoints no remaining entry creates.
    std::vector<COutPoint> outpoints;
    // Has to be computed before the trim, which destroys the entry. The package pays 100 + 300 =
    // 400 over the size of both transactions.
    const CAmount package_rate = CFeeRate(400, Entry(cheap).GetSizeWithDescendants()).GetFeePerK();
    m_pool.TrimToLimit(usage - 1, &outpoints);
    EXPECT_EQ(m_pool.EntryCount(), 2u);
    std::vector<COutPoint> expected{cheap->vin[0].prevout, COutPoint(cheap->GetHash(), 0), cheap_child->vin[1].prevout};
    std::sort(outpoints.begin(), outpoints.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(outpoints, expected);
    const std::vector<Removal> removals = journal.Drain();
    EXPECT_EQ(removals.size(), 2u);
    for (const Removal& r : removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::SizeLimit);
    // The minimum becomes the evicted package's rate plus the incremental 1000, so a newcomer must
    // pay for more than what was pushed out. No block has arrived since, so the value comes back
    // without decay.
    EXPECT_EQ(m_pool.RollingMinFee(1), CFeeRate(package_rate + 1000));

    // Two passes log once, with the total and the higher rate.
    log.emplace();
    // Both remaining entries go in turn, the middle one first. The minimum follows the higher of
    // the two rates, and that is the rich one's, read here while the entry still exists.
    const CFeeRate rich_rate(50000, Entry(rich).GetTxSize());
    m_pool.TrimToLimit(0);
    EXPECT_EQ(m_pool.EntryCount(), 0u);
    EXPECT_EQ(log->Lines(), std::vector<std::string>{strprintf("Removed 2 txn, rolling minimum fee bumped to %s\n",
                                                               CFeeRate(rich_rate.GetFeePerK() + 1000).ToFeeString())});
    EXPECT_EQ(m_pool.RollingMinFee(1), CFeeRate(rich_rate.GetFeePerK() + 1000));
}

// Covers both sides of zero: a package that pays nothing still raises the minimum, and one with a
// strongly negative modified fee does not.
TEST_F(mempool_size_limit, PackagesThatPayNothingPerByte)
{
    LogCategoriesGuard categories(RADuz::MEMPOOL);
    // A zero-fee MWEB package raises the minimum to exactly the incremental fee.
    const CTransactionRef mweb_tx = MakeTx({NewCoin()}, {900}, MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(0)}));
    Add(mweb_tx, EntryMaker{}.Fee(0));
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.TrimToLimit(0);
    }
    // The evicted rate is 0, and adding the increment of 1000 gives 1000.
    EXPECT_EQ(m_pool.RollingMinFee(1), CFeeRate(1000));

    // A package prioritised below minus the incremental fee: removed, no rise, no log line.
    CTxMemPool other;
    // A second pool is used because the first already has a raised minimum, which would hide
    // whether this eviction raises it.
    const CTransactionRef tx = Root();
    {
        LOCK(other.m_pool_mutex);
        other.AddEntryWithAncestors(EntryMaker{}.Fee(100)(tx));
    }
    // The modified fee becomes 100 - 100000 = -99900. Its rate plus 1000 is still below zero, so
    // the minimum stays at 0.
    other.PrioritiseTransaction(tx->GetHash(), -100000);
    LogCapture log;
    {
        LOCK(other.m_pool_mutex);
        other.TrimToLimit(0);
    }
    EXPECT_EQ(other.EntryCount(), 0u);
    EXPECT_EQ(other.RollingMinFee(1), CFeeRate(0));
    EXPECT_TRUE(log.Lines().empty());
}

// The cutoff is exclusive: an entry from time 99 stays at cutoff 99 and goes at 100, while the one
// from time 100 stays. The child from time 500 is young but cannot remain without its parent, and
// the count of 2 includes it.
TEST_F(mempool_size_limit, ExpiryKeepsTheCutoffAndTakesYoungDescendants)
{
    const CTransactionRef old = Root();
    const CTransactionRef young_child = MakeTx({COutPoint(old->GetHash(), 0)}, {900});
    const CTransactionRef at_cutoff = Root();
    Add(old, EntryMaker{}.Time(99));
    Add(young_child, EntryMaker{}.Time(500));
    Add(at_cutoff, EntryMaker{}.Time(100));
    LOCK(m_pool.m_pool_mutex);
    EXPECT_EQ(m_pool.ExpireOlderThan(99), 0);
    EXPECT_EQ(m_pool.ExpireOlderThan(100), 2);
    EXPECT_TRUE(m_pool.ContainsTx(at_cutoff->GetHash()));
    EXPECT_EQ(m_pool.EntryCount(), 1u);
}

// The minimum starts to fall only after a block and halves faster the emptier the pool is. What is
// reported is at least the incremental 1000 while the value decays, until it drops below half of
// that and becomes 0.
TEST_F(mempool_size_limit, RollingMinimumFeeDecay)
{
    // Raises the minimum and then confirms an empty block. Both steps are needed: the rise
    // suspends the decay, and the block sets the start time and permits it again.
    const auto bump_then_block = [&](CAmount rate) {
        LOCK(m_pool.m_pool_mutex);
        m_pool.TrackPackageRemoved(CFeeRate(rate));
        m_pool.RemoveConfirmed(MakeBlock({}), 1); // stamps the time, lets it decay
    };

    // Without a block since the rise the raw rate comes back, even below the incremental fee.
    {
        LOCK(m_pool.m_pool_mutex);
        // A rise replaces the stored rate only when it is higher, so the 200 after it leaves 300
        // in place.
        m_pool.TrackPackageRemoved(CFeeRate(300));
        m_pool.TrackPackageRemoved(CFeeRate(200)); // lower: ignored
    }
    SetMockTime(T0 + 100000);
    EXPECT_EQ(m_pool.RollingMinFee(0), CFeeRate(300));

    // Full pool (limit 0): half-life 12 hours. 1500 -> 750, shown as the incremental 1000; then 375 -> 0.
    bump_then_block(1500);
    // One half-life after the stamp. The stored value is 750, which differs from what is returned;
    // the next decay continues from the stored value.
    SetMockTime(T0 + 100000 + 43200);
    EXPECT_EQ(m_pool.RollingMinFee(0), CFeeRate(1000));
    // Another half-life gives 375, less than half of 1000, so the stored value is set to 0. The
    // repeated query shows that it stays there.
    SetMockTime(T0 + 100000 + 86400);
    EXPECT_EQ(m_pool.RollingMinFee(0), CFeeRate(0));
    EXPECT_EQ(m_pool.RollingMinFee(0), CFeeRate(0));

    // A nearly empty pool decays with a 3-hour half-life, and only more than 10 s after the stamp.
    SetMockTime(T0 + 200000);
    bump_then_block(1500);
    SetMockTime(T0 + 200010);
    // Exactly 10 seconds after the stamp nothing has decayed yet, as the interval has to be longer
    // than that.
    EXPECT_EQ(m_pool.RollingMinFee(1000000), CFeeRate(1500));
    SetMockTime(T0 + 200011);
    // The exact value is about 1498.94, so 1499 also shows that the result is rounded to the
    // nearest unit and not cut off.
    EXPECT_EQ(m_pool.RollingMinFee(1000000), CFeeRate(1499)); // 1500 / 2^(11/10800)

    // Usage exactly a quarter of the limit is not below it: 6 hours.
    Add(Root());
    // Read after the root is added, because the limits below are multiples of this figure and an
    // extra entry would move the pool to another side of the boundaries.
    const size_t usage = m_pool.MemoryUsage();
    const struct {
        // The limits sit on the boundaries and just past them. A limit of 4 * usage + 4 has a
        // quarter of usage + 1, the smallest step that puts the usage below it in whole numbers,
        // and 2 * usage + 2 does the same for the half.
        size_t limit;
        CAmount after_21600s;
    } cases[] = {
        {4 * usage, 1000},     // 21600 s: 750, shown as 1000
        {4 * usage + 4, 0},    // below a quarter: 10800 s, 375 snaps to 0
        {2 * usage, 1061},     // not below half: 43200 s, 1500 / 2^0.5
        {2 * usage + 2, 1000}, // below half: 21600 s
    };
    for (const auto& c : cases) {
        // Puts the clock back to the same start for each row. The block then stamps that time
        // again, so each row measures exactly 21600 seconds.
        SetMockTime(T0 + 300000);
        {
            LOCK(m_pool.m_pool_mutex);
            // The value left by the row before has decayed below 1500, so this rise takes effect
            // and each row starts from the same rate.
            m_pool.TrackPackageRemoved(CFeeRate(1500));
            m_pool.RemoveConfirmed(MakeBlock({}), 1);
        }
        SetMockTime(T0 + 300000 + 21600);
        EXPECT_EQ(m_pool.RollingMinFee(c.limit), CFeeRate(c.after_21600s)) << c.limit;
    }
}

// --- Prioritisation ----------------------------------------------------------

using mempool_prioritise = MempoolTest;

// The two calls leave e with a delta of 600 and a modified fee of 700, and 600 must reach exactly
// those totals that contain e. From e down that is 700 + 100 = 800, from a1 down 100 + 100 + 700 +
// 100 = 1000, and up from d the same 1000. The totals of a1 upwards and d downwards do not contain
// e and stay at 100.
TEST_F(mempool_prioritise, DeltasAddUpAndReachTheRelatives)
{
    // a1 <- a2 <- e <- d
    const CTransactionRef a1 = Root();
    const CTransactionRef a2 = MakeTx({COutPoint(a1->GetHash(), 0)}, {900});
    const CTransactionRef e = MakeTx({COutPoint(a2->GetHash(), 0)}, {800});
    const CTransactionRef d = MakeTx({COutPoint(e->GetHash(), 0)}, {700});
    for (const auto& tx : {a1, a2, e, d}) Add(tx, EntryMaker{}.Fee(100).Sigops(4));
    const size_t size_before = Entry(a1).GetSizeWithDescendants();
    const unsigned int updated = m_pool.TransactionsUpdated();

    LogCapture log;
    m_pool.PrioritiseTransaction(e->GetHash(), 1000);
    m_pool.PrioritiseTransaction(e->GetHash(), -400);
    // Each line shows the amount of its own call and not the running sum. The amounts are in
    // coins: 1000 units are 0.00001.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"PrioritiseTransaction: " + e->GetHash().ToText() + " feerate += 0.00001\n",
                                                     "PrioritiseTransaction: " + e->GetHash().ToText() + " feerate += -0.000004\n"}));
    EXPECT_EQ(m_pool.TransactionsUpdated(), updated + 2);
    {
        LOCK(m_pool.m_pool_mutex);
        EXPECT_EQ(m_pool.FeeDeltas().at(e->GetHash()), 600);
    }
    EXPECT_EQ(Entry(e).GetFeeDelta(), 600);
    EXPECT_EQ(Entry(e).GetModifiedFee(), 700);
    EXPECT_EQ(Entry(e).GetModFeesWithAncestors(), 900);
    EXPECT_EQ(Entry(e).GetModFeesWithDescendants(), 800);
    EXPECT_EQ(Entry(a1).GetModFeesWithDescendants(), 1000);
    EXPECT_EQ(Entry(a2).GetModFeesWithDescendants(), 900);
    EXPECT_EQ(Entry(d).GetModFeesWithAncestors(), 1000);
    EXPECT_EQ(Entry(a1).GetModFeesWithAncestors(), 100);
    EXPECT_EQ(Entry(d).GetModFeesWithDescendants(), 100);
    EXPECT_EQ(Entry(a1).GetSizeWithDescendants(), size_before);
    // Four entries with a cost of 4 each. Sizes, counts and sigop costs must not move when only
    // fees are changed.
    EXPECT_EQ(Entry(d).GetSigOpCostWithAncestors(), 16);
    EXPECT_EQ(Entry(a1).GetCountWithDescendants(), 4u);
}

// prioritisetransaction and mempool.dat hand in any 64-bit delta: the stored
// sum and the modified fee saturate at the money range, and the relatives'
// totals move by what the modified fee moved.
TEST_F(mempool_prioritise, DeltasAndModifiedFeesSaturateAtTheMoneyRange)
{
    // The widest values a caller can pass. Adding them to a stored delta without a bound would
    // overflow the 64-bit sum.
    constexpr CAmount MAX = std::numeric_limits<CAmount>::max();
    constexpr CAmount MIN = std::numeric_limits<CAmount>::min();
    constexpr CAmount FEE = 100 * COIN;
    // a <- e <- d
    const CTransactionRef a = Root();
    const CTransactionRef e = MakeTx({COutPoint(a->GetHash(), 0)}, {900});
    const CTransactionRef d = MakeTx({COutPoint(e->GetHash(), 0)}, {800});
    Add(a, EntryMaker{}.Fee(1000));
    Add(e, EntryMaker{}.Fee(FEE));
    Add(d, EntryMaker{}.Fee(2000));

    struct Step {
        CAmount delta;
        CAmount total;
        CAmount modified;
    };
    // The steps build on each other. After two maximal raises the sum stands at MAX_MONEY, not at
    // twice that, so -1 gives MAX_MONEY - 1; the modified fee stays at its own ceiling, since FEE
    // still lifts it above the range. From the lower bound, adding MAX_MONEY returns exactly to 0
    // and to the paid fee. The last step leaves a modified fee of -1, which is allowed.
    const Step steps[] = {
        {MAX, MAX_MONEY, MAX_MONEY},
        {MAX, MAX_MONEY, MAX_MONEY},
        {-1, MAX_MONEY - 1, MAX_MONEY},
        {MIN, -MAX_MONEY, FEE - MAX_MONEY},
        {MIN, -MAX_MONEY, FEE - MAX_MONEY},
        {MAX_MONEY, 0, FEE},
        {-FEE - 1, -FEE - 1, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.delta);
        m_pool.PrioritiseTransaction(e->GetHash(), step.delta);
        EXPECT_EQ(WITH_LOCK(m_pool.m_pool_mutex, return m_pool.FeeDeltas().at(e->GetHash())), step.total);
        EXPECT_EQ(Entry(e).GetFeeDelta(), step.total);
        EXPECT_EQ(Entry(e).GetModifiedFee(), step.modified);
        // The relatives keep fees of 1000 and 2000 of their own. If they were moved by the
        // requested delta instead of the change in the modified fee, these sums would be off from
        // the first saturated step.
        EXPECT_EQ(Entry(a).GetModFeesWithDescendants(), 1000 + step.modified + 2000);
        EXPECT_EQ(Entry(d).GetModFeesWithAncestors(), 1000 + step.modified + 2000);
        EXPECT_EQ(Entry(e).GetModFeesWithAncestors(), 1000 + step.modified);
        EXPECT_EQ(Entry(e).GetModFeesWithDescendants(), step.modified + 2000);
        // AddFeeDelta has to saturate as the entry does. Otherwise acceptance would judge a
        // transaction by another fee than the one the pool stores for it.
        CAmount accepted = FEE;
        WITH_LOCK(m_pool.m_pool_mutex, m_pool.AddFeeDelta(e->GetHash(), accepted));
        EXPECT_EQ(accepted, step.modified) << "acceptance counts what the entry holds";
    }

    // A transaction that enters with a saturated delta starts with it.
    const CTransactionRef late = Root();
    // Both calls come before the transaction enters, so the stored delta has to saturate without
    // any entry to clamp against.
    m_pool.PrioritiseTransaction(late->GetHash(), MAX);
    m_pool.PrioritiseTransaction(late->GetHash(), MAX);
    Add(late, EntryMaker{}.Fee(FEE));
    EXPECT_EQ(Entry(late).GetFeeDelta(), MAX_MONEY);
    EXPECT_EQ(Entry(late).GetModifiedFee(), MAX_MONEY);
    EXPECT_EQ(Entry(late).GetModFeesWithAncestors(), MAX_MONEY);
}

// However many entries a package holds, its totals never overflow: beyond
// 64 bits they read as the largest amount, and they come back exactly when
// the package shrinks.
TEST_F(mempool_prioritise, PackageTotalsBeyondSixtyFourBits)
{
    constexpr int LENGTH = 800; // 800 * MAX_MONEY > 2^63
    std::vector<CTransactionRef> chain{Root()};
    for (int i = 1; i < LENGTH; ++i) chain.push_back(MakeTx({COutPoint(chain.back()->GetHash(), 0)}, {1000}));
    for (const CTransactionRef& tx : chain) {
        // Set before the entry joins and with a paid fee of 0, so each member starts with a
        // modified fee of exactly MAX_MONEY and the expected totals are plain multiples.
        m_pool.PrioritiseTransaction(tx->GetHash(), MAX_MONEY);
        Add(tx, EntryMaker{}.Fee(0));
    }
    EXPECT_EQ(Entry(chain.back()).GetModFeesWithAncestors(), std::numeric_limits<CAmount>::max());
    EXPECT_EQ(Entry(chain.front()).GetModFeesWithDescendants(), std::numeric_limits<CAmount>::max());
    // The entry at index 400 has 400 ancestors and itself, so 401 times MAX_MONEY.
    EXPECT_EQ(Entry(chain[LENGTH / 2]).GetModFeesWithAncestors(), (LENGTH / 2 + 1) * MAX_MONEY);

    // Takes index 400 with all its descendants and leaves 0 to 399. Both remaining totals are
    // therefore 400 times MAX_MONEY, exact again although the front entry's total read as the
    // maximum before. Clamping the stored sum instead of the returned one would have lost that.
    RemoveWithDescendants(chain[LENGTH / 2], MemPoolRemovalReason::Expiry);
    EXPECT_EQ(Entry(chain.front()).GetModFeesWithDescendants(), (LENGTH / 2) * MAX_MONEY);
    EXPECT_EQ(Entry(chain[LENGTH / 2 - 1]).GetModFeesWithAncestors(), (LENGTH / 2) * MAX_MONEY);
}

TEST_F(mempool_prioritise, LogAmounts)
{
    const struct {
        CAmount delta;
        const char* text;
    } cases[] = {{10000, "0.0001"}, {-100000000, "-1.00"}, {1, "0.00000001"}, {0, "0.00"},
                 {std::numeric_limits<CAmount>::max(), "92233720368.54775807"},
                 {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"}};
    for (const auto& c : cases) {
        LogCapture log;
        // The deltas accumulate over the rows and saturate in the pool, while the log shows the
        // amount as passed in. The txid is not in the pool, and the call is logged all the same.
        m_pool.PrioritiseTransaction(uint256::ONE, c.delta);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"PrioritiseTransaction: " + uint256::ONE.ToText() + " feerate += " + c.text + "\n"});
    }
}

// A delta belongs to the txid and not to the entry: it can come before the transaction, outlives
// an expiry and applies again on return. Only the block that confirms the transaction ends it
// here.
TEST_F(mempool_prioritise, WaitsForTheTransactionAndEndsWithItsBlock)
{
    const CTransactionRef tx = Root();
    const unsigned int updated = m_pool.TransactionsUpdated();
    m_pool.PrioritiseTransaction(tx->GetHash(), 2500);
    // Without an entry nothing in the pool has changed, so the update counter stays. The call in
    // the test above, on an entry in the pool, does raise it.
    EXPECT_EQ(m_pool.TransactionsUpdated(), updated);
    Add(tx, EntryMaker{}.Fee(100));
    EXPECT_EQ(Entry(tx).GetFeeDelta(), 2500);
    EXPECT_EQ(Entry(tx).GetModFeesWithDescendants(), 2600);

    // Removal for another reason keeps the delta.
    RemoveWithDescendants(tx, MemPoolRemovalReason::Expiry);
    Add(tx, EntryMaker{}.Fee(100));
    EXPECT_EQ(Entry(tx).GetFeeDelta(), 2500);
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.RemoveConfirmed(MakeBlock({tx}), 3);
        EXPECT_EQ(m_pool.FeeDeltas().count(tx->GetHash()), 0u);
    }
    Add(tx, EntryMaker{}.Fee(100));
    EXPECT_EQ(Entry(tx).GetFeeDelta(), 0);
}

// Confirming must go through the block's transactions even when there is no entry to remove. A
// shortcut for an empty pool would leave the delta of a confirmed transaction behind for good.
TEST_F(mempool_prioritise, BlockOverAnEmptyPoolEndsTheDeltasOfItsTransactionsOnly)
{
    const CTransactionRef confirmed = Root();
    const CTransactionRef waiting = Root();
    m_pool.PrioritiseTransaction(confirmed->GetHash(), 700);
    m_pool.PrioritiseTransaction(waiting->GetHash(), 900);
    ASSERT_EQ(m_pool.EntryCount(), 0u);
    LOCK(m_pool.m_pool_mutex);
    m_pool.RemoveConfirmed(MakeBlock({confirmed}), 3);
    EXPECT_EQ(m_pool.FeeDeltas().count(confirmed->GetHash()), 0u);
    ASSERT_EQ(m_pool.FeeDeltas().count(waiting->GetHash()), 1u);
    EXPECT_EQ(m_pool.FeeDeltas().at(waiting->GetHash()), 900);
}

// Eviction goes by the modified fee: 5000 - 4950 = 50 is less than the 100 of a, so b goes
// although it paid far more.
TEST_F(mempool_prioritise, NegativeDeltaPutsThePackageFirstForEviction)
{
    const CTransactionRef a = Root();
    const CTransactionRef b = Root();
    Add(a, EntryMaker{}.Fee(100));
    Add(b, EntryMaker{}.Fee(5000));
    // The entry has to be repositioned in the ordered index when its fee changes; changing the
    // value in place would leave b behind a.
    m_pool.PrioritiseTransaction(b->GetHash(), -4950);
    LOCK(m_pool.m_pool_mutex);
    EXPECT_EQ(m_pool.mapTx.get<descendant_score>().begin()->GetTx().GetHash(), b->GetHash());
    // One byte under the current usage asks for a single eviction, and the first entry of the
    // descendant order is the one taken.
    m_pool.TrimToLimit(m_pool.MemoryUsage() - 1);
    EXPECT_TRUE(m_pool.ContainsTx(a->GetHash()));
    EXPECT_FALSE(m_pool.ContainsTx(b->GetHash()));
}

// --- Blocks and reorganisations ----------------------------------------------

class mempool_reorg : public MempoolTest
{
protected:
    RemovalJournal m_journal;
};

// Unlike the other removals, a confirmation leaves the descendants in the pool, so the parent's
// share has to be taken out of their ancestor totals. For the grandchild the count goes from 3 to
// 2, the fees from 600 to 300 and the sigop cost from 13 to 5.
TEST_F(mempool_reorg, ConfirmedParentLeavesItsDescendantsWithReducedTotals)
{
    const CTransactionRef parent = Root({500, 400});
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {450},
                                         MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)}));
    const CTransactionRef grandchild = MakeTx({COutPoint(child->GetHash(), 0)}, {400});
    Add(parent, EntryMaker{}.Fee(300).Sigops(8));
    Add(child, EntryMaker{}.Fee(200).Sigops(4));
    Add(grandchild, EntryMaker{}.Fee(100).Sigops(1));
    // A copy on purpose, since Entry returns a reference into the pool that would show the new
    // totals after the block.
    const CTxMemPoolEntry before = Entry(grandchild);
    const size_t parent_size = Entry(parent).GetTxSize();

    LOCK(m_pool.m_pool_mutex);
    m_pool.RemoveConfirmed(MakeBlock({parent}), 7);
    const CTxMemPoolEntry& after = Entry(grandchild);
    EXPECT_EQ(after.GetCountWithAncestors(), before.GetCountWithAncestors() - 1);
    EXPECT_EQ(after.GetSizeWithAncestors(), before.GetSizeWithAncestors() - parent_size);
    EXPECT_EQ(after.GetModFeesWithAncestors(), before.GetModFeesWithAncestors() - 300);
    EXPECT_EQ(after.GetSigOpCostWithAncestors(), before.GetSigOpCostWithAncestors() - 8);
    // The weight comes from the child, which stays, so it must not fall along with the parent's
    // other figures.
    EXPECT_EQ(after.GetMWEBWeightWithAncestors(), before.GetMWEBWeightWithAncestors());
    EXPECT_TRUE(Entry(child).GetMemPoolParentsConst().empty());
    EXPECT_TRUE(m_journal.Drain().empty());
}

// In a block MWEB parts are no longer tied to a transaction, so a pool entry is recognised by its
// kernels, and one match is enough. Entries whose MWEB inputs the block spends in another way are
// conflicts and take their descendants along.
TEST_F(mempool_reorg, MwebTransactionsConfirmedByAnyOfTheirKernels)
{
    const Kernel k1 = m_mweb.NewKernel(1);
    const Kernel k2 = m_mweb.NewKernel(2);
    const Output chain_out = m_mweb.NewOutput();
    const CTransactionRef two_kernels = MakeTx({}, {}, MwebParts::Body({}, {m_mweb.NewOutput()}, {k1, k2}));
    const CTransactionRef by_both = MakeTx({NewCoin()}, {10}, MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(3)}));
    const CTransactionRef conflicted = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(chain_out)}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(4)}));
    const CTransactionRef conflicted_child = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(conflicted->mweb_transaction->GetOutputs()[0])},
                                                                            {m_mweb.NewOutput()}, {m_mweb.NewKernel(5)}));
    for (const auto& tx : {two_kernels, by_both, conflicted, conflicted_child}) Add(tx);

    // The block holds one of the two kernels, by_both by txid and kernel, and a spend of chain_out.
    const CTransactionRef block_spend = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(chain_out)}, {}, {m_mweb.NewKernel(6)}));
    LOCK(m_pool.m_pool_mutex);
    const uint64_t sequence = m_pool.GetSequence();
    // by_both can be found twice, by txid and by kernel, and must be removed once. The kernel made
    // in this call belongs to no entry and has to be ignored.
    m_pool.RemoveConfirmed(MakeBlock({by_both, block_spend}, {k2, by_both->mweb_transaction->GetKernels()[0], m_mweb.NewKernel(9)}), 8);
    EXPECT_EQ(m_pool.EntryCount(), 0u);
    // Four removals: two_kernels, by_both, conflicted and its child. A fifth number would mean
    // that by_both was handled twice.
    EXPECT_EQ(m_pool.GetSequence(), sequence + 4); // by_both removed once
    std::vector<uint256> conflicts{conflicted->GetHash(), conflicted_child->GetHash()};
    std::sort(conflicts.begin(), conflicts.end());
    const std::vector<Removal> removals = m_journal.Drain();
    EXPECT_EQ(Txids(removals), conflicts);
    for (const Removal& r : removals) EXPECT_EQ(r.reason, MemPoolRemovalReason::Conflict);
    // The block holds k2 but not k1, yet both lead to the transaction, because the cache takes all
    // kernels of an entry that a block confirms.
    EXPECT_EQ(m_pool.mwebKernelTxCache.Get(k1.GetKernelID()), two_kernels);
    EXPECT_EQ(m_pool.mwebKernelTxCache.Get(by_both->mweb_transaction->GetKernels()[0].GetKernelID()), by_both);
}

// An aggregate entry (members' parts merged, as a disconnected block returns
// them) of which a block takes one member leaves as confirmed; a spend of an
// output of the member the block lacks has its input neither in the pool nor
// on the chain, and leaves with its descendants. A spend of the taken
// member's output stays, on the block's output.
TEST_F(mempool_reorg, AggregateTakenInPartTakesTheSpendersOfWhatTheBlockLacks)
{
    // Two members in one entry: the block will contain the first kernel and output, and neither of
    // the second ones.
    const Kernel taken_kernel = m_mweb.NewKernel(1);
    const Kernel left_kernel = m_mweb.NewKernel(2);
    const Output taken_out = m_mweb.NewOutput();
    const Output left_out = m_mweb.NewOutput();
    const CTransactionRef aggregate = MakeTx({}, {}, MwebParts::Body({}, {taken_out, left_out}, {taken_kernel, left_kernel}));
    const CTransactionRef spends_taken = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(taken_out)}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(3)}));
    const Output left_child_out = m_mweb.NewOutput();
    const CTransactionRef spends_left = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(left_out)}, {left_child_out}, {m_mweb.NewKernel(4)}));
    const CTransactionRef left_grandchild =
        MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(left_child_out)}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(5)}));
    for (const auto& tx : {aggregate, spends_taken, spends_left, left_grandchild}) Add(tx);

    LOCK(m_pool.m_pool_mutex);
    // The block has no matching transaction, only a kernel that identifies the aggregate and an
    // output that shows what is now on the chain. The outputs must be looked at as well: the
    // kernel alone would confirm the whole aggregate and keep spends_left without an input.
    m_pool.RemoveConfirmed(MakeBlock({}, {taken_kernel}, {taken_out}), 8);
    EXPECT_FALSE(m_pool.ContainsTx(aggregate->GetHash()));
    EXPECT_TRUE(m_pool.ContainsTx(spends_taken->GetHash()));
    EXPECT_FALSE(m_pool.ContainsTx(spends_left->GetHash()));
    EXPECT_FALSE(m_pool.ContainsTx(left_grandchild->GetHash()));
    // Its creator is no longer an entry, so the link has to go although the spend itself remains
    // valid.
    EXPECT_TRUE(Entry(spends_taken).GetMemPoolParentsConst().empty());
    std::map<uint256, MemPoolRemovalReason> reasons;
    for (const Removal& r : m_journal.Drain()) reasons.emplace(r.txid, r.reason);
    // (the confirmed aggregate is not announced as a removal)
    EXPECT_EQ(reasons, (std::map<uint256, MemPoolRemovalReason>{{spends_left->GetHash(), MemPoolRemovalReason::Conflict},
                                                                 {left_grandchild->GetHash(), MemPoolRemovalReason::Conflict}}));
    // Nothing left in the pool spends an MWEB output that neither the pool nor the block creates.
    EXPECT_EQ(m_pool.mapNextTx.count(OutputIndex{left_out.GetOutputID()}), 0u);
}

// Confirmed entries have to be unlinked with parents before children. Were the child removed
// first, the path from the parent to the grandchild would be cut, and the parent's 500 would stay
// in the grandchild's total as 800 instead of 300.
TEST_F(mempool_reorg, ParentFoundByKernelAfterItsChildKeepsTheGrandchildTotals)
{
    // parent (MWEB only) <- child (in the block by txid) <- grandchild (stays);
    // the child's txid is the smaller one, so no order by txid helps either.
    Kernel parent_kernel;
    CTransactionRef parent, child;
    // Repeats with new kernels and outputs until the hashes fall the right way round, which takes
    // about two tries on average. Without it a removal in txid order could pass by luck.
    do {
        parent_kernel = m_mweb.NewKernel(1);
        const Output parent_out = m_mweb.NewOutput();
        parent = MakeTx({}, {}, MwebParts::Body({}, {parent_out}, {parent_kernel}));
        child = MakeTx({NewCoin()}, {900}, MwebParts::Body({MwebParts::Spend(parent_out)}, {}, {m_mweb.NewKernel(2)}));
    } while (!(child->GetHash() < parent->GetHash()));
    const CTransactionRef grandchild = MakeTx({COutPoint(child->GetHash(), 0)}, {800});
    Add(parent, EntryMaker{}.Fee(500).Sigops(3));
    Add(child, EntryMaker{}.Fee(400).Sigops(2));
    Add(grandchild, EntryMaker{}.Fee(300).Sigops(1));

    LOCK(m_pool.m_pool_mutex);
    // The child is matched by txid and the parent by kernel, so they are found by separate lookups
    // and the parent can come second.
    m_pool.RemoveConfirmed(MakeBlock({child}, {parent_kernel}), 9);
    ASSERT_EQ(m_pool.EntryCount(), 1u);
    const CTxMemPoolEntry& left = Entry(grandchild);
    EXPECT_EQ(left.GetCountWithAncestors(), 1u);
    EXPECT_EQ(left.GetModFeesWithAncestors(), 300);
    EXPECT_EQ(left.GetSigOpCostWithAncestors(), 1);
    EXPECT_EQ(left.GetSizeWithAncestors(), left.GetTxSize());
    EXPECT_EQ(left.GetMWEBWeightWithAncestors(), 0u);
}

// The queue of disconnected transactions keeps its own memory figure. Confirming a queued
// transaction has to lower it by exactly the amount added, or the figure would drift over a long
// reorganisation.
TEST_F(mempool_reorg, DisconnectPoolCounterFallsByWhatWasQueued)
{
    const CTransactionRef confirmed = MakeTx({NewCoin()}, {1000}, MwebParts::Body({}, {m_mweb.NewOutput()}, {m_mweb.NewKernel(1)}));
    const CTransactionRef waiting = MakeTx({NewCoin()}, {1000, 2000});
    DisconnectedBlockTransactions disconnected;
    disconnected.Queue(confirmed);
    // The second call must add neither an element nor usage; counting it twice would leave a
    // remainder after the single removal below.
    disconnected.Queue(confirmed); // once per txid
    EXPECT_EQ(disconnected.Count(), 1u);
    EXPECT_EQ(disconnected.CachedUsage(), TxMemoryUsage(*confirmed));

    LOCK(m_pool.m_pool_mutex);
    // The transaction is in the queue but not in the pool. The queue has to be cleaned whether or
    // not the pool has an entry.
    m_pool.RemoveConfirmed(MakeBlock({confirmed}), 3, &disconnected);
    EXPECT_EQ(disconnected.Count(), 0u);
    EXPECT_EQ(disconnected.CachedUsage(), 0u);

    disconnected.Queue(waiting);
    disconnected.Queue(confirmed);
    // The block also has a transaction that was never queued, and it must not lower the figure.
    // The one that waits keeps its place and its share.
    m_pool.RemoveConfirmed(MakeBlock({confirmed, Root()}), 4, &disconnected);
    EXPECT_EQ(disconnected.Count(), 1u);
    EXPECT_TRUE(disconnected.Contains(waiting->GetHash()));
    EXPECT_EQ(disconnected.CachedUsage(), TxMemoryUsage(*waiting));
    disconnected.Clear();
}

/** A chain of 200 blocks with the tip's coins cache over a map view. */
class mempool_reorg_chain : public mempool_reorg
{
protected:
    // 201 blocks with genesis at height 0, so the tip is at 200 and the next block would be 201.
    // The heights in the tests below are chosen around that.
    TestChain m_blocks{201};
    CIndexChain m_active;
    MapCoinsView m_base;
    // Declared after the base it points to, so it is built later and destroyed earlier.
    CCoinsViewCache m_tip{&m_base};

    void SetUp() override { m_active.MoveTipTo(m_blocks.Tip()); }

    // Adds an unspent coin at the given height to the tip's cache and returns its outpoint. Each
    // call takes a new outpoint, so there is no older coin to overwrite, which the last argument
    // of AddCoin rules out.
    COutPoint CoinAt(int height, bool coinbase, bool pegout = false)
    {
        const COutPoint outpoint = NewCoin();
        m_tip.AddCoin(outpoint, Coin(CTxOut(10000, CScript() << OP_TRUE), height, coinbase, pegout), false);
        return outpoint;
    }

    // Passes the height of the next block, since the entries are judged by whether that block
    // could include them, not by the tip's own height.
    void RemoveForReorg()
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.removeForReorg(m_active, m_tip, m_active.Height() + 1, LOCKTIME_VERIFY_SEQUENCE | LOCKTIME_MEDIAN_TIME_PAST);
    }
};

// The depth is counted to block 201. A coinbase coin needs 100 blocks: height 101 is kept, 102 is
// not. A peg-out needs 6: height 195 is kept, 196 is not. The children spend no young coin
// themselves and share the fate of their parents.
TEST_F(mempool_reorg_chain, MaturityOfCoinbaseAndPegOutSpends)
{
    const int next = m_active.Height() + 1; // 201
    const struct {
        int height;
        bool coinbase, pegout, kept;
    } cases[] = {
        {next - 100, true, false, true}, {next - 99, true, false, false},
        {next - 6, false, true, true},   {next - 5, false, true, false},
        {next, false, false, true}, // a plain coin needs no depth
    };
    std::vector<std::pair<CTransactionRef, CTransactionRef>> spends;
    for (const auto& c : cases) {
        const CTransactionRef tx = MakeTx({CoinAt(c.height, c.coinbase, c.pegout)}, {900});
        const CTransactionRef child = MakeTx({COutPoint(tx->GetHash(), 0)}, {800});
        // The flag is set for all five spends, the plain one included, so the rows differ in the
        // coin alone.
        Add(tx, EntryMaker{}.SpendsCoinbase(true));
        Add(child);
        spends.emplace_back(tx, child);
    }
    RemoveForReorg();
    for (size_t i = 0; i < spends.size(); ++i) {
        EXPECT_EQ(m_pool.ContainsTx(spends[i].first->GetHash()), cases[i].kept) << i;
        EXPECT_EQ(m_pool.ContainsTx(spends[i].second->GetHash()), cases[i].kept) << i;
    }
    for (const Removal& r : m_journal.Drain()) EXPECT_EQ(r.reason, MemPoolRemovalReason::Reorg);
}

// Covers two more reasons to leave after a reorganisation: an input that no longer exists on the
// new chain, and a lock time that the next block does not reach.
TEST_F(mempool_reorg_chain, SpentCoinAndFinality)
{
    // A spend of a coin the new view lacks goes, with its descendants.
    const CTransactionRef lost = MakeTx({NewCoin()}, {900});
    const CTransactionRef lost_child = MakeTx({COutPoint(lost->GetHash(), 0)}, {800});
    Add(lost, EntryMaker{}.SpendsCoinbase(true));
    Add(lost_child);
    // Locked until height 201 (final in block 202 only) with a non-final sequence.
    const CTransactionRef locked = MakeTx({CoinAt(5, false)}, {900}, nullptr, CTxIn::SEQUENCE_FINAL - 1, 201);
    // A height lock is met when it is lower than the block's height: 200 < 201 passes, 201 < 201
    // does not. The sequence is one below the final value because a transaction whose inputs are
    // all final ignores its lock time.
    const CTransactionRef final_now = MakeTx({CoinAt(5, false)}, {900}, nullptr, CTxIn::SEQUENCE_FINAL - 1, 200);
    Add(locked);
    Add(final_now);
    RemoveForReorg();
    EXPECT_EQ(m_pool.EntryCount(), 1u);
    EXPECT_TRUE(m_pool.ContainsTx(final_now->GetHash()));

    // With checks on too: an input the new chain lacks is what a reorganisation leaves, not a broken invariant.
    Add(lost, EntryMaker{}.SpendsCoinbase(true));
    Add(lost_child);
    {
        LOCK(m_pool.m_pool_mutex);
        // A non-zero ratio means that checks are on. The missing coin must still lead to a removal
        // and not stop the process.
        m_pool.SetCheckRatio(1);
    }
    RemoveForReorg();
    EXPECT_FALSE(m_pool.ContainsTx(lost->GetHash()));
    EXPECT_FALSE(m_pool.ContainsTx(lost_child->GetHash()));
    EXPECT_TRUE(m_pool.ContainsTx(final_now->GetHash()));
}

// Cached lock points hold only while the block they were computed from is on the active chain.
// Here that block is on a fork, so they are replaced in the entry, and the transaction stays
// because the new ones permit it.
TEST_F(mempool_reorg_chain, StaleLockPointsAreRecomputedInPlace)
{
    CBlockIndex* fork = m_blocks.Append(5000, m_blocks[150]); // not on the active chain
    const CTransactionRef tx = MakeTx({CoinAt(10, false)}, {900}, nullptr, CTxIn::SEQUENCE_FINAL - 1);
    // Made-up values that differ from the expected result in all three fields, so an entry that
    // was left untouched cannot pass.
    LockPoints stale;
    stale.heightLock = 5;
    stale.timeLock = 7;
    stale.maxInputBlockEntry = fork;
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.AddEntryWithAncestors(CTxMemPoolEntry(tx, 1000, 1, 1, false, 0, stale));
    }
    RemoveForReorg();
    ASSERT_TRUE(m_pool.ContainsTx(tx->GetHash()));
    const LockPoints& lp = Entry(tx).GetLockPoints();
    // The sequence one below final has the bit set that disables relative locks, so neither height
    // nor time restricts the transaction and both read -1. The input then counts as height 0
    // although its coin is at 10, which makes the genesis block the reference.
    EXPECT_EQ(lp.heightLock, -1);
    EXPECT_EQ(lp.timeLock, -1);
    EXPECT_EQ(lp.maxInputBlockEntry, m_blocks[0]);
}

// The fees 10, 20, 30 and 40 and the different sigop costs make each sum recognisable. The
// parent's package is 100, and the grandchild with its ancestors has 30 + 20 + 10 = 60 and a cost
// of 1 + 3 + 2 = 6.
TEST_F(mempool_reorg, ReturnedTransactionsAreLinkedWithTheirChildrenOnce)
{
    // parent and child come back from one block; the pool already holds the
    // child's child (spending two of its outputs) and a child of parent.
    const CTransactionRef parent = Root({500, 500});
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {200, 200});
    const CTransactionRef in_pool_grandchild = MakeTx({COutPoint(child->GetHash(), 0), COutPoint(child->GetHash(), 1)}, {300});
    const CTransactionRef in_pool_child = MakeTx({COutPoint(parent->GetHash(), 1)}, {400});
    Add(in_pool_grandchild, EntryMaker{}.Fee(30).Sigops(1));
    Add(in_pool_child, EntryMaker{}.Fee(40).Sigops(1));
    Add(parent, EntryMaker{}.Fee(10).Sigops(2));
    Add(child, EntryMaker{}.Fee(20).Sigops(3));

    LOCK(m_pool.m_pool_mutex);
    // The parent and child are already linked, as they entered in that order. What is missing are
    // the links to the two entries that were there before them. The grandchild spends two outputs
    // of the child and is reachable from the parent as well, so it must be linked and counted
    // once.
    m_pool.UpdateTransactionsFromBlock({parent->GetHash(), child->GetHash()});
    EXPECT_EQ(Entry(parent).GetCountWithDescendants(), 4u);
    EXPECT_EQ(Entry(parent).GetModFeesWithDescendants(), 100);
    EXPECT_EQ(Entry(child).GetCountWithDescendants(), 2u);
    EXPECT_EQ(Entry(child).GetMemPoolChildrenConst().size(), 1u);
    EXPECT_EQ(Entry(in_pool_grandchild).GetCountWithAncestors(), 3u);
    EXPECT_EQ(Entry(in_pool_grandchild).GetModFeesWithAncestors(), 60);
    EXPECT_EQ(Entry(in_pool_grandchild).GetSigOpCostWithAncestors(), 6);
    EXPECT_EQ(Entry(in_pool_child).GetCountWithAncestors(), 2u);
    MapCoinsView base;
    // The parent's coin is the only one the check needs from the chain, since the other three
    // transactions spend outputs of the pool. The check then recomputes links and totals
    // independently of the expectations above.
    base.coins[parent->vin[0].prevout] = Coin(CTxOut(5000, CScript() << OP_TRUE), 1, false);
    CCoinsViewCache tip(&base);
    m_pool.SetCheckRatio(4294967295u);
    m_pool.check(tip, 2);
}

} // namespace
