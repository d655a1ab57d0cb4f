#include <cli/handlers.h>

#include <chainparamsbase.h>
#include <clientversion.h>
#include <rpc/client.h>
#include <rpc/protocol.h>
#include <tinyformat.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <stdexcept>

UniValue DefaultRequestHandler::BuildRequest(const std::string& method, const std::vector<std::string>& args)
{
    UniValue params;
    if (g_option_manager.ReadBoolOption("-named", false)) {
        params = ConvertNamedArgs(method, args);
    } else {
        params = ConvertPositionalArgs(method, args);
    }
    return JsonRpcRequestObject(method, params, 1);
}

UniValue DefaultRequestHandler::HandleReply(const UniValue& reply)
{
    return reply.get_obj();
}

UniValue GetinfoRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    if (!args.empty()) throw std::runtime_error("-getinfo takes no arguments");
    UniValue result(UniValue::VARR);
    result.push_back(JsonRpcRequestObject("getnetworkinfo", NullUniValue, ID_NETWORKINFO));
    result.push_back(JsonRpcRequestObject("getblockchaininfo", NullUniValue, ID_BLOCKCHAININFO));
    result.push_back(JsonRpcRequestObject("getwalletinfo", NullUniValue, ID_WALLETINFO));
    result.push_back(JsonRpcRequestObject("getbalances", NullUniValue, ID_BALANCES));
    return result;
}

UniValue GetinfoRequestHandler::HandleReply(const UniValue& batch_in)
{
    const std::vector<UniValue> batch = SortBatchRepliesById(batch_in);
    // A short batch leaves slots null; a null slot reads as a reply without error or result.
    const auto reply = [&](int id) -> const UniValue& {
        return static_cast<size_t>(id) < batch.size() ? batch[id] : NullUniValue;
    };
    // Network and chain failures are fatal; a node without a wallet still gets its summary.
    if (!find_value(reply(ID_NETWORKINFO), "error").isNull()) return reply(ID_NETWORKINFO);
    if (!find_value(reply(ID_BLOCKCHAININFO), "error").isNull()) return reply(ID_BLOCKCHAININFO);

    const UniValue& network = find_value(reply(ID_NETWORKINFO), "result");
    const UniValue& chain = find_value(reply(ID_BLOCKCHAININFO), "result");
    const UniValue& wallet = find_value(reply(ID_WALLETINFO), "result");
    const UniValue& balances = find_value(reply(ID_BALANCES), "result");

    UniValue result(UniValue::VOBJ);
    result.pushKV("version", network["version"]);
    result.pushKV("blocks", chain["blocks"]);
    result.pushKV("headers", chain["headers"]);
    result.pushKV("verificationprogress", chain["verificationprogress"]);
    result.pushKV("timeoffset", network["timeoffset"]);

    UniValue connections(UniValue::VOBJ);
    connections.pushKV("in", network["connections_in"]);
    connections.pushKV("out", network["connections_out"]);
    connections.pushKV("total", network["connections"]);
    result.pushKV("connections", connections);

    result.pushKV("proxy", network["networks"][0]["proxy"]);
    result.pushKV("difficulty", chain["difficulty"]);
    result.pushKV("chain", chain["chain"]);
    if (!wallet.isNull()) {
        result.pushKV("keypoolsize", wallet["keypoolsize"]);
        if (!wallet["unlocked_until"].isNull()) result.pushKV("unlocked_until", wallet["unlocked_until"]);
        result.pushKV("paytxfee", wallet["paytxfee"]);
    }
    if (!balances.isNull()) result.pushKV("balance", balances["mine"]["trusted"]);
    result.pushKV("relayfee", network["relayfee"]);
    result.pushKV("warnings", network["warnings"]);
    return JsonRpcReplyObject(result, NullUniValue, 1);
}

UniValue GenerateToAddressRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    m_address_str = args.at(1);
    const UniValue params = ConvertPositionalArgs("generatetoaddress", args);
    return JsonRpcRequestObject("generatetoaddress", params, 1);
}

UniValue GenerateToAddressRequestHandler::HandleReply(const UniValue& reply)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("address", m_address_str);
    result.pushKV("blocks", reply.get_obj()["result"]);
    return JsonRpcReplyObject(result, NullUniValue, 1);
}

// -netinfo

std::string NetinfoPingText(double seconds)
{
    if (seconds < 0) return "";
    const double ms = std::round(seconds * 1000);
    if (ms > 999999) return "-";
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << ms;
    return out.str();
}

namespace {
/** Decimal text of a count of seconds or minutes since a time; empty when the time is 0. */
std::string Since(int64_t now, int64_t then, int64_t unit)
{
    return then == 0 ? "" : std::to_string((now - then) / unit);
}
} // namespace

NetinfoRequestHandler::NetinfoRequestHandler() : m_time_now(GetWallClockSeconds()) {}
NetinfoRequestHandler::NetinfoRequestHandler(int64_t time_now) : m_time_now(time_now) {}

int8_t NetinfoRequestHandler::NetworkStringToId(const std::string& str) const
{
    for (size_t i = 0; i < NETWORKS.size(); ++i) {
        if (str == NETWORKS[i]) return static_cast<int8_t>(i);
    }
    return NET_UNKNOWN;
}

std::string NetinfoRequestHandler::ChainSuffix() const
{
    const std::string chain = g_option_manager.SelectedChainName();
    if (chain == CBaseChainParams::TESTNET) return " testnet";
    if (chain == CBaseChainParams::SIGNET) return " signet";
    if (chain == CBaseChainParams::REGTEST) return " regtest";
    return "";
}

UniValue NetinfoRequestHandler::BuildRequest(const std::string&, const std::vector<std::string>& args)
{
    if (!args.empty()) {
        uint8_t n{0};
        if (ReadDecimalUInt8(args.at(0), &n)) m_details_level = n;
    }
    UniValue result(UniValue::VARR);
    result.push_back(JsonRpcRequestObject("getpeerinfo", NullUniValue, 0));
    result.push_back(JsonRpcRequestObject("getnetworkinfo", NullUniValue, 1));
    return result;
}

UniValue NetinfoRequestHandler::HandleReply(const UniValue& batch_in)
{
    const std::vector<UniValue> batch = SortBatchRepliesById(batch_in);
    const UniValue& peer_reply = batch.size() > 0 ? batch[0] : NullUniValue;
    const UniValue& network_reply = batch.size() > 1 ? batch[1] : NullUniValue;
    if (!find_value(peer_reply, "error").isNull()) return peer_reply;
    if (!find_value(network_reply, "error").isNull()) return network_reply;

    const UniValue& networkinfo = find_value(network_reply, "result");
    if (networkinfo["version"].get_int() < 209900) {
        throw std::runtime_error("-netinfo requires vornd server to be running v0.21.0 and up");
    }

    // Count the peers of the three networks; record them when details are asked for.
    for (const UniValue& peer : find_value(peer_reply, "result").getValues()) {
        const std::string network = peer["network"].get_str();
        const int8_t network_id = NetworkStringToId(network);
        if (network_id == NET_UNKNOWN) continue;
        const bool is_outbound = !peer["inbound"].get_bool();
        const bool is_block_relay = !peer["relaytxes"].get_bool();
        ++m_counts[is_outbound][network_id];
        ++m_counts[is_outbound][NETWORKS.size()];
        ++m_counts[2][network_id];
        ++m_counts[2][NETWORKS.size()];
        if (is_block_relay) {
            ++m_counts[is_outbound][NETWORKS.size() + 1];
            ++m_counts[2][NETWORKS.size() + 1];
        }
        if (DetailsRequested()) {
            const int peer_id = peer["id"].get_int();
            const int mapped_as = peer["mapped_as"].isNull() ? 0 : peer["mapped_as"].get_int();
            const int version = peer["version"].get_int();
            const int64_t conn_time = peer["conntime"].get_int64();
            const int64_t last_blck = peer["last_block"].get_int64();
            const int64_t last_recv = peer["lastrecv"].get_int64();
            const int64_t last_send = peer["lastsend"].get_int64();
            const int64_t last_trxn = peer["last_transaction"].get_int64();
            const double min_ping = peer["minping"].isNull() ? -1 : peer["minping"].get_real();
            const double ping = peer["pingtime"].isNull() ? -1 : peer["pingtime"].get_real();
            const std::string addr = peer["addr"].get_str();
            const std::string age = conn_time == 0 ? "" : std::to_string((m_time_now - conn_time) / 60);
            const std::string sub_version = peer["subver"].get_str();
            m_peers.push_back({addr, sub_version, network, age, min_ping, ping, last_blck, last_recv, last_send,
                               last_trxn, peer_id, mapped_as, version, is_block_relay, is_outbound});
            m_max_addr_length = std::max(addr.length() + 1, m_max_addr_length);
            m_max_age_length = std::max(age.length(), m_max_age_length);
            m_max_id_length = std::max(std::to_string(peer_id).length(), m_max_id_length);
            m_is_asmap_on |= (mapped_as != 0);
        }
    }

    std::string result = strprintf("%s %s%s - %i%s\n\n", "Vorn Core", FullVersionText(), ChainSuffix(),
                                   networkinfo["protocolversion"].get_int(), networkinfo["subversion"].get_str());

    if (DetailsRequested() && !m_peers.empty()) {
        std::sort(m_peers.begin(), m_peers.end());
        result += strprintf("Peer connections sorted by direction and min ping\n<-> relay   net  mping   ping send recv  txn  blk %*s ",
                            m_max_age_length, "age");
        if (m_is_asmap_on) result += " asmap ";
        result += strprintf("%*s %-*s%s\n", m_max_id_length, "id", IsAddressSelected() ? m_max_addr_length : 0,
                            IsAddressSelected() ? "address" : "", IsVersionSelected() ? "version" : "");
        for (const NetinfoPeer& peer : m_peers) {
            std::string version = std::to_string(peer.version) + peer.sub_version;
            result += strprintf(
                "%3s %5s %5s%7s%7s%5s%5s%5s%5s %*s%*i %*s %-*s%s\n",
                peer.is_outbound ? "out" : "in",
                peer.is_block_relay ? "block" : "full",
                peer.network,
                NetinfoPingText(peer.min_ping),
                NetinfoPingText(peer.ping),
                Since(m_time_now, peer.last_send, 1),
                Since(m_time_now, peer.last_recv, 1),
                Since(m_time_now, peer.last_trxn, 60),
                Since(m_time_now, peer.last_blck, 60),
                m_max_age_length, peer.age,
                m_is_asmap_on ? 7 : 0,
                m_is_asmap_on && peer.mapped_as != 0 ? std::to_string(peer.mapped_as) : "",
                m_max_id_length, peer.id,
                IsAddressSelected() ? m_max_addr_length : 0,
                IsAddressSelected() ? peer.addr : "",
                IsVersionSelected() && version != "0" ? version : "");
        }
        result += strprintf("                    ms     ms  sec  sec  min  min %*s\n\n", m_max_age_length, "min");
    }

    result += "        ipv4    ipv6   onion   total  block-relay\n";
    const std::array<std::string, 3> rows{{"in", "out", "total"}};
    for (size_t i = 0; i < rows.size(); ++i) {
        result += strprintf("%-5s  %5i   %5i   %5i   %5i   %5i\n", rows[i], m_counts[i][0], m_counts[i][1],
                            m_counts[i][2], m_counts[i][3], m_counts[i][4]);
    }

    result += "\nLocal addresses";
    const std::vector<UniValue>& local_addrs = networkinfo["localaddresses"].getValues();
    if (local_addrs.empty()) {
        result += ": n/a\n";
    } else {
        size_t max_addr_size = 0;
        for (const UniValue& addr : local_addrs) {
            max_addr_size = std::max(addr["address"].get_str().length() + 1, max_addr_size);
        }
        for (const UniValue& addr : local_addrs) {
            result += strprintf("\n%-*s    port %6i    score %6i", max_addr_size, addr["address"].get_str(),
                                addr["port"].get_int(), addr["score"].get_int());
        }
    }
    return JsonRpcReplyObject(UniValue(result), NullUniValue, 1);
}
