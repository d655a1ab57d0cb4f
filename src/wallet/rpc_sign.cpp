/*
 * Implements three wallet commands that produce signatures: for a text message, for a raw
 * transaction in hex and for a PSBT. Each one is a function returning its help, arguments and
 * result description together with the lambda that runs a call. The lambda finds the wallet for
 * the request, parses the arguments, leaves the signing to a CWallet method and turns the outcome
 * into JSON or an RPC error. No state is kept here between calls, and callers outside reach the
 * commands through the table at the end.
 */
#include <wallet/rpc_sign.h>

#include <coins.h>
#include <core_io.h>
#include <interfaces/chain.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/standard.h>
#include <streams.h>
#include <univalue.h>
#include <util/error.h>
#include <util/message.h>
#include <util/strencodings.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

namespace wallet {
namespace {

using ArgType = RPCArg::Type;
using ArgOpt = RPCArg::Optional;
using ResType = RPCResult::Type;

// Shared by the help of both transaction commands, so the two lists cannot drift apart. It is text
// only; the value itself is parsed by SighashFromJson.
const std::string HELP_SIGHASH_NAMES =
    "The signature hash type. Must be one of\n"
    "       \"ALL\"\n"
    "       \"NONE\"\n"
    "       \"SINGLE\"\n"
    "       \"ALL|ANYONECANPAY\"\n"
    "       \"NONE|ANYONECANPAY\"\n"
    "       \"SINGLE|ANYONECANPAY\"";

// Decodes the address, narrows it to a PKHash and passes it with the message to
// SignMessageWithAddress, which hands the signature back through its last argument. Failures use
// different error codes, so a caller can tell a bad address from a key problem or another wallet
// error.
RPCHelpMan signmessage()
{
    return RPCHelpMan{
        "signmessage",
        "\nSign a message with the private key of an address" + HELP_REQUIRING_PASSPHRASE,
        {
            {"address", ArgType::TEXT, ArgOpt::REQUIRED, "The vorn address to use for the private key."},
            {"message", ArgType::TEXT, ArgOpt::REQUIRED, "The message to create a signature of."},
        },
        RPCResult{ResType::TEXT, "signature", "The signature of the message encoded in base 64"},
        RPCExampleText{"\nUnlock the wallet for 30 seconds\n" + CliHelpExample("walletpassphrase", "\"mypassphrase\" 30") +
                       "\nCreate the signature\n" + CliHelpExample("signmessage", "\"address\" \"my message\"") +
                       "\nVerify the signature\n" + CliHelpExample("verifymessage", "\"address\" \"signature\" \"my message\"") +
                       "\nAs a JSON-RPC call\n" + JsonRpcHelpExample("signmessage", "\"address\", \"my message\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            // The shared pointer keeps the wallet object alive until the call ends, even if its
            // other owners let go of it meanwhile.
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Held to the end: the wallet cannot lock again between the check and the signing.
            LOCK(wallet->m_wallet_mutex);
            RequireUnlockedWallet(*wallet);

            const std::string address = request.m_params[0].get_str();
            const std::string message = request.m_params[1].get_str();

            const CTxDestination dest = StringToDestination(address);
            if (!IsValidDestination(dest)) throw RpcErrorObject(RPC_TYPE_ERROR, "Invalid address");
            // get_if gives null when the variant holds another kind of destination. A well-formed
            // script-hash address therefore passes the validity check and is turned down here,
            // with the same code but a different text.
            const PKHash* pkhash = std::get_if<PKHash>(&dest);
            if (!pkhash) throw RpcErrorObject(RPC_TYPE_ERROR, "Address does not refer to key");

            std::string signature;
            const SigningResult res = wallet->SignMessageWithAddress(message, *pkhash, signature);
            // A failed signing step is reported as an address or key error; any other result but
            // NO_ERROR becomes a wallet error. The signature string is returned only after both
            // tests.
            if (res == SigningResult::SIGN_FAILED) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, SigningResultString(res));
            }
            if (res != SigningResult::NO_ERROR) throw RpcErrorObject(RPC_WALLET_ERROR, SigningResultString(res));
            return signature;
        },
    };
}

// Collects the outputs the inputs spend, has the wallet sign against them and reports the
// transaction. Incomplete signing is not thrown here: it reaches the caller through the complete
// flag and the input errors in the result.
RPCHelpMan signrawtransactionwithwallet()
{
    return RPCHelpMan{
        "signrawtransactionwithwallet",
        "\nSign inputs for raw transaction (serialized, hex-encoded).\n"
        "The second optional argument (may be null) is an array of previous transaction outputs that\n"
        "this transaction depends on but may not yet be in the block chain." +
            HELP_REQUIRING_PASSPHRASE,
        {
            {"hexstring", ArgType::TEXT, ArgOpt::REQUIRED, "The transaction hex string"},
            {"prevtxs", ArgType::ARR, ArgOpt::OPTIONAL_MARKED, "The previous dependent transaction outputs", {
                {"", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "", {
                    {"txid", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The transaction id"},
                    {"vout", ArgType::NUMBER, ArgOpt::REQUIRED, "The output number"},
                    {"scriptPubKey", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "script key"},
                    {"redeemScript", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "(required for P2SH) redeem script"},
                    {"witnessScript", ArgType::HEX_TEXT, ArgOpt::OPTIONAL_MARKED, "(required for P2WSH or P2SH-P2WSH) witness script"},
                    {"amount", ArgType::AMOUNT_VALUE, ArgOpt::OPTIONAL_MARKED, "(required for Segwit inputs) the amount spent"},
                }},
            }},
            {"sighashtype", ArgType::TEXT, "ALL", HELP_SIGHASH_NAMES},
        },
        SigningResultDescription(),
        RPCExampleText{CliHelpExample("signrawtransactionwithwallet", "\"myhex\"") +
                       JsonRpcHelpExample("signrawtransactionwithwallet", "\"myhex\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            // Types are checked before decoding and before the lock, so a wrongly typed argument
            // fails without holding up the wallet.
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VARR, UniValue::VSTR}, true);

            CMutableTransaction mtx;
            // Only the witness-aware decoding is tried. In that format a zero input count reads as
            // the witness marker, which is why the error text asks for at least one input.
            if (!ParseHexTransaction(mtx, request.m_params[0].get_str(), /*try_no_witness=*/false, /*try_witness=*/true)) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "TX decode failed. Make sure the tx has at least one input.");
            }

            // The wallet lock comes before the node's locks taken by the coin lookup.
            LOCK(wallet->m_wallet_mutex);
            RequireUnlockedWallet(*wallet);

            // Indexing the map inserts an empty Coin per outpoint, and these keys tell fetchCoins
            // what to look up. Inputs spending outputs 0 and 1 of one transaction give two
            // entries; a repeated outpoint adds no second one.
            std::map<COutPoint, Coin> coins;
            for (const CTxIn& txin : mtx.vin) coins[txin.prevout];
            wallet->chain().fetchCoins(coins);

            // Runs after the node's lookup and on the same map, so the caller can describe outputs
            // the node does not know yet. No key store is passed along, since the signing below
            // goes through the wallet.
            LoadPrevoutsIntoCoins(request.m_params[1], /*keystore=*/nullptr, coins);

            const int sighash = SighashFromJson(request.m_params[2]);

            std::map<int, std::string> input_errors;
            // Fills input_errors while signing, so it has to run before the JSON is built from the
            // coins, the flag and those errors.
            const bool complete = wallet->SignWithCoins(mtx, coins, sighash, input_errors);
            UniValue result(UniValue::VOBJ);
            SigningResultToJson(mtx, complete, coins, input_errors, result);
            return result;
        },
    };
}

// Decodes the PSBT, lets the wallet update it in place and, unless told otherwise, sign it, then
// encodes the same object again for the reply.
RPCHelpMan walletprocesspsbt()
{
    return RPCHelpMan{
        "walletprocesspsbt",
        "\nUpdate a PSBT with input information from our wallet and then sign inputs\n"
        "that we can sign for." +
            HELP_REQUIRING_PASSPHRASE,
        {
            {"psbt", ArgType::TEXT, ArgOpt::REQUIRED, "The transaction base64 string"},
            {"sign", ArgType::BOOLEAN, "true", "Also sign the transaction when updating"},
            {"sighashtype", ArgType::TEXT, "ALL", HELP_SIGHASH_NAMES},
            {"bip32derivs", ArgType::BOOLEAN, "true", "Include BIP 32 derivation paths for public keys if we know them"},
        },
        RPCResult{ResType::OBJ, "", "", {
            {ResType::TEXT, "psbt", "The base64-encoded partially signed transaction"},
            {ResType::BOOLEAN, "complete", "If the transaction has a complete set of signatures"},
        }},
        RPCExampleText{CliHelpExample("walletprocesspsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VBOOL, UniValue::VSTR});

            PartiallySignedTransaction psbtx;
            std::string error;
            // On failure the parser leaves its reason in error, which is appended to the message
            // sent back.
            if (!ParsePSBTBase64(psbtx, request.m_params[0].get_str(), error)) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, strprintf("TX decode failed %s", error));
            }

            const int sighash = SighashFromJson(request.m_params[2]);
            // A null sign or bip32derivs means true, matching the defaults in the help. A null
            // sighashtype gets its default inside SighashFromJson instead.
            const bool sign = request.m_params[1].isNull() ? true : request.m_params[1].get_bool();
            const bool bip32derivs = request.m_params[3].isNull() ? true : request.m_params[3].get_bool();

            bool complete = true;
            // Both psbtx and complete are written by this call. A PSBT that still lacks signatures
            // is not an error: with an OK result it is returned with complete set to false, ready
            // for another signer.
            const TransactionError err = wallet->CompletePartialTransaction(psbtx, complete, sighash, sign, bip32derivs);
            if (err != TransactionError::OK) throw RpcErrorFromTxError(err);

            UniValue result(UniValue::VOBJ);
            result.pushKV("psbt", PsbtToBase64(psbtx));
            result.pushKV("complete", complete);
            return result;
        },
    };
}

} // namespace

// The handlers are local to this source, so this table is how they get registered. A new command
// needs a row here, with its argument names in the order the handler reads them.
Span<const CRPCCommand> SigningRPCCommands()
{
    // Static because the returned Span only points at the rows; a plain local vector would be gone
    // when the function returns.
    static const std::vector<CRPCCommand> commands{
        {"wallet", "signmessage", &signmessage, {"address", "message"}},
        {"wallet", "signrawtransactionwithwallet", &signrawtransactionwithwallet, {"hexstring", "prevtxs", "sighashtype"}},
        {"wallet", "walletprocesspsbt", &walletprocesspsbt, {"psbt", "sign", "sighashtype", "bip32derivs"}},
    };
    return commands;
}

} // namespace wallet
