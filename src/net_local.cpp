// Our own addresses: listening, discovery, the local address table with its
// scores, reachability of networks, and what we advertise to peers.
#include <net.h>

#include <addrdb.h>
#include <banman.h>
#include <chainparams.h>
#include <crypto/common.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <timedata.h>
#include <util/check.h>
#include <util/logthrottle.h>
#include <util/strencodings.h>
#include <util/thread.h>
#include <util/time.h>
#include <version.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstring>

#ifdef WIN32
#include <compat/win32/net.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// ===== own addresses and reachability =====

bool g_listen = DEFAULT_LISTEN;
bool g_discover = DEFAULT_DISCOVER;
std::optional<uint16_t> g_listen_port;
bool g_advertise_loopback = false;
RecursiveMutex g_local_addrs_mutex;
// Keyed by address without port, so one address has a single entry, holding one score and one
// port.
std::map<CNetAddr, CLocalAddrInfo> g_local_addrs;
// Stores the negation of reachability, so that zero initialisation leaves each network reachable
// until SetNetworkReachable says otherwise.
static bool g_net_limited[NET_MAX] GUARDED_BY(g_local_addrs_mutex) = {};

uint16_t ListenPort()
{
    return g_listen_port ? *g_listen_port : Params().GetDefaultPort();
}

bool IsNetworkReachable(Network net)
{
    LOCK(g_local_addrs_mutex);
    return !g_net_limited[net];
}

bool IsAddrReachable(const CNetAddr& addr) { return IsNetworkReachable(addr.EffectiveNetwork()); }

void SetNetworkReachable(Network net, bool reachable)
{
    // Calls for these two classes are ignored, so their flags keep the initial value.
    if (net == NET_UNROUTABLE || net == NET_INTERNAL) return;
    LOCK(g_local_addrs_mutex);
    g_net_limited[net] = !reachable;
}

// Returns true once the address passes the three filters, even when an existing entry with a
// higher score is left as it was.
bool AddLocal(const CService& addr, int score)
{
    if (!addr.IsPubliclyRoutable()) return false;
    // With discovery off, only scores of at least Manual get in, which shuts out automatically
    // found addresses of lower rank.
    if (!g_discover && score < LocalScore::Manual) return false;
    if (!IsAddrReachable(addr)) return false;

    LogFormatted("AddLocal(%s,%i)\n", addr.AsString(), score);
    {
        LOCK(g_local_addrs_mutex);
        const auto [it, added] = g_local_addrs.emplace(CNetAddr(addr), CLocalAddrInfo{score, addr.PortNumber()});
        // A repeat report at least as strong as the stored one raises the score and takes over the
        // port. Stored 2 and offered 2 gives 3; stored 3 and offered 2 changes nothing, the port
        // included.
        if (!added && score >= it->second.score) {
            it->second.score = score + 1;
            it->second.port = addr.PortNumber();
        }
    }
    return true;
}

bool AddLocal(const CNetAddr& addr, int score) { return AddLocal(CService(addr, ListenPort()), score); }

void RemoveLocal(const CService& addr)
{
    LOCK(g_local_addrs_mutex);
    LogFormatted("RemoveLocal(%s)\n", addr.AsString());
    g_local_addrs.erase(CNetAddr(addr));
}

bool IsOwnAddress(const CNetAddr& addr)
{
    LOCK(g_local_addrs_mutex);
    return g_local_addrs.count(addr) > 0;
}

// Adds one to the score of an address already in the table; an unknown one is not inserted. The
// raised score counts in PickLocalAddress and in the odds AdvertiseLocal uses.
bool MarkLocalSeen(const CService& addr)
{
    LOCK(g_local_addrs_mutex);
    const auto it = g_local_addrs.find(CNetAddr(addr));
    if (it == g_local_addrs.end()) return false;
    it->second.score++;
    return true;
}

bool PickLocalAddress(CService& out, const CNetAddr& peer)
{
    if (!g_listen) return false;
    // Starting at -1 lets an entry with score 0 win, and lets the return value tell an empty table
    // apart.
    int best_reachability = -1;
    int best_score = -1;
    LOCK(g_local_addrs_mutex);
    for (const auto& [addr, info] : g_local_addrs) {
        const int reachability = addr.ReachabilityScore(&peer);
        // Reachability from this peer decides first and score only breaks ties: reachability 3
        // with score 1 beats reachability 2 with score 9. On a full tie the earlier map entry
        // stays.
        if (reachability > best_reachability || (reachability == best_reachability && info.score > best_score)) {
            out = CService(addr, info.port);
            best_reachability = reachability;
            best_score = info.score;
        }
    }
    return best_score >= 0;
}

CAddress LocalAddressFor(const CNetAddr& peer, ServiceFlags services)
{
    // Fallback when nothing can be picked: an empty address that still carries the listening port,
    // the services and, below, the current time.
    CAddress ret(CService(CNetAddr(), ListenPort()), services);
    CService picked;
    if (PickLocalAddress(picked, peer)) ret = CAddress(picked, services);
    ret.nTime = static_cast<uint32_t>(NetworkAdjustedTime());
    return ret;
}

// Tells whether the address this peer sees us under may be advertised: discovery must be on, both
// ends publicly routable, and the seen address on a network not limited.
bool PeerSeenAddrUsable(const CNode& node)
{
    const CService seen = node.SeenLocalAddr();
    return g_discover && node.addrRemote.IsPubliclyRoutable() && seen.IsPubliclyRoutable() && IsAddrReachable(seen);
}

void AdvertiseLocal(CNode* pnode)
{
    if (!g_listen || !pnode->fHandshakeDone) return;
    CAddress addr = LocalAddressFor(pnode->addrRemote, pnode->nServicesOffered);
    if (g_advertise_loopback) {
        // Replaces the picked address. Loopback is not publicly routable, so a usable peer-seen
        // address will still take its place below.
        addr = CAddress(ParseNumericService("127.0.0.1", ListenPort()), pnode->nServicesOffered);
    }
    FastRandomContext rng;
    if (PeerSeenAddrUsable(*pnode)) {
        int score = 0;
        {
            LOCK(g_local_addrs_mutex);
            const auto it = g_local_addrs.find(CNetAddr(addr));
            if (it != g_local_addrs.end()) score = it->second.score;
        }
        // An unroutable choice is always replaced by what the peer sees. A routable one is
        // replaced by chance: 1 in 8 if its score is above Manual, else 1 in 2, so a
        // well-confirmed address is kept more often.
        if (!addr.IsPubliclyRoutable() || rng.DrawBits(score > LocalScore::Manual ? 3 : 1) == 0) {
            // Changes the IP only; the port stays that of the address chosen above.
            addr.SetIP(pnode->SeenLocalAddr());
        }
    }
    if (addr.IsPubliclyRoutable() || g_advertise_loopback) {
        LogCategoryFormatted(RADuz::NET, "AdvertiseLocal: advertising address %s\n", addr.AsString());
        pnode->PushAddress(addr, rng);
    }
}

#ifdef WIN32
// Windows lists no interfaces: Discover resolves the host's own name.
std::vector<InterfaceAddress> SystemInterfaceAddresses() { return {}; }

InterfaceListerFn g_interface_lister = SystemInterfaceAddresses;

void Discover()
{
    if (!g_discover) return;
    DiscoverHostAddresses<CNetAddr>(
        [](const std::string& host, std::vector<CNetAddr>& out) { return ResolveHostAddrs(host, out, 0, true); },
        [](const CNetAddr& addr) { return AddLocal(addr, LocalScore::Interface); },
        [](const CNetAddr& addr) { return addr.ToStringIP(); });
}
#else
// Copies the system's list into owned entries, so nothing points into it after freeifaddrs. A
// failed query yields an empty list, which makes Discover add nothing.
std::vector<InterfaceAddress> SystemInterfaceAddresses()
{
    std::vector<InterfaceAddress> out;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        InterfaceAddress entry;
        entry.name = ifa->ifa_name ? ifa->ifa_name : "";
        entry.up = (ifa->ifa_flags & IFF_UP) != 0;
        // An interface may come without an address; its entry is still listed, with has_address
        // left unset, and Discover skips it.
        if (ifa->ifa_addr != nullptr) {
            const int family = ifa->ifa_addr->sa_family;
            if (family == AF_INET) {
                std::memcpy(&entry.address, ifa->ifa_addr, sizeof(struct sockaddr_in));
                entry.has_address = true;
            } else if (family == AF_INET6) {
                std::memcpy(&entry.address, ifa->ifa_addr, sizeof(struct sockaddr_in6));
                entry.has_address = true;
            } else {
                // For other families only the family number is recorded, since the size of their
                // address structure is not known here.
                entry.address.ss_family = static_cast<sa_family_t>(family);
                entry.has_address = true;
            }
        }
        out.push_back(entry);
    }
    freeifaddrs(list);
    return out;
}

// Discover calls through this variable, so a substitute lister can supply the interfaces.
InterfaceListerFn g_interface_lister = SystemInterfaceAddresses;

void Discover()
{
    if (!g_discover) return;
    for (const InterfaceAddress& entry : g_interface_lister()) {
        if (!entry.has_address || !entry.up) continue;
        // Loopback is skipped by its usual names; addresses on other interfaces still face
        // AddLocal's routability filter.
        if (entry.name == "lo" || entry.name == "lo0") continue;
        if (entry.address.ss_family == AF_INET) {
            const auto* s4 = reinterpret_cast<const struct sockaddr_in*>(&entry.address);
            const CNetAddr addr(s4->sin_addr);
            if (AddLocal(addr, LocalScore::Interface)) {
                LogFormatted("%s: IPv4 %s: %s\n", "Discover", entry.name, addr.ToStringIP());
            }
        } else if (entry.address.ss_family == AF_INET6) {
            const auto* s6 = reinterpret_cast<const struct sockaddr_in6*>(&entry.address);
            const CNetAddr addr(s6->sin6_addr);
            if (AddLocal(addr, LocalScore::Interface)) {
                LogFormatted("%s: IPv6 %s: %s\n", "Discover", entry.name, addr.ToStringIP());
            }
        }
    }
}
#endif

// Draws an exponentially distributed delay, so that send times form a Poisson process. The factor
// 1000000 makes the result microseconds, and now must use the same unit.
int64_t PoissonSendTime(int64_t now, int average_interval_seconds)
{
    const double r = static_cast<double>(RandomBelow(uint64_t{1} << 48));
    // The small constant is about 2^-48, so it scales r to a fraction below 1 and the logarithm
    // stays finite. With r = 2^47 the fraction is 0.5, ln 0.5 is -0.693, and an average of 30
    // seconds gives about 20.8 million microseconds. Adding 0.5 makes the cast round to nearest.
    const double delay = std::log1p(r * -0.0000000000000035527136788) * average_interval_seconds * -1000000.0 + 0.5;
    return now + static_cast<int64_t>(delay);
}

// Both an invalid socket and a failed query return a default address; only the failed query is
// logged.
CAddress GetBoundAddress(SOCKET sock)
{
    CAddress bound;
    if (sock == INVALID_SOCKET) return bound;
    struct sockaddr_storage ss {};
    socklen_t len = sizeof(ss);
    if (getsockname(sock, reinterpret_cast<struct sockaddr*>(&ss), &len) == 0) {
        bound.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&ss));
    } else {
        LogCategoryFormatted(RADuz::NET, "Warning: getsockname failed\n");
    }
    return bound;
}
