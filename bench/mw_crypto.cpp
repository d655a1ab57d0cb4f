/*
 * Times the making of one MWEB output, the making of one kernel, and a repeated check of 100
 * signed messages. Each benchmark prepares its keys or messages before its loop, so the loop holds
 * a single library call, plus a fresh random secret where outputs are made.
 */
#include <mw/crypto/PublicKeys.h>
#include <mw/crypto/Random.h>
#include <mw/crypto/Schnorr.h>
#include <mw/models/tx/KernelBuilder.h>
#include <mw/models/tx/OutputBuilder.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Builds a fixed address from scan key 11 and spend key 23. The first half is the spend public key
// multiplied by the scan key, the second the spend public key itself.
StealthAddress Address()
{
    const SecretKey scan(BigInt<32>::ValueOf(11));
    const SecretKey spend(BigInt<32>::ValueOf(23));
    const PublicKey B = PublicKeyOps::Calculate(spend);
    return StealthAddress(PublicKeyOps::MultiplyKey(B, scan), B);
}

void BM_MwCreateOutput(benchmark::State& state)
{
    const StealthAddress address = Address();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CreateMwebOutput(nullptr, mw::RandomSecret(), address, 1000));
    }
}
BENCHMARK(BM_MwCreateOutput)->Unit(benchmark::kMillisecond);

void BM_MwCreateKernel(benchmark::State& state)
{
    const BlindingFactor blind(mw::RandomSecret().GetBigInt());
    const SecretKey stealth = mw::RandomSecret();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CreateMwebKernel(blind, stealth, CAmount{1000}, std::nullopt, {}, std::nullopt));
    }
}
BENCHMARK(BM_MwCreateKernel)->Unit(benchmark::kMicrosecond);

// 100 signed messages: the first pass verifies them, later passes hit the cache.
void BM_MwVerifySignedMessagesCached(benchmark::State& state)
{
    std::vector<SignedMessage> messages;
    // Each message gets its own key and hash, so the 100 are distinct.
    for (int i = 0; i < 100; ++i) messages.push_back(Schnorr::SignMessage(mw::RandomSecret(), mw::Hash::ValueOf(i)));
    if (!Schnorr::VerifySignedMessages(messages)) {
        state.SkipWithError("the messages do not verify");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Schnorr::VerifySignedMessages(messages));
}
BENCHMARK(BM_MwVerifySignedMessagesCached)->Unit(benchmark::kMicrosecond);

} // namespace
