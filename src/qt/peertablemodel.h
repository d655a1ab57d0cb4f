// The table of connected peers behind the debug window's peers view: one row
// per peer, re-read from the node as a whole on every refresh, optionally
// sorted by a column, with the row of each peer id at hand.
#ifndef VORN_QT_PEERTABLEMODEL_H
#define VORN_QT_PEERTABLEMODEL_H

#include <interfaces/node.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

/** One peer's row: its connection snapshot and the peer logic's statistics, when they could be read. */
struct PeerStatsRecord {
    CNodeSnapshot nodeStats;
    CPeerSyncStats nodeStateStats;
    bool fNodeStateStatsAvailable{false};
};

class PeerTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        NetNodeId = 0,
        Address = 1,
        Ping = 2,
        Sent = 3,
        Received = 4,
        Subversion = 5,
    };

    PeerTableModel(interfaces::Node& node, QObject* parent = nullptr);
    ~PeerTableModel() override;

    /** The row's record, valid until the next refresh; null outside the rows. */
    const PeerStatsRecord* rowRecord(int row) const;
    /** The peer's row in the current rows, -1 when none holds it. */
    int rowOfPeer(NodeId id) const;
    void resumeRefresh();
    void pauseRefresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order) override;

public Q_SLOTS:
    void refresh();

private:
    void reload();

    interfaces::Node& m_node;
    QStringList m_columns;
    std::vector<std::unique_ptr<PeerStatsRecord>> m_rows;
    int m_sort_column{-1};
    Qt::SortOrder m_sort_order{Qt::AscendingOrder};
    std::map<NodeId, int> m_row_of_peer;
    QTimer* m_timer{nullptr};
};

#endif // VORN_QT_PEERTABLEMODEL_H
