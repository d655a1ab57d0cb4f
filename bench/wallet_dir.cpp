// The wallet directory walk: ListWalletDir over a data directory of 5,000
// files, 100 of them wallet files in wallet directories (half Berkeley DB
// with their environment files, half SQLite), against its Raw twin, a bare
// recursive directory walk over the same tree. Compare ListWalletDir with
// ListWalletDirRaw of the same run.
#include <chainparams.h>
#include <fs.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <wallet/db.h>
#include <wallet/walletdb.h>
#include <wallet/walletutil.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace wallet;

namespace {

constexpr int NUM_FILES = 5000;
constexpr int NUM_WALLETS = 100;

void WriteFile(const fs::path& path, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

void MakeWallet(DatabaseKind kind, const fs::path& dir)
{
    auto db = NewWalletDatabase(kind, dir);
    {
        WalletBatch batch(*db);
        if (!batch.StoreName("addr", "label")) throw std::runtime_error("wallet bench: writing a record failed");
    }
    db->CloseStore();
}

/** Counts the regular files below root. */
int CountFiles(const fs::path& root)
{
    int n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) n += entry.is_regular_file() ? 1 : 0;
    return n;
}

/**
 * The data directory, made once: the wallet directories w0..w99 (each with
 * its wallet.dat, and the Berkeley DB ones with their environment files),
 * block and undo files, a chain state database, an index and a few loose
 * files at the top, filled up to 5,000 files.
 */
const fs::path& DataDir()
{
    static TempDir tmp;
    static const bool made = [] {
        SelectChainParams("regtest");
        const fs::path templates = tmp.path() / "templates";
        MakeWallet(DatabaseKind::BerkeleyDB, templates / "bdb");
        MakeWallet(DatabaseKind::SQLite, templates / "sqlite");

        const fs::path root = tmp.path() / "data";
        for (int i = 0; i < NUM_WALLETS; ++i) {
            const bool bdb = i % 2 == 0;
            const fs::path from = templates / (bdb ? "bdb" : "sqlite");
            const fs::path to = root / ("w" + std::to_string(i));
            fs::create_directories(to);
            fs::copy(from, to, fs::copy_options::recursive);
        }
        for (const char* name : {"peers.dat", "mempool.dat", "fee_estimates.dat", "banlist.json", "settings.json", "debug.log"}) {
            WriteFile(root / name, 8192);
        }
        for (const char* dir : {"blocks", "blocks/index", "chainstate", "indexes/txindex", "indexes/blockfilter/basic/db"}) {
            fs::create_directories(root / dir);
        }
        int files = CountFiles(root);
        for (int i = 0; files < NUM_FILES; ++i, ++files) {
            const std::string n = std::to_string(i);
            switch (i % 5) {
            case 0: WriteFile(root / "blocks" / ("blk" + n + ".dat"), 64); break;
            case 1: WriteFile(root / "blocks" / ("rev" + n + ".dat"), 64); break;
            case 2: WriteFile(root / "blocks" / "index" / (n + ".ldb"), 64); break;
            case 3: WriteFile(root / "chainstate" / (n + ".ldb"), 64); break;
            default: WriteFile(root / (i % 2 ? "indexes/txindex" : "indexes/blockfilter/basic/db") / (n + ".ldb"), 64); break;
            }
        }
        if (CountFiles(root) != NUM_FILES) throw std::runtime_error("wrong file count");
        return true;
    }();
    (void)made;
    static const fs::path root = tmp.path() / "data";
    return root;
}

void ListWalletDirBench(benchmark::State& state)
{
    const fs::path& root = DataDir();
    SetWalletDirOption(root);
    size_t found = 0;
    for (auto _ : state) {
        found = ListWalletDir().size();
        benchmark::DoNotOptimize(found);
    }
    if (found != NUM_WALLETS) state.SkipWithError("wrong wallet count");
    state.SetItemsProcessed(state.iterations() * NUM_FILES);
}

void ListWalletDirRaw(benchmark::State& state)
{
    const fs::path& root = DataDir();
    size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
            benchmark::DoNotOptimize(it->path());
            ++entries;
        }
        benchmark::DoNotOptimize(entries);
    }
    state.SetItemsProcessed(state.iterations() * NUM_FILES);
}

} // namespace

BENCHMARK(ListWalletDirBench)->Name("ListWalletDir")->Unit(benchmark::kMillisecond);
BENCHMARK(ListWalletDirRaw)->Name("ListWalletDirRaw")->Unit(benchmark::kMillisecond);
