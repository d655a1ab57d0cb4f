#include <core_io.h>

#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/script.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>
#include <string>

namespace {

/** Opcode names, with and without their "OP_" prefix. */
class OpCodeParser
{
private:
    std::map<std::string, opcodetype> mapOpNames;

public:
    OpCodeParser()
    {
        for (unsigned int op = 0; op <= MAX_OPCODE; ++op) {
            // Pushes and small numbers are written as data or numbers.
            if (op < OP_NOP && op != OP_RESERVED) continue;

            const std::string strName = OpcodeName(static_cast<opcodetype>(op));
            if (strName == "OP_UNKNOWN") continue;
            mapOpNames[strName] = static_cast<opcodetype>(op);
            if (strName.compare(0, 3, "OP_") == 0) {
                mapOpNames[strName.substr(3)] = static_cast<opcodetype>(op);
            }
        }
    }
    bool Lookup(const std::string& s, opcodetype& op) const
    {
        const auto it = mapOpNames.find(s);
        if (it == mapOpNames.end()) return false;
        op = it->second;
        return true;
    }
};

const OpCodeParser& OpcodeNames()
{
    static const OpCodeParser parser;
    return parser;
}

bool IsAllDigits(const std::string& s, size_t from)
{
    if (from >= s.size()) return false;
    return std::all_of(s.begin() + from, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

CScript ParseScriptText(const std::string& s)
{
    CScript result;

    // Words are separated by runs of space, tab and line feed.
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t end = s.find_first_of(" \t\n", pos);
        const size_t stop = end == std::string::npos ? s.size() : end;
        if (stop > pos) words.emplace_back(s.substr(pos, stop - pos));
        pos = stop + 1;
    }

    for (const std::string& w : words) {
        opcodetype op;
        if (IsAllDigits(w, 0) || (w.front() == '-' && IsAllDigits(w, 1))) {
            // Decimal number
            const int64_t n = TextToInt64(w);

            // Numbers beyond 32 bits are refused: the interpreter reads 4-byte numbers only.
            if (n > int64_t{0xffffffff} || n < -1 * int64_t{0xffffffff}) {
                throw std::runtime_error("script parse error: decimal numeric value only allowed in the "
                                         "range -0xFFFFFFFF...0xFFFFFFFF");
            }

            result.AppendNumber(n);
        } else if (w.size() > 2 && w.compare(0, 2, "0x") == 0 && IsHexString(w.substr(2))) {
            // Raw hex data, appended as is (not as a push)
            const std::vector<unsigned char> raw = DecodeHexString(w.substr(2));
            result.insert(result.end(), raw.begin(), raw.end());
        } else if (w.size() >= 2 && w.front() == '\'' && w.back() == '\'') {
            // Single-quoted text, pushed as data
            const std::vector<unsigned char> value(w.begin() + 1, w.end() - 1);
            result.AppendPushData(value);
        } else if (OpcodeNames().Lookup(w, op)) {
            result.AppendOpcode(op);
        } else {
            throw std::runtime_error("script parse error");
        }
    }

    return result;
}

bool TxScriptsLookSane(const CMutableTransaction& tx)
{
    // A coinbase's input script is free-form.
    const bool is_coinbase = tx.vin.size() == 1 && tx.vin[0].prevout.IsNull();
    if (!is_coinbase) {
        for (const CTxIn& txin : tx.vin) {
            if (!txin.scriptSig.HasOnlyKnownOps() || txin.scriptSig.size() > MAX_SCRIPT_BYTES) return false;
        }
    }
    for (const CTxOut& txout : tx.vout) {
        if (!txout.scriptPubKey.HasOnlyKnownOps() || txout.scriptPubKey.size() > MAX_SCRIPT_BYTES) return false;
    }
    return true;
}

/** Reads a transaction that must take every byte. */
static bool ReadWholeTransaction(CMutableTransaction& tx, const std::vector<unsigned char>& tx_data, int version)
{
    CDataStream ssData(tx_data, STREAM_TYPE_NETWORK, version);
    try {
        ssData >> tx;
    } catch (const std::exception&) {
        return false;
    }
    return ssData.empty();
}

bool DecodeTransactionBytes(CMutableTransaction& tx, const std::vector<unsigned char>& tx_data, bool try_no_witness, bool try_witness)
{
    // Some byte strings read both with and without witness data; the reading
    // whose scripts look sane wins, the extended one first.
    CMutableTransaction tx_extended, tx_legacy;
    bool ok_extended = false, ok_legacy = false;

    if (try_witness) {
        ok_extended = ReadWholeTransaction(tx_extended, tx_data, PROTOCOL_VERSION);
    }
    if (ok_extended && TxScriptsLookSane(tx_extended)) {
        tx = std::move(tx_extended);
        return true;
    }

    if (try_no_witness) {
        ok_legacy = ReadWholeTransaction(tx_legacy, tx_data, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    }
    if (ok_legacy && TxScriptsLookSane(tx_legacy)) {
        tx = std::move(tx_legacy);
        return true;
    }

    if (ok_extended) {
        tx = std::move(tx_extended);
        return true;
    }
    if (ok_legacy) {
        tx = std::move(tx_legacy);
        return true;
    }
    return false;
}

bool ParseHexTransaction(CMutableTransaction& tx, const std::string& hex_tx, bool try_no_witness, bool try_witness)
{
    if (!IsHexString(hex_tx)) return false;
    return DecodeTransactionBytes(tx, DecodeHexString(hex_tx), try_no_witness, try_witness);
}

bool ParseHexBlockHeader(CBlockHeader& header, const std::string& hex_header)
{
    if (!IsHexString(hex_header)) return false;

    const std::vector<unsigned char> header_data{DecodeHexString(hex_header)};
    CDataStream ser_header(header_data, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    try {
        ser_header >> header;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ParseHexBlock(CBlock& block, const std::string& hex_block)
{
    if (!IsHexString(hex_block)) return false;

    const std::vector<unsigned char> blockData(DecodeHexString(hex_block));
    CDataStream ssBlock(blockData, STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    try {
        ssBlock >> block;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool ParseHashHex(const std::string& strHex, uint256& result)
{
    if ((strHex.size() != 64) || !IsHexString(strHex)) return false;
    result.FromHexText(strHex);
    return true;
}

std::vector<unsigned char> HexBytesFromJson(const UniValue& v, const std::string& strName)
{
    std::string strHex;
    if (v.isStr()) strHex = v.getValStr();
    if (!IsHexString(strHex)) {
        throw std::runtime_error(strName + " must be hexadecimal string (not '" + strHex + "')");
    }
    return DecodeHexString(strHex);
}

int SighashFromJson(const UniValue& sighash)
{
    int hash_type = 1; // ALL
    if (!sighash.isNull()) {
        static const std::map<std::string, int> map_sighash_values = {
            {"ALL", 0x01},
            {"ALL|ANYONECANPAY", 0x81},
            {"NONE", 0x02},
            {"NONE|ANYONECANPAY", 0x82},
            {"SINGLE", 0x03},
            {"SINGLE|ANYONECANPAY", 0x83},
        };
        const std::string& strHashType = sighash.get_str();
        const auto it = map_sighash_values.find(strHashType);
        if (it != map_sighash_values.end()) {
            hash_type = it->second;
        } else {
            throw std::runtime_error(strHashType + " is not a valid sighash parameter.");
        }
    }
    return hash_type;
}
