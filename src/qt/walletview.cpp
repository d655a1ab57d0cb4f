/*
 * Shows one wallet as a stack of four pages (overview, history, receive, send) and links them with
 * the wallet model on one side and the window around it on the other. The constructor builds and
 * wires the pages without data; the client and wallet models arrive later through the attach
 * methods, which hand them on to the pages. Requests travel down through the goto methods and the
 * dialogs opened here. Events travel up: signals of the pages and of the wallet model are
 * re-emitted as this view's own, and new history rows become incomingTransaction signals.
 * Passphrase prompts and progress reports are wired in attachWalletModel, so they need a wallet
 * model attached first.
 */
#include <qt/walletview.h>

#include <fs.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <psbt.h>
#include <qt/addressbookpage.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/receivecoinsdialog.h>
#include <qt/sendcoinsdialog.h>
#include <qt/signverifymessagedialog.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include <iterator>
#include <string>
#include <vector>

namespace {

// Message styles of the main window: a modal error box with OK.
constexpr unsigned int STYLE_ERROR = 0x10000402;
//! A box the user closes: the outcome of a step the user asked for.
constexpr unsigned int STYLE_CONFIRMATION = 0x10000400;
//! The folder of the last wallet backup.
const char* const BACKUP_FOLDER_SETTING = "BackupFolder";

//! PSBT files of this size or more are refused unread.
constexpr std::streamsize MAX_PSBT_FILE_SIZE = 100000000;

} // namespace

WalletView::WalletView(const PlatformStyle* platform_style, QWidget* parent)
    : QStackedWidget(parent), m_platform_style(platform_style)
{
    // Made without a parent, as are the receive and send pages; addWidget below makes the stack
    // their parent, and with that their owner.
    m_overview_page = new OverviewPage(platform_style, nullptr);

    m_history_page = new QWidget(this);
    auto* history_layout = new QVBoxLayout(m_history_page);
    auto* export_row = new QHBoxLayout();
    m_transaction_view = new TransactionView(platform_style, this);
    history_layout->addWidget(m_transaction_view);
    auto* export_button = new QPushButton(tr("&Export"), this);
    export_button->setToolTip(tr("Export the data in the current tab to a file"));
    if (platform_style->showsButtonImages()) {
        export_button->setIcon(platform_style->tintedIconFromFile(":/icons/export"));
    }
    export_row->addStretch();
    export_row->addWidget(export_button);
    history_layout->addLayout(export_row);

    m_receive_page = new ReceiveCoinsDialog(platform_style, nullptr);
    m_send_page = new SendCoinsDialog(platform_style, nullptr);

    m_used_sending_addresses =
        new AddressBookPage(platform_style, AddressBookPage::Manage, AddressBookPage::SendSide, this);
    m_used_receiving_addresses =
        new AddressBookPage(platform_style, AddressBookPage::Manage, AddressBookPage::ReceiveSide, this);

    // The page added first becomes the current one, so the view opens on the overview.
    const std::vector<QWidget*> pages{m_overview_page, m_history_page, m_receive_page, m_send_page};
    for (QWidget* page : pages) {
        addWidget(page);
        // The policy is recorded while it is still the page's own. Once fitWidthToCurrentPage has
        // run, a hidden page reports Ignored, and its real policy could not be read back from it.
        m_page_width_policies.emplace_back(page, page->sizePolicy().horizontalPolicy());
    }
    connect(this, &QStackedWidget::currentChanged, this, &WalletView::fitWidthToCurrentPage);
    // The first addWidget already made a page current, before the signal was connected, so the
    // first fit has to be called by hand.
    fitWidthToCurrentPage();

    // Slots run in the order they were connected: the view's own signal goes out first, and
    // whoever handles it directly has finished before the history list moves to the transaction.
    connect(m_overview_page, &OverviewPage::transactionClicked, this, &WalletView::transactionClicked);
    connect(m_overview_page, &OverviewPage::transactionClicked, m_transaction_view,
            qOverload<const QModelIndex&>(&TransactionView::focusTransaction));
    connect(m_overview_page, &OverviewPage::outOfSyncWarningClicked, this, &WalletView::requestedSyncWarningInfo);

    connect(m_send_page, &SendCoinsDialog::coinsSent, this, &WalletView::coinsSent);
    // After a send the list is focused by transaction id, since the send page has no row of the
    // history model to give; the click on the overview passes a model index, hence the two
    // overloads.
    connect(m_send_page, &SendCoinsDialog::coinsSent, m_transaction_view,
            qOverload<const uint256&>(&TransactionView::focusTransaction));

    connect(export_button, &QPushButton::clicked, m_transaction_view, &TransactionView::exportClicked);

    connect(m_send_page, &SendCoinsDialog::message, this, &WalletView::message);
    connect(m_transaction_view, &TransactionView::message, this, &WalletView::message);

    connect(this, &WalletView::setPrivacy, m_overview_page, &OverviewPage::setPrivacy);
}

// The pages and the address windows are children of this view and go with it; the progress dialog
// is the one object that has to be deleted by hand.
WalletView::~WalletView()
{
    // Parentless while a wallet operation reports progress.
    delete m_progress_dialog;
}

// A stacked layout takes its width from the widest of its pages, hidden ones included, but counts
// a page with the Ignored policy as zero wide. Giving each page except the current one that policy
// lets the window shrink to what the visible page needs. It has to run after each page change, or
// the new page would stay at Ignored.
void WalletView::fitWidthToCurrentPage()
{
    for (const auto& [page, policy] : m_page_width_policies) {
        QSizePolicy size = page->sizePolicy();
        size.setHorizontalPolicy(page == currentWidget() ? policy : QSizePolicy::Ignored);
        page->setSizePolicy(size);
    }
}

// May come before or after the wallet model; without a wallet the client model is still kept for
// processNewTransaction and the PSBT dialog. Null detaches it, which also stops the wallet's
// balance poll and the notices of new transactions.
void WalletView::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    m_overview_page->attachClientModel(client_model);
    m_send_page->attachClientModel(client_model);
    if (m_wallet_model) m_wallet_model->attachClientModel(client_model);
}

// Null is passed on to the pages and address windows so that they let go of the wallet; the signal
// connections are made only for a real model.
void WalletView::attachWalletModel(WalletModel* wallet_model)
{
    m_wallet_model = wallet_model;

    m_transaction_view->attachWalletModel(wallet_model);
    m_overview_page->attachWalletModel(wallet_model);
    m_receive_page->attachWalletModel(wallet_model);
    m_send_page->attachWalletModel(wallet_model);
    // Both address windows share one address-book model; the side given to each at construction
    // tells them apart.
    m_used_receiving_addresses->attachTableModel(wallet_model ? wallet_model->addressBookModel() : nullptr);
    m_used_sending_addresses->attachTableModel(wallet_model ? wallet_model->addressBookModel() : nullptr);

    if (!wallet_model) return;

    connect(wallet_model, &WalletModel::message, this, &WalletView::message);
    connect(wallet_model, &WalletModel::encryptionStatusChanged, this, &WalletView::encryptionStatusChanged);
    // Changes made before the connections above reached nobody here, so both states are announced
    // once for listeners to read them afresh.
    Q_EMIT encryptionStatusChanged();
    Q_EMIT hdEnabledStatusChanged();
    connect(wallet_model->historyTableModel(), &QAbstractItemModel::rowsInserted, this,
            &WalletView::processNewTransaction);
    // The wallet model emits this in the middle of an operation that needs the passphrase. The
    // slot runs within the emission and returns only when its dialog has closed, so the model can
    // check right afterwards whether the wallet was unlocked. A dialog that did not block would
    // break that.
    connect(wallet_model, &WalletModel::requireUnlock, this, &WalletView::unlockWallet);
    connect(wallet_model, &WalletModel::showProgress, this, &WalletView::showProgress);
}

bool WalletView::acceptPaymentRequest(const SendCoinsRecipient& recipient)
{
    return m_send_page->acceptPaymentRequest(recipient);
}

void WalletView::setSyncWarningVisible(bool visible)
{
    m_overview_page->setSyncWarningVisible(visible);
}

void WalletView::gotoOverviewPage()
{
    setCurrentWidget(m_overview_page);
}

void WalletView::gotoHistoryPage()
{
    setCurrentWidget(m_history_page);
}

void WalletView::gotoReceiveCoinsPage()
{
    setCurrentWidget(m_receive_page);
}

// An empty address only switches the page and leaves the form as it stands.
void WalletView::gotoSendCoinsPage(QString addr)
{
    setCurrentWidget(m_send_page);
    if (!addr.isEmpty()) m_send_page->prefillAddress(addr);
}

// The dialog belongs to nobody but itself: it is made on the heap, no pointer to it is kept, and
// it deletes itself when closed. Each call therefore opens another one.
void WalletView::gotoSignMessageTab(QString addr)
{
    auto* dialog = new SignVerifyMessageDialog(m_platform_style, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->attachWalletModel(m_wallet_model);
    dialog->openSignTab(true);
    if (!addr.isEmpty()) dialog->presetSignAddress(addr);
}

void WalletView::gotoVerifyMessageTab(QString addr)
{
    auto* dialog = new SignVerifyMessageDialog(m_platform_style, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->attachWalletModel(m_wallet_model);
    dialog->openVerifyTab(true);
    if (!addr.isEmpty()) dialog->presetVerifyAddress(addr);
}

// Both sources end as raw PSBT bytes in data: clipboard text is base64 and is decoded first, a
// file is taken as it is. From there on one path parses and shows them, and a failure ends in an
// error message with no dialog opened.
void WalletView::gotoLoadPSBT(bool from_clipboard)
{
    std::string data;
    if (from_clipboard) {
        bool invalid = false;
        data = Base64ToString(QApplication::clipboard()->text().toStdString(), &invalid);
        if (invalid) {
            Q_EMIT message(tr("Error"), tr("Unable to decode PSBT from clipboard (invalid base64)"), STYLE_ERROR);
            return;
        }
    } else {
        const QString filename = GUIUtil::askOpenFilePath(this, tr("Load Transaction Data"), QString(),
                                                          tr("Partially Signed Transaction (*.psbt)"), nullptr);
        // An empty name means the user cancelled, which is no error and gets no message.
        if (filename.isEmpty()) return;
        // The name as the user chose it (UTF-8), whatever the locale's 8-bit encoding.
        const fs::path path = GUIUtil::textToPath(filename);
        if (FileSizeUpTo(path, MAX_PSBT_FILE_SIZE) == MAX_PSBT_FILE_SIZE) {
            Q_EMIT message(tr("Error"), tr("PSBT file must be smaller than 100 MiB"), STYLE_ERROR);
            return;
        }
        // Binary mode keeps the bytes unchanged; text mode on Windows would rewrite line endings
        // inside the data. A file that does not open leaves data empty, and the parser below
        // decides on that.
        fsbridge::ifstream in(path, std::ios::binary);
        if (in.is_open()) data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    PartiallySignedTransaction psbt;
    std::string error;
    if (!ParsePSBTBytes(psbt, data, error)) {
        Q_EMIT message(tr("Error"), tr("Unable to decode PSBT") + "\n" + QString::fromStdString(error), STYLE_ERROR);
        return;
    }

    // Shown for the user to review; nothing is signed or sent from here.
    auto* dialog = new PSBTOperationsDialog(this, m_wallet_model, m_client_model);
    dialog->loadPartialTransaction(psbt);
    // With this attribute exec() deletes the dialog before it returns, so it must come from new
    // and must not be touched afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
}

// Runs for each insertion into the history model and emits incomingTransaction for the new rows
// from start to end, both included. Nothing is emitted without both models, during the initial
// sync, or while the table works through its queued transactions, so that a bulk load does not
// flood the user.
void WalletView::processNewTransaction(const QModelIndex& parent, int start, int end)
{
    if (!m_wallet_model || !m_client_model) return;
    // The flag is set once and never cleared here: after the node has first been seen out of its
    // initial sync, it is not asked again.
    if (!m_initial_sync_done) {
        if (m_client_model->nodeInterface().inInitialSync()) return;
        m_initial_sync_done = true;
    }
    TransactionTableModel* table = m_wallet_model->historyTableModel();
    if (!table || table->processingQueuedTransactions()) return;

    // One notice per transaction, from its first row: an insertion may bring several of them.
    QString previous_id;
    for (int row = start; row <= end; ++row) {
        const QModelIndex index = table->index(row, 0, parent);
        const QString id = index.data(TransactionTableModel::TxIdRole).toString();
        // Compares with the row just before only, which relies on the rows of one transaction
        // standing together. Rows 5, 6 and 7 with ids A, A and B give two notices, from rows 5 and
        // 7.
        if (id == previous_id) continue;
        previous_id = id;
        const QString date = table->index(row, TransactionTableModel::DateColumn, parent).data(Qt::DisplayRole).toString();
        // The edit role gives the amount as a plain number; the display unit goes along in the
        // signal, so the receiver does the formatting.
        const qint64 amount =
            table->index(row, TransactionTableModel::AmountColumn, parent).data(Qt::EditRole).toLongLong();
        const QString type = table->index(row, TransactionTableModel::TypeColumn, parent).data(Qt::DisplayRole).toString();
        const QString address = index.data(TransactionTableModel::AddressTextRole).toString();
        const QString label = GUIUtil::escapeForHtml(index.data(TransactionTableModel::AddressLabelRole).toString());
        Q_EMIT incomingTransaction(date, m_wallet_model->sharedOptionsModel()->displayUnit(), amount, type, address,
                                   label, GUIUtil::escapeForHtml(m_wallet_model->walletNameText()));
    }
}

// True opens the dialog to encrypt, false to decrypt. The dialog's result is not looked at: the
// signal follows even a cancelled dialog, so listeners must read the state and not assume that it
// changed.
void WalletView::encryptWallet(bool status)
{
    if (!m_wallet_model) return;
    AskPassphraseDialog dialog(status ? AskPassphraseDialog::Encrypt : AskPassphraseDialog::Decrypt, this);
    dialog.attachWalletModel(m_wallet_model);
    dialog.exec();
    Q_EMIT encryptionStatusChanged();
}

void WalletView::backupWallet()
{
    // Offered: "<wallet name>-backup-<date>.dat" in the folder of the last backup, else the home folder.
    QSettings settings;
    QString folder = settings.value(BACKUP_FOLDER_SETTING).toString();
    if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
    // A wallet's name can be a path; only its last part is used, so "dir/savings" offers a file
    // starting with "savings" and not one in a subfolder "dir". An empty last part falls back to
    // "wallet".
    QString wallet_name = QFileInfo(m_wallet_model->walletNameText()).fileName();
    if (wallet_name.isEmpty()) wallet_name = QStringLiteral("wallet");
    // Both values go into one arg() call, which fills the places in a single pass: a wallet name
    // that itself contains "%2" stays as it is. Two chained calls would put the date into the
    // name.
    const QString offered = QDir(folder).filePath(
        QStringLiteral("%1-backup-%2.dat").arg(wallet_name, QDate::currentDate().toString(Qt::ISODate)));
    const QString filename = GUIUtil::askSaveFilePath(this, tr("Backup Wallet"), offered, tr("Wallet Data (*.dat)"), nullptr);
    if (filename.isEmpty()) return;

    // The name as the user chose it (UTF-8), whatever the locale's 8-bit encoding.
    if (!m_wallet_model->backupToFile(fs::PathToString(GUIUtil::textToPath(filename)))) {
        Q_EMIT message(tr("Backup Failed"), tr("There was an error trying to save the wallet data to %1.").arg(filename),
                       STYLE_ERROR);
    } else {
        // Remembered only after a backup that worked, so a folder that could not be written to is
        // not offered next time.
        settings.setValue(BACKUP_FOLDER_SETTING, QFileInfo(filename).absolutePath());
        Q_EMIT message(tr("Backup Successful"), tr("The wallet data was successfully saved to %1.").arg(filename),
                       STYLE_CONFIRMATION);
    }
}

void WalletView::changePassphrase()
{
    AskPassphraseDialog dialog(AskPassphraseDialog::ChangePass, this);
    dialog.attachWalletModel(m_wallet_model);
    dialog.exec();
}

// Asks only when the wallet is encrypted and locked; otherwise no dialog appears. Nothing is
// returned, and a cancelled dialog leaves the wallet locked, so the caller has to read the
// encryption state afterwards.
void WalletView::unlockWallet()
{
    if (!m_wallet_model || m_wallet_model->encryptionState() != WalletModel::Locked) return;
    AskPassphraseDialog dialog(AskPassphraseDialog::Unlock, this);
    dialog.attachWalletModel(m_wallet_model);
    dialog.exec();
}

// The window was made once in the constructor and is shown again on each call, without blocking
// the rest of the view.
void WalletView::usedSendingAddresses()
{
    if (!m_wallet_model) return;
    GUIUtil::showAndActivate(m_used_sending_addresses);
}

void WalletView::usedReceivingAddresses()
{
    if (!m_wallet_model) return;
    GUIUtil::showAndActivate(m_used_receiving_addresses);
}

void WalletView::updateEncryptionStatus()
{
    Q_EMIT encryptionStatusChanged();
}

// 0 and 100 mark the start and the end of an operation and reach the dialog even after a cancel.
// If the user cancels at 40, a report of 41 only calls abortRescan and leaves the dialog alone,
// while 100 still passes through and ends it.
void WalletView::showProgress(const QString& title, int nProgress)
{
    // A cancelled rescan keeps its dialog until 100: each report asks the wallet to stop again.
    if (nProgress != 0 && nProgress != 100 && m_progress_dialog && m_progress_dialog->wasCanceled()) {
        m_wallet_model->abortRescan();
        return;
    }
    GUIUtil::showProgressInDialog(m_progress_dialog, title, nProgress, tr("Cancel"));
}

void WalletView::requestedSyncWarningInfo()
{
    Q_EMIT outOfSyncWarningClicked();
}
