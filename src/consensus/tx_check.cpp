#include <consensus/tx_check.h>

#include <amount.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <serialize.h>
#include <version.h>

#include <set>

bool CheckTxSanity(const CTransaction& tx, TxValidationState& state)
{
    // Only an MWEB-only transaction may be empty on the transparent side. A
    // HogEx is not: the first one after activation needs a peg-in to spend.
    if (!tx.IsPureMWEB()) {
        if (tx.vin.empty()) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vin-empty");
        }
        if (tx.vout.empty()) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vout-empty");
    }

    // Witness and MWEB data never count toward this limit.
    const size_t stripped_size = ::GetSerializeSize(tx, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    if (stripped_size * WITNESS_SCALE_FACTOR > MAX_BLOCK_WEIGHT) {
        return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-oversize");
    }

    CAmount nValueOut = 0;
    for (const auto& txout : tx.vout) {
        if (txout.nValue < 0) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vout-negative");
        if (txout.nValue > MAX_MONEY) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-vout-toolarge");
        nValueOut += txout.nValue;
        if (!MoneyRange(nValueOut)) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-txouttotal-toolarge");
    }

    std::set<COutPoint> vInOutPoints;
    for (const auto& txin : tx.vin) {
        if (!vInOutPoints.insert(txin.prevout).second) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputs-duplicate");
        }
    }

    if (tx.IsCoinBase()) {
        if (tx.vin[0].scriptSig.size() < 2 || tx.vin[0].scriptSig.size() > 100) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-cb-length");
        }
    } else {
        for (const auto& txin : tx.vin) {
            if (txin.prevout.IsNull()) return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-prevout-null");
        }
    }
    return true;
}
