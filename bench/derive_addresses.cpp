// deriveaddresses over 10,000 positions of a ranged descriptor, against
// expanding the same descriptor at the same positions alone, in the same run.
#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <rpc/register.h>
#include <script/descriptor.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/chain_guards.h>
#include <test/util/ecc.h>
#include <test/util/rpc_table.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Times address derivation through the RPC call and through the descriptor code alone. Both select
// regtest, build the same descriptor text from a fixed seed, and parse it anew in each iteration,
// so the difference is the cost of the RPC layer and of encoding the addresses.
constexpr int POSITIONS = 10000;

/** A ranged native-segwit descriptor over an extended public key, with its checksum. */
std::string RangedDescriptor()
{
    // Deriving the public key below needs the elliptic-curve code to be started.
    EnsureEccStarted();
    CExtKey master;
    const std::vector<unsigned char> seed(32, 0x42);
    master.FromSeed(seed.data(), seed.size());
    const std::string text = "wpkh(" + ExtPubKeyToString(master.ToPublic()) + "/0/*)";
    return text + "#" + DescriptorChecksumOf(text);
}

void DeriveAddressesRpc(benchmark::State& state)
{
    // Set before RangedDescriptor runs, because the text form of an extended key depends on the
    // selected chain.
    ChainParamsGuard chain("regtest");
    TestRpcTable rpc(RegisterUtilityCommands);
    // The range includes both ends, so 0 to 9999 gives 10,000 addresses.
    const std::string params = "[\"" + RangedDescriptor() + "\", [0, " + std::to_string(POSITIONS - 1) + "]]";
    for (auto _ : state) {
        const UniValue result = rpc.Call("deriveaddresses", params);
        if (result.size() != size_t(POSITIONS)) throw std::runtime_error("wrong number of addresses");
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * POSITIONS);
}

void DeriveAddressesExpansionOnly(benchmark::State& state)
{
    ChainParamsGuard chain("regtest");
    const std::string text = RangedDescriptor();
    for (auto _ : state) {
        // Parsing fills this provider, and the expansion below reads from it.
        FlatSigningProvider keys;
        std::string error;
        const std::unique_ptr<Descriptor> desc = ParseDescriptorString(text, keys, error, true);
        std::vector<DestinationAddr> outputs;
        for (int i = 0; i < POSITIONS; ++i) {
            FlatSigningProvider out;
            // Reuses the vector's storage while keeping one position's outputs at a time.
            outputs.clear();
            if (!desc->ExpandOutputs(i, keys, outputs, out)) throw std::runtime_error("expansion failed");
            benchmark::DoNotOptimize(outputs);
        }
    }
    state.SetItemsProcessed(state.iterations() * POSITIONS);
}

} // namespace

BENCHMARK(DeriveAddressesRpc)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(DeriveAddressesExpansionOnly)->Unit(benchmark::kMillisecond)->MinTime(2.0);
