/*
 * Feeds configuration text to the option manager and checks the exact values, error texts, log
 * lines and warnings that come out. The first tests parse strings in memory, with a new
 * ArgsManager for each text. The fixture tests write files into a temporary data directory and go
 * through the process-wide g_option_manager. Order matters there: options are registered, files
 * written and the command line parsed before the files are read, and the active network is set
 * before values are looked up, because lookups depend on it.
 */
#include <util/system.h>

#include <chainparamsbase.h>
#include <test/util/options.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Messages are compared whole, so any rewording of an error must be matched here.
TEST(ConfigTextTest, ParseErrors)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"noport\n", "parse error on line 1: noport, if you intended to specify a negated option, use noport=1 instead"},
        {"no\n", "parse error on line 1: no, if you intended to specify a negated option, use no=1 instead"},
        {"n\n", "parse error on line 1: n"},
        {"listen=1\n\n# comment\n[test]\n  foo  \n", "parse error on line 5: foo"},
        {"\n\n-port=1\n", "parse error on line 3: -port=1, options in configuration file must be specified without leading -"},
        {"# comment\nrpcpassword=ab#cd\n", "parse error on line 2, using # in rpcpassword can be ambiguous and should be avoided"},
        {"[test]\nrpcpassword=x # note\n", "parse error on line 2, using # in rpcpassword can be ambiguous and should be avoided"},
        {"nomempoolreplacement=1\n", "Negating of -mempoolreplacement is meaningless and therefore forbidden"},
        {"port=1\nfoo=1\n", "Invalid configuration value foo"},
        {"[test]\nfoo=1\n", "Invalid configuration value test.foo"},
        {"=\n", "Invalid configuration value "},
    };
    for (const Case& c : cases) {
        // A new manager for each text keeps values of one case from deciding the next.
        ArgsManager am;
        RegisterTestOptions(am);
        std::istringstream stream(c.text);
        std::string error;
        EXPECT_FALSE(am.ReadConfigText(stream, "vorn.conf", error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// These texts must parse, and the option is then looked up under the network named in the row.
TEST(ConfigTextTest, AcceptedLines)
{
    struct Case {
        const char* text;
        const char* network;
        const char* option;
        const char* expected; // nullptr: unset
    };
    // A value starts after the first '=', so "rpcuser=a=b=c" gives "a=b=c". Comments are cut
    // before the rpcpassword check, so a commented-out password with '#' does no harm. "[ test ]"
    // keeps its inner spaces and is therefore not the section test, and a second header replaces
    // the first instead of nesting in it.
    const Case cases[] = {
        {"  port = 26066  \n", "main", "-port", "26066"},
        {"[test]\n  port = 26066  \n", "test", "-port", "26066"},
        {"[test]\n  port = 26066  \n", "main", "-port", nullptr},
        {"rpcuser=alice # admin\n", "main", "-rpcuser", "alice"},
        {"#rpcpassword=ab#cd\nrpcuser=bob\n", "main", "-rpcuser", "bob"},
        {"port=1\r\n", "main", "-port", "1"},
        {"rpcuser=a=b=c\n", "main", "-rpcuser", "a=b=c"},
        {"[]\nport=5\n", "main", "-port", "5"}, // prefix "." puts the key in the top section
        {"test.port=1\n", "test", "-port", "1"},
        {"[ test ]\nport=9\n", "test", "-port", nullptr},
        {"[test]\n[main]\nport=3\n", "main", "-port", "3"},
        {"port=4", "main", "-port", "4"}, // no final line feed
    };
    for (const Case& c : cases) {
        ArgsManager am;
        RegisterTestOptions(am);
        std::istringstream stream(c.text);
        std::string error;
        ASSERT_TRUE(am.ReadConfigText(stream, "vorn.conf", error)) << c.text << ": " << error;
        // Must come before the lookup: a key under [test] is found for test but not for main.
        am.SetActiveNetwork(c.network);
        if (c.expected) {
            EXPECT_EQ(am.ReadStringOption(c.option, ""), c.expected) << c.text;
        } else {
            // HasOption tells an unset option from one set to an empty string, which a lookup with
            // default "" could not.
            EXPECT_FALSE(am.HasOption(c.option)) << c.text;
        }
    }
}

TEST(ConfigTextTest, PendingValuesStoredOnlyAfterCleanScan)
{
    ArgsManager am;
    RegisterTestOptions(am);
    std::istringstream stream("port=1\nbroken\n");
    std::string error;
    EXPECT_FALSE(am.ReadConfigText(stream, "vorn.conf", error));
    am.SetActiveNetwork("main");
    EXPECT_FALSE(am.HasOption("-port"));
}

//! Reads configuration files through the process option manager with a fresh data directory.
class ConfigFilesTest : public ::testing::Test
{
protected:
    TempDir dir;
    // Shared by Parse and ReadConfigFiles; a test that reads several times clears it itself.
    std::string error;
    // Constructed before SetUp runs, so the options registered there already fall within the
    // guard's lifetime.
    OptionManagerGuard options;

    void SetUp() override { RegisterTestOptions(g_option_manager); }

    // Replaces a file of the same name. The stream closes on return, so the text is complete
    // before it is read.
    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream f(dir.path() / name);
        f << text;
    }

    void Parse(std::vector<std::string> args)
    {
        // The insertion has to precede the loop below, which takes pointers into these strings;
        // moving them afterwards would leave argv dangling.
        args.insert(args.begin(), "-datadir=" + fs::PathToString(dir.path()));
        std::vector<const char*> argv{"vornd"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        ASSERT_TRUE(g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
    }

    // Call after ReadConfigFiles, since the chain may be chosen by a testnet=1 or regtest=1 in a
    // file.
    std::string Select()
    {
        const std::string chain = g_option_manager.SelectedChainName();
        g_option_manager.SetActiveNetwork(chain);
        return chain;
    }
};

// testnet=1 selects the [test] section, so b.conf is read before a.conf of the top section. The
// first value read wins, hence port is 2 and not 1. r.conf is never written: trying to include it
// would fail the read.
TEST_F(ConfigFilesTest, ChainSectionIncludesComeFirst)
{
    Write("vorn.conf", "includeconf=a.conf\ntestnet=1\n[test]\nincludeconf=b.conf\n[regtest]\nincludeconf=r.conf\n");
    Write("a.conf", "port=1\nlisten=a\n");
    Write("b.conf", "port=2\n");
    Parse({});
    LogCapture log;
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Included configuration file b.conf\n",
                                                      "Included configuration file a.conf\n"}));
    EXPECT_EQ(Select(), "test");
    // The included files have no section headers, so their values are looked up as top-section
    // ones under main.
    g_option_manager.SetActiveNetwork("main");
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "2") << "b.conf was read first";
    EXPECT_EQ(g_option_manager.ReadStringOption("-listen", ""), "a");
}

// The top file wins even though its includeconf line stands before listen; the included file only
// fills in what is missing, here port.
TEST_F(ConfigFilesTest, TopFileWinsOverIncludedFile)
{
    Write("vorn.conf", "includeconf=a.conf\nlisten=top\n");
    Write("a.conf", "listen=included\nport=5\n");
    Parse({});
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    Select();
    EXPECT_EQ(g_option_manager.ReadStringOption("-listen", ""), "top");
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "5");
}

TEST_F(ConfigFilesTest, IncludesFromIncludedFilesAreReportedAndIgnored)
{
    Write("vorn.conf", "includeconf=a.conf\n");
    Write("a.conf", "includeconf=c.conf\n");
    Write("c.conf", "port=7\n");
    Parse({});
    // Capturing starts right before the read and ends with GetCapturedStderr, so the comparison
    // covers the output of ReadConfigFiles alone.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: -includeconf cannot be used from included files; ignoring -includeconf=c.conf\n");
    Select();
    EXPECT_FALSE(g_option_manager.HasOption("-port"));
}

// The [regtest] include counts only once a.conf has switched the chain. It is still reported as
// nested, and r.conf does not exist, so following it would fail.
TEST_F(ConfigFilesTest, IncludedFileThatChangesTheChain)
{
    Write("vorn.conf", "includeconf=a.conf\n");
    Write("a.conf", "regtest=1\n[regtest]\nincludeconf=r.conf\n");
    Parse({});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: -includeconf cannot be used from included files; ignoring -includeconf=r.conf\n");
    EXPECT_EQ(Select(), "regtest");
}

// a.conf is not written, so success also shows that the include was not followed.
TEST_F(ConfigFilesTest, NoIncludeConfOnCommandLine)
{
    Write("vorn.conf", "includeconf=a.conf\nport=3\ntestnet=1\nregtest=1\n");
    Parse({"-noincludeconf"});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error; // no chain lookup, so no conflict
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_option_manager.SetActiveNetwork("main");
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "3");
}

TEST_F(ConfigFilesTest, Failures)
{
    struct Case {
        const char* what;
        const char* conf;
        std::string error;
    };
    const Case cases[] = {
        {"missing include", "includeconf=missing.conf\n", "Failed to include configuration file missing.conf"},
        {"parse error", "\nbad line\n", "parse error on line 2: bad line"},
        {"double negative include", "noincludeconf=0\n",
         "Invalid includeconf value: a double-negative noincludeconf names no configuration file"},
    };
    for (const Case& c : cases) {
        // Each case gets its own guard inside the fixture's, and registers the options again under
        // it.
        OptionManagerGuard fresh;
        RegisterTestOptions(g_option_manager);
        Write("vorn.conf", c.conf);
        Parse({});
        // Without this, a message left by the previous case could be taken for this one's.
        error.clear();
        EXPECT_FALSE(g_option_manager.ReadConfigFiles(error, true)) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Parse is not used because it would put -datadir on the command line, while here the value has to
// come from the file.
TEST_F(ConfigFilesTest, DataDirectoryFromFileMustExist)
{
    Write("vorn.conf", "datadir=/nonexistent/vorn\n");
    const std::string conf = "-conf=" + fs::PathToString(dir.path() / "vorn.conf");
    const char* argv[] = {"vornd", conf.c_str()};
    ASSERT_TRUE(g_option_manager.ParseCommandLine(2, argv, error)) << error;
    EXPECT_FALSE(g_option_manager.ReadConfigFiles(error, true));
    EXPECT_EQ(error, "specified data directory \"/nonexistent/vorn\" does not exist.");
}

// A chain conflict leaves ReadConfigFiles as an exception, not as false with an error text, so
// callers have to handle both.
TEST_F(ConfigFilesTest, ChainConflictThrows)
{
    Write("vorn.conf", "testnet=1\nregtest=1\n");
    Parse({});
    EXPECT_THROW(g_option_manager.ReadConfigFiles(error, true), std::runtime_error);
}

// Both files set port and the first value read wins, so "2" shows that a.conf was dropped by the
// negation and only the later include counted.
TEST_F(ConfigFilesTest, NegatedIncludeDiscardsEarlierOnes)
{
    Write("vorn.conf", "includeconf=a.conf\nnoincludeconf=1\nincludeconf=b.conf\n");
    Write("a.conf", "port=1\n");
    Write("b.conf", "port=2\n");
    Parse({});
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    Select();
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "2");
}

// Unlike a missing included file, a missing top file lets the read succeed.
TEST_F(ConfigFilesTest, MissingTopFileIsNoError)
{
    Parse({"-conf=absent.conf"});
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
}

TEST_F(ConfigFilesTest, AbsoluteConfAndSecondReadReplacesFirst)
{
    TempDir other;
    const fs::path conf = other.path() / "elsewhere.conf";
    {
        // The inner scope closes the stream, so the file is complete before the first read.
        std::ofstream f(conf);
        f << "port=11\n[Odd]\n";
    }
    Parse({"-conf=" + fs::PathToString(conf)});
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    // Reads the same file again: if the sections were kept from the first read, [Odd] would be
    // listed twice below.
    ASSERT_TRUE(g_option_manager.ReadConfigFiles(error, true)) << error;
    Select();
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "11");
    const auto unknown = g_option_manager.ListUnknownSections();
    ASSERT_EQ(unknown.size(), 1U) << "sections seen are cleared by each read";
    EXPECT_EQ(unknown.front().m_file, fs::PathToString(conf));
}

} // namespace
