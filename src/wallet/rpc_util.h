// The steps the wallet's commands share: which wallet a request addresses,
// the wallet context, label and address fields, the help fragments.
#ifndef VORN_WALLET_RPC_UTIL_H
#define VORN_WALLET_RPC_UTIL_H

#include <script/standard.h>

#include <memory>
#include <string>

class JSONRPCRequest;
class UniValue;
namespace util {
class Ref;
} // namespace util

namespace wallet {

class CWallet;
class LegacyScriptPubKeyMan;
struct WalletContext;

// Help fragments the command descriptions share. The time text is EPOCH_TIME_TEXT
// (rpc/util.h); the unit names are CURRENCY_TICKER and CURRENCY_SMALLEST_UNIT (util/constants.h).
/** Appended to the description of a command that needs an unlocked wallet. */
extern const std::string HELP_REQUIRING_PASSPHRASE;
/** The unit of a fee rate per 1000 virtual bytes ("VN/kvB"). */
extern const std::string HELP_FEE_RATE_UNIT;

/** The loaded wallet a request addresses (by its "/wallet/<name>" URI, else the only one); RPC errors otherwise. */
std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request);
/** True with the decoded name when the request's URI begins with "/wallet/". */
bool WalletNameFromRequestURI(const JSONRPCRequest& request, std::string& wallet_name);
/** The wallet context attached to a request; RPC error -32603 without one. */
WalletContext& RequireWalletContext(const util::Ref& context);
/** The wallet's legacy key manager, created when asked and missing; RPC error -4 when there is none. */
LegacyScriptPubKeyMan& RequireLegacyScriptPubKeyMan(CWallet& wallet, bool also_create = false);
/** RPC error -13 when the wallet is locked. */
void RequireUnlockedWallet(const CWallet& wallet);
/** True when the positional parameter at index is given and not null. */
bool HasParam(const UniValue& params, size_t index);
/** The label of a parameter; "*" is refused with RPC error -11. */
std::string LabelFromParam(const UniValue& value);
/** Adds "address" when the destination is set. */
void AddAddressField(UniValue& obj, const CTxDestination& dest);
/** "scan_pubkey" and "spend_pubkey" of a stealth address. */
UniValue StealthAddressToJSON(const StealthAddress& address);

} // namespace wallet

#endif // VORN_WALLET_RPC_UTIL_H
