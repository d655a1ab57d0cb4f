/*
 * Navigates a tree of block index entries, each linked to its parent and to one farther ancestor,
 * and maintains an array by height of one chosen branch. Ancestor lookup is the core: it follows
 * the skip links and is also used to set them. Locators and branch-point searches use the array
 * for blocks on the branch and the links for the others. An entry needs its parent and height
 * before its skip link is set.
 */
#include <chain.h>

#include <tinyformat.h>
#include <util/check.h>
#include <util/time.h>

#include <algorithm>

namespace {
// For example, 12 (binary 1100) becomes 8 (1000).
int ClearLowestBit(int n) { return n & (n - 1); }
} // namespace

// Depends on the height alone, so GetAncestor knows where pskip leads without following it. Height
// 12 gives 8; height 13 goes through 12, 8 and 0 to give 1.
int SkipHeightFor(int height)
{
    if (height < 2) return 0;
    // Odd heights jump further back so that walks mixing pskip and pprev
    // stay logarithmic.
    return (height & 1) ? ClearLowestBit(ClearLowestBit(height - 1)) + 1 : ClearLowestBit(height);
}

const CBlockIndex* CBlockIndex::GetAncestor(int height) const
{
    if (height > nHeight || height < 0) return nullptr;

    const CBlockIndex* pindexWalk = this;
    int heightWalk = nHeight;
    while (heightWalk > height) {
        int heightSkip = SkipHeightFor(heightWalk);
        int heightSkipPrev = SkipHeightFor(heightWalk - 1);
        // Takes the skip unless it overshoots or the parent's skip is clearly better. From 20 to
        // 1, the skip to 16 is refused, because 19 skips straight to 1.
        if (pindexWalk->pskip != nullptr &&
            (heightSkip == height ||
             (heightSkip > height && !(heightSkipPrev < heightSkip - 2 && heightSkipPrev >= height)))) {
            pindexWalk = pindexWalk->pskip;
            heightWalk = heightSkip;
        } else {
            Assert(pindexWalk->pprev);
            pindexWalk = pindexWalk->pprev;
            heightWalk--;
        }
    }
    return pindexWalk;
}

CBlockIndex* CBlockIndex::GetAncestor(int height)
{
    return const_cast<CBlockIndex*>(static_cast<const CBlockIndex*>(this)->GetAncestor(height));
}

void CBlockIndex::SetSkipPointer()
{
    // Ancestors without a skip link still work, since the walk falls back to pprev.
    if (pprev) pskip = pprev->GetAncestor(SkipHeightFor(nHeight));
}

int64_t CBlockIndex::GetMedianTimePast() const
{
    int64_t pmedian[nMedianTimeSpan];
    // Filled from the back, so near the start of the chain the range holds just the entries that
    // exist. With four times, index 2 is taken, the upper middle one.
    int64_t* pbegin = &pmedian[nMedianTimeSpan];
    int64_t* pend = &pmedian[nMedianTimeSpan];

    const CBlockIndex* pindex = this;
    for (int i = 0; i < nMedianTimeSpan && pindex; i++, pindex = pindex->pprev) {
        *(--pbegin) = pindex->GetBlockTime();
    }
    std::sort(pbegin, pend);
    return pbegin[(pend - pbegin) / 2];
}

const CBlockIndex* LastCommonAncestor(const CBlockIndex* pa, const CBlockIndex* pb)
{
    if (pa->nHeight > pb->nHeight) {
        pa = pa->GetAncestor(pb->nHeight);
    } else if (pb->nHeight > pa->nHeight) {
        pb = pb->GetAncestor(pa->nHeight);
    }
    // At equal heights both sides step together, so unrelated trees reach null at the same time
    // and the result is null.
    while (pa != pb && pa && pb) {
        pa = pa->pprev;
        pb = pb->pprev;
    }
    Assert(pa == pb);
    return pa;
}

void CIndexChain::MoveTipTo(CBlockIndex* pindex)
{
    if (pindex == nullptr) {
        vChain.clear();
        return;
    }
    vChain.resize(pindex->nHeight + 1);
    // An entry that already matches has its ancestors in place below it, so only the differing
    // part is rewritten.
    while (pindex && vChain[pindex->nHeight] != pindex) {
        vChain[pindex->nHeight] = pindex;
        pindex = pindex->pprev;
    }
}

CBlockLocator CIndexChain::BuildLocator(const CBlockIndex* pindex) const
{
    int nStep = 1;
    std::vector<uint256> vHave;
    vHave.reserve(32);

    if (!pindex) pindex = Tip();
    while (pindex) {
        vHave.push_back(pindex->GetBlockHash());
        if (pindex->nHeight == 0) break;
        int nHeight = std::max(pindex->nHeight - nStep, 0);
        if (Contains(pindex)) {
            pindex = (*this)[nHeight];
        } else {
            pindex = pindex->GetAncestor(nHeight);
        }
        // Steps double once eleven hashes are stored: from height 100 the list holds 100 to 89,
        // then 87, 83, 75, 59, 27 and 0.
        if (vHave.size() > 10) nStep *= 2;
    }
    return CBlockLocator(vHave);
}

const CBlockIndex* CIndexChain::FindBranchPoint(const CBlockIndex* pindex) const
{
    if (pindex == nullptr) return nullptr;
    // Blocks above the tip cannot be in the chain, so the walk starts no higher.
    if (pindex->nHeight > Height()) pindex = pindex->GetAncestor(Height());
    while (pindex && !Contains(pindex)) pindex = pindex->pprev;
    return pindex;
}

CBlockIndex* CIndexChain::FirstBlockAtOrAfter(int64_t nTime, int height) const
{
    // The binary search needs GetBlockTimeMax not to decrease with height. The block found meets
    // both limits, time and height.
    auto it = std::lower_bound(vChain.begin(), vChain.end(), std::make_pair(nTime, height),
                               [](const CBlockIndex* pblock, const std::pair<int64_t, int>& key) {
                                   return pblock->GetBlockTimeMax() < key.first || pblock->nHeight < key.second;
                               });
    return it == vChain.end() ? nullptr : *it;
}

std::string CBlockIndex::Describe() const
{
    return strprintf("CBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)", static_cast<const void*>(pprev), nHeight,
                     hashMerkleRoot.ToText(), phashBlock ? GetBlockHash().ToText() : std::string("null"));
}

std::string CBlockFileInfo::Describe() const
{
    return strprintf("CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)", nBlockCount, nBlkBytes, nMinHeight,
                     nMaxHeight, FormatIsoDate(nMinTime), FormatIsoDate(nMaxTime));
}
