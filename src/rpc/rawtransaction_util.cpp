#include <rpc/rawtransaction_util.h>

#include <amount.h>
#include <coins.h>
#include <core_io.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <rpc/util.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <tinyformat.h>
#include <univalue.h>
#include <util/rbf.h>
#include <util/strencodings.h>

#include <cstdint>
#include <limits>
#include <set>

CMutableTransaction BuildRawTransaction(const UniValue& inputs_in, const UniValue& outputs_in, const UniValue& locktime, bool rbf)
{
    if (outputs_in.isNull()) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, output argument must be non-null");
    }

    UniValue inputs;
    if (inputs_in.isNull()) {
        inputs = UniValue::VARR;
    } else {
        inputs = inputs_in.get_array();
    }

    const bool outputs_is_obj = outputs_in.isObject();
    UniValue outputs = outputs_is_obj ? outputs_in.get_obj() : outputs_in.get_array();

    CMutableTransaction rawTx;

    if (!locktime.isNull()) {
        const int64_t nLockTime = locktime.get_int64();
        if (nLockTime < 0 || nLockTime > std::numeric_limits<uint32_t>::max()) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, locktime out of range");
        }
        rawTx.nLockTime = static_cast<uint32_t>(nLockTime);
    }

    for (unsigned int idx = 0; idx < inputs.size(); idx++) {
        const UniValue& input = inputs[idx];
        const UniValue& o = input.get_obj();

        const uint256 txid = HashFromObjectKey(o, "txid");

        const UniValue& vout_v = find_value(o, "vout");
        if (!vout_v.isNum()) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, missing vout key");
        }
        const int nOutput = vout_v.get_int();
        if (nOutput < 0) {
            throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, vout cannot be negative");
        }

        uint32_t nSequence;
        if (rbf) {
            nSequence = 0xfffffffd;
        } else if (rawTx.nLockTime) {
            nSequence = 0xfffffffe;
        } else {
            nSequence = 0xffffffff;
        }

        // An explicit sequence number overrides the default.
        const UniValue& sequenceObj = find_value(o, "sequence");
        if (sequenceObj.isNum()) {
            const int64_t seqNr64 = sequenceObj.get_int64();
            if (seqNr64 < 0 || seqNr64 > 0xffffffffLL) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, sequence number is out of range");
            }
            nSequence = static_cast<uint32_t>(seqNr64);
        }

        rawTx.vin.emplace_back(COutPoint(txid, nOutput), CScript(), nSequence);
    }

    if (!outputs_is_obj) {
        // Merge the array of one-key objects into one object, keys in order.
        const UniValue outputs_array = outputs;
        outputs = UniValue::VOBJ;
        for (size_t i = 0; i < outputs_array.size(); ++i) {
            const UniValue& output = outputs_array[i];
            if (!output.isObject()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, key-value pair not an object as expected");
            }
            if (output.size() != 1) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, key-value pair must contain exactly one key");
            }
            outputs.pushKVs(output);
        }
    }

    std::set<CTxDestination> destinations;
    bool has_data = false;

    for (const std::string& name_ : outputs.getKeys()) {
        if (name_ == "data") {
            if (has_data) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter, duplicate key: data");
            }
            has_data = true;
            const std::vector<unsigned char> data = HexBytesFromValue(outputs[name_].getValStr(), "Data");
            CScript script;
            script << OP_RETURN;
            script.AppendPushData(data);
            rawTx.vout.emplace_back(0, script);
        } else {
            const CTxDestination destination = StringToDestination(name_);
            if (!IsValidDestination(destination)) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, std::string("Invalid Vorn address: ") + name_);
            }
            // A stealth address has no output script: a transparent output
            // paying it would have an empty script, spendable by anyone.
            if (std::holds_alternative<StealthAddress>(destination)) {
                throw RpcErrorObject(RPC_INVALID_ADDRESS_OR_KEY, std::string("MWEB address cannot receive a transparent output: ") + name_);
            }
            if (!destinations.insert(destination).second) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, std::string("Invalid parameter, duplicated address: ") + name_);
            }
            const CScript scriptPubKey = ScriptForDestination(destination);
            const CAmount nAmount = ParseAmountValue(outputs[name_]);
            rawTx.vout.emplace_back(nAmount, scriptPubKey);
        }
    }

    if (rbf && rawTx.vin.size() > 0 && !TxSignalsReplaceability(CTransaction(rawTx))) {
        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid parameter combination: Sequence number(s) contradict replaceable option");
    }

    return rawTx;
}

namespace {

/** One error object for an input that did not sign. */
UniValue TxInErrorToJSON(const CTxIn& txin, const std::string& strMessage)
{
    UniValue entry(UniValue::VOBJ);
    entry.pushKV("txid", txin.prevout.hash.ToText());
    entry.pushKV("vout", static_cast<uint64_t>(txin.prevout.n));
    UniValue witness(UniValue::VARR);
    for (const auto& item : txin.scriptWitness.stack) {
        witness.push_back(BytesToHex(item));
    }
    entry.pushKV("witness", witness);
    entry.pushKV("scriptSig", BytesToHex(Span<const unsigned char>(txin.scriptSig.data(), txin.scriptSig.size())));
    entry.pushKV("sequence", static_cast<uint64_t>(txin.nSequence));
    entry.pushKV("error", strMessage);
    return entry;
}

} // namespace

void LoadPrevoutsIntoCoins(const UniValue& prevTxsUnival, FillableSigningProvider* keystore, std::map<COutPoint, Coin>& coins)
{
    if (prevTxsUnival.isNull()) return;
    const UniValue& prevTxs = prevTxsUnival.get_array();
    for (unsigned int idx = 0; idx < prevTxs.size(); ++idx) {
        const UniValue& p = prevTxs[idx];
        if (!p.isObject()) {
            throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "expected object with {\"txid'\",\"vout\",\"scriptPubKey\"}");
        }

        const UniValue& prevOut = p.get_obj();

        CheckObjectKeyTypes(prevOut,
                            {
                                {"scriptPubKey", ExpectedJsonType(UniValue::VSTR)},
                                {"txid", ExpectedJsonType(UniValue::VSTR)},
                                {"vout", ExpectedJsonType(UniValue::VNUM)},
                            });

        const uint256 txid = HashFromObjectKey(prevOut, "txid");

        const int nOut = find_value(prevOut, "vout").get_int();
        if (nOut < 0) {
            throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, "vout cannot be negative");
        }

        const COutPoint out(txid, nOut);
        const std::vector<unsigned char> pkData(HexBytesFromObjectKey(prevOut, "scriptPubKey"));
        const CScript scriptPubKey(pkData.begin(), pkData.end());

        {
            auto coin = coins.find(out);
            if (coin != coins.end() && !coin->second.IsSpent() && coin->second.out.scriptPubKey != scriptPubKey) {
                std::string err("Previous output scriptPubKey mismatch:\n");
                err = err + ScriptToAsmText(coin->second.out.scriptPubKey) + "\nvs:\n" + ScriptToAsmText(scriptPubKey);
                throw RpcErrorObject(RPC_DESERIALIZATION_ERROR, err);
            }
            Coin newcoin;
            newcoin.out.scriptPubKey = scriptPubKey;
            newcoin.out.nValue = MAX_MONEY;
            if (prevOut.exists("amount")) {
                newcoin.out.nValue = ParseAmountValue(find_value(prevOut, "amount"));
            }
            newcoin.nHeight = 1;
            coins[out] = std::move(newcoin);
        }

        // Register the redeem and witness scripts of a script-hash output.
        const bool is_p2sh = scriptPubKey.IsP2SHScript();
        const bool is_p2wsh = scriptPubKey.IsP2WSHScript();
        if (keystore && (is_p2sh || is_p2wsh)) {
            CheckObjectKeyTypes(prevOut,
                                {
                                    {"redeemScript", ExpectedJsonType(UniValue::VSTR)},
                                    {"witnessScript", ExpectedJsonType(UniValue::VSTR)},
                                },
                                true);
            const UniValue rs = find_value(prevOut, "redeemScript");
            const UniValue ws = find_value(prevOut, "witnessScript");
            if (rs.isNull() && ws.isNull()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, "Missing redeemScript/witnessScript");
            }

            // The witness script is the one spent; its witness form may stand behind a script hash.
            const UniValue& script_value = ws.isNull() ? rs : ws;
            const std::vector<unsigned char> scriptData(HexBytesFromValue(script_value, ws.isNull() ? "redeemScript" : "witnessScript"));
            const CScript script(scriptData.begin(), scriptData.end());
            keystore->AddCScript(script);
            const CScript witness_output_script = ScriptForDestination(WitnessV0ScriptHash(script));
            keystore->AddCScript(witness_output_script);

            if (!ws.isNull() && !rs.isNull()) {
                // When both are given and differ, the redeem script must be the witness form.
                if (ws.get_str() != rs.get_str()) {
                    const std::vector<unsigned char> redeemScriptData(HexBytesFromValue(rs, "redeemScript"));
                    const CScript redeemScript(redeemScriptData.begin(), redeemScriptData.end());
                    if (redeemScript != witness_output_script) {
                        throw RpcErrorObject(RPC_INVALID_PARAMETER, "redeemScript does not correspond to witnessScript");
                    }
                }
            }

            if (is_p2sh) {
                const CTxDestination p2sh{ScriptHash(script)};
                const CTxDestination p2sh_p2wsh{ScriptHash(witness_output_script)};
                if (scriptPubKey == ScriptForDestination(p2sh)) {
                    // A plain script hash.
                } else if (scriptPubKey == ScriptForDestination(p2sh_p2wsh)) {
                    // A witness script hash behind a script hash.
                } else {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
                }
            } else if (is_p2wsh) {
                const CTxDestination p2wsh{WitnessV0ScriptHash(script)};
                if (scriptPubKey != ScriptForDestination(p2wsh)) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER, "redeemScript/witnessScript does not match scriptPubKey");
                }
            }
        }
    }
}

void SignRawTxAndReport(CMutableTransaction& mtx, const SigningProvider* keystore, const std::map<COutPoint, Coin>& coins, const UniValue& hashType, UniValue& result)
{
    const int nHashType = SighashFromJson(hashType);
    std::map<int, std::string> input_errors;
    const bool complete = SignAllInputs(mtx, keystore, coins, nHashType, input_errors);
    SigningResultToJson(mtx, complete, coins, input_errors, result);
}

void SigningResultToJson(const CMutableTransaction& mtx, bool complete, const std::map<COutPoint, Coin>& coins, const std::map<int, std::string>& input_errors, UniValue& result)
{
    UniValue vErrors(UniValue::VARR);
    for (const auto& err_pair : input_errors) {
        if (err_pair.second == "Missing amount") {
            // An unknown amount is an argument error, not a signing failure.
            throw RpcErrorObject(RPC_TYPE_ERROR, strprintf("Missing amount for %s", coins.at(mtx.vin.at(err_pair.first).prevout).out.ToDebugString()));
        }
        vErrors.push_back(TxInErrorToJSON(mtx.vin.at(err_pair.first), err_pair.second));
    }

    result.pushKV("hex", TransactionToHex(CTransaction(mtx)));
    result.pushKV("complete", complete);
    if (!vErrors.empty()) {
        if (result.exists("errors")) {
            vErrors.push_backV(result["errors"].getValues());
        }
        result.pushKV("errors", vErrors);
    }
}

RPCResult SigningResultDescription()
{
    using ResType = RPCResult::Type;
    return RPCResult{ResType::OBJ, "", "", {
        {ResType::HEX_TEXT, "hex", "The hex-encoded raw transaction with signature(s)"},
        {ResType::BOOLEAN, "complete", "If the transaction has a complete set of signatures"},
        {ResType::ARR, "errors", true, "Script verification errors (if there are any)", {
            {ResType::OBJ, "", "", {
                {ResType::HEX_TEXT, "txid", "The hash of the referenced, previous transaction"},
                {ResType::NUMBER, "vout", "The index of the output to spent and used as input"},
                {ResType::HEX_TEXT, "scriptSig", "The hex-encoded signature script"},
                {ResType::NUMBER, "sequence", "Script sequence number"},
                {ResType::TEXT, "error", "Verification or signing error related to the input"},
            }},
        }},
    }};
}
