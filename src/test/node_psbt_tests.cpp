// Analysis of partially signed transactions: roles per input, fee and size
// estimates, and the texts of invalid PSBTs.
#include <amount.h>
#include <crypto/sha256.h>
#include <key.h>
#include <node/psbt.h>
#include <psbt.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/ecc.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

class PsbtAnalysisTest : public ::testing::Test
{
protected:
    CKey key;
    CPubKey pubkey;

    void SetUp() override
    {
        EnsureEccStarted();
        key = KeyFromFill(8);
        pubkey = key.GetPubKey();
    }

    CMutableTransaction SpendingTx(size_t inputs, CAmount out_value)
    {
        CMutableTransaction tx;
        tx.vin.resize(inputs);
        for (size_t i = 0; i < inputs; ++i) {
            tx.vin[i].prevout.hash = uint256(std::vector<unsigned char>(32, static_cast<unsigned char>(0x50 + i)));
        }
        tx.vout.emplace_back(out_value, CScript() << OP_TRUE);
        return tx;
    }
};

TEST_F(PsbtAnalysisTest, NoInputs)
{
    PartiallySignedTransaction psbt(SpendingTx(0, 1000));
    const PSBTAnalysis result = AnalyzePSBT(psbt);
    EXPECT_TRUE(result.error.empty());
    EXPECT_EQ(result.next, PSBTRole::EXTRACTOR);
    ASSERT_TRUE(result.fee);
    EXPECT_EQ(*result.fee, -1000);
    ASSERT_TRUE(result.estimated_vsize);
    ASSERT_TRUE(result.estimated_feerate);
    EXPECT_EQ(*result.estimated_feerate, CFeeRate(-1000, *result.estimated_vsize));
}

TEST_F(PsbtAnalysisTest, RolesPerInput)
{
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(pubkey));
    FlatSigningProvider provider;
    provider.keys.emplace(pubkey.GetID(), key);
    provider.pubkeys.emplace(pubkey.GetID(), pubkey);

    // Input 0 signed but not final, input 1 without any UTXO.
    PartiallySignedTransaction psbt(SpendingTx(2, 1000));
    psbt.inputs[0].witness_utxo = CTxOut(5000, p2wpkh);
    ASSERT_TRUE(SignPSBTInputAt(provider, psbt, 0));
    const std::vector<unsigned char> sig = psbt.inputs[0].final_script_witness.stack[0];
    psbt.inputs[0].final_script_witness.SetNull();
    psbt.inputs[0].partial_signatures.emplace(pubkey.GetID(), std::make_pair(pubkey, sig));

    PSBTAnalysis result = AnalyzePSBT(psbt);
    ASSERT_EQ(result.input_states.size(), 2u);
    EXPECT_EQ(result.input_states[0].next, PSBTRole::FINALIZER);
    EXPECT_TRUE(result.input_states[0].has_utxo);
    EXPECT_FALSE(result.input_states[0].is_final);
    EXPECT_EQ(result.input_states[1].next, PSBTRole::UPDATER);
    EXPECT_FALSE(result.input_states[1].has_utxo);
    EXPECT_EQ(result.next, PSBTRole::UPDATER);
    EXPECT_FALSE(result.fee);
    EXPECT_FALSE(result.estimated_vsize);
    // The caller's PSBT is not finalized by the analysis.
    EXPECT_TRUE(psbt.inputs[0].final_script_witness.IsEmpty());

    // With the second input's UTXO known the fee and size estimates appear.
    psbt.inputs[1].witness_utxo = CTxOut(7000, ScriptForDestination(WitnessV0KeyHash(KeyFromFill(9).GetPubKey())));
    result = AnalyzePSBT(psbt);
    EXPECT_EQ(result.input_states[1].next, PSBTRole::UPDATER);
    EXPECT_EQ(result.input_states[1].missing_pubkeys.size(), 1u);
    ASSERT_TRUE(result.fee);
    EXPECT_EQ(*result.fee, 11000);
    EXPECT_FALSE(result.estimated_vsize); // no dummy solution without the public key

    // A key the provider lacks only the signature for: the signer acts next.
    // (The spent output comes from a stored previous transaction: with an output
    // known by itself, nothing is reported until a witness solution exists.)
    const CScript witness_script = MultisigScriptFor(1, {pubkey});
    CMutableTransaction prev;
    prev.vout.emplace_back(5000, ScriptForDestination(WitnessV0ScriptHash(witness_script)));
    PartiallySignedTransaction ms(SpendingTx(1, 1000));
    ms.unsigned_tx->vin[0].prevout = COutPoint(prev.ComputeTxid(), 0);
    ms.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    result = AnalyzePSBT(ms);
    EXPECT_EQ(result.input_states[0].next, PSBTRole::UPDATER);
    uint256 script_hash;
    CDigestSHA256().Write(witness_script.data(), witness_script.size()).Finish(script_hash.begin());
    EXPECT_EQ(result.input_states[0].missing_witnessscript, script_hash);
    ms.inputs[0].witness_script = witness_script;
    result = AnalyzePSBT(ms);
    EXPECT_EQ(result.input_states[0].next, PSBTRole::SIGNER);
    ASSERT_EQ(result.input_states[0].missing_signatures.size(), 1u);
    EXPECT_EQ(result.input_states[0].missing_signatures[0], pubkey.GetID());
    EXPECT_EQ(result.next, PSBTRole::SIGNER);
    // Dummy signatures complete the multisig, so the estimates are there.
    ASSERT_TRUE(result.estimated_vsize);
    ASSERT_TRUE(result.estimated_feerate);
    EXPECT_EQ(result.estimated_feerate->GetFeePerK(), 4000 * 1000 / static_cast<CAmount>(*result.estimated_vsize));
}

TEST_F(PsbtAnalysisTest, InvalidPsbts)
{
    // A stored previous transaction with a negative output value.
    CMutableTransaction prev;
    prev.vout.emplace_back(-1, CScript() << OP_TRUE);
    PartiallySignedTransaction neg(SpendingTx(1, 0));
    neg.unsigned_tx->vin[0].prevout = COutPoint(prev.ComputeTxid(), 0);
    neg.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    PSBTAnalysis result = AnalyzePSBT(neg);
    EXPECT_EQ(result.error, "PSBT is not valid. Input 0 has invalid value");
    EXPECT_TRUE(result.input_states.empty());
    EXPECT_EQ(result.next, PSBTRole::CREATOR);

    // A prevout index past the stored transaction's outputs.
    PartiallySignedTransaction bad_index(SpendingTx(1, 0));
    bad_index.unsigned_tx->vin[0].prevout = COutPoint(prev.ComputeTxid(), 3);
    bad_index.inputs[0].non_witness_utxo = MakeTransactionRef(prev);
    EXPECT_EQ(AnalyzePSBT(bad_index).error, "PSBT is not valid. Input 0 specifies invalid prevout");

    // Unspendable outputs: OP_RETURN, or longer than 10000 bytes.
    PartiallySignedTransaction unspendable(SpendingTx(2, 0));
    const std::vector<unsigned char> max_script(10000, 0x51);
    unspendable.inputs[0].witness_utxo = CTxOut(1, CScript(max_script.begin(), max_script.end()));
    unspendable.inputs[1].witness_utxo = CTxOut(1, CScript() << OP_RETURN);
    EXPECT_EQ(AnalyzePSBT(unspendable).error, "PSBT is not valid. Input 1 spends unspendable output");
    const std::vector<unsigned char> long_script(10001, 0x51);
    unspendable.inputs[0].witness_utxo = CTxOut(1, CScript(long_script.begin(), long_script.end()));
    EXPECT_EQ(AnalyzePSBT(unspendable).error, "PSBT is not valid. Input 0 spends unspendable output");

    // Output amounts are checked only when every input is known.
    PartiallySignedTransaction big_out(SpendingTx(0, MAX_MONEY + 1));
    EXPECT_EQ(AnalyzePSBT(big_out).error, "PSBT is not valid. Output amount invalid");
}

} // namespace
