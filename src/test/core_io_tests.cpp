/*
 * Checks the text, hex and JSON conversions of scripts, transactions, headers, blocks and amounts,
 * first reading and then writing. Tables of inputs with exact expected text mean that a change in
 * spelling, key order or error wording fails a test. Small helpers turn scripts and transactions
 * into hex, and ErrorOf turns a thrown error into a string that compares like a normal result. The
 * JSON tests share a fixture that selects the main chain before addresses are encoded. The golden
 * test closes the loop: it parses hex, renders the JSON and serializes back to the same hex.
 */
#include <chainparams.h>
#include <core_io.h>
#include <key.h>
#include <key_io.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/standard.h>
#include <streams.h>
#include <test/util/ecc.h>
#include <test/util/chain_guards.h>
#include <test/util/mweb_fixtures.h>
#include <uint256.h>
#include <util/strencodings.h>
#include <version.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using valtype = std::vector<unsigned char>;

std::string Hex(const CScript& s) { return BytesToHex(MakeUCharSpan(s)); }
std::string HexV(const valtype& v) { return BytesToHex(v); }

// Copies the bytes into the script as they are, with no look at their meaning, so tests can build
// scripts that are cut short (4c05) or hold unknown opcodes (ba).
CScript ScriptHex(const std::string& hex)
{
    const valtype bytes = DecodeHexString(hex);
    return CScript(bytes.begin(), bytes.end());
}

// Returns the message of a std::runtime_error thrown by f, or an empty string if f returns
// normally, so a missing error shows up as a mismatch with the expected text. Exceptions of other
// types pass through and fail the test.
std::string ErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// ---------------------------------------------------------------- reading

TEST(CoreReadTest, ScriptTextExamples)
{
    // Forty digits are 20 bytes of 0xee, the length that the raw byte 0x14 in front of them
    // announces.
    const std::string h20(40, 'e');
    // Numbers take their shortest push: -1, 0 and 1 to 16 are single opcodes, while 17 becomes 01
    // 11 and -2 becomes 01 82, the top bit of the last byte being the sign. That is why 4294967295
    // needs five bytes: ff ff ff ff alone would read as negative, so 00 follows, or 80 for the
    // negative value. A quoted word is pushed with its length in front, but a 0x word goes in raw,
    // without a push opcode.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"OP_DUP HASH160 0x14 0x" + h20 + " OP_EQUALVERIFY CHECKSIG", "76a914" + h20 + "88ac"},
        {"1 -1 0 16 17 -2", "514f006001110182"},
        {"4294967295", "05ffffffff00"},
        {"-4294967295", "05ffffffff80"},
        {"RESERVED", "50"},
        {"NOP", "61"},
        {"OP_NOP10 NOP10 CHECKLOCKTIMEVERIFY", "b9b9b1"},
        {"'abc'", "03616263"},
        {"''", "00"},
        {"0xAB", "ab"},
        {"DUP  \tDUP\nDUP", "767676"},
        {"  ", ""},
        {"", ""},
    };
    for (const auto& [text, hex] : cases) {
        EXPECT_EQ(Hex(ParseScriptText(text)), hex) << text;
    }
}

TEST(CoreReadTest, ScriptTextErrors)
{
    // The limit is on the magnitude, 0xFFFFFFFF = 4294967295 in both directions, so the first
    // value beyond it is tried on either side. A number too long for 64 bits gives this message
    // too, not the general one.
    const std::string range = "script parse error: decimal numeric value only allowed in the range -0xFFFFFFFF...0xFFFFFFFF";
    // The general error covers words that fit no rule. A plus sign is not part of a number, 1 is
    // not written OP_1, and names are case-sensitive. A 0x word needs a lower-case x and a whole,
    // nonzero number of bytes, a quote needs its partner, and a carriage return does not separate
    // words. One bad word rejects the script even after a good one, as in the last case.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"4294967296", range},
        {"-4294967296", range},
        {"99999999999999999999999", range},
        {"-", "script parse error"},
        {"+1", "script parse error"},
        {"OP_1", "script parse error"},
        {"OP_CHECKSIGADD", "script parse error"},
        {"add", "script parse error"},
        {"0x", "script parse error"},
        {"0xabc", "script parse error"},
        {"0XAB", "script parse error"},
        {"'", "script parse error"},
        {"OP_DUP\r", "script parse error"},
        {"DUP OP_UNKNOWN", "script parse error"},
    };
    for (const auto& [text, error] : cases) {
        // The init-capture gives the lambda an ordinary reference, because C++17 does not let a
        // lambda capture a structured binding by its name.
        EXPECT_EQ(ErrorOf([&text = text] { ParseScriptText(text); }), error) << text;
    }
}

// The flags are combined with the stream version, which is where transaction serialization looks
// for them. The same transaction can thus be written with or without its witness and MWEB parts.
std::string ToHex(const CMutableTransaction& tx, int flags)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | flags);
    ss << tx;
    return BytesToHex(MakeUCharSpan(ss));
}

/** Bytes that read both with and without witness data; see the layout below. */
std::string Ambiguous(unsigned char ext_script_op, unsigned char legacy_hash_byte)
{
    // Extended reading: marker and flags 00 01, one input with a one-byte
    // scriptSig, no outputs, a one-element witness.
    // Legacy reading: no inputs, one output (count 01) whose 8-byte value
    // and 38-byte script are carved out of the same bytes.
    std::string prevout_hash = "01";                   // value byte 0 for the legacy reading
    // The legacy value is made of the input count 01 and the first seven hash bytes: 01 01 00 00
    // 00 00 00 00, which is 257 in little-endian order.
    prevout_hash += "00000000000000";                  // value bytes 1-6 ... and 7:
    // The 38 bytes are the 24 of rest, 4 of index, 2 for the scriptSig and its length, 4 of
    // sequence, 1 output count and 3 of witness. What remains must be exactly the lock time, so
    // changing the length of one field breaks the legacy reading.
    prevout_hash[14] = '2';                            // byte 7 becomes 0x26: the script length 38
    prevout_hash[15] = '6';
    std::string rest(48, '5');                         // 24 bytes of 0x55 (known ops)
    // This byte opens the legacy script and decides whether that script is sane. The extended
    // reading sees it as part of the previous hash, where its value does not matter to a script
    // check. Two characters are replaced because one byte is two digits.
    rest[0] = HexV(valtype{legacy_hash_byte})[0];
    rest[1] = HexV(valtype{legacy_hash_byte})[1];
    // ext_script_op works the other way round. It is the sole opcode of the extended scriptSig,
    // but the legacy script meets the 01 before it first and takes it as the data of a one-byte
    // push. The two arguments therefore set the sanity of the two readings independently.
    return "02000000"           // version
           "0001"               // legacy: no inputs, one output / extended: marker, flags
           "01" +               // extended: one input
           prevout_hash + rest + // 32-byte previous hash
           "00000000"           // previous index
           "01" + HexV(valtype{ext_script_op}) + // scriptSig
           "51515151"           // sequence
           "00"                 // no outputs
           "010151"             // witness: one element 0x51
           "00000000";          // lock time
}

TEST(CoreReadTest, TransactionDecoding)
{
    CMutableTransaction tx;

    // Both readings sane: the extended one wins.
    ASSERT_TRUE(ParseHexTransaction(tx, Ambiguous(0x51, 0x55), true, true));
    // The input count tells which reading was taken: one input for the extended form, none for the
    // legacy form.
    EXPECT_EQ(tx.vin.size(), 1u);
    // Only the legacy reading is sane.
    ASSERT_TRUE(ParseHexTransaction(tx, Ambiguous(0xba, 0x55), true, true));
    // 0xba counts as an unknown opcode, which spoils the extended scriptSig but is mere push data
    // in the legacy script.
    EXPECT_EQ(tx.vin.size(), 0u);
    ASSERT_EQ(tx.vout.size(), 1u);
    EXPECT_EQ(tx.vout[0].scriptPubKey.size(), 38u);
    // Neither is sane: the extended one.
    ASSERT_TRUE(ParseHexTransaction(tx, Ambiguous(0xba, 0xba), true, true));
    EXPECT_EQ(tx.vin.size(), 1u);
    // Restricted to one form, that form is taken whatever its scripts.
    ASSERT_TRUE(ParseHexTransaction(tx, Ambiguous(0xba, 0x55), false, true));
    EXPECT_EQ(tx.vin.size(), 1u);
    // The two flags permit the legacy and the extended form, in that order. The call above took
    // the extended form despite its unknown opcode, and this one takes the legacy form although
    // the extended one is sane and would win if permitted.
    ASSERT_TRUE(ParseHexTransaction(tx, Ambiguous(0x51, 0x55), true, false));
    EXPECT_EQ(tx.vin.size(), 0u);

    // A legacy transaction without inputs does not read in the extended form.
    CMutableTransaction legacy;
    // The counts 00 and 01 of this transaction look like the extended marker and flags. The value
    // 7 then reads as seven inputs, and the first of them already needs a 32-byte hash where 13
    // bytes are left, so the extended read fails.
    legacy.vout.emplace_back(7, CScript() << OP_TRUE);
    const std::string legacy_hex = ToHex(legacy, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    EXPECT_FALSE(ParseHexTransaction(tx, legacy_hex, false, true));
    ASSERT_TRUE(ParseHexTransaction(tx, legacy_hex, true, true));
    EXPECT_EQ(tx.vout.size(), 1u);

    // Trailing bytes, bad hex and a failed read leave the output alone.
    tx.nLockTime = 12345;
    // The lock time is a sentinel: a parser that filled tx before noticing the failure would
    // replace 12345 with the 0 stored in the hex.
    EXPECT_FALSE(ParseHexTransaction(tx, legacy_hex + "00", true, true));
    EXPECT_FALSE(ParseHexTransaction(tx, legacy_hex.substr(1), true, true));
    EXPECT_FALSE(ParseHexTransaction(tx, "", true, true));
    EXPECT_FALSE(ParseHexTransaction(tx, "zz", true, true));
    EXPECT_EQ(tx.nLockTime, 12345u);

    // An MWEB transaction round-trips through hex.
    CMutableTransaction mweb;
    mweb.mweb_transaction = mwtest::MakeSimpleTx();
    ASSERT_TRUE(ParseHexTransaction(tx, ToHex(mweb, 0)));
    ASSERT_TRUE(tx.mweb_transaction);
    // The parsed object is a separate one, so equal content is shown through the hashes.
    EXPECT_EQ(tx.mweb_transaction->GetHash(), mweb.mweb_transaction->GetHash());
}

TEST(CoreReadTest, ScriptSanity)
{
    // A default COutPoint is the null prevout, which makes this a coinbase. Its scriptSig holds
    // free data, so the unknown opcode must not count against it.
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vin[0].scriptSig = ScriptHex("ba");
    coinbase.vout.emplace_back(1, CScript() << OP_TRUE);
    EXPECT_TRUE(TxScriptsLookSane(coinbase));

    CMutableTransaction spend = coinbase;
    // With a non-null prevout this is an ordinary input, and the same scriptSig is now judged.
    spend.vin[0].prevout = COutPoint(uint256(valtype(32, 1)), 0);
    EXPECT_FALSE(TxScriptsLookSane(spend));
    spend.vin[0].scriptSig = ScriptHex("51");
    EXPECT_TRUE(TxScriptsLookSane(spend));
    // 4c is OP_PUSHDATA1 and 05 its length, but none of the five bytes follow.
    spend.vout[0].scriptPubKey = ScriptHex("4c05"); // cut-short push
    EXPECT_FALSE(TxScriptsLookSane(spend));
    spend.vout[0].scriptPubKey = CScript();
    // The script is one byte over the limit and consists of a known opcode, so its size is the
    // reason for the refusal.
    spend.vout[0].scriptPubKey.insert(spend.vout[0].scriptPubKey.end(), MAX_SCRIPT_BYTES + 1, OP_NOP);
    EXPECT_FALSE(TxScriptsLookSane(spend));
}

TEST(CoreReadTest, HeadersBlocksAndHashes)
{
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.hashPrevBlock = uint256(valtype(32, 0xab));
    header.nTime = 1700000000;
    header.nBits = 0x1d00ffff;
    header.nNonce = 42;
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << header;
    const std::string header_hex = BytesToHex(MakeUCharSpan(ss));
    // The fields take 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes, at two digits each.
    ASSERT_EQ(header_hex.size(), 160u);

    CBlockHeader read;
    // Unlike a transaction, a header may have bytes after it, and they are ignored. A header of 79
    // bytes or an odd number of digits is still refused.
    ASSERT_TRUE(ParseHexBlockHeader(read, header_hex + "ffff"));
    EXPECT_EQ(read.GetHash(), header.GetHash());
    EXPECT_FALSE(ParseHexBlockHeader(read, header_hex.substr(0, 158)));
    EXPECT_FALSE(ParseHexBlockHeader(read, header_hex + "f"));

    CBlock block(header);
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint());
    coinbase.vout.emplace_back(5, CScript() << OP_TRUE);
    block.vtx.push_back(MakeTransactionRef(std::move(coinbase)));
    CDataStream sb(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    sb << block;
    CBlock read_block;
    ASSERT_TRUE(ParseHexBlock(read_block, BytesToHex(MakeUCharSpan(sb)) + "00"));
    ASSERT_EQ(read_block.vtx.size(), 1u);
    EXPECT_EQ(read_block.vtx[0]->GetHash(), block.vtx[0]->GetHash());
    // A bare header is no block: the transaction count that should follow is missing, so the read
    // runs out of data. The successful parse above shows that a spare byte at the end is
    // tolerated.
    EXPECT_FALSE(ParseHexBlock(read_block, header_hex));

    const std::string h64 = "00000000000000000000000000000000000000000000000000000000000000ff";
    uint256 hash;
    // Hash text starts with the last byte, so the closing ff lands in byte 0. The length must be
    // exactly 64 digits: 63 and 65 both fail, as does a character that is not hex.
    ASSERT_TRUE(ParseHashHex(h64, hash));
    EXPECT_EQ(hash.begin()[0], 0xff); // last digits, first byte
    EXPECT_FALSE(ParseHashHex(h64.substr(1), hash));
    EXPECT_FALSE(ParseHashHex(h64 + "0", hash));
    EXPECT_FALSE(ParseHashHex("g" + h64.substr(1), hash));
}

TEST(CoreReadTest, JsonValues)
{
    // A null value selects the default, ALL.
    EXPECT_EQ(SighashFromJson(UniValue()), 1);
    // ANYONECANPAY is the bit 0x80 added to a base type, so SINGLE|ANYONECANPAY is 0x80 + 3 =
    // 0x83.
    const std::vector<std::pair<std::string, int>> words{
        {"ALL", 1}, {"NONE", 2}, {"SINGLE", 3}, {"ALL|ANYONECANPAY", 0x81}, {"NONE|ANYONECANPAY", 0x82}, {"SINGLE|ANYONECANPAY", 0x83}};
    for (const auto& [word, value] : words) {
        EXPECT_EQ(SighashFromJson(UniValue(word)), value) << word;
    }
    EXPECT_EQ(ErrorOf([] { SighashFromJson(UniValue("all")); }), "all is not a valid sighash parameter.");
    EXPECT_EQ(ErrorOf([] { SighashFromJson(UniValue("DEFAULT")); }), "DEFAULT is not a valid sighash parameter.");
    // A value of the wrong JSON type fails before its text is looked up, hence the different
    // message.
    EXPECT_EQ(ErrorOf([] { SighashFromJson(UniValue(1)); }), "JSON value is not a string as expected");

    EXPECT_EQ(HexBytesFromJson(UniValue("00aB"), "data"), (valtype{0x00, 0xab}));
    // The second argument names the parameter in the message. A value that is not a string has no
    // text to quote, so the quotes stay empty.
    EXPECT_EQ(ErrorOf([] { HexBytesFromJson(UniValue(5), "data"); }), "data must be hexadecimal string (not '')");
    EXPECT_EQ(ErrorOf([] { HexBytesFromJson(UniValue("abc"), "hexstring"); }), "hexstring must be hexadecimal string (not 'abc')");
}

// ---------------------------------------------------------------- writing

TEST(CoreWriteTest, Amounts)
{
    // -1 shows that the sign cannot be taken from the whole part, which is 0 there. The minimum is
    // the hard case: its magnitude does not fit in CAmount, so simply negating it would overflow.
    const std::vector<std::pair<CAmount, std::string>> cases{
        {1, "0.00000001"},
        {-1, "-0.00000001"},
        {0, "0.00000000"},
        {-150000000, "-1.50000000"},
        {12000000000000000, "120000000.00000000"},
        {std::numeric_limits<CAmount>::min(), "-92233720368.54775808"},
        {std::numeric_limits<CAmount>::max(), "92233720368.54775807"},
    };
    for (const auto& [amount, text] : cases) {
        EXPECT_EQ(AmountToUniValue(amount).write(), text);
    }
}

TEST(CoreWriteTest, SighashNames)
{
    ASSERT_EQ(SIGHASH_TYPE_NAMES.size(), 6u);
    EXPECT_EQ(SighashTypeName(0x81), "ALL|ANYONECANPAY");
    EXPECT_EQ(SighashTypeName(0x83), "SINGLE|ANYONECANPAY");
    // A type without a name gives an empty string, not an error. For 132 = 0x84, removing the 0x80
    // bit leaves 4, which is not a base type.
    EXPECT_EQ(SighashTypeName(0x04), "");
    EXPECT_EQ(SighashTypeName(0x00), "");
    EXPECT_EQ(SighashTypeName(132), "");
    // The low byte alone decides: 0x101 is looked up as 0x01.
    EXPECT_EQ(SighashTypeName(0x101), "ALL");
}

TEST(CoreWriteTest, AssemblyText)
{
    // Pushes of up to four bytes print as little-endian numbers with a sign bit, so ff ff ff ff is
    // -2147483647, and longer pushes print as hex. Both encodings of an empty push, 00 and 4c00,
    // print 0. A push that is cut short ends the text with [error], after the part that could be
    // read.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"514c", "1 [error]"},
        {"", ""},
        {"04ffffff7f", "2147483647"},
        {"04ffffffff", "-2147483647"},
        {"4c00", "0"},
        {"00", "0"},
        {"4f5160", "-1 1 16"},
        {"0501020304057693", "0102030405 OP_DUP OP_ADD"},
        {"ba50ff", "OP_CHECKSIGADD OP_RESERVED OP_INVALIDOPCODE"},
    };
    for (const auto& [hex, text] : cases) {
        EXPECT_EQ(ScriptToAsmText(ScriptHex(hex)), text) << hex;
    }

    // Signature-hash decoding of a well-encoded signature push.
    valtype sig;
    g_dummy_signature_creator.MakeSignature(g_empty_signing_provider, sig, CKeyID(), CScript(), SigVersion::BASE);
    // The last byte of the signature is the hash type, so der is what stays in front of the
    // bracketed name.
    const std::string der = HexV(valtype(sig.begin(), sig.end() - 1));
    EXPECT_EQ(ScriptToAsmText(CScript() << sig, true), der + "[ALL]");
    EXPECT_EQ(ScriptToAsmText(CScript() << sig, false), der + "01");
    sig.back() = 0x83;
    EXPECT_EQ(ScriptToAsmText(CScript() << sig, true), der + "[SINGLE|ANYONECANPAY]");
    sig.back() = 0x41; // no name: shown as data
    EXPECT_EQ(ScriptToAsmText(CScript() << sig, true), der + "41");
    // Back to ALL, the type decoded above, so that OP_RETURN is what makes the difference below.
    sig.back() = 0x01;
    // Data carriers are never decoded.
    EXPECT_EQ(ScriptToAsmText(CScript() << OP_RETURN << sig, true), "OP_RETURN " + der + "01");
}

TEST(CoreWriteTest, CompactText)
{
    const std::string h20(40, 'c');
    // Push opcodes and their data are written as separate 0x words, which ParseScriptText reads
    // back as raw bytes. This keeps an unusual encoding visible: 4c0101 gives 0x4c01 0x01. A
    // cut-short push is written as one raw word, and so are opcodes without a name here, among
    // them 50, although the reader accepts the word RESERVED for it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"76a914" + h20 + "88ac", "DUP HASH160 0x14 0x" + h20 + " EQUALVERIFY CHECKSIG"},
        {"4f0051", "-1 0 1"},
        {"4c0501", "0x4c0501"},
        {"", ""},
        {"ba", "0xba"},
        {"50", "0x50"},
        {"60b9", "16 NOP10"},
        {"4c0101", "0x4c01 0x01"},
    };
    for (const auto& [hex, text] : cases) {
        EXPECT_EQ(FormatScriptCompact(ScriptHex(hex)), text) << hex;
    }
}

class CoreJsonTest : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so the chain is selected before SetUp and
    // the test body run. Address text depends on this choice.
    ChainParamsGuard chain{"main"};
    void SetUp() override
    {
        EnsureEccStarted();
    }
};

TEST_F(CoreJsonTest, ScriptObjects)
{
    // 33 bytes in the form of a compressed key, hence the push length 21 in the hex below.
    const valtype key = DecodeHexString("02" + std::string(64, '6'));
    const CScript p2pk = CScript() << key << OP_CHECKSIG;
    UniValue o(UniValue::VOBJ);
    ScriptPubKeyToJson(p2pk, o, true);
    EXPECT_EQ(o.write(), "{\"asm\":\"" + BytesToHex(key) + " OP_CHECKSIG\",\"hex\":\"21" + BytesToHex(key) + "ac\",\"type\":\"pubkey\"}");

    const PKHash pkh(uint160(valtype(20, 0x11)));
    const CScript p2pkh = ScriptForDestination(pkh);
    UniValue p(UniValue::VOBJ);
    ScriptPubKeyToJson(p2pkh, p, false);
    EXPECT_EQ(p.write(), "{\"asm\":\"OP_DUP OP_HASH160 " + std::string(40, '1') + " OP_EQUALVERIFY OP_CHECKSIG\",\"reqSigs\":1,"
                         "\"type\":\"pubkeyhash\",\"addresses\":[\"" + DestinationToString(pkh) + "\"]}");

    // The same key is given twice and is listed twice: addresses are not merged.
    const CScript multisig = MultisigScriptFor(1, {CPubKey(key), CPubKey(key)});
    UniValue m(UniValue::VOBJ);
    ScriptPubKeyToJson(multisig, m, false);
    EXPECT_EQ(m["reqSigs"].write(), "1");
    EXPECT_EQ(m["addresses"].size(), 2u);

    UniValue pegin(UniValue::VOBJ);
    ScriptPubKeyToJson(CScript() << OP_9 << valtype(32, 3), pegin, false);
    // A peg-in script has neither reqSigs nor addresses, as with the bare public key above.
    EXPECT_EQ(pegin.write(), "{\"asm\":\"9 " + HexV(valtype(32, 3)) + "\",\"type\":\"witness_mweb_pegin\"}");

    UniValue s(UniValue::VOBJ);
    ScriptToJson(p2pk, s, true);
    // The address was requested, but a bare public key script has none to show, so the key is left
    // out instead of being empty.
    EXPECT_EQ(s.getKeys(), (std::vector<std::string>{"asm", "hex", "type"}));
    UniValue t(UniValue::VOBJ);
    ScriptToJson(p2pkh, t, true);
    EXPECT_EQ(t.getKeys(), (std::vector<std::string>{"asm", "hex", "type", "address"}));
    EXPECT_EQ(t["address"].get_str(), DestinationToString(pkh));
    UniValue u(UniValue::VOBJ);
    ScriptToJson(p2pkh, u, false);
    EXPECT_EQ(u.getKeys(), (std::vector<std::string>{"asm", "hex", "type"}));
}

TEST_F(CoreJsonTest, TransactionObjectShape)
{
    CMutableTransaction mtx;
    mtx.nVersion = -1;
    mtx.vin.emplace_back(COutPoint(uint256(valtype(32, 1)), 3));
    mtx.vout.emplace_back(1, CScript() << OP_TRUE);
    const CTransaction tx(mtx);

    UniValue without(UniValue::VOBJ);
    TransactionToJson(tx, uint256(), without, false);
    EXPECT_EQ(without.getKeys(), (std::vector<std::string>{"txid", "hash", "version", "size", "vsize", "weight", "locktime", "vin", "vout"}));
    // The version prints as an unsigned 32-bit number, so -1 becomes 2^32 - 1.
    EXPECT_EQ(without["version"].write(), "4294967295");

    UniValue with(UniValue::VOBJ);
    TransactionToJson(tx, uint256(valtype(32, 9)), with, true, SERIALIZE_WITHOUT_WITNESS);
    // A non-null block hash adds the blockhash key, which the null hash above left out. Equal
    // bytes make its text independent of byte order.
    EXPECT_EQ(with["blockhash"].get_str(), HexV(valtype(32, 9)));
    EXPECT_EQ(with["hex"].get_str(), TransactionToHex(tx, SERIALIZE_WITHOUT_WITNESS));

    // A coinbase input shows its script as plain hex, then its witness and sequence.
    CMutableTransaction cb;
    cb.vin.emplace_back(COutPoint());
    cb.vin[0].scriptSig = CScript() << 7 << OP_0;
    cb.vin[0].scriptWitness.stack.push_back(valtype(32, 0));
    cb.vout.emplace_back(50, CScript() << OP_TRUE);
    UniValue cb_entry(UniValue::VOBJ);
    TransactionToJson(CTransaction(cb), uint256(), cb_entry, false);
    // This reference points into cb_entry, which must outlive it.
    const UniValue& cb_in = cb_entry["vin"][0];
    EXPECT_EQ(cb_in.getKeys(), (std::vector<std::string>{"ismweb", "coinbase", "txinwitness", "sequence"}));
    // 7 becomes the opcode 57 and OP_0 the byte 00.
    EXPECT_EQ(cb_in["coinbase"].get_str(), "5700");
    EXPECT_EQ(cb_in["txinwitness"][0].get_str(), std::string(64, '0'));
    EXPECT_EQ(cb_in["sequence"].write(), "4294967295");
}

TEST_F(CoreJsonTest, PureMwebWeight)
{
    // One kernel with a peg-out to a 22-byte script: 4 * (8 + 1 + 22) = 124.
    const CScript dest = CScript() << OP_0 << valtype(20, 7);
    const Kernel kernel(0x04, std::nullopt, std::nullopt, {PegOutCoin(5000, dest)}, std::nullopt, std::nullopt, {},
                        Commitment(mwtest::Fill(33, 0x08)), Signature(mwtest::Fill(64, 0x09)));
    CMutableTransaction mtx;
    mtx.mweb_transaction = mwtest::MakeTx({}, {}, {kernel});
    UniValue entry(UniValue::VOBJ);
    TransactionToJson(CTransaction(mtx), uint256(), entry, false);
    // The script has 22 bytes: OP_0, the push length and 20 of data. With no ordinary inputs or
    // outputs, the weight comes from the peg-out alone, and the virtual size is 124 / 4 = 31.
    EXPECT_EQ(entry["weight"].write(), "124");
    EXPECT_EQ(entry["vsize"].write(), "31");
    EXPECT_EQ(entry["vin"].size(), 0u);
    const UniValue& vkern = entry["vkern"];
    ASSERT_EQ(vkern.size(), 1u);
    // The kernel has no fee and no peg-in, yet both keys are present and show zero.
    EXPECT_EQ(vkern[0]["fee"].write(), "0.00000000");
    EXPECT_EQ(vkern[0]["pegin"].write(), "0.00000000");
    EXPECT_EQ(vkern[0]["pegout"][0]["value"].write(), "0.00005000");
    EXPECT_EQ(vkern[0]["pegout"][0]["scriptPubKey"]["type"].get_str(), "witness_v0_keyhash");
}

/** Each golden case: a transaction's hex and the object TransactionToJson must give for it. */
TEST_F(CoreJsonTest, GoldenTransactions)
{
    std::ifstream file(std::string(VORN_TEST_DATA_DIR) + "/core_io_transactions.json");
    ASSERT_TRUE(file.good());
    std::stringstream text;
    text << file.rdbuf();
    UniValue cases;
    ASSERT_TRUE(cases.read(text.str()));
    ASSERT_TRUE(cases.isArray());
    // A minimum count keeps the test from passing on an empty or badly shortened data file.
    ASSERT_GE(cases.size(), 4u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const UniValue& c = cases[i];
        const std::string name = c["name"].get_str();
        CMutableTransaction mtx;
        ASSERT_TRUE(ParseHexTransaction(mtx, c["hex"].get_str(), true, true)) << name;
        const CTransaction tx(mtx);
        UniValue entry(UniValue::VOBJ);
        TransactionToJson(tx, uint256(), entry, false);
        // Comparing indented text also fixes the key order and makes a mismatch easy to read.
        EXPECT_EQ(entry.write(2), c["expected"].write(2)) << name;
        // Writing must restore the exact input, so a new case has to use the form that
        // TransactionToHex produces by default.
        EXPECT_EQ(TransactionToHex(tx), c["hex"].get_str()) << name;
    }
}

} // namespace
