// The sign and verify message dialog over wallets of the regtest node: the
// round trip, the verification outcomes, refused address kinds, the unlock
// for signing, the status and field marks, the clear and copy buttons.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/signverifymessagedialog.h>
#include <qt/test/modalanswer.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>
#include <qt/walletmodel.h>
#include <util/strencodings.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <utility>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;

// The status and mark styles are compared as whole strings, so a change of wording in the dialog's
// style sheets, even one that looks the same on screen, has to be repeated here.
const QString RED("QLabel { color: red; }");
const QString GREEN("QLabel { color: green; }");
const QString INVALID("background:#FF8080");
// Expected for valid addresses that cannot sign a message: witness, script hash and MWEB ones.
// Text that is no address at all gets a different message.
const QString NOT_A_KEY("The entered address does not refer to a key. Please check the address and try again.");

// One dialog, driven through its child widgets, and the wallets a test attaches to it. Members are
// destroyed in reverse order of declaration, so the dialog goes before the style, the wallet
// models and the client model it may still point to. Keep it declared after them.
class QtSignVerify : public ::testing::Test
{
protected:
    // The style is declared before the dialog and so already exists when the dialog is built from
    // it. The child pointers have no initial value of their own and are set here by object name.
    // EXPECT is used because a constructor cannot hold a fatal assertion.
    QtSignVerify() : dialog(style.get(), nullptr)
    {
        tabs = dialog.findChild<QTabWidget*>("tabWidget");
        address_sm = dialog.findChild<QValidatedLineEdit*>("addressIn_SM");
        message_sm = dialog.findChild<QPlainTextEdit*>("messageIn_SM");
        signature_sm = dialog.findChild<QLineEdit*>("signatureOut_SM");
        sign = dialog.findChild<QPushButton*>("signMessageButton_SM");
        clear_sm = dialog.findChild<QPushButton*>("clearButton_SM");
        copy_sm = dialog.findChild<QPushButton*>("copySignatureButton_SM");
        paste_sm = dialog.findChild<QPushButton*>("pasteButton_SM");
        status_sm = dialog.findChild<QLabel*>("statusLabel_SM");
        address_vm = dialog.findChild<QValidatedLineEdit*>("addressIn_VM");
        message_vm = dialog.findChild<QPlainTextEdit*>("messageIn_VM");
        signature_vm = dialog.findChild<QValidatedLineEdit*>("signatureIn_VM");
        verify = dialog.findChild<QPushButton*>("verifyMessageButton_VM");
        clear_vm = dialog.findChild<QPushButton*>("clearButton_VM");
        status_vm = dialog.findChild<QLabel*>("statusLabel_VM");
        EXPECT_TRUE(tabs && address_sm && message_sm && signature_sm && sign && clear_sm && copy_sm && paste_sm &&
                    status_sm && address_vm && message_vm && signature_vm && verify && clear_vm && status_vm);
    }

    ~QtSignVerify() override
    {
        // The node belongs to the process and outlives the fixture, so wallets left loaded would
        // still be in its list for a later test. This runs before the members are destroyed, while
        // the models can still reach their wallets.
        for (std::unique_ptr<WalletModel>& model : models) model->walletInterface().unloadFromList();
    }

    // The wallet name joins the stem with the running test's name, for example
    // "signer_SignThenVerify", so different tests may reuse a stem but two wallets of one test may
    // not. An empty passphrase gives an unencrypted wallet. The fixture owns the model; the
    // returned pointer stays valid when further models are added, since the vector holds pointers
    // and not the models themselves.
    WalletModel* NewModel(const std::string& stem, const SecureString& passphrase = {})
    {
        const std::string name = stem + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        models.push_back(std::make_unique<WalletModel>(regtest.CreateWallet(name, passphrase), client, nullptr));
        return models.back().get();
    }

    /** Signs on the sign tab; the status text. */
    QString Sign(const std::string& address, const QString& message)
    {
        dialog.openSignTab(true);
        address_sm->setText(QString::fromStdString(address));
        message_sm->setPlainText(message);
        // Signing has finished when the click returns, including any unlock handler it runs, so
        // the status can be read at once.
        QTest::mouseClick(sign, Qt::LeftButton);
        return status_sm->text();
    }

    /** Verifies on the verify tab; the status text. */
    QString Verify(const std::string& address, const QString& message, const QString& signature)
    {
        // Nothing is cleared beforehand, so marks of an earlier run may still be there; tests that
        // compare marks press the clear button first.
        dialog.openVerifyTab(true);
        address_vm->setText(QString::fromStdString(address));
        message_vm->setPlainText(message);
        signature_vm->setText(signature);
        QTest::mouseClick(verify, Qt::LeftButton);
        return status_vm->text();
    }

    RegtestNode& regtest{RegtestNode::Get()};
    options_test::OptionsGuard guard;
    ClientModel client{regtest.node(), nullptr};
    std::vector<std::unique_ptr<WalletModel>> models;
    const std::unique_ptr<const PlatformStyle> style{PlatformStyle::forPlatform("other")};
    SignVerifyMessageDialog dialog;
    QTabWidget* tabs;
    QValidatedLineEdit* address_sm;
    QPlainTextEdit* message_sm;
    QLineEdit* signature_sm;
    QPushButton* sign;
    QPushButton* clear_sm;
    QPushButton* copy_sm;
    QPushButton* paste_sm;
    QLabel* status_sm;
    QValidatedLineEdit* address_vm;
    QPlainTextEdit* message_vm;
    QValidatedLineEdit* signature_vm;
    QPushButton* verify;
    QPushButton* clear_vm;
    QLabel* status_vm;
};

TEST_F(QtSignVerify, SignThenVerify)
{
    WalletModel* wallet = NewModel("signer");
    dialog.attachWalletModel(wallet);
    const std::string address = regtest.NewAddress(wallet->walletInterface(), OutputType::LEGACY);
    // A line break, a tab and a two-byte UTF-8 letter: the text has to come through both message
    // fields unchanged, or the signature made from one would not verify in the other.
    const QString message = QString::fromUtf8("Pay Ann 3 coins\non Tuesday \xc3\xa9\t.");

    EXPECT_EQ(Sign(address, message), QString("<nobr>Message signed.</nobr>"));
    EXPECT_EQ(status_sm->styleSheet(), GREEN);
    const QString signature = signature_sm->text();
    // The signature has 65 bytes. Base64 writes each group of three bytes as four characters, so
    // 65 bytes make 22 groups and 88 characters. The last group holds just two bytes, hence the
    // single "=" at the end.
    EXPECT_EQ(signature.size(), 88);
    EXPECT_TRUE(signature.endsWith("="));
    dialog.resize(dialog.size().expandedTo(QSize(700, 420)));
    qt_test::SaveScreenshot(&dialog, "signverify_sign_tab");

    QTest::mouseClick(copy_sm, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), signature);

    EXPECT_EQ(Verify(address, message, signature), QString("<nobr>Message verified.</nobr>"));
    EXPECT_EQ(status_vm->styleSheet(), GREEN);
    qt_test::SaveScreenshot(&dialog, "signverify_verify_tab");

    // Clicking into the signature selects it whole and clears the sign status.
    dialog.openSignTab(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Makes sure there is a status to clear, so that the empty one after the click is the click's
    // doing and not that of switching tabs.
    EXPECT_FALSE(status_sm->text().isEmpty());
    QTest::mouseClick(signature_sm, Qt::LeftButton);
    EXPECT_TRUE(status_sm->text().isEmpty());
    EXPECT_EQ(signature_sm->selectedText(), signature);

    // A failure clears an older signature first.
    EXPECT_EQ(Sign("not an address", message),
              QString("The entered address is invalid. Please check the address and try again."));
    EXPECT_EQ(status_sm->styleSheet(), RED);
    EXPECT_TRUE(signature_sm->text().isEmpty());

    // A key-hash address of another wallet.
    WalletModel* other = NewModel("other");
    // The address is valid and of the right kind, so it passes the earlier checks and fails only
    // when the attached wallet is asked for the key. The other wallet is loaded in the node but
    // never attached to the dialog.
    EXPECT_EQ(Sign(regtest.NewAddress(other->walletInterface(), OutputType::LEGACY), message),
              QString("<nobr>Private key for the entered address is not available.</nobr>"));
    EXPECT_EQ(status_sm->styleSheet(), RED);
    EXPECT_TRUE(signature_sm->text().isEmpty());

    QTest::mouseClick(clear_sm, Qt::LeftButton);
    EXPECT_TRUE(address_sm->text().isEmpty() && message_sm->toPlainText().isEmpty() && signature_sm->text().isEmpty() &&
                status_sm->text().isEmpty());

    // Paste puts the clipboard's text into the address field.
    QApplication::clipboard()->setText(QString::fromStdString(address));
    QTest::mouseClick(paste_sm, Qt::LeftButton);
    EXPECT_EQ(address_sm->text(), QString::fromStdString(address));
}

TEST_F(QtSignVerify, VerifyOutcomes)
{
    WalletModel* wallet = NewModel("verify");
    dialog.attachWalletModel(wallet);
    const std::string address = regtest.NewAddress(wallet->walletInterface(), OutputType::LEGACY);
    const std::string other_address = regtest.NewAddress(wallet->walletInterface(), OutputType::LEGACY);
    const std::string witness_address = regtest.NewAddress(wallet->walletInterface(), OutputType::BECH32);
    // Fatal, because the rows below need a good signature; with an empty one they would fail for
    // the wrong reason.
    ASSERT_EQ(Sign(address, "message"), QString("<nobr>Message signed.</nobr>"));
    const QString signature = signature_sm->text();
    // Well-formed Base64 of 65 bytes from which no key can be recovered.
    const QString unrecoverable = QString::fromStdString(Base64FromString(std::string(65, '\0')));

    struct Row {
        const char* what;
        std::string address;
        QString message;
        QString signature;
        QString status;
        bool address_marked;
        bool signature_marked;
    };
    // Every failing row spoils one input and keeps the others good, so the status names one cause.
    // For the wrong signer no field is marked: the address and the signature are both well formed,
    // and they merely do not belong together.
    const std::vector<Row> rows{
        {"bad address", "xyz", "message", signature,
         "The entered address is invalid. Please check the address and try again.", false, false},
        {"witness address", witness_address, "message", signature, NOT_A_KEY, true, false},
        {"bad Base64", address, "message", "%%%not base64%%%",
         "The signature could not be decoded. Please check the signature and try again.", false, true},
        {"no key from the signature", address, "message", unrecoverable,
         "The signature did not match the message digest. Please check the signature and try again.", false, true},
        {"wrong signer", other_address, "message", signature, "<nobr>Message verification failed.</nobr>", false, false},
        {"verified", address, "message", signature, "<nobr>Message verified.</nobr>", false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Removes the marks of the row before. The witness row marks the address, for example, and
        // the bad Base64 row after it expects that mark to be gone.
        QTest::mouseClick(clear_vm, Qt::LeftButton);
        EXPECT_EQ(Verify(r.address, r.message, r.signature), r.status);
        EXPECT_EQ(status_vm->styleSheet(), r.status == "<nobr>Message verified.</nobr>" ? GREEN : RED);
        // Compares two truth values, so an unmarked field may have any other style sheet, not
        // necessarily an empty one.
        EXPECT_EQ(address_vm->styleSheet() == INVALID, r.address_marked);
        EXPECT_EQ(signature_vm->styleSheet() == INVALID, r.signature_marked);
    }

    // Another message under the same signature never verifies.
    const QString changed = Verify(address, "message!", signature);
    // Verification recovers a public key from the signature and the message digest. With another
    // digest this yields either some unrelated key, which fails the comparison, or no key at all.
    // Which of the two happens depends on the signature, so both answers are accepted.
    EXPECT_TRUE(changed == "<nobr>Message verification failed.</nobr>" ||
                changed == "The signature did not match the message digest. Please check the signature and try again.")
        << changed.toStdString();

    // Clearing resets the marks and the fields.
    Verify(witness_address, "x", "%%");
    // The witness address of the call above has just marked its field, so this click has a mark to
    // remove besides the texts.
    QTest::mouseClick(clear_vm, Qt::LeftButton);
    EXPECT_TRUE(address_vm->text().isEmpty() && signature_vm->text().isEmpty() && message_vm->toPlainText().isEmpty() &&
                status_vm->text().isEmpty());
    EXPECT_NE(address_vm->styleSheet(), INVALID);
    EXPECT_NE(signature_vm->styleSheet(), INVALID);
}

TEST_F(QtSignVerify, LockedWalletUnlocksOnceForSigning)
{
    const SecureString passphrase("correct horse");
    WalletModel* wallet = NewModel("locked", passphrase);
    dialog.attachWalletModel(wallet);
    // The wallet is unlocked while it hands out addresses and locked again afterwards, so that
    // signing has to ask for the passphrase.
    ASSERT_TRUE(wallet->setLockState(false, passphrase));
    const std::string address = regtest.NewAddress(wallet->walletInterface(), OutputType::LEGACY);
    const std::string witness = regtest.NewAddress(wallet->walletInterface(), OutputType::BECH32);
    const std::string script_hash = regtest.NewAddress(wallet->walletInterface(), OutputType::P2SH_SEGWIT);
    // Comes before the request for an MWEB address. It moves the chain of the node shared by the
    // whole process, so a later test in the same process would find MWEB already active.
    regtest.ActivateMweb();
    const std::string mweb = regtest.NewAddress(wallet->walletInterface(), OutputType::MWEB);
    ASSERT_TRUE(wallet->setLockState(true));
    ASSERT_EQ(wallet->encryptionState(), WalletModel::Locked);

    int asked = 0;
    bool answer = true;
    // Stands in for the passphrase dialog. The handler runs directly inside the signal, so the
    // wallet is already unlocked when the signing code goes on. With answer set to false it leaves
    // the wallet locked, which is what a cancelled dialog looks like to the caller.
    QObject::connect(wallet, &WalletModel::requireUnlock, [&] {
        ++asked;
        if (answer) wallet->setLockState(false, passphrase);
    });

    // Addresses without a key are refused before any passphrase is asked.
    for (const std::string& refused : {witness, script_hash, mweb}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(Sign(refused, "message"), NOT_A_KEY);
        EXPECT_EQ(address_sm->styleSheet(), INVALID);
        EXPECT_EQ(status_sm->styleSheet(), RED);
        QTest::mouseClick(clear_sm, Qt::LeftButton);
    }
    // None of the three refusals reached the unlock request: the kind of address is checked first,
    // so the user never types a passphrase for an address that cannot sign.
    EXPECT_EQ(asked, 0);

    EXPECT_EQ(Sign(address, "message"), QString("<nobr>Message signed.</nobr>"));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(signature_sm->text().size(), 88);
    // The unlock lasts for one signature; the wallet is locked again once the message is signed.
    EXPECT_EQ(wallet->encryptionState(), WalletModel::Locked);

    // The user cancels the passphrase dialog.
    answer = false;
    EXPECT_EQ(Sign(address, "message"), QString("Wallet unlock was cancelled."));
    EXPECT_EQ(status_sm->styleSheet(), RED);
    EXPECT_EQ(asked, 2);
    // The signature of the successful run above was still in the field, so a cancelled unlock has
    // to remove it too. Otherwise an old signature would stand beside a failure.
    EXPECT_TRUE(signature_sm->text().isEmpty());
    EXPECT_EQ(wallet->encryptionState(), WalletModel::Locked);
}

TEST_F(QtSignVerify, SigningByKeyboardKeepsTheStatusLine)
{
    const SecureString passphrase("correct horse");
    // The plain wallet signs without a second window. The locked one opens a modal window midway,
    // which takes the focus away and gives it back, and that returning focus must not wipe the
    // status line.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "locked wallet" : "plain wallet");
        WalletModel* wallet = NewModel(encrypted ? "keys_locked" : "keys_plain", encrypted ? passphrase : SecureString());
        // Replaces the model of the previous round, which stays alive in the fixture until the end
        // of the test.
        dialog.attachWalletModel(wallet);
        if (encrypted) {
            ASSERT_TRUE(wallet->setLockState(false, passphrase));
        }
        const std::string address = regtest.NewAddress(wallet->walletInterface(), OutputType::LEGACY);
        if (encrypted) {
            ASSERT_TRUE(wallet->setLockState(true));
        }
        // The passphrase is asked in a modal window, as the wallet view does; the focus comes back to the message.
        QObject::connect(wallet, &WalletModel::requireUnlock, &dialog, [&] {
            QDialog ask(&dialog);
            // Must exist before exec, which does not return until somebody closes the window.
            qt_test::ModalAnswerer answer([](QWidget* modal) {
                modal->close();
                return true;
            });
            ask.exec();
            // The wallet is unlocked after the window has closed, and before the signal returns to
            // the signing code.
            wallet->setLockState(false, passphrase);
        });

        dialog.openSignTab(true);
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        address_sm->setText(QString::fromStdString(address));
        message_sm->setPlainText("typed, then Alt+M");
        // The message must own the focus before the shortcut is sent, because the test is about
        // the focus coming back to this field.
        message_sm->setFocus();
        ASSERT_TRUE(qt_test::WaitFor([&] { return message_sm->hasFocus(); }));

        // Signing by the shortcut leaves the focus in the message, whereas a mouse click on the
        // button could move it there and hide the case being tested.
        QTest::keyClick(&dialog, Qt::Key_M, Qt::AltModifier);
        ASSERT_TRUE(qt_test::WaitFor([&] { return !signature_sm->text().isEmpty(); }));
        // The window manager hands the dialog back its focus once the passphrase window is gone.
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(qt_test::WaitFor([&] { return dialog.isActiveWindow() && message_sm->hasFocus(); }));
        // Delivers events still in the queue, so that a late focus event which clears the status
        // would show in the next check.
        QApplication::processEvents();
        EXPECT_EQ(status_sm->text(), QString("<nobr>Message signed.</nobr>"));
        EXPECT_EQ(wallet->encryptionState(), encrypted ? WalletModel::Locked : WalletModel::Unencrypted);

        // Going back into a field by the user's own hand still clears it.
        QTest::mouseClick(address_sm, Qt::LeftButton);
        EXPECT_TRUE(status_sm->text().isEmpty());
        // Empties the signature as well. The wait in the next round ends as soon as that field has
        // text, so an old signature would satisfy it too early.
        QTest::mouseClick(clear_sm, Qt::LeftButton);
    }
}

/** Reads the addresses the next address book page lists, then picks the one given (none: cancels). */
void AnswerAddressBook(QStringList* listed, const QString& pick)
{
    // Call this before the click that opens the page: the click blocks in the page's own event
    // loop, and the timer fires inside it. The capture is by value because this function has
    // returned by then; the list itself is only pointed to and must live until the page is closed.
    QTimer::singleShot(0, [=] {
        AddressBookPage* page = nullptr;
        EXPECT_TRUE(qt_test::WaitFor([&] {
            page = qobject_cast<AddressBookPage*>(QApplication::activeModalWidget());
            return page != nullptr;
        }));
        if (!page) return;
        QTableView* table = page->findChild<QTableView*>("tableView");
        ASSERT_NE(table, nullptr);
        QAbstractItemModel* rows = table->model();
        for (int row = 0; row < rows->rowCount(); ++row) {
            // The edit role is read as the plain address, so it can be compared with the pick. A
            // pick that is not listed selects no row.
            const QString address = rows->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString();
            listed->append(address);
            if (address == pick) table->selectRow(row);
        }
        if (pick.isEmpty()) {
            page->reject();
        } else {
            page->accept();
        }
    });
}

// All three addresses are labelled and belong to the wallet, so what the page leaves out is left
// out because of its kind and not because the book lacks it.
TEST_F(QtSignVerify, AddressBookOffersKeyHashAddresses)
{
    WalletModel* wallet = NewModel("book");
    const QString key_hash = QString::fromStdString(regtest.NewAddress(wallet->walletInterface(), OutputType::LEGACY, "a"));
    const QString witness = QString::fromStdString(regtest.NewAddress(wallet->walletInterface(), OutputType::BECH32, "b"));
    const QString script_hash =
        QString::fromStdString(regtest.NewAddress(wallet->walletInterface(), OutputType::P2SH_SEGWIT, "c"));
    dialog.attachWalletModel(wallet);
    dialog.openSignTab(true);

    QStringList listed;
    AnswerAddressBook(&listed, key_hash);
    QTest::mouseClick(dialog.findChild<QPushButton*>("addressBookButton_SM"), Qt::LeftButton);
    EXPECT_TRUE(listed.contains(key_hash)) << listed.join(",").toStdString();
    EXPECT_FALSE(listed.contains(witness)) << listed.join(",").toStdString();
    EXPECT_FALSE(listed.contains(script_hash)) << listed.join(",").toStdString();
    EXPECT_EQ(address_sm->text(), key_hash);

    // Cancelled: the field keeps its text.
    listed.clear();
    // The timer fires once, so the second page needs an answer of its own. The empty pick cancels
    // it.
    AnswerAddressBook(&listed, QString());
    QTest::mouseClick(dialog.findChild<QPushButton*>("addressBookButton_SM"), Qt::LeftButton);
    EXPECT_EQ(address_sm->text(), key_hash);
}

// On each tab, Tab goes from the tab bar through the fields and buttons in reading order and comes back; Tab in a
// message moves on instead of typing a tab character.
TEST_F(QtSignVerify, TabVisitsEveryControlOnceInReadingOrder)
{
    dialog.attachWalletModel(NewModel("tab"));
    struct Case {
        // A pointer to the method that opens the tab, so one loop can walk both tabs.
        void (SignVerifyMessageDialog::*open)(bool);
        std::vector<std::string> order;
    };
    const std::vector<Case> cases{
        {&SignVerifyMessageDialog::openSignTab,
         {"qt_tabwidget_tabbar", "addressIn_SM", "addressBookButton_SM", "pasteButton_SM", "messageIn_SM",
          "signatureOut_SM", "copySignatureButton_SM", "signMessageButton_SM", "clearButton_SM"}},
        {&SignVerifyMessageDialog::openVerifyTab,
         {"qt_tabwidget_tabbar", "addressIn_VM", "addressBookButton_VM", "messageIn_VM", "signatureIn_VM",
          "verifyMessageButton_VM", "clearButton_VM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order[1]);
        (dialog.*c.open)(true);
        // The walk starts at the tab bar, which is why its name comes first in both orders.
        ASSERT_TRUE(tab_walk::Begin(&dialog, tabs->tabBar()));
        tab_walk::ExpectLoop(c.order);
        // The next tab is then opened from a hidden dialog, with no focus left over from this
        // walk.
        dialog.hide();
    }
    // Had Tab been typed into a message during the walk, the field would now hold a tab character.
    EXPECT_TRUE(message_sm->toPlainText().isEmpty());
    EXPECT_TRUE(message_vm->toPlainText().isEmpty());
}

TEST_F(QtSignVerify, FormAndPresets)
{
    EXPECT_EQ(dialog.windowTitle(), QString("Signatures - Sign / Verify a Message"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), QString("&Sign Message"));
    EXPECT_EQ(tabs->tabText(1), QString("&Verify Message"));
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        // In a dialog, Enter in a line edit presses an auto-default button; with none here, Enter
        // in an address field cannot start signing or clear the form.
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->icon().isNull()) << button->objectName().toStdString();
    }
    // The copy button has no caption, so the icon checked in the loop above is what identifies it.
    EXPECT_TRUE(copy_sm->text().isEmpty());
    EXPECT_TRUE(signature_sm->isReadOnly());

    // Signing without a wallet does nothing.
    address_sm->setText("xyz");
    QTest::mouseClick(sign, Qt::LeftButton);
    EXPECT_TRUE(status_sm->text().isEmpty());

    // Opened, a tab has the focus in its first empty field, where typing starts (not on the tab bar).
    struct Opening {
        void (SignVerifyMessageDialog::*open)(bool);
        QLineEdit* address;
        QString address_text;
        QWidget* focused;
    };
    // Holds the "xyz" set above; the openings overwrite the field, and it is put back after the
    // loop.
    const QString typed = address_sm->text();
    // The message fields are empty throughout, so the address text decides: with no address the
    // focus goes to the address field, and with "xyz" in it, on to the message.
    for (const Opening& o : {Opening{&SignVerifyMessageDialog::openSignTab, address_sm, "", address_sm},
                             Opening{&SignVerifyMessageDialog::openSignTab, address_sm, "xyz", message_sm},
                             Opening{&SignVerifyMessageDialog::openVerifyTab, address_vm, "", address_vm}}) {
        o.address->setText(o.address_text);
        (dialog.*o.open)(true);
        // A focus widget exists only in the active window, so the dialog is made active before the
        // wait.
        QApplication::setActiveWindow(&dialog);
        EXPECT_TRUE(qt_test::WaitFor([&] { return QApplication::focusWidget() == o.focused; }))
            << o.focused->objectName().toStdString() << " after \"" << o.address_text.toStdString() << "\"";
        // Hidden again so that the next round is a real opening, since the focus is chosen when
        // the tab opens.
        dialog.hide();
    }
    address_sm->setText(typed);

    // Set before the tab is opened, so that the opening finds the address filled and puts the
    // focus in the empty message, as checked at the end.
    dialog.presetVerifyAddress("abc");
    dialog.openVerifyTab(true);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(address_vm->text(), QString("abc"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(qt_test::WaitFor([&] { return message_vm->hasFocus(); }));
}

} // namespace
