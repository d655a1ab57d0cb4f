// The publishing notifiers: each sends three-frame messages (topic, body,
// 4-byte little-endian sequence) on a publish socket shared by every
// notifier configured with the same endpoint text.
#ifndef VORN_ZMQ_ZMQPUBLISHNOTIFIER_H
#define VORN_ZMQ_ZMQPUBLISHNOTIFIER_H

#include <zmq/zmqabstractnotifier.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

class CZMQAbstractPublishNotifier : public CZMQAbstractNotifier
{
public:
    bool Initialize(void* context) override;
    void Close() override;

    /** Sends topic, body and the sequence number; on success the sequence advances (wrapping at 2^32). */
    bool SendZmqMessage(const char* command, const void* data, size_t size);

    uint32_t Sequence() const { return m_sequence; }

protected:
    //! Messages sent successfully so far by this notifier.
    uint32_t m_sequence{0};
};

class CZMQPublishHashBlockNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool AnnounceTip(const CBlockIndex* pindex) override;
};

class CZMQPublishHashTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool AnnounceTransaction(const CTransaction& transaction) override;
};

class CZMQPublishRawBlockNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool AnnounceTip(const CBlockIndex* pindex) override;
};

class CZMQPublishRawTransactionNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool AnnounceTransaction(const CTransaction& transaction) override;
};

class CZMQPublishSequenceNotifier : public CZMQAbstractPublishNotifier
{
public:
    bool AnnounceBlockConnect(const CBlockIndex* pindex) override;
    bool AnnounceBlockDisconnect(const CBlockIndex* pindex) override;
    bool AnnounceMempoolAdd(const CTransaction& transaction, uint64_t mempool_sequence) override;
    bool AnnounceMempoolRemove(const CTransaction& transaction, uint64_t mempool_sequence) override;
};

/** The publish notifiers by endpoint address; the first of each address created the socket. */
extern std::multimap<std::string, CZMQAbstractPublishNotifier*> g_publish_notifiers_by_address;

/**
 * Sends the (data, size) pairs that follow the socket as one multi-part
 * message; the list ends with a null data pointer. 0 on success, -1 on failure.
 */
int SendMultipart(void* sock, const void* data, size_t size, ...);

#endif // VORN_ZMQ_ZMQPUBLISHNOTIFIER_H
