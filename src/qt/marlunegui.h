// The main window of vorn-qt: actions, menus, tab tool bar, the status bar
// with its synchronisation indicators, messages and notifications, the tray
// icon and the wallet selector. The actions, menus and tool bar are built in
// marlunegui_actions.cpp, the status bar in marlunegui_statusbar.cpp.
#ifndef VORN_QT_MARLUNEGUI_H
#define VORN_QT_MARLUNEGUI_H

#include <amount.h>
#include <node/ui_interface.h>
#include <qt/guiutil.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/walletframehost.h>

#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QSystemTrayIcon>

#include <memory>
#include <string>

class ClientModel;
class HelpMessageDialog;
class ModalOverlay;
class NetworkStyle;
class Notificator;
class OptionsModel;
class PlatformStyle;
class RPCConsole;
class WalletController;
class WalletFrame;
class WalletModel;
struct bilingual_str;


namespace interfaces {
class Handler;
class Node;
struct BlockAndHeaderTipInfo;
} // namespace interfaces

class QAction;
class QActionGroup;
class QComboBox;
class QTimer;
class QMenu;
class QProgressDialog;
class QToolBar;

/** The status-bar label that shows the display unit and changes it from a popup menu. */
class UnitDisplayStatusBarControl : public QLabel
{
    Q_OBJECT
public:
    explicit UnitDisplayStatusBarControl(const PlatformStyle* platform_style);
    void attachOptionsModel(OptionsModel* options_model);
    QMenu* unitMenu() const { return m_unit_menu; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private Q_SLOTS:
    void updateDisplayUnit(int newUnits);
    void onMenuSelection(QAction* action);

private:
    void buildUnitMenu();
    void popUpUnitMenu(const QPoint& point);

    OptionsModel* m_options_model{nullptr};
    QMenu* m_unit_menu{nullptr};
};

class MarluneGUI : public QMainWindow, public WalletFrameHost
{
    Q_OBJECT
public:
    /** options_help is the text of the command-line options window. */
    MarluneGUI(interfaces::Node& node, const PlatformStyle* platform_style, const NetworkStyle* network_style,
               QWidget* parent = nullptr, const std::string& options_help = std::string());
    ~MarluneGUI() override;

    void attachClientModel(ClientModel* client_model, interfaces::BlockAndHeaderTipInfo* tip_info);
    void setWalletController(WalletController* wallet_controller);
    /** Builds ahead, while the node starts, what showing the window with a wallet takes: the native window (the
     * platform's plug-ins load with the first) and a wallet's pages. */
    void prepareWhileNodeStarts();
    WalletController* walletController() const override { return m_wallet_controller; }
    void disconnectCoreMessageHandlers();
    bool isPrivacyModeActivated() const override;
    bool hasTrayIcon() const { return m_tray_icon != nullptr; }

    // What the views and their tests read.
    WalletFrame* walletFrame() const { return m_wallet_frame; }
    RPCConsole* nodeWindow() const { return m_node_window; }
    ModalOverlay* overlay() const { return m_overlay; }
    QSystemTrayIcon* trayIcon() const { return m_tray_icon; }
    QMenu* trayMenu() const { return m_tray_menu.get(); }
    QProgressDialog* progressDialog() const { return m_progress_dialog; }
    QComboBox* walletSelector() const { return m_selector; }
    QAction* walletSelectorAction() const { return m_selector_action; }
    QAction* walletSelectorLabelAction() const { return m_selector_label_action; }
    QMenu* openWalletMenu() const { return m_wallet_open_menu; }
    UnitDisplayStatusBarControl* unitControl() const { return m_unit_control; }
    QLabel* encryptionIcon() const { return m_encryption_icon; }
    QLabel* hdIcon() const { return m_hd_icon; }
    GUIUtil::ClickableLabel* connectionsIcon() const { return m_connections_icon; }
    GUIUtil::ClickableLabel* syncIcon() const { return m_sync_icon; }
    GUIUtil::ClickableLabel* proxyIcon() const { return m_proxy_icon; }
    QLabel* progressLabel() const { return m_progress_label; }
    GUIUtil::ClickableProgressBar* progressBar() const { return m_progress_bar; }
    /** The resource name of the picture each status icon shows last ("" when none). */
    QString connectionsIconName() const { return m_connections_icon_name; }
    QString syncIconName() const { return m_sync_icon_name; }
    QString encryptionIconName() const { return m_encryption_icon_name; }
    QString hdIconName() const { return m_hd_icon_name; }
    int spinnerFrame() const { return m_spinner_frame; }
    Notificator* notificator() const { return m_notificator; }
    QAction* action(const QString& object_name) const;

Q_SIGNALS:
    void receivedURI(const QString& uri);
    void consoleShown(RPCConsole* console);
    void setPrivacy(bool privacy);

public Q_SLOTS:
    void setNumConnections(int count);
    void setNetworkActive(bool networkActive);
    void setNumBlocks(int count, const QDateTime& blockDate, double nVerificationProgress, bool headers,
                      SynchronizationState sync_state);
    void message(const QString& title, QString message, unsigned int style, bool* ret, const QString& detailed_message);
    void message(const QString& title, const QString& message, unsigned int style, bool* ret)
    {
        this->message(title, message, style, ret, QString());
    }
    void message(const QString& title, const QString& message, unsigned int style)
    {
        this->message(title, message, style, nullptr, QString());
    }
    void setCurrentWallet(WalletModel* wallet_model);
    void setCurrentWalletBySelectorIndex(int index);
    void updateWalletStatus();
    bool handlePaymentRequest(const SendCoinsRecipient& recipient);
    void incomingTransaction(const QString& date, int unit, const CAmount& amount, const QString& type,
                             const QString& address, const QString& label, const QString& walletName);
    void gotoOverviewPage();
    void gotoHistoryPage();
    void gotoReceiveCoinsPage();
    void gotoSendCoinsPage(QString addr = QString());
    void gotoSignMessageTab(QString addr = QString());
    void gotoVerifyMessageTab(QString addr = QString());
    void gotoLoadPSBT(bool from_clipboard = false);
    void openClicked();
    void optionsClicked();
    void aboutClicked();
    void showDebugWindow();
    void showDebugWindowActivateConsole();
    void showHelpMessageClicked();
    void trayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void showNormalIfMinimized() { showNormalIfMinimized(false); }
    void showNormalIfMinimized(bool fToggleHidden);
    void toggleHidden();
    void detectShutdown();
    void showProgress(const QString& title, int nProgress);
    void setTrayIconVisible(bool hide);
    void showModalOverlay();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    static constexpr const char* PACKAGE_NAME = "Vorn Core";

    void buildActions();
    void buildMenuBar();
    void buildToolBar();
    void buildStatusBar();
    void createTrayIcon();
    void buildTrayMenu();
    void connectCoreMessageHandlers();
    void refreshWindowTitle();
    /** Caps the wallet pages' height so that the window, frame included, fits the available area of its screen. */
    void fitPagesToScreen();
    void refreshConnectionIcon();
    /** Tells the overlay how many peers there are and the best header any of them has. */
    void refreshOverlayPeers();
    void refreshProxyIcon();
    void showHeaderSyncPercent();
    void openOptionsAtTab(int tab);
    void insertWallet(WalletModel* wallet_model);
    void dropWallet(WalletModel* wallet_model);
    void showEncryptionState(int status);
    void showHdState(bool privkeys_off, int hd);
    void enableWalletActions(bool enabled);
    void rebuildOpenWalletMenu();
    void createWallet();
    void openWallet(const std::string& name);
    /** Asks for a backup file and the new wallet's name, then restores it. */
    void restoreWallet();
    void setIcon(QLabel* label, const QString& resource, QString& name_out);

    const bool m_wallets_enabled;
    interfaces::Node& m_node;
    WalletController* m_wallet_controller{nullptr};
    std::unique_ptr<interfaces::Handler> m_message_box_handler;
    std::unique_ptr<interfaces::Handler> m_question_handler;
    ClientModel* m_client_model{nullptr};
    WalletFrame* m_wallet_frame{nullptr};
    //! The most height the wallet pages may take, as last set.
    int m_page_height_cap{0};

    UnitDisplayStatusBarControl* m_unit_control{nullptr};
    QLabel* m_encryption_icon{nullptr};
    QLabel* m_hd_icon{nullptr};
    GUIUtil::ClickableLabel* m_proxy_icon{nullptr};
    GUIUtil::ClickableLabel* m_connections_icon{nullptr};
    GUIUtil::ClickableLabel* m_sync_icon{nullptr};
    QLabel* m_progress_label{nullptr};
    GUIUtil::ClickableProgressBar* m_progress_bar{nullptr};
    QProgressDialog* m_progress_dialog{nullptr};

    QMenuBar* m_menu_bar{nullptr};
    QToolBar* m_tool_bar{nullptr};
    QAction* m_overview_action{nullptr};
    QAction* m_history_action{nullptr};
    QAction* m_quit_action{nullptr};
    QAction* m_send_action{nullptr};
    QAction* m_send_tray_action{nullptr};
    QAction* m_sending_list_action{nullptr};
    QAction* m_receiving_list_action{nullptr};
    QAction* m_sign_action{nullptr};
    QAction* m_verify_action{nullptr};
    QAction* m_psbt_file_action{nullptr};
    QAction* m_psbt_clipboard_action{nullptr};
    QAction* m_about_action{nullptr};
    QAction* m_receive_action{nullptr};
    QAction* m_receive_tray_action{nullptr};
    QAction* m_options_action{nullptr};
    QAction* m_show_hide_action{nullptr};
    QAction* m_encrypt_action{nullptr};
    QAction* m_backup_action{nullptr};
    QAction* m_passphrase_action{nullptr};
    QAction* m_about_qt_action{nullptr};
    QAction* m_node_window_action{nullptr};
    QAction* m_open_uri_action{nullptr};
    QAction* m_cmdline_help_action{nullptr};
    QAction* m_wallet_create_action{nullptr};
    QAction* m_wallet_restore_action{nullptr};
    QAction* m_wallet_open_action{nullptr};
    QMenu* m_wallet_open_menu{nullptr};
    QAction* m_wallet_close_action{nullptr};
    QAction* m_wallet_close_all_action{nullptr};
    QAction* m_selector_label_action{nullptr};
    QAction* m_selector_action{nullptr};
    QAction* m_mask_values_action{nullptr};
    QActionGroup* m_tab_group{nullptr};

    QLabel* m_selector_label{nullptr};
    QComboBox* m_selector{nullptr};

    QSystemTrayIcon* m_tray_icon{nullptr};
    std::unique_ptr<QMenu> m_tray_menu;
    Notificator* m_notificator{nullptr};
    RPCConsole* m_node_window{nullptr};
    //! The command-line options window, and its text until it is built.
    HelpMessageDialog* m_cmdline_help{nullptr};
    ModalOverlay* m_overlay{nullptr};
    /** Asks the peers again while the overlay is up: an old chain brings no tip updates that would. */
    QTimer* m_overlay_peer_timer{nullptr};

    int m_last_block_count{0};
    int m_spinner_frame{0};

    const PlatformStyle* m_platform_style;
    const NetworkStyle* m_net_style;
    const std::string m_options_help;

    QString m_connections_icon_name;
    QString m_sync_icon_name;
    QString m_encryption_icon_name;
    QString m_hd_icon_name;
};

/** Shows a core message through the window's message slot from any thread; the user's answer for a modal one. */
bool ThreadSafeMessageBox(MarluneGUI* gui, const bilingual_str& message, const std::string& caption, unsigned int style);

#endif // VORN_QT_MARLUNEGUI_H
