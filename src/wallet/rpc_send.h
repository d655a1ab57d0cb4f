// Wallet commands: paying to addresses and the wallet fee setting.
#ifndef VORN_WALLET_RPC_SEND_H
#define VORN_WALLET_RPC_SEND_H

#include <span.h>

#include <string>
#include <vector>

class CRPCCommand;
class UniValue;

namespace wallet {

class CWallet;
class CoinSelectionControl;
struct CRecipient;

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> SendRPCCommands();

/**
 * Fills the control from the conf_target, estimate_mode and fee_rate arguments
 * (each may be null); fee_rate is in tovranis per virtual byte. Throws an RPC
 * error object (-8, -3) on a bad value or combination. With override_min_fee
 * an explicit fee_rate also sets the control's override flag.
 */
void ApplyFeeEstimateArguments(CWallet& wallet, CoinSelectionControl& cc, const UniValue& conf_target,
                               const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee);

/** Appends one recipient per key of amounts (address -> amount), in key order. */
void RecipientsFromJson(const UniValue& amounts, const UniValue& subtract_list, std::vector<CRecipient>& recipients);

/** Help text of the estimate_mode argument, with the mode names. */
std::string EstimateModeHelpText();
/** Help text of the fee_rate argument (tov/vB). */
std::string FeeRateHelpText();

} // namespace wallet

#endif // VORN_WALLET_RPC_SEND_H
