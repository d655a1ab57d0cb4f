// Fee bumping against a regtest chain with a mempool: the refusals in their
// order, the checks of a caller's rate, the estimated rate, the commit that
// links old and new transaction and is taken by the mempool, and the
// transactions moving coins across the MWEB boundary that are never bumped.
#include <policy/policy.h>
#include <util/moneystr.h>
#include <wallet/feebumper.h>
#include <wallet/fees.h>
#include <wallet/test/wallet_send_fixture.h>
#include <wallet/wallet_create.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

// Drives wallet fee bumps against a regtest node whose mempool accepts replacements. A test makes
// and funds a wallet, Send gives a transaction to the mempool and files it in the wallet, and
// Create then asks for a replacement without signing or committing it. Tests that go on sign the
// result and hand it to CommitFeeBump with the error list Create filled, so an earlier refusal
// carries over into the commit. Wallets are made anew per test or per table case, while the node
// and its mempool are shared by the cases of a test. Refusals are checked by result code and first
// message, and mostly also by an unchanged number of wallet records.
class FeeBumpChain : public TxAssemblerChain
{
protected:
    // The node takes replacements of transactions signalling replaceability.
    FeeBumpChain()
    {
        // The current policy is read, changed in one field and set again, so the other options
        // keep the values the node started with.
        PolicyOptions policy = m_node.node.mempool->Policy();
        policy.allow_replacement = true;
        m_node.node.mempool->SetPolicy(policy);
    }

    /** Files tx in w in the given state (the block is the tip for a confirmed one). */
    void File(CWallet& w, const CTransactionRef& tx, CWalletTx::TxStatus status = CWalletTx::TxStatus::Unconfirmed)
    {
        LOCK(w.m_wallet_mutex);
        // The callback fills the wallet's record in place. Taking the next order position for
        // every filed transaction keeps two records from sharing one. Nothing is broadcast here,
        // so unsigned transactions can be filed too.
        ASSERT_TRUE(w.LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_confirm.status = status;
            wtx.m_order_pos = m_next_pos++;
            return true;
        }));
    }

    /** A signed send of w, signalling replaceability unless told not to, taken by the mempool and filed unconfirmed. */
    AssembledTx Send(CWallet& w, const std::vector<CRecipient>& recipients, bool rbf = true)
    {
        CoinSelectionControl cc;
        cc.signal_rbf = rbf;
        AssembledTx sent = Assemble(w, recipients, cc);
        // The mempool gets the transaction before the wallet does. Afterwards both know it, which
        // the tests need: the bump starts from the wallet record, and the commit must displace the
        // original in the mempool.
        AcceptToPool(sent.tx);
        File(w, sent.tx);
        return sent;
    }

    // The starting values show whether a call wrote a field: a fee of -1 can't be mistaken for a
    // real fee of zero. Error() gives the first message, or an empty string when there is none, so
    // a success compares equal to "".
    struct Bumped {
        FeeBumpResult result{FeeBumpResult::MiscError};
        std::vector<bilingual_str> errors;
        CAmount old_fee{-1};
        CAmount new_fee{-1};
        CMutableTransaction mtx;
        std::string Error() const { return errors.empty() ? "" : errors.front().original; }
    };

    Bumped Create(CWallet& w, const uint256& txid, const CoinSelectionControl& cc = {})
    {
        Bumped b;
        b.result = CreateFeeBumpTransaction(w, txid, cc, b.errors, b.old_fee, b.new_fee, b.mtx);
        return b;
    }

    /** Create, sign, commit; the replacement's id. */
    uint256 BumpAndCommit(CWallet& w, const uint256& txid, const CoinSelectionControl& cc = {})
    {
        Bumped b = Create(w, txid, cc);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and can't be
        // used in a function that returns one. After a failure the steps below still run.
        EXPECT_EQ(b.result, FeeBumpResult::Ok) << b.Error();
        EXPECT_TRUE(SignFeeBumpTransaction(w, b.mtx));
        uint256 bumped;
        EXPECT_EQ(CommitFeeBump(w, txid, std::move(b.mtx), b.errors, bumped), FeeBumpResult::Ok);
        // An Ok result doesn't rule out a message: the commit also returns Ok with a warning when
        // the original could not be marked as replaced. Hence the separate check for an empty
        // list.
        EXPECT_TRUE(b.errors.empty()) << b.Error();
        return bumped;
    }

    static std::string MapValue(CWallet& w, const uint256& txid, const std::string& key)
    {
        // The map is read under the wallet lock. An id without a record makes at() throw, while a
        // missing key gives "", the same as a key with an empty value.
        LOCK(w.m_wallet_mutex);
        const mapValue_t& map = w.mapWallet.at(txid).mapValue;
        const auto it = map.find(key);
        return it == map.end() ? "" : it->second;
    }

    /** The rate a bump must add: the node's incremental relay fee, at least the wallet's 5000 per kvB. */
    CFeeRate Incremental() const { return std::max(m_node.node.mempool->Policy().incremental_relay_fee, CFeeRate(5000)); }

    /** The node runs an empty mempool with this incremental relay fee from now on. */
    void SetNodeIncrementalRelayFee(const CFeeRate& rate)
    {
        PolicyOptions policy = m_node.node.mempool->Policy();
        policy.incremental_relay_fee = rate;
        // Call this before sending: the new mempool is empty, so a transaction accepted earlier
        // would no longer be in it.
        m_node.ReplaceMempool(policy);
    }
};

// util/rbf.h cannot be included beside validation_mempool.h: both define MAX_BIP125_RBF_SEQUENCE.
bool SignalsReplaceability(const CTransaction& tx)
{
    // One input at or below 0xfffffffd is enough to signal, whatever the others hold; 0xfffffffe
    // and 0xffffffff do not signal. A transaction without inputs gives false.
    return std::any_of(tx.vin.begin(), tx.vin.end(), [](const CTxIn& in) { return in.nSequence <= MAX_BIP125_RBF_SEQUENCE; });
}

// Every input gets an empty script and the same sequence, by default the highest one that still
// signals replaceability. Without signatures the result is good for filing in a wallet, not for
// spending the wallet's coins in the mempool.
CTransactionRef Unsigned(const std::vector<COutPoint>& prevouts, const std::vector<CTxOut>& outputs,
                         uint32_t sequence = MAX_BIP125_RBF_SEQUENCE)
{
    CMutableTransaction mtx;
    for (const COutPoint& prevout : prevouts) mtx.vin.emplace_back(prevout, CScript(), sequence);
    mtx.vout = outputs;
    return MakeTransactionRef(std::move(mtx));
}

TEST_F(FeeBumpChain, PreconditionsRefuseInOrder)
{
    // The expected message is an out-parameter of setup because some messages contain transaction
    // ids that exist only once setup has run.
    struct Case {
        const char* name;
        // Sets up a transaction of w; returns its id and the expected first message (built from the ids).
        std::function<uint256(CWallet&, std::string&)> setup;
        FeeBumpResult result;
    };
    const std::vector<Case> cases{
        {"unknown id",
         [&](CWallet&, std::string& msg) {
             msg = "Invalid or non-wallet transaction id";
             return uint256S(std::string(63, '0') + "1");
         },
         FeeBumpResult::InvalidAddressOrKey},
        {"child in the wallet",
         [&](CWallet& w, std::string& msg) {
             const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
             // The child is filed in the wallet and not offered to the mempool, so the wallet's
             // own records must reveal it. It spends output 0, be that the payment or the change.
             File(w, Unsigned({COutPoint(sent.tx->GetHash(), 0)}, {CTxOut(1000, ForeignScript())}));
             msg = "Transaction has descendants in the wallet";
             return sent.tx->GetHash();
         },
         FeeBumpResult::InvalidParameter},
        {"child in the mempool",
         [&](CWallet& w, std::string& msg) {
             const AssembledTx sent = Send(w, {To(m_node.h.KeyScript(), COIN / 2)});
             // Change may stand ahead of the payment, so the payment's index is searched for. With
             // change at 0 and the payment at 1 the loop stops at n = 1.
             uint32_t n = 0;
             while (sent.tx->vout[n].scriptPubKey != m_node.h.KeyScript()) ++n;
             const regtest::SpendableOutput out{COutPoint(sent.tx->GetHash(), n), COIN / 2, 0};
             // The opposite of the case before: this child goes to the mempool and is not filed in
             // the wallet, so the wallet records alone would not show it.
             AcceptToPool(MakeTransactionRef(m_node.h.Spend(out, {CTxOut(COIN / 4, m_node.h.KeyScript())})));
             msg = "Transaction has descendants in the mempool";
             return sent.tx->GetHash();
         },
         FeeBumpResult::InvalidParameter},
        {"mined",
         [&](CWallet& w, std::string& msg) {
             CoinSelectionControl cc;
             // Signals replaceability, so that being mined is what stands in the way of the bump
             // and not the sequences.
             cc.signal_rbf = true;
             const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)}, cc);
             Mine(sent.tx, sent.fee, {&w});
             msg = "Transaction has been mined, or is conflicted with a mined transaction";
             return sent.tx->GetHash();
         },
         FeeBumpResult::WalletError},
        {"final sequences",
         [&](CWallet& w, std::string& msg) {
             const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)}, /*rbf=*/false);
             EXPECT_FALSE(SignalsReplaceability(*sent.tx));
             msg = "Transaction is not BIP 125 replaceable";
             return sent.tx->GetHash();
         },
         FeeBumpResult::WalletError},
        {"already bumped",
         [&](CWallet& w, std::string& msg) {
             const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
             // No transaction with this id exists in the wallet. The presence of the entry is
             // enough to refuse, and its text is repeated unchanged in the message.
             const std::string by = std::string(64, 'a');
             LOCK(w.m_wallet_mutex);
             w.mapWallet.at(sent.tx->GetHash()).mapValue["replaced_by_txid"] = by;
             msg = "Cannot bump transaction " + sent.tx->GetHash().ToHexText() + " which was already bumped by transaction " + by;
             return sent.tx->GetHash();
         },
         FeeBumpResult::WalletError},
        {"foreign input",
         [&](CWallet& w, std::string& msg) {
             const CTransactionRef funding = FundCanonical(w, {COIN});
             // The first input spends the wallet's own funding, the second an output of a made-up
             // id. One input that isn't the wallet's is enough for the refusal.
             const CTransactionRef tx = Unsigned({COutPoint(funding->GetHash(), 0), COutPoint(uint256S(std::string(64, '7')), 3)},
                                                 {CTxOut(COIN / 2, ForeignScript())});
             File(w, tx);
             msg = "Transaction contains inputs that don't belong to this wallet";
             return tx->GetHash();
         },
         FeeBumpResult::WalletError},
        {"output without destination",
         [&](CWallet& w, std::string& msg) {
             const CTransactionRef funding = FundCanonical(w, {COIN});
             // The input belongs to the wallet, so the foreign input check passes. The OP_RETURN
             // output has no address to pay again, and the ordinary output beside it doesn't help.
             const CTransactionRef tx = Unsigned({COutPoint(funding->GetHash(), 0)},
                                                 {CTxOut(0, CScript() << OP_RETURN << std::vector<unsigned char>(4, 1)),
                                                  CTxOut(COIN / 2, ForeignScript())});
             File(w, tx);
             msg = "Unable to find the destination of an output of the original transaction";
             return tx->GetHash();
         },
         FeeBumpResult::InvalidAddressOrKey},
        {"one replaceable input among final ones, abandoned",
         [&](CWallet& w, std::string& msg) {
             const CTransactionRef funding = FundCanonical(w, {COIN, COIN});
             CMutableTransaction mtx(*Unsigned({COutPoint(funding->GetHash(), 0), COutPoint(funding->GetHash(), 1)},
                                               {CTxOut(2 * COIN - 20000, ForeignScript())}, CTxIn::SEQUENCE_FINAL));
             // Both inputs were built final and the second is lowered here, so exactly one of two
             // signals. That is enough, and the abandoned state does not prevent the bump either.
             mtx.vin[1].nSequence = MAX_BIP125_RBF_SEQUENCE;
             const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
             File(w, tx, CWalletTx::TxStatus::Abandoned);
             msg = "";
             return tx->GetHash();
         },
         FeeBumpResult::Ok},
    };
    for (const Case& c : cases) {
        // A new wallet per case keeps records and coins of one case out of the next.
        CWallet& w = NewWallet();
        FundCanonical(w, {COIN, COIN});
        std::string expected;
        const uint256 txid = c.setup(w, expected);
        // Counted after setup, so that the transactions filed there are included and a difference
        // later can only come from the bump calls.
        const size_t records = WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.size());

        const Bumped b = Create(w, txid);
        EXPECT_EQ(b.result, c.result) << c.name;
        EXPECT_EQ(b.Error(), expected) << c.name;
        EXPECT_EQ(b.errors.size(), expected.empty() ? 0u : 1u) << c.name;
        // Two cases are left out here, the unknown id and the output without destination. For the
        // others the yes or no of CanBumpTransactionFee must agree with what Create returned.
        if (c.result != FeeBumpResult::InvalidAddressOrKey) {
            EXPECT_EQ(CanBumpTransactionFee(w, txid), c.result == FeeBumpResult::Ok) << c.name;
        }
        if (c.result != FeeBumpResult::Ok) {
            // A refusal must leave the new fee at its starting value of -1 and the transaction
            // empty, so a caller can't pick up a half-built replacement.
            EXPECT_EQ(b.new_fee, -1) << c.name;
            EXPECT_TRUE(b.mtx.vin.empty()) << c.name;
        }
        EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.size()), records) << c.name;
    }
}

TEST_F(FeeBumpChain, CallerRateIsChecked)
{
    struct Case {
        const char* name;
        int64_t rate_increments;   // the caller's rate: the old rate plus this many incremental rates
        int64_t min_fee_factor;    // -mintxfee as a multiple of the caller's rate (0: unchanged)
        bool max_fee_below;        // -maxtxfee one below the new total fee
        FeeBumpResult result;
    };
    const std::vector<Case> cases{
        {"the old rate, no increment", 0, 0, false, FeeBumpResult::InvalidParameter},
        {"below the required fee", 2, 10, false, FeeBumpResult::InvalidParameter},
        {"above -maxtxfee", 2, 0, true, FeeBumpResult::WalletError},
        {"accepted", 2, 0, false, FeeBumpResult::Ok},
    };
    for (const Case& c : cases) {
        CWallet& w = NewWallet();
        FundCanonical(w, {COIN});
        const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
        int64_t size = 0;
        {
            LOCK(w.m_wallet_mutex);
            // The largest size the transaction can have once signed, which may exceed the size it
            // really has. The expected totals below are priced on this size, while the old rate
            // comes from the real one.
            size = CalculateMaximumSignedTxSize(*sent.tx, w, false);
        }
        ASSERT_GT(size, 0);
        const CFeeRate old_rate(sent.fee, VirtualTxSize(*sent.tx, 0, 0));
        // With an old rate of 10000 per kvB and an increment of 5000, two increments give 20000; a
        // size of 200 then costs 4000 in total. With zero increments the rate equals the old one
        // and must be refused.
        const CFeeRate rate(old_rate.GetFeePerK() + c.rate_increments * Incremental().GetFeePerK());
        const CAmount total = rate.GetFee(size);
        // Both limits are changed only after Send, so the original was still assembled under the
        // usual ones. In the example above a factor of 10 asks for 200000 per kvB, or 40000 for
        // size 200 against an offered 4000; the other limit would become 3999, one below the
        // total.
        if (c.min_fee_factor) w.m_min_fee_rate = CFeeRate(rate.GetFeePerK() * c.min_fee_factor);
        if (c.max_fee_below) w.m_max_tx_fee = total - 1;

        std::string expected;
        if (c.rate_increments == 0) {
            const CAmount increment = Incremental().GetFee(size);
            // The oldFee in the message is the old rate applied to the maximum size, not the fee
            // that was paid. As the caller's rate is the old rate here, it equals the offered
            // total, and the least accepted fee is that total plus one increment.
            expected = strprintf("Insufficient total fee %s, must be at least %s (oldFee %s + incrementalFee %s)", FormatCoinAmount(total),
                                 FormatCoinAmount(total + increment), FormatCoinAmount(total), FormatCoinAmount(increment));
        } else if (c.min_fee_factor) {
            expected = strprintf("Insufficient total fee (cannot be less than required fee %s)",
                                 FormatCoinAmount(WalletRequiredFee(w, static_cast<uint32_t>(size), 0)));
        } else if (c.max_fee_below) {
            expected = strprintf("Specified or calculated fee %s is too high (cannot be higher than -maxtxfee %s)",
                                 FormatCoinAmount(total), FormatCoinAmount(total - 1));
        }

        CoinSelectionControl cc;
        cc.fee_rate = rate;
        Bumped b = Create(w, sent.tx->GetHash(), cc);
        EXPECT_EQ(b.result, c.result) << c.name;
        EXPECT_EQ(b.Error(), expected) << c.name;
        // The old fee is reported for the refused rates as well, and it is the fee really paid,
        // not the recomputed figure of the message.
        EXPECT_EQ(b.old_fee, sent.fee) << c.name;
        if (c.result == FeeBumpResult::Ok) {
            ASSERT_TRUE(SignFeeBumpTransaction(w, b.mtx));
            const CTransaction signed_tx(b.mtx);
            // The real size is known only after signing. The fee was priced beforehand, so it may
            // exceed the caller's rate on the signed size but must not fall below it.
            EXPECT_GE(b.new_fee, rate.GetFee(VirtualTxSize(signed_tx, 0, 0))) << c.name;
        }
    }
}

TEST_F(FeeBumpChain, CallerRateBelowTheMempoolFloor)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
    // Trimming the pool to nothing lifts its floor above the evicted fee rates.
    {
        LOCK2(g_chain_mutex, m_node.node.mempool->m_pool_mutex);
        m_node.node.mempool->TrimToLimit(0);
    }
    const CFeeRate floor = m_chain->mempoolFloorFee();
    // With a floor of zero the rate below would be -1 and the case would test something else.
    ASSERT_GT(floor.GetFeePerK(), 0);

    CoinSelectionControl cc;
    // One unit per kvB below the floor, the nearest rate that must be refused. The original has
    // left the mempool by now, but its wallet record is still there to bump.
    cc.fee_rate = CFeeRate(floor.GetFeePerK() - 1);
    const Bumped b = Create(w, sent.tx->GetHash(), cc);
    EXPECT_EQ(b.result, FeeBumpResult::WalletError);
    EXPECT_EQ(b.Error(), strprintf("New fee rate (%s) is lower than the minimum fee rate (%s) to get into the mempool -- ",
                                   FormatCoinAmount(floor.GetFeePerK() - 1), FormatCoinAmount(floor.GetFeePerK())));
}

// A watch-only wallet without private keys: its inputs pass the watch-only
// filter, but a watched script it cannot solve gives no size to price.
TEST_F(FeeBumpChain, WatchOnlyInputWithoutSizeEstimate)
{
    CWallet& w = NewWallet(nullptr, /*hd=*/false);
    const CScript watched = ForeignScript();
    {
        LOCK(w.m_wallet_mutex);
        w.SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        ASSERT_TRUE(Assert(w.FindLegacyScriptPubKeyMan())->AddWatchScript(watched));
    }
    const CTransactionRef funding = FundOutputs(w, {CTxOut(COIN, watched)});
    const CTransactionRef tx = Unsigned({COutPoint(funding->GetHash(), 0)}, {CTxOut(COIN - 20000, ForeignScript())});
    File(w, tx);
    // The preconditions accept the transaction, so the failures below come from pricing and
    // assembling and not from an ownership check.
    ASSERT_TRUE(CanBumpTransactionFee(w, tx->GetHash()));

    CoinSelectionControl cc;
    cc.fee_rate = CFeeRate(100000);
    const Bumped priced = Create(w, tx->GetHash(), cc);
    EXPECT_EQ(priced.result, FeeBumpResult::WalletError);
    EXPECT_EQ(priced.Error(), "Unable to estimate the size of the original transaction");
    // The old fee is known despite the failure: the input of COIN less the output of COIN - 20000.
    EXPECT_EQ(priced.old_fee, 20000);

    // Without a rate the assembler is asked and its failure is passed on.
    const Bumped estimated = Create(w, tx->GetHash());
    EXPECT_EQ(estimated.result, FeeBumpResult::WalletError);
    // rfind with position 0 tests for a prefix. The next check asks for more text after it, so the
    // assembler's own reason must have been appended.
    EXPECT_EQ(estimated.Error().rfind("Unable to create transaction. ", 0), 0u) << estimated.Error();
    EXPECT_GT(estimated.Error().size(), std::string("Unable to create transaction. ").size());
}

TEST_F(FeeBumpChain, EstimatedRateRisesByTheIncrementAndKeepsRecipientsAndChange)
{
    struct Case {
        CFeeRate node_incremental;
        std::optional<bool> signal_rbf;
    };
    // With a node increment of 1000 the wallet's 5000 is the larger and counts; with 20000 the
    // node's does. The unset flag leaves signalling to the wallet's default.
    const std::vector<Case> cases{
        {CFeeRate(1000), std::nullopt},
        {CFeeRate(1000), true},
        {CFeeRate(20000), false},
    };
    for (const Case& c : cases) {
        // Done before the send, because it swaps in an empty mempool and the original has to be in
        // the one used afterwards.
        SetNodeIncrementalRelayFee(c.node_incremental);
        CWallet& w = NewWallet();
        FundCanonical(w, {COIN, COIN});
        const CScript payee = ForeignScript();
        const AssembledTx sent = Send(w, {To(payee, COIN / 2)});
        // Without change the position is -1, which can't be used as an index on the next line.
        ASSERT_NE(sent.change_position, -1);
        const CScript change = sent.tx->vout[sent.change_position].scriptPubKey;

        CoinSelectionControl cc;
        cc.signal_rbf = c.signal_rbf;
        Bumped b = Create(w, sent.tx->GetHash(), cc);
        ASSERT_EQ(b.result, FeeBumpResult::Ok) << b.Error();
        EXPECT_TRUE(b.errors.empty());
        EXPECT_EQ(b.old_fee, sent.fee);
        ASSERT_TRUE(SignFeeBumpTransaction(w, b.mtx));
        const CTransaction bumped(b.mtx);

        const CFeeRate old_rate(sent.fee, VirtualTxSize(*sent.tx, 0, 0));
        // For an old rate of 10000 this gives 15001 with a node increment of 1000, and 30001 with
        // one of 20000.
        const CFeeRate least(old_rate.GetFeePerK() + 1 + std::max<CAmount>(5000, c.node_incremental.GetFeePerK()));
        EXPECT_GE(b.new_fee, least.GetFee(VirtualTxSize(bumped, 0, 0)));

        // Same inputs (at least), the payee paid in full, change back to the old change script.
        for (const CTxIn& txin : sent.tx->vin) {
            EXPECT_TRUE(std::any_of(bumped.vin.begin(), bumped.vin.end(), [&](const CTxIn& in) { return in.prevout == txin.prevout; }));
        }
        EXPECT_EQ(std::count(bumped.vout.begin(), bumped.vout.end(), CTxOut(COIN / 2, payee)), 1);
        // Exactly the payee and the change. Together with the count above this shows that the
        // replacement adds no second change output and doesn't split the payment.
        EXPECT_EQ(bumped.vout.size(), 2u);
        EXPECT_TRUE(std::any_of(bumped.vout.begin(), bumped.vout.end(), [&](const CTxOut& out) { return out.scriptPubKey == change; }));
        CAmount in = 0;
        {
            LOCK(w.m_wallet_mutex);
            // The fee is worked out again from the coins spent, looked up in the wallet since
            // added inputs must be its own too; at() throws if one is not. This ties the reported
            // new fee to the transaction itself.
            for (const CTxIn& txin : bumped.vin) in += w.mapWallet.at(txin.prevout.hash).tx->vout[txin.prevout.n].nValue;
        }
        EXPECT_EQ(in - bumped.GetValueOut(), b.new_fee);

        const bool rbf = c.signal_rbf.value_or(w.m_signal_replaceable);
        for (const CTxIn& txin : bumped.vin) {
            if (rbf) {
                EXPECT_LE(txin.nSequence, MAX_BIP125_RBF_SEQUENCE);
            } else {
                // One below final does not signal replaceability, yet still leaves the
                // transaction's lock time in force, which a final sequence on all inputs would
                // switch off.
                EXPECT_EQ(txin.nSequence, CTxIn::SEQUENCE_FINAL - 1);
            }
        }
    }
}

TEST_F(FeeBumpChain, CommitLinksBothAndTheMempoolTakesTheReplacement)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
    const uint256 old_id = sent.tx->GetHash();
    CoinSelectionControl rbf;
    // Set explicitly, so that the first replacement signals whatever the wallet's default is; the
    // second bump below depends on it.
    rbf.signal_rbf = true;

    const uint256 first = BumpAndCommit(w, old_id, rbf);
    EXPECT_EQ(MapValue(w, old_id, "replaced_by_txid"), first.ToHexText());
    EXPECT_EQ(MapValue(w, first, "replaces_txid"), old_id.ToHexText());
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(first));
    // Old and new spend the same coin, so the mempool can hold just one of them.
    EXPECT_FALSE(m_node.node.mempool->ContainsTx(old_id));
    {
        LOCK(w.m_wallet_mutex);
        EXPECT_TRUE(w.mapWallet.at(first).isUnconfirmed());
    }

    // The old transaction cannot be bumped again; the message names both ids.
    const Bumped again = Create(w, old_id);
    EXPECT_EQ(again.result, FeeBumpResult::WalletError);
    EXPECT_EQ(again.Error(), "Cannot bump transaction " + old_id.ToHexText() + " which was already bumped by transaction " + first.ToHexText());
    EXPECT_FALSE(CanBumpTransactionFee(w, old_id));

    // The replacement itself signals replaceability and is bumped in turn.
    const uint256 second = BumpAndCommit(w, first, rbf);
    // The middle transaction now carries both links, back to the original and on to its successor,
    // so the chain of bumps can be followed in either direction.
    EXPECT_EQ(MapValue(w, first, "replaced_by_txid"), second.ToHexText());
    EXPECT_EQ(MapValue(w, second, "replaces_txid"), first.ToHexText());
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(second));
    EXPECT_FALSE(m_node.node.mempool->ContainsTx(first));
}

TEST_F(FeeBumpChain, FailedMarkingStillCommitsWithAWarning)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db);
    FundCanonical(w, {COIN});
    const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
    Bumped b = Create(w, sent.tx->GetHash());
    ASSERT_EQ(b.result, FeeBumpResult::Ok) << b.Error();
    ASSERT_TRUE(SignFeeBumpTransaction(w, b.mtx));

    // The commit writes "orderposnext" and the replacement's record; the third write marks the original.
    db->FailCall(FailingWalletDatabase::Op::WRITE, 3);
    uint256 bumped;
    EXPECT_EQ(CommitFeeBump(w, sent.tx->GetHash(), std::move(b.mtx), b.errors, bumped), FeeBumpResult::Ok);
    ASSERT_EQ(b.errors.size(), 1u);
    EXPECT_EQ(b.Error(), "Created new bumpfee transaction but could not mark the original transaction as replaced");
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(bumped));
    // The link back was stored with the replacement itself, so it survives although the original
    // could not be marked.
    EXPECT_EQ(MapValue(w, bumped, "replaces_txid"), sent.tx->GetHash().ToHexText());
}

TEST_F(FeeBumpChain, CommitRefusalsCommitNothing)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    const AssembledTx sent = Send(w, {To(ForeignScript(), COIN / 2)});
    const uint256 old_id = sent.tx->GetHash();
    const size_t records = WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.size());

    // Create succeeds in every case of this test; these are the changes made afterwards, which the
    // commit has to notice by itself.
    enum class Meanwhile { Nothing, ChildFiled, OldAsReplacement };
    struct Case {
        const char* name;
        uint256 txid;
        std::vector<bilingual_str> errors;
        Meanwhile meanwhile; // what happens between create and commit
        FeeBumpResult result;
        std::string message;
    };
    const std::vector<Case> cases{
        {"earlier error", old_id, {bilingual_str{"x", "x"}}, Meanwhile::Nothing, FeeBumpResult::MiscError, "x"},
        {"null id", uint256(), {}, Meanwhile::Nothing, FeeBumpResult::MiscError, "Invalid or non-wallet transaction id"},
        {"unknown id", uint256S(std::string(64, '5')), {}, Meanwhile::Nothing, FeeBumpResult::MiscError, "Invalid or non-wallet transaction id"},
        {"replacement already filed", old_id, {}, Meanwhile::OldAsReplacement, FeeBumpResult::MiscError, "The replacement transaction is already in the wallet"},
        // Last: the child stays.
        {"child since create", old_id, {}, Meanwhile::ChildFiled, FeeBumpResult::InvalidParameter, "Transaction has descendants in the wallet"},
    };
    size_t children = 0;
    for (const Case& c : cases) {
        // The same original can be bumped afresh in each round because a refused commit leaves no
        // mark on it. Once the child is filed this would fail, which is why that case has to come
        // last.
        Bumped b = Create(w, old_id);
        ASSERT_EQ(b.result, FeeBumpResult::Ok) << b.Error();
        ASSERT_TRUE(SignFeeBumpTransaction(w, b.mtx));
        if (c.meanwhile == Meanwhile::ChildFiled) {
            File(w, Unsigned({COutPoint(old_id, 0)}, {CTxOut(1000, ForeignScript())}));
            ++children;
        }
        // Puts the original in place of its replacement. Its id is already in the wallet, so the
        // commit must refuse it and not overwrite the record.
        if (c.meanwhile == Meanwhile::OldAsReplacement) b.mtx = CMutableTransaction(*sent.tx);
        // A copy, since the case is const and the commit adds its message to the list it is given.
        // For the earlier error the list isn't empty at the start, and that message must stay in
        // front.
        std::vector<bilingual_str> errors = c.errors;
        uint256 bumped;
        EXPECT_EQ(CommitFeeBump(w, c.txid, std::move(b.mtx), errors, bumped), c.result) << c.name;
        ASSERT_FALSE(errors.empty()) << c.name;
        EXPECT_EQ(errors.front().original, c.message) << c.name;
        EXPECT_TRUE(bumped.IsNull()) << c.name;
        // The child was filed by the test and not by the commit, so it is added to the expected
        // number.
        EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.size()), records + children) << c.name;
        EXPECT_EQ(MapValue(w, old_id, "replaced_by_txid"), "") << c.name;
        EXPECT_TRUE(m_node.node.mempool->ContainsTx(old_id)) << c.name;
    }
}

TEST_F(FeeBumpChain, PegInAndPegOutAreNotBumped)
{
    struct Case {
        const char* name;
        bool pegout;
    };
    for (const Case c : {Case{"peg-in", false}, Case{"peg-out", true}}) {
        CWallet& w = NewWallet();
        std::vector<CRecipient> recipients;
        if (c.pegout) {
            FundMweb(w, COIN);
            FundCanonical(w, {COIN});
            // The payment of one and a half coins exceeds either fund alone, so the MWEB coin has
            // to be spent towards an ordinary output.
            recipients.push_back(To(ForeignScript(), COIN + COIN / 2));
        } else {
            FundCanonical(w, {2 * COIN});
            recipients.push_back(To(ForeignStealthAddress(), COIN));
        }
        const AssembledTx sent = Send(w, recipients);
        ASSERT_TRUE(sent.tx->HasMWEBTransaction()) << c.name;
        // The transaction would be replaceable by its sequences, so the refusal below must come
        // from its MWEB part.
        ASSERT_TRUE(SignalsReplaceability(*sent.tx)) << c.name;
        const size_t records = WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.size());

        Bumped b = Create(w, sent.tx->GetHash());
        EXPECT_EQ(b.result, FeeBumpResult::WalletError) << c.name;
        EXPECT_EQ(b.Error(), "Transaction moves coins into or out of MWEB and cannot be bumped") << c.name;
        uint256 bumped;
        // The error from Create is still in the list, so the commit stops with MiscError, as in
        // the case of an earlier error above, and leaves wallet and mempool as they were.
        EXPECT_EQ(CommitFeeBump(w, sent.tx->GetHash(), std::move(b.mtx), b.errors, bumped), FeeBumpResult::MiscError) << c.name;
        EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.size()), records) << c.name;
        EXPECT_EQ(MapValue(w, sent.tx->GetHash(), "replaced_by_txid"), "") << c.name;
        EXPECT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash())) << c.name;
    }
}

} // namespace
