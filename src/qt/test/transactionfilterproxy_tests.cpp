// The transaction filter proxy over a small table that answers the roles of
// the transaction table model: each filter alone, their defaults, the row
// limit, and re-filtering on a repeated search.
#include <amount.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>

#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A fixed table of six rows is loaded into a standard item model under the transaction roles, and
// a filter proxy on top is checked by the names it lets through. The fixture fills the source
// first and then attaches a proxy that counts its filter calls. One test gives every filter
// setting a new proxy, so settings cannot mix. The other two change the fixture's own proxy step
// by step, so their statements depend on the order they run in. The count shows when a setting
// makes the proxy filter again, which the visible rows alone could not tell.
struct Row {
    std::string name;
    int type;
    int kind;
    bool watch_only;
    qint64 time;
    QString address;
    QString label;
    QString txid;
    CAmount net;
};

// Times around a window of [1000, 2000].
const std::vector<Row> ROWS{
    {"mined", 1, 0, false, 1000, "rvrt1qcoinbaseaddr", "", QString(64, 'a'), 50 * COIN},
    {"sent", 2, 4, false, 1500, "rvrt1qsentaddress", "Shop", QString(63, '0') + "f", -5 * COIN},
    {"received", 4, 3, true, 2000, "rvrt1qwatchaddress", "Watched", QString(64, 'b'), 2 * COIN},
    {"conflicted", 3, 5, false, 2001, "rvrt1qotheraddress", "", QString(64, 'c'), -1 * COIN},
    {"abandoned", 2, 6, false, 999, "rvrt1qabandoned", "", QString(64, 'd'), -3 * COIN},
    {"late", 5, 0, false, 0xFFFFFFFFLL, "", "", QString(64, 'e'), 0},
};

class CountingProxy : public TransactionFilterProxy
{
public:
    // Mutable because the filter function that raises it is const.
    mutable int checks{0};

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        ++checks;
        return TransactionFilterProxy::filterAcceptsRow(row, parent);
    }
};

class QtFilterProxy : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const Row& row : ROWS) {
            auto* item = new QStandardItem(QString::fromStdString(row.name));
            item->setData(row.type, TransactionTableModel::RecordTypeRole);
            // Hiding conflicted rows goes by this value: the row with kind 5 disappears, while the
            // abandoned one with kind 6 stays.
            item->setData(row.kind, TransactionTableModel::StatusKindRole);
            item->setData(row.watch_only, TransactionTableModel::InvolvesWatchOnlyRole);
            // The time is stored twice, as a date and as plain seconds, so both roles agree for a
            // row.
            item->setData(QDateTime::fromSecsSinceEpoch(row.time), TransactionTableModel::DateTimeRole);
            item->setData(qint64(row.time), TransactionTableModel::TimeSecondsRole);
            item->setData(row.address, TransactionTableModel::AddressTextRole);
            item->setData(row.label, TransactionTableModel::AddressLabelRole);
            item->setData(row.txid, TransactionTableModel::TxIdRole);
            item->setData(qint64(row.net), TransactionTableModel::NetAmountRole);
            m_source.appendRow(item);
        }
        m_proxy.setSourceModel(&m_source);
    }

    // Gives the names in the proxy's current order, so a comparison checks sorting and the row
    // limit as well as the filters.
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < m_proxy.rowCount(); ++row) names.push_back(m_proxy.index(row, 0).data().toString().toStdString());
        return names;
    }

    // Declared before the proxy, so it is destroyed after the proxy that reads from it.
    QStandardItemModel m_source;
    CountingProxy m_proxy;
};

using Names = std::vector<std::string>;
// The order of the table itself, which a proxy keeps as long as it is not sorted.
const Names ALL{"mined", "sent", "received", "conflicted", "abandoned", "late"};

TEST_F(QtFilterProxy, EachFilterAlone)
{
    struct Case {
        const char* what;
        std::function<void(TransactionFilterProxy&)> set;
        Names shown;
    };
    const auto at = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t); };
    // The amount filter ignores the sign and includes its bound: at 3 coins, -5 and -3 pass, while
    // 2, -1 and 0 do not. One unit above 5 coins leaves only the 50. Searching "0F" matches the id
    // of 63 zeros and an f regardless of case, whereas "Mined" finds nothing although a row
    // displays that name.
    const Case cases[] = {
        {"defaults", [](TransactionFilterProxy&) {}, ALL},
        {"inclusive dates", [&](TransactionFilterProxy& p) { p.setDateWindow(at(1000), at(2000)); }, {"mined", "sent", "received"}},
        {"one instant", [&](TransactionFilterProxy& p) { p.setDateWindow(at(1500), at(1500)); }, {"sent"}},
        {"widest window", [](TransactionFilterProxy& p) {
             // The last row's time, 0xFFFFFFFF, is exactly the latest date, so it passes only
             // because the upper end is inclusive.
             p.setDateWindow(TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE);
         }, ALL},
        {"sent types", [](TransactionFilterProxy& p) {
             // Each type has its own bit and the bits combine with OR. Type 2 brings the sent and
             // abandoned rows, type 3 the conflicted one.
             p.setTypeMask(TransactionFilterProxy::typeBit(2) | TransactionFilterProxy::typeBit(3));
         }, {"sent", "conflicted", "abandoned"}},
        {"no types", [](TransactionFilterProxy& p) { p.setTypeMask(0); }, {}},
        {"only watch-only", [](TransactionFilterProxy& p) { p.setWatchOnlyMode(TransactionFilterProxy::OnlyWatchOnly); }, {"received"}},
        {"no watch-only", [](TransactionFilterProxy& p) { p.setWatchOnlyMode(TransactionFilterProxy::NoWatchOnly); },
         {"mined", "sent", "conflicted", "abandoned", "late"}},
        {"search in capitals finds an id", [](TransactionFilterProxy& p) { p.setSearchText("0F"); }, {"sent"}},
        {"search finds a label", [](TransactionFilterProxy& p) { p.setSearchText("watCHED"); }, {"received"}},
        {"search finds an address", [](TransactionFilterProxy& p) { p.setSearchText("QOTHER"); }, {"conflicted"}},
        {"search ignores type and status texts", [](TransactionFilterProxy& p) { p.setSearchText("Mined"); }, {}},
        {"absolute amount", [](TransactionFilterProxy& p) { p.setMinimumAmount(3 * COIN); }, {"mined", "sent", "abandoned"}},
        {"amount just above", [](TransactionFilterProxy& p) { p.setMinimumAmount(5 * COIN + 1); }, {"mined"}},
        {"hide conflicted", [](TransactionFilterProxy& p) { p.setShowConflicted(false); },
         {"mined", "sent", "received", "abandoned", "late"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingProxy proxy;
        proxy.setSourceModel(&m_source);
        c.set(proxy);
        Names shown;
        for (int row = 0; row < proxy.rowCount(); ++row) shown.push_back(proxy.index(row, 0).data().toString().toStdString());
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(QtFilterProxy, RowLimitCountsInProxyOrderAndTellsNoView)
{
    // Newest first, the order is late, conflicted, received, sent, mined, abandoned. The limits
    // below cut from the end of that list.
    m_proxy.setSortRole(TransactionTableModel::DateTimeRole);
    m_proxy.sort(0, Qt::DescendingOrder);
    QSignalSpy reset(&m_proxy, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&m_proxy, SIGNAL(layoutChanged()));
    QSignalSpy removed(&m_proxy, &QAbstractItemModel::rowsRemoved);
    m_proxy.setRowLimit(3);
    // The row count changes without any of these signals, so an attached view does not learn of a
    // new limit from them.
    EXPECT_EQ(reset.count() + layout.count() + removed.count(), 0);
    EXPECT_EQ(Shown(), (Names{"late", "conflicted", "received"}));
    // Zero is a real limit that hides everything. A negative value, further down, lifts the limit.
    m_proxy.setRowLimit(0);
    EXPECT_EQ(m_proxy.rowCount(), 0);
    m_proxy.setRowLimit(20);
    EXPECT_EQ(m_proxy.rowCount(), 6);
    m_proxy.setRowLimit(-1);
    EXPECT_EQ(m_proxy.rowCount(), 6);
    // The limit applies to what passes the filters.
    m_proxy.setRowLimit(5);
    // By date the abandoned row is sixth of six. If the limit of 5 were applied before the type
    // filter, it would be cut off, but both rows of type 2 are shown.
    m_proxy.setTypeMask(TransactionFilterProxy::typeBit(2));
    EXPECT_EQ(Shown(), (Names{"sent", "abandoned"}));
}

TEST_F(QtFilterProxy, RepeatedSearchFiltersOnceAndDatesAlwaysRefilter)
{
    // A proxy filters when asked for rows; each count here follows a setting.
    EXPECT_EQ(m_proxy.rowCount(), 6);
    // Reset only after the row count above has made the proxy filter once, so that first pass is
    // not counted.
    m_proxy.checks = 0;
    m_proxy.setSearchText("shop");
    EXPECT_EQ(m_proxy.rowCount(), 1);
    const int once = m_proxy.checks;
    // One pass asks about each source row once, giving six checks.
    EXPECT_EQ(once, int(ROWS.size()));
    m_proxy.setSearchText("shop");
    EXPECT_EQ(m_proxy.rowCount(), 1);
    // Setting the same text again leaves the count at six, so the earlier result was reused.
    EXPECT_EQ(m_proxy.checks, once);
    EXPECT_EQ(Shown(), (Names{"sent"}));

    // Clearing the search filters again. That pass is finished by asking for the row count before
    // the counter returns to zero.
    m_proxy.setSearchText("");
    EXPECT_EQ(m_proxy.rowCount(), 6);
    m_proxy.checks = 0;
    for (int i = 0; i < 2; ++i) {
        m_proxy.setDateWindow(TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE);
        EXPECT_EQ(m_proxy.rowCount(), 6);
    }
    // Both rounds set the same window, yet each costs a full pass: 2 times 6 gives 12 checks.
    // Unlike the search text, an unchanged date window is not skipped.
    EXPECT_EQ(m_proxy.checks, 2 * int(ROWS.size()));
    // The bounds are the range of an unsigned 32-bit count of seconds.
    EXPECT_EQ(TransactionFilterProxy::LATEST_DATE.toSecsSinceEpoch(), 4294967295LL);
    EXPECT_EQ(TransactionFilterProxy::EARLIEST_DATE.toSecsSinceEpoch(), 0);
}

} // namespace
