/*
 * Exercises loggers built inside a test, whose lines are read back through callbacks or from a
 * file in a temporary directory, and the process-wide logger, whose lines a capture object
 * collects. A logger holds what it is given until StartLogging succeeds and then replays it to its
 * outputs, so several tests log first and start later. Options such as timestamps and thread names
 * are plain members that a test sets before it logs. Mock time and the thread's log name live
 * outside any single logger, so the fixture guards the first and resets the second after a test.
 */
#include <logging.h>

#include <test/util/files.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/thread.h>
#include <util/threadnames.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <boost/thread/exceptions.hpp>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/prctl.h>

namespace {

//! A started logger whose lines land in a vector.
struct CapturingLogger {
    RADuz::Logger logger;
    std::vector<std::string> lines;
    // The callback captures this, so the object has to stay where it was built: lines logged
    // through a copy would still land in the first object's vector.
    CapturingLogger()
    {
        logger.PushBackCallback([this](const std::string& line) { lines.push_back(line); });
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the enclosing
        // function and cannot be used in a constructor.
        EXPECT_TRUE(logger.StartLogging());
    }
};

class LoggingTest : public ::testing::Test
{
protected:
    // Lets a test call SetMockTime without undoing it. NoMockSuffixWithoutMockTime depends on no
    // mock time being left over from a test that ran before it.
    MockTimeGuard mock_time;
    // The log name belongs to the thread, and gtest runs these tests one after another on the same
    // thread. A name left behind would appear in the next test that expects the empty "[] "
    // prefix.
    void TearDown() override { StoreThreadLogName(""); }
};

TEST(LoggingMask, ControlBytesAreEscaped)
{
    // A control byte turns into a backslash, an x and two lower-case hex digits, so a tab (9)
    // becomes \x09. The newline stays, since it ends a line, and bytes from 0x80 up stay, so UTF-8
    // text is not broken up. The nul case passes its length of 5 because a string built from the
    // bare literal would stop after "nul".
    const std::pair<std::string, std::string> cases[] = {
        {"plain text\n", "plain text\n"},
        {"tab\there", "tab\\x09here"},
        {"cr\rhere", "cr\\x0dhere"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"esc\x1b[0m", "esc\\x1b[0m"},
        {"high \x80\xff bytes", "high \x80\xff bytes"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(MaskControlBytes(in), out);
    }
}

TEST_F(LoggingTest, LineFormatWithMockTimeAndThreadName)
{
    CapturingLogger cap;
    cap.logger.m_with_thread_names = true;
    StoreThreadLogName("scheduler");
    // 1234567890 seconds after the epoch is 2009-02-13T23:31:30Z, the value both patterns expect
    // in the suffix. The leading timestamp is checked for its shape alone.
    SetMockTime(1234567890);

    cap.logger.m_with_micros = false;
    cap.logger.LogPrintStr("message text\n");
    // The option takes effect on a logger that has already started: the second line carries six
    // decimals in its timestamp, while the mock time suffix stays in whole seconds.
    cap.logger.m_with_micros = true;
    cap.logger.LogPrintStr("second\n");

    ASSERT_EQ(cap.lines.size(), 2U);
    EXPECT_TRUE(std::regex_match(cap.lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \(mocktime: 2009-02-13T23:31:30Z\) \[scheduler\] message text\n)")))
        << cap.lines[0];
    EXPECT_TRUE(std::regex_match(cap.lines[1], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z \(mocktime: 2009-02-13T23:31:30Z\) \[scheduler\] second\n)")))
        << cap.lines[1];
}

TEST_F(LoggingTest, PrefixesOnlyAtLineStart)
{
    CapturingLogger cap;
    // Without a timestamp the lines are fully predictable and can be compared as a whole instead
    // of by pattern.
    cap.logger.m_with_timestamps = false;
    cap.logger.m_with_thread_names = true;

    cap.logger.LogPrintStr("first ");      // unnamed thread: "[] "
    cap.logger.LogPrintStr("continued\n"); // no prefix: continues the line
    cap.logger.LogPrintStr("");            // at a line start it gets the prefix, and leaves the line open
    cap.logger.LogPrintStr("still open\n");
    StoreThreadLogName("net");
    cap.logger.LogPrintStr("new line\n");

    // One string for each call and not for each finished line: five calls give five strings, and
    // the callback is run even for the empty message, which arrives as its bare prefix.
    const std::vector<std::string> expected{"[] first ", "continued\n", "[] ", "still open\n", "[net] new line\n"};
    EXPECT_EQ(cap.lines, expected);
}

TEST_F(LoggingTest, NoMockSuffixWithoutMockTime)
{
    CapturingLogger cap;
    // Runs on the logger's defaults, which the pattern pins down: a timestamp in whole seconds, no
    // thread name and no suffix.
    cap.logger.LogPrintStr("x\n");
    ASSERT_EQ(cap.lines.size(), 1U);
    EXPECT_TRUE(std::regex_match(cap.lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ x\n)"))) << cap.lines[0];
}

TEST_F(LoggingTest, BufferedLinesReplayAfterFiveNewlines)
{
    TempDir dir;
    RADuz::Logger logger;
    logger.m_with_timestamps = false;
    logger.m_to_file = true;
    logger.m_file_path = dir.path() / "debug.log";
    // The file exists with content before the start, so the comparison further down also shows
    // that starting appends and does not truncate.
    WriteFile(logger.m_file_path, "old content\n");

    EXPECT_TRUE(logger.HasAnyOutput()); // buffering counts as output
    logger.LogPrintStr("one\n");
    logger.LogPrintStr("two\n");
    EXPECT_EQ(ReadFile(logger.m_file_path), "old content\n"); // nothing written while buffering

    std::vector<std::string> seen;
    // Registered after two lines were logged, yet it receives both, because the replay happens in
    // StartLogging and not at the time of logging.
    logger.PushBackCallback([&](const std::string& line) { seen.push_back(line); });
    ASSERT_TRUE(logger.StartLogging());
    logger.LogPrintStr("three\n");

    // The first newline ends the old content and the next five set the new run apart. They go to
    // the file alone: the callback below sees just the three messages.
    EXPECT_EQ(ReadFile(logger.m_file_path), "old content\n\n\n\n\n\none\ntwo\nthree\n");
    EXPECT_EQ(seen, (std::vector<std::string>{"one\n", "two\n", "three\n"}));
    // The callback refers to seen, which is declared after the logger and so is destroyed before
    // it. The outputs are detached while the vector still exists.
    logger.DetachOutputs();
}

TEST_F(LoggingTest, StartWithoutFileReplaysToCallbacksOnly)
{
    RADuz::Logger logger;
    logger.m_with_timestamps = false;
    logger.LogPrintStr("held\n");
    std::vector<std::string> seen;
    logger.PushBackCallback([&](const std::string& line) { seen.push_back(line); });
    // No file was asked for, so there is nothing to open and the start succeeds with the callback
    // as the sole output. The held line arrives without the separating newlines.
    EXPECT_TRUE(logger.StartLogging());
    EXPECT_EQ(seen, std::vector<std::string>{"held\n"});
    logger.DetachOutputs();
    EXPECT_TRUE(logger.HasAnyOutput()); // back to buffering
}

TEST_F(LoggingTest, StartFailsWhenFileCannotOpen)
{
    TempDir dir;
    RADuz::Logger logger;
    logger.m_to_file = true;
    // The directory does not exist yet, and opening a file for writing does not create its parent
    // directories, so the first start cannot succeed.
    logger.m_file_path = dir.path() / "missing" / "debug.log";
    logger.m_with_timestamps = false;
    logger.LogPrintStr("kept\n");
    EXPECT_FALSE(logger.StartLogging());

    // Still buffering: a later start replays the kept line.
    fs::create_directories(dir.path() / "missing");
    ASSERT_TRUE(logger.StartLogging());
    // One set of five newlines, from the start that worked. The failed attempt left neither a
    // trace in the file nor a gap in the buffer.
    EXPECT_EQ(ReadFile(logger.m_file_path), "\n\n\n\n\nkept\n");
    logger.DetachOutputs();
}

TEST_F(LoggingTest, ReopenAfterRotation)
{
    TempDir dir;
    RADuz::Logger logger;
    logger.m_with_timestamps = false;
    logger.m_to_file = true;
    logger.m_file_path = dir.path() / "debug.log";
    ASSERT_TRUE(logger.StartLogging());
    logger.LogPrintStr("before\n");

    // Renaming does not affect a file that is already open: the handle follows the file and not
    // the path, so the next line still ends up in debug.log.1.
    fs::rename(logger.m_file_path, dir.path() / "debug.log.1");
    logger.LogPrintStr("still old file\n");
    // A request and not an action: the next LogPrintStr opens m_file_path again before it writes
    // and then clears the flag. That is why "after" is the first line of the new file.
    logger.m_reopen_requested = true;
    logger.LogPrintStr("after\n");
    EXPECT_FALSE(logger.m_reopen_requested);

    EXPECT_EQ(ReadFile(dir.path() / "debug.log.1"), "\n\n\n\n\nbefore\nstill old file\n");
    // Reopening is not a start, so the new file does not begin with the five separating newlines.
    EXPECT_EQ(ReadFile(logger.m_file_path), "after\n");
    logger.DetachOutputs();
}

TEST_F(LoggingTest, ShrinkThresholds)
{
    TempDir dir;
    struct Case {
        size_t size;
        size_t expected_size;
    };
    // A file of exactly 11,000,000 bytes is left as it is. One byte more and it is cut to its last
    // 10,000,000, so the first 1,000,001 bytes go.
    const Case cases[] = {{11000000, 11000000}, {11000001, 10000000}, {1000, 1000}};
    for (const Case& c : cases) {
        RADuz::Logger logger;
        logger.m_file_path = dir.path() / "debug.log";
        std::string data(c.size, 'a');
        // Puts a changing letter at each thousandth byte. In a file of nothing but "a" any slice
        // of the right length would look correct; here the beginning differs from the end.
        for (size_t i = 0; i < data.size(); i += 1000) data[i] = static_cast<char>('A' + (i / 1000) % 26);
        WriteFile(logger.m_file_path, data);
        // Works on the path alone; this logger was never started and has no file open.
        logger.ShrinkDebugFile();
        const std::string after = ReadFile(logger.m_file_path);
        EXPECT_EQ(after.size(), c.expected_size) << c.size;
        EXPECT_EQ(after, data.substr(data.size() - c.expected_size)) << c.size; // the most recent part is kept
    }

    RADuz::Logger logger; // a missing file is left alone
    logger.m_file_path = dir.path() / "absent.log";
    logger.ShrinkDebugFile();
    // Shrinking must not create the file as a side effect of trying to open it.
    EXPECT_FALSE(fs::exists(logger.m_file_path));
}

TEST(LoggingCategories, Lookup)
{
    struct Case {
        const char* name;
        bool found;
        RADuz::CategoryBits mask;
    };
    // The empty name, "all" and "1" select the full mask, and "none" and "0" are found but select
    // nothing. Names are case-sensitive, so "NET" is unknown.
    const Case cases[] = {
        {"", true, RADuz::ALL},          {"all", true, RADuz::ALL},      {"1", true, RADuz::ALL},
        {"none", true, 0},               {"0", true, 0},                 {"net", true, 1U << 0},
        {"validation", true, 1U << 21},  {"leveldb", true, 1U << 20},    {"NET", false, 12345},
        {"nonexistent", false, 12345},
    };
    for (const Case& c : cases) {
        // A start value that no successful lookup here produces. It shows that a failed lookup
        // leaves the output untouched and that "none" really writes its 0.
        RADuz::CategoryBits mask = 12345;
        EXPECT_EQ(LookupLogCategory(c.name, mask), c.found) << c.name;
        EXPECT_EQ(mask, c.mask) << c.name;
    }
}

TEST(LoggingCategories, TurnOnOffAndList)
{
    RADuz::Logger logger;
    EXPECT_TRUE(logger.NoCategoryEnabled());
    EXPECT_TRUE(logger.TurnOnCategory("net"));
    EXPECT_TRUE(logger.TurnOnCategory("qt"));
    EXPECT_TRUE(logger.TurnOnCategory("none")); // changes nothing
    EXPECT_FALSE(logger.TurnOnCategory("Net"));
    EXPECT_TRUE(logger.IsCategoryEnabled(RADuz::NET));
    // One enabled bit of the mask given is enough: NET is on and TOR is off, so the pair counts as
    // enabled and TOR alone does not.
    EXPECT_TRUE(logger.IsCategoryEnabled(RADuz::NET | RADuz::TOR));
    EXPECT_FALSE(logger.IsCategoryEnabled(RADuz::TOR));

    // The order matters, as the entries are compared by position. It agrees with the bit numbers
    // in the lookup test: "net" at 0, "leveldb" at 20 and "validation" at 21.
    const std::vector<std::string> names{"net", "tor", "mempool", "http", "bench", "zmq", "walletdb", "rpc",
                                         "estimatefee", "addrman", "selectcoins", "reindex", "cmpctblock", "rand",
                                         "prune", "proxy", "mempoolrej", "libevent", "coindb", "qt", "leveldb",
                                         "validation"};
    const std::vector<LogCategoryState> listed = logger.ListCategories();
    // Fatal on a mismatch, because the loop below indexes listed by the positions of names.
    ASSERT_EQ(listed.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(listed[i].category, names[i]);
        EXPECT_EQ(listed[i].active, names[i] == "net" || names[i] == "qt") << names[i];
    }

    EXPECT_TRUE(logger.TurnOffCategory("all"));
    EXPECT_TRUE(logger.NoCategoryEnabled());
    // Both calls change only the bits they are given: from an empty mask, RPC and ZMQ are set, ZMQ
    // is taken away and RPC remains.
    logger.SetCategoryBits(RADuz::RPC | RADuz::ZMQ);
    logger.ClearCategoryBits(RADuz::ZMQ);
    EXPECT_EQ(logger.GetCategoryMask(), RADuz::RPC);
}

TEST_F(LoggingTest, FormattedEntryPoints)
{
    RADuz::Logger& logger = GetProcessLogger();
    // Declared outside the block so that the lines outlive the capture, whose end has to come
    // before the check that the categories are back.
    std::vector<std::string> seen;
    {
        LogCapture log;
        LogFormatted("value %d and %s\n", 7, "text");
        LogFormatted("%d %d\n", 1); // too few arguments: the error line replaces it
        // From a known empty mask the same category is logged once while off and once while on, so
        // only the second line may appear.
        logger.ClearCategoryBits(RADuz::ALL);
        LogCategoryFormatted(RADuz::RPC, "hidden %d\n", 1);
        logger.SetCategoryBits(RADuz::RPC);
        LogCategoryFormatted(RADuz::RPC, "shown %d\n", 2);
        seen = log.Lines();
    }
    EXPECT_TRUE(logger.NoCategoryEnabled()) << "the capture puts the categories back";

    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0], "value 7 and text\n");
    EXPECT_EQ(seen[1], "Error \"tinyformat: Too many conversion specifiers in format string\" while formatting log message: %d %d\n")
        << "format errors are logged, not thrown";
    EXPECT_EQ(seen[2], "shown 2\n");
}

TEST_F(LoggingTest, RenameCurrentThreadSetsOsAndLogNames)
{
    std::string os_name;
    std::string log_name;
    // Runs on a thread of its own so that the test runner keeps its names. The join makes the two
    // strings ready to read here.
    std::thread([&] {
        RenameCurrentThread("scheduler");
        // Linux returns at most 16 bytes, the closing nul included. The zeroed extra byte ends the
        // string in any case.
        char buf[17] = {};
        prctl(PR_GET_NAME, buf, 0, 0, 0);
        os_name = buf;
        log_name = GetThreadLogName();
    }).join();
    // The system name gets a "b-" in front, 11 characters in all and so within the 15 that Linux
    // keeps. The log name stays as given.
    EXPECT_EQ(os_name, "b-scheduler");
    EXPECT_EQ(log_name, "scheduler");
    EXPECT_EQ(GetThreadLogName(), ""); // names are per thread
}

} // namespace

namespace {

TEST(NamedThreadTest, LogsStartExitAndReportsExceptions)
{
    struct Case {
        std::function<void()> body;
        std::vector<std::string> expected;
        bool throws;
    };
    // Built at run time because the text typeid gives for a type differs between compilers.
    const std::string frame = "\n\n************************\nEXCEPTION: " + std::string(typeid(std::runtime_error).name()) +
                              "       \nboom       \nvorn in worker       \n\n";
    // A normal end logs start and exit. An interruption logs its own line and passes the exception
    // on. Another exception logs the report in place of an exit line and is passed on too.
    const std::vector<Case> cases{
        {[] {}, {"[worker] worker thread start\n", "[worker] worker thread exit\n"}, false},
        {[] { throw boost::thread_interrupted(); }, {"[worker] worker thread start\n", "[worker] worker thread interrupt\n"}, true},
        {[] { throw std::runtime_error("boom"); }, {"[worker] worker thread start\n", "[worker] " + frame}, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        bool threw = false;
        {
            LogCapture log;
            // Makes the "[worker]" prefix appear, which proves that the thread was named before
            // its first line. The next test leaves this option alone and expects lines without a
            // prefix.
            GetProcessLogger().m_with_thread_names = true;
            // Keeps what the run writes to stderr out of the test's own output; the captured text
            // is dropped below.
            testing::internal::CaptureStderr();
            std::thread([&] {
                // Caught inside the thread, because an exception that leaves a std::thread's
                // function ends the whole process through std::terminate.
                try {
                    RunNamedThread("worker", c.body);
                } catch (...) {
                    threw = true;
                }
            }).join();
            testing::internal::GetCapturedStderr();
            lines = log.Lines();
        }
        EXPECT_EQ(threw, c.throws);
        EXPECT_EQ(lines, c.expected);
    }
}

TEST(NamedThreadTest, ExceptionHandlerCanEndTheThreadQuietly)
{
    // Returning true means the failure is handled: the thread ends quietly and logs that it exited
    // after a failure. Returning false lets the exception leave RunNamedThread. Checking the name
    // as well shows that the handler is given the thread's name.
    SetThreadExceptionHandler([](const std::exception& e, const std::string& name) {
        return std::string(e.what()) == "dealt with" && name == "worker";
    });
    const std::pair<const char*, bool> cases[] = {{"dealt with", false}, {"left alone", true}};
    for (const auto& [what, throws] : cases) {
        SCOPED_TRACE(what);
        bool threw = false;
        std::vector<std::string> lines;
        {
            LogCapture log;
            testing::internal::CaptureStderr();
            // The init-capture copies the structured binding, which a lambda in C++17 cannot
            // capture directly.
            std::thread([&, what = what] {
                try {
                    RunNamedThread("worker", [what] { throw std::runtime_error(what); });
                } catch (...) {
                    threw = true;
                }
            }).join();
            testing::internal::GetCapturedStderr();
            lines = log.Lines();
        }
        EXPECT_EQ(threw, throws);
        if (!throws) {
            EXPECT_EQ(lines, (std::vector<std::string>{"worker thread start\n", "worker thread exit after a failure\n"}));
        }
    }
    // The handler is shared by the process, so it is removed before other tests run named threads.
    SetThreadExceptionHandler(nullptr);
}

} // namespace
