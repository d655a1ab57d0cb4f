// Script verification with real signatures: checkers, lock times, witness v0,
// taproot key and script paths, tapscript rules and signature operation counts.
#include <crypto/sha256.h>
#include <hash.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/script_error.h>
#include <test/util/script_signer.h>
#include <uint256.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using test_signer::Key;
using valvec = std::vector<unsigned char>;

namespace {

// These flags leave out rules that STANDARD_VERIFY_FLAG_SET adds, and tests run one spend under
// both sets to tell them apart. A failed non-empty ECDSA signature, for example, ends as
// SCRIPT_ERR_FALSE_RESULT here and as SCRIPT_ERR_NONZERO_FAILED_SIG under the standard set.
const uint32_t CONSENSUS_FLAGS = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_ABSOLUTE_LOCKTIME |
                                 SCRIPT_VERIFY_RELATIVE_LOCKTIME | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_EMPTY_DUMMY |
                                 SCRIPT_VERIFY_TAPROOT;

valvec Sha256Of(const valvec& data)
{
    valvec out(32);
    CDigestSHA256().Write(data.data(), data.size()).Finish(out.data());
    return out;
}

valvec Hash160Of(const valvec& data)
{
    const uint160 h = Hash160(data);
    return valvec(h.begin(), h.end());
}

valvec Bytes(const CScript& s) { return valvec(s.begin(), s.end()); }

/** One transaction with one input spending `spent`, and one output. */
struct Spend {
    // Tests change tx and spent freely between calls. Digest, TaprootDigest and Verify read both
    // afresh each time, so a change takes effect at the next call, and a signature made earlier
    // may stop matching.
    CMutableTransaction tx;
    CTxOut spent;

    // The default final sequence makes an absolute lock time check fail, so lock time tests pass
    // their own value. The output is worth 1000 less than the input, so an amount of 1000 gives a
    // zero-value output and a smaller one would go negative.
    Spend(const CScript& script_pubkey, CAmount amount, uint32_t sequence = CTxIn::SEQUENCE_FINAL)
        : spent(amount, script_pubkey)
    {
        // Relative lock times need version 2 or higher.
        tx.nVersion = 2;
        tx.vin.emplace_back(COutPoint(uint256S("aa11"), 3), CScript(), sequence);
        tx.vout.emplace_back(amount - 1000, CScript() << OP_1);
    }

    // Computes the legacy or witness v0 digest of input 0. The scriptSig and witness are not part
    // of the message, so a test can sign first and fill them in afterwards. The amount counts for
    // WITNESS_V0 but not for BASE.
    uint256 Digest(const CScript& code, int hash_type, SigVersion sv) const
    {
        return SignatureHash(code, tx, 0, hash_type, spent.nValue, sv);
    }

    // Computes the Schnorr digest of input 0, for the key path when leaf is null and for that
    // tapscript leaf otherwise. The default codesep of 0xffffffff means that no code separator has
    // been executed, and it is used only together with a leaf.
    uint256 TaprootDigest(uint8_t hash_type, const uint256* leaf = nullptr, uint32_t codesep = 0xffffffff, const valvec* annex = nullptr) const
    {
        CMutableTransaction copy = tx;
        // The placeholder witness goes into a copy, so a digest can be taken before tx has its
        // real one. It does not alter the result, because the message covers no witness data
        // except the annex, which is handed over separately below.
        copy.vin[0].scriptWitness.stack = {{0}};
        PrecomputedTransactionData data;
        data.Init(copy, {spent});
        ScriptExecutionData e;
        // This marks the annex state as known, which is needed even when there is no annex:
        // "absent" is also part of what gets signed.
        e.m_annex_init = true;
        if (annex) {
            CHashWriter hw(STREAM_TYPE_HASH, 0);
            // Streaming the vector writes its length before its bytes, so the annex 50 01 02 is
            // hashed as 03 50 01 02. The hash is a single SHA256, not the double one used for
            // legacy digests.
            hw << *annex;
            e.m_annex_hash = hw.GetSingleHash();
            e.m_annex_present = true;
        }
        if (leaf) {
            e.m_tapleaf_hash = *leaf;
            e.m_tapleaf_hash_init = true;
            e.m_codeseparator_pos = codesep;
            e.m_codeseparator_pos_init = true;
        }
        uint256 h;
        // A failure here is recorded, but the function still returns h. Callers therefore pass
        // only hash types that can be hashed for this transaction; SINGLE, for instance, needs an
        // output with the same index as the input.
        EXPECT_TRUE(SignatureHashSchnorr(h, e, copy, 0, hash_type, leaf ? SigVersion::TAPSCRIPT : SigVersion::TAPROOT, data));
        return h;
    }

    // Runs the whole verification of input 0 on an immutable snapshot of tx, with the spent output
    // supplied so that taproot digests can be computed. The checker points at the local ctx, so
    // both live only for this call.
    ScriptError Verify(uint32_t flags) const
    {
        const CTransaction ctx(tx);
        PrecomputedTransactionData txdata;
        txdata.Init(ctx, {spent});
        const TransactionSignatureChecker checker(&ctx, 0, spent.nValue, txdata);
        ScriptError err = SCRIPT_ERR_UNKNOWN;
        const bool ok = VerifyScript(ctx.vin[0].scriptSig, spent.scriptPubKey, &ctx.vin[0].scriptWitness, flags, checker, &err);
        // The return value and the error code must agree. As err starts at SCRIPT_ERR_UNKNOWN, a
        // success that forgot to set it would be caught here as well.
        EXPECT_EQ(ok, err == SCRIPT_ERR_OK) << ScriptErrorText(err);
        return err;
    }
};

// Comparing the texts makes a failed test print readable messages instead of numbers. Two codes
// that shared one text would compare as equal. Callers can stream extra context after the macro.
#define EXPECT_SCRIPT_ERR(expr, code) EXPECT_EQ(ScriptErrorText(expr), ScriptErrorText(code))

// Each test gets its own fixture object. The handle is declared first, so it is built before the
// keys and destroyed after them, and it stays alive for the whole test body.
class InterpreterTest : public ::testing::Test
{
protected:
    ECCVerifyHandle verify_handle;
    const Key k1{1}, k2{2}, k3{3};
};

} // namespace

TEST_F(InterpreterTest, AbsoluteLockTime)
{
    struct Case {
        uint32_t locktime;
        int64_t operand;
        uint32_t sequence;
        bool ok;
    };
    // Values below 500000000 are block heights and the rest are times; both sides must be of the
    // same kind. The operand must then not exceed the transaction's lock time: 100 against 100
    // passes and 101 against 100 fails. An input with sequence 0xffffffff fails whatever the
    // numbers are.
    const Case cases[] = {
        {499999999, 500000000, 0xfffffffe, false}, // height against time
        {500000000, 499999999, 0xfffffffe, false}, // time against height
        {100, 100, 0xfffffffe, true},
        {100, 100, 0xffffffff, false}, // final input
        {100, 101, 0xfffffffe, false},
        {100, 0, 0, true},
        {500000100, 500000000, 0, true},
        {0xffffffff, 0xffffffff, 0, true},
    };
    for (const auto& c : cases) {
        CMutableTransaction tx;
        tx.nLockTime = c.locktime;
        tx.vin.emplace_back(COutPoint(uint256S("01"), 0), CScript(), c.sequence);
        const MutableTransactionSignatureChecker checker(&tx, 0, 0);
        EXPECT_EQ(checker.CheckAbsoluteLockTime(CScriptNum(c.operand)), c.ok) << c.locktime << " " << c.operand;
    }
}

TEST_F(InterpreterTest, RelativeLockTime)
{
    struct Case {
        int32_t version;
        uint32_t sequence;
        int64_t operand;
        bool ok;
    };
    // Only the type bit 0x00400000 and the low 16 bits are compared, that is the mask 0x0040ffff.
    // Operand 0x00010005 is thus reduced to 5 and meets sequence 5. For version -1 the comparison
    // is unsigned, so it reads as 0xffffffff, well above 2.
    const Case cases[] = {
        {1, 5, 5, false},                   // version below 2
        {-1, 5, 5, true},                   // negative versions count as large
        {2, 0x80000005, 5, false},          // relative lock disabled on the input
        {2, 0x00400010, 0x00400010, true},  // both time-based
        {2, 0x00400010, 0x10, false},       // time against height
        {2, 5, 0x00010005, true},           // bits outside the mask are ignored
        {2, 5, 6, false},
        {2, 0x0040ffff, 0x00400001, true},
    };
    for (const auto& c : cases) {
        CMutableTransaction tx;
        tx.nVersion = c.version;
        tx.vin.emplace_back(COutPoint(uint256S("01"), 0), CScript(), c.sequence);
        const MutableTransactionSignatureChecker checker(&tx, 0, 0);
        EXPECT_EQ(checker.CheckRelativeLockTime(CScriptNum(c.operand)), c.ok) << c.version << " " << c.sequence << " " << c.operand;
    }

    // Through the interpreter: the disable bit skips the checker entirely.
    Spend s(CScript() << CScriptNum(int64_t{0x80000000}) << OP_CHECKSEQUENCEVERIFY, 1000, 0xffffffff);
    // Version 1 and the sequence 0xffffffff would each make the checker refuse, so a success
    // proves that it was not asked. The operand stays on the stack, and being non-zero it is also
    // the script's true result.
    s.tx.nVersion = 1;
    EXPECT_SCRIPT_ERR(s.Verify(SCRIPT_VERIFY_RELATIVE_LOCKTIME), SCRIPT_ERR_OK);
    // Operand 10 against sequence 9 is not yet satisfied; raising the sequence to 10 below is
    // enough. The opcode does not pop its operand, so the 10 left behind makes the script true.
    Spend t(CScript() << 10 << OP_CHECKSEQUENCEVERIFY, 1000, 9);
    EXPECT_SCRIPT_ERR(t.Verify(SCRIPT_VERIFY_RELATIVE_LOCKTIME), SCRIPT_ERR_LOCKTIME_NOT_SATISFIED);
    t.tx.vin[0].nSequence = 10;
    EXPECT_SCRIPT_ERR(t.Verify(SCRIPT_VERIFY_RELATIVE_LOCKTIME), SCRIPT_ERR_OK);
    // Both numbers are heights, and sequence 0 keeps the input non-final, so only the comparison
    // decides: 1000 exceeds 999 but not 1000.
    Spend u(CScript() << 1000 << OP_CHECKLOCKTIMEVERIFY, 1000, 0);
    u.tx.nLockTime = 999;
    EXPECT_SCRIPT_ERR(u.Verify(SCRIPT_VERIFY_ABSOLUTE_LOCKTIME), SCRIPT_ERR_LOCKTIME_NOT_SATISFIED);
    u.tx.nLockTime = 1000;
    EXPECT_SCRIPT_ERR(u.Verify(SCRIPT_VERIFY_ABSOLUTE_LOCKTIME), SCRIPT_ERR_OK);
}

TEST_F(InterpreterTest, CheckECDSASig)
{
    const CScript code = CScript() << k1.pub33 << OP_CHECKSIG;
    Spend s(code, 50000);
    const CTransaction tx(s.tx);
    // The checker keeps a pointer to tx, so tx must outlive it. Digest works on s.tx, of which tx
    // is a copy, so s.tx must stay unchanged for signatures and checks to agree.
    const TransactionSignatureChecker checker(&tx, 0, 50000);
    const valvec sig = k1.SignECDSA(s.Digest(code, SIGHASH_ALL, SigVersion::BASE), SIGHASH_ALL);
    EXPECT_TRUE(checker.CheckECDSASig(sig, k1.pub33, code, SigVersion::BASE));
    // The uncompressed form of the same key verifies the same signature.
    EXPECT_TRUE(checker.CheckECDSASig(sig, k1.pub65, code, SigVersion::BASE));
    EXPECT_FALSE(checker.CheckECDSASig(sig, k2.pub33, code, SigVersion::BASE));
    // An empty signature has no last byte to read a hash type from, so it has to be turned down
    // before that byte is looked at.
    EXPECT_FALSE(checker.CheckECDSASig({}, k1.pub33, code, SigVersion::BASE));
    // The last byte is the hash type: 0x81 is hashed as 0x81.
    const valvec acp = k1.SignECDSA(s.Digest(code, 0x81, SigVersion::BASE), 0x81);
    EXPECT_TRUE(checker.CheckECDSASig(acp, k1.pub33, code, SigVersion::BASE));
    valvec wrong_type = acp;
    // Only the type byte changes. The checker now hashes with 0x01 while the signature was made
    // over the 0x81 digest, so the curve check fails.
    wrong_type.back() = SIGHASH_ALL;
    EXPECT_FALSE(checker.CheckECDSASig(wrong_type, k1.pub33, code, SigVersion::BASE));
    // Keys whose length does not match their first byte are invalid.
    valvec bad33 = k1.pub33;
    // A first byte of 0x04 announces 65 bytes but only 33 are there. The second case is the
    // reverse: 0x02 announces 33 bytes for a 65-byte key.
    bad33[0] = 0x04;
    EXPECT_FALSE(checker.CheckECDSASig(sig, bad33, code, SigVersion::BASE));
    valvec bad65 = k1.pub65;
    bad65[0] = 0x02;
    EXPECT_FALSE(checker.CheckECDSASig(sig, bad65, code, SigVersion::BASE));
    // A witness digest is not a legacy digest.
    EXPECT_FALSE(checker.CheckECDSASig(sig, k1.pub33, code, SigVersion::WITNESS_V0));
}

TEST_F(InterpreterTest, PayToPubKeyHash)
{
    // For this output type the scriptCode is the scriptPubKey itself, so the same spk is both
    // spent and signed.
    const CScript spk = CScript() << OP_DUP << OP_HASH160 << Hash160Of(k1.pub33) << OP_EQUALVERIFY << OP_CHECKSIG;
    Spend s(spk, 50000);
    const valvec sig = k1.SignECDSA(s.Digest(spk, SIGHASH_ALL, SigVersion::BASE), SIGHASH_ALL);
    s.tx.vin[0].scriptSig = CScript() << sig << k1.pub33;
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    // Wrong key.
    s.tx.vin[0].scriptSig = CScript() << sig << k2.pub33;
    // The hash comparison comes before OP_CHECKSIG, so the signature is never examined and the
    // error names the failed EQUALVERIFY.
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_EQUALVERIFY_FAILED);
    // Signature over another scriptCode: false, or an error under the empty-failed-signatures rule.
    s.tx.vin[0].scriptSig = CScript() << k1.SignECDSA(s.Digest(CScript() << OP_1, SIGHASH_ALL, SigVersion::BASE), SIGHASH_ALL) << k1.pub33;
    EXPECT_SCRIPT_ERR(s.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_FALSE_RESULT);
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_NONZERO_FAILED_SIG);
}

TEST_F(InterpreterTest, SignatureRemovalAndCodeSeparator)
{
    // A base script holding the signature's own push: the push is removed
    // from the scriptCode before hashing, so the signature over the script
    // without it verifies.
    Spend s(CScript(), 50000);
    // A signature cannot cover itself, so it is made over this tail alone. The check succeeds only
    // if the interpreter reduces the full script to exactly these bytes.
    const CScript tail = CScript() << OP_DROP << k1.pub33 << OP_CHECKSIG;
    const valvec sig = k1.SignECDSA(s.Digest(tail, SIGHASH_ALL, SigVersion::BASE), SIGHASH_ALL);
    // The spent script can be set after signing because a BASE digest covers the code passed to
    // it, not this field. The tail is then joined on as raw bytes, so that its opcodes run as part
    // of the script.
    s.spent.scriptPubKey = CScript() << sig;
    s.spent.scriptPubKey.insert(s.spent.scriptPubKey.end(), tail.begin(), tail.end());
    s.tx.vin[0].scriptSig = CScript() << sig;
    // scriptSig: <sig>; scriptPubKey: <sig> DROP <key> CHECKSIG
    EXPECT_SCRIPT_ERR(s.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_OK);
    // Under this flag, finding the signature in the scriptCode is an error instead of a silent
    // removal.
    EXPECT_SCRIPT_ERR(s.Verify(CONSENSUS_FLAGS | SCRIPT_VERIFY_CONSTANT_SCRIPTCODE), SCRIPT_ERR_SIG_IN_SCRIPTCODE);

    // The scriptCode starts after the last executed OP_CODESEPARATOR.
    Spend c(CScript(), 50000);
    const CScript after = CScript() << k1.pub33 << OP_CHECKSIG;
    // OP_1 OP_DROP in front matters to the negative check below. Legacy hashing leaves
    // OP_CODESEPARATOR bytes out of the scriptCode, so without these two opcodes the whole script
    // would hash the same as the part after the separator, and the wrong signature would pass.
    c.spent.scriptPubKey = CScript() << OP_1 << OP_DROP << OP_CODESEPARATOR;
    c.spent.scriptPubKey.insert(c.spent.scriptPubKey.end(), after.begin(), after.end());
    c.tx.vin[0].scriptSig = CScript() << k1.SignECDSA(c.Digest(after, SIGHASH_ALL, SigVersion::BASE), SIGHASH_ALL);
    EXPECT_SCRIPT_ERR(c.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_OK);
    c.tx.vin[0].scriptSig = CScript() << k1.SignECDSA(c.Digest(c.spent.scriptPubKey, SIGHASH_ALL, SigVersion::BASE), SIGHASH_ALL);
    EXPECT_SCRIPT_ERR(c.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_FALSE_RESULT);
}

TEST_F(InterpreterTest, RemoveScriptPattern)
{
    struct Case {
        const char* script;
        const char* pattern;
        const char* result;
        int found;
    };
    // The walk goes operation by operation and compares the pattern only at operation starts. In
    // the first case the script is two pushes of 02 ff 03, and after one match the same place is
    // tested again, which gives 2. In the last case 4c 03 is a push header with its length, so the
    // pattern begins inside that operation and is not found.
    const Case cases[] = {
        {"0302ff030302ff03", "0302ff03", "", 2},           // back-to-back copies
        {"0302ff030302ff03", "02", "0302ff030302ff03", 0}, // inside push data: not an operation start
        {"0302ff03ab", "ab", "0302ff03", 1},
        {"00510051", "00", "5151", 2},                     // empty signature removes every OP_0
        {"51", "", "51", 0},
        {"0302ff034c", "0302ff03", "4c", 1},               // a truncated push ends the walk
        {"4c0302ff03", "0302ff03", "4c0302ff03", 0},
    };
    for (const auto& c : cases) {
        const valvec a = DecodeHexString(c.script), p = DecodeHexString(c.pattern);
        CScript s(a.begin(), a.end());
        // The call edits s in place and returns the number of copies removed, so both the count
        // and the remaining bytes are checked.
        EXPECT_EQ(RemoveScriptPattern(s, CScript(p.begin(), p.end())), c.found) << c.script;
        const valvec after = Bytes(s);
        EXPECT_EQ(BytesToHex(after), c.result) << c.script;
    }
}

TEST_F(InterpreterTest, WitnessKeyHash)
{
    const CScript spk = CScript() << OP_0 << Hash160Of(k1.pub33);
    // The output holds only a version and a key hash. The code that is signed and run is this
    // pay-to-pubkey-hash script, which the interpreter rebuilds from the 20-byte program, so the
    // signer has to build the same one.
    const CScript code = CScript() << OP_DUP << OP_HASH160 << Hash160Of(k1.pub33) << OP_EQUALVERIFY << OP_CHECKSIG;
    Spend s(spk, 70000);
    s.tx.vin[0].scriptWitness.stack = {k1.SignECDSA(s.Digest(code, SIGHASH_ALL, SigVersion::WITNESS_V0), SIGHASH_ALL), k1.pub33};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    // The amount is signed.
    s.spent.nValue = 70001;
    // The signature was made for 70000 and is checked against 70001. The digests differ, and as
    // the failed signature is not empty, the standard rules report it as such.
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_NONZERO_FAILED_SIG);
    s.spent.nValue = 70000;
    // Uncompressed keys are refused under the compressed-key rule.
    const CScript spk65 = CScript() << OP_0 << Hash160Of(k1.pub65);
    // The hash is taken over the 65-byte form, so the key hash comparison succeeds and only the
    // compressed-key rule can refuse the spend. That rule is not among CONSENSUS_FLAGS.
    const CScript code65 = CScript() << OP_DUP << OP_HASH160 << Hash160Of(k1.pub65) << OP_EQUALVERIFY << OP_CHECKSIG;
    Spend u(spk65, 70000);
    u.tx.vin[0].scriptWitness.stack = {k1.SignECDSA(u.Digest(code65, SIGHASH_ALL, SigVersion::WITNESS_V0), SIGHASH_ALL), k1.pub65};
    EXPECT_SCRIPT_ERR(u.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_OK);
    EXPECT_SCRIPT_ERR(u.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_WITNESS_UNCOMPRESSED_KEY);
}

TEST_F(InterpreterTest, WrappedWitnessMultisig)
{
    // Three layers are nested: the output commits to the redeem script by its Hash160, the redeem
    // script commits to the multisig script by its SHA256, and the multisig script itself travels
    // as the last witness element. A change to ms changes all the layers above it.
    const CScript ms = CScript() << OP_2 << k1.pub33 << k2.pub33 << k3.pub33 << OP_3 << OP_CHECKMULTISIG;
    const CScript redeem = CScript() << OP_0 << Sha256Of(Bytes(ms));
    const CScript spk = CScript() << OP_HASH160 << Hash160Of(Bytes(redeem)) << OP_EQUAL;
    Spend s(spk, 90000);
    s.tx.vin[0].scriptSig = CScript() << Bytes(redeem);
    const uint256 digest = s.Digest(ms, SIGHASH_ALL, SigVersion::WITNESS_V0);
    const valvec s1 = k1.SignECDSA(digest, SIGHASH_ALL), s3 = k3.SignECDSA(digest, SIGHASH_ALL);
    // From bottom to top the stack holds an empty dummy, the signatures in key order and the
    // script. OP_CHECKMULTISIG pops one element more than it uses, and that is what the dummy is
    // for.
    s.tx.vin[0].scriptWitness.stack = {{}, s1, s3, Bytes(ms)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    // Signatures out of key order: false, or an error when failed signatures must be empty.
    s.tx.vin[0].scriptWitness.stack = {{}, s3, s1, Bytes(ms)};
    // Signatures and keys are matched in one pass from the top, without going back. With s1 on
    // top, k3 and then k2 fail to match; one key is then left for two signatures, and the check
    // gives up.
    EXPECT_SCRIPT_ERR(s.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_FALSE_RESULT);
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_NONZERO_FAILED_SIG);
    // Non-empty dummy.
    s.tx.vin[0].scriptWitness.stack = {{0}, s1, s3, Bytes(ms)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_NONZERO_DUMMY);
    // The scriptSig must be exactly the push of the redeem script.
    s.tx.vin[0].scriptWitness.stack = {{}, s1, s3, Bytes(ms)};
    // The extra OP_0 leaves the redeem script on top, so its hash still matches. The spend fails
    // only because a wrapped witness program allows no other scriptSig content.
    s.tx.vin[0].scriptSig = CScript() << OP_0 << Bytes(redeem);
    EXPECT_SCRIPT_ERR(s.Verify(CONSENSUS_FLAGS), SCRIPT_ERR_WITNESS_P2SH_SCRIPTSIG);

    // Signature operation counts.
    const CScriptWitness& w = s.tx.vin[0].scriptWitness;
    // The push is built again here because the scriptSig in s now holds the extra OP_0.
    const CScript wrapped_sig = CScript() << Bytes(redeem);
    // The count is taken from the OP_3 in front of OP_CHECKMULTISIG, so it is the number of keys
    // and not the two signatures required. A script-hash program needs the witness to be counted
    // and yields 0 without one, while a key-hash program counts as 1 from the output alone.
    EXPECT_EQ(CountWitnessSigOps(wrapped_sig, spk, &w, STANDARD_VERIFY_FLAG_SET), 3u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), redeem, &w, STANDARD_VERIFY_FLAG_SET), 3u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), redeem, nullptr, STANDARD_VERIFY_FLAG_SET), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), CScript() << OP_0 << Hash160Of(k1.pub33), nullptr, STANDARD_VERIFY_FLAG_SET), 1u);
    // OP_NOP makes the scriptSig more than pushes, so no redeem script is taken from it and
    // nothing is counted.
    EXPECT_EQ(CountWitnessSigOps(CScript() << OP_NOP << Bytes(redeem), spk, &w, STANDARD_VERIFY_FLAG_SET), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), CScript() << OP_1 << k1.xonly, &w, STANDARD_VERIFY_FLAG_SET), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), CScript() << OP_9 << k1.xonly, &w, STANDARD_VERIFY_FLAG_SET), 0u);
    EXPECT_EQ(CountWitnessSigOps(CScript(), redeem, &w, SCRIPT_VERIFY_P2SH), 0u);
}

TEST_F(InterpreterTest, TaprootKeyPath)
{
    // The output key is k1 itself, with no tweak, so k1 can sign for the key path directly.
    const CScript spk = CScript() << OP_1 << k1.xonly;
    Spend s(spk, 100000);
    const uint256 digest = s.TaprootDigest(SIGHASH_DEFAULT);
    s.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(digest)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);

    // Explicit hash types.
    for (uint8_t type : {0x01, 0x02, 0x81, 0x82, 0x83}) {
        // An explicit type is appended as a 65th byte, and it must equal the type that went into
        // the digest. 0x83 works because input 0 has an output 0.
        s.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(s.TaprootDigest(type), type)};
        EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK) << int(type);
    }
    // A 64-byte signature made for ALL does not pass as the default, and vice versa.
    valvec all = k1.SignSchnorr(s.TaprootDigest(SIGHASH_ALL));
    // Without a 65th byte the checker assumes type 0. The type is itself part of the signed
    // message, so the digest for 0x01 differs from the one for 0x00 although both sign all
    // outputs.
    s.tx.vin[0].scriptWitness.stack = {all};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_SIG);

    struct Bad {
        valvec sig;
        ScriptError err;
    };
    valvec good = k1.SignSchnorr(digest);
    valvec flipped = good;
    flipped[5] ^= 1;
    valvec type0 = good;
    // The default type may only be expressed by leaving the byte out; otherwise one signature
    // would have two valid encodings.
    type0.push_back(0x00);
    valvec type4 = good;
    type4.push_back(0x04);
    valvec type3 = k1.SignSchnorr(digest, 0x03); // SINGLE: output 0 exists, but the digest differs
    // Lengths other than 64 and 65 are refused before the type is read, and the type before the
    // curve check, so each entry names the first rule it breaks. An empty signature is a size
    // error on the key path, unlike in a tapscript, where it just counts as false.
    const Bad bad[] = {
        {valvec(63, 1), SCRIPT_ERR_SCHNORR_SIG_SIZE},
        {valvec(66, 1), SCRIPT_ERR_SCHNORR_SIG_SIZE},
        {valvec(), SCRIPT_ERR_SCHNORR_SIG_SIZE},
        {type0, SCRIPT_ERR_SCHNORR_HASH_TYPE},
        {type4, SCRIPT_ERR_SCHNORR_HASH_TYPE},
        {flipped, SCRIPT_ERR_SCHNORR_SIG},
        {type3, SCRIPT_ERR_SCHNORR_SIG},
    };
    for (const auto& b : bad) {
        s.tx.vin[0].scriptWitness.stack = {b.sig};
        EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), b.err) << b.sig.size();
    }
    // SINGLE on an input without a matching output is a hash-type error.
    Spend no_out(spk, 100000);
    // With no output 0 the digest for SINGLE cannot be formed at all, so what the signature
    // contains does not matter.
    no_out.tx.vout.clear();
    no_out.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(digest, 0x03)};
    EXPECT_SCRIPT_ERR(no_out.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_HASH_TYPE);

    // An annex is committed to; a single element starting 0x50 is a signature, not an annex.
    const valvec annex{0x50, 0x01, 0x02};
    s.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(s.TaprootDigest(0, nullptr, 0xffffffff, &annex)), annex};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    // This signature was valid before the annex was added. As the presence of an annex is part of
    // the message, adding one afterwards invalidates it.
    s.tx.vin[0].scriptWitness.stack = {good, annex};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_SIG);
    valvec sig50 = good;
    // An annex is recognised only when at least two elements are present. Taken as an annex, this
    // one would leave no signature to check; the signature error shows that it was tried as one.
    sig50[0] = 0x50;
    s.tx.vin[0].scriptWitness.stack = {sig50};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_SIG);

    // Without the taproot flag nothing is checked.
    s.tx.vin[0].scriptWitness.stack = {flipped};
    // Witness version 1 has no rules of its own unless the taproot flag is set, so even a broken
    // signature or an empty witness is accepted.
    EXPECT_SCRIPT_ERR(s.Verify(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS), SCRIPT_ERR_OK);
    s.tx.vin[0].scriptWitness.stack = {};
    EXPECT_SCRIPT_ERR(s.Verify(SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS), SCRIPT_ERR_OK);
}

TEST_F(InterpreterTest, SchnorrCheckWithoutPrecomputedData)
{
    // Signing or analysing a transaction whose spent outputs are unknown must
    // fail the Schnorr check, not stop the process.
    const CScript spk = CScript() << OP_1 << k1.xonly;
    Spend s(spk, 100000);
    const valvec sig = k1.SignSchnorr(s.TaprootDigest(SIGHASH_DEFAULT));
    s.tx.vin[0].scriptWitness.stack = {sig};
    // The copy is made after the witness is set, since VerifyScript below reads the witness from
    // it.
    const CTransaction tx(s.tx);

    const TransactionSignatureChecker no_data(&tx, 0, 100000);
    // Starting from SCRIPT_ERR_OK shows that the failing check really writes its error. The same
    // reset is made before the later calls for the same reason.
    ScriptError err = SCRIPT_ERR_OK;
    EXPECT_FALSE(VerifyScript(CScript(), spk, &tx.vin[0].scriptWitness, STANDARD_VERIFY_FLAG_SET, no_data, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_SCHNORR_SIG);

    const PrecomputedTransactionData without_spent(tx); // BIP143 pieces only
    // The case below means something only if the taproot part is really not ready, so the test
    // stops here otherwise.
    ASSERT_FALSE(without_spent.m_bip341_taproot_ready);
    const TransactionSignatureChecker partial(&tx, 0, 100000, without_spent);
    err = SCRIPT_ERR_OK;
    EXPECT_FALSE(VerifyScript(CScript(), spk, &tx.vin[0].scriptWitness, STANDARD_VERIFY_FLAG_SET, partial, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_SCHNORR_SIG);

    // Direct calls, with and without an error slot; the size rule still comes first.
    ScriptExecutionData execdata;
    // Direct calls skip VerifyScript, which would normally settle the annex state, so the test has
    // to set it.
    execdata.m_annex_init = true;
    err = SCRIPT_ERR_OK;
    EXPECT_FALSE(no_data.CheckSchnorrSignature(sig, k1.xonly, SigVersion::TAPROOT, execdata, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_SCHNORR_SIG);
    EXPECT_FALSE(no_data.CheckSchnorrSignature(sig, k1.xonly, SigVersion::TAPROOT, execdata, nullptr));
    // A 63-byte signature must yield the size error even though no transaction data is available,
    // so the length is looked at before the data is needed.
    EXPECT_FALSE(no_data.CheckSchnorrSignature(valvec(63, 1), k1.xonly, SigVersion::TAPROOT, execdata, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_SCHNORR_SIG_SIZE);

    // The mutable form used while signing behaves the same.
    const MutableTransactionSignatureChecker mut(&s.tx, 0, 100000);
    // Here err still holds the size error from the previous call, so the expected value also
    // proves that it was overwritten.
    EXPECT_FALSE(mut.CheckSchnorrSignature(sig, k1.xonly, SigVersion::TAPROOT, execdata, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_SCHNORR_SIG);

    // With full data the same signature verifies.
    PrecomputedTransactionData full;
    // The spent outputs are listed one per input, in input order.
    full.Init(tx, {s.spent});
    const TransactionSignatureChecker ok(&tx, 0, 100000, full);
    EXPECT_TRUE(ok.CheckSchnorrSignature(sig, k1.xonly, SigVersion::TAPROOT, execdata, &err));
}

namespace {

/** A taproot output with one or two leaves; spends a chosen leaf. */
struct TapTree {
    Key internal{9};
    // Fill this first and then call Build; only after that are ScriptPubKey and Control
    // meaningful. Root and Control handle just one or two leaves.
    std::vector<std::pair<uint8_t, CScript>> leaves;
    valvec output_key;
    int parity = 0;

    uint256 Leaf(size_t i) const { return TapLeafHashOf(leaves[i].first, leaves[i].second); }

    uint256 Root() const
    {
        // A single leaf is itself the root, and its control block carries no path.
        if (leaves.size() == 1) return Leaf(0);
        return test_signer::TapBranch(Leaf(0), Leaf(1));
    }

    // Stores the tweaked key and, through the reference argument, its parity. Control needs that
    // parity, so it must not be called before this.
    void Build() { output_key = test_signer::TweakedOutputKey(internal.xonly, Root(), parity); }

    CScript ScriptPubKey() const { return CScript() << OP_1 << output_key; }

    // The control block is 33 bytes for a single leaf and 65 for two: one byte for version and
    // parity, the internal key, then the sibling's hash. It need not say which side the sibling is
    // on, because a branch orders its two hashes by their bytes.
    valvec Control(size_t i) const
    {
        valvec c;
        // Leaf versions are even, which leaves the lowest bit free for the parity: 0xc0 with
        // parity 1 becomes 0xc1.
        c.push_back(leaves[i].first | parity);
        c.insert(c.end(), internal.xonly.begin(), internal.xonly.end());
        if (leaves.size() == 2) {
            const uint256 sibling = Leaf(1 - i);
            c.insert(c.end(), sibling.begin(), sibling.end());
        }
        return c;
    }
};

} // namespace

TEST_F(InterpreterTest, TapscriptSignatures)
{
    TapTree tree;
    tree.leaves = {{TAPSCRIPT_LEAF_VERSION, CScript() << k1.xonly << OP_CHECKSIG},
                   {TAPSCRIPT_LEAF_VERSION, CScript() << k1.xonly << OP_CHECKSIG << k2.xonly << OP_CHECKSIGADD << OP_2 << OP_NUMEQUAL}};
    tree.Build();
    Spend s(tree.ScriptPubKey(), 120000);

    // Leaf 0: one signature.
    const uint256 leaf0 = tree.Leaf(0);
    const valvec sig0 = k1.SignSchnorr(s.TaprootDigest(0, &leaf0));
    // The script's inputs come first, then the script, then the control block. The interpreter
    // takes the last two off before it runs the script.
    s.tx.vin[0].scriptWitness.stack = {sig0, Bytes(tree.leaves[0].second), tree.Control(0)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    // A key-path signature does not serve in a script.
    s.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(s.TaprootDigest(0)), Bytes(tree.leaves[0].second), tree.Control(0)};
    // The key-path digest does not commit to a leaf, so it differs. In a tapscript a non-empty
    // signature that fails stops the script at once, whereas the empty one below just pushes
    // false.
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_SIG);
    // An empty signature is a plain false.
    s.tx.vin[0].scriptWitness.stack = {{}, Bytes(tree.leaves[0].second), tree.Control(0)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_FALSE_RESULT);
    // The wrong parity bit breaks the commitment.
    valvec control = tree.Control(0);
    // The leaf version stays the same and only the claimed parity of the output key changes, so
    // the recomputed key no longer matches the output.
    control[0] ^= 1;
    s.tx.vin[0].scriptWitness.stack = {sig0, Bytes(tree.leaves[0].second), control};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_WITNESS_HASH_MISMATCH);

    // Leaf 1: CHECKSIGADD counts signatures.
    const uint256 leaf1 = tree.Leaf(1);
    const uint256 d1 = s.TaprootDigest(0, &leaf1);
    const valvec a = k1.SignSchnorr(d1), b = k2.SignSchnorr(d1);
    // The top element a is used first: k1's OP_CHECKSIG turns it into 1, then OP_CHECKSIGADD
    // checks b against k2 and makes 2. With b empty the sum stays 1 and the comparison is false.
    // With the two swapped, b fails against k1 and the script stops.
    s.tx.vin[0].scriptWitness.stack = {b, a, Bytes(tree.leaves[1].second), tree.Control(1)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    s.tx.vin[0].scriptWitness.stack = {{}, a, Bytes(tree.leaves[1].second), tree.Control(1)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_FALSE_RESULT);
    s.tx.vin[0].scriptWitness.stack = {a, b, Bytes(tree.leaves[1].second), tree.Control(1)};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_SIG);

    // The signature commits to the last executed code separator position.
    TapTree sep;
    // The two separators are operations 0 and 1, and both are executed, so a signature must name
    // position 1; one that names 0 is refused.
    sep.leaves = {{TAPSCRIPT_LEAF_VERSION, CScript() << OP_CODESEPARATOR << OP_CODESEPARATOR << k1.xonly << OP_CHECKSIG}};
    sep.Build();
    Spend t(sep.ScriptPubKey(), 120000);
    const uint256 sleaf = sep.Leaf(0);
    t.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(t.TaprootDigest(0, &sleaf, 1)), Bytes(sep.leaves[0].second), sep.Control(0)};
    EXPECT_SCRIPT_ERR(t.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    t.tx.vin[0].scriptWitness.stack = {k1.SignSchnorr(t.TaprootDigest(0, &sleaf, 0)), Bytes(sep.leaves[0].second), sep.Control(0)};
    EXPECT_SCRIPT_ERR(t.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_SCHNORR_SIG);
}

TEST_F(InterpreterTest, TapscriptRules)
{
    const uint32_t flags = STANDARD_VERIFY_FLAG_SET;
    const uint32_t lax = CONSENSUS_FLAGS;
    struct Case {
        const char* name;
        CScript script;
        std::vector<valvec> inputs;
        uint8_t leaf_version;
        ScriptError consensus_err;
        // Often differs from the consensus result for features kept open for later upgrades: those
        // succeed under consensus flags but are refused here. With the exhausted budget, the
        // unknown key type is already reported at the first check, so the weight error is not
        // reached.
        ScriptError standard_err;
    };
    const valvec key33 = k1.pub33;
    // It need not be a real signature. For a key that is neither empty nor 32 bytes long no curve
    // check is made, and any non-empty signature counts as a success.
    const valvec fake_sig(64, 7);
    // One element above the stack limit of 1000; the next line is likewise above the 520-byte
    // element limit.
    std::vector<valvec> many(1001, valvec{});
    std::vector<valvec> big{valvec(600, 1)};
    CScript long_script;
    // This is over both the 10000-byte script limit and the 201-opcode limit of older script
    // versions, neither of which applies to a tapscript.
    for (int i = 0; i < 10001; ++i) long_script << OP_NOP;
    long_script << OP_1;
    // Checks of a one-byte signature against an upgradable key: each adds 36
    // witness bytes but spends 50, so the seventh runs out.
    CScript budget6, budget7;
    // OP_DUP keeps the one-byte signature for the next round. The budget is the serialized witness
    // size plus 50. With six rounds the script has 218 bytes and the witness 1 + 2 + 219 + 34 =
    // 256, so 306 are available and 300 are spent.
    for (int i = 0; i < 6; ++i) budget6 << OP_DUP << key33 << OP_CHECKSIGVERIFY;
    // Copied before the closing opcodes are added. With seven rounds the script has 254 bytes,
    // whose length takes three bytes, so the witness has 1 + 2 + 257 + 34 = 294 bytes. The budget
    // is 344, and seven checks need 350.
    budget7 = budget6;
    budget7 << OP_DUP << key33 << OP_CHECKSIGVERIFY;
    // The signature is dropped so that a single true value remains, as the clean stack rule
    // demands.
    budget6 << OP_DROP << OP_1;
    budget7 << OP_DROP << OP_1;
    // OP_SUCCESS opcodes are searched for before the inputs are checked, so 1001 inputs or a
    // 600-byte one pass there but fail with an ordinary script. That search must decode every
    // operation on its way, which is why a push without its length is a bad opcode. An unknown
    // leaf version succeeds without running the script, here an OP_RETURN. The 5-byte number
    // exceeds the 4 bytes allowed for arithmetic and ends as the unknown error.
    const Case cases[] = {
        {"OP_SUCCESS wins over everything", CScript() << OP_RESERVED, many, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_OP_SUCCESS},
        {"OP_SUCCESS with a 600-byte input", CScript() << OP_DROP << static_cast<opcodetype>(0xbb), big, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_OP_SUCCESS},
        {"OP_SUCCESS after a broken push is not reached", CScript() << OP_PUSHDATA1, {}, 0xc0, SCRIPT_ERR_BAD_OPCODE, SCRIPT_ERR_BAD_OPCODE},
        {"1001 inputs", CScript() << OP_1, many, 0xc0, SCRIPT_ERR_STACK_SIZE_LIMIT, SCRIPT_ERR_STACK_SIZE_LIMIT},
        {"600-byte input", CScript() << OP_DROP << OP_1, big, 0xc0, SCRIPT_ERR_PUSH_SIZE_LIMIT, SCRIPT_ERR_PUSH_SIZE_LIMIT},
        {"no size or opcode limit", long_script, {}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_OK},
        {"CHECKMULTISIG", CScript() << OP_0 << OP_0 << OP_0 << OP_CHECKMULTISIG, {}, 0xc0, SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG, SCRIPT_ERR_TAPSCRIPT_CHECKMULTISIG},
        {"minimal IF", CScript() << OP_IF << OP_1 << OP_ENDIF, {{2}}, 0xc0, SCRIPT_ERR_TAPSCRIPT_NON_MINIMAL_IF, SCRIPT_ERR_TAPSCRIPT_NON_MINIMAL_IF},
        {"IF on 0x01", CScript() << OP_IF << OP_1 << OP_ENDIF, {{1}}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_OK},
        {"empty key", CScript() << OP_0 << OP_CHECKSIG, {{}}, 0xc0, SCRIPT_ERR_PUBKEY_FORMAT, SCRIPT_ERR_PUBKEY_FORMAT},
        {"empty signature, 32-byte key", CScript() << k1.xonly << OP_CHECKSIG << OP_NOT, {{}}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_OK},
        {"33-byte key is an upgradable key", CScript() << key33 << OP_CHECKSIG, {fake_sig}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION},
        {"empty signature with a 33-byte key", CScript() << key33 << OP_CHECKSIG << OP_NOT, {{}}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION},
        {"validation weight within the budget", budget6, {{1}}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION},
        {"validation weight exhausted", budget7, {{1}}, 0xc0, SCRIPT_ERR_TAPSCRIPT_SIG_WEIGHT, SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION},
        {"CHECKSIGADD with an upgradable key", CScript() << OP_2 << key33 << OP_CHECKSIGADD << OP_3 << OP_EQUAL, {fake_sig}, 0xc0, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_PUBKEY_VERSION},
        {"CHECKSIGADD with a 5-byte number", CScript() << key33 << OP_CHECKSIGADD, {fake_sig, valvec(5, 1)}, 0xc0, SCRIPT_ERR_UNKNOWN, SCRIPT_ERR_UNKNOWN},
        {"unknown leaf version", CScript() << OP_RETURN, {}, 0xc2, SCRIPT_ERR_OK, SCRIPT_ERR_UPGRADABLE_TAPROOT_VERSION},
        {"clean stack", CScript() << OP_1 << OP_1, {}, 0xc0, SCRIPT_ERR_UNCLEAN_STACK, SCRIPT_ERR_UNCLEAN_STACK},
    };
    for (const auto& c : cases) {
        TapTree tree;
        tree.leaves = {{c.leaf_version, c.script}};
        tree.Build();
        Spend s(tree.ScriptPubKey(), 1000);
        s.tx.vin[0].scriptWitness.stack = c.inputs;
        s.tx.vin[0].scriptWitness.stack.push_back(Bytes(c.script));
        s.tx.vin[0].scriptWitness.stack.push_back(tree.Control(0));
        // Both flag sets judge the very same spend, so a difference in the results comes from the
        // flags alone.
        EXPECT_SCRIPT_ERR(s.Verify(lax), c.consensus_err) << c.name;
        EXPECT_SCRIPT_ERR(s.Verify(flags), c.standard_err) << c.name;
    }
}

TEST_F(InterpreterTest, TaprootCommitmentPath)
{
    // A leaf below a 128-node path, built by hand: k climbs through TapBranch
    // hashes ordered by byte comparison.
    const CScript script = CScript() << OP_1;
    const uint256 leaf = TapLeafHashOf(TAPSCRIPT_LEAF_VERSION, script);
    std::vector<uint256> path;
    uint256 k = leaf;
    for (int i = 0; i < 128; ++i) {
        uint256 node;
        // The filler is fixed, so runs are repeatable; node 1 has 37 + 22 = 59 at byte 2. The
        // first bytes i * 37 mod 256 all differ for these 128 nodes, so the swap further down
        // really changes the path.
        for (int b = 0; b < 32; ++b) node.begin()[b] = static_cast<unsigned char>((i * 37 + b * 11) & 0xff);
        path.push_back(node);
        k = test_signer::TapBranch(k, node);
    }
    const Key internal(5);
    int parity = 0;
    const valvec out = test_signer::TweakedOutputKey(internal.xonly, k, parity);
    valvec control{static_cast<unsigned char>(TAPSCRIPT_LEAF_VERSION | parity)};
    control.insert(control.end(), internal.xonly.begin(), internal.xonly.end());
    // The nodes go in from the leaf upwards, in the order in which k was built, because the check
    // climbs the same way.
    for (const uint256& n : path) control.insert(control.end(), n.begin(), n.end());
    // 33 bytes plus 128 nodes of 32 bytes make 4129, the longest control block allowed.
    ASSERT_EQ(control.size(), CONTROL_BLOCK_MAX_SIZE);
    EXPECT_TRUE(CheckTaprootCommitment(control, out, leaf));
    Spend s(CScript() << OP_1 << out, 1000);
    s.tx.vin[0].scriptWitness.stack = {Bytes(script), control};
    EXPECT_SCRIPT_ERR(s.Verify(STANDARD_VERIFY_FLAG_SET), SCRIPT_ERR_OK);
    // Swapping two path nodes breaks it.
    std::swap_ranges(control.begin() + 33, control.begin() + 65, control.begin() + 65);
    EXPECT_FALSE(CheckTaprootCommitment(control, out, leaf));
}

TEST_F(InterpreterTest, EvalScriptBasics)
{
    const BaseSignatureChecker checker;
    std::vector<valvec> stack{{1, 2}, {}};
    ScriptError err;
    // The top element is empty and so counts as false, yet the call succeeds: EvalScript reports
    // only whether the script ran without error, and judging the result is left to the caller.
    EXPECT_TRUE(EvalScript(stack, CScript(), 0, checker, SigVersion::BASE, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_OK);
    EXPECT_EQ(stack.size(), 2u);
    // The stack survives the call, so scripts can run one after another.
    EXPECT_TRUE(EvalScript(stack, CScript() << OP_DROP, 0, checker, SigVersion::BASE, &err));
    EXPECT_EQ(stack, (std::vector<valvec>{{1, 2}}));
    // A long script is refused before anything else, in base and witness v0 only.
    CScript longs;
    for (int i = 0; i < 10001; ++i) longs << OP_NOP;
    ScriptExecutionData execdata;
    EXPECT_FALSE(EvalScript(stack, longs, 0, checker, SigVersion::WITNESS_V0, execdata, &err));
    EXPECT_SCRIPT_ERR(err, SCRIPT_ERR_SCRIPT_TOO_BIG);
    // The refusal comes before any execution state is touched. The tapscript run below has no such
    // limit and sets the position to 0xffffffff, meaning that no separator has been executed.
    EXPECT_FALSE(execdata.m_codeseparator_pos_init);
    EXPECT_TRUE(EvalScript(stack, longs, 0, checker, SigVersion::TAPSCRIPT, execdata, &err));
    EXPECT_TRUE(execdata.m_codeseparator_pos_init);
    EXPECT_EQ(execdata.m_codeseparator_pos, 0xffffffffu);
    // Code separator positions count every operation, pushes included.
    EXPECT_TRUE(EvalScript(stack, CScript() << OP_1 << OP_DROP << valvec{5, 5} << OP_DROP << OP_CODESEPARATOR, 0, checker, SigVersion::TAPSCRIPT, execdata, &err));
    // OP_1 is operation 0, the first OP_DROP 1, the two-byte push 2, the second OP_DROP 3 and the
    // separator 4. Counting bytes instead would give 6.
    EXPECT_EQ(execdata.m_codeseparator_pos, 4u);

    EXPECT_FALSE(IsTrueValue({}));
    // A sign bit alone in the last byte is negative zero and counts as false. In {0x80, 0} the
    // 0x80 is not the last byte, so the value is 128 and true.
    EXPECT_FALSE(IsTrueValue({0, 0, 0x80}));
    EXPECT_FALSE(IsTrueValue({0x80}));
    EXPECT_TRUE(IsTrueValue({0x80, 0}));
    EXPECT_TRUE(IsTrueValue({0, 1}));
    std::vector<valvec> empty;
    EXPECT_THROW(popstack(empty), std::runtime_error);

    // A bare checker refuses every check.
    ScriptExecutionData e;
    EXPECT_FALSE(checker.CheckECDSASig({1}, k1.pub33, CScript(), SigVersion::BASE));
    EXPECT_FALSE(checker.CheckSchnorrSignature(valvec(64), k1.xonly, SigVersion::TAPROOT, e, nullptr));
    EXPECT_FALSE(checker.CheckAbsoluteLockTime(CScriptNum(0)));
    EXPECT_FALSE(checker.CheckRelativeLockTime(CScriptNum(0)));
    EXPECT_EQ(STANDARD_VERIFY_FLAG_SET & 0xFFE00020u, 0u);
}
