// Looks inside a CAddrMan for tests: its counts, key and entries, and a check
// of every table invariant.
#ifndef VORN_TEST_UTIL_ADDRMAN_H
#define VORN_TEST_UTIL_ADDRMAN_H

#include <addrman.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Each accessor locks the manager's own cs and returns a copy, so a result stays valid after the
// tables change, though two calls in a row may describe different states if another thread is
// working on the manager. Lookups by address go through mapIdByAddr to an id, and the id leads to
// the entry in mapInfo or to its slots in vvNew and vvTried. CheckInvariants holds the lock for
// its whole walk, so it judges one consistent state. The manager is held by reference and must
// outlive the inspector.
class AddrManInspector
{
public:
    explicit AddrManInspector(CAddrMan& addrman) : m(addrman) {}

    uint256 Key() const { return WITH_LOCK(m.cs, return m.nBucketKey); }
    int NewCount() const { return WITH_LOCK(m.cs, return m.nNew); }
    int TriedCount() const { return WITH_LOCK(m.cs, return m.nTried); }
    int64_t LastPromoteTime() const { return WITH_LOCK(m.cs, return m.nLastPromoteTime); }
    size_t CollisionCount() const { return WITH_LOCK(m.cs, return m.m_tried_collisions.size()); }

    /** A copy of the entry of addr (any port), if there is one. */
    std::optional<CAddrInfo> Find(const CNetAddr& addr) const
    {
        LOCK(m.cs);
        const auto it = m.mapIdByAddr.find(addr);
        if (it == m.mapIdByAddr.end()) return std::nullopt;
        // at() throws if the address maps to an id without an entry, so a damaged table shows up
        // as an exception here.
        return m.mapInfo.at(it->second);
    }

    /** The new buckets that hold addr's entry. */
    std::vector<int> NewBuckets(const CNetAddr& addr) const
    {
        LOCK(m.cs);
        std::vector<int> buckets;
        const auto it = m.mapIdByAddr.find(addr);
        if (it == m.mapIdByAddr.end()) return buckets;
        // Scans the whole table instead of computing buckets from the key, so the entry is found
        // wherever it really sits. The result is in ascending order, and empty for an entry that
        // is only in the tried table.
        for (int b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; b++) {
            for (int p = 0; p < ADDRMAN_BUCKET_SIZE; p++) {
                if (m.vvNew[b][p] == it->second) buckets.push_back(b);
            }
        }
        return buckets;
    }

    /** The entry in a tried slot, if any. */
    std::optional<CAddrInfo> TriedOccupant(int bucket, int pos) const
    {
        LOCK(m.cs);
        // Neither index is checked here; the caller keeps them within the tried table's
        // dimensions. An id of -1 marks an empty slot.
        const int id = m.vvTried[bucket][pos];
        if (id == -1) return std::nullopt;
        return m.mapInfo.at(id);
    }

    /** Every entry, sorted by address. */
    std::map<CNetAddr, CAddrInfo> Entries() const
    {
        LOCK(m.cs);
        std::map<CNetAddr, CAddrInfo> out;
        // The first info is cut down to its CNetAddr base to form the key, the second is copied
        // whole. If two entries shared an address, emplace would keep the first one met.
        for (const auto& [id, info] : m.mapInfo) out.emplace(info, info);
        return out;
    }

    /** The first broken table invariant, or "" when all hold. */
    std::string CheckInvariants() const
    {
        LOCK(m.cs);
        const uint256 key = m.nBucketKey;
        // Equal sizes turn the one-way lookups below into one-to-one matches. With ids 4 and 7 and
        // vRandom {4, 4}, the sizes agree, but id 4 cannot have nRandomIndex 0 and 1 at once, so
        // the next loop fails.
        if (m.mapInfo.size() != m.vRandom.size() || m.mapInfo.size() != m.mapIdByAddr.size()) {
            return "mapInfo, vRandom and mapIdByAddr differ in size";
        }
        for (size_t i = 0; i < m.vRandom.size(); i++) {
            const auto it = m.mapInfo.find(m.vRandom[i]);
            if (it == m.mapInfo.end()) return "vRandom holds an unknown id";
            if (it->second.nRandomIndex != int(i)) return "nRandomIndex does not point back";
        }
        for (const auto& [addr, id] : m.mapIdByAddr) {
            const auto it = m.mapInfo.find(id);
            if (it == m.mapInfo.end()) return "mapIdByAddr holds an unknown id";
            if (!(static_cast<const CNetAddr&>(it->second) == addr)) return "mapIdByAddr maps an address to another entry";
        }

        std::map<int, int> new_slots, tried_slots;
        for (int b = 0; b < ADDRMAN_NEW_BUCKET_COUNT; b++) {
            for (int p = 0; p < ADDRMAN_BUCKET_SIZE; p++) {
                const int id = m.vvNew[b][p];
                if (id == -1) continue;
                const auto it = m.mapInfo.find(id);
                if (it == m.mapInfo.end()) return "a new slot holds an unknown id";
                // Only the position is recomputed for a new entry, with bucket b taken as given;
                // the tried pass below recomputes the bucket as well.
                if (it->second.BucketSlot(key, true, b) != p) return "a new entry sits off its slot";
                new_slots[id]++;
            }
        }
        for (int b = 0; b < ADDRMAN_TRIED_BUCKET_COUNT; b++) {
            for (int p = 0; p < ADDRMAN_BUCKET_SIZE; p++) {
                const int id = m.vvTried[b][p];
                if (id == -1) continue;
                const auto it = m.mapInfo.find(id);
                if (it == m.mapInfo.end()) return "a tried slot holds an unknown id";
                // The bucket also depends on the AS map bits, so entries placed under a different
                // map can fail this check.
                if (it->second.TriedBucketIndex(key, m.m_asmap_bits) != b || it->second.BucketSlot(key, false, b) != p) {
                    return "a tried entry sits off its slot";
                }
                tried_slots[id]++;
            }
        }
        int n_new = 0, n_tried = 0;
        for (const auto& [id, info] : m.mapInfo) {
            if (id >= m.nNextId) return "an id at or above nNextId";
            if (info.fInTried) {
                if (info.nRefCount != 0) return "a tried entry has references";
                // operator[] yields 0 for an id seen in no slot, so an unplaced entry fails too.
                // It also inserts that id, which is why the opposite table is tested with count().
                if (tried_slots[id] != 1) return "a tried entry is not in exactly one tried slot";
                if (new_slots.count(id)) return "a tried entry is in the new table";
                n_tried++;
            } else {
                if (info.nRefCount < 1 || info.nRefCount > ADDRMAN_NEW_BUCKETS_PER_ADDRESS) return "a new entry's reference count is out of range";
                // An entry found in new buckets 3 and 90 must have nRefCount 2.
                if (new_slots[id] != info.nRefCount) return "a new entry's reference count differs from its slots";
                if (tried_slots.count(id)) return "a new entry is in the tried table";
                n_new++;
            }
        }
        // The stored counters are compared last, against totals recounted from the fInTried flags.
        if (n_new != m.nNew) return "nNew differs from the new entries";
        if (n_tried != m.nTried) return "nTried differs from the tried entries";
        if (m.m_tried_collisions.size() > ADDRMAN_SET_TRIED_COLLISION_SIZE) return "too many tried collisions";
        return "";
    }

private:
    CAddrMan& m;
};

#endif // VORN_TEST_UTIL_ADDRMAN_H
