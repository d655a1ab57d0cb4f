// The Qt table model of one wallet's transaction history: one row per
// history row of the wallet, in step with the wallet's transaction
// notifications. Rows are kept in arrival order (the views sort through a
// proxy); an index by transaction id finds them.
#ifndef VORN_QT_TRANSACTIONTABLEMODEL_H
#define VORN_QT_TRANSACTIONTABLEMODEL_H

#include <interfaces/wallet.h>
#include <qt/marluneunits.h>
#include <uint256.h>

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class PlatformStyle;
class TransactionTableModel;
class WalletTableSource;

namespace interfaces {
class Handler;
class Node;
} // namespace interfaces

/** Status kinds of a history row, as the wallet computes them. */
enum class StatusKind : int {
    Confirmed = 0,
    OpenUntilTime = 1,
    OpenForBlocks = 2,
    Unconfirmed = 3,
    Confirming = 4,
    Conflicted = 5,
    Abandoned = 6,
    Immature = 7,
    MinedNotAccepted = 8,
};

class TransactionTablePriv;

class TransactionTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /** The history of the source's wallet; the parent (the wallet model) owns it. */
    TransactionTableModel(const PlatformStyle* platformStyle, WalletTableSource& source, QObject* parent);
    /** The same, from the rows the caller read with the source wallet's allTransactionRows. */
    TransactionTableModel(const PlatformStyle* platformStyle, WalletTableSource& source,
                          std::vector<interfaces::WalletTxRow> rows, QObject* parent);
    /**
     * The same, its rows read by read (the source wallet's allTransactionRows) on a thread of their own from
     * startLoading on: the table is empty and loading() until they are listed, announced as a reset and by
     * rowsLoaded. The wallet's changes meanwhile are applied after them.
     */
    TransactionTableModel(const PlatformStyle* platformStyle, WalletTableSource& source,
                          std::function<std::vector<interfaces::WalletTxRow>()> read, QObject* parent);
    ~TransactionTableModel() override;

    /** The kinds of history row, the values of interfaces::WalletTxRow::type and of RecordTypeRole. */
    enum RecordType : int {
        OtherType = 0,
        Generated = 1,
        SendToAddress = 2,
        SendToOther = 3,
        RecvWithAddress = 4,
        RecvFromOther = 5,
        SendToSelf = 6,
    };

    enum ColumnIndex {
        StatusColumn = 0,
        WatchOnlyColumn = 1,
        DateColumn = 2,
        TypeColumn = 3,
        LabelColumn = 4,
        AmountColumn = 5,
    };

    enum RoleIndex {
        RecordTypeRole = Qt::UserRole,
        DateTimeRole,
        InvolvesWatchOnlyRole,
        WatchOnlyIconRole,
        DetailsHtmlRole,
        AddressTextRole,
        AddressLabelRole,
        NetAmountRole,
        TxIdRole,
        RawTxHexRole,
        PlainSummaryRole,
        IsConfirmedRole,
        AmountTextRole,
        StatusKindRole,
        UntintedIconRole,
        //! The time as seconds since the epoch (DateTimeRole without the time zone's work).
        TimeSecondsRole,
    };

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    bool processingQueuedTransactions() const { return m_processing_queued; }

    // Texts of one record.
    static QString statusText(const interfaces::WalletTxRow& rec);
    static QString typeText(const interfaces::WalletTxRow& rec);
    QString addressText(const interfaces::WalletTxRow& rec, bool tooltip) const;
    QString amountText(const interfaces::WalletTxRow& rec, bool bracket, SeparatorStyle separators) const;
    //! The address book's label of the address; remembered until the wallet's address book changes.
    QString labelOf(const std::string& address) const;
    //! The row's record as last refreshed (no status refresh), for a proxy that tests every row; null past the end.
    const interfaces::WalletTxRow* rowRecord(int row) const;
    //! The time of the row's record; the row must be in the table.
    int64_t rowTime(int row) const;
    //! The net amount (credit, debit and fee) of the row's record; the row must be in the table.
    CAmount rowNet(int row) const;
    //! The label column's sort text (its edit role) of each row, case folded if asked (then equal texts regardless of
    //! case are equal). Those not made ahead are made now; kept until the address book changes; valid until the rows
    //! change or the next call.
    const std::vector<QString>& labelSortKeys(bool folded) const;
    //! Makes those texts ahead, a slice at a time with the event loop running between, then (folded) ranks them
    //! beside the GUI thread, so that a sort by label later finds them made and compares numbers.
    void prepareLabelSort(bool folded);
    //! The rank of each row's folded label text (equal texts, equal ranks), once prepareLabelSort ranked the texts as
    //! they are; null otherwise. Valid until the rows change or the next call of labelSortKeys.
    const std::vector<int>* labelSortRanks() const;
    //! One record's text of those.
    QString labelSortKey(const interfaces::WalletTxRow& rec, bool folded) const;
    /** The resource path of the status icon, or empty when the decoration is a colour. */
    static QString statusIconPath(const interfaces::WalletTxRow& rec);
    static QString typeIconPath(const interfaces::WalletTxRow& rec);

    void connectWalletSignals();
    void disconnectWalletSignals();
    //! The wallet's handlers that connectWalletSignals connects: they may run on any thread and only post to the
    //! model's. A rescan's progress holds the changes until it ends, then replays them.
    void onWalletTransactionChanged(const uint256& hash, int change);
    void onWalletProgress(const std::string& title, int progress);
    //! Whether changes are being held (a rescan runs), and how many are.
    bool holdingChanges() const;
    size_t heldChangeCount() const;
    //! Waits for a read of new rows still running on its thread (it uses the wallet): before the wallet goes.
    void finishReading();
    //! Starts the read of the history given to the constructor (once; later calls do nothing).
    void startLoading();
    //! Whether the history is still being read, or waits to be (the table is empty until then).
    bool loading() const;
    //! Lists the history now if it is still being read, waiting for the read: for a caller that needs every row.
    void waitForRows();

Q_SIGNALS:
    //! The history read beside the GUI thread is listed.
    void rowsLoaded();

public Q_SLOTS:
    void updateTransaction(const QString& hash, int status, bool showTransaction);
    /** A new tip: refreshes the rows it can change and announces those whose shown fields changed. */
    void updateConfirmations();
    /** The same, for the wallet at the block: none of the wallet is read when no row can change. */
    void updateConfirmationsAt(const uint256& wallet_block);
    void updateDisplayUnit();
    void updateAmountColumnTitle();
    void setProcessingQueuedTransactions(bool value) { m_processing_queued = value; }

private:
    //! Adds the texts missing from labelSortKeys for at most the time (none: every one); whether all are made.
    bool addLabelSortKeys(bool folded, std::chrono::milliseconds budget) const;

    friend class TransactionTablePriv;

    int displayUnit() const;
    QString dateText(const interfaces::WalletTxRow& rec) const;
    QString labelledAddress(const std::string& address, bool tooltip) const;
    QVariant addressColour(const interfaces::WalletTxRow& rec) const;
    QVariant statusDecoration(const interfaces::WalletTxRow& rec) const;
    QString toolTipText(const interfaces::WalletTxRow& rec) const;
    QString plainSummary(const interfaces::WalletTxRow& rec) const;
    QVariant untintedIcon(const interfaces::WalletTxRow& rec, int column) const;
    //! The record with its status as of the wallet's last block, for the texts that show the depth.
    const interfaces::WalletTxRow& currentRecord(const QModelIndex& index) const;
    //! Runs the live rows' refresh on the next pass of the event loop (again later while the wallet is busy).
    void scheduleRefresh(int delay_ms = 0);

    WalletTableSource& m_source;
    interfaces::Wallet& m_wallet;
    std::unique_ptr<interfaces::Handler> m_handler_transaction_changed;
    std::unique_ptr<interfaces::Handler> m_handler_show_progress;
    std::unique_ptr<interfaces::Handler> m_handler_address_book;
    //! Bumped by every change of the address book (from the wallet's thread): the labels below are then forgotten.
    std::atomic<uint64_t> m_address_book_changes{0};
    mutable uint64_t m_labels_as_of{0};
    mutable std::unordered_map<std::string, QString> m_labels;
    QStringList m_columns;
    std::unique_ptr<TransactionTablePriv> m_priv;
    bool m_processing_queued{false};
    bool m_refresh_scheduled{false};
    //! The tinted icons by resource path.
    mutable QHash<QString, QIcon> m_tinted_icons;
    const PlatformStyle* m_platform_style;
};

#endif // VORN_QT_TRANSACTIONTABLEMODEL_H
