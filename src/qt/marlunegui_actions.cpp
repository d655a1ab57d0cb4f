// The main window's actions, its menu bar and its tab tool bar.
#include <qt/marlunegui.h>

#include <qt/modaloverlay.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/walletcontroller.h>
#include <qt/walletframe.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSizePolicy>
#include <QToolBar>
#include <QWindow>

// Creates the window's actions and wires them to its slots; buildMenuBar and buildToolBar only
// place what is made here, so this runs before both. The overlay must already exist, as its signal
// is connected in the first lines, and m_wallet_frame must already have its final value, because
// it decides whether the wallet actions get connected. All the actions are created either way, so
// their pointers can be used without a null check even when the window has no wallet frame.
void MarluneGUI::buildActions()
{
    m_tab_group = new QActionGroup(this);
    // The signal's bool goes straight to setEnabled, which switches the four tab actions in one
    // step. An action that should follow the overlay must therefore be added to this group.
    connect(m_overlay, &ModalOverlay::triggered, m_tab_group, &QActionGroup::setEnabled);

    // Makes a checkable action in m_tab_group. A QActionGroup is exclusive by default, so checking
    // one tab unchecks the one before it and no code here has to do so. The object name is a fixed
    // untranslated string, which keeps it usable as a lookup key in every language.
    auto tab_action = [this](const QString& icon, const QString& text, const QString& tip, const QKeySequence& key,
                             const char* name) {
        auto* a = new QAction(m_platform_style->tintedIconFromFile(icon), text, this);
        a->setStatusTip(tip);
        a->setToolTip(tip);
        a->setShortcut(key);
        a->setCheckable(true);
        a->setObjectName(name);
        m_tab_group->addAction(a);
        return a;
    };
    auto plain = [this](const QString& text, const QString& tip, const char* name) {
        auto* a = new QAction(text, this);
        a->setStatusTip(tip);
        a->setObjectName(name);
        return a;
    };

    // The keys Alt+1 to Alt+4 follow the order in which buildToolBar adds the tabs: overview,
    // send, receive, history. Change the two together, or the numbers no longer match the
    // positions on screen.
    m_overview_action = tab_action(":/icons/overview", tr("&Overview"), tr("Show general overview of wallet"),
                                   QKeySequence(Qt::ALT + Qt::Key_1), "overviewAction");
    m_send_action = tab_action(":/icons/send", tr("&Send"), tr("Send coins to a Vorn address"),
                               QKeySequence(Qt::ALT + Qt::Key_2), "sendCoinsAction");
    // A second action for the same page, kept out of the tab group and not checkable, so it
    // carries no tab state of its own. It has no shortcut either: Qt treats one key sequence on
    // two active actions as ambiguous and triggers neither. The text and tips are copied once, so
    // a later change to the tab action does not reach it.
    m_send_tray_action = new QAction(m_send_action->text(), this);
    m_send_tray_action->setStatusTip(m_send_action->statusTip());
    m_send_tray_action->setToolTip(m_send_action->statusTip());
    m_send_tray_action->setObjectName("sendCoinsMenuAction");
    m_receive_action = tab_action(":/icons/receiving_addresses", tr("&Receive"),
                                  tr("Request payments (generates QR codes and vorn: URIs)"),
                                  QKeySequence(Qt::ALT + Qt::Key_3), "receiveCoinsAction");
    m_receive_tray_action = new QAction(m_receive_action->text(), this);
    m_receive_tray_action->setStatusTip(m_receive_action->statusTip());
    m_receive_tray_action->setToolTip(m_receive_action->statusTip());
    m_receive_tray_action->setObjectName("receiveCoinsMenuAction");
    m_history_action = tab_action(":/icons/history", tr("&Transactions"), tr("Browse transaction history"),
                                  QKeySequence(Qt::ALT + Qt::Key_4), "historyAction");

    // Slots on one signal run in the order they were connected, so the window is brought back
    // before the page changes. The lambda is needed because showNormalIfMinimized is overloaded:
    // the overload with a bool would take the action's checked state as fToggleHidden.
    connect(m_overview_action, &QAction::triggered, [this] { showNormalIfMinimized(); });
    connect(m_overview_action, &QAction::triggered, this, &MarluneGUI::gotoOverviewPage);
    for (QAction* a : {m_send_action, m_send_tray_action}) {
        connect(a, &QAction::triggered, [this] { showNormalIfMinimized(); });
        // The lambda lets gotoSendCoinsPage use its default empty address; a connection by member
        // pointer does not apply default arguments, and the signal's bool is no QString.
        connect(a, &QAction::triggered, [this] { gotoSendCoinsPage(); });
    }
    for (QAction* a : {m_receive_action, m_receive_tray_action}) {
        connect(a, &QAction::triggered, [this] { showNormalIfMinimized(); });
        connect(a, &QAction::triggered, this, &MarluneGUI::gotoReceiveCoinsPage);
    }
    connect(m_history_action, &QAction::triggered, [this] { showNormalIfMinimized(); });
    connect(m_history_action, &QAction::triggered, this, &MarluneGUI::gotoHistoryPage);

    m_quit_action = plain(tr("E&xit"), tr("Quit application"), "quitAction");
    m_quit_action->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Q));
    // Menu roles matter on macOS, where Qt moves the quit, about and preferences entries into the
    // application menu whatever menu they were added to. On other platforms they stay where
    // buildMenuBar puts them.
    m_quit_action->setMenuRole(QAction::QuitRole);
    m_about_action = plain(tr("&About %1").arg(PACKAGE_NAME), tr("Show information about %1").arg(PACKAGE_NAME), "aboutAction");
    m_about_action->setMenuRole(QAction::AboutRole);
    // Starts greyed out, like the options, node window, open, create and restore actions below.
    // Nothing in this function enables them, so each needs a later setEnabled(true) once what its
    // slot relies on is there.
    m_about_action->setEnabled(false);
    m_about_qt_action = plain(tr("About &Qt"), tr("Show information about Qt"), "aboutQtAction");
    m_about_qt_action->setMenuRole(QAction::AboutQtRole);
    m_options_action = plain(tr("&Options..."), tr("Modify configuration options for %1").arg(PACKAGE_NAME), "optionsAction");
    m_options_action->setMenuRole(QAction::PreferencesRole);
    m_options_action->setEnabled(false);
    m_show_hide_action = plain(tr("&Show / Hide"), tr("Show or hide the main Window"), "toggleHideAction");
    m_encrypt_action = plain(tr("&Encrypt Wallet..."), tr("Encrypt the private keys that belong to your wallet"), "encryptWalletAction");
    // Qt flips the check mark on a click before triggered is emitted, so right after a click the
    // mark shows the request and not the wallet's actual encryption state.
    m_encrypt_action->setCheckable(true);
    m_backup_action = plain(tr("&Backup Wallet..."), tr("Backup wallet to another location"), "backupWalletAction");
    m_passphrase_action = plain(tr("&Change Passphrase..."), tr("Change the passphrase used for wallet encryption"), "changePassphraseAction");
    m_sign_action = plain(tr("Sign &message..."), tr("Sign messages with your Vorn addresses to prove you own them"), "signMessageAction");
    m_verify_action = plain(tr("&Verify message..."),
                            tr("Verify messages to ensure they were signed with specified Vorn addresses"), "verifyMessageAction");
    m_psbt_file_action = plain(tr("&Load PSBT from file..."), tr("Load Partially Signed Vorn Transaction"), "loadPsbtFileAction");
    m_psbt_clipboard_action = plain(tr("Load PSBT from cl&ipboard..."),
                                    tr("Load Partially Signed Vorn Transaction from clipboard"), "loadPsbtClipboardAction");
    m_node_window_action = plain(tr("Node window"), tr("Open node debugging and diagnostic console"), "openRPCConsoleAction");
    m_node_window_action->setEnabled(false);
    m_sending_list_action = plain(tr("&Sending addresses"), tr("Show the list of used sending addresses and labels"),
                                  "usedSendingAddressesAction");
    m_receiving_list_action = plain(tr("&Receiving addresses"), tr("Show the list of used receiving addresses and labels"),
                                    "usedReceivingAddressesAction");
    m_open_uri_action = plain(tr("Open &URI..."), tr("Open a vorn: URI"), "openAction");
    m_wallet_open_action = plain(tr("&Open Wallet"), tr("Open a wallet"), "openWalletAction");
    m_wallet_open_action->setEnabled(false);
    m_wallet_open_menu = new QMenu(this);
    m_wallet_close_action = plain(tr("Close Wall&et..."), tr("Close wallet"), "closeWalletAction");
    m_wallet_create_action = plain(tr("&Create Wallet..."), tr("Create a new wallet"), "createWalletAction");
    m_wallet_create_action->setEnabled(false);
    m_wallet_restore_action = plain(tr("&Restore Wallet..."), tr("Restore a wallet from a backup file"), "restoreWalletAction");
    m_wallet_restore_action->setEnabled(false);
    m_wallet_close_all_action = plain(tr("Close &All Wallets..."), tr("Close all wallets"), "closeAllWalletsAction");
    m_cmdline_help_action = plain(tr("&Command-line options"),
                                  tr("Show the %1 help message to get a list with possible Vorn command-line options").arg(PACKAGE_NAME),
                                  "showHelpMessageAction");
    // By default Qt guesses a role from the entry's text on macOS. NoRole switches the guess off,
    // so the entry stays in the Help menu and is not taken for the preferences entry.
    m_cmdline_help_action->setMenuRole(QAction::NoRole);
    m_mask_values_action = plain(tr("&Mask values"), tr("Mask the values in the Overview tab"), "maskValuesAction");
    m_mask_values_action->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_M));
    m_mask_values_action->setCheckable(true);

    // The node window is hidden before the application is asked to quit. The lambda reads
    // m_node_window when the action fires, so the pointer has to be valid then.
    connect(m_quit_action, &QAction::triggered, [this] {
        m_node_window->hide();
        QApplication::quit();
    });
    connect(m_about_action, &QAction::triggered, this, &MarluneGUI::aboutClicked);
    connect(m_about_qt_action, &QAction::triggered, qApp, QApplication::aboutQt);
    connect(m_options_action, &QAction::triggered, this, &MarluneGUI::optionsClicked);
    connect(m_show_hide_action, &QAction::triggered, this, &MarluneGUI::toggleHidden);
    connect(m_node_window_action, &QAction::triggered, this, &MarluneGUI::showDebugWindow);
    connect(m_cmdline_help_action, &QAction::triggered, this, &MarluneGUI::showHelpMessageClicked);

    // Without a wallet frame these actions stay unconnected, and buildMenuBar leaves them out of
    // the menus under the same condition. A new wallet action needs both halves: a connection here
    // and a guarded entry there.
    if (m_wallet_frame) {
        connect(m_encrypt_action, &QAction::triggered, m_wallet_frame, &WalletFrame::encryptWallet);
        connect(m_backup_action, &QAction::triggered, m_wallet_frame, &WalletFrame::backupWallet);
        connect(m_passphrase_action, &QAction::triggered, m_wallet_frame, &WalletFrame::changePassphrase);
        connect(m_sign_action, &QAction::triggered, [this] { showNormalIfMinimized(); });
        connect(m_sign_action, &QAction::triggered, [this] { gotoSignMessageTab(); });
        connect(m_verify_action, &QAction::triggered, [this] { showNormalIfMinimized(); });
        connect(m_verify_action, &QAction::triggered, [this] { gotoVerifyMessageTab(); });
        // The flag picks the source: false loads from a file, true from the clipboard.
        connect(m_psbt_file_action, &QAction::triggered, [this] { m_wallet_frame->gotoLoadPSBT(false); });
        connect(m_psbt_clipboard_action, &QAction::triggered, [this] { m_wallet_frame->gotoLoadPSBT(true); });
        connect(m_sending_list_action, &QAction::triggered, m_wallet_frame, &WalletFrame::usedSendingAddresses);
        connect(m_receiving_list_action, &QAction::triggered, m_wallet_frame, &WalletFrame::usedReceivingAddresses);
        connect(m_open_uri_action, &QAction::triggered, this, &MarluneGUI::openClicked);
        // The list is rebuilt each time the menu is about to open, so wallets that were added or
        // loaded meanwhile need no separate update.
        connect(m_wallet_open_menu, &QMenu::aboutToShow, this, &MarluneGUI::rebuildOpenWalletMenu);
        connect(m_wallet_create_action, &QAction::triggered, this, &MarluneGUI::createWallet);
        connect(m_wallet_restore_action, &QAction::triggered, this, &MarluneGUI::restoreWallet);
        // m_wallet_controller starts as null and is set later by setWalletController, so it can't
        // be the receiver of a connection made now. The lambda looks it up on the click, as the
        // one for closing all wallets does; the controller must be set by then.
        connect(m_wallet_close_action, &QAction::triggered, [this] {
            m_wallet_controller->closeOneWallet(m_wallet_frame->activeWalletModel(), this);
        });
        connect(m_wallet_close_all_action, &QAction::triggered, [this] { m_wallet_controller->closeEveryWallet(this); });
        // Connects signal to signal: setPrivacy is re-emitted with the new checked state. Using
        // toggled and not triggered means that a setChecked call from code reaches the views too.
        connect(m_mask_values_action, &QAction::toggled, this, &MarluneGUI::setPrivacy);
    }

    // These shortcuts belong to the window and not to an action, so they work independently of
    // whether m_node_window_action is enabled.
    auto* console_shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_C), this);
    connect(console_shortcut, &QShortcut::activated, this, &MarluneGUI::showDebugWindowActivateConsole);
    auto* debug_shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_D), this);
    connect(debug_shortcut, &QShortcut::activated, this, &MarluneGUI::showDebugWindow);
}

// Needs the actions from buildActions and an existing node window, whose captions and shortcuts
// are read below. The separators that close a wallet block sit inside its condition, so without a
// wallet frame File holds just the exit entry and Settings just the options, with no stray line
// above.
void MarluneGUI::buildMenuBar()
{
    m_menu_bar = menuBar();

    QMenu* file = m_menu_bar->addMenu(tr("&File"));
    if (m_wallet_frame) {
        file->addAction(m_wallet_create_action);
        file->addAction(m_wallet_open_action);
        file->addAction(m_wallet_restore_action);
        file->addAction(m_wallet_close_action);
        file->addAction(m_wallet_close_all_action);
        file->addSeparator();
        file->addAction(m_open_uri_action);
        file->addAction(m_backup_action);
        file->addAction(m_sign_action);
        file->addAction(m_verify_action);
        file->addAction(m_psbt_file_action);
        file->addAction(m_psbt_clipboard_action);
        file->addSeparator();
    }
    file->addAction(m_quit_action);

    QMenu* settings = m_menu_bar->addMenu(tr("&Settings"));
    if (m_wallet_frame) {
        settings->addAction(m_encrypt_action);
        settings->addAction(m_passphrase_action);
        settings->addSeparator();
        settings->addAction(m_mask_values_action);
        settings->addSeparator();
    }
    settings->addAction(m_options_action);

    QMenu* window = m_menu_bar->addMenu(tr("&Window"));
    QAction* minimize = window->addAction(tr("Minimize"));
    minimize->setObjectName("minimizeAction");
    minimize->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_M));
    // Minimizes whichever window of the application has the focus, which may be the node window
    // and not this one. focusWindow is null while no window of the application has the focus.
    connect(minimize, &QAction::triggered, [] {
        if (QWindow* focus = QGuiApplication::focusWindow()) focus->showMinimized();
    });
    // Qt::Dialog is 3 and contains the bit of Qt::Window, which is 1, so testing for a non-zero
    // result would take every window for a dialog. A plain window gives 1 & 3 = 1, which differs
    // from 3, and can be minimized; a dialog gives 3 and can't.
    auto update_minimize = [minimize](QWindow* focus) {
        minimize->setEnabled(focus && (focus->type() & Qt::Dialog) != Qt::Dialog && focus->windowState() != Qt::WindowMinimized);
    };
    // Passing minimize as the context ends the connection when the action is destroyed. qApp
    // outlives this window, and the lambda would otherwise be called with a dangling pointer.
    connect(qApp, &QGuiApplication::focusWindowChanged, minimize, update_minimize);
    // The signal reports changes only, so the first state has to be set by hand.
    update_minimize(QGuiApplication::focusWindow());
    if (m_wallet_frame) {
        window->addSeparator();
        window->addAction(m_sending_list_action);
        window->addAction(m_receiving_list_action);
    }
    window->addSeparator();
    for (RPCConsole::TabTypes tab : {RPCConsole::TabTypes::InfoTab, RPCConsole::TabTypes::ConsoleTab,
                                     RPCConsole::TabTypes::TrafficTab, RPCConsole::TabTypes::PeersTab}) {
        QAction* entry = window->addAction(m_node_window->tabCaption(tab));
        entry->setShortcut(m_node_window->tabShortcut(tab));
        // The tab is captured by value because the loop variable is gone when the entry is
        // clicked. It is selected before the window is shown, so the window comes up on the right
        // tab.
        connect(entry, &QAction::triggered, [this, tab] {
            m_node_window->setTabFocus(tab);
            showDebugWindow();
        });
    }

    QMenu* help = m_menu_bar->addMenu(tr("&Help"));
    help->addAction(m_cmdline_help_action);
    help->addSeparator();
    help->addAction(m_about_action);
    help->addAction(m_about_qt_action);
}

void MarluneGUI::buildToolBar()
{
    // Without a wallet frame the tool bar, the selector and its two actions stay null, so code
    // that uses them has to check first.
    if (!m_wallet_frame) return;
    m_tool_bar = addToolBar(tr("Tabs toolbar"));
    // Stops the main window's own context menu, which offers to hide tool bars; with the tabs
    // hidden there the user would lose them. Unlike NoContextMenu, this policy does not pass the
    // request on to the parent.
    m_tool_bar->setContextMenuPolicy(Qt::PreventContextMenu);
    m_tool_bar->setMovable(false);
    m_tool_bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_tool_bar->addAction(m_overview_action);
    m_tool_bar->addAction(m_send_action);
    m_tool_bar->addAction(m_receive_action);
    m_tool_bar->addAction(m_history_action);
    // setChecked emits toggled but not triggered, so this marks the tab without running
    // gotoOverviewPage.
    m_overview_action->setChecked(true);

    // The expanding spacer takes up the free width and pushes the wallet selector to the far end
    // of the bar.
    auto* spacer = new QWidget(this);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_tool_bar->addWidget(spacer);

    m_selector = new QComboBox(this);
    m_selector->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The first item added to an empty combo box moves the index from -1 to 0 and so already calls
    // the slot, and removing the last one calls it with -1. qOverload picks the int version of a
    // signal that Qt 5 overloads.
    connect(m_selector, qOverload<int>(&QComboBox::currentIndexChanged), this, &MarluneGUI::setCurrentWalletBySelectorIndex);
    m_selector_label = new QLabel(tr("Wallet:") + " ", this);
    m_selector_label->setBuddy(m_selector);
    // A widget in a tool bar is shown and hidden through the action that addWidget returns, not
    // through the widget itself, so both actions are kept. They start hidden.
    m_selector_label_action = m_tool_bar->addWidget(m_selector_label);
    m_selector_action = m_tool_bar->addWidget(m_selector);
    m_selector_label_action->setVisible(false);
    m_selector_action->setVisible(false);
}
