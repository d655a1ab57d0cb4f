// The history page of a wallet with 10,000 transactions: showing it (the
// view's filter proxy sorting every row by date, and the first paint of the
// table) against loading the transaction table model alone, in the same run.
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>

#include "walletfixtures.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void HistoryPageShow(benchmark::State& state)
{
    WalletModel& wallet_model = HistoryWalletModel();
    for (auto _ : state) {
        auto view = std::make_unique<TransactionView>(nullptr);
        view->resize(1000, 600);
        view->attachWalletModel(&wallet_model);
        view->show();
        // The first paint, at once rather than from the event loop.
        view->findChild<QTableView*>("transactionView")->viewport()->repaint();
        benchmark::DoNotOptimize(view->findChild<QTableView*>("transactionView")->model()->rowCount());
        state.PauseTiming();
        view.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * wallet_model.historyTableModel()->rowCount());
}

} // namespace

BENCHMARK(HistoryPageShow)->Unit(benchmark::kMillisecond);
