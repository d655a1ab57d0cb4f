// The harness's wallets: created and loaded through the node's wallet client,
// funded by mining, and MWEB activation for the tests that peg in and out.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <qt/test/util.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qt_test::RegtestNode;

TEST(QtRegtestWallets, FundedWalletSeesMaturedAndImmatureRewards)
{
    RegtestNode& regtest = RegtestNode::Get();
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet("funded");
    regtest.Fund(*wallet, 2);
    interfaces::WalletBalances balances = wallet->balanceSummary();
    EXPECT_GT(balances.trusted, 0);
    EXPECT_EQ(balances.immature, 0);

    // A reward mined after that is immature until 100 more blocks follow it.
    const CAmount trusted = balances.trusted;
    regtest.MineTo(1, regtest.NewAddress(*wallet));
    ASSERT_TRUE(regtest.WaitForWalletSync(*wallet));
    balances = wallet->balanceSummary();
    EXPECT_EQ(balances.trusted, trusted);
    EXPECT_GT(balances.immature, 0);

    // The wallet client lists it with the other loaded wallets.
    bool listed = false;
    for (const auto& loaded : regtest.walletClient().loadedWallets()) listed |= loaded->walletName() == "funded";
    EXPECT_TRUE(listed);
}

TEST(QtRegtestWallets, EncryptedWalletStartsLocked)
{
    RegtestNode& regtest = RegtestNode::Get();
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet("locked", SecureString("secret"));
    EXPECT_TRUE(wallet->hasEncryptionKeys());
    EXPECT_TRUE(wallet->isCurrentlyLocked());
    EXPECT_TRUE(wallet->unlockWithPassphrase(SecureString("secret")));
}

TEST(QtRegtestWallets, FailuresThrow)
{
    RegtestNode& regtest = RegtestNode::Get();
    EXPECT_THROW(regtest.LoadWallet("never-created"), std::runtime_error);
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet("twice");
    EXPECT_THROW(regtest.CreateWallet("twice"), std::runtime_error);
}

TEST(QtRegtestWallets, MwebActivationGivesStealthAddresses)
{
    RegtestNode& regtest = RegtestNode::Get();
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet("mweb");
    regtest.ActivateMweb();
    EXPECT_TRUE(regtest.node().mwebActiveAtTip());
    EXPECT_GE(regtest.Height(), 432);
    const std::string address = regtest.NewAddress(*wallet, OutputType::MWEB);
    EXPECT_TRUE(AddressStringIsValid(address)) << address;
    StealthAddress peg_in;
    EXPECT_TRUE(wallet->mwebAddressIndexOne(peg_in));
}

} // namespace
