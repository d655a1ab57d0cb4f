#include <merkleblock.h>

#include <hash.h>
#include <util/check.h>

std::vector<unsigned char> PackBitVector(const std::vector<bool>& bits)
{
    std::vector<unsigned char> ret((bits.size() + 7) / 8);
    for (unsigned int p = 0; p < bits.size(); p++) {
        ret[p / 8] |= bits[p] << (p % 8);
    }
    return ret;
}

std::vector<bool> UnpackBitVector(const std::vector<unsigned char>& bytes)
{
    std::vector<bool> ret(bytes.size() * 8);
    for (unsigned int p = 0; p < ret.size(); p++) {
        ret[p] = (bytes[p / 8] & (1 << (p % 8))) != 0;
    }
    return ret;
}

/** Double SHA-256 of two node hashes, left then right. */
static uint256 HashNodes(const uint256& left, const uint256& right)
{
    uint256 result;
    CHash256().Write(Span<const unsigned char>(left.begin(), left.size())).Write(Span<const unsigned char>(right.begin(), right.size())).Finalize(Span<unsigned char>(result.begin(), result.size()));
    return result;
}

CMerkleProofBlock::CMerkleProofBlock(const CBlock& block, CPeerBloomFilter* filter, const std::set<uint256>* txids)
{
    blockHeader = block.GetBlockHeader();

    std::vector<bool> vMatch;
    std::vector<uint256> vHashes;
    vMatch.reserve(block.vtx.size());
    vHashes.reserve(block.vtx.size());

    for (unsigned int i = 0; i < block.vtx.size(); i++) {
        const uint256& hash = block.vtx[i]->GetHash();
        if (txids && txids->count(hash)) {
            vMatch.push_back(true);
        } else if (filter && filter->MatchAndUpdate(*block.vtx[i])) {
            vMatch.push_back(true);
            vFilterHits.emplace_back(i, hash);
        } else {
            vMatch.push_back(false);
        }
        vHashes.push_back(hash);
    }

    partialTree = CPartialMerkleTree(vHashes, vMatch);
}

CMerkleBlockWithMWEB::CMerkleBlockWithMWEB(const CBlock& block)
{
    hogex = block.GetHogEx();
    if (!hogex) AssertionFail(__FILE__, __LINE__, __func__, "block.GetHogEx() != nullptr");
    if (!block.mweb_extension) AssertionFail(__FILE__, __LINE__, __func__, "block.mweb_extension != nullptr");
    mweb_header = block.mweb_extension->GetHeader();
    if (!mweb_header) AssertionFail(__FILE__, __LINE__, __func__, "mweb_header != nullptr");
    const std::set<uint256> txids{hogex->GetHash()};
    merkle_proof = CMerkleProofBlock(block, nullptr, &txids);
}

int CPartialMerkleTree::TreeHeight() const
{
    int nHeight = 0;
    while (WidthAtHeight(nHeight) > 1) nHeight++;
    return nHeight;
}

uint256 CPartialMerkleTree::CalcHash(int height, unsigned int pos, const std::vector<uint256>& vTxid) const
{
    // A block always holds at least its coinbase.
    if (vTxid.empty()) AssertionFail(__FILE__, __LINE__, __func__, "vTxid.size() != 0");
    if (height == 0) {
        return vTxid[pos];
    }
    const uint256 left = CalcHash(height - 1, pos * 2, vTxid);
    uint256 right;
    // A node without a right child pairs its left child with itself.
    if (pos * 2 + 1 < WidthAtHeight(height - 1)) {
        right = CalcHash(height - 1, pos * 2 + 1, vTxid);
    } else {
        right = left;
    }
    return HashNodes(left, right);
}

void CPartialMerkleTree::BuildSubtree(int height, unsigned int pos, const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
{
    // Whether any transaction below this node is matched.
    bool fParentOfMatch = false;
    for (unsigned int p = pos << height; p < (pos + 1) << height && p < nTxCount; p++) {
        fParentOfMatch |= vMatch[p];
    }
    vFlagBits.push_back(fParentOfMatch);
    if (height == 0 || !fParentOfMatch) {
        // A leaf, or nothing matched below: store the hash and stop.
        vNodeHashes.push_back(CalcHash(height, pos, vTxid));
    } else {
        BuildSubtree(height - 1, pos * 2, vTxid, vMatch);
        if (pos * 2 + 1 < WidthAtHeight(height - 1)) {
            BuildSubtree(height - 1, pos * 2 + 1, vTxid, vMatch);
        }
    }
}

uint256 CPartialMerkleTree::WalkSubtree(int height, unsigned int pos, unsigned int& nBitsUsed, unsigned int& nHashUsed,
                                        std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    if (nBitsUsed >= vFlagBits.size()) {
        // Ran out of flag bits.
        fMalformed = true;
        return uint256();
    }
    const bool fParentOfMatch = vFlagBits[nBitsUsed++];
    if (height == 0 || !fParentOfMatch) {
        if (nHashUsed >= vNodeHashes.size()) {
            // Ran out of hashes.
            fMalformed = true;
            return uint256();
        }
        const uint256& hash = vNodeHashes[nHashUsed++];
        if (height == 0 && fParentOfMatch) {
            vMatch.push_back(hash);
            vnIndex.push_back(pos);
        }
        return hash;
    }
    const uint256 left = WalkSubtree(height - 1, pos * 2, nBitsUsed, nHashUsed, vMatch, vnIndex);
    uint256 right;
    if (pos * 2 + 1 < WidthAtHeight(height - 1)) {
        right = WalkSubtree(height - 1, pos * 2 + 1, nBitsUsed, nHashUsed, vMatch, vnIndex);
        // Two subtrees over distinct transactions never hash alike; equal
        // siblings mean a duplicated transaction passed off as a real one.
        if (right == left) fMalformed = true;
    } else {
        right = left;
    }
    return HashNodes(left, right);
}

CPartialMerkleTree::CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch)
    : nTxCount(vTxid.size()), fMalformed(false)
{
    vFlagBits.clear();
    vNodeHashes.clear();
    BuildSubtree(TreeHeight(), 0, vTxid, vMatch);
}

CPartialMerkleTree::CPartialMerkleTree() : nTxCount(0), fMalformed(true) {}

uint256 CPartialMerkleTree::ExtractMatchedTxids(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex)
{
    vMatch.clear();
    if (nTxCount == 0) return uint256();
    if (nTxCount > MAX_PROOF_TRANSACTIONS) return uint256();
    // Each hash stands for at least one transaction.
    if (vNodeHashes.size() > nTxCount) return uint256();
    // Each hash needs at least one flag bit.
    if (vFlagBits.size() < vNodeHashes.size()) return uint256();

    unsigned int nBitsUsed = 0, nHashUsed = 0;
    const uint256 hashMerkleRoot = WalkSubtree(TreeHeight(), 0, nBitsUsed, nHashUsed, vMatch, vnIndex);
    if (fMalformed) return uint256();
    // Padding inside the last flag byte is allowed; a whole unused byte is not.
    if ((nBitsUsed + 7) / 8 != (vFlagBits.size() + 7) / 8) return uint256();
    // Every hash must have been used.
    if (nHashUsed != vNodeHashes.size()) return uint256();
    return hashMerkleRoot;
}
