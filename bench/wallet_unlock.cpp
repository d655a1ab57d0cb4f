// The first unlock of an encrypted legacy wallet of 3,000 keys right after it
// was read from its file, on a Berkeley DB and on an SQLite file, against one
// write of 4 KiB synced to the same disk (the floor of any durable change).
// Reports unlock_ms per kind and sync_ms of the same run; the passphrase
// derivation is held at its floor of 25000 rounds.
#include <chainparams.h>
#include <key.h>
#include <support/allocators/secure.h>
#include <test/util/ecc.h>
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

void WalletFirstUnlock(benchmark::State& state)
{
    SelectChainParams("regtest");
    EnsureEccStarted();
    TempDir dir;
    const DatabaseKind kinds[] = {DatabaseKind::BerkeleyDB, DatabaseKind::SQLite};
    for (const DatabaseKind kind : kinds) MakeEncryptedWallet(kind, dir.path() / (kind == DatabaseKind::SQLite ? "s" : "b"));

    double unlock_seconds[2] = {0, 0};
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
            bool first_run;
            if (wallet->LoadWallet(first_run) != DBErrors::Loaded) throw std::runtime_error("load");
            state.ResumeTiming();
            const auto start = BenchClock::now();
            if (!wallet->UnlockWithPassphrase(PASSPHRASE)) throw std::runtime_error("unlock");
            unlock_seconds[k] += std::chrono::duration<double>(BenchClock::now() - start).count();
            state.PauseTiming();
            wallet->WalletDatabaseRef().CloseStore();
            wallet.reset();
            fs::remove_all(copy);
            state.ResumeTiming();
        }
        sync_seconds += OneSyncSeconds(dir.path());
    }
    const double n = double(state.iterations());
    state.counters["bdb_unlock_ms"] = unlock_seconds[0] * 1000 / n;
    state.counters["sqlite_unlock_ms"] = unlock_seconds[1] * 1000 / n;
    state.counters["sync_ms"] = sync_seconds * 1000 / n;
    state.counters["sqlite_per_bdb"] = unlock_seconds[0] > 0 ? unlock_seconds[1] / unlock_seconds[0] : 0;
}

} // namespace

BENCHMARK(WalletFirstUnlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
