// A ZeroMQ notifier: one configured publication (type and endpoint) that the
// notification interface hands chain and mempool events to.
#ifndef VORN_ZMQ_ZMQABSTRACTNOTIFIER_H
#define VORN_ZMQ_ZMQABSTRACTNOTIFIER_H

#include <primitives/transaction.h>

#include <cstdint>
#include <string>

class CBlockIndex;

class CZMQAbstractNotifier
{
public:
    static constexpr int DEFAULT_ZMQ_SNDHWM{1000};

    CZMQAbstractNotifier() = default;
    /** A notifier must be closed (or never opened) before it is destroyed. */
    virtual ~CZMQAbstractNotifier();
    CZMQAbstractNotifier(const CZMQAbstractNotifier&) = delete;
    CZMQAbstractNotifier& operator=(const CZMQAbstractNotifier&) = delete;

    std::string GetType() const { return m_type; }
    void SetType(const std::string& type) { m_type = type; }
    std::string GetAddress() const { return m_address; }
    void SetAddress(const std::string& address) { m_address = address; }
    int GetOutboundMessageHighWaterMark() const { return m_send_hwm; }
    /** Negative values leave the mark unchanged. */
    void SetOutboundMessageHighWaterMark(int send_hwm)
    {
        if (send_hwm >= 0) m_send_hwm = send_hwm;
    }

    /** Opens (or shares) the socket in the context. */
    virtual bool Initialize(void* context) = 0;
    virtual void Close() = 0;

    // The announcements: true when sent or when this notifier does not publish the event.
    virtual bool AnnounceTip(const CBlockIndex* pindex);
    virtual bool AnnounceBlockConnect(const CBlockIndex* pindex);
    virtual bool AnnounceBlockDisconnect(const CBlockIndex* pindex);
    virtual bool AnnounceMempoolAdd(const CTransaction& transaction, uint64_t mempool_sequence);
    virtual bool AnnounceMempoolRemove(const CTransaction& transaction, uint64_t mempool_sequence);
    virtual bool AnnounceTransaction(const CTransaction& transaction);

protected:
    void* psocket{nullptr};
    std::string m_type;
    std::string m_address;
    int m_send_hwm{DEFAULT_ZMQ_SNDHWM};
};

#endif // VORN_ZMQ_ZMQABSTRACTNOTIFIER_H
