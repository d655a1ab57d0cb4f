// Wallet fixtures of the GUI benchmarks hold wallets of the process's regtest
// node; they are released before the node stops, or its shutdown waits for them.
#ifndef VORN_BENCH_QT_WALLETFIXTURES_H
#define VORN_BENCH_QT_WALLETFIXTURES_H

#include <functional>
#include <vector>

class WalletModel;

/** The wallet model of the shared wallet with 10,000 mined transactions, made on first use. */
WalletModel& HistoryWalletModel();

/** Destroys the wallet models and wallet handles that the benchmarks made. */
void ReleaseWalletFixtures();

/** Release steps of further benchmark files' wallet fixtures; ReleaseWalletFixtures runs them. */
inline std::vector<std::function<void()>>& WalletFixtureReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}

#endif // VORN_BENCH_QT_WALLETFIXTURES_H
