/*
 * Keeps a bounded key-value map whose evictions are chosen by a separate policy object. The map
 * holds the values while the policy holds its own ordered list of the same keys, so both must
 * change together under the cache's mutex. A new key first pushes out the policy's candidate if
 * the map is full, then enters both. A hit through Put, Find or Get is reported to the policy as a
 * touch, which reorders keys under LRU and changes nothing under FIFO.
 */
#ifndef VORN_MW_CRYPTO_CACHE_H
#define VORN_MW_CRYPTO_CACHE_H

#include <sync.h>

#include <cstddef>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace caches {

// Replacement bookkeeping of a fixed_sized_cache.
template <typename Key>
class ICachePolicy
{
public:
    virtual ~ICachePolicy() = default;
    virtual void Insert(const Key& key) = 0;
    virtual void Touch(const Key& key) = 0;
    virtual void Erase(const Key& key) = 0;
    virtual const Key& ReplacementCandidate() const = 0;
};

// Least recently inserted or touched key first out.
template <typename Key>
class LRUCachePolicy : public ICachePolicy<Key>
{
public:
    using lru_iterator = typename std::list<Key>::iterator;

    LRUCachePolicy() = default;
    // Copies only the list and rebuilds the positions, because the iterators stored in other point
    // into other's list. The cache constructor depends on this when it copies its policy argument.
    LRUCachePolicy(const LRUCachePolicy& other) : ICachePolicy<Key>(), m_lru_list(other.m_lru_list)
    {
        for (auto it = m_lru_list.begin(); it != m_lru_list.end(); ++it) m_positions.emplace(*it, it);
    }
    LRUCachePolicy& operator=(const LRUCachePolicy&) = delete;
    ~LRUCachePolicy() override = default;

    void Insert(const Key& key) override
    {
        m_lru_list.emplace_front(key);
        m_positions[key] = m_lru_list.begin();
    }

    void Touch(const Key& key) override
    {
        auto it = m_positions.at(key);
        // splice relinks the node without invalidating iterators, so the entry in m_positions
        // stays correct. An unknown key has already thrown std::out_of_range from at().
        if (it != m_lru_list.begin()) m_lru_list.splice(m_lru_list.begin(), m_lru_list, it);
    }

    // Removes the least recent key, whatever key is named.
    void Erase(const Key&) override
    {
        // The position goes first, while back() still refers to a live key.
        m_positions.erase(m_lru_list.back());
        m_lru_list.pop_back();
    }

    // Needs a non-empty list. The cache asks only when it is full, and its bound is at least 1, so
    // an entry exists then.
    const Key& ReplacementCandidate() const override { return m_lru_list.back(); }

private:
    std::list<Key> m_lru_list;
    std::unordered_map<Key, lru_iterator> m_positions;
};

// Oldest inserted key first out; reads and re-puts keep a key's place.
template <typename Key>
class FIFOCachePolicy : public ICachePolicy<Key>
{
public:
    using fifo_iterator = typename std::list<Key>::iterator;

    FIFOCachePolicy() = default;
    FIFOCachePolicy(const FIFOCachePolicy& other) : ICachePolicy<Key>(), m_fifo_list(other.m_fifo_list)
    {
        for (auto it = m_fifo_list.begin(); it != m_fifo_list.end(); ++it) m_positions.emplace(*it, it);
    }
    FIFOCachePolicy& operator=(const FIFOCachePolicy&) = delete;
    ~FIFOCachePolicy() override = default;

    void Insert(const Key& key) override
    {
        m_fifo_list.emplace_back(key);
        m_positions[key] = std::prev(m_fifo_list.end());
    }

    void Touch(const Key&) override {}

    // Unlike the LRU policy, this removes exactly the named key and ignores one it doesn't hold.
    void Erase(const Key& key) override
    {
        auto it = m_positions.find(key);
        if (it == m_positions.end()) return;
        m_fifo_list.erase(it->second);
        m_positions.erase(it);
    }

    const Key& ReplacementCandidate() const override { return m_fifo_list.front(); }

private:
    std::list<Key> m_fifo_list;
    std::unordered_map<Key, fifo_iterator> m_positions;
};

// Key-value cache holding at most a fixed number of entries; the policy
// picks the entry that leaves when a new key would exceed the bound. Every
// operation holds the cache's own mutex for its whole duration.
template <typename Key, typename Value, typename Policy>
class fixed_sized_cache
{
public:
    using on_erase_cb = std::function<void(const Key& key, const Value& value)>;

    // A max_size of 0 means no bound: it becomes the largest size_t, which the check in Put does
    // not exceed.
    explicit fixed_sized_cache(size_t max_size, const Policy& policy = Policy(),
                               on_erase_cb on_erase = [](const Key&, const Value&) {})
        : m_policy(policy),
          m_max_size(max_size == 0 ? std::numeric_limits<size_t>::max() : max_size),
          m_on_erase(std::move(on_erase))
    {
    }
    // Entries still present at destruction also go through the erase callback.
    ~fixed_sized_cache() { Clear(); }

    fixed_sized_cache(const fixed_sized_cache&) = delete;
    fixed_sized_cache& operator=(const fixed_sized_cache&) = delete;

    void Put(const Key& key, const Value& value)
    {
        LOCK(m_mutex);
        auto it = m_items.find(key);
        if (it != m_items.end()) {
            // Replacing a value keeps the size unchanged, so nothing is evicted and the erase
            // callback does not run for the old value.
            m_policy.Touch(key);
            it->second = value;
            return;
        }
        // With a bound of 2, after Put(A), Put(B) and Find(A), Put(C) evicts B under LRU but A
        // under FIFO.
        if (m_items.size() + 1 > m_max_size) {
            // Must be a copy: the policy returns a reference into its list, and Erase destroys
            // that node before it looks the key up in the map.
            const Key candidate = m_policy.ReplacementCandidate();
            Erase(candidate);
        }
        m_policy.Insert(key);
        m_items.emplace(key, value);
    }

    // Does not touch the policy, so checking for a key does not protect it from eviction.
    bool Contains(const Key& key) const
    {
        LOCK(m_mutex);
        return m_items.find(key) != m_items.end();
    }

    // The value under key (counting as a use), or nothing; one lookup under the lock.
    std::optional<Value> Find(const Key& key)
    {
        LOCK(m_mutex);
        auto it = m_items.find(key);
        if (it == m_items.end()) return std::nullopt;
        m_policy.Touch(key);
        return it->second;
    }

    const Value& Get(const Key& key)
    {
        LOCK(m_mutex);
        auto it = m_items.find(key);
        if (it == m_items.end()) throw std::range_error("No such element in the cache");
        m_policy.Touch(key);
        return it->second;
    }

    void Clear()
    {
        LOCK(m_mutex);
        // Calls the policy once per entry, so the LRU policy also ends up empty even though it
        // drops its tail rather than the key passed.
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            m_policy.Erase(it->first);
            m_on_erase(it->first, it->second);
        }
        m_items.clear();
    }

    size_t Size() const
    {
        LOCK(m_mutex);
        return m_items.size();
    }

private:
    // The key must be present, since the iterator is used unchecked. The callback runs before the
    // map entry is removed so that its value reference is still valid, and with m_mutex held, so
    // it must not call back into this cache.
    void Erase(const Key& key) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        m_policy.Erase(key);
        auto it = m_items.find(key);
        m_on_erase(key, it->second);
        m_items.erase(it);
    }

    // Mutable so that the const methods Contains and Size can lock it.
    mutable Mutex m_mutex;
    std::unordered_map<Key, Value> m_items GUARDED_BY(m_mutex);
    Policy m_policy GUARDED_BY(m_mutex);
    size_t m_max_size;
    on_erase_cb m_on_erase;
};

} // namespace caches

#endif // VORN_MW_CRYPTO_CACHE_H
