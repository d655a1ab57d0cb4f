#include <core_io.h>

#include <amount.h>
#include <key_io.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/KernelList.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <streams.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/json_move.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <utility>

const std::map<unsigned char, std::string> SIGHASH_TYPE_NAMES = {
    {static_cast<unsigned char>(SIGHASH_ALL), std::string("ALL")},
    {static_cast<unsigned char>(SIGHASH_NONE), std::string("NONE")},
    {static_cast<unsigned char>(SIGHASH_SINGLE), std::string("SINGLE")},
    {static_cast<unsigned char>(SIGHASH_ALL | SIGHASH_ANYONECANPAY), std::string("ALL|ANYONECANPAY")},
    {static_cast<unsigned char>(SIGHASH_NONE | SIGHASH_ANYONECANPAY), std::string("NONE|ANYONECANPAY")},
    {static_cast<unsigned char>(SIGHASH_SINGLE | SIGHASH_ANYONECANPAY), std::string("SINGLE|ANYONECANPAY")},
};

UniValue AmountToUniValue(const CAmount amount)
{
    const bool sign = amount < 0;
    // Unsigned, so the most negative amount has a magnitude too.
    const uint64_t n_abs = sign ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    const uint64_t quotient = n_abs / COIN;
    const uint64_t remainder = n_abs % COIN;
    // As "%s%d.%08d", without a formatting stream: this runs for every output of a decoded block.
    std::string fraction = std::to_string(remainder);
    fraction.insert(0, 8 - fraction.size(), '0');
    return UniValue(UniValue::VNUM, (sign ? "-" : "") + std::to_string(quotient) + "." + fraction);
}

std::string SighashTypeName(int type)
{
    const auto it = SIGHASH_TYPE_NAMES.find(static_cast<unsigned char>(type));
    if (it == SIGHASH_TYPE_NAMES.end()) return "";
    return it->second;
}

std::string FormatScriptCompact(const CScript& script)
{
    std::string ret;
    CScript::const_iterator it = script.begin();
    opcodetype op;
    while (it != script.end()) {
        const CScript::const_iterator it2 = it;
        std::vector<unsigned char> vch;
        if (script.GetOp(it, op, vch)) {
            if (op == OP_0) {
                ret += "0 ";
                continue;
            } else if ((op >= OP_1 && op <= OP_16) || op == OP_1NEGATE) {
                ret += strprintf("%i ", op - OP_1NEGATE - 1);
                continue;
            } else if (op >= OP_NOP && op <= OP_NOP10) {
                const std::string str(OpcodeName(op));
                if (str.substr(0, 3) == std::string("OP_")) {
                    ret += str.substr(3, std::string::npos) + " ";
                    continue;
                }
            }
            if (vch.size() > 0) {
                ret += "0x" + BytesToHex(Span<const unsigned char>(&*it2, &*it - vch.size())) + " 0x" +
                       BytesToHex(Span<const unsigned char>(&*it - vch.size(), vch.size())) + " ";
            } else {
                ret += "0x" + BytesToHex(Span<const unsigned char>(&*it2, &*it)) + " ";
            }
            continue;
        }
        // A cut-short operation: show every remaining byte.
        ret += "0x" + BytesToHex(Span<const unsigned char>(&*it2, script.size() - (it2 - script.begin()))) + " ";
        break;
    }
    return ret.substr(0, ret.empty() ? ret.npos : ret.size() - 1);
}

std::string ScriptToAsmText(const CScript& script, const bool fAttemptSighashDecode)
{
    std::string str;
    opcodetype opcode;
    std::vector<unsigned char> vch;
    CScript::const_iterator pc = script.begin();
    while (pc < script.end()) {
        if (!str.empty()) {
            str += " ";
        }
        if (!script.GetOp(pc, opcode, vch)) {
            str += "[error]";
            return str;
        }
        if (0 <= opcode && opcode <= OP_PUSHDATA4) {
            if (vch.size() <= static_cast<std::vector<unsigned char>::size_type>(4)) {
                str += strprintf("%d", CScriptNum(vch, false).GetInt32Clamped());
            } else {
                // Data carriers are never decoded as signatures.
                if (fAttemptSighashDecode && !script.IsProvablyUnspendable()) {
                    std::string strSigHashDecode;
                    // Only well-encoded signatures with a named hash type are decoded;
                    // anything else could be data that merely looks like one.
                    if (CheckSigEncoding(vch, SCRIPT_VERIFY_STRICT_ENCODING, nullptr)) {
                        const unsigned char chSigHashType = vch.back();
                        const auto it = SIGHASH_TYPE_NAMES.find(chSigHashType);
                        if (it != SIGHASH_TYPE_NAMES.end()) {
                            strSigHashDecode = "[" + it->second + "]";
                            vch.pop_back(); // the hash-type byte is shown by name
                        }
                    }
                    str += BytesToHex(vch) + strSigHashDecode;
                } else {
                    str += BytesToHex(vch);
                }
            }
        } else {
            str += OpcodeName(opcode);
        }
    }
    return str;
}

std::string TransactionToHex(const CTransaction& tx, const int serializeFlags)
{
    CDataStream ssTx(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | serializeFlags);
    ssTx << tx;
    return BytesToHex(MakeUCharSpan(ssTx));
}

void ScriptToJson(const CScript& script, UniValue& out, bool include_address)
{
    out.pushKV("asm", ScriptToAsmText(script));
    out.pushKV("hex", BytesToHex(MakeUCharSpan(script)));

    std::vector<std::vector<unsigned char>> solns;
    const TxoutType type = ClassifyScript(script, solns);
    out.pushKV("type", GetTxnOutputType(type));

    CTxDestination address;
    if (include_address && DestinationFromScript(script, address) && type != TxoutType::PUBKEY) {
        out.pushKV("address", DestinationToString(address));
    }
}

void ScriptPubKeyToJson(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex)
{
    TxoutType type;
    std::vector<CTxDestination> addresses;
    int nRequired;

    out.pushKV("asm", ScriptToAsmText(scriptPubKey));
    if (fIncludeHex) out.pushKV("hex", BytesToHex(MakeUCharSpan(scriptPubKey)));

    if (!DestinationsFromScript(scriptPubKey, type, addresses, nRequired) || type == TxoutType::PUBKEY) {
        out.pushKV("type", GetTxnOutputType(type));
        return;
    }

    out.pushKV("reqSigs", JsonInt(nRequired));
    out.pushKV("type", GetTxnOutputType(type));

    UniValue a(UniValue::VARR);
    for (const CTxDestination& addr : addresses) {
        a.push_back(DestinationToString(addr));
    }
    PushKVMoved(out, "addresses", std::move(a));
}

void TransactionToJson(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, bool include_hex, int serialize_flags)
{
    entry.pushKV("txid", tx.GetHash().ToHexText());
    entry.pushKV("hash", tx.GetWitnessTxid().ToHexText());
    // A negative stored version shows as its unsigned value.
    entry.pushKV("version", JsonInt(static_cast<uint32_t>(tx.nVersion)));
    entry.pushKV("size", JsonInt(static_cast<int64_t>(::GetSerializeSize(tx, PROTOCOL_VERSION))));
    const int64_t weight = TransactionWeight(tx);
    entry.pushKV("vsize", JsonInt((weight + 3) / 4));
    entry.pushKV("weight", JsonInt(weight));
    entry.pushKV("locktime", JsonInt(tx.nLockTime));

    UniValue vin(UniValue::VARR);
    for (const CTxInput& input : tx.GetAllInputs()) {
        UniValue in(UniValue::VOBJ);
        in.pushKV("ismweb", input.IsMWEB());
        if (input.IsMWEB()) {
            in.pushKV("output_id", input.ToMWEB().ToHex());
            PushBackMoved(vin, std::move(in));
            continue;
        }

        const CTxIn& txin = input.GetTxIn();
        if (tx.IsCoinBase()) {
            in.pushKV("coinbase", BytesToHex(MakeUCharSpan(txin.scriptSig)));
        } else {
            in.pushKV("txid", txin.prevout.hash.ToHexText());
            in.pushKV("vout", JsonInt(txin.prevout.n));
            UniValue o(UniValue::VOBJ);
            o.pushKV("asm", ScriptToAsmText(txin.scriptSig, true));
            o.pushKV("hex", BytesToHex(MakeUCharSpan(txin.scriptSig)));
            PushKVMoved(in, "scriptSig", std::move(o));
        }
        if (!txin.scriptWitness.IsEmpty()) {
            UniValue txinwitness(UniValue::VARR);
            for (const auto& item : txin.scriptWitness.stack) {
                txinwitness.push_back(BytesToHex(item));
            }
            PushKVMoved(in, "txinwitness", std::move(txinwitness));
        }
        in.pushKV("sequence", JsonInt(txin.nSequence));
        PushBackMoved(vin, std::move(in));
    }
    PushKVMoved(entry, "vin", std::move(vin));

    UniValue vout(UniValue::VARR);
    int64_t n = 0;
    for (const CTxOutput& output : tx.GetAllOutputs()) {
        UniValue out(UniValue::VOBJ);
        out.pushKV("ismweb", output.IsMWEB());
        if (output.IsMWEB()) {
            out.pushKV("output_id", output.ToMWEB().ToHex());
        } else {
            const CTxOut& txout = output.GetTxOut();
            out.pushKV("value", AmountToUniValue(txout.nValue));
            out.pushKV("n", JsonInt(n++));
            UniValue o(UniValue::VOBJ);
            ScriptPubKeyToJson(txout.scriptPubKey, o, true);
            PushKVMoved(out, "scriptPubKey", std::move(o));
        }
        PushBackMoved(vout, std::move(out));
    }
    PushKVMoved(entry, "vout", std::move(vout));

    if (tx.HasMWEBTransaction()) {
        UniValue vkern(UniValue::VARR);
        for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
            UniValue kern(UniValue::VOBJ);
            kern.pushKV("kernel_id", kernel.GetKernelID().ToHex());
            kern.pushKV("fee", AmountToUniValue(kernel.GetFee().value_or(0)));
            kern.pushKV("pegin", AmountToUniValue(kernel.GetPegIn().value_or(0)));
            UniValue pegouts(UniValue::VARR);
            for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
                UniValue uni_pegout(UniValue::VOBJ);
                uni_pegout.pushKV("value", AmountToUniValue(pegout.GetAmount()));
                UniValue pegout_spk(UniValue::VOBJ);
                ScriptPubKeyToJson(pegout.GetScriptPubKey(), pegout_spk, true);
                PushKVMoved(uni_pegout, "scriptPubKey", std::move(pegout_spk));
                PushBackMoved(pegouts, std::move(uni_pegout));
            }
            PushKVMoved(kern, "pegout", std::move(pegouts));
            PushBackMoved(vkern, std::move(kern));
        }
        PushKVMoved(entry, "vkern", std::move(vkern));
    }

    if (!hashBlock.IsNull()) {
        entry.pushKV("blockhash", hashBlock.ToHexText());
    }

    if (include_hex) {
        entry.pushKV("hex", TransactionToHex(tx, serialize_flags));
    }
}

void MwebHeaderToJson(const mw::Header& header, UniValue& out)
{
    out.pushKV("hash", header.GetHash().ToHex());
    out.pushKV("height", header.GetHeight());
    out.pushKV("kernel_offset", header.GetKernelOffset().ToHex());
    out.pushKV("stealth_offset", header.GetStealthOffset().ToHex());
    out.pushKV("num_kernels", header.GetNumKernels());
    out.pushKV("num_txos", header.GetNumTXOs());
    out.pushKV("kernel_root", header.GetKernelRoot().ToHex());
    out.pushKV("output_root", header.GetOutputRoot().ToHex());
    out.pushKV("leaf_root", header.GetLeafsetRoot().ToHex());
}

UniValue MwebInputToJson(const Input& input)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("output_id", input.GetOutputID().ToHex());
    obj.pushKV("commit", input.GetCommitment().ToHex());
    obj.pushKV("output_pubkey", input.GetOutputPubKey().ToHex());
    if (input.GetInputPubKey()) obj.pushKV("input_pubkey", input.GetInputPubKey()->ToHex());
    if (!input.GetExtraData().empty()) obj.pushKV("extra_data", BytesToHex(input.GetExtraData()));
    obj.pushKV("sig", input.GetSignature().ToHex());
    return obj;
}

UniValue MwebOutputToJson(const Output& output)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("output_id", output.GetOutputID().ToHex());
    obj.pushKV("commit", output.GetCommitment().ToHex());
    obj.pushKV("sender_pubkey", output.GetSenderPubKey().ToHex());
    obj.pushKV("receiver_pubkey", output.GetReceiverPubKey().ToHex());
    obj.pushKV("range_proof", BytesToHex(output.GetRangeProof()->vec()));
    const std::vector<uint8_t> message = output.GetOutputMessage().Serialized();
    obj.pushKV("message", BytesToHex(message));
    return obj;
}

UniValue MwebKernelToJson(const Kernel& kernel)
{
    UniValue obj(UniValue::VOBJ);
    obj.pushKV("kernel_id", kernel.GetKernelID().ToHex());
    obj.pushKV("features", kernel.GetFeatures());
    obj.pushKV("commit", kernel.GetCommitment().ToHex());
    obj.pushKV("fee", kernel.GetFee().value_or(0));
    obj.pushKV("lock_height", kernel.GetLockHeight().value_or(0));
    obj.pushKV("excess", kernel.GetExcess().ToHex());
    obj.pushKV("signature", kernel.GetSignature().ToHex());
    if (!kernel.GetExtraData().empty()) obj.pushKV("extra_data", BytesToHex(kernel.GetExtraData()));
    return obj;
}

UniValue MwebBlockToJson(const mw::Block& block, bool details)
{
    UniValue out(UniValue::VOBJ);
    MwebHeaderToJson(*block.GetHeader(), out);

    UniValue inputs(UniValue::VARR);
    for (const Input& input : block.GetInputs()) {
        PushBackMoved(inputs, details ? MwebInputToJson(input) : UniValue(input.GetOutputID().ToHex()));
    }
    UniValue outputs(UniValue::VARR);
    for (const Output& output : block.GetOutputs()) {
        PushBackMoved(outputs, details ? MwebOutputToJson(output) : UniValue(output.GetOutputID().ToHex()));
    }
    UniValue kernels(UniValue::VARR);
    for (const Kernel& kernel : block.GetKernels()) {
        PushBackMoved(kernels, details ? MwebKernelToJson(kernel) : UniValue(kernel.GetExcess().ToHex()));
    }

    PushKVMoved(out, "inputs", std::move(inputs));
    PushKVMoved(out, "outputs", std::move(outputs));
    PushKVMoved(out, "kernels", std::move(kernels));
    return out;
}
