// Wallets of either key-manager kind for tests that run on both.
#ifndef VORN_WALLET_TEST_WALLET_KINDS_H
#define VORN_WALLET_TEST_WALLET_KINDS_H

#include <fs.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace wallet_test {

enum class ManagerKind { Legacy, Descriptor };

inline std::string ManagerKindName(const ::testing::TestParamInfo<ManagerKind>& info)
{
    return info.param == ManagerKind::Legacy ? "legacy" : "descriptor";
}

/**
 * A legacy HD wallet on Berkeley DB or a descriptor wallet on SQLite at path, its key pools of keypool_size keys;
 * watch_only: no private keys (legacy).
 */
inline std::unique_ptr<wallet::CWallet> NewWalletOfKind(ManagerKind kind, interfaces::Chain* chain, const std::string& name,
                                                        const fs::path& path, int64_t keypool_size, bool watch_only = false)
{
    using namespace wallet;
    const bool legacy = kind == ManagerKind::Legacy;
    WalletOptions options;
    options.keypool_size = keypool_size;
    auto w = std::make_unique<CWallet>(chain, name, CreateDatabase(legacy ? DatabaseKind::BerkeleyDB : DatabaseKind::SQLite, path),
                                       options);
    LOCK(w->m_wallet_mutex);
    if (legacy) {
        w->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        if (watch_only) w->AddWalletFlags(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
        LegacyScriptPubKeyMan* spkm = w->MakeLegacyScriptPubKeyMan();
        EXPECT_TRUE(spkm && (watch_only || spkm->SetupKeyGeneration()));
    } else {
        w->AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        w->SetupDescriptorScriptPubKeyMans();
    }
    return w;
}

/** Gives w the key managers of kind: an HD seed and topped-up key pools (legacy) or the default descriptors. */
inline void SetUpKeysOfKind(wallet::CWallet& w, ManagerKind kind)
{
    using namespace wallet;
    if (kind == ManagerKind::Descriptor) {
        w.AddWalletFlags(WALLET_FLAG_DESCRIPTORS);
        LOCK(w.m_wallet_mutex);
        w.SetupDescriptorScriptPubKeyMans();
        return;
    }
    LOCK(w.m_wallet_mutex);
    w.RaiseMinVersion(FEATURE_LEVEL_LATEST);
    w.CreateLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan* legacy = w.FindLegacyScriptPubKeyMan();
    ASSERT_NE(legacy, nullptr);
    legacy->InstallHDSeed(legacy->GenerateNewSeed());
    ASSERT_TRUE(legacy->TopUp());
}

} // namespace wallet_test

#endif // VORN_WALLET_TEST_WALLET_KINDS_H
