// A ZeroMQ subscriber on its own context for tests and benchmarks of the
// node's publications: receives three-frame messages (topic, body, 4-byte
// little-endian sequence).
#ifndef VORN_TEST_UTIL_ZMQ_SUBSCRIBER_H
#define VORN_TEST_UTIL_ZMQ_SUBSCRIBER_H

#include <crypto/common.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zmq.h>

struct ZmqMessage {
    std::string topic;
    std::vector<uint8_t> body;
    uint32_t sequence{0};
    //! The number of frames the message had.
    int frames{0};
};

class ZmqSubscriber
{
public:
    /** Subscribes to every topic at the endpoint. */
    explicit ZmqSubscriber(const std::string& endpoint)
    {
        m_context = zmq_ctx_new();
        m_socket = zmq_socket(m_context, ZMQ_SUB);
        const int no_limit = 0;
        zmq_setsockopt(m_socket, ZMQ_RCVHWM, &no_limit, sizeof(no_limit));
        if (!m_socket || zmq_setsockopt(m_socket, ZMQ_SUBSCRIBE, "", 0) != 0 || zmq_connect(m_socket, endpoint.c_str()) != 0) {
            throw std::runtime_error("cannot subscribe to " + endpoint);
        }
    }
    ~ZmqSubscriber()
    {
        const int linger = 0;
        zmq_setsockopt(m_socket, ZMQ_LINGER, &linger, sizeof(linger));
        zmq_close(m_socket);
        zmq_ctx_term(m_context);
    }
    ZmqSubscriber(const ZmqSubscriber&) = delete;
    ZmqSubscriber& operator=(const ZmqSubscriber&) = delete;

    /** The next message, or nothing when none arrives within the time-out. */
    std::optional<ZmqMessage> Receive(int timeout_ms)
    {
        zmq_pollitem_t item{m_socket, 0, ZMQ_POLLIN, 0};
        if (zmq_poll(&item, 1, timeout_ms) <= 0) return std::nullopt;
        ZmqMessage message;
        std::vector<std::vector<uint8_t>> frames;
        int more = 1;
        while (more) {
            zmq_msg_t frame;
            zmq_msg_init(&frame);
            if (zmq_msg_recv(&frame, m_socket, 0) < 0) {
                zmq_msg_close(&frame);
                throw std::runtime_error("receive failed");
            }
            const auto* data = static_cast<const uint8_t*>(zmq_msg_data(&frame));
            frames.emplace_back(data, data + zmq_msg_size(&frame));
            more = zmq_msg_more(&frame);
            zmq_msg_close(&frame);
        }
        message.frames = static_cast<int>(frames.size());
        if (!frames.empty()) message.topic.assign(frames[0].begin(), frames[0].end());
        if (frames.size() > 1) message.body = frames[1];
        if (frames.size() > 2 && frames[2].size() == 4) message.sequence = ReadLE32(frames[2].data());
        return message;
    }

private:
    void* m_context{nullptr};
    void* m_socket{nullptr};
};

#endif // VORN_TEST_UTIL_ZMQ_SUBSCRIBER_H
