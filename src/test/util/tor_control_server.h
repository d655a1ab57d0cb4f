// A scripted Tor control port on 127.0.0.1 (port 0) that runs on the test's
// libevent loop: it records every command line and answers from a script.
#ifndef VORN_TEST_UTIL_TOR_CONTROL_SERVER_H
#define VORN_TEST_UTIL_TOR_CONTROL_SERVER_H

#include <util/time.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>

class FakeTorControlServer
{
public:
    /** Reply text for a command line (sent as is, so it carries its own line ends); empty sends nothing. */
    using Script = std::function<std::string(const std::string& command)>;

    FakeTorControlServer(struct event_base* base, Script script) : m_base(base), m_script(std::move(script))
    {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = 0;
        m_listener = evconnlistener_new_bind(base, AcceptCb, this, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE, -1,
                                             reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        sockaddr_in bound{};
        socklen_t len = sizeof(bound);
        getsockname(evconnlistener_get_fd(m_listener), reinterpret_cast<sockaddr*>(&bound), &len);
        m_port = ntohs(bound.sin_port);
    }
    ~FakeTorControlServer()
    {
        DropClient();
        evconnlistener_free(m_listener);
    }
    FakeTorControlServer(const FakeTorControlServer&) = delete;
    FakeTorControlServer& operator=(const FakeTorControlServer&) = delete;

    std::string Target() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::vector<std::string>& Commands() const { return m_commands; }
    int Connections() const { return m_connections; }
    bool HasClient() const { return m_client != nullptr; }
    void SetScript(Script script) { m_script = std::move(script); }

    /** Sends raw bytes to the connected client. */
    void Send(const std::string& bytes)
    {
        if (m_client) evbuffer_add(bufferevent_get_output(m_client), bytes.data(), bytes.size());
    }
    /** Closes the connection to the client (it sees the end of the stream). */
    void DropClient()
    {
        if (m_client) bufferevent_free(m_client);
        m_client = nullptr;
    }
    /** Whether the last command starts with prefix. */
    bool LastCommandStartsWith(const std::string& prefix) const
    {
        return !m_commands.empty() && m_commands.back().rfind(prefix, 0) == 0;
    }

private:
    struct event_base* m_base;
    Script m_script;
    struct evconnlistener* m_listener{nullptr};
    struct bufferevent* m_client{nullptr};
    uint16_t m_port{0};
    int m_connections{0};
    std::vector<std::string> m_commands;

    static void AcceptCb(struct evconnlistener*, evutil_socket_t fd, struct sockaddr*, int, void* ctx)
    {
        auto* self = static_cast<FakeTorControlServer*>(ctx);
        self->DropClient();
        self->m_client = bufferevent_socket_new(self->m_base, fd, BEV_OPT_CLOSE_ON_FREE);
        bufferevent_setcb(self->m_client, ReadCb, nullptr, EventCb, self);
        bufferevent_enable(self->m_client, EV_READ | EV_WRITE);
        ++self->m_connections;
    }
    static void ReadCb(struct bufferevent* bev, void* ctx)
    {
        auto* self = static_cast<FakeTorControlServer*>(ctx);
        size_t n = 0;
        char* line;
        while (bev == self->m_client && (line = evbuffer_readln(bufferevent_get_input(bev), &n, EVBUFFER_EOL_CRLF_STRICT))) {
            std::string cmd(line, n);
            free(line);
            self->m_commands.push_back(cmd);
            const std::string reply = self->m_script ? self->m_script(cmd) : std::string{};
            self->Send(reply);
        }
    }
    static void EventCb(struct bufferevent* bev, short what, void* ctx)
    {
        auto* self = static_cast<FakeTorControlServer*>(ctx);
        if ((what & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) && bev == self->m_client) self->DropClient();
    }
};

/** Runs the loop until pred holds; false when it still does not after a generous wall-clock bound. */
inline bool RunLoopUntil(struct event_base* base, const std::function<bool()>& pred, int max_ms = 10000)
{
    struct event* tick = event_new(base, -1, EV_PERSIST, [](evutil_socket_t, short, void*) {}, nullptr);
    const timeval tv{0, 5000};
    event_add(tick, &tv);
    const int64_t deadline = GetTimeMillis() + max_ms;
    bool ok = pred();
    while (!ok && GetTimeMillis() < deadline) {
        event_base_loop(base, EVLOOP_ONCE);
        ok = pred();
    }
    event_free(tick);
    return ok;
}

#endif // VORN_TEST_UTIL_TOR_CONTROL_SERVER_H
