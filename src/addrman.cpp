/*
 * Keeps known peer addresses in two hashed tables, vvNew for those heard of and vvTried for those
 * that proved reachable, and picks random ones for connecting or sharing. An entry lives once in
 * mapInfo under its id; mapIdByAddr finds the id, vRandom lists all ids, and the table slots hold
 * ids or -1. Insert fills the new table, and Promote moves an entry to the tried one or parks it
 * in m_tried_collisions, which PickTriedCollision and SettleCollisions work off. Methods ending in
 * an underscore expect cs to be held; their namesakes take it.
 */
#include <addrman.h>

#include <crypto/siphash.h>
#include <hash.h>
#include <logging.h>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

//! A reported time this close to now counts as recent, and the entry's time is refreshed more often.
constexpr int64_t RECENT_WINDOW = 24 * 60 * 60;
// How much newer a reported time must be, before any penalty, to replace the stored one: an hour
// if the report is recent, a day if not.
constexpr int64_t UPDATE_INTERVAL_RECENT = 60 * 60;
constexpr int64_t UPDATE_INTERVAL_OLD = 24 * 60 * 60;
//! RecordConnected_ refreshes a time older than this.
constexpr int64_t CONNECTED_REFRESH = 20 * 60;
//! An attempt this recent keeps an entry from being worthless.
constexpr int64_t RECENT_ATTEMPT = 60;
//! Times further ahead than this are worthless.
constexpr int64_t FUTURE_LIMIT = 10 * 60;
//! Not seen for longer than this: worthless.
constexpr int64_t HORIZON = 30 * 24 * 60 * 60;
//! Failed attempts after which a never successful entry is worthless.
constexpr int MAX_RETRIES = 3;
//! After this long without success, MAX_FAILURES attempts make an entry worthless.
constexpr int64_t MIN_FAIL = 7 * 24 * 60 * 60;
constexpr int MAX_FAILURES = 10;
//! An attempt this recent cuts the selection weight to 1%.
constexpr int64_t WEIGHT_RECENT_ATTEMPT = 10 * 60;
//! A tried-table occupant that succeeded or was tried this recently is not replaced untested.
constexpr int64_t REPLACEMENT_WINDOW = 4 * 60 * 60;
//! The least time given to a test connection of an occupant.
constexpr int64_t TEST_GRACE = 60;
//! A collision is settled without a test this long after the newcomer's last success.
constexpr int64_t TEST_WINDOW = 40 * 60;

/** The first 8 bytes of the double SHA-256 of the values. */
template <typename... Args>
uint64_t PlacementHash(const Args&... args)
{
    // The arguments are serialized one after another, so their integer types are part of the
    // input: a uint64_t adds eight bytes where an int32_t adds four. Changing a type at a call
    // moves entries to other places.
    CHashWriter ss(STREAM_TYPE_HASH, 0);
    (ss << ... << args);
    return ss.GetHash64();
}

} // namespace

// The keys are drawn for each hasher, so hash values differ between runs and are of no use outside
// the process.
CNetAddrHasher::CNetAddrHasher()
{
    FastRandomContext rng;
    m_k0 = rng.Draw64();
    m_k1 = rng.Draw64();
}

size_t CNetAddrHasher::operator()(const CNetAddr& addr) const
{
    // The network goes in first, so that equal address bytes of two networks hash differently.
    const unsigned char net = uint8_t(addr.StoredNetwork());
    const Span<const uint8_t> bytes = addr.AddrBytes();
    return CSipHasher(m_k0, m_k1).Write(&net, 1).Write(bytes.data(), bytes.size()).Finish();
}

// Hashes twice to limit how far one network group can spread. The first hash, over address and
// port, is reduced to one of ADDRMAN_TRIED_BUCKETS_PER_GROUP values; the second sees only that
// value and the group. However many addresses a group has, they reach at most that many buckets.
int CAddrInfo::TriedBucketIndex(const uint256& key, const std::vector<bool>& asmap) const
{
    const uint64_t hash1 = PlacementHash(key, ServiceKey());
    const uint64_t hash2 = PlacementHash(key, GetGroup(asmap), uint64_t{hash1 % ADDRMAN_TRIED_BUCKETS_PER_GROUP});
    const int bucket = int(hash2 % ADDRMAN_TRIED_BUCKET_COUNT);
    if (IsLogCategoryOn(RADuz::NET)) {
        LogFormatted("IP %s mapped to AS%i belongs to tried bucket %i\n", ToStringIP(), GetMappedAS(asmap), bucket);
    }
    return bucket;
}

// Works like the tried bucket, but the limit applies to the group of the source: all that one
// source group reports falls into at most ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP buckets. The same
// address from another source group can land in another bucket.
int CAddrInfo::NewBucketIndex(const uint256& key, const CNetAddr& src, const std::vector<bool>& asmap) const
{
    const std::vector<unsigned char> source_group = src.GetGroup(asmap);
    const uint64_t hash1 = PlacementHash(key, GetGroup(asmap), source_group);
    const uint64_t hash2 = PlacementHash(key, source_group, uint64_t{hash1 % ADDRMAN_NEW_BUCKETS_PER_SOURCE_GROUP});
    const int bucket = int(hash2 % ADDRMAN_NEW_BUCKET_COUNT);
    if (IsLogCategoryOn(RADuz::NET)) {
        LogFormatted("IP %s mapped to AS%i belongs to new bucket %i\n", ToStringIP(), GetMappedAS(asmap), bucket);
    }
    return bucket;
}

// An entry has exactly one possible slot in a given bucket, so a search needs to look at one slot
// per bucket. The table letter and the bucket number are hashed too, which makes the slot differ
// from bucket to bucket.
int CAddrInfo::BucketSlot(const uint256& key, bool fNew, int nBucket) const
{
    const uint8_t table = fNew ? 'N' : 'K';
    return int(PlacementHash(key, table, int32_t(nBucket), ServiceKey()) % ADDRMAN_BUCKET_SIZE);
}

// The order matters: an attempt within the last 60 seconds protects the entry from all later
// tests. An entry that never succeeded is worthless after 3 failures; one that did needs both 10
// failures and more than 7 days since its last success.
bool CAddrInfo::IsWorthless(int64_t now) const
{
    if (nLastAttemptTime != 0 && nLastAttemptTime >= now - RECENT_ATTEMPT) return false;
    if (int64_t{nTime} > now + FUTURE_LIMIT) return true;
    if (nTime == 0) return true;
    if (now - int64_t{nTime} > HORIZON) return true;
    if (nLastSuccessTime == 0) return nAttemptsSinceSuccess >= MAX_RETRIES;
    return now - nLastSuccessTime > MIN_FAIL && nAttemptsSinceSuccess >= MAX_FAILURES;
}

// Each failure multiplies the weight by 0.66, up to eight of them, so it does not sink below about
// 0.036 that way. Three failures give about 0.29, and with an attempt in the last ten minutes
// about 0.0029.
double CAddrInfo::SelectionWeight(int64_t now) const
{
    double weight = 1.0;
    if (now - nLastAttemptTime < WEIGHT_RECENT_ATTEMPT) weight *= 0.01;
    weight *= std::pow(0.66, std::min(nAttemptsSinceSuccess, 8));
    return weight;
}

CAddrMan::CAddrMan()
{
    ResetTables();
}

// The bucket key is drawn from m_rng as well, so a fixed seed also fixes the placement of
// addresses.
CAddrMan::CAddrMan(const uint256& rng_seed) : m_rng(rng_seed)
{
    ResetTables();
}

size_t CAddrMan::EntryCount() const
{
    LOCK(cs);
    return vRandom.size();
}

void CAddrMan::ResetTables()
{
    LOCK(cs);
    ResetTables_();
}

void CAddrMan::ResetTables_()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<int>().swap(vRandom);
    nBucketKey = m_rng.Draw256();
    for (auto& bucket : vvNew) std::fill(std::begin(bucket), std::end(bucket), -1);
    for (auto& bucket : vvTried) std::fill(std::begin(bucket), std::end(bucket), -1);
    nNextId = 0;
    nTried = 0;
    nNew = 0;
    // One rather than 0, so that an entry whose counted attempt time is 0 can have a failure
    // counted before the first promotion.
    nLastPromoteTime = 1;
    mapInfo.clear();
    mapIdByAddr.clear();
}

// Sorted by id, so the result does not depend on the order of mapInfo. The pointers lead into
// mapInfo and end with their entries.
std::vector<std::pair<int, const CAddrInfo*>> CAddrMan::EntriesById() const
{
    std::vector<std::pair<int, const CAddrInfo*>> entries;
    entries.reserve(mapInfo.size());
    for (const auto& [id, info] : mapInfo) entries.emplace_back(id, &info);
    std::sort(entries.begin(), entries.end(),
              [](const std::pair<int, const CAddrInfo*>& a, const std::pair<int, const CAddrInfo*>& b) { return a.first < b.first; });
    return entries;
}

// Replaces the map only; entries already placed keep their buckets.
void CAddrMan::InstallAsmap(std::vector<bool> asmap)
{
    LOCK(cs);
    m_asmap_bits = std::move(asmap);
}

// Searches by address without port, so there is one entry per address. Callers that mean a certain
// service compare the port themselves. On a miss *pnId is left unset.
CAddrInfo* CAddrMan::Lookup(const CNetAddr& addr, int* pnId)
{
    const auto it = mapIdByAddr.find(addr);
    if (it == mapIdByAddr.end()) return nullptr;
    if (pnId) *pnId = it->second;
    const auto it2 = mapInfo.find(it->second);
    return it2 != mapInfo.end() ? &it2->second : nullptr;
}

// Adds the entry to the three indexes but to no table and no counter. The caller has to raise nNew
// and then either place the entry or delete it.
CAddrInfo* CAddrMan::CreateEntry(const CAddress& addr, const CNetAddr& addrSource, int* pnId)
{
    const int nId = nNextId++;
    CAddrInfo& info = mapInfo[nId] = CAddrInfo(addr, addrSource);
    mapIdByAddr[addr] = nId;
    info.nRandomIndex = int(vRandom.size());
    vRandom.push_back(nId);
    if (pnId) *pnId = nId;
    return &info;
}

// Swaps two places in vRandom and the nRandomIndex of both entries, so that
// vRandom[info.nRandomIndex] remains the entry's own id.
void CAddrMan::SwapRandom(unsigned int nRndPos1, unsigned int nRndPos2)
{
    if (nRndPos1 == nRndPos2) return;
    assert(nRndPos1 < vRandom.size() && nRndPos2 < vRandom.size());
    const int nId1 = vRandom[nRndPos1];
    const int nId2 = vRandom[nRndPos2];
    const auto it1 = mapInfo.find(nId1);
    const auto it2 = mapInfo.find(nId2);
    assert(it1 != mapInfo.end());
    assert(it2 != mapInfo.end());
    it1->second.nRandomIndex = int(nRndPos2);
    it2->second.nRandomIndex = int(nRndPos1);
    vRandom[nRndPos1] = nId2;
    vRandom[nRndPos2] = nId1;
}

// Only for entries that no table slot refers to, or a slot would keep a dead id. Swapping the
// entry to the end lets it leave vRandom without shifting the others.
void CAddrMan::Delete(int nId)
{
    const auto it = mapInfo.find(nId);
    assert(it != mapInfo.end());
    CAddrInfo& info = it->second;
    assert(!info.fInTried);
    assert(info.nRefCount == 0);
    SwapRandom(unsigned(info.nRandomIndex), unsigned(vRandom.size() - 1));
    vRandom.pop_back();
    // This goes first because info, the key used here, is destroyed by the next line.
    mapIdByAddr.erase(info);
    mapInfo.erase(it);
    nNew--;
}

// Empties a slot and drops one reference. The entry itself goes only with its last reference, so
// an address held in other buckets survives.
void CAddrMan::ClearNew(int nUBucket, int nUBucketPos)
{
    const int nIdDelete = vvNew[nUBucket][nUBucketPos];
    if (nIdDelete == -1) return;
    const auto it = mapInfo.find(nIdDelete);
    assert(it != mapInfo.end());
    CAddrInfo& info = it->second;
    assert(info.nRefCount > 0);
    info.nRefCount--;
    vvNew[nUBucket][nUBucketPos] = -1;
    if (info.nRefCount == 0) Delete(nIdDelete);
}

// Moves an entry from the new to the tried table. All new buckets are searched without stopping
// early, because an entry may be referenced from several. Once its references are gone, clearing a
// slot for the evicted occupant cannot delete the entry being moved.
void CAddrMan::MakeTried(CAddrInfo& info, int nId)
{
    for (int bucket = 0; bucket < ADDRMAN_NEW_BUCKET_COUNT; bucket++) {
        const int pos = info.BucketSlot(nBucketKey, true, bucket);
        if (vvNew[bucket][pos] == nId) {
            vvNew[bucket][pos] = -1;
            info.nRefCount--;
        }
    }
    nNew--;
    assert(info.nRefCount == 0);

    const int nKBucket = info.TriedBucketIndex(nBucketKey, m_asmap_bits);
    const int nKBucketPos = info.BucketSlot(nBucketKey, false, nKBucket);

    // The occupant goes back to the new table.
    if (vvTried[nKBucket][nKBucketPos] != -1) {
        const int nIdEvict = vvTried[nKBucket][nKBucketPos];
        const auto it = mapInfo.find(nIdEvict);
        assert(it != mapInfo.end());
        CAddrInfo& infoOld = it->second;
        infoOld.fInTried = false;
        vvTried[nKBucket][nKBucketPos] = -1;
        nTried--;

        const int nUBucket = infoOld.NewBucketIndex(nBucketKey, m_asmap_bits);
        const int nUBucketPos = infoOld.BucketSlot(nBucketKey, true, nUBucket);
        // Whatever holds the slot has to yield to the evicted entry, and is deleted if this was
        // its last reference.
        ClearNew(nUBucket, nUBucketPos);
        assert(vvNew[nUBucket][nUBucketPos] == -1);
        infoOld.nRefCount = 1;
        vvNew[nUBucket][nUBucketPos] = nIdEvict;
        nNew++;
    }
    assert(vvTried[nKBucket][nKBucketPos] == -1);

    vvTried[nKBucket][nKBucketPos] = nId;
    nTried++;
    info.fInTried = true;
}

bool CAddrMan::Insert(const std::vector<CAddress>& vAddr, const CNetAddr& source, int64_t nTimePenalty)
{
    // Read once, so the whole batch is judged against the same time.
    const int64_t now = NetworkAdjustedTime();
    LOCK(cs);
    int nAdd = 0;
    for (const CAddress& addr : vAddr) {
        if (Insert_(addr, source, nTimePenalty, now)) nAdd++;
    }
    if (nAdd > 0) {
        LogCategoryFormatted(RADuz::ADDRMAN, "Added %i addresses from %s: %i tried, %i new\n", nAdd,
                             source.ToStringIP(), nTried, nNew);
    }
    return nAdd > 0;
}

bool CAddrMan::Insert_(const CAddress& addr, const CNetAddr& source, int64_t nTimePenalty, int64_t now)
{
    if (!addr.IsPubliclyRoutable()) return false;

    int nId;
    // An address reported with another port finds the existing entry, which keeps its own port.
    CAddrInfo* pinfo = Lookup(addr, &nId);

    // A peer announcing itself is not penalised.
    if (static_cast<const CNetAddr&>(addr) == source) nTimePenalty = 0;

    bool fNew = false;
    const int64_t reported = addr.nTime;
    if (pinfo) {
        // For a time reported an hour ago with a penalty of 7200, the stored time must be more
        // than 3600 + 7200 = 10800 seconds older than the report. It then becomes the report minus
        // 7200.
        const int64_t interval = now - reported < RECENT_WINDOW ? UPDATE_INTERVAL_RECENT : UPDATE_INTERVAL_OLD;
        if (reported != 0 && (pinfo->nTime == 0 || int64_t{pinfo->nTime} < reported - interval - nTimePenalty)) {
            pinfo->nTime = uint32_t(std::max<int64_t>(0, reported - nTimePenalty));
        }
        pinfo->nServices = ServiceFlags(pinfo->nServices | addr.nServices);

        // Only a report newer than the stored time can earn a further slot. Tried entries gain
        // none, and the number of slots per address is capped.
        if (reported == 0 || (pinfo->nTime != 0 && reported <= int64_t{pinfo->nTime})) return false;
        if (pinfo->fInTried) return false;
        if (pinfo->nRefCount == ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return false;
        // Each further reference is twice as hard to gain.
        if (pinfo->nRefCount > 0 && m_rng.randrange(uint64_t{1} << pinfo->nRefCount) != 0) return false;
    } else {
        pinfo = CreateEntry(addr, source, &nId);
        pinfo->nTime = uint32_t(std::max<int64_t>(0, reported - nTimePenalty));
        nNew++;
        fNew = true;
    }

    const int nUBucket = pinfo->NewBucketIndex(nBucketKey, source, m_asmap_bits);
    const int nUBucketPos = pinfo->BucketSlot(nBucketKey, true, nUBucket);
    const int occupant = vvNew[nUBucket][nUBucketPos];
    if (occupant == nId) return fNew;

    bool fInsert = occupant == -1;
    if (!fInsert) {
        const CAddrInfo& infoExisting = mapInfo.at(occupant);
        // An occupant gives way if it is worthless, or if it has other slots while the newcomer
        // has none; in the second case neither address is lost.
        fInsert = infoExisting.IsWorthless(now) || (infoExisting.nRefCount > 1 && pinfo->nRefCount == 0);
    }
    if (fInsert) {
        ClearNew(nUBucket, nUBucketPos);
        pinfo->nRefCount++;
        vvNew[nUBucket][nUBucketPos] = nId;
    } else if (pinfo->nRefCount == 0) {
        // Only an entry created in this call can be without a reference here. Delete also takes
        // back the nNew++ above.
        Delete(nId);
    }
    return fNew;
}

void CAddrMan::Promote(const CService& addr, bool test_before_evict, int64_t nTime)
{
    LOCK(cs);
    Promote_(addr, test_before_evict, nTime);
}

void CAddrMan::Promote_(const CService& addr, bool test_before_evict, int64_t nTime)
{
    // Set even for an unknown address: it marks that connections work at all, which RecordAttempt_
    // uses to decide whether failures count.
    nLastPromoteTime = nTime;

    int nId;
    CAddrInfo* pinfo = Lookup(addr, &nId);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    CAddrInfo& info = *pinfo;

    info.nLastSuccessTime = nTime;
    info.nLastAttemptTime = nTime;
    info.nAttemptsSinceSuccess = 0;
    if (info.fInTried) return;

    // Confirm that the entry is in the new table, starting from a random bucket.
    const int nRnd = int(m_rng.randrange(ADDRMAN_NEW_BUCKET_COUNT));
    bool in_new = false;
    for (int n = 0; n < ADDRMAN_NEW_BUCKET_COUNT; n++) {
        const int bucket = (n + nRnd) % ADDRMAN_NEW_BUCKET_COUNT;
        if (vvNew[bucket][info.BucketSlot(nBucketKey, true, bucket)] == nId) {
            in_new = true;
            break;
        }
    }
    if (!in_new) return;

    const int tried_bucket = info.TriedBucketIndex(nBucketKey, m_asmap_bits);
    const int tried_bucket_pos = info.BucketSlot(nBucketKey, false, tried_bucket);
    const int occupant = vvTried[tried_bucket][tried_bucket_pos];
    // With testing asked for, a taken slot is not touched. The newcomer stays in the new table and
    // its id waits for SettleCollisions; if the waiting set is full, the id is not noted.
    if (test_before_evict && occupant != -1) {
        const auto it = mapInfo.find(occupant);
        LogCategoryFormatted(RADuz::ADDRMAN,
                             "Collision inserting element into tried table (%s), moving %s to m_tried_collisions=%d\n",
                             it != mapInfo.end() ? it->second.AddrPortText() : "", addr.AddrPortText(),
                             m_tried_collisions.size());
        if (m_tried_collisions.size() < ADDRMAN_SET_TRIED_COLLISION_SIZE) m_tried_collisions.insert(nId);
        return;
    }
    LogCategoryFormatted(RADuz::ADDRMAN, "Moving %s to tried\n", addr.AddrPortText());
    MakeTried(info, nId);
}

void CAddrMan::RecordAttempt(const CService& addr, bool fCountFailure, int64_t nTime)
{
    LOCK(cs);
    RecordAttempt_(addr, fCountFailure, nTime);
}

void CAddrMan::RecordAttempt_(const CService& addr, bool fCountFailure, int64_t nTime)
{
    CAddrInfo* pinfo = Lookup(addr);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    pinfo->nLastAttemptTime = nTime;
    // Failures count at most once between two promotions.
    if (fCountFailure && pinfo->nLastCountedAttemptTime < nLastPromoteTime) {
        // With a promotion at 100, failures at 150 and 160 add one in total, and the next counts
        // only after another promotion. While the node is offline, repeated attempts therefore do
        // not run up the count.
        pinfo->nLastCountedAttemptTime = nTime;
        pinfo->nAttemptsSinceSuccess++;
    }
}

void CAddrMan::SettleCollisions()
{
    const int64_t now = NetworkAdjustedTime();
    LOCK(cs);
    SettleCollisions_(now);
}

// Decides each waiting collision by the occupant's times. Say its last success was 5 hours ago: if
// it was tried 50 seconds ago, the collision waits; at 70 seconds the newcomer takes over. Had
// that test succeeded, the success time would be fresh and the occupant would stay. Without a
// recent attempt the collision waits until the newcomer's own success is over 40 minutes old.
void CAddrMan::SettleCollisions_(int64_t now)
{
    for (auto it = m_tried_collisions.begin(); it != m_tried_collisions.end();) {
        const int id_new = *it;
        bool erase_collision = false;

        const auto info_it = mapInfo.find(id_new);
        // The entry may have been pushed out of the new table while it waited.
        if (info_it == mapInfo.end()) {
            erase_collision = true;
        } else {
            const CAddrInfo& info_new = info_it->second;
            const CService service_new = info_new;
            const int tried_bucket = info_new.TriedBucketIndex(nBucketKey, m_asmap_bits);
            const int tried_bucket_pos = info_new.BucketSlot(nBucketKey, false, tried_bucket);
            if (!info_new.IsWellFormed()) {
                erase_collision = true;
            } else if (vvTried[tried_bucket][tried_bucket_pos] != -1) {
                const CAddrInfo& info_old = mapInfo.at(vvTried[tried_bucket][tried_bucket_pos]);
                if (now - info_old.nLastSuccessTime < REPLACEMENT_WINDOW) {
                    // The occupant connected recently: it stays.
                    erase_collision = true;
                } else if (now - info_old.nLastAttemptTime < REPLACEMENT_WINDOW) {
                    // A test connection was made; give it time to succeed.
                    if (now - info_old.nLastAttemptTime > TEST_GRACE) {
                        LogCategoryFormatted(RADuz::ADDRMAN, "Replacing %s with %s in tried table\n",
                                             info_old.AddrPortText(), info_new.AddrPortText());
                        // Passing false evicts at once and adds nothing to m_tried_collisions,
                        // which is being iterated here. Promote_ is used because cs is already
                        // held.
                        Promote_(service_new, false, now);
                        erase_collision = true;
                    }
                } else if (now - info_new.nLastSuccessTime > TEST_WINDOW) {
                    LogCategoryFormatted(RADuz::ADDRMAN, "Unable to test; replacing %s with %s in tried table anyway\n",
                                         info_old.AddrPortText(), info_new.AddrPortText());
                    Promote_(service_new, false, now);
                    erase_collision = true;
                }
            } else {
                // The slot has become free in the meantime, so nobody has to be evicted.
                Promote_(service_new, false, now);
                erase_collision = true;
            }
        }
        it = erase_collision ? m_tried_collisions.erase(it) : std::next(it);
    }
}

CAddrInfo CAddrMan::PickTriedCollision()
{
    LOCK(cs);
    return PickTriedCollision_();
}

// Returns the occupant, not the waiting newcomer: it is the one to test by connecting. The attempt
// and success times recorded for it are what SettleCollisions_ goes by. An empty entry means there
// is nothing to test.
CAddrInfo CAddrMan::PickTriedCollision_()
{
    if (m_tried_collisions.empty()) return CAddrInfo();

    auto it = m_tried_collisions.begin();
    std::advance(it, m_rng.randrange(m_tried_collisions.size()));
    const auto info_it = mapInfo.find(*it);
    if (info_it == mapInfo.end()) {
        m_tried_collisions.erase(it);
        return CAddrInfo();
    }
    const CAddrInfo& info_new = info_it->second;
    const int tried_bucket = info_new.TriedBucketIndex(nBucketKey, m_asmap_bits);
    const int tried_bucket_pos = info_new.BucketSlot(nBucketKey, false, tried_bucket);
    const int id_old = vvTried[tried_bucket][tried_bucket_pos];
    if (id_old == -1) return CAddrInfo();
    return mapInfo.at(id_old);
}

CAddrInfo CAddrMan::Select(bool newOnly)
{
    const int64_t now = NetworkAdjustedTime();
    LOCK(cs);
    return Select_(newOnly, now);
}

CAddrInfo CAddrMan::Select_(bool newOnly, int64_t now)
{
    if (vRandom.empty()) return CAddrInfo();
    if (newOnly && nNew == 0) return CAddrInfo();

    // Each table has an even chance when both hold entries. Otherwise the one with entries is
    // taken, so the search for a filled slot below can end. The random bit is drawn only if it is
    // needed.
    const bool use_tried = !newOnly && nTried > 0 && (nNew == 0 || !m_rng.randbit());
    const int bucket_count = use_tried ? ADDRMAN_TRIED_BUCKET_COUNT : ADDRMAN_NEW_BUCKET_COUNT;
    // Bits for drawing a bucket number: 8 give 0 to 255 and 10 give 0 to 1023, so they have to fit
    // the bucket counts.
    const int bucket_bits = use_tried ? 8 : 10;
    const auto slot = [&](int bucket, int pos) EXCLUSIVE_LOCKS_REQUIRED(cs) {
        return use_tried ? vvTried[bucket][pos] : vvNew[bucket][pos];
    };

    double chance_factor = 1.0;
    while (true) {
        int bucket = int(m_rng.DrawBits(bucket_bits));
        int pos = int(m_rng.DrawBits(6));
        // Jumps by random steps until a filled slot turns up. An entry with several slots in the
        // new table is met more often.
        while (slot(bucket, pos) == -1) {
            bucket = (bucket + int(m_rng.DrawBits(bucket_bits))) % bucket_count;
            pos = (pos + int(m_rng.DrawBits(6))) % ADDRMAN_BUCKET_SIZE;
        }
        const CAddrInfo& info = mapInfo.at(slot(bucket, pos));
        // Accepts with probability chance_factor times weight. Each rejection raises the factor by
        // a fifth, so the loop ends even if all weights are low: at weight 0.01 the 26th rejection
        // brings the product above 1.
        if (double(m_rng.DrawBits(30)) < chance_factor * info.SelectionWeight(now) * (1 << 30)) return info;
        chance_factor *= 1.2;
    }
}

std::vector<CAddress> CAddrMan::GetAddr(size_t max_addresses, size_t max_pct)
{
    const int64_t now = NetworkAdjustedTime();
    LOCK(cs);
    return GetAddr_(max_addresses, max_pct, now);
}

std::vector<CAddress> CAddrMan::GetAddr_(size_t max_addresses, size_t max_pct, int64_t now)
{
    size_t nNodes = vRandom.size();
    // Zero means no limit for either argument. The division rounds down: 23 percent of 10 entries
    // is 2.
    if (max_pct != 0) nNodes = max_pct * nNodes / 100;
    if (max_addresses != 0) nNodes = std::min(nNodes, max_addresses);

    std::vector<CAddress> addresses;
    for (size_t n = 0; n < vRandom.size() && addresses.size() < nNodes; n++) {
        // A shuffle that stops early: position n receives a random entry from n onward, so none is
        // seen twice. Worthless entries are passed over, and the result may fall short of nNodes.
        const size_t nRndPos = size_t(m_rng.randrange(vRandom.size() - n)) + n;
        SwapRandom(unsigned(n), unsigned(nRndPos));
        const CAddrInfo& info = mapInfo.at(vRandom[n]);
        if (!info.IsWorthless(now)) addresses.push_back(info);
    }
    return addresses;
}

void CAddrMan::RecordConnected(const CService& addr, int64_t nTime)
{
    LOCK(cs);
    RecordConnected_(addr, nTime);
}

// Only moves the time forward, and only by more than 20 minutes, so frequent calls change little.
// Success times and tables are left to Promote_.
void CAddrMan::RecordConnected_(const CService& addr, int64_t nTime)
{
    CAddrInfo* pinfo = Lookup(addr);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    if (nTime - int64_t{pinfo->nTime} > CONNECTED_REFRESH) pinfo->nTime = uint32_t(nTime);
}

void CAddrMan::UpdateServices(const CService& addr, ServiceFlags nServices)
{
    LOCK(cs);
    UpdateServices_(addr, nServices);
}

void CAddrMan::UpdateServices_(const CService& addr, ServiceFlags nServices)
{
    CAddrInfo* pinfo = Lookup(addr);
    if (!pinfo || static_cast<const CService&>(*pinfo) != addr) return;
    // Replaces the flags, whereas Insert_ only adds to them; a service no longer offered
    // disappears here.
    pinfo->nServices = nServices;
}
