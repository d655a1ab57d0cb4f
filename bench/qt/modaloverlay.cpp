// One progress update of the synchronisation overlay with 10 samples kept
// against one with the full 5,000: the update looks back through the samples
// for its estimate, so its cost must not grow with their number. Every
// measured update starts from an overlay holding one sample less than the
// size named (set up untimed); all samples lie within the last 500 seconds.
#include <qt/modaloverlay.h>

#include <QDateTime>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void RunUpdates(benchmark::State& state, int samples)
{
    QWidget parent;
    std::unique_ptr<ModalOverlay> overlay;
    const QDateTime block_time = QDateTime::currentDateTime();
    int height = 0;
    auto refill = [&] {
        overlay = std::make_unique<ModalOverlay>(/*enableWallet=*/true, &parent);
        for (height = 0; height < samples - 1; ++height) overlay->updateProgress(height, block_time, 0.1 + height * 1e-6);
    };
    refill();
    for (auto _ : state) {
        overlay->updateProgress(height, block_time, 0.1 + height * 1e-6);
        ++height;
        // At the bound every update keeps the count; below it the overlay starts over.
        if (samples < 5000) {
            state.PauseTiming();
            refill();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void ModalOverlayUpdateProgress10Samples(benchmark::State& state)
{
    RunUpdates(state, 10);
}

void ModalOverlayUpdateProgress5000Samples(benchmark::State& state)
{
    RunUpdates(state, 5000);
}

} // namespace

BENCHMARK(ModalOverlayUpdateProgress10Samples)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(ModalOverlayUpdateProgress5000Samples)->Iterations(3000)->Repetitions(3)->ReportAggregatesOnly(true);
