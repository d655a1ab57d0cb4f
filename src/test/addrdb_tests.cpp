/*
 * Exercises how peers.dat, banlist.dat and anchors.dat are written, read and refused, in a private
 * regtest directory. Tests write through CPeersFile, CBanFile or DumpAnchors, then check raw
 * bytes, log lines, directory contents and the state read back. The three files share one frame:
 * four network magic bytes, a body, and a 32-byte hash over both. Framed builds that frame by
 * hand, so a test can plant a body of its own choosing. The last tests cover replacement, where
 * data goes to a numbered temporary file that is renamed into place, under injected failures,
 * taken names, two threads and a killed process.
 */
#include <addrdb.h>

#include <addrman.h>
#include <chainparams.h>
#include <hash.h>
#include <test/util/addrman.h>
#include <test/util/chain_guards.h>
#include <test/util/fault_fileops.h>
#include <test/util/files.h>
#include <test/util/net.h>
#include <test/util/options.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <timedata.h>
#include <util/fileops.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int64_t NOW = 1700000000;

/** A test with a regtest data directory of its own. */
class addrdb_tests : public ::testing::Test
{
protected:
    // Declared first, so destroyed last: the guards below are undone before the directory object
    // goes away.
    TempDir dir;
    OptionManagerGuard options;
    // Regtest selects both the magic fabfb5da seen in the expected bytes and the "regtest"
    // subdirectory that SetUp checks.
    ChainParamsGuard chain{"regtest"};
    MockTimeGuard time{NOW};
    fs::path datadir;

    void SetUp() override
    {
        ResetTimeOffsetForTest();
        datadir = UseTestDataDirectory(dir.path());
        // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with a
        // directory other than its own.
        ASSERT_EQ(datadir, dir.path() / "regtest");
    }
    // Each test has a different temporary directory, so a cached path must not survive into the
    // next one. TearDown runs before the members are destroyed.
    void TearDown() override { ClearDataDirectoryCache(); }

    /** The names in the data directory, sorted (its wallets directory left out). */
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(datadir)) {
            const std::string name = entry.path().filename().string();
            if (name != "wallets") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

/** A framed file of the selected network around body. */
std::string Framed(const std::string& body)
{
    const auto& magic = Params().MessageStart();
    std::string out(magic.begin(), magic.end());
    out += body;
    // The hash covers the magic as well as the body and must be taken before the sum is appended.
    // A body of one zero byte gives 4 + 1 + 32 = 37 bytes.
    CHashWriter hasher(STREAM_TYPE_DISK, PEER_FILE_VERSION);
    hasher.write(out.data(), out.size());
    const uint256 sum = hasher.GetHash();
    return out + std::string(sum.begin(), sum.end());
}

std::string Hex(const std::string& bytes) { return BytesToHex(MakeUCharSpan(bytes)); }

CAddress Anchor(uint8_t last_octet)
{
    return CAddress(CService(AddrFromText(strprintf("60.1.2.%d", last_octet)), 26066), NODE_NETWORK, NOW - 10);
}

// An empty ban list and an empty anchor list have the same body, a count byte of zero, so both
// files must match one expected string: 4 magic bytes, 1 count byte and 32 checksum bytes.
TEST_F(addrdb_tests, EmptyFilesAre37Bytes)
{
    // Known answer: double SHA-256 of fa bf b5 da 00 by Python hashlib.
    const std::string expected = "fabfb5da00" "603481567c2b438fe411734b3296b6f63604f25fba2a8b2f6af623441b1aea87";
    {
        LogCapture log;
        DumpAnchors(datadir / "anchors.dat", {});
        ASSERT_EQ(log.Lines().size(), 2u);
        EXPECT_EQ(log.Lines()[0], "DumpAnchors: Flush 0 outbound block-relay-only peer addresses to anchors.dat started\n");
        // rfind with start position 0 can match only at index 0, so a result of 0 means "starts
        // with". The text after the bracket is left unchecked.
        EXPECT_EQ(log.Lines()[1].rfind("DumpAnchors: Flush 0 outbound block-relay-only peer addresses to anchors.dat completed (", 0), 0u);
    }
    EXPECT_EQ(Hex(ReadFile(datadir / "anchors.dat")), expected);
    CBanFile banfile(datadir / "banlist.dat");
    ASSERT_TRUE(banfile.Write({}));
    EXPECT_EQ(Hex(ReadFile(datadir / "banlist.dat")), expected);
    EXPECT_EQ(Names(), (std::vector<std::string>{"anchors.dat", "banlist.dat"}));
}

TEST_F(addrdb_tests, PeersFileRoundTrip)
{
    CAddrMan addrman(uint256::ONE);
    CPeersFile peers;
    ASSERT_TRUE(peers.Write(addrman));
    // An empty manager still writes its whole bucket table: 4 magic, 2 single bytes, 32 key, three
    // 4-byte counts, 1024 * 4 bucket sizes, a 32-byte hash and the 32-byte checksum make 4210.
    EXPECT_EQ(ReadFile(datadir / "peers.dat").size(), 4210u);

    for (int i = 0; i < 50; i++) {
        const CNetAddr ip = AddrFromText(strprintf("%d.1.2.3", 20 + i));
        addrman.Insert({CAddress(CService(ip, 26066), NODE_NETWORK, NOW - 100)}, ip);
        if (i % 3 == 0) addrman.Promote(CService(ip, 26066), false, NOW);
    }
    ASSERT_TRUE(peers.Write(addrman));
    CAddrMan loaded;
    ASSERT_TRUE(peers.Read(loaded));
    AddrManInspector insp(loaded);
    EXPECT_EQ(loaded.EntryCount(), addrman.EntryCount());
    EXPECT_EQ(insp.TriedCount(), AddrManInspector(addrman).TriedCount());
    // The loaded manager was never given uint256::ONE, so an equal key shows that the key came
    // from the file.
    EXPECT_EQ(insp.Key(), AddrManInspector(addrman).Key());
    EXPECT_EQ(insp.CheckInvariants(), "");

    // The in-memory form reads a framed image without its checksum.
    const std::string file = ReadFile(datadir / "peers.dat");
    CDataStream image(MakeUCharSpan(file.substr(0, file.size() - 32)), STREAM_TYPE_DISK, PEER_FILE_VERSION);
    CAddrMan from_memory;
    ASSERT_TRUE(peers.Read(from_memory, image));
    EXPECT_EQ(from_memory.EntryCount(), addrman.EntryCount());
}

TEST_F(addrdb_tests, RefusedPeersFile)
{
    // A body with a negative count of new entries.
    CDataStream body(STREAM_TYPE_DISK, PEER_FILE_VERSION);
    // Apart from the count of -5 the body is laid out like an empty manager's, and Framed gives it
    // valid magic and a valid checksum. The refusal therefore has to come from the manager's own
    // check, not from the frame.
    body << uint8_t{3} << uint8_t{35} << uint256::ONE << int32_t{-5} << int32_t{0} << int32_t{1024 ^ (1 << 30)};
    for (int i = 0; i < 1024; i++) body << int32_t{0};
    body << uint256();
    const std::string framed = Framed(body.str());
    WriteFile(datadir / "peers.dat", framed);

    CPeersFile peers;
    CAddrMan addrman;
    LogCapture log;
    EXPECT_FALSE(peers.Read(addrman));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].rfind("ERROR: DeserializeDB: Deserialize or I/O error - Corrupt CAddrMan serialization, nNew is negative.", 0), 0u);

    // The in-memory form resets the manager itself.
    addrman.Insert({Anchor(1)}, AddrFromText("5.6.7.8"));
    ASSERT_EQ(addrman.EntryCount(), 1u);
    CDataStream image(MakeUCharSpan(framed), STREAM_TYPE_DISK, PEER_FILE_VERSION);
    EXPECT_FALSE(peers.Read(addrman, image));
    EXPECT_EQ(addrman.EntryCount(), 0u);
    EXPECT_EQ(AddrManInspector(addrman).CheckInvariants(), "");
}

TEST_F(addrdb_tests, FrameChecks)
{
    const fs::path path = datadir / "banlist.dat";
    banmap_t bans;
    bans[CSubNet(AddrFromText("1.2.3.4"))] = CBanRecord(NOW, NOW + 1000);
    ASSERT_TRUE(CBanFile(path).Write(bans));
    const std::string good = ReadFile(path);
    // One record is 54 bytes: address 16, mask 16, valid flag 1, record version 4, creation time
    // 8, end time 8 and a final byte.
    ASSERT_EQ(good.size(), 4u + 1u + 54u + 32u);

    const std::string read_error = "ERROR: DeserializeDB: Deserialize or I/O error - CAutoFile::read: end of file";
    const std::string mismatch = "ERROR: DeserializeDB: Checksum mismatch, data corrupted\n";
    std::string other_magic = good;
    // The hash covers the magic, so this change makes the checksum stale too. The expected message
    // shows that the magic is checked first.
    other_magic.replace(0, 4, "\x88\xcb\xe2\x0e");
    std::string body_changed = good;
    // The offset skips the magic (4), the count (1), the subnet (33) and the record version (4).
    // The altered time still parses, so only the checksum can reveal the change.
    body_changed[4 + 1 + 33 + 4] ^= 1; // a byte of the creation time
    std::string sum_changed = good;
    sum_changed.back() ^= 0x80;
    const struct {
        const char* name;
        std::string bytes;
        std::string log_start; // "" for success
    } cases[] = {
        {"intact", good, ""},
        {"trailing bytes ignored", good + "trailing", ""},
        {"another network", other_magic, "ERROR: DeserializeDB: Invalid network magic number\n"},
        {"body byte changed", body_changed, mismatch},
        {"checksum byte changed", sum_changed, mismatch},
        {"cut in the body", good.substr(0, 30), read_error},
        {"cut in the checksum", good.substr(0, good.size() - 1), read_error},
        {"empty file", "", read_error},
    };
    for (const auto& c : cases) {
        WriteFile(path, c.bytes);
        banmap_t read;
        LogCapture log;
        const bool ok = CBanFile(path).Read(read);
        EXPECT_EQ(ok, c.log_start.empty()) << c.name;
        if (ok) {
            EXPECT_TRUE(log.Lines().empty()) << c.name;
            ASSERT_EQ(read.size(), 1u) << c.name;
            EXPECT_EQ(read.begin()->second.nBannedUntil, NOW + 1000) << c.name;
        } else {
            // One failure must log exactly one line; a cut file, for example, must not report a
            // checksum mismatch as well.
            ASSERT_EQ(log.Lines().size(), 1u) << c.name;
            EXPECT_EQ(log.Lines()[0].rfind(c.log_start, 0), 0u) << c.name << ": " << log.Lines()[0];
        }
    }

    fs::remove(path);
    LogCapture log;
    banmap_t read;
    EXPECT_FALSE(CBanFile(path).Read(read));
    EXPECT_TRUE(log.Contains("ERROR: DeserializeFileDB: Failed to open file " + fs::QuotedPathText(path) + "\n"));
}

// Pins the exact bytes, which a round trip can't do: a layout change made to both reader and
// writer would still round-trip. Integers are little-endian, so 1000 (0x3e8) appears as e803
// followed by zeros. The IPv4 address is stored in its 16-byte mapped form, while the mask has
// twelve zero bytes before ffff0000.
TEST_F(addrdb_tests, BanRecordLayout)
{
    const fs::path path = datadir / "banlist.dat";
    const CSubNet subnet(AddrFromText("192.168.0.0"), 16);
    banmap_t bans{{subnet, CBanRecord(1000, 2000)}};
    ASSERT_TRUE(CBanFile(path).Write(bans));
    // Known answer, checksum by Python hashlib.
    EXPECT_EQ(Hex(ReadFile(path)),
              "fabfb5da" "01"
              "00000000000000000000ffffc0a80000" "000000000000000000000000ffff0000" "01"
              "01000000" "e803000000000000" "d007000000000000" "02"
              "2a3df801fdd6193b401266dad361d18014d023f3a150f3df7ec0b2b1de6e5ad9");
    banmap_t read;
    ASSERT_TRUE(CBanFile(path).Read(read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->first, subnet);
    EXPECT_EQ(read.begin()->second.nRecordVersion, 1);
    EXPECT_EQ(read.begin()->second.nBanCreated, 1000);
    EXPECT_EQ(read.begin()->second.nBannedUntil, 2000);
}

TEST_F(addrdb_tests, DuplicateAndInconsistentSubnets)
{
    CDataStream body(STREAM_TYPE_DISK, PEER_FILE_VERSION);
    const CSubNet eight(AddrFromText("10.0.0.0"), 8);
    // The count covers all three records although two share a key, so the map read back holds only
    // two entries.
    WriteCompactSize(body, 3);
    body << eight << CBanRecord(1, 100);
    body << eight << CBanRecord(2, 200);
    // 10.0.0.1 with mask 255.0.0.0, marked valid: host bits outside the mask.
    body << AddrFromText("10.0.0.1");
    const uint8_t mask[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0};
    body.write(reinterpret_cast<const char*>(mask), 16);
    // The stored valid flag is 1, yet IsWellFormed must still be false for this subnet: the flag
    // alone does not decide. Reading keeps such an entry instead of failing the whole file.
    body << uint8_t{1} << CBanRecord(3, 300);
    const fs::path path = datadir / "banlist.dat";
    WriteFile(path, Framed(body.str()));

    banmap_t read;
    ASSERT_TRUE(CBanFile(path).Read(read));
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read.at(eight).nBannedUntil, 100); // the first of the two
    const auto odd = std::find_if(read.begin(), read.end(), [](const auto& e) { return e.second.nBannedUntil == 300; });
    ASSERT_NE(odd, read.end());
    EXPECT_FALSE(odd->first.IsWellFormed());
}

TEST_F(addrdb_tests, AnchorsAreUsedOnce)
{
    const fs::path path = datadir / "anchors.dat";
    const std::vector<CAddress> anchors{Anchor(1), Anchor(2)};
    DumpAnchors(path, anchors);
    // Each anchor takes 34 bytes: version 4, time 4, services 8, address 16 and port 2.
    ASSERT_EQ(ReadFile(path).size(), 4u + 1u + 2 * 34u + 32u);
    {
        LogCapture log;
        EXPECT_EQ(LoadAnchors(path), anchors);
        EXPECT_TRUE(log.Contains("Loaded 2 addresses from \"anchors.dat\"\n"));
    }
    EXPECT_FALSE(fs::exists(path));
    {
        LogCapture log;
        EXPECT_TRUE(LoadAnchors(path).empty());
        EXPECT_TRUE(log.Contains("ERROR: DeserializeFileDB: Failed to open file " + fs::QuotedPathText(path) + "\n"));
    }

    // A damaged file or another network's file is deleted too.
    DumpAnchors(path, anchors);
    std::string bytes = ReadFile(path);
    // The first variant ends 15 bytes into the first record, the second fails on the magic. Both
    // are built from the bytes read earlier, because each LoadAnchors call removes the file.
    for (const std::string& damaged : {bytes.substr(0, 20), std::string("\x88\xcb\xe2\x0e") + bytes.substr(4)}) {
        WriteFile(path, damaged);
        EXPECT_TRUE(LoadAnchors(path).empty());
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(addrdb_tests, AnchorRecordWithV2ServicesField)
{
    // Record version with the BIP155 flag: services as a CompactSize; the address stays 16 bytes.
    CDataStream body(STREAM_TYPE_DISK, PEER_FILE_VERSION);
    WriteCompactSize(body, 1);
    // The version stored in the record, not the one the stream was opened with, selects the
    // services encoding. Reading a fixed eight bytes here would shift the address and port that
    // follow, and the last check would fail.
    body << int32_t{PEER_FILE_VERSION | ADDR_V2_STREAM_FLAG} << uint32_t{NOW - 10};
    WriteCompactSize(body, uint64_t{NODE_NETWORK | NODE_MWEB});
    body << CService(AddrFromText("60.1.2.3"), 26066);
    const fs::path path = datadir / "anchors.dat";
    WriteFile(path, Framed(body.str()));
    const std::vector<CAddress> read = LoadAnchors(path);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].nServices, NODE_NETWORK | NODE_MWEB);
    EXPECT_EQ(read[0].nTime, NOW - 10);
    EXPECT_EQ(read[0].AddrPortText(), "60.1.2.3:26066");
}

TEST_F(addrdb_tests, FailedWritesKeepTheOldFile)
{
    using Op = FaultInjectingFileOps::Op;
    const fs::path path = datadir / "peers.dat";
    const std::string temp = fs::QuotedPathText(datadir / "peers.0a3f");
    const struct {
        Op op;
        std::string log_start;
    } cases[] = {
        {Op::OPEN, "ERROR: SerializeFileDB: Failed to open file " + temp + "\n"},
        {Op::WRITE, "ERROR: SerializeDB: Serialize or I/O error - Unable to write"},
        {Op::SYNC, "ERROR: SerializeFileDB: Failed to flush file " + temp + "\n"},
        {Op::RENAME, "ERROR: SerializeFileDB: Rename-into-place failed\n"},
    };
    CAddrMan old_state(uint256::ONE);
    CPeersFile peers;
    ASSERT_TRUE(peers.Write(old_state));
    const std::string old_bytes = ReadFile(path);
    CAddrMan new_state(uint256::ONE);
    new_state.Insert({Anchor(1)}, AddrFromText("5.6.7.8"));

    // The number becomes four hex digits with leading zeros, giving peers.0a3f. Fixing it lets the
    // log text be predicted.
    ScopedTempNumberSource number([] { return uint16_t{0x0a3f}; });
    for (const auto& c : cases) {
        FaultInjectingFileOps ops;
        // Declared after ops, so it is destroyed first and the replacement ends while ops still
        // exists.
        util::ScopedFileOps use(ops);
        ops.FailCall(c.op, 1, ENOSPC);
        LogCapture log;
        EXPECT_FALSE(peers.Write(new_state));
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_EQ(log.Lines()[0].rfind(c.log_start, 0), 0u) << log.Lines()[0];
        EXPECT_EQ(ReadFile(path), old_bytes);
        // No temporary file may remain after a failure. The same number is drawn in each case and
        // again by the successful write below, so a leftover would block that name.
        EXPECT_EQ(Names(), std::vector<std::string>{"peers.dat"});
    }
    ASSERT_TRUE(peers.Write(new_state));
    CAddrMan loaded;
    ASSERT_TRUE(peers.Read(loaded));
    EXPECT_EQ(loaded.EntryCount(), 1u);
}

TEST_F(addrdb_tests, TemporaryNameTakenMeansANewNumber)
{
    // Something already sits at the first name drawn: it is neither followed nor replaced.
    const fs::path victim = dir.path() / "victim";
    WriteFile(victim, "keep me");
    fs::create_symlink(victim, datadir / "peers.1234");
    uint16_t next = 0x1234;
    ScopedTempNumberSource number([&] { return next++; });
    CAddrMan addrman;
    ASSERT_TRUE(CPeersFile().Write(addrman));
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(Names(), (std::vector<std::string>{"peers.1234", "peers.dat"}));
    // Exactly two draws: 0x1234 was taken and 0x1235 was used, then renamed to peers.dat.
    EXPECT_EQ(next, 0x1236);

    // When every number drawn is taken, the write fails and the old file stays.
    const std::string before = ReadFile(datadir / "peers.dat");
    ScopedTempNumberSource stuck([] { return uint16_t{0x1234}; });
    LogCapture log;
    // The source never offers a free name, so this call returns only because the number of
    // attempts is limited.
    EXPECT_FALSE(CPeersFile().Write(addrman));
    EXPECT_TRUE(log.Contains("ERROR: SerializeFileDB: Failed to open file " + fs::QuotedPathText(datadir / "peers.1234") + "\n"));
    EXPECT_EQ(ReadFile(datadir / "peers.dat"), before);
}

TEST_F(addrdb_tests, WritersOfOneFileTakeTurns)
{
    // Both writers draw the same temporary number every time.
    ScopedTempNumberSource number([] { return uint16_t{0x7777}; });
    CAddrMan a(uint256::ONE), b(uint256::ZERO);
    a.Insert({Anchor(1)}, AddrFromText("5.6.7.8"));
    b.Insert({Anchor(2), Anchor(3)}, AddrFromText("5.6.7.8"));
    std::atomic<int> failures{0};
    auto writer = [&](const CAddrMan& addrman) {
        // Each thread has its own CPeersFile, so turn-taking must hold across objects. With one
        // shared temporary number, a writer that overlapped the other would keep finding the name
        // taken and fail.
        CPeersFile peers;
        for (int i = 0; i < 30; i++) {
            if (!peers.Write(addrman)) failures++;
        }
    };
    std::thread t1(writer, std::cref(a));
    std::thread t2(writer, std::cref(b));
    t1.join();
    t2.join();
    EXPECT_EQ(failures, 0);
    CAddrMan loaded;
    ASSERT_TRUE(CPeersFile().Read(loaded));
    // The writer that renamed last wins: one entry from a, or two from b. Either is fine as long
    // as the file is whole.
    EXPECT_TRUE(loaded.EntryCount() == 1 || loaded.EntryCount() == 2);
    EXPECT_EQ(Names(), std::vector<std::string>{"peers.dat"});
}

// A process killed at any moment while it rewrites peers.dat leaves a file
// that reads back whole: the old one or a new one.
TEST_F(addrdb_tests, KilledWhileRewritingPeersFile)
{
    // Gives every round a complete file to find, even if the child is killed before its first
    // rename.
    CAddrMan initial(uint256::ONE);
    ASSERT_TRUE(CPeersFile().Write(initial));
    // The fixed seed repeats the same delays on each run, though the point a child has reached
    // still depends on scheduling.
    std::mt19937 rng(4242);
    int readable = 0;
    for (int round = 0; round < 20; round++) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must never leave this block, or it would carry on with the parent's test run
        // and clean up the shared directory. It therefore loops until killed, and _exit ends it
        // without running destructors or exit handlers.
        if (pid == 0) {
            try {
                CAddrMan addrman(uint256::ONE);
                CPeersFile peers;
                for (int i = 0;; i++) {
                    // Addresses stay distinct for 60 * 250 = 15000 steps within a round; i = 125
                    // in round 7 gives 25.2.7.1. The manager keeps changing, so successive writes
                    // carry different contents.
                    const CNetAddr ip = AddrFromText(strprintf("%d.%d.%d.1", 20 + i % 60, (i / 60) % 250, round));
                    addrman.Insert({CAddress(CService(ip, 26066), NODE_NETWORK, NOW - 100)}, ip);
                    if (!peers.Write(addrman)) _exit(3);
                }
            } catch (...) {
                _exit(2);
            }
        }
        // Waits between 2 and just under 32 milliseconds, so that kills land at different stages
        // of the rewriting.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // SIGKILL can't be caught, so a signalled status means the child was still writing. An
        // exit with code 2 (exception) or 3 (failed write) fails here instead of passing as a
        // kill.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        CAddrMan loaded;
        // Reading starts only after waitpid has returned, when the writer is gone. A file counts
        // only if it both parses and yields a consistent manager, and all 20 rounds must count.
        if (CPeersFile().Read(loaded) && AddrManInspector(loaded).CheckInvariants().empty()) readable++;
    }
    EXPECT_EQ(readable, 20);
}

} // namespace
