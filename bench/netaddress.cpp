// Address copies and BIP155 encoding against plain baselines, and AS map
// lookups on a map of about 1 MB.
#include <netaddress.h>
#include <random.h>
#include <streams.h>
#include <test/util/asmap_builder.h>
#include <util/asmap.h>
#include <version.h>

#include <benchmark/benchmark.h>

#include <cassert>
#include <cstring>
#include <vector>

#include <arpa/inet.h>

namespace {

// The benchmarks compare CNetAddr operations with the same amount of plain memory or stream work,
// and time lookups in a large synthetic AS map. Test addresses are made by writing a BIP155 record
// and reading it back, so they pass through the real decoder. The generators use a deterministic
// random source, which lets the encoding benchmark and its raw baseline work on identical
// addresses. Inputs are built before the timed loops, and the map is built once and shared by
// later calls.
constexpr size_t COUNT = 10000;
// The flag selects the BIP155 form in the address serializer; the older 16-byte form has no room
// for the 32-byte TorV3 and I2P addresses.
constexpr int V2 = PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG;

// Builds the record as network id, compact length and raw bytes, then decodes it. An IPv4 address
// is 1 + 1 + 4 = 6 bytes. The length has to be the one BIP155 sets for the id.
CNetAddr FromBIP155(uint8_t id, const std::vector<uint8_t>& bytes)
{
    CDataStream ss(STREAM_TYPE_NETWORK, V2);
    ss << id;
    WriteCompactSize(ss, bytes.size());
    ss.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CNetAddr addr;
    ss >> addr;
    return addr;
}

/** Alternating IPv4 and IPv6 addresses (inline storage only). */
std::vector<CNetAddr> IpAddresses()
{
    FastRandomContext rng(true);
    std::vector<CNetAddr> out;
    for (size_t i = 0; i < COUNT; ++i) {
        if (i % 2) {
            out.push_back(FromBIP155(CNetAddr::IPV6, rng.DrawBytes(16)));
        } else {
            out.push_back(FromBIP155(CNetAddr::IPV4, rng.DrawBytes(4)));
        }
    }
    return out;
}

/** IPv4, IPv6, TorV3, I2P and CJDNS in turn. */
std::vector<CNetAddr> MixedAddresses()
{
    FastRandomContext rng(true);
    const std::pair<uint8_t, size_t> kinds[] = {{CNetAddr::IPV4, 4}, {CNetAddr::IPV6, 16}, {CNetAddr::TORV3, 32},
                                                 {CNetAddr::I2P, 32}, {CNetAddr::CJDNS, 16}};
    std::vector<CNetAddr> out;
    for (size_t i = 0; i < COUNT; ++i) {
        // Five kinds in turn give 2,000 of each. One round holds 100 address bytes and 10 of id
        // and length, so the whole list encodes to 220,000 bytes.
        const auto& [id, len] = kinds[i % 5];
        std::vector<uint8_t> bytes = rng.DrawBytes(len);
        if (id == CNetAddr::IPV6) bytes[0] = 0x2a; // keep clear of the legacy prefixes
        out.push_back(FromBIP155(id, bytes));
    }
    return out;
}

// A trivially copyable block, the baseline for copying an address: assigning it involves no check
// of where the bytes are stored.
struct Plain24 {
    uint8_t bytes[24];
};

void NetAddrCopy10k(benchmark::State& state)
{
    const std::vector<CNetAddr> src = IpAddresses();
    // Sized beforehand, so the loop measures assignment to existing objects and no growth of the
    // vector.
    std::vector<CNetAddr> dst(COUNT);
    for (auto _ : state) {
        for (size_t i = 0; i < COUNT; ++i) dst[i] = src[i];
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler treat the copies as observed, so that they are not dropped as dead
        // stores.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(NetAddrCopy10k);

void Plain24ByteCopy10k(benchmark::State& state)
{
    FastRandomContext rng(true);
    std::vector<Plain24> src(COUNT), dst(COUNT);
    for (Plain24& p : src) {
        const std::vector<uint8_t> r = rng.DrawBytes(sizeof(p.bytes));
        std::memcpy(p.bytes, r.data(), sizeof(p.bytes));
    }
    for (auto _ : state) {
        for (size_t i = 0; i < COUNT; ++i) {
            dst[i] = src[i];
            // Without a barrier after each element the loop could be merged into a single copy of
            // 240,000 bytes.
            benchmark::ClobberMemory(); // keep it an element-wise copy, as above
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * COUNT);
}
BENCHMARK(Plain24ByteCopy10k);

void BIP155WriteRead10k(benchmark::State& state)
{
    const std::vector<CNetAddr> addrs = MixedAddresses();
    std::vector<CNetAddr> back(COUNT);
    size_t bytes = 0;
    for (auto _ : state) {
        // A new stream for each iteration, so its growth is part of the time, here and in the raw
        // baseline.
        CDataStream ss(STREAM_TYPE_NETWORK, V2);
        for (const CNetAddr& a : addrs) ss << a;
        bytes = ss.size();
        for (CNetAddr& a : back) ss >> a;
        benchmark::DoNotOptimize(back.data());
    }
    // Checked once, outside the timing: the last round trip must give back every address, in
    // order.
    assert(back == addrs);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BIP155WriteRead10k);

/** The same bytes, written and read back as one raw block per address. */
void RawStreamWriteRead10k(benchmark::State& state)
{
    const std::vector<CNetAddr> addrs = MixedAddresses();
    std::vector<std::vector<char>> records;
    size_t total = 0;
    for (const CNetAddr& a : addrs) {
        CDataStream one(STREAM_TYPE_NETWORK, V2);
        one << a;
        records.emplace_back(one.begin(), one.end());
        total += records.back().size();
    }
    // The longest record is 34 bytes: id, length and a 32-byte address.
    char buf[64];
    for (auto _ : state) {
        CDataStream ss(STREAM_TYPE_NETWORK, V2);
        for (const std::vector<char>& r : records) ss.write(r.data(), r.size());
        // Reading uses the same lengths in the same order as writing, so each read takes exactly
        // one record and the stream ends up empty.
        for (const std::vector<char>& r : records) ss.read(buf, r.size());
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(RawStreamWriteRead10k);

/** A complete decision tree on the first `depth` input bits, distinct AS numbers at the leaves. */
asmap_builder::Bits Tree(int depth, uint32_t& next_asn)
{
    if (depth == 0) return asmap_builder::Return(next_asn++);
    // The zero branch is built first, so the shared counter numbers the leaves from left to right:
    // depth 2 starting at 1 puts 1 and 2 under a first bit of 0, and 3 and 4 under 1.
    asmap_builder::Bits zero = Tree(depth - 1, next_asn);
    asmap_builder::Bits one = Tree(depth - 1, next_asn);
    return asmap_builder::Jump(zero, one);
}

// Built on the first call and kept for the process, since the framework may call the benchmark
// several times while it settles the iteration count.
const std::vector<bool>& MegabyteMap()
{
    static const std::vector<bool> map = [] {
        uint32_t asn = 1;
        // Depth 18 gives 262,144 leaves, numbered from 1, with 262,143 jumps above them.
        std::vector<bool> bits = asmap_builder::Padded(Tree(18, asn));
        // The map is checked for 128 input bits, the length of an IPv6 address, before any lookup
        // uses it.
        assert(CheckAsmapSanity(bits, 128));
        return bits;
    }();
    return map;
}

void AsmapLookup1MB(benchmark::State& state)
{
    const std::vector<bool>& map = MegabyteMap();
    FastRandomContext rng(true);
    std::vector<CNetAddr> addrs;
    for (int i = 0; i < 1024; ++i) {
        std::vector<uint8_t> b = rng.DrawBytes(16);
        b[0] = 0x2a; // routable IPv6 with random bits below
        addrs.push_back(FromBIP155(CNetAddr::IPV6, b));
    }
    size_t i = 0;
    // Cycles through the 1,024 prepared addresses; each lookup passes 18 branches before it
    // reaches its leaf.
    for (auto _ : state) benchmark::DoNotOptimize(addrs[i++ % addrs.size()].GetMappedAS(map));
    // The map's size counts bits, hence the division by 8.
    state.counters["map_bytes"] = double(map.size() / 8);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(AsmapLookup1MB);

} // namespace
