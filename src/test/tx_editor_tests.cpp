// Signing through the editor's "sign" command, checked with the script interpreter.
#include <tx_editor.h>

#include <chainparams.h>
#include <key.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/standard.h>
#include <test/util/chain_guards.h>
#include <tinyformat.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Each is 64 hex digits, a full 32-byte txid. They must differ because signing data is matched to
// inputs by outpoint, and every input here uses output index 0.
const std::string TXID_A(64, 'a');
const std::string TXID_B(64, 'b');
const std::string TXID_C(64, 'c');
const std::string TXID_D(64, 'd');

// Each test builds an unsigned transaction with Spending, describes the spent outputs with
// Prevout, and passes both to Sign. Verifies then runs the script interpreter on the result, so
// the signatures are judged by code other than the signer.
class TxEditorSignTest : public ::testing::Test
{
protected:
    CKey key;
    CPubKey pubkey;
    std::string secret_text;

    // Members are constructed before SetUp runs, so the chain is already selected when the key is
    // encoded as text there.
    ChainParamsGuard chain{"main"};

    void SetUp() override
    {
        // The "set" command stores keys and previous outputs in this shared table, outside the
        // transaction. Clearing it before and after each test keeps one test's keys from signing
        // in another.
        TxRegisters.clear();
        // Covers the key work in SetUp and ends with it. The tests themselves use only the stored
        // public key and the encoded text.
        Secp256k1Scope scope;
        const std::vector<unsigned char> secret = DecodeHexString("0b57fc9101f6a023b0bdd647f7d72cfdeeba208d5b1334d687bdc5fa6d678752");
        key.Set(secret.begin(), secret.end(), /*fCompressedIn=*/true);
        ASSERT_TRUE(key.IsValid());
        pubkey = key.GetPubKey();
        secret_text = EncodeSecret(key);
    }

    void TearDown() override { TxRegisters.clear(); }

    CScript P2PKH() const { return ScriptForDestination(KeyHashOf(pubkey)); }
    CScript P2WPKH() const { return ScriptForDestination(WitnessV0KeyHash(KeyHashOf(pubkey))); }
    CScript Multisig() const { return MultisigScriptFor(1, {pubkey}); }

    static std::string Hex(const CScript& script) { return BytesToHex(script); }

    // Every input spends output 0 of its txid. At least one output is needed for SINGLE, which
    // signs the output at the same index as the input.
    static CMutableTransaction Spending(const std::vector<std::string>& txids, size_t outputs = 1)
    {
        CMutableTransaction tx;
        for (const std::string& txid : txids) ApplyEditCommand(tx, "in", txid + ":0");
        for (size_t i = 0; i < outputs; ++i) ApplyEditCommand(tx, "outdata", "0.5:00");
        return tx;
    }

    // The amount is inserted as raw JSON, so a caller can pass a number or a quoted string, and an
    // empty one leaves the field out. Any extra text must bring its own leading comma, since the
    // object is closed right after it.
    static std::string Prevout(const std::string& txid, const CScript& script, const std::string& amount,
                               const std::string& extra = "")
    {
        std::string entry = strprintf(R"({"txid":"%s","vout":0,"scriptPubKey":"%s")", txid, BytesToHex(script));
        if (!amount.empty()) entry += ",\"amount\":" + amount;
        return entry + extra + "}";
    }

    // Keys and previous outputs must be set before "sign" runs. They stay set after this returns,
    // which the test that signs again without keys depends on.
    void Sign(CMutableTransaction& tx, const std::vector<std::string>& prevouts, const std::string& hash_type = "")
    {
        std::string list;
        for (const std::string& p : prevouts) list += (list.empty() ? "" : ",") + p;
        ApplyEditCommand(tx, "set", "privatekeys:[\"" + secret_text + "\"]");
        ApplyEditCommand(tx, "set", "prevtxs:[" + list + "]");
        ApplyEditCommand(tx, "sign", hash_type);
    }

    // The amount given here goes into the signature hash of witness inputs, so a wrong one makes
    // their check fail.
    static bool Verifies(const CMutableTransaction& tx, unsigned int n, const CScript& script, CAmount amount)
    {
        // Signature checks in the interpreter need this handle alive for the whole call.
        ECCVerifyHandle handle;
        return VerifyScript(tx.vin[n].scriptSig, script, &tx.vin[n].scriptWitness, STANDARD_VERIFY_FLAG_SET,
                            MutableTransactionSignatureChecker(&tx, n, amount));
    }
};

TEST_F(TxEditorSignTest, SignsEachKindForTheGivenAmount)
{
    const CScript p2sh_p2wpkh = ScriptForDestination(ScriptHashOf(P2WPKH()));
    const CScript p2wsh = ScriptForDestination(WitnessScriptHashOf(Multisig()));
    struct Input {
        const char* name;
        std::string txid;
        CScript script;
        CAmount amount;
        std::string amount_text;
        std::string redeem;
        bool witness;
    };
    // The row order must match the txids given to Spending, because the row index is also the
    // input index. The amounts are written as a decimal, a quoted string, an exponent and an
    // integer; 1e-8 is a single base unit. The witness script of the P2WSH row is passed as
    // redeemScript too.
    const std::vector<Input> inputs = {
        {"P2PKH", TXID_A, P2PKH(), 150000000, "1.5", "", false},
        {"P2WPKH", TXID_B, P2WPKH(), 123456789, "\"1.23456789\"", "", true},
        {"P2SH-P2WPKH", TXID_C, p2sh_p2wpkh, 1, "1e-8", Hex(P2WPKH()), true},
        {"P2WSH multisig", TXID_D, p2wsh, 700000000, "7", Hex(Multisig()), true},
    };

    CMutableTransaction tx = Spending({TXID_A, TXID_B, TXID_C, TXID_D});
    std::vector<std::string> prevouts;
    for (const Input& in : inputs) {
        const std::string extra = in.redeem.empty() ? "" : ",\"redeemScript\":\"" + in.redeem + "\"";
        prevouts.push_back(Prevout(in.txid, in.script, in.amount_text, extra));
    }
    Sign(tx, prevouts);

    for (unsigned int i = 0; i < inputs.size(); ++i) {
        const Input& in = inputs[i];
        SCOPED_TRACE(in.name);
        EXPECT_TRUE(Verifies(tx, i, in.script, in.amount));
        // P2SH-P2WPKH counts as a witness input although it also needs a scriptSig to push its
        // redeem script.
        EXPECT_EQ(!tx.vin[i].scriptWitness.stack.empty(), in.witness);
        // A witness signature commits to the amount.
        if (in.witness) {
            EXPECT_FALSE(Verifies(tx, i, in.script, in.amount + 1));
        }
    }
    // The P2PKH input: <signature with SIGHASH_ALL> <compressed key>.
    const CScript& sig_script = tx.vin[0].scriptSig;
    const std::vector<unsigned char> key_push(pubkey.begin(), pubkey.end());
    // Counted from the end there are 33 key bytes, the push opcode before them, and then the last
    // signature byte at size - 35. At least 35 bytes are needed for that index to be valid.
    ASSERT_GT(sig_script.size(), 34u);
    EXPECT_EQ(std::vector<unsigned char>(sig_script.end() - 33, sig_script.end()), key_push);
    EXPECT_EQ(sig_script[sig_script.size() - 35], SIGHASH_ALL);
    // The P2WPKH input: empty scriptSig, witness <signature> <key>.
    EXPECT_TRUE(tx.vin[1].scriptSig.empty());
    ASSERT_EQ(tx.vin[1].scriptWitness.stack.size(), 2u);
    EXPECT_EQ(tx.vin[1].scriptWitness.stack[1], key_push);
}

TEST_F(TxEditorSignTest, HashTypeNamesGiveTheirHashType)
{
    // ANYONECANPAY is the flag 0x80 added to the base type, so SINGLE, 3, becomes 0x83. An empty
    // name means ALL.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 1}, {"ALL", 1}, {"NONE", 2}, {"SINGLE", 3},
        {"ALL|ANYONECANPAY", 0x81}, {"NONE|ANYONECANPAY", 0x82}, {"SINGLE|ANYONECANPAY", 0x83},
    };
    for (const auto& [name, hash_type] : cases) {
        SCOPED_TRACE(name);
        CMutableTransaction tx = Spending({TXID_A});
        Sign(tx, {Prevout(TXID_A, P2WPKH(), "2")}, name);
        ASSERT_EQ(tx.vin[0].scriptWitness.stack.size(), 2u);
        // The hash type is the last byte of the signature, after the DER part.
        EXPECT_EQ(tx.vin[0].scriptWitness.stack[0].back(), hash_type);
        EXPECT_TRUE(Verifies(tx, 0, P2WPKH(), 200000000));
    }
}

TEST_F(TxEditorSignTest, AmountRules)
{
    // The later of two entries for one outpoint wins.
    CMutableTransaction twice = Spending({TXID_A});
    Sign(twice, {Prevout(TXID_A, P2WPKH(), "1"), Prevout(TXID_A, P2WPKH(), "3")});
    EXPECT_TRUE(Verifies(twice, 0, P2WPKH(), 300000000));
    // Without this check the test would not show which of the two amounts was signed.
    EXPECT_FALSE(Verifies(twice, 0, P2WPKH(), 100000000));

    // Without an amount the input is signed for zero.
    CMutableTransaction omitted = Spending({TXID_A});
    Sign(omitted, {Prevout(TXID_A, P2WPKH(), "")});
    EXPECT_TRUE(Verifies(omitted, 0, P2WPKH(), 0));
}

TEST_F(TxEditorSignTest, SigningWithoutKeysKeepsEarlierSignatures)
{
    CMutableTransaction tx = Spending({TXID_A, TXID_B});
    Sign(tx, {Prevout(TXID_A, P2PKH(), "1"), Prevout(TXID_B, P2WPKH(), "1")});
    // A copy taken while both inputs are signed, to compare against after the second run.
    const CMutableTransaction signed_once = tx;

    // Replaces only the key list. The previous outputs from Sign remain, so "sign" visits the same
    // inputs with nothing to sign them with.
    ApplyEditCommand(tx, "set", "privatekeys:[]");
    ApplyEditCommand(tx, "sign", "");
    // The witness txid covers scriptSigs and witnesses, so equality means that both signatures are
    // unchanged byte for byte.
    EXPECT_EQ(CTransaction(tx).GetWitnessTxid(), CTransaction(signed_once).GetWitnessTxid());
    EXPECT_TRUE(Verifies(tx, 0, P2PKH(), 100000000));
    EXPECT_TRUE(Verifies(tx, 1, P2WPKH(), 100000000));
}

TEST_F(TxEditorSignTest, FailedSignLeavesTheTransactionUnchanged)
{
    CMutableTransaction tx = Spending({TXID_A});
    const uint256 before = CTransaction(tx).GetWitnessTxid();
    // Entries with a negative amount, a negative index and a conflicting script. The second is
    // written by hand because Prevout fixes the index at 0. Repeating an outpoint is allowed with
    // another amount, but not with another script.
    const std::vector<std::string> bad_entries = {
        Prevout(TXID_B, P2WPKH(), "-1"),
        strprintf(R"({"txid":"%s","vout":-1,"scriptPubKey":"%s"})", TXID_B, Hex(P2WPKH())),
        Prevout(TXID_A, P2PKH(), "1"), // the same outpoint as the first entry, another script
    };
    for (const std::string& bad : bad_entries) {
        SCOPED_TRACE(bad);
        // The good entry comes first and would be enough to sign the input, so an unchanged
        // witness txid shows that nothing was applied before the failure.
        EXPECT_THROW(Sign(tx, {Prevout(TXID_A, P2WPKH(), "1"), bad}), std::runtime_error);
        EXPECT_EQ(CTransaction(tx).GetWitnessTxid(), before);
    }
}

} // namespace
