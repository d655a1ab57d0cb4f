// The GUI's refresh while blocks arrive, over a wallet of 10,000 rows on the
// regtest node of this process. A producer thread mines BLOCKS blocks as fast
// as the node takes them, first with the wallet alone loaded (the node as
// vornd runs it), then with the wallet's GUI up: client and wallet models, the
// overview page and the history page shown, the event loop running. A 10 ms
// precise timer on the GUI thread stands in for the window manager's ping:
// its lateness is taken per 1-second slice. Two kinds of block: to an
// address elsewhere (the rows only mature) and to the wallet (every block
// adds a row). Reported: both runs' seconds and their ratio (gui_over_node),
// the GUI run's blocks a second, and its worst and median slice.
//
// Beside it, a wallet of 100,000 rows (100 payments of 1,000 outputs): the
// seconds until the history page is up and painted, and those of a search.
#include <interfaces/node.h>
#include <interfaces/walletclient.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/test/util.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/recipient.h>

#include "walletfixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTableView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int ROWS = 10'000;
constexpr int BLOCKS = 4'000;
constexpr int BATCH = 10;
constexpr int TICK_MS = 10;
constexpr int LARGE_PAYMENTS = 100;
constexpr int LARGE_OUTPUTS = 1'000;

/** The wallet of ROWS mined rows, its last 100 still immature. */
struct RefreshFixture {
    OptionsModel options{g_option_manager};
    std::unique_ptr<interfaces::Wallet> wallet;
    std::string address;

    static RefreshFixture& Get()
    {
        if (!s_fixture) {
            s_fixture.reset(new RefreshFixture());
            WalletFixtureReleases().push_back([] { s_fixture.reset(); });
        }
        return *s_fixture;
    }
    static inline std::unique_ptr<RefreshFixture> s_fixture;

private:
    RefreshFixture()
    {
        qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
        wallet = node.CreateWallet("bench_refresh");
        address = node.NewAddress(*wallet);
        node.MineTo(ROWS, address);
        if (!node.WaitForWalletSync(*wallet)) throw std::runtime_error("the wallet did not catch up");
    }
};

/** The GUI of a wallet: models and the two pages that follow every block, shown. */
struct WalletGui {
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<OverviewPage> overview;
    std::unique_ptr<TransactionView> history;

    WalletGui(qt_test::RegtestNode& node, OptionsModel& options, std::unique_ptr<interfaces::Wallet> wallet)
    {
        client = std::make_unique<ClientModel>(node.node(), &options);
        if (!qt_test::WaitFor([&] { return client->cachedTipHash() == node.node().tipBlockHash(); })) {
            throw std::runtime_error("the client model did not reach the tip");
        }
        model = std::make_unique<WalletModel>(std::move(wallet), *client, nullptr, nullptr);
        overview = std::make_unique<OverviewPage>(nullptr);
        overview->attachClientModel(client.get());
        overview->attachWalletModel(model.get());
        overview->resize(900, 600);
        overview->show();
        history = std::make_unique<TransactionView>(nullptr);
        history->attachWalletModel(model.get());
        history->resize(1000, 600);
        history->show();
        QMetaObject::invokeMethod(model.get(), "startPollBalance");
        QApplication::processEvents();
    }
    QTableView* table() const { return history->findChild<QTableView*>("transactionView"); }
};

/** Another handle of a loaded wallet of the node. */
std::unique_ptr<interfaces::Wallet> LoadedHandle(qt_test::RegtestNode& node, const std::string& name)
{
    for (std::unique_ptr<interfaces::Wallet>& wallet : node.walletClient().loadedWallets()) {
        if (wallet->walletName() == name) return std::move(wallet);
    }
    throw std::runtime_error("wallet " + name + " is not loaded");
}

/** The wallet's last processed block is the node's tip. */
bool WalletAtTip(qt_test::RegtestNode& node, interfaces::Wallet& wallet)
{
    interfaces::WalletBalances balances;
    uint256 block_hash;
    return wallet.tryBalanceSummary(balances, block_hash) && block_hash == node.node().tipBlockHash();
}

struct RunFigures {
    double seconds{0};
    std::vector<double> slice_worst_ms;
};

/** Mines BLOCKS blocks to the address (elsewhere when empty) from a thread of its own while the GUI thread runs its loop with the probe. */
RunFigures Follow(qt_test::RegtestNode& node, interfaces::Wallet& wallet, const std::string& to)
{
    RunFigures figures;
    std::atomic<bool> done{false};
    QElapsedTimer clock;
    clock.start();
    std::thread producer([&] {
        for (int mined = 0; mined < BLOCKS; mined += BATCH) {
            if (to.empty()) {
                node.Mine(BATCH);
            } else {
                node.MineTo(BATCH, to);
            }
        }
        while (!WalletAtTip(node, wallet)) std::this_thread::sleep_for(std::chrono::milliseconds{2});
        figures.seconds = clock.nsecsElapsed() / 1e9;
        done = true;
    });
    qint64 expected = TICK_MS;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const size_t slice = size_t(now / 1000);
        if (figures.slice_worst_ms.size() <= slice) figures.slice_worst_ms.resize(slice + 1, 0.0);
        figures.slice_worst_ms[slice] = std::max(figures.slice_worst_ms[slice], double(now - expected));
        expected = now + TICK_MS;
    });
    tick.start(TICK_MS);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) loop.quit();
    });
    poll.start(5);
    loop.exec();
    producer.join();
    return figures;
}

void GuiRefreshWhileBlocksArrive(benchmark::State& state)
{
    const bool pays_wallet = state.range(0) != 0;
    RefreshFixture& fixture = RefreshFixture::Get();
    qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
    const std::string to = pays_wallet ? fixture.address : std::string{};
    RunFigures daemon;
    RunFigures gui;
    size_t rows = 0;
    for (auto _ : state) {
        daemon = Follow(node, *fixture.wallet, to);
        WalletGui window(node, fixture.options, LoadedHandle(node, "bench_refresh"));
        window.table()->viewport()->repaint();
        gui = Follow(node, window.model->walletInterface(), to);
        // The wallet's notifications still on their way.
        qt_test::WaitFor([] { return false; }, std::chrono::milliseconds{500});
        rows = size_t(window.model->historyTableModel()->rowCount());
    }
    std::vector<double> slices = gui.slice_worst_ms;
    std::sort(slices.begin(), slices.end());
    state.counters["node_s"] = daemon.seconds;
    state.counters["gui_s"] = gui.seconds;
    state.counters["gui_over_node"] = gui.seconds / daemon.seconds;
    state.counters["gui_blocks_per_s"] = BLOCKS / gui.seconds;
    state.counters["node_blocks_per_s"] = BLOCKS / daemon.seconds;
    state.counters["worst_slice_ms"] = slices.empty() ? 0 : slices.back();
    state.counters["median_slice_ms"] = slices.empty() ? 0 : slices[slices.size() / 2];
    state.counters["rows"] = double(rows);
}

/** A wallet of LARGE_PAYMENTS payments of LARGE_OUTPUTS outputs each from the payer, all confirmed. */
std::unique_ptr<interfaces::Wallet> LargeWallet(qt_test::RegtestNode& node, interfaces::Wallet& payer)
{
    std::unique_ptr<interfaces::Wallet> wallet = node.CreateWallet("bench_refresh_large");
    std::vector<CTxDestination> addresses;
    for (int i = 0; i < LARGE_OUTPUTS; ++i) {
        CTxDestination dest;
        if (!wallet->requestNewDestination(OutputType::BECH32, "", dest)) throw std::runtime_error("no address");
        addresses.push_back(dest);
    }
    for (int payment = 0; payment < LARGE_PAYMENTS; ++payment) {
        std::vector<wallet::CRecipient> recipients;
        for (const CTxDestination& dest : addresses) recipients.push_back({DestinationAddr(dest), 100'000 + payment, false});
        wallet::CoinSelectionControl control;
        control.fee_rate = CFeeRate(10000);
        control.override_fee_rate = true;
        int change_position = -1;
        CAmount fee = 0;
        bilingual_str error;
        CTransactionRef tx = payer.assembleTransaction(recipients, control, true, change_position, fee, error);
        if (!tx) throw std::runtime_error("payment: " + error.original);
        std::string commit_error;
        if (!payer.commitAssembledTransaction(tx, {}, {}, {}, commit_error)) throw std::runtime_error(commit_error);
        // Each payment spends the change of the one before: a block between keeps the chain of them short.
        node.Mine(1);
    }
    node.Mine(1);
    if (!node.WaitForWalletSync(*wallet)) throw std::runtime_error("the large wallet did not catch up");
    return wallet;
}

void GuiLargeWalletUsable(benchmark::State& state)
{
    qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
    RefreshFixture& fixture = RefreshFixture::Get();
    // The early rewards of the 10,000 rows' wallet pay (regtest's later rewards are next to nothing).
    std::unique_ptr<interfaces::Wallet> large = LargeWallet(node, *fixture.wallet);
    double up_s = 0;
    double search_s = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        WalletGui window(node, fixture.options, LoadedHandle(node, "bench_refresh_large"));
        window.table()->viewport()->repaint();
        up_s = clock.nsecsElapsed() / 1e9;
        rows = window.model->historyTableModel()->rowCount();
        clock.restart();
        // A text no row holds: every row is tested.
        // (The search field hands its text on after a typing pause; this is the work after it.)
        qobject_cast<TransactionFilterProxy*>(window.table()->model())->setSearchText("zzzz");
        window.table()->viewport()->repaint();
        search_s = clock.nsecsElapsed() / 1e9;
        if (window.table()->model()->rowCount() != 0) state.SkipWithError("the search found rows");
    }
    state.counters["window_up_s"] = up_s;
    state.counters["search_s"] = search_s;
    state.counters["rows"] = rows;
}

} // namespace

// 0: blocks pay elsewhere (the rows only mature); 1: every block pays the wallet.
BENCHMARK(GuiRefreshWhileBlocksArrive)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(GuiLargeWalletUsable)->Iterations(1)->Unit(benchmark::kSecond);
