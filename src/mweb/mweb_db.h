// The MWEB library's key-value interface over the chainstate database: its
// records share the coins' LevelDB database and, in a coins flush, the
// coins' write batch. Keys are stored as serialized strings, values as
// serialized byte vectors (obfuscated like every chainstate value).
#ifndef VORN_MWEB_MWEB_DB_H
#define VORN_MWEB_MWEB_DB_H

#include <dbwrapper.h>
#include <mw/db/DBWrapper.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MWEB {

/** A batch over the store; Commit writes it unsynced and keeps its entries. */
class DBBatch : public mw::DBBatch
{
public:
    /** A batch of its own. */
    explicit DBBatch(CDBStore& store) : m_store(store), m_batch(std::make_shared<CDBBatch>(store)) {}
    /** Adds to a batch that another writer (the coins flush) owns and commits. */
    DBBatch(CDBStore& store, std::shared_ptr<CDBBatch> batch) : m_store(store), m_batch(std::move(batch)) {}

    void Write(const std::string& key, const std::vector<uint8_t>& value) override { m_batch->Write(key, value); }
    void Delete(const std::string& key) override { m_batch->Erase(key); }
    void Commit() override { m_store.WriteBatch(*m_batch); }

private:
    CDBStore& m_store;
    std::shared_ptr<CDBBatch> m_batch;
};

/** Walks every record of the store in stored-key order; keys that are no string do not decode. */
class DBIterator : public mw::DBIterator
{
public:
    explicit DBIterator(std::unique_ptr<CDBStoreIterator> iter) : m_iter(std::move(iter)) {}

    void Seek(const std::string& key) override { m_iter->SeekTo(key); }
    void Next() override { m_iter->Advance(); }
    bool GetKey(std::string& key) const override { return m_iter->ReadKey(key); }
    bool Valid() const override { return m_iter->IsValid(); }

private:
    std::unique_ptr<CDBStoreIterator> m_iter;
};

/** The store as the MWEB library sees it; the store must outlive it and everything it hands out. */
class DBWrapper : public mw::DBWrapper
{
public:
    explicit DBWrapper(CDBStore& store) : m_store(store) {}

    bool Read(const std::string& key, std::vector<uint8_t>& value) const override { return m_store.Read(key, value); }
    std::unique_ptr<mw::DBIterator> NewIterator() override;
    std::unique_ptr<mw::DBBatch> CreateBatch() override { return std::make_unique<DBBatch>(m_store); }

private:
    CDBStore& m_store;
};

} // namespace MWEB

#endif // VORN_MWEB_MWEB_DB_H
