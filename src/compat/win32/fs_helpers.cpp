// Windows bodies of util/fs_helpers.h's platform operations and the Windows
// file operations of the util::FileOps seam.
#include <util/fs_helpers.h>

#include <compat/win32/winapi.h>
#include <logging.h>
#include <util/fileops.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

/** The C run time's error number closest to a Win32 error. */
int ErrnoOfWin32Error(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_INVALID_HANDLE:
        return EBADF;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
        return EINVAL;
    default:
        return EIO;
    }
}

/** -1 with errno set from the calling thread's last Win32 error; the last error is kept. */
int FailWithLastError()
{
    const DWORD error = GetLastError();
    errno = ErrnoOfWin32Error(error);
    SetLastError(error);
    return -1;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

} // namespace

bool FileCommit(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        LogFormatted("%s: fflush failed: %d\n", __func__, errno);
        return false;
    }
    util::FileOps& ops = util::CurrentFileOps();
    if (ops.DataSync(ops.StreamDescriptor(file)) != 0) {
        LogFormatted("%s: FlushFileBuffers failed: %d\n", __func__, static_cast<unsigned long>(GetLastError()));
        return false;
    }
    return true;
}

void ReserveFileRange(std::FILE* file, unsigned int offset, unsigned int length)
{
    // The file's length becomes exactly offset + length: extended (sparse
    // where the file system allows) or shortened.
    const HANDLE handle = HandleOf(::_fileno(file));
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(uint64_t{offset} + length);
    SetFilePointerEx(handle, end, nullptr, FILE_BEGIN);
    SetEndOfFile(handle);
}

int RaiseOpenFileLimit(int)
{
    // The C run time's limit of open descriptors.
    return 2048;
}

namespace util {

int Win32FileOps::Open(const fs::path& path, int flags, mode_t mode)
{
    // Only the owner's write bit has a counterpart: a file created without it is read-only.
    const int pmode = (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
    return ::_wopen(path.wstring().c_str(), flags | _O_BINARY | _O_NOINHERIT, pmode);
}

std::FILE* Win32FileOps::OpenStream(const fs::path& path, const char* mode) { return fsbridge::OpenPathFile(path, mode); }

int Win32FileOps::StreamDescriptor(std::FILE* file) { return ::_fileno(file); }

int Win32FileOps::Close(int fd) { return ::_close(fd); }

ssize_t Win32FileOps::Write(int fd, const void* data, size_t size)
{
    // _write takes an unsigned count and answers an int: large buffers go in pieces.
    return ::_write(fd, data, static_cast<unsigned int>(std::min<size_t>(size, INT_MAX)));
}

int Win32FileOps::ChangeMode(int, mode_t)
{
    // Files get their access from the folder's ACL; there are no permission
    // bits to set on an open file.
    return 0;
}

int Win32FileOps::Sync(int fd)
{
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return FlushFileBuffers(handle) ? 0 : FailWithLastError();
}

int Win32FileOps::DataSync(int fd) { return Sync(fd); }

int Win32FileOps::Truncate(int fd, uint64_t length)
{
    if (length > static_cast<uint64_t>(INT64_MAX)) {
        errno = EINVAL;
        return -1;
    }
    const errno_t err = ::_chsize_s(fd, static_cast<__int64>(length));
    if (err == 0) return 0;
    errno = err;
    return -1;
}

int Win32FileOps::Allocate(int fd, uint64_t offset, uint64_t length)
{
    const __int64 size = ::_filelengthi64(fd);
    if (size < 0) return -1;
    const uint64_t end = offset + length;
    if (end < offset) {
        errno = EFBIG;
        return -1;
    }
    if (end <= static_cast<uint64_t>(size)) return 0; // never shortens
    return Truncate(fd, end);
}

int Win32FileOps::Rename(const fs::path& from, const fs::path& to)
{
    return MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : FailWithLastError();
}

int Win32FileOps::Unlink(const fs::path& path)
{
    return DeleteFileW(path.wstring().c_str()) ? 0 : FailWithLastError();
}

int Win32FileOps::SyncDirectory(const fs::path& directory)
{
    const DWORD attributes = GetFileAttributesW(directory.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = ENOTDIR;
        return -1;
    }
    // Flushing a directory needs a writable handle to it, which not every
    // system or file system grants: like EINVAL on Linux, a refusal means
    // there is nothing more to do.
    const HANDLE handle = CreateFileW(directory.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return 0;
    int rc = 0;
    if (!FlushFileBuffers(handle)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER) {
            rc = FailWithLastError();
        }
    }
    const int saved = errno;
    CloseHandle(handle);
    errno = saved;
    return rc;
}

uint64_t Win32FileOps::AvailableSpace(const fs::path& directory) { return fs::space(directory).available; }

} // namespace util
