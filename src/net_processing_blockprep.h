// Block messages read and checked context-free on threads of their own while
// they wait in a peer's queue, so that the message thread, which connects
// blocks, finds them ready.
#ifndef VORN_NET_PROCESSING_BLOCKPREP_H
#define VORN_NET_PROCESSING_BLOCKPREP_H

#include <primitives/block.h>
#include <streams.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Consensus {
struct Params;
}
class CNetMessage;

/** One queued block message taken over by the workers. */
struct BlockPrep {
    explicit BlockPrep(CDataStream&& bytes, int version_in) : payload(std::move(bytes)), version(version_in) {}
    //! The message's bytes, unread: given back whenever the prepared block is not used.
    CDataStream payload;
    //! The stream version the block was read with.
    const int version;
    //! The block read from the payload (null when the bytes do not read as one); set when done.
    std::shared_ptr<CBlock> block;
    bool done{false};
};

/**
 * Reads each block message handed to it with the version given, then runs
 * the context-free block checks on it (proof of work, merkle roots, the
 * transactions' sanity): a block that passes them all carries the mark those
 * checks leave, so they pass at once when the message thread runs them in
 * their turn; any other block is checked there in full, as if never
 * prepared, so its outcome, reason and punishment are the same.
 */
class BlockPrepWorkers
{
public:
    BlockPrepWorkers(int threads, const Consensus::Params& consensus);
    ~BlockPrepWorkers();
    BlockPrepWorkers(const BlockPrepWorkers&) = delete;
    BlockPrepWorkers& operator=(const BlockPrepWorkers&) = delete;

    /** Takes the message's payload into a new job, read at version. */
    std::shared_ptr<BlockPrep> Submit(CNetMessage& msg, int version);
    /**
     * The job's block when it was read at version, once prepared (here when
     * no worker took the job yet); otherwise null, and the payload is moved
     * back into payload.
     */
    std::shared_ptr<CBlock> Take(BlockPrep& job, int version, CDataStream& payload);

private:
    /** Reads and checks the block of one job (the workers' task, also run by a caller). */
    static std::shared_ptr<CBlock> Prepare(const CDataStream& payload, int version, const Consensus::Params& consensus);

    void Work();

    const Consensus::Params& m_consensus;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::shared_ptr<BlockPrep>> m_queue; // under m_mutex
    bool m_stop{false};                             // under m_mutex
    std::vector<std::thread> m_threads;
};

#endif // VORN_NET_PROCESSING_BLOCKPREP_H
