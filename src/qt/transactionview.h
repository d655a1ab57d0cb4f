// The transaction history page of one wallet: a filter bar over a sortable
// table of the wallet's transaction rows, a context menu of actions on the
// selected transaction and the CSV export of what the filters let through.
#ifndef VORN_QT_TRANSACTIONVIEW_H
#define VORN_QT_TRANSACTIONVIEW_H

#include <uint256.h>

#include <QDate>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>

class CSVModelWriter;
class PlatformStyle;
class TransactionFilterProxy;
class WalletModel;

namespace GUIUtil {
class TableViewLastColumnResizingFixer;
}

QT_BEGIN_NAMESPACE
class QAction;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTableView;
QT_END_NAMESPACE

class TransactionView : public QWidget
{
    Q_OBJECT

public:
    TransactionView(const PlatformStyle* platform_style, QWidget* parent = nullptr);

    void attachWalletModel(WalletModel* model);

    //! Where the date choices read the current local date; the system clock unless replaced.
    //! The range editors are reset to the week up to the new source's today.
    void setTodaySource(std::function<QDate()> today);

    enum DateEnum {
        All = 0,
        Today = 1,
        ThisWeek = 2,
        ThisMonth = 3,
        LastMonth = 4,
        ThisYear = 5,
        Range = 6,
    };

    enum ColumnWidths {
        STATUS_COLUMN_WIDTH = 30,
        WATCHONLY_COLUMN_WIDTH = 23,
        DATE_COLUMN_WIDTH = 120,
        TYPE_COLUMN_WIDTH = 113,
        AMOUNT_MINIMUM_COLUMN_WIDTH = 120,
        MINIMUM_COLUMN_WIDTH = 23,
    };

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

Q_SIGNALS:
    void doubleClicked(const QModelIndex& index);
    void message(const QString& title, const QString& message, unsigned int style);
    void bumpedFee(const uint256& txid);

private Q_SLOTS:
    void contextualMenu(const QPoint& point);
    void dateRangeChanged();
    void showDetails();
    void copyAddress();
    void editLabel();
    void copyLabel();
    void copyAmount();
    void copyTxID();
    void copyTxHex();
    void copyTxPlainText();
    void openThirdPartyTxUrl(const QString& url);
    void updateWatchOnlyColumn(bool fHaveWatchOnly);
    void abandonTx();
    void bumpFee();
    void rebroadcastTx();

public Q_SLOTS:
    void chooseDate(int idx);
    void chooseType(int idx);
    void chooseWatchonly(int idx);
    void changedAmount();
    void changedSearch();
    void exportClicked();
    void focusTransaction(const QModelIndex& idx);
    void focusTransaction(const uint256& txid);

private:
    // The steps of the constructor: the filters above the table, the table under them, the row menu, the signals.
    QHBoxLayout* buildFilterRow();
    void buildTable(QHBoxLayout* filter_row);
    void buildContextMenu();
    void connectControls();
    bool showsButtonImages() const;
    //! Writes every row of the history, read by now, to the file, in slices.
    void startExport(const QString& filename);
    //! The export's next slice of rows, and its end: the file closed and the result told.
    void continueExport();
    void finishExport();
    QWidget* buildDateRangeBar();
    //! The id of the first selected row; false without a selected row.
    bool selectedTxid(uint256& txid, QString& id_text) const;

    WalletModel* m_model{nullptr};
    TransactionFilterProxy* m_proxy{nullptr};
    QTableView* m_table;
    //! Shown above the table while the history is still being read.
    QLabel* m_loading_note;
    QComboBox* m_date_choice;
    QComboBox* m_type_choice;
    QComboBox* m_watch_only_choice;
    QLineEdit* m_search;
    QLineEdit* m_min_amount;
    QMenu* m_context_menu;
    QFrame* m_date_range_bar;
    QDateTimeEdit* m_date_from;
    QDateTimeEdit* m_date_to;
    QAction* m_abandon_action;
    QAction* m_bump_fee_action;
    QAction* m_rebroadcast_action;
    QAction* m_copy_address_action;
    QAction* m_copy_label_action;
    GUIUtil::TableViewLastColumnResizingFixer* m_column_fixer{nullptr};
    const PlatformStyle* m_platform_style;
    std::function<QDate()> m_today;
    //! The export running, written in slices; null when none runs.
    CSVModelWriter* m_export{nullptr};
    //! Set while an export waits for the history's read.
    QMetaObject::Connection m_export_wait;
    QString m_export_path;
    QElapsedTimer m_export_clock;
};

#endif // VORN_QT_TRANSACTIONVIEW_H
