#ifndef VORN_MW_MMR_PMMR_H
#define VORN_MW_MMR_PMMR_H

#include <mw/db/DBWrapper.h>
#include <mw/file/AppendOnlyFile.h>
#include <mw/file/FilePath.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/PruneList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace mmr {

// The file-backed MMR: node hashes in a hash file "<prefix>NNNNNN.dat",
// leaf data in the leaf table of the database.
// File layout and flush order: doc/files.md.
class PMMR : public IMMR
{
public:
    using Ptr = std::shared_ptr<PMMR>;

    static PMMR::Ptr Open(char dbPrefix, const FilePath& mmr_dir, uint32_t file_index,
                          const mw::DBWrapper::Ptr& pDBWrapper, const PruneList::CPtr& pPruneList);
    static FilePath HashFilePath(const FilePath& mmr_dir, char dbPrefix, uint32_t file_index);

    LeafIndex AddLeaf(Leaf&& leaf) final;
    Leaf GetLeaf(const LeafIndex& leafIdx) const final;
    mw::Hash GetHash(const Index& idx) const final;
    LeafIndex NextLeafIndex() const final { return LeafIndex::At(LeafCount()); }
    uint64_t LeafCount() const final;
    void Rewind(uint64_t numLeaves) final;
    void BatchWrite(uint32_t file_index, const LeafIndex& firstLeafIdx,
                    const std::vector<Leaf>& leaves, mw::DBBatch* pBatch) final;

    // Deletes the hash files below current_file_index, from the next lower
    // index down until one is missing. Call only once the database commit
    // that names current_file_index is durable.
    void RemoveOldFiles(uint32_t current_file_index) const;

    // Throws FileException when the MMR does not describe the recorded state
    // (number of leaves and root of a block header).
    void Verify(uint64_t num_leaves, const mw::Hash& root) const;

private:
    PMMR(char dbPrefix, const FilePath& mmr_dir, const AppendOnlyFile::Ptr& pHashFile,
         const mw::DBWrapper::Ptr& pDBWrapper, const PruneList::CPtr& pPruneList)
        : m_dbPrefix(dbPrefix), m_dir(mmr_dir), m_pHashFile(pHashFile), m_pDatabase(pDBWrapper), m_pPruneList(pPruneList) {}

    uint64_t GetShift(const Index& idx) const { return m_pPruneList ? m_pPruneList->GetShift(idx) : 0; }
    uint64_t GetTotalShift() const { return m_pPruneList ? m_pPruneList->GetTotalShift() : 0; }
    void AppendHash(const mw::Hash& hash) { m_pHashFile->Append(hash.data(), hash.size()); }

    char m_dbPrefix;
    FilePath m_dir;
    AppendOnlyFile::Ptr m_pHashFile;
    std::vector<Leaf> m_leaves;
    std::map<LeafIndex, size_t> m_leafMap;
    mw::DBWrapper::Ptr m_pDatabase;
    PruneList::CPtr m_pPruneList;
};

// An in-memory overlay over another MMR; Flush hands its change to the base.
class PMMRCache : public IMMR
{
public:
    using Ptr = std::shared_ptr<PMMRCache>;

    explicit PMMRCache(const IMMR::Ptr& pBase) : m_pBase(pBase), m_firstLeaf(pBase->NextLeafIndex()) {}

    LeafIndex AddLeaf(Leaf&& leaf) final;
    Leaf GetLeaf(const LeafIndex& leafIdx) const final;
    mw::Hash GetHash(const Index& idx) const final;
    LeafIndex NextLeafIndex() const final;
    uint64_t LeafCount() const final { return NextLeafIndex().Get(); }
    void Rewind(uint64_t numLeaves) final;
    void BatchWrite(uint32_t file_index, const LeafIndex& firstLeafIdx,
                    const std::vector<Leaf>& leaves, mw::DBBatch* pBatch) final;

    void Flush(uint32_t file_index, mw::DBBatch* pBatch);

private:
    IMMR::Ptr m_pBase;
    LeafIndex m_firstLeaf;
    std::vector<Leaf> m_leaves;
    std::vector<mw::Hash> m_nodes;
};

} // namespace mmr

#endif // VORN_MW_MMR_PMMR_H
