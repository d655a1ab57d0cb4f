// vorn-cli: sends one JSON-RPC request (or one fixed batch) to a running node
// over HTTP and prints the answer.
#include <cli/driver.h>

#include <util/system.h>

#include <cstdio>
#include <exception>

#include <event2/event.h>

int main(int argc, char* argv[])
{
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
