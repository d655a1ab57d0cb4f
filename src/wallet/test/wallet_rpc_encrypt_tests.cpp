// Timed unlocks through the wallet commands, in process on a wallet with the
// node's chain interface: the relock timer, its replacement, stale and orphaned
// relocks, and a node without a timer handler.
#include <interfaces/chain.h>
#include <key.h>
#include <key_io.h>
#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <shutdown.h>
#include <test/util/chain_events.h>
#include <test/util/fatal_error_guard.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <test/util/wallet_open.h>
#include <util/ref.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <wallet/context.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/rpc_encrypt.h>
#include <wallet/rpc_lifecycle.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

using namespace wallet;

namespace {

/** A timer factory that only records what it was asked to run; the test runs the functions. */
class RecordingTimers : public RPCTimerInterface
{
public:
    struct Scheduled {
        std::function<void()> fn;
        int64_t millis;
        std::shared_ptr<bool> pending;
    };
    struct Timer : RPCTimerBase {
        explicit Timer(std::shared_ptr<bool> pending) : m_pending(std::move(pending)) {}
        ~Timer() override { *m_pending = false; }
        std::shared_ptr<bool> m_pending;
    };
    const char* ImplementationName() override { return "recording"; }
    std::unique_ptr<RPCTimerBase> CreateTimer(std::function<void()> func, int64_t millis) override
    {
        auto pending = std::make_shared<bool>(true);
        scheduled.push_back({std::move(func), millis, pending});
        return std::make_unique<Timer>(pending);
    }
    size_t PendingCount() const
    {
        size_t n = 0;
        for (const Scheduled& s : scheduled) n += *s.pending ? 1 : 0;
        return n;
    }
    std::vector<Scheduled> scheduled;
};

class WalletRpcEncrypt : public ::testing::Test
{
protected:
    WalletRpcEncrypt()
    {
        m_node.chainman = &h.Chainman();
        m_node.args = &g_option_manager;
        m_chain = interfaces::MakeChainInterface(m_node);
        h.MineTo(2);
        NOW = GetTime();
        SetMockTime(NOW);
        g_option_manager.OverrideOption("-keypool", "2");
        m_context.chain = m_chain.get();
        m_context.args = &g_option_manager;
        m_wallet = wallet_test::OpenNewWallet(*m_chain, "w", m_dir.path() / "w", 0);
        m_wallet->m_crypt_clock_ms = [] { return int64_t{0}; };
        EXPECT_TRUE(AddWallet(m_wallet));
        Call("encryptwallet", R"(["secret words"])");
    }
    ~WalletRpcEncrypt() override
    {
        if (m_wallet) RemoveWallet(m_wallet, std::nullopt);
        wallet_test::CloseOpenedWallet(m_wallet);
    }

    UniValue Call(const std::string& method, const std::string& params, const std::string& wallet_name = "w")
    {
        JSONRPCRequest request(m_context_ref);
        return Call(method, params, request, wallet_name);
    }
    /** As above, through a request the caller keeps. */
    UniValue Call(const std::string& method, const std::string& params, JSONRPCRequest& request,
                  const std::string& wallet_name = "w")
    {
        for (Span<const CRPCCommand> table : {EncryptionRPCCommands(), LifecycleRPCCommands()}) {
            for (const CRPCCommand& row : table) {
                if (row.name != method) continue;
                request.m_method = method;
                request.m_uri = "/wallet/" + wallet_name;
                request.m_params = ParseTestJson(params);
                UniValue result;
                row.executor(request, result, true);
                return result;
            }
        }
        throw std::runtime_error("no such command: " + method);
    }

    bool Locked() const { return m_wallet->IsWalletLocked(); }
    /** Whether the MWEB keychain holds its spend secret (it must not while locked). */
    bool MwebSpendable() const
    {
        LOCK(m_wallet->m_wallet_mutex);
        ScriptPubKeyMan* mweb = m_wallet->ActiveScriptPubKeyMan(OutputType::MWEB, false);
        if (!mweb || !mweb->MWEBKeychain()) throw std::runtime_error("no MWEB keychain");
        return mweb->MWEBKeychain()->HasSpendSecret();
    }
    int64_t RelockTime() const
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->m_relock_time;
    }

    OptionManagerGuard m_options;
    MockTimeGuard m_mock_time;
    int64_t NOW{0};
    TempDir m_dir;
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    NodeContext m_node;
    std::unique_ptr<interfaces::Chain> m_chain;
    WalletContext m_context;
    util::Ref m_context_ref{m_context};
    std::shared_ptr<CWallet> m_wallet;
};

TEST_F(WalletRpcEncrypt, WithoutTimerHandlerTheUnlockIsUndone)
{
    ASSERT_TRUE(Locked());
    EXPECT_FALSE(MwebSpendable());
    EXPECT_EQ(RpcErrorOf([&] { Call("walletpassphrase", R"(["secret words", 60])"); }),
              std::make_pair(-32603, std::string("No timer handler registered for RPC")));
    EXPECT_TRUE(Locked());
    EXPECT_FALSE(MwebSpendable());
    EXPECT_EQ(RelockTime(), 0);
    // The passphrase still works once a handler is there.
    RecordingTimers timers;
    InstallRpcTimerFactory(&timers);
    EXPECT_TRUE(Call("walletpassphrase", R"(["secret words", 60])").isNull());
    EXPECT_FALSE(Locked());
    RemoveRpcTimerFactory(&timers);
}

// Once the node is stopping (its timers gone or going), an unlock or passphrase
// change answers so, and the wallet stays locked with its passphrase.
TEST_F(WalletRpcEncrypt, StoppingNodeAnswersShuttingDown)
{
    RecordingTimers timers;
    InstallRpcTimerFactory(&timers);
    {
        const FatalErrorGuard guard;
        RequestShutdown();
        EXPECT_EQ(RpcErrorOf([&] { Call("walletpassphrase", R"(["secret words", 60])"); }),
                  std::make_pair(-9, std::string("The node is shutting down: the wallet stays locked")));
        EXPECT_TRUE(Locked());
        EXPECT_FALSE(MwebSpendable());
        EXPECT_EQ(timers.scheduled.size(), 0U);
        EXPECT_EQ(RpcErrorOf([&] { Call("walletpassphrase", R"(["wrong words", 60])"); }),
                  std::make_pair(-9, std::string("The node is shutting down: the wallet stays locked")));
    }
    EXPECT_TRUE(Call("walletpassphrase", R"(["secret words", 60])").isNull());
    EXPECT_FALSE(Locked());
    RemoveRpcTimerFactory(&timers);
}

// The calls that carry a passphrase zero every string of their parameters once
// they are done, whether they succeed or fail.
TEST_F(WalletRpcEncrypt, PassphraseParametersAreWipedAfterTheCall)
{
    RecordingTimers timers;
    InstallRpcTimerFactory(&timers);
    struct Case {
        const char* method;
        const char* params;
        bool fails;
    };
    const Case cases[] = {
        {"walletpassphrase", R"(["secret words", 60])", false},
        {"walletpassphrase", R"(["wrong words", 60])", true},
        {"walletpassphrasechange", R"(["secret words", "other words"])", false},
        {"walletpassphrasechange", R"(["other words", "secret words"])", false},
        {"encryptwallet", R"(["secret words"])", true},
        // Refused (descriptor wallets cannot be created), after the passphrase was read.
        {"createwallet", R"(["made", false, false, "secret words", false, true])", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.params);
        JSONRPCRequest request(m_context_ref);
        bool failed = false;
        try {
            Call(c.method, c.params, request);
        } catch (const UniValue&) {
            failed = true;
        }
        EXPECT_EQ(failed, c.fails);
        const UniValue original = ParseTestJson(c.params);
        ASSERT_EQ(request.m_params.size(), original.size());
        for (size_t i = 0; i < original.size(); ++i) {
            if (!original[i].isStr()) continue;
            EXPECT_EQ(request.m_params[i].get_str(), std::string(original[i].get_str().size(), '\0')) << i;
        }
    }
    RemoveRpcTimerFactory(&timers);
}

TEST_F(WalletRpcEncrypt, RelockTimers)
{
    RecordingTimers timers;
    InstallRpcTimerFactory(&timers);

    // A later unlock replaces the earlier deadline and timer.
    Call("walletpassphrase", R"(["secret words", 600])");
    EXPECT_EQ(RelockTime(), NOW + 600);
    EXPECT_TRUE(MwebSpendable());
    Call("walletpassphrase", R"(["secret words", 60])");
    ASSERT_EQ(timers.scheduled.size(), 2u);
    EXPECT_EQ(timers.PendingCount(), 1u);
    EXPECT_EQ(timers.scheduled[1].millis, 60000);
    EXPECT_EQ(RelockTime(), NOW + 60);
    timers.scheduled[0].fn(); // the replaced one, had it run: its deadline is gone
    EXPECT_FALSE(Locked());
    timers.scheduled[1].fn();
    EXPECT_TRUE(Locked());
    EXPECT_FALSE(MwebSpendable());
    EXPECT_EQ(RelockTime(), 0);

    // walletlock then a new unlock: the old relock finds another deadline.
    Call("walletpassphrase", R"(["secret words", 60])");
    Call("walletlock", "[]");
    EXPECT_TRUE(Locked());
    EXPECT_FALSE(MwebSpendable());
    EXPECT_EQ(RelockTime(), 0);
    SetMockTime(NOW + 5);
    Call("walletpassphrase", R"(["secret words", 300])");
    timers.scheduled[2].fn();
    EXPECT_FALSE(Locked());
    EXPECT_EQ(RelockTime(), NOW + 5 + 300);

    // Capped timeout; a wrong passphrase keeps the unlock and its deadline.
    Call("walletpassphrase", R"(["secret words", 100000001])");
    EXPECT_EQ(timers.scheduled.back().millis, int64_t{100000000} * 1000);
    EXPECT_EQ(RelockTime(), NOW + 5 + 100000000);
    const size_t before = timers.scheduled.size();
    EXPECT_EQ(RpcErrorOf([&] { Call("walletpassphrase", R"(["wrong words", 10])"); }).first, -14);
    EXPECT_FALSE(Locked());
    EXPECT_EQ(RelockTime(), NOW + 5 + 100000000);
    EXPECT_EQ(timers.scheduled.size(), before);

    // Timeout 0: unlocked (pools topped up) until the relock, due at once, runs.
    Call("walletpassphrase", R"(["secret words", 0])");
    EXPECT_EQ(timers.scheduled.back().millis, 0);
    EXPECT_FALSE(Locked());
    timers.scheduled.back().fn();
    EXPECT_TRUE(Locked());
    Call("walletpassphrase", R"(["secret words", 600])");

    // A relock pending when the wallet goes does nothing when it fires.
    const std::function<void()> orphan = timers.scheduled.back().fn;
    std::weak_ptr<CWallet> gone = m_wallet;
    RemoveWallet(m_wallet, std::nullopt);
    wallet_test::CloseOpenedWallet(m_wallet);
    ASSERT_TRUE(gone.expired());
    orphan();
    RemoveRpcTimerFactory(&timers);
}

TEST_F(WalletRpcEncrypt, NewSeedsAndTheKeyPool)
{
    RecordingTimers timers;
    InstallRpcTimerFactory(&timers);
    Call("walletpassphrase", R"(["secret words", 600])");
    LegacyScriptPubKeyMan& legacy = *m_wallet->FindLegacyScriptPubKeyMan();
    // The seed id behind the next receiving address the pool hands out.
    const auto next_address_seed = [&] {
        LOCK(m_wallet->m_wallet_mutex);
        CTxDestination dest;
        std::string error;
        EXPECT_TRUE(legacy.GetNewDestination(OutputType::BECH32, dest, error)) << error;
        const std::unique_ptr<CKeyMetadata> meta = legacy.FindKeyMetadata(dest);
        return meta ? meta->seed_id : CKeyID{};
    };
    const CKeyID first_seed = legacy.GetHDChain().seed_id;
    ASSERT_FALSE(first_seed.IsNull());

    CKey given;
    given.GenerateFresh(true);
    const std::string wif = EncodeSecret(given);
    // Kept pool: the next addresses still come from the old seed.
    EXPECT_TRUE(Call("sethdseed", "[false, \"" + wif + "\"]").isNull());
    EXPECT_EQ(legacy.GetHDChain().seed_id, given.GetPubKey().GetID());
    EXPECT_EQ(next_address_seed(), first_seed);
    // The same secret, given in either compression, is a key the wallet has.
    CKey uncompressed;
    uncompressed.Set(given.begin(), given.end(), false);
    for (const CKey& again : {given, uncompressed}) {
        EXPECT_EQ(RpcErrorOf([&] { Call("sethdseed", "[true, \"" + EncodeSecret(again) + "\"]"); }),
                  std::make_pair(-5, std::string("Already have this key (either as an HD seed or as a loose private key)")));
    }
    // A random seed with a new pool: the next address comes from it.
    EXPECT_TRUE(Call("sethdseed", "[]").isNull());
    const CKeyID random_seed = legacy.GetHDChain().seed_id;
    EXPECT_NE(random_seed, first_seed);
    EXPECT_NE(random_seed, given.GetPubKey().GetID());
    EXPECT_EQ(next_address_seed(), random_seed);
    EXPECT_FALSE(m_wallet->IsWalletFlagSet(WALLET_FLAG_BLANK_WALLET));

    // Locked: refused before the key is read, and nothing changes.
    Call("walletlock", "[]");
    EXPECT_EQ(RpcErrorOf([&] { Call("sethdseed", R"([true, "not a key"])"); }).first, -13);
    EXPECT_EQ(legacy.GetHDChain().seed_id, random_seed);
    RemoveRpcTimerFactory(&timers);
}

TEST_F(WalletRpcEncrypt, SeedRefusedByDescriptorWallet)
{
    std::shared_ptr<CWallet> descriptors = wallet_test::OpenDescriptorWallet(*m_chain, "d", m_dir.path() / "d");
    ASSERT_TRUE(AddWallet(descriptors));
    EXPECT_EQ(RpcErrorOf([&] { Call("sethdseed", "[]", "d"); }),
              std::make_pair(-4, std::string("This type of wallet does not support this command")));
    EXPECT_EQ(descriptors->FindLegacyScriptPubKeyMan(), nullptr);
    RemoveWallet(descriptors, std::nullopt);
    wallet_test::CloseOpenedWallet(descriptors);
}

} // namespace
