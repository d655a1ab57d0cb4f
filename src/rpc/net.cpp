/*
 * Implements the JSON-RPC commands for watching and steering the node's peer-to-peer side:
 * connections, traffic, bans and known addresses. Handlers fetch the connection manager or ban
 * list from the request context, call it and turn the answer into a UniValue. The two large
 * reports are formatted by PeerInfoJson and NetworkInfoJson from values their handlers have
 * gathered beforehand. Sync details of a peer come through a replaceable callback, the one piece
 * of changeable state kept here, which sits behind a mutex. RegisterNetRpcCommands enters the
 * commands in the table.
 */
#include <rpc/net.h>

#include <banman.h>
#include <chainparams.h>
#include <clientversion.h>
#include <core_io.h>
#include <net_permissions.h>
#include <net_processing.h>
#include <netbase.h>
#include <node/blockmanager.h>
#include <node/context.h>
#include <policy/policy.h>
#include <protocol.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <timedata.h>
#include <txmempool.h>
#include <tinyformat.h>
#include <util/ref.h>
#include <util/string.h>
#include <util/time.h>
#include <util/translation.h>
#include <version.h>
#include <warnings.h>

#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

/** The client version the network report shows. */
constexpr int REPORTED_CLIENT_VERSION = STORED_FORMAT_VERSION;


// Guards the callback variable, not the call through it. It is held just long enough to copy or
// replace the callback.
Mutex g_sync_stats_source_mutex;
// Empty until SetPeerSyncStatsSource is called. While it is empty, getpeerinfo still lists its
// peers but leaves out the fields that depend on sync state.
PeerSyncStatsSource g_sync_stats_source GUARDED_BY(g_sync_stats_source_mutex);

// Returns false both when no callback is set and when the callback has nothing for this peer;
// getpeerinfo treats the two alike. Read stats only after a true result.
bool FetchPeerSyncStats(NodeId id, CPeerSyncStats& stats)
{
    // The copy is made under the lock and called after its release. The callback may therefore
    // take locks of its own, or take its time, without blocking a thread that sets a new source.
    PeerSyncStatsSource source = WITH_LOCK(g_sync_stats_source_mutex, return g_sync_stats_source);
    return source && source(id, stats);
}

// Leaves out message types with a count of zero, in line with the help text, where a missing type
// means 0 bytes. For ping 64 and tx 0 the result holds only ping. The keys come out sorted, as a
// std::map is walked in key order.
UniValue ByteMapJson(const std::map<std::string, uint64_t>& bytes)
{
    UniValue obj(UniValue::VOBJ);
    for (const auto& [msg, count] : bytes) {
        if (count > 0) obj.pushKV(msg, count);
    }
    return obj;
}

} // namespace

// Replaces the callback for later getpeerinfo calls; an empty one switches the sync fields off
// again. A call that has already copied the earlier callback goes on using it, so whatever that
// callback refers to must outlive such calls.
void SetPeerSyncStatsSource(PeerSyncStatsSource source)
{
    LOCK(g_sync_stats_source_mutex);
    g_sync_stats_source = std::move(source);
}

// Turns one peer snapshot into its getpeerinfo object. Several fields are left out when their
// value is unknown instead of being filled with a placeholder. stats may be null, and the switches
// bring back deprecated fields. The keys must agree with the result layout declared in
// getpeerinfo.
UniValue PeerInfoJson(const CNodeSnapshot& peer, const CPeerSyncStats* stats, const PeerInfoSwitches& switches)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("id", peer.nodeid);
    obj.pushKV("addr", peer.addrName);
    // Only a well-formed bind address is shown, so clients have to allow for a missing key. The
    // same goes for addrlocal, which is empty when the peer has reported no address.
    if (peer.addrBind.IsWellFormed()) obj.pushKV("addrbind", peer.addrBind.AsString());
    if (!peer.addrLocal.empty()) obj.pushKV("addrlocal", peer.addrLocal);
    obj.pushKV("network", peer.m_network);
    // Zero stands for "no AS known" and is left out.
    if (peer.m_mapped_as != 0) obj.pushKV("mapped_as", uint64_t(peer.m_mapped_as));
    // Sixteen hex digits cover all 64 bits, with leading zeros kept: a flag value of 9 comes out
    // as "0000000000000009".
    obj.pushKV("services", strprintf("%016x", uint64_t(peer.nServices)));
    obj.pushKV("servicesnames", ServiceFlagNames(peer.nServices));
    obj.pushKV("relaytxes", peer.fRelayTxes);
    obj.pushKV("lastsend", peer.nLastSend);
    obj.pushKV("lastrecv", peer.nLastRecv);
    obj.pushKV("last_transaction", peer.nLastTXTime);
    obj.pushKV("last_block", peer.nLastBlockTime);
    obj.pushKV("bytessent", peer.nSendBytes);
    obj.pushKV("bytesrecv", peer.nRecvBytes);
    obj.pushKV("conntime", peer.nTimeConnected);
    obj.pushKV("timeoffset", peer.nTimeOffset);
    // Pings are kept in microseconds and reported in seconds, so 250000 becomes 0.25. Zero means
    // there is no measurement yet, and the key is dropped.
    if (peer.m_ping_usec > 0) obj.pushKV("pingtime", double(peer.m_ping_usec) / 1e6);
    // The largest int64 marks a minimum that was never updated. Without this test, a peer that has
    // not answered a ping would show a minimum of about 9.2 trillion seconds.
    if (peer.m_min_ping_usec < std::numeric_limits<int64_t>::max()) {
        obj.pushKV("minping", double(peer.m_min_ping_usec) / 1e6);
    }
    if (peer.m_ping_wait_usec > 0) obj.pushKV("pingwait", double(peer.m_ping_wait_usec) / 1e6);
    obj.pushKV("version", peer.nVersion);
    obj.pushKV("subver", peer.cleanSubVer);
    obj.pushKV("inbound", peer.fInbound);
    // Written only when the deprecated field was asked for. UniValue keeps the order of insertion,
    // so the place of this line is also the place of the key in the reply.
    if (switches.addnode) obj.pushKV("addnode", peer.m_manual_connection);
    obj.pushKV("startingheight", peer.nStartingHeight);
    // Null means that no sync state was found, for example because the peer went away after the
    // snapshot. The keys in this block are then missing as a group, since zeros would look like
    // real heights.
    if (stats) {
        // Needs the switch and the stats, so the score can be missing even when the switch is on.
        if (switches.banscore) obj.pushKV("banscore", stats->m_misbehaviour_score);
        obj.pushKV("synced_headers", stats->m_sync_height);
        obj.pushKV("synced_blocks", stats->m_common_height);
        // Whenever stats are there, the key is written, with an empty array if no block is being
        // requested from the peer.
        UniValue heights(UniValue::VARR);
        for (const int height : stats->m_heights_in_flight) heights.push_back(height);
        obj.pushKV("inflight", heights);
        obj.pushKV("addr_processed", stats->m_addr_processed);
        obj.pushKV("addr_rate_limited", stats->m_addr_rate_limited);
    }
    if (switches.whitelisted) obj.pushKV("whitelisted", peer.m_legacyWhitelisted);
    // The array is written even if no permission names come back, so clients can rely on the key.
    UniValue permissions(UniValue::VARR);
    for (const std::string& name : NetPermissionSet::FlagNames(peer.m_permissionFlags)) permissions.push_back(name);
    obj.pushKV("permissions", permissions);
    obj.pushKV("minfeefilter", AmountToUniValue(peer.minFeeFilter));
    obj.pushKV("bytessent_per_msg", ByteMapJson(peer.mapSendBytesPerMsgCmd));
    obj.pushKV("bytesrecv_per_msg", ByteMapJson(peer.mapRecvBytesPerMsgCmd));
    obj.pushKV("connection_type", peer.m_conn_type_string);
    return obj;
}

// Formats the getnetworkinfo reply from values gathered before, and takes no lock itself. connman
// is empty when the node has no connection manager; the fields that need one are then missing,
// while fees, networks and warnings are still reported.
UniValue NetworkInfoJson(const NetworkInfoSettings& settings, const std::optional<ConnmanNetworkState>& connman)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("version", REPORTED_CLIENT_VERSION);
    obj.pushKV("subversion", settings.user_agent);
    obj.pushKV("protocolversion", PROTOCOL_VERSION);
    // The same test appears twice because the reply keeps the order of insertion: localrelay and
    // timeoffset stand between the service fields and the connection counts.
    if (connman) {
        obj.pushKV("localservices", strprintf("%016x", connman->local_services));
        obj.pushKV("localservicesnames", ServiceFlagNames(connman->local_services));
    }
    obj.pushKV("localrelay", settings.tx_relay);
    obj.pushKV("timeoffset", settings.time_offset);
    if (connman) {
        obj.pushKV("networkactive", connman->network_active);
        obj.pushKV("connections", uint64_t(connman->connections));
        obj.pushKV("connections_in", uint64_t(connman->connections_in));
        obj.pushKV("connections_out", uint64_t(connman->connections_out));
    }
    UniValue networks(UniValue::VARR);
    for (const NetworkReachability& n : settings.networks) {
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("name", GetNetworkName(n.net));
        // limited and reachable are one fact in two forms and always have opposite values.
        entry.pushKV("limited", !n.reachable);
        entry.pushKV("reachable", n.reachable);
        // A proxy that is not set is not well formed and becomes an empty string, so the key is
        // present for every listed network.
        entry.pushKV("proxy", n.proxy.IsWellFormed() ? n.proxy.proxy.AddrPortText() : std::string());
        entry.pushKV("proxy_randomize_credentials", n.proxy.randomize_credentials);
        networks.push_back(entry);
    }
    obj.pushKV("networks", networks);
    // A rate is shown as the fee for 1000 bytes, which gives the "per kB" unit of the help text. A
    // rate of 1 unit per byte makes GetFee(1000) return 1000 units.
    obj.pushKV("relayfee", AmountToUniValue(settings.min_relay_fee.GetFee(1000)));
    obj.pushKV("incrementalfee", AmountToUniValue(settings.incremental_relay_fee.GetFee(1000)));
    UniValue local(UniValue::VARR);
    for (const LocalAddressEntry& a : settings.local_addresses) {
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("address", a.address.AsString());
        entry.pushKV("port", a.port);
        entry.pushKV("score", a.score);
        local.push_back(entry);
    }
    obj.pushKV("localaddresses", local);
    obj.pushKV("warnings", settings.warnings);
    return obj;
}

namespace {

/** The node's settings and state for the network report, read now. */
NetworkInfoSettings CurrentNetworkInfoSettings(const NodeContext& node)
{
    // The result holds its own copies, so it can be formatted after the lock taken below is
    // released.
    NetworkInfoSettings s;
    // Without a peer manager the default options stand in. The user agent and relay flag are then
    // still filled in, but they describe the defaults and not a running manager.
    const PeerManagerOptions peer_options = node.peer_manager ? node.peer_manager->GetOptions() : PeerManagerOptions{};
    s.user_agent = peer_options.user_agent;
    s.tx_relay = peer_options.relay_transactions;
    s.time_offset = TimeOffsetSeconds();
    // Walks the network enum by number, with NET_MAX as the exclusive end. A network added to the
    // enum is reported automatically unless it also joins the skip list.
    for (int n = 0; n < NET_MAX; ++n) {
        const Network net = static_cast<Network>(n);
        if (net == NET_UNROUTABLE || net == NET_I2P || net == NET_CJDNS || net == NET_INTERNAL) continue;
        NetworkReachability entry;
        entry.net = net;
        // The return value is not looked at. A network without a proxy is told apart later, by the
        // well-formed test in NetworkInfoJson.
        GetProxy(net, entry.proxy);
        entry.reachable = IsNetworkReachable(net);
        s.networks.push_back(entry);
    }
    // With no mempool, the fees come from a default-made policy, so the report can still show both
    // rates.
    s.min_relay_fee = node.mempool ? node.mempool->Policy().min_relay_fee : PolicyOptions{}.min_relay_fee;
    s.incremental_relay_fee = node.mempool ? node.mempool->Policy().incremental_relay_fee : PolicyOptions{}.incremental_relay_fee;
    {
        // The braces limit the lock to the copying loop, so it is released before the warnings are
        // collected. getnetworkinfo already holds g_chain_mutex here; code that needs both must
        // take them in that order, chain first, or two threads could block each other.
        LOCK(g_local_addrs_mutex);
        for (const auto& [addr, info] : g_local_addrs) s.local_addresses.push_back({addr, info.port, info.score});
    }
    // original is the untranslated text, so the reply does not depend on the language of the user
    // interface.
    s.warnings = CollectWarnings(false).original;
    return s;
}

// Inner layout for bytessent_per_msg only. The receiving side spells out its own text in
// getpeerinfo, because there the bytes of unknown types are gathered under "*other*".
const std::vector<RPCResult> PEER_BYTES_INNER{
    {RPCResult::Type::NUMBER, "msg", "The total bytes sent aggregated by message type\n"
                                     "When a message type is not listed in this json object, the bytes sent are 0.\n"
                                     "Only known message types can appear as keys in the object."},
};

// Four of these names, outbound-full-relay, block-relay-only, addr-fetch and feeler, are also the
// words addconnection accepts, so renaming one concerns both places.
std::string ConnectionTypeHelp()
{
    return "Type of connection: \n"
           "outbound-full-relay (default automatic connections),\n"
           "block-relay-only (does not relay transactions or addresses),\n"
           "inbound (initiated by the peer),\n"
           "manual (added via addnode RPC or -addnode/-connect configuration options),\n"
           "addr-fetch (short-lived automatic connection for soliciting addresses),\n"
           "feeler (short-lived automatic connection for testing addresses).\n"
           "Please note this output is unlikely to be stable in upcoming releases as we iterate to\n"
           "best capture connection behaviors.";
}

// Explains the names in the permissions array, which PeerInfoJson fills from FlagNames. The text
// is written by hand, so a permission added there has to be described here too.
std::string PermissionsHelp()
{
    return "Any special permissions that have been granted to this peer:\n"
           "bloomfilter (allow requesting BIP37 filtered blocks and transactions),\n"
           "noban (do not ban for misbehavior; implies download),\n"
           "forcerelay (relay transactions that are already in the mempool; implies relay),\n"
           "relay (relay even in -blocksonly mode, and unlimited transaction announcements),\n"
           "mempool (allow requesting BIP35 mempool contents),\n"
           "download (allow getheaders during IBD, no disconnect after maxuploadtarget limit),\n"
           "addr (responses to GETADDR avoid hitting the cache and contain random records with the most up-to-date info).\n";
}

// Counts both directions together. getnetworkinfo gives the same total along with separate inbound
// and outbound figures.
RPCHelpMan getconnectioncount()
{
    return RPCHelpMan{
        "getconnectioncount",
        "\nReturns the number of connections to other nodes.\n",
        {},
        RPCResult{RPCResult::Type::NUMBER, "", "The connection count"},
        RPCExampleText{CliHelpExample("getconnectioncount", "") + JsonRpcHelpExample("getconnectioncount", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The helper returns a reference, so the handlers that use it have no null case to
            // deal with.
            CConnman& connman = RequireConnman(request.m_context);
            return uint64_t(connman.CountNodes(CConnman::CONNECTIONS_ALL));
        },
    };
}

// Only asks for pings and returns without waiting for an answer. The measured times show up in a
// later getpeerinfo call.
RPCHelpMan ping()
{
    return RPCHelpMan{
        "ping",
        "\nRequests that a ping be sent to all other nodes, to measure ping time.\n"
        "Results provided in getpeerinfo, pingtime and pingwait fields are decimal seconds.\n"
        "Ping command is handled in queue with all other commands, so it measures processing backlog, not just network ping.\n",
        {},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("ping", "") + JsonRpcHelpExample("ping", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            // Sets a flag on each peer instead of sending from this thread. Calling the command
            // again before the flag is used leaves it set, so requests do not pile up.
            connman.ForEachPeer([](CNode* pnode) { pnode->fPingRequested.exchange(true); });
            return NullUniValue;
        },
    };
}

// Joins two sources for each peer: the connection snapshot and the sync stats looked up by id. A
// peer without stats is still listed, with fewer fields, so the layout below names more keys than
// a given reply may hold.
RPCHelpMan getpeerinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getpeerinfo",
        "\nReturns data about each connected network node as a json array of objects.\n",
        {},
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::NUMBER, "id", "Peer index"},
                {Type::TEXT, "addr", "(host:port) The IP address and port of the peer"},
                {Type::TEXT, "addrbind", "(ip:port) Bind address of the connection to the peer"},
                {Type::TEXT, "addrlocal", "(ip:port) Local address as reported by the peer"},
                {Type::TEXT, "network", "Network (ipv4, ipv6, or onion) the peer connected through"},
                {Type::NUMBER, "mapped_as", "The AS in the BGP route to the peer used for diversifying\n"
                                            "peer selection (only available if the asmap config flag is set)"},
                {Type::HEX_TEXT, "services", "The services offered"},
                {Type::ARR, "servicesnames", "the services offered, in human-readable form", {
                    {Type::TEXT, "SERVICE_NAME", "the service name if it is recognised"},
                }},
                {Type::BOOLEAN, "relaytxes", "Whether peer has asked us to relay transactions to it"},
                {Type::EPOCH_TIME, "lastsend", "The " + EPOCH_TIME_TEXT + " of the last send"},
                {Type::EPOCH_TIME, "lastrecv", "The " + EPOCH_TIME_TEXT + " of the last receive"},
                {Type::EPOCH_TIME, "last_transaction", "The " + EPOCH_TIME_TEXT + " of the last valid transaction received from this peer"},
                {Type::EPOCH_TIME, "last_block", "The " + EPOCH_TIME_TEXT + " of the last block received from this peer"},
                {Type::NUMBER, "bytessent", "The total bytes sent"},
                {Type::NUMBER, "bytesrecv", "The total bytes received"},
                {Type::EPOCH_TIME, "conntime", "The " + EPOCH_TIME_TEXT + " of the connection"},
                {Type::NUMBER, "timeoffset", "The time offset in seconds"},
                {Type::NUMBER, "pingtime", "ping time (if available)"},
                {Type::NUMBER, "minping", "minimum observed ping time (if any at all)"},
                {Type::NUMBER, "pingwait", "ping wait (if non-zero)"},
                {Type::NUMBER, "version", "The peer version, such as 70001"},
                {Type::TEXT, "subver", "The string version"},
                {Type::BOOLEAN, "inbound", "Inbound (true) or Outbound (false)"},
                {Type::BOOLEAN, "addnode", "Whether connection was due to addnode/-connect or if it was an automatic/inbound connection\n"
                                           "(DEPRECATED, returned only if the config option -deprecatedrpc=getpeerinfo_addnode is passed)"},
                {Type::TEXT, "connection_type", ConnectionTypeHelp()},
                {Type::NUMBER, "startingheight", "The starting height (block) of the peer"},
                {Type::NUMBER, "banscore", "The ban score (DEPRECATED, returned only if config option -deprecatedrpc=banscore is passed)"},
                {Type::NUMBER, "synced_headers", "The last header we have in common with this peer"},
                {Type::NUMBER, "synced_blocks", "The last block we have in common with this peer"},
                {Type::ARR, "inflight", "", {
                    {Type::NUMBER, "n", "The heights of blocks we're currently asking from this peer"},
                }},
                {Type::NUMBER, "addr_processed", "The total number of addresses processed, excluding those dropped due to rate limiting"},
                {Type::NUMBER, "addr_rate_limited", "The total number of addresses dropped due to rate limiting"},
                {Type::BOOLEAN, "whitelisted", /*optional=*/true, "Whether the peer is whitelisted with default permissions\n"
                                                                  "(DEPRECATED, returned only if config option -deprecatedrpc=whitelisted is passed)"},
                {Type::ARR, "permissions", PermissionsHelp(), {
                    {Type::TEXT, "permission_type", "the permission type"},
                }},
                {Type::NUMBER, "minfeefilter", "The minimum fee rate for transactions this peer accepts"},
                {Type::OBJ_DYNAMIC_KEYS, "bytessent_per_msg", "", PEER_BYTES_INNER},
                {Type::OBJ_DYNAMIC_KEYS, "bytesrecv_per_msg", "", {
                    {Type::NUMBER, "msg", "The total bytes received aggregated by message type\n"
                                          "When a message type is not listed in this json object, the bytes received are 0.\n"
                                          "Only known message types can appear as keys in the object and all bytes received of unknown message types are listed under '*other*'."},
                }},
            }},
        }},
        RPCExampleText{CliHelpExample("getpeerinfo", "") + JsonRpcHelpExample("getpeerinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            std::vector<CNodeSnapshot> peers;
            // The peers are captured first and the loop works on the snapshots, so a peer may
            // disconnect while the reply is being built.
            connman.SnapshotNodes(peers);
            // The switches are filled by position and must keep to the field order of
            // PeerInfoSwitches. They are read once, so the same settings hold for all peers in a
            // reply.
            const PeerInfoSwitches switches{DeprecatedRpcAllowed("getpeerinfo_addnode"), DeprecatedRpcAllowed("banscore"),
                                            DeprecatedRpcAllowed("whitelisted")};
            UniValue result(UniValue::VARR);
            for (const CNodeSnapshot& peer : peers) {
                // Declared inside the loop, so a peer cannot show values left from the one before.
                CPeerSyncStats stats;
                const bool found = FetchPeerSyncStats(peer.nodeid, stats);
                // A failed lookup becomes a null pointer, which PeerInfoJson takes as the sign to
                // leave the sync fields out.
                result.push_back(PeerInfoJson(peer, found ? &stats : nullptr, switches));
            }
            return result;
        },
    };
}

// add and remove edit the list of manual nodes and fail if the node is already there or was never
// added. onetry makes one connection attempt without editing the list. A wrong command word or
// argument count is answered with the help text.
RPCHelpMan addnode()
{
    return RPCHelpMan{
        "addnode",
        "\nAttempts to add or remove a node from the addnode list.\n"
        "Or try a connection to a node once.\n"
        "Nodes added using addnode (or -connect) are protected from DoS disconnection and are not required to be\n"
        "full nodes/support SegWit as other outbound peers are (though such peers will not be synced from).\n",
        {
            {"node", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The node (see getpeerinfo for nodes)"},
            {"command", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "'add' to add a node to the list, 'remove' to remove a node from the list, 'onetry' to try a connection to the node once"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("addnode", "\"192.168.0.6:26066\" \"onetry\"") +
                       JsonRpcHelpExample("addnode", "\"192.168.0.6:26066\", \"onetry\"")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Stays empty when the second argument is missing. An empty command matches none of
            // the three words, so that case ends in the help branch too.
            std::string command;
            if (!request.m_params[1].isNull()) command = request.m_params[1].get_str();
            if (request.m_help || request.m_params.size() != 2 ||
                (command != "onetry" && command != "add" && command != "remove")) {
                throw std::runtime_error(self.RenderHelp());
            }
            CConnman& connman = RequireConnman(request.m_context);
            const std::string node_arg = request.m_params[0].get_str();
            if (command == "onetry") {
                // The address stays empty and the target is passed as text, so the connection
                // manager has to resolve it. node_arg is a named string because c_str() points
                // into it during the call.
                CAddress addr;
                connman.OpenNetworkConnection(addr, false, nullptr, node_arg.c_str(), ConnectionType::MANUAL);
                // No outcome is reported: a null reply means that an attempt was requested, not
                // that the node is connected.
                return NullUniValue;
            }
            // onetry has returned by now and other words were refused, so the else branch below
            // can only mean remove.
            if (command == "add") {
                if (!connman.AddManualNode(node_arg)) throw RpcErrorObject(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: Node already added");
            } else if (!connman.RemoveManualNode(node_arg)) {
                throw RpcErrorObject(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node could not be removed. It has not been added previously.");
            }
            return NullUniValue;
        },
    };
}

// Opens an outbound connection of a chosen kind for tests. Unlike the onetry action of addnode, it
// reports a refusal as an error, and on success it names the address and type in its answer.
RPCHelpMan addconnection()
{
    return RPCHelpMan{
        "addconnection",
        "\nOpen an outbound connection to a specified node. This RPC is for testing only.\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The IP address and port to attempt connecting to."},
            {"connection_type", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "Type of connection to open (\"outbound-full-relay\", \"block-relay-only\", \"addr-fetch\" or \"feeler\")."},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::TEXT, "address", "Address of newly added connection."},
            {RPCResult::Type::TEXT, "connection_type", "Type of connection opened."},
        }},
        RPCExampleText{CliHelpExample("addconnection", "\"192.168.0.6:26066\" \"outbound-full-relay\"") +
                       JsonRpcHelpExample("addconnection", "\"192.168.0.6:26066\" \"outbound-full-relay\"")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            // Compares the network name before any argument is read, so outside regtest the reply
            // is the same for any input.
            if (Params().NetworkIDString() != "regtest") {
                throw std::runtime_error("addconnection is for regression testing (-regtest mode) only.");
            }
            const std::string address = request.m_params[0].get_str();
            // Spaces around the type are removed, so " feeler " is accepted, and the trimmed form
            // goes into the reply. The address is passed on as typed.
            const std::string conn_type_in = TrimText(request.m_params[1].get_str());
            // Has no value yet. Each branch below either sets it or throws, and a new branch must
            // do the same before the connection call reads it.
            ConnectionType conn_type;
            if (conn_type_in == "outbound-full-relay") {
                conn_type = ConnectionType::OUTBOUND_FULL_RELAY;
            } else if (conn_type_in == "block-relay-only") {
                conn_type = ConnectionType::BLOCK_RELAY;
            } else if (conn_type_in == "addr-fetch") {
                conn_type = ConnectionType::ADDR_FETCH;
            } else if (conn_type_in == "feeler") {
                conn_type = ConnectionType::FEELER;
            } else {
                // "inbound" and "manual" end up here as well, although getpeerinfo can show them,
                // since this command opens neither kind.
                throw RpcErrorObject(RPC_INVALID_PARAMETER, self.RenderHelp());
            }
            CConnman& connman = RequireConnman(request.m_context);
            // A false result is reported as a capacity limit for the requested type. The request
            // is not queued or tried again here.
            if (!connman.OpenExtraConnection(address, conn_type)) {
                throw RpcErrorObject(RPC_CLIENT_NODE_CAPACITY_REACHED, "Error: Already at capacity for specified connection type.");
            }
            UniValue info(UniValue::VOBJ);
            info.pushKV("address", address);
            info.pushKV("connection_type", conn_type_in);
            return info;
        },
    };
}

// Finds the peer by address or by id and insists on one of them. A positional caller cannot leave
// out the first argument, so an empty address string counts as not given when an id follows.
RPCHelpMan disconnectnode()
{
    return RPCHelpMan{
        "disconnectnode",
        "\nImmediately disconnects from the specified peer node.\n"
        "\nStrictly one out of 'address' and 'nodeid' can be provided to identify the node.\n"
        "\nTo disconnect by nodeid, either set 'address' to the empty string, or call using the named 'nodeid' argument only.\n",
        {
            {"address", RPCArg::Type::TEXT, std::string{"fallback to nodeid"}, "The IP address/port of the node"},
            {"nodeid", RPCArg::Type::NUMBER, std::string{"fallback to address"}, "The node ID (see getpeerinfo for node IDs)"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("disconnectnode", "\"192.168.0.6:26066\"") + CliHelpExample("disconnectnode", "\"\" 1") +
                       JsonRpcHelpExample("disconnectnode", "\"192.168.0.6:26066\"") + JsonRpcHelpExample("disconnectnode", "\"\", 1")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            const UniValue& address_arg = request.m_params[0];
            const UniValue& id_arg = request.m_params[1];
            bool success;
            // An address alone goes by name. An empty string with id 1, or the named argument
            // nodeid 1 alone, goes by id. A filled address together with an id is refused, and so
            // is a call with neither. The isStr test comes before get_str, so an address of
            // another type is refused here instead of throwing inside the condition.
            if (!address_arg.isNull() && id_arg.isNull()) {
                success = connman.DisconnectByName(address_arg.get_str());
            } else if (!id_arg.isNull() && (address_arg.isNull() || (address_arg.isStr() && address_arg.get_str().empty()))) {
                success = connman.DisconnectById(id_arg.get_int64());
            } else {
                throw RpcErrorObject(RPC_INVALID_PARAMS, "Only one of address and nodeid should be provided.");
            }
            // Both ways of looking up a peer report failure through the same flag, so one test and
            // one message serve them.
            if (!success) throw RpcErrorObject(RPC_CLIENT_NODE_NOT_CONNECTED, "Node not found in connected nodes");
            return NullUniValue;
        },
    };
}

// Reports on the list that addnode edits. With no argument, an empty list gives an empty array; a
// name that is not on the list throws, so the two cases can be told apart.
RPCHelpMan getaddednodeinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getaddednodeinfo",
        "\nReturns information about the given added node, or all added nodes\n"
        "(note that onetry addnodes are not listed here)\n",
        {
            {"node", RPCArg::Type::TEXT, std::string{"all nodes"}, "If provided, return information about this specific node, otherwise all nodes are returned."},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::TEXT, "addednode", "The node IP address or name (as provided to addnode)"},
                {Type::BOOLEAN, "connected", "If connected"},
                {Type::ARR, "addresses", "Only when connected = true", {
                    {Type::OBJ, "", "", {
                        {Type::TEXT, "address", "The vorn server IP and port we're connected to"},
                        {Type::TEXT, "connected", "connection, inbound or outbound"},
                    }},
                }},
            }},
        }},
        RPCExampleText{CliHelpExample("getaddednodeinfo", "\"192.168.0.201\"") +
                       JsonRpcHelpExample("getaddednodeinfo", "\"192.168.0.201\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            std::vector<AddedNodeStatus> report = connman.AddedNodeReport();
            // The name must equal the stored entry character for character: a node added with a
            // port is not found without it. A match cuts the report down to one entry, and the
            // code below then treats both cases alike.
            if (!request.m_params[0].isNull()) {
                bool found = false;
                for (const AddedNodeStatus& info : report) {
                    if (info.strEntry == request.m_params[0].get_str()) {
                        report.assign(1, info);
                        found = true;
                        break;
                    }
                }
                // The error code is the one addnode uses for a failed remove, so clients can
                // handle both in the same way.
                if (!found) throw RpcErrorObject(RPC_CLIENT_NODE_NOT_ADDED, "Error: Node has not been added.");
            }
            UniValue ret(UniValue::VARR);
            for (const AddedNodeStatus& info : report) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("addednode", info.strEntry);
                obj.pushKV("connected", info.fConnected);
                // Holds one entry at most: the connected peer, or nothing when there is no
                // connection. The key is written in both cases, so clients need not test for it.
                UniValue addresses(UniValue::VARR);
                if (info.fConnected) {
                    UniValue address(UniValue::VOBJ);
                    address.pushKV("address", info.addrResolved.AsString());
                    address.pushKV("connected", info.fInbound ? "inbound" : "outbound");
                    addresses.push_back(address);
                }
                obj.pushKV("addresses", addresses);
                ret.push_back(obj);
            }
            return ret;
        },
    };
}

// Gives the traffic totals together with the state of the upload limit. The values are read one
// after another, so on a busy node they can lie a moment apart.
RPCHelpMan getnettotals()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getnettotals",
        "\nReturns information about network traffic, including bytes in, bytes out,\n"
        "and current time.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "totalbytesrecv", "Total bytes received"},
            {Type::NUMBER, "totalbytessent", "Total bytes sent"},
            {Type::NUMBER, "timemillis", "Current " + EPOCH_TIME_TEXT + " in milliseconds"},
            {Type::OBJ, "uploadtarget", "", {
                {Type::NUMBER, "timeframe", "Length of the measuring timeframe in seconds"},
                {Type::NUMBER, "target", "Target in bytes"},
                {Type::BOOLEAN, "target_reached", "True if target is reached"},
                {Type::BOOLEAN, "serve_historical_blocks", "True if serving historical blocks"},
                {Type::NUMBER, "bytes_left_in_cycle", "Bytes left in current time cycle"},
                {Type::NUMBER, "time_left_in_cycle", "Seconds left in current time cycle"},
            }},
        }},
        RPCExampleText{CliHelpExample("getnettotals", "") + JsonRpcHelpExample("getnettotals", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            UniValue obj(UniValue::VOBJ);
            obj.pushKV("totalbytesrecv", connman.BytesReceivedTotal());
            obj.pushKV("totalbytessent", connman.BytesSentTotal());
            // With the time beside the totals, a client can work out a rate from two calls: 50000
            // more bytes over 10000 more milliseconds make 5000 bytes per second.
            obj.pushKV("timemillis", GetTimeMillis());
            UniValue target(UniValue::VOBJ);
            target.pushKV("timeframe", connman.OutboundTimeframe());
            target.pushKV("target", connman.OutboundLimitBytes());
            // The same method is asked twice with a different flag: false for the target itself,
            // true for the limit that applies to historical blocks. The second answer is negated,
            // because the field says whether such blocks are still served.
            target.pushKV("target_reached", connman.OutboundLimitReached(false));
            target.pushKV("serve_historical_blocks", !connman.OutboundLimitReached(true));
            target.pushKV("bytes_left_in_cycle", connman.OutboundBytesLeft());
            target.pushKV("time_left_in_cycle", connman.TimeLeftInCycle());
            obj.pushKV("uploadtarget", target);
            return obj;
        },
    };
}

// Gathers the settings and, if there is a connection manager, its state, then leaves the
// formatting to NetworkInfoJson.
RPCHelpMan getnetworkinfo()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getnetworkinfo",
        "Returns an object containing various state info regarding P2P networking.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "version", "the server version"},
            {Type::TEXT, "subversion", "the server subversion string"},
            {Type::NUMBER, "protocolversion", "the protocol version"},
            {Type::HEX_TEXT, "localservices", "the services we offer to the network"},
            {Type::ARR, "localservicesnames", "the services we offer to the network, in human-readable form", {
                {Type::TEXT, "SERVICE_NAME", "the service name"},
            }},
            {Type::BOOLEAN, "localrelay", "true if transaction relay is requested from peers"},
            {Type::NUMBER, "timeoffset", "the time offset"},
            {Type::NUMBER, "connections", "the total number of connections"},
            {Type::NUMBER, "connections_in", "the number of inbound connections"},
            {Type::NUMBER, "connections_out", "the number of outbound connections"},
            {Type::BOOLEAN, "networkactive", "whether p2p networking is enabled"},
            {Type::ARR, "networks", "information per network", {
                {Type::OBJ, "", "", {
                    {Type::TEXT, "name", "network (ipv4, ipv6 or onion)"},
                    {Type::BOOLEAN, "limited", "is the network limited using -onlynet?"},
                    {Type::BOOLEAN, "reachable", "is the network reachable?"},
                    {Type::TEXT, "proxy", "(\"host:port\") the proxy that is used for this network, or empty if none"},
                    {Type::BOOLEAN, "proxy_randomize_credentials", "Whether randomized credentials are used"},
                }},
            }},
            {Type::NUMBER, "relayfee", "minimum relay fee for transactions in VN/kB"},
            {Type::NUMBER, "incrementalfee", "minimum fee increment for mempool limiting or BIP 125 replacement in VN/kB"},
            {Type::ARR, "localaddresses", "list of local addresses", {
                {Type::OBJ, "", "", {
                    {Type::TEXT, "address", "network address"},
                    {Type::NUMBER, "port", "network port"},
                    {Type::NUMBER, "score", "relative score"},
                }},
            }},
            {Type::TEXT, "warnings", "any network and blockchain warnings"},
        }},
        RPCExampleText{CliHelpExample("getnetworkinfo", "") + JsonRpcHelpExample("getnetworkinfo", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            LOCK(g_chain_mutex);
            NodeContext& node = RequireNodeContext(request.m_context);
            // Stays empty without a connection manager. Testing node.connman here, instead of
            // calling RequireConnman, keeps the rest of the report available in that case.
            std::optional<ConnmanNetworkState> state;
            if (node.connman) {
                CConnman& connman = *node.connman;
                // The state must be created before its fields are set, as access through an empty
                // optional is undefined behaviour.
                state.emplace();
                state->local_services = connman.LocalServiceFlags();
                state->network_active = connman.IsNetworkActive();
                state->connections = connman.CountNodes(CConnman::CONNECTIONS_ALL);
                state->connections_in = connman.CountNodes(CConnman::CONNECTIONS_IN);
                state->connections_out = connman.CountNodes(CConnman::CONNECTIONS_OUT);
            }
            return NetworkInfoJson(CurrentNetworkInfoSettings(node), state);
        },
    };
}

// Bans or unbans a single address or a subnet. The two kinds run side by side through the handler,
// with is_subnet choosing the variable and the ban list method at each step, so a change to one
// side usually concerns the other.
RPCHelpMan setban()
{
    return RPCHelpMan{
        "setban",
        "\nAttempts to add or remove an IP/Subnet from the banned list.\n",
        {
            {"subnet", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The IP/Subnet (see getpeerinfo for nodes IP) with an optional netmask (default is /32 = single IP)"},
            {"command", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "'add' to add an IP/Subnet to the list, 'remove' to remove an IP/Subnet from the list"},
            {"bantime", RPCArg::Type::NUMBER, std::string{"0"}, "time in seconds how long (or until when if [absolute] is set) the IP is banned (0 or empty means using the default time of 24h which can also be overwritten by the -bantime startup argument)"},
            {"absolute", RPCArg::Type::BOOLEAN, std::string{"false"}, "If set, the bantime must be an absolute timestamp expressed in " + EPOCH_TIME_TEXT},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("setban", "\"192.168.0.6\" \"add\" 86400") + CliHelpExample("setban", "\"192.168.0.0/24\" \"add\"") +
                       JsonRpcHelpExample("setban", "\"192.168.0.6\", \"add\", 86400")},
        [](const RPCHelpMan& self, const JSONRPCRequest& request) -> UniValue {
            std::string command;
            if (!request.m_params[1].isNull()) command = request.m_params[1].get_str();
            // The command word is tested along with the argument count. A missing word leaves
            // command empty and so brings up the help text as well.
            if (request.m_help || !self.AcceptsArgCount(request.m_params.size()) || (command != "add" && command != "remove")) {
                throw std::runtime_error(self.RenderHelp());
            }
            NodeContext& node = RequireNodeContext(request.m_context);
            // The ban list is required, while the connection manager is optional further down, so
            // bans can be edited on a node that has none.
            BanMan& banman = RequireBanman(node);

            const std::string& text = request.m_params[0].get_str();
            // A slash alone marks a subnet: a text ending in "/24" goes to ParseSubNet, and a text
            // without a slash is taken as a single address.
            const bool is_subnet = text.find('/') != std::string::npos;
            CSubNet subnet;
            CNetAddr addr;
            bool valid;
            if (is_subnet) {
                valid = ParseSubNet(text, subnet) && subnet.IsWellFormed();
            } else {
                // On failure the address is reset to a default one, so that a partly filled value
                // cannot pass the test on the next line.
                if (!ResolveHostAddr(text, addr, false)) addr = CNetAddr();
                valid = addr.IsWellFormed();
            }
            // Comes before both commands, so neither add nor remove works with text that did not
            // parse.
            if (!valid) throw RpcErrorObject(RPC_CLIENT_INVALID_IP_OR_SUBNET, "Error: Invalid IP/Subnet");

            if (command == "add") {
                // A second add for a banned target is an error and leaves the present ban as it
                // is. To change the length of a ban, remove it first.
                if (is_subnet ? banman.SubnetBanned(subnet) : banman.AddressBanned(addr)) {
                    throw RpcErrorObject(RPC_CLIENT_NODE_ALREADY_ADDED, "Error: IP/Subnet already banned");
                }
                // An omitted bantime and an explicit 0 are the same here, and both select the
                // default length named in the help text.
                int64_t ban_time = 0;
                if (!request.m_params[2].isNull()) ban_time = request.m_params[2].get_int64();
                // isTrue is false for null, so leaving the argument out means a relative time. A
                // bantime of 86400 is then one day from now; with absolute set, the same number is
                // a moment in January 1970.
                const bool absolute = request.m_params[3].isTrue();
                if (is_subnet) {
                    // The ban is recorded before the peers are disconnected. In the other order, a
                    // peer could connect again in the gap between the two calls.
                    banman.BanSubnet(subnet, ban_time, absolute);
                    if (node.connman) node.connman->DisconnectSubnet(subnet);
                } else {
                    banman.BanAddress(addr, ban_time, absolute);
                    // Without a connection manager there are no peers to drop, and recording the
                    // ban is all that happens.
                    if (node.connman) node.connman->DisconnectAddress(addr);
                }
            } else if (!(is_subnet ? banman.LiftSubnetBan(subnet) : banman.LiftAddressBan(addr))) {
                // Only remove leads here, when the ban list reports that it lifted nothing.
                throw RpcErrorObject(RPC_CLIENT_INVALID_IP_OR_SUBNET,
                                     "Error: Unban failed. Requested address/subnet was not previously manually banned.");
            }
            return NullUniValue;
        },
    };
}

// Lists single addresses and subnets together, as both are kept in one map. An empty map gives an
// empty array.
RPCHelpMan listbanned()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "listbanned",
        "\nList all manually banned IPs/Subnets.\n",
        {},
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::TEXT, "address", ""},
                {Type::EPOCH_TIME, "banned_until", ""},
                {Type::EPOCH_TIME, "ban_created", ""},
            }},
        }},
        RPCExampleText{CliHelpExample("listbanned", "") + JsonRpcHelpExample("listbanned", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            BanMan& banman = RequireBanman(RequireNodeContext(request.m_context));
            banmap_t bans;
            // Works on a copy, so the JSON is built without going back to the ban list, and bans
            // made meanwhile do not show up in this reply.
            banman.CopyBanMap(bans);
            UniValue list(UniValue::VARR);
            for (const auto& [subnet, entry] : bans) {
                UniValue rec(UniValue::VOBJ);
                // The map is keyed by subnet, so a ban on a single address is also written in
                // subnet form.
                rec.pushKV("address", subnet.ToString());
                rec.pushKV("banned_until", entry.nBannedUntil);
                rec.pushKV("ban_created", entry.nBanCreated);
                list.push_back(rec);
            }
            return list;
        },
    };
}

// Drops the whole list and gives the same null reply if there was nothing to drop. To lift one
// ban, use setban with remove.
RPCHelpMan clearbanned()
{
    return RPCHelpMan{
        "clearbanned",
        "\nClear all banned IPs.\n",
        {},
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("clearbanned", "") + JsonRpcHelpExample("clearbanned", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            RequireBanman(RequireNodeContext(request.m_context)).ClearAll();
            return NullUniValue;
        },
    };
}

RPCHelpMan setnetworkactive()
{
    return RPCHelpMan{
        "setnetworkactive",
        "\nDisable/enable all p2p network activity.\n",
        {
            {"state", RPCArg::Type::BOOLEAN, RPCArg::Optional::REQUIRED, "true to enable networking, false to disable"},
        },
        RPCResult{RPCResult::Type::BOOLEAN, "", "The value that was passed in"},
        RPCExampleText{""},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            // get_bool throws for a value that is not a boolean, such as 1 or the string "true",
            // and the network state is then left as it was.
            connman.SetNetworkActive(request.m_params[0].get_bool());
            // Read back from the connection manager rather than copied from the argument, so the
            // reply shows the state after the change.
            return connman.IsNetworkActive();
        },
    };
}

// Returns addresses the node knows of. They come from its collected addresses and not from the
// list of connected peers, which getpeerinfo shows.
RPCHelpMan getnodeaddresses()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getnodeaddresses",
        "\nReturn known addresses which can potentially be used to find new nodes in the network\n",
        {
            {"count", RPCArg::Type::NUMBER, std::string{"1"}, "The maximum number of addresses to return. Specify 0 to return all known addresses."},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::EPOCH_TIME, "time", "The " + EPOCH_TIME_TEXT + " of when the node was last seen"},
                {Type::NUMBER, "services", "The services offered"},
                {Type::TEXT, "address", "The address of the node"},
                {Type::NUMBER, "port", "The port of the node"},
            }},
        }},
        RPCExampleText{CliHelpExample("getnodeaddresses", "8") + JsonRpcHelpExample("getnodeaddresses", "8")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            // An omitted count means 1, as the argument list declares, while 0 asks for all known
            // addresses. Leaving the argument out and passing 0 thus give very different replies.
            const int count = request.m_params[0].isNull() ? 1 : request.m_params[0].get_int();
            // Only negative counts are refused; 0 has to pass because of its special meaning.
            if (count < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Address count out of range");
            UniValue ret(UniValue::VARR);
            for (const CAddress& addr : connman.CollectAddresses(count, 0)) {
                UniValue obj(UniValue::VOBJ);
                obj.pushKV("time", int64_t(addr.nTime));
                // A plain number here, while getpeerinfo writes the services as a hex string, so
                // clients have to read the two differently.
                obj.pushKV("services", uint64_t(addr.nServices));
                obj.pushKV("address", addr.ToStringIP());
                obj.pushKV("port", addr.PortNumber());
                ret.push_back(obj);
            }
            return ret;
        },
    };
}

// Puts an address into the address manager by hand, for tests. Text that is not an address gives
// no error: the reply is success false, the same as when the entry is not taken.
RPCHelpMan addpeeraddress()
{
    return RPCHelpMan{
        "addpeeraddress",
        "\nAdd the address of a potential peer to the address manager. This RPC is for testing only.\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The IP address of the peer"},
            {"port", RPCArg::Type::NUMBER, RPCArg::Optional::REQUIRED, "The port of the peer"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", {
            {RPCResult::Type::BOOLEAN, "success", "whether the peer address was successfully added to the address manager"},
        }},
        RPCExampleText{CliHelpExample("addpeeraddress", "\"1.2.3.4\" 26066") + JsonRpcHelpExample("addpeeraddress", "\"1.2.3.4\", 26066")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CConnman& connman = RequireConnman(request.m_context);
            const std::string text = request.m_params[0].get_str();
            const uint16_t port = static_cast<uint16_t>(request.m_params[1].get_int());
            UniValue obj(UniValue::VOBJ);
            CNetAddr net_addr;
            bool success = false;
            if (ResolveHostAddr(text, net_addr, false)) {
                // The service flags are assumed, not learned from the peer: the entry claims to
                // offer full blocks and witness data.
                CAddress address(CService(net_addr, port), ServiceFlags(NODE_NETWORK | NODE_WITNESS));
                // Stamped with the present network-adjusted time, so the entry looks freshly seen
                // and not old.
                address.nTime = static_cast<uint32_t>(NetworkAdjustedTime());
                success = connman.AddAddresses({address}, address, 0);
            }
            obj.pushKV("success", success);
            return obj;
        },
    };
}

} // namespace

// Enters the commands by name. The names in braces give the arguments in positional order and have
// to agree with the list each function declares. The two commands meant for testing only are
// placed under "hidden".
void RegisterNetRpcCommands(CRPCCommandTable& table)
{
    // Static, because the table is handed the address of each entry and those addresses must stay
    // valid after this function returns.
    static const CRPCCommand commands[] = {
        {"network", "getconnectioncount", &getconnectioncount, {}},
        {"network", "ping", &ping, {}},
        {"network", "getpeerinfo", &getpeerinfo, {}},
        {"network", "addnode", &addnode, {"node", "command"}},
        {"network", "disconnectnode", &disconnectnode, {"address", "nodeid"}},
        {"network", "getaddednodeinfo", &getaddednodeinfo, {"node"}},
        {"network", "getnettotals", &getnettotals, {}},
        {"network", "getnetworkinfo", &getnetworkinfo, {}},
        {"network", "setban", &setban, {"subnet", "command", "bantime", "absolute"}},
        {"network", "listbanned", &listbanned, {}},
        {"network", "clearbanned", &clearbanned, {}},
        {"network", "setnetworkactive", &setnetworkactive, {"state"}},
        {"network", "getnodeaddresses", &getnodeaddresses, {"count"}},
        {"hidden", "addconnection", &addconnection, {"address", "connection_type"}},
        {"hidden", "addpeeraddress", &addpeeraddress, {"address", "port"}},
    };
    // The loop variable has to be a reference. With a copy, &c would point to a temporary that
    // ends with each round.
    for (const auto& c : commands) table.appendCommand(c.name, &c);
}
