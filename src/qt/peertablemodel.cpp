/*
 * Keeps a sorted snapshot of the node's peers for a table view. The timer, sort and the
 * constructor all go through refresh, which wraps reload in the layout signals; reload replaces
 * the rows, sorts them and rebuilds the map from peer id to row. Record pointers, whether from
 * rowRecord or inside an index, die with the next refresh, so code that outlives one must go back
 * through a row number or a peer id.
 */
#include <qt/peertablemodel.h>

#include <qt/guiutil.h>

#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <utility>

namespace {

constexpr int REFRESH_INTERVAL_MS = 250;
// Right-aligned, vertically centred.
constexpr unsigned int NUMBER_ALIGNMENT = Qt::AlignRight | Qt::AlignVCenter;

/** Whether row a goes before row b for the column and order. */
class PeerRowOrder
{
public:
    PeerRowOrder(int column, Qt::SortOrder order) : m_column(column), m_order(order) {}

    // Descending order swaps the operands instead of negating the result, so equal rows are "not
    // before" each other both ways, as std::stable_sort requires. With ids 3 and 7 descending, the
    // test for 7 before 3 becomes 3 < 7, true, so 7 comes first.
    bool operator()(const std::unique_ptr<PeerStatsRecord>& left, const std::unique_ptr<PeerStatsRecord>& right) const
    {
        const CNodeSnapshot* a = &left->nodeStats;
        const CNodeSnapshot* b = &right->nodeStats;
        if (m_order == Qt::DescendingOrder) std::swap(a, b);
        switch (m_column) {
        case PeerTableModel::NetNodeId:
            return a->nodeid < b->nodeid;
        case PeerTableModel::Address:
            return a->addrName < b->addrName;
        case PeerTableModel::Ping:
            return a->m_min_ping_usec < b->m_min_ping_usec;
        case PeerTableModel::Sent:
            return a->nSendBytes < b->nSendBytes;
        case PeerTableModel::Received:
            return a->nRecvBytes < b->nRecvBytes;
        case PeerTableModel::Subversion:
            return a->cleanSubVer < b->cleanSubVer;
        }
        // An unknown column makes the rows equal, and the stable sort then keeps the node's order.
        return false;
    }

private:
    int m_column;
    Qt::SortOrder m_order;
};

} // namespace

PeerTableModel::PeerTableModel(interfaces::Node& node, QObject* parent) : QAbstractTableModel(parent), m_node(node)
{
    // The order must match ColumnIndex, since headerData uses the column number as the position in
    // this list.
    m_columns << tr("NodeId") << tr("Node/Service") << tr("Ping") << tr("Sent") << tr("Received") << tr("User Agent");
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &PeerTableModel::refresh);
    m_timer->setInterval(REFRESH_INTERVAL_MS);
    // Fills the table once. The timer is set up but not started, so further updates wait for
    // resumeRefresh or a sort.
    refresh();
}

PeerTableModel::~PeerTableModel() = default;

const PeerStatsRecord* PeerTableModel::rowRecord(int row) const
{
    if (row < 0 || row >= static_cast<int>(m_rows.size())) return nullptr;
    return m_rows[row].get();
}

// Peers change rows between refreshes, so the id is the way to find one again. A peer that has
// disconnected gives -1 after the next refresh.
int PeerTableModel::rowOfPeer(NodeId id) const
{
    const auto it = m_row_of_peer.find(id);
    return it == m_row_of_peer.end() ? -1 : it->second;
}

void PeerTableModel::resumeRefresh()
{
    m_timer->start();
}

void PeerTableModel::pauseRefresh()
{
    m_timer->stop();
}

int PeerTableModel::rowCount(const QModelIndex&) const
{
    return static_cast<int>(m_rows.size());
}

int PeerTableModel::columnCount(const QModelIndex&) const
{
    return m_columns.size();
}

QModelIndex PeerTableModel::index(int row, int column, const QModelIndex&) const
{
    const PeerStatsRecord* record = rowRecord(row);
    // The pointer is good until the next refresh. A row outside the table gives an invalid index;
    // the column is not checked here, and data answers an unknown one with an empty value.
    return record ? createIndex(row, column, const_cast<PeerStatsRecord*>(record)) : QModelIndex();
}

QVariant PeerTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return QVariant();
    // Every refresh frees the rows while a view's persistent indexes keep
    // their row numbers: the row is looked up again, never taken from the
    // index's pointer.
    const PeerStatsRecord* record = rowRecord(index.row());
    if (!record) return QVariant();
    const CNodeSnapshot& stats = record->nodeStats;
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case NetNodeId:
            return QVariant::fromValue<qint64>(stats.nodeid);
        case Address:
            // Down arrow for an inbound peer, up arrow for an outbound one. Sorting compares the
            // bare address, so the arrow does not group the rows.
            return QString(stats.fInbound ? QStringLiteral("\u2193 ") : QStringLiteral("\u2191 ")) +
                   QString::fromStdString(stats.addrName);
        case Ping:
            // Sorting uses the raw number too, not this text, so 9 comes before 10.
            return GUIUtil::pingMsText(stats.m_min_ping_usec);
        case Sent:
            return GUIUtil::byteCountText(stats.nSendBytes);
        case Received:
            return GUIUtil::byteCountText(stats.nRecvBytes);
        case Subversion:
            return QString::fromStdString(stats.cleanSubVer);
        }
        return QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        switch (index.column()) {
        case Ping:
        case Sent:
        case Received:
            return QVariant(NUMBER_ALIGNMENT);
        }
        return QVariant();
    }
    return QVariant();
}

QVariant PeerTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return QVariant();
}

Qt::ItemFlags PeerTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

void PeerTableModel::sort(int column, Qt::SortOrder order)
{
    // Stored so that later timer refreshes keep the order. Until the first call the column is -1
    // and the rows stay in the node's order.
    m_sort_column = column;
    m_sort_order = order;
    refresh();
}

void PeerTableModel::reload()
{
    // Frees the old records, which ends the life of pointers handed out earlier.
    m_rows.clear();
    interfaces::Node::PeerStatsList list;
    m_node.peerStatsList(list);
    m_rows.reserve(list.size());
    for (auto& [snapshot, available, sync_stats] : list) {
        auto record = std::make_unique<PeerStatsRecord>();
        // The list is local and thrown away at the end, so its contents can be moved out.
        record->nodeStats = std::move(snapshot);
        record->fNodeStateStatsAvailable = available;
        record->nodeStateStats = std::move(sync_stats);
        m_rows.push_back(std::move(record));
    }
    // Has to come before the map is filled, because the map stores positions in the sorted rows.
    if (m_sort_column >= 0) std::stable_sort(m_rows.begin(), m_rows.end(), PeerRowOrder(m_sort_column, m_sort_order));
    m_row_of_peer.clear();
    int row = 0;
    for (const auto& record : m_rows) {
        m_row_of_peer.emplace(record->nodeStats.nodeid, row);
        ++row;
    }
}

// The two signals must enclose the whole change, so that attached views drop their cached layout
// and read the rows again. Peer count and order may both differ afterwards.
void PeerTableModel::refresh()
{
    Q_EMIT layoutAboutToBeChanged();
    reload();
    Q_EMIT layoutChanged();
}
