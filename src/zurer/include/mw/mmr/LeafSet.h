#ifndef VORN_MW_MMR_LEAFSET_H
#define VORN_MW_MMR_LEAFSET_H

#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/BitSet.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

// Which leaves of the output MMR are unspent: one bit per leaf number, the
// first leaf of a byte in its most significant bit.
class ILeafSet
{
public:
    using Ptr = std::shared_ptr<ILeafSet>;

    virtual ~ILeafSet() = default;

    void Add(const mmr::LeafIndex& idx);
    void Remove(const mmr::LeafIndex& idx);
    bool Contains(const mmr::LeafIndex& idx) const;
    void RewindTo(uint64_t numLeaves, const std::vector<mmr::LeafIndex>& leavesToAdd);
    BitSet ToBitSet() const;
    // The root a block header commits to: BLAKE3 of the bitmap bytes.
    mw::Hash LeafSetRoot() const;

    const mmr::LeafIndex& GetNextLeafIdx() const noexcept { return m_nextLeafIdx; }
    uint64_t GetNumLeaves() const noexcept { return m_nextLeafIdx.Get(); }

    virtual uint8_t GetByte(uint64_t idx) const = 0;
    virtual void SetByte(uint64_t idx, uint8_t value) = 0;
    virtual void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& nextLeafIdx,
                              const std::unordered_map<uint64_t, uint8_t>& modifiedBytes) = 0;

protected:
    explicit ILeafSet(const mmr::LeafIndex& nextLeafIdx) : m_nextLeafIdx(nextLeafIdx) {}

    static uint64_t BytePos(const mmr::LeafIndex& idx) noexcept { return idx.Get() / 8; }
    static uint8_t BitMask(const mmr::LeafIndex& idx) noexcept { return static_cast<uint8_t>(0x80 >> (idx.Get() % 8)); }

    mmr::LeafIndex m_nextLeafIdx;
};

// The chain state's leaf set, kept in numbered files "leafNNNNNN.dat".
// File layout and flush order: doc/files.md.
class LeafSet : public ILeafSet
{
public:
    using Ptr = std::shared_ptr<LeafSet>;

    static LeafSet::Ptr Open(const FilePath& leafset_dir, uint32_t file_index);
    static FilePath GetPath(const FilePath& leafset_dir, uint32_t file_index);

    uint8_t GetByte(uint64_t idx) const final;
    void SetByte(uint64_t idx, uint8_t value) final;
    void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& nextLeafIdx,
                      const std::unordered_map<uint64_t, uint8_t>& modifiedBytes) final;

    // Writes the state into the file of file_index (synced to disk with its
    // directory entry) and maps it.
    void Flush(uint32_t file_index);

    // Deletes the files below current_file_index, from the next lower index
    // down until one is missing. Call only once the database commit that names
    // current_file_index is durable.
    void RemoveOldFiles(uint32_t current_file_index) const;

    // Throws FileException when the leaf set does not describe the recorded
    // state (number of leaves and root of a block header).
    void Verify(uint64_t num_leaves, const mw::Hash& root) const;

private:
    LeafSet(const FilePath& dir, MemMap&& mmap, const mmr::LeafIndex& nextLeafIdx)
        : ILeafSet(nextLeafIdx), m_dir(dir), m_mmap(std::move(mmap)) {}

    FilePath m_dir;
    MemMap m_mmap;
    std::unordered_map<uint64_t, uint8_t> m_modifiedBytes;
};

// An in-memory overlay on another leaf set.
class LeafSetCache : public ILeafSet
{
public:
    using Ptr = std::shared_ptr<LeafSetCache>;

    explicit LeafSetCache(const ILeafSet::Ptr& pBase)
        : ILeafSet(pBase->GetNextLeafIdx()), m_pBase(pBase) {}

    uint8_t GetByte(uint64_t idx) const final;
    void SetByte(uint64_t idx, uint8_t value) final { m_modifiedBytes[idx] = value; }
    void ApplyUpdates(uint32_t file_index, const mmr::LeafIndex& nextLeafIdx,
                      const std::unordered_map<uint64_t, uint8_t>& modifiedBytes) final;

    void FlushToBase(uint32_t file_index);

private:
    ILeafSet::Ptr m_pBase;
    std::unordered_map<uint64_t, uint8_t> m_modifiedBytes;
};

#endif // VORN_MW_MMR_LEAFSET_H
