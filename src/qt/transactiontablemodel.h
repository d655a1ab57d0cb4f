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
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <set>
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

/** A transaction change as the wallet reported it, posted to the model later. */
struct TransactionNotification {
    uint256 hash;
    int status{0};
    bool showTransaction{true};

    void invoke(QObject* model) const;
};

/** The record list and the held notifications of a TransactionTableModel. */
class TransactionTablePriv
{
public:
    explicit TransactionTablePriv(TransactionTableModel* parent);

    //! The rows of one transaction: always neighbours, as [first, first + count).
    struct RowRange {
        int first{0};
        int count{0};
    };
    struct IdHasher {
        size_t operator()(const uint256& hash) const { return size_t(hash.GetUint64(0)); }
    };

    //! Lists the rows of allTransactionRows, as the wallet gave them.
    void refreshWallet(std::vector<interfaces::WalletTxRow> rows);
    //! Rows of transactions read ahead of their changes, by id.
    using ReadRows = std::unordered_map<uint256, std::vector<interfaces::WalletTxRow>, IdHasher>;
    /**
     * Applies one change of the wallet. New rows are appended at the end; while a batch of changes is applied
     * they wait in the staged list and are inserted together at its end. A new transaction's rows are taken from
     * read_ahead when it holds them, else read from the wallet.
     */
    void updateWallet(interfaces::Wallet& wallet, const uint256& hash, int status, bool showTransaction,
                      ReadRows* read_ahead = nullptr);
    //! Whether a batch waits for the rows of its new transactions, read on a thread of their own.
    bool reading() const { return m_reading.valid(); }
    //! Keeps read, the whole history's read, for startLoad; the list is empty and loading until it is taken.
    void deferLoad(std::function<std::vector<interfaces::WalletTxRow>()> read);
    //! Starts the read kept by deferLoad on a thread of its own, if it has not started.
    void startLoad();
    //! Whether the whole history is being read, or waits to be.
    bool loading() const { return m_loading.valid() || bool(m_deferred_read); }
    //! Lists the history read by startLoad (starting it, and waiting for it, if need be), announced as a reset.
    void finishLoad();
    //! Whether changes wait: for the history, or for a batch's new rows.
    bool busy() const { return reading() || loading(); }
    //! Queues a change behind the batch whose rows are being read (applied in their order after it).
    void queueBehindRead(const TransactionNotification& notification);
    //! Waits for the rows being read, and the history, if any (neither is applied); before the wallet goes.
    void finishReading();
    //! The record at the row; null outside the list.
    interfaces::WalletTxRow* recordAt(int row);
    //! The rows of the transaction in the list; null when it has none.
    const RowRange* rowsOf(const uint256& hash) const;
    /**
     * Recomputes the status of the live rows (those a block can still change)
     * for the wallet's last block, every row's when the chain went back, and
     * announces the rows whose shown fields changed. False, nothing changed,
     * while the wallet lock is busy.
     */
    bool refreshLiveRows(interfaces::Wallet& wallet);

    // The wallet's handlers; they may run on any thread and only post to the GUI thread.
    void onTransactionChanged(const uint256& hash, int change);
    void ShowProgress(const std::string& title, int progress);

    TransactionTableModel* parent;
    QList<interfaces::WalletTxRow> records;
    //! The time of each record, in step with records: a sort compares them without reaching each record.
    std::vector<int64_t> times;
    //! The rows of each transaction in records.
    std::unordered_map<uint256, RowRange, IdHasher> rows_by_hash;
    //! New rows of the batch being applied, not in records yet, and their ranges in it.
    std::vector<interfaces::WalletTxRow> staged;
    std::unordered_map<uint256, RowRange, IdHasher> staged_by_hash;
    //! The wallet's changes posted to the GUI thread and not applied yet: applied together.
    std::vector<TransactionNotification> pending;
    //! Ids of the rows whose shown fields a block can still change: all but those confirmed for good (a
    //! transaction deep enough, a mined reward that matured). The wallet reports any other change of theirs.
    std::set<uint256> live;
    //! Ids of rows whose drawn status changed when a text of theirs was asked for: announced by the next refresh.
    std::set<uint256> unannounced;
    //! The height of the block the statuses were last computed for; -1 before.
    int refreshed_height{-1};
    // The hold state is read and written on the GUI thread only, in the order the handlers posted.
    bool holdNotifications{false};
    std::vector<TransactionNotification> heldNotifications;

private:
    //! Keeps the record's id among the live ones unless it is confirmed for good.
    void trackLive(const interfaces::WalletTxRow& rec);
    void holdOrInvoke(const TransactionNotification& notification);
    void applyProgress(int progress);
    /**
     * Applies the pending changes, their new rows inserted as one range. The rows of the transactions new to the
     * list are read first on a thread of their own: the wallet's lock, which the read needs, is held by each block
     * the wallet takes in, and the GUI thread would wait for every one of them.
     */
    void applyPending();
    //! Applies the batch whose rows were read, then schedules the changes that came meanwhile.
    void finishRead();
    void applyChanges(const std::vector<TransactionNotification>& changes, ReadRows* read_ahead);
    //! Runs applyPending when the spacing of batches allows.
    void schedulePending();
    //! Appends the staged rows to the list, announced as one insertion.
    void commitStaged();
    void removeTransactionRows(const uint256& hash, RowRange range);
    bool m_batch{false};
    //! Receives the end of a read. A child of the model, so that it lives in the model's thread wherever the model was
    //! made (a wallet loaded by a call comes with a model made on the caller's thread and moved to the GUI's).
    //! Declared before the read: it goes once the read was waited for, and drops the call the read posted if it has
    //! not run (a list may go before the model it was made for).
    std::unique_ptr<QObject> m_read_context;
    //! The read of the rows of the batch in m_read_changes; valid until the batch is applied.
    std::future<ReadRows> m_reading;
    std::vector<TransactionNotification> m_read_changes;
    //! The read of the whole history, kept until it starts.
    std::function<std::vector<interfaces::WalletTxRow>()> m_deferred_read;
    //! The read of the whole history; valid from its start until it is listed.
    std::future<std::vector<interfaces::WalletTxRow>> m_loading;
    //! Started with the history's read.
    QElapsedTimer m_load_started;
    //! Started when the last batch of changes was applied.
    QElapsedTimer m_last_batch;
};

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
    /** The resource path of the status icon, or empty when the decoration is a colour. */
    static QString statusIconPath(const interfaces::WalletTxRow& rec);
    static QString typeIconPath(const interfaces::WalletTxRow& rec);

    void connectWalletSignals();
    void disconnectWalletSignals();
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
