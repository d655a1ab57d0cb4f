// Encrypting a wallet over real files of both kinds: what the file holds
// afterwards (down to the raw bytes of every file in the wallet directory),
// unlocking, locking, passphrase changes, the derivation calibration, the
// failure paths through a failing database, and a process killed while it
// encrypts.
#include <wallet/test/wallet_object_test.h>

#include <key.h>
#include <mw/wallet/Keychain.h>
#include <random.h>
#include <support/allocators/secure.h>
#include <test/util/child_process.h>
#include <test/util/wallet_db.h>
#include <wallet/descriptorscriptpubkeyman.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/mweb_wallet.h>
#include <wallet/records.h>
#include <wallet/sqlite.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace wallet;
using wallet_test::Ser;

namespace {

const SecureString PASS{"correct horse"};
const SecureString OTHER_PASS{"battery staple"};
const SecureString WRONG_PASS{"wrong horse"};

enum class WalletType { LEGACY, DESCRIPTOR };

const char* TypeText(WalletType type) { return type == WalletType::LEGACY ? "legacy" : "descriptor"; }

std::string Bytes(const unsigned char* begin, size_t size) { return std::string(reinterpret_cast<const char*>(begin), size); }

/** Which file under dir holds needle anywhere in its raw bytes; empty when none. */
std::string FileHolding(const fs::path& dir, const std::string& needle)
{
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (content.find(needle) != std::string::npos) return fs::PathToString(entry.path());
    }
    return {};
}

std::vector<uint8_t> RandomBytes32()
{
    const uint256 r = RandomHash256();
    return std::vector<uint8_t>(r.begin(), r.end());
}

mw::Coin CoinWithSpendKey()
{
    mw::Coin coin;
    coin.address_index = 2;
    coin.spend_key = SecretKey(RandomBytes32());
    coin.blind = BlindingFactor(RandomBytes32());
    coin.amount = 5000;
    coin.output_id = mw::Hash(RandomBytes32());
    coin.shared_secret = SecretKey(RandomBytes32());
    return coin;
}

std::string SpendKeyBytes(const mw::Coin& coin) { return Bytes(coin.spend_key->data(), coin.spend_key->size()); }

class WalletEncryptFile : public wallet_test::WalletObjectFixture
{
protected:
    /** Keeps every calibration at the floor, so the tests derive quickly. */
    static void FixClock(CWallet& w)
    {
        w.m_crypt_clock_ms = [] { return int64_t{0}; };
    }

    /** A new wallet of the type with a seed, a few keys and (legacy) an MWEB keychain. */
    CWallet& NewKeyedWallet(WalletType type)
    {
        CWallet& w = NewWallet();
        FixClock(w);
        Populate(w, type);
        return w;
    }

    static void Populate(CWallet& w, WalletType type)
    {
        if (type == WalletType::DESCRIPTOR) w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        LOCK(w.m_wallet_mutex);
        w.RaiseMinVersion(FEATURE_LEVEL_LATEST);
        if (type == WalletType::LEGACY) {
            LegacyScriptPubKeyMan* legacy = w.MakeLegacyScriptPubKeyMan();
            ASSERT_NE(legacy, nullptr);
            legacy->InstallHDSeed(legacy->GenerateNewSeed());
            ASSERT_TRUE(legacy->TopUp(3));
        } else {
            w.SetupDescriptorScriptPubKeyMans();
        }
    }

    /**
     * Runs the crash helper on the closed wallet with the passphrases: the
     * first round (delay_us < 0) to its end, measuring the window of its work
     * into window_us; the others are killed delay_us into that window.
     */
    void RunHelper(const std::vector<SecureString>& passphrases, int64_t delay_us, int64_t& window_us)
    {
        std::vector<std::string> args{VORN_WALLET_ENCRYPT_CRASH_HELPER, wallet_test::KindText(GetParam()), fs::PathToString(m_path)};
        for (const SecureString& passphrase : passphrases) args.emplace_back(passphrase.begin(), passphrase.end());
        ChildProcess child = StartChildProcess(args);
        char buf[64];
        ASSERT_TRUE(std::fgets(buf, sizeof(buf), child.out));
        ASSERT_EQ(std::string(buf), "ready\n");
        if (delay_us < 0) {
            const auto start = std::chrono::steady_clock::now();
            ASSERT_TRUE(std::fgets(buf, sizeof(buf), child.out));
            window_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(std::string(buf), "encrypted\n");
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
            ::kill(child.pid, SIGKILL);
        }
        WaitChildProcess(child);
    }

    /** Writes MWEB coins with spend keys as "mweb_coin" records and inside "tx" records, then reads the file again. */
    std::vector<mw::Coin> AddCoinsAndReload(int count)
    {
        std::vector<mw::Coin> coins;
        {
            WalletBatch batch(m_wallet->WalletDatabaseRef());
            for (int i = 0; i < count; ++i) {
                coins.push_back(CoinWithSpendKey());
                EXPECT_TRUE(batch.StoreMWEBCoin(coins.back()));
                CWalletTx wtx(nullptr, MakeTransactionRef(CMutableTransaction{}), MWEB::WalletTxInfo(coins.back()));
                wtx.m_order_pos = i;
                EXPECT_TRUE(batch.StoreTx(wtx));
            }
        }
        EXPECT_EQ(Load(), DBErrors::Loaded);
        return coins;
    }

    DBErrors Load()
    {
        auto db = Reopen();
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(db));
        FixClock(*m_wallet);
        bool first_run = false;
        return m_wallet->LoadWallet(first_run);
    }

    /** The wallet over a failing double of its own file, read again. */
    FailingWalletDatabase& LoadFailing()
    {
        auto failing = std::make_unique<FailingWalletDatabase>(Reopen());
        FailingWalletDatabase& db = *failing;
        m_wallet = std::make_unique<CWallet>(nullptr, "w1", std::move(failing));
        FixClock(*m_wallet);
        bool first_run = false;
        EXPECT_EQ(m_wallet->LoadWallet(first_run), DBErrors::Loaded);
        return db;
    }

    /** The private keys the wallet can produce now: key id to its 32 secret bytes. */
    static std::map<CKeyID, std::string> Secrets(CWallet& w)
    {
        std::map<CKeyID, std::string> out;
        LOCK(w.m_wallet_mutex);
        if (LegacyScriptPubKeyMan* legacy = w.FindLegacyScriptPubKeyMan()) {
            for (const CKeyID& id : legacy->ListKeyIds()) {
                CKey key;
                if (legacy->LookupKey(id, key)) out[id] = Bytes(key.begin(), key.size());
            }
        }
        for (const auto& [id, manager] : w.m_key_managers) {
            auto* desc = dynamic_cast<DescriptorScriptPubKeyMan*>(manager.get());
            if (!desc) continue;
            LOCK(desc->m_desc_mutex);
            for (const auto& [key_id, key] : desc->CollectKeys()) {
                if (key.IsValid()) out[key_id] = Bytes(key.begin(), key.size());
            }
        }
        return out;
    }

    /** The legacy manager's MWEB keychain, or none. */
    static std::shared_ptr<mw::Keychain> Keychain(CWallet& w)
    {
        LOCK(w.m_wallet_mutex);
        ScriptPubKeyMan* mweb = w.ActiveScriptPubKeyMan(OutputType::MWEB, false);
        return mweb ? mweb->MWEBKeychain() : nullptr;
    }

    size_t CountRecords(const wallet_test::Records& records, const std::string& name)
    {
        const std::string prefix = Ser(name);
        size_t n = 0;
        for (const auto& [key, value] : records) {
            if (key.compare(0, prefix.size(), prefix) == 0) ++n;
        }
        return n;
    }

    /** No secret in the raw bytes of any file of the wallet directory (logs and journals included). */
    void ExpectNoSecretOnDisk(const std::map<CKeyID, std::string>& secrets, const std::vector<mw::Coin>& coins)
    {
        for (const auto& [id, secret] : secrets) {
            EXPECT_EQ(FileHolding(m_path, secret), "") << "private key " << id.ToHexText();
        }
        for (const mw::Coin& coin : coins) {
            EXPECT_EQ(FileHolding(m_path, SpendKeyBytes(coin)), "") << "spend key of coin " << coin.output_id.ToHex();
        }
    }

    bool LogHas(const std::string& text) const
    {
        for (const std::string& line : m_log.Lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

INSTANTIATE_TEST_SUITE_P(Kinds, WalletEncryptFile, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite), wallet_test::KindName);

// Encryption seals every key, in memory and in every file of the directory, and the wallet ends locked.
TEST_P(WalletEncryptFile, EncryptSealsEveryKey)
{
    for (const WalletType type : {WalletType::LEGACY, WalletType::DESCRIPTOR}) {
        SCOPED_TRACE(TypeText(type));
        CWallet& w = NewKeyedWallet(type);
        const std::map<CKeyID, std::string> secrets = Secrets(w);
        ASSERT_FALSE(secrets.empty());
        // The secrets are on disk in the clear before: the scan below can see them.
        ASSERT_NE(FileHolding(m_path, secrets.begin()->second), "");
        EXPECT_FALSE(w.LockWallet());

        int notified = 0;
        w.NotifyStatusChanged.connect([&](CWallet* wallet) {
            EXPECT_EQ(wallet, &w);
            ++notified;
        });
        ASSERT_TRUE(w.EncryptWallet(PASS));
        EXPECT_GT(notified, 0);
        EXPECT_TRUE(w.HasMasterKeys());
        EXPECT_TRUE(w.IsWalletLocked());
        EXPECT_GE(w.m_wallet_version, 40000);
        EXPECT_TRUE(LogHas("[w1] Encrypting Wallet with an nDeriveIterations of 25000"));
        EXPECT_TRUE(Secrets(w).empty());

        // A second encryption changes nothing.
        const std::map<uint32_t, CMasterKey> keys = w.m_master_keys;
        EXPECT_FALSE(w.EncryptWallet(OTHER_PASS));
        ASSERT_EQ(w.m_master_keys.size(), 1U);
        EXPECT_EQ(Ser(w.m_master_keys.begin()->second), Ser(keys.begin()->second));

        ExpectNoSecretOnDisk(secrets, {});
        const auto records = FileRecords();
        ExpectNoSecretOnDisk(secrets, {});
        EXPECT_EQ(CountRecords(records, DBKeys::MASTER_KEY), 1U);
        EXPECT_EQ(CountRecords(records, DBKeys::KEY), 0U);
        EXPECT_EQ(CountRecords(records, DBKeys::WALLETDESCRIPTORKEY), 0U);
        EXPECT_GT(CountRecords(records, type == WalletType::LEGACY ? DBKeys::CRYPTED_KEY : DBKeys::WALLETDESCRIPTORCKEY), 0U);

        // Read again: locked; a wrong passphrase leaves it so, the right one opens every key.
        ASSERT_EQ(Load(), DBErrors::Loaded);
        EXPECT_TRUE(m_wallet->IsWalletLocked());
        EXPECT_FALSE(m_wallet->UnlockWithPassphrase(WRONG_PASS));
        EXPECT_TRUE(m_wallet->IsWalletLocked());
        EXPECT_TRUE(Secrets(*m_wallet).empty());
        ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS));
        EXPECT_FALSE(m_wallet->IsWalletLocked());
        EXPECT_EQ(Secrets(*m_wallet), secrets);
        EXPECT_TRUE(m_wallet->LockWallet());
        EXPECT_TRUE(m_wallet->IsWalletLocked());
        EXPECT_TRUE(Secrets(*m_wallet).empty());
    }
}

// Commits are counted through SQLite's commit hook: these cases run on SQLite files only.
class WalletEncryptSqliteFile : public WalletEncryptFile
{
};

INSTANTIATE_TEST_SUITE_P(Kinds, WalletEncryptSqliteFile, ::testing::Values(DatabaseKind::SQLite), wallet_test::KindName);

// The first unlock after a load rewrites every encrypted key with its checksum:
// those writes commit together, and a second load still opens every key.
TEST_P(WalletEncryptSqliteFile, FirstUnlockCommitsOnce)
{
    CWallet& w = NewKeyedWallet(WalletType::LEGACY);
    ASSERT_TRUE(WITH_LOCK(w.m_wallet_mutex, return w.FindLegacyScriptPubKeyMan()->TopUp(20).has_value()));
    ASSERT_TRUE(w.EncryptWallet(PASS));

    ASSERT_EQ(Load(), DBErrors::Loaded);
    auto* db = dynamic_cast<SQLiteDatabase*>(&m_wallet->WalletDatabaseRef());
    ASSERT_NE(db, nullptr);
    int commits = 0;
    sqlite3_commit_hook(db->m_db, [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
    ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS));
    sqlite3_commit_hook(db->m_db, nullptr, nullptr);
    EXPECT_EQ(commits, 1);
    const std::map<CKeyID, std::string> unlocked = Secrets(*m_wallet);
    EXPECT_GT(unlocked.size(), 40U);

    ASSERT_EQ(Load(), DBErrors::Loaded);
    ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS));
    EXPECT_EQ(Secrets(*m_wallet), unlocked);
}

// A passphrase change right after a load (when it is the first unlock, which
// rewrites every key with its checksum) commits once, and the file then opens
// with the new passphrase only.
TEST_P(WalletEncryptSqliteFile, PassphraseChangeAfterLoadCommitsOnce)
{
    CWallet& w = NewKeyedWallet(WalletType::LEGACY);
    ASSERT_TRUE(WITH_LOCK(w.m_wallet_mutex, return w.FindLegacyScriptPubKeyMan()->TopUp(20).has_value()));
    const std::map<CKeyID, std::string> secrets = Secrets(w);
    ASSERT_TRUE(w.EncryptWallet(PASS));

    ASSERT_EQ(Load(), DBErrors::Loaded);
    FixClock(*m_wallet);
    auto* db = dynamic_cast<SQLiteDatabase*>(&m_wallet->WalletDatabaseRef());
    ASSERT_NE(db, nullptr);
    int commits = 0;
    sqlite3_commit_hook(db->m_db, [](void* count) { ++*static_cast<int*>(count); return 0; }, &commits);
    ASSERT_TRUE(m_wallet->ReplacePassphrase(PASS, OTHER_PASS));
    sqlite3_commit_hook(db->m_db, nullptr, nullptr);
    EXPECT_EQ(commits, 1);

    ASSERT_EQ(Load(), DBErrors::Loaded);
    EXPECT_FALSE(m_wallet->UnlockWithPassphrase(PASS));
    ASSERT_TRUE(m_wallet->UnlockWithPassphrase(OTHER_PASS));
    EXPECT_EQ(Secrets(*m_wallet), secrets);
}

// A wallet that never raised its level reaches the encryption level in memory.
TEST_P(WalletEncryptFile, EncryptRaisesBaseLevel)
{
    CWallet& w = NewWallet();
    FixClock(w);
    const CKey key = [] { CKey k; k.GenerateFresh(true); return k; }();
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_NE(w.MakeLegacyScriptPubKeyMan(), nullptr);
        ASSERT_TRUE(w.FindLegacyScriptPubKeyMan()->AddKeyPubKey(key, key.GetPubKey()));
    }
    ASSERT_EQ(w.m_wallet_version, FEATURE_LEVEL_BASE);
    ASSERT_TRUE(w.EncryptWallet(PASS));
    EXPECT_EQ(w.m_wallet_version, 40000);
    EXPECT_EQ(FileHolding(m_path, Bytes(key.begin(), key.size())), "");
}

// MWEB spend keys stored before encryption leave the file; the coins in memory keep them.
TEST_P(WalletEncryptFile, EncryptDropsStoredMwebSpendKeys)
{
    NewKeyedWallet(WalletType::LEGACY);
    const std::vector<mw::Coin> coins = AddCoinsAndReload(3);
    const std::map<CKeyID, std::string> secrets = Secrets(*m_wallet);
    ASSERT_NE(FileHolding(m_path, SpendKeyBytes(coins[0])), "");

    ASSERT_TRUE(m_wallet->EncryptWallet(PASS));
    {
        LOCK(m_wallet->m_wallet_mutex);
        for (const mw::Coin& coin : coins) {
            EXPECT_TRUE(m_wallet->m_mweb_wallet->Coins().at(coin.output_id).spend_key);
        }
    }
    ExpectNoSecretOnDisk(secrets, coins);
    const auto records = FileRecords();
    ExpectNoSecretOnDisk(secrets, coins);

    // The stored coins are whole but for the spend key.
    for (const mw::Coin& coin : coins) {
        SCOPED_TRACE(coin.output_id.ToHex());
        ASSERT_EQ(Load(), DBErrors::Loaded);
        LOCK(m_wallet->m_wallet_mutex);
        const mw::Coin& stored = m_wallet->m_mweb_wallet->Coins().at(coin.output_id);
        EXPECT_FALSE(stored.spend_key);
        EXPECT_EQ(stored.amount, coin.amount);
        EXPECT_EQ(stored.shared_secret, coin.shared_secret);
        bool in_tx = false;
        for (const auto& [hash, wtx] : m_wallet->mapWallet) {
            if (!wtx.m_mweb_info || !wtx.m_mweb_info->coin || wtx.m_mweb_info->coin->output_id != coin.output_id) continue;
            in_tx = true;
            EXPECT_FALSE(wtx.m_mweb_info->coin->spend_key);
            EXPECT_EQ(wtx.m_mweb_info->coin->amount, coin.amount);
        }
        EXPECT_TRUE(in_tx);
    }
}

// Locking wipes the MWEB keychain's spend secret in place; unlocking loads a full keychain again.
TEST_P(WalletEncryptFile, LockWipesMwebSpendSecret)
{
    CWallet& w = NewKeyedWallet(WalletType::LEGACY);
    const std::shared_ptr<mw::Keychain> before = Keychain(w);
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->HasSpendSecret());
    const SecretKey spend_key = before->GetSpendKey(5);
    ASSERT_TRUE(w.EncryptWallet(PASS));
    ASSERT_TRUE(Keychain(w));
    EXPECT_FALSE(Keychain(w)->HasSpendSecret());
    EXPECT_FALSE(before->HasSpendSecret());

    ASSERT_TRUE(w.UnlockWithPassphrase(PASS));
    const std::shared_ptr<mw::Keychain> unlocked = Keychain(w);
    ASSERT_TRUE(unlocked);
    EXPECT_TRUE(unlocked->HasSpendSecret());
    EXPECT_EQ(unlocked->GetSpendKey(5), spend_key);
    ASSERT_TRUE(w.LockWallet());
    EXPECT_EQ(Keychain(w), unlocked);
    EXPECT_FALSE(unlocked->HasSpendSecret());
}

// The chain keys a legacy wallet keeps for new keys are private: locking forgets them, a new key after unlocking
// derives them again from the seed.
TEST_P(WalletEncryptFile, LockForgetsTheKeptChainKeys)
{
    CWallet& w = NewKeyedWallet(WalletType::LEGACY);
    LegacyScriptPubKeyMan& spkm = *Assert(w.FindLegacyScriptPubKeyMan());
    EXPECT_TRUE(spkm.HoldsChainKeys());
    ASSERT_TRUE(w.EncryptWallet(PASS));
    EXPECT_FALSE(spkm.HoldsChainKeys());

    ASSERT_TRUE(w.UnlockWithPassphrase(PASS));
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(WITH_LOCK(w.m_wallet_mutex, return spkm.GetNewDestination(OutputType::BECH32, dest, error))) << error;
    ASSERT_TRUE(WITH_LOCK(w.m_wallet_mutex, return bool(spkm.TopUp())));
    EXPECT_TRUE(spkm.HoldsChainKeys());
    ASSERT_TRUE(w.LockWallet());
    EXPECT_FALSE(spkm.HoldsChainKeys());
    // Locked, the pool is not refilled and nothing is derived.
    EXPECT_FALSE(WITH_LOCK(w.m_wallet_mutex, return bool(spkm.TopUp(unsigned(spkm.CountExternalPoolKeys()) + 5))));
    EXPECT_FALSE(spkm.HoldsChainKeys());
}

// Passphrase changes from either lock state, and with a wrong old passphrase.
TEST_P(WalletEncryptFile, ReplacePassphrase)
{
    struct Case {
        const char* name;
        bool start_unlocked;
        const SecureString& old_pass;
        bool changed;
    };
    const std::vector<Case> cases{
        {"from unlocked", true, PASS, true},
        {"from locked", false, PASS, true},
        {"wrong old passphrase, unlocked", true, WRONG_PASS, false},
        {"wrong old passphrase, locked", false, WRONG_PASS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWallet& w = NewKeyedWallet(WalletType::LEGACY);
        const std::map<CKeyID, std::string> secrets = Secrets(w);
        ASSERT_TRUE(w.EncryptWallet(PASS));
        if (c.start_unlocked) { ASSERT_TRUE(w.UnlockWithPassphrase(PASS)); }
        const CKeyingMaterial material = w.m_master_key;

        EXPECT_EQ(w.ReplacePassphrase(c.old_pass, OTHER_PASS), c.changed);
        EXPECT_EQ(w.IsWalletLocked(), !(c.changed && c.start_unlocked));
        if (c.changed && c.start_unlocked) { EXPECT_TRUE(w.m_master_key == material); }
        if (c.changed) { EXPECT_TRUE(LogHas("[w1] Wallet passphrase changed to an nDeriveIterations of 25000")); }

        // The file holds the passphrase that is in force now.
        ASSERT_EQ(Load(), DBErrors::Loaded);
        EXPECT_EQ(m_wallet->UnlockWithPassphrase(PASS), !c.changed);
        EXPECT_EQ(m_wallet->UnlockWithPassphrase(OTHER_PASS), c.changed);
        EXPECT_EQ(Secrets(*m_wallet), secrets);
    }
}

// Calibration: two timed runs, each estimating the count that runs in 100 ms; the mean, floored at 25000.
TEST_P(WalletEncryptFile, CalibrationFromTheClock)
{
    struct Case {
        const char* name;
        std::optional<unsigned int> current;
        std::vector<int64_t> elapsed; //!< the two runs' measured milliseconds
        unsigned int expected;
    };
    const std::vector<Case> cases{
        {"new key, 0 ms", std::nullopt, {0, 0}, 25000},
        {"change, 0 ms", 60000, {0, 0}, 25000},
        // 2500000 / 10 = 250000; 250000 * 100 / 100 = 250000.
        {"new key", std::nullopt, {10, 100}, 250000},
        // 100 / 20 * 50000 = 250000; 25000000 / 50 = 500000.
        {"change", 50000, {20, 50}, 375000},
        // 12500 and 6250: the sum is below 50000.
        {"slow machine", std::nullopt, {200, 200}, 25000},
        // A second run of 0 ms estimates nothing: the mean of 250000 and 0.
        {"second run 0 ms", std::nullopt, {10, 0}, 125000},
    };
    CWallet w(nullptr, "c", std::make_unique<DummyDatabase>());
    const std::vector<unsigned char> salt(8, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run reads the clock before and after its derivation.
        std::vector<int64_t> readings{1000, 1000 + c.elapsed[0], 5000, 5000 + c.elapsed[1]};
        size_t next = 0;
        w.m_crypt_clock_ms = [&] { return readings.at(next++); };
        EXPECT_EQ(w.CalibrateDeriveIterations(PASS, salt, 0, c.current), c.expected);
        EXPECT_EQ(next, readings.size());
    }
}

// A master-key record or MWEB coin that cannot be written, or an atomic write that cannot
// begin, leaves the wallet plain and usable, in memory and in the file.
TEST_P(WalletEncryptFile, FailedEarlyWriteLeavesThePlainWallet)
{
    struct Case {
        const char* name;
        FailingWalletDatabase::Op op;
        int call; //!< of that operation, counted from the start of the encryption
    };
    const std::vector<Case> cases{
        {"atomic write does not begin", FailingWalletDatabase::Op::BEGIN, 1},
        {"mkey write", FailingWalletDatabase::Op::WRITE, 1},
        {"mweb_coin write", FailingWalletDatabase::Op::WRITE, 2},
        {"tx write", FailingWalletDatabase::Op::WRITE, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewKeyedWallet(WalletType::LEGACY);
        const std::vector<mw::Coin> coins = AddCoinsAndReload(1);
        const std::map<CKeyID, std::string> secrets = Secrets(*m_wallet);
        FailingWalletDatabase& db = LoadFailing();

        db.FailCall(c.op, c.call);
        EXPECT_FALSE(m_wallet->EncryptWallet(PASS));
        EXPECT_FALSE(m_wallet->HasMasterKeys());
        EXPECT_FALSE(m_wallet->IsWalletLocked());
        EXPECT_EQ(m_wallet->m_master_key_max_id, 0U);
        EXPECT_EQ(Secrets(*m_wallet), secrets);

        const auto records = FileRecords();
        EXPECT_EQ(CountRecords(records, DBKeys::MASTER_KEY), 0U);
        EXPECT_EQ(CountRecords(records, DBKeys::CRYPTED_KEY), 0U);
        EXPECT_NE(FileHolding(m_path, SpendKeyBytes(coins[0])), "");

        // The same wallet encrypts once the database works again.
        FailingWalletDatabase& again = LoadFailing();
        again.FailCall(c.op, c.call);
        EXPECT_FALSE(m_wallet->EncryptWallet(PASS));
        again.Heal();
        ASSERT_TRUE(m_wallet->EncryptWallet(PASS));
        EXPECT_EQ(m_wallet->m_master_keys.count(1), 1U);
        ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS));
        EXPECT_EQ(Secrets(*m_wallet), secrets);
    }
}

// A failure after the keys changed in memory: the write is undone, the wallet can no
// longer be unlocked or written with, and the file reads back plain with every key.
TEST_P(WalletEncryptFile, FailedKeyEncryptionOrCommitStopsTheWallet)
{
    struct Case {
        const char* name;
        FailingWalletDatabase::Op op;
        int call;
    };
    const std::vector<Case> cases{
        // The writes: "mkey", the coin's "mweb_coin" and "tx", then the first key's metadata.
        {"encrypted key write", FailingWalletDatabase::Op::WRITE, 4},
        {"commit", FailingWalletDatabase::Op::COMMIT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewKeyedWallet(WalletType::LEGACY);
        AddCoinsAndReload(1);
        const std::map<CKeyID, std::string> secrets = Secrets(*m_wallet);
        FailingWalletDatabase& db = LoadFailing();

        db.FailCall(c.op, c.call);
        EXPECT_FALSE(m_wallet->EncryptWallet(PASS));
        db.Heal();
        EXPECT_TRUE(LogHas("Wallet encryption failed"));
        EXPECT_TRUE(m_wallet->HasMasterKeys());
        EXPECT_TRUE(m_wallet->IsWalletLocked());
        EXPECT_FALSE(m_wallet->UnlockWithPassphrase(PASS));
        EXPECT_FALSE(m_wallet->ReplacePassphrase(PASS, OTHER_PASS));
        EXPECT_FALSE(m_wallet->EncryptWallet(PASS));
        EXPECT_TRUE(Secrets(*m_wallet).empty());
        {
            LOCK(m_wallet->m_wallet_mutex);
            EXPECT_FALSE(m_wallet->FindLegacyScriptPubKeyMan()->TopUp(50));
        }

        const auto records = FileRecords();
        EXPECT_EQ(CountRecords(records, DBKeys::MASTER_KEY), 0U);
        EXPECT_EQ(CountRecords(records, DBKeys::CRYPTED_KEY), 0U);
        ASSERT_EQ(Load(), DBErrors::Loaded);
        EXPECT_FALSE(m_wallet->HasMasterKeys());
        EXPECT_EQ(Secrets(*m_wallet), secrets);
    }
}

// A passphrase change whose master-key record cannot be written keeps the old passphrase.
TEST_P(WalletEncryptFile, FailedPassphraseWriteKeepsTheOldPassphrase)
{
    for (const bool start_unlocked : {false, true}) {
        SCOPED_TRACE(start_unlocked);
        NewKeyedWallet(WalletType::LEGACY);
        const std::map<CKeyID, std::string> secrets = Secrets(*m_wallet);
        ASSERT_TRUE(m_wallet->EncryptWallet(PASS));
        FailingWalletDatabase& db = LoadFailing();
        if (start_unlocked) { ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS)); }
        const std::string sealed = Ser(m_wallet->m_master_keys.at(1));

        db.FailAll(FailingWalletDatabase::Op::WRITE);
        EXPECT_FALSE(m_wallet->ReplacePassphrase(PASS, OTHER_PASS));
        db.Heal();
        EXPECT_EQ(Ser(m_wallet->m_master_keys.at(1)), sealed);
        EXPECT_EQ(m_wallet->IsWalletLocked(), !start_unlocked);
        ASSERT_TRUE(m_wallet->LockWallet());
        EXPECT_FALSE(m_wallet->UnlockWithPassphrase(OTHER_PASS));
        EXPECT_TRUE(m_wallet->UnlockWithPassphrase(PASS));

        ASSERT_EQ(Load(), DBErrors::Loaded);
        EXPECT_FALSE(m_wallet->UnlockWithPassphrase(OTHER_PASS));
        ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS));
        EXPECT_EQ(Secrets(*m_wallet), secrets);
    }
}

// A process killed at a random point of its encryption leaves a wallet that is wholly
// plain or wholly encrypted.
TEST_P(WalletEncryptFile, KilledEncryptionIsAllOrNothing)
{
    FastRandomContext rng;
    int64_t window_us = 0;
    int encrypted = 0;
    for (int round = 0; round < 6; ++round) {
        CWallet& w = NewWallet();
        Populate(w, WalletType::LEGACY);
        {
            LOCK(w.m_wallet_mutex);
            ASSERT_TRUE(w.FindLegacyScriptPubKeyMan()->TopUp(60));
        }
        const std::map<CKeyID, std::string> secrets = Secrets(w);
        Close();

        const int64_t delay_us = round == 0 ? -1 : int64_t(rng.randrange(uint64_t(window_us) + 1));
        SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(delay_us) + " us");
        ASSERT_NO_FATAL_FAILURE(RunHelper({PASS}, delay_us, window_us));

        ASSERT_EQ(Load(), DBErrors::Loaded);
        const auto records = FileRecords();
        ASSERT_EQ(Load(), DBErrors::Loaded);
        if (!m_wallet->HasMasterKeys()) {
            EXPECT_EQ(CountRecords(records, DBKeys::MASTER_KEY), 0U);
            EXPECT_EQ(CountRecords(records, DBKeys::CRYPTED_KEY), 0U);
            EXPECT_EQ(Secrets(*m_wallet), secrets);
        } else {
            ++encrypted;
            EXPECT_EQ(CountRecords(records, DBKeys::MASTER_KEY), 1U);
            EXPECT_EQ(CountRecords(records, DBKeys::KEY), 0U);
            EXPECT_TRUE(m_wallet->IsWalletLocked());
            ASSERT_TRUE(m_wallet->UnlockWithPassphrase(PASS));
            EXPECT_EQ(Secrets(*m_wallet), secrets);
        }
        Close();
    }
    EXPECT_GT(encrypted, 0);
}

// A process killed at a random point of a passphrase change right after a load
// leaves a wallet that opens with exactly one of the two passphrases, and
// every key under it.
TEST_P(WalletEncryptFile, KilledPassphraseChangeOpensWithOneOfTheTwo)
{
    FastRandomContext rng;
    int64_t window_us = 0;
    int changed = 0;
    for (int round = 0; round < 6; ++round) {
        CWallet& w = NewWallet();
        FixClock(w);
        Populate(w, WalletType::LEGACY);
        {
            LOCK(w.m_wallet_mutex);
            ASSERT_TRUE(w.FindLegacyScriptPubKeyMan()->TopUp(60));
        }
        const std::map<CKeyID, std::string> secrets = Secrets(w);
        ASSERT_TRUE(w.EncryptWallet(PASS));
        Close();

        const int64_t delay_us = round == 0 ? -1 : int64_t(rng.randrange(uint64_t(window_us) + 1));
        SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(delay_us) + " us");
        ASSERT_NO_FATAL_FAILURE(RunHelper({PASS, OTHER_PASS}, delay_us, window_us));

        ASSERT_EQ(Load(), DBErrors::Loaded);
        EXPECT_EQ(CountRecords(FileRecords(), DBKeys::MASTER_KEY), 1U);
        ASSERT_EQ(Load(), DBErrors::Loaded);
        const bool old_opens = m_wallet->UnlockWithPassphrase(PASS);
        m_wallet->LockWallet();
        const bool new_opens = m_wallet->UnlockWithPassphrase(OTHER_PASS);
        EXPECT_NE(old_opens, new_opens);
        if (round == 0) {
            EXPECT_TRUE(new_opens);
        }
        changed += new_opens;
        ASSERT_TRUE(m_wallet->UnlockWithPassphrase(new_opens ? OTHER_PASS : PASS));
        EXPECT_EQ(Secrets(*m_wallet), secrets);
        Close();
    }
    EXPECT_GT(changed, 0);
}

} // namespace
