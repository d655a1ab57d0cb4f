/*
 * Gives each announcement a default that reports success, so a derived notifier overrides just the
 * events it publishes and is not dropped for the others; the destructor insists that the socket
 * pointer was cleared beforehand.
 */
#include <zmq/zmqabstractnotifier.h>

#include <util/check.h>

CZMQAbstractNotifier::~CZMQAbstractNotifier() { Assert(!psocket); }

bool CZMQAbstractNotifier::AnnounceTip(const CBlockIndex* /*pindex*/) { return true; }
bool CZMQAbstractNotifier::AnnounceBlockConnect(const CBlockIndex* /*pindex*/) { return true; }
bool CZMQAbstractNotifier::AnnounceBlockDisconnect(const CBlockIndex* /*pindex*/) { return true; }
bool CZMQAbstractNotifier::AnnounceMempoolAdd(const CTransaction& /*transaction*/, uint64_t /*mempool_sequence*/) { return true; }
bool CZMQAbstractNotifier::AnnounceMempoolRemove(const CTransaction& /*transaction*/, uint64_t /*mempool_sequence*/) { return true; }
bool CZMQAbstractNotifier::AnnounceTransaction(const CTransaction& /*transaction*/) { return true; }
