#include <wallet/rpc_send.h>

#include <key_io.h>
#include <policy/feerate.h>
#include <random.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <sync.h>
#include <util/constants.h>
#include <util/fees.h>
#include <util/translation.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc_util.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace wallet {

std::string EstimateModeHelpText()
{
    return "The fee estimate mode, must be one of (case insensitive):\n       \"" + ListFeeEstimateModes("\"\n\"") + "\"";
}

std::string FeeRateHelpText()
{
    return "Specify a fee rate in " + CURRENCY_SMALLEST_UNIT + "/vB.";
}

void ApplyFeeEstimateArguments(CWallet& wallet, CoinSelectionControl& cc, const UniValue& conf_target,
                               const UniValue& estimate_mode, const UniValue& fee_rate, bool override_min_fee)
{
    if (!fee_rate.isNull()) {
        if (!conf_target.isNull()) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                 "Cannot specify both conf_target and fee_rate. Please provide either a confirmation target in blocks for automatic fee estimation, or an explicit fee rate.");
        }
        if (!estimate_mode.isNull() && estimate_mode.get_str() != "unset") {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and fee_rate");
        }
        // The amount is tov/vB scaled by 10^8; per 1000 vbytes that is amount / 10^5
        // (dividing first keeps rates near the amount limit from overflowing).
        const CAmount per_vbyte_scaled = ParseAmountValue(fee_rate);
        cc.fee_rate = CFeeRate(per_vbyte_scaled / 100000);
        if (override_min_fee) cc.override_fee_rate = true;
        if (!cc.signal_rbf) cc.signal_rbf = true;
        return;
    }
    if (!estimate_mode.isNull()) {
        FeeEstimateMode mode;
        if (!ParseFeeEstimateMode(estimate_mode.get_str(), mode)) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, FeeModeChoicesMessage());
        }
        cc.estimate_mode = static_cast<int32_t>(mode);
    }
    if (!conf_target.isNull()) {
        const unsigned int max_target = wallet.chain().feeEstimateMaxTarget();
        const int target = conf_target.get_int();
        if (target < 1 || static_cast<unsigned int>(target) > max_target) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                 strprintf("Invalid conf_target, must be between %u and %u", 1, max_target));
        }
        cc.confirm_target = static_cast<unsigned int>(target);
    }
}

void RecipientsFromJson(const UniValue& amounts, const UniValue& subtract_list, std::vector<CRecipient>& recipients)
{
    std::set<CTxDestination> seen;
    const std::vector<std::string> keys = amounts.getKeys();
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i];
        const CTxDestination dest = StringToDestination(key);
        if (!IsValidDestination(dest)) {
            throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Invalid Vorn address: " + key);
        }
        if (!seen.insert(dest).second) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, duplicated address: " + key);
        }
        const CAmount amount = ParseAmountValue(amounts[i]);
        bool subtract = false;
        for (size_t j = 0; j < subtract_list.size(); ++j) {
            if (subtract_list[j].get_str() == key) subtract = true;
        }
        recipients.push_back(CRecipient{DestinationAddr{dest}, amount, subtract});
    }
}

namespace {

using Type = RPCResult::Type;

UniValue SendToRecipients(CWallet& wallet, const CoinSelectionControl& cc, std::vector<CRecipient>& recipients,
                          mapValue_t map_value, bool verbose) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    RequireUnlockedWallet(wallet);
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        throw RpcErrorObject(RPC_WALLET_ERROR, "Error: Private keys are disabled for this wallet");
    }
    // Nothing is sent from a wallet that could not record it.
    if (wallet.WalletDatabaseRef().WriteFailed()) throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);

    FastRandomContext rng;
    for (size_t i = recipients.size(); i > 1; --i) {
        std::swap(recipients[i - 1], recipients[rng.randrange(i)]);
    }

    CTransactionRef tx;
    CAmount fee{0};
    int change_position{-1};
    bilingual_str error;
    FeeEstimateCalc fee_calc;
    // The change key's writes and the payment's record are made durable together, before the node sees the payment.
    DurableRun run(wallet.WalletDatabaseRef());
    if (!wallet.AssembleTransaction(recipients, tx, fee, change_position, error, cc, fee_calc, /*sign=*/true)) {
        throw RpcErrorObject(IsWalletWriteFailure(error) ? RPC_WALLET_ERROR : RPC_WALLET_INSUFFICIENT_FUNDS, error.original);
    }
    try {
        wallet.CommitTransaction(tx, std::move(map_value), /*order_form=*/{}, &run);
    } catch (const WalletWriteError& e) {
        wallet.WalletLogPrintf("%s\n", e.what());
        throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
    }

    if (verbose) {
        UniValue entry(UniValue::VOBJ);
        entry.pushKV("txid", tx->GetHash().ToHexText());
        entry.pushKV("fee_reason", FeeReasonText(fee_calc.reason));
        return entry;
    }
    return tx->GetHash().ToHexText();
}

RPCResultList SendResults(const std::string& txid_description)
{
    return RPCResultList{std::vector<RPCResult>{
        {"if verbose is not set or set to false", Type::HEX_TEXT, "txid", txid_description},
        {"if verbose is set to true", Type::OBJ, "", "", {
            {Type::HEX_TEXT, "txid", "The transaction id."},
            {Type::TEXT, "fee_reason", "The transaction fee reason."},
        }},
    }};
}

RPCHelpMan sendtoaddress()
{
    return RPCHelpMan{"sendtoaddress",
        "\nSend an amount to a given address." + HELP_REQUIRING_PASSPHRASE,
        {
            {"address", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The address to send to."},
            {"amount", RPCArg::Type::AMOUNT_VALUE, RPCArg::Optional::REQUIRED, "The amount in " + CURRENCY_TICKER + " to send. eg 0.1"},
            {"comment", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "A comment used to store what the transaction is for.\n"
                "This is not part of the transaction, just kept in your wallet."},
            {"comment_to", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "A comment to store the name of the person or organization\n"
                "to which you're sending the transaction. This is not part of the \n"
                "transaction, just kept in your wallet."},
            {"subtractfeefromamount", RPCArg::Type::BOOLEAN, std::string{"false"}, "The fee will be deducted from the amount being sent.\n"
                "The recipient will receive less coins than you enter in the amount field."},
            {"replaceable", RPCArg::Type::BOOLEAN, std::string{"wallet default"}, "Allow this transaction to be replaced by a transaction with higher fees via BIP 125"},
            {"conf_target", RPCArg::Type::NUMBER, std::string{"wallet -txconfirmtarget"}, "Confirmation target in blocks"},
            {"estimate_mode", RPCArg::Type::TEXT, std::string{"unset"}, EstimateModeHelpText()},
            {"avoid_reuse", RPCArg::Type::BOOLEAN, std::string{"true"}, "(only available if avoid_reuse wallet flag is set) Avoid spending from dirty addresses; addresses are considered\n"
                "dirty if they have previously been used in a transaction."},
            {"fee_rate", RPCArg::Type::AMOUNT_VALUE, std::string{"not set, fall back to wallet fee estimation"}, FeeRateHelpText()},
            {"verbose", RPCArg::Type::BOOLEAN, std::string{"false"}, "If true, return extra information about the transaction."},
        },
        SendResults("The transaction id."),
        RPCExampleText{CliHelpExample("sendtoaddress", "\"address\" 0.1") +
                       CliHelpExample("sendtoaddress", "\"address\" 0.1 \"donation\" \"seans outpost\"") +
                       JsonRpcHelpExample("sendtoaddress", "\"address\", 0.1, \"donation\", \"seans outpost\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);
            const UniValue& params = request.m_params;

            mapValue_t map_value;
            if (!params[2].isNull() && !params[2].get_str().empty()) map_value["comment"] = params[2].get_str();
            if (!params[3].isNull() && !params[3].get_str().empty()) map_value["to"] = params[3].get_str();
            const bool subtract = params[4].isNull() ? false : params[4].get_bool();

            CoinSelectionControl cc;
            cc.Reset();
            if (!params[5].isNull()) cc.signal_rbf = params[5].get_bool();

            bool avoid = wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE);
            if (!params[8].isNull()) {
                avoid = params[8].get_bool();
                if (avoid && !wallet->IsWalletFlagSet(WALLET_FLAG_AVOID_REUSE)) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, "wallet does not have the \"avoid reuse\" feature enabled");
                }
            }
            cc.avoid_reuse = avoid;
            if (avoid) cc.avoid_partial_spends = true;

            ApplyFeeEstimateArguments(*wallet, cc, params[6], params[7], params[9], /*override_min_fee=*/false);
            RequireUnlockedWallet(*wallet);

            const std::string address = params[0].get_str();
            UniValue amounts(UniValue::VOBJ);
            amounts.pushKV(address, params[1]);
            UniValue subtract_list(UniValue::VARR);
            if (subtract) subtract_list.push_back(address);
            std::vector<CRecipient> recipients;
            RecipientsFromJson(amounts, subtract_list, recipients);

            const bool verbose = params[10].isNull() ? false : params[10].get_bool();
            return SendToRecipients(*wallet, cc, recipients, std::move(map_value), verbose);
        }};
}

RPCHelpMan sendmany()
{
    return RPCHelpMan{"sendmany",
        "\nSend multiple times. Amounts are double-precision floating point numbers." + HELP_REQUIRING_PASSPHRASE,
        {
            {"dummy", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "Must be set to \"\" for backwards compatibility.", "\"\""},
            {"amounts", RPCArg::Type::OBJ, RPCArg::Optional::REQUIRED, "The addresses and amounts",
                {
                    {"address", RPCArg::Type::AMOUNT_VALUE, RPCArg::Optional::REQUIRED, "The address is the key, the numeric amount (can be string) in " + CURRENCY_TICKER + " is the value"},
                },
            },
            {"minconf", RPCArg::Type::NUMBER, RPCArg::Optional::OPTIONAL_MARKED, "Ignored dummy value"},
            {"comment", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "A comment"},
            {"subtractfeefrom", RPCArg::Type::ARR, RPCArg::Optional::OPTIONAL_MARKED, "The addresses.\n"
                "The fee will be equally deducted from the amount of each selected address.\n"
                "Those recipients will receive less coins than you enter in their corresponding amount field.\n"
                "If no addresses are specified here, the sender pays the fee.",
                {
                    {"address", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_MARKED, "Subtract fee from this address"},
                },
            },
            {"replaceable", RPCArg::Type::BOOLEAN, std::string{"wallet default"}, "Allow this transaction to be replaced by a transaction with higher fees via BIP 125"},
            {"conf_target", RPCArg::Type::NUMBER, std::string{"wallet -txconfirmtarget"}, "Confirmation target in blocks"},
            {"estimate_mode", RPCArg::Type::TEXT, std::string{"unset"}, EstimateModeHelpText()},
            {"fee_rate", RPCArg::Type::AMOUNT_VALUE, std::string{"not set, fall back to wallet fee estimation"}, FeeRateHelpText()},
            {"verbose", RPCArg::Type::BOOLEAN, std::string{"false"}, "If true, return extra information about the transaction."},
        },
        SendResults("The transaction id for the send. Only 1 transaction is created regardless of\n"
                    "the number of addresses."),
        RPCExampleText{CliHelpExample("sendmany", "\"\" \"{\\\"address1\\\":0.01,\\\"address2\\\":0.02}\"") +
                       JsonRpcHelpExample("sendmany", "\"\", {\"address1\":0.01,\"address2\":0.02}")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);
            const UniValue& params = request.m_params;

            if (!params[0].isNull() && !params[0].get_str().empty()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Dummy value must be set to \"\"");
            }
            const UniValue& amounts = params[1].get_obj();
            mapValue_t map_value;
            if (!params[3].isNull() && !params[3].get_str().empty()) map_value["comment"] = params[3].get_str();
            UniValue subtract_list(UniValue::VARR);
            if (!params[4].isNull()) subtract_list = params[4].get_array();

            CoinSelectionControl cc;
            cc.Reset();
            if (!params[5].isNull()) cc.signal_rbf = params[5].get_bool();
            ApplyFeeEstimateArguments(*wallet, cc, params[6], params[7], params[8], /*override_min_fee=*/false);

            std::vector<CRecipient> recipients;
            RecipientsFromJson(amounts, subtract_list, recipients);
            const bool verbose = params[9].isNull() ? false : params[9].get_bool();
            return SendToRecipients(*wallet, cc, recipients, std::move(map_value), verbose);
        }};
}

RPCHelpMan settxfee()
{
    return RPCHelpMan{"settxfee",
        "\nSet the transaction fee per kB for this wallet. Overrides the global -paytxfee command line parameter.\n"
        "Can be deactivated by passing 0 as the fee. In that case automatic fee selection will be used by default.\n",
        {
            {"amount", RPCArg::Type::AMOUNT_VALUE, RPCArg::Optional::REQUIRED, "The transaction fee in " + CURRENCY_TICKER + "/kvB"},
        },
        RPCResult{Type::BOOLEAN, "", "Returns true if successful"},
        RPCExampleText{CliHelpExample("settxfee", "0.00001") + JsonRpcHelpExample("settxfee", "0.00001")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            LOCK(wallet->m_wallet_mutex);

            const CAmount value = ParseAmountValue(request.m_params[0]);
            const CFeeRate rate{value, 1000};
            const CFeeRate max{wallet->m_max_tx_fee, 1000};
            if (rate != CFeeRate{0}) {
                const CFeeRate relay_floor = wallet->chain().relayFloorFee();
                if (rate < relay_floor) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                         strprintf("txfee cannot be less than min relay tx fee (%s)", relay_floor.ToFeeString()));
                }
                if (rate < wallet->m_min_fee_rate) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                         strprintf("txfee cannot be less than wallet min fee (%s)", wallet->m_min_fee_rate.ToFeeString()));
                }
                if (rate > max) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                         strprintf("txfee cannot be more than wallet max tx fee (%s)", max.ToFeeString()));
                }
            }
            wallet->m_pay_fee_rate = rate;
            return true;
        }};
}

} // namespace

Span<const CRPCCommand> SendRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "sendmany", &sendmany, {"dummy", "amounts", "minconf", "comment", "subtractfeefrom", "replaceable", "conf_target", "estimate_mode", "fee_rate", "verbose"}},
        {"wallet", "sendtoaddress", &sendtoaddress, {"address", "amount", "comment", "comment_to", "subtractfeefromamount", "replaceable", "conf_target", "estimate_mode", "avoid_reuse", "fee_rate", "verbose"}},
        {"wallet", "settxfee", &settxfee, {"amount"}},
    };
    return commands;
}

} // namespace wallet
