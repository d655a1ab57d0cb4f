// Request handlers of vorn-cli: what is sent for a command and how the parsed
// answer becomes the one reply object {"result", "error", "id"} that is printed.
#ifndef VORN_CLI_HANDLERS_H
#define VORN_CLI_HANDLERS_H

#include <univalue.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

class BaseRequestHandler
{
public:
    virtual ~BaseRequestHandler() = default;
    /** The value to post: one request object or a batch array. */
    virtual UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) = 0;
    /** One reply object from the parsed body. */
    virtual UniValue HandleReply(const UniValue& reply) = 0;
};

/** An ordinary command: positional (or, with -named, name=value) arguments, id 1. */
class DefaultRequestHandler : public BaseRequestHandler
{
public:
    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& reply) override;
};

/** -getinfo: a batch of four requests merged into one summary. */
class GetinfoRequestHandler : public BaseRequestHandler
{
public:
    const int ID_NETWORKINFO = 0;
    const int ID_BLOCKCHAININFO = 1;
    const int ID_WALLETINFO = 2;
    const int ID_BALANCES = 3;

    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& batch_in) override;
};

/** -generate: generatetoaddress to the address at argument position 1; the reply names the address. */
class GenerateToAddressRequestHandler : public BaseRequestHandler
{
public:
    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& reply) override;

private:
    std::string m_address_str;
};

/** One listed peer of the -netinfo dashboard. */
struct NetinfoPeer {
    std::string addr;
    std::string sub_version;
    std::string network;
    std::string age;
    double min_ping;
    double ping;
    int64_t last_blck;
    int64_t last_recv;
    int64_t last_send;
    int64_t last_trxn;
    int id;
    int mapped_as;
    int version;
    bool is_block_relay;
    bool is_outbound;
    bool operator<(const NetinfoPeer& rhs) const { return std::tie(is_outbound, min_ping) < std::tie(rhs.is_outbound, rhs.min_ping); }
};

/** -netinfo: getpeerinfo and getnetworkinfo in one batch, turned into a text dashboard. */
class NetinfoRequestHandler : public BaseRequestHandler
{
public:
    /** The dashboard's clock: the wall clock now, or a fixed time. */
    NetinfoRequestHandler();
    explicit NetinfoRequestHandler(int64_t time_now);

    UniValue BuildRequest(const std::string& method, const std::vector<std::string>& args) override;
    UniValue HandleReply(const UniValue& batch_in) override;

private:
    static constexpr int8_t NET_UNKNOWN{-1};
    static constexpr uint8_t MAX_DETAIL_LEVEL{4};
    const std::array<std::string, 3> NETWORKS{{"ipv4", "ipv6", "onion"}};
    std::array<std::array<uint16_t, 5>, 3> m_counts{{{}}}; //!< in/out/total by ipv4/ipv6/onion/total/block-relay
    uint8_t m_details_level{0};
    bool m_is_asmap_on{false};
    size_t m_max_addr_length{0};
    size_t m_max_age_length{4};
    size_t m_max_id_length{2};
    std::vector<NetinfoPeer> m_peers;
    const int64_t m_time_now;

    int8_t NetworkStringToId(const std::string& str) const;
    bool DetailsRequested() const { return m_details_level > 0 && m_details_level <= MAX_DETAIL_LEVEL; }
    bool IsAddressSelected() const { return m_details_level == 2 || m_details_level == 4; }
    bool IsVersionSelected() const { return m_details_level == 3 || m_details_level == 4; }
    std::string ChainSuffix() const;
};

/** Milliseconds of a ping in seconds: empty when negative, "-" above 999999 ms. */
std::string NetinfoPingText(double seconds);

#endif // VORN_CLI_HANDLERS_H
