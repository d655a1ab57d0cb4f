// The passphrase dialog against wallets of the regtest node: the four modes,
// what reaches the wallet (as its bytes, through a recording handle), the
// caps-lock hint, and fields that keep nothing of what was typed.
#include <interfaces/wallet.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/messageboxwatcher.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qt_test::MessageBoxWatcher;
using qt_test::RegtestNode;
using qt_test::SeenBox;

// Drives the dialog as a user would, with key events and a click on OK, then checks three sides:
// the message boxes raised, the state of the wallet and the dialog's own fields. A test that needs
// a wallet builds a PassphraseCase and attaches its model before showing the dialog. FieldsOf then
// collects the child widgets, and a MessageBoxWatcher has to exist before the click, because the
// boxes open inside click(). By the time click() returns the whole exchange is over, so boxes,
// dialog result and recorded passphrases are read straight away without waiting.
const char* const CAPS_WARNING = "Warning: The Caps Lock key is on!";
const char* const WRONG_PASSPHRASE = "The passphrase entered for the wallet decryption was incorrect.";
const char* const NO_MATCH = "The supplied passphrases do not match.";

// Copies by iterator pair because SecureString has its own allocator and a std::string does not
// convert to it. All bytes are kept, including any zero byte.
SecureString Secure(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

/** Forwards to the real wallet and keeps the bytes of every passphrase that reaches it. */
class PassphraseRecorder : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;

    // Entries stand in order of arrival and do not say which call they came from: encrypting or
    // unlocking adds one, replacing adds two. Plain strings let the tests compare whole lists.
    std::vector<std::string> passphrases;
    //! When set, unlocking raises this error instead of reaching the wallet.
    std::string unlock_error;

    bool encryptWithPassphrase(const SecureString& passphrase) override
    {
        passphrases.emplace_back(passphrase.begin(), passphrase.end());
        return ForwardingWallet::encryptWithPassphrase(passphrase);
    }
    bool unlockWithPassphrase(const SecureString& passphrase) override
    {
        // Recorded before the error is raised or the wallet is asked, so refused and failed
        // attempts are listed too.
        passphrases.emplace_back(passphrase.begin(), passphrase.end());
        if (!unlock_error.empty()) throw std::runtime_error(unlock_error);
        return ForwardingWallet::unlockWithPassphrase(passphrase);
    }
    bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override
    {
        // The old passphrase goes in before the new one; the expected list of the change test
        // relies on this order.
        passphrases.emplace_back(old_passphrase.begin(), old_passphrase.end());
        passphrases.emplace_back(new_passphrase.begin(), new_passphrase.end());
        return ForwardingWallet::replacePassphrase(old_passphrase, new_passphrase);
    }
};

/** A fresh wallet of the node (encrypted and locked when a passphrase is given) behind a recorder. */
struct PassphraseCase {
    // The order of these members matters: client keeps to the address of options and model is
    // built on client, so they are constructed in this order and destroyed in reverse, with the
    // guard last of all.
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{RegtestNode::Get().node(), &options};
    // Not owned. The recorder belongs to the WalletModel, so this pointer is good only as long as
    // model is.
    PassphraseRecorder* wallet{nullptr};
    std::unique_ptr<WalletModel> model;

    // With no passphrase the wallet is created unencrypted, which the Encrypt tests need; with one
    // it starts out locked.
    explicit PassphraseCase(const std::string& stem, const SecureString& passphrase = {})
    {
        auto handle = std::make_unique<PassphraseRecorder>(
            RegtestNode::Get().CreateWallet(qt_test::UniqueWalletName(stem), passphrase));
        // Taken before the move below, which leaves handle null.
        wallet = handle.get();
        model = std::make_unique<WalletModel>(std::move(handle), client, nullptr);
    }
    // A destructor's body runs before its members are destroyed, so the model and its wallet
    // handle can still be used here.
    ~PassphraseCase() { model->walletInterface().unloadFromList(); }
};

// Pointers to widgets the dialog owns. They dangle once the dialog is destroyed, so a test must
// not touch them after that.
struct Fields {
    QLineEdit* edit1;
    QLineEdit* edit2;
    QLineEdit* edit3;
    QCheckBox* show;
    QLabel* caps;
    QPushButton* ok;
};

// Looks the widgets up by object name. A name that no longer matches yields null, and for the
// button box that null is dereferenced right here, so renaming a widget in the dialog means
// renaming it here as well.
Fields FieldsOf(AskPassphraseDialog& dialog)
{
    return {dialog.findChild<QLineEdit*>("passEdit1"), dialog.findChild<QLineEdit*>("passEdit2"),
            dialog.findChild<QLineEdit*>("passEdit3"), dialog.findChild<QCheckBox*>("toggleShowPasswordButton"),
            dialog.findChild<QLabel*>("capsLabel"),
            dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)};
}

/** Types the text key by key; characters beyond Latin-1 go as key events of unknown keys with their text. */
void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // The split is at ASCII: a letter such as 0xe9 already takes the second branch, where the
        // text is passed along explicitly instead of being derived from a key.
        if (c.unicode() < 0x80) {
            QTest::keyClick(widget, c.toLatin1());
        } else {
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

/** Every field empty, with nothing to undo (the typed text cannot come back). */
void ExpectWiped(const Fields& f)
{
    // Fields that the mode hides are checked as well, so nothing may linger in them either.
    for (QLineEdit* edit : {f.edit1, f.edit2, f.edit3}) {
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
        EXPECT_FALSE(edit->isUndoAvailable()) << edit->objectName().toStdString();
        // Undo is tried even though it is reported as unavailable. Setting a line edit's text
        // drops its undo history, while a deletion made as an ordinary edit could be taken back
        // and would bring the passphrase with it.
        edit->undo();
        EXPECT_TRUE(edit->text().isEmpty()) << edit->objectName().toStdString();
    }
}

/** Shows the dialog at its size and returns it when it is up. */
void ShowDialog(AskPassphraseDialog& dialog)
{
    // Uses show() and not exec(), so control comes back to the test, which later reads the outcome
    // from result(). The dialog has to be up before fields are examined, because a child of a
    // hidden window reports itself as not visible.
    dialog.show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return dialog.isVisible(); }));
}

// Compares the text in full. Boxes with long marked-up texts are checked piecewise in their own
// tests instead.
void ExpectBox(const SeenBox& box, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    EXPECT_EQ(box.icon, icon);
    EXPECT_EQ(box.title, title);
    EXPECT_EQ(box.text, text);
}

// Covers the form alone: no wallet model is attached and OK is never clicked.
TEST(QtPassphrase, EachModeShowsItsFieldsAndEnablesOkOnlyWhenTheyHoldText)
{
    struct ModeCase {
        AskPassphraseDialog::Mode mode;
        const char* title;
        const char* screenshot;
        // Whether passEdit1, passEdit2 and passEdit3, each with its label, are visible. The first
        // takes the current passphrase, the other two the new one and its repetition.
        bool shows1, shows2, shows3;
    };
    const std::vector<ModeCase> cases{
        {AskPassphraseDialog::Encrypt, "Encrypt wallet", "passphrase_encrypt", false, true, true},
        {AskPassphraseDialog::Unlock, "Unlock wallet", "passphrase_unlock", true, false, false},
        {AskPassphraseDialog::ChangePass, "Change passphrase", "passphrase_change", true, true, true},
        {AskPassphraseDialog::Decrypt, "Decrypt wallet", "passphrase_decrypt", true, false, false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.title);
        // The mode is fixed at construction, so each case gets a dialog of its own.
        AskPassphraseDialog dialog(c.mode, nullptr);
        ShowDialog(dialog);
        const Fields f = FieldsOf(dialog);
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(f.edit1->isVisible(), c.shows1);
        EXPECT_EQ(f.edit2->isVisible(), c.shows2);
        EXPECT_EQ(f.edit3->isVisible(), c.shows3);
        EXPECT_EQ(dialog.findChild<QLabel*>("passLabel1")->isVisible(), c.shows1);
        EXPECT_EQ(dialog.findChild<QLabel*>("passLabel2")->isVisible(), c.shows2);
        EXPECT_EQ(dialog.findChild<QLabel*>("passLabel3")->isVisible(), c.shows3);
        EXPECT_FALSE(f.ok->isEnabled());
        // Fill the shown fields one by one: OK comes on only with the last of them.
        std::vector<QLineEdit*> shown;
        if (c.shows1) shown.push_back(f.edit1);
        if (c.shows2) shown.push_back(f.edit2);
        if (c.shows3) shown.push_back(f.edit3);
        for (size_t i = 0; i < shown.size(); ++i) {
            Type(shown[i], "x");
            // For ChangePass three fields are shown: after i = 0 and i = 1 the button must still
            // be off, and at i = 2 the comparison 3 == 3 expects it on. For Unlock the single
            // field turns it on at i = 0.
            EXPECT_EQ(f.ok->isEnabled(), i + 1 == shown.size()) << i;
        }
        f.show->setChecked(true);
        qt_test::SaveScreenshot(&dialog, c.screenshot);
        // Emptying any required field turns it off again.
        QTest::keyClick(shown.front(), Qt::Key_Backspace);
        // The backspace removed the only character of the first shown field, which is passEdit2
        // for Encrypt and passEdit1 for the other modes.
        EXPECT_FALSE(f.ok->isEnabled());
    }
}

// OK is enabled although the two texts differ, since the form only asks for text in both. The
// comparison comes after the question, which is why two boxes are expected and in this order.
TEST(QtPassphrase, EncryptAsksFirstAndRefusesDifferentPassphrasesAfterYes)
{
    PassphraseCase pc("pp_mismatch");
    AskPassphraseDialog dialog(AskPassphraseDialog::Encrypt, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    Type(f.edit2, "first choice");
    Type(f.edit3, "second choice");

    MessageBoxWatcher watcher;
    // The answer has to be queued before the click, as the question opens and is answered inside
    // it.
    watcher.queueAnswer(QMessageBox::Yes);
    f.ok->click();

    // Fatal on a mismatch, because the entries are indexed below.
    ASSERT_EQ(watcher.seen().size(), 2u);
    const SeenBox& question = watcher.seen()[0];
    EXPECT_EQ(question.icon, QMessageBox::Question);
    EXPECT_EQ(question.title, "Confirm wallet encryption");
    EXPECT_TRUE(question.text.contains("<b>LOSE ALL OF YOUR VORNS</b>!<br><br>Are you sure")) << question.text.toStdString();
    EXPECT_EQ(question.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    // With Cancel as the default, pressing Enter at the question does not start the encryption.
    EXPECT_EQ(question.default_button, QMessageBox::Cancel);
    ExpectBox(watcher.seen()[1], QMessageBox::Critical, "Wallet encryption failed", NO_MATCH);
    // The dialog stays open for another try, but both passphrases have to be typed again.
    EXPECT_TRUE(dialog.isVisible());
    ExpectWiped(f);
    EXPECT_TRUE(pc.wallet->passphrases.empty());
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Unencrypted);
}

TEST(QtPassphrase, CancelAtTheEncryptQuestionRejectsTheDialog)
{
    PassphraseCase pc("pp_cancel");
    AskPassphraseDialog dialog(AskPassphraseDialog::Encrypt, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    // Both fields hold the same text, so the answer Cancel is the only thing that can stop the
    // encryption.
    Type(f.edit2, "same words");
    Type(f.edit3, "same words");

    MessageBoxWatcher watcher;
    watcher.queueAnswer(QMessageBox::Cancel);
    f.ok->click();

    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Question);
    // This check carries the weight: Rejected is 0, which is also the result of a dialog that has
    // not finished yet.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    ExpectWiped(f);
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Unencrypted);
}

// The full successful path: question, encryption, closing notice. Two boxes are expected, and only
// the first has an answer queued.
TEST(QtPassphrase, EncryptLeavesTheWalletEncryptedAndLocked)
{
    PassphraseCase pc("pp_encrypt");
    AskPassphraseDialog dialog(AskPassphraseDialog::Encrypt, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    Type(f.edit2, "correct horse");
    Type(f.edit3, "correct horse");

    MessageBoxWatcher watcher;
    watcher.queueAnswer(QMessageBox::Yes);
    f.ok->click();

    ASSERT_EQ(watcher.seen().size(), 2u);
    const SeenBox& done = watcher.seen()[1];
    EXPECT_EQ(done.icon, QMessageBox::Warning);
    EXPECT_EQ(done.title, "Wallet encrypted");
    EXPECT_TRUE(done.text.startsWith("<qt>Your wallet is now encrypted. Remember that")) << done.text.toStdString();
    EXPECT_TRUE(done.text.contains("<br><br><b>IMPORTANT: Any previous backups")) << done.text.toStdString();
    // The notice must not show the passphrase on the screen.
    EXPECT_FALSE(done.text.contains("correct horse"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ExpectWiped(f);
    // Compared before the two unlock attempts below, which go through the same model and would add
    // entries of their own.
    EXPECT_EQ(pc.wallet->passphrases, std::vector<std::string>{"correct horse"});
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Locked);
    // The wrong passphrase is tried first, while the wallet is still locked; after the right one
    // an unlock attempt would prove nothing about the lock.
    EXPECT_FALSE(pc.model->setLockState(false, Secure("wrong horse")));
    EXPECT_TRUE(pc.model->setLockState(false, Secure("correct horse")));
}

// Here no wallet is attached. The third constructor argument receives the passphrase instead, for
// a wallet that is still to be made, so the notice says "about to be encrypted" where the other
// path says "now encrypted".
TEST(QtPassphrase, EncryptWithAnOutputTargetHandsThePassphraseBack)
{
    // Declared before the dialog, which is given its address, so that it outlives the dialog.
    SecureString out;
    AskPassphraseDialog dialog(AskPassphraseDialog::Encrypt, nullptr, &out);
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    Type(f.edit2, "for a new wallet");
    Type(f.edit3, "for a new wallet");

    MessageBoxWatcher watcher;
    watcher.queueAnswer(QMessageBox::Yes);
    f.ok->click();

    ASSERT_EQ(watcher.seen().size(), 2u);
    const SeenBox& notice = watcher.seen()[1];
    EXPECT_EQ(notice.icon, QMessageBox::Warning);
    EXPECT_EQ(notice.title, "Wallet to be encrypted");
    EXPECT_TRUE(notice.text.startsWith("<qt>Your wallet is about to be encrypted. Remember")) << notice.text.toStdString();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(out, Secure("for a new wallet"));
    ExpectWiped(f);
}

// Both attempts run in the same open dialog, which shows that a refusal leaves it fit for use.
TEST(QtPassphrase, UnlockStaysOpenOnAWrongPassphraseAndUnlocksWithTheRightOne)
{
    PassphraseCase pc("pp_unlock", Secure("open sesame"));
    ASSERT_EQ(pc.model->encryptionState(), WalletModel::Locked);
    AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    MessageBoxWatcher watcher;

    // A QLineEdit restricts undo while it hides its text. With the text shown, the undo check in
    // ExpectWiped is a real one.
    f.show->setChecked(true);
    Type(f.edit1, "open barley");
    f.ok->click();
    ASSERT_EQ(watcher.seen().size(), 1u);
    ExpectBox(watcher.seen()[0], QMessageBox::Critical, "Wallet unlock failed", WRONG_PASSPHRASE);
    EXPECT_TRUE(dialog.isVisible());
    ExpectWiped(f);
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Locked);

    Type(f.edit1, "open sesame");
    f.ok->click();
    // Still the one box from the first attempt: a successful unlock closes the dialog without a
    // message.
    EXPECT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    ExpectWiped(f);
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Unlocked);
    EXPECT_EQ(pc.wallet->passphrases, (std::vector<std::string>{"open barley", "open sesame"}));
}

// The typed passphrase is the right one, so the failure can only come from the recorder's error.
// Its own text has to appear in the box, not the one for an incorrect passphrase.
TEST(QtPassphrase, AnErrorRaisedByUnlockingIsShownWithItsText)
{
    PassphraseCase pc("pp_unlock_error", Secure("open sesame"));
    pc.wallet->unlock_error = "The wallet is busy";
    AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    MessageBoxWatcher watcher;
    Type(f.edit1, "open sesame");
    f.ok->click();
    ASSERT_EQ(watcher.seen().size(), 1u);
    ExpectBox(watcher.seen()[0], QMessageBox::Critical, "Wallet unlock failed", "The wallet is busy");
    EXPECT_TRUE(dialog.isVisible());
    ExpectWiped(f);
}

TEST(QtPassphrase, ChangeRefusesMismatchAndAWrongOldPassphraseThenChangesIt)
{
    PassphraseCase pc("pp_change", Secure("old words"));
    AskPassphraseDialog dialog(AskPassphraseDialog::ChangePass, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    MessageBoxWatcher watcher;

    // One round of input and the single box it must lead to. When accepted is set, the dialog must
    // also have closed.
    struct Attempt {
        const char* old_text;
        const char* new1;
        const char* new2;
        QMessageBox::Icon icon;
        const char* title;
        const char* text;
        bool accepted;
    };
    // The order counts, as all rounds share one dialog and one wallet: the accepted one must be
    // last, since it closes the dialog and makes "old words" invalid. The first round adds nothing
    // to the recorder and the other two add a pair each, which gives the four entries expected
    // below.
    const std::vector<Attempt> attempts{
        {"old words", "new words", "new wordz", QMessageBox::Critical, "Wallet encryption failed", NO_MATCH, false},
        {"odl words", "new words", "new words", QMessageBox::Critical, "Wallet encryption failed", WRONG_PASSPHRASE,
         false},
        {"old words", "new words", "new words", QMessageBox::Information, "Wallet encrypted",
         "Wallet passphrase was successfully changed.", true},
    };
    for (const Attempt& a : attempts) {
        SCOPED_TRACE(a.text);
        // Drops the boxes of the previous round, so that each round counts from zero.
        watcher.forget();
        Type(f.edit1, a.old_text);
        Type(f.edit2, a.new1);
        Type(f.edit3, a.new2);
        f.ok->click();
        ASSERT_EQ(watcher.seen().size(), 1u);
        ExpectBox(watcher.seen()[0], a.icon, a.title, a.text);
        EXPECT_EQ(dialog.isVisible(), !a.accepted);
        ExpectWiped(f);
    }
    // The mismatch never reached the wallet.
    EXPECT_EQ(pc.wallet->passphrases,
              (std::vector<std::string>{"odl words", "new words", "old words", "new words"}));
    // Changing the passphrase does not leave the wallet unlocked, even though the old passphrase
    // was supplied for it.
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Locked);
    // The old passphrase is tried while the wallet is still locked, so its refusal shows that the
    // change took effect.
    EXPECT_FALSE(pc.model->setLockState(false, Secure("old words")));
    EXPECT_TRUE(pc.model->setLockState(false, Secure("new words")));
}

// Even the wallet's right passphrase is turned down in this mode, with the message used for a
// wrong one, and the wallet stays encrypted and locked.
TEST(QtPassphrase, DecryptIsRefusedAndStaysOpen)
{
    PassphraseCase pc("pp_decrypt", Secure("keep me"));
    AskPassphraseDialog dialog(AskPassphraseDialog::Decrypt, nullptr);
    dialog.attachWalletModel(pc.model.get());
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    MessageBoxWatcher watcher;
    Type(f.edit1, "keep me");
    f.ok->click();
    ASSERT_EQ(watcher.seen().size(), 1u);
    ExpectBox(watcher.seen()[0], QMessageBox::Critical, "Wallet decryption failed", WRONG_PASSPHRASE);
    EXPECT_TRUE(dialog.isVisible());
    ExpectWiped(f);
    EXPECT_EQ(pc.model->encryptionState(), WalletModel::Locked);
}

// attachWalletModel is never called here. The click then has no effect at all: no box, no wiping
// and no closing, unlike every failed attempt against a wallet.
TEST(QtPassphrase, WithoutAModelUnlockReadsAndClearsNothing)
{
    AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, nullptr);
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    MessageBoxWatcher watcher;
    Type(f.edit1, "nobody listens");
    f.ok->click();
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(f.edit1->text(), "nobody listens");
    EXPECT_TRUE(dialog.isVisible());
}

// Checks the limit both as a property of all three fields and by typing across it in the visible
// one.
TEST(QtPassphrase, AFieldTakes1024CharactersAndRefusesThe1025th)
{
    AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, nullptr);
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    for (QLineEdit* edit : {f.edit1, f.edit2, f.edit3}) EXPECT_EQ(edit->maxLength(), 1024);
    // 1023 characters and then "Z" fill the field to exactly 1024, the last length it accepts. The
    // "q" that follows would be number 1025.
    Type(f.edit1, QString(1023, 'k'));
    Type(f.edit1, "Z");
    EXPECT_EQ(f.edit1->text().size(), 1024);
    EXPECT_TRUE(f.edit1->text().endsWith("kZ"));
    Type(f.edit1, "q");
    EXPECT_EQ(f.edit1->text().size(), 1024);
    // The ending is unchanged, so the extra character neither was appended nor replaced the last
    // one.
    EXPECT_TRUE(f.edit1->text().endsWith("kZ"));
}

TEST(QtPassphrase, ThePassphraseReachesTheWalletAsUtf8CutAtANul)
{
    // Text goes in by typing, then optionally by pasting; reached holds the exact bytes the wallet
    // must be handed for the two together.
    struct Case {
        const char* name;
        QString typed;
        QString pasted;
        std::string reached;
    };
    // In the first case the euro sign is one typed character and three recorded bytes. In the
    // second the field holds 16 characters, "before" plus the 10 pasted ones, and only the 10 in
    // front of the NUL arrive.
    const std::vector<Case> cases{
        {"non-ascii", QString::fromUtf8("p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac \xf0\x9f\x94\x91"), QString(),
         "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac \xf0\x9f\x94\x91"},
        {"nul", QString("before"), QString("half") + QChar(0) + QString("after"), "beforehalf"},
    };
    PassphraseCase pc("pp_bytes", Secure("the real one"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wallet and its recorder serve both cases, so the entries of the previous one are
        // removed first.
        pc.wallet->passphrases.clear();
        AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, nullptr);
        dialog.attachWalletModel(pc.model.get());
        ShowDialog(dialog);
        const Fields f = FieldsOf(dialog);
        MessageBoxWatcher watcher;
        // Typing sends the non-BMP key as its two UTF-16 halves one after the other.
        if (c.typed.contains(QChar(0xd83d))) {
            // Types everything except the last two UTF-16 units, the surrogate pair, which then
            // goes in with a single insert() and so stays one character.
            Type(f.edit1, c.typed.left(c.typed.size() - 2));
            f.edit1->insert(c.typed.right(2));
        } else {
            Type(f.edit1, c.typed);
        }
        if (!c.pasted.isEmpty()) {
            // A NUL has no key that would type it, so it comes in through the clipboard, replacing
            // whatever was there.
            QApplication::clipboard()->setText(c.pasted);
            QTest::keyClick(f.edit1, Qt::Key_V, Qt::ControlModifier);
            // Makes sure that the NUL survived the clipboard and is in the field; otherwise the
            // cut would not be tested.
            ASSERT_EQ(f.edit1->text(), c.typed + c.pasted);
        }
        f.ok->click();
        EXPECT_EQ(pc.wallet->passphrases, std::vector<std::string>{c.reached});
        // Neither text is this wallet's passphrase, so each case ends in one error box and the
        // wallet stays locked for the next.
        ASSERT_EQ(watcher.seen().size(), 1u);
        ExpectWiped(f);
    }
    // The same characters, typed, unlock a wallet encrypted with their UTF-8 bytes.
    PassphraseCase utf8("pp_utf8", Secure("gr\xc3\xbc\xc3\x9f \xe2\x82\xac"));
    AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, nullptr);
    dialog.attachWalletModel(utf8.model.get());
    ShowDialog(dialog);
    Type(FieldsOf(dialog).edit1, QString::fromUtf8("gr\xc3\xbc\xc3\x9f \xe2\x82\xac"));
    FieldsOf(dialog).ok->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(utf8.model->encryptionState(), WalletModel::Unlocked);
}

// All steps act on the one label of the same dialog, so each starts from the state the previous
// one left, whichever field it types into.
TEST(QtPassphrase, CapsLockHintFollowsShiftLettersAndTheCapsLockKey)
{
    AskPassphraseDialog dialog(AskPassphraseDialog::ChangePass, nullptr);
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    struct Step {
        const char* what;
        std::function<void()> keys;
        bool warned;
    };
    // A letter warns when its case does not fit the shift key: 'a' with shift or 'C' without it. A
    // fitting letter clears the hint, digits and punctuation leave it alone, and the caps lock key
    // turns it over. That is why "changes nothing" still expects the warning set by the first
    // step, and why reordering the steps changes the results.
    const std::vector<Step> steps{
        {"shift with a lower-case letter", [&] { QTest::keyClick(f.edit1, 'a', Qt::ShiftModifier); }, true},
        {"a digit changes nothing", [&] { QTest::keyClick(f.edit2, '7'); }, true},
        {"punctuation changes nothing", [&] { QTest::keyClick(f.edit2, '!', Qt::ShiftModifier); }, true},
        {"a lower-case letter", [&] { QTest::keyClick(f.edit3, 'b'); }, false},
        {"an upper-case letter without shift", [&] { QTest::keyClick(f.edit3, 'C'); }, true},
        {"a non-ASCII letter", [&] { Type(f.edit3, QString(QChar(0xe9))); }, false},
        {"the caps lock key", [&] { QTest::keyClick(f.edit1, Qt::Key_CapsLock); }, true},
        {"the caps lock key again", [&] { QTest::keyClick(f.edit1, Qt::Key_CapsLock); }, false},
        {"an upper-case letter with shift", [&] { QTest::keyClick(f.edit1, 'D', Qt::ShiftModifier); }, false},
    };
    EXPECT_TRUE(f.caps->text().isEmpty());
    for (const Step& s : steps) {
        s.keys();
        EXPECT_EQ(f.caps->text(), s.warned ? CAPS_WARNING : "") << s.what;
        // The exact comparison picks the first press only, not the step whose name goes on with
        // "again".
        if (s.warned && std::string(s.what) == "the caps lock key") qt_test::SaveScreenshot(&dialog, "passphrase_caps");
    }
}

TEST(QtPassphrase, ShowPassphraseSwitchesAllThreeFieldsAtOnce)
{
    AskPassphraseDialog dialog(AskPassphraseDialog::ChangePass, nullptr);
    ShowDialog(dialog);
    const Fields f = FieldsOf(dialog);
    EXPECT_FALSE(f.show->isChecked());
    // The box starts unchecked, so three clicks give checked, unchecked and checked. The third
    // shows that switching back does not break the toggle.
    for (const bool show : {true, false, true}) {
        // On the box itself: the check box row is wider than its box and text.
        QTest::mouseClick(f.show, Qt::LeftButton, Qt::NoModifier, QPoint(6, f.show->height() / 2));
        EXPECT_EQ(f.show->isChecked(), show);
        for (QLineEdit* edit : {f.edit1, f.edit2, f.edit3}) {
            EXPECT_EQ(edit->echoMode(), show ? QLineEdit::Normal : QLineEdit::Password);
        }
    }
}

// After destruction the fields cannot be read any more, so what happened to them is followed
// through their textChanged signals.
TEST(QtPassphrase, DestructionOverwritesAndEmptiesTheFields)
{
    auto dialog = std::make_unique<AskPassphraseDialog>(AskPassphraseDialog::ChangePass, nullptr);
    ShowDialog(*dialog);
    const Fields f = FieldsOf(*dialog);
    f.show->setChecked(true);
    // The lengths differ (12, 6 and 9), so a field overwritten with a fixed number of spaces would
    // be noticed.
    const std::vector<QString> typed{"first secret", "second", "third one"};
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const std::vector<QLineEdit*> edits{f.edit1, f.edit2, f.edit3};
    for (size_t i = 0; i < edits.size(); ++i) {
        Type(edits[i], typed[i]);
        // Attached only after the typing, whose own signals would otherwise be counted.
        spies.push_back(std::make_unique<QSignalSpy>(edits[i], &QLineEdit::textChanged));
    }
    // Runs the dialog's destructor, during which its child fields still exist and can signal.
    // Afterwards f and edits dangle, while the spies keep what they recorded.
    dialog.reset();
    for (size_t i = 0; i < spies.size(); ++i) {
        SCOPED_TRACE(i);
        // Exactly two changes: for "first secret" a text of 12 spaces, then an empty one. Emptying
        // the field alone would give a single change.
        ASSERT_EQ(spies[i]->count(), 2);
        EXPECT_EQ(spies[i]->at(0).at(0).toString(), QString(typed[i].size(), ' '));
        EXPECT_EQ(spies[i]->at(1).at(0).toString(), QString());
    }
}

} // namespace
