#include <node/blockreadahead.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/system.h>
#include <util/threadnames.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace node {

BlockReadAhead::BlockReadAhead(Reader reader, int threads) : m_reader(std::move(reader)), m_thread_count(std::max(1, threads)) {}

BlockReadAhead::~BlockReadAhead() { Stop(); }

void BlockReadAhead::Stop()
{
    std::vector<std::thread> threads;
    {
        LOCK(m_mutex);
        m_stop = true;
        m_slots.clear();
        threads.swap(m_threads);
    }
    m_work_cv.notify_all();
    for (std::thread& t : threads) t.join();
    LOCK(m_mutex);
    m_stop = false;
}

void BlockReadAhead::Drain()
{
    WAIT_LOCK(m_mutex, lock);
    m_slots.clear();
    while (m_reading > 0) m_done_cv.wait(lock);
}

void BlockReadAhead::Want(const std::vector<Entry>& coming)
{
    size_t wake = 0;
    {
        LOCK(m_mutex);
        std::deque<std::shared_ptr<Slot>> kept;
        for (const Entry& e : coming) {
            // Slots moved to kept already are null here.
            const auto found = std::find_if(m_slots.begin(), m_slots.end(),
                                            [&](const std::shared_ptr<Slot>& s) { return s && s->Holds(e.hash, e.pos); });
            if (found != m_slots.end()) {
                kept.push_back(std::move(*found));
            } else {
                auto slot = std::make_shared<Slot>();
                slot->entry = e;
                kept.push_back(std::move(slot));
            }
        }
        m_slots.swap(kept);
        if (m_threads.empty() && !m_slots.empty()) {
            for (int i = 0; i < m_thread_count; i++) {
                // Named without the start and exit log lines, as Stop may end them and a later Want start them again.
                m_threads.emplace_back([this, i] {
                    RenameCurrentThread(strprintf("readblk.%i", i));
                    // Not the lowered class of an import thread that may start them: they serve every later activation.
                    UseNormalThreadPriority();
                    Serve();
                });
            }
        }
        // A reader waiting starts on a new entry at once: a read started late
        // is one the taker may have to wait for. Busy readers find it by themselves.
        const size_t unstarted = std::count_if(m_slots.begin(), m_slots.end(), [](const std::shared_ptr<Slot>& s) { return !s->started; });
        const size_t idle = m_reading < m_thread_count ? static_cast<size_t>(m_thread_count - m_reading) : 0;
        wake = std::min(unstarted, idle);
    }
    for (size_t i = 0; i < wake; i++) m_work_cv.notify_one();
}

std::shared_ptr<CBlock> BlockReadAhead::Take(const uint256& hash, const FlatFilePos& pos)
{
    WAIT_LOCK(m_mutex, lock);
    const auto found = std::find_if(m_slots.begin(), m_slots.end(), [&](const std::shared_ptr<Slot>& s) { return s->Holds(hash, pos); });
    if (found == m_slots.end()) return nullptr;
    const std::shared_ptr<Slot> slot = *found;
    m_slots.erase(m_slots.begin(), found + 1);
    // Nobody else reads it now: read it here rather than wait for a thread to come to it.
    if (!slot->started) {
        slot->started = true;
        lock.unlock();
        return Read(slot->entry);
    }
    while (!slot->done) m_done_cv.wait(lock);
    return slot->block;
}

std::shared_ptr<CBlock> BlockReadAhead::Read(const Entry& entry) const
{
    try {
        return m_reader(entry);
    } catch (const std::exception& e) {
        LogCategoryFormatted(RADuz::VALIDATION, "%s: %s not read: %s\n", "BlockReadAhead", entry.hash.ToText(), e.what());
        return nullptr;
    }
}

void BlockReadAhead::Clear()
{
    LOCK(m_mutex);
    m_slots.clear();
}

size_t BlockReadAhead::Pending()
{
    LOCK(m_mutex);
    return m_slots.size();
}

void BlockReadAhead::Serve()
{
    WAIT_LOCK(m_mutex, lock);
    while (true) {
        std::shared_ptr<Slot> slot;
        for (const std::shared_ptr<Slot>& s : m_slots) {
            if (!s->started) {
                slot = s;
                break;
            }
        }
        if (!slot) {
            if (m_stop) return;
            m_work_cv.wait(lock);
            continue;
        }
        slot->started = true;
        ++m_reading;
        lock.unlock();
        std::shared_ptr<CBlock> block = Read(slot->entry);
        lock.lock();
        --m_reading;
        slot->block = std::move(block);
        slot->done = true;
        m_done_cv.notify_all();
    }
}

} // namespace node
