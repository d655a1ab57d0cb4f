// The coin control dialog over a wallet of 5,000 outputs (1,000 addresses
// with five each), on a regtest node of this process: refilling its tree in
// list and in tree mode (the read beside the GUI thread, then the slices the
// event loop runs between, the longest of them counted) against the wallet's
// listing of the coins alone.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/optionsmodel.h>
#include <qt/test/util.h>
#include <qt/walletmodel.h>
#include <util/system.h>
#include <wallet/coincontrol.h>
#include <wallet/recipient.h>

#include "walletfixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int ADDRESSES = 1'000;
constexpr int OUTPUTS_PER_ADDRESS = 5;
constexpr int COINS = ADDRESSES * OUTPUTS_PER_ADDRESS;

/** A wallet of the process's node holding COINS confirmed outputs, made on first use. */
struct CoinsFixture {
    OptionsModel options{g_option_manager};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> wallet_model;
    wallet::CoinSelectionControl control;

    static CoinsFixture& Get()
    {
        if (!s_fixture) {
            s_fixture.reset(new CoinsFixture());
            WalletFixtureReleases().push_back([] { s_fixture.reset(); });
        }
        return *s_fixture;
    }
    static inline std::unique_ptr<CoinsFixture> s_fixture;

private:
    CoinsFixture()
    {
        qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
        std::unique_ptr<interfaces::Wallet> payer = node.CreateWallet("bench_coincontrol_payer");
        node.Fund(*payer, 10);
        std::unique_ptr<interfaces::Wallet> wallet = node.CreateWallet("bench_coincontrol");
        std::vector<CTxDestination> addresses;
        for (int i = 0; i < ADDRESSES; ++i) {
            CTxDestination dest;
            if (!wallet->requestNewDestination(OutputType::BECH32, "", dest)) throw std::runtime_error("no address");
            addresses.push_back(dest);
        }
        // One payment per round reaches every address once.
        for (int round = 0; round < OUTPUTS_PER_ADDRESS; ++round) {
            std::vector<wallet::CRecipient> recipients;
            for (const CTxDestination& dest : addresses) {
                recipients.push_back({DestinationAddr(dest), 100'000 + round * 1'000, false});
            }
            wallet::CoinSelectionControl payment;
            payment.fee_rate = CFeeRate(10000);
            payment.override_fee_rate = true;
            int change_position = -1;
            CAmount fee = 0;
            bilingual_str error;
            CTransactionRef tx = payer->assembleTransaction(recipients, payment, true, change_position, fee, error);
            if (!tx) throw std::runtime_error("payment: " + error.original);
            std::string commit_error;
            if (!payer->commitAssembledTransaction(tx, {}, {}, {}, commit_error)) throw std::runtime_error("payment: " + commit_error);
        }
        node.Mine(1);
        if (!node.WaitForWalletSync(*wallet)) throw std::runtime_error("the wallet did not catch up");
        payer->unloadFromList();
        client = std::make_unique<ClientModel>(node.node(), &options);
        wallet_model = std::make_unique<WalletModel>(std::move(wallet), *client, nullptr);
        size_t listed = 0;
        for (const auto& entry : wallet_model->walletInterface().coinsByDestination()) listed += entry.second.size();
        if (listed != COINS) throw std::runtime_error("the wallet lists " + std::to_string(listed) + " coins");
    }
};

void CoinControlCoinsByDestination(benchmark::State& state)
{
    interfaces::Wallet& wallet = CoinsFixture::Get().wallet_model->walletInterface();
    for (auto _ : state) {
        interfaces::Wallet::CoinsList coins = wallet.coinsByDestination();
        benchmark::DoNotOptimize(coins.size());
    }
    state.SetItemsProcessed(state.iterations() * COINS);
}

/** Runs the event loop until the dialog's tree is filled. */
void WaitFilled(CoinControlDialog& dialog)
{
    QEventLoop loop;
    QObject::connect(&dialog, &CoinControlDialog::filled, &loop, &QEventLoop::quit);
    if (dialog.isFilling()) loop.exec();
}

void RebuildIn(benchmark::State& state, bool tree_mode)
{
    CoinsFixture& fixture = CoinsFixture::Get();
    CoinControlDialog dialog(fixture.control, fixture.wallet_model.get(), nullptr);
    WaitFilled(dialog);
    dialog.findChild<QRadioButton*>(tree_mode ? "radioTreeMode" : "radioListMode")->click();
    WaitFilled(dialog);
    QTreeWidget* tree = dialog.findChild<QTreeWidget*>("treeWidget");
    if (tree->topLevelItemCount() != (tree_mode ? ADDRESSES : COINS)) state.SkipWithError("unexpected rows");
    // The longest a slice held the thread: from the end of one turn of the event loop to the next slice's end.
    QElapsedTimer since_slice;
    qint64 longest_slice_ms = 0;
    QObject::connect(&dialog, &CoinControlDialog::fillProgressed, [&] {
        longest_slice_ms = std::max(longest_slice_ms, since_slice.elapsed());
    });
    for (auto _ : state) {
        dialog.rebuildView();
        QEventLoop loop;
        QObject::connect(&dialog, &CoinControlDialog::filled, &loop, &QEventLoop::quit);
        // Restarted whenever the loop turns: what remains is the slice's own time.
        QTimer restart;
        QObject::connect(&restart, &QTimer::timeout, [&] { since_slice.start(); });
        restart.start(0);
        since_slice.start();
        loop.exec();
        benchmark::DoNotOptimize(tree->topLevelItemCount());
    }
    state.counters["longest_slice_ms"] = static_cast<double>(longest_slice_ms);
    state.SetItemsProcessed(state.iterations() * COINS);
}

void CoinControlRebuildListMode(benchmark::State& state)
{
    RebuildIn(state, /*tree_mode=*/false);
}

void CoinControlRebuildTreeMode(benchmark::State& state)
{
    RebuildIn(state, /*tree_mode=*/true);
}

} // namespace

BENCHMARK(CoinControlCoinsByDestination)->Unit(benchmark::kMillisecond);
BENCHMARK(CoinControlRebuildListMode)->Unit(benchmark::kMillisecond);
BENCHMARK(CoinControlRebuildTreeMode)->Unit(benchmark::kMillisecond);
