// Ownership and amounts of a legacy wallet on a regtest chain: outputs and
// inputs of each kind, change, transaction totals with peg-outs, the amount
// caches of wallet transactions, listings and the money-range errors.
#include <wallet/test/wallet_chain_fixture.h>

#include <amount.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/PegOutCoin.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/state_guards.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/transaction.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::Coinbase;
using wallet_test::Tx;
using wallet_test::WalletChainFixture;

namespace {

//! An MWEB part without inputs or outputs whose one kernel pegs out to the scripts.
mw::Transaction::CPtr PegOuts(const std::vector<PegOutCoin>& pegouts)
{
    const Kernel kernel(0x01 | 0x04, CAmount{1000}, std::nullopt, pegouts, std::nullopt, std::nullopt, {},
                        Commitment(mwtest::Fill(33, 0x40)), Signature(mwtest::Fill(64, 0x41)));
    return mwtest::MakeTx({}, {}, {kernel});
}

// Turns the outcome of a call into a string, so that a throwing and a succeeding call can be
// checked with the same comparison. Only std::runtime_error and its subclasses are caught; a
// std::out_of_range, for instance, is a std::logic_error and would leave this helper and fail the
// test.
std::string RangeErrorOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// Adds nothing to the fixture and only gives these tests a suite name of their own. GoogleTest
// constructs a new fixture object for each TEST_F.
class WalletAmounts : public WalletChainFixture
{
};

// Checks the per-output answers first, one row for each output of a single transaction, and then
// the totals over that transaction. Each output has a different amount, so a wrong total shows
// which output was counted or left out.
TEST_F(WalletAmounts, TransparentOutputsTable)
{
    const CScript own = OwnScript();
    const CScript labelled = OwnScript();
    const CScript watched = WatchScript();
    const CScript foreign = ForeignScript();
    const CScript watched_bare = CScript() << OP_TRUE; // owned, but no single destination
    {
        LOCK(W().m_wallet_mutex);
        ASSERT_TRUE(Keys().AddWatchScript(watched_bare));
        WalletBatch batch(W().WalletDatabaseRef());
        ASSERT_TRUE(W().SetAddressBookWithBatch(batch, Dest(labelled), "savings", "receive"));
    }
    // The order of these outputs is the order of the rows in cases: row i is compared with output
    // i, so an output added here needs a row at the same position.
    const CTransactionRef tx = Fund({{1000, own}, {2000, labelled}, {3000, watched}, {4000, foreign}, {5000, watched_bare}});
    struct Case {
        const char* name;
        isminetype mine;
        CAmount credit_spendable;
        CAmount credit_all;
        bool change;
    };
    // An owned output counts as change unless its destination has an address book entry. The
    // labelled output is therefore not change, while the bare watched script is, since it has no
    // destination that could carry an entry. Ownership comes first: the foreign output has no
    // entry either and is still not change.
    const Case cases[] = {
        {"own, no entry", OWN_SPENDABLE, 1000, 1000, true},
        {"own, labelled", OWN_SPENDABLE, 2000, 2000, false},
        {"watched", OWN_WATCH_ONLY, 0, 3000, true},
        {"foreign", OWN_NONE, 0, 0, false},
        {"watched, no destination", OWN_WATCH_ONLY, 0, 5000, true},
    };
    LOCK(W().m_wallet_mutex);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const CTxOutput out = tx->GetOutput(i);
        EXPECT_EQ(W().OwnershipOfOutput(out), c.mine) << c.name;
        EXPECT_EQ(W().OutputAmount(out), tx->vout[i].nValue) << c.name;
        EXPECT_EQ(W().GetCredit(out, OWN_SPENDABLE), c.credit_spendable) << c.name;
        EXPECT_EQ(W().GetCredit(out, OWN_ALL), c.credit_all) << c.name;
        EXPECT_EQ(W().IsChangeOutput(out), c.change) << c.name;
        EXPECT_EQ(W().GetChange(out), c.change ? tx->vout[i].nValue : 0) << c.name;
    }
    // The transaction totals add the same per-output answers.
    EXPECT_EQ(W().GetCredit(*tx, std::nullopt, OWN_SPENDABLE), 3000);
    // 1000 + 2000 + 3000 + 5000; the foreign 4000 is left out. The spendable total above has only
    // the first two, 3000.
    EXPECT_EQ(W().GetCredit(*tx, std::nullopt, OWN_ALL), 11000);
    // 1000 + 3000 + 5000: watch-only outputs count as change too, and the labelled 2000 does not.
    EXPECT_EQ(W().GetChange(*tx, std::nullopt), 9000);
    EXPECT_TRUE(W().IsRelevantTransaction(*tx, std::nullopt));
    EXPECT_FALSE(W().IsRelevantTransaction(*Fund({{1000, foreign}}), std::nullopt));
}

TEST_F(WalletAmounts, InputsTable)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    const CTransactionRef funding = Fund({{1000, own}, {3000, watched}, {4000, ForeignScript()}});
    // The wallet has to hold the funding transaction before the checks, because an input carries
    // only an outpoint; owner and amount come from the output it refers to.
    Load(funding, Mine({funding}));
    struct Case {
        const char* name;
        COutPoint prevout;
        isminetype mine;
        CAmount debit_spendable;
        CAmount debit_watch;
    };
    // The last two rows cover lookups that find nothing: outputs 0 to 2 exist, so index 3 is one
    // past the end, and the other hash belongs to no loaded transaction. Both give no ownership
    // and a zero debit rather than an error.
    const Case cases[] = {
        {"own output", {funding->GetHash(), 0}, OWN_SPENDABLE, 1000, 0},
        {"watched output", {funding->GetHash(), 1}, OWN_WATCH_ONLY, 0, 3000},
        {"foreign output", {funding->GetHash(), 2}, OWN_NONE, 0, 0},
        {"index past the outputs", {funding->GetHash(), 3}, OWN_NONE, 0, 0},
        {"unknown transaction", {uint256::ONE, 0}, OWN_NONE, 0, 0},
    };
    LOCK(W().m_wallet_mutex);
    for (const Case& c : cases) {
        const CTxInput in{CTxIn(c.prevout)};
        EXPECT_EQ(W().OwnershipOfInput(in), c.mine) << c.name;
        EXPECT_EQ(W().InputDebit(in, OWN_SPENDABLE), c.debit_spendable) << c.name;
        EXPECT_EQ(W().InputDebit(in, OWN_WATCH_ONLY), c.debit_watch) << c.name;
        EXPECT_EQ(W().InputDebit(in, OWN_ALL), c.debit_spendable + c.debit_watch) << c.name;
    }
    // Not loaded yet: the debit and ownership questions below are answered for a transaction that
    // the wallet does not hold itself, from its inputs alone. The debit is 1000 + 3000.
    const CTransactionRef spend = Tx({{funding->GetHash(), 0}, {funding->GetHash(), 1}}, {{100, ForeignScript()}});
    EXPECT_EQ(W().GetDebit(*spend, std::nullopt, OWN_ALL), 4000);
    EXPECT_TRUE(W().IsFundedByWallet(*spend, std::nullopt));
    EXPECT_TRUE(W().AllInputsOwned(*spend, OWN_ALL));
    // The second input is watch-only, and one input outside the filter is enough to make the
    // answer false.
    EXPECT_FALSE(W().AllInputsOwned(*spend, OWN_SPENDABLE));
    // Without inputs there is none that fails the filter, so the answer is true even though the
    // wallet funds nothing here. Callers cannot take true as proof of a debit.
    EXPECT_TRUE(W().AllInputsOwned(*Tx({}, {{1, ForeignScript()}}), OWN_SPENDABLE));
    EXPECT_FALSE(W().HasSpendingWalletTx(funding->GetHash()));
    // Loading the spend is what changes the answer for the funding transaction from false to true.
    // The spend itself stays without a spender.
    Load(spend);
    EXPECT_TRUE(W().HasSpendingWalletTx(funding->GetHash()));
    EXPECT_FALSE(W().HasSpendingWalletTx(spend->GetHash()));
}

TEST_F(WalletAmounts, MwebOutputsAndInputsTable)
{
    // The address index of a coin decides how it is treated: an unknown index means not owned, the
    // change index means owned change, and an ordinary index such as 2 means a received coin.
    const mw::Coin for_other = Coin(0x01, mw::INDEX_UNKNOWN, 7000);
    const mw::Coin change = Coin(0x02, mw::INDEX_CHANGE, 8000);
    const mw::Coin received = Coin(0x03, 2, 9000);
    ASSERT_TRUE(AddCoin(for_other));
    ASSERT_TRUE(AddCoin(change));
    ASSERT_TRUE(AddCoin(received));
    struct Case {
        const char* name;
        mw::Hash id;
        CAmount amount;
        isminetype mine;
        CAmount credit;
        bool change;
    };
    // The first row separates knowing an amount from owning it: the wallet can report 7000 for the
    // coin and still gives no credit for it. For an id it has no coin for, the amount is 0.
    const Case cases[] = {
        {"made for another wallet", for_other.output_id, 7000, OWN_NONE, 0, false},
        {"change coin", change.output_id, 8000, OWN_SPENDABLE, 8000, true},
        {"received coin", received.output_id, 9000, OWN_SPENDABLE, 9000, false},
        {"unknown output", mw::Hash(std::vector<uint8_t>(32, 0x09)), 0, OWN_NONE, 0, false},
    };
    LOCK(W().m_wallet_mutex);
    for (const Case& c : cases) {
        const CTxOutput out(c.id);
        EXPECT_EQ(W().OutputAmount(out), c.amount) << c.name;
        EXPECT_EQ(W().OwnershipOfOutput(out), c.mine) << c.name;
        EXPECT_EQ(W().GetCredit(out, OWN_ALL), c.credit) << c.name;
        EXPECT_EQ(W().GetCredit(out, OWN_WATCH_ONLY), 0) << c.name;
        EXPECT_EQ(W().IsChangeOutput(out), c.change) << c.name;
        // An MWEB input names the coin it spends by the same id as the output that created it, so
        // one row serves both directions and the expected debit equals the expected credit.
        const CTxInput in(c.id);
        EXPECT_EQ(W().OwnershipOfInput(in), c.mine) << c.name;
        EXPECT_EQ(W().InputDebit(in, OWN_SPENDABLE), c.credit) << c.name;
        EXPECT_EQ(W().InputDebit(in, OWN_WATCH_ONLY), 0) << c.name;
    }
    // The received coin of the MWEB information counts as one more output; its spent id as one more input.
    const CTransactionRef empty = Tx({}, {});
    // Built from a coin, the information stands for something received; built from an output id,
    // as below, for something spent. The transaction itself is empty, so the totals that follow
    // can come only from this extra argument.
    const std::optional<MWEB::WalletTxInfo> got{MWEB::WalletTxInfo(received)};
    const std::optional<MWEB::WalletTxInfo> spent{MWEB::WalletTxInfo(change.output_id)};
    EXPECT_EQ(W().GetCredit(*empty, got, OWN_SPENDABLE), 9000);
    EXPECT_TRUE(W().IsRelevantTransaction(*empty, got));
    EXPECT_EQ(W().GetDebit(*empty, spent, OWN_SPENDABLE), 8000);
    EXPECT_EQ(W().GetDebit(*empty, spent, OWN_WATCH_ONLY), 0);
    EXPECT_FALSE(W().IsRelevantTransaction(*empty, MWEB::WalletTxInfo(for_other)));
}

// Peg-outs pay the wallet from outside only when the wallet funded nothing of the transaction.
TEST_F(WalletAmounts, PegOutCredit)
{
    const CScript own = OwnScript();
    const CScript foreign = ForeignScript();
    const CTransactionRef funding = Fund({{50000, own}, {50000, foreign}});
    Load(funding, Mine({funding}));
    // Both inputs refer to the same loaded transaction, so the cases differ in who owns the spent
    // output and not in whether it can be found.
    const COutPoint owned_in{funding->GetHash(), 0};
    const COutPoint foreign_in{funding->GetHash(), 1};
    struct Case {
        const char* name;
        COutPoint input;
        CScript pegout_to;
        CAmount credit;
    };
    // The transparent output is foreign in each case, so a credit can come only from the peg-out
    // of 20000. In the last row the script is owned as well, but the wallet funded the transaction
    // and the credit stays 0.
    const Case cases[] = {
        {"foreign input, peg-out to the wallet", foreign_in, own, 20000},
        {"foreign input, peg-out elsewhere", foreign_in, foreign, 0},
        {"owned input, peg-out to the wallet", owned_in, own, 0},
    };
    for (const Case& c : cases) {
        const CTransactionRef tx = Tx({c.input}, {{1000, foreign}}, PegOuts({PegOutCoin(20000, c.pegout_to)}));
        EXPECT_EQ(W().GetCredit(*tx, std::nullopt, OWN_SPENDABLE), c.credit) << c.name;
        // Relevance follows a different rule from credit: the last case is relevant although its
        // credit is 0.
        EXPECT_EQ(WITH_LOCK(W().m_wallet_mutex, return W().IsRelevantTransaction(*tx, std::nullopt)), c.pegout_to == own) << c.name;
    }
}

TEST_F(WalletAmounts, RangeErrors)
{
    const CScript own = OwnScript();
    // Each output is in range alone; only the sum, MAX_MONEY + 1, is not. This reaches the check
    // on the running total rather than the one on a single output.
    const CTransactionRef two_max = Tx({}, {{MAX_MONEY, own}, {1, own}});
    EXPECT_EQ(RangeErrorOf([&] { W().GetCredit(*two_max, std::nullopt, OWN_ALL); }), "GetCredit: value out of range");
    EXPECT_EQ(RangeErrorOf([&] { W().GetChange(*two_max, std::nullopt); }), "GetChange: value out of range");
    const CTransactionRef too_big = Tx({}, {{MAX_MONEY + 1, own}});
    EXPECT_EQ(RangeErrorOf([&] { W().GetCredit(too_big->GetOutput(0), OWN_ALL); }), "GetCredit: value out of range");
    // The upper bound is inclusive: exactly MAX_MONEY is still accepted.
    EXPECT_EQ(RangeErrorOf([&] { W().GetCredit(*Tx({}, {{MAX_MONEY, own}}), std::nullopt, OWN_ALL); }), "no error");

    // Debits of two wallet outputs together beyond the range.
    const CTransactionRef a = Tx({{uint256::ONE, 0}}, {{MAX_MONEY, own}});
    const CTransactionRef b = Tx({{uint256::ONE, 1}}, {{1, own}});
    Load(a);
    Load(b);
    const CTransactionRef spend = Tx({{a->GetHash(), 0}, {b->GetHash(), 0}}, {});
    EXPECT_EQ(RangeErrorOf([&] { W().GetDebit(*spend, std::nullopt, OWN_ALL); }), "GetDebit: value out of range");

    // The unspent total of one wallet transaction, and a balance built on it.
    const CWalletTx& wide = Load(Tx({{uint256::ONE, 2}}, {{MAX_MONEY, own}, {MAX_MONEY, own}}));
    EXPECT_EQ(RangeErrorOf([&] { wide.GetAvailableCredit(false, OWN_SPENDABLE); }), "GetAvailableCredit : value out of range");
    // A failed computation must leave the cache entry unfilled. Otherwise a later cached call
    // would return a value instead of reporting the error again.
    EXPECT_FALSE(wide.m_amount_cache[size_t(CWalletTx::AmountKind::AvailableCredit)].IsFilled(OWN_SPENDABLE));
    EXPECT_EQ(RangeErrorOf([&] { W().ComputeBalances(0, false); }), "GetAvailableCredit : value out of range");

    // A spendable sum in range beside a watch-only one beyond it: the first is kept, the second still reported.
    const CScript watched = WatchScript();
    // The watched outputs add up to twice MAX_MONEY, the owned one to 7. The two ownership kinds
    // are summed apart, so the overflow of one does not spoil the other.
    const CWalletTx& mixed = Load(Tx({{uint256::ONE, 3}}, {{MAX_MONEY, watched}, {MAX_MONEY, watched}, {7, own}}));
    EXPECT_EQ(mixed.GetAvailableCredit(false, OWN_SPENDABLE), 7);
    EXPECT_FALSE(mixed.m_amount_cache[size_t(CWalletTx::AmountKind::AvailableCredit)].IsFilled(OWN_WATCH_ONLY));
    // The cache is allowed here, but the watch-only entry was never filled, so the sum is computed
    // again and throws again. The spendable 7 is still available afterwards.
    EXPECT_EQ(RangeErrorOf([&] { mixed.GetAvailableCredit(true, OWN_WATCH_ONLY); }), "GetAvailableCredit : value out of range");
    EXPECT_EQ(mixed.GetAvailableCredit(true, OWN_SPENDABLE), 7);
}

TEST_F(WalletAmounts, CachedDebitAndCredit)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    const CTransactionRef funding = Fund({{1000, own}, {3000, watched}});
    const CWalletTx& fund_wtx = Load(funding, Mine({funding}));
    EXPECT_EQ(fund_wtx.CreditAmount(OWN_SPENDABLE), 1000);
    EXPECT_EQ(fund_wtx.CreditAmount(OWN_ALL), 4000);
    // Only the two split entries are kept, whatever filter was asked for.
    const CachedAmount& credit_slot = fund_wtx.m_amount_cache[size_t(CWalletTx::AmountKind::Credit)];
    EXPECT_TRUE(credit_slot.IsFilled(OWN_SPENDABLE));
    EXPECT_TRUE(credit_slot.IsFilled(OWN_WATCH_ONLY));
    EXPECT_FALSE(credit_slot.IsFilled(OWN_ALL));

    // With no inputs the debit is 0 without anything being stored, which is why the transaction
    // still counts as having empty caches after the call.
    const CWalletTx& no_inputs = Load(Tx({}, {{500, own}}));
    EXPECT_EQ(no_inputs.CachedDebit(OWN_ALL), 0);
    EXPECT_TRUE(no_inputs.m_cache_empty);

    const CWalletTx& spend = Load(Tx({{funding->GetHash(), 0}, {funding->GetHash(), 1}}, {{3500, ForeignScript()}}));
    EXPECT_EQ(spend.CachedDebit(OWN_SPENDABLE), 1000);
    EXPECT_EQ(spend.CachedDebit(OWN_WATCH_ONLY), 3000);
    EXPECT_EQ(spend.CachedDebit(OWN_ALL), 4000);
    // Debit minus outputs: 4000 - 3500 = 500.
    EXPECT_EQ(spend.FeePaid(OWN_ALL), 500);
    EXPECT_FALSE(spend.m_cache_empty);
    // A filter beyond the eight cache entries cannot be stored.
    EXPECT_THROW(spend.GetCachedAmount(CWalletTx::AmountKind::Debit, isminetype(8), false), std::out_of_range);
}

TEST_F(WalletAmounts, ImmatureCreditTable)
{
    const CScript own = OwnScript();
    const int tip = m_node.h.Tip()->nHeight;
    struct Case {
        const char* name;
        bool hogex;
        int depth; //!< 0: unconfirmed
        CAmount credit;
        CAmount immature;
    };
    // The rows sit on both sides of each limit. A coinbase is immature at 100 confirmations and
    // mature at 101; a HogEx is immature at 5 and mature at 6. The amount moves from one column to
    // the other at that point and is never in both. An unconfirmed coinbase is in neither.
    const Case cases[] = {
        {"coinbase, one confirmation", false, 1, 0, 6000},
        {"coinbase, 100 confirmations", false, 100, 0, 6000},
        {"coinbase, mature", false, 101, 6000, 0},
        {"coinbase, unconfirmed", false, 0, 0, 0},
        {"HogEx, one confirmation", true, 1, 0, 6000},
        {"HogEx, five confirmations", true, 5, 0, 6000},
        {"HogEx, mature", true, 6, 6000, 0},
    };
    // Makes each transaction unique. Several rows have the same script and amount, and without a
    // differing tag they would share a txid and be the same transaction to the wallet.
    uint32_t tag = 0;
    for (const Case& c : cases) {
        const CTransactionRef tx = c.hogex ? Tx({{uint256::ONE, tag}}, {{6000, own}}, nullptr, true) : Coinbase(own, 6000, tag);
        ++tag;
        // The tip itself has depth 1, hence the + 1: depth 101 is the block at tip - 100. A null
        // block leaves the transaction unconfirmed.
        const CBlockIndex* block = c.depth ? m_node.h.BlockAt(tip - c.depth + 1) : nullptr;
        const CWalletTx& wtx = Load(tx, block);
        EXPECT_EQ(wtx.GetDepthInMainChain(), c.depth) << c.name;
        EXPECT_EQ(wtx.CreditAmount(OWN_SPENDABLE), c.credit) << c.name;
        EXPECT_EQ(wtx.ImmatureCredit(true), c.immature) << c.name;
        EXPECT_EQ(wtx.ImmatureWatchOnlyCredit(true), 0) << c.name;
        EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_SPENDABLE), c.credit) << c.name;
    }
}

// Available credit for one ownership bit is served from the cache until the caches are
// cleared; for both bits it is recomputed every time.
TEST_F(WalletAmounts, AvailableCreditCaching)
{
    const CScript own = OwnScript();
    const CTransactionRef funding = Fund({{1000, own}, {2000, own}});
    const CWalletTx& wtx = Load(funding, Mine({funding}));
    EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_SPENDABLE), 3000);
    EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_ALL), 3000);

    // Spends the output of 1000. Loading a spender does not clear the caches of the transaction it
    // spends from, so the cached call below still returns 3000 while the recomputed ones return
    // 2000.
    Load(Tx({{funding->GetHash(), 0}}, {{900, ForeignScript()}}));
    EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_SPENDABLE), 3000);
    EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_ALL), 2000);
    // Passing false skips reading the cache but still stores the result. That is why the cached
    // call after the next spend returns 2000 and not the older 3000.
    EXPECT_EQ(wtx.GetAvailableCredit(false, OWN_SPENDABLE), 2000);

    Load(Tx({{funding->GetHash(), 1}}, {{1900, ForeignScript()}}));
    EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_SPENDABLE), 2000);
    // Both outputs are spent by now. Only after the caches are cleared does the cached call see
    // that nothing is left.
    W().ClearTxAmountCaches();
    EXPECT_TRUE(wtx.m_cache_empty);
    EXPECT_EQ(wtx.GetAvailableCredit(true, OWN_SPENDABLE), 0);
}

TEST_F(WalletAmounts, AvoidReuseFilters)
{
    const CScript used = OwnScript();
    const CScript fresh = OwnScript();
    const CTransactionRef funding = Fund({{1000, used}, {2000, fresh}});
    const CWalletTx& wtx = Load(funding, Mine({funding}));
    {
        LOCK(W().m_wallet_mutex);
        WalletBatch batch(W().WalletDatabaseRef());
        // Marks the destination of the 1000 output as used. The marker is data attached to the
        // destination, not to the transaction.
        ASSERT_TRUE(W().AttachDestData(batch, Dest(used), "used", "p"));
    }
    // Without the wallet flag the marker is ignored.
    EXPECT_EQ(wtx.GetAvailableCredit(false, OWN_SPENDABLE), 3000);
    // From here on the used output is left out unless the filter contains OWN_USED: 3000 - 1000 =
    // 2000. The calls around this line pass false, since a cached sum could date from before the
    // flag was set.
    W().SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    EXPECT_EQ(wtx.GetAvailableCredit(false, OWN_SPENDABLE), 2000);
    EXPECT_EQ(wtx.GetAvailableCredit(false, isminetype(OWN_SPENDABLE | OWN_USED)), 3000);
    EXPECT_EQ(W().ComputeBalances(1, true).trusted, 2000);
    EXPECT_EQ(W().ComputeBalances(1, false).trusted, 3000);
}

TEST_F(WalletAmounts, GetAmountsListsSentAndReceived)
{
    const CScript own = OwnScript();
    const CScript change = OwnScript();
    const CScript labelled = OwnScript();
    const CScript foreign = ForeignScript();
    {
        LOCK(W().m_wallet_mutex);
        WalletBatch batch(W().WalletDatabaseRef());
        // The entry makes this output a payment to the wallet itself instead of change. The script
        // named change gets no entry, and that alone sets the two apart.
        ASSERT_TRUE(W().SetAddressBookWithBatch(batch, Dest(labelled), "savings", "receive"));
    }
    const CTransactionRef funding = Fund({{100000, own}});
    Load(funding, Mine({funding}));
    const CScript pegin = PegInScriptFor(mw::Hash(std::vector<uint8_t>(32, 0x77)));
    const CTransactionRef tx = Tx({{funding->GetHash(), 0}},
                                  {{10000, foreign}, {20000, change}, {30000, labelled}, {15000, pegin}},
                                  PegOuts({PegOutCoin(5000, foreign), PegOutCoin(4000, change)}));
    const CWalletTx& wtx = Load(tx);

    std::vector<ListedOutput> received, sent;
    // Starts at a value that is not a possible result, so the check below fails if the call does
    // not write the fee.
    CAmount fee = -1;
    wtx.GetAmounts(received, sent, fee, OWN_SPENDABLE);
    // 100000 - 69000 = 31000. The peg-in output of 15000 is not in the sum, whereas both peg-outs
    // are, including the one that returns as change.
    EXPECT_EQ(fee, 100000 - (10000 + 20000 + 30000 + 5000 + 4000));
    // Listed are the foreign output, the labelled one and the foreign peg-out, in that order. The
    // change output, the peg-in and the peg-out to the change script are skipped.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].destination, Dest(foreign));
    EXPECT_EQ(sent[0].amount, 10000);
    EXPECT_EQ(sent[0].index, OutputIndex{COutPoint(tx->GetHash(), 0)});
    EXPECT_EQ(sent[1].destination, Dest(labelled));
    // The index is the position in the transaction, 2, not the position in the list, 1.
    EXPECT_EQ(sent[1].index, OutputIndex{COutPoint(tx->GetHash(), 2)});
    EXPECT_EQ(sent[2].destination, Dest(foreign));
    EXPECT_EQ(sent[2].amount, 5000);
    // A peg-out is not an output of the transparent transaction and has no outpoint, so it carries
    // a default-constructed hash as its index.
    EXPECT_EQ(sent[2].index, OutputIndex{mw::Hash{}});
    // The labelled payment appears in both lists, since the wallet is sender and receiver at once.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].destination, Dest(labelled));
    EXPECT_EQ(received[0].amount, 30000);
    // 20000 from the output plus 4000 from the peg-out, both to the script without an entry.
    EXPECT_EQ(wtx.ChangeAmount(), 24000);

    // A script without a destination is logged and listed without one; an OP_RETURN output is not logged.
    const CTransactionRef odd = Tx({{funding->GetHash(), 0}}, {{1000, CScript() << OP_TRUE}, {0, CScript() << OP_RETURN << 7}});
    const CWalletTx& odd_wtx = Load(odd);
    // Has to exist before the call, so that the message is captured.
    LogCapture log;
    // The vectors still hold the entries of the previous call. The size check below relies on
    // GetAmounts replacing them rather than appending.
    odd_wtx.GetAmounts(received, sent, fee, OWN_SPENDABLE);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].destination, CTxDestination{CNoDestination{}});
    EXPECT_EQ(sent[0].amount, 1000);
    EXPECT_EQ(sent[1].destination, CTxDestination{CNoDestination{}});
    const std::string line = "[w] CWalletTx::GetAmounts: Unknown transaction type found, txid " + odd->GetHash().ToHexText() + "\n";
    const std::vector<std::string> lines = log.Lines();
    // Exactly one match is required: both outputs lack a destination, so a second line would mean
    // that the OP_RETURN output was logged too.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << "lines: " << lines.size();

    // Received from outside: only owned outputs, no fee, the peg-out to the wallet listed.
    const CTransactionRef incoming = Tx({{uint256::ONE, 7}}, {{1000, foreign}, {2000, own}}, PegOuts({PegOutCoin(3000, own)}));
    // The input refers to a transaction the wallet does not know, so its debit is 0 and nothing
    // counts as sent.
    const CWalletTx& in_wtx = Load(incoming);
    in_wtx.GetAmounts(received, sent, fee, OWN_SPENDABLE);
    EXPECT_EQ(fee, 0);
    EXPECT_TRUE(sent.empty());
    ASSERT_EQ(received.size(), 2u);
    // This script has no address book entry either, but the output is listed all the same: change
    // is skipped only when the wallet funded the transaction.
    EXPECT_EQ(received[0].amount, 2000);
    EXPECT_EQ(received[1].amount, 3000);
    EXPECT_EQ(received[1].index, OutputIndex{mw::Hash{}});
}

} // namespace
