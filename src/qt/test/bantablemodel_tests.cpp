// The ban table over the in-process regtest node's ban list, changed through
// the node's "setban" command.
#include <interfaces/node.h>
#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <qt/test/util.h>

#include <QDateTime>
#include <QItemSelectionModel>
#include <QLocale>
#include <QPersistentModelIndex>
#include <QTableView>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;

// Changes the node's ban list by command and compares what the table model shows. SetBan passes a
// nonzero end time as an absolute Unix time and otherwise leaves the duration to the node. The
// list belongs to the shared node and outlives a test, so each test starts with ClearBans. A model
// taken from a ClientModel follows the list through notifications and has to be waited for, while
// one built directly on the node is refreshed by hand.
void SetBan(const std::string& subnet, const std::string& command, int64_t until = 0)
{
    UniValue params(UniValue::VARR);
    params.push_back(subnet);
    params.push_back(command);
    if (until != 0) {
        params.push_back(until);
        params.push_back(true);
    }
    RegtestNode::Get().Rpc("setban", params);
}

void ClearBans()
{
    RegtestNode::Get().Rpc("clearbanned", UniValue(UniValue::VARR));
}

// Reads the address column through data(), top to bottom, so the result reflects the current sort
// order.
std::vector<std::string> Shown(const BanTableModel& model)
{
    std::vector<std::string> subnets;
    for (int row = 0; row < model.rowCount(); ++row) {
        subnets.push_back(model.index(row, BanTableModel::Address).data().toString().toStdString());
    }
    return subnets;
}

TEST(QtBanTable, CommandBansAndUnbansReachTheTable)
{
    ClearBans();
    ClientModel client(RegtestNode::Get().node(), nullptr);
    BanTableModel* model = client.banModel();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_FALSE(model->hasEntries());

    // Thirty days ahead, so the ban cannot run out during the test.
    const int64_t until = QDateTime::currentSecsSinceEpoch() + 86400 * 30;
    SetBan("10.0.0.0/8", "add", until);
    // The change arrives through the event loop, so the row is not there yet when the command
    // returns.
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 1; }));
    EXPECT_TRUE(model->hasEntries());
    EXPECT_EQ(model->index(0, BanTableModel::Address).data().toString(), QString("10.0.0.0/8"));
    EXPECT_EQ(model->index(0, BanTableModel::Bantime).data().toString(),
              QLocale::system().toString(QDateTime::fromSecsSinceEpoch(until), QLocale::LongFormat));
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QString("IP/Netmask"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString("Banned Until"));
    // The table has two columns, so section 2 has no title.
    EXPECT_FALSE(model->headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model->index(0, 0).data(Qt::ToolTipRole).isValid());
    // With a single row, row 1 is out of range and must give an invalid index, which in turn has
    // no flags.
    EXPECT_FALSE(model->index(1, 0).isValid());
    EXPECT_EQ(model->flags(model->index(1, 0)), Qt::NoItemFlags);

    SetBan("10.0.0.0/8", "remove");
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 0; }));
    EXPECT_FALSE(model->hasEntries());
}

TEST(QtBanTable, SortsByTextAndTimeKeepingTiesInMapOrder)
{
    ClearBans();
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    SetBan("192.168.0.0/16", "add", now + 2000);
    SetBan("9.0.0.0/8", "add", now + 1000);
    SetBan("10.0.0.0/8", "add", now + 3000);
    SetBan("172.16.0.0/12", "add", now + 3000);
    // Built after the bans were added, so its first fill already holds all four.
    BanTableModel model(RegtestNode::Get().node());

    struct Row {
        int column;
        Qt::SortOrder order;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows{
        // Unsorted: the ban map's subnet order.
        {-1, Qt::AscendingOrder, {"9.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
        // Text order, not numeric order.
        {0, Qt::AscendingOrder, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "9.0.0.0/8"}},
        {0, Qt::DescendingOrder, {"9.0.0.0/8", "192.168.0.0/16", "172.16.0.0/12", "10.0.0.0/8"}},
        // Equal end times keep the map order in both directions.
        {1, Qt::AscendingOrder, {"9.0.0.0/8", "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12"}},
        {1, Qt::DescendingOrder, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "9.0.0.0/8"}},
        {2, Qt::DescendingOrder, {"9.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}},
    };
    for (const Row& r : rows) {
        model.sort(r.column, r.order);
        EXPECT_EQ(Shown(model), r.expected) << "column " << r.column;
    }

    // The chosen order survives a refresh that a ban-list change brings.
    model.sort(0, Qt::AscendingOrder);
    SetBan("1.2.3.4", "add", now + 500);
    model.refresh();
    EXPECT_EQ(Shown(model),
              (std::vector<std::string>{"1.2.3.4/32", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "9.0.0.0/8"}));
    ClearBans();
}

// A view's persistent indexes keep their row numbers over a refresh that
// replaces every row; reading through them must read the current rows.
TEST(QtBanTable, HeldIndexReadsTheCurrentRowAfterRefreshes)
{
    ClearBans();
    const int64_t now = QDateTime::currentSecsSinceEpoch();
    SetBan("9.0.0.0/8", "add", now + 1000);
    BanTableModel model(RegtestNode::Get().node());
    QTableView view;
    view.setModel(&model);
    view.resize(600, 200);
    view.show();
    // The selection makes the view hold persistent indexes of its own across the refreshes.
    view.selectionModel()->select(model.index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QPersistentModelIndex held(model.index(0, 0));

    // Each ban makes the list grow, so every refresh builds it in new memory.
    const std::vector<std::string> added{"8.0.0.0/8", "7.0.0.0/8", "6.0.0.0/8", "5.0.0.0/8", "4.0.0.0/8"};
    for (const std::string& subnet : added) {
        SetBan(subnet, "add", now + 1000);
        model.refresh();
        // Painting makes the view read the model through its own indexes too.
        view.grab();
        ASSERT_TRUE(held.isValid());
        EXPECT_EQ(held.data().toString().toStdString(), Shown(model)[held.row()]);
        EXPECT_EQ(held.data().toString().toStdString(), subnet);
    }
    view.resizeColumnsToContents();
    qt_test::SaveScreenshot(&view, "bantable_six_bans");
    ClearBans();
}

} // namespace
