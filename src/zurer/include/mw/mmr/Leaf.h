#ifndef VORN_MW_MMR_LEAF_H
#define VORN_MW_MMR_LEAF_H

#include <mw/mmr/LeafIndex.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace mmr {

// BLAKE3 of the leaf's position (8 bytes LE), the CompactSize data length and the data.
mw::Hash HashMmrLeaf(const LeafIndex& idx, const std::vector<uint8_t>& data);

// BLAKE3 of the parent's position (8 bytes LE), the left hash and the right hash.
mw::Hash HashMmrParent(const Index& parent_idx, const mw::Hash& left, const mw::Hash& right);

// A leaf with its content.
class Leaf
{
public:
    Leaf() = default;
    Leaf(const LeafIndex& index, mw::Hash hash, std::vector<uint8_t> data)
        : m_index(index), m_hash(std::move(hash)), m_data(std::move(data)) {}

    static Leaf Create(const LeafIndex& index, std::vector<uint8_t> data)
    {
        mw::Hash hash = HashMmrLeaf(index, data);
        return Leaf(index, std::move(hash), std::move(data));
    }

    const LeafIndex& GetLeafIndex() const noexcept { return m_index; }
    const Index& GetNodeIndex() const noexcept { return m_index.GetIndex(); }
    uint64_t GetPosition() const noexcept { return m_index.GetPosition(); }
    const mw::Hash& GetHash() const noexcept { return m_hash; }
    const std::vector<uint8_t>& vec() const noexcept { return m_data; }

    bool operator==(const Leaf& o) const { return m_index == o.m_index && m_hash == o.m_hash && m_data == o.m_data; }

private:
    LeafIndex m_index;
    mw::Hash m_hash;
    std::vector<uint8_t> m_data;
};

} // namespace mmr

#endif // VORN_MW_MMR_LEAF_H
