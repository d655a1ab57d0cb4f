// fee_estimates.dat into the estimator's reader. What loads must answer
// every estimate, keep learning from new blocks, and write back to bytes that
// load again and write the same.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <clientversion.h>
#include <policy/fees.h>
#include <streams.h>
#include <test/util/fee_estimator.h>

#include <cstdio>
#include <memory>

namespace {

std::vector<uint8_t> Written(const CBlockPolicyEstimator& estimator)
{
    CDataStream stream(STREAM_TYPE_DISK, CLIENT_VERSION);
    FUZZ_ASSERT(estimator.Write(stream));
    return std::vector<uint8_t>(stream.begin(), stream.end());
}

/** Reads bytes as the file; the outcome of Read. */
bool ReadBytes(CBlockPolicyEstimator& estimator, const std::vector<uint8_t>& bytes)
{
    // fmemopen refuses a zero size; an empty file is one byte short of anything anyway.
    std::vector<uint8_t> buffer = bytes;
    if (buffer.empty()) return false;
    FILE* file = fmemopen(buffer.data(), buffer.size(), "rb");
    FUZZ_ASSERT(file);
    CAutoFile filein(file, STREAM_TYPE_DISK, CLIENT_VERSION);
    return estimator.Read(filein);
}

FuzzSeeds MakeSeeds()
{
    FuzzSeeds seeds;
    fee_test::FeeBlockSimulation sim;
    for (int block = 0; block < 30; ++block) {
        for (int i = 0; i < 4; ++i) sim.Enter(1000 * (i + 1) * (block % 5 + 1), 1 + (i + block) % 6);
        sim.Mine();
    }
    seeds.emplace_back("learned", Written(sim.estimator));
    // An old required version: skipped as incompatible after the best height.
    std::vector<uint8_t> old = Written(sim.estimator);
    old.resize(12);
    old[0] = 0x01;
    old[1] = old[2] = old[3] = 0;
    seeds.emplace_back("old_version", old);

    // A small file: two buckets, horizons of two periods.
    CDataStream small(STREAM_TYPE_DISK, CLIENT_VERSION);
    const auto list = [&](const std::vector<double>& v) {
        WriteCompactSize(small, v.size());
        for (const double d : v) small << d;
    };
    small << int32_t{149900} << int32_t{210400} << uint32_t{1200} << uint32_t{1000} << uint32_t{1100};
    list({1000, 1e99});
    for (const double decay : {0.962, 0.9952, 0.99931}) {
        small << decay << uint32_t{1};
        list({2.5e6, 8e6});
        list({2.5, 8});
        WriteCompactSize(small, 2);
        list({1.5, 6});
        list({2, 7.5});
        WriteCompactSize(small, 2);
        list({0.5, 0});
        list({0.5, 0.25});
    }
    seeds.emplace_back("small", std::vector<uint8_t>(small.begin(), small.end()));
    return seeds;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    static const std::vector<uint8_t> fresh = Written(CBlockPolicyEstimator());
    auto estimator = std::make_unique<CBlockPolicyEstimator>();
    if (!ReadBytes(*estimator, std::vector<uint8_t>(data, data + size))) {
        // A refused file leaves the estimator as it was.
        FUZZ_ASSERT(Written(*estimator) == fresh);
        return 0;
    }

    for (const FeeEstimateHorizon horizon :
         {FeeEstimateHorizon::SHORT_HALFLIFE, FeeEstimateHorizon::MED_HALFLIFE, FeeEstimateHorizon::LONG_HALFLIFE}) {
        const unsigned int highest = estimator->HighestTargetTracked(horizon);
        for (unsigned int target : {1u, 2u, highest / 2, highest, highest + 1}) {
            FeeEstimateDetail detail;
            (void)estimator->estimateRawFee(int(target), 0.95, horizon, &detail);
        }
    }
    for (int target : {1, 2, 3, 6, 12, 25, 144, 504, 1008, 1009}) {
        FeeEstimateCalc calc;
        (void)estimator->estimateSmartFeeRate(target, &calc, false);
        (void)estimator->estimateSmartFeeRate(target, &calc, true);
    }

    // Written back, it loads again and writes the same bytes.
    const std::vector<uint8_t> written = Written(*estimator);
    auto reread = std::make_unique<CBlockPolicyEstimator>();
    FUZZ_ASSERT(ReadBytes(*reread, written));
    FUZZ_ASSERT(Written(*reread) == written);

    // It keeps learning: blocks above and at the loaded height.
    for (unsigned int height : {1u, 2000u, 4000000000u}) estimator->processConnectedBlock(height, {});
    (void)estimator->estimateSmartFeeRate(2, nullptr, false);
    estimator->DropUnconfirmed();
    (void)Written(*estimator);
    return 0;
}
