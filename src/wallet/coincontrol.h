// The caller's choices for one transaction being built: which outputs may be
// spent, where change goes, and how the fee is chosen.
#ifndef VORN_WALLET_COINCONTROL_H
#define VORN_WALLET_COINCONTROL_H

#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/standard.h>

#include <cstdint>
#include <optional>
#include <set>

namespace wallet {

/** Default of the maximum confirmation depth of a candidate output. */
static constexpr int DEFAULT_MAX_DEPTH = 9999999;

class CoinSelectionControl
{
public:
    CTxDestination change_dest;
    std::optional<OutputType> change_type;
    bool add_inputs{true};
    bool allow_other_inputs{false};
    bool allow_watch_only{false};
    bool override_fee_rate{false};
    std::optional<CFeeRate> fee_rate;
    std::optional<unsigned int> confirm_target;
    std::optional<bool> signal_rbf;
    //! Unset: the wallet's -avoidpartialspends choice.
    std::optional<bool> avoid_partial_spends;
    bool avoid_reuse{false};
    int32_t estimate_mode{0}; //!< 0 unset, 1 economical, 2 conservative
    int min_depth{0};
    int max_depth{DEFAULT_MAX_DEPTH};
    bool exclude_mweb{false};
    bool exclude_canonical{false};
    std::set<OutputIndex> selected;

    CoinSelectionControl();

    /** Every field back to its default. */
    void Reset();

    bool HasSelected() const { return !selected.empty(); }
    bool IsSelected(const OutputIndex& index) const { return selected.count(index) > 0; }
    void Select(const OutputIndex& index) { selected.insert(index); }
    void UnSelect(const OutputIndex& index) { selected.erase(index); }
    void UnSelectAll() { selected.clear(); }

    /** Whether an output of this kind may be offered at all (the MWEB and canonical exclusions). */
    bool AllowsOutput(const OutputIndex& index) const;
};

} // namespace wallet

#endif // VORN_WALLET_COINCONTROL_H
