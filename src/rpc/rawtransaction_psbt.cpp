// The PSBT commands: decode, combine, finalize, create, convert, update, join and analyze.
#include <rpc/rawtransaction.h>

#include <coins.h>
#include <core_io.h>
#include <key_io.h>
#include <node/coin.h>
#include <node/context.h>
#include <node/psbt.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <random.h>
#include <rpc/blockchain.h>
#include <rpc/context.h>
#include <rpc/protocol.h>
#include <rpc/rawtransaction_util.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <txmempool.h>
#include <uint256.h>
#include <util/bip32.h>
#include <util/strencodings.h>
#include <validation.h>
#include <version.h>

#include <univalue.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using ArgType = RPCArg::Type;
using ArgOpt = RPCArg::Optional;
using ResType = RPCResult::Type;

PartiallySignedTransaction PsbtFromValue(const UniValue& value)
{
    PartiallySignedTransaction psbtx;
    std::string error;
    if (!ParsePSBTBase64(psbtx, value.get_str(), error)) {
        throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, strprintf("TX decode failed %s", error));
    }
    return psbtx;
}

/** Every element of the array decoded in order; the first that does not decode fails the call. */
std::vector<PartiallySignedTransaction> PsbtsFromArray(const UniValue& txs)
{
    std::vector<PartiallySignedTransaction> psbtxs;
    for (unsigned int i = 0; i < txs.size(); ++i) psbtxs.push_back(PsbtFromValue(txs[i]));
    return psbtxs;
}

} // namespace

namespace {

/** Key origins in public key order: {"pubkey", "master_fingerprint", "path"}. */
UniValue KeyOriginsJson(const std::map<CPubKey, KeyOriginInfo>& paths)
{
    UniValue keypaths(UniValue::VARR);
    for (const auto& [pubkey, origin] : paths) {
        UniValue keypath(UniValue::VOBJ);
        keypath.pushKV("pubkey", BytesToHex(pubkey));
        keypath.pushKV("master_fingerprint", strprintf("%08x", ReadBE32(origin.fingerprint)));
        keypath.pushKV("path", FormatKeyPath(origin.path));
        keypaths.push_back(keypath);
    }
    return keypaths;
}

UniValue UnknownRecordsJson(const std::map<std::vector<unsigned char>, std::vector<unsigned char>>& records)
{
    UniValue unknowns(UniValue::VOBJ);
    for (const auto& [key, value] : records) unknowns.pushKV(BytesToHex(key), BytesToHex(value));
    return unknowns;
}

void ScriptsAndOriginsJson(const CScript& redeem_script, const CScript& witness_script, const std::map<CPubKey, KeyOriginInfo>& paths,
                           UniValue& out)
{
    if (!redeem_script.empty()) {
        UniValue r(UniValue::VOBJ);
        ScriptToJson(redeem_script, r, false);
        out.pushKV("redeem_script", r);
    }
    if (!witness_script.empty()) {
        UniValue r(UniValue::VOBJ);
        ScriptToJson(witness_script, r, false);
        out.pushKV("witness_script", r);
    }
    if (!paths.empty()) out.pushKV("bip32_derivs", KeyOriginsJson(paths));
}

const std::vector<RPCResult> SCRIPT_RESULT{
    {ResType::TEXT, "asm", "The asm"},
    {ResType::HEX_TEXT, "hex", "The hex"},
    {ResType::TEXT, "type", "The type, eg 'pubkeyhash'"},
};

const std::vector<RPCResult> UNKNOWN_RESULT{
    {ResType::TEXT, "key", "(key-value pair) An unknown key-value pair"},
};

const std::vector<RPCResult> BIP32_DERIVS_RESULT{
    {ResType::OBJ, "pubkey", true, "", {
        {ResType::TEXT, "master_fingerprint", "The fingerprint of the master key"},
        {ResType::TEXT, "path", "The path"},
    }},
};

} // namespace

namespace {

/** One input's entry of a decoded PSBT; adds the amount it spends to total_in, or clears have_all_utxos when unknown. */
UniValue PsbtInputJson(const PSBTInputData& input, const CTxIn& txin, CAmount& total_in, bool& have_all_utxos)
{
    UniValue in(UniValue::VOBJ);
    std::optional<CAmount> spent;
    if (!input.witness_utxo.IsNull()) {
        const CTxOut& txout = input.witness_utxo;
        UniValue out(UniValue::VOBJ);
        out.pushKV("amount", AmountToUniValue(txout.nValue));
        UniValue o(UniValue::VOBJ);
        ScriptToJson(txout.scriptPubKey, o, true);
        out.pushKV("scriptPubKey", o);
        in.pushKV("witness_utxo", out);
        spent = txout.nValue;
    }
    if (input.non_witness_utxo) {
        UniValue non_wit(UniValue::VOBJ);
        TransactionToJson(*input.non_witness_utxo, uint256(), non_wit, false);
        in.pushKV("non_witness_utxo", non_wit);
        // The reader checks only the previous txid: the output index may lie beyond its outputs.
        const uint32_t n = txin.prevout.n;
        if (n < input.non_witness_utxo->vout.size()) {
            spent = input.non_witness_utxo->vout[n].nValue;
        } else {
            spent = std::nullopt;
            have_all_utxos = false;
        }
    } else if (!spent) {
        have_all_utxos = false;
    }
    if (spent) {
        if (MoneyRange(*spent) && MoneyRange(total_in + *spent)) {
            total_in += *spent;
        } else {
            have_all_utxos = false;
        }
    }

    if (!input.partial_signatures.empty()) {
        UniValue partial_sigs(UniValue::VOBJ);
        for (const auto& sig : input.partial_signatures) {
            partial_sigs.pushKV(BytesToHex(sig.second.first), BytesToHex(sig.second.second));
        }
        in.pushKV("partial_signatures", partial_sigs);
    }
    if (input.sighash_type > 0) in.pushKV("sighash", SighashTypeName(input.sighash_type));
    ScriptsAndOriginsJson(input.redeem_script, input.witness_script, input.bip32_paths, in);
    if (!input.final_script_sig.empty()) {
        UniValue scriptsig(UniValue::VOBJ);
        scriptsig.pushKV("asm", ScriptToAsmText(input.final_script_sig, true));
        scriptsig.pushKV("hex", BytesToHex(input.final_script_sig));
        in.pushKV("final_scriptSig", scriptsig);
    }
    if (!input.final_script_witness.IsEmpty()) {
        UniValue txinwitness(UniValue::VARR);
        for (const auto& item : input.final_script_witness.stack) txinwitness.push_back(BytesToHex(item));
        in.pushKV("final_scriptwitness", txinwitness);
    }
    if (!input.unknown.empty()) in.pushKV("unknown", UnknownRecordsJson(input.unknown));
    return in;
}

/** One output's entry of a decoded PSBT; adds its value to output_value, or clears have_all_utxos when out of range. */
UniValue PsbtOutputJson(const PSBTOutputData& output, const CTxOut& txout, CAmount& output_value, bool& have_all_utxos)
{
    UniValue out(UniValue::VOBJ);
    ScriptsAndOriginsJson(output.redeem_script, output.witness_script, output.bip32_paths, out);
    if (!output.unknown.empty()) out.pushKV("unknown", UnknownRecordsJson(output.unknown));

    const CAmount value = txout.nValue;
    if (MoneyRange(value) && MoneyRange(output_value + value)) {
        output_value += value;
    } else {
        have_all_utxos = false;
    }
    return out;
}

} // namespace

RPCHelpMan decodepsbt()
{
    return RPCHelpMan{
        "decodepsbt",
        "\nReturn a JSON object representing the serialized, base64-encoded partially signed transaction.\n",
        {
            {"psbt", ArgType::TEXT, ArgOpt::REQUIRED, "The PSBT base64 string"},
        },
        RPCResult{ResType::OBJ, "", "", {
            {ResType::OBJ, "tx", "The decoded network-serialized unsigned transaction.", {
                {ResType::ELIDED, "", "The layout is the same as the output of decoderawtransaction."},
            }},
            {ResType::OBJ_DYNAMIC_KEYS, "unknown", "The unknown global fields", UNKNOWN_RESULT},
            {ResType::ARR, "inputs", "", {
                {ResType::OBJ, "", "", {
                    {ResType::OBJ, "non_witness_utxo", true, "Decoded network transaction for non-witness UTXOs", {
                        {ResType::ELIDED, "", ""},
                    }},
                    {ResType::OBJ, "witness_utxo", true, "Transaction output for witness UTXOs", {
                        {ResType::NUMBER, "amount", "The value in VN"},
                        {ResType::OBJ, "scriptPubKey", "", {
                            {ResType::TEXT, "asm", "The asm"},
                            {ResType::HEX_TEXT, "hex", "The hex"},
                            {ResType::TEXT, "type", "The type, eg 'pubkeyhash'"},
                            {ResType::TEXT, "address", "Vorn address if there is one"},
                        }},
                    }},
                    {ResType::OBJ_DYNAMIC_KEYS, "partial_signatures", true, "", {
                        {ResType::TEXT, "pubkey", "The public key and signature that corresponds to it."},
                    }},
                    {ResType::TEXT, "sighash", true, "The sighash type to be used"},
                    {ResType::OBJ, "redeem_script", true, "", SCRIPT_RESULT},
                    {ResType::OBJ, "witness_script", true, "", SCRIPT_RESULT},
                    {ResType::ARR, "bip32_derivs", true, "", BIP32_DERIVS_RESULT},
                    {ResType::OBJ, "final_scriptSig", true, "", {
                        {ResType::TEXT, "asm", "The asm"},
                        {ResType::TEXT, "hex", "The hex"},
                    }},
                    {ResType::ARR, "final_scriptwitness", true, "", {
                        {ResType::HEX_TEXT, "", "hex-encoded witness data (if any)"},
                    }},
                    {ResType::OBJ_DYNAMIC_KEYS, "unknown", "The unknown global fields", UNKNOWN_RESULT},
                }},
            }},
            {ResType::ARR, "outputs", "", {
                {ResType::OBJ, "", "", {
                    {ResType::OBJ, "redeem_script", true, "", SCRIPT_RESULT},
                    {ResType::OBJ, "witness_script", true, "", SCRIPT_RESULT},
                    {ResType::ARR, "bip32_derivs", true, "", BIP32_DERIVS_RESULT},
                    {ResType::OBJ_DYNAMIC_KEYS, "unknown", "The unknown global fields", UNKNOWN_RESULT},
                }},
            }},
            {ResType::AMOUNT_NUMBER, "fee", true, "The transaction fee paid if all UTXOs slots in the PSBT have been filled."},
        }},
        RPCExampleText{CliHelpExample("decodepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR});
            const PartiallySignedTransaction psbtx = PsbtFromValue(request.m_params[0]);
            const CMutableTransaction& utx = *psbtx.unsigned_tx;

            UniValue result(UniValue::VOBJ);
            UniValue tx_univ(UniValue::VOBJ);
            TransactionToJson(CTransaction(utx), uint256(), tx_univ, false);
            result.pushKV("tx", tx_univ);
            result.pushKV("unknown", UnknownRecordsJson(psbtx.unknown));

            CAmount total_in = 0;
            bool have_all_utxos = true;
            UniValue inputs(UniValue::VARR);
            for (unsigned int i = 0; i < psbtx.inputs.size(); ++i) {
                inputs.push_back(PsbtInputJson(psbtx.inputs[i], utx.vin[i], total_in, have_all_utxos));
            }
            result.pushKV("inputs", inputs);

            CAmount output_value = 0;
            UniValue outputs(UniValue::VARR);
            for (unsigned int i = 0; i < psbtx.outputs.size(); ++i) {
                outputs.push_back(PsbtOutputJson(psbtx.outputs[i], utx.vout[i], output_value, have_all_utxos));
            }
            result.pushKV("outputs", outputs);
            if (have_all_utxos) result.pushKV("fee", AmountToUniValue(total_in - output_value));
            return result;
        },
    };
}

RPCHelpMan combinepsbt()
{
    return RPCHelpMan{
        "combinepsbt",
        "\nCombine multiple partially signed transactions into one transaction.\n"
        "Implements the Combiner role.\n",
        {
            {"txs", ArgType::ARR, ArgOpt::REQUIRED, "The base64 strings of partially signed transactions", {
                {"psbt", ArgType::TEXT, ArgOpt::OPTIONAL_MARKED, "A base64 string of a PSBT"},
            }},
        },
        RPCResult{ResType::TEXT, "", "The base64-encoded partially signed transaction"},
        RPCExampleText{CliHelpExample("combinepsbt", R"('["mybase64_1", "mybase64_2", "mybase64_3"]')")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VARR}, true);
            const UniValue& txs = request.m_params[0].get_array();
            if (txs.empty()) throw RpcErrorObject(RPC_INVALID_PARAMETER, "Parameter 'txs' cannot be empty");
            const std::vector<PartiallySignedTransaction> psbtxs = PsbtsFromArray(txs);
            PartiallySignedTransaction merged_psbt;
            const TransactionError error = MergePSBTList(merged_psbt, psbtxs);
            if (error != TransactionError::OK) throw RpcErrorFromTxError(error);
            return PsbtToBase64(merged_psbt);
        },
    };
}

RPCHelpMan finalizepsbt()
{
    return RPCHelpMan{
        "finalizepsbt",
        "Finalize the inputs of a PSBT. If the transaction is fully signed, it will produce a\n"
        "network serialized transaction which can be broadcast with sendrawtransaction. Otherwise a PSBT will be\n"
        "created which has the final_scriptSig and final_scriptWitness fields filled for inputs that are complete.\n"
        "Implements the Finalizer and Extractor roles.\n",
        {
            {"psbt", ArgType::TEXT, ArgOpt::REQUIRED, "A base64 string of a PSBT"},
            {"extract", ArgType::BOOLEAN, "true", "If true and the transaction is complete,\n"
             "                             extract and return the complete transaction in normal network serialization instead of the PSBT."},
        },
        RPCResult{ResType::OBJ, "", "", {
            {ResType::TEXT, "psbt", "The base64-encoded partially signed transaction if not extracted"},
            {ResType::HEX_TEXT, "hex", "The hex-encoded network transaction if extracted"},
            {ResType::BOOLEAN, "complete", "If the transaction has a complete set of signatures"},
        }},
        RPCExampleText{CliHelpExample("finalizepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VBOOL}, true);
            PartiallySignedTransaction psbtx = PsbtFromValue(request.m_params[0]);
            const bool extract = request.m_params[1].isNull() || request.m_params[1].get_bool();

            CMutableTransaction mtx;
            const bool complete = FinalizeAndExtractTx(psbtx, mtx);

            UniValue result(UniValue::VOBJ);
            if (complete && extract) {
                CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
                ss << mtx;
                result.pushKV("hex", BytesToHex(MakeUCharSpan(ss)));
            } else {
                result.pushKV("psbt", PsbtToBase64(psbtx));
            }
            result.pushKV("complete", complete);
            return result;
        },
    };
}

RPCHelpMan createpsbt()
{
    return RPCHelpMan{
        "createpsbt",
        "\nCreates a transaction in the Partially Signed Transaction format.\n"
        "Implements the Creator role.\n",
        CREATE_TX_ARGS,
        RPCResult{ResType::TEXT, "", "The resulting raw transaction (base64-encoded string)"},
        RPCExampleText{CliHelpExample("createpsbt", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            return PsbtToBase64(PartiallySignedTransaction(TransactionFromCreateArgs(request.m_params)));
        },
    };
}

RPCHelpMan converttopsbt()
{
    return RPCHelpMan{
        "converttopsbt",
        "\nConverts a network serialized transaction to a PSBT. This should be used only with createrawtransaction and fundrawtransaction\n"
        "createpsbt and walletcreatefundedpsbt should be used for new applications.\n",
        {
            {"hexstring", ArgType::HEX_TEXT, ArgOpt::REQUIRED, "The hex string of a raw transaction"},
            {"permitsigdata", ArgType::BOOLEAN, "false", "If true, any signatures in the input will be discarded and conversion\n"
             "                              will continue. If false, RPC will fail if any signatures are present."},
            {"iswitness", ArgType::BOOLEAN, "depends on heuristic tests", "Whether the transaction hex is a serialized witness transaction.\n"
             "If iswitness is not present, heuristic tests will be used in decoding.\n"
             "If true, only witness deserialization will be tried.\n"
             "If false, only non-witness deserialization will be tried.\n"
             "This boolean should reflect whether the transaction has inputs\n"
             "(e.g. fully valid, or on-chain transactions), if known by the caller."},
        },
        RPCResult{ResType::TEXT, "", "The resulting raw transaction (base64-encoded string)"},
        RPCExampleText{
            "\nCreate a transaction\n" +
            CliHelpExample("createrawtransaction", "\"[{\\\"txid\\\":\\\"myid\\\",\\\"vout\\\":0}]\" \"[{\\\"data\\\":\\\"00010203\\\"}]\"") +
            "\nConvert the transaction to a PSBT\n" +
            CliHelpExample("converttopsbt", "\"rawtransaction\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VBOOL, UniValue::VBOOL}, true);
            const bool permitsigdata = request.m_params[1].isNull() ? false : request.m_params[1].get_bool();
            CMutableTransaction tx;
            if (!DecodeInAllowedForms(tx, request.m_params[0].get_str(), request.m_params[2])) {
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "TX decode failed");
            }
            for (CTxIn& input : tx.vin) {
                if ((!input.scriptSig.empty() || !input.scriptWitness.IsEmpty()) && !permitsigdata) {
                    throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "Inputs must not have scriptSigs and scriptWitnesses");
                }
                input.scriptSig.clear();
                input.scriptWitness.SetNull();
            }
            return PsbtToBase64(PartiallySignedTransaction(tx));
        },
    };
}

RPCHelpMan utxoupdatepsbt()
{
    return RPCHelpMan{
        "utxoupdatepsbt",
        "\nUpdates all segwit inputs and outputs in a PSBT with data from output descriptors, the UTXO set or the mempool.\n",
        {
            {"psbt", ArgType::TEXT, ArgOpt::REQUIRED, "A base64 string of a PSBT"},
            {"descriptors", ArgType::ARR, ArgOpt::OPTIONAL_UNMARKED, "An array of either strings or objects", {
                {"", ArgType::TEXT, ArgOpt::OPTIONAL_MARKED, "An output descriptor"},
                {"", ArgType::OBJ, ArgOpt::OPTIONAL_MARKED, "An object with an output descriptor and extra information", {
                    {"desc", ArgType::TEXT, ArgOpt::REQUIRED, "An output descriptor"},
                    {"range", ArgType::INDEX_RANGE, "1000", "Up to what index HD chains should be explored (either end or [begin,end])"},
                }},
            }},
        },
        RPCResult{ResType::TEXT, "", "The base64-encoded partially signed transaction with inputs updated"},
        RPCExampleText{CliHelpExample("utxoupdatepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR, UniValue::VARR}, true);
            PartiallySignedTransaction psbtx = PsbtFromValue(request.m_params[0]);

            FlatSigningProvider provider;
            if (!request.m_params[1].isNull()) {
                const UniValue& descs = request.m_params[1].get_array();
                for (size_t i = 0; i < descs.size(); ++i) ExpandDescriptorSpec(descs[i], provider);
            }
            // Descriptors may carry private keys: this command never signs.
            const HidingSigningProvider public_provider(&provider, /*hide_secret=*/true, /*hide_origin=*/false);

            CCoinsView empty;
            CCoinsViewCache view(&empty);
            const CTxMemPool& pool = RequireMempool(request.m_context);
            LoadSpentCoins(view, empty, RequireChainman(request.m_context), pool, psbtx.unsigned_tx->vin);

            for (unsigned int i = 0; i < psbtx.unsigned_tx->vin.size(); ++i) {
                PSBTInputData& input = psbtx.inputs.at(i);
                if (input.non_witness_utxo || !input.witness_utxo.IsNull()) continue;
                const Coin& coin = view.CoinAt(psbtx.unsigned_tx->vin[i].prevout);
                if (IsSegwitSpendable(provider, coin.out.scriptPubKey)) input.witness_utxo = coin.out;
                // Adds scripts and key origins only: the provider holds no private keys.
                SignPSBTInputAt(public_provider, psbtx, i, SIGHASH_ALL, nullptr, false);
            }
            for (unsigned int i = 0; i < psbtx.unsigned_tx->vout.size(); ++i) {
                FillPSBTOutputData(public_provider, psbtx, i);
            }
            return PsbtToBase64(psbtx);
        },
    };
}

RPCHelpMan joinpsbts()
{
    return RPCHelpMan{
        "joinpsbts",
        "\nJoins multiple distinct PSBTs with different inputs and outputs into one PSBT with inputs and outputs from all of the PSBTs\n"
        "No input in any of the PSBTs can be in more than one of the PSBTs.\n",
        {
            {"txs", ArgType::ARR, ArgOpt::REQUIRED, "The base64 strings of partially signed transactions", {
                {"psbt", ArgType::TEXT, ArgOpt::REQUIRED, "A base64 string of a PSBT"},
            }},
        },
        RPCResult{ResType::TEXT, "", "The base64-encoded partially signed transaction"},
        RPCExampleText{CliHelpExample("joinpsbts", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VARR}, true);
            const UniValue& txs = request.m_params[0].get_array();
            if (txs.size() <= 1) throw RpcErrorObject(RPC_INVALID_PARAMETER, "At least two PSBTs are required to join PSBTs.");

            uint32_t best_version = 1;
            uint32_t best_locktime = 0xffffffff;
            std::vector<PartiallySignedTransaction> psbtxs = PsbtsFromArray(txs);
            for (const PartiallySignedTransaction& psbtx : psbtxs) {
                const CMutableTransaction& utx = *psbtx.unsigned_tx;
                best_version = std::max(best_version, static_cast<uint32_t>(utx.nVersion));
                best_locktime = std::min(best_locktime, utx.nLockTime);
            }

            CMutableTransaction joined_tx;
            joined_tx.nVersion = static_cast<int32_t>(best_version);
            joined_tx.nLockTime = best_locktime;
            PartiallySignedTransaction merged_psbt(joined_tx);
            for (PartiallySignedTransaction& psbtx : psbtxs) {
                for (unsigned int i = 0; i < psbtx.unsigned_tx->vin.size(); ++i) {
                    if (!merged_psbt.AddInputRecord(psbtx.unsigned_tx->vin[i], psbtx.inputs[i])) {
                        throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                             strprintf("Input %s:%d exists in multiple PSBTs",
                                                       psbtx.unsigned_tx->vin[i].prevout.hash.ToHexText(), psbtx.unsigned_tx->vin[i].prevout.n));
                    }
                }
                for (unsigned int i = 0; i < psbtx.unsigned_tx->vout.size(); ++i) {
                    merged_psbt.AddOutputRecord(psbtx.unsigned_tx->vout[i], psbtx.outputs[i]);
                }
                merged_psbt.unknown.insert(psbtx.unknown.begin(), psbtx.unknown.end());
            }

            // Random order, so that the joined parts cannot be told apart by position.
            auto shuffled = [](size_t n) {
                std::vector<size_t> order(n);
                for (size_t k = 0; k < n; ++k) order[k] = k;
                FastRandomContext rng;
                for (size_t k = 0; k < n; ++k) {
                    const size_t r = n - k;
                    if (r <= 1) continue;
                    const size_t j = rng.randrange(r);
                    if (j) std::swap(order[k], order[k + j]);
                }
                return order;
            };
            const std::vector<size_t> input_order = shuffled(merged_psbt.inputs.size());
            const std::vector<size_t> output_order = shuffled(merged_psbt.outputs.size());

            PartiallySignedTransaction shuffled_psbt(CMutableTransaction{});
            shuffled_psbt.unsigned_tx->nVersion = merged_psbt.unsigned_tx->nVersion;
            shuffled_psbt.unsigned_tx->nLockTime = merged_psbt.unsigned_tx->nLockTime;
            for (size_t i : input_order) shuffled_psbt.AddInputRecord(merged_psbt.unsigned_tx->vin[i], merged_psbt.inputs[i]);
            for (size_t i : output_order) shuffled_psbt.AddOutputRecord(merged_psbt.unsigned_tx->vout[i], merged_psbt.outputs[i]);
            shuffled_psbt.unknown.insert(merged_psbt.unknown.begin(), merged_psbt.unknown.end());
            return PsbtToBase64(shuffled_psbt);
        },
    };
}

RPCHelpMan analyzepsbt()
{
    return RPCHelpMan{
        "analyzepsbt",
        "\nAnalyzes and provides information about the current status of a PSBT and its inputs\n",
        {
            {"psbt", ArgType::TEXT, ArgOpt::REQUIRED, "A base64 string of a PSBT"},
        },
        RPCResult{ResType::OBJ, "", "", {
            {ResType::ARR, "inputs", true, "", {
                {ResType::OBJ, "", "", {
                    {ResType::BOOLEAN, "has_utxo", "Whether a UTXO is provided"},
                    {ResType::BOOLEAN, "is_final", "Whether the input is finalized"},
                    {ResType::OBJ, "missing", true, "Things that are missing that are required to complete this input", {
                        {ResType::ARR, "pubkeys", true, "", {
                            {ResType::HEX_TEXT, "keyid", "Public key ID, hash160 of the public key, of a public key whose BIP 32 derivation path is missing"},
                        }},
                        {ResType::ARR, "signatures", true, "", {
                            {ResType::HEX_TEXT, "keyid", "Public key ID, hash160 of the public key, of a public key whose signature is missing"},
                        }},
                        {ResType::HEX_TEXT, "redeemscript", true, "Hash160 of the redeemScript that is missing"},
                        {ResType::HEX_TEXT, "witnessscript", true, "SHA256 of the witnessScript that is missing"},
                    }},
                    {ResType::TEXT, "next", true, "Role of the next person that this input needs to go to"},
                }},
            }},
            {ResType::NUMBER, "estimated_vsize", true, "Estimated vsize of the final signed transaction"},
            {ResType::AMOUNT_NUMBER, "estimated_feerate", true, "Estimated feerate of the final signed transaction in VN/kB. Shown only if all UTXO slots in the PSBT have been filled"},
            {ResType::AMOUNT_NUMBER, "fee", true, "The transaction fee paid. Shown only if all UTXO slots in the PSBT have been filled"},
            {ResType::TEXT, "next", "Role of the next person that this psbt needs to go to"},
            {ResType::TEXT, "error", true, "Error message (if there is one)"},
        }},
        RPCExampleText{CliHelpExample("analyzepsbt", "\"psbt\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            CheckParamTypes(request.m_params, {UniValue::VSTR});
            const PSBTAnalysis analysis = AnalyzePSBT(PsbtFromValue(request.m_params[0]));

            UniValue result(UniValue::VOBJ);
            UniValue inputs_result(UniValue::VARR);
            for (const PSBTInputStatus& input : analysis.input_states) {
                UniValue input_univ(UniValue::VOBJ);
                UniValue missing(UniValue::VOBJ);
                input_univ.pushKV("has_utxo", input.has_utxo);
                input_univ.pushKV("is_final", input.is_final);
                input_univ.pushKV("next", PSBTRoleName(input.next));

                if (!input.missing_pubkeys.empty()) {
                    UniValue missing_pubkeys_univ(UniValue::VARR);
                    for (const CKeyID& pubkey : input.missing_pubkeys) missing_pubkeys_univ.push_back(BytesToHex(pubkey));
                    missing.pushKV("pubkeys", missing_pubkeys_univ);
                }
                if (!input.missing_redeemscript.IsNull()) missing.pushKV("redeemscript", BytesToHex(input.missing_redeemscript));
                if (!input.missing_witnessscript.IsNull()) missing.pushKV("witnessscript", BytesToHex(input.missing_witnessscript));
                if (!input.missing_signatures.empty()) {
                    UniValue missing_sigs_univ(UniValue::VARR);
                    for (const CKeyID& pubkey : input.missing_signatures) missing_sigs_univ.push_back(BytesToHex(pubkey));
                    missing.pushKV("signatures", missing_sigs_univ);
                }
                if (!missing.getKeys().empty()) input_univ.pushKV("missing", missing);
                inputs_result.push_back(input_univ);
            }
            if (!inputs_result.empty()) result.pushKV("inputs", inputs_result);
            if (analysis.estimated_vsize) result.pushKV("estimated_vsize", static_cast<int64_t>(*analysis.estimated_vsize));
            if (analysis.estimated_feerate) result.pushKV("estimated_feerate", AmountToUniValue(analysis.estimated_feerate->GetFee(1000)));
            if (analysis.fee) result.pushKV("fee", AmountToUniValue(*analysis.fee));
            result.pushKV("next", PSBTRoleName(analysis.next));
            if (!analysis.error.empty()) result.pushKV("error", analysis.error);
            return result;
        },
    };
}

