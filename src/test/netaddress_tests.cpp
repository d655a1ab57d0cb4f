/*
 * Exercises network addresses, services and subnets through parsing, encoding, classification,
 * ordering and printing, largely by running tables of inputs against fixed expected values. Hex
 * text is the common currency: helpers turn it into bytes, push objects through a CDataStream in
 * either direction, and hand hex back for comparison. The stream version picks the legacy 16-byte
 * address form or the BIP155 form, so many tests run the same object under both. The tests share
 * only constants and stateless helpers, so they can run in any order.
 */
#include <netaddress.h>
#include <protocol.h>
#include <streams.h>
#include <test/util/iofailure.h>
#include <test/util/net.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <sys/un.h>

namespace {

// V1 selects the fixed 16-byte address form and V2 the length-prefixed BIP155 form. They differ
// only by the flag bit, which the disk rows further down make visible: 0x00011181 against
// 0x20011181.
constexpr int V1 = PROTOCOL_VERSION;
constexpr int V2 = PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG;

std::vector<uint8_t> Bytes(const std::string& hex) { return DecodeHexString(hex); }

std::vector<uint8_t> Repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// Each position holds a different value up to n = 256, after which the cast wraps to 0. A shifted,
// swapped or truncated address therefore shows up in a comparison, which the uniform output of
// Repeat could hide.
std::vector<uint8_t> Counting(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i);
    return v;
}

// Type and version both matter to the result, because the serializers under test read them back
// from the stream to choose a layout.
template <typename T>
std::string Serialized(const T& obj, int type, int version)
{
    CDataStream ss(type, version);
    ss << obj;
    return BytesToHex(MakeUCharSpan(ss));
}

// Needs a default-constructible T. The emptiness check catches a reader that takes too few bytes,
// which comparing the object alone would miss; it is an EXPECT, so the object is still returned
// and the caller's own checks run as well.
template <typename T>
T Deserialized(const std::string& hex, int type, int version)
{
    CDataStream ss(Bytes(hex), type, version);
    T obj;
    ss >> obj;
    EXPECT_TRUE(ss.empty()) << hex;
    return obj;
}

std::string HexOf(const std::vector<unsigned char>& v) { return BytesToHex(v); }

// Keys and names computed with Python's hashlib.sha3_256 and base64.b32encode:
//   b32encode(key + sha3_256(b".onion checksum" + key + b"\x03")[:2] + b"\x03").lower() + ".onion"
const std::string TORV3_COUNTING = "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dyp3kead.onion";
// The key is 32 bytes of 0x5a. Base32 turns five bytes into eight characters, so "ljnfuws2"
// appears six times for 30 key bytes, and the last eight characters hold two key bytes, two
// checksum bytes and the version. In total 35 bytes give 56 characters with no padding.
const std::string TORV3_5A = "ljnfuws2ljnfuws2ljnfuws2ljnfuws2ljnfuws2ljnfuws2ljncmead.onion";

// ---------------------------------------------------------------- encodings

TEST(netaddress_tests, BIP155DecodeTable)
{
    // When error is set, net and bytes are never looked at, which is why the failing rows leave
    // them as empty braces.
    struct Case {
        std::string hex;     // one BIP155 address record
        std::string error;   // stream failure text, or empty
        Network net;         // on success
        std::string bytes;   // on success, the stored bytes
    };
    // 32 hex digits, that is 16 zero bytes: what the placeholder address stores.
    const std::string zero16(32, '0');
    // A record is a network id byte, a CompactSize length and the payload. In "fd0102" the length
    // is little-endian, 0x0201 = 513, one over the limit, while "fd0002" is exactly 512 and
    // passes. "fe01000002" is 0x02000001, which CompactSize reading itself refuses before the 512
    // limit can apply. "0710" "00" promises 16 bytes but supplies one, so skipping the unknown
    // payload runs off the end.
    const std::vector<Case> cases{
        {"0104" "01020304", "", NET_IPV4, "01020304"},
        {"0105" "0102030405", "BIP155 IPv4 address with length 5 (should be 4)", {}, {}},
        {"020f" + std::string(30, '1'), "BIP155 IPv6 address with length 15 (should be 16)", {}, {}},
        {"030b" + std::string(22, '1'), "BIP155 TORv2 address with length 11 (should be 10)", {}, {}},
        {"0421" + std::string(66, '1'), "BIP155 TORv3 address with length 33 (should be 32)", {}, {}},
        {"051f" + std::string(62, '1'), "BIP155 I2P address with length 31 (should be 32)", {}, {}},
        {"0611" + std::string(34, '1'), "BIP155 CJDNS address with length 17 (should be 16)", {}, {}},
        {"0600" , "BIP155 CJDNS address with length 0 (should be 16)", {}, {}},
        // The length is checked before the network id is looked at.
        {"01fd0102" + std::string(1026, '0'), "Address too long: 513 > 512", {}, {}},
        {"07fd0102" + std::string(1026, '0'), "Address too long: 513 > 512", {}, {}},
        {"01fe01000002", "ReadCompactSize(): size too large", {}, {}},
        // Unknown ids are skipped whole and give the placeholder.
        {"07fd0002" + std::string(1024, 'a'), "", NET_IPV6, zero16},
        {"0003" "abcdef", "", NET_IPV6, zero16},
        {"ff00", "", NET_IPV6, zero16},
        {"0710" "00", "CDataStream::ignore(): end of data", {}, {}},
        // IPv4 and TorV2 must not hide inside IPv6 here.
        {"0210" "00000000000000000000ffff01020304", "", NET_IPV6, zero16},
        {"0210" "fd87d87eeb43" "00112233445566778899", "", NET_IPV6, zero16},
        {"0210" "fd3a91c45e27" "00112233445566778899", "", NET_INTERNAL, "00112233445566778899"},
        {"0210" "20010db8000000000000000000000001", "", NET_IPV6, "20010db8000000000000000000000001"},
        {"030a" "00112233445566778899", "", NET_ONION, "00112233445566778899"},
        {"0420" + std::string(64, '5'), "", NET_ONION, std::string(64, '5')},
        {"0520" + std::string(64, '6'), "", NET_I2P, std::string(64, '6')},
        {"0610" "fc000000000000000000000000000001", "", NET_CJDNS, "fc000000000000000000000000000001"},
    };
    for (const Case& c : cases) {
        CDataStream ss(Bytes(c.hex), STREAM_TYPE_NETWORK, V2);
        CNetAddr addr;
        // A refused record ends its row here, since neither the address nor the rest of the stream
        // has an expected value after a failure.
        if (!c.error.empty()) {
            EXPECT_EQ(FailureOf([&] { ss >> addr; }), c.error) << c.hex.substr(0, 16);
            continue;
        }
        ss >> addr;
        EXPECT_TRUE(ss.empty()) << c.hex.substr(0, 16);
        // StoredNetwork is compared rather than EffectiveNetwork, because the all-zero placeholder
        // is unroutable and EffectiveNetwork would report NET_UNROUTABLE for it.
        EXPECT_EQ(addr.StoredNetwork(), c.net) << c.hex.substr(0, 16);
        EXPECT_EQ(BytesToHex(addr.AddrBytes()), c.bytes) << c.hex.substr(0, 16);
    }
}

TEST(netaddress_tests, PlaceholderRecordDoesNotStopTheList)
{
    // Two addresses of an addrv2 list: an unknown network, then an IPv4 one.
    CDataStream ss(Bytes("02" "0703aabbcc" "010401020304"), STREAM_TYPE_NETWORK, V2);
    std::vector<CNetAddr> addrs;
    ss >> addrs;
    // An ASSERT, because the lines below index both elements.
    ASSERT_EQ(addrs.size(), 2u);
    EXPECT_FALSE(addrs[0].IsWellFormed());
    // The skipped record leaves an address equal to a default-constructed one, so callers can
    // detect it with IsWellFormed instead of handling an exception.
    EXPECT_EQ(addrs[0], CNetAddr());
    EXPECT_EQ(addrs[1].ToStringIP(), "1.2.3.4");
}

// In the 16-byte form the network is known only from a prefix: 12 bytes for IPv4, 6 for TorV2 and
// internal names. The prefix is stripped on reading, leaving 4 or 10 stored bytes. The rows with
// eb42 and fffe miss a prefix by one bit, so all 16 bytes must stay as plain IPv6.
TEST(netaddress_tests, LegacyPrefixes)
{
    const struct {
        std::string legacy;
        Network net;
        std::string bytes;
    } cases[] = {
        {"00000000000000000000ffff01020304", NET_IPV4, "01020304"},
        {"fd87d87eeb43" "00112233445566778899", NET_ONION, "00112233445566778899"},
        {"fd3a91c45e27" "00112233445566778899", NET_INTERNAL, "00112233445566778899"},
        {"fd87d87eeb42" "00112233445566778899", NET_IPV6, "fd87d87eeb4200112233445566778899"},
        {"00000000000000000000fffe01020304", NET_IPV6, "00000000000000000000fffe01020304"},
        {"00000000000000000000000000000000", NET_IPV6, "00000000000000000000000000000000"},
    };
    for (const auto& c : cases) {
        const CNetAddr addr = Deserialized<CNetAddr>(c.legacy, STREAM_TYPE_NETWORK, V1);
        EXPECT_EQ(addr.StoredNetwork(), c.net) << c.legacy;
        EXPECT_EQ(BytesToHex(addr.AddrBytes()), c.bytes) << c.legacy;
        // Every legacy-compatible address writes back the same 16 bytes.
        EXPECT_EQ(Serialized(addr, STREAM_TYPE_NETWORK, V1), c.legacy);
    }
    // The in6_addr constructor goes through the same rules.
    EXPECT_EQ(AddrFromText("::ffff:1.2.3.4").ToStringIP(), "1.2.3.4");
    EXPECT_EQ(AddrFromText("::ffff:1.2.3.4"), AddrFromText("1.2.3.4"));
    // Six prefix bytes match, so text that looks like IPv6 becomes a TorV2 address with the
    // remaining ten bytes.
    EXPECT_TRUE(AddrFromText("fd87:d87e:eb43::1").IsOnionNet());
}

// TorV3, I2P and CJDNS have no prefix in the legacy form. Writing them as V1 loses the address: 16
// zero bytes go out, and reading those gives an address that is not well formed. Code that must
// keep such an address has to use V2 or the raw key bytes.
TEST(netaddress_tests, NetworksWithoutLegacyForm)
{
    for (const CNetAddr& addr : {AddrFromBIP155(CNetAddr::TORV3, Counting(32)),
                                 AddrFromBIP155(CNetAddr::I2P, Counting(32)),
                                 AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc000000000000000000000000000001"))}) {
        EXPECT_FALSE(addr.IsAddrV1Compatible());
        EXPECT_EQ(Serialized(addr, STREAM_TYPE_NETWORK, V1), std::string(32, '0'));
        const CNetAddr back = Deserialized<CNetAddr>(std::string(32, '0'), STREAM_TYPE_NETWORK, V1);
        EXPECT_FALSE(back.IsWellFormed());
        // Address-manager keys use the raw bytes instead.
        EXPECT_EQ(HexOf(addr.AddrKeyBytes()), BytesToHex(addr.AddrBytes()));
        // BIP155 round trip.
        EXPECT_EQ(Deserialized<CNetAddr>(Serialized(addr, STREAM_TYPE_NETWORK, V2), STREAM_TYPE_NETWORK, V2), addr);
    }
    // TorV2 does fit the legacy form, since its 10 bytes plus the 6-byte prefix fill exactly 16.
    EXPECT_TRUE(AddrFromBIP155(CNetAddr::TORV2, Counting(10)).IsAddrV1Compatible());
    // For a legacy-compatible address the key is the full 16-byte form, so an IPv4 key carries its
    // 12-byte prefix and not just four bytes.
    EXPECT_EQ(HexOf(AddrFromText("1.2.3.4").AddrKeyBytes()), "00000000000000000000ffff01020304");
}

// BIP155 has no id for internal names, so V2 wraps them in an IPv6 record: id 02, length 0x10, the
// 6-byte prefix and then the 10 name bytes. Reading must recognise the prefix to restore
// NET_INTERNAL.
TEST(netaddress_tests, InternalSurvivesBothEncodings)
{
    CNetAddr internal;
    // An empty name is refused and the target stays as it was, here still the default address.
    EXPECT_FALSE(internal.SetInternalName(""));
    EXPECT_EQ(internal, CNetAddr());
    ASSERT_TRUE(internal.SetInternalName("seed.vorn.example"));
    // First 10 bytes of SHA-256 of the name (Python's hashlib).
    EXPECT_EQ(BytesToHex(internal.AddrBytes()), "68bbea52af41ebf6394f");
    // Ten bytes are 80 bits, so base32 gives exactly 16 characters without padding.
    EXPECT_EQ(internal.ToStringIP(), "nc56uuvpihv7mokp.internal");
    EXPECT_EQ(Serialized(internal, STREAM_TYPE_NETWORK, V2), "0210" "fd3a91c45e27" "68bbea52af41ebf6394f");
    EXPECT_EQ(Deserialized<CNetAddr>(Serialized(internal, STREAM_TYPE_NETWORK, V2), STREAM_TYPE_NETWORK, V2), internal);
    EXPECT_EQ(Deserialized<CNetAddr>(Serialized(internal, STREAM_TYPE_NETWORK, V1), STREAM_TYPE_NETWORK, V1), internal);
    // Being able to survive serialization does not make an internal name well formed; it never
    // counts as a real address.
    EXPECT_FALSE(internal.IsWellFormed());
}

// The scope id only has meaning on the local host. It lives beside the address bytes, is dropped
// by both encodings, and takes no part in equality, ordering or hashing.
TEST(netaddress_tests, ScopeIdIsNeverEncodedOrCompared)
{
    struct in6_addr a6;
    inet_pton(AF_INET6, "fe80::1", &a6);
    const CNetAddr scoped(a6, 3), plain(a6);
    EXPECT_EQ(scoped.ScopeId(), 3u);
    EXPECT_EQ(scoped, plain);
    // Neither address sorts before the other, which keeps operator< in line with operator== so
    // that ordered containers treat the two as one key.
    EXPECT_FALSE(scoped < plain || plain < scoped);
    EXPECT_EQ(Deserialized<CNetAddr>(Serialized(scoped, STREAM_TYPE_NETWORK, V2), STREAM_TYPE_NETWORK, V2).ScopeId(), 0u);
    EXPECT_EQ(Deserialized<CNetAddr>(Serialized(scoped, STREAM_TYPE_NETWORK, V1), STREAM_TYPE_NETWORK, V1).ScopeId(), 0u);
    EXPECT_EQ(scoped.Hash64(), plain.Hash64());
    // SetIP keeps the target's scope.
    CNetAddr target(a6, 7);
    // Only the address is taken over. The scope of the source is 0, so the 7 seen below can only
    // be the one the target already had.
    target.SetIP(AddrFromText("fe80::2"));
    EXPECT_EQ(target.ScopeId(), 7u);
    EXPECT_EQ(target, AddrFromText("fe80::2"));
}

// The decoded length picks the version: 10 bytes are a TorV2 address, 35 bytes are a TorV3 key
// with checksum and version byte. Only the key is stored, and printing recomputes the rest.
TEST(netaddress_tests, OnionNames)
{
    CNetAddr addr;
    ASSERT_TRUE(addr.ParseOnionName(TORV3_COUNTING));
    EXPECT_TRUE(addr.IsOnionNet());
    EXPECT_EQ(BytesToHex(addr.AddrBytes()), HexOf(Counting(32)));
    EXPECT_EQ(addr.ToStringIP(), TORV3_COUNTING);
    EXPECT_EQ(AddrFromBIP155(CNetAddr::TORV3, Repeat(0x5a, 32)).ToStringIP(), TORV3_5A);

    std::string upper_label = TORV3_5A;
    // Stopping 6 characters before the end leaves ".onion" in lower case. The label may be in
    // either case, but the suffix may not, as the refused ".ONION" name below shows. Printing
    // returns to lower case.
    std::transform(upper_label.begin(), upper_label.end() - 6, upper_label.begin(), ::toupper);
    ASSERT_TRUE(addr.ParseOnionName(upper_label));
    EXPECT_EQ(addr.ToStringIP(), TORV3_5A);

    ASSERT_TRUE(addr.ParseOnionName("AAAQEAYEAUDAOCAJ.onion"));
    EXPECT_EQ(addr, AddrFromBIP155(CNetAddr::TORV2, Counting(10)));
    EXPECT_EQ(addr.ToStringIP(), "aaaqeayeaudaocaj.onion");

    // A TorV3 name whose version byte is 4 (checksum recomputed for it is
    // still the one of version 3, so either fault alone must refuse).
    std::vector<uint8_t> raw = Counting(32);
    // The checksum is valid for the key, so each of the two names built from it carries a single
    // fault.
    const std::array<uint8_t, 2> cs = OnionChecksum(raw);
    raw.insert(raw.end(), cs.begin(), cs.end());
    std::vector<uint8_t> bad_version = raw;
    bad_version.push_back(0x04);
    std::vector<uint8_t> bad_checksum = raw;
    // Index 32 is the first checksum byte, right after the 32 key bytes. Flipping one bit there
    // keeps the length and the version correct, so only the checksum comparison can refuse the
    // name.
    bad_checksum[32] ^= 1;
    bad_checksum.push_back(0x03);

    const CNetAddr before = AddrFromText("1.2.3.4");
    // The 18-character label is valid base32 but decodes to 11 bytes, matching neither Tor length.
    // The name with the NUL needs its explicit length, 16 + 1 + 6 = 23, because building a string
    // from a bare literal would stop at the NUL and drop the suffix.
    const std::vector<std::string> refused{
        Base32FromBytes(bad_version) + ".onion",
        Base32FromBytes(bad_checksum) + ".onion",
        "aaaqeayeaudaocaj.ONION",
        ".onion",
        "aaaqeayeaudaoca.onion",                     // 15 characters: invalid base32 length
        "aaaqeayeaudaocajaa.onion",                  // decodes to another length
        std::string("aaaqeayeaudaocaj\0.onion", 23), // NUL inside
        "aaaqeayeaudaocaj.onion.example",
        "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypq.b32.i2p",
    };
    for (const std::string& name : refused) {
        // Starting from a real address instead of an empty one makes a partial write visible: a
        // refused name must leave the target exactly as it was.
        CNetAddr out = before;
        EXPECT_FALSE(out.ParseOnionName(name)) << name;
        EXPECT_EQ(out, before) << name;
    }
}

TEST(netaddress_tests, AddressRecordPerStreamKind)
{
    // The values make byte order visible. The time 0x5f5e1ff is 99999999, written little-endian as
    // ffe1f505, and is one below the default, so a lost time cannot pass for a kept one. The port
    // 0x1f90 is written big-endian. The services are 1 | 8 = 9.
    const CAddress addr(CService(AddrFromText("1.2.3.4"), 0x1f90), ServiceFlags(NODE_NETWORK | NODE_WITNESS), 0x5f5e1ff);
    const std::string legacy = "00000000000000000000ffff01020304" "1f90";
    const std::string v2addr = "010401020304" "1f90";
    // Disk streams start with the stream version in little-endian, so V2 shows its flag as the
    // final 20 of "81110120". The time is missing from the hash form and from the handshake form
    // on the network, but disk keeps it even at the handshake version. Services take eight bytes
    // in the V1 layout and a single CompactSize byte, 09, in V2.
    const struct {
        int type;
        int version;
        std::string hex;
    } cases[] = {
        {STREAM_TYPE_NETWORK, V1, "ffe1f505" "0900000000000000" + legacy},
        {STREAM_TYPE_NETWORK, V2, "ffe1f505" "09" + v2addr},
        {STREAM_TYPE_NETWORK, HANDSHAKE_SER_VERSION, "0900000000000000" + legacy},
        {STREAM_TYPE_HASH, V1, "0900000000000000" + legacy},
        {STREAM_TYPE_DISK, V1, "81110100" "ffe1f505" "0900000000000000" + legacy},
        {STREAM_TYPE_DISK, V2, "81110120" "ffe1f505" "09" + v2addr},
        {STREAM_TYPE_DISK, HANDSHAKE_SER_VERSION, "d1000000" "ffe1f505" "0900000000000000" + legacy},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Serialized(addr, c.type, c.version), c.hex) << c.type << " " << c.version;
        const CAddress back = Deserialized<CAddress>(c.hex, c.type, c.version);
        // The casts compare address and port alone, so that services and time can be checked
        // separately below.
        EXPECT_EQ(static_cast<const CService&>(back), static_cast<const CService&>(addr));
        EXPECT_EQ(back.nServices, addr.nServices);
        // Restates the layout rule of the table: without a time in the bytes, a freshly read
        // record keeps CAddress::ADDRESS_TIME_INIT.
        const bool has_time = c.type == STREAM_TYPE_DISK || (c.type == STREAM_TYPE_NETWORK && c.version != HANDSHAKE_SER_VERSION);
        EXPECT_EQ(back.nTime, has_time ? addr.nTime : CAddress::ADDRESS_TIME_INIT);
    }

    // On disk the stored version decides the services form, the stream's own version the address form.
    const CAddress mixed = Deserialized<CAddress>("81110100" "ffe1f505" "0900000000000000" + v2addr, STREAM_TYPE_DISK, V2);
    EXPECT_EQ(mixed.nServices, NODE_NETWORK | NODE_WITNESS);
    EXPECT_EQ(mixed.ToStringIP(), "1.2.3.4");

    // CompactSize services take any 64-bit value.
    const CAddress big = Deserialized<CAddress>("ffe1f505" "ffffffffffffffffff" + v2addr, STREAM_TYPE_NETWORK, V2);
    EXPECT_EQ(uint64_t(big.nServices), 0xffffffffffffffffULL);

    const CAddress def;
    EXPECT_EQ(def.nTime, 100000000u);
    EXPECT_EQ(def.nServices, NODE_NONE);
    EXPECT_EQ(def.PortNumber(), 0);
}

TEST(netaddress_tests, Ordering)
{
    const std::vector<CNetAddr> sorted{
        AddrFromText("0.0.0.1"),
        AddrFromText("1.2.3.4"),
        AddrFromText("255.255.255.255"),
        AddrFromText("::"),
        AddrFromText("::1"),
        AddrFromText("ff00::"),
        AddrFromBIP155(CNetAddr::TORV2, Repeat(0xff, 10)),
        AddrFromBIP155(CNetAddr::TORV3, Repeat(0x00, 32)),
        AddrFromBIP155(CNetAddr::I2P, Repeat(0x00, 32)),
        AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc000000000000000000000000000000")),
    };
    // Checking all 100 pairs, including each address with itself, also proves that the order is
    // strict and that it agrees with operator==.
    for (size_t i = 0; i < sorted.size(); ++i) {
        for (size_t j = 0; j < sorted.size(); ++j) {
            EXPECT_EQ(sorted[i] < sorted[j], i < j) << i << " " << j;
            EXPECT_EQ(sorted[i] == sorted[j], i == j) << i << " " << j;
        }
    }
    // Same bytes on different networks are different addresses.
    EXPECT_NE(AddrFromText("fc00::1"), AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc000000000000000000000000000001")));
}

// ----------------------------------------------------------- classification

TEST(netaddress_tests, RangeBoundaries)
{
    const struct {
        const char* text;
        bool valid;
        bool routable;
        bool loopback;
    } cases[] = {
        {"0.0.0.0", false, false, true},
        {"0.1.2.3", true, false, true},
        {"127.0.0.1", true, false, true},
        {"255.255.255.255", false, false, false},
        {"1.2.3.4", true, true, false},
        {"9.255.255.255", true, true, false},
        {"10.0.0.1", true, false, false},
        {"11.0.0.1", true, true, false},
        {"172.15.0.1", true, true, false},
        {"172.16.0.1", true, false, false},
        {"172.31.255.255", true, false, false},
        {"172.32.0.1", true, true, false},
        {"192.168.0.1", true, false, false},
        {"192.169.0.1", true, true, false},
        {"100.63.0.1", true, true, false},
        {"100.64.0.1", true, false, false},
        {"100.127.0.1", true, false, false},
        {"100.128.0.1", true, true, false},
        {"198.17.0.1", true, true, false},
        {"198.18.0.1", true, false, false},
        {"198.19.0.1", true, false, false},
        {"198.20.0.1", true, true, false},
        {"169.254.1.1", true, false, false},
        {"169.253.1.1", true, true, false},
        {"192.0.2.1", true, false, false},
        {"192.0.3.1", true, true, false},
        {"198.51.100.1", true, false, false},
        {"203.0.113.1", true, false, false},
        {"203.0.114.1", true, true, false},
        {"::", false, false, false},
        {"::1", true, false, true},
        {"::2", true, true, false},
        {"2001:db8::1", false, false, false},
        {"2001:db9::1", true, true, false},
        {"fe80::1", true, false, false},
        {"fe80:0:0:1::1", true, true, false},
        {"fc00::1", true, false, false},
        {"fdff::1", true, false, false},
        {"fe00::1", true, true, false},
        {"2001:10::1", true, false, false},
        {"2001:1f::1", true, false, false},
        {"2001:20::1", true, false, false},
        {"2001:2f::1", true, false, false},
        {"2001:30::1", true, true, false},
        {"2002:102:304::1", true, true, false},
        {"2001::1", true, true, false},
        {"64:ff9b::102:304", true, true, false},
        {"2001:470::1", true, true, false},
    };
    for (const auto& c : cases) {
        const CNetAddr addr = AddrFromText(c.text);
        EXPECT_EQ(addr.IsWellFormed(), c.valid) << c.text;
        EXPECT_EQ(addr.IsPubliclyRoutable(), c.routable) << c.text;
        EXPECT_EQ(addr.IsLoopback(), c.loopback) << c.text;
        EXPECT_EQ(addr.EffectiveNetwork(), c.routable ? addr.StoredNetwork() : NET_UNROUTABLE) << c.text;
    }
    // fd87:d87e:eb43::/48 holds no IPv6 addresses: those bytes are TorV2.
    EXPECT_FALSE(AddrFromText("fd87:d87e:eb43::1").IsIPv6());

    CNetAddr internal;
    internal.SetInternalName("x");
    EXPECT_FALSE(internal.IsWellFormed());
    // Internal names are the exception to that rule: not well formed, yet reported under their own
    // network instead of as unroutable.
    EXPECT_EQ(internal.EffectiveNetwork(), NET_INTERNAL);
    // The CJDNS bytes here are those of fc00::1, which the table above lists as unroutable. The
    // stored network decides, so the IPv6 private-range rules must not be applied to other
    // networks.
    for (const CNetAddr& addr : {AddrFromBIP155(CNetAddr::TORV3, Counting(32)), AddrFromBIP155(CNetAddr::I2P, Counting(32)),
                                 AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc000000000000000000000000000001"))}) {
        EXPECT_TRUE(addr.IsWellFormed());
        EXPECT_TRUE(addr.IsPubliclyRoutable());
        EXPECT_FALSE(addr.IsLoopback());
    }
    EXPECT_TRUE(AddrFromText("0.0.0.0").IsAnyAddress());
    EXPECT_TRUE(AddrFromText("::").IsAnyAddress());
    EXPECT_FALSE(AddrFromText("::1").IsAnyAddress());
}

TEST(netaddress_tests, CarriedIPv4)
{
    const struct {
        const char* text;
        bool carries;
        uint32_t ipv4;
    } cases[] = {
        {"1.2.3.4", true, 0x01020304},
        {"2002:102:304::", true, 0x01020304},                // 6to4
        {"2001:0:0:0:0:0:fefd:fcfb", true, 0x01020304},      // Teredo, inverted
        {"64:ff9b::102:304", true, 0x01020304},              // NAT64
        {"::ffff:0:102:304", true, 0x01020304},              // IPv4-translated
        {"10.0.0.1", false, 0},
        {"2a00::1", false, 0},
    };
    for (const auto& c : cases) {
        const CNetAddr addr = AddrFromText(c.text);
        ASSERT_EQ(addr.CarriesIPv4(), c.carries) << c.text;
        // GetLinkedIPv4 is asked only of addresses that carry an IPv4 address; the other rows have
        // no meaningful value to compare.
        if (c.carries) {
            EXPECT_EQ(addr.GetLinkedIPv4(), c.ipv4) << c.text;
            EXPECT_EQ(addr.GroupingNetwork(), NET_IPV4) << c.text;
        }
    }
    EXPECT_EQ(AddrFromText("2a00::1").GroupingNetwork(), NET_IPV6);
}

// A key starts with the grouping network, followed by the leading address bits, with unused bits
// of the last byte set to 1. IPv4 uses 16 bits. Under 2001:470 it is 36 bits, so the byte ab
// becomes af and abcd and abcf share a group, while 2001:2001 uses 32. Onion, I2P and CJDNS use 4
// bits (5a becomes 5f). Internal names keep all ten bytes, and unroutable addresses all fall into
// the single group 00.
TEST(netaddress_tests, GroupKeys)
{
    CNetAddr internal;
    internal.SetInternalName("seed.vorn.example");
    const struct {
        CNetAddr addr;
        std::string key;
    } cases[] = {
        {AddrFromText("127.0.0.1"), "00"},
        {AddrFromText("10.1.2.3"), "00"},
        {AddrFromText("fe80::1"), "00"},
        {AddrFromText("1.2.3.4"), "010102"},
        {AddrFromText("1.2.200.200"), "010102"},
        {AddrFromText("2002:102:304::"), "010102"},
        {AddrFromText("2001:0:0:0:0:0:fefd:fcfb"), "010102"},
        {AddrFromText("64:ff9b::102:304"), "010102"},
        {AddrFromText("2001:470:abcd::"), "02200104" "70af"},
        {AddrFromText("2001:470:abcf::"), "02200104" "70af"},
        {AddrFromText("2001:2001:9999::"), "0220012001"},
        {AddrFromBIP155(CNetAddr::TORV3, Repeat(0x5a, 32)), "035f"},
        {AddrFromBIP155(CNetAddr::TORV2, Repeat(0x10, 10)), "031f"},
        {AddrFromBIP155(CNetAddr::I2P, Repeat(0x00, 32)), "040f"},
        {AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc000000000000000000000000000001")), "05ff"},
        {internal, "06" "68bbea52af41ebf6394f"},
    };
    for (const auto& c : cases) EXPECT_EQ(HexOf(c.addr.GetGroup({})), c.key) << c.addr.ToStringIP();
}

// Scores how well one of our addresses suits a given peer, where nullptr stands for no known peer
// address. An unroutable own address is settled first, whatever the peer. An unroutable peer
// scores the same as no peer, and a 6to4 or Teredo address on one side lowers an IPv6 pair from
// strong to weak or Teredo.
TEST(netaddress_tests, ReachabilityTable)
{
    const CNetAddr ipv4 = AddrFromText("1.2.3.4");
    const CNetAddr ipv6 = AddrFromText("2a00::1");
    const CNetAddr six_to_four = AddrFromText("2002:102:304::1");
    const CNetAddr teredo = AddrFromText("2001::1");
    const CNetAddr onion = AddrFromBIP155(CNetAddr::TORV3, Counting(32));
    const CNetAddr i2p = AddrFromBIP155(CNetAddr::I2P, Counting(32));
    const CNetAddr unroutable = AddrFromText("10.0.0.1");
    // The rows hold a reference and a pointer to the locals above, so those addresses must stay
    // named variables that outlive the table; temporaries here would leave the pointers dangling.
    const struct {
        const CNetAddr& ours;
        const CNetAddr* theirs;
        int score;
    } cases[] = {
        {unroutable, &ipv4, REACH_UNREACHABLE},
        {ipv4, nullptr, REACH_IPV4},
        {ipv4, &onion, REACH_IPV4},
        {ipv6, &ipv4, REACH_DEFAULT},
        {ipv6, &ipv6, REACH_IPV6_STRONG},
        {six_to_four, &ipv6, REACH_IPV6_WEAK},
        {ipv6, &teredo, REACH_IPV6_WEAK},
        {ipv6, nullptr, REACH_IPV6_WEAK},
        {ipv6, &unroutable, REACH_IPV6_WEAK},
        {teredo, &ipv6, REACH_TEREDO},
        {teredo, &teredo, REACH_TEREDO},
        {teredo, &ipv4, REACH_DEFAULT},
        {teredo, nullptr, REACH_TEREDO},
        {onion, &onion, REACH_PRIVATE},
        {onion, &ipv4, REACH_DEFAULT},
        {onion, &ipv6, REACH_DEFAULT},
        {onion, nullptr, REACH_PRIVATE},
        {onion, &i2p, REACH_PRIVATE},
        {i2p, &i2p, REACH_DEFAULT},
        {i2p, nullptr, REACH_DEFAULT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.ours.ReachabilityScore(c.theirs), c.score)
            << c.ours.ToStringIP() << " for " << (c.theirs ? c.theirs->ToStringIP() : "none");
    }
}

TEST(netaddress_tests, Texts)
{
    EXPECT_EQ(AddrFromText("1.2.3.4").ToStringIP(), "1.2.3.4");
    // The full form is 2001:db8:0:0:1:0:0:1, with two zero runs of equal length. Only the first is
    // shortened, as "::" may appear once.
    EXPECT_EQ(AddrFromText("2001:db8:0:0:1::1").ToStringIP(), "2001:db8::1:0:0:1");
    EXPECT_EQ(AddrFromText("::1").ToStringIP(), "::1");
    const std::vector<uint8_t> one = Bytes("00000000000000000000000000000001");
    // Unlike the text of an IPv6 address, this form writes all eight groups and never uses "::",
    // dropping only leading zeros within a group. CJDNS addresses print the same way.
    EXPECT_EQ(IPv6ToString(one), "0:0:0:0:0:0:0:1");
    EXPECT_EQ(AddrFromBIP155(CNetAddr::CJDNS, Bytes("00000000000000000000000000000001")).ToStringIP(), "0:0:0:0:0:0:0:1");
    EXPECT_EQ(AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc00000000000000000000000000abcd")).ToStringIP(), "fc00:0:0:0:0:0:0:abcd");
    // 32 bytes are 256 bits, which take 52 base32 characters; the padding that would normally
    // follow is left out.
    EXPECT_EQ(AddrFromBIP155(CNetAddr::I2P, Counting(32)).ToStringIP(),
              "aaaqeayeaudaocajbifqydiob4ibceqtcqkrmfyydenbwha5dypq.b32.i2p");
    EXPECT_EQ(AddrFromText("1.2.3.4").AsString(), "1.2.3.4");
}

TEST(netaddress_tests, Hash64)
{
    // First 8 bytes, little-endian, of the double SHA-256 of the address bytes (Python's hashlib).
    EXPECT_EQ(AddrFromText("1.2.3.4").Hash64(), 13407381266038449293ULL);
    EXPECT_EQ(AddrFromText("::ffff:1.2.3.4").Hash64(), 13407381266038449293ULL);
    const std::vector<uint8_t> bytes = Bytes("fc000000000000000000000000000001");
    // The network is not hashed, so a CJDNS and an IPv6 address with equal bytes collide although
    // they compare unequal. The hash can spread addresses but cannot stand in for equality.
    EXPECT_EQ(AddrFromBIP155(CNetAddr::CJDNS, bytes).Hash64(), AddrFromText("fc00::1").Hash64());
}

// ------------------------------------------------------ services and subnets

TEST(netaddress_tests, ServiceTextsKeysAndOrder)
{
    EXPECT_EQ(CService(AddrFromText("1.2.3.4"), 1234).AddrPortText(), "1.2.3.4:1234");
    EXPECT_EQ(CService(AddrFromText("2a00::1"), 8333).AddrPortText(), "[2a00::1]:8333");
    EXPECT_EQ(CService(AddrFromText("::1"), 0).AsString(), "[::1]:0");
    EXPECT_EQ(CService(AddrFromBIP155(CNetAddr::TORV3, Repeat(0x5a, 32)), 9050).AsString(), TORV3_5A + ":9050");
    EXPECT_EQ(CService(AddrFromBIP155(CNetAddr::CJDNS, Bytes("fc000000000000000000000000000001")), 1).AsString(),
              "[fc00:0:0:0:0:0:0:1]:1");
    EXPECT_EQ(CService(AddrFromText("1.2.3.4"), 65535).PortText(), "65535");

    EXPECT_EQ(HexOf(CService(AddrFromText("1.2.3.4"), 0x1234).ServiceKey()), "00000000000000000000ffff01020304" "1234");
    const CService torv3(AddrFromBIP155(CNetAddr::TORV3, Counting(32)), 0x0102);
    EXPECT_EQ(HexOf(torv3.ServiceKey()), HexOf(Counting(32)) + "0102");

    const CService a(AddrFromText("1.2.3.4"), 80), b(AddrFromText("1.2.3.4"), 81), c(AddrFromText("1.2.3.5"), 1);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a, CService(AddrFromText("1.2.3.4"), 80));

    // Port 80 is written as 0050, big-endian, in both address forms.
    EXPECT_EQ(Serialized(a, STREAM_TYPE_NETWORK, V1), "00000000000000000000ffff01020304" "0050");
    EXPECT_EQ(Serialized(a, STREAM_TYPE_NETWORK, V2), "010401020304" "0050");
}

TEST(netaddress_tests, SockaddrRoundTrips)
{
    const CService v4(AddrFromText("1.2.3.4"), 8333);
    struct sockaddr_storage ss;
    // The length works both ways: on entry it is the room available, and on success it becomes the
    // size of the structure filled in.
    socklen_t len = sizeof(ss);
    ASSERT_TRUE(v4.FillSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &len));
    EXPECT_EQ(len, sizeof(struct sockaddr_in));
    const auto* sin = reinterpret_cast<const struct sockaddr_in*>(&ss);
    EXPECT_EQ(sin->sin_family, AF_INET);
    EXPECT_EQ(ntohs(sin->sin_port), 8333);
    CService back;
    ASSERT_TRUE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&ss)));
    EXPECT_EQ(back, v4);

    struct in6_addr a6;
    inet_pton(AF_INET6, "fe80::1", &a6);
    const CService v6(CNetAddr(a6, 2), 18444);
    // Must be reset, because the IPv4 call shrank it to the size of sockaddr_in, which is too
    // small for an IPv6 result.
    len = sizeof(ss);
    ASSERT_TRUE(v6.FillSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &len));
    EXPECT_EQ(len, sizeof(struct sockaddr_in6));
    EXPECT_EQ(reinterpret_cast<const struct sockaddr_in6*>(&ss)->sin6_scope_id, 2u);
    ASSERT_TRUE(back.FromSockAddr(reinterpret_cast<struct sockaddr*>(&ss)));
    EXPECT_EQ(back, v6);
    // Checked on its own because equality ignores the scope, so the comparison above would pass
    // even if it were lost.
    EXPECT_EQ(back.ScopeId(), 2u);

    // An IPv4-mapped socket address reads back as IPv4.
    struct sockaddr_in6 mapped {};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:1.2.3.4", &mapped.sin6_addr);
    mapped.sin6_port = htons(8333);
    EXPECT_EQ(CService(mapped), v4);

    // One byte less than each family needs must be refused, so the smallest accepted room is
    // exactly the size of the structure.
    len = sizeof(struct sockaddr_in6) - 1;
    EXPECT_FALSE(v6.FillSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &len));
    len = sizeof(struct sockaddr_in) - 1;
    EXPECT_FALSE(v4.FillSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &len));
    // Here the room is ample, so the refusal comes from the address itself: TorV3 has no socket
    // address form.
    len = sizeof(ss);
    EXPECT_FALSE(CService(AddrFromBIP155(CNetAddr::TORV3, Counting(32)), 1).FillSockAddr(reinterpret_cast<struct sockaddr*>(&ss), &len));

    struct sockaddr_un un {};
    un.sun_family = AF_UNIX;
    // Holds a real service beforehand to show that an unsupported family is refused without
    // changing the target.
    CService untouched = v4;
    EXPECT_FALSE(untouched.FromSockAddr(reinterpret_cast<struct sockaddr*>(&un)));
    EXPECT_EQ(untouched, v4);
}

TEST(netaddress_tests, SubnetConstruction)
{
    const CNetAddr torv3 = AddrFromBIP155(CNetAddr::TORV3, Counting(32));
    CNetAddr internal;
    internal.SetInternalName("x");
    const struct {
        CSubNet subnet;
        bool valid;
        std::string text;
    } cases[] = {
        {CSubNet(AddrFromText("1.2.3.4"), 24), true, "1.2.3.0/24"},
        {CSubNet(AddrFromText("1.2.3.4"), 32), true, "1.2.3.4/32"},
        {CSubNet(AddrFromText("1.2.3.4"), 0), true, "0.0.0.0/0"},
        {CSubNet(AddrFromText("1.2.3.4"), 33), false, "::/0"},
        {CSubNet(AddrFromText("1.2.3.4"), 255), false, "::/0"},
        {CSubNet(AddrFromText("::1"), 128), true, "::1/128"},
        {CSubNet(AddrFromText("2001:db8:ffff::"), 33), true, "2001:db8:8000::/33"},
        {CSubNet(AddrFromText("::1"), 129), false, "::/0"},
        {CSubNet(torv3, 8), false, "::/0"},
        {CSubNet(AddrFromText("1.2.3.4"), AddrFromText("255.255.0.0")), true, "1.2.0.0/16"},
        {CSubNet(AddrFromText("1.2.3.4"), AddrFromText("255.255.255.128")), true, "1.2.3.0/25"},
        {CSubNet(AddrFromText("1.2.3.4"), AddrFromText("255.0.255.0")), false, "::/0"},
        {CSubNet(AddrFromText("1.2.3.4"), AddrFromText("255.255.1.0")), false, "::/0"},
        {CSubNet(AddrFromText("1.2.3.4"), AddrFromText("ffff:ffff::")), false, "::/0"},
        {CSubNet(AddrFromText("2a00:1234::1"), AddrFromText("ffff:fff0::")), true, "2a00:1230::/28"},
        {CSubNet(AddrFromText("1.2.3.4")), true, "1.2.3.4/32"},
        {CSubNet(AddrFromText("2a00::1")), true, "2a00::1/128"},
        {CSubNet(torv3), true, TORV3_COUNTING},
        {CSubNet(internal), false, "::/0"},
        {CSubNet(), false, "::/0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.subnet.IsWellFormed(), c.valid) << c.text;
        EXPECT_EQ(c.subnet.ToString(), c.text);
    }
}

TEST(netaddress_tests, SubnetMatch)
{
    const CNetAddr torv3 = AddrFromBIP155(CNetAddr::TORV3, Counting(32));
    const CNetAddr other_onion = AddrFromBIP155(CNetAddr::TORV3, Repeat(0x5a, 32));
    const struct {
        CSubNet subnet;
        CNetAddr addr;
        bool match;
    } cases[] = {
        {CSubNet(AddrFromText("1.2.3.4"), 24), AddrFromText("1.2.3.255"), true},
        {CSubNet(AddrFromText("1.2.3.4"), 24), AddrFromText("1.2.4.0"), false},
        {CSubNet(AddrFromText("1.2.3.4"), 0), AddrFromText("200.1.1.1"), true},
        {CSubNet(AddrFromText("1.2.3.4"), 0), AddrFromText("::1"), false},
        {CSubNet(AddrFromText("1.2.3.4"), 0), AddrFromText("0.0.0.0"), false}, // invalid address
        {CSubNet(AddrFromText("1.2.3.4"), 33), AddrFromText("1.2.3.4"), false},
        {CSubNet(AddrFromText("2a00::"), 16), AddrFromText("2a00:ffff::1"), true},
        {CSubNet(AddrFromText("2a00::"), 16), AddrFromText("2a01::1"), false},
        {CSubNet(torv3), torv3, true},
        {CSubNet(torv3), other_onion, false},
        // The IPv6 form of an IPv4 address is IPv4 only when read through the legacy rules.
        {CSubNet(AddrFromText("1.2.3.0"), 24), AddrFromText("::ffff:1.2.3.4"), true},
        {CSubNet(AddrFromText("1.2.3.0"), 24), AddrFromBIP155(CNetAddr::IPV6, Bytes("00000000000000000000ffff01020304")), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.subnet.Match(c.addr), c.match) << c.subnet.ToString() << " " << c.addr.ToStringIP();
}

TEST(netaddress_tests, SubnetStoredFormAndOrder)
{
    const CSubNet ten8(AddrFromText("10.0.0.0"), 8);
    const std::string stored = "00000000000000000000ffff0a000000" "000000000000000000000000" "ff000000" "01";
    EXPECT_EQ(Serialized(ten8, STREAM_TYPE_DISK, V1), stored);
    EXPECT_EQ(Deserialized<CSubNet>(stored, STREAM_TYPE_DISK, V1), ten8);

    // Network bits outside the mask: read back as not valid, matching nothing.
    const CSubNet inconsistent = Deserialized<CSubNet>(
        "00000000000000000000ffff0a000001" "000000000000000000000000" "ff000000" "01", STREAM_TYPE_DISK, V1);
    EXPECT_FALSE(inconsistent.IsWellFormed());
    EXPECT_FALSE(inconsistent.Match(AddrFromText("10.0.0.1")));
    // The 12 bytes before an IPv4 mask are ignored on reading.
    EXPECT_EQ(Deserialized<CSubNet>("00000000000000000000ffff0a000000" "ffffffffffffffffffffffff" "ff000000" "01",
                                    STREAM_TYPE_DISK, V1),
              ten8);

    const CSubNet v6(AddrFromText("2a00::"), 12);
    EXPECT_EQ(Deserialized<CSubNet>(Serialized(v6, STREAM_TYPE_DISK, V2), STREAM_TYPE_DISK, V2), v6);
    const CSubNet onion(AddrFromBIP155(CNetAddr::TORV3, Counting(32)));
    // V2 is required for this round trip, as the V1 form would replace the TorV3 address with
    // zeros.
    EXPECT_EQ(Deserialized<CSubNet>(Serialized(onion, STREAM_TYPE_DISK, V2), STREAM_TYPE_DISK, V2), onion);

    const CSubNet ten16(AddrFromText("10.0.0.0"), 16);
    EXPECT_NE(ten8, ten16);
    EXPECT_TRUE(ten8 < ten16);
    EXPECT_FALSE(ten16 < ten8);
    EXPECT_TRUE(ten16 < CSubNet(AddrFromText("10.0.0.1"), 32));

    EXPECT_TRUE(ten8.IsConsistent());
    EXPECT_TRUE(onion.IsConsistent());
}

} // namespace
