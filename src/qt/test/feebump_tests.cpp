// The fee bump of the wallet model over wallets of the in-process regtest
// node: draft errors, the confirmation and the passphrase prompt, the
// committed replacement and the PSBT of a wallet without private keys.
#include <core_io.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <psbt.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/test/txwallets.h>
#include <qt/test/util.h>
#include <qt/test/walletpages.h>
#include <qt/walletmodel.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/recipient.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pages_test::AnswerMessageBox;
using pages_test::PageWallet;
using qt_test::RegtestNode;
using qt_test::WaitFor;

// The wallets are encrypted with this passphrase and unlocked with it again by the helpers and the
// unlock handler, so all of them must use this one constant.
const SecureString PASSPHRASE{"bump passphrase"};

// Gives each test a second wallet to pay to, on a node reached through one shared instance. The
// helpers work on the real wallet below the page's wallet and leave its lock state as they found
// it.
class QtFeeBump : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RegtestNode::Get().ActivateMweb();
        m_payee = tx_test::CreateWallet(qt_test::UniqueWalletName("bump_payee"));
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp failed halfway, so the payee may still be null here.
        if (m_payee) m_payee->unloadFromList();
    }

    //! Funds the wallet (unlocking it for that when it is locked).
    void Fund(PageWallet& w)
    {
        interfaces::Wallet& wallet = w.real();
        // Remembers the state on entry so that the wallet is locked again only if it was locked
        // before. The tests of locked wallets rely on this, as they expect an unlock request after
        // funding and paying.
        const bool locked = wallet.isCurrentlyLocked();
        if (locked) {
            EXPECT_TRUE(wallet.unlockWithPassphrase(PASSPHRASE));
        }
        RegtestNode::Get().Fund(wallet);
        if (locked) {
            EXPECT_TRUE(wallet.relock());
        }
    }

    //! Pays 1 coin elsewhere, replaceable or not; the payment's id.
    uint256 Pay(PageWallet& w, bool replaceable = true)
    {
        interfaces::Wallet& wallet = w.real();
        const bool locked = wallet.isCurrentlyLocked();
        if (locked) {
            EXPECT_TRUE(wallet.unlockWithPassphrase(PASSPHRASE));
        }
        uint256 txid;
        const CTxDestination dest = tx_test::NewAddress(*m_payee);
        if (replaceable) {
            txid = tx_test::Pay(wallet, dest, COIN);
        } else {
            // The payment that cannot be replaced is put together by hand, because the signal has
            // to be switched off in the coin control. The fee rate is in base units per 1000
            // bytes, so a 250-byte transaction at 10000 pays 2500.
            wallet::CoinSelectionControl control;
            control.fee_rate = CFeeRate(10000);
            control.override_fee_rate = true;
            control.signal_rbf = false;
            const std::vector<wallet::CRecipient> recipients{{DestinationAddr(dest), COIN, false}};
            int change_position = -1;
            CAmount fee = 0;
            bilingual_str error;
            CTransactionRef tx = wallet.assembleTransaction(recipients, control, true,
                                                            change_position, fee, error);
            EXPECT_TRUE(tx) << error.original;
            if (!tx) return {};
            std::string commit_error;
            EXPECT_TRUE(wallet.commitAssembledTransaction(tx, {}, {}, {}, commit_error)) << commit_error;
            txid = tx->GetHash();
        }
        if (locked) {
            EXPECT_TRUE(wallet.relock());
        }
        return txid;
    }

    // The order matters: the payment spends the coins that funding brings in. The result is the id
    // of a replaceable, unconfirmed payment, ready to be bumped.
    uint256 FundAndPay(PageWallet& w)
    {
        Fund(w);
        return Pay(w);
    }

    // Owned by the fixture. Paying to an address of this wallet makes the coin really leave the
    // wallet under test.
    std::unique_ptr<interfaces::Wallet> m_payee;
};

TEST_F(QtFeeBump, DraftFailuresShowTheFirstErrorAndAskNothing)
{
    PageWallet w("bump_draft");
    Fund(w);
    const uint256 confirmed = Pay(w);
    RegtestNode::Get().Mine(1);
    ASSERT_TRUE(tx_test::WaitForWallet(w.real()));
    // Made after the block on purpose. Had it been paid earlier, the block could have confirmed it
    // too, and the bump would fail for that reason instead of for the missing replacement signal.
    const uint256 fixed = Pay(w, false);

    // Without a scripted list the wallet's own check has to refuse the bump. A list that is
    // present replaces the errors even when it is empty, so nullopt and an empty vector are
    // different cases.
    struct Row {
        const char* what;
        uint256 txid;
        std::optional<std::vector<bilingual_str>> scripted;
        QString expected_detail; //!< empty: any non-empty wallet text
    };
    const std::vector<Row> rows{
        {"confirmed", confirmed, std::nullopt, {}},
        {"not replaceable", fixed, std::nullopt, {}},
        {"empty error list", confirmed, std::vector<bilingual_str>{}, ""},
        {"two errors", confirmed, std::vector<bilingual_str>{PlainBilingual("first"), PlainBilingual("second")}, "first"},
    };
    // One spy covers all the rows: a draft that fails must end the bump before any passphrase is
    // asked for.
    QSignalSpy unlock_requests(w.model.get(), &WalletModel::requireUnlock);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        w.wallet->draft_errors = row.scripted;
        QString text, title;
        // Arranged before the call, since increaseTransactionFee does not return until its box has
        // been answered. The two texts are filled in from that box.
        AnswerMessageBox(QMessageBox::Ok, &text, &title);
        // A recognisable value instead of null, so that the check at the end of the row notices
        // any write to the output on failure.
        uint256 out = uint256S("77");
        EXPECT_FALSE(w.model->increaseTransactionFee(row.txid, out));
        EXPECT_EQ(title, "Fee bump error");
        const QString prefix = "Increasing transaction fee failed<br />(";
        ASSERT_TRUE(text.startsWith(prefix)) << text.toStdString();
        ASSERT_TRUE(text.endsWith(")"));
        // Cuts out what stands between the brackets. For "first)" after the prefix, six characters
        // are left and one is taken off for the bracket, which gives "first"; an empty error list
        // gives an empty text.
        const QString detail = text.mid(prefix.size(), text.size() - prefix.size() - 1);
        if (row.scripted) {
            EXPECT_EQ(detail, row.expected_detail);
        } else {
            EXPECT_FALSE(detail.isEmpty());
        }
        EXPECT_EQ(out, uint256S("77"));
    }
    EXPECT_EQ(unlock_requests.count(), 0);
}

TEST_F(QtFeeBump, CancelledConfirmationAsksForNoPassphrase)
{
    PageWallet w("bump_cancel", 0, PASSPHRASE);
    const uint256 payment = FundAndPay(w);
    ASSERT_EQ(w.model->encryptionState(), WalletModel::Locked);
    // Amounts in the second display unit: the question shows them in the unit chosen.
    w.options.changeDisplayUnit(MarluneUnits::MilliCoin);

    wallet::CoinSelectionControl control;
    control.signal_rbf = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0, new_fee = 0;
    CMutableTransaction draft;
    // The test drafts the same bump itself to learn the fees that the question must show. Drafting
    // works on the locked wallet and commits nothing, so the model can draft it again below.
    ASSERT_TRUE(w.real().buildFeeBump(payment, control, errors, old_fee, new_fee, draft));
    ASSERT_GT(new_fee, old_fee);

    QSignalSpy unlock_requests(w.model.get(), &WalletModel::requireUnlock);
    QString text, title;
    AnswerMessageBox(QMessageBox::Cancel, &text, &title);
    uint256 out;
    EXPECT_FALSE(w.model->increaseTransactionFee(payment, out));
    EXPECT_EQ(title, "Confirm fee bump");
    const auto html = [](CAmount amount) {
        return MarluneUnits::formatAmountHtml(MarluneUnits::MilliCoin, amount, false, SeparatorStyle::Auto);
    };
    // The middle row is the difference and not the new fee: with an old fee of 1000 and a new one
    // of 1500 the rows show 1000, 500 and 1500, each in the chosen unit.
    EXPECT_EQ(text, "Do you want to increase the fee?<br /><table style=\"text-align: left;\"><tr><td>Current fee:</td><td>" +
                        html(old_fee) + "</td></tr><tr><td>Increase:</td><td>" + html(new_fee - old_fee) +
                        "</td></tr><tr><td>New fee:</td><td>" + html(new_fee) + "</td></tr></table>");
    EXPECT_TRUE(text.contains(" mVN")) << text.toStdString();
    // The passphrase is requested only after the question has been accepted, so Cancel must leave
    // the count at zero.
    EXPECT_EQ(unlock_requests.count(), 0);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(w.real().transactionRows(payment).size(), 1u);
}

TEST_F(QtFeeBump, CancelledUnlockSignsNothing)
{
    PageWallet w("bump_nounlock", 0, PASSPHRASE);
    const uint256 payment = FundAndPay(w);
    const size_t transactions = w.real().allTransactionRows().size();
    int prompts = 0;
    // The handler counts the request and leaves the wallet locked, which is how a prompt closed
    // without a passphrase looks to the model.
    QObject::connect(w.model.get(), &WalletModel::requireUnlock, [&] { ++prompts; });
    AnswerMessageBox(QMessageBox::Yes);
    // A second box (an error) would stay unanswered here and fail the wait below.
    uint256 out;
    EXPECT_FALSE(w.model->increaseTransactionFee(payment, out));
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(out.IsNull());
    EXPECT_EQ(w.model->encryptionState(), WalletModel::Locked);
    EXPECT_EQ(w.real().allTransactionRows().size(), transactions);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(QtFeeBump, UnlockedBumpCommitsTheReplacementAndRelocks)
{
    PageWallet w("bump_commit", 0, PASSPHRASE);
    const uint256 payment = FundAndPay(w);
    // The handler runs inside the signal's emission, so the wallet is already unlocked when the
    // model goes on to sign.
    QObject::connect(w.model.get(), &WalletModel::requireUnlock,
                     [&] { EXPECT_TRUE(w.model->setLockState(false, PASSPHRASE)); });
    AnswerMessageBox(QMessageBox::Yes);
    uint256 out;
    ASSERT_TRUE(w.model->increaseTransactionFee(payment, out));
    ASSERT_FALSE(out.IsNull());
    EXPECT_NE(out, payment);
    EXPECT_FALSE(w.real().transactionRows(out).empty());
    // The unlock was for this bump alone, so the wallet must be locked again once the replacement
    // is committed.
    EXPECT_EQ(w.model->encryptionState(), WalletModel::Locked);
    const CTransactionRef replaced = w.real().transactionById(payment);
    const CTransactionRef replacement = w.real().transactionById(out);
    ASSERT_TRUE(replaced && replacement);
    // Sharing an input is what makes the second transaction a replacement: only one of the two can
    // be confirmed.
    EXPECT_EQ(replacement->vin[0].prevout, replaced->vin[0].prevout);
}

TEST_F(QtFeeBump, WalletWithoutPrivateKeysGetsAPsbtOnTheClipboard)
{
    // Only the scripted layer claims to have no private keys. The real wallet below still has
    // them, so FundAndPay can sign the payment that is bumped here.
    PageWallet w("bump_psbt", 0, {}, [](pages_test::ScriptedWallet& wallet) { wallet.private_keys_disabled = true; });
    const uint256 payment = FundAndPay(w);
    const size_t transactions = w.real().allTransactionRows().size();
    QApplication::clipboard()->setText("before");
    QSignalSpy messages(w.model.get(), &WalletModel::message);

    QString text;
    AnswerMessageBox(QMessageBox::Yes, &text);
    uint256 out = uint256S("55");
    ASSERT_TRUE(w.model->increaseTransactionFee(payment, out));
    EXPECT_TRUE(text.startsWith("Do you want to draft a transaction with fee increase?<br />"));
    // The call succeeds but commits no transaction, so there is no new id to hand out and the
    // output keeps its old value.
    EXPECT_EQ(out, uint256S("55"));
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messages[0][0].toString(), "PSBT copied");
    EXPECT_EQ(messages[0][1].toString(), "Copied to clipboard");
    EXPECT_EQ(messages[0][2].toUInt(), 0u);

    bool invalid = false;
    const std::string bytes = Base64ToString(QApplication::clipboard()->text().toStdString(), &invalid);
    ASSERT_FALSE(invalid);
    PartiallySignedTransaction psbt;
    CDataStream stream(Span<const char>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream >> psbt;
    ASSERT_TRUE(psbt.unsigned_tx);
    const CTransactionRef replaced = w.real().transactionById(payment);
    EXPECT_EQ(psbt.unsigned_tx->vin[0].prevout, replaced->vin[0].prevout);
    // Decoding alone would not show that the draft is unsigned, so the first input is checked for
    // having neither a final script nor a final witness.
    EXPECT_TRUE(psbt.inputs[0].final_script_sig.empty() && psbt.inputs[0].final_script_witness.IsEmpty());
    // Nothing was stored in the wallet.
    EXPECT_EQ(w.real().allTransactionRows().size(), transactions);

    // A PSBT the wallet reports complete is refused.
    w.wallet->psbt_complete = true;
    QApplication::clipboard()->setText("before");
    QString error;
    // Two boxes come up in this run and the answers are queued in that order: Yes for the
    // question, then Ok for the error.
    AnswerMessageBox(QMessageBox::Yes);
    AnswerMessageBox(QMessageBox::Ok, &error);
    EXPECT_FALSE(w.model->increaseTransactionFee(payment, out));
    EXPECT_EQ(error, "Can't draft transaction.");
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    // Still the one message of the first run, so the refused draft did not announce a copy.
    EXPECT_EQ(messages.count(), 1);
}

} // namespace
