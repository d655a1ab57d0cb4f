// The application object of vorn-qt and its node worker: the long-lived GUI
// objects, and the node's main start-up and shutdown on the thread "qt-init"
// so that the GUI thread never waits on them.
#ifndef VORN_QT_MARLUNE_H
#define VORN_QT_MARLUNE_H

#include <interfaces/node.h>

#include <QApplication>
#include <QString>

#include <exception>
#include <memory>
#include <string>

class ArgsManager;
class ClientModel;
class MarluneGUI;
class NetworkStyle;
class OptionsModel;
class PaymentServer;
class PlatformStyle;
class SplashScreen;
class WalletController;
class WalletModel;

class QThread;
class QTimer;
class QTranslator;
class QWidget;

Q_DECLARE_METATYPE(interfaces::BlockAndHeaderTipInfo)

/** Runs the node's main start-up and shutdown on the thread it was moved to. */
class MarluneCore : public QObject
{
    Q_OBJECT
public:
    explicit MarluneCore(interfaces::Node& node);

Q_SIGNALS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void shutdownResult();
    void runawayException(const QString& message);

public Q_SLOTS:
    void initialize();
    void shutdown();

private:
    /** Reports the exception (null: not a standard one) and emits runawayException with the node's warnings. */
    void reportRunawayException(const std::exception* e);

    interfaces::Node& m_node;
};

/** The Qt application of vorn-qt. */
class MarluneApplication : public QApplication
{
    Q_OBJECT
public:
    MarluneApplication();
    ~MarluneApplication() override;

    /** Makes the types that travel in queued calls known to Qt (the constructor does it). */
    static void registerMetaTypes();

    /** The style of the named platform (-uiplatform), or of "other" for an unknown name. */
    void setupPlatformStyle(const std::string& name);
    void buildPaymentServer();
    void buildOptionsModel(ArgsManager& options, bool reset_settings);
    /** Whether the window starts minimized (-min) once the node is up. */
    void setStartMinimized(bool minimized) { m_start_minimized = minimized; }
    void applyIntroPruneChoice(bool prune);
    void createSplashScreen(const NetworkStyle* network_style);
    void setNode(interfaces::Node& node);
    interfaces::Node& node() const;
    void buildMainWindow(const NetworkStyle* network_style, const std::string& options_help);
    bool runBaseInitialization();
    void requestInitialize();
    void requestShutdown();
    int exitCode() const { return m_exit_code; }
    /** Soft-sets -printtoconsole off in the options, then sets up logging and the option interaction. */
    void prepareNodeOptions(ArgsManager& options, interfaces::Node& node);

    MarluneGUI* mainWindow() const { return m_main_window; }
    OptionsModel* optionsModel() const { return m_options_model; }
    PaymentServer* paymentServer() const { return m_payment_server; }
    const PlatformStyle* platformStyle() const { return m_platform_style; }
    QWidget* shutdownNotice() const { return m_shutdown_notice.get(); }

Q_SIGNALS:
    void requestedInitialize();
    void requestedShutdown();
    void splashFinished();
    void windowShown(MarluneGUI* window);

public Q_SLOTS:
    void initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info);
    void shutdownResult();
    /** Shows the fatal-error box, then ends the process with exit code 1. */
    void handleRunawayException(const QString& message);

private:
    void startWorkerThread();

    QThread* m_worker_thread{nullptr};
    OptionsModel* m_options_model{nullptr};
    ClientModel* m_client_model{nullptr};
    MarluneGUI* m_main_window{nullptr};
    QTimer* m_shutdown_poll_timer{nullptr};
    PaymentServer* m_payment_server{nullptr};
    WalletController* m_wallet_ctrl{nullptr};
    int m_exit_code{0};
    //! Set once the shutdown is requested; a late start-up result is then ignored.
    bool m_stopping{false};
    bool m_start_minimized{false};
    const PlatformStyle* m_platform_style{nullptr};
    std::unique_ptr<QWidget> m_shutdown_notice;
    SplashScreen* m_splash{nullptr};
    interfaces::Node* m_node{nullptr};
};

/** Declares the GUI's own options (category "UI Options:"). */
void registerGuiOptions(ArgsManager& options);
/** Removes the four translators, then loads and installs those that load (Qt base, Qt full, program base, program full). */
void installTranslators(const ArgsManager& options, QTranslator& qt_base, QTranslator& qt_full, QTranslator& program_base,
                        QTranslator& program_full);
/** The language-and-territory code by rising priority: system locale, the "language" setting, -lang. */
QString selectedLanguageCode(const ArgsManager& options);
/** Qt's message handler: "GUI: <text>" to the log, debug messages only with the qt category. */
void routeQtMessageToLog(QtMsgType type, const QMessageLogContext& context, const QString& msg);
/** The fatal-error box of a runaway exception; returns after the user closed it. */
void showRunawayExceptionBox(const QString& message);

#endif // VORN_QT_MARLUNE_H
