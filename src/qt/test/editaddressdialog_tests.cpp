// The edit address dialog over a wallet of the regtest node: adding sending
// entries and each refusal's box, changing entries of both kinds, presets
// and closing without saving.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addresstablemodel.h>
#include <qt/editaddressdialog.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/test/messageboxwatcher.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qt_test::MessageBoxWatcher;
using qt_test::RegtestNode;
using qt_test::WalletCase;

/** The address text of a key hash that no wallet owns. */
QString Foreign(unsigned char fill)
{
    // Repeats one byte twenty times to make the key hash, so the same fill gives the same address
    // each time and different fills give different ones. A test that needs entries which must not
    // collide picks one byte for each, such as 0x21, 0x22 and 0x23.
    return QString::fromStdString(DestinationToString(PKHash(uint160(std::vector<unsigned char>(20, fill)))));
}

// Turns address text back into the destination that the wallet calls take, while the dialog and
// the table model work on text. The tests pass it well-formed addresses only; the deliberately
// broken ones go to the dialog as text.
CTxDestination Dest(const QString& address)
{
    return StringToDestination(address.toStdString());
}

// What the wallet holds for one address at the moment of the lookup. Check found first: label and
// purpose start out empty, so empty texts alone do not tell a missing entry from one without a
// label.
struct BookEntry {
    bool found;
    std::string label;
    std::string purpose;
};

// Asks the wallet itself and not the table model, so the result does not depend on whether a
// notification has reached the model yet. The null argument is an output that these tests do not
// use.
BookEntry EntryOf(interfaces::Wallet& wallet, const QString& address)
{
    BookEntry entry{false, "", ""};
    entry.found = wallet.findAddressBookEntry(Dest(address), &entry.label, nullptr, &entry.purpose);
    return entry;
}

/** The row of the address once the wallet's notification has put it into the model. */
int RowOf(AddressTableModel& model, const QString& address)
{
    // A non-fatal expectation, because the ASSERT macros cannot be used in a function that returns
    // a value. After a timeout the test is marked as failed and the negative row still goes back
    // to the caller.
    EXPECT_TRUE(qt_test::WaitFor([&] { return model.rowOfAddress(address) >= 0; })) << address.toStdString();
    return model.rowOfAddress(address);
}

// Borrowed pointers to the dialog's own widgets. They are valid only as long as that dialog lives,
// so each test fetches them anew for each dialog it makes.
struct Form {
    QLineEdit* label;
    QValidatedLineEdit* address;
    QPushButton* ok;
};

// Finds the widgets by object name and type, so renaming one in the form or changing its class
// makes findChild return null. The button box is dereferenced at once to reach its Ok button.
Form FormOf(EditAddressDialog& dialog)
{
    return {dialog.findChild<QLineEdit*>("labelEdit"), dialog.findChild<QValidatedLineEdit*>("addressEdit"),
            dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)};
}

// Shows the dialog and waits until its window is active before the test types into it. A failed
// ASSERT here leaves just this helper; the calling test runs on, already marked as failed.
void Show(QDialog& dialog)
{
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

TEST(QtEditAddress, AddingASendingEntryShowsEachRefusalAndKeepsTheTypedText)
{
    WalletCase wc("edit_add");
    AddressTableModel& model = *wc.model->addressBookModel();
    const QString taken = Foreign(0x21);
    ASSERT_TRUE(wc.wallet->storeAddressBookEntry(Dest(taken), "alice", "send"));
    const QString mine = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet, OutputType::BECH32, "mine"));
    QString broken = Foreign(0x22);
    // Replaces the last character with one that is sure to differ: 'a' becomes 'b' and anything
    // else becomes 'a'. The length and the rest stay as they were, so the text looks like an
    // address but its checksum no longer matches.
    broken[broken.size() - 1] = broken.endsWith('a') ? 'b' : 'a';
    const QString refused = Foreign(0x23);

    // One refusal with the box it must raise. Refusals caused by the typed address carry the
    // Warning icon, and a failure of the wallet to store the entry carries Critical.
    struct Case {
        const char* name;
        QString address;
        bool refuse_store;
        QMessageBox::Icon icon;
        QString text;
    };
    // The label quoted in a box is that of the entry already in the book, "alice" or "mine", and
    // not the "bob" typed into the dialog.
    const std::vector<Case> cases{
        {"invalid", broken, false, QMessageBox::Warning,
         QString("The entered address \"%1\" is not a valid Vorn address.").arg(broken)},
        {"already a sending entry", taken, false, QMessageBox::Warning,
         QString("The entered address \"%1\" is already in the address book with label \"alice\".").arg(taken)},
        {"own receiving address", mine, false, QMessageBox::Warning,
         QString("Address \"%1\" already exists as a receiving address with label \"mine\" and so cannot be added "
                 "as a sending address.")
             .arg(mine)},
        {"store refused", refused, true, QMessageBox::Critical, "The wallet could not save the address book entry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wallet is shared by all cases, so the scripted answer is cleared first and set again
        // just for the case that wants the refusal.
        wc.wallet->store_address_book_entry = nullptr;
        if (c.refuse_store) {
            wc.wallet->store_address_book_entry = [](const CTxDestination&, const std::string&, const std::string&) {
                return false;
            };
        }
        EditAddressDialog dialog(EditAddressDialog::AddSendEntry, nullptr);
        dialog.attachTableModel(&model);
        Show(dialog);
        const Form f = FormOf(dialog);
        EXPECT_EQ(dialog.windowTitle(), "New sending address");
        QTest::keyClicks(f.label, "bob");
        QTest::keyClicks(f.address, c.address);
        // Checks that the typing arrived whole. A key dropped by the field would otherwise show up
        // later as a puzzling difference in the box's text.
        ASSERT_EQ(f.address->text(), c.address);

        // The watcher has to exist before the click, because click() runs the dialog's handler,
        // message box included, before it returns. That is also why seen() can be read right after
        // it.
        MessageBoxWatcher watcher;
        f.ok->click();
        ASSERT_EQ(watcher.seen().size(), 1u);
        EXPECT_EQ(watcher.seen()[0].icon, c.icon);
        EXPECT_EQ(watcher.seen()[0].title, "New sending address");
        EXPECT_EQ(watcher.seen()[0].text, c.text);
        EXPECT_EQ(watcher.seen()[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(watcher.seen()[0].default_button, QMessageBox::Ok);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(f.label->text(), "bob");
        EXPECT_EQ(f.address->text(), c.address);
        // A refused address must not come out as the result, or a caller would take it for an
        // entry that was added.
        EXPECT_TRUE(dialog.resultAddress().isEmpty());
    }
    wc.wallet->store_address_book_entry = nullptr;
    // After all the refusals the wallet is as before: "bob" has not replaced "alice", the
    // receiving address has not turned into a sending one, and the address whose store was refused
    // is absent.
    EXPECT_EQ(EntryOf(*wc.wallet, taken).label, "alice");
    EXPECT_EQ(EntryOf(*wc.wallet, mine).purpose, "receive");
    EXPECT_FALSE(EntryOf(*wc.wallet, refused).found);
}

TEST(QtEditAddress, AddingASendingEntryStoresItWithItsLabel)
{
    WalletCase wc("edit_add_ok");
    AddressTableModel& model = *wc.model->addressBookModel();
    const QString address = Foreign(0x31);
    EditAddressDialog dialog(EditAddressDialog::AddSendEntry, nullptr);
    dialog.attachTableModel(&model);
    Show(dialog);
    const Form f = FormOf(dialog);
    QTest::keyClicks(f.label, "Carol's shop");
    QTest::keyClicks(f.address, address);
    qt_test::SaveScreenshot(&dialog, "editaddress_new");
    MessageBoxWatcher watcher;
    f.ok->click();
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.resultAddress(), address);
    const BookEntry entry = EntryOf(*wc.wallet, address);
    EXPECT_TRUE(entry.found);
    EXPECT_EQ(entry.label, "Carol's shop");
    // The test never enters a purpose; it follows from the AddSendEntry mode the dialog was opened
    // in.
    EXPECT_EQ(entry.purpose, "send");
}

TEST(QtEditAddress, AReceivingEntryChangesOnlyItsLabel)
{
    WalletCase wc("edit_receive");
    AddressTableModel& model = *wc.model->addressBookModel();
    const QString mine = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet, OutputType::BECH32, "old"));
    EditAddressDialog dialog(EditAddressDialog::ChangeReceiveEntry, nullptr);
    dialog.attachTableModel(&model);
    // The model is attached before the row is loaded, since a row number means something only
    // within that model.
    dialog.loadRow(RowOf(model, mine));
    Show(dialog);
    const Form f = FormOf(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Edit receiving address");
    EXPECT_FALSE(f.address->isEnabled());
    EXPECT_EQ(f.address->text(), mine);
    EXPECT_EQ(f.label->text(), "old");
    // A disabled field takes no keys.
    QTest::keyClicks(f.address, "x");
    EXPECT_EQ(f.address->text(), mine);
    // Selecting the text makes the typed keys replace it. Without this, "renamed" would be added
    // to "old" instead of taking its place.
    f.label->selectAll();
    QTest::keyClicks(f.label, "renamed");
    qt_test::SaveScreenshot(&dialog, "editaddress_receiving");
    MessageBoxWatcher watcher;
    f.ok->click();
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.resultAddress(), mine);
    EXPECT_EQ(EntryOf(*wc.wallet, mine).label, "renamed");
    EXPECT_EQ(EntryOf(*wc.wallet, mine).purpose, "receive");
}

TEST(QtEditAddress, ASendingEntryChangesLabelAndAddressTogether)
{
    WalletCase wc("edit_send");
    AddressTableModel& model = *wc.model->addressBookModel();
    const QString before = Foreign(0x41);
    const QString after = Foreign(0x42);
    ASSERT_TRUE(wc.wallet->storeAddressBookEntry(Dest(before), "dave", "send"));
    EditAddressDialog dialog(EditAddressDialog::ChangeSendEntry, nullptr);
    dialog.attachTableModel(&model);
    dialog.loadRow(RowOf(model, before));
    Show(dialog);
    const Form f = FormOf(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Edit sending address");
    EXPECT_TRUE(f.address->isEnabled());
    f.label->selectAll();
    QTest::keyClicks(f.label, "dave at work");
    f.address->selectAll();
    QTest::keyClicks(f.address, after);
    MessageBoxWatcher watcher;
    f.ok->click();
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.resultAddress(), after);
    // The entry moves to the new address: the old one must be gone, or the book would hold both.
    EXPECT_FALSE(EntryOf(*wc.wallet, before).found);
    const BookEntry entry = EntryOf(*wc.wallet, after);
    EXPECT_TRUE(entry.found);
    EXPECT_EQ(entry.label, "dave at work");
    EXPECT_EQ(entry.purpose, "send");
}

TEST(QtEditAddress, ARefusedChangeOfASendingEntryKeepsTheDialogOpen)
{
    WalletCase wc("edit_send_refused");
    AddressTableModel& model = *wc.model->addressBookModel();
    const QString entry = Foreign(0x51);
    const QString other = Foreign(0x52);
    ASSERT_TRUE(wc.wallet->storeAddressBookEntry(Dest(entry), "erin", "send"));
    ASSERT_TRUE(wc.wallet->storeAddressBookEntry(Dest(other), "frank", "send"));
    QString broken = Foreign(0x53);
    broken[broken.size() - 1] = broken.endsWith('a') ? 'b' : 'a';

    // The first two cases keep the label and fail on the address. The third keeps the entry's own
    // address, which must not count as a duplicate, and changes the label so that the dialog gets
    // as far as the refused store.
    struct Case {
        const char* name;
        QString label;
        QString address;
        bool refuse_store;
        QString text;
    };
    const std::vector<Case> cases{
        {"invalid address", "erin", broken, false,
         QString("The entered address \"%1\" is not a valid Vorn address.").arg(broken)},
        {"address of another entry", "erin", other, false,
         QString("The entered address \"%1\" is already in the address book with label \"frank\".").arg(other)},
        {"label store refused", "erin two", entry, true, "The wallet could not save the address book entry."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wc.wallet->store_address_book_entry = nullptr;
        if (c.refuse_store) {
            wc.wallet->store_address_book_entry = [](const CTxDestination&, const std::string&, const std::string&) {
                return false;
            };
        }
        EditAddressDialog dialog(EditAddressDialog::ChangeSendEntry, nullptr);
        dialog.attachTableModel(&model);
        // Each case looks the row up again and loads it into a fresh dialog, so text typed in one
        // case cannot leak into the next.
        dialog.loadRow(RowOf(model, entry));
        Show(dialog);
        const Form f = FormOf(dialog);
        f.label->selectAll();
        QTest::keyClicks(f.label, c.label);
        f.address->selectAll();
        QTest::keyClicks(f.address, c.address);
        MessageBoxWatcher watcher;
        f.ok->click();
        ASSERT_EQ(watcher.seen().size(), 1u);
        EXPECT_EQ(watcher.seen()[0].title, "Edit sending address");
        EXPECT_EQ(watcher.seen()[0].text, c.text);
        EXPECT_EQ(watcher.seen()[0].icon, c.refuse_store ? QMessageBox::Critical : QMessageBox::Warning);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(f.address->text(), c.address);
    }
    wc.wallet->store_address_book_entry = nullptr;
    // The last case typed "erin two", so finding "erin" here shows that the refused store left the
    // old label in place.
    EXPECT_EQ(EntryOf(*wc.wallet, entry).label, "erin");
    EXPECT_EQ(EntryOf(*wc.wallet, other).label, "frank");
}

TEST(QtEditAddress, APresetAddressIsShownAndIsTheResult)
{
    WalletCase wc("edit_preset");
    const QString address = Foreign(0x61);
    EditAddressDialog dialog(EditAddressDialog::AddSendEntry, nullptr);
    dialog.attachTableModel(wc.model->addressBookModel());
    // Neither shown nor confirmed: the preset alone fills the field and the result, and no entry
    // has to be saved for resultAddress() to return it.
    dialog.presetAddress(address);
    EXPECT_EQ(FormOf(dialog).address->text(), address);
    EXPECT_EQ(dialog.resultAddress(), address);
}

TEST(QtEditAddress, EscapeCancelAndCtrlWCloseWithoutSaving)
{
    WalletCase wc("edit_escape");
    AddressTableModel& model = *wc.model->addressBookModel();
    const QString entry = Foreign(0x71);
    ASSERT_TRUE(wc.wallet->storeAddressBookEntry(Dest(entry), "gina", "send"));
    const std::vector<const char*> ways{"escape in the label", "escape in the address", "cancel", "ctrl+w"};
    // The loop variable is a std::string so that the comparisons below compare text; two const
    // char pointers would be compared by address.
    for (const std::string way : ways) {
        SCOPED_TRACE(way);
        EditAddressDialog dialog(EditAddressDialog::ChangeSendEntry, nullptr);
        dialog.attachTableModel(&model);
        dialog.loadRow(RowOf(model, entry));
        Show(dialog);
        const Form f = FormOf(dialog);
        f.label->selectAll();
        QTest::keyClicks(f.label, "changed");
        if (way == "escape in the label") {
            // Escape is tried in both fields because they are of different classes, and either
            // could swallow the key before the dialog gets it.
            QTest::keyClick(f.label, Qt::Key_Escape);
        } else if (way == "escape in the address") {
            QTest::keyClick(f.address, Qt::Key_Escape);
        } else if (way == "cancel") {
            dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
        } else {
            // This branch takes whatever the names above did not match, so a new way added to the
            // list needs a branch of its own or it will run as Ctrl+W.
            QTest::keyClick(f.label, Qt::Key_W, Qt::ControlModifier);
        }
        EXPECT_TRUE(qt_test::WaitFor([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // The changed label was typed but must not reach the wallet. The next round also starts
        // from this entry.
        EXPECT_EQ(EntryOf(*wc.wallet, entry).label, "gina");
    }
}

} // namespace
