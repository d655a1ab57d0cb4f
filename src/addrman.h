// The address manager: every peer address the node has heard of, kept in two
// keyed hash tables (addresses only gossiped, addresses once connected to) so
// that a few network groups or a few reporting peers can fill only a few
// buckets; it hands out candidates for outbound connections and samples to
// share. Stored in peers.dat (body layout: doc/files.md).
#ifndef VORN_ADDRMAN_H
#define VORN_ADDRMAN_H

#include <clientversion.h>
#include <logging.h>
#include <netaddress.h>
#include <protocol.h>
#include <random.h>
#include <serialize.h>
#include <streams.h>
#include <sync.h>
#include <timedata.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/asmap.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <ios>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

/** Buckets of the table of addresses only gossiped. */
static constexpr int ADDRMAN_NEW_BUCKET_COUNT = 1 << 10;
/** Buckets of the table of addresses once connected to. */
static constexpr int ADDRMAN_TRIED_BUCKET_COUNT = 1 << 8;
/** Slots per bucket, both tables. */
static constexpr int ADDRMAN_BUCKET_SIZE = 1 << 6;
/** Tried buckets reachable from one address group. */
static constexpr int ADDRMAN_TRIED_BUCKETS_PER_GROUP = 8;
/** New buckets reachable from one source group. */
static constexpr int ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP = 64;
/** Most new-table slots that may hold one entry. */
static constexpr int ADDRMAN_NEW_BUCKETS_PER_ADDRESS = 8;
/** Most pending tried-table collisions. */
static constexpr size_t ADDRMAN_SET_TRIED_COLLISION_SIZE = 10;

/** Salted SipHash of an address (network and bytes), keys drawn per object: peers choose the addresses. */
class CNetAddrHasher
{
private:
    uint64_t m_k0, m_k1;

public:
    CNetAddrHasher();
    size_t operator()(const CNetAddr& addr) const;
};

/** One entry of the address manager. */
class CAddrInfo : public CAddress
{
public:
    //! Last connection attempt (0: never).
    int64_t nLastAttemptTime{0};
    //! Last attempt counted into nAttemptsSinceSuccess; memory only.
    int64_t nLastCountedAttemptTime{0};
    //! The peer that first reported the address.
    CNetAddr sourceAddr;
    //! Last successful connection (0: never).
    int64_t nLastSuccessTime{0};
    //! Counted attempts since the last success.
    int nAttemptsSinceSuccess{0};
    //! New-table slots holding this entry; memory only.
    int nRefCount{0};
    //! In the tried table; memory only.
    bool fInTried{false};
    //! Position of the entry's id in vRandom; memory only.
    int nRandomIndex{-1};

    /** The empty entry: an invalid address, returned when there is nothing to return. */
    CAddrInfo() = default;
    CAddrInfo(const CAddress& addr, const CNetAddr& source) : CAddress(addr), sourceAddr(source) {}

    SERIALIZE_METHODS(CAddrInfo, obj)
    {
        READWRITEAS(CAddress, obj);
        READWRITE(obj.sourceAddr, obj.nLastSuccessTime, obj.nAttemptsSinceSuccess);
    }

    /** The tried bucket of this address. */
    int TriedBucketIndex(const uint256& key, const std::vector<bool>& asmap) const;
    /** The new bucket of this address as reported by src. */
    int NewBucketIndex(const uint256& key, const CNetAddr& src, const std::vector<bool>& asmap) const;
    /** The new bucket of this address as reported by its own source. */
    int NewBucketIndex(const uint256& key, const std::vector<bool>& asmap) const
    {
        return NewBucketIndex(key, sourceAddr, asmap);
    }
    /** The slot of this address in a bucket of the new (fNew) or the tried table. */
    int BucketSlot(const uint256& key, bool fNew, int nBucket) const;

    /** Not worth keeping or sharing at time now. */
    bool IsWorthless(int64_t now) const;
    /** Relative chance of being selected, in (0, 1]. */
    double SelectionWeight(int64_t now) const;
};

/**
 * The address manager. Every public operation takes the lock for its whole
 * run; the inner operations (trailing underscore) expect it held. A time
 * argument defaults to the network-adjusted time, read before the lock.
 */
class CAddrMan
{
public:
    /** Format version written to peers.dat, and the highest one read. */
    static constexpr uint8_t FILE_FORMAT = 3;
    /** The compatibility byte is this plus the lowest format that can read the file. */
    static constexpr uint8_t INCOMPATIBILITY_BASE = 32;

    /** An empty manager with a random placement key and a random generator. */
    CAddrMan();
    /** Tests: a generator seeded with rng_seed, so that the key and every choice repeat. */
    explicit CAddrMan(const uint256& rng_seed);

    /** Number of entries. */
    size_t EntryCount() const;

    /** Adds or refreshes addresses reported by source; true when at least one was new. */
    bool Insert(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty = 0);
    /** Records a successful connection to addr; moves it to the tried table. */
    void Promote(const CService& addr, bool test_before_evict = true, int64_t nTime = NetworkAdjustedTime());
    /** Records a connection attempt. */
    void RecordAttempt(const CService& addr, bool fCountFailure, int64_t nTime = NetworkAdjustedTime());
    /** Settles the queued tried-table collisions that can be decided. */
    void SettleCollisions();
    /** The tried-table occupant that a queued collision waits on (the empty entry when none). */
    CAddrInfo PickTriedCollision();
    /** An address to connect to (the empty entry when none). */
    CAddrInfo Select(bool newOnly = false);
    /** A random sample of at most max_addresses (0: no limit) and max_pct percent (0: no limit) of the entries. */
    std::vector<CAddress> GetAddr(size_t max_addresses, size_t max_pct);
    /** Refreshes the last-seen time of a peer that was connected. */
    void RecordConnected(const CService& addr, int64_t nTime = NetworkAdjustedTime());
    /** Replaces the services of addr. */
    void UpdateServices(const CService& addr, ServiceFlags nServices);
    /** Empties the tables and draws a new placement key. */
    void ResetTables();

    /** Uses the AS map for grouping from now on (start-up, before peers.dat is read). */
    void InstallAsmap(std::vector<bool> asmap);
    /** The AS map in use (empty when none). */
    const std::vector<bool>& GetAsmap() const { return m_asmap_bits; }

    /** Writes the peers.dat body. */
    template <typename Stream>
    void Serialize(Stream& s) const;
    /**
     * Replaces the whole content with a peers.dat body. Throws
     * std::ios_base::failure for an unsupported or corrupt body; the manager
     * is then partly filled and the caller resets it.
     */
    template <typename Stream>
    void Deserialize(Stream& s);

private:
    friend class AddrManInspector; // tests

    mutable RecursiveMutex cs;

    //! The id of the next created entry.
    int nNextId GUARDED_BY(cs){0};
    //! Entries by id (hashed; walks that need id order sort the ids).
    std::unordered_map<int, CAddrInfo> mapInfo GUARDED_BY(cs);
    //! Entry id of each address (without port).
    std::unordered_map<CNetAddr, int, CNetAddrHasher> mapIdByAddr GUARDED_BY(cs);
    //! Every entry id, in an order that sampling keeps shuffling.
    std::vector<int> vRandom GUARDED_BY(cs);
    //! Entries in the tried table.
    int nTried GUARDED_BY(cs){0};
    int vvTried[ADDRMAN_TRIED_BUCKET_COUNT][ADDRMAN_BUCKET_SIZE] GUARDED_BY(cs);
    //! Entries in the new table.
    int nNew GUARDED_BY(cs){0};
    int vvNew[ADDRMAN_NEW_BUCKET_COUNT][ADDRMAN_BUCKET_SIZE] GUARDED_BY(cs);
    //! Time of the last Promote_ call; 1 after a reset.
    int64_t nLastPromoteTime GUARDED_BY(cs){1};
    //! Entries whose move to the tried table waits for a test of the occupant.
    std::set<int> m_tried_collisions GUARDED_BY(cs);
    //! The secret placement key.
    uint256 nBucketKey GUARDED_BY(cs);
    //! Source of every random choice.
    FastRandomContext m_rng GUARDED_BY(cs);
    //! The AS map in use; empty when none.
    std::vector<bool> m_asmap_bits;

    void ResetTables_() EXCLUSIVE_LOCKS_REQUIRED(cs);
    /** Every entry with its id, in ascending id order. */
    std::vector<std::pair<int, const CAddrInfo*>> EntriesById() const EXCLUSIVE_LOCKS_REQUIRED(cs);
    CAddrInfo* Lookup(const CNetAddr& addr, int* pnId = nullptr) EXCLUSIVE_LOCKS_REQUIRED(cs);
    CAddrInfo* CreateEntry(const CAddress& addr, const CNetAddr& addrSource, int* pnId) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void Delete(int nId) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void ClearNew(int nUBucket, int nUBucketPos) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void MakeTried(CAddrInfo& info, int nId) EXCLUSIVE_LOCKS_REQUIRED(cs);

    bool Insert_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void Promote_(const CService& addr, bool test_before_evict, int64_t nTime) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RecordAttempt_(const CService& addr, bool fCountFailure, int64_t nTime) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void SettleCollisions_(int64_t now) EXCLUSIVE_LOCKS_REQUIRED(cs);
    CAddrInfo PickTriedCollision_() EXCLUSIVE_LOCKS_REQUIRED(cs);
    CAddrInfo Select_(bool newOnly, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(cs);
    std::vector<CAddress> GetAddr_(size_t max_addresses, size_t max_pct, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void RecordConnected_(const CService& addr, int64_t nTime) EXCLUSIVE_LOCKS_REQUIRED(cs);
    void UpdateServices_(const CService& addr, ServiceFlags nServices) EXCLUSIVE_LOCKS_REQUIRED(cs);
};

template <typename Stream>
void CAddrMan::Serialize(Stream& s_) const
{
    LOCK(cs);

    // Entry records carry their addresses in the BIP155 encoding.
    VersionOverrideStream<Stream> s(&s_, s_.GetType(), s_.GetVersion() | ADDR_V2_STREAM_FLAG);

    s << FILE_FORMAT;
    s << uint8_t(INCOMPATIBILITY_BASE + FILE_FORMAT);
    s << nBucketKey;
    s << nNew;
    s << nTried;
    s << int32_t(ADDRMAN_NEW_BUCKET_COUNT ^ (1 << 30));

    // New entries are numbered in the file in the order written, by ascending id.
    const std::vector<std::pair<int, const CAddrInfo*>> entries = EntriesById();
    std::vector<int32_t> file_index(entries.size());
    int nIds = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        file_index[i] = nIds;
        if (entries[i].second->nRefCount > 0) {
            assert(nIds != nNew);
            s << *entries[i].second;
            nIds++;
        }
    }
    nIds = 0;
    for (const auto& [id, info] : entries) {
        if (info->fInTried) {
            assert(nIds != nTried);
            s << *info;
            nIds++;
        }
    }
    const auto index_of = [&](int id) {
        const auto it = std::lower_bound(entries.begin(), entries.end(), id,
                                         [](const std::pair<int, const CAddrInfo*>& e, int v) { return e.first < v; });
        return file_index[it - entries.begin()];
    };
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        int32_t nSize = 0;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1) nSize++;
        }
        s << nSize;
        for (int i = 0; i < ADDRMAN_BUCKET_SIZE; i++) {
            if (vvNew[bucket][i] != -1) s << index_of(vvNew[bucket][i]);
        }
    }
    s << AsmapChecksum(m_asmap_bits);
}

template <typename Stream>
void CAddrMan::Deserialize(Stream& s_)
{
    LOCK(cs);
    ResetTables_();

    uint8_t format;
    s_ >> format;
    int stream_version = s_.GetVersion();
    if (format >= 3) stream_version |= ADDR_V2_STREAM_FLAG;
    VersionOverrideStream<Stream> s(&s_, s_.GetType(), stream_version);

    uint8_t compat;
    s >> compat;
    const uint8_t lowest_compatible = uint8_t(compat - INCOMPATIBILITY_BASE);
    if (lowest_compatible > FILE_FORMAT) {
        throw std::ios_base::failure(strprintf(
            "Unsupported format of addrman database: %u. It is compatible with formats >=%u, but the maximum supported by this version of %s is %u.",
            unsigned{format}, unsigned{lowest_compatible}, "Vorn Core", unsigned{FILE_FORMAT}));
    }

    int32_t new_records, tried_records, nUBuckets;
    s >> nBucketKey;
    s >> new_records >> tried_records >> nUBuckets;
    if (format >= 1) nUBuckets ^= (1 << 30);

    if (new_records > ADDRMAN_NEW_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) {
        throw std::ios_base::failure("Corrupt CAddrMan serialization, nNew exceeds limit.");
    }
    if (tried_records > ADDRMAN_TRIED_BUCKET_COUNT * ADDRMAN_BUCKET_SIZE) {
        throw std::ios_base::failure("Corrupt CAddrMan serialization, nTried exceeds limit.");
    }
    if (new_records < 0) throw std::ios_base::failure("Corrupt CAddrMan serialization, nNew is negative.");
    if (tried_records < 0) throw std::ios_base::failure("Corrupt CAddrMan serialization, nTried is negative.");

    mapInfo.reserve(size_t(new_records) + size_t(tried_records));
    mapIdByAddr.reserve(size_t(new_records) + size_t(tried_records));
    vRandom.reserve(size_t(new_records) + size_t(tried_records));

    // A record for an address that already has an entry is dropped: one entry per address.
    int lost_new = 0;
    for (int n = 0; n < new_records; n++) {
        CAddrInfo info;
        s >> info;
        if (!mapIdByAddr.emplace(info, n).second) {
            lost_new++;
            continue;
        }
        info.nRandomIndex = int(vRandom.size());
        mapInfo.emplace(n, std::move(info));
        vRandom.push_back(n);
        nNew++;
    }
    nNextId = new_records;

    int lost_tried = 0;
    for (int n = 0; n < tried_records; n++) {
        CAddrInfo info;
        s >> info;
        const int nKBucket = info.TriedBucketIndex(nBucketKey, m_asmap_bits);
        const int nKBucketPos = info.BucketSlot(nBucketKey, false, nKBucket);
        if (vvTried[nKBucket][nKBucketPos] != -1 || !mapIdByAddr.emplace(info, nNextId).second) {
            lost_tried++;
            continue;
        }
        info.nRandomIndex = int(vRandom.size());
        info.fInTried = true;
        vRandom.push_back(nNextId);
        mapInfo.emplace(nNextId, std::move(info));
        vvTried[nKBucket][nKBucketPos] = nNextId;
        nNextId++;
        nTried++;
    }

    // The last stored bucket that lists a new entry wins; 0 when none does.
    std::vector<int> stored_bucket(size_t(new_records), 0);
    for (int bucket = 0; bucket < nUBuckets; bucket++) {
        int32_t num_entries;
        s >> num_entries;
        for (int32_t n = 0; n < num_entries; n++) {
            int32_t index;
            s >> index;
            if (index >= 0 && index < new_records) stored_bucket[index] = bucket;
        }
    }

    const uint256 supplied_asmap_checksum = AsmapChecksum(m_asmap_bits);
    uint256 stored_asmap_checksum;
    if (format >= 2) s >> stored_asmap_checksum;
    const bool restore_bucketing = format >= 2 && nUBuckets == ADDRMAN_NEW_BUCKET_COUNT &&
                                   stored_asmap_checksum == supplied_asmap_checksum;

    for (int n = 0; n < new_records; n++) {
        const auto it = mapInfo.find(n);
        if (it == mapInfo.end()) continue; // dropped above
        CAddrInfo& info = it->second;
        int bucket = stored_bucket[n];
        int pos = info.BucketSlot(nBucketKey, true, bucket);
        if (restore_bucketing && vvNew[bucket][pos] == -1) {
            info.nRefCount++;
            vvNew[bucket][pos] = n;
            continue;
        }
        LogCategoryFormatted(RADuz::ADDRMAN, "Bucketing method was updated, re-bucketing addrman entries from disk\n");
        bucket = info.NewBucketIndex(nBucketKey, m_asmap_bits);
        pos = info.BucketSlot(nBucketKey, true, bucket);
        if (vvNew[bucket][pos] == -1) {
            info.nRefCount++;
            vvNew[bucket][pos] = n;
        }
    }

    // New entries that found no slot are gone.
    for (int id = 0; id < nNextId; id++) {
        const auto it = mapInfo.find(id);
        if (it != mapInfo.end() && !it->second.fInTried && it->second.nRefCount == 0) {
            Delete(id);
            lost_new++;
        }
    }
    if (lost_new + lost_tried > 0) {
        LogCategoryFormatted(RADuz::ADDRMAN, "addrman lost %i new and %i tried addresses due to collisions\n", lost_new, lost_tried);
    }
}

#endif // VORN_ADDRMAN_H
