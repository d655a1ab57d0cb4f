// The wallet directory listing and the wallet format's feature levels.
#include <wallet/walletutil.h>

#include <test/util/options.h>
#include <util/system.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace wallet;

namespace {

/** Makes the calling thread obey file modes: drops the two capabilities that let root
 *  read and search any directory from its effective set, and restores them at the end.
 *  Capabilities are per thread, so the rest of the process keeps them. */
class FileModesObeyed
{
public:
    FileModesObeyed()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FileModesObeyed()
    {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
    }
    FileModesObeyed(const FileModesObeyed&) = delete;
    FileModesObeyed& operator=(const FileModesObeyed&) = delete;
    bool Obeyed() const { return ::geteuid() != 0 || m_dropped; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped{false};
};

} // namespace

TEST(WalletDirFeatureLevels, FloorIsTheHighestLevelReached)
{
    struct Case {
        int32_t version;
        int32_t floor;
    };
    const Case cases[] = {
        {300000, 210000}, {210000, 210000}, {209999, 169900}, {170000, 169900},
        {169900, 169900}, {159900, 159900}, {139900, 139900}, {139899, 130000},
        {60000, 60000}, {40000, 40000}, {10500, 10500}, {10499, 0}, {0, 0}, {-1, 0},
        {std::numeric_limits<int32_t>::min(), 0}, {std::numeric_limits<int32_t>::max(), 210000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FeatureLevelFloor(c.version), c.floor) << c.version;
    }
}

TEST(WalletDirFeatureLevels, MeetsIsASignedComparison)
{
    EXPECT_TRUE(MeetsFeatureLevel(169900, 139900));
    EXPECT_TRUE(MeetsFeatureLevel(139900, 139900));
    EXPECT_FALSE(MeetsFeatureLevel(139899, 139900));
    EXPECT_FALSE(MeetsFeatureLevel(-1, 10500));
    EXPECT_TRUE(MeetsFeatureLevel(0, -5));
}

namespace {

using Names = std::vector<std::string>;

/** One entry of a fixture tree, relative to the tree's root. */
struct Node {
    enum Kind {
        BDB_WALLET,    //!< a directory made a Berkeley DB wallet by the storage code
        SQLITE_WALLET, //!< a directory made an SQLite wallet by the storage code
        BDB_FILE,      //!< a copy of a Berkeley DB wallet file under this name
        SQLITE_FILE,   //!< a copy of an SQLite wallet file under this name
        PLAIN_FILE,    //!< 8 KiB of zeros
        DIRECTORY,
        SYMLINK,       //!< a symbolic link to target (relative to the link's directory, or "@" + a template name)
    };
    Kind kind;
    std::string path;
    std::string target{};
};

class WalletDir : public wallet_test::WalletDbFixture
{
protected:
    WalletDir()
    {
        // One real file of each kind, made outside every listed tree.
        MakeWallet(DatabaseKind::BerkeleyDB, Templates() / "bdb");
        MakeWallet(DatabaseKind::SQLite, Templates() / "sqlite");
    }

    fs::path Templates() const { return Dir() / "templates"; }

    static void MakeWallet(DatabaseKind kind, const fs::path& dir)
    {
        auto db = wallet_test::CreateDatabase(kind, dir);
        {
            WalletBatch batch(*db);
            EXPECT_TRUE(batch.StoreName("addr", "label"));
        }
        db->CloseStore();
    }

    /** Builds the nodes below root. */
    void Build(const fs::path& root, const std::vector<Node>& nodes) const
    {
        fs::create_directories(root);
        for (const Node& n : nodes) {
            const fs::path p = root / n.path;
            fs::create_directories(p.parent_path());
            switch (n.kind) {
            case Node::BDB_WALLET: MakeWallet(DatabaseKind::BerkeleyDB, p); break;
            case Node::SQLITE_WALLET: MakeWallet(DatabaseKind::SQLite, p); break;
            case Node::BDB_FILE: fs::copy_file(Templates() / "bdb" / "wallet.dat", p); break;
            case Node::SQLITE_FILE: fs::copy_file(Templates() / "sqlite" / "wallet.dat", p); break;
            case Node::PLAIN_FILE: {
                std::ofstream out(p, std::ios::binary);
                out << std::string(8192, '\0');
                break;
            }
            case Node::DIRECTORY: fs::create_directories(p); break;
            case Node::SYMLINK:
                if (!n.target.empty() && n.target[0] == '@') {
                    fs::create_symlink(Templates() / n.target.substr(1), p);
                } else {
                    fs::create_symlink(n.target, p);
                }
                break;
            }
        }
    }

    static void UseWalletDir(const std::string& text) { WalletDirGuard::Use(fs::PathFromString(text)); }

    static Names List()
    {
        Names out;
        for (const fs::path& p : ListWalletDir()) out.push_back(fs::PathToString(p));
        return out;
    }

    static Names Sorted(Names names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    /** Every listed wallet comes after the wallets whose directories hold it. */
    static void ExpectPreOrder(const Names& names)
    {
        for (size_t i = 0; i < names.size(); ++i) {
            for (size_t j = 0; j < names.size(); ++j) {
                if (names[j].empty() || names[i].rfind(names[j] + "/", 0) != 0) continue;
                EXPECT_LT(j, i) << names[j] << " should come before " << names[i];
            }
        }
    }

    /** The captured lines that the directory walk logged. */
    Names WalkLog() const
    {
        Names out;
        for (const std::string& line : m_log.Lines()) {
            if (line.rfind("ListWalletDir: ", 0) == 0) out.push_back(line);
        }
        return out;
    }
};

} // namespace

TEST_F(WalletDir, DirectoryFromOptions)
{
    const fs::path base = Dir() / "data";
    fs::create_directories(base / "regtest" / "wallets");
    fs::create_directories(Dir() / "wd");
    Build(Dir(), {{Node::PLAIN_FILE, "afile"}, {Node::SYMLINK, "loop", "loop"}});
    const std::string wd = fs::PathToString(Dir() / "wd");
    UseTestDataDirectory(base);
    const fs::path net = base / "regtest";

    // Without -walletdir: "wallets" of the network's data directory, else the data directory itself.
    EXPECT_EQ(WalletDirectory(), net / "wallets");
    fs::remove(net / "wallets");
    EXPECT_EQ(WalletDirectory(), net);
    EXPECT_FALSE(fs::exists(net / "wallets")); // nothing is created

    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases{
        {wd, wd},
        {wd + "/", wd + "/"}, // the value as given
        {wd + "/missing", ""},
        {fs::PathToString(Dir() / "afile"), ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        UseWalletDir(c.value);
        EXPECT_EQ(fs::PathToString(WalletDirectory()), c.expected) << c.value;
    }

    // A status query failing otherwise than by absence reaches the caller.
    UseWalletDir(fs::PathToString(Dir() / "loop" / "x"));
    EXPECT_THROW(WalletDirectory(), fs::filesystem_error);
}

TEST_F(WalletDir, NegatedOptionIsNoDirectory)
{
    fs::create_directories(Dir() / "data" / "regtest");
    UseTestDataDirectory(Dir() / "data");
    // "-nowalletdir" reads "0", which names no directory; the data directory is not taken instead.
    ASSERT_FALSE(fs::exists("0"));
    UseWalletDir("0");
    EXPECT_EQ(WalletDirectory(), fs::path());
    EXPECT_TRUE(ListWalletDir().empty());
}

TEST_F(WalletDir, UnusableDataDirectoryIsNoWalletDirectory)
{
    Build(Dir(), {{Node::PLAIN_FILE, "afile"}});
    UseTestDataDirectory(Dir() / "afile");
    EXPECT_EQ(WalletDirectory(), fs::path());
}

TEST_F(WalletDir, Listing)
{
    struct Case {
        std::string name;
        std::vector<Node> nodes;
        Names expected; //!< in any order; a wallet's directory before the wallets below it
    };
    const std::vector<Case> cases{
        {"loose bdb wallet.dat is the unnamed wallet", {{Node::BDB_FILE, "wallet.dat"}}, {""}},
        {"loose bdb file keeps its name", {{Node::BDB_FILE, "old.dat"}}, {"old.dat"}},
        {"directory wallets of both kinds",
         {{Node::SQLITE_WALLET, "w"}, {Node::BDB_WALLET, "b"}},
         {"b", "w"}},
        {"loose sqlite file is no wallet", {{Node::SQLITE_FILE, "w.sqlite"}, {Node::SQLITE_FILE, "wallet.dat"}}, {}},
        {"nested wallets both listed",
         {{Node::SQLITE_WALLET, "a"}, {Node::BDB_WALLET, "a/b"}, {Node::SQLITE_WALLET, "a/b/c"}},
         {"a", "a/b", "a/b/c"}},
        {"loose files below the top are no wallets",
         {{Node::BDB_FILE, "d/old.dat"}, {Node::SQLITE_FILE, "d/e/x.sqlite"}, {Node::BDB_FILE, "d/e/wallet.dat"}},
         {"d/e"}},
        {"link to a bdb file at the top is no wallet", {{Node::SYMLINK, "link.dat", "@bdb/wallet.dat"}}, {}},
        {"link to a wallet directory listed, not descended",
         {{Node::BDB_WALLET, "outside/inner"}, {Node::SYMLINK, "lw", "outside/inner"}, {Node::BDB_WALLET, "outside/inner/sub"}},
         {"lw", "outside/inner", "outside/inner/sub"}},
        {"sqlite wallet.dat through a link is no wallet", {{Node::SYMLINK, "s/wallet.dat", "@sqlite/wallet.dat"}}, {}},
        {"other files and directories",
         {{Node::PLAIN_FILE, "notes.dat"}, {Node::DIRECTORY, "empty"}, {Node::PLAIN_FILE, "x/wallet.dat"},
          {Node::SYMLINK, "dangling", "nowhere"}},
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const fs::path root = Dir() / ("case" + std::to_string(n++));
        Build(root, c.nodes);
        UseWalletDir(fs::PathToString(root));
        const Names got = List();
        EXPECT_EQ(Sorted(got), Sorted(c.expected)) << c.name;
        ExpectPreOrder(got);
        // A trailing separator on -walletdir changes nothing.
        UseWalletDir(fs::PathToString(root) + "/");
        EXPECT_EQ(List(), got) << c.name;
    }
    EXPECT_EQ(WalkLog(), Names{});
}

TEST_F(WalletDir, DataDirectoryWalkedWithoutWalletsDirectory)
{
    const fs::path net = Dir() / "data" / "regtest";
    Build(net, {{Node::BDB_FILE, "wallet.dat"}, {Node::SQLITE_WALLET, "w1"}, {Node::PLAIN_FILE, "blocks/blk00000.dat"},
                {Node::BDB_FILE, "blocks/old.dat"}});
    UseTestDataDirectory(Dir() / "data");
    EXPECT_EQ(Sorted(List()), (Names{"", "w1"}));

    // Once "wallets" exists only it is walked.
    Build(net, {{Node::BDB_WALLET, "wallets/w2"}});
    EXPECT_EQ(List(), Names{"w2"});
}

TEST_F(WalletDir, NoWalletDirectoryListsNothingSilently)
{
    UseWalletDir(fs::PathToString(Dir() / "missing"));
    EXPECT_TRUE(ListWalletDir().empty());
    EXPECT_EQ(WalkLog(), Names{});
}

TEST_F(WalletDir, SymlinkLoopsLoggedAndSkipped)
{
    const fs::path root = Dir() / "wd";
    // A loop in every wallet directory, so that whichever the walk meets
    // first, wallets follow it; and links back up the tree.
    std::vector<Node> nodes{{Node::BDB_FILE, "wallet.dat"}, {Node::SYMLINK, "loop", "loop"},
                            {Node::SYMLINK, "ping", "pong"}, {Node::SYMLINK, "pong", "ping"}, {Node::SYMLINK, "up", "."}};
    Names wallets{"", "up"};
    for (const std::string w : {"w1", "w2", "w3", "w4"}) {
        nodes.push_back({Node::SQLITE_WALLET, w});
        nodes.push_back({Node::SYMLINK, w + "/loop", "loop"});
        nodes.push_back({Node::SYMLINK, w + "/root", ".."}); // holds the loose wallet.dat
        wallets.push_back(w);
        wallets.push_back(w + "/root");
    }
    Build(root, nodes);
    UseWalletDir(fs::PathToString(root));

    EXPECT_EQ(Sorted(List()), Sorted(wallets));
    std::set<std::string> scanned;
    for (const std::string& line : WalkLog()) {
        const std::string prefix = "ListWalletDir: Error scanning " + fs::PathToString(root) + "/";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        EXPECT_NE(line.find("Too many levels of symbolic links"), std::string::npos) << line;
        scanned.insert(line.substr(prefix.size(), line.find(':', prefix.size()) - prefix.size()));
    }
    EXPECT_EQ(scanned, (std::set<std::string>{"loop", "ping", "pong", "w1/loop", "w2/loop", "w3/loop", "w4/loop"}));
}

TEST_F(WalletDir, UnreadableDirectorySkippedAndWalkGoesOn)
{
    const fs::path root = Dir() / "wd";
    std::vector<Node> nodes;
    for (const std::string w : {"w1", "w2", "w3", "w4"}) {
        nodes.push_back({Node::SQLITE_WALLET, w});
        nodes.push_back({Node::DIRECTORY, w + "/locked"});
        nodes.push_back({Node::BDB_WALLET, w + "/locked/inner"});
    }
    Build(root, nodes);
    for (const std::string w : {"w1", "w2", "w3", "w4"}) fs::permissions(root / w / "locked", fs::perms::none);
    UseWalletDir(fs::PathToString(root));

    Names listed;
    {
        FileModesObeyed obeyed;
        ASSERT_TRUE(obeyed.Obeyed()) << "could not drop the capabilities that bypass file modes";
        listed = Sorted(List());
    }
    EXPECT_EQ(listed, (Names{"w1", "w2", "w3", "w4"}));
    Names lines = WalkLog();
    EXPECT_EQ(lines.size(), 4u);
    for (const std::string& line : lines) EXPECT_NE(line.find("Permission denied"), std::string::npos) << line;
    for (const std::string w : {"w1", "w2", "w3", "w4"}) fs::permissions(root / w / "locked", fs::perms::owner_all);
}

namespace {

const std::array<unsigned char, 4> APP_ID{0xfa, 0xbf, 0xb5, 0xda};

/** The head of an SQLite file: page size field, change counter, page count and version-valid-for number. */
std::vector<unsigned char> SqliteHead(uint16_t page_size_field, uint32_t pages, bool count_valid = true,
                                      const std::array<unsigned char, 4>& app_id = APP_ID)
{
    std::vector<unsigned char> head(WALLET_FILE_HEAD_SIZE, 0);
    const char magic[16] = "SQLite format 3";
    std::copy(magic, magic + 16, head.begin());
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    head[16] = uint8_t(page_size_field >> 8);
    head[17] = uint8_t(page_size_field);
    put32(24, 7);
    put32(28, pages);
    put32(92, count_valid ? 7 : 6);
    std::copy(app_id.begin(), app_id.end(), head.begin() + 68);
    return head;
}

/** The head of a Berkeley DB file in either byte order: magic, page size and last page number. */
std::vector<unsigned char> BerkeleyHead(uint32_t page_size, uint32_t last_page, bool big_endian = false)
{
    std::vector<unsigned char> head(WALLET_FILE_HEAD_SIZE, 0);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = uint8_t(big_endian ? v >> (24 - 8 * i) : v >> (8 * i));
    };
    put32(12, 0x00053162);
    put32(20, page_size);
    put32(32, last_page);
    return head;
}

} // namespace

// A file's size against what its header claims: truncated and sparse files are
// refused before any copy, a consistent one passes, and a foreign one is no wallet file.
TEST(WalletFileShape, HeaderClaimsAgainstTheFile)
{
    using Kind = WalletFileShape::Kind;
    constexpr uint64_t GB2 = uint64_t{2} << 30;
    struct Case {
        const char* what;
        std::vector<unsigned char> head;
        uint64_t size;
        uint64_t allocated;
        Kind kind;
        const char* problem; //!< part of the problem text; empty: none
    };
    const Case cases[] = {
        {"sqlite consistent", SqliteHead(4096, 4), 16384, 16384, Kind::SQLITE, ""},
        {"sqlite 65536-byte pages", SqliteHead(1, 1), 65536, 65536, Kind::SQLITE, ""},
        {"sqlite truncated", SqliteHead(4096, 4), 8192, 8192, Kind::SQLITE, "truncated: its header accounts for 16384 bytes, the file holds 8192"},
        {"sqlite sparse beyond its pages", SqliteHead(4096, 4), GB2, 16384, Kind::SQLITE, "unwritten gaps"},
        {"sqlite written beyond its pages", SqliteHead(4096, 4), GB2, GB2, Kind::SQLITE, ""},
        {"sqlite stale page count", SqliteHead(4096, 4, false), 8192, 8192, Kind::SQLITE, ""},
        {"sqlite partial page", SqliteHead(4096, 4, false), 8000, 8000, Kind::SQLITE, "whole number of 4096-byte pages"},
        {"sqlite impossible page size", SqliteHead(1000, 4), 4000, 4000, Kind::SQLITE, "page size of 1000"},
        {"sqlite of another network", SqliteHead(4096, 4, true, {1, 2, 3, 4}), 16384, 16384, Kind::NONE, ""},
        {"sqlite under 512 bytes", SqliteHead(512, 0, false), 511, 511, Kind::NONE, ""},
        {"bdb consistent", BerkeleyHead(4096, 3), 16384, 16384, Kind::BERKELEY_DB, ""},
        {"bdb big-endian", BerkeleyHead(4096, 3, true), 16384, 16384, Kind::BERKELEY_DB, ""},
        {"bdb big-endian truncated", BerkeleyHead(4096, 3, true), 8192, 8192, Kind::BERKELEY_DB, "truncated"},
        {"bdb truncated", BerkeleyHead(4096, 514), 16384, 16384, Kind::BERKELEY_DB, "truncated: its header accounts for 2109440 bytes"},
        {"bdb sparse beyond its pages", BerkeleyHead(4096, 3), GB2, 16384, Kind::BERKELEY_DB, "unwritten gaps"},
        {"bdb impossible page size", BerkeleyHead(4097, 3), 16388, 16388, Kind::BERKELEY_DB, "page size of 4097"},
        {"bdb under 4096 bytes", BerkeleyHead(512, 3), 2048, 2048, Kind::NONE, ""},
        {"no header", std::vector<unsigned char>(WALLET_FILE_HEAD_SIZE, 'x'), 16384, 16384, Kind::NONE, ""},
        {"short head", std::vector<unsigned char>(40, 0), 40, 40, Kind::NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WalletFileShape shape = CheckWalletFileShape(c.head, c.size, c.allocated, APP_ID);
        EXPECT_EQ(shape.kind, c.kind);
        if (*c.problem) {
            EXPECT_NE(shape.problem.find(c.problem), std::string::npos) << shape.problem;
        } else {
            EXPECT_EQ(shape.problem, "");
        }
    }
}
