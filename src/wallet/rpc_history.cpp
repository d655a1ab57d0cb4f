#include <wallet/rpc_history.h>

#include <interfaces/chain.h>
#include <primitives/block.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <util/check.h>
#include <util/constants.h>
#include <wallet/records.h>
#include <wallet/rpc_txjson.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

using interfaces::FoundBlock;

//! Minimum depth that lets every transaction of a detached block show its received entries.
constexpr int ANY_DEPTH = -100000000;

/** Spendable outputs always; watch-only ones when asked, by default in a wallet without private keys. */
isminetype OwnershipFilterFromParam(const CWallet& wallet, const UniValue& params, size_t index)
{
    const bool include_watchonly =
        HasParam(params, index) ? params[index].get_bool() : wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    return include_watchonly ? OWN_ALL : OWN_SPENDABLE;
}

/** The row fields before the common ones, as listtransactions documents them. */
std::vector<RPCResult> EntryHeadResults(bool with_label)
{
    using Type = RPCResult::Type;
    std::vector<RPCResult> results{
        {Type::BOOLEAN, "involvesWatchonly", true, "Only returns true if imported addresses were involved in transaction."},
        {Type::TEXT, "address", true, "The vorn address of the transaction."},
        {Type::TEXT, "category", WALLET_TX_CATEGORY_HELP},
        {Type::AMOUNT_NUMBER, "amount", "The amount in " + CURRENCY_TICKER + ". This is negative for the 'send' category, and is positive\n"
                                        "for all other categories"},
    };
    if (with_label) results.push_back({Type::TEXT, "label", true, "A comment for the address/transaction, if any"});
    results.push_back({Type::NUMBER, "vout", true, "the vout value"});
    results.push_back({Type::AMOUNT_NUMBER, "fee", true, "The amount of the fee in " + CURRENCY_TICKER + ". This is negative and only available for the\n"
                                                         "'send' category of transactions."});
    return results;
}

RPCResult AbandonedResult()
{
    return {RPCResult::Type::BOOLEAN, "abandoned", true, "'true' if the transaction has been abandoned (inputs are respendable). Only available for the\n"
                                                         "'send' category of transactions."};
}

std::vector<RPCResult> ListTransactionsEntryResults()
{
    std::vector<RPCResult> results = EntryHeadResults(/*with_label=*/true);
    for (RPCResult& result : WalletTxDescriptionResults()) results.push_back(std::move(result));
    results.push_back(AbandonedResult());
    return results;
}

std::vector<RPCResult> ListSinceBlockEntryResults()
{
    using Type = RPCResult::Type;
    std::vector<RPCResult> results = EntryHeadResults(/*with_label=*/false);
    for (RPCResult& result : WalletTxDescriptionResults()) results.push_back(std::move(result));
    results.push_back(AbandonedResult());
    results.push_back({Type::TEXT, "label", true, "A comment for the address/transaction, if any"});
    results.push_back({Type::TEXT, "to", true, "If a comment to is associated with the transaction."});
    return results;
}

RPCHelpMan listtransactions()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listtransactions",
        "\nIf a label name is provided, this will return only incoming transactions paying to addresses with the specified label.\n"
        "\nReturns up to 'count' most recent transactions skipping the first 'from' transactions.\n",
        {
            {"label|dummy", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED,
             "If set, should be a valid label name to return only incoming transactions\n"
             "with the specified label, or \"*\" to disable filtering and return all transactions."},
            {"count", RPCArg::Type::NUMBER, "10", "The number of transactions to return"},
            {"skip", RPCArg::Type::NUMBER, "0", "The number of transactions to skip"},
            {"include_watchonly", RPCArg::Type::BOOLEAN, "true for watch-only wallets, otherwise false",
             "Include transactions to watch-only addresses (see 'importaddress')"},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", ListTransactionsEntryResults()},
        }},
        RPCExampleText{"\nList the most recent 10 transactions in the systems\n" + CliHelpExample("listtransactions", "") +
                       "\nList transactions 100 to 120\n" + CliHelpExample("listtransactions", "\"*\" 20 100") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("listtransactions", "\"*\", 20, 100")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            wallet.WaitForChainSync();
            const UniValue& params = request.m_params;

            std::optional<std::string> filter_label;
            if (HasParam(params, 0) && params[0].get_str() != "*") {
                filter_label = params[0].get_str();
                if (filter_label->empty()) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Label argument must be a valid label name or \"*\".");
                }
            }
            int count = HasParam(params, 1) ? params[1].get_int() : 10;
            int skip = HasParam(params, 2) ? params[2].get_int() : 0;
            const isminetype filter = OwnershipFilterFromParam(wallet, params, 3);
            if (count < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Negative count");
            if (skip < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Negative from");

            // Newest first; a transaction that crosses the limit keeps all its entries.
            UniValue entries(UniValue::VARR);
            {
                LOCK(wallet.m_wallet_mutex);
                const int64_t wanted = int64_t{count} + skip;
                for (auto it = wallet.m_ordered_txs.rbegin(); it != wallet.m_ordered_txs.rend(); ++it) {
                    AppendWalletTxEntries(wallet, *it->second, 0, /*long_form=*/true, entries, filter, filter_label);
                    if (int64_t(entries.size()) >= wanted) break;
                }
            }

            const int64_t size = entries.size();
            const int64_t first = std::min<int64_t>(skip, size);
            const int64_t last = std::min<int64_t>(first + count, size);
            const std::vector<UniValue>& values = entries.getValues();
            UniValue result(UniValue::VARR);
            for (int64_t i = last; i > first; --i) result.push_back(values[i - 1]);
            return result;
        }};
}

RPCHelpMan listsinceblock()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listsinceblock",
        "\nGet all transactions in blocks since block [blockhash], or all transactions if omitted.\n"
        "If \"blockhash\" is no longer a part of the main chain, transactions from the fork point onward are included.\n"
        "Additionally, if include_removed is set, transactions affecting the wallet which were removed are returned in the \"removed\" array.\n",
        {
            {"blockhash", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED,
             "If set, the block hash to list transactions since, otherwise list all transactions."},
            {"target_confirmations", RPCArg::Type::NUMBER, "1",
             "Return the nth block hash from the main chain. e.g. 1 would mean the best block hash. Note: this is not used as a filter, "
             "but only affects [lastblock] in the return value"},
            {"include_watchonly", RPCArg::Type::BOOLEAN, "true for watch-only wallets, otherwise false",
             "Include transactions to watch-only addresses (see 'importaddress')"},
            {"include_removed", RPCArg::Type::BOOLEAN, "true",
             "Show transactions that were removed due to a reorg in the \"removed\" array\n"
             "(not guaranteed to work on pruned nodes)"},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::ARR, "transactions", "", {
                {Type::OBJ, "", "", ListSinceBlockEntryResults()},
            }},
            {Type::ARR, "removed", true, "<structure is the same as \"transactions\" above, only present if include_removed=true>\n"
                                         "Note: transactions that were re-added in the active chain will appear as-is in this array, and may thus have a positive confirmation count.",
             {{Type::ELIDED, "", ""}}},
            {Type::HEX_TEXT, "lastblock", "The hash of the block (target_confirmations-1) from the best block on the main chain, or the genesis hash if the referenced block does not exist yet. "
                                          "This is typically used to feed back into listsinceblock the next time you call it. So you would generally use a target_confirmations of say 6, "
                                          "so you will be continually re-notified of transactions until they've reached 6 confirmations plus any new ones"},
        }},
        RPCExampleText{CliHelpExample("listsinceblock", "") +
                       CliHelpExample("listsinceblock", "\"000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad\" 6") +
                       JsonRpcHelpExample("listsinceblock", "\"000000000000000bacf66f7497b7dc45ef753ee9a7d38571037cdb1a57f663ad\", 6")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            CWallet& wallet = *pwallet;
            wallet.WaitForChainSync();
            LOCK(wallet.m_wallet_mutex);
            const UniValue& params = request.m_params;

            // height: the fork point of the given block and the wallet's chain; block_height: the given block's own.
            std::optional<int> height;
            std::optional<int> block_height;
            uint256 blockhash;
            if (HasParam(params, 0) && !params[0].get_str().empty()) {
                blockhash = HashFromValue(params[0], "blockhash");
                int fork_height;
                int given_height;
                if (!wallet.chain().commonAncestor(blockhash, wallet.GetLastBlockHash(), FoundBlock().height(fork_height),
                                                   FoundBlock().height(given_height), FoundBlock())) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Block not found");
                }
                height = fork_height;
                block_height = given_height;
            }

            int target_confirms = 1;
            if (HasParam(params, 1)) {
                target_confirms = params[1].get_int();
                if (target_confirms < 1) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter");
            }
            const isminetype filter = OwnershipFilterFromParam(wallet, params, 2);
            const bool include_removed = !HasParam(params, 3) || params[3].get_bool();

            const std::optional<int> depth_limit =
                height ? std::optional<int>{wallet.GetLastBlockHeight() + 1 - *height} : std::nullopt;
            UniValue transactions(UniValue::VARR);
            for (const auto& [hash, wtx] : wallet.mapWallet) {
                if (depth_limit && std::abs(wtx.GetDepthInMainChain()) >= *depth_limit) continue;
                AppendWalletTxEntries(wallet, wtx, 0, /*long_form=*/true, transactions, filter, std::nullopt);
            }

            // The detached blocks, from the given one back to the fork point.
            UniValue removed(UniValue::VARR);
            if (include_removed && height && block_height) {
                uint256 walk_hash = blockhash;
                for (int walk_height = *block_height; walk_height > *height; --walk_height) {
                    CBlock block;
                    if (!wallet.chain().findBlock(walk_hash, FoundBlock().blockData(block)) || block.IsNull()) {
                        throw RpcErrorObject(RPC_INTERNAL_ERROR, "Can't read block from disk");
                    }
                    for (const CTransactionRef& tx : block.vtx) {
                        const auto it = wallet.mapWallet.find(tx->GetHash());
                        if (it == wallet.mapWallet.end()) continue;
                        AppendWalletTxEntries(wallet, it->second, ANY_DEPTH, /*long_form=*/true, removed, filter, std::nullopt);
                    }
                    walk_hash = block.hashPrevBlock;
                }
            }

            target_confirms = std::min(target_confirms, wallet.GetLastBlockHeight() + 1);
            uint256 lastblock;
            CHECK_NONFATAL(wallet.chain().findAncestorByHeight(wallet.GetLastBlockHash(), wallet.GetLastBlockHeight() + 1 - target_confirms, FoundBlock().hash(lastblock)));

            UniValue result(UniValue::VOBJ);
            result.pushKV("transactions", transactions);
            if (include_removed) result.pushKV("removed", removed);
            result.pushKV("lastblock", lastblock.ToHexText());
            return result;
        }};
}

} // namespace

Span<const CRPCCommand> HistoryRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "listsinceblock", &listsinceblock, {"blockhash", "target_confirmations", "include_watchonly", "include_removed"}},
        {"wallet", "listtransactions", &listtransactions, {"label|dummy", "count", "skip", "include_watchonly"}},
    };
    return commands;
}

} // namespace wallet
