// Partially signed transactions from base64 text or raw bytes, then the
// roles that need no keys: analysis, finalizing, extraction and merging.
#include <test/fuzz/fuzz.h>

#include <node/psbt.h>
#include <psbt.h>
#include <streams.h>
#include <version.h>

static std::string WritePsbt(const PartiallySignedTransaction& psbt)
{
    CDataStream out(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    out << psbt;
    return out.str();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const std::string text = FuzzText(data + 1, size - 1);
    PartiallySignedTransaction psbt;
    std::string error;
    const bool ok = (data[0] & 1) ? ParsePSBTBase64(psbt, text, error) : ParsePSBTBytes(psbt, text, error);
    if (!ok) return 0;

    // What is written reads back and is written the same way again.
    const std::string written = WritePsbt(psbt);
    PartiallySignedTransaction again;
    FUZZ_ASSERT(ParsePSBTBytes(again, written, error));
    FUZZ_ASSERT(WritePsbt(again) == written);

    (void)psbt.IsBlank();
    (void)UnsignedInputCount(psbt);
    for (size_t i = 0; i < psbt.inputs.size(); ++i) {
        CTxOut utxo;
        (void)psbt.FindInputUtxo(utxo, i);
        (void)PSBTInputHasFinalData(psbt.inputs[i]);
    }
    (void)AnalyzePSBT(psbt);

    PartiallySignedTransaction merged;
    if (MergePSBTList(merged, {psbt, again}) == TransactionError::OK) {
        FUZZ_ASSERT(WritePsbt(merged) == written);
    }

    PartiallySignedTransaction finalized = psbt;
    (void)FinalizeAllPSBTInputs(finalized);
    CMutableTransaction extracted;
    PartiallySignedTransaction to_extract = psbt;
    (void)FinalizeAndExtractTx(to_extract, extracted);
    return 0;
}
