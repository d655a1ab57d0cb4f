// vorn-qt: the node with its graphical interface.
#ifdef WIN32
// Before any header that includes winsock2.h or windows.h itself.
#include <compat/win32/system.h>
#include <compat/win32/winshutdownmonitor.h>
#endif

#include <chainparams.h>
#include <clientversion.h>
#include <init.h>
#include <init_options.h>
#include <shutdown.h>
#include <interfaces/node.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <noui.h>
#include <random.h>
#include <qt/guiresources.h>
#include <qt/guiutil.h>
#include <qt/intro.h>
#include <qt/marlune.h>
#include <qt/marlunegui.h>
#include <qt/networkstyle.h>
#include <qt/paymentserver.h>
#include <qt/utilitydialog.h>
#include <qt/walletmodel.h>
#include <tinyformat.h>
#include <util/constants.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/translation.h>
#include <wallet/bdbverify.h>

#include <boost/signals2/connection.hpp>

#include <QApplication>
#include <QMessageBox>
#include <QTranslator>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

//! Set once the core reported an error: a start it ended has failed, one that a stop request alone ended has not.
std::atomic<bool> g_core_error_reported{false};

void NoteCoreError(const bilingual_str&, const std::string&, unsigned int style)
{
    if (style & CNodeUISignals::ICON_ERROR) g_core_error_reported = true;
}

#ifndef WIN32
/** A stop signal from the first moment on asks for the shutdown, which the start then ends in, instead of killing the program. */
void HandleStopSignalsFromTheStart()
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnTerminateSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
#endif

bool InitError(const std::string& text)
{
    return ReportInitError(bilingual_str{text, text});
}

void ErrorBox(const QString& text)
{
    QMessageBox::critical(nullptr, "Vorn Core", text);
}

/** True when a directory of the start cannot be used, after its sentence went to the log, standard error and a box. */
bool DirectoryRefused()
{
    const std::string problem = StartupDirectoryProblem(DirectoryUse::Write);
    if (problem.empty()) return false;
    InitError(problem + "\n");
    ErrorBox(QObject::tr("Error: %1").arg(QString::fromStdString(problem)));
    return true;
}


/** The options of the command line, after the node's and the GUI's are registered; false after an error box. */
bool ParseOptions(NodeContext& node_context, int argc, char* argv[])
{
    SetupServerArgs(node_context);
    registerGuiOptions(g_option_manager);
    std::string error;
    if (!g_option_manager.ParseCommandLine(argc, argv, error)) {
        InitError(strprintf("Error parsing command line arguments: %s\n", error));
        ErrorBox(QString("Error parsing command line arguments: %1.").arg(QString::fromStdString(error)));
        return false;
    }
    return true;
}

/** The platform style and the names the settings are kept under. */
void NameApplication(MarluneApplication& app)
{
    app.setupPlatformStyle(g_option_manager.ReadStringOption("-uiplatform", UI_PLATFORM_DEFAULT));
    QApplication::setOrganizationName("Vorn");
    QApplication::setOrganizationDomain("vorn.invalid");
    QApplication::setApplicationName("Vorn-Qt");
}

/** The catalogues of Qt and of the program, for the language the options and the locale choose. */
struct Translators {
    QTranslator qt_base;
    QTranslator qt_full;
    QTranslator program_base;
    QTranslator program_full;

    void install() { installTranslators(g_option_manager, qt_base, qt_full, program_base, program_full); }
};

/** True when -help or -version asked for a text instead of a start, after it was shown. */
bool PrintedHelpOrVersion()
{
    if (!IsHelpRequested(g_option_manager) && !g_option_manager.HasOption("-version")) return false;
    HelpMessageDialog help(nullptr, g_option_manager.HasOption("-version"), g_option_manager.BuildHelpText());
    help.presentOrPrint();
    return true;
}

/** The directories, the configuration files, the chain and the settings file; false after an error box. */
bool ReadConfiguration(int argc, char* argv[])
{
    if (DirectoryRefused()) return false;
    std::string error;
    if (!g_option_manager.ReadConfigFiles(error, true)) {
        InitError(strprintf("Error reading configuration file: %s\n", error));
        ErrorBox(QObject::tr("Error: Cannot parse configuration file: %1.").arg(QString::fromStdString(error)));
        return false;
    }
    try {
        SelectChainParams(g_option_manager.SelectedChainName());
    } catch (const std::exception& e) {
        InitError(strprintf("%s\n", e.what()));
        ErrorBox(QObject::tr("Error: %1").arg(e.what()));
        return false;
    }
    if (DirectoryRefused()) return false;

    PaymentServer::collectCommandLineURIs(g_option_manager, argc, argv);

    if (!g_option_manager.PrepareSettings(error)) {
        InitError(error);
        ErrorBox(QObject::tr("Error initializing settings: %1").arg(QString::fromStdString(error)));
        return false;
    }
    return true;
}

/** Everything the main window needs before it is built: the payment server, the filters, the options, the splash. */
void PrepareApplication(MarluneApplication& app, interfaces::Node& node, const NetworkStyle& network_style,
                        bool chooser_shown, bool prune_chosen)
{
    if (WalletModel::walletsAllowed()) app.buildPaymentServer();

    app.installEventFilter(new GUIUtil::LabelOutOfFocusEventFilter(&app));
#ifdef WIN32
    app.installNativeEventFilter(new WinShutdownMonitor());
#endif
    qInstallMessageHandler(routeQtMessageToLog);

    app.prepareNodeOptions(g_option_manager, node);
    GUIUtil::logDisplayEnvironment();

    app.buildOptionsModel(g_option_manager, g_option_manager.ReadBoolOption("-resetguisettings", false));
    if (chooser_shown) app.applyIntroPruneChoice(prune_chosen);
    const bool start_minimized = g_option_manager.ReadBoolOption("-min", false);
    if (g_option_manager.ReadBoolOption("-splash", true) && !start_minimized) {
        app.createSplashScreen(&network_style);
    }
    app.setStartMinimized(start_minimized);
    app.setNode(node);
}

/** Builds the main window, starts the node and runs until the shutdown is done; the program's exit code. */
int RunApplication(MarluneApplication& app, interfaces::Node& node, const NetworkStyle& network_style,
                   std::future<void>& seeding)
{
    int rv = EXIT_SUCCESS;
    try {
        app.buildMainWindow(&network_style, g_option_manager.BuildHelpText());
        seeding.wait();
        if (app.runBaseInitialization()) {
            app.requestInitialize();
#ifdef WIN32
            WinShutdownMonitor::registerShutdownBlockReason(QObject::tr("%1 didn't yet exit safely...").arg("Vorn Core"),
                                                            reinterpret_cast<HWND>(app.mainWindow()->winId()));
#endif
            app.exec();
            app.requestShutdown();
            app.exec();
            rv = app.exitCode();
            // A stop request (a signal, say) during the start ends it early: that is no failure.
            if (rv != EXIT_SUCCESS && IsShutdownRequested() && !g_core_error_reported) rv = EXIT_SUCCESS;
        } else {
            rv = EXIT_FAILURE;
        }
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(node.currentWarnings().translated));
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "Runaway exception");
        app.handleRunawayException(QString::fromStdString(node.currentWarnings().translated));
    }
    return rv;
}
} // namespace

int GuiMain(int argc, char* argv[])
{
#ifndef WIN32
    HandleStopSignalsFromTheStart();
#endif
    // The core's texts go through the installed catalogues. Bound here, first
    // thing, not by a static initialiser: the hook object lives in another
    // file, whose static initialisation may not have run yet.
    G_TRANSLATION_FUN = translateForCore;
    PrepareProcessEnvironment();
    StoreThreadLogName("main");

    // The random source's start-up seeding, a tenth of a second of strengthening that the node's base start needs
    // first, runs beside the application's start, the reading of the settings and the building of the main window.
    // (A run that only prints its help or version waits for it at the end.)
    std::future<void> seeding = std::async(std::launch::async, [] { (void)RandomHash256(); });

    NodeContext node_context;
    std::unique_ptr<interfaces::Node> node = interfaces::MakeNodeInterface(&node_context);

    // The console handlers stay connected for the whole run: every core
    // message also reaches standard error and the log.
    boost::signals2::scoped_connection console_message_box = g_node_ui.ConnectMessageBox(ConsoleMessageBox);
    boost::signals2::scoped_connection error_note = g_node_ui.ConnectMessageBox([](const bilingual_str& message, const std::string& caption,
                                                                                  unsigned int style) {
        NoteCoreError(message, caption, style);
        return false;
    });
    boost::signals2::scoped_connection console_question = g_node_ui.ConnectQuestion(ConsoleQuestion);
    boost::signals2::scoped_connection console_init_message = g_node_ui.ConnectInitMessage(ConsoleInitMessage);

    registerGuiResources();
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);

    MarluneApplication app;
    if (!ParseOptions(node_context, argc, argv)) return EXIT_FAILURE;
    NameApplication(app);
    Translators translators;
    translators.install();
    if (PrintedHelpOrVersion()) return EXIT_SUCCESS;

    app.installEventFilter(new GUIUtil::ToolTipToRichTextFilter(80, &app));
    bool chooser_shown = false;
    bool prune_chosen = false;
    int intro_exit = 0;
    if (!Intro::pickDataDirectory(g_option_manager, chooser_shown, prune_chosen, intro_exit)) return intro_exit;
    if (!ReadConfiguration(argc, argv)) return EXIT_FAILURE;

    std::unique_ptr<const NetworkStyle> network_style(NetworkStyle::forNetwork(Params().NetworkIDString()));
    assert(network_style);
    QApplication::setApplicationName(network_style->applicationName());
    translators.install();

    if (PaymentServer::handOverCommandLineURIs()) std::_Exit(EXIT_SUCCESS);

    PrepareApplication(app, *node, *network_style, chooser_shown, prune_chosen);
    return RunApplication(app, *node, *network_style, seeding);
}

int main(int argc, char* argv[])
{
#ifdef WIN32
    // The run time's arguments are in the ANSI code page; these are UTF-8.
    Utf8CommandLine command_line;
    if (!command_line.Error().empty()) {
        std::fprintf(stderr, "Error: %s\n", command_line.Error().c_str());
        return EXIT_FAILURE;
    }
    (void)argc;
    (void)argv;
    wallet::SetDataFileCheckInterrupt(IsShutdownRequested);
    return GuiMain(command_line.Count(), command_line.Args());
#else
    // Started by the node itself to check one wallet data file: see wallet/bdbverify.h.
    if (const std::optional<int> status = wallet::RunDataFileCheckEntry(argc, argv)) return *status;
    wallet::SetDataFileCheckInterrupt(IsShutdownRequested);
    return GuiMain(argc, argv);
#endif
}
