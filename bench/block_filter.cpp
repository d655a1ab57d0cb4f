// Basic block filters: building the filter of a block with 5,000 distinct
// scripts against SipHash-mapping and sorting the same scripts alone, and
// matching 1,000 queries in one pass against matching one. Compare within one
// run: BasicFilterBuild / GcsMapAndSort, GcsMatchAny1000 / GcsMatchOneFullPass
// (a single miss that decodes the whole filter, as the 1,000 queries do) and,
// for reference, GcsMatchAny1000 / GcsMatchOne (single misses stop where their
// value lies: half the filter on average).
#include <blockfilter.h>

#include <crypto/siphash.h>
#include <primitives/block.h>
#include <script/script.h>
#include <undo.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

constexpr int NUM_ELEMENTS = 5000;
constexpr int NUM_QUERIES = 1000;

CScript BenchScript(uint32_t i, uint8_t kind)
{
    std::vector<unsigned char> program(20, kind);
    for (int b = 0; b < 4; b++) program[b] = static_cast<unsigned char>(i >> (8 * b));
    return CScript() << OP_0 << program;
}

/** A block paying 4,000 distinct scripts and spending 1,000 others: 5,000 elements. */
struct FilterBlock {
    CBlock block;
    BlockUndoData undo;
    FilterBlock()
    {
        block.nTime = 1'700'000'000;
        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        block.vtx.push_back(MakeTransactionRef(coinbase));
        for (int t = 0; t < 1000; t++) {
            CMutableTransaction tx;
            tx.vin.emplace_back(COutPoint(uint256::ONE, t));
            for (int o = 0; o < 4; o++) tx.vout.emplace_back(1000, BenchScript(t * 4 + o, 0xaa));
            block.vtx.push_back(MakeTransactionRef(tx));
            undo.tx_undos.emplace_back().vprevout.emplace_back(CTxOut(5000, BenchScript(t, 0xbb)), 10, false);
        }
    }
};

const FilterBlock& Block()
{
    static const FilterBlock block;
    return block;
}

void BasicFilterBuild(benchmark::State& state)
{
    const FilterBlock& b = Block();
    for (auto _ : state) {
        BlockFilter filter(BlockFilterType::BASIC, b.block, b.undo);
        benchmark::DoNotOptimize(filter.GetEncodedFilter().data());
    }
    state.SetItemsProcessed(state.iterations() * NUM_ELEMENTS);
}

/** The same 5,000 scripts, already unique and in hand: SipHash, map into range, sort. */
void GcsMapAndSort(benchmark::State& state)
{
    const FilterBlock& b = Block();
    std::vector<std::vector<unsigned char>> elements;
    for (const CTransactionRef& tx : b.block.vtx) {
        for (const CTxOut& out : tx->vout) elements.emplace_back(out.scriptPubKey.begin(), out.scriptPubKey.end());
    }
    for (const CTxUndo& u : b.undo.tx_undos) elements.emplace_back(u.vprevout[0].out.scriptPubKey.begin(), u.vprevout[0].out.scriptPubKey.end());
    const uint64_t F = static_cast<uint64_t>(elements.size()) * BASIC_FILTER_M;
    std::vector<uint64_t> values(elements.size());
    for (auto _ : state) {
        for (size_t i = 0; i < elements.size(); i++) {
            const uint64_t hash = CSipHasher(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL).Write(elements[i].data(), elements[i].size()).Finish();
            values[i] = static_cast<uint64_t>((static_cast<unsigned __int128>(hash) * F) >> 64);
        }
        std::sort(values.begin(), values.end());
        benchmark::DoNotOptimize(values.data());
    }
    state.SetItemsProcessed(state.iterations() * elements.size());
}

const GCSFilter& BenchFilter()
{
    static const GCSFilter filter = BlockFilter(BlockFilterType::BASIC, Block().block, Block().undo).GetFilter();
    return filter;
}

/** Queries that are not in the filter. */
std::vector<std::vector<unsigned char>> Queries()
{
    std::vector<std::vector<unsigned char>> queries;
    for (int i = 0; i < NUM_QUERIES; i++) {
        const CScript script = BenchScript(i, 0xcc);
        queries.emplace_back(script.begin(), script.end());
    }
    return queries;
}

/** One query at a time, each a separate pass, cycling through the queries. */
void GcsMatchOne(benchmark::State& state)
{
    const GCSFilter& filter = BenchFilter();
    const std::vector<std::vector<unsigned char>> queries = Queries();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.MatchElement(queries[i]));
        i = (i + 1) % queries.size();
    }
}

/** One miss whose value lies beyond every coded value: a single match that reads the whole filter. */
void GcsMatchOneFullPass(benchmark::State& state)
{
    const GCSFilter& filter = BenchFilter();
    std::vector<unsigned char> last;
    uint64_t last_value = 0;
    for (uint32_t i = 0; i < 100000; i++) {
        const CScript script = BenchScript(i, 0xdd);
        std::vector<unsigned char> q(script.begin(), script.end());
        const uint64_t value = filter.MapElementToRange(q);
        if (value >= last_value && !filter.MatchElement(q)) {
            last_value = value;
            last = std::move(q);
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(filter.MatchElement(last));
}

/** All 1,000 queries in one pass. */
void GcsMatchAny1000(benchmark::State& state)
{
    const GCSFilter& filter = BenchFilter();
    FilterElementSet queries;
    for (std::vector<unsigned char>& q : Queries()) queries.insert(std::move(q));
    for (auto _ : state) benchmark::DoNotOptimize(filter.MatchAnyElement(queries));
}

} // namespace

BENCHMARK(BasicFilterBuild)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(GcsMapAndSort)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(GcsMatchOne)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(GcsMatchOneFullPass)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(GcsMatchAny1000)->Unit(benchmark::kMicrosecond)->MinTime(1)->Repetitions(3)->ReportAggregatesOnly(true);
