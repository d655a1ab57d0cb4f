/*
 * Checks how output scripts map to types, names and destinations, and how scripts are built back
 * from destinations, keys and hashes. Inputs are written as hex and turned into raw scripts or
 * keys by small helpers; results go back to hex, so a failure shows readable bytes. A table of
 * scripts drives the classifier, and the later tests go between destinations and scripts,
 * including the kinds where one direction has no answer. Witness versions 8 and 9 with 32-byte
 * programs recur in several tests because they are classified apart from other witness programs.
 * The tests share constants and helpers but no mutable variables of their own.
 */
#include <key.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/script.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using valtype = std::vector<unsigned char>;

// The bytes become the script as they stand, with no push opcode added, so callers spell out the
// lengths themselves: "21" before a 33-byte key, "14" before a 20-byte hash.
CScript ScriptHex(const std::string& hex)
{
    const valtype bytes = DecodeHexString(hex);
    return CScript(bytes.begin(), bytes.end());
}

CPubKey PubKeyHex(const std::string& hex)
{
    const valtype bytes = DecodeHexString(hex);
    return CPubKey(bytes);
}

std::string Hex(const CScript& s) { return BytesToHex(MakeUCharSpan(s)); }

// An empty list gives an empty string, which is what the cases without solutions expect. The items
// {01} and {ab, cd} give "01,abcd".
std::string Join(const std::vector<valtype>& solutions)
{
    std::string out;
    for (const valtype& v : solutions) {
        if (!out.empty()) out += ",";
        out += BytesToHex(v);
    }
    return out;
}

// Fixed keys (no curve check is made by the classifier, so sizes and
// header bytes are all that matter here).
const std::string KEY33 = "02" + std::string(64, '1');
// Differs from KEY33 in header and filler, so swapped or repeated keys show up in the multisig
// results.
const std::string KEY33B = "03" + std::string(64, '2');
// Two header digits and 128 more make 65 bytes, hence the push byte "41" wherever this key is
// used.
const std::string KEY65 = "04" + std::string(128, '3');
// Sizes here are in hex digits: 40 digits are 20 bytes, and the 64 of H32 are 32 bytes.
const std::string H20 = std::string(40, 'a');
const std::string H32 = std::string(64, 'b');

struct ClassifyCase {
    const char* what;
    std::string script_hex;
    TxoutType type;
    std::string solutions; // comma-joined hex
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.what; }

class ClassifyTest : public ::testing::TestWithParam<ClassifyCase>
{
};

TEST_P(ClassifyTest, TypeAndSolutions)
{
    const ClassifyCase& c = GetParam();
    // A leftover entry would show up as a leading "ff" in the joined text.
    std::vector<valtype> solutions{{0xff}}; // must be cleared
    EXPECT_EQ(ClassifyScript(ScriptHex(c.script_hex), solutions), c.type) << c.what;
    EXPECT_EQ(Join(solutions), c.solutions) << c.what;
}

// Witness versions 1 to 16 are the opcodes 0x51 to 0x60, so "6002abcd" is version 16 with a
// two-byte program and yields "10,abcd". Unknown programs report the version before the program,
// and so does taproot; version 0, peg-in and HogEx report the program alone. An odd length makes
// version 0 nonstandard but leaves version 9 an unknown witness program. Multisig yields m, the
// keys in script order, then n.
INSTANTIATE_TEST_SUITE_P(
    Templates, ClassifyTest,
    ::testing::Values(
        ClassifyCase{"p2pk compressed", "21" + KEY33 + "ac", TxoutType::PUBKEY, KEY33},
        ClassifyCase{"p2pk uncompressed", "41" + KEY65 + "ac", TxoutType::PUBKEY, KEY65},
        ClassifyCase{"p2pk 33-byte push with 04 header", "21" + ("04" + std::string(64, '1')) + "ac", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"p2pkh", "76a914" + H20 + "88ac", TxoutType::PUBKEYHASH, H20},
        ClassifyCase{"p2sh", "a914" + H20 + "87", TxoutType::SCRIPTHASH, H20},
        ClassifyCase{"multisig 1-of-2", "51" + ("21" + KEY33) + ("21" + KEY33B) + "52ae", TxoutType::MULTISIG, "01," + KEY33 + "," + KEY33B + ",02"},
        ClassifyCase{"multisig 1-of-1", "51" + ("21" + KEY33) + "51ae", TxoutType::MULTISIG, "01," + KEY33 + ",01"},
        ClassifyCase{"multisig n below m", "52" + ("21" + KEY33) + ("21" + KEY33B) + "51ae", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"multisig n not the key count", "51" + ("21" + KEY33) + "52ae", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"multisig extra opcode before checkmultisig", "51" + ("21" + KEY33) + "5161ae", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"lone OP_RETURN", "6a", TxoutType::NULL_DATA, ""},
        ClassifyCase{"OP_RETURN with pushes", "6a0401020304" + std::string("00"), TxoutType::NULL_DATA, ""},
        ClassifyCase{"OP_RETURN OP_CHECKSIG", "6aac", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"witness v0 keyhash", "0014" + H20, TxoutType::WITNESS_V0_KEYHASH, H20},
        ClassifyCase{"witness v0 scripthash", "0020" + H32, TxoutType::WITNESS_V0_SCRIPTHASH, H32},
        ClassifyCase{"witness v0 21 bytes", "0015" + H20 + "cc", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"taproot", "5120" + H32, TxoutType::WITNESS_V1_TAPROOT, "01," + H32},
        ClassifyCase{"witness v1 20 bytes", "5114" + H20, TxoutType::WITNESS_UNKNOWN, "01," + H20},
        ClassifyCase{"peg-in", "5920" + H32, TxoutType::WITNESS_MWEB_PEGIN, H32},
        ClassifyCase{"peg-in 31 bytes", "591f" + H32.substr(2), TxoutType::WITNESS_UNKNOWN, "09," + H32.substr(2)},
        ClassifyCase{"HogEx address", "5820" + H32, TxoutType::WITNESS_MWEB_HOGADDR, H32},
        ClassifyCase{"witness v16 2 bytes", "6002abcd", TxoutType::WITNESS_UNKNOWN, "10,abcd"},
        ClassifyCase{"empty", "", TxoutType::NONSTANDARD, ""},
        ClassifyCase{"op_true", "51", TxoutType::NONSTANDARD, ""}));

TEST(StandardTest, TypeNames)
{
    // The order matters: it has to follow the numeric values of the enumerators, since the loop
    // below compares each position with its value. A type inserted in the middle of the enum must
    // go in the same place here.
    const std::vector<std::pair<TxoutType, std::string>> names{
        {TxoutType::NONSTANDARD, "nonstandard"},
        {TxoutType::PUBKEY, "pubkey"},
        {TxoutType::PUBKEYHASH, "pubkeyhash"},
        {TxoutType::SCRIPTHASH, "scripthash"},
        {TxoutType::MULTISIG, "multisig"},
        {TxoutType::NULL_DATA, "nulldata"},
        {TxoutType::WITNESS_V0_SCRIPTHASH, "witness_v0_scripthash"},
        {TxoutType::WITNESS_V0_KEYHASH, "witness_v0_keyhash"},
        {TxoutType::WITNESS_V1_TAPROOT, "witness_v1_taproot"},
        {TxoutType::WITNESS_MWEB_PEGIN, "witness_mweb_pegin"},
        {TxoutType::WITNESS_MWEB_HOGADDR, "witness_mweb_hogaddr"},
        {TxoutType::WITNESS_UNKNOWN, "witness_unknown"},
    };
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(static_cast<size_t>(names[i].first), i);
        EXPECT_EQ(GetTxnOutputType(names[i].first), names[i].second);
    }
}

// Fills the program with rising bytes so that a shifted or cut copy would be noticed. The length
// must fit the program array; the callers here ask for at most 40. MakeUnknown(1, 2, 0xab) holds
// ab ac.
WitnessUnknown MakeUnknown(unsigned int version, size_t length, unsigned char fill)
{
    WitnessUnknown w;
    w.version = version;
    w.length = length;
    for (size_t i = 0; i < length; ++i) w.program[i] = fill + i;
    return w;
}

TEST(StandardTest, DestinationRoundTrip)
{
    // ASSERT_TRUE leaves just this lambda when it fails, so the remaining round trips still run;
    // the script hex in the message tells them apart.
    auto round_trip = [](const CTxDestination& dest) {
        const CScript script = ScriptForDestination(dest);
        CTxDestination back;
        ASSERT_TRUE(DestinationFromScript(script, back)) << Hex(script);
        EXPECT_TRUE(back == dest) << Hex(script);
    };
    round_trip(PKHash(uint160(DecodeHexString(H20))));
    round_trip(ScriptHash(uint160(DecodeHexString(H20))));
    round_trip(WitnessV0KeyHash(uint160(DecodeHexString(H20))));
    round_trip(WitnessV0ScriptHash(uint256(DecodeHexString(H32))));
    for (unsigned int version = 1; version <= 16; ++version) {
        // 2 and 40 bytes are the limits of a witness program. Length 20 and, for versions other
        // than 8 and 9, length 32 show that sizes with a meaning in version 0 are still carried as
        // unknown here.
        for (size_t length : {2, 20, 31, 32, 40}) {
            // These two combinations become MWEB scripts, which do not convert back;
            // MwebProgramsHaveNoDestination covers them.
            if ((version == 8 || version == 9) && length == 32) continue;
            round_trip(MakeUnknown(version, length, 0x10));
        }
    }
}

// Pins the exact bytes, because a round trip would also pass if both directions shared the same
// mistake.
TEST(StandardTest, DestinationScripts)
{
    EXPECT_EQ(Hex(ScriptForDestination(PKHash(uint160(DecodeHexString(H20))))), "76a914" + H20 + "88ac");
    EXPECT_EQ(Hex(ScriptForDestination(ScriptHash(uint160(DecodeHexString(H20))))), "a914" + H20 + "87");
    EXPECT_EQ(Hex(ScriptForDestination(WitnessV0KeyHash(uint160(DecodeHexString(H20))))), "0014" + H20);
    EXPECT_EQ(Hex(ScriptForDestination(WitnessV0ScriptHash(uint256(DecodeHexString(H32))))), "0020" + H32);
    // 51 is version 1, 02 the program length, then ab and ab + 1 = ac.
    EXPECT_EQ(Hex(ScriptForDestination(MakeUnknown(1, 2, 0xab))), "5102abac");
    EXPECT_EQ(Hex(ScriptForDestination(CNoDestination())), "");
}

TEST(StandardTest, MwebProgramsHaveNoDestination)
{
    // A 32-byte program of version 8 or 9 turns into an MWEB script, which pays no destination.
    for (unsigned int version : {8u, 9u}) {
        const CScript script = ScriptForDestination(MakeUnknown(version, 32, 0x01));
        // Starts as a real destination, so a failing call that overwrote it with another kind
        // would be seen.
        CTxDestination dest = PKHash();
        EXPECT_FALSE(DestinationFromScript(script, dest));
        EXPECT_TRUE(std::holds_alternative<PKHash>(dest)); // untouched on failure
    }
    // Taproot has no destination kind of its own.
    CTxDestination dest;
    ASSERT_TRUE(DestinationFromScript(ScriptHex("5120" + H32), dest));
    // std::get throws if another alternative is held, so this line also checks the kind.
    const WitnessUnknown& w = std::get<WitnessUnknown>(dest);
    EXPECT_EQ(w.version, 1u);
    EXPECT_EQ(w.length, 32u);
}

TEST(StandardTest, SingleDestinations)
{
    CTxDestination dest;
    // A bare key pays the hash of the key.
    ASSERT_TRUE(DestinationFromScript(ScriptHex("21" + KEY33 + "ac"), dest));
    EXPECT_TRUE(dest == CTxDestination(KeyHashOf(PubKeyHex(KEY33))));
    // Multisig is refused here even with a single key, although DestinationsFromScript accepts
    // multisig. The short literals are wrapped in std::string because a braced list in a range-for
    // needs one element type.
    for (const std::string& hex : {"51" + ("21" + KEY33) + "51ae", std::string("6a"), std::string(""), "5920" + H32, "5820" + H32}) {
        EXPECT_FALSE(DestinationFromScript(ScriptHex(hex), dest)) << hex;
    }
}

TEST(StandardTest, AllDestinations)
{
    TxoutType type;
    std::vector<CTxDestination> dests;
    // Not a possible signature count, so the check below proves that the call wrote it.
    int required = -1;

    ASSERT_TRUE(DestinationsFromScript(ScriptHex("51" + ("21" + KEY33) + ("21" + KEY33B) + "52ae"), type, dests, required));
    EXPECT_EQ(type, TxoutType::MULTISIG);
    EXPECT_EQ(required, 1);
    ASSERT_EQ(dests.size(), 2u);
    EXPECT_TRUE(dests[0] == CTxDestination(KeyHashOf(PubKeyHex(KEY33))));
    EXPECT_TRUE(dests[1] == CTxDestination(KeyHashOf(PubKeyHex(KEY33B))));

    // The same vector is passed again on purpose: a size of 1 shows that the two multisig entries
    // were replaced, not added to.
    ASSERT_TRUE(DestinationsFromScript(ScriptHex("76a914" + H20 + "88ac"), type, dests, required));
    EXPECT_EQ(type, TxoutType::PUBKEYHASH);
    EXPECT_EQ(required, 1);
    EXPECT_EQ(dests.size(), 1u);

    // Even when the result is false, the type is reported and the destinations of the previous
    // call are gone.
    EXPECT_FALSE(DestinationsFromScript(ScriptHex("5920" + H32), type, dests, required));
    EXPECT_EQ(type, TxoutType::WITNESS_MWEB_PEGIN);
    EXPECT_TRUE(dests.empty());
    EXPECT_FALSE(DestinationsFromScript(ScriptHex("6a"), type, dests, required));
    EXPECT_EQ(type, TxoutType::NULL_DATA);
}

// The arguments fill the 32 bytes after each header byte, so different arguments give different
// addresses. The headers 0x02 and 0x03 are those of compressed keys.
StealthAddress SomeStealthAddress(unsigned char scan, unsigned char spend)
{
    std::vector<uint8_t> a(33, scan), b(33, spend);
    a[0] = 0x02;
    b[0] = 0x03;
    return StealthAddress(PublicKey(a), PublicKey(b));
}

TEST(StandardTest, StealthAddressIsSetButHasNoScript)
{
    const CTxDestination dest = SomeStealthAddress(1, 2);
    // Pins the place of StealthAddress among the variant's alternatives; reordering them changes
    // this index.
    EXPECT_EQ(dest.index(), 6u);
    EXPECT_TRUE(IsValidDestination(dest));
    EXPECT_TRUE(IsValidDestination(dest));
    // An empty script therefore does not prove that a destination is unset; IsValidDestination
    // tells the two apart.
    EXPECT_TRUE(ScriptForDestination(dest).empty());
    EXPECT_FALSE(IsValidDestination(CNoDestination()));
}

TEST(StandardTest, ScriptBuilders)
{
    EnsureEccStarted();
    const CPubKey key = PubKeyHex(KEY33);
    const CPubKey key65 = PubKeyHex(KEY65);
    EXPECT_EQ(Hex(RawPubKeyScript(key)), "21" + KEY33 + "ac");
    EXPECT_EQ(Hex(RawPubKeyScript(key65)), "41" + KEY65 + "ac");
    // A default key has no bytes, so its push is the single byte 00, followed by ac.
    EXPECT_EQ(Hex(RawPubKeyScript(CPubKey())), "00ac");
    // The second 52 comes from the number of keys, not from an argument; keys of both sizes may be
    // mixed.
    EXPECT_EQ(Hex(MultisigScriptFor(2, {key, key65})), "52" + ("21" + KEY33) + ("41" + KEY65) + "52ae");

    const mw::Hash kernel_id(DecodeHexString(H32));
    const CScript pegin = PegInScriptFor(kernel_id);
    EXPECT_EQ(Hex(pegin), "5920" + H32);
    std::vector<valtype> solutions;
    EXPECT_EQ(ClassifyScript(pegin, solutions), TxoutType::WITNESS_MWEB_PEGIN);

    EXPECT_TRUE(OutputIsPegIn(CTxOutput(COutPoint(), CTxOut(5, pegin))));
    // Same program as the peg-in; just the version opcode differs, 58 instead of 59.
    EXPECT_FALSE(OutputIsPegIn(CTxOutput(COutPoint(), CTxOut(5, ScriptHex("5820" + H32)))));
    EXPECT_FALSE(OutputIsPegIn(CTxOutput(kernel_id)));
}

TEST(StandardTest, Hashes)
{
    // HASH160 and SHA-256 values computed with Python's hashlib.
    const CScript script = ScriptHex("51");
    const ScriptHash sh = ScriptHashOf(script);
    const WitnessV0ScriptHash wsh = WitnessScriptHashOf(script);
    const ScriptId id = ScriptIdFromScriptHash(sh);
    // The hex is in storage order, unlike the reversed order in which uint256 values are usually
    // displayed.
    EXPECT_EQ(BytesToHex(sh), "da1745e9b549bd0bfa1a569971c77eba30cd5a4b");
    EXPECT_EQ(BytesToHex(wsh), "4ae81572f06e1b88fd5ced7a1a000945432e83e1551e6f721ee9c00b8cc33260");
    EXPECT_EQ(BytesToHex(id), "da1745e9b549bd0bfa1a569971c77eba30cd5a4b");
    EXPECT_EQ(id, ScriptId(script));
    const CPubKey key = PubKeyHex(KEY33);
    // Both key hash types hold the HASH160 of the key's bytes, so both lead back to the same key
    // id.
    EXPECT_EQ(KeyIdFromKeyHash(KeyHashOf(key)), key.GetID());
    EXPECT_EQ(KeyIdFromKeyHash(WitnessV0KeyHash(key)), key.GetID());
}

TEST(StandardTest, DestinationAddr)
{
    // Having no destination is stored as an empty script, which is why GetScript works but
    // ToDestination fails.
    const DestinationAddr none{CTxDestination(CNoDestination())};
    EXPECT_FALSE(none.IsMWEB());
    EXPECT_TRUE(none.GetScript().empty());
    CTxDestination out;
    EXPECT_FALSE(none.ToDestination(out));

    const PKHash pkh(uint160(DecodeHexString(H20)));
    const DestinationAddr from_pkh{CTxDestination(pkh)};
    EXPECT_EQ(Hex(from_pkh.GetScript()), "76a914" + H20 + "88ac");
    ASSERT_TRUE(from_pkh.ToDestination(out));
    EXPECT_TRUE(out == CTxDestination(pkh));

    const StealthAddress sa = SomeStealthAddress(5, 6);
    const DestinationAddr from_sa{CTxDestination(sa)};
    ASSERT_TRUE(from_sa.IsMWEB());
    EXPECT_TRUE(from_sa.GetMWEBAddress() == sa);
    ASSERT_TRUE(from_sa.ToDestination(out));
    EXPECT_TRUE(out == CTxDestination(sa));

    // Scripts before stealth addresses; shorter scripts first whatever the bytes.
    std::set<DestinationAddr> ordered{DestinationAddr(SomeStealthAddress(1, 1)), DestinationAddr(ScriptHex("0000")),
                                      DestinationAddr(ScriptHex("ff")), DestinationAddr(SomeStealthAddress(0, 9))};
    std::vector<DestinationAddr> v(ordered.begin(), ordered.end());
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(Hex(v[0].GetScript()), "ff");
    // A plain byte comparison would put 0000 before ff; here length decides first.
    EXPECT_EQ(Hex(v[1].GetScript()), "0000");
    // The scan key is compared before the spend key: 0 comes before 1 although spend 9 is above
    // spend 1.
    EXPECT_TRUE(v[2].GetMWEBAddress() == SomeStealthAddress(0, 9));
    EXPECT_TRUE(v[3].GetMWEBAddress() == SomeStealthAddress(1, 1));
    EXPECT_TRUE(DestinationAddr(ScriptHex("ff")) == DestinationAddr(ScriptHex("ff")));
}

TEST(StandardDeathTest, DestinationAddrWrongKind)
{
    // The getters assert the stored kind, so callers must check IsMWEB first. The pattern is a
    // regular expression matched against the assertion's text, hence the escaped parentheses;
    // renaming m_script or rewording the assertion means changing it here too.
    EXPECT_DEATH(DestinationAddr(ScriptHex("51")).GetMWEBAddress(), "m_script.type\\(\\) == typeid\\(StealthAddress\\)");
    EXPECT_DEATH(DestinationAddr(SomeStealthAddress(1, 2)).GetScript(), "m_script.type\\(\\) == typeid\\(CScript\\)");
}

} // namespace
