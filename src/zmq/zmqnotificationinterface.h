// The validation listener that hands chain and mempool events to the
// configured ZeroMQ notifiers.
#ifndef VORN_ZMQ_ZMQNOTIFICATIONINTERFACE_H
#define VORN_ZMQ_ZMQNOTIFICATIONINTERFACE_H

#include <sync.h>
#include <validationinterface.h>

#include <functional>
#include <list>
#include <memory>
#include <vector>

class CBlockIndex;
class CZMQAbstractNotifier;

class CZMQNotificationInterface final : public CValidationInterface
{
public:
    virtual ~CZMQNotificationInterface();
    CZMQNotificationInterface(const CZMQNotificationInterface&) = delete;
    CZMQNotificationInterface& operator=(const CZMQNotificationInterface&) = delete;

    /**
     * The notifiers named by the -zmqpub* options, initialised; null when no
     * option names one or when any of them fails to initialise.
     */
    static std::unique_ptr<CZMQNotificationInterface> FromOptions();

    /**
     * A copy of the notifier list, for the listing command on another thread.
     * A notifier dropped after a failed publication stays readable in the copy.
     */
    std::vector<std::shared_ptr<const CZMQAbstractNotifier>> ActiveNotifiers() const;

    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override;
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override;
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) override;
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;

private:
    CZMQNotificationInterface() = default;

    /** Creates the context and initialises the notifiers in order; false at the first failure. */
    bool Initialize();
    /** Closes every notifier and terminates the context. */
    void CloseAll();
    /** Runs fn on each notifier in order; a notifier for which it fails is closed and dropped for good. */
    void TryForEachAndRemoveFailed(const std::function<bool(CZMQAbstractNotifier&)>& fn);

    void* pcontext{nullptr};
    //! Guards the list itself: events change it on the scheduler thread, the listing copies it elsewhere.
    mutable Mutex m_notifiers_mutex;
    std::list<std::shared_ptr<CZMQAbstractNotifier>> m_notifiers GUARDED_BY(m_notifiers_mutex);
};

/** The node's ZeroMQ listener while publications are configured; set by start-up, reset by shutdown. */
extern std::unique_ptr<CZMQNotificationInterface> g_zmq_interface;

#endif // VORN_ZMQ_ZMQNOTIFICATIONINTERFACE_H
