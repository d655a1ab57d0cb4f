/*
 * Measures how far a PSBT has come, in two passes over the inputs. The first pass settles for each
 * input whether its coin is known, what is still missing and which role must act on it; the
 * earliest of those roles becomes the overall one. Only if every coin was found does a second part
 * compute the fee and complete the inputs with dummy signatures to estimate size and fee rate.
 * Invalid data ends the analysis at once through SetInvalid, which wipes whatever was gathered
 * before.
 */
#include <node/psbt.h>

#include <amount.h>
#include <coins.h>
#include <consensus/tx_verify.h>
#include <mw/models/tx/TransactionChecks.h>
#include <policy/policy.h>
#include <tinyformat.h>
#include <util/check.h>

namespace {

// The standard script verification flags, under which signature operations are counted.
constexpr uint32_t ANALYSIS_SCRIPT_FLAGS = 0x1fffdf;

// The emptiness test has to come first, because script[0] may only be read when there is a first
// byte. An empty script counts as spendable here.
bool IsUnspendableScript(const CScript& script)
{
    return (!script.empty() && script[0] == OP_RETURN) || script.size() > MAX_SCRIPT_BYTES;
}

} // namespace

// The PSBT is taken by value because the dummy signing below writes final scripts into its inputs;
// the caller's object stays as it was.
PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbtx)
{
    Assert(psbtx.unsigned_tx);
    PSBTAnalysis result;

    // One input without a known coin clears this, since the fee needs the sum of all inputs.
    bool calc_fee = true;
    CAmount in_amt = 0;

    result.input_states.resize(psbtx.unsigned_tx->vin.size());

    for (unsigned int i = 0; i < psbtx.unsigned_tx->vin.size(); ++i) {
        PSBTInputData& input = psbtx.inputs[i];
        PSBTInputStatus& input_analysis = result.input_states[i];

        // Starts at the last role, which an input that already has final data keeps; the branches
        // below replace it with an earlier one.
        input_analysis.next = PSBTRole::EXTRACTOR;

        CTxOut utxo;
        if (psbtx.FindInputUtxo(utxo, i)) {
            // The single value is tested before the sum, so the sum is only formed from two
            // amounts already in range.
            if (!MoneyRange(utxo.nValue) || !MoneyRange(in_amt + utxo.nValue)) {
                result.SetInvalid(strprintf("PSBT is not valid. Input %u has invalid value", i));
                return result;
            }
            in_amt += utxo.nValue;
            input_analysis.has_utxo = true;
        } else {
            // Tells a wrong reference from an absent coin. If the supplied previous transaction
            // has 2 outputs, prevout.n may be 0 or 1, and 2 makes the PSBT invalid; without such a
            // transaction the input merely waits for an updater.
            if (input.non_witness_utxo && psbtx.unsigned_tx->vin[i].prevout.n >= input.non_witness_utxo->vout.size()) {
                result.SetInvalid(strprintf("PSBT is not valid. Input %u specifies invalid prevout", i));
                return result;
            }
            input_analysis.has_utxo = false;
            input_analysis.is_final = false;
            input_analysis.next = PSBTRole::UPDATER;
            calc_fee = false;
            continue;
        }

        if (IsUnspendableScript(utxo.scriptPubKey)) {
            result.SetInvalid(strprintf("PSBT is not valid. Input %u spends unspendable output", i));
            return result;
        }

        if (PSBTInputHasFinalData(input)) {
            input_analysis.is_final = true;
        } else {
            SignatureData outdata;
            // The provider holds no keys, so success means the PSBT already carries enough to
            // build the final scripts. Otherwise outdata lists what was lacking.
            const bool complete = SignPSBTInputAt(g_empty_signing_provider, psbtx, i, 1, &outdata);
            if (complete) {
                input_analysis.next = PSBTRole::FINALIZER;
            } else {
                input_analysis.missing_pubkeys = outdata.missing_pubkeys;
                input_analysis.missing_redeemscript = outdata.missing_redeem_script;
                input_analysis.missing_witnessscript = outdata.missing_witness_script;
                input_analysis.missing_signatures = outdata.missing_signatures;
                // A signer is next only if signatures are the sole gap. A missing key or script,
                // or a failure that reports nothing missing, goes to the updater.
                if (outdata.missing_pubkeys.empty() && outdata.missing_redeem_script.IsNull() &&
                    outdata.missing_witness_script.IsNull() && !outdata.missing_signatures.empty()) {
                    input_analysis.next = PSBTRole::SIGNER;
                } else {
                    input_analysis.next = PSBTRole::UPDATER;
                }
            }
        }
    }

    // The role that acts next is the earliest one any input needs.
    result.next = PSBTRole::EXTRACTOR;
    // Relies on PSBTRole being declared in working order: inputs at FINALIZER and SIGNER give
    // SIGNER. Without inputs the result stays EXTRACTOR.
    for (const PSBTInputStatus& input_analysis : result.input_states) {
        if (input_analysis.next < result.next) result.next = input_analysis.next;
    }
    // Each input was given UPDATER or later above, which leaves CREATOR as the mark of a result
    // reset by SetInvalid.
    Assert(result.next > PSBTRole::CREATOR);

    if (calc_fee) {
        CAmount out_amt = 0;
        bool valid = true;
        for (const CTxOut& out : psbtx.unsigned_tx->vout) {
            if (!MoneyRange(out.nValue) || !MoneyRange(out_amt + out.nValue)) {
                valid = false;
                break;
            }
            out_amt += out.nValue;
        }
        if (!valid) {
            result.SetInvalid("PSBT is not valid. Output amount invalid");
            return result;
        }
        // Negative when the outputs exceed the inputs.
        const CAmount fee = in_amt - out_amt;
        result.fee = fee;

        // Estimate the finished size by completing every input with dummy signatures.
        CMutableTransaction mtx(*psbtx.unsigned_tx);
        CCoinsView view_dummy;
        // Holds just the coins added below, which the signature operation count looks up by
        // prevout.
        CCoinsViewCache view(&view_dummy);
        bool success = true;
        for (unsigned int i = 0; i < psbtx.unsigned_tx->vin.size(); ++i) {
            PSBTInputData& input = psbtx.inputs[i];
            CTxOut newutxo;
            // If an input cannot be completed even with dummies, both estimates stay unset while
            // the fee is still reported.
            if (!SignPSBTInputAt(g_empty_signing_provider, psbtx, i, 1, nullptr, true) || !psbtx.FindInputUtxo(newutxo, i)) {
                success = false;
                break;
            }
            // The signing call left its scripts in psbtx.inputs[i], to which input refers; they
            // are copied because mtx is what gets measured.
            mtx.vin[i].scriptSig = input.final_script_sig;
            mtx.vin[i].scriptWitness = input.final_script_witness;
            view.AddCoin(psbtx.unsigned_tx->vin[i].prevout, Coin(newutxo, 1, false), true);
        }

        if (success) {
            const CTransaction ctx(mtx);
            const int64_t sigop_cost = GetTransactionSigOpCost(ctx, view, ANALYSIS_SCRIPT_FLAGS);
            const size_t size = VirtualTxSize(ctx, sigop_cost, DEFAULT_BYTES_PER_SIGOP);
            result.estimated_vsize = size;
            // Zero without an MWEB part; the fee rate takes this weight separately from the
            // virtual size.
            const uint64_t mweb_weight = ctx.mweb_transaction ? MwebWeight(ctx.mweb_transaction->GetBody()) : 0;
            result.estimated_feerate = CFeeRate(fee, size, mweb_weight);
        }
    }
    return result;
}
