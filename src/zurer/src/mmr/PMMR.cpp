#include <mw/mmr/PMMR.h>
#include <mw/db/LeafTable.h>
#include <mw/exceptions/NotFoundException.h>
#include <mw/exceptions/FileException.h>
#include <mw/mmr/MMRUtil.h>
#include <util/check.h>

#include <fmt/format.h>

#include <stdexcept>
#include <utility>

namespace mmr {

FilePath PMMR::HashFilePath(const FilePath& mmr_dir, char dbPrefix, uint32_t file_index)
{
    return mmr_dir.GetChild(fmt::format("{}{:0>6}.dat", dbPrefix, file_index));
}

PMMR::Ptr PMMR::Open(char dbPrefix, const FilePath& mmr_dir, uint32_t file_index,
                     const mw::DBWrapper::Ptr& pDBWrapper, const PruneList::CPtr& pPruneList)
{
    const FilePath path = HashFilePath(mmr_dir, dbPrefix, file_index);
    AppendOnlyFile::Ptr pHashFile = AppendOnlyFile::Load(path);

    // A hash file whose length is not a whole number of hashes forming a
    // valid MMR was cut short or damaged: refuse it rather than guess.
    const uint64_t size = pHashFile->GetSize();
    const uint64_t total_shift = pPruneList ? pPruneList->GetTotalShift() : 0;
    if (size % 32 != 0 || !MMRUtil::IsValidSize(size / 32 + total_shift)) {
        throw FileException(fmt::format("Corrupted database: hash file {} has invalid length {}", path.Format(), size), "Open");
    }

    return PMMR::Ptr(new PMMR(dbPrefix, mmr_dir, pHashFile, pDBWrapper, pPruneList));
}

uint64_t PMMR::LeafCount() const
{
    const uint64_t size = m_pHashFile->GetSize() / 32 + GetTotalShift();
    return Index::At(size).GetLeafIndex();
}

LeafIndex PMMR::AddLeaf(Leaf&& leaf)
{
    const LeafIndex idx = leaf.GetLeafIndex();
    m_leafMap[idx] = m_leaves.size();
    AppendHash(leaf.GetHash());
    AddParents(
        idx.GetPosition(), leaf.GetHash(),
        [this](const Index& i) { return GetHash(i); },
        [this](const mw::Hash& h) { AppendHash(h); });
    m_leaves.push_back(std::move(leaf));
    return idx;
}

Leaf PMMR::GetLeaf(const LeafIndex& leafIdx) const
{
    auto iter = m_leafMap.find(leafIdx);
    if (iter != m_leafMap.end()) {
        return m_leaves[iter->second];
    }

    auto pLeaf = OpenLeafTable(m_dbPrefix, m_pDatabase.get())->GetLeafRecord(leafIdx);
    if (pLeaf == nullptr) {
        throw NotFoundException(fmt::format("Can't get leaf at position {}", leafIdx.GetPosition()), "GetLeaf");
    }
    return std::move(*pLeaf);
}

mw::Hash PMMR::GetHash(const Index& idx) const
{
    const uint64_t offset = 32 * (idx.GetPosition() - GetShift(idx));
    return mw::Hash(m_pHashFile->Read(offset, 32));
}

void PMMR::Rewind(uint64_t numLeaves)
{
    const LeafIndex next = LeafIndex::At(numLeaves);
    const uint64_t size = next.GetPosition() - (m_pPruneList ? m_pPruneList->GetShift(next) : 0);
    m_pHashFile->Rewind(32 * size);
}

void PMMR::BatchWrite(uint32_t file_index, const LeafIndex& firstLeafIdx,
                      const std::vector<Leaf>& leaves, mw::DBBatch* pBatch)
{
    Rewind(firstLeafIdx.Get());
    for (const Leaf& leaf : leaves) {
        AddLeaf(Leaf(leaf));
    }

    // The committed hash file is synced, with its directory entry, before the
    // caller commits the batch that records its index.
    m_pHashFile->Commit(HashFilePath(m_dir, m_dbPrefix, file_index));

    OpenLeafTable(m_dbPrefix, m_pDatabase.get(), pBatch)->AddLeafRecords(m_leaves);
    m_leaves.clear();
    m_leafMap.clear();
}

void PMMR::RemoveOldFiles(uint32_t current_file_index) const
{
    for (uint32_t i = current_file_index; i-- > 0;) {
        const FilePath path = HashFilePath(m_dir, m_dbPrefix, i);
        if (!path.Exists()) break;
        path.Remove();
    }
}

void PMMR::Verify(uint64_t num_leaves, const mw::Hash& root) const
{
    const std::string name = m_pHashFile->GetFile().Format();
    if (LeafCount() != num_leaves) {
        throw FileException(fmt::format("Corrupted database: hash file {} holds {} leaves, expected {}", name, LeafCount(), num_leaves), "Verify");
    }
    if (MmrRoot(*this) != root) {
        throw FileException(fmt::format("Corrupted database: hash file {} does not match its root", name), "Verify");
    }
}

LeafIndex PMMRCache::AddLeaf(Leaf&& leaf)
{
    const LeafIndex idx = leaf.GetLeafIndex();
    m_nodes.push_back(leaf.GetHash());
    AddParents(
        idx.GetPosition(), leaf.GetHash(),
        [this](const Index& i) { return GetHash(i); },
        [this](const mw::Hash& h) { m_nodes.push_back(h); });
    m_leaves.push_back(std::move(leaf));
    return idx;
}

Leaf PMMRCache::GetLeaf(const LeafIndex& leafIdx) const
{
    if (leafIdx < m_firstLeaf) {
        return m_pBase->GetLeaf(leafIdx);
    }
    const uint64_t i = leafIdx.Get() - m_firstLeaf.Get();
    if (i >= m_leaves.size()) {
        throw std::out_of_range("Attempting to access non-existent leaf");
    }
    return m_leaves[i];
}

mw::Hash PMMRCache::GetHash(const Index& idx) const
{
    if (idx.GetPosition() < m_firstLeaf.GetPosition()) {
        return m_pBase->GetHash(idx);
    }
    const uint64_t vecIdx = idx.GetPosition() - m_firstLeaf.GetPosition();
    Assert(m_nodes.size() > vecIdx);
    return m_nodes[vecIdx];
}

LeafIndex PMMRCache::NextLeafIndex() const
{
    if (m_leaves.empty()) return m_firstLeaf;
    return m_leaves.back().GetLeafIndex().Next();
}

void PMMRCache::Rewind(uint64_t numLeaves)
{
    if (numLeaves > m_firstLeaf.Get()) {
        const uint64_t keep = numLeaves - m_firstLeaf.Get();
        if (keep < m_leaves.size()) m_leaves.resize(keep);
        if (!m_leaves.empty()) {
            const uint64_t next_pos = m_leaves.back().GetLeafIndex().Next().GetPosition();
            const uint64_t num_nodes = next_pos - m_firstLeaf.GetPosition();
            if (num_nodes < m_nodes.size()) m_nodes.resize(num_nodes);
        }
    } else {
        m_firstLeaf = LeafIndex::At(numLeaves);
        m_leaves.clear();
        m_nodes.clear();
    }
}

void PMMRCache::BatchWrite(uint32_t, const LeafIndex& firstLeafIdx, const std::vector<Leaf>& leaves, mw::DBBatch*)
{
    Rewind(firstLeafIdx.Get());
    for (const Leaf& leaf : leaves) {
        AddLeaf(Leaf::Create(NextLeafIndex(), leaf.vec()));
    }
}

void PMMRCache::Flush(uint32_t file_index, mw::DBBatch* pBatch)
{
    m_pBase->BatchWrite(file_index, m_firstLeaf, m_leaves, pBatch);
    if (!m_leaves.empty()) {
        m_firstLeaf = m_leaves.back().GetLeafIndex().Next();
        m_leaves.clear();
    }
    m_nodes.clear();
}

} // namespace mmr
