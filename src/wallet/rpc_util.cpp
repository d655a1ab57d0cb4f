#include <wallet/rpc_util.h>

#include <key_io.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <univalue.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/strencodings.h>
#include <wallet/context.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/wallet.h>

#include <array>
#include <string>
#include <vector>

namespace wallet {

const std::string HELP_REQUIRING_PASSPHRASE{
    "\nRequires wallet passphrase to be set with walletpassphrase call if wallet is encrypted.\n"};
const std::string HELP_FEE_RATE_UNIT{"VN/kvB"};

namespace {
const std::string WALLET_ENDPOINT_BASE = "/wallet/";
} // namespace

bool WalletNameFromRequestURI(const JSONRPCRequest& request, std::string& wallet_name)
{
    if (request.m_uri.compare(0, WALLET_ENDPOINT_BASE.size(), WALLET_ENDPOINT_BASE) != 0) return false;
    wallet_name = DecodeURIText(request.m_uri.substr(WALLET_ENDPOINT_BASE.size()));
    return true;
}

std::shared_ptr<CWallet> GetWalletForJSONRPCRequest(const JSONRPCRequest& request)
{
    CHECK_NONFATAL(!request.m_help);
    std::string wallet_name;
    if (WalletNameFromRequestURI(request, wallet_name)) {
        std::shared_ptr<CWallet> wallet = FindLoadedWallet(wallet_name);
        if (!wallet) throw RpcErrorObject(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");
        return wallet;
    }
    std::vector<std::shared_ptr<CWallet>> wallets = ListLoadedWallets();
    if (wallets.size() == 1) return wallets[0];
    if (wallets.empty()) {
        throw RpcErrorObject(RPC_WALLET_NOT_FOUND,
                             "No wallet is loaded. Load a wallet using loadwallet or create a new one with createwallet. "
                             "(Note: A default wallet is no longer automatically created)");
    }
    throw RpcErrorObject(RPC_WALLET_NOT_SPECIFIED,
                         "Wallet file not specified (must request wallet RPC through /wallet/<filename> uri-path).");
}

WalletContext& RequireWalletContext(const util::Ref& context)
{
    if (!context.Has<WalletContext>()) throw RpcErrorObject(RPC_INTERNAL_ERROR, "Wallet context not found");
    return context.Get<WalletContext>();
}

LegacyScriptPubKeyMan& RequireLegacyScriptPubKeyMan(CWallet& wallet, bool also_create)
{
    LegacyScriptPubKeyMan* spk_man = wallet.FindLegacyScriptPubKeyMan();
    if (!spk_man && also_create) spk_man = wallet.MakeLegacyScriptPubKeyMan();
    if (!spk_man) throw RpcErrorObject(RPC_WALLET_ERROR, "This type of wallet does not support this command");
    return *spk_man;
}

void RequireUnlockedWallet(const CWallet& wallet)
{
    if (wallet.IsWalletLocked()) {
        throw RpcErrorObject(RPC_WALLET_UNLOCK_NEEDED,
                             "Error: Please enter the wallet passphrase with walletpassphrase first.");
    }
}

bool HasParam(const UniValue& params, size_t index)
{
    return params.size() > index && !params[index].isNull();
}

std::string LabelFromParam(const UniValue& value)
{
    const std::string& label = value.get_str();
    if (label == "*") throw RpcErrorObject(RPC_WALLET_INVALID_LABEL_NAME, "Invalid label name");
    return label;
}

void AddAddressField(UniValue& obj, const CTxDestination& dest)
{
    if (IsValidDestination(dest)) obj.pushKV("address", DestinationToString(dest));
}

UniValue StealthAddressToJSON(const StealthAddress& address)
{
    UniValue obj(UniValue::VOBJ);
    const std::array<uint8_t, 33> scan = address.GetScanPubKey().array();
    const std::array<uint8_t, 33> spend = address.GetSpendPubKey().array();
    obj.pushKV("scan_pubkey", BytesToHex(scan));
    obj.pushKV("spend_pubkey", BytesToHex(spend));
    return obj;
}

} // namespace wallet
