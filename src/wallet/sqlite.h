// SQLite wallet files: one table "main" of (key, value) blobs in
// <wallet directory>/wallet.dat, held under an exclusive lock while open.
#ifndef VORN_WALLET_SQLITE_H
#define VORN_WALLET_SQLITE_H

#include <fs.h>
#include <streams.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace wallet {

class SQLiteDatabase;

class SQLiteBatch : public DatabaseBatch
{
private:
    SQLiteDatabase& m_database;
    bool m_cursor_init{false};
    //! This batch began the open transaction (and so ends it if it closes first).
    bool m_owns_transaction{false};

    sqlite3_stmt* m_read_stmt{nullptr};
    sqlite3_stmt* m_insert_stmt{nullptr};
    sqlite3_stmt* m_overwrite_stmt{nullptr};
    sqlite3_stmt* m_delete_stmt{nullptr};
    sqlite3_stmt* m_cursor_stmt{nullptr};

    void SetupSQLStatements();

    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool HasKey(CDataStream&& key) override;

public:
    explicit SQLiteBatch(SQLiteDatabase& database);
    ~SQLiteBatch() override { Finish(); }

    void SyncToDisk() override {}
    void Finish() override;

    bool StartCursor() override;
    bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) override;
    void EndCursor() override;
    bool BeginAtomicWrite() override;
    bool CommitAtomicWrite() override;
    bool AbortAtomicWrite() override;
};

class SQLiteDatabase : public WalletDatabase
{
private:
    const std::string m_dir_path;
    const std::string m_file_path;

    void Cleanup() noexcept;

public:
    SQLiteDatabase() = delete;

    /** Opens (creating when missing) the database file; throws std::runtime_error on failure. */
    SQLiteDatabase(const fs::path& dir_path, const fs::path& file_path);
    ~SQLiteDatabase() override;

    bool Verify(bilingual_str& error);

    void OpenStore() override;
    void AddRef() override;
    void RemoveRef() override;
    bool Rewrite(const char* skip = nullptr) override;
    bool CopyTo(const std::string& dest, std::string* error = nullptr) override;
    void FlushToDisk() override {}
    void CloseStore() override;
    bool FlushIfIdle() override { return false; }
    void ReloadEnvironment() override {}
    std::string StorePath() override { return m_file_path; }
    std::string KindName() override { return "sqlite"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) override;
    bool BeginDurableRun() override;
    bool EndDurableRun() override;
    void BeginUnsyncedWrites() override;
    void EndUnsyncedWrites() override;

    sqlite3* m_db{nullptr};

    //! The statements that begin, commit and roll back a transaction.
    enum class TransactionStep { BEGIN, COMMIT, ROLLBACK };
    /** Runs one through a statement prepared once per connection (no parse a transaction); the library's result code. */
    int RunTransactionStep(TransactionStep step) LOCKS_EXCLUDED(m_transaction_mutex);

    //! The read, insert, overwrite, delete and cursor statements of one batch.
    using StatementSet = std::array<sqlite3_stmt*, 5>;
    /** A set of statements a finished batch left, reset and unbound; false when there is none. */
    bool TakeSpareStatements(StatementSet& set) LOCKS_EXCLUDED(m_spare_mutex);
    /** Keeps the reset statements of a finished batch for the next one; false when they are not kept. */
    bool KeepSpareStatements(const StatementSet& set) LOCKS_EXCLUDED(m_spare_mutex);

private:
    //! Depth of the open durable runs, and whether the outermost one opened the transaction they write in.
    int m_durable_run_depth{0};
    bool m_run_transaction{false};
    //! Depth of the open unsynced runs, and whether the outermost one lowered the connection's syncs.
    int m_unsynced_depth{0};
    bool m_syncs_lowered{false};

    //! Statements prepared once per connection and handed from batch to batch; finalized before the close.
    Mutex m_spare_mutex;
    std::vector<StatementSet> m_spare_statements GUARDED_BY(m_spare_mutex);
    void FinalizeSpareStatements() LOCKS_EXCLUDED(m_spare_mutex);

    Mutex m_transaction_mutex;
    std::array<sqlite3_stmt*, 3> m_transaction_statements GUARDED_BY(m_transaction_mutex){};
    void FinalizeTransactionStatements() LOCKS_EXCLUDED(m_transaction_mutex);
};

std::unique_ptr<SQLiteDatabase> MakeSQLiteWalletDatabase(const fs::path& path, const DatabaseOpenOptions& options,
                                                         DatabaseOpenStatus& status, bilingual_str& error);

/** True for a file of at least 512 bytes with the SQLite header and the active chain's application id. */
bool IsSQLiteFile(const fs::path& path);
bool HasSQLiteWalletFile(const fs::path& wallet_path);

/** The application id of the active chain: its message-start bytes read as a big-endian number. */
uint32_t SQLiteApplicationId();

} // namespace wallet

#endif // VORN_WALLET_SQLITE_H
