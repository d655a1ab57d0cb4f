// The address book page over a wallet of the regtest node: both sides in the
// manage role, searching, deleting, adding with the new row selected, editing
// an entry of either side, the pick role and the CSV export of what the
// search shows.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/editaddressdialog.h>
#include <qt/platformstyle.h>
#include <qt/test/messageboxwatcher.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using qt_test::MessageBoxWatcher;
using qt_test::RegtestNode;
using qt_test::WalletCase;

// Encodes twenty copies of the fill byte as a key-hash address of the selected chain. The same
// fill gives the same text each time, so a test can recompute an expected address, while entries
// of one wallet need different fills to stay apart.
QString Foreign(unsigned char fill)
{
    return QString::fromStdString(DestinationToString(PKHash(uint160(std::vector<unsigned char>(20, fill)))));
}

// The way back from the text that the table and dialogs use to the destination that the wallet
// calls take.
CTxDestination Dest(const QString& address)
{
    return StringToDestination(address.toStdString());
}

/** Runs the action on the next modal widget of type T once it is up. */
template <typename T>
void WhenModal(const std::function<void(T*)>& action)
{
    // The timer fires only when an event loop runs, so this has to be called before the click that
    // opens the dialog; the dialog's own loop then runs the lambda. The action is captured by
    // value because the lambda runs after this function has returned.
    QTimer::singleShot(0, [action] {
        T* widget = nullptr;
        EXPECT_TRUE(qt_test::WaitFor([&] {
            widget = qobject_cast<T*>(QApplication::activeModalWidget());
            return widget != nullptr && widget->isVisible();
        }));
        // When the wait times out with no such widget, the failure is already recorded and the
        // action is skipped, since it would dereference a null pointer.
        if (widget) action(widget);
    });
}

/**
 * A wallet with three sending entries and two receiving addresses; the
 * labels hold '-' and '_', which no address text has, so a search for a
 * part of them cannot match an address by chance.
 */
struct BookCase {
    // Declared first, so it is built before the members below and destroyed after them.
    WalletCase wc;
    std::unique_ptr<const PlatformStyle> style{PlatformStyle::forPlatform("other")};
    QString alice = Foreign(0x11);
    QString bob = Foreign(0x12);
    QString nobody = Foreign(0x13);
    QString savings;
    QString unlabelled_mine;

    // Each test passes its own stem. The checks here are EXPECT and not ASSERT because a fatal
    // assertion returns from the function, which GoogleTest does not support in a constructor.
    explicit BookCase(const std::string& stem) : wc(stem)
    {
        EXPECT_TRUE(wc.wallet->storeAddressBookEntry(Dest(alice), "Alice-Cooper", "send"));
        EXPECT_TRUE(wc.wallet->storeAddressBookEntry(Dest(bob), "bob_the_builder", "send"));
        EXPECT_TRUE(wc.wallet->storeAddressBookEntry(Dest(nobody), "", "send"));
        savings = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet, OutputType::BECH32, "my-savings"));
        unlabelled_mine = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet, OutputType::LEGACY, ""));
        AddressTableModel* model = wc.model->addressBookModel();
        // Three sending plus two receiving entries make five rows. Waiting here lets the tests
        // start from a complete model, so a row that arrives late cannot upset their expected
        // lists.
        EXPECT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 5; }));
    }

    AddressTableModel* model() { return wc.model->addressBookModel(); }
};

// Borrowed pointers to children of one page; they must not be used after that page is destroyed.
// WidgetsOf fills the struct by position, so a change in the member order has to be made there
// too.
struct PageWidgets {
    QTableView* table;
    QLineEdit* search;
    QPushButton* new_button;
    QPushButton* copy_button;
    QPushButton* delete_button;
    QPushButton* export_button;
    QPushButton* close_button;
    QLabel* explanation;
};

// Finds the widgets by object name. A name that no child has gives a null pointer at run time and
// no compile error, so renaming a widget of the page means changing it here as well.
PageWidgets WidgetsOf(AddressBookPage& page)
{
    return {page.findChild<QTableView*>("tableView"),        page.findChild<QLineEdit*>("searchLineEdit"),
            page.findChild<QPushButton*>("newAddress"),       page.findChild<QPushButton*>("copyAddress"),
            page.findChild<QPushButton*>("deleteAddress"),    page.findChild<QPushButton*>("exportButton"),
            page.findChild<QPushButton*>("closeButton"),      page.findChild<QLabel*>("labelExplanation")};
}

/** The addresses the table shows, in its order. */
std::vector<QString> Shown(QTableView* table)
{
    std::vector<QString> addresses;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        // Rows are those of the view's own model, after the side and search filters and the
        // sorting, so they differ from the rows of bc.model(), which holds both sides.
        addresses.push_back(table->model()->index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString());
    }
    return addresses;
}

// Gives -1 for an address that is absent or filtered out; waiting callers use the sign to see an
// entry arrive or go. The number holds only until the next insertion, removal or change of the
// search.
int ShownRowOf(QTableView* table, const QString& address)
{
    const std::vector<QString> shown = Shown(table);
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i] == address) return static_cast<int>(i);
    }
    return -1;
}

// selectedRows counts a row only when all its columns are selected. An empty string means that
// there is no such row.
QString SelectedAddress(QTableView* table)
{
    const QModelIndexList rows = table->selectionModel()->selectedRows(AddressTableModel::AddressColumn);
    return rows.isEmpty() ? QString() : rows.first().data(Qt::EditRole).toString();
}

// Takes the first menu found below the page and leaves separators out, so positions in this list
// can differ from positions in actions().
QStringList MenuTexts(AddressBookPage& page)
{
    QStringList texts;
    for (QAction* action : page.findChild<QMenu*>()->actions()) {
        if (!action->isSeparator()) texts << action->text();
    }
    return texts;
}

// A failed ASSERT leaves only this helper, not the calling test. Visibility matters to the
// callers, because isVisible() of a button is false while its window is hidden.
void ShowPage(AddressBookPage& page)
{
    page.resize(760, 380);
    page.show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return page.isVisible(); }));
}

TEST(QtAddressBook, EachSideListsItsEntriesWithItsButtonsAndMenu)
{
    BookCase bc("book_sides");
    struct SideCase {
        AddressBookPage::AddressBookSide side;
        const char* title;
        std::vector<QString> entries; // in label order: "(no label)" has no label, so it sorts first
        bool add_and_delete;
        const char* screenshot;
    };
    const std::vector<SideCase> cases{
        {AddressBookPage::SendSide, "Sending addresses", {bc.nobody, bc.alice, bc.bob}, true, "addressbook_sending"},
        {AddressBookPage::ReceiveSide, "Receiving addresses", {bc.unlabelled_mine, bc.savings}, false,
         "addressbook_receiving"},
    };
    for (const SideCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A new page for each side over the same wallet and model, so no selection or button state
        // carries over from the first case.
        AddressBookPage page(bc.style.get(), AddressBookPage::Manage, c.side, nullptr);
        page.attachTableModel(bc.model());
        ShowPage(page);
        const PageWidgets w = WidgetsOf(page);
        EXPECT_EQ(page.windowTitle(), c.title);
        EXPECT_EQ(Shown(w.table), c.entries);
        EXPECT_TRUE(w.export_button->isVisible());
        EXPECT_EQ(w.new_button->isVisible(), c.add_and_delete);
        EXPECT_EQ(w.delete_button->isVisible(), c.add_and_delete);
        EXPECT_FALSE(w.copy_button->isEnabled());
        EXPECT_FALSE(w.delete_button->isEnabled());
        EXPECT_EQ(MenuTexts(page), c.add_and_delete
                                       ? QStringList({"&Copy Address", "Copy &Label", "&Edit", "&Delete"})
                                       : QStringList({"&Copy Address", "Copy &Label", "&Edit"}));
        if (c.side == AddressBookPage::ReceiveSide) {
            EXPECT_TRUE(w.explanation->text().contains("new addresses.\nSigning is only possible"));
        }
        // A selected row turns copy (and on the sending side delete) on; the receiving side keeps delete hidden.
        w.table->selectRow(1);
        EXPECT_TRUE(w.copy_button->isEnabled());
        EXPECT_EQ(w.delete_button->isEnabled(), c.add_and_delete);
        EXPECT_EQ(w.delete_button->isVisible(), c.add_and_delete);
        qt_test::SaveScreenshot(&page, c.screenshot);
        w.copy_button->click();
        // Row 1 is Alice-Cooper on the sending side and my-savings on the receiving side; the
        // clipboard must hold the address, not the label.
        EXPECT_EQ(QApplication::clipboard()->text(), c.entries[1]);
        w.table->clearSelection();
        EXPECT_FALSE(w.copy_button->isEnabled());
    }
}

TEST(QtAddressBook, SearchMatchesLabelsAndAddressesAsWildcards)
{
    BookCase bc("book_search");
    AddressBookPage page(bc.style.get(), AddressBookPage::Manage, AddressBookPage::SendSide, nullptr);
    page.attachTableModel(bc.model());
    ShowPage(page);
    const PageWidgets w = WidgetsOf(page);
    struct Search {
        QString typed;
        std::vector<QString> shown;
    };
    // Patterns match anywhere in the text and ignore case: "CE-co" is found inside "Alice-Cooper",
    // and "b?b_" fits "bob_". "[ab][lo][ib]*-" fits "Ali" and then the hyphen of Alice-Cooper;
    // "bob" passes the three sets too, but no hyphen follows in bob_the_builder. "no label" finds
    // the entry whose stored label is empty.
    const std::vector<Search> searches{
        {"*", {bc.nobody, bc.alice, bc.bob}},
        {"CE-co", {bc.alice}},
        {"_THE_", {bc.bob}},
        {"no label", {bc.nobody}},
        {"b?b_", {bc.bob}},
        {"[ab][lo][ib]*-", {bc.alice}},
        {"my-savings", {}}, // a receiving entry stays on its own side
        {bc.bob, {bc.bob}},
        {"-_-", {}},
        {"", {bc.nobody, bc.alice, bc.bob}},
    };
    for (const Search& s : searches) {
        SCOPED_TRACE(s.typed.toStdString());
        // Selecting the old text makes the first key replace it. An empty search has no keys to
        // type, so Delete removes the selection instead.
        w.search->selectAll();
        if (s.typed.isEmpty()) {
            QTest::keyClick(w.search, Qt::Key_Delete);
        } else {
            QTest::keyClicks(w.search, s.typed);
        }
        EXPECT_EQ(Shown(w.table), s.shown);
    }
}

TEST(QtAddressBook, DeleteRemovesTheSelectedSendingEntryWithoutAQuestion)
{
    BookCase bc("book_delete");
    AddressBookPage page(bc.style.get(), AddressBookPage::Manage, AddressBookPage::SendSide, nullptr);
    page.attachTableModel(bc.model());
    ShowPage(page);
    const PageWidgets w = WidgetsOf(page);
    w.table->selectRow(ShownRowOf(w.table, bc.alice));
    // Made before the click so that a message box opened by the deletion would be recorded.
    MessageBoxWatcher watcher;
    w.delete_button->click();
    EXPECT_TRUE(qt_test::WaitFor([&] { return ShownRowOf(w.table, bc.alice) < 0; }));
    EXPECT_TRUE(watcher.seen().empty());
    EXPECT_EQ(Shown(w.table), (std::vector<QString>{bc.nobody, bc.bob}));
    // Asks the wallet as well as the table, since a row that is merely hidden would also be
    // missing from the view. The null arguments are results the test does not need.
    EXPECT_FALSE(bc.wc.wallet->findAddressBookEntry(Dest(bc.alice), nullptr, nullptr, nullptr));
    EXPECT_TRUE(bc.wc.wallet->findAddressBookEntry(Dest(bc.bob), nullptr, nullptr, nullptr));
}

TEST(QtAddressBook, ANewSendingEntryIsSelectedOnceItArrives)
{
    BookCase bc("book_new");
    AddressBookPage page(bc.style.get(), AddressBookPage::Manage, AddressBookPage::SendSide, nullptr);
    page.attachTableModel(bc.model());
    ShowPage(page);
    const PageWidgets w = WidgetsOf(page);
    const QString added = Foreign(0x14);
    // Set up before the click on the new button, which opens the dialog that this lambda fills in
    // and accepts.
    WhenModal<EditAddressDialog>([added](EditAddressDialog* dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit*>("labelEdit"), "new-friend");
        QTest::keyClicks(dialog->findChild<QLineEdit*>("addressEdit"), added);
        qt_test::SaveScreenshot(dialog, "addressbook_new_entry");
        dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    });
    w.new_button->click();
    ASSERT_TRUE(qt_test::WaitFor([&] { return SelectedAddress(w.table) == added; }));
    EXPECT_TRUE(w.delete_button->isEnabled());

    // A later insertion does not move the selection.
    const QString later = Foreign(0x15);
    // Stored directly in the wallet, past the page. "later-one" sorts before "new-friend", so it
    // takes row 3 and pushes the selected entry to row 4; the selection has to follow the entry
    // and not the row number.
    ASSERT_TRUE(bc.wc.wallet->storeAddressBookEntry(Dest(later), "later-one", "send"));
    ASSERT_TRUE(qt_test::WaitFor([&] { return ShownRowOf(w.table, later) >= 0; }));
    EXPECT_EQ(SelectedAddress(w.table), added);
}

TEST(QtAddressBook, PickRoleReturnsTheDoubleClickedAddressAndRejectsWithoutASelection)
{
    BookCase bc("book_pick");
    for (const AddressBookPage::AddressBookSide side : {AddressBookPage::SendSide, AddressBookPage::ReceiveSide}) {
        SCOPED_TRACE(side);
        AddressBookPage page(bc.style.get(), AddressBookPage::Pick, side, nullptr);
        page.attachTableModel(bc.model());
        ShowPage(page);
        const PageWidgets w = WidgetsOf(page);
        EXPECT_EQ(page.windowTitle(), side == AddressBookPage::SendSide ? "Choose the address to send coins to"
                                                                         : "Choose the address to receive coins with");
        EXPECT_EQ(w.close_button->text(), "C&hoose");
        EXPECT_FALSE(w.export_button->isVisible());
        // Without edit triggers a double click cannot open a cell editor, which leaves it free to
        // make the choice.
        EXPECT_EQ(w.table->editTriggers(), QAbstractItemView::NoEditTriggers);
        if (side == AddressBookPage::SendSide) qt_test::SaveScreenshot(&page, "addressbook_pick");

        // Choose without a row: rejected.
        w.close_button->click();
        EXPECT_EQ(page.result(), QDialog::Rejected);
        EXPECT_TRUE(page.chosenAddress().isEmpty());

        // The same page is shown again after the rejection, so the acceptance below must replace
        // the earlier result and the empty address.
        ShowPage(page);
        const QString wanted = side == AddressBookPage::SendSide ? bc.bob : bc.savings;
        const int row = ShownRowOf(w.table, wanted);
        // The label cell is clicked on purpose: the address must be returned whichever column is
        // hit. visualRect is in viewport coordinates, so the mouse events go to the viewport.
        const QRect cell = w.table->visualRect(w.table->model()->index(row, AddressTableModel::LabelColumn));
        QTest::mouseClick(w.table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(w.table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        EXPECT_TRUE(qt_test::WaitFor([&] { return !page.isVisible(); }));
        EXPECT_EQ(page.result(), QDialog::Accepted);
        EXPECT_EQ(page.chosenAddress(), wanted);
    }
}

TEST(QtAddressBook, ExportWritesTheRowsTheSearchShows)
{
    BookCase bc("book_export");
    AddressBookPage page(bc.style.get(), AddressBookPage::Manage, AddressBookPage::SendSide, nullptr);
    page.attachTableModel(bc.model());
    ShowPage(page);
    const PageWidgets w = WidgetsOf(page);
    ASSERT_TRUE(bc.wc.wallet->storeAddressBookEntry(Dest(Foreign(0x16)), "Alice-\"Two\"", "send"));
    // The unfiltered model counts both sides: four sending and two receiving entries.
    ASSERT_TRUE(qt_test::WaitFor([&] { return bc.model()->rowCount() == 6; }));
    QTest::keyClicks(w.search, "alice-");

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A name with a space and non-ASCII letters, given as UTF-8 bytes, and without a suffix: the
    // file is later opened with ".csv" added.
    const QString path = dir.filePath("book \xc3\xa9t\xc3\xa9");
    WhenModal<QFileDialog>([path](QFileDialog* dialog) {
        EXPECT_EQ(dialog->windowTitle(), "Export Address List");
        dialog->selectFile(path);
        // Called by name because accept() is protected in QFileDialog.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // This watcher stays in place for both exports. It must be empty after the first, so the
    // single box counted at the end belongs to the second.
    MessageBoxWatcher watcher;
    w.export_button->click();
    EXPECT_TRUE(watcher.seen().empty());
    QFile file(path + ".csv");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    // In the table's order: by label, where '"' comes before 'C'.
    EXPECT_EQ(written, QString("\"Label\",\"Address\"\n\"Alice-\"\"Two\"\"\",\"%1\"\n\"Alice-Cooper\",\"%2\"\n")
                           .arg(Foreign(0x16), bc.alice));

    // A file that cannot be written gives the box that names it.
    const QString unwritable = dir.filePath("missing-folder/list.csv");
    WhenModal<QFileDialog>([unwritable](QFileDialog* dialog) {
        dialog->selectFile(unwritable);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    w.export_button->click();
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(watcher.seen()[0].title, "Exporting Failed");
    // The file dialog may resolve the missing folder against its own; the box names the file it was given.
    const QString text = watcher.seen()[0].text;
    EXPECT_TRUE(text.startsWith("There was an error trying to save the address list to /")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("missing-folder/list.csv. Please try again.")) << text.toStdString();
}

TEST(QtAddressBook, EditFromTheMenuChangesTheSelectedEntry)
{
    BookCase bc("book_edit");
    struct EditCase {
        AddressBookPage::AddressBookSide side;
        const char* title;
        QString selected;
        QString new_label;
        QString new_address; // empty: the address cannot be edited on this side
    };
    const std::vector<EditCase> cases{
        {AddressBookPage::ReceiveSide, "Edit receiving address", bc.savings, "rainy-day", {}},
        {AddressBookPage::SendSide, "Edit sending address", bc.alice, "Alice-Moved", Foreign(0x17)},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.title);
        AddressBookPage page(bc.style.get(), AddressBookPage::Manage, c.side, nullptr);
        page.attachTableModel(bc.model());
        ShowPage(page);
        const PageWidgets w = WidgetsOf(page);
        const size_t rows = Shown(w.table).size();
        w.table->selectRow(ShownRowOf(w.table, c.selected));
        // Set at the end of the lambda and checked straight after trigger(), which therefore has
        // to return only once the dialog is done. That also keeps the captured references valid.
        bool edited = false;
        WhenModal<EditAddressDialog>([&c, &edited](EditAddressDialog* dialog) {
            EXPECT_EQ(dialog->windowTitle(), c.title);
            auto* address = dialog->findChild<QLineEdit*>("addressEdit");
            EXPECT_EQ(address->text(), c.selected) << "the dialog shows the selected row";
            EXPECT_EQ(address->isEnabled(), !c.new_address.isEmpty());
            auto* label = dialog->findChild<QLineEdit*>("labelEdit");
            label->selectAll();
            QTest::keyClicks(label, c.new_label);
            if (!c.new_address.isEmpty()) {
                address->selectAll();
                QTest::keyClicks(address, c.new_address);
            }
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok)->click();
            edited = true;
        });
        // This index counts separators as well, unlike MenuTexts, so the text is checked before
        // the action is triggered.
        QAction* edit = page.findChild<QMenu*>()->actions().at(2);
        ASSERT_EQ(edit->text(), "&Edit");
        edit->trigger();
        ASSERT_TRUE(edited);

        // The address under which the entry must be found afterwards: unchanged on the receiving
        // side, the new one on the sending side.
        const QString now = c.new_address.isEmpty() ? c.selected : c.new_address;
        std::string label;
        ASSERT_TRUE(bc.wc.wallet->findAddressBookEntry(Dest(now), &label, nullptr, nullptr));
        EXPECT_EQ(label, c.new_label.toStdString());
        if (now != c.selected) {
            EXPECT_FALSE(bc.wc.wallet->findAddressBookEntry(Dest(c.selected), nullptr, nullptr, nullptr));
        }
        // The table shows the entry as edited, in place of the old one.
        ASSERT_TRUE(qt_test::WaitFor([&] {
            const int row = ShownRowOf(w.table, now);
            // With the address unchanged, both lookups must give the same row; with a new address,
            // the old one must give -1. Testing row >= 0 first keeps an absent entry from being
            // used as an index.
            return row >= 0 && ShownRowOf(w.table, c.selected) == (now == c.selected ? row : -1) &&
                   w.table->model()->index(row, AddressTableModel::LabelColumn).data().toString() == c.new_label;
        }));
        EXPECT_EQ(Shown(w.table).size(), rows) << "the edit replaces the row";
    }
}

} // namespace
