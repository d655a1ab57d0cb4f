#include <node/fatal_error.h>

#include <logging.h>
#include <node/ui_interface.h>
#include <shutdown.h>
#include <warnings.h>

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
