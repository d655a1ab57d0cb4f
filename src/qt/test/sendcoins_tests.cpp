// The send page over wallets of the regtest node: sends to one and several
// recipients from an encrypted wallet, the status messages, a page without a
// wallet, the recipient list and the peg buttons, the available balance,
// payment requests, the coin control panel, MWEB pegs and unsigned proposals
// of a watch-only wallet.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/tx/KernelList.h>
#include <psbt.h>
#include <qt/addresstablemodel.h>
#include <qt/amountfield.h>
#include <qt/coincontroldialog.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsentry.h>
#include <qt/test/addresses.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/sendpage.h>
#include <qt/test/txwallets.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <util/error.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/records.h>

#include <QAction>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WaitFor;
using send_test::BoxText;
using send_test::ModalAnswerer;
using send_test::SendPage;

// The two styles are compared with the value that the page's message signal carries, exactly and
// not as a mask, so any change in the flags the page emits for a warning or an error makes these
// tests fail.
constexpr unsigned int WARNING_STYLE = 0x10000401;
constexpr unsigned int ERROR_STYLE = 0x10000402;

/**
 * Runs the page's own status report. Some statuses come out of no send that the page can start (its entries
 * refuse a non-positive amount before the wallet model sees it, and no payment request here expires), so the
 * report is reached through the member itself: an explicit instantiation may name a private member.
 */
void ReportSendStatus(SendCoinsDialog& page, const WalletModel::SendOutcome& outcome, const QString& fee_text);
// The template takes the private member's address as its argument, which is legal because access
// rules do not apply to the names in an explicit instantiation. The friend defined in the body
// then becomes an ordinary function of this namespace, matching the declaration above, so tests
// call it without naming the template.
template <void (SendCoinsDialog::*Report)(const WalletModel::SendOutcome&, const QString&)>
struct StatusReport {
    // A friend found only inside a class is not visible to normal lookup, hence the separate
    // declaration ahead of the template. Both signatures must stay identical, or the call in the
    // tests would refer to a function that has no body.
    friend void ReportSendStatus(SendCoinsDialog& page, const WalletModel::SendOutcome& outcome, const QString& fee_text)
    {
        (page.*Report)(outcome, fee_text);
    }
};
// This instantiation is what gives ReportSendStatus its body. Exactly one is allowed: a second one
// with another member of the same signature would define the same friend twice.
template struct StatusReport<&SendCoinsDialog::reportSendStatus>;

/** The texts of the confirmation box for a confirmation, through the page's private wording. */
void WordConfirmation(SendCoinsDialog& page, const SendConfirmation& confirmation, QString& question,
                      QString& informative, QString& detailed);
// Same device as StatusReport, for a const member. The argument type spells out the full
// signature, so a changed parameter list of wordConfirmation stops the build here rather than in
// the tests.
template <void (SendCoinsDialog::*Word)(const SendConfirmation&, QString&, QString&, QString&) const>
struct Wording {
    friend void WordConfirmation(SendCoinsDialog& page, const SendConfirmation& confirmation, QString& question,
                                 QString& informative, QString& detailed)
    {
        (page.*Word)(confirmation, question, informative, detailed);
    }
};
// Provides the body of WordConfirmation. The texts can then be checked for a hand-made
// SendConfirmation, without a funded wallet or an open box.
template struct Wording<&SendCoinsDialog::wordConfirmation>;

// Sets the entry's fields through their object names, as a user would by typing, so the entry's
// own change handlers run. The child lookups are not checked for null: the entry must be a real
// one, and addEntry() returns null during a peg-out, so its result may be passed on only outside
// of one.
void Fill(SendCoinsEntry* entry, const std::string& address, CAmount amount, const QString& label = {},
          bool subtract_fee = false)
{
    entry->findChild<QValidatedLineEdit*>("payTo")->setText(QString::fromStdString(address));
    entry->findChild<QLineEdit*>("addAsLabel")->setText(label);
    entry->findChild<MarluneAmountField*>("payAmount")->setAmountValue(amount);
    entry->findChild<QCheckBox*>("checkboxSubtractFeeFromAmount")->setChecked(subtract_fee);
}

/** Answers the confirmation box (Yes once the countdown allows it, or Cancel) and records what it showed. */
struct Confirmer {
    // The handler is called again and again while a box is open, because the Yes button stays
    // disabled during the countdown. The lambda holds the address of this object, so a Confirmer
    // must stay where it was built and live across the click that opens the box.
    explicit Confirmer(bool yes, std::function<void()> while_open = {})
        : answerer([this, yes, while_open](QWidget* modal) {
              auto* box = qobject_cast<QMessageBox*>(modal);
              if (!box) return false;
              // A box is recorded once, on the first call that sees it, when the caption still
              // shows the countdown. Comparing with the last recorded pointer keeps the repeated
              // calls from adding the same box again, and it also makes while_open run one time
              // per box, before any button is pressed.
              if (boxes.empty() || boxes.back().first != box) {
                  boxes.emplace_back(box, send_test::ReadBox(box));
                  if (while_open) while_open();
              }
              if (!yes) {
                  box->button(QMessageBox::Cancel)->click();
                  return true;
              }
              // Returns false until the countdown has enabled the button, which leaves the box
              // open for the next call.
              return send_test::PressWhenEnabled(box, QMessageBox::Yes);
          })
    {
    }
    // With no box recorded this gives empty texts instead of reading an empty vector, so a test
    // should check boxes.size() first to tell the two cases apart.
    BoxText first() const { return boxes.empty() ? BoxText{} : boxes.front().second; }
    // Must be declared before the answerer: members are built in this order and destroyed in
    // reverse, so the list exists for the whole time in which the handler can run. The pointers
    // serve for comparison; the box itself may be gone once the click has returned.
    std::vector<std::pair<QMessageBox*, BoxText>> boxes;
    ModalAnswerer answerer;
};

/** A wallet of the node that is not shown by a page, unloaded at the end. */
struct PlainWallet {
    // The unique name keeps wallets of different tests apart on the node they share, even when the
    // stem is the same.
    explicit PlainWallet(const std::string& stem)
        : wallet(RegtestNode::Get().CreateWallet(qt_test::UniqueWalletName(stem)))
    {
    }
    // The node outlives the test, so without this the wallet would stay loaded and keep following
    // the blocks of later tests.
    ~PlainWallet() { wallet->unloadFromList(); }
    std::string NewAddress(const std::string& label = "") { return RegtestNode::Get().NewAddress(*wallet, OutputType::BECH32, label); }
    std::unique_ptr<interfaces::Wallet> wallet;
};

// Gives the value of the first output that pays the address, or -1 when there is none, which no
// valid output amount can equal. It looks at the transparent outputs alone; a peg-out pays its
// address through an MWEB kernel and has to be read from there.
CAmount PaidTo(const CTransaction& tx, const std::string& address)
{
    const CScript script = ScriptForDestination(StringToDestination(address));
    for (const CTxOut& out : tx.vout) {
        if (out.scriptPubKey == script) return out.nValue;
    }
    return -1;
}

// The node is one object for the whole process, so blocks, the chain height and MWEB activation
// carry over from one test to the next. Tests that assert an inactive MWEB therefore depend on
// running before the first one that calls ActivateMweb().
class QtSendCoins : public ::testing::Test
{
protected:
    RegtestNode& regtest{RegtestNode::Get()};
};

// Covers the whole path of a send: unlock request, confirmation, commit and clearing of the page,
// and then the amounts on the chain. The receiver is a separate wallet, so its balance shows what
// really arrived.
TEST_F(QtSendCoins, LockedWalletSendsToOneAndToThreeRecipients)
{
    const SecureString passphrase("send passphrase");
    SendPage p("send_locked", passphrase);
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet, 2);
    ASSERT_TRUE(wallet.isCurrentlyLocked());
    int unlock_requests = 0;
    // Stands in for the passphrase dialog. The unlock happens inside the signal handler, so the
    // wallet is already open when the page goes on with the send; the counter shows how often the
    // page had to ask.
    QObject::connect(p.wallet.model.get(), &WalletModel::requireUnlock, [&] {
        ++unlock_requests;
        p.wallet.model->setLockState(false, passphrase);
    });
    PlainWallet receiver("send_receiver");
    const std::string alice = receiver.NewAddress();

    // One labelled recipient.
    Fill(p.Entries().at(0), alice, 2 * COIN, "Alice");
    {
        // The Confirmer lives only in this block, so that it answers the box of this click and no
        // later one. The click returns after the box is answered and the send is done, which is
        // why the results can be checked right below without waiting.
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
        const BoxText seen = confirm.first();
        EXPECT_EQ(seen.title, "Confirm send coins");
        // The caption was read at the first sight of the box, while the remaining seconds still
        // stood in brackets after the button's name.
        EXPECT_TRUE(seen.yes_caption.startsWith("&Send (")) << "counting down: " << seen.yes_caption.toStdString();
        EXPECT_TRUE(seen.text.startsWith("Are you sure you want to send?<br /><span style='font-size:10pt;'>"
                                         "Please, review your transaction.</span><br /><br />2.00000000 VN"))
            << seen.text.toStdString();
        EXPECT_TRUE(seen.text.contains(" to 'Alice' (" + QString::fromStdString(alice) + ")"));
        EXPECT_TRUE(seen.text.contains("<hr /><b>Transaction fee</b> ("));
        EXPECT_TRUE(seen.text.contains(" kB): <span style='color:#aa0000; font-weight:bold;'>"));
        EXPECT_TRUE(seen.text.contains("<b>Total Amount</b>: <b>"));
        EXPECT_TRUE(seen.text.contains(" or ")) << "the total in the other units";
        EXPECT_TRUE(seen.informative.isEmpty());
        EXPECT_TRUE(seen.detailed.isEmpty());
    }
    // The sent list holds the ids of the transactions that the page reported as sent, in order;
    // p.sent[1] below is thus the send to three recipients.
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_EQ(unlock_requests, 1);
    EXPECT_TRUE(wallet.isCurrentlyLocked()) << "locked again after the send";
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_TRUE(p.Entries()[0]->isUnused()) << "the page is cleared";
    EXPECT_TRUE(p.messages.empty());

    // Three recipients, the first one paying the fee.
    const std::string bob = receiver.NewAddress();
    const std::string carol = receiver.NewAddress();
    p.page->addEntry();
    p.page->addEntry();
    ASSERT_EQ(p.Entries().size(), 3u);
    // Only the first entry has the subtract-fee box checked, so Alice alone bears the fee and the
    // other two must get their amounts in full.
    Fill(p.Entries()[0], alice, 1 * COIN, "", true);
    Fill(p.Entries()[1], bob, 2 * COIN);
    Fill(p.Entries()[2], carol, 3 * COIN);
    {
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
        const BoxText seen = confirm.first();
        EXPECT_TRUE(seen.text.contains("review your transaction.</span><hr />")) << "no recipient in the question";
        EXPECT_EQ(seen.informative, "To review recipient list click \"Show Details...\"");
        // With several recipients the list moves from the question to the details, one block per
        // recipient separated by an empty line. Three recipients give three blocks in the order of
        // the entries, so index 1 is Bob with 2 coins and index 2 is Carol.
        const QStringList listed = seen.detailed.split("\n\n");
        ASSERT_EQ(listed.size(), 3);
        EXPECT_TRUE(listed[1].startsWith("2.00000000 VN"));
        EXPECT_TRUE(listed[1].endsWith(" to " + QString::fromStdString(bob)));
        EXPECT_TRUE(listed[2].endsWith(" to " + QString::fromStdString(carol)));
    }
    ASSERT_EQ(p.sent.size(), 2u);
    EXPECT_EQ(unlock_requests, 2);

    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(*receiver.wallet));
    const CTransactionRef tx = wallet.transactionById(p.sent[1]);
    ASSERT_TRUE(tx);
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool = false;
    int block_count = 0;
    // The fee is taken from the wallet's own record because its exact size depends on the coins
    // chosen; the amounts below are then checked relative to it.
    const CAmount fee = wallet.transactionDetails(p.sent[1], status, order_form, in_mempool, block_count).fee;
    EXPECT_GT(fee, 0);
    EXPECT_EQ(PaidTo(*tx, alice), COIN - fee);
    EXPECT_EQ(PaidTo(*tx, bob), 2 * COIN);
    EXPECT_EQ(PaidTo(*tx, carol), 3 * COIN);
    // Every recipient address belongs to the receiver: 2 coins from the first send, then 1 less
    // the fee, 2 and 3 from the second, which makes 8 coins less that one fee. The first send's
    // fee was paid by the sender on top.
    EXPECT_EQ(receiver.wallet->balanceSummary().trusted, 8 * COIN - fee);
}

// Drives each refusal through a real press of Send. The forwarding wallet passes calls to the real
// one unless a test overrides a result, which brings about failures that a plain regtest wallet
// would not produce on demand.
TEST_F(QtSendCoins, RefusedSendsSayWhy)
{
    interfaces::ForwardingWallet* forwarding = nullptr;
    // SendPage runs the callback while it is being built, so the pointer is set once the
    // constructor has returned. The object belongs to the page's wallet, and the pointer must not
    // be used after p is gone.
    SendPage p("send_status", {}, [&](interfaces::ForwardingWallet& w) { forwarding = &w; });
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet);
    const CAmount balance = wallet.balanceSummary().trusted;
    const std::string to = qt_test::RegtestBech32();
    struct Case {
        const char* name;
        std::function<void()> setup;
        QString text;
        unsigned int style;
    };
    // The setups are stored here and run later, inside the loop, after the page and the overrides
    // have been reset. They capture by reference, so they act on the page as it is at that moment.
    const Case cases[] = {
        {"same address twice",
         [&] {
             Fill(p.Entries()[0], to, COIN);
             Fill(p.page->addEntry(), to, 2 * COIN);
         },
         "Duplicate address found: addresses should only be used once each.", WARNING_STYLE},
        {"more than the balance", [&] { Fill(p.Entries()[0], to, balance + 1); }, "The amount exceeds your balance.",
         WARNING_STYLE},
        {"the balance without room for the fee",
         [&] {
             // The amount equals the balance, so it is not too large by itself and only the fee
             // pushes the total over. The override fixes the fee that the wallet names on failure:
             // 12345 units with eight decimals read 0.00012345 in the message.
             forwarding->fee_on_failure = 12345;
             Fill(p.Entries()[0], to, balance);
         },
         "The total exceeds your balance when the 0.00012345 VN transaction fee is included.", WARNING_STYLE},
        {"an amount the fee eats up", [&] { Fill(p.Entries()[0], to, 1000, "", true); }, "Transaction creation failed!",
         ERROR_STYLE},
        {"a fee over the limit",
         [&] {
             // A limit of one unit is below any real fee, so a normal payment of one coin runs
             // into it, and the message must quote the wallet's limit (0.00000001) rather than a
             // constant.
             forwarding->max_tx_fee = 1;
             Fill(p.Entries()[0], to, COIN);
         },
         "A fee higher than 0.00000001 VN is considered an absurdly high fee.", WARNING_STYLE},
        {"a peg-out to an address the wallet cannot name",
         [&] {
             // A peg-out takes its destination from the wallet instead of from the user. The
             // override keeps the real reservation, but replaces the destination by an empty one,
             // so the recipient turns out invalid although the entry itself was filled correctly.
             forwarding->reserve_bech32_destination = [&](CTxDestination& dest) {
                 std::shared_ptr<ReserveDestination> reserved = forwarding->real().reserveBech32Destination(dest);
                 dest = CNoDestination();
                 return reserved;
             };
             p.Child<QPushButton>("pushButtonMWEBPegOut")->click();
             p.Entries()[0]->findChild<MarluneAmountField*>("payAmount")->setAmountValue(COIN);
         },
         "The recipient address is not valid. Please recheck.", WARNING_STYLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset covers everything a previous case may have left: entries, a pressed peg-out
        // button, the fee overrides and old messages. If max_tx_fee stayed at 1, for example, the
        // peg-out case would end with the fee warning instead of its own text.
        p.page->clear();
        forwarding->fee_on_failure.reset();
        forwarding->max_tx_fee.reset();
        forwarding->reserve_bech32_destination = nullptr;
        p.messages.clear();
        c.setup();
        // Counted after the setup, because the duplicate case adds a second entry; a refusal must
        // leave exactly that number.
        const size_t entries = p.Entries().size();
        // These refusals come before any question to the user. Should a box open nevertheless, it
        // is reported and closed; left open, it would hold the click() below and the test would
        // hang instead of failing.
        ModalAnswerer unexpected([](QWidget* modal) {
            ADD_FAILURE() << "unexpected box " << modal->metaObject()->className();
            modal->close();
            return true;
        });
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_FALSE(p.messages.empty());
        EXPECT_EQ(p.messages.back().title, "Send Coins");
        EXPECT_EQ(p.messages.back().text, c.text);
        EXPECT_EQ(p.messages.back().style, c.style);
        EXPECT_TRUE(p.sent.empty());
        EXPECT_EQ(p.Entries().size(), entries) << "a refused send leaves the entries";
    }

    // The statuses no send of this page returns, and success (no message).
    struct Direct {
        const char* name;
        WalletModel::SendStatus status;
        QString text;
        unsigned int style;
    };
    // Only the status differs from case to case. The fee text is passed along each time, and
    // neither of the two messages may contain it. The empty text stands for success, for which no
    // message may appear at all.
    const Direct direct[] = {
        {"an amount not above zero", WalletModel::BadAmount, "The amount to pay must be larger than 0.", WARNING_STYLE},
        {"an expired payment request", WalletModel::RequestExpired, "Payment request expired.", ERROR_STYLE},
        {"success", WalletModel::Ok, {}, 0},
    };
    for (const Direct& d : direct) {
        SCOPED_TRACE(d.name);
        p.messages.clear();
        // The bare status converts to a SendOutcome, so no transaction or wallet error has to be
        // made up for it.
        ReportSendStatus(*p.page, d.status, "0.00012345 VN");
        if (d.text.isEmpty()) {
            EXPECT_TRUE(p.messages.empty());
            continue;
        }
        ASSERT_EQ(p.messages.size(), 1u);
        EXPECT_EQ(p.messages[0].title, "Send Coins");
        EXPECT_EQ(p.messages[0].text, d.text);
        EXPECT_EQ(p.messages[0].style, d.style);
    }
}

// The wallet cannot store the confirmed transaction: the page shows the wallet's message and keeps the entries.
TEST_F(QtSendCoins, AFailedCommitShowsTheWalletsMessageAndKeepsThePage)
{
    interfaces::ForwardingWallet* forwarding = nullptr;
    SendPage p("send_commit_fails", {}, [&](interfaces::ForwardingWallet& w) { forwarding = &w; });
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet);
    const CAmount balance = wallet.balanceSummary().trusted;
    int commits = 0;
    // The failure is injected at the last step, after the transaction was built and confirmed. The
    // error string set here must come out at the end of the page's message, behind the page's own
    // wording.
    forwarding->commit_assembled_transaction = [&](const CTransactionRef&, std::string& error) {
        ++commits;
        error = "the disk is full";
        return false;
    };
    const std::string to = qt_test::RegtestBech32();
    Fill(p.Entries()[0], to, COIN, "Kept");
    {
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
    }
    // One attempt only: the page does not try the commit again by itself.
    EXPECT_EQ(commits, 1);
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.back().title, "Send Coins");
    EXPECT_EQ(p.messages.back().text, "The wallet could not store the transaction, so it was not sent: the disk is full");
    EXPECT_EQ(p.messages.back().style, ERROR_STYLE);
    EXPECT_TRUE(p.sent.empty());
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_EQ(p.Entries()[0]->recipientValue().address.toStdString(), to);
    EXPECT_EQ(p.Entries()[0]->recipientValue().label, "Kept");
    // The transaction was built from the wallet's coins but not stored, so none of them may count
    // as spent.
    EXPECT_EQ(wallet.balanceSummary().trusted, balance);

    // The page goes on: the next confirmed send reaches the wallet.
    forwarding->commit_assembled_transaction = nullptr;
    {
        // The entry was not refilled: this click sends what the failed attempt left behind, with
        // the override removed, so it also shows that the kept entry is still complete.
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
    }
    EXPECT_EQ(p.sent.size(), 1u);
}

// Runs without activating MWEB, so that the node is below the activation height.
TEST_F(QtSendCoins, PegOutBeforeMwebActivationSaysSo)
{
    // A precondition and not a result: activation on the shared node cannot be assumed undone
    // later, so this test has to run before any test that activates MWEB.
    ASSERT_FALSE(regtest.node().mwebActiveAtTip());
    SendPage p("send_pegout_early");
    regtest.Fund(p.wallet.model->walletInterface());
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    p.Child<QPushButton>("pushButtonMWEBPegOut")->click();
    p.Entries()[0]->findChild<MarluneAmountField*>("payAmount")->setAmountValue(COIN);
    ModalAnswerer unexpected([](QWidget* modal) {
        ADD_FAILURE() << "unexpected box " << modal->metaObject()->className();
        modal->close();
        return true;
    });
    // The peg-out button can be pressed below the activation height, so the refusal has to come
    // from the send. It must come as a warning before the confirmation box opens.
    p.Child<QPushButton>("sendButton")->click();
    ASSERT_FALSE(p.messages.empty());
    EXPECT_EQ(p.messages.back().text, "MWEB is not active yet: peg-ins and peg-outs are possible once it is.");
    EXPECT_EQ(p.messages.back().style, WARNING_STYLE);
    EXPECT_TRUE(p.sent.empty());
}

// The page is made below the activation height and stays open while MWEB activates.
// An MWEB-to-MWEB send has no transparent size: the fee line names none.
TEST_F(QtSendCoins, FeeLineShowsTheSizeOnlyWhenThereIsOne)
{
    SendPage p("send_fee_line");
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(qt_test::RegtestBech32());
    recipient.amount = COIN;
    struct Case {
        int64_t virtual_size;
        QString fee_heading;
    };
    // 1500 bytes are shown as 1.5 kB. For a size of 0 the brackets have to go entirely, which the
    // second expectation states for both cases: "(0 kB)" must not turn up in the question.
    for (const Case& c : {Case{1500, "<b>Transaction fee</b> (1.5 kB): "}, Case{0, "<b>Transaction fee</b>: "}}) {
        SendConfirmation confirmation;
        confirmation.recipients = {recipient};
        confirmation.fee = 1000;
        confirmation.virtual_size = c.virtual_size;
        confirmation.total = COIN + 1000;
        QString question, informative, detailed;
        WordConfirmation(*p.page, confirmation, question, informative, detailed);
        EXPECT_TRUE(question.contains(c.fee_heading)) << question.toStdString();
        EXPECT_FALSE(question.contains("(0 kB)")) << question.toStdString();
    }
}

// The question names a transfer into, out of or within MWEB and its cost; a canonical payment is not named.
TEST_F(QtSendCoins, QuestionNamesTheTransferAndItsCost)
{
    SendPage p("send_transfer_kind");
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(qt_test::RegtestBech32());
    recipient.amount = COIN;
    struct Case {
        TransferKind kind;
        QString named; //!< "" when no transfer is named
    };
    // The kind is the only thing that changes between the cases; recipient, fee and total stay the
    // same, so a difference in the question can come from nothing else.
    for (const Case& c : {Case{TransferKind::Canonical, ""}, Case{TransferKind::PegIn, "<b>Peg-in to MWEB</b>: "},
                          Case{TransferKind::PegOut, "<b>Peg-out from MWEB to an address</b>: "},
                          Case{TransferKind::MwebToMweb, "<b>MWEB to MWEB</b>: "}}) {
        SendConfirmation confirmation;
        confirmation.recipients = {recipient};
        confirmation.fee = 2500;
        confirmation.total = COIN + 2500;
        confirmation.kind = c.kind;
        QString question, informative, detailed;
        WordConfirmation(*p.page, confirmation, question, informative, detailed);
        if (c.named.isEmpty()) {
            // It is enough to look for the bare word here, since neither the recipient's address
            // nor the amounts bring it into the question.
            EXPECT_FALSE(question.contains("MWEB")) << question.toStdString();
            EXPECT_FALSE(question.contains("It costs")) << question.toStdString();
        } else {
            EXPECT_TRUE(question.contains(c.named)) << question.toStdString();
            const int cost = question.indexOf("It costs the transaction fee of ");
            EXPECT_GE(cost, 0) << question.toStdString();
            // The fee of 2500 units reads 0.00002500. Searching from the cost sentence and
            // searching from the start must find the same place, which means that the fee is not
            // printed anywhere before that sentence. The total cannot disturb the search, as it
            // reads 1.00002500.
            EXPECT_EQ(question.indexOf("0.00002500", cost), question.indexOf("0.00002500")) << question.toStdString();
        }
    }
}

/** The Tab stop a focus widget belongs to (tab_walk::StopName), prefixed by "<entry>." inside an entry. */
std::string TabStopName(SendPage& p, QWidget* focus)
{
    const std::string name = tab_walk::StopName(focus);
    const std::vector<SendCoinsEntry*> entries = p.Entries();
    for (size_t i = 0; focus && i < entries.size(); ++i) {
        if (entries[i]->isAncestorOf(focus)) return std::to_string(i) + "." + name;
    }
    return name;
}

// With coin control and MWEB features on, two recipients and the fee choice open.
TEST_F(QtSendCoins, TabVisitsEveryControlOnceInReadingOrder)
{
    SendPage p("send_tab_walk");
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), true);
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    p.page->addEntry();
    p.page->show();
    // A widget gets the keyboard focus only in the active window, and a window that has merely
    // been shown need not be active on every platform.
    QApplication::setActiveWindow(p.page.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.page.get()));
    // Checked so that the change address field is enabled; a disabled field would be left out of
    // the Tab order.
    p.Child<QCheckBox>("checkBoxCoinControlChange")->setChecked(true);
    // Whether the fee choice starts open or folded is a stored setting. The button to open it is
    // visible only when it is folded, so the press is made only then.
    if (p.Child<QPushButton>("buttonChooseFee")->isVisible()) p.Child<QPushButton>("buttonChooseFee")->click();
    ASSERT_TRUE(p.Child<QWidget>("frameFeeSelection")->isVisible());
    ASSERT_FALSE(regtest.node().mwebActiveAtTip()) << "Peg-In is disabled, so Tab passes it";

    std::vector<std::string> expected{"pushButtonCoinControl", "checkBoxCoinControlChange", "lineEditCoinControlChange",
                                      "pushButtonMWEBPegOut"};
    // Nine stops for each of the two entries make 18. With the four before and the six after them
    // the full circle has 28 stops.
    for (const char* entry : {"0.", "1."}) {
        for (const char* name : {"payTo", "addressBookButton", "pasteButton", "deleteButton", "addAsLabel",
                                 "payAmount:amount", "payAmount:unit", "checkboxSubtractFeeFromAmount",
                                 "useAvailableBalanceButton"}) {
            expected.push_back(std::string(entry) + name);
        }
    }
    // The fee choice is one stop, its checked button (the arrow keys move between the two, as in any
    // exclusive group); the custom fee field is disabled while the recommended fee is chosen.
    for (const char* name : {"buttonMinimizeFee", "radioSmartFee", "confTargetSelector", "sendButton", "clearButton",
                             "addButton"}) {
        expected.push_back(name);
    }

    // The walk needs a known start. The focus may arrive later than the call, so the next line
    // waits for it before the first stop is recorded.
    p.Child<QPushButton>("pushButtonCoinControl")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return p.Child<QPushButton>("pushButtonCoinControl")->hasFocus(); }));
    std::vector<std::string> visited;
    // Records one stop more than the list has, 29 for 28, so that the last one proves that Tab
    // wraps round to the first control. A Tab follows every record, the last included, so the
    // focus ends on the second stop.
    for (size_t i = 0; i <= expected.size(); ++i) {
        visited.push_back(TabStopName(p, QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    std::vector<std::string> wrapped = expected;
    wrapped.push_back(expected.front());
    EXPECT_EQ(visited, wrapped);

    // Shift+Tab goes the same way back.
    std::vector<std::string> back;
    for (size_t i = 0; i <= expected.size(); ++i) {
        back.push_back(TabStopName(p, QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    std::vector<std::string> backwards;
    const size_t count = expected.size();
    // The way back starts at index 1, where the forward walk left the focus. With 28 stops, k = 0
    // gives (1 + 28 - 0) % 28 = 1, k = 1 gives 0, k = 2 gives 27, the last stop, and k = 28 gives
    // 1 again. Adding count before subtracting keeps the unsigned value from going below zero.
    for (size_t k = 0; k <= count; ++k) backwards.push_back(expected[(1 + count - k % count) % count]);
    EXPECT_EQ(back, backwards);
}

// The page's buttons that the keyboard reaches by Alt and a letter, with coin control and MWEB features on: each
// has its letter, and no two controls of the page share one (a shared letter only moves between them).
TEST_F(QtSendCoins, AltLettersOfThePageAreThereAndDistinct)
{
    SendPage p("send_alt_letters");
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), true);
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    p.page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(p.page.get()));
    struct Row {
        const char* button;
        char letter;
    };
    for (const Row& r : {Row{"pushButtonMWEBPegIn", 'p'}, Row{"pushButtonMWEBPegOut", 'o'},
                         Row{"useAvailableBalanceButton", 'b'}, Row{"buttonChooseFee", 'c'},
                         Row{"pushButtonCoinControl", 'i'}}) {
        auto* button = p.Child<QAbstractButton>(r.button);
        EXPECT_EQ(tab_walk::MnemonicLetter(button->text()), QChar(r.letter)) << r.button << ": " << button->text().toStdString();
    }
    std::map<QChar, std::string> claimed;
    // Texts without a letter are skipped. The first control to claim a letter gets it in the map;
    // for a later one emplace() changes nothing and returns the earlier entry, so the failure can
    // name both controls.
    const auto claim = [&](const QString& text, const std::string& name) {
        const QChar letter = tab_walk::MnemonicLetter(text);
        if (letter.isNull()) return;
        const auto [it, fresh] = claimed.emplace(letter, name);
        EXPECT_TRUE(fresh) << "Alt+" << QString(letter).toStdString() << ": " << it->second << " and " << name;
    };
    for (QAbstractButton* button : p.page->findChildren<QAbstractButton*>()) {
        if (button->isVisible()) claim(button->text(), button->objectName().toStdString());
    }
    for (QLabel* label : p.page->findChildren<QLabel*>()) {
        // A label's letter moves the focus to its buddy. Without a buddy the letter has no effect,
        // so such a label cannot clash with anything.
        if (label->isVisible() && label->buddy()) claim(label->text(), label->objectName().toStdString());
    }
}

TEST_F(QtSendCoins, PegInButtonFollowsTheTip)
{
    // The page has to be built while MWEB is still inactive, because the point is the change under
    // an open page. This test also activates MWEB on the shared node, so the tests that need the
    // earlier state must come before it.
    ASSERT_FALSE(regtest.node().mwebActiveAtTip());
    SendPage p("send_pegin_tip");
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    auto* peg_in = p.Child<QPushButton>("pushButtonMWEBPegIn");
    EXPECT_FALSE(peg_in->isEnabled());
    EXPECT_EQ(peg_in->toolTip(), "Pegin is not available until MWEB activation");
    regtest.ActivateMweb();
    // The new tip reaches the page through the event loop after ActivateMweb() has returned, so
    // the state is waited for. The tooltip belongs to the same update and needs no wait of its
    // own.
    EXPECT_TRUE(WaitFor([&] { return peg_in->isEnabled(); })) << "the button still reads the tip of the page's start";
    EXPECT_EQ(peg_in->toolTip(), QString());
}

// The page is built directly and gets no model, a state that SendPage cannot offer. The handlers
// have to return early without touching the entry.
TEST_F(QtSendCoins, WithoutAWalletModelThePegAndBalanceButtonsDoNothing)
{
    // Declared first so that it is destroyed last, after the page; the style likewise has to
    // outlive the page, which was given a plain pointer to it.
    options_test::OptionsGuard guard;
    std::unique_ptr<const PlatformStyle> style{PlatformStyle::forPlatform("other")};
    SendCoinsDialog page(style.get());
    std::vector<send_test::Message> messages;
    QObject::connect(&page, &SendCoinsDialog::message, [&](const QString& title, const QString& text, unsigned int s) {
        messages.push_back({title, text, s});
    });
    const QList<SendCoinsEntry*> entries = page.findChildren<SendCoinsEntry*>();
    ASSERT_EQ(entries.size(), 1);
    SendCoinsEntry* entry = entries[0];
    const QString address = QString::fromStdString(qt_test::RegtestBech32());
    Fill(entry, address.toStdString(), 5 * COIN, "Frank");
    auto* pay_to = entry->findChild<QValidatedLineEdit*>("payTo");
    // Compares every part of the recipient as well as the visible field, since a peg button could
    // change the text or the read-only state while the amount stays as it was. The last line
    // compares pointers: the same single entry must still be there, not a new one with equal
    // contents.
    const auto unchanged = [&] {
        const SendCoinsRecipient r = entry->recipientValue();
        EXPECT_EQ(r.address, address);
        EXPECT_EQ(r.label, "Frank");
        EXPECT_EQ(r.amount, 5 * COIN);
        EXPECT_FALSE(r.subtractFee);
        EXPECT_EQ(r.pegKind, RecipientPegKind::Ordinary);
        EXPECT_EQ(pay_to->text(), address);
        EXPECT_FALSE(pay_to->isReadOnly());
        EXPECT_EQ(page.findChildren<SendCoinsEntry*>(), QList<SendCoinsEntry*>{entry});
    };

    ModalAnswerer unexpected([](QWidget* modal) {
        ADD_FAILURE() << "unexpected box " << modal->metaObject()->className();
        modal->close();
        return true;
    });
    auto* peg_in = page.findChild<QPushButton*>("pushButtonMWEBPegIn");
    ASSERT_TRUE(peg_in->isEnabled()) << "the press reaches the page";
    peg_in->click();
    unchanged();
    // The second press switches the button back, and that path too must leave the entry alone.
    peg_in->click();
    unchanged();
    entry->findChild<QPushButton*>("useAvailableBalanceButton")->click();
    unchanged();
    // The entry is complete and valid, so nothing but the missing model keeps the send from
    // starting.
    page.findChild<QPushButton*>("sendButton")->click();
    unchanged();
    EXPECT_TRUE(messages.empty());
}

// One entry fails on its address and the other on its amount. The page leaves it to the fields to
// show this: no message, no box, and both entries stay.
TEST_F(QtSendCoins, InvalidEntriesStopTheSendQuietly)
{
    SendPage p("send_invalid");
    Fill(p.Entries()[0], "not-an-address", COIN);
    Fill(p.page->addEntry(), qt_test::RegtestBech32(), 0);
    ModalAnswerer unexpected([](QWidget* modal) {
        ADD_FAILURE() << "unexpected box " << modal->metaObject()->className();
        modal->close();
        return true;
    });
    p.Child<QPushButton>("sendButton")->click();
    EXPECT_TRUE(p.messages.empty());
    EXPECT_EQ(p.Entries().size(), 2u);
    // Holds if the field rejects the zero or if its value is not above zero, either of which keeps
    // the entry from being sent.
    EXPECT_FALSE(p.Entries()[1]->findChild<MarluneAmountField*>("payAmount")->checkAmount() &&
                 p.Entries()[1]->findChild<MarluneAmountField*>("payAmount")->amountValue() > 0);
}

TEST_F(QtSendCoins, RecipientListAndPegOut)
{
    SendPage p("send_list");
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    EXPECT_FALSE(p.Child<QWidget>("frameMWEBFeatures")->isHidden());
    // Depends on whether an earlier test has already activated MWEB on the shared node, so the
    // state is asked for and not asserted.
    if (!regtest.node().mwebActiveAtTip()) {
        EXPECT_FALSE(p.Child<QPushButton>("pushButtonMWEBPegIn")->isEnabled());
        EXPECT_EQ(p.Child<QPushButton>("pushButtonMWEBPegIn")->toolTip(), "Pegin is not available until MWEB activation");
    }

    // Removing the only entry leaves a fresh one.
    SendCoinsEntry* only = p.Entries()[0];
    Fill(only, qt_test::RegtestBech32(), COIN);
    only->findChild<QAbstractButton*>("deleteButton")->click();
    ASSERT_EQ(p.Entries().size(), 1u);
    // The pointer is only compared here. The removed entry must not be accessed any more, as its
    // widget may already be on its way to deletion.
    EXPECT_NE(p.Entries()[0], only);
    EXPECT_TRUE(p.Entries()[0]->isUnused());

    // Peg-out keeps one entry and refuses new ones until it is unchecked.
    p.Child<QPushButton>("addButton")->click();
    p.Child<QPushButton>("addButton")->click();
    ASSERT_EQ(p.Entries().size(), 3u);
    auto* peg_out = p.Child<QPushButton>("pushButtonMWEBPegOut");
    // The press reduces three entries to one, because a peg-out pays a single destination.
    peg_out->click();
    ASSERT_TRUE(peg_out->isChecked());
    ASSERT_EQ(p.Entries().size(), 1u);
    auto* pay_to = p.Entries()[0]->findChild<QValidatedLineEdit*>("payTo");
    EXPECT_EQ(pay_to->text(), "Peg-Out Address");
    EXPECT_TRUE(pay_to->isReadOnly());
    p.Child<QPushButton>("addButton")->click();
    EXPECT_EQ(p.Entries().size(), 1u);
    // The button and the function must both refuse. Callers outside the page get a null pointer,
    // which they have to expect while a peg-out is on.
    EXPECT_EQ(p.page->addEntry(), nullptr);
    peg_out->click();
    EXPECT_FALSE(peg_out->isChecked());
    EXPECT_TRUE(pay_to->text().isEmpty());
    EXPECT_FALSE(pay_to->isReadOnly());
    // Clearing the visible text is not enough: if the kind stayed at peg-out, the next ordinary
    // send from this entry would be treated as one.
    EXPECT_EQ(p.Entries()[0]->recipientValue().pegKind, RecipientPegKind::Ordinary);
    p.Child<QPushButton>("addButton")->click();
    EXPECT_EQ(p.Entries().size(), 2u);

    // An address handed to the page during a peg-out ends it and fills the entry.
    p.page->clear();
    peg_out->click();
    const QString address = QString::fromStdString(qt_test::RegtestBech32());
    // The button must be unchecked along with it; otherwise the entry would show an ordinary
    // address while the page still restricted the send to a peg-out.
    p.page->prefillAddress(address);
    EXPECT_FALSE(peg_out->isChecked());
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_EQ(p.Entries()[0]->recipientValue().address, address);

    // Escape clears the page.
    p.page->show();
    // The key goes to the page itself and not to a field, so it is the page's own key handling
    // that is tested.
    QTest::keyClick(p.page.get(), Qt::Key_Escape);
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_TRUE(p.Entries()[0]->isUnused());
}

TEST_F(QtSendCoins, AvailableBalanceLeavesRoomForTheOtherRecipients)
{
    PlainWallet funder("available_funder");
    regtest.Fund(*funder.wallet);
    struct Case {
        CAmount available;
        CAmount expected;
        bool subtract_fee;
    };
    // The other two entries ask for 1 + 2 = 3 coins. Of 10 coins 7 are left, and the fee is then
    // taken from the amount because nothing remains to pay it. Of 2 coins nothing is left: the
    // amount becomes 0, not -1, and the fee box stays off.
    for (const Case c : {Case{10 * COIN, 7 * COIN, true}, Case{2 * COIN, 0, false}}) {
        SCOPED_TRACE(c.available);
        // A new page and wallet in every round, so that the balance is exactly the one payment
        // made below.
        SendPage p("available");
        interfaces::Wallet& wallet = p.wallet.model->walletInterface();
        tx_test::Pay(*funder.wallet, StringToDestination(regtest.NewAddress(wallet)), c.available);
        regtest.Mine(1);
        ASSERT_TRUE(regtest.WaitForWalletSync(wallet));
        Fill(p.page->addEntry(), qt_test::RegtestBech32(), 1 * COIN);
        Fill(p.page->addEntry(), qt_test::RegtestBase58(), 2 * COIN);
        // Two entries were added after it, so the first is the one left empty; its button has to
        // subtract the amounts of the entries that follow.
        SendCoinsEntry* first = p.Entries()[0];
        first->findChild<QPushButton*>("useAvailableBalanceButton")->click();
        EXPECT_EQ(first->recipientValue().amount, c.expected);
        EXPECT_EQ(first->recipientValue().subtractFee, c.subtract_fee);
    }
}

// Guards a restriction that could outlive its button: the peg-out limits the coin choice to MWEB
// coins, and this must end when the button is released, for sends as well as for the available
// balance.
TEST_F(QtSendCoins, AnEndedPegOutNoLongerRestrictsTheCoins)
{
    SendPage p("send_pegmark");
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet);
    auto* peg_out = p.Child<QPushButton>("pushButtonMWEBPegOut");

    const auto use_available = [&] {
        p.Entries()[0]->findChild<QPushButton*>("useAvailableBalanceButton")->click();
        return p.Entries()[0]->recipientValue().amount;
    };

    // Under a peg-out only MWEB coins count, and this wallet has none.
    peg_out->click();
    EXPECT_EQ(use_available(), 0);
    peg_out->click();

    // An ordinary send afterwards spends the transparent coins.
    Fill(p.Entries()[0], qt_test::RegtestBech32(), COIN);
    {
        // With the restriction still in place this send would find no coin, since the wallet holds
        // transparent ones only. The box would not open and a message would appear instead.
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        EXPECT_EQ(confirm.boxes.size(), 1u);
    }
    EXPECT_EQ(p.sent.size(), 1u);
    EXPECT_TRUE(p.messages.empty()) << (p.messages.empty() ? "" : p.messages[0].text.toStdString());

    // Asking again after the peg-out counts every coin.
    peg_out->click();
    EXPECT_EQ(use_available(), 0);
    peg_out->click();
    // A default control sets no restriction, so its result is the full amount that the wallet can
    // spend at this moment, and the button has to arrive at the same figure. It is asked of the
    // wallet because the earlier send has changed the balance.
    wallet::CoinSelectionControl any;
    EXPECT_EQ(use_available(), wallet.spendableBalance(any));
}

TEST_F(QtSendCoins, PaymentRequestLabelIsEscapedAndLateRequestsAreDropped)
{
    SendPage p("send_request");
    regtest.Fund(p.wallet.model->walletInterface());
    const std::string address = qt_test::RegtestBech32();
    SendCoinsRecipient request;
    // The encoded label decodes to "<b>&", which would be read as markup in the rich text of the
    // confirmation. The request stores it decoded, and escaping is left to the place that shows
    // it.
    ASSERT_TRUE(GUIUtil::parsePaymentUri(QString::fromStdString("vorn:" + address + "?amount=1&label=%3Cb%3E%26"), &request));
    ASSERT_EQ(request.label, "<b>&");
    EXPECT_TRUE(p.page->acceptPaymentRequest(request));
    ASSERT_EQ(p.Entries().size(), 1u);

    SendCoinsRecipient late;
    late.address = QString::fromStdString(qt_test::RegtestBase58());
    late.amount = COIN;
    {
        // The second request comes in while the box is open, through the nested event loop in
        // which the page waits for the answer. It is reported as accepted, yet it must not change
        // the entries that the user is just confirming.
        Confirmer confirm(false, [&] { EXPECT_TRUE(p.page->acceptPaymentRequest(late)); });
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
        EXPECT_TRUE(confirm.first().text.contains("1.00000000 VN"));
        // The escaped form of "<b>&" is "&lt;b&gt;&amp;", so the box displays the label literally
        // as it was given.
        EXPECT_TRUE(confirm.first().text.contains(" to '&lt;b&gt;&amp;' (" + QString::fromStdString(address) + ")"))
            << confirm.first().text.toStdString();
        EXPECT_FALSE(confirm.first().text.contains("<b>&")) << "the label never reaches the rich text as it is";
    }
    EXPECT_EQ(p.Entries().size(), 1u) << "the request that came during the confirmation is dropped";
    EXPECT_TRUE(p.sent.empty());

    p.page->clear();
    // The same request goes through once no confirmation is open, so the drop above was due to the
    // moment and not to the request.
    EXPECT_TRUE(p.page->acceptPaymentRequest(late));
    ASSERT_EQ(p.Entries().size(), 1u);
    EXPECT_EQ(p.Entries()[0]->recipientValue().address, late.address);
}

TEST_F(QtSendCoins, CoinControlPanelCopiesAndChangeAddress)
{
    SendPage p("send_panel");
    // The panel is hidden while the feature is off; within the panel, the figures stay hidden
    // until coins have been chosen.
    EXPECT_TRUE(p.Child<QWidget>("frameCoinControl")->isHidden());
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), true);
    EXPECT_FALSE(p.Child<QWidget>("frameCoinControl")->isHidden());
    EXPECT_FALSE(p.Child<QLabel>("labelCoinControlAutomaticallySelected")->isHidden());
    EXPECT_TRUE(p.Child<QWidget>("widgetCoinControl")->isHidden());
    EXPECT_TRUE(p.Child<QLabel>("labelCoinControlInsuffFunds")->isHidden());

    // Copies drop the unit, the estimate sign and the thin spaces.
    struct Copy {
        const char* label;
        QString shown;
        QString copied;
    };
    // The separators are built from their code points because they are hard to tell from ordinary
    // characters in the source.
    const QString thin(QChar(0x2009));
    const QString approx(QChar(0x2248));
    const Copy copies[] = {
        {"labelCoinControlQuantity", "3", "3"},
        {"labelCoinControlAmount", "1.50000000 VN", "1.50000000"},
        {"labelCoinControlAmount", "12" + thin + "345.00000000 VN", "12345.00000000"},
        {"labelCoinControlFee", approx + "0.00012345 VN", "0.00012345"},
        {"labelCoinControlAfterFee", approx + "1.49987655 VN", "1.49987655"},
        {"labelCoinControlBytes", approx + "226", "226"},
        {"labelCoinControlLowOutput", "no", "no"},
        {"labelCoinControlChange", approx + "0.49987655 VN", "0.49987655"},
        {"labelCoinControlChange", "0.00000000", "0.00000000"},
    };
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.label);
        auto* label = p.Child<QLabel>(c.label);
        // One action per label, its copy command, so index 0 is the right one. It is triggered
        // directly, without opening a context menu.
        ASSERT_EQ(label->actions().size(), 1);
        // The text is set by hand so that the copy can be tested for figures that no coin
        // selection here would produce, such as a thousands separator.
        label->setText(c.shown);
        label->actions()[0]->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
    }

    // The custom change address.
    auto* check = p.Child<QCheckBox>("checkBoxCoinControlChange");
    auto* field = p.Child<QValidatedLineEdit>("lineEditCoinControlChange");
    auto* note = p.Child<QLabel>("labelCoinControlChangeLabel");
    EXPECT_FALSE(field->isEnabled());
    const std::string own = regtest.NewAddress(p.wallet.model->walletInterface(), OutputType::BECH32, "Savings");
    // The address book model learns of the new label some time after the wallet has stored it. The
    // note reads the label from that model, so checking the box earlier could show no name.
    ASSERT_TRUE(WaitFor([&] { return p.wallet.model->addressBookModel()->labelOf(QString::fromStdString(own)) == "Savings"; }));
    field->setText(QString::fromStdString(own)); // typed before the box is checked
    // Checking the box must evaluate the text that is already in the field, because no further
    // edit follows that would trigger it.
    check->setChecked(true);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(note->text(), "Savings");
    EXPECT_EQ(note->styleSheet(), "QLabel{color:black;}");

    // One more character turns the wallet's own address into an invalid one, and the warning has
    // to follow the keystroke at once.
    QTest::keyClicks(field, "x");
    EXPECT_EQ(note->text(), "Warning: Invalid Vorn address");
    EXPECT_EQ(note->styleSheet(), "QLabel{color:red;}");

    struct Foreign {
        QMessageBox::StandardButton answer;
        QString field_after;
        QString note_after;
    };
    const QString foreign = QString::fromStdString(qt_test::RegtestBech32());
    for (const Foreign& f : {Foreign{QMessageBox::Cancel, "", ""},
                             Foreign{QMessageBox::Yes, foreign, "Warning: Unknown change address"}}) {
        QString question;
        ModalAnswerer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return false;
            question = box->windowTitle() + "|" + box->text();
            // Cancel is the default, so that a stray Enter while typing does not accept a foreign
            // change address.
            EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Cancel));
            box->button(f.answer)->click();
            return true;
        });
        field->clear();
        // All characters but the last are typed first, and the question is cleared after them. The
        // box must open on the final character, when the address becomes valid, and the handler's
        // text can then only come from that moment.
        QTest::keyClicks(field, foreign.left(foreign.size() - 1));
        question.clear();
        QTest::keyClicks(field, foreign.right(1));
        EXPECT_TRUE(question.startsWith("Confirm custom change address|The address you selected for change is not part of this wallet."));
        // After Cancel the field and the note are both empty; after Yes the address stays, but the
        // note goes on warning about it.
        EXPECT_EQ(field->text(), f.field_after);
        EXPECT_EQ(note->text(), f.note_after);
    }

    check->setChecked(false);
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(note->text().isEmpty());

    // Entries being removed do not count in the figures.
    Fill(p.Entries()[0], qt_test::RegtestBech32(), COIN);
    Fill(p.page->addEntry(), qt_test::RegtestBase58(), 2 * COIN, "", true);
    // These are static members of the dialog, shared by every page in the process, so the page has
    // to rewrite them in full whenever its entries change.
    EXPECT_EQ(CoinControlDialog::recipientAmounts, (QList<CAmount>{COIN, 2 * COIN}));
    EXPECT_TRUE(CoinControlDialog::subtractFeeFromRecipients);
    // The removed entry may exist for a while longer until its deferred deletion. The figures must
    // leave it out at once, and the fee flag has to fall with it, since it was the only entry that
    // had it set.
    p.Entries()[1]->findChild<QAbstractButton*>("deleteButton")->click();
    EXPECT_EQ(CoinControlDialog::recipientAmounts, (QList<CAmount>{COIN}));
    EXPECT_FALSE(CoinControlDialog::subtractFeeFromRecipients);
}

/** Ticks every output row of the coin control dialog, then closes it with OK. */
bool ChooseAllCoins(QWidget* modal, int& chosen)
{
    auto* dialog = qobject_cast<CoinControlDialog*>(modal);
    // Returns false while the rows are still being loaded, so the answerer calls again later.
    // Ticking too early would miss the rows that had yet to come.
    if (!dialog || dialog->isFilling()) return false;
    auto* tree = modal->findChild<QTreeWidget*>("treeWidget");
    if (!tree || tree->topLevelItemCount() == 0) return false;
    chosen = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        // Rows with children are groups and not coins; counting them would make the number of
        // chosen coins too high. A row without children is an output, whether it stands at the top
        // level or under a group.
        if ((*it)->childCount() == 0) {
            (*it)->setCheckState(0, Qt::Checked);
            ++chosen;
        }
    }
    // Called by name and run at once, so the dialog is already closed with its choice when the
    // function returns.
    QMetaObject::invokeMethod(modal, "accept", Qt::DirectConnection);
    return true;
}

TEST_F(QtSendCoins, CoinControlPanelShowsTheChosenCoinsUntilTheFeatureGoesOff)
{
    SendPage p("send_chosen");
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet, 2);
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), true);
    PlainWallet receiver("chosen_receiver");
    Fill(p.Entries()[0], receiver.NewAddress(), COIN);

    int chosen = 0;
    {
        ModalAnswerer answer([&](QWidget* modal) { return ChooseAllCoins(modal, chosen); });
        p.Child<QPushButton>("pushButtonCoinControl")->click();
        EXPECT_EQ(answer.answered(), 1);
    }
    // The funding gave the wallet two coins, and both must have been listed. The quantity in the
    // panel below has to agree with this count.
    ASSERT_EQ(chosen, 2);
    EXPECT_TRUE(p.Child<QLabel>("labelCoinControlAutomaticallySelected")->isHidden());
    EXPECT_FALSE(p.Child<QWidget>("widgetCoinControl")->isHidden());
    EXPECT_EQ(p.Child<QLabel>("labelCoinControlQuantity")->text(), "2");
    EXPECT_TRUE(p.Child<QLabel>("labelCoinControlInsuffFunds")->isHidden());

    // A send spends the chosen coins and forgets them.
    {
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
    }
    ASSERT_EQ(p.sent.size(), 1u);
    const CTransactionRef tx = wallet.transactionById(p.sent[0]);
    ASSERT_TRUE(tx);
    EXPECT_EQ(tx->vin.size(), 2u) << "both chosen coins are spent, though one would do";
    // The choice is forgotten after the send. Kept, it would name coins that are spent by now, and
    // the next send would fail on them.
    EXPECT_FALSE(p.Child<QLabel>("labelCoinControlAutomaticallySelected")->isHidden());
    EXPECT_TRUE(p.Child<QWidget>("widgetCoinControl")->isHidden());

    // Turning the feature off drops the choice.
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(wallet));
    {
        ModalAnswerer answer([&](QWidget* modal) { return ChooseAllCoins(modal, chosen); });
        p.Child<QPushButton>("pushButtonCoinControl")->click();
    }
    EXPECT_FALSE(p.Child<QWidget>("widgetCoinControl")->isHidden());
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), false);
    EXPECT_TRUE(p.Child<QWidget>("frameCoinControl")->isHidden());
    // Turning the feature on again is the actual check: a choice that was merely hidden along with
    // the panel would reappear here.
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), true);
    EXPECT_FALSE(p.Child<QLabel>("labelCoinControlAutomaticallySelected")->isHidden());
    EXPECT_TRUE(p.Child<QWidget>("widgetCoinControl")->isHidden());
}

// A locked wallet derives no MWEB address: Peg-In asks for the passphrase, then shows the address and goes on.
TEST_F(QtSendCoins, PegInFromALockedWalletAsksForThePassphrase)
{
    regtest.ActivateMweb();
    const SecureString passphrase("peg-in passphrase");
    SendPage p("send_pegin_locked", passphrase);
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet, 2);
    ASSERT_TRUE(wallet.isCurrentlyLocked());
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    int asked = 0;
    bool answer = false;
    // Plays both outcomes of the passphrase dialog. While answer is false the wallet stays locked,
    // which is what the page sees when the user cancels.
    QObject::connect(p.wallet.model.get(), &WalletModel::requireUnlock, [&] {
        ++asked;
        if (answer) p.wallet.model->setLockState(false, passphrase);
    });
    auto* peg_in = p.Child<QPushButton>("pushButtonMWEBPegIn");
    ASSERT_TRUE(peg_in->isEnabled());
    auto* pay_to = p.Entries()[0]->findChild<QValidatedLineEdit*>("payTo");

    // The user cancels the passphrase dialog: no peg-in starts.
    peg_in->click();
    EXPECT_EQ(asked, 1);
    // The press had already checked the button, so the page must uncheck it when no address could
    // be derived; else the page would look like a peg-in without a destination.
    EXPECT_FALSE(peg_in->isChecked());
    EXPECT_TRUE(pay_to->text().isEmpty());

    answer = true;
    peg_in->click();
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(peg_in->isChecked());
    EXPECT_TRUE(pay_to->text().startsWith("Peg-In: ")) << pay_to->text().toStdString();
    // The unlock lasts only for deriving the address. This is why the send further down has to ask
    // again.
    EXPECT_TRUE(wallet.isCurrentlyLocked());

    // The send asks once more and pegs in.
    p.Entries()[0]->findChild<MarluneAmountField*>("payAmount")->setAmountValue(COIN);
    {
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
    }
    // One request for the cancelled press, one for the second press and one for the send make
    // three.
    EXPECT_EQ(asked, 3);
    ASSERT_EQ(p.sent.size(), 1u);
    const CTransactionRef tx = wallet.transactionById(p.sent[0]);
    ASSERT_TRUE(tx);
    EXPECT_TRUE(tx->HasMWEBTransaction());
    EXPECT_TRUE(wallet.isCurrentlyLocked());
}

TEST_F(QtSendCoins, PegInSpendsTransparentCoinsAndPegOutMwebCoins)
{
    regtest.ActivateMweb();
    SendPage p("send_pegs");
    interfaces::Wallet& wallet = p.wallet.model->walletInterface();
    regtest.Fund(wallet);
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    auto* peg_in = p.Child<QPushButton>("pushButtonMWEBPegIn");
    auto* peg_out = p.Child<QPushButton>("pushButtonMWEBPegOut");
    ASSERT_TRUE(peg_in->isEnabled());
    EXPECT_TRUE(peg_in->toolTip().isEmpty());
    StealthAddress own_mweb;
    // The peg-in has to show this very address of the wallet, so it is read from the wallet
    // beforehand for comparison.
    ASSERT_TRUE(wallet.mwebAddressIndexOne(own_mweb));
    const QString mweb_text = QString::fromStdString(DestinationToString(own_mweb));

    // Removing the first of several entries unchecks the peg buttons.
    peg_in->click();
    // Unlike a peg-out, a peg-in allows further entries. The first entry is the one that carries
    // the peg, so removing it must end the peg, while the ordinary entry remains.
    p.page->addEntry();
    p.Entries()[0]->findChild<QAbstractButton*>("deleteButton")->click();
    EXPECT_FALSE(peg_in->isChecked());
    p.page->clear();

    // Peg-in, then peg-out: the entry ends as a peg-out.
    peg_in->click();
    auto* pay_to = p.Entries()[0]->findChild<QValidatedLineEdit*>("payTo");
    EXPECT_EQ(pay_to->text(), "Peg-In: " + mweb_text);
    // Switches directly from one kind to the other. The buttons exclude each other, and the text
    // of the peg-in must not remain in the field.
    peg_out->click();
    EXPECT_FALSE(peg_in->isChecked());
    EXPECT_EQ(pay_to->text(), "Peg-Out Address");
    peg_out->click();
    EXPECT_TRUE(pay_to->text().isEmpty());

    peg_in->click();
    p.Entries()[0]->findChild<MarluneAmountField*>("payAmount")->setAmountValue(10 * COIN);
    {
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
        EXPECT_TRUE(confirm.first().text.contains(" to " + mweb_text)) << confirm.first().text.toStdString();
    }
    ASSERT_EQ(p.sent.size(), 1u);
    EXPECT_FALSE(peg_in->isChecked()) << "the page is cleared";
    const CTransactionRef peg_in_tx = wallet.transactionById(p.sent[0]);
    ASSERT_TRUE(peg_in_tx);
    ASSERT_FALSE(peg_in_tx->vin.empty());
    // Looks at the inputs of both kinds, since vin alone would not show an MWEB input.
    for (const CTxInput& input : peg_in_tx->GetAllInputs()) EXPECT_FALSE(input.IsMWEB());
    // The peg-in needs a block before its coins can be spent on the MWEB side; the peg-out below
    // has no others to use.
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(wallet));

    peg_out->click();
    p.Entries()[0]->findChild<MarluneAmountField*>("payAmount")->setAmountValue(COIN);
    QString question;
    {
        Confirmer confirm(true);
        p.Child<QPushButton>("sendButton")->click();
        ASSERT_EQ(confirm.boxes.size(), 1u);
        question = confirm.first().text;
    }
    ASSERT_EQ(p.sent.size(), 2u);
    const CTransactionRef peg_out_tx = wallet.transactionById(p.sent[1]);
    ASSERT_TRUE(peg_out_tx);
    EXPECT_TRUE(peg_out_tx->vin.empty()) << "a peg-out spends MWEB coins only";
    ASSERT_TRUE(peg_out_tx->HasMWEBTransaction());
    // The payment of a peg-out is recorded in the kernels and not in the transaction's outputs, so
    // the amount and the script are read from there.
    const std::vector<PegOutCoin> pegouts = CollectKernelPegOuts(peg_out_tx->mweb_transaction->GetKernels());
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0].GetAmount(), COIN);
    CTxDestination paid;
    ASSERT_TRUE(DestinationFromScript(pegouts[0].GetScriptPubKey(), paid));
    EXPECT_TRUE(wallet.isSpendableDestination(paid)) << "the peg-out pays a fresh address of the wallet";
    // The question must show the real destination, although the entry's field only holds a
    // placeholder text during a peg-out.
    EXPECT_TRUE(question.contains(" to " + QString::fromStdString(DestinationToString(paid)))) << question.toStdString();
}

/** A watch-only wallet that watches coins of another wallet. */
struct WatchOnly {
    // The callback is run from within the page's constructor and uses the funder, the owner and
    // the page's own wallet. The first two are therefore declared before the page, and SendPage
    // must have built its wallet and model by the time it calls.
    WatchOnly()
        : page("watch", {}, {}, [this] { WatchCoinsOfTheOwner(); }, wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS)
    {
    }
    /** Runs before the page reads the balance: the owner's coin, seen by the watch-only wallet. */
    void WatchCoinsOfTheOwner()
    {
        RegtestNode& regtest = RegtestNode::Get();
        regtest.Fund(*funder.wallet);
        watched = regtest.NewAddress(*owner.wallet);
        // The coin goes to the owner, who holds its key; the watch-only wallet learns of it
        // through the import below.
        tx_test::Pay(*funder.wallet, StringToDestination(watched), 10 * COIN);
        regtest.Mine(1);
        // The watched coin, and keys of the owner as the change keypool (private keys are disabled here).
        std::vector<std::string> addresses{watched};
        // Twelve more addresses besides the watched one. A proposal needs a change address, and a
        // wallet without private keys cannot derive one itself.
        for (int i = 0; i < 12; ++i) addresses.push_back(regtest.NewAddress(*owner.wallet));
        UniValue requests(UniValue::VARR);
        for (const std::string& address : addresses) {
            UniValue request(UniValue::VOBJ);
            UniValue script(UniValue::VOBJ);
            script.pushKV("address", address);
            request.pushKV("scriptPubKey", script);
            UniValue pubkeys(UniValue::VARR);
            // The public key lets the wallet solve the script, which it needs in order to estimate
            // the size and to build a proposal. It comes from the owner, the wallet that knows the
            // key.
            pubkeys.push_back(RpcOn(owner.wallet->walletName(), "getaddressinfo", {address})["pubkey"].get_str());
            request.pushKV("pubkeys", pubkeys);
            // Zero makes the wallet rescan the chain from its start. The coin was mined before the
            // import and would otherwise go unnoticed.
            request.pushKV("timestamp", 0);
            request.pushKV("watchonly", true);
            // The watched address stays out of the change pool, so that change does not return to
            // the address whose payment the tests look for.
            if (address != watched) {
                request.pushKV("keypool", true);
                request.pushKV("internal", true);
            }
            requests.push_back(request);
        }
        UniValue params(UniValue::VARR);
        params.push_back(requests);
        const UniValue results = regtest.node().runRpc("importmulti", params, "/wallet/" + page.wallet.name);
        // The call itself can succeed although single requests fail, so each result is checked and
        // printed on failure.
        for (size_t i = 0; i < results.size(); ++i) EXPECT_TRUE(results[i]["success"].get_bool()) << results[i].write();
        EXPECT_TRUE(regtest.WaitForWalletSync(page.wallet.model->walletInterface()));
    }
    // Arguments are strings, but the call distinguishes types: "true" is passed as a boolean and
    // anything else as a string.
    static UniValue RpcOn(const std::string& wallet_name, const std::string& method, const std::vector<std::string>& args)
    {
        UniValue params(UniValue::VARR);
        for (const std::string& arg : args) {
            if (arg == "true") {
                params.push_back(true);
            } else {
                params.push_back(arg);
            }
        }
        return RegtestNode::Get().node().runRpc(method, params, "/wallet/" + wallet_name);
    }
    // The order of these members matters: the page comes last because its constructor already uses
    // the three above it, and it is destroyed first, while the owner's wallet still exists.
    PlainWallet funder{"watch_funder"};
    PlainWallet owner{"watch_owner"};
    std::string watched;
    SendPage page;
};

/** Confirms the proposal, then answers the offer to save with Discard, or with Save and the file dialog. */
struct ProposalAnswers {
    explicit ProposalAnswers(QString path_in) : path(std::move(path_in)) {}
    // One handler for a sequence of boxes. It tells them apart by their buttons: Yes marks the
    // confirmation, Save marks the offer, and whatever else appears is taken for an error box with
    // OK. False means not ready, and the handler is called again.
    bool operator()(QWidget* modal)
    {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // The dialog may be found before it is shown or without the expected name field, in
            // which case the handler waits for the next call.
            if (!dialog->isVisible() || !name) return false;
            file_dialog_seen = true;
            suggested_name = name->text();
            // Typed and accepted at once, so that no directory loading in between can change the name.
            name->setText(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
            return true;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        if (box->button(QMessageBox::Yes)) {
            // Recorded on the first call only, since later calls during the countdown would
            // replace the caption that still shows the seconds.
            if (confirmation.title.isEmpty()) confirmation = send_test::ReadBox(box);
            return send_test::PressWhenEnabled(box, QMessageBox::Yes);
        }
        if (box->button(QMessageBox::Save)) {
            offer = send_test::ReadBox(box);
            EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Discard));
            // An empty path selects Discard, so the same struct serves both ways of ending the
            // offer.
            box->button(path.isEmpty() ? QMessageBox::Discard : QMessageBox::Save)->click();
            return true;
        }
        errors.push_back(send_test::ReadBox(box));
        box->button(QMessageBox::Ok)->click();
        return true;
    }
    QString path;
    bool file_dialog_seen{false};
    QString suggested_name;
    BoxText confirmation;
    BoxText offer;
    std::vector<BoxText> errors;
};

// Reads the binary form. Input that is cut short makes the stream throw, so a truncated file or
// clipboard ends the test with an error instead of giving a half-filled result.
PartiallySignedTransaction DecodeProposal(const std::string& bytes)
{
    PartiallySignedTransaction psbt;
    CDataStream stream(Span<const char>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream >> psbt;
    return psbt;
}

/** The PSBT the clipboard holds in Base64; one without a transaction when it holds none. */
PartiallySignedTransaction ClipboardProposal()
{
    bool invalid = true;
    const std::string bytes = Base64ToString(QApplication::clipboard()->text().toStdString(), &invalid);
    // Keeps other clipboard contents, such as text left from an earlier step, from reaching the
    // decoder. Callers must check unsigned_tx before they use it.
    if (invalid) return {};
    return DecodeProposal(bytes);
}

TEST_F(QtSendCoins, WatchOnlyWalletDraftsUnsignedProposals)
{
    WatchOnly w;
    SendPage& p = w.page;
    EXPECT_EQ(p.Child<QPushButton>("sendButton")->text(), "Cr&eate Unsigned");
    EXPECT_EQ(p.Child<QLabel>("labelBalanceName")->text(), "Watch-only balance:");
    EXPECT_EQ(p.Child<QLabel>("labelBalance")->text(), "10.00000000 VN");
    const std::string to = qt_test::RegtestBech32();
    // Nothing in this test should make the model report a problem, so any such message fails the
    // test, with its text.
    QObject::connect(p.wallet.model.get(), &WalletModel::message, [](const QString&, const QString& text, unsigned int) {
        ADD_FAILURE() << "wallet model: " << text.toStdString();
    });

    // Discard: the proposal stays on the clipboard only.
    Fill(p.Entries()[0], to, 3 * COIN, "Dave");
    auto discard = std::make_shared<ProposalAnswers>(QString());
    {
        // The handler is copied when it is passed on, so the answers are kept behind a shared
        // pointer. Otherwise the records would end up in a copy that the test cannot read.
        ModalAnswerer answer([discard](QWidget* modal) { return (*discard)(modal); });
        p.Child<QPushButton>("sendButton")->click();
    }
    EXPECT_EQ(discard->confirmation.title, "Confirm transaction proposal");
    EXPECT_TRUE(discard->confirmation.yes_caption.startsWith("Create &Unsigned ("))
        << "counting down: " << discard->confirmation.yes_caption.toStdString();
    EXPECT_TRUE(discard->confirmation.text.startsWith("Do you want to draft this transaction?")) ;
    EXPECT_EQ(discard->offer.text, "Unsigned Transaction");
    EXPECT_EQ(discard->offer.informative, "The PSBT has been copied to the clipboard. You can also save it.");
    const PartiallySignedTransaction psbt = ClipboardProposal();
    ASSERT_TRUE(psbt.unsigned_tx);
    EXPECT_EQ(PaidTo(CTransaction(*psbt.unsigned_tx), to), 3 * COIN);
    ASSERT_EQ(psbt.unsigned_tx->vin.size(), 1u);
    // The owner's wallet knows the funding transaction, which ties the proposal's single input to
    // the payment of 10 coins.
    const CTransactionRef funding = w.owner.wallet->transactionById(psbt.unsigned_tx->vin[0].prevout.hash);
    ASSERT_TRUE(funding) << "the proposal spends the watched coin";
    EXPECT_EQ(PaidTo(*funding, w.watched), 10 * COIN);
    for (const CTxIn& in : psbt.unsigned_tx->vin) EXPECT_TRUE(in.scriptWitness.IsEmpty() && in.scriptSig.empty());
    EXPECT_TRUE(p.sent.empty()) << "nothing is committed";
    EXPECT_TRUE(p.Entries()[0]->isUnused()) << "the page is cleared after Discard";

    // Save: the file holds the binary serialization; a failed write says so and keeps the page.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A regular file in the place of a directory makes every path beneath it impossible to create,
    // regardless of the permissions under which the test runs.
    QFile blocker(dir.filePath("plain-file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    struct Save {
        const char* name;
        QString path;
        bool latin1_locale;
        bool written;
    };
    const Save saves[] = {
        {"plain name", dir.filePath("proposal.psbt"), false, true},
        {"under a regular file", dir.filePath("plain-file/proposal.psbt"), false, false},
        {"non-ASCII name under a Latin-1 locale", dir.filePath(QString::fromUtf8("Zahlung-\xc3\xbc\xc3\x9f-\xe2\x82\xac.psbt")), true, true},
    };
    for (const Save& s : saves) {
        SCOPED_TRACE(s.name);
        p.messages.clear();
        // After the failed save the entry is still filled, and it is deliberately used again as it
        // stands. The third case therefore suggests the same file name as the first.
        if (p.Entries()[0]->isUnused()) Fill(p.Entries()[0], to, 2 * COIN, "Erin");
        auto save = std::make_shared<ProposalAnswers>(s.path);
        {
            // The other locale is in force only within this block, while the page writes the file.
            // The test's own check of the path below runs without it.
            std::optional<qt_test::LocaleCodec> latin1;
            if (s.latin1_locale) latin1.emplace("ISO-8859-1");
            ModalAnswerer answer([save](QWidget* modal) { return (*save)(modal); });
            p.Child<QPushButton>("sendButton")->click();
        }
        const std::string clipboard = Base64ToString(QApplication::clipboard()->text().toStdString());
        // Named by the UTF-8 bytes of the text, whatever the locale says.
        const fs::path file(s.path.toUtf8().toStdString());
        if (s.written) {
            EXPECT_TRUE(save->errors.empty());
            EXPECT_TRUE(save->file_dialog_seen);
            // Made from the recipient's label and the amount with its unit, joined by a hyphen.
            EXPECT_EQ(save->suggested_name, "Erin-2.00000000 VN.psbt");
            ASSERT_TRUE(fs::exists(file)) << "the file carries the name as typed; the folder holds "
                                          << QDir(dir.path()).entryList().join(",").toStdString();
            std::ifstream in(file, std::ios::binary);
            const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The file is binary and the clipboard Base64, but both must hold the same bytes.
            EXPECT_EQ(saved, clipboard);
            EXPECT_EQ(CTransaction(*DecodeProposal(saved).unsigned_tx).GetHash(), CTransaction(*DecodeProposal(clipboard).unsigned_tx).GetHash());
            ASSERT_EQ(p.messages.size(), 1u);
            EXPECT_EQ(p.messages[0].title, "PSBT saved");
            EXPECT_EQ(p.messages[0].text, "PSBT saved to disk");
            EXPECT_EQ(p.messages[0].style, 0u);
            EXPECT_TRUE(p.Entries()[0]->isUnused());
        } else {
            // A failed write gives an error box that names the path, and no message through the
            // page's signal. The proposal itself is not lost, since it was put on the clipboard
            // before.
            ASSERT_EQ(save->errors.size(), 1u);
            EXPECT_TRUE(save->errors[0].text.contains(s.path)) << save->errors[0].text.toStdString();
            EXPECT_TRUE(p.messages.empty()) << "no success message";
            EXPECT_FALSE(p.Entries()[0]->isUnused()) << "the entries stay for another try";
        }
    }
}

TEST_F(QtSendCoins, UnsignedProposalIsHandedOutOnlyWhenTheFillSucceeds)
{
    WatchOnly w;
    SendPage& p = w.page;
    // The page's wallet is a forwarding one here as well, so the filling step can be altered while
    // the rest goes to the real wallet.
    interfaces::ForwardingWallet& forwarding = *p.wallet.wallet;
    const std::string to = qt_test::RegtestBech32();
    struct FillCase {
        const char* name;
        TransactionError error;
        bool complete;
    };
    const FillCase cases[] = {
        {"a fill error", TransactionError::SIGHASH_MISMATCH, false},
        {"a complete transaction", TransactionError::OK, true},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        p.messages.clear();
        int fills = 0;
        // Checks what the page asks for: derivation paths are wanted, but signing is not, as this
        // wallet has no keys. The real fill runs first, so the proposal is genuine and only the
        // reported outcome is replaced.
        forwarding.complete_partial_transaction = [&](int sighash_type, bool sign, bool bip32derivs,
                                                      PartiallySignedTransaction& psbt, bool& complete, int* n_signed) {
            ++fills;
            EXPECT_EQ(sighash_type, SIGHASH_ALL);
            EXPECT_FALSE(sign);
            EXPECT_TRUE(bip32derivs);
            EXPECT_EQ(n_signed, nullptr);
            const TransactionError filled =
                forwarding.real().completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
            EXPECT_EQ(filled, TransactionError::OK);
            // Reports the transaction as complete although it is unsigned. The page must still
            // treat it as a proposal to hand out, and not commit it.
            if (c.complete) complete = true;
            return c.error;
        };
        if (p.Entries()[0]->isUnused()) Fill(p.Entries()[0], to, 3 * COIN, "Grace");
        // A marker text: if the fill fails, it must still be there afterwards, which proves that
        // the clipboard was not touched and not merely that it holds no proposal.
        QApplication::clipboard()->setText("left by the user");
        auto answers = std::make_shared<ProposalAnswers>(QString());
        {
            ModalAnswerer answer([answers](QWidget* modal) { return (*answers)(modal); });
            p.Child<QPushButton>("sendButton")->click();
        }
        // The fill runs exactly once, after the confirmation, whatever its result.
        EXPECT_EQ(fills, 1);
        EXPECT_EQ(answers->confirmation.title, "Confirm transaction proposal");
        EXPECT_FALSE(answers->file_dialog_seen);
        EXPECT_TRUE(answers->errors.empty());
        EXPECT_TRUE(p.sent.empty()) << "nothing is committed";
        // With an error nothing may leave the page: the clipboard keeps the user's text, no offer
        // opens, and the ordinary failure message appears. The entries remain, so the second case
        // starts from them.
        if (c.error != TransactionError::OK) {
            EXPECT_EQ(QApplication::clipboard()->text(), "left by the user");
            EXPECT_TRUE(answers->offer.text.isEmpty()) << "no offer to save";
            ASSERT_EQ(p.messages.size(), 1u);
            EXPECT_EQ(p.messages[0].title, "Send Coins");
            EXPECT_EQ(p.messages[0].text, "Transaction creation failed!");
            EXPECT_EQ(p.messages[0].style, ERROR_STYLE);
            EXPECT_FALSE(p.Entries()[0]->isUnused()) << "the entries stay for another try";
        } else {
            EXPECT_EQ(answers->offer.text, "Unsigned Transaction");
            const PartiallySignedTransaction psbt = ClipboardProposal();
            ASSERT_TRUE(psbt.unsigned_tx);
            EXPECT_EQ(PaidTo(CTransaction(*psbt.unsigned_tx), to), 3 * COIN);
            EXPECT_TRUE(p.messages.empty());
            EXPECT_TRUE(p.Entries()[0]->isUnused()) << "the page is cleared after Discard";
        }
    }
}

// Makes pictures for people to look at; what the test itself asserts is that both could be saved
// and that nothing was sent.
TEST_F(QtSendCoins, ScreenshotsOfThePageAndTheConfirmation)
{
    SendPage p("send_shots");
    regtest.Fund(p.wallet.model->walletInterface());
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::CoinControlFeatures), true);
    p.wallet.options.setData(p.wallet.options.index(OptionsModel::MWEBFeatures), true);
    PlainWallet receiver("shots_receiver");
    Fill(p.Entries()[0], receiver.NewAddress(), 12 * COIN, "Rent");
    Fill(p.page->addEntry(), receiver.NewAddress(), COIN / 2, "Coffee", true);
    p.Child<QPushButton>("buttonChooseFee")->click();
    // Passes the balance in directly, so that the picture does not depend on when the page next
    // updates it.
    p.page->setBalance(p.wallet.model->walletInterface().balanceSummary());
    p.page->resize(850, 700);
    p.page->show();
    ASSERT_TRUE(WaitFor([&] { return p.page->isVisible(); }));
    EXPECT_FALSE(qt_test::SaveScreenshot(p.page.get(), "sendcoins_page").isEmpty());

    p.page->clear();
    // Back to a single recipient, so that the picture shows the question with the recipient in it
    // and not the hint to the details.
    Fill(p.Entries()[0], receiver.NewAddress(), 12 * COIN, "Rent");
    bool grabbed = false;
    ModalAnswerer shoot([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // A box that is not visible yet would give an empty picture, so the handler waits for a
        // later call.
        if (!box || !box->isVisible()) return false;
        grabbed = !qt_test::SaveScreenshot(box, "sendcoins_confirmation").isEmpty();
        // Cancel works during the countdown too, so there is no wait, and the wallet keeps its
        // coins.
        box->button(QMessageBox::Cancel)->click();
        return true;
    });
    p.Child<QPushButton>("sendButton")->click();
    EXPECT_TRUE(grabbed);
    EXPECT_TRUE(p.sent.empty());
}

} // namespace
