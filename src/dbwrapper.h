// The node's key-value databases on LevelDB: typed reads and writes through
// the serialization streams, atomic write batches, forward iterators and an
// optional obfuscation of every stored value. Record layouts: doc/files.md.
#ifndef VORN_DBWRAPPER_H
#define VORN_DBWRAPPER_H

#include <clientversion.h>
#include <fs.h>
#include <prevector.h>
#include <serialize.h>
#include <span.h>
#include <streams.h>

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/** Version of the streams that encode database keys and values (and of stored records that carry one). */
static constexpr int DB_CLIENT_VERSION = STORED_FORMAT_VERSION;

static constexpr size_t DB_KEY_RESERVE = 64;
static constexpr size_t DB_VALUE_RESERVE = 1024;

/** Serializes a database key into an inline buffer: no heap for keys up to DB_KEY_RESERVE bytes. */
class DBKeyWriter
{
public:
    int GetType() const { return STREAM_TYPE_DISK; }
    int GetVersion() const { return DB_CLIENT_VERSION; }
    void write(const char* pch, size_t size) { m_bytes.insert(m_bytes.end(), pch, pch + size); }

    template <typename T>
    DBKeyWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    Span<const char> bytes() const { return {m_bytes.data(), m_bytes.size()}; }

private:
    prevector<DB_KEY_RESERVE, char> m_bytes;
};

/** A database key in its stored form. */
template <typename K>
DBKeyWriter EncodeDBKey(const K& key)
{
    DBKeyWriter writer;
    writer << key;
    return writer;
}

/** Reads a stored key, or a value once its obfuscation is removed, in place. */
class DBValueReader
{
public:
    explicit DBValueReader(Span<const char> bytes) : m_bytes(bytes) {}

    int GetType() const { return STREAM_TYPE_DISK; }
    int GetVersion() const { return DB_CLIENT_VERSION; }
    size_t size() const { return m_bytes.size() - m_pos; }
    bool empty() const { return size() == 0; }

    void read(char* pch, size_t size)
    {
        if (size > this->size()) throw std::ios_base::failure("DBValueReader::read(): end of data");
        if (size) std::memcpy(pch, m_bytes.data() + m_pos, size);
        m_pos += size;
    }
    void ignore(size_t size)
    {
        if (size > this->size()) throw std::ios_base::failure("DBValueReader::ignore(): end of data");
        m_pos += size;
    }

    template <typename T>
    DBValueReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

private:
    Span<const char> m_bytes;
    size_t m_pos{0};
};

/** XORs bytes in place with a repeating key; an empty key leaves them unchanged. */
void XorWithObfuscationKey(Span<char> bytes, const std::vector<unsigned char>& key);

/** A failed LevelDB operation; thrown after the failure has been logged. */
class dbwrapper_error : public std::runtime_error
{
public:
    explicit dbwrapper_error(const std::string& msg) : std::runtime_error(msg) {}
};

/** Returns for an OK status; otherwise logs it and throws dbwrapper_error. */
void CheckLevelDBStatus(const leveldb::Status& status);

/** Hands LevelDB's own diagnostics to the process log under the "leveldb" category. */
class CMarluneLevelDBLogger : public leveldb::Logger
{
public:
    void Logv(const char* format, va_list ap) override;
};

class CDBStore;

/** A set of puts and deletes that one CDBStore::WriteBatch applies atomically. */
class CDBBatch
{
    friend class CDBStore;

public:
    explicit CDBBatch(const CDBStore& parent);

    template <typename K, typename V>
    void Write(const K& key, const V& value);

    template <typename K>
    void Erase(const K& key);

    void Clear();

    /** Bytes the batch's entries take, as a running estimate. */
    size_t SizeEstimate() const { return m_size_estimate; }

private:
    void AddPut(Span<const char> key, Span<const char> value);
    void AddDelete(Span<const char> key);

    const CDBStore& m_parent;
    leveldb::WriteBatch m_batch;
    CDataStream m_key_stream;
    CDataStream m_value_stream;
    size_t m_size_estimate{0};
};

/** Forward iterator over a store; must be destroyed before the store. */
class CDBStoreIterator
{
public:
    CDBStoreIterator(const CDBStore& parent, leveldb::Iterator* iter);
    ~CDBStoreIterator();
    CDBStoreIterator(const CDBStoreIterator&) = delete;
    CDBStoreIterator& operator=(const CDBStoreIterator&) = delete;

    void SeekToFirst();

    /** Moves to the first record whose encoded key is not below the encoded key given. */
    template <typename K>
    void SeekTo(const K& key)
    {
        SeekToRaw(EncodeDBKey(key).bytes());
    }

    void Advance();
    bool IsValid() const;

    /** Decodes the current key; false when its bytes do not decode. */
    template <typename K>
    bool ReadKey(K& key) const
    {
        try {
            DBValueReader reader(RawKey());
            reader >> key;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    /** Decodes the current value (after removing the obfuscation); false when it does not decode. */
    template <typename V>
    bool ReadValue(V& value) const;

    /** Length of the current value as stored. */
    unsigned int ValueSize() const;

private:
    void SeekToRaw(Span<const char> key);
    Span<const char> RawKey() const;
    Span<const char> RawValue() const;

    const CDBStore& m_parent;
    std::unique_ptr<leveldb::Iterator> m_iter;
    /** De-obfuscated copy of the current value, reused across records. */
    mutable std::vector<char> m_value_buf;
};

class CDBStore
{
public:
    /**
     * Opens or creates the database at path. In memory nothing on disk is
     * touched and wipe is ignored; otherwise wipe destroys the database first.
     * With obfuscate, a database created empty gets a random key that every
     * later value is XOR-ed with. Throws dbwrapper_error when LevelDB fails.
     */
    CDBStore(const fs::path& path, size_t cache_size, bool in_memory = false, bool wipe = false, bool obfuscate = false);
    ~CDBStore();
    CDBStore(const CDBStore&) = delete;
    CDBStore& operator=(const CDBStore&) = delete;

    /** True when the record exists and its value decodes. */
    template <typename K, typename V>
    bool Read(const K& key, V& value) const
    {
        std::string raw;
        if (!ReadRaw(EncodeDBKey(key).bytes(), raw)) return false;
        XorWithObfuscationKey({raw.data(), raw.size()}, m_obfuscate_key);
        try {
            DBValueReader reader({raw.data(), raw.size()});
            reader >> value;
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

    template <typename K>
    bool Exists(const K& key) const
    {
        std::string raw;
        return ReadRaw(EncodeDBKey(key).bytes(), raw);
    }

    template <typename K, typename V>
    bool Write(const K& key, const V& value, bool fSync = false)
    {
        CDBBatch batch(*this);
        batch.Write(key, value);
        return WriteBatch(batch, fSync);
    }

    template <typename K>
    bool Erase(const K& key, bool fSync = false)
    {
        CDBBatch batch(*this);
        batch.Erase(key);
        return WriteBatch(batch, fSync);
    }

    /** Applies the batch atomically (synced to disk with fSync); the batch is not cleared. */
    bool WriteBatch(CDBBatch& batch, bool fSync = false);

    /** A new iterator that does not fill the block cache; the caller owns it. */
    CDBStoreIterator* OpenIterator() const;

    bool IsEmpty() const;

    /** Approximate bytes on disk of the keys from begin (included) to end (excluded). */
    template <typename K>
    uint64_t EstimateRangeSize(const K& key_begin, const K& key_end) const
    {
        return EstimateRawRangeSize(EncodeDBKey(key_begin).bytes(), EncodeDBKey(key_end).bytes());
    }

    template <typename K>
    void CompactKeyRange(const K& key_begin, const K& key_end) const
    {
        CompactRawRange(EncodeDBKey(key_begin).bytes(), EncodeDBKey(key_end).bytes());
    }

    /** LevelDB's estimate of its memory use in bytes (0 when it gives none). */
    size_t MemoryUsage() const;

    const std::vector<unsigned char>& ObfuscationKey() const { return m_obfuscate_key; }

    /** 8 bytes from the fast random source. */
    static std::vector<unsigned char> NewObfuscationKey();

private:
    bool ReadRaw(Span<const char> key, std::string& value) const;
    uint64_t EstimateRawRangeSize(Span<const char> begin, Span<const char> end) const;
    void CompactRawRange(Span<const char> begin, Span<const char> end) const;

    // Declared in the reverse of the order in which they must be destroyed.
    std::unique_ptr<leveldb::Env> m_env;
    std::unique_ptr<leveldb::Cache> m_block_cache;
    std::unique_ptr<leveldb::Logger> m_logger;
    std::unique_ptr<const leveldb::FilterPolicy> m_filter_policy;
    leveldb::Options m_options;
    leveldb::ReadOptions m_readoptions;
    leveldb::ReadOptions m_iteroptions;
    leveldb::WriteOptions m_writeoptions;
    leveldb::WriteOptions m_syncoptions;
    std::unique_ptr<leveldb::DB> m_db;
    std::string m_name;
    std::vector<unsigned char> m_obfuscate_key;
};

template <typename K, typename V>
void CDBBatch::Write(const K& key, const V& value)
{
    m_key_stream.reserve(DB_KEY_RESERVE);
    m_key_stream << key;
    m_value_stream.reserve(DB_VALUE_RESERVE);
    m_value_stream << value;
    m_value_stream.XorWithKey(m_parent.ObfuscationKey());
    AddPut({m_key_stream.data(), m_key_stream.size()}, {m_value_stream.data(), m_value_stream.size()});
    m_key_stream.clear();
    m_value_stream.clear();
}

template <typename K>
void CDBBatch::Erase(const K& key)
{
    m_key_stream.reserve(DB_KEY_RESERVE);
    m_key_stream << key;
    AddDelete({m_key_stream.data(), m_key_stream.size()});
    m_key_stream.clear();
}

template <typename V>
bool CDBStoreIterator::ReadValue(V& value) const
{
    const Span<const char> stored = RawValue();
    Span<const char> bytes = stored;
    if (!m_parent.ObfuscationKey().empty()) {
        m_value_buf.assign(stored.begin(), stored.end());
        XorWithObfuscationKey({m_value_buf.data(), m_value_buf.size()}, m_parent.ObfuscationKey());
        bytes = {m_value_buf.data(), m_value_buf.size()};
    }
    try {
        DBValueReader reader(bytes);
        reader >> value;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

#endif // VORN_DBWRAPPER_H
