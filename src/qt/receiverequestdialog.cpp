#include <qt/receiverequestdialog.h>

#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/walletmodel.h>

#include <ui_receiverequestdialog.h>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QStringList>

ReceiveRequestDialog::ReceiveRequestDialog(QWidget* parent) : QDialog(parent), ui(new Ui::ReceiveRequestDialog)
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    GUIUtil::addCloseKeyShortcut(this);
}

ReceiveRequestDialog::~ReceiveRequestDialog()
{
    delete ui;
}

void ReceiveRequestDialog::attachWalletModel(WalletModel* model)
{
    m_model = model;
    if (model && model->sharedOptionsModel()) {
        connect(model->sharedOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &ReceiveRequestDialog::updateDisplayUnit);
    }
    update();
}

void ReceiveRequestDialog::presentRequest(const SendCoinsRecipient& info)
{
    m_info = info;
    setWindowTitle(tr("Request payment to %1").arg(info.label.isEmpty() ? info.address : info.label));
    const QString uri = GUIUtil::makePaymentUri(info);

    if (ui->qr_code->renderCode(uri, info.address)) {
        connect(ui->btnSaveAs, &QPushButton::clicked, ui->qr_code, &QRImageWidget::saveImage);
    } else {
        ui->btnSaveAs->setEnabled(false);
    }

    // A URI and an address have almost no break points: zero-width spaces
    // between short runs let the labels wrap, so a long address, label or
    // message cannot widen the window past the screen. The link and the copy
    // buttons keep the texts themselves (address fields drop such spaces).
    QStringList runs;
    for (int i = 0; i < uri.size(); i += 16) runs << GUIUtil::escapeForHtml(uri.mid(i, 16));
    ui->uri_content->setText("<a href=\"" + GUIUtil::escapeForHtml(uri) + "\">" + runs.join(QStringLiteral("&#8203;")) + "</a>");
    QStringList address_runs;
    for (int i = 0; i < info.address.size(); i += 16) address_runs << info.address.mid(i, 16);
    ui->address_content->setText(address_runs.join(QChar(0x200B)));

    if (!info.amount) {
        ui->amount_tag->hide();
        ui->amount_content->hide();
    }
    updateDisplayUnit();

    if (!info.label.isEmpty()) {
        ui->label_content->setText(info.label);
    } else {
        ui->label_tag->hide();
        ui->label_content->hide();
    }

    if (!info.message.isEmpty()) {
        ui->message_content->setText(info.message);
    } else {
        ui->message_tag->hide();
        ui->message_content->hide();
    }

    const QString wallet_name = m_model ? m_model->walletNameText() : QString();
    if (!wallet_name.isEmpty()) {
        ui->wallet_content->setText(wallet_name);
    } else {
        ui->wallet_tag->hide();
        ui->wallet_content->hide();
    }
}

void ReceiveRequestDialog::updateDisplayUnit()
{
    if (!m_model || !m_model->sharedOptionsModel()) return;
    ui->amount_content->setText(
        MarluneUnits::formatAmountWithName(m_model->sharedOptionsModel()->displayUnit(), m_info.amount));
}

void ReceiveRequestDialog::on_btnCopyURI_clicked()
{
    GUIUtil::putOnClipboard(GUIUtil::makePaymentUri(m_info));
}

void ReceiveRequestDialog::on_btnCopyAddress_clicked()
{
    GUIUtil::putOnClipboard(m_info.address);
}
