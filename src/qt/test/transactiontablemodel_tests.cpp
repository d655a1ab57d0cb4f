// The transaction table model over a wallet of the in-process regtest node:
// the loaded rows and their roles, payments arriving as rows, confirmations,
// abandoned, bumped and conflicted transactions, changes by id, new rows of a
// batch of changes inserted together, and the notifications held during a
// rescan.
#include <core_io.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <qt/clientmodel.h>
#include <qt/marluneunits.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/gatedwallets.h>
#include <qt/test/txwallets.h>
#include <qt/test/walletcase.h>
#include <qt/test/util.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>
#include <rpc/util.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <wallet/coincontrol.h>

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QIdentityProxyModel>
#include <QSignalSpy>
#include <QThread>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using qt_test::GatedHistoryWallet;
using qt_test::GatedRowsWallet;
using qt_test::RegtestNode;
using qt_test::WaitFor;

// Warnings of the toolkit's log, with the model's processing flag at each.
struct WarningLog {
    static inline std::vector<std::string> texts;
    static inline std::vector<bool> processing;
    static inline const TransactionTableModel* model{nullptr};
    static void Handler(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type != QtWarningMsg) return;
        texts.push_back(message.toStdString());
        processing.push_back(model && model->processingQueuedTransactions());
    }
    explicit WarningLog(const TransactionTableModel* m = nullptr)
    {
        texts.clear();
        processing.clear();
        model = m;
        m_previous = qInstallMessageHandler(&Handler);
    }
    ~WarningLog()
    {
        qInstallMessageHandler(m_previous);
        model = nullptr;
    }
    QtMessageHandler m_previous;
};

//! A second handle of a loaded wallet, for a wallet model of its own.
std::unique_ptr<interfaces::Wallet> HandleOf(const std::string& name)
{
    for (std::unique_ptr<interfaces::Wallet>& wallet : RegtestNode::Get().node().walletClient().loadedWallets()) {
        if (wallet->walletName() == name) return std::move(wallet);
    }
    throw std::runtime_error("no wallet " + name);
}

class QtTransactionTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_wallet = tx_test::CreateWallet("txtable").release();
        s_other = tx_test::CreateWallet("txtable_other").release();
        s_mined_to = new CTxDestination(tx_test::NewAddress(*s_wallet));
        s_savings = new CTxDestination(tx_test::NewAddress(*s_wallet, "Savings <&>"));
        // The other wallet's coin matures with the wallet's first.
        tx_test::MineTo(tx_test::NewAddress(*s_other), 1);
        tx_test::MineTo(*s_mined_to, 101);
    }
    static void TearDownTestSuite()
    {
        delete s_wallet;
        delete s_other;
        delete s_mined_to;
        delete s_savings;
    }

    void SetUp() override
    {
        m_client = std::make_unique<ClientModel>(RegtestNode::Get().node(), nullptr);
        ASSERT_TRUE(tx_test::WaitForTip(*m_client));
        ASSERT_TRUE(tx_test::WaitForWallet(*s_wallet));
        m_wallet_model = std::make_unique<WalletModel>(HandleOf(s_wallet->walletName()), *m_client, nullptr);
        m_model = m_wallet_model->historyTableModel();
        ASSERT_NE(m_model, nullptr);
    }

    QVariant Data(int row, int column, int role) const { return m_model->index(row, column).data(role); }

    //! The model's rows of the transaction, as [first, last + 1).
    std::pair<int, int> RowsOf(const uint256& txid) const
    {
        const QString id = QString::fromStdString(txid.ToText());
        int first = -1, end = -1;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            if (Data(row, 0, TransactionTableModel::TxIdRole).toString() != id) continue;
            if (first < 0) first = row;
            end = row + 1;
        }
        return {first, end};
    }

    bool WaitForRows(const uint256& txid)
    {
        return WaitFor([&] { return RowsOf(txid).first >= 0; });
    }

    int KindOf(const uint256& txid) const
    {
        return Data(RowsOf(txid).first, 0, TransactionTableModel::StatusKindRole).toInt();
    }

    void ExpectSortedById() const
    {
        for (int row = 1; row < m_model->rowCount(); ++row) {
            const uint256 prev = uint256S(Data(row - 1, 0, TransactionTableModel::TxIdRole).toString().toStdString());
            const uint256 cur = uint256S(Data(row, 0, TransactionTableModel::TxIdRole).toString().toStdString());
            EXPECT_FALSE(cur < prev) << "row " << row;
        }
    }

    //! Each transaction's rows are neighbours, as many as the wallet lists for it.
    //! The date-sorted proxy shows each of the table's rows once, newest first by each record's own time.
    static void ExpectNewestFirst(const TransactionFilterProxy& proxy, const TransactionTableModel& table)
    {
        ASSERT_EQ(proxy.rowCount(), table.rowCount());
        std::set<int> shown;
        qint64 previous = std::numeric_limits<qint64>::max();
        for (int row = 0; row < proxy.rowCount(); ++row) {
            const int source = proxy.mapToSource(proxy.index(row, 0)).row();
            shown.insert(source);
            const qint64 time = table.index(source, 0).data(TransactionTableModel::TimeSecondsRole).toLongLong();
            EXPECT_LE(time, previous) << "shown row " << row;
            previous = time;
        }
        EXPECT_EQ(int(shown.size()), table.rowCount());
    }

    void ExpectEachTransactionsRowsTogether() const
    {
        std::set<uint256> ids;
        for (int row = 0; row < m_model->rowCount(); ++row) {
            ids.insert(uint256S(Data(row, 0, TransactionTableModel::TxIdRole).toString().toStdString()));
        }
        for (const uint256& id : ids) {
            const auto [first, end] = RowsOf(id);
            const size_t listed = s_wallet->transactionRows(id).size();
            EXPECT_EQ(size_t(end - first), listed) << id.ToText();
            for (int row = first; row < end; ++row) {
                EXPECT_EQ(Data(row, 0, TransactionTableModel::TxIdRole).toString().toStdString(), id.ToText());
            }
        }
    }

    //! The rows the model's dataChanged signals named; each must span every column.
    std::set<int> AnnouncedRows(const QSignalSpy& changed) const
    {
        std::set<int> rows;
        for (const QList<QVariant>& signal : changed) {
            const QModelIndex top_left = signal[0].toModelIndex();
            const QModelIndex bottom_right = signal[1].toModelIndex();
            EXPECT_EQ(top_left.column(), 0);
            EXPECT_EQ(bottom_right.column(), m_model->columnCount() - 1);
            for (int row = top_left.row(); row <= bottom_right.row(); ++row) rows.insert(row);
        }
        return rows;
    }

    //! What a view draws of each row unasked (texts, colours, icons, sort keys); with texts, the texts shown on
    //! request too (tool tips, the summary), which also tell the depth.
    static std::vector<std::string> Shown(const TransactionTableModel& model, bool texts)
    {
        std::vector<std::string> rows;
        for (int row = 0; row < model.rowCount(); ++row) {
            std::string shown;
            const QModelIndex first = model.index(row, 0);
            shown += TransactionTableModel::statusIconPath(*static_cast<interfaces::WalletTxRow*>(first.internalPointer()))
                         .toStdString();
            for (int role : {int(TransactionTableModel::TxIdRole), int(TransactionTableModel::StatusKindRole),
                             int(TransactionTableModel::IsConfirmedRole)}) {
                shown += "|" + first.data(role).toString().toStdString();
            }
            if (texts) {
                shown += "|" + first.data(Qt::ToolTipRole).toString().toStdString();
                shown += "|" + first.data(TransactionTableModel::PlainSummaryRole).toString().toStdString();
            }
            for (int column = 0; column < model.columnCount(); ++column) {
                const QModelIndex index = model.index(row, column);
                for (int role : {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole}) {
                    shown += "|" + index.data(role).toString().toStdString();
                }
            }
            rows.push_back(shown);
        }
        return rows;
    }

    //! Once the wallet has the tip, polls as the wallet model does on its timer until the model's rows equal
    //! those of a fresh load; false (with the first difference in mismatch) when they never do.
    bool MatchesAFreshLoad(std::string& mismatch)
    {
        // Against a wallet at rest: one moving on between the two reads would make both read the newer state.
        mismatch = "the wallet did not reach the tip";
        if (!tx_test::WaitForWallet(*s_wallet)) return false;
        return WaitFor([&] {
            m_wallet_model->pollBalanceChanged();
            TransactionTableModel fresh(nullptr, *m_wallet_model, nullptr);
            // The drawn fields first: asking for a text brings that row's status up to date.
            // The kept rows are in arrival order, a fresh load's by id: compared as sorted lists.
            for (bool texts : {false, true}) {
                std::vector<std::string> kept = Shown(*m_model, texts);
                std::vector<std::string> loaded = Shown(fresh, texts);
                std::sort(kept.begin(), kept.end());
                std::sort(loaded.begin(), loaded.end());
                if (!SameRows(kept, loaded, mismatch)) return false;
            }
            return true;
        }, std::chrono::seconds{10});
    }

    //! Takes the chain back to the block: the block after it is invalidated. The call's parameters, for its
    //! reconsiderblock.
    static UniValue InvalidateTheBlockAfter(const uint256& block)
    {
        UniValue header_params(UniValue::VARR);
        header_params.push_back(block.ToText());
        const UniValue header = RegtestNode::Get().Rpc("getblockheader", header_params);
        UniValue params(UniValue::VARR);
        params.push_back(find_value(header, "nextblockhash").get_str());
        RegtestNode::Get().Rpc("invalidateblock", params);
        return params;
    }

    //! Whether the rows are equal; else the first difference in mismatch.
    //! Whether the table's rows, in any order, equal those of a table loaded afresh from the wallet model's wallet
    //! (the balances polled first, so that its statuses are as of the wallet's block).
    static bool RowsEqualAFreshLoad(const TransactionTableModel& table, WalletModel& wallet_model, std::string& mismatch)
    {
        wallet_model.pollBalanceChanged();
        TransactionTableModel fresh(nullptr, wallet_model, nullptr);
        std::vector<std::string> kept = Shown(table, true);
        std::vector<std::string> loaded = Shown(fresh, true);
        std::sort(kept.begin(), kept.end());
        std::sort(loaded.begin(), loaded.end());
        return SameRows(kept, loaded, mismatch);
    }

    static bool SameRows(const std::vector<std::string>& kept, const std::vector<std::string>& loaded, std::string& mismatch)
    {
        mismatch.clear();
        if (kept.size() != loaded.size()) mismatch = strprintf("%d rows kept, %d loaded", kept.size(), loaded.size());
        for (size_t row = 0; mismatch.empty() && row < kept.size(); ++row) {
            if (kept[row] != loaded[row]) mismatch = strprintf("row %d: kept %s, loaded %s", row, kept[row], loaded[row]);
        }
        return mismatch.empty();
    }

    static inline interfaces::Wallet* s_wallet{nullptr};
    static inline interfaces::Wallet* s_other{nullptr};
    static inline CTxDestination* s_mined_to{nullptr};
    static inline CTxDestination* s_savings{nullptr};
    std::unique_ptr<ClientModel> m_client;
    std::unique_ptr<WalletModel> m_wallet_model;
    TransactionTableModel* m_model{nullptr};
};

TEST_F(QtTransactionTable, LoadsTheWalletRowsInIdOrderWithTheirRoles)
{
    const std::vector<interfaces::WalletTxRow> rows = s_wallet->allTransactionRows();
    ASSERT_EQ(m_model->rowCount(), int(rows.size()));
    ASSERT_GE(rows.size(), 101u);
    EXPECT_EQ(m_model->columnCount(), 6);
    ExpectSortedById();

    int immature = 0, confirmed = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        SCOPED_TRACE(row);
        const interfaces::WalletTxRow& rec = rows[row];
        EXPECT_EQ(Data(row, 3, TransactionTableModel::TxIdRole).toString().toStdString(), rec.hash.ToText());
        EXPECT_EQ(Data(row, 0, TransactionTableModel::RecordTypeRole).toInt(), 1);
        EXPECT_EQ(Data(row, 0, TransactionTableModel::DateTimeRole).toDateTime(),
                  QDateTime::fromSecsSinceEpoch(uint32_t(rec.time)));
        EXPECT_EQ(Data(row, 2, Qt::EditRole).toLongLong(), rec.time);
        EXPECT_EQ(Data(row, 0, TransactionTableModel::NetAmountRole).toLongLong(), rec.credit + rec.debit + rec.fee);
        EXPECT_EQ(Data(row, 0, TransactionTableModel::AddressTextRole).toString().toStdString(), DestinationToString(*s_mined_to));
        // The raw form decodes to the row's transaction.
        CMutableTransaction mtx;
        const std::string hex = Data(row, 0, TransactionTableModel::RawTxHexRole).toString().toStdString();
        ASSERT_TRUE(DecodeTransactionBytes(mtx, DecodeHexString(hex), false, true));
        EXPECT_EQ(CTransaction(mtx).GetHash(), rec.hash);

        // A mined row: unlabelled address in the address colour, never grey while immature.
        EXPECT_EQ(Data(row, 3, Qt::DisplayRole).toString(), "Mined");
        EXPECT_EQ(Data(row, 4, Qt::DisplayRole).toString().toStdString(), " (" + DestinationToString(*s_mined_to) + ")");
        EXPECT_EQ(Data(row, 4, Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
        const int kind = Data(row, 0, TransactionTableModel::StatusKindRole).toInt();
        if (kind == int(StatusKind::Immature)) {
            ++immature;
            EXPECT_FALSE(Data(row, 0, TransactionTableModel::IsConfirmedRole).toBool());
            EXPECT_FALSE(Data(row, 5, Qt::ForegroundRole).isValid());
            EXPECT_TRUE(Data(row, 5, Qt::DisplayRole).toString().startsWith('['));
        } else {
            ++confirmed;
            EXPECT_EQ(kind, int(StatusKind::Confirmed));
            EXPECT_TRUE(Data(row, 0, TransactionTableModel::IsConfirmedRole).toBool());
            EXPECT_FALSE(Data(row, 5, Qt::DisplayRole).toString().startsWith('['));
        }
        // Role 270 by column; the decoration is always an icon.
        EXPECT_TRUE(Data(row, 0, TransactionTableModel::UntintedIconRole).isValid());
        EXPECT_FALSE(Data(row, 1, TransactionTableModel::UntintedIconRole).isValid());
        EXPECT_TRUE(Data(row, 4, TransactionTableModel::UntintedIconRole).isValid());
        EXPECT_FALSE(Data(row, 5, TransactionTableModel::UntintedIconRole).isValid());
        EXPECT_EQ(Data(row, 5, Qt::DecorationRole).type(), QVariant::Icon);
    }
    EXPECT_GE(confirmed, 1);
    EXPECT_GE(immature, 100);

    // Headers and what lies outside the table.
    const QStringList titles{"", "", "Date", "Type", "Label", MarluneUnits::amountColumnHeader(MarluneUnits::WholeCoin)};
    for (int section = 0; section < 6; ++section) {
        EXPECT_EQ(m_model->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString(), titles[section]);
        EXPECT_FALSE(m_model->headerData(section, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty());
    }
    EXPECT_EQ(m_model->headerData(5, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    EXPECT_FALSE(m_model->headerData(6, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(m_model->headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(m_model->index(m_model->rowCount(), 0).isValid());
    EXPECT_FALSE(m_model->index(-1, 0).isValid());
    EXPECT_FALSE(m_model->data(QModelIndex(), TransactionTableModel::TxIdRole).isValid());
}

TEST_F(QtTransactionTable, PaymentsArriveAsRowsAndConfirm)
{
    const CTxDestination elsewhere = tx_test::NewAddress(*s_other);
    const int before = m_model->rowCount();
    const uint256 paid = tx_test::Pay(*s_wallet, elsewhere, 1 * COIN);
    const uint256 to_self = tx_test::Pay(*s_wallet, tx_test::NewAddress(*s_wallet), 2 * COIN);
    const uint256 received = tx_test::Pay(*s_other, *s_savings, 4 * COIN);
    ASSERT_TRUE(WaitForRows(paid));
    ASSERT_TRUE(WaitForRows(to_self));
    ASSERT_TRUE(WaitForRows(received));
    EXPECT_EQ(m_model->rowCount(), int(before + s_wallet->transactionRows(paid).size() + s_wallet->transactionRows(to_self).size() +
                                       s_wallet->transactionRows(received).size()));
    ExpectEachTransactionsRowsTogether();

    // An unconfirmed receipt does not count yet: grey everywhere, the amount bracketed only in the display column.
    const int received_row = RowsOf(received).first;
    const CAmount received_net = Data(received_row, 0, TransactionTableModel::NetAmountRole).toLongLong();
    EXPECT_EQ(received_net, 4 * COIN);
    EXPECT_EQ(Data(received_row, 0, TransactionTableModel::StatusKindRole).toInt(), int(StatusKind::Unconfirmed));
    EXPECT_EQ(Data(received_row, 5, Qt::DisplayRole).toString(), "[4.00000000]");
    EXPECT_EQ(Data(received_row, 0, TransactionTableModel::AmountTextRole).toString(), "4.00000000");
    EXPECT_EQ(Data(received_row, 5, Qt::EditRole).toLongLong(), received_net);
    for (int column : {2, 4, 5}) {
        EXPECT_EQ(Data(received_row, column, Qt::ForegroundRole).value<QColor>(), QColor(128, 128, 128));
    }
    EXPECT_EQ(TransactionTableModel::statusIconPath(
                  *static_cast<interfaces::WalletTxRow*>(m_model->index(received_row, 0).internalPointer())),
              ":/icons/transaction_0");

    // One's own unconfirmed payment counts: red amount, unlabelled address in the address colour.
    const int row = RowsOf(paid).first;
    const CAmount net = Data(row, 0, TransactionTableModel::NetAmountRole).toLongLong();
    EXPECT_LT(net, -1 * COIN);
    EXPECT_EQ(Data(row, 3, Qt::DisplayRole).toString(), "Sent to");
    EXPECT_EQ(Data(row, 5, Qt::DisplayRole).toString(),
              MarluneUnits::formatAmount(MarluneUnits::WholeCoin, net, false, SeparatorStyle::Force));
    EXPECT_EQ(Data(row, 5, Qt::ForegroundRole).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(Data(row, 4, Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
    EXPECT_EQ(Data(row, 0, Qt::ToolTipRole).toString().toStdString(),
              "Unconfirmed\nSent to  (" + DestinationToString(elsewhere) + ")");

    // A labelled address of one's own: the bare label in the column, label and address in the tool-tip form.
    const QString savings = QString::fromStdString(DestinationToString(*s_savings));
    EXPECT_EQ(Data(received_row, 0, TransactionTableModel::RecordTypeRole).toInt(), 4);
    EXPECT_EQ(Data(received_row, 4, Qt::DisplayRole).toString(), "Savings <&>");
    EXPECT_EQ(Data(received_row, 4, Qt::EditRole).toString(), "Savings <&> (" + savings + ")");
    EXPECT_EQ(Data(received_row, 0, Qt::ToolTipRole).toString(), "Unconfirmed\nReceived with Savings <&> (" + savings + ")");
    EXPECT_EQ(Data(received_row, 0, TransactionTableModel::AddressLabelRole).toString(), "Savings <&>");
    EXPECT_TRUE(Data(received_row, 0, TransactionTableModel::PlainSummaryRole).toString().contains("Received with (Savings <&>) " + savings + " "));
    const int self_row = RowsOf(to_self).first;
    EXPECT_EQ(Data(self_row, 0, TransactionTableModel::RecordTypeRole).toInt(), 6);
    EXPECT_EQ(Data(self_row, 3, Qt::DisplayRole).toString(), "Payment to yourself");

    // A new tip: the rows confirm once the wallet has the block, and their whole rows are announced.
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    tx_test::MineTo(elsewhere, 1);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    ASSERT_TRUE(WaitFor([&] {
        m_model->updateConfirmations();
        return KindOf(paid) == int(StatusKind::Confirming) && KindOf(received) == int(StatusKind::Confirming);
    }));
    const std::set<int> announced = AnnouncedRows(changed);
    for (const uint256& txid : {paid, to_self, received}) {
        const auto [first, end] = RowsOf(txid);
        for (int r = first; r < end; ++r) EXPECT_EQ(announced.count(r), 1u) << r;
    }

    EXPECT_EQ(Data(row, 0, TransactionTableModel::StatusKindRole).toInt(), int(StatusKind::Confirming));
    EXPECT_TRUE(Data(row, 0, TransactionTableModel::IsConfirmedRole).toBool());
    EXPECT_EQ(Data(row, 0, Qt::ToolTipRole).toString().section('\n', 0, 0), "Confirming (1 of 6 recommended confirmations)");
    EXPECT_EQ(TransactionTableModel::statusIconPath(*static_cast<interfaces::WalletTxRow*>(m_model->index(row, 0).internalPointer())),
              ":/icons/transaction_1");
    // The receipt counts now, and its labelled address takes the view's colour.
    EXPECT_EQ(Data(received_row, 5, Qt::DisplayRole).toString(), "4.00000000");
    EXPECT_FALSE(Data(received_row, 4, Qt::ForegroundRole).isValid());
    EXPECT_FALSE(Data(received_row, 5, Qt::ForegroundRole).isValid());
    // A payment to oneself keeps the address colour.
    EXPECT_EQ(Data(self_row, 4, Qt::ForegroundRole).value<QColor>(), QColor(140, 140, 140));
    // The plain summary: date, status, type, label part, address, amount.
    const QString summary = Data(row, 0, TransactionTableModel::PlainSummaryRole).toString();
    EXPECT_TRUE(summary.endsWith("Confirming (1 of 6 recommended confirmations). Sent to (no label) " +
                                 QString::fromStdString(DestinationToString(elsewhere)) + " " +
                                 MarluneUnits::formatAmount(MarluneUnits::WholeCoin, net, false, SeparatorStyle::Omit)))
        << summary.toStdString();
}

// The node takes no replacements: a fee bump of a payment is stored by the
// wallet but refused by the mempool, a double spend that waits outside it.
TEST_F(QtTransactionTable, AbandonedAndConflictedDoubleSpend)
{
    const CTxDestination elsewhere = tx_test::NewAddress(*s_other);
    const uint256 payment = tx_test::Pay(*s_wallet, elsewhere, 3 * COIN);
    ASSERT_TRUE(WaitForRows(payment));

    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(50000);
    control.override_fee_rate = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0, new_fee = 0;
    CMutableTransaction bump;
    ASSERT_TRUE(s_wallet->buildFeeBump(payment, control, errors, old_fee, new_fee, bump));
    ASSERT_TRUE(s_wallet->signFeeBump(bump));
    uint256 rival;
    s_wallet->commitFeeBumpTransaction(payment, std::move(bump), errors, rival);
    ASSERT_FALSE(rival.IsNull());
    ASSERT_TRUE(WaitForRows(rival));
    const UniValue mempool = RegtestNode::Get().Rpc("getrawmempool", UniValue(UniValue::VARR));
    ASSERT_EQ(mempool.write().find(rival.ToText()), std::string::npos);

    // Abandoning the double spend changes its rows in place.
    const int rows = m_model->rowCount();
    ASSERT_TRUE(s_wallet->canAbandonTransaction(rival));
    ASSERT_TRUE(s_wallet->abandonWalletTransaction(rival));
    ASSERT_TRUE(WaitFor([&] { return KindOf(rival) == int(StatusKind::Abandoned); }));
    EXPECT_EQ(m_model->rowCount(), rows);
    const int row = RowsOf(rival).first;
    for (int column : {0, 4, 5}) EXPECT_EQ(Data(row, column, Qt::ForegroundRole).value<QColor>(), QColor(200, 100, 100));
    EXPECT_EQ(Data(row, 0, Qt::ToolTipRole).toString().section('\n', 0, 0), "Abandoned");
    EXPECT_EQ(TransactionTableModel::statusIconPath(*static_cast<interfaces::WalletTxRow*>(m_model->index(row, 0).internalPointer())),
              ":/icons/transaction_abandoned");

    // Mining the payment conflicts the double spend; taking the block back ends the conflict.
    const uint256 block = tx_test::MineTo(elsewhere, 1);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    ASSERT_TRUE(WaitFor([&] { return KindOf(rival) == int(StatusKind::Conflicted); }));
    EXPECT_EQ(Data(RowsOf(rival).first, 0, Qt::ToolTipRole).toString().section('\n', 0, 0), "Conflicted");
    EXPECT_EQ(KindOf(payment), int(StatusKind::Confirming));
    EXPECT_FALSE(Data(RowsOf(rival).first, 0, TransactionTableModel::IsConfirmedRole).toBool());

    UniValue params(UniValue::VARR);
    params.push_back(block.ToText());
    RegtestNode::Get().Rpc("invalidateblock", params);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    EXPECT_TRUE(WaitFor([&] { return KindOf(rival) != int(StatusKind::Conflicted); }));
    EXPECT_TRUE(WaitFor([&] { return KindOf(payment) == int(StatusKind::Unconfirmed); }));
    RegtestNode::Get().Rpc("reconsiderblock", params);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    EXPECT_TRUE(WaitFor([&] { return KindOf(rival) == int(StatusKind::Conflicted); }));
}

// The model keeps its rows up to date by the changes alone: after each event
// (new payments, confirmations, the recommended depth reached, an abandoned
// and then conflicted double spend, the chain going back and forth, rewards
// maturing) they equal those of a fresh load of the wallet.
TEST_F(QtTransactionTable, RowsEqualAFreshLoadAfterEachKindOfChange)
{
    const CTxDestination elsewhere = tx_test::NewAddress(*s_other);
    std::string mismatch;
    ASSERT_TRUE(MatchesAFreshLoad(mismatch)) << mismatch;

    const uint256 paid = tx_test::Pay(*s_wallet, elsewhere, 1 * COIN);
    tx_test::Pay(*s_wallet, tx_test::NewAddress(*s_wallet), 2 * COIN);
    tx_test::Pay(*s_other, *s_savings, 4 * COIN);
    ASSERT_TRUE(WaitForRows(paid));
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "new payments: " << mismatch;

    const uint256 first_block = tx_test::MineTo(elsewhere, 1);
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "one confirmation: " << mismatch;
    for (int block = 2; block <= 7; ++block) {
        tx_test::MineTo(elsewhere, 1);
        EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << block << " confirmations: " << mismatch;
    }
    EXPECT_EQ(KindOf(paid), int(StatusKind::Confirmed));

    // A payment and a fee bump of it that the node refuses: the bump abandoned, then conflicted by the payment.
    const uint256 payment = tx_test::Pay(*s_wallet, elsewhere, 3 * COIN);
    ASSERT_TRUE(WaitForRows(payment));
    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(50000);
    control.override_fee_rate = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0, new_fee = 0;
    CMutableTransaction bump;
    ASSERT_TRUE(s_wallet->buildFeeBump(payment, control, errors, old_fee, new_fee, bump));
    ASSERT_TRUE(s_wallet->signFeeBump(bump));
    uint256 rival;
    s_wallet->commitFeeBumpTransaction(payment, std::move(bump), errors, rival);
    ASSERT_FALSE(rival.IsNull());
    ASSERT_TRUE(WaitForRows(rival));
    ASSERT_TRUE(s_wallet->abandonWalletTransaction(rival));
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "abandoned: " << mismatch;
    EXPECT_EQ(KindOf(rival), int(StatusKind::Abandoned));
    const uint256 conflicting = tx_test::MineTo(elsewhere, 1);
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "conflicted: " << mismatch;
    EXPECT_EQ(KindOf(rival), int(StatusKind::Conflicted));

    // The chain goes back to the first payments' block: rows confirmed for good are shallow again, by no
    // change of their own transactions.
    const UniValue params = InvalidateTheBlockAfter(first_block);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "back to the first block: " << mismatch;
    EXPECT_EQ(KindOf(paid), int(StatusKind::Confirming));
    // The conflicting block left the chain: the bump waits again (for its lock time, when the chain is now below
    // it), with no confirmations.
    const int rival_back = KindOf(rival);
    EXPECT_TRUE(rival_back == int(StatusKind::Unconfirmed) || rival_back == int(StatusKind::OpenForBlocks)) << rival_back;
    RegtestNode::Get().Rpc("reconsiderblock", params);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "forth again: " << mismatch;
    EXPECT_EQ(KindOf(paid), int(StatusKind::Confirmed));
    EXPECT_EQ(KindOf(rival), int(StatusKind::Conflicted));
    (void)conflicting;

    // Every reward matures.
    tx_test::MineTo(elsewhere, 101);
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << "rewards matured: " << mismatch;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        EXPECT_NE(Data(row, 0, TransactionTableModel::StatusKindRole).toInt(), int(StatusKind::Immature)) << row;
    }
}

// A block announces exactly the rows whose drawn fields it changes: a row one
// block deep moves on, a deep one only gains a confirmation in its texts.
TEST_F(QtTransactionTable, ABlockAnnouncesOnlyTheRowsItChanges)
{
    const CTxDestination elsewhere = tx_test::NewAddress(*s_other);
    const uint256 to_self = tx_test::Pay(*s_wallet, tx_test::NewAddress(*s_wallet), 2 * COIN);
    ASSERT_TRUE(WaitForRows(to_self));
    tx_test::MineTo(elsewhere, 1);
    std::string mismatch;
    ASSERT_TRUE(MatchesAFreshLoad(mismatch)) << mismatch;
    ASSERT_EQ(KindOf(to_self), int(StatusKind::Confirming));

    for (int block = 0; block < 3; ++block) {
        SCOPED_TRACE(block);
        const std::vector<std::string> before = Shown(*m_model, false);
        QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
        tx_test::MineTo(elsewhere, 1);
        ASSERT_TRUE(tx_test::WaitForTip(*m_client));
        ASSERT_TRUE(MatchesAFreshLoad(mismatch)) << mismatch;
        const std::vector<std::string> after = Shown(*m_model, false);
        ASSERT_EQ(before.size(), after.size());
        std::set<int> differing;
        int unchanged = 0;
        for (size_t row = 0; row < after.size(); ++row) {
            if (before[row] != after[row]) {
                differing.insert(int(row));
            } else {
                ++unchanged;
            }
        }
        EXPECT_EQ(AnnouncedRows(changed), differing);
        // The payment's rows move on; the deep mined rows stay as they were.
        EXPECT_EQ(differing.count(RowsOf(to_self).first), 1u);
        EXPECT_GT(unchanged, 0);
    }
}

TEST_F(QtTransactionTable, ChangesByIdRemoveAndInsertTheTransactionRows)
{
    const std::vector<interfaces::WalletTxRow> rows = s_wallet->allTransactionRows();
    const uint256 txid = rows[rows.size() / 2].hash;
    const auto [first, end] = RowsOf(txid);
    ASSERT_GE(first, 0);
    const QString hex = QString::fromStdString(txid.ToHexText());
    const int count = m_model->rowCount();
    QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(m_model, &QAbstractItemModel::dataChanged);
    WarningLog log;

    // An update of a listed transaction only marks its rows.
    m_model->updateTransaction(hex, 1, true);
    EXPECT_EQ(removed.count() + inserted.count() + changed.count(), 0);

    m_model->updateTransaction(hex, 2, true);
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed[0][1].toInt(), first);
    EXPECT_EQ(removed[0][2].toInt(), end - 1);
    EXPECT_EQ(m_model->rowCount(), count - (end - first));
    EXPECT_EQ(RowsOf(txid).first, -1);

    // An update of a transaction missing from the list brings its rows back, at the end.
    m_model->updateTransaction(hex, 1, true);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), count - (end - first));
    EXPECT_EQ(inserted[0][2].toInt(), count - 1);
    EXPECT_EQ(RowsOf(txid), std::make_pair(count - (end - first), count));
    ExpectEachTransactionsRowsTogether();

    // Changes that do not fit the list are logged and change nothing.
    m_model->updateTransaction(hex, 0, true);
    m_model->updateTransaction(QString(64, 'e'), 2, true);
    m_model->updateTransaction(QString(64, 'e'), 1, true);
    EXPECT_EQ(m_model->rowCount(), count);
    EXPECT_EQ(removed.count() + inserted.count(), 2);
    EXPECT_EQ(log.texts, (std::vector<std::string>{
                             "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model",
                             "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model",
                             "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet",
                         }));
}

// The wallet's changes that reach the GUI thread together are applied
// together: N blocks paying the wallet are one insertion of N rows at the end,
// which the date-sorted view shows in date order.
TEST_F(QtTransactionTable, ChangesArrivingTogetherInsertTheirNewRowsAsOneRange)
{
    constexpr int BLOCKS = 5;
    TransactionFilterProxy proxy;
    proxy.setSourceModel(m_model);
    proxy.setDynamicSortFilter(true);
    // As the history and overview views sort: by the date's seconds, not its text.
    proxy.setSortRole(Qt::EditRole);
    proxy.sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    const int before = m_model->rowCount();
    QSignalSpy inserted(m_model, &QAbstractItemModel::rowsInserted);

    // The GUI thread takes no events until the wallet has all the blocks: their changes wait together.
    const uint256 tip = tx_test::MineTo(*s_mined_to, BLOCKS);
    for (int wait = 0; wait < 2000; ++wait) {
        interfaces::WalletBalances balances;
        uint256 processed;
        if (s_wallet->tryBalanceSummary(balances, processed) && processed == tip) break;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    // The last changes may be posted just after the wallet moved on, but within its handling of the block:
    // once the node's queue of chain events is empty, all of them are posted.
    qt_test::RegtestNode::Get().Rpc("syncwithvalidationinterfacequeue", UniValue(UniValue::VARR));
    ASSERT_EQ(inserted.count(), 0);
    ASSERT_TRUE(WaitFor([&] { return m_model->rowCount() == before + BLOCKS; }));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), before);
    EXPECT_EQ(inserted[0][2].toInt(), before + BLOCKS - 1);

    // The view's order is by date, newest first, whatever the order of the rows.
    ASSERT_EQ(proxy.rowCount(), m_model->rowCount());
    std::set<QString> shown_new;
    for (int row = 0; row < proxy.rowCount(); ++row) {
        const qint64 time = proxy.index(row, TransactionTableModel::DateColumn).data(Qt::EditRole).toLongLong();
        if (row > 0) {
            EXPECT_LE(time, proxy.index(row - 1, TransactionTableModel::DateColumn).data(Qt::EditRole).toLongLong()) << row;
        }
        shown_new.insert(proxy.index(row, 0).data(TransactionTableModel::TxIdRole).toString());
    }
    for (int row = before; row < before + BLOCKS; ++row) {
        EXPECT_EQ(shown_new.count(Data(row, 0, TransactionTableModel::TxIdRole).toString()), 1u) << row;
    }
    ExpectEachTransactionsRowsTogether();
    std::string mismatch;
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << mismatch;
}

// After removals and insertions at scattered places, a change by id finds
// exactly the rows of its transaction: every later row moved with them.
TEST_F(QtTransactionTable, ChangesByIdFindTheirRowsAfterMixedInsertionsAndRemovals)
{
    std::vector<uint256> ids;
    for (const interfaces::WalletTxRow& row : s_wallet->allTransactionRows()) {
        if (ids.empty() || ids.back() != row.hash) ids.push_back(row.hash);
    }
    ASSERT_GE(ids.size(), 8u);
    const auto hex = [](const uint256& id) { return QString::fromStdString(id.ToHexText()); };
    const uint256 first_id = ids.front();
    const uint256 second_id = ids[1];
    const uint256 middle_id = ids[ids.size() / 2];
    const uint256 near_end_id = ids[ids.size() - 2];
    const uint256 last_id = ids.back();
    const int count = m_model->rowCount();

    // Out of the middle, then the first, back at the end, then out of the rows just before.
    for (const auto& [id, change] : std::vector<std::pair<uint256, int>>{
             {middle_id, 2}, {first_id, 2}, {middle_id, 1}, {near_end_id, 2}, {first_id, 1}}) {
        m_model->updateTransaction(hex(id), change, true);
    }
    EXPECT_EQ(RowsOf(near_end_id).first, -1);
    ExpectEachTransactionsRowsTogether();
    EXPECT_EQ(RowsOf(first_id).second, m_model->rowCount());

    // Each removal by id takes exactly the rows that hold its id.
    QSignalSpy removed(m_model, &QAbstractItemModel::rowsRemoved);
    for (const uint256& id : {last_id, middle_id, first_id, second_id}) {
        SCOPED_TRACE(id.ToText());
        const auto [first, end] = RowsOf(id);
        ASSERT_GE(first, 0);
        const int before = m_model->rowCount();
        m_model->updateTransaction(hex(id), 2, true);
        ASSERT_EQ(removed.count(), 1);
        EXPECT_EQ(removed[0][1].toInt(), first);
        EXPECT_EQ(removed[0][2].toInt(), end - 1);
        EXPECT_EQ(m_model->rowCount(), before - (end - first));
        EXPECT_EQ(RowsOf(id).first, -1);
        removed.clear();
    }
    ExpectEachTransactionsRowsTogether();

    // Put back, the rows equal a fresh load's again; statuses are refreshed by id too.
    for (const uint256& id : {near_end_id, last_id, middle_id, first_id, second_id}) {
        m_model->updateTransaction(hex(id), 1, true);
    }
    EXPECT_EQ(m_model->rowCount(), count);
    std::string mismatch;
    EXPECT_TRUE(MatchesAFreshLoad(mismatch)) << mismatch;
}

// The rows' times as a wallet with one time per transaction gives them (blocks mined within a second share theirs).
class DistinctTimesWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    std::vector<interfaces::WalletTxRow> allTransactionRows(size_t batch) override
    {
        return Retimed(ForwardingWallet::allTransactionRows(batch));
    }
    std::vector<interfaces::WalletTxRow> transactionRows(const uint256& txid) override
    {
        return Retimed(ForwardingWallet::transactionRows(txid));
    }

private:
    static std::vector<interfaces::WalletTxRow> Retimed(std::vector<interfaces::WalletTxRow> rows)
    {
        for (interfaces::WalletTxRow& row : rows) row.time = 1'700'000'000 + int64_t(row.hash.GetUint64(1) % 10'000'000);
        return rows;
    }
};

// A view sorted by date keeps every row in date order while transactions leave and come back at the end,
// scattered over the dates.
TEST_F(QtTransactionTable, DateSortedViewStaysInOrderThroughRemovalsAndInsertions)
{
    WalletModel wallet_model(std::make_unique<DistinctTimesWallet>(HandleOf(s_wallet->walletName())), *m_client, nullptr);
    TransactionTableModel& table = *wallet_model.historyTableModel();
    TransactionFilterProxy by_date;
    by_date.setSourceModel(&table);
    by_date.setDynamicSortFilter(true);
    by_date.setSortRole(Qt::EditRole);
    by_date.sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    ExpectNewestFirst(by_date, table);

    std::vector<uint256> ids;
    for (const interfaces::WalletTxRow& row : s_wallet->allTransactionRows()) {
        if (ids.empty() || ids.back() != row.hash) ids.push_back(row.hash);
    }
    ASSERT_GE(ids.size(), 8u);
    const auto hex = [](const uint256& id) { return QString::fromStdString(id.ToHexText()); };
    const uint256 picked[] = {ids[ids.size() / 2], ids.front(), ids[ids.size() / 3], ids.back()};
    for (const uint256& id : picked) {
        SCOPED_TRACE(id.ToText());
        table.updateTransaction(hex(id), 2, true);
        ExpectNewestFirst(by_date, table);
    }
    for (const uint256& id : picked) {
        SCOPED_TRACE(id.ToText());
        table.updateTransaction(hex(id), 1, true);
        ExpectNewestFirst(by_date, table);
    }
    EXPECT_EQ(table.rowCount(), m_model->rowCount());
}

// A block paying the wallet while the wallet is busy: the GUI thread goes on taking events while the new rows are
// read; a change by id arriving meanwhile is applied after the batch it followed; the rows end as a fresh load's;
// the model may go while a read is still running.
TEST_F(QtTransactionTable, NewRowsAreReadBesideTheGuiThreadAndLaterChangesWaitForThem)
{
    auto owned = std::make_unique<GatedRowsWallet>(HandleOf(s_wallet->walletName()));
    GatedRowsWallet& gated = *owned;
    auto wallet_model = std::make_unique<WalletModel>(std::move(owned), *m_client, nullptr);
    TransactionTableModel& table = *wallet_model->historyTableModel();
    const int before = table.rowCount();
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);

    tx_test::MineTo(*s_mined_to, 1);
    ASSERT_TRUE(WaitFor([&] { return !gated.Read().empty(); }));
    EXPECT_FALSE(gated.ReadOnGuiThreadOrGaveUp());
    const uint256 reward = gated.Read().front();
    EXPECT_EQ(table.rowCount(), before);
    EXPECT_EQ(inserted.count(), 0);
    // The reward leaves again while its rows are still being read: it must not stay listed.
    const QString id = QString::fromStdString(reward.ToHexText());
    table.updateTransaction(id, 2, true);
    EXPECT_EQ(removed.count(), 0);

    gated.SetOpen(true);
    ASSERT_TRUE(WaitFor([&] { return removed.count() == 1; }));
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), before);
    EXPECT_EQ(removed[0][1].toInt(), before);
    EXPECT_EQ(table.rowCount(), before);

    // Back by a change by id (read on the spot: no batch is being read), the rows equal a fresh load's.
    table.updateTransaction(id, 1, true);
    EXPECT_EQ(table.rowCount(), before + int(s_wallet->transactionRows(reward).size()));
    std::string mismatch;
    ASSERT_TRUE(tx_test::WaitForWallet(*s_wallet));
    EXPECT_TRUE(WaitFor([&] { return RowsEqualAFreshLoad(table, *wallet_model, mismatch); })) << mismatch;

    // The next block's read is let through as the model goes.
    gated.SetOpen(false);
    const size_t reads = gated.Read().size();
    tx_test::MineTo(*s_mined_to, 1);
    ASSERT_TRUE(WaitFor([&] { return gated.Read().size() > reads; }));
    EXPECT_FALSE(gated.ReadOnGuiThreadOrGaveUp());
    gated.SetOpen(true);
    wallet_model.reset();
}

// A wallet loaded by a call gets its model made on the caller's thread and moved to the GUI's, as the wallet
// controller does: the rows of new transactions, read beside the GUI thread, still reach the list.
TEST_F(QtTransactionTable, ModelMadeOnAnotherThreadAndMovedTakesNewRows)
{
    std::unique_ptr<WalletModel> wallet_model;
    std::thread maker([&] {
        wallet_model = std::make_unique<WalletModel>(HandleOf(s_wallet->walletName()), *m_client, nullptr);
        wallet_model->moveToThread(QCoreApplication::instance()->thread());
    });
    maker.join();
    TransactionTableModel& table = *wallet_model->historyTableModel();
    const int before = table.rowCount();
    tx_test::MineTo(*s_mined_to, 1);
    EXPECT_TRUE(WaitFor([&] { return table.rowCount() > before; })) << table.rowCount() << " rows, as before";
    wallet_model.reset();
}

// A wallet that counts the listings of every row, into a count that outlives it.
class CountedHistoryWallet : public interfaces::ForwardingWallet
{
public:
    CountedHistoryWallet(std::unique_ptr<interfaces::Wallet> wallet, std::shared_ptr<std::atomic<int>> asked)
        : ForwardingWallet(std::move(wallet)), m_asked(std::move(asked)) {}
    std::vector<interfaces::WalletTxRow> allTransactionRows(size_t batch) override
    {
        ++*m_asked;
        return ForwardingWallet::allTransactionRows(batch);
    }

private:
    std::shared_ptr<std::atomic<int>> m_asked;
};

// A history read beside the GUI thread: the table is empty and loading from the start, the read waits to be started
// (after the first balances, which take the wallet lock too), then every row is listed as one reset (no row announced
// as new); a block and a change by id arriving during the read are applied after it, in their order; the rows end
// as a fresh load's. A caller needing every row starts the read itself; a model may go before its read started, and
// between the read's end and its listing.
TEST_F(QtTransactionTable, HistoryReadBesideIsListedAsOneResetBeforeTheChangesThatCameMeanwhile)
{
    auto owned = std::make_unique<GatedHistoryWallet>(HandleOf(s_wallet->walletName()));
    GatedHistoryWallet& gated = *owned;
    auto wallet_model =
        std::make_unique<WalletModel>(std::move(owned), *m_client, nullptr, nullptr, WalletModel::HistoryRead::Beside);
    TransactionTableModel& table = *wallet_model->historyTableModel();
    QSignalSpy inserted(&table, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&table, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&table, &QAbstractItemModel::modelReset);
    QSignalSpy loaded(&table, &TransactionTableModel::rowsLoaded);
    EXPECT_TRUE(table.loading());
    wallet_model->pollBalanceChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(gated.Asked(), 0);
    wallet_model->startHistoryRead();
    ASSERT_TRUE(WaitFor([&] { return gated.Asked() == 1; }));
    EXPECT_FALSE(gated.OnGuiThreadOrGaveUp());
    EXPECT_GT(gated.Batch(), 0u);
    EXPECT_TRUE(table.loading());
    EXPECT_EQ(table.rowCount(), 0);

    // During the read: a block paying the wallet (its reward is in the read and is notified too), and a listed
    // transaction leaving (in the read as well: only the change, applied after the listing, takes it out).
    ASSERT_GT(m_model->rowCount(), 0);
    const uint256 leaving = uint256S(Data(0, 0, TransactionTableModel::TxIdRole).toString().toStdString());
    UniValue block(UniValue::VARR);
    block.push_back(tx_test::MineTo(*s_mined_to, 1).ToText());
    const uint256 reward = uint256S(RegtestNode::Get().Rpc("getblock", block)["tx"][0].get_str());
    ASSERT_TRUE(tx_test::WaitForWallet(*s_wallet));
    const auto rows_of = [&](const uint256& id) {
        int count = 0;
        for (int row = 0; row < table.rowCount(); ++row) {
            count += table.index(row, 0).data(TransactionTableModel::TxIdRole).toString() == QString::fromStdString(id.ToText());
        }
        return count;
    };
    table.updateTransaction(QString::fromStdString(leaving.ToHexText()), 2, true);
    wallet_model->pollBalanceChanged();
    QCoreApplication::processEvents();
    EXPECT_EQ(table.rowCount(), 0);
    EXPECT_EQ(reset.count(), 0);

    gated.Open();
    ASSERT_TRUE(WaitFor([&] { return loaded.count() == 1 && removed.count() == 1; }));
    EXPECT_FALSE(table.loading());
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(rows_of(reward), int(s_wallet->transactionRows(reward).size()));
    EXPECT_GT(rows_of(reward), 0);
    EXPECT_EQ(rows_of(leaving), 0);

    // Back by a change by id, the rows equal a fresh load's, statuses included.
    table.updateTransaction(QString::fromStdString(leaving.ToHexText()), 1, true);
    std::string mismatch;
    EXPECT_TRUE(WaitFor([&] { return RowsEqualAFreshLoad(table, *wallet_model, mismatch); })) << mismatch;
    wallet_model.reset();

    // A caller that needs every row gets them listed at once, without a pass of the event loop.
    auto waiting = std::make_unique<GatedHistoryWallet>(HandleOf(s_wallet->walletName()));
    waiting->Open();
    wallet_model =
        std::make_unique<WalletModel>(std::move(waiting), *m_client, nullptr, nullptr, WalletModel::HistoryRead::Beside);
    QSignalSpy loaded_now(wallet_model->historyTableModel(), &TransactionTableModel::rowsLoaded);
    wallet_model->historyTableModel()->waitForRows();
    EXPECT_EQ(loaded_now.count(), 1);
    EXPECT_FALSE(wallet_model->historyTableModel()->loading());
    EXPECT_EQ(wallet_model->historyTableModel()->rowCount(), int(s_wallet->allTransactionRows().size()));
    wallet_model.reset();

    // The read ends, and the model goes before the GUI thread takes its rows.
    auto second = std::make_unique<GatedHistoryWallet>(HandleOf(s_wallet->walletName()));
    second->Open();
    auto going = std::make_unique<WalletModel>(std::move(second), *m_client, nullptr, nullptr, WalletModel::HistoryRead::Beside);
    going->startHistoryRead();
    going.reset();
    QCoreApplication::processEvents();

    // The model goes before its read was started: the history is never read.
    auto asked = std::make_shared<std::atomic<int>>(0);
    auto idle = std::make_unique<WalletModel>(std::make_unique<CountedHistoryWallet>(HandleOf(s_wallet->walletName()), asked),
                                              *m_client, nullptr, nullptr, WalletModel::HistoryRead::Beside);
    idle.reset();
    EXPECT_EQ(*asked, 0);
}

// A wallet that counts the refreshes of its rows' statuses.
class CountedRefreshWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    bool refreshRowStatuses(const std::vector<interfaces::WalletTxRow*>& rows, int& height) override
    {
        ++refreshes;
        return ForwardingWallet::refreshRowStatuses(rows, height);
    }
    std::atomic<int> refreshes{0};
};

// Rows all confirmed for good: the tips of blocks elsewhere cost the wallet no refresh (its lock and the node's are
// not waited for), until the chain goes back below them, when the row is shallow again and shown so.
TEST_F(QtTransactionTable, RowsConfirmedForGoodAreNotRefreshedUntilTheChainGoesBack)
{
    std::unique_ptr<interfaces::Wallet> settled = tx_test::CreateWallet("txtable_settled");
    const CTxDestination elsewhere = tx_test::NewAddress(*s_other);
    const uint256 paid = tx_test::Pay(*s_other, tx_test::NewAddress(*settled), 1 * COIN);
    const uint256 paid_in = tx_test::MineTo(elsewhere, 1);
    tx_test::MineTo(elsewhere, 7);
    ASSERT_TRUE(tx_test::WaitForWallet(*settled));
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    auto owned = std::make_unique<CountedRefreshWallet>(HandleOf("txtable_settled"));
    CountedRefreshWallet& counted = *owned;
    WalletModel wallet_model(std::move(owned), *m_client, nullptr);
    TransactionTableModel& table = *wallet_model.historyTableModel();
    ASSERT_EQ(table.rowCount(), 1);
    const auto kind = [&] { return table.index(0, 0).data(TransactionTableModel::StatusKindRole).toInt(); };
    ASSERT_EQ(kind(), int(StatusKind::Confirmed));
    ASSERT_EQ(table.index(0, 0).data(TransactionTableModel::TxIdRole).toString().toStdString(), paid.ToText());
    QSignalSpy changed(&table, &QAbstractItemModel::dataChanged);

    for (int block = 0; block < 3; ++block) {
        tx_test::MineTo(elsewhere, 1);
        ASSERT_TRUE(tx_test::WaitForWallet(*settled));
        ASSERT_TRUE(tx_test::WaitForTip(*m_client));
        wallet_model.pollBalanceChanged();
    }
    EXPECT_EQ(counted.refreshes, 0);
    EXPECT_EQ(changed.count(), 0);

    // Back to the payment's block: one confirmation.
    const UniValue params = InvalidateTheBlockAfter(paid_in);
    ASSERT_TRUE(tx_test::WaitForWallet(*settled));
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    EXPECT_TRUE(WaitFor([&] {
        wallet_model.pollBalanceChanged();
        return kind() == int(StatusKind::Confirming);
    }));
    EXPECT_GT(counted.refreshes, 0);
    EXPECT_GT(changed.count(), 0);
    RegtestNode::Get().Rpc("reconsiderblock", params);
    ASSERT_TRUE(tx_test::WaitForTip(*m_client));
    EXPECT_TRUE(WaitFor([&] {
        wallet_model.pollBalanceChanged();
        return kind() == int(StatusKind::Confirmed);
    }));
}

// Changes reported during a rescan are held and replayed at its end; the
// processing flag is raised for all but the last ten. Each replayed change
// names a transaction the wallet lacks, so that the model logs one warning
// per change, with the flag as it stood then.
TEST_F(QtTransactionTable, HeldChangesReplayWithTheProcessingFlagAroundAllButTheLastTen)
{
    struct Case {
        int held;
        std::vector<bool> flags;
    };
    const std::vector<bool> ten_false(10, false);
    std::vector<bool> eleven{true};
    eleven.insert(eleven.end(), ten_false.begin(), ten_false.end());
    std::vector<bool> twelve{true, true};
    twelve.insert(twelve.end(), ten_false.begin(), ten_false.end());
    const Case cases[] = {{0, {}}, {1, {false}}, {10, ten_false}, {11, eleven}, {12, twelve}};

    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        // The flag starts raised, so that a missing "false" shows.
        m_model->setProcessingQueuedTransactions(true);
        WarningLog log(m_model);
        // The wallet's handlers run on its own threads.
        std::thread wallet_thread([&] {
            m_model->onWalletProgress("Rescanning", 0);
            m_model->onWalletProgress("Rescanning", 0);
            for (int i = 0; i < c.held; ++i) m_model->onWalletTransactionChanged(uint256S(strprintf("%064x", 0xe000 + i)), 1);
            m_model->onWalletProgress("Rescanning", 50);
            m_model->onWalletProgress("Rescanning", 100);
        });
        wallet_thread.join();
        // The handlers post to the GUI thread; the replay posts again.
        for (int hop = 0; hop < 3; ++hop) QCoreApplication::sendPostedEvents();
        EXPECT_EQ(m_model->heldChangeCount(), 0u);
        EXPECT_FALSE(m_model->holdingChanges());
        EXPECT_EQ(log.processing, c.flags);
        EXPECT_EQ(m_model->processingQueuedTransactions(), c.held == 0);
    }

    // Outside a rescan a change goes through at once; the handler itself only posts.
    WarningLog log(m_model);
    m_model->onWalletTransactionChanged(uint256S(strprintf("%064x", 0xf00d)), 1);
    EXPECT_TRUE(log.texts.empty());
    // Its rows are read beside the GUI thread first.
    EXPECT_TRUE(WaitFor([&] { return !log.texts.empty(); }));
    EXPECT_EQ(m_model->heldChangeCount(), 0u);
    EXPECT_EQ(log.texts.size(), 1u);
}

// A filter proxy over the table reads its records directly; the same proxy
// over a plain view of the table reads the roles. Both must show the same
// rows in the same order for every setting, on a wallet where a label is on
// one row in ten, and after the label changes.
TEST_F(QtTransactionTable, ProxyOverTheTableFiltersAndSortsAsOverItsRoles)
{
    std::unique_ptr<interfaces::Wallet> wallet = tx_test::CreateWallet("txtable_tenth");
    const CTxDestination plain = tx_test::NewAddress(*wallet);
    const CTxDestination tenth = tx_test::NewAddress(*wallet, "Tenth share");
    for (int round = 0; round < 3; ++round) {
        tx_test::MineTo(plain, 9);
        tx_test::MineTo(tenth, 1);
    }
    ASSERT_TRUE(tx_test::WaitForWallet(*wallet));
    WalletModel wallet_model(HandleOf("txtable_tenth"), *m_client, nullptr);
    TransactionTableModel& table = *wallet_model.historyTableModel();
    ASSERT_EQ(table.rowCount(), 30);

    QIdentityProxyModel roles_only;
    roles_only.setSourceModel(&table);
    TransactionFilterProxy direct, through_roles;
    direct.setSourceModel(&table);
    through_roles.setSourceModel(&roles_only);
    for (TransactionFilterProxy* proxy : {&direct, &through_roles}) {
        proxy->setSortRole(Qt::EditRole);
        proxy->sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    }
    const auto shown = [](const TransactionFilterProxy& proxy) {
        std::vector<std::string> rows;
        for (int row = 0; row < proxy.rowCount(); ++row) {
            const QModelIndex index = proxy.index(row, 0);
            rows.push_back(index.data(TransactionTableModel::TxIdRole).toString().toStdString() + " " +
                           index.data(TransactionTableModel::AddressLabelRole).toString().toStdString());
        }
        return rows;
    };

    const std::string plain_text = DestinationToString(plain);
    const std::string txid = table.index(7, 0).data(TransactionTableModel::TxIdRole).toString().toStdString();
    const qint64 time = table.index(0, 0).data(TransactionTableModel::TimeSecondsRole).toLongLong();
    const auto at = [](qint64 t) { return QDateTime::fromSecsSinceEpoch(t); };
    struct Case {
        const char* what;
        std::function<void(TransactionFilterProxy&)> set;
        int rows;  // -1: not fixed by the wallet's shape
    };
    const Case cases[] = {
        {"no search", [](TransactionFilterProxy& p) { p.setSearchText(""); }, 30},
        {"the label on one row in ten", [](TransactionFilterProxy& p) { p.setSearchText("tenth"); }, 3},
        {"the label in capitals", [](TransactionFilterProxy& p) { p.setSearchText("TENTH SHARE"); }, 3},
        {"a text beyond ASCII that Qt folds to the label's", [](TransactionFilterProxy& p) {
             p.setSearchText(QString::fromUtf8("\xc5\xbfhare"));
         }, -1},
        {"an address, in capitals", [&](TransactionFilterProxy& p) {
             p.setSearchText(QString::fromStdString(plain_text.substr(4, 12)).toUpper());
         }, 27},
        {"part of an id, in capitals", [&](TransactionFilterProxy& p) {
             p.setSearchText(QString::fromStdString(txid.substr(20, 16)).toUpper());
         }, 1},
        {"one hexadecimal digit: ids, addresses and the label", [](TransactionFilterProxy& p) { p.setSearchText("e"); }, -1},
        {"longer than an id", [&](TransactionFilterProxy& p) { p.setSearchText(QString::fromStdString(txid + "0")); }, 0},
        {"nothing holds it", [](TransactionFilterProxy& p) { p.setSearchText("zzzz"); }, 0},
        {"mined only, with a search", [](TransactionFilterProxy& p) {
             p.setSearchText("tenth");
             p.setTypeMask(TransactionFilterProxy::typeBit(1));
         }, 3},
        {"no mined rows", [](TransactionFilterProxy& p) {
             p.setSearchText("");
             p.setTypeMask(TransactionFilterProxy::typeBit(2));
         }, 0},
        {"only watch-only", [](TransactionFilterProxy& p) {
             p.setTypeMask(TransactionFilterProxy::ALL_TYPES_MASK);
             p.setWatchOnlyMode(TransactionFilterProxy::OnlyWatchOnly);
         }, 0},
        {"an amount above every reward", [](TransactionFilterProxy& p) {
             p.setWatchOnlyMode(TransactionFilterProxy::Any);
             p.setMinimumAmount(1000 * COIN);
         }, 0},
        {"a date window up to the first row's", [&](TransactionFilterProxy& p) {
             p.setMinimumAmount(0);
             p.setDateWindow(TransactionFilterProxy::EARLIEST_DATE, at(time));
         }, -1},
        {"conflicted hidden", [](TransactionFilterProxy& p) {
             p.setDateWindow(TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE);
             p.setShowConflicted(false);
         }, 30},
        {"sorted by amount, smallest first", [](TransactionFilterProxy& p) {
             p.sort(TransactionTableModel::AmountColumn, Qt::AscendingOrder);
         }, 30},
        {"sorted by amount, largest first", [](TransactionFilterProxy& p) {
             p.sort(TransactionTableModel::AmountColumn, Qt::DescendingOrder);
         }, 30},
        {"sorted by type", [](TransactionFilterProxy& p) { p.sort(TransactionTableModel::TypeColumn, Qt::AscendingOrder); }, 30},
        {"sorted by type, the other way", [](TransactionFilterProxy& p) {
             p.sort(TransactionTableModel::TypeColumn, Qt::DescendingOrder);
         }, 30},
        {"sorted by label", [](TransactionFilterProxy& p) { p.sort(TransactionTableModel::LabelColumn, Qt::AscendingOrder); }, 30},
        {"sorted by label, the other way", [](TransactionFilterProxy& p) {
             p.sort(TransactionTableModel::LabelColumn, Qt::DescendingOrder);
         }, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(direct);
        c.set(through_roles);
        const std::vector<std::string> rows = shown(through_roles);
        EXPECT_EQ(shown(direct), rows);
        if (c.rows >= 0) {
            EXPECT_EQ(int(rows.size()), c.rows);
        }
    }

    // A label changed in the wallet is what the next search reads.
    direct.setSearchText("tenth");
    through_roles.setSearchText("tenth");
    ASSERT_EQ(direct.rowCount(), 3);
    ASSERT_TRUE(wallet->storeAddressBookEntry(plain, "tenth of nine", "receive"));
    direct.setSearchText("tenth of");
    through_roles.setSearchText("tenth of");
    EXPECT_EQ(shown(direct), shown(through_roles));
    EXPECT_EQ(direct.rowCount(), 27);

    // And what the next sort by label reads, regardless of case as the view sorts (a proxy sorts again when its
    // column or order changes).
    const auto sort_by_label = [&](Qt::SortOrder order) {
        for (TransactionFilterProxy* proxy : {&direct, &through_roles}) {
            proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
            proxy->setSearchText("");
            proxy->sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);
            proxy->sort(TransactionTableModel::LabelColumn, order);
        }
    };
    const auto first_label = [&] { return direct.index(0, 0).data(TransactionTableModel::AddressLabelRole).toString(); };
    // The texts made ahead and ranked, as the history page has them, sort as the texts do.
    EXPECT_EQ(table.labelSortRanks(), nullptr);
    table.prepareLabelSort(/*folded=*/true);
    ASSERT_TRUE(WaitFor([&] { return table.labelSortRanks() != nullptr; }));
    sort_by_label(Qt::DescendingOrder);
    EXPECT_EQ(shown(direct), shown(through_roles));
    EXPECT_EQ(first_label(), "Tenth share");
    sort_by_label(Qt::AscendingOrder);
    EXPECT_EQ(first_label(), "tenth of nine");
    ASSERT_TRUE(wallet->storeAddressBookEntry(plain, "zz last", "receive"));
    const CTxDestination middle = tx_test::NewAddress(*wallet, "m middle");
    sort_by_label(Qt::DescendingOrder);
    sort_by_label(Qt::AscendingOrder);
    EXPECT_EQ(shown(direct), shown(through_roles));
    EXPECT_EQ(first_label(), "Tenth share");

    // Rows that come after a sort by label are sorted by theirs.
    tx_test::MineTo(middle, 1);
    ASSERT_TRUE(tx_test::WaitForWallet(*wallet));
    ASSERT_TRUE(WaitFor([&] { return table.rowCount() == 31; }));
    EXPECT_EQ(table.labelSortRanks(), nullptr) << "ranks of fewer rows";
    sort_by_label(Qt::DescendingOrder);
    EXPECT_EQ(shown(direct), shown(through_roles));
    EXPECT_EQ(direct.index(30, 0).data(TransactionTableModel::AddressLabelRole).toString(), "m middle");
    table.prepareLabelSort(/*folded=*/true);
    ASSERT_TRUE(WaitFor([&] { return table.labelSortRanks() != nullptr; }));
    sort_by_label(Qt::AscendingOrder);
    EXPECT_EQ(shown(direct), shown(through_roles));
    EXPECT_EQ(direct.index(0, 0).data(TransactionTableModel::AddressLabelRole).toString(), "m middle");
}

// Status icons and texts of one row, by kind, depth and blocks to maturity.
TEST(QtTransactionTableTexts, StatusIconsAndTextsByKind)
{
    struct Case {
        StatusKind kind;
        int64_t depth;
        int32_t to_maturity;
        const char* icon;
        QString text;
    };
    const Case cases[] = {
        {StatusKind::Confirmed, 7, 0, ":/icons/transaction_confirmed", "Confirmed (7 confirmations)"},
        {StatusKind::Unconfirmed, 0, 0, ":/icons/transaction_0", "Unconfirmed"},
        {StatusKind::Confirming, 1, 0, ":/icons/transaction_1", "Confirming (1 of 6 recommended confirmations)"},
        {StatusKind::Confirming, 4, 0, ":/icons/transaction_4", "Confirming (4 of 6 recommended confirmations)"},
        {StatusKind::Confirming, 5, 0, ":/icons/transaction_5", "Confirming (5 of 6 recommended confirmations)"},
        {StatusKind::Immature, 1, 99, ":/icons/transaction_1", "Immature (1 confirmations, will be available after 100)"},
        {StatusKind::Immature, 99, 1, ":/icons/transaction_4", "Immature (99 confirmations, will be available after 100)"},
        {StatusKind::Immature, 50, 50, ":/icons/transaction_3", "Immature (50 confirmations, will be available after 100)"},
        {StatusKind::MinedNotAccepted, 0, 100, ":/icons/transaction_0", "Generated but not accepted"},
        {StatusKind::Conflicted, -1, 0, ":/icons/transaction_conflicted", "Conflicted"},
        {StatusKind::Abandoned, 0, 0, ":/icons/transaction_abandoned", "Abandoned"},
        // Open transactions show a colour swatch, unknown kinds black and no text.
        {StatusKind::OpenForBlocks, 0, 0, "", "Open for 3 more block(s)"},
        {static_cast<StatusKind>(42), 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        interfaces::WalletTxRow rec;
        rec.status_kind = int(c.kind);
        rec.depth = c.depth;
        rec.blocks_to_maturity = c.to_maturity;
        rec.open_for = 3;
        EXPECT_EQ(TransactionTableModel::statusIconPath(rec), c.icon);
        EXPECT_EQ(TransactionTableModel::statusText(rec), c.text);
    }

    // Types outside the table read as nothing, with the in-and-out icon.
    interfaces::WalletTxRow rec;
    for (int type : {0, 7, -1}) {
        rec.type = type;
        EXPECT_EQ(TransactionTableModel::typeText(rec), "");
        EXPECT_EQ(TransactionTableModel::typeIconPath(rec), ":/icons/tx_inout");
    }
    rec.type = 1;
    EXPECT_EQ(TransactionTableModel::typeIconPath(rec), ":/icons/tx_mined");
    rec.type = 3;
    EXPECT_EQ(TransactionTableModel::typeIconPath(rec), ":/icons/tx_output");
    rec.type = 5;
    EXPECT_EQ(TransactionTableModel::typeIconPath(rec), ":/icons/tx_input");
}

UniValue Args(std::vector<UniValue> values)
{
    UniValue args(UniValue::VARR);
    for (UniValue& v : values) args.push_back(std::move(v));
    return args;
}

// A wallet that was not loaded while it was paid learns its MWEB coins from the
// blocks alone: the table shows each of them as the wallet's listtransactions
// does, one row per coin with the same id, address and amount.
TEST(QtTransactionTableMweb, RowsOfCoinsLearnedFromBlocksMatchTheRpcListing)
{
    RegtestNode& regtest = RegtestNode::Get();
    interfaces::Node& node = regtest.node();
    regtest.ActivateMweb();
    std::unique_ptr<interfaces::Wallet> payer = regtest.CreateWallet(qt_test::UniqueWalletName("payer"));
    regtest.Fund(*payer, 1);
    const std::string payer_uri = "/wallet/" + payer->walletName();
    std::unique_ptr<interfaces::Wallet> mweb_payer = regtest.CreateWallet(qt_test::UniqueWalletName("mwebpayer"));
    node.runRpc("sendtoaddress", Args({UniValue(regtest.NewAddress(*mweb_payer, OutputType::MWEB)), AmountToUniValue(10 * COIN)}),
                payer_uri);
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(*mweb_payer));

    const std::string name = qt_test::UniqueWalletName("learner");
    const std::string uri = "/wallet/" + name;
    node.runRpc("createwallet", Args({UniValue(name)}), "");
    const std::string first = node.runRpc("getnewaddress", Args({UniValue("first"), UniValue("mweb")}), uri).get_str();
    const std::string second = node.runRpc("getnewaddress", Args({UniValue("second"), UniValue("mweb")}), uri).get_str();
    node.runRpc("unloadwallet", Args({UniValue(name)}), "");
    // A peg-in, then an MWEB-to-MWEB payment, each in a block of its own.
    node.runRpc("sendtoaddress", Args({UniValue(first), AmountToUniValue(220000000)}), payer_uri);
    regtest.Mine(1);
    node.runRpc("sendtoaddress", Args({UniValue(second), AmountToUniValue(330000000)}), "/wallet/" + mweb_payer->walletName());
    regtest.Mine(1);

    ClientModel client(node, nullptr);
    ASSERT_TRUE(tx_test::WaitForTip(client));
    std::unique_ptr<interfaces::Wallet> learner = regtest.LoadWallet(name);
    ASSERT_TRUE(regtest.WaitForWalletSync(*learner));
    WalletModel model(std::move(learner), client, nullptr);
    TransactionTableModel* table = model.historyTableModel();
    ASSERT_NE(table, nullptr);
    ASSERT_TRUE(WaitFor([&] { return table->rowCount() == 2; })) << table->rowCount();

    std::multiset<std::string> rows, listed;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QModelIndex index = table->index(row, 0);
        rows.insert(index.data(TransactionTableModel::TxIdRole).toString().toStdString() + " " +
                    index.data(TransactionTableModel::AddressTextRole).toString().toStdString() + " " +
                    std::to_string(index.data(TransactionTableModel::NetAmountRole).toLongLong()));
    }
    const UniValue entries = node.runRpc("listtransactions", Args({UniValue("*"), UniValue(100)}), uri);
    for (const UniValue& entry : entries.getValues()) {
        EXPECT_EQ(entry["category"].get_str(), "receive");
        listed.insert(entry["txid"].get_str() + " " + entry["address"].get_str() + " " +
                      std::to_string(ParseAmountValue(entry["amount"])));
    }
    EXPECT_EQ(rows, listed);
    std::set<std::string> addresses;
    for (const std::string& row : rows) addresses.insert(row.substr(65, row.rfind(' ') - 65));
    EXPECT_EQ(addresses, (std::set<std::string>{first, second}));
}

} // namespace
