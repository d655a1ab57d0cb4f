// One side of a wallet's address book (sending entries or own receiving
// addresses), as a window to manage it or as a modal chooser of one address.
#ifndef VORN_QT_ADDRESSBOOKPAGE_H
#define VORN_QT_ADDRESSBOOKPAGE_H

#include <QDialog>
#include <QSortFilterProxyModel>
#include <QString>

class AddressTableModel;
class PlatformStyle;

QT_BEGIN_NAMESPACE
class QAction;
class QItemSelection;
class QMenu;
class QModelIndex;
QT_END_NAMESPACE

namespace Ui {
class AddressBookPage;
}

/** Keeps the rows of one kind whose label or address the wildcard filter matches, case ignored. */
class AddressBookSortFilterProxyModel : public QSortFilterProxyModel
{
public:
    AddressBookSortFilterProxyModel(const QString& kind, QObject* parent);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    const QString m_kind;
};

class AddressBookPage : public QDialog
{
    Q_OBJECT

public:
    enum AddressBookRole {
        Pick = 0,   //!< a modal chooser: the caller reads chosenAddress
        Manage = 1, //!< a window to search, copy, edit, add, delete and export
    };

    enum AddressBookSide {
        SendSide = 0,
        ReceiveSide = 1,
    };

    AddressBookPage(const PlatformStyle* platform_style, AddressBookRole role, AddressBookSide side,
                    QWidget* parent = nullptr);
    ~AddressBookPage() override;

    void attachTableModel(AddressTableModel* model);
    /** The address of the row selected when the page closed. */
    const QString& chosenAddress() const { return m_chosen_address; }

public Q_SLOTS:
    void done(int retval) override;

private Q_SLOTS:
    void on_deleteAddress_clicked();
    void on_newAddress_clicked();
    void on_copyAddress_clicked();
    void onCopyLabelAction();
    void onEditAction();
    void on_exportButton_clicked();
    void selectionChanged();
    void contextualMenu(const QPoint& point);
    /** Selects a row inserted into the source once, when it holds the address remembered after adding. */
    void selectNewAddress(const QModelIndex& parent, int begin, int /*end*/);

private:
    /** Selects the proxy row of the remembered address when the table shows it, then forgets it. */
    bool selectRememberedAddress(const QModelIndex& proxy_index);

    Ui::AddressBookPage* const ui;
    AddressTableModel* m_model{nullptr};
    const AddressBookRole m_role;
    const AddressBookSide m_side;
    QString m_chosen_address;
    AddressBookSortFilterProxyModel* m_proxy{nullptr};
    QMenu* m_context_menu;
    QAction* m_delete_action;
    QString m_new_address_to_select;
};

using AddressBookRole = AddressBookPage::AddressBookRole;
using AddressBookSide = AddressBookPage::AddressBookSide;

#endif // VORN_QT_ADDRESSBOOKPAGE_H
