#include <qt/transactiontablemodel.h>

#include <core_io.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <logging.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactiondesc.h>
#include <qt/wallettablesource.h>
#include <util/check.h>

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <future>
#include <numeric>
#include <set>
#include <utility>

namespace {

const Qt::Alignment COLUMN_ALIGNMENTS[] = {
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter,
    Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignVCenter,
};

// The wallet's change types.
constexpr int CHANGE_NEW = 0;
constexpr int CHANGE_UPDATED = 1;
constexpr int CHANGE_DELETED = 2;

constexpr int RECOMMENDED_CONFIRMATIONS = 6;
//! Changes replayed after a rescan for which the views still announce incoming transactions.
constexpr size_t SINGLE_NOTIFICATIONS = 10;

StatusKind KindOf(const interfaces::WalletTxRow& rec) { return static_cast<StatusKind>(rec.status_kind); }

//! A row stays live until it is confirmed for good: past the recommended depth, or a mined reward that matured.
//! Only the depth in its texts (drawn when asked for) changes with further blocks.
bool ConfirmedForGood(const interfaces::WalletTxRow& rec)
{
    return KindOf(rec) == StatusKind::Confirmed && !rec.needs_update;
}

//! What a view draws of a row's status without being asked for a text: kind, icon, how the amount counts and
//! where the row sorts. A block that leaves these as they were changes nothing on screen.
struct ShownStatus {
    int32_t kind;
    QString icon;
    bool counts;
    std::string sort_key;

    explicit ShownStatus(const interfaces::WalletTxRow& rec)
        : kind(rec.status_kind), icon(TransactionTableModel::statusIconPath(rec)), counts(rec.counts_for_balance),
          sort_key(rec.sort_key)
    {
    }
    bool operator==(const ShownStatus& other) const
    {
        return kind == other.kind && icon == other.icon && counts == other.counts && sort_key == other.sort_key;
    }
};

//! The icon of a resource path, made once: a view asks for the icons of every row it draws, and making one
//! reads the file's type.
QIcon ResourceIcon(const QString& path)
{
    static QHash<QString, QIcon> icons;
    auto it = icons.find(path);
    if (it == icons.end()) it = icons.insert(path, QIcon(path));
    return *it;
}

//! A wallet busy with a block is asked again after this long.
constexpr int BUSY_RETRY_MS = 50;
//! Batches of the wallet's changes are applied at most this often: while blocks keep paying the wallet, their new
//! rows gather into one insertion (each costs the sorting views time in proportion to the rows they hold).
constexpr qint64 BATCH_SPACING_MS = 100;
//! The label texts made ahead of a sort are made in slices this long.
constexpr int LABEL_KEY_SLICE_MS = 10;

} // namespace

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

    //! The list's parts made from rows as the wallet gave them: made on any thread, listed on the model's.
    struct ListedRows {
        QList<interfaces::WalletTxRow> records;
        std::vector<int64_t> times;
        std::vector<CAmount> nets;
        std::unordered_map<uint256, RowRange, IdHasher> rows_by_hash;
        std::set<uint256> live;
    };
    static ListedRows listRows(std::vector<interfaces::WalletTxRow> rows);
    //! Lists the rows of allTransactionRows, as listRows made them.
    void refreshWallet(ListedRows listed);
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
    //! The net amount of each record, the same way: the amount column's sort value.
    std::vector<CAmount> nets;
    //! The label column's sort value of the first records (their edit role's text, case folded if label_keys_folded),
    //! in step with them: made ahead in slices (prepareLabelSort) or when a sort by label needs them, and again once
    //! the address book changed since.
    std::vector<QString> label_keys;
    uint64_t label_keys_as_of{0};
    bool label_keys_folded{false};
    //! Bumped by every change of label_keys.
    uint64_t label_keys_made{0};
    //! The rank of each record's folded label text among all of them (equal texts, equal ranks): what a sort compares,
    //! made beside the GUI thread from label_keys as they were when label_keys_made was label_ranks_of.
    std::vector<int> label_ranks;
    uint64_t label_ranks_of{0};
    //! The ranks, if they are those of the texts as they are now.
    const std::vector<int>* labelRanks() const
    {
        return label_keys_folded && label_ranks_of == label_keys_made && label_ranks.size() == label_keys.size() &&
                       label_keys.size() == size_t(records.size())
                   ? &label_ranks
                   : nullptr;
    }
    //! Ranks the texts beside the GUI thread, unless a ranking runs.
    void startRanking();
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
    //! The read of the whole history, made into the list's parts; valid from its start until it is listed.
    std::future<ListedRows> m_loading;
    //! The ranking of the label texts; valid from its start until its ranks are taken.
    std::future<void> m_ranking;
    //! Started with the history's read.
    QElapsedTimer m_load_started;
    //! Started when the last batch of changes was applied.
    QElapsedTimer m_last_batch;
};

// --- Held notifications ------------------------------------------------------

void TransactionNotification::invoke(QObject* model) const
{
    const QString id = QString::fromStdString(hash.ToHexText());
    LogCategoryFormatted(RADuz::QT, "NotifyTransactionChanged: %s status= %d\n", id.toStdString(), status);
    const bool posted = QMetaObject::invokeMethod(model, "updateTransaction", Qt::QueuedConnection, Q_ARG(QString, id),
                                                  Q_ARG(int, status), Q_ARG(bool, showTransaction));
    CHECK_NONFATAL(posted);
}

void TransactionTablePriv::onTransactionChanged(const uint256& hash, int change)
{
    const TransactionNotification notification{hash, change, true};
    CHECK_NONFATAL(QMetaObject::invokeMethod(
        parent, [this, notification] { holdOrInvoke(notification); }, Qt::QueuedConnection));
}

void TransactionTablePriv::ShowProgress(const std::string& /* title */, int progress)
{
    CHECK_NONFATAL(QMetaObject::invokeMethod(parent, [this, progress] { applyProgress(progress); }, Qt::QueuedConnection));
}

void TransactionTablePriv::holdOrInvoke(const TransactionNotification& notification)
{
    if (holdNotifications) {
        heldNotifications.push_back(notification);
        return;
    }
    // Changes that arrive while earlier ones wait are applied with them: a block's new rows are one insertion.
    pending.push_back(notification);
    if (pending.size() > 1 || busy()) return;
    schedulePending();
}

TransactionTablePriv::TransactionTablePriv(TransactionTableModel* parent)
    : parent(parent), m_read_context(std::make_unique<QObject>(parent))
{
}

void TransactionTablePriv::queueBehindRead(const TransactionNotification& notification)
{
    pending.push_back(notification);
}

void TransactionTablePriv::schedulePending()
{
    const qint64 wait_ms = m_last_batch.isValid() ? BATCH_SPACING_MS - m_last_batch.elapsed() : 0;
    if (wait_ms > 0) {
        QTimer::singleShot(int(wait_ms), parent, [this] { applyPending(); });
    } else {
        CHECK_NONFATAL(QMetaObject::invokeMethod(parent, [this] { applyPending(); }, Qt::QueuedConnection));
    }
}

void TransactionTablePriv::applyPending()
{
    // A batch whose rows are being read applies the changes queued meanwhile after its own; the history's read, after
    // the history.
    if (busy() || pending.empty()) return;
    std::vector<TransactionNotification> changes;
    changes.swap(pending);
    m_last_batch.start();
    // The transactions that may be new to the list (one not listed now may be so by the batch's turn: its rows
    // are then read when it is applied, as without a read ahead).
    std::vector<uint256> wanted;
    for (const TransactionNotification& change : changes) {
        if (change.showTransaction && (change.status == CHANGE_NEW || change.status == CHANGE_UPDATED) &&
            !rowsOf(change.hash) && std::find(wanted.begin(), wanted.end(), change.hash) == wanted.end()) {
            wanted.push_back(change.hash);
        }
    }
    if (wanted.empty()) {
        applyChanges(changes, nullptr);
        return;
    }
    m_read_changes = std::move(changes);
    interfaces::Wallet* wallet = &parent->m_wallet;
    m_reading = std::async(std::launch::async, [this, wallet, wanted = std::move(wanted)] {
        ReadRows read;
        for (const uint256& hash : wanted) read.emplace(hash, wallet->transactionRows(hash));
        // The list waits for this thread before its context goes, which drops the call if it has not run.
        CHECK_NONFATAL(QMetaObject::invokeMethod(m_read_context.get(), [this] { finishRead(); }, Qt::QueuedConnection));
        return read;
    });
}

void TransactionTablePriv::finishRead()
{
    if (!reading()) return;
    ReadRows read = m_reading.get();
    std::vector<TransactionNotification> changes;
    changes.swap(m_read_changes);
    applyChanges(changes, &read);
    if (!pending.empty()) schedulePending();
}

void TransactionTablePriv::startRanking()
{
    if (m_ranking.valid()) return;
    // Shared copies of the texts: the thread reads them while the list may change.
    std::vector<QString> texts = label_keys;
    const uint64_t made = label_keys_made;
    m_ranking = std::async(std::launch::async, [this, texts = std::move(texts), made]() mutable {
        std::vector<int> order(texts.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return texts[size_t(a)] < texts[size_t(b)]; });
        std::vector<int> ranks(texts.size());
        int rank = 0;
        for (size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && texts[size_t(order[k - 1])] != texts[size_t(order[k])]) ++rank;
            ranks[size_t(order[k])] = rank;
        }
        texts.clear();
        // Dropped with the context when the list goes first (it waits for this thread).
        CHECK_NONFATAL(QMetaObject::invokeMethod(
            m_read_context.get(),
            [this, ranks = std::move(ranks), made]() mutable {
                m_ranking.get();
                if (made != label_keys_made) return;
                label_ranks = std::move(ranks);
                label_ranks_of = made;
            },
            Qt::QueuedConnection));
    });
}

void TransactionTablePriv::finishReading()
{
    if (reading()) m_reading.wait();
    // A read not started is not needed any more.
    m_deferred_read = nullptr;
    if (m_loading.valid()) m_loading.wait();
}

void TransactionTablePriv::deferLoad(std::function<std::vector<interfaces::WalletTxRow>()> read)
{
    m_deferred_read = std::move(read);
}

void TransactionTablePriv::startLoad()
{
    if (!m_deferred_read) return;
    std::function<std::vector<interfaces::WalletTxRow>()> read = std::exchange(m_deferred_read, nullptr);
    m_load_started.start();
    m_loading = std::async(std::launch::async, [this, read = std::move(read)] {
        // The rows are made into the list's parts here too: only their taking is left to the model's thread.
        ListedRows listed = listRows(read());
        // Dropped with the context when the list goes first (it waits for this thread).
        CHECK_NONFATAL(QMetaObject::invokeMethod(m_read_context.get(), [this] { finishLoad(); }, Qt::QueuedConnection));
        return listed;
    });
}

void TransactionTablePriv::finishLoad()
{
    if (!loading()) return;
    startLoad();
    ListedRows listed = m_loading.get();
    const qint64 read_ms = m_load_started.elapsed();
    QElapsedTimer listing;
    listing.start();
    // A reset, not an insertion: the views sort the whole list once and announce no row as new.
    parent->beginResetModel();
    refreshWallet(std::move(listed));
    parent->endResetModel();
    LogCategoryFormatted(RADuz::QT, "TransactionTableModel: %d rows taken %d ms after their read started, listed in %d ms\n",
                         records.size(), read_ms, listing.elapsed());
    Q_EMIT parent->rowsLoaded();
    // The rows are as of the read: the blocks since may have changed the live ones.
    parent->scheduleRefresh();
    if (!pending.empty()) schedulePending();
}

void TransactionTablePriv::applyChanges(const std::vector<TransactionNotification>& changes, ReadRows* read_ahead)
{
    m_batch = true;
    for (const TransactionNotification& change : changes) {
        LogCategoryFormatted(RADuz::QT, "NotifyTransactionChanged: %s status= %d\n", change.hash.ToHexText(), change.status);
        updateWallet(parent->m_wallet, change.hash, change.status, change.showTransaction, read_ahead);
    }
    m_batch = false;
    commitStaged();
}

void TransactionTablePriv::applyProgress(int progress)
{
    if (progress == 0) {
        holdNotifications = true;
    } else if (progress == 100) {
        holdNotifications = false;
        if (heldNotifications.size() > SINGLE_NOTIFICATIONS) {
            CHECK_NONFATAL(QMetaObject::invokeMethod(parent, "setProcessingQueuedTransactions", Qt::QueuedConnection,
                                                     Q_ARG(bool, true)));
        }
        for (size_t i = 0; i < heldNotifications.size(); ++i) {
            if (heldNotifications.size() - i <= SINGLE_NOTIFICATIONS) {
                CHECK_NONFATAL(QMetaObject::invokeMethod(parent, "setProcessingQueuedTransactions", Qt::QueuedConnection,
                                                         Q_ARG(bool, false)));
            }
            heldNotifications[i].invoke(parent);
        }
        heldNotifications.clear();
    }
}

// --- The record list -----------------------------------------------------------

TransactionTablePriv::ListedRows TransactionTablePriv::listRows(std::vector<interfaces::WalletTxRow> rows)
{
    ListedRows listed;
    // The rows of a transaction are neighbours: the wallet lists them by id.
    const auto by_id = [](const interfaces::WalletTxRow& a, const interfaces::WalletTxRow& b) { return a.hash < b.hash; };
    if (!std::is_sorted(rows.begin(), rows.end(), by_id)) std::stable_sort(rows.begin(), rows.end(), by_id);
    listed.records.reserve(int(rows.size()));
    listed.times.reserve(rows.size());
    listed.nets.reserve(rows.size());
    listed.rows_by_hash.reserve(rows.size());
    for (interfaces::WalletTxRow& row : rows) {
        if (!ConfirmedForGood(row)) listed.live.insert(row.hash);
        RowRange& range = listed.rows_by_hash[row.hash];
        if (range.count == 0) range.first = listed.records.size();
        ++range.count;
        listed.times.push_back(row.time);
        listed.nets.push_back(row.credit + row.debit + row.fee);
        listed.records.append(std::move(row));
    }
    return listed;
}

void TransactionTablePriv::refreshWallet(ListedRows listed)
{
    LogCategoryFormatted(RADuz::QT, "TransactionTablePriv::refreshWallet\n");
    records = std::move(listed.records);
    times = std::move(listed.times);
    nets = std::move(listed.nets);
    rows_by_hash = std::move(listed.rows_by_hash);
    live = std::move(listed.live);
    label_keys.clear();
    ++label_keys_made;
}

const TransactionTablePriv::RowRange* TransactionTablePriv::rowsOf(const uint256& hash) const
{
    const auto it = rows_by_hash.find(hash);
    return it == rows_by_hash.end() ? nullptr : &it->second;
}

void TransactionTablePriv::commitStaged()
{
    if (staged.empty()) return;
    const int first = records.size();
    parent->beginInsertRows(QModelIndex(), first, first + int(staged.size()) - 1);
    for (const auto& [hash, range] : staged_by_hash) rows_by_hash[hash] = RowRange{first + range.first, range.count};
    for (interfaces::WalletTxRow& row : staged) {
        trackLive(row);
        times.push_back(row.time);
        nets.push_back(row.credit + row.debit + row.fee);
        records.append(std::move(row));
    }
    staged.clear();
    staged_by_hash.clear();
    parent->endInsertRows();
}

void TransactionTablePriv::removeTransactionRows(const uint256& hash, RowRange range)
{
    parent->beginRemoveRows(QModelIndex(), range.first, range.first + range.count - 1);
    if (size_t(range.first) < label_keys.size()) {
        label_keys.erase(label_keys.begin() + range.first,
                         label_keys.begin() + std::min(label_keys.size(), size_t(range.first + range.count)));
    }
    ++label_keys_made;
    records.erase(records.begin() + range.first, records.begin() + range.first + range.count);
    times.erase(times.begin() + range.first, times.begin() + range.first + range.count);
    nets.erase(nets.begin() + range.first, nets.begin() + range.first + range.count);
    rows_by_hash.erase(hash);
    for (auto& entry : rows_by_hash) {
        if (entry.second.first > range.first) entry.second.first -= range.count;
    }
    live.erase(hash);
    parent->endRemoveRows();
}

void TransactionTablePriv::trackLive(const interfaces::WalletTxRow& rec)
{
    if (!ConfirmedForGood(rec)) live.insert(rec.hash);
}

bool TransactionTablePriv::refreshLiveRows(interfaces::Wallet& wallet)
{
    // The rows looked at, with what they showed before.
    std::vector<std::pair<int, ShownStatus>> looked_at;
    std::vector<interfaces::WalletTxRow*> targets;
    const auto look_at = [&](int row) {
        looked_at.emplace_back(row, ShownStatus(records[row]));
        targets.push_back(&records[row]);
    };
    for (const uint256& hash : live) {
        if (const RowRange* range = rowsOf(hash)) {
            for (int row = range->first; row < range->first + range->count; ++row) look_at(row);
        }
    }
    int height = -1;
    if (!wallet.refreshRowStatuses(targets, height)) return false;
    bool complete = true;
    if (height < refreshed_height) {
        // The chain went back: rows confirmed for good may be shallow again. Each of them is looked at once;
        // while the wallet is busy, again on the next refresh (the live rows' changes are announced meanwhile).
        targets.clear();
        for (int row = 0; row < records.size(); ++row) {
            if (ConfirmedForGood(records[row])) look_at(row);
        }
        complete = wallet.refreshRowStatuses(targets, height);
        std::sort(looked_at.begin(), looked_at.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (complete) refreshed_height = height;

    for (const auto& entry : looked_at) live.erase(records[entry.first].hash);
    for (const auto& entry : looked_at) trackLive(records[entry.first]);

    std::set<int> changed;
    for (const auto& [row, shown] : looked_at) {
        if (!(ShownStatus(records[row]) == shown)) changed.insert(row);
    }
    for (const uint256& hash : unannounced) {
        const RowRange* range = rowsOf(hash);
        if (!range) continue;
        for (int row = range->first; row < range->first + range->count; ++row) {
            // A row read between refreshes may have left the confirmed-for-good rows.
            trackLive(records[row]);
            changed.insert(row);
        }
    }
    unannounced.clear();

    // Announced in runs of neighbouring rows, every column (the status colours them all).
    std::vector<std::pair<int, int>> runs;
    for (const int row : changed) {
        if (!runs.empty() && runs.back().second + 1 == row) {
            runs.back().second = row;
        } else {
            runs.emplace_back(row, row);
        }
    }
    const int last_column = parent->columnCount() - 1;
    for (const auto& [first, last] : runs) {
        Q_EMIT parent->dataChanged(parent->index(first, 0), parent->index(last, last_column));
    }
    return complete;
}

void TransactionTablePriv::updateWallet(interfaces::Wallet& wallet, const uint256& hash, int status, bool showTransaction,
                                        ReadRows* read_ahead)
{
    LogCategoryFormatted(RADuz::QT, "TransactionTablePriv::updateWallet: %s %d\n", hash.ToText(), status);

    const RowRange* listed = rowsOf(hash);
    const auto staged_it = staged_by_hash.find(hash);
    const bool isStaged = staged_it != staged_by_hash.end();
    const bool inModel = listed || isStaged;
    const int lowerIndex = listed ? listed->first : -1;
    const int upperIndex = listed ? listed->first + listed->count : -1;

    if (status == CHANGE_UPDATED) {
        if (showTransaction && !inModel) status = CHANGE_NEW;
        if (!showTransaction && inModel) status = CHANGE_DELETED;
    }
    LogCategoryFormatted(RADuz::QT, "    inModel=%i Index=%i-%i showTransaction=%i derivedStatus=%i\n", inModel, lowerIndex,
                         upperIndex, showTransaction, status);

    switch (status) {
    case CHANGE_NEW: {
        if (inModel) {
            qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is already in model";
            break;
        }
        if (!showTransaction) break;
        std::vector<interfaces::WalletTxRow> rows;
        const auto read = read_ahead ? read_ahead->find(hash) : ReadRows::iterator{};
        if (read_ahead && read != read_ahead->end()) {
            // Taken once: a later change of the same batch that lists the transaction again reads it anew.
            rows = std::move(read->second);
            read_ahead->erase(read);
        } else {
            rows = wallet.transactionRows(hash);
        }
        if (rows.empty()) {
            qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_NEW, but transaction is not in wallet";
            break;
        }
        staged_by_hash[hash] = RowRange{int(staged.size()), int(rows.size())};
        for (interfaces::WalletTxRow& row : rows) staged.push_back(std::move(row));
        if (!m_batch) commitStaged();
        break;
    }
    case CHANGE_DELETED: {
        if (!inModel) {
            qWarning() << "TransactionTablePriv::updateWallet: Warning: Got CT_DELETED, but transaction is not in model";
            break;
        }
        // The rows leave the list as they came: staged ones are listed first.
        commitStaged();
        const RowRange range = *rowsOf(hash);
        removeTransactionRows(hash, range);
        break;
    }
    case CHANGE_UPDATED:
        if (!inModel) break;
        if (isStaged) {
            for (int i = 0; i < staged_it->second.count; ++i) staged[staged_it->second.first + i].needs_update = true;
        } else {
            for (int i = lowerIndex; i < upperIndex; ++i) records[i].needs_update = true;
        }
        live.insert(hash);
        parent->scheduleRefresh();
        break;
    default:
        break;
    }
}

interfaces::WalletTxRow* TransactionTablePriv::recordAt(int row)
{
    if (row < 0 || row >= records.size()) return nullptr;
    return &records[row];
}

// --- The model -----------------------------------------------------------------

TransactionTableModel::TransactionTableModel(const PlatformStyle* platformStyle, WalletTableSource& source,
                                             QObject* parent)
    : TransactionTableModel(platformStyle, source, source.walletInterface().allTransactionRows(), parent)
{
}

TransactionTableModel::TransactionTableModel(const PlatformStyle* platformStyle, WalletTableSource& source,
                                             std::vector<interfaces::WalletTxRow> rows, QObject* parent)
    : QAbstractTableModel(parent),
      m_source(source),
      m_wallet(source.walletInterface()),
      m_priv(std::make_unique<TransactionTablePriv>(this)),
      m_platform_style(platformStyle)
{
    m_columns << QString() << QString() << tr("Date") << tr("Type") << tr("Label")
              << MarluneUnits::amountColumnHeader(displayUnit());
    m_priv->refreshWallet(TransactionTablePriv::listRows(std::move(rows)));
    if (OptionsModel* options = m_source.sharedOptionsModel()) {
        connect(options, &OptionsModel::displayUnitChanged, this, &TransactionTableModel::updateDisplayUnit);
    }
    connectWalletSignals();
}

TransactionTableModel::TransactionTableModel(const PlatformStyle* platformStyle, WalletTableSource& source,
                                             std::function<std::vector<interfaces::WalletTxRow>()> read, QObject* parent)
    : TransactionTableModel(platformStyle, source, std::vector<interfaces::WalletTxRow>{}, parent)
{
    m_priv->deferLoad(std::move(read));
}

TransactionTableModel::~TransactionTableModel()
{
    disconnectWalletSignals();
    finishReading();
}

void TransactionTableModel::finishReading()
{
    m_priv->finishReading();
}

void TransactionTableModel::startLoading() { m_priv->startLoad(); }

bool TransactionTableModel::loading() const { return m_priv->loading(); }

void TransactionTableModel::waitForRows() { m_priv->finishLoad(); }

void TransactionTableModel::connectWalletSignals()
{
    m_handler_transaction_changed = m_wallet.handleTransactionChanged(
        [this](const uint256& hash, wallet::ChangeType status) { onWalletTransactionChanged(hash, int(status)); });
    m_handler_show_progress = m_wallet.handleProgress(
        [this](const std::string& title, int progress) { onWalletProgress(title, progress); });
    m_handler_address_book = m_wallet.handleAddressBookChanged(
        [this](const CTxDestination&, const std::string&, bool, const std::string&, wallet::ChangeType) {
            ++m_address_book_changes;
        });
}

void TransactionTableModel::onWalletTransactionChanged(const uint256& hash, int change)
{
    m_priv->onTransactionChanged(hash, change);
}

void TransactionTableModel::onWalletProgress(const std::string& title, int progress)
{
    m_priv->ShowProgress(title, progress);
}

bool TransactionTableModel::holdingChanges() const { return m_priv->holdNotifications; }

size_t TransactionTableModel::heldChangeCount() const { return m_priv->heldNotifications.size(); }

void TransactionTableModel::disconnectWalletSignals()
{
    if (m_handler_transaction_changed) m_handler_transaction_changed->disconnect();
    if (m_handler_show_progress) m_handler_show_progress->disconnect();
    if (m_handler_address_book) m_handler_address_book->disconnect();
}

int TransactionTableModel::displayUnit() const
{
    const OptionsModel* options = m_source.sharedOptionsModel();
    return options ? options->displayUnit() : int(MarluneUnits::WholeCoin);
}

QModelIndex TransactionTableModel::index(int row, int column, const QModelIndex& /* parent */) const
{
    interfaces::WalletTxRow* rec = m_priv->recordAt(row);
    if (!rec) return QModelIndex();
    return createIndex(row, column, rec);
}

const interfaces::WalletTxRow& TransactionTableModel::currentRecord(const QModelIndex& index) const
{
    interfaces::WalletTxRow& rec = *static_cast<interfaces::WalletTxRow*>(index.internalPointer());
    const uint256 tip = m_source.lastProcessedBlock();
    if (tip.IsNull()) return rec;
    const ShownStatus before(rec);
    if (m_wallet.refreshRowStatus(rec, tip) && !(ShownStatus(rec) == before)) {
        // The views draw the row as it was: the next refresh tells them (not from inside a read).
        m_priv->unannounced.insert(rec.hash);
        const_cast<TransactionTableModel*>(this)->scheduleRefresh();
    }
    return rec;
}

void TransactionTableModel::scheduleRefresh(int delay_ms)
{
    if (m_refresh_scheduled) return;
    m_refresh_scheduled = true;
    QTimer::singleShot(delay_ms, this, [this] {
        m_refresh_scheduled = false;
        updateConfirmations();
    });
}

int TransactionTableModel::rowCount(const QModelIndex& /* parent */) const
{
    return m_priv->records.size();
}

int TransactionTableModel::columnCount(const QModelIndex& /* parent */) const
{
    return m_columns.size();
}

// --- Texts ---------------------------------------------------------------------

QString TransactionTableModel::statusText(const interfaces::WalletTxRow& rec)
{
    switch (KindOf(rec)) {
    case StatusKind::Confirmed: return tr("Confirmed (%1 confirmations)").arg(rec.depth);
    case StatusKind::OpenUntilTime: return tr("Open until %1").arg(GUIUtil::timestampText(rec.open_for));
    case StatusKind::OpenForBlocks: return tr("Open for %n more block(s)", "", int(rec.open_for));
    case StatusKind::Unconfirmed: return tr("Unconfirmed");
    case StatusKind::Confirming:
        return tr("Confirming (%1 of %2 recommended confirmations)").arg(rec.depth).arg(RECOMMENDED_CONFIRMATIONS);
    case StatusKind::Conflicted: return tr("Conflicted");
    case StatusKind::Abandoned: return tr("Abandoned");
    case StatusKind::Immature:
        return tr("Immature (%1 confirmations, will be available after %2)")
            .arg(rec.depth)
            .arg(rec.depth + rec.blocks_to_maturity);
    case StatusKind::MinedNotAccepted: return tr("Generated but not accepted");
    }
    return QString();
}

QString TransactionTableModel::typeText(const interfaces::WalletTxRow& rec)
{
    switch (rec.type) {
    case Generated: return tr("Mined");
    case SendToAddress:
    case SendToOther: return tr("Sent to");
    case RecvWithAddress: return tr("Received with");
    case RecvFromOther: return tr("Received from");
    case SendToSelf: return tr("Payment to yourself");
    default: return QString();
    }
}

QString TransactionTableModel::labelOf(const std::string& address) const
{
    if (address.empty()) return QString();
    const AddressTableModel* book = m_source.addressBookModel();
    if (!book) return QString();
    // Read before the book: a change announced meanwhile forgets what this call remembers.
    const uint64_t changes = m_address_book_changes.load();
    if (changes != m_labels_as_of) {
        m_labels.clear();
        m_labels_as_of = changes;
    }
    auto it = m_labels.find(address);
    if (it == m_labels.end()) it = m_labels.emplace(address, book->labelOf(QString::fromStdString(address))).first;
    return it->second;
}

const interfaces::WalletTxRow* TransactionTableModel::rowRecord(int row) const
{
    return m_priv->recordAt(row);
}

int64_t TransactionTableModel::rowTime(int row) const
{
    return m_priv->times[size_t(row)];
}

CAmount TransactionTableModel::rowNet(int row) const
{
    return m_priv->nets[size_t(row)];
}

QString TransactionTableModel::labelSortKey(const interfaces::WalletTxRow& rec, bool folded) const
{
    QString text = addressText(rec, true);
    return folded ? text.toCaseFolded() : text;
}

bool TransactionTableModel::addLabelSortKeys(bool folded, std::chrono::milliseconds budget) const
{
    TransactionTablePriv& priv = *m_priv;
    // Read before the labels, as labelOf does: a change announced meanwhile makes the texts again next time.
    const uint64_t changes = m_address_book_changes.load();
    if (priv.label_keys_as_of != changes || priv.label_keys_folded != folded ||
        priv.label_keys.size() > size_t(priv.records.size())) {
        priv.label_keys.clear();
        ++priv.label_keys_made;
        priv.label_keys_as_of = changes;
        priv.label_keys_folded = folded;
    }
    // A sort asks for every comparison: all made is the common case.
    if (priv.label_keys.size() == size_t(priv.records.size())) return true;
    ++priv.label_keys_made;
    priv.label_keys.reserve(size_t(priv.records.size()));
    QElapsedTimer slice;
    slice.start();
    while (priv.label_keys.size() < size_t(priv.records.size())) {
        // The time is looked at every few hundred texts.
        if (budget.count() > 0 && priv.label_keys.size() % 256 == 0 && slice.elapsed() >= budget.count()) return false;
        priv.label_keys.push_back(labelSortKey(priv.records[int(priv.label_keys.size())], folded));
    }
    return true;
}

const std::vector<QString>& TransactionTableModel::labelSortKeys(bool folded) const
{
    addLabelSortKeys(folded, std::chrono::milliseconds{0});
    return m_priv->label_keys;
}

const std::vector<int>* TransactionTableModel::labelSortRanks() const
{
    return m_priv->labelRanks();
}

void TransactionTableModel::prepareLabelSort(bool folded)
{
    if (loading()) return;
    if (!addLabelSortKeys(folded, std::chrono::milliseconds{LABEL_KEY_SLICE_MS})) {
        QTimer::singleShot(0, this, [this, folded] { prepareLabelSort(folded); });
        return;
    }
    if (folded && !m_priv->labelRanks()) m_priv->startRanking();
}

QString TransactionTableModel::labelledAddress(const std::string& address, bool tooltip) const
{
    const QString label = labelOf(address);
    QString text = label;
    if (label.isEmpty() || tooltip) text += QLatin1String(" (") + QString::fromStdString(address) + QLatin1String(")");
    return text;
}

QString TransactionTableModel::addressText(const interfaces::WalletTxRow& rec, bool tooltip) const
{
    const QString watch_mark =
        tooltip && rec.involves_watch_only ? QLatin1String(" (") + tr("watch-only") + QLatin1String(")") : QString();
    switch (rec.type) {
    case RecvFromOther:
    case SendToOther: return QString::fromStdString(rec.address) + watch_mark;
    case Generated:
    case SendToAddress:
    case RecvWithAddress:
    case SendToSelf: return labelledAddress(rec.address, tooltip) + watch_mark;
    default: return tr("(n/a)") + watch_mark;
    }
}

QVariant TransactionTableModel::addressColour(const interfaces::WalletTxRow& rec) const
{
    switch (rec.type) {
    case Generated:
    case SendToAddress:
    case RecvWithAddress:
        if (labelOf(rec.address).isEmpty()) return QColor(140, 140, 140);
        return QVariant();
    case SendToSelf: return QColor(140, 140, 140);
    default: return QVariant();
    }
}

QString TransactionTableModel::amountText(const interfaces::WalletTxRow& rec, bool bracket, SeparatorStyle separators) const
{
    QString text = MarluneUnits::formatAmount(displayUnit(), rec.credit + rec.debit + rec.fee, false, separators);
    if (bracket && !rec.counts_for_balance) text = QLatin1Char('[') + text + QLatin1Char(']');
    return text;
}

QString TransactionTableModel::dateText(const interfaces::WalletTxRow& rec) const
{
    if (rec.time == 0) return QString();
    return GUIUtil::timestampText(rec.time);
}

QString TransactionTableModel::statusIconPath(const interfaces::WalletTxRow& rec)
{
    switch (KindOf(rec)) {
    case StatusKind::Confirmed: return QStringLiteral(":/icons/transaction_confirmed");
    case StatusKind::OpenUntilTime:
    case StatusKind::OpenForBlocks: return QString();
    case StatusKind::Unconfirmed:
    case StatusKind::MinedNotAccepted: return QStringLiteral(":/icons/transaction_0");
    case StatusKind::Confirming:
        return QStringLiteral(":/icons/transaction_%1").arg(rec.depth >= 1 && rec.depth <= 4 ? rec.depth : 5);
    case StatusKind::Conflicted: return QStringLiteral(":/icons/transaction_conflicted");
    case StatusKind::Abandoned: return QStringLiteral(":/icons/transaction_abandoned");
    case StatusKind::Immature: {
        const int64_t total = rec.depth + rec.blocks_to_maturity;
        const int64_t part = total > 0 ? rec.depth * 4 / total + 1 : 1;
        return QStringLiteral(":/icons/transaction_%1").arg(part);
    }
    }
    return QString();
}

QVariant TransactionTableModel::statusDecoration(const interfaces::WalletTxRow& rec) const
{
    switch (KindOf(rec)) {
    case StatusKind::OpenUntilTime:
    case StatusKind::OpenForBlocks: return QColor(64, 64, 255);
    case StatusKind::Confirmed:
    case StatusKind::Unconfirmed:
    case StatusKind::Confirming:
    case StatusKind::Conflicted:
    case StatusKind::Abandoned:
    case StatusKind::Immature:
    case StatusKind::MinedNotAccepted: return ResourceIcon(statusIconPath(rec));
    }
    return QColor(0, 0, 0);
}

QString TransactionTableModel::typeIconPath(const interfaces::WalletTxRow& rec)
{
    switch (rec.type) {
    case Generated: return QStringLiteral(":/icons/tx_mined");
    case SendToAddress:
    case SendToOther: return QStringLiteral(":/icons/tx_output");
    case RecvWithAddress:
    case RecvFromOther: return QStringLiteral(":/icons/tx_input");
    default: return QStringLiteral(":/icons/tx_inout");
    }
}

QString TransactionTableModel::toolTipText(const interfaces::WalletTxRow& rec) const
{
    QString tooltip = statusText(rec) + QLatin1Char('\n') + typeText(rec);
    switch (rec.type) {
    case SendToAddress:
    case SendToOther:
    case RecvWithAddress:
    case RecvFromOther: tooltip += QLatin1Char(' ') + addressText(rec, true); break;
    default: break;
    }
    return tooltip;
}

QString TransactionTableModel::plainSummary(const interfaces::WalletTxRow& rec) const
{
    QString text = QDateTime::fromSecsSinceEpoch(uint32_t(rec.time)).toString(QStringLiteral("M/d/yy HH:mm"));
    text += QLatin1Char(' ') + statusText(rec) + QLatin1String(". ");
    const QString type = typeText(rec);
    if (!type.isEmpty()) text += type + QLatin1Char(' ');
    if (!rec.address.empty()) {
        const QString label = labelOf(rec.address);
        if (label.isEmpty()) {
            text += tr("(no label)") + QLatin1Char(' ');
        } else {
            text += QLatin1Char('(') + label + QLatin1String(") ");
        }
        text += QString::fromStdString(rec.address) + QLatin1Char(' ');
    }
    return text + amountText(rec, false, SeparatorStyle::Omit);
}

QVariant TransactionTableModel::untintedIcon(const interfaces::WalletTxRow& rec, int column) const
{
    switch (column) {
    case StatusColumn: return statusDecoration(rec);
    case WatchOnlyColumn:
        if (rec.involves_watch_only) return ResourceIcon(QStringLiteral(":/icons/eye"));
        return QVariant();
    case LabelColumn: return ResourceIcon(typeIconPath(rec));
    default: return QVariant();
    }
}

QVariant TransactionTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();
    const interfaces::WalletTxRow& rec = *static_cast<const interfaces::WalletTxRow*>(index.internalPointer());
    const int column = index.column();
    const CAmount net = rec.credit + rec.debit + rec.fee;

    switch (role) {
    case RecordTypeRole: return rec.type;
    case DateTimeRole: return QDateTime::fromSecsSinceEpoch(uint32_t(rec.time));
    case TimeSecondsRole: return qint64(uint32_t(rec.time));
    case InvolvesWatchOnlyRole: return rec.involves_watch_only;
    case WatchOnlyIconRole:
        if (rec.involves_watch_only) return ResourceIcon(QStringLiteral(":/icons/eye"));
        return QVariant();
    case DetailsHtmlRole:
        return TransactionDesc::describeHtml(m_source.nodeInterface(), m_wallet, currentRecord(index), displayUnit());
    case AddressTextRole: return QString::fromStdString(rec.address);
    case AddressLabelRole: return labelOf(rec.address);
    case NetAmountRole: return qint64(net);
    case TxIdRole: return QString::fromStdString(rec.hash.ToText());
    case RawTxHexRole: {
        const CTransactionRef tx = m_wallet.transactionById(rec.hash);
        if (!tx) return QString();
        return QString::fromStdString(TransactionToHex(*tx, 0));
    }
    case PlainSummaryRole: return plainSummary(currentRecord(index));
    case IsConfirmedRole: return KindOf(rec) == StatusKind::Confirmed || KindOf(rec) == StatusKind::Confirming;
    case AmountTextRole: return amountText(rec, false, SeparatorStyle::Omit);
    case StatusKindRole: return rec.status_kind;
    case UntintedIconRole: return untintedIcon(rec, column);
    case Qt::DisplayRole:
        switch (column) {
        case DateColumn: return dateText(rec);
        case TypeColumn: return typeText(rec);
        case LabelColumn: return addressText(rec, false);
        case AmountColumn: return amountText(rec, true, SeparatorStyle::Force);
        default: return QVariant();
        }
    case Qt::DecorationRole: {
        QString path;
        if (column == StatusColumn) path = statusIconPath(rec);
        if (column == WatchOnlyColumn && rec.involves_watch_only) path = QStringLiteral(":/icons/eye");
        if (column == LabelColumn) path = typeIconPath(rec);
        if (path.isEmpty()) return QIcon();
        if (!m_platform_style) return ResourceIcon(path);
        // Tinting draws the icon at every size: once per icon.
        auto it = m_tinted_icons.find(path);
        if (it == m_tinted_icons.end()) it = m_tinted_icons.insert(path, m_platform_style->textTintedIcon(ResourceIcon(path)));
        return *it;
    }
    case Qt::EditRole:
        switch (column) {
        case StatusColumn: return QString::fromStdString(rec.sort_key);
        case WatchOnlyColumn: return rec.involves_watch_only ? 1 : 0;
        case DateColumn: return qint64(rec.time);
        case TypeColumn: return typeText(rec);
        case LabelColumn: return addressText(rec, true);
        case AmountColumn: return qint64(net);
        default: return QVariant();
        }
    case Qt::ToolTipRole: return toolTipText(currentRecord(index));
    case Qt::TextAlignmentRole:
        if (column >= 0 && column < int(std::size(COLUMN_ALIGNMENTS))) return int(COLUMN_ALIGNMENTS[column]);
        return QVariant();
    case Qt::ForegroundRole:
        if (KindOf(rec) == StatusKind::Abandoned) return QColor(200, 100, 100);
        if (!rec.counts_for_balance && KindOf(rec) != StatusKind::Immature) return QColor(128, 128, 128);
        if (column == AmountColumn && net < 0) return QColor(255, 0, 0);
        if (column == LabelColumn) return addressColour(rec);
        return QVariant();
    default: return QVariant();
    }
}

QVariant TransactionTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= m_columns.size()) return QVariant();
    switch (role) {
    case Qt::DisplayRole: return m_columns[section];
    case Qt::TextAlignmentRole: return int(COLUMN_ALIGNMENTS[section]);
    case Qt::ToolTipRole:
        switch (section) {
        case StatusColumn: return tr("Transaction status. Hover over this field to show number of confirmations.");
        case WatchOnlyColumn: return tr("Whether or not a watch-only address is involved in this transaction.");
        case DateColumn: return tr("Date and time that the transaction was received.");
        case TypeColumn: return tr("Type of transaction.");
        case LabelColumn: return tr("User-defined intent/purpose of the transaction.");
        case AmountColumn: return tr("Amount removed from or added to balance.");
        }
        return QVariant();
    default: return QVariant();
    }
}

// --- Slots ---------------------------------------------------------------------

void TransactionTableModel::updateTransaction(const QString& hash, int status, bool showTransaction)
{
    uint256 id;
    id.FromHexText(hash.toStdString());
    // Behind a batch whose rows are being read: applied after it, in the order the changes came.
    if (m_priv->busy()) return m_priv->queueBehindRead(TransactionNotification{id, status, showTransaction});
    m_priv->updateWallet(m_wallet, id, status, showTransaction);
}

void TransactionTableModel::updateConfirmations()
{
    // Nothing is listed yet: the history's end schedules a refresh.
    if (m_priv->loading()) return;
    if (!m_priv->refreshLiveRows(m_wallet)) scheduleRefresh(BUSY_RETRY_MS);
}

void TransactionTableModel::updateConfirmationsAt(const uint256& wallet_block)
{
    // With every row confirmed for good and nothing to announce, a block changes no row unless the chain went back
    // below the last refresh. The wallet's height at the tip is known without the wallet's lock and the node's,
    // which each block of a flood holds a while.
    if (m_priv->loading()) return;
    const int height = m_source.tipHeightOf(wallet_block);
    if (height >= 0 && height >= m_priv->refreshed_height && m_priv->live.empty() && m_priv->unannounced.empty()) {
        m_priv->refreshed_height = height;
        return;
    }
    updateConfirmations();
}

void TransactionTableModel::updateDisplayUnit()
{
    updateAmountColumnTitle();
    if (m_priv->records.isEmpty()) return;
    Q_EMIT dataChanged(index(0, AmountColumn), index(m_priv->records.size() - 1, AmountColumn));
}

void TransactionTableModel::updateAmountColumnTitle()
{
    m_columns[AmountColumn] = MarluneUnits::amountColumnHeader(displayUnit());
    Q_EMIT headerDataChanged(Qt::Horizontal, AmountColumn, AmountColumn);
}
