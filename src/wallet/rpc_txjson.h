// The JSON of one wallet transaction: its common fields and its listing rows.
#ifndef VORN_WALLET_RPC_TXJSON_H
#define VORN_WALLET_RPC_TXJSON_H

#include <wallet/scriptpubkeyman.h>

#include <optional>
#include <string>
#include <vector>

class UniValue;
struct RPCResult;

namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

class CWallet;
class CWalletTx;

/** Help text of a listing row's "category". */
extern const std::string WALLET_TX_CATEGORY_HELP;

/** Appends the common fields of a wallet transaction to `entry`. */
void WalletTxToJSON(interfaces::Chain& chain, const CWalletTx& wtx, UniValue& entry);

/** Appends one row per sent or received output of `wtx` to `ret`. */
void AppendWalletTxEntries(const CWallet& wallet, const CWalletTx& wtx, int min_depth, bool long_form, UniValue& ret,
                           isminetype filter, const std::optional<std::string>& filter_label);

/** Help descriptions of the fields written by WalletTxToJSON. */
std::vector<RPCResult> WalletTxDescriptionResults();

} // namespace wallet

#endif // VORN_WALLET_RPC_TXJSON_H
