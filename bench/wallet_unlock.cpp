// The first unlock, and a passphrase change, of an encrypted legacy wallet of
// 3,000 keys right after it was read from its file, on a Berkeley DB and on an
// SQLite file, against one write of 4 KiB synced to the same disk (the floor
// of any durable change). Reports the milliseconds and file syncs per kind and
// sync_ms of the same run; the passphrase derivation is held at its floor of
// 25000 rounds.
#include <chainparams.h>
#include <key.h>
#include <support/allocators/secure.h>
#include <test/util/ecc.h>
#include <test/util/sync_count.h>
#include <test/util/tempdir.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace wallet;

namespace {

constexpr int UNLOCK_KEYS = 3000;
const SecureString PASSPHRASE{"a passphrase of ordinary length"};
const SecureString NEW_PASSPHRASE{"another passphrase of ordinary length"};

/** Writes an encrypted wallet of UNLOCK_KEYS keys of the kind into dir and closes it. */
void MakeEncryptedWallet(DatabaseKind kind, const fs::path& dir)
{
    CWallet wallet(nullptr, "bench", NewWalletDatabase(kind, dir));
    wallet.m_crypt_clock_ms = [] { return int64_t{0}; };
    {
        LOCK(wallet.m_wallet_mutex);
        wallet.RaiseMinVersion(FEATURE_LEVEL_LATEST);
        LegacyScriptPubKeyMan* keys = wallet.MakeLegacyScriptPubKeyMan();
        DurableRun run(wallet.WalletDatabaseRef());
        for (int i = 0; i < UNLOCK_KEYS; ++i) {
            CKey key;
            key.GenerateFresh(true);
            if (!keys->AddKeyPubKey(key, key.GetPubKey())) throw std::runtime_error("key");
        }
    }
    if (!wallet.EncryptWallet(PASSPHRASE)) throw std::runtime_error("encrypt");
    wallet.WalletDatabaseRef().CloseStore();
}

double OneSyncSeconds(const fs::path& dir)
{
    const std::vector<char> page(4096, 'x');
    const std::string file = fs::PathToString(dir / "sync.probe");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("probe");
    const auto start = BenchClock::now();
    const bool ok = ::write(fd, page.data(), page.size()) == ssize_t(page.size()) && ::fsync(fd) == 0;
    const double seconds = std::chrono::duration<double>(BenchClock::now() - start).count();
    ::close(fd);
    if (!ok) throw std::runtime_error("probe write");
    return seconds;
}

/**
 * The first unlock (or, when change, a passphrase change, which is then the
 * first unlock too) of each kind's wallet right after it was read from a copy
 * of its file, against one synced write: milliseconds and file syncs per kind.
 */
void TimeFreshlyLoaded(benchmark::State& state, bool change)
{
    SelectChainParams("regtest");
    EnsureEccStarted();
    TempDir dir;
    const DatabaseKind kinds[] = {DatabaseKind::BerkeleyDB, DatabaseKind::SQLite};
    for (const DatabaseKind kind : kinds) MakeEncryptedWallet(kind, dir.path() / (kind == DatabaseKind::SQLite ? "s" : "b"));

    double seconds[2] = {0, 0};
    uint64_t syncs[2] = {0, 0};
    double sync_seconds = 0;
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            state.PauseTiming();
            const fs::path source = dir.path() / (kinds[k] == DatabaseKind::SQLite ? "s" : "b") / "wallet.dat";
            const fs::path copy = dir.path() / ("copy" + std::to_string(round++));
            fs::create_directories(copy);
            fs::copy_file(source, copy / "wallet.dat");
            auto wallet = std::make_unique<CWallet>(nullptr, "bench", OpenBenchDatabase(copy, std::nullopt));
            wallet->m_crypt_clock_ms = [] { return int64_t{0}; };
            bool first_run;
            if (wallet->LoadWallet(first_run) != DBErrors::Loaded) throw std::runtime_error("load");
            state.ResumeTiming();
            const uint64_t syncs_before = SyncCount();
            const auto start = BenchClock::now();
            const bool done = change ? wallet->ReplacePassphrase(PASSPHRASE, NEW_PASSPHRASE) : wallet->UnlockWithPassphrase(PASSPHRASE);
            seconds[k] += std::chrono::duration<double>(BenchClock::now() - start).count();
            syncs[k] += SyncCount() - syncs_before;
            if (!done) throw std::runtime_error(change ? "change" : "unlock");
            state.PauseTiming();
            wallet->WalletDatabaseRef().CloseStore();
            wallet.reset();
            fs::remove_all(copy);
            state.ResumeTiming();
        }
        sync_seconds += OneSyncSeconds(dir.path());
    }
    const double n = double(state.iterations());
    const std::string what = change ? "_change" : "_unlock";
    state.counters["bdb" + what + "_ms"] = seconds[0] * 1000 / n;
    state.counters["sqlite" + what + "_ms"] = seconds[1] * 1000 / n;
    state.counters["bdb_syncs"] = double(syncs[0]) / n;
    state.counters["sqlite_syncs"] = double(syncs[1]) / n;
    state.counters["sync_ms"] = sync_seconds * 1000 / n;
    state.counters["sqlite_per_bdb"] = seconds[0] > 0 ? seconds[1] / seconds[0] : 0;
}

void WalletFirstUnlock(benchmark::State& state) { TimeFreshlyLoaded(state, false); }
void WalletPassphraseChange(benchmark::State& state) { TimeFreshlyLoaded(state, true); }

} // namespace

BENCHMARK(WalletFirstUnlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(WalletPassphraseChange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
