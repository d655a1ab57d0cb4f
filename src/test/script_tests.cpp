/*
 * Checks how scripts are read, built, classified, counted and serialized. Most cases are written
 * as hex, which FromHex turns into a CScript byte for byte, so scripts that are cut off or
 * malformed can be tested as easily as whole ones. Results come back through ToHex or Hex and are
 * compared as text. The tests share only these helpers and hold no common state, so they can run
 * in any order.
 */
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <streams.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

namespace {

// The bytes are taken as the script itself, with no push prefix added. That is what lets "4c"
// stand for a script that ends right after its opcode.
CScript FromHex(const std::string& hex)
{
    const std::vector<unsigned char> b = DecodeHexString(hex);
    return CScript(b.begin(), b.end());
}

std::string Hex(const std::vector<unsigned char>& v)
{
    return BytesToHex(v);
}

std::string ToHex(const CScript& s)
{
    return Hex(std::vector<unsigned char>(s.begin(), s.end()));
}

} // namespace

// Values 0x01 to 0x4b are push lengths and not named operations, so both ends of that range are
// expected as OP_UNKNOWN. 0xfe and 0xff differ: only the latter has a name of its own.
TEST(ScriptTest, OpcodeNames)
{
    const std::pair<int, const char*> cases[] = {
        {0x00, "0"}, {0x01, "OP_UNKNOWN"}, {0x4b, "OP_UNKNOWN"}, {0x4c, "OP_PUSHDATA1"},
        {0x4f, "-1"}, {0x50, "OP_RESERVED"}, {0x51, "1"}, {0x60, "16"}, {0x61, "OP_NOP"},
        {0xab, "OP_CODESEPARATOR"}, {0xb0, "OP_NOP1"}, {0xb1, "OP_CHECKLOCKTIMEVERIFY"},
        {0xb2, "OP_CHECKSEQUENCEVERIFY"}, {0xb9, "OP_NOP10"}, {0xba, "OP_CHECKSIGADD"},
        {0xbb, "OP_UNKNOWN"}, {0xfe, "OP_UNKNOWN"}, {0xff, "OP_INVALIDOPCODE"},
    };
    for (const auto& [op, name] : cases) {
        EXPECT_EQ(OpcodeName(static_cast<opcodetype>(op)), name) << op;
    }
}

// Sweeping all 256 values catches an opcode wrongly included as well as one left out. Matches are
// collected in ascending order and vector comparison depends on order, so the expected list must
// ascend too.
TEST(ScriptTest, SuccessOpcodes)
{
    std::vector<int> success;
    for (int op = 0; op < 256; ++op) {
        if (IsSuccessOpcode(static_cast<opcodetype>(op))) success.push_back(op);
    }
    std::vector<int> want{80, 98};
    for (int op = 126; op <= 129; ++op) want.push_back(op);
    for (int op = 131; op <= 134; ++op) want.push_back(op);
    want.push_back(137); want.push_back(138); want.push_back(141); want.push_back(142);
    for (int op = 149; op <= 153; ++op) want.push_back(op);
    // The range starts just above 186 (0xba, OP_CHECKSIGADD) and stops before 255,
    // OP_INVALIDOPCODE.
    for (int op = 187; op <= 254; ++op) want.push_back(op);
    EXPECT_EQ(success, want);
}

TEST(ScriptTest, ReadScriptOp)
{
    struct Case {
        const char* hex;
        bool ok;
        int opcode;
        const char* data;
        // Bytes the iterator has moved past, checked on failure as well. "4c02aa" stops at 2,
        // after opcode and length, while "4d01" stops at 1 because half a length is not consumed.
        size_t consumed;
    };
    const Case cases[] = {
        {"4c", false, 0xff, "", 1},                 // PUSHDATA1 without length
        {"4c02aa", false, 0xff, "", 2},             // length read, data short
        {"4d0001", false, 0xff, "", 3},             // 256 announced, none present
        {"4d01", false, 0xff, "", 1},               // half a length
        {"4e0100000007", true, 0x4e, "07", 6},
        {"0201", false, 0xff, "", 1},
        {"00", true, 0x00, "", 1},
        {"4f", true, 0x4f, "", 1},
        {"03abcdef", true, 0x03, "abcdef", 4},
        {"ac", true, 0xac, "", 1},
        {"", false, 0xff, "", 0},
    };
    for (const auto& c : cases) {
        const CScript s = FromHex(c.hex);
        CScript::const_iterator pc = s.begin();
        opcodetype op;
        // Starts with leftover bytes so that a reader which fails to clear the vector is caught by
        // the rows that expect empty data.
        std::vector<unsigned char> data{1, 2, 3};
        EXPECT_EQ(ReadScriptOp(pc, s.end(), op, &data), c.ok) << c.hex;
        // Compared after failures too, so the reader has to set the opcode to 0xff before it
        // returns false; op has no initial value here.
        EXPECT_EQ(op, c.opcode) << c.hex;
        EXPECT_EQ(Hex(data), c.data) << c.hex;
        EXPECT_EQ(size_t(pc - s.begin()), c.consumed) << c.hex;
    }
    // 4d 00 01 followed by 255 bytes fails (256 announced).
    CScript s = FromHex("4d0001" + std::string(510, 'a'));
    CScript::const_iterator pc = s.begin();
    opcodetype op;
    // This call asks for no data, yet the announced length must still be checked against what
    // remains.
    EXPECT_FALSE(s.GetOp(pc, op));
    EXPECT_EQ(op, OP_INVALIDOPCODE);
}

TEST(ScriptTest, Building)
{
    CScript s;
    // 0, -1 and 16 have opcodes of their own; the others become data pushes. 17 gives 01 11. -2
    // gives 01 82, the sign being the top bit of the last byte. 128 gives 02 80 00, because 80
    // alone has the sign bit set and the extra byte keeps it positive.
    s.AppendNumber(17).AppendNumber(-1).AppendNumber(0).AppendNumber(16).AppendNumber(-2).AppendNumber(128);
    EXPECT_EQ(ToHex(s), "0111" "4f" "00" "60" "0182" "028000");

    // Push forms: lengths at each boundary.
    const std::pair<size_t, std::string> pushes[] = {
        {0, "00"}, {1, "01"}, {75, "4b"}, {76, "4c4c"}, {255, "4cff"}, {256, "4d0001"}, {65535, "4dffff"}, {65536, "4e00000100"},
    };
    // The prefix is hex, so half its length is its size in bytes. Lengths follow the opcode in
    // little-endian order: 65536 is 4e 00 00 01 00.
    for (const auto& [n, prefix] : pushes) {
        CScript p;
        p.AppendPushData(std::vector<unsigned char>(n, 0x07));
        EXPECT_EQ(p.size(), prefix.size() / 2 + n);
        EXPECT_EQ(ToHex(CScript(p.begin(), p.begin() + prefix.size() / 2)), prefix) << n;
    }
    // A single byte 1..16 stays a data push.
    CScript one;
    // AppendPushData does not pick the short opcode as AppendNumber does, so its result can be a
    // push that IsMinimalPush rejects, as {5} with opcode 1 is below.
    one.AppendPushData(std::vector<unsigned char>{5});
    EXPECT_EQ(ToHex(one), "0105");

    EXPECT_EQ(ToHex(CScript().AppendOpcode(OP_INVALIDOPCODE)), "ff");
    EXPECT_EQ(CScript::EncodeOP_N(0), OP_0);
    EXPECT_EQ(CScript::EncodeOP_N(16), OP_16);
    EXPECT_EQ(CScript::DecodeOP_N(OP_1), 1);
    EXPECT_EQ(CScript::DecodeOP_N(OP_16), 16);
}

TEST(ScriptTest, MinimalPush)
{
    EXPECT_TRUE(IsMinimalPush({}, OP_0));
    EXPECT_FALSE(IsMinimalPush({}, OP_PUSHDATA1));
    // 5 has the opcode OP_5 and 0x81 is the number -1, which has one too, so a direct push of
    // either is a byte too long. 0x00 is not the empty vector that OP_0 pushes, and 0x11 is 17,
    // one past OP_16, so those two need the direct push.
    EXPECT_FALSE(IsMinimalPush({5}, static_cast<opcodetype>(1)));
    EXPECT_FALSE(IsMinimalPush({0x81}, static_cast<opcodetype>(1)));
    EXPECT_TRUE(IsMinimalPush({0x00}, static_cast<opcodetype>(1)));
    EXPECT_TRUE(IsMinimalPush({0x11}, static_cast<opcodetype>(1)));
    EXPECT_TRUE(IsMinimalPush(std::vector<unsigned char>(75, 1), static_cast<opcodetype>(75)));
    EXPECT_FALSE(IsMinimalPush(std::vector<unsigned char>(75, 1), OP_PUSHDATA1));
    EXPECT_TRUE(IsMinimalPush(std::vector<unsigned char>(76, 1), OP_PUSHDATA1));
    EXPECT_TRUE(IsMinimalPush(std::vector<unsigned char>(255, 1), OP_PUSHDATA1));
    EXPECT_FALSE(IsMinimalPush(std::vector<unsigned char>(255, 1), OP_PUSHDATA2));
    EXPECT_TRUE(IsMinimalPush(std::vector<unsigned char>(256, 1), OP_PUSHDATA2));
    EXPECT_FALSE(IsMinimalPush(std::vector<unsigned char>(256, 1), OP_PUSHDATA4));
}

// A witness program is a version opcode (00, or 51 to 60) followed by exactly one push of 2 to 40
// bytes. The rows sit on both sides of each limit: 0x4f and 0x01 are no versions, "0015" announces
// 21 bytes but has 20, and pushes of 1 and 41 bytes are refused. Versions 8 and 9 get their
// special meaning only with 32 bytes, as the "5914" row shows.
TEST(ScriptTest, PatternTests)
{
    const std::string h20(40, '1'), h32(64, '1');
    struct Case {
        std::string hex;
        bool p2sh, p2wsh, witness;
        int version;
        bool pegin, hog;
    };
    const Case cases[] = {
        {"a914" + h20 + "87", true, false, false, -1, false, false},
        {"a914" + h20 + "88", false, false, false, -1, false, false},
        {"0014" + h20, false, false, true, 0, false, false},
        {"0020" + h32, false, true, true, 0, false, false},
        {"5120" + h32, false, false, true, 1, false, false},
        {"5920" + h32, false, false, true, 9, true, false},
        {"5820" + h32, false, false, true, 8, false, true},
        {"5914" + h20, false, false, true, 9, false, false},
        {"0114" + h20, false, false, false, -1, false, false},
        {"4f14" + h20, false, false, false, -1, false, false},
        {"0015" + h20, false, false, false, -1, false, false},
        {"0002abcd", false, false, true, 0, false, false},
        {"0001ab", false, false, false, -1, false, false},
        {"6029" + std::string(82, '1'), false, false, false, -1, false, false}, // 43 bytes
        {"6028" + std::string(80, '1'), false, false, true, 16, false, false},
    };
    for (const auto& c : cases) {
        const CScript s = FromHex(c.hex);
        EXPECT_EQ(s.IsP2SHScript(), c.p2sh) << c.hex;
        EXPECT_EQ(s.IsP2WSHScript(), c.p2wsh) << c.hex;
        int version = -1;
        std::vector<unsigned char> program;
        EXPECT_EQ(s.ParseWitnessProgram(version, program), c.witness) << c.hex;
        if (c.witness) {
            EXPECT_EQ(version, c.version) << c.hex;
            // Skips four hex digits, the version opcode and the push length, leaving the program
            // alone.
            EXPECT_EQ(Hex(program), c.hex.substr(4));
        }
        mw::Hash out;
        EXPECT_EQ(ScriptIsPegIn(s, &out), c.pegin) << c.hex;
        if (c.pegin) {
            EXPECT_EQ(out.ToHex(), h32);
        }
        EXPECT_EQ(ScriptIsHogAddress(s), c.hog) << c.hex;
    }

    EXPECT_TRUE(FromHex("6a").IsProvablyUnspendable());
    // 6a counts only as the first opcode here; after 51 the script is not reported as unspendable.
    // The size rule below begins one byte above 10000.
    EXPECT_FALSE(FromHex("516a").IsProvablyUnspendable());
    CScript big;
    big.resize(10001);
    EXPECT_TRUE(big.IsProvablyUnspendable());
    big.resize(10000);
    EXPECT_FALSE(big.IsProvablyUnspendable());

    EXPECT_TRUE(FromHex("").IsOnlyPushes());
    // The 50 here is data of the 01 push before it, not an opcode. 4f and 60 are the pushes of -1
    // and 16.
    EXPECT_TRUE(FromHex("00510150604f").IsOnlyPushes());
    EXPECT_TRUE(FromHex("50").IsOnlyPushes()); // OP_RESERVED counts as a push
    EXPECT_FALSE(FromHex("0061").IsOnlyPushes());
    EXPECT_FALSE(FromHex("4c").IsOnlyPushes());
    const CScript mixed = FromHex("7651");
    // Starting one byte in skips the 76, which is no push, and leaves only 51.
    EXPECT_TRUE(mixed.IsOnlyPushes(mixed.begin() + 1));

    EXPECT_TRUE(FromHex("b9").HasOnlyKnownOps());
    // b9 is the last opcode accepted, so ba fails although OpcodeName knows it. A push above 520
    // bytes and a script that cannot be parsed fail as well.
    EXPECT_FALSE(FromHex("ba").HasOnlyKnownOps());
    CScript push521;
    push521.AppendPushData(std::vector<unsigned char>(521, 1));
    EXPECT_FALSE(push521.HasOnlyKnownOps());
    CScript push520;
    push520.AppendPushData(std::vector<unsigned char>(520, 1));
    EXPECT_TRUE(push520.HasOnlyKnownOps());
    EXPECT_FALSE(FromHex("4c").HasOnlyKnownOps());
}

TEST(ScriptTest, SigOpCounts)
{
    const std::string key = "21" + std::string(66, '2');
    // Two of three keys: 52, three pushes of 33 bytes (0x21), 53, ae. With true the count comes
    // from the 53 just before ae; with false a multisig counts as 20 whatever precedes it.
    const CScript multisig = FromHex("52" + key + key + key + "53ae");
    EXPECT_EQ(multisig.CountSigOps(true), 3u);
    EXPECT_EQ(multisig.CountSigOps(false), 20u);
    EXPECT_EQ(FromHex("acad").CountSigOps(false), 2u);
    EXPECT_EQ(FromHex("00ae").CountSigOps(true), 20u);  // OP_0 is not OP_1..OP_16
    EXPECT_EQ(FromHex("60af").CountSigOps(true), 16u);
    EXPECT_EQ(FromHex("ba").CountSigOps(true), 0u);     // CHECKSIGADD counts nothing
    EXPECT_EQ(FromHex("acac4c").CountSigOps(true), 2u); // cut off: operations before count
    // 05 announces five bytes and two follow, so reading stops there. The two ac bytes are push
    // data and add nothing to the first one.
    EXPECT_EQ(FromHex("ac05acac").CountSigOps(true), 1u);

    // Script-hash outputs count the redeem script revealed by the scriptSig.
    const CScript p2sh = FromHex("a914" + std::string(40, '0') + "87");
    CScript sig;
    // The redeem script goes in as one push and comes last, which is where the count looks for it.
    // The hash in p2sh is all zeros and does not match it: counting does not verify the hash.
    sig << OP_0 << std::vector<unsigned char>(multisig.begin(), multisig.end());
    EXPECT_EQ(p2sh.CountP2SHSigOps(sig), 3u);
    // Three ways to have no redeem script: an operation that is no push, an empty scriptSig, and
    // one that cannot be parsed. Each counts 0.
    EXPECT_EQ(p2sh.CountP2SHSigOps(FromHex("61")), 0u); // OP_NOP
    EXPECT_EQ(p2sh.CountP2SHSigOps(CScript()), 0u);
    EXPECT_EQ(p2sh.CountP2SHSigOps(FromHex("4c")), 0u);
    // Other outputs count themselves whatever the scriptSig holds.
    EXPECT_EQ(multisig.CountP2SHSigOps(FromHex("61")), 3u);
}

TEST(ScriptTest, ScriptNum)
{
    // Numbers are little-endian magnitudes with the sign in the top bit of the last byte. 255
    // fills that bit, so it needs another byte: ff00, and ff80 for -255.
    const std::pair<int64_t, const char*> enc[] = {
        {0, ""}, {1, "01"}, {-1, "81"}, {127, "7f"}, {128, "8000"}, {-128, "8080"},
        {255, "ff00"}, {-255, "ff80"}, {256, "0001"}, {-256, "0081"}, {2147483647, "ffffff7f"},
        {-2147483647, "ffffffff"}, {4294967294LL, "feffffff00"},
    };
    for (const auto& [v, hex] : enc) {
        EXPECT_EQ(Hex(CScriptNum::ToBytes(v)), hex) << v;
        const auto bytes = DecodeHexString(hex);
        if (bytes.size() <= 5) {
            // The 5 raises the length limit for 4294967294, whose encoding has five bytes.
            EXPECT_EQ(CScriptNum(bytes, true, 5).GetInt64(), v) << hex;
        }
    }
    // A last byte of 00 or 80 is allowed only if the byte before it has its top bit set. Hence
    // ff00 passes, while 0100 is just 1 with a spare byte.
    const std::pair<const char*, bool> minimal[] = {
        {"00", false}, {"80", false}, {"0100", false}, {"0080", false}, {"ff00", true}, {"ff80", true},
        {"7f00", false}, {"8000", true}, {"", true}, {"01", true},
    };
    for (const auto& [hex, ok] : minimal) {
        const auto bytes = DecodeHexString(hex);
        if (ok) {
            EXPECT_NO_THROW(CScriptNum(bytes, true)) << hex;
        } else {
            // Written as try and catch because the message is compared, not only the type.
            try {
                CScriptNum n(bytes, true);
                ADD_FAILURE() << hex;
            } catch (const scriptnum_error& e) {
                EXPECT_STREQ(e.what(), "non-minimally encoded script number");
            }
            // The same bytes decode once minimal form is not demanded, so the flag alone caused
            // the refusal.
            EXPECT_NO_THROW(CScriptNum(bytes, false)) << hex;
        }
    }
    try {
        // Five bytes exceed the default length limit, and the relaxed flag does not lift it.
        CScriptNum n(DecodeHexString("0000000001"), false);
        ADD_FAILURE();
    } catch (const scriptnum_error& e) {
        EXPECT_STREQ(e.what(), "script number overflow");
    }
    EXPECT_EQ(CScriptNum(DecodeHexString("80"), false).GetInt64(), 0);
    EXPECT_EQ(CScriptNum(int64_t{1} << 40).GetInt32Clamped(), 2147483647);
    // The lower bound is written as a subtraction because 2147483648 does not fit in an int.
    EXPECT_EQ(CScriptNum(-(int64_t{1} << 40)).GetInt32Clamped(), -2147483647 - 1);
    EXPECT_EQ(CScriptNum(-5).GetInt32Clamped(), -5);
}

TEST(ScriptTest, Serialization)
{
    // 3 + 20 + 2 = 25 bytes, hence the length prefix 19 in hex.
    CScript s = FromHex("76a914" + std::string(40, 'a') + "88ac");
    CDataStream ss(STREAM_TYPE_NETWORK, 70017);
    ss << s;
    EXPECT_EQ(Hex(std::vector<unsigned char>(ss.begin(), ss.end())), "19" + ToHex(s));
    // Holds another script first, so reading has to replace the contents and not append to them.
    CScript back = FromHex("51");
    ss >> back;
    EXPECT_EQ(back, s);
    EXPECT_TRUE(ss.empty());

    // A long script round-trips through heap storage.
    CScript longs;
    longs.AppendPushData(std::vector<unsigned char>(300, 9));
    CDataStream ls(STREAM_TYPE_NETWORK, 70017);
    ls << longs;
    CScript longback;
    ls >> longback;
    EXPECT_EQ(longback, longs);

    // A length promising more than the stream holds fails with end of data.
    CDataStream bad(DecodeHexString("fe00000002" "0102"), STREAM_TYPE_NETWORK, 70017);
    CScript out;
    EXPECT_THROW(bad >> out, std::ios_base::failure);
    CDataStream toolong(DecodeHexString("fe01000002"), STREAM_TYPE_NETWORK, 70017);
    EXPECT_THROW(toolong >> out, std::ios_base::failure);
}

TEST(ScriptTest, WitnessDebugString)
{
    CScriptWitness w;
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(w.ToDebugString(), "CScriptWitness()");
    // An empty element prints as nothing between its separators, so it still shows in the text.
    w.stack = {{0x01, 0xab}, {}, {0xff}};
    EXPECT_FALSE(w.IsEmpty());
    EXPECT_EQ(w.ToDebugString(), "CScriptWitness(01ab, , ff)");
}
