// The coin control dialog: the wallet's spendable and locked outputs, as a
// list or grouped by receiving address, ticked into the send page's coin
// selection, with locking, copies of row data and the figures of the choice.
// The rows are read and sorted beside the GUI thread and added to the tree a
// slice at a time, so that a wallet of many coins never holds the window.
#ifndef VORN_QT_COINCONTROLDIALOG_H
#define VORN_QT_COINCONTROLDIALOG_H

#include <amount.h>
#include <mw/models/wallet/Coin.h>
#include <primitives/transaction.h>

#include <QDialog>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTreeWidgetItem>

#include <future>
#include <memory>
#include <optional>
#include <variant>

class PlatformStyle;
class WalletModel;
struct CoinTreeRow;
struct CoinTreeRead;

namespace wallet {
class CoinSelectionControl;
} // namespace wallet

namespace Ui {
class CoinControlDialog;
}

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QAction;
class QMenu;
class QWidget;
QT_END_NAMESPACE

/** A row of the coin tree; amount, date and depth columns sort by their numeric keys. */
class CCoinControlWidgetItem : public QTreeWidgetItem
{
public:
    using QTreeWidgetItem::QTreeWidgetItem;

    bool operator<(const QTreeWidgetItem& other) const override;
};

/** The output a row stands for, as the wallet would spend it. */
struct CoinControlInput {
    OutputIndex index;
    //! The transparent output (value and script), or the wallet's MWEB coin.
    std::variant<CTxOut, mw::Coin> output;
};

class CoinControlDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column {
        COLUMN_CHECKBOX = 0,
        COLUMN_AMOUNT = 1,
        COLUMN_LABEL = 2,
        COLUMN_ADDRESS = 3,
        COLUMN_DATE = 4,
        COLUMN_CONFIRMATIONS = 5,
        COLUMN_COUNT = 6,
    };

    /** Item data of the address column of output rows. */
    enum OutputRole {
        OutputTxHashRole = Qt::UserRole,
        OutputPositionRole,
        OutputScriptRole,
        MwebOutputIdRole,
    };

    /** Edits coin_control in place; the settings, model and style must outlive the dialog. */
    CoinControlDialog(wallet::CoinSelectionControl& coin_control, WalletModel* model, const PlatformStyle* platform_style,
                      QWidget* parent = nullptr);
    ~CoinControlDialog() override;

    /**
     * Refills the tree from the wallet in the current mode and sort: the rows are read beside the GUI thread, then
     * added a slice at a time (filled is emitted once every row is in).
     */
    void rebuildView();
    /** Whether the tree is being refilled. */
    bool isFilling() const { return m_filling; }
    /** The most rows (groups with their outputs in tree mode) one slice of a fill adds; at least one. */
    void setSliceRows(int rows);
    /** Sorts the tree by the column and order and remembers them. */
    void applySort(int column, Qt::SortOrder order);

    /** A row of a transparent output. */
    static bool IsOutpoint(const QTreeWidgetItem* item);
    /** A row of an MWEB output. */
    static bool IsMWEB(const QTreeWidgetItem* item);
    /** The output of an output row (transparent or MWEB). */
    static OutputIndex BuildOutputIndex(const QTreeWidgetItem* item);
    /** The spendable input of an output row; none for an MWEB output the wallet no longer knows. */
    std::optional<CoinControlInput> BuildInputCoin(const QTreeWidgetItem* item) const;

    /** The send page's recipient amounts, in entry order. */
    static QList<CAmount> recipientAmounts;
    /** Whether some recipient pays the fee out of its amount. */
    static bool subtractFeeFromRecipients;

    /**
     * Computes the figures of the outputs chosen in coin_control (quantity,
     * amount, estimated bytes, fee, after fee, dust, change) and writes them
     * into the labels of the given dialog, found by object name. Chosen
     * outputs found spent leave the choice. Nothing without a model.
     */
    static void refreshFigures(wallet::CoinSelectionControl& coin_control, WalletModel* model, QWidget* dialog);

Q_SIGNALS:
    /** A slice of the fill was added: done of total rows are in the tree. */
    void fillProgressed(int done, int total);
    /** The tree holds every row of the wallet's last read, and the figures and locked count are refreshed. */
    void filled();

private Q_SLOTS:
    void showMenu(const QPoint& point);
    void copyAmount();
    void copyLabel();
    void copyAddress();
    void copyTransactionHash();
    void lockCoin();
    void unlockCoin();
    void clipboardQuantity();
    void clipboardAmount();
    void clipboardFee();
    void clipboardAfterFee();
    void clipboardBytes();
    void clipboardLowOutput();
    void clipboardChange();
    void radioTreeMode(bool checked);
    void radioListMode(bool checked);
    void viewItemChanged(QTreeWidgetItem* item, int column);
    void headerSectionClicked(int section);
    void buttonBoxClicked(QAbstractButton* button);
    void buttonSelectAllClicked();
    void updateLabelLocked();

private:
    /** Starts reading the rows for the current mode and sort; one at a time, a read asked for meanwhile follows it. */
    void startRead();
    /** Takes the finished read: stale, it is dropped for a new one; else its rows are added in slices. */
    void takeRead();
    void addSlice();
    void endFill();
    QTreeWidgetItem* makeItem(const CoinTreeRow& row);
    /** Shows the fill's progress, and keeps the controls that act on the whole tree off while it runs. */
    void showFilling(int done, int total);

    /** Text of the copy rule for row columns: a child row in tree mode falls back to its group. */
    QString rowTextOrGroup(int column) const;
    void showLockIcon(QTreeWidgetItem* item);

    Ui::CoinControlDialog* ui;
    wallet::CoinSelectionControl& m_coin_control;
    WalletModel* m_model;
    const PlatformStyle* m_platform_style;
    int m_sort_column{COLUMN_AMOUNT};
    Qt::SortOrder m_sort_order{Qt::DescendingOrder};
    QMenu* m_context_menu;
    QTreeWidgetItem* m_context_item{nullptr};
    QAction* m_copy_transaction_hash_action;
    QAction* m_lock_action;
    QAction* m_unlock_action;

    //! Receives the end of a read; goes after the read was waited for, dropping a call the read posted.
    std::unique_ptr<QObject> m_read_context;
    std::future<std::unique_ptr<CoinTreeRead>> m_read;
    //! Bumped by every refill; a read made for an older one is not shown.
    quint64 m_generation{0};
    //! The rows being added, and the next of them.
    std::unique_ptr<CoinTreeRead> m_rows;
    size_t m_next_row{0};
    bool m_filling{false};
    int m_slice_rows;
    QElapsedTimer m_fill_started;
};

#endif // VORN_QT_COINCONTROLDIALOG_H
