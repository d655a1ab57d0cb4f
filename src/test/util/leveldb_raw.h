// A LevelDB database opened directly, without the node's wrapper, to read
// and write the exact bytes a store holds. Only one handle may be open on a
// directory: close the wrapper's store first.
#ifndef VORN_TEST_UTIL_LEVELDB_RAW_H
#define VORN_TEST_UTIL_LEVELDB_RAW_H

#include <fs.h>

#include <leveldb/db.h>
#include <leveldb/iterator.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

/** The bytes of a stored string. */
inline std::vector<unsigned char> StoredBytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

/** Bytes XOR-ed with a repeating key, as an obfuscated store keeps its values. */
inline std::vector<unsigned char> XorBytes(std::vector<unsigned char> data, const std::vector<unsigned char>& key)
{
    for (size_t i = 0; i < data.size() && !key.empty(); ++i) data[i] ^= key[i % key.size()];
    return data;
}

class RawLevelDB
{
public:
    explicit RawLevelDB(const fs::path& path)
    {
        leveldb::Options options;
        options.create_if_missing = true;
        leveldb::DB* db = nullptr;
        const leveldb::Status status = leveldb::DB::Open(options, fs::PathToString(path), &db);
        if (!status.ok()) throw std::runtime_error(status.ToString());
        m_db.reset(db);
    }

    std::optional<std::string> Get(const std::string& key) const
    {
        std::string value;
        if (!m_db->Get(leveldb::ReadOptions(), key, &value).ok()) return std::nullopt;
        return value;
    }

    void Put(const std::string& key, const std::string& value)
    {
        const leveldb::Status status = m_db->Put(leveldb::WriteOptions(), key, value);
        if (!status.ok()) throw std::runtime_error(status.ToString());
    }

    /** Every record, in key order. */
    std::map<std::string, std::string> All() const
    {
        std::map<std::string, std::string> out;
        std::unique_ptr<leveldb::Iterator> it(m_db->NewIterator(leveldb::ReadOptions()));
        for (it->SeekToFirst(); it->Valid(); it->Next()) out.emplace(it->key().ToString(), it->value().ToString());
        return out;
    }

private:
    std::unique_ptr<leveldb::DB> m_db;
};

#endif // VORN_TEST_UTIL_LEVELDB_RAW_H
