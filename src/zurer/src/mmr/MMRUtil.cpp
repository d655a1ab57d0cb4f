#include <mw/mmr/MMRUtil.h>
#include <mw/mmr/LeafIndex.h>
#include <util/check.h>

namespace {

uint64_t AllOnesMask(uint64_t value)
{
    uint64_t mask = 0;
    for (uint64_t v = value; v != 0; v >>= 1) mask = (mask << 1) | 1;
    return mask;
}

bool TestOrClear(const BitSet& bits, uint64_t pos)
{
    return pos < bits.size() && bits.test(pos);
}

// Walks the parents of an MMR of size positions level by level, bottom up,
// calling fn(parent, left, right) for each whose two children are set in
// marked. fn may set bits in marked; higher levels then see them.
template <typename Fn>
void ForEachParentOfMarkedPair(const BitSet& marked, uint64_t size, Fn&& fn)
{
    for (uint64_t height = 1; (uint64_t{2} << height) - 2 <= size; ++height) {
        for (mmr::LevelIterator it(height, size); it.Valid(); it.Next()) {
            const mmr::Index idx = it.GetIndex();
            const uint64_t left = idx.GetLeftChild().GetPosition();
            const uint64_t right = idx.GetRightChild().GetPosition();
            if (TestOrClear(marked, left) && TestOrClear(marked, right)) fn(idx, left, right);
        }
    }
}

} // namespace

std::vector<mmr::Index> MMRUtil::CalcPeakIndices(uint64_t size)
{
    std::vector<mmr::Index> peaks;
    if (size == 0) return peaks;

    uint64_t numLeft = size;
    uint64_t mask = AllOnesMask(size);
    uint64_t start = 0;
    while (true) {
        if (numLeft >= mask) {
            start += mask;
            peaks.push_back(mmr::Index::At(start - 1));
            numLeft -= mask;
        }
        if (mask < 2) break;
        mask >>= 1;
    }
    Assert(numLeft == 0);
    return peaks;
}

bool MMRUtil::IsValidSize(uint64_t size) noexcept
{
    uint64_t numLeft = size;
    uint64_t mask = AllOnesMask(size);
    while (mask != 0) {
        if (numLeft >= mask) numLeft -= mask;
        mask >>= 1;
    }
    return numLeft == 0;
}

BitSet MMRUtil::CalcSpentSubtreeRoots(const BitSet& unspent_leaf_indices)
{
    const uint64_t num_leaves = unspent_leaf_indices.size();
    BitSet roots(num_leaves * 2);
    if (num_leaves == 0) return roots;

    for (uint64_t i = 0; i < num_leaves; ++i) {
        if (!unspent_leaf_indices.test(i)) {
            roots.set(mmr::LeafIndex::At(i).GetPosition());
        }
    }

    const uint64_t size = mmr::LeafIndex::At(num_leaves).GetPosition();
    ForEachParentOfMarkedPair(roots, size, [&](const mmr::Index& idx, uint64_t left, uint64_t right) {
        roots.set(left, false);
        roots.set(right, false);
        roots.set(idx.GetPosition());
    });
    return roots;
}

BitSet MMRUtil::CalcCompactableNodes(uint64_t num_leaves, const BitSet& unspent_leaf_indices)
{
    BitSet prunable(num_leaves * 2);
    BitSet compactable(num_leaves * 2);
    if (num_leaves == 0) return compactable;

    for (uint64_t i = 0; i < num_leaves; ++i) {
        if (i >= unspent_leaf_indices.size() || !unspent_leaf_indices.test(i)) {
            prunable.set(mmr::LeafIndex::At(i).GetPosition());
        }
    }

    const uint64_t size = mmr::LeafIndex::At(num_leaves).GetPosition();
    ForEachParentOfMarkedPair(prunable, size, [&](const mmr::Index& idx, uint64_t left, uint64_t right) {
        compactable.set(left);
        compactable.set(right);
        if (idx.GetPosition() < prunable.size()) prunable.set(idx.GetPosition());
    });
    return compactable;
}

BitSet MMRUtil::DiffCompactBitSet(const BitSet& prev_compact, const BitSet& new_compact)
{
    BitSet diff;
    for (uint64_t i = 0; i < new_compact.size(); ++i) {
        if (i < prev_compact.size() && prev_compact.test(i)) {
            Assert(new_compact.test(i));
            continue;
        }
        diff.push_back(new_compact.test(i));
    }
    return diff;
}
