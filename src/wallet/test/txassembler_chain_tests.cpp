// Transaction assembly against a regtest chain with a mempool past MWEB
// activation: canonical sends, MWEB-to-MWEB sends, peg-ins and peg-outs, each
// accepted by the mempool and mined; the fee-and-change arithmetic; the
// lock time and sequence rules; every user error; the change key's fate.
#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <logging.h>
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/models/tx/KernelList.h>
#include <policy/policy.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/chain_options.h>
#include <test/util/ecc.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_db.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_transact.h>
#include <wallet/mweb_wallet.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

// Runs wallet payments from funding to a mined block on a regtest chain and checks what the
// assembler built on the way. A test usually makes a wallet, funds it with canonical or MWEB
// coins, calls Assemble or AssembleError, inspects the result and may hand it to AcceptAndMine,
// where mempool and block rules judge it too. The MwebTransact tests check the kind, weight and
// cost calculations on hand-made coins without a chain. MwebTransactChain fills an InProcessTx by
// hand to reach amounts that normal coin selection would not produce, and TxAssemblerLockTime
// moves the clock and the wallet's view of the tip. Wallet state is read under m_wallet_mutex.
TEST_F(TxAssemblerChain, CanonicalSendIsAcceptedAndMined)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN, 2 * COIN, 3 * COIN});
    const CScript payee = ForeignScript();
    const AssembledTx sent = Assemble(w, {To(payee, COIN / 2)});

    const CTransaction& tx = *sent.tx;
    EXPECT_FALSE(tx.HasMWEBTransaction());
    // Even the smallest coin is twice the payment, so there has to be change.
    ASSERT_NE(sent.change_position, -1);
    ASSERT_LT(static_cast<size_t>(sent.change_position), tx.vout.size());
    CAmount in = 0;
    {
        LOCK(w.m_wallet_mutex);
        // Adds up the inputs from the wallet's own records, so the fee is worked out independently
        // of the number the assembler reports.
        for (const CTxIn& txin : tx.vin) in += w.mapWallet.at(txin.prevout.hash).tx->vout[txin.prevout.n].nValue;
        EXPECT_TRUE(w.IsChangeOutput(tx.GetOutput(sent.change_position)));
    }
    EXPECT_EQ(in - tx.GetValueOut(), sent.fee);
    EXPECT_GT(sent.fee, 0);
    bool paid = false;
    // The payment may stand before or after the change, so the loop looks for script and amount
    // together instead of a fixed index.
    for (const CTxOut& out : tx.vout) paid |= out.scriptPubKey == payee && out.nValue == COIN / 2;
    EXPECT_TRUE(paid);
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, MwebToMwebSendIsAcceptedAndMined)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    CWallet& payee = NewWallet();
    const AssembledTx sent = Assemble(w, {To(ReceiveAddress(payee), 3 * COIN)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    EXPECT_EQ(sent.change_position, -1);
    // Size 0: the fee is the MWEB weight alone, recipient and change outputs plus the kernel.
    EXPECT_EQ(sent.fee, 3900);
    // One kernel carries the whole fee. The transaction has no canonical part that could pay any
    // of it.
    ASSERT_EQ(tx.mweb_transaction->GetKernels().size(), 1u);
    EXPECT_EQ(tx.mweb_transaction->GetKernels().front().GetFee(), std::optional<CAmount>(3900));
    AcceptAndMine(sent, {&w});

    // The payee finds its coin; the sender's change is a change coin.
    LOCK2(payee.m_wallet_mutex, w.m_wallet_mutex);
    // Only the sender was handed to AcceptAndMine, so the payee recovers its coin from the
    // transaction itself.
    const std::vector<mw::Coin> found = payee.m_mweb_wallet->RecoverCoinsOfTx(tx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].amount, 3 * COIN);
    EXPECT_EQ(found[0].address_index, 2u);
    size_t change_coins = 0;
    for (const Output& output : tx.mweb_transaction->GetOutputs()) {
        mw::Coin coin;
        // The sender also meets the payee's output in this loop. The change index picks out its
        // own change, which must be the one coin worth 10 COIN less 3 COIN less 3900.
        if (w.m_mweb_wallet->FindCoin(output.GetOutputID(), coin) && coin.address_index == mw::INDEX_CHANGE) {
            ++change_coins;
            EXPECT_EQ(coin.amount, 10 * COIN - 3 * COIN - 3900);
        }
    }
    EXPECT_EQ(change_coins, 1u);
}

// The wallet's entry plans the payment twice (the grouped retry) but builds
// the MWEB part, and so stores new coins, only for the transaction it returns.
TEST_F(TxAssemblerChain, WalletAssemblyStoresOnlyTheCoinsOfTheReturnedTransaction)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    CWallet& payee = NewWallet();
    for (const CAmount max_extra_fee : {CAmount{0}, CAmount{-1}}) {
        SCOPED_TRACE(max_extra_fee);
        w.m_max_partial_spend_extra_fee = max_extra_fee;
        // Taken anew in each round, because the coins stored by the first round are still in the
        // wallet in the second. The transactions are never submitted, so the 10 COIN coin can fund
        // both.
        const size_t coins_before = WITH_LOCK(w.m_wallet_mutex, return w.m_mweb_wallet->Coins().size());
        CTransactionRef tx;
        CAmount fee = 0;
        int change_position = -1;
        bilingual_str error;
        FeeEstimateCalc calc;
        ASSERT_TRUE(w.AssembleTransaction({To(ReceiveAddress(payee), 3 * COIN)}, tx, fee, change_position, error, {}, calc, true))
            << error.original;
        ASSERT_TRUE(tx->HasMWEBTransaction());
        LOCK(w.m_wallet_mutex);
        const std::map<mw::Hash, mw::Coin>& coins = w.m_mweb_wallet->Coins();
        // Equality is the point: a coin stored for a plan that was then dropped would make the
        // wallet grow by more than the outputs of the returned transaction. The payee's output
        // counts too, since the sender stores it as well.
        EXPECT_EQ(coins.size(), coins_before + tx->mweb_transaction->GetOutputs().size());
        for (const Output& output : tx->mweb_transaction->GetOutputs()) EXPECT_EQ(coins.count(output.GetOutputID()), 1u);
    }
}

// Both plans of the wallet's entry (the grouped retry) pay their change to one
// reserved key: the payment uses up that key alone.
TEST_F(TxAssemblerChain, WalletAssemblyUsesOneChangeKey)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    w.m_max_partial_spend_extra_fee = 0;
    // The next two change keys, given back in order.
    CScript next[2];
    {
        LOCK(w.m_wallet_mutex);
        // Both reservations are held at once, so the second Obtain has to give a different key.
        // The block ends before the assembly, by which time both keys are back and the lock is
        // free.
        ReserveDestination first(&w, OutputType::BECH32), second(&w, OutputType::BECH32);
        CTxDestination dest;
        ASSERT_TRUE(first.Obtain(dest, true));
        next[0] = ScriptForDestination(dest);
        ASSERT_TRUE(second.Obtain(dest, true));
        next[1] = ScriptForDestination(dest);
        first.Release();
        second.Release();
    }
    CTransactionRef tx;
    CAmount fee = 0;
    int change_position = -1;
    bilingual_str error;
    FeeEstimateCalc calc;
    ASSERT_TRUE(w.AssembleTransaction({To(ForeignScript(), COIN / 2)}, tx, fee, change_position, error, {}, calc, true))
        << error.original;
    ASSERT_NE(change_position, -1);
    EXPECT_EQ(tx->vout[size_t(change_position)].scriptPubKey, next[0]);
    // If each plan had taken a key of its own, both would be used up and the next change script
    // would lie beyond next[1].
    EXPECT_EQ(NextChangeScript(w), next[1]);
}

TEST_F(TxAssemblerChain, PegInCarriesKernelIdAndAmount)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {2 * COIN});
    CWallet& payee = NewWallet();
    const AssembledTx sent = Assemble(w, {To(ReceiveAddress(payee), COIN)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegins.size(), 1u);
    size_t pegin_outputs = 0;
    for (const CTxOut& out : tx.vout) {
        mw::Hash kernel_id;
        // Skips outputs that are no peg-ins. The id read here is not used: comparing the full
        // script below covers the kernel id and the script form together.
        if (!ScriptIsPegIn(out.scriptPubKey, &kernel_id)) continue;
        ++pegin_outputs;
        EXPECT_EQ(out.scriptPubKey, PegInScriptFor(pegins[0].GetKernelID()));
        // A peg-in is stated twice, in the canonical output and in the kernel. Script and amount
        // must agree on both sides.
        EXPECT_EQ(out.nValue, pegins[0].GetAmount());
    }
    EXPECT_EQ(pegin_outputs, 1u);
    // Without a custom change address the change of a peg-in goes to MWEB.
    EXPECT_EQ(sent.change_position, -1);
    EXPECT_EQ(tx.vout.size(), 1u);
    AcceptAndMine(sent, {&w});

    LOCK(payee.m_wallet_mutex);
    const std::vector<mw::Coin> found = payee.m_mweb_wallet->RecoverCoinsOfTx(tx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].amount, COIN);
}

TEST_F(TxAssemblerChain, PegInWithCustomChangeKeepsChangeCanonical)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {2 * COIN});
    CoinSelectionControl cc;
    cc.change_dest = ForeignDest();
    const AssembledTx sent = Assemble(w, {To(ForeignStealthAddress(), COIN)}, cc);
    // The same kind of payment as in the test before, where the position was -1. The custom
    // address alone moves the change back to a canonical output.
    ASSERT_NE(sent.change_position, -1);
    EXPECT_EQ(sent.tx->vout[sent.change_position].scriptPubKey, ScriptForDestination(cc.change_dest));
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, PegOutPaysTheKernelPegOutScript)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    const CScript payee = ForeignScript();
    const AssembledTx sent = Assemble(w, {To(payee, 2 * COIN)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    EXPECT_TRUE(tx.vin.empty());
    EXPECT_TRUE(tx.vout.empty());
    const std::vector<PegOutCoin> pegouts = CollectKernelPegOuts(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegouts.size(), 1u);
    // The payee's script and amount appear only in the kernel. The canonical output list stays
    // empty although the recipient is an ordinary script.
    EXPECT_EQ(pegouts[0], PegOutCoin(2 * COIN, payee));
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, PegOutAlsoSpendingCanonicalCoins)
{
    CWallet& w = NewWallet();
    FundMweb(w, COIN);
    FundCanonical(w, {COIN});
    const CScript payee = ForeignScript();
    // Neither kind alone covers the payment.
    const AssembledTx sent = Assemble(w, {To(payee, COIN + COIN / 2)});

    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    // The MWEB coin is spent by the MWEB part, never as a canonical input.
    EXPECT_EQ(tx.vin.size(), 1u);
    EXPECT_EQ(tx.mweb_transaction->GetInputs().size(), 1u);
    const std::vector<PegOutCoin> pegouts = CollectKernelPegOuts(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0], PegOutCoin(COIN + COIN / 2, payee));
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegins.size(), 1u);
    ASSERT_EQ(tx.vout.size(), 1u);
    // The canonical coin enters the MWEB side through this peg-in, and the payee is paid from
    // there by the peg-out. The transaction therefore has one canonical output, and it is not the
    // payment.
    EXPECT_EQ(tx.vout[0], CTxOut(pegins[0].GetAmount(), PegInScriptFor(pegins[0].GetKernelID())));
    AcceptAndMine(sent, {&w});
}

TEST_F(TxAssemblerChain, FailedMwebCoinStoreFailsTheAssembly)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db);
    FundMweb(w, 10 * COIN);
    // A custom change destination: no change key is reserved, so the only writes are the new coins.
    CoinSelectionControl cc;
    cc.change_dest = ForeignDest();
    // Set only after funding, whose own writes have to succeed. NewWallet filled in db above.
    db->FailAll(FailingWalletDatabase::Op::WRITE);
    EXPECT_EQ(AssembleError(w, {To(ForeignStealthAddress(), COIN)}, cc), "Unable to store the new MWEB coins in the wallet");
}

TEST_F(TxAssemblerChain, UserErrors)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN, COIN});
    const CScript payee = ForeignScript();
    const StealthAddress stealth = ForeignStealthAddress();
    // The fee of a one-input send with change, to place amounts around it.
    const CAmount fee = Assemble(w, {To(payee, COIN / 2, true)}, {}, -1, false).fee;
    ASSERT_GT(fee, 0);

    CoinSelectionControl mweb_change;
    mweb_change.change_dest = stealth;
    CoinSelectionControl low_rate;
    low_rate.fee_rate = CFeeRate(1);

    struct Case {
        const char* name;
        std::vector<CRecipient> recipients;
        CoinSelectionControl cc;
        int change_position;
        std::string error;
    };
    // The wallet holds 2 COIN in two coins. An amount of fee - 1 cannot cover the fee. An amount
    // of fee + 1000 covers it but leaves the payee 1000, which is dust. The two-recipient case
    // asks for 2.5 COIN in all. With one recipient the change may go to index 0 or 1, so 2 is the
    // first index out of range.
    const std::vector<Case> cases{
        {"empty list", {}, {}, -1, "Transaction must have at least one recipient"},
        {"stealth second of two", {To(payee, COIN / 10), To(stealth, COIN / 10)}, {}, -1, "Only one MWEB recipient supported at this time"},
        {"stealth first of two", {To(stealth, COIN / 10), To(payee, COIN / 10)}, {}, -1, "Only one MWEB recipient supported at this time"},
        {"negative second", {To(payee, 5), To(payee, -1)}, {}, -1, "Transaction amounts must not be negative"},
        {"negative first", {To(payee, -1), To(payee, 5)}, {}, -1, "Transaction amounts must not be negative"},
        {"stealth change", {To(payee, COIN / 10)}, mweb_change, -1, "Custom MWEB change addresses not yet supported"},
        {"rate below minimum", {To(payee, COIN / 10)}, low_rate, -1,
         "Fee rate (" + CFeeRate(1).ToFeeString(FeeEstimateMode::TOV_VB) + ") is lower than the minimum fee rate setting (" +
             w.m_min_fee_rate.ToFeeString(FeeEstimateMode::TOV_VB) + ")"},
        {"amount below fee", {To(payee, fee - 1, true)}, {}, -1, "The transaction amount is too small to pay the fee"},
        {"dust after fee", {To(payee, fee + 1000, true)}, {}, -1, "The transaction amount is too small to send after the fee has been deducted"},
        {"dust recipient", {To(payee, 100)}, {}, -1, "Transaction amount too small"},
        {"dust subtract-fee recipient on the first pass", {To(payee, 100, true)}, {}, -1, "Transaction amount too small"},
        {"more than the balance", {To(payee, 3 * COIN)}, {}, -1, "Insufficient funds"},
        {"two recipients beyond the canonical coins", {To(payee, COIN + COIN / 2), To(payee, COIN)}, {}, -1, "Insufficient funds"},
        {"change index past the outputs", {To(payee, COIN / 10)}, {}, 2, "Change index out of range"},
    };
    // Failures leave the wallet's coins as they were, so all cases share one wallet and their
    // order does not matter.
    for (const Case& c : cases) {
        EXPECT_EQ(AssembleError(w, c.recipients, c.cc, c.change_position), c.error) << c.name;
    }
    // A requested change position equal to the number of outputs appends the change.
    EXPECT_EQ(Assemble(w, {To(payee, COIN / 10)}, {}, 1).change_position, 1);
}

TEST_F(TxAssemblerChain, FallbackFeeDisabled)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    // The chain offers no fee estimates, so the fallback is the only source of a rate. With the
    // fallback at zero and not allowed, assembly has to stop although the wallet has enough money.
    w.m_fallback_fee_rate = CFeeRate(0);
    w.m_fallback_fee_allowed = false;
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN / 2)}),
              "Fee estimation failed. Fallbackfee is disabled. Wait a few blocks or enable -fallbackfee.");
}

TEST_F(TxAssemblerChain, NoChangeKeyFailsOnlyWithChangeOutput)
{
    // This wallet cannot generate keys, and its one coin sits on an imported script. It can spend
    // but cannot make a change address.
    CWallet& w = NewWallet(nullptr, false);
    const CScript own = ImportedScript(w);
    FundOutputs(w, {CTxOut(COIN, own)});
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN / 2)}),
              "Transaction needs a change address, but we can't generate it. Please call keypoolrefill first.");
    // Without change the missing key does not matter.
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN, true)}), "");
}

TEST_F(TxAssemblerChain, NoMwebKeychainFailsPegInChange)
{
    CWallet& w = NewWallet(nullptr, false);
    const CScript own = ImportedScript(w);
    FundOutputs(w, {CTxOut(COIN, own)});
    // Change of a peg-in goes to MWEB by default. It therefore needs a stealth address, and the
    // error differs from that of the canonical case above.
    EXPECT_EQ(AssembleError(w, {To(ForeignStealthAddress(), COIN / 2)}), "Failed to retrieve change stealth address");
}

TEST_F(TxAssemblerChain, TooLarge)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {20 * COIN});
    // Raised so that the fee limit is not what stops this large transaction.
    w.m_max_tx_fee = 100 * COIN;
    std::vector<CRecipient> recipients;
    // Each output takes 31 bytes: 8 for the amount, 1 for the script length and 22 for the script.
    // 3300 of them make 102300 bytes, or 409200 weight units, before any input is counted. The
    // amounts add up to just 33000000, so the balance is not the cause of the failure.
    for (int i = 0; i < 3300; ++i) recipients.push_back(To(ForeignScript(), 10000));
    EXPECT_EQ(AssembleError(w, recipients), "Transaction too large");
}

TEST_F(TxAssemblerChain, ChangeKeyKeptOnSuccessReturnedOnFailure)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    // NextChangeScript looks at the next key without using it up: a second call after the failure
    // below must give the same script.
    const CScript next = NextChangeScript(w);

    const CAmount max_fee = w.m_max_tx_fee;
    // A limit of 1 lets the payment be planned and refuses it only over its fee. That tests the
    // path on which a reserved change key has to be given back.
    w.m_max_tx_fee = 1;
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN / 2)}), "Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)");
    EXPECT_EQ(NextChangeScript(w), next);

    w.m_max_tx_fee = max_fee;
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)});
    ASSERT_NE(sent.change_position, -1);
    EXPECT_EQ(sent.tx->vout[sent.change_position].scriptPubKey, next);
    EXPECT_NE(NextChangeScript(w), next);

    // Kept as well when the transaction ends up without change.
    const CScript next2 = NextChangeScript(w);
    {
        LOCK(w.m_wallet_mutex);
        w.m_last_block_processed_height = m_node.h.Tip()->nHeight;
    }
    FundCanonical(w, {COIN});
    const AssembledTx no_change = Assemble(w, {To(ForeignScript(), COIN, true)});
    EXPECT_EQ(no_change.change_position, -1);
    // A successful assembly uses up the reserved key even though no output pays to it. Only
    // failure returns it.
    EXPECT_NE(NextChangeScript(w), next2);
}

TEST_F(TxAssemblerChain, SequencesFollowReplaceByFee)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN, COIN});
    struct Case {
        bool wallet_rbf;
        std::optional<bool> cc_rbf;
        uint32_t sequence;
    };
    // The setting in the coin control wins over the wallet's, and without one the wallet's
    // applies. 0xFFFFFFFD signals replaceability under BIP125. 0xFFFFFFFE does not, but still
    // leaves the lock time in force, which 0xFFFFFFFF on all inputs would switch off.
    for (const Case& c : {Case{true, std::nullopt, 0xFFFFFFFD}, Case{true, false, 0xFFFFFFFE},
                          Case{false, std::nullopt, 0xFFFFFFFE}, Case{false, true, 0xFFFFFFFD}}) {
        w.m_signal_replaceable = c.wallet_rbf;
        CoinSelectionControl cc;
        cc.signal_rbf = c.cc_rbf;
        // 1.5 COIN needs both coins, so the check covers more than the first input. The result is
        // not submitted, which leaves the coins for the next case.
        const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN + COIN / 2)}, cc, -1, false);
        ASSERT_EQ(sent.tx->vin.size(), 2u);
        for (const CTxIn& txin : sent.tx->vin) EXPECT_EQ(txin.nSequence, c.sequence) << c.wallet_rbf;
    }
}

class TxAssemblerLockTime : public TxAssemblerChain
{
protected:
    // Mock time is global to the process. Left set, it would carry over into later tests.
    ~TxAssemblerLockTime() override { SetMockTime(0); }
    std::vector<uint32_t> Draw(CWallet& w, int n)
    {
        LOCK(w.m_wallet_mutex);
        std::vector<uint32_t> out;
        // A new assembler is made for each draw, so the spread in the results comes from the
        // function and not from state kept in one object.
        for (int i = 0; i < n; ++i) out.push_back(TxAssembler(w).GetLocktimeForNewTransaction());
        return out;
    }
    ChainOptionsGuard m_chain_options;
};

TEST_F(TxAssemblerLockTime, HeightOrSlightlyBelowWhenCurrent)
{
    CWallet& w = NewWallet();
    const int height = m_node.h.Tip()->nHeight;
    // One minute after the tip's time, well within the age at which the tip still counts as
    // current.
    SetMockTime(m_node.h.Tip()->GetBlockTime() + 60);
    int below = 0;
    for (uint32_t locktime : Draw(w, 1000)) {
        EXPECT_LE(locktime, uint32_t(height));
        // The lock time goes back by at most 99 blocks. The subtraction needs a chain at least 99
        // blocks high, because a negative result would wrap around in the cast.
        EXPECT_GE(locktime, uint32_t(height - 99));
        below += locktime < uint32_t(height);
    }
    // About 1 in 10 lies below the height (loose bound).
    EXPECT_GT(below, 40);
    EXPECT_LT(below, 200);
}

TEST_F(TxAssemblerLockTime, NeverNegativeNearGenesis)
{
    CWallet& w = NewWallet();
    const CBlockIndex* low = m_node.h.Tip()->GetAncestor(5);
    {
        LOCK(w.m_wallet_mutex);
        // Makes the wallet believe that block 5 is its latest, a height from which going back up
        // to 99 blocks would pass zero.
        w.m_last_block_processed_height = low->nHeight;
        w.m_last_block_processed_hash = low->GetBlockHash();
    }
    // In initial download the lock time is 0, which would pass the check below without testing
    // anything. Setting the clock to the block's own time rules out the stale-tip case in the same
    // way.
    m_node.h.Chainstate().m_initial_download_done = true;
    SetMockTime(low->GetBlockTime());
    // A negative height turned into uint32_t becomes a number near four billion, so the upper
    // limit alone catches it.
    for (uint32_t locktime : Draw(w, 1000)) EXPECT_LE(locktime, 5u);
}

TEST_F(TxAssemblerLockTime, ZeroForAStaleTipOrInitialDownload)
{
    CWallet& w = NewWallet();
    const int64_t tip_time = m_node.h.Tip()->GetBlockTime();
    m_node.h.Chainstate().m_initial_download_done = true;
    // Exactly eight hours, 28800 seconds, still counts as current. One second more makes the tip
    // stale, and the lock time becomes 0 in every draw.
    SetMockTime(tip_time + 8 * 60 * 60);
    for (uint32_t locktime : Draw(w, 20)) EXPECT_GT(locktime, 0u);
    SetMockTime(tip_time + 8 * 60 * 60 + 1);
    for (uint32_t locktime : Draw(w, 20)) EXPECT_EQ(locktime, 0u);

    // In initial download: a recent tip does not help.
    m_node.h.Chainstate().m_initial_download_done = false;
    // With a maximum age of 0 even a tip that is a minute old is too old, so the node stays in
    // initial download once the flag is cleared. The assertion below confirms that before the
    // draws rely on it.
    EditChainOptions([](ChainstateManagerOptions& o) { o.max_tip_age = 0; });
    SetMockTime(tip_time + 60);
    ASSERT_TRUE(m_chain->inInitialSync());
    for (uint32_t locktime : Draw(w, 20)) EXPECT_EQ(locktime, 0u);
}

// The kind of transaction, its MWEB weight and the peg-out output size.
TEST(MwebTransact, KindWeightAndPegOutSize)
{
    EnsureEccStarted();
    const CScript script22 = ForeignScript();
    ASSERT_EQ(script22.size(), 22u);
    // One byte for OP_RETURN, one for the push length and 41 of data make 43. The size is chosen
    // to show a higher script weight than 22 bytes do.
    const CScript script43 = CScript() << OP_RETURN << std::vector<unsigned char>(41, 0x42);
    ASSERT_EQ(script43.size(), 43u);
    const std::vector<CRecipient> to_script{To(script22, COIN)};
    const std::vector<CRecipient> to_script43{To(script43, COIN)};
    const std::vector<CRecipient> to_stealth{To(ForeignStealthAddress(), COIN)};

    CMutableTransaction funding;
    funding.vout.emplace_back(100000, script22);
    const CInputCoin canonical(MakeTransactionRef(funding), 0);
    mw::Coin mweb_coin;
    mweb_coin.amount = 100000;
    mweb_coin.address_index = 2;
    mweb_coin.output_id = mw::Hash(std::vector<uint8_t>(32, 7));
    const CInputCoin mweb(mweb_coin);

    // The recipients are held by reference, so the vectors above must outlive the table.
    struct KindCase {
        const std::vector<CRecipient>& recipients;
        std::set<CInputCoin> coins;
        MWEB::TxType type;
        bool pegin_output;
    };
    // The recipient decides first. A script is paid canonically unless an MWEB coin is spent,
    // which makes it a peg-out. A stealth address is a peg-in as soon as a canonical coin takes
    // part, and otherwise MWEB to MWEB, even with no coins chosen yet. A peg-in output is needed
    // when canonical coins feed an MWEB transaction, so a peg-out with mixed coins has one too.
    const std::vector<KindCase> kinds{
        {to_stealth, {}, MWEB::MWEB_TO_MWEB, false},
        {to_stealth, {mweb}, MWEB::MWEB_TO_MWEB, false},
        {to_stealth, {mweb, canonical}, MWEB::PEGIN, true},
        {to_script, {canonical}, MWEB::CANONICAL, false},
        {to_script, {}, MWEB::CANONICAL, false},
        {to_script, {mweb}, MWEB::PEGOUT, false},
        {to_script, {mweb, canonical}, MWEB::PEGOUT, true},
    };
    for (const KindCase& c : kinds) {
        EXPECT_EQ(MWEB::GetTxType(c.recipients, c.coins), c.type);
        EXPECT_EQ(MWEB::NeedsPegInOutput(c.type, c.coins), c.pegin_output) << c.type;
    }

    struct WeightCase {
        MWEB::TxType type;
        bool change_on_mweb;
        const std::vector<CRecipient>& recipients;
        uint64_t weight;
        int64_t pegout_bytes;
    };
    // The numbers add up from 18 per MWEB output and 3 for the kernel. MWEB to MWEB with change is
    // 18 + 18 + 3 = 39, and a peg-in without change is 18 + 3 = 21. A peg-out script adds 1 for 22
    // bytes and 2 for 43, giving 4 without change and 22 or 23 with it. The peg-out size is 8 + 1
    // + the script length: 31 or 52 bytes.
    const std::vector<WeightCase> weights{
        {MWEB::PEGOUT, true, to_script, 22, 31},
        {MWEB::PEGOUT, true, to_script43, 23, 52},
        {MWEB::PEGOUT, false, to_script, 4, 31},
        {MWEB::MWEB_TO_MWEB, true, to_stealth, 39, 0},
        {MWEB::PEGIN, false, to_stealth, 21, 0},
        {MWEB::CANONICAL, true, to_script, 18, 0},
        {MWEB::CANONICAL, false, to_script, 0, 0},
    };
    for (const WeightCase& c : weights) {
        EXPECT_EQ(MWEB::EstimateMWEBWeight(c.type, c.change_on_mweb, c.recipients), c.weight) << c.type;
        EXPECT_EQ(MWEB::PegOutOutputSize(c.type, c.recipients), c.pegout_bytes) << c.type;
    }
}

// What spending a coin and a later change costs at 10000 tovranis per 1000 bytes.
TEST(MwebTransact, InputAndChangeCosts)
{
    EnsureEccStarted();
    const CFeeRate rate(10000);
    CMutableTransaction funding;
    funding.vout.emplace_back(100000, ForeignScript());
    CInputCoin canonical(MakeTransactionRef(funding), 0);
    // Set by hand, since no wallet is there to estimate the input. At 10 per byte, 68 bytes cost
    // 680, and 100000 - 680 leaves 99320. The MWEB coin has no input bytes and keeps its whole
    // value.
    canonical.input_bytes = 68;
    mw::Coin mweb_coin;
    mweb_coin.amount = 100000;
    mweb_coin.address_index = 2;
    const CInputCoin mweb(mweb_coin);
    struct CoinCase {
        CInputCoin coin;
        CAmount fee;
        CAmount effective_value;
    };
    for (const CoinCase& c : {CoinCase{canonical, 680, 99320}, CoinCase{mweb, 0, 100000}}) {
        OutputGroup group(c.coin, 6, true, 0, 0);
        group.ApplyFeeRates(rate, rate);
        EXPECT_EQ(group.input_fees, c.fee);
        EXPECT_EQ(group.effective_value, c.effective_value);
    }
    struct ChangeCase {
        size_t change_input_bytes;
        size_t change_output_bytes;
        uint64_t change_output_mweb_weight;
        CAmount cost_of_change;
    };
    // Canonical change costs 68 bytes to spend later and 31 bytes to create now: 680 + 310 = 990.
    // MWEB change costs nothing to spend, and its output weighs 18 at 100 per unit, so 1800.
    for (const ChangeCase& c : {ChangeCase{68, 31, 0, 990}, ChangeCase{0, 0, 18, 1800}}) {
        EXPECT_EQ(rate.GetCombinedFee(c.change_input_bytes, 0) + rate.GetCombinedFee(c.change_output_bytes, c.change_output_mweb_weight),
                  c.cost_of_change);
    }
}

class MwebTransactChain : public TxAssemblerChain
{
protected:
    /** A peg-in in progress from one canonical coin to a stealth recipient. */
    void PegIn(InProcessTx& new_tx, CAmount coin_value, CAmount recipient, CAmount fee_paid, CAmount mweb_fee, bool mweb_change)
    {
        CMutableTransaction funding;
        funding.vout.emplace_back(coin_value, ForeignScript());
        new_tx.recipients = {To(ForeignStealthAddress(), recipient)};
        new_tx.recipients_total = recipient;
        // The funding transaction is known to neither chain nor wallet. Only the amounts and the
        // kind of coin matter to the step under test.
        new_tx.chosen_coins = {CInputCoin(MakeTransactionRef(funding), 0)};
        new_tx.chosen_value = coin_value;
        new_tx.fee_paid = fee_paid;
        new_tx.mweb_fee = mweb_fee;
        new_tx.mweb_type = MWEB::PEGIN;
        new_tx.mweb_change = mweb_change;
        // Starts with the full coin value and a default kernel id. AddMWEBTx must replace both
        // once the kernel exists, and must not append a second output.
        new_tx.tx.vout.emplace_back(coin_value, PegInScriptFor(mw::Hash()));
    }
    std::string AddMWEBTxError(CWallet& w, InProcessTx& new_tx)
    {
        LOCK(w.m_wallet_mutex);
        // Only CreateTxError is turned into text, and any other exception fails the test. An empty
        // string stands for success.
        try {
            MWEB::Transact::AddMWEBTx(w, new_tx);
        } catch (const CreateTxError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(MwebTransactChain, PegInAmountIsTheCanonicalCoinsLessTheirFeeShare)
{
    CWallet& w = NewWallet();
    InProcessTx new_tx;
    // 100000 in, fee 5000 of which the kernel carries 3900: the peg-in is 100000 - 1100.
    PegIn(new_tx, 100000, 95000, 5000, 3900, false);
    ASSERT_EQ(AddMWEBTxError(w, new_tx), "");
    const std::vector<PegInCoin> pegins = CollectKernelPegIns(new_tx.tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegins.size(), 1u);
    // The MWEB side balances without change: 98900 in, 95000 to the recipient and 3900 for the
    // kernel. The other 1100 of the fee stay on the canonical side.
    EXPECT_EQ(pegins[0].GetAmount(), 98900);
    ASSERT_EQ(new_tx.tx.vout.size(), 1u);
    EXPECT_EQ(new_tx.tx.vout[0], CTxOut(98900, PegInScriptFor(pegins[0].GetKernelID())));
}

TEST_F(MwebTransactChain, Failures)
{
    CWallet& w = NewWallet();
    struct Case {
        const char* name;
        CAmount coin_value, recipient, fee_paid, mweb_fee;
        bool mweb_change;
        std::string error;
    };
    // In the first case the canonical fee share is 5000 - 3900 = 1100, more than the coin's 1000.
    // In the second, 98900 is pegged in against 200000 to pay. In the third, 98900 comes in but
    // only 90000 + 3900 goes out, and with no MWEB change the remaining 5000 have no place.
    const std::vector<Case> cases{
        // The canonical coin cannot pay its share of the fee: no negative peg-in is built.
        {"negative peg-in", 1000, 500, 5000, 3900, true, "Insufficient funds"},
        {"MWEB side short", 100000, 200000, 5000, 3900, true, "MWEB change calculation failed"},
        {"builder refuses the amounts", 100000, 90000, 5000, 3900, false, "Total amount mismatch"},
    };
    for (const Case& c : cases) {
        InProcessTx new_tx;
        PegIn(new_tx, c.coin_value, c.recipient, c.fee_paid, c.mweb_fee, c.mweb_change);
        const std::string error = AddMWEBTxError(w, new_tx);
        // Looks for part of the text only, so an error with more detail around the expected words
        // also matches.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(new_tx.tx.mweb_transaction) << c.name;
    }
    // A subtract-fee recipient below the whole fee.
    InProcessTx new_tx;
    // The recipient gets 3000 and would have to bear all 5000 of the fee. The helper leaves the
    // subtract flag off, so it is set afterwards.
    PegIn(new_tx, 100000, 3000, 5000, 3900, true);
    new_tx.recipients[0].subtract_fee = true;
    EXPECT_EQ(AddMWEBTxError(w, new_tx), "The transaction amount is too small to pay the fee");
}

TEST_F(MwebTransactChain, MwebOnlyFeeIsTheWeightAtAnyRate)
{
    CWallet& w = NewWallet();
    FundMweb(w, 10 * COIN);
    CWallet& payee = NewWallet();
    CoinSelectionControl high;
    // A rate this high would change the fee of any canonical bytes. With none in the transaction
    // only the weight counts: 39 units at 100 each give 3900 in both rounds.
    high.fee_rate = CFeeRate(500000);
    high.override_fee_rate = true;
    for (const CoinSelectionControl& cc : {CoinSelectionControl{}, high}) {
        EXPECT_EQ(Assemble(w, {To(ReceiveAddress(payee), COIN)}, cc, -1, false).fee, 3900);
    }
    // A subtract-fee recipient of 10000 receives 10000 - 3900.
    const AssembledTx sent = Assemble(w, {To(ReceiveAddress(payee), 10000, true)});
    EXPECT_EQ(sent.fee, 3900);
    AcceptAndMine(sent, {&w});
    LOCK(payee.m_wallet_mutex);
    const std::vector<mw::Coin> found = payee.m_mweb_wallet->RecoverCoinsOfTx(*sent.tx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].amount, 6100);
}

TEST_F(TxAssemblerChain, FeeSharedBySubtractFeeRecipientsInListOrder)
{
    CWallet& w = NewWallet();
    InProcessTx new_tx;
    const CScript a = ForeignScript(), b = ForeignScript(), c = ForeignScript(), d = ForeignScript();
    new_tx.recipients = {To(a, 100000), To(b, 100000, true), To(c, 100000, true), To(d, 100000, true)};
    // The divisor for the fee shares, so it must equal the number of recipients with the flag set.
    // The first recipient has none and is paid in full.
    new_tx.subtract_fee_from_amount = 3;
    new_tx.selection_params.fee_from_outputs = true;
    new_tx.fee_paid = 1001;
    LOCK(w.m_wallet_mutex);
    TxAssembler(w).AddRecipientOutputs(new_tx);
    ASSERT_EQ(new_tx.tx.vout.size(), 4u);
    EXPECT_EQ(new_tx.tx.vout[0], CTxOut(100000, a));
    // 1001 split three ways is 333 each with 2 left over. The first recipient that pays a share
    // takes the rest as well, so the shares 335, 333 and 333 add up to exactly 1001.
    EXPECT_EQ(new_tx.tx.vout[1], CTxOut(100000 - 333 - 2, b));
    EXPECT_EQ(new_tx.tx.vout[2], CTxOut(100000 - 333, c));
    EXPECT_EQ(new_tx.tx.vout[3], CTxOut(100000 - 333, d));
}

TEST_F(TxAssemblerChain, LogsFeeCalculationOrTheError)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    LogCapture log;
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)});
    const std::string head = "[w0] Fee Calculation: Fee:" + std::to_string(sent.fee) + " Bytes:";
    // No estimates on this chain: the fallback rate with unset buckets.
    const std::string tail = " Needed:" + std::to_string(sent.fee) +
                             " Tgt:0 (requested 6) Reason:\"Fallback fee\" Decay 0.00000: Estimation: (-1 - -1) 0.00% 0.0/(0.0 0 mem 0.0 out) "
                             "Fail: (-1 - -1) 0.00% 0.0/(0.0 0 mem 0.0 out)\n";
    bool found = false;
    for (const std::string& line : log.Lines()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that skips unrelated log lines.
        if (line.rfind(head, 0) != 0) continue;
        found = true;
        const size_t bytes_end = line.find(' ', head.size());
        ASSERT_NE(bytes_end, std::string::npos) << line;
        // The size in bytes is not predicted, only required to be positive. The text before and
        // after the number is compared exactly.
        EXPECT_GT(std::stoi(line.substr(head.size(), bytes_end - head.size())), 0) << line;
        EXPECT_EQ(line.substr(bytes_end), tail);
    }
    // Without this the test would pass when no such line was logged at all, because the checks sit
    // inside the loop.
    EXPECT_TRUE(found);

    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), 5 * COIN)}), "Insufficient funds");
    EXPECT_TRUE(log.Contains("[w0] Insufficient funds\n"));
}

TEST_F(TxAssemblerChain, LongMempoolChainRefusedWhenAsked)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    PolicyOptions policy = m_node.node.mempool->Policy();
    // With a limit of 1 a transaction may have no unconfirmed parent. The first one spends a
    // confirmed coin and still fits, but anything that spends its change does not.
    policy.ancestor_count = 1;
    policy.descendant_count = 1;
    m_node.node.mempool->SetPolicy(policy);
    // The wallet's own unconfirmed change, in the mempool, is the only coin left.
    const AssembledTx first = Assemble(w, {To(ForeignScript(), COIN / 4)});
    AcceptToPool(first.tx);
    {
        LOCK(w.m_wallet_mutex);
        // The wallet is not told of the transaction by the pool, so it is entered by hand. It is
        // marked as in the mempool so that its unconfirmed change can be spent, and it takes the
        // next order position.
        ASSERT_TRUE(w.LoadToWallet(first.tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = first.tx;
            wtx.m_in_mempool = true;
            wtx.m_order_pos = m_next_pos++;
            return true;
        }));
    }
    // Without the option the same payment goes through, so the refusal below comes from the
    // setting and not from the coins.
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN / 4)}), "");
    w.m_options.reject_long_chains = true;
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN / 4)}), "Transaction has too long of a mempool chain");
}

TEST_F(TxAssemblerChain, WatchOnlyCoinFailsSigning)
{
    CWallet& w = NewWallet();
    CKey key;
    key.GenerateFresh(true);
    const CPubKey pub = key.GetPubKey();
    const CScript watched = ScriptForDestination(PKHash(pub));
    {
        LOCK(w.m_wallet_mutex);
        // The public key is imported before the script that pays to it. With the key known, the
        // size of an input can be estimated, and assembly gets as far as signing.
        ASSERT_TRUE(w.ImportPublicKeys({pub.GetID()}, {{pub.GetID(), pub}}, {}, false, false, 0));
        ASSERT_TRUE(w.ImportOutputScripts("", {DestinationAddr(watched)}, true, false, 0));
    }
    FundOutputs(w, {CTxOut(COIN, watched)});
    CoinSelectionControl cc;
    cc.allow_watch_only = true;
    // Solvable, so its size is estimated, but there is no key to sign with.
    EXPECT_EQ(AssembleError(w, {To(ForeignScript(), COIN / 2)}, cc), "Signing transaction failed");
    bilingual_str error;
    // The same payment passes when no signature is asked for, which shows that coin selection and
    // fees were in order and only signing failed.
    EXPECT_TRUE(TxAssembler(w).TryAssemble({To(ForeignScript(), COIN / 2)}, cc, -1, false, error)) << error.original;
}

TEST_F(TxAssemblerChain, PegInTopsUpMwebCoins)
{
    CWallet& w = NewWallet();
    FundMweb(w, COIN);
    FundCanonical(w, {COIN});
    CWallet& payee = NewWallet();
    // The MWEB coin alone does not cover the payment: canonical coins are pegged in beside it.
    const AssembledTx sent = Assemble(w, {To(ReceiveAddress(payee), COIN + COIN / 2)});
    const CTransaction& tx = *sent.tx;
    ASSERT_TRUE(tx.HasMWEBTransaction());
    // Each side adds exactly one input: neither 1 COIN coin can pay 1.5 COIN alone, and the MWEB
    // coin does not appear among the canonical inputs.
    EXPECT_EQ(tx.vin.size(), 1u);
    EXPECT_EQ(tx.mweb_transaction->GetInputs().size(), 1u);
    EXPECT_EQ(CollectKernelPegIns(tx.mweb_transaction->GetKernels()).size(), 1u);
    AcceptAndMine(sent, {&w});
    LOCK(payee.m_wallet_mutex);
    const std::vector<mw::Coin> found = payee.m_mweb_wallet->RecoverCoinsOfTx(tx);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].amount, COIN + COIN / 2);
}

TEST_F(TxAssemblerChain, DustChangeGoesToTheFee)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    const CScript payee = ForeignScript();
    // One input, one output, no change: the whole coin less its fee.
    const CAmount fee = Assemble(w, {To(payee, COIN, true)}, {}, -1, false).fee;
    // After the payment and the fee 1000 are left, too little for a change output of its own. The
    // payee still gets the exact amount asked for, and the rest raises the fee to fee + 1000.
    const AssembledTx sent = Assemble(w, {To(payee, COIN - fee - 1000)});
    EXPECT_EQ(sent.change_position, -1);
    ASSERT_EQ(sent.tx->vout.size(), 1u);
    EXPECT_EQ(sent.fee, fee + 1000);
    AcceptAndMine(sent, {&w});
}

} // namespace
