// Runs the (scriptSig, scriptPubKey, witness, flags, error) table in
// data/script_tests.json through VerifyScript with a checker that refuses
// every signature and lock time.
#include <crypto/ripemd160.h>
#include <crypto/sha256.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>
#include <univalue.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Maps the words of the table's flags column to verification bits; built once, on first use.
const std::map<std::string, uint32_t>& FlagNames()
{
    static const std::map<std::string, uint32_t> names{
        {"P2SH", SCRIPT_VERIFY_P2SH},
        {"STRICT_ENCODING", SCRIPT_VERIFY_STRICT_ENCODING},
        {"DER_SIGNATURES", SCRIPT_VERIFY_DER_SIGNATURES},
        {"LOW_S_SIGNATURES", SCRIPT_VERIFY_LOW_S_SIGNATURES},
        {"EMPTY_DUMMY", SCRIPT_VERIFY_EMPTY_DUMMY},
        {"PUSH_ONLY_SCRIPTSIG", SCRIPT_VERIFY_PUSH_ONLY_SCRIPTSIG},
        {"MINIMAL_PUSHES", SCRIPT_VERIFY_MINIMAL_PUSHES},
        {"REJECT_UPGRADABLE_NOPS", SCRIPT_VERIFY_REJECT_UPGRADABLE_NOPS},
        {"CLEAN_STACK", SCRIPT_VERIFY_CLEAN_STACK},
        {"ABSOLUTE_LOCKTIME", SCRIPT_VERIFY_ABSOLUTE_LOCKTIME},
        {"RELATIVE_LOCKTIME", SCRIPT_VERIFY_RELATIVE_LOCKTIME},
        {"WITNESS", SCRIPT_VERIFY_WITNESS},
        {"REJECT_UPGRADABLE_WITNESS", SCRIPT_VERIFY_REJECT_UPGRADABLE_WITNESS},
        {"MINIMAL_IF", SCRIPT_VERIFY_MINIMAL_IF},
        {"EMPTY_FAILED_SIGS", SCRIPT_VERIFY_EMPTY_FAILED_SIGS},
        {"COMPRESSED_WITNESS_KEYS", SCRIPT_VERIFY_COMPRESSED_WITNESS_KEYS},
        {"CONSTANT_SCRIPTCODE", SCRIPT_VERIFY_CONSTANT_SCRIPTCODE},
        {"TAPROOT", SCRIPT_VERIFY_TAPROOT},
        {"REJECT_UPGRADABLE_TAPROOT_VERSION", SCRIPT_VERIFY_REJECT_UPGRADABLE_TAPROOT_VERSION},
        {"REJECT_OP_SUCCESS", SCRIPT_VERIFY_REJECT_OP_SUCCESS},
        {"REJECT_UPGRADABLE_PUBKEY_VERSION", SCRIPT_VERIFY_REJECT_UPGRADABLE_PUBKEY_VERSION},
    };
    return names;
}

// Combines comma-separated names, so "P2SH,WITNESS" gives both bits. Empty words are skipped, and
// a blank text yields 0. An unknown name throws, because ignoring it would run the row under
// weaker rules than it states.
uint32_t ParseFlags(const std::string& text)
{
    uint32_t flags = 0;
    std::stringstream ss(text);
    std::string word;
    while (std::getline(ss, word, ',')) {
        if (word.empty()) continue;
        const auto it = FlagNames().find(word);
        if (it == FlagNames().end()) throw std::runtime_error("unknown flag " + word);
        flags |= it->second;
    }
    return flags;
}

// Maps the table's error column to codes; a new error needs an entry here before a row can expect
// it.
const std::map<std::string, ScriptError>& ErrorNames()
{
    static const std::map<std::string, ScriptError> names{
        {"OK", SCRIPT_ERR_OK}, {"UNKNOWN", SCRIPT_ERR_UNKNOWN}, {"FALSE_RESULT", SCRIPT_ERR_FALSE_RESULT},
        {"OP_RETURN", SCRIPT_ERR_OP_RETURN}, {"SCRIPT_TOO_BIG", SCRIPT_ERR_SCRIPT_TOO_BIG},
        {"PUSH_SIZE_LIMIT", SCRIPT_ERR_PUSH_SIZE_LIMIT}, {"OP_LIMIT", SCRIPT_ERR_OP_LIMIT},
        {"STACK_SIZE_LIMIT", SCRIPT_ERR_STACK_SIZE_LIMIT}, {"SIG_COUNT", SCRIPT_ERR_SIG_COUNT},
        {"PUBKEY_COUNT", SCRIPT_ERR_PUBKEY_COUNT}, {"VERIFY_FAILED", SCRIPT_ERR_VERIFY_FAILED},
        {"EQUALVERIFY_FAILED", SCRIPT_ERR_EQUALVERIFY_FAILED},
        {"CHECKMULTISIGVERIFY_FAILED", SCRIPT_ERR_CHECKMULTISIGVERIFY_FAILED},
        {"CHECKSIGVERIFY_FAILED", SCRIPT_ERR_CHECKSIGVERIFY_FAILED},
        {"NUMEQUALVERIFY_FAILED", SCRIPT_ERR_NUMEQUALVERIFY_FAILED}, {"BAD_OPCODE", SCRIPT_ERR_BAD_OPCODE},
        {"DISABLED_OPCODE", SCRIPT_ERR_DISABLED_OPCODE}, {"STACK_OPERATION", SCRIPT_ERR_STACK_OPERATION},
        {"ALTSTACK_OPERATION", SCRIPT_ERR_ALTSTACK_OPERATION}, {"BAD_IF_CONSTRUCTION", SCRIPT_ERR_BAD_IF_CONSTRUCTION},
        {"NEGATIVE_LOCKTIME", SCRIPT_ERR_NEGATIVE_LOCKTIME}, {"LOCKTIME_NOT_SATISFIED", SCRIPT_ERR_LOCKTIME_NOT_SATISFIED},
        {"SIG_HASH_TYPE", SCRIPT_ERR_SIG_HASH_TYPE}, {"SIG_NOT_DER", SCRIPT_ERR_SIG_NOT_DER},
        {"NON_MINIMAL_PUSH", SCRIPT_ERR_NON_MINIMAL_PUSH}, {"SIG_NOT_PUSH_ONLY", SCRIPT_ERR_SIG_NOT_PUSH_ONLY},
        {"SIG_HIGH_S", SCRIPT_ERR_SIG_HIGH_S}, {"NONZERO_DUMMY", SCRIPT_ERR_NONZERO_DUMMY},
        {"PUBKEY_FORMAT", SCRIPT_ERR_PUBKEY_FORMAT}, {"UNCLEAN_STACK", SCRIPT_ERR_UNCLEAN_STACK},
        {"NON_MINIMAL_IF", SCRIPT_ERR_NON_MINIMAL_IF}, {"NONZERO_FAILED_SIG", SCRIPT_ERR_NONZERO_FAILED_SIG},
        {"UPGRADABLE_NOP", SCRIPT_ERR_UPGRADABLE_NOP}, {"UPGRADABLE_WITNESS_VERSION", SCRIPT_ERR_UPGRADABLE_WITNESS_VERSION},
        {"UPGRADABLE_TAPROOT_VERSION", SCRIPT_ERR_UPGRADABLE_TAPROOT_VERSION},
        {"UPGRADABLE_OP_SUCCESS", SCRIPT_ERR_UPGRADABLE_OP_SUCCESS},
        {"UPGRADABLE_PUBKEY_VERSION", SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION},
        {"WITNESS_PROGRAM_LENGTH", SCRIPT_ERR_WITNESS_PROGRAM_LENGTH}, {"WITNESS_EMPTY", SCRIPT_ERR_WITNESS_EMPTY},
        {"WITNESS_HASH_MISMATCH", SCRIPT_ERR_WITNESS_HASH_MISMATCH},
        {"WITNESS_NONEMPTY_SCRIPTSIG", SCRIPT_ERR_WITNESS_NONEMPTY_SCRIPTSIG},
        {"WITNESS_P2SH_SCRIPTSIG", SCRIPT_ERR_WITNESS_P2SH_SCRIPTSIG}, {"WITNESS_UNEXPECTED", SCRIPT_ERR_WITNESS_UNEXPECTED},
        {"WITNESS_UNCOMPRESSED_KEY", SCRIPT_ERR_WITNESS_UNCOMPRESSED_KEY}, {"SCHNORR_SIG_SIZE", SCRIPT_ERR_SCHNORR_SIG_SIZE},
        {"SCHNORR_HASH_TYPE", SCRIPT_ERR_SCHNORR_HASH_TYPE}, {"SCHNORR_SIG", SCRIPT_ERR_SCHNORR_SIG},
        {"TAPROOT_CONTROL_SIZE", SCRIPT_ERR_TAPROOT_CONTROL_SIZE}, {"TAPSCRIPT_SIG_WEIGHT", SCRIPT_ERR_TAPSCRIPT_SIG_WEIGHT},
        {"TAPSCRIPT_CHECKMULTISIG", SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG},
        {"TAPSCRIPT_NON_MINIMAL_IF", SCRIPT_ERR_TAPSCRIPT_NON_MINIMAL_IF},
        {"LEGACY_CODESEPARATOR", SCRIPT_ERR_LEGACY_CODESEPARATOR}, {"SIG_IN_SCRIPTCODE", SCRIPT_ERR_SIG_IN_SCRIPTCODE},
    };
    return names;
}

/** Split on spaces, keeping {...} groups (which may nest) together. */
std::vector<std::string> Tokenize(const std::string& text)
{
    std::vector<std::string> out;
    std::string cur;
    int depth = 0;
    for (char c : text) {
        // The depth changes before the space test, so spaces inside braces are kept: "{1 {2 3}}
        // DUP" splits into "{1 {2 3}}" and "DUP". Quotes do not group, so a 'text' token cannot
        // contain a space.
        if (c == '{') ++depth;
        if (c == '}') --depth;
        if (c == ' ' && depth == 0) {
            // Runs of spaces produce no empty tokens.
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last token has no space after it to flush it.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Accepts digits with an optional leading minus; the empty string and a lone "-" are refused. Size
// is not checked, so a number too large for the later conversion throws there.
bool IsDecimal(const std::string& s)
{
    if (s.empty()) return false;
    size_t i = (s[0] == '-') ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// Declared early because the two functions call each other for nested {asm} groups.
CScript ParseAsm(const std::string& text);

// Appends one token, testing the forms in a fixed order: decimal comes first, so "1" is a number
// and is never looked up as an opcode name. The token must not be empty, since its first and last
// characters are read.
void AppendToken(CScript& script, const std::string& tok)
{
    if (IsDecimal(tok)) {
        script.AppendNumber(std::stoll(tok));
    } else if (tok.rfind("0x", 0) == 0) {
        const std::vector<unsigned char> raw = DecodeHexString(tok.substr(2));
        // Each pair of digits must have become one byte; an odd digit count or a decode that
        // yields fewer bytes is an error.
        if (raw.size() * 2 != tok.size() - 2) throw std::runtime_error("bad hex " + tok);
        // Inserted without a push prefix, so a row can spell out opcodes or malformed pushes byte
        // by byte.
        script.insert(script.end(), raw.begin(), raw.end());
    } else if (tok.size() >= 2 && tok.front() == '\'' && tok.back() == '\'') {
        // The size check above keeps a single quote character from serving as both the opening and
        // the closing one.
        script.AppendPushData(std::vector<unsigned char>(tok.begin() + 1, tok.end() - 1));
    } else if (tok.rfind("push(", 0) == 0 && tok.back() == ')') {
        // stoul stops at the closing parenthesis, so "push(20)" yields 20 bytes of 0x42.
        script.AppendPushData(std::vector<unsigned char>(std::stoul(tok.substr(5)), 0x42));
    } else if (tok.front() == '{' && tok.back() == '}') {
        // The inner text is assembled first and its bytes are pushed as one data element, as a
        // redeem script is.
        const CScript inner = ParseAsm(tok.substr(1, tok.size() - 2));
        script.AppendPushData(std::vector<unsigned char>(inner.begin(), inner.end()));
    } else {
        const std::string name = tok.rfind("OP_", 0) == 0 ? tok : "OP_" + tok;
        // Tries all 256 byte values against the interpreter's own names, so there is no second
        // opcode list here to keep up to date.
        for (int op = 0; op < 256; ++op) {
            if (OpcodeName(static_cast<opcodetype>(op)) == name) {
                script.AppendOpcode(static_cast<opcodetype>(op));
                return;
            }
        }
        throw std::runtime_error("unknown token " + tok);
    }
}

/** Test assembly: numbers, opcode names (OP_ optional), 0x raw bytes,
 * 'text' pushes, push(n) pushes of n bytes, {asm} pushes of a script, and
 * token*n repetitions. */
CScript ParseAsm(const std::string& text)
{
    CScript script;
    for (const std::string& tok : Tokenize(text)) {
        // The last star is the one that counts, and only with a decimal number after it: "NOP*3"
        // appends NOP three times, while the star in "'a*b'" is plain text. Tokens that open with
        // a brace are passed on whole, so a star inside them applies to the inner script.
        const size_t star = tok.rfind('*');
        if (star != std::string::npos && tok.front() != '{' && IsDecimal(tok.substr(star + 1))) {
            const int n = std::stoi(tok.substr(star + 1));
            for (int i = 0; i < n; ++i) AppendToken(script, tok.substr(0, star));
        } else {
            AppendToken(script, tok);
        }
    }
    return script;
}

std::vector<unsigned char> Sha256Of(const std::vector<unsigned char>& data)
{
    // Finish writes the digest through a raw pointer, so the vector has its 32 bytes beforehand.
    std::vector<unsigned char> out(32);
    CDigestSHA256().Write(data.data(), data.size()).Finish(out.data());
    return out;
}

// RIPEMD-160 over SHA-256, the 20-byte value that OP_HASH160 computes.
std::vector<unsigned char> Hash160Of(const std::vector<unsigned char>& data)
{
    const std::vector<unsigned char> sha = Sha256Of(data);
    std::vector<unsigned char> out(20);
    CDigestRIPEMD160().Write(sha.data(), sha.size()).Finish(out.data());
    return out;
}

// Reads a witness element in one of three forms: "asm:" with test assembly, "rep:" with a hex byte
// and a count, or plain hex.
std::vector<unsigned char> ParseWitnessItem(const std::string& text)
{
    if (text.rfind("asm:", 0) == 0) {
        const CScript s = ParseAsm(text.substr(4));
        return std::vector<unsigned char>(s.begin(), s.end());
    }
    if (text.rfind("rep:", 0) == 0) {
        // The search starts at 4 to pass the colon of the prefix itself. For "rep:ab:80" it finds
        // index 6, which gives the byte 0xab and the count 80.
        const size_t colon = text.find(':', 4);
        // at(0) throws if no byte was decoded, where operator[] would read past the end.
        const unsigned char byte = DecodeHexString(text.substr(4, colon - 4)).at(0);
        return std::vector<unsigned char>(std::stoul(text.substr(colon + 1)), byte);
    }
    return DecodeHexString(text);
}

/** The data of the last push of a script (the redeem script of a P2SH scriptSig). */
std::vector<unsigned char> LastPush(const CScript& script)
{
    // The loop below needs no body: GetOp advances pc and refills data, so the value left over
    // belongs to the last operation read.
    std::vector<unsigned char> data;
    CScript::const_iterator pc = script.begin();
    opcodetype op;
    while (pc < script.end() && script.GetOp(pc, op, data)) {
    }
    return data;
}

// One table row in parsed form. flags and expected have no initialiser, so LoadTable has to set
// both.
struct Row {
    CScript script_sig;
    CScript script_pubkey;
    CScriptWitness witness;
    uint32_t flags;
    ScriptError expected;
    // The row as JSON, printed when a check fails, since rows carry no name.
    std::string text;
};

// Parses the whole table before any script runs. Columns 0 to 4 are scriptSig, scriptPubKey,
// witness items, flags and error name. A malformed row throws and fails the test instead of being
// skipped.
std::vector<Row> LoadTable()
{
    std::ifstream file(std::string(VORN_TEST_DATA_DIR) + "/script_tests.json");
    std::stringstream buf;
    buf << file.rdbuf();
    UniValue table;
    // A file that cannot be opened ends up here too, because buf then stays empty.
    if (!table.read(buf.str())) throw std::runtime_error("cannot parse script_tests.json");
    std::vector<Row> rows;
    for (size_t i = 0; i < table.size(); ++i) {
        const UniValue& r = table[i];
        Row row;
        row.text = r.write();
        row.script_sig = ParseAsm(r[0].get_str());
        for (size_t w = 0; w < r[2].size(); ++w) {
            row.witness.stack.push_back(ParseWitnessItem(r[2][w].get_str()));
        }
        // Read after the scriptSig and the witness, because the two placeholders below are
        // computed from them.
        const std::string pub = r[1].get_str();
        if (pub == "@P2SH") {
            // Commits to the redeem script, which is the last push of the scriptSig, so the row
            // need not spell out its hash.
            row.script_pubkey << OP_HASH160 << Hash160Of(LastPush(row.script_sig)) << OP_EQUAL;
        } else if (pub == "@P2WSH") {
            // Commits to the last witness item, the witness script. Such a row needs at least one
            // witness item, as back() on an empty stack is undefined.
            row.script_pubkey << OP_0 << Sha256Of(row.witness.stack.back());
        } else {
            row.script_pubkey = ParseAsm(pub);
        }
        row.flags = ParseFlags(r[3].get_str());
        const auto err = ErrorNames().find(r[4].get_str());
        if (err == ErrorNames().end()) throw std::runtime_error("unknown error name " + r[4].get_str());
        row.expected = err->second;
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

TEST(ScriptTableTest, EveryRow)
{
    // Has to stay alive for as long as VerifyScript may handle public keys.
    const ECCVerifyHandle verify_handle;
    const std::vector<Row> rows = LoadTable();
    // Guards against a truncated or emptied table, with which the loop below would pass after
    // checking little or nothing.
    ASSERT_GT(rows.size(), 300u);
    // Refuses every signature, so a row that expects OK cannot depend on a signature check
    // succeeding.
    const BaseSignatureChecker checker;
    for (const Row& row : rows) {
        ScriptError err;
        const bool ok = VerifyScript(row.script_sig, row.script_pubkey, &row.witness, row.flags, checker, &err);
        EXPECT_EQ(ok, row.expected == SCRIPT_ERR_OK) << row.text;
        // Comparing the texts makes a mismatch print both errors in words.
        EXPECT_EQ(ScriptErrorText(err), ScriptErrorText(row.expected)) << row.text;
    }
}

TEST(ScriptTableTest, AsmParser)
{
    CScript want;
    // Numbers up to 16 and -1 have opcodes of their own, while 17 becomes a one-byte push of 0x11.
    // The raw byte 0xab is OP_CODESEPARATOR, and push(2) yields two filler bytes.
    want << OP_0 << OP_1 << OP_16 << std::vector<unsigned char>{0x11} << OP_1NEGATE << OP_DUP << OP_HASH160
         << OP_CODESEPARATOR << std::vector<unsigned char>{'a'} << std::vector<unsigned char>{0x42, 0x42};
    EXPECT_EQ(ParseAsm("0 1 16 17 -1 DUP OP_HASH160 0xab 'a' push(2)"), want);
    // The group is two opcodes behind one length byte, 3 bytes in all, and NOP*3 adds 3 more.
    EXPECT_EQ(ParseAsm("{1 2} NOP*3").size(), 3u + 3u);
}
