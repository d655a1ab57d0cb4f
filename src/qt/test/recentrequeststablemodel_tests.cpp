// Receive requests: the stored record's bytes, loading from the wallet,
// new requests and their ids, removal with refused erases, sorting, units.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WalletCase;

// Builds a record without a wallet. Both version fields, the payment request bytes and the
// merchant text keep their defaults. The default address "a" is a mere placeholder, enough for
// records that are loaded and displayed.
ReceiveRequestRecord MakeRecord(int64_t id, uint32_t seconds, const QString& label, CAmount amount,
                                const QString& message = {}, const QString& address = "a")
{
    ReceiveRequestRecord record;
    record.id = id;
    record.date = QDateTime::fromSecsSinceEpoch(seconds);
    record.recipient.address = address;
    record.recipient.label = label;
    record.recipient.amount = amount;
    record.recipient.message = message;
    return record;
}

// The ids from the top row down, so one comparison checks which rows are present and their order.
std::vector<int64_t> Ids(const RecentRequestsTableModel& model)
{
    std::vector<int64_t> ids;
    for (int row = 0; row < model.rowCount(); ++row) ids.push_back(model.recordAt(row).id);
    return ids;
}

// Pins the stored bytes in both directions. Records already in a wallet must stay readable, so a
// change in field order, width or encoding has to fail here.
TEST(QtRequests, StoredFormBytes)
{
    ReceiveRequestRecord record = MakeRecord(10, 1600000000, QString::fromUtf8("\xc3\xa9"), 5);
    record.recipient.paymentRequestBytes = std::string("\x00\x01", 2);
    record.recipient.merchantText = "m";
    // Integers are little-endian: 1600000000 is 0x5F5E1000 and is stored as 00 10 5E 5F. Each
    // string follows its length in bytes, so the single letter é has length 2. The explicit sizes
    // keep zero bytes that would otherwise end the literal, and "\x01" stands apart from "a"
    // because a is a hex digit and would join the escape.
    const std::string expected = std::string("\x01\x00\x00\x00", 4) +             // record version
                                 std::string("\x0a\x00\x00\x00\x00\x00\x00\x00", 8) + // id
                                 std::string("\x00\x10\x5e\x5f", 4) +             // seconds
                                 std::string("\x01\x00\x00\x00", 4) +             // recipient version
                                 std::string("\x01" "a", 2) +                      // address
                                 std::string("\x02\xc3\xa9", 3) +                 // label, UTF-8
                                 std::string("\x05\x00\x00\x00\x00\x00\x00\x00", 8) + // amount
                                 std::string("\x00", 1) +                         // message
                                 std::string("\x02\x00\x01", 3) +                 // payment request, raw
                                 std::string("\x01" "m", 2);                       // merchant
    EXPECT_EQ(record.serialize(), expected);

    ReceiveRequestRecord read;
    // Bytes after the last field are ignored, so a longer record still reads.
    ASSERT_TRUE(ReceiveRequestRecord::deserialize(expected + "trailing", read));
    EXPECT_EQ(read.version, 1);
    EXPECT_EQ(read.id, 10);
    EXPECT_EQ(read.date.toSecsSinceEpoch(), 1600000000);
    EXPECT_EQ(read.recipient.version, 1);
    EXPECT_EQ(read.recipient.address, "a");
    EXPECT_EQ(read.recipient.label, QString::fromUtf8("\xc3\xa9"));
    EXPECT_EQ(read.recipient.amount, 5);
    EXPECT_EQ(read.recipient.message, "");
    EXPECT_EQ(read.recipient.paymentRequestBytes, std::string("\x00\x01", 2));
    EXPECT_EQ(read.recipient.merchantText, "m");

    // Every cut short of the last field fails to read.
    for (size_t size = 0; size < expected.size(); ++size) {
        EXPECT_FALSE(ReceiveRequestRecord::deserialize(expected.substr(0, size), read)) << size;
    }
}

TEST(QtRequests, LoadsInWalletOrderAndSkipsBadRecords)
{
    // Ids 5 and 2 are out of order on purpose: the rows must follow the wallet's order, and the
    // next id must come from the largest id, not from the last one read.
    const std::vector<std::string> stored = {
        MakeRecord(5, 1600000005, "five", 0).serialize(),
        std::string("\x01\x00", 2), // unreadable: logged, skipped
        MakeRecord(2, 1600000002, "two", 0).serialize(),
        MakeRecord(0, 1600000000, "none", 0).serialize(), // no id: dropped
    };
    std::vector<std::string> keys;
    // The hooks are set while the case is being built, so the model already loads from them. They
    // refer to stored and keys, which are declared before wc and therefore outlive it.
    WalletCase wc("rr_load", {}, [&](interfaces::ForwardingWallet& wallet) {
        wallet.destination_values_with_prefix = [&](const std::string& prefix) {
            EXPECT_EQ(prefix, "rr");
            return stored;
        };
        // Notes the key and passes the call on, so the request is really stored in the wallet
        // behind the hook.
        wallet.store_destination_value = [&wallet, &keys](const CTxDestination& dest, const std::string& key,
                                                          const std::string& value) {
            keys.push_back(key);
            return wallet.real().storeDestinationValue(dest, key, value);
        };
    });
    RecentRequestsTableModel* model = wc.model->requestsTableModel();
    ASSERT_NE(model, nullptr);
    // Each record read goes in at the top: 5 first, then 2 above it. The short record and the one
    // with id 0 leave no row.
    EXPECT_EQ(Ids(*model), (std::vector<int64_t>{2, 5}));
    EXPECT_EQ(model->columnCount(), 4);

    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet));
    ASSERT_TRUE(model->storeNewRequest(recipient));
    // The largest loaded id is 5, so the new request gets 6, and its key is the prefix "rr"
    // followed by that id.
    EXPECT_EQ(keys, std::vector<std::string>{"rr6"});
    EXPECT_EQ(Ids(*model), (std::vector<int64_t>{6, 2, 5}));
}

TEST(QtRequests, RoundTripThroughTheWallet)
{
    WalletCase wc("rr_roundtrip");
    RecentRequestsTableModel* model = wc.model->requestsTableModel();
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");
    EXPECT_EQ(model->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Requested (VN)");

    SendCoinsRecipient first;
    first.address = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet));
    // Letters outside ASCII, and the quotes in the message below, must come back from the wallet
    // unchanged.
    first.label = QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac");
    first.amount = 123456789;
    first.message = "for the \"big\" order";
    SendCoinsRecipient second;
    second.address = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet));
    ASSERT_TRUE(model->storeNewRequest(first));
    ASSERT_TRUE(model->storeNewRequest(second));
    ASSERT_EQ(Ids(*model), (std::vector<int64_t>{2, 1}));
    // The newest request is on top, so row 1 holds the first one, with id 1.
    const ReceiveRequestRecord written = model->recordAt(1);

    // A second model over the same wallet reads the records back.
    std::vector<std::string> values = wc.wallet->destinationValuesWithPrefix("rr");
    ASSERT_EQ(values.size(), 2u);
    // Opens a model of its own on the same wallet by name, so its rows can come only from what was
    // stored, not from the first model's memory.
    WalletModel again(std::make_unique<interfaces::ForwardingWallet>(qt_test::HandleOf(wc.name)),
                      wc.client, nullptr);
    RecentRequestsTableModel* reread = again.requestsTableModel();
    ASSERT_EQ(reread->rowCount(), 2);
    // After loading, the rows follow the order in which the wallet returns the values, which need
    // not be the order of creation, so the record is found by its id.
    const int row = reread->recordAt(0).id == 1 ? 0 : 1;
    const ReceiveRequestRecord& read = reread->recordAt(row);
    EXPECT_EQ(read.id, 1);
    EXPECT_EQ(read.version, written.version);
    EXPECT_EQ(read.date.toSecsSinceEpoch(), written.date.toSecsSinceEpoch());
    EXPECT_EQ(read.recipient.address, first.address);
    EXPECT_EQ(read.recipient.label, first.label);
    EXPECT_EQ(read.recipient.amount, first.amount);
    EXPECT_EQ(read.recipient.message, first.message);
    EXPECT_EQ(read.recipient.version, first.version);

    // The next id continues after the largest stored one.
    SendCoinsRecipient third;
    third.address = first.address;
    // The new model has handed out no id yet; 3 follows from the stored ids 1 and 2. The address
    // is the first request's, which does not matter, as requests differ by id.
    ASSERT_TRUE(reread->storeNewRequest(third));
    EXPECT_EQ(reread->recordAt(0).id, 3);
}

// An id is taken before the request is known to be stored and is not given back on failure, so
// gaps in the ids are normal.
TEST(QtRequests, RefusedStoreIsReportedAndUsesUpItsId)
{
    bool refuse = true;
    WalletCase wc("rr_refused", {}, [&](interfaces::ForwardingWallet& wallet) {
        // While refuse is set, the real wallet is not called at all. The flag is held by
        // reference, so the test can switch it later.
        wallet.store_destination_value = [&wallet, &refuse](const CTxDestination& dest, const std::string& key,
                                                            const std::string& value) {
            return !refuse && wallet.real().storeDestinationValue(dest, key, value);
        };
    });
    RecentRequestsTableModel* model = wc.model->requestsTableModel();
    // Watches from before the first attempt: a refused request must not appear in a view even for
    // a moment.
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet));

    EXPECT_FALSE(model->storeNewRequest(recipient));
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_EQ(inserted.count(), 0);

    // An address that names no destination cannot be stored either.
    refuse = false;
    SendCoinsRecipient bad;
    bad.address = "not an address";
    EXPECT_FALSE(model->storeNewRequest(bad));
    EXPECT_EQ(model->rowCount(), 0);

    ASSERT_TRUE(model->storeNewRequest(recipient));
    // The refused request used id 1 and the bad address id 2, so the first request that is stored
    // gets 3.
    EXPECT_EQ(Ids(*model), std::vector<int64_t>{3});
}

TEST(QtRequests, RemoveRowsTakesExactlyTheErasedRows)
{
    int erase_calls = 0;
    int refuse_call = -1; // the erase call (0-based) that the wallet refuses
    WalletCase wc("rr_remove", {}, [&](interfaces::ForwardingWallet& wallet) {
        wallet.erase_destination_value = [&wallet, &erase_calls, &refuse_call](const CTxDestination& dest,
                                                                               const std::string& key) {
            // The counter goes up on every call, refused or not. It starts at 0, so a refuse_call
            // of -1 matches no call.
            if (erase_calls++ == refuse_call) return false;
            return wallet.real().eraseDestinationValue(dest, key);
        };
    });
    RecentRequestsTableModel* model = wc.model->requestsTableModel();
    const QString address = QString::fromStdString(RegtestNode::Get().NewAddress(*wc.wallet));
    // Five requests share one address; their ids keep their keys apart, so one can be erased
    // without touching the others.
    for (int i = 0; i < 5; ++i) {
        SendCoinsRecipient recipient;
        recipient.address = address;
        ASSERT_TRUE(model->storeNewRequest(recipient));
    }
    ASSERT_EQ(Ids(*model), (std::vector<int64_t>{5, 4, 3, 2, 1}));

    // Out of range: nothing is erased.
    for (const auto& [row, count] : std::vector<std::pair<int, int>>{{0, 0}, {-1, 1}, {4, 2}, {0, 6}}) {
        EXPECT_FALSE(model->removeRows(row, count)) << row << "," << count;
    }
    EXPECT_EQ(erase_calls, 0);
    EXPECT_EQ(model->rowCount(), 5);

    // Rows 1..3, the second erase refused: the first row erased leaves the table, the rest stay.
    refuse_call = 1;
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    EXPECT_FALSE(model->removeRows(1, 3));
    // Rows 1 to 3 hold ids 4, 3 and 2. Id 4 is erased, the refusal at id 3 stops the removal, and
    // id 2 is not tried.
    EXPECT_EQ(Ids(*model), (std::vector<int64_t>{5, 3, 2, 1}));
    ASSERT_EQ(removed.count(), 1);
    // The signal must name rows 1 to 1, what really left, and not the 1 to 3 asked for; a view
    // told otherwise would no longer match the model.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 1);
    // Table and wallet must agree after a partial removal: four rows, four stored values.
    EXPECT_EQ(wc.wallet->destinationValuesWithPrefix("rr").size(), 4u);

    // The first erase refused: no row leaves.
    erase_calls = 0;
    refuse_call = 0;
    EXPECT_FALSE(model->removeRows(0, 2));
    EXPECT_EQ(model->rowCount(), 4);

    refuse_call = -1;
    EXPECT_TRUE(model->removeRows(0, 2));
    // Rows 0 and 1 held ids 5 and 3, since 4 had already gone.
    EXPECT_EQ(Ids(*model), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(wc.wallet->destinationValuesWithPrefix("rr").size(), 2u);
}

TEST(QtRequests, CellsAndUnitHeader)
{
    const std::vector<std::string> stored = {
        MakeRecord(1, 1600000000, "", 0).serialize(),
        MakeRecord(2, 1600000000, "rent", 12345678901234, "March").serialize(),
    };
    WalletCase wc("rr_cells", {}, [&](interfaces::ForwardingWallet& wallet) {
        wallet.destination_values_with_prefix = [&](const std::string&) { return stored; };
    });
    // Sets the unit explicitly, as the amounts and the header below depend on it.
    wc.options.changeDisplayUnit(MarluneUnits::WholeCoin);
    RecentRequestsTableModel* model = wc.model->requestsTableModel();
    // The record read last is on top, so row 0 is the filled record and row 1 the empty one.
    ASSERT_EQ(Ids(*model), (std::vector<int64_t>{2, 1}));

    auto cell = [&](int row, int column, int role) { return model->index(row, column).data(role).toString(); };
    // The placeholders belong to the display role. The edit role gives the bare value, an empty
    // string or a formatted zero, so a placeholder cannot be taken for a real label or message.
    EXPECT_EQ(cell(1, 1, Qt::DisplayRole), "(no label)");
    EXPECT_EQ(cell(1, 2, Qt::DisplayRole), "(no message)");
    EXPECT_EQ(cell(1, 3, Qt::DisplayRole), "(no amount requested)");
    EXPECT_EQ(cell(1, 1, Qt::EditRole), "");
    EXPECT_EQ(cell(1, 2, Qt::EditRole), "");
    EXPECT_EQ(cell(1, 3, Qt::EditRole), MarluneUnits::formatAmount(MarluneUnits::WholeCoin, 0, false, SeparatorStyle::Omit));
    // 12345678901234 base units are 123456.78901234 coins, enough digits before the point for a
    // separator to show. The display role has separators and the edit role leaves them out.
    EXPECT_EQ(cell(0, 3, Qt::DisplayRole),
              MarluneUnits::formatAmount(MarluneUnits::WholeCoin, 12345678901234, false, SeparatorStyle::Auto));
    EXPECT_EQ(cell(0, 3, Qt::EditRole),
              MarluneUnits::formatAmount(MarluneUnits::WholeCoin, 12345678901234, false, SeparatorStyle::Omit));
    EXPECT_NE(cell(0, 3, Qt::DisplayRole), cell(0, 3, Qt::EditRole)); // the separators differ
    EXPECT_EQ(cell(0, 0, Qt::DisplayRole), GUIUtil::dateTimeText(QDateTime::fromSecsSinceEpoch(1600000000)));
    EXPECT_EQ(model->index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(model->index(0, 3).data(Qt::ToolTipRole).isValid());
    // With two rows, row 2 is one past the end and must give no data.
    EXPECT_FALSE(model->index(2, 1).data(Qt::DisplayRole).isValid());

    // The spy stores signal arguments as QVariants, so the orientation's type is registered before
    // the spy is made.
    qRegisterMetaType<Qt::Orientation>();
    QSignalSpy header(model, &QAbstractItemModel::headerDataChanged);
    wc.options.changeDisplayUnit(MarluneUnits::BaseUnit);
    // One change of unit gives one signal, limited to column 3, the one header that names the
    // unit.
    ASSERT_EQ(header.count(), 1);
    EXPECT_EQ(header[0][0].value<Qt::Orientation>(), Qt::Horizontal);
    EXPECT_EQ(header[0][1].toInt(), 3);
    EXPECT_EQ(header[0][2].toInt(), 3);
    EXPECT_EQ(model->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), "Requested (tov)");
    // In base units the amount has no decimals, so the edit text is the stored integer itself.
    EXPECT_EQ(cell(0, 3, Qt::EditRole), "12345678901234");
}

TEST(QtRequests, SortsByColumn)
{
    // The three records rank differently by date, label, message and amount, so sorting by a wrong
    // column shows up in the ids.
    const std::vector<std::string> stored = {
        MakeRecord(1, 1600000300, "b", 30, "z").serialize(),
        MakeRecord(2, 1600000100, "B", -5, "a").serialize(),
        MakeRecord(3, 1600000200, "ba", 10, "m").serialize(),
    };
    WalletCase wc("rr_sort", {}, [&](interfaces::ForwardingWallet& wallet) {
        wallet.destination_values_with_prefix = [&](const std::string&) { return stored; };
    });
    RecentRequestsTableModel* model = wc.model->requestsTableModel();

    struct Case {
        int column;
        Qt::SortOrder order;
        std::vector<int64_t> ids;
    };
    // The cases run in turn on one model, so each starts from the order the last one left. For
    // labels, "B" is 0x42 and "b" is 0x62, which gives B, b, ba. For amounts, -5 comes before 10
    // and 30; read as unsigned it would be the largest and come last.
    const Case cases[] = {
        {0, Qt::DescendingOrder, {1, 3, 2}}, // newest first
        {0, Qt::AscendingOrder, {2, 3, 1}},
        {1, Qt::AscendingOrder, {2, 1, 3}}, // case-sensitive, a proper prefix first
        {2, Qt::DescendingOrder, {1, 3, 2}},
        {3, Qt::AscendingOrder, {2, 3, 1}}, // signed amounts
        {7, Qt::DescendingOrder, {3, 2, 1}}, // any other column: by id
    };
    for (const Case& c : cases) {
        // A new spy for each case, so its count covers that one sort.
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        model->sort(c.column, c.order);
        EXPECT_EQ(Ids(*model), c.ids) << c.column;
        ASSERT_EQ(changed.count(), 1);
        // Argument 1 is the bottom right corner of the changed area: row 2 and column 3 are the
        // last of three rows and four columns.
        EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 2);
        EXPECT_EQ(changed[0][1].value<QModelIndex>().column(), 3);
    }
}

} // namespace
