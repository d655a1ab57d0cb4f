/*
 * Saves and loads MMRInfo records, keyed by file index in decimal, with a second copy under
 * LATEST_INDEX for finding the newest save. Access goes through the batch's Database when the
 * table was opened with one.
 */
#include <mw/db/MmrInfoTable.h>
#include <mw/db/common/Database.h>

static const DBTable MMR_INFO_TABLE{'M'};

std::vector<uint8_t> MMRInfo::Serialized() const noexcept
{
    std::vector<uint8_t> out;
    // The largest size: 1 + 4 + 32 + 4 + 1 + 32 = 74 bytes. Without the optional hash the record
    // ends after its flag byte, at 42.
    out.reserve(74);
    out.push_back(version);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(file_index >> (8 * i)));
    out.insert(out.end(), reserved_hash.data(), reserved_hash.data() + 32);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(compact_index >> (8 * i)));
    out.push_back(optional_hash ? 1 : 0);
    if (optional_hash) out.insert(out.end(), optional_hash->data(), optional_hash->data() + 32);
    return out;
}

MmrInfoTable::MmrInfoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch)
    : m_pDB(pDB), m_pDatabase(pBatch != nullptr ? std::make_unique<Database>(pDB, pBatch) : nullptr) {}

MmrInfoTable::~MmrInfoTable() = default;

std::unique_ptr<MmrInfoTable> OpenMmrInfoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch)
{
    return std::make_unique<MmrInfoTable>(pDB, pBatch);
}

// Latest means last saved, not highest index: saving file index 5 and then 3 leaves 3 under
// LATEST_INDEX. Both entries go in one Put.
void MmrInfoTable::SaveMmrInfo(const MMRInfo& info)
{
    const std::vector<DBEntry<MMRInfo>> entries{
        DBEntry<MMRInfo>(std::to_string(info.file_index), std::make_shared<const MMRInfo>(info)),
        DBEntry<MMRInfo>(std::to_string(LATEST_INDEX), std::make_shared<const MMRInfo>(info)),
    };
    WithDatabase(m_pDatabase.get(), m_pDB, [&](Database& db) { db.Put(MMR_INFO_TABLE, entries); });
}

std::unique_ptr<MMRInfo> MmrInfoTable::GetMmrInfo(uint32_t index) const
{
    const std::string key = std::to_string(index);
    auto pEntry = m_pDatabase ? m_pDatabase->Get<MMRInfo>(MMR_INFO_TABLE, key)
                              : Database::Read<MMRInfo>(m_pDB, MMR_INFO_TABLE, key);
    if (pEntry == nullptr) return nullptr;
    return std::make_unique<MMRInfo>(*pEntry->item);
}
