// The PSBT dialog over real wallets of the regtest node: the status and
// buttons after loading, signing and broadcasting, the summary (peg-outs and
// MWEB outputs included), copying and saving the transaction.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Transaction.h>
#include <psbt.h>
#include <qt/clientmodel.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/records.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WaitFor;

// These are compared as whole strings with the label's style sheet, so they must match the
// dialog's text down to the spaces.
const QString GREEN("QLabel { background-color : lightgreen }");
const QString ORANGE("QLabel { background-color : orange }");
const QString RED("QLabel { background-color : red }");

// The raw binary form of a PSBT. Its Base64 text is what the clipboard gets, and the bytes
// themselves are what a saved file holds, so CopyAndSave checks both against this one function.
std::string Serialized(const PartiallySignedTransaction& psbt)
{
    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << psbt;
    return stream.str();
}

// Throws instead of returning an empty PSBT, so that an unreadable text ends the test with the
// parser's reason and not with a confusing failure later on.
PartiallySignedTransaction FromBase64(const std::string& text)
{
    PartiallySignedTransaction psbt;
    std::string error;
    if (!ParsePSBTBase64(psbt, text, error)) throw std::runtime_error("bad PSBT: " + error);
    return psbt;
}

/** A dialog's widgets by their object names. */
struct DialogView {
    // findChild gives null for a name that does not exist, so a renamed widget is reported here,
    // before a test uses the pointer. EXPECT_TRUE is used because the ASSERT macros return from
    // the function and cannot stand in a constructor.
    explicit DialogView(PSBTOperationsDialog& dialog)
        : status(dialog.findChild<QLabel*>("statusBar")),
          summary(dialog.findChild<QTextEdit*>("transactionDescription")),
          sign(dialog.findChild<QPushButton*>("signTransactionButton")),
          broadcast(dialog.findChild<QPushButton*>("broadcastTransactionButton")),
          copy(dialog.findChild<QPushButton*>("copyToClipboardButton")),
          save(dialog.findChild<QPushButton*>("saveButton"))
    {
        EXPECT_TRUE(status && summary && sign && broadcast && copy && save);
    }
    // The pointers are borrowed from the dialog, which owns the widgets. A view may be a
    // temporary, as in DialogView(*dialog).summary, but it must not be used after the dialog is
    // gone.
    QLabel* status;
    QTextEdit* summary;
    QPushButton* sign;
    QPushButton* broadcast;
    QPushButton* copy;
    QPushButton* save;
};

/** A wallet that fills PSBTs as the real one does but finds no input it could sign. */
class NoSignableInputs : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs,
                                                PartiallySignedTransaction& psbt, bool& complete, int* n_signed) override
    {
        // The wrapped wallet does its work first, so the error, the PSBT data and the complete
        // flag are the real ones. Only the reported count is replaced afterwards.
        const TransactionError error =
            ForwardingWallet::completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
        // The count is an optional output: callers that do not need it pass null.
        if (n_signed) *n_signed = 0;
        return error;
    }
};

/**
 * A signer wallet holding one matured coin at a bech32 address, and a
 * watch-only wallet that imported that address's public key and funds PSBTs.
 */
class QtPSBT : public ::testing::Test
{
protected:
    // Sets up the two wallets in a fixed order: the signer first, since its address receives the
    // coin and its public key is what the watch-only wallet imports later.
    QtPSBT()
    {
        signer = NewModel("psbt_signer", 0);
        const std::string coin_address = regtest.NewAddress(signer->walletInterface());
        // Asked for the sake of the public key, which the import below needs and which a bech32
        // address does not reveal.
        const UniValue info = WalletRpc(signer_name, "getaddressinfo", Params({coin_address}));
        regtest.MineTo(1, coin_address);
        // A block reward can be spent only after 100 further blocks. Without them the coin from
        // the block above would not be available for funding.
        regtest.Mine(100);
        // Wallets follow the chain with a delay, so the balance is not relied on before the wallet
        // has caught up. A constructor cannot use ASSERT_TRUE, so a timeout here is recorded but
        // does not stop the case.
        EXPECT_TRUE(regtest.WaitForWalletSync(signer->walletInterface()));

        watch = NewModel("psbt_watch", wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        // The third argument asks for a rescan and must be a JSON boolean, hence the index 2. The
        // coin was mined before this import, so without the rescan the new wallet would not find
        // it.
        WalletRpc(watch_name, "importpubkey", Params({info["pubkey"].get_str(), "", "true"}, {2}));
        EXPECT_TRUE(regtest.WaitForWalletSync(watch->walletInterface()));
        change_address = regtest.NewAddress(signer->walletInterface());
        // Payee and change both belong to the signer. The legacy type makes the payee's address
        // differ in form from the bech32 coin address.
        pay_address = regtest.NewAddress(signer->walletInterface(), OutputType::LEGACY);
    }

    // The node is shared by all cases and outlives the fixture, so the wallets are unloaded here.
    // The destructor body runs before the members are destroyed, which means that the models still
    // exist.
    ~QtPSBT() override
    {
        for (std::unique_ptr<WalletModel>& model : models) model->walletInterface().unloadFromList();
    }

    // Builds the positional arguments of an RPC call. Values are JSON strings except at the
    // indexes in bools, where the text "true" becomes true and any other text false: ({key, "",
    // "true"}, {2}) gives a key, an empty string and the boolean true.
    static UniValue Params(const std::vector<std::string>& values, const std::vector<size_t>& bools = {})
    {
        UniValue params(UniValue::VARR);
        for (size_t i = 0; i < values.size(); ++i) {
            if (std::find(bools.begin(), bools.end(), i) != bools.end()) {
                params.push_back(values[i] == "true");
            } else {
                params.push_back(values[i]);
            }
        }
        return params;
    }

    UniValue WalletRpc(const std::string& wallet, const std::string& method, const UniValue& params)
    {
        try {
            // The path selects the wallet, which is needed because the node has several loaded at
            // once.
            return regtest.node().runRpc(method, params, "/wallet/" + wallet);
        } catch (const UniValue& error) {
            // The node reports RPC errors by throwing a UniValue, which is not a std::exception.
            // Rethrown as a runtime_error, the message appears in the test's output together with
            // the method's name.
            throw std::runtime_error(method + ": " + error.write());
        }
    }

    /** A model over a new wallet of the node, held until the case ends; wrap may put a handle around the wallet. */
    WalletModel* NewModel(const std::string& stem, uint64_t flags,
                          const std::function<std::unique_ptr<interfaces::Wallet>(std::unique_ptr<interfaces::Wallet>)>& wrap = {})
    {
        // The stem decides which name member is set, and WalletRpc calls use that member later.
        // Any stem besides the two known ones shares other_name, so a second such wallet in one
        // case would replace the name but not the model.
        std::string& name = stem == "psbt_signer" ? signer_name : stem == "psbt_watch" ? watch_name : other_name;
        // The running test's name keeps wallets of different cases apart in the shared node:
        // StatusAfterLoading, for example, gets psbt_signer_StatusAfterLoading.
        name = stem + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet(name, {}, flags);
        // wrap takes over the handle and returns the one that the model will use, so a test can
        // change single answers of a real wallet.
        if (wrap) wallet = wrap(std::move(wallet));
        models.push_back(std::make_unique<WalletModel>(std::move(wallet), client, nullptr));
        // This pointer stays good when the vector grows, because growing moves the unique_ptrs and
        // not the models they own.
        return models.back().get();
    }

    /** The watch-only wallet's funded, unsigned PSBT paying amount to the payee, change to the signer. */
    PartiallySignedTransaction FundedPsbt(CAmount amount)
    {
        UniValue outputs(UniValue::VARR);
        UniValue out(UniValue::VOBJ);
        // Each output is an object with the address as its key and the amount as its value.
        out.pushKV(pay_address, ValueFromAmountText(amount));
        outputs.push_back(out);
        UniValue options(UniValue::VOBJ);
        // Sends the change to the signer's address instead of letting the watch-only wallet choose
        // one. Tests also look for this address in the summary.
        options.pushKV("changeAddress", change_address);
        // The funding wallet holds the coin without its private key, so watch-only coins have to
        // be allowed.
        options.pushKV("includeWatching", true);
        options.pushKV("fee_rate", 10);
        UniValue params(UniValue::VARR);
        // An empty list of inputs leaves the choice of coins to the wallet.
        params.push_back(UniValue(UniValue::VARR));
        params.push_back(outputs);
        // The lock time. It is passed only because the options come after it in the positional
        // arguments.
        params.push_back(0);
        params.push_back(options);
        const UniValue result = WalletRpc(watch_name, "walletcreatefundedpsbt", params);
        return FromBase64(result["psbt"].get_str());
    }

    // Turns an amount in the smallest unit into a JSON number by way of decimal text, so no
    // floating-point rounding can occur: 123456789 becomes 1.23456789.
    static UniValue ValueFromAmountText(CAmount amount)
    {
        UniValue value;
        // Omit leaves out the digit group separators, which a JSON number must not contain.
        value.setNumStr(MarluneUnits::formatAmount(MarluneUnits::WholeCoin, amount, false, SeparatorStyle::Omit).toStdString());
        return value;
    }

    // Loads the PSBT before returning, so status, buttons and summary can be checked without
    // showing the dialog. It has no parent and belongs to the caller; as a local of the test body
    // it goes away before the model and the client.
    std::unique_ptr<PSBTOperationsDialog> Dialog(WalletModel& model, const PartiallySignedTransaction& psbt)
    {
        auto dialog = std::make_unique<PSBTOperationsDialog>(nullptr, &model, &client);
        dialog->loadPartialTransaction(psbt);
        dialog->resize(700, 360);
        return dialog;
    }

    RegtestNode& regtest{RegtestNode::Get()};
    // The order of the members from here to models matters. They are destroyed from the bottom up:
    // the wallet models go before the client they were given, the client before the options, and
    // the guard last.
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{regtest.node(), &options};
    std::vector<std::unique_ptr<WalletModel>> models;
    std::string signer_name, watch_name, other_name;
    // Borrowed from models, which owns both.
    WalletModel* signer{nullptr};
    WalletModel* watch{nullptr};
    std::string change_address;
    std::string pay_address;
};

TEST_F(QtPSBT, StatusAfterLoading)
{
    // Shared by several rows below, and therefore never changed: the signed variant is made from a
    // copy.
    const PartiallySignedTransaction unsigned_psbt = FundedPsbt(100000000);
    // A wallet with private keys that knows none of the inputs' keys: it counts no signable input.
    WalletModel* keyless = NewModel("psbt_keyless", wallet::WALLET_FLAG_BLANK_WALLET, [](std::unique_ptr<interfaces::Wallet> w) {
        return std::unique_ptr<interfaces::Wallet>(std::make_unique<NoSignableInputs>(std::move(w)));
    });

    PartiallySignedTransaction signed_psbt = unsigned_psbt;
    bool complete = false;
    // Signs through the wallet interface and not through a dialog, so the rows for a signed PSBT
    // do not depend on the Sign button.
    ASSERT_EQ(signer->walletInterface().completePartialTransaction(1, true, true, signed_psbt, complete), TransactionError::OK);
    ASSERT_TRUE(complete);

    // An input whose spent output neither the PSBT nor the wallet knows.
    CMutableTransaction unknown_tx;
    // The spent transaction id is made up, so no wallet can supply the value or the script of this
    // input.
    unknown_tx.vin.emplace_back(COutPoint(uint256S("ab"), 0));
    unknown_tx.vout.emplace_back(5000, ScriptForDestination(StringToDestination(pay_address)));
    const PartiallySignedTransaction unknown_input(unknown_tx);

    // One wallet and PSBT pair with the state expected right after loading. The pointers refer to
    // objects local to this test, which outlive the table.
    struct Row {
        const char* what;
        WalletModel* wallet;
        const PartiallySignedTransaction* psbt;
        QString status;
        QString style;
        bool sign;
        bool broadcast;
        //! The button that has the focus (and is the default) once the dialog shows.
        const char* focused;
    };
    const std::vector<Row> rows{
        {"watch-only wallet", watch, &unsigned_psbt,
         "Transaction still needs signature(s). (But this wallet cannot sign transactions.)", ORANGE, false, false, "closeButton"},
        {"signer", signer, &unsigned_psbt, "Transaction still needs signature(s).", GREEN, true, false,
         "signTransactionButton"},
        {"wallet without keys to sign with", keyless, &unsigned_psbt,
         "Transaction still needs signature(s). (But this wallet does not have the right keys.)", ORANGE, false, false,
         "closeButton"},
        {"signed, in the watch-only wallet", watch, &signed_psbt,
         "Transaction is fully signed and ready for broadcast.", GREEN, false, true, "broadcastTransactionButton"},
        {"signed, in the signer", signer, &signed_psbt, "Transaction is fully signed and ready for broadcast.", GREEN,
         false, true, "broadcastTransactionButton"},
        {"unknown input", signer, &unknown_input, "Transaction is missing some information about inputs.", ORANGE, false,
         false, "closeButton"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new dialog for each row, so no status or focus carries over from the row before.
        std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*r.wallet, *r.psbt);
        DialogView view(*dialog);
        EXPECT_EQ(view.status->text(), r.status);
        EXPECT_EQ(view.status->styleSheet(), r.style);
        EXPECT_EQ(view.sign->isEnabled(), r.sign);
        EXPECT_EQ(view.broadcast->isEnabled(), r.broadcast);
        // Copying and saving stay possible in every state here, even when the wallet can neither
        // sign nor broadcast.
        EXPECT_TRUE(view.copy->isEnabled() && view.save->isEnabled());
        // Opened with the focus on the next step's button, not in the text view: Space presses it.
        auto* focused = dialog->findChild<QPushButton*>(r.focused);
        ASSERT_NE(focused, nullptr);
        EXPECT_TRUE(focused->isDefault());
        dialog->show();
        // focusWidget() gives a result only while one of the application's windows is active. The
        // activation may arrive later through the event loop, hence the waiting below.
        QApplication::setActiveWindow(dialog.get());
        EXPECT_TRUE(qt_test::WaitFor([&] { return QApplication::focusWidget() == focused; }))
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
    }

    // The summary: each output with its address, the fee, the total in every unit, the unsigned inputs.
    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*signer, unsigned_psbt);
    // toPlainText() drops the markup of the rich text, so the checks do not depend on the
    // formatting.
    const QString summary = DialogView(*dialog).summary->toPlainText();
    // 100000000 in the smallest unit is 1.00000000 in whole coins.
    EXPECT_TRUE(summary.contains(QString("* Sends 1.00000000 VN to %1").arg(QString::fromStdString(pay_address))))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(QString::fromStdString(change_address))) << summary.toStdString();
    EXPECT_TRUE(summary.contains("* Pays transaction fee: ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Total Amount:")) << summary.toStdString();
    EXPECT_TRUE(summary.contains(" mVN or ")) << summary.toStdString();
    EXPECT_TRUE(summary.contains("Transaction has 1 unsigned inputs.")) << summary.toStdString();

    std::unique_ptr<PSBTOperationsDialog> unknown = Dialog(*signer, unknown_input);
    const QString unknown_summary = DialogView(*unknown).summary->toPlainText();
    // The fee is the value of the inputs minus that of the outputs. With one input's value unknown
    // it cannot be worked out, and the dialog then leaves out the total as well.
    EXPECT_TRUE(unknown_summary.contains("* Unable to calculate transaction fee or total transaction amount."))
        << unknown_summary.toStdString();
    EXPECT_FALSE(unknown_summary.contains("Total Amount")) << unknown_summary.toStdString();
}

TEST_F(QtPSBT, LoadAndSignFailures)
{
    // The spent output's index lies beyond the outputs of the transaction given for it.
    const CMutableTransaction previous = [] {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256S("cd"), 0));
        mtx.vout.emplace_back(7000, CScript() << OP_TRUE);
        return mtx;
    }();
    CMutableTransaction spend;
    // The id matches the transaction attached below, which has one output with index 0. Index 5 is
    // thus the only thing wrong with this input.
    spend.vin.emplace_back(COutPoint(previous.ComputeTxid(), 5));
    spend.vout.emplace_back(5000, CScript() << OP_TRUE);
    PartiallySignedTransaction missing(spend);
    missing.inputs[0].non_witness_utxo = MakeTransactionRef(previous);

    std::unique_ptr<PSBTOperationsDialog> failed = Dialog(*signer, missing);
    DialogView failed_view(*failed);
    EXPECT_EQ(failed_view.status->text(), QString("Failed to load transaction: Inputs missing or spent"));
    EXPECT_EQ(failed_view.status->styleSheet(), RED);
    EXPECT_FALSE(failed_view.sign->isEnabled());
    EXPECT_FALSE(failed_view.broadcast->isEnabled());
    // After a failed load the summary stays empty, and neither signing nor broadcasting is
    // offered.
    EXPECT_TRUE(failed_view.summary->toPlainText().isEmpty());

    // A stored hash type other than the one the dialog signs with.
    PartiallySignedTransaction other_hash = FundedPsbt(50000000);
    // Changed after funding, so the PSBT is otherwise one that the signer can complete.
    other_hash.inputs[0].sighash_type = 2;
    std::unique_ptr<PSBTOperationsDialog> mismatch = Dialog(*signer, other_hash);
    DialogView mismatch_view(*mismatch);
    // Loading does not object to the stored hash type: Sign is offered, and the mismatch is
    // reported only after the click.
    ASSERT_TRUE(mismatch_view.sign->isEnabled());
    QTest::mouseClick(mismatch_view.sign, Qt::LeftButton);
    EXPECT_EQ(mismatch_view.status->text(),
              QString("Failed to sign transaction: Specified sighash value does not match value stored in PSBT"));
    EXPECT_EQ(mismatch_view.status->styleSheet(), RED);
    EXPECT_FALSE(mismatch_view.broadcast->isEnabled());

    // A wallet that can add no signature.
    std::unique_ptr<PSBTOperationsDialog> watch_dialog = Dialog(*watch, FundedPsbt(50000000));
    // Called directly, because Sign is disabled for this wallet and a click on a disabled button
    // does nothing.
    watch_dialog->signTransaction();
    DialogView watch_view(*watch_dialog);
    EXPECT_EQ(watch_view.status->text(), QString("Could not sign any more inputs."));
    // Adding no signature counts as a warning, so the colour is orange. Red goes with the two
    // failures above.
    EXPECT_EQ(watch_view.status->styleSheet(), ORANGE);
    EXPECT_FALSE(watch_view.broadcast->isEnabled());
}

// Tab goes through the summary and the enabled buttons in reading order and comes back.
TEST_F(QtPSBT, TabVisitsEveryControlOnceInReadingOrder)
{
    // order holds object names starting with the summary, where the walk begins. A disabled button
    // takes no focus, so it must not be listed.
    struct Case {
        const char* what;
        bool sign;
        std::vector<std::string> order;
    };
    // Broadcast is in neither list because the PSBT is unsigned. The watch-only wallet loses Sign
    // as well, which leaves four stops instead of five.
    const std::vector<Case> cases{
        {"to sign", true,
         {"transactionDescription", "signTransactionButton", "copyToClipboardButton", "saveButton", "closeButton"}},
        {"watch-only", false, {"transactionDescription", "copyToClipboardButton", "saveButton", "closeButton"}},
    };
    const PartiallySignedTransaction psbt = FundedPsbt(100000000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same PSBT, so the difference in the order comes from the wallet
        // alone.
        std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(c.sign ? *signer : *watch, psbt);
        ASSERT_TRUE(tab_walk::Begin(dialog.get(), dialog->findChild<QWidget*>("transactionDescription")));
        tab_walk::ExpectLoop(c.order);
    }
}

TEST_F(QtPSBT, SignAndBroadcast)
{
    const PartiallySignedTransaction psbt = FundedPsbt(200000000);
    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*signer, psbt);
    DialogView view(*dialog);
    dialog->show();
    // Waits until the window is really on the screen, so that the picture shows the finished
    // dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    qt_test::SaveScreenshot(dialog.get(), "psbt_dialog_incomplete");

    ASSERT_TRUE(view.sign->isEnabled());
    // From the keyboard: Space signs, and once the transaction is complete, the broadcast is the next step, the
    // default button with the focus.
    QApplication::setActiveWindow(dialog.get());
    // keyClick sends the key straight to the given widget, focused or not. Waiting for the focus
    // first shows that a real key press would reach Sign too.
    ASSERT_TRUE(qt_test::WaitFor([&] { return view.sign->hasFocus(); }));
    QTest::keyClick(view.sign, Qt::Key_Space);
    EXPECT_EQ(view.status->text(), QString("Signed transaction successfully. Transaction is ready to broadcast."));
    EXPECT_EQ(view.status->styleSheet(), GREEN);
    EXPECT_TRUE(view.broadcast->isEnabled());
    // Sign stays enabled after success; only the default and the focus pass to Broadcast. The
    // second click further down needs this.
    EXPECT_TRUE(view.sign->isEnabled());
    EXPECT_TRUE(view.broadcast->isDefault());
    EXPECT_FALSE(view.sign->isDefault());
    EXPECT_TRUE(view.broadcast->hasFocus()) << tab_walk::StopName(QApplication::focusWidget());
    // The line that counts the unsigned inputs is gone, which shows that the summary was written
    // anew after signing.
    EXPECT_FALSE(view.summary->toPlainText().contains("unsigned inputs"));
    qt_test::SaveScreenshot(dialog.get(), "psbt_dialog_complete");

    // Signing again: already complete.
    QTest::mouseClick(view.sign, Qt::LeftButton);
    EXPECT_EQ(view.status->text(), QString("Signed transaction successfully. Transaction is ready to broadcast."));

    QTest::mouseClick(view.broadcast, Qt::LeftButton);
    const QString prefix("Transaction broadcast successfully! Transaction ID: ");
    ASSERT_TRUE(view.status->text().startsWith(prefix)) << view.status->text().toStdString();
    EXPECT_EQ(view.status->styleSheet(), GREEN);
    const std::string txid = view.status->text().mid(prefix.size()).toStdString();
    // The id known before signing still holds. The coin lies at a bech32 address, so its signature
    // goes into the witness, which is not part of the transaction id.
    EXPECT_EQ(txid, psbt.unsigned_tx->ComputeTxid().ToHexText());
    UniValue params(UniValue::VARR);
    params.push_back(txid);
    // getmempoolentry fails for a transaction that the mempool does not have, so the absence of an
    // exception proves that it arrived there.
    EXPECT_NO_THROW(regtest.Rpc("getmempoolentry", params));

    // Once more while the mempool holds it: the same success.
    QTest::mouseClick(view.broadcast, Qt::LeftButton);
    EXPECT_EQ(view.status->text(), prefix + QString::fromStdString(txid));
}

// A locked signer: Sign asks for the passphrase first, signs, and locks the wallet again.
TEST_F(QtPSBT, SigningWithALockedWalletAsksForThePassphrase)
{
    const SecureString passphrase("psbt passphrase");
    ASSERT_TRUE(signer->encryptWithPassphrase(true, passphrase));
    // Encrypting leaves the wallet locked, which is the state this case starts from.
    ASSERT_EQ(signer->encryptionState(), WalletModel::Locked);
    int asked = 0;
    bool answer = false;
    // Takes the place of the passphrase dialog. The slot runs inside the emit, so the wallet is
    // already unlocked when the signing code goes on. While answer is false it does nothing, which
    // is what a cancelled dialog amounts to.
    QObject::connect(signer, &WalletModel::requireUnlock, [&] {
        ++asked;
        if (answer) signer->setLockState(false, passphrase);
    });

    // Funding goes through the watch-only wallet, so the locked signer is no obstacle.
    const PartiallySignedTransaction psbt = FundedPsbt(150000000);
    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*signer, psbt);
    DialogView view(*dialog);
    dialog->show();
    // A locked wallet still holds the keys, so Sign is offered, unlike with the watch-only wallet.
    ASSERT_TRUE(view.sign->isEnabled());

    // The user cancels the passphrase dialog: nothing is signed, and the status says why.
    QTest::mouseClick(view.sign, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(view.status->text(), QString("Cannot sign inputs while wallet is locked."));
    EXPECT_EQ(view.status->styleSheet(), ORANGE);
    EXPECT_FALSE(view.broadcast->isEnabled());

    answer = true;
    QTest::mouseClick(view.sign, Qt::LeftButton);
    // One more request for one more click: the cancelled attempt is not remembered, and a single
    // click does not ask twice.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(view.status->text(), QString("Signed transaction successfully. Transaction is ready to broadcast."));
    EXPECT_TRUE(view.broadcast->isEnabled());
    EXPECT_EQ(signer->encryptionState(), WalletModel::Locked);
}

TEST_F(QtPSBT, BroadcastRefusesFeeAboveCeiling)
{
    // Spend the signer's coin with 10000001 tovranis left as fee.
    const UniValue coins = WalletRpc(signer_name, "listunspent", UniValue(UniValue::VARR));
    // The fixture's matured reward is the signer's one spendable coin, so the amount computed
    // below does not depend on a choice of coins.
    ASSERT_EQ(coins.size(), 1u);
    const UniValue& coin = coins[0];
    CAmount coin_value = 0;
    // Reads the decimal text of the amount back into the smallest unit without going through a
    // double.
    ASSERT_TRUE(MarluneUnits::parseAmount(MarluneUnits::WholeCoin, QString::fromStdString(coin["amount"].getValStr()), &coin_value));

    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256S(coin["txid"].get_str()), coin["vout"].get_int()));
    // There is one output and no change, so what it leaves of the coin is the fee: the ceiling
    // plus one, the smallest fee above the limit.
    mtx.vout.emplace_back(coin_value - PSBTOperationsDialog::BROADCAST_FEE_CEILING - 1,
                          ScriptForDestination(StringToDestination(pay_address)));
    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*signer, PartiallySignedTransaction(mtx));
    DialogView view(*dialog);
    // The PSBT made from the bare transaction says nothing about the spent output. The signer
    // knows the coin and supplies it, which the unknown input in StatusAfterLoading lacks.
    QTest::mouseClick(view.sign, Qt::LeftButton);
    // The fee does not stop the signing. It is checked when broadcasting, so the button must be
    // enabled first.
    ASSERT_TRUE(view.broadcast->isEnabled()) << view.status->text().toStdString();
    QTest::mouseClick(view.broadcast, Qt::LeftButton);
    EXPECT_EQ(view.status->text(),
              QString("Transaction broadcast failed: Fee exceeds maximum configured by user (e.g. -maxtxfee, maxfeerate)"));
    EXPECT_EQ(view.status->styleSheet(), RED);
    UniValue params(UniValue::VARR);
    params.push_back(mtx.ComputeTxid().ToHexText());
    // Rpc lets the node's UniValue error through, while WalletRpc turns it into a runtime_error.
    // The missing entry shows that the refused transaction did not reach the mempool.
    EXPECT_THROW(regtest.Rpc("getmempoolentry", params), UniValue);

    // Incomplete: nothing to extract.
    std::unique_ptr<PSBTOperationsDialog> incomplete = Dialog(*signer, FundedPsbt(1000000));
    // Called directly, since the button is disabled as long as signatures are missing.
    incomplete->broadcastTransaction();
    EXPECT_EQ(DialogView(*incomplete).status->text(), QString("Unknown error processing transaction."));
    EXPECT_EQ(DialogView(*incomplete).status->styleSheet(), RED);
}

TEST_F(QtPSBT, DisplayUnitOnlyForTheTotal)
{
    // Set before the dialog is created, because the summary is written while the PSBT is loaded.
    options.changeDisplayUnit(MarluneUnits::MilliCoin);
    const PartiallySignedTransaction psbt = FundedPsbt(123456789);
    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*signer, psbt);
    const QString summary = DialogView(*dialog).summary->toPlainText();
    CAmount total = 0;
    // Payment and change together. The expected total is this sum, so the fee is not part of it.
    for (const CTxOut& out : psbt.unsigned_tx->vout) total += out.nValue;

    // Outputs and fee in whole coins; the total in the display unit, then the others in list order.
    EXPECT_TRUE(summary.contains("* Sends 1.23456789 VN to ")) << summary.toStdString();
    const QString milli = MarluneUnits::formatAmountWithName(MarluneUnits::MilliCoin, total);
    const QString coin = MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, total);
    const QString micro = MarluneUnits::formatAmountWithName(MarluneUnits::MicroCoin, total);
    // The rich text puts its own spaces into the digit groups: compare without any blank.
    const auto squeezed = [](const QString& text) {
        // Drops every blank from both sides of the comparison, including non-breaking ones: "1
        // 234.5 mVN" becomes "1234.5mVN".
        QString out;
        for (const QChar c : text) {
            if (!c.isSpace()) out.append(c);
        }
        return out;
    };
    EXPECT_TRUE(squeezed(summary).contains(squeezed("Total Amount: " + milli))) << summary.toStdString();
    // The unit chosen for display is not repeated in the brackets: whole coins come first, then
    // the micro unit, then what is left.
    EXPECT_TRUE(squeezed(summary).contains(squeezed("(=" + coin + " or " + micro + " or "))) << summary.toStdString();

    // The suggested file name writes the amounts in the display unit.
    QString suggested;
    // Queued before saveTransaction(), which does not return while its file dialog is open. The
    // timer fires in the event loop of that dialog.
    QTimer::singleShot(0, [&] {
        QFileDialog* files = nullptr;
        EXPECT_TRUE(WaitFor([&] { return (files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())); }));
        if (!files) return;
        suggested = QFileInfo(files->selectedFiles().value(0)).fileName();
        // Closes the dialog without saving. Without this, saveTransaction() would keep waiting for
        // an answer.
        files->reject();
    });
    dialog->saveTransaction();
    // The wallet may put the change before or after the payment, so the amount is followed either
    // by a hyphen and the next address or by the file extension.
    EXPECT_TRUE(suggested.contains("-" + MarluneUnits::formatAmount(MarluneUnits::MilliCoin, 123456789) + "-") ||
                suggested.endsWith("-" + MarluneUnits::formatAmount(MarluneUnits::MilliCoin, 123456789) + ".psbt"))
        << suggested.toStdString();
}

/** Answers the next file dialog with the path (empty: cancel); records the name it suggested; after runs once it
 *  accepted, before the dialog's caller goes on. */
void AnswerSaveDialog(const QString& path, QString* suggested, const std::function<void()>& after = {})
{
    // Must be called before the action that opens the dialog, as that action blocks. The lambda
    // captures by value because it runs after this function has returned; suggested is a plain
    // pointer, so its target has to live until the dialog is closed.
    QTimer::singleShot(0, [=] {
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        // The failed wait is already recorded, and there is nothing to answer.
        if (!dialog) return;
        // Read before selectFile() replaces the suggestion with the test's own path.
        if (suggested && !dialog->selectedFiles().isEmpty()) *suggested = QFileInfo(dialog->selectedFiles().first()).fileName();
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        dialog->selectFile(path);
        // accept() is protected in QFileDialog but is a slot, so it can be invoked by its name.
        QMetaObject::invokeMethod(dialog, "accept");
        if (after) after();
    });
}

TEST_F(QtPSBT, CopyAndSave)
{
    const PartiallySignedTransaction psbt = FundedPsbt(123456789);
    // The watch-only wallet is enough here: copying and saving need no keys.
    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*watch, psbt);
    DialogView view(*dialog);
    dialog->show();

    // The held transaction, with what the wallet added while loading.
    QTest::mouseClick(view.copy, Qt::LeftButton);
    EXPECT_EQ(view.status->text(), QString("PSBT copied to clipboard."));
    EXPECT_EQ(view.status->styleSheet(), GREEN);
    const std::string copied = QApplication::clipboard()->text().toStdString();
    const PartiallySignedTransaction held = FromBase64(copied);
    // Parsing the text and writing it again gives the same text, so held can serve as the
    // reference for the saved files below.
    EXPECT_EQ(copied, Base64FromString(Serialized(held)));
    // The PSBT may have gained data about its inputs, but the transaction inside it is the same.
    EXPECT_EQ(held.unsigned_tx->ComputeTxid(), psbt.unsigned_tx->ComputeTxid());

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Cancelled: no change.
    QString suggested;
    AnswerSaveDialog("", &suggested);
    QTest::mouseClick(view.save, Qt::LeftButton);
    // Still the text from copying, so a cancelled save leaves the status alone.
    EXPECT_EQ(view.status->text(), QString("PSBT copied to clipboard."));
    QStringList parts;
    // The suggested name lists address and amount of each output in transaction order, joined by
    // hyphens: address, 1.23456789, next address, its amount, then the extension.
    for (const CTxOut& out : psbt.unsigned_tx->vout) {
        CTxDestination dest;
        DestinationFromScript(out.scriptPubKey, dest);
        parts << QString::fromStdString(DestinationToString(dest))
              << MarluneUnits::formatAmount(MarluneUnits::WholeCoin, out.nValue, false, SeparatorStyle::Auto);
    }
    EXPECT_EQ(suggested, parts.join("-") + ".psbt");

    // Saved under a name outside ASCII: the file holds the serialization.
    const QString path = dir.path() + QString::fromUtf8("/zahlung-\xc3\xbc\xe2\x82\xac.psbt");
    AnswerSaveDialog(path, nullptr);
    QTest::mouseClick(view.save, Qt::LeftButton);
    EXPECT_EQ(view.status->text(), QString("PSBT saved to disk."));
    EXPECT_EQ(view.status->styleSheet(), GREEN);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // Compared with held and not with psbt, because the dialog saves what it holds after loading.
    EXPECT_EQ(file.readAll().toStdString(), Serialized(held));

    // Again while the locale's 8-bit encoding is Latin-1, which has no form of
    // the euro sign: the file still gets its UTF-8 name.
    const QString latin1_name = QString::fromUtf8("\xc3\xbc" "berweisung-\xe2\x82\xac.psbt");
    {
        // Empty until the callback fills it, so the file dialog itself still works under the usual
        // encoding and only the writing that follows meets Latin-1. The object is destroyed at the
        // end of the block, before the folder is listed.
        std::optional<qt_test::LocaleCodec> latin1;
        AnswerSaveDialog(dir.path() + "/" + latin1_name, nullptr, [&] { latin1.emplace("ISO-8859-1"); });
        QTest::mouseClick(view.save, Qt::LeftButton);
        // Shows that the callback ran; otherwise the save would have passed without testing the
        // encoding.
        ASSERT_TRUE(latin1.has_value());
        // Still in force after the save, and therefore also while the file was written.
        EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("ISO-8859-1"));
        EXPECT_EQ(view.status->text(), QString("PSBT saved to disk."));
        EXPECT_EQ(view.status->styleSheet(), GREEN);
    }
    // The exact list also rules out an extra file under a damaged name. In this order z comes
    // before the umlaut.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QFileInfo(path).fileName(), latin1_name}));
    const std::string utf8_path = (dir.path() + "/" + latin1_name).toStdString();
    // Opens the file by its raw UTF-8 bytes and not through Qt, so a name that Qt would convert
    // the same wrong way in both directions is still noticed.
    std::ifstream saved(utf8_path, std::ios::binary);
    ASSERT_TRUE(saved.good()) << utf8_path;
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(saved), {}), Serialized(held));

    // A folder that does not exist: an error, never the success text.
    AnswerSaveDialog(dir.path() + "/missing/tx.psbt", nullptr);
    QTest::mouseClick(view.save, Qt::LeftButton);
    EXPECT_NE(view.status->text(), QString("PSBT saved to disk."));
    // The message must name the full path, so that the user can tell which target failed.
    EXPECT_TRUE(view.status->text().contains(dir.path() + "/missing/tx.psbt")) << view.status->text().toStdString();
    EXPECT_EQ(view.status->styleSheet(), RED);
}

TEST_F(QtPSBT, SummaryShowsPegOutsAndMwebOutputs)
{
    // Not const, unlike in the other cases, because an MWEB part is attached to its transaction
    // below.
    PartiallySignedTransaction psbt = FundedPsbt(100000000);
    const CScript pegout_script = ScriptForDestination(StringToDestination(change_address));
    const CAmount pegout_amount = 250000000;
    // Only the peg-out feature and its coin are filled in; the optional fields stay unset, and
    // commitment and signature are default values. This serves for display, and the case never
    // signs or broadcasts it.
    const Kernel kernel(static_cast<uint8_t>(KernelFeature::PegOut), std::nullopt, std::nullopt,
                            {PegOutCoin(pegout_amount, pegout_script)}, std::nullopt, std::nullopt, {}, Commitment(),
                            Signature());
    // Two default outputs are enough, as the summary gives their number and hides their amounts.
    psbt.unsigned_tx->mweb_transaction = std::make_shared<mw::Transaction>(
        BlindingFactor(), BlindingFactor(), TxBody({}, {Output(), Output()}, {kernel}));

    std::unique_ptr<PSBTOperationsDialog> dialog = Dialog(*signer, psbt);
    dialog->show();
    qt_test::SaveScreenshot(dialog.get(), "psbt_dialog_pegout");
    const QString summary = DialogView(*dialog).summary->toPlainText();
    // 250000000 in the smallest unit is 2.50000000 in whole coins.
    EXPECT_TRUE(summary.contains(QString("* Pegs out 2.50000000 VN to %1").arg(QString::fromStdString(change_address))))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains("* Sends to 2 MWEB outputs (amount hidden)")) << summary.toStdString();

    CAmount transparent = 0;
    for (const CTxOut& out : psbt.unsigned_tx->vout) transparent += out.nValue;
    // The total counts the transparent outputs and the peg-out. The two MWEB outputs add nothing
    // to it, since their amounts are hidden.
    const QString total = MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, transparent + pegout_amount);
    if (summary.contains("Total Amount")) {
        EXPECT_TRUE(summary.contains("Total Amount: " + total)) << summary.toStdString();
    } else {
        // A missing total is reported separately from a wrong one, with the whole summary as a
        // help for finding the reason.
        ADD_FAILURE() << "no total: " << summary.toStdString();
    }
}

} // namespace
