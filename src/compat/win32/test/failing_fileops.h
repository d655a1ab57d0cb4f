// The Windows file operations with failures injected on chosen calls.
#ifndef VORN_COMPAT_WIN32_TEST_FAILING_FILEOPS_H
#define VORN_COMPAT_WIN32_TEST_FAILING_FILEOPS_H

#include <compat/win32/winapi.h>
#include <util/fileops.h>

#include <cerrno>
#include <map>

class FailingFileOps final : public util::FileOps
{
public:
    enum class Op { OPEN, WRITE, SYNC, DATA_SYNC, RENAME, SYNC_DIRECTORY };

    /** The nth next call of op fails with err (and, for the syncs, the Win32 error ERROR_DISK_FULL). */
    void FailCall(Op op, int nth, int err = EIO) { m_failures[op] = {nth, err}; }

    int Open(const fs::path& path, int flags, mode_t mode) override
    {
        return Fails(Op::OPEN) ? -1 : m_real.Open(path, flags, mode);
    }
    std::FILE* OpenStream(const fs::path& path, const char* mode) override { return m_real.OpenStream(path, mode); }
    int StreamDescriptor(std::FILE* file) override { return m_real.StreamDescriptor(file); }
    int Close(int fd) override { return m_real.Close(fd); }
    ssize_t Write(int fd, const void* data, size_t size) override
    {
        return Fails(Op::WRITE) ? -1 : m_real.Write(fd, data, size);
    }
    int ChangeMode(int fd, mode_t mode) override { return m_real.ChangeMode(fd, mode); }
    int Sync(int fd) override { return Fails(Op::SYNC) ? -1 : m_real.Sync(fd); }
    int DataSync(int fd) override { return Fails(Op::DATA_SYNC) ? -1 : m_real.DataSync(fd); }
    int Truncate(int fd, uint64_t length) override { return m_real.Truncate(fd, length); }
    int Allocate(int fd, uint64_t offset, uint64_t length) override { return m_real.Allocate(fd, offset, length); }
    int Rename(const fs::path& from, const fs::path& to) override
    {
        return Fails(Op::RENAME) ? -1 : m_real.Rename(from, to);
    }
    int Unlink(const fs::path& path) override { return m_real.Unlink(path); }
    int SyncDirectory(const fs::path& directory) override
    {
        return Fails(Op::SYNC_DIRECTORY) ? -1 : m_real.SyncDirectory(directory);
    }
    uint64_t AvailableSpace(const fs::path& directory) override { return m_real.AvailableSpace(directory); }

private:
    struct Failure {
        int remaining;
        int err;
    };

    bool Fails(Op op)
    {
        auto it = m_failures.find(op);
        if (it == m_failures.end() || --it->second.remaining > 0) return false;
        errno = it->second.err;
        SetLastError(ERROR_DISK_FULL);
        m_failures.erase(it);
        return true;
    }

    util::Win32FileOps m_real;
    std::map<Op, Failure> m_failures;
};

#endif // VORN_COMPAT_WIN32_TEST_FAILING_FILEOPS_H
