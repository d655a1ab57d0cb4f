// Spent coins as kept in block undo records.
#ifndef VORN_UNDO_H
#define VORN_UNDO_H

#include <coins.h>
#include <compressor.h>
#include <primitives/transaction.h>
#include <serialize.h>

#include <vector>

/**
 * One spent coin: VarInt(height * 2 + coinbase), a 0x00 byte when the height
 * is above 0 (kept for the record layout), then the compressed output. The
 * peg-out flag is not stored.
 */
struct TxInUndoFormatter {
    template <typename Stream>
    void Ser(Stream& s, const Coin& txout)
    {
        ::Serialize(s, VARINT(txout.nHeight * uint32_t{2} + txout.fCoinBase));
        if (txout.nHeight > 0) {
            // Historical version byte, always 0.
            unsigned char nVersionDummy = 0;
            ::Serialize(s, nVersionDummy);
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
            unsigned int nVersionDummy = 0;
            ::Unserialize(s, VARINT(nVersionDummy));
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

#endif // VORN_UNDO_H
