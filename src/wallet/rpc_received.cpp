#include <wallet/rpc_received.h>

#include <core_io.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <util/constants.h>
#include <wallet/rpc_util.h>
#include <wallet/transaction.h>
#include <wallet/wallet_entries.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

//! Confirmations of a tally that counted nothing yet.
constexpr int32_t NOTHING_COUNTED = std::numeric_limits<int32_t>::max();

struct ReceivedTally {
    CAmount amount{0};
    int32_t confirmations{NOTHING_COUNTED};
    std::vector<uint256> txids;
    bool involves_watchonly{false};
};

void AddToTally(ReceivedTally& tally, CAmount amount, int depth, const uint256& txid, isminetype ownership)
{
    tally.amount += amount;
    tally.confirmations = std::min(tally.confirmations, depth);
    tally.txids.push_back(txid);
    if (ownership & OWN_WATCH_ONLY) tally.involves_watchonly = true;
}

int32_t ShownConfirmations(int32_t confirmations)
{
    return confirmations == NOTHING_COUNTED ? 0 : confirmations;
}

RPCHelpMan listreceivedbyaddress()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listreceivedbyaddress",
        "\nList balances by receiving address.\n",
        {
            {"minconf", RPCArg::Type::NUMBER, "1", "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOLEAN, "false", "Whether to include addresses that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOLEAN, "true for watch-only wallets, otherwise false",
             "Whether to include watch-only addresses (see 'importaddress')"},
            {"address_filter", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "If present, only return information on this address."},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::BOOLEAN, "involvesWatchonly", true, "Only returns true if imported addresses were involved in transaction"},
                {Type::TEXT, "address", "The receiving address"},
                {Type::AMOUNT_NUMBER, "amount", "The total amount in " + CURRENCY_TICKER + " received by the address"},
                {Type::NUMBER, "confirmations", "The number of confirmations of the most recent transaction included"},
                {Type::TEXT, "label", "The label of the receiving address. The default label is \"\""},
                {Type::ARR, "txids", "", {
                    {Type::HEX_TEXT, "txid", "The ids of transactions received with the address"},
                }},
            }},
        }},
        RPCExampleText{CliHelpExample("listreceivedbyaddress", "") + CliHelpExample("listreceivedbyaddress", "6 true") +
                       JsonRpcHelpExample("listreceivedbyaddress", "6, true, true") +
                       JsonRpcHelpExample("listreceivedbyaddress", "6, true, true, \"" + HELP_EXAMPLE_ADDRESSES[0] + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->WaitForChainSync();
            LOCK(pwallet->m_wallet_mutex);
            return TallyReceivedAmounts(*pwallet, request.m_params, /*by_label=*/false);
        }};
}

RPCHelpMan listreceivedbylabel()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listreceivedbylabel",
        "\nList received transactions by label.\n",
        {
            {"minconf", RPCArg::Type::NUMBER, "1", "The minimum number of confirmations before payments are included."},
            {"include_empty", RPCArg::Type::BOOLEAN, "false", "Whether to include labels that haven't received any payments."},
            {"include_watchonly", RPCArg::Type::BOOLEAN, "true for watch-only wallets, otherwise false",
             "Whether to include watch-only addresses (see 'importaddress')"},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::BOOLEAN, "involvesWatchonly", true, "Only returns true if imported addresses were involved in transaction"},
                {Type::AMOUNT_NUMBER, "amount", "The total amount received by addresses with this label"},
                {Type::NUMBER, "confirmations", "The number of confirmations of the most recent transaction included"},
                {Type::TEXT, "label", "The label of the receiving address. The default label is \"\""},
            }},
        }},
        RPCExampleText{CliHelpExample("listreceivedbylabel", "") + CliHelpExample("listreceivedbylabel", "6 true") +
                       JsonRpcHelpExample("listreceivedbylabel", "6, true, true")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->WaitForChainSync();
            LOCK(pwallet->m_wallet_mutex);
            return TallyReceivedAmounts(*pwallet, request.m_params, /*by_label=*/true);
        }};
}

RPCHelpMan getreceivedbyaddress()
{
    return RPCHelpMan{"getreceivedbyaddress",
        "\nReturns the total amount received by the given address in transactions with at least minconf confirmations.\n",
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The vorn address for transactions."},
            {"minconf", RPCArg::Type::NUMBER, "1", "Only include transactions confirmed at least this many times."},
        },
        RPCResult{RPCResult::Type::AMOUNT_NUMBER, "amount", "The total amount in " + CURRENCY_TICKER + " received at this address."},
        RPCExampleText{
            "\nThe amount from transactions with at least 1 confirmation\n" +
            CliHelpExample("getreceivedbyaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\"") +
            "\nThe amount including unconfirmed transactions, zero confirmations\n" +
            CliHelpExample("getreceivedbyaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" 0") +
            "\nThe amount with at least 6 confirmations\n" +
            CliHelpExample("getreceivedbyaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\" 6") +
            "\nAs a JSON-RPC call\n" +
            JsonRpcHelpExample("getreceivedbyaddress", "\"" + HELP_EXAMPLE_ADDRESSES[0] + "\", 6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->WaitForChainSync();
            LOCK(pwallet->m_wallet_mutex);
            return AmountToUniValue(ReceivedAmountTally(*pwallet, request.m_params, /*by_label=*/false));
        }};
}

RPCHelpMan getreceivedbylabel()
{
    return RPCHelpMan{"getreceivedbylabel",
        "\nReturns the total amount received by addresses with <label> in transactions with at least [minconf] confirmations.\n",
        {
            {"label", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The selected label, may be the default label using \"\"."},
            {"minconf", RPCArg::Type::NUMBER, "1", "Only include transactions confirmed at least this many times."},
        },
        RPCResult{RPCResult::Type::AMOUNT_NUMBER, "amount", "The total amount in " + CURRENCY_TICKER + " received for this label."},
        RPCExampleText{
            "\nAmount received by the default label with at least 1 confirmation\n" +
            CliHelpExample("getreceivedbylabel", "\"\"") +
            "\nAmount received at the tabby label including unconfirmed amounts with zero confirmations\n" +
            CliHelpExample("getreceivedbylabel", "\"tabby\" 0") +
            "\nThe amount with at least 6 confirmations\n" +
            CliHelpExample("getreceivedbylabel", "\"tabby\" 6") +
            "\nAs a JSON-RPC call\n" +
            JsonRpcHelpExample("getreceivedbylabel", "\"tabby\", 6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->WaitForChainSync();
            LOCK(pwallet->m_wallet_mutex);
            return AmountToUniValue(ReceivedAmountTally(*pwallet, request.m_params, /*by_label=*/true));
        }};
}

} // namespace

UniValue TallyReceivedAmounts(const CWallet& wallet, const UniValue& params, bool by_label)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    const int min_depth = HasParam(params, 0) ? params[0].get_int() : 1;
    const bool include_empty = HasParam(params, 1) && params[1].get_bool();
    const bool include_watchonly =
        HasParam(params, 2) ? params[2].get_bool() : wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    const isminetype filter = include_watchonly ? OWN_ALL : OWN_SPENDABLE;

    std::optional<CTxDestination> filter_dest;
    if (!by_label && params.size() > 3) {
        const std::string& text = params[3].get_str();
        if (!AddressStringIsValid(text)) throw RpcErrorObject(RPC_WALLET_ERROR, "address_filter parameter was invalid");
        filter_dest = StringToDestination(text);
    }

    // Ownership is asked once per destination: a wallet's outputs mostly pay few of them.
    std::map<CTxDestination, isminetype> ownership_seen;
    const auto ownership_of = [&](const CTxDestination& dest) {
        auto it = ownership_seen.find(dest);
        if (it == ownership_seen.end()) it = ownership_seen.emplace(dest, wallet.OwnershipOfDestination(dest)).first;
        return it->second;
    };

    std::map<CTxDestination, ReceivedTally> by_destination;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        const CTransaction& tx = *wtx.tx;
        if (IsCoinbaseTx(tx)) continue;
        if (!wallet.chain().txIsFinal(tx)) continue;
        const int depth = wtx.GetDepthInMainChain();
        if (depth < min_depth) continue;

        const std::vector<WalletTxEntry> entries = WalletTxEntries(wallet, wtx);
        for (size_t i = 0; i < entries.size(); ++i) {
            const WalletTxEntry& entry = entries[i];
            if (entry.pegin) continue;
            if (!IsValidDestination(entry.destination)) continue;
            if (filter_dest && entry.destination != *filter_dest) continue;
            const isminetype ownership = ownership_of(entry.destination);
            if (!(ownership & filter)) continue;
            // A peg-out of a wallet transaction counts through that transaction's kernel.
            if (!entry.pegout && tx.IsHogExTransaction() && i < wtx.pegout_indices.size() &&
                wallet.FindTxByMWEBKernel(wtx.pegout_indices[i].kernel_id)) {
                continue;
            }
            AddToTally(by_destination[entry.destination], entry.amount, depth, txid, ownership);
        }
    }

    UniValue result(UniValue::VARR);
    std::map<std::string, ReceivedTally> by_label_tally;
    const auto visit = [&](const CTxDestination& dest, const AddressBookEntry& entry) {
        if (entry.is_change) return;
        const auto found = by_destination.find(dest);
        if (found == by_destination.end() && !include_empty) return;
        const ReceivedTally empty;
        const ReceivedTally& tally = found == by_destination.end() ? empty : found->second;
        if (by_label) {
            ReceivedTally& label_tally = by_label_tally[entry.label];
            label_tally.amount += tally.amount;
            label_tally.confirmations = std::min(label_tally.confirmations, tally.confirmations);
            label_tally.involves_watchonly = tally.involves_watchonly;
            return;
        }
        UniValue obj(UniValue::VOBJ);
        if (tally.involves_watchonly) obj.pushKV("involvesWatchonly", true);
        obj.pushKV("address", DestinationToString(dest));
        obj.pushKV("amount", AmountToUniValue(tally.amount));
        obj.pushKV("confirmations", ShownConfirmations(tally.confirmations));
        obj.pushKV("label", entry.label);
        UniValue txids(UniValue::VARR);
        for (const uint256& id : tally.txids) txids.push_back(id.ToHexText());
        obj.pushKV("txids", txids);
        result.push_back(obj);
    };
    if (filter_dest) {
        const auto entry = wallet.m_address_book.find(*filter_dest);
        if (entry != wallet.m_address_book.end()) visit(entry->first, entry->second);
    } else {
        for (const auto& [dest, entry] : wallet.m_address_book) visit(dest, entry);
    }

    if (by_label) {
        for (const auto& [label, tally] : by_label_tally) {
            UniValue obj(UniValue::VOBJ);
            if (tally.involves_watchonly) obj.pushKV("involvesWatchonly", true);
            obj.pushKV("amount", AmountToUniValue(tally.amount));
            obj.pushKV("confirmations", ShownConfirmations(tally.confirmations));
            obj.pushKV("label", label);
            result.push_back(obj);
        }
    }
    return result;
}

CAmount ReceivedAmountTally(const CWallet& wallet, const UniValue& params, bool by_label)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    std::set<CTxDestination> destinations;
    if (by_label) {
        destinations = wallet.AddressesWithLabel(LabelFromParam(params[0]));
    } else {
        const CTxDestination dest = StringToDestination(params[0].get_str());
        if (!IsValidDestination(dest)) throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address");
        if (wallet.OwnershipOfDestination(dest) == OWN_NONE) {
            throw RpcErrorObject(RPC_WALLET_ERROR, "Address not found in wallet");
        }
        destinations.insert(dest);
    }
    const int min_depth = HasParam(params, 1) ? params[1].get_int() : 1;

    CAmount sum = 0;
    for (const auto& [txid, wtx] : wallet.mapWallet) {
        const CTransaction& tx = *wtx.tx;
        if (IsCoinbaseTx(tx)) continue;
        if (!wallet.chain().txIsFinal(tx)) continue;
        if (wtx.GetDepthInMainChain() < min_depth) continue;
        for (const CTxOut& out : tx.vout) {
            CTxDestination dest;
            if (!DestinationFromScript(out.scriptPubKey, dest)) continue;
            if (!destinations.count(dest)) continue;
            if (wallet.OwnershipOfDestination(dest) == OWN_NONE) continue;
            sum += out.nValue;
        }
    }
    return sum;
}

Span<const CRPCCommand> ReceivedRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "getreceivedbyaddress", &getreceivedbyaddress, {"address", "minconf"}},
        {"wallet", "getreceivedbylabel", &getreceivedbylabel, {"label", "minconf"}},
        {"wallet", "listreceivedbyaddress", &listreceivedbyaddress, {"minconf", "include_empty", "include_watchonly", "address_filter"}},
        {"wallet", "listreceivedbylabel", &listreceivedbylabel, {"minconf", "include_empty", "include_watchonly"}},
    };
    return commands;
}

} // namespace wallet
