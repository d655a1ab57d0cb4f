/*
 * Exercises partially signed transactions from raw bytes to a finished transaction: reading,
 * writing, merging, updating, signing, finalizing and extracting. The format tests assemble a PSBT
 * as hex from length-prefixed records, parse it and compare either the error text or the bytes
 * written back. The signing tests start from a transaction object, fill in what is known about the
 * spent outputs and then sign, since signing without that data fails. Field checks accompany the
 * byte comparisons to show where a record ended up. The tests share no PSBT state; the fixture
 * starts the elliptic-curve support before each one.
 */
#include <key.h>
#include <psbt.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <util/strencodings.h>
#include <version.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Gives the length prefix used by the format: one byte below 253, so 10 becomes "0a", and a marker
// with two little-endian bytes from there, so 253 becomes "fdfd00".
std::string CompactHex(size_t n)
{
    std::vector<unsigned char> out;
    CVectorWriter(STREAM_TYPE_NETWORK, PROTOCOL_VERSION, out, 0, COMPACTSIZE(n));
    return BytesToHex(out);
}

/** One record: key and value, each with its length. */
std::string Rec(const std::string& key_hex, const std::string& value_hex)
{
    // Two hex digits make one byte, hence the halving. Rec("fb01", "abcd") gives "02fb0102abcd".
    return CompactHex(key_hex.size() / 2) + key_hex + CompactHex(value_hex.size() / 2) + value_hex;
}

const std::string MAGIC = "70736274ff";
// Version 2, no inputs, no outputs, lock time 0.
const std::string EMPTY_TX = "02000000" "00" "00" "00000000";
// Version 2, one input spending 11..11:0, one output of 1000 to OP_TRUE, lock time 0.
const std::string ONE_IN_TX = "02000000" "01" + std::string(64, '1') + "00000000" "00" "ffffffff" "01" "e803000000000000" "0151" "00000000";

// Built from iterators, so zero bytes inside the data are kept; a C-string constructor would stop
// at the first one.
std::string Bytes(const std::string& hex)
{
    const std::vector<unsigned char> v = DecodeHexString(hex);
    return std::string(v.begin(), v.end());
}

// A parse that succeeds is recorded as a failure but does not stop the caller, which then compares
// whatever the error string holds.
std::string ParseErrorOf(const std::string& hex)
{
    PartiallySignedTransaction psbt;
    std::string error;
    EXPECT_FALSE(ParsePSBTBytes(psbt, Bytes(hex), error)) << hex;
    return error;
}

std::string Serialized(const PartiallySignedTransaction& psbt)
{
    CDataStream ss(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    ss << psbt;
    return BytesToHex(MakeUCharSpan(ss));
}

class PsbtTest : public ::testing::Test
{
protected:
    void SetUp() override { EnsureEccStarted(); }
};

TEST_F(PsbtTest, ShortestPsbtRoundTrip)
{
    // The closing "00" is a key of length zero, which ends the global map. The transaction has no
    // inputs or outputs, so no further maps follow.
    const std::string hex = MAGIC + Rec("00", EMPTY_TX) + "00";
    PartiallySignedTransaction psbt;
    std::string error;
    ASSERT_TRUE(ParsePSBTBytes(psbt, Bytes(hex), error)) << error;
    ASSERT_TRUE(psbt.unsigned_tx);
    EXPECT_TRUE(psbt.inputs.empty());
    EXPECT_TRUE(psbt.outputs.empty());
    // Having a transaction is enough to make a PSBT non-blank, even when its record lists are
    // empty.
    EXPECT_FALSE(psbt.IsBlank());
    EXPECT_EQ(Serialized(psbt), hex);

    // Unknown global records are kept and written after the transaction.
    const std::string with_unknown = MAGIC + Rec("00", EMPTY_TX) + Rec("fb01", "abcd") + "00";
    PartiallySignedTransaction psbt2;
    ASSERT_TRUE(ParsePSBTBytes(psbt2, Bytes(with_unknown), error)) << error;
    EXPECT_EQ(psbt2.unknown.size(), 1u);
    EXPECT_EQ(Serialized(psbt2), with_unknown);

    // The base64 form.
    PartiallySignedTransaction psbt3;
    ASSERT_TRUE(ParsePSBTBase64(psbt3, Base64FromString(Bytes(hex)), error)) << error;
    EXPECT_EQ(Serialized(psbt3), hex);
}

TEST_F(PsbtTest, ReaderErrorTexts)
{
    // The temporary public key lives until the end of this statement, long enough for the hex copy
    // to be made from its bytes.
    const std::string pk = BytesToHex(Span<const unsigned char>(KeyFromFill(1).GetPubKey().begin(), 33));
    // A leading 04 announces a 65-byte key, but this one has 33 bytes. It passes the check on the
    // record's key size and is refused later as a public key.
    const std::string uncompressed_header = "04" + pk.substr(2);
    // A complete global map for one input and one output. Records appended directly after it
    // belong to the input map; after a further "00" they belong to the output map.
    const std::string glob = MAGIC + Rec("00", ONE_IN_TX) + "00";
    // Rec states the true length of what it is given, so a surplus byte shows up as a size
    // mismatch: EMPTY_TX takes 10 bytes, but with "00" added the record states 11. Key path values
    // must be a nonzero multiple of four bytes, so lengths 0 and 6 fail. Among the stream
    // failures, "fd0100" spends three bytes on the value 1, "fe00000003" states a length of
    // 0x03000000, and "05aa" promises five key bytes but holds one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"70736274fe" + Rec("00", EMPTY_TX) + "00", "Invalid PSBT magic bytes"},
        {MAGIC, "Separator is missing at the end of the global map"},
        {MAGIC + Rec("00", EMPTY_TX), "Separator is missing at the end of the global map"},
        {MAGIC + Rec("0001", EMPTY_TX) + "00", "Global unsigned tx key is more than one byte type"},
        {MAGIC + Rec("00", EMPTY_TX) + Rec("00", EMPTY_TX) + "00", "Duplicate Key, unsigned tx already provided"},
        {MAGIC + Rec("00", EMPTY_TX + "00") + "00", "Size of value was not the stated size"},
        {MAGIC + Rec("fb", "01") + Rec("fb", "02") + "00", "Duplicate Key, key for unknown value already provided"},
        {MAGIC + Rec("fb", "01") + "00", "No unsigned transcation was provided"},
        {MAGIC + Rec("00", "02000000" "01" + std::string(64, '1') + "00000000" "0151" "ffffffff" "00" "00000000") + "00" "00",
         "Unsigned tx does not have empty scriptSigs and scriptWitnesses."},
        {glob, "Inputs provided does not match the number of inputs in transaction."},
        {glob + "00", "Outputs provided does not match the number of outputs in transaction."},
        {glob + Rec("01", "e8030000000000000151"), "Separator is missing at the end of an input map"},
        {glob + "00" + Rec("00", "51"), "Separator is missing at the end of an output map"},
        // input records
        {glob + Rec("00", EMPTY_TX) + Rec("00", EMPTY_TX) + "00", "Duplicate Key, input non-witness utxo already provided"},
        {glob + Rec("0000", EMPTY_TX) + "00", "Non-witness utxo key is more than one byte type"},
        {glob + Rec("00", EMPTY_TX) + "00" "00", "Non-witness UTXO does not match outpoint hash"},
        {glob + Rec("01", "e8030000000000000151") + Rec("01", "e8030000000000000151") + "00", "Duplicate Key, input witness utxo already provided"},
        {glob + Rec("0100", "e8030000000000000151") + "00", "Witness utxo key is more than one byte type"},
        {glob + Rec("01", "e803000000000000015100") + "00", "Size of value was not the stated size"},
        {glob + Rec("02" + pk + "00", "30") + "00", "Size of key was not the expected size for the type partial signature pubkey"},
        {glob + Rec("02" + uncompressed_header, "30") + "00", "Invalid pubkey"},
        {glob + Rec("02" + pk, "30") + Rec("02" + pk, "31") + "00", "Duplicate Key, input partial signature for pubkey already provided"},
        {glob + Rec("03", "01000000") + Rec("03", "01000000") + "00", "Duplicate Key, input sighash type already provided"},
        {glob + Rec("0300", "01000000") + "00", "Sighash type key is more than one byte type"},
        {glob + Rec("03", "0100000000") + "00", "Size of value was not the stated size"},
        {glob + Rec("04", "51") + Rec("04", "51") + "00", "Duplicate Key, input redeemScript already provided"},
        {glob + Rec("0400", "51") + "00", "Input redeemScript key is more than one byte type"},
        {glob + Rec("05", "51") + Rec("05", "51") + "00", "Duplicate Key, input witnessScript already provided"},
        {glob + Rec("0500", "51") + "00", "Input witnessScript key is more than one byte type"},
        {glob + Rec("07", "51") + Rec("07", "51") + "00", "Duplicate Key, input final scriptSig already provided"},
        {glob + Rec("0700", "51") + "00", "Final scriptSig key is more than one byte type"},
        {glob + Rec("08", "0101aa") + Rec("08", "0101aa") + "00", "Duplicate Key, input final scriptWitness already provided"},
        {glob + Rec("0800", "0101aa") + "00", "Final scriptWitness key is more than one byte type"},
        {glob + Rec("08", "0101aaaa") + "00", "Size of value was not the stated size"},
        {glob + Rec("06" + pk + "00", "d34db33f") + "00", "Size of key was not the expected size for the type BIP32 keypath"},
        {glob + Rec("06" + uncompressed_header, "d34db33f") + "00", "Invalid pubkey"},
        {glob + Rec("06" + pk, "d34db33f") + Rec("06" + pk, "d34db33f") + "00", "Duplicate Key, pubkey derivation path already provided"},
        {glob + Rec("06" + pk, "") + "00", "Invalid length for HD key path"},
        {glob + Rec("06" + pk, "d34db33f0100") + "00", "Invalid length for HD key path"},
        {glob + Rec("aa", "01") + Rec("aa", "02") + "00", "Duplicate Key, key for unknown value already provided"},
        // output records
        {glob + "00" + Rec("00", "51") + Rec("00", "51") + "00", "Duplicate Key, output redeemScript already provided"},
        {glob + "00" + Rec("0000", "51") + "00", "Output redeemScript key is more than one byte type"},
        {glob + "00" + Rec("01", "51") + Rec("01", "51") + "00", "Duplicate Key, output witnessScript already provided"},
        {glob + "00" + Rec("0100", "51") + "00", "Output witnessScript key is more than one byte type"},
        {glob + "00" + Rec("02" + pk, "d34db33f") + Rec("02" + pk, "d34db33f") + "00", "Duplicate Key, pubkey derivation path already provided"},
        {glob + "00" + Rec("ff", "01") + Rec("ff", "01") + "00", "Duplicate Key, key for unknown value already provided"},
        // stream-level failures pass through
        {MAGIC + "fd0100", "non-canonical ReadCompactSize()"},
        {MAGIC + "fe00000003", "ReadCompactSize(): size too large"},
        {MAGIC + "05aa", "CDataStream::read(): end of data"},
        // trailing bytes
        {MAGIC + Rec("00", EMPTY_TX) + "00" "00", "extra data after PSBT"},
    };
    // Some standard libraries add their own words to the what() of ios_base::failure. Sending the
    // expected text through the same exception type keeps the comparison independent of that.
    for (const auto& [hex, expected] : cases) {
        // Reader failures are stream failures; the error is their description.
        const std::string description = expected == "extra data after PSBT" ? expected : std::ios_base::failure(expected).what();
        EXPECT_EQ(ParseErrorOf(hex), description) << hex;
    }

    PartiallySignedTransaction psbt;
    std::string error;
    // The exclamation mark is outside the base64 alphabet, so decoding fails before the PSBT
    // reader is reached, and the message is the bare text.
    EXPECT_FALSE(ParsePSBTBase64(psbt, "cHNidP8!", error));
    EXPECT_EQ(error, "invalid base64");

    // A record type reused in another map is no duplicate; BIP32 value of 4
    // bytes is a fingerprint without steps.
    const std::string ok = glob + Rec("06" + pk, "d34db33f") + Rec("aa", "01") + "00" + Rec("aa", "01") + "00";
    PartiallySignedTransaction good;
    ASSERT_TRUE(ParsePSBTBytes(good, Bytes(ok), error)) << error;
    ASSERT_EQ(good.inputs[0].bip32_paths.size(), 1u);
    EXPECT_TRUE(good.inputs[0].bip32_paths.begin()->second.path.empty());
    EXPECT_EQ(Serialized(good), ok);
}

TEST_F(PsbtTest, RecordsRoundTripAndFinalInputs)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.hash = uint256(std::vector<unsigned char>(32, 0x11));
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    // Building from a transaction creates one blank record per input and output, which keeps the
    // lists in step with the transaction.
    PartiallySignedTransaction psbt(tx);
    ASSERT_EQ(psbt.inputs.size(), 1u);
    EXPECT_TRUE(psbt.inputs[0].IsBlank());
    EXPECT_TRUE(psbt.outputs[0].IsBlank());
    EXPECT_EQ(UnsignedInputCount(psbt), 1u);

    const CPubKey pubkey = KeyFromFill(3).GetPubKey();
    PSBTInputData& in = psbt.inputs[0];
    in.witness_utxo = CTxOut(5000, ScriptForDestination(WitnessV0KeyHash(pubkey)));
    // Two bytes are no real signature, and the scripts below do not belong to the spent output.
    // That is enough here, because the values are stored, written and read back without being
    // verified.
    in.partial_signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, std::vector<unsigned char>{0x30, 0x01}));
    in.sighash_type = 1;
    in.redeem_script = CScript() << OP_2;
    in.witness_script = CScript() << OP_3;
    KeyOriginInfo origin;
    origin.fingerprint[0] = 0xd3;
    // The top bit marks a hardened step. Steps are written as little-endian 32-bit numbers, so
    // this path becomes "2c000080" and "01000000" after the four fingerprint bytes.
    origin.path = {0x80000000u | 44, 1};
    in.bip32_paths.emplace(pubkey, origin);
    in.unknown.emplace(std::vector<unsigned char>{0xaa}, std::vector<unsigned char>{0x01});
    psbt.outputs[0].bip32_paths.emplace(pubkey, origin);
    psbt.outputs[0].redeem_script = CScript() << OP_4;

    const std::string hex = Serialized(psbt);
    PartiallySignedTransaction back;
    std::string error;
    ASSERT_TRUE(ParsePSBTBytes(back, Bytes(hex), error)) << error;
    EXPECT_EQ(Serialized(back), hex);
    // Equal bytes would also result if the reader had kept these records as unknown ones; the
    // field checks show that they were recognized.
    EXPECT_TRUE(back.inputs[0].witness_utxo == in.witness_utxo);
    EXPECT_EQ(back.inputs[0].partial_signatures, in.partial_signatures);
    EXPECT_EQ(back.inputs[0].sighash_type, 1);
    EXPECT_TRUE(back.inputs[0].bip32_paths.at(pubkey) == origin);
    EXPECT_TRUE(back.outputs[0].redeem_script == psbt.outputs[0].redeem_script);

    // A sighash type of 0 or below is not written.
    PartiallySignedTransaction no_sighash = psbt;
    no_sighash.inputs[0].sighash_type = -1;
    PartiallySignedTransaction read_back;
    ASSERT_TRUE(ParsePSBTBytes(read_back, Bytes(Serialized(no_sighash)), error));
    // The -1 itself does not survive the trip: with no record to read, the new object keeps its
    // default of 0.
    EXPECT_EQ(read_back.inputs[0].sighash_type, 0);

    // A finalized input writes only its UTXO, final and unknown records.
    PartiallySignedTransaction final_psbt = psbt;
    // A final script alone makes the input count as finalized. The partial signature, scripts and
    // key path are still in the object, and the writer leaves them out.
    final_psbt.inputs[0].final_script_sig = CScript() << OP_1;
    // The amount 5000 is 0x1388, written as eight little-endian bytes. The script is 0x16 = 22
    // bytes long: a version byte, a push of 0x14 = 20 and the key hash.
    const std::string expected_input = Rec("01", "8813000000000000" "16" "0014" + BytesToHex(Span<const unsigned char>(pubkey.GetID().begin(), 20))) +
                                       Rec("07", "51") + Rec("aa", "01") + "00";
    const std::string final_hex = Serialized(final_psbt);
    // The output map is not shortened by the final input: it still has its redeem script (OP_4 is
    // 0x54) and the key path.
    const std::string expected_tail = expected_input + Rec("00", "54") + Rec("02" + BytesToHex(Span<const unsigned char>(pubkey.begin(), 33)), "d3000000" "2c000080" "01000000") + "00";
    // Must stop the test on failure: the sizes are unsigned, so the subtraction below would wrap
    // and substr would throw.
    ASSERT_GE(final_hex.size(), expected_tail.size());
    EXPECT_EQ(final_hex.substr(final_hex.size() - expected_tail.size()), expected_tail);
    EXPECT_EQ(UnsignedInputCount(final_psbt), 0u);
    EXPECT_TRUE(PSBTInputHasFinalData(final_psbt.inputs[0]));
}

TEST_F(PsbtTest, WitnessPreviousTransactionWrittenInLegacyLayout)
{
    // A previous transaction with a witness, stored in the extended layout.
    CMutableTransaction prev;
    prev.vin.resize(1);
    prev.vin[0].scriptWitness.stack = {{0x01, 0x02}};
    prev.vout.emplace_back(7000, CScript() << OP_TRUE);
    CDataStream extended(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    extended << prev;
    const std::string prev_ext = BytesToHex(MakeUCharSpan(extended));
    CDataStream legacy(STREAM_TYPE_NETWORK, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS);
    legacy << prev;
    const std::string prev_legacy = BytesToHex(MakeUCharSpan(legacy));
    // If both layouts were equal, the later check on the written form would prove nothing.
    ASSERT_NE(prev_ext, prev_legacy);

    // The txid leaves out the witness, so the previous transaction matches the outpoint in either
    // layout.
    const uint256 prev_txid = prev.ComputeTxid();
    const std::string tx = "02000000" "01" + BytesToHex(Span<const unsigned char>(prev_txid.begin(), 32)) + "00000000" "00" "ffffffff" "00" "00000000";
    // The spending transaction has one input and no outputs, so the data ends with the separator
    // of the input map.
    const std::string hex = MAGIC + Rec("00", tx) + "00" + Rec("00", prev_ext) + "00";
    PartiallySignedTransaction psbt;
    std::string error;
    ASSERT_TRUE(ParsePSBTBytes(psbt, Bytes(hex), error)) << error;
    ASSERT_TRUE(psbt.inputs[0].non_witness_utxo);
    // Reading keeps the witness in memory; it is dropped on writing, so the output differs from
    // the input that was parsed.
    EXPECT_TRUE(psbt.inputs[0].non_witness_utxo->HasWitnessData());
    EXPECT_EQ(Serialized(psbt), MAGIC + Rec("00", tx) + "00" + Rec("00", prev_legacy) + "00");
    CTxOut utxo;
    // The outpoint's index 0 selects the output from the full previous transaction; the input has
    // no witness UTXO record here.
    ASSERT_TRUE(psbt.FindInputUtxo(utxo, 0));
    EXPECT_EQ(utxo.nValue, 7000);
}

TEST_F(PsbtTest, MergeRules)
{
    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vin[0].prevout.hash = uint256(std::vector<unsigned char>(32, 0x11));
    tx.vout.emplace_back(1000, CScript() << OP_TRUE);
    const CPubKey pubkey = KeyFromFill(4).GetPubKey();

    // Both start from the same transaction, which merging requires. They then disagree on one
    // signature and each leaves some fields unset.
    PartiallySignedTransaction a(tx), b(tx);
    a.inputs[0].partial_signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, std::vector<unsigned char>{0xa1}));
    b.inputs[0].partial_signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, std::vector<unsigned char>{0xb1}));
    b.inputs[0].sighash_type = 3;
    b.inputs[0].witness_utxo = CTxOut(9, CScript() << OP_TRUE);
    b.unknown.emplace(std::vector<unsigned char>{0xfb}, std::vector<unsigned char>{0x01});
    b.outputs[0].witness_script = CScript() << OP_5;

    PartiallySignedTransaction merged;
    ASSERT_EQ(MergePSBTList(merged, {a, b}), TransactionError::OK);
    // For a key present in both, the signature of the first PSBT in the list stays.
    EXPECT_EQ(merged.inputs[0].partial_signatures.at(pubkey.GetID()).second, std::vector<unsigned char>{0xa1});
    // The sighash type is not merged: the 3 set in the second PSBT is not taken over, although the
    // first has none. The missing witness UTXO is filled in.
    EXPECT_EQ(merged.inputs[0].sighash_type, 0);
    EXPECT_EQ(merged.inputs[0].witness_utxo.nValue, 9);
    EXPECT_EQ(merged.unknown.size(), 1u);
    EXPECT_TRUE(merged.outputs[0].witness_script == b.outputs[0].witness_script);

    // Another sequence number makes another transaction.
    CMutableTransaction other = tx;
    other.vin[0].nSequence = 1;
    PartiallySignedTransaction c(other);
    PartiallySignedTransaction result;
    EXPECT_EQ(MergePSBTList(result, {a, c}), TransactionError::PSBT_MISMATCH);
    // After a mismatch the result still holds the first PSBT, so callers must go by the returned
    // error and not by the content.
    EXPECT_EQ(Serialized(result), Serialized(a));

    // Appending inputs and outputs.
    PSBTInputData record;
    record.final_script_sig = CScript() << OP_1;
    record.partial_signatures = a.inputs[0].partial_signatures;
    // The transaction already has this input, so it is refused and the caller's record stays as it
    // was.
    EXPECT_FALSE(a.AddInputRecord(tx.vin[0], record));
    EXPECT_EQ(record.partial_signatures.size(), 1u);
    // The outpoint is the same but the sequence number differs, so this counts as a new input. The
    // record is passed by reference, and on success its signatures and final script are cleared:
    // they were made before the transaction grew.
    EXPECT_TRUE(a.AddInputRecord(other.vin[0], record));
    EXPECT_TRUE(record.partial_signatures.empty());
    EXPECT_TRUE(record.final_script_sig.empty());
    EXPECT_EQ(a.inputs.size(), 2u);
    EXPECT_TRUE(a.AddOutputRecord(CTxOut(1, CScript()), PSBTOutputData()));
    EXPECT_EQ(a.outputs.size(), 2u);

    EXPECT_EQ(PSBTRoleName(PSBTRole::FINALIZER), "finalizer");
    EXPECT_EQ(PSBTRoleName(PSBTRole::CREATOR), "creator");
}

TEST_F(PsbtTest, SignFinalizeAndExtract)
{
    const CKey key = KeyFromFill(5);
    const CPubKey pubkey = key.GetPubKey();
    // Keys and public keys are both looked up by key id, so each map needs its own entry.
    FlatSigningProvider provider;
    provider.keys.emplace(pubkey.GetID(), key);
    provider.pubkeys.emplace(pubkey.GetID(), pubkey);

    // Previous transaction paying a witness key hash and a key hash.
    CMutableTransaction prev;
    prev.vin.resize(1);
    prev.vout.emplace_back(50000, ScriptForDestination(WitnessV0KeyHash(pubkey)));
    prev.vout.emplace_back(60000, ScriptForDestination(PKHash(pubkey)));
    const CTransactionRef prev_ref = MakeTransactionRef(prev);

    CMutableTransaction tx;
    // Input 0 spends the witness output and input 1 the legacy one, both from the same previous
    // transaction. This lets the two kinds of UTXO record be compared side by side.
    tx.vin.resize(2);
    tx.vin[0].prevout = COutPoint(prev_ref->GetHash(), 0);
    tx.vin[1].prevout = COutPoint(prev_ref->GetHash(), 1);
    tx.vout.emplace_back(100000, CScript() << OP_TRUE);
    PartiallySignedTransaction psbt(tx);

    // Without any UTXO data nothing can be signed or finalized.
    EXPECT_FALSE(SignPSBTInputAt(provider, psbt, 0));
    CMutableTransaction extracted;
    EXPECT_FALSE(FinalizeAndExtractTx(psbt, extracted));

    // A key-hash output known only as a witness UTXO is refused.
    psbt.inputs[1].witness_utxo = prev.vout[1];
    SignatureData missing;
    // A marker entry: it must still be the single element after the refused call, which shows that
    // the caller's signature data was left untouched.
    missing.missing_pubkeys.push_back(CKeyID());
    EXPECT_FALSE(SignPSBTInputAt(provider, psbt, 1, 1, &missing));
    EXPECT_TRUE(psbt.inputs[1].partial_signatures.empty());
    EXPECT_EQ(missing.missing_pubkeys.size(), 1u);

    // With the previous transaction both inputs sign.
    psbt.inputs[0].non_witness_utxo = prev_ref;
    // Cleared so that input 1 is described by the previous transaction alone.
    psbt.inputs[1].witness_utxo = CTxOut();
    psbt.inputs[1].non_witness_utxo = prev_ref;
    // One key satisfies each of these outputs, so signing goes straight to the final fields
    // without a separate finalizing step.
    EXPECT_TRUE(SignPSBTInputAt(provider, psbt, 0));
    EXPECT_TRUE(SignPSBTInputAt(provider, psbt, 1));
    // The witness input keeps the previous transaction and gains the spent output.
    EXPECT_TRUE(psbt.inputs[0].non_witness_utxo);
    EXPECT_TRUE(psbt.inputs[0].witness_utxo == prev.vout[0]);
    // The spent output is added for witness inputs; a legacy input keeps relying on the full
    // previous transaction.
    EXPECT_TRUE(psbt.inputs[1].witness_utxo.IsNull());
    EXPECT_FALSE(psbt.inputs[0].final_script_witness.IsEmpty());
    EXPECT_FALSE(psbt.inputs[1].final_script_sig.empty());
    // Signing a final input changes nothing.
    const std::string before = Serialized(psbt);
    // The provider has no keys, yet the call reports success because the input is already
    // complete.
    EXPECT_TRUE(SignPSBTInputAt(g_empty_signing_provider, psbt, 0));
    EXPECT_EQ(Serialized(psbt), before);

    ASSERT_TRUE(FinalizeAndExtractTx(psbt, extracted));
    // A native witness output is satisfied through the witness, so its scriptSig stays empty; the
    // legacy input is the other way round.
    EXPECT_TRUE(extracted.vin[0].scriptSig.empty());
    EXPECT_EQ(extracted.vin[0].scriptWitness.stack, psbt.inputs[0].final_script_witness.stack);
    EXPECT_TRUE(extracted.vin[1].scriptSig == psbt.inputs[1].final_script_sig);

    // A previous transaction whose txid differs from the prevout is not used for signing.
    CMutableTransaction wrong = prev;
    // The lock time is part of the txid, so the outputs stay the same while the transaction no
    // longer matches the outpoint.
    wrong.nLockTime = 1;
    PartiallySignedTransaction psbt2(tx);
    psbt2.inputs[0].non_witness_utxo = MakeTransactionRef(wrong);
    EXPECT_FALSE(SignPSBTInputAt(provider, psbt2, 0));
    CTxOut found;
    // This lookup goes by output index and does not compare the txid; the comparison is made when
    // signing.
    EXPECT_TRUE(psbt2.FindInputUtxo(found, 0));
}

TEST_F(PsbtTest, FinalizeFromPartialSignatures)
{
    const CKey key = KeyFromFill(6);
    const CPubKey pubkey = key.GetPubKey();
    FlatSigningProvider provider;
    provider.keys.emplace(pubkey.GetID(), key);
    provider.pubkeys.emplace(pubkey.GetID(), pubkey);
    const CScript witness_script = MultisigScriptFor(1, {pubkey});
    // The output holds just a hash of the script, so the provider must supply the script itself,
    // found by its ScriptId.
    provider.scripts.emplace(ScriptId(witness_script), witness_script);

    CMutableTransaction tx;
    tx.vin.resize(1);
    // An arbitrary outpoint works here, because a witness input can be signed from the amount and
    // script in its witness UTXO.
    tx.vin[0].prevout.hash = uint256(std::vector<unsigned char>(32, 0x42));
    tx.vout.emplace_back(10, CScript() << OP_TRUE);
    PartiallySignedTransaction psbt(tx);
    psbt.inputs[0].witness_utxo = CTxOut(20000, ScriptForDestination(WitnessV0ScriptHash(witness_script)));

    // An updater without keys learns the script only; analysis-style signing reports the missing signature.
    SignatureData missing;
    // Copied before signing, so that both attempts start from the same unsigned input.
    PartiallySignedTransaction unsigned_copy = psbt;
    unsigned_copy.inputs[0].witness_script = witness_script;
    // The witness script in the record names the key that must sign. With no private key at hand,
    // the call fails and lists that one signature as missing.
    EXPECT_FALSE(SignPSBTInputAt(g_empty_signing_provider, unsigned_copy, 0, 1, &missing));
    EXPECT_EQ(missing.missing_signatures.size(), 1u);

    // Sign with the key but keep the record unfinalized: a signer's output.
    EXPECT_TRUE(SignPSBTInputAt(provider, psbt, 0));
    // One signature completes the 1-of-1 script, so the signing call has already filled the final
    // witness.
    ASSERT_FALSE(psbt.inputs[0].final_script_witness.IsEmpty());
    // Rebuild an unfinalized copy holding only the partial signature and the script.
    PartiallySignedTransaction partial(tx);
    partial.inputs[0].witness_utxo = psbt.inputs[0].witness_utxo;
    partial.inputs[0].witness_script = witness_script;
    // The witness stack for a multisig script is an empty element, the signatures and then the
    // script, so index 1 is the only signature.
    const std::vector<unsigned char>& sig = psbt.inputs[0].final_script_witness.stack[1];
    partial.inputs[0].partial_signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, sig));
    // Needs no provider: the script and the partial signature in the record are enough to assemble
    // the witness.
    ASSERT_TRUE(FinalizeAllPSBTInputs(partial));
    // Finalizing removes the intermediate records, since the final witness now carries both the
    // signature and the script.
    EXPECT_TRUE(partial.inputs[0].partial_signatures.empty());
    EXPECT_TRUE(partial.inputs[0].witness_script.empty());
    EXPECT_EQ(partial.inputs[0].final_script_witness.stack, psbt.inputs[0].final_script_witness.stack);
}

TEST_F(PsbtTest, UpdaterFillsOutputRecords)
{
    const CPubKey pubkey = KeyFromFill(10).GetPubKey();
    const CScript witness_script = MultisigScriptFor(1, {pubkey});
    FlatSigningProvider provider;
    provider.scripts.emplace(ScriptId(witness_script), witness_script);
    provider.pubkeys.emplace(pubkey.GetID(), pubkey);
    KeyOriginInfo origin;
    origin.fingerprint[1] = 0x77;
    origin.path = {0x80000000u | 84, 3};
    // Found by key id, but the entry carries the full public key as well, because the output
    // record is keyed by that.
    provider.origins.emplace(pubkey.GetID(), std::make_pair(pubkey, origin));

    CMutableTransaction tx;
    tx.vin.resize(1);
    tx.vout.emplace_back(1000, ScriptForDestination(WitnessV0ScriptHash(witness_script)));
    PartiallySignedTransaction psbt(tx);
    // Works from the script hash in the output to the witness script, and from the key in that
    // script to its origin. No private key is involved.
    FillPSBTOutputData(provider, psbt, 0);
    EXPECT_TRUE(psbt.outputs[0].witness_script == witness_script);
    ASSERT_EQ(psbt.outputs[0].bip32_paths.size(), 1u);
    EXPECT_TRUE(psbt.outputs[0].bip32_paths.at(pubkey) == origin);
}

} // namespace
