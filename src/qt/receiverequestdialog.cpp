#include <qt/receiverequestdialog.h>

#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/walletmodel.h>

#include <ui_receiverequestdialog.h>

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <tuple>
#include <vector>

namespace {

//! Room kept for a window manager's title bar and frame.
const int FRAME_ALLOWANCE_WIDTH = 16;
const int FRAME_ALLOWANCE_HEIGHT = 40;
//! The least width of the URI beside the code.
const int SIDE_URI_WIDTH = 300;

} // namespace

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
    arrangeForScreen();
    if (!wallet_name.isEmpty()) fitWalletName(wallet_name);
}

void ReceiveRequestDialog::fitWalletName(const QString& name)
{
    // A wallet's name has no break points to wrap at: one longer than the URI's column is elided in the middle,
    // whole in the tooltip, so that it never widens the window.
    int width = ui->uri_content->minimumWidth();
    if (ui->wallet_content->maximumWidth() < width) width = ui->wallet_content->maximumWidth();
    const QFontMetrics metrics = ui->wallet_content->fontMetrics();
    if (metrics.horizontalAdvance(name) <= width) {
        ui->wallet_content->setText(name);
        ui->wallet_content->setToolTip({});
    } else {
        ui->wallet_content->setText(metrics.elidedText(name, Qt::ElideMiddle, width));
        // As rich text, so that a name that looks like markup shows as it is.
        ui->wallet_content->setToolTip("<qt>" + GUIUtil::escapeForHtml(name) + "</qt>");
    }
    layout()->activate();
}

void ReceiveRequestDialog::arrangeForScreen()
{
    QGridLayout* grid = ui->gridLayout;
    const int code_column_span = [&] {
        int row, column, row_span, column_span;
        grid->getItemPosition(grid->indexOf(ui->qr_code), &row, &column, &row_span, &column_span);
        return column_span;
    }();
    if (code_column_span == 1) return; // already beside the fields
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen) return;
    grid->activate();
    if (sizeHint().height() + FRAME_ALLOWANCE_HEIGHT <= screen->availableGeometry().height()) return;

    // The code in a column of its own on the left, over all rows of fields
    // and a row that takes the height the code has beyond them (the fields
    // stay together at the top); the fields one row up and one column right;
    // the buttons below both.
    std::vector<std::tuple<QLayoutItem*, int, int, int, int>> items;
    while (grid->count() > 0) {
        int row, column, row_span, column_span;
        grid->getItemPosition(0, &row, &column, &row_span, &column_span);
        items.emplace_back(grid->takeAt(0), row, column, row_span, column_span);
    }
    int last_row = 0;
    for (const auto& [item, row, column, row_span, column_span] : items) last_row = std::max(last_row, row);
    for (const auto& [item, row, column, row_span, column_span] : items) {
        if (item->widget() == ui->qr_code) {
            grid->addItem(item, 0, 0, last_row, 1, Qt::AlignTop);
        } else if (QLayout* buttons = item->layout()) {
            grid->addLayout(buttons, last_row, 0, 1, 3, item->alignment());
        } else {
            grid->addItem(item, row - 1, column + 1, row_span, column_span, item->alignment());
        }
    }
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), last_row - 1, 1, 1, 2);
    for (int row = 0; row < grid->rowCount(); ++row) grid->setRowStretch(row, row == last_row - 1 ? 1 : 0);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 0);
    grid->setColumnStretch(2, 1);
    // The fields wrap in what the screen leaves beside the code and the tags.
    int tags = 0;
    for (const QLabel* tag : {ui->uri_tag, ui->address_tag, ui->amount_tag, ui->label_tag, ui->message_tag, ui->wallet_tag}) {
        tags = std::max(tags, tag->sizeHint().width());
    }
    int left, top, right, bottom;
    grid->getContentsMargins(&left, &top, &right, &bottom);
    const int room = screen->availableGeometry().width() - FRAME_ALLOWANCE_WIDTH - left - right -
                     ui->qr_code->sizeHint().width() - tags - 2 * grid->horizontalSpacing();
    const int width = std::max(SIDE_URI_WIDTH, room);
    for (QLabel* field : {ui->uri_content, ui->address_content, ui->amount_content, ui->label_content,
                          ui->message_content, ui->wallet_content, ui->payment_header}) {
        field->setMaximumWidth(width);
    }
    ui->uri_content->setMinimumWidth(std::min(ui->uri_content->minimumWidth(), width));
    // A label measures its text again only when something about the text changes.
    for (QLabel* field : {ui->uri_content, ui->address_content}) field->setIndent(field->indent());
    grid->activate();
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
