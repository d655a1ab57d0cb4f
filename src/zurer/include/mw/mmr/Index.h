/*
 * Does the arithmetic of an MMR whose nodes are numbered from 0 in postorder, so that relatives
 * follow from position and height alone and no tree is stored. CalcHeight strips perfect subtrees
 * off a position; Index pairs the result with the position and moves between relatives, while
 * LevelIterator steps along one height without visiting the nodes between.
 */
#ifndef VORN_MW_MMR_INDEX_H
#define VORN_MW_MMR_INDEX_H

#include <util/check.h>

#include <cstdint>

namespace mmr {

// Height of a node from its position in postorder numbering.
inline uint64_t CalcHeight(uint64_t position)
{
    uint64_t mask = 0;
    for (uint64_t p = position; p != 0; p >>= 1) mask = (mask << 1) | 1;
    uint64_t p = position;
    while (mask != 0) {
        // Skips a perfect subtree of mask nodes lying wholly to the left, which leaves the height
        // unchanged. Position 5: 7 does not fit, 3 leaves 2, 1 leaves 1, so the height is 1.
        if (p >= mask) p -= mask;
        mask >>= 1;
    }
    return p;
}

// A node of an MMR: its position and height.
class Index
{
public:
    Index() noexcept : m_position(0), m_height(0) {}
    Index(uint64_t position, uint64_t height) noexcept : m_position(position), m_height(height) {}

    static Index At(uint64_t position) noexcept { return Index(position, CalcHeight(position)); }

    uint64_t GetPosition() const noexcept { return m_position; }
    uint64_t GetHeight() const noexcept { return m_height; }
    bool IsLeaf() const noexcept { return m_height == 0; }

    // REQUIRES: !IsLeaf() (checked in every build).
    Index GetLeftChild() const
    {
        Assert(m_height > 0);
        // The right subtree's 2^height - 1 nodes sit between the left child and its parent, so
        // node 6 of height 2 has its left child at 2.
        return Index(m_position - (uint64_t{1} << m_height), m_height - 1);
    }

    // REQUIRES: !IsLeaf() (checked in every build).
    Index GetRightChild() const
    {
        Assert(m_height > 0);
        return Index(m_position - 1, m_height - 1);
    }

    Index GetParent() const noexcept
    {
        // A right child is directly followed by its parent, so a taller next node identifies one:
        // 5 has parent 6. After left child 2 comes its sibling's subtree, giving 2 + 4 = 6.
        if (CalcHeight(m_position + 1) == m_height + 1) {
            return Index(m_position + 1, m_height + 1);
        }
        return Index(m_position + (uint64_t{1} << (m_height + 1)), m_height + 1);
    }

    Index GetSibling() const noexcept
    {
        if (CalcHeight(m_position + 1) == m_height + 1) {
            return Index(m_position + 1 - (uint64_t{1} << (m_height + 1)), m_height);
        }
        return Index(m_position + (uint64_t{1} << (m_height + 1)) - 1, m_height);
    }

    // Leaf number of a leaf position.
    // REQUIRES: IsLeaf() (checked in every build).
    uint64_t GetLeafIndex() const
    {
        Assert(IsLeaf());
        uint64_t mask = 0;
        for (uint64_t p = m_position; p != 0; p >>= 1) mask = (mask << 1) | 1;
        uint64_t p = m_position;
        uint64_t count = 0;
        while (mask != 0) {
            if (p >= mask) {
                // A perfect tree of mask nodes holds (mask + 1) / 2 leaves. Position 4: mask 3
                // adds 2, mask 1 adds 1, so it is leaf 3.
                count += (mask + 1) / 2;
                p -= mask;
            }
            mask >>= 1;
        }
        return count;
    }

    bool operator==(const Index& o) const noexcept { return m_position == o.m_position && m_height == o.m_height; }
    bool operator!=(const Index& o) const noexcept { return !(*this == o); }
    bool operator<(const Index& o) const noexcept { return m_position < o.m_position; }

private:
    uint64_t m_position;
    uint64_t m_height;
};

// Yields the positions of one height in increasing order, up to a last position.
class LevelIterator
{
public:
    LevelIterator(uint64_t height, uint64_t last_position) noexcept
        : m_height(height), m_lastPosition(last_position), m_position((uint64_t{2} << height) - 2), m_count(0) {}

    bool Valid() const noexcept { return m_position <= m_lastPosition; }
    uint64_t GetPosition() const noexcept { return m_position; }
    uint64_t GetHeight() const noexcept { return m_height; }
    Index GetIndex() const noexcept { return Index(m_position, m_height); }

    void Next() noexcept
    {
        // Counting first keeps the argument of __builtin_ctzll nonzero, as its result for 0 is
        // undefined. The trailing zeros equal the taller nodes to step over: leaves go 0, 1, 3, 4,
        // 7.
        ++m_count;
        m_position += (uint64_t{2} << m_height) - 1 + static_cast<uint64_t>(__builtin_ctzll(m_count));
    }

private:
    uint64_t m_height;
    uint64_t m_lastPosition;
    uint64_t m_position;
    uint64_t m_count;
};

} // namespace mmr

#endif // VORN_MW_MMR_INDEX_H
