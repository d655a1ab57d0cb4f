/*
 * Takes an amount, a label and a message from the form, gets a new address from the wallet's
 * address table, opens a window for the resulting request and stores it among the recent requests.
 * The table of recent requests lets the user reopen, remove or copy earlier ones, with buttons and
 * context menu acting on the selected rows. attachWalletModel connects all this to a wallet; until
 * it has run, the handlers for requests return early.
 */
#include <qt/receivecoinsdialog.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <outputtype.h>
#include <qt/addresstablemodel.h>
#include <qt/amountfield.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/walletmodel.h>

#include <ui_receivecoinsdialog.h>

#include <QAction>
#include <algorithm>
#include <QCursor>
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QScrollBar>

ReceiveCoinsDialog::ReceiveCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), ui(new Ui::ReceiveCoinsDialog), m_context_menu(new QMenu(this)), m_platform_style(platform_style)
{
    // setupUi also connects the slots named on_widget_signal by their names, which is why they
    // have no connect call below. Renaming such a slot or its widget loses the connection without
    // a compile error.
    ui->setupUi(this);

    if (m_platform_style->showsButtonImages()) {
        ui->clearButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
        ui->receiveButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/receiving_addresses"));
        ui->showRequestButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/edit"));
        ui->removeRequestButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
    } else {
        ui->clearButton->setIcon(QIcon());
        ui->receiveButton->setIcon(QIcon());
        ui->showRequestButton->setIcon(QIcon());
        ui->removeRequestButton->setIcon(QIcon());
    }

    QAction* copy_uri = m_context_menu->addAction(tr("Copy URI"));
    QAction* copy_label = m_context_menu->addAction(tr("Copy label"));
    QAction* copy_message = m_context_menu->addAction(tr("Copy message"));
    QAction* copy_amount = m_context_menu->addAction(tr("Copy amount"));

    connect(ui->recentRequestsView, &QWidget::customContextMenuRequested, this, &ReceiveCoinsDialog::showMenu);
    connect(copy_uri, &QAction::triggered, this, &ReceiveCoinsDialog::copyURI);
    connect(copy_label, &QAction::triggered, this, &ReceiveCoinsDialog::copyLabel);
    connect(copy_message, &QAction::triggered, this, &ReceiveCoinsDialog::copyMessage);
    connect(copy_amount, &QAction::triggered, this, &ReceiveCoinsDialog::copyAmount);
    connect(ui->clearButton, &QPushButton::clicked, this, &ReceiveCoinsDialog::clear);
    // clicked is emitted for the user's action but not for setChecked, so the two handlers can
    // untick each other's box without setting each other off.
    connect(ui->useBech32, &QCheckBox::clicked, this, &ReceiveCoinsDialog::useBech32Clicked);
    connect(ui->useMWEB, &QCheckBox::clicked, this, &ReceiveCoinsDialog::useMWEBClicked);
}

ReceiveCoinsDialog::~ReceiveCoinsDialog()
{
    delete ui;
}

void ReceiveCoinsDialog::attachWalletModel(WalletModel* model)
{
    // A null model is stored too, which makes the handlers that test m_model do nothing.
    m_model = model;
    if (!model || !model->sharedOptionsModel()) return;

    RecentRequestsTableModel* requests = model->requestsTableModel();
    requests->sort(RecentRequestsTableModel::Date, Qt::DescendingOrder);
    connect(model->sharedOptionsModel(), &OptionsModel::displayUnitChanged, this,
            &ReceiveCoinsDialog::updateDisplayUnit);
    // The signal reports later changes only, so the present unit is applied once here.
    updateDisplayUnit();

    QTableView* view = ui->recentRequestsView;
    view->verticalHeader()->hide();
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view has its columns and its selection model only after this call, so the column widths
    // and the selectionChanged connection must follow it.
    view->setModel(requests);
    view->setAlternatingRowColors(true);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // on_removeRequestButton_clicked relies on this mode: it removes one unbroken block of rows.
    view->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // At least the usual width, and room for a whole date in the view's font.
    const QString widest_date = GUIUtil::dateTimeText(QDateTime(QDate(2000, 12, 28), QTime(23, 58)));
    view->setColumnWidth(RecentRequestsTableModel::Date,
                         std::max<int>(DATE_COLUMN_WIDTH, GUIUtil::measureTextWidth(view->fontMetrics(), widest_date) + 16));
    view->setColumnWidth(RecentRequestsTableModel::Label, LABEL_COLUMN_WIDTH);
    view->setColumnWidth(RecentRequestsTableModel::Amount, AMOUNT_MINIMUM_COLUMN_WIDTH);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ReceiveCoinsDialog::recentRequestsView_selectionChanged);

    // A resize can arrive before this object exists, hence the test in resizeEvent.
    m_column_fixer =
        new GUIUtil::TableViewLastColumnResizingFixer(view, AMOUNT_MINIMUM_COLUMN_WIDTH, MINIMUM_COLUMN_WIDTH, this);

    // With another default type the box stays unticked, and on_receiveButton_clicked falls back on
    // that default.
    ui->useBech32->setChecked(model->defaultAddressType() == OutputType::BECH32);

    // Sets the button's first state; the connection below keeps it current when the wallet gains
    // or loses the ability to give addresses.
    updateReceiveButton();
    connect(model, &WalletModel::canGetAddressesChanged, this, &ReceiveCoinsDialog::updateReceiveButton);
}

void ReceiveCoinsDialog::updateReceiveButton()
{
    if (m_model) ui->receiveButton->setEnabled(m_model->canProvideAddresses());
}

// Empties the entries but leaves the address type boxes as they are.
void ReceiveCoinsDialog::clear()
{
    ui->reqAmount->clearAmount();
    ui->reqLabel->setText(QString());
    ui->reqMessage->setText(QString());
    updateDisplayUnit();
}

// QDialog::reject is not called, so Escape empties the form and leaves the dialog open.
void ReceiveCoinsDialog::reject()
{
    clear();
}

// As in reject, the base class is not called and the dialog stays open.
void ReceiveCoinsDialog::accept()
{
    clear();
}

void ReceiveCoinsDialog::updateDisplayUnit()
{
    if (m_model && m_model->sharedOptionsModel()) {
        ui->reqAmount->selectDisplayUnit(m_model->sharedOptionsModel()->displayUnit());
    }
}

void ReceiveCoinsDialog::useBech32Clicked()
{
    // Runs when the box is unticked as well, so both boxes can be off; the wallet's default type
    // then decides.
    ui->useMWEB->setChecked(false);
}

void ReceiveCoinsDialog::useMWEBClicked()
{
    ui->useBech32->setChecked(false);
}

void ReceiveCoinsDialog::on_receiveButton_clicked()
{
    if (!m_model || !m_model->sharedOptionsModel() || !m_model->addressBookModel() || !m_model->requestsTableModel()) {
        return;
    }

    const QString label = ui->reqLabel->text();
    OutputType address_type;
    if (ui->useBech32->isChecked()) {
        address_type = OutputType::BECH32;
    } else if (ui->useMWEB->isChecked()) {
        address_type = OutputType::MWEB;
    } else {
        address_type = m_model->defaultAddressType();
        // Both boxes are off here. A default of BECH32 then means that the tick set by
        // attachWalletModel was taken away, so P2SH_SEGWIT is used instead; other defaults stand
        // as they are.
        if (address_type == OutputType::BECH32) address_type = OutputType::P2SH_SEGWIT;
    }

    AddressTableModel* book = m_model->addressBookModel();
    // Starts as a failure, so that skipping insertAddressRow below ends in the key generation
    // message.
    AddressTableModel::EditOutcome outcome = AddressTableModel::EditKeyGenerationFailed;
    QString address;
    // No one can pay an MWEB address before MWEB is active: hand none out.
    if (address_type != OutputType::MWEB || m_model->nodeInterface().mwebActiveAtTip()) {
        address = book->insertAddressRow(AddressTableModel::ReceiveTypeText, label, "", address_type);
        // The table keeps the outcome apart from the returned address, so it is read right after
        // the insertion it belongs to.
        outcome = book->lastEditOutcome();
    }

    switch (outcome) {
    case AddressTableModel::EditOk: {
        SendCoinsRecipient info;
        info.address = address;
        info.label = label;
        info.amount = ui->reqAmount->amountValue();
        info.message = ui->reqMessage->text();
        // Shown without blocking, so several request windows can be open at once. WA_DeleteOnClose
        // frees each one when it is closed.
        auto* dialog = new ReceiveRequestDialog(this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->attachWalletModel(m_model);
        dialog->presentRequest(info);
        dialog->show();
        // Only this case stores a request, so a failed attempt leaves no entry in the recent list.
        m_model->requestsTableModel()->storeNewRequest(info);
        break;
    }
    case AddressTableModel::EditUnlockFailed:
        QMessageBox::critical(this, windowTitle(), tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditKeyGenerationFailed: {
        QString text = tr("Could not generate new %1 address.").arg(QString::fromStdString(FormatOutputType(address_type)));
        if (address_type == OutputType::MWEB) text += tr("\nTry upgrading your wallet.");
        QMessageBox::critical(this, windowTitle(), text, QMessageBox::Ok, QMessageBox::Ok);
        break;
    }
    default:
        // The other outcomes belong to sending entries.
        break;
    }
    // Reached after failures too, so the form is emptied whatever the outcome.
    clear();
}

// Callers must have checked m_model and its requests table. The view shows that table directly,
// with no sorting proxy between, so a view row can be passed as it is.
void ReceiveCoinsDialog::openRequestWindow(int row)
{
    const RecentRequestsTableModel* requests = m_model->requestsTableModel();
    auto* dialog = new ReceiveRequestDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->attachWalletModel(m_model);
    dialog->presentRequest(requests->recordAt(row).recipient);
    dialog->show();
}

void ReceiveCoinsDialog::on_recentRequestsView_doubleClicked(const QModelIndex& index)
{
    if (!m_model || !m_model->requestsTableModel() || !index.isValid()) return;
    openRequestWindow(index.row());
}

void ReceiveCoinsDialog::on_showRequestButton_clicked()
{
    if (!m_model || !m_model->requestsTableModel() || !ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    // Opens one window for each selected row.
    for (const QModelIndex& index : selection) openRequestWindow(index.row());
}

void ReceiveCoinsDialog::on_removeRequestButton_clicked()
{
    if (!m_model || !m_model->requestsTableModel() || !ui->recentRequestsView->selectionModel()) return;
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    if (selection.empty()) return;
    // The selection is contiguous: remove from its first row on.
    int first = selection.at(0).row();
    // selectedRows promises no order, so the lowest row is searched for. If it lists rows 6, 4 and
    // 5, removeRows gets first row 4 and count 3, which takes out 4 to 6.
    for (const QModelIndex& index : selection) first = std::min(first, index.row());
    m_model->requestsTableModel()->removeRows(first, selection.length(), selection.at(0).parent());
}

void ReceiveCoinsDialog::recentRequestsView_selectionChanged(const QItemSelection&, const QItemSelection&)
{
    // Both buttons need at least one selected row, so they follow the selection.
    const bool enable = !ui->recentRequestsView->selectionModel()->selectedRows().isEmpty();
    ui->showRequestButton->setEnabled(enable);
    ui->removeRequestButton->setEnabled(enable);
}

void ReceiveCoinsDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_column_fixer) m_column_fixer->fitColumnWidth(RecentRequestsTableModel::Message);
}

// The common check of the menu and the copy actions: an invalid index stands for no wallet, no
// requests table or no selection, so callers test nothing else. When several rows are selected,
// the first one listed is used.
QModelIndex ReceiveCoinsDialog::currentRequestIndex() const
{
    if (!m_model || !m_model->requestsTableModel() || !ui->recentRequestsView->selectionModel()) return {};
    const QModelIndexList selection = ui->recentRequestsView->selectionModel()->selectedRows();
    if (selection.empty()) return {};
    return selection.first();
}

void ReceiveCoinsDialog::showMenu(const QPoint& point)
{
    Q_UNUSED(point);
    if (!currentRequestIndex().isValid()) return;
    // The point passed in is relative to the view, while exec wants a global position, so the
    // cursor's is used.
    m_context_menu->exec(QCursor::pos());
}

void ReceiveCoinsDialog::copyURI()
{
    const QModelIndex index = currentRequestIndex();
    if (!index.isValid()) return;
    // A valid index implies that m_model and its table exist, so they are not tested again.
    GUIUtil::putOnClipboard(
        GUIUtil::makePaymentUri(m_model->requestsTableModel()->recordAt(index.row()).recipient));
}

void ReceiveCoinsDialog::copyRequestColumn(int column)
{
    const QModelIndex first = currentRequestIndex();
    if (!first.isValid()) return;
    // Steps from the selected row's index to the wanted column and copies what the model gives for
    // the edit role, which need not be the text on display.
    GUIUtil::putOnClipboard(first.sibling(first.row(), column).data(Qt::EditRole).toString());
}

void ReceiveCoinsDialog::copyLabel()
{
    copyRequestColumn(RecentRequestsTableModel::Label);
}

void ReceiveCoinsDialog::copyMessage()
{
    copyRequestColumn(RecentRequestsTableModel::Message);
}

void ReceiveCoinsDialog::copyAmount()
{
    copyRequestColumn(RecentRequestsTableModel::Amount);
}
