// Wallet commands: funding raw transactions and PSBTs, and send.
#ifndef VORN_WALLET_RPC_FUND_H
#define VORN_WALLET_RPC_FUND_H

#include <amount.h>
#include <span.h>

class CRPCCommand;
class UniValue;
struct CMutableTransaction;

namespace wallet {

class CWallet;
class CoinSelectionControl;

/**
 * Reads the funding options into coin_control, checks the change position and
 * the fee-paying outputs, and funds tx in place; RPC error objects otherwise,
 * with tx unchanged. Only transparent coins fund it.
 */
void FundTransactionWithOptions(CWallet& wallet, CMutableTransaction& tx, CAmount& fee, int& change_position,
                                const UniValue& options, CoinSelectionControl& coin_control, bool override_min_fee);

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> FundingRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_FUND_H
