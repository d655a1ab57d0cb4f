/*
 * Derives the wallet's fee rates from per-transaction choices, wallet settings and what the node
 * reports. WalletMinimumFeeRate picks one source by priority and then lifts it to the required
 * rate; the long-term rate goes through it as well, while the discard rate queries the estimator
 * directly. The fee functions apply these rates to a size and an MWEB weight.
 */
#include <wallet/fees.h>

#include <interfaces/chain.h>
#include <util/fees.h>
#include <wallet/coincontrol.h>
#include <wallet/wallet.h>

namespace wallet {

namespace {

// Callers that do not want the reason pass null.
void SetReason(FeeEstimateCalc* fee_calc, FeeReason reason)
{
    if (fee_calc) fee_calc->reason = reason;
}

} // namespace

CFeeRate WalletRequiredFeeRate(const CWallet& wallet)
{
    const CFeeRate relay_floor = wallet.chain().relayFloorFee();
    return relay_floor > wallet.m_min_fee_rate ? relay_floor : wallet.m_min_fee_rate;
}

CAmount WalletRequiredFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight)
{
    return WalletRequiredFeeRate(wallet).GetCombinedFee(bytes, mweb_weight);
}

CFeeRate WalletMinimumFeeRate(const CWallet& wallet, const CoinSelectionControl& coin_control, FeeEstimateCalc* fee_calc)
{
    CFeeRate rate;
    if (coin_control.fee_rate) {
        rate = *coin_control.fee_rate;
        SetReason(fee_calc, FeeReason::PAYTXFEE);
        // An overriding rate skips the required minimum below, so it may be lower than that.
        if (coin_control.override_fee_rate) return rate;
    } else if (!coin_control.confirm_target && wallet.m_pay_fee_rate != CFeeRate(0)) {
        // The wallet-wide rate gives way to a confirmation target set for this transaction.
        rate = wallet.m_pay_fee_rate;
        SetReason(fee_calc, FeeReason::PAYTXFEE);
    } else {
        const unsigned int target = coin_control.confirm_target.value_or(wallet.m_target_blocks);
        bool conservative;
        if (coin_control.estimate_mode == 2) {
            conservative = true;
        } else if (coin_control.estimate_mode == 1) {
            conservative = false;
        } else {
            // Without an explicit mode, a transaction that cannot be replaced later gets the
            // conservative estimate.
            conservative = !coin_control.signal_rbf.value_or(wallet.m_signal_replaceable);
        }
        rate = wallet.chain().feeEstimate(static_cast<int>(target), conservative, fee_calc);
        if (rate == CFeeRate(0)) {
            rate = wallet.m_fallback_fee_rate;
            SetReason(fee_calc, FeeReason::FALLBACK);
            // Zero is returned before any floor is applied, so the caller can still tell that no
            // rate was found.
            if (rate == CFeeRate(0)) return rate;
        }
        const CFeeRate mempool_floor = wallet.chain().mempoolFloorFee();
        if (rate < mempool_floor) {
            rate = mempool_floor;
            SetReason(fee_calc, FeeReason::MEMPOOL_MIN);
        }
    }
    const CFeeRate required = WalletRequiredFeeRate(wallet);
    if (rate < required) {
        rate = required;
        SetReason(fee_calc, FeeReason::REQUIRED);
    }
    return rate;
}

CAmount WalletMinimumFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight, const CoinSelectionControl& coin_control,
                         FeeEstimateCalc* fee_calc)
{
    return WalletMinimumFeeRate(wallet, coin_control, fee_calc).GetCombinedFee(bytes, mweb_weight);
}

CFeeRate WalletLongTermFeeRate(const CWallet& wallet)
{
    CoinSelectionControl long_term;
    // Setting a target also keeps the wallet-wide rate from being used.
    long_term.confirm_target = wallet.chain().feeEstimateMaxTarget();
    return WalletMinimumFeeRate(wallet, long_term, nullptr);
}

CFeeRate WalletDiscardRate(const CWallet& wallet)
{
    const CFeeRate estimate = wallet.chain().feeEstimate(static_cast<int>(wallet.chain().feeEstimateMaxTarget()), false, nullptr);
    CFeeRate rate = wallet.m_discard_fee_rate;
    // A zero estimate means none is available and is ignored. With a discard rate of 10000 and a
    // dust rate of 3000, an estimate of 4000 gives 4000, and one of 2000 gives 3000.
    if (estimate != CFeeRate(0) && estimate <= rate) rate = estimate;
    const CFeeRate dust = wallet.chain().dustThresholdFee();
    if (rate < dust) rate = dust;
    return rate;
}

} // namespace wallet
