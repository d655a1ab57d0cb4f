// Validation events: the process-wide dispatcher through which chain and
// mempool changes reach their listeners (peer logic, wallets, indexes, ...).
// Six events are queued and delivered one at a time, in the order raised, on
// the scheduler thread; BlockChecked and NewPoWValidBlock are delivered at
// once on the raising thread.
#ifndef VORN_VALIDATIONINTERFACE_H
#define VORN_VALIDATIONINTERFACE_H

#include <consensus/validation.h>
#include <mempool_removal_reason.h>
#include <primitives/transaction.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>

class CBlock;
class CBlockIndex;
struct CBlockLocator;
class CScheduler;

/**
 * A listener. Every operation has an empty default. A listener may be entered
 * from two threads at once (a queued event and an immediate one) and guards
 * its own state. It is never deleted through this base: the registry holds it
 * by a shared pointer that carries its own deleter.
 */
class CValidationInterface
{
public:
    /** The tip moved; fork is null when the chain had no tip before. */
    virtual void UpdatedBlockTip(const CBlockIndex* /*pindexNew*/, const CBlockIndex* /*pindexFork*/, bool /*fInitialDownload*/) {}
    virtual void TransactionAddedToMempool(const CTransactionRef& /*tx*/, uint64_t /*mempool_sequence*/) {}
    virtual void TransactionRemovedFromMempool(const CTransactionRef& /*tx*/, MemPoolRemovalReason /*reason*/, uint64_t /*mempool_sequence*/) {}
    virtual void BlockConnected(const std::shared_ptr<const CBlock>& /*block*/, const CBlockIndex* /*pindex*/) {}
    virtual void BlockDisconnected(const std::shared_ptr<const CBlock>& /*block*/, const CBlockIndex* /*pindex*/) {}
    virtual void ChainStateFlushed(const CBlockLocator& /*locator*/) {}
    /** Delivered at once, on the validating thread. */
    virtual void BlockChecked(const CBlock& /*block*/, const BlockValidationState& /*state*/) {}
    /** Delivered at once, on the validating thread. */
    virtual void NewPoWValidBlock(const CBlockIndex* /*pindex*/, const std::shared_ptr<const CBlock>& /*block*/) {}

protected:
    ~CValidationInterface() = default;
};

class MainSignalsRegistry;

/** The dispatcher: detached (events go nowhere) until a scheduler is attached. */
class CMainSignals
{
public:
    CMainSignals();
    ~CMainSignals();
    CMainSignals(const CMainSignals&) = delete;
    CMainSignals& operator=(const CMainSignals&) = delete;

    /** Creates the registry and its queue on the scheduler. Must be detached. */
    void RegisterBackgroundSignalScheduler(CScheduler& scheduler);
    /** Destroys the registry: pending callbacks are dropped unrun, listener references released. */
    void DetachBackgroundSignalScheduler();
    /** Runs every pending callback on the calling thread. Only while no thread services the scheduler. */
    void DrainBackgroundCallbacks();
    /** Callbacks queued and not yet run; 0 while detached. */
    uint64_t PendingCallbackCount();

    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload);
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence);
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence);
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex);
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex);
    void ChainStateFlushed(const CBlockLocator& locator);
    void BlockChecked(const CBlock& block, const BlockValidationState& state);
    void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block);

private:
    friend void RegisterValidationInterfaceShared(std::shared_ptr<CValidationInterface> callbacks);
    friend void DeregisterValidationInterface(CValidationInterface* callbacks);
    friend void DeregisterAllValidationInterfaces();
    friend void RunInValidationQueue(std::function<void()> func);
    friend void ServeValidationQueueUntil(const std::future<void>& done, const std::function<void()>& before_waiting);

    std::unique_ptr<MainSignalsRegistry> m_internals;
};

/** The process-wide dispatcher. */
CMainSignals& GetValidationSignals();

/**
 * Registers a listener the caller keeps owning. The owner deregisters it and
 * makes sure no delivery still calls it (SyncWithValidationInterfaceQueue)
 * before destroying it. Throws std::logic_error while detached.
 */
void RegisterValidationInterface(CValidationInterface* callbacks);
/** Registers a shared listener; the registry keeps a reference until it is deregistered and idle. */
void RegisterValidationInterfaceShared(std::shared_ptr<CValidationInterface> callbacks);
/** Removes a listener; nothing happens while detached or when it is not registered. */
void DeregisterValidationInterface(CValidationInterface* callbacks);
void DeregisterValidationInterfaceShared(const std::shared_ptr<CValidationInterface>& callbacks);
/** Removes every listener; nothing happens while detached. */
void DeregisterAllValidationInterfaces();

/** Queues func behind every event queued so far. Throws std::logic_error while detached. */
void RunInValidationQueue(std::function<void()> func);

/**
 * Returns once everything queued before the call has run. Not from the
 * scheduler thread, nor while no thread services the scheduler, nor holding a
 * lock that a listener takes.
 */
void SyncWithValidationInterfaceQueue();

/**
 * Returns once done is ready (its promise set by a function queued with
 * RunInValidationQueue), running queued events on the calling thread, in
 * order, while no other thread runs one: no hand-off to the scheduler thread
 * and back. Not holding a lock that a listener takes. before_waiting, if
 * given, runs once another thread is found running an event, just before
 * this one waits for it.
 */
void ServeValidationQueueUntil(const std::future<void>& done, const std::function<void()>& before_waiting = {});

#endif // VORN_VALIDATIONINTERFACE_H
