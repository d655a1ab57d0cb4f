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

namespace {
//! Set once by the first storage failure; read before every durable write of chain state.
std::atomic_bool g_storage_failed{false};
Mutex g_storage_failure_mutex;
std::string g_storage_failure_text GUARDED_BY(g_storage_failure_mutex);
} // namespace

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

bool FatalStorageError(const std::string& message, const bilingual_str& user_message)
{
    {
        LOCK(g_storage_failure_mutex);
        if (g_storage_failed) {
            LogFormatted("Storage error after an earlier one (%s): %s\n", g_storage_failure_text, message);
            return false;
        }
        g_storage_failure_text = message;
        g_storage_failed = true;
    }
    FatalNodeError(message, user_message);
    LogFormatted("No further chain state is written by this process\n");
    return false;
}

bool FatalStorageErrorInState(BlockValidationState& state, const std::string& message, const bilingual_str& user_message)
{
    FatalStorageError(message, user_message);
    return state.Error(message);
}

bool HandleStorageException(const std::exception& e, const std::string& thread_name)
{
    if (dynamic_cast<const dbwrapper_error*>(&e) == nullptr && dynamic_cast<const fs::filesystem_error*>(&e) == nullptr) return false;
    FatalStorageError(strprintf("Storage error on the %s thread: %s", thread_name, e.what()));
    return true;
}

bool StorageFailed() { return g_storage_failed; }

std::string StorageFailureText()
{
    LOCK(g_storage_failure_mutex);
    return g_storage_failure_text;
}

void ResetStorageFailureForTest()
{
    LOCK(g_storage_failure_mutex);
    g_storage_failure_text.clear();
    g_storage_failed = false;
}
