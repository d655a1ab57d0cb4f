// Wallet lifecycle commands in-process over a regtest chain: "rescanblockchain"
// on a wallet whose rescan slot is held refuses at once and keeps the slot's
// holder, its own reservation is given back whether it fails or not; the
// passphrase "createwallet" encrypts with ends at its first NUL.
#include <fs.h>
#include <interfaces/chain.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/wallet_open.h>
#include <util/ref.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/context.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_lifecycle.h>
#include <wallet/test/wallet_dir_guard.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <univalue.h>

using namespace wallet;

namespace {

// Runs the commands from LifecycleRPCCommands in-process against a small regtest chain and a real
// wallet on disk. The constructor builds the chain, opens one wallet and registers it; Call then
// dispatches a command by name, and the destructor unregisters and closes whatever is still
// loaded. The tests check both the reply and the wallet's own state, since a refused command must
// leave the rescan slot as it found it.
class WalletRpcLifecycleChain : public ::testing::Test
{
protected:
    WalletRpcLifecycleChain()
    {
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        // The tests depend on this height: 11 is the first start height past the tip, and a full
        // scan stops at 10.
        h.MineTo(10);
        g_option_manager.OverrideOption("-keypool", "1");
        WalletDirGuard::Use(m_dir.path());
        m_context.chain = m_chain.get();
        m_context.args = &g_option_manager;
        // The name has to match the default endpoint in Call, "/wallet/r".
        m_wallet = wallet_test::OpenNewWallet(*m_chain, "r", m_dir.path() / "r", 0);
        EXPECT_TRUE(AddWallet(m_wallet));
    }
    ~WalletRpcLifecycleChain() override
    {
        // A test may leave further wallets loaded, as the one made by "createwallet", so the whole
        // list is emptied. The fixture's own wallet is only unregistered here, because it is
        // closed separately below.
        for (std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) {
            RemoveWallet(wallet, std::nullopt);
            if (wallet != m_wallet) UnloadWallet(std::move(wallet));
        }
        wallet_test::CloseOpenedWallet(m_wallet);
    }

    /** Runs the command at the endpoint; the reply, or the error object it threw. */
    UniValue Call(const std::string& method, const UniValue& params, bool& failed, const std::string& uri = "/wallet/r")
    {
        for (const CRPCCommand& row : LifecycleRPCCommands()) {
            if (row.name != method) continue;
            const util::Ref context{m_context};
            JSONRPCRequest request(context);
            request.m_method = method;
            request.m_params = params;
            request.m_uri = uri;
            UniValue result;
            // Only a thrown UniValue counts as a refusal; an exception of another type leaves Call
            // and fails the test.
            try {
                EXPECT_TRUE(row.executor(request, result, true));
                failed = false;
                return result;
            } catch (const UniValue& error) {
                failed = true;
                return error;
            }
        }
        ADD_FAILURE() << "no command " << method;
        failed = true;
        return NullUniValue;
    }

    // Members are destroyed in reverse order, so the wallet goes before the chain interface, that
    // before the node and harness, and the directory last.
    TempDir m_dir;
    OptionManagerGuard m_options;
    WalletDirGuard m_wallet_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    WalletContext m_context;
    std::shared_ptr<CWallet> m_wallet;
};

TEST_F(WalletRpcLifecycleChain, HeldSlotRefusesAndIsKeptThenTheScanRuns)
{
    bool failed = false;
    {
        WalletRescanReserver holder(*m_wallet);
        ASSERT_TRUE(holder.reserve());
        // Runs once without arguments and once with start height 99, far above the tip. Both give
        // the same wallet error, so the held slot is reported ahead of the bad height.
        for (const UniValue& params : {UniValue(UniValue::VARR), [] { UniValue p(UniValue::VARR); p.push_back(99); return p; }()}) {
            const UniValue error = Call("rescanblockchain", params, failed);
            ASSERT_TRUE(failed);
            EXPECT_EQ(error["code"].get_int(), RPC_WALLET_ERROR);
            EXPECT_EQ(error["message"].get_str(), "Wallet is currently rescanning. Abort existing rescan or wait.");
        }
        // The refused call took nothing from the holder.
        EXPECT_TRUE(m_wallet->m_scanning);
        WalletRescanReserver other(*m_wallet);
        EXPECT_FALSE(other.reserve());
    }
    // Leaving the block destroyed the holder, which freed the slot.
    EXPECT_FALSE(m_wallet->m_scanning);

    // A call refused for its heights gives its reservation back: the next one scans.
    UniValue bad(UniValue::VARR);
    bad.push_back(11);
    const UniValue error = Call("rescanblockchain", bad, failed);
    ASSERT_TRUE(failed);
    EXPECT_EQ(error["code"].get_int(), RPC_INVALID_PARAMETER);
    EXPECT_FALSE(m_wallet->m_scanning);

    const UniValue result = Call("rescanblockchain", UniValue(UniValue::VARR), failed);
    ASSERT_FALSE(failed) << result.write();
    EXPECT_EQ(result["start_height"].get_int(), 0);
    EXPECT_EQ(result["stop_height"].get_int(), 10);
    EXPECT_FALSE(m_wallet->m_scanning);
}

TEST_F(WalletRpcLifecycleChain, CreatePassphraseEndsAtItsFirstNul)
{
    UniValue params(UniValue::VARR);
    params.push_back("nul");
    params.push_back(false);
    params.push_back(false);
    // The explicit length keeps all five bytes; built from the bare literal, the string would
    // already end after "ab".
    params.push_back(std::string("ab\0cd", 5));
    bool failed = false;
    const UniValue result = Call("createwallet", params, failed, "/");
    ASSERT_FALSE(failed) << result.write();
    EXPECT_EQ(result["name"].get_str(), "nul");
    EXPECT_EQ(result["warning"].get_str(), "");

    const std::shared_ptr<CWallet> created = FindLoadedWallet("nul");
    ASSERT_TRUE(created);
    EXPECT_TRUE(created->IsWalletLocked());
    // The full five bytes and the text with the NUL dropped both fail, so the passphrase was cut
    // at the NUL, not stored whole or joined up.
    EXPECT_FALSE(created->UnlockWithPassphrase(SecureString("ab\0cd", 5)));
    EXPECT_FALSE(created->UnlockWithPassphrase(SecureString("abcd")));
    EXPECT_TRUE(created->UnlockWithPassphrase(SecureString("ab")));
}

} // namespace
