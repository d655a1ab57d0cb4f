#ifndef VORN_MERKLEBLOCK_H
#define VORN_MERKLEBLOCK_H

#include <bloom.h>
#include <mw/models/block/Header.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>

#include <set>
#include <utility>
#include <vector>

/** The most transactions a proof may cover (a tree of height 15). */
static constexpr uint32_t MAX_PROOF_TRANSACTIONS = 16666;

/** Bits to bytes, least significant bit first; the last byte's unused bits are zero. */
std::vector<unsigned char> PackBitVector(const std::vector<bool>& bits);
/** Bytes to bits, least significant bit first: 8 bits per byte. */
std::vector<bool> UnpackBitVector(const std::vector<unsigned char>& bytes);

/**
 * A proof that some transactions belong to a block's merkle tree: the
 * transaction count, one flag bit per visited node in depth-first pre-order
 * (1: the node is, or is an ancestor of, a matched transaction) and the hash
 * of every visited node that is not descended into.
 *
 * Wire form: the count (4 bytes), the hashes (a list of 32-byte values),
 * the flag bits packed into bytes (a byte list).
 */
class CPartialMerkleTree
{
protected:
    uint32_t nTxCount;
    std::vector<bool> vFlagBits;
    std::vector<uint256> vNodeHashes;
    /** Set when a walk found the encoding inconsistent; then stays set. */
    bool fMalformed;

    /** Number of nodes at a height (height 0: the transactions). */
    unsigned int WidthAtHeight(int height) const
    {
        return (nTxCount + (uint32_t{1} << height) - 1) >> height;
    }

    /** Smallest height whose width is at most one: the root's height. */
    int TreeHeight() const;

    void BuildSubtree(int height, unsigned int pos, const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);

    uint256 WalkSubtree(int height, unsigned int pos, unsigned int& nBitsUsed, unsigned int& nHashUsed,
                        std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

public:
    SERIALIZE_METHODS(CPartialMerkleTree, obj)
    {
        READWRITE(obj.nTxCount, obj.vNodeHashes);
        std::vector<unsigned char> bytes;
        SER_WRITE(obj, bytes = PackBitVector(obj.vFlagBits));
        READWRITE(bytes);
        SER_READ(obj, obj.vFlagBits = UnpackBitVector(bytes));
        SER_READ(obj, obj.fMalformed = false);
    }

    /** Builds the tree over the block's txids; vMatch marks the transactions to prove. */
    CPartialMerkleTree(const std::vector<uint256>& vTxid, const std::vector<bool>& vMatch);

    CPartialMerkleTree();

    /** Hash of node (height, pos) over the full id list. */
    // REQUIRES: vTxid is not empty.
    uint256 CalcHash(int height, unsigned int pos, const std::vector<uint256>& vTxid) const;

    /** The merkle root the tree commits to, or zero when malformed; fills the
     * matched txids and their positions in the block. */
    uint256 ExtractMatchedTxids(std::vector<uint256>& vMatch, std::vector<unsigned int>& vnIndex);

    uint32_t GetTransactionCount() const { return nTxCount; }
};

/**
 * A block header with a partial merkle tree: the body of a "merkleblock"
 * message, or a transaction inclusion proof.
 */
class CMerkleProofBlock
{
public:
    CBlockHeader blockHeader;
    CPartialMerkleTree partialTree;

    /** Transactions that matched the filter, with their positions; not serialized. */
    std::vector<std::pair<unsigned int, uint256>> vFilterHits;

    /** Marks the transactions in txids, or else those the filter matches
     * (updating the filter as MatchAndUpdate does). */
    CMerkleProofBlock(const CBlock& block, CPeerBloomFilter* filter, const std::set<uint256>* txids);
    CMerkleProofBlock(const CBlock& block, CPeerBloomFilter& filter) : CMerkleProofBlock(block, &filter, nullptr) {}
    CMerkleProofBlock(const CBlock& block, const std::set<uint256>& txids) : CMerkleProofBlock(block, nullptr, &txids) {}

    CMerkleProofBlock() = default;

    SERIALIZE_METHODS(CMerkleProofBlock, obj) { READWRITE(obj.blockHeader, obj.partialTree); }
};

/**
 * A proof that a block holds its HogEx, with the HogEx and the MWEB header:
 * the body of a "mwebheader" message.
 */
class CMerkleBlockWithMWEB
{
public:
    CMerkleProofBlock merkle_proof;
    CTransactionRef hogex;
    mw::Header::CPtr mweb_header;

    CMerkleBlockWithMWEB() = default;
    /** The block must hold a HogEx and an MWEB block. */
    // REQUIRES: the block has a HogEx transaction and an extension block.
    explicit CMerkleBlockWithMWEB(const CBlock& block);

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << merkle_proof;
        s << hogex;
        mweb_header->Serialize(s);
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        s >> merkle_proof;
        s >> hogex;
        mweb_header = mw::ReadMwebHeader(s);
    }
};

#endif // VORN_MERKLEBLOCK_H
