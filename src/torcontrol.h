// Tor control: the line protocol over the control port, and the controller
// that authenticates and publishes the node as an onion service.
#ifndef VORN_TORCONTROL_H
#define VORN_TORCONTROL_H

#include <fs.h>
#include <netaddress.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <event2/util.h>

struct bufferevent;
struct event;
struct event_base;

/** Address and port of the Tor control port when -torcontrol is not given. */
extern const std::string TOR_CONTROL_DEFAULT_TARGET;
/** HMAC-SHA256 key of the server's proof in SAFECOOKIE authentication (a Tor protocol constant, not a secret). */
extern const std::string TOR_SAFECOOKIE_SERVER_KEY;
/** HMAC-SHA256 key of the controller's proof in SAFECOOKIE authentication (a Tor protocol constant). */
extern const std::string TOR_SAFECOOKIE_CLIENT_KEY;

/** More than this many bytes without a line end close the control connection. */
static constexpr size_t TOR_MAX_LINE_LENGTH = 100000;
/** First reconnection delay, restored on every successful connect. */
static constexpr float TOR_RECONNECT_DELAY_START = 1.0f;
/** Growth of the reconnection delay after each scheduled attempt. */
static constexpr float TOR_RECONNECT_DELAY_FACTOR = 1.5f;
/** Upper bound of the reconnection delay, in seconds. */
static constexpr float TOR_RECONNECT_DELAY_MAX = 600.0f;
/** Size the authentication cookie file must have. */
static constexpr int TOR_COOKIE_BYTES = 32;
/** Size of the client nonce, and the size the server nonce must have. */
static constexpr int TOR_NONCE_BYTES = 32;
/** The cached onion-service key, in the chain's data directory. */
static const char* const TOR_ONION_KEY_FILE = "onion_v3_private_key";

/** One complete reply: its status code and the data of each line. */
class TorControlReply
{
public:
    int code{0};
    std::vector<std::string> lines;

    void Clear()
    {
        code = 0;
        lines.clear();
    }
};

/** One connection to a Tor control port, driven by a libevent loop; never blocks. */
class TorControlConnection
{
public:
    using ConnectionCB = std::function<void(TorControlConnection&)>;
    using ReplyHandlerCB = std::function<void(TorControlConnection&, const TorControlReply&)>;

    explicit TorControlConnection(struct event_base* base);
    ~TorControlConnection();
    TorControlConnection(const TorControlConnection&) = delete;
    TorControlConnection& operator=(const TorControlConnection&) = delete;

    /** Closes any current socket and starts connecting to target ("ip:port" or "[ipv6]:port"). */
    bool Open(const std::string& target, const ConnectionCB& connected, const ConnectionCB& disconnected);
    /** Closes the socket and drops the unanswered handlers and any partial reply; calls no callback. */
    void Close();
    /** Queues the command and its reply handler; false while there is no socket. */
    bool SendCommand(const std::string& cmd, const ReplyHandlerCB& reply_handler);

    /** Receives asynchronous notifications (codes 600 and up). */
    ReplyHandlerCB m_async_handler;

private:
    ConnectionCB m_on_connected;
    ConnectionCB m_on_disconnected;
    struct event_base* m_base;
    struct bufferevent* m_bev{nullptr};
    TorControlReply m_message;
    std::deque<ReplyHandlerCB> m_reply_handlers;

    static void readcb(struct bufferevent* bev, void* ctx);
    static void eventcb(struct bufferevent* bev, short what, void* ctx);
};

/** Splits a reply line at its first space: the first word and the rest. */
std::pair<std::string, std::string> SplitReplyLine(const std::string& s);
/** KEY=VALUE pairs with quoted and escaped values; an empty map when malformed. */
std::map<std::string, std::string> ParseReplyMapping(const std::string& s);
/** Reads the file in 128-byte chunks, stopping after the chunk that passes max_size. */
std::pair<bool, std::string> ReadWholeFile(const fs::path& path, size_t max_size = std::numeric_limits<size_t>::max());
/** HMAC-SHA256 keyed with key over cookie, client nonce and server nonce. */
std::vector<uint8_t> SafeCookieHmac(const std::string& key, const std::vector<uint8_t>& cookie,
                                    const std::vector<uint8_t>& client_nonce, const std::vector<uint8_t>& server_nonce);

/** What the onion-service controller takes from the options, read once before it starts. */
struct TorControlOptions {
    //! "-torcontrol": the control port.
    std::string control_target{TOR_CONTROL_DEFAULT_TARGET};
    //! "-torpassword": authenticate with it when the port offers HASHEDPASSWORD.
    std::string password;
    //! "-onion" (or "-noonion") given: onion connections keep the proxy and reachability it set.
    bool onion_proxy_given{false};
};

/** Keeps the node published as an onion service through the Tor control port. */
class TorController
{
public:
    TorController(struct event_base* base, const TorControlOptions& options, const CService& target);
    ~TorController();
    TorController(const TorController&) = delete;
    TorController& operator=(const TorController&) = delete;

    /** Path of the cached onion-service key. */
    static fs::path GetPrivateKeyFile();

    /** Reopens the control connection (the reconnection timer's action). */
    void Reconnect();
    /** The delay the next lost connection will wait before reconnecting, in seconds. */
    float NextReconnectDelay() const { return m_reconnect_delay; }
    /** The published onion service; invalid while nothing is published. */
    const CService& Service() const { return m_service; }
    /** The control connection, for commands sent beside the controller's own. */
    TorControlConnection& Connection() { return m_conn; }

private:
    struct event_base* m_base;
    const std::string m_tor_control_target;
    const std::string m_tor_password;
    const bool m_onion_proxy_given;
    TorControlConnection m_conn;
    std::string m_private_key;
    std::string m_service_id;
    struct event* m_reconnect_ev{nullptr};
    float m_reconnect_delay{TOR_RECONNECT_DELAY_START};
    CService m_service;
    const CService m_target;
    std::vector<uint8_t> m_cookie;
    std::vector<uint8_t> m_client_nonce;

    void OnConnected(TorControlConnection& conn);
    void OnDisconnected(TorControlConnection& conn);
    void OnProtocolInfo(TorControlConnection& conn, const TorControlReply& reply);
    void OnAuthChallenge(TorControlConnection& conn, const TorControlReply& reply);
    void OnAuthenticated(TorControlConnection& conn, const TorControlReply& reply);
    void OnAddOnion(TorControlConnection& conn, const TorControlReply& reply);
    static void reconnect_cb(evutil_socket_t fd, short what, void* arg);
};

/** Starts the "torcontrol" thread publishing an onion service that forwards to target. */
void StartTorControl(CService onion_service_target, TorControlOptions options);
/** Breaks the thread's event loop; safe from any thread. */
void InterruptTorController();
/** Joins the thread and frees its event base. */
void StopTorController();
/** 127.0.0.1 at the selected chain's onion-service target port. */
CService DefaultOnionTarget();

#endif // VORN_TORCONTROL_H
