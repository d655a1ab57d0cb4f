/*
 * Chooses the fee rates for a new transaction, estimates how large its inputs and the whole
 * transaction will be once signed, and picks the coins that fund it. Sizes are measured by filling
 * inputs with dummy signatures, so they can be known before real signing; -1 stands for an input
 * that could not be filled. The size functions take the wallet mutex themselves. Coin selection
 * first narrows the available coins, then runs either branch and bound or the knapsack, and
 * reports through bnb_used which of the two it ran.
 */
#include <wallet/txassembler_deps.h>

#include <interfaces/chain.h>
#include <policy/policy.h>
#include <script/sign.h>
#include <wallet/wallet.h>

#include <algorithm>

namespace wallet {

// The rate is taken from the first source that applies: the coin control's own rate, the wallet's
// fixed rate, then an estimate. fee_calc may be null; otherwise its reason names the last step
// that set the rate.
CFeeRate WalletMinimumFeeRate(const CWallet& wallet, const CoinSelectionControl& coin_control, FeeEstimateCalc* fee_calc)
{
    const CFeeRate required = std::max(wallet.m_min_fee_rate, wallet.chain().relayFloorFee());
    CFeeRate rate;
    if (coin_control.fee_rate) {
        rate = *coin_control.fee_rate;
        if (fee_calc) fee_calc->reason = FeeReason::PAYTXFEE;
        // An override returns before the raise to the required rate below, so a rate under the
        // relay floor goes out unchanged.
        if (coin_control.override_fee_rate) return rate;
    } else if (!coin_control.confirm_target && wallet.m_pay_fee_rate != CFeeRate(0)) {
        rate = wallet.m_pay_fee_rate;
        if (fee_calc) fee_calc->reason = FeeReason::PAYTXFEE;
    } else {
        const unsigned int target = coin_control.confirm_target.value_or(wallet.m_target_blocks);
        const bool rbf = coin_control.signal_rbf.value_or(wallet.m_signal_replaceable);
        // Mode 2 forces a conservative estimate and mode 1 rules it out; with other modes a
        // replaceable transaction takes the less conservative one, since its fee can still be
        // raised later.
        const bool conservative = coin_control.estimate_mode == 2 || (coin_control.estimate_mode != 1 && !rbf);
        rate = wallet.chain().feeEstimate(target, conservative, fee_calc);
        if (rate == CFeeRate(0)) {
            rate = wallet.m_fallback_fee_rate;
            if (fee_calc) fee_calc->reason = FeeReason::FALLBACK;
            // With neither an estimate nor a fallback, zero is returned before either floor can
            // lift it, so the caller can tell that no rate was found.
            if (rate == CFeeRate(0)) return rate;
        }
        // This floor applies to estimated and fallback rates, not to the explicit rates of the
        // first two branches.
        const CFeeRate floor = wallet.chain().mempoolFloorFee();
        if (rate < floor) {
            rate = floor;
            if (fee_calc) fee_calc->reason = FeeReason::MEMPOOL_MIN;
        }
    }
    if (rate < required) {
        rate = required;
        if (fee_calc) fee_calc->reason = FeeReason::REQUIRED;
    }
    return rate;
}

CFeeRate WalletDiscardRate(const CWallet& wallet)
{
    const CFeeRate estimate = wallet.chain().feeEstimate(wallet.chain().feeEstimateMaxTarget(), false, nullptr);
    // A zero estimate means none is available; passing it to min would give zero, so the wallet's
    // rate is used alone. Example: estimate 2000, wallet rate 10000 and dust threshold 3000 give
    // min 2000, then 3000.
    CFeeRate rate = estimate == CFeeRate(0) ? wallet.m_discard_fee_rate : std::min(estimate, wallet.m_discard_fee_rate);
    return std::max(rate, wallet.chain().dustThresholdFee());
}

// Gives txin a dummy signature for spending txout, so that its size is that of a signed input. On
// false, txin is left as it was.
static bool FillDummy(const CWallet& wallet, CTxIn& txin, const CTxOut& txout, bool use_max_sig)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    SignatureData sigdata;
    const auto provider = wallet.SolvingProviderFor(DestinationAddr(txout.scriptPubKey), sigdata);
    if (!provider) return false;
    if (!ProduceScriptSignature(*provider, use_max_sig ? g_max_dummy_signature_creator : g_dummy_signature_creator,
                                txout.scriptPubKey, sigdata)) {
        return false;
    }
    ApplySignatureToInput(txin, sigdata);
    return true;
}

int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet& wallet, bool use_max_sig)
{
    LOCK(wallet.m_wallet_mutex);
    CMutableTransaction mtx(tx);
    for (CTxIn& txin : mtx.vin) {
        const auto it = wallet.mapWallet.find(txin.prevout.hash);
        // One input from outside the wallet makes the whole size unknown, because its output
        // script is not at hand.
        if (it == wallet.mapWallet.end()) return -1;
        if (!FillDummy(wallet, txin, it->second.tx->vout.at(txin.prevout.n), use_max_sig)) return -1;
    }
    return VirtualTxSize(CTransaction(mtx));
}

int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet& wallet, bool use_max_sig)
{
    LOCK(wallet.m_wallet_mutex);
    CTxIn txin;
    if (!FillDummy(wallet, txin, txout, use_max_sig)) return -1;
    return static_cast<int>(VirtualInputSize(txin));
}

bool SelectInputCoins(const CWallet& wallet, const std::vector<COutputCoin>& available, CAmount target,
                      std::set<CInputCoin>& chosen, CAmount& chosen_value, const CoinSelectionControl& coin_control,
                      const SelectionParams& params, bool& bnb_used)
{
    (void)wallet;
    bnb_used = false;
    std::vector<OutputGroup> groups;
    for (const COutputCoin& coin : available) {
        if (coin_control.HasSelected() && !coin_control.allow_other_inputs && !coin_control.IsSelected(coin.GetIndex())) continue;
        if (params.input_kind == InputKind::MWEB_ONLY && !coin.IsMWEB()) continue;
        if (params.input_kind == InputKind::CANONICAL_ONLY && coin.IsMWEB()) continue;
        // The order matters: GetOutput() is asked only of coins that are not MWEB.
        if (!coin.IsMWEB() && !coin.GetOutput().spendable) continue;
        groups.emplace_back(coin.GetInputCoin(), coin.GetDepth(), true, 0, 0);
    }
    if (params.try_bnb) {
        std::vector<OutputGroup> pool;
        for (OutputGroup& group : groups) {
            // When the recipients bear the fee, coins are valued without their spending cost.
            // Example: a coin of 1000 that costs 68 to spend counts as 1000 here, otherwise as
            // 932.
            group.ApplyFeeRates(params.fee_from_outputs ? CFeeRate(0) : params.fee_rate, params.long_term_fee_rate);
            OutputGroup positive = group.PositiveCoinsOnly();
            // Coins that cost at least their value to spend would not help reach the target.
            if (positive.effective_value > 0) pool.push_back(positive);
        }
        // Cost of making change now plus spending it later, which is how far branch and bound may
        // overshoot the target instead of making change. Example: 148 input bytes at 3 per byte
        // and 34 output bytes at 10 give 444 + 340 = 784.
        const CAmount cost_of_change = params.discard_fee_rate.GetCombinedFee(params.change_input_bytes, 0) +
                                       params.fee_rate.GetCombinedFee(params.change_output_bytes, params.change_output_mweb_weight);
        const CAmount not_input_fees = params.fee_rate.GetCombinedFee(params.base_bytes, params.base_mweb_weight);
        bnb_used = true;
        // A failed search returns false without trying the knapsack; that takes another call with
        // try_bnb off.
        return SelectCoinsBnB(pool, target, cost_of_change, chosen, chosen_value, not_input_fees);
    }
    return SelectCoinsKnapsack(target, groups, chosen, chosen_value);
}

} // namespace wallet
