// The wallet's entry into transaction assembly, with the grouped retry for
// partial-spend avoidance, and the funding of a caller's raw transaction.
#include <wallet/wallet.h>

#include <util/fees.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/txassembler.h>

#include <algorithm>
#include <optional>

namespace wallet {

bool CWallet::AssembleTransaction(const std::vector<CRecipient>& recipients, CTransactionRef& tx, CAmount& fee,
                                  int& change_position, bilingual_str& error, const CoinSelectionControl& coin_control,
                                  FeeEstimateCalc& fee_calc, bool sign)
{
    const int requested_position = change_position;
    TxAssembler assembler(*this);
    std::optional<PlannedTx> plan = assembler.TryPlan(recipients, coin_control, requested_position, error);
    if (!plan) return false;

    // The same payment with the coins of each address spent together, taken when it costs at most the
    // configured extra fee. Both are only planned: the MWEB part (with its range proofs) and the
    // signatures are made for the one taken alone. They share one change destination, whose
    // reservation goes with the plan being finished. A grouped plan that must cost more is not made.
    const bool try_grouped = plan->Fee() > 0 && m_max_partial_spend_extra_fee >= 0 &&
                             !coin_control.avoid_partial_spends.value_or(m_options.avoid_partial_spends);
    CoinSelectionControl grouped_control = coin_control;
    grouped_control.avoid_partial_spends = true;
    const CAmount grouped_max_fee = plan->Fee() + m_max_partial_spend_extra_fee;
    bilingual_str grouped_error;
    std::optional<PlannedTx> grouped = try_grouped ? assembler.TryPlan(recipients, grouped_control, requested_position, grouped_error,
                                                                       &plan->State().change_addr, grouped_max_fee)
                                                   : std::nullopt;
    if (grouped) {
        const bool use_grouped = grouped->Fee() <= grouped_max_fee;
        WalletLogPrintf("Fee non-grouped = %lld, grouped = %lld, using %s\n", plan->Fee(), grouped->Fee(),
                        use_grouped ? "grouped" : "non-grouped");
        if (!use_grouped) grouped.reset();
    }

    std::optional<AssembledTx> result;
    if (grouped) {
        grouped->State().change_reservation = std::move(plan->State().change_reservation);
        result = assembler.TryFinish(*grouped, sign, grouped_error);
        // A grouped transaction that cannot be finished leaves the non-grouped one, with the change key.
        if (!result) plan->State().change_reservation = std::move(grouped->State().change_reservation);
        grouped.reset();
    }
    if (!result) result = assembler.TryFinish(*plan, sign, error);
    if (!result) return false;
    tx = result->tx;
    fee = result->fee;
    change_position = result->change_position;
    fee_calc = result->fee_calc;
    return true;
}

bool CWallet::AddFunding(CMutableTransaction& tx, CAmount& fee, int& change_position, bilingual_str& error, bool lock_unspents,
                         const std::set<int>& fee_positions, CoinSelectionControl coin_control)
{
    std::vector<CRecipient> recipients;
    recipients.reserve(tx.vout.size());
    for (size_t i = 0; i < tx.vout.size(); ++i) {
        CRecipient& recipient = recipients.emplace_back();
        recipient.destination = DestinationAddr(tx.vout[i].scriptPubKey);
        recipient.amount = tx.vout[i].nValue;
        recipient.subtract_fee = fee_positions.count(int(i)) > 0;
    }
    coin_control.allow_other_inputs = true;
    for (const CTxIn& txin : tx.vin) coin_control.Select(txin.prevout);

    LOCK(m_wallet_mutex);
    CTransactionRef funded;
    FeeEstimateCalc fee_calc;
    if (!AssembleTransaction(recipients, funded, fee, change_position, error, coin_control, fee_calc, false)) return false;

    if (change_position != -1) tx.vout.insert(tx.vout.begin() + change_position, funded->vout[size_t(change_position)]);
    for (size_t i = 0; i < std::min(funded->vout.size(), tx.vout.size()); ++i) tx.vout[i].nValue = funded->vout[i].nValue;

    for (const CTxIn& txin : funded->vin) {
        if (!coin_control.IsSelected(txin.prevout)) tx.vin.push_back(txin);
        if (lock_unspents) AddCoinLock(txin.prevout);
    }
    return true;
}

} // namespace wallet
