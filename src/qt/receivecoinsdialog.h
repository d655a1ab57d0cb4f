// The receive page of one wallet: a form that makes payment requests to new
// receiving addresses, and the list of the requests stored in the wallet.
#ifndef VORN_QT_RECEIVECOINSDIALOG_H
#define VORN_QT_RECEIVECOINSDIALOG_H

#include <QDialog>
#include <QItemSelection>
#include <QModelIndex>
#include <QPoint>

class PlatformStyle;
class WalletModel;
class QMenu;
class QResizeEvent;

namespace GUIUtil {
class TableViewLastColumnResizingFixer;
}

namespace Ui {
class ReceiveCoinsDialog;
}

class ReceiveCoinsDialog : public QDialog
{
    Q_OBJECT

public:
    enum ColumnWidths {
        DATE_COLUMN_WIDTH = 130,
        LABEL_COLUMN_WIDTH = 120,
        AMOUNT_MINIMUM_COLUMN_WIDTH = 180,
        MINIMUM_COLUMN_WIDTH = 130,
    };

    explicit ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent = nullptr);
    ~ReceiveCoinsDialog() override;

    void attachWalletModel(WalletModel* model);

public Q_SLOTS:
    // Public slots beside the overridden accept and reject, so code outside the dialog can call or
    // connect to this one directly.
    void clear();
    void reject() override;
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private Q_SLOTS:
    // Qt's connectSlotsByName, which a generated setupUi runs, matches names of the form
    // on_object_signal. Renaming one of these four slots, or its widget in the form, drops the
    // connection without a compile error.
    void on_receiveButton_clicked();
    void on_showRequestButton_clicked();
    void on_removeRequestButton_clicked();
    void on_recentRequestsView_doubleClicked(const QModelIndex& index);
    // The name lacks the on_ prefix, so that matching passes it over and it needs an explicit
    // connect. A view gets a new selection model with setModel, so such a connection has to follow
    // that call.
    void recentRequestsView_selectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void updateDisplayUnit();
    void showMenu(const QPoint& point);
    void copyURI();
    void copyLabel();
    void copyMessage();
    void copyAmount();
    void useBech32Clicked();
    void useMWEBClicked();

private:
    QModelIndex currentRequestIndex() const;
    void copyRequestColumn(int column);
    void openRequestWindow(int row);
    void updateReceiveButton();

    Ui::ReceiveCoinsDialog* ui;
    GUIUtil::TableViewLastColumnResizingFixer* m_column_fixer{nullptr};
    // Null at first, since the constructor takes no model.
    WalletModel* m_model{nullptr};
    QMenu* m_context_menu;
    const PlatformStyle* m_platform_style;
};

#endif // VORN_QT_RECEIVECOINSDIALOG_H
