// vorn-tx: creates or edits one raw transaction offline and prints it.
#include <tx_editor.h>

#include <util/system.h>

#include <exception>
#include <iostream>

int main(int argc, char* argv[])
{
    PrepareProcessEnvironment();

    try {
        const int ret = AppInitRawTx(argc, argv);
        // Any value but -1 is the exit status of a run that is already finished; -1 lets main go
        // on to CommandLineRawTx.
        if (ret != -1) return ret;
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "AppInitRawTx()");
        return 1;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "AppInitRawTx()");
        return 1;
    }

    try {
        return CommandLineRawTx(argc, argv, std::cout, std::cerr);
    } catch (const std::exception& e) {
        ReportExceptionAndContinue(&e, "CommandLineRawTx()");
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "CommandLineRawTx()");
    }
    // Reached only after an exception from CommandLineRawTx was reported, so that a failed edit
    // exits with 1.
    return 1;
}
