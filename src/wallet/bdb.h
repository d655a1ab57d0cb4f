// Berkeley DB wallet files: one environment per wallet directory (cache,
// locks and transaction log), one btree data file per wallet, and the batch
// that reads and writes raw records in it.
#ifndef VORN_WALLET_BDB_H
#define VORN_WALLET_BDB_H

#include <fs.h>
#include <streams.h>
#include <sync.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <db_cxx.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace wallet {

/** The one lock of the Berkeley DB backend: the registry, every environment's tables, handles and batch counts. */
extern RecursiveMutex g_db_mutex;

struct BerkeleyFileId {
    uint8_t value[DB_FILE_ID_LEN]{};
    bool IsNull() const;
    bool operator==(const BerkeleyFileId& other) const;
};

class BerkeleyDatabase;

class BerkeleyEnvironment
{
public:
    bool m_open{false};
    bool m_mock{false};
    //! Opened with DB_PRIVATE; set by the opener of a closed environment.
    bool m_private{true};
    std::string m_directory;
    std::unique_ptr<DbEnv> m_env_handle;
    std::map<std::string, std::reference_wrapper<BerkeleyDatabase>> m_databases;
    std::unordered_map<std::string, BerkeleyFileId> m_file_ids;
    std::condition_variable_any m_idle_signal;

    explicit BerkeleyEnvironment(const fs::path& directory);
    ~BerkeleyEnvironment();
    BerkeleyEnvironment(const BerkeleyEnvironment&) = delete;
    BerkeleyEnvironment& operator=(const BerkeleyEnvironment&) = delete;

    /** An open in-memory environment without files; throws std::runtime_error when the library refuses. */
    static std::shared_ptr<BerkeleyEnvironment> MakeMock();

    bool IsMock() const { return m_mock; }
    bool IsOpen() const { return m_open; }
    fs::path Directory() const { return fs::PathFromString(m_directory); }

    bool Open(bilingual_str& error);
    void Close();
    void Flush(bool shutdown);
    void CheckpointFile(const std::string& file_name);
    void CloseDb(const std::string& file_name);
    void Reload();
    void ResetHandle();

private:
    BerkeleyEnvironment();
    std::FILE* m_error_file{nullptr};
};

/** Finds or creates the environment of a wallet path's directory; file_name receives the data file name. */
std::shared_ptr<BerkeleyEnvironment> AcquireEnvironment(const fs::path& wallet_path, std::string& file_name);

/** True for a file of an open environment: its lock file, error log, region files or a file of its log directory. */
bool IsBerkeleyEnvironmentFile(const fs::path& path);

/** The library's version text. */
std::string BerkeleyLibraryVersion();

/** True for a Berkeley DB btree file: at least 4096 bytes and a btree magic at offset 12. */
bool IsBDBFile(const fs::path& path);
bool HasBerkeleyWalletFile(const fs::path& wallet_path);

class BerkeleyDatabase : public WalletDatabase
{
public:
    BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, std::string file_name);
    ~BerkeleyDatabase() override;

    void OpenStore() override;
    void AddRef() override;
    void RemoveRef() override;
    bool Rewrite(const char* skip_prefix = nullptr) override;
    bool CopyTo(const std::string& dest, std::string* error = nullptr) override;
    void FlushToDisk() override;
    void CloseStore() override;
    bool FlushIfIdle() override;
    void ReloadEnvironment() override;
    std::string StorePath() override;
    std::string KindName() override { return "bdb"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) override;
    bool BeginDurableRun() override;
    bool EndDurableRun() override;

    /** Checks the data file at load time, before the database is shared. */
    bool Verify(bilingual_str& error);

    std::shared_ptr<BerkeleyEnvironment> m_env;
    std::unique_ptr<Db> m_db;
    std::string m_file_name;
    //! Depth of the open durable runs; batches closed inside one leave the checkpoint to its end.
    std::atomic<int> m_durable_run_depth{0};
    //! Whether the open data file is known to hold the "version" record; the batches look only until it is.
    std::atomic<bool> m_version_known{false};
    //! The log (megabytes) a read-only batch leaves before a checkpoint.
    int64_t m_log_size_mb{100};

    /**
     * Test seam of Rewrite: sees the result of opening the copy ("open") and
     * of each record put into it ("put") and may replace it. Empty in use.
     */
    std::function<int(const char* call, int result)> m_rewrite_result_filter;

private:
    /** Copies the records into copy_name and puts the copy in the file's place; g_db_mutex held, file idle. */
    bool RewriteInto(const char* skip_prefix, const std::string& copy_name);
};

/** Wraps a library Dbt; wipes (and, when the library allocated them, frees) the bytes it ends with. */
class SecureDbt
{
public:
    SecureDbt();
    SecureDbt(void* data, size_t size);
    ~SecureDbt();
    SecureDbt(const SecureDbt&) = delete;
    SecureDbt& operator=(const SecureDbt&) = delete;

    const void* get_data() const { return m_dbt.get_data(); }
    uint32_t get_size() const { return m_dbt.get_size(); }
    Dbt* get() { return &m_dbt; }

private:
    Dbt m_dbt;
};

class BerkeleyBatch : public DatabaseBatch
{
private:
    bool ReadKey(CDataStream&& key, CDataStream& value) override;
    bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) override;
    bool EraseKey(CDataStream&& key) override;
    bool HasKey(CDataStream&& key) override;

public:
    BerkeleyBatch(BerkeleyDatabase& database, bool read_only, bool flush_on_close = true);
    ~BerkeleyBatch() override;

    void SyncToDisk() override;
    void Finish() override;
    bool StartCursor() override;
    bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) override;
    void EndCursor() override;
    bool BeginAtomicWrite() override;
    bool CommitAtomicWrite() override;
    bool AbortAtomicWrite() override;

private:
    Db* m_handle{nullptr};
    std::string m_file_name;
    DbTxn* m_txn{nullptr};
    Dbc* m_cursor{nullptr};
    bool m_read_only;
    bool m_flush_on_close;
    BerkeleyEnvironment* m_env;
    BerkeleyDatabase& m_database;
};

std::unique_ptr<BerkeleyDatabase> MakeBerkeleyWalletDatabase(const fs::path& path, const DatabaseOpenOptions& options,
                                                             DatabaseOpenStatus& status, bilingual_str& error);

/** A database over a new in-memory environment with an empty file name. */
std::unique_ptr<BerkeleyDatabase> MakeMockBerkeleyWalletDatabase();

} // namespace wallet

#endif // VORN_WALLET_BDB_H
