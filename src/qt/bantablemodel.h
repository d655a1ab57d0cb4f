// The table of banned subnets behind the debug window's ban list: a snapshot
// of the node's ban map, taken again on every refresh and sort.
#ifndef VORN_QT_BANTABLEMODEL_H
#define VORN_QT_BANTABLEMODEL_H

#include <interfaces/node.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <memory>
#include <vector>

struct BanRow {
    CSubNet subnet;
    CBanRecord banEntry;
};

/** The rows in display order and the sort that orders them; a negative column keeps the ban map's order. */
struct BanTableCache {
    std::vector<BanRow> rows;
    int sortColumn{-1};
    Qt::SortOrder sortOrder{Qt::AscendingOrder};

    void reload(interfaces::Node& node);
};

class BanTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum ColumnIndex {
        Address = 0,
        Bantime = 1,
    };

    BanTableModel(interfaces::Node& node, QObject* parent = nullptr);
    ~BanTableModel() override;

    bool hasEntries() const { return !m_cache->rows.empty(); }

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
    const BanRow* rowAt(int row) const;

    interfaces::Node& m_node;
    QStringList m_columns;
    std::unique_ptr<BanTableCache> m_cache;
};

#endif // VORN_QT_BANTABLEMODEL_H
