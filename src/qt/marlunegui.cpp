#include <qt/marlunegui.h>

#include <chainparams.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <fs.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/notificator.h>
#include <qt/openuridialog.h>
#include <qt/optionsdialog.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/utilitydialog.h>
#include <qt/walletcontroller.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <util/time.h>
#include <util/translation.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cassert>

namespace {

using Style = CNodeUISignals::MessageStyle;

//! The window's size on a first start: every page shows all its rows (the send
//! page with coin control, MWEB and fee sections open) without scrolling.
const QSize DEFAULT_WINDOW_SIZE{980, 680};
//! The least width of the window, where the screen has room for it; its least
//! height is the layout's (every row of the current page).
const int MINIMUM_WINDOW_WIDTH = 800;
//! Room kept for a window manager's title bar and frame when sizing the window.
const QSize FRAME_ALLOWANCE{16, 40};

/** The available area of the screen that shows the rectangle's centre, or of the primary screen. */
QRect AvailableArea(const QRect& rect)
{
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

// --- Construction ----------------------------------------------------------------

MarluneGUI::MarluneGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style,
                       QWidget* parent, const std::string& options_help)
    : QMainWindow(parent),
      m_wallets_enabled(WalletModel::walletsAllowed()),
      m_node(node),
      m_tray_menu(new QMenu()),
      m_platform_style(platform_style),
      m_net_style(network_style),
      m_options_help(options_help)
{
    QSettings settings;
    const bool restored = restoreGeometry(settings.value("MainWindowGeometry").toByteArray());
    if (!restored) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            resize(DEFAULT_WINDOW_SIZE.boundedTo(screen->availableGeometry().size() - FRAME_ALLOWANCE));
        }
    }

    QApplication::setWindowIcon(m_net_style->windowIcon());
    setWindowIcon(m_net_style->windowIcon());
    refreshWindowTitle();

    m_node_window = new RPCConsole(m_node, m_platform_style, nullptr);

    QWidget* central;
    if (m_wallets_enabled) {
        m_wallet_frame = new WalletFrame(m_platform_style, this, this);
        central = m_wallet_frame;
    } else {
        central = m_node_window;
    }
    setCentralWidget(central);
    if (!m_wallets_enabled) Q_EMIT consoleShown(m_node_window);

    m_overlay = new ModalOverlay(m_wallets_enabled, centralWidget());
    setAcceptDrops(true);

    buildActions();
    buildMenuBar();
    buildToolBar();

    if (QSystemTrayIcon::isSystemTrayAvailable()) createTrayIcon();
    m_notificator = new Notificator(QApplication::applicationName(), m_tray_icon, this);

    buildStatusBar();
    installEventFilter(this);
    enableWalletActions(false);
    connectCoreMessageHandlers();

    connect(m_connections_icon, &GUIUtil::ClickableLabel::clicked, [this] { m_node.setP2PActive(!m_node.isP2PActive()); });
    connect(m_proxy_icon, &GUIUtil::ClickableLabel::clicked, [this] { openOptionsAtTab(OptionsDialog::NetworkTab); });
    connect(m_sync_icon, &GUIUtil::ClickableLabel::clicked, this, &MarluneGUI::showModalOverlay);
    connect(m_progress_bar, &GUIUtil::ClickableProgressBar::clicked, this, &MarluneGUI::showModalOverlay);
    if (m_wallet_frame) {
        connect(m_wallet_frame, &WalletFrame::requestedSyncWarningInfo, this, &MarluneGUI::showModalOverlay);
        connect(m_wallet_frame, &WalletFrame::transactionClicked, this, &MarluneGUI::gotoHistoryPage);
        connect(m_wallet_frame, &WalletFrame::coinsSent, this, &MarluneGUI::gotoHistoryPage);
        connect(m_wallet_frame, &WalletFrame::message, [this](const QString& title, const QString& message, unsigned int style) {
            this->message(title, message, style);
        });
        connect(m_wallet_frame, &WalletFrame::walletStatusChanged, this, &MarluneGUI::updateWalletStatus);
        connect(m_wallet_frame, &WalletFrame::incomingTransaction, this, &MarluneGUI::incomingTransaction);
        connect(this, &MarluneGUI::setPrivacy, m_wallet_frame, &WalletFrame::setPrivacy);
    }

    GUIUtil::addCloseKeyShortcut(this);

    const QRect area = AvailableArea(geometry());
    if (!area.isEmpty()) setMinimumWidth(qMin(MINIMUM_WINDOW_WIDTH, area.width() - FRAME_ALLOWANCE.width()));
    // A geometry saved on a larger screen (or another arrangement) is brought
    // onto this one: no larger than it, and wholly on it.
    if (restored && !area.isEmpty() && !isMaximized() && !isFullScreen()) {
        QRect fitted = geometry();
        fitted.setSize(fitted.size().boundedTo(area.size() - FRAME_ALLOWANCE));
        fitted.moveLeft(qBound(area.left(), fitted.left(), area.right() + 1 - fitted.width()));
        fitted.moveTop(qBound(area.top(), fitted.top(), area.bottom() + 1 - fitted.height()));
        setGeometry(fitted);
    }
    fitPagesToScreen();
    // Centred by its frame, once a window manager has framed it.
    if (!restored) GUIUtil::centreOnScreen(this);
}

void MarluneGUI::fitPagesToScreen()
{
    if (!m_wallet_frame) return;
    const QRect frame = GUIUtil::frameOf(this);
    const QRect area = AvailableArea(frame);
    if (area.isEmpty()) return;
    // The frame's own height once a window manager has framed the window; room for one before.
    const bool framed = frame != geometry();
    const int frame_height = framed ? frame.height() - height() : FRAME_ALLOWANCE.height();
    // Menu bar, tool bars and status bar: what the window needs besides the pages.
    int bars = 0;
    if (const QWidget* menu = menuWidget(); menu && !menu->isHidden()) bars += menu->sizeHint().height();
    for (const QToolBar* bar : findChildren<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (!bar->isHidden() && (toolBarArea(const_cast<QToolBar*>(bar)) & (Qt::TopToolBarArea | Qt::BottomToolBarArea))) {
            bars += bar->sizeHint().height();
        }
    }
    if (!statusBar()->isHidden()) bars += statusBar()->sizeHint().height();
    const int cap = std::max(1, area.height() - frame_height - bars);
    if (cap == m_page_height_cap) return;
    m_page_height_cap = cap;
    m_wallet_frame->setPageHeightCap(cap);
    // A window taller than a lower cap now allows is brought onto the screen, once laid out anew.
    if (isVisible()) QTimer::singleShot(0, this, [this] { GUIUtil::fitFrameOnScreen(this); });
}

MarluneGUI::~MarluneGUI()
{
    if (m_message_box_handler) m_message_box_handler->disconnect();
    if (m_question_handler) m_question_handler->disconnect();
    QSettings settings;
    settings.setValue("MainWindowGeometry", saveGeometry());
    if (m_tray_icon) m_tray_icon->hide();
    // The node window is the central widget without wallets: take it back before deleting it.
    if (!m_wallets_enabled && centralWidget() == m_node_window) takeCentralWidget();
    delete m_node_window;
}

QAction* MarluneGUI::action(const QString& object_name) const
{
    return findChild<QAction*>(object_name);
}

// --- Client model ----------------------------------------------------------------

void MarluneGUI::attachClientModel(ClientModel* client_model, interfaces::BlockAndHeaderTipInfo* tip_info)
{
    m_client_model = client_model;
    if (client_model) {
        buildTrayMenu();
        refreshConnectionIcon();
        connect(client_model, &ClientModel::numConnectionsChanged, this, &MarluneGUI::setNumConnections);
        connect(client_model, &ClientModel::networkActiveChanged, this, &MarluneGUI::setNetworkActive);

        m_overlay->noteBestHeader(tip_info->header_height, QDateTime::fromTime_t(tip_info->header_time));
        setNumBlocks(tip_info->block_height, QDateTime::fromTime_t(tip_info->block_time), tip_info->verification_progress,
                     false, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
        connect(client_model, &ClientModel::numBlocksChanged, this, &MarluneGUI::setNumBlocks);
        if (!m_overlay_peer_timer) {
            m_overlay_peer_timer = new QTimer(this);
            connect(m_overlay_peer_timer, &QTimer::timeout, this, [this] {
                if (m_overlay->layerShown()) refreshOverlayPeers();
            });
        }
        m_overlay_peer_timer->start(2000);

        connect(client_model, &ClientModel::message, [this](const QString& title, const QString& message, unsigned int style) {
            this->message(title, message, style, nullptr, QString());
        });
        connect(client_model, &ClientModel::showProgress, this, &MarluneGUI::showProgress);

        m_node_window->attachClientModel(client_model, tip_info->block_height, tip_info->block_time,
                                         tip_info->verification_progress);
        refreshProxyIcon();
        if (m_wallet_frame) m_wallet_frame->attachClientModel(client_model);

        OptionsModel* options = client_model->settingsModel();
        if (options) m_unit_control->attachOptionsModel(options);
        if (options && m_tray_icon) {
            connect(options, &OptionsModel::hideTrayIconChanged, this, &MarluneGUI::setTrayIconVisible);
            setTrayIconVisible(options->hideTrayIcon());
        }
    } else {
        if (m_overlay_peer_timer) m_overlay_peer_timer->stop();
        m_show_hide_action->setEnabled(false);
        m_tray_menu->clear();
        m_node_window->attachClientModel(nullptr, 0, 0, 0);
        if (m_wallet_frame) m_wallet_frame->attachClientModel(nullptr);
    }
}

// --- Navigation and dialogs ------------------------------------------------------

void MarluneGUI::gotoOverviewPage()
{
    m_overview_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoOverviewPage();
}

void MarluneGUI::gotoHistoryPage()
{
    m_history_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoHistoryPage();
}

void MarluneGUI::gotoReceiveCoinsPage()
{
    m_receive_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoReceiveCoinsPage();
}

void MarluneGUI::gotoSendCoinsPage(QString addr)
{
    m_send_action->setChecked(true);
    if (m_wallet_frame) m_wallet_frame->gotoSendCoinsPage(addr);
}

void MarluneGUI::gotoSignMessageTab(QString addr)
{
    if (m_wallet_frame) m_wallet_frame->gotoSignMessageTab(addr);
}

void MarluneGUI::gotoVerifyMessageTab(QString addr)
{
    if (m_wallet_frame) m_wallet_frame->gotoVerifyMessageTab(addr);
}

void MarluneGUI::gotoLoadPSBT(bool from_clipboard)
{
    if (m_wallet_frame) m_wallet_frame->gotoLoadPSBT(from_clipboard);
}

void MarluneGUI::openClicked()
{
    OpenURIDialog dialog(this);
    if (dialog.exec()) Q_EMIT receivedURI(dialog.enteredUri());
}

void MarluneGUI::optionsClicked()
{
    openOptionsAtTab(OptionsDialog::MainTab);
}

void MarluneGUI::openOptionsAtTab(int tab)
{
    if (!m_client_model || !m_client_model->settingsModel()) return;
    OptionsDialog dialog(this, m_wallets_enabled, m_client_model->settingsModel()->mwebFeaturesOffered());
    dialog.openTab(static_cast<OptionsDialog::Tab>(tab));
    dialog.attachOptionsModel(m_client_model->settingsModel());
    dialog.exec();
}

void MarluneGUI::aboutClicked()
{
    if (!m_client_model) return;
    HelpMessageDialog dialog(this, /*about=*/true);
    dialog.exec();
}

void MarluneGUI::showDebugWindow()
{
    GUIUtil::showAndActivate(m_node_window);
    Q_EMIT consoleShown(m_node_window);
}

void MarluneGUI::showDebugWindowActivateConsole()
{
    m_node_window->setTabFocus(RPCConsole::TabTypes::ConsoleTab);
    showDebugWindow();
}

void MarluneGUI::showHelpMessageClicked()
{
    // Built when first asked for: laying out the options' text takes a while, at every start otherwise.
    if (!m_cmdline_help) m_cmdline_help = new HelpMessageDialog(this, /*about=*/false, m_options_help);
    GUIUtil::showAndActivate(m_cmdline_help);
}

void MarluneGUI::refreshWindowTitle()
{
    QString title = PACKAGE_NAME;
    if (m_wallet_frame) {
        WalletModel* model = m_wallet_frame->activeWalletModel();
        if (model && !model->walletNameText().isEmpty()) title += " - " + model->titleText();
    }
    if (!m_net_style->titleSuffix().isEmpty()) title += " - " + m_net_style->titleSuffix();
    setWindowTitle(title);
}

void MarluneGUI::showNormalIfMinimized(bool fToggleHidden)
{
    if (!m_client_model) return;
    if (!isHidden() && !isMinimized() && !GUIUtil::isPartlyCovered(this) && fToggleHidden) {
        hide();
    } else {
        GUIUtil::showAndActivate(this);
    }
}

void MarluneGUI::toggleHidden()
{
    showNormalIfMinimized(true);
}

void MarluneGUI::detectShutdown()
{
    if (m_node.isStopRequested()) {
        m_node_window->hide();
        QApplication::quit();
    }
}

// --- Window events ---------------------------------------------------------------

void MarluneGUI::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange) return;
    if (!m_client_model || !m_client_model->settingsModel() || !m_client_model->settingsModel()->minimizeToTray()) return;
    auto* state_event = static_cast<QWindowStateChangeEvent*>(e);
    if (!(state_event->oldState() & Qt::WindowMinimized) && isMinimized()) {
        QTimer::singleShot(0, this, &QWidget::hide);
        e->ignore();
    } else if ((state_event->oldState() & Qt::WindowMinimized) && !isMinimized()) {
        QTimer::singleShot(0, this, &QWidget::show);
        e->ignore();
    }
}

void MarluneGUI::closeEvent(QCloseEvent* event)
{
    if (m_client_model && m_client_model->settingsModel()) {
        if (!m_client_model->settingsModel()->minimizeOnClose()) {
            m_node_window->close();
            QApplication::quit();
        } else {
            QMainWindow::showMinimized();
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}

void MarluneGUI::showEvent(QShowEvent* event)
{
    m_node_window_action->setEnabled(true);
    m_about_action->setEnabled(true);
    m_options_action->setEnabled(true);
    QMainWindow::showEvent(event);
}

void MarluneGUI::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MarluneGUI::dropEvent(QDropEvent* event)
{
    if (event->mimeData()->hasUrls()) {
        for (const QUrl& uri : event->mimeData()->urls()) Q_EMIT receivedURI(uri.toString());
    }
    event->acceptProposedAction();
}

bool MarluneGUI::eventFilter(QObject* object, QEvent* event)
{
    if (object == this && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                           event->type() == QEvent::Show || event->type() == QEvent::ScreenChangeInternal)) {
        fitPagesToScreen();
    }
    if (event->type() == QEvent::StatusTip && (m_progress_label->isVisible() || m_progress_bar->isVisible())) return true;
    return QMainWindow::eventFilter(object, event);
}

// --- Messages --------------------------------------------------------------------

void MarluneGUI::connectCoreMessageHandlers()
{
    m_message_box_handler = m_node.onMessageBox([this](const bilingual_str& message, const std::string& caption, unsigned int style) {
        return ThreadSafeMessageBox(this, message, caption, style);
    });
    m_question_handler = m_node.onQuestion([this](const bilingual_str& message, const std::string&, const std::string& caption,
                                                  unsigned int style) { return ThreadSafeMessageBox(this, message, caption, style); });
}

void MarluneGUI::disconnectCoreMessageHandlers()
{
    m_message_box_handler->disconnect();
    m_question_handler->disconnect();
}

bool ThreadSafeMessageBox(MarluneGUI* gui, const bilingual_str& message, const std::string& caption, unsigned int style)
{
    const bool modal = style & Style::MODAL;
    style &= ~static_cast<unsigned int>(Style::SECURE);
    bool ret = false;
    QString detailed;
    if (message.original != message.translated) {
        detailed = MarluneGUI::tr("Original message:") + "\n" + QString::fromStdString(message.original);
    }
    const bool invoked = QMetaObject::invokeMethod(
        gui, "message", modal ? GUIUtil::guiThreadConnectionType() : Qt::QueuedConnection,
        Q_ARG(QString, QString::fromStdString(caption)), Q_ARG(QString, QString::fromStdString(message.translated)),
        Q_ARG(unsigned int, style), Q_ARG(bool*, &ret), Q_ARG(QString, detailed));
    assert(invoked);
    return ret;
}

void MarluneGUI::message(const QString& title, QString message, unsigned int style, bool* ret, const QString& detailed_message)
{
    QString box_title = PACKAGE_NAME;
    QString msg_type;
    if (!title.isEmpty()) {
        msg_type = title;
    } else if (style == Style::MSG_ERROR) {
        msg_type = tr("Error");
        message = tr("Error: %1").arg(message);
    } else if (style == Style::MSG_WARNING) {
        msg_type = tr("Warning");
        message = tr("Warning: %1").arg(message);
    } else if (style == Style::MSG_INFORMATION) {
        msg_type = tr("Information");
    }
    if (!msg_type.isEmpty()) box_title += " - " + msg_type;

    QMessageBox::Icon icon = QMessageBox::Information;
    Notificator::Class cls = Notificator::ClassInformation;
    if (style & Style::ICON_ERROR) {
        icon = QMessageBox::Critical;
        cls = Notificator::ClassCritical;
    } else if (style & Style::ICON_WARNING) {
        icon = QMessageBox::Warning;
        cls = Notificator::ClassWarning;
    }

    if (style & Style::MODAL) {
        QMessageBox::StandardButtons buttons = QMessageBox::StandardButtons(style & Style::BTN_MASK);
        if (!buttons) buttons = QMessageBox::Ok;
        showNormalIfMinimized();
        QMessageBox box(icon, box_title, message, buttons, this);
        box.setTextFormat(Qt::PlainText);
        box.setDetailedText(detailed_message);
        const int answer = box.exec();
        if (ret) *ret = answer == QMessageBox::Ok;
    } else {
        m_notificator->notify(cls, box_title, message);
    }
}

void MarluneGUI::incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                                     const QString& address, const QString& label, const QString& walletName)
{
    QString text = tr("Date: %1\n").arg(date);
    text += tr("Amount: %1\n").arg(MarluneUnits::formatAmountWithName(unit, amount, /*plus_sign=*/true));
    if (!walletName.isEmpty() && m_node.walletClient().loadedWallets().size() > 1) {
        text += tr("Wallet: %1\n").arg(walletName);
    }
    text += tr("Type: %1\n").arg(type);
    if (!label.isEmpty()) {
        text += tr("Label: %1\n").arg(label);
    } else if (!address.isEmpty()) {
        text += tr("Address: %1\n").arg(address);
    }
    message(amount < 0 ? tr("Sent transaction") : tr("Incoming transaction"), text, Style::MSG_INFORMATION, nullptr, QString());
}

void MarluneGUI::showProgress(const QString& title, int nProgress)
{
    GUIUtil::showProgressInDialog(m_progress_dialog, title, nProgress);
}

// --- Tray ------------------------------------------------------------------------

void MarluneGUI::createTrayIcon()
{
    assert(QSystemTrayIcon::isSystemTrayAvailable());
    m_tray_icon = new QSystemTrayIcon(m_net_style->windowIcon(), this);
    m_tray_icon->setToolTip(tr("%1 client").arg(PACKAGE_NAME) + " " + m_net_style->titleSuffix());
}

void MarluneGUI::buildTrayMenu()
{
    if (!m_tray_icon) return;
    m_tray_icon->setContextMenu(m_tray_menu.get());
    connect(m_tray_icon, &QSystemTrayIcon::activated, this, &MarluneGUI::trayIconActivated, Qt::UniqueConnection);
    m_tray_menu->addAction(m_show_hide_action);
    m_tray_menu->addSeparator();
    if (m_wallets_enabled) {
        m_tray_menu->addAction(m_send_tray_action);
        m_tray_menu->addAction(m_receive_tray_action);
        m_tray_menu->addSeparator();
        m_tray_menu->addAction(m_sign_action);
        m_tray_menu->addAction(m_verify_action);
        m_tray_menu->addSeparator();
    }
    m_tray_menu->addAction(m_options_action);
    m_tray_menu->addAction(m_node_window_action);
    m_tray_menu->addSeparator();
    m_tray_menu->addAction(m_quit_action);
}

void MarluneGUI::trayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger) toggleHidden();
}

void MarluneGUI::setTrayIconVisible(bool hide)
{
    if (m_tray_icon) m_tray_icon->setVisible(!hide);
}

// --- Wallets ---------------------------------------------------------------------

void MarluneGUI::setWalletController(WalletController* wallet_controller)
{
    assert(!m_wallet_controller);
    assert(wallet_controller);
    m_wallet_controller = wallet_controller;
    m_wallet_create_action->setEnabled(true);
    m_wallet_restore_action->setEnabled(true);
    m_wallet_open_action->setEnabled(true);
    m_wallet_open_action->setMenu(m_wallet_open_menu);
    connect(wallet_controller, &WalletController::walletAdded, this, &MarluneGUI::insertWallet);
    connect(wallet_controller, &WalletController::walletRemoved, this, &MarluneGUI::dropWallet);
    for (WalletModel* model : wallet_controller->openWalletModels()) insertWallet(model);
}

void MarluneGUI::prepareWhileNodeStarts()
{
    winId();
    if (m_wallet_frame) m_wallet_frame->prebuildView();
}

void MarluneGUI::insertWallet(WalletModel* wallet_model)
{
    if (!m_wallet_frame || !m_wallet_frame->insertWallet(wallet_model)) return;
    m_node_window->registerWalletChoice(wallet_model);
    const int count = m_selector->count();
    if (count == 0) {
        enableWalletActions(true);
    } else if (count == 1) {
        m_selector_label_action->setVisible(true);
        m_selector_action->setVisible(true);
    }
    m_selector->addItem(wallet_model->titleText(), QVariant::fromValue(wallet_model));
}

void MarluneGUI::dropWallet(WalletModel* wallet_model)
{
    if (!m_wallet_frame) return;
    m_hd_icon->hide();
    m_encryption_icon->hide();
    const int index = m_selector->findData(QVariant::fromValue(wallet_model), Qt::UserRole, Qt::MatchExactly);
    if (index >= 0) m_selector->removeItem(index);
    const int count = m_selector->count();
    if (count == 0) {
        enableWalletActions(false);
        m_overview_action->setChecked(true);
    } else if (count == 1) {
        m_selector_label_action->setVisible(false);
        m_selector_action->setVisible(false);
    }
    m_node_window->unregisterWalletChoice(wallet_model);
    m_wallet_frame->dropWallet(wallet_model);
    refreshWindowTitle();
}

void MarluneGUI::setCurrentWallet(WalletModel* wallet_model)
{
    if (!m_wallet_frame) return;
    m_wallet_frame->setCurrentWallet(wallet_model);
    for (int i = 0; i < m_selector->count(); ++i) {
        if (m_selector->itemData(i).value<WalletModel*>() == wallet_model) {
            m_selector->setCurrentIndex(i);
            break;
        }
    }
    refreshWindowTitle();
}

void MarluneGUI::setCurrentWalletBySelectorIndex(int index)
{
    WalletModel* model = m_selector->itemData(index).value<WalletModel*>();
    if (model) setCurrentWallet(model);
}

void MarluneGUI::updateWalletStatus()
{
    if (!m_wallet_frame) return;
    WalletModel* model = m_wallet_frame->activeWalletModel();
    if (!model) return;
    showEncryptionState(model->encryptionState());
    showHdState(model->privateKeysDisabled(), model->allManagersHD());
}

void MarluneGUI::showEncryptionState(int status)
{
    switch (status) {
    case 0:
        m_encryption_icon->hide();
        m_encrypt_action->setChecked(false);
        m_passphrase_action->setEnabled(false);
        m_encrypt_action->setEnabled(true);
        break;
    case 1:
    case 2:
        m_encryption_icon->show();
        setIcon(m_encryption_icon, status == 1 ? ":/icons/lock_closed" : ":/icons/lock_open", m_encryption_icon_name);
        m_encryption_icon->setToolTip(status == 1 ? tr("Wallet is <b>encrypted</b> and currently <b>locked</b>")
                                                  : tr("Wallet is <b>encrypted</b> and currently <b>unlocked</b>"));
        m_encrypt_action->setChecked(true);
        m_passphrase_action->setEnabled(true);
        m_encrypt_action->setEnabled(false);
        break;
    default:
        break;
    }
}

void MarluneGUI::showHdState(bool privkeys_off, int hd)
{
    QString icon;
    QString tip;
    if (privkeys_off) {
        icon = ":/icons/eye";
        tip = tr("Private key <b>disabled</b>");
    } else if (hd) {
        icon = ":/icons/hd_enabled";
        tip = tr("HD key generation is <b>enabled</b>");
    } else {
        icon = ":/icons/hd_disabled";
        tip = tr("HD key generation is <b>disabled</b>");
    }
    setIcon(m_hd_icon, icon, m_hd_icon_name);
    m_hd_icon->setToolTip(tip);
    m_hd_icon->show();
    m_hd_icon->setEnabled(hd != 0);
}

void MarluneGUI::enableWalletActions(bool enabled)
{
    for (QAction* a : {m_overview_action, m_send_action, m_send_tray_action, m_receive_action, m_receive_tray_action,
                       m_history_action, m_encrypt_action, m_backup_action, m_passphrase_action, m_sign_action,
                       m_verify_action, m_sending_list_action, m_receiving_list_action, m_open_uri_action,
                       m_psbt_file_action, m_psbt_clipboard_action, m_wallet_close_action, m_wallet_close_all_action}) {
        a->setEnabled(enabled);
    }
}

void MarluneGUI::rebuildOpenWalletMenu()
{
    m_wallet_open_menu->clear();
    for (const auto& [name, loaded] : m_wallet_controller->listOpenableWallets()) {
        QString text = name.empty() ? "[" + tr("default wallet") + "]" : QString::fromStdString(name);
        const int amp = text.indexOf('&');
        if (amp >= 0) text.insert(amp, '&');
        QAction* entry = m_wallet_open_menu->addAction(text);
        if (loaded) {
            entry->setEnabled(false);
            continue;
        }
        const std::string wallet_name = name;
        connect(entry, &QAction::triggered, [this, wallet_name] { openWallet(wallet_name); });
    }
    if (m_wallet_open_menu->isEmpty()) {
        QAction* none = m_wallet_open_menu->addAction(tr("No wallets available"));
        none->setEnabled(false);
    }
}

bool MarluneGUI::handlePaymentRequest(const SendCoinsRecipient& recipient)
{
    if (m_wallet_frame && m_wallet_frame->forwardPaymentRequest(recipient)) {
        showNormalIfMinimized();
        gotoSendCoinsPage();
        return true;
    }
    return false;
}

bool MarluneGUI::isPrivacyModeActivated() const
{
    assert(m_mask_values_action);
    return m_mask_values_action->isChecked();
}

void MarluneGUI::createWallet()
{
    auto* activity = new CreateWalletActivity(m_wallet_controller, this);
    // Queued: the controller's walletAdded for the new model may still wait in the queue.
    connect(activity, &CreateWalletActivity::created, this, &MarluneGUI::setCurrentWallet, Qt::QueuedConnection);
    connect(activity, &CreateWalletActivity::finished, activity, &QObject::deleteLater);
    activity->start();
}

void MarluneGUI::restoreWallet()
{
    const QString backup = GUIUtil::askOpenFilePath(this, tr("Restore Wallet"), QString(),
                                                    tr("Wallet Data") + QLatin1String(" (*.dat);;") + tr("All Files") + QLatin1String(" (*)"),
                                                    nullptr);
    if (backup.isEmpty()) return;
    // A backup named as the backup dialog names it suggests its wallet's name.
    QString suggested = QFileInfo(backup).completeBaseName();
    suggested.remove(QRegularExpression(QStringLiteral("-backup-\\d{4}-\\d{2}-\\d{2}$")));
    // On the node that made the backup that name is taken: a free one is proposed.
    suggested = m_wallet_controller->freeWalletName(suggested);
    bool accepted = false;
    const QString name = QInputDialog::getText(this, tr("Restore Wallet"), tr("Name of the restored wallet:"), QLineEdit::Normal,
                                               suggested, &accepted);
    if (!accepted || name.isEmpty()) return;

    auto* activity = new RestoreWalletActivity(m_wallet_controller, this);
    connect(activity, &RestoreWalletActivity::restored, this, &MarluneGUI::setCurrentWallet, Qt::QueuedConnection);
    connect(activity, &RestoreWalletActivity::finished, activity, &QObject::deleteLater);
    activity->start(fs::PathToString(GUIUtil::textToPath(backup)), name.toStdString());
}

void MarluneGUI::openWallet(const std::string& name)
{
    auto* activity = new OpenWalletActivity(m_wallet_controller, this);
    connect(activity, &OpenWalletActivity::opened, this, &MarluneGUI::setCurrentWallet, Qt::QueuedConnection);
    connect(activity, &OpenWalletActivity::finished, activity, &QObject::deleteLater);
    activity->start(name);
}
