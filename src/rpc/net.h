// Network commands: the JSON of peers and of the node's network state, built
// from plain inputs, and the source of the peer logic's per-peer sync figures.
#ifndef VORN_RPC_NET_H
#define VORN_RPC_NET_H

#include <net.h>
#include <net_processing.h>
#include <netaddress.h>
#include <policy/feerate.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct NodeContext;
namespace util {
class Ref;
} // namespace util

/** Fills the figures of a peer; false when the peer logic holds no state for it. */
using PeerSyncStatsSource = std::function<bool(NodeId, CPeerSyncStats&)>;
/** Start-up sets the peer manager's GetPeerSyncStats once the peer logic exists and clears it (empty function) before it goes. */
void SetPeerSyncStatsSource(PeerSyncStatsSource source);

/** The -deprecatedrpc switches that add keys to a peer's object. */
struct PeerInfoSwitches {
    bool addnode{false};
    bool banscore{false};
    bool whitelisted{false};
};

/** The object of one peer; stats is null when the peer logic holds no state for it. */
UniValue PeerInfoJson(const CNodeSnapshot& peer, const CPeerSyncStats* stats, const PeerInfoSwitches& switches);

/** The connection manager's part of the network report. */
struct ConnmanNetworkState {
    uint64_t local_services{0};
    bool network_active{true};
    size_t connections{0};
    size_t connections_in{0};
    size_t connections_out{0};
};

/** One reported network. */
struct NetworkReachability {
    Network net{NET_UNROUTABLE};
    bool reachable{false};
    //! The proxy for the network; not well formed when there is none.
    proxyType proxy;
};

/** One own address. */
struct LocalAddressEntry {
    CNetAddr address;
    uint16_t port{0};
    int score{0};
};

/** The node-wide settings and state of the network report. */
struct NetworkInfoSettings {
    std::string user_agent;
    bool tx_relay{true};
    int64_t time_offset{0};
    std::vector<NetworkReachability> networks;
    CFeeRate min_relay_fee;
    CFeeRate incremental_relay_fee;
    std::vector<LocalAddressEntry> local_addresses;
    std::string warnings;
};

/** The getnetworkinfo object; connman is absent on a node without networking. */
UniValue NetworkInfoJson(const NetworkInfoSettings& settings, const std::optional<ConnmanNetworkState>& connman);

#endif // VORN_RPC_NET_H
