#ifndef VORN_CONSENSUS_MERKLE_H
#define VORN_CONSENSUS_MERKLE_H

#include <primitives/block.h>
#include <uint256.h>

#include <vector>

/**
 * Root of the binary double-SHA-256 tree over the hashes; an odd level
 * repeats its last hash. *mutated (when given) is set when two adjacent
 * hashes at any level are equal, which lets two different lists share one
 * root. An empty list gives the all-zero hash.
 */
uint256 MerkleRootOfHashes(std::vector<uint256> hashes, bool* mutated = nullptr);

/** Root over the txids of the block's transactions, in order. */
uint256 TxMerkleRootOfBlock(const CBlock& block, bool* mutated = nullptr);

/**
 * Root over the witness ids, the coinbase replaced by the all-zero hash; a
 * block without transactions gives the root of the empty list.
 */
uint256 WitnessMerkleRootOfBlock(const CBlock& block, bool* mutated = nullptr);

#endif // VORN_CONSENSUS_MERKLE_H
