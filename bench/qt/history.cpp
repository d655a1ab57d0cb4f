// The history page of a wallet with 10,000 transactions: showing it (the
// view's filter proxy sorting every row by date, and the first paint of the
// table) against loading the transaction table model alone, in the same run;
// and a search on the shown page whose text some rows scattered over the
// history hold (the view told of the rows that leave and come back); sorting
// the shown page by amount, by date and by type.
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/walletmodel.h>

#include "walletfixtures.h"

#include <QApplication>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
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

/** The history page of the wallet, shown. */
std::unique_ptr<TransactionView> ShownPage(WalletModel& wallet_model)
{
    auto view = std::make_unique<TransactionView>(nullptr);
    view->resize(1000, 600);
    view->attachWalletModel(&wallet_model);
    view->show();
    return view;
}

void HistorySearchShownPage(benchmark::State& state)
{
    WalletModel& wallet_model = HistoryWalletModel();
    std::unique_ptr<TransactionView> view = ShownPage(wallet_model);
    QTableView* table = view->findChild<QTableView*>("transactionView");
    auto* proxy = qobject_cast<TransactionFilterProxy*>(table->model());
    if (!proxy) {
        state.SkipWithError("the history table has no filter proxy");
        return;
    }
    table->viewport()->repaint();
    int64_t shown = 0;
    for (auto _ : state) {
        // Two hexadecimal digits: about one id in five holds them, spread over the whole history.
        proxy->setSearchText("ab");
        table->viewport()->repaint();
        shown += proxy->rowCount();
        proxy->setSearchText("");
        table->viewport()->repaint();
    }
    state.counters["shown"] = benchmark::Counter(double(shown) / std::max<int64_t>(1, state.iterations()));
    state.SetItemsProcessed(state.iterations() * 2 * wallet_model.historyTableModel()->rowCount());
    view.reset();
    QApplication::processEvents();
}

/** The shown page's table sorted by one column and back by date, as a click on the column's header does. */
void SortShownPage(benchmark::State& state, int column)
{
    WalletModel& wallet_model = HistoryWalletModel();
    std::unique_ptr<TransactionView> view = ShownPage(wallet_model);
    QTableView* table = view->findChild<QTableView*>("transactionView");
    table->viewport()->repaint();
    for (auto _ : state) {
        table->sortByColumn(column, Qt::DescendingOrder);
        table->viewport()->repaint();
        table->sortByColumn(column, Qt::AscendingOrder);
        table->viewport()->repaint();
    }
    state.SetItemsProcessed(state.iterations() * 2 * wallet_model.historyTableModel()->rowCount());
    view.reset();
    QApplication::processEvents();
}

void HistorySortByDate(benchmark::State& state) { SortShownPage(state, TransactionTableModel::DateColumn); }
void HistorySortByAmount(benchmark::State& state) { SortShownPage(state, TransactionTableModel::AmountColumn); }
void HistorySortByType(benchmark::State& state) { SortShownPage(state, TransactionTableModel::TypeColumn); }
void HistorySortByLabel(benchmark::State& state) { SortShownPage(state, TransactionTableModel::LabelColumn); }

} // namespace

BENCHMARK(HistoryPageShow)->Unit(benchmark::kMillisecond);
// Sorting by amount against sorting by date (read from the table's times) and by a text column, in the same run.
BENCHMARK(HistorySortByDate)->Unit(benchmark::kMillisecond);
BENCHMARK(HistorySortByAmount)->Unit(benchmark::kMillisecond);
BENCHMARK(HistorySortByType)->Unit(benchmark::kMillisecond);
BENCHMARK(HistorySortByLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(HistorySearchShownPage)->Unit(benchmark::kMillisecond);
