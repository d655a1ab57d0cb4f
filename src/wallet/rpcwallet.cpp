#include <wallet/rpcwallet.h>

#include <rpc/server.h>
#include <wallet/rpc_addresses.h>
#include <wallet/rpc_bump.h>
#include <wallet/rpc_coins.h>
#include <wallet/rpc_descimport.h>
#include <wallet/rpc_dump.h>
#include <wallet/rpc_encrypt.h>
#include <wallet/rpc_fund.h>
#include <wallet/rpc_history.h>
#include <wallet/rpc_import.h>
#include <wallet/rpc_lifecycle.h>
#include <wallet/rpc_received.h>
#include <wallet/rpc_send.h>
#include <wallet/rpc_sign.h>
#include <wallet/rpc_state.h>
#include <wallet/rpc_txinfo.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wallet {

namespace {

//! Where each wallet command stands in the table; a name not listed goes last.
int CommandRank(const std::string& name)
{
    static const std::vector<std::string> order{
        "fundrawtransaction",
        "abandontransaction",
        "abortrescan",
        "addmultisigaddress",
        "backupwallet",
        "bumpfee",
        "psbtbumpfee",
        "createwallet",
        "dumpprivkey",
        "dumpwallet",
        "encryptwallet",
        "getaddressesbylabel",
        "getaddressinfo",
        "getbalance",
        "getnewaddress",
        "getrawchangeaddress",
        "getreceivedbyaddress",
        "getreceivedbylabel",
        "gettransaction",
        "getunconfirmedbalance",
        "getbalances",
        "getwalletinfo",
        "importaddress",
        "importdescriptors",
        "importmulti",
        "importprivkey",
        "importprunedfunds",
        "importpubkey",
        "importwallet",
        "keypoolrefill",
        "listaddressgroupings",
        "listlabels",
        "listlockunspent",
        "listreceivedbyaddress",
        "listreceivedbylabel",
        "listsinceblock",
        "listtransactions",
        "listwallettransactions",
        "listunspent",
        "listwalletdir",
        "listwallets",
        "loadwallet",
        "lockunspent",
        "removeprunedfunds",
        "rescanblockchain",
        "send",
        "sendmany",
        "sendtoaddress",
        "sethdseed",
        "setlabel",
        "settxfee",
        "setwalletflag",
        "signmessage",
        "signrawtransactionwithwallet",
        "unloadwallet",
        "upgradewallet",
        "walletcreatefundedpsbt",
        "walletlock",
        "walletpassphrase",
        "walletpassphrasechange",
        "walletprocesspsbt",
    };
    const auto it = std::find(order.begin(), order.end(), name);
    return static_cast<int>(it - order.begin());
}

} // namespace

Span<const CRPCCommand> WalletRPCCommandTable()
{
    static const std::vector<CRPCCommand> commands = [] {
        std::vector<CRPCCommand> rows;
        for (Span<const CRPCCommand> group : {LifecycleRPCCommands(), StateRPCCommands(), ReceivedRPCCommands(),
                                              EncryptionRPCCommands(), AddressRPCCommands(), SendRPCCommands(),
                                              SigningRPCCommands(), FundingRPCCommands(), BumpRPCCommands(),
                                              HistoryRPCCommands(), TxInfoRPCCommands(), CoinsRPCCommands(),
                                              DumpRPCCommands(), ImportRPCCommands(), DescriptorImportRPCCommands()}) {
            rows.insert(rows.end(), group.begin(), group.end());
        }
        std::stable_sort(rows.begin(), rows.end(), [](const CRPCCommand& a, const CRPCCommand& b) {
            return CommandRank(a.name) < CommandRank(b.name);
        });
        return rows;
    }();
    return commands;
}

} // namespace wallet
