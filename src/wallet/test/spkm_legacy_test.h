// The GoogleTest fixture of the legacy key manager tests: a wallet file in a
// temporary directory that a test can close and load again.
#ifndef VORN_WALLET_TEST_SPKM_LEGACY_TEST_H
#define VORN_WALLET_TEST_SPKM_LEGACY_TEST_H

#include <crypto/sha256.h>
#include <key.h>
#include <script/standard.h>
#include <util/strencodings.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/legacy_wallet_fixture.h>
#include <wallet/test/wallet_test_util.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace wallet_test {

/** The seed key of the known-answer tests: SHA-256 of "vorn keychain test seed", as test/tool/wallet_keys.py uses it. */
inline CKey FixedSeedKey()
{
    const std::string text = "vorn keychain test seed";
    unsigned char bytes[CDigestSHA256::OUTPUT_SIZE];
    CDigestSHA256().Write(reinterpret_cast<const unsigned char*>(text.data()), text.size()).Finish(bytes);
    CKey key;
    key.Set(bytes, bytes + sizeof(bytes), true);
    return key;
}

inline std::string KeyHex(const CKey& key) { return BytesToHex(Span<const unsigned char>(key.begin(), key.size())); }
inline std::string PubHex(const CPubKey& key) { return BytesToHex(Span<const unsigned char>(key.begin(), key.size())); }
inline CPubKey PubFromHex(const std::string& hex)
{
    const std::vector<unsigned char> bytes = DecodeHexString(hex);
    return CPubKey(bytes.begin(), bytes.end());
}
inline std::string SecretHex(const SecretKey& secret) { return BytesToHex(Span<const unsigned char>(secret.data(), secret.size())); }
inline std::string IdHex(const CKeyID& id) { return BytesToHex(Span<const unsigned char>(id.begin(), id.size())); }

class SpkmLegacyFixture : public WalletDbFixture
{
protected:
    /** A new wallet file of the kind, with the flags and version stored. */
    LegacyWallet& NewWallet(uint64_t flags = 0, int version = wallet::FEATURE_LEVEL_LATEST,
                            wallet::DatabaseKind kind = wallet::DatabaseKind::SQLite)
    {
        Close();
        m_kind = kind;
        m_path = Dir() / ("wallet" + std::to_string(m_count++));
        m_wallet = std::make_unique<LegacyWallet>(CreateDatabase(kind, m_path));
        m_wallet->storage->Initialise(flags, version);
        return *m_wallet;
    }

    /** Installs the fixed seed as the active chain (which also loads the MWEB keychain when the version allows). */
    CPubKey InstallFixedSeed(LegacyWallet& w)
    {
        const CPubKey seed = w.spkm->DeriveNewSeed(FixedSeedKey());
        w.spkm->InstallHDSeed(seed);
        return seed;
    }

    void Close()
    {
        if (!m_wallet) return;
        m_wallet->spkm.reset();
        m_wallet->storage->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    /** Closes the wallet file and loads it into a fresh manager. */
    LegacyWallet& Reopen()
    {
        Close();
        wallet::DatabaseOpenStatus status;
        bilingual_str error;
        auto db = LoadDatabase(m_path, status, error);
        if (!db) throw std::runtime_error("cannot reopen the wallet: " + error.original);
        m_wallet = std::make_unique<LegacyWallet>(std::move(db));
        const LoadSummary summary = LoadLegacyRecords(*m_wallet->storage, *m_wallet->spkm);
        EXPECT_EQ(summary.error, "");
        return *m_wallet;
    }

    Records FileRecords() { return ReadAllRecords(m_wallet->storage->WalletDatabaseRef()); }

    ~SpkmLegacyFixture() override { Close(); }

    std::unique_ptr<LegacyWallet> m_wallet;
    fs::path m_path;
    wallet::DatabaseKind m_kind{wallet::DatabaseKind::SQLite};
    int m_count{0};
};

/** The fixture run once per database kind. */
class SpkmLegacyKindFixture : public SpkmLegacyFixture, public ::testing::WithParamInterface<wallet::DatabaseKind>
{
};

} // namespace wallet_test

#endif // VORN_WALLET_TEST_SPKM_LEGACY_TEST_H
