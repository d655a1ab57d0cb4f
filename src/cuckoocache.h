#ifndef VORN_CUCKOOCACHE_H
#define VORN_CUCKOOCACHE_H

#include <uint256.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

/** Fixed-size cuckoo hash set of 32-byte entries.
 *
 * Each entry has eight candidate slots taken from its own eight 32-bit words
 * (entries are already hashes). Deletion is lazy: a set collection bit marks
 * a slot free or overwritable. Entries age by generations: once enough
 * current-generation entries are live, the old generation is freed.
 *
 * Contains() may run concurrently with other Contains() calls (collection
 * bits are set with atomic byte operations); Insert() needs exclusive access.
 */
class SignatureCacheTable
{
public:
    using Element = uint256;

private:
    std::vector<Element> m_slots;
    uint32_t m_size{0};
    std::unique_ptr<std::atomic<uint8_t>[]> m_collection_flags;
    std::vector<bool> m_epoch_flags;
    uint32_t m_epoch_counter{0};
    uint32_t m_epoch_size{0};
    uint8_t m_depth_limit{0};

    using Locations = std::array<uint32_t, 8>;

    Locations ComputeLocations(const Element& e) const
    {
        Locations locs;
        const unsigned char* p = e.begin();
        for (int k = 0; k < 8; ++k) {
            const uint32_t word = uint32_t(p[4 * k]) | (uint32_t(p[4 * k + 1]) << 8) |
                                  (uint32_t(p[4 * k + 2]) << 16) | (uint32_t(p[4 * k + 3]) << 24);
            locs[k] = uint32_t((uint64_t(word) * uint64_t(m_size)) >> 32);
        }
        return locs;
    }

    bool IsCollectable(uint32_t slot) const
    {
        return (m_collection_flags[slot >> 3].load(std::memory_order_relaxed) >> (slot & 7)) & 1;
    }
    void AllowErase(uint32_t slot) const
    {
        m_collection_flags[slot >> 3].fetch_or(uint8_t(1U << (slot & 7)), std::memory_order_relaxed);
    }
    void PleaseKeep(uint32_t slot) const
    {
        m_collection_flags[slot >> 3].fetch_and(uint8_t(~(1U << (slot & 7))), std::memory_order_relaxed);
    }

public:
    SignatureCacheTable() = default;

    /** Size the table for `requested` slots (at least 2); returns the slot count used. */
    uint32_t Setup(uint32_t requested)
    {
        m_size = std::max<uint32_t>(2, requested);
        m_depth_limit = static_cast<uint8_t>(std::log2(static_cast<float>(m_size)));
        m_slots.resize(m_size);
        const size_t nbytes = (size_t(m_size) + 7) / 8;
        m_collection_flags.reset(new std::atomic<uint8_t>[nbytes]);
        for (size_t i = 0; i < nbytes; ++i) m_collection_flags[i].store(0xff, std::memory_order_relaxed);
        m_epoch_flags.resize(m_size);
        m_epoch_size = std::max<uint32_t>(1, uint32_t((uint64_t(45) * m_size) / 100));
        m_epoch_counter = m_epoch_size;
        return m_size;
    }

    /** Start a new generation when enough current entries are live. */
    void EpochCheck()
    {
        if (m_epoch_counter != 0) {
            --m_epoch_counter;
            return;
        }
        uint32_t live = 0;
        for (uint32_t i = 0; i < m_size; ++i) {
            live += m_epoch_flags[i] && !IsCollectable(i);
        }
        if (live >= m_epoch_size) {
            for (uint32_t i = 0; i < m_size; ++i) {
                if (m_epoch_flags[i]) {
                    m_epoch_flags[i] = false;
                } else {
                    AllowErase(i);
                }
            }
            m_epoch_counter = m_epoch_size;
        } else {
            m_epoch_counter = std::max<uint32_t>(m_epoch_size / 16, m_epoch_size - live);
        }
    }

    void Insert(Element e)
    {
        if (m_size == 0) return;
        EpochCheck();
        Locations locs = ComputeLocations(e);
        for (const uint32_t loc : locs) {
            if (m_slots[loc] == e) {
                PleaseKeep(loc);
                m_epoch_flags[loc] = true;
                return;
            }
        }
        bool epoch = true;
        uint32_t last_loc = ~uint32_t{0};
        bool have_last = false;
        for (uint8_t depth = 0; depth < m_depth_limit; ++depth) {
            for (const uint32_t loc : locs) {
                if (!IsCollectable(loc)) continue;
                m_slots[loc] = std::move(e);
                PleaseKeep(loc);
                m_epoch_flags[loc] = epoch;
                return;
            }
            // Every candidate is taken: evict the one after the previous
            // victim (location 1 when the previous one is not a candidate).
            size_t idx = 8;
            if (have_last) {
                for (size_t k = 0; k < 8; ++k) {
                    if (locs[k] == last_loc) {
                        idx = k;
                        break;
                    }
                }
            }
            last_loc = locs[(1 + idx) & 7];
            have_last = true;
            std::swap(m_slots[last_loc], e);
            const bool victim_epoch = m_epoch_flags[last_loc];
            m_epoch_flags[last_loc] = epoch;
            epoch = victim_epoch;
            locs = ComputeLocations(e);
        }
        // The entry still carried is dropped.
    }

    /** Whether e is present; with erase, a hit also marks its slot free. */
    bool Contains(const Element& e, bool erase) const
    {
        if (m_size == 0) return false;
        const Locations locs = ComputeLocations(e);
        for (const uint32_t loc : locs) {
            if (m_slots[loc] == e) {
                if (erase) AllowErase(loc);
                return true;
            }
        }
        return false;
    }

    uint32_t Size() const { return m_size; }
    uint8_t DepthLimit() const { return m_depth_limit; }
    uint32_t EpochSize() const { return m_epoch_size; }
};

#endif // VORN_CUCKOOCACHE_H
