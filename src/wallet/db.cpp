#include <wallet/db.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/time.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <system_error>

namespace wallet {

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

    if (*format == DatabaseKind::SQLite) return MakeSQLiteWalletDatabase(path, options, status, error);
    return MakeBerkeleyWalletDatabase(path, options, status, error);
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
