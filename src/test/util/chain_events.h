// Validation events for node tests.
//
// ValidationEventsThread attaches the process-wide validation event
// dispatcher to a scheduler serviced by a thread of its own, as start-up
// does, and detaches it again at the end of the scope.
//
// The chain_events functions change the harness's chain through best-chain
// activation and invalidation, which raise the events: BlockConnected for
// every connected block, BlockDisconnected for every disconnected one, and
// ChainStateFlushed with the active chain's locator after a flush.
// AnnounceConnected raises BlockConnected by hand (for stale blocks).
#ifndef VORN_TEST_UTIL_CHAIN_EVENTS_H
#define VORN_TEST_UTIL_CHAIN_EVENTS_H

#include <primitives/block.h>
#include <scheduler.h>
#include <test/util/regtest_harness.h>
#include <undo.h>

#include <thread>

class BaseIndex;
class CBlockIndex;

class ValidationEventsThread
{
public:
    ValidationEventsThread();
    /** Delivers what is still queued, removes every listener and detaches the dispatcher. */
    ~ValidationEventsThread();
    ValidationEventsThread(const ValidationEventsThread&) = delete;
    ValidationEventsThread& operator=(const ValidationEventsThread&) = delete;

private:
    CScheduler m_scheduler;
    std::thread m_thread;
};

namespace chain_events {

/** Raises BlockConnected for the entry with its block read back from disk. */
void AnnounceConnected(const CBlockIndex* pindex);
/** Mines and connects n blocks (with the given contents); the new tip. */
CBlockIndex* MineAndAnnounce(regtest::RegtestHarness& harness, int n, const regtest::BlockContents& contents = {});
/**
 * Invalidates the tip, which disconnects it; the new tip. A replacement block
 * needs other contents (another time, say) than the one disconnected.
 */
CBlockIndex* DisconnectTip(regtest::RegtestHarness& harness);
/** Flushes the harness, which raises ChainStateFlushed with the active chain's locator. */
void FlushAndAnnounce(regtest::RegtestHarness& harness);

/** The entry's block as stored; throws when it cannot be read. */
CBlock StoredBlock(const CBlockIndex* pindex);
/** The entry's undo data as stored (empty for genesis); throws when it cannot be read. */
BlockUndoData StoredUndo(const CBlockIndex* pindex);

/** Waits until the index reports that it has caught up; false when it has not after a minute. */
[[nodiscard]] bool WaitUntilSynced(const BaseIndex& index);

} // namespace chain_events

#endif // VORN_TEST_UTIL_CHAIN_EVENTS_H
