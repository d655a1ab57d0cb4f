// AS map bytes as the -asmap file holds them: the sanity check, the file
// reader, and for maps that pass, the lookup of every kind of address and the
// grouping built on it.
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <fs.h>
#include <netaddress.h>
#include <netbase.h>
#include <test/util/asmap_builder.h>
#include <test/util/tempdir.h>
#include <util/asmap.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

using namespace asmap_builder;

FuzzSeeds MakeSeeds()
{
    // IPv4 addresses sit behind the 96-bit mapped prefix: 80 zero bits, 16 one bits.
    Bits v4_prefix;
    for (int i = 0; i < 10; ++i) v4_prefix = Concat({v4_prefix, Match("00000000")});
    const Bits mapped = Concat({v4_prefix, Match("11111111"), Match("11111111")});
    return {
        {"return_only", ToBytes(Padded(Return(64512)))},
        {"default_then_jump", ToBytes(Padded(Concat({Default(7), Jump(Return(100), Return(200))})))},
        {"ipv4_ranges", ToBytes(Padded(Concat({mapped, Match("00001010"), Jump(Return(1010), Concat({Match("1"), Return(1011)}))})))},
        {"nested_jumps", ToBytes(Padded(Jump(Jump(Return(1), Return(2)), Concat({Default(3), Match("1010"), Jump(Return(4), Return(5))}))))},
        {"unpadded", ToBytes(Jump(Return(9), Return(10)))},
    };
}

std::vector<CNetAddr> Probes(const uint8_t* data, size_t size)
{
    std::vector<CNetAddr> out;
    for (const char* text : {"1.2.3.4", "10.0.0.1", "255.255.255.255", "::1", "2001:db8::1", "fc00::5", "ff02::1"}) {
        CNetAddr addr;
        if (ResolveHostAddr(text, addr, false)) out.push_back(addr);
    }
    CNetAddr onion;
    if (onion.ParseOnionName("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion")) out.push_back(onion);
    CNetAddr internal;
    if (internal.SetInternalName("seed.example")) out.push_back(internal);
    // An IPv6 address from the input's first bytes.
    uint8_t bytes[16] = {};
    std::memcpy(bytes, data, std::min<size_t>(size, 16));
    CNetAddr from_input;
    from_input.SetLegacyIPv6(bytes);
    out.push_back(from_input);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();

    const Bits map = FromBytes(std::vector<uint8_t>(data, data + size));
    const bool sane = CheckAsmapSanity(map, 128);

    // The file reader keeps exactly the maps that pass the check.
    const fs::path path = dir->path() / "asmap.map";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::vector<bool> loaded = LoadAsmapFile(path);
    FUZZ_ASSERT(loaded == (sane ? map : std::vector<bool>{}));
    (void)AsmapChecksum(loaded);

    if (!sane) return 0;
    for (const CNetAddr& addr : Probes(data, size)) {
        const uint32_t asn = addr.GetMappedAS(map);
        const std::vector<unsigned char> group = addr.GetGroup(map);
        FUZZ_ASSERT(!group.empty());
        if (asn != 0) FUZZ_ASSERT(group.size() == 5); // the AS class byte and the number
    }
    // Any 128 input bits take the map to an answer.
    std::vector<bool> ip(128);
    for (size_t i = 0; i < 128 && i / 8 < size; ++i) ip[i] = (data[size - 1 - i / 8] >> (i % 8)) & 1;
    (void)Interpret(map, ip);
    return 0;
}
