#include <node/fatal_error.h>
#include <validation.h>

#include <dbwrapper.h>
#include <fs.h>
#include <init.h>
#include <node/ui_interface.h>
#include <scheduler.h>
#include <shutdown.h>
#include <test/util/state_guards.h>
#include <util/thread.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <exception>
#include <functional>
#include <future>
#include <ios>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

struct ShownMessage {
    bilingual_str message;
    std::string caption;
    unsigned int style;
};

/** Records what reaches the message box; clears the warning and the shutdown request afterwards. */
class FatalNodeErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_connection = g_node_ui.ConnectMessageBox([this](const bilingual_str& message, const std::string& caption, unsigned int style) {
            m_shown.push_back({message, caption, style});
            return true;
        });
    }
    void TearDown() override
    {
        m_connection.disconnect();
        SetGeneralWarning({});
        CancelShutdown();
        g_chainman.m_blockman.m_storage_failure.ResetForTest();
    }

    std::vector<ShownMessage> m_shown;
    boost::signals2::scoped_connection m_connection;
};

TEST_F(FatalNodeErrorTest, ReportsEverywhereAndRequestsShutdown)
{
    struct Case {
        bilingual_str user_message;
        bool translate;
        bilingual_str shown;
    };
    const std::string fallback = "A fatal internal error occurred, see debug.log for details";
    const Case cases[] = {
        {{}, false, PlainBilingual(fallback)},
        {{}, true, {fallback, "T:" + fallback}},
        {{"Disk space is too low!", "Zu wenig Platz!"}, true, {"Disk space is too low!", "Zu wenig Platz!"}},
    };
    for (const Case& c : cases) {
        std::function<std::string(const char*)> hook;
        if (c.translate) hook = [](const char* s) { return "T:" + std::string(s); };
        TranslationGuard translation(hook);
        m_shown.clear();
        CancelShutdown();
        LogCapture log;

        EXPECT_FALSE(FatalNodeError("Failed to write block", c.user_message));

        EXPECT_TRUE(log.Contains("*** Failed to write block\n"));
        EXPECT_EQ(CollectWarnings(false).original, "Failed to write block");
        ASSERT_EQ(m_shown.size(), 1U);
        EXPECT_EQ(m_shown[0].message.original, c.shown.original);
        EXPECT_EQ(m_shown[0].message.translated, c.shown.translated);
        EXPECT_EQ(m_shown[0].caption, "");
        EXPECT_EQ(m_shown[0].style, 0x10000402U);
        EXPECT_TRUE(IsShutdownRequested());
    }
}

TEST_F(FatalNodeErrorTest, InStateTurnsTheStateIntoAnError)
{
    BlockValidationState fresh;
    EXPECT_FALSE(FatalNodeErrorInState(fresh, "Failed to write undo data"));
    EXPECT_TRUE(fresh.IsError());
    EXPECT_EQ(fresh.GetRejectReason(), "Failed to write undo data");
    EXPECT_EQ(fresh.GetResult(), BlockValidationResult::BLOCK_RESULT_NONE);
    EXPECT_TRUE(IsShutdownRequested());
    ASSERT_EQ(m_shown.size(), 1U);

    // A state that already failed keeps its reject reason and becomes an error.
    BlockValidationState invalid;
    invalid.MarkInvalid(BlockValidationResult::BLOCK_CONTENT_MISMATCH, "bad-txnmrklroot");
    EXPECT_FALSE(FatalNodeErrorInState(invalid, "Corrupt block found indicating potential hardware failure; shutting down"));
    EXPECT_TRUE(invalid.IsError());
    EXPECT_EQ(invalid.GetRejectReason(), "bad-txnmrklroot");
    EXPECT_EQ(CollectWarnings(false).original, "Corrupt block found indicating potential hardware failure; shutting down");
}

TEST_F(FatalNodeErrorTest, WorksWithoutHandlers)
{
    m_connection.disconnect();
    EXPECT_FALSE(FatalNodeError("Failed to read block"));
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_TRUE(m_shown.empty());
}

// The first storage failure is kept and reported; later ones are only logged,
// so the user sees the cause and not what it made fail next.
TEST_F(FatalNodeErrorTest, FirstStorageFailureIsKeptAndReportedOnce)
{
    EXPECT_FALSE(g_chainman.m_blockman.m_storage_failure.Failed());
    EXPECT_EQ(g_chainman.m_blockman.m_storage_failure.Text(), "");
    LogCapture log;

    EXPECT_FALSE(FatalStorageError(g_chainman.m_blockman.m_storage_failure, "Flushing block file to disk failed. This is likely the result of an I/O error."));
    EXPECT_TRUE(g_chainman.m_blockman.m_storage_failure.Failed());
    EXPECT_TRUE(log.Contains("*** Flushing block file to disk failed. This is likely the result of an I/O error.\n"));
    EXPECT_TRUE(IsShutdownRequested());
    ASSERT_EQ(m_shown.size(), 1U);

    CancelShutdown();
    BlockValidationState state;
    EXPECT_FALSE(FatalStorageErrorInState(g_chainman.m_blockman.m_storage_failure, state, "Failed to write to coin database"));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Failed to write to coin database");
    EXPECT_TRUE(log.Contains("Storage error after an earlier one (Flushing block file to disk failed. This is likely the result of an "
                             "I/O error.): Failed to write to coin database\n"));
    EXPECT_FALSE(log.Contains("*** Failed to write to coin database\n"));
    EXPECT_EQ(m_shown.size(), 1U);
    EXPECT_FALSE(IsShutdownRequested());
    EXPECT_EQ(CollectWarnings(false).original, "Flushing block file to disk failed. This is likely the result of an I/O error.");
    EXPECT_EQ(g_chainman.m_blockman.m_storage_failure.Text(), "Flushing block file to disk failed. This is likely the result of an I/O error.");

    // A fatal error of another kind does not stop the writing.
    g_chainman.m_blockman.m_storage_failure.ResetForTest();
    EXPECT_FALSE(FatalNodeError("Failed to read block"));
    EXPECT_FALSE(g_chainman.m_blockman.m_storage_failure.Failed());
}

TEST_F(FatalNodeErrorTest, StorageExceptionsOfBackgroundThreadsAreHandled)
{
    const std::pair<std::function<void()>, bool> cases[] = {
        {[] { throw dbwrapper_error("Fatal LevelDB error: IO error: No space left on device"); }, true},
        {[] { throw fs::filesystem_error("cannot rename", std::make_error_code(std::errc::no_space_on_device)); }, true},
        {[] { throw std::runtime_error("a bug"); }, false},
        {[] { throw std::ios_base::failure("CDataStream::read(): end of data"); }, false},
    };
    for (const auto& [raise, storage] : cases) {
        LogCapture log;
        bool handled = false;
        std::string what;
        try {
            raise();
        } catch (const std::exception& e) {
            what = e.what();
            handled = HandleStorageException(g_chainman.m_blockman.m_storage_failure, e, "scheduler");
        }
        SCOPED_TRACE(what);
        EXPECT_EQ(handled, storage);
        EXPECT_EQ(g_chainman.m_blockman.m_storage_failure.Failed(), storage);
        EXPECT_EQ(IsShutdownRequested(), storage);
        EXPECT_EQ(log.Contains("*** Storage error on the scheduler thread: " + what + "\n"), storage);
        CancelShutdown();
        g_chainman.m_blockman.m_storage_failure.ResetForTest();
    }
}

TEST_F(FatalNodeErrorTest, SchedulerServesOnAfterAStorageFailure)
{
    SetThreadExceptionHandler([](const std::exception& e, const std::string& name) { return HandleStorageException(g_chainman.m_blockman.m_storage_failure, e, name); });
    LogCapture log;
    CScheduler scheduler;
    std::promise<void> second_ran;
    const auto now = std::chrono::system_clock::now();
    scheduler.ScheduleAt([] { throw dbwrapper_error("Fatal LevelDB error: IO error: No space left on device"); }, now);
    scheduler.ScheduleAt([&] { second_ran.set_value(); }, now + std::chrono::milliseconds{1});
    std::exception_ptr escaped;
    std::thread thread([&] {
        try {
            SchedulerThreadMain(scheduler);
        } catch (...) {
            escaped = std::current_exception();
        }
    });
    second_ran.get_future().wait();
    EXPECT_TRUE(g_chainman.m_blockman.m_storage_failure.Failed());
    EXPECT_TRUE(IsShutdownRequested());

    // Any other exception still leaves the loop.
    scheduler.ScheduleAt([] { throw std::runtime_error("a bug"); }, std::chrono::system_clock::now());
    thread.join();
    SetThreadExceptionHandler(nullptr);
    ASSERT_TRUE(escaped);
    EXPECT_THROW(std::rethrow_exception(escaped), std::runtime_error);
    EXPECT_TRUE(log.Contains("*** Storage error on the scheduler thread: Fatal LevelDB error: IO error: No space left on device\n"));
}

} // namespace
