#ifndef VORN_PRIMITIVES_BLOCK_H
#define VORN_PRIMITIVES_BLOCK_H

#include <mw/models/block/Block.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <uint256.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

/** The 80-byte block header. Its double SHA-256 is the block id; its scrypt hash is the proof of work. */
class CBlockHeader
{
public:
    int32_t nVersion;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    uint32_t nTime;
    uint32_t nBits;
    uint32_t nNonce;

    CBlockHeader() { SetNull(); }

    SERIALIZE_METHODS(CBlockHeader, obj) { READWRITE(obj.nVersion, obj.hashPrevBlock, obj.hashMerkleRoot, obj.nTime, obj.nBits, obj.nNonce); }

    void SetNull()
    {
        nVersion = 0;
        hashPrevBlock.SetNull();
        hashMerkleRoot.SetNull();
        nTime = 0;
        nBits = 0;
        nNonce = 0;
    }

    bool IsNull() const { return (nBits == 0); }

    uint256 GetHash() const;
    uint256 ComputeScryptHash() const;

    int64_t GetBlockTime() const { return (int64_t)nTime; }
};

/** Scrypt hashes ComputeScryptHash computed in this process (a repeat of a thread's last header is not computed); for tests. */
uint64_t ScryptHashesComputed();

/** A block: header, transactions (coinbase first, HogEx last when there is an extension block) and the extension block. */
class CBlock : public CBlockHeader
{
public:
    std::vector<CTransactionRef> vtx;
    mw::Block::CPtr mweb_extension;

    // Memory only: set by the block checks once the context-free checks passed.
    mutable bool fChecked;

    CBlock() { SetNull(); }

    CBlock(const CBlockHeader& header)
    {
        SetNull();
        *(static_cast<CBlockHeader*>(this)) = header;
    }

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << static_cast<const CBlockHeader&>(*this);
        s << vtx;
        if (HasMWEBTrailer(s)) {
            if (mweb_extension) {
                s << static_cast<unsigned char>(1);
                mweb_extension->Serialize(s);
            } else {
                s << static_cast<unsigned char>(0);
            }
        }
    }

    template <typename Stream>
    void Unserialize(Stream& s)
    {
        SetNull();
        s >> static_cast<CBlockHeader&>(*this);
        UnserializeElementsChunked(vtx, ReadCompactSize(s), [&](CTransactionRef& tx) { tx = MakeTransactionFromStream(s); });
        if (HasMWEBTrailer(s)) {
            unsigned char present = 0;
            s >> present;
            if (present == 1) mweb_extension = mw::ReadMwebBlock(s);
        }
    }

    void SetNull()
    {
        CBlockHeader::SetNull();
        vtx.clear();
        mweb_extension.reset();
        fChecked = false;
    }

    CBlockHeader GetBlockHeader() const
    {
        CBlockHeader block;
        block.nVersion = nVersion;
        block.hashPrevBlock = hashPrevBlock;
        block.hashMerkleRoot = hashMerkleRoot;
        block.nTime = nTime;
        block.nBits = nBits;
        block.nNonce = nNonce;
        return block;
    }

    /** The last transaction when the block holds at least two and it carries the HogEx marker, else null. */
    CTransactionRef GetHogEx() const noexcept;

    std::string ToDebugString() const;

private:
    template <typename Stream>
    bool HasMWEBTrailer(const Stream& s) const
    {
        return !(s.GetVersion() & SERIALIZE_WITHOUT_MWEB) && vtx.size() >= 2 && vtx.back()->IsHogExTransaction();
    }
};

#endif // VORN_PRIMITIVES_BLOCK_H
