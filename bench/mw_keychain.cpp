// Output recognition cost: rewinding outputs that are not the wallet's,
// against the floor of one point multiplication and one tagged hash each.
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/models/tx/OutputBuilder.h>
#include <mw/wallet/Keychain.h>
#include <zurer/test/keychain_fake_owner.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr int NUM_OUTPUTS = 10000;

// Outputs paying other wallets: a fresh key-exchange key and view tag each
// (what the keychain reads before it gives up), the rest shared.
const std::vector<Output>& ForeignOutputs()
{
    static const std::vector<Output> outputs = [] {
        const PublicKey B = PublicKeyOps::Calculate(mw::RandomSecret());
        const StealthAddress other(PublicKeyOps::MultiplyKey(B, mw::RandomSecret()), B);
        const Output carrier = CreateMwebOutput(nullptr, mw::RandomSecret(), other, 1000);
        std::vector<Output> result;
        result.reserve(NUM_OUTPUTS);
        for (int i = 0; i < NUM_OUTPUTS; ++i) {
            const SecretKey r = mw::RandomSecret();
            const OutputMessage& m = carrier.GetOutputMessage();
            result.emplace_back(carrier.GetCommitment(), carrier.GetSenderPubKey(),
                                PublicKeyOps::Calculate(mw::RandomSecret()),
                                OutputMessage(m.GetFeatures(), PublicKeyOps::Calculate(r), r.data()[0], m.GetMaskedValue(),
                                              m.GetMaskedNonce(), {}),
                                carrier.GetRangeProof(), carrier.GetSignature());
        }
        return result;
    }();
    return outputs;
}

void BM_KeychainRewindForeignOutputs(benchmark::State& state)
{
    const std::vector<Output>& outputs = ForeignOutputs();
    mwtest::FakeOwner owner;
    const mw::Keychain keychain(owner, mwtest::ScanSecret(), mwtest::SpendSecret());
    for (auto _ : state) {
        int mine = 0;
        for (const Output& output : outputs) {
            mw::Coin coin;
            mine += keychain.RewindOutput(output, coin) ? 1 : 0;
        }
        benchmark::DoNotOptimize(mine);
    }
    state.SetItemsProcessed(state.iterations() * NUM_OUTPUTS);
}
BENCHMARK(BM_KeychainRewindForeignOutputs)->Unit(benchmark::kMillisecond);

// The floor: a*Ke and TaggedHash('T', a*Ke) for every output.
void BM_KeychainBaselineMulHash(benchmark::State& state)
{
    const std::vector<Output>& outputs = ForeignOutputs();
    const SecretKey a = mwtest::ScanSecret();
    for (auto _ : state) {
        int matches = 0;
        for (const Output& output : outputs) {
            const PublicKey shared = PublicKeyOps::MultiplyKey(output.GetOutputMessage().GetKeyExchangePubKey(), a);
            matches += TaggedHash(EHashTag::TAG, shared.vec())[0] == output.GetOutputMessage().GetViewTag() ? 1 : 0;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(state.iterations() * NUM_OUTPUTS);
}
BENCHMARK(BM_KeychainBaselineMulHash)->Unit(benchmark::kMillisecond);

} // namespace
