#include <wallet/db.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>
#include <util/system.h>
#include <util/time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef WIN32
#include <sys/file.h>
#include <unistd.h>
#endif

namespace wallet {

namespace {

Mutex g_claims_mutex;
//! The data files held by open databases.
std::map<FileIdentity, int> g_claimed_files GUARDED_BY(g_claims_mutex);

//! The backend's check for the files it keeps beside its open data files.
std::atomic<BackendFileCheck> g_backend_file_check{nullptr};

} // namespace

std::optional<FileIdentity> IdentifyFile(const fs::path& path)
{
#ifdef WIN32
    // The C library reports no inode numbers there.
    (void)path;
    return std::nullopt;
#else
    struct stat st {};
    if (::stat(fs::PathToString(path).c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
#endif
}

bool WalletFileClaim::Take(const fs::path& path)
{
    Release();
    m_held_elsewhere = false;
#ifdef WIN32
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    const int fd = -1;
#else
    // The descriptor comes first and names the file identified: a file put
    // in the path's place meanwhile is not the one locked.
    std::optional<FileIdentity> identity;
    const int fd = ::open(fs::PathToString(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        identity = FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    } else {
        identity = IdentifyFile(path); // no descriptor: held in this process only
    }
#endif
    if (!identity) {
        if (fd >= 0) ::close(fd);
        return true;
    }
    LOCK(g_claims_mutex);
    if (g_claimed_files.count(*identity)) {
        if (fd >= 0) ::close(fd);
        return false;
    }
#ifndef WIN32
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        m_held_elsewhere = true;
        return false;
    }
#endif
    g_claimed_files.emplace(*identity, 1);
    m_identity = identity;
    m_lock_fd = fd;
    return true;
}

void WalletFileClaim::Release()
{
    if (m_identity) {
        LOCK(g_claims_mutex);
        g_claimed_files.erase(*m_identity);
        m_identity.reset();
    }
#ifndef WIN32
    CloseLockHolder(m_lock_fd);
#endif
    m_lock_fd = -1;
}

namespace {

#ifndef WIN32
/** Whether another open file holds a lock on the file at path: a claim's flock(), or a byte-range lock (SQLite's). */
bool LockedElsewhere(const fs::path& path)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const int fd = ::open(fs::PathToString(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!locked) {
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        probe.l_start = 0;
        probe.l_len = 0;
        locked = ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    }
    CloseLockHolder(fd); // this process holds no byte-range lock on it: the caller checked its own files first
    return locked;
}

/** Whether another process holds the Berkeley DB environment of directory (its ".walletlock"). */
bool ForeignEnvironment(const fs::path& directory)
{
    const fs::path lock_file = directory / ".walletlock";
    std::error_code ec;
    if (!fs::is_regular_file(lock_file, ec)) return false;
    // Closing a descriptor of a file drops every byte-range lock this process
    // holds on it: this process's own lock is never probed.
    if (HoldsDirectoryLockFile(lock_file)) return false;
    return LockedElsewhere(lock_file);
}

/** Why writing at path would touch a wallet file another process holds; empty when it would not. */
std::string ForeignHolder(const fs::path& resolved, const std::optional<fs::path>& journal_of)
{
    const std::string name = fs::PathToString(resolved.filename());
    const fs::path parent = resolved.parent_path();
    if (LockedElsewhere(resolved)) return "a wallet file another process holds";
    if (journal_of && LockedElsewhere(*journal_of)) return "the journal of a wallet file another process holds";
    // The files a Berkeley DB environment keeps beside its data files.
    if (fs::PathToString(parent.filename()) == "database" && ForeignEnvironment(parent.parent_path())) {
        return "a log file of a wallet environment another process holds";
    }
    if ((name == ".walletlock" || name == "db.log" || name.rfind("__db.", 0) == 0) && ForeignEnvironment(parent)) {
        return "a file of a wallet environment another process holds";
    }
    return "";
}
#endif

} // namespace

bool IsOpenWalletFile(const fs::path& path, std::string* why)
{
    auto refuse = [why](const std::string& reason) {
        if (why) *why = reason;
        return true;
    };
    auto claimed = [](const fs::path& file) {
        const std::optional<FileIdentity> identity = IdentifyFile(file);
        if (!identity) return false;
        LOCK(g_claims_mutex);
        return g_claimed_files.count(*identity) > 0;
    };
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec || resolved.empty()) resolved = path;
    // An SQLite file's journal is replayed into the file: it is part of it.
    std::optional<fs::path> journal_of;
    const std::string name = fs::PathToString(resolved.filename());
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const size_t length = std::strlen(suffix);
        if (name.size() > length && name.compare(name.size() - length, length, suffix) == 0) {
            journal_of = resolved.parent_path() / name.substr(0, name.size() - length);
        }
    }
    if (claimed(resolved) || (journal_of && claimed(*journal_of))) return refuse("a file of a loaded wallet");
    const BackendFileCheck check = g_backend_file_check.load();
    if (check && check(path)) return refuse("a file of a loaded wallet");
#ifndef WIN32
    // This process's own files are ruled out above: probing one could drop a lock it holds.
    if (const std::string holder = ForeignHolder(resolved, journal_of); !holder.empty()) return refuse(holder);
#endif
    return false;
}

void WalletDatabase::LatchWriteFailure(const std::string& what)
{
    if (m_write_failed.exchange(true)) return;
    LogFormatted("%s: %s failed; no further writes to this wallet until it is loaded again\n", StorePath(), what);
}

void SetBackendFileCheck(BackendFileCheck check)
{
    g_backend_file_check = check;
}

void SplitWalletPath(const fs::path& wallet_path, fs::path& env_directory, std::string& database_filename)
{
    std::error_code ec;
    if (fs::is_regular_file(wallet_path, ec)) {
        // A data file named directly: its directory holds the environment.
        env_directory = wallet_path.parent_path();
        database_filename = fs::PathToString(wallet_path.filename());
    } else {
        env_directory = wallet_path;
        database_filename = "wallet.dat";
    }
}

std::unique_ptr<WalletDatabase> MakeDummyWalletDatabase()
{
    return std::make_unique<DummyDatabase>();
}

void FlushIdleWalletDatabases(Span<WalletDatabase* const> databases)
{
    static std::atomic<bool> running{false};
    if (running.exchange(true)) return;

    for (WalletDatabase* database : databases) {
        const uint32_t counter = database->update_counter.load();
        if (database->last_seen_counter != counter) {
            database->last_seen_counter = counter;
            database->last_change_time = GetTime();
        }
        if (database->last_flushed_counter != counter && GetTime() - database->last_change_time > 1) {
            if (database->FlushIfIdle()) database->last_flushed_counter = counter;
        }
    }
    running = false;
}

} // namespace wallet
