// Name resolution and address parsing, the proxy table, socket connections
// with bounded waits, and the SOCKS5 client.
#ifndef VORN_NETBASE_H
#define VORN_NETBASE_H

#include <compat/sockets.h>
#include <netaddress.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>


static constexpr int DEFAULT_CONNECT_TIMEOUT = 5000;
static constexpr bool DEFAULT_NAME_LOOKUP = true;
/** Deadline of one InterruptibleRecv call. */
static constexpr int64_t DEFAULT_RECV_TIMEOUT_MS = 20 * 1000;
/** Longest single wait inside InterruptibleRecv, so that an interrupt is seen within about a second. */
static constexpr int64_t MAX_RECV_WAIT_MS = 1000;

// ----- networks and names -----

std::string GetNetworkName(Network net);
/** "ipv4", "ipv6", "onion" and the deprecated "tor", in any letter case; NET_UNROUTABLE otherwise. */
Network NetworkFromName(const std::string& name);

// ----- resolution -----

/** One entry of a resolver answer. */
struct ResolvedAddress {
    int family{AF_UNSPEC};
    socklen_t addrlen{0};
    struct sockaddr_storage addr {};
};

/**
 * The system resolver as LookupIntern calls it: the name, the getaddrinfo
 * flags (AI_ADDRCONFIG or AI_NUMERICHOST); returns getaddrinfo's code and
 * fills the answer in resolver order. Tests replace it to feed answers.
 */
using ResolverFn = std::function<int(const std::string& name, int ai_flags, std::vector<ResolvedAddress>& out)>;
extern ResolverFn g_address_resolver;
/** The getaddrinfo-backed resolver that g_address_resolver holds at start. */
int SystemResolve(const std::string& name, int ai_flags, std::vector<ResolvedAddress>& out);

bool LookupIntern(const std::string& name, std::vector<CNetAddr>& out, unsigned int max_results, bool allow_lookup);
bool ResolveHostAddrs(const std::string& name, std::vector<CNetAddr>& out, unsigned int max_results, bool allow_lookup);
bool ResolveHostAddr(const std::string& name, CNetAddr& out, bool allow_lookup);
bool ResolveServices(const std::string& name, std::vector<CService>& out, int default_port, bool allow_lookup,
                     unsigned int max_results);
bool ResolveService(const std::string& name, CService& out, int default_port, bool allow_lookup);
/** Numeric forms only; the default (invalid) service on any failure. */
CService ParseNumericService(const std::string& name, int default_port);
[[nodiscard]] bool ParseSubNet(const std::string& text, CSubNet& out);

// ----- proxy table -----

class proxyType
{
public:
    proxyType() = default;
    explicit proxyType(const CService& proxy_in, bool randomize_credentials_in = false)
        : proxy(proxy_in), randomize_credentials(randomize_credentials_in) {}

    bool IsWellFormed() const { return proxy.IsWellFormed(); }

    CService proxy;
    bool randomize_credentials{false};
};

// REQUIRES: 0 <= net < NET_MAX.
bool SetProxy(Network net, const proxyType& proxy);
// REQUIRES: 0 <= net < NET_MAX.
bool GetProxy(Network net, proxyType& out);
bool IsProxyAddress(const CNetAddr& addr);
bool ConfigureNameProxy(const proxyType& proxy);
bool NameProxyConfigured();
bool ReadNameProxy(proxyType& out);

// ----- sockets -----

enum class RecvOutcome {
    Ok = 0,
    Timeout = 1,
    Disconnected = 2,
    NetworkError = 3,
    Interrupted = 4,
};

SOCKET CreateSocket(const CService& service);
bool ConnectDirect(const CService& service, const SOCKET& sock, int timeout_ms, bool manual);
bool CloseSocket(SOCKET& sock);
bool SetNonBlocking(const SOCKET& sock, bool on);
bool EnableNoDelay(const SOCKET& sock);
std::string SocketErrorText(int err);
/** Receives exactly len bytes, waiting at most timeout_ms from the call. */
RecvOutcome InterruptibleRecv(uint8_t* data, size_t len, SOCKET sock, int64_t timeout_ms = DEFAULT_RECV_TIMEOUT_MS);
void SetSocks5Interrupt(bool interrupt);
struct timeval MillisToTimeval(int64_t millis);

/**
 * Descriptors from ceiling on are kept for the node's own files (block, undo
 * and database files): a socket accepted from the network with a number at or
 * above it is closed at once. Set at start-up from the open-file limit; until
 * then (and with a negative value) there is no ceiling.
 */
void SetAcceptedSocketCeiling(int ceiling);
/** Whether an accepted socket took a descriptor of the files' reserve. */
bool AcceptedSocketInFileReserve(SOCKET sock);
/** Whether accept(2) failed for want of descriptors or memory: the listener should pause rather than retry. */
bool IsAcceptResourceError(int err);

// ----- SOCKS5 -----

struct Socks5Credentials {
    std::string username;
    std::string password;
};

std::string Socks5ReplyText(uint8_t code);

/** Asks the proxy on sock to connect to dest:port; each receive waits at most recv_timeout_ms. */
bool Socks5(const std::string& dest, uint16_t port, const Socks5Credentials* auth, const SOCKET& sock,
            int64_t recv_timeout_ms = DEFAULT_RECV_TIMEOUT_MS);

/**
 * Connects sock to the proxy and through it to dest:port. proxy_connection_failed
 * is set only when the proxy itself could not be reached.
 */
bool ConnectViaProxy(const proxyType& proxy, const std::string& dest, uint16_t port, const SOCKET& sock, int timeout_ms,
                     bool& proxy_connection_failed);

#endif // VORN_NETBASE_H
