// Logger set-up from the logging options.
#include <init_logging.h>

#include <chainparamsbase.h>
#include <clientversion.h>
#include <init_options.h>
#include <logging.h>
#include <mw/common/Logger.h>
#include <node/context.h>
#include <test/util/chain_guards.h>
#include <test/util/init_settings.h>
#include <test/util/mw_log_guard.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Members are built in the order declared and destroyed in reverse, so the chain selection goes
// first and the option manager guard last. The chain is optional because it can only be selected
// once Prepare has parsed the arguments; until then it is empty.
class InitLoggingTest : public ::testing::Test
{
protected:
    /** Registers the table, parses the arguments over the temporary data directory and selects the chain. */
    void Prepare(const Strings& args, const std::string& chain = CBaseChainParams::REGTEST)
    {
        SetupServerArgs(m_node);
        // The vector owns the strings that argv points into, so it must be complete before the
        // first c_str() is taken. Growing it afterwards could move the strings and leave dangling
        // pointers.
        std::vector<std::string> all{"vornd", "-datadir=" + fs::PathToString(m_datadir.path())};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<const char*> argv;
        for (const std::string& a : all) argv.push_back(a.c_str());
        std::string error;
        // A failed ASSERT returns from Prepare only. The calling test would carry on, with no
        // chain selected.
        ASSERT_TRUE(g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        m_chain.emplace(chain);
    }

    OptionManagerGuard m_options;
    LoggerSwitchesGuard m_switches;
    MwebLogSinkGuard m_mweb_sink{MwebLogCallback()};
    TempDir m_datadir;
    NodeContext m_node;
    std::optional<ChainParamsGuard> m_chain;
};

TEST_F(InitLoggingTest, OutputSwitchesFollowTheOptions)
{
    struct Case {
        Strings args;
        bool console, file, timestamps, micros, thread_names, log_ips;
    };
    // The flags follow the order of the fields. Rows two and three show precedence: -daemon alone
    // turns the console off, while an explicit -printtoconsole beside it keeps the console on.
    const std::vector<Case> cases{
        {{}, true, true, true, false, false, false},
        {{"-daemon"}, false, true, true, false, false, false},
        {{"-daemon", "-printtoconsole"}, true, true, true, false, false, false},
        {{"-nodebuglogfile", "-printtoconsole"}, true, false, true, false, false, false},
        {{"-nologtimestamps", "-logtimemicros", "-logthreadnames", "-logips"}, true, true, false, true, true, true},
    };
    for (const Case& c : cases) {
        // Each row registers the table anew on its own guarded manager, so an option given in one
        // row cannot carry over into the next.
        OptionManagerGuard options;
        LoggerSwitchesGuard switches;
        NodeContext node;
        SetupServerArgs(node);
        // Named rather than passed as a temporary, because argv keeps a bare pointer to its text
        // until the parse is done.
        const std::string datadir_arg = "-datadir=" + fs::PathToString(m_datadir.path());
        std::vector<const char*> argv{"vornd", datadir_arg.c_str()};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        std::string error;
        ASSERT_TRUE(g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        ChainParamsGuard chain(CBaseChainParams::REGTEST);
        InitLogging(g_option_manager);
        const RADuz::Logger& logger = GetProcessLogger();
        const std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(logger.m_to_console, c.console) << label;
        EXPECT_EQ(logger.m_to_file, c.file) << label;
        EXPECT_EQ(logger.m_with_timestamps, c.timestamps) << label;
        EXPECT_EQ(logger.m_with_micros, c.micros) << label;
        EXPECT_EQ(logger.m_with_thread_names, c.thread_names) << label;
        EXPECT_EQ(g_log_ips, c.log_ips) << label;
    }
}

TEST_F(InitLoggingTest, RelativeLogFileLandsInTheChainDirectory)
{
    Prepare({"-debuglogfile=node.log"}, CBaseChainParams::TESTNET);
    InitLogging(g_option_manager);
    const fs::path expected = m_datadir.path() / BaseParams().DataSubdir() / "node.log";
    EXPECT_EQ(GetProcessLogger().m_file_path, expected);
    // Keeps the path comparison meaningful: with an empty subdirectory it would also hold for a
    // file placed straight in the data directory.
    EXPECT_FALSE(BaseParams().DataSubdir().empty());
}

TEST_F(InitLoggingTest, AbsoluteLogFileStaysAndDefaultIsDebugLog)
{
    // The file sits directly in the data directory, so the expected path has no chain subdirectory
    // in it.
    const fs::path absolute = m_datadir.path() / "elsewhere.log";
    Prepare({"-debuglogfile=" + fs::PathToString(absolute)});
    InitLogging(g_option_manager);
    EXPECT_EQ(GetProcessLogger().m_file_path, absolute);

    // The second half starts from a fresh option table without -debuglogfile. The chain chosen by
    // Prepare is still in force, which is why BaseParams() can be used without another chain
    // guard.
    OptionManagerGuard options;
    NodeContext node;
    SetupServerArgs(node);
    const std::string datadir_arg = "-datadir=" + fs::PathToString(m_datadir.path());
    const char* argv[] = {"vornd", datadir_arg.c_str()};
    std::string error;
    ASSERT_TRUE(g_option_manager.ParseCommandLine(2, argv, error));
    InitLogging(g_option_manager);
    EXPECT_EQ(GetProcessLogger().m_file_path, m_datadir.path() / BaseParams().DataSubdir() / "debug.log");
}

TEST_F(InitLoggingTest, VersionLineAndMwebLinesWrittenAsGiven)
{
    Prepare({"-nodebuglogfile", "-printtoconsole=0", "-nologtimestamps"}); // the capture is the only output
    // Must exist before InitLogging runs, or the version line would be missed.
    LogCapture log;
    InitLogging(g_option_manager);
    EXPECT_EQ(log.Lines(), Strings{"Vorn Core version " + FullVersionText() + " (release build)\n"});

    // A library line with conversions in it comes out unchanged.
    MwebLogWrite(mw::log::LEVEL_INFO, "Sync", 42, "100% of 5 %s %d done");
    // Fatal on purpose, since the next line indexes the second element.
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1], "Sync(42) - 100% of 5 %s %d done\n");
}

} // namespace
