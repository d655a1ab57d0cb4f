// Imports into the legacy key manager through the wallet, over real wallet
// files of both kinds: what is stored and owned afterwards, with which
// creation time, the labels of imported output scripts, and the refusal of a
// descriptor wallet.
#include <wallet/test/wallet_object_test.h>

#include <hash.h>
#include <key.h>
#include <script/standard.h>
#include <sync.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace wallet;

namespace {

// Every call gives a fresh random key, so the tests compare against values derived from the key at
// hand and never against fixed addresses.
CKey NewKey()
{
    CKey key;
    key.GenerateFresh(true);
    return key;
}

// Wallet fixture shared by the tests below. The wallet under test sits in m_wallet, and Reload()
// replaces it, so a CWallet or key manager reference taken earlier must not be used after that
// call.
class WalletImport : public wallet_test::WalletObjectFixture
{
protected:
    // Set in the constructor so that the small key pool applies before a test creates its first
    // wallet; Reload() passes the same options again.
    WalletImport() { m_options.keypool_size = 2; }

    CWallet& NewLegacy()
    {
        CWallet& w = NewWallet();
        // The minimum version is raised before the legacy manager exists, so the manager is
        // created in a wallet already at that version.
        w.RaiseMinVersion(210000);
        LOCK(w.m_wallet_mutex);
        EXPECT_NE(w.MakeLegacyScriptPubKeyMan(), nullptr);
        return w;
    }

    /** Reads the wallet file into a new wallet. */
    CWallet& Reload()
    {
        // The database is reopened first and then moved into the new wallet. Callers must have
        // released the old wallet's mutex by now, because the assignment below destroys the wallet
        // that m_wallet held.
        auto db = Reopen();
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db), m_options);
        bool first_run = false;
        EXPECT_EQ(m_wallet->LoadWallet(first_run), DBErrors::Loaded);
        return *m_wallet;
    }

    static LegacyScriptPubKeyMan& Legacy(CWallet& w)
    {
        // Takes the wallet mutex itself although the tests call this with it already held, so it
        // relies on that mutex being recursive.
        LegacyScriptPubKeyMan* legacy = WITH_LOCK(w.m_wallet_mutex, return w.FindLegacyScriptPubKeyMan());
        // A reference cannot express absence, so a missing manager throws, which ends the running
        // test as a failure.
        if (!legacy) throw std::runtime_error("no legacy manager");
        return *legacy;
    }

    // Returns -1 when the key has no metadata. The tests import with positive times, so a missing
    // entry can't pass for a stored one.
    static int64_t KeyTime(LegacyScriptPubKeyMan& legacy, const CKeyID& id)
    {
        LOCK(legacy.m_key_store_mutex);
        const auto it = legacy.mapKeyMeta.find(id);
        return it == legacy.mapKeyMeta.end() ? -1 : it->second.nCreated;
    }

    // Script metadata is keyed by the hash of the whole script, so the exact script that was
    // imported must be passed; -1 again means no entry.
    static int64_t ScriptTime(LegacyScriptPubKeyMan& legacy, const CScript& script)
    {
        LOCK(legacy.m_key_store_mutex);
        const auto it = legacy.m_script_meta.find(ScriptId(script));
        return it == legacy.m_script_meta.end() ? -1 : it->second.nCreated;
    }

    // Searches all captured lines for a substring, so a match says that the message appeared at
    // some point, not when or how often.
    bool Logged(const std::string& text) const
    {
        for (const std::string& line : m_log.Lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

// Private keys, public keys and redeem scripts: owned as they should be, with
// the import's time, skipped when already held, and kept in the file.
TEST_P(WalletImport, KeysAndScripts)
{
    CWallet& w = NewLegacy();
    const CKey priv = NewKey();
    const CPubKey priv_pub = priv.GetPubKey();
    const CKey watched = NewKey();
    const CPubKey watched_pub = watched.GetPubKey();
    // A 1-of-1 multisig over the key that is also imported privately, so holding that key is
    // enough to sign for the script.
    const CScript redeem = MultisigScriptFor(1, {priv_pub});
    KeyOriginInfo origin;
    origin.fingerprint[0] = 0xaa;
    // The high bit marks a hardened step, so this path reads 0'/1/7.
    origin.path = {0x80000000U, 1, 7};

    const CScript p2pkh_priv = ScriptForDestination(PKHash(priv_pub));
    // A public key alone makes its bare pay-to-pubkey script watched.
    const CScript p2pk_watched = RawPubKeyScript(watched_pub);
    const CScript p2sh = ScriptForDestination(ScriptHash(redeem));
    {
        // The lock and the manager reference live in this block only, so both are gone before
        // Reload() replaces the wallet.
        LOCK(w.m_wallet_mutex);
        LegacyScriptPubKeyMan& legacy = Legacy(w);
        // Baseline: neither script is owned yet, so the ownership seen later comes from the
        // imports.
        EXPECT_EQ(legacy.IsMine(p2pkh_priv), OWN_NONE);
        EXPECT_EQ(legacy.IsMine(p2sh), OWN_NONE);
        const size_t pool_before = legacy.KeyPoolEntryCount();

        // The three imports use different times, 1000, 2000 and 3000, so a time stored with the
        // wrong item would show.
        ASSERT_TRUE(w.ImportPrivateKeys({{priv_pub.GetID(), priv}}, 1000));
        ASSERT_TRUE(w.ImportPublicKeys({watched_pub.GetID()}, {{watched_pub.GetID(), watched_pub}},
                                       {{watched_pub.GetID(), {watched_pub, origin}}}, true, false, 2000));
        ASSERT_TRUE(w.ImportRedeemScripts({redeem}, 3000));

        EXPECT_EQ(legacy.IsMine(p2pkh_priv), OWN_SPENDABLE);
        EXPECT_EQ(legacy.IsMine(p2pk_watched), OWN_WATCH_ONLY);
        // Needs two of the imports together: the redeem script to resolve the hash, and the
        // private key to satisfy the multisig.
        EXPECT_EQ(legacy.IsMine(p2sh), OWN_SPENDABLE);
        EXPECT_EQ(KeyTime(legacy, priv_pub.GetID()), 1000);
        EXPECT_EQ(KeyTime(legacy, watched_pub.GetID()), 2000);
        EXPECT_EQ(ScriptTime(legacy, p2pk_watched), 2000);
        EXPECT_EQ(ScriptTime(legacy, redeem), 3000);
        // The three imports together add exactly one entry to the pool.
        EXPECT_EQ(legacy.KeyPoolEntryCount(), pool_before + 1);

        // Held material is skipped and keeps its first time.
        ASSERT_TRUE(w.ImportPrivateKeys({{priv_pub.GetID(), priv}}, 5));
        EXPECT_TRUE(Logged("Already have key with pubkey " + BytesToHex(priv_pub) + ", skipping"));
        EXPECT_EQ(KeyTime(legacy, priv_pub.GetID()), 1000);
        ASSERT_TRUE(w.ImportRedeemScripts({redeem}, 6));
        EXPECT_TRUE(Logged("Already have script " + BytesToHex(redeem) + ", skipping"));
        EXPECT_EQ(ScriptTime(legacy, redeem), 3000);
    }

    CWallet& loaded = Reload();
    LOCK(loaded.m_wallet_mutex);
    LegacyScriptPubKeyMan& legacy = Legacy(loaded);
    EXPECT_EQ(legacy.IsMine(p2pkh_priv), OWN_SPENDABLE);
    EXPECT_EQ(legacy.IsMine(p2pk_watched), OWN_WATCH_ONLY);
    EXPECT_EQ(legacy.IsMine(p2sh), OWN_SPENDABLE);
    EXPECT_EQ(KeyTime(legacy, priv_pub.GetID()), 1000);
    // The public key's time is kept with its watched script.
    EXPECT_EQ(ScriptTime(legacy, p2pk_watched), 2000);
    KeyOriginInfo loaded_origin;
    ASSERT_TRUE(legacy.LookupKeyOrigin(watched_pub.GetID(), loaded_origin));
    EXPECT_EQ(loaded_origin.path, origin.path);
    EXPECT_EQ(loaded_origin.fingerprint[0], 0xaa);
}

// Watched output scripts with labels: every script with a destination gets the
// label and purpose "receive" (an earlier label is replaced as an update); a
// bare multisig script is watched but has no address to label.
TEST_P(WalletImport, OutputScriptsAndLabels)
{
    CWallet& w = NewLegacy();
    const CTxDestination labelled = PKHash(NewKey().GetPubKey());
    const CTxDestination fresh = WitnessV0KeyHash(NewKey().GetPubKey());
    const CScript bare = MultisigScriptFor(1, {NewKey().GetPubKey()});
    const CTxDestination unlabelled = PKHash(NewKey().GetPubKey());
    {
        WalletBatch batch(w.WalletDatabaseRef());
        // Written before the listener below is connected, so this entry causes no recorded change,
        // and through a batch that closes before the imports start.
        ASSERT_TRUE(w.SetAddressBookWithBatch(batch, labelled, "old", "send"));
    }
    std::vector<std::tuple<CTxDestination, std::string, std::string, ChangeType>> changes;
    w.NotifyAddressBookChanged.connect([&](CWallet*, const CTxDestination& dest, const std::string& label, bool,
                                           const std::string& purpose, ChangeType status) {
        changes.emplace_back(dest, label, purpose, status);
    });
    const std::set<DestinationAddr> scripts{DestinationAddr(labelled), DestinationAddr(fresh), DestinationAddr(bare)};
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_TRUE(w.ImportOutputScripts("lab", scripts, false, true, 4000));
        // The same call with the fourth argument false: the script becomes watched, but the label
        // "none" never reaches the address book.
        ASSERT_TRUE(w.ImportOutputScripts("none", {DestinationAddr(unlabelled)}, false, false, 4100));
        LegacyScriptPubKeyMan& legacy = Legacy(w);
        for (const DestinationAddr& script : scripts) {
            EXPECT_EQ(legacy.IsMine(script), OWN_WATCH_ONLY);
            EXPECT_EQ(ScriptTime(legacy, script.GetScript()), 4000);
        }
        EXPECT_EQ(legacy.IsMine(DestinationAddr(unlabelled)), OWN_WATCH_ONLY);
        // Four scripts were imported, yet only labelled and fresh have entries: bare has no
        // address and unlabelled was imported without its label.
        EXPECT_EQ(w.m_address_book.size(), 2U);
        EXPECT_EQ(w.LookupAddressBook(unlabelled), nullptr);
    }
    ASSERT_EQ(changes.size(), 2U);
    for (const auto& [dest, label, purpose, status] : changes) {
        EXPECT_EQ(label, "lab");
        EXPECT_EQ(purpose, "receive");
        // Looked up by destination because the set, not the test, decides the order of the
        // notifications. The entry that held "old" reports an update, the other a new one.
        EXPECT_EQ(status, dest == labelled ? CT_UPDATED : CT_NEW);
    }

    CWallet& loaded = Reload();
    LOCK(loaded.m_wallet_mutex);
    for (const CTxDestination& dest : {labelled, fresh}) {
        const AddressBookEntry* entry = loaded.LookupAddressBook(dest);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->label, "lab");
        EXPECT_EQ(entry->purpose, "receive");
    }
    EXPECT_EQ(loaded.m_address_book.size(), 2U);
    EXPECT_EQ(Legacy(loaded).IsMine(DestinationAddr(bare)), OWN_WATCH_ONLY);
    // The bare script has no address book entry, so its time and watched state must come back from
    // the script records alone.
    EXPECT_EQ(ScriptTime(Legacy(loaded), bare), 4000);
}

// A descriptor wallet has no legacy manager: every import is false and the file is untouched.
TEST_P(WalletImport, DescriptorWalletRefuses)
{
    CWallet& w = NewWallet();
    w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
    WITH_LOCK(w.m_wallet_mutex, w.SetupDescriptorScriptPubKeyMans());
    // Taken after the descriptor managers are set up, so whatever the setup stores belongs to the
    // baseline.
    const wallet_test::Records before = wallet_test::ReadAllRecords(w.WalletDatabaseRef());
    const CKey key = NewKey();
    const CPubKey pub = key.GetPubKey();
    const CScript script = ScriptForDestination(PKHash(pub));
    {
        LOCK(w.m_wallet_mutex);
        EXPECT_FALSE(w.ImportPrivateKeys({{pub.GetID(), key}}, 1));
        EXPECT_FALSE(w.ImportPublicKeys({pub.GetID()}, {{pub.GetID(), pub}}, {}, true, false, 1));
        EXPECT_FALSE(w.ImportRedeemScripts({script}, 1));
        EXPECT_FALSE(w.ImportOutputScripts("lab", {DestinationAddr(script)}, false, true, 1));
        EXPECT_TRUE(w.m_address_book.empty());
        EXPECT_FALSE(w.IsOwnedDestination(PKHash(pub)));
    }
    // Compares the full set of records, so even a partial write by a refused import would show.
    EXPECT_EQ(wallet_test::ReadAllRecords(w.WalletDatabaseRef()), before);
}

// Runs each of the three tests once per database kind, six runs in all.
INSTANTIATE_TEST_SUITE_P(Kinds, WalletImport, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

} // namespace
