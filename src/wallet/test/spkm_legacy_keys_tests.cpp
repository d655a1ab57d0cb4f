// The legacy key manager's keys: derivation from a fixed seed against values
// computed by an independent BIP32/BLAKE3 implementation (python3 hmac,
// hashlib, ecdsa and b3sum), key metadata and origins, the key store with
// watch-only entries and scripts, and the MWEB keychain made from the seed.
#include <wallet/test/spkm_legacy_test.h>

#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <script/sign.h>
#include <util/bip32.h>
#include <util/message.h>
#include <util/time.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

// The hardened bit of a BIP32 path step. A path such as m/0'/0'/2' is written {H, H, H | 2} in the
// checks, and H | 44 is the step 44'.
constexpr uint32_t H = 0x80000000;

// One expected key. The path is either a BIP32 path or "x/" and an MWEB address index, and is
// compared character for character with the stored hdKeypath. Several tests pick rows of the table
// by position (0, 1 and 2 for the first external keys, 7 for x/1), so new rows belong at the end.
struct KnownKey {
    const char* path;   //!< hdKeypath
    const char* secret; //!< 32 secret bytes
    const char* pubkey; //!< compressed public key
};

// The seed of test/tool/wallet_keys.py (SHA-256 of "vorn keychain test seed"),
// whose rows these are; master key fingerprint 0f0c3fd4.
const std::vector<KnownKey> KNOWN_KEYS{
    {"m/0'/0'/0'", "5d768a8a44791ade9e9245a188cbf101f8ae1f32d5b11a79bfd01ec6eefa69da", "03d892388642588b5a9e8f49e672fc479c6d0d8b67e42c2465e8a2242b140e6dc8"},
    {"m/0'/0'/1'", "f9eccb7861019971f763335bcc171543385ecec532df3a38e97f6aa6ce98a339", "036442fa99998738c57f42257db9541cc264036d1ca86b3f160f30fc9fde85e2db"},
    {"m/0'/0'/2'", "eb3f4068b2c6de8ea8942dc730c63951229b40399491deec60e6f87caba3a72a", "02513828b066357be63db65164ecf7ec9718a6f61cb0c666327cfaa88fda3836d0"},
    {"m/0'/1'/0'", "8709bb48e0503f643e75e9f0d60cdbf7d6133ee0a6a40b147e33ff912fb66ab4", "0259c81b083f986745df2e1fcad02916f25d36e3be5a60691261eb8ada4ccfe8ce"},
    {"m/0'/1'/1'", "78656007f87c4d80e46a1018bcf4d9420911fc0778bb11ba26105d8a6e3d06ad", "0284d3f55fe6e858439f3b4843d711141d196747361ed079d9452ded3c227651f5"},
    {"m/0'/1'/2'", "c1b14dbc893d9aca3bba48a630f9f84505fe7f08cc981c8462d1849718e7a2d2", "0324ffc9140ec334b1ba8172b15fbd6ebe69e4d027384903eb22cba8121ec22105"},
    // MWEB spend keys: (m/0'/100'/1') + BLAKE3(0x41 || index LE32 || m/0'/100'/0') mod n.
    {"x/0", "0de6fff3c4fb7e81a128110fe333adf50c3b00e97362089440f636e57d7134d1", "03b00ad8e7abc3337c708e4e753721b32463eb85a119cadf850270f206eaf25e73"},
    {"x/1", "f649407e56fd9a6ed4c972c51ac3c06d5db99414ebb39074ff10f92b5602d842", "03346996f74e0a160fc9cbff24f91cb26f0fff312d902e0dae61f0bfc7a96ee75a"},
    {"x/2", "3304a90defc647727a20ef6069f200858c5d3d68c4c755c65a0ce94e6b391301", "0316e84071211424361ddef46385b346626f594f00a6d529698060ce34e1597a25"},
    {"x/7", "46b4f2563dbda48df7c46ded860408a3d7d0e66bbcce0fae476762c9005a4111", "03a656ca2058f0ebb62682f702df7a9556b2e91f267d5f05dc15cb5feda67b9cbd"},
};
const char* const KNOWN_SCAN_SECRET = "1cbd7500121d866293ebdaa93cca97f04fbd303093b4e55dc5eae1271ad0ebfe"; // m/0'/100'/0'
// The four fingerprint bytes in hex. The MWEB rows are expected to carry this same fingerprint,
// although their path does not start at the master key.
const char* const KNOWN_FINGERPRINT = "0f0c3fd4";

// Gives the origin path that belongs to a hdKeypath. An MWEB path becomes a single plain step, so
// "x/7" gives {7}, while "m/0'/1'/2'" is parsed into {H, H | 1, H | 2}.
std::vector<uint32_t> OriginPathOf(const std::string& path)
{
    // rfind with position 0 can match at the start of the string alone, so this is a prefix test;
    // substr(2) then leaves just the digits for stoul.
    if (path.rfind("x/", 0) == 0) return {uint32_t(std::stoul(path.substr(2)))};
    std::vector<uint32_t> steps;
    EXPECT_TRUE(ParseDerivationPath(path, steps));
    return steps;
}

// Pool sizes in the order of PoolSets(), so that all pools can be compared in one expectation.
// Slot 1 holds change keys and slot 3 holds MWEB keys.
std::vector<size_t> PoolSizesOf(const LegacyScriptPubKeyMan& spkm)
{
    std::vector<size_t> sizes;
    for (const auto& pool : spkm.PoolSets()) sizes.push_back(pool.size());
    return sizes;
}

class SpkmLegacyKeys : public SpkmLegacyFixture
{
protected:
    /** Every known key is held with its secret, metadata and origin. */
    void ExpectKnownKeys(LegacyScriptPubKeyMan& spkm, const CKeyID& seed_id)
    {
        // The wallet must be able to read its private keys and must have derived far enough:
        // external and internal indexes up to 2 and MWEB index 7. A failed ASSERT in here leaves
        // this helper only, and the calling test goes on.
        for (const KnownKey& known : KNOWN_KEYS) {
            SCOPED_TRACE(known.path);
            const CPubKey pubkey = PubFromHex(known.pubkey);
            CKey key;
            ASSERT_TRUE(spkm.LookupKey(pubkey.GetID(), key));
            EXPECT_EQ(KeyHex(key), known.secret);
            EXPECT_TRUE(key.IsCompressed());
            const auto meta = spkm.FindKeyMetadata(PKHash(pubkey));
            ASSERT_TRUE(meta);
            EXPECT_EQ(meta->hdKeypath, known.path);
            // Holds for the MWEB rows too: keys made through the keychain are still attributed to
            // the seed that the chain was installed with.
            EXPECT_EQ(meta->seed_id, seed_id);
            EXPECT_TRUE(meta->fHasOrigin);
            EXPECT_EQ(BytesToHex(Span<const unsigned char>(meta->origin.fingerprint, 4)), KNOWN_FINGERPRINT);
            EXPECT_EQ(meta->origin.path, OriginPathOf(known.path));
            // The index is set for "x/" rows alone. A BIP32 row with an index, or an MWEB row
            // without one, fails the next check.
            const bool mweb = std::string(known.path).rfind("x/", 0) == 0;
            EXPECT_EQ(meta->mweb_index.has_value(), mweb);
            KeyOriginInfo origin;
            // The origin can be reached in two ways, through the metadata of a destination and
            // through the key ID, and both have to give the same path.
            EXPECT_TRUE(spkm.LookupKeyOrigin(pubkey.GetID(), origin));
            EXPECT_EQ(origin.path, meta->origin.path);
        }
        ASSERT_TRUE(spkm.MWEBKeychain());
        // The scan secret is read from three places that must agree: the live keychain, the
        // manager's current value and the HD chain record. The chain record needs the newer chain
        // version, which is checked below.
        EXPECT_EQ(SecretHex(spkm.MWEBKeychain()->GetScanSecret()), KNOWN_SCAN_SECRET);
        EXPECT_EQ(SecretHex(spkm.CurrentScanSecret()), KNOWN_SCAN_SECRET);
        ASSERT_TRUE(spkm.GetHDChain().mweb_scan_secret);
        EXPECT_EQ(SecretHex(*spkm.GetHDChain().mweb_scan_secret), KNOWN_SCAN_SECRET);
        EXPECT_EQ(spkm.GetHDChain().nVersion, int{CHDChain::VERSION_HD_MWEB_SCAN_SECRET});
        // Row 7 is x/1. The keychain computes this spend key from its index, so the check ties
        // that computation to the key that LookupKey returned for the same row.
        EXPECT_EQ(SecretHex(spkm.MWEBKeychain()->GetSpendKey(1)), KNOWN_KEYS[7].secret);
    }
};

} // namespace

// Derives every row of the table from the fixed seed, then repeats the same checks on a reopened
// wallet, so that what was held in memory is shown to come back from the database as well.
TEST_F(SpkmLegacyKeys, FixedSeedDerivesKnownKeysAndKeepsThemAfterReopen)
{
    LegacyWallet& w = NewWallet();
    const CPubKey seed = InstallFixedSeed(w);
    // The keychain took MWEB indexes 0 and 1 outside the pools.
    EXPECT_EQ(w.spkm->GetHDChain().nMwebCounter, 2u);
    // Six is the smallest count that reaches the last row. The MWEB counter stands at 2, so six
    // more keys take indexes 2 to 7 and leave it at 8, which covers x/7.
    ASSERT_TRUE(w.spkm->TopUp(6));
    EXPECT_EQ(w.spkm->GetHDChain().nExternalCounter, 6u);
    EXPECT_EQ(w.spkm->GetHDChain().nInternalCounter, 6u);
    EXPECT_EQ(w.spkm->GetHDChain().nMwebCounter, 8u);
    ExpectKnownKeys(*w.spkm, seed.GetID());

    LegacyWallet& r = Reopen();
    // The counter has to survive the reopen. If it fell back, later calls would start again from
    // indexes that were already used.
    EXPECT_EQ(r.spkm->GetHDChain().nMwebCounter, 8u);
    ExpectKnownKeys(*r.spkm, seed.GetID());
    // The keychain's stealth addresses are the wallet's own.
    const StealthAddress change = r.spkm->MWEBKeychain()->GetStealthAddress(0);
    // Index 0 never passed through a pool, yet its address must be recognised as spendable like
    // one that was handed out.
    EXPECT_EQ(r.spkm->IsMine(DestinationAddr{change}), OWN_SPENDABLE);
    std::optional<uint32_t> index;
    EXPECT_TRUE(r.spkm->FindMwebAddressIndex(r.spkm->MWEBKeychain()->GetStealthAddress(7), index));
    // Compares an optional with a number, so an index that was left empty fails here as well as a
    // wrong one.
    EXPECT_EQ(index, 7u);
    const auto meta7 = r.spkm->FindKeyMetadata(r.spkm->MWEBKeychain()->GetStealthAddress(7));
    ASSERT_TRUE(meta7);
    EXPECT_EQ(meta7->hdKeypath, "x/7");
    // An MWEB origin is the bare index, without the hardened bit and without the steps of the
    // BIP32 rows.
    EXPECT_EQ(meta7->origin.path, std::vector<uint32_t>{7});
    // The counter is 8, so index 20 was never made. The keychain can compute its address, but the
    // manager must not claim to know it.
    EXPECT_FALSE(r.spkm->FindMwebAddressIndex(r.spkm->MWEBKeychain()->GetStealthAddress(20), index));
}

// A derived key that the wallet already holds must be passed over instead of being handed out.
// Index 1 is put in place beforehand, so the two keys taken are those of indexes 0 and 2.
TEST_F(SpkmLegacyKeys, DerivationSkipsIndexesWhoseKeysExist)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    // The key of m/0'/0'/1' is already there (an older backup restored, say).
    CKey existing;
    const auto bytes = DecodeHexString(KNOWN_KEYS[1].secret);
    // The last argument asks for the compressed form. Key IDs are hashes of the serialized public
    // key, so an uncompressed copy would have another ID and the derivation would not meet it.
    existing.Set(bytes.begin(), bytes.end(), true);
    ASSERT_TRUE(w.spkm->ImportPrivKeys({{existing.GetPubKey().GetID(), existing}}, 1));

    CPubKey first, second;
    ASSERT_TRUE(w.spkm->TakePoolKey(first, OutputType::LEGACY, false));
    ASSERT_TRUE(w.spkm->TakePoolKey(second, OutputType::LEGACY, false));
    EXPECT_EQ(PubHex(first), KNOWN_KEYS[0].pubkey);
    // Row 2, not row 1: the imported key sits at index 1, and the derivation moved on to the next
    // free one.
    EXPECT_EQ(PubHex(second), KNOWN_KEYS[2].pubkey);
    EXPECT_EQ(w.spkm->FindKeyMetadata(PKHash(second))->hdKeypath, "m/0'/0'/2'");
    EXPECT_EQ(w.spkm->FindKeyMetadata(PKHash(second))->origin.path, (std::vector<uint32_t>{H, H, H | 2}));
    // The counter names the next index to try and also counts the skipped one: 0 was used, 1
    // skipped and 2 used, which leaves 3.
    EXPECT_EQ(w.spkm->GetHDChain().nExternalCounter, 3u);
}

// Shows how the second path step depends on both the change request and the wallet version: 1' is
// used only where the version knows the split into external and internal chains.
TEST_F(SpkmLegacyKeys, KeyPathsByPurposeAndWalletVersion)
{
    struct Case {
        int version;
        bool internal;
        const char* expected_path; //!< of the first key made without a pool
    };
    const std::vector<Case> cases{
        {FEATURE_LEVEL_LATEST, false, "m/0'/0'/0'"},
        {FEATURE_LEVEL_LATEST, true, "m/0'/1'/0'"},
        // Before the chain split a change request derives on the external chain.
        {FEATURE_LEVEL_HD, true, "m/0'/0'/0'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + (c.internal ? " internal" : " external"));
        // A new wallet for each case, so that the counters start at zero and each expected path
        // can end in 0'.
        LegacyWallet& w = NewWallet(0, c.version);
        InstallFixedSeed(w);
        CPubKey key;
        ASSERT_TRUE(w.spkm->TakePoolKey(key, OutputType::BECH32, c.internal));
        EXPECT_EQ(w.spkm->FindKeyMetadata(PKHash(key))->hdKeypath, c.expected_path);
    }
}

// Which wallets end up with an MWEB keychain after a seed is installed, and which wallet and chain
// versions result. Wallets without a seed must stay without a keychain even when asked to load
// one.
TEST_F(SpkmLegacyKeys, SeedStates)
{
    struct Case {
        const char* name;
        uint64_t flags;
        int version;
        // Whether installing the seed is expected to bring a keychain. It also selects the
        // expected wallet version and HD chain version below.
        bool keychain;
    };
    const std::vector<Case> cases{
        {"split and MWEB", 0, FEATURE_HD_SPLIT, true},
        {"no split", 0, FEATURE_LEVEL_HD, false},
        {"blank", WALLET_FLAG_BLANK_WALLET, FEATURE_LEVEL_LATEST, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyWallet& w = NewWallet(c.flags, c.version);
        if (c.flags & WALLET_FLAG_BLANK_WALLET) {
            // A blank wallet that is given a seed later stops being blank; the keychain comes with the seed.
            w.spkm->LoadMWEBKeychain();
            // With no seed to derive from, loading the keychain is expected to leave it empty and
            // the scan secret null, not to fail.
            EXPECT_FALSE(w.spkm->MWEBKeychain());
            EXPECT_TRUE(w.spkm->CurrentScanSecret().IsNull());
            continue;
        }
        InstallFixedSeed(w);
        EXPECT_EQ(bool(w.spkm->MWEBKeychain()), c.keychain);
        // The scan secret is null exactly when there is no keychain, so a caller can tell the two
        // states apart through either.
        EXPECT_EQ(w.spkm->CurrentScanSecret().IsNull(), !c.keychain);
        // Installing a seed raises a wallet that has the chain split: the first case starts at
        // FEATURE_HD_SPLIT and ends at FEATURE_LEVEL_LATEST. A wallet below the split keeps its
        // version and the base chain record.
        EXPECT_EQ(w.storage->Version(), c.keychain ? FEATURE_LEVEL_LATEST : c.version);
        EXPECT_EQ(w.spkm->GetHDChain().nVersion, c.keychain ? int{CHDChain::VERSION_HD_MWEB_SCAN_SECRET} : int{CHDChain::VERSION_HD_BASE});
    }
    // Private keys disabled: no seed can be made at all.
    LegacyWallet& w = NewWallet(WALLET_FLAG_DISABLE_PRIVATE_KEYS, FEATURE_LEVEL_LATEST);
    // Seed generation reports this by throwing, not through a return value, so callers have to
    // rule out this kind of wallet first or be ready for the exception.
    EXPECT_THROW(w.spkm->GenerateNewSeed(), std::runtime_error);
    w.spkm->LoadMWEBKeychain();
    EXPECT_FALSE(w.spkm->MWEBKeychain());
}

// After a change of seed the old chain stays usable: payments to its keys are still noticed and
// its pool is still extended. The current chain and the keychain belong to the new seed alone.
TEST_F(SpkmLegacyKeys, NewSeedMovesOldChainToInactiveAndRebuildsKeychain)
{
    LegacyWallet& w = NewWallet();
    const CPubKey first = InstallFixedSeed(w);
    ASSERT_TRUE(w.spkm->TopUp(3));
    // Taken by value, because the manager's current scan secret is replaced when the second seed
    // is installed.
    const SecretKey old_scan = w.spkm->CurrentScanSecret();
    const CPubKey second = w.spkm->GenerateNewSeed();
    w.spkm->InstallHDSeed(second);
    EXPECT_EQ(w.spkm->GetHDChain().seed_id, second.GetID());
    ASSERT_TRUE(w.spkm->GetHDChain().mweb_scan_secret);
    EXPECT_NE(*w.spkm->GetHDChain().mweb_scan_secret, old_scan);
    // The keychain in use and the chain record must both have moved to the new seed; one of them
    // left behind would make the wallet scan with the old secret.
    EXPECT_EQ(w.spkm->CurrentScanSecret(), *w.spkm->GetHDChain().mweb_scan_secret);

    // A key of the old chain seen in use extends the old chain.
    w.storage->m_options.keypool_size = 4;
    const CPubKey old_key = PubFromHex(KNOWN_KEYS[2].pubkey); // external index 2 of the first seed
    // Treats the script as one seen in use. The key is the last external one of the first seed,
    // which is what makes the inactive chain fall short of its target.
    w.spkm->MarkUnusedAddresses(DestinationAddr{ScriptForDestination(PKHash(old_key))});
    EXPECT_TRUE(m_log.Contains("[test wallet] inactive seed with id " + IdHex(first.GetID()) + " added 4 external keys\n"));
    // Index 2 + 1 + target 4 = 7: the key of index 6 of the first seed now exists.
    size_t first_seed_external = 0;
    for (const CKeyID& id : w.spkm->ListKeyIds()) {
        const auto meta = w.spkm->FindKeyMetadata(PKHash(id));
        // The seed ID has to be compared too, because keys of different seeds can carry the same
        // path. The prefix keeps internal keys and MWEB keys out of the count.
        if (meta && meta->seed_id == first.GetID() && meta->hdKeypath.rfind("m/0'/0'/", 0) == 0) ++first_seed_external;
    }
    EXPECT_EQ(first_seed_external, 7u);
}

// A private key takes the place of a watch on the same public key. Both script forms are watched
// first, so the test also shows that neither of them is left behind, in memory or in the database.
TEST_F(SpkmLegacyKeys, AddingAPrivateKeyDropsItsWatchOnlyScripts)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST);
    CKey key;
    key.GenerateFresh(true);
    const CPubKey pubkey = key.GetPubKey();
    const CScript p2pkh = ScriptForDestination(PKHash(pubkey));
    const CScript p2pk = RawPubKeyScript(pubkey);
    ASSERT_TRUE(w.spkm->AddWatchScript(p2pkh, 100));
    ASSERT_TRUE(w.spkm->AddWatchScript(p2pk, 100));
    EXPECT_EQ(w.spkm->IsMine(DestinationAddr{p2pkh}), OWN_WATCH_ONLY);
    CPubKey watched;
    // The public key can only come from the pay-to-pubkey script, since pay-to-pubkey-hash carries
    // no more than its hash.
    EXPECT_TRUE(w.spkm->LookupWatchPubKey(pubkey.GetID(), watched));

    ASSERT_TRUE(w.spkm->AddKey(key));
    EXPECT_FALSE(w.spkm->HasWatchOnlyScripts());
    EXPECT_EQ(w.spkm->IsMine(DestinationAddr{p2pkh}), OWN_SPENDABLE);

    LegacyWallet& r = Reopen();
    // Checked again after loading: a watch record left in the database would show up here even
    // though the memory was cleared.
    EXPECT_FALSE(r.spkm->HasWatchOnlyScripts());
    EXPECT_TRUE(r.spkm->HasKey(pubkey.GetID()));
    EXPECT_EQ(r.spkm->IsMine(DestinationAddr{p2pk}), OWN_SPENDABLE);
}

// Ownership asked before and after each change of the store follows the
// change: learned scripts and keys make scripts owned, a dropped watched
// script stops being watched, a key replaces the watch.
TEST_F(SpkmLegacyKeys, OwnershipFollowsEachChange)
{
    // The steps below build on one another in this single wallet, and none of them can be moved
    // without changing the expectations of those that follow.
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST);
    CKey a, b, foreign;
    a.GenerateFresh(true);
    b.GenerateFresh(true);
    foreign.GenerateFresh(true);
    // One signature of two is enough to spend, but ownership asks for both keys: with key a alone
    // the wrapped script is still not owned, and it becomes spendable when key b is added.
    const CScript multisig = MultisigScriptFor(1, {a.GetPubKey(), b.GetPubKey()});
    const CScript p2sh_multisig = ScriptForDestination(ScriptHashOf(multisig));
    const CScript p2wpkh_a = ScriptForDestination(WitnessV0KeyHash(a.GetPubKey().GetID()));
    // A witness program wrapped in a script hash. It becomes owned together with the bare program
    // when key a arrives, without an explicit AddCScript.
    const CScript p2sh_p2wpkh_a = ScriptForDestination(ScriptHashOf(p2wpkh_a));
    const CScript watched = ScriptForDestination(PKHash(foreign.GetPubKey()));
    const std::vector<CScript> scripts{p2sh_multisig, p2wpkh_a, p2sh_p2wpkh_a, watched};

    // One change to the store and the ownership of all the scripts after it. The expected list
    // must have an entry for each script, as both are read with the same index.
    struct Step {
        const char* name;
        std::function<bool()> change;
        std::vector<isminetype> expected; //!< per script, in the order above
    };
    // The lambdas refer to the wallet and scripts above and do nothing until the loop calls them.
    // The first step changes nothing and records the starting state.
    const std::vector<Step> steps{
        {"empty", [] { return true; }, {OWN_NONE, OWN_NONE, OWN_NONE, OWN_NONE}},
        {"watch", [&] { return w.spkm->AddWatchScript(watched, 10); }, {OWN_NONE, OWN_NONE, OWN_NONE, OWN_WATCH_ONLY}},
        {"multisig script", [&] { return w.spkm->AddCScript(multisig); }, {OWN_NONE, OWN_NONE, OWN_NONE, OWN_WATCH_ONLY}},
        // A compressed key brings its witness program, bare and wrapped.
        {"key a", [&] { return w.spkm->AddKey(a); }, {OWN_NONE, OWN_SPENDABLE, OWN_SPENDABLE, OWN_WATCH_ONLY}},
        {"key b", [&] { return w.spkm->AddKey(b); }, {OWN_SPENDABLE, OWN_SPENDABLE, OWN_SPENDABLE, OWN_WATCH_ONLY}},
        {"drop watch", [&] { return w.spkm->DropWatchOnlyScript(watched); }, {OWN_SPENDABLE, OWN_SPENDABLE, OWN_SPENDABLE, OWN_NONE}},
        {"watch again", [&] { return w.spkm->AddWatchScript(watched, 10); }, {OWN_SPENDABLE, OWN_SPENDABLE, OWN_SPENDABLE, OWN_WATCH_ONLY}},
        {"foreign key", [&] { return w.spkm->AddKey(foreign); }, {OWN_SPENDABLE, OWN_SPENDABLE, OWN_SPENDABLE, OWN_SPENDABLE}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // A change that fails ends the test, since the remaining expectations assume that it took
        // place.
        ASSERT_TRUE(step.change());
        for (size_t i = 0; i < scripts.size(); ++i) {
            // Asked twice: the second answer may come from what the first found.
            EXPECT_EQ(w.spkm->IsMine(DestinationAddr{scripts[i]}), step.expected[i]) << i;
            // An answer kept from an earlier question must not outlive a change. Because each
            // script is asked about in each step, a stale one shows up in the step right after the
            // change.
            EXPECT_EQ(w.spkm->IsMine(DestinationAddr{scripts[i]}), step.expected[i]) << i;
        }
    }
}

// A script above the size limit does not make the load fail: LoadCScript returns true for both
// sizes, but only the one of 520 bytes is kept. The one of 521 bytes leaves a warning in the log.
TEST_F(SpkmLegacyKeys, RedeemScriptSizeLimitOnLoad)
{
    LegacyWallet& w = NewWallet();
    for (const size_t size : {size_t{520}, size_t{521}}) {
        SCOPED_TRACE(size);
        const std::vector<unsigned char> bytes(size, OP_NOP);
        const CScript script(bytes.begin(), bytes.end());
        EXPECT_TRUE(w.spkm->LoadCScript(script));
        EXPECT_EQ(w.spkm->HasScript(ScriptId(script)), size == 520);
    }
    bool warned = false;
    // Looks for a part of the line, so whatever the log puts around the message does not matter,
    // and keeps the result once any line matched.
    for (const std::string& line : m_log.Lines()) warned |= line.find("LoadCScript: Warning: This wallet contains a redeemScript of size 521 which exceeds maximum size 520") != std::string::npos;
    EXPECT_TRUE(warned);
}

// The earliest key time follows the oldest time given to an import or a watched script. A watched
// script without a time counts as 1, and of 7000 and 6000 the later call with the smaller value
// wins.
TEST_F(SpkmLegacyKeys, EarliestKeyTime)
{
    struct Case {
        const char* name;
        std::function<void(LegacyScriptPubKeyMan&)> action;
        int64_t expected;
    };
    const CScript script = CScript() << OP_TRUE;
    const std::vector<Case> cases{
        {"redeem scripts at time 0", [&](LegacyScriptPubKeyMan& s) { s.ImportRedeemScripts({script}, 0); }, 0},
        {"redeem scripts at time 1", [&](LegacyScriptPubKeyMan& s) { s.ImportRedeemScripts({script}, 1); }, 1},
        {"redeem scripts at a time", [&](LegacyScriptPubKeyMan& s) { s.ImportRedeemScripts({script}, 5000); }, 5000},
        {"watch script without a time", [&](LegacyScriptPubKeyMan& s) { s.AddWatchScript(script); }, 1},
        {"two watch times", [&](LegacyScriptPubKeyMan& s) { s.AddWatchScript(script, 7000); s.AddWatchScript(CScript() << OP_2, 6000); }, 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time is a minimum over all that the wallet was given, so a shared wallet would carry
        // the value 0 of the first case into all the others.
        LegacyWallet& w = NewWallet();
        c.action(*w.spkm);
        EXPECT_EQ(w.spkm->EarliestKeyTime(), c.expected);
    }
}

// Separates a script that is known in memory from one that is written to the database. A
// compressed key brings the first by itself; the record appears only when the key is learned for a
// segwit output type.
TEST_F(SpkmLegacyKeys, LearnedScriptsByKeyAndOutputType)
{
    struct Case {
        bool compressed;
        OutputType type;
        bool learned;
    };
    const std::vector<Case> cases{
        {true, OutputType::BECH32, true},
        {true, OutputType::P2SH_SEGWIT, true},
        {true, OutputType::LEGACY, false},
        {true, OutputType::MWEB, false},
        {false, OutputType::BECH32, false},
    };
    // One wallet serves all the cases. That works because each case makes a new key, and so looks
    // for the record of a script no other case can have written.
    LegacyWallet& w = NewWallet(0, 10500);
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatOutputType(c.type) + (c.compressed ? " compressed" : " uncompressed"));
        CKey key;
        key.GenerateFresh(c.compressed);
        ASSERT_TRUE(w.spkm->AddKey(key));
        const CScript witprog = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey().GetID()));
        // Taken after the key was added, so the script that came with a compressed key is already
        // counted and learning must not raise the number.
        const size_t before = w.spkm->ListScriptIds().size();
        w.spkm->LearnRelatedScripts(key.GetPubKey(), c.type);
        // The implicit witness script of a compressed key is in memory already; learning writes it.
        EXPECT_EQ(w.spkm->ListScriptIds().size(), before);
        // The file records are keyed by serialized bytes, so the record name and the script ID are
        // serialized together to form the same key as in the database.
        const bool stored = FileRecords().count(Ser(std::make_pair(DBKeys::CSCRIPT, ScriptId(witprog)))) > 0;
        EXPECT_EQ(stored, c.learned);
    }
}

// Sets ownership against solvability for one script of each kind. The two are separate answers:
// bare multisig of own keys can be solved but is not owned, and an address the wallet has no link
// to is neither.
TEST_F(SpkmLegacyKeys, Ownership)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    CKey own, own2, foreign, stranger, uncompressed;
    // This key is never given to the wallet in any form, so its script stands for a plain unknown
    // output.
    stranger.GenerateFresh(true);
    own.GenerateFresh(true);
    own2.GenerateFresh(true);
    foreign.GenerateFresh(true);
    uncompressed.GenerateFresh(false);
    for (const CKey* k : {&own, &own2, &uncompressed}) ASSERT_TRUE(w.spkm->AddKey(*k));

    const CScript multisig = MultisigScriptFor(1, {own.GetPubKey(), own2.GetPubKey()});
    // Nothing is learned for own2, so this script is owned only through what adding the compressed
    // key brought along, in contrast to the learned one below.
    const CScript p2wpkh_implicit = ScriptForDestination(WitnessV0KeyHash(own2.GetPubKey().GetID()));
    const CScript p2wpkh_learned = ScriptForDestination(WitnessV0KeyHash(own.GetPubKey().GetID()));
    w.spkm->LearnRelatedScripts(own.GetPubKey(), OutputType::BECH32);
    const CScript p2wpkh_uncompressed = ScriptForDestination(WitnessV0KeyHash(uncompressed.GetPubKey().GetID()));
    // The script is added on purpose, so that the refusal to own it cannot be explained by the
    // wallet not knowing it.
    ASSERT_TRUE(w.spkm->AddCScript(p2wpkh_uncompressed));
    const CScript p2sh_multisig = ScriptForDestination(ScriptHashOf(multisig));
    ASSERT_TRUE(w.spkm->AddCScript(multisig));
    // A script hash whose redeem script is itself a script hash. Both inner scripts are added, so
    // the store has everything, and the nesting alone makes it not owned.
    const CScript p2sh_p2sh = ScriptForDestination(ScriptHashOf(p2sh_multisig));
    ASSERT_TRUE(w.spkm->AddCScript(p2sh_multisig));
    const CScript watched_foreign = ScriptForDestination(PKHash(foreign.GetPubKey()));
    ASSERT_TRUE(w.spkm->AddWatchScript(watched_foreign, 10));

    // The wallet's stealth address, and the same spend key under another scan key.
    CTxDestination mweb_dest;
    std::string error;
    ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::MWEB, mweb_dest, error)) << error;
    const StealthAddress own_stealth = std::get<StealthAddress>(mweb_dest);
    // Keeps the wallet's spend key and replaces the scan key by the public key of the secret 7.
    // Matching the spend key alone would wrongly accept this address.
    const StealthAddress other_scan(PublicKeyFromSecret(SecretKey(BigInt<32>::ValueOf(7))), own_stealth.B());

    struct Case {
        const char* name;
        DestinationAddr address;
        isminetype expected;
        bool solvable; //!< CanSolveScript
    };
    // The watched foreign script counts as solvable although the wallet was never given its key.
    // The stranger's script, of the same form but not watched, does not.
    const std::vector<Case> cases{
        {"p2pkh", ScriptForDestination(PKHash(own.GetPubKey())), OWN_SPENDABLE, true},
        {"p2pk", RawPubKeyScript(own.GetPubKey()), OWN_SPENDABLE, true},
        {"p2pkh uncompressed", ScriptForDestination(PKHash(uncompressed.GetPubKey())), OWN_SPENDABLE, true},
        {"p2wpkh learned", p2wpkh_learned, OWN_SPENDABLE, true},
        // A compressed key brings its witness program script along.
        {"p2wpkh implicit", p2wpkh_implicit, OWN_SPENDABLE, true},
        // Not owned, though the dummy signer finds the key.
        {"p2wpkh of an uncompressed key", p2wpkh_uncompressed, OWN_NONE, true},
        // Bare multisig is never owned, though its keys can sign it.
        {"bare multisig of own keys", multisig, OWN_NONE, true},
        {"p2sh multisig of own keys", p2sh_multisig, OWN_SPENDABLE, true},
        {"p2sh inside p2sh", p2sh_p2sh, OWN_NONE, true},
        {"foreign p2pkh", ScriptForDestination(PKHash(stranger.GetPubKey())), OWN_NONE, false},
        {"watched foreign p2pkh", watched_foreign, OWN_WATCH_ONLY, true},
        {"own stealth address", own_stealth, OWN_SPENDABLE, true},
        {"own spend key, other scan key", other_scan, OWN_NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(w.spkm->IsMine(c.address), c.expected);
        // A new object for each case, so that signature data gathered for one address cannot help
        // to solve the next.
        SignatureData sigdata;
        EXPECT_EQ(w.spkm->CanSolveScript(c.address, sigdata), c.solvable);
    }

    // Watching the bare multisig makes it watch-only.
    ASSERT_TRUE(w.spkm->AddWatchScript(multisig, 10));
    // Done after the loop, because the table expects this same script to be not owned while it is
    // not watched. The keys are still there, but the result is watch-only, not spendable.
    EXPECT_EQ(w.spkm->IsMine(DestinationAddr{multisig}), OWN_WATCH_ONLY);
}

// Messages can be signed only with a private key in the store, and the provider handed out for
// solving must reveal public data alone.
TEST_F(SpkmLegacyKeys, MessageSigningAndSolvingProvider)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::LEGACY, dest, error));
    const PKHash pkhash = std::get<PKHash>(dest);
    std::string signature;
    EXPECT_EQ(w.spkm->SignMessageForDestination("hello", pkhash, signature), SigningResult::NO_ERROR);
    // The check has only the address, the signature and the text to go by, so it also proves that
    // the key behind the address did the signing.
    EXPECT_EQ(VerifyTextMessage(DestinationToString(dest), signature, "hello"), MessageCheckResult::VALID);

    CKey foreign;
    foreign.GenerateFresh(true);
    ASSERT_TRUE(w.spkm->AddWatchScript(ScriptForDestination(PKHash(foreign.GetPubKey())), 10));
    // Watching the script makes it known but adds no private key, and signing has to report that
    // instead of giving a signature.
    EXPECT_EQ(w.spkm->SignMessageForDestination("hello", PKHash(foreign.GetPubKey()), signature), SigningResult::KEY_UNAVAILABLE);

    // The solving provider knows public keys and origins but never gives out a private key.
    const auto provider = w.spkm->MakeSolvingProvider(DestinationAddr{dest});
    CPubKey pubkey;
    CKey key;
    // The key ID and the address hold the same hash of the public key, so the one can be built
    // from the other's bytes.
    EXPECT_TRUE(provider->LookupPubKey(CKeyID(pkhash.GetHash()), pubkey));
    EXPECT_FALSE(provider->LookupKey(CKeyID(pkhash.GetHash()), key));
    EXPECT_FALSE(provider->HasKey(CKeyID(pkhash.GetHash())));
    KeyOriginInfo origin;
    EXPECT_TRUE(provider->LookupKeyOrigin(CKeyID(pkhash.GetHash()), origin));
    // The first key handed out by the new wallet is m/0'/0'/0', which is three times the bare
    // hardened bit.
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{H, H, H}));
    EXPECT_EQ(w.spkm->ManagerId(), uint256::ONE);
}

// Runs the three import calls on one wallet: public keys, private keys and output scripts. The
// numbers build up from one call to the next, and the imported public key is taken from the pool
// after a reopen.
TEST_F(SpkmLegacyKeys, Imports)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    CKey watched_key, private_key, stranger;
    watched_key.GenerateFresh(true);
    private_key.GenerateFresh(true);
    stranger.GenerateFresh(true);
    const CPubKey pub = watched_key.GetPubKey();
    KeyOriginInfo origin;
    origin.fingerprint[0] = 0xab;
    // The step 44' and the plain step 7. The import turns them into the key path "m/44'/7", which
    // is what the metadata must show.
    origin.path = {H | 44, 7};

    // A public key with its origin goes to the change pool, watched as bare pay-to-pubkey.
    ASSERT_TRUE(w.spkm->ImportPublicKeys({pub.GetID()}, {{pub.GetID(), pub}}, {{pub.GetID(), {pub, origin}}}, true, true, 1234));
    EXPECT_EQ(w.spkm->IsMine(DestinationAddr{RawPubKeyScript(pub)}), OWN_WATCH_ONLY);
    EXPECT_EQ(w.spkm->PoolSets()[1].size(), 1u);
    auto meta = w.spkm->FindKeyMetadata(PKHash(pub));
    ASSERT_TRUE(meta);
    // The creation time is the timestamp passed with the import. It is also the first time the
    // wallet has to go by, so the earliest key time below has the same value.
    EXPECT_EQ(meta->nCreated, 1234);
    EXPECT_EQ(meta->hdKeypath, "m/44'/7");
    EXPECT_EQ(meta->origin.path, origin.path);
    EXPECT_EQ(w.spkm->EarliestKeyTime(), 1234);
    // Known keys are skipped.
    ASSERT_TRUE(w.spkm->ImportPublicKeys({pub.GetID()}, {{pub.GetID(), pub}}, {}, true, true, 1));
    EXPECT_TRUE(m_log.Contains("[test wallet] Already have pubkey " + PubHex(pub) + ", skipping\n"));
    // The pool entry must not be doubled by the second import, which reports success all the same.
    EXPECT_EQ(w.spkm->PoolSets()[1].size(), 1u);

    ASSERT_TRUE(w.spkm->ImportPrivKeys({{private_key.GetPubKey().GetID(), private_key}}, 1000));
    ASSERT_TRUE(w.spkm->ImportPrivKeys({{private_key.GetPubKey().GetID(), private_key}}, 1000));
    // The second import of the same private key returns true and says in the log that it skipped
    // the key, so a caller cannot tell the two apart by the result.
    EXPECT_TRUE(m_log.Contains("[test wallet] Already have key with pubkey " + PubHex(private_key.GetPubKey()) + ", skipping\n"));
    // The smaller of 1234 and 1000. The repeated public key import came with the time 1, and the
    // value here shows that a skipped key does not lower the earliest time.
    EXPECT_EQ(w.spkm->EarliestKeyTime(), 1000);

    // Output scripts: a stealth address is never watched, an owned script with solving data is not re-added.
    CTxDestination mweb;
    std::string error;
    ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::MWEB, mweb, error)) << error;
    const CScript foreign = ScriptForDestination(PKHash(stranger.GetPubKey()));
    const CScript owned = ScriptForDestination(PKHash(private_key.GetPubKey()));
    // Counted just before the call, since the public key import already left a watched script
    // behind.
    const size_t watched_before = w.spkm->GetWatchOnly().size();
    ASSERT_TRUE(w.spkm->ImportOutputScripts({DestinationAddr{mweb}, DestinationAddr{foreign}, DestinationAddr{owned}}, true, 50));
    // Three scripts go in and one is added: the stealth address cannot be watched, and the script
    // of the imported private key is already owned.
    EXPECT_EQ(w.spkm->GetWatchOnly().size(), watched_before + 1);
    EXPECT_TRUE(w.spkm->IsWatchedScript(foreign));
    EXPECT_FALSE(w.spkm->IsWatchedScript(owned));

    // After reopening, the imported public key is handed out as change.
    LegacyWallet& r = Reopen();
    CTxDestination dest;
    int64_t index;
    CKeyPool entry;
    ASSERT_TRUE(r.spkm->ReserveNewDestination(OutputType::LEGACY, true, dest, index, entry));
    // The change pool was empty before the import, so the imported key is its first entry and is
    // the one reserved.
    EXPECT_EQ(entry.vchPubKey, pub);
    EXPECT_TRUE(entry.fChange);
    // The import watched the bare pay-to-pubkey script only. The address made here pays to the
    // hash of the same key, which is a different script, so the wallet does not own it.
    EXPECT_EQ(r.spkm->IsMine(DestinationAddr{dest}), OWN_NONE);
    EXPECT_EQ(r.spkm->FindKeyMetadata(PKHash(pub))->hdKeypath, "m/44'/7");
}

// Fills a transaction with one input of the wallet, one with no data about its output and one of a
// stranger, and compares the result, the number of inputs counted and whether the first input was
// completed.
TEST_F(SpkmLegacyKeys, FillPartialTransaction)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    CTxDestination own;
    std::string error;
    ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::BECH32, own, error)) << error;
    CKey stranger;
    stranger.GenerateFresh(true);

    CMutableTransaction tx;
    // The three inputs spend outputs 0, 1 and 2 of the same previous transaction. The index of the
    // last one matters in the final case.
    for (uint32_t i = 0; i < 3; ++i) tx.vin.emplace_back(uint256::ONE, i);
    tx.vout.emplace_back(1000, ScriptForDestination(own));
    // Builds the transaction data afresh on each call, because filling and signing write into it.
    const auto make_psbt = [&] {
        PartiallySignedTransaction psbt(tx);
        psbt.inputs[0].witness_utxo = CTxOut(5000, ScriptForDestination(own));
        // Input 1 says nothing about the output it spends.
        psbt.inputs[2].witness_utxo = CTxOut(5000, ScriptForDestination(PKHash(stranger.GetPubKey())));
        return psbt;
    };

    struct Case {
        const char* name;
        bool sign;
        // May be empty, in which case the data is used as built; the loop tests for that, as
        // calling an empty function would throw.
        std::function<void(PartiallySignedTransaction&)> change;
        TransactionError result;
        // Without signing, inputs 0 and 2 are counted and input 1 is skipped, which gives 2. With
        // signing, only the input the wallet completes counts, which gives 1.
        int counted;
        // Whether input 0 carries final data afterwards. The last case returns an error and still
        // has it set: work done on inputs before the failing one stays in the data.
        bool first_final;
    };
    const std::vector<Case> cases{
        {"not signing counts every input that is not skipped", false, {}, TransactionError::OK, 2, false},
        {"signing completes the wallet's input", true, {}, TransactionError::OK, 1, true},
        {"another sighash type stored", true, [](PartiallySignedTransaction& p) { p.inputs[0].sighash_type = 3; }, TransactionError::SIGHASH_MISMATCH, 0, false},
        {"previous output index beyond the previous transaction", true, [&](PartiallySignedTransaction& p) {
             // The previous transaction gets a single output, at index 0, while input 2 spends
             // index 2. The lookup therefore goes past the end, and only after input 0 was already
             // signed.
             CMutableTransaction prev;
             prev.vout.emplace_back(5000, ScriptForDestination(own));
             p.inputs[2].non_witness_utxo = MakeTransactionRef(std::move(prev));
         }, TransactionError::MISSING_INPUTS, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PartiallySignedTransaction psbt = make_psbt();
        if (c.change) c.change(psbt);
        // A value the call cannot leave by counting, so the expected 0 of the mismatch case proves
        // that the counter was written even though the call failed.
        int counted = -1;
        // Asks for sighash type 1. The case that stores 3 in the first input disagrees with it and
        // ends there, before anything is counted or signed.
        EXPECT_EQ(w.spkm->FillPartialTransaction(psbt, 1, c.sign, false, &counted), c.result);
        EXPECT_EQ(counted, c.counted);
        EXPECT_EQ(PSBTInputHasFinalData(psbt.inputs[0]), c.first_final);
    }
}

// Setting up a blank wallet gives it a seed, a keychain and filled pools, and clears the blank
// flag. A second call is refused unless it is forced, and a forced one replaces the seed.
TEST_F(SpkmLegacyKeys, SetupKeyGeneration)
{
    LegacyWallet& w = NewWallet(WALLET_FLAG_BLANK_WALLET, FEATURE_LEVEL_LATEST);
    // The target must be set before the setup call, which fills the pools itself; the sizes of 3
    // below come from here.
    w.storage->m_options.keypool_size = 3;
    EXPECT_FALSE(w.spkm->CanMakeKeys());
    ASSERT_TRUE(w.spkm->SetupKeyGeneration(false));
    EXPECT_FALSE(w.storage->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    EXPECT_TRUE(w.spkm->HasHDSeed());
    ASSERT_TRUE(w.spkm->MWEBKeychain());
    EXPECT_EQ(PoolSizesOf(*w.spkm), (std::vector<size_t>{3, 3, 0, 3}));
    // A copy, not a reference, because the chain record it is read from is overwritten by the
    // forced setup.
    const CKeyID first_seed = w.spkm->GetHDChain().seed_id;

    // Keys can be made already: nothing changes unless forced.
    EXPECT_FALSE(w.spkm->SetupKeyGeneration(false));
    EXPECT_EQ(w.spkm->GetHDChain().seed_id, first_seed);
    ASSERT_TRUE(w.spkm->SetupKeyGeneration(true));
    EXPECT_NE(w.spkm->GetHDChain().seed_id, first_seed);
    // Each filled pool is back at 3 and has not grown to 6, so the forced setup does not pile the
    // new seed's keys on top of a full pool.
    EXPECT_EQ(PoolSizesOf(*w.spkm), (std::vector<size_t>{3, 3, 0, 3}));

    LegacyWallet& r = Reopen();
    EXPECT_FALSE(r.storage->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));
    // The seed in the database must be the replacement; finding the first one again would mean the
    // forced change was held in memory only.
    EXPECT_NE(r.spkm->GetHDChain().seed_id, first_seed);
    EXPECT_EQ(PoolSizesOf(*r.spkm), (std::vector<size_t>{3, 3, 0, 3}));
}

// Origins missing from older metadata are rebuilt from the stored key path and the seed. The entry
// is put back into its older form by hand, upgraded, and looked at again after a reopen.
TEST_F(SpkmLegacyKeys, UpgradeKeyOriginsFromStoredPaths)
{
    LegacyWallet& w = NewWallet();
    const CPubKey seed = InstallFixedSeed(w);
    ASSERT_TRUE(w.spkm->TopUp(2));
    const CPubKey key = PubFromHex(KNOWN_KEYS[1].pubkey); // m/0'/0'/1'

    // Metadata as an older wallet stored it: a key path, no origin.
    CKeyMetadata old_meta(500);
    old_meta.nVersion = CKeyMetadata::VERSION_WITH_HDDATA;
    old_meta.hdKeypath = "m/0'/0'/1'";
    // The upgrade needs the seed to work out the master fingerprint, and this ID is the entry's
    // only link to it.
    old_meta.seed_id = seed.GetID();
    w.spkm->LoadKeyMeta(key.GetID(), old_meta);
    // Makes sure that the older form really replaced the entry written at derivation, which had an
    // origin. Otherwise the checks after the upgrade would pass without it doing anything.
    ASSERT_FALSE(w.spkm->FindKeyMetadata(PKHash(key))->fHasOrigin);

    w.spkm->UpgradeKeyOrigins();
    const auto meta = w.spkm->FindKeyMetadata(PKHash(key));
    EXPECT_TRUE(meta->fHasOrigin);
    EXPECT_EQ(meta->nVersion, int{CKeyMetadata::VERSION_WITH_KEY_ORIGIN});
    EXPECT_EQ(meta->origin.path, (std::vector<uint32_t>{H, H, H | 1}));
    EXPECT_EQ(BytesToHex(Span<const unsigned char>(meta->origin.fingerprint, 4)), KNOWN_FINGERPRINT);
    // The upgrade was written.
    LegacyWallet& r = Reopen();
    EXPECT_TRUE(r.spkm->FindKeyMetadata(PKHash(key))->fHasOrigin);

    // A stored path that does not parse stops the upgrade.
    old_meta.hdKeypath = "m/0'/zero'";
    // The entry again has no origin, so the upgrade has to read its path. The step "zero'" is not
    // a number, and the call throws instead of leaving the entry out.
    r.spkm->LoadKeyMeta(key.GetID(), old_meta);
    EXPECT_THROW(r.spkm->UpgradeKeyOrigins(), std::runtime_error);
}

// KeysMatchSecrets gets many pairs at once and must notice a single wrong public key at any place,
// not just in the first pair. An empty list counts as a match.
TEST_F(SpkmLegacyKeys, CombinedKeyCheckFindsAnyWrongPublicKey)
{
    constexpr size_t N = 40;
    std::vector<CKey> secrets(N);
    std::vector<CPubKey> right(N);
    for (size_t i = 0; i < N; ++i) {
        secrets[i].GenerateFresh(true);
        right[i] = secrets[i].GetPubKey();
    }
    CKey other;
    other.GenerateFresh(true);
    CKey uncompressed;
    // The same secret as key 5 in the other form: the point is equal, but the serialized key and
    // so the key ID differ, and the check has to treat that as a mismatch.
    uncompressed.Set(secrets[5].begin(), secrets[5].end(), false);
    CKey first_uncompressed;
    first_uncompressed.Set(secrets[0].begin(), secrets[0].end(), false);

    struct Case {
        const char* name;
        size_t size;
        // Alters the public keys only; the secrets stay as they are. It works on a copy cut to the
        // case's size, so the positions it touches must lie below that size.
        std::function<void(std::vector<CPubKey>&)> change;
        bool match;
    };
    // The swap of keys 3 and 30 leaves the plain sum of all public keys unchanged, so a check that
    // merely adds them up would miss it. The negated keys do the same for a check that looks at
    // the x coordinate alone.
    const std::vector<Case> cases{
        {"empty", 0, [](std::vector<CPubKey>&) {}, true},
        {"one right key", 1, [](std::vector<CPubKey>&) {}, true},
        {"one wrong key", 1, [&](std::vector<CPubKey>& p) { p[0] = other.GetPubKey(); }, false},
        {"one key negated", 1, [](std::vector<CPubKey>& p) {
             // The first byte of a compressed key gives the parity of y. Flipping its lowest bit
             // turns 02 into 03 or back, which names the negated point, still a valid key.
             std::vector<unsigned char> bytes(p[0].begin(), p[0].end());
             bytes[0] ^= 1;
             p[0] = CPubKey(bytes.begin(), bytes.end());
         }, false},
        {"one key in the other compression", 1, [&](std::vector<CPubKey>& p) { p[0] = first_uncompressed.GetPubKey(); }, false},
        {"one invalid key", 1, [](std::vector<CPubKey>& p) { p[0] = CPubKey(); }, false},
        {"all right", N, [](std::vector<CPubKey>&) {}, true},
        {"the first key wrong", N, [&](std::vector<CPubKey>& p) { p[0] = other.GetPubKey(); }, false},
        {"a later key wrong", N, [&](std::vector<CPubKey>& p) { p[17] = other.GetPubKey(); }, false},
        {"two later keys swapped", N, [](std::vector<CPubKey>& p) { std::swap(p[3], p[30]); }, false},
        {"a key negated", N, [](std::vector<CPubKey>& p) {
             std::vector<unsigned char> bytes(p[9].begin(), p[9].end());
             bytes[0] ^= 1; // 02 <-> 03: the same x, the other y
             p[9] = CPubKey(bytes.begin(), bytes.end());
         }, false},
        {"a key in the other compression", N, [&](std::vector<CPubKey>& p) { p[5] = uncompressed.GetPubKey(); }, false},
        {"an invalid key", N, [](std::vector<CPubKey>& p) { p[11] = CPubKey(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CPubKey> pubkeys(right.begin(), right.begin() + c.size);
        c.change(pubkeys);
        std::vector<std::pair<const CKey*, const CPubKey*>> pairs;
        // The pairs hold pointers into the two vectors, so neither may be resized or destroyed
        // before the check below has run.
        for (size_t i = 0; i < c.size; ++i) pairs.emplace_back(&secrets[i], &pubkeys[i]);
        EXPECT_EQ(KeysMatchSecrets(pairs), c.match);
    }
    // A pair of a wallet without compressed keys passes alone.
    const CPubKey full = uncompressed.GetPubKey();
    EXPECT_TRUE(KeysMatchSecrets({{&uncompressed, &full}}));
}

// The chain keys a manager keeps between calls derive what the seed derives afresh: the same keys, paths and
// records, across calls that each take and refill one key, and across a change of seed.
TEST_F(SpkmLegacyKeys, KeptChainKeysDeriveWhatTheSeedDerives)
{
    // Creation times go into the records: both runs write them at the same time.
    SetMockTime(1700000000);
    // The second seed is computed from a fixed text. A random one would differ between the two
    // runs, and then neither their addresses nor their records could be compared.
    const auto second_seed = [] {
        const std::string text = "vorn keychain second seed";
        unsigned char bytes[CDigestSHA256::OUTPUT_SIZE];
        CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finish(bytes);
        CKey key;
        key.Set(bytes, bytes + sizeof(bytes), true);
        return key;
    };
    // What one run leaves behind: the scripts handed out in order, the path and seed of each, and
    // the database records at the end.
    struct Run {
        std::vector<CScript> addresses;
        std::vector<std::string> paths;
        Records records;
    };
    // Plays the same sequence on a new wallet. With forget set, the kept chain keys are dropped
    // before each derivation, so every key is derived again from the seed.
    const auto run = [&](bool forget) {
        Run out;
        LegacyWallet& w = NewWallet();
        w.storage->m_options.keypool_size = 3;
        InstallFixedSeed(w);
        EXPECT_TRUE(w.spkm->TopUp());
        // Takes one address and refills the pool. Forgetting comes before both halves, since
        // either of them may derive. A failed ASSERT leaves only this lambda, and the run would
        // then end up with fewer than its twelve addresses.
        const auto step = [&](OutputType type) {
            if (forget) w.spkm->ForgetChainKeys();
            CTxDestination dest;
            std::string error;
            ASSERT_TRUE(w.spkm->GetNewDestination(type, dest, error)) << error;
            out.addresses.push_back(ScriptForDestination(dest));
            if (forget) w.spkm->ForgetChainKeys();
            ASSERT_TRUE(w.spkm->TopUp());
        };
        for (int i = 0; i < 6; ++i) step(i % 2 ? OutputType::LEGACY : OutputType::BECH32);
        // The change of seed is where a kept key would do harm: chain keys of the first seed used
        // from here on would give addresses that the new seed does not derive.
        w.spkm->InstallHDSeed(w.spkm->DeriveNewSeed(second_seed()));
        for (int i = 0; i < 6; ++i) step(OutputType::BECH32);
        // Runs after the change of seed, so it also shows that the metadata of the first seed's
        // keys can still be found.
        for (const CScript& script : out.addresses) {
            CTxDestination dest;
            EXPECT_TRUE(DestinationFromScript(script, dest));
            const auto meta = w.spkm->FindKeyMetadata(dest);
            // Path and seed ID are joined by a space, which does not occur in a path, so the seed
            // part can be cut off again at the first space.
            out.paths.push_back(meta ? meta->hdKeypath + " " + IdHex(meta->seed_id) : "none");
        }
        out.records = FileRecords();
        return out;
    };
    const Run kept = run(false);
    const Run afresh = run(true);
    // Returns to the real clock before the comparisons, because a failed ASSERT below would leave
    // the test early and later tests would then run with the fixed time.
    SetMockTime(0);
    EXPECT_EQ(kept.addresses, afresh.addresses);
    EXPECT_EQ(kept.paths, afresh.paths);
    // The second seed's keys are its own.
    ASSERT_EQ(kept.paths.size(), 12u);
    // Compares the seed part of the first and the last address. Without this, two runs that both
    // went on with the old seed would agree with each other and pass.
    EXPECT_NE(kept.paths.back().substr(kept.paths.back().find(' ')), kept.paths.front().substr(kept.paths.front().find(' ')));
    ASSERT_EQ(kept.records.size(), afresh.records.size());
    size_t differing = 0;
    // The sizes are equal at this point, so finding each record of the first run in the second
    // with the same value is enough; there is no room for an extra one on the other side.
    for (const auto& [key, value] : kept.records) {
        const auto it = afresh.records.find(key);
        if (it == afresh.records.end() || it->second != value) ++differing;
    }
    EXPECT_EQ(differing, 0u) << "records differ between kept and fresh chain keys";
}
