// A coins cursor over records held in memory, for walks over the unspent set.
// A record can be made unreadable, and the walk can be held at a record until
// the test lets it go on.
#ifndef VORN_TEST_UTIL_COINS_CURSOR_H
#define VORN_TEST_UTIL_COINS_CURSOR_H

#include <coins.h>
#include <primitives/transaction.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class VectorCoinsCursor : public CCoinsViewCursor
{
public:
    explicit VectorCoinsCursor(std::vector<std::pair<COutPoint, Coin>> records, const uint256& best_block = uint256())
        : CCoinsViewCursor(best_block), m_records(std::move(records)) {}

    /** The value of record index (0-based) fails to read. */
    void FailValueAt(size_t index) { m_fail_at = index; }

    /** Reading record index blocks until Release(); Paused() reports when the walk got there. */
    void PauseAt(size_t index) { m_pause_at = index; }
    void WaitPaused()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cv.wait(lock, [&] { return m_paused; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

    bool ReadKey(COutPoint& key) const override
    {
        if (m_pause_at && *m_pause_at == m_pos) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_paused = true;
            m_cv.notify_all();
            m_cv.wait(lock, [&] { return m_released; });
        }
        key = m_records[m_pos].first;
        return true;
    }
    bool ReadValue(Coin& coin) const override
    {
        if (m_fail_at && *m_fail_at == m_pos) return false;
        coin = m_records[m_pos].second;
        return true;
    }
    unsigned int ValueSize() const override { return 0; }
    bool IsValid() const override { return m_pos < m_records.size(); }
    void Advance() override { ++m_pos; }

private:
    std::vector<std::pair<COutPoint, Coin>> m_records;
    size_t m_pos{0};
    std::optional<size_t> m_fail_at;
    std::optional<size_t> m_pause_at;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    mutable bool m_paused{false};
    bool m_released{false};
};

#endif // VORN_TEST_UTIL_COINS_CURSOR_H
