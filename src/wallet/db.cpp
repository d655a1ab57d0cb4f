#include <wallet/db.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/time.h>

#include <atomic>
#include <map>
#include <system_error>

#include <sys/stat.h>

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
    const std::optional<FileIdentity> identity = IdentifyFile(path);
    if (!identity) return true;
    LOCK(g_claims_mutex);
    if (!g_claimed_files.emplace(*identity, 1).second) return false;
    m_identity = identity;
    return true;
}

void WalletFileClaim::Release()
{
    if (!m_identity) return;
    LOCK(g_claims_mutex);
    g_claimed_files.erase(*m_identity);
    m_identity.reset();
}

bool IsOpenWalletFile(const fs::path& path)
{
    if (const std::optional<FileIdentity> identity = IdentifyFile(path)) {
        LOCK(g_claims_mutex);
        if (g_claimed_files.count(*identity)) return true;
    }
    const BackendFileCheck check = g_backend_file_check.load();
    return check && check(path);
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
