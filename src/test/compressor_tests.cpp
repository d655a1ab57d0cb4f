/*
 * Pins down the compact forms in which amounts, scripts, coins and undo entries are stored, both
 * by their exact bytes and by reading them back. Comparing bytes matters because a change made to
 * writer and reader alike would still pass a round trip, yet could no longer read existing data.
 * Scripts go through CompressedScript and then RoundTrip, while coins are compared as hex text
 * made by StreamHex.
 */
#include <coins.h>
#include <compressor.h>
#include <key.h>
#include <streams.h>
#include <test/util/ecc.h>
#include <undo.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

namespace {

// Repeats one opcode as raw script bytes, without pushes, so the script is exactly n bytes long.
CScript Filled(size_t n, opcodetype op)
{
    const std::vector<unsigned char> bytes(n, op);
    return CScript(bytes.begin(), bytes.end());
}

std::vector<unsigned char> KeyBytes(const CPubKey& key) { return std::vector<unsigned char>(key.begin(), key.end()); }

std::string StreamHex(const CDataStream& ss)
{
    const std::vector<unsigned char> bytes(ss.begin(), ss.end());
    return BytesToHex(bytes);
}

// Amounts with trailing zeros pack small. Strip up to 9 zeros (e); if e is below 9, split the last
// digit d from the rest n and take 1 + (n * 9 + d - 1) * 10 + e, so 11 gives 91. With e at 9 it is
// 1 + (n - 1) * 10 + 9, so 5000000000 gives 50.
TEST(Compressor, AmountTable)
{
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0, 0}, {1, 1}, {9, 81}, {10, 2}, {11, 91}, {100000000, 9}, {1000000000, 10},
        {5000000000, 50}, {10000000000, 100}, {12000000000000000, 120000000},
    };
    for (const auto& [amount, packed] : cases) {
        EXPECT_EQ(PackAmount(amount), packed) << amount;
        EXPECT_EQ(UnpackAmount(packed), amount) << packed;
    }
    for (uint64_t n = 0; n < 100000; ++n) ASSERT_EQ(UnpackAmount(PackAmount(n)), n);
    // Starts at 1, as 0 times 7 would never end the loop. Powers of 7 have no trailing zeros, and
    // the last product stays far below the 64-bit limit.
    for (uint64_t n = 1; n <= 12000000000000000ULL; n *= 7) ASSERT_EQ(UnpackAmount(PackAmount(n)), n);
}

std::vector<unsigned char> CompressedScript(const CScript& script)
{
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << Using<ScriptCompression>(script);
    return std::vector<unsigned char>(ss.begin(), ss.end());
}

CScript RoundTrip(const std::vector<unsigned char>& bytes)
{
    CDataStream ss(bytes, STREAM_TYPE_DISK, 0);
    CScript script;
    ss >> Using<ScriptCompression>(script);
    // Leftover bytes would be taken for the start of the next field wherever a script is followed
    // by more data.
    EXPECT_TRUE(ss.empty());
    return script;
}

TEST(Compressor, SpecialScripts)
{
    // Must come before the keys: making them, and rebuilding an uncompressed key from its short
    // form, needs the curve code.
    EnsureEccStarted();
    const std::vector<unsigned char> hash(20, 0xab);
    const CScript p2pkh = CScript() << OP_DUP << OP_HASH160 << hash << OP_EQUALVERIFY << OP_CHECKSIG;
    const CScript p2sh = CScript() << OP_HASH160 << hash << OP_EQUAL;
    // One type byte and the 20-byte hash replace the 25 bytes of the script.
    EXPECT_EQ(CompressedScript(p2pkh).size(), 21u);
    EXPECT_EQ(CompressedScript(p2pkh)[0], 0x00);
    EXPECT_EQ(CompressedScript(p2sh)[0], 0x01);
    EXPECT_EQ(RoundTrip(CompressedScript(p2pkh)), p2pkh);
    EXPECT_EQ(RoundTrip(CompressedScript(p2sh)), p2sh);

    // One byte more is not special.
    CScript longer = p2pkh;
    longer << OP_NOP;
    // In the generic form the script follows its length plus 6, as the numbers 0 to 5 mark the
    // special forms. Here 26 + 6 = 32 fits in one byte.
    EXPECT_EQ(CompressedScript(longer).size(), 1u + longer.size());

    CKey key;
    key.GenerateFresh(true);
    const CPubKey compressed = key.GetPubKey();
    const CScript p2pk = CScript() << KeyBytes(compressed) << OP_CHECKSIG;
    EXPECT_EQ(CompressedScript(p2pk).size(), 33u);
    EXPECT_EQ(RoundTrip(CompressedScript(p2pk)), p2pk);

    CKey ukey;
    ukey.GenerateFresh(false);
    const CScript p2pk_u = CScript() << KeyBytes(ukey.GetPubKey()) << OP_CHECKSIG;
    const auto compr = CompressedScript(p2pk_u);
    ASSERT_EQ(compr.size(), 33u);
    // Only the x coordinate is stored; the type tells whether y is even (4) or odd (5), and
    // reading computes y again. That works only for a point on the curve.
    EXPECT_TRUE(compr[0] == 4 || compr[0] == 5);
    EXPECT_EQ(RoundTrip(compr), p2pk_u);

    // An uncompressed key off the curve takes the generic form: VarInt 73, 67 bytes.
    std::vector<unsigned char> bad(65, 0x01);
    bad[0] = 0x04;
    const CScript off_curve = CScript() << bad << OP_CHECKSIG;
    const auto generic = CompressedScript(off_curve);
    EXPECT_EQ(generic[0], 73);
    EXPECT_EQ(generic.size(), 68u);
}

TEST(Compressor, GenericSizes)
{
    EXPECT_EQ(CompressedScript(CScript()), std::vector<unsigned char>{0x06});
    // 10000 bytes is the longest script that reads back whole; one byte more takes the OP_RETURN
    // path below.
    const CScript big = Filled(10000, OP_NOP);
    const auto big_bytes = CompressedScript(big);
    EXPECT_EQ(RoundTrip(big_bytes), big);

    // A stored size of 10007 (10001 script bytes) reads back as OP_RETURN, bytes skipped.
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << VARINT(10007u);
    std::vector<unsigned char> raw(10001, 0x51);
    // The span goes out without a length of its own, so the VarInt before it is the only size the
    // reader sees.
    ss << MakeSpan(raw);
    CScript script;
    ss >> Using<ScriptCompression>(script);
    EXPECT_EQ(script, CScript() << OP_RETURN);
    EXPECT_TRUE(ss.empty());

    // Reading into an output that already holds a script (a reused coin)
    // replaces the script instead of appending to it.
    CDataStream ss2(STREAM_TYPE_DISK, 0);
    ss2 << VARINT(10007u) << MakeSpan(raw);
    CScript reused = CScript() << OP_TRUE << OP_TRUE;
    ss2 >> Using<ScriptCompression>(reused);
    EXPECT_EQ(reused, CScript() << OP_RETURN);
}

std::string CoinHex(const Coin& coin)
{
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << coin;
    return StreamHex(ss);
}

std::string UndoHex(const Coin& coin)
{
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << Using<TxInUndoFormatter>(coin);
    return StreamHex(ss);
}

TEST(Compressor, CoinRecordAndUndoEntry)
{
    // The amount packs to 50, which is the 32 in the hex below, and the empty script is 06. What
    // precedes them is the code, height * 2 + coinbase, so a coinbase at height 1 gives 3.
    const CTxOut out(5000000000, CScript());
    // Height 0, plain: code 0, no undo version byte.
    EXPECT_EQ(CoinHex(Coin(out, 0, false)), "00" "32" "06");
    EXPECT_EQ(UndoHex(Coin(out, 0, false)), "00" "32" "06");
    // Height 1 coinbase: code 3, undo entry with the 0x00 byte.
    EXPECT_EQ(CoinHex(Coin(out, 1, true)), "03" "32" "06");
    EXPECT_EQ(UndoHex(Coin(out, 1, true)), "03" "00" "32" "06");
    // Peg-out at height 5: code 2147483658 in the record; 10 in the undo entry, flag byte 0x01.
    const Coin pegout(out, 5, false, true);
    CDataStream code(STREAM_TYPE_DISK, 0);
    // The record marks a peg-out in the top bit of the code: 2147483648 + 5 * 2 = 2147483658. The
    // undo entry keeps the plain code 10 and carries the mark in the byte after it.
    code << VARINT(uint32_t{2147483658u});
    EXPECT_EQ(code.size(), 5u);
    EXPECT_EQ(CoinHex(pegout), StreamHex(code) + "32" "06");
    EXPECT_EQ(UndoHex(pegout), "0a" "01" "32" "06");

    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << pegout;
    Coin read;
    ss >> read;
    EXPECT_TRUE(read.IsPegOut());
    EXPECT_FALSE(read.IsCoinBase());
    EXPECT_EQ(read.nHeight, 5u);
    EXPECT_EQ(read.out, out);

    CDataStream undo(STREAM_TYPE_DISK, 0);
    undo << Using<TxInUndoFormatter>(pegout);
    Coin restored;
    undo >> Using<TxInUndoFormatter>(restored);
    // The code in the undo entry says nothing of the peg-out, so this fails if the reader skips
    // the flag byte without using it.
    EXPECT_TRUE(restored.IsPegOut());
    EXPECT_EQ(restored.nHeight, 5u);
}

} // namespace
