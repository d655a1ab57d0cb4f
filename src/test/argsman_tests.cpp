/*
 * Checks how ArgsManager takes in options and which value wins when they are read back. Values
 * arrive by command line, configuration text, the settings file or a forced override, and the read
 * methods merge them according to the active network. The fixture holds one manager and one error
 * string that its tests share, so table tests clear the manager and register the options again for
 * each row. Further tests cover chain selection, help text and the option log. The last group
 * works on real files in a temporary directory and checks that a failed load or save is reported
 * and leaves the old settings intact.
 */
#include <util/system.h>

#include <chainparamsbase.h>
#include <test/util/fault_fileops.h>
#include <test/util/files.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Flags = ArgsManager::Flags;

// Puts a program name in front, because parsing starts at the second element. The pointers refer
// to the strings in args, which outlive the call.
bool Parse(ArgsManager& am, const std::vector<std::string>& args, std::string& error)
{
    std::vector<const char*> argv{"vornd"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return am.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error);
}

//! A manager with the options the tests use.
class ArgsTest : public ::testing::Test
{
protected:
    ArgsManager am;
    std::string error;

    // Besides running before each test, this is called by hand after ClearArgs() so that a table
    // row starts with the options registered and no values.
    void SetUp() override
    {
        am.AddArg("-listen", "", ArgsManager::OPTION_ANY, OptionsCategory::Connection);
        // OPTION_PER_NETWORK makes the top section of the configuration count only on main;
        // -listen lacks the flag and serves as the contrast.
        am.AddArg("-port=<port>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK, OptionsCategory::Connection);
        am.AddArg("-datadir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        am.AddArg("-connect=<ip>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK, OptionsCategory::Connection);
        // With no flags at all, the option can't be negated, which CommandLineErrors relies on.
        am.AddArg("-mempoolreplacement", "", 0, OptionsCategory::NodeRelay);
        am.AddArg("-includeconf=<file>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        am.AddArg("-rpcpassword=<pw>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_MASKED, OptionsCategory::Rpc);
        am.AddArg("-settings=<file>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        RegisterChainSelectionOptions(am);
    }

    // Unknown keys are skipped here, not refused, so a test can include them. The function returns
    // void because ASSERT_TRUE needs that, and a failure leaves only this helper, not the calling
    // test.
    void Config(const std::string& text)
    {
        std::istringstream stream(text);
        ASSERT_TRUE(am.ReadConfigText(stream, "vorn.conf", error, /*ignore_invalid_keys=*/true)) << error;
    }
};

TEST_F(ArgsTest, PrecedenceTable)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* config;
        const char* rw;     // settings-file value for "port", or nullptr
        const char* forced; // forced value, or nullptr
        const char* network;
        const char* option;
        const char* expected; // nullptr: unset
    };
    // The order is forced value, command line, settings file, chain section, top section. Within
    // the command line the last value wins, within a configuration section the first. So "port=2"
    // is unset on test but 2 on main, while "listen=2" is read on regtest too. A key written
    // test.port is the same as port under [test].
    const Case cases[] = {
        {"forced beats all", {"-port=1"}, "port=2\n[test]\nport=3\n", "4", "5", "test", "-port", "5"},
        {"command line beats settings file", {"-port=1"}, "", "4", nullptr, "test", "-port", "1"},
        {"command line: last wins", {"-port=1", "-port=7"}, "", nullptr, nullptr, "test", "-port", "7"},
        {"settings file beats chain section", {}, "[test]\nport=3\n", "4", nullptr, "test", "-port", "4"},
        {"chain section beats top section", {}, "port=2\n[test]\nport=3\n", nullptr, nullptr, "test", "-port", "3"},
        {"top section: first wins", {}, "listen=a\nlisten=b\n", nullptr, nullptr, "test", "-listen", "a"},
        {"chain section: first wins", {}, "[test]\nport=8\nport=9\n", nullptr, nullptr, "test", "-port", "8"},
        {"network-only option ignores top section off main", {}, "port=2\n", nullptr, nullptr, "test", "-port", nullptr},
        {"network-only option reads top section on main", {}, "port=2\n", nullptr, nullptr, "main", "-port", "2"},
        {"network-only option with no network yet", {}, "port=2\n", nullptr, nullptr, "", "-port", nullptr},
        {"other options read top section off main", {}, "listen=2\n", nullptr, nullptr, "regtest", "-listen", "2"},
        {"other sections are not read", {}, "[regtest]\nport=5\n", nullptr, nullptr, "test", "-port", nullptr},
        {"prefixed key in top section", {}, "test.port=6\n", nullptr, nullptr, "test", "-port", "6"},
        {"--option is -option", {"--port=11"}, "", nullptr, nullptr, "test", "-port", "11"},
    };
    for (const Case& c : cases) {
        am.ClearArgs();
        SetUp();
        ASSERT_TRUE(Parse(am, c.args, error)) << c.what << ": " << error;
        Config(c.config);
        // The value goes straight into memory under the name without its dash, so no settings file
        // is needed.
        if (c.rw) am.WithSettingsLocked([&](util::Settings& s) { s.rw_settings["port"] = c.rw; });
        if (c.forced) am.OverrideOption("-port", c.forced);
        am.SetActiveNetwork(c.network);
        // An expected nullptr is checked with HasOption(), which tells a missing option from one
        // whose text happens to equal the default.
        if (c.expected) {
            EXPECT_EQ(am.ReadStringOption(c.option, "unset"), c.expected) << c.what;
        } else {
            EXPECT_FALSE(am.HasOption(c.option)) << c.what;
        }
    }
}

TEST_F(ArgsTest, NegationTable)
{
    // The as_ fields hold what each typed read returns when its default is true, "dflt" or 99, so
    // a row showing those defaults means nothing was found.
    struct Case {
        std::vector<std::string> args;
        const char* config;
        bool has;
        bool negated;
        bool as_bool;
        const char* as_string;
        int64_t as_int;
        bool warns;
    };
    // A negation is stored as false and reads as "0"; a double negative is stored as true and
    // reads as "1". Other values stay text: "true" has no leading digits and so reads as 0 and
    // false, "12abc" reads as 12, and an empty value is true as a bool but 0 as a number. A
    // negation discards the values before it, and a value after it counts again.
    const Case cases[] = {
        {{"-nolisten"}, "", true, true, false, "0", 0, false},
        {{"-nolisten=1"}, "", true, true, false, "0", 0, false},
        {{"-nolisten=0"}, "", true, false, true, "1", 1, true},   // double negative
        {{"-nolisten=abc"}, "", true, false, true, "1", 1, true}, // abc reads as 0
        {{"-listen=true"}, "", true, false, false, "true", 0, false},
        {{"-listen="}, "", true, false, true, "", 0, false},
        {{"-listen"}, "", true, false, true, "", 0, false},
        {{"-listen=12abc"}, "", true, false, true, "12abc", 12, false},
        {{"-listen=1", "-nolisten"}, "", true, true, false, "0", 0, false},
        {{"-nolisten", "-listen=5"}, "", true, false, true, "5", 5, false},
        {{}, "nolisten=1\n", true, true, false, "0", 0, false},
        {{}, "nolisten=0\n", true, false, true, "1", 1, true},
        {{}, "listen=1\nnolisten=1\n", true, true, false, "0", 0, false},
        {{}, "nolisten=1\nlisten=3\n", true, false, true, "3", 3, false},
        {{}, "", false, false, true, "dflt", 99, false},
    };
    for (const Case& c : cases) {
        am.ClearArgs();
        SetUp();
        // Capturing has to begin before parsing, because the double-negative warning is logged
        // while the arguments or the configuration are read.
        LogCapture log;
        ASSERT_TRUE(Parse(am, c.args, error)) << error;
        Config(c.config);
        const std::string what = (c.args.empty() ? std::string() : c.args[0]) + "|" + c.config;
        EXPECT_EQ(am.HasOption("-listen"), c.has) << what;
        EXPECT_EQ(am.IsOptionNegated("-listen"), c.negated) << what;
        EXPECT_EQ(am.ReadBoolOption("-listen", true), c.as_bool) << what;
        EXPECT_EQ(am.ReadStringOption("-listen", "dflt"), c.as_string) << what;
        EXPECT_EQ(am.ReadIntOption("-listen", 99), c.as_int) << what;
        bool warned = false;
        for (const std::string& line : log.Lines()) {
            // rfind() with position 0 only tests for a prefix, so the value printed at the end of
            // the line doesn't matter.
            warned |= line.rfind("Warning: parsed potentially confusing double-negative -listen=", 0) == 0;
        }
        EXPECT_EQ(warned, c.warns) << what;
    }
}

TEST_F(ArgsTest, CommandLineErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // A chain prefix such as test.port is accepted in configuration text but not on the command
    // line. The -includeconf rows report one line for each value that is left, so a negation
    // placed before the value doesn't help.
    const Case cases[] = {
        {{"-unknown"}, "Invalid parameter -unknown"},
        {{"-test.port=1"}, "Invalid parameter -test.port=1"},
        {{"-nomempoolreplacement"}, "Negating of -mempoolreplacement is meaningless and therefore forbidden"},
        {{"-nomempoolreplacement=0"}, "Negating of -mempoolreplacement is meaningless and therefore forbidden"},
        {{"-nosignetchallenge"}, "Negating of -signetchallenge is meaningless and therefore forbidden"},
        {{"--"}, "Invalid parameter --"},
        {{"-noincludeconf", "-includeconf=a.conf"},
         "-includeconf cannot be used from commandline; -includeconf=a.conf\n"},
        {{"-includeconf=a.conf", "-includeconf=b.conf"},
         "-includeconf cannot be used from commandline; -includeconf=a.conf\n"
         "-includeconf cannot be used from commandline; -includeconf=b.conf\n"},
        // A double negative leaves a boolean among the include values: refused, not a crash.
        {{"-noincludeconf=0"},
         "-includeconf cannot be used from commandline; -noincludeconf must not be given a false value\n"},
    };
    for (const Case& c : cases) {
        // The string is shared by all rows; clearing it keeps a message from the row before out of
        // the comparison.
        error.clear();
        EXPECT_FALSE(Parse(am, c.args, error)) << c.args[0];
        EXPECT_EQ(error, c.error);
    }
}

// Parsing ends without an error at the first argument that isn't an option: a plain word, a lone
// "-" or an empty string. What follows is neither stored nor checked, so even an unknown option
// passes there.
TEST_F(ArgsTest, CommandLineStopsAtPositionalArguments)
{
    ASSERT_TRUE(Parse(am, {"-listen", "pos", "-x"}, error)) << error; // -x is not examined
    EXPECT_TRUE(am.HasOption("-listen"));

    ASSERT_TRUE(Parse(am, {"-port=1", "-", "-unknown"}, error)) << error;
    EXPECT_EQ(am.ReadIntOption("-port", 0), 1);
    EXPECT_FALSE(am.HasOption("-listen")) << "each parse starts afresh";

    ASSERT_TRUE(Parse(am, {"", "-unknown"}, error)) << error;
    // The negation comes last and discards a.conf, so nothing is left to refuse. The reverse order
    // is an error in CommandLineErrors.
    ASSERT_TRUE(Parse(am, {"-includeconf=a.conf", "-noincludeconf"}, error)) << error;
    EXPECT_TRUE(am.IsOptionNegated("-includeconf"));

    ASSERT_TRUE(Parse(am, {"--datadir=x"}, error));
    EXPECT_EQ(am.ReadStringOption("-datadir", ""), "x");
    // An option without a value is stored as an empty string. It counts as set, so the read
    // returns "" and not the default.
    ASSERT_TRUE(Parse(am, {"-datadir"}, error));
    EXPECT_TRUE(am.HasOption("-datadir"));
    EXPECT_EQ(am.ReadStringOption("-datadir", "dflt"), "");
}

// A failed parse isn't rolled back: -port was stored before -bogus was reached, so callers must
// not take false to mean unchanged.
TEST_F(ArgsTest, ValuesStoredBeforeAnErrorStay)
{
    EXPECT_FALSE(Parse(am, {"-port=3", "-bogus"}, error));
    EXPECT_EQ(am.ReadIntOption("-port", 0), 3);
}

TEST_F(ArgsTest, SelectedChainName)
{
    struct Case {
        std::vector<std::string> args;
        const char* config;
        const char* expected; // nullptr: throws
    };
    // At most one selector may be in effect. "-regtest=0" turns its selector off and leaves
    // -testnet alone, while -chain conflicts with any other selector, even when it names main. A
    // chain that isn't known is returned as given.
    const Case cases[] = {
        {{}, "", "main"},
        {{"-regtest"}, "", "regtest"},
        {{"-signet"}, "", "signet"},
        {{"-testnet"}, "", "test"},
        {{"-regtest=0", "-testnet"}, "", "test"},
        {{"-chain=foo"}, "", "foo"},
        {{"-chain=main", "-testnet"}, "", nullptr},
        {{"-regtest", "-testnet"}, "", nullptr},
        {{}, "testnet=1\nregtest=1\n", nullptr},
        {{"-noregtest"}, "regtest=1\n", "regtest"}, // chain lookup skips negations
        {{}, "[test]\nregtest=1\n", "main"},        // sections are not consulted
    };
    for (const Case& c : cases) {
        am.ClearArgs();
        SetUp();
        ASSERT_TRUE(Parse(am, c.args, error)) << error;
        Config(c.config);
        if (c.expected) {
            EXPECT_EQ(am.SelectedChainName(), c.expected);
        } else {
            // The exception is caught by hand because EXPECT_THROW would check its type but not
            // its message.
            try {
                am.SelectedChainName();
                ADD_FAILURE() << "no error for " << (c.args.empty() ? c.config : c.args[0]);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Invalid combination of -regtest, -signet, -testnet and -chain. Can use at most one.");
            }
        }
    }
}

TEST_F(ArgsTest, SettersAndLists)
{
    // The first call stores 5 and reports true; the second finds a value, changes nothing and
    // reports false.
    EXPECT_TRUE(am.SetOptionIfUnset("-port", "5"));
    EXPECT_FALSE(am.SetOptionIfUnset("-port", "6"));
    EXPECT_EQ(am.ReadStringOption("-port", ""), "5");
    EXPECT_TRUE(am.SetBoolOptionIfUnset("-listen", false));
    EXPECT_EQ(am.ReadStringOption("-listen", ""), "0"); // stored as text, not as a negation
    EXPECT_FALSE(am.IsOptionNegated("-listen"));

    // The negation drops "a". Unlike a single read, a list read joins the sources, command line
    // first, so "d" from the active chain's section follows "b" and "c".
    ASSERT_TRUE(Parse(am, {"-connect=a", "-noconnect", "-connect=b", "-connect=c"}, error));
    Config("[test]\nconnect=d\n");
    am.SetActiveNetwork("test");
    EXPECT_EQ(am.ReadOptionList("-connect"), (std::vector<std::string>{"b", "c", "d"}));

    EXPECT_EQ(am.LookupOptionFlags("-port"), ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK);
    // Zero flags mean a registered option without flags; an unregistered name gives an empty
    // optional. The two have to stay distinct.
    EXPECT_EQ(am.LookupOptionFlags("-mempoolreplacement"), 0U);
    EXPECT_FALSE(am.LookupOptionFlags("-nope").has_value());
}

// A settings file can hold a JSON number where the other sources hold text. Integer reads accept
// it, but string and bool reads throw instead of converting.
TEST_F(ArgsTest, SettingsFileValueOfWrongKindPropagatesError)
{
    am.WithSettingsLocked([](util::Settings& s) { s.rw_settings["port"] = util::SettingsValue(8); });
    EXPECT_EQ(am.ReadIntOption("-port", 0), 8);
    EXPECT_THROW(am.ReadStringOption("-port", ""), std::runtime_error);
    EXPECT_THROW(am.ReadBoolOption("-port", false), std::runtime_error);
}

TEST_F(ArgsTest, MisplacedAndUnknownSections)
{
    // Line numbers count from 1, which puts [Main] on 5, [ test ] on 7 and regtest.port on 9.
    // Section names match exactly, including case and spaces. The last key, read inside [test],
    // becomes test.regtest.port, and the part before its final dot is reported as the section.
    Config("port=1\nconnect=x\n[test]\nconnect=y\n[Main]\nlisten=1\n[ test ]\n[test]\nregtest.port=2\n");
    EXPECT_TRUE(am.ListMisplacedSectionOptions().empty()) << "no network yet";
    am.SetActiveNetwork("main");
    EXPECT_TRUE(am.ListMisplacedSectionOptions().empty());
    am.SetActiveNetwork("test");
    // Only -port is listed: its sole value is in the top section, which test doesn't read.
    // -connect also has a value under [test], so nothing of it is lost.
    EXPECT_EQ(am.ListMisplacedSectionOptions(), std::set<std::string>{"-port"});

    const std::list<ConfigSectionRecord> unknown = am.ListUnknownSections();
    std::vector<std::pair<std::string, int>> got;
    for (const ConfigSectionRecord& r : unknown) {
        EXPECT_EQ(r.m_file, "vorn.conf");
        got.emplace_back(r.m_name, r.m_line);
    }
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"Main", 5}, {" test ", 7}, {"test.regtest", 9}}));
}

TEST(ArgsHelpTest, Layout)
{
    ArgsManager am;
    RegisterHelpOptions(am);
    // Registered before -long but expected after it, because options are sorted by name within a
    // category.
    am.AddArg("-maxconnections=<n>", "Maintain at most <n> connections to peers", ArgsManager::OPTION_ANY,
              OptionsCategory::Connection);
    // The first wrapped line has 69 characters after the indent. Adding " line" would make 74,
    // past the limit of 72.
    am.AddArg("-long", "This help text is long enough that it has to be wrapped onto a second line because it passes seventy-two columns.",
              ArgsManager::OPTION_ANY, OptionsCategory::Connection);
    am.AddArg("-debugonly", "Only with -help-debug", ArgsManager::OPTION_ANY | ArgsManager::OPTION_DEBUG_HELP,
              OptionsCategory::Connection);
    am.AddArg("-walletdbg", "Wallet debug option", ArgsManager::OPTION_ANY, OptionsCategory::WalletDebug);
    am.AddArg("-help-debug", "Print help including debugging options", ArgsManager::OPTION_ANY, OptionsCategory::Debug);
    am.AddArg("-secret", "never shown", ArgsManager::OPTION_ANY, OptionsCategory::Hidden);

    // Without -help-debug, the OPTION_DEBUG_HELP entry is left out, and -walletdbg is printed
    // without a heading for its own category.
    const std::string expected =
        "Options:\n\n"
        "  -?\n"
        "       Print this help message and exit\n\n"
        "Connection options:\n\n"
        "  -long\n"
        "       This help text is long enough that it has to be wrapped onto a second\n"
        "       line because it passes seventy-two columns.\n\n"
        "  -maxconnections=<n>\n"
        "       Maintain at most <n> connections to peers\n\n"
        "  -walletdbg\n"
        "       Wallet debug option\n\n"
        "Debugging/Testing options:\n\n"
        "  -help-debug\n"
        "       Print help including debugging options\n\n";
    EXPECT_EQ(am.BuildHelpText(), expected);

    std::string error;
    const char* argv[] = {"vornd", "-help-debug"};
    // The help text depends on parsed values, so the same manager gives a longer text once
    // -help-debug is set.
    ASSERT_TRUE(am.ParseCommandLine(2, argv, error));
    const std::string debug_help = am.BuildHelpText();
    EXPECT_NE(debug_help.find("Wallet debugging/testing options:\n\n  -walletdbg\n"), std::string::npos);
    EXPECT_NE(debug_help.find("  -debugonly\n       Only with -help-debug\n\n"), std::string::npos);
    EXPECT_EQ(debug_help.find("-secret"), std::string::npos);
    // The newline in the search text matters: without it, "  -help" would also match the
    // -help-debug entry.
    EXPECT_EQ(debug_help.find("  -help\n"), std::string::npos);
    EXPECT_EQ(debug_help.find("  -h\n"), std::string::npos);
}

TEST(ArgsHelpTest, HelpRequested)
{
    struct Case {
        const char* arg;
        bool expected;
    };
    // Being set is enough, whatever the value, so even the negated -nohelp asks for help. -x shows
    // that an ordinary option doesn't.
    const Case cases[] = {{"-?", true}, {"-h", true}, {"-help", true}, {"-nohelp", true}, {"-help-debug", true}, {"-x", false}};
    for (const Case& c : cases) {
        // A new manager for each row keeps an earlier help option from making the -x row true.
        ArgsManager am;
        RegisterHelpOptions(am);
        am.AddArg("-help-debug", "", ArgsManager::OPTION_ANY, OptionsCategory::Debug);
        am.AddArg("-x", "", ArgsManager::OPTION_ANY, OptionsCategory::Debug);
        std::string error;
        const char* argv[] = {"vornd", c.arg};
        ASSERT_TRUE(am.ParseCommandLine(2, argv, error)) << error;
        EXPECT_EQ(IsHelpRequested(am), c.expected) << c.arg;
    }
}

TEST_F(ArgsTest, OptionLog)
{
    ASSERT_TRUE(Parse(am, {"-rpcpassword=secret", "-nolisten", "-port=9"}, error));
    Config("listen=1\nrpcpassword=hidden\nunknownopt=1\n[test]\nport=7\n");
    // These entries are written directly to reach cases the readers above don't produce: a numeric
    // settings value, and an unregistered key in the top section, which is named by the empty
    // string.
    am.WithSettingsLocked([](util::Settings& s) {
        s.rw_settings["rpcpassword"] = "alsohidden";
        s.rw_settings["port"] = util::SettingsValue(5);
        s.config_sections[""]["notregistered"].push_back("dropped");
    });

    // Capturing starts only now, since Config() logs a line about unknownopt that would break the
    // exact comparison below.
    LogCapture log;
    am.LogAllOptions();
    // Configuration comes first, then the settings file, then the command line, each sorted by
    // name. Masked options show only asterisks in all three, unregistered keys are left out, a
    // negation prints as false, and text is quoted while the number 5 is not.
    const std::vector<std::string> expected{
        "Config file arg: listen=\"1\"\n",
        "Config file arg: rpcpassword=****\n",
        "Config file arg: [test] port=\"7\"\n",
        "Setting file arg: port = 5\n",
        "Setting file arg: rpcpassword = ****\n",
        "Command-line arg: listen=false\n",
        "Command-line arg: port=\"9\"\n",
        "Command-line arg: rpcpassword=****\n",
    };
    EXPECT_EQ(log.Lines(), expected);
}

TEST_F(ArgsTest, UnknownConfigValueIgnoredOrRefused)
{
    std::istringstream s1("foo=1\n");
    EXPECT_FALSE(am.ReadConfigText(s1, "vorn.conf", error, false));
    EXPECT_EQ(error, "Invalid configuration value foo");

    LogCapture log;
    // The first read has used up its stream, so the same text needs a new one.
    std::istringstream s2("foo=1\n");
    EXPECT_TRUE(am.ReadConfigText(s2, "vorn.conf", error, true));
    EXPECT_TRUE(log.Contains("Ignoring unknown configuration value foo\n"));
}

class SettingsFileArgsTest : public ArgsTest
{
protected:
    TempDir dir;
    // Initialised from dir, which therefore has to be declared first.
    fs::path path = dir.path() / "settings.json";

    // Has to run before any settings call in a test, so that the manager works on the file in the
    // temporary directory.
    void UseSettingsPath()
    {
        const std::string arg = "-settings=" + fs::PathToString(path);
        ASSERT_TRUE(Parse(am, {arg}, error)) << error;
    }
};

TEST_F(SettingsFileArgsTest, PathAndDisabled)
{
    fs::path p;
    UseSettingsPath();
    ASSERT_TRUE(am.SettingsFilePath(&p, false));
    EXPECT_EQ(p, path);
    // With true as the second argument, the result is the name that a save writes to before
    // renaming it over the real file.
    ASSERT_TRUE(am.SettingsFilePath(&p, true));
    EXPECT_EQ(fs::PathToString(p), fs::PathToString(path) + ".tmp");

    // The new parse replaces the earlier path with a negation. Loading and preparing then succeed
    // without doing anything, but an explicit save is a caller's mistake and throws a logic_error.
    ASSERT_TRUE(Parse(am, {"-nosettings"}, error));
    EXPECT_FALSE(am.SettingsFilePath(&p));
    std::vector<std::string> errors;
    EXPECT_TRUE(am.LoadSettingsFile(&errors));
    EXPECT_TRUE(am.PrepareSettings(error));
    try {
        am.SaveSettingsFile();
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to write settings file when dynamic settings are disabled.");
    }
}

TEST_F(SettingsFileArgsTest, LoadSaveRoundTrip)
{
    UseSettingsPath();
    {
        std::ofstream f(path);
        f << "{\"port\": \"4\", \"noport\": true, \"test.listen\": 1, \"mystery\": [1]}";
    }
    LogCapture log;
    ASSERT_TRUE(am.PrepareSettings(error)) << error;
    // Only mystery is reported. "noport" and "test.listen" pass as forms of registered options,
    // and in this file "noport" is a plain key that doesn't negate port, as the next check shows.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Ignoring unknown rw_settings value mystery\n"});
    EXPECT_EQ(am.ReadStringOption("-port", ""), "4");

    // Rewritten in key order with the fixed layout; unknown keys are kept.
    EXPECT_EQ(ReadFile(path), "{\n    \"mystery\": [\n     1\n    ],\n    \"noport\": true,\n    \"port\": \"4\",\n"
                              "    \"test.listen\": 1\n   }\n");
    EXPECT_FALSE(fs::exists(fs::PathToString(path) + ".tmp"));
}

TEST_F(SettingsFileArgsTest, LoadFailureMessage)
{
    UseSettingsPath();
    {
        std::ofstream f(path);
        // Valid JSON, but an array where an object with named values is required.
        f << "[]";
    }
    EXPECT_FALSE(am.PrepareSettings(error));
    EXPECT_EQ(error, "Failed loading settings file:\n- Found non-object value [] in settings file " +
                         fs::PathToString(path) + "\n");
}

TEST_F(SettingsFileArgsTest, FailedWriteKeepsOldFile)
{
    UseSettingsPath();
    WriteFile(path, "{\"port\": \"4\"}");
    const fs::path tmp = fs::PathToString(path) + ".tmp";
    {
        // The faults apply only inside this block, so the checks after it see the real file
        // system. Loading succeeds and the write then fails with ENOSPC, as on a full disk.
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        ops.FailCall(FaultInjectingFileOps::Op::WRITE, 1, ENOSPC);
        EXPECT_FALSE(am.PrepareSettings(error));
    }
    EXPECT_EQ(error, "Failed saving settings file:\n- Error: Unable to write settings file " + fs::PathToString(tmp) + "\n");
    EXPECT_EQ(ReadFile(path), "{\"port\": \"4\"}") << "a failed write must not replace the settings file";
    // The partly written temporary file is removed as well, not just left unrenamed.
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(SettingsFileArgsTest, LinkAtTemporaryNameIsNotFollowed)
{
    UseSettingsPath();
    const fs::path tmp = fs::PathToString(path) + ".tmp";
    const fs::path victim = dir.path() / "victim";
    WriteFile(victim, "keep");
    // The link sits exactly where the save creates its temporary file. Opening it in the ordinary
    // way would overwrite the victim's text.
    fs::create_symlink(victim, tmp);

    EXPECT_TRUE(am.PrepareSettings(error)) << error;
    EXPECT_EQ(ReadFile(victim), "keep");
    // No settings file existed, which isn't an error: PrepareSettings() starts from nothing and
    // writes an empty object.
    EXPECT_EQ(ReadFile(path), "{\n   }\n");
    EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(SettingsFileArgsTest, FailedOpenAndRename)
{
    UseSettingsPath();
    const fs::path tmp = fs::PathToString(path) + ".tmp";

    // A directory of that name makes the open fail before anything is written. It is removed
    // afterwards so that the second save can get as far as the rename.
    fs::create_directories(tmp); // the temporary file can't be opened
    std::vector<std::string> errors;
    EXPECT_FALSE(am.SaveSettingsFile(&errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Error: Unable to open settings file " + fs::PathToString(tmp) + " for writing"});
    fs::remove(tmp);

    fs::create_directories(path / "occupied"); // a non-empty directory can't be replaced by a rename
    // Without this, the message from the failed open would still be in the list and the exact
    // comparison would fail.
    errors.clear();
    EXPECT_FALSE(am.SaveSettingsFile(&errors));
    EXPECT_EQ(errors, std::vector<std::string>{"Failed renaming settings file " + fs::PathToString(tmp) + " to " +
                                               fs::PathToString(path) + "\n"});
}

} // namespace
