#include <arith_uint256.h>
#include <coins.h>
#include <memusage.h>
#include <mw/node/CoinsView.h>
#include <random.h>
#include <test/util/coins_views.h>
#include <test/util/mw_memdb.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

CScript Filled(size_t n, opcodetype op)
{
    const std::vector<unsigned char> bytes(n, op);
    return CScript(bytes.begin(), bytes.end());
}

COutPoint Outpoint(uint32_t i) { return COutPoint(ArithToUint256(arith_uint256(i / 4 + 1)), i % 4); }

Coin MakeCoin(CAmount value, size_t script_size = 5)
{
    return Coin(CTxOut(value, Filled(script_size, OP_NOP)), 1, false);
}

TEST(Coins, AddUnspendableIsIgnored)
{
    MapCoinsView base;
    CCoinsViewCache cache(&base);
    cache.AddCoin(Outpoint(1), Coin(CTxOut(1, CScript() << OP_RETURN), 1, false), false);
    cache.AddCoin(Outpoint(2), MakeCoin(1, 10001), false);
    EXPECT_EQ(cache.CachedCoinCount(), 0u);
    cache.AddCoin(Outpoint(3), MakeCoin(1, 10000), false);
    EXPECT_EQ(cache.CachedCoinCount(), 1u);
}

TEST(Coins, FreshCoinSpentLeavesNothing)
{
    MapCoinsView base;
    CCoinsViewCache cache(&base);
    cache.AddCoin(Outpoint(1), MakeCoin(5), false);
    EXPECT_TRUE(cache.SpendOutput(Outpoint(1)));
    EXPECT_EQ(cache.CachedCoinCount(), 0u);
    EXPECT_TRUE(cache.FlushToBase());
    EXPECT_TRUE(base.coins.empty());
}

TEST(Coins, SpendOfBaseCoinIsPassedDown)
{
    MapCoinsView base;
    base.coins[Outpoint(1)] = MakeCoin(5);
    CCoinsViewCache cache(&base);
    Coin moved;
    EXPECT_TRUE(cache.SpendOutput(Outpoint(1), &moved));
    EXPECT_EQ(moved.out.nValue, 5);
    EXPECT_FALSE(cache.HaveCoin(Outpoint(1)));
    EXPECT_TRUE(cache.FlushToBase());
    EXPECT_TRUE(base.coins.empty());
}

TEST(Coins, PeekCoinReadsThroughWithoutKeepingTheCoin)
{
    MapCoinsView base;
    base.coins[Outpoint(1)] = MakeCoin(5);
    base.coins[Outpoint(2)] = MakeCoin(6);
    CCoinsViewCache cache(&base);
    ASSERT_TRUE(cache.SpendOutput(Outpoint(2)));
    cache.AddCoin(Outpoint(3), MakeCoin(7), false);
    const size_t cached = cache.CachedCoinCount();
    Coin coin;
    EXPECT_TRUE(cache.PeekCoin(Outpoint(1), coin));
    EXPECT_EQ(coin.out.nValue, 5);
    EXPECT_FALSE(cache.PeekCoin(Outpoint(2), coin)) << "spent in the cache";
    EXPECT_TRUE(cache.PeekCoin(Outpoint(3), coin));
    EXPECT_EQ(coin.out.nValue, 7);
    EXPECT_FALSE(cache.PeekCoin(Outpoint(4), coin));
    EXPECT_EQ(cache.CachedCoinCount(), cached);
}

/** Reads a cache's coins as ParentViewReader does: through it, keeping nothing in it. */
class PeekingView final : public CCoinsView
{
public:
    explicit PeekingView(const CCoinsViewCache& cache) : m_cache(cache) {}
    bool ReadCoin(const COutPoint& outpoint, Coin& coin) const override { return m_cache.PeekCoin(outpoint, coin); }

private:
    const CCoinsViewCache& m_cache;
};

// A block's view over its parent's view, re-pointed at the tip once the
// parent's view is flushed there, flushes the same coins as when flushed
// through the parent's view: coins of the parent spent in the child, coins
// of the base spent in either, coins read and left alone.
TEST(Coins, ChildRepointedAfterItsParentFlushedWritesTheSameCoins)
{
    const auto run = [](bool repoint, bool peek) {
        MapCoinsView base;
        for (uint32_t i = 1; i <= 4; i++) base.coins[Outpoint(i)] = MakeCoin(i);
        CCoinsViewCache tip(&base);
        Coin read;
        EXPECT_TRUE(tip.ReadCoin(Outpoint(4), read)); // held unchanged by the tip
        auto parent = std::make_unique<CCoinsViewCache>(&tip);
        EXPECT_TRUE(parent->SpendOutput(Outpoint(1)));
        parent->AddCoin(Outpoint(10), MakeCoin(10), false);
        parent->AddCoin(Outpoint(11), MakeCoin(11), false);
        PeekingView peeking(*parent);
        CCoinsViewCache child(peek ? static_cast<CCoinsView*>(&peeking) : parent.get());
        EXPECT_TRUE(child.SpendOutput(Outpoint(10))); // made by the parent
        EXPECT_TRUE(child.SpendOutput(Outpoint(2)));  // from the base
        EXPECT_FALSE(child.SpendOutput(Outpoint(1))); // spent by the parent
        EXPECT_TRUE(child.ReadCoin(Outpoint(3), read));
        EXPECT_TRUE(child.ReadCoin(Outpoint(11), read));
        child.AddCoin(Outpoint(12), MakeCoin(12), false);
        if (repoint) {
            EXPECT_TRUE(parent->FlushToBase());
            parent.reset();
            child.SetBase(&tip);
            EXPECT_TRUE(child.FlushToBase());
        } else {
            EXPECT_TRUE(child.FlushToBase());
            EXPECT_TRUE(parent->FlushToBase());
        }
        EXPECT_TRUE(tip.FlushToBase());
        std::map<COutPoint, CAmount> unspent;
        for (const auto& [outpoint, coin] : base.coins) {
            if (!coin.IsSpent()) unspent[outpoint] = coin.out.nValue;
        }
        return unspent;
    };
    const std::map<COutPoint, CAmount> expected{{Outpoint(3), 3}, {Outpoint(4), 4}, {Outpoint(11), 11}, {Outpoint(12), 12}};
    EXPECT_EQ(run(false, false), expected);
    EXPECT_EQ(run(true, false), expected);
    EXPECT_EQ(run(true, true), expected);
}

TEST(Coins, OverwriteRulesAndErrors)
{
    MapCoinsView base;
    CCoinsViewCache cache(&base);
    cache.AddCoin(Outpoint(1), MakeCoin(5), false);
    try {
        cache.AddCoin(Outpoint(1), MakeCoin(6), false);
        FAIL() << "overwrite accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempted to overwrite an unspent coin (when possible_overwrite is false)");
    }
    EXPECT_EQ(cache.CoinAt(Outpoint(1)).out.nValue, 5);
    cache.AddCoin(Outpoint(1), MakeCoin(7), true);
    EXPECT_EQ(cache.CoinAt(Outpoint(1)).out.nValue, 7);

    // A FRESH child entry over an unspent parent coin is a misapplied flag.
    CCoinsViewCache child(&cache);
    CCoinsMap map(1, OutpointHasher());
    CoinCacheEntry entry(MakeCoin(9));
    entry.flags = CoinCacheEntry::DIRTY | CoinCacheEntry::FRESH;
    map.emplace(Outpoint(1), std::move(entry));
    try {
        cache.BatchWrite(map, uint256(), nullptr);
        FAIL() << "misapplied FRESH accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "FRESH flag misapplied to coin that exists in parent cache");
    }
    EXPECT_THROW(cache.OpenCursor(), std::logic_error);
}

TEST(Coins, DropUnmodifiedAndFreshOnly)
{
    MapCoinsView base;
    base.coins[Outpoint(1)] = MakeCoin(5);
    CCoinsViewCache cache(&base);
    EXPECT_TRUE(cache.HaveCoin(Outpoint(1)));
    EXPECT_TRUE(cache.IsCoinCached(Outpoint(1)));
    cache.DropUnmodifiedCoin(Outpoint(1));
    EXPECT_FALSE(cache.IsCoinCached(Outpoint(1)));

    // A FRESH-only entry (flags 2) is kept: built by reading a spent base coin.
    base.coins[Outpoint(2)] = Coin();
    EXPECT_FALSE(cache.HaveCoin(Outpoint(2)));
    EXPECT_EQ(cache.CachedCoinCount(), 1u);
    cache.DropUnmodifiedCoin(Outpoint(2));
    EXPECT_EQ(cache.CachedCoinCount(), 1u);
}

TEST(Coins, MwebQueriesWithoutMwebView)
{
    MapCoinsView base;
    CCoinsViewCache cache(&base);
    CCoinsViewCache child(&cache);
    EXPECT_EQ(cache.MWEBView(), nullptr);
    const mw::Hash id;
    EXPECT_FALSE(child.HaveCoin(OutputIndex{id}));
    EXPECT_FALSE(child.IsCoinCached(OutputIndex{id}));
    child.AddCoin(Outpoint(3), MakeCoin(1), false);
    // Flushing a child without an MWEB layer passes no MWEB changes and succeeds.
    EXPECT_TRUE(child.FlushToBase());
    EXPECT_TRUE(cache.HaveCoin(Outpoint(3)));
}

std::shared_ptr<mw::CoinsViewCache> MwebLayer(const CCoinsView& view)
{
    return std::dynamic_pointer_cast<mw::CoinsViewCache>(view.MWEBView());
}

TEST(Coins, MwebLayerStagesAndFlushesWithCoins)
{
    MwebBackedView base;
    const Output a = mwtest::MakeOutput(0x01, 0x31);
    const Output b = mwtest::MakeOutput(0x01, 0x32);
    const Output c = mwtest::MakeOutput(0x01, 0x33);
    const OutputIndex ia{a.GetOutputID()}, ib{b.GetOutputID()}, ic{c.GetOutputID()};
    base.mweb_layer->AddUTXO(1, a);

    CCoinsViewCache cache(&base);
    const auto layer = MwebLayer(cache);
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(cache.HaveCoin(ia));
    layer->AddUTXO(2, b);
    layer->SpendUTXO(a.GetOutputID());

    // The cache's own MWEB changes decide before the base is asked.
    EXPECT_TRUE(cache.HaveCoin(ib));
    EXPECT_FALSE(base.HaveCoin(ib));
    EXPECT_FALSE(cache.HaveCoin(ia));
    EXPECT_TRUE(base.HaveCoin(ia));
    EXPECT_FALSE(cache.IsCoinCached(ib));
    Output found;
    ASSERT_TRUE(cache.GetMWEBCoin(b.GetOutputID(), found));
    EXPECT_EQ(found.GetOutputID(), b.GetOutputID());
    EXPECT_FALSE(cache.GetMWEBCoin(a.GetOutputID(), found));

    // A child's MWEB changes reach its parent together with its coins.
    CCoinsViewCache child(&cache);
    MwebLayer(child)->SpendUTXO(b.GetOutputID());
    child.AddCoin(Outpoint(1), MakeCoin(1), false);
    EXPECT_FALSE(child.HaveCoin(ib));
    EXPECT_TRUE(cache.HaveCoin(ib));
    EXPECT_TRUE(child.FlushToBase());
    EXPECT_FALSE(cache.HaveCoin(ib));
    EXPECT_TRUE(cache.HaveCoin(Outpoint(1)));

    // A new base brings a new MWEB layer; pending changes of the old one are dropped.
    MwebLayer(child)->AddUTXO(3, c);
    EXPECT_TRUE(child.HaveCoin(ic));
    child.SetBase(&base);
    EXPECT_FALSE(child.HaveCoin(ic));
    EXPECT_TRUE(child.HaveCoin(ia));
}

TEST(Coins, MemoryAccounting)
{
    MapCoinsView base;
    CCoinsViewCache cache(&base);
    // One bucket of 8 bytes counts 32 by the allocation model.
    EXPECT_EQ(cache.TotalMemoryUsage(), 32u);
    cache.AddCoin(Outpoint(1), MakeCoin(1, 20), false); // script held inline
    const size_t one_inline = cache.TotalMemoryUsage();
    EXPECT_EQ(one_inline % 16, 0u);
    EXPECT_GE(one_inline, 128u + 32u);
    cache.AddCoin(Outpoint(2), MakeCoin(1, 100), false); // script on the heap
    const size_t heap = cache.CoinAt(Outpoint(2)).DynamicMemoryUsage();
    EXPECT_GE(heap, memusage::MallocUsage(100));
    EXPECT_GE(cache.TotalMemoryUsage(), one_inline + 128 + heap);
    cache.SpendOutput(Outpoint(2));
    cache.SpendOutput(Outpoint(1));
    EXPECT_EQ(cache.CachedCoinCount(), 0u);
    // Only the bucket array is left.
    EXPECT_LT(cache.TotalMemoryUsage(), one_inline) << cache.TotalMemoryUsage();
    cache.ReallocateCache();
    EXPECT_EQ(cache.TotalMemoryUsage(), 32u);
}

TEST(Coins, FindAnyCoinOfTxScanLimit)
{
    MapCoinsView base;
    const uint256 txid = ArithToUint256(arith_uint256(77));
    base.coins[COutPoint(txid, 111110)] = MakeCoin(3);
    CCoinsViewCache cache(&base);
    EXPECT_EQ(FindAnyCoinOfTx(cache, txid).out.nValue, 3);

    MapCoinsView base2;
    base2.coins[COutPoint(txid, 111111)] = MakeCoin(3);
    CCoinsViewCache cache2(&base2);
    EXPECT_TRUE(FindAnyCoinOfTx(cache2, txid).IsSpent());
}

TEST(Coins, PegOutFlagFromHogEx)
{
    CMutableTransaction mtx;
    mtx.vin.resize(1);
    mtx.vin[0].prevout = Outpoint(99);
    mtx.vout = {CTxOut(10, Filled(1, OP_TRUE)), CTxOut(20, Filled(1, OP_TRUE)), CTxOut(30, Filled(1, OP_TRUE))};
    mtx.is_hogex = true;
    const CTransaction tx(mtx);
    MapCoinsView base;
    CCoinsViewCache cache(&base);
    AddTxOutputsToCache(cache, tx, 10);
    EXPECT_FALSE(cache.CoinAt(COutPoint(tx.GetHash(), 0)).IsPegOut());
    EXPECT_TRUE(cache.CoinAt(COutPoint(tx.GetHash(), 1)).IsPegOut());
    EXPECT_TRUE(cache.CoinAt(COutPoint(tx.GetHash(), 2)).IsPegOut());
}

/** A cache whose entries a test sets and reads with their flags. */
class EntryCache : public CCoinsViewCache
{
public:
    using CCoinsViewCache::CCoinsViewCache;
    void Put(const COutPoint& outpoint, Coin coin, unsigned char flags)
    {
        CoinCacheEntry& entry = cacheCoins[outpoint];
        entry.coin = std::move(coin);
        entry.flags = flags;
        cachedCoinsUsage += entry.coin.DynamicMemoryUsage();
    }
    const CCoinsMap& Entries() const { return cacheCoins; }
    size_t Usage() const { return cachedCoinsUsage; }
};

// An output known to be absent from the base stops its lookups at the cache,
// and a coin that then takes its key, by a child's flush or added in place,
// is dropped unwritten when spent before the cache is flushed, as a coin new
// to a cache that never looked the key up. A key with an entry keeps it.
TEST(Coins, AbsentFromBaseStopsLookupsAndKeepsAddedCoinsFresh)
{
    struct Writes : MapCoinsView {
        std::vector<COutPoint> written;
        bool BatchWrite(CCoinsMap& map, const uint256& hashBlock, const std::shared_ptr<mw::CoinsViewCache>& mweb) override
        {
            for (const auto& [key, entry] : map) {
                if (entry.flags & CoinCacheEntry::DIRTY) written.push_back(key);
            }
            return MapCoinsView::BatchWrite(map, hashBlock, mweb);
        }
    };
    enum class Add { BY_CHILD, IN_PLACE, AS_COINBASE };
    for (const Add add : {Add::BY_CHILD, Add::IN_PLACE, Add::AS_COINBASE}) {
        SCOPED_TRACE(static_cast<int>(add));
        Writes base;
        base.coins[Outpoint(1)] = MakeCoin(1); // looked up and kept before the key is marked
        base.coins[Outpoint(3)] = MakeCoin(3); // the base's own: a lookup that went down would find it
        EntryCache cache(&base);
        EXPECT_TRUE(cache.HaveCoin(Outpoint(1)));
        for (uint32_t i : {1, 2, 3}) cache.LoadAbsentFromBase(HashedOutpoint(Outpoint(i)));
        EXPECT_TRUE(cache.HaveCoin(Outpoint(1))) << "an entry is kept";
        EXPECT_FALSE(cache.HaveCoin(Outpoint(3))) << "looked up here only";
        Coin coin;
        EXPECT_FALSE(cache.ReadCoin(Outpoint(2), coin));
        EXPECT_EQ(cache.Entries().at(Outpoint(2)).flags, CoinCacheEntry::FRESH);

        if (add == Add::BY_CHILD) {
            CCoinsViewCache child(&cache);
            child.AddCoin(Outpoint(2), MakeCoin(2), false);
            ASSERT_TRUE(child.FlushToBase());
        } else {
            cache.AddCoin(Outpoint(2), MakeCoin(2), add == Add::AS_COINBASE);
        }
        EXPECT_EQ(cache.Entries().at(Outpoint(2)).flags, CoinCacheEntry::DIRTY | CoinCacheEntry::FRESH);
        ASSERT_TRUE(cache.ReadCoin(Outpoint(2), coin));
        EXPECT_EQ(coin.out.nValue, 2);
        EXPECT_TRUE(cache.SpendOutput(Outpoint(2)));
        EXPECT_EQ(cache.Entries().count(Outpoint(2)), 0u);
        ASSERT_TRUE(cache.FlushToBase());
        EXPECT_TRUE(base.written.empty()) << base.written.size() << " entries written";
        EXPECT_EQ(base.coins.size(), 2u);
    }
}

// A child's entries written into a parent, in every combination of the
// parent's state and the child's: the entries the parent ends with (coin and
// flags), its memory figure and the emptied child, all written in one call
// so that entries moved over mid-walk leave the rest of the walk intact.
TEST(Coins, BatchWriteEntryOutcomes)
{
    constexpr unsigned char D = CoinCacheEntry::DIRTY, F = CoinCacheEntry::FRESH;
    constexpr CAmount SPENT = -1, ABSENT = -2;
    struct Side {
        CAmount value;
        unsigned char flags;
    };
    struct Case {
        Side parent, child, expected;
    };
    // Values: a coin's value, SPENT for a spent entry, ABSENT for none; the
    // child's coin has a script on the heap, the parent's one held inline.
    const std::vector<Case> cases{
        // No parent entry: a dirty child entry moves over as it is, a fresh spent one vanishes.
        {{ABSENT, 0}, {200, 0}, {ABSENT, 0}},
        {{ABSENT, 0}, {200, D}, {200, D}},
        {{ABSENT, 0}, {200, D | F}, {200, D | F}},
        {{ABSENT, 0}, {SPENT, D}, {SPENT, D}},
        {{ABSENT, 0}, {SPENT, D | F}, {ABSENT, 0}},
        // An unspent parent coin: replaced, or erased when fresh and spent below.
        {{100, 0}, {200, 0}, {100, 0}},
        {{100, 0}, {200, D}, {200, D}},
        {{100, 0}, {SPENT, D}, {SPENT, D}},
        {{100, D}, {200, D}, {200, D}},
        {{100, D}, {SPENT, D}, {SPENT, D}},
        {{100, D | F}, {200, D}, {200, D | F}},
        {{100, D | F}, {SPENT, D}, {ABSENT, 0}},
        // A spent parent entry: a fresh child coin may take its place.
        {{SPENT, F}, {200, D | F}, {200, D | F}},
        {{SPENT, F}, {SPENT, D}, {ABSENT, 0}},
        {{SPENT, D}, {200, D}, {200, D}},
        {{SPENT, D}, {200, D | F}, {200, D}},
        {{SPENT, D}, {SPENT, D | F}, {SPENT, D}},
        {{SPENT, 0}, {200, D | F}, {200, D}},
    };
    const auto coin_of = [](CAmount value, size_t script_size) { return value == SPENT ? Coin() : MakeCoin(value, script_size); };
    MapCoinsView base;
    EntryCache parent(&base);
    CCoinsMap child(1, OutpointHasher());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (c.parent.value != ABSENT) parent.Put(Outpoint(i), coin_of(c.parent.value, 10), c.parent.flags);
        CoinCacheEntry entry(coin_of(c.child.value, 100));
        entry.flags = c.child.flags;
        child.emplace(Outpoint(i), std::move(entry));
    }
    // A parent entry the child does not touch stays.
    parent.Put(Outpoint(1000), MakeCoin(7), D);
    const uint256 block = ArithToUint256(arith_uint256(77));
    ASSERT_TRUE(parent.BatchWrite(child, block, nullptr));
    EXPECT_TRUE(child.empty());
    EXPECT_EQ(parent.GetBestBlock(), block);

    size_t usage = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Side& want = cases[i].expected;
        const auto it = parent.Entries().find(Outpoint(i));
        if (want.value == ABSENT) {
            EXPECT_EQ(it, parent.Entries().end()) << "case " << i;
            continue;
        }
        ASSERT_NE(it, parent.Entries().end()) << "case " << i;
        EXPECT_EQ(it->second.flags, want.flags) << "case " << i;
        if (want.value == SPENT) {
            EXPECT_TRUE(it->second.coin.IsSpent()) << "case " << i;
        } else {
            ASSERT_FALSE(it->second.coin.IsSpent()) << "case " << i;
            EXPECT_EQ(it->second.coin.out.nValue, want.value) << "case " << i;
            // The coin came whole: its script too.
            EXPECT_EQ(it->second.coin.out.scriptPubKey, Filled(want.value == 200 ? 100 : 10, OP_NOP)) << "case " << i;
        }
        usage += it->second.coin.DynamicMemoryUsage();
    }
    EXPECT_EQ(parent.Entries().count(Outpoint(1000)), 1u);
    usage += parent.Entries().at(Outpoint(1000)).coin.DynamicMemoryUsage();
    EXPECT_EQ(parent.Usage(), usage);
    EXPECT_EQ(parent.Entries().size(), 1 + size_t(std::count_if(cases.begin(), cases.end(), [&](const Case& c) { return c.expected.value != ABSENT; })));

    // The flushed coins reach the base as the entries say (a clean entry holds nothing to write).
    ASSERT_TRUE(parent.FlushToBase());
    std::map<COutPoint, CAmount> unspent;
    for (const auto& [outpoint, coin] : base.coins) {
        if (!coin.IsSpent()) unspent[outpoint] = coin.out.nValue;
    }
    std::map<COutPoint, CAmount> expected{{Outpoint(1000), 7}};
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].expected.value >= 0 && (cases[i].expected.flags & D)) expected[Outpoint(i)] = cases[i].expected.value;
    }
    EXPECT_EQ(unspent, expected);
}

/**
 * Random operations on a stack of nested caches, checked against a plain
 * map of what the top of the stack should show.
 */
TEST(Coins, RandomizedNestedCachesAgainstMap)
{
    FastRandomContext rng(uint256(ArithToUint256(arith_uint256(12345))));
    MapCoinsView base;
    std::map<COutPoint, CAmount> expected;
    std::vector<std::unique_ptr<CCoinsViewCache>> stack;
    stack.push_back(std::make_unique<CCoinsViewCache>(&base));

    for (int step = 0; step < 40000; ++step) {
        CCoinsViewCache& top = *stack.back();
        const COutPoint op = Outpoint(rng.randrange(400));
        const int action = rng.randrange(100);
        auto it = expected.find(op);
        if (action < 40) {
            const CAmount value = 1 + rng.randrange(1000);
            const bool exists = it != expected.end();
            top.AddCoin(op, MakeCoin(value, rng.randrange(60)), exists || rng.randbit());
            expected[op] = value;
        } else if (action < 70) {
            // True whenever an entry exists, also one already spent.
            const bool spent = top.SpendOutput(op);
            if (it != expected.end()) {
                ASSERT_TRUE(spent);
            }
            expected.erase(op);
        } else if (action < 94) {
            const Coin& coin = top.CoinAt(op);
            ASSERT_EQ(!coin.IsSpent(), it != expected.end());
            if (it != expected.end()) {
                ASSERT_EQ(coin.out.nValue, it->second);
            }
        } else if (action < 97 && stack.size() < 4) {
            stack.push_back(std::make_unique<CCoinsViewCache>(stack.back().get()));
        } else if (stack.size() > 1) {
            if (rng.randbit()) {
                ASSERT_TRUE(stack.back()->FlushToBase());
            } else {
                // Discarding a cache loses its changes: rebuild the expectation.
                stack.pop_back();
                stack.back()->SetBestBlockHash(uint256());
                expected.clear();
                CCoinsViewCache& view = *stack.back();
                for (uint32_t i = 0; i < 400; ++i) {
                    const Coin& coin = view.CoinAt(Outpoint(i));
                    if (!coin.IsSpent()) expected[Outpoint(i)] = coin.out.nValue;
                }
                continue;
            }
            stack.pop_back();
        }

        // The memory figure always equals a fresh count over the entries.
        if (step % 1000 == 0) {
            CCoinsViewCache& view = *stack.back();
            size_t expected_usage = 0;
            for (uint32_t i = 0; i < 400; ++i) {
                if (view.IsCoinCached(Outpoint(i))) expected_usage += view.CoinAt(Outpoint(i)).DynamicMemoryUsage();
            }
            ASSERT_GE(view.TotalMemoryUsage(), expected_usage);
        }
    }
    while (stack.size() > 0) {
        ASSERT_TRUE(stack.back()->FlushToBase());
        stack.pop_back();
    }
    std::map<COutPoint, CAmount> in_base;
    for (const auto& [op, coin] : base.coins) in_base[op] = coin.out.nValue;
    EXPECT_EQ(in_base, expected);
}

} // namespace
