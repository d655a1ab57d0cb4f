#ifndef VORN_MW_DB_MMRINFOTABLE_H
#define VORN_MW_DB_MMRINFOTABLE_H

#include <mw/db/DBWrapper.h>
#include <mw/models/crypto/Hash.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Database;

// The state of the MWEB files: the index of the leaf-set and hash files and
// of the prune-list file. Record layout: doc/files.md.
struct MMRInfo : public Traits::ISerializable {
    uint8_t version{0};
    uint32_t file_index{0};
    mw::Hash reserved_hash;
    uint32_t compact_index{0};
    std::optional<mw::Hash> optional_hash;

    // 42 bytes, or 74 with the optional hash.
    std::vector<uint8_t> Serialized() const noexcept final;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        for (uint8_t b : Serialized()) s << b;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> version >> file_index;
        reserved_hash = ReadHash(s);
        s >> compact_index;
        uint8_t present;
        s >> present;
        optional_hash.reset();
        if (present == 1) optional_hash = ReadHash(s);
    }

    bool operator==(const MMRInfo& o) const
    {
        return version == o.version && file_index == o.file_index && reserved_hash == o.reserved_hash &&
               compact_index == o.compact_index && optional_hash == o.optional_hash;
    }

private:
    template <typename Stream>
    static mw::Hash ReadHash(Stream& s)
    {
        std::vector<uint8_t> bytes(32);
        for (uint8_t& b : bytes) s >> b;
        return mw::Hash(bytes);
    }
};

// Table 'M': MMR state records under their file index and the latest one
// under 4294967295.
class MmrInfoTable
{
public:
    static constexpr uint32_t LATEST_INDEX = 4294967295u;

    MmrInfoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch);
    ~MmrInfoTable();

    void SaveMmrInfo(const MMRInfo& info);
    std::unique_ptr<MMRInfo> GetMmrInfo(uint32_t index) const;
    std::unique_ptr<MMRInfo> LatestMmrInfo() const { return GetMmrInfo(LATEST_INDEX); }

private:
    mw::DBWrapper* m_pDB;
    std::unique_ptr<Database> m_pDatabase;
};

std::unique_ptr<MmrInfoTable> OpenMmrInfoTable(mw::DBWrapper* pDB, mw::DBBatch* pBatch = nullptr);

#endif // VORN_MW_DB_MMRINFOTABLE_H
