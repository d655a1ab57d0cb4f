/*
 * Stores MMR leaves in a database table chosen by a one-character prefix, keyed by leaf index. A
 * table opened with a batch sends its reads and writes through a Database built on that batch;
 * without one, they go by way of the plain wrapper.
 */
#include <mw/db/LeafTable.h>
#include <mw/db/common/Database.h>

// Writes the length, little-endian, before the bytes. Lengths up to 252 take one byte; 253 and up
// need a marker first, so 300 bytes (0x012c) start with fd 2c 01.
std::vector<uint8_t> SerializableVec::Serialized() const noexcept
{
    std::vector<uint8_t> out;
    const uint64_t n = m_bytes.size();
    if (n < 253) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xffff) {
        out.push_back(0xfd);
        for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    } else if (n <= 0xffffffff) {
        out.push_back(0xfe);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    } else {
        out.push_back(0xff);
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), m_bytes.begin(), m_bytes.end());
    return out;
}

LeafTable::LeafTable(char prefix, mw::DBWrapper* pDB, mw::DBBatch* pBatch)
    : m_prefix(prefix), m_pDB(pDB), m_pDatabase(pBatch != nullptr ? std::make_unique<Database>(pDB, pBatch) : nullptr) {}

// Defaulted here, where Database is a complete type, as destroying the unique_ptr requires.
LeafTable::~LeafTable() = default;

std::unique_ptr<LeafTable> OpenLeafTable(char prefix, mw::DBWrapper* pDB, mw::DBBatch* pBatch)
{
    return std::make_unique<LeafTable>(prefix, pDB, pBatch);
}

void LeafTable::AddLeafRecords(const std::vector<mmr::Leaf>& leaves)
{
    if (leaves.empty()) return;

    std::vector<DBEntry<SerializableVec>> entries;
    entries.reserve(leaves.size());
    for (const mmr::Leaf& leaf : leaves) {
        entries.emplace_back(std::to_string(leaf.GetLeafIndex().Get()), std::make_shared<const SerializableVec>(leaf.vec()));
    }

    const DBTable table{m_prefix};
    WithDatabase(m_pDatabase.get(), m_pDB, [&](Database& db) { db.Put(table, entries); });
}

// Returns null when the index has no record. The stored value is just the leaf's bytes, so the
// index is supplied again to rebuild the leaf.
std::unique_ptr<mmr::Leaf> LeafTable::GetLeafRecord(const mmr::LeafIndex& idx) const
{
    const DBTable table{m_prefix};
    const std::string key = std::to_string(idx.Get());
    auto pEntry = m_pDatabase ? m_pDatabase->Get<SerializableVec>(table, key)
                              : Database::Read<SerializableVec>(m_pDB, table, key);
    if (pEntry == nullptr) return nullptr;
    return std::make_unique<mmr::Leaf>(mmr::Leaf::Create(idx, pEntry->item->Get()));
}
