// Fatal storage and consistency failures of the node: reported once to the
// log, the warnings and the user, then the node is asked to stop.
#ifndef VORN_NODE_FATAL_ERROR_H
#define VORN_NODE_FATAL_ERROR_H

#include <consensus/validation.h>
#include <util/translation.h>

#include <string>

/**
 * Logs "*** <message>", makes the message the general warning, shows
 * user_message (or "A fatal internal error occurred, see debug.log for
 * details" when empty) as an error, and requests shutdown. Always false.
 */
bool FatalNodeError(const std::string& message, const bilingual_str& user_message = {});

/** FatalNodeError, then state.Error(message). Always false. */
bool FatalNodeErrorInState(BlockValidationState& state, const std::string& message, const bilingual_str& user_message = {});

#endif // VORN_NODE_FATAL_ERROR_H
