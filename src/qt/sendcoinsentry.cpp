#include <qt/sendcoinsentry.h>
#include <ui_sendcoinsentry.h>

#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/amountfield.h>
#include <qt/guiutil.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>

SendCoinsEntry::SendCoinsEntry(const PlatformStyle* platform_style, QWidget* parent)
    : QStackedWidget(parent), ui(new Ui::SendCoinsEntry), m_platform_style(platform_style)
{
    ui->setupUi(this);

    ui->addressBookButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/address-book"));
    ui->pasteButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/editpaste"));
    ui->deleteButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
    ui->deleteButton_is->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
    ui->deleteButton_s->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));

    setCurrentWidget(ui->SendCoins);
    if (m_platform_style->usesExtraSpacing()) ui->payToLayout->setSpacing(4);

    GUIUtil::prepareAddressInput(ui->payTo, this);
    ui->payTo_is->setFont(GUIUtil::monospaceFont());

    connect(ui->payAmount, &MarluneAmountField::valueChanged, this, &SendCoinsEntry::payAmountChanged);
    connect(ui->checkboxSubtractFeeFromAmount, &QCheckBox::toggled, this,
            &SendCoinsEntry::subtractFeeFromAmountChanged);
    connect(ui->deleteButton, &QAbstractButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->deleteButton_is, &QAbstractButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->deleteButton_s, &QAbstractButton::clicked, this, &SendCoinsEntry::deleteClicked);
    connect(ui->useAvailableBalanceButton, &QAbstractButton::clicked, this,
            &SendCoinsEntry::useAvailableBalanceClicked);
}

SendCoinsEntry::~SendCoinsEntry()
{
    delete ui;
}

void SendCoinsEntry::attachWalletModel(WalletModel* model)
{
    m_model = model;
    if (m_model && m_model->sharedOptionsModel()) {
        connect(m_model->sharedOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &SendCoinsEntry::updateDisplayUnit);
    }
    clear();
}

void SendCoinsEntry::clear()
{
    ui->payTo->resetText();
    ui->payTo->setReadOnly(false);
    ui->payTo->setValidityChecking(true);
    m_peg_in_target.clear();
    m_peg_out_mode = false;
    ui->addAsLabel->clear();
    ui->payAmount->clearAmount();
    ui->checkboxSubtractFeeFromAmount->setCheckState(Qt::Unchecked);
    ui->checkboxSubtractFeeFromAmount->setEnabled(true);
    ui->messageTextLabel->clear();
    ui->messageTextLabel->hide();
    ui->messageLabel->hide();
    ui->payTo_is->clear();
    ui->memoTextLabel_is->clear();
    ui->payAmount_is->clearAmount();
    ui->payTo_s->clear();
    ui->memoTextLabel_s->clear();
    ui->payAmount_s->clearAmount();
    // Clearing selected the first unit; show the user's again.
    updateDisplayUnit();
}

void SendCoinsEntry::updateDisplayUnit()
{
    if (!m_model || !m_model->sharedOptionsModel()) return;
    const int unit = m_model->sharedOptionsModel()->displayUnit();
    ui->payAmount->selectDisplayUnit(unit);
    ui->payAmount_is->selectDisplayUnit(unit);
    ui->payAmount_s->selectDisplayUnit(unit);
}

bool SendCoinsEntry::checkFields(interfaces::Node& node)
{
    if (!m_model) return false;

    bool valid = true;
    if (normalMode() && !m_model->addressTextIsValid(ui->payTo->text())) {
        ui->payTo->setValid(false);
        valid = false;
    }
    // The amount is checked even after a bad address, so both get marked.
    if (!ui->payAmount->checkAmount()) return false;
    const CAmount amount = ui->payAmount->amountValue();
    if (amount <= 0) {
        ui->payAmount->showValidity(false);
        return false;
    }
    if (!valid) return false;

    if (GUIUtil::isDustOutput(node, ui->payTo->text(), amount)) {
        ui->payAmount->showValidity(false);
        return false;
    }
    if (GUIUtil::mwebAddressBlocked(node, ui->payTo->text())) {
        ui->payTo->setValid(false);
        QMessageBox box;
        box.setInformativeText("You cannot send to an MWEB address until after the feature has been activated.");
        box.setStandardButtons(QMessageBox::Ok);
        box.setDefaultButton(QMessageBox::Ok);
        box.exec();
        return false;
    }
    return true;
}

SendCoinsRecipient SendCoinsEntry::recipientValue()
{
    if (!m_peg_in_target.empty()) {
        m_stored_recipient.address = QString::fromStdString(m_peg_in_target);
        m_stored_recipient.pegKind = RecipientPegKind::PegIn;
    } else if (m_peg_out_mode) {
        m_stored_recipient.address = QString();
        m_stored_recipient.pegKind = RecipientPegKind::PegOut;
    } else {
        m_stored_recipient.address = ui->payTo->text();
        m_stored_recipient.pegKind = RecipientPegKind::Ordinary;
    }
    m_stored_recipient.label = ui->addAsLabel->text();
    m_stored_recipient.amount = ui->payAmount->amountValue();
    m_stored_recipient.message = ui->messageTextLabel->text();
    m_stored_recipient.subtractFee = ui->checkboxSubtractFeeFromAmount->checkState() == Qt::Checked;
    m_stored_recipient.reservedDestination.reset();
    return m_stored_recipient;
}

void SendCoinsEntry::loadRecipient(const SendCoinsRecipient& recipient)
{
    m_stored_recipient = recipient;
    ui->messageTextLabel->setText(recipient.message);
    ui->messageTextLabel->setVisible(!recipient.message.isEmpty());
    ui->messageLabel->setVisible(!recipient.message.isEmpty());

    ui->addAsLabel->clear();
    // Setting the address looks its label up in the address book.
    ui->payTo->setText(recipient.address);
    if (!recipient.label.isEmpty()) ui->addAsLabel->setText(recipient.label);
    ui->payAmount->setAmountValue(recipient.amount);
}

void SendCoinsEntry::prefillAddress(const QString& address)
{
    ui->payTo->setText(address);
    ui->payAmount->setFocus();
}

void SendCoinsEntry::presetAmount(CAmount amount)
{
    ui->payAmount->setAmountValue(amount);
}

bool SendCoinsEntry::isUnused() const
{
    return ui->payTo->text().isEmpty() && ui->payTo_is->text().isEmpty() && ui->payTo_s->text().isEmpty();
}

void SendCoinsEntry::focusAddress()
{
    ui->payTo->setFocus();
}

QWidget* SendCoinsEntry::chainTabOrder(QWidget* prev)
{
    QWidget::setTabOrder(prev, ui->payTo);
    QWidget::setTabOrder(ui->payTo, ui->addAsLabel);
    QWidget* last = ui->payAmount->chainTabOrder(ui->addAsLabel);
    QWidget::setTabOrder(last, ui->checkboxSubtractFeeFromAmount);
    QWidget::setTabOrder(ui->checkboxSubtractFeeFromAmount, ui->addressBookButton);
    QWidget::setTabOrder(ui->addressBookButton, ui->pasteButton);
    QWidget::setTabOrder(ui->pasteButton, ui->deleteButton);
    return ui->deleteButton;
}

std::vector<QWidget*> SendCoinsEntry::tabStops() const
{
    std::vector<QWidget*> stops{ui->payTo, ui->addressBookButton, ui->pasteButton, ui->deleteButton, ui->addAsLabel};
    for (QWidget* stop : ui->payAmount->tabStops()) stops.push_back(stop);
    stops.push_back(ui->checkboxSubtractFeeFromAmount);
    stops.push_back(ui->useAvailableBalanceButton);
    // The payment request forms: their remove buttons.
    stops.push_back(ui->deleteButton_is);
    stops.push_back(ui->deleteButton_s);
    return stops;
}

void SendCoinsEntry::showFixedText(const QString& text)
{
    ui->payAmount->setFocus();
    if (!text.isEmpty()) {
        ui->payTo->setText(text);
        ui->payTo->setReadOnly(true);
        ui->payTo->setValidityChecking(false);
        ui->payTo->setCursorPosition(0);
    } else {
        ui->payTo->setText(QString());
        ui->payTo->setReadOnly(false);
        ui->payTo->setValidityChecking(true);
    }
}

void SendCoinsEntry::showPegInAddress(const QString& address)
{
    m_peg_in_target = address.toStdString();
    m_peg_out_mode = false;
    showFixedText(address.isEmpty() ? QString() : QStringLiteral("Peg-In: ") + address);
}

void SendCoinsEntry::markPegOut(bool on)
{
    m_peg_in_target.clear();
    m_peg_out_mode = on;
    showFixedText(on ? QStringLiteral("Peg-Out Address") : QString());
}

bool SendCoinsEntry::fillLabelFromBook(const QString& address)
{
    if (!m_model || !m_model->addressBookModel()) return false;
    const QString label = m_model->addressBookModel()->labelOf(address);
    if (label.isEmpty()) return false;
    ui->addAsLabel->setText(label);
    return true;
}

void SendCoinsEntry::checkSubtractFeeFromAmount()
{
    if (normalMode()) ui->checkboxSubtractFeeFromAmount->setChecked(true);
}

void SendCoinsEntry::deleteClicked()
{
    Q_EMIT removeEntry(this);
}

void SendCoinsEntry::useAvailableBalanceClicked()
{
    Q_EMIT useAvailableBalance(this);
}

void SendCoinsEntry::on_payTo_textChanged(const QString& address)
{
    fillLabelFromBook(address);
}

void SendCoinsEntry::on_pasteButton_clicked()
{
    ui->payTo->setText(QApplication::clipboard()->text(QClipboard::Clipboard));
}

void SendCoinsEntry::on_addressBookButton_clicked()
{
    if (!m_model) return;
    AddressBookPage page(m_platform_style, AddressBookPage::Pick, AddressBookPage::SendSide, this);
    page.attachTableModel(m_model->addressBookModel());
    if (page.exec()) {
        ui->payTo->setText(page.chosenAddress());
        ui->payAmount->setFocus();
    }
}
