// 10,000 block-tip notifications of a synchronised node, raised on a thread
// of their own as the node raises them, through the client model's handler
// and, for comparison, as bare queued calls of numBlocksChanged with the same
// five arguments. The queued calls are delivered after each timed batch.
#include <interfaces/node.h>
#include <node/context.h>
#include <qt/clientmodel.h>

#include "tipfixture.h"

#include <QCoreApplication>
#include <QDateTime>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace {

constexpr int NOTIFICATIONS = 10'000;

/** Times NOTIFICATIONS calls of notify on a thread of their own, then delivers what they posted. */
void RunOnNodeThread(benchmark::State& state, ClientModel& model, const std::function<void(int)>& notify)
{
    for (auto _ : state) {
        std::chrono::steady_clock::duration elapsed{};
        std::thread node_thread([&] {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < NOTIFICATIONS; ++i) notify(i);
            elapsed = std::chrono::steady_clock::now() - start;
        });
        node_thread.join();
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall);
    }
    state.SetItemsProcessed(state.iterations() * NOTIFICATIONS);
}

void ClientModelBlockTipHandler(benchmark::State& state)
{
    ModelFixture fixture;
    RunOnNodeThread(state, fixture.model, [&](int i) {
        BlockTipChanged(&fixture.model, SynchronizationState::SYNC_DONE, Tip(i), 0.5, /*header=*/false);
    });
}

void ClientModelBareQueuedInvoke(benchmark::State& state)
{
    ModelFixture fixture;
    RunOnNodeThread(state, fixture.model, [&](int i) {
        const interfaces::BlockTip tip = Tip(i);
        QMetaObject::invokeMethod(&fixture.model, "numBlocksChanged", Qt::QueuedConnection, Q_ARG(int, tip.block_height),
                                  Q_ARG(QDateTime, QDateTime::fromSecsSinceEpoch(static_cast<uint32_t>(tip.block_time))),
                                  Q_ARG(double, 0.5), Q_ARG(bool, false),
                                  Q_ARG(SynchronizationState, SynchronizationState::SYNC_DONE));
    });
}

} // namespace

BENCHMARK(ClientModelBlockTipHandler)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ClientModelBareQueuedInvoke)->UseManualTime()->Unit(benchmark::kMillisecond);
