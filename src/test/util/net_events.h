// A recording stand-in for the protocol logic behind NetEventsInterface: it
// notes every node it is told about, takes received messages off the process
// queue one per call as the message loop does, and can run a hook per message.
#ifndef VORN_TEST_UTIL_NET_EVENTS_H
#define VORN_TEST_UTIL_NET_EVENTS_H

#include <net.h>
#include <sync.h>
#include <test/util/wait.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct ReceivedMessage {
    NodeId node;
    std::string type;
    std::vector<unsigned char> payload;
};

class RecordingNetEvents final : public NetEventsInterface
{
public:
    /** Runs on the message thread for each message taken off a node's queue. */
    std::function<void(CNode*, const ReceivedMessage&)> on_message;
    /** Runs in InitializeNode (for example to queue a first message). */
    std::function<void(CNode*)> on_initialize;
    /** Runs in FinalizeNode, on the thread that deletes the node. */
    std::function<void(const CNode&)> on_finalize;
    /** Whether FinalizeNode asks for the address to be recorded as connected. */
    bool update_connection_time{false};
    /** While false, ProcessMessages leaves the queues alone. */
    std::atomic<bool> process{true};

    bool ProcessMessages(CNode* pnode, std::atomic<bool>&) override
    {
        if (!process) return false;
        std::optional<CNetMessage> msg;
        bool more = false;
        {
            LOCK(pnode->cs_processQueue);
            if (pnode->vProcessQueue.empty()) return false;
            msg.emplace(std::move(pnode->vProcessQueue.front()));
            pnode->vProcessQueue.pop_front();
            pnode->nProcessQueueBytes -= msg->m_wire_size;
            pnode->fRecvPaused = pnode->nProcessQueueBytes > m_recv_flood_limit;
            more = !pnode->vProcessQueue.empty();
        }
        ReceivedMessage rec{pnode->nNodeId, msg->m_message_type,
                            std::vector<unsigned char>(msg->m_payload.begin(), msg->m_payload.end())};
        if (on_message) on_message(pnode, rec);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_messages.push_back(rec);
        }
        m_cv.notify_all();
        return more;
    }

    bool SendMessages(CNode*) override
    {
        send_passes++;
        return true;
    }

    void InitializeNode(CNode* pnode) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_initialized.insert(pnode->nNodeId);
        }
        if (on_initialize) on_initialize(pnode);
        m_cv.notify_all();
    }

    void FinalizeNode(const CNode& node, bool& update) override
    {
        update = update_connection_time;
        if (on_finalize) on_finalize(node);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finalized.insert(node.nNodeId);
        }
        m_cv.notify_all();
    }

    void SetRecvFloodLimit(size_t limit) { m_recv_flood_limit = limit; }

    std::vector<ReceivedMessage> Messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::set<NodeId> Initialized()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_initialized;
    }
    std::set<NodeId> Finalized()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finalized;
    }

    /** Waits until pred (called under the recorder's lock) holds; false on timeout. */
    bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds{10})
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!pred()) {
            if (m_cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds{20})) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline) {
                return pred();
            }
        }
        return true;
    }
    size_t MessageCountLocked() const { return m_messages.size(); }
    bool InitializedLocked(NodeId id) const { return m_initialized.count(id) > 0; }
    bool FinalizedLocked(NodeId id) const { return m_finalized.count(id) > 0; }

    std::atomic<int> send_passes{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<ReceivedMessage> m_messages;
    std::set<NodeId> m_initialized;
    std::set<NodeId> m_finalized;
    size_t m_recv_flood_limit{5000 * 1000};
};

#endif // VORN_TEST_UTIL_NET_EVENTS_H
