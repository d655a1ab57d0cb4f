// A util::FileOps double for crash and failure tests. Every operation passes
// through to the real files; the double remembers what a power cut would
// keep and can make calls fail.
//
// Durability model (the conservative POSIX one):
// - a file's content is durable as of its last Sync/DataSync through the
//   double; a file first seen by the double counts as durable as it is, and
//   a file it saw created starts out durable as empty;
// - a directory entry created, renamed or removed through the double is
//   durable once the directory holding it (both directories for a rename)
//   was synced with SyncDirectory through the double.
// Syncs are only recorded, not passed to the disk: the model decides what a
// power cut keeps, and tests stay fast.
// PowerCut() puts every file back to its durable content, then undoes the
// entry changes that are not yet durable, newest first (created files are
// deleted, renames reversed with a replaced file restored, removed files
// restored), and forgets all pending state. Release every object that maps
// or holds one of the files before calling it.
//
// CrashAtCall(n) stands for a process killed just before its n-th
// state-changing call: that call and all later ones fail with EIO and change
// nothing, so the disk keeps the state of that moment for PowerCut().
//
// BeforeCall(op, n, action) runs action on the calling thread just before the
// n-th call of op (opens that may write, writes, syncs, renames), outside the
// double's lock: a test can hold a writer there while other threads run.
#ifndef VORN_TEST_UTIL_FAULT_FILEOPS_H
#define VORN_TEST_UTIL_FAULT_FILEOPS_H

#include <fs.h>
#include <util/fileops.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FaultInjectingFileOps final : public util::FileOps
{
public:
    enum class Op { OPEN, WRITE, SYNC, DATA_SYNC, TRUNCATE, ALLOCATE, RENAME, UNLINK, SYNC_DIRECTORY, AVAILABLE_SPACE, CLOSE };

    /** The n-th call of op from now on (1: the next one) fails with err and changes nothing. */
    void FailCall(Op op, int n, int err = EIO)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_failures.push_back({op, n, err});
    }

    /** Runs action just before the n-th call of op from now on (1: the next one). */
    void BeforeCall(Op op, int n, std::function<void()> action)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_hooks.push_back({op, n, std::move(action)});
    }

    /** The n-th state-changing call from now on (1: the next one) and every later one fail with EIO. */
    void CrashAtCall(int n)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_crash_at = m_calls + n;
    }

    /** State-changing calls seen so far (opens that may write, writes, syncs, truncations, allocations, renames, removals). */
    int StateChangingCalls() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_calls;
    }

    /** True once a CrashAtCall point was reached. */
    bool Crashed() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_crash_at && m_calls >= *m_crash_at;
    }

    /** AvailableSpace answers bytes instead of asking the file system; nullopt passes through again. */
    void SetAvailableSpace(std::optional<uint64_t> bytes)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_available = bytes;
    }

    /** Drops everything that is not durable (see above); crash point and pending failures are cleared. */
    void PowerCut()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (const auto& [path, content] : m_durable) {
            if (IsRegularFile(path)) WriteWhole(path, content);
        }
        for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
            switch (it->kind) {
            case Entry::CREATED:
                ::unlink(it->path.c_str());
                break;
            case Entry::RENAMED:
                if (::rename(it->path.c_str(), it->from.c_str()) != 0) throw std::runtime_error("PowerCut: cannot undo a rename");
                if (it->content) WriteWhole(it->path, *it->content);
                break;
            case Entry::REMOVED:
                WriteWhole(it->path, *it->content);
                break;
            }
        }
        m_durable.clear();
        m_pending.clear();
        m_fd_paths.clear();
        m_streams.clear();
        m_failures.clear();
        m_hooks.clear();
        m_crash_at.reset();
    }

    int Open(const fs::path& path, int flags, mode_t mode) override
    {
        const bool changing = (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
        if (changing) RunHook(Op::OPEN);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (changing && Fails(Op::OPEN)) return -1;
        const std::string p = Normal(path);
        const bool existed = Exists(p);
        Track(p);
        const int fd = ::open(p.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0) return -1;
        if (!existed && (flags & O_CREAT)) {
            m_durable[p] = "";
            m_pending.push_back({Entry::CREATED, p, "", std::nullopt, {Parent(p)}});
        }
        m_fd_paths[fd] = p;
        return fd;
    }

    std::FILE* OpenStream(const fs::path& path, const char* mode) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const int fd = Open(path, OpenFlags(mode), 0666);
        if (fd < 0) return nullptr;
        cookie_io_functions_t io{&CookieRead, &CookieWrite, &CookieSeek, &CookieClose};
        auto* cookie = new Cookie{this, fd};
        std::FILE* file = ::fopencookie(cookie, mode, io);
        if (!file) {
            delete cookie;
            ::close(fd);
            m_fd_paths.erase(fd);
            return nullptr;
        }
        m_streams[file] = fd;
        return file;
    }

    int StreamDescriptor(std::FILE* file) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_streams.find(file);
        return it != m_streams.end() ? it->second : ::fileno(file);
    }

    int Close(int fd) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_fd_paths.erase(fd);
        for (auto it = m_streams.begin(); it != m_streams.end();) {
            it = it->second == fd ? m_streams.erase(it) : std::next(it);
        }
        // The descriptor is released either way, as close(2) does when it reports an error.
        const int rc = ::close(fd);
        if (FailsNoCount(Op::CLOSE)) return -1;
        return rc;
    }

    ssize_t Write(int fd, const void* data, size_t size) override
    {
        RunHook(Op::WRITE);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(Op::WRITE)) return -1;
        return ::write(fd, data, size);
    }

    int ChangeMode(int fd, mode_t mode) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return ::fchmod(fd, mode);
    }
    int Sync(int fd) override { return SyncFile(Op::SYNC, fd); }
    int DataSync(int fd) override { return SyncFile(Op::DATA_SYNC, fd); }

    int Truncate(int fd, uint64_t length) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(Op::TRUNCATE)) return -1;
        return ::ftruncate(fd, static_cast<off_t>(length));
    }

    int Allocate(int fd, uint64_t offset, uint64_t length) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(Op::ALLOCATE)) return -1;
        return m_real.Allocate(fd, offset, length);
    }

    int Rename(const fs::path& from, const fs::path& to) override
    {
        RunHook(Op::RENAME);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(Op::RENAME)) return -1;
        const std::string f = Normal(from);
        const std::string t = Normal(to);
        Track(f);
        Track(t);
        std::optional<std::string> replaced;
        if (auto it = m_durable.find(t); it != m_durable.end()) replaced = it->second;
        if (::rename(f.c_str(), t.c_str()) != 0) return -1;
        if (f == t) return 0;
        m_durable.erase(t);
        if (auto it = m_durable.find(f); it != m_durable.end()) {
            m_durable[t] = it->second;
            m_durable.erase(it);
        }
        for (auto& [fd, p] : m_fd_paths) {
            if (p == t) p.clear();
            else if (p == f) p = t;
        }
        m_pending.push_back({Entry::RENAMED, t, f, replaced, {Parent(f), Parent(t)}});
        return 0;
    }

    int Unlink(const fs::path& path) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(Op::UNLINK)) return -1;
        const std::string p = Normal(path);
        Track(p);
        if (::unlink(p.c_str()) != 0) return -1;
        if (auto it = m_durable.find(p); it != m_durable.end()) {
            m_pending.push_back({Entry::REMOVED, p, "", it->second, {Parent(p)}});
            m_durable.erase(it);
        }
        for (auto& [fd, fp] : m_fd_paths) {
            if (fp == p) fp.clear();
        }
        return 0;
    }

    int SyncDirectory(const fs::path& directory) override
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(Op::SYNC_DIRECTORY)) return -1;
        const std::string d = Normal(directory);
        struct stat st;
        if (::stat(d.c_str(), &st) != 0) return -1;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return -1;
        }
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            it->dirs.erase(d);
            it = it->dirs.empty() ? m_pending.erase(it) : std::next(it);
        }
        return 0;
    }

    uint64_t AvailableSpace(const fs::path& directory) override
    {
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        if (FailsNoCount(Op::AVAILABLE_SPACE)) {
            throw fs::filesystem_error("space", directory, std::error_code(EIO, std::generic_category()));
        }
        if (m_available) return *m_available;
        lock.unlock();
        return m_real.AvailableSpace(directory);
    }

private:
    struct Entry {
        enum Kind { CREATED, RENAMED, REMOVED } kind;
        std::string path;                   //!< the entry created, renamed to, or removed
        std::string from;                   //!< RENAMED: the old name
        std::optional<std::string> content; //!< RENAMED: the durable content of a replaced file; REMOVED: of the removed file
        std::set<std::string> dirs;         //!< directories still to be synced
    };
    struct Failure {
        Op op;
        int remaining;
        int err;
    };
    struct Hook {
        Op op;
        int remaining;
        std::function<void()> action;
    };
    struct Cookie {
        FaultInjectingFileOps* ops;
        int fd;
    };

    static ssize_t CookieRead(void* c, char* buf, size_t size)
    {
        return ::read(static_cast<Cookie*>(c)->fd, buf, size);
    }
    static ssize_t CookieWrite(void* c, const char* buf, size_t size)
    {
        auto* cookie = static_cast<Cookie*>(c);
        // A stdio write must not report a partial write as success of nothing.
        return util::WriteAll(*cookie->ops, cookie->fd, buf, size) ? static_cast<ssize_t>(size) : -1;
    }
    static int CookieSeek(void* c, off64_t* offset, int whence)
    {
        const off64_t result = ::lseek64(static_cast<Cookie*>(c)->fd, *offset, whence);
        if (result < 0) return -1;
        *offset = result;
        return 0;
    }
    static int CookieClose(void* c)
    {
        auto* cookie = static_cast<Cookie*>(c);
        const int rc = cookie->ops->Close(cookie->fd);
        delete cookie;
        return rc;
    }

    static int OpenFlags(const char* mode)
    {
        const std::string m(mode);
        const bool plus = m.find('+') != std::string::npos;
        int flags = 0;
        switch (m.empty() ? 'r' : m[0]) {
        case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: flags = plus ? O_RDWR : O_RDONLY; break;
        }
        if (m.find('x') != std::string::npos) flags |= O_EXCL;
        return flags;
    }

    static std::string Normal(const fs::path& path)
    {
        fs::path n = fs::absolute(path).lexically_normal();
        if (n.has_relative_path() && n.filename().empty()) n = n.parent_path();
        return n.string();
    }
    static std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }

    static bool IsRegularFile(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    static bool Exists(const std::string& path)
    {
        struct stat st;
        return ::lstat(path.c_str(), &st) == 0;
    }

    static std::string ReadWhole(int fd)
    {
        // Through /proc so that a descriptor opened for writing only can be read too.
        const int rfd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
        if (rfd < 0) throw std::runtime_error("FaultInjectingFileOps: cannot read back a synced file");
        std::string content;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(rfd, buf, sizeof(buf))) > 0) content.append(buf, static_cast<size_t>(n));
        ::close(rfd);
        if (n < 0) throw std::runtime_error("FaultInjectingFileOps: cannot read back a synced file");
        return content;
    }
    static std::string ReadWhole(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("FaultInjectingFileOps: cannot read " + path);
        std::string content = ReadWhole(fd);
        ::close(fd);
        return content;
    }
    static void WriteWhole(const std::string& path, const std::string& content)
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0 || (!content.empty() && ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))) {
            throw std::runtime_error("FaultInjectingFileOps: cannot restore " + path);
        }
        ::close(fd);
    }

    /** Starts following a regular file not seen before: its present content counts as durable. */
    void Track(const std::string& path)
    {
        if (m_durable.count(path) || !IsRegularFile(path)) return;
        m_durable[path] = ReadWhole(path);
    }

    /** Runs the hook due at this call of op, outside the lock. */
    void RunHook(Op op)
    {
        std::function<void()> action;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            for (auto it = m_hooks.begin(); it != m_hooks.end(); ++it) {
                if (it->op == op && --it->remaining == 0) {
                    action = std::move(it->action);
                    m_hooks.erase(it);
                    break;
                }
            }
        }
        if (action) action();
    }

    bool FailsNoCount(Op op)
    {
        for (auto it = m_failures.begin(); it != m_failures.end(); ++it) {
            if (it->op == op && --it->remaining == 0) {
                errno = it->err;
                m_failures.erase(it);
                return true;
            }
        }
        return false;
    }

    /** Counts a state-changing call; true (errno set) when it must fail. */
    bool Fails(Op op)
    {
        ++m_calls;
        if (m_crash_at && m_calls >= *m_crash_at) {
            errno = EIO;
            return true;
        }
        return FailsNoCount(op);
    }

    int SyncFile(Op op, int fd)
    {
        RunHook(op);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (Fails(op)) return -1;
        struct stat st;
        if (::fstat(fd, &st) != 0) return -1;
        auto it = m_fd_paths.find(fd);
        if (it != m_fd_paths.end() && !it->second.empty()) m_durable[it->second] = ReadWhole(fd);
        return 0;
    }

    mutable std::recursive_mutex m_mutex;
    util::PosixFileOps m_real;
    std::map<std::string, std::string> m_durable; //!< path -> content a power cut leaves
    std::vector<Entry> m_pending;                  //!< entry changes not yet durable, oldest first
    std::map<int, std::string> m_fd_paths;         //!< open descriptor -> path ("" once renamed over or removed)
    std::map<std::FILE*, int> m_streams;
    std::vector<Failure> m_failures;
    std::vector<Hook> m_hooks;
    std::optional<int> m_crash_at;
    std::optional<uint64_t> m_available;
    int m_calls{0};
};

#endif // VORN_TEST_UTIL_FAULT_FILEOPS_H
