// Text decoders of transactions, blocks, scripts, hashes and JSON fields.
#include <test/fuzz/fuzz.h>

#include <core_io.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <uint256.h>
#include <univalue.h>
#include <util/strencodings.h>
#include <util/string.h>

#include <stdexcept>

// Takes the first byte as mode bits and the rest as text, and hands that same text to each decoder
// in turn; a text refused by one still reaches the next. Transactions and hashes that parse are
// written back and compared. Runtime errors from the script and JSON field decoders count as
// ordinary refusals.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const std::string text = FuzzText(data + 1, size - 1);

    CMutableTransaction mtx;
    // Bits 0 and 1 select the two parse flags, so mode 3 sets both and mode 0 neither; the reread
    // below uses the same pair.
    if (ParseHexTransaction(mtx, text, mode & 1, mode & 2)) {
        const CTransaction tx(mtx);
        // The hex written back reads as the same transaction (without inputs
        // the legacy and the extended form can be mistaken for each other).
        const std::string hex = TransactionToHex(tx);
        CMutableTransaction again;
        if (!mtx.vin.empty()) {
            FUZZ_ASSERT(ParseHexTransaction(again, hex, mode & 1, mode & 2));
            FUZZ_ASSERT(TransactionToHex(CTransaction(again)) == hex);
        }
        UniValue json(UniValue::VOBJ);
        TransactionToJson(tx, uint256(), json);
    }

    CBlock block;
    if (ParseHexBlock(block, text)) (void)block.GetHash();
    CBlockHeader header;
    if (ParseHexBlockHeader(header, text)) (void)header.GetHash();

    uint256 hash;
    // The text is lowered first, so upper-case digits in the input do not count as a difference.
    if (ParseHashHex(text, hash)) FUZZ_ASSERT(hash.ToHexText() == AsciiLowercase(text));

    try {
        const CScript script = ParseScriptText(text);
        (void)ScriptToAsmText(script, mode & 4);
        (void)FormatScriptCompact(script);
    } catch (const std::runtime_error&) {
    }

    UniValue value;
    if (value.read(text)) {
        try {
            (void)HexBytesFromJson(value, "field");
        } catch (const std::runtime_error&) {
        }
        try {
            (void)SighashFromJson(value);
        } catch (const std::runtime_error&) {
        }
    }
    return 0;
}
