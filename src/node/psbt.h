// How far a partially signed transaction has come and what it still needs.
#ifndef VORN_NODE_PSBT_H
#define VORN_NODE_PSBT_H

#include <policy/feerate.h>
#include <psbt.h>

#include <optional>
#include <string>
#include <vector>

/** The state of one transparent input. */
struct PSBTInputStatus {
    bool has_utxo{false};
    bool is_final{false};
    PSBTRole next{PSBTRole::CREATOR};
    std::vector<CKeyID> missing_pubkeys;
    std::vector<CKeyID> missing_signatures;
    uint160 missing_redeemscript;
    uint256 missing_witnessscript;
};

/** The state of the whole PSBT. */
struct PSBTAnalysis {
    std::optional<size_t> estimated_vsize;
    std::optional<CFeeRate> estimated_feerate;
    std::optional<CAmount> fee;
    std::vector<PSBTInputStatus> input_states;
    PSBTRole next{PSBTRole::CREATOR};
    std::string error;

    void SetInvalid(std::string err_msg)
    {
        estimated_vsize = std::nullopt;
        estimated_feerate = std::nullopt;
        fee = std::nullopt;
        input_states.clear();
        next = PSBTRole::CREATOR;
        error = std::move(err_msg);
    }
};

/** Analyses a copy of the PSBT (which must hold its unsigned transaction). */
// REQUIRES: psbtx.unsigned_tx is set (it is after every successful decode).
PSBTAnalysis AnalyzePSBT(PartiallySignedTransaction psbtx);

#endif // VORN_NODE_PSBT_H
