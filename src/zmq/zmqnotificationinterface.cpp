/*
 * Turns validation events into calls on a list of notifiers, one for each configured pair of
 * publication type and address. FromOptions builds the list and opens it through Initialize, which
 * creates the single ZeroMQ context the notifiers share. The event handlers then go through
 * TryForEachAndRemoveFailed, where a notifier that reports failure is closed and leaves the list.
 * CloseAll, run by the destructor, closes the remaining notifiers before it ends the context.
 */
#include <zmq/zmqnotificationinterface.h>

#include <chain.h>
#include <logging.h>
#include <primitives/block.h>
#include <util/system.h>
#include <zmq/zmqpublishnotifier.h>
#include <zmq/zmqutil.h>

#include <limits>
#include <map>
#include <string>

#include <zmq.h>

std::unique_ptr<CZMQNotificationInterface> g_zmq_interface;

CZMQNotificationInterface::~CZMQNotificationInterface() { CloseAll(); }

std::unique_ptr<CZMQNotificationInterface> CZMQNotificationInterface::FromOptions()
{
    using Factory = std::function<std::shared_ptr<CZMQAbstractNotifier>()>;
    // Walked in name order.
    const std::map<std::string, Factory> factories{
        {"pubhashblock", [] { return std::make_shared<CZMQPublishHashBlockNotifier>(); }},
        {"pubhashtx", [] { return std::make_shared<CZMQPublishHashTransactionNotifier>(); }},
        {"pubrawblock", [] { return std::make_shared<CZMQPublishRawBlockNotifier>(); }},
        {"pubrawtx", [] { return std::make_shared<CZMQPublishRawTransactionNotifier>(); }},
        {"pubsequence", [] { return std::make_shared<CZMQPublishSequenceNotifier>(); }},
    };

    std::list<std::shared_ptr<CZMQAbstractNotifier>> notifiers;
    for (const auto& [type, factory] : factories) {
        const std::string arg = "-zmq" + type;
        // An option can name several addresses, and each gets its own notifier. Two addresses for
        // -zmqpubhashtx give two hashtx notifiers, both reading their mark from -zmqpubhashtxhwm.
        for (const std::string& address : g_option_manager.ReadOptionList(arg)) {
            std::shared_ptr<CZMQAbstractNotifier> notifier = factory();
            notifier->SetType(type);
            notifier->SetAddress(address);
            const int64_t hwm = g_option_manager.ReadIntOption(arg + "hwm", CZMQAbstractNotifier::DEFAULT_ZMQ_SNDHWM);
            // A value outside 0 to the largest int is ignored and the default of 1000 stays;
            // 3000000000, for example, does not fit a 32-bit int and is not cast.
            if (hwm >= 0 && hwm <= std::numeric_limits<int>::max()) notifier->SetOutboundMessageHighWaterMark(static_cast<int>(hwm));
            notifiers.push_back(std::move(notifier));
        }
    }
    if (notifiers.empty()) return nullptr;

    // The constructor is private, which rules out std::make_unique here.
    std::unique_ptr<CZMQNotificationInterface> interface(new CZMQNotificationInterface());
    {
        LOCK(interface->m_notifiers_mutex);
        interface->m_notifiers = std::move(notifiers);
    }
    if (!interface->Initialize()) return nullptr; // the destructor closes what was opened
    return interface;
}

std::vector<std::shared_ptr<const CZMQAbstractNotifier>> CZMQNotificationInterface::ActiveNotifiers() const
{
    LOCK(m_notifiers_mutex);
    return {m_notifiers.begin(), m_notifiers.end()};
}

bool CZMQNotificationInterface::Initialize()
{
    int major = 0, minor = 0, patch = 0;
    zmq_version(&major, &minor, &patch);
    LogCategoryFormatted(RADuz::ZMQ, "zmq: version %d.%d.%d\n", major, minor, patch);
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Initialize notification interface\n");
    Assert(!pcontext);

    pcontext = zmq_ctx_new();
    if (!pcontext) {
        LogZmqError("Unable to initialize context");
        return false;
    }

    LOCK(m_notifiers_mutex);
    for (const std::shared_ptr<CZMQAbstractNotifier>& notifier : m_notifiers) {
        if (notifier->Initialize(pcontext)) {
            LogCategoryFormatted(RADuz::ZMQ, "zmq: Notifier %s ready (address = %s)\n", notifier->GetType(), notifier->GetAddress());
        } else {
            LogCategoryFormatted(RADuz::ZMQ, "zmq: Notifier %s failed (address = %s)\n", notifier->GetType(), notifier->GetAddress());
            // Notifiers opened before this one stay open and pcontext stays set, which is how
            // CloseAll finds them later.
            return false;
        }
    }
    return true;
}

void CZMQNotificationInterface::CloseAll()
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Shutdown notification interface\n");
    // No context means that no notifier was opened. A repeated call also ends here, because
    // pcontext is cleared below.
    if (!pcontext) return;
    {
        LOCK(m_notifiers_mutex);
        for (const std::shared_ptr<CZMQAbstractNotifier>& notifier : m_notifiers) {
            LogCategoryFormatted(RADuz::ZMQ, "zmq: Shutdown notifier %s at %s\n", notifier->GetType(), notifier->GetAddress());
            notifier->Close();
        }
    }
    // zmq_ctx_term blocks until the context's sockets are closed, so it has to follow the loop
    // above.
    zmq_ctx_term(pcontext);
    pcontext = nullptr;
}

void CZMQNotificationInterface::TryForEachAndRemoveFailed(const std::function<bool(CZMQAbstractNotifier&)>& fn)
{
    // Publishing runs without the list lock, so that the listing command never waits on a send or a block read.
    std::vector<std::shared_ptr<CZMQAbstractNotifier>> snapshot;
    {
        LOCK(m_notifiers_mutex);
        snapshot.assign(m_notifiers.begin(), m_notifiers.end());
    }
    for (const std::shared_ptr<CZMQAbstractNotifier>& notifier : snapshot) {
        if (fn(*notifier)) continue;
        // Close comes before the removal because a notifier may not be destroyed with its socket
        // pointer set. The snapshot keeps the object alive until this function returns, and the
        // loop goes on: if the second of three notifiers fails, the third still gets this event
        // and the next event reaches two.
        notifier->Close();
        LOCK(m_notifiers_mutex);
        m_notifiers.remove(notifier);
    }
}

void CZMQNotificationInterface::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    if (fInitialDownload || pindexNew == pindexFork) return; // in initial download, or only disconnections
    TryForEachAndRemoveFailed([pindexNew](CZMQAbstractNotifier& notifier) { return notifier.AnnounceTip(pindexNew); });
}

void CZMQNotificationInterface::TransactionAddedToMempool(const CTransactionRef& ptx, uint64_t mempool_sequence)
{
    const CTransaction& tx = *ptx;
    TryForEachAndRemoveFailed([&tx, mempool_sequence](CZMQAbstractNotifier& notifier) {
        // A false from the first call skips the second. Of the notifiers created above, the hash
        // and raw transaction types act on the first call and the sequence type on the second, so
        // one notifier sends at most one message here.
        return notifier.AnnounceTransaction(tx) && notifier.AnnounceMempoolAdd(tx, mempool_sequence);
    });
}

void CZMQNotificationInterface::TransactionRemovedFromMempool(const CTransactionRef& ptx, MemPoolRemovalReason /*reason*/, uint64_t mempool_sequence)
{
    const CTransaction& tx = *ptx;
    TryForEachAndRemoveFailed([&tx, mempool_sequence](CZMQAbstractNotifier& notifier) {
        return notifier.AnnounceMempoolRemove(tx, mempool_sequence);
    });
}

void CZMQNotificationInterface::BlockConnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexConnected)
{
    // Transactions go out in block order ahead of the block's own event. One that was announced on
    // entering the mempool is announced again here.
    for (const CTransactionRef& ptx : pblock->vtx) {
        const CTransaction& tx = *ptx;
        TryForEachAndRemoveFailed([&tx](CZMQAbstractNotifier& notifier) { return notifier.AnnounceTransaction(tx); });
    }
    TryForEachAndRemoveFailed([pindexConnected](CZMQAbstractNotifier& notifier) { return notifier.AnnounceBlockConnect(pindexConnected); });
}

void CZMQNotificationInterface::BlockDisconnected(const std::shared_ptr<const CBlock>& pblock, const CBlockIndex* pindexDisconnected)
{
    // The same transaction announcement as on connection, also in forward block order; only the
    // block event that follows tells the two cases apart.
    for (const CTransactionRef& ptx : pblock->vtx) {
        const CTransaction& tx = *ptx;
        TryForEachAndRemoveFailed([&tx](CZMQAbstractNotifier& notifier) { return notifier.AnnounceTransaction(tx); });
    }
    TryForEachAndRemoveFailed([pindexDisconnected](CZMQAbstractNotifier& notifier) { return notifier.AnnounceBlockDisconnect(pindexDisconnected); });
}
