// The wallet client over a regtest chain: creating and opening wallets,
// the load callbacks, the wallet directory listing, the mock clock, and the
// unload of every wallet when the client goes.
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <node/context.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation.h>
#include <wallet/loadedwallets.h>
#include <wallet/test/wallet_dir_guard.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

class WalletInitClient : public ::testing::Test
{
protected:
    WalletInitClient()
    {
        m_node.chainman = &h.Chainman();
        m_node.args = &g_option_manager;
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(5);
        g_option_manager.OverrideOption("-keypool", "3");
        WalletDirGuard::Use(m_dir.path());
    }

    OptionManagerGuard m_options;
    WalletDirGuard m_wallet_dir;
    MockTimeGuard m_mock_time;
    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
};

TEST_F(WalletInitClient, CreatesOpensAnnouncesAndUnloads)
{
    auto client = interfaces::MakeWalletClientHandle(*m_chain, g_option_manager);
    EXPECT_TRUE(client->loadedWallets().empty());
    EXPECT_EQ(client->walletDirectoryPath(), fs::PathToString(m_dir.path()));

    std::vector<std::string> announced;
    auto handler = client->handleWalletLoaded([&](std::unique_ptr<interfaces::Wallet> wallet) {
        ASSERT_TRUE(wallet);
        announced.push_back(wallet->walletName());
    });

    bilingual_str error;
    std::vector<bilingual_str> warnings;
    ASSERT_TRUE(client->createWalletFile("c1", "", 0, error, warnings)) << error.original;
    EXPECT_EQ(announced, std::vector<std::string>{"c1"});
    EXPECT_EQ(m_chain->readSetting("wallet").write(), R"(["c1"])"); // loads at the next start

    // A name that exists already: no wallet, the creator's reason.
    error.clear();
    EXPECT_FALSE(client->createWalletFile("c1", "", 0, error, warnings));
    EXPECT_NE(error.original.find("already exists"), std::string::npos) << error.original;

    error.clear();
    EXPECT_FALSE(client->openWallet("missing", error, warnings));
    EXPECT_FALSE(error.empty());

    handler.reset(); // no longer told of new wallets
    ASSERT_TRUE(client->createWalletFile("c2", "", 0, error, warnings)) << error.original;
    EXPECT_EQ(announced, std::vector<std::string>{"c1"});

    std::vector<std::string> names;
    for (const auto& wallet : client->loadedWallets()) names.push_back(wallet->walletName());
    EXPECT_EQ(names, (std::vector<std::string>{"c1", "c2"}));
    std::vector<std::string> entries = client->walletDirectoryEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"c1", "c2"}));

    client->setMockClock(1234567);
    EXPECT_EQ(GetTime(), 1234567);

    // The client's end unloads every wallet, leaving the setting as it was.
    client.reset();
    EXPECT_TRUE(wallet::ListLoadedWallets().empty());
    EXPECT_EQ(m_chain->readSetting("wallet").write(), R"(["c1","c2"])");
}

} // namespace
