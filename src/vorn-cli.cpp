// vorn-cli: sends one JSON-RPC request (or one fixed batch) to a running node
// over HTTP and prints the answer.
#include <cli/driver.h>

#include <util/system.h>

#include <cstdio>
#include <exception>

#ifdef WIN32
// Before libevent's headers, which include winsock2.h themselves.
#include <compat/win32/system.h>
#endif

#include <event2/event.h>

int main(int argc, char* argv[])
{
#ifdef WIN32
    // The run time's arguments are in the ANSI code page; these are UTF-8.
    Utf8CommandLine command_line;
    if (!command_line.Error().empty()) {
        std::fprintf(stderr, "Error: %s\n", command_line.Error().c_str());
        return 1;
    }
    argc = command_line.Count();
    argv = command_line.Args();
#endif
    PrepareProcessEnvironment();
    if (!StartNetworkStack()) {
        std::fputs("Error: Initializing networking failed\n", stderr);
        return 1;
    }
    event_set_log_callback(&OnLibeventLog);

    try {
        const int ret = AppInitRPC(argc, argv);
        if (ret != -1) return ret;
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "AppInitRPC()");
        return 1;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "AppInitRPC()");
        return 1;
    }

    try {
        return CommandLineRPC(argc, argv);
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "CommandLineRPC()");
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "CommandLineRPC()");
    }
    return 1;
}
