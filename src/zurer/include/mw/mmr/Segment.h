/*
 * Declares the container for a slice of an MMR and the static helpers that work on an MMR and its
 * leaf set, both taken by const reference.
 */
#ifndef VORN_MW_MMR_SEGMENT_H
#define VORN_MW_MMR_SEGMENT_H

#include <mw/mmr/Index.h>
#include <mw/mmr/Leaf.h>
#include <mw/mmr/LeafSet.h>
#include <mw/mmr/MMR.h>
#include <mw/models/crypto/Hash.h>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace mmr {

// A run of unspent leaves with the hashes needed to rebuild the MMR root.
struct Segment {
    std::vector<Leaf> leaves;
    std::vector<mw::Hash> hashes;
    std::optional<mw::Hash> peak;
};

class SegmentFactory
{
public:
    static Segment Assemble(const IMMR& mmr, const ILeafSet& leafset, const LeafIndex& first_leaf_idx, uint16_t num_leaves);

    // The std::set sorts by Index::operator<, so the result runs by increasing position and holds
    // a position at most once.
    static std::set<Index> CalcHashIndices(const ILeafSet& leafset, const std::vector<Index>& peak_indices,
                                           const LeafIndex& first_leaf_idx, const LeafIndex& last_leaf_idx);

    static std::optional<mw::Hash> BagPeaksFrom(const IMMR& mmr, const Index& peak_idx);
};

} // namespace mmr

#endif // VORN_MW_MMR_SEGMENT_H
