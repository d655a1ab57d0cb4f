#include <wallet/dbfactory.h>

#include <tinyformat.h>
#include <wallet/bdb.h>
#include <wallet/sqlite.h>

#include <optional>
#include <string>
#include <system_error>

namespace wallet {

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
    // A file another process holds is refused by that process's own lock
    // (the Berkeley DB environment's, SQLite's) with its message where the
    // lock reaches; a path it does not reach (a hard link in another
    // directory) is refused once the backend has opened without it.
    bool held_elsewhere = false;
    if (!claim.Take(data_file)) {
        if (!claim.HeldByAnotherProcess()) return refuse_loaded();
        held_elsewhere = true;
    }

    std::unique_ptr<WalletDatabase> database;
    if (*format == DatabaseKind::SQLite) {
        database = MakeSQLiteWalletDatabase(path, options, status, error);
    } else {
        database = MakeBerkeleyWalletDatabase(path, options, status, error);
    }
    if (!database) return nullptr;
    if (held_elsewhere) return refuse_loaded();
    // A file made by the opening is held from now on; a Berkeley DB file is
    // made by the first batch, which takes it then.
    if (claim.Held()) {
        database->m_file_claim.Adopt(claim);
    } else if (!database->m_file_claim.Take(data_file)) {
        return refuse_loaded();
    }
    return database;
}

} // namespace wallet
