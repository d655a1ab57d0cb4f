// The transaction history of a wallet with 10,000 transactions (mined
// blocks), on a regtest node of this process: loading the table model
// against reading the wallet's rows alone, and re-filtering the proxy on a
// search against reading the roles it tests from every row.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <qt/clientmodel.h>
#include <qt/test/util.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>

#include "walletfixtures.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

constexpr int TRANSACTIONS = 10'000;

/** One wallet of the process's node with TRANSACTIONS mined transactions, made on first use. */
struct HistoryFixture {
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<WalletModel> wallet_model;

    static HistoryFixture& Get()
    {
        if (!s_fixture) s_fixture.reset(new HistoryFixture());
        return *s_fixture;
    }
    static inline std::unique_ptr<HistoryFixture> s_fixture;

private:
    HistoryFixture()
    {
        qt_test::RegtestNode& node = qt_test::RegtestNode::Get();
        std::unique_ptr<interfaces::Wallet> wallet = node.CreateWallet("bench_history");
        node.Fund(*wallet, TRANSACTIONS);
        client = std::make_unique<ClientModel>(node.node(), nullptr);
        if (!qt_test::WaitFor([&] { return client->cachedTipHash() == node.node().tipBlockHash(); })) {
            throw std::runtime_error("the client model did not reach the tip");
        }
        wallet_model = std::make_unique<WalletModel>(std::move(wallet), *client, nullptr);
        // Every row's status computed once, as a view would have after the first paint.
        TransactionTableModel& model = *wallet_model->historyTableModel();
        for (int row = 0; row < model.rowCount(); ++row) model.index(row, 0);
    }
};

void TransactionTableWalletRows(benchmark::State& state)
{
    interfaces::Wallet& wallet = HistoryFixture::Get().wallet_model->walletInterface();
    for (auto _ : state) {
        std::vector<interfaces::WalletTxRow> rows = wallet.allTransactionRows();
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(state.iterations() * TRANSACTIONS);
}

void TransactionTableModelLoad(benchmark::State& state)
{
    WalletModel& wallet_model = *HistoryFixture::Get().wallet_model;
    for (auto _ : state) {
        auto model = std::make_unique<TransactionTableModel>(nullptr, wallet_model, nullptr);
        benchmark::DoNotOptimize(model->rowCount());
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * TRANSACTIONS);
}

void TransactionTableReadFilterRoles(benchmark::State& state)
{
    TransactionTableModel& model = *HistoryFixture::Get().wallet_model->historyTableModel();
    for (auto _ : state) {
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            for (int role : {TransactionTableModel::StatusKindRole, TransactionTableModel::RecordTypeRole,
                             TransactionTableModel::InvolvesWatchOnlyRole, TransactionTableModel::DateTimeRole,
                             TransactionTableModel::AddressTextRole, TransactionTableModel::AddressLabelRole,
                             TransactionTableModel::TxIdRole, TransactionTableModel::NetAmountRole}) {
                benchmark::DoNotOptimize(index.data(role));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * model.rowCount());
}

void TransactionTableProxySearch(benchmark::State& state)
{
    TransactionTableModel& model = *HistoryFixture::Get().wallet_model->historyTableModel();
    TransactionFilterProxy proxy;
    proxy.setSourceModel(&model);
    proxy.setShowConflicted(false);
    bool flip = false;
    for (auto _ : state) {
        // A text no row holds: every test up to the search runs for every row.
        proxy.setSearchText(flip ? "zz" : "zzz");
        flip = !flip;
        benchmark::DoNotOptimize(proxy.rowCount());
    }
    state.SetItemsProcessed(state.iterations() * model.rowCount());
}

} // namespace

WalletModel& HistoryWalletModel()
{
    return *HistoryFixture::Get().wallet_model;
}

void ReleaseWalletFixtures()
{
    HistoryFixture::s_fixture.reset();
    for (const auto& release : WalletFixtureReleases()) release();
}

BENCHMARK(TransactionTableWalletRows)->Unit(benchmark::kMillisecond);
BENCHMARK(TransactionTableModelLoad)->Unit(benchmark::kMillisecond);
// The baseline of the history page benchmark, under a name its filter finds.
BENCHMARK(TransactionTableModelLoad)->Name("HistoryTableModelLoad")->Unit(benchmark::kMillisecond);
BENCHMARK(TransactionTableReadFilterRoles)->Unit(benchmark::kMillisecond);
BENCHMARK(TransactionTableProxySearch)->Unit(benchmark::kMillisecond);
