#include <qt/bantablemodel.h>

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace {

/** Whether the left row goes before the right one. */
class BanRowOrder
{
public:
    BanRowOrder(int column, Qt::SortOrder order) : m_column(column), m_order(order) {}

    bool operator()(const BanRow& left, const BanRow& right) const
    {
        const BanRow* a = &left;
        const BanRow* b = &right;
        if (m_order == Qt::DescendingOrder) std::swap(a, b);
        switch (m_column) {
        case BanTableModel::Address:
            return a->subnet.ToString() < b->subnet.ToString();
        case BanTableModel::Bantime:
            return a->banEntry.nBannedUntil < b->banEntry.nBannedUntil;
        }
        return false;
    }

private:
    int m_column;
    Qt::SortOrder m_order;
};

} // namespace

void BanTableCache::reload(interfaces::Node& node)
{
    banmap_t bans;
    node.bannedEntries(bans);
    rows.clear();
    rows.reserve(bans.size());
    for (const auto& [subnet, entry] : bans) rows.push_back(BanRow{subnet, entry});
    if (sortColumn >= 0) std::stable_sort(rows.begin(), rows.end(), BanRowOrder(sortColumn, sortOrder));
}

BanTableModel::BanTableModel(interfaces::Node& node, QObject* parent)
    : QAbstractTableModel(parent), m_node(node), m_cache(std::make_unique<BanTableCache>())
{
    m_columns << tr("IP/Netmask") << tr("Banned Until");
    refresh();
}

BanTableModel::~BanTableModel() = default;

const BanRow* BanTableModel::rowAt(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_cache->rows.size())) return nullptr;
    return &m_cache->rows[row];
}

int BanTableModel::rowCount(const QModelIndex&) const
{
    return static_cast<int>(m_cache->rows.size());
}

int BanTableModel::columnCount(const QModelIndex&) const
{
    return m_columns.size();
}

QModelIndex BanTableModel::index(int row, int column, const QModelIndex&) const
{
    const BanRow* record = rowAt(row);
    return record ? createIndex(row, column, const_cast<BanRow*>(record)) : QModelIndex();
}

QVariant BanTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    // Rows are replaced on every refresh while a view's persistent indexes
    // keep their row numbers: the row is looked up again, never taken from
    // the index's pointer.
    const BanRow* record = rowAt(index.row());
    if (!record) return QVariant();
    switch (index.column()) {
    case Address:
        return QString::fromStdString(record->subnet.ToString());
    case Bantime: {
        QDateTime until = QDateTime::fromMSecsSinceEpoch(0);
        until = until.addSecs(record->banEntry.nBannedUntil);
        return QLocale::system().toString(until, QLocale::LongFormat);
    }
    }
    return QVariant();
}

QVariant BanTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return QVariant();
}

Qt::ItemFlags BanTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void BanTableModel::sort(int column, Qt::SortOrder order)
{
    m_cache->sortColumn = column;
    m_cache->sortOrder = order;
    refresh();
}

void BanTableModel::refresh()
{
    Q_EMIT layoutAboutToBeChanged();
    m_cache->reload(m_node);
    Q_EMIT layoutChanged();
}
