// The overview page over wallets of the in-process regtest node: the balance
// columns per kind of wallet, the five newest rows, the row painting, the
// privacy mask, the node's warnings and the out-of-sync buttons.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/test/txwallets.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>
#include <qt/test/walletpages.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>
#include <wallet/coincontrol.h>
#include <wallet/records.h>

#include <QApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QStatusTipEvent>
#include <QTest>

#include <gtest/gtest.h>
#include <algorithm>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using pages_test::PageWallet;
using qt_test::RegtestNode;
using qt_test::WaitFor;

// Drives an OverviewPage by hand and reads the result back from its child widgets, which are
// looked up by object name. Balances are made up by Balances() and pushed in with setBalance,
// while the rows of the transaction list come from payments on the shared regtest node. The list
// follows the node with a delay, so its content is awaited with WaitFor. Row painting is checked
// without a page: PaintRow gives a one-row model to a TxViewDelegate and ColoursIn reads the
// pixels. The node and its clock outlive a case, so a moved clock has to be set back.
const QString PLACEHOLDER_BIG = "84 000 000.00000000 VN";
// The text a label holds until the page writes to it, so finding it later shows that setBalance
// left the label alone. The big form stands in the available and total labels, the small one in
// the pending and immature ones.
const QString PLACEHOLDER_SMALL = "0.00000000 VN";

// A missing label fails the test by name but does not stop it: the empty string spares the caller
// a null pointer. The lookup goes by name and type, so a widget of that name that is no QLabel
// counts as missing.
QString Text(OverviewPage& page, const char* name)
{
    QLabel* label = page.findChild<QLabel*>(name);
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

// Asks isHidden and not isVisible, because several cases do not show the page, and a child of an
// unshown window is not visible even when nobody hid it. A hidden parent goes unnoticed here.
bool Shown(OverviewPage& page, const char* name)
{
    QWidget* widget = page.findChild<QWidget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget && !widget->isHidden();
}

// The expected text comes from the formatter itself, in whole coins with forced separators. With
// privacy set the digits are masked, so Amount(0, true) can also be compared with the mask of
// another amount.
QString Amount(CAmount amount, bool privacy = false)
{
    return MarluneUnits::formatWithPrivacy(MarluneUnits::WholeCoin, amount, SeparatorStyle::Force, privacy);
}

// has_watch_only follows from the three watch amounts alone, whatever addresses the wallet holds:
// Balances(COIN, 0, 0, 0, 0, 0) reports none, and a single non-zero watch amount is enough to
// report some.
interfaces::WalletBalances Balances(CAmount trusted, CAmount pending, CAmount immature, CAmount watch_trusted,
                                    CAmount watch_pending, CAmount watch_immature)
{
    interfaces::WalletBalances b;
    b.trusted = trusted;
    b.pending = pending;
    b.immature = immature;
    b.has_watch_only = watch_trusted || watch_pending || watch_immature;
    b.watch_trusted = watch_trusted;
    b.watch_pending = watch_pending;
    b.watch_immature = watch_immature;
    return b;
}

// The address belongs to a second wallet, so the named wallet lacks its key and can merely watch
// it. The second wallet is unloaded afterwards; the address stays watched.
void ImportWatchOnlyAddress(const std::string& wallet_name)
{
    auto other = tx_test::CreateWallet(qt_test::UniqueWalletName("watched"));
    UniValue params(UniValue::VARR);
    params.push_back(DestinationToString(tx_test::NewAddress(*other)));
    params.push_back("watched");
    params.push_back(false);
    // Sent to the wallet's own endpoint, because at least two wallets are loaded at this point and
    // the call has to say which one it means.
    RegtestNode::Get().node().runRpc("importaddress", params, "/wallet/" + wallet_name);
    other->unloadFromList();
}

class QtOverview : public ::testing::Test
{
protected:
    // Runs before each case on the one shared node, so ActivateMweb has to put up with being
    // called again.
    void SetUp() override { RegtestNode::Get().ActivateMweb(); }
};

// Three outcomes are told apart. With legacy and private keys both columns are written. With
// legacy keys but no private keys the watch-only amounts move into the main column and the second
// one stays untouched. Without legacy keys just the own amounts are written, to the main column.
TEST_F(QtOverview, BalanceColumnsFollowTheKindOfWallet)
{
    struct Row {
        const char* kind;
        uint64_t flags;
        bool legacy_keys;
        bool main_shows_watch_only; //!< legacy keys without private keys
        bool writes_watch_column;   //!< legacy keys with private keys
    };
    const std::vector<Row> rows{
        {"legacy", 0, true, false, true},
        {"legacy without private keys", wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS, true, true, false},
        // The node makes no descriptor wallets: a legacy one answers as one.
        {"descriptors", 0, false, false, false},
        {"descriptors without private keys", wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS, false, false, false},
    };
    // Six different amounts, so that a label given the wrong one shows it. The totals differ as
    // well: 1 + 2 + 3 = 6 for the own column and 40 + 50 + 60 = 150 for the watch-only one.
    const interfaces::WalletBalances b = Balances(1 * COIN, 2 * COIN, 3 * COIN, 40 * COIN, 50 * COIN, 60 * COIN);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        PageWallet w("overview_kind", row.flags, {},
                     [&](pages_test::ScriptedWallet& wallet) { wallet.legacy_keys = row.legacy_keys; });
        // A new page for each row, since the placeholder checks below need labels that no earlier
        // row has written to.
        OverviewPage page(nullptr);
        page.attachWalletModel(w.model.get());
        page.setBalance(b);
        if (row.main_shows_watch_only) {
            EXPECT_EQ(Text(page, "labelBalance"), Amount(40 * COIN));
            EXPECT_EQ(Text(page, "labelUnconfirmed"), Amount(50 * COIN));
            EXPECT_EQ(Text(page, "labelImmature"), Amount(60 * COIN));
            EXPECT_EQ(Text(page, "labelTotal"), Amount(150 * COIN));
        } else {
            EXPECT_EQ(Text(page, "labelBalance"), Amount(1 * COIN));
            EXPECT_EQ(Text(page, "labelUnconfirmed"), Amount(2 * COIN));
            EXPECT_EQ(Text(page, "labelImmature"), Amount(3 * COIN));
            EXPECT_EQ(Text(page, "labelTotal"), Amount(6 * COIN));
        }
        if (row.writes_watch_column) {
            EXPECT_EQ(Text(page, "labelWatchAvailable"), Amount(40 * COIN));
            EXPECT_EQ(Text(page, "labelWatchPending"), Amount(50 * COIN));
            EXPECT_EQ(Text(page, "labelWatchImmature"), Amount(60 * COIN));
            EXPECT_EQ(Text(page, "labelWatchTotal"), Amount(150 * COIN));
        } else {
            // The placeholders show that these labels were not written, which their being hidden
            // would not prove: the column is hidden in the other rows too.
            EXPECT_EQ(Text(page, "labelWatchAvailable"), PLACEHOLDER_BIG);
            EXPECT_EQ(Text(page, "labelWatchPending"), PLACEHOLDER_SMALL);
            EXPECT_EQ(Text(page, "labelWatchImmature"), PLACEHOLDER_SMALL);
            EXPECT_EQ(Text(page, "labelWatchTotal"), PLACEHOLDER_BIG);
        }
        // Without watch-only addresses the second column is hidden whatever the kind.
        EXPECT_FALSE(Shown(page, "labelWatchonly"));
        EXPECT_FALSE(Shown(page, "labelWatchAvailable"));
        EXPECT_FALSE(Shown(page, "labelWatchTotal"));
        // A wallet without private keys never shows the watch-only immature amount.
        if (row.flags & wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS) {
            EXPECT_FALSE(Shown(page, "labelWatchImmature"));
        }
    }
}

// The watch-only immature label depends on two things, watch-only addresses in the wallet and a
// non-zero amount. The address is imported before the model is attached, so the column shows at
// once, before a balance arrives.
TEST_F(QtOverview, ImmatureRowAndWatchOnlyColumnVisibility)
{
    PageWallet w("overview_immature");
    ImportWatchOnlyAddress(w.name);
    OverviewPage page(nullptr);
    page.attachWalletModel(w.model.get());
    EXPECT_TRUE(Shown(page, "labelWatchonly"));
    EXPECT_TRUE(Shown(page, "labelSpendable"));
    EXPECT_TRUE(Shown(page, "lineWatchBalance"));
    EXPECT_TRUE(Shown(page, "labelWatchTotal"));

    // immature_row stands for the own immature label and its caption. They appear when either
    // amount is non-zero: with 0 and 7 coins the own label shows a zero beside the 7.
    struct Row {
        CAmount immature, watch_immature;
        bool immature_row, watch_immature_label;
    };
    const std::vector<Row> rows{
        {0, 0, false, false},
        {5 * COIN, 0, true, false},
        {0, 7 * COIN, true, true},
        {5 * COIN, 7 * COIN, true, true},
    };
    // One page takes the rows in turn. The last row leaves the watch-only immature label shown,
    // and the checks after the loop start from that state.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.immature << " " << row.watch_immature);
        page.setBalance(Balances(COIN, 0, row.immature, COIN, 0, row.watch_immature));
        EXPECT_EQ(Shown(page, "labelImmature"), row.immature_row);
        EXPECT_EQ(Shown(page, "labelImmatureText"), row.immature_row);
        EXPECT_EQ(Shown(page, "labelWatchImmature"), row.watch_immature_label);
    }

    // Losing the watch-only addresses hides the column, the immature watch-only amount too.
    Q_EMIT w.model->notifyWatchonlyChanged(false);
    EXPECT_FALSE(Shown(page, "labelWatchonly"));
    EXPECT_FALSE(Shown(page, "labelWatchImmature"));
    EXPECT_FALSE(Shown(page, "lineWatchBalance"));
    Q_EMIT w.model->notifyWatchonlyChanged(true);
    EXPECT_TRUE(Shown(page, "labelWatchonly"));
    // The immature watch-only amount comes back with the next balances.
    EXPECT_FALSE(Shown(page, "labelWatchImmature"));
    page.setBalance(Balances(COIN, 0, 0, COIN, 0, 7 * COIN));
    EXPECT_TRUE(Shown(page, "labelWatchImmature"));
}

// An event filter that notes the status tips sent to the watched object. It returns false so that
// the events go on to their target as usual. Empty tips are noted as well, which is how clearing a
// tip is seen.
class StatusTipRecorder : public QObject
{
public:
    QStringList tips;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::StatusTip) tips << static_cast<QStatusTipEvent*>(event)->tip();
        return false;
    }
};

// Privacy mode touches the label texts, the list and the status tip together. The case goes
// through them on a page without balances and then on one that has some, because masking rewrites
// labels only when there are balances to render.
TEST_F(QtOverview, PrivacyMasksTheAmountsAndHidesTheList)
{
    const QString tip =
        "Privacy mode activated for the Overview tab. To unmask the values, uncheck Settings->Mask values.";
    {
        // Before any balance arrived: nothing is written, the list is hidden all the same.
        OverviewPage page(nullptr);
        // Declared after the page and so destroyed before it, which is fine, as Qt drops a
        // destroyed filter by itself.
        StatusTipRecorder recorder;
        page.installEventFilter(&recorder);
        page.setPrivacy(true);
        EXPECT_EQ(Text(page, "labelBalance"), PLACEHOLDER_BIG);
        EXPECT_FALSE(Shown(page, "listTransactions"));
        EXPECT_EQ(page.statusTip(), tip);
        // Setting the statusTip property sends no event, so a recorded tip means that the page
        // sent one besides setting the property.
        EXPECT_EQ(recorder.tips, QStringList{tip});
    }

    PageWallet w("overview_privacy");
    OverviewPage page(nullptr);
    page.attachWalletModel(w.model.get());
    page.setBalance(Balances(12 * COIN, COIN, 0, 0, 0, 0));
    StatusTipRecorder recorder;
    page.installEventFilter(&recorder);
    page.setPrivacy(true);
    // 12 coins are masked exactly as zero is, so the masked text does not vary with the amount.
    EXPECT_EQ(Text(page, "labelBalance"), Amount(0, true));
    EXPECT_TRUE(Text(page, "labelBalance").contains("#"));
    EXPECT_FALSE(Text(page, "labelBalance").contains("12"));
    EXPECT_EQ(Text(page, "labelTotal"), Amount(0, true));
    EXPECT_FALSE(Shown(page, "listTransactions"));
    // No setBalance comes in between: the page has to bring back the amounts it kept, 12 coins
    // available and 12 + 1 = 13 in total.
    page.setPrivacy(false);
    EXPECT_EQ(Text(page, "labelBalance"), Amount(12 * COIN));
    EXPECT_EQ(Text(page, "labelTotal"), Amount(13 * COIN));
    EXPECT_TRUE(Shown(page, "listTransactions"));
    EXPECT_TRUE(page.statusTip().isEmpty());
    EXPECT_EQ(recorder.tips, (QStringList{tip, QString()}));

    // A unit change re-renders the stored balances.
    w.options.changeDisplayUnit(MarluneUnits::MilliCoin);
    EXPECT_EQ(Text(page, "labelBalance"),
              MarluneUnits::formatWithPrivacy(MarluneUnits::MilliCoin, 12 * COIN, SeparatorStyle::Force, false));
}

// Both out-of-sync buttons are shown and the alert label is hidden on a new page, before a model
// is attached. The page's signals and setters are then worked one at a time.
TEST_F(QtOverview, AlertsAndOutOfSyncButtons)
{
    PageWallet w("overview_alerts");
    OverviewPage page(nullptr);
    EXPECT_TRUE(Shown(page, "labelWalletStatus"));
    EXPECT_TRUE(Shown(page, "labelTransactionsStatus"));
    EXPECT_FALSE(Shown(page, "labelAlerts"));
    page.attachClientModel(&w.client);
    // Attaching takes over the warnings the node has at that moment. These depend on the node, so
    // the expectation is worked out from the model and not fixed.
    EXPECT_EQ(Shown(page, "labelAlerts"), !w.client.warningsText().isEmpty());

    // Emitted straight from the model, so the node need not have a warning. An empty text means
    // that none is left and hides the label again.
    Q_EMIT w.client.alertsChanged("Disk space is low");
    EXPECT_TRUE(Shown(page, "labelAlerts"));
    EXPECT_EQ(Text(page, "labelAlerts"), "Disk space is low");
    Q_EMIT w.client.alertsChanged("");
    EXPECT_FALSE(Shown(page, "labelAlerts"));

    // click() works on an enabled button even if its window was never shown. Both buttons lead to
    // the same signal, hence the count of 2.
    QSignalSpy clicks(&page, &OverviewPage::outOfSyncWarningClicked);
    page.findChild<QPushButton*>("labelWalletStatus")->click();
    page.findChild<QPushButton*>("labelTransactionsStatus")->click();
    EXPECT_EQ(clicks.count(), 2);
    page.setSyncWarningVisible(false);
    EXPECT_FALSE(Shown(page, "labelWalletStatus"));
    EXPECT_FALSE(Shown(page, "labelTransactionsStatus"));
    page.setSyncWarningVisible(true);
    EXPECT_TRUE(Shown(page, "labelWalletStatus"));

    // A null wallet model leaves the page as it was.
    page.attachWalletModel(nullptr);
    EXPECT_EQ(Text(page, "labelBalance"), PLACEHOLDER_BIG);
}

/** Sets the node's clock (0: the real clock again). */
void SetMockTime(int64_t time)
{
    // The clock belongs to the shared node, so a mocked time stays in force for later cases until
    // a call with 0.
    UniValue params(UniValue::VARR);
    params.push_back(time);
    RegtestNode::Get().Rpc("setmocktime", params);
}

// Six payments are one more than the list holds. A rival of the newest payment then takes the top
// row, and after a block the list has to be back at the same five payments.
TEST_F(QtOverview, FiveNewestRowsWithoutConflictedOnes)
{
    PageWallet w("overview_recent");
    RegtestNode::Get().Fund(w.real(), 2);
    auto payee = tx_test::CreateWallet(qt_test::UniqueWalletName("overview_payee"));
    const CTxDestination elsewhere = tx_test::NewAddress(*payee);
    // A minute between the payments, so that their order by time is plain.
    const int64_t base = QDateTime::currentSecsSinceEpoch();
    std::vector<QString> payments;
    for (int i = 0; i < 6; ++i) {
        // Set before the payment, which takes its time from the node's clock. The times run from
        // base + 60 to base + 360 and the amounts from 0.1 to 0.6 coin.
        SetMockTime(base + 60 * (i + 1));
        payments.push_back(QString::fromStdString(tx_test::Pay(w.real(), elsewhere, (i + 1) * COIN / 10).ToText()));
    }

    OverviewPage page(nullptr);
    page.attachWalletModel(w.model.get());
    QListView* list = page.findChild<QListView*>("listTransactions");
    QAbstractItemModel* shown = list->model();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(list->modelColumn(), TransactionTableModel::LabelColumn);
    // Reads the ids in the list's row order, afresh at each call. Comparing the whole vector
    // checks order, number and content together.
    const auto ids = [&] {
        std::vector<QString> out;
        for (int row = 0; row < shown->rowCount(); ++row) {
            out.push_back(shown->index(row, 0).data(TransactionTableModel::TxIdRole).toString());
        }
        return out;
    };
    // payments[0], the oldest of the six, has to be missing.
    const std::vector<QString> newest{payments[5], payments[4], payments[3], payments[2], payments[1]};
    EXPECT_TRUE(WaitFor([&] { return ids() == newest; }));

    // A double spend kept outside the mempool is the newest row; once the payment it
    // replaces is mined it is conflicted and leaves the list.
    SetMockTime(base + 60 * 7);
    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(50000);
    control.override_fee_rate = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0, new_fee = 0;
    CMutableTransaction bump;
    // The ids are kept as text to match what the model's role returns, while the wallet interface
    // takes a hash, so the text is parsed back.
    const uint256 replaced = uint256S(payments[5].toStdString());
    ASSERT_TRUE(w.real().buildFeeBump(replaced, control, errors, old_fee, new_fee, bump));
    ASSERT_TRUE(w.real().signFeeBump(bump));
    uint256 rival;
    // std::move gives bump away, so it must not be used after this call. Success is read from
    // rival, which stays null unless the call fills in an id.
    w.real().commitFeeBumpTransaction(replaced, std::move(bump), errors, rival);
    ASSERT_FALSE(rival.IsNull());
    const QString rival_id = QString::fromStdString(rival.ToText());
    EXPECT_TRUE(WaitFor([&] {
        const auto now = ids();
        return !now.empty() && now[0] == rival_id;
    }));
    tx_test::MineTo(elsewhere, 1);
    // Set back before the waits, so that neither they nor later cases run on the mocked clock.
    SetMockTime(0);
    ASSERT_TRUE(tx_test::WaitForWallet(w.real()));
    ASSERT_TRUE(tx_test::WaitForTip(w.client));
    // Each poll first has the model look at the confirmations again and then compares the rows, so
    // the conflicted state is picked up within the wait.
    EXPECT_TRUE(WaitFor([&] {
        w.model->historyTableModel()->updateConfirmations();
        return ids() == newest;
    }));
    payee->unloadFromList();
}

// The list has a model of its own, while receivers of transactionClicked get an index of the
// wallet's history model. The second row is clicked and not the first, so that an index stuck at
// the top row would show.
TEST_F(QtOverview, RowClickGivesTheTableModelsIndex)
{
    PageWallet w("overview_click");
    RegtestNode::Get().Fund(w.real(), 3);
    OverviewPage page(nullptr);
    page.attachWalletModel(w.model.get());
    // The page needs a size and has to be shown, because the click is aimed at a real position
    // that exists only once the list is laid out.
    page.resize(900, 420);
    page.show();
    QListView* list = page.findChild<QListView*>("listTransactions");
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() >= 2; }));
    QSignalSpy clicked(&page, &OverviewPage::transactionClicked);
    const QModelIndex second = list->model()->index(1, TransactionTableModel::LabelColumn);
    // A scroll area gets its mouse input on the viewport, and visualRect gives viewport
    // coordinates, so both refer to the same widget.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(second).center());
    ASSERT_EQ(clicked.count(), 1);
    const QModelIndex index = clicked[0][0].value<QModelIndex>();
    EXPECT_EQ(index.model(), w.model->historyTableModel());
    // Compared by transaction id, as the row numbers of the two models need not agree.
    EXPECT_EQ(index.data(TransactionTableModel::TxIdRole), second.data(TransactionTableModel::TxIdRole));
}

/** One painted row of a crafted record. */
struct PaintedRow {
    QImage image;
    QSize hint;
};

// Paints one made-up record without a list or a wallet. The record sits in column 4 of a one-row
// model, and the index passed to the delegate must name that same cell. Foreground and icon are
// stored only if given, so a record without them has no value for those roles.
PaintedRow PaintRow(TxViewDelegate& delegate, const QFont& font, CAmount amount, bool confirmed,
                    const QVariant& foreground = {}, QStyle::State state = QStyle::State_None, const QIcon& icon = {})
{
    QStandardItemModel model(1, 5);
    QStandardItem* item = new QStandardItem("rvrt1qexampleaddress");
    item->setData(QDateTime(QDate(2026, 3, 9), QTime(14, 30)), TransactionTableModel::DateTimeRole);
    // The cast names a type QVariant can be built from. Where int64_t is long, passing the amount
    // itself would be ambiguous.
    item->setData(qint64(amount), TransactionTableModel::NetAmountRole);
    item->setData(confirmed, TransactionTableModel::IsConfirmedRole);
    item->setData(false, TransactionTableModel::InvolvesWatchOnlyRole);
    if (foreground.isValid()) item->setData(foreground, Qt::ForegroundRole);
    if (!icon.isNull()) item->setData(icon, TransactionTableModel::UntintedIconRole);
    // The model takes ownership of the item.
    model.setItem(0, 4, item);

    PaintedRow out{QImage(600, 54, QImage::Format_RGB32), {}};
    out.image.fill(Qt::white);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 600, 54);
    // The colours are fixed here so that the result does not depend on the desktop's theme. The
    // cases look for exactly this black and this highlight.
    option.palette.setColor(QPalette::Text, QColor(0, 0, 0));
    option.palette.setColor(QPalette::Highlight, QColor(0, 90, 200));
    option.font = font;
    option.state = state;
    {
        // The block ends the painter before the image is read or returned, since a painter must
        // not outlive its device. A new painter has the device's default font, so the font is set
        // here as well as in the option.
        QPainter painter(&out.image);
        painter.setFont(font);
        delegate.paint(&painter, option, model.index(0, 4));
    }
    out.hint = delegate.sizeHint(option, model.index(0, 4));
    return out;
}

// Collects the colours in the area other than white, without their alpha bits: 0xFF808080 becomes
// 0x808080, and expected values have to be masked in the same way. An untouched area gives an
// empty set. The area must lie inside the image.
std::set<QRgb> ColoursIn(const QImage& image, const QRect& area)
{
    std::set<QRgb> colours;
    // bottom() and right() name the last pixel inside, hence the "up to and including" loops:
    // QRect(420, 6, 170, 21) covers y from 6 to 26 and x from 420 to 589.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) colours.insert(image.pixel(x, y) & 0xFFFFFF);
    }
    colours.erase(QColor(Qt::white).rgb() & 0xFFFFFF);
    return colours;
}

// The colour is read from the pixels, the text is checked by its width: a missing sign or bracket
// makes the size hint differ from the measured sum.
TEST_F(QtOverview, RowsPaintAmountColoursBracketsAndSigns)
{
    TxViewDelegate delegate(nullptr, nullptr);
    QSignalSpy widths(&delegate, &TxViewDelegate::width_changed);
    QFont font("Monospace");
    font.setPixelSize(14);
    // Without antialiasing the glyph pixels have the plain text colour. Blends with white would
    // add more colours to the set, and the comparison with a single one would fail.
    font.setStyleStrategy(QFont::NoAntialias);
    const QFontMetrics metrics(font);
    // The upper text line, from x = 62 to the right end of the row. It is 21 high and starts at y
    // = 6, so the address line follows at 6 + 21 = 27.
    const QRect amount_rect(62, 6, 600 - 62, 21);
    const QString date = GUIUtil::dateTimeText(QDateTime(QDate(2026, 3, 9), QTime(14, 30)));
    const int date_width = metrics.boundingRect(amount_rect, Qt::AlignLeft | Qt::AlignVCenter, date).width();

    struct Row {
        const char* what;
        CAmount amount;
        bool confirmed;
        QColor colour;
        QString text;
    };
    const QString unit = " VN";
    // Brackets mark what is unconfirmed, and a zero amount has no sign. Red goes before grey: an
    // unconfirmed send is red like a confirmed one.
    const std::vector<Row> rows{
        {"confirmed receive", 150000000, true, QColor(0, 0, 0), "+1.50000000" + unit},
        {"unconfirmed receive", 150000000, false, QColor(128, 128, 128), "[+1.50000000" + unit + "]"},
        {"unconfirmed send", -250000000, false, QColor(255, 0, 0), "[-2.50000000" + unit + "]"},
        {"confirmed send", -250000000, true, QColor(255, 0, 0), "-2.50000000" + unit},
        {"zero", 0, true, QColor(0, 0, 0), "0.00000000" + unit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const PaintedRow painted = PaintRow(delegate, font, row.amount, row.confirmed);
        // The amount stands at the right of the upper half.
        const std::set<QRgb> colours = ColoursIn(painted.image, QRect(420, 6, 170, 21));
        EXPECT_EQ(colours, std::set<QRgb>{row.colour.rgb() & 0xFFFFFF});
        const int amount_width =
            metrics.boundingRect(amount_rect, Qt::AlignRight | Qt::AlignVCenter, row.text).width();
        // 6 at the right: room for the focus frame and a gap before it.
        EXPECT_EQ(painted.hint, QSize(62 + date_width + amount_width + 6, 54));
    }

    // The address takes the record's foreground colour.
    const PaintedRow grey = PaintRow(delegate, font, COIN, true, QColor(140, 140, 140));
    EXPECT_EQ(ColoursIn(grey.image, QRect(62, 27, 300, 21)), std::set<QRgb>{QColor(140, 140, 140).rgb() & 0xFFFFFF});

    // The width is announced only when it changes.
    PaintRow(delegate, font, 1000 * COIN, true);
    // The wide amount painted before sets a starting width, and its signal is thrown away. The
    // first painting of one coin then changes the width, the second does not.
    widths.clear();
    PaintRow(delegate, font, COIN, true);
    PaintRow(delegate, font, COIN, true);
    EXPECT_EQ(widths.count(), 1);
}

// Each row's icon is painted tinted as the platform style tints it, also when the tinted icons are reused.
TEST_F(QtOverview, RowIconsPaintTintedEachAsItsOwn)
{
    // Declared before the delegate, which gets the bare pointer, so that the style outlives it.
    std::unique_ptr<const PlatformStyle> style(PlatformStyle::forPlatform("other"));
    ASSERT_TRUE(style);
    TxViewDelegate delegate(style.get(), nullptr);
    QFont font("Monospace");
    font.setPixelSize(14);
    // Two shapes: the whole square, and its left half only.
    const auto shape = [](int width) {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.fillRect(QRect(0, 0, width, 32), QColor(10, 200, 30));
        return QIcon(pixmap);
    };
    const QIcon whole = shape(32);
    const QIcon half = shape(16);
    // The reference is the style's tinted icon painted straight into an equal image. The 54 by 54
    // corner leaves out the row's text, which starts at x = 62.
    const auto expected = [&](const QIcon& icon) {
        QImage image(600, 54, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        style->tintedIcon(icon).paint(&painter, QRect(0, 0, OverviewPage::ROW_ICON_SIZE, OverviewPage::ROW_ICON_SIZE));
        return image.copy(0, 0, 54, 54);
    };
    const QImage whole_tinted = expected(whole);
    const QImage half_tinted = expected(half);
    // If the two references looked alike, the loop below would prove nothing.
    ASSERT_NE(whole_tinted, half_tinted);
    // One delegate paints whole, half, whole, half, so the last two paintings meet icons it has
    // seen before, with the other one in between.
    for (const QIcon* icon : {&whole, &half, &whole, &half}) {
        const PaintedRow painted = PaintRow(delegate, font, COIN, true, {}, QStyle::State_None, *icon);
        EXPECT_EQ(painted.image.copy(0, 0, 54, 54), icon == &whole ? whole_tinted : half_tinted);
    }
}

// The row with the keyboard focus is framed in the highlight colour; other rows have no frame.
TEST_F(QtOverview, FocusedRowIsFramed)
{
    TxViewDelegate delegate(nullptr, nullptr);
    QFont font("Monospace");
    font.setPixelSize(14);
    const QRgb highlight = QColor(0, 90, 200).rgb() & 0xFFFFFF;
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        const PaintedRow painted = PaintRow(delegate, font, COIN, true, {}, focused ? QStyle::State_HasFocus : QStyle::State_None);
        // The left, right and bottom edges of the row, where nothing else is painted.
        for (const QRect& edge : {QRect(0, 49, 600, 5), QRect(594, 30, 6, 10), QRect(0, 30, 2, 10)}) {
            // A set holds a colour once at most, so the count is 0 or 1. The strips reach further
            // than the frame's line, whose exact position is left open.
            EXPECT_EQ(ColoursIn(painted.image, edge).count(highlight), focused ? 1u : 0u);
        }
    }
    // The right-aligned amount, brackets and all, keeps clear of the frame.
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "unconfirmed");
        const PaintedRow painted = PaintRow(delegate, font, -25 * COIN, confirmed, {}, QStyle::State_HasFocus);
        // -1 makes the assertion below fail if no text is found. frame_left starts past the last
        // column, so that min keeps the first hit.
        int amount_right = -1;
        int frame_left = painted.image.width();
        // Starting at x = 300 and staying within the amount's line keeps out the frame's left and
        // horizontal edges, which would otherwise pull frame_left far to the left.
        for (int x = 300; x < painted.image.width(); ++x) {
            for (int y = 6; y < 27; ++y) {
                const QRgb colour = painted.image.pixel(x, y) & 0xFFFFFF;
                if (colour == highlight) {
                    frame_left = std::min(frame_left, x);
                } else if (colour != (QColor(Qt::white).rgb() & 0xFFFFFF)) {
                    // x grows, so the last assignment is the rightmost text column. Blended edge
                    // pixels count as text too.
                    amount_right = x;
                }
            }
        }
        ASSERT_GT(amount_right, 300);
        // A difference of 3 leaves two clear columns: text that ends at 590 and a frame from 593
        // have 591 and 592 between them.
        EXPECT_GE(frame_left - amount_right, 3) << "amount ends at x=" << amount_right << ", frame starts at x=" << frame_left;
    }
}

// Tab goes through the page's controls in reading order and comes back: with the out-of-sync buttons shown
// and without them (then the recent transactions are the only stop).
TEST_F(QtOverview, TabVisitsEveryControlOnceInReadingOrder)
{
    PageWallet w("overview_tab");
    RegtestNode::Get().Fund(w.real(), 1);
    OverviewPage page(nullptr);
    page.attachClientModel(&w.client);
    page.attachWalletModel(w.model.get());
    page.resize(1000, 420);
    QListView* list = page.findChild<QListView*>("listTransactions");
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() > 0; }));
    // Object names in the order Tab has to reach them. The first is also where the walk begins, so
    // it must be a widget that is shown in that case.
    struct Case {
        bool sync_warning;
        std::vector<std::string> order;
    };
    for (const Case& c : {Case{true, {"labelWalletStatus", "labelTransactionsStatus", "listTransactions"}},
                          Case{false, {"listTransactions"}}}) {
        SCOPED_TRACE(c.sync_warning ? "out of sync" : "synced");
        // Tab passes over hidden widgets, so hiding the buttons is enough to shorten the loop, and
        // one page serves both cases.
        page.setSyncWarningVisible(c.sync_warning);
        ASSERT_TRUE(tab_walk::Begin(&page, page.findChild<QWidget*>(QString::fromStdString(c.order.front()))));
        tab_walk::ExpectLoop(c.order);
    }
}

// Nothing compares the pictures. The case fails if a wait runs out or if SaveScreenshot returns an
// empty text.
TEST_F(QtOverview, Screenshots)
{
    PageWallet w("overview_shot");
    ImportWatchOnlyAddress(w.name);
    RegtestNode::Get().Fund(w.real(), 4);
    auto payee = tx_test::CreateWallet(qt_test::UniqueWalletName("overview_payee"));
    tx_test::Pay(w.real(), tx_test::NewAddress(*payee), 3 * COIN);
    tx_test::Pay(w.real(), tx_test::NewAddress(w.real(), "Savings"), COIN / 2);
    payee->unloadFromList();

    OverviewPage page(nullptr);
    page.attachClientModel(&w.client);
    page.attachWalletModel(w.model.get());
    page.resize(1100, 420);
    page.show();
    QListView* list = page.findChild<QListView*>("listTransactions");
    // The funding and the payments above must give at least RECENT_ROW_COUNT rows, or this wait
    // runs out.
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount() == OverviewPage::RECENT_ROW_COUNT; }));
    // 62 is where a row's text starts. A hint above it means that text widths are counted in, so
    // the picture is not taken before the rows have their size.
    ASSERT_TRUE(WaitFor([&] { return list->isVisible() && list->sizeHintForColumn(TransactionTableModel::LabelColumn) > 62; }));
    EXPECT_FALSE(qt_test::SaveScreenshot(&page, "overview").isEmpty());
    page.setPrivacy(true);
    // Lets the events left by the switch to privacy run before the second picture is taken.
    QApplication::processEvents();
    EXPECT_FALSE(qt_test::SaveScreenshot(&page, "overview_masked").isEmpty());
}

} // namespace
