// Wallet commands: amounts received by address and label.
#ifndef VORN_WALLET_RPC_RECEIVED_H
#define VORN_WALLET_RPC_RECEIVED_H

#include <amount.h>
#include <span.h>
#include <sync.h>
#include <wallet/wallet.h>

class CRPCCommand;
class UniValue;

namespace wallet {

/** This group's rows of the wallet command table. */
Span<const CRPCCommand> ReceivedRPCCommands();

/**
 * The rows of listreceivedbyaddress (by_label false) or listreceivedbylabel
 * for the positional parameters (minconf, include_empty, include_watchonly
 * and, by address, address_filter).
 */
UniValue TallyReceivedAmounts(const CWallet& wallet, const UniValue& params, bool by_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

/**
 * What getreceivedbyaddress (by_label false) or getreceivedbylabel adds up for
 * the parameters (address or label, minconf): the wallet's transparent outputs
 * paying the address or label in final, non-coinbase transactions of at least
 * minconf depth.
 */
CAmount ReceivedAmountTally(const CWallet& wallet, const UniValue& params, bool by_label)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex);

} // namespace wallet

#endif // VORN_WALLET_RPC_RECEIVED_H
