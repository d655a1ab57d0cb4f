// Peer network addresses of every network kind, addresses with ports, and
// address ranges: their encodings, classification, text forms and groups.
#ifndef VORN_NETADDRESS_H
#define VORN_NETADDRESS_H

#include <prevector.h>
#include <serialize.h>
#include <span.h>
#include <tinyformat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ios>
#include <string>
#include <vector>

#include <compat/sockets.h>

/** Stream version bit that selects the BIP155 (addrv2) address encoding. */
static constexpr int ADDR_V2_STREAM_FLAG = STREAM_FLAG_ADDRV2;

/** Networks an address belongs to. The values are stored and compared numerically. */
enum Network {
    NET_UNROUTABLE = 0,
    NET_IPV4 = 1,
    NET_IPV6 = 2,
    NET_ONION = 3,
    NET_I2P = 4,
    NET_CJDNS = 5,
    NET_INTERNAL = 6,
    NET_MAX = 7,
};

static constexpr size_t ADDR_IPV4_SIZE = 4;
static constexpr size_t ADDR_IPV6_SIZE = 16;
static constexpr size_t ADDR_TORV2_SIZE = 10;
static constexpr size_t ADDR_TORV3_SIZE = 32;
static constexpr size_t ADDR_I2P_SIZE = 32;
static constexpr size_t ADDR_CJDNS_SIZE = 16;
static constexpr size_t ADDR_INTERNAL_SIZE = 10;

/** Longest address byte string accepted in the BIP155 encoding. */
static constexpr size_t ADDRV2_MAX_SIZE = 512;

/** Prefixes that embed other networks in the 16-byte legacy form. */
static constexpr std::array<uint8_t, 12> LEGACY_IPV4_PREFIX{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
static constexpr std::array<uint8_t, 6> LEGACY_ONION_PREFIX{0xFD, 0x87, 0xD8, 0x7E, 0xEB, 0x43};
static constexpr std::array<uint8_t, 6> LEGACY_INTERNAL_PREFIX{0xFD, 0x3A, 0x91, 0xC4, 0x5E, 0x27};

/** Reachability levels of one of our addresses as seen from a peer; higher is better. */
enum Reachability {
    REACH_UNREACHABLE = 0,
    REACH_DEFAULT = 1,
    REACH_TEREDO = 2,
    REACH_IPV6_WEAK = 3,
    REACH_IPV4 = 4,
    REACH_IPV6_STRONG = 5,
    REACH_PRIVATE = 6,
};

/** The eight big-endian 16-bit groups of 16 bytes as "%x:%x:...", without zero compression. */
// REQUIRES: a.size() == ADDR_IPV6_SIZE.
std::string IPv6ToString(Span<const uint8_t> a);

/** Whether an AS map is a sound program over the 128 bits of an address. */
[[nodiscard]] bool CheckAsmapForAddresses(const std::vector<bool>& asmap);

/** The two checksum bytes of a TorV3 onion name for a 32-byte key. */
std::array<uint8_t, 2> OnionChecksum(Span<const uint8_t> pubkey);

/** A network address (no port). */
class CNetAddr
{
protected:
    /** Address bytes; the length matches m_net (see the size constants). */
    prevector<ADDR_IPV6_SIZE, uint8_t> m_addr{ADDR_IPV6_SIZE, 0};
    Network m_net{NET_IPV6};
    /** IPv6 scope id; never encoded, compared or hashed. */
    uint32_t m_scope_id{0};

public:
    /** BIP155 network ids. */
    enum BIP155Network : uint8_t {
        IPV4 = 1,
        IPV6 = 2,
        TORV2 = 3,
        TORV3 = 4,
        I2P = 5,
        CJDNS = 6,
    };

    CNetAddr();
    explicit CNetAddr(const struct in_addr& ipv4);
    explicit CNetAddr(const struct in6_addr& ipv6, uint32_t scope_id = 0);

    /** Copies network and bytes; keeps this address's scope id. */
    void SetIP(const CNetAddr& other);
    /** Sets from 16 legacy bytes, recognising the IPv4, onion and internal prefixes. */
    // REQUIRES: ipv6.size() == ADDR_IPV6_SIZE.
    void SetLegacyIPv6(Span<const uint8_t> ipv6);
    /** An internal placeholder from a name: the first 10 bytes of its SHA-256. False for an empty name. */
    bool SetInternalName(const std::string& name);
    /** Sets from a ".onion" name (TorV2 or TorV3); false and unchanged on any bad input. */
    [[nodiscard]] bool ParseOnionName(const std::string& name);

    bool IsIPv4Net() const { return m_net == NET_IPV4; }
    bool IsIPv6() const { return m_net == NET_IPV6; }
    bool IsOnionNet() const { return m_net == NET_ONION; }
    bool IsI2PNet() const { return m_net == NET_I2P; }
    bool IsCJDNSNet() const { return m_net == NET_CJDNS; }
    bool IsInternalNet() const { return m_net == NET_INTERNAL; }
    /** The stored network (not the classification of EffectiveNetwork). */
    Network StoredNetwork() const { return m_net; }
    uint32_t ScopeId() const { return m_scope_id; }
    Span<const uint8_t> AddrBytes() const { return Span<const uint8_t>(m_addr.data(), m_addr.size()); }

    // Special ranges; each requires the network it belongs to.
    bool IsRFC1918() const;
    bool IsRFC2544() const;
    bool IsRFC3927() const;
    bool IsRFC6598() const;
    bool IsRFC5737() const;
    bool IsRFC3849() const;
    bool IsRFC3964() const;
    bool IsRFC6052() const;
    bool IsRFC4380() const;
    bool IsRFC4862() const;
    bool IsRFC4193() const;
    bool IsRFC6145() const;
    bool IsRFC4843() const;
    bool IsRFC7343() const;
    bool IsHeNet() const;

    bool IsLoopback() const;
    bool IsWellFormed() const;
    bool IsPubliclyRoutable() const;
    bool IsAnyAddress() const;
    Network EffectiveNetwork() const;
    bool CarriesIPv4() const;
    /** The carried IPv4 address, first octet in the high byte; only for CarriesIPv4 addresses. */
    uint32_t GetLinkedIPv4() const;
    Network GroupingNetwork() const;

    std::string ToStringIP() const;
    std::string AsString() const { return ToStringIP(); }

    /** AS number from the AS map (0 = none or no map). */
    uint32_t GetMappedAS(const std::vector<bool>& asmap) const;
    /** Group key: addresses are in one group exactly when their keys are equal. */
    std::vector<unsigned char> GetGroup(const std::vector<bool>& asmap) const;
    /** How well this (local) address suits a peer at partner (may be null). */
    int ReachabilityScore(const CNetAddr* partner) const;
    uint64_t Hash64() const;

    BIP155Network GetBIP155Network() const;
    /** Adopts a known BIP155 id of the right length; throws for a known id with a wrong length. */
    bool AdoptBIP155Network(uint8_t id, size_t length);
    bool IsAddrV1Compatible() const;
    void SerializeV1Array(uint8_t (&out)[ADDR_IPV6_SIZE]) const;
    /** Legacy bytes when v1-compatible, otherwise the raw bytes. */
    std::vector<unsigned char> AddrKeyBytes() const;

    friend bool operator==(const CNetAddr& a, const CNetAddr& b);
    friend bool operator!=(const CNetAddr& a, const CNetAddr& b) { return !(a == b); }
    friend bool operator<(const CNetAddr& a, const CNetAddr& b);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (s.GetVersion() & ADDR_V2_STREAM_FLAG) {
            WriteAddrV2(s);
        } else {
            uint8_t arr[ADDR_IPV6_SIZE];
            SerializeV1Array(arr);
            s << arr;
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        if (s.GetVersion() & ADDR_V2_STREAM_FLAG) {
            ReadAddrV2(s);
        } else {
            uint8_t arr[ADDR_IPV6_SIZE];
            s >> arr;
            SetLegacyIPv6(arr);
        }
    }

    template <typename Stream>
    void WriteAddrV2(Stream& s) const
    {
        if (IsInternalNet()) {
            uint8_t arr[ADDR_IPV6_SIZE];
            SerializeV1Array(arr);
            s << static_cast<uint8_t>(BIP155Network::IPV6);
            WriteCompactSize(s, ADDR_IPV6_SIZE);
            s << arr;
            return;
        }
        s << static_cast<uint8_t>(GetBIP155Network());
        WriteCompactSize(s, m_addr.size());
        s.write(reinterpret_cast<const char*>(m_addr.data()), m_addr.size());
    }

    template <typename Stream>
    void ReadAddrV2(Stream& s)
    {
        uint8_t id;
        s >> id;
        const uint64_t length = ReadCompactSize(s);
        if (length > ADDRV2_MAX_SIZE) {
            throw std::ios_base::failure(tfm::format("Address too long: %u > %u", length, ADDRV2_MAX_SIZE));
        }
        m_scope_id = 0;
        if (AdoptBIP155Network(id, length)) {
            m_addr.resize(length);
            s.read(reinterpret_cast<char*>(m_addr.data()), length);
            if (m_net != NET_IPV6) return;
            if (HasPrefix(LEGACY_INTERNAL_PREFIX)) {
                m_net = NET_INTERNAL;
                m_addr.erase(m_addr.begin(), m_addr.begin() + LEGACY_INTERNAL_PREFIX.size());
                return;
            }
            if (!HasPrefix(LEGACY_IPV4_PREFIX) && !HasPrefix(LEGACY_ONION_PREFIX)) return;
            // IPv4 and TorV2 must not hide inside IPv6 in this encoding.
        } else {
            s.ignore(length);
        }
        // The placeholder: invalid, so it is neither stored nor relayed.
        m_net = NET_IPV6;
        m_addr.assign(ADDR_IPV6_SIZE, 0);
    }

protected:
    friend class CSubNet;

    template <size_t N>
    bool HasPrefix(const std::array<uint8_t, N>& prefix) const
    {
        return m_addr.size() >= N && std::memcmp(m_addr.data(), prefix.data(), N) == 0;
    }
};

/** An address with a port. */
class CService : public CNetAddr
{
protected:
    uint16_t port{0};

public:
    CService();
    CService(const CNetAddr& addr, uint16_t port);
    CService(const struct in_addr& ipv4, uint16_t port);
    CService(const struct in6_addr& ipv6, uint16_t port);
    // REQUIRES: addr.sin_family == AF_INET.
    explicit CService(const struct sockaddr_in& addr);
    // REQUIRES: addr.sin6_family == AF_INET6.
    explicit CService(const struct sockaddr_in6& addr);

    /** Sets address and port from an IPv4 or IPv6 socket address; false for another family. */
    bool FromSockAddr(const struct sockaddr* paddr);
    /** Writes the socket address of an IPv4 or IPv6 service; false for other networks or a short buffer. */
    bool FillSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const;

    uint16_t PortNumber() const { return port; }
    std::string PortText() const;
    std::string AddrPortText() const;
    std::string AsString() const { return AddrPortText(); }
    /** Address key bytes followed by the port, big-endian. */
    std::vector<unsigned char> ServiceKey() const;

    friend bool operator==(const CService& a, const CService& b);
    friend bool operator!=(const CService& a, const CService& b) { return !(a == b); }
    friend bool operator<(const CService& a, const CService& b);

    SERIALIZE_METHODS(CService, obj)
    {
        READWRITEAS(CNetAddr, obj);
        READWRITE(Using<BigEndianFormatter<2>>(obj.port));
    }
};

/** An address range: an IPv4 or IPv6 network with a contiguous mask, or one address of any network. */
class CSubNet
{
protected:
    CNetAddr network;
    uint8_t netmask[16];
    bool valid{false};

    [[nodiscard]] bool SanityCheck() const;

public:
    /** The invalid subnet. */
    CSubNet();
    CSubNet(const CNetAddr& addr, uint8_t prefix_length);
    CSubNet(const CNetAddr& addr, const CNetAddr& mask);
    /** One address: /32 or /128 for IPv4 and IPv6, an exact match for onion, I2P and CJDNS. */
    explicit CSubNet(const CNetAddr& addr);

    bool IsWellFormed() const { return valid; }
    bool Match(const CNetAddr& addr) const;
    std::string ToString() const;
    bool IsConsistent() const;

    friend bool operator==(const CSubNet& a, const CSubNet& b);
    friend bool operator!=(const CSubNet& a, const CSubNet& b) { return !(a == b); }
    friend bool operator<(const CSubNet& a, const CSubNet& b);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << network;
        if (network.IsIPv4Net()) {
            static constexpr uint8_t zeros[12] = {};
            s.write(reinterpret_cast<const char*>(zeros), sizeof(zeros));
            s.write(reinterpret_cast<const char*>(netmask), 4);
        } else {
            s.write(reinterpret_cast<const char*>(netmask), 16);
        }
        // A network without a legacy form (TorV3, I2P, CJDNS) goes into the
        // 16-byte form as zeros; with its zero mask that would read back as
        // the IPv6 range ::/0. It is stored as not valid instead.
        const bool stored_valid = valid && ((s.GetVersion() & ADDR_V2_STREAM_FLAG) || network.IsAddrV1Compatible());
        s << stored_valid;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> network;
        std::memset(netmask, 0, sizeof(netmask));
        if (network.IsIPv4Net()) {
            s.ignore(12);
            s.read(reinterpret_cast<char*>(netmask), 4);
        } else {
            s.read(reinterpret_cast<char*>(netmask), 16);
        }
        s >> valid;
        if (valid && !IsConsistent()) valid = false;
    }
};

#endif // VORN_NETADDRESS_H
