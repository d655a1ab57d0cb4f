/*
 * Tests how validation events travel from a raising call to registered listeners, either through a
 * queue serviced by a scheduler thread or directly on the raising thread. Recording listeners turn
 * each event into a short text line in a journal that also keeps the delivering thread, so a test
 * can compare order, content and thread at once. Most tests share a fixture that starts the
 * scheduler thread, attaches the signals and undoes both. The signals and the listener registry
 * outlive a single test, so listeners are deregistered and the scheduler detached before the next
 * one runs.
 */
#include <validationinterface.h>

#include <chain.h>
#include <logging.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <scheduler.h>
#include <test/util/state_guards.h>
#include <test/util/wait.h>
#include <uint256.h>
#include <util/thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

/** What listeners received, in delivery order, with the delivering thread. */
class Journal
{
public:
    void Add(const std::string& entry)
    {
        // Entries arrive from the scheduler thread as well as from the test thread, so each access
        // to the vector takes the mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.emplace_back(entry, std::this_thread::get_id());
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& e : m_entries) out.push_back(e.first);
        return out;
    }
    // Gives the thread of the first matching entry. Without a match it returns a default id, which
    // equals no running thread, so an inequality check against the current thread also holds for a
    // missing entry; the tests therefore check the entries as well.
    std::thread::id ThreadOf(const std::string& entry) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_entries) {
            if (e.first == entry) return e.second;
        }
        return {};
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::thread::id>> m_entries;
};

/** Writes "<name> <event> <arguments>" for every event. */
class Recorder : public CValidationInterface
{
public:
    Recorder(std::string name, Journal& journal) : m_name(std::move(name)), m_journal(journal) {}

    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override
    {
        // The new tip is dereferenced and must not be null, while a null fork is written as "-". A
        // tip at height 5 with a fork at 4 during initial download gives "UpdatedBlockTip 5 4
        // ibd".
        Add("UpdatedBlockTip " + std::to_string(pindexNew->nHeight) + " " + (pindexFork ? std::to_string(pindexFork->nHeight) : "-") +
            (fInitialDownload ? " ibd" : ""));
    }
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override
    {
        // The lock time stands in for the transaction's identity, since it is short and chosen by
        // the test: 77 with sequence 11 gives "TransactionAddedToMempool 77 11".
        Add("TransactionAddedToMempool " + std::to_string(tx->nLockTime) + " " + std::to_string(mempool_sequence));
    }
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) override
    {
        Add("TransactionRemovedFromMempool " + std::to_string(tx->nLockTime) + " " + std::to_string(static_cast<int>(reason)) + " " +
            std::to_string(mempool_sequence));
    }
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override
    {
        Add("BlockConnected " + std::to_string(block->nTime) + " " + std::to_string(pindex->nHeight));
    }
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override
    {
        Add("BlockDisconnected " + std::to_string(block->nTime) + " " + std::to_string(pindex->nHeight));
    }
    void ChainStateFlushed(const CBlockLocator& locator) override
    {
        // Only the number of hashes is kept, so an empty locator gives "ChainStateFlushed 0".
        Add("ChainStateFlushed " + std::to_string(locator.vHave.size()));
    }
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override
    {
        Add("BlockChecked " + std::to_string(block.nTime) + " " + state.ToString());
    }
    void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block) override
    {
        Add("NewPoWValidBlock " + std::to_string(pindex->nHeight) + " " + std::to_string(block->nTime));
    }

protected:
    void Add(const std::string& what) { m_journal.Add(m_name + " " + what); }

    const std::string m_name;
    // Held by reference, so the journal must outlive the recorder and any delivery to it.
    Journal& m_journal;
};

/** Chain entries and objects for the events. */
struct EventObjects {
    // The chain entries below point at these two hashes. A copied or moved EventObjects would
    // still point into the source object, so keep it in place while events use it.
    uint256 hash5{uint256S("05")};
    uint256 hash4{uint256S("04")};
    CBlockIndex tip;
    CBlockIndex fork;
    std::shared_ptr<const CBlock> block;
    CTransactionRef tx;

    EventObjects()
    {
        tip.phashBlock = &hash5;
        tip.nHeight = 5;
        fork.phashBlock = &hash4;
        fork.nHeight = 4;
        // The block is filled in while mutable and then copied into a shared const object; the
        // time 1234 later identifies it in the journal.
        CBlock b;
        b.nTime = 1234;
        block = std::make_shared<const CBlock>(b);
        CMutableTransaction mtx;
        mtx.nLockTime = 77;
        tx = MakeTransactionRef(std::move(mtx));
    }
};

/** Validation events attached to a scheduler serviced by its own thread. */
class ValidationInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The loop runs on its own thread, so m_scheduler must stay alive until TearDown has
        // joined it.
        m_thread = std::thread([this] { RunNamedThread("scheduler", [this] { m_scheduler.RunTaskLoop(); }); });
        GetValidationSignals().RegisterBackgroundSignalScheduler(m_scheduler);
        SyncWithValidationInterfaceQueue(); // the thread runs (and has logged its start)
    }
    void TearDown() override
    {
        // The loop returns only after it is told to stop, so this has to come before the join.
        // After the join no other thread services the queue, and draining runs any remaining
        // callbacks here. Detaching comes last because it discards pending callbacks instead of
        // running them.
        m_scheduler.StopWhenDrained();
        m_thread.join();
        GetValidationSignals().DrainBackgroundCallbacks();
        DeregisterAllValidationInterfaces();
        GetValidationSignals().DetachBackgroundSignalScheduler();
    }

    /** Holds the queue until the returned promise is fulfilled. */
    std::promise<void> BlockQueue()
    {
        std::promise<void> gate;
        // The closure waits on the shared state rather than on the promise object, so the promise
        // can be moved out to the caller. A gate destroyed without being fulfilled also releases
        // the queue, because abandoning a promise makes its state ready.
        RunInValidationQueue([opened = gate.get_future().share()] { opened.wait(); });
        return gate;
    }

    CMainSignals& m_signals{GetValidationSignals()};
    EventObjects m_objects;
    Journal m_journal;
    CScheduler m_scheduler;
    std::thread m_thread;
};

TEST_F(ValidationInterfaceTest, EachEventReachesEveryListenerInOrder)
{
    // Both listeners live on the stack and are registered by plain pointer, so they must be
    // deregistered before the test returns.
    Recorder a("a", m_journal), b("b", m_journal);
    RegisterValidationInterface(&a);
    RegisterValidationInterface(&b);
    RegisterValidationInterface(&a); // registered twice: still one entry, first place

    m_signals.UpdatedBlockTip(&m_objects.tip, &m_objects.fork, true);
    m_signals.TransactionAddedToMempool(m_objects.tx, 11);
    m_signals.TransactionRemovedFromMempool(m_objects.tx, MemPoolRemovalReason::Conflict, 12);
    m_signals.BlockConnected(m_objects.block, &m_objects.tip);
    m_signals.BlockDisconnected(m_objects.block, &m_objects.tip);
    m_signals.ChainStateFlushed(CBlockLocator({m_objects.hash5, m_objects.hash4}));
    SyncWithValidationInterfaceQueue();

    const std::vector<std::string> events = {
        "UpdatedBlockTip 5 4 ibd",
        "TransactionAddedToMempool 77 11",
        "TransactionRemovedFromMempool 77 4 12",
        "BlockConnected 1234 5",
        "BlockDisconnected 1234 5",
        "ChainStateFlushed 2",
    };
    std::vector<std::string> expected;
    // The expected order is event by event, not listener by listener: "a" and then "b" get the
    // first event before either gets the second, twelve entries in total.
    for (const std::string& e : events) {
        expected.push_back("a " + e);
        expected.push_back("b " + e);
    }
    EXPECT_EQ(m_journal.Entries(), expected);
    // Queued events are delivered on the scheduler thread, even though this thread raised them.
    EXPECT_NE(m_journal.ThreadOf("a ChainStateFlushed 2"), std::this_thread::get_id());
    DeregisterValidationInterface(&a);
    DeregisterValidationInterface(&b);
}

TEST_F(ValidationInterfaceTest, ImmediateEventsRunOnTheRaisingThread)
{
    Recorder a("a", m_journal);
    RegisterValidationInterface(&a);
    // With the queue held, no queued event can reach the journal, so whatever appears there before
    // the gate opens was delivered by the raising call itself.
    std::promise<void> gate = BlockQueue();

    // Raised first but delivered last: it is queued, whereas the two events after it bypass the
    // queue.
    m_signals.UpdatedBlockTip(&m_objects.tip, nullptr, false);
    BlockValidationState state;
    state.MarkInvalid(BlockValidationResult::BLOCK_CONSENSUS_RULE, "bad-blk-length", "size limits failed");
    m_signals.BlockChecked(*m_objects.block, state);
    m_signals.NewPoWValidBlock(&m_objects.tip, m_objects.block);

    // Delivered before the raising call returned, ahead of the held queue.
    EXPECT_EQ(m_journal.Entries(), (std::vector<std::string>{
                                       "a BlockChecked 1234 bad-blk-length, size limits failed",
                                       "a NewPoWValidBlock 5 1234",
                                   }));
    EXPECT_EQ(m_journal.ThreadOf("a BlockChecked 1234 bad-blk-length, size limits failed"), std::this_thread::get_id());
    EXPECT_EQ(m_journal.ThreadOf("a NewPoWValidBlock 5 1234"), std::this_thread::get_id());

    // Must precede the sync, which would otherwise wait forever behind the held task.
    gate.set_value();
    SyncWithValidationInterfaceQueue();
    // The null fork shows up as "-", and no "ibd" follows because the flag was false.
    EXPECT_EQ(m_journal.Entries().back(), "a UpdatedBlockTip 5 -");
    EXPECT_NE(m_journal.ThreadOf("a UpdatedBlockTip 5 -"), std::this_thread::get_id());
    DeregisterValidationInterface(&a);
}

TEST_F(ValidationInterfaceTest, LogLinesOnlyWithTheCategory)
{
    const std::string tip = m_objects.hash5.ToHexText();
    const std::string block = m_objects.block->GetHash().ToHexText();
    // No listener is registered here, so these lines do not depend on one. The queued events log
    // twice, once when raised and once when delivered; BlockChecked logs once, between the two
    // groups, because it is immediate. An empty locator and a null fork are both printed as
    // "null".
    const std::vector<std::string> lines = {
        "Enqueuing UpdatedBlockTip: new block hash=" + tip + " fork block hash=null (in IBD=true)\n",
        "Enqueuing ChainStateFlushed: block hash=null\n",
        "Enqueuing BlockConnected: block hash=" + block + " block height=5\n",
        "BlockChecked: block hash=" + block + " state=Valid\n",
        "UpdatedBlockTip: new block hash=" + tip + " fork block hash=null (in IBD=true)\n",
        "ChainStateFlushed: block hash=null\n",
        "BlockConnected: block hash=" + block + " block height=5\n",
    };
    // The same calls run twice, so the second pass shows that the lines vanish with the category
    // and not for another reason.
    for (const bool enabled : {true, false}) {
        LogCapture log;
        LogCategoriesGuard categories(enabled ? RADuz::VALIDATION : RADuz::NONE);
        std::promise<void> gate = BlockQueue(); // delivery lines come after all raising lines
        m_signals.UpdatedBlockTip(&m_objects.tip, nullptr, true);
        m_signals.ChainStateFlushed(CBlockLocator());
        m_signals.BlockConnected(m_objects.block, &m_objects.tip);
        m_signals.BlockChecked(*m_objects.block, BlockValidationState());
        gate.set_value();
        SyncWithValidationInterfaceQueue();
        EXPECT_EQ(log.Lines(), enabled ? lines : std::vector<std::string>{});
    }
}

/** Deregisters itself while handling its first tip update. */
class SelfRemover : public Recorder
{
public:
    using Recorder::Recorder;
    // The registry is walking its listeners when this removes the current one, so the walk has to
    // survive the change. Writing to the journal afterwards is fine because the test owns the
    // object on its stack.
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override
    {
        DeregisterValidationInterface(this);
        Add("removed itself");
    }
};

/** A shared listener that drops its last outside reference inside its handler. */
class SharedSelfRemover final : public Recorder
{
public:
    SharedSelfRemover(Journal& journal, bool& destroyed) : Recorder("shared", journal), m_destroyed(destroyed) {}
    ~SharedSelfRemover() { m_destroyed = true; }
    // Set to the object itself, which forms a reference cycle; the object can be freed only once
    // the handler resets it.
    std::shared_ptr<CValidationInterface> m_outside_ref;
    void UpdatedBlockTip(const CBlockIndex*, const CBlockIndex*, bool) override
    {
        // After these two steps neither the registry nor the object holds a reference, so only the
        // one held by the ongoing walk keeps this object alive for the next line.
        DeregisterValidationInterfaceShared(m_outside_ref);
        m_outside_ref.reset();
        Add(m_destroyed ? "destroyed too early" : "still alive");
    }

private:
    // Refers to a variable of the test, so the destructor's write can still be read once the
    // object is gone.
    bool& m_destroyed;
};

TEST_F(ValidationInterfaceTest, ListenerDeregisteringItselfInItsHandler)
{
    Recorder first("first", m_journal), last("last", m_journal);
    SelfRemover self("self", m_journal);
    bool destroyed = false;
    RegisterValidationInterface(&first);
    RegisterValidationInterface(&self);
    {
        // The inner scope ends the local reference, leaving the registry's and m_outside_ref as
        // the owners before any event is raised.
        auto shared = std::make_shared<SharedSelfRemover>(m_journal, destroyed);
        shared->m_outside_ref = shared;
        RegisterValidationInterfaceShared(shared);
    }
    RegisterValidationInterface(&last);

    m_signals.UpdatedBlockTip(&m_objects.tip, nullptr, false);
    // The second update reaches only "first" and "last", which shows that both removals took
    // effect and that neither made the walk skip a neighbour.
    m_signals.UpdatedBlockTip(&m_objects.fork, nullptr, false);
    SyncWithValidationInterfaceQueue();

    EXPECT_EQ(m_journal.Entries(), (std::vector<std::string>{
                                       "first UpdatedBlockTip 5 -",
                                       "self removed itself",
                                       "shared still alive",
                                       "last UpdatedBlockTip 5 -",
                                       "first UpdatedBlockTip 4 -",
                                       "last UpdatedBlockTip 4 -",
                                   }));
    EXPECT_TRUE(destroyed); // released by the walk once its handler returned
    DeregisterValidationInterface(&first);
    DeregisterValidationInterface(&last);
}

/** Throws from BlockChecked while told to. */
class Thrower final : public CValidationInterface
{
public:
    int calls{0};
    bool throwing{true};
    void BlockChecked(const CBlock&, const BlockValidationState&) override
    {
        // Counted before throwing, so failed deliveries are included.
        ++calls;
        if (throwing) throw std::runtime_error("listener failed");
    }
};

TEST_F(ValidationInterfaceTest, ThrowingListenerCanStillBeDeregistered)
{
    const BlockValidationState state;

    Thrower owned;
    RegisterValidationInterface(&owned);
    // BlockChecked runs on the raising thread, so the listener's exception comes straight back to
    // this caller.
    EXPECT_THROW(m_signals.BlockChecked(*m_objects.block, state), std::runtime_error);
    EXPECT_EQ(owned.calls, 1);
    DeregisterValidationInterface(&owned);
    owned.throwing = false;
    m_signals.BlockChecked(*m_objects.block, state);
    EXPECT_EQ(owned.calls, 1); // nothing reaches it after deregistration

    auto shared = std::make_shared<Thrower>();
    // Observes the listener without owning it. Had the interrupted delivery left a reference
    // behind, the object would still exist after the reset below.
    std::weak_ptr<Thrower> watch = shared;
    RegisterValidationInterfaceShared(shared);
    EXPECT_THROW(m_signals.BlockChecked(*m_objects.block, state), std::runtime_error);
    DeregisterValidationInterfaceShared(shared);
    shared.reset();
    EXPECT_TRUE(watch.expired()); // the registry let go of it

    // A listener that threw stays registered and keeps receiving events.
    Thrower again;
    RegisterValidationInterface(&again);
    EXPECT_THROW(m_signals.BlockChecked(*m_objects.block, state), std::runtime_error);
    again.throwing = false;
    m_signals.BlockChecked(*m_objects.block, state);
    // One call that threw plus one that returned normally.
    EXPECT_EQ(again.calls, 2);
    DeregisterValidationInterface(&again);
}

TEST_F(ValidationInterfaceTest, SyncWaitsForEverythingQueuedBefore)
{
    Recorder a("a", m_journal);
    RegisterValidationInterface(&a);
    std::promise<void> gate = BlockQueue();
    m_signals.TransactionAddedToMempool(m_objects.tx, 1);
    m_signals.TransactionAddedToMempool(m_objects.tx, 2);
    m_signals.TransactionAddedToMempool(m_objects.tx, 3);
    // The blocker runs (taken off the queue); the three events wait.
    EXPECT_TRUE(WaitUntil([&] { return m_signals.PendingCallbackCount() == 3; }));
    EXPECT_TRUE(m_journal.Entries().empty());

    // The sync below blocks this thread, so another one has to open the gate. Waiting for a count
    // of 4, three events plus the sync's marker, ensures that the events are still undelivered
    // when the sync queues its marker.
    std::thread opener([&] {
        // Opens once the wait has begun: its marker is queued behind the three events.
        EXPECT_TRUE(WaitUntil([&] { return m_signals.PendingCallbackCount() == 4; }));
        gate.set_value();
    });
    SyncWithValidationInterfaceQueue();
    EXPECT_EQ(m_journal.Entries(), (std::vector<std::string>{
                                       "a TransactionAddedToMempool 77 1",
                                       "a TransactionAddedToMempool 77 2",
                                       "a TransactionAddedToMempool 77 3",
                                   }));
    EXPECT_EQ(m_signals.PendingCallbackCount(), 0U);
    // A std::thread destroyed while joinable terminates the program, and this one also uses the
    // local gate by reference.
    opener.join();

    SyncWithValidationInterfaceQueue(); // an empty queue returns too
    DeregisterValidationInterface(&a);
}

// A caller waiting for its marker runs the queued events itself while the
// scheduler thread is busy elsewhere, and leaves them to that thread while it
// runs one: in order, one at a time, either way.
TEST_F(ValidationInterfaceTest, ServingTheQueueRunsEventsInOrderOnOneThreadAtATime)
{
    Recorder a("a", m_journal);
    RegisterValidationInterface(&a);
    const std::vector<std::string> expected{
        "a TransactionAddedToMempool 77 1",
        "a TransactionAddedToMempool 77 2",
        "a TransactionAddedToMempool 77 3",
    };
    // The marker is queued behind the three events, so its future becomes ready only after they
    // have been delivered. It is captured by reference and must still exist when the queued task
    // runs.
    const auto queue_events_and_marker = [&](std::promise<void>& marker) {
        for (uint64_t seq : {1, 2, 3}) m_signals.TransactionAddedToMempool(m_objects.tx, seq);
        RunInValidationQueue([&marker] { marker.set_value(); });
    };

    // The blocking task's promises outlive the block: the scheduler thread may
    // still be inside them when the test thread has gone on.
    std::promise<void> release, entered;
    {
        // The scheduler thread sits in another task: the caller runs the events.
        std::shared_future<void> released = release.get_future().share();
        std::future<void> has_entered = entered.get_future();
        // Scheduled directly, not through the validation queue: this occupies the thread but
        // leaves the queue free for the caller to serve.
        m_scheduler.ScheduleAt([&entered, released] { entered.set_value(); released.wait(); }, std::chrono::system_clock::now());
        // Without this wait the scheduler thread might not have entered the task yet and could
        // take the events first.
        has_entered.wait();
        std::promise<void> marker;
        queue_events_and_marker(marker);
        int waits = 0;
        ServeValidationQueueUntil(marker.get_future(), [&waits] { ++waits; });
        // The callback runs when the caller has to wait for another thread. Here it could run
        // everything itself, so it never had to.
        EXPECT_EQ(waits, 0);
        EXPECT_EQ(m_journal.Entries(), expected);
        EXPECT_EQ(m_journal.ThreadOf(expected[0]), std::this_thread::get_id());
        EXPECT_EQ(m_journal.ThreadOf(expected[2]), std::this_thread::get_id());
        release.set_value();
    }
    SyncWithValidationInterfaceQueue();
    // A fresh journal keeps the first part's entries out of the second comparison.
    Journal second;
    Recorder b("b", second);
    DeregisterValidationInterface(&a);
    RegisterValidationInterface(&b);
    {
        // An event runs on the scheduler thread: the caller only waits. The
        // blocker ends only once the caller has found it running; opened
        // earlier, the caller could take the next event itself, as it should.
        std::promise<void> gate = BlockQueue();
        EXPECT_TRUE(WaitUntil([&] { return m_signals.PendingCallbackCount() == 0; })); // the blocker was taken
        std::promise<void> marker;
        queue_events_and_marker(marker);
        int waits = 0;
        ServeValidationQueueUntil(marker.get_future(), [&] {
            ++waits;
            // A promise can be fulfilled only once, so a second call of this callback would throw;
            // the count of 1 below matches that.
            gate.set_value();
        });
        EXPECT_EQ(waits, 1);
        const std::vector<std::string> entries = second.Entries();
        // Stops the test on a wrong size, since the checks below index into the vector.
        ASSERT_EQ(entries.size(), 3U);
        EXPECT_EQ(entries[0], "b TransactionAddedToMempool 77 1");
        EXPECT_EQ(entries[2], "b TransactionAddedToMempool 77 3");
        EXPECT_NE(second.ThreadOf(entries[0]), std::this_thread::get_id());
        EXPECT_NE(second.ThreadOf(entries[2]), std::this_thread::get_id());
    }
    DeregisterValidationInterface(&b);
}

// Uses no fixture, because it starts with no scheduler attached and controls attaching and
// detaching itself.
TEST(ValidationInterfaceDetachedTest, DetachedDrainedAndDropped)
{
    CMainSignals& signals = GetValidationSignals();
    EventObjects objects;
    Journal journal;
    Recorder a("a", journal);

    // Detached: nothing registers, nothing is pending, the rest does nothing.
    EXPECT_EQ(signals.PendingCallbackCount(), 0U);
    EXPECT_THROW(RegisterValidationInterface(&a), std::logic_error);
    EXPECT_THROW(RunInValidationQueue([] {}), std::logic_error);
    DeregisterValidationInterface(&a);
    DeregisterAllValidationInterfaces();
    signals.DrainBackgroundCallbacks();
    // An immediate event needs no scheduler, and with no listener registered it simply returns.
    signals.BlockChecked(*objects.block, BlockValidationState());
    EXPECT_TRUE(journal.Entries().empty());

    // Attached to a scheduler that no thread services: draining delivers here.
    CScheduler scheduler;
    signals.RegisterBackgroundSignalScheduler(scheduler);
    RegisterValidationInterface(&a);
    signals.UpdatedBlockTip(&objects.tip, &objects.fork, false);
    signals.ChainStateFlushed(CBlockLocator());
    EXPECT_EQ(signals.PendingCallbackCount(), 2U);
    // Runs the pending callbacks on the calling thread, in the order they were raised, which the
    // thread check below confirms.
    signals.DrainBackgroundCallbacks();
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"a UpdatedBlockTip 5 4", "a ChainStateFlushed 0"}));
    EXPECT_EQ(journal.ThreadOf("a UpdatedBlockTip 5 4"), std::this_thread::get_id());

    // Detaching drops what is pending without running it.
    bool ran = false;
    RunInValidationQueue([&ran] { ran = true; });
    DeregisterAllValidationInterfaces();
    // Also has to happen before the local scheduler is destroyed, as the signals outlive this
    // test.
    signals.DetachBackgroundSignalScheduler();
    EXPECT_FALSE(ran);
    EXPECT_EQ(signals.PendingCallbackCount(), 0U);
}

} // namespace
