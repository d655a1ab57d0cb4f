// peers.dat and anchors.dat through the real file readers, checksum included
// (the flag byte of framed_file.h can frame a mutated body). What loads must
// work as a manager (selection, sampling, collisions) and write back to a
// file that loads the same.
#include <test/fuzz/framed_file.h>
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <addrdb.h>
#include <addrman.h>
#include <fs.h>
#include <netbase.h>
#include <test/util/asmap_builder.h>
#include <test/util/tempdir.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

//! Flag bit: read the bytes as anchors.dat (else peers.dat).
constexpr uint8_t READ_ANCHORS = 4;
//! Flag bit: the manager groups by a small AS map.
constexpr uint8_t WITH_ASMAP = 8;

// Created on first use and shared by all inputs of the process, so files with fixed names in it
// are overwritten from one run to the next.
const fs::path& Dir()
{
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    return dir->path();
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream closes on return, so the bytes are in the file before a reader opens it. Truncation
// matters because a short input may follow a longer one under the same name.
void WriteAll(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Maps addresses to a handful of AS numbers: 64512, 64513 after a matching bit, and 7 as the
// default. Writer and reader must both install this same map for a round trip under WITH_ASMAP.
std::vector<bool> SmallAsmap()
{
    using namespace asmap_builder;
    return Jump(Return(64512), Concat({Default(7), Match("1"), Return(64513)}));
}

// Mixes IPv4, IPv6 and onion addresses. Times are fixed and 60 seconds apart, from 1700000060 to
// 1700000360, so the seeds do not depend on the clock.
std::vector<CAddress> SomeAddresses()
{
    std::vector<CAddress> out;
    const char* const texts[] = {"1.2.3.4:9333", "5.6.7.8:9333", "[2001:db8::1]:9333", "[2a01:4f8::7]:19335",
                                 "pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion:9333", "8.8.4.4:8333"};
    uint32_t time = 1700000000;
    for (const char* text : texts) out.emplace_back(ParseNumericService(text, 9333), ServiceFlags(NODE_NETWORK | NODE_WITNESS), time += 60);
    return out;
}

FuzzSeeds MakeSeeds()
{
    FuzzSeeds seeds;
    const std::vector<CAddress> addrs = SomeAddresses();
    for (const bool with_asmap : {false, true}) {
        CAddrMan addrman(uint256::ONE);
        if (with_asmap) addrman.InstallAsmap(SmallAsmap());
        addrman.Insert(addrs, ParseNumericService("9.9.9.9", 0));
        // Promoting two of the six addresses puts both promoted and unpromoted entries into the
        // file.
        addrman.Promote(addrs[0], false, 1700001000);
        addrman.Promote(addrs[2], false, 1700001000);
        const fs::path path = Dir() / "peers.dat";
        FUZZ_ASSERT(SerializeFileDB("peers", path, addrman));
        const std::vector<uint8_t> file = ReadAll(path);
        const uint8_t extra = with_asmap ? WITH_ASMAP : 0;
        std::vector<uint8_t> raw = RawFileSeed(file);
        // The first byte of a seed is the flag byte the target reads as data[0]. OR keeps the bits
        // already set by RawFileSeed.
        raw[0] |= extra;
        seeds.emplace_back(with_asmap ? "peers_asmap_file" : "peers_file", raw);
        // The body alone, framed by the target.
        std::vector<uint8_t> body(file.begin() + 4, file.end() - 32);
        // The body lacks the file's first 4 and last 32 bytes, so a file of 1000 bytes leaves 964
        // for the target to frame again.
        std::vector<uint8_t> framed = FramedSeed(body);
        framed[0] |= extra;
        seeds.emplace_back(with_asmap ? "peers_asmap_body" : "peers_body", framed);
    }
    const fs::path path = Dir() / "anchors.dat";
    FUZZ_ASSERT(SerializeFileDB("anchors", path, std::vector<CAddress>(addrs.begin(), addrs.begin() + 2)));
    const std::vector<uint8_t> file = ReadAll(path);
    std::vector<uint8_t> raw = RawFileSeed(file);
    raw[0] |= READ_ANCHORS;
    seeds.emplace_back("anchors_file", raw);
    std::vector<uint8_t> framed = FramedSeed(std::vector<uint8_t>(file.begin() + 4, file.end() - 32));
    framed[0] |= READ_ANCHORS;
    seeds.emplace_back("anchors_body", framed);
    return seeds;
}

// Drives a loaded manager through its operations. Discarded results are fine: those calls only
// have to cope with whatever state the input produced.
void ExercisePeers(CAddrMan& addrman, bool with_asmap)
{
    const int64_t now = 1700002000;
    const size_t count = addrman.EntryCount();
    (void)addrman.Select(false);
    (void)addrman.Select(true);
    const std::vector<CAddress> sample = addrman.GetAddr(0, 0);
    FUZZ_ASSERT(sample.size() <= count);
    (void)addrman.GetAddr(2, 23);
    addrman.SettleCollisions();
    (void)addrman.PickTriedCollision();
    for (const CAddress& addr : sample) {
        addrman.RecordAttempt(addr, true, now);
        // Promotion can create new collisions, which is why they are settled a second time before
        // the manager is written out.
        addrman.Promote(addr, true, now);
    }
    addrman.SettleCollisions();

    // What loaded writes back to a file that loads the same number of entries.
    const fs::path path = Dir() / "peers_again.dat";
    FUZZ_ASSERT(SerializeFileDB("peers", path, addrman));
    CAddrMan reread(uint256::ONE);
    if (with_asmap) reread.InstallAsmap(SmallAsmap());
    FUZZ_ASSERT(DeserializeFileDB(path, reread));
    // Compares with the present number of entries, not with count from the start, because the
    // steps between may have changed it.
    FUZZ_ASSERT(reread.EntryCount() == addrman.EntryCount());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Comes before the size check, so seeds can be written even when the input is empty.
    WriteSeedsIfAsked(MakeSeeds);
    // The flag byte is read from data[0], so at least one byte is needed.
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const fs::path path = Dir() / "input.dat";
    WriteAll(path, FramedFileBytes(data, size));

    if (flags & READ_ANCHORS) {
        std::vector<CAddress> anchors;
        // A rejected file ends the run here; the checks below hold only for anchors that loaded.
        if (!DeserializeFileDB(path, anchors)) return 0;
        // The start-up reader gives the same and removes the file.
        const std::vector<CAddress> loaded = LoadAnchors(path);
        FUZZ_ASSERT(loaded == anchors);
        FUZZ_ASSERT(!fs::exists(path));
        // LoadAnchors has removed the file, so it is written anew before the round trip is
        // checked.
        FUZZ_ASSERT(SerializeFileDB("anchors", path, anchors));
        std::vector<CAddress> reread;
        FUZZ_ASSERT(DeserializeFileDB(path, reread));
        FUZZ_ASSERT(reread == anchors);
        return 0;
    }

    const bool with_asmap = flags & WITH_ASMAP;
    CAddrMan addrman(uint256::ONE);
    // The map goes in before loading, the same order MakeSeeds uses before it inserts addresses.
    if (with_asmap) addrman.InstallAsmap(SmallAsmap());
    if (!DeserializeFileDB(path, addrman)) {
        // The caller starts over with an empty manager.
        addrman.ResetTables();
        FUZZ_ASSERT(addrman.EntryCount() == 0);
        return 0;
    }
    ExercisePeers(addrman, with_asmap);
    return 0;
}
