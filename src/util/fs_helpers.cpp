/*
 * Provides directory locks, disk-space checks, durable file writes and related file system
 * helpers. Locks held by the process live in one mutex-guarded map until they are dropped. Atomic
 * writes fill a temporary file, sync it, rename it over the target and then sync the directory, so
 * a crash leaves either the old content or the new. Most of the disk work goes through
 * util::CurrentFileOps(), which lets tests replace it.
 */
#include <util/fs_helpers.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/fileops.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#ifndef WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

static Mutex g_dir_locks_mutex;
// Keyed by the lock file's path as the caller spelled it, so two spellings of one directory are
// different keys. Each entry owns its lock object.
static std::map<std::string, std::unique_ptr<fsbridge::DirectoryLock>> g_dir_locks GUARDED_BY(g_dir_locks_mutex);

// Returns true at once if this process already holds the lock under the same path, for a probe as
// well. A failed attempt is logged with its reason and leaves the map unchanged.
bool TakeDirectoryLock(const fs::path& directory, const fs::path& lockfile_name, bool probe_only)
{
    LOCK(g_dir_locks_mutex);
    const fs::path lockfile = directory / lockfile_name;
    const std::string key = fs::PathToString(lockfile);

    if (g_dir_locks.count(key)) return true; // already held by this process

    // Make sure the lock file exists.
    if (std::FILE* file = fsbridge::OpenPathFile(lockfile, "a")) std::fclose(file);

    auto lock = std::make_unique<fsbridge::DirectoryLock>(lockfile);
    if (!lock->TryAcquire()) {
        LogFormatted("ERROR: %s\n", strprintf("Error while attempting to lock directory %s: %s",
                                              fs::PathToString(directory), lock->Reason()));
        return false;
    }
    // A probe leaves the lock out of the map, so the lock object is destroyed on return.
    if (!probe_only) g_dir_locks.emplace(key, std::move(lock));
    return true;
}

void DropDirectoryLock(const fs::path& directory, const fs::path& lockfile_name)
{
    LOCK(g_dir_locks_mutex);
    // Erasing a key that isn't present does nothing, so dropping a lock that isn't held is
    // harmless.
    g_dir_locks.erase(fs::PathToString(directory / lockfile_name));
}

void DropAllDirectoryLocks()
{
    LOCK(g_dir_locks_mutex);
    g_dir_locks.clear();
}

bool HoldsDirectoryLockFile(const fs::path& lockfile)
{
    std::error_code ec;
    LOCK(g_dir_locks_mutex);
    for (const auto& [held, lock] : g_dir_locks) {
        // Compares the files themselves rather than path strings, so another spelling or a link to
        // a held lock file is found too. An entry that can't be compared counts as no match and
        // the search goes on.
        if (fs::equivalent(fs::PathFromString(held), lockfile, ec)) return true;
    }
    return false;
}

// Finds out by creating a file, which tests what the system really permits instead of interpreting
// permission bits.
bool CanWriteToDirectory(const fs::path& directory)
{
    static const char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string name = "%%%%-%%%%-%%%%-%%%%";
    for (char& c : name) {
        // Only the percent signs are replaced; the dashes stay, giving 16 random hex digits in
        // four groups.
        if (c == '%') c = hex[rd() % 16];
    }
    const fs::path probe = directory / name;
    std::FILE* file = fsbridge::OpenPathFile(probe, "a");
    if (!file) return false;
    std::fclose(file);
    std::error_code ec;
    // A failed removal is ignored: the directory has already proved writable.
    fs::remove(probe, ec);
    return true;
}

// The reserve must remain on top of the requested bytes; exactly enough counts as enough. An
// exception from AvailableSpace reaches the caller.
bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes)
{
    const uint64_t free_bytes_available = util::CurrentFileOps().AvailableSpace(directory);
    return free_bytes_available >= MIN_DISK_SPACE_RESERVE + additional_bytes;
}

// The Windows bodies of FileCommit, ReserveFileRange and RaiseOpenFileLimit
// are in compat/win32/fs_helpers.cpp.
#ifndef WIN32
bool FileCommit(std::FILE* file)
{
    // The stream's own buffer must reach the kernel first, because the sync below works on the
    // descriptor and can't see buffered bytes.
    if (std::fflush(file) != 0) {
        LogFormatted("%s: fflush failed: %d\n", __func__, errno);
        return false;
    }
    util::FileOps& ops = util::CurrentFileOps();
    if (ops.DataSync(ops.StreamDescriptor(file)) != 0 && errno != EINVAL) { // EINVAL: a file that can't be synced
        LogFormatted("%s: fdatasync failed: %d\n", __func__, errno);
        return false;
    }
    return true;
}
#endif

bool ReplaceFileByRename(const fs::path& src, const fs::path& dest)
{
    // Only renames: neither the file's data nor the directory is synced here.
    return util::CurrentFileOps().Rename(src, dest) == 0;
}

bool ShortenFile(std::FILE* file, unsigned int length)
{
    util::FileOps& ops = util::CurrentFileOps();
    return ops.Truncate(ops.StreamDescriptor(file), length) == 0;
}

#ifndef WIN32
void ReserveFileRange(std::FILE* file, unsigned int offset, unsigned int length)
{
    util::FileOps& ops = util::CurrentFileOps();
    // Widened before adding, so the sum can't wrap at 32 bits. The allocation starts at 0, not
    // offset: offset 1000 and length 500 request bytes 0 to 1499.
    const uint64_t end = uint64_t{offset} + length;
    if (ops.Allocate(ops.StreamDescriptor(file), 0, end) == 0) return;

    // No allocation support: write zeros over the range instead.
    static const std::vector<char> zeros(65536, 0);
    // Unlike the allocation, this fallback overwrites what the range holds and moves the stream's
    // position.
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return;
    while (length > 0) {
        // A length of 150000 is written as 65536, 65536 and 18928 bytes.
        const unsigned int now = std::min<unsigned int>(length, zeros.size());
        std::fwrite(zeros.data(), 1, now, file);
        length -= now;
    }
}
#endif

namespace {

// Takes the error number as an argument because cleanup or formatting may change errno before the
// text is built.
AtomicWriteResult AtomicWriteFailure(AtomicWriteStep step, const std::string& what, const fs::path& path, int err)
{
    return {step, strprintf("%s %s: %s", what, fs::PathToString(path), std::strerror(err)), err};
}

/**
 * Moves from to to unless to exists: an exclusive rename where the system has
 * one, else a hard link and an unlink. 0, or -1 with errno (EEXIST: to exists).
 */
int RenameNoReplace(util::FileOps& ops, const fs::path& from, const fs::path& to)
{
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, fs::PathToString(from).c_str(), AT_FDCWD, fs::PathToString(to).c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These errors mean that the exclusive rename isn't supported here, so the hard link is tried.
    // Others, including EEXIST, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
    std::error_code ec;
    // Creating a hard link fails if the new name exists, which gives the same guarantee against
    // replacing a file.
    fs::create_hard_link(from, to, ec);
    if (ec) {
        // Callers read errno, so the error_code is converted: generic-category values are errno
        // numbers already, and other categories become EIO.
        errno = ec == std::errc::file_exists ? EEXIST : ec.category() == std::generic_category() ? ec.value() : EIO;
        return -1;
    }
    // The target is complete; a leftover temporary name is harmless.
    ops.Unlink(from);
    return 0;
}

// O_EXCL makes the open fail on an existing name, so a file that belongs to someone else is never
// written into.
constexpr int TEMP_FILE_FLAGS = O_WRONLY | O_CREAT | O_EXCL;
// The umask still removes bits from this mode: with umask 022 the file gets 0644.
constexpr mode_t TEMP_FILE_MODE = 0666;
/** Names tried for a temporary file before giving up on ones that already exist. */
constexpr int TEMP_NAME_ATTEMPTS = 16;

/** Writes through the temporary file temp, already created as descriptor fd. */
AtomicWriteResult WriteThroughTemp(const fs::path& target, const FileContentProducer& produce, const fs::path& temp, int fd,
                                   std::optional<mode_t> exact_mode, const AtomicWriteOptions& options);

} // namespace

AtomicWriteResult WriteFileAtomically(const fs::path& target, const FileContentProducer& produce,
                                      const fs::path& temp_path, std::optional<mode_t> exact_mode,
                                      const AtomicWriteOptions& options)
{
    // An empty path selects generated names. The suffix is appended to the target's full path, as
    // in "data.0000beef.tmp", so the temporary file shares its directory and the rename stays
    // within one file system.
    if (temp_path.empty()) {
        std::random_device rd;
        return WriteFileAtomically(
            target, produce,
            [&] {
                fs::path temp = target;
                temp += strprintf(".%08x.tmp", static_cast<uint32_t>(rd()));
                return temp;
            },
            exact_mode, options);
    }
    util::FileOps& ops = util::CurrentFileOps();
    // A leftover of an interrupted write; anything that can't be removed
    // (a directory) makes the exclusive create fail below.
    ops.Unlink(temp_path);
    const int fd = ops.Open(temp_path, TEMP_FILE_FLAGS, exact_mode.value_or(TEMP_FILE_MODE));
    if (fd < 0) return AtomicWriteFailure(AtomicWriteStep::CREATE, "Unable to create", temp_path, errno);
    return WriteThroughTemp(target, produce, temp_path, fd, exact_mode, options);
}

AtomicWriteResult WriteFileAtomically(const fs::path& target, const FileContentProducer& produce,
                                      const TempNameSource& next_temp_name, std::optional<mode_t> exact_mode,
                                      const AtomicWriteOptions& options)
{
    util::FileOps& ops = util::CurrentFileOps();
    fs::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        temp = next_temp_name();
        fd = ops.Open(temp, TEMP_FILE_FLAGS, exact_mode.value_or(TEMP_FILE_MODE));
        // Only a name that is already taken is worth another try; other errors end the loop at
        // once. If the last attempt also collides, its EEXIST is reported.
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return AtomicWriteFailure(AtomicWriteStep::CREATE, "Unable to create", temp, errno);
    return WriteThroughTemp(target, produce, temp, fd, exact_mode, options);
}

namespace {

// Takes over fd and closes it on every path. Failures up to the rename leave the target untouched
// and discard the temporary file, unless keep_temp is set.
AtomicWriteResult WriteThroughTemp(const fs::path& target, const FileContentProducer& produce, const fs::path& temp, int fd,
                                   std::optional<mode_t> exact_mode, const AtomicWriteOptions& options)
{
    util::FileOps& ops = util::CurrentFileOps();

    // Closes and (unless kept) removes the temporary file, keeping errno for the report.
    const auto discard = [&](bool close_fd) {
        const int saved = errno;
        if (close_fd) ops.Close(fd);
        if (!options.keep_temp) ops.Unlink(temp);
        errno = saved;
    };

    // The mode given to open was subject to the umask, so an exact mode has to be set again,
    // before any content is written.
    if (exact_mode && ops.ChangeMode(fd, *exact_mode) != 0) {
        const int err = errno;
        discard(/*close_fd=*/true);
        return AtomicWriteFailure(AtomicWriteStep::CREATE, "Unable to set the permissions of", temp, err);
    }

    int write_error = 0;
    const FileByteSink sink = [&](Span<const unsigned char> bytes) {
        // After the first failure the sink refuses further data, so a producer that ignores the
        // false result can't leave a gap in the file, and the first error is the one reported.
        if (write_error != 0) return false;
        if (!util::WriteAll(ops, fd, bytes.data(), bytes.size())) {
            write_error = errno;
            return false;
        }
        return true;
    };
    bool produced;
    try {
        produced = produce(sink);
    } catch (...) {
        // The producer's exception goes on to the caller, but only after the descriptor and
        // temporary file are dealt with.
        discard(/*close_fd=*/true);
        throw;
    }
    // Tested before produced, since a producer normally returns false when the sink fails; the
    // report then names the real write error instead of an abandoned write.
    if (write_error != 0) {
        discard(/*close_fd=*/true);
        return AtomicWriteFailure(AtomicWriteStep::WRITE, "Unable to write", temp, write_error);
    }
    if (!produced) {
        discard(/*close_fd=*/true);
        return {AtomicWriteStep::WRITE, strprintf("Abandoned writing %s", fs::PathToString(temp))};
    }
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (ops.Sync(fd) != 0) {
        const int err = errno;
        discard(/*close_fd=*/true);
        return AtomicWriteFailure(AtomicWriteStep::SYNC, "Unable to sync", temp, err);
    }
    if (ops.Close(fd) != 0) {
        const int err = errno;
        // The descriptor isn't closed again after a failed close, as its number may already belong
        // to another file.
        discard(/*close_fd=*/false);
        return AtomicWriteFailure(AtomicWriteStep::WRITE, "Unable to write", temp, err);
    }
    if ((options.no_replace ? RenameNoReplace(ops, temp, target) : ops.Rename(temp, target)) != 0) {
        const int err = errno;
        discard(/*close_fd=*/false);
        return {AtomicWriteStep::RENAME,
                strprintf("Unable to rename %s to %s: %s", fs::PathToString(temp), fs::PathToString(target), std::strerror(err)), err};
    }
    fs::path directory = target.parent_path();
    // A bare name such as "data" has an empty parent path, which stands for the current directory.
    if (directory.empty()) directory = fs::path(".");
    // The target already has its new content by now, so a failure here means only that the rename
    // may not survive a crash. There is no temporary file left to discard.
    if (ops.SyncDirectory(directory) != 0) {
        return AtomicWriteFailure(AtomicWriteStep::SYNC_DIRECTORY, "Unable to sync directory", directory, errno);
    }
    return {};
}

} // namespace

AtomicWriteResult WriteFileAtomically(const fs::path& target, Span<const unsigned char> data, const fs::path& temp_path,
                                      std::optional<mode_t> exact_mode)
{
    return WriteFileAtomically(
        target, [data](const FileByteSink& write) { return write(data); }, temp_path, exact_mode);
}

#ifndef WIN32
int RaiseOpenFileLimit(int wanted)
{
    struct rlimit limitFD;
    // If the limit can't be read, the wanted number is returned unconfirmed.
    if (::getrlimit(RLIMIT_NOFILE, &limitFD) != 0) return wanted;
    // A negative number is raised to 0 first, as the unsigned conversion would make it huge.
    if (limitFD.rlim_cur < static_cast<rlim_t>(std::max(wanted, 0))) {
        // The hard limit caps the request: with soft 1024, hard 4096 and wanted 8000, 4096 is
        // requested. Reading the limit again afterwards returns what is really in force, even if
        // setting it failed.
        limitFD.rlim_cur = std::min(static_cast<rlim_t>(wanted), limitFD.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limitFD);
        ::getrlimit(RLIMIT_NOFILE, &limitFD);
    }
    // An unlimited or very large limit is reported as the largest int.
    if (limitFD.rlim_cur == RLIM_INFINITY || limitFD.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    return static_cast<int>(limitFD.rlim_cur);
}
#endif

// Returns true only if a directory was created, and false if it was already there.
bool CreateDirectoriesIfMissing(const fs::path& path)
{
    try {
        return fs::create_directories(path);
    } catch (const fs::filesystem_error&) {
        // An error is swallowed when the path turns out to be a directory after all; otherwise the
        // original exception goes on.
        if (!fs::exists(path) || !fs::is_directory(path)) throw;
    }
    return false;
}

std::streamsize FileSizeUpTo(const fs::path& path, std::streamsize max_size)
{
    fsbridge::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return 0;
    // Skips at most max_size bytes and counts them: for a 10-byte file, a maximum of 4 gives 4 and
    // a maximum of 100 gives 10. A file that can't be opened gives 0, like an empty one.
    file.ignore(max_size);
    return file.gcount();
}
