/*
 * Collects a run of leaves from an MMR together with the hashes that tie them to its root.
 * Assemble picks the leaves, and the last one it takes bounds both the hash set from
 * CalcHashIndices and the choice of the next peak, which BagPeaksFrom folds into one hash.
 * Assemble takes its peaks from the leaf set's next leaf and BagPeaksFrom from the MMR's, so both
 * must describe the same size.
 */
#include <mw/mmr/Segment.h>
#include <mw/mmr/MMRUtil.h>
#include <util/check.h>

#include <algorithm>

namespace mmr {

Segment SegmentFactory::Assemble(const IMMR& mmr, const ILeafSet& leafset, const LeafIndex& first_leaf_idx, uint16_t num_leaves)
{
    if (!leafset.Contains(first_leaf_idx)) {
        return {};
    }

    Segment segment;
    // With num_leaves at 0 the loop is skipped and the hashes are gathered as though the run were
    // this one leaf.
    LeafIndex last_leaf_idx = first_leaf_idx;
    if (num_leaves > 0) {
        for (LeafIndex idx = first_leaf_idx; idx < leafset.GetNextLeafIdx(); idx = idx.Next()) {
            if (leafset.Contains(idx)) {
                segment.leaves.push_back(mmr.GetLeaf(idx));
                last_leaf_idx = idx;
            }
            if (segment.leaves.size() >= num_leaves) break;
        }
    }

    const std::vector<Index> peak_indices = MMRUtil::CalcPeakIndices(leafset.GetNextLeafIdx().GetPosition());
    Assert(!peak_indices.empty());

    const std::set<Index> proof_indices = CalcHashIndices(leafset, peak_indices, first_leaf_idx, last_leaf_idx);
    for (const Index& idx : proof_indices) {
        segment.hashes.push_back(mmr.GetHash(idx));
    }

    auto peak_iter = std::find_if(peak_indices.begin(), peak_indices.end(),
                                  [&](const Index& p) { return p.GetPosition() >= last_leaf_idx.GetPosition(); });
    Assert(peak_iter != peak_indices.end());
    // When the run ends in the last mountain there is nothing to its right to bag.
    if (peak_iter + 1 != peak_indices.end()) {
        segment.peak = BagPeaksFrom(mmr, *(peak_iter + 1));
    }
    return segment;
}

std::set<Index> SegmentFactory::CalcHashIndices(const ILeafSet& leafset, const std::vector<Index>& peak_indices,
                                                const LeafIndex& first_leaf_idx, const LeafIndex& last_leaf_idx)
{
    std::set<Index> proof_indices;

    // Peaks to the left of the mountain that holds the first leaf.
    uint64_t start = 0;
    for (const Index& peak : peak_indices) {
        if (peak.GetPosition() < first_leaf_idx.GetPosition()) {
            proof_indices.insert(peak);
            start = peak.GetPosition() + 1;
        }
    }

    // Left siblings on the path from the first leaf up.
    uint64_t pos = first_leaf_idx.GetPosition();
    uint64_t height = 0;
    // The leftmost node at a height sits at offset (2 << height) - 2 from start, and nothing lies
    // to its left. From leaf 3 with start 0, sibling 4 is skipped, sibling 2 is added to node 5's
    // path, and node 6 ends the loop at height 2.
    while (pos - start + 2 != (uint64_t{2} << height)) {
        const Index sibling = Index(pos, height).GetSibling();
        if (sibling.GetPosition() < pos) {
            proof_indices.insert(sibling);
            pos = pos + 1;
        } else {
            pos = sibling.GetPosition() + 1;
        }
        ++height;
    }

    // Roots of fully spent subtrees inside the run.
    const BitSet spent_roots = MMRUtil::CalcSpentSubtreeRoots(leafset.ToBitSet());
    for (uint64_t p = first_leaf_idx.GetPosition(); p < last_leaf_idx.GetPosition(); ++p) {
        if (p < spent_roots.size() && spent_roots.test(p)) {
            proof_indices.insert(Index::At(p));
        }
    }

    // Right siblings on the path from the last leaf up to its peak.
    auto peak_iter = std::find_if(peak_indices.begin(), peak_indices.end(),
                                  [&](const Index& p) { return p.GetPosition() >= last_leaf_idx.GetPosition(); });
    Assert(peak_iter != peak_indices.end());
    // Each step down the right edge from the peak lowers the position by one, so this is the
    // mountain's last leaf. For peak 6 of height 2 it is 4: from leaf 1 the path reaches 2, adds 5
    // and stops at 6.
    const uint64_t mountain_end = peak_iter->GetPosition() - peak_iter->GetHeight();
    pos = last_leaf_idx.GetPosition();
    height = 0;
    while (pos < mountain_end) {
        const Index sibling = Index(pos, height).GetSibling();
        if (sibling.GetPosition() > pos) {
            proof_indices.insert(sibling);
            pos = sibling.GetPosition() + 1;
        } else {
            pos = pos + 1;
        }
        ++height;
    }

    return proof_indices;
}

std::optional<mw::Hash> SegmentFactory::BagPeaksFrom(const IMMR& mmr, const Index& peak_idx)
{
    const uint64_t size = mmr.NextLeafIndex().GetPosition();
    const std::vector<Index> peaks = MMRUtil::CalcPeakIndices(size);

    std::optional<mw::Hash> bagged;
    // Folding from the right makes each peak the left child of all that follows it. The result
    // covers peak_idx and every peak after it, or is empty if peak_idx is not a peak.
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        const mw::Hash hash = mmr.GetHash(*it);
        if (!bagged) {
            bagged = hash;
        } else {
            bagged = HashMmrParent(Index(size, 0), hash, *bagged);
        }
        if (*it == peak_idx) {
            return bagged;
        }
    }
    return std::nullopt;
}

} // namespace mmr
