/*
 * Runs the address book dialog, which lists either sending or receiving addresses and is used both
 * to manage them and to pick one. The constructor fixes role and side; attachTableModel then puts
 * a filtering, sorting proxy between the table model and the view. View rows are therefore proxy
 * rows and must be mapped before they are used on the source model. An address added through the
 * dialog is remembered until its row shows up in the proxy, whichever of two paths notices it
 * first. Closing goes through done, which records the selected address and settles the result
 * code.
 */
#include <qt/addressbookpage.h>

#include <qt/addresstablemodel.h>
#include <qt/csvmodelwriter.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>

#include <ui_addressbookpage.h>

#include <QAction>
#include <QCursor>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QRegExp>

// The kind is fixed for the life of the proxy, while the search pattern can change at any time.
// Both case settings apply to searching and sorting only; the kind comparison in filterAcceptsRow
// stays case sensitive.
AddressBookSortFilterProxyModel::AddressBookSortFilterProxyModel(const QString& kind, QObject* parent)
    : QSortFilterProxyModel(parent), m_kind(kind)
{
    // Re-filters and re-sorts when the source changes, so inserted or edited entries take their
    // place without an explicit refresh.
    setDynamicSortFilter(true);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

// A row must be of the right kind and must also match the search in its address or its label. The
// kind is tested first, so a search can never bring in entries of the other side.
bool AddressBookSortFilterProxyModel::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    const QAbstractItemModel* model = sourceModel();
    const QModelIndex label = model->index(row, AddressTableModel::LabelColumn, parent);
    if (model->data(label, AddressTableModel::EntryKindRole).toString() != m_kind) return false;

    const QModelIndex address = model->index(row, AddressTableModel::AddressColumn, parent);
    const QRegExp filter = filterRegExp();
    // indexIn gives the offset of the first match or -1, so a match at the very start yields 0 and
    // has to count. The pattern isn't anchored: text in the middle of a label is found too.
    return filter.indexIn(model->data(address).toString()) >= 0 || filter.indexIn(model->data(label).toString()) >= 0;
}

AddressBookPage::AddressBookPage(const PlatformStyle* platform_style, AddressBookRole role, AddressBookSide side,
                                 QWidget* parent)
    : QDialog(parent), ui(new Ui::AddressBookPage), m_role(role), m_side(side)
{
    // Has to come first, since everything below uses the widgets it creates. It also connects
    // slots named on_<object>_<signal>, which is how the new and export buttons reach their
    // handlers without a connect here.
    ui->setupUi(this);

    if (platform_style && platform_style->showsButtonImages()) {
        ui->newAddress->setIcon(platform_style->tintedIconFromFile(":/icons/add"));
        ui->copyAddress->setIcon(platform_style->tintedIconFromFile(":/icons/editcopy"));
        ui->deleteAddress->setIcon(platform_style->tintedIconFromFile(":/icons/remove"));
        ui->exportButton->setIcon(platform_style->tintedIconFromFile(":/icons/export"));
    } else {
        ui->newAddress->setIcon(QIcon());
        ui->copyAddress->setIcon(QIcon());
        ui->deleteAddress->setIcon(QIcon());
        ui->exportButton->setIcon(QIcon());
    }

    switch (m_role) {
    case Pick:
        setWindowTitle(m_side == SendSide ? tr("Choose the address to send coins to")
                                          : tr("Choose the address to receive coins with"));
        connect(ui->tableView, &QTableView::doubleClicked, this, &QDialog::accept);
        // Double-clicking accepts the dialog in this role, so it must not open a cell editor as
        // well.
        ui->tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
        ui->tableView->setFocus();
        ui->closeButton->setText(tr("C&hoose"));
        ui->exportButton->hide();
        break;
    case Manage:
        setWindowTitle(m_side == SendSide ? tr("Sending addresses") : tr("Receiving addresses"));
        break;
    }

    switch (m_side) {
    case SendSide:
        ui->labelExplanation->setText(tr("These are your Vorn addresses for sending payments. Always check the amount "
                                         "and the receiving address before sending coins."));
        ui->deleteAddress->setVisible(true);
        ui->newAddress->setVisible(true);
        break;
    case ReceiveSide:
        ui->labelExplanation->setText(
            tr("These are your Vorn addresses for receiving payments. Use the 'Create new receiving address' button "
               "in the receive tab to create new addresses.\nSigning is only possible with addresses of the type "
               "'legacy'."));
        ui->deleteAddress->setVisible(false);
        ui->newAddress->setVisible(false);
        break;
    }

    QAction* copy_address_action = new QAction(tr("&Copy Address"), this);
    QAction* copy_label_action = new QAction(tr("Copy &Label"), this);
    QAction* edit_action = new QAction(tr("&Edit"), this);
    // Created for both sides because selectionChanged uses it on either one; only the sending side
    // gets it in the menu.
    m_delete_action = new QAction(ui->deleteAddress->text(), this);

    m_context_menu = new QMenu(this);
    m_context_menu->addAction(copy_address_action);
    m_context_menu->addAction(copy_label_action);
    m_context_menu->addAction(edit_action);
    if (m_side == SendSide) m_context_menu->addAction(m_delete_action);
    m_context_menu->addSeparator();

    connect(copy_address_action, &QAction::triggered, this, &AddressBookPage::on_copyAddress_clicked);
    connect(copy_label_action, &QAction::triggered, this, &AddressBookPage::onCopyLabelAction);
    connect(edit_action, &QAction::triggered, this, &AddressBookPage::onEditAction);
    connect(m_delete_action, &QAction::triggered, this, &AddressBookPage::on_deleteAddress_clicked);
    connect(ui->tableView, &QWidget::customContextMenuRequested, this, &AddressBookPage::contextualMenu);
    connect(ui->closeButton, &QPushButton::clicked, this, &QDialog::accept);

    GUIUtil::addCloseKeyShortcut(this);
}

AddressBookPage::~AddressBookPage()
{
    delete ui;
}

// Handlers that need the model return early until this has run with a non-null one.
void AddressBookPage::attachTableModel(AddressTableModel* model)
{
    m_model = model;
    if (!model) return;

    // The text passed here must equal what the model returns for EntryKindRole, or the list stays
    // empty.
    m_proxy = new AddressBookSortFilterProxyModel(
        m_side == SendSide ? AddressTableModel::SendTypeText : AddressTableModel::ReceiveTypeText, this);
    m_proxy->setSourceModel(model);
    connect(ui->searchLineEdit, &QLineEdit::textChanged, m_proxy, &QSortFilterProxyModel::setFilterWildcard);

    ui->tableView->setModel(m_proxy);
    ui->tableView->sortByColumn(AddressTableModel::LabelColumn, Qt::AscendingOrder);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::LabelColumn, QHeaderView::Stretch);
    ui->tableView->horizontalHeader()->setSectionResizeMode(AddressTableModel::AddressColumn,
                                                            QHeaderView::ResizeToContents);

    // setModel gives the view a new selection model, so this connection can only be made after it.
    connect(ui->tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AddressBookPage::selectionChanged);
    // Slots run in connection order. The proxy hooked itself to the model in setSourceModel, so it
    // has already taken in the new row when selectNewAddress asks for its mapping.
    connect(model, &AddressTableModel::rowsInserted, this, &AddressBookPage::selectNewAddress);

    // No selection signal has fired yet, so the initial button state is set by hand.
    selectionChanged();
}

void AddressBookPage::on_copyAddress_clicked()
{
    GUIUtil::copySelectedCell(ui->tableView, AddressTableModel::AddressColumn);
}

void AddressBookPage::onCopyLabelAction()
{
    GUIUtil::copySelectedCell(ui->tableView, AddressTableModel::LabelColumn);
}

void AddressBookPage::onEditAction()
{
    if (!m_model || !ui->tableView->selectionModel()) return;
    const QModelIndexList rows = ui->tableView->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;

    EditAddressDialog dialog(m_side == SendSide ? EditAddressDialog::ChangeSendEntry
                                                : EditAddressDialog::ChangeReceiveEntry,
                             this);
    dialog.attachTableModel(m_model);
    // The dialog works on the source model, so the proxy row is translated. If the filter hides
    // source rows 0 and 1, proxy row 0 becomes source row 2.
    dialog.loadRow(m_proxy->mapToSource(rows.first()).row());
    dialog.exec();
}

void AddressBookPage::on_newAddress_clicked()
{
    if (!m_model || m_side == ReceiveSide) return;

    EditAddressDialog dialog(EditAddressDialog::AddSendEntry, this);
    dialog.attachTableModel(m_model);
    if (dialog.exec() != QDialog::Accepted) return;
    m_new_address_to_select = dialog.resultAddress();
    // The new row normally arrives with the wallet's notification; it may have come in already.
    if (m_proxy->rowCount() == 0) return;
    // Covers a row inserted before the address was remembered, when selectNewAddress had nothing
    // to compare. The search needs a valid start index, hence the check for an empty proxy above.
    const QModelIndexList shown = m_proxy->match(m_proxy->index(0, AddressTableModel::AddressColumn), Qt::EditRole,
                                                 m_new_address_to_select, 1, Qt::MatchExactly);
    if (!shown.isEmpty()) selectRememberedAddress(shown.first());
}

void AddressBookPage::on_deleteAddress_clicked()
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection) return;
    const QModelIndexList rows = selection->selectedRows();
    if (rows.isEmpty()) return;
    // The view's model is the proxy, so its own row number is right here; the proxy passes the
    // removal on to the source row.
    ui->tableView->model()->removeRow(rows.first().row());
}

// Runs on each selection change and once from attachTableModel. Without a model the view has no
// selection model, and nothing is touched.
void AddressBookPage::selectionChanged()
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (!selection) return;

    if (selection->hasSelection()) {
        switch (m_side) {
        case SendSide:
            ui->deleteAddress->setEnabled(true);
            ui->deleteAddress->setVisible(true);
            m_delete_action->setEnabled(true);
            break;
        case ReceiveSide:
            ui->deleteAddress->setEnabled(false);
            ui->deleteAddress->setVisible(false);
            m_delete_action->setEnabled(false);
            break;
        }
        ui->copyAddress->setEnabled(true);
    } else {
        ui->deleteAddress->setEnabled(false);
        ui->copyAddress->setEnabled(false);
    }
}

// Accepting and rejecting both end up here. With several rows selected the last one visited is
// kept, and an accept without any address is turned into Rejected, so callers seeing Accepted have
// an address.
void AddressBookPage::done(int retval)
{
    QItemSelectionModel* selection = ui->tableView->selectionModel();
    if (selection) {
        for (const QModelIndex& index : selection->selectedRows(AddressTableModel::AddressColumn)) {
            m_chosen_address = index.data(Qt::DisplayRole).toString();
        }
    }
    if (m_chosen_address.isEmpty()) retval = Rejected;
    QDialog::done(retval);
}

void AddressBookPage::on_exportButton_clicked()
{
    const QString filename = GUIUtil::askSaveFilePath(this, tr("Export Address List"), QString(),
                                                      tr("Comma separated file (*.csv)"), nullptr);
    if (filename.isEmpty()) return;

    CSVModelWriter writer(filename);
    // Exporting the proxy writes just the rows that pass the current kind and search filter, in
    // the order shown.
    writer.attachModel(m_proxy);
    writer.appendColumn("Label", AddressTableModel::LabelColumn, Qt::EditRole);
    writer.appendColumn("Address", AddressTableModel::AddressColumn, Qt::EditRole);
    if (!writer.writeFile()) {
        QMessageBox::critical(this, tr("Exporting Failed"),
                              tr("There was an error trying to save the address list to %1. Please try again.")
                                  .arg(filename));
    }
}

void AddressBookPage::contextualMenu(const QPoint& point)
{
    // A click on the empty area below the rows has no valid index and opens no menu.
    if (ui->tableView->indexAt(point).isValid()) GUIUtil::showPopupMenu(m_context_menu, QCursor::pos());
}

// begin is a source row, so it is mapped to the proxy first. A row hidden by the filter maps to an
// invalid index, which selectRememberedAddress turns down.
void AddressBookPage::selectNewAddress(const QModelIndex& parent, int begin, int /*end*/)
{
    if (!m_model || !m_proxy || m_new_address_to_select.isEmpty()) return;
    selectRememberedAddress(m_proxy->mapFromSource(m_model->index(begin, AddressTableModel::AddressColumn, parent)));
}

bool AddressBookPage::selectRememberedAddress(const QModelIndex& proxy_index)
{
    if (!proxy_index.isValid() || proxy_index.data(Qt::EditRole).toString() != m_new_address_to_select) return false;
    ui->tableView->setFocus();
    ui->tableView->selectRow(proxy_index.row());
    // Forgetting the address makes the selection happen once; later insertions leave the user's
    // selection alone.
    m_new_address_to_select.clear();
    return true;
}
