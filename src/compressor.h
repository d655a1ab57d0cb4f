// Compact forms of amounts, output scripts and outputs for stored coins.
#ifndef VORN_COMPRESSOR_H
#define VORN_COMPRESSOR_H

#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <span.h>

#include <cstdint>
#include <vector>

/** Folds trailing decimal zeros so round amounts take few bytes. */
uint64_t PackAmount(uint64_t n);
uint64_t UnpackAmount(uint64_t x);

/** Number of one-byte kinds standing for common script shapes. */
static constexpr unsigned int SPECIAL_SCRIPT_KINDS = 6;

unsigned int SpecialScriptPayloadSize(unsigned int nSize);
/** Kind byte and payload of a special script; false when the script has no special form. */
bool EncodeCompressedScript(const CScript& script, std::vector<unsigned char>& out);
/** Rebuilds a special script from its kind and payload; false leaves the script untouched. */
bool DecompressScript(CScript& script, unsigned int nSize, const std::vector<unsigned char>& in);

/** Script as kind + payload, or VarInt(length + 6) and the bytes. */
struct ScriptCompression {
    template <typename Stream>
    void Ser(Stream& s, const CScript& script)
    {
        std::vector<unsigned char> compr;
        if (EncodeCompressedScript(script, compr)) {
            s << MakeSpan(compr);
            return;
        }
        unsigned int nSize = script.size() + SPECIAL_SCRIPT_KINDS;
        s << VARINT(nSize);
        s << MakeSpan(script);
    }

    template <typename Stream>
    void Unser(Stream& s, CScript& script)
    {
        unsigned int nSize = 0;
        s >> VARINT(nSize);
        if (nSize < SPECIAL_SCRIPT_KINDS) {
            std::vector<unsigned char> vch(SpecialScriptPayloadSize(nSize), 0x00);
            s >> MakeSpan(vch);
            DecompressScript(script, nSize, vch);
            return;
        }
        nSize -= SPECIAL_SCRIPT_KINDS;
        if (nSize > MAX_SCRIPT_BYTES) {
            // Too large to be spendable: keep a short unspendable stand-in.
            script.clear();
            script << OP_RETURN;
            s.ignore(nSize);
        } else {
            script.resize(nSize);
            s >> MakeSpan(script);
        }
    }
};

struct AmountCompression {
    template <typename Stream, typename I>
    void Ser(Stream& s, I val)
    {
        s << VARINT(PackAmount(val));
    }
    template <typename Stream, typename I>
    void Unser(Stream& s, I& val)
    {
        uint64_t v;
        s >> VARINT(v);
        val = UnpackAmount(v);
    }
};

/** Compressed amount, then compressed script. */
struct TxOutCompression {
    FORMATTER_METHODS(CTxOut, obj) { READWRITE(Using<AmountCompression>(obj.nValue), Using<ScriptCompression>(obj.scriptPubKey)); }
};

#endif // VORN_COMPRESSOR_H
