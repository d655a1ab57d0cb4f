/*
 * Tests the arithmetic of a Merkle mountain range, whose nodes are numbered in the order they are
 * appended: a parent comes directly after its right child. Index and LeafIndex convert between
 * positions, heights and leaf numbers, and MMRUtil builds on them to find peaks and to work out
 * which nodes pruning may drop. The expected values are small written-out tables, joined by round
 * trips over larger numbers and death tests for broken preconditions.
 */
#include <mw/mmr/Index.h>
#include <mw/mmr/LeafIndex.h>
#include <mw/mmr/MMRUtil.h>

#include <gtest/gtest.h>

#include <vector>

using mmr::Index;
using mmr::LeafIndex;

TEST(MmrIndex, HeightsOfFirstPositions)
{
    // These 31 positions form one complete tree over 16 leaves, with its root of height 4 at
    // position 30.
    const std::vector<uint64_t> heights{0, 0, 1, 0, 0, 1, 2, 0, 0, 1, 0, 0, 1, 2, 3, 0, 0, 1, 0, 0, 1, 2, 0, 0, 1, 0, 0, 1, 2, 3, 4};
    for (uint64_t pos = 0; pos < heights.size(); ++pos) {
        EXPECT_EQ(Index::At(pos).GetHeight(), heights[pos]) << "position " << pos;
    }
}

TEST(MmrIndex, LeafNumbersAndPositions)
{
    // Leaf n is at 2n minus the number of one bits in n: for n = 5 (binary 101) that is 10 - 2 =
    // 8.
    const std::vector<uint64_t> leaf_positions{0, 1, 3, 4, 7, 8, 10, 11, 15, 16, 18, 19, 22, 23, 25, 26, 31};
    for (uint64_t n = 0; n < leaf_positions.size(); ++n) {
        EXPECT_EQ(LeafIndex::At(n).GetPosition(), leaf_positions[n]);
        EXPECT_TRUE(Index::At(leaf_positions[n]).IsLeaf());
        EXPECT_EQ(Index::At(leaf_positions[n]).GetLeafIndex(), n);
    }
    // Round trip over a wide range, including large leaf numbers.
    for (uint64_t n : {uint64_t{0}, uint64_t{12345}, uint64_t{1} << 40, (uint64_t{1} << 62) - 1}) {
        const LeafIndex leaf = LeafIndex::At(n);
        EXPECT_EQ(Index::At(leaf.GetPosition()).GetHeight(), 0u);
        EXPECT_EQ(Index::At(leaf.GetPosition()).GetLeafIndex(), n);
    }
}

TEST(MmrIndex, ParentsSiblingsChildren)
{
    // A left node of height h has its sibling 2^(h+1) - 1 further on and its parent one after
    // that: 6 has height 2, so 13 and 14. For a right node the parent is simply the next position.
    struct Case { uint64_t pos; uint64_t parent; uint64_t sibling; };
    const std::vector<Case> cases{
        {0, 2, 1}, {1, 2, 0}, {3, 5, 4}, {4, 5, 3}, {2, 6, 5}, {5, 6, 2},
        {7, 9, 8}, {9, 13, 12}, {12, 13, 9}, {6, 14, 13}, {13, 14, 6}, {14, 30, 29},
    };
    for (const Case& c : cases) {
        const Index idx = Index::At(c.pos);
        EXPECT_EQ(idx.GetParent(), Index::At(c.parent)) << c.pos;
        EXPECT_EQ(idx.GetSibling(), Index::At(c.sibling)) << c.pos;
        // A node is a child of its parent, and its sibling is the other child.
        const Index parent = idx.GetParent();
        EXPECT_TRUE(parent.GetLeftChild() == idx || parent.GetRightChild() == idx);
        EXPECT_TRUE(parent.GetLeftChild() == idx.GetSibling() || parent.GetRightChild() == idx.GetSibling());
    }
    // The right child is directly before its parent and the left one 2^h before it, here 6 - 4 =
    // 2.
    EXPECT_EQ(Index::At(6).GetLeftChild(), Index(2, 1));
    EXPECT_EQ(Index::At(6).GetRightChild(), Index(5, 1));
    EXPECT_EQ(Index::At(2).GetLeftChild(), Index(0, 0));
}

TEST(MmrIndex, LevelIterator)
{
    const std::vector<std::vector<uint64_t>> expected{
        {0, 1, 3, 4, 7, 8, 10, 11, 15, 16, 18, 19, 22},
        {2, 5, 9, 12, 17, 20},
        {6, 13, 21},
        {14},
    };
    for (uint64_t h = 0; h < expected.size(); ++h) {
        std::vector<uint64_t> got;
        // The second argument is the last position allowed, not a size: 22 itself appears in the
        // row of height 0.
        for (mmr::LevelIterator it(h, 22); it.Valid(); it.Next()) got.push_back(it.GetPosition());
        EXPECT_EQ(got, expected[h]) << "height " << h;
    }
}

TEST(MmrIndex, Peaks)
{
    // Peaks are the roots of complete trees, largest first. Size 11 splits into 7 + 3 + 1 nodes,
    // with roots at 6, 9 and 10.
    struct Case { uint64_t size; std::vector<uint64_t> peaks; };
    const std::vector<Case> cases{
        {0, {}}, {1, {0}}, {3, {2}}, {4, {2, 3}}, {7, {6}}, {8, {6, 7}}, {10, {6, 9}},
        {11, {6, 9, 10}}, {15, {14}}, {22, {14, 21}}, {25, {14, 21, 24}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> got;
        for (const Index& i : MMRUtil::CalcPeakIndices(c.size)) {
            EXPECT_EQ(i.GetHeight(), Index::At(i.GetPosition()).GetHeight());
            got.push_back(i.GetPosition());
        }
        EXPECT_EQ(got, c.peaks) << "size " << c.size;
        EXPECT_TRUE(MMRUtil::IsValidSize(c.size));
    }
    // Size 2, for example, would be two leaves whose parent has not been appended.
    for (uint64_t bad : {2, 5, 6, 9, 12, 13, 14}) EXPECT_FALSE(MMRUtil::IsValidSize(bad)) << bad;
    // Only sizes reached by whole leaf counts are valid.
    for (uint64_t n = 0; n < 200; ++n) {
        // The position of leaf n equals the number of nodes before it, which is the size of a
        // range with n leaves.
        EXPECT_TRUE(MMRUtil::IsValidSize(LeafIndex::At(n).GetPosition()));
    }
}

// The patterns match the text of the failed assertion, so rewording one of those conditions means
// changing it here too.
TEST(MmrIndexDeath, InvalidPreconditions)
{
    EXPECT_DEATH(MMRUtil::CalcPeakIndices(2), "numLeft == 0");
    EXPECT_DEATH(Index::At(0).GetLeftChild(), "m_height > 0");
    EXPECT_DEATH(Index::At(2).GetLeafIndex(), "IsLeaf");
}

namespace {
// Bit i is set where v[i] is not zero, so the cases can be written as rows of 0 and 1.
BitSet Bits(const std::vector<int>& v)
{
    BitSet b(v.size());
    for (size_t i = 0; i < v.size(); ++i) b.set(i, v[i] != 0);
    return b;
}
std::vector<uint64_t> SetPositions(const BitSet& b)
{
    std::vector<uint64_t> out;
    for (uint64_t i = 0; i < b.size(); ++i) if (b.test(i)) out.push_back(i);
    return out;
}
} // namespace

TEST(MmrUtil, SpentSubtreeRoots)
{
    // A root is the highest node whose leaves are all spent. In the last case leaf 0 stands alone
    // at 0, leaves 2 and 3 join under 5, and leaf 4 is at 7.
    struct Case { std::vector<int> unspent; std::vector<uint64_t> roots; };
    const std::vector<Case> cases{
        {{}, {}},
        {{1, 1, 1, 1}, {}},
        {{0, 0, 0, 0}, {6}},
        {{0, 0, 1}, {2}},
        {{1, 0, 0, 1}, {1, 3}},
        {{0, 0, 0, 0, 0, 0, 0, 1}, {6, 9, 10}},
        {{1, 1, 1, 1, 0, 0, 0, 0}, {13}},
        {{0, 1, 0, 0, 0}, {0, 5, 7}},
    };
    for (const Case& c : cases) {
        const BitSet roots = MMRUtil::CalcSpentSubtreeRoots(Bits(c.unspent));
        // Twice the leaf count always leaves room, as n leaves make fewer than 2n nodes when n is
        // above zero.
        EXPECT_EQ(roots.size(), 2 * c.unspent.size());
        EXPECT_EQ(SetPositions(roots), c.roots);
    }
}

TEST(MmrUtil, CompactableAndDiff)
{
    // Leaves 0..3 spent, 4 unspent: everything below the peak at 6 can go.
    const BitSet compact = MMRUtil::CalcCompactableNodes(5, Bits({0, 0, 0, 0, 1}));
    // The peak at 6 is kept, since its hash stands for the subtree removed below it.
    EXPECT_EQ(SetPositions(compact), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));

    const BitSet prev = Bits({1, 1, 0, 0, 0});
    const BitSet next = Bits({1, 1, 1, 0, 1, 0});
    // Positions already compacted in prev are left out and the rest renumbered: 2, 3, 4, 5 become
    // 0 to 3, so the new bits 2 and 4 appear as 0 and 2.
    EXPECT_EQ(SetPositions(MMRUtil::DiffCompactBitSet(prev, next)), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(MMRUtil::DiffCompactBitSet(prev, next).size(), 4u);
    // A node compacted before must still be compacted in the new set.
    EXPECT_DEATH(MMRUtil::DiffCompactBitSet(Bits({1}), Bits({0})), "new_compact.test");
}
