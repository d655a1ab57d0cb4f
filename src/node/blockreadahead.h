// Blocks read from disk ahead of their connection, in the order they will be
// connected, by a few long-lived reader threads.
#ifndef VORN_NODE_BLOCKREADAHEAD_H
#define VORN_NODE_BLOCKREADAHEAD_H

#include <flatfile.h>
#include <primitives/block.h>
#include <sync.h>
#include <threadsafety.h>
#include <uint256.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace node {

/**
 * The blocks the connecting thread asks for next, read meanwhile. A block is
 * known by its hash and file position; Want names the coming ones, in their
 * order, and Take hands over the first, waiting for its read when it is not
 * done. Reads no one is waiting for any more are dropped. Threads start with
 * the first Want and end with Stop or the object; Drain leaves them waiting
 * for the next Want.
 */
class BlockReadAhead
{
public:
    struct Entry {
        uint256 hash;
        FlatFilePos pos;
        //! The block's proof of work is known to be met: the read need not check it.
        bool pow_known{false};
    };
    /** Reads one block; null when the read failed. May throw (taken as a failed read). */
    using Reader = std::function<std::shared_ptr<CBlock>(const Entry&)>;

    BlockReadAhead(Reader reader, int threads);
    ~BlockReadAhead();
    BlockReadAhead(const BlockReadAhead&) = delete;
    BlockReadAhead& operator=(const BlockReadAhead&) = delete;

    /**
     * The blocks to be taken next, first first: entries asked for before and
     * not among them are dropped; new ones are queued behind those kept.
     */
    void Want(const std::vector<Entry>& coming);

    /**
     * The block of (hash, pos) when it was asked for (entries before it are
     * dropped), waiting for its read; null when it was not asked for or its
     * read failed.
     */
    std::shared_ptr<CBlock> Take(const uint256& hash, const FlatFilePos& pos);

    /** Drops every entry (a read running finishes unseen). */
    void Clear();

    /** Drops every entry and waits for the reads running on the threads to finish; the threads stay. */
    void Drain();

    /** Drops every entry and ends the threads once their reads finish; the next Want starts them again. */
    void Stop();

    /** Entries asked for and not taken or dropped. */
    size_t Pending();

private:
    struct Slot {
        Entry entry;
        bool started{false};
        bool done{false};
        std::shared_ptr<CBlock> block;

        bool Holds(const uint256& hash, const FlatFilePos& pos) const { return entry.hash == hash && entry.pos == pos; }
    };

    const Reader m_reader;
    const int m_thread_count;
    Mutex m_mutex;
    std::condition_variable_any m_work_cv;
    std::condition_variable_any m_done_cv;
    std::deque<std::shared_ptr<Slot>> m_slots GUARDED_BY(m_mutex);
    bool m_stop GUARDED_BY(m_mutex){false};
    //! Reads running on the threads.
    int m_reading GUARDED_BY(m_mutex){0};
    std::vector<std::thread> m_threads GUARDED_BY(m_mutex);

    void Serve();
    /** The reader's block, or null when it failed or threw (logged). */
    std::shared_ptr<CBlock> Read(const Entry& entry) const;
};

} // namespace node

#endif // VORN_NODE_BLOCKREADAHEAD_H
