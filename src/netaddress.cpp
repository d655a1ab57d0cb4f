/*
 * Holds network addresses of several kinds as a network tag plus raw bytes, and builds endpoints
 * with a port and subnets on top of them. Text, socket structures and the 16-byte legacy form are
 * converted to and from that pair, with IPv4, old onion and internal addresses embedded in the
 * legacy form behind fixed prefixes. Range tests on the bytes feed the classification into
 * well-formed and publicly routable, and grouping, AS lookup and reachability scores build on that
 * classification. The byte length must fit the tag, since many methods index the bytes after
 * checking the tag alone.
 */
#include <netaddress.h>

#include <crypto/common.h>
#include <crypto/sha256.h>
#include <crypto/sha3.h>
#include <hash.h>
#include <util/asmap.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <algorithm>
#include <cassert>

#ifndef WIN32
#include <netdb.h>
#endif

namespace {

// Text appended to an onion name's key before hashing for its checksum.
constexpr char ONION_CHECKSUM_TAG[] = ".onion checksum";
constexpr uint8_t TORV3_VERSION = 0x03;
// The decoded name is the key, two checksum bytes and one version byte, in that order; with a
// 32-byte key that makes 35.
constexpr size_t TORV3_TOTAL_LEN = ADDR_TORV3_SIZE + 2 + 1;

template <size_t N>
bool StartsWith(Span<const uint8_t> bytes, const std::array<uint8_t, N>& prefix)
{
    // The length test comes first so that memcmp does not read past a short input.
    return bytes.size() >= N && std::memcmp(bytes.data(), prefix.data(), N) == 0;
}

/** The first n bits of bytes, the last partial byte with its low bits set. */
void AppendPrefixBits(std::vector<unsigned char>& out, const uint8_t* bytes, int nbits)
{
    // Whole bytes are copied, then the rest is padded with ones. For 36 bits and a fifth byte of
    // 0xA3, four bytes are copied and 0xA3 | 0x0F = 0xAF is added, so inputs that agree in their
    // first 36 bits give the same output.
    while (nbits >= 8) {
        out.push_back(*bytes++);
        nbits -= 8;
    }
    if (nbits > 0) out.push_back(*bytes | ((1 << (8 - nbits)) - 1));
}

} // namespace

std::string IPv6ToString(Span<const uint8_t> a)
{
    // Prints eight groups without shortening runs of zeros.
    assert(a.size() == ADDR_IPV6_SIZE);
    return tfm::format("%x:%x:%x:%x:%x:%x:%x:%x", ReadBE16(&a[0]), ReadBE16(&a[2]), ReadBE16(&a[4]),
                       ReadBE16(&a[6]), ReadBE16(&a[8]), ReadBE16(&a[10]), ReadBE16(&a[12]), ReadBE16(&a[14]));
}

// The digest covers the tag, the key and the version byte in exactly this order, and its first two
// bytes are the checksum. Both ParseOnionName and ToStringIP use it, so a change here affects
// reading and writing of names alike.
std::array<uint8_t, 2> OnionChecksum(Span<const uint8_t> pubkey)
{
    const uint8_t version = TORV3_VERSION;
    uint8_t digest[SHA3_256::OUTPUT_SIZE];
    SHA3_256()
        .Absorb(MakeUCharSpan(std::string(ONION_CHECKSUM_TAG)))
        .Absorb(pubkey)
        .Absorb(Span<const uint8_t>(&version, 1))
        .Finalize(digest);
    return {digest[0], digest[1]};
}

CNetAddr::CNetAddr() = default;

CNetAddr::CNetAddr(const struct in_addr& ipv4)
{
    m_net = NET_IPV4;
    // in_addr is in network byte order, so m_addr[0] becomes the most significant byte, which the
    // range tests count on.
    const uint8_t* ptr = reinterpret_cast<const uint8_t*>(&ipv4);
    m_addr.assign(ptr, ptr + ADDR_IPV4_SIZE);
}

CNetAddr::CNetAddr(const struct in6_addr& ipv6, uint32_t scope_id)
{
    // Goes through the legacy form, so an IPv6 structure carrying an embedded IPv4 address becomes
    // a NET_IPV4 address and not a NET_IPV6 one.
    SetLegacyIPv6(Span<const uint8_t>(reinterpret_cast<const uint8_t*>(&ipv6), sizeof(ipv6)));
    m_scope_id = scope_id;
}

// Copies the network and bytes but leaves m_scope_id as it was.
void CNetAddr::SetIP(const CNetAddr& other)
{
    m_net = other.m_net;
    m_addr = other.m_addr;
}

// Recognizes the embedded networks by prefix and stores just the bytes behind it. An IPv4-mapped
// input has a 12-byte prefix, so skip is 12 and four bytes remain; without a known prefix all 16
// are kept as IPv6.
void CNetAddr::SetLegacyIPv6(Span<const uint8_t> ipv6)
{
    assert(ipv6.size() == ADDR_IPV6_SIZE);
    size_t skip = 0;
    if (StartsWith(ipv6, LEGACY_IPV4_PREFIX)) {
        m_net = NET_IPV4;
        skip = LEGACY_IPV4_PREFIX.size();
    } else if (StartsWith(ipv6, LEGACY_ONION_PREFIX)) {
        m_net = NET_ONION;
        skip = LEGACY_ONION_PREFIX.size();
    } else if (StartsWith(ipv6, LEGACY_INTERNAL_PREFIX)) {
        m_net = NET_INTERNAL;
        skip = LEGACY_INTERNAL_PREFIX.size();
    } else {
        m_net = NET_IPV6;
    }
    m_addr.assign(ipv6.begin() + skip, ipv6.end());
}

bool CNetAddr::SetInternalName(const std::string& name)
{
    // An empty name is refused and leaves the object unchanged. Other names are represented by the
    // start of their SHA-256 digest, so the same name gives the same address.
    if (name.empty()) return false;
    m_net = NET_INTERNAL;
    unsigned char digest[CDigestSHA256::OUTPUT_SIZE];
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(name.data()), name.size()).Finish(digest);
    m_addr.assign(digest, digest + ADDR_INTERNAL_SIZE);
    return true;
}

// Accepts both onion name lengths and changes the object only on success. The size test demands at
// least one character before the suffix, and ValidAsCString comes first because the decoder is
// handed a C string.
bool CNetAddr::ParseOnionName(const std::string& name)
{
    static const std::string suffix{".onion"};
    if (!ValidAsCString(name) || name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    bool invalid;
    const std::vector<unsigned char> input =
        Base32ToBytes(name.substr(0, name.size() - suffix.size()).c_str(), &invalid);
    if (invalid) return false;

    if (input.size() == ADDR_TORV2_SIZE) {
        m_net = NET_ONION;
        m_addr.assign(input.begin(), input.end());
        return true;
    }
    if (input.size() == TORV3_TOTAL_LEN) {
        Span<const uint8_t> key{input.data(), ADDR_TORV3_SIZE};
        const std::array<uint8_t, 2> checksum = OnionChecksum(key);
        // A name with a wrong version or checksum, a typing error for instance, is rejected here.
        if (input[TORV3_TOTAL_LEN - 1] != TORV3_VERSION ||
            input[ADDR_TORV3_SIZE] != checksum[0] || input[ADDR_TORV3_SIZE + 1] != checksum[1]) {
            return false;
        }
        m_net = NET_ONION;
        // Version and checksum are not stored; ToStringIP computes them again from the key.
        m_addr.assign(key.begin(), key.end());
        return true;
    }
    return false;
}

// ----- special ranges -----

bool CNetAddr::IsRFC1918() const
{
    // The tag test in front protects the indexing: it is evaluated first, and m_addr may be empty
    // or of another length for other networks. The range tests below follow the same pattern.
    return IsIPv4Net() && (m_addr[0] == 10 || (m_addr[0] == 192 && m_addr[1] == 168) ||
                           (m_addr[0] == 172 && m_addr[1] >= 16 && m_addr[1] <= 31));
}

bool CNetAddr::IsRFC2544() const { return IsIPv4Net() && m_addr[0] == 198 && (m_addr[1] == 18 || m_addr[1] == 19); }

bool CNetAddr::IsRFC3927() const { return IsIPv4Net() && m_addr[0] == 169 && m_addr[1] == 254; }

// The second byte from 64 to 127 means its top two bits are 01, which makes this a 10-bit prefix.
bool CNetAddr::IsRFC6598() const { return IsIPv4Net() && m_addr[0] == 100 && m_addr[1] >= 64 && m_addr[1] <= 127; }

bool CNetAddr::IsRFC5737() const
{
    return IsIPv4Net() && (HasPrefix(std::array<uint8_t, 3>{192, 0, 2}) ||
                           HasPrefix(std::array<uint8_t, 3>{198, 51, 100}) ||
                           HasPrefix(std::array<uint8_t, 3>{203, 0, 113}));
}

bool CNetAddr::IsRFC3849() const { return IsIPv6() && HasPrefix(std::array<uint8_t, 4>{0x20, 0x01, 0x0D, 0xB8}); }

bool CNetAddr::IsRFC3964() const { return IsIPv6() && HasPrefix(std::array<uint8_t, 2>{0x20, 0x02}); }

bool CNetAddr::IsRFC6052() const
{
    return IsIPv6() && HasPrefix(std::array<uint8_t, 12>{0x00, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0});
}

bool CNetAddr::IsRFC4380() const { return IsIPv6() && HasPrefix(std::array<uint8_t, 4>{0x20, 0x01, 0x00, 0x00}); }

bool CNetAddr::IsRFC4862() const
{
    // The six bytes after FE 80 must be zero as well, so this matches a 64-bit prefix.
    return IsIPv6() && HasPrefix(std::array<uint8_t, 8>{0xFE, 0x80, 0, 0, 0, 0, 0, 0});
}

// Masking the lowest bit lets both 0xFC and 0xFD match.
bool CNetAddr::IsRFC4193() const { return IsIPv6() && (m_addr[0] & 0xFE) == 0xFC; }

bool CNetAddr::IsRFC6145() const
{
    return IsIPv6() && HasPrefix(std::array<uint8_t, 12>{0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0});
}

bool CNetAddr::IsRFC4843() const
{
    // A 28-bit prefix: three whole bytes and the upper half of the fourth. IsRFC7343 differs only
    // in that half byte, 0x2 instead of 0x1.
    return IsIPv6() && HasPrefix(std::array<uint8_t, 3>{0x20, 0x01, 0x00}) && (m_addr[3] & 0xF0) == 0x10;
}

bool CNetAddr::IsRFC7343() const
{
    return IsIPv6() && HasPrefix(std::array<uint8_t, 3>{0x20, 0x01, 0x00}) && (m_addr[3] & 0xF0) == 0x20;
}

bool CNetAddr::IsHeNet() const { return IsIPv6() && HasPrefix(std::array<uint8_t, 4>{0x20, 0x01, 0x04, 0x70}); }

// ----- classification -----

bool CNetAddr::IsLoopback() const
{
    // For IPv4 the whole range with first byte 0 counts as loopback too, not just 127.
    if (IsIPv4Net()) return m_addr[0] == 127 || m_addr[0] == 0;
    if (IsIPv6()) {
        static constexpr std::array<uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return HasPrefix(loopback);
    }
    return false;
}

// Rules out addresses that can't name a host: all-zero IPv6, the IPv6 documentation range,
// internal names, and IPv4 with all bits clear or all set. Private ranges pass here and are
// excluded by IsPubliclyRoutable.
bool CNetAddr::IsWellFormed() const
{
    if (IsIPv6() && std::all_of(m_addr.begin(), m_addr.end(), [](uint8_t b) { return b == 0; })) return false;
    if (IsRFC3849()) return false;
    if (IsInternalNet()) return false;
    if (IsIPv4Net()) {
        const uint32_t a = ReadBE32(m_addr.data());
        if (a == 0 || a == 0xFFFFFFFF) return false;
    }
    return true;
}

bool CNetAddr::IsPubliclyRoutable() const
{
    return IsWellFormed() && !(IsRFC1918() || IsRFC2544() || IsRFC3927() || IsRFC4862() || IsRFC6598() ||
                               IsRFC5737() || IsRFC4193() || IsRFC4843() || IsRFC7343() || IsLoopback() ||
                               IsInternalNet());
}

bool CNetAddr::IsAnyAddress() const
{
    if (!IsIPv4Net() && !IsIPv6()) return false;
    return std::all_of(m_addr.begin(), m_addr.end(), [](uint8_t b) { return b == 0; });
}

Network CNetAddr::EffectiveNetwork() const
{
    if (IsInternalNet()) return NET_INTERNAL;
    if (!IsPubliclyRoutable()) return NET_UNROUTABLE;
    return m_net;
}

bool CNetAddr::CarriesIPv4() const
{
    // Covers plain IPv4 and the IPv6 forms with an IPv4 address inside. When this is true,
    // GetLinkedIPv4 finds a matching branch.
    return IsPubliclyRoutable() && (IsIPv4Net() || IsRFC6145() || IsRFC6052() || IsRFC3964() || IsRFC4380());
}

// Requires an address of one of the forms below and asserts otherwise. The result is in host order
// with the first address byte on top.
uint32_t CNetAddr::GetLinkedIPv4() const
{
    if (IsIPv4Net()) return ReadBE32(m_addr.data());
    if (IsRFC6052() || IsRFC6145()) return ReadBE32(m_addr.data() + 12);
    if (IsRFC3964()) return ReadBE32(m_addr.data() + 2);
    // Teredo stores the client's IPv4 address with its bits inverted: stored bytes 0xF5FFFFFE give
    // 0x0A000001.
    if (IsRFC4380()) return ~ReadBE32(m_addr.data() + 12);
    assert(false);
    return 0;
}

Network CNetAddr::GroupingNetwork() const
{
    if (IsInternalNet()) return NET_INTERNAL;
    if (!IsPubliclyRoutable()) return NET_UNROUTABLE;
    // IPv6 addresses that wrap an IPv4 address are grouped as IPv4, so tunnelling does not move a
    // host into another group.
    if (CarriesIPv4()) return NET_IPV4;
    return m_net;
}

// ----- text -----

std::string CNetAddr::ToStringIP() const
{
    switch (m_net) {
    case NET_IPV4:
    case NET_IPV6: {
        CService service(*this, 0);
        struct sockaddr_storage sockaddr;
        socklen_t socklen = sizeof(sockaddr);
        if (service.FillSockAddr(reinterpret_cast<struct sockaddr*>(&sockaddr), &socklen)) {
            char name[1025] = "";
            // NI_NUMERICHOST keeps this a pure conversion without a name lookup. The buffer is
            // used only on success; otherwise the manual formats below take over.
            if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&sockaddr), socklen, name, sizeof(name),
                            nullptr, 0, NI_NUMERICHOST) == 0) {
                return std::string(name);
            }
        }
        if (m_net == NET_IPV4) return tfm::format("%u.%u.%u.%u", m_addr[0], m_addr[1], m_addr[2], m_addr[3]);
        return IPv6ToString(AddrBytes());
    }
    case NET_ONION:
        // The short onion form has no checksum or version, so the length alone decides between the
        // two encodings.
        if (m_addr.size() == ADDR_TORV2_SIZE) return Base32FromBytes(AddrBytes()) + ".onion";
        {
            std::vector<uint8_t> full(m_addr.begin(), m_addr.end());
            const std::array<uint8_t, 2> checksum = OnionChecksum(AddrBytes());
            full.insert(full.end(), checksum.begin(), checksum.end());
            full.push_back(TORV3_VERSION);
            return Base32FromBytes(full) + ".onion";
        }
    case NET_I2P:
        return Base32FromBytes(AddrBytes(), false) + ".b32.i2p";
    case NET_CJDNS:
        return IPv6ToString(AddrBytes());
    case NET_INTERNAL:
        return Base32FromBytes(AddrBytes()) + ".internal";
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    assert(false);
    return {};
}

// ----- groups and AS numbers -----

bool CheckAsmapForAddresses(const std::vector<bool>& asmap) { return CheckAsmapSanity(asmap, 128); }

// Looks the address up in the map and returns its AS number, or 0 for an empty map, an unroutable
// address or a network that has neither an IPv4 nor an IPv6 form.
uint32_t CNetAddr::GetMappedAS(const std::vector<bool>& asmap) const
{
    if (asmap.empty() || IsInternalNet() || !IsPubliclyRoutable()) return 0;
    std::vector<bool> ip_bits(128);
    if (CarriesIPv4()) {
        // IPv4 and tunnelled addresses are looked up in their IPv4-mapped form: 96 prefix bits,
        // then the 32 address bits, highest first. One map of 128-bit keys thus serves both
        // families.
        for (int8_t byte_i = 0; byte_i < 12; ++byte_i) {
            for (uint8_t bit_i = 0; bit_i < 8; ++bit_i) {
                ip_bits[byte_i * 8 + bit_i] = (LEGACY_IPV4_PREFIX[byte_i] >> (7 - bit_i)) & 1;
            }
        }
        const uint32_t ipv4 = GetLinkedIPv4();
        for (int i = 0; i < 32; ++i) ip_bits[96 + i] = (ipv4 >> (31 - i)) & 1;
    } else if (IsIPv6()) {
        for (int byte_i = 0; byte_i < 16; ++byte_i) {
            for (int bit_i = 0; bit_i < 8; ++bit_i) ip_bits[byte_i * 8 + bit_i] = (m_addr[byte_i] >> (7 - bit_i)) & 1;
        }
    } else {
        return 0;
    }
    return Interpret(asmap, ip_bits);
}

// Builds the key by which addresses under likely common control are counted together. With a known
// AS number the key is that number; otherwise it is the grouping network followed by a
// network-dependent number of leading bits.
std::vector<unsigned char> CNetAddr::GetGroup(const std::vector<bool>& asmap) const
{
    std::vector<unsigned char> key;
    const uint32_t asn = GetMappedAS(asmap);
    if (asn != 0) {
        // IPv4 and IPv6 addresses share this one tag, so hosts of one AS fall together whichever
        // family they use. The number follows lowest byte first: 0x00012345 gives 45 23 01 00.
        key.push_back(NET_IPV6);
        for (int i = 0; i < 4; ++i) key.push_back(uint8_t(asn >> (8 * i)));
        return key;
    }
    key.push_back(uint8_t(GroupingNetwork()));

    // Loopback and unroutable addresses get a key of one byte and so form one group. Internal
    // names have to be handled before the routable test, which they fail, to keep a group each.
    if (IsLoopback()) return key;
    if (IsInternalNet()) {
        key.insert(key.end(), m_addr.begin(), m_addr.end());
        return key;
    }
    if (!IsPubliclyRoutable()) return key;
    if (CarriesIPv4()) {
        const uint32_t ipv4 = GetLinkedIPv4();
        // Two bytes make a /16 group: 0x01020304 gives the network tag followed by 01 02.
        key.push_back(uint8_t(ipv4 >> 24));
        key.push_back(uint8_t(ipv4 >> 16));
        return key;
    }
    if (IsOnionNet() || IsI2PNet() || IsCJDNSNet()) {
        // Addresses here are keys or derived from keys, so their leading bits say nothing about
        // location. Four bits allow at most 16 groups per network.
        AppendPrefixBits(key, m_addr.data(), 4);
    } else if (IsHeNet()) {
        AppendPrefixBits(key, m_addr.data(), 36);
    } else {
        AppendPrefixBits(key, m_addr.data(), 32);
    }
    return key;
}

// Rates how well this address suits a given partner, for choosing among several own addresses. The
// partner may be null, which is scored by the default branch as an unknown network.
int CNetAddr::ReachabilityScore(const CNetAddr* partner) const
{
    if (!IsPubliclyRoutable() || IsInternalNet()) return REACH_UNREACHABLE;

    // Teredo is told apart from other IPv6 on both sides; NET_MAX stands for it here.
    constexpr int TEREDO = NET_MAX;
    constexpr int UNKNOWN = -1;
    const int ours = IsRFC4380() ? TEREDO : int(m_net);
    int theirs = UNKNOWN;
    if (partner) theirs = partner->IsRFC4380() ? TEREDO : int(partner->EffectiveNetwork());
    const bool tunnel = IsRFC3964() || IsRFC6052() || IsRFC6145();

    // A local IPv4 address scores the same whatever the partner is, so the cases below need not
    // consider it.
    if (ours == NET_IPV4) return REACH_IPV4;
    switch (theirs) {
    case NET_IPV4:
        return REACH_DEFAULT;
    case NET_IPV6:
        if (ours == TEREDO) return REACH_TEREDO;
        if (ours == NET_IPV6) return tunnel ? REACH_IPV6_WEAK : REACH_IPV6_STRONG;
        return REACH_DEFAULT;
    case NET_ONION:
        return ours == NET_ONION ? REACH_PRIVATE : REACH_DEFAULT;
    case TEREDO:
        if (ours == TEREDO) return REACH_TEREDO;
        if (ours == NET_IPV6) return REACH_IPV6_WEAK;
        return REACH_DEFAULT;
    default:
        if (ours == TEREDO) return REACH_TEREDO;
        if (ours == NET_IPV6) return REACH_IPV6_WEAK;
        if (ours == NET_ONION) return REACH_PRIVATE;
        return REACH_DEFAULT;
    }
}

uint64_t CNetAddr::Hash64() const
{
    // The network tag is not hashed. Addresses with equal bytes on different networks collide
    // here, though operator== tells them apart.
    return Hash(AddrBytes()).GetUint64(0);
}

// ----- encodings -----

CNetAddr::BIP155Network CNetAddr::GetBIP155Network() const
{
    switch (m_net) {
    case NET_IPV4:
        return BIP155Network::IPV4;
    case NET_IPV6:
        return BIP155Network::IPV6;
    case NET_ONION:
        return m_addr.size() == ADDR_TORV2_SIZE ? BIP155Network::TORV2 : BIP155Network::TORV3;
    case NET_I2P:
        return BIP155Network::I2P;
    case NET_CJDNS:
        return BIP155Network::CJDNS;
    case NET_INTERNAL:
    case NET_UNROUTABLE:
    case NET_MAX:
        break;
    }
    assert(false);
    return BIP155Network::IPV6;
}

// Sets the network for a received id. An unknown id returns false and leaves the object unchanged,
// so the caller can skip the entry, whereas a known id with the wrong length throws. The caller
// still has to fill in the bytes.
bool CNetAddr::AdoptBIP155Network(uint8_t id, size_t length)
{
    struct Entry {
        uint8_t id;
        Network net;
        size_t size;
        const char* name;
    };
    static constexpr Entry table[] = {
        {BIP155Network::IPV4, NET_IPV4, ADDR_IPV4_SIZE, "IPv4"},
        {BIP155Network::IPV6, NET_IPV6, ADDR_IPV6_SIZE, "IPv6"},
        {BIP155Network::TORV2, NET_ONION, ADDR_TORV2_SIZE, "TORv2"},
        {BIP155Network::TORV3, NET_ONION, ADDR_TORV3_SIZE, "TORv3"},
        {BIP155Network::I2P, NET_I2P, ADDR_I2P_SIZE, "I2P"},
        {BIP155Network::CJDNS, NET_CJDNS, ADDR_CJDNS_SIZE, "CJDNS"},
    };
    for (const Entry& e : table) {
        if (e.id != id) continue;
        if (length != e.size) {
            throw std::ios_base::failure(
                tfm::format("BIP155 %s address with length %u (should be %u)", e.name, length, e.size));
        }
        m_net = e.net;
        return true;
    }
    return false;
}

// Tells whether the 16-byte form can hold the address; a long onion key does not fit behind a
// prefix.
bool CNetAddr::IsAddrV1Compatible() const
{
    switch (m_net) {
    case NET_IPV4:
    case NET_IPV6:
    case NET_INTERNAL:
        return true;
    case NET_ONION:
        return m_addr.size() == ADDR_TORV2_SIZE;
    default:
        return false;
    }
}

void CNetAddr::SerializeV1Array(uint8_t (&out)[ADDR_IPV6_SIZE]) const
{
    // Cleared first, so that the early returns below leave an all-zero array for addresses without
    // a legacy form.
    std::memset(out, 0, ADDR_IPV6_SIZE);
    size_t prefix_size = 0;
    switch (m_net) {
    case NET_IPV6:
        break;
    case NET_IPV4:
        std::memcpy(out, LEGACY_IPV4_PREFIX.data(), LEGACY_IPV4_PREFIX.size());
        prefix_size = LEGACY_IPV4_PREFIX.size();
        break;
    case NET_ONION:
        if (m_addr.size() != ADDR_TORV2_SIZE) return;
        std::memcpy(out, LEGACY_ONION_PREFIX.data(), LEGACY_ONION_PREFIX.size());
        prefix_size = LEGACY_ONION_PREFIX.size();
        break;
    case NET_INTERNAL:
        std::memcpy(out, LEGACY_INTERNAL_PREFIX.data(), LEGACY_INTERNAL_PREFIX.size());
        prefix_size = LEGACY_INTERNAL_PREFIX.size();
        break;
    default:
        return; // no legacy form: all zero
    }
    // Prefix and address must fill the array exactly, for example 12 + 4 for IPv4; a wrong length
    // would leave a gap or overrun it.
    assert(prefix_size + m_addr.size() == ADDR_IPV6_SIZE);
    std::memcpy(out + prefix_size, m_addr.data(), m_addr.size());
}

// Addresses without a 16-byte form use their raw bytes instead, because SerializeV1Array would
// give them all the same zero key.
std::vector<unsigned char> CNetAddr::AddrKeyBytes() const
{
    if (IsAddrV1Compatible()) {
        uint8_t arr[ADDR_IPV6_SIZE];
        SerializeV1Array(arr);
        return std::vector<unsigned char>(arr, arr + ADDR_IPV6_SIZE);
    }
    return std::vector<unsigned char>(m_addr.begin(), m_addr.end());
}

bool operator==(const CNetAddr& a, const CNetAddr& b)
{
    // The scope id takes no part, so two link-local addresses that differ just in scope compare
    // equal.
    return a.m_net == b.m_net && a.m_addr == b.m_addr;
}

bool operator<(const CNetAddr& a, const CNetAddr& b)
{
    if (a.m_net != b.m_net) return a.m_net < b.m_net;
    // Comparing sizes before contents keeps memcmp within both buffers and separates the two onion
    // lengths, which share a network.
    if (a.m_addr.size() != b.m_addr.size()) return a.m_addr.size() < b.m_addr.size();
    return std::memcmp(a.m_addr.data(), b.m_addr.data(), a.m_addr.size()) < 0;
}

// ----- CService -----

CService::CService() = default;

CService::CService(const CNetAddr& addr, uint16_t port_in) : CNetAddr(addr), port(port_in) {}

CService::CService(const struct in_addr& ipv4, uint16_t port_in) : CNetAddr(ipv4), port(port_in) {}

CService::CService(const struct in6_addr& ipv6, uint16_t port_in) : CNetAddr(ipv6), port(port_in) {}

CService::CService(const struct sockaddr_in& addr) : CNetAddr(addr.sin_addr), port(ntohs(addr.sin_port))
{
    assert(addr.sin_family == AF_INET);
}

CService::CService(const struct sockaddr_in6& addr)
    : CNetAddr(addr.sin6_addr, addr.sin6_scope_id), port(ntohs(addr.sin6_port))
{
    assert(addr.sin6_family == AF_INET6);
}

// The family field decides which structure paddr is read as, so it must point to storage large
// enough for that family. Other families return false and leave the object unchanged.
bool CService::FromSockAddr(const struct sockaddr* paddr)
{
    switch (paddr->sa_family) {
    case AF_INET:
        *this = CService(*reinterpret_cast<const struct sockaddr_in*>(paddr));
        return true;
    case AF_INET6:
        *this = CService(*reinterpret_cast<const struct sockaddr_in6*>(paddr));
        return true;
    default:
        return false;
    }
}

// On entry addrlen is the room available, on success the size used. A buffer that is too small, or
// a network without a socket structure, returns false with both outputs untouched.
bool CService::FillSockAddr(struct sockaddr* paddr, socklen_t* addrlen) const
{
    if (IsIPv4Net()) {
        if (*addrlen < socklen_t(sizeof(struct sockaddr_in))) return false;
        *addrlen = sizeof(struct sockaddr_in);
        struct sockaddr_in* paddrin = reinterpret_cast<struct sockaddr_in*>(paddr);
        std::memset(paddrin, 0, *addrlen);
        paddrin->sin_family = AF_INET;
        std::memcpy(&paddrin->sin_addr, m_addr.data(), ADDR_IPV4_SIZE);
        paddrin->sin_port = htons(port);
        return true;
    }
    if (IsIPv6()) {
        if (*addrlen < socklen_t(sizeof(struct sockaddr_in6))) return false;
        *addrlen = sizeof(struct sockaddr_in6);
        struct sockaddr_in6* paddrin6 = reinterpret_cast<struct sockaddr_in6*>(paddr);
        std::memset(paddrin6, 0, *addrlen);
        paddrin6->sin6_family = AF_INET6;
        std::memcpy(&paddrin6->sin6_addr, m_addr.data(), ADDR_IPV6_SIZE);
        paddrin6->sin6_scope_id = m_scope_id;
        paddrin6->sin6_port = htons(port);
        return true;
    }
    return false;
}

std::string CService::PortText() const { return tfm::format("%u", port); }

std::string CService::AddrPortText() const
{
    // Brackets are needed where the address text itself contains colons, which here means IPv6 and
    // CJDNS.
    if (IsIPv4Net() || IsOnionNet() || IsI2PNet() || IsInternalNet()) return ToStringIP() + ":" + PortText();
    return "[" + ToStringIP() + "]:" + PortText();
}

std::vector<unsigned char> CService::ServiceKey() const
{
    std::vector<unsigned char> key = AddrKeyBytes();
    // The port is appended high byte first.
    key.push_back(uint8_t(port >> 8));
    key.push_back(uint8_t(port & 0xFF));
    return key;
}

bool operator==(const CService& a, const CService& b)
{
    return static_cast<const CNetAddr&>(a) == static_cast<const CNetAddr&>(b) && a.port == b.port;
}

bool operator<(const CService& a, const CService& b)
{
    const CNetAddr& na = a;
    const CNetAddr& nb = b;
    return na < nb || (na == nb && a.port < b.port);
}

// ----- CSubNet -----

namespace {

/** Leading one-bits of a mask byte, or -1 when the byte is not a mask byte. */
int MaskByteBits(uint8_t x)
{
    // Only the nine values with their ones packed at the top are mask bytes; 0xA0, with a gap
    // between its ones, gives -1.
    switch (x) {
    case 0x00: return 0;
    case 0x80: return 1;
    case 0xC0: return 2;
    case 0xE0: return 3;
    case 0xF0: return 4;
    case 0xF8: return 5;
    case 0xFC: return 6;
    case 0xFE: return 7;
    case 0xFF: return 8;
    default: return -1;
    }
}

size_t AddrSize(const CNetAddr& addr) { return addr.AddrBytes().size(); }

} // namespace

CSubNet::CSubNet() : netmask{} {}

// Builds a subnet from a prefix length. A length beyond the address size, such as 33 for IPv4, or
// another network leaves the object invalid.
CSubNet::CSubNet(const CNetAddr& addr, uint8_t prefix_length) : CSubNet()
{
    const bool ok = (addr.IsIPv4Net() && prefix_length <= ADDR_IPV4_SIZE * 8) ||
                    (addr.IsIPv6() && prefix_length <= ADDR_IPV6_SIZE * 8);
    if (!ok) return;
    network = addr;
    valid = true;
    int remaining = prefix_length;
    for (size_t i = 0; i < network.m_addr.size(); ++i) {
        const int bits = std::min(remaining, 8);
        // For length 20 the rounds use 8, 8, 4 and 0 bits and give FF FF F0 00; the cast drops
        // what the shift pushes above the low byte. The address is masked along with it, since
        // Match expects the host bits to be clear.
        netmask[i] = uint8_t(0xFF << (8 - bits));
        network.m_addr[i] &= netmask[i];
        remaining -= bits;
    }
}

CSubNet::CSubNet(const CNetAddr& addr, const CNetAddr& mask) : CSubNet()
{
    if ((!addr.IsIPv4Net() && !addr.IsIPv6()) || addr.StoredNetwork() != mask.StoredNetwork()) return;
    bool zeros_found = false;
    // The ones have to be contiguous over the whole mask: FF FF F0 00 is accepted, but FF 00 FF 00
    // fails at its third byte because a zero was already seen. Nothing is assigned before the loop
    // ends, so a rejected mask leaves the object invalid.
    for (uint8_t b : mask.m_addr) {
        const int bits = MaskByteBits(b);
        if (bits == -1 || (zeros_found && b != 0)) return;
        if (bits < 8) zeros_found = true;
    }
    network = addr;
    valid = true;
    std::memcpy(netmask, mask.m_addr.data(), mask.m_addr.size());
    for (size_t i = 0; i < network.m_addr.size(); ++i) network.m_addr[i] &= netmask[i];
}

// A subnet of one address. IP networks get a full mask; for onion, I2P and CJDNS the mask stays
// zero, as Match compares those in full.
CSubNet::CSubNet(const CNetAddr& addr) : CSubNet()
{
    switch (addr.StoredNetwork()) {
    case NET_IPV4:
    case NET_IPV6:
        valid = true;
        std::memset(netmask, 0xFF, AddrSize(addr));
        break;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        valid = true;
        break;
    default:
        return;
    }
    network = addr;
}

bool CSubNet::Match(const CNetAddr& addr) const
{
    if (!valid || !addr.IsWellFormed() || network.StoredNetwork() != addr.StoredNetwork()) return false;
    const Span<const uint8_t> ours = network.AddrBytes();
    const Span<const uint8_t> theirs = addr.AddrBytes();
    switch (network.StoredNetwork()) {
    case NET_IPV4:
    case NET_IPV6:
        for (size_t i = 0; i < ours.size(); ++i) {
            // Only the candidate is masked, because the constructors already masked the network.
            // With a mask byte of F0 and a network byte of A0, A7 matches and B7 does not.
            if ((theirs[i] & netmask[i]) != ours[i]) return false;
        }
        return true;
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        // Onion addresses exist in two lengths, so the sizes are compared before the contents.
        return ours.size() == theirs.size() && std::equal(ours.begin(), ours.end(), theirs.begin());
    default:
        return false;
    }
}

std::string CSubNet::ToString() const
{
    std::string suffix;
    if (network.IsIPv4Net() || network.IsIPv6()) {
        const size_t n = AddrSize(network);
        unsigned int cidr = 0;
        // Adds up the ones of each mask byte and stops at the first zero byte: FF FF F0 00 gives 8
        // + 8 + 4 = 20. Networks without a mask are printed with no suffix.
        for (size_t i = 0; i < n && netmask[i] != 0x00; ++i) cidr += std::max(MaskByteBits(netmask[i]), 0);
        suffix = tfm::format("/%u", cidr);
    }
    return network.ToStringIP() + suffix;
}

// Checks that no host bit is set outside the mask, the state Match depends on. Networks without a
// mask pass.
bool CSubNet::IsConsistent() const
{
    switch (network.StoredNetwork()) {
    case NET_IPV4:
    case NET_IPV6: {
        const Span<const uint8_t> bytes = network.AddrBytes();
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] & ~netmask[i]) return false;
        }
        return true;
    }
    case NET_ONION:
    case NET_I2P:
    case NET_CJDNS:
        return true;
    default:
        return false;
    }
}

bool operator==(const CSubNet& a, const CSubNet& b)
{
    // The full 16 mask bytes are compared even for IPv4; this works because the default
    // constructor zeroes those that a shorter mask does not fill.
    return a.valid == b.valid && a.network == b.network && std::memcmp(a.netmask, b.netmask, 16) == 0;
}

bool operator<(const CSubNet& a, const CSubNet& b)
{
    return a.network < b.network || (a.network == b.network && std::memcmp(a.netmask, b.netmask, 16) < 0);
}
