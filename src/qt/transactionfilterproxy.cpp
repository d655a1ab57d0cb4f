#include <qt/transactionfilterproxy.h>

#include <qt/transactiontablemodel.h>

#include <interfaces/wallet.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

bool IsAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

//! Whether the ASCII text holds the lower-case ASCII needle, ignoring case.
bool AsciiContains(const std::string& text, const std::string& needle)
{
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char t, char n) { return AsciiLower(t) == n; }) != text.end();
}

} // namespace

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

void TransactionFilterProxy::setSourceModel(QAbstractItemModel* source)
{
    m_table = qobject_cast<const TransactionTableModel*>(source);
    QSortFilterProxyModel::setSourceModel(source);
}

bool TransactionFilterProxy::recordMatchesSearch(const interfaces::WalletTxRow& rec) const
{
    if (m_search_text.isEmpty()) return true;
    if (m_search_ascii.empty() || !IsAscii(rec.address)) {
        // A text beyond ASCII: Qt's case folding decides, as for any text.
        return QString::fromStdString(rec.address).contains(m_search_text, Qt::CaseInsensitive) ||
               m_table->labelOf(rec.address).contains(m_search_text, Qt::CaseInsensitive) ||
               QString::fromStdString(rec.hash.ToText()).contains(m_search_text, Qt::CaseInsensitive);
    }
    if (AsciiContains(rec.address, m_search_ascii)) return true;
    if (m_table->labelOf(rec.address).contains(m_search_text, Qt::CaseInsensitive)) return true;
    // The id is lower-case hexadecimal: only such a text can be found in it.
    return m_search_hex && AsciiContains(rec.hash.ToText(), m_search_ascii);
}

bool TransactionFilterProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // The table's own records: the same tests as on its roles below, without a variant for each.
    if (const interfaces::WalletTxRow* rec = m_table && !sourceParent.isValid() ? m_table->rowRecord(sourceRow) : nullptr) {
        if (!m_show_conflicted && rec->status_kind == int(StatusKind::Conflicted)) return false;
        if (!(m_type_mask & typeBit(rec->type))) return false;
        if (rec->involves_watch_only && m_watch_only_mode == NoWatchOnly) return false;
        if (!rec->involves_watch_only && m_watch_only_mode == OnlyWatchOnly) return false;
        const qint64 time = qint64(uint32_t(rec->time));
        if (time * 1000 < m_from_ms || time * 1000 > m_to_ms) return false;
        if (!recordMatchesSearch(*rec)) return false;
        return std::llabs(qint64(rec->credit + rec->debit + rec->fee)) >= m_min_amount;
    }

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

bool TransactionFilterProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // The date column's sort value (the time) read from the table's times: sorting every row asks for it often.
    if (m_table && left.model() == m_table && right.model() == m_table && sortRole() == Qt::EditRole &&
        left.column() == TransactionTableModel::DateColumn && right.column() == TransactionTableModel::DateColumn) {
        return m_table->rowTime(left.row()) < m_table->rowTime(right.row());
    }
    // The amount column's (the net amount) from the table's net amounts, in the same way.
    if (m_table && left.model() == m_table && right.model() == m_table && sortRole() == Qt::EditRole &&
        left.column() == TransactionTableModel::AmountColumn && right.column() == TransactionTableModel::AmountColumn) {
        return m_table->rowNet(left.row()) < m_table->rowNet(right.row());
    }
    // The type column's (a text per record type) compared as the default does, each type's text made once.
    if (m_table && left.model() == m_table && right.model() == m_table && sortRole() == Qt::EditRole &&
        left.column() == TransactionTableModel::TypeColumn && right.column() == TransactionTableModel::TypeColumn) {
        const interfaces::WalletTxRow* a = m_table->rowRecord(left.row());
        const interfaces::WalletTxRow* b = m_table->rowRecord(right.row());
        if (a && b) return typeTextLess(*a, *b);
    }
    // The label column's (the label and address text) from the table's texts made once for every row.
    if (m_table && left.model() == m_table && right.model() == m_table && sortRole() == Qt::EditRole &&
        left.column() == TransactionTableModel::LabelColumn && right.column() == TransactionTableModel::LabelColumn) {
        // Regardless of case, the texts are compared folded: as the default does, without folding every character of
        // both texts in each comparison.
        const bool locale_aware = isSortLocaleAware();
        const bool folded = !locale_aware && sortCaseSensitivity() == Qt::CaseInsensitive;
        const std::vector<QString>& texts = m_table->labelSortKeys(folded);
        if (const std::vector<int>* ranks = folded ? m_table->labelSortRanks() : nullptr) {
            return (*ranks)[size_t(left.row())] < (*ranks)[size_t(right.row())];
        }
        const QString& left_text = texts[size_t(left.row())];
        const QString& right_text = texts[size_t(right.row())];
        if (locale_aware) return left_text.localeAwareCompare(right_text) < 0;
        return left_text.compare(right_text, folded ? Qt::CaseSensitive : sortCaseSensitivity()) < 0;
    }
    return QSortFilterProxyModel::lessThan(left, right);
}

const QString& TransactionFilterProxy::typeSortText(const interfaces::WalletTxRow& rec) const
{
    // The texts follow the language, which a running program does not change.
    auto it = m_type_texts.find(rec.type);
    if (it == m_type_texts.end()) it = m_type_texts.emplace(rec.type, TransactionTableModel::typeText(rec)).first;
    return it->second;
}

bool TransactionFilterProxy::typeTextLess(const interfaces::WalletTxRow& a, const interfaces::WalletTxRow& b) const
{
    const bool locale_aware = isSortLocaleAware();
    const auto compare = [&] {
        const QString& left_text = typeSortText(a);
        const QString& right_text = typeSortText(b);
        if (locale_aware) return left_text.localeAwareCompare(right_text) < 0;
        return left_text.compare(right_text, sortCaseSensitivity()) < 0;
    };
    if (a.type < 0 || a.type >= TYPE_ORDER_SIZE || b.type < 0 || b.type >= TYPE_ORDER_SIZE) return compare();
    // One type has one text: the order of two types is the same in every comparison of the sort.
    const int way = (locale_aware ? 2 : 0) + (sortCaseSensitivity() == Qt::CaseSensitive ? 1 : 0);
    if (way != m_type_order_way) {
        std::memset(m_type_order, -1, sizeof(m_type_order));
        m_type_order_way = way;
    }
    signed char& order = m_type_order[a.type][b.type];
    if (order < 0) order = compare() ? 1 : 0;
    return order == 1;
}

void TransactionFilterProxy::setSearchText(const QString& text)
{
    if (m_search_text == text) return;
    m_search_text = text;
    m_search_ascii.clear();
    m_search_hex = false;
    const QByteArray latin = text.toLatin1();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; })) {
        for (const char c : latin) m_search_ascii.push_back(AsciiLower(c));
        m_search_hex = m_search_ascii.size() <= 64 && std::all_of(m_search_ascii.begin(), m_search_ascii.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
    }
    refilter();
}

void TransactionFilterProxy::refilter()
{
    // Told as rows leaving, a search that keeps rows spread over the history costs the views a removal for each
    // run of rows between them, each in proportion to the rows shown: a new layout is one pass.
    invalidate();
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
