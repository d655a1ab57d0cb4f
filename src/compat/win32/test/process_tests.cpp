// Process behaviour: the console control handler, the open-file limit,
// commands, exception reports, thread names and the -daemon and mallocinfo
// decisions.
#include <compat/win32/system.h>
#include <compat/win32/test/win_test_util.h>
#include <compat/win32/text.h>
#include <rpc/misc.h>
#include <shutdown.h>
#include <test/util/tempdir.h>
#include <util/fs_helpers.h>
#include <util/threadnames.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

TEST(ConsoleCloseHandlerTest, RequestsShutdownAndNeverReturns)
{
    CancelShutdown();
    // The system calls the handler on a thread of its own; so does the test.
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread([returned] {
        ConsoleCloseHandler(CTRL_CLOSE_EVENT);
        returned->store(true);
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!IsShutdownRequested() && std::chrono::steady_clock::now() < deadline) Sleep(1);
    EXPECT_TRUE(IsShutdownRequested());
    // It keeps the thread: the handler chain ends there, the main thread shuts down.
    Sleep(200);
    EXPECT_FALSE(returned->load());
    CancelShutdown();
}

TEST(OpenFileLimitTest, AlwaysTheRunTimesLimit)
{
    for (const int wanted : {0, 1, 125, 2048, 10000, std::numeric_limits<int>::max()}) {
        EXPECT_EQ(RaiseOpenFileLimit(wanted), 2048) << wanted;
    }
}

TEST(RunCommandTest, RunsThroughTheShellAndLogsFailures)
{
    LogCapture log;
    runCommand("");
    runCommand("exit 0");
    EXPECT_TRUE(log.Lines().empty());
    runCommand("exit 3");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"runCommand error: system(exit 3) returned 3\n"});

    // The command reaches the shell as UTF-16: a non-ASCII name survives.
    TempDir dir;
    const std::string name = "\xc3\xbc\xe2\x82\xac.txt";
    runCommand("type nul > \"" + fs::PathToString(dir.path() / name) + "\"");
    EXPECT_TRUE(fs::exists(dir.path() / name));
}

TEST(ExceptionReportTest, NamesTheExecutable)
{
    wchar_t exe[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::string module = WideToUtf8(exe);

    LogCapture log;
    const std::runtime_error error("disk on fire");
    ReportExceptionAndContinue(&error, "loadblk");
    ReportExceptionAndContinue(nullptr, "net");
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "\n\n************************\nEXCEPTION: " + std::string(typeid(error).name()) +
                            "       \ndisk on fire       \n" + module + " in loadblk       \n\n");
    EXPECT_EQ(lines[1], "\n\n************************\nUNKNOWN EXCEPTION       \n" + module + " in net       \n\n");
}

TEST(ThreadNameTest, NoNamesKept)
{
    const int priority = GetThreadPriority(GetCurrentThread());
    std::thread([] {
        RenameCurrentThread("scheduler");
        EXPECT_EQ(GetThreadLogName(), "");
        StoreThreadLogName("loadblk");
        EXPECT_EQ(GetThreadLogName(), "");
    }).join();
    LowerThreadPriorityBatch();
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), priority) << "no batch class on Windows";
}

TEST(StartupDecisionTest, DaemonRefusedAndNoHeapReport)
{
    EXPECT_EQ(DaemonStepError(false), std::nullopt);
    EXPECT_EQ(DaemonStepError(true), std::optional<std::string>("-daemon is not supported on this operating system\n"));
    // getmemoryinfo "mallocinfo" takes the branch that answers -8 (no C library heap report).
    EXPECT_FALSE(HAVE_HEAP_REPORT);
}

} // namespace
