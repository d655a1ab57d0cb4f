// The wallet's cached balances against a fresh computation from every
// transaction, after each kind of change that moves a balance, driven through
// the wallet's own notification, commit, abandon, import and lock paths on a
// regtest chain past MWEB activation; and that a block makes the kept totals read
// only the records it can change.
#include <chain.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <primitives/block.h>
#include <support/allocators/secure.h>
#include <test/util/chain_events.h>
#include <validation.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace wallet {
// Sits in namespace wallet, not in the unnamed one below, because the gtest templates find it
// through argument-dependent lookup on CWallet::BalanceTotals. Compares all six totals, so a
// difference in the watch-only part alone is enough to fail a check.
bool operator==(const CWallet::BalanceTotals& a, const CWallet::BalanceTotals& b)
{
    return a.trusted == b.trusted && a.pending == b.pending && a.immature == b.immature &&
           a.watch_trusted == b.watch_trusted && a.watch_pending == b.watch_pending && a.watch_immature == b.watch_immature;
}
// Found by gtest in the same way, so a failed comparison prints amounts instead of raw bytes. The
// watch-only part reads trusted/pending/immature.
std::ostream& operator<<(std::ostream& os, const CWallet::BalanceTotals& t)
{
    return os << "{trusted " << t.trusted << ", pending " << t.pending << ", immature " << t.immature << ", watch "
              << t.watch_trusted << "/" << t.watch_pending << "/" << t.watch_immature << "}";
}
} // namespace wallet

namespace {

// One pair of arguments for ComputeBalances.
struct Variant {
    int min_depth;
    bool avoid_reuse;
};
// The forms getbalance, getbalances, getwalletinfo and the GUI ask for.
constexpr Variant VARIANTS[] = {{0, true}, {0, false}, {1, true}, {1, false}, {3, false}};

class WalletBalanceCache : public TxAssemblerChain
{
protected:
    WalletBalanceCache() : w(NewWallet()) {}

    void CatchUp() { TxAssemblerChain::CatchUp(w); }
    // Mines, then lets the wallet process the block. The returned index lets a later step replay
    // the same block to the wallet.
    const CBlockIndex* MineAndTell(const std::vector<CTransactionRef>& txs, CAmount fees = 0)
    {
        const CBlockIndex* block = MineQuietly(txs, fees);
        CatchUp();
        return block;
    }
    // The pool takes the transaction first and the wallet is told by hand afterwards, so when the
    // notification runs the transaction is already in the pool.
    void AcceptAndTell(const CTransactionRef& tx)
    {
        AcceptToPool(tx);
        w.mempoolTransactionAccepted(tx, 0);
    }

    /** Warms the cache of every variant; the totals as they were. */
    std::vector<CWallet::BalanceTotals> Warm()
    {
        // Filled in the order of VARIANTS; ExpectFresh relies on that when it pairs before[i] with
        // VARIANTS[i].
        std::vector<CWallet::BalanceTotals> totals;
        for (const Variant& v : VARIANTS) {
            totals.push_back(w.ComputeBalances(v.min_depth, v.avoid_reuse));
            // A second read is served from the cache.
            EXPECT_EQ(w.ComputeBalances(v.min_depth, v.avoid_reuse), totals.back());
        }
        return totals;
    }
    /** Each variant's cached totals equal a full computation; true when any of them differs from before. */
    bool ExpectFresh(const std::string& step, const std::vector<CWallet::BalanceTotals>& before)
    {
        // Movement is judged on the fresh totals, not the cached ones, so a stale cache cannot
        // make a step look as if it changed nothing.
        bool moved = false;
        for (size_t i = 0; i < std::size(VARIANTS); ++i) {
            const Variant& v = VARIANTS[i];
            const CWallet::BalanceTotals fresh = w.ComputeBalancesUncached(v.min_depth, v.avoid_reuse);
            EXPECT_EQ(w.ComputeBalances(v.min_depth, v.avoid_reuse), fresh)
                << step << ": min depth " << v.min_depth << ", avoid reuse " << v.avoid_reuse;
            if (!(fresh == before[i])) moved = true;
        }
        return moved;
    }

    CWallet& w;
};

// The steps form one story and must run in this order: each starts from the wallet state and the
// shared transactions left by the ones before. For example, the rollback needs spend_block from
// the confirming step, and the import needs the script paid one step earlier.
TEST_F(WalletBalanceCache, FollowsEveryChange)
{
    const SecureString passphrase{"cache pass"};
    CTransactionRef received;
    CTransactionRef pending_spend;
    CTransactionRef held_spend;
    CTransactionRef doomed;
    CTransactionRef rival;
    CScript watched;
    // Set when the spend is confirmed, then used to roll that block back and connect it again.
    const CBlockIndex* spend_block = nullptr;

    struct Step {
        std::string name;
        //! Whether the step must move a balance (a stale cache would then show).
        bool moves;
        // The lambdas capture the locals above by reference, which holds because they run only
        // inside this test body.
        std::function<void()> run;
    };
    const std::vector<Step> steps{
        {"receive into the mempool", true, [&] {
             received = PayTo(w, {5 * COIN, 3 * COIN});
             AcceptAndTell(received);
         }},
        {"it expires from the mempool", true, [&] {
             {
                 // Removal needs both the chain and the pool mutex. The inner block releases them
                 // before the wallet is notified.
                 LOCK2(g_chain_mutex, m_node.node.mempool->m_pool_mutex);
                 m_node.node.mempool->removeRecursive(*received, MemPoolRemovalReason::Expiry);
             }
             w.mempoolTransactionDropped(received, MemPoolRemovalReason::Expiry, 0);
         }},
        {"it is accepted again", true, [&] { AcceptAndTell(received); }},
        {"confirm the receipt", true, [&] { MineAndTell({received}, FUND_FEE); }},
        {"blocks deepen it to the largest minimum depth", true, [&] {
             // The receipt is at depth 1 here. Two blocks take it to 3, so the {3, false} variant
             // starts to count it.
             MineAndTell({});
             MineAndTell({});
         }},
        {"switch on avoid-reuse", false, [&] { w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE); }},
        {"spend, broadcast", true, [&] {
             const AssembledTx sent = Assemble(w, {To(DestinationAddr(ForeignScript()), 2 * COIN)});
             w.CommitTransaction(sent.tx, {}, {});
             // Shows that the commit really broadcast the spend; the next steps depend on its
             // change being unconfirmed but in the pool.
             ASSERT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
             pending_spend = sent.tx;
         }},
        {"spending unconfirmed change switched off", true, [&] {
             // A plain field write with no notification: the cached totals must still follow it.
             // At minimum depth 0 the change moves from trusted to pending.
             WITH_LOCK(w.m_wallet_mutex, w.m_spend_unconfirmed_change = false);
         }},
        {"spending unconfirmed change switched on", true, [&] {
             WITH_LOCK(w.m_wallet_mutex, w.m_spend_unconfirmed_change = true);
         }},
        {"confirm the spend", true, [&] { spend_block = MineAndTell({pending_spend}); }},
        {"disconnect the spend's block", true, [&] {
             // Only the wallet is told; the chain keeps the block, so the next step can hand the
             // very same block back.
             w.blockRolledBack(chain_events::StoredBlock(spend_block), spend_block->nHeight);
         }},
        {"connect it again", true, [&] { w.blockConnected(chain_events::StoredBlock(spend_block), spend_block->nHeight); }},
        {"spend, not broadcast", true, [&] {
             // With broadcasting off, the commit records the spend without sending it to the pool.
             // The switch is restored right after, since it would otherwise affect later commits.
             w.m_broadcast_transactions = false;
             const AssembledTx sent = Assemble(w, {To(DestinationAddr(ForeignScript()), COIN)});
             w.CommitTransaction(sent.tx, {}, {});
             w.m_broadcast_transactions = true;
             held_spend = sent.tx;
         }},
        {"abandon it", true, [&] { ASSERT_TRUE(w.AbandonTransaction(held_spend->GetHash())); }},
        {"receive what a block then double-spends", true, [&] {
             const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
             // Pays 4 coins to the wallet and returns the rest, less the fee, to the harness key.
             // The input is a harness coinbase, so for the wallet this is a payment from outside.
             doomed = MakeTransactionRef(m_node.h.Spend(
                 coin, {CTxOut(4 * COIN, NewScript(w)), CTxOut(coin.amount - 4 * COIN - FUND_FEE, m_node.h.KeyScript())}));
             AcceptAndTell(doomed);
             // Spends the same coinbase but pays the wallet nothing. It is only built here; the
             // next step mines it without passing it through the pool.
             rival = MakeTransactionRef(m_node.h.Spend(coin, {CTxOut(coin.amount - 2 * FUND_FEE, m_node.h.KeyScript())}));
         }},
        {"the double-spend is mined", true, [&] {
             // Mined without MineAndTell, because the drop notification has to reach the wallet
             // between the mining and the catch-up.
             MineQuietly({rival}, 2 * FUND_FEE);
             EXPECT_FALSE(m_node.node.mempool->ContainsTx(doomed->GetHash()));
             // The mempool's removal is reported before the block.
             w.mempoolTransactionDropped(doomed, MemPoolRemovalReason::Conflict, 0);
             CatchUp();
             // The rival has no output for the wallet, so the conflict can only be recognised from
             // the input both transactions share.
             EXPECT_TRUE(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(doomed->GetHash()).isConflicted()));
         }},
        {"a watched script paid by a known transaction", true, [&] {
             watched = ForeignScript();
             const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
             // The 1 coin output to the wallet's own script gives the wallet a record of this
             // transaction. The 2 coins to the watched script are therefore already on record when
             // the script is imported, and must then appear in the watch-only totals.
             const CTransactionRef both = MakeTransactionRef(m_node.h.Spend(
                 coin, {CTxOut(COIN, NewScript(w)), CTxOut(2 * COIN, watched),
                        CTxOut(coin.amount - 3 * COIN - FUND_FEE, m_node.h.KeyScript())}));
             MineAndTell({both}, FUND_FEE);
         }},
        {"import the script watch-only", true, [&] {
             // As importaddress does: the records' amounts are stale, then the script is imported.
             w.ClearTxAmountCaches();
             LOCK(w.m_wallet_mutex);
             ASSERT_TRUE(w.ImportOutputScripts("", {DestinationAddr(watched)}, false, false, 1));
         }},
        {"MWEB receive in an extension block", true, [&] {
             // A second wallet pays, so that w sees a pure receipt with none of its own coins
             // spent.
             CWallet& funder = NewWallet();
             FundCanonical(funder, {3 * COIN});
             const AssembledTx sent = Assemble(funder, {To(ReceiveAddress(w), 2 * COIN)});
             AcceptToPool(sent.tx);
             MineAndTell({sent.tx}, sent.fee);
         }},
        {"encrypt", false, [&] { ASSERT_TRUE(w.EncryptWallet(passphrase)); }},
        {"unlock", false, [&] { ASSERT_TRUE(w.UnlockWithPassphrase(passphrase)); }},
        {"lock", false, [&] { ASSERT_TRUE(w.LockWallet()); }},
        {"blocks mature nothing more but deepen everything", true, [&] {
             // The MWEB receipt is at depth 1 when this step begins; the second block brings it to
             // 3, where the {3, false} total picks it up.
             for (int i = 0; i < 3; ++i) MineAndTell({});
         }},
    };

    // Brings the wallet up to the fixture's chain first, so the first step's change is not mixed
    // with older blocks.
    CatchUp();
    for (const Step& step : steps) {
        // Warmed again before every step: only a filled cache can turn out stale.
        const std::vector<CWallet::BalanceTotals> before = Warm();
        // A failed ASSERT inside a step leaves just its lambda; the comparison below and the
        // remaining steps still run.
        step.run();
        const bool moved = ExpectFresh(step.name, before);
        // Steps marked false are still checked for fresh totals; they are merely not required to
        // move one.
        if (step.moves) {
            EXPECT_TRUE(moved) << step.name << " moved no balance: the step tests nothing";
        }
    }
}

// BalanceFullSums is the measure: it must stand still while the chain grows and rise when the
// totals have to be rebuilt from every record.
TEST_F(WalletBalanceCache, BlocksReadOnlyWhatTheyCanChange)
{
    // A block whose reward pays the wallet: an immature record that matures COINBASE_MATURITY blocks later.
    const auto mine_reward = [&] {
        CBlock block = m_node.h.MakeBlock();
        // A finished transaction is immutable, so the coinbase is copied, redirected to the wallet
        // and put back. That changes the block's merkle root, hence the Remine before processing.
        CMutableTransaction coinbase(*block.vtx[0]);
        coinbase.vout[0].scriptPubKey = NewScript(w);
        block.vtx[0] = MakeTransactionRef(std::move(coinbase));
        m_node.h.Remine(block);
        BlockValidationState state;
        ASSERT_NE(m_node.h.ProcessBlock(block, state), nullptr) << state.ToString();
        CatchUp();
    };
    CatchUp();
    const std::vector<CWallet::BalanceTotals> start = Warm();
    // Taken after Warm, so the sums needed to fill the caches the first time are not counted
    // against the blocks.
    const uint64_t full_sums = w.BalanceFullSums();
    const CTransactionRef payment = PayTo(w, {2 * COIN});
    AcceptAndTell(payment);
    EXPECT_TRUE(ExpectFresh("a payment in the mempool", start));
    // Rewards, a payment confirmed, empty blocks; the first rewards mature on the way.
    for (int block = 0; block < COINBASE_MATURITY + 6; ++block) {
        const std::string step = "block " + std::to_string(block);
        // Block 0 is a reward, 1 confirms the payment, 2 is empty, 3 is a reward again, and so on.
        // Rewards 0 and 3 mature within the loop; the one from block 6 would need one block more.
        if (block == 1) {
            MineAndTell({payment}, FUND_FEE);
        } else if (block % 3 == 0) {
            mine_reward();
        } else {
            MineAndTell({});
        }
        ExpectFresh(step, start);
        // ExpectFresh has just read every variant, so a full sum caused by this block would
        // already show in the counter.
        EXPECT_EQ(w.BalanceFullSums(), full_sums) << step << " summed every record";
    }
    const CWallet::BalanceTotals matured = w.ComputeBalances(0, false);
    // start[1] belongs to the variant {0, false}, the same arguments as the call above. The
    // payment alone adds exactly 2 coins, so anything beyond that must come from a matured reward.
    EXPECT_GT(matured.trusted, start[1].trusted + 2 * COIN) << "no reward matured: the run tests no maturing";
    EXPECT_GT(matured.immature, 0);

    // A chain that goes down sums every record again, as does a change the hooks do not tell record by record.
    const CBlockIndex* tip = m_node.h.Tip();
    // As in the other test, only the wallet hears of the rollback, and the same tip is connected
    // again below.
    w.blockRolledBack(chain_events::StoredBlock(tip), tip->nHeight);
    ExpectFresh("the tip rolled back", start);
    EXPECT_GT(w.BalanceFullSums(), full_sums);
    const uint64_t after_rollback = w.BalanceFullSums();
    w.blockConnected(chain_events::StoredBlock(tip), tip->nHeight);
    ExpectFresh("connected again", start);
    // Going up again is cheap: the rebuilt totals take in the reconnected block without another
    // full sum.
    EXPECT_EQ(w.BalanceFullSums(), after_rollback);
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    ExpectFresh("avoid-reuse switched on", start);
    EXPECT_GT(w.BalanceFullSums(), after_rollback);
}

} // namespace
