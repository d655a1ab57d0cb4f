// Main of bench_vorn_qt: Google Benchmark inside a QApplication, offscreen
// unless QT_QPA_PLATFORM says otherwise, with the meta types the GUI
// program registers for queued calls.
#include "walletfixtures.h"
#include <chainparams.h>
#include <crypto/sha256.h>
#include <qt/clientmodel.h>
#include <qt/test/util.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    SHA256AutoDetect();
    SelectChainParams("regtest");
    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    int qt_argc = 1;
    char qt_arg0[] = "bench_vorn_qt";
    char* qt_argv[] = {qt_arg0, nullptr};
    QApplication app(qt_argc, qt_argv);
    qRegisterMetaType<SynchronizationState>("SynchronizationState");
    qRegisterMetaType<size_t>("size_t");

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The regtest node of the wallet benchmarks, when one ran, after the wallets they hold.
    ReleaseWalletFixtures();
    qt_test::RegtestNode::StopIfStarted();
    return 0;
}
