// Connecting regtest blocks with the validation events delivered, with all
// five ZeroMQ publishers on one endpoint and a subscriber draining it, against
// the same work without publishers. Each block has one spend that enters and
// leaves the mempool; the timing ends when the event queue is drained.
// Compare ZmqConnectBlocks/publishers:1 with publishers:0 of the same run.
#include <chain.h>
#include <node/blockmanager.h>
#include <primitives/transaction.h>
#include <test/util/chain_events.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <test/util/zmq_subscriber.h>
#include <util/system.h>
#include <validationinterface.h>
#include <zmq/zmqnotificationinterface.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

constexpr int BLOCKS = 200;

void ZmqConnectBlocks(benchmark::State& state)
{
    const bool publish = state.range(0) != 0;
    uint64_t received_total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto harness = std::make_unique<regtest::RegtestHarness>();
        SetBlockIndexCheck(false); // the consistency walk would dominate
        // From this height on a coinbase is mature, and each block mined below adds a coinbase in
        // place of the one it spends.
        harness->MineTo(regtest::COINBASE_MATURITY + 1);
        auto events = std::make_unique<ValidationEventsThread>();
        TempDir dir;
        std::unique_ptr<CZMQNotificationInterface> zmq;
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> received{0};
        std::thread subscriber;
        if (publish) {
            // The socket file lies in this iteration's own directory, so no round reuses the
            // endpoint of another.
            const std::string endpoint = "ipc://" + fs::PathToString(dir.path() / "zmq.ipc");
            for (const char* option : {"-zmqpubhashblock", "-zmqpubhashtx", "-zmqpubrawblock", "-zmqpubrawtx", "-zmqpubsequence"}) {
                g_option_manager.OverrideOption(option, endpoint);
            }
            zmq = CZMQNotificationInterface::FromOptions();
            if (!zmq) {
                state.SkipWithError("no ZeroMQ publishers");
                break;
            }
            RegisterValidationInterface(zmq.get());
            // The endpoint is captured by value because the string ends with this block while the
            // thread runs on. The rest is captured by reference and has to outlive the join.
            subscriber = std::thread([&, endpoint] {
                ZmqSubscriber sub(endpoint);
                while (!stop) {
                    // A call that brings no message counts nothing and lets the loop look at stop
                    // again.
                    if (sub.Receive(20)) ++received;
                }
            });
        }
        uint64_t mempool_sequence = 0;
        state.ResumeTiming();

        for (int i = 0; i < BLOCKS; ++i) {
            const regtest::SpendableOutput coin = harness->TakeMatureCoinbase();
            regtest::BlockContents contents;
            // The output leaves out 1000 of the coin's amount, which has to equal contents.fees.
            contents.txs.push_back(harness->Spend(coin, {CTxOut(coin.amount - 1000, harness->KeyScript())}));
            contents.fees = 1000;
            const CTransactionRef tx = MakeTransactionRef(contents.txs.back());
            // Each block uses two sequence numbers: the first block 1 and 2, the last 399 and 400.
            GetValidationSignals().TransactionAddedToMempool(tx, ++mempool_sequence);
            CBlockIndex* prev = harness->Tip();
            CBlockIndex* tip = harness->MineBlock(contents);
            chain_events::AnnounceConnected(tip);
            GetValidationSignals().TransactionRemovedFromMempool(tx, MemPoolRemovalReason::Block, ++mempool_sequence);
            GetValidationSignals().UpdatedBlockTip(tip, prev, /*fInitialDownload=*/false);
        }
        // Waiting inside the timed part makes the measurement cover the delivery of the events and
        // not only their queueing.
        SyncWithValidationInterfaceQueue();

        state.PauseTiming();
        // After deregistering, the second drain lets callbacks already queued finish before zmq is
        // destroyed. The subscriber keeps reading until then and is joined before its counter is
        // added up.
        if (zmq) DeregisterValidationInterface(zmq.get());
        SyncWithValidationInterfaceQueue();
        stop = true;
        if (subscriber.joinable()) subscriber.join();
        received_total += received;
        zmq.reset();
        events.reset();
        harness.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * BLOCKS);
    // Messages per iteration on average; the lower bound of 1 avoids a division by zero.
    state.counters["received"] = benchmark::Counter(static_cast<double>(received_total) / std::max<int64_t>(state.iterations(), 1));
}

} // namespace

// Three repetitions of three iterations make 9 * 200 = 1800 blocks per argument. Real time is used
// because part of the work runs on other threads.
BENCHMARK(ZmqConnectBlocks)->ArgName("publishers")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
