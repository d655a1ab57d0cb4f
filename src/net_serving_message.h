// Queuing of a reply built at the peer's common version, for the serving handlers.
#ifndef VORN_NET_SERVING_MESSAGE_H
#define VORN_NET_SERVING_MESSAGE_H

#include <net.h>
#include <streams.h>

#include <utility>

template <typename... Args>
void QueueServingReply(CConnman& connman, CNode& node, const char* type, Args&&... args)
{
    CSerializedMessage msg;
    msg.m_message_type = type;
    CVectorWriter(STREAM_TYPE_NETWORK, node.nCommonVersion, msg.m_payload, 0, std::forward<Args>(args)...);
    connman.QueueMessage(&node, std::move(msg));
}

#endif // VORN_NET_SERVING_MESSAGE_H
