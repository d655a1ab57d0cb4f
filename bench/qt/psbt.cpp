// A partially signed transaction of 500 inputs of one wallet on a regtest
// node of this process: loading and signing it in the PSBT dialog against
// the wallet calls that the dialog makes for it, run alone.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <psbt.h>
#include <qt/clientmodel.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/test/util.h>
#include <qt/walletmodel.h>
#include <script/standard.h>

#include <QPushButton>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace {

constexpr int INPUTS = 500;
const std::string WALLET_NAME{"bench_psbt"};

/** The wallet with INPUTS matured coins and the unsigned PSBT spending them all, made once. */
const PartiallySignedTransaction& UnsignedPsbt()
{
    static std::optional<PartiallySignedTransaction> psbt;
    if (psbt) return *psbt;

    qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
    std::unique_ptr<interfaces::Wallet> wallet = node.CreateWallet(WALLET_NAME);
    node.Fund(*wallet, INPUTS);

    CMutableTransaction mtx;
    CAmount total = 0;
    for (const auto& [dest, coins] : wallet->coinsByDestination()) {
        for (const auto& [index, coin] : coins) {
            const COutPoint* outpoint = std::get_if<COutPoint>(&index);
            if (!outpoint || coin.depth < 100) continue;
            mtx.vin.emplace_back(*outpoint);
            total += coin.amount;
        }
    }
    if (mtx.vin.size() != static_cast<size_t>(INPUTS)) throw std::runtime_error("the wallet holds no 500 mature coins");
    mtx.vout.emplace_back(total - 1'000'000, ScriptForDestination(StringToDestination(node.NewAddress(*wallet))));
    psbt.emplace(mtx);
    return *psbt;
}

/** A handle of the benchmark wallet, held only while one benchmark runs (the node stops with no handle left). */
std::unique_ptr<interfaces::Wallet> WalletHandle()
{
    for (std::unique_ptr<interfaces::Wallet>& wallet : qt_test::RegtestNode::Get().walletClient().loadedWallets()) {
        if (wallet->walletName() == WALLET_NAME) return std::move(wallet);
    }
    throw std::runtime_error("the benchmark wallet is not loaded");
}

/** The wallet calls of loading and signing in the dialog: load, signable count twice, sign, signable count. */
void PSBTWalletFillCalls(benchmark::State& state)
{
    const PartiallySignedTransaction& unsigned_psbt = UnsignedPsbt();
    std::unique_ptr<interfaces::Wallet> wallet = WalletHandle();
    for (auto _ : state) {
        state.PauseTiming();
        PartiallySignedTransaction psbt = unsigned_psbt;
        state.ResumeTiming();
        bool complete = false;
        int n_signed = 0;
        wallet->completePartialTransaction(1, false, true, psbt, complete);
        wallet->completePartialTransaction(1, false, false, psbt, complete, &n_signed);
        wallet->completePartialTransaction(1, false, false, psbt, complete, &n_signed);
        wallet->completePartialTransaction(1, true, true, psbt, complete, &n_signed);
        wallet->completePartialTransaction(1, false, false, psbt, complete, &n_signed);
        if (!complete) state.SkipWithError("the wallet did not sign every input");
        benchmark::DoNotOptimize(n_signed);
    }
    state.SetItemsProcessed(state.iterations() * INPUTS);
}

/** Loading the PSBT into a new dialog and pressing Sign, summary and status included. */
void PSBTDialogLoadAndSign(benchmark::State& state)
{
    const PartiallySignedTransaction& unsigned_psbt = UnsignedPsbt();
    ClientModel client(qt_test::RegtestNode::Get().node(), nullptr);
    WalletModel wallet_model(WalletHandle(), client, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        auto dialog = std::make_unique<PSBTOperationsDialog>(nullptr, &wallet_model, &client);
        PartiallySignedTransaction psbt = unsigned_psbt;
        state.ResumeTiming();
        dialog->loadPartialTransaction(std::move(psbt));
        dialog->signTransaction();
        state.PauseTiming();
        if (!dialog->findChild<QPushButton*>("broadcastTransactionButton")->isEnabled()) {
            state.SkipWithError("the dialog did not complete the transaction");
        }
        dialog.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * INPUTS);
}

} // namespace

BENCHMARK(PSBTWalletFillCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(PSBTDialogLoadAndSign)->Unit(benchmark::kMillisecond);
