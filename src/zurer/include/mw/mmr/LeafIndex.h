/*
 * Ties a leaf's running number to its postorder position, so callers can count leaves while the
 * MMR code addresses nodes. At derives the position from the number; the number alone is compared
 * and serialized, and reading goes back through At to rebuild the node.
 */
#ifndef VORN_MW_MMR_LEAFINDEX_H
#define VORN_MW_MMR_LEAFINDEX_H

#include <mw/mmr/Index.h>
#include <mw/traits/Serializable.h>

#include <cstdint>
#include <vector>

namespace mmr {

// A leaf of an MMR: its leaf number and its node.
class LeafIndex : public Traits::ISerializable
{
public:
    LeafIndex() noexcept : m_leafIndex(0), m_nodeIndex(0, 0) {}

    static LeafIndex At(uint64_t leaf_idx) noexcept
    {
        // The n leaves before leaf n form an MMR of 2n - popcount(n) nodes, with one peak per set
        // bit, and that size is the next free position: leaf 5 sits at 10 - 2 = 8.
        return LeafIndex(leaf_idx, 2 * leaf_idx - static_cast<uint64_t>(__builtin_popcountll(leaf_idx)));
    }

    uint64_t Get() const noexcept { return m_leafIndex; }
    const Index& GetIndex() const noexcept { return m_nodeIndex; }
    uint64_t GetPosition() const noexcept { return m_nodeIndex.GetPosition(); }
    LeafIndex Next() const noexcept { return At(m_leafIndex + 1); }

    bool operator==(const LeafIndex& o) const noexcept { return m_leafIndex == o.m_leafIndex; }
    bool operator!=(const LeafIndex& o) const noexcept { return m_leafIndex != o.m_leafIndex; }
    bool operator<(const LeafIndex& o) const noexcept { return m_leafIndex < o.m_leafIndex; }
    bool operator<=(const LeafIndex& o) const noexcept { return m_leafIndex <= o.m_leafIndex; }
    bool operator>(const LeafIndex& o) const noexcept { return m_leafIndex > o.m_leafIndex; }
    bool operator>=(const LeafIndex& o) const noexcept { return m_leafIndex >= o.m_leafIndex; }

    // Serialized form: the leaf number, 8 bytes little-endian.
    std::vector<uint8_t> Serialized() const noexcept final
    {
        std::vector<uint8_t> out(8);
        for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(m_leafIndex >> (8 * i));
        return out;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        uint64_t n = m_leafIndex;
        s << n;
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        uint64_t n;
        s >> n;
        *this = At(n);
    }

private:
    // Takes the position unchecked. At is the one caller and keeps it matched to the number, which
    // lets the comparisons ignore the node.
    LeafIndex(uint64_t leaf_idx, uint64_t position) noexcept : m_leafIndex(leaf_idx), m_nodeIndex(position, 0) {}

    uint64_t m_leafIndex;
    Index m_nodeIndex;
};

} // namespace mmr

#endif // VORN_MW_MMR_LEAFINDEX_H
