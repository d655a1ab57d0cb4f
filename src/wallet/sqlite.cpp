/*
 * Stores a wallet as key and value blobs in one SQLite table, held under an exclusive lock while
 * open. A SQLiteDatabase owns the connection: its constructor sets up the library and opens the
 * file, and closing finalizes the kept statements before the connection goes. SQLiteBatch does the
 * reads and writes through five prepared statements, which it takes from the database's spare sets
 * and gives back when finished. Transactions belong either to a batch or to a durable run of the
 * database, and SQLite's autocommit state tells both whether one is open. The functions at the end
 * open a wallet directory and recognise a wallet file.
 */
#include <wallet/sqlite.h>

#include <chainparams.h>
#include <logging.h>
#include <support/cleanse.h>
#include <sync.h>
#include <tinyformat.h>
#include <util/fs_helpers.h>

#include <sqlite3.h>

#include <cassert>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <vector>
#include <system_error>

namespace wallet {

// Stamped into a new file as user_version and required by Verify. SQLite also reports 0 for a file
// in which user_version was never set.
static constexpr int32_t WALLET_SCHEMA_VERSION = 0;

namespace {

// Guards the count and, with it, the configuring, initialising and shutting down of the library,
// which act on the whole process.
Mutex g_sqlite_mutex;
// The step from 0 to 1 configures the library and the step back to 0 shuts it down, so each
// increment needs exactly one decrement, also when a constructor fails.
int g_sqlite_count = 0; //!< live SQLiteDatabase objects, under g_sqlite_mutex

// Called by SQLite itself for its own diagnostics, once the first database has registered it.
void ErrorLogCallback(void* arg, int code, const char* msg)
{
    // The hook is registered with a null context.
    assert(arg == nullptr);
    LogFormatted("SQLite Error. Code: %d. Message: %s\n", code, msg);
}

/** Binds the blob without copying it; the caller keeps it alive until the statement is reset. */
bool BindBlobToStatement(sqlite3_stmt* stmt, int index, Span<const char> blob, const char* caller, const char* what)
{
    // An empty blob is bound as an empty one, not as NULL (the columns are NOT NULL).
    static const char empty{0};
    const int res = sqlite3_bind_blob(stmt, index, blob.data() ? static_cast<const void*>(blob.data()) : &empty,
                                      int(blob.size()), SQLITE_STATIC);
    if (res != SQLITE_OK) {
        // The what text goes in front of "statement": "key to " gives "Unable to bind key to
        // statement", and an empty text gives "Unable to bind statement".
        LogFormatted("%s: Unable to bind %sstatement: %s\n", caller, what, sqlite3_errstr(res));
        // If the second parameter fails, the first is still bound to the caller's memory. Clearing
        // both leaves no pointer to it in a statement that will be used again.
        sqlite3_clear_bindings(stmt);
        sqlite3_reset(stmt);
        return false;
    }
    return true;
}

/** Runs statement text on the connection; the library's result code. */
int ExecStatement(sqlite3* db, const std::string& text)
{
    return sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
}

std::optional<int> ReadPragmaInt(sqlite3* db, const std::string& key, const std::string& description, bilingual_str& error)
{
    std::string stmt_text = strprintf("PRAGMA %s", key);
    sqlite3_stmt* pragma_read_stmt{nullptr};
    int ret = sqlite3_prepare_v2(db, stmt_text.c_str(), -1, &pragma_read_stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(pragma_read_stmt);
        error = PlainBilingual(strprintf("SQLiteDatabase: Failed to prepare the statement to fetch %s: %s", description, sqlite3_errstr(ret)));
        return std::nullopt;
    }
    ret = sqlite3_step(pragma_read_stmt);
    if (ret != SQLITE_ROW) {
        sqlite3_finalize(pragma_read_stmt);
        error = PlainBilingual(strprintf("SQLiteDatabase: Failed to fetch %s: %s", description, sqlite3_errstr(ret)));
        return std::nullopt;
    }
    // Taken before the finalize, which discards the row.
    const int result = sqlite3_column_int(pragma_read_stmt, 0);
    sqlite3_finalize(pragma_read_stmt);
    return result;
}

} // namespace

// Packs the network's four message start bytes with the first one highest: bytes 01 02 03 04 give
// 0x01020304. SQLite stores the application id big-endian, so the file holds the bytes in their
// network order, which is what IsSQLiteFile compares. A wallet of a network with other start bytes
// therefore fails Verify.
uint32_t SQLiteApplicationId()
{
    const auto& start = Params().MessageStart();
    return (uint32_t(start[0]) << 24) | (uint32_t(start[1]) << 16) | (uint32_t(start[2]) << 8) | uint32_t(start[3]);
}

// Counts the object, sets up the library if it is the first, then opens the file. Either the
// object is complete and connected afterwards, or the constructor throws with its count taken
// back.
SQLiteDatabase::SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path)
    : m_dir_path(fs::PathToString(dir_path)), m_file_path(fs::PathToString(file_path))
{
    {
        // Held for this block only: Cleanup takes the same mutex, and it can run from the handler
        // below.
        LOCK(g_sqlite_mutex);
        LogFormatted("Using SQLite Version %s\n", sqlite3_libversion());
        LogFormatted("Using wallet %s\n", MaskLogField(m_dir_path));

        if (++g_sqlite_count == 1) {
            // Only the first database of the process configures the library.
            int ret = sqlite3_config(SQLITE_CONFIG_LOG, ErrorLogCallback, nullptr);
            if (ret != SQLITE_OK) {
                // No destructor runs for a constructor that throws, so the count is taken back
                // here. The next database then counts as the first again and repeats the
                // configuration.
                --g_sqlite_count;
                throw std::runtime_error(strprintf("SQLiteDatabase: Failed to setup error log: %s\n", sqlite3_errstr(ret)));
            }
            ret = sqlite3_config(SQLITE_CONFIG_SERIALIZED);
            if (ret != SQLITE_OK) {
                --g_sqlite_count;
                throw std::runtime_error(strprintf("SQLiteDatabase: Failed to configure serialized threading mode: %s\n", sqlite3_errstr(ret)));
            }
        }
        // Must come after the configuration, which SQLite refuses once it is initialised. For
        // later databases the call has no further effect.
        const int ret = sqlite3_initialize();
        if (ret != SQLITE_OK) {
            --g_sqlite_count;
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to initialize SQLite: %s\n", sqlite3_errstr(ret)));
        }
    }

    try {
        OpenStore();
    } catch (const std::runtime_error&) {
        // Closes a connection that OpenStore may have left half set up and drops the count, as the
        // destructor will not run. The error then goes on to whoever is opening the wallet.
        Cleanup();
        throw;
    }
}

// Shared by the destructor and the failed constructor. It must not throw, so a failed close is
// logged, and the count goes down either way.
void SQLiteDatabase::Cleanup() noexcept
{
    try {
        CloseStore();
    } catch (const std::exception& e) {
        LogFormatted("%s", e.what());
    }

    LOCK(g_sqlite_mutex);
    // The last database out shuts the library down; a database opened later starts again from the
    // configuration step.
    if (--g_sqlite_count == 0) {
        const int ret = sqlite3_shutdown();
        if (ret != SQLITE_OK) LogFormatted("SQLiteDatabase: Failed to shutdown SQLite: %s\n", sqlite3_errstr(ret));
    }
}

SQLiteDatabase::~SQLiteDatabase()
{
    Cleanup();
}

// Opens the connection, takes the exclusive lock, sets the sync and journal modes, creates the
// table in a new file and ends in write-ahead mode. Each failure throws and leaves m_db as it is;
// the constructor's handler closes it.
void SQLiteDatabase::OpenStore()
{
    int ret;
    // A connection that is open already is kept, and the settings below are applied to it again.
    if (!m_db) {
        CreateDirectoriesIfMissing(fs::PathFromString(m_dir_path));
        ret = sqlite3_open_v2(m_file_path.c_str(), &m_db, SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (ret != SQLITE_OK) {
            sqlite3_close(m_db); // a failed open may still hand out a handle
            m_db = nullptr;
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to open database: %s\n", sqlite3_errstr(ret)));
        }
    }

    // SQLite falls back to a read-only open when the file may not be written, so the successful
    // open above proves nothing about writing. A nonzero result also covers -1, for an unknown
    // database name.
    if (sqlite3_db_readonly(m_db, "main") != 0) {
        throw std::runtime_error("SQLiteDatabase: Database opened in readonly mode but read-write permissions are needed");
    }

    // The lock taken by this transaction is held until the connection closes.
    ret = ExecStatement(m_db, "PRAGMA locking_mode = exclusive");
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Unable to change database locking mode to exclusive: %s\n", sqlite3_errstr(ret)));
    }
    ret = ExecStatement(m_db, "BEGIN EXCLUSIVE TRANSACTION");
    if (ret == SQLITE_BUSY || ret == SQLITE_LOCKED) {
        throw std::runtime_error("SQLiteDatabase: Unable to obtain an exclusive lock on the database, is it being used by another vornd?\n");
    }
    if (ret != SQLITE_OK) {
        // The first read of the file failed: it is no database (a damaged header page, say), not a busy one.
        throw std::runtime_error(strprintf("SQLiteDatabase: The file cannot be read as a database: %s\n", sqlite3_errstr(ret)));
    }
    // Ends the transaction but not the lock, which the exclusive locking mode retains.
    ret = ExecStatement(m_db, "COMMIT");
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Unable to end exclusive lock transaction: %s\n", sqlite3_errstr(ret)));
    }

    // Has an effect only where the system offers a full flush beyond an ordinary fsync, as macOS
    // does.
    ret = ExecStatement(m_db, "PRAGMA fullfsync = true");
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to enable fullfsync: %s\n", sqlite3_errstr(ret)));
    }
    // The file is made and read in rollback-journal mode; the write-ahead log is selected below.
    ret = ExecStatement(m_db, "PRAGMA journal_mode = DELETE");
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to select the rollback journal: %s\n", sqlite3_errstr(ret)));
    }
    // The normal state of the connection. BeginUnsyncedWrites lowers it for a while and
    // EndUnsyncedWrites must return to it.
    ret = ExecStatement(m_db, "PRAGMA synchronous = FULL");
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to select full synchronous writes: %s\n", sqlite3_errstr(ret)));
    }

    bool table_exists;
    sqlite3_stmt* check_main_stmt{nullptr};
    ret = sqlite3_prepare_v2(m_db, "SELECT name FROM sqlite_master WHERE type='table' AND name='main'", -1, &check_main_stmt, nullptr);
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to prepare statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }
    ret = sqlite3_step(check_main_stmt);
    // Finalize reports the error of the last step again, so a failed step ends here in most cases.
    // A step that gave a row or no row passes, and ret still holds which of the two it was.
    if (sqlite3_finalize(check_main_stmt) != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to finalize statement checking table existence: %s\n", sqlite3_errstr(ret)));
    }
    // No row means that the file has no table named main and is treated as new.
    if (ret == SQLITE_DONE) {
        table_exists = false;
    } else if (ret == SQLITE_ROW) {
        table_exists = true;
    } else {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to execute statement to check table existence: %s\n", sqlite3_errstr(ret)));
    }

    // Only a new file is stamped. An existing one keeps its application id and schema version, so
    // that Verify can tell a file of another network or schema.
    if (!table_exists) {
        // The primary key makes a plain INSERT of an existing key fail, which WriteKey relies on
        // when it must not overwrite.
        ret = ExecStatement(m_db, "CREATE TABLE main(key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL)");
        if (ret != SQLITE_OK) {
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to create new database: %s\n", sqlite3_errstr(ret)));
        }
        const int32_t app_id = int32_t(SQLiteApplicationId());
        ret = ExecStatement(m_db, strprintf("PRAGMA application_id = %d", app_id));
        if (ret != SQLITE_OK) {
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to set the application id: %s\n", sqlite3_errstr(ret)));
        }
        ret = ExecStatement(m_db, strprintf("PRAGMA user_version = %d", WALLET_SCHEMA_VERSION));
        if (ret != SQLITE_OK) {
            throw std::runtime_error(strprintf("SQLiteDatabase: Failed to set the wallet schema version: %s\n", sqlite3_errstr(ret)));
        }
    }

    // While the connection is open, commits go to a write-ahead log beside
    // the file: with full synchronous writes a commit is one sync of the log,
    // where the rollback journal syncs four times. The exclusive lock keeps
    // the log's index in this process's memory (no shared-memory file). The
    // header page, with the application id, is in the data file already, and
    // CloseStore returns the file to the rollback journal, so a closed wallet
    // file is the same as ever; after a crash the library replays the log on
    // the next open.
    ret = ExecStatement(m_db, "PRAGMA journal_mode = WAL");
    if (ret != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to select the write-ahead log: %s\n", sqlite3_errstr(ret)));
    }
}

// Checks the cheap header fields first, then has SQLite walk the whole file. It returns at the
// first wrong header field, but gathers all the problems that the integrity check reports.
bool SQLiteDatabase::Verify(bilingual_str& error)
{
    assert(m_db);
    error = bilingual_str{}; // the result is whether it stays empty

    const auto read_app_id = ReadPragmaInt(m_db, "application_id", "the application id", error);
    if (!read_app_id) return false;
    const uint32_t app_id = uint32_t(*read_app_id);
    const uint32_t expected = SQLiteApplicationId();
    if (app_id != expected) {
        error = strprintf(TranslateText("SQLiteDatabase: Unexpected application id. Expected %u, got %u"), expected, app_id);
        return false;
    }

    const auto read_user_ver = ReadPragmaInt(m_db, "user_version", "sqlite wallet schema version", error);
    if (!read_user_ver) return false;
    const int32_t user_ver = *read_user_ver;
    if (user_ver != WALLET_SCHEMA_VERSION) {
        error = strprintf(TranslateText("SQLiteDatabase: Unknown sqlite wallet schema version %d. Only version %d is supported"),
                          user_ver, WALLET_SCHEMA_VERSION);
        return false;
    }

    sqlite3_stmt* stmt{nullptr};
    int ret = sqlite3_prepare_v2(m_db, "PRAGMA integrity_check", -1, &stmt, nullptr);
    if (ret != SQLITE_OK) {
        sqlite3_finalize(stmt);
        error = strprintf(TranslateText("SQLiteDatabase: Failed to prepare statement to verify database: %s"), sqlite3_errstr(ret));
        return false;
    }
    // An intact file gives the single row "ok". A damaged one gives a row per problem, and the
    // rows are joined under one heading: rows A and B give the heading line, then A, then B, each
    // on its own line.
    while (true) {
        ret = sqlite3_step(stmt);
        if (ret == SQLITE_DONE) break;
        if (ret != SQLITE_ROW) {
            error = strprintf(TranslateText("SQLiteDatabase: Failed to execute statement to verify database: %s"), sqlite3_errstr(ret));
            break;
        }
        const char* msg = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        if (!msg) {
            error = strprintf(TranslateText("SQLiteDatabase: Failed to read database verification error: %s"), sqlite3_errstr(ret));
            break;
        }
        const std::string str_msg(msg);
        if (str_msg == "ok") continue;
        // The heading is added for the first problem only, while error is still empty.
        if (error.empty()) error = TranslateText("Failed to verify database") + PlainBilingual("\n");
        error += PlainBilingual(strprintf("%s\n", str_msg));
    }
    sqlite3_finalize(stmt);
    return error.empty();
}

// Batches of this database are not counted, so this call and RemoveRef are programming errors and
// stop at the assert.
void SQLiteDatabase::AddRef()
{
    assert(false && "SQLiteDatabase keeps no batch count");
}

void SQLiteDatabase::RemoveRef()
{
    assert(false && "SQLiteDatabase keeps no batch count");
}

// The argument is ignored. SQLite refuses VACUUM inside an open transaction, so a call during a
// durable run or a batch's transaction returns false.
bool SQLiteDatabase::Rewrite(const char*)
{
    // VACUUM rebuilds the file compactly inside one transaction.
    if (ExecStatement(m_db, "VACUUM") != SQLITE_OK) return false;
    // The rebuilt pages go from the log into the file and the log is emptied:
    // neither keeps a page of the file as it was before.
    return ExecStatement(m_db, "PRAGMA wal_checkpoint(TRUNCATE)") == SQLITE_OK;
}

// Writes a full copy of the database to dest by way of memory. On failure it returns false and, if
// error is not null, stores the reason there; each exit frees what was acquired up to that point.
bool SQLiteDatabase::CopyTo(const std::string& dest, std::string* error)
{
    // Logs, passes on the reason and returns false, so that each failing exit can be a single
    // return.
    const auto fail = [&](const std::string& why) {
        LogFormatted("%s: Unable to backup: %s\n", "Backup", why);
        if (error) *error = why;
        return false;
    };
    // Replacing the open file would leave this connection writing to an unlinked one.
    std::error_code same_error;
    // If dest does not exist yet, this sets same_error and returns false, and the backup goes on;
    // the error code is not looked at.
    if (fs::equivalent(fs::PathFromString(m_file_path), fs::PathFromString(dest), same_error)) {
        return fail("the destination is the wallet file itself");
    }
    if (fs::is_directory(fs::PathFromString(dest), same_error)) return fail("the destination is a directory");
    if (std::string why; IsOpenWalletFile(fs::PathFromString(dest), &why)) return fail("the destination is " + why);
    // The pages go into an in-memory copy first, so that the file written is
    // complete and in place in one rename: an interrupted backup leaves an
    // older file of the same name whole.
    sqlite3* memory_db = nullptr;
    int res = sqlite3_open(":memory:", &memory_db);
    if (res != SQLITE_OK) {
        sqlite3_close(memory_db);
        return fail(sqlite3_errstr(res));
    }
    sqlite3_backup* backup = sqlite3_backup_init(memory_db, "main", m_db, "main");
    if (!backup) {
        const std::string why = sqlite3_errmsg(m_db);
        sqlite3_close(memory_db);
        return fail(why);
    }
    // The count of -1 copies all pages in one step, so SQLITE_DONE is the only good result;
    // SQLITE_OK would mean that pages remain.
    res = sqlite3_backup_step(backup, -1);
    if (res != SQLITE_DONE) {
        sqlite3_backup_finish(backup);
        sqlite3_close(memory_db);
        return fail(sqlite3_errstr(res));
    }
    res = sqlite3_backup_finish(backup);
    if (res != SQLITE_OK) {
        sqlite3_close(memory_db);
        return fail(sqlite3_errstr(res));
    }

    sqlite3_int64 size = 0;
    // With flags of 0 SQLite returns a newly allocated image of the whole database, owned by this
    // function and released with sqlite3_free.
    unsigned char* bytes = sqlite3_serialize(memory_db, "main", &size, 0);
    if (!bytes) {
        sqlite3_close(memory_db);
        return fail("cannot read the copy");
    }
    // The file mode lets only the owner read and write the backup.
    const AtomicWriteResult result = WriteFileAtomically(fs::PathFromString(dest), Span<const unsigned char>(bytes, size_t(size)), {}, mode_t{0600});
    // The buffer holds every record of the wallet, so it is wiped before it is freed, whether or
    // not the write succeeded.
    memory_cleanse(bytes, size_t(size));
    sqlite3_free(bytes);
    sqlite3_close(memory_db);
    if (!result) return fail(result.error);
    return true;
}

// Hands over the set kept last, and with it the ownership of its five statements. When none is
// kept, set is left untouched and the batch prepares its own.
bool SQLiteDatabase::TakeSpareStatements(StatementSet& set)
{
    LOCK(m_spare_mutex);
    if (m_spare_statements.empty()) return false;
    set = m_spare_statements.back();
    m_spare_statements.pop_back();
    return true;
}

// True means that the database now owns the statements. On false they still belong to the caller,
// which must finalize them. They must arrive reset and with no bindings, because the next batch
// uses them as they are.
bool SQLiteDatabase::KeepSpareStatements(const StatementSet& set)
{
    //! More sets than batches ever open at once are not kept.
    static constexpr size_t MAX_SPARE_SETS{8};
    LOCK(m_spare_mutex);
    if (m_spare_statements.size() >= MAX_SPARE_SETS) return false;
    m_spare_statements.push_back(set);
    return true;
}

// Must run before the connection closes, and after it no set is left to take.
void SQLiteDatabase::FinalizeSpareStatements()
{
    LOCK(m_spare_mutex);
    for (const StatementSet& set : m_spare_statements) {
        for (sqlite3_stmt* stmt : set) sqlite3_finalize(stmt);
    }
    m_spare_statements.clear();
}

// Runs BEGIN, COMMIT or ROLLBACK through a statement that is prepared at its first use and kept
// until FinalizeTransactionStatements. Returns SQLITE_OK or the library's error code, and
// SQLITE_MISUSE when there is no connection.
int SQLiteDatabase::RunTransactionStep(TransactionStep step)
{
    // Indexed by the value of step, so the texts must stay in the order of the enumerators.
    static constexpr const char* TEXTS[]{"BEGIN TRANSACTION", "COMMIT TRANSACTION", "ROLLBACK TRANSACTION"};
    if (!m_db) return SQLITE_MISUSE;
    LOCK(m_transaction_mutex);
    // A reference, so that the prepared statement is stored in the slot and found there by the
    // next call.
    sqlite3_stmt*& stmt = m_transaction_statements[size_t(step)];
    if (!stmt) {
        const int res = sqlite3_prepare_v2(m_db, TEXTS[size_t(step)], -1, &stmt, nullptr);
        if (res != SQLITE_OK) {
            stmt = nullptr;
            return res;
        }
    }
    const int res = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    // A finished step reports SQLITE_DONE; it is turned into SQLITE_OK so that callers have one
    // success code to test.
    return res == SQLITE_DONE ? SQLITE_OK : res;
}

void SQLiteDatabase::FinalizeTransactionStatements()
{
    LOCK(m_transaction_mutex);
    for (sqlite3_stmt*& stmt : m_transaction_statements) {
        sqlite3_finalize(stmt);
        // The empty slot makes RunTransactionStep prepare the statement afresh if the connection
        // is opened again.
        stmt = nullptr;
    }
}

// The order matters: the hook runs while the connection still works, then the kept statements go,
// then the log is folded into the file, and the close comes last.
void SQLiteDatabase::CloseStore()
{
    RunBeforeClose();
    // Statements kept for later batches would hold the connection open.
    FinalizeSpareStatements();
    FinalizeTransactionStatements();
    // Checkpoints the log into the file and removes it: the closed file needs no log beside it.
    if (m_db && ExecStatement(m_db, "PRAGMA journal_mode = DELETE") != SQLITE_OK) {
        LogFormatted("SQLiteDatabase: Failed to return to the rollback journal at close: %s\n", sqlite3_errmsg(m_db));
    }
    // Returns busy while a statement is still unfinalized, for instance one of a live batch; m_db
    // then stays set. With a null m_db the call does nothing and succeeds.
    const int res = sqlite3_close(m_db);
    if (res != SQLITE_OK) {
        throw std::runtime_error(strprintf("SQLiteDatabase: Failed to close database: %s\n", sqlite3_errstr(res)));
    }
    m_db = nullptr;
}

std::unique_ptr<DatabaseBatch> SQLiteDatabase::NewBatch(bool)
{
    // The batch's statements keep the connection alive until it is finished.
    return std::make_unique<SQLiteBatch>(*this);
}

// --- batch ----------------------------------------------------------------

SQLiteBatch::SQLiteBatch(SQLiteDatabase& database) : m_database(database)
{
    assert(m_database.m_db);
    SQLiteDatabase::StatementSet spare;
    if (m_database.TakeSpareStatements(spare)) {
        // The positions must match the set that Finish builds: read, insert, overwrite, delete,
        // cursor. A swapped pair would run the wrong SQL without any error here.
        m_read_stmt = spare[0];
        m_insert_stmt = spare[1];
        m_overwrite_stmt = spare[2];
        m_delete_stmt = spare[3];
        m_cursor_stmt = spare[4];
        return;
    }
    SetupSQLStatements();
}

// Prepares each statement whose slot is null. Either all five are ready afterwards, or it throws
// with none left.
void SQLiteBatch::SetupSQLStatements()
{
    const std::vector<std::pair<sqlite3_stmt**, const char*>> statements{
        {&m_read_stmt, "SELECT value FROM main WHERE key = ?"},
        {&m_insert_stmt, "INSERT INTO main VALUES(?, ?)"},
        {&m_overwrite_stmt, "INSERT or REPLACE into main values(?, ?)"},
        {&m_delete_stmt, "DELETE FROM main WHERE key = ?"},
        {&m_cursor_stmt, "SELECT key, value FROM main"},
    };
    for (const auto& [stmt_prepared, stmt_text] : statements) {
        if (*stmt_prepared == nullptr) {
            const int res = sqlite3_prepare_v2(m_database.m_db, stmt_text, -1, stmt_prepared, nullptr);
            if (res != SQLITE_OK) {
                const bool cursor = stmt_prepared == &m_cursor_stmt;
                // Statements prepared so far are finalized by the destructor that never runs: do it here.
                Finish();
                throw std::runtime_error(strprintf(cursor ? "SQLiteDatabase: Failed to setup SQL statements : %s\n"
                                                          : "SQLiteDatabase: Failed to setup SQL statements: %s\n",
                                                   sqlite3_errstr(res)));
            }
        }
    }
}

// Rolls back a transaction this batch began and left open, then passes its statements on or
// finalizes them. All five slots are null afterwards, so a second call finds nothing to do.
void SQLiteBatch::Finish()
{
    // A transaction of a durable run, or of another batch, is not this batch's to end.
    if (m_owns_transaction && m_database.m_db && sqlite3_get_autocommit(m_database.m_db) == 0) {
        if (AbortAtomicWrite()) {
            LogFormatted("SQLiteBatch: Batch closed unexpectedly without the transaction being explicitly committed or aborted\n");
        } else {
            LogFormatted("SQLiteBatch: Batch closed and failed to abort transaction\n");
        }
    }

    // Whole sets of statements go on to the next batch of the connection.
    if (m_read_stmt && m_insert_stmt && m_overwrite_stmt && m_delete_stmt && m_cursor_stmt && m_database.m_db) {
        const SQLiteDatabase::StatementSet set{m_read_stmt, m_insert_stmt, m_overwrite_stmt, m_delete_stmt, m_cursor_stmt};
        // A statement in mid-read would hold its read open, and old bindings would point to memory
        // that is gone, so both are cleared before another batch can take the set.
        for (sqlite3_stmt* stmt : set) {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
        m_cursor_init = false;
        if (m_database.KeepSpareStatements(set)) {
            // The database owns the statements now; a pointer kept here could lead to a second
            // finalize.
            m_read_stmt = m_insert_stmt = m_overwrite_stmt = m_delete_stmt = m_cursor_stmt = nullptr;
            return;
        }
    }
    // Reached with an incomplete set after a failed setup, with no connection, or when enough
    // spare sets are kept. Finalizing a null slot is harmless.
    const std::vector<std::pair<sqlite3_stmt**, const char*>> statements{
        {&m_read_stmt, "read"},
        {&m_insert_stmt, "insert"},
        {&m_overwrite_stmt, "overwrite"},
        {&m_delete_stmt, "delete"},
        {&m_cursor_stmt, "cursor"},
    };
    for (const auto& [stmt_prepared, stmt_description] : statements) {
        const int res = sqlite3_finalize(*stmt_prepared);
        if (res != SQLITE_OK) {
            LogFormatted("SQLiteBatch: Batch closed but could not finalize %s statement: %s\n", stmt_description, sqlite3_errstr(res));
        }
        *stmt_prepared = nullptr;
    }
}

// False stands both for an absent key and for a failed read; only the failure is logged. value is
// written to only when a row is found.
bool SQLiteBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    if (!m_database.m_db) return false;
    assert(m_read_stmt);

    // SQLite counts parameters from 1 but result columns from 0, hence the 0 in the column calls
    // below.
    if (!BindBlobToStatement(m_read_stmt, 1, key, __func__, "")) return false;
    const int res = sqlite3_step(m_read_stmt);
    if (res != SQLITE_ROW) {
        if (res != SQLITE_DONE) {
            LogFormatted("%s: Unable to execute statement: %s\n", __func__, sqlite3_errstr(res));
        }
        sqlite3_clear_bindings(m_read_stmt);
        sqlite3_reset(m_read_stmt);
        return false;
    }
    const char* data = reinterpret_cast<const char*>(sqlite3_column_blob(m_read_stmt, 0));
    const int data_size = sqlite3_column_bytes(m_read_stmt, 0);
    // The blob belongs to the statement and is valid only until the reset, so it is copied out
    // first.
    value.write(data, size_t(data_size));

    sqlite3_clear_bindings(m_read_stmt);
    sqlite3_reset(m_read_stmt);
    return true;
}

// With overwrite false an existing key makes the insert fail on the primary key: the stored value
// stays, and the call logs and returns false. With overwrite true the row is replaced.
bool SQLiteBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (!m_database.m_db) return false;
    assert(m_insert_stmt && m_overwrite_stmt);

    sqlite3_stmt* stmt = overwrite ? m_overwrite_stmt : m_insert_stmt;
    if (!BindBlobToStatement(stmt, 1, key, __func__, "key to ")) return false;
    if (!BindBlobToStatement(stmt, 2, value, __func__, "value to ")) return false;

    const int res = sqlite3_step(stmt);
    // Cleared on success and failure alike, before the result is looked at, because the bindings
    // point straight into key and value.
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
    if (res != SQLITE_DONE) {
        LogFormatted("%s: Unable to execute statement: %s\n", __func__, sqlite3_errstr(res));
    }
    return res == SQLITE_DONE;
}

// Erasing a key that is not stored succeeds, since a DELETE that matches no row still ends with
// SQLITE_DONE.
bool SQLiteBatch::EraseKey(CDataStream&& key)
{
    if (!m_database.m_db) return false;
    assert(m_delete_stmt);

    if (!BindBlobToStatement(m_delete_stmt, 1, key, __func__, "")) return false;
    const int res = sqlite3_step(m_delete_stmt);
    sqlite3_clear_bindings(m_delete_stmt);
    sqlite3_reset(m_delete_stmt);
    if (res != SQLITE_DONE) {
        LogFormatted("%s: Unable to execute statement: %s\n", __func__, sqlite3_errstr(res));
    }
    return res == SQLITE_DONE;
}

// Steps the read statement but copies no value: a row is proof enough.
bool SQLiteBatch::HasKey(CDataStream&& key)
{
    if (!m_database.m_db) return false;
    assert(m_read_stmt);

    if (!BindBlobToStatement(m_read_stmt, 1, key, __func__, "")) return false;
    const int res = sqlite3_step(m_read_stmt);
    sqlite3_clear_bindings(m_read_stmt);
    sqlite3_reset(m_read_stmt);
    return res == SQLITE_ROW;
}

// Only marks the cursor as open; the query starts with the first ReadAtCursor. EndCursor must come
// before another start, or the assert fires.
bool SQLiteBatch::StartCursor()
{
    assert(!m_cursor_init);
    if (!m_database.m_db) return false;
    m_cursor_init = true;
    return true;
}

// Has three outcomes: true with complete false is a record, true with complete true is the end of
// the table with key and value untouched, and false is an error or a cursor that was not started.
bool SQLiteBatch::ReadAtCursor(CDataStream& key, CDataStream& value, bool& complete)
{
    complete = false;
    if (!m_cursor_init) return false;

    const int res = sqlite3_step(m_cursor_stmt);
    if (res == SQLITE_DONE) {
        complete = true;
        return true;
    }
    if (res != SQLITE_ROW) {
        LogFormatted("SQLiteBatch::ReadAtCursor: Unable to execute cursor step: %s\n", sqlite3_errstr(res));
        return false;
    }

    const char* key_data = reinterpret_cast<const char*>(sqlite3_column_blob(m_cursor_stmt, 0));
    const int key_data_size = sqlite3_column_bytes(m_cursor_stmt, 0);
    key.write(key_data, size_t(key_data_size));
    const char* value_data = reinterpret_cast<const char*>(sqlite3_column_blob(m_cursor_stmt, 1));
    const int value_data_size = sqlite3_column_bytes(m_cursor_stmt, 1);
    value.write(value_data, size_t(value_data_size));
    return true;
}

// The reset rewinds the query, so that the next StartCursor reads from the first row again.
void SQLiteBatch::EndCursor()
{
    sqlite3_reset(m_cursor_stmt);
    m_cursor_init = false;
}

bool SQLiteBatch::BeginAtomicWrite()
{
    // Autocommit is 0 while a transaction is open, and SQLite does not nest BEGIN. The call
    // therefore fails inside a durable run or another batch's transaction on this connection.
    if (!m_database.m_db || sqlite3_get_autocommit(m_database.m_db) == 0) return false;
    const int res = m_database.RunTransactionStep(SQLiteDatabase::TransactionStep::BEGIN);
    if (res != SQLITE_OK) LogFormatted("SQLiteBatch: Failed to begin the transaction\n");
    // Recorded so that Finish rolls back only a transaction that this batch began.
    m_owns_transaction = res == SQLITE_OK;
    return res == SQLITE_OK;
}

bool SQLiteBatch::CommitAtomicWrite()
{
    // A nonzero autocommit means that no transaction is open, so there is nothing to commit.
    if (!m_database.m_db || sqlite3_get_autocommit(m_database.m_db) != 0) return false;
    const int res = m_database.RunTransactionStep(SQLiteDatabase::TransactionStep::COMMIT);
    if (res != SQLITE_OK) LogFormatted("SQLiteBatch: Failed to commit the transaction\n");
    m_owns_transaction = false;
    return res == SQLITE_OK;
}

bool SQLiteBatch::AbortAtomicWrite()
{
    if (!m_database.m_db || sqlite3_get_autocommit(m_database.m_db) != 0) return false;
    const int res = m_database.RunTransactionStep(SQLiteDatabase::TransactionStep::ROLLBACK);
    if (res != SQLITE_OK) LogFormatted("SQLiteBatch: Failed to abort the transaction\n");
    m_owns_transaction = false;
    return res == SQLITE_OK;
}

// Runs nest by a depth count, and only the outermost one deals with the transaction: begin, begin,
// end, end counts 1, 2, 1, 0 and commits at the last end. The result is true even if BEGIN fails;
// the writes then commit one by one.
bool SQLiteDatabase::BeginDurableRun()
{
    if (m_durable_run_depth++ > 0) return true;
    m_run_transaction = false;
    // A batch's transaction is open already, so the run adds none of its own and leaves the commit
    // to that batch.
    if (!m_db || sqlite3_get_autocommit(m_db) == 0) return true;
    // The run's writes join one transaction: one synced commit at its end.
    m_run_transaction = RunTransactionStep(TransactionStep::BEGIN) == SQLITE_OK;
    if (!m_run_transaction) LogFormatted("SQLiteDatabase: Failed to begin the transaction of a write run\n");
    return true;
}

// False means that the writes of the run's own transaction were not kept. Inner ends, and runs
// that opened no transaction, return true without touching the database.
bool SQLiteDatabase::EndDurableRun()
{
    if (--m_durable_run_depth > 0) return true;
    if (!m_run_transaction) return true;
    m_run_transaction = false;
    // The transaction has already ended in some other way, so neither a commit nor a rollback
    // would apply.
    if (!m_db || sqlite3_get_autocommit(m_db) != 0) return true;
    if (WriteFailed()) {
        // A write of the run failed: none of it is kept, so the file holds only whole changes.
        RunTransactionStep(TransactionStep::ROLLBACK);
        LogFormatted("SQLiteDatabase: the write run is rolled back after a failed write\n");
        return false;
    }
    const int res = RunTransactionStep(TransactionStep::COMMIT);
    if (res == SQLITE_OK) return true;
    LogFormatted("SQLiteDatabase: Failed to commit the transaction of a write run: %s\n", sqlite3_errstr(res));
    // A failed commit can leave the transaction open, and later writes would then join it; the
    // rollback ends it.
    RunTransactionStep(TransactionStep::ROLLBACK);
    return false;
}

// Nests like the durable runs: the outermost call lowers the setting, and the matching
// EndUnsyncedWrites restores it.
void SQLiteDatabase::BeginUnsyncedWrites()
{
    if (m_unsynced_depth++ > 0) return;
    m_syncs_lowered = false;
    // Inside a transaction its own commit decides; the setting is left alone.
    if (!m_db || sqlite3_get_autocommit(m_db) == 0) return;
    // With the write-ahead log, a normal commit appends to the log without a
    // sync; the next full one syncs the log, and with it every commit before.
    m_syncs_lowered = ExecStatement(m_db, "PRAGMA synchronous = NORMAL") == SQLITE_OK;
}

void SQLiteDatabase::EndUnsyncedWrites()
{
    if (--m_unsynced_depth > 0) return;
    // Set only if this connection really was lowered, so a begin that left the setting alone is
    // matched by an end that does the same.
    if (!m_syncs_lowered) return;
    m_syncs_lowered = false;
    if (!m_db) return;
    const int res = ExecStatement(m_db, "PRAGMA synchronous = FULL");
    if (res != SQLITE_OK) {
        // A connection left with unsynced commits takes no more writes.
        LogFormatted("SQLiteDatabase: Failed to select full synchronous writes again: %s\n", sqlite3_errstr(res));
        LatchWriteFailure("selecting full synchronous writes again");
    }
}

// --- factory and file test ------------------------------------------------

std::unique_ptr<SQLiteDatabase> MakeSQLiteWalletDatabase(const fs::path& path, const DatabaseOpenOptions& options,
                                                         DatabaseOpenStatus& status, bilingual_str& error)
{
    // The constructor reports failure by throwing. The handler turns that into LoadFailed and a
    // message, so callers get a null pointer and a status for these errors.
    try {
        const fs::path file = path / "wallet.dat";
        auto db = std::make_unique<SQLiteDatabase>(path, file);
        // On a failed check db goes out of scope at the return, which closes the file and gives up
        // its lock; error already holds the reason from Verify.
        if (options.verify_on_open && !db->Verify(error)) {
            status = DatabaseOpenStatus::VerifyFailed;
            return nullptr;
        }
        status = DatabaseOpenStatus::Success;
        return db;
    } catch (const std::runtime_error& e) {
        status = DatabaseOpenStatus::LoadFailed;
        error = PlainBilingual(e.what());
        return nullptr;
    }
}

bool IsSQLiteFile(const fs::path& path)
{
    std::error_code ec;
    // Only a regular file is probed: opening a FIFO or a device blocks or never ends.
    if (fs::status(path, ec).type() != fs::file_type::regular) return false;

    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        LogFormatted("%s: %s %s\n", "IsSQLiteFile", ec.message(), fs::PathToString(path));
        // An unknown size is taken as large enough, so the reads below decide instead.
        size = std::numeric_limits<uintmax_t>::max();
    }
    // SQLite's smallest page is 512 bytes, so a shorter file, an empty one included, cannot be a
    // database.
    if (size < 512) return false;

    fsbridge::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;

    char magic[16];
    file.read(magic, 16);
    // The application id is at byte 68 of the SQLite header, four bytes long.
    file.seekg(68, std::ios::beg);
    char app_id[4];
    file.read(app_id, 4);
    // A failed read or seek leaves the stream in a failed state, so this one test covers both
    // reads.
    if (!file) return false;
    file.close();

    static const char expected_magic[16] = "SQLite format 3"; // with its terminating zero
    if (std::memcmp(magic, expected_magic, 16) != 0) return false;
    // Compares raw bytes with the network's message start, in the order in which
    // SQLiteApplicationId packed them. A database of another program or network is told apart
    // without opening it through SQLite.
    return std::memcmp(Params().MessageStart().data(), app_id, 4) == 0;
}

bool HasSQLiteWalletFile(const fs::path& wallet_path)
{
    const fs::path file = wallet_path / "wallet.dat";
    std::error_code ec;
    // Looks at the entry itself and does not follow a link, so a wallet.dat that is a symbolic
    // link gives false here, although IsSQLiteFile alone would follow it.
    const fs::file_status status = fs::symlink_status(file, ec);
    if (ec || status.type() != fs::file_type::regular) return false;
    return IsSQLiteFile(file);
}

} // namespace wallet
