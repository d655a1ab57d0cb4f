// Address, service and subnet texts as options, RPC arguments and the ban
// list give them: numeric parsing only (no lookups), then the round trips of
// what was read through its text, the legacy and BIP155 serializations and
// the subnet matching.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <netaddress.h>
#include <netbase.h>
#include <streams.h>
#include <version.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <ios>
#include <vector>

namespace {

FuzzSeeds MakeSeeds()
{
    FuzzSeeds seeds;
    const char* const texts[] = {
        "1.2.3.4", "1.2.3.4:8333", "[::1]:19335", "2001:db8::1/64", "10.0.0.0/255.0.0.0", "192.168.1.1/24",
        "fe80::1%1", "[fe80::1%2]:80", "::ffff:1.2.3.4", "pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion",
        "pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion:9333", "0.0.0.0/0", "::/0", "fd87:d87e:eb43::1/48",
        "2001:db8::/ffff:ffff::", "1.2.3.4/33", "[1.2.3.4]:65535",
    };
    int i = 0;
    for (const char* text : texts) seeds.emplace_back("text_" + std::to_string(i++), SeedBytes(text));
    // BIP155 forms: network id, compact length, bytes.
    seeds.emplace_back("v2_ipv4", std::vector<uint8_t>{0x01, 0x04, 1, 2, 3, 4});
    seeds.emplace_back("v2_cjdns", std::vector<uint8_t>{0x06, 0x10, 0xfc, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    std::vector<uint8_t> i2p{0x05, 0x20};
    i2p.resize(34, 0x5a);
    seeds.emplace_back("v2_i2p", i2p);
    return seeds;
}

template <typename T>
std::vector<uint8_t> Serialized(const T& obj, int version)
{
    CDataStream s(STREAM_TYPE_NETWORK, version);
    s << obj;
    return std::vector<uint8_t>(s.begin(), s.end());
}

template <typename T>
T Deserialized(const std::vector<uint8_t>& bytes, int version)
{
    CDataStream s(bytes, STREAM_TYPE_NETWORK, version);
    T obj;
    s >> obj;
    FUZZ_ASSERT(s.empty());
    return obj;
}

/** What every address must survive. */
void CheckAddress(const CNetAddr& addr)
{
    (void)addr.IsWellFormed();
    (void)addr.IsPubliclyRoutable();
    (void)addr.EffectiveNetwork();
    (void)addr.GetGroup({});
    (void)addr.ReachabilityScore(&addr);
    (void)addr.Hash64();
    if (addr.CarriesIPv4()) (void)addr.GetLinkedIPv4();
    const std::string text = addr.ToStringIP();

    // The BIP155 form reads back as the same address, except that internal
    // addresses travel as the placeholder-free IPv6 form and are not read back.
    const std::vector<uint8_t> v2 = Serialized(addr, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG);
    const CNetAddr from_v2 = Deserialized<CNetAddr>(v2, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG);
    if (!addr.IsInternalNet()) FUZZ_ASSERT(from_v2 == addr);
    if (addr.IsAddrV1Compatible()) {
        const CNetAddr from_v1 = Deserialized<CNetAddr>(Serialized(addr, PROTOCOL_VERSION), PROTOCOL_VERSION);
        FUZZ_ASSERT(from_v1 == addr);
    }

    // A numeric text reads back as the same address.
    if (addr.IsIPv4Net() || addr.IsIPv6() || addr.IsOnionNet()) {
        CNetAddr reread;
        FUZZ_ASSERT(ResolveHostAddr(text, reread, false));
        FUZZ_ASSERT(reread == addr);
    }
    const CSubNet single(addr);
    if (single.IsWellFormed() && addr.IsWellFormed()) FUZZ_ASSERT(single.Match(addr));
}

/** from_text: the subnet was parsed from text, so its text reads back the same. */
void CheckSubNet(const CSubNet& subnet, bool from_text)
{
    const std::string text = subnet.ToString();
    if (!subnet.IsWellFormed()) return;
    if (from_text) {
        CSubNet reread;
        FUZZ_ASSERT(ParseSubNet(text, reread));
        FUZZ_ASSERT(reread == subnet);
    }
    (void)subnet.IsConsistent();
    // The stored form (the ban list's key) reads back unchanged; a network
    // without a legacy form cannot be stored and reads back as not valid.
    const CSubNet from_disk = Deserialized<CSubNet>(Serialized(subnet, PROTOCOL_VERSION), PROTOCOL_VERSION);
    // The BIP155 form starts with the network id: IPv4, IPv6 and TorV2 (1 to 3) have a legacy form.
    const uint8_t bip155_id = Serialized(subnet, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG).at(0);
    if (bip155_id >= 1 && bip155_id <= 3) {
        FUZZ_ASSERT(from_disk == subnet);
    } else {
        FUZZ_ASSERT(!from_disk.IsWellFormed());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    const std::string text = FuzzText(data, size);

    CNetAddr addr;
    if (ResolveHostAddr(text, addr, false)) CheckAddress(addr);
    std::vector<CNetAddr> addrs;
    if (ResolveHostAddrs(text, addrs, 4, false)) {
        for (const CNetAddr& a : addrs) CheckAddress(a);
    }

    CService service;
    if (ResolveService(text, service, 9333, false)) {
        CheckAddress(service);
        const CService numeric = ParseNumericService(text, 9333);
        FUZZ_ASSERT(numeric == service);
        FUZZ_ASSERT(Deserialized<CService>(Serialized(service, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG),
                                           PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG) == service ||
                    service.IsInternalNet());
        (void)service.ServiceKey();
        struct sockaddr_storage sa;
        socklen_t len = sizeof(sa);
        if (service.FillSockAddr(reinterpret_cast<struct sockaddr*>(&sa), &len)) {
            CService back;
            FUZZ_ASSERT(back.FromSockAddr(reinterpret_cast<const struct sockaddr*>(&sa)));
            FUZZ_ASSERT(back == service);
        }
    }

    CSubNet subnet;
    if (ParseSubNet(text, subnet)) {
        CheckSubNet(subnet, /*from_text=*/true);
        if (addr.IsWellFormed()) (void)subnet.Match(addr);
    }

    // The same bytes as BIP155 and legacy address and service records.
    const std::vector<uint8_t> bytes(data, data + size);
    for (const int version : {PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG, PROTOCOL_VERSION}) {
        try {
            CDataStream s(bytes, STREAM_TYPE_NETWORK, version);
            CService read;
            s >> read;
            CheckAddress(read);
        } catch (const std::ios_base::failure&) {
        }
    }
    try {
        CDataStream s(bytes, STREAM_TYPE_DISK, PROTOCOL_VERSION);
        CSubNet read;
        s >> read;
        CheckSubNet(read, /*from_text=*/false);
    } catch (const std::ios_base::failure&) {
    }
    return 0;
}
