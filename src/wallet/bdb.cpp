/*
 * Keeps wallets in Berkeley DB files. Databases in one directory share one environment (cache,
 * log, directory lock), which a registry finds by weak reference and the databases keep alive. A
 * batch raises its database's reference count, opens environment and file on demand, and reads and
 * writes with or without a transaction. While the count is 0 or less no batch uses the file, and
 * it can be closed, checkpointed and detached from the log; flush, backup and rewrite wait or test
 * for that first. g_db_mutex covers the registry, changes to the counts, and the opening and
 * closing of database handles.
 */
#include <wallet/bdb.h>

#include <logging.h>
#include <support/cleanse.h>
#include <tinyformat.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/bdbverify.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>

namespace wallet {

// Recursive because holders call functions that take it again, as Reload does with CloseDb and
// Flush. Reload and Rewrite also wait for idle databases with it, and a wait gives up one level
// only: a caller already holding it would keep RemoveRef out and wait for ever.
RecursiveMutex g_db_mutex;

namespace {

//! Directory text -> environment; held weakly, so the registry never keeps one alive.
std::map<std::string, std::weak_ptr<BerkeleyEnvironment>> g_environments;

const char* const LOCK_FILE_NAME = ".walletlock";

//! The serialized key of the "version" record: CompactSize 7, then "version".
const std::string VERSION_KEY_BYTES{"\x07version", 8};

/**
 * Berkeley DB clears only the header of a page it creates, so the rest of the
 * page would carry into the file whatever its heap buffer held before, such as
 * a page cached earlier with keys since deleted or encrypted. Every allocation
 * of the library starts zeroed instead.
 */
void* ZeroedAllocation(size_t size) { return std::calloc(1, size); }

// The replacement holds for the whole process, so it is made once. ResetHandle calls this before
// it creates a DbEnv, so that no environment allocates with the default function first.
void ZeroLibraryAllocations()
{
    static std::once_flag once;
    std::call_once(once, [] { db_env_set_func_malloc(ZeroedAllocation); });
}

// Works on the text alone; links are left to ResolvedDirectoryKey. /data/x/../wallets/ becomes
// /data/wallets/ and then, as its last component is empty, /data/wallets. The root directory has
// no relative part and keeps its slash.
std::string EnvironmentKey(const fs::path& directory)
{
    fs::path p = fs::absolute(directory).lexically_normal();
    if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return fs::PathToString(p);
}

/** The directory with its links resolved: one directory is one environment, whatever path names it. */
std::string ResolvedDirectoryKey(const std::string& key)
{
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::PathFromString(key), ec);
    if (ec || resolved.empty()) return key;
    if (resolved.has_relative_path() && resolved.filename().empty()) resolved = resolved.parent_path();
    return fs::PathToString(resolved);
}

CDataStream VersionKey()
{
    CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    key << std::string("version");
    return key;
}

} // namespace

bool BerkeleyFileId::IsNull() const
{
    for (uint8_t b : value) {
        if (b != 0) return false;
    }
    return true;
}

bool BerkeleyFileId::operator==(const BerkeleyFileId& other) const
{
    return std::memcmp(value, other.value, sizeof(value)) == 0;
}

// --- environment ----------------------------------------------------------

BerkeleyEnvironment::BerkeleyEnvironment(const fs::path& directory) : m_directory(fs::PathToString(directory))
{
    ResetHandle();
}

BerkeleyEnvironment::BerkeleyEnvironment()
{
    ResetHandle();
}

// By the time this runs the environment's own registry entry has expired, so the sweep removes it
// along with any other dead one. Sweep and Close happen under one lock, which keeps
// AcquireEnvironment from setting up a new environment on the directory while this one still holds
// it.
BerkeleyEnvironment::~BerkeleyEnvironment()
{
    LOCK(g_db_mutex);
    if (!m_mock) {
        for (auto it = g_environments.begin(); it != g_environments.end();) {
            it = it->second.expired() ? g_environments.erase(it) : std::next(it);
        }
    }
    Close();
}

void BerkeleyEnvironment::ResetHandle()
{
    ZeroLibraryAllocations();
    m_env_handle = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    m_open = false;
    m_mock = false;
}

// Makes an environment without a directory: its regions are private to the process and its log
// exists only in the buffer of 0x2800000 bytes, 40 MiB. It is not entered in the registry, so each
// call gives a separate one that lives as long as its shared pointer.
std::shared_ptr<BerkeleyEnvironment> BerkeleyEnvironment::MakeMock()
{
    std::shared_ptr<BerkeleyEnvironment> env(new BerkeleyEnvironment());
    LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::MakeMock\n");
    DbEnv& handle = *env->m_env_handle;
    handle.set_cachesize(1, 0, 1);
    handle.set_lg_bsize(0x2800000);
    handle.set_lg_max(0xA00000);
    handle.set_lk_max_locks(10000);
    handle.set_lk_max_objects(10000);
    handle.set_flags(DB_AUTO_COMMIT, 1);
    handle.log_set_config(DB_LOG_IN_MEMORY, 1);
    const int ret = handle.open(nullptr,
                                DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_PRIVATE,
                                S_IRUSR | S_IWUSR);
    if (ret != 0) {
        handle.close(0);
        throw std::runtime_error(strprintf("BerkeleyEnvironment::MakeMock: Error %d opening database environment.", ret));
    }
    env->m_open = true;
    env->m_mock = true;
    return env;
}

// Does nothing when already open. The directory lock comes before the library's open because that
// runs recovery (DB_RECOVER), which must not happen while another process uses the same files.
// After a failed library open the handle is replaced by a fresh one, so a later call can try
// again.
bool BerkeleyEnvironment::Open(bilingual_str& err)
{
    if (m_open) return true;

    const fs::path directory = Directory();
    CreateDirectoriesIfMissing(directory);
    if (!TakeDirectoryLock(directory, LOCK_FILE_NAME)) {
        LogFormatted("Cannot obtain a lock on wallet directory %s. Another instance of vornd may be using it.\n", m_directory);
        err = strprintf(TranslateText("Cannot obtain a lock on wallet directory %s: another process holds it (another vornd using the same wallet?)"),
                        fs::QuotedPathText(directory));
        return false;
    }

    const fs::path log_dir = directory / "database";
    CreateDirectoriesIfMissing(log_dir);
    const fs::path error_file = directory / "db.log";
    LogFormatted("BerkeleyEnvironment::Open: LogDir=%s ErrorFile=%s\n", MaskLogField(fs::PathToString(log_dir)), MaskLogField(fs::PathToString(error_file)));

    unsigned int env_flags = 0;
    // With DB_PRIVATE the regions live in process memory instead of __db.* files. The flag is read
    // only here, so MakeBerkeleyWalletDatabase changes m_private only while the environment is
    // closed.
    if (m_private) env_flags |= DB_PRIVATE;

    DbEnv& handle = *m_env_handle;
    handle.set_lg_dir(fs::PathToString(log_dir).c_str());
    handle.set_cachesize(0, 0x100000, 1);
    handle.set_lg_bsize(0x10000);
    handle.set_lg_max(1048576);
    handle.set_lk_max_locks(40000);
    handle.set_lk_max_objects(40000);
    m_error_file = fsbridge::OpenPathFile(error_file, "a");
    handle.set_errfile(m_error_file);
    handle.set_flags(DB_AUTO_COMMIT, 1);
    // Commits write the log but do not sync it: they survive a crash of the process, but a crash
    // of the system can lose them until a log flush or checkpoint. EndDurableRun closes that gap
    // for a run of writes.
    handle.set_flags(DB_TXN_WRITE_NOSYNC, 1);
    handle.log_set_config(DB_LOG_AUTO_REMOVE, 1);
    const int ret = handle.open(m_directory.c_str(),
                                DB_CREATE | DB_INIT_LOCK | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_THREAD | DB_RECOVER | env_flags,
                                S_IRUSR | S_IWUSR);
    if (ret != 0) {
        LogFormatted("BerkeleyEnvironment::Open: Error %d opening database environment: %s\n", ret, DbEnv::strerror(ret));
        const int ret2 = handle.close(0);
        if (ret2 != 0) {
            LogFormatted("BerkeleyEnvironment::Open: Error %d closing failed database environment: %s\n", ret2, DbEnv::strerror(ret2));
        }
        ResetHandle();
        if (m_error_file) std::fclose(m_error_file);
        m_error_file = nullptr;
        err = strprintf(TranslateText("Error initializing wallet database environment %s!"), fs::QuotedPathText(directory));
        if (ret == DB_RUNRECOVERY) {
            err += PlainBilingual(" ") + TranslateText("This error could occur if this wallet was not shutdown cleanly and was last loaded using a build with a newer version of Berkeley DB. If so, please use the software that last loaded this wallet");
        }
        return false;
    }

    m_open = true;
    m_mock = false;
    return true;
}

// Closes the remaining database handles, then the environment, then what it used. The callers hold
// g_db_mutex and no batch may be left: a batch keeps a raw pointer to its database's handle, which
// would dangle. A count of -1 is as idle as 0, hence the <= in the assertion.
void BerkeleyEnvironment::Close()
{
    if (!m_open) return;
    m_open = false;

    for (auto& [name, ref] : m_databases) {
        BerkeleyDatabase& database = ref.get();
        assert(database.m_refcount <= 0);
        if (database.m_db) {
            database.m_db->close(0);
            database.m_db.reset();
            database.m_version_known = false;
        }
    }

    std::FILE* error_file = nullptr;
    m_env_handle->get_errfile(&error_file);

    const int ret = m_env_handle->close(0);
    if (ret != 0) {
        LogFormatted("BerkeleyEnvironment::Close: Error %d closing database environment: %s\n", ret, DbEnv::strerror(ret));
    }
    if (!m_mock) DbEnv(u_int32_t{DB_CXX_NO_EXCEPTIONS}).remove(m_directory.c_str(), 0);

    if (error_file) std::fclose(error_file);
    m_error_file = nullptr;
    if (!m_mock) DropDirectoryLock(Directory(), LOCK_FILE_NAME);

    // A closed handle cannot be used again: start from a fresh one, so that a
    // later Open works on a usable handle.
    const bool mock = m_mock;
    ResetHandle();
    // ResetHandle clears the flag, yet a closed in-memory environment is still an in-memory one:
    // IsMock must not turn false and lead callers to files.
    m_mock = mock;
}

// The name must be registered, or the assertion fails; a database that is not open is fine. The
// count is not tested here, so the caller has to make sure that no batch holds the handle.
// m_version_known goes with the handle: the next batch looks for the record again.
void BerkeleyEnvironment::CloseDb(const std::string& file_name)
{
    LOCK(g_db_mutex);
    auto it = m_databases.find(file_name);
    assert(it != m_databases.end());
    BerkeleyDatabase& database = it->second.get();
    if (database.m_db) {
        database.m_db->close(0);
        database.m_db.reset();
        database.m_version_known = false;
    }
}

// To be called after CloseDb. The checkpoint brings logged changes into the file, and lsn_reset
// clears the log positions in its pages, so that the file can be copied or opened elsewhere
// without this environment's log. An in-memory database has no file to detach.
void BerkeleyEnvironment::CheckpointFile(const std::string& file_name)
{
    m_env_handle->txn_checkpoint(0, 0, 0);
    if (m_mock) return;
    m_env_handle->lsn_reset(file_name.c_str(), 0);
}

// Closes and checkpoints each idle database, and with shutdown set also closes the environment if
// none is in use. With counts -1, 0 and 2 the first is skipped as already flushed, the second is
// closed, checkpointed and detached, and the third clears all_idle, so that even Flush(true)
// leaves the environment open.
void BerkeleyEnvironment::Flush(bool shutdown)
{
    const int64_t start = GetTimeMillis();
    const char* open_text = m_open ? "" : " database not started";
    LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::Flush: [%s] Flush(%s)%s\n", m_directory,
                         shutdown ? "true" : "false", open_text);
    if (!m_open) return;

    LOCK(g_db_mutex);
    bool all_idle = true;
    // The log files are the only copy of a change whose pages did not reach
    // the data file: they go only once every checkpoint succeeded.
    bool checkpointed = true;
    for (auto& [name, ref] : m_databases) {
        const int count = ref.get().m_refcount;
        if (count < 0) continue;
        LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::Flush: Flushing %s (refcount = %d)...\n", name, count);
        if (count == 0) {
            BerkeleyDatabase& database = ref.get();
            if (database.m_db) {
                const int closed = database.m_db->close(0);
                database.m_db.reset();
                database.m_version_known = false;
                if (closed != 0) {
                    LogFormatted("BerkeleyEnvironment::Flush: Error %d closing %s: %s\n", closed, name, DbEnv::strerror(closed));
                    checkpointed = false;
                }
            }
            LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::Flush: %s checkpoint\n", name);
            const int ret = m_env_handle->txn_checkpoint(0, 0, 0);
            if (ret != 0) {
                LogFormatted("BerkeleyEnvironment::Flush: Error %d checkpointing %s: %s\n", ret, name, DbEnv::strerror(ret));
                checkpointed = false;
                // lsn_reset must not follow a failed checkpoint: the pages would lose their tie to
                // log records still needed for recovery.
                continue;
            }
            LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::Flush: %s detach\n", name);
            if (!m_mock) {
                const int reset = m_env_handle->lsn_reset(name.c_str(), 0);
                if (reset != 0) {
                    LogFormatted("BerkeleyEnvironment::Flush: Error %d detaching %s: %s\n", reset, name, DbEnv::strerror(reset));
                    checkpointed = false;
                }
            }
            LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::Flush: %s closed\n", name);
        } else {
            all_idle = false;
        }
    }
    LogCategoryFormatted(RADuz::WALLETDB, "BerkeleyEnvironment::Flush: Flush(%s)%s took %15dms\n",
                         shutdown ? "true" : "false", open_text, GetTimeMillis() - start);
    if (shutdown && all_idle) {
        if (checkpointed) {
            char** list = nullptr;
            m_env_handle->log_archive(&list, DB_ARCH_REMOVE);
            if (list) std::free(list);
        } else {
            LogFormatted("BerkeleyEnvironment::Flush: a checkpoint failed; keeping the log files in %s\n", m_directory);
        }
        const bool mock = m_mock;
        Close();
        // The log directory goes only when no checkpoint in the loop failed. Otherwise it stays
        // for the next Open, whose DB_RECOVER flag has the library replay it.
        if (!mock && checkpointed) {
            std::error_code ec;
            fs::remove_all(Directory() / "database", ec);
        }
    }
}

// Closes everything and opens the environment again on a fresh handle. The wait releases
// g_db_mutex, which RemoveRef needs to lower a count; once it returns, the lock is held to the
// end, so no batch can start in between and Flush(true) finds every database idle.
void BerkeleyEnvironment::Reload()
{
    WAIT_LOCK(g_db_mutex, lock);
    m_idle_signal.wait(lock, [this] {
        for (const auto& [name, ref] : m_databases) {
            if (ref.get().m_refcount > 0) return false;
        }
        return true;
    });
    std::vector<std::string> names;
    for (const auto& [name, ref] : m_databases) names.push_back(name);
    for (const std::string& name : names) CloseDb(name);
    Flush(true);
    ResetHandle();
    bilingual_str scratch;
    Open(scratch);
}

std::shared_ptr<BerkeleyEnvironment> AcquireEnvironment(const fs::path& wallet_path, std::string& file_name)
{
    fs::path env_directory;
    SplitWalletPath(wallet_path, env_directory, file_name);
    const std::string directory = EnvironmentKey(env_directory);
    LOCK(g_db_mutex);
    // Keyed by the resolved directory: two environments on one directory
    // would write one log from two caches.
    std::weak_ptr<BerkeleyEnvironment>& entry = g_environments[ResolvedDirectoryKey(directory)];
    // A live entry is shared; an expired or newly inserted one yields null and is filled below.
    // The registry owns nothing, so the environment lasts only while the caller or a database
    // keeps the pointer.
    if (std::shared_ptr<BerkeleyEnvironment> env = entry.lock()) return env;
    auto env = std::make_shared<BerkeleyEnvironment>(fs::PathFromString(directory));
    entry = env;
    // From now on a backup must not replace a file the environment keeps.
    SetBackendFileCheck(IsBerkeleyEnvironmentFile);
    return env;
}

// Resolves the path as the registry's keys were, so that a link does not hide what it names. For
// an open environment in /w, whatever lies directly in /w/database counts, and so do
// /w/.walletlock, /w/db.log and /w/__db.001, but not a wallet file in /w itself. A path that
// cannot be resolved gives false.
bool IsBerkeleyEnvironmentFile(const fs::path& path)
{
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    const fs::path parent = resolved.parent_path();
    const fs::path name = resolved.filename();
    LOCK(g_db_mutex);
    for (const auto& [key, weak_env] : g_environments) {
        const std::shared_ptr<BerkeleyEnvironment> env = weak_env.lock();
        if (!env || !env->IsOpen() || env->IsMock()) continue;
        const fs::path env_dir = fs::PathFromString(key);
        if (parent == env_dir / "database") return true;
        if (parent == env_dir && (name == LOCK_FILE_NAME || name == "db.log" || fs::PathToString(name).rfind("__db.", 0) == 0)) {
            return true;
        }
    }
    return false;
}

std::string BerkeleyLibraryVersion()
{
    return DbEnv::version(nullptr, nullptr, nullptr);
}

bool IsBDBFile(const fs::path& path)
{
    std::error_code ec;
    // Only a regular file is probed: opening a FIFO or a device blocks or never ends.
    if (fs::status(path, ec).type() != fs::file_type::regular) return false;

    uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        LogFormatted("%s: %s %s\n", "IsBDBFile", ec.message(), fs::PathToString(path));
        // An unknown size must not pass for a small file: the maximum gets through the size test
        // and leaves the decision to the file's content.
        size = std::numeric_limits<uintmax_t>::max();
    }
    if (size < 4096) return false;

    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    file.seekg(12, std::ios::beg);
    uint32_t data = 0;
    file.read(reinterpret_cast<char*>(&data), sizeof(data));
    // The second constant is the first with its bytes reversed, so a file written in the other
    // byte order is recognised too.
    return data == 0x00053162 || data == 0x62310500;
}

bool HasBerkeleyWalletFile(const fs::path& wallet_path)
{
    fs::path env_directory;
    std::string file_name;
    SplitWalletPath(wallet_path, env_directory, file_name);
    return IsBDBFile(env_directory / file_name);
}

// --- database -------------------------------------------------------------

BerkeleyDatabase::BerkeleyDatabase(std::shared_ptr<BerkeleyEnvironment> env, std::string file_name)
    : m_env(std::move(env)), m_file_name(std::move(file_name))
{
    LOCK(g_db_mutex);
    // The environment gets a reference to this object, not ownership, so the destructor has to
    // take the entry out. The name must still be free; MakeBerkeleyWalletDatabase checks that
    // under the same lock before it constructs.
    auto inserted = m_env->m_databases.emplace(m_file_name, std::ref(*this));
    assert(inserted.second);
}

BerkeleyDatabase::~BerkeleyDatabase()
{
    LOCK(g_db_mutex);
    // The handle belongs to the environment and must be closed before m_env is released, which may
    // destroy the environment.
    m_env->CloseDb(m_file_name);
    assert(!m_db);
    size_t erased = m_env->m_databases.erase(m_file_name);
    assert(erased == 1);
    m_env->m_file_ids.erase(m_file_name);
    // Released under the lock, so that an environment's teardown and its
    // registry entry's removal are one step for AcquireEnvironment.
    m_env.reset();
}

// Runs for each new batch and opens whatever is closed: Flush(true) may have shut both environment
// and file since the last one. m_db is set at the very end, so a call that throws leaves no
// half-open handle behind and the next call starts over.
void BerkeleyDatabase::OpenStore()
{
    LOCK(g_db_mutex);
    bilingual_str open_error;
    if (!m_env->Open(open_error)) {
        throw std::runtime_error("BerkeleyDatabase: Failed to open database environment.");
    }
    if (m_db) return;

    auto db = std::make_unique<Db>(m_env->m_env_handle.get(), 0);
    const bool mock = m_env->IsMock();
    auto fail = [&](const std::string& message) {
        db->close(0); // a handle must be closed even when its open failed
        throw std::runtime_error(message);
    };
    if (mock) {
        DbMpoolFile* mpf = db->get_mpf();
        // Keeps the cache from spilling an in-memory database to a temporary file, which would put
        // wallet contents on the disk.
        if (mpf->set_flags(DB_MPOOL_NOFILE, 1) != 0) {
            fail(strprintf("BerkeleyDatabase: Failed to configure for no temp file backing for database %s", m_file_name));
        }
    }
    // On disk, the first name is the file and "main" the database within it. In memory the file is
    // null and the wallet's name becomes the database name, which makes the library keep it in the
    // cache only.
    const int ret = db->open(nullptr, mock ? nullptr : m_file_name.c_str(), mock ? m_file_name.c_str() : "main",
                             DB_BTREE, DB_THREAD | DB_CREATE, 0);
    if (ret != 0) fail(strprintf("BerkeleyDatabase: Error %d, can't open database %s", ret, m_file_name));
    // A file made by this open is held from now on, as an existing one was when the database was opened.
    if (!mock && !m_file_claim.Held() && !m_file_claim.Take(m_env->Directory() / m_file_name)) {
        fail(strprintf("BerkeleyDatabase: Can't open database %s (the file is open as another wallet)", m_file_name));
    }

    // Two files of one environment that are copies of each other share a
    // library file identity; the library would mix their pages.
    BerkeleyFileId& file_id = m_env->m_file_ids[m_file_name];
    if (!mock) {
        const int id_ret = db->get_mpf()->get_fileid(file_id.value);
        if (id_ret != 0) {
            m_env->m_file_ids.erase(m_file_name);
            fail(strprintf("BerkeleyDatabase: Can't open database %s (get_fileid failed with %d)", m_file_name, id_ret));
        }
        // If b.dat was made by copying a.dat, both carry the same identity, and whichever is
        // opened second is refused. Its own entry is erased before the throw, so the refused file
        // does not block the other one later.
        for (const auto& [other_name, other_id] : m_env->m_file_ids) {
            if (other_name != m_file_name && other_id == file_id) {
                const std::string message = strprintf("BerkeleyDatabase: Can't open database %s (duplicates fileid %s from %s)",
                                                      m_file_name, BytesToHex(other_id.value), other_name);
                m_env->m_file_ids.erase(m_file_name);
                fail(message);
            }
        }
    }
    m_db = std::move(db);
}

void BerkeleyDatabase::AddRef()
{
    LOCK(g_db_mutex);
    // The count is -1 once FlushIfIdle or Rewrite has flushed the file, and a new user makes it 1,
    // not 0. A full round is -1, then 1 with a batch, 0 after it, and -1 again when flushed.
    if (m_refcount < 0) {
        m_refcount = 1;
    } else {
        m_refcount++;
    }
}

void BerkeleyDatabase::RemoveRef()
{
    LOCK(g_db_mutex);
    m_refcount--;
    // Signals on every release, not only at zero: Reload and Rewrite wait for all databases of the
    // environment and recheck the counts themselves.
    if (m_env) m_env->m_idle_signal.notify_all();
}

std::unique_ptr<DatabaseBatch> BerkeleyDatabase::NewBatch(bool flush_on_close)
{
    return std::make_unique<BerkeleyBatch>(*this, false, flush_on_close);
}

std::string BerkeleyDatabase::StorePath()
{
    return fs::PathToString(m_env->Directory() / m_file_name);
}

void BerkeleyDatabase::FlushToDisk()
{
    m_env->Flush(false);
}

bool BerkeleyDatabase::BeginDurableRun()
{
    // While the depth is above zero a batch ends without its own checkpoint (see SyncToDisk). Runs
    // can nest: at depth 2 the first EndDurableRun only counts down to 1, and the second one
    // syncs.
    ++m_durable_run_depth;
    return true;
}

bool BerkeleyDatabase::EndDurableRun()
{
    if (--m_durable_run_depth > 0) return true;
    if (!m_env || !m_env->m_env_handle || !m_env->m_open) return true;
    // Every write of the run is a committed transaction in the log, written
    // without a sync: syncing the log makes them all durable (recovery at the
    // next open replays them). The data file is brought up to date later, by
    // the checkpoints of idle flushes and of the close.
    const int ret = m_env->m_env_handle->log_flush(nullptr);
    if (ret != 0) LogFormatted("BerkeleyDatabase: flushing the log at the end of a write run failed: %s\n", DbEnv::strerror(ret));
    return ret == 0;
}

void BerkeleyDatabase::CloseStore()
{
    RunBeforeClose();
    m_env->Flush(true);
}

void BerkeleyDatabase::ReloadEnvironment()
{
    m_env->Reload();
}

// Does not wait: it returns false when the mutex is taken or any database of the environment is in
// use. A count of -1 means no batch came since the last flush, so there is nothing to do. Setting
// -1 at the end also makes Flush skip this file.
bool BerkeleyDatabase::FlushIfIdle()
{
    TRY_LOCK(g_db_mutex, lock);
    if (!lock) return false;
    for (const auto& [name, ref] : m_env->m_databases) {
        if (ref.get().m_refcount > 0) return false;
    }
    if (m_refcount < 0) return false;

    LogCategoryFormatted(RADuz::WALLETDB, "Flushing %s\n", m_file_name);
    const int64_t start = GetTimeMillis();
    m_env->CloseDb(m_file_name);
    m_env->CheckpointFile(m_file_name);
    m_refcount = -1;
    LogCategoryFormatted(RADuz::WALLETDB, "Flushed %s %dms\n", m_file_name, GetTimeMillis() - start);
    return true;
}

bool BerkeleyDatabase::Verify(bilingual_str& error)
{
    const fs::path file_path = m_env->Directory() / m_file_name;
    LogFormatted("Using BerkeleyDB version %s\n", BerkeleyLibraryVersion());
    LogFormatted("Using wallet %s\n", MaskLogField(fs::PathToString(file_path)));

    if (!m_env->Open(error)) return false;

    std::error_code ec;
    // A file that is not there yet is no error: the first OpenStore creates it.
    if (!m_env->IsMock() && fs::exists(file_path, ec)) {
        assert(m_refcount == 0);
        const DataFileCheck check = CheckDataFile(file_path, m_env->Directory() / "db.log");
        if (check.verdict == DataFileVerdict::Damaged) {
            error = strprintf(TranslateText("%s corrupt. Try restoring a backup."), fs::QuotedPathText(file_path));
            return false;
        }
        // Kept apart from Damaged: a check that could not finish says nothing about the file, so
        // loading stops without telling the user to fall back on a backup.
        if (check.verdict == DataFileVerdict::Unchecked) {
            error = strprintf(TranslateText("%s could not be checked for damage (%s). It was left as it is: try loading it again."),
                              fs::QuotedPathText(file_path), check.reason);
            return false;
        }
    }
    return true;
}

namespace {

/** Removes a copy made by Rewrite: through the environment, and from the disk if it is still there. */
void RemoveRewriteCopy(BerkeleyEnvironment& env, const std::string& copy_name)
{
    // The library is asked first, while its environment is open, so that its cache drops the copy
    // too; remove also uses up the Db handle, so no close follows. The result is not needed: the
    // copy may not exist, and what is left on the disk is unlinked below.
    if (env.IsOpen()) {
        Db db(env.m_env_handle.get(), 0);
        db.remove(copy_name.c_str(), nullptr, 0);
    }
    const fs::path copy_path = env.Directory() / copy_name;
    std::error_code ec;
    if (fs::exists(copy_path, ec)) util::CurrentFileOps().Unlink(copy_path);
}

} // namespace

bool BerkeleyDatabase::Rewrite(const char* skip_prefix)
{
    WAIT_LOCK(g_db_mutex, lock);
    // The new file takes the old one's place with the environment closed (its
    // cache must not outlive the file it knew), so every database of the
    // environment must be idle, not only this one.
    m_env->m_idle_signal.wait(lock, [this] {
        for (const auto& [name, ref] : m_env->m_databases) {
            if (ref.get().m_refcount > 0) return false;
        }
        return true;
    });
    if (m_env->IsMock()) return false; // nothing on disk to replace
    bilingual_str open_error;
    if (!m_env->Open(open_error)) return false;

    m_env->CloseDb(m_file_name);
    m_env->CheckpointFile(m_file_name);
    // Marks the file as flushed; the batch in RewriteInto turns this into 1 and then 0. g_db_mutex
    // stays held from the end of the wait to the return, so no other thread can open a batch while
    // the file is exchanged.
    m_refcount = -1;
    LogFormatted("BerkeleyBatch::Rewrite: Rewriting %s...\n", m_file_name);
    const std::string copy_name = m_file_name + ".rewrite";
    bool ok = true;
    try {
        ok = RewriteInto(skip_prefix, copy_name);
    } catch (const std::exception& e) {
        LogFormatted("BerkeleyBatch::Rewrite: %s\n", e.what());
        ok = false;
    }
    if (!ok) LogFormatted("BerkeleyBatch::Rewrite: Failed to rewrite database file %s\n", copy_name);
    return ok;
}

// Copies the records into a second file through the library, then puts that file in the wallet's
// place. The caller holds g_db_mutex with every database of the environment idle and this one
// closed. Up to the rename, a failure removes the copy and leaves the wallet file under its name.
bool BerkeleyDatabase::RewriteInto(const char* skip_prefix, const std::string& copy_name)
{
    const fs::path directory = m_env->Directory();
    const fs::path file_path = directory / m_file_name;
    const fs::path copy_path = directory / copy_name;
    auto filtered = [this](const char* call, int result) {
        return m_rewrite_result_filter ? m_rewrite_result_filter(call, result) : result;
    };

    // What an interrupted rewrite left behind must not mix with this copy.
    RemoveRewriteCopy(*m_env, copy_name);

    bool success = true;
    {
        // The inner block ends the batch before Flush(true) below: while the batch lives the count
        // is 1, and the environment would not close.
        BerkeleyBatch batch(*this, /*read_only=*/true, /*flush_on_close=*/true);
        Db* copy = new Db(m_env->m_env_handle.get(), 0);
        const int open_ret = filtered("open", copy->open(nullptr, copy_name.c_str(), "main", DB_BTREE, DB_CREATE | DB_EXCL, 0));
        if (open_ret != 0) {
            LogFormatted("BerkeleyBatch::Rewrite: Can't create database file %s\n", copy_name);
            success = false;
        }
        if (success && !batch.StartCursor()) success = false;
        if (success) {
            const size_t prefix_len = skip_prefix ? std::strlen(skip_prefix) : 0;
            while (true) {
                CDataStream key(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
                CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
                bool complete = false;
                const bool read = batch.ReadAtCursor(key, value, complete);
                if (complete) break;
                if (!read) {
                    success = false;
                    break;
                }
                // The comparison is on serialized bytes, so for a string record skip_prefix has to
                // begin with the length byte, as VERSION_KEY_BYTES does. Null copies all records.
                // The length passed to memcmp is capped by the key's size to avoid reading past a
                // short key.
                if (skip_prefix && std::memcmp(key.data(), skip_prefix, std::min(key.size(), prefix_len)) == 0) continue;
                if (key.size() >= VERSION_KEY_BYTES.size() &&
                    std::memcmp(key.data(), VERSION_KEY_BYTES.data(), VERSION_KEY_BYTES.size()) == 0) {
                    // The version record is not copied but written with the current stream
                    // version, whatever the old file said.
                    value.clear();
                    value << int32_t{WALLET_STREAM_VERSION};
                }
                Dbt dat_key(key.data(), key.size());
                Dbt dat_value(value.data(), value.size());
                const int put_ret = filtered("put", copy->put(nullptr, &dat_key, &dat_value, DB_NOOVERWRITE));
                memory_cleanse(key.data(), key.size());
                memory_cleanse(value.data(), value.size());
                if (put_ret != 0 && put_ret != DB_KEYEXIST) {
                    success = false;
                    break;
                }
            }
            batch.EndCursor();
        }
        if (success) {
            // Finish closes the cursor and lets go of the handle, which CloseDb then closes; the
            // other order would pull it from under the batch. The destructor's own Finish then
            // finds no handle and does nothing.
            batch.Finish();
            m_env->CloseDb(m_file_name);
            if (copy->close(0) != 0) success = false;
        } else {
            copy->close(0);
        }
        delete copy;
    }

    if (success) {
        // Make the copy independent of the log and durable, then replace the
        // wallet file with it in one rename: a crash leaves the old or the new file.
        m_env->m_env_handle->txn_checkpoint(0, 0, 0);
        if (m_env->m_env_handle->lsn_reset(copy_name.c_str(), 0) != 0) success = false;
    }
    if (success) {
        // The library's cache keeps the copy under the copy's name and would
        // write the renamed file's pages there: close the environment (every
        // database is idle) so that the next batch starts from the files.
        m_env->Flush(true);
        // Flush returns nothing, so this is how to tell whether the environment did close; the
        // rename must not go ahead with it open.
        if (m_env->IsOpen()) success = false;
    }
    util::FileOps& ops = util::CurrentFileOps();
    if (success) {
        // The copy must be on disk before the rename. Otherwise a power failure could leave the
        // wallet's name on a file whose contents were never written, with the old file already
        // gone.
        const int fd = ops.Open(copy_path, O_RDONLY, 0);
        if (fd < 0) {
            success = false;
        } else {
            if (ops.Sync(fd) != 0) success = false;
            ops.Close(fd);
        }
    }
    if (success && ops.Rename(copy_path, file_path) != 0) {
        LogFormatted("BerkeleyBatch::Rewrite: Can't replace %s: %s\n", m_file_name, std::error_code(errno, std::generic_category()).message());
        success = false;
    }
    if (!success) {
        RemoveRewriteCopy(*m_env, copy_name);
        return false;
    }
    m_env->m_file_ids.erase(m_file_name); // the file has the copy's identity now
    if (m_file_claim.Held() && !m_file_claim.Take(file_path)) {
        LogFormatted("BerkeleyBatch::Rewrite: %s is open as another wallet\n", m_file_name);
    }
    // Makes the rename itself durable. A failure returns false although the new file already
    // stands in the wallet's place.
    if (ops.SyncDirectory(directory) != 0) {
        LogFormatted("BerkeleyBatch::Rewrite: Can't sync directory %s: %s\n", fs::PathToString(directory), std::error_code(errno, std::generic_category()).message());
        return false;
    }
    return true;
}

// Tries until no batch uses the database. The copying happens with g_db_mutex held, so none can
// start and change the file meanwhile; the pause of 100 ms lies outside the lock, so that batches
// can end. If dest is a directory, the file goes into it under its own name.
bool BerkeleyDatabase::CopyTo(const std::string& dest, std::string* error)
{
    const auto refuse = [&](const std::string& why) {
        LogFormatted("%s\n", why);
        if (error) *error = why;
        return false;
    };
    const auto fail = [&](const std::string& why) {
        LogFormatted("error copying %s to %s - %s\n", m_file_name, dest, why);
        if (error) *error = why;
        return false;
    };
    while (true) {
        {
            LOCK(g_db_mutex);
            if (m_refcount <= 0) {
                if (m_env->IsMock()) return refuse("the wallet is kept in memory");
                m_env->CloseDb(m_file_name);
                m_env->CheckpointFile(m_file_name);

                const fs::path source = m_env->Directory() / m_file_name;
                fs::path target = fs::PathFromString(dest);
                try {
                    if (fs::is_directory(target)) target = target / m_file_name;
                    if (fs::exists(target) && fs::equivalent(source, target)) {
                        return refuse("cannot backup to wallet source file " + fs::PathToString(target));
                    }
                    if (std::string why; IsOpenWalletFile(target, &why)) {
                        return refuse("cannot backup to " + fs::PathToString(target) + ": " + why);
                    }
                    std::ifstream in(source, std::ios::binary);
                    if (!in.is_open()) return fail("cannot open the wallet file");
                    // Feeds the file to the sink in blocks of 65536 bytes. For 150000 bytes the
                    // reads give 65536, 65536 and 18928; the last one hits the end of the file and
                    // ends the loop, yet its bytes are passed on because gcount is used. After the
                    // loop only bad(), not end of file, counts as an error.
                    const FileContentProducer produce = [&in](const FileByteSink& sink) {
                            std::vector<unsigned char> buffer(1 << 16);
                            while (in) {
                                in.read(reinterpret_cast<char*>(buffer.data()), buffer.size());
                                const std::streamsize n = in.gcount();
                                if (n > 0 && !sink(Span<const unsigned char>(buffer.data(), size_t(n)))) return false;
                            }
                        return !in.bad();
                    };
                    const AtomicWriteResult result = WriteFileAtomically(target, produce, fs::path{}, mode_t{0600});
                    if (!result) return fail(result.error);
                    LogFormatted("copied %s to %s\n", m_file_name, fs::PathToString(target));
                    return true;
                } catch (const fs::filesystem_error& e) {
                    return fail(fsbridge::FilesystemErrorText(e));
                }
            }
        }
        SleepMicros(100000);
    }
}

// --- batch ----------------------------------------------------------------

SecureDbt::SecureDbt()
{
    // For results: the library allocates the buffer with malloc, since a handle opened with
    // DB_THREAD may not return its own memory, and the destructor frees it.
    m_dbt.set_flags(DB_DBT_MALLOC);
}

// For input: points at the caller's buffer, which the destructor wipes but does not free. A key or
// value stream is therefore spent after the call, which fits the rvalue parameters of the batch's
// methods.
SecureDbt::SecureDbt(void* data, size_t size) : m_dbt(data, uint32_t(size)) {}

SecureDbt::~SecureDbt()
{
    if (m_dbt.get_data() != nullptr) {
        memory_cleanse(m_dbt.get_data(), m_dbt.get_size());
        if (m_dbt.get_flags() & DB_DBT_MALLOC) std::free(m_dbt.get_data());
    }
}

BerkeleyBatch::BerkeleyBatch(BerkeleyDatabase& database, bool read_only, bool flush_on_close)
    : m_read_only(read_only), m_flush_on_close(flush_on_close), m_env(database.m_env.get()), m_database(database)
{
    // Counted before the store is opened, so that FlushIfIdle in another thread finds the database
    // in use and cannot close the handle between OpenStore and the moment m_handle is taken.
    database.AddRef();
    try {
        database.OpenStore();
    } catch (...) {
        database.RemoveRef(); // the caller gives the batch up: its count must go too
        throw;
    }
    m_file_name = database.m_file_name;
    m_handle = database.m_db.get();

    if (database.m_version_known) return;
    if (HasKey(VersionKey())) {
        database.m_version_known = true;
        return;
    }
    const bool read_only_before = m_read_only;
    // A new file needs its version record even if its first batch is read-only, and WriteKey
    // asserts on this flag, so it is lifted for the one write.
    m_read_only = false;
    CDataStream value(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
    value << int32_t{WALLET_STREAM_VERSION};
    if (WriteKey(VersionKey(), std::move(value))) database.m_version_known = true;
    m_read_only = read_only_before;
}

BerkeleyBatch::~BerkeleyBatch()
{
    // Finish comes first: once the count drops, another thread may close the handle or the
    // environment that Finish still uses.
    Finish();
    m_database.RemoveRef();
}

bool BerkeleyBatch::ReadKey(CDataStream&& key, CDataStream& value)
{
    if (!m_handle) return false;
    SecureDbt dat_key(key.data(), key.size());
    SecureDbt dat_value;
    const int ret = m_handle->get(m_txn, dat_key.get(), dat_value.get(), 0);
    if (ret == 0 && dat_value.get_data() != nullptr) {
        value.write(static_cast<const char*>(dat_value.get_data()), dat_value.get_size());
        return true;
    }
    return false;
}

// Outside a transaction m_txn is null and the put commits on its own (DB_AUTO_COMMIT). With
// overwrite false an existing key makes the put fail, so the result is false and the old value
// stays.
bool BerkeleyBatch::WriteKey(CDataStream&& key, CDataStream&& value, bool overwrite)
{
    if (!m_handle) return false;
    assert(!m_read_only && "Write called on database in read-only mode");
    SecureDbt dat_key(key.data(), key.size());
    SecureDbt dat_value(value.data(), value.size());
    const int ret = m_handle->put(m_txn, dat_key.get(), dat_value.get(), overwrite ? 0 : DB_NOOVERWRITE);
    return ret == 0;
}

bool BerkeleyBatch::EraseKey(CDataStream&& key)
{
    if (!m_handle) return false;
    assert(!m_read_only && "Erase called on database in read-only mode");
    const CDataStream version = VersionKey();
    // Once the version record is erased, the next batch has to look for it and write it again, so
    // the flag is dropped.
    if (key.size() == version.size() && std::equal(key.begin(), key.end(), version.begin())) m_database.m_version_known = false;
    SecureDbt dat_key(key.data(), key.size());
    const int ret = m_handle->del(m_txn, dat_key.get(), 0);
    return ret == 0 || ret == DB_NOTFOUND;
}

bool BerkeleyBatch::HasKey(CDataStream&& key)
{
    if (!m_handle) return false;
    SecureDbt dat_key(key.data(), key.size());
    return m_handle->exists(m_txn, dat_key.get(), 0) == 0;
}

bool BerkeleyBatch::StartCursor()
{
    assert(!m_cursor);
    if (!m_handle) return false;
    // The null argument keeps the cursor outside any transaction of this batch. Only one can be
    // open at a time; EndCursor makes room for the next.
    return m_handle->cursor(nullptr, &m_cursor, 0) == 0;
}

// On a new cursor DB_NEXT yields the first record. True means a record was read; false with
// complete set is the end of the data, and false without it an error, a difference RewriteInto
// relies on.
bool BerkeleyBatch::ReadAtCursor(CDataStream& ssKey, CDataStream& ssValue, bool& complete)
{
    complete = false;
    if (!m_cursor) return false;
    SecureDbt dat_key;
    SecureDbt dat_value;
    const int ret = m_cursor->get(dat_key.get(), dat_value.get(), DB_NEXT);
    if (ret == DB_NOTFOUND) complete = true;
    if (ret != 0) return false;
    if (dat_key.get_data() == nullptr || dat_value.get_data() == nullptr) return false;

    ssKey.clear();
    ssKey.write(static_cast<const char*>(dat_key.get_data()), dat_key.get_size());
    ssValue.clear();
    ssValue.write(static_cast<const char*>(dat_value.get_data()), dat_value.get_size());
    return true;
}

void BerkeleyBatch::EndCursor()
{
    if (!m_cursor) return;
    m_cursor->close();
    m_cursor = nullptr;
}

bool BerkeleyBatch::BeginAtomicWrite()
{
    if (!m_handle || m_txn) return false;
    DbTxn* txn = nullptr;
    const int ret = m_env->m_env_handle->txn_begin(nullptr, &txn, DB_TXN_WRITE_NOSYNC);
    if (ret != 0 || !txn) return false;
    m_txn = txn;
    return true;
}

bool BerkeleyBatch::CommitAtomicWrite()
{
    if (!m_handle || !m_txn) return false;
    const int ret = m_txn->commit(0);
    // The library frees the transaction whether or not the commit worked, so the pointer is
    // dropped in both cases.
    m_txn = nullptr;
    return ret == 0;
}

bool BerkeleyBatch::AbortAtomicWrite()
{
    if (!m_handle || !m_txn) return false;
    const int ret = m_txn->abort();
    m_txn = nullptr;
    return ret == 0;
}

// Does nothing inside a transaction or a durable run. After a read-only batch the checkpoint
// happens only if enough log has gathered or a minute has passed: with m_log_size_mb at 100 the
// limit is 102400 kB. After a writing batch it is unconditional.
void BerkeleyBatch::SyncToDisk()
{
    if (m_txn || m_database.m_durable_run_depth.load() > 0) return;
    if (m_read_only) {
        const uint32_t kbyte = uint32_t(m_database.m_log_size_mb * 1024);
        m_env->m_env_handle->txn_checkpoint(kbyte, 1, 0);
    } else {
        m_env->m_env_handle->txn_checkpoint(0, 0, 0);
    }
}

// Ends the batch's use of the store; a second call does nothing, since the handle is null. A
// transaction still open is aborted, so its writes are lost unless CommitAtomicWrite came first.
// m_txn is cleared before SyncToDisk, which would otherwise return early.
void BerkeleyBatch::Finish()
{
    if (!m_handle) return;
    if (m_txn) m_txn->abort();
    m_txn = nullptr;
    m_handle = nullptr;
    EndCursor();
    if (m_flush_on_close) SyncToDisk();
}

// --- factories ------------------------------------------------------------

std::unique_ptr<BerkeleyDatabase> MakeBerkeleyWalletDatabase(const fs::path& path, const DatabaseOpenOptions& options,
                                                             DatabaseOpenStatus& status, bilingual_str& error)
{
    std::unique_ptr<BerkeleyDatabase> db;
    try {
        {
            // One lock spans look-up and construction, so two threads loading the same file cannot
            // both find the name free; the second gets AlreadyLoaded instead of the constructor's
            // assertion.
            LOCK(g_db_mutex);
            std::string file_name;
            std::shared_ptr<BerkeleyEnvironment> env = AcquireEnvironment(path, file_name);
            if (env->m_databases.count(file_name)) {
                error = PlainBilingual(strprintf("Refusing to load database. Data file '%s' is already loaded.",
                                                 fs::PathToString(env->Directory() / file_name)));
                status = DatabaseOpenStatus::AlreadyLoaded;
                return nullptr;
            }
            if (!env->IsOpen()) env->m_private = options.bdb_private_environment;
            db = std::make_unique<BerkeleyDatabase>(std::move(env), std::move(file_name));
            db->m_log_size_mb = options.bdb_log_size_mb;
        }
        if (options.verify_on_open && !db->Verify(error)) {
            status = DatabaseOpenStatus::VerifyFailed;
            // Returning destroys db, whose destructor takes its name out of the environment, so
            // the same path can be loaded again.
            return nullptr;
        }
    } catch (const std::exception& e) {
        error = PlainBilingual(e.what());
        status = DatabaseOpenStatus::LoadFailed;
        return nullptr;
    }
    status = DatabaseOpenStatus::Success;
    return db;
}

std::unique_ptr<BerkeleyDatabase> MakeMockBerkeleyWalletDatabase()
{
    LOCK(g_db_mutex);
    // The database gets an environment of its own, which no registry look-up can find and which
    // ends with it.
    return std::make_unique<BerkeleyDatabase>(BerkeleyEnvironment::MakeMock(), "");
}

} // namespace wallet
