/*
 * Drives a regtest chain and the validation event dispatcher for tests. The thread class gives the
 * dispatcher a running scheduler, while the chain_events functions mine, invalidate or flush
 * through the harness and read blocks and undo data back from disk. Failed reads and
 * disconnections throw instead of returning a status.
 */
#include <test/util/chain_events.h>

#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <index/base.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <util/thread.h>
#include <validation.h>
#include <validationinterface.h>

#include <chrono>
#include <memory>
#include <stdexcept>

ValidationEventsThread::ValidationEventsThread()
{
    m_thread = std::thread([this] { RunNamedThread("scheduler", [this] { m_scheduler.RunTaskLoop(); }); });
    GetValidationSignals().RegisterBackgroundSignalScheduler(m_scheduler);
}

ValidationEventsThread::~ValidationEventsThread()
{
    // The order matters: queued tasks run and the thread ends before leftover callbacks are
    // drained on this thread, and listeners go only after that, so they still receive every queued
    // event.
    m_scheduler.StopWhenDrained();
    m_thread.join();
    GetValidationSignals().DrainBackgroundCallbacks();
    DeregisterAllValidationInterfaces();
    GetValidationSignals().DetachBackgroundSignalScheduler();
}

namespace chain_events {

namespace {

std::shared_ptr<const CBlock> ReadBlock(const CBlockIndex* pindex)
{
    auto block = std::make_shared<CBlock>();
    if (!ReadBlockFromDisk(*block, pindex, Params().GetConsensus())) throw std::runtime_error("cannot read block " + pindex->GetBlockHash().ToHexText());
    return block;
}

} // namespace

void AnnounceConnected(const CBlockIndex* pindex)
{
    GetValidationSignals().BlockConnected(ReadBlock(pindex), pindex);
}

CBlockIndex* MineAndAnnounce(regtest::RegtestHarness& harness, int n, const regtest::BlockContents& contents)
{
    CBlockIndex* tip = harness.Tip();
    for (int i = 0; i < n; i++) tip = harness.MineBlock(contents);
    return tip;
}

CBlockIndex* DisconnectTip(regtest::RegtestHarness& harness)
{
    CBlockIndex* tip = harness.Tip();
    // Genesis has no parent to fall back to, so it counts as nothing to disconnect.
    if (tip == nullptr || tip->pprev == nullptr) throw std::logic_error("nothing to disconnect");
    BlockValidationState state;
    if (!harness.Chainstate().InvalidateBlock(state, harness.Params(), tip)) throw std::runtime_error("disconnection failed: " + state.ToString());
    return tip->pprev;
}

CBlock StoredBlock(const CBlockIndex* pindex)
{
    return *ReadBlock(pindex);
}

BlockUndoData StoredUndo(const CBlockIndex* pindex)
{
    BlockUndoData undo;
    if (pindex->pprev != nullptr && !UndoReadFromDisk(undo, pindex)) throw std::runtime_error("cannot read the undo data of " + pindex->GetBlockHash().ToHexText());
    return undo;
}

bool WaitUntilSynced(const BaseIndex& index)
{
    // Polls up to 60000 times with sleeps of at least 1 ms, so the wait can run somewhat over a
    // minute. The state is read once more afterwards to catch a sync during the last sleep.
    for (int i = 0; i < 60000 && !index.Summarize().synced; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return index.Summarize().synced;
}

void FlushAndAnnounce(regtest::RegtestHarness& harness)
{
    harness.Flush();
}

} // namespace chain_events
