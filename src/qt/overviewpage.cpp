/*
 * Draws a wallet's balances and a short list of its latest transactions, with warnings for alerts
 * and missing sync. Attaching a wallet model puts a filtering, date-sorted proxy between its
 * history table and the list, then connects balance, unit and watch-only changes to the labels.
 * The last balances are kept, so a change of unit or privacy can rewrite the labels without asking
 * the wallet again. List rows are painted by a delegate that records the width each row needed and
 * feeds it back to the layout through its size hints. The delegate holds its own copy of the
 * display unit, which the page must refresh.
 */
#include <qt/overviewpage.h>

#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>

#include <ui_overviewpage.h>

#include <QApplication>
#include <QDateTime>
#include <QPainter>
#include <QStatusTipEvent>

#include <algorithm>

namespace {
constexpr int DECORATION_SIZE = OverviewPage::ROW_ICON_SIZE;
// Text starts 8 pixels right of the icon. Painting, sizeHint() and leastWidth() share this offset,
// so the measured and drawn layouts agree.
constexpr int TEXT_LEFT = DECORATION_SIZE + 8;
constexpr int YPAD = 6;
//! The frame around the row with the keyboard focus.
constexpr int FOCUS_FRAME_WIDTH = 2;
//! Room at the right for that frame and a gap before the right-aligned amount.
constexpr int TEXT_RIGHT = FOCUS_FRAME_WIDTH + 4;
} // namespace

TxViewDelegate::TxViewDelegate(const PlatformStyle* platform_style, QObject* parent)
    : QAbstractItemDelegate(parent), m_platform_style(platform_style)
{
    // A view listens to sizeHintChanged, so a new width found while painting leads it to lay the
    // rows out again.
    connect(this, &TxViewDelegate::width_changed, this, &TxViewDelegate::sizeHintChanged);
}

// Lays out one row as an icon at the left, date and amount on the upper text line, and the address
// on the lower. Although const, it updates two caches: the tinted icons and the minimum row widths
// that sizeHint() reads.
void TxViewDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Pen and brush are changed below, and the view uses the same painter for further rows, so the
    // state is restored at the end.
    painter->save();

    const QRect& r = option.rect;
    const QRect decoration_rect(r.left(), r.top(), DECORATION_SIZE, DECORATION_SIZE);
    // The padding comes off top and bottom before halving: a row 54 pixels high gives (54 - 12) /
    // 2 = 21 for each text line.
    const int half_height = (r.height() - 2 * YPAD) / 2;
    const int text_width = r.width() - TEXT_LEFT - TEXT_RIGHT;
    const QRect amount_rect(r.left() + TEXT_LEFT, r.top() + YPAD, text_width, half_height);
    const QRect address_rect(r.left() + TEXT_LEFT, r.top() + YPAD + half_height, text_width, half_height);

    QIcon icon = qvariant_cast<QIcon>(index.data(TransactionTableModel::UntintedIconRole));
    if (m_platform_style) {
        // Tinting draws the icon at every size: once per icon (the model hands out the same icons).
        auto tinted = m_tinted_icons.find(icon.cacheKey());
        if (tinted == m_tinted_icons.end()) tinted = m_tinted_icons.insert(icon.cacheKey(), m_platform_style->tintedIcon(icon));
        icon = *tinted;
    }
    icon.paint(painter, decoration_rect);

    const QDateTime date = index.data(TransactionTableModel::DateTimeRole).toDateTime();
    const QString address = index.data(Qt::DisplayRole).toString();
    const CAmount amount = index.data(TransactionTableModel::NetAmountRole).toLongLong();
    const bool confirmed = index.data(TransactionTableModel::IsConfirmedRole).toBool();
    const QVariant foreground = index.data(Qt::ForegroundRole);

    const QColor text_colour = option.palette.color(QPalette::Text);
    QColor address_colour = text_colour;
    // An index without a foreground brush yields a variant that does not convert, which leaves the
    // palette's text colour in place.
    if (foreground.canConvert<QBrush>()) address_colour = qvariant_cast<QBrush>(foreground).color();
    painter->setPen(address_colour);
    QRect bounding;
    // Text too long for the row ends in an ellipsis. The width measured next is that of the
    // shortened text, so a long address does not by itself demand a wider row.
    const QString shown_address = painter->fontMetrics().elidedText(address, Qt::ElideRight, address_rect.width());
    painter->drawText(address_rect, Qt::AlignLeft | Qt::AlignVCenter, shown_address, &bounding);
    int address_width = bounding.width();

    if (index.data(TransactionTableModel::InvolvesWatchOnlyRole).toBool()) {
        const QIcon watch_icon = qvariant_cast<QIcon>(index.data(TransactionTableModel::WatchOnlyIconRole));
        const QRect watch_rect(bounding.right() + 5, address_rect.top(), 16, half_height);
        watch_icon.paint(painter, watch_rect);
        // The gap and the icon add 21 pixels to the width the lower line needs.
        address_width += 5 + 16;
    }

    QColor amount_colour = text_colour;
    // The sign is tested first, so an unconfirmed outgoing amount is red rather than grey; the
    // brackets from amountText() still mark it as unconfirmed.
    if (amount < 0) {
        amount_colour = QColor(255, 0, 0);
    } else if (!confirmed) {
        amount_colour = QColor(128, 128, 128);
    }
    painter->setPen(amount_colour);
    QRect amount_bounding;
    painter->drawText(amount_rect, Qt::AlignRight | Qt::AlignVCenter, amountText(index), &amount_bounding);
    const int amount_width = amount_bounding.width();

    painter->setPen(text_colour);
    QRect date_bounding;
    painter->drawText(amount_rect, Qt::AlignLeft | Qt::AlignVCenter, GUIUtil::dateTimeText(date), &date_bounding);
    const int date_width = date_bounding.width();

    // Date and amount share a line, so their widths add up, while the address has its own. With an
    // address of 120, a date of 90 and an amount of 80, the row needs max(120, 170) = 170.
    const int minimum_width = std::max(address_width, date_width + amount_width);
    const auto found = minimumWidths.constFind(index.row());
    // The signal goes out only when the width differs from the recorded one. Emitting on every
    // paint would cause a layout, another paint and another signal without end. Widths are keyed
    // by row number, so a different transaction moving into a row updates the entry at its next
    // paint.
    if (found == minimumWidths.constEnd() || found.value() != minimum_width) {
        minimumWidths[index.row()] = minimum_width;
        Q_EMIT width_changed(index);
    }

    // The row that has the keyboard's focus (a Tab onto the list) is framed, as focus is on every other page.
    if (option.state & QStyle::State_HasFocus) {
        painter->setPen(QPen(option.palette.color(QPalette::Highlight), FOCUS_FRAME_WIDTH));
        painter->setBrush(Qt::NoBrush);
        // A stroked rectangle covers its own size plus the pen width, so it is shrunk by that
        // width to keep the frame the size of the row.
        painter->drawRect(r.adjusted(0, 0, -FOCUS_FRAME_WIDTH, -FOCUS_FRAME_WIDTH));
    }

    painter->restore();
}

// Uses the width recorded by the last paint of this row. A row not painted yet counts as 0,
// leaving just the icon and the margins until paint() reports a real width.
QSize TxViewDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    return QSize(TEXT_LEFT + minimumWidths.value(index.row(), 0) + TEXT_RIGHT, DECORATION_SIZE);
}

// Unconfirmed amounts are put in square brackets. Both paint() and leastWidth() take the text from
// here, so the brackets are included in the measurement.
QString TxViewDelegate::amountText(const QModelIndex& index) const
{
    const CAmount amount = index.data(TransactionTableModel::NetAmountRole).toLongLong();
    const QString text = MarluneUnits::formatAmountWithName(displayUnit, amount, true, SeparatorStyle::Force);
    return index.data(TransactionTableModel::IsConfirmedRole).toBool() ? text : "[" + text + "]";
}

// Works from the model's data rather than from recorded widths, so it is usable before the first
// paint. Two spaces stand for the smallest gap between date and amount; the address is left out
// because it can be elided.
int TxViewDelegate::leastWidth(const QFontMetrics& metrics, const QModelIndex& index) const
{
    const QString date = GUIUtil::dateTimeText(index.data(TransactionTableModel::DateTimeRole).toDateTime());
    return TEXT_LEFT + metrics.horizontalAdvance(date + "  " + amountText(index)) + TEXT_RIGHT;
}

// The width is the largest hint the delegate gives for the label column, so it follows the widths
// found while painting.
QSize TransactionOverviewWidget::sizeHint() const
{
    return QSize(sizeHintForColumn(TransactionTableModel::LabelColumn), QListView::sizeHint().height());
}

// Keeps the list wide enough for date and amount in its widest row, plus the frame on both sides.
// Without a model or with another kind of delegate, the standard minimum applies.
QSize TransactionOverviewWidget::minimumSizeHint() const
{
    QSize size = QListView::minimumSizeHint();
    const auto* delegate = qobject_cast<const TxViewDelegate*>(itemDelegate());
    if (!delegate || !model()) return size;
    int rows = 0;
    for (int row = 0; row < model()->rowCount(rootIndex()); ++row) {
        rows = std::max(rows, delegate->leastWidth(fontMetrics(), model()->index(row, modelColumn(), rootIndex())));
    }
    size.setWidth(std::max(size.width(), rows + 2 * frameWidth()));
    return size;
}

void TransactionOverviewWidget::showEvent(QShowEvent*)
{
    QSizePolicy policy = sizePolicy();
    // Preferred lets the layout grow the list or shrink it below sizeHint(), with
    // minimumSizeHint() as the lower bound.
    policy.setHorizontalPolicy(QSizePolicy::Preferred);
    setSizePolicy(policy);
}

OverviewPage::OverviewPage(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), ui(new Ui::OverviewPage), m_delegate(new TxViewDelegate(platform_style, this))
{
    ui->setupUi(this);
    // A trusted balance of -1 means that no balances have arrived yet. setPrivacy() and
    // updateDisplayUnit() check for it so that they don't write placeholder figures into the
    // labels.
    m_balances.trusted = -1;

    QIcon warning_icon = platform_style ? platform_style->tintedIconFromFile(":/icons/warning")
                                        : QIcon(":/icons/warning");
    // The normal picture is also registered for the disabled state; otherwise Qt would derive a
    // greyed one for a disabled button.
    warning_icon.addPixmap(warning_icon.pixmap(QSize(64, 64), QIcon::Normal), QIcon::Disabled);
    ui->labelTransactionsStatus->setIcon(warning_icon);
    ui->labelWalletStatus->setIcon(warning_icon);

    ui->listTransactions->setItemDelegate(m_delegate);
    ui->listTransactions->setIconSize(QSize(ROW_ICON_SIZE, ROW_ICON_SIZE));
    ui->listTransactions->setMinimumHeight(RECENT_ROW_COUNT * (ROW_ICON_SIZE + 2));
    ui->listTransactions->setAttribute(Qt::WA_MacShowFocusRect, false);

    connect(ui->listTransactions, &QListView::clicked, this, &OverviewPage::handleTransactionClicked);

    setSyncWarningVisible(true);
    connect(ui->labelWalletStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
    connect(ui->labelTransactionsStatus, &QPushButton::clicked, this, &OverviewPage::handleOutOfSyncWarningClicks);
}

OverviewPage::~OverviewPage()
{
    delete ui;
}

void OverviewPage::handleTransactionClicked(const QModelIndex& index)
{
    // The clicked index belongs to the proxy, whose row numbers differ from the history table's,
    // so receivers get the source index.
    if (m_proxy) Q_EMIT transactionClicked(m_proxy->mapToSource(index));
}

void OverviewPage::handleOutOfSyncWarningClicks()
{
    Q_EMIT outOfSyncWarningClicked();
}

void OverviewPage::setPrivacy(bool privacy)
{
    m_privacy = privacy;
    // setBalance() reads m_privacy, so the flag has to be set before the labels are rewritten.
    if (m_balances.trusted != -1) setBalance(m_balances);
    // The delegate has no masked form for its amounts, so privacy hides the whole list.
    ui->listTransactions->setVisible(!m_privacy);

    const QString status_tip =
        m_privacy ? tr("Privacy mode activated for the Overview tab. To unmask the values, uncheck Settings->Mask values.")
                  : QString();
    setStatusTip(status_tip);
    // Setting the tip alone shows nothing until the pointer next enters the widget. Sending the
    // event changes the status message at once, and an empty tip clears it.
    QStatusTipEvent event(status_tip);
    QApplication::sendEvent(this, &event);
}

void OverviewPage::setBalance(const interfaces::WalletBalances& balances)
{
    const int unit = m_wallet_model && m_wallet_model->sharedOptionsModel()
                         ? m_wallet_model->sharedOptionsModel()->displayUnit()
                         : MarluneUnits::WholeCoin;
    // Callers that only reformat pass m_balances itself, so this may assign the object to itself.
    m_balances = balances;
    const auto text = [&](CAmount amount) {
        return MarluneUnits::formatWithPrivacy(unit, amount, SeparatorStyle::Force, m_privacy);
    };
    const bool legacy = m_wallet_model && m_wallet_model->usesLegacyKeys();
    const bool keys_disabled = m_wallet_model && m_wallet_model->privateKeysDisabled();
    // A legacy wallet without private keys has its funds in the watch-only figures, so these take
    // the main column. Watched amounts of 5 trusted, 2 pending and 0 immature show a total of 7.
    if (legacy && keys_disabled) {
        ui->labelBalance->setText(text(balances.watch_trusted));
        ui->labelUnconfirmed->setText(text(balances.watch_pending));
        ui->labelImmature->setText(text(balances.watch_immature));
        ui->labelTotal->setText(text(balances.watch_trusted + balances.watch_pending + balances.watch_immature));
    } else {
        ui->labelBalance->setText(text(balances.trusted));
        ui->labelUnconfirmed->setText(text(balances.pending));
        ui->labelImmature->setText(text(balances.immature));
        ui->labelTotal->setText(text(balances.trusted + balances.pending + balances.immature));
        if (legacy) {
            ui->labelWatchAvailable->setText(text(balances.watch_trusted));
            ui->labelWatchPending->setText(text(balances.watch_pending));
            ui->labelWatchImmature->setText(text(balances.watch_immature));
            ui->labelWatchTotal->setText(
                text(balances.watch_trusted + balances.watch_pending + balances.watch_immature));
        }
    }

    // One non-zero side is enough to show the immature row. With 0 of its own and 3 watched, a
    // wallet with private keys shows both figures, keeping the columns level.
    const bool show_immature = balances.immature != 0 || balances.watch_immature != 0;
    ui->labelImmature->setVisible(show_immature);
    ui->labelImmatureText->setVisible(show_immature);
    ui->labelWatchImmature->setVisible(balances.watch_immature != 0 && !keys_disabled);
}

void OverviewPage::updateWatchOnlyLabels(bool showWatchOnly)
{
    ui->labelSpendable->setVisible(showWatchOnly);
    ui->labelWatchonly->setVisible(showWatchOnly);
    ui->lineWatchBalance->setVisible(showWatchOnly);
    ui->labelWatchAvailable->setVisible(showWatchOnly);
    ui->labelWatchPending->setVisible(showWatchOnly);
    ui->labelWatchTotal->setVisible(showWatchOnly);
    // This label is only ever hidden here; showing it is left to setBalance(), which knows whether
    // the amount is non-zero.
    if (!showWatchOnly) ui->labelWatchImmature->hide();
}

void OverviewPage::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (!client_model) return;
    connect(client_model, &ClientModel::alertsChanged, this, &OverviewPage::updateAlerts);
    // The signal reports later changes only, so warnings already present are fetched once here.
    updateAlerts(client_model->warningsText());
}

void OverviewPage::attachWalletModel(WalletModel* wallet_model)
{
    m_wallet_model = wallet_model;
    if (wallet_model && wallet_model->sharedOptionsModel()) {
        m_proxy.reset(new TransactionFilterProxy());
        m_proxy->setSourceModel(wallet_model->historyTableModel());
        m_proxy->setRowLimit(RECENT_ROW_COUNT);
        m_proxy->setDynamicSortFilter(true);
        // Rows are ordered by the edit role instead of the displayed text, and descending by date,
        // which puts the newest on top.
        m_proxy->setSortRole(Qt::EditRole);
        m_proxy->setShowConflicted(false);
        m_proxy->sort(TransactionTableModel::DateColumn, Qt::DescendingOrder);

        ui->listTransactions->setModel(m_proxy.get());
        // Needs the model set first, because QListView ignores a column the current model does not
        // have.
        ui->listTransactions->setModelColumn(TransactionTableModel::LabelColumn);

        setBalance(wallet_model->currentBalances());
        connect(wallet_model, &WalletModel::balanceChanged, this, &OverviewPage::setBalance);
        connect(wallet_model->sharedOptionsModel(), &OptionsModel::displayUnitChanged, this,
                &OverviewPage::updateDisplayUnit);

        // Runs after setBalance(), so that hiding the watch-only column also hides an immature
        // figure setBalance() has just shown.
        updateWatchOnlyLabels(wallet_model->hasWatchOnlyScripts() && !wallet_model->privateKeysDisabled());
        connect(wallet_model, &WalletModel::notifyWatchonlyChanged, this, [this](bool have_watch_only) {
            updateWatchOnlyLabels(have_watch_only && !m_wallet_model->privateKeysDisabled());
        });
    }
    // Gives the delegate its unit at attachment; after that, displayUnitChanged keeps it current.
    updateDisplayUnit();
}

void OverviewPage::updateDisplayUnit()
{
    if (!m_wallet_model || !m_wallet_model->sharedOptionsModel()) return;
    if (m_balances.trusted != -1) setBalance(m_balances);
    m_delegate->displayUnit = m_wallet_model->sharedOptionsModel()->displayUnit();
    ui->listTransactions->update();
}

void OverviewPage::updateAlerts(const QString& warnings)
{
    ui->labelAlerts->setVisible(!warnings.isEmpty());
    ui->labelAlerts->setText(warnings);
}

void OverviewPage::setSyncWarningVisible(bool visible)
{
    ui->labelWalletStatus->setVisible(visible);
    ui->labelTransactionsStatus->setVisible(visible);
}
