#ifndef VORN_MW_MMR_PRUNELIST_H
#define VORN_MW_MMR_PRUNELIST_H

#include <mw/file/FilePath.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/BitSet.h>

#include <cstdint>
#include <memory>

// The MMR positions whose hashes were dropped from the hash file, read from
// "prunNNNNNN.dat" (one bit per position, most significant bit first).
// File layout: doc/files.md.
class PruneList
{
public:
    using Ptr = std::shared_ptr<PruneList>;
    using CPtr = std::shared_ptr<const PruneList>;

    static PruneList::Ptr Open(const FilePath& parent_dir, uint32_t file_index);
    static FilePath GetPath(const FilePath& parent_dir, uint32_t file_index);

    // Number of dropped positions strictly below the index's position.
    uint64_t GetShift(const mmr::Index& index) const;
    uint64_t GetShift(const mmr::LeafIndex& leaf_index) const { return GetShift(leaf_index.GetIndex()); }
    uint64_t GetTotalShift() const noexcept { return m_totalShift; }

private:
    PruneList(const FilePath& dir, BitSet&& compacted, uint64_t totalShift)
        : m_dir(dir), m_compacted(std::move(compacted)), m_totalShift(totalShift) {}

    FilePath m_dir;
    BitSet m_compacted;
    uint64_t m_totalShift;
};

#endif // VORN_MW_MMR_PRUNELIST_H
