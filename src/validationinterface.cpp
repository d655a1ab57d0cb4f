/*
 * Carries validation events to the registered listeners. Most events become a pair of closures,
 * one for the log line and one for the delivery, which wait in a single-threaded queue and so
 * reach listeners in the order they were raised; BlockChecked and NewPoWValidBlock call the
 * listeners directly on the raising thread. Both ways end in the registry's walk over its list.
 * The registry exists only between attaching and detaching a scheduler: outside that time events
 * are dropped, while registering a listener or queueing a function throws.
 */
#include <validationinterface.h>

#include <chain.h>
#include <logging.h>
#include <primitives/block.h>
#include <scheduler.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/check.h>

#include <chrono>
#include <future>
#include <list>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

/**
 * The listeners and the event queue of an attached dispatcher.
 *
 * Each list entry counts its uses: 1 for being registered plus 1 for every
 * delivery calling its listener right now. An entry (and with it the
 * registry's reference to the listener) goes when the count reaches 0, so a
 * listener deregistered during a delivery finishes that call and gets nothing
 * later. The mutex is never held while a listener runs.
 */
class MainSignalsRegistry
{
public:
    explicit MainSignalsRegistry(CScheduler* scheduler) : m_schedulerClient(scheduler) {}

    SingleThreadedSchedulerClient m_schedulerClient;

    void Register(std::shared_ptr<CValidationInterface> callbacks)
    {
        LOCK(m_mutex);
        auto inserted = m_map.emplace(callbacks.get(), m_list.end());
        // The end iterator stored above is only a placeholder until a first registration gets its
        // list entry. Registering the same pointer again keeps its entry, place and count, so a
        // single deregistration still removes it.
        if (inserted.second) inserted.first->second = m_list.emplace(m_list.end());
        inserted.first->second->callbacks = std::move(callbacks);
    }

    void Unregister(CValidationInterface* callbacks)
    {
        LOCK(m_mutex);
        auto it = m_map.find(callbacks);
        if (it == m_map.end()) return;
        // An idle listener goes from 1 to 0 and is erased here; one in the middle of a delivery
        // goes from 2 to 1 and is erased when that call ends. Erasing can drop the last reference,
        // so a listener's destructor may run under this mutex and must not register or deregister.
        if (--it->second->count == 0) m_list.erase(it->second);
        m_map.erase(it);
    }

    void Clear()
    {
        LOCK(m_mutex);
        for (const auto& [ptr, entry] : m_map) {
            if (--entry->count == 0) m_list.erase(entry);
        }
        m_map.clear();
    }

    /** Calls f on every listener in registration order, entries added during the walk included. */
    template <typename F>
    void Iterate(F&& f) NO_THREAD_SAFETY_ANALYSIS
    {
        WAIT_LOCK(m_mutex, lock);
        for (auto it = m_list.begin(); it != m_list.end();) {
            // Counted before the mutex is released, so the entry cannot be erased and the iterator
            // stays valid even when the listener deregisters itself.
            ++it->count;
            lock.unlock();
            // Give the use back whether the listener returns or throws, so that
            // a throwing listener can still be deregistered (and, held by a
            // shared pointer, released); the exception then travels on.
            struct UseReturn {
                UniqueLock<Mutex>& lock;
                std::list<ListEntry>& list;
                std::list<ListEntry>::iterator& it;
                ~UseReturn()
                {
                    lock.lock();
                    // The successor is read only after the call, with the mutex held again, so
                    // entries appended or erased meanwhile are taken into account.
                    it = --it->count == 0 ? list.erase(it) : std::next(it);
                }
            } use_return{lock, m_list, it};
            f(*it->callbacks);
        }
    }

private:
    struct ListEntry {
        std::shared_ptr<CValidationInterface> callbacks;
        int32_t count{1};
    };

    Mutex m_mutex;
    std::list<ListEntry> m_list GUARDED_BY(m_mutex);
    // Keyed by the raw address, which is why a listener can be deregistered without its shared
    // pointer. The stored iterators stay valid while other list entries come and go.
    std::unordered_map<CValidationInterface*, std::list<ListEntry>::iterator> m_map GUARDED_BY(m_mutex);
};

namespace {

CMainSignals g_signals;

/** Queues an event: logs it, then delivers it when its turn comes. describe() gives the log line. */
template <typename Describe, typename Deliver>
void EnqueueEvent(MainSignalsRegistry& registry, Describe describe, Deliver deliver)
{
    // The description is built up to twice, now and again at delivery, and only when the category
    // is on. The second time is after the raising call may have returned, so both closures must
    // own their data or point to something that outlives the queue.
    if (IsLogCategoryOn(RADuz::VALIDATION)) LogFormatted("Enqueuing %s", describe());
    registry.m_schedulerClient.AddToProcessQueue([describe = std::move(describe), deliver = std::move(deliver)] {
        if (IsLogCategoryOn(RADuz::VALIDATION)) LogFormatted("%s", describe());
        deliver();
    });
}

std::string HashOrNull(const CBlockIndex* pindex)
{
    return pindex ? pindex->GetBlockHash().ToHexText() : "null";
}

} // namespace

CMainSignals::CMainSignals() = default;

// Defined here, after the registry's full definition, because destroying the owned registry needs
// the complete type.
CMainSignals::~CMainSignals() = default;

void CMainSignals::RegisterBackgroundSignalScheduler(CScheduler& scheduler)
{
    // A second attach without a detach would replace the registry and lose its listeners.
    Assert(!m_internals);
    m_internals = std::make_unique<MainSignalsRegistry>(&scheduler);
}

void CMainSignals::DetachBackgroundSignalScheduler()
{
    // Drops the listeners together with the queue. Deliveries look up the registry when they run,
    // so none may be pending or running at this point.
    m_internals.reset();
}

void CMainSignals::DrainBackgroundCallbacks()
{
    if (m_internals) m_internals->m_schedulerClient.EmptyQueue();
}

uint64_t CMainSignals::PendingCallbackCount()
{
    return m_internals ? m_internals->m_schedulerClient.PendingCount() : 0;
}

CMainSignals& GetValidationSignals()
{
    return g_signals;
}

void RegisterValidationInterfaceShared(std::shared_ptr<CValidationInterface> callbacks)
{
    if (!g_signals.m_internals) throw std::logic_error("validation events: no scheduler attached, cannot register a listener");
    g_signals.m_internals->Register(std::move(callbacks));
}

void RegisterValidationInterface(CValidationInterface* callbacks)
{
    // The caller owns the listener: the registry's pointer must not delete it.
    RegisterValidationInterfaceShared(std::shared_ptr<CValidationInterface>(callbacks, [](CValidationInterface*) {}));
}

void DeregisterValidationInterface(CValidationInterface* callbacks)
{
    if (g_signals.m_internals) g_signals.m_internals->Unregister(callbacks);
}

void DeregisterValidationInterfaceShared(const std::shared_ptr<CValidationInterface>& callbacks)
{
    DeregisterValidationInterface(callbacks.get());
}

void DeregisterAllValidationInterfaces()
{
    if (g_signals.m_internals) g_signals.m_internals->Clear();
}

void RunInValidationQueue(std::function<void()> func)
{
    if (!g_signals.m_internals) throw std::logic_error("validation events: no scheduler attached, cannot queue a function");
    g_signals.m_internals->m_schedulerClient.AddToProcessQueue(std::move(func));
}

void ServeValidationQueueUntil(const std::future<void>& done, const std::function<void()>& before_waiting)
{
    // A zero wait only polls the future. It is polled again after each event run on this thread,
    // so serving stops as soon as the awaited work is done, even with events left in the queue.
    while (done.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
        // Another thread is running the events (or the queue is detached): it runs ours too.
        if (!g_signals.m_internals || !g_signals.m_internals->m_schedulerClient.RunOneIfIdle()) {
            if (before_waiting) before_waiting();
            done.wait();
            return;
        }
    }
}

void SyncWithValidationInterfaceQueue()
{
    std::promise<void> done;
    // Capturing the local promise by reference works because this function blocks until the queued
    // function has set it. Events queued earlier are delivered by then. It must not be called from
    // a queued event, which would wait for a function that cannot start before the event itself
    // returns.
    RunInValidationQueue([&done] { done.set_value(); });
    done.get_future().wait();
}

void CMainSignals::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    if (!m_internals) return;
    EnqueueEvent(
        *m_internals,
        [=] {
            return strprintf("%s: new block hash=%s fork block hash=%s (in IBD=%s)\n", "UpdatedBlockTip",
                             pindexNew->GetBlockHash().ToHexText(), HashOrNull(pindexFork), fInitialDownload ? "true" : "false");
        },
        [this, pindexNew, pindexFork, fInitialDownload] {
            // The block index pointers are captured as they are, so the entries must still exist
            // when the event is delivered.
            m_internals->Iterate([&](CValidationInterface& cb) { cb.UpdatedBlockTip(pindexNew, pindexFork, fInitialDownload); });
        });
}

void CMainSignals::TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence)
{
    if (!m_internals) return;
    EnqueueEvent(
        *m_internals,
        [tx] {
            return strprintf("%s: txid=%s wtxid=%s\n", "TransactionAddedToMempool",
                             tx->GetHash().ToHexText(), tx->GetWitnessTxid().ToHexText());
        },
        [this, tx, mempool_sequence] {
            // The captured reference keeps the transaction alive until delivery, even if it has
            // left the pool by then.
            m_internals->Iterate([&](CValidationInterface& cb) { cb.TransactionAddedToMempool(tx, mempool_sequence); });
        });
}

void CMainSignals::TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence)
{
    if (!m_internals) return;
    EnqueueEvent(
        *m_internals,
        [tx] {
            return strprintf("%s: txid=%s wtxid=%s\n", "TransactionRemovedFromMempool",
                             tx->GetHash().ToHexText(), tx->GetWitnessTxid().ToHexText());
        },
        [this, tx, reason, mempool_sequence] {
            // The reason and sequence number are those of the moment of removal, not of delivery.
            m_internals->Iterate([&](CValidationInterface& cb) { cb.TransactionRemovedFromMempool(tx, reason, mempool_sequence); });
        });
}

void CMainSignals::BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex)
{
    if (!m_internals) return;
    EnqueueEvent(
        *m_internals,
        [block, pindex] {
            return strprintf("%s: block hash=%s block height=%d\n", "BlockConnected", block->GetHash().ToHexText(), pindex->nHeight);
        },
        [this, block, pindex] {
            m_internals->Iterate([&](CValidationInterface& cb) { cb.BlockConnected(block, pindex); });
        });
}

void CMainSignals::BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex)
{
    if (!m_internals) return;
    EnqueueEvent(
        *m_internals,
        [block, pindex] {
            return strprintf("%s: block hash=%s block height=%d\n", "BlockDisconnected", block->GetHash().ToHexText(), pindex->nHeight);
        },
        [this, block, pindex] {
            m_internals->Iterate([&](CValidationInterface& cb) { cb.BlockDisconnected(block, pindex); });
        });
}

void CMainSignals::ChainStateFlushed(const CBlockLocator& locator)
{
    if (!m_internals) return;
    // The caller's locator may be gone at delivery, so it is copied once and both closures share
    // that copy.
    auto shared_locator = std::make_shared<const CBlockLocator>(locator);
    EnqueueEvent(
        *m_internals,
        [shared_locator] {
            return strprintf("%s: block hash=%s\n", "ChainStateFlushed",
                             shared_locator->IsNull() ? std::string("null") : shared_locator->vHave.front().ToHexText());
        },
        [this, shared_locator] {
            m_internals->Iterate([&](CValidationInterface& cb) { cb.ChainStateFlushed(*shared_locator); });
        });
}

void CMainSignals::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    if (!m_internals) return;
    if (IsLogCategoryOn(RADuz::VALIDATION)) {
        LogFormatted("%s: block hash=%s state=%s\n", "BlockChecked", block.GetHash().ToHexText(), state.ToString());
    }
    // Listeners run before this returns, and may see this event ahead of others still queued. The
    // block and state are plain references, so a listener that needs them later must copy them.
    m_internals->Iterate([&](CValidationInterface& cb) { cb.BlockChecked(block, state); });
}

void CMainSignals::NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block)
{
    if (!m_internals) return;
    if (IsLogCategoryOn(RADuz::VALIDATION)) {
        LogFormatted("%s: block hash=%s\n", "NewPoWValidBlock", block->GetHash().ToHexText());
    }
    // Also delivered at once on the calling thread, so a slow listener holds up the caller and an
    // exception reaches it. The shared pointer lets a listener keep the block.
    m_internals->Iterate([&](CValidationInterface& cb) { cb.NewPoWValidBlock(pindex, block); });
}
