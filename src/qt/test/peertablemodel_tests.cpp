// The peer table over real peers of the in-process regtest node: three vornd
// children on 127.0.0.1 and a silent socket that never answers a ping.
#include <interfaces/node.h>
#include <qt/peertablemodel.h>
#include <qt/test/peers.h>
#include <qt/test/util.h>

#include <QCoreApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::VorndPeers;

// Walks rowRecord from row 0 to rowCount() - 1, so the result is the shown order from top to
// bottom, and an empty table gives an empty vector. The loop bound matters: rowRecord gives null
// for rows outside the table, and the result is dereferenced here without a check.
std::vector<NodeId> ShownIds(const PeerTableModel& model)
{
    std::vector<NodeId> ids;
    for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.rowRecord(row)->nodeStats.nodeid);
    return ids;
}

// Gives each case its own set of connected peers. They are built in SetUp and not in a
// constructor, because ASSERT_TRUE can end SetUp early but cannot be used where no plain return is
// possible.
class QtPeerTable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peers = std::make_unique<VorndPeers>(RegtestNode::Get());
        // After a fatal failure here googletest skips the test body, so the cases can rely on the
        // peers being connected. TearDown still runs.
        ASSERT_TRUE(peers->WaitConnected());
    }
    // Runs after the test body has returned, so the models and views that are local to a case are
    // destroyed before the peers go away.
    void TearDown() override { peers.reset(); }

    interfaces::Node& node() { return RegtestNode::Get().node(); }
    std::unique_ptr<VorndPeers> peers;
};

TEST_F(QtPeerTable, SortsEveryColumnKeepingTiesInNodeOrder)
{
    // No refresh() comes before the row count below, so the constructor alone must fill the table
    // with the three vornd peers and the silent one.
    PeerTableModel model(node());
    ASSERT_EQ(model.rowCount(), 4);
    // Before any sort, and after a sort by column -1, the rows are in the node's order.
    EXPECT_EQ(ShownIds(model), peers->NodeOrder());

    using Less = std::function<bool(const CNodeSnapshot&, const CNodeSnapshot&)>;
    // less must be a strict order on the raw statistic, not on the cell's text: equal values give
    // false both ways, and that is how the loop below recognizes a tie.
    struct Column {
        int column;
        Less less;
    };
    const std::vector<Column> columns{
        {PeerTableModel::NetNodeId, [](const CNodeSnapshot& a, const CNodeSnapshot& b) { return a.nodeid < b.nodeid; }},
        {PeerTableModel::Address, [](const CNodeSnapshot& a, const CNodeSnapshot& b) { return a.addrName < b.addrName; }},
        {PeerTableModel::Ping,
         [](const CNodeSnapshot& a, const CNodeSnapshot& b) { return a.m_min_ping_usec < b.m_min_ping_usec; }},
        {PeerTableModel::Sent, [](const CNodeSnapshot& a, const CNodeSnapshot& b) { return a.nSendBytes < b.nSendBytes; }},
        {PeerTableModel::Received, [](const CNodeSnapshot& a, const CNodeSnapshot& b) { return a.nRecvBytes < b.nRecvBytes; }},
        {PeerTableModel::Subversion,
         [](const CNodeSnapshot& a, const CNodeSnapshot& b) { return a.cleanSubVer < b.cleanSubVer; }},
    };
    for (const Column& c : columns) {
        for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            SCOPED_TRACE(testing::Message() << "column " << c.column << (order == Qt::AscendingOrder ? " up" : " down"));
            // The reference for ties, read from the node and not from the model, so that an
            // earlier sort in this loop cannot influence it.
            const std::vector<NodeId> node_order = peers->NodeOrder();
            model.sort(c.column, order);
            ASSERT_EQ(model.rowCount(), 4);
            for (int row = 1; row < model.rowCount(); ++row) {
                const CNodeSnapshot& above = model.rowRecord(row - 1)->nodeStats;
                const CNodeSnapshot& below = model.rowRecord(row)->nodeStats;
                // Going down swaps the arguments instead of negating less, since a negation would
                // also report equal neighbours as out of order. With ids 3 above 2 going down,
                // less(3, 2) is false and the pair passes; 2 above 3 would give true and fail.
                const bool out_of_order = order == Qt::AscendingOrder ? c.less(below, above) : c.less(above, below);
                EXPECT_FALSE(out_of_order) << "rows " << row - 1 << " and " << row;
                if (!c.less(above, below) && !c.less(below, above)) {
                    // Yields an iterator into node_order. Vector iterators can be compared with
                    // less-than, so the check below compares positions in the node's list.
                    const auto pos = [&](NodeId id) { return std::find(node_order.begin(), node_order.end(), id); };
                    EXPECT_LT(pos(above.nodeid), pos(below.nodeid)) << "a tie left the node's order at row " << row;
                }
            }
            for (int row = 0; row < model.rowCount(); ++row) {
                // The lookup by id must be the exact inverse of rowRecord after every sort; a map
                // left over from the previous order would show up here.
                EXPECT_EQ(model.rowOfPeer(model.rowRecord(row)->nodeStats.nodeid), row);
            }
        }
    }

    // The three vornd peers announce one user agent: a tie in both directions.
    std::vector<NodeId> vornd_ids;
    // Means that no silent peer was found yet. The assertion after the loop fails if the value is
    // still there.
    NodeId silent_id = -1;
    for (const NodeId id : peers->NodeOrder()) {
        model.sort(-1, Qt::AscendingOrder);
        // Points to a row held by the model, so it is used up within this round, before the next
        // round sorts again.
        const PeerStatsRecord* record = model.rowRecord(model.rowOfPeer(id));
        ASSERT_NE(record, nullptr);
        if (record->nodeStats.cleanSubVer.empty()) {
            silent_id = id;
        } else {
            vornd_ids.push_back(id);
        }
    }
    ASSERT_EQ(vornd_ids.size(), 3U);
    ASSERT_NE(silent_id, -1);
    model.sort(PeerTableModel::Subversion, Qt::AscendingOrder);
    // The empty user agent is less than any other text, so the silent peer comes first, and the
    // three equal ones follow in the node's order.
    EXPECT_EQ(ShownIds(model), (std::vector<NodeId>{silent_id, vornd_ids[0], vornd_ids[1], vornd_ids[2]}));
    model.sort(PeerTableModel::Subversion, Qt::DescendingOrder);
    // Only the groups change places. The tied peers stay 0, 1, 2 and do not become 2, 1, 0, which
    // is what reversing the ascending list would give.
    EXPECT_EQ(ShownIds(model), (std::vector<NodeId>{vornd_ids[0], vornd_ids[1], vornd_ids[2], silent_id}));

    // A peer without a measured ping goes last going up, and shows no value.
    model.sort(PeerTableModel::Ping, Qt::AscendingOrder);
    // Row 3 is the last of the four. The missing value therefore sorts as larger than a measured
    // ping, and the same rule puts the peer at row 0 going down.
    EXPECT_EQ(model.rowOfPeer(silent_id), 3);
    EXPECT_EQ(model.index(3, PeerTableModel::Ping).data().toString(), QString("N/A"));
    EXPECT_NE(model.index(0, PeerTableModel::Ping).data().toString(), QString("N/A"));
    model.sort(PeerTableModel::Ping, Qt::DescendingOrder);
    EXPECT_EQ(model.rowOfPeer(silent_id), 0);

    // The address order ignores the direction arrow, so inbound and outbound peers mix.
    model.sort(PeerTableModel::Address, Qt::AscendingOrder);
    for (int row = 0; row < model.rowCount(); ++row) {
        const CNodeSnapshot& stats = model.rowRecord(row)->nodeStats;
        const QString shown = model.index(row, PeerTableModel::Address).data().toString();
        // The arrow and one space make up the first two characters of the cell. The test of the
        // held selection relies on this when it cuts them off to get the address.
        EXPECT_EQ(shown, QString(stats.fInbound ? "\u2193 " : "\u2191 ") + QString::fromStdString(stats.addrName));
    }

    // With column -1 the direction has no effect: even a descending request gives the node's order
    // and not its reverse.
    model.sort(-1, Qt::DescendingOrder);
    EXPECT_EQ(ShownIds(model), peers->NodeOrder());

    QTableView view;
    view.setModel(&model);
    view.horizontalHeader()->setStretchLastSection(true);
    view.resize(900, 200);
    view.show();
    view.resizeColumnsToContents();
    qt_test::SaveScreenshot(&view, "peertable_four_peers");
}

TEST_F(QtPeerTable, CellsHeadersAndRowsOutsideTheTable)
{
    PeerTableModel model(node());
    ASSERT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.columnCount(), 6);

    const QStringList titles{"NodeId", "Node/Service", "Ping", "Sent", "Received", "User Agent"};
    for (int section = 0; section < 6; ++section) {
        EXPECT_EQ(model.headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), titles[section]);
        // Titles belong to the horizontal header and the display role. An invalid QVariant tells
        // Qt that the model has nothing for the other combinations.
        EXPECT_FALSE(model.headerData(section, Qt::Vertical, Qt::DisplayRole).isValid());
        EXPECT_FALSE(model.headerData(section, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    // Valid sections run from 0 to 5, so 6 and -1 are the nearest ones outside on either side.
    EXPECT_FALSE(model.headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());

    // The id cell is a number; the three counters are aligned right.
    const PeerStatsRecord* first = model.rowRecord(0);
    ASSERT_NE(first, nullptr);
    const QVariant id = model.index(0, PeerTableModel::NetNodeId).data();
    EXPECT_EQ(id.userType(), QMetaType::LongLong);
    EXPECT_EQ(id.toLongLong(), first->nodeStats.nodeid);
    for (int column = 0; column < 6; ++column) {
        const QVariant alignment = model.index(0, column).data(Qt::TextAlignmentRole);
        // The range check relies on Sent lying between Ping and Received in the column
        // enumeration. A column inserted there would have to be right-aligned too.
        const bool number = column >= PeerTableModel::Ping && column <= PeerTableModel::Received;
        EXPECT_EQ(alignment.isValid(), number) << column;
        if (number) {
            EXPECT_EQ(alignment.toUInt(), 130U);
        }
    }

    // The nearest rows outside the table on both sides. index() must answer with an invalid index,
    // which flags() then has to accept without touching a row.
    for (const int row : {-1, model.rowCount()}) {
        EXPECT_EQ(model.rowRecord(row), nullptr) << row;
        EXPECT_FALSE(model.index(row, 0).isValid()) << row;
        EXPECT_EQ(model.flags(model.index(row, 0)), Qt::NoItemFlags);
    }
    EXPECT_EQ(model.flags(model.index(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // An id that no peer has: the lookup reports -1, which callers must test before they use the
    // result as a row.
    EXPECT_EQ(model.rowOfPeer(std::numeric_limits<NodeId>::max()), -1);
}

TEST_F(QtPeerTable, DisconnectedPeerKeepsItsRowUntilTheNextRefresh)
{
    PeerTableModel model(node());
    ASSERT_EQ(model.rowCount(), 4);
    const NodeId gone = model.rowRecord(1)->nodeStats.nodeid;
    ASSERT_TRUE(node().dropPeerById(gone));
    // The successful call is not taken as proof that the peer has left. The node's own list is
    // polled until the id is gone; otherwise the refresh below could still find the peer and the
    // case would depend on timing.
    ASSERT_TRUE(qt_test::WaitFor([&] {
        const std::vector<NodeId> ids = peers->NodeOrder();
        return std::find(ids.begin(), ids.end(), gone) == ids.end();
    }));
    // Nothing changes until the table refreshes.
    EXPECT_EQ(model.rowOfPeer(gone), 1);
    EXPECT_EQ(model.rowRecord(1)->nodeStats.nodeid, gone);

    model.refresh();
    EXPECT_EQ(model.rowOfPeer(gone), -1);
    // Rows below the removed one can move up, so the lookup is compared again for every row that
    // remains.
    for (int row = 0; row < model.rowCount(); ++row) {
        EXPECT_NE(model.rowRecord(row)->nodeStats.nodeid, gone);
        EXPECT_EQ(model.rowOfPeer(model.rowRecord(row)->nodeStats.nodeid), row);
    }
}

TEST_F(QtPeerTable, TimerRefreshesOnlyWhileResumed)
{
    PeerTableModel model(node());
    int refreshes = 0;
    // Refreshes are counted by their layoutChanged signal, which is also what views and selection
    // holders react to.
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, [&] { ++refreshes; });
    model.resumeRefresh();
    // Waiting for a second refresh shows that the refreshing repeats; one alone could also come
    // from a single run when it is resumed.
    ASSERT_TRUE(qt_test::WaitFor([&] { return refreshes >= 2; }, std::chrono::seconds{60}));
    model.pauseRefresh();
    // Read after the pause, so a refresh that finished just before it is part of the count. No
    // event loop runs between the two statements.
    const int paused_at = refreshes;
    // Paused, the refresh timer is stopped: nothing can refresh any more.
    const QTimer* timer = model.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    // Delivers events that are already queued, so that a timeout left over from before the pause
    // would be counted now.
    QCoreApplication::processEvents();
    EXPECT_EQ(refreshes, paused_at);
}

// Each refresh frees the rows, and persistent indexes (a view's selection,
// its current index) keep their row numbers. Reading a cell through such an
// index must read the row that is there now, never the freed one.
TEST_F(QtPeerTable, SelectionHeldOverRefreshesShowsTheSelectedPeers)
{
    // Declared before the view, so the view is destroyed first and does not outlive the model it
    // shows.
    PeerTableModel model(node());
    QTableView view;
    view.setModel(&model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.resize(900, 200);
    view.show();
    ASSERT_EQ(model.rowCount(), 4);

    // The debug window's way of holding a selection on peers while rows move.
    QItemSelectionModel* selection = view.selectionModel();
    // The selection is remembered by peer id, since a row number means another peer after a sort.
    std::set<NodeId> held{model.rowRecord(0)->nodeStats.nodeid, model.rowRecord(2)->nodeStats.nodeid};
    // Rebuilds the selection from the ids at their present rows. A peer that has left gives row -1
    // and is skipped, but its id stays in held.
    const auto select_held = [&] {
        selection->clearSelection();
        for (const NodeId id : held) {
            const int row = model.rowOfPeer(id);
            if (row >= 0) selection->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    };
    // layoutChanged comes after the rows have moved, so rowOfPeer already gives the new rows.
    // Passing the view as the context ends the connection with the view.
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &view, select_held);
    select_held();
    // Making an index current also selects it in this selection mode, so the held selection is
    // back only after the layoutChanged of the first round's sort.
    view.setCurrentIndex(model.index(3, 0));
    const QPersistentModelIndex kept(model.index(1, PeerTableModel::Address));

    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        // Alternate the order so that rows move between refreshes.
        model.sort(PeerTableModel::NetNodeId, round % 2 ? Qt::AscendingOrder : Qt::DescendingOrder);
        QCoreApplication::processEvents();
        // Painting makes the view read its cells through its own indexes right after the rows were
        // replaced.
        view.grab();

        std::set<NodeId> shown;
        // Column 0 holds the ids as numbers, so reading the selected cells tells which peers the
        // user would see as selected.
        for (const QModelIndex& index : selection->selectedRows(0)) shown.insert(index.data().toLongLong());
        EXPECT_EQ(shown, held);

        ASSERT_TRUE(kept.isValid());
        const PeerStatsRecord* now = model.rowRecord(kept.row());
        ASSERT_NE(now, nullptr);
        // The index stays on its row and does not follow a peer, so it is compared with whichever
        // peer is in that row now. mid(2) drops the arrow and the space.
        EXPECT_EQ(kept.data().toString().mid(2), QString::fromStdString(now->nodeStats.addrName));
        const QModelIndex current = view.currentIndex();
        EXPECT_EQ(current.data().toLongLong(), model.rowRecord(current.row())->nodeStats.nodeid);
    }
    view.resizeColumnsToContents();
    qt_test::SaveScreenshot(&view, "peertable_held_selection");
}

} // namespace
