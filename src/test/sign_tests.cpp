/*
 * Checks transaction signing from key and script lookup through to script verification. Fixed test
 * keys are put into a signing provider, an output script is solved against it, and the outcome is
 * either run through the script interpreter or read from the SignatureData record, which also
 * names what was missing. Partly signed inputs are passed from one signer to the next, either
 * inside the transaction or as such a record. The helpers at the top make the keys and the
 * spending transactions, and the key helper also starts the elliptic curve support the signing
 * depends on.
 */
#include <coins.h>
#include <key.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <script/sign.h>
#include <script/signingprovider.h>
#include <script/standard.h>
#include <test/util/ecc.h>
#include <test/util/state_guards.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using valtype = std::vector<unsigned char>;

// The secret is 0x01, thirty zero bytes, then the seed, so the same seed gives the same key on
// each run. It is never zero and stays below the curve order, whose first byte is 0xff. The
// compressed flag changes the public key's encoding and with it the key id: one seed in both forms
// yields two ids.
CKey MakeKey(unsigned char seed, bool compressed = true)
{
    // Must come before the key is used, since deriving public keys and signing need the curve
    // context.
    EnsureEccStarted();
    std::vector<unsigned char> secret(32, 0);
    secret[31] = seed;
    secret[0] = 0x01;
    CKey key;
    key.Set(secret.begin(), secret.end(), compressed);
    EXPECT_TRUE(key.IsValid());
    return key;
}

// Value of the outputs being spent. A transaction does not carry the amounts it spends, so signing
// and verifying must both be told this same number; witness signatures fail if they differ.
constexpr CAmount AMOUNT = 50000;

/** A transaction spending output 0 of a dummy previous transaction, and one output. */
CMutableTransaction Spender(size_t inputs = 1, size_t outputs = 1)
{
    CMutableTransaction tx;
    tx.nVersion = 2;
    for (size_t i = 0; i < inputs; ++i) {
        // Input i spends output i of a txid filled with the byte 0x11 + i: input 2 gets 0x13
        // repeated and index 2. The outpoints must be distinct because the coin maps in the tests
        // are keyed by them.
        tx.vin.emplace_back(COutPoint(uint256(std::vector<unsigned char>(32, 0x11 + i)), i));
    }
    for (size_t i = 0; i < outputs; ++i) {
        tx.vout.emplace_back(AMOUNT - 1000, CScript() << OP_TRUE);
    }
    return tx;
}

// Runs the real interpreter on the scriptSig and witness stored in the transaction, so a signature
// held only in a SignatureData record must be applied to the input first. nIn must be an index of
// an existing input.
bool Verifies(const CMutableTransaction& tx, unsigned int nIn, const CScript& spk, CAmount amount, ScriptError* err = nullptr)
{
    return VerifyScript(tx.vin[nIn].scriptSig, spk, &tx.vin[nIn].scriptWitness, STANDARD_VERIFY_FLAG_SET,
                        MutableTransactionSignatureChecker(&tx, nIn, amount), err);
}

/** The pushes of a push-only script. */
std::vector<valtype> Pushes(const CScript& script)
{
    // GetOp leaves data empty for OP_0, so the multisig dummy and the placeholders for absent
    // signatures appear as empty elements, and tests can count them along with real pushes.
    std::vector<valtype> out;
    CScript::const_iterator pc = script.begin();
    opcodetype op;
    valtype data;
    while (pc < script.end()) {
        EXPECT_TRUE(script.GetOp(pc, op, data));
        out.push_back(data);
    }
    return out;
}

// ---------------------------------------------------------------- providers

TEST(SigningProviderTest, EmptyProviderKnowsNothing)
{
    // A real key's id is used, so the false answers show what the provider lacks and not a
    // malformed query.
    const CKey key = MakeKey(1);
    const CKeyID id = key.GetPubKey().GetID();
    CKey k;
    CPubKey p;
    CScript s;
    KeyOriginInfo info;
    EXPECT_FALSE(g_empty_signing_provider.LookupKey(id, k));
    EXPECT_FALSE(g_empty_signing_provider.LookupPubKey(id, p));
    EXPECT_FALSE(g_empty_signing_provider.HasKey(id));
    EXPECT_FALSE(g_empty_signing_provider.LookupScript(ScriptId(), s));
    EXPECT_FALSE(g_empty_signing_provider.HasScript(ScriptId()));
    EXPECT_FALSE(g_empty_signing_provider.LookupKeyOrigin(id, info));
}

// Holds one key, its public key, its origin and the script OP_TRUE. Each map is keyed by the id of
// its value, because lookups go by that id and filling the maps directly does not check that the
// two agree.
FlatSigningProvider FlatWithKey(const CKey& key)
{
    FlatSigningProvider flat;
    const CPubKey pub = key.GetPubKey();
    flat.keys[pub.GetID()] = key;
    flat.pubkeys[pub.GetID()] = pub;
    KeyOriginInfo info;
    info.fingerprint[0] = 0xde;
    // Two derivation steps: index 0 with the hardened bit 0x80000000 set, then plain index 1.
    info.path = {0x80000000, 1};
    flat.origins[pub.GetID()] = {pub, info};
    const CScript script = CScript() << OP_TRUE;
    flat.scripts[ScriptId(script)] = script;
    return flat;
}

TEST(SigningProviderTest, FlatAndHiding)
{
    const CKey key = MakeKey(2);
    const CKeyID id = key.GetPubKey().GetID();
    const ScriptId sid(CScript() << OP_TRUE);
    const FlatSigningProvider flat = FlatWithKey(key);

    CKey k;
    CPubKey p;
    CScript s;
    KeyOriginInfo info;
    EXPECT_TRUE(flat.LookupKey(id, k));
    EXPECT_TRUE(k == key);
    EXPECT_TRUE(flat.LookupKeyOrigin(id, info));
    EXPECT_EQ(info.fingerprint[0], 0xde);
    EXPECT_EQ(info.path, (std::vector<uint32_t>{0x80000000, 1}));
    // Presence queries are not answered by a flat provider.
    EXPECT_FALSE(flat.HasKey(id));
    EXPECT_FALSE(flat.HasScript(sid));

    // Runs through the four combinations to show that each switch blocks its own lookup and
    // nothing else. Public keys and scripts pass through in each of them, and the presence queries
    // stay false because the wrapped flat provider answers so.
    for (bool hide_secret : {false, true}) {
        for (bool hide_origin : {false, true}) {
            const HidingSigningProvider hiding(&flat, hide_secret, hide_origin);
            EXPECT_EQ(hiding.LookupKey(id, k), !hide_secret);
            EXPECT_EQ(hiding.LookupKeyOrigin(id, info), !hide_origin);
            EXPECT_TRUE(hiding.LookupPubKey(id, p));
            EXPECT_TRUE(hiding.LookupScript(sid, s));
            EXPECT_FALSE(hiding.HasKey(id));
            EXPECT_FALSE(hiding.HasScript(sid));
        }
    }
}

TEST(SigningProviderTest, MergeKeepsReceiverEntries)
{
    FlatSigningProvider a, b;
    const ScriptId shared(CScript() << OP_1);
    // The two operands store different scripts under one id, and neither script hashes to it, so
    // the result shows which operand won. The map does not check ids, which makes this possible.
    a.scripts[shared] = CScript() << OP_2;
    b.scripts[shared] = CScript() << OP_3;
    b.scripts[ScriptId(CScript() << OP_4)] = CScript() << OP_4;
    const CKey key = MakeKey(3);
    b.keys[key.GetPubKey().GetID()] = key;
    b.pubkeys[key.GetPubKey().GetID()] = key.GetPubKey();

    const FlatSigningProvider merged = a.MergeWith(b);
    // The shared id counts once and OP_4 comes from b, which makes two.
    EXPECT_EQ(merged.scripts.size(), 2u);
    EXPECT_TRUE(merged.scripts.at(shared) == (CScript() << OP_2));
    EXPECT_EQ(merged.keys.size(), 1u);
    EXPECT_EQ(merged.pubkeys.size(), 1u);
    EXPECT_EQ(a.scripts.size(), 1u); // operands unchanged
    EXPECT_EQ(b.scripts.size(), 2u);
}

TEST(SigningProviderTest, FillableScripts)
{
    FillableSigningProvider store;
    CScript exact;
    // 520 bytes is the largest element a script may push. A redeem script has to be pushed whole
    // by the spending input, so a longer one could never be used. This one sits exactly on the
    // limit.
    exact.insert(exact.end(), 520, (unsigned char)OP_NOP);
    EXPECT_TRUE(store.AddCScript(exact));
    EXPECT_TRUE(store.HasScript(ScriptId(exact)));

    CScript too_long;
    too_long.insert(too_long.end(), 521, (unsigned char)OP_NOP);
    LogCapture log;
    // The refusal is reported through both the return value and the log, and the store is left
    // unchanged: the single id listed at the end is that of the 520-byte script.
    EXPECT_FALSE(store.AddCScript(too_long));
    EXPECT_FALSE(store.HasScript(ScriptId(too_long)));
    EXPECT_TRUE(log.Contains("ERROR: FillableSigningProvider::AddCScript(): redeemScripts > 520 bytes are invalid\n"));
    EXPECT_EQ(store.ListScriptIds().size(), 1u);
}

TEST(SigningProviderTest, FillableKeys)
{
    FillableSigningProvider store;
    const CKey compressed = MakeKey(4, true);
    const CKey uncompressed = MakeKey(5, false);
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(compressed.GetPubKey()));
    const CScript p2wpkh_u = ScriptForDestination(WitnessV0KeyHash(uncompressed.GetPubKey()));

    EXPECT_TRUE(store.AddKey(compressed));
    EXPECT_TRUE(store.AddKey(uncompressed));
    EXPECT_TRUE(store.HasKey(compressed.GetPubKey().GetID()));
    EXPECT_TRUE(store.HasKey(uncompressed.GetPubKey().GetID()));
    // Only the compressed key brings its witness program along.
    EXPECT_TRUE(store.HasScript(ScriptId(p2wpkh)));
    // Version 0 witness programs demand compressed keys, so a program for this one could not be
    // spent and is not registered.
    EXPECT_FALSE(store.HasScript(ScriptId(p2wpkh_u)));

    CPubKey pub;
    ASSERT_TRUE(store.LookupPubKey(uncompressed.GetPubKey().GetID(), pub));
    EXPECT_EQ(pub, uncompressed.GetPubKey());
    EXPECT_EQ(pub.size(), 65u);

    // The second key under one id wins.
    const CKey other = MakeKey(6);
    // The pair is stored as given, without a check that the two belong together: the secret of key
    // 6 now sits under the id of key 4's public key. The entry is replaced, not added, hence the
    // two ids below.
    EXPECT_TRUE(store.AddKeyPubKey(other, compressed.GetPubKey()));
    CKey got;
    ASSERT_TRUE(store.LookupKey(compressed.GetPubKey().GetID(), got));
    EXPECT_TRUE(got == other);

    // Ids come out in byte order.
    const std::set<CKeyID> ids = store.ListKeyIds();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_TRUE(*ids.begin() < *ids.rbegin());
}

TEST(SigningProviderTest, KeyIdForDestination)
{
    FillableSigningProvider store;
    const CKey key = MakeKey(7);
    const CPubKey pub = key.GetPubKey();
    store.AddKey(key);

    // Both destinations contain the hash that is the key id, so the answer needs no script lookup.
    EXPECT_EQ(KeyIdForDestination(store, PKHash(pub)), pub.GetID());
    EXPECT_EQ(KeyIdForDestination(store, WitnessV0KeyHash(pub)), pub.GetID());
    // A script hash over the key's witness program (known implicitly).
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(pub));
    // AddKey registered the witness program of this compressed key as a script, so the hash can be
    // followed to the program and from there to the key, with no AddCScript call.
    EXPECT_EQ(KeyIdForDestination(store, ScriptHash(p2wpkh)), pub.GetID());
    // A script hash over a key-hash script, or over an unknown script.
    const CScript p2pkh = ScriptForDestination(PKHash(pub));
    store.AddCScript(p2pkh);
    // The script is known by now, so the null id is not for want of it: a script hash leads to a
    // key only when it wraps a witness key hash.
    EXPECT_TRUE(KeyIdForDestination(store, ScriptHash(p2pkh)).IsNull());
    EXPECT_TRUE(KeyIdForDestination(store, ScriptHash(CScript() << OP_5)).IsNull());
    EXPECT_TRUE(KeyIdForDestination(store, WitnessV0ScriptHash(p2pkh)).IsNull());
    EXPECT_TRUE(KeyIdForDestination(store, CNoDestination()).IsNull());

    // A stealth address stands for its spend key, whatever the provider holds.
    std::vector<uint8_t> scan(33, 0x11), spend(pub.begin(), pub.end());
    // Gives the filler scan key the prefix of a compressed public key. The expected id depends on
    // the spend key alone.
    scan[0] = 0x02;
    const StealthAddress sa{PublicKey(scan), PublicKey(spend)};
    EXPECT_EQ(KeyIdForDestination(g_empty_signing_provider, sa), pub.GetID());
}

// ---------------------------------------------------------------- signing

struct ScriptKind {
    // Printed with failing checks, since the tests loop over these entries.
    const char* name;
    // Builds the output script and fills the provider with what it needs.
    std::function<CScript(FillableSigningProvider&)> make;
};

// Each entry is a recipe and not a finished script, so a test can run it against a fresh provider.
// The function must be called before signing, because it also stores the keys and scripts needed.
// Seeds differ between entries, so no kind can be solved with the keys of another.
std::vector<ScriptKind> SignableKinds()
{
    return {
        {"p2pk", [](FillableSigningProvider& p) { const CKey k = MakeKey(10); p.AddKey(k); return RawPubKeyScript(k.GetPubKey()); }},
        {"p2pk uncompressed", [](FillableSigningProvider& p) { const CKey k = MakeKey(11, false); p.AddKey(k); return RawPubKeyScript(k.GetPubKey()); }},
        {"p2pkh", [](FillableSigningProvider& p) { const CKey k = MakeKey(12); p.AddKey(k); return ScriptForDestination(PKHash(k.GetPubKey())); }},
        {"p2pkh uncompressed", [](FillableSigningProvider& p) { const CKey k = MakeKey(13, false); p.AddKey(k); return ScriptForDestination(PKHash(k.GetPubKey())); }},
        {"bare multisig 2-of-3", [](FillableSigningProvider& p) {
             const CKey a = MakeKey(14), b = MakeKey(15), c = MakeKey(16);
             // The middle key is held back. The two signatures must still be placed in the order
             // of the public keys, which the interpreter requires.
             p.AddKey(a);
             p.AddKey(c);
             return MultisigScriptFor(2, {a.GetPubKey(), b.GetPubKey(), c.GetPubKey()});
         }},
        {"p2sh multisig", [](FillableSigningProvider& p) {
             const CKey a = MakeKey(17), b = MakeKey(18);
             p.AddKey(a);
             p.AddKey(b);
             const CScript redeem = MultisigScriptFor(2, {a.GetPubKey(), b.GetPubKey()});
             // The output holds only a hash of this script. The signer needs the script itself,
             // both to see which keys to use and to push it in the scriptSig.
             p.AddCScript(redeem);
             return ScriptForDestination(ScriptHash(redeem));
         }},
        {"p2sh p2pkh", [](FillableSigningProvider& p) {
             // An uncompressed key is fine here, because the script hash wraps a legacy script and
             // not a witness program.
             const CKey k = MakeKey(19, false);
             p.AddKey(k);
             const CScript redeem = ScriptForDestination(PKHash(k.GetPubKey()));
             p.AddCScript(redeem);
             return ScriptForDestination(ScriptHash(redeem));
         }},
        {"p2wpkh", [](FillableSigningProvider& p) { const CKey k = MakeKey(20); p.AddKey(k); return ScriptForDestination(WitnessV0KeyHash(k.GetPubKey())); }},
        {"p2wsh p2pk", [](FillableSigningProvider& p) {
             const CKey k = MakeKey(21);
             p.AddKey(k);
             const CScript ws = RawPubKeyScript(k.GetPubKey());
             p.AddCScript(ws);
             return ScriptForDestination(WitnessV0ScriptHash(ws));
         }},
        {"p2wsh multisig", [](FillableSigningProvider& p) {
             const CKey a = MakeKey(22), b = MakeKey(23), c = MakeKey(24);
             p.AddKey(b);
             p.AddKey(c);
             const CScript ws = MultisigScriptFor(2, {a.GetPubKey(), b.GetPubKey(), c.GetPubKey()});
             p.AddCScript(ws);
             return ScriptForDestination(WitnessV0ScriptHash(ws));
         }},
        {"p2sh p2wpkh", [](FillableSigningProvider& p) {
             // The wrapped witness program is known implicitly from the key.
             const CKey k = MakeKey(25);
             p.AddKey(k);
             return ScriptForDestination(ScriptHash(ScriptForDestination(WitnessV0KeyHash(k.GetPubKey()))));
         }},
        {"p2sh p2wsh multisig", [](FillableSigningProvider& p) {
             const CKey a = MakeKey(26), b = MakeKey(27);
             p.AddKey(a);
             p.AddKey(b);
             // One signature suffices although both keys are available, so the signer has to leave
             // one out of the final witness.
             const CScript ws = MultisigScriptFor(1, {a.GetPubKey(), b.GetPubKey()});
             const CScript redeem = ScriptForDestination(WitnessV0ScriptHash(ws));
             // Two layers have to be unwrapped: the output's hash leads to the witness program,
             // and the program's hash leads to the multisig script. With either one absent the
             // chain stops.
             p.AddCScript(ws);
             p.AddCScript(redeem);
             return ScriptForDestination(ScriptHash(redeem));
         }},
    };
}

TEST(SignTest, SignThenVerifyEveryKind)
{
    for (const ScriptKind& kind : SignableKinds()) {
        // The types cover all inputs and outputs, no outputs and one input, and the matching
        // output. SINGLE works because Spender makes one input and one output, so input 0 has
        // output 0 to commit to.
        for (int hash_type : {int{SIGHASH_ALL}, SIGHASH_NONE | SIGHASH_ANYONECANPAY, int{SIGHASH_SINGLE}}) {
            FillableSigningProvider provider;
            // Has to run before SignSignature, as it fills the provider as well as returning the
            // script.
            const CScript spk = kind.make(provider);
            CMutableTransaction tx = Spender();
            ASSERT_TRUE(SignSignature(provider, spk, tx, 0, AMOUNT, hash_type)) << kind.name;
            ScriptError err;
            EXPECT_TRUE(Verifies(tx, 0, spk, AMOUNT, &err)) << kind.name << ": " << ScriptErrorText(err);
            // A witness signature commits to the amount.
            const bool witness = !tx.vin[0].scriptWitness.IsEmpty();
            // A legacy signature still verifies with AMOUNT + 1, since the amount is not part of
            // its digest. One kept in the witness must fail.
            EXPECT_EQ(Verifies(tx, 0, spk, AMOUNT + 1), !witness) << kind.name;
            // Changing what the signature covers breaks it.
            tx.nLockTime ^= 1;
            // The lock time is covered by each of the three hash types, even NONE with
            // ANYONECANPAY, so flipping one bit of it serves as the change for all of them.
            EXPECT_FALSE(Verifies(tx, 0, spk, AMOUNT)) << kind.name;
        }
    }
}

TEST(SignTest, WrappedWitnessShape)
{
    FillableSigningProvider provider;
    const CKey k = MakeKey(30);
    provider.AddKey(k);
    const CScript redeem = ScriptForDestination(WitnessV0KeyHash(k.GetPubKey()));
    const CScript spk = ScriptForDestination(ScriptHash(redeem));
    CMutableTransaction tx = Spender();
    SignatureData sigdata;
    ASSERT_TRUE(ProduceScriptSignature(provider, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
    EXPECT_TRUE(sigdata.uses_witness);
    EXPECT_TRUE(sigdata.redeem_script == redeem);
    // The scriptSig is one push of the 22-byte redeem script.
    const std::vector<valtype> pushes = Pushes(sigdata.script_sig);
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0], valtype(redeem.begin(), redeem.end()));
    // One opcode byte that pushes 22 bytes, plus the 22 bytes themselves. The signature and public
    // key are in the witness, signature first.
    EXPECT_EQ(sigdata.script_sig.size(), 23u);
    ASSERT_EQ(sigdata.script_witness.stack.size(), 2u);
    const CPubKey pub = k.GetPubKey();
    EXPECT_EQ(sigdata.script_witness.stack[1], valtype(pub.begin(), pub.end()));
}

TEST(SignTest, UnsolvableKinds)
{
    // Taproot, MWEB programs, unknown witness versions, null data and
    // nonstandard scripts are never solved.
    FillableSigningProvider provider;
    const CKey k = MakeKey(31);
    provider.AddKey(k);
    const valtype prog(32, 0x42);
    const std::vector<CScript> scripts{
        CScript() << OP_1 << prog,
        CScript() << OP_9 << prog,
        CScript() << OP_8 << prog,
        CScript() << OP_2 << valtype(20, 1),
        CScript() << OP_RETURN,
        CScript() << OP_TRUE,
    };
    // The provider holds a key, yet no script here leads to it. OP_TRUE could be spent with an
    // empty scriptSig but still counts as unsolved, because it matches no known template. A failed
    // attempt must also leave no half-built scriptSig or signature behind.
    for (const CScript& spk : scripts) {
        CMutableTransaction tx = Spender();
        SignatureData sigdata;
        EXPECT_FALSE(ProduceScriptSignature(provider, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
        EXPECT_TRUE(sigdata.script_sig.empty());
        EXPECT_TRUE(sigdata.signatures.empty());
    }
}

TEST(SignTest, PartialMultisig)
{
    struct Case {
        int m, n;
        const char* error;
    };
    // Both rows start with one signature, and the number still lacking decides the error: one in
    // 2-of-3, two in 3-of-5.
    for (const Case& c : {Case{2, 3, "CHECK(MULTI)SIG failing with non-zero signature (possibly need more signatures)"},
                          Case{3, 5, "Unable to sign input, invalid stack size (possibly missing key)"}}) {
        std::vector<CKey> keys;
        std::vector<CPubKey> pubs;
        for (int i = 0; i < c.n; ++i) {
            keys.push_back(MakeKey(40 + i));
            pubs.push_back(keys.back().GetPubKey());
        }
        const CScript spk = MultisigScriptFor(c.m, pubs);
        FillableSigningProvider one;
        one.AddKey(keys[0]);

        CMutableTransaction tx = Spender();
        SignatureData sigdata;
        EXPECT_FALSE(ProduceScriptSignature(one, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
        // Empty dummy, the signature, and (shortfall + 1) / 2 placeholders.
        const std::vector<valtype> stack = Pushes(sigdata.script_sig);
        // The shortfall is 1 for 2-of-3 and 2 for 3-of-5, and (1 + 1) / 2 and (2 + 1) / 2 both
        // give one placeholder, hence three elements in each case. That is enough for 2-of-3, so
        // the check runs and fails on the empty signature. For 3-of-5 four are needed, so the
        // stack is too short, which explains the two messages.
        ASSERT_EQ(stack.size(), 3u) << c.m << "-of-" << c.n;
        EXPECT_TRUE(stack[0].empty());
        EXPECT_FALSE(stack[1].empty());
        EXPECT_TRUE(stack[2].empty());
        EXPECT_EQ(sigdata.signatures.size(), 1u);
        // Counts the keys that gave no signature, not the signatures still needed: 2 for 2-of-3,
        // where one more would do, and 4 for 3-of-5.
        EXPECT_EQ(sigdata.missing_signatures.size(), static_cast<size_t>(c.n - 1));

        std::map<COutPoint, Coin> coins{{tx.vin[0].prevout, Coin(CTxOut(AMOUNT, spk), 1, false)}};
        std::map<int, std::string> errors;
        // Reports failure but leaves the partial signature in the transaction, where the next
        // signers pick it up.
        EXPECT_FALSE(SignAllInputs(tx, &one, coins, SIGHASH_ALL, errors));
        ASSERT_EQ(errors.count(0), 1u);
        EXPECT_EQ(errors[0], c.error);

        // The other signers add theirs over the partly signed input.
        for (int i = 1; i < c.m; ++i) {
            FillableSigningProvider next;
            next.AddKey(keys[i]);
            // Each provider knows a single key, so the earlier signatures can only come from the
            // input itself. The return value is ignored because with 3-of-5 the second signer
            // still falls short. The last round must succeed and remove the error recorded for
            // input 0.
            SignAllInputs(tx, &next, coins, SIGHASH_ALL, errors);
        }
        EXPECT_TRUE(errors.empty()) << (errors.empty() ? "" : errors.begin()->second);
        EXPECT_TRUE(Verifies(tx, 0, spk, AMOUNT));
    }
}

TEST(SignTest, EveryMultisigKeyIsAsked)
{
    std::vector<CKey> keys{MakeKey(50), MakeKey(51), MakeKey(52)};
    FillableSigningProvider all;
    std::vector<CPubKey> pubs;
    for (const CKey& k : keys) {
        all.AddKey(k);
        pubs.push_back(k.GetPubKey());
    }
    const CScript spk = MultisigScriptFor(2, pubs);
    CMutableTransaction tx = Spender();
    SignatureData sigdata;
    ASSERT_TRUE(ProduceScriptSignature(all, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
    // All three keys are asked and their signatures recorded, though two are required. The
    // scriptSig still has three pushes, the empty dummy and two signatures, since a surplus one
    // would break the script.
    EXPECT_EQ(sigdata.signatures.size(), 3u);
    EXPECT_EQ(Pushes(sigdata.script_sig).size(), 3u);
}

TEST(SignTest, MissingPieces)
{
    const CKey k = MakeKey(60);
    const CPubKey pub = k.GetPubKey();

    // No public key for the key hash.
    {
        const CScript spk = ScriptForDestination(PKHash(pub));
        CMutableTransaction tx = Spender();
        SignatureData sigdata;
        // The output holds only a hash of the public key, so without a provider that knows the key
        // the signer can name the id it needs but do nothing more.
        EXPECT_FALSE(ProduceScriptSignature(g_empty_signing_provider, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
        ASSERT_EQ(sigdata.missing_pubkeys.size(), 1u);
        EXPECT_EQ(sigdata.missing_pubkeys[0], pub.GetID());
        EXPECT_TRUE(sigdata.script_sig.empty());

        std::map<COutPoint, Coin> coins{{tx.vin[0].prevout, Coin(CTxOut(AMOUNT, spk), 1, false)}};
        std::map<int, std::string> errors;
        EXPECT_FALSE(SignAllInputs(tx, &g_empty_signing_provider, coins, SIGHASH_ALL, errors));
        // Nothing was put into the scriptSig, so the script starts on an empty stack and OP_DUP
        // fails at once. This is the same message as for a multisig with too few elements.
        EXPECT_EQ(errors[0], "Unable to sign input, invalid stack size (possibly missing key)");
    }
    // No redeem script.
    {
        const CScript redeem = RawPubKeyScript(pub);
        const CScript spk = ScriptForDestination(ScriptHash(redeem));
        CMutableTransaction tx = Spender();
        SignatureData sigdata;
        EXPECT_FALSE(ProduceScriptSignature(g_empty_signing_provider, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
        EXPECT_EQ(sigdata.missing_redeem_script, ScriptId(redeem));
        EXPECT_TRUE(sigdata.script_sig.empty());
    }
    // No witness script.
    {
        const CScript ws = RawPubKeyScript(pub);
        const WitnessV0ScriptHash wsh(ws);
        CMutableTransaction tx = Spender();
        SignatureData sigdata;
        EXPECT_FALSE(ProduceScriptSignature(g_empty_signing_provider, MutableTransactionSignatureCreator(&tx, 0, AMOUNT),
                                            ScriptForDestination(wsh), sigdata));
        // Reported as the 32-byte hash found in the output, whereas a missing redeem script is
        // reported as a ScriptId.
        EXPECT_EQ(sigdata.missing_witness_script, wsh.GetHash());
    }
    // An uncompressed key cannot sign a witness version 0 input.
    {
        const CKey u = MakeKey(61, false);
        FillableSigningProvider provider;
        provider.AddKey(u);
        const CScript ws = RawPubKeyScript(u.GetPubKey());
        // Key and script are both supplied, so the failure below can only come from the key being
        // uncompressed. It is recorded as a missing signature, not as a missing key, and
        // uses_witness is set although nothing was signed.
        provider.AddCScript(ws);
        CMutableTransaction tx = Spender();
        SignatureData sigdata;
        EXPECT_FALSE(ProduceScriptSignature(provider, MutableTransactionSignatureCreator(&tx, 0, AMOUNT),
                                            ScriptForDestination(WitnessV0ScriptHash(ws)), sigdata));
        ASSERT_EQ(sigdata.missing_signatures.size(), 1u);
        EXPECT_EQ(sigdata.missing_signatures[0], u.GetPubKey().GetID());
        EXPECT_TRUE(sigdata.uses_witness);
    }
}

TEST(SignTest, KnownPublicKeys)
{
    const CKey k = MakeKey(65);
    const CPubKey pub = k.GetPubKey();
    const CScript spk = ScriptForDestination(PKHash(pub));

    // A key whose origin the provider knows is recorded with that origin.
    const FlatSigningProvider flat = FlatWithKey(k);
    CMutableTransaction tx = Spender();
    SignatureData sigdata;
    // Beside signing, this call fills known_pubkeys in the record, which is what the next three
    // checks read.
    EXPECT_TRUE(ProduceScriptSignature(flat, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, sigdata));
    ASSERT_EQ(sigdata.known_pubkeys.count(pub.GetID()), 1u);
    EXPECT_EQ(sigdata.known_pubkeys.at(pub.GetID()).first, pub);
    EXPECT_EQ(sigdata.known_pubkeys.at(pub.GetID()).second, flat.origins.at(pub.GetID()).second);

    // A public key carried in the record stands in for one the provider lacks.
    FlatSigningProvider keys_only;
    // The secret is stored but not its public key, so a lookup of the public key by id fails even
    // though the signing key is there.
    keys_only.keys[pub.GetID()] = k;
    SignatureData carried;
    // The record is input as well as output: ids listed here are consulted during solving. The
    // same call with the empty record below fails and names the absent public key.
    carried.known_pubkeys[pub.GetID()] = {pub, KeyOriginInfo()};
    EXPECT_TRUE(ProduceScriptSignature(keys_only, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, carried));
    SignatureData bare;
    EXPECT_FALSE(ProduceScriptSignature(keys_only, MutableTransactionSignatureCreator(&tx, 0, AMOUNT), spk, bare));
    EXPECT_EQ(bare.missing_pubkeys, std::vector<CKeyID>{pub.GetID()});
}

TEST(SignTest, DummySignatures)
{
    valtype sig;
    // Succeeds with an empty provider and a null key id, because no real signing takes place. Such
    // signatures are useful for working out how large a signed input will be.
    ASSERT_TRUE(g_dummy_signature_creator.MakeSignature(g_empty_signing_provider, sig, CKeyID(), CScript(), SigVersion::BASE));
    // 2 header bytes, 2 + 32 for R, 2 + 32 for S and 1 for the hash type make 71. The offsets
    // below follow from this: S begins with its tag at 36, its length at 37 and its first byte at
    // 38.
    ASSERT_EQ(sig.size(), 71u);
    EXPECT_EQ(BytesToHex(sig).substr(0, 10), "3044022001");
    EXPECT_EQ(sig[4 + 32], 0x02);
    EXPECT_EQ(sig[5 + 32], 32);
    EXPECT_EQ(sig[6 + 32], 0x01);
    EXPECT_EQ(sig.back(), 0x01);
    ASSERT_TRUE(g_max_dummy_signature_creator.MakeSignature(g_empty_signing_provider, sig, CKeyID(), CScript(), SigVersion::BASE));
    // Here R takes 33 bytes, so the total becomes 72, the length byte of R 0x21 and that of the
    // sequence 0x45.
    ASSERT_EQ(sig.size(), 72u);
    EXPECT_EQ(BytesToHex(sig).substr(0, 10), "3045022101");
    EXPECT_TRUE(IsStrictDerSignature(sig));

    // Accepts a signature and key that match nothing, so scripts with dummy ECDSA signatures pass
    // verification. Schnorr signatures and lock times are refused, so scripts that depend on them
    // do not.
    EXPECT_TRUE(g_dummy_checker.CheckECDSASig(sig, valtype(33, 2), CScript(), SigVersion::BASE));
    ScriptExecutionData execdata;
    EXPECT_FALSE(g_dummy_checker.CheckSchnorrSignature(valtype(64), valtype(32), SigVersion::TAPROOT, execdata));
    EXPECT_FALSE(g_dummy_checker.CheckAbsoluteLockTime(CScriptNum(0)));
    EXPECT_FALSE(g_dummy_checker.CheckRelativeLockTime(CScriptNum(0)));

    // A key-hash input with the public key known: a 71 (72) byte push and the key.
    const CKey k = MakeKey(70);
    FlatSigningProvider provider;
    // The public key alone is enough; no secret is stored. This lets the size of an input be
    // estimated for keys that cannot sign.
    provider.pubkeys[k.GetPubKey().GetID()] = k.GetPubKey();
    const CScript spk = ScriptForDestination(PKHash(k.GetPubKey()));
    for (const auto& [creator, size] : {std::make_pair(&g_dummy_signature_creator, 71u), std::make_pair(&g_max_dummy_signature_creator, 72u)}) {
        SignatureData sigdata;
        EXPECT_TRUE(ProduceScriptSignature(provider, *creator, spk, sigdata));
        const std::vector<valtype> pushes = Pushes(sigdata.script_sig);
        ASSERT_EQ(pushes.size(), 2u);
        EXPECT_EQ(pushes[0].size(), size);
        EXPECT_EQ(pushes[1].size(), 33u);
    }
}

TEST(SignTest, DataFromTransactionAndMerge)
{
    const CKey a = MakeKey(80), b = MakeKey(81), c = MakeKey(82);
    const CScript ws = MultisigScriptFor(2, {a.GetPubKey(), b.GetPubKey(), c.GetPubKey()});
    const CScript spk = ScriptForDestination(WitnessV0ScriptHash(ws));
    CMutableTransaction tx = Spender();
    const CTxOut prev(AMOUNT, spk);

    // First signer.
    FillableSigningProvider pa;
    pa.AddKey(a);
    pa.AddCScript(ws);
    // Returns false because one of two signatures is missing, yet the partial result is written to
    // the input. The next step reads it back from there.
    EXPECT_FALSE(SignSignature(pa, spk, tx, 0, AMOUNT, SIGHASH_ALL));

    // What the partly signed input holds: the witness script and a's signature.
    SignatureData found = DataFromTransaction(tx, 0, prev);
    EXPECT_FALSE(found.complete);
    EXPECT_TRUE(found.witness_script == ws);
    // The input does not say whose signature it holds. The key is found by trying the signature
    // against the public keys in the witness script.
    ASSERT_EQ(found.signatures.size(), 1u);
    EXPECT_EQ(found.signatures.begin()->first, a.GetPubKey().GetID());

    // A second signer that knows neither the script nor a's key completes it.
    FillableSigningProvider pc;
    pc.AddKey(c);
    // Works on a copy, because producing a signature changes the record and the merge steps below
    // need the partial one again.
    SignatureData second = found;
    MutableTransactionSignatureCreator creator(&tx, 0, AMOUNT);
    // pc has neither the witness script nor key a; both the script and a's signature are taken
    // from the record. The transaction itself changes only when the record is applied on the next
    // line.
    ASSERT_TRUE(ProduceScriptSignature(pc, creator, spk, second));
    ApplySignatureToInput(tx.vin[0], second);
    EXPECT_TRUE(Verifies(tx, 0, spk, AMOUNT));

    // Read back from a complete input: complete, from verification alone.
    const SignatureData done = DataFromTransaction(tx, 0, prev);
    // No provider is involved: the input counts as complete because its scripts verify against
    // prev, so the right output and amount must be passed in.
    EXPECT_TRUE(done.complete);
    EXPECT_EQ(done.signatures.size(), 2u);

    // Merging: an incomplete record keeps its own signature for a key both hold.
    SignatureData mine;
    // Three bytes that cannot be a real signature, so it is plain afterwards whose entry for key a
    // was kept.
    mine.signatures[a.GetPubKey().GetID()] = {a.GetPubKey(), valtype{1, 2, 3}};
    SignatureData theirs = found;
    theirs.complete = false;
    mine.MergeFrom(theirs);
    EXPECT_EQ(mine.signatures.at(a.GetPubKey().GetID()).second, (valtype{1, 2, 3}));
    // Fields the receiver lacks are filled in from the other record, even though its own signature
    // was not overwritten.
    EXPECT_TRUE(mine.witness_script == ws);
    // A complete record replaces an incomplete one; a complete one stays.
    mine.MergeFrom(done);
    EXPECT_TRUE(mine.complete);
    EXPECT_TRUE(mine.script_witness.stack == done.script_witness.stack);
    // Merging a partial record into a complete one must not undo it, so the order in which records
    // arrive does not cost a finished result.
    mine.MergeFrom(found);
    EXPECT_TRUE(mine.complete);
}

TEST(SignTest, SignAllInputsCases)
{
    const CKey k = MakeKey(90);
    FillableSigningProvider provider;
    provider.AddKey(k);
    const CScript p2pkh = ScriptForDestination(PKHash(k.GetPubKey()));
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(k.GetPubKey()));

    // Three inputs, one output, SINGLE: inputs 1 and 2 have no output to commit to.
    CMutableTransaction tx = Spender(3, 1);
    std::map<COutPoint, Coin> coins;
    for (const CTxIn& in : tx.vin) coins.emplace(in.prevout, Coin(CTxOut(AMOUNT, p2pkh), 1, false));
    std::map<int, std::string> errors;
    // The return value speaks for the transaction as a whole. Input 0 is signed and verifies
    // further down even though the call returns false.
    EXPECT_FALSE(SignAllInputs(tx, &provider, coins, SIGHASH_SINGLE, errors));
    EXPECT_EQ(errors.count(0), 0u);
    // Input 1 is left unsigned, so its empty scriptSig fails in the script, which is where this
    // message comes from; there is no message of its own for a missing output.
    EXPECT_EQ(errors[1], "Unable to sign input, invalid stack size (possibly missing key)");
    EXPECT_TRUE(tx.vin[1].scriptSig.empty());
    EXPECT_TRUE(Verifies(tx, 0, p2pkh, AMOUNT));

    // A missing coin, a spent coin, and a stand-in amount on a witness input.
    CMutableTransaction tx2 = Spender(3, 1);
    std::map<COutPoint, Coin> coins2;
    // A default Coin counts as spent. Input 0 has no entry in the map at all, and both situations
    // give the same message.
    coins2.emplace(tx2.vin[1].prevout, Coin());
    // The witness script matters here, because only a witness signature commits to the amount.
    coins2.emplace(tx2.vin[2].prevout, Coin(CTxOut(12000000000000000, p2wpkh), 1, false));
    // There is no input 7, so the call has no reason to touch this entry: errors are updated per
    // input, and the map is not cleared first.
    std::map<int, std::string> errors2{{7, "kept"}};
    EXPECT_FALSE(SignAllInputs(tx2, &provider, coins2, SIGHASH_ALL, errors2));
    EXPECT_EQ(errors2[0], "Input not found or already spent");
    EXPECT_EQ(errors2[1], "Input not found or already spent");
    EXPECT_EQ(errors2[2], "Missing amount");
    EXPECT_EQ(errors2[7], "kept");

    // Everything signs: true, and errors of now-valid inputs are erased.
    CMutableTransaction tx3 = Spender(2, 2);
    std::map<COutPoint, Coin> coins3{{tx3.vin[0].prevout, Coin(CTxOut(AMOUNT, p2pkh), 1, false)},
                                     {tx3.vin[1].prevout, Coin(CTxOut(AMOUNT, p2wpkh), 1, false)}};
    // Left over from a supposed earlier attempt; once input 1 verifies, its entry is removed.
    std::map<int, std::string> errors3{{1, "old"}};
    EXPECT_TRUE(SignAllInputs(tx3, &provider, coins3, SIGHASH_ALL, errors3));
    EXPECT_TRUE(errors3.empty());
}

TEST(SignTest, Solvability)
{
    const CKey c = MakeKey(100, true);
    const CKey u = MakeKey(101, false);
    FlatSigningProvider flat;
    // Public keys only. Being solvable means knowing how to build the input, including its size,
    // not being able to sign it.
    for (const CKey& k : {c, u}) flat.pubkeys[k.GetPubKey().GetID()] = k.GetPubKey();

    EXPECT_TRUE(IsSolvable(flat, DestinationAddr(ScriptForDestination(PKHash(u.GetPubKey())))));
    EXPECT_TRUE(IsSolvable(flat, DestinationAddr(ScriptForDestination(WitnessV0KeyHash(c.GetPubKey())))));
    // Witness version 0 demands compressed keys.
    EXPECT_FALSE(IsSolvable(flat, DestinationAddr(ScriptForDestination(WitnessV0KeyHash(u.GetPubKey())))));
    EXPECT_FALSE(IsSolvable(flat, DestinationAddr(ScriptForDestination(PKHash(MakeKey(102).GetPubKey())))));
    EXPECT_FALSE(IsSolvable(flat, DestinationAddr(CScript() << OP_1 << valtype(32, 1))));

    // A stealth address is solvable when the provider holds its spend key.
    std::vector<uint8_t> scan(33, 0x11);
    scan[0] = 0x02;
    const CPubKey spend = c.GetPubKey();
    const StealthAddress sa{PublicKey(scan), PublicKey(std::vector<uint8_t>(spend.begin(), spend.end()))};
    flat.keys[c.GetPubKey().GetID()] = c;
    // The key has just been added, yet the answer is no: a flat provider does not answer HasKey,
    // and the wrapper below passes the same answer on even when it hides nothing. The fillable
    // store does answer it, so the result turns true after AddKey.
    EXPECT_FALSE(IsSolvable(flat, DestinationAddr(sa)));
    EXPECT_FALSE(IsSolvable(HidingSigningProvider(&flat, false, false), DestinationAddr(sa)));
    FillableSigningProvider fillable;
    EXPECT_FALSE(IsSolvable(fillable, DestinationAddr(sa)));
    fillable.AddKey(c);
    EXPECT_TRUE(IsSolvable(fillable, DestinationAddr(sa)));
}

TEST(SignTest, SegwitSpendable)
{
    const CKey k = MakeKey(110);
    FillableSigningProvider provider;
    provider.AddKey(k);
    const CScript p2wpkh = ScriptForDestination(WitnessV0KeyHash(k.GetPubKey()));
    EXPECT_TRUE(IsSegwitSpendable(provider, p2wpkh));
    EXPECT_TRUE(IsSegwitSpendable(provider, ScriptForDestination(WitnessV0ScriptHash(p2wpkh))));
    // An unknown witness version counts as segwit here although the signer cannot solve it, so a
    // true result does not promise that the output can be signed.
    EXPECT_TRUE(IsSegwitSpendable(provider, CScript() << OP_2 << valtype(20, 1)));
    // Behind a script hash the answer depends on the provider: this redeem script is known from
    // AddKey, while the one below is unknown and gives false.
    EXPECT_TRUE(IsSegwitSpendable(provider, ScriptForDestination(ScriptHash(p2wpkh))));
    EXPECT_FALSE(IsSegwitSpendable(provider, ScriptForDestination(ScriptHash(CScript() << OP_5))));
    // Taproot is a witness program too, but it is excluded, as is version 9 on the next line.
    EXPECT_FALSE(IsSegwitSpendable(provider, CScript() << OP_1 << valtype(32, 1)));
    EXPECT_FALSE(IsSegwitSpendable(provider, CScript() << OP_9 << valtype(32, 1)));
    EXPECT_FALSE(IsSegwitSpendable(provider, ScriptForDestination(PKHash(k.GetPubKey()))));
}

} // namespace
