// banlist.dat through the real reader (checksum included; the flag byte of
// framed_file.h can frame a mutated body) and through the ban manager that
// loads it at start-up: what loads is queried, swept, and written back to a
// file that loads the same.
#include <test/fuzz/framed_file.h>
#include <test/fuzz/fuzz.h>
#include <test/fuzz/seed_writer.h>

#include <addrdb.h>
#include <banman.h>
#include <fs.h>
#include <netbase.h>
#include <test/util/tempdir.h>
#include <util/time.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Turns each input into a ban file, reads it directly and then through BanMan, and asserts on what
// each yields. All files share one temporary directory, and the clock is mocked to NOW, so whether
// a ban has run out depends on the input alone. The direct read has to come first, because BanMan
// works on the same path and rewrites the file when it is destroyed.
constexpr int64_t NOW = 1700000000;

const fs::path& Dir()
{
    static const std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    return dir->path();
}

std::vector<uint8_t> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

FuzzSeeds MakeSeeds()
{
    banmap_t bans;
    for (const char* text : {"1.2.3.4", "10.0.0.0/8", "2001:db8::/32", "fe80::1/128",
                             "pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion", "0.0.0.0/0"}) {
        CSubNet subnet;
        FUZZ_ASSERT(ParseSubNet(text, subnet));
        bans[subnet] = CBanRecord(NOW - 100, NOW + 3600);
    }
    // One ban that has run out and is swept at load.
    CSubNet expired;
    FUZZ_ASSERT(ParseSubNet("192.168.0.0/16", expired));
    bans[expired] = CBanRecord(NOW - 7200, NOW - 3600);
    const fs::path path = Dir() / "seed.dat";
    FUZZ_ASSERT(CBanFile(path).Write(bans));
    const std::vector<uint8_t> file = ReadAll(path);
    // Overwrites seed.dat, so the first file's bytes must already be in memory.
    FUZZ_ASSERT(CBanFile(path).Write(banmap_t{}));
    const std::vector<uint8_t> empty = ReadAll(path);
    // bans_body leaves out the file's first 4 and last 32 bytes, keeping only the body to be
    // framed again.
    return {
        {"bans_file", RawFileSeed(file)},
        {"bans_body", FramedSeed(std::vector<uint8_t>(file.begin() + 4, file.end() - 32))},
        {"empty_file", RawFileSeed(empty)},
    };
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WriteSeedsIfAsked(MakeSeeds);
    SetMockTime(NOW);
    const fs::path path = Dir() / "banlist.dat";
    {
        const std::vector<uint8_t> bytes = FramedFileBytes(data, size);
        // Every input reuses this path, hence the truncation; the enclosing scope closes the
        // stream so the bytes are written out before the read.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    banmap_t read;
    const bool ok = CBanFile(path).Read(read);
    if (ok) {
        const fs::path again = Dir() / "banlist_again.dat";
        FUZZ_ASSERT(CBanFile(again).Write(read));
        banmap_t reread;
        FUZZ_ASSERT(CBanFile(again).Read(reread));
        // Equal sizes plus a match for each key rule out extra entries in reread.
        FUZZ_ASSERT(reread.size() == read.size());
        for (const auto& [subnet, record] : read) {
            const auto it = reread.find(subnet);
            FUZZ_ASSERT(it != reread.end());
            FUZZ_ASSERT(it->second.nBanCreated == record.nBanCreated && it->second.nBannedUntil == record.nBannedUntil);
        }
    }

    // The start-up path: load, sweep, answer, write back at the end.
    {
        BanMan banman(path, nullptr, 86400);
        banmap_t loaded;
        banman.CopyBanMap(loaded);
        if (!ok) FUZZ_ASSERT(loaded.empty());
        for (const auto& [subnet, record] : loaded) {
            // A ban ending exactly at NOW must be gone too, like the seed that ended 3600 seconds
            // earlier.
            FUZZ_ASSERT(record.nBannedUntil > NOW);
            FUZZ_ASSERT(banman.SubnetBanned(subnet));
        }
        // Unlike loaded, read can hold bans that have run out, so the answers are not asserted.
        for (const auto& [subnet, record] : read) {
            (void)banman.SubnetBanned(subnet);
            (void)subnet.ToString();
        }
        CNetAddr probe;
        if (ResolveHostAddr("10.1.2.3", probe, false)) (void)banman.AddressBanned(probe);
        banman.SweepBanned();
    }
    // Needs banman destroyed first; the file must load now even if the input did not.
    banmap_t written;
    FUZZ_ASSERT(CBanFile(path).Read(written));
    SetMockTime(0);
    return 0;
}
