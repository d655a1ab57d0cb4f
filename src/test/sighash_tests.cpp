// Known-answer tests of the legacy, witness v0 and taproot signature digests.
// Expected values were computed with an independent Python implementation
// (hashlib) of the three serializations; that implementation reproduces the
// native P2WPKH example of BIP143.
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <streams.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the 32 bytes in storage order, without the byte reversal usual when hashes are displayed.
// That is why the digest with the value one reads 01 followed by zeros in the legacy table.
std::string Hex(const uint256& h)
{
    return BytesToHex(Span<const unsigned char>(h.begin(), 32));
}

CScript ScriptFromHex(const std::string& hex)
{
    const std::vector<unsigned char> b = DecodeHexString(hex);
    return CScript(b.begin(), b.end());
}

// Takes the digits in storage order too, so a txid literal such as 1ca4b329... shows up unchanged
// in the serialized bytes checked by SampleTransactionBytes. Callers pass 64 hex digits, one full
// 32-byte hash.
uint256 BlobFromHex(const std::string& hex)
{
    const std::vector<unsigned char> b = DecodeHexString(hex);
    return uint256(Span<const unsigned char>(b.data(), b.size()));
}

// A 25-byte pay-to-public-key-hash script: OP_DUP, OP_HASH160, a push of twenty 0x11 bytes,
// OP_EQUALVERIFY, OP_CHECKSIG. It serves both as an output script of the sample and as the script
// code of most digest rows.
const std::string P2PKH_HEX = "76a914111111111111111111111111111111111111111188ac";

/** Three inputs (all with witness data), two outputs; the spent outputs are
 * taproot, witness v0 key hash and taproot. */
CMutableTransaction SampleTx()
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    tx.nLockTime = 500000123;
    const char* txids[] = {
        "1ca4b3296f0b31b9f584e06c4dfc59119ecc408ba0395047c8d616f4c88a20c6",
        "87dac51506d06652be02110bd1e34c2156faa5fa37253dc885da93b840b4bdec",
        "24200d1b69c18b0c8ac9ed955d65149e5edaf4b20c9f21f05284e1f98a499010",
    };
    // The output indexes differ from the input positions 0, 1, 2, and the sequences differ from
    // each other, so a digest that mixes up inputs or confuses position with index cannot match
    // the expected value.
    const uint32_t ns[] = {1, 4, 7};
    const uint32_t seqs[] = {0xfffffffd, 0xffffffff, 5};
    for (int i = 0; i < 3; ++i) {
        CTxIn in(COutPoint(BlobFromHex(txids[i]), ns[i]), CScript(), seqs[i]);
        // The signature digests do not cover witness data, but PrecomputedTransactionData::Init
        // looks at whether it is present. Without these one-byte items no hashes would be
        // prepared, as PrecomputedDataReadiness shows.
        in.scriptWitness.stack.push_back({static_cast<unsigned char>(i + 1)});
        tx.vin.push_back(in);
    }
    tx.vout.emplace_back(5000, ScriptFromHex(P2PKH_HEX));
    tx.vout.emplace_back(123456789, ScriptFromHex("0014" + std::string(40, '2')));
    return tx;
}

// Element i is the output spent by input i, so order and count must follow SampleTx. Input 1 is
// the sole one with a witness v0 script, which PrecomputedDataReadiness relies on when it replaces
// that entry. The amounts and scripts go into the taproot digests, so changing them invalidates
// the expected values there.
std::vector<CTxOut> SampleSpent()
{
    return {
        CTxOut(100000, ScriptFromHex("5120" + std::string(64, '3'))),
        CTxOut(200000, ScriptFromHex("0014" + std::string(40, '2'))),
        CTxOut(300000, ScriptFromHex("5120" + std::string(64, '4'))),
    };
}

} // namespace

// Pins the input of the known answers. If this test fails, the mismatches elsewhere come from a
// changed sample or serializer and say nothing yet about the digest code.
TEST(SighashTest, SampleTransactionBytes)
{
    // The sample transaction is the one the expected values were computed over.
    CDataStream ss(STREAM_TYPE_NETWORK, 70017 | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB);
    // The stream flags leave out the witness, so the input count 03 directly follows the version
    // 02000000, with no marker or flag byte between them.
    ss << SampleTx();
    EXPECT_EQ(BytesToHex(Span<const unsigned char>(reinterpret_cast<const unsigned char*>(ss.data()), ss.size())),
              "02000000031ca4b3296f0b31b9f584e06c4dfc59119ecc408ba0395047c8d616f4c88a20c60100000000fdffffff87dac51506d06652be02"
              "110bd1e34c2156faa5fa37253dc885da93b840b4bdec0400000000ffffffff24200d1b69c18b0c8ac9ed955d65149e5edaf4b20c9f21f052"
              "84e1f98a4990100700000000050000000288130000000000001976a914111111111111111111111111111111111111111188ac15cd5b0700"
              "00000016001422222222222222222222222222222222222222227b65cd1d");
}

TEST(SighashTest, Legacy)
{
    struct Case {
        const char* name;
        std::string script;
        unsigned int n_in;
        // Kept as a full 32-bit value because the legacy digest ends with all four bytes of the
        // type, including bits that have no meaning for what is covered.
        int32_t hash_type;
        const char* digest;
    };
    // The low five bits select the mode: 0x41 & 0x1f is 1, so it covers the same as ALL, yet its
    // digest differs because the whole type is hashed. Types 0 and 4 are neither NONE nor SINGLE
    // and also cover everything. In the script rows, 51ab52 hashes like 5152, while 02abab51ab
    // loses just its last byte. For 5105aa the push wants five bytes and has one: length 3 is
    // hashed, then 51 05, where parsing stops.
    const Case cases[] = {
        {"ALL", P2PKH_HEX, 0, 1, "77300ed832cfca61f1771b421094b8228c8f087ddfb6417ed1db93ce55988124"},
        {"NONE", P2PKH_HEX, 1, 2, "ff7da79610188a8a0bafdc48d844931665fedac478592a27e6e7e658bf68cfbb"},
        {"SINGLE", P2PKH_HEX, 1, 3, "01dd991c21f160ab705a6ab839ad7a632d1e24c2ac531adcf08bcec885aab187"},
        {"SINGLE past the outputs gives one", P2PKH_HEX, 2, 3, "0100000000000000000000000000000000000000000000000000000000000000"},
        {"ALL|ANYONECANPAY", P2PKH_HEX, 0, 0x81, "336c827cecbd3edd221f4c1d20e38fc3b07efaa6014da9391c59eb734ec8245a"},
        {"SINGLE|ANYONECANPAY", P2PKH_HEX, 1, 0x83, "3e8c0b430145162ad61d22808e58df603f3482c98c1c5139690eaa682943aabd"},
        {"NONE|ANYONECANPAY", P2PKH_HEX, 2, 0x82, "a645bdac0b68658277ad07f6b8282e1be1cfca42f8a70c9ceb9ff5134f4875fe"},
        {"type 0x41 is ALL but written in full", P2PKH_HEX, 0, 0x41, "d0d0f382281f4998454107731a54248c0f4763e27f80d2ed22551cfa20dacae5"},
        {"type 0", P2PKH_HEX, 0, 0, "dcd15db109ce7c5615575c8a79d8877d2f88413421ff1219e3b0030faf3110e5"},
        {"type 4", P2PKH_HEX, 0, 4, "69c2ae79e568425a74eb7657f8f3efeee2d4f86a587e16a89962519edec83d7d"},
        {"code separator removed", "51ab52", 0, 1, "f4f7488c9fef1db5b0e7f683de521a735c861584f49ee7a9168ccde65f0fa22e"},
        {"same without separator", "5152", 0, 1, "f4f7488c9fef1db5b0e7f683de521a735c861584f49ee7a9168ccde65f0fa22e"},
        {"0xab inside push data kept", "02abab51ab", 0, 1, "b3b25a54926e177b483260155f2ae429a644cb0fc644ccccb17fc759866eb93b"},
        {"truncated push: length 3, two bytes written", "5105aa", 0, 1, "fd68be3f0d72e36ccff6bc31a8c2c04edc52515bb71da973c5dba32d9f5a4378"},
        {"truncated PUSHDATA1 after a separator", "ab4c05aa", 0, 1, "95a6dc220bed0dbc54f581a8834db955b875808ba984e76b02f6e48eb8b00b40"},
    };
    const CMutableTransaction mtx = SampleTx();
    const CTransaction tx(mtx);
    PrecomputedTransactionData txdata;
    txdata.Init(tx, SampleSpent());
    for (const auto& c : cases) {
        const CScript code = ScriptFromHex(c.script);
        // The expected digest must come out with amount 0 and no precomputed data here, and with
        // amount 999 and precomputed data below, since a legacy signature does not commit to the
        // amount.
        EXPECT_EQ(Hex(SignatureHash(code, mtx, c.n_in, c.hash_type, 0, SigVersion::BASE)), c.digest) << c.name;
        // Same for the immutable form; the amount and cache play no part.
        EXPECT_EQ(Hex(SignatureHash(code, tx, c.n_in, c.hash_type, 999, SigVersion::BASE, &txdata)), c.digest) << c.name;
    }
}

TEST(SighashTest, WitnessV0)
{
    struct Case {
        const char* name;
        std::string script;
        unsigned int n_in;
        int32_t hash_type;
        // Covered by this digest. The rows use the amount SampleSpent gives for the same input,
        // apart from the last one, whose 7 is arbitrary: the function takes the amount as given
        // and never sees the spent output.
        CAmount amount;
        const char* digest;
    };
    // Input 2 with SINGLE has no output 2. Here the outputs hash becomes zeros and a normal digest
    // results, unlike the fixed value one of the legacy scheme. The last row keeps its 0xab byte,
    // so 51ab52 is hashed as it stands.
    const Case cases[] = {
        {"ALL", P2PKH_HEX, 1, 1, 200000, "ce9bca5d83dce609821e4628dd1300c89ee74a7af6a487ff420f6c88f3c25e84"},
        {"NONE", P2PKH_HEX, 1, 2, 200000, "f0f64d582ea3a27da87c5babe080e1ee9307f4739f7d78f78e0b0c5dcb74dc06"},
        {"SINGLE", P2PKH_HEX, 1, 3, 200000, "f2d267d5ce7dbc873b36dcae4c5063c83531131be31c5d6f8932a5138374088a"},
        {"SINGLE without output uses zeros", P2PKH_HEX, 2, 3, 300000, "4e0ed7a51a1a913db9e7f66c8dfaee12a2dd840214d0d4089aed598ea5654bc5"},
        {"ALL|ANYONECANPAY", P2PKH_HEX, 0, 0x81, 100000, "abd2a4a83c0f5f0e5db4eee6928a135ce1e782c2f7780177bb067b8eebaddb3b"},
        {"SINGLE|ANYONECANPAY", P2PKH_HEX, 0, 0x83, 100000, "91033ede3e38507fbb9843e0ccc57d7d604ac77135a942c0b74ae5ec2f416ddf"},
        {"NONE|ANYONECANPAY", P2PKH_HEX, 2, 0x82, 300000, "dfe47c355e8a8e8765fd3a0c46fdc2a1c4d14c8417da471d69add491f3d0a7af"},
        {"scriptCode written unprocessed", "51ab52", 0, 1, 7, "f12521fee4a112b31b7691fc786e9784ec5201f164cea406fa8238eea94fb0dd"},
    };
    const CMutableTransaction mtx = SampleTx();
    const CTransaction tx(mtx);
    // Built from the transaction alone. The spent outputs are not needed for the three shared
    // BIP143 hashes, but the inputs must carry witness data for them to be prepared.
    const PrecomputedTransactionData ready(tx);
    // Without this check a cache that was never filled would go unnoticed: the run with it would
    // take the same path as the one with not_ready and still give the right digest.
    ASSERT_TRUE(ready.m_bip143_ready);
    const PrecomputedTransactionData not_ready;
    for (const auto& c : cases) {
        const CScript code = ScriptFromHex(c.script);
        EXPECT_EQ(Hex(SignatureHash(code, mtx, c.n_in, c.hash_type, c.amount, SigVersion::WITNESS_V0)), c.digest) << c.name;
        EXPECT_EQ(Hex(SignatureHash(code, tx, c.n_in, c.hash_type, c.amount, SigVersion::WITNESS_V0, &ready)), c.digest) << c.name;
        // An object that was never initialized must make the function compute the hashes itself.
        // Using its empty fields would give a wrong digest.
        EXPECT_EQ(Hex(SignatureHash(code, tx, c.n_in, c.hash_type, c.amount, SigVersion::WITNESS_V0, &not_ready)), c.digest) << c.name;
    }
}

TEST(SighashTest, WitnessV0PublishedExample)
{
    // Native P2WPKH example of BIP143 (second input).
    const std::vector<unsigned char> raw = DecodeHexString(
        "0100000002fff7f7881a8099afa6940d42d1e7f6362bec38171ea3edf433541db4e4ad969f0000000000eeffffffef51e1b804cc89d182d2"
        "79655c3aa89e815b1b309fe287d9b2b55d57b90ec68a0100000000ffffffff02202cb206000000001976a9148280b37df378db99f66f85c9"
        "5a783a76ac7a6d5988ac9093510d000000001976a9143bde42dbee7e4dbe6a21b2d50ce2f0167faa815988ac11000000");
    // The witness form is permitted this time, but the input count 02 follows the version
    // directly, where a witness transaction would have a zero marker byte, so the bytes are read
    // in the plain form.
    CDataStream ss(raw, STREAM_TYPE_NETWORK, 70017 | SERIALIZE_WITHOUT_MWEB);
    CMutableTransaction mtx;
    ss >> mtx;
    ASSERT_EQ(mtx.vin.size(), 2u);
    // For a version 0 key-hash program the script code is not the 22-byte program but the key-hash
    // script built around the same 20 bytes. The amount of 600000000 below is that of the spent
    // output.
    const CScript code = ScriptFromHex("76a9141d0f172a0ecb48aee1be1f2687d2963ae33f71a188ac");
    EXPECT_EQ(Hex(SignatureHash(code, mtx, 1, SIGHASH_ALL, 600000000, SigVersion::WITNESS_V0)),
              "c37af31116d1b27caf68aae9e3ac82f1477929014d5b917657d0eb49478cb670");
}

TEST(SighashTest, Taproot)
{
    struct Case {
        const char* name;
        uint32_t n_in;
        uint8_t hash_type;
        bool tapscript;
        // A null pointer means no annex, which is different from an empty one.
        const char* annex;
        // Used only by rows with tapscript set. 0xffffffff stands for no code separator executed
        // yet; 3 and 0 are opcode positions of an executed one.
        uint32_t codesep;
        const char* digest;
    };
    // Type 0x00 covers the same data as 0x01, but the type byte itself is hashed, so the two
    // digests differ and one signature cannot serve for both.
    const Case cases[] = {
        {"default", 0, 0x00, false, nullptr, 0xffffffff, "c878314b469d69c20b814949809fbaaf2e07893df832c2db9fd11adb71f4051e"},
        {"ALL differs from default", 0, 0x01, false, nullptr, 0xffffffff, "d8cc7f911bc0129e8b3142da31c272b9dff8911221c6b006a6d888e0bb99312e"},
        {"NONE", 0, 0x02, false, nullptr, 0xffffffff, "8df527e926cc22eb3f058a21ed71f3ee20da90c6352e25d388f0aaac17744ced"},
        {"SINGLE", 1, 0x03, false, nullptr, 0xffffffff, "49570d5d370b809a72f0a0c70b7c456a46a1f4cf88acbb7a34d1eadb6a603a13"},
        {"ALL|ANYONECANPAY", 2, 0x81, false, nullptr, 0xffffffff, "0ba40452ec88842bc981d4a8bb0c0cd646b73d80879842f2be4cecb8652fa88b"},
        {"NONE|ANYONECANPAY", 0, 0x82, false, nullptr, 0xffffffff, "c8cca77c715ca18866349366fd264ad1a0d66cdf090d7f9a63c579bdac6bbaa0"},
        {"SINGLE|ANYONECANPAY", 1, 0x83, false, nullptr, 0xffffffff, "a61670615d4cb5fdab010579f82c2d8fccfc222be2e394d159113d6a53ddc6a8"},
        {"annex", 0, 0x00, false, "50aabb", 0xffffffff, "69c48b65b8971c035ffb8fd7d8a539daa1a1a7ea276a6885133d6cda88aa11d2"},
        {"tapscript", 2, 0x00, true, nullptr, 0xffffffff, "b81944217ef3bdc727687abd8ab5dd2610b1b3af4040fff5332fe61970a77b58"},
        {"tapscript after a code separator", 2, 0x01, true, nullptr, 3, "46c8d6b0a58e7eb77009db2dd007874c171d8379c9fea661fa64ffec11072d3d"},
        {"tapscript with annex, ANYONECANPAY", 2, 0x81, true, "50aabb", 0, "fd7f0b02d4360f27160491a9971cfa9c779c64bb055a828a1b367a1fbcae00d1"},
    };
    const CMutableTransaction mtx = SampleTx();
    PrecomputedTransactionData txdata;
    // Taproot digests commit to the amounts and scripts of the outputs being spent, not just those
    // of the signed input, so they need this complete list; the transaction alone is not enough.
    txdata.Init(mtx, SampleSpent());
    ASSERT_TRUE(txdata.m_bip341_taproot_ready);
    const uint256 leaf = TapLeafHashOf(TAPSCRIPT_LEAF_VERSION, ScriptFromHex("51"));
    // Checked separately so that a wrong leaf hash is reported here rather than as three puzzling
    // digest failures in the tapscript rows.
    EXPECT_EQ(Hex(leaf), "a85b2107f791b26a84e7586c28cec7cb61202ed3d01944d832500f363782d675");
    for (const auto& c : cases) {
        // Created anew for each row, so an annex or leaf hash from an earlier row cannot leak into
        // a later one.
        ScriptExecutionData execdata;
        execdata.m_annex_init = true;
        if (c.annex) {
            const std::vector<unsigned char> annex = DecodeHexString(c.annex);
            CHashWriter hw(STREAM_TYPE_HASH, 0);
            // Streaming the vector puts its length first, so 50aabb is hashed as 03 50 aa bb.
            // BIP341 wants a single SHA-256 here, hence GetSingleHash and not the double hash.
            hw << annex;
            execdata.m_annex_hash = hw.GetSingleHash();
            execdata.m_annex_present = true;
        }
        if (c.tapscript) {
            execdata.m_tapleaf_hash = leaf;
            execdata.m_tapleaf_hash_init = true;
            execdata.m_codeseparator_pos = c.codesep;
            execdata.m_codeseparator_pos_init = true;
        }
        uint256 out;
        ASSERT_TRUE(SignatureHashSchnorr(out, execdata, mtx, c.n_in, c.hash_type, c.tapscript ? SigVersion::TAPSCRIPT : SigVersion::TAPROOT, txdata)) << c.name;
        EXPECT_EQ(Hex(out), c.digest) << c.name;
    }

    // Undefined types, and SINGLE without a matching output, give no digest.
    const std::pair<uint32_t, uint8_t> invalid[] = {{0, 0x04}, {0, 0x80}, {0, 0x84}, {0, 0xff}, {2, 0x03}, {2, 0x83}};
    // The first four types lie outside 0x00 to 0x03 and 0x81 to 0x83. The last two are defined,
    // but input 2 has no output 2: where the older schemes substitute a value, taproot refuses.
    for (const auto& [n_in, type] : invalid) {
        ScriptExecutionData execdata;
        execdata.m_annex_init = true;
        uint256 out;
        EXPECT_FALSE(SignatureHashSchnorr(out, execdata, mtx, n_in, type, SigVersion::TAPROOT, txdata)) << int(type);
    }
}

// Computes one digest of each scheme, sets the flag, and expects the same three values again.
TEST(SighashTest, HogExFlagIsNotCovered)
{
    CMutableTransaction mtx = SampleTx();
    PrecomputedTransactionData a;
    a.Init(mtx, SampleSpent());
    const uint256 legacy = SignatureHash(ScriptFromHex(P2PKH_HEX), mtx, 0, 1, 0, SigVersion::BASE);
    const uint256 v0 = SignatureHash(ScriptFromHex(P2PKH_HEX), mtx, 1, 1, 5, SigVersion::WITNESS_V0);
    ScriptExecutionData execdata;
    execdata.m_annex_init = true;
    uint256 tr;
    ASSERT_TRUE(SignatureHashSchnorr(tr, execdata, mtx, 0, 0, SigVersion::TAPROOT, a));

    mtx.is_hogex = true;
    PrecomputedTransactionData b;
    // The hashes are prepared again from the flagged transaction. Reusing the first object would
    // hide a flag that had slipped into one of the shared hashes.
    b.Init(mtx, SampleSpent());
    EXPECT_EQ(SignatureHash(ScriptFromHex(P2PKH_HEX), mtx, 0, 1, 0, SigVersion::BASE), legacy);
    EXPECT_EQ(SignatureHash(ScriptFromHex(P2PKH_HEX), mtx, 1, 1, 5, SigVersion::WITNESS_V0), v0);
    uint256 tr2;
    ASSERT_TRUE(SignatureHashSchnorr(tr2, execdata, mtx, 0, 0, SigVersion::TAPROOT, b));
    EXPECT_EQ(tr2, tr);
}

TEST(SighashTest, PrecomputedDataReadiness)
{
    CMutableTransaction no_witness = SampleTx();
    // With no witness on the inputs neither set of hashes is prepared, though the spent outputs
    // are still recorded as known.
    for (auto& in : no_witness.vin) in.scriptWitness.SetNull();
    PrecomputedTransactionData none;
    none.Init(no_witness, SampleSpent());
    EXPECT_FALSE(none.m_bip143_ready);
    EXPECT_FALSE(none.m_bip341_taproot_ready);
    EXPECT_TRUE(none.m_spent_outputs_ready);

    // Without the spent outputs it cannot be told which inputs are taproot, so the BIP143 hashes
    // are prepared, while the taproot ones, which need amounts and scripts, are not.
    PrecomputedTransactionData unknown_spent(SampleTx());
    EXPECT_TRUE(unknown_spent.m_bip143_ready);
    EXPECT_FALSE(unknown_spent.m_bip341_taproot_ready);
    EXPECT_FALSE(unknown_spent.m_spent_outputs_ready);

    PrecomputedTransactionData both;
    both.Init(SampleTx(), SampleSpent());
    EXPECT_TRUE(both.m_bip143_ready);
    EXPECT_TRUE(both.m_bip341_taproot_ready);
    EXPECT_EQ(both.m_bip143_prevouts, unknown_spent.m_bip143_prevouts);

    // Only taproot spends: no BIP143 pieces.
    std::vector<CTxOut> all_taproot = SampleSpent();
    // Replaces the one witness v0 output, leaving taproot scripts only.
    all_taproot[1] = all_taproot[0];
    PrecomputedTransactionData taproot_only;
    taproot_only.Init(SampleTx(), std::move(all_taproot));
    EXPECT_FALSE(taproot_only.m_bip143_ready);
    EXPECT_TRUE(taproot_only.m_bip341_taproot_ready);

    // A 34-byte script starting OP_1 counts as taproot whatever its second byte.
    std::vector<CTxOut> odd = SampleSpent();
    // Changes the push length from 0x20 to 0x21, so the bytes no longer form a proper 32-byte
    // program; the length of 34 and the leading OP_1 still decide.
    odd[0].scriptPubKey[1] = 0x21;
    odd[2].scriptPubKey[1] = 0x21;
    CMutableTransaction first_only = SampleTx();
    // Input 1 spends the witness v0 output and would ask for the BIP143 hashes by itself. With its
    // witness gone, the flags below depend on the two altered scripts alone.
    first_only.vin[1].scriptWitness.SetNull();
    PrecomputedTransactionData odd_data;
    odd_data.Init(first_only, std::move(odd));
    EXPECT_TRUE(odd_data.m_bip341_taproot_ready);
    EXPECT_FALSE(odd_data.m_bip143_ready);
}

TEST(SighashTest, WitnessStackSerializedSize)
{
    // Starts from 10 to show that the function adds to the size instead of setting it: an empty
    // stack costs one byte for its count, giving 11.
    size_t size = 10;
    WitnessStackSerializedSize(size, {});
    EXPECT_EQ(size, 11u);
    size = 0;
    WitnessStackSerializedSize(size, {std::vector<unsigned char>(252), std::vector<unsigned char>(253), {}});
    // One byte for the count, then each item with its length prefix. The prefix grows from one
    // byte at 252 to three at 253, and to five at 65536 further down; the empty item costs just
    // its zero length.
    EXPECT_EQ(size, 1u + (1 + 252) + (3 + 253) + 1);
    size = 0;
    WitnessStackSerializedSize(size, {std::vector<unsigned char>(65536)});
    EXPECT_EQ(size, 1u + 5 + 65536);
    size = 0;
    WitnessStackSerializedSize(size, std::vector<std::vector<unsigned char>>(253));
    // The item count follows the same encoding, so 253 items need a three-byte count, plus one
    // length byte for each empty item.
    EXPECT_EQ(size, 3u + 253);
}
