// Encryption of the legacy key store: keys move to encrypted records, the
// master key is checked against them (with a damaged record among them), a
// locked store refuses keys, and the MWEB keychain follows the lock state.
#include <wallet/test/spkm_legacy_test.h>

#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

size_t CountRecords(const Records& records, const std::string& kind)
{
    size_t n = 0;
    const std::string prefix = Ser(kind);
    for (const auto& [key, value] : records) n += key.compare(0, prefix.size(), prefix) == 0;
    return n;
}

CKeyingMaterial OtherKey(const CKeyingMaterial& key)
{
    CKeyingMaterial other = key;
    other[0] ^= 1;
    return other;
}

/** Flips a byte of the "ckey" record of the key; with fix_checksum the stored checksum is made to match the damaged bytes. */
void DamageCryptedKey(LegacyWallet& w, const CKeyID& id, bool fix_checksum)
{
    CPubKey pubkey;
    ASSERT_TRUE(w.spkm->LookupPubKey(id, pubkey));
    auto batch = w.storage->WalletDatabaseRef().NewBatch();
    const auto key = std::make_pair(DBKeys::CRYPTED_KEY, pubkey);
    std::pair<std::vector<unsigned char>, uint256> value;
    ASSERT_TRUE(batch->ReadRecord(key, value));
    value.first[5] ^= 0x40;
    if (fix_checksum) value.second = Hash(value.first);
    ASSERT_TRUE(batch->WriteRecord(key, value, true));
}

class SpkmLegacyCrypt : public SpkmLegacyKindFixture
{
protected:
    /** An HD wallet with a few pool keys, encrypted; the wallet stays unlocked. */
    LegacyWallet& EncryptedWallet(CKeyingMaterial& master_key, unsigned pool = 2)
    {
        LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
        InstallFixedSeed(w);
        EXPECT_TRUE(w.spkm->TopUp(pool));
        EXPECT_TRUE(w.storage->Encrypt(*w.spkm, master_key));
        return w;
    }
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, SpkmLegacyCrypt, ::testing::Values(DatabaseKind::SQLite, DatabaseKind::BerkeleyDB), KindName);

TEST_P(SpkmLegacyCrypt, EncryptKeysThenCheckMasterKey)
{
    CKeyingMaterial master_key;
    LegacyWallet& w = EncryptedWallet(master_key);
    const size_t key_count = w.spkm->ListKeyIds().size();
    ASSERT_GT(key_count, 0u);
    const Records records = FileRecords();
    EXPECT_EQ(CountRecords(records, DBKeys::KEY), 0u);
    EXPECT_EQ(CountRecords(records, DBKeys::CRYPTED_KEY), key_count);
    // Encrypting twice is refused.
    EXPECT_FALSE(w.spkm->EncryptKeys(master_key, nullptr));

    struct Case {
        const char* name;
        bool right_key;
        bool accept_no_keys;
        bool result;
    };
    const std::vector<Case> cases{
        {"right key", true, false, true},
        {"wrong key", false, false, false},
        {"wrong key, accept no keys", false, true, false},
    };
    for (const bool reopen : {false, true}) {
        LegacyWallet& cur = reopen ? Reopen() : *m_wallet;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reopen ? " after reopen" : ""));
            EXPECT_EQ(cur.spkm->CheckDecryptionKey(c.right_key ? master_key : OtherKey(master_key), c.accept_no_keys), c.result);
        }
        EXPECT_EQ(cur.spkm->ListKeyIds().size(), key_count);
    }

    // Unlocked, every key decrypts to the one derived from the seed.
    LegacyWallet& r = *m_wallet;
    EXPECT_TRUE(r.storage->IsWalletLocked());
    CKey key;
    const CPubKey first_external = PubFromHex("03d892388642588b5a9e8f49e672fc479c6d0d8b67e42c2465e8a2242b140e6dc8");
    EXPECT_TRUE(r.spkm->HasKey(first_external.GetID()));
    EXPECT_FALSE(r.spkm->LookupKey(first_external.GetID(), key));
    ASSERT_TRUE(r.storage->Unlock(*r.spkm, master_key));
    ASSERT_TRUE(r.spkm->LookupKey(first_external.GetID(), key));
    EXPECT_EQ(KeyHex(key), "5d768a8a44791ade9e9245a188cbf101f8ae1f32d5b11a79bfd01ec6eefa69da");
}

TEST_P(SpkmLegacyCrypt, ManagerWithoutKeysAcceptsAnyKey)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
    CKeyingMaterial key(32, 7);
    EXPECT_TRUE(w.spkm->CheckDecryptionKey(key, false));
    EXPECT_TRUE(w.spkm->CheckDecryptionKey(key, true));
}

TEST_P(SpkmLegacyCrypt, DamagedEncryptedKeyRecord)
{
    struct Case {
        const char* name;
        unsigned pool;   //!< pool keys on each chain: 150 make a store whose first check runs in parallel
        size_t position; //!< of the damaged key in key-id order; past the end: the last
    };
    const std::vector<Case> cases{
        {"first key does not decrypt", 2, 0},
        {"a later key does not decrypt", 2, SIZE_MAX},
        {"many keys, the first does not decrypt", 150, 0},
        {"many keys, one in the middle does not decrypt", 150, 151},
        {"many keys, the last does not decrypt", 150, SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyingMaterial master_key;
        LegacyWallet& w = EncryptedWallet(master_key, c.pool);
        const std::set<CKeyID> ids = w.spkm->ListKeyIds();
        ASSERT_GE(ids.size(), c.pool * 2);
        // The stored checksum no longer matches, so the store is not taken as verified.
        DamageCryptedKey(w, *std::next(ids.begin(), std::min(c.position, ids.size() - 1)), false);
        LegacyWallet& r = Reopen();
        // The log is kept across the cases: each adds the line or not.
        const auto corrupt_lines = [this] {
            const std::vector<std::string> lines = m_log.Lines();
            return std::count(lines.begin(), lines.end(), "[test wallet] The wallet is probably corrupted: Some keys decrypt but not all.\n");
        };
        const auto before = corrupt_lines();
        if (c.position == 0) {
            EXPECT_FALSE(r.spkm->CheckDecryptionKey(master_key, false));
            EXPECT_EQ(corrupt_lines(), before);
        } else {
            try {
                r.spkm->CheckDecryptionKey(master_key, false);
                ADD_FAILURE() << "a partly decryptable store was accepted";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Error unlocking wallet: some keys decrypt but not all. Your wallet file may be corrupt.");
            }
            EXPECT_EQ(corrupt_lines(), before + 1);
        }
    }
}

TEST_P(SpkmLegacyCrypt, VerifiedKeysAreCheckedOnceThenByOneKey)
{
    CKeyingMaterial master_key;
    LegacyWallet& w = EncryptedWallet(master_key);
    // Records written by encryption carry checksums: after a reopen the store counts as verified.
    LegacyWallet& r = Reopen();
    ASSERT_TRUE(r.spkm->CheckDecryptionKey(master_key, false));
    (void)w;
    // A damaged last key is not noticed once every key was verified.
    DamageCryptedKey(r, *r.spkm->ListKeyIds().rbegin(), true);
    LegacyWallet& again = Reopen();
    EXPECT_TRUE(again.spkm->CheckDecryptionKey(master_key, false));
}

// A first check (a key record without its checksum was loaded) that finds the
// node stopping ends at the next batch of keys: it fails and rewrites nothing;
// once the node goes on, it passes and stores the checksum.
TEST_P(SpkmLegacyCrypt, FirstCheckEndsWhenTheNodeStops)
{
    CKeyingMaterial master_key;
    LegacyWallet& w = EncryptedWallet(master_key, 400);
    const CKeyID id = *w.spkm->ListKeyIds().rbegin();
    CPubKey pubkey;
    ASSERT_TRUE(w.spkm->LookupPubKey(id, pubkey));
    const auto key = std::make_pair(DBKeys::CRYPTED_KEY, pubkey);
    const auto checksum = [&](LegacyWallet& wallet) {
        std::pair<std::vector<unsigned char>, uint256> value;
        EXPECT_TRUE(wallet.storage->WalletDatabaseRef().NewBatch()->ReadRecord(key, value));
        return value.second;
    };
    {
        std::pair<std::vector<unsigned char>, uint256> value;
        auto batch = w.storage->WalletDatabaseRef().NewBatch();
        ASSERT_TRUE(batch->ReadRecord(key, value));
        value.second = uint256();
        ASSERT_TRUE(batch->WriteRecord(key, value, true));
    }
    LegacyWallet& r = Reopen();
    ASSERT_GE(r.spkm->ListKeyIds().size(), 400U);
    r.storage->m_stopping = true;
    EXPECT_FALSE(r.spkm->CheckDecryptionKey(master_key, false));
    EXPECT_EQ(checksum(r), uint256());
    r.storage->m_stopping = false;
    EXPECT_TRUE(r.spkm->CheckDecryptionKey(master_key, false));
    EXPECT_NE(checksum(r), uint256());
}

TEST_P(SpkmLegacyCrypt, LockedStoreRefusesKeys)
{
    CKeyingMaterial master_key;
    LegacyWallet& w = EncryptedWallet(master_key);
    w.storage->Lock();
    const Records before = FileRecords();
    CKey fresh;
    fresh.GenerateFresh(true);
    EXPECT_FALSE(w.spkm->AddKey(fresh));
    EXPECT_FALSE(w.spkm->HasKey(fresh.GetPubKey().GetID()));
    EXPECT_FALSE(w.spkm->TopUp(5));
    EXPECT_FALSE(w.spkm->SetupKeyGeneration(true));
    std::string signature;
    EXPECT_EQ(w.spkm->SignMessageForDestination("m", PKHash(PubFromHex("03d892388642588b5a9e8f49e672fc479c6d0d8b67e42c2465e8a2242b140e6dc8")), signature),
              SigningResult::KEY_UNAVAILABLE);
    EXPECT_EQ(FileRecords(), before);

    // Pool keys still go out while the pool lasts; then the keypool error.
    CTxDestination dest;
    std::string error;
    EXPECT_TRUE(w.spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_TRUE(w.spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_FALSE(w.spkm->GetNewDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error, "Error: Keypool ran out, please call keypoolrefill first");

    ASSERT_TRUE(w.storage->Unlock(*w.spkm, master_key));
    EXPECT_TRUE(w.spkm->AddKey(fresh));
    EXPECT_TRUE(w.spkm->GetNewDestination(OutputType::BECH32, dest, error)) << error;
    // The new key was stored encrypted only.
    EXPECT_EQ(CountRecords(FileRecords(), DBKeys::KEY), 0u);
}

TEST_P(SpkmLegacyCrypt, KeychainFollowsTheLockState)
{
    CKeyingMaterial master_key;
    LegacyWallet& w = EncryptedWallet(master_key);
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(w.spkm->GetNewDestination(OutputType::MWEB, dest, error)) << error;
    const StealthAddress own = std::get<StealthAddress>(dest);

    LegacyWallet& r = Reopen();
    // Locked: the stored scan secret gives a watch-only keychain that still recognises the wallet's addresses.
    ASSERT_TRUE(r.spkm->MWEBKeychain());
    EXPECT_FALSE(r.spkm->MWEBKeychain()->HasSpendSecret());
    EXPECT_EQ(SecretHex(r.spkm->CurrentScanSecret()), "1cb8dd81529a792f3a105339760f1cb33cc3f2d87ba7c2ed163f2b7c5b021204");
    EXPECT_EQ(r.spkm->IsMine(DestinationAddr{own}), OWN_SPENDABLE);
    const auto watch_only = r.spkm->MWEBKeychain();

    ASSERT_TRUE(r.storage->Unlock(*r.spkm, master_key));
    ASSERT_TRUE(r.spkm->MWEBKeychain());
    EXPECT_TRUE(r.spkm->MWEBKeychain()->HasSpendSecret());
    EXPECT_NE(r.spkm->MWEBKeychain(), watch_only);
    EXPECT_EQ(r.spkm->MWEBKeychain()->GetStealthAddress(2), own);
    // MWEB keys can be made again once unlocked.
    EXPECT_TRUE(r.spkm->TopUp(3));
    EXPECT_EQ(r.spkm->PoolSets()[3].size(), 3u);
}

// The public key kept beside each key, and the ownership found for its
// scripts, are the same before encryption, after it, locked, and for a key
// added to the encrypted store.
TEST_P(SpkmLegacyCrypt, PublicKeysAndOwnershipThroughEncryptionAndLocking)
{
    LegacyWallet& w = NewWallet(0, FEATURE_LEVEL_LATEST, GetParam());
    InstallFixedSeed(w);
    ASSERT_TRUE(w.spkm->TopUp(2));
    CKey imported;
    imported.GenerateFresh(false);
    ASSERT_TRUE(w.spkm->AddKey(imported));
    std::vector<CPubKey> pubkeys;
    for (const CKeyID& id : w.spkm->ListKeyIds()) {
        CPubKey pubkey;
        ASSERT_TRUE(w.spkm->LookupPubKey(id, pubkey));
        EXPECT_EQ(pubkey.GetID(), id);
        pubkeys.push_back(pubkey);
    }
    ASSERT_GT(pubkeys.size(), 2u);
    LegacyWallet* cur = &w;
    const auto expect_all_owned = [&](const std::vector<CPubKey>& keys) {
        for (const CPubKey& pubkey : keys) {
            CPubKey found;
            EXPECT_TRUE(cur->spkm->LookupPubKey(pubkey.GetID(), found));
            EXPECT_EQ(found, pubkey);
            EXPECT_EQ(cur->spkm->IsMine(DestinationAddr{ScriptForDestination(PKHash(pubkey))}), OWN_SPENDABLE);
            // A witness program of an uncompressed key is never owned.
            EXPECT_EQ(cur->spkm->IsMine(DestinationAddr{ScriptForDestination(WitnessV0KeyHash(pubkey.GetID()))}),
                      pubkey.IsCompressed() ? OWN_SPENDABLE : OWN_NONE);
        }
    };
    {
        SCOPED_TRACE("plain");
        expect_all_owned(pubkeys);
    }
    CKeyingMaterial master_key;
    ASSERT_TRUE(w.storage->Encrypt(*w.spkm, master_key));
    {
        SCOPED_TRACE("encrypted, unlocked");
        expect_all_owned(pubkeys);
    }
    CKey later;
    later.GenerateFresh(true);
    ASSERT_TRUE(w.spkm->AddKey(later));
    pubkeys.push_back(later.GetPubKey());
    w.storage->Lock();
    {
        SCOPED_TRACE("locked");
        expect_all_owned(pubkeys);
    }
    cur = &Reopen();
    {
        SCOPED_TRACE("reopened");
        expect_all_owned(pubkeys);
    }
}
