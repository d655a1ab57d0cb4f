/*
 * Turns host, service and subnet text into addresses, keeps the process-wide proxy settings, and
 * opens outgoing TCP connections directly or through a SOCKS5 proxy. Text lookups funnel into
 * LookupIntern, which decodes onion names itself and hands the rest to g_address_resolver. A
 * connection starts with CreateSocket, whose non-blocking socket goes to ConnectDirect or
 * ConnectViaProxy; the latter reaches the proxy through ConnectDirect and then runs the Socks5
 * handshake. Proxy settings sit behind g_proxy_mutex, while the interrupt flag and isolation
 * counter are atomics. The connect functions leave the socket open on failure, so closing it stays
 * with the caller.
 */
#include <netbase.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/string.h>
#include <util/time.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstring>

#ifndef WIN32
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>
#endif

// ----- networks and names -----

std::string GetNetworkName(Network net)
{
    // There is no default case, so a compiler can warn when a new enumerator lacks a name. NET_MAX
    // is a count rather than a network and ends in the assert.
    switch (net) {
    case NET_UNROUTABLE: return "unroutable";
    case NET_IPV4: return "ipv4";
    case NET_IPV6: return "ipv6";
    case NET_ONION: return "onion";
    case NET_I2P: return "i2p";
    case NET_CJDNS: return "cjdns";
    case NET_INTERNAL: return "internal";
    case NET_MAX: break;
    }
    assert(false);
    return {};
}

// Case-insensitive, but not the inverse of GetNetworkName: "i2p", "cjdns" and "internal" give
// NET_UNROUTABLE, which doubles as the answer for an unrecognised name.
Network NetworkFromName(const std::string& name)
{
    const std::string net = AsciiLowercase(name);
    if (net == "ipv4") return NET_IPV4;
    if (net == "ipv6") return NET_IPV6;
    if (net == "onion") return NET_ONION;
    if (net == "tor") {
        LogFormatted("Warning: net name 'tor' is deprecated and will be removed in the future. You should use 'onion' instead.\n");
        return NET_ONION;
    }
    return NET_UNROUTABLE;
}

// ----- resolution -----

int SystemResolve(const std::string& name, int ai_flags, std::vector<ResolvedAddress>& out)
{
    // Appends to out without clearing it and returns the getaddrinfo code, 0 meaning success.
    // Fixing the socket type and protocol keeps getaddrinfo from listing the same address once per
    // socket type.
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = ai_flags;
    struct addrinfo* res = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
    // On failure there is no result list to free, so returning here leaks nothing.
    if (rc != 0) return rc;
    for (const struct addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        ResolvedAddress entry;
        entry.family = ai->ai_family;
        // The copy is bounded by the storage in the entry; the family-specific minimum length is
        // checked later, in LookupIntern.
        entry.addrlen = std::min<socklen_t>(ai->ai_addrlen, sizeof(entry.addr));
        if (ai->ai_addr) std::memcpy(&entry.addr, ai->ai_addr, entry.addrlen);
        out.push_back(entry);
    }
    freeaddrinfo(res);
    return 0;
}

// LookupIntern resolves through this variable, so replacing it redirects every lookup in this
// code. It has no lock: swap it only while no other thread is resolving.
ResolverFn g_address_resolver = SystemResolve;

// Common end point of the host and service lookups. Clears out first, so a false return leaves it
// empty; max_results == 0 means no limit.
bool LookupIntern(const std::string& name, std::vector<CNetAddr>& out, unsigned int max_results, bool allow_lookup)
{
    out.clear();
    // An embedded NUL would cut the name short at c_str(), and a different host than the one given
    // would be resolved.
    if (!ValidAsCString(name)) return false;

    // Onion names are encodings of addresses, never resolved.
    CNetAddr onion;
    if (onion.ParseOnionName(name)) {
        out.push_back(onion);
        return true;
    }

    std::vector<ResolvedAddress> answer;
    // AI_NUMERICHOST restricts the resolver to literal addresses, so without allow_lookup no DNS
    // query is sent. AI_ADDRCONFIG asks only for address families that this host has configured.
    if (g_address_resolver(name, allow_lookup ? AI_ADDRCONFIG : AI_NUMERICHOST, answer) != 0) return false;

    for (const ResolvedAddress& entry : answer) {
        // Counts accepted addresses, not resolver entries: a skipped internal address does not use
        // up the limit.
        if (max_results != 0 && out.size() >= max_results) break;
        CNetAddr resolved;
        if (entry.family == AF_INET) {
            // The length must cover the whole structure before the storage is read as that type.
            assert(size_t(entry.addrlen) >= sizeof(sockaddr_in));
            resolved = CNetAddr(reinterpret_cast<const struct sockaddr_in*>(&entry.addr)->sin_addr);
        } else if (entry.family == AF_INET6) {
            assert(size_t(entry.addrlen) >= sizeof(sockaddr_in6));
            const auto* s6 = reinterpret_cast<const struct sockaddr_in6*>(&entry.addr);
            resolved = CNetAddr(s6->sin6_addr, s6->sin6_scope_id);
        }
        // A resolver must never hand out an internal placeholder.
        if (resolved.IsInternalNet()) continue;
        out.push_back(resolved);
    }
    return !out.empty();
}

bool ResolveHostAddrs(const std::string& name, std::vector<CNetAddr>& out, unsigned int max_results, bool allow_lookup)
{
    // The emptiness test has to come before front() and back(), which are undefined on an empty
    // string.
    if (!ValidAsCString(name) || name.empty()) return false;
    std::string host = name;
    // Strips the brackets of a literal such as "[::1]", leaving "::1" for the resolver. Both
    // brackets must be present, otherwise the text is passed on as it is.
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return LookupIntern(host, out, max_results, allow_lookup);
}

bool ResolveHostAddr(const std::string& name, CNetAddr& out, bool allow_lookup)
{
    if (!ValidAsCString(name)) return false;
    std::vector<CNetAddr> addrs;
    if (!ResolveHostAddrs(name, addrs, 1, allow_lookup)) return false;
    out = addrs.front();
    return true;
}

bool ResolveServices(const std::string& name, std::vector<CService>& out, int default_port, bool allow_lookup,
                     unsigned int max_results)
{
    if (name.empty() || !ValidAsCString(name)) return false;
    int port = default_port;
    std::string host;
    SeparateHostPort(name, port, host);

    std::vector<CNetAddr> addrs;
    if (!LookupIntern(host, addrs, max_results, allow_lookup)) return false;
    // out is cleared only once the lookup has succeeded, so a failed call leaves the caller's list
    // as it was.
    out.clear();
    out.reserve(addrs.size());
    for (const CNetAddr& addr : addrs) out.emplace_back(addr, uint16_t(port));
    return true;
}

bool ResolveService(const std::string& name, CService& out, int default_port, bool allow_lookup)
{
    if (!ValidAsCString(name)) return false;
    std::vector<CService> services;
    if (!ResolveServices(name, services, default_port, allow_lookup, 1)) return false;
    out = services.front();
    return true;
}

// Never queries DNS, though onion names still work because they are decoded locally. Failure
// yields a default CService, so callers must test the result instead of expecting an error.
CService ParseNumericService(const std::string& name, int default_port)
{
    if (!ValidAsCString(name)) return {};
    CService service;
    if (!ResolveService(name, service, default_port, false)) return {};
    return service;
}

bool ParseSubNet(const std::string& text, CSubNet& out)
{
    if (!ValidAsCString(text)) return false;
    const size_t slash = text.find_last_of('/');
    // Without a slash the position is npos, and substr then returns the whole text.
    const std::string addr_text = text.substr(0, slash);
    std::vector<CNetAddr> addrs;
    if (!ResolveHostAddrs(addr_text, addrs, 1, false)) return false;
    const CNetAddr& network = addrs.front();

    if (slash == std::string::npos) {
        out = CSubNet(network);
        return out.IsWellFormed();
    }
    const std::string mask_text = text.substr(slash + 1);
    uint8_t prefix_length;
    if (ReadDecimalUInt8(mask_text, &prefix_length)) {
        out = CSubNet(network, prefix_length);
        return out.IsWellFormed();
    }
    std::vector<CNetAddr> masks;
    if (!ResolveHostAddrs(mask_text, masks, 1, false)) return false;
    out = CSubNet(network, masks.front());
    return out.IsWellFormed();
}

// ----- proxy table -----

namespace {

Mutex g_proxy_mutex;
// Indexed directly by Network, which is why SetProxy and GetProxy assert the range before touching
// it.
proxyType g_proxy_table[NET_MAX] GUARDED_BY(g_proxy_mutex);
proxyType g_name_proxy GUARDED_BY(g_proxy_mutex);

// Process-wide and sticky: once set, it makes each InterruptibleRecv stop after its current step
// until SetSocks5Interrupt(false) clears it.
std::atomic<bool> g_socks5_interrupt{false};
std::atomic<int> g_isolation_counter{0};

// Failures of manual connections go to the log unconditionally, others only under the NET
// category, so routine failed attempts do not flood it.
template <typename... Args>
void ReportConnectFailure(bool manual, const char* fmt, const Args&... args)
{
    const std::string message = tfm::format(fmt, args...);
    if (manual) {
        LogFormatted("%s\n", message);
    } else {
        LogCategoryFormatted(RADuz::NET, "%s\n", message);
    }
}

} // namespace

// A malformed proxy is refused and the previous entry stays, so this call can replace a proxy but
// not remove one.
bool SetProxy(Network net, const proxyType& proxy)
{
    assert(net >= 0 && net < NET_MAX);
    if (!proxy.IsWellFormed()) return false;
    LOCK(g_proxy_mutex);
    g_proxy_table[net] = proxy;
    return true;
}

// Copies the entry out under the lock, so the caller's copy is unaffected by a later SetProxy. out
// is unchanged when no usable proxy is set.
bool GetProxy(Network net, proxyType& out)
{
    assert(net >= 0 && net < NET_MAX);
    LOCK(g_proxy_mutex);
    if (!g_proxy_table[net].IsWellFormed()) return false;
    out = g_proxy_table[net];
    return true;
}

bool IsProxyAddress(const CNetAddr& addr)
{
    LOCK(g_proxy_mutex);
    for (const proxyType& entry : g_proxy_table) {
        // The cast to the base class compares addresses without ports. The name proxy is kept
        // outside the table and is not considered here.
        if (addr == static_cast<const CNetAddr&>(entry.proxy)) return true;
    }
    return false;
}

bool ConfigureNameProxy(const proxyType& proxy)
{
    if (!proxy.IsWellFormed()) return false;
    LOCK(g_proxy_mutex);
    g_name_proxy = proxy;
    return true;
}

bool NameProxyConfigured()
{
    LOCK(g_proxy_mutex);
    return g_name_proxy.IsWellFormed();
}

bool ReadNameProxy(proxyType& out)
{
    LOCK(g_proxy_mutex);
    if (!g_name_proxy.IsWellFormed()) return false;
    out = g_name_proxy;
    return true;
}

// ----- sockets -----

// Windows: SocketErrorText, SetNonBlocking and CloseSocket are in compat/win32/net.cpp.
#ifndef WIN32
namespace {

// strerror_r comes in a GNU form (returns the text) and an XSI form (fills the buffer).
[[maybe_unused]] const char* StrerrorResult(int, const char* buf) { return buf; }
// The return type of strerror_r selects the overload at compile time, leaving the other one
// unused. The GNU form may return a static string and never write to buf, so its return value has
// to be used.
[[maybe_unused]] const char* StrerrorResult(const char* text, const char*) { return text; }

} // namespace

std::string SocketErrorText(int err)
{
    char buf[256];
    // Guarantees a terminated, empty text if strerror_r fails without writing.
    buf[0] = 0;
    const char* text = StrerrorResult(strerror_r(err, buf, sizeof(buf)), buf);
    return tfm::format("%s (%d)", text, err);
}

bool SetNonBlocking(const SOCKET& sock, bool on)
{
    // The current flags are read first so that only O_NONBLOCK changes and the other status flags
    // survive.
    const int flags = fcntl(sock, F_GETFL, 0);
    if (flags == -1) return false;
    return fcntl(sock, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) != -1;
}
#endif

bool EnableNoDelay(const SOCKET& sock)
{
    const int set = 1;
    return setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&set), sizeof(set)) == 0;
}

namespace {
// A negative value turns the check in AcceptedSocketInFileReserve off.
std::atomic<int> g_accepted_socket_ceiling{-1};
} // namespace

void SetAcceptedSocketCeiling(int ceiling) { g_accepted_socket_ceiling = ceiling; }

bool AcceptedSocketInFileReserve(SOCKET sock)
{
#ifdef WIN32
    // Winsock handles are not C run-time descriptors: they take none of the files' reserve.
    (void)sock;
    return false;
#else
    const int ceiling = g_accepted_socket_ceiling;
    // POSIX hands out the lowest free descriptor, so a high number shows that the ones below were
    // taken. With a ceiling of 100, descriptor 99 gives false and 100 gives true.
    return ceiling >= 0 && sock != INVALID_SOCKET && static_cast<int64_t>(sock) >= ceiling;
#endif
}

// Tells a shortage of descriptors, buffers or memory, which affects accepting in general, from an
// error tied to one incoming connection.
bool IsAcceptResourceError(int err)
{
#ifdef WIN32
    if (err == WSAEMFILE || err == WSAENOBUFS) return true;
#endif
    return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

#ifndef WIN32
// Resets the caller's handle even when close() fails. A second call then returns false instead of
// closing a descriptor number that may since have been reused.
bool CloseSocket(SOCKET& sock)
{
    if (sock == INVALID_SOCKET) return false;
    const int ret = close(sock);
    if (ret) LogFormatted("Socket close failed: %d. Error: %s\n", sock, SocketErrorText(errno));
    sock = INVALID_SOCKET;
    return ret != -1;
}
#endif

// Returns a non-blocking socket owned by the caller, or INVALID_SOCKET. The service only
// determines the address family here; nothing is connected yet.
SOCKET CreateSocket(const CService& service)
{
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!service.FillSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        LogFormatted("Cannot create socket for %s: unsupported network\n", service.AsString());
        return INVALID_SOCKET;
    }
    SOCKET sock = socket(reinterpret_cast<struct sockaddr*>(&sockaddr)->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) return INVALID_SOCKET;
    // The result is ignored because a socket without TCP_NODELAY still works, only with possibly
    // delayed small packets.
    EnableNoDelay(sock);
    if (!SetNonBlocking(sock, true)) {
        // Saved before CloseSocket, which can overwrite the last error.
        const int err = LastSocketError();
        CloseSocket(sock);
        LogFormatted("CreateSocket: Setting socket to non-blocking failed, error %s\n", SocketErrorText(err));
        return INVALID_SOCKET;
    }
    return sock;
}

bool ConnectDirect(const CService& service, const SOCKET& sock, int timeout_ms, bool manual)
{
    if (sock == INVALID_SOCKET) {
        LogFormatted("Cannot connect to %s: invalid socket\n", service.AsString());
        return false;
    }
    struct sockaddr_storage sockaddr;
    socklen_t len = sizeof(sockaddr);
    if (!service.FillSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &len)) {
        LogFormatted("Cannot connect to %s: unsupported network\n", service.AsString());
        return false;
    }
    if (connect(sock, reinterpret_cast<struct sockaddr*>(&sockaddr), len) == 0) return true;

    const int err = LastSocketError();
    // A non-blocking connect() normally reports that it is in progress, so the outcome has to be
    // awaited.
    if (IsSocketWaitError(err)) {
        const int rc = WaitSocket(sock, SOCKET_WAIT_RECV | SOCKET_WAIT_SEND, timeout_ms);
        if (rc == 0) {
            LogCategoryFormatted(RADuz::NET, "connection to %s timeout\n", service.AsString());
            return false;
        }
        if (rc == -1) {
            LogFormatted("select() for %s failed: %s\n", service.AsString(), SocketErrorText(LastSocketError()));
            return false;
        }
        // Readiness only says that the attempt has finished, whether it succeeded or failed. The
        // pending socket error tells which, with 0 meaning connected.
        int pending = 0;
        if (!ReadPendingSocketError(sock, pending)) {
            LogFormatted("getsockopt() for %s failed: %s\n", service.AsString(), SocketErrorText(LastSocketError()));
            return false;
        }
        if (pending != 0) {
            ReportConnectFailure(manual, "connect() to %s failed after select(): %s", service.AsString(),
                                 SocketErrorText(pending));
            return false;
        }
        return true;
    }
    ReportConnectFailure(manual, "connect() to %s failed: %s", service.AsString(), SocketErrorText(err));
    return false;
}

// Reads exactly len bytes or reports why not; on any outcome but Ok, data may be partly filled.
// Expects a non-blocking socket, since a blocking recv() would ignore both the deadline and the
// interrupt flag.
RecvOutcome InterruptibleRecv(uint8_t* data, size_t len, SOCKET sock, int64_t timeout_ms)
{
    if (len == 0) return RecvOutcome::Ok;
    int64_t now = GetTimeMillis();
    const int64_t deadline = now + timeout_ms;
    while (len > 0 && now < deadline) {
        const ssize_t ret = recv(sock, reinterpret_cast<char*>(data), len, 0);
        if (ret > 0) {
            len -= size_t(ret);
            data += ret;
        } else if (ret == 0) {
            return RecvOutcome::Disconnected;
        } else {
            if (!IsSocketWaitError(LastSocketError())) return RecvOutcome::NetworkError;
            // Each wait is capped at MAX_RECV_WAIT_MS, so the interrupt flag is looked at
            // regularly even under a long timeout.
            const int64_t wait = std::min(deadline - now, MAX_RECV_WAIT_MS);
            if (WaitSocket(sock, SOCKET_WAIT_RECV, int(wait)) == -1) return RecvOutcome::NetworkError;
        }
        if (g_socks5_interrupt) return RecvOutcome::Interrupted;
        now = GetTimeMillis();
    }
    // Tests len rather than the clock, so data completed just as the deadline passes still counts
    // as Ok.
    return len == 0 ? RecvOutcome::Ok : RecvOutcome::Timeout;
}

void SetSocks5Interrupt(bool interrupt) { g_socks5_interrupt = interrupt; }

struct timeval MillisToTimeval(int64_t millis)
{
    struct timeval tv;
    tv.tv_sec = millis / 1000;
    // The remainder is scaled to microseconds: 1500 ms becomes 1 s and 500000 us.
    tv.tv_usec = (millis % 1000) * 1000;
    return tv;
}

// ----- SOCKS5 -----

namespace {

constexpr uint8_t SOCKS5_VERSION = 0x05;
// Version of the username/password sub-negotiation, which is numbered separately from SOCKS5
// itself.
constexpr uint8_t SOCKS5_AUTH_VERSION = 0x01;
constexpr uint8_t SOCKS5_METHOD_NOAUTH = 0x00;
constexpr uint8_t SOCKS5_METHOD_USER_PASS = 0x02;
constexpr uint8_t SOCKS5_CMD_CONNECT = 0x01;
constexpr uint8_t SOCKS5_ATYP_IPV4 = 0x01;
constexpr uint8_t SOCKS5_ATYP_DOMAINNAME = 0x03;
constexpr uint8_t SOCKS5_ATYP_IPV6 = 0x04;

/** One send that must take the whole buffer. */
bool SendAll(const SOCKET& sock, const std::vector<uint8_t>& bytes)
{
    // A partial send counts as failure. The messages are short, at most 513 bytes for the
    // authentication request (3 + 255 + 255). MSG_NOSIGNAL turns a closed peer into an error
    // return instead of a SIGPIPE.
    const ssize_t ret = send(sock, reinterpret_cast<const char*>(bytes.data()), bytes.size(), MSG_NOSIGNAL);
    return ret == ssize_t(bytes.size());
}

} // namespace

std::string Socks5ReplyText(uint8_t code)
{
    switch (code) {
    case 0x01: return "general failure";
    case 0x02: return "connection not allowed";
    case 0x03: return "network unreachable";
    case 0x04: return "host unreachable";
    case 0x05: return "connection refused";
    case 0x06: return "TTL expired";
    case 0x07: return "protocol error";
    case 0x08: return "address type not supported";
    default: return "unknown";
    }
}

bool Socks5(const std::string& dest, uint16_t port, const Socks5Credentials* auth, const SOCKET& sock,
            int64_t recv_timeout_ms)
{
    LogCategoryFormatted(RADuz::NET, "SOCKS5 connecting %s\n", dest);
    // The request carries the name length in a single byte.
    if (dest.size() > 255) return ReportError("Hostname too long");

    // Version, number of methods, then the methods: 05 01 00 without credentials, 05 02 00 02 with
    // them.
    std::vector<uint8_t> greeting{SOCKS5_VERSION};
    if (auth) {
        greeting.insert(greeting.end(), {0x02, SOCKS5_METHOD_NOAUTH, SOCKS5_METHOD_USER_PASS});
    } else {
        greeting.insert(greeting.end(), {0x01, SOCKS5_METHOD_NOAUTH});
    }
    if (!SendAll(sock, greeting)) return ReportError("Error sending to proxy");

    uint8_t choice[2];
    if (InterruptibleRecv(choice, 2, sock, recv_timeout_ms) != RecvOutcome::Ok) {
        LogFormatted("Socks5() connect to %s:%d failed: InterruptibleRecv() timeout or other failure\n", dest, port);
        return false;
    }
    if (choice[0] != SOCKS5_VERSION) return ReportError("Proxy failed to initialize");

    // The proxy may still pick no authentication when credentials were offered, and this step is
    // then skipped. If it picks passwords without having been offered them, the next branch
    // rejects it.
    if (choice[1] == SOCKS5_METHOD_USER_PASS && auth) {
        if (auth->username.size() > 255 || auth->password.size() > 255) {
            return ReportError("Proxy username or password too long");
        }
        std::vector<uint8_t> request{SOCKS5_AUTH_VERSION, uint8_t(auth->username.size())};
        request.insert(request.end(), auth->username.begin(), auth->username.end());
        request.push_back(uint8_t(auth->password.size()));
        request.insert(request.end(), auth->password.begin(), auth->password.end());
        if (!SendAll(sock, request)) return ReportError("Error sending authentication to proxy");
        LogCategoryFormatted(RADuz::PROXY, "SOCKS5 sending proxy authentication %s:%s\n", auth->username, auth->password);
        uint8_t answer[2];
        if (InterruptibleRecv(answer, 2, sock, recv_timeout_ms) != RecvOutcome::Ok) {
            return ReportError("Error reading proxy authentication response");
        }
        if (answer[0] != 0x01 || answer[1] != 0x00) return ReportError("Proxy authentication unsuccessful");
    } else if (choice[1] != SOCKS5_METHOD_NOAUTH) {
        return ReportError("Proxy requested wrong authentication method %02x", int{choice[1]});
    }

    // The destination always goes out as a name, even a numeric one, so the proxy does any
    // resolving. "abc" with port 8333 becomes 05 01 00 03 03 61 62 63 20 8D.
    std::vector<uint8_t> request{SOCKS5_VERSION, SOCKS5_CMD_CONNECT, 0x00, SOCKS5_ATYP_DOMAINNAME,
                                 uint8_t(dest.size())};
    request.insert(request.end(), dest.begin(), dest.end());
    request.push_back(uint8_t(port >> 8));
    request.push_back(uint8_t(port & 0xFF));
    if (!SendAll(sock, request)) return ReportError("Error sending to proxy");

    uint8_t reply[4];
    const RecvOutcome outcome = InterruptibleRecv(reply, 4, sock, recv_timeout_ms);
    if (outcome == RecvOutcome::Timeout) return false; // the destination did not answer through the proxy
    if (outcome != RecvOutcome::Ok) return ReportError("Error while reading proxy response");
    if (reply[0] != SOCKS5_VERSION) return ReportError("Proxy failed to accept request");
    if (reply[1] != 0x00) {
        LogFormatted("Socks5() connect to %s:%d failed: %s\n", dest, port, Socks5ReplyText(reply[1]));
        return false;
    }
    if (reply[2] != 0x00) return ReportError("Error: malformed proxy response");

    // The bound address is read and discarded, because bytes left in the socket would be mistaken
    // for the destination's first data. 256 bytes hold the longest name, whose one-byte length is
    // at most 255.
    uint8_t bound[256];
    RecvOutcome bound_outcome;
    switch (reply[3]) {
    case SOCKS5_ATYP_IPV4:
        bound_outcome = InterruptibleRecv(bound, 4, sock, recv_timeout_ms);
        break;
    case SOCKS5_ATYP_IPV6:
        bound_outcome = InterruptibleRecv(bound, 16, sock, recv_timeout_ms);
        break;
    case SOCKS5_ATYP_DOMAINNAME: {
        bound_outcome = InterruptibleRecv(bound, 1, sock, recv_timeout_ms);
        if (bound_outcome != RecvOutcome::Ok) return ReportError("Error reading from proxy");
        const int name_len = bound[0];
        // A zero length returns Ok at once without touching the socket.
        bound_outcome = InterruptibleRecv(bound, name_len, sock, recv_timeout_ms);
        break;
    }
    default:
        return ReportError("Error: malformed proxy response");
    }
    if (bound_outcome != RecvOutcome::Ok) return ReportError("Error reading from proxy");
    // The two port bytes follow every address type, so an IPv4 reply totals 4 + 4 + 2 = 10 bytes.
    if (InterruptibleRecv(bound, 2, sock, recv_timeout_ms) != RecvOutcome::Ok) {
        return ReportError("Error reading from proxy");
    }
    LogCategoryFormatted(RADuz::NET, "SOCKS5 connected %s\n", dest);
    return true;
}

bool ConnectViaProxy(const proxyType& proxy, const std::string& dest, uint16_t port, const SOCKET& sock, int timeout_ms,
                     bool& proxy_connection_failed)
{
    // Passing manual = true logs an unreachable proxy unconditionally. The flag is only ever set
    // to true, so the caller must initialise it; a later Socks5 failure leaves it alone, which
    // separates a dead proxy from an unreachable destination.
    if (!ConnectDirect(proxy.proxy, sock, timeout_ms, true)) {
        proxy_connection_failed = true;
        return false;
    }
    // timeout_ms bounds only the connection to the proxy; the handshake reads use the default
    // timeout of Socks5.
    if (!proxy.randomize_credentials) return Socks5(dest, port, nullptr, sock);
    Socks5Credentials random_auth;
    // Each connection takes the next counter value as both username and password: "0", then "1",
    // and so on. Proxies that isolate streams by credentials, as Tor does, then keep the
    // connections on separate circuits.
    random_auth.username = random_auth.password = tfm::format("%i", g_isolation_counter++);
    return Socks5(dest, port, &random_auth, sock);
}
