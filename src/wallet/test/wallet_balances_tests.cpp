// Balance totals, balances per address and address groupings of a legacy
// wallet whose transactions are mined on a regtest chain or sit in its mempool.
#include <wallet/test/wallet_chain_fixture.h>

#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

class WalletBalances : public WalletChainFixture
{
};

// The minimum depth is inclusive: at depth 2, a minimum of 2 counts the coin and 3 does not.
TEST_F(WalletBalances, DepthAgainstMinimumDepth)
{
    const CScript own = OwnScript();
    const CTransactionRef tx = Fund({{5000, own}});
    // Mine returns the block, which Load records as the one confirming the transaction.
    Load(tx, Mine({tx}));
    MineEmpty(1);
    struct Case {
        int min_depth;
        CAmount trusted;
    };
    // Depth 2 now.
    for (const Case& c : {Case{0, 5000}, Case{1, 5000}, Case{2, 5000}, Case{3, 0}}) {
        const CWallet::BalanceTotals totals = W().ComputeBalances(c.min_depth, false);
        EXPECT_EQ(totals.trusted, c.trusted) << "min depth " << c.min_depth;
        // A confirmed coin below the minimum depth is left out altogether; it does not fall back
        // to pending.
        EXPECT_EQ(totals.pending, 0) << "min depth " << c.min_depth;
    }
    // One more block makes the depth 3, so the minimum that just gave 0 now gives the full amount.
    MineEmpty(1);
    EXPECT_EQ(W().ComputeBalances(3, false).trusted, 5000);
}

// A payment from outside the wallet is never trusted unconfirmed: pending while in the mempool only.
TEST_F(WalletBalances, IncomingPendingOnlyInMempool)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    const CTransactionRef pooled = Fund({{7000, own}, {3000, watched}});
    AcceptToPool(pooled);
    // Loaded into the wallet but never given to the pool, so its 9000 must appear in no total:
    // pending below is 7000, not 16000.
    const CTransactionRef outside = Fund({{9000, own}});
    Load(pooled);
    Load(outside);
    const CWallet::BalanceTotals totals = W().ComputeBalances(0, false);
    EXPECT_EQ(totals.trusted, 0);
    EXPECT_EQ(totals.pending, 7000);
    EXPECT_EQ(totals.watch_pending, 3000);
    EXPECT_EQ(totals.watch_trusted, 0);

    Mine({pooled});
    // The wallet's record of the block is not refreshed by notifications here: reload it confirmed.
    {
        LOCK(W().m_wallet_mutex);
        CWalletTx& wtx = W().mapWallet.at(pooled->GetHash());
        // Mining took the transaction out of the pool, so this becomes false. The in-pool flag and
        // the confirmation fields must change together for the record to describe one consistent
        // state.
        wtx.m_in_mempool = InPool(pooled);
        wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
        wtx.m_confirm.hashBlock = m_node.h.Tip()->GetBlockHash();
        wtx.m_confirm.block_height = m_node.h.Tip()->nHeight;
        // The fields were written directly, so amounts cached while the record was unconfirmed
        // have to be dropped by hand.
        wtx.MarkDirty();
    }
    EXPECT_FALSE(InPool(pooled));
    const CWallet::BalanceTotals after = W().ComputeBalances(0, false);
    // Still without the 9000 of the outside payment, which is neither confirmed nor in the pool.
    EXPECT_EQ(after.trusted, 7000);
    EXPECT_EQ(after.watch_trusted, 3000);
    EXPECT_EQ(after.pending, 0);
}

// The wallet's own unconfirmed spend of a confirmed coin: its change is trusted at
// minimum depth 0 unless spending unconfirmed change is switched off.
TEST_F(WalletBalances, OwnUnconfirmedChange)
{
    const CScript own = OwnScript();
    const CScript change = OwnScript();
    const CTransactionRef funding = Fund({{100000, own}});
    Load(funding, Mine({funding}));
    // 100000 in, 30000 to a stranger and 60000 back as change; the remaining 10000 is the fee.
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {{30000, ForeignScript()}, {60000, change}});
    AcceptToPool(spend);
    Load(spend);
    struct Case {
        bool spend_zeroconf;
        int min_depth;
        CAmount trusted;
        CAmount pending;
    };
    // The switch decides which total the 60000 belongs to, and the minimum depth then filters only
    // the trusted one. Pending change is reported at minimum depth 1 as well.
    const Case cases[] = {
        {true, 0, 60000, 0},
        {true, 1, 0, 0}, // trusted, below the minimum depth: in neither total
        {false, 0, 0, 60000},
        {false, 1, 0, 60000},
    };
    for (const Case& c : cases) {
        // The record is not marked dirty between cases, so the totals must follow the switch by
        // themselves.
        WITH_LOCK(W().m_wallet_mutex, W().m_spend_unconfirmed_change = c.spend_zeroconf);
        const CWallet::BalanceTotals totals = W().ComputeBalances(c.min_depth, false);
        EXPECT_EQ(totals.trusted, c.trusted) << c.spend_zeroconf << " " << c.min_depth;
        EXPECT_EQ(totals.pending, c.pending) << c.spend_zeroconf << " " << c.min_depth;
    }
}

TEST_F(WalletBalances, ImmatureCoinbase)
{
    const CScript own = OwnScript();
    CMutableTransaction cb;
    // A zero hash with index 0xFFFFFFFF is the null outpoint that makes a transaction a coinbase.
    cb.vin.emplace_back(COutPoint(uint256{}, 0xFFFFFFFF), CScript() << 1 << OP_0);
    cb.vout.emplace_back(5 * COIN, own);
    const CTransactionRef coinbase = MakeTransactionRef(std::move(cb));
    // The record names the tip as its block although the transaction was never mined there; that
    // is enough to give it a depth far short of maturity.
    Load(coinbase, m_node.h.Tip());
    const CWallet::BalanceTotals totals = W().ComputeBalances(0, false);
    EXPECT_EQ(totals.immature, 5 * COIN);
    EXPECT_EQ(totals.trusted, 0);
    EXPECT_EQ(totals.pending, 0);
    EXPECT_EQ(totals.watch_immature, 0);
    // An immature reward does not even produce an entry with amount 0 for its address.
    EXPECT_TRUE(W().AddressBalances().empty());
}

// Warm and cold caches give the same totals over a mix of records.
TEST_F(WalletBalances, CachedTotalsMatchRecomputed)
{
    const CScript a = OwnScript();
    const CScript b = OwnScript();
    const CTransactionRef first = Fund({{1000, a}, {2000, b}});
    const CTransactionRef second = Fund({{4000, a}});
    Load(first, Mine({first}));
    Load(second, Mine({second}));
    // Neither mined nor put in the pool, yet the wallet's own spend still uses up the 2000 output.
    // What remains is 1000 + 4000 = 5000.
    Load(SpendOwn({{first, 1}}, {{1500, ForeignScript()}}));
    // Makes the first call below start cold; the second then runs on whatever the first one
    // cached.
    W().ClearTxAmountCaches();
    const CWallet::BalanceTotals cold = W().ComputeBalances(1, false);
    const CWallet::BalanceTotals warm = W().ComputeBalances(1, false);
    EXPECT_EQ(cold.trusted, 5000);
    EXPECT_EQ(warm.trusted, cold.trusted);
    EXPECT_EQ(warm.pending, cold.pending);
}

// Covers which addresses are listed as well as their amounts, since the whole map is compared.
TEST_F(WalletBalances, AddressBalances)
{
    const CScript spent_out = OwnScript();
    const CScript kept = OwnScript();
    const CScript change = OwnScript();
    const CScript from_others = OwnScript();
    const CTransactionRef funding = Fund({{100000, spent_out}, {2000, kept}});
    Load(funding, Mine({funding}));
    const CTransactionRef spend = SpendOwn({{funding, 0}}, {{30000, change}, {50000, ForeignScript()}});
    AcceptToPool(spend);
    Load(spend);
    const CTransactionRef incoming = Fund({{9000, from_others}});
    AcceptToPool(incoming);
    Load(incoming);

    // The spent address stays listed with 0. The unconfirmed change counts because it comes from
    // the wallet's own spend, while the 9000 from others is unconfirmed and foreign, so its
    // address is missing entirely.
    const std::map<CTxDestination, CAmount> expected{
        {Dest(spent_out), 0},
        {Dest(kept), 2000},
        {Dest(change), 30000},
    };
    EXPECT_EQ(W().AddressBalances(), expected);
}

// Addresses are joined when their coins are spent as inputs of one transaction, and change joins
// the group of those inputs.
TEST_F(WalletBalances, AddressGroupings)
{
    const CScript a = OwnScript();
    const CScript b = OwnScript();
    const CScript c = OwnScript();
    const CScript d = OwnScript();
    const CScript e = OwnScript();
    const CTransactionRef funding = Fund({{10000, a}, {20000, b}, {30000, d}, {40000, e}});
    Load(funding, Mine({funding}));
    // a and b spent together with change to c; later c spent together with d.
    const CTransactionRef first = SpendOwn({{funding, 0}, {funding, 1}}, {{5000, ForeignScript()}, {24000, c}});
    Load(first, Mine({first}));
    // Input {first, 1} is the change at c and {funding, 2} is d, so this spend merges d into the
    // group a, b, c.
    const CTransactionRef second = SpendOwn({{first, 1}, {funding, 2}}, {{50000, ForeignScript()}});
    Load(second, Mine({second}));

    // Being paid by the same funding transaction joins nothing: e was never spent and stays alone.
    const std::set<std::set<CTxDestination>> expected{
        {Dest(a), Dest(b), Dest(c), Dest(d)},
        {Dest(e)},
    };
    EXPECT_EQ(WITH_LOCK(W().m_wallet_mutex, return W().AddressGroupings()), expected);
}

// A record naming an output its parent does not have is untrusted and adds no grouping, without a crash.
TEST_F(WalletBalances, InputPastParentOutputs)
{
    const CScript own = OwnScript();
    const CScript change = OwnScript();
    const CTransactionRef funding = Fund({{100000, own}});
    Load(funding, Mine({funding}));
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    // The funding transaction has a single output, index 0, so index 5 points past its end. The
    // first input is valid, which makes this a genuine spend of the wallet's coin.
    mtx.vin.emplace_back(COutPoint(funding->GetHash(), 5));
    mtx.vout.emplace_back(90000, change);
    const CTransactionRef odd = MakeTransactionRef(std::move(mtx));
    const CWalletTx& odd_wtx = Load(odd);
    // The flag is set by hand because the transaction is never submitted to the pool. Without it
    // the change would not count as pending, and the trust check would not get as far as the
    // inputs.
    WITH_LOCK(W().m_wallet_mutex, W().mapWallet.at(odd->GetHash()).SetInMempool(true));
    EXPECT_FALSE(odd_wtx.IsTrustedTx());
    const CWallet::BalanceTotals totals = W().ComputeBalances(0, false);
    // The valid input has used up the 100000 coin, and the 90000 change is pending because its
    // record is untrusted.
    EXPECT_EQ(totals.trusted, 0);
    EXPECT_EQ(totals.pending, 90000);
    // The group comes from the valid input and the change alone; the bad input contributes no
    // address.
    const std::set<std::set<CTxDestination>> expected{{Dest(own), Dest(change)}};
    EXPECT_EQ(WITH_LOCK(W().m_wallet_mutex, return W().AddressGroupings()), expected);
}

// The answer follows the wallet's managers as they change: true with none set up, false with
// imported keys only, true once key generation is set up.
TEST_F(WalletBalances, AllActiveManagersHD)
{
    CWallet empty(m_chain.get(), "empty", wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "empty"));
    EXPECT_TRUE(empty.AllActiveManagersHD());
    // This local wallet is outside the fixture's care, so its store is closed here before the
    // object goes out of scope.
    empty.WalletDatabaseRef().CloseStore();
    // The fixture's legacy manager holds imported keys only.
    EXPECT_FALSE(W().AllActiveManagersHD());
    {
        LOCK(W().m_wallet_mutex);
        ASSERT_TRUE(Keys().SetupKeyGeneration(true));
    }
    EXPECT_TRUE(W().AllActiveManagersHD());
}

} // namespace
