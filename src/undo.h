// Spent coins as kept in block undo records, and the undo payload of a block.
// Layout: doc/files.md.
#ifndef VORN_UNDO_H
#define VORN_UNDO_H

#include <coins.h>
#include <compressor.h>
#include <mw/models/block/BlockUndo.h>
#include <primitives/transaction.h>
#include <serialize.h>

#include <cstdint>
#include <memory>
#include <vector>

/**
 * One spent coin: VarInt(height * 2 + coinbase); when the height is above 0 a
 * VarInt flag, 1 for a peg-out coin and 0 otherwise (a single byte either way);
 * then the compressed output. Records from before the flag hold 0 there, so
 * they read back without the peg-out mark; the disconnection gives it back to
 * a HogEx output after the first (RestoreSpentCoin). A height-0
 * record has no room for the flag; a peg-out coin always has a height.
 */
struct TxInUndoFormatter {
    template <typename Stream>
    void Ser(Stream& s, const Coin& txout)
    {
        ::Serialize(s, VARINT(txout.nHeight * uint32_t{2} + txout.fCoinBase));
        if (txout.nHeight > 0) {
            const unsigned char peg_out = txout.fPegOut ? 1 : 0;
            ::Serialize(s, peg_out);
        }
        ::Serialize(s, Using<TxOutCompression>(txout.out));
    }

    template <typename Stream>
    void Unser(Stream& s, Coin& txout)
    {
        uint32_t nCode = 0;
        ::Unserialize(s, VARINT(nCode));
        txout.nHeight = nCode >> 1;
        txout.fCoinBase = nCode & 1;
        txout.fPegOut = false;
        if (txout.nHeight > 0) {
            // Any other value was never written; it reads as no mark, as every value did before.
            unsigned int peg_out = 0;
            ::Unserialize(s, VARINT(peg_out));
            txout.fPegOut = peg_out == 1;
        }
        ::Unserialize(s, Using<TxOutCompression>(txout.out));
    }
};

/** The coins one transaction spent. */
class CTxUndo
{
public:
    std::vector<Coin> vprevout;

    SERIALIZE_METHODS(CTxUndo, obj) { READWRITE(Using<VectorFormatter<TxInUndoFormatter>>(obj.vprevout)); }
};

/**
 * What disconnecting a block needs: the coins spent by each transaction after
 * the coinbase, in block order, and the undo of the extension block, if any.
 * Stored as the CTxUndo list followed by the MWEB undo record when there is
 * one; a reader learns whether one follows from the payload size alone.
 */
class BlockUndoData
{
public:
    std::vector<CTxUndo> tx_undos;
    mw::BlockUndo::CPtr mweb_undo;

    template <typename Stream>
    void Serialize(Stream& s) const
    {
        s << tx_undos;
        if (mweb_undo) mweb_undo->Serialize(s);
    }

    /** Reads a payload of payload_size bytes (the size the record frame gives). */
    template <typename Stream>
    void Unserialize(Stream& s, uint64_t payload_size)
    {
        mweb_undo.reset();
        s >> tx_undos;
        if (GetSerializeSize(tx_undos, s.GetVersion()) < payload_size) {
            auto undo = std::make_shared<mw::BlockUndo>();
            undo->Unserialize(s);
            mweb_undo = std::move(undo);
        }
    }
};

#endif // VORN_UNDO_H
