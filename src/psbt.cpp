/*
 * Carries a transaction from unsigned form to one ready for the network by moving material between
 * its records and the script signer. Work on an input exports its record into a SignatureData,
 * runs ProduceScriptSignature on it and takes the result back; outputs make the same round trip to
 * gain scripts and key origins. Position ties the data together: inputs[i] belongs to vin[i] and
 * outputs[i] to vout[i]. Merging needs equal transaction ids, and extraction first finalizes with
 * an empty provider, then copies scripts only if every input is complete. The text form is base64
 * around the serialized bytes.
 */
#include <psbt.h>

#include <util/check.h>
#include <util/strencodings.h>
#include <version.h>

namespace {

/** Copies into sigdata the scripts and key origins that both record kinds hold. */
void ExportScriptsAndPaths(SignatureData& sigdata, const CScript& redeem_script, const CScript& witness_script, const std::map<CPubKey, KeyOriginInfo>& bip32_paths)
{
    if (!redeem_script.empty()) sigdata.redeem_script = redeem_script;
    if (!witness_script.empty()) sigdata.witness_script = witness_script;
    for (const auto& key_pair : bip32_paths) {
        // Keyed by the public key's hash, with the whole key and origin pair as value, so
        // TakeScriptsAndPaths can put entry.second straight back into bip32_paths.
        sigdata.known_pubkeys.emplace(key_pair.first.GetID(), key_pair);
    }
}

/** Fills empty scripts from sigdata and adds the key origins it learned. */
void TakeScriptsAndPaths(const SignatureData& sigdata, CScript& redeem_script, CScript& witness_script, std::map<CPubKey, KeyOriginInfo>& bip32_paths)
{
    if (redeem_script.empty() && !sigdata.redeem_script.empty()) redeem_script = sigdata.redeem_script;
    if (witness_script.empty() && !sigdata.witness_script.empty()) witness_script = sigdata.witness_script;
    // emplace does not overwrite, so an origin already recorded for a public key wins over the one
    // in sigdata.
    for (const auto& entry : sigdata.known_pubkeys) bip32_paths.emplace(entry.second);
}

/** Takes other's scripts where ours are empty and the union of key origins and unknown records. */
template <typename Record>
void MergeScriptsPathsUnknown(Record& ours, const Record& other)
{
    // map::insert skips keys already present: on a conflict our value stays, and merging the same
    // record twice changes nothing.
    ours.bip32_paths.insert(other.bip32_paths.begin(), other.bip32_paths.end());
    ours.unknown.insert(other.unknown.begin(), other.unknown.end());
    if (ours.redeem_script.empty() && !other.redeem_script.empty()) ours.redeem_script = other.redeem_script;
    if (ours.witness_script.empty() && !other.witness_script.empty()) ours.witness_script = other.witness_script;
}

} // namespace

// Starts with one blank record per input and output. Pass a transaction with empty scriptSigs,
// since Unserialize refuses a filled one.
PartiallySignedTransaction::PartiallySignedTransaction(const CMutableTransaction& tx) : unsigned_tx(tx)
{
    inputs.resize(tx.vin.size());
    outputs.resize(tx.vout.size());
}

bool PartiallySignedTransaction::IsBlank() const
{
    return !unsigned_tx && inputs.empty() && outputs.empty() && unknown.empty();
}

bool PartiallySignedTransaction::MergeFrom(const PartiallySignedTransaction& psbt)
{
    // Equal ids mean the same inputs and outputs in the same order, so index i names the same one
    // on both sides. Both transactions must be set. The test comes before any change, which leaves
    // this object untouched on a mismatch.
    if (unsigned_tx->ComputeTxid() != psbt.unsigned_tx->ComputeTxid()) return false;
    for (size_t i = 0; i < inputs.size(); ++i) inputs[i].MergeFrom(psbt.inputs[i]);
    for (size_t i = 0; i < outputs.size(); ++i) outputs[i].MergeFrom(psbt.outputs[i]);
    unknown.insert(psbt.unknown.begin(), psbt.unknown.end());
    return true;
}

bool PartiallySignedTransaction::AddInputRecord(const CTxIn& txin, PSBTInputData& psbtin)
{
    if (std::find(unsigned_tx->vin.begin(), unsigned_tx->vin.end(), txin) != unsigned_tx->vin.end()) return false;
    unsigned_tx->vin.push_back(txin);
    // Signatures made for another transaction do not hold here, so they are dropped, while UTXOs,
    // scripts and key origins stay. psbtin is a reference, so the caller's record loses them too.
    psbtin.partial_signatures.clear();
    psbtin.final_script_sig.clear();
    psbtin.final_script_witness.SetNull();
    inputs.push_back(psbtin);
    return true;
}

bool PartiallySignedTransaction::AddOutputRecord(const CTxOut& txout, const PSBTOutputData& psbtout)
{
    // There is no duplicate test as for inputs, because two equal outputs are legitimate.
    unsigned_tx->vout.push_back(txout);
    outputs.push_back(psbtout);
    return true;
}

bool PartiallySignedTransaction::FindInputUtxo(CTxOut& utxo, int input_index) const
{
    const PSBTInputData& input = inputs[input_index];
    const uint32_t prevout_index = unsigned_tx->vin[input_index].prevout.n;
    if (input.non_witness_utxo) {
        // With 2 outputs in the previous transaction, index 2 is refused here and utxo stays as
        // the caller passed it. input_index itself must already be in range.
        if (prevout_index >= input.non_witness_utxo->vout.size()) return false;
        utxo = input.non_witness_utxo->vout[prevout_index];
    } else if (!input.witness_utxo.IsNull()) {
        utxo = input.witness_utxo;
    } else {
        return false;
    }
    return true;
}

bool PSBTInputData::IsBlank() const
{
    return !non_witness_utxo && witness_utxo.IsNull() && partial_signatures.empty() && unknown.empty() &&
           bip32_paths.empty() && redeem_script.empty() && witness_script.empty();
}

void PSBTInputData::ExportSignatureData(SignatureData& sigdata) const
{
    if (!final_script_sig.empty()) {
        sigdata.script_sig = final_script_sig;
        sigdata.complete = true;
    }
    if (!final_script_witness.IsEmpty()) {
        sigdata.script_witness = final_script_witness;
        sigdata.complete = true;
    }
    // A final script leaves nothing to sign, so the partial material is not offered to the signer.
    if (sigdata.complete) return;

    sigdata.signatures.insert(partial_signatures.begin(), partial_signatures.end());
    ExportScriptsAndPaths(sigdata, redeem_script, witness_script, bip32_paths);
}

void PSBTInputData::TakeSignatureData(const SignatureData& sigdata)
{
    // Once complete, the input needs only its final scripts, so what served the signing is
    // cleared. The UTXO fields and unknown records stay.
    if (sigdata.complete) {
        partial_signatures.clear();
        bip32_paths.clear();
        redeem_script.clear();
        witness_script.clear();
        if (!sigdata.script_sig.empty()) final_script_sig = sigdata.script_sig;
        if (!sigdata.script_witness.IsEmpty()) final_script_witness = sigdata.script_witness;
        return;
    }
    // An incomplete result adds to the record, so signers can work in turn: after the first and
    // second signer of a 2-of-3 script, two entries are present.
    partial_signatures.insert(sigdata.signatures.begin(), sigdata.signatures.end());
    TakeScriptsAndPaths(sigdata, redeem_script, witness_script, bip32_paths);
}

void PSBTInputData::MergeFrom(const PSBTInputData& input)
{
    if (!non_witness_utxo && input.non_witness_utxo) non_witness_utxo = input.non_witness_utxo;
    if (witness_utxo.IsNull() && !input.witness_utxo.IsNull()) witness_utxo = input.witness_utxo;

    // Gathers signatures by key id but builds no final script; that happens in SignPSBTInputAt.
    partial_signatures.insert(input.partial_signatures.begin(), input.partial_signatures.end());
    MergeScriptsPathsUnknown(*this, input);
    if (final_script_sig.empty() && !input.final_script_sig.empty()) final_script_sig = input.final_script_sig;
    if (final_script_witness.IsEmpty() && !input.final_script_witness.IsEmpty()) final_script_witness = input.final_script_witness;
}

bool PSBTOutputData::IsBlank() const
{
    return redeem_script.empty() && witness_script.empty() && bip32_paths.empty() && unknown.empty();
}

void PSBTOutputData::ExportSignatureData(SignatureData& sigdata) const
{
    ExportScriptsAndPaths(sigdata, redeem_script, witness_script, bip32_paths);
}

void PSBTOutputData::TakeSignatureData(const SignatureData& sigdata)
{
    TakeScriptsAndPaths(sigdata, redeem_script, witness_script, bip32_paths);
}

void PSBTOutputData::MergeFrom(const PSBTOutputData& output)
{
    MergeScriptsPathsUnknown(*this, output);
}

bool PSBTInputHasFinalData(const PSBTInputData& input)
{
    return !input.final_script_sig.empty() || !input.final_script_witness.IsEmpty();
}

size_t UnsignedInputCount(const PartiallySignedTransaction& psbt)
{
    size_t count = 0;
    for (const auto& input : psbt.inputs) {
        // Partial signatures are not final data: with one final, one partly signed and one
        // untouched input the count is 2.
        if (!PSBTInputHasFinalData(input)) ++count;
    }
    return count;
}

void FillPSBTOutputData(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index)
{
    // at() throws std::out_of_range for a bad index, also for a negative one, which converts to a
    // huge size_t.
    const CTxOut& out = psbt.unsigned_tx->vout.at(index);
    PSBTOutputData& psbt_out = psbt.outputs.at(index);

    SignatureData sigdata;
    psbt_out.ExportSignatureData(sigdata);

    // Solving the output script teaches the record its scripts and key origins;
    // the caller's provider hides private keys, so nothing is signed.
    const MutableTransactionSignatureCreator creator(&*psbt.unsigned_tx, 0, out.nValue, 1);
    // The result is not needed: sigdata may have gained scripts and origins even when solving
    // stays incomplete.
    ProduceScriptSignature(provider, creator, out.scriptPubKey, sigdata);

    psbt_out.TakeSignatureData(sigdata);
}

// Works on a copy in sigdata and writes to the record only after the last early return, so those
// refusals leave it unchanged. A false result from the end of the function is different: new
// signatures may have been stored although more are needed.
bool SignPSBTInputAt(const SigningProvider& provider, PartiallySignedTransaction& psbt, int index, int sighash, SignatureData* out_sigdata, bool use_dummy)
{
    PSBTInputData& input = psbt.inputs.at(index);
    const CMutableTransaction& tx = *psbt.unsigned_tx;

    // Final data is never signed again, and out_sigdata is not written in this case.
    if (PSBTInputHasFinalData(input)) return true;

    SignatureData sigdata;
    input.ExportSignatureData(sigdata);

    CTxOut utxo;
    bool require_witness_sig = false;
    if (input.non_witness_utxo) {
        const COutPoint& prevout = tx.vin[index].prevout;
        if (prevout.n >= input.non_witness_utxo->vout.size()) return false;
        // The hash covers the outputs, so a match ties the amount and script taken below to the
        // outpoint this input spends.
        if (input.non_witness_utxo->GetHash() != prevout.hash) return false;
        utxo = input.non_witness_utxo->vout[prevout.n];
    } else if (!input.witness_utxo.IsNull()) {
        utxo = input.witness_utxo;
        // Only a witness signature commits to the amount of an output known
        // by itself, so nothing else may be produced from it.
        require_witness_sig = true;
    } else {
        return false;
    }

    // Cleared so that the tests below see only what this signing run reports.
    sigdata.uses_witness = false;
    bool sig_complete;
    if (use_dummy) {
        sig_complete = ProduceScriptSignature(provider, g_dummy_signature_creator, utxo.scriptPubKey, sigdata);
    } else {
        const MutableTransactionSignatureCreator creator(&tx, index, utxo.nValue, sighash);
        sig_complete = ProduceScriptSignature(provider, creator, utxo.scriptPubKey, sigdata);
    }
    if (require_witness_sig && !sigdata.uses_witness) return false;

    input.TakeSignatureData(sigdata);
    // Keeps the spent output beside the record of a witness input, even when it was found through
    // the full previous transaction.
    if (sigdata.uses_witness) input.witness_utxo = utxo;

    if (out_sigdata) {
        out_sigdata->missing_pubkeys = sigdata.missing_pubkeys;
        out_sigdata->missing_signatures = sigdata.missing_signatures;
        out_sigdata->missing_redeem_script = sigdata.missing_redeem_script;
        out_sigdata->missing_witness_script = sigdata.missing_witness_script;
    }
    return sig_complete;
}

bool FinalizeAllPSBTInputs(PartiallySignedTransaction& psbtx)
{
    bool complete = true;
    for (unsigned int i = 0; i < psbtx.unsigned_tx->vin.size(); ++i) {
        // &= does not short-circuit, so inputs after an incomplete one are still finalized. The
        // empty provider knows no keys, so an input can only complete from what its own record
        // holds.
        complete &= SignPSBTInputAt(g_empty_signing_provider, psbtx, i, 1, nullptr, false);
    }
    return complete;
}

bool FinalizeAndExtractTx(PartiallySignedTransaction& psbtx, CMutableTransaction& result)
{
    // On failure result is untouched, but psbtx may have gained final scripts for some inputs.
    if (!FinalizeAllPSBTInputs(psbtx)) return false;
    result = *psbtx.unsigned_tx;
    for (unsigned int i = 0; i < result.vin.size(); ++i) {
        result.vin[i].scriptSig = psbtx.inputs[i].final_script_sig;
        result.vin[i].scriptWitness = psbtx.inputs[i].final_script_witness;
    }
    return true;
}

TransactionError MergePSBTList(PartiallySignedTransaction& out, const std::vector<PartiallySignedTransaction>& psbtxs)
{
    // The first PSBT is the base and wins conflicts. If the third one mismatches, out is left
    // holding the merge of the first two.
    out = psbtxs[0];
    for (auto it = std::next(psbtxs.begin()); it != psbtxs.end(); ++it) {
        if (!out.MergeFrom(*it)) return TransactionError::PSBT_MISMATCH;
    }
    return TransactionError::OK;
}

std::string PSBTRoleName(PSBTRole role)
{
    switch (role) {
    case PSBTRole::CREATOR: return "creator";
    case PSBTRole::UPDATER: return "updater";
    case PSBTRole::SIGNER: return "signer";
    case PSBTRole::FINALIZER: return "finalizer";
    case PSBTRole::EXTRACTOR: return "extractor";
    }
    // Reached only for a value outside the enumerators.
    AssertionFail(__FILE__, __LINE__, __func__, "false");
}

bool ParsePSBTBase64(PartiallySignedTransaction& psbt, const std::string& base64_tx, std::string& error)
{
    bool invalid;
    const std::string tx_data = Base64ToString(base64_tx, &invalid);
    if (invalid) {
        error = "invalid base64";
        return false;
    }
    return ParsePSBTBytes(psbt, tx_data, error);
}

std::string PsbtToBase64(const PartiallySignedTransaction& psbt)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << psbt;
    return Base64FromBytes(MakeUCharSpan(ss));
}

bool ParsePSBTBytes(PartiallySignedTransaction& psbt, const std::string& tx_data, std::string& error)
{
    CDataStream ss_data(Span<const char>(tx_data.data(), tx_data.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    try {
        ss_data >> psbt;
        // The last output map ends a PSBT, so leftover bytes are refused, although psbt is already
        // filled by then.
        if (!ss_data.empty()) {
            error = "extra data after PSBT";
            return false;
        }
    } catch (const std::exception& e) {
        // The readers report malformed data by throwing, which becomes false and a message here.
        // psbt may then be partly filled. Pass a fresh object, because Unserialize appends to
        // inputs and outputs.
        error = e.what();
        return false;
    }
    return true;
}
