// importwallet run in process on a dump of 10^4 keys, against
// CWallet::ImportPrivateKeys of the same keys one by one (as the command
// stores them), each into a new legacy wallet in the same round. The chain is
// two blocks high and every birth time is at its tip, so the rescan the
// command ends with reads two blocks: its cost stays out of the comparison.
// Reports import_ms, direct_ms (per round) and import_pct = 100 * direct /
// import (100: reading the file costs nothing; the goal is at least 50).
#include <fs.h>
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <sync.h>
#include <util/ref.h>
#include <util/time.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_dump.h>
#include <wallet/wallet.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>
#include <univalue.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace wallet;

namespace {

constexpr int DUMP_KEYS = 10000;
constexpr int DUMP_HEIGHT = 2;

/** A new legacy wallet without keys on the setup's chain, synced to its tip. */
std::shared_ptr<CWallet> NewImportTarget(BenchChainWallet& setup, const std::string& name)
{
    auto wallet = std::make_shared<CWallet>(setup.chain.get(), name,
                                            NewWalletDatabase(DatabaseKind::SQLite, setup.dir.path() / name));
    LOCK(wallet->m_wallet_mutex);
    wallet->CreateLegacyScriptPubKeyMan();
    wallet->m_last_block_processed_height = DUMP_HEIGHT;
    wallet->m_last_block_processed_hash = setup.h.Tip()->GetBlockHash();
    return wallet;
}

void ImportWalletVsImportPrivateKeys(benchmark::State& state)
{
    BenchChainWallet setup(DUMP_HEIGHT, 0);
    const int64_t birth = setup.h.Tip()->GetBlockTime();
    std::vector<CKey> keys(DUMP_KEYS);
    const fs::path dump = setup.dir.path() / "dump.txt";
    {
        std::ofstream out(dump);
        for (CKey& key : keys) {
            key.GenerateFresh(true);
            out << EncodeSecret(key) << ' ' << FormatIsoDateTime(birth) << " change=1 # addr="
                << DestinationToString(PKHash(key.GetPubKey())) << '\n';
        }
        if (!out) throw std::runtime_error("dump");
    }

    const CRPCCommand* row = &CommandRow(DumpRPCCommands(), "importwallet");
    const util::Ref context;

    double import_seconds = 0, direct_seconds = 0;
    int round = 0;
    for (auto _ : state) {
        const std::shared_ptr<CWallet> by_command = NewImportTarget(setup, "c" + std::to_string(round));
        const std::shared_ptr<CWallet> direct = NewImportTarget(setup, "d" + std::to_string(round));
        ++round;
        if (!AddWallet(by_command)) throw std::runtime_error("add");
        JSONRPCRequest request(context);
        request.m_method = "importwallet";
        request.m_params = UniValue(UniValue::VARR);
        request.m_params.push_back(fs::PathToString(dump));

        auto start = BenchClock::now();
        UniValue result;
        row->executor(request, result, true);
        import_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        start = BenchClock::now();
        {
            LOCK(direct->m_wallet_mutex);
            for (const CKey& key : keys) {
                if (!direct->ImportPrivateKeys({{key.GetPubKey().GetID(), key}}, birth)) throw std::runtime_error("import");
            }
        }
        direct_seconds += std::chrono::duration<double>(BenchClock::now() - start).count();

        const auto count = [](CWallet& w) { return w.FindLegacyScriptPubKeyMan()->ListKeyIds().size(); };
        if (count(*by_command) != keys.size() || count(*direct) != keys.size()) throw std::runtime_error("short import");
        RemoveWallet(by_command, std::nullopt);
        by_command->WalletDatabaseRef().CloseStore();
        direct->WalletDatabaseRef().CloseStore();
    }
    ReportTimings(state, "import_ms", import_seconds, "direct_ms", direct_seconds, "import_pct",
                  TimeRatio(direct_seconds, import_seconds, 100));
    state.SetItemsProcessed(state.iterations() * DUMP_KEYS);
}

} // namespace

BENCHMARK(ImportWalletVsImportPrivateKeys)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
