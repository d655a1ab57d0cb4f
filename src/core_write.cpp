/*
 * Renders scripts, transactions and MWEB headers, blocks and items as text or JSON. The JSON
 * layout of a transaction, header, block or item sits in a template over a Writer, so one body
 * serves both JsonTextWriter and JsonTreeWriter and their output keeps the same keys and order.
 * The functions that fill or return a UniValue mostly wrap a JsonTreeWriter around it and call the
 * matching template. Some templates write bare fields and expect the caller to have opened an
 * object, while others open and close their own, so check which kind you are calling before
 * nesting them.
 */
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
#include <util/json_writer.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <utility>

// Keyed by the whole hash-type byte, not by separate flag bits: 0x81 finds "ALL|ANYONECANPAY",
// while a byte with an extra bit set finds nothing. ScriptToAsmText relies on such a miss to leave
// the byte in the hex.
const std::map<unsigned char, std::string> SIGHASH_TYPE_NAMES = {
    {static_cast<unsigned char>(SIGHASH_ALL), std::string("ALL")},
    {static_cast<unsigned char>(SIGHASH_NONE), std::string("NONE")},
    {static_cast<unsigned char>(SIGHASH_SINGLE), std::string("SINGLE")},
    {static_cast<unsigned char>(SIGHASH_ALL | SIGHASH_ANYONECANPAY), std::string("ALL|ANYONECANPAY")},
    {static_cast<unsigned char>(SIGHASH_NONE | SIGHASH_ANYONECANPAY), std::string("NONE|ANYONECANPAY")},
    {static_cast<unsigned char>(SIGHASH_SINGLE | SIGHASH_ANYONECANPAY), std::string("SINGLE|ANYONECANPAY")},
};

// Gives an empty string for a type without a name. The cast keeps just the low byte, so 0x101 is
// named the same as 0x01.
std::string SighashTypeName(int type)
{
    const auto it = SIGHASH_TYPE_NAMES.find(static_cast<unsigned char>(type));
    if (it == SIGHASH_TYPE_NAMES.end()) return "";
    return it->second;
}

// Each operation appends one or two tokens, each followed by a space. Small numbers print in
// decimal and the NOP-to-NOP10 range prints by name without "OP_". Everything else prints as raw
// hex, so the exact push encoding stays visible.
std::string FormatScriptCompact(const CScript& script)
{
    std::string ret;
    CScript::const_iterator it = script.begin();
    opcodetype op;
    while (it != script.end()) {
        // GetOp moves it past the operation, so the start is kept here to print the opcode bytes
        // afterwards.
        const CScript::const_iterator it2 = it;
        std::vector<unsigned char> vch;
        if (script.GetOp(it, op, vch)) {
            if (op == OP_0) {
                ret += "0 ";
                continue;
            } else if ((op >= OP_1 && op <= OP_16) || op == OP_1NEGATE) {
                // OP_1NEGATE is 0x4f and OP_1 is 0x51, with one reserved opcode between them,
                // hence the extra 1. OP_1 gives 0x51 - 0x4f - 1 = 1, OP_16 gives 16 and OP_1NEGATE
                // gives -1.
                ret += strprintf("%i ", op - OP_1NEGATE - 1);
                continue;
            } else if (op >= OP_NOP && op <= OP_NOP10) {
                const std::string str(OpcodeName(op));
                // A name without the prefix does not continue the loop; it falls through to the
                // hex form below.
                if (str.substr(0, 3) == std::string("OP_")) {
                    ret += str.substr(3, std::string::npos) + " ";
                    continue;
                }
            }
            if (vch.size() > 0) {
                // The pushed data is the tail of the operation, so stepping back vch.size() bytes
                // from it splits the opcode and length prefix from the payload. A two-byte push of
                // ab cd prints as "0x02 0xabcd", and an 80-byte OP_PUSHDATA1 starts with "0x4c50".
                ret += "0x" + BytesToHex(Span<const unsigned char>(&*it2, &*it - vch.size())) + " 0x" +
                       BytesToHex(Span<const unsigned char>(&*it - vch.size(), vch.size())) + " ";
            } else {
                ret += "0x" + BytesToHex(Span<const unsigned char>(&*it2, &*it)) + " ";
            }
            continue;
        }
        // A cut-short operation: show every remaining byte.
        ret += "0x" + BytesToHex(Span<const unsigned char>(&*it2, script.size() - (it2 - script.begin()))) + " ";
        // Once a push runs past the end there is no next operation boundary to resume from, and
        // the remaining bytes have already been printed.
        break;
    }
    // Drops the space left by the last token. An empty script stays an empty string.
    return ret.substr(0, ret.empty() ? ret.npos : ret.size() - 1);
}

// Tokens are separated by single spaces. Pushes print as a decimal number or as hex, and other
// opcodes print by name. The hash type of a signature is shown by name only if
// fAttemptSighashDecode is set.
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
            // The operations decoded before the bad one stay in the result, so the text ends in
            // "[error]" rather than being replaced by it.
            str += "[error]";
            return str;
        }
        // This range covers OP_0, direct pushes and the three OP_PUSHDATA forms. OP_0 leaves vch
        // empty and therefore prints as 0.
        if (0 <= opcode && opcode <= OP_PUSHDATA4) {
            if (vch.size() <= static_cast<std::vector<unsigned char>::size_type>(4)) {
                // The size test above matters because CScriptNum throws on more than four bytes by
                // default. Passing false accepts non-minimal encodings, so the bytes 01 80,
                // little-endian with a sign bit, print as -1.
                str += strprintf("%d", CScriptNum(vch, false).GetInt32Clamped());
            } else {
                // Data carriers are never decoded as signatures.
                if (fAttemptSighashDecode && !script.IsProvablyUnspendable()) {
                    std::string strSigHashDecode;
                    // Only well-encoded signatures with a named hash type are decoded;
                    // anything else could be data that merely looks like one.
                    if (CheckSigEncoding(vch, SCRIPT_VERIFY_STRICT_ENCODING, nullptr)) {
                        // This branch has more than four bytes in vch, so back() is valid even
                        // though CheckSigEncoding also accepts an empty signature.
                        const unsigned char chSigHashType = vch.back();
                        const auto it = SIGHASH_TYPE_NAMES.find(chSigHashType);
                        if (it != SIGHASH_TYPE_NAMES.end()) {
                            strSigHashDecode = "[" + it->second + "]";
                            vch.pop_back(); // the hash-type byte is shown by name
                        }
                    }
                    // A signature ending in 0x01 prints as hex without that byte, followed by
                    // "[ALL]". If no name was found, vch is untouched and the suffix is empty.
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
    // The flags travel inside the stream version, which is where the transaction serializer looks
    // for its options.
    CDataStream ssTx(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | serializeFlags);
    ssTx << tx;
    return BytesToHex(MakeUCharSpan(ssTx));
}

void ScriptToJson(const CScript& script, UniValue& out, bool include_address)
{
    out.pushKV("asm", ScriptToAsmText(script));
    out.pushKV("hex", BytesToHex(MakeUCharSpan(script)));

    std::vector<std::vector<unsigned char>> solns;
    // Only the returned type is used; solns exists because the call needs somewhere to put its
    // results.
    const TxoutType type = ClassifyScript(script, solns);
    out.pushKV("type", GetTxnOutputType(type));

    CTxDestination address;
    // A bare public key script gets no address, even when a destination can be derived from it.
    if (include_address && DestinationFromScript(script, address) && type != TxoutType::PUBKEY) {
        out.pushKV("address", DestinationToString(address));
    }
}

namespace {

/** AmountToUniValue's text. */
std::string AmountText(const CAmount amount)
{
    // The sign is kept apart from the digits because the whole part may be zero: -5 must become
    // "-0.00000005", and a quotient of 0 cannot carry the minus.
    const bool sign = amount < 0;
    // Unsigned, so the most negative amount has a magnitude too.
    const uint64_t n_abs = sign ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    const uint64_t quotient = n_abs / COIN;
    const uint64_t remainder = n_abs % COIN;
    // As "%s%d.%08d", without a formatting stream: this runs for every output of a decoded block.
    std::string fraction = std::to_string(remainder);
    // The remainder is below COIN, 100000000, so it has at most eight digits and the subtraction
    // cannot wrap. An amount of -150000000 splits into 1 and 50000000, giving "-1.50000000".
    fraction.insert(0, 8 - fraction.size(), '0');
    return (sign ? "-" : "") + std::to_string(quotient) + "." + fraction;
}

} // namespace

// Writes fields into an object the caller has already opened, which lets transaction outputs and
// peg-outs share it.
template <typename Writer>
void WriteScriptPubKeyFields(Writer& w, const CScript& scriptPubKey, bool include_hex)
{
    TxoutType type;
    std::vector<CTxDestination> addresses;
    int nRequired;

    w.Key("asm").String(ScriptToAsmText(scriptPubKey));
    if (include_hex) w.Key("hex").Hex(MakeUCharSpan(scriptPubKey));

    // Scripts without extractable destinations, and bare public keys, stop at the type. Keep reads
    // of nRequired and addresses below this return.
    if (!DestinationsFromScript(scriptPubKey, type, addresses, nRequired) || type == TxoutType::PUBKEY) {
        w.Key("type").String(GetTxnOutputType(type));
        return;
    }

    w.Key("reqSigs").Int(nRequired);
    w.Key("type").String(GetTxnOutputType(type));
    w.Key("addresses").BeginArray();
    for (const CTxDestination& addr : addresses) w.String(DestinationToString(addr));
    w.EndArray();
}

void ScriptPubKeyToJson(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex)
{
    JsonTreeWriter w(out);
    WriteScriptPubKeyFields(w, scriptPubKey, fIncludeHex);
}

// Expects an open object and adds fields to it without closing it. MWEB inputs and outputs appear
// in the same arrays as the ordinary ones, told apart by "ismweb".
template <typename Writer>
void WriteTransactionFields(Writer& w, const CTransaction& tx, const uint256& hashBlock, bool include_hex, int serialize_flags)
{
    // Hashes are displayed in the reverse of their stored byte order, hence ReversedHex here and
    // for the other uint256 values below.
    w.Key("txid").ReversedHex(MakeUCharSpan(tx.GetHash()));
    w.Key("hash").ReversedHex(MakeUCharSpan(tx.GetWitnessTxid()));
    // A negative stored version shows as its unsigned value.
    w.Key("version").Int(static_cast<uint32_t>(tx.nVersion));
    w.Key("size").Int(static_cast<int64_t>(::GetSerializeSize(tx, PROTOCOL_VERSION)));
    const int64_t weight = TransactionWeight(tx);
    // Rounds a quarter of the weight up: a weight of 561 gives 141, not 140.
    w.Key("vsize").Int((weight + 3) / 4);
    w.Key("weight").Int(weight);
    w.Key("locktime").Int(tx.nLockTime);

    w.Key("vin").BeginArray();
    for (const CTxInput& input : tx.GetAllInputs()) {
        w.BeginObject();
        w.Key("ismweb").Bool(input.IsMWEB());
        if (input.IsMWEB()) {
            w.Key("output_id").String(input.ToMWEB().ToHex());
            // The object must be closed before skipping ahead, or the next input would be nested
            // inside this one.
            w.EndObject();
            continue;
        }

        const CTxIn& txin = input.GetTxIn();
        if (tx.IsCoinBase()) {
            w.Key("coinbase").Hex(MakeUCharSpan(txin.scriptSig));
        } else {
            w.Key("txid").ReversedHex(MakeUCharSpan(txin.prevout.hash));
            w.Key("vout").Int(txin.prevout.n);
            w.Key("scriptSig").BeginObject();
            // Signatures are expected in input scripts, so hash-type decoding is switched on here;
            // output scripts use the plain form.
            w.Key("asm").String(ScriptToAsmText(txin.scriptSig, true));
            w.Key("hex").Hex(MakeUCharSpan(txin.scriptSig));
            w.EndObject();
        }
        if (!txin.scriptWitness.IsEmpty()) {
            w.Key("txinwitness").BeginArray();
            for (const auto& item : txin.scriptWitness.stack) w.Hex(MakeUCharSpan(item));
            w.EndArray();
        }
        w.Key("sequence").Int(txin.nSequence);
        w.EndObject();
    }
    w.EndArray();

    w.Key("vout").BeginArray();
    // Counts just the non-MWEB outputs. With an MWEB output between two ordinary ones, those two
    // are numbered 0 and 1.
    int64_t n = 0;
    for (const CTxOutput& output : tx.GetAllOutputs()) {
        w.BeginObject();
        w.Key("ismweb").Bool(output.IsMWEB());
        if (output.IsMWEB()) {
            w.Key("output_id").String(output.ToMWEB().ToHex());
        } else {
            const CTxOut& txout = output.GetTxOut();
            w.Key("value").Number(AmountText(txout.nValue));
            w.Key("n").Int(n++);
            w.Key("scriptPubKey").BeginObject();
            WriteScriptPubKeyFields(w, txout.scriptPubKey, true);
            w.EndObject();
        }
        w.EndObject();
    }
    w.EndArray();

    // This test also guards the dereference of mweb_transaction below.
    if (tx.HasMWEBTransaction()) {
        w.Key("vkern").BeginArray();
        for (const Kernel& kernel : tx.mweb_transaction->GetKernels()) {
            w.BeginObject();
            w.Key("kernel_id").String(kernel.GetKernelID().ToHex());
            // A kernel without a fee or peg-in still gets the key, with the value 0.00000000.
            w.Key("fee").Number(AmountText(kernel.GetFee().value_or(0)));
            w.Key("pegin").Number(AmountText(kernel.GetPegIn().value_or(0)));
            w.Key("pegout").BeginArray();
            for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
                w.BeginObject();
                w.Key("value").Number(AmountText(pegout.GetAmount()));
                w.Key("scriptPubKey").BeginObject();
                WriteScriptPubKeyFields(w, pegout.GetScriptPubKey(), true);
                w.EndObject();
                w.EndObject();
            }
            w.EndArray();
            w.EndObject();
        }
        w.EndArray();
    }

    if (!hashBlock.IsNull()) w.Key("blockhash").ReversedHex(MakeUCharSpan(hashBlock));

    if (include_hex) {
        // One buffer per thread: a block's transactions are written one after another.
        thread_local std::vector<unsigned char> bytes;
        // clear() keeps the capacity, so the next transaction on this thread can reuse the
        // allocation. Releasing it takes the swap with an empty vector below.
        bytes.clear();
        // The temporary writer serializes tx from position 0 within its constructor, so bytes is
        // complete when this statement ends.
        CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | serialize_flags, bytes, 0, tx);
        w.Key("hex").Hex(MakeUCharSpan(bytes));
        // A rare huge transaction does not keep its buffer.
        if (bytes.capacity() > (1u << 20)) std::vector<unsigned char>().swap(bytes);
    }
}

void TransactionToJson(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, bool include_hex, int serialize_flags)
{
    JsonTreeWriter w(entry);
    WriteTransactionFields(w, tx, hashBlock, include_hex, serialize_flags);
}

// Opens no object of its own, so WriteMwebBlock can place these fields beside its inputs, outputs
// and kernels.
template <typename Writer>
void WriteMwebHeaderFields(Writer& w, const mw::Header& header)
{
    w.Key("hash").String(header.GetHash().ToHex());
    w.Key("height").Int(header.GetHeight());
    w.Key("kernel_offset").String(header.GetKernelOffset().ToHex());
    w.Key("stealth_offset").String(header.GetStealthOffset().ToHex());
    w.Key("num_kernels").UInt(header.GetNumKernels());
    w.Key("num_txos").UInt(header.GetNumTXOs());
    w.Key("kernel_root").String(header.GetKernelRoot().ToHex());
    w.Key("output_root").String(header.GetOutputRoot().ToHex());
    w.Key("leaf_root").String(header.GetLeafsetRoot().ToHex());
}

void MwebHeaderToJson(const mw::Header& header, UniValue& out)
{
    JsonTreeWriter w(out);
    WriteMwebHeaderFields(w, header);
}

namespace {

template <typename Writer>
void WriteMwebInput(Writer& w, const Input& input)
{
    w.BeginObject();
    w.Key("output_id").String(input.GetOutputID().ToHex());
    w.Key("commit").String(input.GetCommitment().ToHex());
    w.Key("output_pubkey").String(input.GetOutputPubKey().ToHex());
    // The input public key is optional: it is tested before being dereferenced, and the key is
    // left out when absent.
    if (input.GetInputPubKey()) w.Key("input_pubkey").String(input.GetInputPubKey()->ToHex());
    if (!input.GetExtraData().empty()) w.Key("extra_data").Hex(MakeUCharSpan(input.GetExtraData()));
    w.Key("sig").String(input.GetSignature().ToHex());
    w.EndObject();
}

template <typename Writer>
void WriteMwebOutput(Writer& w, const Output& output)
{
    w.BeginObject();
    w.Key("output_id").String(output.GetOutputID().ToHex());
    w.Key("commit").String(output.GetCommitment().ToHex());
    w.Key("sender_pubkey").String(output.GetSenderPubKey().ToHex());
    w.Key("receiver_pubkey").String(output.GetReceiverPubKey().ToHex());
    w.Key("range_proof").Hex(MakeUCharSpan(output.GetRangeProof()->vec()));
    // Held in a named local so the bytes outlive the span that points into them.
    const std::vector<uint8_t> message = output.GetOutputMessage().Serialized();
    w.Key("message").Hex(MakeUCharSpan(message));
    w.EndObject();
}

template <typename Writer>
void WriteMwebKernel(Writer& w, const Kernel& kernel)
{
    w.BeginObject();
    w.Key("kernel_id").String(kernel.GetKernelID().ToHex());
    w.Key("features").Int(kernel.GetFeatures());
    w.Key("commit").String(kernel.GetCommitment().ToHex());
    // Here the fee is an integer in base units, unlike the decimal "fee" of a transaction's
    // "vkern" entries. A missing fee or lock height is written as 0.
    w.Key("fee").Int(kernel.GetFee().value_or(0));
    w.Key("lock_height").Int(kernel.GetLockHeight().value_or(0));
    w.Key("excess").String(kernel.GetExcess().ToHex());
    w.Key("signature").String(kernel.GetSignature().ToHex());
    if (!kernel.GetExtraData().empty()) w.Key("extra_data").Hex(MakeUCharSpan(kernel.GetExtraData()));
    w.EndObject();
}

// Builds one standalone value; the write function must open and close its own object. Callers
// spell out both template arguments because Writer cannot be deduced from the name of a function
// template.
template <typename Writer, typename Item>
UniValue ItemJson(const Item& item, void (*write)(Writer&, const Item&))
{
    UniValue out;
    Writer w(out);
    write(w, item);
    return out;
}

} // namespace

UniValue MwebInputToJson(const Input& input) { return ItemJson<JsonTreeWriter, Input>(input, WriteMwebInput); }
UniValue MwebOutputToJson(const Output& output) { return ItemJson<JsonTreeWriter, Output>(output, WriteMwebOutput); }
UniValue MwebKernelToJson(const Kernel& kernel) { return ItemJson<JsonTreeWriter, Kernel>(kernel, WriteMwebKernel); }

// Writes a complete object, header fields first. Without details, each array holds plain
// identifier strings instead of objects.
template <typename Writer>
void WriteMwebBlock(Writer& w, const mw::Block& block, bool details)
{
    w.BeginObject();
    WriteMwebHeaderFields(w, *block.GetHeader());
    w.Key("inputs").BeginArray();
    for (const Input& input : block.GetInputs()) {
        if (details) WriteMwebInput(w, input);
        else w.String(input.GetOutputID().ToHex());
    }
    w.EndArray();
    w.Key("outputs").BeginArray();
    for (const Output& output : block.GetOutputs()) {
        if (details) WriteMwebOutput(w, output);
        else w.String(output.GetOutputID().ToHex());
    }
    w.EndArray();
    w.Key("kernels").BeginArray();
    for (const Kernel& kernel : block.GetKernels()) {
        // The short form identifies a kernel by its excess, not by the "kernel_id" that the
        // detailed form also carries.
        if (details) WriteMwebKernel(w, kernel);
        else w.String(kernel.GetExcess().ToHex());
    }
    w.EndArray();
    w.EndObject();
}

UniValue MwebBlockToJson(const mw::Block& block, bool details)
{
    UniValue out;
    JsonTreeWriter w(out);
    WriteMwebBlock(w, block, details);
    return out;
}

// Stores the decimal text directly as a JSON number, so no floating-point rounding enters here.
UniValue AmountToUniValue(const CAmount amount) { return UniValue(UniValue::VNUM, AmountText(amount)); }

// The template bodies live in this source file, so other source files can link only to the
// instantiations made here. Supporting another writer type means adding its lines to this list.
template void WriteTransactionFields(JsonTextWriter&, const CTransaction&, const uint256&, bool, int);
template void WriteTransactionFields(JsonTreeWriter&, const CTransaction&, const uint256&, bool, int);
template void WriteMwebHeaderFields(JsonTextWriter&, const mw::Header&);
template void WriteMwebHeaderFields(JsonTreeWriter&, const mw::Header&);
template void WriteMwebBlock(JsonTextWriter&, const mw::Block&, bool);
template void WriteMwebBlock(JsonTreeWriter&, const mw::Block&, bool);
