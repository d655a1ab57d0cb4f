/*
 * Turns a fatal error into a log line, a warning, a message to the user and a shutdown request.
 * Storage errors first pass through StorageFailure::Record, which lets just the first one go on to
 * FatalNodeError. The InState variants also put the message into the validation state.
 */
#include <node/fatal_error.h>

#include <dbwrapper.h>
#include <fs.h>
#include <logging.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <sync.h>
#include <tinyformat.h>
#include <warnings.h>

#include <atomic>

std::string StorageFailure::Text() const
{
    LOCK(m_mutex);
    return m_text;
}

bool StorageFailure::Record(const std::string& message)
{
    LOCK(m_mutex);
    // The test and the two assignments share one lock, so of two threads failing together exactly
    // one gets true.
    if (m_failed) {
        LogFormatted("Storage error after an earlier one (%s): %s\n", m_text, message);
        return false;
    }
    m_text = message;
    m_failed = true;
    return true;
}

void StorageFailure::ResetForTest()
{
    LOCK(m_mutex);
    m_text.clear();
    m_failed = false;
}

bool FatalNodeError(const std::string& message, const bilingual_str& user_message)
{
    LogFormatted("*** %s\n", message);
    SetGeneralWarning(PlainBilingual(message));
    ReportInitError(user_message.empty() ? TranslateText("A fatal internal error occurred, see debug.log for details") : user_message);
    RequestShutdown();
    return false;
}

bool FatalNodeErrorInState(BlockValidationState& state, const std::string& message, const bilingual_str& user_message)
{
    FatalNodeError(message, user_message);
    return state.Error(message);
}

bool FatalStorageError(StorageFailure& failure, const std::string& message, const bilingual_str& user_message)
{
    if (!failure.Record(message)) return false;
    FatalNodeError(message, user_message);
    LogFormatted("No further chain state is written by this process\n");
    return false;
}

bool FatalStorageErrorInState(StorageFailure& failure, BlockValidationState& state, const std::string& message,
                              const bilingual_str& user_message)
{
    FatalStorageError(failure, message, user_message);
    // The state gets this call's message even when the failure keeps an earlier one.
    return state.Error(message);
}

bool HandleStorageException(StorageFailure& failure, const std::exception& e, const std::string& thread_name)
{
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so other
    // exceptions end in false.
    if (dynamic_cast<const dbwrapper_error*>(&e) == nullptr && dynamic_cast<const fs::filesystem_error*>(&e) == nullptr) return false;
    FatalStorageError(failure, strprintf("Storage error on the %s thread: %s", thread_name, e.what()));
    return true;
}
