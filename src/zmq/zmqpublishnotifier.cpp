/*
 * Publishes events as three-part ZeroMQ messages: a topic, a payload and a 4-byte little-endian
 * counter. The Announce methods build the payload and pass it to SendZmqMessage, which adds the
 * counter and sends through SendMultipart. Notifiers with the same address share one PUB socket,
 * tracked in g_publish_notifiers_by_address: the first to initialise creates and binds it, and the
 * last to close releases it. Initialize must therefore succeed before anything is sent, and Close
 * must run before a notifier is destroyed.
 */
#include <zmq/zmqpublishnotifier.h>

#include <chain.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <rpc/server.h>
#include <streams.h>
#include <sync.h>
#include <util/check.h>
#include <version.h>
#include <zmq/zmqutil.h>

#include <cstdarg>
#include <cstring>

#include <zmq.h>

// Holds plain pointers without owning them. A notifier is listed exactly while its socket is open:
// Initialize adds it as its last step and Close takes it out.
std::multimap<std::string, CZMQAbstractPublishNotifier*> g_publish_notifiers_by_address;

namespace {

// These go out as the first message part, whose leading bytes ZeroMQ matches against a
// subscriber's filters.
const char* const MSG_HASHBLOCK = "hashblock";
const char* const MSG_HASHTX = "hashtx";
const char* const MSG_RAWBLOCK = "rawblock";
const char* const MSG_RAWTX = "rawtx";
const char* const MSG_SEQUENCE = "sequence";

//! The hash's bytes in the order of its hex text.
void ReversedHash(const uint256& hash, uint8_t out[32])
{
    // Byte 0 of the hash lands in out[31] and byte 31 in out[0].
    for (unsigned int i = 0; i < 32; ++i) out[31 - i] = hash.begin()[i];
}

// The payload is the reversed hash, a one-byte label and, if sequence is non-null, that number as
// 8 little-endian bytes: 32 + 1 = 33 bytes without it, 32 + 1 + 8 = 41 with it.
bool SendSequenceMsg(CZMQAbstractPublishNotifier& notifier, const uint256& hash, char label, const uint64_t* sequence)
{
    uint8_t data[sizeof(uint256) + sizeof(label) + sizeof(uint64_t)];
    ReversedHash(hash, data);
    data[sizeof(uint256)] = static_cast<uint8_t>(label);
    size_t size = sizeof(uint256) + sizeof(label);
    if (sequence) {
        WriteLE64(data + size, *sequence);
        size += sizeof(uint64_t);
    }
    return notifier.SendZmqMessage(MSG_SEQUENCE, data, size);
}

} // namespace

// Sends one message made of (pointer, size) pairs, ended by a null pointer. Sizes among the
// variable arguments must be of type size_t, since va_arg reads them as such. Returns 0, or -1 at
// the first part that fails.
int SendMultipart(void* sock, const void* data, size_t size, ...)
{
    va_list args;
    va_start(args, size);

    while (true) {
        zmq_msg_t msg;
        if (zmq_msg_init_size(&msg, size) != 0) {
            LogZmqError("Unable to initialize ZMQ msg");
            va_end(args);
            return -1;
        }
        if (size > 0) std::memcpy(zmq_msg_data(&msg), data, size);

        // The next pointer is fetched before the current part is sent, because it decides whether
        // more parts are flagged. For topic, payload, counter and nullptr the flags are
        // ZMQ_SNDMORE, ZMQ_SNDMORE and 0.
        data = va_arg(args, const void*);
        const int rc = zmq_msg_send(&msg, sock, data ? ZMQ_SNDMORE : 0);
        if (rc == -1) {
            LogZmqError("Unable to send ZMQ msg");
            // After a failed send the message still belongs to the caller and must be released
            // here; after a successful one ZeroMQ has emptied it, so the close further down has
            // nothing left to free.
            zmq_msg_close(&msg);
            va_end(args);
            return -1;
        }
        zmq_msg_close(&msg);

        if (!data) break;
        size = va_arg(args, size_t);
    }
    va_end(args);
    return 0;
}

bool CZMQAbstractPublishNotifier::Initialize(void* context)
{
    Assert(!psocket);

    // Any listed notifier will do, since all those at one address hold the same socket. A second
    // bind to the address would fail, so the socket is shared and keeps the options set by its
    // creator.
    const auto existing = g_publish_notifiers_by_address.find(m_address);
    if (existing != g_publish_notifiers_by_address.end()) {
        LogCategoryFormatted(RADuz::ZMQ, "zmq: Reusing socket for address %s\n", m_address);
        LogCategoryFormatted(RADuz::ZMQ, "zmq: Outbound message high water mark for %s at %s is %d\n", m_type, m_address, m_send_hwm);
        psocket = existing->second->psocket;
        g_publish_notifiers_by_address.emplace(m_address, this);
        return true;
    }

    psocket = zmq_socket(context, ZMQ_PUB);
    if (!psocket) {
        LogZmqError("Failed to create socket");
        return false;
    }

    LogCategoryFormatted(RADuz::ZMQ, "zmq: Outbound message high water mark for %s at %s is %d\n", m_type, m_address, m_send_hwm);

    // Clearing psocket lets a later Close return at once and satisfies the destructor's check.
    const auto fail = [this](const char* text) {
        LogZmqError(text);
        zmq_close(psocket);
        psocket = nullptr;
        return false;
    };
    // ZeroMQ applies the high water mark to later binds only, so it is set before zmq_bind.
    if (zmq_setsockopt(psocket, ZMQ_SNDHWM, &m_send_hwm, sizeof(m_send_hwm)) != 0) {
        return fail("Failed to set outbound message high water mark");
    }
    const int keepalive = 1;
    if (zmq_setsockopt(psocket, ZMQ_TCP_KEEPALIVE, &keepalive, sizeof(keepalive)) != 0) {
        return fail("Failed to set SO_KEEPALIVE");
    }
    if (zmq_bind(psocket, m_address.c_str()) != 0) {
        return fail("Failed to bind address");
    }

    g_publish_notifiers_by_address.emplace(m_address, this);
    return true;
}

void CZMQAbstractPublishNotifier::Close()
{
    if (!psocket) return;

    // Counted before this notifier is erased, so 1 means that nobody else uses the socket. With 2
    // or more, only this notifier's entry and pointer go and the others keep publishing.
    const size_t count = g_publish_notifiers_by_address.count(m_address);
    const auto range = g_publish_notifiers_by_address.equal_range(m_address);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second == this) {
            g_publish_notifiers_by_address.erase(it);
            break;
        }
    }

    if (count == 1) {
        LogCategoryFormatted(RADuz::ZMQ, "zmq: Close socket at address %s\n", m_address);
        // Zero linger discards unsent messages, so ending the context does not wait for slow
        // subscribers.
        const int linger = 0;
        zmq_setsockopt(psocket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(psocket);
    }
    psocket = nullptr;
}

bool CZMQAbstractPublishNotifier::SendZmqMessage(const char* command, const void* data, size_t size)
{
    Assert(psocket);

    uint8_t sequence_le[4];
    // The counter is sent with its value before the increment and advances only after a successful
    // send: 258 goes out as the bytes 02 01 00 00.
    WriteLE32(sequence_le, m_sequence);
    if (SendMultipart(psocket, command, std::strlen(command), data, size, sequence_le, sizeof(sequence_le), nullptr) == -1) {
        return false;
    }
    ++m_sequence; // unsigned: wraps at 2^32
    return true;
}

bool CZMQPublishHashBlockNotifier::AnnounceTip(const CBlockIndex* pindex)
{
    const uint256 hash = pindex->GetBlockHash();
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish hashblock %s to %s\n", hash.ToHexText(), m_address);
    uint8_t data[32];
    ReversedHash(hash, data);
    return SendZmqMessage(MSG_HASHBLOCK, data, sizeof(data));
}

bool CZMQPublishHashTransactionNotifier::AnnounceTransaction(const CTransaction& transaction)
{
    const uint256 hash = transaction.GetHash();
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish hashtx %s to %s\n", hash.ToHexText(), m_address);
    uint8_t data[32];
    ReversedHash(hash, data);
    return SendZmqMessage(MSG_HASHTX, data, sizeof(data));
}

bool CZMQPublishRawBlockNotifier::AnnounceTip(const CBlockIndex* pindex)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish rawblock %s to %s\n", pindex->GetBlockHash().ToHexText(), m_address);

    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | RpcTxSerializeFlags());
    {
        // The chain lock covers the disk read and the serialisation, and is released before the
        // send.
        LOCK(g_chain_mutex);
        CBlock block;
        if (!ReadBlockFromDisk(block, pindex, Params().GetConsensus())) {
            LogZmqError("Can't read block from disk");
            // As with a failed send, false makes the interface close and drop this notifier.
            return false;
        }
        ss << block;
    }
    return SendZmqMessage(MSG_RAWBLOCK, ss.data(), ss.size());
}

bool CZMQPublishRawTransactionNotifier::AnnounceTransaction(const CTransaction& transaction)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish rawtx %s to %s\n", transaction.GetHash().ToHexText(), m_address);
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | RpcTxSerializeFlags());
    // The transaction is already in memory, so this needs neither the chain lock nor a disk read.
    ss << transaction;
    return SendZmqMessage(MSG_RAWTX, ss.data(), ss.size());
}

bool CZMQPublishSequenceNotifier::AnnounceBlockConnect(const CBlockIndex* pindex)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish sequence block connect %s to %s\n", pindex->GetBlockHash().ToHexText(), m_address);
    // Block events pass no number, so their payload ends after the label.
    return SendSequenceMsg(*this, pindex->GetBlockHash(), 'C', nullptr);
}

bool CZMQPublishSequenceNotifier::AnnounceBlockDisconnect(const CBlockIndex* pindex)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish sequence block disconnect %s to %s\n", pindex->GetBlockHash().ToHexText(), m_address);
    return SendSequenceMsg(*this, pindex->GetBlockHash(), 'D', nullptr);
}

bool CZMQPublishSequenceNotifier::AnnounceMempoolAdd(const CTransaction& transaction, uint64_t mempool_sequence)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish hashtx mempool acceptance %s to %s\n", transaction.GetHash().ToHexText(), m_address);
    // The label and the mempool number let a subscriber order this entry against removals, which
    // carry 'R' and a number of their own.
    return SendSequenceMsg(*this, transaction.GetHash(), 'A', &mempool_sequence);
}

bool CZMQPublishSequenceNotifier::AnnounceMempoolRemove(const CTransaction& transaction, uint64_t mempool_sequence)
{
    LogCategoryFormatted(RADuz::ZMQ, "zmq: Publish hashtx mempool removal %s to %s\n", transaction.GetHash().ToHexText(), m_address);
    return SendSequenceMsg(*this, transaction.GetHash(), 'R', &mempool_sequence);
}
