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
