// The address book model over a wallet of its own: loading and row kinds,
// notifications, edit outcomes (refused writes among them), new addresses.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addresstablemodel.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WalletCase;

// Change kinds passed to updateEntry() as plain integers.
constexpr int CHANGE_NEW = 0;
constexpr int CHANGE_DELETED = 2;

/** An address text of a destination that no wallet owns. */
template <typename Dest>
QString Foreign(unsigned char fill)
{
    // The hash is the fill byte repeated twenty times, so the same type and fill give the same
    // text again. Tests can therefore call Foreign<PKHash>(3) twice instead of keeping the first
    // result.
    return QString::fromStdString(DestinationToString(Dest(uint160(std::vector<unsigned char>(20, fill)))));
}

CTxDestination Dest(const QString& address)
{
    return StringToDestination(address.toStdString());
}

// A copy of one table row that can be compared as a whole. An invalid QVariant turns into an empty
// string, so a row without a kind has an empty kind here.
struct Row {
    QString kind;
    QString label;
    QString address;
    bool operator==(const Row& o) const { return kind == o.kind && label == o.label && address == o.address; }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Row.
// Without it a failed comparison would print raw bytes instead of the three texts.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << "{" << row.kind.toStdString() << "," << row.label.toStdString() << "," << row.address.toStdString() << "}";
}

// Takes a snapshot in row order; later notifications do not change the returned vector.
std::vector<Row> Rows(const AddressTableModel& model)
{
    std::vector<Row> rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        // Texts are read with EditRole because DisplayRole replaces an empty label with a
        // placeholder.
        rows.push_back({model.index(row, 0).data(AddressTableModel::EntryKindRole).toString(),
                        model.index(row, AddressTableModel::LabelColumn).data(Qt::EditRole).toString(),
                        model.index(row, AddressTableModel::AddressColumn).data(Qt::EditRole).toString()});
    }
    return rows;
}

// The comparison is strict, so two equal neighbours fail as well: a true result also means that no
// address is listed twice. Tables of zero or one row count as sorted.
bool SortedByAddress(const AddressTableModel& model)
{
    for (int row = 1; row < model.rowCount(); ++row) {
        if (!(model.index(row - 1, 1).data(Qt::EditRole).toString() < model.index(row, 1).data(Qt::EditRole).toString())) {
            return false;
        }
    }
    return true;
}

// The entries are written before the table model is built, so its rows must come from the initial
// load and not from notifications.
TEST(QtAddressTable, LoadsKindsLabelsAndOrder)
{
    WalletCase wc("ab_load");
    interfaces::Wallet& wallet = *wc.wallet;
    const QString mine_legacy = QString::fromStdString(RegtestNode::Get().NewAddress(wallet, OutputType::LEGACY, "legacy"));
    const QString mine_bech32 = QString::fromStdString(RegtestNode::Get().NewAddress(wallet, OutputType::BECH32, ""));
    const QString friend_pkh = Foreign<PKHash>(1);
    const QString friend_sh = Foreign<ScriptHash>(2);
    const QString friend_wpkh = Foreign<WitnessV0KeyHash>(3);
    const QString refund = Foreign<PKHash>(4);
    ASSERT_TRUE(wallet.storeAddressBookEntry(Dest(friend_pkh), "alice", "send"));
    ASSERT_TRUE(wallet.storeAddressBookEntry(Dest(friend_sh), "", "unknown"));  // not owned: sending
    ASSERT_TRUE(wallet.storeAddressBookEntry(Dest(friend_wpkh), "bob", ""));    // not owned: sending
    ASSERT_TRUE(wallet.storeAddressBookEntry(Dest(refund), "shop", "refund"));  // other purpose: no type

    // Declared after wc, so it is destroyed before the wallet model it was built on.
    AddressTableModel model(*wc.model, wc.model.get());
    // Two own addresses plus four foreign ones. The refund entry gets a row too, although it has
    // no kind.
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_TRUE(SortedByAddress(model));
    // Row numbers depend on how the address texts sort, so rows are looked up by address. Use this
    // only for addresses in the table: rowOfAddress() gives -1 for others, which would index
    // outside the vector.
    auto row_of = [&](const QString& address) { return Rows(model)[model.rowOfAddress(address)]; };
    EXPECT_EQ(row_of(mine_legacy), (Row{"R", "legacy", mine_legacy}));
    EXPECT_EQ(row_of(mine_bech32), (Row{"R", "", mine_bech32}));
    EXPECT_EQ(row_of(friend_pkh), (Row{"S", "alice", friend_pkh}));
    EXPECT_EQ(row_of(friend_sh), (Row{"S", "", friend_sh}));
    EXPECT_EQ(row_of(friend_wpkh), (Row{"S", "bob", friend_wpkh}));
    const int refund_row = model.rowOfAddress(refund);
    // Asked directly instead of through Row, where a missing kind and an empty one look the same.
    EXPECT_FALSE(model.index(refund_row, 0).data(AddressTableModel::EntryKindRole).isValid());
    EXPECT_EQ(model.rowOfAddress(Foreign<PKHash>(9)), -1);

    // An empty label shows a placeholder but edits as empty.
    const int bech32_row = model.rowOfAddress(mine_bech32);
    EXPECT_EQ(model.index(bech32_row, 0).data(Qt::DisplayRole).toString(), "(no label)");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Label");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Address");
    EXPECT_FALSE(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).isValid());
    // Six rows are numbered 0 to 5, so row 6 is the first one past the end.
    EXPECT_FALSE(model.index(6, 0).isValid());

    // Editable: both cells of a sending row, the label of a receiving row.
    const int send_row = model.rowOfAddress(friend_pkh);
    EXPECT_TRUE(model.flags(model.index(send_row, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(model.index(send_row, 1)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model.flags(model.index(bech32_row, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.flags(model.index(bech32_row, 1)) & Qt::ItemIsEditable);
    // A row without a kind does not even allow its label to be edited.
    EXPECT_FALSE(model.flags(model.index(refund_row, 0)) & Qt::ItemIsEditable);

    EXPECT_EQ(model.labelOf(friend_pkh), "alice");
    EXPECT_EQ(model.purposeOf(refund), "refund");
    // Null is stricter than empty: it separates an address that is not in the book from an entry
    // whose label is empty.
    EXPECT_TRUE(model.labelOf(Foreign<PKHash>(9)).isNull());

    // Key hashes only: the script-hash, witness and bech32 entries stay out.
    AddressTableModel key_hashes(*wc.model, wc.model.get(), true);
    std::vector<QString> addresses;
    for (const Row& row : Rows(key_hashes)) addresses.push_back(row.address);
    // The filter goes by destination type and not by purpose, so the refund entry stays. The list
    // is sorted before comparing because the model returns address order, not the order written
    // here.
    std::vector<QString> expected{mine_legacy, friend_pkh, refund};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(addresses, expected);
}

TEST(QtAddressTable, NotificationsKeepTheCacheSorted)
{
    WalletCase wc("ab_notify");
    // This is the table model owned by the wallet model, and the edits below reach its rows
    // through wallet notifications.
    AddressTableModel* model = wc.model->addressBookModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->rowCount(), 0);

    // Entries written through the model arrive by notification, in address order.
    for (unsigned char fill : {7, 3, 5}) {
        // The fills run 7, 3, 5, so the order of insertion need not match the order of the
        // addresses.
        const QString address = Foreign<PKHash>(fill);
        ASSERT_EQ(model->insertAddressRow(AddressTableModel::SendTypeText, "f" + QString::number(fill), address,
                                          OutputType::LEGACY),
                  address);
        EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditOk);
    }
    // A successful insertAddressRow() does not promise that the row is already there, so the count
    // is awaited before anything relies on row positions.
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 3; }));
    EXPECT_TRUE(SortedByAddress(*model));

    // A contradicting notification changes nothing.
    const QString known = Foreign<PKHash>(3);
    // A "new" notice for an address already listed is dropped whole: the count stays at 3 and the
    // label stays "f3", not "again".
    model->updateEntry(known, "again", false, "send", CHANGE_NEW);
    EXPECT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(model->rowOfAddress(known), 0).data(Qt::EditRole).toString(), "f3");
    // The opposite contradiction, a deletion of an address that has no row.
    model->updateEntry(Foreign<PKHash>(8), "", false, "send", CHANGE_DELETED);
    EXPECT_EQ(model->rowCount(), 3);

    // A label edit comes back as an update of that row only.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The number stays usable through the label edit and up to the removal, because nothing in
    // between adds, removes or reorders rows.
    const int row = model->rowOfAddress(known);
    ASSERT_TRUE(model->setData(model->index(row, 0), "renamed", Qt::EditRole));
    ASSERT_TRUE(qt_test::WaitFor([&] { return changed.count() > 0; }));
    EXPECT_EQ(model->index(row, 0).data(Qt::EditRole).toString(), "renamed");
    // The signal carries the top left and bottom right cells. The row is the edited one, and the
    // right edge is column 1, so the update reaches the address cell although only the label
    // changed.
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), row);
    EXPECT_EQ(changed[0][1].value<QModelIndex>().column(), 1);

    // Removal: one sending row only.
    EXPECT_FALSE(model->removeRows(0, 2));
    // With three rows, row 3 is one past the last.
    EXPECT_FALSE(model->removeRows(3, 1));
    ASSERT_TRUE(model->removeRows(row, 1));
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 2; }));
    EXPECT_EQ(model->rowOfAddress(known), -1);
    EXPECT_TRUE(SortedByAddress(*model));
}

TEST(QtAddressTable, EditOutcomes)
{
    WalletCase wc("ab_edit");
    interfaces::Wallet& wallet = *wc.wallet;
    AddressTableModel* model = wc.model->addressBookModel();
    const QString mine = QString::fromStdString(RegtestNode::Get().NewAddress(wallet, OutputType::BECH32, "mine"));
    const QString old_address = Foreign<PKHash>(1);
    const QString taken = Foreign<PKHash>(2);
    ASSERT_FALSE(model->insertAddressRow(AddressTableModel::SendTypeText, "carol", old_address, OutputType::LEGACY).isNull());
    ASSERT_FALSE(model->insertAddressRow(AddressTableModel::SendTypeText, "dave", taken, OutputType::LEGACY).isNull());
    // The own address arrives by notification like the two sending entries, which makes three
    // rows.
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 3; }));
    // Finds the row again at each call, since rows shift when entries come and go.
    auto cell = [&](const QString& address, int column) { return model->index(model->rowOfAddress(address), column); };

    // One setData() call with both of its results: the returned bool and the outcome left behind.
    // Neither can be derived from the other, so the table states both.
    struct Case {
        const char* name;
        QString address;
        int column;
        QString value;
        int role;
        bool result;
        AddressTableModel::EditOutcome outcome;
    };
    // None of these cases changes the book, so they do not build on each other. "display role"
    // returns false with EditOk, right after a case that left EditUnchanged: the outcome is reset
    // by the call, and false alone does not mean that an error was recorded.
    const Case cases[] = {
        {"same label", old_address, 0, "carol", Qt::EditRole, false, AddressTableModel::EditUnchanged},
        {"display role", old_address, 0, "x", Qt::DisplayRole, false, AddressTableModel::EditOk},
        {"not an address", old_address, 1, "nonsense", Qt::EditRole, false, AddressTableModel::EditInvalidAddress},
        {"same address", old_address, 1, old_address, Qt::EditRole, false, AddressTableModel::EditUnchanged},
        {"address in the book", old_address, 1, taken, Qt::EditRole, false, AddressTableModel::EditDuplicateAddress},
        {"receiving address", mine, 1, Foreign<PKHash>(6), Qt::EditRole, true, AddressTableModel::EditOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model->setData(cell(c.address, c.column), c.value, c.role), c.result) << c.name;
        EXPECT_EQ(model->lastEditOutcome(), c.outcome) << c.name;
    }
    // The last case returned true with EditOk, yet nothing was stored: for the address cell of a
    // receiving row, success does not mean a write.
    EXPECT_FALSE(wallet.findAddressBookEntry(Dest(Foreign<PKHash>(6)), nullptr, nullptr, nullptr));
    EXPECT_FALSE(model->setData(QModelIndex(), "x", Qt::EditRole));

    // Moving a sending entry keeps its label on the new address and drops the old one.
    const QString new_address = Foreign<ScriptHash>(5);
    ASSERT_TRUE(model->setData(cell(old_address, 1), new_address, Qt::EditRole));
    // Both halves are awaited together, since the loss of the old row and the arrival of the new
    // one may be seen at different moments.
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowOfAddress(old_address) == -1 && model->rowOfAddress(new_address) >= 0; }));
    EXPECT_EQ(model->labelOf(new_address), "carol");
    EXPECT_EQ(model->purposeOf(new_address), "send");
    EXPECT_TRUE(model->labelOf(old_address).isNull());
    // Still three rows: a move replaces an entry and does not add one.
    EXPECT_EQ(model->rowCount(), 3);

    // Adding: an invalid text, an entry already there, an unknown type.
    EXPECT_TRUE(model->insertAddressRow(AddressTableModel::SendTypeText, "", "nonsense", OutputType::LEGACY).isNull());
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditInvalidAddress);
    EXPECT_TRUE(model->insertAddressRow(AddressTableModel::SendTypeText, "", taken, OutputType::LEGACY).isNull());
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditDuplicateAddress);
    EXPECT_TRUE(model->insertAddressRow("X", "", Foreign<PKHash>(7), OutputType::LEGACY).isNull());
    // An unknown type returns a null string but leaves EditOk, replacing the duplicate outcome
    // from the call before. Callers have to test the returned address and not only the outcome.
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditOk);
}

TEST(QtAddressTable, RefusedWritesAreFailures)
{
    // Captured by reference in the hooks below, so it is declared before wc and outlives the
    // wallet that calls them.
    bool refuse = false;
    WalletCase wc("ab_refused", {}, [&](interfaces::ForwardingWallet& wallet) {
        // While refuse is set, the && stops before the real wallet is called, so a refused write
        // leaves the address book untouched. Otherwise the call is passed on unchanged.
        wallet.store_address_book_entry = [&wallet, &refuse](const CTxDestination& dest, const std::string& label,
                                                             const std::string& purpose) {
            return !refuse && wallet.real().storeAddressBookEntry(dest, label, purpose);
        };
        wallet.erase_address_book_entry = [&wallet, &refuse](const CTxDestination& dest) {
            return !refuse && wallet.real().eraseAddressBookEntry(dest);
        };
    });
    AddressTableModel* model = wc.model->addressBookModel();
    const QString address = Foreign<PKHash>(1);
    // Written while the hooks still pass calls through, to give the later refusals an existing
    // entry to work on.
    ASSERT_FALSE(model->insertAddressRow(AddressTableModel::SendTypeText, "erin", address, OutputType::LEGACY).isNull());
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 1; }));

    // From here on both storing and erasing fail.
    refuse = true;
    EXPECT_TRUE(model->insertAddressRow(AddressTableModel::SendTypeText, "", Foreign<PKHash>(2), OutputType::LEGACY).isNull());
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditStoreFailed);

    EXPECT_FALSE(model->setData(model->index(0, 0), "frank", Qt::EditRole));
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditStoreFailed);

    // A refused move leaves the old entry with its label.
    EXPECT_FALSE(model->setData(model->index(0, 1), Foreign<PKHash>(3), Qt::EditRole));
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditStoreFailed);
    // The old entry must survive with its label, and the next line checks that no half-finished
    // entry appeared under the new address.
    EXPECT_EQ(model->labelOf(address), "erin");
    EXPECT_TRUE(model->labelOf(Foreign<PKHash>(3)).isNull());

    // A refused erase makes removeRows() return false, and the row stays in the table.
    EXPECT_FALSE(model->removeRows(0, 1));
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditStoreFailed);
    EXPECT_EQ(model->labelOf(address), "erin");
    EXPECT_EQ(model->rowCount(), 1);
}

TEST(QtAddressTable, NewReceivingAddresses)
{
    WalletCase wc("ab_receive");
    AddressTableModel* model = wc.model->addressBookModel();
    struct Case {
        OutputType type;
        const char* label;
    };
    for (const Case& c : {Case{OutputType::LEGACY, "l"}, Case{OutputType::P2SH_SEGWIT, "p"}, Case{OutputType::BECH32, "b"}}) {
        // "ignored" is not an address, yet the call succeeds: for a receiving row the wallet
        // supplies the address. The same kind of text on a sending row gives EditInvalidAddress.
        const QString address = model->insertAddressRow(AddressTableModel::ReceiveTypeText, c.label, "ignored", c.type);
        ASSERT_FALSE(address.isNull()) << c.label;
        EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditOk);
        const CTxDestination dest = Dest(address);
        // Shows that the requested type reached the wallet. A P2SH-wrapped segwit address decodes
        // to a plain ScriptHash, because the witness program inside cannot be seen from the
        // address.
        switch (c.type) {
        case OutputType::LEGACY: EXPECT_TRUE(std::holds_alternative<PKHash>(dest)); break;
        case OutputType::P2SH_SEGWIT: EXPECT_TRUE(std::holds_alternative<ScriptHash>(dest)); break;
        default: EXPECT_TRUE(std::holds_alternative<WitnessV0KeyHash>(dest)); break;
        }
        // Purpose and label are checked right after the call, while the rows are awaited only
        // after the loop.
        EXPECT_EQ(model->purposeOf(address), "receive");
        EXPECT_EQ(model->labelOf(address), c.label);
    }
    ASSERT_TRUE(qt_test::WaitFor([&] { return model->rowCount() == 3; }));
    for (const Row& row : Rows(*model)) EXPECT_EQ(row.kind, "R");
    EXPECT_EQ(model->walletDefaultAddressType(), wc.wallet->defaultOutputType());
}

TEST(QtAddressTable, NewReceivingAddressNeedsUnlockOrKeys)
{
    const SecureString passphrase{"correct horse"};
    // This counter and fail_first are captured by reference, so both are declared before wc.
    int requests = 0;
    int fail_first = 0; // how many requests the key pool refuses
    WalletCase wc("ab_locked", passphrase, [&](interfaces::ForwardingWallet& wallet) {
        wallet.request_new_destination = [&wallet, &requests, &fail_first](OutputType type, const std::string& label,
                                                                           CTxDestination& dest) {
            // The counter goes up on refused calls too. With fail_first at 1, the first call sees
            // 0 < 1 and fails; the second sees 1 < 1, which is false, and goes to the real wallet.
            if (requests++ < fail_first) return false;
            return wallet.real().requestNewDestination(type, label, dest);
        };
    });
    AddressTableModel* model = wc.model->addressBookModel();
    // The scenarios below need a locked wallet at the start.
    ASSERT_EQ(wc.model->encryptionState(), WalletModel::Locked);

    // Nobody answers the unlock request: unlocking failed.
    requests = 0;
    fail_first = 1;
    QSignalSpy asked(wc.model.get(), &WalletModel::requireUnlock);
    EXPECT_TRUE(model->insertAddressRow(AddressTableModel::ReceiveTypeText, "", "", OutputType::BECH32).isNull());
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditUnlockFailed);
    EXPECT_EQ(asked.count(), 1);
    // With the wallet still locked there is no second attempt at a key.
    EXPECT_EQ(requests, 1);

    // Unlocked on request: the second request gives the address, and the wallet is locked again.
    const auto unlock = QObject::connect(wc.model.get(), &WalletModel::requireUnlock,
                                         [&] { wc.model->setLockState(false, passphrase); });
    requests = 0;
    EXPECT_FALSE(model->insertAddressRow(AddressTableModel::ReceiveTypeText, "x", "", OutputType::BECH32).isNull());
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditOk);
    // One request refused, since fail_first is still 1, and one granted after the unlock.
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(wc.model->encryptionState(), WalletModel::Locked);

    // Still no key after unlocking.
    requests = 0;
    // Now both requests fail, 0 < 2 and 1 < 2. The unlock itself works, so the outcome names key
    // generation and not unlocking.
    fail_first = 2;
    EXPECT_TRUE(model->insertAddressRow(AddressTableModel::ReceiveTypeText, "", "", OutputType::BECH32).isNull());
    EXPECT_EQ(model->lastEditOutcome(), AddressTableModel::EditKeyGenerationFailed);
    // The wallet is locked again on the failing path too.
    EXPECT_EQ(wc.model->encryptionState(), WalletModel::Locked);
    QObject::disconnect(unlock);
}

} // namespace
