// Wallet commands: funding raw transactions and PSBTs, and send.
#ifndef VORN_WALLET_RPC_FUND_H
#define VORN_WALLET_RPC_FUND_H

#include <span.h>

class CRPCCommand;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> FundingRPCCommands();

} // namespace wallet

#endif // VORN_WALLET_RPC_FUND_H
