#include <qt/marlune.h>

#include <interfaces/handler.h>
#include <logging.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/marlunegui.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/paymentserver.h>
#include <qt/platformstyle.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/splashscreen.h>
#include <qt/utilitydialog.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <QDebug>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cstdlib>
#include <functional>

Q_DECLARE_METATYPE(bool*)
Q_DECLARE_METATYPE(CAmount)
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// Qt keeps a reference to the argument count: both live as long as the process.
int g_qt_argc = 1;
char g_qt_arg0[] = "vorn-qt";
char* g_qt_argv[] = {g_qt_arg0, nullptr};

} // namespace

// --- Worker ----------------------------------------------------------------------

MarluneCore::MarluneCore(interfaces::Node& node) : QObject(), m_node(node) {}

void MarluneCore::reportRunawayException(const std::exception* e)
{
    ReportExceptionAndContinue(e, "Runaway exception");
    Q_EMIT runawayException(QString::fromStdString(m_node.currentWarnings().translated));
}

void MarluneCore::initialize()
{
    try {
        RenameCurrentThread("qt-init");
        qDebug() << "initialize" << ": Running initialization in thread";
        interfaces::BlockAndHeaderTipInfo tip_info{};
        const bool success = m_node.runMainInit(&tip_info);
        Q_EMIT initializeResult(success, tip_info);
    } catch (const std::exception& e) {
        reportRunawayException(&e);
    } catch (...) {
        reportRunawayException(nullptr);
    }
}

void MarluneCore::shutdown()
{
    try {
        qDebug() << "shutdown" << ": Running Shutdown in thread";
        m_node.runShutdown();
        qDebug() << "shutdown" << ": Shutdown finished";
        Q_EMIT shutdownResult();
    } catch (const std::exception& e) {
        reportRunawayException(&e);
    } catch (...) {
        reportRunawayException(nullptr);
    }
}

// --- Application -----------------------------------------------------------------

MarluneApplication::MarluneApplication() : QApplication(g_qt_argc, g_qt_argv)
{
    registerMetaTypes();
    setQuitOnLastWindowClosed(false);
    GUIUtil::setUpTopLevelWindows(*this);
}

void MarluneApplication::registerMetaTypes()
{
    qRegisterMetaType<bool*>("bool*");
    qRegisterMetaType<SynchronizationState>("SynchronizationState");
    qRegisterMetaType<WalletModel*>("WalletModel*");
    qRegisterMetaType<CAmount>("CAmount");
    qRegisterMetaType<size_t>("size_t");
    qRegisterMetaType<std::function<void()>>("std::function<void()>");
    qRegisterMetaType<QMessageBox::Icon>("QMessageBox::Icon");
    qRegisterMetaType<interfaces::BlockAndHeaderTipInfo>("interfaces::BlockAndHeaderTipInfo");
}

MarluneApplication::~MarluneApplication()
{
    if (m_worker_thread) {
        qDebug() << "~MarluneApplication" << ": Stopping thread";
        m_worker_thread->quit();
        m_worker_thread->wait();
        qDebug() << "~MarluneApplication" << ": Stopped thread";
    }
    delete m_main_window;
    m_main_window = nullptr;
    delete m_platform_style;
    m_platform_style = nullptr;
    m_shutdown_notice.reset();
}

void MarluneApplication::setupPlatformStyle(const std::string& name)
{
    m_platform_style = PlatformStyle::forPlatform(QString::fromStdString(name));
    if (!m_platform_style) m_platform_style = PlatformStyle::forPlatform("other");
    assert(m_platform_style);
}

void MarluneApplication::buildPaymentServer()
{
    m_payment_server = new PaymentServer(this, /*startLocalServer=*/true);
}

void MarluneApplication::buildOptionsModel(ArgsManager& options, bool reset_settings)
{
    m_options_model = new OptionsModel(options, this, reset_settings);
}

void MarluneApplication::applyIntroPruneChoice(bool prune)
{
    m_options_model->applyPruneSizeGB(prune ? 2 : 0, /*force=*/true);
}

void MarluneApplication::createSplashScreen(const NetworkStyle* network_style)
{
    assert(!m_splash);
    m_splash = new SplashScreen(Qt::WindowFlags(), network_style);
    m_splash->show();
    connect(this, &MarluneApplication::requestedInitialize, m_splash, &SplashScreen::handleLoadWallet);
    connect(this, &MarluneApplication::splashFinished, m_splash, &SplashScreen::finish);
    connect(this, &MarluneApplication::requestedShutdown, m_splash, &QWidget::close);
}

void MarluneApplication::setNode(interfaces::Node& node)
{
    assert(!m_node);
    m_node = &node;
    if (m_options_model) m_options_model->setNode(m_node);
    if (m_splash) m_splash->setNode(*m_node);
}

interfaces::Node& MarluneApplication::node() const
{
    assert(m_node);
    return *m_node;
}

void MarluneApplication::prepareNodeOptions(ArgsManager& options, interfaces::Node& node)
{
    options.SetBoolOptionIfUnset("-printtoconsole", false);
    node.initLogging();
    node.initParameterInteraction();
}

void MarluneApplication::buildMainWindow(const NetworkStyle* network_style, const std::string& options_help)
{
    m_main_window = new MarluneGUI(node(), m_platform_style, network_style, nullptr, options_help);
    m_shutdown_poll_timer = new QTimer(m_main_window);
    connect(m_shutdown_poll_timer, &QTimer::timeout, m_main_window, &MarluneGUI::detectShutdown);
    // From here on a stop asked for while the node starts (a signal, or `stop`
    // once RPC is up) ends the event loops, and with them any message box the
    // start-up shows.
    m_shutdown_poll_timer->start(200);
}

bool MarluneApplication::runBaseInitialization()
{
    return node().runBaseInit();
}

void MarluneApplication::startWorkerThread()
{
    if (m_worker_thread) return;
    m_worker_thread = new QThread(this);
    auto* executor = new MarluneCore(node());
    executor->moveToThread(m_worker_thread);
    connect(executor, &MarluneCore::initializeResult, this, &MarluneApplication::initializeResult);
    connect(executor, &MarluneCore::shutdownResult, this, &MarluneApplication::shutdownResult);
    connect(executor, &MarluneCore::runawayException, this, &MarluneApplication::handleRunawayException);
    connect(this, &MarluneApplication::requestedInitialize, executor, &MarluneCore::initialize);
    connect(this, &MarluneApplication::requestedShutdown, executor, &MarluneCore::shutdown);
    connect(m_worker_thread, &QThread::finished, executor, &QObject::deleteLater);
    m_worker_thread->start();
}

void MarluneApplication::requestInitialize()
{
    qDebug() << "requestInitialize" << ": Requesting initialize";
    startWorkerThread();
    Q_EMIT requestedInitialize();
    // The GUI thread is idle until the node's start ends.
    if (m_main_window) m_main_window->prepareWhileNodeStarts();
}

void MarluneApplication::requestShutdown()
{
    m_stopping = true;
    m_shutdown_notice.reset(ShutdownWindow::showShutdownWindow(m_main_window));

    qDebug() << "requestShutdown" << ": Requesting shutdown";
    startWorkerThread();
    m_main_window->hide();
    m_main_window->disconnectCoreMessageHandlers();
    node().requestStop();
    // The node's unload of each wallet waits for the GUI's last reference.
    if (m_wallet_ctrl) m_wallet_ctrl->releaseForShutdown(m_shutdown_notice.get());
    m_main_window->attachClientModel(nullptr, nullptr);
    m_shutdown_poll_timer->stop();
    delete m_client_model;
    m_client_model = nullptr;

    Q_EMIT requestedShutdown();
}

void MarluneApplication::initializeResult(bool success, interfaces::BlockAndHeaderTipInfo tip_info)
{
    qDebug() << "initializeResult" << ": Initialization result: " << success;
    if (m_stopping) {
        // The stop came first: nothing is shown, the shutdown ends the run.
        m_exit_code = success ? 0 : 1;
        return;
    }
    if (!success) {
        m_exit_code = 1;
        Q_EMIT splashFinished();
        quit();
        return;
    }
    m_exit_code = 0;
    qInfo() << "Platform customization:" << m_platform_style->platformName();
    m_client_model = new ClientModel(node(), m_options_model);
    m_main_window->attachClientModel(m_client_model, &tip_info);
    if (WalletModel::walletsAllowed()) {
        m_wallet_ctrl = new WalletController(*m_client_model, m_platform_style, this);
        m_main_window->setWalletController(m_wallet_ctrl);
        if (m_payment_server) m_payment_server->attachOptionsModel(m_options_model);
    }

    if (!m_start_minimized) {
        m_main_window->show();
    } else if (m_options_model->minimizeToTray() && m_main_window->hasTrayIcon()) {
        // The tray icon manages the hidden window.
    } else {
        m_main_window->showMinimized();
    }
    Q_EMIT splashFinished();
    Q_EMIT windowShown(m_main_window);

    if (m_payment_server) {
        connect(m_payment_server, &PaymentServer::receivedPaymentRequest, m_main_window, &MarluneGUI::handlePaymentRequest);
        connect(m_main_window, &MarluneGUI::receivedURI, m_payment_server, &PaymentServer::handleURIOrFile);
        MarluneGUI* window = m_main_window;
        connect(m_payment_server, &PaymentServer::message, [window](const QString& title, const QString& message, unsigned int style) {
            window->message(title, message, style, nullptr, QString());
        });
        QTimer::singleShot(100, m_payment_server, &PaymentServer::uiReady);
    }
    m_shutdown_poll_timer->start(200);
}

void MarluneApplication::shutdownResult()
{
    quit();
}

void showRunawayExceptionBox(const QString& message)
{
    QMessageBox::critical(nullptr, "Runaway exception",
                          MarluneGUI::tr("A fatal error occurred. %1 can no longer continue safely and will quit.").arg("Vorn Core") +
                              QString("<br><br>") + message);
}

void MarluneApplication::handleRunawayException(const QString& message)
{
    showRunawayExceptionBox(message);
    ::_Exit(EXIT_FAILURE);
}

// --- Options, translators, Qt messages -------------------------------------------

void registerGuiOptions(ArgsManager& options)
{
    constexpr unsigned int ANY = ArgsManager::OPTION_ANY;
    const OptionsCategory gui = OptionsCategory::Gui;
    options.AddArg("-choosedatadir", strprintf("Choose data directory on startup (default: %u)", false), ANY, gui);
    options.AddArg("-lang=<lang>", "Set language, for example \"de_DE\" (default: system locale)", ANY, gui);
    options.AddArg("-min", "Start minimized", ANY, gui);
    options.AddArg("-resetguisettings", "Reset all settings changed in the GUI", ANY, gui);
    options.AddArg("-splash", strprintf("Show splash screen on startup (default: %u)", true), ANY, gui);
    options.AddArg("-uiplatform",
                   strprintf("Select platform to customize UI for (one of windows, macosx, other; default: %s)", UI_PLATFORM_DEFAULT),
                   ANY | ArgsManager::OPTION_DEBUG_HELP, gui);
}

QString selectedLanguageCode(const ArgsManager& options)
{
    QString code = QLocale::system().name();
    const QString stored = QSettings().value("language", "").toString();
    if (!stored.isEmpty()) code = stored;
    return QString::fromStdString(options.ReadStringOption("-lang", code.toStdString()));
}

void installTranslators(const ArgsManager& options, QTranslator& qt_base, QTranslator& qt_full, QTranslator& program_base,
                        QTranslator& program_full)
{
    QApplication::removeTranslator(&qt_base);
    QApplication::removeTranslator(&qt_full);
    QApplication::removeTranslator(&program_base);
    QApplication::removeTranslator(&program_full);

    const QString full = selectedLanguageCode(options);
    const int cut = full.lastIndexOf('_');
    const QString base = cut < 0 ? QString() : full.left(cut);

    const QString qt_dir = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    if (qt_base.load("qt_" + base, qt_dir)) QApplication::installTranslator(&qt_base);
    if (qt_full.load("qt_" + full, qt_dir)) QApplication::installTranslator(&qt_full);
    if (program_base.load(base, ":/translations/")) QApplication::installTranslator(&program_base);
    if (program_full.load(full, ":/translations/")) QApplication::installTranslator(&program_full);
}

void routeQtMessageToLog(QtMsgType type, const QMessageLogContext&, const QString& msg)
{
    if (type == QtDebugMsg && !IsLogCategoryOn(RADuz::QT)) return;
    LogFormatted("GUI: %s\n", msg.toStdString());
}
