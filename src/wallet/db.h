// The storage-neutral layer of wallet files: a wallet database holds opaque
// key/value records and hands out batches that read, write, erase and walk
// them. Berkeley DB (wallet/bdb.h) and SQLite (wallet/sqlite.h) implement it;
// wallet/dbfactory.h opens a wallet path with the one its file is of.
#ifndef VORN_WALLET_DB_H
#define VORN_WALLET_DB_H

#include <clientversion.h>
#include <fs.h>
#include <serialize.h>
#include <span.h>
#include <streams.h>
#include <support/allocators/secure.h>
#include <util/translation.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet {

/** Serialization type and version of every wallet key and value stream. */
static constexpr int WALLET_STREAM_TYPE = STREAM_TYPE_DISK;
static constexpr int WALLET_STREAM_VERSION = STORED_FORMAT_VERSION;

/** Splits a wallet path into its environment directory and data file name. */
void SplitWalletPath(const fs::path& wallet_path, fs::path& env_directory, std::string& database_filename);

/** Device and inode of a file: the same for every path that names it. */
struct FileIdentity {
    uint64_t device{0};
    uint64_t inode{0};
    bool operator<(const FileIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};

/** The identity of the file a path names, links followed; none when there is no such file. */
std::optional<FileIdentity> IdentifyFile(const fs::path& path);

/**
 * A database's hold on its data file. While one claim holds a file no other
 * claim takes it, whatever path (a link, a hard link, an aliased directory)
 * names it, in this process or in another one: one file is opened by one
 * database at a time. Across processes the hold is an exclusive flock() on a
 * descriptor of the file that the claim keeps open: the lock belongs to that
 * open file, so the library's own opens and closes of the file leave it be.
 */
class WalletFileClaim
{
public:
    WalletFileClaim() = default;
    ~WalletFileClaim() { Release(); }
    WalletFileClaim(const WalletFileClaim&) = delete;
    WalletFileClaim& operator=(const WalletFileClaim&) = delete;

    /**
     * Holds the file at path instead of the one held so far. True when it is
     * held now or there is no such file (nothing held then); false, holding
     * nothing, when another claim (of any process) holds it.
     */
    bool Take(const fs::path& path);
    void Release();
    bool Held() const { return m_identity.has_value(); }
    /** The file held; none when nothing is. */
    const std::optional<FileIdentity>& Identity() const { return m_identity; }
    /** After a Take that failed: true when the holder is another process (not a claim of this one). */
    bool HeldByAnotherProcess() const { return m_held_elsewhere; }
    /** Takes over what other holds, releasing what this one held. */
    void Adopt(WalletFileClaim& other)
    {
        Release();
        m_identity = other.m_identity;
        m_lock_fd = other.m_lock_fd;
        other.m_identity.reset();
        other.m_lock_fd = -1;
    }

private:
    std::optional<FileIdentity> m_identity;
    //! The descriptor that carries the lock; -1 when the file could not be opened for it.
    int m_lock_fd{-1};
    bool m_held_elsewhere{false};
};

/**
 * True when writing a file at path would replace or write into a file that
 * a process holds as a wallet: a claimed data file (of this process or,
 * through its lock, of another one), a file of an open Berkeley DB
 * environment of this process (which the check the Berkeley DB layer
 * installs tells) or of another process (whose lock on ".walletlock" is
 * tested), an SQLite file another connection holds locked, and that file's
 * journal. why, when given, receives the reason for the log.
 */
bool IsOpenWalletFile(const fs::path& path, std::string* why = nullptr);

/** Whether a path is one of the files a backend keeps beside its open data files. */
using BackendFileCheck = bool (*)(const fs::path& path);
/** Installs that check; the Berkeley DB layer does when it makes its first environment. */
void SetBackendFileCheck(BackendFileCheck check);

class DatabaseBatch
{
private:
    virtual bool ReadKey(CDataStream&& key, CDataStream& value) = 0;
    virtual bool WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite = true) = 0;
    virtual bool EraseKey(CDataStream&& key) = 0;
    virtual bool HasKey(CDataStream&& key) = 0;

public:
    explicit DatabaseBatch() = default;
    virtual ~DatabaseBatch() = default;
    DatabaseBatch(const DatabaseBatch&) = delete;
    DatabaseBatch& operator=(const DatabaseBatch&) = delete;

    virtual void SyncToDisk() = 0;
    virtual void Finish() = 0;

    template <typename K, typename T>
    bool ReadRecord(const K& key, T& value)
    {
        CDataStream ssKey(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        ssKey.reserve(1000);
        ssKey << key;

        CDataStream ssValue(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        if (!ReadKey(std::move(ssKey), ssValue)) return false;
        try {
            ssValue >> value;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    template <typename K, typename T>
    [[nodiscard]] bool WriteRecord(const K& key, const T& value, bool overwrite = true)
    {
        CDataStream ssKey(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        ssKey.reserve(1000);
        ssKey << key;

        CDataStream ssValue(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        ssValue.reserve(10000);
        ssValue << value;

        return WriteKey(std::move(ssKey), std::move(ssValue), overwrite);
    }

    template <typename K>
    [[nodiscard]] bool EraseRecord(const K& key)
    {
        CDataStream ssKey(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        ssKey.reserve(1000);
        ssKey << key;

        return EraseKey(std::move(ssKey));
    }

    template <typename K>
    bool RecordExists(const K& key)
    {
        CDataStream ssKey(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        ssKey.reserve(1000);
        ssKey << key;

        return HasKey(std::move(ssKey));
    }

    /** Raw record access for callers that hold serialized keys (the loader, tools, tests). */
    bool ReadRaw(CDataStream&& key, CDataStream& value) { return ReadKey(std::move(key), value); }
    [[nodiscard]] bool WriteRaw(CDataStream&& key, CDataStream&& value, bool overwrite = true) { return WriteKey(std::move(key), std::move(value), overwrite); }
    [[nodiscard]] bool EraseRaw(CDataStream&& key) { return EraseKey(std::move(key)); }
    bool HasRaw(CDataStream&& key) { return HasKey(std::move(key)); }

    virtual bool StartCursor() = 0;
    virtual bool ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete) = 0;
    virtual void EndCursor() = 0;
    virtual bool BeginAtomicWrite() = 0;
    [[nodiscard]] virtual bool CommitAtomicWrite() = 0;
    virtual bool AbortAtomicWrite() = 0;

};

/** An open wallet database; one per loaded wallet, outliving every batch made from it. */
class WalletDatabase
{
public:
    WalletDatabase() = default;
    virtual ~WalletDatabase() = default;
    WalletDatabase(const WalletDatabase&) = delete;
    WalletDatabase& operator=(const WalletDatabase&) = delete;

    /** Opens the store, creating it when missing; throws std::runtime_error on failure. */
    virtual void OpenStore() = 0;

    /** Counts a batch opened on this database. */
    virtual void AddRef() = 0;
    /** Releases that count. */
    virtual void RemoveRef() = 0;

    /** Rewrites the store compactly, leaving out records whose key begins with skip_prefix. */
    virtual bool Rewrite(const char* skip_prefix = nullptr) = 0;

    /** Writes a complete copy of the store to dest (a wallet backup); on failure error, when given, says why. */
    virtual bool CopyTo(const std::string& dest, std::string* error = nullptr) = 0;

    /** Makes all pending writes durable. */
    virtual void FlushToDisk() = 0;
    /** Closes the store; first runs the owner's hook, which ends the owner's background writes. */
    virtual void CloseStore() = 0;
    /** Sets (or, empty, clears) the hook CloseStore runs first. */
    void SetBeforeClose(std::function<void()> hook) { m_before_close = std::move(hook); }

    /** Flushes when nothing uses the database; true when it flushed. */
    virtual bool FlushIfIdle() = 0;

    virtual void BumpUpdateCounter() { ++update_counter; }

    virtual void ReloadEnvironment() = 0;

protected:
    void RunBeforeClose()
    {
        if (m_before_close) m_before_close();
    }

private:
    std::function<void()> m_before_close;

public:

    /** Path of the data file. */
    virtual std::string StorePath() = 0;

    /** "bdb", "sqlite" (or "dummy"). */
    virtual std::string KindName() = 0;

    virtual std::unique_ptr<DatabaseBatch> NewBatch(bool flush_on_close = true) = 0;

    /**
     * Starts a run of writes that become durable together, at the matching
     * EndDurableRun, instead of each at the close of its batch. Runs nest;
     * the outermost end syncs. The caller holds the wallet lock throughout.
     */
    virtual bool BeginDurableRun() { return true; }
    /** Ends a run; false when the outermost end could not make the run's writes durable. */
    virtual bool EndDurableRun() { return true; }

    /**
     * Lets the commits from here to the matching EndUnsyncedWrites skip their
     * sync: each write is still committed on its own (a later failure takes
     * none of them back), and the database's next synced commit makes them
     * durable with it. A backend without such commits syncs each as before.
     * Runs nest; the caller holds the wallet lock throughout and ends the run
     * before the writes are relied on.
     */
    virtual void BeginUnsyncedWrites() {}
    virtual void EndUnsyncedWrites() {}

    /**
     * True once a write, commit or sync of this database failed. From then on
     * the wallet's batches refuse every write, so that nothing is built on a
     * change that may be half on file; reopening the wallet makes a new
     * database and clears it. Any thread.
     */
    bool WriteFailed() const { return m_write_failed.load(); }
    /** Records a failed write (what names it, for the log); the first one of the database is logged. */
    void LatchWriteFailure(const std::string& what);
    /** Forgets a failed write. Only tests call it, standing for the wallet loaded again. */
    void ClearWriteFailureForTest() { m_write_failed = false; }

    std::atomic<int32_t> m_refcount{0};
    std::atomic<uint32_t> update_counter{0};
    //! The data file this database has open; released after the database closed it.
    WalletFileClaim m_file_claim;
    uint32_t last_seen_counter{0};
    uint32_t last_flushed_counter{0};
    int64_t last_change_time{0};

private:
    std::atomic_bool m_write_failed{false};
};

/** One durable run over a database for the life of the object; End reports whether its writes were made durable. */
class DurableRun
{
public:
    explicit DurableRun(WalletDatabase& database) : m_database(database), m_open(m_database.BeginDurableRun()) {}
    ~DurableRun()
    {
        if (m_open) static_cast<void>(End());
    }
    DurableRun(const DurableRun&) = delete;
    DurableRun& operator=(const DurableRun&) = delete;

    bool End()
    {
        if (!m_open) return false;
        m_open = false;
        if (!m_database.EndDurableRun()) {
            m_database.LatchWriteFailure("making a run of writes durable");
            return false;
        }
        // A write of the run that failed kept the run from being whole.
        return !m_database.WriteFailed();
    }

private:
    WalletDatabase& m_database;
    bool m_open;
};

/** One run of unsynced commits over a database for the life of the object. */
class UnsyncedWrites
{
public:
    explicit UnsyncedWrites(WalletDatabase& database) : m_database(database) { m_database.BeginUnsyncedWrites(); }
    ~UnsyncedWrites() { m_database.EndUnsyncedWrites(); }
    UnsyncedWrites(const UnsyncedWrites&) = delete;
    UnsyncedWrites& operator=(const UnsyncedWrites&) = delete;

private:
    WalletDatabase& m_database;
};

/** A batch that stores nothing and reports success. */
class DummyBatch : public DatabaseBatch
{
private:
    bool ReadKey(CDataStream&&, CDataStream&) override { return true; }
    bool WriteKey(CDataStream&&, CDataStream&&, bool = true) override { return true; }
    bool EraseKey(CDataStream&&) override { return true; }
    bool HasKey(CDataStream&&) override { return true; }

public:
    void SyncToDisk() override {}
    void Finish() override {}
    bool StartCursor() override { return true; }
    bool ReadAtCursor(CDataStream&, CDataStream&, bool&) override { return true; }
    void EndCursor() override {}
    bool BeginAtomicWrite() override { return true; }
    bool CommitAtomicWrite() override { return true; }
    bool AbortAtomicWrite() override { return true; }
};

/** A database that stores nothing. */
class DummyDatabase : public WalletDatabase
{
public:
    void OpenStore() override {}
    void AddRef() override {}
    void RemoveRef() override {}
    bool Rewrite(const char* = nullptr) override { return true; }
    bool CopyTo(const std::string&, std::string* = nullptr) override { return true; }
    void FlushToDisk() override {}
    void CloseStore() override {}
    bool FlushIfIdle() override { return true; }
    void ReloadEnvironment() override {}
    std::string StorePath() override { return "dummy"; }
    std::string KindName() override { return "dummy"; }
    std::unique_ptr<DatabaseBatch> NewBatch(bool = true) override { return std::make_unique<DummyBatch>(); }
};

enum class DatabaseKind {
    BerkeleyDB = 0,
    SQLite = 1,
};

struct DatabaseOpenOptions {
    bool must_exist = false;
    bool must_be_new = false;
    std::optional<DatabaseKind> required_kind;
    uint64_t new_wallet_flags = 0;
    SecureString new_wallet_passphrase;
    bool verify_on_open = true;
    //! Berkeley DB, -privdb: a new environment is opened private to this process.
    bool bdb_private_environment = true;
    //! Berkeley DB, -dblogsize: the log (in megabytes) a read-only batch leaves before a checkpoint.
    int64_t bdb_log_size_mb = 100;
};

enum class DatabaseOpenStatus {
    Success = 0,
    BadPath = 1,
    BadFormat = 2,
    AlreadyLoaded = 3,
    AlreadyExists = 4,
    NotFound = 5,
    CreateFailed = 6,
    LoadFailed = 7,
    VerifyFailed = 8,
    EncryptFailed = 9,
};

std::unique_ptr<WalletDatabase> MakeDummyWalletDatabase();

/**
 * The idle-flush pass over the given databases (the loaded wallets'): each one
 * whose update counter moved and then stood still for 2 seconds is flushed
 * with FlushIfIdle. Overlapping passes return at once.
 */
void FlushIdleWalletDatabases(Span<WalletDatabase* const> databases);

} // namespace wallet

#endif // VORN_WALLET_DB_H
