// A wallet encryption that fails after the keys changed in memory, on a wallet
// with the node's chain interface: the node is asked to stop, so that the
// unencrypted file is loaded again.
#include <interfaces/chain.h>
#include <key.h>
#include <node/context.h>
#include <shutdown.h>
#include <support/allocators/secure.h>
#include <test/util/fatal_error_guard.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_db.h>
#include <validation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace wallet;

namespace {

// Only the first commit is made to fail, so by then the keys in memory are already encrypted, and
// the test checks the stop request, the warning, the log line and the locked state.
TEST(WalletEncryptChain, FailedCommitStopsTheNode)
{
    regtest::RegtestHarness h;
    LogCapture log;
    FatalErrorGuard guard;
    NodeContext node;
    node.chainman = &h.Chainman();
    const std::unique_ptr<interfaces::Chain> chain = interfaces::MakeChainInterface(node);
    // Declared before the wallet, so the directory is destroyed after it.
    TempDir dir;
    auto failing = std::make_unique<FailingWalletDatabase>(wallet_test::CreateDatabase(DatabaseKind::SQLite, dir.path() / "w"));
    // Taken before the move below: the wallet then owns the database, and this reference stays the
    // way to script its failures.
    FailingWalletDatabase& db = *failing;
    CWallet w(chain.get(), "w", std::move(failing));
    // A constant clock measures 0 ms for each calibration run, which keeps the derivation count at
    // its floor of 25000.
    w.m_crypt_clock_ms = [] { return int64_t{0}; };
    CKey key;
    key.GenerateFresh(true);
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_NE(w.MakeLegacyScriptPubKeyMan(), nullptr);
        ASSERT_TRUE(w.FindLegacyScriptPubKeyMan()->AddKeyPubKey(key, key.GetPubKey()));
    }
    ASSERT_FALSE(IsShutdownRequested());

    // Armed only after the key is stored, so the failure falls within the encryption.
    db.FailCall(FailingWalletDatabase::Op::COMMIT, 1);
    EXPECT_FALSE(w.EncryptWallet(SecureString{"correct horse"}));
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_NE(CollectWarnings(false).original.find("Wallet encryption failed"), std::string::npos);
    bool logged = false;
    for (const std::string& line : log.Lines()) {
        // Searching backwards from position 0 can match only at the line's start, making this a
        // prefix test.
        if (line.rfind("*** [w] Wallet encryption failed", 0) == 0) logged = true;
    }
    EXPECT_TRUE(logged);
    EXPECT_TRUE(w.IsWalletLocked());
    w.WalletDatabaseRef().CloseStore();
}

} // namespace
