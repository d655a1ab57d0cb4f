// Filters and sorts the rows of a transaction table model for a view.
#ifndef VORN_QT_TRANSACTIONFILTERPROXY_H
#define VORN_QT_TRANSACTIONFILTERPROXY_H

#include <amount.h>

#include <QDateTime>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <map>
#include <string>

class TransactionTableModel;
namespace interfaces {
struct WalletTxRow;
} // namespace interfaces

class TransactionFilterProxy : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit TransactionFilterProxy(QObject* parent = nullptr);

    //! The widest date window: UNIX times 0 and 2^32 - 1.
    static const QDateTime EARLIEST_DATE;
    static const QDateTime LATEST_DATE;
    static constexpr uint32_t ALL_TYPES_MASK = 0xFFFFFFFF;

    static uint32_t typeBit(int type) { return type >= 0 && type < 32 ? 1u << type : 0; }

    enum WatchOnlyMode {
        Any = 0,
        OnlyWatchOnly = 1,
        NoWatchOnly = 2,
    };

    /** Both ends are inclusive; always re-filters. */
    void setDateWindow(const QDateTime& from, const QDateTime& to);
    /** Re-filters only when the text changes. */
    void setSearchText(const QString& text);
    void setTypeMask(uint32_t mask);
    /** Rows whose absolute net amount is below this are hidden. */
    void setMinimumAmount(const CAmount& minimum);
    void setWatchOnlyMode(WatchOnlyMode mode);
    void setShowConflicted(bool show);
    /** -1 for none. Takes effect at the next row count; views are not told. */
    void setRowLimit(int limit);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    void setSourceModel(QAbstractItemModel* source) override;

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex& source_parent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    //! The type column's text of the record, as the sort compares it.
    const QString& typeSortText(const interfaces::WalletTxRow& rec) const;
    //! Whether a's type text sorts before b's, each pair of types compared once for the sort's way of comparing.
    bool typeTextLess(const interfaces::WalletTxRow& a, const interfaces::WalletTxRow& b) const;
    //! The search's tests on a transaction table model's record, without the model's roles.
    bool recordMatchesSearch(const interfaces::WalletTxRow& rec) const;
    //! Re-filters every row in one pass (the views are told of one new layout, not of each run of rows that left).
    void refilter();

private:
    //! The date window in milliseconds since the epoch.
    qint64 m_from_ms;
    qint64 m_to_ms;
    QString m_search_text;
    //! The search text in lower case when it is ASCII (then it matches an ASCII text as the ASCII lower case of
    //! that text holds it); else empty.
    std::string m_search_ascii;
    //! Whether the search text can be found in a transaction id (hexadecimal digits, at most its length).
    bool m_search_hex{false};
    //! The source, when it is a transaction table model: its records are read directly.
    const TransactionTableModel* m_table{nullptr};
    //! The type column's text of each record type, made when a sort first needs it.
    mutable std::map<int, QString> m_type_texts;
    //! The order of two record types' texts: -1 unknown, 0 not before, 1 before; for m_type_order_way.
    static constexpr int TYPE_ORDER_SIZE{8};
    mutable signed char m_type_order[TYPE_ORDER_SIZE][TYPE_ORDER_SIZE];
    //! The way of comparing the order was found for: locale aware, then case sensitivity (-1: none yet).
    mutable int m_type_order_way{-1};
    uint32_t m_type_mask;
    WatchOnlyMode m_watch_only_mode;
    CAmount m_min_amount;
    int m_row_limit;
    bool m_show_conflicted;
};

#endif // VORN_QT_TRANSACTIONFILTERPROXY_H
