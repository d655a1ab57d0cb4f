/*
 * Pins the byte forms, hashes, texts and error messages of the MWEB model classes. Objects come
 * from the Make helpers or are built in place, and are compared with byte strings put together by
 * Cat, Fill and Hex or with digests computed elsewhere. ReadBack sends bytes through a stream to
 * check that reading restores the same object and uses up the input, while the refusal cases feed
 * malformed bytes to the readers and compare the exception text. The record tests at the end cover
 * stored UTXOs, bit sets, block undo data and wallet coins in the same way.
 */
#include <mw/models/crypto/BitSet.h>
#include <mw/models/block/Block.h>
#include <mw/models/block/BlockUndo.h>
#include <mw/models/block/Header.h>
#include <mw/models/tx/Input.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Output.h>
#include <mw/models/tx/PegInCoin.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/tx/Transaction.h>
#include <mw/models/tx/UTXO.h>
#include <mw/models/wallet/Coin.h>
#include <streams.h>
#include <test/util/iofailure.h>
#include <test/util/mweb_fixtures.h>

#include <gtest/gtest.h>

#include <functional>
#include <ios>
#include <limits>
#include <string>
#include <vector>

using namespace mwtest;

namespace {

// The string must be valid hex, since the parse result is dereferenced directly.
std::vector<uint8_t> Hex(const std::string& hex) { return *mw::FromHexString(hex); }

CScript OpTrueScript() { return CScript() << OP_TRUE; }

std::string Repeat(const std::string& text, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

// Joins the parts in order. A braced part lists its bytes, so {0x04, 0x02} is two bytes, whereas
// Fill(4, 2) is four bytes of value 2.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Uses the same stream type and version as the streams written to in the UTXO tests, so reading
// and writing there follow one format.
CDataStream Stream(const std::vector<uint8_t>& bytes)
{
    return CDataStream(bytes, STREAM_TYPE_NETWORK, 70017);
}

// Expected values below were computed independently with Python and b3sum.
const std::string KERNEL_FEE_1000 = "3057574f53ecc8bd14f739c9ccc3b5421b64ed78eefbe4e48a5786cd7137552f";
// Identifier of the kernel with no fee at all, which is a different kernel from one with a fee of
// 0.
const std::string KERNEL_PLAIN = "1d88001d5ad9c8e29924197bc111b7289b26fe339d4bf1a1f293daf03f93cefd";
const std::string INPUT_HASH = "a467ad02981839839ab226f88a78f48b119d0e340afff85ab07d3866743eac14";
const std::string MESSAGE_HASH = "5a1b2557044b7733871cfbce35691e10d77840ec794fd534124c2635efd74b00";
const std::string OUTPUT_ID = "02d5dda3ec053bdccd41cdbb81899bc46e86706b07b4127bceede1f3a050ce79";
const std::string SIMPLE_TX_HASH = "f206ad684b10ac1ed862b114ef87923612c863cbafd0d1e4eeb1eb28b70285b4";
const std::string HEADER_HASH = "be0005547a1fc335299cd51dc34357a7f8fff915e11771ac10d7012fd49bfe1b";

TEST(MwebComponents, KnownBytesAndIdentifiers)
{
    const Kernel kernel = MakeKernel(1000);
    // The feature byte 0x01 announces a fee, and 86 68 is 1000 as a VarInt: ((6 + 1) << 7) + 0x68
    // = 896 + 104. The 33-byte excess and the 64-byte signature follow.
    EXPECT_EQ(kernel.Serialized(), Cat({Hex("018668"), Fill(33, 0x40), Fill(64, 0x41)}));
    EXPECT_EQ(kernel.GetKernelID().ToHex(), KERNEL_FEE_1000);
    EXPECT_EQ(MakeKernel(std::nullopt).GetKernelID().ToHex(), KERNEL_PLAIN);

    const Input input = MakeInput();
    // With features 0x00 neither the input key nor extra data is written, which leaves 1 + 32 + 33
    // + 33 + 64 = 163 bytes.
    EXPECT_EQ(input.Serialized(), Cat({{0x00}, Fill(32, 0x10), Fill(33, 0x11), Fill(33, 0x12), Fill(64, 0x14)}));
    EXPECT_EQ(input.GetHash().ToHex(), INPUT_HASH);
    EXPECT_EQ(input.Format(), "Input(ID=" + Repeat("10", 32) + ")");

    const Output output = MakeOutput();
    EXPECT_EQ(output.GetOutputMessage().GetHash().ToHex(), MESSAGE_HASH);
    EXPECT_EQ(output.GetOutputID().ToHex(), OUTPUT_ID);
    EXPECT_EQ(output.GetHash(), output.GetOutputID());
    EXPECT_EQ(output.Format(), "Output(ID=" + OUTPUT_ID + ")");
    // Masked value is little-endian on the stream.
    const auto bytes = output.Serialized();
    // The offset is 134: 99 bytes for the commitment and the sender and receiver keys, the
    // message's feature byte, then a 33-byte and a 1-byte field. The eight bytes there stand for
    // 0x0102030405060708.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 99 + 1 + 33 + 1, bytes.begin() + 99 + 1 + 33 + 1 + 8), Hex("0807060504030201"));

    const auto tx = MakeSimpleTx();
    EXPECT_EQ(tx->GetHash().ToHex(), SIMPLE_TX_HASH);
    EXPECT_EQ(tx->Serialized().size(), 1227u);
    EXPECT_EQ(MakeHeader()->GetHash().ToHex(), HEADER_HASH);
}

struct SizeCase {
    const char* name;
    // A callable, so the object is built and serialized when the loop reaches its case.
    std::function<std::vector<uint8_t>()> bytes;
    size_t size;
};

TEST(MwebComponents, Sizes)
{
    // The differences show what each feature bit costs. Input bit 0x02 adds one count byte even
    // for empty extra data, and bit 0x01 adds a 33-byte key (163 to 196). Message bit 0x01 adds 58
    // bytes. A kernel fee of 0 still takes one byte (98 to 99), which keeps it distinct from no
    // fee.
    const std::vector<SizeCase> cases{
        {"input 0x00", [] { return MakeInput(0x00).Serialized(); }, 163},
        {"input 0x02 empty extra", [] { return MakeInput(0x02).Serialized(); }, 164},
        {"input 0x01", [] { return MakeInput(0x01).Serialized(); }, 196},
        {"output message 0x00", [] { return MakeOutput(0x00).Serialized(); }, 839},
        {"output message 0x01", [] { return MakeOutput(0x01).Serialized(); }, 897},
        {"kernel 0x00", [] { return MakeKernel(std::nullopt).Serialized(); }, 98},
        {"kernel fee 0", [] { return MakeKernel(0).Serialized(); }, 99},
        {"header", [] { return MakeHeader()->Serialized(); }, 164},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes().size(), c.size) << c.name;
}

// T needs a default constructor and an Unserialize member. The check for an empty stream catches a
// reader that stops early, which comparing the object's fields could miss.
template <typename T>
T ReadBack(const std::vector<uint8_t>& bytes)
{
    CDataStream ss = Stream(bytes);
    T obj;
    obj.Unserialize(ss);
    EXPECT_TRUE(ss.empty());
    return obj;
}

TEST(MwebComponents, RoundTripsKeepUnknownBits)
{
    // Extra data is passed just when bit 0x02 is set, because content and bits must agree. The
    // values 0x04 and 0x87 also carry bits with no content of their own, which must survive the
    // round trip or the hash would change.
    for (uint8_t features : {0x00, 0x01, 0x02, 0x03, 0x04, 0x87}) {
        const Input input = MakeInput(features, 0x10, (features & 0x02) ? Fill(3, 9) : std::vector<uint8_t>{});
        const Input back = ReadBack<Input>(input.Serialized());
        EXPECT_EQ(back.GetFeatures(), features);
        EXPECT_EQ(back.GetHash(), input.GetHash());
        EXPECT_EQ(back.Serialized(), input.Serialized());
        // Bit 0x01 alone decides whether the input key is present, whatever other bits are set.
        EXPECT_EQ(back.GetInputPubKey().has_value(), (features & 0x01) != 0);
    }
    for (uint8_t features : {0x00, 0x01, 0x02, 0x03, 0x80}) {
        const Output output = MakeOutput(features);
        const Output back = ReadBack<Output>(output.Serialized());
        EXPECT_EQ(back.GetOutputMessage().GetFeatures(), features);
        EXPECT_EQ(back.GetOutputID(), output.GetOutputID());
        EXPECT_EQ(back.Serialized(), output.Serialized());
    }
    // Every kernel part, plus the meaningless bits 0x40 and 0x80.
    const Kernel full(0xff, 7, 8, {PegOutCoin(9, CScript() << OP_TRUE), PegOutCoin(10, CScript() << OP_2)}, 500,
                      PublicKey(Fill(33, 2)), Fill(4, 0xee), Commitment(Fill(33, 3)), Signature(Fill(64, 4)));
    // The bits 0x01 to 0x20 announce, in order, the fee, peg-in, peg-outs, lock height, stealth
    // excess and extra data. Features 0xff need all six parts, and a reader that skipped one would
    // misread the rest of the stream.
    const Kernel back = ReadBack<Kernel>(full.Serialized());
    EXPECT_EQ(back.GetFeatures(), 0xff);
    EXPECT_EQ(back.GetKernelID(), full.GetKernelID());
    EXPECT_EQ(back.Serialized(), full.Serialized());
    EXPECT_EQ(*back.GetLockHeight(), 500);
    EXPECT_EQ(back.GetPegOuts().size(), 2u);
    EXPECT_EQ(back.GetExtraData(), Fill(4, 0xee));
}

TEST(MwebComponents, BuildersKeepFeaturesAndContentsInStep)
{
    const Commitment excess(Fill(33, 1));
    const Signature sig(Fill(64, 2));
    // Fee without its bit, bit without fee, peg-out bit with no peg-outs, extra data without its bit.
    EXPECT_THROW(Kernel(0x00, 5, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig), std::invalid_argument);
    // The constructor refuses a mismatch in either direction: a set bit needs its part, and a part
    // needs its bit. An empty peg-out list counts as no part.
    EXPECT_THROW(Kernel(0x01, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig), std::invalid_argument);
    EXPECT_THROW(Kernel(0x04, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig), std::invalid_argument);
    EXPECT_THROW(Kernel(0x00, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {1}, excess, sig), std::invalid_argument);
    // 0xc0 combines 0x40 and 0x80, which announce nothing, so a kernel without optional parts may
    // carry them.
    EXPECT_NO_THROW(Kernel(0xc0, std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt, {}, excess, sig));
    // Kernels built by their parts: fee only 0x01; fee and two peg-outs 0x05.
    EXPECT_EQ(MakeKernel(3).GetFeatures(), 0x01);
    EXPECT_EQ(Kernel(0x05, 3, std::nullopt, {PegOutCoin(1, OpTrueScript()), PegOutCoin(2, OpTrueScript())}, std::nullopt,
                     std::nullopt, {}, excess, sig).GetFeatures(), 0x05);

    // Inputs follow the same rule for bit 0x01: first the bit without a key, then a key without
    // the bit.
    EXPECT_THROW(Input(0x01, mw::Hash(), Commitment(), std::nullopt, PublicKey(), {}, Signature()), std::invalid_argument);
    EXPECT_THROW(Input(0x00, mw::Hash(), Commitment(), PublicKey(), PublicKey(), {}, Signature()), std::invalid_argument);
}

TEST(MwebComponents, CopiesKeepIdentifiersAndShareProof)
{
    const Output output = MakeOutput();
    const Output copy = output;
    EXPECT_EQ(copy.GetOutputID(), output.GetOutputID());
    // Compares pointers, not contents: a copied output refers to the same proof object. The proof
    // is held as const, so sharing it cannot let one copy alter another.
    EXPECT_EQ(copy.GetRangeProof().get(), output.GetRangeProof().get());

    // Changing the signature or one proof byte changes the output id.
    const Output other_sig(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(),
                           output.GetOutputMessage(), output.GetRangeProof(), Signature(Fill(64, 0x99)));
    EXPECT_NE(other_sig.GetOutputID(), output.GetOutputID());
    auto proof_bytes = output.GetRangeProof()->vec();
    // The bytes are changed in a copy, since the shared proof is const. Index 600 lies inside the
    // 675-byte proof, and flipping a bit is sure to change the value.
    proof_bytes[600] ^= 1;
    const Output other_proof(output.GetCommitment(), output.GetSenderPubKey(), output.GetReceiverPubKey(),
                             output.GetOutputMessage(), std::make_shared<const RangeProof>(std::move(proof_bytes)),
                             output.GetSignature());
    EXPECT_NE(other_proof.GetOutputID(), output.GetOutputID());

    // Input with features 0x02 and empty extra data writes the empty vector and hashes differently.
    EXPECT_NE(MakeInput(0x02).GetHash(), MakeInput(0x00).GetHash());
}

TEST(MwebComponents, Texts)
{
    // Absent peg-in, peg-out and fee print as 0, so this text does not tell a missing fee from a
    // fee of 0. The spacing after the colons is part of the expected text.
    EXPECT_EQ(MakeKernel(std::nullopt).Print(),
              "kern(kernel_id:" + KERNEL_PLAIN + ", commit:" + Repeat("40", 33) +
                  ", pegin: 0, pegout: 0, fee: 0)");
    const Kernel pegs(0x07, 3, 50, {PegOutCoin(5, CScript() << OP_TRUE), PegOutCoin(6, CScript() << OP_TRUE)}, std::nullopt,
                      std::nullopt, {}, Commitment(Fill(33, 1)), Signature(Fill(64, 1)));
    // The peg-out figure is the sum over the list, 5 + 6 = 11, not the number of peg-outs.
    EXPECT_NE(pegs.Print().find(", pegin: 50, pegout: 11, fee: 3)"), std::string::npos);
    // Peg-out amounts read from a peer need not be in range; their sum is still exact.
    const CAmount max = std::numeric_limits<CAmount>::max();
    const Kernel huge(0x04, std::nullopt, std::nullopt, {PegOutCoin(max, CScript()), PegOutCoin(max, CScript())}, std::nullopt,
                      std::nullopt, {}, Commitment(Fill(33, 1)), Signature(Fill(64, 1)));
    // Twice the largest CAmount is 2^64 - 2, which no longer fits a signed 64-bit integer. Summing
    // in CAmount would overflow here.
    EXPECT_NE(huge.Print().find(", pegout: 18446744073709551614, fee: 0)"), std::string::npos);
    EXPECT_EQ(PegOutCoin(5, CScript() << OP_TRUE).Format(), "PegOutCoin(scriptPubKey:51, amount:5)");
    EXPECT_EQ(PegInCoin(7, mw::Hash(Fill(32, 0xab))).Format(), "PegInCoin(kernel_id: " + Repeat("ab", 32) + ", amount: 7)");

    const auto tx = MakeTx({}, {MakeOutput()}, {MakeKernel()});
    EXPECT_EQ(tx->Format(), "Tx(" + tx->GetHash().ToHex() + ")");
    // Three characters for "Tx(", 64 hex digits and the closing bracket.
    EXPECT_EQ(tx->Format().size(), 68u);
    // Kernels appear in their long Print form, while inputs and outputs use the short Format form.
    EXPECT_EQ(tx->Print(), "tx(hash:" + tx->GetHash().ToHex() + ", offset:" + BlindingFactor(Fill(32, 0x50)).ToHex() +
                               ", kernels:[" + MakeKernel().Print() + "], inputs:[], outputs:[Output(ID=" + OUTPUT_ID + ")])");
    const auto two = MakeTx({MakeInput(0, 1), MakeInput(0, 2)}, {}, {MakeKernel(1), MakeKernel(2)});
    // Kernels are separated by a comma and a space, inputs by a comma alone, so the two lists
    // cannot share one separator.
    EXPECT_NE(two->Print().find("kernels:[" + MakeKernel(1).Print() + ", " + MakeKernel(2).Print() + "]"), std::string::npos);
    EXPECT_NE(two->Print().find("inputs:[" + MakeInput(0, 1).Format() + "," + MakeInput(0, 2).Format() + "]"), std::string::npos);

    const auto block = MakeBlock();
    EXPECT_EQ(block->Format().size(), 71u);
    // A header formats as its bare hash, without a name around it; the block adds "Block(" and
    // ")", giving 6 + 64 + 1 = 71 characters.
    EXPECT_EQ(block->GetHeader()->Format(), HEADER_HASH);
    EXPECT_EQ(block->Format(), "Block(" + HEADER_HASH + ")");
}

TEST(MwebContainers, IdentifiersAndRoundTrips)
{
    const auto tx = MakeSimpleTx();
    // Kernel offset and body are the same as in tx, so the different hash shows that the stealth
    // offset is hashed too.
    const auto other_stealth = std::make_shared<const mw::Transaction>(tx->GetKernelOffset(), BlindingFactor(Fill(32, 0x77)), tx->GetBody());
    EXPECT_NE(other_stealth->GetHash(), tx->GetHash());
    const mw::Transaction copy = *tx;
    EXPECT_EQ(copy.GetHash(), tx->GetHash());

    CDataStream ss = Stream(tx->Serialized());
    const auto back = mw::ReadMwebTransaction(ss);
    EXPECT_TRUE(ss.empty());
    EXPECT_EQ(back->GetHash(), tx->GetHash());
    EXPECT_EQ(back->Serialized(), tx->Serialized());

    const auto block = MakeBlock();
    EXPECT_EQ(block->GetHash(), block->GetHeader()->GetHash());
    // The block hash is the header hash, so a different body under the same header leaves it
    // unchanged. Equal hashes therefore do not prove equal bodies.
    const mw::Block other_body(block->GetHeader(), TxBody({}, {}, {MakeKernel(5)}));
    EXPECT_EQ(other_body.GetHash(), block->GetHash());
    CDataStream bs = Stream(block->Serialized());
    const auto block_back = mw::ReadMwebBlock(bs);
    EXPECT_TRUE(bs.empty());
    EXPECT_EQ(block_back->GetHash(), block->GetHash());
    EXPECT_EQ(block_back->Serialized(), block->Serialized());

    // A block without kernels is read; the block rules decide about it.
    const mw::Block empty(MakeHeader(7, 0), TxBody());
    // The transaction reader differs here: it refuses a body without kernels, as the refusal cases
    // show.
    CDataStream es = Stream(empty.Serialized());
    EXPECT_TRUE(mw::ReadMwebBlock(es)->GetKernels().empty());
}

TEST(MwebReaders, Refusals)
{
    // The valid tail of a kernel. It follows the faulty part in several cases so that the expected
    // error comes from that fault and not from a lack of data.
    const std::vector<uint8_t> excess_sig = Cat({Fill(33, 1), Fill(64, 2)});
    // The kernel offset and the stealth offset, 32 bytes each, which stand before the body of a
    // transaction.
    const std::vector<uint8_t> offsets = Fill(64, 3);
    // Each case names its own reader, so one loop can run kernels, transactions, headers, outputs
    // and input lists, and the error text tells which check fired.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::function<void(CDataStream&)> read;
        std::string error;
    };
    auto kernel = [](CDataStream& s) { Kernel k; ReadMwebKernel(s, k); };
    auto txread = [](CDataStream& s) { mw::ReadMwebTransaction(s); };
    auto header = [](CDataStream& s) { mw::ReadMwebHeader(s); };
    auto output = [](CDataStream& s) { Output o; o.Unserialize(s); };
    auto inputs = [](CDataStream& s) { std::vector<Input> v; ReadMwebInputs(s, v); };
    std::vector<uint8_t> output_bytes = MakeOutput().Serialized();
    output_bytes.resize(output_bytes.size() - 64 - 1); // ends one byte into the range proof
    // The VarInt 86fefeff00 is 2147483648, one more than an int32 can hold. In the counts, fd0100
    // spells 1 in the three-byte form although one byte would do. fe01000002 is 33554433, one
    // above the size limit, while fe00000002 is exactly the limit: it passes as a count, and the
    // read then fails when the data ends after one input.
    const std::vector<Case> cases{
        {"pegout with empty script after a good one",
         Cat({{0x04, 0x02}, {0x05, 0x01, 0x51}, {0x06, 0x00}, excess_sig}), kernel, "Pegout scriptPubKey must not be empty"},
        {"pegout bit with no pegouts", Cat({{0x04, 0x00}, excess_sig}), kernel, "Kernel features do not match its contents"},
        {"extra data bit with empty extra data", Cat({{0x20, 0x00}, excess_sig}), kernel, "Kernel features do not match its contents"},
        {"kernel cut short", Cat({{0x00}, Fill(33, 1)}), kernel, "CDataStream::read(): end of data"},
        {"lock height above int32", Cat({{0x08}, Hex("86fefeff00"), excess_sig}), kernel, "ReadVarInt(): size too large"},
        {"transaction without kernels", Cat({offsets, {0x00, 0x00, 0x00}}), txread, "Transaction requires at least one kernel"},
        {"truncated transaction reports end of data first", Cat({offsets, {0x00, 0x00}}), txread, "CDataStream::read(): end of data"},
        {"header height 2147483648", Cat({Hex("86fefeff00"), Fill(160, 0), {0x00, 0x00}}), header, "ReadVarInt(): size too large"},
        {"range proof of 674 bytes", output_bytes, output, "CDataStream::read(): end of data"},
        {"non-canonical count", Hex("fd0100"), inputs, "non-canonical ReadCompactSize()"},
        {"oversized count", Hex("fe01000002"), inputs, "ReadCompactSize(): size too large"},
        {"count larger than the data", Cat({Hex("fe00000002"), MakeInput().Serialized()}), inputs, "CDataStream::read(): end of data"},
    };
    for (const auto& c : cases) {
        // A new stream per case, so bytes left over from a failed read cannot reach the next one.
        CDataStream ss = Stream(c.bytes);
        EXPECT_EQ(FailureOf([&] { c.read(ss); }), c.error) << c.name;
    }

    // The list is cleared before its count is read, so a bad count leaves it empty.
    std::vector<Input> reused{MakeInput()};
    CDataStream bad = Stream(Hex("fd0100"));
    EXPECT_EQ(FailureOf([&] { ReadMwebInputs(bad, reused); }), "non-canonical ReadCompactSize()");
    EXPECT_TRUE(reused.empty());
}

TEST(MwebRecords, UtxoForms)
{
    const Output output = MakeOutput();
    const UTXO utxo(5, mmr::LeafIndex::At(7), output);
    const auto bytes = utxo.Serialized();
    // The stored form opens with the block height in 4 bytes and the leaf index in 8, both
    // little-endian, with the output right behind them.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12), Hex("050000000700000000000000"));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 12, bytes.end()), output.Serialized());
    const UTXO back = ReadBack<UTXO>(bytes);
    EXPECT_EQ(back.GetBlockHeight(), 5);
    EXPECT_EQ(back.GetLeafIndex().Get(), 7u);
    EXPECT_EQ(back.GetOutputID(), output.GetOutputID());

    // Returns the network form of an output at the given leaf. The block height 5 is not part of
    // it, and the leaf index shrinks to a compact size: 7 is one byte, 300 is fd2c01.
    auto net = [&](uint8_t format, uint64_t leaf) {
        CDataStream ss(STREAM_TYPE_NETWORK, 70017);
        WriteNetUtxo(ss, format, UTXO(5, mmr::LeafIndex::At(leaf), output));
        return std::vector<uint8_t>(ss.begin(), ss.end());
    };
    EXPECT_EQ(net(0, 7), Cat({{0x07}, output.Serialized()}));
    EXPECT_EQ(net(1, 300), Cat({Hex("fd2c01"), output.GetOutputID().vec()}));
    auto full = output.Serialized();
    // The proof lies just before the 64-byte signature at the end, so its start is found by
    // counting back from there.
    const size_t proof_at = full.size() - 64 - RangeProof::SIZE;
    std::vector<uint8_t> compact(full.begin(), full.begin() + proof_at);
    compact.insert(compact.end(), output.GetRangeProof()->GetHash().begin(), output.GetRangeProof()->GetHash().end());
    compact.insert(compact.end(), full.end() - 64, full.end());
    // Format 2 keeps the whole output but puts the 32-byte hash of the proof in place of the proof
    // itself.
    EXPECT_EQ(net(2, 7), Cat({{0x07}, compact}));
    EXPECT_EQ(FailureOf([&] { net(3, 7); }), "Unsupported MWEB UTXO serialization format");

    CDataStream reply(STREAM_TYPE_NETWORK, 70017);
    WriteMwebUtxos(reply, 1, {std::make_shared<const UTXO>(utxo)}, {mw::Hash(Fill(32, 9))});
    // Both lists carry their own count: one UTXO, in format 1 as leaf 7 and its output id, then
    // one hash.
    EXPECT_EQ(std::vector<uint8_t>(reply.begin(), reply.end()), Cat({{0x01, 0x07}, output.GetOutputID().vec(), {0x01}, Fill(32, 9)}));
}

TEST(MwebRecords, BitSetAndBlockUndo)
{
    BitSet nine(9);
    nine.set(0);
    nine.set(8);
    // The first byte counts bytes, not bits. Bit 0 is the high bit of its byte, so bits 0 and 8
    // each give 0x80, while bit 7 of the eight-bit set below gives 0x01.
    EXPECT_EQ(nine.Serialized(), Hex("028080"));
    BitSet eight(8);
    eight.set(7);
    EXPECT_EQ(eight.Serialized(), Hex("0101"));
    EXPECT_EQ(BitSet().Serialized(), Hex("00"));
    EXPECT_EQ(nine.count(), 2u);
    // Nine bits have indexes 0 to 8. After push_back, index 9 exists and the same call succeeds.
    EXPECT_THROW(nine.test(9), std::out_of_range);
    nine.push_back(true);
    EXPECT_TRUE(nine.test(9));
    // The bit length is lost on the stream: the nine-bit set was written as two bytes and returns
    // with 16 bits. Code that needs the exact length must keep it elsewhere.
    EXPECT_EQ(ReadBack<BitSet>(Hex("028080")).size(), 16u);

    const mw::BlockUndo none(nullptr, {}, {mw::Hash(Fill(32, 4))});
    // A null previous header is written as a single 0x00; then come a count of 0 spent UTXOs and a
    // count of 1 with its hash.
    EXPECT_EQ(none.Serialized(), Cat({{0x00, 0x00, 0x01}, Fill(32, 4)}));
    const mw::BlockUndo undo(MakeHeader(), {UTXO(3, mmr::LeafIndex::At(2), MakeOutput())}, {mw::Hash(Fill(32, 4))});
    const auto bytes = undo.Serialized();
    EXPECT_EQ(bytes[0], 0x01);
    const mw::BlockUndo back = ReadBack<mw::BlockUndo>(bytes);
    // ASSERT ends the test here if the header is missing, because the next line dereferences it.
    ASSERT_TRUE(back.GetPreviousHeader());
    EXPECT_EQ(back.GetPreviousHeader()->GetHash(), MakeHeader()->GetHash());
    EXPECT_EQ(back.GetSpentUTXOs().at(0).GetOutputID(), MakeOutput().GetOutputID());
    EXPECT_EQ(back.Serialized(), bytes);
}

TEST(MwebRecords, CoinForm)
{
    mw::Coin coin;
    // A new coin starts with the largest 32-bit value as its address index, not with 0.
    EXPECT_EQ(coin.address_index, 0xFFFFFFFFu);
    coin.address_index = 1;
    coin.amount = 128;
    coin.output_id = mw::Hash(Fill(32, 7));
    // The amount 128 takes the two VarInt bytes 80 00, which puts the output id at offset 6. The
    // three zero bytes after it bring the record to 41 bytes.
    EXPECT_EQ(coin.Serialized(), Cat({{0x02, 0x01, 0x00, 0x00, 0x80, 0x00}, Fill(32, 7), {0x00, 0x00, 0x00}}));
    coin.address = StealthAddress(PublicKey(Fill(33, 2)), PublicKey(Fill(33, 3)));
    const auto bytes = coin.Serialized();
    // The middle one of the three trailing bytes, at offset 39, marks the address as present. The
    // two 33-byte keys follow from offset 40.
    EXPECT_EQ(bytes[6 + 32 + 1], 0x01);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 40, bytes.begin() + 73), Fill(33, 2));
    // Setting the address adds just its 66 bytes, 41 to 107, since the marker byte was already
    // there as 0x00.
    EXPECT_EQ(bytes.size(), 6u + 32 + 1 + 1 + 66 + 1);
}

} // namespace
