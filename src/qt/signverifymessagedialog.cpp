#include <qt/signverifymessagedialog.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addressbookpage.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <util/message.h>

#include <ui_signverifymessagedialog.h>

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>

#include <string>
#include <variant>
#include <vector>

SignVerifyMessageDialog::SignVerifyMessageDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), m_ui(new Ui::SignVerifyMessageDialog), m_platform_style(platform_style)
{
    m_ui->setupUi(this);

    if (m_platform_style) {
        m_ui->addressBookButton_SM->setIcon(m_platform_style->tintedIconFromFile(":/icons/address-book"));
        m_ui->pasteButton_SM->setIcon(m_platform_style->tintedIconFromFile(":/icons/editpaste"));
        m_ui->copySignatureButton_SM->setIcon(m_platform_style->tintedIconFromFile(":/icons/editcopy"));
        m_ui->signMessageButton_SM->setIcon(m_platform_style->tintedIconFromFile(":/icons/edit"));
        m_ui->clearButton_SM->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
        m_ui->addressBookButton_VM->setIcon(m_platform_style->tintedIconFromFile(":/icons/address-book"));
        m_ui->verifyMessageButton_VM->setIcon(m_platform_style->tintedIconFromFile(":/icons/transaction_0"));
        m_ui->clearButton_VM->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
    }

    GUIUtil::prepareAddressInput(m_ui->addressIn_SM, m_ui->tabSignMessage);
    GUIUtil::prepareAddressInput(m_ui->addressIn_VM, m_ui->tabVerifyMessage);

    for (QWidget* widget : filteredWidgets()) widget->installEventFilter(this);

    m_ui->signatureOut_SM->setFont(GUIUtil::monospaceFont());
    m_ui->signatureIn_VM->setFont(GUIUtil::monospaceFont());

    GUIUtil::addCloseKeyShortcut(this);
}

SignVerifyMessageDialog::~SignVerifyMessageDialog()
{
    // The children outlive the form object; focus moving between them while they go must not reach the filter.
    for (QWidget* widget : filteredWidgets()) widget->removeEventFilter(this);
    delete m_ui;
}

std::vector<QWidget*> SignVerifyMessageDialog::filteredWidgets() const
{
    return {m_ui->addressIn_SM, m_ui->messageIn_SM, m_ui->signatureOut_SM,
            m_ui->addressIn_VM, m_ui->messageIn_VM, m_ui->signatureIn_VM};
}

void SignVerifyMessageDialog::attachWalletModel(WalletModel* model)
{
    m_model = model;
}

void SignVerifyMessageDialog::presetSignAddress(const QString& address)
{
    m_ui->addressIn_SM->setText(address);
    m_ui->messageIn_SM->setFocus();
}

void SignVerifyMessageDialog::presetVerifyAddress(const QString& address)
{
    m_ui->addressIn_VM->setText(address);
    m_ui->messageIn_VM->setFocus();
}

void SignVerifyMessageDialog::openSignTab(bool show)
{
    m_ui->tabWidget->setCurrentIndex(0);
    // Typing starts in the first empty field, not on the tab bar.
    (m_ui->addressIn_SM->text().isEmpty() ? static_cast<QWidget*>(m_ui->addressIn_SM) : m_ui->messageIn_SM)->setFocus();
    if (show) this->show();
}

void SignVerifyMessageDialog::openVerifyTab(bool show)
{
    m_ui->tabWidget->setCurrentIndex(1);
    (m_ui->addressIn_VM->text().isEmpty() ? static_cast<QWidget*>(m_ui->addressIn_VM) : m_ui->messageIn_VM)->setFocus();
    if (show) this->show();
}

void SignVerifyMessageDialog::showStatus(QLabel* label, bool success, const QString& text)
{
    label->setStyleSheet(success ? "QLabel { color: green; }" : "QLabel { color: red; }");
    label->setText(text);
}

void SignVerifyMessageDialog::on_addressBookButton_SM_clicked()
{
    if (!m_model || !m_model->addressBookModel()) return;
    // Only key-hash addresses can sign.
    m_model->rebuildAddressBookModel(true);
    AddressBookPage page(m_platform_style, AddressBookPage::Pick, AddressBookPage::ReceiveSide, this);
    page.attachTableModel(m_model->addressBookModel());
    if (page.exec()) presetSignAddress(page.chosenAddress());
}

void SignVerifyMessageDialog::on_addressBookButton_VM_clicked()
{
    if (!m_model || !m_model->addressBookModel()) return;
    AddressBookPage page(m_platform_style, AddressBookPage::Pick, AddressBookPage::SendSide, this);
    page.attachTableModel(m_model->addressBookModel());
    if (page.exec()) presetVerifyAddress(page.chosenAddress());
}

void SignVerifyMessageDialog::on_pasteButton_SM_clicked()
{
    presetSignAddress(QApplication::clipboard()->text());
}

void SignVerifyMessageDialog::on_signMessageButton_SM_clicked()
{
    if (!m_model) return;

    m_ui->signatureOut_SM->clear();

    const CTxDestination destination = StringToDestination(m_ui->addressIn_SM->text().toStdString());
    if (!IsValidDestination(destination)) {
        showStatus(m_ui->statusLabel_SM, false,
                   tr("The entered address is invalid.") + " " + tr("Please check the address and try again."));
        return;
    }
    const PKHash* pkhash = std::get_if<PKHash>(&destination);
    if (!pkhash) {
        m_ui->addressIn_SM->setValid(false);
        showStatus(m_ui->statusLabel_SM, false,
                   tr("The entered address does not refer to a key.") + " " + tr("Please check the address and try again."));
        return;
    }

    const WalletModel::UnlockScope scope(m_model->beginUnlockScope());
    if (!scope.isValid()) {
        showStatus(m_ui->statusLabel_SM, false, tr("Wallet unlock was cancelled."));
        return;
    }

    const std::string message = m_ui->messageIn_SM->document()->toPlainText().toStdString();
    std::string signature;
    const SigningResult result = m_model->signMessage(message, *pkhash, signature);
    switch (result) {
    case SigningResult::NO_ERROR:
        showStatus(m_ui->statusLabel_SM, true, "<nobr>" + tr("Message signed.") + "</nobr>");
        m_ui->signatureOut_SM->setText(QString::fromStdString(signature));
        break;
    case SigningResult::KEY_UNAVAILABLE:
        showStatus(m_ui->statusLabel_SM, false,
                   "<nobr>" + tr("Private key for the entered address is not available.") + "</nobr>");
        break;
    case SigningResult::SIGN_FAILED:
        showStatus(m_ui->statusLabel_SM, false, "<nobr>" + tr("Message signing failed.") + "</nobr>");
        break;
    }
}

void SignVerifyMessageDialog::on_copySignatureButton_SM_clicked()
{
    GUIUtil::putOnClipboard(m_ui->signatureOut_SM->text());
}

void SignVerifyMessageDialog::on_clearButton_SM_clicked()
{
    m_ui->addressIn_SM->resetText();
    m_ui->messageIn_SM->clear();
    m_ui->signatureOut_SM->clear();
    m_ui->statusLabel_SM->clear();
    m_ui->addressIn_SM->setFocus();
}

void SignVerifyMessageDialog::on_verifyMessageButton_VM_clicked()
{
    const std::string address = m_ui->addressIn_VM->text().toStdString();
    const std::string signature = m_ui->signatureIn_VM->text().toStdString();
    const std::string message = m_ui->messageIn_VM->document()->toPlainText().toStdString();

    const MessageCheckResult result = VerifyTextMessage(address, signature, message);
    QLabel* const status = m_ui->statusLabel_VM;
    switch (result) {
    case MessageCheckResult::VALID:
        showStatus(status, true, "<nobr>" + tr("Message verified.") + "</nobr>");
        break;
    case MessageCheckResult::INVALID_ADDRESS:
        showStatus(status, false, tr("The entered address is invalid.") + " " + tr("Please check the address and try again."));
        break;
    case MessageCheckResult::ADDRESS_NOT_KEY:
        m_ui->addressIn_VM->setValid(false);
        showStatus(status, false,
                   tr("The entered address does not refer to a key.") + " " + tr("Please check the address and try again."));
        break;
    case MessageCheckResult::MALFORMED_SIGNATURE:
        m_ui->signatureIn_VM->setValid(false);
        showStatus(status, false,
                   tr("The signature could not be decoded.") + " " + tr("Please check the signature and try again."));
        break;
    case MessageCheckResult::KEY_NOT_RECOVERED:
        m_ui->signatureIn_VM->setValid(false);
        showStatus(status, false,
                   tr("The signature did not match the message digest.") + " " + tr("Please check the signature and try again."));
        break;
    case MessageCheckResult::NOT_SIGNED:
        showStatus(status, false, "<nobr>" + tr("Message verification failed.") + "</nobr>");
        break;
    }
}

void SignVerifyMessageDialog::on_clearButton_VM_clicked()
{
    m_ui->addressIn_VM->resetText();
    m_ui->signatureIn_VM->resetText();
    m_ui->messageIn_VM->clear();
    m_ui->statusLabel_VM->clear();
    m_ui->addressIn_VM->setFocus();
}

bool SignVerifyMessageDialog::eventFilter(QObject* object, QEvent* event)
{
    // Focus that only comes back with the window (after the passphrase window, say) is no new entry by the
    // user: the status of what was just done stays.
    const bool user_focus = event->type() == QEvent::FocusIn &&
                            static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
                            static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason;
    if (event->type() == QEvent::MouseButtonPress || user_focus) {
        if (m_ui->tabWidget->currentIndex() == 0) {
            m_ui->statusLabel_SM->clear();
            if (object == m_ui->signatureOut_SM) {
                m_ui->signatureOut_SM->selectAll();
                return true;
            }
        } else if (m_ui->tabWidget->currentIndex() == 1) {
            m_ui->statusLabel_VM->clear();
        }
    }
    return QDialog::eventFilter(object, event);
}
