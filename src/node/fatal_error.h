// Fatal storage and consistency failures of the node: reported once to the
// log, the warnings and the user, then the node is asked to stop.
//
// A failed durable write of chain state (block and undo files, the block
// index, the coins and the MWEB state) is also a storage failure: the first
// one is kept for the life of the process, and from then on no durable write
// of chain state happens, so that what is on disk stays as the last complete
// write left it.
#ifndef VORN_NODE_FATAL_ERROR_H
#define VORN_NODE_FATAL_ERROR_H

#include <consensus/validation.h>
#include <util/translation.h>

#include <exception>
#include <string>

/**
 * Logs "*** <message>", makes the message the general warning, shows
 * user_message (or "A fatal internal error occurred, see debug.log for
 * details" when empty) as an error, and requests shutdown. Always false.
 */
bool FatalNodeError(const std::string& message, const bilingual_str& user_message = {});

/** FatalNodeError, then state.Error(message). Always false. */
bool FatalNodeErrorInState(BlockValidationState& state, const std::string& message, const bilingual_str& user_message = {});

/**
 * A durable write of chain state failed. The first call of the process keeps
 * message as the storage failure and raises FatalNodeError(message,
 * user_message); later calls only log the message. Always false.
 */
bool FatalStorageError(const std::string& message, const bilingual_str& user_message = {});

/** FatalStorageError, then state.Error(message). Always false. */
bool FatalStorageErrorInState(BlockValidationState& state, const std::string& message, const bilingual_str& user_message = {});

/**
 * An exception a background thread or task let escape: a storage failure
 * (a LevelDB error, a file-system error) becomes the storage failure of the
 * process (FatalStorageError, naming the thread) and true is returned; any
 * other exception is left alone (false). Installed as the thread exception
 * handler by start-up.
 */
bool HandleStorageException(const std::exception& e, const std::string& thread_name);

/** True once a durable write of chain state failed in this process: every later one is refused. Any thread. */
bool StorageFailed();

/** The message of the first storage failure; empty while there is none. */
std::string StorageFailureText();

/** Forgets the storage failure. Only tests call it, standing for a restart of the process. */
void ResetStorageFailureForTest();

#endif // VORN_NODE_FATAL_ERROR_H
