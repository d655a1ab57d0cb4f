#include <util/fs_helpers.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

static Mutex g_dir_locks_mutex;
static std::map<std::string, std::unique_ptr<fsbridge::DirectoryLock>> g_dir_locks GUARDED_BY(g_dir_locks_mutex);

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
    if (!probe_only) g_dir_locks.emplace(key, std::move(lock));
    return true;
}

void DropDirectoryLock(const fs::path& directory, const fs::path& lockfile_name)
{
    LOCK(g_dir_locks_mutex);
    g_dir_locks.erase(fs::PathToString(directory / lockfile_name));
}

void DropAllDirectoryLocks()
{
    LOCK(g_dir_locks_mutex);
    g_dir_locks.clear();
}

bool CanWriteToDirectory(const fs::path& directory)
{
    static const char hex[] = "0123456789abcdef";
    std::random_device rd;
    std::string name = "%%%%-%%%%-%%%%-%%%%";
    for (char& c : name) {
        if (c == '%') c = hex[rd() % 16];
    }
    const fs::path probe = directory / name;
    std::FILE* file = fsbridge::OpenPathFile(probe, "a");
    if (!file) return false;
    std::fclose(file);
    std::error_code ec;
    fs::remove(probe, ec);
    return true;
}

bool HasEnoughDiskSpace(const fs::path& directory, uint64_t additional_bytes)
{
    const uint64_t free_bytes_available = fs::space(directory).available;
    return free_bytes_available >= MIN_DISK_SPACE_RESERVE + additional_bytes;
}

bool FileCommit(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        LogFormatted("%s: fflush failed: %d\n", __func__, errno);
        return false;
    }
    if (::fdatasync(fileno(file)) != 0 && errno != EINVAL) { // EINVAL: a file that can't be synced
        LogFormatted("%s: fdatasync failed: %d\n", __func__, errno);
        return false;
    }
    return true;
}

bool ReplaceFileByRename(const fs::path& src, const fs::path& dest)
{
    return std::rename(src.c_str(), dest.c_str()) == 0;
}

bool ShortenFile(std::FILE* file, unsigned int length)
{
    return ::ftruncate(fileno(file), static_cast<off_t>(length)) == 0;
}

void ReserveFileRange(std::FILE* file, unsigned int offset, unsigned int length)
{
    const off_t end = static_cast<off_t>(offset) + static_cast<off_t>(length);
    if (::posix_fallocate(fileno(file), 0, end) == 0) return;

    // No allocation support: write zeros over the range instead.
    static const std::vector<char> zeros(65536, 0);
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return;
    while (length > 0) {
        const unsigned int now = std::min<unsigned int>(length, zeros.size());
        std::fwrite(zeros.data(), 1, now, file);
        length -= now;
    }
}

int RaiseOpenFileLimit(int wanted)
{
    struct rlimit limitFD;
    if (::getrlimit(RLIMIT_NOFILE, &limitFD) != 0) return wanted;
    if (limitFD.rlim_cur < static_cast<rlim_t>(std::max(wanted, 0))) {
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

bool CreateDirectoriesIfMissing(const fs::path& path)
{
    try {
        return fs::create_directories(path);
    } catch (const fs::filesystem_error&) {
        if (!fs::exists(path) || !fs::is_directory(path)) throw;
    }
    return false;
}

std::streamsize FileSizeUpTo(const fs::path& path, std::streamsize max_size)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return 0;
    file.ignore(max_size);
    return file.gcount();
}
