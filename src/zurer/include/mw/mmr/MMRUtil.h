#ifndef VORN_MW_MMR_MMRUTIL_H
#define VORN_MW_MMR_MMRUTIL_H

#include <mw/mmr/Index.h>
#include <mw/models/crypto/BitSet.h>

#include <cstdint>
#include <vector>

class MMRUtil
{
public:
    // Peaks of an MMR of the given size, left to right.
    static std::vector<mmr::Index> CalcPeakIndices(uint64_t size);

    // Positions of the roots of the largest fully spent subtrees, from a leaf
    // set (bit set = leaf unspent).
    static BitSet CalcSpentSubtreeRoots(const BitSet& unspent_leaf_indices);

    static BitSet CalcCompactableNodes(uint64_t num_leaves, const BitSet& unspent_leaf_indices);
    static BitSet DiffCompactBitSet(const BitSet& prev_compact, const BitSet& new_compact);

    // Whether a number of nodes is the size of some MMR.
    static bool IsValidSize(uint64_t size) noexcept;
};

#endif // VORN_MW_MMR_MMRUTIL_H
