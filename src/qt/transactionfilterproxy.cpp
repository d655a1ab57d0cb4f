#include <qt/transactionfilterproxy.h>

#include <qt/transactiontablemodel.h>

#include <algorithm>
#include <cstdlib>

const QDateTime TransactionFilterProxy::EARLIEST_DATE = QDateTime::fromSecsSinceEpoch(0);
const QDateTime TransactionFilterProxy::LATEST_DATE = QDateTime::fromSecsSinceEpoch(0xFFFFFFFFLL);

TransactionFilterProxy::TransactionFilterProxy(QObject* parent)
    : QSortFilterProxyModel(parent),
      m_from_ms(EARLIEST_DATE.toMSecsSinceEpoch()),
      m_to_ms(LATEST_DATE.toMSecsSinceEpoch()),
      m_type_mask(ALL_TYPES_MASK),
      m_watch_only_mode(Any),
      m_min_amount(0),
      m_row_limit(-1),
      m_show_conflicted(true)
{
}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);

    if (!m_show_conflicted &&
        index.data(TransactionTableModel::StatusKindRole).toInt() == int(StatusKind::Conflicted)) {
        return false;
    }
    const int type = index.data(TransactionTableModel::RecordTypeRole).toInt();
    if (!(m_type_mask & typeBit(type))) return false;

    const bool involvesWatchAddress = index.data(TransactionTableModel::InvolvesWatchOnlyRole).toBool();
    if (involvesWatchAddress && m_watch_only_mode == NoWatchOnly) return false;
    if (!involvesWatchAddress && m_watch_only_mode == OnlyWatchOnly) return false;

    // Seconds, not a date and time: making one reads the time zone, for every row tested.
    const qint64 time = index.data(TransactionTableModel::TimeSecondsRole).toLongLong();
    if (time * 1000 < m_from_ms || time * 1000 > m_to_ms) return false;

    const QString address = index.data(TransactionTableModel::AddressTextRole).toString();
    const QString label = index.data(TransactionTableModel::AddressLabelRole).toString();
    const QString txid = index.data(TransactionTableModel::TxIdRole).toString();
    if (!address.contains(m_search_text, Qt::CaseInsensitive) && !label.contains(m_search_text, Qt::CaseInsensitive) &&
        !txid.contains(m_search_text, Qt::CaseInsensitive)) {
        return false;
    }

    const qint64 amount = std::llabs(index.data(TransactionTableModel::NetAmountRole).toLongLong());
    if (amount < m_min_amount) return false;

    return true;
}

void TransactionFilterProxy::setDateWindow(const QDateTime& from, const QDateTime& to)
{
    m_from_ms = from.toMSecsSinceEpoch();
    m_to_ms = to.toMSecsSinceEpoch();
    invalidateFilter();
}

void TransactionFilterProxy::setSearchText(const QString& text)
{
    if (m_search_text == text) return;
    m_search_text = text;
    invalidateFilter();
}

void TransactionFilterProxy::setTypeMask(uint32_t mask)
{
    m_type_mask = mask;
    invalidateFilter();
}

void TransactionFilterProxy::setMinimumAmount(const CAmount& minimum)
{
    m_min_amount = minimum;
    invalidateFilter();
}

void TransactionFilterProxy::setWatchOnlyMode(WatchOnlyMode mode)
{
    m_watch_only_mode = mode;
    invalidateFilter();
}

void TransactionFilterProxy::setShowConflicted(bool show)
{
    m_show_conflicted = show;
    invalidateFilter();
}

void TransactionFilterProxy::setRowLimit(int limit)
{
    m_row_limit = limit;
}

int TransactionFilterProxy::rowCount(const QModelIndex& parent) const
{
    const int count = QSortFilterProxyModel::rowCount(parent);
    if (m_row_limit != -1) return std::min(count, m_row_limit);
    return count;
}
