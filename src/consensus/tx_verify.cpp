#include <consensus/tx_verify.h>

#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <mw/models/tx/KernelList.h>
#include <mw/models/tx/TransactionChecks.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <tinyformat.h>
#include <util/check.h>
#include <util/moneystr.h>

#include <algorithm>

bool IsTxFinalAt(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime)
{
    // MWEB kernels can carry a lock height of their own.
    const int32_t kernel_lock_height = tx.HasMWEBTransaction() ? MaxKernelLockHeight(tx.mweb_transaction->GetKernels()) : 0;
    if (nBlockHeight < kernel_lock_height) return false;

    if (tx.nLockTime == 0) return true;
    if ((int64_t)tx.nLockTime < ((int64_t)tx.nLockTime < LOCKTIME_THRESHOLD ? (int64_t)nBlockHeight : nBlockTime)) return true;

    for (const auto& txin : tx.vin) {
        if (!(txin.nSequence == CTxIn::SEQUENCE_FINAL)) return false;
    }
    return true;
}

std::pair<int, int64_t> CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prevHeights, const CBlockIndex& block)
{
    Assert(prevHeights.size() == tx.vin.size());

    // Both are the last height and time at which the transaction is still
    // locked, hence the -1 terms below.
    int nMinHeight = -1;
    int64_t nMinTime = -1;

    const bool fEnforceBIP68 = tx.nVersion >= 2 && (flags & LOCKTIME_VERIFY_SEQUENCE);
    if (!fEnforceBIP68) return std::make_pair(nMinHeight, nMinTime);

    for (size_t txinIndex = 0; txinIndex < tx.vin.size(); txinIndex++) {
        const CTxIn& txin = tx.vin[txinIndex];
        if (txin.nSequence & CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG) {
            prevHeights[txinIndex] = 0;
            continue;
        }
        const int nCoinHeight = prevHeights[txinIndex];
        if (txin.nSequence & CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG) {
            const int64_t nCoinTime = block.GetAncestor(std::max(nCoinHeight - 1, 0))->GetMedianTimePast();
            nMinTime = std::max(nMinTime, nCoinTime + (int64_t)((txin.nSequence & CTxIn::SEQUENCE_LOCKTIME_MASK) << CTxIn::SEQUENCE_LOCKTIME_GRANULARITY) - 1);
        } else {
            nMinHeight = std::max(nMinHeight, nCoinHeight + (int)(txin.nSequence & CTxIn::SEQUENCE_LOCKTIME_MASK) - 1);
        }
    }
    return std::make_pair(nMinHeight, nMinTime);
}

bool EvaluateSequenceLocks(const CBlockIndex& block, std::pair<int, int64_t> lockPair)
{
    Assert(block.pprev);
    const int64_t nBlockTime = block.pprev->GetMedianTimePast();
    return lockPair.first < block.nHeight && lockPair.second < nBlockTime;
}

bool CheckTxSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prevHeights, const CBlockIndex& block)
{
    return EvaluateSequenceLocks(block, CalculateSequenceLocks(tx, flags, prevHeights, block));
}

unsigned int CountLegacySigOps(const CTransaction& tx)
{
    unsigned int nSigOps = 0;
    for (const auto& txin : tx.vin) nSigOps += txin.scriptSig.CountSigOps(false);
    for (const auto& txout : tx.vout) nSigOps += txout.scriptPubKey.CountSigOps(false);
    if (tx.HasMWEBTransaction()) {
        for (const PegOutCoin& pegout : CollectKernelPegOuts(tx.mweb_transaction->GetKernels())) {
            nSigOps += pegout.GetScriptPubKey().CountSigOps(false);
        }
    }
    return nSigOps;
}

unsigned int GetP2SHSigOpCount(const CTransaction& tx, const CCoinsViewCache& inputs)
{
    if (tx.IsCoinBase() || tx.vin.empty()) return 0;

    unsigned int nSigOps = 0;
    for (const auto& txin : tx.vin) {
        const Coin& coin = inputs.CoinAt(txin.prevout);
        Assert(!coin.IsSpent());
        const CTxOut& prevout = coin.out;
        if (prevout.scriptPubKey.IsP2SHScript()) nSigOps += prevout.scriptPubKey.CountP2SHSigOps(txin.scriptSig);
    }
    return nSigOps;
}

int64_t GetTransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, uint32_t flags)
{
    int64_t nSigOps = CountLegacySigOps(tx) * WITNESS_SCALE_FACTOR;
    if (tx.IsCoinBase()) return nSigOps;

    if (flags & SCRIPT_VERIFY_P2SH) nSigOps += GetP2SHSigOpCount(tx, inputs) * WITNESS_SCALE_FACTOR;

    for (const auto& txin : tx.vin) {
        const Coin& coin = inputs.CoinAt(txin.prevout);
        Assert(!coin.IsSpent());
        nSigOps += CountWitnessSigOps(txin.scriptSig, coin.out.scriptPubKey, &txin.scriptWitness, flags);
    }
    return nSigOps;
}

bool Consensus::CheckTxInputs(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, int nSpendHeight, CAmount& txfee)
{
    if (!inputs.AllInputsAvailable(tx)) {
        return state.MarkInvalid(TxValidationResult::TX_INPUTS_MISSING, "bad-txns-inputs-missingorspent",
                                 strprintf("%s: inputs missing/spent", "CheckTxInputs"));
    }

    CAmount nValueIn = 0;
    for (const CTxIn& txin : tx.vin) {
        const Coin& coin = inputs.CoinAt(txin.prevout);
        Assert(!coin.IsSpent());

        const int depth = nSpendHeight - coin.nHeight;
        if (coin.IsCoinBase()) {
            if (depth < COINBASE_MATURITY) {
                return state.MarkInvalid(TxValidationResult::TX_SPENDS_TOO_EARLY, "bad-txns-premature-spend-of-coinbase",
                                         strprintf("tried to spend coinbase at depth %d", depth));
            }
        } else if (coin.IsPegOut() && depth < PEGOUT_MATURITY) {
            return state.MarkInvalid(TxValidationResult::TX_SPENDS_TOO_EARLY, "bad-txns-premature-spend-of-pegout",
                                     strprintf("tried to spend pegout output at depth %d", depth));
        }

        // Both are within range, so the sum cannot overflow.
        if (!MoneyRange(coin.out.nValue)) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputvalues-outofrange");
        }
        nValueIn += coin.out.nValue;
        if (!MoneyRange(nValueIn)) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputvalues-outofrange");
        }
    }

    const CAmount value_out = tx.GetValueOut();
    if (nValueIn < value_out) {
        return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-in-belowout",
                                 strprintf("value in (%s) < value out (%s)", FormatCoinAmount(nValueIn), FormatCoinAmount(value_out)));
    }

    CAmount txfee_aux = nValueIn - value_out;
    if (!MoneyRange(txfee_aux)) {
        return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-fee-outofrange");
    }

    if (tx.HasMWEBTransaction()) {
        for (const Input& input : tx.mweb_transaction->GetInputs()) {
            Output output;
            if (!inputs.GetMWEBCoin(input.GetOutputID(), output)) {
                return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-inputs-missing",
                                         strprintf("%s: MWEB inputs missing", "CheckTxInputs"));
            }
            if (!InputMatchesOutput(input, output)) {
                return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-input-mismatch",
                                         strprintf("%s: MWEB input doesn't match UTXO", "CheckTxInputs"));
            }
        }

        // Each kernel fee is range-checked before it is summed.
        CAmount mweb_fee = 0;
        for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
            const CAmount fee = kernel.GetFee().value_or(0);
            if (!MoneyRange(fee) || !MoneyRange(mweb_fee + fee)) {
                return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-mwebfee-outofrange");
            }
            mweb_fee += fee;
        }
        if (!MoneyRange(txfee_aux + mweb_fee)) {
            return state.MarkInvalid(TxValidationResult::TX_CONSENSUS, "bad-txns-mwebfee-outofrange");
        }
        txfee_aux += mweb_fee;
    }

    txfee = txfee_aux;
    return true;
}
