// The file operations that decide what survives a crash, behind one
// process-wide seam. Code that writes a file which must survive a crash
// reaches the disk only through CurrentFileOps(); tests install a double
// (a fault-injecting one lives in test/util/fault_fileops.h) with
// ScopedFileOps.
#ifndef VORN_UTIL_FILEOPS_H
#define VORN_UTIL_FILEOPS_H

#include <fs.h>

#include <cstdint>
#include <cstdio>
#include <utility>

#include <sys/types.h>

namespace util {

/**
 * The seam. Every operation follows the POSIX convention: a descriptor or a
 * byte count (or 0) on success, -1 with errno set on failure.
 */
class FileOps
{
public:
    virtual ~FileOps() = default;

    /** open(2) with the given flags and creation mode. */
    virtual int Open(const fs::path& path, int flags, mode_t mode) = 0;
    /** A standard-I/O stream opened with an fopen(3) mode; null with errno set on failure. */
    virtual std::FILE* OpenStream(const fs::path& path, const char* mode) = 0;
    /** The descriptor under a stream returned by OpenStream. */
    virtual int StreamDescriptor(std::FILE* file) = 0;
    /** close(2). */
    virtual int Close(int fd) = 0;
    /** write(2): may write fewer bytes than asked. */
    virtual ssize_t Write(int fd, const void* data, size_t size) = 0;
    /** fchmod(2): sets the file's permission bits exactly, whatever the umask. */
    virtual int ChangeMode(int fd, mode_t mode) = 0;
    /** fsync(2): data and metadata of the file. */
    virtual int Sync(int fd) = 0;
    /** fdatasync(2): the file's data (and its size). */
    virtual int DataSync(int fd) = 0;
    /** ftruncate(2): cuts or extends (with zero bytes) the file to length. */
    virtual int Truncate(int fd, uint64_t length) = 0;
    /** posix_fallocate(3) of [offset, offset + length). */
    virtual int Allocate(int fd, uint64_t offset, uint64_t length) = 0;
    /** rename(2): replaces an existing destination in one step. */
    virtual int Rename(const fs::path& from, const fs::path& to) = 0;
    /** unlink(2). */
    virtual int Unlink(const fs::path& path) = 0;
    /** fsync(2) of the directory itself, so that entries created, renamed or removed in it are durable. */
    virtual int SyncDirectory(const fs::path& directory) = 0;
    /** Bytes available to this process on the directory's file system; throws fs::filesystem_error. */
    virtual uint64_t AvailableSpace(const fs::path& directory) = 0;
};

/** The operating system's operations. */
class PosixFileOps final : public FileOps
{
public:
    int Open(const fs::path& path, int flags, mode_t mode) override;
    std::FILE* OpenStream(const fs::path& path, const char* mode) override;
    int StreamDescriptor(std::FILE* file) override;
    int Close(int fd) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    int ChangeMode(int fd, mode_t mode) override;
    int Sync(int fd) override;
    int DataSync(int fd) override;
    int Truncate(int fd, uint64_t length) override;
    int Allocate(int fd, uint64_t offset, uint64_t length) override;
    int Rename(const fs::path& from, const fs::path& to) override;
    int Unlink(const fs::path& path) override;
    int SyncDirectory(const fs::path& directory) override;
    uint64_t AvailableSpace(const fs::path& directory) override;
};

#ifdef WIN32
/**
 * The Windows operations: the C run time's descriptors, MoveFileExW for
 * renames and FlushFileBuffers for syncs; failures set errno from the
 * system's error.
 */
class Win32FileOps final : public FileOps
{
public:
    int Open(const fs::path& path, int flags, mode_t mode) override;
    std::FILE* OpenStream(const fs::path& path, const char* mode) override;
    int StreamDescriptor(std::FILE* file) override;
    int Close(int fd) override;
    ssize_t Write(int fd, const void* data, size_t size) override;
    int ChangeMode(int fd, mode_t mode) override;
    int Sync(int fd) override;
    int DataSync(int fd) override;
    int Truncate(int fd, uint64_t length) override;
    int Allocate(int fd, uint64_t offset, uint64_t length) override;
    int Rename(const fs::path& from, const fs::path& to) override;
    int Unlink(const fs::path& path) override;
    int SyncDirectory(const fs::path& directory) override;
    uint64_t AvailableSpace(const fs::path& directory) override;
};
#endif

/**
 * Passes every call to the operations it wraps, except that while the trigger
 * file exists, AvailableSpace answers 0: the node then meets a full disk at
 * its free-space checks. For whole-program tests that cannot fill a file
 * system of their own (the -diskfulltest debug option).
 */
class DiskFullTestFileOps final : public FileOps
{
public:
    DiskFullTestFileOps(FileOps& inner, fs::path trigger) : m_inner(inner), m_trigger(std::move(trigger)) {}

    int Open(const fs::path& path, int flags, mode_t mode) override { return m_inner.Open(path, flags, mode); }
    std::FILE* OpenStream(const fs::path& path, const char* mode) override { return m_inner.OpenStream(path, mode); }
    int StreamDescriptor(std::FILE* file) override { return m_inner.StreamDescriptor(file); }
    int Close(int fd) override { return m_inner.Close(fd); }
    ssize_t Write(int fd, const void* data, size_t size) override { return m_inner.Write(fd, data, size); }
    int ChangeMode(int fd, mode_t mode) override { return m_inner.ChangeMode(fd, mode); }
    int Sync(int fd) override { return m_inner.Sync(fd); }
    int DataSync(int fd) override { return m_inner.DataSync(fd); }
    int Truncate(int fd, uint64_t length) override { return m_inner.Truncate(fd, length); }
    int Allocate(int fd, uint64_t offset, uint64_t length) override { return m_inner.Allocate(fd, offset, length); }
    int Rename(const fs::path& from, const fs::path& to) override { return m_inner.Rename(from, to); }
    int Unlink(const fs::path& path) override { return m_inner.Unlink(path); }
    int SyncDirectory(const fs::path& directory) override { return m_inner.SyncDirectory(directory); }
    uint64_t AvailableSpace(const fs::path& directory) override;

private:
    FileOps& m_inner;
    const fs::path m_trigger;
};

/** The implementation in force: the POSIX one (Windows: Win32FileOps) unless a ScopedFileOps replaced it. */
FileOps& CurrentFileOps();

/** Installs ops as the current implementation for its lifetime, then restores the previous one. */
class ScopedFileOps
{
public:
    explicit ScopedFileOps(FileOps& ops);
    ~ScopedFileOps();
    ScopedFileOps(const ScopedFileOps&) = delete;
    ScopedFileOps& operator=(const ScopedFileOps&) = delete;

private:
    FileOps* m_previous;
};

/** Writes all bytes through ops.Write, resuming after short writes and EINTR; false with errno set on failure. */
bool WriteAll(FileOps& ops, int fd, const void* data, size_t size);

} // namespace util

#endif // VORN_UTIL_FILEOPS_H
