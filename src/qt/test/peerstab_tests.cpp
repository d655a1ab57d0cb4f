// The debug window's peers and bans tab over real vornd peers of the
// in-process regtest node.
#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/peertablemodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/test/peers.h>
#include <qt/test/util.h>

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <util/time.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using qt_test::RegtestNode;
using qt_test::VorndPeers;

/** Selects one row whatever the keyboard modifiers an earlier case left behind. */
void SelectRow(QTableView* view, int row)
{
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

/** Labels of the detail panel that the user cannot read in full: squeezed below their text
 *  width, or lying beyond what the scroll bars reach. */
QStringList UnreadableDetails(QScrollArea* area)
{
    QWidget* content = area->widget();
    const QScrollBar* across = area->horizontalScrollBar();
    const QScrollBar* down = area->verticalScrollBar();
    const int reach_x = area->viewport()->width() + (across->isVisible() ? across->maximum() : 0);
    const int reach_y = area->viewport()->height() + (down->isVisible() ? down->maximum() : 0);
    QStringList unreadable;
    for (const QLabel* label : content->findChildren<QLabel*>()) {
        const QRect place(label->mapTo(content, QPoint(0, 0)), label->size());
        if (label->width() < label->sizeHint().width() || place.right() >= reach_x || place.bottom() >= reach_y) {
            unreadable << label->objectName();
        }
    }
    return unreadable;
}

class QtPeersTab : public ::testing::Test
{
protected:
    void SetUp() override
    {
        peers = std::make_unique<VorndPeers>(RegtestNode::Get());
        ASSERT_TRUE(peers->WaitConnected());
        style.reset(PlatformStyle::forPlatform("other"));
        client = std::make_unique<ClientModel>(node(), nullptr);
        console = std::make_unique<RPCConsole>(node(), style.get());
        console->attachClientModel(client.get(), RegtestNode::Get().Height(), 0, 1.0);
        console->setTabFocus(RPCConsole::TabTypes::PeersTab);
        console->resize(1180, 560);
        console->show();
        view = console->findChild<QTableView*>("peerWidget");
        bans = console->findChild<QTableView*>("banlistWidget");
        ASSERT_NE(view, nullptr);
        ASSERT_NE(bans, nullptr);
        ASSERT_TRUE(qt_test::WaitFor([&] { return client->peerModel()->rowCount() == 4; }));
    }
    void TearDown() override
    {
        // As at the GUI's shutdown: the client model and its poll thread go before the windows they feed,
        // so that no poll's queued signal is on its way to a window being destroyed.
        if (console) console->attachClientModel(nullptr);
        client.reset();
        console.reset();
        // A ban of 127.0.0.1 would keep the next case's peers out.
        RegtestNode::Get().Rpc("clearbanned", UniValue(UniValue::VARR));
        peers.reset();
    }

    interfaces::Node& node() { return RegtestNode::Get().node(); }
    QString Text(const char* label) { return console->findChild<QLabel*>(label)->text(); }
    bool PanelShown() { return console->findChild<QWidget*>("detailWidget")->isVisible(); }

    /** The row of the first vornd peer (one with a user agent). */
    int VorndRow()
    {
        PeerTableModel* model = client->peerModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            if (!model->rowRecord(row)->nodeStats.cleanSubVer.empty()) return row;
        }
        return -1;
    }
    NodeId SelectedId()
    {
        const QModelIndexList rows = view->selectionModel()->selectedRows();
        if (rows.size() != 1) return -1;
        return client->peerModel()->rowRecord(rows.first().row())->nodeStats.nodeid;
    }
    bool NodeHasPeer(NodeId id)
    {
        for (const auto& row : peers->List()) {
            if (std::get<0>(row).nodeid == id) return true;
        }
        return false;
    }

    std::unique_ptr<VorndPeers> peers;
    std::unique_ptr<const PlatformStyle> style;
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<RPCConsole> console;
    QTableView* view{nullptr};
    QTableView* bans{nullptr};
};

TEST_F(QtPeersTab, SelectedPeerIsDetailedAndFollowedAcrossRefreshes)
{
    EXPECT_FALSE(PanelShown());
    EXPECT_EQ(Text("peerHeading"), "Select a peer to view detailed information.");
    // No bans: the list and its heading are hidden.
    EXPECT_FALSE(bans->isVisible());
    EXPECT_FALSE(console->findChild<QLabel*>("banHeading")->isVisible());

    const int row = VorndRow();
    ASSERT_GE(row, 0);
    const PeerStatsRecord record = *client->peerModel()->rowRecord(row);
    SelectRow(view, row);
    ASSERT_TRUE(PanelShown());
    EXPECT_TRUE(Text("peerHeading").startsWith(QString::fromStdString(record.nodeStats.addrName) +
                                               QString(" (node id: %1)").arg(record.nodeStats.nodeid)));
    EXPECT_EQ(Text("peerSubversion"), QString::fromStdString(peers->VorndUserAgent()));
    EXPECT_EQ(Text("peerDirection"), record.nodeStats.fInbound ? "Inbound" : "Outbound");
    EXPECT_EQ(Text("peerVersion"), QString::number(record.nodeStats.nVersion));
    EXPECT_EQ(Text("peerPermissions"), "N/A");
    EXPECT_EQ(Text("peerMappedAS"), "N/A");
    EXPECT_NE(Text("peerSyncHeight"), "N/A");

    // Sorting each way reorders the rows; the selection and the panel stay on the peer.
    const NodeId id = record.nodeStats.nodeid;
    for (const Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder, Qt::DescendingOrder}) {
        view->sortByColumn(PeerTableModel::NetNodeId, order);
        EXPECT_EQ(SelectedId(), id);
        EXPECT_EQ(client->peerModel()->rowOfPeer(id), view->selectionModel()->selectedRows().value(0).row());
        EXPECT_TRUE(Text("peerHeading").contains(QString("(node id: %1)").arg(id)));
    }
    client->peerModel()->refresh();
    EXPECT_EQ(SelectedId(), id);
    EXPECT_TRUE(PanelShown());
    // Every caption and value can be read in full, first in a roomy window, then in the
    // default one where the rows outgrow the pane.
    QScrollArea* area = console->findChild<QScrollArea*>("scrollArea");
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(qt_test::WaitFor([&] { return UnreadableDetails(area).isEmpty(); }))
        << UnreadableDetails(area).join(", ").toStdString();
    // With room to spare, the captions and the user agent need no scrolling.
    for (const char* name : {"label_22", "peerSubversion"}) {
        const QLabel* label = console->findChild<QLabel*>(name);
        EXPECT_LE(label->mapTo(area->viewport(), QPoint(label->sizeHint().width(), 0)).x(), area->viewport()->width()) << name;
    }
    qt_test::SaveScreenshot(console.get(), "rpcconsole_peers");
    console->resize(740, 430);
    EXPECT_TRUE(qt_test::WaitFor([&] {
        return area->verticalScrollBar()->isVisible() && UnreadableDetails(area).isEmpty();
    })) << UnreadableDetails(area).join(", ").toStdString();
    qt_test::SaveScreenshot(console.get(), "rpcconsole_peers_small");

    // A click into the ban table forgets the selection.
    QMetaObject::invokeMethod(console.get(), "clearSelectedNode");
    EXPECT_FALSE(PanelShown());
    EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty());
}

TEST_F(QtPeersTab, DisconnectDropsEverySelectedPeer)
{
    // Two peers selected; both go.
    const NodeId first = client->peerModel()->rowRecord(0)->nodeStats.nodeid;
    const NodeId second = client->peerModel()->rowRecord(1)->nodeStats.nodeid;
    view->selectionModel()->select(client->peerModel()->index(0, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(client->peerModel()->index(1, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_TRUE(PanelShown());
    console->disconnectSelectedNode();
    EXPECT_FALSE(PanelShown());
    EXPECT_TRUE(qt_test::WaitFor([&] { return !NodeHasPeer(first) && !NodeHasPeer(second); }));

    // The table drops the rows at its next refresh; a gone peer's selection is cleared then.
    client->peerModel()->refresh();
    ASSERT_GE(client->peerModel()->rowCount(), 1);
    const NodeId third = client->peerModel()->rowRecord(0)->nodeStats.nodeid;
    SelectRow(view, 0);
    ASSERT_TRUE(PanelShown());
    ASSERT_TRUE(node().dropPeerById(third));
    ASSERT_TRUE(qt_test::WaitFor([&] { return !NodeHasPeer(third); }));
    client->peerModel()->refresh();
    EXPECT_FALSE(PanelShown());
    EXPECT_TRUE(view->selectionModel()->selectedRows().isEmpty());
}

TEST_F(QtPeersTab, BanForAnHourAddsARowAndUnbanRemovesIt)
{
    QMenu* menu = nullptr;
    for (QMenu* m : console->findChildren<QMenu*>()) {
        if (!m->actions().isEmpty() && m->actions().first()->text() == "&Disconnect") menu = m;
    }
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) texts << action->text();
    EXPECT_EQ(texts, QStringList({"&Disconnect", "Ban for 1 &hour", "Ban for 1 &day", "Ban for 1 &week",
                                  "Ban for 1 &year"}));

    const int row = VorndRow();
    ASSERT_GE(row, 0);
    const NodeId id = client->peerModel()->rowRecord(row)->nodeStats.nodeid;
    SelectRow(view, row);
    // The ban list's clock (std::time, the coarse clock, which can trail the
    // fine one across a second boundary), not the wall clock's microseconds.
    const int64_t before = GetTime();
    menu->actions().at(1)->trigger();

    EXPECT_FALSE(PanelShown());
    ASSERT_TRUE(client->banModel()->hasEntries());
    EXPECT_TRUE(bans->isVisible());
    EXPECT_TRUE(console->findChild<QLabel*>("banHeading")->isVisible());
    EXPECT_EQ(bans->model()->index(0, BanTableModel::Address).data().toString(), "127.0.0.1/32");
    const UniValue listed = RegtestNode::Get().Rpc("listbanned", UniValue(UniValue::VARR));
    ASSERT_EQ(listed.size(), 1u);
    const int64_t until = listed[0]["banned_until"].get_int64();
    EXPECT_GE(until, before + 3600);
    EXPECT_LE(until, GetTime() + 3600);
    EXPECT_TRUE(qt_test::WaitFor([&] { return !NodeHasPeer(id); }));

    SelectRow(bans, 0);
    console->unbanSelectedNode();
    EXPECT_FALSE(client->banModel()->hasEntries());
    EXPECT_FALSE(bans->isVisible());
    EXPECT_EQ(RegtestNode::Get().Rpc("listbanned", UniValue(UniValue::VARR)).size(), 0u);
}

} // namespace
