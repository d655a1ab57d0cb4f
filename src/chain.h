// Block index entries and the height-indexed active chain.
#ifndef VORN_CHAIN_H
#define VORN_CHAIN_H

#include <amount.h>
#include <arith_uint256.h>
#include <mw/models/block/Header.h>
#include <primitives/block.h>
#include <serialize.h>
#include <uint256.h>
#include <util/check.h>

#include <cstdint>
#include <string>
#include <vector>

/** Status bits of a block index entry. */
enum BlockStatus : uint32_t {
    //! Validity level reached (the low three bits): nothing checked yet.
    BLOCK_VALID_UNKNOWN = 0,
    //! Header checked and linked to a known parent.
    BLOCK_VALID_LINKED = 2,
    //! The block's data was seen and passed acceptance; nTx is set.
    BLOCK_VALID_TRANSACTIONS = 3,
    BLOCK_VALID_CHAIN_RULES = 4,
    //! Connected once with its scripts checked.
    BLOCK_VALID_CONNECTED = 5,
    BLOCK_VALID_MASK = 7,

    //! Block data stored at (nFile, nBlockDataPos).
    BLOCK_HAVE_DATA = 8,
    //! Undo data stored at (nFile, nUndoDataPos).
    BLOCK_HAVE_UNDO_DATA = 16,

    BLOCK_FAILED_VALID = 32,
    BLOCK_FAILED_ANCESTOR = 64,
    BLOCK_FAILED_MASK = BLOCK_FAILED_VALID | BLOCK_FAILED_ANCESTOR,

    //! Stored while the segwit rules applied to the block.
    BLOCK_WITNESS_RULES = 128,

    //! The entry carries the block's MWEB header, HogEx hash and MWEB amount.
    BLOCK_HAVE_MWEB_FIELDS = 0x10000000,
};


/**
 * One known block header, linked to its parent. Entries are created, linked
 * and freed by the block manager; everything here only reads them and is
 * called with the main chain lock held.
 */
class CBlockIndex
{
public:
    //! The block's hash, owned by the block manager's map.
    const uint256* phashBlock{nullptr};
    //! Parent entry; null only for genesis.
    CBlockIndex* pprev{nullptr};
    //! Skip pointer to an ancestor further back (see SkipHeightFor).
    CBlockIndex* pskip{nullptr};
    int nHeight{0};
    //! Number of the blk/rev file pair holding the block's data and undo data.
    int nFile{0};
    //! Byte offset of the block's data in its blk file.
    unsigned int nBlockDataPos{0};
    //! Byte offset of the block's undo data in its rev file.
    unsigned int nUndoDataPos{0};
    //! Total work of the chain up to and including this block.
    arith_uint256 nChainWork{};
    //! Transactions in the block; 0 until its data was seen.
    unsigned int nTx{0};
    //! Transactions in this block and all ancestors; 0 unless the data of the whole path was seen.
    unsigned int nChainTxCount{0};
    //! BlockStatus bits.
    uint32_t nStatus{0};

    // Header fields.
    int32_t nVersion{0};
    uint256 hashMerkleRoot{};
    uint32_t nTime{0};
    uint32_t nBits{0};
    uint32_t nNonce{0};

    // MWEB fields, set with BLOCK_HAVE_MWEB_FIELDS once the block is connected with an extension block.
    mw::Header::CPtr mweb_header;
    //! Txid of the block's HogEx transaction.
    uint256 hogex_hash{};
    //! Coins held by the extension block after this block.
    CAmount mweb_amount{0};

    //! Largest nTime of this entry and its ancestors.
    unsigned int nTimeMax{0};

    //! Arrival order among candidates: 0 loaded from disk, positive received since start-up, negative precious.
    int32_t nSequenceId{0};

    //! Memory only, under the main chain lock: the header of this hash passed the proof-of-work check.
    mutable bool m_pow_checked{false};

    CBlockIndex() = default;
    explicit CBlockIndex(const CBlockHeader& block)
        : nVersion{block.nVersion},
          hashMerkleRoot{block.hashMerkleRoot},
          nTime{block.nTime},
          nBits{block.nBits},
          nNonce{block.nNonce}
    {
    }

    CBlockHeader GetBlockHeader() const
    {
        CBlockHeader block;
        block.nVersion = nVersion;
        if (pprev) block.hashPrevBlock = pprev->GetBlockHash();
        block.hashMerkleRoot = hashMerkleRoot;
        block.nTime = nTime;
        block.nBits = nBits;
        block.nNonce = nNonce;
        return block;
    }

    uint256 GetBlockHash() const { return *phashBlock; }
    int64_t GetBlockTime() const { return (int64_t)nTime; }
    int64_t GetBlockTimeMax() const { return (int64_t)nTimeMax; }

    /** The data of this block and of every ancestor was seen at some time. */
    bool HaveTxsDownloaded() const { return nChainTxCount != 0; }

    /** No failure bit set and the validity level is at least the given one. */
    // REQUIRES: nUpTo is a level (not above BLOCK_VALID_MASK) and no other bit.
    bool IsValid(enum BlockStatus nUpTo = BLOCK_VALID_TRANSACTIONS) const
    {
        Assert(!(nUpTo & ~BLOCK_VALID_MASK));
        if (nStatus & BLOCK_FAILED_MASK) return false;
        return (nStatus & BLOCK_VALID_MASK) >= nUpTo;
    }

    /** Raises the validity level to the given one; false when failed or already there. */
    // REQUIRES: nUpTo is a level (not above BLOCK_VALID_MASK) and no other bit.
    bool RaiseValidity(enum BlockStatus nUpTo)
    {
        Assert(!(nUpTo & ~BLOCK_VALID_MASK));
        if (nStatus & BLOCK_FAILED_MASK) return false;
        if ((nStatus & BLOCK_VALID_MASK) < nUpTo) {
            nStatus = (nStatus & ~BLOCK_VALID_MASK) | nUpTo;
            return true;
        }
        return false;
    }

    /** "CBlockIndex(pprev=%p, nHeight=%d, merkle=%s, hashBlock=%s)". */
    std::string Describe() const;

    static constexpr int nMedianTimeSpan = 11;

    /** Median of the times of this entry and up to 10 ancestors. */
    int64_t GetMedianTimePast() const;

    /** Sets pskip from the parent; called once when the entry is linked. */
    void SetSkipPointer();
    void BuildSkip() { SetSkipPointer(); }

    /** Ancestor at the given height, or null when out of range. */
    CBlockIndex* GetAncestor(int height);
    const CBlockIndex* GetAncestor(int height) const;
};

/** Per-file statistics of a blk/rev file pair. */
class CBlockFileInfo
{
public:
    unsigned int nBlockCount{0};
    unsigned int nBlkBytes{0};
    unsigned int nRevBytes{0};
    unsigned int nMinHeight{0};
    unsigned int nMaxHeight{0};
    uint64_t nMinTime{0};
    uint64_t nMaxTime{0};

    /** Books one more block of the given height and time. */
    void RecordBlock(unsigned int nHeightIn, uint64_t nTimeIn)
    {
        if (nBlockCount == 0 || nMinHeight > nHeightIn) nMinHeight = nHeightIn;
        if (nBlockCount == 0 || nMinTime > nTimeIn) nMinTime = nTimeIn;
        nBlockCount++;
        if (nHeightIn > nMaxHeight) nMaxHeight = nHeightIn;
        if (nTimeIn > nMaxTime) nMaxTime = nTimeIn;
    }

    void SetNull() { *this = CBlockFileInfo{}; }

    /** "CBlockFileInfo(blocks=%u, size=%u, heights=%u...%u, time=%s...%s)". */
    std::string Describe() const;

    SERIALIZE_METHODS(CBlockFileInfo, obj)
    {
        READWRITE(VARINT(obj.nBlockCount));
        READWRITE(VARINT(obj.nBlkBytes));
        READWRITE(VARINT(obj.nRevBytes));
        READWRITE(VARINT(obj.nMinHeight));
        READWRITE(VARINT(obj.nMaxHeight));
        READWRITE(VARINT(obj.nMinTime));
        READWRITE(VARINT(obj.nMaxTime));
    }
};

/** Height the skip pointer of an entry at the given height points to. */
int SkipHeightFor(int height);

/** Deepest entry that both given entries descend from. */
// REQUIRES: pa and pb are set and belong to one tree (they share its first block).
const CBlockIndex* LastCommonAncestor(const CBlockIndex* pa, const CBlockIndex* pb);

/** Block hashes describing a position in the chain, dense near the tip. */
struct CBlockLocator {
    std::vector<uint256> vHave;

    CBlockLocator() = default;
    explicit CBlockLocator(const std::vector<uint256>& have) : vHave(have) {}

    SERIALIZE_METHODS(CBlockLocator, obj)
    {
        int nVersion = s.GetVersion();
        if (!(s.GetType() & STREAM_TYPE_HASH)) READWRITE(nVersion);
        READWRITE(obj.vHave);
    }

    void SetNull() { vHave.clear(); }
    bool IsNull() const { return vHave.empty(); }
};

/** One chain as a vector of entries indexed by height. Does not own them. */
class CIndexChain
{
private:
    std::vector<CBlockIndex*> vChain;

public:
    CBlockIndex* Genesis() const { return vChain.size() > 0 ? vChain[0] : nullptr; }
    CBlockIndex* Tip() const { return vChain.size() > 0 ? vChain[vChain.size() - 1] : nullptr; }

    CBlockIndex* operator[](int nHeight) const
    {
        if (nHeight < 0 || nHeight >= (int)vChain.size()) return nullptr;
        return vChain[nHeight];
    }

    bool Contains(const CBlockIndex* pindex) const
    {
        return pindex != nullptr && (*this)[pindex->nHeight] == pindex;
    }

    /** Successor of an entry in this chain, or null. */
    CBlockIndex* Next(const CBlockIndex* pindex) const
    {
        if (Contains(pindex)) return (*this)[pindex->nHeight + 1];
        return nullptr;
    }

    int Height() const { return int(vChain.size()) - 1; }

    /** Makes the given entry the tip, rewriting only the slots that change. */
    void MoveTipTo(CBlockIndex* pindex);

    CBlockLocator BuildLocator(const CBlockIndex* pindex = nullptr) const;

    /** Last entry of this chain that the given entry descends from. */
    const CBlockIndex* FindBranchPoint(const CBlockIndex* pindex) const;

    /** First entry whose nTimeMax and height are at least the given ones. */
    CBlockIndex* FirstBlockAtOrAfter(int64_t nTime, int height) const;
};

#endif // VORN_CHAIN_H
