#include <consensus/merkle.h>

#include <crypto/sha256.h>

uint256 MerkleRootOfHashes(std::vector<uint256> hashes, bool* mutated)
{
    bool mutation = false;
    while (hashes.size() > 1) {
        if (mutated) {
            for (size_t pos = 0; pos + 1 < hashes.size(); pos += 2) {
                if (hashes[pos] == hashes[pos + 1]) mutation = true;
            }
        }
        if (hashes.size() & 1) {
            hashes.push_back(hashes.back());
        }
        Sha256dBlocks64(hashes[0].begin(), hashes[0].begin(), hashes.size() / 2);
        hashes.resize(hashes.size() / 2);
    }
    if (mutated) *mutated = mutation;
    if (hashes.size() == 0) return uint256();
    return hashes[0];
}

uint256 TxMerkleRootOfBlock(const CBlock& block, bool* mutated)
{
    std::vector<uint256> leaves;
    leaves.resize(block.vtx.size());
    for (size_t s = 0; s < block.vtx.size(); s++) {
        leaves[s] = block.vtx[s]->GetHash();
    }
    return MerkleRootOfHashes(std::move(leaves), mutated);
}

uint256 WitnessMerkleRootOfBlock(const CBlock& block, bool* mutated)
{
    // A block without transactions reads fine off the wire: give the root of
    // the empty list, as for the txid root.
    if (block.vtx.empty()) return MerkleRootOfHashes({}, mutated);
    std::vector<uint256> leaves;
    leaves.resize(block.vtx.size());
    leaves[0].SetNull(); // the coinbase
    for (size_t s = 1; s < block.vtx.size(); s++) {
        leaves[s] = block.vtx[s]->GetWitnessTxid();
    }
    return MerkleRootOfHashes(std::move(leaves), mutated);
}
