#ifndef VORN_MW_MMR_MMR_H
#define VORN_MW_MMR_MMR_H

#include <mw/db/DBWrapper.h>
#include <mw/mmr/Index.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/Hash.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mmr {

// A Merkle mountain range: append leaves, read leaves and node hashes,
// cut back to an earlier leaf count and write out.
class IMMR
{
public:
    using Ptr = std::shared_ptr<IMMR>;

    virtual ~IMMR() = default;

    virtual LeafIndex AddLeaf(Leaf&& leaf) = 0;
    virtual Leaf GetLeaf(const LeafIndex& leafIdx) const = 0;
    virtual mw::Hash GetHash(const Index& idx) const = 0;
    virtual LeafIndex NextLeafIndex() const = 0;
    virtual uint64_t LeafCount() const = 0;
    virtual void Rewind(uint64_t numLeaves) = 0;
    virtual void BatchWrite(uint32_t file_index, const LeafIndex& firstLeafIdx,
                            const std::vector<Leaf>& leaves, mw::DBBatch* pBatch) = 0;

    LeafIndex Add(const Traits::ISerializable& serializable) { return Add(serializable.Serialized()); }
    LeafIndex Add(const std::vector<uint8_t>& data)
    {
        return AddLeaf(Leaf::Create(NextLeafIndex(), data));
    }
};

// The root of an MMR: its peaks bagged right to left.
mw::Hash MmrRoot(const IMMR& mmr);

// Appends the parents completed by the leaf just stored at leaf_position.
// get_hash reads a stored node; store appends one.
template <typename GetHash, typename Store>
void AddParents(uint64_t leaf_position, const mw::Hash& leaf_hash, GetHash&& get_hash, Store&& store)
{
    mw::Hash last = leaf_hash;
    Index idx = Index::At(leaf_position + 1);
    while (idx.GetHeight() > 0) {
        const mw::Hash left = get_hash(idx.GetLeftChild());
        last = HashMmrParent(idx, left, last);
        store(last);
        idx = Index::At(idx.GetPosition() + 1);
    }
}

// A plain in-memory MMR.
class MemMMR : public IMMR
{
public:
    using Ptr = std::shared_ptr<MemMMR>;

    MemMMR() = default;

    LeafIndex AddLeaf(Leaf&& leaf) final;
    // REQUIRES: leafIdx < LeafCount() (in-memory MMR; checked in every build).
    Leaf GetLeaf(const LeafIndex& leafIdx) const final;
    // REQUIRES: idx is a position below the size (in-memory MMR; checked in every build).
    mw::Hash GetHash(const Index& idx) const final;
    LeafIndex NextLeafIndex() const final { return LeafIndex::At(m_leaves.size()); }
    uint64_t LeafCount() const final { return m_leaves.size(); }
    // REQUIRES: numLeaves <= LeafCount() (in-memory MMR; checked in every build).
    void Rewind(uint64_t numLeaves) final;
    void BatchWrite(uint32_t, const LeafIndex&, const std::vector<Leaf>&, mw::DBBatch*) final {}

    size_t NumHashes() const noexcept { return m_hashes.size(); }

private:
    std::vector<mw::Hash> m_hashes;
    std::vector<Leaf> m_leaves;
};

} // namespace mmr

#endif // VORN_MW_MMR_MMR_H
