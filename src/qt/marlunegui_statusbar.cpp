// The main window's status bar: the display unit, the wallet's encryption and
// HD icons, the connection, proxy and synchronisation indicators.
#include <qt/marlunegui.h>

#include <chainparams.h>
#include <interfaces/node.h>
#include <qt/clientmodel.h>
#include <qt/marluneunits.h>
#include <qt/modaloverlay.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/walletframe.h>
#include <util/time.h>

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QSizePolicy>
#include <QStatusBar>
#include <QStyle>

#include <algorithm>

// --- Unit control ----------------------------------------------------------------

UnitDisplayStatusBarControl::UnitDisplayStatusBarControl(const PlatformStyle* platform_style)
{
    buildUnitMenu();
    setToolTip(tr("Unit to show amounts in. Click to select another unit."));
    int max_width = 0;
    const QFontMetrics metrics(font());
    // The minimum width is that of the widest unit name, so choosing another unit does not shift
    // the icons beside the label. It is measured once, with the font the label has now.
    for (const MarluneUnits::Unit unit : MarluneUnits::unitList()) {
        max_width = qMax(max_width, GUIUtil::measureTextWidth(metrics, MarluneUnits::unitLongLabel(unit)));
    }
    setMinimumSize(max_width, 0);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setStyleSheet(QString("QLabel { color : %1 }").arg(platform_style->tintColor().name()));
}

void UnitDisplayStatusBarControl::buildUnitMenu()
{
    m_unit_menu = new QMenu(this);
    for (const MarluneUnits::Unit unit : MarluneUnits::unitList()) {
        auto* item = new QAction(MarluneUnits::unitLongLabel(unit), this);
        // The unit travels as an int in the action's data. onMenuSelection hands that same
        // QVariant to the options model, so the menu text is never parsed.
        item->setData(QVariant(static_cast<int>(unit)));
        m_unit_menu->addAction(item);
    }
    connect(m_unit_menu, &QMenu::triggered, this, &UnitDisplayStatusBarControl::onMenuSelection);
}

void UnitDisplayStatusBarControl::attachOptionsModel(OptionsModel* options_model)
{
    // A null model is ignored: the label keeps the model and text it has.
    if (!options_model) return;
    m_options_model = options_model;
    connect(m_options_model, &OptionsModel::displayUnitChanged, this, &UnitDisplayStatusBarControl::updateDisplayUnit);
    // The signal reports only later changes, so the current unit is fetched once here; otherwise
    // the label would stay empty until the user picked a unit.
    updateDisplayUnit(m_options_model->displayUnit());
}

void UnitDisplayStatusBarControl::updateDisplayUnit(int newUnits)
{
    setText(MarluneUnits::unitLongLabel(newUnits));
}

void UnitDisplayStatusBarControl::mousePressEvent(QMouseEvent* event)
{
    // Any mouse button opens the menu. The event's position is relative to the label, and
    // popUpUnitMenu turns it into screen coordinates, which exec expects.
    popUpUnitMenu(event->pos());
}

void UnitDisplayStatusBarControl::popUpUnitMenu(const QPoint& point)
{
    m_unit_menu->exec(mapToGlobal(point));
}

void UnitDisplayStatusBarControl::onMenuSelection(QAction* action)
{
    // The label's text is not touched here: the choice goes to the model, and the text follows
    // when displayUnitChanged comes back. Until a model is attached a choice has no effect.
    if (action && m_options_model) m_options_model->changeDisplayUnit(action->data());
}

// --- Status bar ------------------------------------------------------------------

void MarluneGUI::buildStatusBar()
{
    statusBar()->setSizeGripEnabled(false);
    auto* frame = new QFrame(this);
    frame->setContentsMargins(0, 0, 0, 0);
    // The fixed horizontal policy holds the icons at the width they ask for, leaving the rest of
    // the bar to the progress label and bar.
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(3, 0, 3, 0);
    layout->setSpacing(3);
    // These widgets are created without a parent; adding them to the layout makes the frame their
    // owner.
    m_unit_control = new UnitDisplayStatusBarControl(m_platform_style);
    m_encryption_icon = new QLabel();
    m_hd_icon = new QLabel();
    m_proxy_icon = new GUIUtil::ClickableLabel();
    m_connections_icon = new GUIUtil::ClickableLabel();
    m_sync_icon = new GUIUtil::ClickableLabel();
    // The icons take their 16x16 place from the start, so the frame never clips a late picture.
    for (QLabel* icon : {m_encryption_icon, m_hd_icon, static_cast<QLabel*>(m_proxy_icon), static_cast<QLabel*>(m_connections_icon),
                         static_cast<QLabel*>(m_sync_icon)}) {
        icon->setMinimumSize(16, 16);
    }
    if (m_wallets_enabled) {
        layout->addStretch();
        layout->addWidget(m_unit_control);
        layout->addStretch();
        layout->addWidget(m_encryption_icon);
        layout->addWidget(m_hd_icon);
    } else {
        // Without wallets these widgets stay out of the bar; the frame owns them.
        for (QWidget* w : {static_cast<QWidget*>(m_unit_control), static_cast<QWidget*>(m_encryption_icon),
                           static_cast<QWidget*>(m_hd_icon)}) {
            w->setParent(frame);
            // A child that was never hidden appears with its parent. Since no layout places these
            // three, they would be drawn over the other icons in the frame's corner.
            w->hide();
        }
    }
    layout->addWidget(m_proxy_icon);
    layout->addStretch();
    layout->addWidget(m_connections_icon);
    layout->addStretch();
    layout->addWidget(m_sync_icon);
    layout->addStretch();
    m_encryption_icon->hide();
    m_hd_icon->hide();
    m_proxy_icon->hide();

    m_progress_label = new QLabel();
    m_progress_label->setVisible(false);
    m_progress_bar = new GUIUtil::ClickableProgressBar();
    m_progress_bar->setAlignment(Qt::AlignCenter);
    m_progress_bar->setVisible(false);
    const QString style_name = QApplication::style()->metaObject()->className();
    // Compares the exact class name, so a style derived from one of these two reports its own name
    // and keeps its native progress bar.
    if (style_name == "QWindowsStyle" || style_name == "QWindowsXPStyle") {
        m_progress_bar->setStyleSheet(
            "QProgressBar { background-color: #e8e8e8; border: 1px solid grey; border-radius: 7px; padding: 1px; "
            "text-align: center; } QProgressBar::chunk { background: QLinearGradient(x1: 0, y1: 0, x2: 1, y2: 0, "
            "stop: 0 #FF8000, stop: 1 orange); border-radius: 7px; margin: 0px; }");
    }
    // Widgets added with addWidget sit on the left and are covered while a temporary message is
    // shown; the permanent frame on the right is not. This is why setNumBlocks clears the message
    // before it reports progress.
    statusBar()->addWidget(m_progress_label);
    statusBar()->addWidget(m_progress_bar);
    statusBar()->addPermanentWidget(frame);
}

// name_out is both input and output: it holds the resource shown last on this label and takes the
// new one. Each label therefore needs a string of its own, or a change on one would suppress the
// change on another.
void MarluneGUI::setIcon(QLabel* label, const QString& resource, QString& name_out)
{
    // Each tip sets the icon again: reading and tinting the file, then a repaint, only when it changes.
    if (name_out == resource && !label->pixmap(Qt::ReturnByValue).isNull()) return;
    name_out = resource;
    label->setPixmap(m_platform_style->tintedIconFromFile(resource).pixmap(16, 16));
}

// The passed count is ignored and the model is asked again. refreshConnectionIcon uses
// m_client_model without a check, so this slot needs an attached client model, as setNetworkActive
// does.
void MarluneGUI::setNumConnections(int)
{
    refreshConnectionIcon();
    refreshOverlayPeers();
}

void MarluneGUI::refreshOverlayPeers()
{
    if (!m_overlay || !m_client_model) return;
    // The highest header any peer is known to have: what it announced at the
    // handshake, or what it has shown us since.
    int best = -1;
    interfaces::Node::PeerStatsList stats;
    // If the statistics can't be read, or there are no peers, best stays at -1. The sync height is
    // used only when has_sync says it was filled in: a peer that announced 700 and has since shown
    // 705 counts as 705.
    if (m_node.peerStatsList(stats)) {
        for (const auto& [node, has_sync, sync] : stats) {
            best = std::max(best, node.nStartingHeight);
            if (has_sync) best = std::max(best, sync.m_sync_height);
        }
    }
    m_overlay->setPeerState(m_client_model->connectionCount(3), best);
}

void MarluneGUI::setNetworkActive(bool)
{
    refreshConnectionIcon();
}

void MarluneGUI::refreshConnectionIcon()
{
    const int count = m_client_model->connectionCount(3);
    QString icon;
    // The picture has five steps: none, 1 to 3, 4 to 6, 7 to 9, and 10 or more peers.
    if (count <= 0) {
        icon = ":/icons/connect_0";
    } else if (count < 4) {
        icon = ":/icons/connect_1";
    } else if (count < 7) {
        icon = ":/icons/connect_2";
    } else if (count < 10) {
        icon = ":/icons/connect_3";
    } else {
        icon = ":/icons/connect_4";
    }
    QString tip;
    if (m_node.isP2PActive()) {
        tip = tr("%n active connection(s) to Vorn network", "", count) + QString(".<br>") +
              tr("Click to disable network activity.");
    } else {
        tip = tr("Network activity disabled.") + QString("<br>") + tr("Click to enable network activity again.");
        // Replaces the step chosen above, so inactive networking shows the same picture however
        // many connections are still counted.
        icon = ":/icons/network_disabled";
    }
    m_connections_icon->setToolTip(QString("<nobr>") + tip + QString("</nobr>"));
    setIcon(m_connections_icon, icon, m_connections_icon_name);
}

void MarluneGUI::refreshProxyIcon()
{
    QString address;
    if (!m_client_model->activeProxyAddress(address)) {
        m_proxy_icon->hide();
        return;
    }
    if (m_proxy_icon->pixmap(Qt::ReturnByValue).isNull()) {
        m_proxy_icon->setPixmap(m_platform_style->tintedIconFromFile(":/icons/proxy").pixmap(16, 16));
        m_proxy_icon->setToolTip(tr("Proxy is <b>enabled</b>: %1").arg(address));
    }
    m_proxy_icon->show();
}

void MarluneGUI::showHeaderSyncPercent()
{
    const int64_t spacing = Params().GetConsensus().nTargetSpacing;
    // Estimates the missing headers from the age of the best one. With a spacing of 600 seconds, a
    // header 864000 seconds old means 1440 missing; at height 8640 the label shows 8640 / 10080,
    // which is 85.7%.
    const int missing = static_cast<int>((GetTime() - m_client_model->cachedHeaderTime()) / spacing);
    // With 24 or fewer missing the label keeps its text, such as the plain synchronizing one set
    // just before in setNumBlocks. Past this point missing is at least 25, so the division below
    // is well defined even at height 0.
    if (missing <= 24) return;
    // An old header is no sign of headers to come when the peers have none above it.
    if (m_overlay) refreshOverlayPeers();
    if (!(m_overlay && m_overlay->headersCaughtUpWithPeers())) {
        const int height = m_client_model->cachedHeaderHeight();
        m_progress_label->setText(tr("Syncing Headers (%1%)...").arg(QString::number(100.0 / (height + missing) * height, 'f', 1)));
    }
}

void MarluneGUI::setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool headers,
                              SynchronizationState)
{
    if (m_overlay) {
        // The peers are asked only while the overlay shows them (its timer asks again meanwhile).
        if (m_overlay->layerShown()) refreshOverlayPeers();
        // With headers set, count and blockDate describe the best header and not the best block,
        // so the overlay gets them through a different call.
        if (headers) {
            m_overlay->noteBestHeader(count, blockDate);
        } else {
            m_overlay->updateProgress(count, blockDate, nVerificationProgress);
        }
    }
    if (!m_client_model) return;
    statusBar()->clearMessage();

    switch (m_client_model->blockSourceKind()) {
    case 3:
        if (headers) {
            showHeaderSyncPercent();
            // A header update ends here having changed at most the label's text. The code below
            // would otherwise judge the block chain's age by a header's date.
            return;
        }
        m_progress_label->setText(tr("Synchronizing with network..."));
        // Runs after the plain text is set because it may replace it with the percentage; in the
        // other order the percentage would be lost.
        showHeaderSyncPercent();
        break;
    case 2:
        m_progress_label->setText(headers ? tr("Indexing blocks on disk...") : tr("Processing blocks on disk..."));
        break;
    case 1:
        m_progress_label->setText(tr("Reindexing blocks on disk..."));
        break;
    default:
        if (headers) return;
        m_progress_label->setText(tr("Connecting to peers..."));
        break;
    }

    const qint64 secs = blockDate.secsTo(QDateTime::currentDateTime());
    QString tip = tr("Processed %n block(s) of transaction history.", "", count);
    // The limit is 5400 seconds. A block dated ahead of the local clock gives a negative age and
    // also counts as up to date.
    if (secs < 90 * 60) {
        tip = tr("Up to date") + QString(".<br>") + tip;
        setIcon(m_sync_icon, ":/icons/synced", m_sync_icon_name);
        if (m_wallet_frame) {
            m_wallet_frame->setOutOfSyncNotice(false);
            // The overlay is used here without a null check, so a window with a wallet frame must
            // have an overlay as well.
            m_overlay->slideLayer(/*hide=*/true, /*userRequested=*/true);
        }
        m_progress_label->setVisible(false);
        m_progress_bar->setVisible(false);
    } else {
        const QString behind = GUIUtil::roughDurationText(secs);
        m_progress_label->setVisible(true);
        // A chain of the genesis block alone is not behind anything yet.
        m_progress_bar->setFormat(count > 0 ? tr("%1 behind").arg(behind) : tr("No blocks yet"));
        m_progress_bar->setMaximum(1000000000);
        // Scales the fraction to the bar's range and rounds it: 0.25 becomes 250000000. The
        // maximum of one billion still fits a 32-bit int.
        m_progress_bar->setValue(count > 0 ? static_cast<int>(nVerificationProgress * 1000000000.0 + 0.5) : 0);
        m_progress_bar->setVisible(true);
        tip = tr("Catching up...") + QString("<br>") + tip;
        // The spinner moves only when the height changes, so a repeated report does not suggest
        // progress. The frame is padded to three digits, 7 giving spinner-007, and runs from 000
        // to 035 before starting over. Each step has a new name, so setIcon does not skip it.
        if (count != m_last_block_count) {
            setIcon(m_sync_icon, QString(":/animation/spinner-%1").arg(m_spinner_frame, 3, 10, QChar('0')), m_sync_icon_name);
            m_spinner_frame = (m_spinner_frame + 1) % 36;
        }
        m_last_block_count = count;
        if (m_wallet_frame) {
            m_wallet_frame->setOutOfSyncNotice(true);
            m_overlay->slideLayer(/*hide=*/false, /*userRequested=*/false);
        }
        tip += QString("<br>");
        tip += tr("Last received block was generated %1 ago.").arg(behind);
        tip += QString("<br>");
        tip += tr("Transactions after this will not yet be visible.");
    }
    tip = QString("<nobr>") + tip + QString("</nobr>");
    m_sync_icon->setToolTip(tip);
    m_progress_label->setToolTip(tip);
    m_progress_bar->setToolTip(tip);
}

void MarluneGUI::showModalOverlay()
{
    // While the progress bar is visible this opens or closes the overlay. Once the chain is up to
    // date the bar is hidden, so the overlay can still be closed if it is shown, but not opened.
    if (m_overlay && (m_progress_bar->isVisible() || m_overlay->layerShown())) m_overlay->toggleVisibility();
}
