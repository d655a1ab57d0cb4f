/*
 * Builds the two wallet commands that replace an unconfirmed transaction with one paying a higher
 * fee. One shared helper produces the help text and the handler for both, and the command name
 * decides whether the answer is a committed transaction or a PSBT. A request runs in fixed stages:
 * pick the answer form, parse the options into a coin control, wait for the chain, take the wallet
 * lock, create the replacement, then either sign and commit it or wrap it as a PSBT. The lock is
 * held from the creation to the end of the request, so the wallet cannot change between those last
 * stages.
 */
#include <wallet/rpc_bump.h>

#include <amount.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <util/constants.h>
#include <util/fees.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/rpc_send.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace wallet {
namespace {

// Translates a failed attempt to build the replacement into the JSON-RPC error code the client
// sees. The handler calls it after ruling out Ok, and results without a case of their own end up
// as the general RPC_MISC_ERROR.
int RpcCodeOfFeeBumpResult(FeeBumpResult result)
{
    switch (result) {
    case FeeBumpResult::InvalidAddressOrKey:
        return RPC_INVALID_ADDRESS_OR_KEY;
    case FeeBumpResult::InvalidRequest:
        return RPC_INVALID_REQUEST;
    case FeeBumpResult::InvalidParameter:
        return RPC_INVALID_PARAMETER;
    case FeeBumpResult::WalletError:
        return RPC_WALLET_ERROR;
    default:
        return RPC_MISC_ERROR;
    }
}

// Picks the message for an RPC error, which has room for one text. The empty check matters because
// front() on an empty vector is undefined; a failure that left no message yields an empty text.
// The untranslated form is used, so clients see the same wording whatever the locale.
std::string FirstError(const std::vector<bilingual_str>& errors)
{
    return errors.empty() ? std::string{} : errors.front().original;
}

// Makes one command's definition. The name is compared once and the outcome, want_psbt, steers the
// documented result, the help wording and the handler. A name other than "psbtbumpfee" gets the
// signing form.
RPCHelpMan bumpfee_helper(const std::string& method_name)
{
    const bool want_psbt = method_name == "psbtbumpfee";
    // CFeeRate counts per 1000 virtual bytes, so 1000 here is shown in the help as a rate of 1
    // smallest unit per virtual byte.
    const std::string incremental_fee = CFeeRate(1000).ToFeeString(FeeEstimateMode::TOV_VB);
    const std::string unit_warning = "before version 0.21, fee_rate was in " + CURRENCY_TICKER + "/kvB. As of 0.21, fee_rate is in " +
                                     CURRENCY_SMALLEST_UNIT + "/vB.";

    // The documented fields differ by command: psbtbumpfee promises a PSBT and no txid, while
    // bumpfee lists both, since the wallet's private key setting decides which of them a reply
    // holds. Keep this in step with the keys pushed at the end of the handler.
    std::vector<RPCResult> result_fields;
    if (want_psbt) {
        result_fields.emplace_back(RPCResult::Type::TEXT, "psbt", "The base64-encoded unsigned PSBT of the new transaction.");
    } else {
        result_fields.emplace_back(RPCResult::Type::TEXT, "psbt",
                                   "The base64-encoded unsigned PSBT of the new transaction. Only returned when wallet "
                                   "private keys are disabled. (DEPRECATED)");
        result_fields.emplace_back(RPCResult::Type::HEX_TEXT, "txid",
                                   "The id of the new transaction. Only returned when wallet private keys are enabled.");
    }
    result_fields.emplace_back(RPCResult::Type::AMOUNT_NUMBER, "origfee", "The fee of the replaced transaction.");
    result_fields.emplace_back(RPCResult::Type::AMOUNT_NUMBER, "fee", "The fee of the new transaction.");
    result_fields.emplace_back(RPCResult::Type::ARR, "errors", "Errors encountered during processing (may be empty).",
                               std::vector<RPCResult>{{RPCResult::Type::TEXT, "", ""}});

    return RPCHelpMan{
        method_name,
        "\nBumps the fee of an opt-in-RBF transaction T, replacing it with a new transaction B.\n" +
            std::string(want_psbt ? "Returns a PSBT instead of creating and signing a new transaction.\n" : "") +
            "An opt-in RBF transaction with the given txid must be in the wallet.\n"
            "The command will pay the additional fee by reducing change outputs or adding inputs when necessary.\n"
            "It may add a new change output if one does not already exist.\n"
            "All inputs in the original transaction will be included in the replacement transaction.\n"
            "The command will fail if the wallet or mempool contains a transaction that spends one of T's outputs.\n"
            "By default, the new fee will be calculated automatically using the estimatesmartfee RPC.\n"
            "The user can specify a confirmation target for estimatesmartfee.\n"
            "Alternatively, the user can specify a fee rate in " + CURRENCY_SMALLEST_UNIT + "/vB for the new transaction.\n"
            "At a minimum, the new fee rate must be high enough to pay an additional new relay fee (incrementalfee\n"
            "returned by getnetworkinfo) to enter the node's mempool.\n"
            "* WARNING: " + unit_warning + " *\n",
        {
            {"txid", RPCArg::Type::HEX_TEXT, RPCArg::Optional::REQUIRED, "The txid to be bumped"},
            {"options", RPCArg::Type::OBJ, RPCArg::Optional::OPTIONAL_MARKED, "",
             {
                 {"conf_target", RPCArg::Type::NUMBER, "wallet -txconfirmtarget", "Confirmation target in blocks\n"},
                 {"fee_rate", RPCArg::Type::AMOUNT_VALUE, "not set, fall back to wallet fee estimation",
                  "\nSpecify a fee rate in " + CURRENCY_SMALLEST_UNIT + "/vB instead of relying on the built-in fee estimator.\n"
                  "Must be at least " + incremental_fee + " higher than the current transaction fee rate.\n"
                  "WARNING: " + unit_warning + "\n"},
                 {"replaceable", RPCArg::Type::BOOLEAN, "true",
                  "Whether the new transaction should still be\n"
                  "marked bip-125 replaceable. If true, the sequence numbers in the transaction will\n"
                  "be left unchanged from the original. If false, any input sequence numbers in the\n"
                  "original transaction that were less than 0xfffffffe will be increased to 0xfffffffe\n"
                  "so the new transaction will not be explicitly bip-125 replaceable (though it may\n"
                  "still be replaceable in practice, for example if it has unconfirmed ancestors which\n"
                  "are replaceable).\n"},
                 {"estimate_mode", RPCArg::Type::TEXT, "unset",
                  "The fee estimate mode, must be one of (case insensitive):\n"
                  "         \"" + ListFeeEstimateModes("\"\n\"") + "\""},
             },
             "options"},
        },
        RPCResult{RPCResult::Type::OBJ, "", "", result_fields},
        RPCExampleText{"\nBump the fee, get the new transaction's " + std::string(want_psbt ? "psbt" : "txid") + "\n" +
                       CliHelpExample(method_name, "<txid>")},
        [want_psbt](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer keeps the wallet alive until the request ends, even if it is
            // unloaded meanwhile. The handler runs long after the helper has returned, which is
            // why want_psbt is captured by value.
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);

            // The switch to the PSBT answer lasts for this request only.
            bool psbt_reply = want_psbt;
            // A wallet without private keys cannot sign, so plain bumpfee works there only if the
            // node was started with the deprecated behaviour allowed, and then answers like
            // psbtbumpfee. For psbtbumpfee the whole block is skipped.
            if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) && !psbt_reply) {
                if (!wallet->chain().deprecatedRpcAllowed("bumpfee")) {
                    throw RpcErrorObject(RPC_METHOD_DEPRECATED,
                                         "Using bumpfee with wallets that have private keys disabled is deprecated. Use "
                                         "psbtbumpfee instead or restart vornd with -deprecatedrpc=bumpfee. This "
                                         "functionality will be removed in 0.22");
                }
                psbt_reply = true;
            }

            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VOBJ});
            const uint256 txid = HashFromValue(request.m_params[0], "txid");

            CoinSelectionControl coin_control;
            // This follows the wallet flag, not the command: psbtbumpfee on a wallet that has
            // private keys leaves watch-only coins out.
            coin_control.allow_watch_only = wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
            coin_control.signal_rbf = true;

            if (!request.m_params[1].isNull()) {
                const UniValue& options = request.m_params[1];
                // The two flags at the end accept absent keys and reject unknown ones, so a
                // misspelt option is reported instead of ignored. fee_rate is given no fixed JSON
                // type; its value is judged when the fee arguments are applied.
                CheckObjectKeyTypes(options,
                                    {
                                        {"confTarget", UniValue::VNUM},
                                        {"conf_target", UniValue::VNUM},
                                        {"fee_rate", ExpectedJsonType{}},
                                        {"replaceable", UniValue::VBOOL},
                                        {"estimate_mode", UniValue::VSTR},
                                    },
                                    true, true);
                if (options.exists("confTarget") && options.exists("conf_target")) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "confTarget and conf_target options should not both be set. "
                                                                "Use conf_target (confTarget is deprecated).");
                }
                // With neither spelling present, the lookup yields a null value, which stands for
                // "no target given" in the call below.
                const UniValue conf_target = options.exists("confTarget") ? options["confTarget"] : options["conf_target"];
                // The presence test is needed because get_bool() throws on a null value; without
                // the option, the replacement keeps signalling replaceability.
                if (options.exists("replaceable")) coin_control.signal_rbf = options["replaceable"].get_bool();
                ApplyFeeEstimateArguments(*wallet, coin_control, conf_target, options["estimate_mode"],
                                          options["fee_rate"], false);
            }

            // The wait precedes the lock, since the wallet needs its own mutex to process the
            // chain events being waited for.
            wallet->WaitForChainSync();
            LOCK(wallet->m_wallet_mutex);
            // Tested under the lock, so the wallet cannot be locked again before signing. It
            // applies to the PSBT answer too.
            RequireUnlockedWallet(*wallet);

            // Filled by the calls below. The fees and the error list outlive the branch that
            // follows, because both forms of the answer report them.
            std::vector<bilingual_str> errors;
            CAmount old_fee{0};
            CAmount new_fee{0};
            CMutableTransaction mtx;
            const FeeBumpResult res = CreateFeeBumpTransaction(*wallet, txid, coin_control, errors, old_fee, new_fee, mtx);
            if (res != FeeBumpResult::Ok) throw RpcErrorObject(RpcCodeOfFeeBumpResult(res), FirstError(errors));

            UniValue result(UniValue::VOBJ);
            if (!psbt_reply) {
                // Signing comes before the commit, so a failure here leaves the original
                // transaction as the wallet's current one.
                if (!SignFeeBumpTransaction(*wallet, mtx)) throw RpcErrorObject(RPC_WALLET_ERROR, "Can't sign transaction.");
                uint256 bumped_txid;
                // Takes the id of the original as well, so that the wallet can link it to its
                // replacement. The transaction is moved away and must not be used afterwards. A
                // failure at this stage is reported as a wallet error, without the code mapping
                // used for creation.
                if (CommitFeeBump(*wallet, txid, std::move(mtx), errors, bumped_txid) != FeeBumpResult::Ok) {
                    throw RpcErrorObject(RPC_WALLET_ERROR, FirstError(errors));
                }
                result.pushKV("txid", bumped_txid.ToHexText());
            } else {
                // Nothing is committed on this path: the caller gets the PSBT to sign and send,
                // and the wallet keeps the original as it was.
                PartiallySignedTransaction psbt(mtx);
                bool complete = false;
                const TransactionError err = wallet->CompletePartialTransaction(psbt, complete, 1 /* SIGHASH_ALL */,
                                                                                false, true);
                CHECK_NONFATAL(err == TransactionError::OK);
                // The PSBT is documented as unsigned, so a complete one would mean a broken
                // assumption. CHECK_NONFATAL turns that into an error for this request instead of
                // stopping the node.
                CHECK_NONFATAL(!complete);
                result.pushKV("psbt", PsbtToBase64(psbt));
            }
            result.pushKV("origfee", AmountToUniValue(old_fee));
            result.pushKV("fee", AmountToUniValue(new_fee));
            UniValue result_errors(UniValue::VARR);
            // Messages can be present although the bump succeeded, so they are returned beside the
            // result instead of being thrown.
            for (const bilingual_str& error : errors) result_errors.push_back(error.original);
            result.pushKV("errors", result_errors);
            return result;
        },
    };
}

// The command table stores functions without parameters, hence one thin wrapper for each name.
RPCHelpMan bumpfee() { return bumpfee_helper("bumpfee"); }
RPCHelpMan psbtbumpfee() { return bumpfee_helper("psbtbumpfee"); }

} // namespace

// The returned span does not own its rows, so the vector has to be static. The argument names map
// named parameters to positions and must keep the order in which the handler reads them: txid at
// 0, options at 1.
Span<const CRPCCommand> BumpRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "bumpfee", &bumpfee, {"txid", "options"}},
        {"wallet", "psbtbumpfee", &psbtbumpfee, {"txid", "options"}},
    };
    return commands;
}

} // namespace wallet
