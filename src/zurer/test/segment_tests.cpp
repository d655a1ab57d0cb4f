/*
 * Builds small Merkle mountain ranges with a matching leaf set and checks which leaves, sibling
 * hashes and bagged peak a segment carries. The fixture fills both structures in step, and the
 * tests name nodes by position, where leaves and parents share one numbering. Several tests then
 * rebuild the root from the segment alone, which shows that its hashes suffice as a proof.
 */
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/mmr/Segment.h>

#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <vector>

using namespace mmr;

namespace {

class SegmentTest : public ::testing::Test
{
protected:
    // Must stay above leafset, whose initializer opens a file under this directory.
    TempDir dir;
    MemMMR mmr;
    LeafSet::Ptr leafset = LeafSet::Open(FilePath(dir.path().string()), 0);

    void Build(uint64_t n, const std::vector<uint64_t>& spent = {})
    {
        for (uint64_t i = 0; i < n; ++i) {
            // The 32 bytes repeat the leaf number, so leaves differ for n up to 256.
            mmr.Add(std::vector<uint8_t>(32, static_cast<uint8_t>(i)));
            leafset->Add(LeafIndex::At(i));
        }
        // Spending touches the leaf set only; the range keeps the hash, which a segment can still
        // use as a sibling.
        for (uint64_t i : spent) leafset->Remove(LeafIndex::At(i));
    }
    // Takes a node position, not a leaf number: leaf 5 sits at position 8.
    mw::Hash H(uint64_t pos) const { return mmr.GetHash(Index::At(pos)); }
    std::vector<uint64_t> LeafNumbers(const Segment& s) const
    {
        std::vector<uint64_t> out;
        for (const Leaf& l : s.leaves) out.push_back(l.GetLeafIndex().Get());
        return out;
    }
};

} // namespace

TEST_F(SegmentTest, SingleLeafInOneMountain)
{
    Build(8);
    const Segment seg = SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(5), 1);
    EXPECT_EQ(LeafNumbers(seg), (std::vector<uint64_t>{5}));
    // Leaf 5 is node 8. Its path needs sibling 7 to make 9, then 12 to make 13, then 6 to make the
    // root 14. The hashes come in position order, not in the order of use.
    EXPECT_EQ(seg.hashes, (std::vector<mw::Hash>{H(6), H(7), H(12)}));
    EXPECT_FALSE(seg.peak);

    // The proof rebuilds the root.
    const mw::Hash n9 = HashMmrParent(Index::At(9), seg.hashes[1], seg.leaves[0].GetHash());
    const mw::Hash n13 = HashMmrParent(Index::At(13), n9, seg.hashes[2]);
    EXPECT_EQ(HashMmrParent(Index::At(14), seg.hashes[0], n13), MmrRoot(mmr));

    const Segment all = SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(0), 8);
    EXPECT_EQ(all.leaves.size(), 8u);
    EXPECT_TRUE(all.hashes.empty());
    EXPECT_FALSE(all.peak);
}

TEST_F(SegmentTest, SeveralMountains)
{
    Build(7);
    const Segment first = SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(0), 2);
    EXPECT_EQ(LeafNumbers(first), (std::vector<uint64_t>{0, 1}));
    EXPECT_EQ(first.hashes, (std::vector<mw::Hash>{H(5)}));
    ASSERT_TRUE(first.peak);
    // Seven leaves fill positions 0 to 10 with peaks 6, 9 and 10. The segment lies under 6, so the
    // peaks to its right come bagged as one hash, made with the next free position, 11.
    EXPECT_EQ(*first.peak, HashMmrParent(Index(11, 0), H(9), H(10)));
    // Rebuild: mountain 6 from the leaves and hash 5, then bag with the peak.
    const mw::Hash n2 = HashMmrParent(Index::At(2), first.leaves[0].GetHash(), first.leaves[1].GetHash());
    EXPECT_EQ(HashMmrParent(Index(11, 0), HashMmrParent(Index::At(6), n2, first.hashes[0]), *first.peak), MmrRoot(mmr));

    const Segment last = SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(4), 3);
    EXPECT_EQ(LeafNumbers(last), (std::vector<uint64_t>{4, 5, 6}));
    // Leaves 4 to 6 yield peaks 9 and 10 themselves, so only the peak on the left is missing and
    // nothing remains to bag on the right.
    EXPECT_EQ(last.hashes, (std::vector<mw::Hash>{H(6)}));
    EXPECT_FALSE(last.peak);

    // More leaves asked than left: the remaining ones.
    EXPECT_EQ(LeafNumbers(SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(5), 100)), (std::vector<uint64_t>{5, 6}));
}

TEST_F(SegmentTest, SpentLeaves)
{
    Build(4, {1, 2});
    const Segment seg = SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(0), 2);
    // The count is of unspent leaves: 1 and 2 are passed over and 3 is the second one. Their
    // hashes, at positions 1 and 3, are supplied instead.
    EXPECT_EQ(LeafNumbers(seg), (std::vector<uint64_t>{0, 3}));
    EXPECT_EQ(seg.hashes, (std::vector<mw::Hash>{H(1), H(3)}));
    EXPECT_FALSE(seg.peak);

    // A spent first leaf gives an empty segment.
    const Segment empty = SegmentFactory::Assemble(mmr, *leafset, LeafIndex::At(1), 2);
    EXPECT_TRUE(empty.leaves.empty());
    EXPECT_TRUE(empty.hashes.empty());
    EXPECT_FALSE(empty.peak);
}

TEST_F(SegmentTest, BagPeaks)
{
    Build(11); // peaks 14, 17, 18
    EXPECT_EQ(SegmentFactory::BagPeaksFrom(mmr, Index::At(18)), H(18));
    // Bagging runs from the given peak to the right end; 11 leaves make 19 nodes, hence index 19.
    EXPECT_EQ(SegmentFactory::BagPeaksFrom(mmr, Index::At(17)), HashMmrParent(Index(19, 0), H(17), H(18)));
    EXPECT_EQ(SegmentFactory::BagPeaksFrom(mmr, Index::At(14)), MmrRoot(mmr));
    // Node 13 is a child of 14 and not a peak, so there is no result.
    EXPECT_FALSE(SegmentFactory::BagPeaksFrom(mmr, Index::At(13)));
}
