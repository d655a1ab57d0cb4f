#ifndef VORN_CORE_IO_H
#define VORN_CORE_IO_H

#include <amount.h>

#include <map>
#include <string>
#include <vector>

class CBlock;
class CBlockHeader;
class CScript;
class CTransaction;
struct CMutableTransaction;
class uint256;
class UniValue;
class Input;
class Kernel;
class Output;
namespace mw {
class Block;
class Header;
} // namespace mw

// Reading from text

/** A script from its assembly text; throws std::runtime_error on bad input. */
CScript ParseScriptText(const std::string& s);
/** Decodes hex text into a transaction in the extended and/or the legacy form. */
[[nodiscard]] bool ParseHexTransaction(CMutableTransaction& tx, const std::string& hex_tx, bool try_no_witness = false, bool try_witness = true);
[[nodiscard]] bool DecodeTransactionBytes(CMutableTransaction& tx, const std::vector<unsigned char>& tx_data, bool try_no_witness, bool try_witness);
/** Whether every script of the transaction is well formed (a coinbase's input script is not looked at). */
bool TxScriptsLookSane(const CMutableTransaction& tx);
[[nodiscard]] bool ParseHexBlockHeader(CBlockHeader& header, const std::string& hex_header);
[[nodiscard]] bool ParseHexBlock(CBlock& block, const std::string& hex_block);
/** True when the text is exactly 64 hex digits; the hash reads them last byte first. */
[[nodiscard]] bool ParseHashHex(const std::string& strHex, uint256& result);
/** The bytes of a hex string value; throws std::runtime_error naming the field otherwise. */
std::vector<unsigned char> HexBytesFromJson(const UniValue& v, const std::string& strName);
/** The hash type named by a word ("ALL", "NONE|ANYONECANPAY", ...); null gives ALL. */
int SighashFromJson(const UniValue& sighash);

// Writing as text and JSON

/** Signature hash types by name. */
extern const std::map<unsigned char, std::string> SIGHASH_TYPE_NAMES;

/** A JSON number with exactly eight decimals. */
UniValue AmountToUniValue(const CAmount amount);
/** Name of the low byte of a hash type, or empty text. */
std::string SighashTypeName(int type);
std::string FormatScriptCompact(const CScript& script);
std::string ScriptToAsmText(const CScript& script, const bool fAttemptSighashDecode = false);
void ScriptPubKeyToJson(const CScript& scriptPubKey, UniValue& out, bool fIncludeHex);
void ScriptToJson(const CScript& script, UniValue& out, bool include_address);
std::string TransactionToHex(const CTransaction& tx, const int serializeFlags = 0);
void TransactionToJson(const CTransaction& tx, const uint256& hashBlock, UniValue& entry, bool include_hex = true, int serialize_flags = 0);

/**
 * The fields of a decoded transaction (as TransactionToJson adds them), of an
 * extension block header, and an extension block as one object (as
 * MwebBlockToJson), written to a JsonTextWriter or a JsonTreeWriter.
 */
template <typename Writer>
void WriteTransactionFields(Writer& w, const CTransaction& tx, const uint256& hashBlock, bool include_hex, int serialize_flags);
template <typename Writer>
void WriteMwebHeaderFields(Writer& w, const mw::Header& header);
template <typename Writer>
void WriteMwebBlock(Writer& w, const mw::Block& block, bool details);

/** Adds the fields of an extension block header to out. */
void MwebHeaderToJson(const mw::Header& header, UniValue& out);
/** Every field of an extension block input, output or kernel. */
UniValue MwebInputToJson(const Input& input);
UniValue MwebOutputToJson(const Output& output);
UniValue MwebKernelToJson(const Kernel& kernel);
/** The header fields, then the inputs, outputs and kernels: as objects with details, else as ids (kernels by excess). */
UniValue MwebBlockToJson(const mw::Block& block, bool details);

#endif // VORN_CORE_IO_H
