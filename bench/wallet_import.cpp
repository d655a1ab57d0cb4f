// importmulti of one 1,000-position ranged descriptor (in process, no rescan)
// against its floor on a twin wallet: expanding the same positions and
// handing their public keys to the wallet with ImportPublicKeys directly.
// Both timed in alternation within each iteration, each on a fresh legacy
// wallet over SQLite. "ratio" = floor time / importmulti time; target >= 0.5.
#include <interfaces/chain.h>
#include <rpc/server.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <test/util/rpc_node.h>
#include <test/util/tempdir.h>
#include <univalue.h>
#include <util/ref.h>
#include <util/system.h>
#include <wallet/context.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_import.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include "wallet_bench_util.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int POSITIONS = 1000;
const std::string XPUB =
    "tpubD6NzVbkrYhZ4WaWSyoBvQwbpLkojyoTZPRsgXELWz3Popb3qkjcJyJUGLnL4qHHoQvao8ESaAstxYSnhyswJ76uZPStJRJCTKvosUCJZL5B";

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The name becomes the file name under dir, so callers must pass a new one each time. The wallet
// is marked as synced to tip before it is handed out, and the lock ends with the function.
std::shared_ptr<CWallet> FreshWallet(interfaces::Chain& chain, const fs::path& dir, const std::string& name, const CBlockIndex* tip)
{
    auto w = std::make_shared<CWallet>(&chain, name, NewWalletDatabase(DatabaseKind::SQLite, dir / name));
    LOCK(w->m_wallet_mutex);
    w->MakeLegacyScriptPubKeyMan();
    w->m_last_block_processed_height = tip->nHeight;
    w->m_last_block_processed_hash = tip->GetBlockHash();
    return w;
}

void ImportMultiRangedDescriptor(benchmark::State& state)
{
    RpcNode node(10);
    TempDir dir;
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node.node);
    WalletContext context;
    context.chain = chain.get();
    context.args = &g_option_manager;
    util::Ref context_ref{context};
    // The chain lock covers only the lookup. The pointer is used after it is released, which works
    // because the node outlives the loop and no blocks are added here.
    const CBlockIndex* tip = WITH_LOCK(g_chain_mutex, return node.h.Tip());

    const std::string text = "wpkh(" + XPUB + "/0/*)";
    // The checksum is computed over the descriptor text alone, before the separator and the
    // checksum are appended.
    const std::string desc_text = text + "#" + DescriptorChecksumOf(text);
    UniValue request(UniValue::VOBJ);
    request.pushKV("desc", desc_text);
    // A single number means a range from 0 up to and including it, so 999 gives 1,000 positions,
    // the same ones the floor's loop expands.
    request.pushKV("range", POSITIONS - 1);
    request.pushKV("timestamp", "now");
    request.pushKV("watchonly", true);
    UniValue requests(UniValue::VARR);
    // UniValue stores a copy, so the request must be complete before it is pushed. The same goes
    // for the two arguments added to params below.
    requests.push_back(request);
    UniValue options(UniValue::VOBJ);
    options.pushKV("rescan", false);
    UniValue params(UniValue::VARR);
    params.push_back(requests);
    params.push_back(options);
    const CRPCCommand* importmulti = &CommandRow(ImportRPCCommands(), "importmulti");

    double ours{0};
    double floor{0};
    int n{0};
    for (auto _ : state) {
        const std::string name = "m" + std::to_string(n);
        std::shared_ptr<CWallet> w = FreshWallet(*chain, dir.path(), name, tip);
        // The command finds its wallet by the name in the request path, so it must be registered
        // first. The twin below is called directly and needs no registration.
        AddWallet(w);
        JSONRPCRequest call(context_ref);
        call.m_method = "importmulti";
        call.m_uri = "/wallet/" + name;
        call.m_params = params;
        UniValue result;
        Clock::time_point start = Clock::now();
        importmulti->executor(call, result, true);
        ours += SecondsSince(start);
        // The result has one entry for each request, and a refused import is reported there, so it
        // has to be checked. The time has already been taken by then.
        if (!result[0]["success"].get_bool()) {
            state.SkipWithError("importmulti failed");
            return;
        }
        RemoveWallet(w, std::nullopt);
        w->WalletDatabaseRef().CloseStore();
        w.reset();

        std::shared_ptr<CWallet> twin = FreshWallet(*chain, dir.path(), "f" + std::to_string(n), tip);
        start = Clock::now();
        {
            // The floor's time includes parsing the descriptor, expanding it, waiting for the lock
            // and the import itself. The inner scope releases the lock before the clock is read.
            FlatSigningProvider keys;
            std::string error;
            const std::unique_ptr<Descriptor> desc = ParseDescriptorString(desc_text, keys, error, true);
            std::map<CKeyID, CPubKey> pubkeys;
            std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>> origins;
            std::vector<CKeyID> order;
            for (int i = 0; i < POSITIONS; ++i) {
                FlatSigningProvider out;
                std::vector<DestinationAddr> outputs;
                desc->ExpandOutputs(i, keys, outputs, out);
                // The maps sort by key id, so this list is what preserves the order of the
                // positions for the import.
                for (const auto& [id, key] : out.pubkeys) order.push_back(id);
                pubkeys.insert(out.pubkeys.begin(), out.pubkeys.end());
                origins.insert(out.origins.begin(), out.origins.end());
            }
            LOCK(twin->m_wallet_mutex);
            twin->ImportPublicKeys(order, pubkeys, origins, false, false, 1);
        }
        floor += SecondsSince(start);
        twin->WalletDatabaseRef().CloseStore();
        twin.reset();
        ++n;
    }
    // The floor is the numerator: 40 ms against 50 ms gives 0.8, and a higher ratio means less
    // overhead in the command.
    ReportTimings(state, "importmulti_ms", ours, "floor_ms", floor, "ratio", TimeRatio(floor, ours));
}

} // namespace

// The library's own time column covers the whole loop, including creating and closing wallets, so
// the comparison is to be read from the reported counters.
BENCHMARK(ImportMultiRangedDescriptor)->Unit(benchmark::kMillisecond)->Iterations(5);
