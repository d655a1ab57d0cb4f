// The payment requests of the receive page: stored in the wallet as "rr"
// destination values, listed newest first until sorted.
#ifndef VORN_QT_RECENTREQUESTSTABLEMODEL_H
#define VORN_QT_RECENTREQUESTSTABLEMODEL_H

#include <qt/sendcoinsrecipient.h>

#include <QAbstractTableModel>
#include <QDateTime>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

class WalletTableSource;

/** One stored payment request. */
class ReceiveRequestRecord
{
public:
    static constexpr int32_t CURRENT_VERSION = 1;

    int32_t version{CURRENT_VERSION};
    int64_t id{0};
    QDateTime date;
    SendCoinsRecipient recipient;

    /** The stored form; the recipient's own version travels with it. */
    std::string serialize() const;
    /** False when the bytes do not hold a whole record; bytes after it are ignored. */
    static bool deserialize(const std::string& bytes, ReceiveRequestRecord& record);
};

/** Orders records by one column of the model; other columns order by id. */
class RequestRowOrder
{
public:
    RequestRowOrder(int column, Qt::SortOrder order) : m_column(column), m_order(order) {}
    bool operator()(const ReceiveRequestRecord& left, const ReceiveRequestRecord& right) const;

private:
    int m_column;
    Qt::SortOrder m_order;
};

class RecentRequestsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /** The requests stored in the source's wallet; the parent (the wallet model) owns it. */
    RecentRequestsTableModel(WalletTableSource& source, QObject* parent);

    enum ColumnIndex {
        Date = 0,
        Label = 1,
        Message = 2,
        Amount = 3,
    };

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const ReceiveRequestRecord& recordAt(int row) const { return m_rows[row]; }

    /** Stores a new request and lists it in row 0; false (nothing listed) when the wallet refused the store. */
    bool storeNewRequest(const SendCoinsRecipient& recipient);

    QString amountHeaderText() const;

public Q_SLOTS:
    void updateDisplayUnit();

private:
    void restoreRequest(const std::string& bytes);
    void prependEntry(const ReceiveRequestRecord& record);
    void refreshAmountHeader();

    WalletTableSource& m_source;
    QStringList m_columns;
    std::vector<ReceiveRequestRecord> m_rows;
    int64_t m_next_id{0};
};

#endif // VORN_QT_RECENTREQUESTSTABLEMODEL_H
