// Address builders for network tests.
#ifndef VORN_TEST_UTIL_NET_H
#define VORN_TEST_UTIL_NET_H

#include <netaddress.h>
#include <streams.h>
#include <version.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>

/** A numeric IPv4 or IPv6 text as an address (through the legacy rules for IPv6). */
inline CNetAddr AddrFromText(const std::string& text)
{
    struct in_addr a4;
    if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return CNetAddr(a4);
    struct in6_addr a6;
    if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return CNetAddr(a6);
    throw std::invalid_argument("not a numeric address: " + text);
}

/** An address of any network, read from its BIP155 record. */
inline CNetAddr AddrFromBIP155(uint8_t network_id, const std::vector<uint8_t>& bytes)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG);
    ss << network_id;
    WriteCompactSize(ss, bytes.size());
    ss.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    CNetAddr addr;
    ss >> addr;
    return addr;
}

#endif // VORN_TEST_UTIL_NET_H
