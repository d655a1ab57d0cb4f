#include <mw/mmr/MMR.h>
#include <mw/mmr/MMRUtil.h>
#include <util/check.h>

#include <mw/crypto/Hasher.h>

#include <array>

namespace mmr {

namespace {

void AppendU64(Blake3Hasher& hasher, uint64_t value)
{
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    hasher.Append(bytes, sizeof(bytes));
}

void AppendCompactSize(Blake3Hasher& hasher, uint64_t n)
{
    uint8_t bytes[9];
    size_t len;
    if (n < 253) {
        bytes[0] = static_cast<uint8_t>(n);
        len = 1;
    } else if (n <= 0xffff) {
        bytes[0] = 0xfd;
        len = 3;
    } else if (n <= 0xffffffff) {
        bytes[0] = 0xfe;
        len = 5;
    } else {
        bytes[0] = 0xff;
        len = 9;
    }
    for (size_t i = 1; i < len; ++i) bytes[i] = static_cast<uint8_t>(n >> (8 * (i - 1)));
    hasher.Append(bytes, len);
}

} // namespace

mw::Hash HashMmrLeaf(const LeafIndex& idx, const std::vector<uint8_t>& data)
{
    Blake3Hasher hasher;
    AppendU64(hasher, idx.GetPosition());
    AppendCompactSize(hasher, data.size());
    hasher.Append(data);
    return hasher.hash();
}

mw::Hash HashMmrParent(const Index& parent_idx, const mw::Hash& left, const mw::Hash& right)
{
    Blake3Hasher hasher;
    AppendU64(hasher, parent_idx.GetPosition());
    hasher.Append(left);
    hasher.Append(right);
    return hasher.hash();
}

mw::Hash MmrRoot(const IMMR& mmr)
{
    const uint64_t size = mmr.NextLeafIndex().GetPosition();
    const std::vector<Index> peaks = MMRUtil::CalcPeakIndices(size);

    mw::Hash root;
    for (auto it = peaks.rbegin(); it != peaks.rend(); ++it) {
        const mw::Hash peak_hash = mmr.GetHash(*it);
        if (root.IsZero()) {
            root = peak_hash;
        } else {
            root = HashMmrParent(Index(size, 0), peak_hash, root);
        }
    }
    return root;
}

LeafIndex MemMMR::AddLeaf(Leaf&& leaf)
{
    const LeafIndex idx = leaf.GetLeafIndex();
    m_hashes.push_back(leaf.GetHash());
    AddParents(
        idx.GetPosition(), leaf.GetHash(),
        [this](const Index& i) { return m_hashes[i.GetPosition()]; },
        [this](const mw::Hash& h) { m_hashes.push_back(h); });
    m_leaves.push_back(std::move(leaf));
    return idx;
}

Leaf MemMMR::GetLeaf(const LeafIndex& leafIdx) const
{
    Assert(leafIdx.Get() < m_leaves.size());
    return m_leaves[leafIdx.Get()];
}

mw::Hash MemMMR::GetHash(const Index& idx) const
{
    Assert(idx.GetPosition() < m_hashes.size());
    return m_hashes[idx.GetPosition()];
}

void MemMMR::Rewind(uint64_t numLeaves)
{
    Assert(numLeaves <= m_leaves.size());
    m_leaves.resize(numLeaves);
    m_hashes.resize(LeafIndex::At(numLeaves).GetPosition());
}

} // namespace mmr
