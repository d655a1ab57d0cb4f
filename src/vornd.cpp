// vornd: the node without a graphical interface.
#include <chainparams.h>
#include <clientversion.h>
#include <init.h>
#include <init_logging.h>
#include <init_options.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <noui.h>
#include <shutdown.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/string.h>
#include <util/system.h>
#include <util/threadnames.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/bdbverify.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#ifdef WIN32
#include <compat/win32/system.h>
#else
#include <unistd.h>
#endif

#if defined(HAVE_SYSTEMD) && !defined(WIN32)
#include <systemd/sd-daemon.h>
#endif

namespace {

// Passes the same text for both languages, so these messages are not translated.
bool InitError(const std::string& text)
{
    return ReportInitError(bilingual_str{text, text});
}

// Tells systemd (a Type=notify service) how far the node is; nothing when the
// node was not started by it.
void NotifyServiceManager([[maybe_unused]] const char* state)
{
#if defined(HAVE_SYSTEMD) && !defined(WIN32)
    sd_notify(0, state);
#endif
}

// Polls every 200 ms, so the reaction to a shutdown request can lag by about that much.
void WaitForShutdown()
{
    while (!IsShutdownRequested()) SleepMicros(200000);
}

// Returns true after a help or version request and after a run that started, false when the start
// failed. An early return leaves without Interrupt and Shutdown, whereas a failed AppInitMain or
// an exception caught by the outer handlers falls through to both.
bool AppInit(int argc, char* argv[])
{
    NodeContext node;
    util::Ref context{node};
    StartupSettings startup_settings;
    bool started = false;

    StoreThreadLogName("init");

    SetupServerArgs(node);
    ArgsManager& args = *Assert(node.args);

    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        return InitError(strprintf("Error parsing command line arguments: %s\n", error));
    }

    if (IsHelpRequested(args) || args.HasOption("-version")) {
        std::string usage = "Vorn Core version " + FullVersionText() + "\n";
        if (args.HasOption("-version")) {
            usage += WrapParagraph(AboutNoticeText(), 79, 0) + "\n";
        } else {
            usage += "\nUsage:  vornd [options]                     Start Vorn Core\n";
            usage += "\n" + args.BuildHelpText();
        }
        std::fprintf(stdout, "%s", usage.c_str());
        return true;
    }

    try {
        if (const std::string problem = StartupDirectoryProblem(DirectoryUse::Write); !problem.empty()) {
            return InitError(problem + "\n");
        }
        if (!args.ReadConfigFiles(error, true)) {
            return InitError(strprintf("Error reading configuration file: %s\n", error));
        }
        try {
            SelectChainParams(args.SelectedChainName());
        } catch (const std::exception& e) {
            // A bad chain choice is shown by InitError and returns at once, instead of reaching
            // the outer handlers, after which Shutdown would run.
            return InitError(strprintf("%s\n", e.what()));
        }
        // Asked a second time because the config file and the chain selection have been applied
        // since the first check.
        if (const std::string problem = StartupDirectoryProblem(DirectoryUse::Write); !problem.empty()) {
            return InitError(problem + "\n");
        }

        for (int i = 1; i < argc; ++i) {
            // A token without a leading dash, such as server typed for -server, stops the start
            // instead of being ignored.
            if (argv[i][0] != '-') {
                return InitError(strprintf("Command line contains unexpected token '%s', see vornd -h for a list of options.\n", argv[i]));
            }
        }

        if (!args.PrepareSettings(error)) return InitError(error);

        // Only a default: a value the user has set, such as -server=0, stands.
        args.SetBoolOptionIfUnset("-server", true);
        InitLogging(args);
        InitParameterInteraction(args);
        if (!BasicProcessSetup(args)) return false;
        if (!ValidateAndApplyArgs(args, startup_settings)) return false;
        if (!RunStartupSelfTests()) return false;

#ifdef WIN32
        if (const auto refusal = DaemonStepError(args.ReadBoolOption("-daemon", false))) return InitError(*refusal);
#else
        if (args.ReadBoolOption("-daemon", false)) {
            std::fprintf(stdout, "Vorn Core starting\n");
            // Flushed before daemon(), which ends the parent process and points standard output at
            // /dev/null, so that text still in the buffer is not lost.
            std::fflush(stdout);
            if (daemon(1, 0)) {
                return InitError(strprintf("daemon() failed: %s\n", std::strerror(errno)));
            }
        }
#endif

        // Taken after daemon(), so that the process which goes on running is the one that takes
        // the lock.
        if (!LockDataDirForInit()) return false;

        // AppInitMain runs only when the interfaces could be attached. If either fails or throws,
        // started stays false and no READY=1 is sent.
        started = AttachNodeInterfaces(node) && AppInitMain(context, node, startup_settings);
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "AppInit()");
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "AppInit()");
    }

    if (started) {
        NotifyServiceManager("READY=1");
        WaitForShutdown();
    }
    // Also reached when the start failed half way, so Interrupt and Shutdown must cope with a
    // partly started node.
    NotifyServiceManager("STOPPING=1");
    Interrupt(node);
    Shutdown(node);
    return started;
}

} // namespace

#ifdef WIN32
int main(int, char**)
{
    // The run time's arguments are in the ANSI code page; these are UTF-8.
    Utf8CommandLine command_line;
    if (!command_line.Error().empty()) {
        std::fprintf(stderr, "Error: %s\n", command_line.Error().c_str());
        return EXIT_FAILURE;
    }
    wallet::SetDataFileCheckInterrupt(IsShutdownRequested);
    PrepareProcessEnvironment();
    ConnectConsoleHandlers();
    return AppInit(command_line.Count(), command_line.Args()) ? EXIT_SUCCESS : EXIT_FAILURE;
}
#else
int main(int argc, char* argv[])
{
    // Started by the node itself to check one wallet data file: see wallet/bdbverify.h.
    if (const std::optional<int> status = wallet::RunDataFileCheckEntry(argc, argv)) return *status;
    // Set before AppInit, so that a data file check made while the node starts can already notice
    // a shutdown request.
    wallet::SetDataFileCheckInterrupt(IsShutdownRequested);
    PrepareProcessEnvironment();
    ConnectConsoleHandlers();
    return AppInit(argc, argv) ? EXIT_SUCCESS : EXIT_FAILURE;
}
#endif
