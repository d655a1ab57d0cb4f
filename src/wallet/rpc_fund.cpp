/*
 * Completes transactions with wallet inputs, a fee and change: one command takes and returns raw
 * hex, one creates a PSBT, and one also signs and can commit the result to the wallet. Each builds
 * a CMutableTransaction, presets coin_control.add_inputs and calls FundTransactionWithOptions,
 * which turns the JSON options into a CoinSelectionControl, checks the positions and calls
 * AddFunding. The transaction is changed in place, so a PSBT has to be made from it afterwards.
 * The shared function accepts several options in both camelCase and snake_case, while send refuses
 * the camelCase forms before it gets there.
 */
#include <wallet/rpc_fund.h>

#include <core_io.h>
#include <key_io.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <streams.h>
#include <util/constants.h>
#include <util/fees.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/rpc_send.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace wallet {
namespace {

using ArgType = RPCArg::Type;
using ArgOpt = RPCArg::Optional;
using ResType = RPCResult::Type;


// Looks only at which alternative the destination variant holds, so it can be asked of an unset
// change address too.
bool IsStealth(const CTxDestination& dest) { return std::holds_alternative<StealthAddress>(dest); }

// Describes the two kinds of output object for the help of both commands that take outputs. The
// rows are built on each call, so CURRENCY_TICKER is read when a help object is made and not
// during static initialisation.
std::vector<RPCArg> OutputsArgInner()
{
    return {
        {"", ArgType::OBJ, ArgOpt::OPTIONAL_UNMARKED, "",
         {{"address", ArgType::AMOUNT_VALUE, ArgOpt::REQUIRED,
           "A key-value pair. The key (string) is the vorn address, the value (float or string) is the amount in " + CURRENCY_TICKER}}},
        {"", ArgType::OBJ, ArgOpt::OPTIONAL_UNMARKED, "",
         {{"data", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "A key-value pair. The key must be \"data\", the value is hex-encoded data"}}},
    };
}

// Made of literals alone, so this global does not depend on the initialisation of another one.
const std::string OUTPUTS_HELP{"The outputs (key-value pairs), where none of the keys are duplicated.\n"
                               "That is, each address can only appear once and there can only be one 'data' object.\n"
                               "For convenience, a dictionary, which holds the key-value pairs directly, is also accepted."};

// Help rows shared by fundrawtransaction and walletcreatefundedpsbt. The flag changes just the
// text about add_inputs; the real default is set in each handler, so the two must be changed
// together. send describes its snake_case options in its own list.
std::vector<RPCArg> FundOptionsHelp(bool add_inputs_default_true)
{
    return {
        {"add_inputs", ArgType::BOOLEAN, add_inputs_default_true ? "true" : "false",
         add_inputs_default_true ? "For a transaction with existing inputs, automatically include more if they are not enough."
                                 : "If inputs are specified, automatically include more if they are not enough."},
        {"changeAddress", ArgType::TEXT, "pool address", "The vorn address to receive the change"},
        {"changePosition", ArgType::NUMBER, "random", "The index of the change output"},
        {"change_type", ArgType::TEXT, "set by -changetype", "The output type to use. Only valid if changeAddress is not specified. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
        {"includeWatching", ArgType::BOOLEAN, "true for watch-only wallets, otherwise false", "Also select inputs which are watch only.\nOnly solvable inputs can be used."},
        {"lockUnspents", ArgType::BOOLEAN, "false", "Lock selected unspent outputs"},
        {"fee_rate", ArgType::AMOUNT_VALUE, "not set, fall back to wallet fee estimation", FeeRateHelpText()},
        {"feeRate", ArgType::AMOUNT_VALUE, "not set, fall back to wallet fee estimation", "Specify a fee rate in " + CURRENCY_TICKER + "/kvB."},
        {"subtractFeeFromOutputs", ArgType::ARR, "empty array",
         "The outputs to subtract the fee from.\nThe fee will be equally deducted from the amount of each specified output.\n"
         "Those recipients will receive less coins than you enter in their corresponding amount field.\n"
         "If no outputs are specified here, the sender pays the fee.",
         {{"vout_index", ArgType::NUMBER, ArgOpt::OPTIONAL_MARKED, "The zero-based output index, before a change output is added."}}},
        {"replaceable", ArgType::BOOLEAN, "wallet default", "Marks this transaction as BIP125 replaceable.\nAllows this transaction to be replaced by a transaction with higher fees"},
        {"conf_target", ArgType::NUMBER, "wallet -txconfirmtarget", "Confirmation target in blocks"},
        {"estimate_mode", ArgType::TEXT, "unset", EstimateModeHelpText()},
    };
}

} // namespace

// Translates the options into coin_control, validates them against tx and has the wallet add
// inputs and change. The fee and change_position are results for the caller. Each bad option
// throws before AddFunding runs, so tx is still as it came in, though coin_control may be partly
// filled by then. Values that the caller preset in coin_control stay unless an option replaces
// them.
void FundTransactionWithOptions(CWallet& wallet, CMutableTransaction& tx, CAmount& fee, int& change_position,
                                const UniValue& options, CoinSelectionControl& coin_control, bool override_min_fee)
{
    // Waiting before anything else lets coin selection work on a wallet that has caught up with
    // the chain.
    wallet.WaitForChainSync();

    // -1 stands for no chosen position on the way in and for no change output on the way out.
    // Whatever the caller's variable held is overwritten, so callers may pass it uninitialised.
    change_position = -1;
    bool lock_unspents = false;
    UniValue subtract_fee_outputs(UniValue::VARR);
    std::set<int> fee_positions;

    // Without options, watch-only coins are allowed just for wallets with private keys disabled.
    // Such a wallet cannot sign for its coins, so leaving watch-only ones out would leave it
    // little to select from.
    if (options.isNull()) {
        coin_control.allow_watch_only = wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    } else if (options.isBool()) {
        // The older form of the argument: a plain true or false stands for includeWatching. Like a
        // null, it skips the fee arguments and the other options altogether.
        coin_control.allow_watch_only = options.get_bool();
    } else {
        CheckArgType(options, UniValue::VOBJ);
        // One list serves three commands, hence the two spellings of several keys. Keys such as
        // "inputs", "locktime", "psbt" and "add_to_wallet" are listed because send passes its
        // whole options object; they are not read in this function. Null values must get through
        // as well, since send stores its omitted fee arguments as nulls.
        CheckObjectKeyTypes(options,
                            {
                                {"add_inputs", UniValue::VBOOL},
                                {"add_to_wallet", UniValue::VBOOL},
                                {"changeAddress", UniValue::VSTR},
                                {"change_address", UniValue::VSTR},
                                {"changePosition", UniValue::VNUM},
                                {"change_position", UniValue::VNUM},
                                {"change_type", UniValue::VSTR},
                                {"includeWatching", UniValue::VBOOL},
                                {"include_watching", UniValue::VBOOL},
                                {"inputs", UniValue::VARR},
                                {"lockUnspents", UniValue::VBOOL},
                                {"lock_unspents", UniValue::VBOOL},
                                {"locktime", UniValue::VNUM},
                                {"fee_rate", ExpectedJsonType()},
                                {"feeRate", ExpectedJsonType()},
                                {"psbt", UniValue::VBOOL},
                                {"subtractFeeFromOutputs", UniValue::VARR},
                                {"subtract_fee_from_outputs", UniValue::VARR},
                                {"replaceable", UniValue::VBOOL},
                                {"conf_target", UniValue::VNUM},
                                {"estimate_mode", UniValue::VSTR},
                            },
                            true, true);

        // When the key is absent, the caller's preset stands: true for fundrawtransaction, and for
        // the other two true if no inputs were given.
        if (options.exists("add_inputs")) coin_control.add_inputs = options["add_inputs"].get_bool();

        const bool has_change_address = options.exists("change_address") || options.exists("changeAddress");
        if (has_change_address) {
            // If both spellings are present, the snake_case one wins. The positions and flags
            // below follow the same rule.
            const std::string text = options.exists("change_address") ? options["change_address"].get_str() : options["changeAddress"].get_str();
            CTxDestination dest = StringToDestination(text);
            // A string that is no address decodes to an invalid destination, which must not reach
            // coin_control. A stealth address can pass this test and is turned away further down.
            if (!IsValidDestination(dest)) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "Change address must be a valid vorn address");
            }
            coin_control.change_dest = dest;
        }

        if (options.exists("change_position")) {
            // get_int() throws on a fraction or a number too large for an int. The range is
            // checked later, once tx is known to have outputs.
            change_position = options["change_position"].get_int();
        } else if (options.exists("changePosition")) {
            change_position = options["changePosition"].get_int();
        }

        if (options.exists("change_type")) {
            // An explicit address already fixes the output type, so a second statement about it
            // could contradict the first. Either spelling of the address option counts.
            if (has_change_address) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both change address and address type options");
            }
            OutputType type;
            if (!OutputTypeFromName(options["change_type"].get_str(), type)) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, strprintf("Unknown change type '%s'", options["change_type"].get_str()));
            }
            coin_control.change_type = type;
        }

        // Looking up a missing key gives a null value, so an absent option and an explicit null
        // both fall back to the default that a call without options gets.
        const UniValue& watching = options.exists("include_watching") ? options["include_watching"] : options["includeWatching"];
        coin_control.allow_watch_only = watching.isNull() ? wallet.IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS) : watching.get_bool();

        if (options.exists("lock_unspents")) {
            lock_unspents = options["lock_unspents"].get_bool();
        } else if (options.exists("lockUnspents")) {
            lock_unspents = options["lockUnspents"].get_bool();
        }

        // feeRate is an amount per kvB, while fee_rate counts the smallest unit per vB. The key
        // conflicts with each other way of setting the fee, because one rate has to decide. The
        // tests ask whether a key exists, so even a null fee_rate next to feeRate is refused.
        if (options.exists("feeRate")) {
            if (options.exists("fee_rate")) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both fee_rate (" + CURRENCY_SMALLEST_UNIT + "/vB) and feeRate (" + CURRENCY_TICKER + "/kvB)");
            }
            if (options.exists("conf_target")) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both conf_target and feeRate. Please provide either a confirmation target in blocks for automatic fee estimation, or an explicit fee rate.");
            }
            if (options.exists("estimate_mode")) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Cannot specify both estimate_mode and feeRate");
            }
            coin_control.fee_rate = CFeeRate(ParseAmountValue(options["feeRate"]));
            // Set whatever override_min_fee says; that parameter matters just for the fee
            // arguments handled by ApplyFeeEstimateArguments.
            coin_control.override_fee_rate = true;
        }

        if (options.exists("subtract_fee_from_outputs")) {
            subtract_fee_outputs = options["subtract_fee_from_outputs"].get_array();
        } else if (options.exists("subtractFeeFromOutputs")) {
            subtract_fee_outputs = options["subtractFeeFromOutputs"].get_array();
        }

        // Left unset when the key is missing. The callers that build their own transaction read
        // the same option separately for the inputs they were given.
        if (options.exists("replaceable")) coin_control.signal_rbf = options["replaceable"].get_bool();

        // After a feeRate these three lookups are all null, because the checks above refused the
        // combination.
        ApplyFeeEstimateArguments(wallet, coin_control, options["conf_target"], options["estimate_mode"], options["fee_rate"], override_min_fee);
    }

    // Funding works towards the value of the outputs. This test also comes before the position
    // checks, which measure against the number of outputs.
    if (tx.vout.empty()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "TX must have at least one output");

    // The upper bound is inclusive because change is inserted into the list. With 2 outputs, 0, 1
    // and 2 are accepted, 2 meaning after the last one, and 3 is refused. An explicit -1 passes
    // and means the same as giving no position; -2 is refused. The sign is tested before the cast,
    // which would turn a negative number into a huge one.
    if (change_position != -1 && (change_position < 0 || (unsigned int)change_position > tx.vout.size())) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "changePosition out of bounds");
    }

    // Positions refer to the outputs as the caller listed them, before change is inserted. With 2
    // outputs, [0, 1] is accepted, while [1, 1], [-1] and [2] each throw their own error.
    for (size_t i = 0; i < subtract_fee_outputs.size(); ++i) {
        const int pos = subtract_fee_outputs[i].get_int();
        // The set would silently merge a repeated position, so the repeat is reported before the
        // insert.
        if (fee_positions.count(pos)) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, duplicated position: %d", pos));
        if (pos < 0) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, negative position: %d", pos));
        if (pos >= int(tx.vout.size())) throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Invalid parameter, position too large: %d", pos));
        fee_positions.insert(pos);
    }

    // The caller's transaction carries transparent inputs and outputs only: an MWEB part of the
    // assembled transaction (MWEB inputs or change) would be dropped and its value lost to fees.
    coin_control.exclude_mweb = true;
    // Runs after the options are read because MWEB change can be asked for in two ways, by address
    // or by type, and a caller may also have preset either. Exclusion of MWEB inputs alone would
    // not stop such a change output.
    if (IsStealth(coin_control.change_dest) || coin_control.change_type == OutputType::MWEB) {
        throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, "MWEB address type not yet supported for raw transactions");
    }

    bilingual_str error;
    // On success this fills in the fee and the final change position and extends tx. A false
    // return puts the reason into error, whose untranslated text goes to the RPC client.
    if (!wallet.AddFunding(tx, fee, change_position, error, lock_unspents, fee_positions, coin_control)) {
        throw RpcErrorObject(RPC_WALLET_ERROR, error.original);
    }
}

namespace {

// Decodes the given hex, funds the transaction and returns it as hex again without signing it.
// Existing inputs are kept, and by default more are added if they do not cover the outputs and the
// fee.
RPCHelpMan fundrawtransaction()
{
    return RPCHelpMan{
        "fundrawtransaction",
        "\nIf the transaction has no inputs, they will be automatically selected to meet its out value.\n"
        "It will add at most one change output to the outputs.\n"
        "No existing outputs will be modified unless \"subtractFeeFromOutputs\" is specified.\n"
        "Note that inputs which were signed may need to be resigned after completion since in/outputs have been added.\n"
        "The inputs added will not be signed, use signrawtransactionwithkey\n"
        " or signrawtransactionwithwallet for that.\n"
        "Note that all existing inputs must have their previous output transaction be in the wallet.\n"
        "Note that all inputs selected must be of standard form and P2SH scripts must be\n"
        "in the wallet using importaddress or addmultisigaddress (to calculate fees).\n"
        "You can see whether this is the case by checking the \"solvable\" field in the listunspent output.\n"
        "Only pay-to-pubkey, multisig, and P2SH versions thereof are currently supported for watch-only\n",
        {
            {"hexstring", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The hex string of the raw transaction"},
            {"options", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED,
             "for backward compatibility: passing in a true instead of an object will result in {\"includeWatching\":true}",
             FundOptionsHelp(true), "options"},
            {"iswitness", ArgType::BOOLEAN, "depends on heuristic tests",
             "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{ResType::OBJ, "", "",
                  {
                      {ResType::HEX_TEXT, "hex", "The resulting raw transaction (hex-encoded string)"},
                      {ResType::AMOUNT_NUMBER, "fee", "Fee in " + CURRENCY_TICKER + " the resulting transaction pays"},
                      {ResType::NUMBER, "changepos", "The position of the added change output, or -1"},
                  }},
        RPCExampleText{"\nCreate a transaction with no inputs\n" +
                       CliHelpExample("createrawtransaction", "\"[]\" \"{\\\"myaddress\\\":0.01}\"") +
                       "\nAdd sufficient unsigned inputs to meet the output value\n" + CliHelpExample("fundrawtransaction", "\"rawtransactionhex\"") +
                       "\nSign the transaction\n" + CliHelpExample("signrawtransactionwithwallet", "\"fundedtransactionhex\"") +
                       "\nSend the transaction\n" + CliHelpExample("sendrawtransaction", "\"signedtransactionhex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const pwallet = GetWalletForJSONRPCRequest(request);
            // The options slot takes any type here because it may be a boolean or an object;
            // FundTransactionWithOptions sorts that out.
            CheckParamTypes(request.m_params, {UniValue::VSTR, ExpectedJsonType(), UniValue::VBOOL});

            // Both decodings are allowed unless the caller decides. The bytes can be ambiguous:
            // after the version, a transaction with no inputs and one output starts with 00 01,
            // which is also the marker and flag of the witness format.
            bool try_witness = true;
            bool try_no_witness = true;
            if (request.m_params.size() > 2) {
                try_witness = request.m_params[2].get_bool();
                // Giving iswitness narrows the choice to one format: true leaves witness decoding
                // alone, false leaves the plain one.
                try_no_witness = !try_witness;
            }
            CMutableTransaction tx;
            if (!ParseHexTransaction(tx, request.m_params[0].get_str(), try_no_witness, try_witness)) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "TX decode failed");
            }

            CoinSelectionControl coin_control;
            // Must be set before the call, which replaces it if the options hold add_inputs. The
            // other two commands turn it on just when no inputs were given.
            coin_control.add_inputs = true;
            CAmount fee;
            int change_position;
            FundTransactionWithOptions(*pwallet, tx, fee, change_position, request.m_params[1], coin_control, true);

            UniValue result(UniValue::VOBJ);
            // Encodes tx after funding, so the hex holds the added inputs and the change output.
            result.pushKV("hex", TransactionToHex(CTransaction(tx)));
            result.pushKV("fee", AmountToUniValue(fee));
            result.pushKV("changepos", change_position);
            return result;
        },
    };
}

// Builds a transaction from the listed inputs and outputs, funds it and wraps it in a PSBT with
// the data the wallet can add. Nothing is committed to the wallet; signing and sending are left to
// later steps.
RPCHelpMan walletcreatefundedpsbt()
{
    return RPCHelpMan{
        "walletcreatefundedpsbt",
        "\nCreates and funds a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator and Updater roles.\n",
        {
            {"inputs", ArgType::ARR, ArgOpt::OPTIONAL_MARKED, "Leave empty to add inputs automatically. See add_inputs option.",
             {{"", ArgType::OBJ, ArgOpt::OPTIONAL_UNMARKED, "",
               {
                   {"txid", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction id"},
                   {"vout", ArgType::NUMBER, ArgOpt::REQUIRED, "The output number"},
                   {"sequence", ArgType::NUMBER, "depends on the value of the 'locktime' and 'options.replaceable' arguments", "The sequence number"},
               }}}},
            {"outputs", ArgType::ARR, ArgOpt::REQUIRED, OUTPUTS_HELP, OutputsArgInner()},
            {"locktime", ArgType::NUMBER, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
            {"options", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "", FundOptionsHelp(false), "options"},
            {"bip32derivs", ArgType::BOOLEAN, "true", "Include BIP 32 derivation paths for public keys if we know them"},
        },
        RPCResult{ResType::OBJ, "", "",
                  {
                      {ResType::TEXT, "psbt", "The resulting raw transaction (base64-encoded string)"},
                      {ResType::AMOUNT_NUMBER, "fee", "Fee in " + CURRENCY_TICKER + " the resulting transaction pays"},
                      {ResType::NUMBER, "changepos", "The position of the added change output, or -1"},
                  }},
        RPCExampleText{"\nCreate a transaction with no inputs\n" +
                       CliHelpExample("walletcreatefundedpsbt", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::shared_ptr<CWallet> const pwallet = GetWalletForJSONRPCRequest(request);
            CheckParamTypes(request.m_params, {UniValue::VARR, ExpectedJsonType(), UniValue::VNUM, UniValue::VOBJ, UniValue::VBOOL}, true);

            const UniValue& options = request.m_params[3];
            // The wallet's own setting applies unless the options say otherwise.
            bool rbf = pwallet->m_signal_replaceable;
            // The option is read ahead of the general key check because the transaction has to be
            // built before it can be funded. Its type is therefore checked separately here, after
            // making sure that options is an object and not null.
            if (options.isObject() && !options["replaceable"].isNull()) {
                CheckArgType(options["replaceable"], UniValue::VBOOL);
                rbf = options["replaceable"].get_bool();
            }
            CMutableTransaction tx = BuildRawTransaction(request.m_params[0], request.m_params[1], request.m_params[2], rbf);

            CoinSelectionControl coin_control;
            // With listed inputs the wallet adds none unless add_inputs is true; an empty list
            // asks it to choose them. For example, one input that is too small makes funding fail
            // unless the caller opts in to more.
            coin_control.add_inputs = tx.vin.empty();
            CAmount fee;
            int change_position;
            FundTransactionWithOptions(*pwallet, tx, fee, change_position, options, coin_control, true);

            // Created after funding, as it has to contain the added inputs and change. Later
            // changes to tx would not show up in it.
            PartiallySignedTransaction psbt(tx);
            // A missing argument means true, so derivation paths are included by default.
            const bool bip32derivs = request.m_params[4].isNull() ? true : request.m_params[4].get_bool();
            bool complete = true;
            // The false in fourth place, where send passes true, keeps this an updating step
            // without signatures. The call needs somewhere to store complete, but the answer does
            // not report it.
            const TransactionError err = pwallet->CompletePartialTransaction(psbt, complete, 1, false, bip32derivs);
            if (err != TransactionError::OK) throw RpcErrorFromTxError(err);

            UniValue result(UniValue::VOBJ);
            result.pushKV("psbt", PsbtToBase64(psbt));
            result.pushKV("fee", AmountToUniValue(fee));
            result.pushKV("changepos", change_position);
            return result;
        },
    };
}

// Builds, funds and signs in one call. A fully signed transaction is committed to the wallet
// unless the caller asks for a PSBT or sets add_to_wallet to false; an incomplete one comes back
// as a PSBT. The fee arguments may be given by position or inside options, and are merged into
// options first so that the shared funding code finds them in one place.
RPCHelpMan send()
{
    return RPCHelpMan{
        "send",
        "\nEXPERIMENTAL warning: this call may be changed in future releases.\n\nSend a transaction.\n",
        {
            {"outputs", ArgType::ARR, ArgOpt::REQUIRED, OUTPUTS_HELP, OutputsArgInner()},
            {"conf_target", ArgType::NUMBER, "wallet -txconfirmtarget", "Confirmation target in blocks"},
            {"estimate_mode", ArgType::TEXT, "unset", EstimateModeHelpText()},
            {"fee_rate", ArgType::AMOUNT_VALUE, "not set, fall back to wallet fee estimation", FeeRateHelpText()},
            {"options", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "",
             {
                 {"add_inputs", ArgType::BOOLEAN, "false", "If inputs are specified, automatically include more if they are not enough."},
                 {"add_to_wallet", ArgType::BOOLEAN, "true", "When false, returns a serialized transaction which will not be added to the wallet or broadcast"},
                 {"change_address", ArgType::HEX_TEXT, "pool address", "The vorn address to receive the change"},
                 {"change_position", ArgType::NUMBER, "random", "The index of the change output"},
                 {"change_type", ArgType::TEXT, "set by -changetype", "The output type to use. Only valid if change_address is not specified. Options are \"legacy\", \"p2sh-segwit\", and \"bech32\"."},
                 {"conf_target", ArgType::NUMBER, "wallet -txconfirmtarget", "Confirmation target in blocks"},
                 {"estimate_mode", ArgType::TEXT, "unset", EstimateModeHelpText()},
                 {"fee_rate", ArgType::AMOUNT_VALUE, "not set, fall back to wallet fee estimation", FeeRateHelpText()},
                 {"include_watching", ArgType::BOOLEAN, "true for watch-only wallets, otherwise false",
                  "Also select inputs which are watch only.\nOnly solvable inputs can be used. Watch-only destinations are solvable if the public key and/or output script was imported,\n"
                  "e.g. with 'importpubkey' or 'importmulti' with the 'pubkeys' or 'desc' field."},
                 {"inputs", ArgType::ARR, "empty array", "Specify inputs instead of adding them automatically. A JSON array of JSON objects",
                  {{"", ArgType::OBJ, ArgOpt::OPTIONAL_UNMARKED, "",
                    {
                        {"txid", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction id"},
                        {"vout", ArgType::NUMBER, ArgOpt::REQUIRED, "The output number"},
                        {"sequence", ArgType::NUMBER, ArgOpt::REQUIRED, "The sequence number"},
                    }}}},
                 {"locktime", ArgType::NUMBER, "0", "Raw locktime. Non-0 value also locktime-activates inputs"},
                 {"lock_unspents", ArgType::BOOLEAN, "false", "Lock selected unspent outputs"},
                 {"psbt", ArgType::BOOLEAN, "automatic", "Always return a PSBT, implies add_to_wallet=false."},
                 {"subtract_fee_from_outputs", ArgType::ARR, "empty array",
                  "Outputs to subtract the fee from, specified as integer indices.\n"
                  "The fee will be equally deducted from the amount of each specified output.\n"
                  "Those recipients will receive less coins than you enter in their corresponding amount field.\n"
                  "If no outputs are specified here, the sender pays the fee.",
                  {{"vout_index", ArgType::NUMBER, ArgOpt::OPTIONAL_MARKED, "The zero-based output index, before a change output is added."}}},
                 {"replaceable", ArgType::BOOLEAN, "wallet default", "Marks this transaction as BIP125 replaceable.\nAllows this transaction to be replaced by a transaction with higher fees"},
             },
             "options"},
        },
        RPCResult{ResType::OBJ, "", "",
                  {
                      {ResType::BOOLEAN, "complete", "If the transaction has a complete set of signatures"},
                      {ResType::HEX_TEXT, "txid", "The transaction id for the send. Only 1 transaction is created regardless of the number of addresses."},
                      {ResType::HEX_TEXT, "hex", "If add_to_wallet is false, the hex-encoded raw transaction with signature(s)"},
                      {ResType::TEXT, "psbt", "If more signatures are needed, or if add_to_wallet is false, the base64-encoded (partially) signed transaction"},
                  }},
        RPCExampleText{"\nSend 0.1 with a confirmation target of 6 blocks in economical fee estimate mode\n" +
                       CliHelpExample("send", "'{\"" + HELP_EXAMPLE_ADDRESSES[0] + "\": 0.1}' 6 economical") +
                       "Send 0.2 with a fee rate of 1.1 " + CURRENCY_SMALLEST_UNIT + "/vB using positional arguments\n" +
                       CliHelpExample("send", "'{\"" + HELP_EXAMPLE_ADDRESSES[0] + "\": 0.2}' null \"unset\" 1.1") +
                       "Send 0.2 with a fee rate of 1 " + CURRENCY_SMALLEST_UNIT + "/vB using the options argument\n" +
                       CliHelpExample("send", "'{\"" + HELP_EXAMPLE_ADDRESSES[0] + "\": 0.2}' null \"unset\" null '{\"fee_rate\": 1}'") +
                       "Send 0.3 with a fee rate of 25 " + CURRENCY_SMALLEST_UNIT + "/vB using named arguments\n" +
                       CliHelpExample("-named send", "outputs='{\"" + HELP_EXAMPLE_ADDRESSES[0] + "\": 0.3}' fee_rate=25") +
                       "Create a transaction that should confirm the next block, with a specific input, and return result without adding to wallet or broadcasting to the network\n" +
                       CliHelpExample("send", "'{\"" + HELP_EXAMPLE_ADDRESSES[0] + "\": 0.1}' 1 economical '{\"add_to_wallet\": false, \"inputs\": [{\"txid\":\"a08e6907dbbd3d809776dbfc5d82e371b764ed838b5655e72f463568df1aadf0\", \"vout\":1}]}'")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // outputs may be an array or a dictionary, and fee_rate may come in more than one JSON
            // type, so neither is pinned to a type here.
            CheckParamTypes(request.m_params, {ExpectedJsonType(), UniValue::VNUM, UniValue::VSTR, ExpectedJsonType(), UniValue::VOBJ}, true);
            std::shared_ptr<CWallet> const pwallet = GetWalletForJSONRPCRequest(request);

            // A copy of its own, since the request is const and the positional arguments are
            // written into it below.
            UniValue options = request.m_params[4].isNull() ? UniValue(UniValue::VOBJ) : request.m_params[4];
            // The two settings are treated as a pair: either both come from options or both from
            // the arguments. With {"conf_target": 6} in options and "economical" as an argument
            // the call fails, although no single setting is given twice.
            if (options.exists("conf_target") || options.exists("estimate_mode")) {
                if (!request.m_params[1].isNull() || !request.m_params[2].isNull()) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Pass conf_target and estimate_mode either as arguments or in the options object, but not both");
                }
            } else {
                // Omitted arguments are stored as nulls. From here on the keys exist in any case,
                // so later code has to test the value with isNull() and not ask whether the key is
                // there.
                options.pushKV("conf_target", request.m_params[1]);
                options.pushKV("estimate_mode", request.m_params[2]);
            }
            // Merged apart from the pair above, so a conf_target in options does not stop the
            // caller from passing fee_rate as an argument. Any conflict between the two is left to
            // the shared funding code.
            if (options.exists("fee_rate")) {
                if (!request.m_params[3].isNull()) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "Pass the fee_rate either as an argument, or in the options object, but not both");
                }
            } else {
                options.pushKV("fee_rate", request.m_params[3]);
            }
            // A target needs an explicit mode: "send outputs 6" alone stops here, as does a mode
            // of "unset", while 6 with "economical" goes on. The null test stands before
            // get_str(), which would throw a type error on a null.
            if (!options["conf_target"].isNull() && (options["estimate_mode"].isNull() || options["estimate_mode"].get_str() == "unset")) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Specify estimate_mode");
            }
            // Has to be caught here. fee_rate, conf_target and estimate_mode now exist in options,
            // if just as nulls, so the shared function would complain about a combination the
            // caller may not have used.
            if (options.exists("feeRate")) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Use fee_rate (" + CURRENCY_SMALLEST_UNIT + "/vB) instead of feeRate");
            }
            // Pairs of a refused spelling and the one to use instead. The shared function would
            // accept the left-hand names, so this command must refuse them before calling it.
            static const std::vector<std::pair<std::string, std::string>> camel{
                {"changeAddress", "change_address"}, {"changePosition", "change_position"}, {"includeWatching", "include_watching"},
                {"lockUnspents", "lock_unspents"}, {"subtractFeeFromOutputs", "subtract_fee_from_outputs"}};
            for (const auto& [old_key, new_key] : camel) {
                if (options.exists(old_key)) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Use " + new_key);
            }

            // Missing means false. When true, it turns off the commit below even if add_to_wallet
            // is true.
            const bool psbt_opt_in = options.exists("psbt") && options["psbt"].get_bool();
            bool rbf = pwallet->m_signal_replaceable;
            // Read before funding because BuildRawTransaction needs the flag; the shared function
            // reads the same key again for coin_control.
            if (options.exists("replaceable")) rbf = options["replaceable"].get_bool();

            // Inputs and locktime come from options, and a missing key is passed on as null. The
            // outputs are the one part taken straight from the positional arguments.
            CMutableTransaction raw = BuildRawTransaction(options["inputs"], request.m_params[0], options["locktime"], rbf);
            CoinSelectionControl coin_control;
            // As in walletcreatefundedpsbt, an input list switches automatic selection off unless
            // add_inputs turns it back on.
            coin_control.add_inputs = raw.vin.empty();
            CAmount fee;
            int change_position;
            // Passes false for override_min_fee, unlike the two commands that leave sending to the
            // caller. The resulting fee and change position are not part of this command's answer.
            FundTransactionWithOptions(*pwallet, raw, fee, change_position, options, coin_control, false);

            const bool add_to_wallet = options.exists("add_to_wallet") ? options["add_to_wallet"].get_bool() : true;

            PartiallySignedTransaction psbt(raw);
            bool complete = true;
            // Passes true in fourth place to have the wallet sign what it can. Missing signatures
            // are not an error: they show as an incomplete transaction below, while a real failure
            // throws.
            const TransactionError err = pwallet->CompletePartialTransaction(psbt, complete, 1, true, false);
            if (err != TransactionError::OK) throw RpcErrorFromTxError(err);

            CMutableTransaction mtx;
            // Replaces the earlier value of complete: what counts is whether a final transaction
            // could be extracted from the PSBT. mtx is used below just when it could.
            complete = FinalizeAndExtractTx(psbt, mtx);

            UniValue result(UniValue::VOBJ);
            // A complete transaction sent in the default way yields txid and complete alone. With
            // psbt set, or with add_to_wallet false, the answer has psbt, txid and hex. Without
            // all signatures it has psbt and complete=false, and nothing is committed whatever
            // add_to_wallet says.
            if (psbt_opt_in || !complete || !add_to_wallet) result.pushKV("psbt", PsbtToBase64(psbt));
            if (complete) {
                // Encoded before the next line moves the contents out of mtx, which must not be
                // read after that.
                const std::string hex = TransactionToHex(CTransaction(mtx));
                CTransactionRef tx = MakeTransactionRef(std::move(mtx));
                result.pushKV("txid", tx->GetHash().ToHexText());
                // Both conditions are needed, since psbt implies that the transaction is not added
                // to the wallet. In the other case the caller gets the hex and can broadcast it
                // separately.
                if (add_to_wallet && !psbt_opt_in) {
                    try {
                        pwallet->CommitTransaction(tx, {}, {});
                    } catch (const WalletWriteError& e) {
                        // The details go to the wallet's log, while the client gets the general
                        // write-failure message. The throw drops the result built so far, so no
                        // txid is returned for a failed commit.
                        pwallet->WalletLogPrintf("%s\n", e.what());
                        throw RpcErrorObject(RPC_WALLET_ERROR, WALLET_WRITE_FAILED);
                    }
                } else {
                    result.pushKV("hex", hex);
                }
            }
            result.pushKV("complete", complete);
            return result;
        },
    };
}

} // namespace

// Hands out a view of the command rows, not a copy.
Span<const CRPCCommand> FundingRPCCommands()
{
    // The vector is static so that the returned span stays valid. Names must keep the order of the
    // m_params indexes, because named calls are matched through them: fee_rate is fourth for send
    // and is read there as m_params[3].
    static const std::vector<CRPCCommand> commands{
        {"rawtransactions", "fundrawtransaction", &fundrawtransaction, {"hexstring", "options", "iswitness"}},
        {"wallet", "send", &send, {"outputs", "conf_target", "estimate_mode", "fee_rate", "options"}},
        {"wallet", "walletcreatefundedpsbt", &walletcreatefundedpsbt, {"inputs", "outputs", "locktime", "options", "bip32derivs"}},
    };
    return commands;
}

} // namespace wallet
