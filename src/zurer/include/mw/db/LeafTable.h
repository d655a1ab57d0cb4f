#ifndef VORN_MW_DB_LEAFTABLE_H
#define VORN_MW_DB_LEAFTABLE_H

#include <mw/db/DBWrapper.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/traits/Serializable.h>

#include <memory>
#include <vector>

class Database;

// A byte vector stored as its CompactSize length followed by its bytes.
class SerializableVec : public Traits::ISerializable
{
public:
    SerializableVec() = default;
    explicit SerializableVec(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}

    const std::vector<uint8_t>& Get() const noexcept { return m_bytes; }
    std::vector<uint8_t> Serialized() const noexcept final;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << m_bytes;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> m_bytes;
    }

private:
    std::vector<uint8_t> m_bytes;
};

// The leaf data of a file-backed MMR: one record per leaf, keyed by the MMR's
// prefix and the decimal leaf number.
class LeafTable
{
public:
    LeafTable(char prefix, mw::DBWrapper* pDB, mw::DBBatch* pBatch);
    ~LeafTable();

    void AddLeafRecords(const std::vector<mmr::Leaf>& leaves);
    std::unique_ptr<mmr::Leaf> GetLeafRecord(const mmr::LeafIndex& idx) const;

private:
    char m_prefix;
    mw::DBWrapper* m_pDB;
    std::unique_ptr<Database> m_pDatabase;
};

std::unique_ptr<LeafTable> OpenLeafTable(char prefix, mw::DBWrapper* pDB, mw::DBBatch* pBatch = nullptr);

#endif // VORN_MW_DB_LEAFTABLE_H
