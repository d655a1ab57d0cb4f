// Stand-ins for the fee rates, selection rounds and size estimates of the
// wallet until they land on this branch.
#ifndef VORN_WALLET_TXASSEMBLER_DEPS_H
#define VORN_WALLET_TXASSEMBLER_DEPS_H

#include <amount.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <primitives/transaction.h>
#include <wallet/coincontrol.h>
#include <wallet/coinselection.h>
#include <wallet/outputcoin.h>

#include <cstdint>
#include <set>
#include <vector>

namespace wallet {
class CWallet;

// Restricts a selection round to one side: MWEB_ONLY drops transparent coins, CANONICAL_ONLY drops
// MWEB coins, ANY keeps both.
enum class InputKind : uint32_t {
    ANY = 0,
    MWEB_ONLY = 1,
    CANONICAL_ONLY = 2,
};

// Settings of one selection round. try_bnb picks the algorithm and input_kind filters the coins in
// both cases; the sizes, rates and fee_from_outputs matter to branch and bound alone.
struct SelectionParams {
    bool try_bnb{true};
    size_t change_output_bytes{0};
    uint64_t change_output_mweb_weight{0};
    size_t change_input_bytes{0};
    CFeeRate fee_rate;
    CFeeRate long_term_fee_rate;
    CFeeRate discard_fee_rate;
    size_t base_bytes{0};
    uint64_t base_mweb_weight{0};
    // When set, coins are compared at full value instead of value less spending fee.
    bool fee_from_outputs{false};
    InputKind input_kind{InputKind::ANY};
};

CFeeRate WalletMinimumFeeRate(const CWallet& wallet, const CoinSelectionControl& coin_control, FeeEstimateCalc* fee_calc);
CFeeRate WalletDiscardRate(const CWallet& wallet);
// Returns -1 when an input is unknown to the wallet or cannot be filled, so test the result before
// computing a fee from it.
int64_t CalculateMaximumSignedTxSize(const CTransaction& tx, const CWallet& wallet, bool use_max_sig);
int CalculateMaximumSignedInputSize(const CTxOut& txout, const CWallet& wallet, bool use_max_sig);
// bnb_used is set whether or not the selection succeeds.
bool SelectInputCoins(const CWallet& wallet, const std::vector<COutputCoin>& available, CAmount target,
                      std::set<CInputCoin>& chosen, CAmount& chosen_value, const CoinSelectionControl& coin_control,
                      const SelectionParams& params, bool& bnb_used);
} // namespace wallet

#endif // VORN_WALLET_TXASSEMBLER_DEPS_H
