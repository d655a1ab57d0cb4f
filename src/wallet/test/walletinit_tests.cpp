// The wallet component's start-up hook: option checks, building the wallet
// client, and which -wallet paths the named-database opener accepts.
#include <interfaces/chain.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/load.h>
#include <wallet/test/stub_chain.h>
#include <wallet/test/wallet_dir_guard.h>
#include <wallet/walletutil.h>
#include <walletinitinterface.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <fstream>

#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

/** The process option manager with the wallet's options and the node options they interact with. */
class WalletInitTest : public ::testing::Test
{
protected:
    OptionManagerGuard options_guard;
    WalletDirGuard wallet_dir_guard;
    LogCapture log;
    std::vector<std::string> init_errors;
    // Declared after init_errors and so destroyed before it: the handler is disconnected while the
    // vector it writes to still exists.
    boost::signals2::scoped_connection on_error{g_node_ui.ConnectMessageBox(
        [this](const bilingual_str& message, const std::string&, unsigned int) {
            init_errors.push_back(message.original);
            return false;
        })};

    // Registers the options and parses argv, but clears nothing. Tests that parse repeatedly call
    // ClearArgs first, and may add options of their own between the two calls, as the wallet
    // directory test does with -datadir.
    void Parse(std::vector<const char*> argv)
    {
        g_wallet_init_interface.RegisterWalletOptions(g_option_manager);
        g_option_manager.AddArg("-blocksonly", "", ArgsManager::OPTION_ANY, OptionsCategory::NodeRelay);
        g_option_manager.AddArg("-sysperms", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        // The parser takes the first element as the program name. argv is a by-value copy, so the
        // caller's vector stays as it was.
        argv.insert(argv.begin(), "vornd");
        std::string error;
        ASSERT_TRUE(g_option_manager.ParseCommandLine(int(argv.size()), argv.data(), error)) << error;
    }
    std::vector<std::string> InteractionLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : log.Lines()) {
            // Searching backwards from position 0 can match only at the start of the line, which
            // makes this a prefix test.
            if (line.rfind("ParameterInteraction: ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
};

const std::string ZAP_ERROR = "-zapwallettxes has been removed. If you are attempting to remove a stuck transaction from your wallet, please use abandontransaction instead.";
const std::string SYSPERMS_ERROR = "-sysperms is not allowed in combination with enabled wallet functionality";

TEST_F(WalletInitTest, ParameterInteractionTable)
{
    struct Case {
        const char* label;
        std::vector<const char*> argv;
        bool result;
        std::vector<std::string> errors;
        // Only the lines logged by this case, in order, each with its trailing newline.
        std::vector<std::string> lines;
        const char* walletbroadcast; //!< the value afterwards; "" when unset
    };
    const std::string ignore_a = "ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=a\n";
    const std::string ignore_b = "ParameterInteraction: parameter interaction: -disablewallet -> ignoring -wallet=b\n";
    const std::string blocksonly = "ParameterInteraction: parameter interaction: -blocksonly=1 -> setting -walletbroadcast=0\n";
    // Some rows pin the order of the checks. With -disablewallet neither refused option is
    // reported and the call succeeds; with -zapwallettxes and -sysperms together, the removal
    // error is the only one.
    const Case cases[] = {
        {"nothing given", {}, true, {}, {}, ""},
        {"disabled wallet ignores every -wallet and skips the checks",
         {"-disablewallet", "-wallet=a", "-wallet=b", "-sysperms", "-zapwallettxes"}, true, {}, {ignore_a, ignore_b}, ""},
        {"-blocksonly turns broadcasting off", {"-blocksonly"}, true, {}, {blocksonly}, "0"},
        {"an explicit -walletbroadcast stays", {"-blocksonly", "-walletbroadcast=1"}, true, {}, {}, "1"},
        {"-zapwallettxes is refused", {"-zapwallettxes"}, false, {ZAP_ERROR}, {}, ""},
        {"so is its negation", {"-nozapwallettxes"}, false, {ZAP_ERROR}, {}, ""},
        {"only the removed option is reported", {"-zapwallettxes", "-sysperms"}, false, {ZAP_ERROR}, {}, ""},
        {"-sysperms with the wallet", {"-sysperms"}, false, {SYSPERMS_ERROR}, {}, ""},
        {"-nosysperms is fine", {"-nosysperms"}, true, {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, a value set by one case, such as the -walletbroadcast=0 that -blocksonly
        // causes, could carry over into the next.
        g_option_manager.ClearArgs();
        Parse(c.argv);
        // The log keeps growing across cases, so only the lines after this count are compared. The
        // second case logs two, so the -blocksonly case starts at 2 and checks the one line added.
        const size_t lines_before = InteractionLines().size();
        init_errors.clear();
        EXPECT_EQ(g_wallet_init_interface.ParameterInteraction(), c.result);
        EXPECT_EQ(init_errors, c.errors);
        const std::vector<std::string> lines = InteractionLines();
        EXPECT_EQ(std::vector<std::string>(lines.begin() + lines_before, lines.end()), c.lines);
        // The empty default tells an unset option apart from one that was set to "0".
        EXPECT_EQ(g_option_manager.ReadStringOption("-walletbroadcast", ""), c.walletbroadcast);
    }
}

TEST_F(WalletInitTest, ConstructAddsTheClientUnlessDisabled)
{
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "disabled" : "enabled");
        g_option_manager.ClearArgs();
        Parse(disabled ? std::vector<const char*>{"-disablewallet"} : std::vector<const char*>{});
        NodeContext node;
        node.args = &g_option_manager;
        node.chain_interface = interfaces::MakeChainInterface(node);
        g_wallet_init_interface.Construct(node);
        if (disabled) {
            EXPECT_TRUE(node.chain_client_list.empty());
            EXPECT_EQ(node.wallet_client, nullptr);
            EXPECT_TRUE(log.Contains("Wallet disabled!\n"));
        } else {
            // Must stop the test on failure, as the next line indexes element 0.
            ASSERT_EQ(node.chain_client_list.size(), 1u);
            // wallet_client is a plain pointer to the client that chain_client_list owns. The cast
            // to the base class makes the two pointers comparable.
            EXPECT_EQ(static_cast<interfaces::ChainClient*>(node.wallet_client), node.chain_client_list[0].get());
            EXPECT_TRUE(node.wallet_client->loadedWallets().empty());
        }
    }
}

TEST_F(WalletInitTest, StartSchedulesFlushUnlessDisabled)
{
    for (const bool flush : {true, false}) {
        SCOPED_TRACE(flush ? "-flushwallet" : "-noflushwallet");
        g_option_manager.ClearArgs();
        Parse(flush ? std::vector<const char*>{} : std::vector<const char*>{"-noflushwallet"});
        // A new scheduler for each pass keeps the counts separate. Nothing services its queue
        // here, so the jobs stay there to be counted.
        CScheduler scheduler;
        wallet::StartLoadedWallets(scheduler, g_option_manager);
        // The resend job always; the idle-flush job only with -flushwallet.
        std::chrono::system_clock::time_point first, last;
        EXPECT_EQ(scheduler.QueueTimes(first, last), flush ? 2u : 1u);
    }
}

TEST_F(WalletInitTest, WalletSupportIsBuiltIn) { EXPECT_TRUE(g_wallet_init_interface.WalletAvailable()); }

/**
 * The start-up check installs -walletdir made canonical, or none; a refused one
 * installs nothing, and a later change of the option moves no wallet directory.
 */
TEST_F(WalletInitTest, StartupInstallsTheCheckedWalletDirectory)
{
    TempDir dir;
    BaseChainParamsGuard chain_params{"regtest"};
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "wd");
    fs::create_directories(dir.path() / "other");
    // Computed after the directories exist, since canonical fails on a missing path. It also
    // resolves any symlink in the temporary directory's own path.
    const fs::path wd = fs::canonical(dir.path() / "wd");
    // The same directory as wd spelled through "other/..", so installing the option's text
    // unchanged would fail the comparison.
    const std::string roundabout = fs::PathToString(dir.path() / "other" / ".." / "wd");
    // In installed, nullopt means that the check cleared the directory, while "untouched" means
    // that it left the earlier value alone.
    const struct {
        std::vector<std::string> args;
        bool accepted;
        std::optional<fs::path> installed;
    } cases[] = {
        {{}, true, std::nullopt},
        {{"-walletdir=" + roundabout}, true, wd},
        {{"-walletdir=" + fs::PathToString(dir.path() / "missing")}, false, fs::path("untouched")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no -walletdir" : c.args[0]);
        g_option_manager.ClearArgs();
        g_option_manager.AddArg("-datadir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        // argv holds pointers into this string, so it needs a name and must live until Parse has
        // run.
        const std::string datadir = "-datadir=" + fs::PathToString(dir.path() / "data");
        std::vector<const char*> argv{datadir.c_str()};
        for (const std::string& arg : c.args) argv.push_back(arg.c_str());
        Parse(argv);
        // The data directory path may be cached from earlier options, so it is dropped once the
        // new ones are parsed.
        ClearDataDirectoryCache();
        // A marker that differs from both other outcomes: an accepted start must replace it with
        // wd or nullopt, and a refused one must leave it.
        wallet::SetWalletDirOption(fs::path("untouched"));
        wallet_test::StubChain chain;
        EXPECT_EQ(wallet::VerifyStartupWallets(chain, g_option_manager), c.accepted);
        EXPECT_EQ(wallet::WalletDirOption(), c.installed);
    }
    ASSERT_EQ(wallet::WalletDirectory(), fs::path()); // "untouched" names no directory
    WalletDirGuard::Use(wd);
    // Changes the option after a directory is installed; WalletDirectory must go on returning the
    // installed one.
    g_option_manager.OverrideOption("-walletdir", fs::PathToString(dir.path() / "other"));
    EXPECT_EQ(wallet::WalletDirectory(), wd);
    // Drops any cached path below the temporary directory, which is deleted when the test ends.
    ClearDataDirectoryCache();
}

/** Which existing path types a -wallet name may point at. */
TEST_F(WalletInitTest, NamedDatabasePathTypes)
{
    TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "plain_dir");
    fs::create_directories(root / "sub");
    { std::ofstream{root / "wallet.dat"} << "x"; }
    { std::ofstream{root / "sub" / "inner.dat"} << "x"; }
    fs::create_directory_symlink(root / "plain_dir", root / "dir_link");
    fs::create_symlink(root / "wallet.dat", root / "file_link");
    // Binding a Unix socket creates an entry in the file system that is neither a regular file nor
    // a directory.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = fs::PathToString(root / "sock");
    // Strictly less, because copy adds no terminator: the last byte of the zeroed sun_path has to
    // remain as the NUL.
    ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
    sock_path.copy(addr.sun_path, sock_path.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    Parse({});
    // Relative names in the table are resolved against this directory, and the expected error text
    // quotes it.
    WalletDirGuard::Use(root);

    struct Case {
        std::string name;
        // Says only whether the status is BadPath. A name such as "missing" may still fail to open
        // for another reason and count as false.
        bool bad_path;
    };
    // A regular file is accepted only by its bare name in the wallet directory: "wallet.dat"
    // passes, while its absolute path, a file in a subdirectory and a symlink to a file are
    // refused. Directories pass by name, by absolute path and through a symlink.
    const Case cases[] = {
        {"missing", false},      {"plain_dir", false},           {"dir_link", false},
        {"wallet.dat", false},   {fs::PathToString(root / "plain_dir"), false},
        {"sub/inner.dat", true}, {fs::PathToString(root / "wallet.dat"), true},
        {"file_link", true},     {"sock", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wallet::DatabaseOpenOptions options;
        // Keeps the probe from creating a database for names that have none, so the tree stays the
        // same for later cases.
        options.must_exist = true;
        // The data files hold just "x"; the test is about path types and not about their content.
        options.verify_on_open = false;
        // Starts from a value other than BadPath, so the check below can see BadPath only if the
        // call set it.
        wallet::DatabaseOpenStatus status{wallet::DatabaseOpenStatus::Success};
        bilingual_str error;
        (void)wallet::OpenNamedWalletDatabase(c.name, options, status, error);
        EXPECT_EQ(status == wallet::DatabaseOpenStatus::BadPath, c.bad_path) << error.original;
        if (c.bad_path) {
            EXPECT_EQ(error.original, "Invalid -wallet path '" + c.name +
                                          "'. -wallet path should point to a directory where wallet.dat and database/log.?????????? files can be stored, "
                                          "a location where such a directory could be created, or (for backwards compatibility) the name of an existing data file in -walletdir (" +
                                          fs::PathToString(root) + ")");
        }
    }
    // Releases the descriptor only; the socket's entry stays on disk until the temporary directory
    // is removed.
    close(sock);
}

} // namespace
