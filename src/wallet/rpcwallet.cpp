/*
 * Builds the single table of wallet RPC commands from the groups that the other wallet modules
 * provide. The groups are joined, sorted into a fixed order and wrapped one by one, so that a
 * request passes through the wrapper before it reaches the command's own code. The wrapper holds
 * the rule on failed writes: once a wallet's database has latched a write failure, the listed
 * changing commands are refused, and a write error thrown while a command runs becomes the same
 * RPC error.
 */
#include <wallet/rpcwallet.h>

#include <logging.h>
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
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <univalue.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wallet {

namespace {

//! Where each wallet command stands in the table; a name not listed goes last.
int CommandRank(const std::string& name)
{
    // The position in this list is the rank: "fundrawtransaction" gives 0, "abandontransaction"
    // gives 1. Moving a name here moves the command in the table.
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
        "restorewallet",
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
    // For an unlisted name find returns end(), so the difference is the size of the list, one more
    // than the last listed rank.
    const auto it = std::find(order.begin(), order.end(), name);
    return static_cast<int>(it - order.begin());
}

//! The commands that change the wallet's file.
bool ChangesTheWallet(const std::string& name)
{
    // Names are compared exactly with the table's names. A command that is not listed here runs
    // without the check for an earlier failed write.
    static const std::vector<std::string> changing{
        "abandontransaction", "addmultisigaddress", "bumpfee", "encryptwallet", "getnewaddress",
        "getrawchangeaddress", "importaddress", "importdescriptors", "importmulti", "importprivkey",
        "importprunedfunds", "importpubkey", "importwallet", "keypoolrefill", "removeprunedfunds",
        "rescanblockchain", "send", "sendmany", "sendtoaddress", "sethdseed", "setlabel",
        "setwalletflag", "upgradewallet", "walletpassphrasechange",
    };
    return std::find(changing.begin(), changing.end(), name) != changing.end();
}

/**
 * A wallet whose write failed takes no change until it is loaded again: every
 * changing command answers that, before it does anything. A request that
 * names no loaded wallet goes on to the command, which says so.
 */
void RefuseChangeOfFailedWallet(const JSONRPCRequest& request)
{
    std::shared_ptr<CWallet> wallet;
    // Only a thrown UniValue is taken as "no wallet found"; an exception of another type passes
    // through to the caller.
    try {
        wallet = GetWalletForJSONRPCRequest(request);
    } catch (const UniValue&) {
        return;
    }
    if (wallet->WalletDatabaseRef().WriteFailed()) throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
}

} // namespace

Span<const CRPCCommand> WalletRPCCommandTable()
{
    // The lambda runs once, when the static is first initialised; later calls return a view of the
    // same vector, which is not changed after that.
    static const std::vector<CRPCCommand> commands = [] {
        std::vector<CRPCCommand> rows;
        for (Span<const CRPCCommand> group : {LifecycleRPCCommands(), StateRPCCommands(), ReceivedRPCCommands(),
                                              EncryptionRPCCommands(), AddressRPCCommands(), SendRPCCommands(),
                                              SigningRPCCommands(), FundingRPCCommands(), BumpRPCCommands(),
                                              HistoryRPCCommands(), TxInfoRPCCommands(), CoinsRPCCommands(),
                                              DumpRPCCommands(), ImportRPCCommands(), DescriptorImportRPCCommands()}) {
            rows.insert(rows.end(), group.begin(), group.end());
        }
        // Stable, because unlisted names all share the last rank: they keep the order in which
        // their groups were joined above.
        std::stable_sort(rows.begin(), rows.end(), [](const CRPCCommand& a, const CRPCCommand& b) {
            return CommandRank(a.name) < CommandRank(b.name);
        });
        for (CRPCCommand& row : rows) {
            // Looked up once per row while the table is built, so a request tests a stored bool
            // and searches no list.
            const bool changes = ChangesTheWallet(row.name);
            // The row's own executor is moved into the closure before the closure takes its place,
            // so run is the command itself and not the wrapper.
            row.executor = [run = std::move(row.executor), changes](const JSONRPCRequest& request, UniValue& result, bool last) {
                // A help request changes nothing and is answered even for a wallet whose write has
                // failed.
                if (changes && !request.m_help) RefuseChangeOfFailedWallet(request);
                // This covers every row, not just those marked as changing, so a write error from
                // any command is translated here.
                try {
                    return run(request, result, last);
                } catch (const WalletWriteError& e) {
                    // A write of the wallet failed, and the failure latched: the
                    // answer is the latch's, whichever write it was.
                    LogFormatted("%s: %s\n", request.m_method, e.what());
                    throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
                }
            };
        }
        return rows;
    }();
    return commands;
}

} // namespace wallet
