#include <wallet/db.h>

#include <logging.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <map>
#include <system_error>

#include <sys/stat.h>

namespace wallet {

namespace {

Mutex g_claims_mutex;
//! The data files held by open databases.
std::map<FileIdentity, int> g_claimed_files GUARDED_BY(g_claims_mutex);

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
    return IsBerkeleyEnvironmentFile(path);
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

std::unique_ptr<WalletDatabase> OpenWalletDatabase(const fs::path& path, const DatabaseOpenOptions& options,
                                                   DatabaseOpenStatus& status, bilingual_str& error)
{
    std::error_code ec;
    const fs::file_type path_type = fs::symlink_status(path, ec).type();
    if (ec && path_type != fs::file_type::not_found) {
        error = PlainBilingual(strprintf("Failed to access database path '%s': %s", fs::PathToString(path), ec.message()));
        status = DatabaseOpenStatus::BadPath;
        return nullptr;
    }

    fs::path env_directory;
    std::string file_name;
    SplitWalletPath(path, env_directory, file_name);
    const fs::path data_file = env_directory / file_name;
    // Only a regular file is a wallet file: opening a FIFO or a device would
    // block or read without end.
    const fs::file_type data_type = fs::status(data_file, ec).type();
    if (data_type != fs::file_type::regular && data_type != fs::file_type::not_found && data_type != fs::file_type::none) {
        error = PlainBilingual(strprintf("Failed to load database path '%s'. Data file '%s' is not a wallet file.",
                                         fs::PathToString(path), fs::PathToString(data_file)));
        status = DatabaseOpenStatus::BadFormat;
        return nullptr;
    }

    std::optional<DatabaseKind> format;
    if (path_type != fs::file_type::not_found) {
        if (HasBerkeleyWalletFile(path)) format = DatabaseKind::BerkeleyDB;
        if (HasSQLiteWalletFile(path)) {
            if (format) {
                error = PlainBilingual(strprintf("Failed to load database path '%s'. Data is in ambiguous format.", fs::PathToString(path)));
                status = DatabaseOpenStatus::BadFormat;
                return nullptr;
            }
            format = DatabaseKind::SQLite;
        }
    } else if (options.must_exist) {
        error = PlainBilingual(strprintf("Failed to load database path '%s'. Path does not exist.", fs::PathToString(path)));
        status = DatabaseOpenStatus::NotFound;
        return nullptr;
    }

    if (!format && options.must_exist) {
        error = PlainBilingual(strprintf("Failed to load database path '%s'. Data is not in recognized format.", fs::PathToString(path)));
        status = DatabaseOpenStatus::BadFormat;
        return nullptr;
    }

    if (format && options.must_be_new) {
        error = PlainBilingual(strprintf("Failed to create database path '%s'. Database already exists.", fs::PathToString(path)));
        status = DatabaseOpenStatus::AlreadyExists;
        return nullptr;
    }

    if (format && options.required_kind && *format != *options.required_kind) {
        error = PlainBilingual(strprintf("Failed to load database path '%s'. Data is not in required format.", fs::PathToString(path)));
        status = DatabaseOpenStatus::BadFormat;
        return nullptr;
    }

    // A new database is of the required kind, else Berkeley DB.
    if (!format) format = options.required_kind.value_or(DatabaseKind::BerkeleyDB);

    // One file, one database: another path to a file already open (a link,
    // a hard link, a linked directory) is refused as the same path would be.
    WalletFileClaim claim;
    auto refuse_loaded = [&] {
        fs::path shown = fs::absolute(env_directory, ec).lexically_normal();
        if (shown.has_relative_path() && shown.filename().empty()) shown = shown.parent_path();
        error = PlainBilingual(strprintf("Refusing to load database. Data file '%s' is already loaded.", fs::PathToString(shown / file_name)));
        status = DatabaseOpenStatus::AlreadyLoaded;
        return nullptr;
    };
    if (!claim.Take(data_file)) return refuse_loaded();

    std::unique_ptr<WalletDatabase> database;
    if (*format == DatabaseKind::SQLite) {
        database = MakeSQLiteWalletDatabase(path, options, status, error);
    } else {
        database = MakeBerkeleyWalletDatabase(path, options, status, error);
    }
    if (!database) return nullptr;
    // A file made by the opening is held from now on; a Berkeley DB file is
    // made by the first batch, which takes it then.
    if (claim.Held()) {
        database->m_file_claim.Adopt(claim);
    } else if (!database->m_file_claim.Take(data_file)) {
        return refuse_loaded();
    }
    return database;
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
