#include <wallet/coincontrol.h>

#include <variant>

namespace wallet {

CoinSelectionControl::CoinSelectionControl()
{
    Reset();
}

void CoinSelectionControl::Reset()
{
    change_dest = CNoDestination();
    change_type.reset();
    add_inputs = true;
    allow_other_inputs = false;
    allow_watch_only = false;
    override_fee_rate = false;
    fee_rate.reset();
    confirm_target.reset();
    signal_rbf.reset();
    avoid_partial_spends.reset();
    avoid_reuse = false;
    estimate_mode = 0;
    min_depth = 0;
    max_depth = DEFAULT_MAX_DEPTH;
    exclude_mweb = false;
    exclude_canonical = false;
    selected.clear();
}

bool CoinSelectionControl::AllowsOutput(const OutputIndex& index) const
{
    const bool is_mweb = std::holds_alternative<mw::Hash>(index);
    return is_mweb ? !exclude_mweb : !exclude_canonical;
}

} // namespace wallet
