/*
 * Checks the height arithmetic of a block index on small synthetic chains. TestChain supplies
 * entries linked to their parents, and the first tests walk those links directly. The later ones
 * load a branch into a CIndexChain with MoveTipTo, which makes it addressable by height, and then
 * query it for branch points, locators and blocks by time.
 */
#include <chain.h>
#include <test/util/index_chain.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace {

TEST(Chain, SkipHeightFor)
{
    // An even height drops its lowest set bit: 100 (binary 1100100) gives 96. An odd one drops the
    // two lowest set bits of height - 1 and adds 1: 101 gives 64 + 1 = 65.
    const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 0}, {4, 0}, {8, 0}, {1 << 18, 0}, {3, 1}, {5, 1}, {7, 1}, {6, 4}, {100, 96}, {101, 65}};
    for (const auto& [height, skip] : cases) EXPECT_EQ(SkipHeightFor(height), skip) << height;
}

TEST(Chain, GetAncestorMatchesParentWalk)
{
    TestChain chain(3000);
    CBlockIndex* tip = chain.Tip();
    EXPECT_EQ(tip->GetAncestor(tip->nHeight), tip);
    EXPECT_EQ(tip->GetAncestor(-1), nullptr);
    EXPECT_EQ(tip->GetAncestor(tip->nHeight + 1), nullptr);
    for (int from : {1, 17, 1024, 2047, 2999}) {
        for (int to = 0; to <= from; to += 7) {
            ASSERT_EQ(chain[from]->GetAncestor(to), chain[to]) << from << "->" << to;
        }
    }
}

TEST(Chain, MedianTimePast)
{
    TestChain one(1, 500);
    EXPECT_EQ(one[0]->GetMedianTimePast(), 500);

    TestChain two(1, 10);
    two.Append(30);
    // With an even count the upper of the two middle times is taken, so 10 and 30 give 30.
    EXPECT_EQ(two[1]->GetMedianTimePast(), 30);

    // Out of order times 1..11: the sixth smallest.
    TestChain eleven(0);
    for (uint32_t t : {11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6}) eleven.Append(t);
    EXPECT_EQ(eleven.Tip()->GetMedianTimePast(), 6);
}

TEST(Chain, LastCommonAncestorAndBranchPoint)
{
    TestChain chain(20);
    // A fork off height 10.
    CBlockIndex* fork = chain[10];
    for (int i = 0; i < 5; ++i) fork = chain.Append(5000 + i, fork);

    EXPECT_EQ(LastCommonAncestor(chain[15], chain[5]), chain[5]);
    EXPECT_EQ(LastCommonAncestor(chain[19], fork), chain[10]);

    CIndexChain active;
    active.MoveTipTo(chain[19]);
    EXPECT_EQ(active.Height(), 19);
    EXPECT_EQ(active.FindBranchPoint(chain[7]), chain[7]);
    EXPECT_EQ(active.FindBranchPoint(fork), chain[10]);

    // Reorganise to the fork: shorter, only the changed slots move.
    active.MoveTipTo(fork);
    EXPECT_EQ(active.Height(), 15);
    EXPECT_EQ(active[10], chain[10]);
    EXPECT_EQ(active.Tip(), fork);
    EXPECT_FALSE(active.Contains(chain[11]));

    active.MoveTipTo(nullptr);
    EXPECT_EQ(active.Tip(), nullptr);
    EXPECT_EQ(active.Genesis(), nullptr);
    EXPECT_EQ(active.Height(), -1);
    EXPECT_EQ(active.FindBranchPoint(chain[3]), nullptr);
}

std::vector<int> LocatorHeights(const CBlockLocator& locator)
{
    std::vector<int> heights;
    // The synthetic hashes hold height + 1 as a number, so subtracting 1 gives the height back, 0
    // for genesis.
    for (const uint256& hash : locator.vHave) heights.push_back(int(BlobToArith(hash).GetLow64()) - 1);
    return heights;
}

TEST(Chain, BuildLocator)
{
    TestChain chain(101);
    CIndexChain active;
    active.MoveTipTo(chain.Tip());
    // Twelve consecutive heights from 100 to 89, then gaps of 2, 4, 8, 16 and 32. A gap of 64
    // would pass below 0, so genesis closes the list.
    EXPECT_EQ(LocatorHeights(active.BuildLocator()),
              (std::vector<int>{100, 99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 87, 83, 75, 59, 27, 0}));
    EXPECT_EQ(LocatorHeights(active.BuildLocator(chain[5])), (std::vector<int>{5, 4, 3, 2, 1, 0}));
    CIndexChain empty;
    EXPECT_TRUE(empty.BuildLocator().IsNull());
}

TEST(Chain, FirstBlockAtOrAfter)
{
    TestChain chain(50, 1000, 10);
    CIndexChain active;
    active.MoveTipTo(chain.Tip());
    EXPECT_EQ(active.FirstBlockAtOrAfter(0, 0), chain[0]);
    // Times are 1000 + 10 * height: height 9 has 1090, so 1095 is first reached at height 10.
    EXPECT_EQ(active.FirstBlockAtOrAfter(1095, 0), chain[10]);
    EXPECT_EQ(active.FirstBlockAtOrAfter(1000, 20), chain[20]);
    EXPECT_EQ(active.FirstBlockAtOrAfter(100000, 0), nullptr);
}

} // namespace
