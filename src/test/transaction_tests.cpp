/*
 * Checks how transactions and blocks are written, read, hashed and printed, by building small
 * objects by hand and comparing the results with spelled-out bytes, fixed digests or a second pass
 * through the reader. Small builders derive one transaction from another, so that ids can be
 * compared between variants, and a block builder combines them. The write and read helpers put the
 * flags that leave out witness or MWEB data into the stream version, so both sides of a round trip
 * must be given the same flags unless a test wants them to differ. Later tests cover merkle roots
 * and end by feeding altered bytes to the readers.
 */
#include <consensus/merkle.h>
#include <crypto/scrypt.h>
#include <primitives/block.h>
#include <primitives/transaction.h>
#include <streams.h>
#include <test/util/iofailure.h>
#include <test/util/mweb_fixtures.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <random>
#include <string>
#include <vector>

using namespace mwtest;

namespace {

constexpr int VERSION = 70017;
constexpr int NO_WITNESS = SERIALIZE_WITHOUT_WITNESS;
constexpr int NO_MWEB = SERIALIZE_WITHOUT_MWEB;

std::vector<uint8_t> Hex(const std::string& hex) { return DecodeHexString(hex); }

// The flags are ORed into the stream version, the one channel through which an object's
// serialization learns what to leave out.
template <typename T>
std::vector<uint8_t> Write(const T& obj, int flags)
{
    CDataStream ss(STREAM_TYPE_NETWORK, VERSION | flags);
    ss << obj;
    return std::vector<uint8_t>(ss.begin(), ss.end());
}

// A malformed input leaves through the stream's exception, and then all_consumed is not written.
// Bytes left over after a complete transaction are no error here; they show only in all_consumed.
CTransactionRef ReadTx(const std::vector<uint8_t>& bytes, int flags, bool* all_consumed = nullptr)
{
    CDataStream ss(bytes, STREAM_TYPE_NETWORK, VERSION | flags);
    CTransactionRef tx = MakeTransactionFromStream(ss);
    if (all_consumed) *all_consumed = ss.empty();
    return tx;
}

CScript OpTrue() { return CScript() << OP_TRUE; }

// One input and one output of 5000 with no optional data. Witness() and HogEx() start from it, so
// their txids must equal this one's; changing a field here invalidates the fixed ids below.
CMutableTransaction Legacy()
{
    CMutableTransaction mtx;
    mtx.vin.emplace_back(COutPoint(uint256(Fill(32, 0xaa)), 1));
    mtx.vout.emplace_back(5000, OpTrue());
    return mtx;
}

// Adds a stack of one two-byte item to the legacy transaction. That changes the witness id but not
// the txid.
CMutableTransaction Witness()
{
    CMutableTransaction mtx = Legacy();
    mtx.vin[0].scriptWitness.stack.push_back({0x01, 0x02});
    return mtx;
}

// Sets only the mark and attaches no MWEB transaction, which is the combination the wire form
// expresses as flag 0x08 followed by presence byte 0.
CMutableTransaction HogEx()
{
    CMutableTransaction mtx = Legacy();
    mtx.is_hogex = true;
    return mtx;
}

// Has neither inputs nor outputs, so its id comes from its kernel instead of from the transparent
// bytes.
CMutableTransaction PureMweb()
{
    CMutableTransaction mtx;
    mtx.mweb_transaction = MakeTx({}, {}, {MakeKernel()});
    return mtx;
}

// Takes its argument by value, so the caller's transaction stays as it was.
CMutableTransaction WithMweb(CMutableTransaction mtx)
{
    mtx.mweb_transaction = MakeSimpleTx();
    return mtx;
}

// Values computed independently with Python (hashlib) and b3sum.
const std::string KERNEL_FEE_1000 = "3057574f53ecc8bd14f739c9ccc3b5421b64ed78eefbe4e48a5786cd7137552f";
const std::string PURE_PLUS_OUTPUT_TXID = "9c6428a3f475b812c34d6b222b5f3c07cd4b3df966343bcdf50e5da241819deb";
const std::string LEGACY_TXID = "542520f20466b0a683a53fa48ee1e6dc7c8f7eb7232d76b5514f8a3c8ab71a91";
const std::string WITNESS_WTXID = "b2cdb2493307fea72925193c1fec42558f208d18f8f76fa6a8d41dd0261470c5";

// One row of the round-trip table. expected_flags_byte is the byte at index 5, behind four version
// bytes and the 0x00 marker.
struct RoundTripCase {
    const char* name;
    CMutableTransaction tx;
    int flags;
    int expected_flags_byte; // -1: written in the basic form
};

TEST(TransactionSerialization, RoundTripsUnderEveryFlagCombination)
{
    // Bit 0x01 announces witness stacks and bit 0x08 the MWEB trailer, so a transaction with both
    // expects 0x09, and the same one under NO_MWEB falls back to 0x01. A HogEx needs 0x08 even
    // without an MWEB transaction, because the mark itself travels in the trailer.
    const std::vector<RoundTripCase> cases{
        {"legacy", Legacy(), 0, -1},
        {"legacy no witness", Legacy(), NO_WITNESS, -1},
        {"witness", Witness(), 0, 0x01},
        {"witness, stream without witness", Witness(), NO_WITNESS, -1},
        {"witness, stream without MWEB", Witness(), NO_MWEB, 0x01},
        {"MWEB part", WithMweb(Legacy()), 0, 0x08},
        {"MWEB part, stream without witness", WithMweb(Legacy()), NO_WITNESS, -1}, // flags never read there
        {"MWEB part, stream without MWEB", WithMweb(Legacy()), NO_MWEB, -1},
        {"witness and MWEB", WithMweb(Witness()), 0, 0x09},
        {"witness and MWEB, stream without MWEB", WithMweb(Witness()), NO_MWEB, 0x01},
        {"HogEx", HogEx(), 0, 0x08},
        {"HogEx, stream without MWEB", HogEx(), NO_MWEB, -1},
        {"HogEx with witness", [] { auto t = HogEx(); t.vin[0].scriptWitness.stack.push_back({7}); return t; }(), 0, 0x09},
        {"pure MWEB", PureMweb(), 0, 0x08},
        {"empty", CMutableTransaction(), 0, -1},
        {"empty, stream without witness", CMutableTransaction(), NO_WITNESS, -1},
        {"outputs only, stream without witness", [] { auto t = Legacy(); t.vin.clear(); return t; }(), NO_WITNESS, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CTransaction tx(c.tx);
        // The written form under these flags cannot carry what the flags leave out,
        // except the MWEB flag, which is only reachable where witness data is allowed.
        if (c.flags & NO_WITNESS) {
            // Skips rows that carry MWEB data on a stream that drops witness data but not MWEB.
            // keeps_mweb below looks at the NO_MWEB bit alone and would expect such data to come
            // back.
            if ((c.tx.mweb_transaction || c.tx.is_hogex) && !(c.flags & NO_MWEB)) continue;
        }
        const auto bytes = Write(tx, c.flags);
        // The size computed without writing must match the bytes really written, under the same
        // flags.
        EXPECT_EQ(bytes.size(), ::GetSerializeSize(tx, VERSION | c.flags));
        if (c.expected_flags_byte < 0) {
            // The basic form does not depend on the flags: once no optional data is left to write,
            // the bytes equal those written with both kinds left out.
            EXPECT_EQ(bytes, Write(tx, NO_WITNESS | NO_MWEB));
        } else {
            // Stops the test here if the output is too short, since the next two lines index bytes
            // 4 and 5.
            ASSERT_GE(bytes.size(), 6u);
            EXPECT_EQ(bytes[4], 0x00);
            EXPECT_EQ(bytes[5], c.expected_flags_byte);
        }
        bool consumed = false;
        const CTransactionRef back = ReadTx(bytes, c.flags, &consumed);
        EXPECT_TRUE(consumed);
        EXPECT_EQ(Write(*back, c.flags), bytes);
        // The txid must survive even when the flags dropped witness or MWEB data, because neither
        // enters it for a transaction with inputs. A pure MWEB transaction under NO_MWEB would not
        // fit this table, as its id comes from the dropped kernel.
        EXPECT_EQ(back->GetHash(), tx.GetHash());
        const bool keeps_mweb = !(c.flags & NO_MWEB);
        EXPECT_EQ(back->IsHogExTransaction(), keeps_mweb && c.tx.is_hogex);
        EXPECT_EQ(back->HasMWEBTransaction(), keeps_mweb && c.tx.mweb_transaction != nullptr);
        // The witness id covers the stacks, so it can only be compared when they were written.
        if (!(c.flags & NO_WITNESS)) {
            EXPECT_EQ(back->GetWitnessTxid(), tx.GetWitnessTxid());
        }
    }
}

TEST(TransactionSerialization, KnownForms)
{
    // The empty transaction: version, 0x00, 0x00, lock time.
    const CTransaction empty{CMutableTransaction()};
    // The two zero counts stand where a marker and flags byte would be. A reader that allows
    // witness data must therefore take a zero flags byte as a transaction with no inputs, outputs
    // or optional data. The size is 4 + 1 + 1 + 4 = 10.
    EXPECT_EQ(Write(empty, 0), Hex("02000000" "00" "00" "00000000"));
    EXPECT_EQ(empty.SerializedSize(), 10u);

    // A pure MWEB transaction: version, marker, flags 0x08, no inputs, no outputs, 1, MWEB transaction, lock time.
    const CTransaction pure(PureMweb());
    const auto bytes = Write(pure, 0);
    std::vector<uint8_t> expected = Hex("02000000" "0008" "00" "00" "01");
    const auto mweb = pure.mweb_transaction->Serialized();
    expected.insert(expected.end(), mweb.begin(), mweb.end());
    expected.insert(expected.end(), 4, 0x00);
    EXPECT_EQ(bytes, expected);
    // Nine bytes precede the MWEB transaction (version 4, then marker, flags, two counts and
    // presence byte) and four follow it, so 180 leaves 167 for the MWEB transaction itself.
    EXPECT_EQ(bytes.size(), 180u);
    EXPECT_EQ(pure.SerializedSize(), 180u);

    // A HogEx without MWEB transaction: flags 0x08 and presence byte 0 before the lock time.
    const auto hogex = Write(CTransaction(HogEx()), 0);
    EXPECT_EQ(hogex[5], 0x08);
    // The last four bytes are the lock time, so the fifth from the end is the presence byte.
    EXPECT_EQ(hogex[hogex.size() - 5], 0x00);
    EXPECT_EQ(CTransaction(HogEx()).SerializedSize(), hogex.size());
    // SerializedSize counts the full form, witness stacks and MWEB trailer included.
    EXPECT_EQ(CTransaction(WithMweb(Witness())).SerializedSize(), Write(CTransaction(WithMweb(Witness())), 0).size());

    // Outputs without inputs: the basic form, misread where witness data is allowed.
    auto outputs_only = Legacy();
    outputs_only.vin.clear();
    const auto basic = Write(CTransaction(outputs_only), 0);
    EXPECT_EQ(basic[4], 0x00);
    EXPECT_EQ(basic[5], 0x01); // output count, taken for a flags byte by a witness-allowing reader
    EXPECT_NE(FailureOf([&] { ReadTx(basic, 0); }), "");
    // With witness data ruled out the reader takes the leading 0x00 as a plain input count of
    // zero, so the same bytes read correctly.
    EXPECT_EQ(ReadTx(basic, NO_WITNESS)->GetHash(), CTransaction(outputs_only).GetHash());
}

// The inputs are spelled in hex because they break rules that a round trip through the writer
// would not exercise. Each row holds one defect, and the exact error text shows that the reader
// stopped for that reason and not for another.
TEST(TransactionSerialization, ReaderRefusals)
{
    const std::string version = "02000000";
    // The same input as in Legacy(): 32 bytes of 0xaa, index 1 in little-endian order, an empty
    // script and the final sequence number.
    const std::string input = std::string(64, 'a') + "01000000" "00" "ffffffff";
    // 5000 is 0x1388, stored as eight little-endian bytes starting 88 13; then come script length
    // 1 and the byte 0x51, OP_TRUE.
    const std::string output = "8813000000000000" "0151";
    const std::string locktime = "00000000";
    // A features byte of zero, then 33 and 64 bytes of filler, 98 bytes in all. The "cut short"
    // row keeps 40 hex digits of it, which is 20 bytes.
    const std::string kernel = "00" + std::string(66, '4') + std::string(128, '5');
    const std::string offsets = std::string(128, '0');
    struct Case {
        const char* name;
        std::string hex;
        int flags;
        std::string error;
    };
    // In the MWEB rows the presence byte 01 is followed by the offsets and three counts: inputs,
    // outputs, kernels. The empty-script peg-out row then reads as features 04, one peg-out,
    // amount 05, script length 00; the row after it keeps features 04 but gives a peg-out count of
    // 00. In the last row fd0100 spells the count 1 in three bytes where one would do.
    const std::vector<Case> cases{
        {"witness flag with empty stacks", version + "0001" "01" + input + "01" + output + "00" + locktime, 0, "Superfluous witness record"},
        {"witness flag without inputs", version + "0001" "00" "01" + output + locktime, 0, "Superfluous witness record"},
        {"HogEx without outputs", version + "0008" "01" + input + "00" "00" + locktime, 0, "Missing HogEx output"},
        {"presence byte 2 without outputs", version + "0008" "01" + input + "00" "02" + locktime, 0, "Missing HogEx output"},
        {"undefined flag", version + "0002" "01" + input + "01" + output + locktime, 0, "Unknown transaction optional data"},
        {"MWEB flag where MWEB is left out", version + "0008" "01" + input + "01" + output + "00" + locktime, NO_MWEB, "Unknown transaction optional data"},
        {"MWEB transaction without kernels", version + "0008" "00" "00" "01" + offsets + "000000" + locktime, 0, "Transaction requires at least one kernel"},
        {"peg-out with empty script", version + "0008" "00" "00" "01" + offsets + "0000" "01" "04" "01" "05" "00" + std::string(66, '4') + std::string(128, '5') + locktime, 0, "Pegout scriptPubKey must not be empty"},
        {"peg-out flag with no peg-outs", version + "0008" "00" "00" "01" + offsets + "0000" "01" "04" "00" + std::string(66, '4') + std::string(128, '5') + locktime, 0, "Kernel features do not match its contents"},
        {"cut short", version + "0008" "00" "00" "01" + offsets + "0000" "01" + kernel.substr(0, 40), 0, "CDataStream::read(): end of data"},
        {"non-canonical input count", version + "fd0100" + input + "01" + output + locktime, 0, "non-canonical ReadCompactSize()"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FailureOf([&] { ReadTx(Hex(c.hex), c.flags); }), c.error) << c.name;
    }

    // A presence byte other than 1, with outputs, reads as the HogEx.
    const auto hogex = ReadTx(Hex(version + "0008" "01" + input + "01" + output + "02" + locktime), 0);
    EXPECT_TRUE(hogex->IsHogExTransaction());
    EXPECT_FALSE(hogex->HasMWEBTransaction());
    // Flags 0x09 reads the witness stacks, then the trailer.
    const auto both = ReadTx(Hex(version + "0009" "01" + input + "01" + output + "01" "0102" "00" + locktime), 0);
    // After the outputs, 01 is the item count of the single input's stack, 01 02 is one item of
    // one byte, and 00 is the presence byte that makes this the HogEx.
    EXPECT_TRUE(both->HasWitnessData());
    EXPECT_TRUE(both->IsHogExTransaction());
}

TEST(TransactionIds, HandBuiltCases)
{
    const CTransaction legacy(Legacy());
    EXPECT_EQ(legacy.GetHash().ToText(), LEGACY_TXID);
    EXPECT_EQ(legacy.GetWitnessTxid(), legacy.GetHash());

    const CTransaction witness(Witness());
    // Shares the legacy id, which shows that the stacks stay out of the txid.
    EXPECT_EQ(witness.GetHash().ToText(), LEGACY_TXID);
    EXPECT_EQ(witness.GetWitnessTxid().ToText(), WITNESS_WTXID);

    // Witness and MWEB: the witness id covers the stacks, not the MWEB data.
    const CTransaction both(WithMweb(Witness()));
    EXPECT_EQ(both.GetHash().ToText(), LEGACY_TXID);
    EXPECT_EQ(both.GetWitnessTxid().ToText(), WITNESS_WTXID);
    EXPECT_EQ(CTransaction(HogEx()).GetHash().ToText(), LEGACY_TXID);

    // A pure MWEB transaction takes its first kernel's id, bytes in stored order.
    const CTransaction pure(PureMweb());
    EXPECT_EQ(BytesToHex(pure.GetHash()), KERNEL_FEE_1000);
    EXPECT_EQ(pure.GetWitnessTxid(), pure.GetHash());
    // The mutable form must apply the same kernel rule when it computes an id on demand.
    EXPECT_EQ(CMutableTransaction(pure).ComputeTxid(), pure.GetHash());
    // A single transparent output is enough to end the kernel rule: the id is then a different,
    // fixed value.
    auto plus_output = PureMweb();
    plus_output.vout.emplace_back(5000, OpTrue());
    EXPECT_EQ(CTransaction(plus_output).GetHash().ToText(), PURE_PLUS_OUTPUT_TXID);

    // Default-constructed: identifiers not computed.
    EXPECT_TRUE(CTransaction().GetHash().IsNull());
    // Building from a mutable transaction computes the ids even when that transaction is empty,
    // unlike the default constructor.
    EXPECT_FALSE(CTransaction(CMutableTransaction()).GetHash().IsNull());

    // The MWEB part is shared, never copied.
    const CMutableTransaction copy(both);
    EXPECT_EQ(copy.mweb_transaction.get(), both.mweb_transaction.get());
}

TEST(TransactionModel, ValueOutAndViews)
{
    auto tx_with = [](std::vector<CAmount> values) {
        CMutableTransaction mtx;
        for (CAmount v : values) mtx.vout.emplace_back(v, OpTrue());
        return CTransaction(mtx);
    };
    // The upper limit is inclusive: a total of exactly MAX_MONEY is accepted.
    EXPECT_EQ(tx_with({MAX_MONEY}).GetValueOut(), MAX_MONEY);
    // Covers a single value over the limit, a negative value, and two values that are each in
    // range but whose sum is not.
    for (const auto& bad : std::vector<std::vector<CAmount>>{{MAX_MONEY + 1}, {-1}, {MAX_MONEY, 1}}) {
        try {
            tx_with(bad).GetValueOut();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "GetValueOut: value out of range");
        }
    }

    // MWEB ids come after the transparent inputs, sorted and deduplicated.
    auto mtx = Legacy();
    // 0x30 appears twice and ahead of 0x10, so one transparent input plus three MWEB inputs must
    // yield three entries, in the order transparent, 0x10, 0x30.
    mtx.mweb_transaction = MakeTx({MakeInput(0, 0x30), MakeInput(0, 0x10), MakeInput(0, 0x30)}, {MakeOutput()}, {MakeKernel()});
    const CTransaction tx(mtx);
    const auto inputs = tx.GetAllInputs();
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_FALSE(inputs[0].IsMWEB());
    EXPECT_EQ(inputs[1].ToMWEB(), mw::Hash(Fill(32, 0x10)));
    EXPECT_EQ(inputs[2].ToMWEB(), mw::Hash(Fill(32, 0x30)));
    const auto outputs = tx.GetAllOutputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(std::get<COutPoint>(outputs[0].GetIndex()), COutPoint(tx.GetHash(), 0));
    EXPECT_TRUE(outputs[1].IsMWEB());
    const auto pure_outputs = CTransaction(WithMweb(CMutableTransaction())).GetAllOutputs();
    ASSERT_EQ(pure_outputs.size(), 1u);
    EXPECT_TRUE(pure_outputs[0].IsMWEB());

    // Null is decided by the value -1 and not by the script: an output of zero with an empty
    // script is not null.
    EXPECT_TRUE(CTxOut(-1, OpTrue()).IsNull());
    EXPECT_FALSE(CTxOut(0, CScript()).IsNull());
    auto coinbase = HogEx();
    // A null previous output in the only input makes a coinbase, and the HogEx mark does not
    // change that.
    coinbase.vin[0].prevout.SetNull();
    EXPECT_TRUE(CTransaction(coinbase).IsCoinBase());
}

TEST(TransactionModel, DebugTexts)
{
    // Whole coins and remainder are printed as separate numbers that each keep their sign:
    // -150000000 splits into -1 and -50000000.
    EXPECT_EQ(CTxOut(-150000000, OpTrue()).ToDebugString(), "CTxOut(nValue=-1.-50000000, scriptPubKey=51)");
    CTxIn coinbase(COutPoint(), CScript() << std::vector<unsigned char>(20, 0xab));
    std::string ab20;
    for (int i = 0; i < 20; ++i) ab20 += "ab";
    // A coinbase input prints its whole script: 14 is the push length 20 in hex, followed by the
    // 20 bytes. 4294967295 is the index of a null outpoint.
    EXPECT_EQ(coinbase.ToDebugString(), "CTxIn(COutPoint(0000000000, 4294967295), coinbase 14" + ab20 + ")");
    CTxIn ordinary(COutPoint(uint256(Fill(32, 0xaa)), 1), CScript() << std::vector<unsigned char>(20, 0xab), 7);
    // An ordinary input prints only the start of its script, and shows nSequence here because 7
    // differs from the default left in the coinbase above.
    EXPECT_EQ(ordinary.ToDebugString(), "CTxIn(COutPoint(aaaaaaaaaa, 1), scriptSig=14ababababababababababab, nSequence=7)");

    const CTransaction tx(WithMweb(Witness()));
    const std::string text = tx.ToDebugString();
    // rfind with start position 0 can match only at the beginning, so a result of 0 is a prefix
    // test.
    EXPECT_EQ(text.rfind("CTransaction(hash=" + tx.GetHash().ToText().substr(0, 10) + ", ver=2, vin.size=1, vout.size=1, nLockTime=0)\n", 0), 0u);
    EXPECT_NE(text.find("    CScriptWitness(0102)\n"), std::string::npos);
    EXPECT_NE(text.find("    " + tx.mweb_transaction->Print() + "\n"), std::string::npos);
}

// Builds coinbase, a transaction with witness and MWEB data, and the HogEx in last place, where
// GetHogEx() is expected to find it. Without the extension the block still holds the marked HogEx,
// so the trailer is still written.
CBlock HandBuiltBlock(bool with_extension)
{
    CBlock block;
    block.nVersion = 0x20000000;
    block.hashPrevBlock = uint256(Fill(32, 0x11));
    block.nTime = 1700000000;
    block.nBits = 0x1e0ffff0;
    block.nNonce = 42;
    CMutableTransaction coinbase;
    coinbase.vin.emplace_back(COutPoint(), CScript() << OP_TRUE);
    coinbase.vout.emplace_back(50 * COIN, OpTrue());
    block.vtx.push_back(MakeTransactionRef(coinbase));
    block.vtx.push_back(MakeTransactionRef(WithMweb(Witness())));
    block.vtx.push_back(MakeTransactionRef(HogEx()));
    if (with_extension) block.mweb_extension = MakeBlock();
    // Must come after the last push_back, since the root is taken over the transactions present at
    // that moment.
    block.hashMerkleRoot = TxMerkleRootOfBlock(block);
    return block;
}

// Reports leftover bytes as a test failure, so it suits only input that should be read completely.
// Reader exceptions pass through to the caller. The check is an EXPECT because ASSERT cannot be
// used in a function that returns a value.
CBlock ReadBlock(const std::vector<uint8_t>& bytes, int flags)
{
    CDataStream ss(bytes, STREAM_TYPE_NETWORK, VERSION | flags);
    CBlock block;
    ss >> block;
    EXPECT_TRUE(ss.empty());
    return block;
}

TEST(Blocks, HeaderBytesAndHash)
{
    CBlockHeader header;
    header.nVersion = 0x20000000;
    header.hashPrevBlock = uint256(Fill(32, 0x11));
    header.hashMerkleRoot = uint256(Fill(32, 0x22));
    header.nTime = 1700000000;
    header.nBits = 0x1e0ffff0;
    header.nNonce = 42;
    // 4 + 32 + 32 + 4 + 4 + 4 = 80 bytes.
    EXPECT_EQ(Write(header, 0).size(), 80u);
    EXPECT_EQ(header.GetHash().ToText(), "c6523b6e96de0ddb9493b3f36f7bbe1a933dc18d4ccac49125253de4052a60eb");
    // scrypt(N=1024, r=1, p=1) of the same 80 bytes, from Python's hashlib.scrypt.
    EXPECT_EQ(header.ComputeScryptHash().ToText(), "758efa6316fa823ead85b5352bb917c118a220bf29b09e9f2a668b30e16c4fc2");

    const CBlock block = HandBuiltBlock(true);
    const auto block_bytes = Write(block, 0);
    EXPECT_EQ(std::vector<uint8_t>(block_bytes.begin(), block_bytes.begin() + 80), Write(block.GetBlockHeader(), 0));
    EXPECT_EQ(block.GetHash(), block.GetBlockHeader().GetHash());
}

TEST(Blocks, ScryptHashFollowsEveryHeaderChange)
{
    // Headers one field apart, in an order that returns to earlier ones: each hash must be that
    // of its own 80 bytes, whatever was hashed just before.
    CBlockHeader a;
    a.nVersion = 0x20000000;
    a.hashPrevBlock = uint256(Fill(32, 0x11));
    a.nTime = 1700000000;
    a.nBits = 0x1e0ffff0;
    a.nNonce = 42;
    CBlockHeader nonce = a;
    nonce.nNonce = 43;
    CBlockHeader prev = a;
    prev.hashPrevBlock = uint256(Fill(32, 0x12));
    // The repeats and the returns to earlier headers would expose a result carried over from
    // another header. The expected value is computed straight from the written bytes, without
    // going through the header object.
    for (const CBlockHeader* h : {&a, &a, &nonce, &a, &prev, &prev, &nonce}) {
        const auto bytes = Write(*h, 0);
        uint256 expected;
        ScryptHeaderHash(bytes.data(), expected.begin());
        EXPECT_EQ(h->ComputeScryptHash(), expected);
    }
    // Guards the loop against passing trivially, as it would if the hash ignored the nonce.
    EXPECT_NE(a.ComputeScryptHash(), nonce.ComputeScryptHash());
}

TEST(Blocks, RoundTripsAndTrailer)
{
    const CBlock block = HandBuiltBlock(true);
    const auto bytes = Write(block, 0);
    const CBlock back = ReadBlock(bytes, 0);
    EXPECT_EQ(back.GetHash(), block.GetHash());
    ASSERT_EQ(back.vtx.size(), 3u);
    ASSERT_TRUE(back.mweb_extension);
    EXPECT_EQ(back.mweb_extension->GetHash(), block.mweb_extension->GetHash());
    EXPECT_EQ(back.GetHogEx()->GetHash(), block.vtx.back()->GetHash());
    EXPECT_EQ(Write(back, 0), bytes);
    EXPECT_EQ(TxMerkleRootOfBlock(back), back.hashMerkleRoot);
    EXPECT_EQ(::GetSerializeSize(block, VERSION), bytes.size());

    // Without MWEB: the HogEx loses its flag and the extension block is left out.
    const auto plain = Write(block, NO_MWEB);
    // Both readers must accept these bytes: with the HogEx mark gone, nothing tells a reader that
    // allows MWEB to expect a trailer. The block hash is unchanged because it covers the header
    // only.
    for (int flags : {0, NO_MWEB}) {
        const CBlock read = ReadBlock(plain, flags);
        EXPECT_EQ(read.GetHash(), block.GetHash());
        EXPECT_FALSE(read.mweb_extension);
        EXPECT_FALSE(read.vtx.back()->IsHogExTransaction());
        EXPECT_FALSE(read.GetHogEx());
    }

    // A HogEx block without extension block: presence byte 0, read back without one.
    const CBlock no_ext = HandBuiltBlock(false);
    const auto no_ext_bytes = Write(no_ext, 0);
    EXPECT_EQ(no_ext_bytes.back(), 0x00);
    EXPECT_FALSE(ReadBlock(no_ext_bytes, 0).mweb_extension);
    // Both forms contain the presence byte, so they differ by exactly the length of the extension
    // block.
    EXPECT_EQ(no_ext_bytes.size() + block.mweb_extension->Serialized().size(), bytes.size());
    // Any presence byte other than 1 means no extension block.
    auto two = no_ext_bytes;
    two.back() = 0x02;
    EXPECT_FALSE(ReadBlock(two, 0).mweb_extension);

    // A single marked transaction carries no trailer and is no HogEx of the block.
    CBlock single;
    single.vtx.push_back(MakeTransactionRef(HogEx()));
    single.mweb_extension = MakeBlock();
    const auto single_bytes = Write(single, 0);
    // Header, one count byte and the transaction, with no presence byte, although mweb_extension
    // is set on the block.
    EXPECT_EQ(single_bytes.size(), 80 + 1 + Write(*single.vtx[0], 0).size());
    EXPECT_FALSE(single.GetHogEx());
    EXPECT_FALSE(ReadBlock(single_bytes, 0).mweb_extension);

    const std::string text = block.ToDebugString();
    EXPECT_EQ(text.rfind("CBlock(hash=" + block.GetHash().ToText() + ", ver=0x20000000, hashPrevBlock=" +
                             block.hashPrevBlock.ToText() + ", hashMerkleRoot=" + block.hashMerkleRoot.ToText() +
                             ", nTime=1700000000, nBits=1e0ffff0, nNonce=42, vtx=3)\n",
                         0),
              0u);
    EXPECT_NE(text.find("  " + block.vtx[1]->ToDebugString() + "\n"), std::string::npos);
}

uint256 Leaf(uint8_t i) { return uint256(Fill(32, i)); }

TEST(Merkle, RootsAndMutation)
{
    // Starts as true so that a function which never writes the flag would fail the check.
    bool mutated = true;
    EXPECT_TRUE(MerkleRootOfHashes({}, &mutated).IsNull());
    EXPECT_FALSE(mutated);
    // The root of one hash is that hash itself, with no hashing applied.
    EXPECT_EQ(MerkleRootOfHashes({Leaf(7)}, &mutated), Leaf(7));
    EXPECT_FALSE(mutated);
    EXPECT_EQ(MerkleRootOfHashes({Leaf(1), Leaf(2)}).ToText(), "b4100303b9e99ada4b479b0bb93d9b549cb057a1c4be08896bc982debe20ce39");

    const uint256 three = MerkleRootOfHashes({Leaf(1), Leaf(2), Leaf(3)}, &mutated);
    EXPECT_EQ(three.ToText(), "acbd47d5022a6c5e954ad677df8ec221c893f871889826df53f0f1ad3f023e22");
    EXPECT_FALSE(mutated);
    // An odd level pairs its last entry with itself, so three leaves and the same list with the
    // third repeated share a root. Only the mutated flag tells them apart.
    EXPECT_EQ(MerkleRootOfHashes({Leaf(1), Leaf(2), Leaf(3), Leaf(3)}, &mutated), three);
    EXPECT_TRUE(mutated);

    std::vector<uint256> six{Leaf(1), Leaf(2), Leaf(3), Leaf(4), Leaf(5), Leaf(6)};
    const uint256 six_root = MerkleRootOfHashes(six, &mutated);
    EXPECT_FALSE(mutated);
    // Six leaves give the pairs 12, 34, 56, and the odd 56 is then paired with itself. Appending 5
    // and 6 makes that second 56 explicit, so the root is the same. The equal pair shows up one
    // level above the leaves, so detection cannot stop at the leaf level.
    six.push_back(Leaf(5));
    six.push_back(Leaf(6));
    EXPECT_EQ(MerkleRootOfHashes(six, &mutated), six_root);
    EXPECT_TRUE(mutated);

    // The block roots.
    const CBlock block = HandBuiltBlock(true);
    EXPECT_EQ(TxMerkleRootOfBlock(block, &mutated),
              MerkleRootOfHashes({block.vtx[0]->GetHash(), block.vtx[1]->GetHash(), block.vtx[2]->GetHash()}));
    // The second and third transactions have the same txid, yet the flag stays clear: they are
    // neighbours in different pairs, and the third is alone in its pair.
    EXPECT_FALSE(mutated);
    // The coinbase enters the witness tree as a zero hash instead of its own id. With only a
    // coinbase that zero is the sole leaf, which is why the root below is null.
    EXPECT_EQ(WitnessMerkleRootOfBlock(block),
              MerkleRootOfHashes({uint256(), block.vtx[1]->GetWitnessTxid(), block.vtx[2]->GetWitnessTxid()}));
    CBlock coinbase_only;
    coinbase_only.vtx.push_back(block.vtx[0]);
    EXPECT_TRUE(WitnessMerkleRootOfBlock(coinbase_only).IsNull());
    CBlock duplicated = block;
    // A fourth entry fills the pair the HogEx was alone in, and two equal hashes in one pair set
    // the flag.
    duplicated.vtx.push_back(block.vtx.back());
    TxMerkleRootOfBlock(duplicated, &mutated);
    EXPECT_TRUE(mutated);
}

// The smallest block the reader accepts: a header and a zero transaction
// count. Both roots of it are the root of the empty list.
TEST(Merkle, BlockWithoutTransactions)
{
    std::vector<uint8_t> bytes = Write(HandBuiltBlock(false).GetBlockHeader(), 0);
    ASSERT_EQ(bytes.size(), 80u);
    bytes.push_back(0x00);
    const CBlock empty = ReadBlock(bytes, 0);
    ASSERT_TRUE(empty.vtx.empty());

    bool mutated = true;
    // With no transactions there is no coinbase whose place a zero hash could take, so the result
    // must be the empty root and not that of one zero leaf.
    EXPECT_EQ(WitnessMerkleRootOfBlock(empty, &mutated), MerkleRootOfHashes({}));
    EXPECT_FALSE(mutated);
    // Set back to true so that the second call has to clear the flag itself.
    mutated = true;
    EXPECT_EQ(TxMerkleRootOfBlock(empty, &mutated), MerkleRootOfHashes({}));
    EXPECT_FALSE(mutated);
}

// Feeds damaged and random bytes to the readers: each either throws the
// stream failure or gives an object whose written form reads back to itself.
TEST(Readers, RandomInputNeverMisbehaves)
{
    // A fixed seed makes a failing input reproducible. The numbers are reduced with % because the
    // engine's output is fixed by the standard, while the library's distributions may differ
    // between platforms.
    std::mt19937 rng(20240611);
    const std::vector<std::vector<uint8_t>> tx_seeds{
        Write(CTransaction(WithMweb(Witness())), 0), Write(CTransaction(HogEx()), 0), Write(CTransaction(PureMweb()), 0),
        Write(CTransaction(Legacy()), 0)};
    const std::vector<std::vector<uint8_t>> block_seeds{Write(HandBuiltBlock(true), 0), Write(HandBuiltBlock(false), 0)};

    // Works on its own copy, so the seeds stay intact. It makes one to four edits: overwrite a
    // byte, cut the tail from pos on, insert a byte, or flip one bit. The emptiness test in the
    // loop is needed because a cut at position 0 leaves nothing, and the next % bytes.size() would
    // divide by zero.
    auto mutate = [&](std::vector<uint8_t> bytes) {
        const int edits = 1 + rng() % 4;
        for (int i = 0; i < edits && !bytes.empty(); ++i) {
            const size_t pos = rng() % bytes.size();
            switch (rng() % 4) {
            case 0: bytes[pos] = static_cast<uint8_t>(rng()); break;
            case 1: bytes.resize(pos); break;
            case 2: bytes.insert(bytes.begin() + pos, static_cast<uint8_t>(rng())); break;
            default: bytes[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            }
        }
        return bytes;
    };
    auto random_bytes = [&] {
        std::vector<uint8_t> bytes(rng() % 200);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        return bytes;
    };

    int read_ok = 0;
    for (int i = 0; i < 3000; ++i) {
        // One input in five is pure noise and the rest are edited seeds. The periods 5, 4 and 3
        // share no factor, so each pairing of seed and flags recurs every 60 rounds, with noise
        // mixed in.
        const auto bytes = (i % 5 == 0) ? random_bytes() : mutate(tx_seeds[i % tx_seeds.size()]);
        const int flags = (i % 3 == 0) ? 0 : (i % 3 == 1 ? NO_MWEB : NO_WITNESS);
        CTransactionRef tx;
        try {
            tx = ReadTx(bytes, flags);
        } catch (const std::ios_base::failure&) {
            continue;
        }
        ++read_ok;
        // The comparison starts from the rewritten bytes and not from the input, since accepted
        // input may have leftover bytes or another spelling, such as presence byte 2, which is
        // written back as 0.
        const auto written = Write(*tx, flags);
        const CTransactionRef again = ReadTx(written, flags);
        EXPECT_EQ(Write(*again, flags), written);
        EXPECT_EQ(again->GetHash(), tx->GetHash());
    }
    for (int i = 0; i < 600; ++i) {
        const auto bytes = (i % 5 == 0) ? random_bytes() : mutate(block_seeds[i % block_seeds.size()]);
        const int flags = (i % 2 == 0) ? 0 : NO_MWEB;
        CBlock block;
        try {
            // Reads directly instead of through ReadBlock(), which would count leftover bytes in
            // an edited input as a failure. The rewritten form below does go through it, as that
            // must be consumed completely.
            CDataStream ss(bytes, STREAM_TYPE_NETWORK, VERSION | flags);
            ss >> block;
        } catch (const std::ios_base::failure&) {
            continue;
        }
        ++read_ok;
        const auto written = Write(block, flags);
        EXPECT_EQ(Write(ReadBlock(written, flags), flags), written);
    }
    // Without this the test would also pass if the readers refused everything.
    EXPECT_GT(read_ok, 0);
}

} // namespace
