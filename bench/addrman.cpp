// The address manager against the placement hashes it cannot avoid, peers.dat
// against a plain write, checksum and sync of the same bytes, and ban lookups.
//
// Ratios to read off one run:
//   AddrManInsert / AddrManInsertPlacementHashes        (target <= 3)
//   AddrManSelectFull / DoubleSha256Of64Bytes          (target <= 2)
//   PeersFileWrite / PeersFileWriteSyncBaseline        (target <= 2; the baseline writes,
//                                                     checksums and syncs the same bytes)
//   PeersFileRead / PeersFileReadPlacementHashes       (target <= 1.5)
#include <addrdb.h>
#include <addrman.h>
#include <banman.h>
#include <chainparams.h>
#include <crypto/sha256.h>
#include <hash.h>
#include <test/util/tempdir.h>
#include <util/time.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>

namespace {

// Fixed base for the entry times, so the generated addresses are the same in each run.
constexpr int64_t NOW = 1700000000;
constexpr int SOURCES = 1000;
constexpr int PER_SOURCE = 100;

CNetAddr V4(uint32_t ip)
{
    struct in_addr in;
    in.s_addr = htonl(ip);
    return CNetAddr(in);
}

/** The i-th of many distinct publicly routable IPv4 addresses (20.0.0.0 to 79.255.255.255). */
CNetAddr Public(uint32_t i) { return V4(((20 + i % 60) << 24) | ((i / 60) & 0xFFFFFF)); }

CNetAddr Source(int s) { return V4((uint32_t(80 + s % 19) << 24) | (uint32_t(s / 19) << 16) | 0x0707); }

// batches[s] belongs to sources[s]; both benchmarks that use this depend on the shared index.
struct InsertInput {
    std::vector<std::vector<CAddress>> batches;
    std::vector<CNetAddr> sources;
    InsertInput()
    {
        for (int s = 0; s < SOURCES; s++) {
            sources.push_back(Source(s));
            batches.emplace_back();
            for (int i = 0; i < PER_SOURCE; i++) {
                // The running index never repeats across sources, so all 100,000 addresses differ.
                // For s = 2 and i = 5 it is 205, which Public turns into 45.0.0.3.
                batches.back().emplace_back(CService(Public(uint32_t(s * PER_SOURCE + i)), 26066), NODE_NETWORK, NOW - 100);
            }
        }
    }
};

// Built on first use. Callers fetch it before their loop so that generating the addresses is not
// timed.
const InsertInput& Inputs()
{
    static const InsertInput input;
    return input;
}

void AddrManInsert(benchmark::State& state)
{
    const InsertInput& in = Inputs();
    for (auto _ : state) {
        // A fresh manager per iteration, since a second round into the same one would meet
        // addresses it already holds. Its construction and destruction are timed too. The key
        // equals the one in the hash baseline, so both compute the same placements.
        auto addrman = std::make_unique<CAddrMan>(uint256::ONE);
        for (int s = 0; s < SOURCES; s++) addrman->Insert(in.batches[s], in.sources[s]);
        benchmark::DoNotOptimize(addrman->EntryCount());
    }
    state.SetItemsProcessed(state.iterations() * SOURCES * PER_SOURCE);
}

// Computes for each address the bucket and then the slot, which depends on that bucket, and stores
// nothing. This is the hashing part of AddrManInsert on its own.
void AddrManInsertPlacementHashes(benchmark::State& state)
{
    const InsertInput& in = Inputs();
    const uint256 key = uint256::ONE;
    for (auto _ : state) {
        int sum = 0;
        for (int s = 0; s < SOURCES; s++) {
            for (const CAddress& addr : in.batches[s]) {
                const CAddrInfo info(addr, in.sources[s]);
                const int bucket = info.NewBucketIndex(key, in.sources[s], {});
                // Adding up the slots gives the hashes a visible result, so the optimizer cannot
                // drop them.
                sum += info.BucketSlot(key, true, bucket);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * SOURCES * PER_SOURCE);
}

/**
 * Entries that fill the tables under one key: 65,536 new entries (one per slot
 * of every new bucket, with that bucket) and 16,384 tried entries (one per
 * tried slot).
 */
struct FullTables {
    // The int is the new bucket the entry was placed for; Body writes the entry's index into that
    // bucket's list.
    std::vector<std::pair<CAddrInfo, int>> fresh;
    std::vector<CAddrInfo> tried;

    // Slots depend on the key, so the entries fill the tables only of a manager that uses this
    // same key.
    explicit FullTables(const uint256& key)
    {
        const CNetAddr source = Source(1);
        uint32_t next = 0;
        for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
            std::vector<bool> filled(ADDRMAN_BUCKET_SIZE);
            // Draws addresses until each slot of the bucket is taken. A draw that hits a filled
            // slot is thrown away and left stays as it is, so the loop ends only when the bucket
            // is full. next runs on across buckets and into the tried entries, so no address is
            // used twice.
            for (int left = ADDRMAN_BUCKET_SIZE; left > 0;) {
                const CAddrInfo info(CAddress(CService(Public(next++), 26066), NODE_NETWORK, NOW - 100), source);
                const int pos = info.BucketSlot(key, true, bucket);
                if (filled[pos]) continue;
                filled[pos] = true;
                left--;
                fresh.emplace_back(info, bucket);
            }
        }
        // A tried bucket follows from the address and cannot be chosen, so one flat array tracks
        // the slots of all buckets together. With 64 slots per bucket, bucket 2 and slot 5 share
        // index 2 * 64 + 5 = 133.
        std::vector<bool> filled(ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE);
        for (int left = int(filled.size()); left > 0;) {
            CAddrInfo info(CAddress(CService(Public(next++), 26066), NODE_NETWORK, NOW - 100), source);
            info.nLastSuccessTime = NOW - 1000;
            const int bucket = info.TriedBucketIndex(key, {});
            const int index = bucket * ADDRMAN_BUCKET_SIZE + info.BucketSlot(key, false, bucket);
            if (filled[index]) continue;
            filled[index] = true;
            left--;
            tried.push_back(info);
        }
    }

    /** The peers.dat body of these entries. */
    CDataStream Body(const uint256& key) const
    {
        CDataStream s(STREAM_TYPE_DISK, PEER_FILE_VERSION);
        // The fields must come in the order in which CAddrMan::Deserialize reads them, because
        // FullManager loads this body through it.
        s << CAddrMan::FILE_FORMAT << uint8_t(CAddrMan::INCOMPATIBILITY_BASE + CAddrMan::FILE_FORMAT) << key
          << int32_t(fresh.size()) << int32_t(tried.size()) << int32_t(ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30));
        // Wraps s to add the address format flag for the entries only. Both names write to the
        // same stream, so the order of the statements is the order of the bytes.
        VersionOverrideStream<CDataStream> records(&s, s.GetType(), s.GetVersion() | ADDR_V2_STREAM_FLAG);
        std::vector<std::vector<int32_t>> lists(ADDRMAN_NEW_BUCKET_COUNT);
        for (size_t i = 0; i < fresh.size(); i++) {
            records << fresh[i].first;
            // The stored index is the entry's position in fresh, which holds because the new
            // entries are written first and in this order.
            lists[fresh[i].second].push_back(int32_t(i));
        }
        // Tried entries get no bucket list: their bucket can be computed again from the key.
        for (const CAddrInfo& info : tried) records << info;
        for (const auto& list : lists) {
            // The length is written for an empty bucket too, so the reader can tell where the next
            // list starts.
            s << int32_t(list.size());
            for (int32_t index : list) s << index;
        }
        s << AsmapChecksum({});
        return s;
    }
};

const FullTables& Full()
{
    static const FullTables tables(uint256::ONE);
    return tables;
}

/** A manager with full tables, built once. */
CAddrMan& FullManager()
{
    // Runs once, on the first call. Loading a prepared body fills the tables exactly, which random
    // inserts would not do because of slot collisions.
    static std::unique_ptr<CAddrMan> addrman = [] {
        auto m = std::make_unique<CAddrMan>(uint256::ONE);
        CDataStream body = Full().Body(uint256::ONE);
        m->Deserialize(body);
        // 81,920 entries in total; a lower count means that some were dropped on loading and the
        // tables have gaps.
        if (m->EntryCount() != 65536 + 16384) throw std::runtime_error("tables not full");
        return m;
    }();
    return *addrman;
}

void AddrManSelectFull(benchmark::State& state)
{
    CAddrMan& addrman = FullManager();
    for (auto _ : state) benchmark::DoNotOptimize(addrman.Select());
}

void DoubleSha256Of64Bytes(benchmark::State& state)
{
    unsigned char data[64] = {1};
    unsigned char out[CHash256::OUTPUT_SIZE];
    for (auto _ : state) {
        CHash256().Write(data).Finalize(out);
        // Feeding a byte of the result back makes each hash depend on the one before, so the work
        // cannot be moved out of the loop.
        data[0] = out[0];
        benchmark::DoNotOptimize(out);
    }
}

// Selects regtest for the whole process. Construct it before anything calls Params(), as the write
// baseline does for the message start.
struct RegtestFiles {
    TempDir dir;
    RegtestFiles() { SelectChainParams("regtest"); }
};

void PeersFileWrite(benchmark::State& state)
{
    RegtestFiles files;
    CAddrMan& addrman = FullManager();
    for (auto _ : state) {
        if (!SerializeFileDB("peers", files.dir.path() / "peers.dat", addrman)) state.SkipWithError("write failed");
    }
    // Read after the loop, because the file does not exist until an iteration has written it.
    state.SetBytesProcessed(state.iterations() * int64_t(fs::file_size(files.dir.path() / "peers.dat")));
}

/** The same file bytes (message start and body) written, checksummed and synced without the address manager. */
void PeersFileWriteSyncBaseline(benchmark::State& state)
{
    RegtestFiles files;
    CDataStream bytes(STREAM_TYPE_DISK, PEER_FILE_VERSION);
    bytes << Params().MessageStart();
    // Serialized once, outside the loop, so the baseline does not pay for walking the tables.
    FullManager().Serialize(bytes);
    const fs::path path = files.dir.path() / "plain.dat";
    for (auto _ : state) {
        CHashWriter hasher(STREAM_TYPE_DISK, PEER_FILE_VERSION);
        hasher.write(bytes.data(), bytes.size());
        const uint256 sum = hasher.GetHash();
        std::FILE* file = std::fopen(path.c_str(), "wb");
        // The conditions run left to right and stop at the first failure, so a null file never
        // reaches fwrite. fflush has to precede fdatasync, which covers only data that has left
        // the stdio buffer.
        if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
            std::fwrite(sum.begin(), 1, sum.size(), file) != sum.size() || std::fflush(file) != 0 ||
            ::fdatasync(::fileno(file)) != 0) {
            state.SkipWithError("plain write failed");
        }
        // Reached after a failed write as well, so the handle is closed on either path.
        if (file) std::fclose(file);
    }
    // The 32 bytes are the checksum appended after the body.
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size() + 32));
}

void PeersFileRead(benchmark::State& state)
{
    RegtestFiles files;
    const fs::path path = files.dir.path() / "peers.dat";
    if (!SerializeFileDB("peers", path, FullManager())) state.SkipWithError("write failed");
    // Into an empty manager, as at start-up.
    for (auto _ : state) {
        state.PauseTiming();
        // Creating and destroying the manager both happen with the timer paused, leaving only the
        // load in the result.
        auto addrman = std::make_unique<CAddrMan>(uint256::ONE);
        state.ResumeTiming();
        if (!DeserializeFileDB(path, *addrman)) state.SkipWithError("read failed");
        state.PauseTiming();
        addrman.reset();
        state.ResumeTiming();
    }
}

void PeersFileReadPlacementHashes(benchmark::State& state)
{
    // What a load must hash: the slot of every new entry in its stored bucket,
    // and the tried bucket and slot of every tried entry.
    const uint256 key = uint256::ONE;
    // These entries were generated under uint256::ONE, so the key above has to stay the same for
    // the placements to match.
    const FullTables& tables = Full();
    for (auto _ : state) {
        int sum = 0;
        for (const auto& [info, bucket] : tables.fresh) sum += info.BucketSlot(key, true, bucket);
        for (const CAddrInfo& info : tables.tried) {
            const int bucket = info.TriedBucketIndex(key, {});
            sum += info.BucketSlot(key, false, bucket);
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BanManAddressBanned10k(benchmark::State& state)
{
    RegtestFiles files;
    BanMan banman(files.dir.path() / "banlist.dat", nullptr, 86400);
    banmap_t bans;
    const int64_t until = GetTime() + 100000;
    // The records start 100,000 seconds in the past and end 100,000 seconds ahead, so none expires
    // during the run. Stepping by 7919 spreads the addresses: i = 1 gives 79.0.0.131. The largest
    // product, 79,182,081, fits in 32 bits, so the 10,000 entries are distinct.
    for (uint32_t i = 0; i < 10000; i++) bans[CSubNet(Public(i * 7919))] = CBanRecord(until - 200000, until);
    banman.ReplaceBanMap(bans);
    const CNetAddr innocent = V4(0x4F010203);
    for (auto _ : state) benchmark::DoNotOptimize(banman.AddressBanned(innocent));
}

} // namespace

BENCHMARK(AddrManInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(AddrManInsertPlacementHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(AddrManSelectFull);
BENCHMARK(DoubleSha256Of64Bytes);
BENCHMARK(PeersFileWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(PeersFileWriteSyncBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(PeersFileRead)->Unit(benchmark::kMillisecond);
BENCHMARK(PeersFileReadPlacementHashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BanManAddressBanned10k)->Unit(benchmark::kMicrosecond);
