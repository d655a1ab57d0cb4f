// Wallets of a regtest chain in the loaded-wallet list, their commands called
// through a command group's rows as the dispatcher calls them.
#ifndef VORN_WALLET_TEST_LOADED_WALLETS_FIXTURE_H
#define VORN_WALLET_TEST_LOADED_WALLETS_FIXTURE_H

#include <interfaces/chain.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <span.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_open.h>
#include <univalue.h>
#include <util/ref.h>
#include <util/system.h>
#include <validation.h>
#include <wallet/loadedwallets.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wallet_test {

class LoadedWalletsFixture : public ::testing::Test
{
protected:
    /** A chain of five blocks; new wallets fill key pools of keypool keys. */
    explicit LoadedWalletsFixture(const std::string& keypool)
    {
        m_node.chainman = &h.Chainman();
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(5);
        g_option_manager.OverrideOption("-keypool", keypool);
    }
    ~LoadedWalletsFixture() override
    {
        for (std::shared_ptr<wallet::CWallet>& w : m_wallets) {
            wallet::RemoveWallet(w, std::nullopt);
            CloseOpenedWallet(w);
        }
    }

    /** A new wallet of the flags, loaded. */
    std::shared_ptr<wallet::CWallet> Open(const std::string& name, uint64_t flags = wallet::WALLET_FLAG_DESCRIPTORS)
    {
        std::shared_ptr<wallet::CWallet> w = OpenNewWallet(*m_chain, name, m_dir.path() / name, flags);
        wallet::AddWallet(w);
        m_wallets.push_back(w);
        return w;
    }

    /** The reply of the group's command for the named wallet; a thrown error object is returned as it is, marked by "code". */
    static UniValue CallRow(Span<const CRPCCommand> group, const std::string& wallet, const std::string& method,
                            const UniValue& params)
    {
        for (const CRPCCommand& row : group) {
            if (row.name != method) continue;
            util::Ref context;
            JSONRPCRequest request(context);
            request.m_method = method;
            request.m_uri = "/wallet/" + wallet;
            request.m_params = params;
            UniValue result;
            try {
                row.executor(request, result, true);
            } catch (const UniValue& error) {
                return error;
            }
            return result;
        }
        ADD_FAILURE() << "no row " << method;
        return NullUniValue;
    }

    // Cleared options first: the harness sets the data directory its blocks go to.
    OptionManagerGuard m_options;
    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::vector<std::shared_ptr<wallet::CWallet>> m_wallets;
};

} // namespace wallet_test

#endif // VORN_WALLET_TEST_LOADED_WALLETS_FIXTURE_H
