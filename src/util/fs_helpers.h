// File utilities of the storage code and the directory locks.
#ifndef VORN_UTIL_FS_HELPERS_H
#define VORN_UTIL_FS_HELPERS_H

#include <fs.h>

#include <cstdint>
#include <cstdio>

/** Takes (or, probing, tests) the exclusive lock on directory/lockfile_name. */
bool TakeDirectoryLock(const fs::path& directory, const fs::path& lockfile_name, bool probe_only = false);
/** Releases a lock taken by TakeDirectoryLock; nothing happens when there is none. */
void DropDirectoryLock(const fs::path& directory, const fs::path& lockfile_name);
/** Releases every lock this process holds through TakeDirectoryLock (tests). */
void DropAllDirectoryLocks();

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

/** Free-space reserve below which HasEnoughDiskSpace fails. */
static constexpr uint64_t MIN_DISK_SPACE_RESERVE = 52428800;

#endif // VORN_UTIL_FS_HELPERS_H
