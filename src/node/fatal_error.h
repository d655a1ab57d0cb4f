// Fatal storage and consistency failures of the node: reported once to the
// log, the warnings and the user, then the node is asked to stop.
//
// A failed durable write of chain state (block and undo files, the block
// index, the coins and the MWEB state) is also a storage failure: the first
// one is kept by the block manager (StorageFailure), and from then on no
// durable write of chain state happens, so that what is on disk stays as the last complete
// write left it.
#ifndef VORN_NODE_FATAL_ERROR_H
#define VORN_NODE_FATAL_ERROR_H

#include <consensus/validation.h>
#include <sync.h>
#include <threadsafety.h>
#include <util/translation.h>

#include <atomic>
#include <exception>
#include <string>

/**
 * The first failed durable write of chain state, kept by its owner (the
 * block manager) for the owner's life: from then on every durable write of
 * chain state that reads it is refused. Read and set from any thread.
 */
class StorageFailure
{
public:
    StorageFailure() = default;
    StorageFailure(const StorageFailure&) = delete;
    StorageFailure& operator=(const StorageFailure&) = delete;

    bool Failed() const { return m_failed.load(); }
    /** The message of the failure; empty while there is none. */
    std::string Text() const LOCKS_EXCLUDED(m_mutex);
    /** Keeps message when there is no failure yet (true); otherwise keeps the first one (false). */
    bool Record(const std::string& message) LOCKS_EXCLUDED(m_mutex);
    /** Forgets the failure. Only tests call it, standing for a restart of the process. */
    void ResetForTest() LOCKS_EXCLUDED(m_mutex);

private:
    std::atomic_bool m_failed{false};
    mutable Mutex m_mutex;
    std::string m_text GUARDED_BY(m_mutex);
};

/**
 * Logs "*** <message>", makes the message the general warning, shows
 * user_message (or "A fatal internal error occurred, see debug.log for
 * details" when empty) as an error, and requests shutdown. Always false.
 */
bool FatalNodeError(const std::string& message, const bilingual_str& user_message = {});

/** FatalNodeError, then state.Error(message). Always false. */
bool FatalNodeErrorInState(BlockValidationState& state, const std::string& message, const bilingual_str& user_message = {});

/**
 * A durable write of chain state failed. The first call keeps message as
 * failure and raises FatalNodeError(message, user_message); later calls only
 * log the message. Always false.
 */
bool FatalStorageError(StorageFailure& failure, const std::string& message, const bilingual_str& user_message = {});

/** FatalStorageError, then state.Error(message). Always false. */
bool FatalStorageErrorInState(StorageFailure& failure, BlockValidationState& state, const std::string& message,
                              const bilingual_str& user_message = {});

/**
 * An exception a background thread or task let escape: a storage failure
 * (a LevelDB error, a file-system error) becomes failure (FatalStorageError,
 * naming the thread) and true is returned; any
 * other exception is left alone (false). Installed as the thread exception
 * handler by start-up.
 */
bool HandleStorageException(StorageFailure& failure, const std::exception& e, const std::string& thread_name);

#endif // VORN_NODE_FATAL_ERROR_H
