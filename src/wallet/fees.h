// The fee rates a wallet pays: the rate of a new transaction, the least rate
// it may pay, and the rate below whose dust threshold change is dropped.
#ifndef VORN_WALLET_FEES_H
#define VORN_WALLET_FEES_H

#include <amount.h>
#include <policy/feerate.h>

#include <cstdint>

struct FeeEstimateCalc;

namespace wallet {

class CWallet;
class CoinSelectionControl;

/** The higher of -mintxfee and the node's relay floor (the wallet's rate on a tie). */
CFeeRate WalletRequiredFeeRate(const CWallet& wallet);
/** The combined fee of the size and MWEB weight at the required rate. */
CAmount WalletRequiredFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight);
/** The rate the wallet pays; 0 when there is no estimate and no fallback rate. Fills fee_calc when given. */
CFeeRate WalletMinimumFeeRate(const CWallet& wallet, const CoinSelectionControl& coin_control, FeeEstimateCalc* fee_calc);
CAmount WalletMinimumFee(const CWallet& wallet, uint32_t bytes, uint64_t mweb_weight, const CoinSelectionControl& coin_control,
                         FeeEstimateCalc* fee_calc);
/** The rate the wallet would pay at the longest target it estimates for: what a spent coin costs in the long term. */
CFeeRate WalletLongTermFeeRate(const CWallet& wallet);
/** -discardfee, lowered to the longest-target estimate, never below the dust relay rate. */
CFeeRate WalletDiscardRate(const CWallet& wallet);

} // namespace wallet

#endif // VORN_WALLET_FEES_H
