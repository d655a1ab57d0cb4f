/*
 * Carries out file operations through a replaceable process-wide object. An atomic pointer starts
 * at the platform's implementation; ScopedFileOps swaps it and later puts the old one back, while
 * callers reach it through CurrentFileOps. WriteAll builds complete writes on top of the
 * single-call Write.
 */
#include <util/fileops.h>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace util {

#ifndef WIN32
int PosixFileOps::Open(const fs::path& path, int flags, mode_t mode)
{
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor from leaking into programs started with exec. An open
        // interrupted by a signal is tried again.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

std::FILE* PosixFileOps::OpenStream(const fs::path& path, const char* mode)
{
    return fsbridge::OpenPathFile(path, mode);
}

int PosixFileOps::StreamDescriptor(std::FILE* file) { return ::fileno(file); }

int PosixFileOps::Close(int fd) { return ::close(fd); }

ssize_t PosixFileOps::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }

int PosixFileOps::Sync(int fd) { return ::fsync(fd); }

int PosixFileOps::DataSync(int fd) { return ::fdatasync(fd); }

int PosixFileOps::Truncate(int fd, uint64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)); }

int PosixFileOps::Allocate(int fd, uint64_t offset, uint64_t length)
{
    // posix_fallocate returns the error number instead of setting errno.
    const int err = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
    if (err == 0) return 0;
    errno = err;
    return -1;
}

int PosixFileOps::Rename(const fs::path& from, const fs::path& to) { return ::rename(from.c_str(), to.c_str()); }

int PosixFileOps::Unlink(const fs::path& path) { return ::unlink(path.c_str()); }

int PosixFileOps::ChangeMode(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixFileOps::SyncDirectory(const fs::path& directory)
{
    const int fd = Open(directory, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    // EINVAL: the file system does not sync directories; there is nothing more to do.
    if (rc != 0 && errno == EINVAL) rc = 0;
    // close may overwrite errno, so the value left by fsync is put back for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

uint64_t PosixFileOps::AvailableSpace(const fs::path& directory) { return fs::space(directory).available; }
#endif

uint64_t DiskFullTestFileOps::AvailableSpace(const fs::path& directory)
{
    std::error_code ec;
    // Checked on each call, so creating or removing the trigger file switches the effect at run
    // time. If the check itself fails, the real figure is returned.
    if (fs::exists(m_trigger, ec)) return 0;
    return m_inner.AvailableSpace(directory);
}

namespace {
#ifdef WIN32
Win32FileOps g_win32_file_ops;
std::atomic<FileOps*> g_file_ops{&g_win32_file_ops};
#else
PosixFileOps g_posix_file_ops;
std::atomic<FileOps*> g_file_ops{&g_posix_file_ops};
#endif
} // namespace

// A reference kept by the caller doesn't follow a later swap.
FileOps& CurrentFileOps() { return *g_file_ops.load(); }

// ops must outlive this object, and nested scopes must end in reverse order, or an older pointer
// would be restored too early.
ScopedFileOps::ScopedFileOps(FileOps& ops) : m_previous(g_file_ops.exchange(&ops)) {}

ScopedFileOps::~ScopedFileOps() { g_file_ops.store(m_previous); }

bool WriteAll(FileOps& ops, int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ops.Write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Zero bytes written is turned into EIO, since retrying could loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // After a short write of 4 out of 10 bytes, the next call starts at byte 4 with 6 left.
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace util
