// The transaction history view over wallets of the in-process regtest node:
// the type, date, search and amount filters, the context menu's actions
// (copies, details, abandon, fee bump, outside explorers), the CSV export and
// Ctrl+C.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <psbt.h>
#include <qt/optionsmodel.h>
#include <qt/test/gatedwallets.h>
#include <qt/test/txwallets.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>
#include <qt/test/walletpages.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>
#include <streams.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSet>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStyle>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using pages_test::AnswerMessageBox;
using pages_test::PageWallet;
using qt_test::RegtestNode;
using qt_test::WaitFor;

// Gives the text form in which the table serves ids under TxIdRole, so that the expectations can
// be compared with rows as plain strings.
QString Id(const uint256& txid)
{
    return QString::fromStdString(txid.ToText());
}

/**
 * A wallet with two mined coins, a receipt from another wallet, two payments
 * to it (0.3 and 2 coins, replaceable) and a payment to itself; every
 * transaction at a minute of its own.
 */
struct HistoryWallet {
    // The wallet under test, with its model, options and client. A Page over model() must be
    // declared after this fixture: locals are destroyed in reverse order, so the view goes before
    // the model it was attached to.
    std::unique_ptr<PageWallet> w;
    // The counterparty: it sends the receipt and owns the address both outgoing payments go to.
    std::unique_ptr<interfaces::Wallet> other;
    uint256 received, small_payment, big_payment, to_self;

    // Builds the whole history through the wallet interfaces before any page exists. The callback
    // is handed on to PageWallet, which is how a test scripts the wallet before its model is
    // built.
    explicit HistoryWallet(const std::string& stem, std::function<void(pages_test::ScriptedWallet&)> before_model = {})
    {
        RegtestNode& node = RegtestNode::Get();
        node.ActivateMweb();
        w = std::make_unique<PageWallet>(stem, 0, SecureString{}, before_model);
        other = tx_test::CreateWallet(qt_test::UniqueWalletName(stem + "_other"));
        node.Fund(w->real(), 2);
        node.Fund(*other);
        // The payments below spend the mined coins, so the wallet has to be ready with them first.
        EXPECT_TRUE(tx_test::WaitForWallet(w->real()));
        // The label "Shop" is given in the other wallet, so the paying wallet's address book has
        // no entry for this address. The test of "Edit label" relies on that to be offered a new
        // sending entry.
        const CTxDestination elsewhere = tx_test::NewAddress(*other, "Shop");
        // The amounts multiply before they divide because the arithmetic is on integers: 3 * COIN
        // / 2 is 1.5 coins and 3 * COIN / 10 is 0.3, whereas 3 / 10 * COIN would be 0.
        received = tx_test::Pay(*other, tx_test::NewAddress(w->real(), "Savings"), 3 * COIN / 2);
        small_payment = tx_test::Pay(w->real(), elsewhere, 3 * COIN / 10);
        big_payment = tx_test::Pay(w->real(), elsewhere, 2 * COIN);
        to_self = tx_test::Pay(w->real(), tx_test::NewAddress(w->real(), "Own"), COIN);
    }
    ~HistoryWallet()
    {
        // Takes the second wallet off the node's list, which outlives the test. The pointer is
        // null if construction stopped before the wallet was made.
        if (other) other->unloadFromList();
    }
    WalletModel* model() { return w->model.get(); }
};

// A transaction view attached to a model, with finders for its unnamed controls. The table and the
// proxy belong to the view and are valid just as long as it is.
struct Page {
    TransactionView view{nullptr};
    QTableView* table;
    QAbstractItemModel* proxy{nullptr};

    explicit Page(WalletModel* model)
    {
        view.attachWalletModel(model);
        view.resize(1000, 500);
        table = view.findChild<QTableView*>("transactionView");
        // Read once, after the model is attached. It is the filter proxy, so row numbers in this
        // struct count the filtered and sorted rows, not those of the wallet's table.
        proxy = table->model();
    }
    // Looks at direct children alone, so that combo boxes nested deeper in the view do not shift
    // the positions. A position past the end gives null.
    QComboBox* Combo(int position) const
    {
        // The filter row holds the watch-only, date and type choices in this order.
        QList<QComboBox*> boxes = view.findChildren<QComboBox*>(QString(), Qt::FindDirectChildrenOnly);
        return boxes.value(position);
    }
    QComboBox* WatchOnlyChoice() const { return Combo(0); }
    QComboBox* DateChoice() const { return Combo(1); }
    QComboBox* TypeChoice() const { return Combo(2); }
    /** The line edit with the placeholder: shown whole, or elided with the whole of it as tool tip. */
    QLineEdit* Field(const QString& placeholder) const
    {
        // The tool tip has to be tried too: a field too narrow for its placeholder holds a
        // shortened text, and comparing that alone would miss it.
        for (QLineEdit* edit : view.findChildren<QLineEdit*>()) {
            if (edit->placeholderText() == placeholder || edit->toolTip() == placeholder) return edit;
        }
        return nullptr;
    }
    QLineEdit* Search() const { return Field("Enter address, transaction id, or label to search"); }
    QLineEdit* MinAmount() const { return Field("Min amount"); }
    QMenu* Menu() const { return view.findChild<QMenu*>("contextMenu"); }
    // Matches the exact text among the menu's own entries and gives null when there is none. The
    // explorer entries are found this way too, by their host names.
    QAction* Action(const QString& text) const
    {
        for (QAction* action : Menu()->actions()) {
            if (action->text() == text) return action;
        }
        return nullptr;
    }
    // A multiset, because one transaction may fill more than one row. Comparing it with a set of
    // expected ids therefore also checks the number of rows shown.
    std::multiset<QString> Ids() const
    {
        std::multiset<QString> ids;
        for (int row = 0; row < proxy->rowCount(); ++row) {
            ids.insert(proxy->index(row, 0).data(TransactionTableModel::TxIdRole).toString());
        }
        return ids;
    }
    bool Shows(const uint256& txid) const { return Ids().count(Id(txid)) > 0; }
    // The first row of the transaction in the present order, or -1 while the filter hides it. The
    // number is good until the next sort, filter change or wallet update, so callers that wait
    // look it up again in every poll.
    int RowOf(const uint256& txid) const
    {
        for (int row = 0; row < proxy->rowCount(); ++row) {
            if (proxy->index(row, 0).data(TransactionTableModel::TxIdRole).toString() == Id(txid)) return row;
        }
        return -1;
    }
    // A plain set suffices here, since the question is which transactions are selected and not in
    // how many rows.
    std::set<QString> SelectedIds() const
    {
        std::set<QString> ids;
        for (const QModelIndex& index : table->selectionModel()->selectedRows(0)) {
            ids.insert(index.data(TransactionTableModel::TxIdRole).toString());
        }
        return ids;
    }
    // Goes by id through the view's own focusTransaction, so the tests do not depend on the sort
    // order.
    void Select(const uint256& txid) { view.focusTransaction(txid); }
    //! Asks for the context menu at the row's centre (an empty point without a row).
    void RequestMenu(int row)
    {
        // The signal carries viewport coordinates, which visualRect also yields. Without a row the
        // point lies 5 pixels above the bottom edge of the viewport, which is empty as long as the
        // few rows do not fill the table.
        const QPoint point = row >= 0 ? table->visualRect(proxy->index(row, 2)).center()
                                      : QPoint(10, table->viewport()->height() - 5);
        // Emitting the signal skips the mouse press that would select the row under the pointer. A
        // test therefore has to select first, and can also ask for the menu with nothing selected.
        Q_EMIT table->customContextMenuRequested(point);
    }
};

/** Whether the page lists the history's four payments. Waiting for the last one is not enough: the wallet's own
 *  payments reach the list when it commits them, the one received only when the pool's notification comes. */
bool ShowsHistory(const Page& page, const HistoryWallet& h)
{
    return page.Shows(h.received) && page.Shows(h.small_payment) && page.Shows(h.big_payment) && page.Shows(h.to_self);
}

// Activates MWEB on the shared node before each test. HistoryWallet does so again, but the date
// test uses a bare PageWallet and depends on this call.
class QtTransactionView : public ::testing::Test
{
protected:
    void SetUp() override { RegtestNode::Get().ActivateMweb(); }
};

// Activates every choice of the type filter in turn and compares the rows left over with the known
// history.
TEST_F(QtTransactionView, TypeChoicesHandTheirMasksToTheFilter)
{
    HistoryWallet h("history_types");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));

    // A mask has one bit for each record type it lets through. Type 1 passes "Mined" because 1 <<
    // 1 is 2; 48 is 16 + 32, so it admits types 4 and 5; 12 is 4 + 8, for types 2 and 3; 64 is 1
    // << 6. With -1 all bits are set.
    const std::vector<std::pair<QString, int>> choices{
        {"All", -1}, {"Received with", 48}, {"Sent to", 12}, {"To yourself", 64}, {"Mined", 2}, {"Other", 1}};
    QComboBox* types = page.TypeChoice();
    ASSERT_EQ(types->count(), int(choices.size()));
    // Counted before any choice is made, as the measure for "All" in the first round of the loop.
    const int all_rows = page.proxy->rowCount();
    for (int i = 0; i < types->count(); ++i) {
        SCOPED_TRACE(choices[i].first.toStdString());
        EXPECT_EQ(types->itemText(i), choices[i].first);
        EXPECT_EQ(types->itemData(i).toInt(), choices[i].second);
        // The filter listens to activated, which Qt emits for a user's choice but not when code
        // changes the index, so the signal is sent by hand.
        Q_EMIT types->activated(i);
        std::set<int> kinds;
        for (int row = 0; row < page.proxy->rowCount(); ++row) {
            kinds.insert(page.proxy->index(row, 0).data(TransactionTableModel::RecordTypeRole).toInt());
        }
        switch (i) {
        case 0:
            // The first choice must hide nothing. The kinds are the mined rows (1), the payments
            // out (2), the receipt (4) and the payment to itself (6).
            EXPECT_EQ(page.proxy->rowCount(), all_rows);
            EXPECT_EQ(kinds, (std::set<int>{1, 2, 4, 6}));
            break;
        case 1:
            EXPECT_EQ(page.Ids(), std::multiset<QString>{Id(h.received)});
            break;
        case 2:
            EXPECT_EQ(page.Ids(), (std::multiset<QString>{Id(h.small_payment), Id(h.big_payment)}));
            break;
        case 3:
            EXPECT_EQ(page.Ids(), std::multiset<QString>{Id(h.to_self)});
            break;
        case 4:
            // The fixture keeps no ids of the mined coins, so these rows are checked by their
            // number and type instead.
            EXPECT_EQ(page.proxy->rowCount(), 2);
            EXPECT_EQ(kinds, std::set<int>{1});
            break;
        case 5:
            // No row of the history has type 0, so the mask 1 leaves the table empty.
            EXPECT_EQ(page.proxy->rowCount(), 0);
            break;
        }
    }
}

/** Rows at chosen local times, in place of the wallet's, behind the view's own filter proxy. */
struct DatedRows {
    // Owns the items. The proxy is given just a pointer to it.
    QStandardItemModel model;
    explicit DatedRows(const std::vector<std::pair<QString, QDateTime>>& rows)
    {
        for (const auto& [name, when] : rows) {
            auto* item = new QStandardItem(name);
            // Type, status, watch-only flag and amount are the same in every row, so that the time
            // alone can decide which rows the date filter keeps.
            item->setData(1, TransactionTableModel::RecordTypeRole);
            item->setData(0, TransactionTableModel::StatusKindRole);
            item->setData(false, TransactionTableModel::InvolvesWatchOnlyRole);
            // The same instant is stored as a date and as seconds, since the filter and the sort
            // may read either role. The two have to agree.
            item->setData(when, TransactionTableModel::DateTimeRole);
            item->setData(when.toSecsSinceEpoch(), TransactionTableModel::TimeSecondsRole);
            item->setData(name, TransactionTableModel::TxIdRole);
            item->setData(qint64(COIN), TransactionTableModel::NetAmountRole);
            model.appendRow(item);
        }
    }
};

// A local time, midnight unless told otherwise. The filter's bounds are days on the local
// calendar, so rows given in UTC would fall on other days in some time zones.
QDateTime At(int y, int m, int d, int hh = 0, int mm = 0, int ss = 0)
{
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss));
}

// Feeds rows at the edges of days, weeks, months and years through the view's filter, with the
// view's idea of today replaced. The results therefore do not depend on the day the test runs.
TEST_F(QtTransactionView, DateChoicesCountFromTheSeamsToday)
{
    PageWallet w("history_dates");
    // The wallet is there just to get the view wired up. Its own rows are replaced below.
    Page page(w.model.get());
    auto* proxy = qobject_cast<TransactionFilterProxy*>(page.proxy);
    ASSERT_NE(proxy, nullptr);
    DatedRows rows({
        {"nov30-late", At(2026, 11, 30, 23, 59, 59)},
        {"dec01-start", At(2026, 12, 1)},
        {"dec31-late", At(2026, 12, 31, 23, 59, 59)},
        {"jan01-start", At(2027, 1, 1)},
        {"jan01-second", At(2027, 1, 1, 0, 0, 1)},
        {"mar07-late", At(2027, 3, 7, 23, 59, 59)},
        {"mar08-monday", At(2027, 3, 8)},
        {"mar14-sunday", At(2027, 3, 14, 12)},
        {"mar15-monday", At(2027, 3, 15, 8)},
    });
    // Swaps the source under the proxy the view already uses, so the view's date choices go on
    // acting on the same filter.
    proxy->setSourceModel(&rows.model);
    const auto names = [&] {
        std::set<QString> out;
        for (int row = 0; row < proxy->rowCount(); ++row) out.insert(proxy->index(row, 0).data().toString());
        return out;
    };
    // Checks the calendar facts the cases stand on: 14 March 2027 is a Sunday, the last day of a
    // week that begins on Monday the 8th, and the 15th opens the next week.
    ASSERT_EQ(QDate(2027, 3, 14).dayOfWeek(), 7);
    ASSERT_EQ(QDate(2027, 3, 15).dayOfWeek(), 1);

    // One choice on one day. The number is the position in the date box: 0 all, 1 today, 2 this
    // week, 3 this month, 4 last month, 5 this year, 6 the range.
    struct Row {
        const char* what;
        QDate today;
        int choice;
        std::set<QString> shown;
    };
    // Just "last month" has an upper bound, which is why 15 March still passes "today" on the
    // 14th. For 20 January that month runs from 1 December 00:00:00 up to and including 1 January
    // 00:00:00: "jan01-start" is shown and "jan01-second", one second later, is not. On a Sunday
    // the week starts six days back, 14 - 6 = 8.
    const std::vector<Row> cases{
        {"this week on a Sunday", QDate(2027, 3, 14), 2, {"mar08-monday", "mar14-sunday", "mar15-monday"}},
        {"this week on a Monday", QDate(2027, 3, 15), 2, {"mar15-monday"}},
        {"today", QDate(2027, 3, 14), 1, {"mar14-sunday", "mar15-monday"}},
        {"last month in January", QDate(2027, 1, 20), 4, {"dec01-start", "dec31-late", "jan01-start"}},
        {"this month", QDate(2027, 1, 20), 3,
         {"jan01-start", "jan01-second", "mar07-late", "mar08-monday", "mar14-sunday", "mar15-monday"}},
        {"this year", QDate(2026, 12, 31), 5,
         {"dec01-start", "dec31-late", "jan01-start", "jan01-second", "nov30-late", "mar07-late", "mar08-monday",
          "mar14-sunday", "mar15-monday"}},
        {"all", QDate(2027, 3, 14), 0,
         {"nov30-late", "dec01-start", "dec31-late", "jan01-start", "jan01-second", "mar07-late", "mar08-monday",
          "mar14-sunday", "mar15-monday"}},
    };
    // The range bar has no name, and labels and the table are frames as well, so it is recognised
    // by the date editors inside it.
    QFrame* bar = nullptr;
    for (QFrame* frame : page.view.findChildren<QFrame*>()) {
        if (frame->findChild<QDateTimeEdit*>()) bar = frame;
    }
    ASSERT_NE(bar, nullptr);
    for (const Row& c : cases) {
        SCOPED_TRACE(c.what);
        // The view keeps the function after this round of the loop is over, so the date is
        // captured by value.
        const QDate today = c.today;
        page.view.setTodaySource([today] { return today; });
        // The source of today is set first, because the bounds are worked out from it when the
        // choice is made.
        Q_EMIT page.DateChoice()->activated(c.choice);
        EXPECT_EQ(names(), c.shown);
        // isHidden reads the widget's own flag. isVisible would be false in any case here, since
        // the view is never shown.
        EXPECT_TRUE(bar->isHidden());
    }

    // The range bar: shown by "Range...", its default the week up to the seam's
    // today, both dates inclusive.
    QList<QDateTimeEdit*> editors = bar->findChildren<QDateTimeEdit*>();
    ASSERT_EQ(editors.size(), 2);
    EXPECT_EQ(editors[0]->displayFormat(), "dd/MM/yy");
    page.view.setTodaySource([] { return QDate(2027, 3, 15); });
    // The default start is seven days before today: 15 - 7 = 8. With both ends included the range
    // covers eight days, and "mar07-late" misses it by a second.
    EXPECT_EQ(editors[0]->date(), QDate(2027, 3, 8));
    EXPECT_EQ(editors[1]->date(), QDate(2027, 3, 15));
    Q_EMIT page.DateChoice()->activated(6);
    EXPECT_FALSE(bar->isHidden());
    EXPECT_EQ(names(), (std::set<QString>{"mar08-monday", "mar14-sunday", "mar15-monday"}));
    // Another today while the range shows: the editors and the rows follow it.
    page.view.setTodaySource([] { return QDate(2027, 3, 14); });
    // Both editors move back by a day, to the 7th and the 14th. This lets in "mar07-late" and
    // drops "mar15-monday", which lies at 08:00 on the day after the end.
    EXPECT_EQ(editors[0]->date(), QDate(2027, 3, 7));
    EXPECT_EQ(editors[1]->date(), QDate(2027, 3, 14));
    EXPECT_EQ(names(), (std::set<QString>{"mar07-late", "mar08-monday", "mar14-sunday"}));
    editors[0]->setDate(QDate(2027, 3, 7));
    // With both editors on the 7th the upper bound is the midnight that ends that day, itself
    // included. That is why "mar08-monday", at exactly 00:00:00 on the 8th, is listed too.
    editors[1]->setDate(QDate(2027, 3, 7));
    EXPECT_EQ(names(), (std::set<QString>{"mar07-late", "mar08-monday"}));
    editors[1]->setDate(QDate(2027, 3, 14));
    EXPECT_EQ(names(), (std::set<QString>{"mar07-late", "mar08-monday", "mar14-sunday"}));
    // Another choice hides the bar again.
    Q_EMIT page.DateChoice()->activated(0);
    EXPECT_TRUE(bar->isHidden());
}

// Types into the two text filters like a user and waits for the delayed effect. Each filter is
// cleared and seen to release all rows before the next is tried, so that their effects do not mix.
TEST_F(QtTransactionView, SearchAndMinimumAmountApplyAfterTheDelay)
{
    HistoryWallet h("history_search");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    const int all_rows = page.proxy->rowCount();

    QTest::keyClicks(page.Search(), "Savings");
    EXPECT_EQ(page.proxy->rowCount(), all_rows); // not yet: the delay runs
    // "Savings" is the label of the receiving address alone. Equality with a single id also shows
    // that the other rows are gone.
    EXPECT_TRUE(WaitFor([&] { return page.Ids() == std::multiset<QString>{Id(h.received)}; }));
    page.Search()->clear();
    EXPECT_TRUE(WaitFor([&] { return page.proxy->rowCount() == all_rows; }));

    // The field takes at most eight decimals and no comma.
    QLineEdit* amount = page.MinAmount();
    // Key presses pass the field's validator one at a time: a refused character is dropped and the
    // rest still go in. So the ninth decimal is lost, and "1,5" below becomes 15 and not 1.5.
    // Setting the text from code would bypass the validator.
    QTest::keyClicks(amount, "0.123456789");
    EXPECT_EQ(amount->text(), "0.12345678");
    amount->clear();
    QTest::keyClicks(amount, "1,5");
    EXPECT_EQ(amount->text(), "15");
    amount->clear();

    QTest::keyClicks(amount, "0.5");
    // The payment of 0.3 lies below the limit of 0.5, while those of 2 and 1.5 stay.
    EXPECT_TRUE(WaitFor([&] { return !page.Shows(h.small_payment); }));
    EXPECT_TRUE(page.Shows(h.big_payment));
    EXPECT_TRUE(page.Shows(h.received));
    for (int row = 0; row < page.proxy->rowCount(); ++row) {
        // The filter goes by the size of the amount, whichever way the coins went, so the sign is
        // removed before the comparison with half a coin.
        EXPECT_GE(std::llabs(page.proxy->index(row, 0).data(TransactionTableModel::NetAmountRole).toLongLong()),
                  COIN / 2);
    }
    amount->clear();
    EXPECT_TRUE(WaitFor([&] { return page.proxy->rowCount() == all_rows; }));
}

// Walks the context menu through several selections. Asking for the menu is what refreshes the
// entries' enabled states, so RequestMenu comes before each check of them.
TEST_F(QtTransactionView, ContextMenuCopiesAndEnablesPerTransaction)
{
    HistoryWallet h("history_menu");
    Page page(h.model());
    // The view has to be shown for the rows to have a place on screen and for the menu's
    // visibility to mean something.
    page.view.show();
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    QMenu* menu = page.Menu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    // The full list is pinned in order. It has twelve entries with the separator, and the test of
    // the outside explorers counts from there.
    for (QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"Copy address", "Copy label", "Copy amount", "Copy transaction ID",
                                  "Copy raw transaction", "Copy full transaction details", "Show transaction details",
                                  "-", "Increase transaction fee", "Abandon transaction", "Rebroadcast transaction",
                                  "Edit label"}));

    // Nothing selected: no menu.
    page.table->clearSelection();
    // The point lies on a row, which shows that the selection and not the place of the click
    // decides whether there is a menu.
    page.RequestMenu(0);
    EXPECT_FALSE(menu->isVisible());

    page.Select(h.to_self);
    ASSERT_EQ(page.SelectedIds(), std::set<QString>{Id(h.to_self)});
    page.RequestMenu(page.RowOf(h.to_self));
    EXPECT_TRUE(menu->isVisible());
    // The payment to itself is the wallet's own, unconfirmed and replaceable, so its fee can be
    // raised. It waits in the mempool, so it cannot be abandoned.
    EXPECT_TRUE(page.Action("Increase transaction fee")->isEnabled());
    EXPECT_FALSE(page.Action("Abandon transaction")->isEnabled());
    // Closed after each look, or a later check that no menu appeared would find the old one still
    // open.
    menu->hide();

    // The copies, of the receipt to a labelled address.
    page.Select(h.received);
    page.RequestMenu(page.RowOf(h.received));
    // The receipt was paid by the other wallet, so this one cannot raise its fee.
    EXPECT_FALSE(page.Action("Increase transaction fee")->isEnabled());
    EXPECT_TRUE(page.Action("Copy label")->isEnabled());
    EXPECT_TRUE(page.Action("Copy address")->isEnabled());
    menu->hide();
    const QModelIndex row = page.table->selectionModel()->selectedRows(0).at(0);
    // Each copy entry with the role whose text it must put on the clipboard.
    const std::vector<std::pair<QString, int>> copies{
        {"Copy address", TransactionTableModel::AddressTextRole},
        {"Copy label", TransactionTableModel::AddressLabelRole},
        {"Copy amount", TransactionTableModel::AmountTextRole},
        {"Copy transaction ID", TransactionTableModel::TxIdRole},
        {"Copy raw transaction", TransactionTableModel::RawTxHexRole},
        {"Copy full transaction details", TransactionTableModel::PlainSummaryRole},
    };
    for (const auto& [text, role] : copies) {
        SCOPED_TRACE(text.toStdString());
        // A known text goes in first, so an entry that copies nothing is caught instead of passing
        // on what the previous one left.
        QApplication::clipboard()->setText("before");
        page.Action(text)->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), row.data(role).toString());
        // The comparison above would also hold if the role and the clipboard were both empty.
        EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
    }
    page.Action("Copy label")->trigger();
    // The loop compares with the model alone; this pins the label to the one the fixture gave.
    EXPECT_EQ(QApplication::clipboard()->text(), "Savings");

    // A mined row: no fee bump; its address has no label.
    const QModelIndexList mined = page.proxy->match(page.proxy->index(0, 0), TransactionTableModel::RecordTypeRole, 1);
    ASSERT_FALSE(mined.empty());
    // Selected by row number, since the fixture holds no id for a mined coin.
    page.table->selectRow(mined[0].row());
    page.RequestMenu(mined[0].row());
    EXPECT_FALSE(page.Action("Increase transaction fee")->isEnabled());
    EXPECT_FALSE(page.Action("Rebroadcast transaction")->isEnabled());
    EXPECT_FALSE(page.Action("Copy label")->isEnabled());
    menu->hide();

    // A click beside the rows with a row selected updates the entries but shows no menu.
    page.Select(h.to_self);
    page.RequestMenu(-1);
    EXPECT_FALSE(menu->isVisible());
    // The mined row had left this entry disabled, so finding it enabled proves that the states
    // were refreshed although no menu opened.
    EXPECT_TRUE(page.Action("Increase transaction fee")->isEnabled());
}

// Opens one details window from the menu entry and one by double click, then checks that both
// stand on their own and are deleted after closing.
TEST_F(QtTransactionView, DetailsOpenWithoutParentAndCloseThemselves)
{
    HistoryWallet h("history_details");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    // The windows have no parent, so a search below the view would not find them; they are picked
    // out of the application's top-level widgets.
    const auto dialogs = [] {
        QList<TransactionDescDialog*> out;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<TransactionDescDialog*>(widget)) out << dialog;
        }
        return out;
    };
    page.Select(h.big_payment);
    page.Action("Show transaction details")->trigger();
    page.Select(h.received);
    Q_EMIT page.table->doubleClicked(page.proxy->index(page.RowOf(h.received), 2));
    QList<TransactionDescDialog*> open = dialogs();
    ASSERT_EQ(open.size(), 2);
    QStringList titles;
    for (TransactionDescDialog* dialog : open) {
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_FALSE(dialog->isModal());
        titles << dialog->windowTitle();
    }
    // The order of the top-level widgets is not fixed, so both lists are sorted before they are
    // compared.
    titles.sort();
    QStringList expected{"Details for " + Id(h.big_payment), "Details for " + Id(h.received)};
    expected.sort();
    EXPECT_EQ(titles, expected);
    for (TransactionDescDialog* dialog : open) dialog->close();
    EXPECT_TRUE(WaitFor([&] {
        // A deferred delete waits until control returns to the event loop, which does not happen
        // by itself inside a test body. It is flushed by hand in each poll, and the list can then
        // become empty.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialogs().isEmpty();
    }));
}

// Brings a conflicting transaction into the wallet, abandons it through the view, and then sends a
// payment from the mempool again.
TEST_F(QtTransactionView, AbandonAndRebroadcast)
{
    HistoryWallet h("history_abandon");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    // A double spend of a payment that the node keeps out of its mempool.
    wallet::CoinSelectionControl control;
    // CFeeRate counts per thousand virtual bytes, so this is 50 of the smallest units per byte.
    // The override makes the wallet take this rate instead of choosing one.
    control.fee_rate = CFeeRate(50000);
    control.override_fee_rate = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0, new_fee = 0;
    CMutableTransaction bump;
    interfaces::Wallet& wallet = h.w->real();
    ASSERT_TRUE(wallet.buildFeeBump(h.to_self, control, errors, old_fee, new_fee, bump));
    ASSERT_TRUE(wallet.signFeeBump(bump));
    uint256 rival;
    // The transaction is moved into the wallet and must not be used afterwards. The new id comes
    // back in the last argument, and a null one would mean that the commit failed.
    wallet.commitFeeBumpTransaction(h.to_self, std::move(bump), errors, rival);
    ASSERT_FALSE(rival.IsNull());
    // The commit went through the wallet interface and not through the view's own action, so the
    // page learns of it by notification and the row has to be waited for.
    ASSERT_TRUE(WaitFor([&] { return page.Shows(rival); }));

    page.Select(rival);
    page.RequestMenu(page.RowOf(rival));
    EXPECT_TRUE(page.Action("Abandon transaction")->isEnabled());
    page.Menu()->hide();
    page.Action("Abandon transaction")->trigger();
    // An abandoned transaction stays in the list and changes its status. The row is looked up in
    // each poll because an update may move it.
    EXPECT_TRUE(WaitFor([&] {
        const int row = page.RowOf(rival);
        return row >= 0 &&
               page.proxy->index(row, 0).data(TransactionTableModel::StatusKindRole).toInt() == int(StatusKind::Abandoned);
    }));
    // The second look shows that an abandoned transaction cannot be abandoned again.
    page.Select(rival);
    page.RequestMenu(page.RowOf(rival));
    EXPECT_FALSE(page.Action("Abandon transaction")->isEnabled());
    page.Menu()->hide();

    // A payment in the mempool can be sent again; the view asks nothing and reports nothing.
    page.Select(h.big_payment);
    page.RequestMenu(page.RowOf(h.big_payment));
    EXPECT_TRUE(page.Action("Rebroadcast transaction")->isEnabled());
    page.Menu()->hide();
    page.Action("Rebroadcast transaction")->trigger();
    // Neither a question nor an error box may be open once the action returns, and the selection
    // must be as before.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(page.SelectedIds(), std::set<QString>{Id(h.big_payment)});
}

// Raises a fee from the view, answers the confirmation and expects the replacement to be selected
// by the time the action returns.
TEST_F(QtTransactionView, FeeBumpSelectsTheReplacement)
{
    HistoryWallet h("history_bump");
    Page page(h.model());
    page.view.show();
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    page.Select(h.to_self);
    std::vector<uint256> bumped;
    // Connected before the action runs, because the signal is emitted while it does and would
    // otherwise be missed.
    QObject::connect(&page.view, &TransactionView::bumpedFee, [&](const uint256& txid) { bumped.push_back(txid); });
    // The answer has to be arranged first: the question is modal, and trigger() does not return
    // until it is closed.
    AnswerMessageBox(QMessageBox::Yes);
    page.view.findChild<QAction*>("bumpFeeAction")->trigger();
    ASSERT_EQ(bumped.size(), 1u);
    const uint256 replacement = bumped[0];
    ASSERT_FALSE(replacement.IsNull());
    // Selected at once, not only after more events.
    EXPECT_EQ(page.SelectedIds(), std::set<QString>{Id(replacement)});
    // A widget can have the focus just in an active window, and not every platform plugin
    // activates one, so the check is waived then.
    EXPECT_TRUE(page.table->hasFocus() || !page.view.isActiveWindow());
}

// A wallet without private keys cannot sign the replacement. The bump then leaves an unsigned PSBT
// on the clipboard, reports a null id and adds no row.
TEST_F(QtTransactionView, WatchOnlyFeeBumpLeavesAPsbtAndNoSelection)
{
    // The flag is set through the callback that runs before the model is built, so the model sees
    // such a wallet from the start.
    HistoryWallet h("history_psbt", [](pages_test::ScriptedWallet& wallet) { wallet.private_keys_disabled = true; });
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    const int rows = page.proxy->rowCount();
    page.Select(h.to_self);
    // A known text beforehand, so that a PSBT found afterwards must have come from this bump.
    QApplication::clipboard()->setText("before");
    AnswerMessageBox(QMessageBox::Yes);
    std::vector<uint256> bumped;
    QObject::connect(&page.view, &TransactionView::bumpedFee, [&](const uint256& txid) { bumped.push_back(txid); });
    page.view.findChild<QAction*>("bumpFeeAction")->trigger();
    ASSERT_EQ(bumped.size(), 1u);
    // The signal is still emitted once, and the null id tells its receivers that no transaction
    // was sent. The view has nothing to select for it, so the old selection goes as well.
    EXPECT_TRUE(bumped[0].IsNull());
    EXPECT_TRUE(page.SelectedIds().empty());
    EXPECT_EQ(page.proxy->rowCount(), rows);

    bool invalid = false;
    // The PSBT is copied as base64 text. It is decoded and read back here, so a malformed one
    // fails the test instead of passing as any text.
    const std::string bytes = Base64ToString(QApplication::clipboard()->text().toStdString(), &invalid);
    ASSERT_FALSE(invalid);
    PartiallySignedTransaction psbt;
    CDataStream stream(Span<const char>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream >> psbt;
    ASSERT_TRUE(psbt.unsigned_tx);
    // The bump must spend the same coin as the payment it replaces; that conflict is what makes it
    // a replacement and not a second payment.
    EXPECT_EQ(psbt.unsigned_tx->vin[0].prevout, h.w->real().transactionById(h.to_self)->vin[0].prevout);
}

// Covers both outcomes of "Edit label": changing the entry of a known address, and offering a new
// entry for an unknown one.
TEST_F(QtTransactionView, EditLabelOpensTheEditAddressDialog)
{
    HistoryWallet h("history_label");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));

    // A receiving address of the book: edited in place.
    page.Select(h.received);
    QString title;
    // Arranged before the action, which blocks in the dialog's own loop. The handler turns down
    // any modal that is not the address dialog by returning false.
    pages_test::AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !dialog->inherits("EditAddressDialog")) return false;
        title = dialog->windowTitle();
        QLineEdit* label = dialog->findChild<QLineEdit*>("labelEdit");
        EXPECT_EQ(label->text(), "Savings");
        // An existing receiving entry may change its label but not its address, so the address
        // field has to be locked one way or the other.
        EXPECT_TRUE(dialog->findChild<QLineEdit*>("addressEdit")->isReadOnly() ||
                    !dialog->findChild<QLineEdit*>("addressEdit")->isEnabled());
        label->setText("Savings for later");
        // Queued, so that this handler returns before the dialog is closed under it.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        return true;
    });
    page.Action("Edit label")->trigger();
    // Can be read at once: the action came back after the dialog was closed, and the handler had
    // set the title by then.
    EXPECT_EQ(title, "Edit receiving address");
    // The new label goes to the address book first and reaches the row by notification, hence the
    // wait.
    EXPECT_TRUE(WaitFor([&] {
        const int row = page.RowOf(h.received);
        return row >= 0 &&
               page.proxy->index(row, 0).data(TransactionTableModel::AddressLabelRole).toString() == "Savings for later";
    }));

    // A paid address the book lacks: offered as a new sending entry with the address filled in.
    page.Select(h.big_payment);
    // Taken from the row itself, to be compared with what the dialog offers. This is the address
    // the fixture labelled "Shop" in the other wallet.
    const QString paid = page.table->selectionModel()->selectedRows(0).at(0).data(TransactionTableModel::AddressTextRole).toString();
    ASSERT_FALSE(paid.isEmpty());
    QString address;
    pages_test::AnswerNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog || !dialog->inherits("EditAddressDialog")) return false;
        title = dialog->windowTitle();
        address = dialog->findChild<QLineEdit*>("addressEdit")->text();
        // Rejected, because just the title and the filled-in address matter here and the book is
        // to stay unchanged.
        QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        return true;
    });
    page.Action("Edit label")->trigger();
    EXPECT_EQ(title, "New sending address");
    EXPECT_EQ(address, paid);
}

/** Records the URLs handed to the desktop instead of opening them. */
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // In the order of the calls, so the test can tell which menu entry opened which address.
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this by its name through the meta object, so it has to stay a slot
    // that takes one QUrl.
    void open(const QUrl& url) { urls << url; }
};

// Sets several lists of explorer addresses, compares the menu entries made from them and checks
// the URLs that the entries open.
TEST_F(QtTransactionView, OutsideExplorersComeFromTheSetting)
{
    HistoryWallet h("history_urls");
    UrlRecorder recorder;
    // Both schemes are caught, since the first setting uses both; one without a handler would be
    // passed on to the desktop.
    QDesktopServices::setUrlHandler("https", &recorder, "open");
    QDesktopServices::setUrlHandler("http", &recorder, "open");

    struct Row {
        const char* what;
        QString setting;
        QStringList entries; //!< after the fixed entries; "-" is a separator
    };
    // The setting is split at "|". Spaces around a part are ignored, and empty parts or parts
    // without a host get no entry. In the first row four parts yield two entries, named by their
    // hosts.
    const std::vector<Row> rows{
        {"two hosts", " https://explorer.example/tx/%s?again=%s |no host here||http://second.example/%s",
         {"-", "explorer.example", "second.example"}},
        {"first without a host", "nohost|https://only.example/%s", {"only.example"}},
        {"none with a host", "a|b", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Written before the page is built, and each row gets a page of its own, so entries from
        // the previous setting cannot linger in the menu.
        h.w->options.setData(h.w->options.index(OptionsModel::ThirdPartyTxUrls), row.setting, Qt::EditRole);
        Page page(h.model());
        ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
        QStringList texts;
        const QList<QAction*> actions = page.Menu()->actions();
        // Entries 0 to 11 are the fixed ones that the context menu test lists; what the setting
        // added starts at 12.
        for (int i = 12; i < actions.size(); ++i) texts << (actions[i]->isSeparator() ? "-" : actions[i]->text());
        EXPECT_EQ(texts, row.entries);
    }

    // The first entry of the first setting, with every "%s" replaced by the selected id.
    h.w->options.setData(h.w->options.index(OptionsModel::ThirdPartyTxUrls), rows[0].setting, Qt::EditRole);
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    page.Select(h.received);
    page.Action("explorer.example")->trigger();
    page.Action("second.example")->trigger();
    ASSERT_EQ(recorder.urls.size(), 2);
    // The pattern of the first entry holds "%s" twice, and the id has to stand in both places.
    EXPECT_EQ(recorder.urls[0], QUrl("https://explorer.example/tx/" + Id(h.received) + "?again=" + Id(h.received)));
    EXPECT_EQ(recorder.urls[1], QUrl("http://second.example/" + Id(h.received)));
    // The handlers hold for the whole process, while the recorder lives just as long as this test.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
}

/** Answers the next file dialog with the path. */
void AnswerFileDialog(const QString& path)
{
    // Has to be called before the export that opens the dialog. The path is captured by value,
    // since the handler runs after this function has returned.
    pages_test::AnswerNextModal([path](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        // The dialog's own start-up selection may still arrive: type the name into its field.
        QTimer::singleShot(100, dialog, [dialog, path] {
            dialog->selectFile(path);
            // The typed name is what the dialog accepts. The field is looked up by the name Qt's
            // own dialog gives it and is left alone if absent.
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        return true;
    });
}

// Text mode turns the platform's line ends into plain newlines. Dropping empty parts removes the
// piece after the last newline, so the size is the header plus one line for each row. A file that
// cannot be opened fails the test and gives an empty list.
QStringList ReadLines(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The view's sorts by amount, type and date read the table's rows directly; over a plain view of the table the
// same proxy reads the roles. A history of payments in, out and to the wallet itself sorts the same both ways.
TEST_F(QtTransactionView, SortsByAmountTypeAndDateAsByTheirRoles)
{
    // Sorts the view's proxy and a second one over the same table and expects identical orders for
    // three columns in both directions.
    HistoryWallet h("history_sorts");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    auto* direct = qobject_cast<TransactionFilterProxy*>(page.proxy);
    ASSERT_NE(direct, nullptr);
    QIdentityProxyModel roles_only;
    // The same rows, but seen through a model that is no transaction table, so the second proxy
    // has nothing but the roles to go by.
    roles_only.setSourceModel(direct->sourceModel());
    TransactionFilterProxy through_roles;
    through_roles.setSourceModel(&roles_only);
    // Role and case rule are copied from the view's proxy; a difference in either would give
    // another order for reasons that have nothing to do with the two ways of reading.
    through_roles.setSortRole(direct->sortRole());
    through_roles.setSortCaseSensitivity(direct->sortCaseSensitivity());
    // From the view's own first order: rows that tie keep the order of the sort before.
    through_roles.sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    // Each line joins the id with the value sorted by. The id reveals a different order among
    // equal values, and the value makes a mismatch readable.
    const auto order = [](const QAbstractItemModel& proxy, int column) {
        QStringList rows;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            rows << proxy.index(row, 0).data(TransactionTableModel::TxIdRole).toString() + " " +
                        proxy.index(row, column).data(Qt::EditRole).toString();
        }
        return rows;
    };
    QSet<QString> types;
    for (int row = 0; row < direct->rowCount(); ++row) types << direct->index(row, TransactionTableModel::TypeColumn).data().toString();
    // With a single type the sort by that column would tie throughout and prove nothing.
    ASSERT_GE(types.size(), 3) << "the history holds rows of several types";
    for (const int column : {int(TransactionTableModel::AmountColumn), int(TransactionTableModel::TypeColumn),
                             int(TransactionTableModel::DateColumn)}) {
        for (const Qt::SortOrder sort_order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            // The trace number is the column times ten, plus 0 for ascending or 1 for descending.
            SCOPED_TRACE(column * 10 + int(sort_order));
            // Both proxies go through the same sequence of sorts. Since ties keep the earlier
            // order, leaving out a step on one side would make them differ.
            page.table->sortByColumn(column, sort_order);
            through_roles.sort(column, sort_order);
            EXPECT_EQ(order(*direct, column), order(through_roles, column));
        }
    }
}

// Exports three times from one page: all rows, none, and with the extra watch-only column. The
// count of messages tells when each file is finished.
TEST_F(QtTransactionView, CsvExportOfTheFilteredRows)
{
    HistoryWallet h("history_csv");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Listens before the first export, and counts on through all three.
    QSignalSpy messages(&page.view, &TransactionView::message);

    const QString all_path = dir.filePath("all.csv");
    AnswerFileDialog(all_path);
    page.view.exportClicked();
    // Written in slices, the window answering between them: the message follows the last.
    ASSERT_TRUE(WaitFor([&] { return messages.count() == 1; }));
    EXPECT_EQ(messages[0][0].toString(), "Exporting Successful");
    EXPECT_EQ(messages[0][1].toString(), "The transaction history was successfully saved to " + all_path + ".");
    EXPECT_EQ(messages[0][2].toUInt(), 0u);
    QStringList lines = ReadLines(all_path);
    // One line for each row shown, plus the header.
    ASSERT_EQ(lines.size(), page.proxy->rowCount() + 1);
    EXPECT_EQ(lines[0], "\"Confirmed\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (VN)\",\"ID\"");
    EXPECT_TRUE(lines.filter(Id(h.received)).size() == 1);
    EXPECT_EQ(lines.filter("\"Savings\"").size(), 1);

    // Nothing passes the filter: the header alone.
    page.Search()->setText("no such label");
    // The search takes effect after its delay. The export writes the filtered rows, so it must not
    // start before they are gone.
    ASSERT_TRUE(WaitFor([&] { return page.proxy->rowCount() == 0; }));
    const QString empty_path = dir.filePath("empty.csv");
    AnswerFileDialog(empty_path);
    page.view.exportClicked();
    ASSERT_TRUE(WaitFor([&] { return messages.count() == 2; }));
    EXPECT_EQ(messages[1][0].toString(), "Exporting Successful");
    EXPECT_EQ(ReadLines(empty_path), QStringList{lines[0]});

    page.Search()->clear();

    // With a watch-only address the file gets eight columns, "Watch-only" second.
    UniValue params(UniValue::VARR);
    // An address of the other wallet, because one of this wallet's own would not be watch-only.
    // The arguments are address, label and no rescan.
    params.push_back(DestinationToString(tx_test::NewAddress(*h.other)));
    params.push_back("watched");
    params.push_back(false);
    // The path selects the wallet, as the node has more than one loaded.
    RegtestNode::Get().node().runRpc("importaddress", params, "/wallet/" + h.w->name);
    ASSERT_TRUE(h.w->real().hasWatchOnlyScripts());
    const QString watch_path = dir.filePath("watch.csv");
    AnswerFileDialog(watch_path);
    page.view.exportClicked();
    ASSERT_TRUE(WaitFor([&] { return messages.count() == 3; }));
    // Just the header is compared, so it does not matter whether the cleared search has taken
    // effect yet.
    EXPECT_EQ(ReadLines(watch_path).value(0),
              "\"Confirmed\",\"Watch-only\",\"Date\",\"Type\",\"Label\",\"Address\",\"Amount (VN)\",\"ID\"");
}

// A history still being read: the page says so above its empty table until the rows are listed, and an export
// asked for meanwhile waits for them without holding the window.
TEST_F(QtTransactionView, HistoryStillBeingReadIsAnnouncedAboveTheTable)
{
    HistoryWallet h("history_loading");
    // The fixture's wallet must hold all four payments before a second model reads them. Each poll
    // builds a page of its own and discards it.
    ASSERT_TRUE(WaitFor([&] {
        Page settled(h.model());
        return ShowsHistory(settled, h);
    }));
    std::unique_ptr<interfaces::Wallet> handle;
    // Fetches another handle to the same wallet, found by its name, so that the fixture keeps its
    // own.
    for (std::unique_ptr<interfaces::Wallet>& wallet : RegtestNode::Get().node().walletClient().loadedWallets()) {
        if (wallet->walletName() == h.w->name) handle = std::move(wallet);
    }
    ASSERT_TRUE(handle);
    auto gated_handle = std::make_unique<qt_test::GatedHistoryWallet>(std::move(handle));
    // Ownership moves into the model on the next line. This reference keeps the gate within reach
    // and is valid while the model lives.
    qt_test::GatedHistoryWallet& gated = *gated_handle;
    WalletModel model(std::move(gated_handle), h.w->client, nullptr, nullptr, WalletModel::HistoryRead::Beside);
    // With this mode the read is started separately, before the page is attached, so the page
    // finds the history still loading.
    model.startHistoryRead();
    Page page(&model);
    page.view.show();
    auto* note = page.view.findChild<QLabel*>("loadingNote");
    ASSERT_NE(note, nullptr);
    // The read has arrived at the gate and is held there. What follows therefore sees the loading
    // state without depending on timing.
    ASSERT_TRUE(WaitFor([&] { return gated.Asked() == 1; }));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "Loading the transaction history...");
    EXPECT_EQ(page.proxy->rowCount(), 0);
    qt_test::SaveScreenshot(&page.view, "transactionview_loading");

    // An export asked for meanwhile returns at once and says that it waits; it writes every row once they are read.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSignalSpy messages(&page.view, &TransactionView::message);
    const QString path = dir.filePath("waiting.csv");
    AnswerFileDialog(path);
    // Returns although the gate is still closed; an export that blocked until the rows were read
    // would hang the test here.
    page.view.exportClicked();
    EXPECT_EQ(note->text(), "The export waits for the transaction history to be read...");
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(messages.count(), 0);
    // A second export is asked for while the first one waits. The last check of the test shows
    // that its file is not written.
    AnswerFileDialog(dir.filePath("second.csv"));
    page.view.exportClicked();
    qt_test::SaveScreenshot(&page.view, "transactionview_export_waiting");

    gated.Open();
    ASSERT_TRUE(WaitFor([&] { return messages.count() == 1; }));
    EXPECT_EQ(messages[0][0].toString(), "Exporting Successful");
    ASSERT_TRUE(WaitFor([&] { return !note->isVisible(); }));
    EXPECT_FALSE(model.historyTableModel()->loading());
    EXPECT_TRUE(ShowsHistory(page, h));
    // The gated model must end up with as many rows as the fixture's own model, which read the
    // history without a gate.
    EXPECT_EQ(page.proxy->rowCount(), h.model()->historyTableModel()->rowCount());
    // The export was asked for when the table was empty, and still holds every row: it takes them
    // when it writes, not when it is requested.
    EXPECT_EQ(ReadLines(path).size(), page.proxy->rowCount() + 1);
    EXPECT_FALSE(QFile::exists(dir.filePath("second.csv"))) << "one export at a time";
}

// The column and the filter choice for watch-only addresses stay hidden until the model announces
// such addresses.
TEST_F(QtTransactionView, WatchOnlyColumnFollowsTheWallet)
{
    HistoryWallet h("history_watch");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    EXPECT_TRUE(page.table->isColumnHidden(TransactionTableModel::WatchOnlyColumn));
    EXPECT_TRUE(page.WatchOnlyChoice()->isHidden());
    // Emits the model's signal directly. The wallet itself has no watch-only address, which is why
    // the rows below are all of the other kind.
    Q_EMIT h.model()->notifyWatchonlyChanged(true);
    EXPECT_FALSE(page.table->isColumnHidden(TransactionTableModel::WatchOnlyColumn));
    EXPECT_FALSE(page.WatchOnlyChoice()->isHidden());
    EXPECT_EQ(page.WatchOnlyChoice()->count(), 3);
    EXPECT_EQ(page.WatchOnlyChoice()->itemData(1).toInt(), int(TransactionFilterProxy::OnlyWatchOnly));
    // None of the rows involves a watch-only address.
    Q_EMIT page.WatchOnlyChoice()->activated(1);
    EXPECT_EQ(page.proxy->rowCount(), 0);
    // The opposite choice brings the rows back, so the empty table before was the work of the
    // filter.
    Q_EMIT page.WatchOnlyChoice()->activated(2);
    EXPECT_GT(page.proxy->rowCount(), 0);
}

// Sends the key press straight to the table, so no focus is needed. The result of sendEvent tells
// whether the table consumed it.
TEST_F(QtTransactionView, CtrlCCopiesTheSummaryAndIsAlwaysConsumed)
{
    HistoryWallet h("history_ctrlc");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    page.table->clearSelection();
    QApplication::clipboard()->setText("before");
    // With nothing selected and Shift held as well, the press is still consumed and the clipboard
    // keeps its text.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(QApplication::sendEvent(page.table, &press));
    EXPECT_EQ(QApplication::clipboard()->text(), "before");

    page.Select(h.received);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(QApplication::sendEvent(page.table, &again));
    const QModelIndex row = page.table->selectionModel()->selectedRows(0).at(0);
    // What is copied is the full summary of the transaction, not the text of the current cell,
    // which is what a Qt item view copies by default.
    EXPECT_EQ(QApplication::clipboard()->text(), row.data(TransactionTableModel::PlainSummaryRole).toString());
}

// Covers both forms of focusTransaction: by id and by an index of the wallet's table.
TEST_F(QtTransactionView, FocusOnAnUnknownIdLeavesNothingSelected)
{
    HistoryWallet h("history_focus");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    page.Select(h.received);
    // No transaction has this id. The earlier selection must go too, or the page would point at
    // the wrong payment.
    page.view.focusTransaction(uint256S("1234"));
    EXPECT_TRUE(page.SelectedIds().empty());
    // A row from the model itself (as the overview page hands it over) becomes the current one.
    TransactionTableModel* source = h.model()->historyTableModel();
    // This index belongs to the source table and not to the proxy, so the view has to map it to
    // its own row.
    const QModelIndexList hits = source->match(source->index(0, 0), TransactionTableModel::TxIdRole, Id(h.to_self));
    ASSERT_FALSE(hits.empty());
    page.view.focusTransaction(hits[0]);
    EXPECT_EQ(page.table->currentIndex().data(TransactionTableModel::TxIdRole).toString(), Id(h.to_self));
}

// Tab goes through the filter row, the date range while it is shown, and the table in reading order and comes
// back; the watch-only choice is a stop once the wallet has watch-only addresses.
TEST_F(QtTransactionView, TabVisitsEveryControlOnceInReadingOrder)
{
    HistoryWallet h("history_tab");
    Page page(h.model());
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    // The filter widgets carry no names of their own: the walk names them by place.
    page.WatchOnlyChoice()->setObjectName("watchOnly");
    // The names serve the tab walk alone; the finders of Page go by position and placeholder and
    // keep working.
    page.DateChoice()->setObjectName("date");
    page.TypeChoice()->setObjectName("type");
    page.Search()->setObjectName("search");
    page.MinAmount()->setObjectName("minAmount");
    QList<QDateTimeEdit*> range = page.view.findChildren<QDateTimeEdit*>();
    ASSERT_EQ(range.size(), 2);
    range[0]->setObjectName("from");
    range[1]->setObjectName("to");
    if (range[0]->x() > range[1]->x()) std::swap(range[0], range[1]);

    // The state of the two optional parts of the page and the stops expected for it, in order.
    struct Case {
        const char* what;
        bool watch_only;
        bool date_range;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases{
        {"plain", false, false, {"date", "type", "search", "minAmount", "transactionView"}},
        {"watch-only", true, false, {"watchOnly", "date", "type", "search", "minAmount", "transactionView"}},
        {"date range", false, true, {"date", "type", "search", "minAmount", "from", "to", "transactionView"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Q_EMIT h.model()->notifyWatchonlyChanged(c.watch_only);
        // Found by the value it carries, so the test does not depend on the position in the list.
        const int choice = page.DateChoice()->findData(c.date_range ? TransactionView::Range : TransactionView::All);
        page.DateChoice()->setCurrentIndex(choice);
        // Setting the index changes what the box shows, but the view acts on activated, which has
        // to be emitted as well.
        Q_EMIT page.DateChoice()->activated(choice);
        // isVisibleTo asks whether the editor would be seen if the view were shown, so it works on
        // a page that is not on screen.
        ASSERT_EQ(range[0]->isVisibleTo(&page.view), c.date_range);
        // The walk starts at the first stop in reading order, which is the watch-only choice when
        // the wallet has one.
        QWidget* first = c.watch_only ? static_cast<QWidget*>(page.WatchOnlyChoice()) : page.DateChoice();
        ASSERT_TRUE(tab_walk::Begin(&page.view, first));
        tab_walk::ExpectLoop(c.order);
    }
}

// Saves one picture of the full history and one with all three kinds of filter applied, and checks
// the width of the amount field.
TEST_F(QtTransactionView, Screenshot)
{
    HistoryWallet h("history_shot");
    Page page(h.model());
    page.view.show();
    ASSERT_TRUE(WaitFor([&] { return ShowsHistory(page, h); }));
    // The minimum-amount field shows its placeholder whole: the line edit
    // elides what is wider than its frame and a margin of 2 on each side.
    QLineEdit* amount = page.MinAmount();
    const int frame = amount->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, amount);
    // The width needed is the text, the frame on both sides, and the two margins of 2, which make
    // the 4.
    EXPECT_GE(amount->width(), amount->fontMetrics().horizontalAdvance(amount->placeholderText()) + 2 * frame + 4);
    EXPECT_GE(amount->width(), 97);
    EXPECT_FALSE(qt_test::SaveScreenshot(&page.view, "history").isEmpty());
    // The index is set for the picture and the signal emitted for the filter. Here it is "Sent
    // to", below the date range.
    page.TypeChoice()->setCurrentIndex(2);
    Q_EMIT page.TypeChoice()->activated(2);
    page.DateChoice()->setCurrentIndex(6);
    Q_EMIT page.DateChoice()->activated(6);
    QTest::keyClicks(page.MinAmount(), "0.5");
    // "Sent to" leaves the two payments to the other wallet, and the minimum of 0.5 removes the
    // one of 0.3. The default range reaches up to today, so the fresh payment lies within it.
    ASSERT_TRUE(WaitFor([&] { return page.Ids() == std::multiset<QString>{Id(h.big_payment)}; }));
    page.Select(h.big_payment);
    // Lets the selection and the filtered table be painted before the picture is taken.
    QApplication::processEvents();
    EXPECT_FALSE(qt_test::SaveScreenshot(&page.view, "history_filtered").isEmpty());
}

} // namespace

#include "transactionview_tests.moc"
