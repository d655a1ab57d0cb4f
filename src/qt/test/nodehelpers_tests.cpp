// The address helpers that ask the node: dust at the node's own dust relay
// fee rate, and MWEB addresses refused until MWEB is active. They run against
// the in-process regtest node.
#include <interfaces/node.h>
#include <policy/feerate.h>
#include <qt/guiutil.h>
#include <qt/test/addresses.h>
#include <qt/test/util.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;

TEST(QtNodeHelpers, DustAtTheNodesDustRate)
{
    interfaces::Node& node = RegtestNode::Get().node();
    // The node runs with -dustrelayfee=0.0001, not the default rate of 30000 per kvB.
    ASSERT_EQ(node.dustRelayFeeRate().GetFeePerK(), 10000);

    // Spending a witness key-hash output costs 31 + 67 bytes, a key-hash output 34 + 148.
    struct Row {
        std::string address;
        CAmount amount;
        bool dust;
    };
    const std::vector<Row> rows{
        {qt_test::RegtestBech32(), 979, true},
        {qt_test::RegtestBech32(), 980, false},
        {qt_test::RegtestBase58(), 1819, true},
        {qt_test::RegtestBase58(), 1820, false},
        {qt_test::RegtestBase58(), 0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.address + " " + std::to_string(r.amount));
        EXPECT_EQ(GUIUtil::isDustOutput(node, QString::fromStdString(r.address), r.amount), r.dust);
    }
}

TEST(QtNodeHelpers, MwebAddressesWaitForActivation)
{
    RegtestNode& regtest = RegtestNode::Get();
    interfaces::Node& node = regtest.node();
    const QString mweb = QString::fromStdString(qt_test::RegtestMweb());
    const QString bech32 = QString::fromStdString(qt_test::RegtestBech32());

    struct Row {
        QString address;
        bool blocked_before;
    };
    const std::vector<Row> rows{{mweb, true}, {bech32, false}, {QString("garbage"), false}, {QString(), false},
                                {QString::fromStdString(qt_test::MainMweb()), false}};

    // MWEB activates at height 432: the tip before that block is 431.
    ASSERT_LE(regtest.Height(), 430);
    regtest.Mine(430 - regtest.Height());
    ASSERT_EQ(regtest.Height(), 430);
    for (const Row& r : rows) {
        EXPECT_EQ(GUIUtil::mwebAddressBlocked(node, r.address), r.blocked_before) << r.address.toStdString();
    }
    regtest.Mine(1);
    ASSERT_EQ(regtest.Height(), 431);
    ASSERT_TRUE(node.mwebActiveAtTip());
    for (const Row& r : rows) {
        EXPECT_FALSE(GUIUtil::mwebAddressBlocked(node, r.address)) << r.address.toStdString();
    }
}

} // namespace
