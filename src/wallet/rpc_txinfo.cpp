#include <wallet/rpc_txinfo.h>

#include <core_io.h>
#include <interfaces/chain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <sync.h>
#include <uint256.h>
#include <util/constants.h>
#include <wallet/rpc_txjson.h>
#include <wallet/rpc_util.h>
#include <wallet/transaction.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

const std::string EXAMPLE_TXID = "1075db55d416d3ca199f55b6084e2115b9345e16c5cf302fc80e9d5fbf5d48d4";

//! RPCResult cannot be assigned, so the joined list is built by copies.
std::vector<RPCResult> Concat(const std::vector<RPCResult>& head, const std::vector<RPCResult>& tail)
{
    std::vector<RPCResult> joined;
    joined.reserve(head.size() + tail.size());
    for (const RPCResult& r : head) joined.push_back(r);
    for (const RPCResult& r : tail) joined.push_back(r);
    return joined;
}

RPCHelpMan gettransaction()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"gettransaction",
        "\nGet detailed information about in-wallet transaction <txid>\n",
        {
            {"txid", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The transaction id"},
            {"include_watchonly", RPCArg::Type::BOOLEAN, "true for watch-only wallets, otherwise false",
             "Whether to include watch-only addresses in balance calculation and details[]"},
            {"verbose", RPCArg::Type::BOOLEAN, "false",
             "Whether to include a `decoded` field containing the decoded transaction (equivalent to RPC decoderawtransaction)"},
        },
        RPCResult{Type::OBJ, "", "", Concat(
            Concat(std::vector<RPCResult>{
                {Type::AMOUNT_NUMBER, "amount", "The amount in " + CURRENCY_TICKER},
                {Type::AMOUNT_NUMBER, "fee", /*optional=*/true,
                 "The amount of the fee in " + CURRENCY_TICKER + ". This is negative and only available for the\n"
                 "'send' category of transactions."},
            }, WalletTxDescriptionResults()),
            std::vector<RPCResult>{
                {Type::ARR, "details", "", {
                    {Type::OBJ, "", "", {
                        {Type::BOOLEAN, "involvesWatchonly", /*optional=*/true, "Only returns true if imported addresses were involved in transaction."},
                        {Type::TEXT, "address", /*optional=*/true, "The vorn address involved in the transaction."},
                        {Type::TEXT, "category", WALLET_TX_CATEGORY_HELP},
                        {Type::AMOUNT_NUMBER, "amount", "The amount in " + CURRENCY_TICKER},
                        {Type::TEXT, "label", /*optional=*/true, "A comment for the address/transaction, if any"},
                        {Type::NUMBER, "vout", /*optional=*/true, "the vout value"},
                        {Type::AMOUNT_NUMBER, "fee", /*optional=*/true,
                         "The amount of the fee in " + CURRENCY_TICKER + ". This is negative and only available for the\n"
                         "'send' category of transactions."},
                        {Type::BOOLEAN, "abandoned", /*optional=*/true,
                         "'true' if the transaction has been abandoned (inputs are respendable). Only available\n"
                         "for the 'send' category of transactions."},
                    }},
                }},
                {Type::HEX_TEXT, "hex", "Raw data for transaction"},
                {Type::OBJ, "decoded", /*optional=*/true, "Optional, the decoded transaction (only present when `verbose` is passed)", {
                    {Type::ELIDED, "", "Equivalent to the RPC decoderawtransaction method, or the RPC getrawtransaction method when `verbose` is passed."},
                }},
            })},
        RPCExampleText{CliHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\"") +
                       CliHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\" true") +
                       CliHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\" false true") +
                       JsonRpcHelpExample("gettransaction", "\"" + EXAMPLE_TXID + "\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->WaitForChainSync();
            LOCK(pwallet->m_wallet_mutex);

            const uint256 hash = HashFromValue(request.m_params[0], "txid");
            const bool include_watchonly = HasParam(request.m_params, 1)
                                               ? request.m_params[1].get_bool()
                                               : pwallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
            const isminetype filter = include_watchonly ? OWN_ALL : OWN_SPENDABLE;
            const bool verbose = HasParam(request.m_params, 2) && request.m_params[2].get_bool();

            const auto it = pwallet->mapWallet.find(hash);
            if (it == pwallet->mapWallet.end()) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
            }
            const CWalletTx& wtx = it->second;

            const CAmount credit = wtx.CreditAmount(filter);
            const CAmount debit = wtx.CachedDebit(filter);
            const CAmount fee_paid = wtx.FeePaid(filter);

            UniValue entry(UniValue::VOBJ);
            entry.pushKV("amount", AmountToUniValue(credit - debit + fee_paid));
            if (debit > 0) entry.pushKV("fee", AmountToUniValue(-fee_paid));

            WalletTxToJSON(pwallet->chain(), wtx, entry);

            UniValue details(UniValue::VARR);
            AppendWalletTxEntries(*pwallet, wtx, /*min_depth=*/0, /*long_form=*/false, details, filter, std::nullopt);
            entry.pushKV("details", details);

            entry.pushKV("hex", TransactionToHex(*wtx.tx, pwallet->chain().rpcTxSerializeFlags()));
            if (verbose) {
                UniValue decoded(UniValue::VOBJ);
                TransactionToJson(*wtx.tx, uint256(), decoded, /*include_hex=*/false, /*serialize_flags=*/0);
                entry.pushKV("decoded", decoded);
            }
            return entry;
        }};
}

RPCHelpMan listwallettransactions()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listwallettransactions",
        "\nReturns the list of transactions as they would be displayed in the GUI.\n",
        {
            {"txid", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "The transaction id"},
        },
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", Concat(std::vector<RPCResult>{
                {Type::TEXT, "type", "The kind of record: \"Other\", \"Generated\", \"SendToAddress\", \"SendToOther\",\n"
                                     "\"RecvWithAddress\", \"RecvFromOther\" or \"SendToSelf\""},
                {Type::AMOUNT_NUMBER, "amount", "The amount in " + CURRENCY_TICKER + ": the credit when positive, else the (negative) debit"},
                {Type::AMOUNT_NUMBER, "net", "Credit plus debit plus fee in " + CURRENCY_TICKER},
                {Type::BOOLEAN, "involvesWatchonly", /*optional=*/true, "Only returns true if imported addresses were involved in transaction."},
                {Type::TEXT, "label", /*optional=*/true, "The address book label of the record's address, if any"},
                {Type::TEXT, "address", /*optional=*/true, "The address of the record, or the \"from\"/\"to\" comment"},
                {Type::NUMBER, "vout", /*optional=*/true, "The position of the transparent output"},
                {Type::HEX_TEXT, "mweb_out", /*optional=*/true, "The id of the MWEB output"},
                {Type::TEXT, "pegout", /*optional=*/true, "The peg-out: kernel id, \":\" and its position in the kernel"},
                {Type::AMOUNT_NUMBER, "fee", /*optional=*/true,
                 "The fee the record carries in " + CURRENCY_TICKER + ", as a positive amount: the transaction's fee on its\n"
                 "first sent record, 0 on the others. Only on records that debit the wallet."},
                {Type::BOOLEAN, "abandoned", /*optional=*/true,
                 "'true' if the transaction has been abandoned. Only on records that debit the wallet."},
            }, WalletTxDescriptionResults())},
        }},
        RPCExampleText{"\nList the wallet's transaction records\n" + CliHelpExample("listwallettransactions", "") +
                       JsonRpcHelpExample("listwallettransactions", "")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> pwallet = GetWalletForJSONRPCRequest(request);
            pwallet->WaitForChainSync();
            UniValue result(UniValue::VARR);
            LOCK(pwallet->m_wallet_mutex);

            const WalletTxRecordBuilder builder(*pwallet);
            std::vector<WalletTxRecord> records;
            if (HasParam(request.m_params, 0)) {
                const uint256 hash = HashFromValue(request.m_params[0], "txid");
                const auto it = pwallet->mapWallet.find(hash);
                if (it == pwallet->mapWallet.end()) {
                    throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid or non-wallet transaction id");
                }
                records = builder.BuildForTx(it->second, OWN_ALL, std::nullopt, std::nullopt);
            } else {
                records = builder.BuildAll(OWN_ALL);
            }
            if (records.empty()) return result;

            const uint256 last_block = pwallet->GetLastBlockHash();
            for (WalletTxRecord& record : records) record.UpdateStatusIfNeeded(last_block);
            std::sort(records.begin(), records.end(), [](const WalletTxRecord& a, const WalletTxRecord& b) {
                return a.status.order_key > b.status.order_key;
            });

            for (const WalletTxRecord& record : records) {
                UniValue entry = record.ToJson();
                WalletTxToJSON(pwallet->chain(), *record.m_wtx, entry);
                result.push_back(entry);
            }
            return result;
        }};
}

} // namespace

Span<const CRPCCommand> TxInfoRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "gettransaction", &gettransaction, {"txid", "include_watchonly", "verbose"}},
        {"wallet", "listwallettransactions", &listwallettransactions, {"txid"}},
    };
    return commands;
}

} // namespace wallet
