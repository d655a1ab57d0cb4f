#ifndef VORN_MW_DB_DBWRAPPER_H
#define VORN_MW_DB_DBWRAPPER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mw {

// Iterator over the committed records of a store.
class DBIterator
{
public:
    virtual ~DBIterator() = default;
    virtual void Seek(const std::string& key) = 0;
    virtual void Next() = 0;
    virtual bool GetKey(std::string& key) const = 0;
    virtual bool Valid() const = 0;
};

// A write batch: queued puts and deletes applied atomically by Commit.
class DBBatch
{
public:
    virtual ~DBBatch() = default;
    virtual void Write(const std::string& key, const std::vector<uint8_t>& value) = 0;
    virtual void Delete(const std::string& key) = 0;
    virtual void Commit() = 0;
};

// The key-value store the MWEB library keeps its records in.
class DBWrapper
{
public:
    using Ptr = std::shared_ptr<DBWrapper>;

    virtual ~DBWrapper() = default;
    virtual bool Read(const std::string& key, std::vector<uint8_t>& value) const = 0;
    virtual std::unique_ptr<DBIterator> NewIterator() = 0;
    virtual std::unique_ptr<DBBatch> CreateBatch() = 0;
};

} // namespace mw

#endif // VORN_MW_DB_DBWRAPPER_H
