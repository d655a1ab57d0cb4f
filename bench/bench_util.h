// Helpers shared by the benchmarks: mined header chains and work split over plain threads.
#ifndef VORN_BENCH_BENCH_UTIL_H
#define VORN_BENCH_BENCH_UTIL_H

#include <arith_uint256.h>
#include <chainparams.h>
#include <pow.h>
#include <primitives/block.h>
#include <versionbits.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace benchutil {

/** count headers on the params' genesis, spacing seconds apart, each with valid proof of work. */
inline std::vector<CBlockHeader> MineHeaders(const CChainParams& params, size_t count, uint32_t spacing)
{
    const CBlock& genesis = params.GenesisBlock();
    std::vector<CBlockHeader> out;
    out.reserve(count);
    uint256 prev = genesis.GetHash();
    uint32_t time_stamp = genesis.nTime;
    for (size_t i = 0; i < count; ++i) {
        CBlockHeader header;
        header.nVersion = VERSIONBITS_TOP_BITS;
        header.hashPrevBlock = prev;
        header.hashMerkleRoot = ArithToUint256(arith_uint256(i + 1));
        header.nTime = time_stamp += spacing;
        header.nBits = genesis.nBits;
        while (!CheckProofOfWorkBits(header.ComputeScryptHash(), header.nBits, params.GetConsensus())) ++header.nNonce;
        prev = header.GetHash();
        out.push_back(header);
    }
    return out;
}

/** Runs share(k, threads) for k in [0, threads) on plain threads (share 0 on the calling
 *  thread); marks the benchmark failed when a share returns false. Seconds taken. */
template <typename Share>
double TimeSplitOverThreads(benchmark::State& state, int threads, Share share)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> ok(threads, 1);
    std::vector<std::thread> others;
    for (int k = 1; k < threads; ++k) others.emplace_back([&, k] { ok[k] = share(k, threads); });
    ok[0] = share(0, threads);
    for (std::thread& t : others) t.join();
    if (std::count(ok.begin(), ok.end(), 0)) state.SkipWithError("baseline verification failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace benchutil

#endif // VORN_BENCH_BENCH_UTIL_H
