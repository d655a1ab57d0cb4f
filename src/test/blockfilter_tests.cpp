// Golomb-coded sets and basic block filters: known answers from the
// independent encoder test/tool/gcs_filters.py, decoding failures, the
// element rules, and harness blocks.
#include <blockfilter.h>

#include <chainparams.h>
#include <hash.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <script/script.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <undo.h>
#include <util/strencodings.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <ios>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Turns hex rows into element sets, scripts and blocks, builds filters from them and compares the
// encoded bytes, so a change in hashing, ordering or bit packing shows up as a different string.
// Tests of bare sets pick the SipHash keys themselves; tests of block filters take them from the
// block hash through DeriveParams, so the expected bytes hold for one exact block. The harness
// tests each mine their own chain, read block and undo data back from storage and feed both to
// BlockFilter. In the known-answer chain each computed header goes into the next one, so an early
// mismatch spreads to the later rows.
std::vector<unsigned char> Bytes(const std::string& hex) { return DecodeHexString(hex); }

// Equal hex strings end up as one element, so the result can be smaller than the list. Tests must
// compare GetN with the size of the set, not with the number of strings.
FilterElementSet ElementSet(const std::vector<std::string>& hex_elements)
{
    FilterElementSet set;
    for (const std::string& e : hex_elements) set.insert(Bytes(e));
    return set;
}

// The bytes become the script as they stand, push opcodes included. Appending them with the <<
// operator would put a length prefix in front and make another script.
CScript ScriptFromHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = Bytes(hex);
    return CScript(bytes.begin(), bytes.end());
}

std::string ScriptHex(const CScript& script)
{
    const std::vector<unsigned char> bytes(script.begin(), script.end());
    return BytesToHex(bytes);
}

// One row of the encoder's output. The first four values are passed to GCSParams in this order:
// both SipHash keys, P, then M.
struct GcsCase {
    const char* name;
    uint64_t k0;
    uint64_t k1;
    // Number of remainder bits per value. A delta d between neighbouring sorted values is written
    // as d >> P ones, a zero, and the low P bits of d. With P = 0 the whole delta is in the ones;
    // with P = 40 and 20 elements times 2^30, each delta is below 2^40 and its quotient is zero.
    uint8_t P;
    // Scales the hash range: each element is mapped to a value below N * M, so a larger M means
    // fewer false matches and longer encodings.
    uint32_t M;
    std::vector<std::string> elements;
    // Element count, then the deltas, padded with zero bits to a full byte. In the P = 2 row,
    // 051bfe8c80 starts with count 5; the bits 0 00, 110 11, 11111110 10, 0 01, 10 01 are the
    // deltas 0, 11, 30, 1 and 5. The sorted values are therefore 0, 11, 41, 42 and 47, each below
    // 5 * 10 = 50.
    const char* encoded;
};

// Rows printed by test/tool/gcs_filters.py.
const GcsCase GCS_CASES[] = {
    {"one element, long unary run", 0x0000000000000000ULL, 0x0000000000000000ULL, 0, 400, {"00"}, "01ffffffffffffffffffffffffffffffffffffffffffffffffffffff80"},
    {"P = 2, small range", 0x0000000000000001ULL, 0x0000000000000002ULL, 2, 10, {"01", "02", "03", "04", "05"}, "051bfe8c80"},
    {"basic parameters", 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 19, 784931, {"76a914111111111111111111111111111111111111111188ac", "00142222222222222222222222222222222222222222", "51", "6a51", "a914333333333333333333333333333333333333333387"}, "059a1364dfb945485469252ca754"},
    {"duplicates collapse", 0x0000000000000005ULL, 0x0000000000000006ULL, 19, 784931, {"abcd", "abcd", "ef"}, "021e129a6f1c80"},
    {"wide remainders", 0xffffffffffffffffULL, 0x0000000000000000ULL, 40, 1073741824, {"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "0a", "0b", "0c", "0d", "0e", "0f", "10", "11", "12", "13"}, "14004b37fb220005c1f58580037c448360063ff72470035a3c9f1001e8b5c0d80056208a360007f193660000bd8e698008f17abd8009e4c72e6004525816e001339c42580046ab9370001aa96df800ff4543250019d2ca68800994808f400009c96de00426beb540"},
    {"widest remainders", 0x0000000000000003ULL, 0x0000000000000004ULL, 64, 4294967295, {"00", "01", "02"}, "03000000003c19a3330000000035e42f0a4000000034f1255ee0"},
};

} // namespace

TEST(BlockFilter, GolombCodedSetKnownAnswers)
{
    for (const GcsCase& c : GCS_CASES) {
        SCOPED_TRACE(c.name);
        const GCSParams params{c.k0, c.k1, c.P, c.M};
        const FilterElementSet elements = ElementSet(c.elements);
        // Building sorts the hashed values before coding them, so the encoding depends on the set
        // and the parameters, not on the order in which a row lists its elements.
        const GCSFilter built(params, elements);
        EXPECT_EQ(BytesToHex(built.GetEncoded()), c.encoded);
        // N counts distinct elements: the row with abcd, abcd and ef has N = 2, which is also the
        // first byte of its encoding.
        EXPECT_EQ(built.GetN(), elements.size());

        // Decoding gives back the same set.
        const GCSFilter decoded(params, Bytes(c.encoded));
        EXPECT_EQ(decoded.GetN(), elements.size());
        EXPECT_EQ(BytesToHex(decoded.GetEncoded()), c.encoded);
        // The decoded filter has seen no elements, just the bytes. It finds each one by hashing it
        // with the same keys into the same range, so other parameters here would break the
        // matches.
        for (const std::vector<unsigned char>& e : elements) EXPECT_TRUE(decoded.MatchElement(e)) << BytesToHex(e);
        EXPECT_TRUE(decoded.MatchAnyElement(elements));
    }
}

TEST(BlockFilter, MatchingAtTheFalsePositiveRate)
{
    // The basic parameters: values spread over N * 784931, so strangers almost never match.
    const GCSParams params{11, 22, BASIC_FILTER_P, BASIC_FILTER_M};
    // The second byte keeps the two sets apart: members end in 01, strangers in 02, whatever the
    // first byte is.
    FilterElementSet members, strangers;
    for (int i = 0; i < 200; i++) {
        members.insert({static_cast<unsigned char>(i), 0x01});
        strangers.insert({static_cast<unsigned char>(i), 0x02});
    }
    const GCSFilter filter(params, members);
    int false_positives = 0;
    // Each stranger matches by accident with a chance of about 1 in 784931, so 200 of them give
    // about 0.00025 expected matches. The keys are fixed, so the outcome is the same on each run.
    for (const std::vector<unsigned char>& s : strangers) false_positives += filter.MatchElement(s);
    EXPECT_LE(false_positives, 1);
    EXPECT_FALSE(filter.MatchAnyElement(strangers));

    // One member among strangers is found in the same pass; the query order does not matter.
    FilterElementSet mixed = strangers;
    mixed.insert(*members.begin());
    EXPECT_TRUE(filter.MatchAnyElement(mixed));
    EXPECT_FALSE(filter.MatchAnyElement({}));
}

TEST(BlockFilter, EmptySet)
{
    const GCSParams params{1, 2, BASIC_FILTER_P, BASIC_FILTER_M};
    // Three ways to an empty filter: parameters alone, an empty set, and decoding. With no values
    // to code, just the count remains, which is the single byte 00, and no query can match.
    for (const GCSFilter& filter : {GCSFilter(params), GCSFilter(params, FilterElementSet{}), GCSFilter(params, Bytes("00"))}) {
        EXPECT_EQ(filter.GetN(), 0u);
        EXPECT_EQ(BytesToHex(filter.GetEncoded()), "00");
        EXPECT_FALSE(filter.MatchElement(Bytes("51")));
        EXPECT_FALSE(filter.MatchAnyElement(ElementSet({"51", "52"})));
    }
    const GCSFilter defaults;
    EXPECT_EQ(defaults.GetParams().m_P, 0);
    EXPECT_EQ(defaults.GetParams().m_M, 1u);

    // A block without a filterable script: the filter of the single byte 00 and its hash.
    CBlock block;
    CMutableTransaction coinbase;
    coinbase.vin.resize(1);
    // Both outputs must stay out of the filter, the first for its leading OP_RETURN and the second
    // because its script is empty. If either were added, the encoding would be longer than 00.
    coinbase.vout.emplace_back(50, CScript() << OP_RETURN << std::vector<unsigned char>(40, 7));
    coinbase.vout.emplace_back(1, CScript());
    block.vtx.push_back(MakeTransactionRef(coinbase));
    // The undo data has no entries because the block's one transaction is a coinbase, which spends
    // no earlier output.
    const BlockFilter filter(BlockFilterType::BASIC, block, BlockUndoData());
    EXPECT_EQ(BytesToHex(filter.GetEncodedFilter()), "00");
    // The hash covers the whole encoding with its count byte, so even an empty filter has a hash
    // of its own and not a zero one.
    EXPECT_EQ(filter.ComputeFilterHash(), Hash(Bytes("00")));
    EXPECT_FALSE(filter.GetFilter().MatchElement(Bytes("6a")));
}

TEST(BlockFilter, DecodingFailures)
{
    const GCSParams params{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, BASIC_FILTER_P, BASIC_FILTER_M};
    // The basic parameters row from the table above, 14 bytes long, with the same keys. The first
    // two cases damage it by one byte at the end.
    const std::string good = "059a1364dfb945485469252ca754";
    const struct {
        // The cut string has 12 bytes, or 96 bits, behind the count, while five values need at
        // least 5 * (1 + 19) = 100. fd0100 writes 1 in three bytes where one would do. fe01000002
        // is the count 33554433, refused before any value is read.
        std::string encoded;
        const char* error;
    } cases[] = {
        {good + "00", "encoded_filter contains excess data"},
        {good.substr(0, good.size() - 2), "VectorReader::read(): end of data"},
        {"", "VectorReader::read(): end of data"},
        {"fd0100", "non-canonical ReadCompactSize()"},
        {"fe01000002", "ReadCompactSize(): size too large"},
        {"0100", "VectorReader::read(): end of data"}, // one value announced, only its unary end present
    };
    // Written as try and catch because the message matters: several cases throw the same exception
    // type, and just the text tells which check stopped the decoding.
    for (const auto& c : cases) {
        try {
            GCSFilter filter(params, Bytes(c.encoded));
            ADD_FAILURE() << c.encoded << " decoded";
        } catch (const std::ios_base::failure& e) {
            // Searches for the text instead of comparing it whole, since a standard library may
            // add its own words to what() of std::ios_base::failure.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.encoded << ": " << e.what();
        }
    }
    // A remainder wider than 64 bits cannot be coded.
    EXPECT_THROW(GCSFilter(GCSParams{0, 0, 65, 10}, ElementSet({"01"})), std::out_of_range);
}

TEST(BlockFilter, ElementsOfTheBasicFilter)
{
    // Forty hex digits make 20 bytes of aa, the size of a witness key hash. The scripts below use
    // the same trick with other digits.
    const CScript p2wpkh = ScriptFromHex("0014" + std::string(40, 'a'));
    const CScript p2sh = ScriptFromHex("a914" + std::string(40, 'b') + "87");
    const CScript op_return_long = CScript() << OP_RETURN << std::vector<unsigned char>(75, 1);
    const CScript later_op_return = ScriptFromHex("516a");
    // Starts with OP_RETURN, so no valid chain can spend such an output. Hand-made undo data is
    // the way to show that the OP_RETURN rule is applied to outputs and not to spent scripts.
    const CScript spent_op_return = ScriptFromHex("6a0102");
    // Outputs go into the coinbase, spent scripts into the undo data of a second transaction, and
    // elements lists what the filter must then hold.
    const struct {
        const char* what;
        std::vector<CScript> outputs;
        std::vector<CScript> spent;
        std::vector<CScript> elements;
    } cases[] = {
        {"a script paid twice is one element", {p2wpkh, p2wpkh}, {}, {p2wpkh}},
        {"paid and spent in one block", {p2wpkh}, {p2wpkh}, {p2wpkh}},
        {"leading OP_RETURN left out, a later one kept", {op_return_long, later_op_return}, {}, {later_op_return}},
        {"empty scripts left out", {CScript(), p2sh}, {CScript()}, {p2sh}},
        {"spent scripts count, without the OP_RETURN rule", {p2sh}, {p2wpkh, spent_op_return}, {p2sh, p2wpkh, spent_op_return}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CBlock block;
        block.nTime = 1234;
        CMutableTransaction coinbase;
        coinbase.vin.resize(1);
        for (const CScript& s : c.outputs) coinbase.vout.emplace_back(1, s);
        block.vtx.push_back(MakeTransactionRef(coinbase));
        CMutableTransaction spend;
        // One input for each spent script, to agree with the undo entry below. The inputs name no
        // real outputs; the filter takes the spent scripts from the undo data.
        spend.vin.resize(c.spent.size());
        spend.vout.emplace_back(1, CScript());
        block.vtx.push_back(MakeTransactionRef(spend));
        BlockUndoData undo;
        // One undo entry for two transactions: the coinbase has none, so the first entry belongs
        // to the second transaction.
        CTxUndo& tx_undo = undo.tx_undos.emplace_back();
        for (const CScript& s : c.spent) tx_undo.vprevout.emplace_back(CTxOut(1, s), 10, false);

        const BlockFilter filter(BlockFilterType::BASIC, block, undo);
        EXPECT_EQ(filter.GetBlockHash(), block.GetHash());
        GCSParams params;
        // The keys come from the block hash, so the expected set below has to be coded with the
        // parameters of this very filter to be comparable.
        ASSERT_TRUE(filter.DeriveParams(params));
        FilterElementSet expected;
        for (const CScript& s : c.elements) expected.emplace(s.begin(), s.end());
        EXPECT_EQ(filter.GetFilter().GetN(), expected.size());
        // Equal parameters and equal sets give equal bytes, so this catches an element too many as
        // well as one missing, which single matches could not.
        EXPECT_EQ(filter.GetEncodedFilter(), GCSFilter(params, expected).GetEncoded());
    }
}

TEST(BlockFilter, TypesAndParameters)
{
    uint256 hash;
    // Stored bytes 00 to 1f make the byte order visible: the first eight, 00 01 .. 07, read
    // little-endian as 0x0706050403020100. Reading them big-endian would give 0x0001020304050607.
    for (int i = 0; i < 32; i++) hash.begin()[i] = static_cast<unsigned char>(i);
    const BlockFilter basic(BlockFilterType::BASIC, hash, Bytes("00"));
    GCSParams params;
    ASSERT_TRUE(basic.DeriveParams(params));
    // The first 16 stored bytes of the block hash, little-endian.
    EXPECT_EQ(params.m_siphash_k0, 0x0706050403020100ULL);
    EXPECT_EQ(params.m_siphash_k1, 0x0f0e0d0c0b0a0908ULL);
    EXPECT_EQ(params.m_P, 19);
    EXPECT_EQ(params.m_M, 784931u);

    const BlockFilter none;
    EXPECT_EQ(none.GetFilterType(), BlockFilterType::INVALID);
    EXPECT_FALSE(none.DeriveParams(params));
    EXPECT_EQ(BytesToHex(none.GetEncodedFilter()), "00");

    // A value without a filter type of its own and the INVALID marker must both be refused, by the
    // constructor that takes a block and by the one that takes an encoded filter.
    for (const BlockFilterType type : {BlockFilterType(1), BlockFilterType::INVALID}) {
        try {
            BlockFilter filter(type, CBlock(), BlockUndoData());
            ADD_FAILURE() << "built a filter of type " << int(type);
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "unknown filter_type");
        }
        EXPECT_THROW(BlockFilter(type, hash, Bytes("00")), std::invalid_argument);
    }

    // Hash and header: double SHA-256 of the encoding, then of hash and previous header.
    const uint256 prev = uint256S("00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff");
    const uint256 filter_hash = basic.ComputeFilterHash();
    std::vector<unsigned char> joined(filter_hash.begin(), filter_hash.end());
    // The order matters: the filter's own hash comes first and the previous header second, 64
    // bytes in all.
    joined.insert(joined.end(), prev.begin(), prev.end());
    EXPECT_EQ(basic.ComputeFilterHeader(prev), Hash(joined));
}

namespace {

struct BlockCase {
    const char* name;
    const char* block_hash;
    std::vector<std::string> elements;
    // For genesis, 010fbde0 is count 1 followed by the 20 bits 0fbde and four padding zeros. The
    // leading zero bit ends an empty quotient and the other 19 bits are the remainder 64478, which
    // is below 1 * 784931.
    const char* encoded;
    const char* filter_hash;
    // Depends on the header of the row before it, so a changed row also changes the headers of the
    // rows after it.
    const char* header;
};

// Rows printed by test/tool/gcs_filters.py; the headers chain from 32 zero bytes.
const std::vector<BlockCase> BLOCK_CASES = {
    {"genesis", "6bf882abac2e4b88ac68ce4c9578635cdf23545b722df62775fea0d93e7dd30f", {"4104bed36fb1c5abd49a71a4d484ef42e6af97117273aaaecfcc434493b7855dcf9dd83d9fbf745fe84efb32ed89f2bb0e38e3380a03ced4491dc8b82545bb4b4c08ac"}, "010fbde0", "eff1c82280f9f2132a5ceb4d901105a6e19a26cd48c7c4ea956ff6f58c7fa63b", "549355f3b9689a396471f7ad92d3dd8e26cff2ead210af4b8ff1212797893832"},
    {"coinbase only", "716f89c7f53ab90a1ac009b64923bafce103490f42a8b9a710022ce7333c7d70", {"0014c0768e9f20309c2acf73cbb4cd1add0a1108c002"}, "018fcfa8", "50fc87bddca214fdc19cb5ef37db511bde28dc61f95a2715eb8e952da6a22653", "d42332cdb8640278adc676bd654aa51f18442b6147ad061d6dc0be8e414cfe11"},
    {"key paid twice and spent, OP_RETURN first and later, empty, OP_TRUE", "c48fd732132d78e16dbd1a11ff47c48022ae1e06c114d2acdccf5e291ac86bc9", {"0014c0768e9f20309c2acf73cbb4cd1add0a1108c002", "51", "516a"}, "03bdb384da39821354", "e7192b581c57f2011e376934cbcb26ea899bd6ad3d063f6cd5928e7e8948a0f1", "101d5800d136b492a9b8c1fb776ebd9e8ce7108abeb8ecde27ba6c3ca7141630"},
    {"OP_TRUE spent only", "8f3d9529cfa19907f2ec78bd4a988e6d4eb1a34e1287b099fb8ef865f2eade56", {"0014c0768e9f20309c2acf73cbb4cd1add0a1108c002", "51", "a914cccccccccccccccccccccccccccccccccccccccc87"}, "0375bf39d0e848d0e0", "d862ec5a3493815cf65cf2929303b3e43ef1d1629b1505abccb4710b80159b3f", "165e48df343029538f1b7c22ee7a395e0f28cdad5645904640eb2830780c97a6"},
};

/**
 * The known-answer chain: genesis; block 1 (coinbase only); at 102 a spend
 * paying the harness key twice, a long OP_RETURN, 51 6a, an empty script and
 * OP_TRUE; at 103 a spend of that OP_TRUE output to a P2SH script.
 */
std::vector<const CBlockIndex*> MineKnownAnswerChain(regtest::RegtestHarness& h)
{
    std::vector<const CBlockIndex*> blocks{WITH_LOCK(g_chain_mutex, return ChainActive().Genesis())};
    blocks.push_back(h.Mine(1));
    // Coinbase outputs need 100 blocks on top before they can be spent; at this height the
    // earliest ones are old enough for block 102.
    h.MineTo(101);

    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    const CAmount fee = 10000;
    const CAmount each = (coin.amount - fee) / 4;
    regtest::BlockContents fanout;
    // The order is fixed: the next block spends output 5, the OP_TRUE one. That last output takes
    // what the division by 4 leaves over, so the fee is exact. If 11 units were left after the
    // fee, each share would be 2 and the last output 11 - 3 * 2 = 5.
    fanout.txs.push_back(h.Spend(coin, {CTxOut(each, h.KeyScript()), CTxOut(each, h.KeyScript()),
                                        CTxOut(0, CScript() << OP_RETURN << std::vector<unsigned char>(40, 0x42)),
                                        CTxOut(each, ScriptFromHex("516a")), CTxOut(0, CScript()),
                                        CTxOut(coin.amount - fee - 3 * each, CScript() << OP_TRUE)}));
    fanout.fees = fee;
    blocks.push_back(h.MineBlock(fanout));

    CMutableTransaction spend;
    spend.nVersion = 2;
    // An OP_TRUE output needs no signature, so this input is complete as it stands and the harness
    // key is not involved.
    spend.vin.emplace_back(COutPoint(CTransaction(fanout.txs[0]).GetHash(), 5));
    spend.vout.emplace_back(fanout.txs[0].vout[5].nValue - fee, ScriptFromHex("a914" + std::string(40, 'c') + "87"));
    regtest::BlockContents spender;
    spender.txs.push_back(spend);
    spender.fees = fee;
    blocks.push_back(h.MineBlock(spender));
    return blocks;
}

} // namespace

TEST(BlockFilter, HarnessBlocksKnownAnswers)
{
    regtest::RegtestHarness h;
    const std::vector<const CBlockIndex*> blocks = MineKnownAnswerChain(h);
    ASSERT_EQ(blocks.size(), 4u);
    std::vector<BlockCase> cases = BLOCK_CASES;
    // Extra blocks would get placeholder rows, so the loop could still print their encoder inputs
    // instead of reading past the table. With one row per block this changes nothing.
    cases.resize(blocks.size(), BlockCase{"?", "", {}, "", "", ""});

    uint256 prev_header;
    for (size_t i = 0; i < blocks.size(); i++) {
        const BlockCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const CBlock block = chain_events::StoredBlock(blocks[i]);
        const BlockUndoData undo = chain_events::StoredUndo(blocks[i]);
        // The encoder's inputs: when the chain changes, these go into its BLOCK_CASES.
        std::string inputs = "('" + std::string(c.name) + "',\n     '" + block.GetHash().ToHexText() + "', [";
        // Lists the scripts unfiltered, with empty and OP_RETURN ones, so that the encoder has to
        // apply the element rules by itself.
        for (const CTransactionRef& tx : block.vtx) {
            for (const CTxOut& out : tx->vout) inputs += "'" + ScriptHex(out.scriptPubKey) + "', ";
        }
        inputs += "],\n     [";
        for (const CTxUndo& tx_undo : undo.tx_undos) {
            for (const Coin& coin : tx_undo.vprevout) inputs += "'" + ScriptHex(coin.out.scriptPubKey) + "', ";
        }
        inputs += "]),";
        // The keys depend on the block hash, so when this fails the encoding below fails with it.
        // It does not stop the test, and the message carries the inputs for new rows.
        EXPECT_EQ(block.GetHash().ToHexText(), c.block_hash) << "regenerate with test/tool/gcs_filters.py from " << inputs;
        const BlockFilter filter(BlockFilterType::BASIC, block, undo);
        EXPECT_EQ(filter.GetFilter().GetN(), c.elements.size());
        for (const std::string& e : c.elements) EXPECT_TRUE(filter.GetFilter().MatchElement(Bytes(e))) << e;

        EXPECT_EQ(BytesToHex(filter.GetEncodedFilter()), c.encoded);
        EXPECT_EQ(filter.ComputeFilterHash().ToHexText(), c.filter_hash);
        // Chains from the header computed here, not from the row, starting with the zero hash for
        // genesis.
        const uint256 header = filter.ComputeFilterHeader(prev_header);
        EXPECT_EQ(header.ToHexText(), c.header);
        prev_header = header;
    }
}

TEST(BlockFilter, ExtensionBlockAddsNothing)
{
    regtest::RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    regtest::BlockContents contents;
    h.AddPegIn(contents);
    // The block after activation, so its parent carries an extension block too and there is an
    // earlier HogEx output to spend. The checks below need both.
    const CBlockIndex* tip = h.MineBlock(contents);
    const CBlock block = chain_events::StoredBlock(tip);
    const BlockUndoData undo = chain_events::StoredUndo(tip);
    ASSERT_TRUE(block.mweb_extension);
    ASSERT_TRUE(block.vtx.back()->IsHogExTransaction());

    const BlockFilter filter(BlockFilterType::BASIC, block, undo);
    // The HogEx's output and the previous HogEx output it spends count like any other scripts.
    EXPECT_TRUE(filter.GetFilter().MatchElement(std::vector<unsigned char>(block.vtx.back()->vout[0].scriptPubKey.begin(),
                                                                           block.vtx.back()->vout[0].scriptPubKey.end())));
    // The HogEx is the last transaction, so its undo entry is the last one as well.
    const CTxUndo& hogex_undo = undo.tx_undos.back();
    ASSERT_FALSE(hogex_undo.vprevout.empty());
    const CScript& prev_hogex_script = hogex_undo.vprevout[0].out.scriptPubKey;
    EXPECT_TRUE(filter.GetFilter().MatchElement(std::vector<unsigned char>(prev_hogex_script.begin(), prev_hogex_script.end())));

    // The same transparent part with another extension block, or none: the same filter.
    CBlock without = block;
    without.mweb_extension.reset();
    BlockUndoData undo_without = undo;
    undo_without.mweb_undo.reset();
    const BlockFilter other(BlockFilterType::BASIC, without, undo_without);
    // The header hash does not cover the extension block. Both filters therefore use the same
    // keys, which makes their bytes comparable.
    EXPECT_EQ(other.GetBlockHash(), filter.GetBlockHash());
    EXPECT_EQ(other.GetEncodedFilter(), filter.GetEncodedFilter());

    const CBlock previous = chain_events::StoredBlock(tip->pprev);
    ASSERT_TRUE(previous.mweb_extension);
    CBlock swapped = block;
    swapped.mweb_extension = previous.mweb_extension;
    EXPECT_EQ(BlockFilter(BlockFilterType::BASIC, swapped, undo).GetEncodedFilter(), filter.GetEncodedFilter());
}
