// How late the GUI thread's event loop runs while block tips pour in: a node
// thread raises synchronised block and header tips through the client model's
// handler at a given rate for two seconds; the GUI spends 1.5 ms on each tip
// it is given (about what the main window's pages take); a 10 ms timer on the
// GUI thread records how late it fires. Reported: the worst lateness with
// the blocks (worst_delay_ms), the same without blocks (idle_delay_ms) and
// the tips the GUI was given (delivered).
#include <interfaces/node.h>
#include <node/context.h>
#include <qt/clientmodel.h>

#include "tipfixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace {

constexpr int RUN_MS = 2000;
constexpr int TICK_MS = 10;
constexpr auto WORK_PER_TIP = std::chrono::microseconds{1500};

/** Runs the GUI loop for RUN_MS with blocks at the rate (none at 0); the worst timer lateness in ms. */
double WorstLateness(ClientModel& model, int blocks_per_second, int& delivered)
{
    delivered = 0;
    QMetaObject::Connection work = QObject::connect(&model, &ClientModel::numBlocksChanged, [&delivered] {
        ++delivered;
        const auto until = std::chrono::steady_clock::now() + WORK_PER_TIP;
        while (std::chrono::steady_clock::now() < until) {
        }
    });
    std::atomic<bool> stop{false};
    std::thread node_thread([&] {
        if (blocks_per_second == 0) return;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; !stop; ++i) {
            BlockTipChanged(&model, SynchronizationState::SYNC_DONE, Tip(i), 1.0, /*header=*/true);
            BlockTipChanged(&model, SynchronizationState::SYNC_DONE, Tip(i), 1.0, /*header=*/false);
            std::this_thread::sleep_until(start + std::chrono::microseconds{int64_t{1'000'000} * (i + 1) / blocks_per_second});
        }
    });
    double worst = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 expected = TICK_MS;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, static_cast<double>(now - expected));
        expected = now + TICK_MS;
    });
    tick.start(TICK_MS);
    QEventLoop loop;
    QTimer::singleShot(RUN_MS, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    node_thread.join();
    QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
    QObject::disconnect(work);
    return worst;
}

void GuiTipLatency(benchmark::State& state)
{
    ModelFixture fixture;
    const int rate = static_cast<int>(state.range(0));
    int delivered = 0;
    double worst = 0;
    double idle = 0;
    for (auto _ : state) {
        idle = WorstLateness(fixture.model, 0, delivered);
        worst = WorstLateness(fixture.model, rate, delivered);
    }
    state.counters["worst_delay_ms"] = worst;
    state.counters["idle_delay_ms"] = idle;
    state.counters["delivered"] = delivered;
}

} // namespace

// Blocks per second: a busy regtest, the 680/s of a fast peer, and beyond.
BENCHMARK(GuiTipLatency)->Arg(200)->Arg(680)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
