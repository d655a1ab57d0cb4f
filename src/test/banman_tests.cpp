/*
 * Runs the ban manager against a real banlist.dat in a temporary directory, on a mocked clock. The
 * tests compare several views of the same bans: lookups on the manager, a copy of its map, the
 * signals it sends and the file read back independently. A restart is played by destroying one
 * manager and building another on the same path. The last tests fail or hold up the rename that
 * ends a write, to show that no ban is lost between memory and disk.
 */
#include <banman.h>

#include <addrdb.h>
#include <chainparams.h>
#include <node/ui_interface.h>
#include <test/util/chain_guards.h>
#include <test/util/fault_fileops.h>
#include <test/util/files.h>
#include <test/util/net.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <streams.h>
#include <util/fileops.h>
#include <version.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int64_t NOW = 1700000000;
constexpr int64_t DEFAULT_BAN = 86400;

// Members are built in declaration order and destroyed in reverse, and the order matters: path
// needs dir, and the two connections come last so that they are cut before the counter and the
// list their handlers write to go away.
class banman_tests : public ::testing::Test
{
protected:
    TempDir dir;
    ChainParamsGuard chain{"regtest"};
    MockTimeGuard time{NOW};
    const fs::path path{dir.path() / "banlist.dat"};
    CNodeUISignals ui;
    std::atomic<int> changed{0};
    std::vector<std::string> init_messages;
    boost::signals2::scoped_connection changed_connection{ui.ConnectBanListChanged([this] { changed++; })};
    boost::signals2::scoped_connection init_connection{
        ui.ConnectInitMessage([this](const std::string& text) { init_messages.push_back(text); })};

    // Reads through a separate CBanFile, so it sees the disk and not the manager's memory. A
    // failed read is itself recorded as a failure, so an empty result cannot hide an unreadable
    // file.
    banmap_t FileBans() const
    {
        banmap_t bans;
        EXPECT_TRUE(CBanFile(path).Read(bans));
        return bans;
    }
};

// Works on a copy of the map, and making that copy also sweeps out expired bans; for a missing
// subnet at() throws, which fails the test.
CBanRecord Record(BanMan& banman, const CSubNet& subnet)
{
    banmap_t bans;
    banman.CopyBanMap(bans);
    return bans.at(subnet);
}

TEST_F(banman_tests, LoadsOrRecreatesTheFile)
{
    {
        LogCapture log;
        BanMan banman(path, &ui, DEFAULT_BAN);
        EXPECT_TRUE(log.Contains("Invalid or missing banlist.dat; recreating\n"));
    }
    EXPECT_EQ(init_messages, std::vector<std::string>{"Loading banlist..."});
    EXPECT_EQ(ReadFile(path).size(), 37u);

    // Another network's file counts as missing and is replaced by an empty one of this network.
    {
        // The inner guard covers only the write; the manager below has to open the file under
        // regtest again.
        ChainParamsGuard main_chain("main");
        banmap_t bans{{CSubNet(AddrFromText("1.2.3.4")), CBanRecord(NOW, NOW + 1000)}};
        ASSERT_TRUE(CBanFile(path).Write(bans));
    }
    {
        LogCapture log;
        BanMan banman(path, nullptr, DEFAULT_BAN);
        EXPECT_TRUE(log.Contains("Invalid or missing banlist.dat; recreating\n"));
        EXPECT_FALSE(banman.AddressBanned(AddrFromText("1.2.3.4")));
    }
    EXPECT_TRUE(FileBans().empty());
}

TEST_F(banman_tests, BanLengthsAndNeverShortened)
{
    BanMan banman(path, &ui, DEFAULT_BAN);
    const CSubNet a(AddrFromText("1.2.3.4")), b(AddrFromText("1.2.3.5")), c(AddrFromText("1.2.3.6"));

    // No positive time: the default length from now, whatever the absolute flag says.
    banman.BanSubnet(a, 0, true);
    banman.BanSubnet(b, -5, false);
    // Both end at 1700000000 + 86400 = 1700086400. Taken literally, an absolute time of 0 would
    // have been over before it began.
    EXPECT_EQ(Record(banman, a).nBannedUntil, NOW + DEFAULT_BAN);
    EXPECT_EQ(Record(banman, b).nBannedUntil, NOW + DEFAULT_BAN);
    EXPECT_EQ(Record(banman, a).nBanCreated, NOW);
    EXPECT_EQ(Record(banman, a).nRecordVersion, 1);

    banman.BanSubnet(c, 1000);
    EXPECT_EQ(Record(banman, c).nBannedUntil, NOW + 1000);
    const int signals = changed;
    const std::string file = ReadFile(path);
    // Ten seconds on, a rewritten record would show a new creation time. The next two bans end at
    // NOW + 510 and NOW + 1000, neither later than the stored NOW + 1000.
    SetMockTime(NOW + 10);
    banman.BanSubnet(c, 500);                  // shorter: nothing happens
    banman.BanSubnet(c, NOW + 1000, true);     // equal: nothing happens
    EXPECT_EQ(Record(banman, c).nBannedUntil, NOW + 1000);
    EXPECT_EQ(Record(banman, c).nBanCreated, NOW);
    EXPECT_EQ(changed, signals);
    EXPECT_EQ(ReadFile(path), file);

    banman.BanSubnet(c, NOW + 5000, true); // later: replaced, creation time too
    EXPECT_EQ(Record(banman, c).nBannedUntil, NOW + 5000);
    EXPECT_EQ(Record(banman, c).nBanCreated, NOW + 10);
    EXPECT_EQ(changed, signals + 1);
    EXPECT_EQ(FileBans().at(c).nBannedUntil, NOW + 5000);
}

TEST_F(banman_tests, ExpiresAtBannedUntil)
{
    BanMan banman(path, &ui, DEFAULT_BAN);
    const CNetAddr addr = AddrFromText("1.2.3.4");
    banman.BanAddress(addr, 100);
    SetMockTime(NOW + 99);
    EXPECT_TRUE(banman.AddressBanned(addr));
    EXPECT_TRUE(banman.SubnetBanned(CSubNet(addr)));

    SetMockTime(NOW + 100);
    EXPECT_FALSE(banman.AddressBanned(addr));
    EXPECT_FALSE(banman.SubnetBanned(CSubNet(addr)));
    banmap_t bans;
    banman.CopyBanMap(bans);
    EXPECT_EQ(bans.size(), 1u); // not yet swept

    const int signals = changed;
    // Lookups stop at the end time itself, but the sweep waits until that time is strictly past,
    // one second later here. It sends one signal and sets the dirty flag, and leaves the file to
    // the next write.
    SetMockTime(NOW + 101);
    banman.CopyBanMap(bans);
    EXPECT_TRUE(bans.empty());
    EXPECT_EQ(changed, signals + 1);
    EXPECT_TRUE(banman.IsBanMapDirty());
    banman.WriteBanFile();
    EXPECT_TRUE(FileBans().empty());
    EXPECT_FALSE(banman.IsBanMapDirty());
}

TEST_F(banman_tests, AddressAndSubnetBans)
{
    BanMan banman(path, &ui, DEFAULT_BAN);
    const CSubNet net24(AddrFromText("10.1.2.0"), 24);
    const CNetAddr inside = AddrFromText("10.1.2.77");
    banman.BanSubnet(net24, 1000);
    EXPECT_TRUE(banman.AddressBanned(inside));
    EXPECT_FALSE(banman.AddressBanned(AddrFromText("10.1.3.1")));
    EXPECT_TRUE(banman.SubnetBanned(net24));
    // SubnetBanned looks for that exact subnet, so lying inside the banned /24 does not count,
    // whereas AddressBanned tests for containment.
    EXPECT_FALSE(banman.SubnetBanned(CSubNet(inside)));

    // Lifting the address does not lift the subnet that covers it.
    EXPECT_FALSE(banman.LiftAddressBan(inside));
    EXPECT_TRUE(banman.AddressBanned(inside));
    banman.BanAddress(inside, 1000);
    // True this time, since the address has an entry of its own; the /24 still covers it
    // afterwards.
    EXPECT_TRUE(banman.LiftAddressBan(inside));
    EXPECT_TRUE(banman.AddressBanned(inside));
    EXPECT_TRUE(banman.LiftSubnetBan(net24));
    EXPECT_FALSE(banman.AddressBanned(inside));
    EXPECT_FALSE(banman.LiftSubnetBan(net24));
    EXPECT_TRUE(FileBans().empty());

    banman.BanAddress(inside, 1000);
    banman.BanSubnet(net24, 1000);
    const int signals = changed;
    banman.ClearAll();
    EXPECT_EQ(changed, signals + 1);
    EXPECT_FALSE(banman.AddressBanned(inside));
    EXPECT_TRUE(FileBans().empty());
}

TEST_F(banman_tests, DiscouragementCoversEveryPortOfOneAddress)
{
    BanMan banman(path, &ui, DEFAULT_BAN);
    const CService first(AddrFromText("1.2.3.4"), 1), second(AddrFromText("1.2.3.4"), 2);
    const CNetAddr v6 = AddrFromText("2001:db8::1");
    banman.MarkDiscouraged(first);
    banman.MarkDiscouraged(v6);
    EXPECT_TRUE(banman.CheckDiscouraged(second));
    EXPECT_TRUE(banman.CheckDiscouraged(v6));
    EXPECT_FALSE(banman.CheckDiscouraged(AddrFromText("1.2.3.5")));
    EXPECT_FALSE(banman.CheckDiscouraged(AddrFromText("2001:db8::2")));
    EXPECT_FALSE(banman.AddressBanned(first));
}

TEST_F(banman_tests, BansSurviveARestartMarksDoNot)
{
    const CNetAddr banned = AddrFromText("1.2.3.4"), marked = AddrFromText("5.6.7.8");
    {
        BanMan banman(path, &ui, DEFAULT_BAN);
        banman.BanAddress(banned, 1000);
        banman.MarkDiscouraged(marked);
    }
    // The capture and the category must be in place before the second manager is built, since the
    // line is logged while it loads.
    LogCapture log;
    LogCategoriesGuard categories(RADuz::NET);
    BanMan banman(path, &ui, DEFAULT_BAN);
    EXPECT_TRUE(banman.AddressBanned(banned));
    EXPECT_FALSE(banman.CheckDiscouraged(marked));
    EXPECT_FALSE(banman.IsBanMapDirty());
    bool loaded_line = false;
    for (const std::string& line : log.Lines()) loaded_line |= line.rfind("Loaded 1 banned node ips/subnets from banlist.dat  ", 0) == 0;
    EXPECT_TRUE(loaded_line);
}

// Bans of networks without a 16-byte legacy form cannot be stored: they are
// written as not valid and dropped at load, never read back as a range of
// other addresses.
TEST_F(banman_tests, BansWithoutLegacyFormAreNotReadBackAsOtherRanges)
{
    CNetAddr onion, i2p;
    ASSERT_TRUE(onion.ParseOnionName("pg6mmjiyjmcrsslvykfwnntlaru7p5svn6y2ymmju6nubxndf4pscryd.onion"));
    {
        CDataStream s(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | ADDR_V2_STREAM_FLAG);
        // The stream supplies network id 5, I2P in BIP155, then the vector's length byte 32 and
        // the 32 address bytes.
        s << uint8_t{5} << std::vector<uint8_t>(32, 0x5a);
        s >> i2p;
        ASSERT_TRUE(i2p.IsI2PNet());
    }
    const CNetAddr ipv4 = AddrFromText("1.2.3.4");
    {
        BanMan banman(path, &ui, DEFAULT_BAN);
        banman.BanAddress(onion, 1000);
        banman.BanAddress(i2p, 1000);
        banman.BanAddress(ipv4, 1000);
        EXPECT_TRUE(banman.AddressBanned(onion));
    }
    for (const auto& [subnet, record] : FileBans()) {
        // One equality covers both kinds of entry: the IPv4 ban must be well-formed and match, and
        // any other must be neither.
        EXPECT_EQ(subnet.IsWellFormed(), subnet.Match(ipv4)) << subnet.ToString();
    }
    BanMan banman(path, &ui, DEFAULT_BAN);
    EXPECT_TRUE(banman.AddressBanned(ipv4));
    for (const char* other : {"2a01:4f8::1", "::1", "fc00::7", "5.6.7.8"}) {
        EXPECT_FALSE(banman.AddressBanned(AddrFromText(other))) << other;
    }
    banmap_t bans;
    banman.CopyBanMap(bans);
    EXPECT_EQ(bans.size(), 1u);
}

TEST_F(banman_tests, FailedWriteStaysDirty)
{
    BanMan banman(path, &ui, DEFAULT_BAN);
    const CNetAddr addr = AddrFromText("1.2.3.4");
    {
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        // A write takes effect through its rename, so when that fails the former file stays whole;
        // here it is the empty list the constructor made.
        ops.FailCall(FaultInjectingFileOps::Op::RENAME, 1);
        banman.BanAddress(addr, 1000);
    }
    EXPECT_TRUE(banman.IsBanMapDirty());
    EXPECT_TRUE(FileBans().empty());
    // The injected failure is gone with its scope, and the dirty flag makes this call retry the
    // ban kept in memory.
    banman.WriteBanFile();
    EXPECT_FALSE(banman.IsBanMapDirty());
    EXPECT_EQ(FileBans().size(), 1u);
}

// A ban made while a periodic write is between its copy and its rename still
// reaches banlist.dat.
TEST_F(banman_tests, BanDuringPeriodicWriteReachesTheFile)
{
    BanMan banman(path, &ui, DEFAULT_BAN);
    const CNetAddr first = AddrFromText("1.2.3.4"), second = AddrFromText("5.6.7.8");
    banman.BanAddress(first, 1000);
    // The ban above is already on disk, so the flag is set by hand to give the periodic write work
    // and bring it to the rename.
    banman.SetBanMapDirty(true);

    FaultInjectingFileOps ops;
    util::ScopedFileOps use(ops);
    // Three promises fix the interleaving: in_rename says the periodic write has taken its copy
    // and is stopped, ban_made that the second ban is in the map, and release lets the rename go
    // on.
    std::promise<void> in_rename, release, ban_made;
    std::shared_future<void> release_future = release.get_future().share();
    ops.BeforeCall(FaultInjectingFileOps::Op::RENAME, 1, [&] {
        in_rename.set_value();
        release_future.wait();
    });
    std::atomic<bool> waiting_for_ban{false};
    boost::signals2::scoped_connection on_ban = ui.ConnectBanListChanged([&] {
        // The exchange lets set_value run at most once; a second call would throw.
        if (waiting_for_ban.exchange(false)) ban_made.set_value();
    });

    std::thread periodic([&] { banman.WriteBanFile(); });
    in_rename.get_future().wait();
    // Armed before the thread starts, so the signal cannot be missed. It has to be sent before the
    // ban's own write, or the test would wait forever.
    waiting_for_ban = true;
    std::thread rpc([&] { banman.BanAddress(second, 1000); });
    ban_made.get_future().wait(); // the map holds the ban; its write waits for the periodic one
    release.set_value();
    periodic.join();
    rpc.join();

    const banmap_t bans = FileBans();
    // This is the ban at risk: the periodic copy lacks it, so it reaches the file only if its own
    // write still runs after the periodic one.
    EXPECT_EQ(bans.count(CSubNet(second)), 1u);
    EXPECT_EQ(bans.count(CSubNet(first)), 1u);
    EXPECT_FALSE(banman.IsBanMapDirty());
}

} // namespace
