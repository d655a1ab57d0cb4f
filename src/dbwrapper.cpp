#include <dbwrapper.h>

#include <logging.h>
#include <random.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/system.h>

#include <leveldb/cache.h>
#include <leveldb/filter_policy.h>
#include <leveldb/helpers/memenv.h>
#include <leveldb/iterator.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

//! LevelDB's own default for max_open_files.
constexpr int LEVELDB_DEFAULT_MAX_OPEN_FILES = 1000;

//! Key of the obfuscation key record: a zero byte and "obfuscate_key", stored as a string.
const std::string OBFUSCATE_KEY_KEY("\000obfuscate_key", 14);

constexpr size_t OBFUSCATE_KEY_NUM_BYTES = 8;

leveldb::Slice ToSlice(Span<const char> s) { return leveldb::Slice(s.data(), s.size()); }

} // namespace

void XorWithObfuscationKey(Span<char> bytes, const std::vector<unsigned char>& key)
{
    if (key.empty()) return;
    size_t start = 0;
    if (key.size() == 8) {
        // The usual key: eight bytes at a time.
        uint64_t word_key;
        std::memcpy(&word_key, key.data(), 8);
        for (; start + 8 <= bytes.size(); start += 8) {
            uint64_t word;
            std::memcpy(&word, bytes.data() + start, 8);
            word ^= word_key;
            std::memcpy(bytes.data() + start, &word, 8);
        }
    }
    for (size_t i = start, j = 0; i < bytes.size(); ++i) {
        bytes[i] ^= char(key[j]);
        if (++j == key.size()) j = 0;
    }
}

void CheckLevelDBStatus(const leveldb::Status& status)
{
    if (status.ok()) return;
    const std::string message = "Fatal LevelDB error: " + status.ToString();
    LogFormatted("%s\n", message);
    LogFormatted("You can use -debug=leveldb to get more complete diagnostic messages\n");
    throw dbwrapper_error(message);
}

void CMarluneLevelDBLogger::Logv(const char* format, va_list ap)
{
    if (!IsLogCategoryOn(RADuz::LEVELDB)) return;
    char small[500];
    std::unique_ptr<char[]> large;
    char* base = small;
    int bufsize = sizeof(small);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            bufsize = 30000;
            large.reset(new char[bufsize]);
            base = large.get();
        }
        va_list args;
        va_copy(args, ap);
        int len = std::vsnprintf(base, bufsize, format, args);
        va_end(args);
        if (len < 0) len = 0;
        // The text and a newline must fit, else the larger buffer; there the text is cut.
        if (attempt == 0 && len >= bufsize - 1) continue;
        len = std::min(len, bufsize - 2);
        if (len == 0 || base[len - 1] != '\n') base[len++] = '\n';
        base[len] = '\0';
        LogFormatted("leveldb: %s", base);
        return;
    }
}

CDBBatch::CDBBatch(const CDBStore& parent)
    : m_parent(parent), m_key_stream(STREAM_TYPE_DISK, DB_CLIENT_VERSION), m_value_stream(STREAM_TYPE_DISK, DB_CLIENT_VERSION)
{
}

void CDBBatch::Clear()
{
    m_batch.Clear();
    m_size_estimate = 0;
}

void CDBBatch::AddPut(Span<const char> key, Span<const char> value)
{
    m_batch.Put(ToSlice(key), ToSlice(value));
    // LevelDB's own record: a type byte and two varint lengths before the bytes.
    m_size_estimate += 3 + (key.size() > 127) + key.size() + (value.size() > 127) + value.size();
}

void CDBBatch::AddDelete(Span<const char> key)
{
    m_batch.Delete(ToSlice(key));
    m_size_estimate += 2 + (key.size() > 127) + key.size();
}

CDBStoreIterator::CDBStoreIterator(const CDBStore& parent, leveldb::Iterator* iter) : m_parent(parent), m_iter(iter) {}

CDBStoreIterator::~CDBStoreIterator() = default;

void CDBStoreIterator::SeekToFirst() { m_iter->SeekToFirst(); }
void CDBStoreIterator::SeekToRaw(Span<const char> key) { m_iter->Seek(ToSlice(key)); }
void CDBStoreIterator::Advance() { m_iter->Next(); }
bool CDBStoreIterator::IsValid() const { return m_iter->Valid(); }

Span<const char> CDBStoreIterator::RawKey() const
{
    const leveldb::Slice key = m_iter->key();
    return {key.data(), key.size()};
}

Span<const char> CDBStoreIterator::RawValue() const
{
    const leveldb::Slice value = m_iter->value();
    return {value.data(), value.size()};
}

unsigned int CDBStoreIterator::ValueSize() const { return m_iter->value().size(); }

CDBStore::CDBStore(const fs::path& path, size_t cache_size, bool in_memory, bool wipe, bool obfuscate)
    : m_name(fs::PathToString(path.stem()))
{
    m_readoptions.verify_checksums = true;
    m_iteroptions.verify_checksums = true;
    m_iteroptions.fill_cache = false;
    m_syncoptions.sync = true;

    m_block_cache.reset(leveldb::NewLRUCache(cache_size / 2));
    m_filter_policy.reset(leveldb::NewBloomFilterPolicy(10));
    m_logger = std::make_unique<CMarluneLevelDBLogger>();
    m_options.block_cache = m_block_cache.get();
    m_options.write_buffer_size = cache_size / 4;
    m_options.filter_policy = m_filter_policy.get();
    m_options.compression = leveldb::kNoCompression;
    m_options.info_log = m_logger.get();
    m_options.max_open_files = LEVELDB_DEFAULT_MAX_OPEN_FILES;
    m_options.create_if_missing = true;
    m_options.paranoid_checks = true;
    LogCategoryFormatted(RADuz::LEVELDB, "LevelDB using max_open_files=%d (default=%d)\n", m_options.max_open_files,
                         LEVELDB_DEFAULT_MAX_OPEN_FILES);

    if (in_memory) {
        m_env.reset(leveldb::NewMemEnv(leveldb::Env::Default()));
        m_options.env = m_env.get();
    } else {
        if (wipe) {
            LogFormatted("Wiping LevelDB in %s\n", fs::PathToString(path));
            CheckLevelDBStatus(leveldb::DestroyDB(fs::PathToString(path), m_options));
        }
        CreateDirectoriesIfMissing(path);
        LogFormatted("Opening LevelDB in %s\n", fs::PathToString(path));
    }

    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(m_options, fs::PathToString(path), &db);
    m_db.reset(db);
    CheckLevelDBStatus(status);
    LogFormatted("Opened LevelDB successfully\n");

    if (g_option_manager.ReadBoolOption("-forcecompactdb", false)) {
        LogFormatted("Starting database compaction of %s\n", fs::PathToString(path));
        m_db->CompactRange(nullptr, nullptr);
        LogFormatted("Finished database compaction of %s\n", fs::PathToString(path));
    }

    m_obfuscate_key = std::vector<unsigned char>(OBFUSCATE_KEY_NUM_BYTES, '\000');
    std::vector<unsigned char> stored_key;
    const bool key_exists = Read(OBFUSCATE_KEY_KEY, stored_key);
    if (key_exists) m_obfuscate_key = stored_key;
    if (!key_exists && obfuscate && IsEmpty()) {
        // Written while the key in use is still all zero, so the record itself is stored in clear.
        const std::vector<unsigned char> new_key = NewObfuscationKey();
        Write(OBFUSCATE_KEY_KEY, new_key);
        m_obfuscate_key = new_key;
        LogFormatted("Wrote new obfuscate key for %s: %s\n", fs::PathToString(path), BytesToHex(m_obfuscate_key));
    }
    LogFormatted("Using obfuscation key for %s: %s\n", fs::PathToString(path), BytesToHex(m_obfuscate_key));
}

// Members go in reverse order: the database, then the filter policy, the
// logger, the block cache and the environment it used.
CDBStore::~CDBStore() = default;

bool CDBStore::WriteBatch(CDBBatch& batch, bool fSync)
{
    const bool log_memory = IsLogCategoryOn(RADuz::LEVELDB);
    double mem_before = 0;
    if (log_memory) mem_before = MemoryUsage() / 1024.0 / 1024;
    CheckLevelDBStatus(m_db->Write(fSync ? m_syncoptions : m_writeoptions, &batch.m_batch));
    if (log_memory) {
        const double mem_after = MemoryUsage() / 1024.0 / 1024;
        LogFormatted("WriteBatch memory usage: db=%s, before=%.1fMiB, after=%.1fMiB\n", m_name, mem_before, mem_after);
    }
    return true;
}

bool CDBStore::ReadRaw(Span<const char> key, std::string& value) const
{
    const leveldb::Status status = m_db->Get(m_readoptions, ToSlice(key), &value);
    if (status.ok()) return true;
    if (status.IsNotFound()) return false;
    LogFormatted("LevelDB read failure: %s\n", status.ToString());
    CheckLevelDBStatus(status);
    return false;
}

CDBStoreIterator* CDBStore::OpenIterator() const { return new CDBStoreIterator(*this, m_db->NewIterator(m_iteroptions)); }

bool CDBStore::IsEmpty() const
{
    std::unique_ptr<CDBStoreIterator> it(OpenIterator());
    it->SeekToFirst();
    return !it->IsValid();
}

uint64_t CDBStore::EstimateRawRangeSize(Span<const char> begin, Span<const char> end) const
{
    const leveldb::Range range(ToSlice(begin), ToSlice(end));
    uint64_t size = 0;
    m_db->GetApproximateSizes(&range, 1, &size);
    return size;
}

void CDBStore::CompactRawRange(Span<const char> begin, Span<const char> end) const
{
    const leveldb::Slice b = ToSlice(begin), e = ToSlice(end);
    m_db->CompactRange(&b, &e);
}

size_t CDBStore::MemoryUsage() const
{
    std::string memory;
    if (!m_db->GetProperty("leveldb.approximate-memory-usage", &memory)) {
        LogCategoryFormatted(RADuz::LEVELDB, "Failed to get approximate-memory-usage property\n");
        return 0;
    }
    return std::stoul(memory);
}

std::vector<unsigned char> CDBStore::NewObfuscationKey()
{
    std::vector<unsigned char> key(OBFUSCATE_KEY_NUM_BYTES);
    FillRandomBytes(key.data(), OBFUSCATE_KEY_NUM_BYTES);
    return key;
}
