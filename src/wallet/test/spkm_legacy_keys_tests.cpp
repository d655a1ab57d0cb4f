// The legacy key manager's keys: derivation from a fixed seed against values
// computed by an independent BIP32/BLAKE3 implementation (python3 hmac,
// hashlib, ecdsa and b3sum), key metadata and origins, the key store with
// watch-only entries and scripts, and the MWEB keychain made from the seed.
#include <wallet/test/spkm_legacy_test.h>

#include <key_io.h>
#include <mw/crypto/PublicKeys.h>
#include <script/sign.h>
#include <util/bip32.h>
#include <util/message.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

constexpr uint32_t H = 0x80000000;

struct KnownKey {
    const char* path;   //!< hdKeypath
    const char* secret; //!< 32 secret bytes
    const char* pubkey; //!< compressed public key
};

// Seed key 0x01..0x20; master fingerprint 5bf9f809.
const std::vector<KnownKey> KNOWN_KEYS{
    {"m/0'/0'/0'", "76b2d2d3d5a228e60d95875e13eab012a40a96ed461e67b6183a8975ae6425c4", "03d55ed847b792e3e3d353b08fc66672d3bd0b1f0e65c636133267e24dd15d657d"},
    {"m/0'/0'/1'", "e5f90536858c651042069a552a1ac30ada81755c234637944302d3cba7a299bc", "02e4c839e47fa3731053ace4c93c86e4fca8a9071854d3b6abb85650d96b26c8ad"},
    {"m/0'/0'/2'", "6d2b9c59ee36e463b7c5e420d1a8760e29ab7ece086f92fec0196f77ddacf4d1", "033b1a126964209b19059ada977a9efcdf88a9ddfec6bcdd2150b2aeed362def52"},
    {"m/0'/0'/5'", "4b4cff7fa39e164605776ab0312e717276e3cfac29301ba094cdb73c27723491", "03d43953cdda8e35894755c80ceaabf90f974c45c227502257b412567c614d4293"},
    {"m/0'/1'/0'", "6c690b36dc48a2cdfd597fc665f17fa92390332547b5c67bf59557ca8af047f5", "0336e86d249cde92e9e2e575b34e17ff6e38acd553f616c998af5e65c60ae39f08"},
    {"m/0'/1'/1'", "2d9576db37af144c2435814b1175e5b13a13cf43d7da6c6530752fbb1c2de69d", "02bbdcd6e869089da040581156606e66b9afaa83e4848a0faed188898cce00f98e"},
    {"m/0'/1'/2'", "45c48e51261829d51c335858f8667d34631404dc65e86e2bb970c6bb3ede08d0", "02cb076c5b6585e8936934b895c172d2cd5185e4e737a3cede14903f27b35db806"},
    {"m/0'/1'/5'", "ced4e19a3be0288dcbcac5c4fcb95f710eef4a421cd6a419a6f2abfcf6de508e", "0324e6e57c88e4fc984a190528719a4eda10247c7ed883e84c68a386e214270546"},
    // MWEB spend keys: (m/0'/100'/1') + BLAKE3(0x41 || index LE32 || m/0'/100'/0') mod n.
    {"x/0", "4c8b66d3b25f87ed1639f607e8fededf4fb32689b0d1f014bfb0242f81bab935", "03c496956607420007dcb92cbe8c0afa3fae03108bed9441ad5018e636ef0b5c9b"},
    {"x/1", "91dc2ba619e0251f582f3ac4d37d3f4871514347f797bcbc092244e73188f46d", "034b0e013dde43c57bcd01acb1ff9f0ea8f8d7d7ef8b95cd6f4b0ea750c92bb26f"},
    {"x/2", "22e494853c222799b7e6902df0502a791bc47b4418adfd3b0e01b7676591f2f5", "02bcd0456e70f8b0720e36c2b60444dc320644271cb74d349bddbe7fff4c3bd87e"},
};
const char* const KNOWN_SCAN_SECRET = "1501007cb95f4d9f447c15ba2160872f22843e96aac7bee0ab9e0dc3cbc0a3c5"; // m/0'/100'/0'
const char* const KNOWN_FINGERPRINT = "5bf9f809";

std::vector<uint32_t> OriginPathOf(const std::string& path)
{
    if (path.rfind("x/", 0) == 0) return {uint32_t(std::stoul(path.substr(2)))};
    std::vector<uint32_t> steps;
    EXPECT_TRUE(ParseDerivationPath(path, steps));
    return steps;
}

class SpkmLegacyKeys : public SpkmLegacyFixture
{
protected:
    /** Every known key is held with its secret, metadata and origin. */
    void ExpectKnownKeys(LegacyScriptPubKeyMan& spkm, const CKeyID& seed_id)
    {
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
            EXPECT_EQ(meta->seed_id, seed_id);
            EXPECT_TRUE(meta->fHasOrigin);
            EXPECT_EQ(BytesToHex(Span<const unsigned char>(meta->origin.fingerprint, 4)), KNOWN_FINGERPRINT);
            EXPECT_EQ(meta->origin.path, OriginPathOf(known.path));
            const bool mweb = std::string(known.path).rfind("x/", 0) == 0;
            EXPECT_EQ(meta->mweb_index.has_value(), mweb);
            KeyOriginInfo origin;
            EXPECT_TRUE(spkm.LookupKeyOrigin(pubkey.GetID(), origin));
            EXPECT_EQ(origin.path, meta->origin.path);
        }
        ASSERT_TRUE(spkm.MWEBKeychain());
        EXPECT_EQ(SecretHex(spkm.MWEBKeychain()->GetScanSecret()), KNOWN_SCAN_SECRET);
        EXPECT_EQ(SecretHex(spkm.CurrentScanSecret()), KNOWN_SCAN_SECRET);
        ASSERT_TRUE(spkm.GetHDChain().mweb_scan_secret);
        EXPECT_EQ(SecretHex(*spkm.GetHDChain().mweb_scan_secret), KNOWN_SCAN_SECRET);
        EXPECT_EQ(spkm.GetHDChain().nVersion, int{CHDChain::VERSION_HD_MWEB_SCAN_SECRET});
        EXPECT_EQ(SecretHex(spkm.MWEBKeychain()->GetSpendKey(1)), KNOWN_KEYS[9].secret);
    }
};

} // namespace

TEST_F(SpkmLegacyKeys, FixedSeedDerivesKnownKeysAndKeepsThemAfterReopen)
{
    LegacyWallet& w = NewWallet();
    const CPubKey seed = InstallFixedSeed(w);
    // The keychain took MWEB indexes 0 and 1 outside the pools.
    EXPECT_EQ(w.spkm->GetHDChain().nMwebCounter, 2u);
    ASSERT_TRUE(w.spkm->TopUp(6));
    EXPECT_EQ(w.spkm->GetHDChain().nExternalCounter, 6u);
    EXPECT_EQ(w.spkm->GetHDChain().nInternalCounter, 6u);
    EXPECT_EQ(w.spkm->GetHDChain().nMwebCounter, 8u);
    ExpectKnownKeys(*w.spkm, seed.GetID());

    LegacyWallet& r = Reopen();
    EXPECT_EQ(r.spkm->GetHDChain().nMwebCounter, 8u);
    ExpectKnownKeys(*r.spkm, seed.GetID());
    // The keychain's stealth addresses are the wallet's own.
    const StealthAddress change = r.spkm->MWEBKeychain()->GetStealthAddress(0);
    EXPECT_EQ(r.spkm->IsMine(DestinationAddr{change}), OWN_SPENDABLE);
    std::optional<uint32_t> index;
    EXPECT_TRUE(r.spkm->FindMwebAddressIndex(r.spkm->MWEBKeychain()->GetStealthAddress(7), index));
    EXPECT_EQ(index, 7u);
    const auto meta7 = r.spkm->FindKeyMetadata(r.spkm->MWEBKeychain()->GetStealthAddress(7));
    ASSERT_TRUE(meta7);
    EXPECT_EQ(meta7->hdKeypath, "x/7");
    EXPECT_EQ(meta7->origin.path, std::vector<uint32_t>{7});
    EXPECT_FALSE(r.spkm->FindMwebAddressIndex(r.spkm->MWEBKeychain()->GetStealthAddress(20), index));
}

TEST_F(SpkmLegacyKeys, DerivationSkipsIndexesWhoseKeysExist)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    // The key of m/0'/0'/1' is already there (an older backup restored, say).
    CKey existing;
    const auto bytes = DecodeHexString(KNOWN_KEYS[1].secret);
    existing.Set(bytes.begin(), bytes.end(), true);
    ASSERT_TRUE(w.spkm->ImportPrivKeys({{existing.GetPubKey().GetID(), existing}}, 1));

    CPubKey first, second;
    ASSERT_TRUE(w.spkm->TakePoolKey(first, OutputType::LEGACY, false));
    ASSERT_TRUE(w.spkm->TakePoolKey(second, OutputType::LEGACY, false));
    EXPECT_EQ(PubHex(first), KNOWN_KEYS[0].pubkey);
    EXPECT_EQ(PubHex(second), KNOWN_KEYS[2].pubkey);
    EXPECT_EQ(w.spkm->FindKeyMetadata(PKHash(second))->hdKeypath, "m/0'/0'/2'");
    EXPECT_EQ(w.spkm->FindKeyMetadata(PKHash(second))->origin.path, (std::vector<uint32_t>{H, H, H | 2}));
    EXPECT_EQ(w.spkm->GetHDChain().nExternalCounter, 3u);
}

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
        LegacyWallet& w = NewWallet(0, c.version);
        InstallFixedSeed(w);
        CPubKey key;
        ASSERT_TRUE(w.spkm->TakePoolKey(key, OutputType::BECH32, c.internal));
        EXPECT_EQ(w.spkm->FindKeyMetadata(PKHash(key))->hdKeypath, c.expected_path);
    }
}

TEST_F(SpkmLegacyKeys, SeedStates)
{
    struct Case {
        const char* name;
        uint64_t flags;
        int version;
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
            EXPECT_FALSE(w.spkm->MWEBKeychain());
            EXPECT_TRUE(w.spkm->CurrentScanSecret().IsNull());
            continue;
        }
        InstallFixedSeed(w);
        EXPECT_EQ(bool(w.spkm->MWEBKeychain()), c.keychain);
        EXPECT_EQ(w.spkm->CurrentScanSecret().IsNull(), !c.keychain);
        EXPECT_EQ(w.storage->Version(), c.keychain ? FEATURE_LEVEL_LATEST : c.version);
        EXPECT_EQ(w.spkm->GetHDChain().nVersion, c.keychain ? int{CHDChain::VERSION_HD_MWEB_SCAN_SECRET} : int{CHDChain::VERSION_HD_BASE});
    }
    // Private keys disabled: no seed can be made at all.
    LegacyWallet& w = NewWallet(WALLET_FLAG_DISABLE_PRIVATE_KEYS, FEATURE_LEVEL_LATEST);
    EXPECT_THROW(w.spkm->GenerateNewSeed(), std::runtime_error);
    w.spkm->LoadMWEBKeychain();
    EXPECT_FALSE(w.spkm->MWEBKeychain());
}

TEST_F(SpkmLegacyKeys, NewSeedMovesOldChainToInactiveAndRebuildsKeychain)
{
    LegacyWallet& w = NewWallet();
    const CPubKey first = InstallFixedSeed(w);
    ASSERT_TRUE(w.spkm->TopUp(3));
    const SecretKey old_scan = w.spkm->CurrentScanSecret();
    const CPubKey second = w.spkm->GenerateNewSeed();
    w.spkm->InstallHDSeed(second);
    EXPECT_EQ(w.spkm->GetHDChain().seed_id, second.GetID());
    ASSERT_TRUE(w.spkm->GetHDChain().mweb_scan_secret);
    EXPECT_NE(*w.spkm->GetHDChain().mweb_scan_secret, old_scan);
    EXPECT_EQ(w.spkm->CurrentScanSecret(), *w.spkm->GetHDChain().mweb_scan_secret);

    // A key of the old chain seen in use extends the old chain.
    g_option_manager.OverrideOption("-keypool", "4");
    const CPubKey old_key = PubFromHex(KNOWN_KEYS[2].pubkey); // external index 2 of the first seed
    w.spkm->MarkUnusedAddresses(DestinationAddr{ScriptForDestination(PKHash(old_key))});
    EXPECT_TRUE(m_log.Contains("[test wallet] inactive seed with id " + IdHex(first.GetID()) + " added 4 external keys\n"));
    // Index 2 + 1 + target 4 = 7: the key of index 6 of the first seed now exists.
    size_t first_seed_external = 0;
    for (const CKeyID& id : w.spkm->ListKeyIds()) {
        const auto meta = w.spkm->FindKeyMetadata(PKHash(id));
        if (meta && meta->seed_id == first.GetID() && meta->hdKeypath.rfind("m/0'/0'/", 0) == 0) ++first_seed_external;
    }
    EXPECT_EQ(first_seed_external, 7u);
}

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
    EXPECT_TRUE(w.spkm->LookupWatchPubKey(pubkey.GetID(), watched));

    ASSERT_TRUE(w.spkm->AddKey(key));
    EXPECT_FALSE(w.spkm->HasWatchOnlyScripts());
    EXPECT_EQ(w.spkm->IsMine(DestinationAddr{p2pkh}), OWN_SPENDABLE);

    LegacyWallet& r = Reopen();
    EXPECT_FALSE(r.spkm->HasWatchOnlyScripts());
    EXPECT_TRUE(r.spkm->HasKey(pubkey.GetID()));
    EXPECT_EQ(r.spkm->IsMine(DestinationAddr{p2pk}), OWN_SPENDABLE);
}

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
    for (const std::string& line : m_log.Lines()) warned |= line.find("LoadCScript: Warning: This wallet contains a redeemScript of size 521 which exceeds maximum size 520") != std::string::npos;
    EXPECT_TRUE(warned);
}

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
        LegacyWallet& w = NewWallet();
        c.action(*w.spkm);
        EXPECT_EQ(w.spkm->EarliestKeyTime(), c.expected);
    }
}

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
    LegacyWallet& w = NewWallet(0, 10500);
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatOutputType(c.type) + (c.compressed ? " compressed" : " uncompressed"));
        CKey key;
        key.GenerateFresh(c.compressed);
        ASSERT_TRUE(w.spkm->AddKey(key));
        const CScript witprog = ScriptForDestination(WitnessV0KeyHash(key.GetPubKey().GetID()));
        const size_t before = w.spkm->ListScriptIds().size();
        w.spkm->LearnRelatedScripts(key.GetPubKey(), c.type);
        // The implicit witness script of a compressed key is in memory already; learning writes it.
        EXPECT_EQ(w.spkm->ListScriptIds().size(), before);
        const bool stored = FileRecords().count(Ser(std::make_pair(DBKeys::CSCRIPT, ScriptId(witprog)))) > 0;
        EXPECT_EQ(stored, c.learned);
    }
}

TEST_F(SpkmLegacyKeys, Ownership)
{
    LegacyWallet& w = NewWallet();
    InstallFixedSeed(w);
    CKey own, own2, foreign, stranger, uncompressed;
    stranger.GenerateFresh(true);
    own.GenerateFresh(true);
    own2.GenerateFresh(true);
    foreign.GenerateFresh(true);
    uncompressed.GenerateFresh(false);
    for (const CKey* k : {&own, &own2, &uncompressed}) ASSERT_TRUE(w.spkm->AddKey(*k));

    const CScript multisig = MultisigScriptFor(1, {own.GetPubKey(), own2.GetPubKey()});
    const CScript p2wpkh_implicit = ScriptForDestination(WitnessV0KeyHash(own2.GetPubKey().GetID()));
    const CScript p2wpkh_learned = ScriptForDestination(WitnessV0KeyHash(own.GetPubKey().GetID()));
    w.spkm->LearnRelatedScripts(own.GetPubKey(), OutputType::BECH32);
    const CScript p2wpkh_uncompressed = ScriptForDestination(WitnessV0KeyHash(uncompressed.GetPubKey().GetID()));
    ASSERT_TRUE(w.spkm->AddCScript(p2wpkh_uncompressed));
    const CScript p2sh_multisig = ScriptForDestination(ScriptHashOf(multisig));
    ASSERT_TRUE(w.spkm->AddCScript(multisig));
    const CScript p2sh_p2sh = ScriptForDestination(ScriptHashOf(p2sh_multisig));
    ASSERT_TRUE(w.spkm->AddCScript(p2sh_multisig));
    const CScript watched_foreign = ScriptForDestination(PKHash(foreign.GetPubKey()));
    ASSERT_TRUE(w.spkm->AddWatchScript(watched_foreign, 10));

    // The wallet's stealth address, and the same spend key under another scan key.
    CTxDestination mweb_dest;
    std::string error;
    ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::MWEB, mweb_dest, error)) << error;
    const StealthAddress own_stealth = std::get<StealthAddress>(mweb_dest);
    const StealthAddress other_scan(PublicKeyFromSecret(SecretKey(BigInt<32>::ValueOf(7))), own_stealth.B());

    struct Case {
        const char* name;
        DestinationAddr address;
        isminetype expected;
        bool solvable; //!< CanSolveScript
    };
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
        SignatureData sigdata;
        EXPECT_EQ(w.spkm->CanSolveScript(c.address, sigdata), c.solvable);
    }

    // Watching the bare multisig makes it watch-only.
    ASSERT_TRUE(w.spkm->AddWatchScript(multisig, 10));
    EXPECT_EQ(w.spkm->IsMine(DestinationAddr{multisig}), OWN_WATCH_ONLY);
}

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
    EXPECT_EQ(VerifyTextMessage(DestinationToString(dest), signature, "hello"), MessageCheckResult::VALID);

    CKey foreign;
    foreign.GenerateFresh(true);
    ASSERT_TRUE(w.spkm->AddWatchScript(ScriptForDestination(PKHash(foreign.GetPubKey())), 10));
    EXPECT_EQ(w.spkm->SignMessageForDestination("hello", PKHash(foreign.GetPubKey()), signature), SigningResult::KEY_UNAVAILABLE);

    // The solving provider knows public keys and origins but never gives out a private key.
    const auto provider = w.spkm->MakeSolvingProvider(DestinationAddr{dest});
    CPubKey pubkey;
    CKey key;
    EXPECT_TRUE(provider->LookupPubKey(CKeyID(pkhash.GetHash()), pubkey));
    EXPECT_FALSE(provider->LookupKey(CKeyID(pkhash.GetHash()), key));
    EXPECT_FALSE(provider->HasKey(CKeyID(pkhash.GetHash())));
    KeyOriginInfo origin;
    EXPECT_TRUE(provider->LookupKeyOrigin(CKeyID(pkhash.GetHash()), origin));
    EXPECT_EQ(origin.path, (std::vector<uint32_t>{H, H, H}));
    EXPECT_EQ(w.spkm->ManagerId(), uint256::ONE);
}
