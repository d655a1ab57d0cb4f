#ifndef VORN_MW_DB_COMMON_DATABASE_H
#define VORN_MW_DB_COMMON_DATABASE_H

#include <mw/db/DBWrapper.h>
#include <mw/traits/Serializable.h>
#include <util/check.h>

#include <serialize.h>
#include <streams.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// A table of the key-value store, named by one prefix character.
struct DBTable {
    char prefix;

    std::string BuildKey(const std::string& item_key) const { return std::string(1, prefix) + item_key; }
};

// An item key (without the table prefix) and its item.
template <typename T>
struct DBEntry {
    DBEntry(std::string key_, std::shared_ptr<const T> item_) : key(std::move(key_)), item(std::move(item_)) {}

    std::string key;
    std::shared_ptr<const T> item;
};

// Protocol version of the stream stored values are decoded with.
static constexpr int MW_DB_PROTOCOL_VERSION = 70017;

// Decodes a stored value. Bytes after the item are ignored; a value that ends
// early throws the stream's failure, which is a fatal storage error.
template <typename T>
std::shared_ptr<const T> DecodeDBValue(const std::vector<uint8_t>& bytes)
{
    CDataStream stream(std::vector<unsigned char>(bytes.begin(), bytes.end()), STREAM_TYPE_DISK, MW_DB_PROTOCOL_VERSION);
    auto pItem = std::make_shared<T>();
    stream >> *pItem;
    return pItem;
}

// Writes, reads and deletes serializable items under the table prefix followed
// by the item key, through one batch. Reads see this object's own puts
// before the batch is committed.
class Database
{
public:
    Database(mw::DBWrapper* pDB, mw::DBBatch* pBatch) : m_pDB(pDB), m_pBatch(pBatch) {}

    template <typename T>
    void Put(const DBTable& table, const std::vector<DBEntry<T>>& entries)
    {
        Assert(!entries.empty());
        for (const DBEntry<T>& entry : entries) {
            const std::string key = table.BuildKey(entry.key);
            m_pBatch->Write(key, entry.item->Serialized());
            m_pending[key].push_back(std::static_pointer_cast<const Traits::ISerializable>(entry.item));
        }
    }

    template <typename T>
    std::unique_ptr<DBEntry<T>> Get(const DBTable& table, const std::string& item_key) const
    {
        auto iter = m_pending.find(table.BuildKey(item_key));
        if (iter != m_pending.end() && !iter->second.empty()) {
            auto pItem = std::dynamic_pointer_cast<const T>(iter->second.back());
            if (pItem != nullptr) {
                return std::make_unique<DBEntry<T>>(item_key, pItem);
            }
        }
        return Read<T>(m_pDB, table, item_key);
    }

    void Delete(const DBTable& table, const std::string& item_key)
    {
        const std::string key = table.BuildKey(item_key);
        m_pBatch->Delete(key);
        auto iter = m_pending.find(key);
        if (iter != m_pending.end() && !iter->second.empty()) {
            iter->second.pop_back();
        }
    }

    // A read of the committed store, without a batch.
    template <typename T>
    static std::unique_ptr<DBEntry<T>> Read(const mw::DBWrapper* pDB, const DBTable& table, const std::string& item_key)
    {
        std::vector<uint8_t> bytes;
        if (!pDB->Read(table.BuildKey(item_key), bytes)) {
            return nullptr;
        }
        return std::make_unique<DBEntry<T>>(item_key, DecodeDBValue<T>(bytes));
    }

private:
    mw::DBWrapper* m_pDB;
    mw::DBBatch* m_pBatch;
    std::unordered_map<std::string, std::vector<std::shared_ptr<const Traits::ISerializable>>> m_pending;
};

// Runs fn(db) on pDatabase, the caller's open batch, when there is one;
// otherwise on a batch of its own that is committed when fn returns.
template <typename Fn>
void WithDatabase(Database* pDatabase, mw::DBWrapper* pDB, Fn&& fn)
{
    if (pDatabase) {
        fn(*pDatabase);
        return;
    }
    std::unique_ptr<mw::DBBatch> pBatch = pDB->CreateBatch();
    {
        Database db(pDB, pBatch.get());
        fn(db);
    }
    pBatch->Commit();
}

#endif // VORN_MW_DB_COMMON_DATABASE_H
