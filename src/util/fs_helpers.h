// File utilities of the storage code and the directory locks.
#ifndef VORN_UTIL_FS_HELPERS_H
#define VORN_UTIL_FS_HELPERS_H

#include <fs.h>
#include <span.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

/** Takes (or, probing, tests) the exclusive lock on directory/lockfile_name. */
bool TakeDirectoryLock(const fs::path& directory, const fs::path& lockfile_name, bool probe_only = false);
/** Releases a lock taken by TakeDirectoryLock; nothing happens when there is none. */
void DropDirectoryLock(const fs::path& directory, const fs::path& lockfile_name);
/** Releases every lock this process holds through TakeDirectoryLock (tests). */
void DropAllDirectoryLocks();
/** True when this process holds, through TakeDirectoryLock, the lock on the file lockfile names (by any path). */
bool HoldsDirectoryLockFile(const fs::path& lockfile);

bool CanWriteToDirectory(const fs::path& directory);
/** True when at least 50 MiB plus additional_bytes are available on the directory's file system. */
bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes = 0);

/** Flushes the stream and syncs the file's data to disk. */
bool FileCommit(std::FILE* file);
/** Renames src over dest in one step. */
bool ReplaceFileByRename(const fs::path& src, const fs::path& dest);
bool ShortenFile(std::FILE* file, unsigned int length);
/** Makes sure the file has room up to offset + length. */
void ReserveFileRange(std::FILE* file, unsigned int offset, unsigned int length);
/** Raises the soft limit of open files towards wanted; returns the limit in force. */
int RaiseOpenFileLimit(int wanted);
/** True when the directory was created, false when it already existed. */
bool CreateDirectoriesIfMissing(const fs::path& path);
/** Size of the file counting no further than max_size; 0 when it can't be opened. */
std::streamsize FileSizeUpTo(const fs::path& path, std::streamsize max_size);

/** Which step of WriteFileAtomically failed. */
enum class AtomicWriteStep {
    NONE,           //!< success
    CREATE,         //!< the temporary file could not be created
    WRITE,          //!< writing or closing the temporary file failed, or the content producer gave up
    SYNC,           //!< the temporary file could not be synced
    RENAME,         //!< the temporary file could not be renamed over the target
    SYNC_DIRECTORY, //!< the target's directory could not be synced: the new file is in place but not durable
};

struct AtomicWriteResult {
    AtomicWriteStep failed_step{AtomicWriteStep::NONE};
    //! What failed, with the path and the system's error text; empty on success.
    std::string error;
    //! The errno of the call that failed; 0 on success and when no call failed.
    int error_number{0};

    explicit operator bool() const noexcept { return failed_step == AtomicWriteStep::NONE; }
};

/** Hands one piece of a file's content to the writer; false when writing failed. */
using FileByteSink = std::function<bool(Span<const unsigned char>)>;
/** Produces a file's content through the sink, piece by piece; false abandons the write. */
using FileContentProducer = std::function<bool(const FileByteSink&)>;

/** How WriteFileAtomically treats an existing target and the temporary file of a failed write. */
struct AtomicWriteOptions {
    //! Keep an existing target: the write then fails at RENAME with error_number EEXIST.
    bool no_replace{false};
    //! Leave the temporary file of a failed write (or of a producer's exception) in place.
    bool keep_temp{false};
};

/**
 * Replaces target so that a crash at any point leaves either the old file or
 * the complete new one: the content goes into a newly created temporary file
 * beside the target (O_CREAT|O_EXCL), which is synced, renamed over the target,
 * and the directory is synced. Every result is checked. On a failure before the
 * rename the old file is untouched and the temporary file removed. An exception
 * from the producer removes the temporary file and propagates.
 *
 * temp_path names the temporary file; a stale file of that name is removed
 * first. Without it a fresh random name "<target>.<8 hex digits>.tmp" is used.
 * With exact_mode the temporary file (and so the target) gets exactly these
 * permission bits before any content is written, whatever the umask; without
 * it the umask decides. The options can keep an existing target and the
 * temporary file of a failed write. All file access goes through
 * CurrentFileOps(), except the no-replace rename.
 */
AtomicWriteResult WriteFileAtomically(const fs::path& target, const FileContentProducer& produce,
                                      const fs::path& temp_path = {}, std::optional<mode_t> exact_mode = {},
                                      const AtomicWriteOptions& options = {});

/** Gives a name for the temporary file; called again for a new name while the last one exists. */
using TempNameSource = std::function<fs::path()>;

/**
 * As above, with the temporary file named by next_temp_name: an existing file
 * of that name is left alone and the next name is tried (up to 16 names).
 */
AtomicWriteResult WriteFileAtomically(const fs::path& target, const FileContentProducer& produce,
                                      const TempNameSource& next_temp_name, std::optional<mode_t> exact_mode = {},
                                      const AtomicWriteOptions& options = {});
AtomicWriteResult WriteFileAtomically(const fs::path& target, Span<const unsigned char> data,
                                      const fs::path& temp_path = {}, std::optional<mode_t> exact_mode = {});

/** Free-space reserve below which HasEnoughDiskSpace fails. */
static constexpr uint64_t MIN_DISK_SPACE_RESERVE = 52428800;

#endif // VORN_UTIL_FS_HELPERS_H
