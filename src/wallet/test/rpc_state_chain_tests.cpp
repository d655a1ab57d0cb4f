// The wallet's state and balance commands called in process as the dispatcher
// calls them, on wallets over a regtest chain with a mempool: a legacy wallet
// with own and watched scripts, and a descriptor wallet made as the node makes it.
#include <wallet/test/wallet_chain_fixture.h>

#include <core_io.h>
#include <policy/feerate.h>
#include <rpc/server.h>
#include <test/util/rpc_error.h>
#include <test/util/rpc_table.h>
#include <test/util/wallet_open.h>
#include <util/time.h>
#include <wallet/loadedwallets.h>
#include <wallet/records.h>
#include <wallet/rpc_state.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace wallet;
using wallet_test::WalletChainFixture;

namespace {

// Calls the state commands through an RPC table on the one wallet that Serve has registered, and
// compares the keys and amounts of the JSON they return. Most legacy tests first load confirmed or
// pooled transactions into the fixture's wallet and then serve it; the descriptor test opens and
// serves a wallet of its own. TearDown goes the other way: the wallet leaves the loaded list,
// m_served lets go of it, and only then is the descriptor wallet closed.
class WalletRpcState : public WalletChainFixture
{
protected:
    void TearDown() override
    {
        if (m_served) RemoveWallet(m_served, std::nullopt);
        // Dropped before the close below, so that this fixture no longer holds a second reference
        // to the descriptor wallet.
        m_served.reset();
        wallet_test::CloseOpenedWallet(m_descriptor_wallet);
    }

    /** Makes wallet the only loaded one, the one every call addresses. */
    void Serve(const std::shared_ptr<CWallet>& wallet)
    {
        // One wallet per test: a second call would overwrite m_served, and the first wallet would
        // stay in the loaded list after TearDown.
        ASSERT_FALSE(m_served);
        m_served = wallet;
        ASSERT_TRUE(AddWallet(wallet));
    }
    /** Serves the fixture's legacy wallet (owned by the fixture: the shared pointer does not delete it). */
    void ServeLegacy() { Serve(std::shared_ptr<CWallet>(&W(), [](CWallet*) {})); }

    UniValue Call(const std::string& method, const std::string& params = "[]") { return m_rpc.Call(method, params, false); }
    // Brings both kinds of failure into one form. RpcErrorOf yields the code and message of a
    // thrown error object, and a standard exception that gets past it is reported as -1 with its
    // text.
    std::pair<int, std::string> Fails(const std::string& method, const std::string& params)
    {
        try {
            return RpcErrorOf([&] { Call(method, params); });
        } catch (const std::exception& e) {
            return {-1, e.what()};
        }
    }

    // Keys come back in the order they were added, so comparing the lists checks the order of the
    // fields as well as their presence.
    static std::vector<std::string> KeysOf(const UniValue& obj) { return obj.getKeys(); }
    // Expected amounts go through the same conversion as the commands' results, and the tests
    // compare the resulting texts, not floating-point numbers.
    static UniValue Amount(CAmount amount) { return AmountToUniValue(amount); }

    TestRpcTable m_rpc{[](CRPCCommandTable& table) {
        // Rows are registered by address and have to outlive the table.
        for (const CRPCCommand& row : StateRPCCommands()) table.appendCommand(row.name, &row);
    }};
    std::shared_ptr<CWallet> m_served;
    // Kept apart from m_served because closing the wallet needs a pointer after m_served has been
    // reset.
    std::shared_ptr<CWallet> m_descriptor_wallet;
};

TEST_F(WalletRpcState, DescriptorWalletInfo)
{
    m_descriptor_wallet = wallet_test::OpenDescriptorWallet(*m_chain, "desc", m_dir.path() / "desc");
    Serve(m_descriptor_wallet);
    // The version decides whether "keypoolsize_hd_internal" appears; an older wallet leaves it
    // out, as LegacyInfoConditionalKeys shows.
    ASSERT_GE(m_descriptor_wallet->m_wallet_version, FEATURE_HD_SPLIT);

    const UniValue info = Call("getwalletinfo");
    // No "keypoololdest" (descriptor managers report 0), no "hdseedid", no "unlocked_until".
    const std::vector<std::string> expected{"walletname", "walletversion", "format", "balance",
                                            "unconfirmed_balance", "immature_balance", "txcount", "keypoolsize",
                                            "keypoolsize_hd_internal", "paytxfee", "private_keys_enabled",
                                            "avoid_reuse", "scanning", "descriptors"};
    EXPECT_EQ(KeysOf(info), expected);
    EXPECT_EQ(info["walletname"].get_str(), "desc");
    EXPECT_EQ(info["format"].get_str(), "sqlite");
    EXPECT_EQ(info["txcount"].get_int(), 0);
    EXPECT_EQ(info["balance"].getValStr(), Amount(0).getValStr());
    EXPECT_EQ(info["paytxfee"].getValStr(), Amount(0).getValStr());
    EXPECT_TRUE(info["descriptors"].get_bool());
    EXPECT_TRUE(info["private_keys_enabled"].get_bool());
    EXPECT_FALSE(info["avoid_reuse"].get_bool());
    // This field changes type: it is false when no scan runs and an object with duration and
    // progress during one.
    EXPECT_TRUE(info["scanning"].isFalse());
    EXPECT_GT(info["keypoolsize"].get_int(), 0);
    EXPECT_GT(info["keypoolsize_hd_internal"].get_int(), 0); // the change descriptors' pools

    const UniValue balances = Call("getbalances");
    EXPECT_EQ(KeysOf(balances), std::vector<std::string>{"mine"});
    EXPECT_EQ(KeysOf(balances["mine"]), (std::vector<std::string>{"trusted", "untrusted_pending", "immature"}));
}

// Legacy wallet: own and watched coins, confirmed and in the mempool, seen by each command.
TEST_F(WalletRpcState, LegacyOwnAndWatchedBalances)
{
    const CScript own = OwnScript();
    const CScript watched = WatchScript();
    // The four amounts in this test all differ, so a coin counted under the wrong heading changes
    // the figure.
    const CTransactionRef confirmed = Fund({{5000000, own}, {3000000, watched}});
    Load(confirmed, Mine({confirmed}));
    const CTransactionRef pooled = Fund({{7000000, own}, {2000000, watched}});
    // The pending figures below need this transaction in the mempool as well as in the wallet.
    AcceptToPool(pooled);
    Load(pooled);
    ServeLegacy();

    const UniValue balances = Call("getbalances");
    EXPECT_EQ(KeysOf(balances), (std::vector<std::string>{"mine", "watchonly"}));
    const UniValue& mine = balances["mine"];
    EXPECT_EQ(KeysOf(mine), (std::vector<std::string>{"trusted", "untrusted_pending", "immature"}));
    EXPECT_EQ(mine["trusted"].getValStr(), Amount(5000000).getValStr());
    EXPECT_EQ(mine["untrusted_pending"].getValStr(), Amount(7000000).getValStr());
    EXPECT_EQ(mine["immature"].getValStr(), Amount(0).getValStr());
    const UniValue& watch = balances["watchonly"];
    EXPECT_EQ(watch["trusted"].getValStr(), Amount(3000000).getValStr());
    EXPECT_EQ(watch["untrusted_pending"].getValStr(), Amount(2000000).getValStr());
    EXPECT_EQ(watch["immature"].getValStr(), Amount(0).getValStr());

    EXPECT_EQ(Call("getunconfirmedbalance").getValStr(), mine["untrusted_pending"].getValStr());

    struct Case {
        std::string params;
        CAmount amount;
    };
    // Tip depth of the confirmed coins is 1; pending coins never count.
    const Case cases[] = {
        {"[]", 5000000},
        {"[\"*\"]", 5000000},
        {"[null, 1]", 5000000},
        {"[\"*\", 2]", 0},
        {"[\"*\", 0, true]", 8000000},
        {"[null, null, true]", 8000000},
        {"[\"*\", 0, false, false]", 5000000},
        {"{\"include_watchonly\": true}", 8000000},
    };
    // With watched coins included the confirmed sum is 5000000 + 3000000 = 8000000. A minimum of 2
    // exceeds the coins' depth of 1 and leaves 0. The last row passes its argument by name, in an
    // object instead of an array.
    for (const Case& c : cases) {
        EXPECT_EQ(Call("getbalance", c.params).getValStr(), Amount(c.amount).getValStr()) << c.params;
    }

    const UniValue info = Call("getwalletinfo");
    EXPECT_EQ(info["balance"].getValStr(), Amount(5000000).getValStr());
    EXPECT_EQ(info["unconfirmed_balance"].getValStr(), Amount(7000000).getValStr());
    // Counts transactions, not outputs: two transactions with four outputs between them give 2.
    EXPECT_EQ(info["txcount"].get_int(), 2);
    EXPECT_FALSE(info["descriptors"].get_bool());
}

// With private keys disabled, watched coins count in getbalance unless turned off.
TEST_F(WalletRpcState, WatchOnlyWalletCountsWatchedByDefault)
{
    const CScript watched = WatchScript();
    const CTransactionRef confirmed = Fund({{3000000, watched}});
    Load(confirmed, Mine({confirmed}));
    // This flag alone changes the default: in the test before, a plain getbalance left the watched
    // coins out. An explicit false still wins over it.
    W().SetWalletFlag(WALLET_FLAG_DISABLE_PRIVATE_KEYS);
    ServeLegacy();
    EXPECT_EQ(Call("getbalance").getValStr(), Amount(3000000).getValStr());
    EXPECT_EQ(Call("getbalance", "[\"*\", 0, false]").getValStr(), Amount(0).getValStr());
    EXPECT_FALSE(Call("getwalletinfo")["private_keys_enabled"].get_bool());
}

// The dummy argument has to be left out, null or exactly "*": it is not trimmed, and an empty
// string does not count as left out. Asking for avoid_reuse fails on a wallet without that
// feature, while an explicit false is accepted, as the legacy balance cases show.
TEST_F(WalletRpcState, GetBalanceArgumentErrors)
{
    ServeLegacy();
    const std::string dummy_error = "dummy first argument must be excluded or set to \"*\".";
    const std::string reuse_error = "wallet does not have the \"avoid reuse\" feature enabled";
    struct Case {
        std::string params;
        int code;
        std::string message; // empty: any text
    };
    const Case cases[] = {
        {"[\"\"]", -32, dummy_error},
        {"[\"**\"]", -32, dummy_error},
        {"[\" *\"]", -32, dummy_error},
        {"{\"dummy\": \"x\"}", -32, dummy_error},
        {"[null, 0, false, true]", -4, reuse_error},
        {"{\"avoid_reuse\": true}", -4, reuse_error},
        {"[5]", -1, ""},               // dummy not a string
        {"[\"*\", \"1\"]", -1, ""},     // minconf not a number
        {"[\"*\", 0, 1]", -1, ""},      // include_watchonly not a boolean
        {"[\"*\", 0, false, 0]", -1, ""}, // avoid_reuse not a boolean
    };
    for (const Case& c : cases) {
        // The message is printed with a wrong code, so a failing row shows which error came
        // instead.
        const auto [code, message] = Fails("getbalance", c.params);
        EXPECT_EQ(code, c.code) << c.params << ": " << message;
        if (!c.message.empty()) {
            EXPECT_EQ(message, c.message) << c.params;
        }
    }
}

// Coins at an address already spent from: left out of the reuse-avoiding figures, reported as "used".
TEST_F(WalletRpcState, AvoidReuseUsedBalance)
{
    const CScript reused = OwnScript();
    const CScript fresh = OwnScript();
    const CTransactionRef confirmed = Fund({{4000000, reused}, {6000000, fresh}});
    Load(confirmed, Mine({confirmed}));
    const CTransactionRef pooled = Fund({{1000000, reused}, {500000, fresh}});
    AcceptToPool(pooled);
    Load(pooled);
    // The flag makes the "used" key appear in getbalances even while its amount is 0; the legacy
    // balances above, without the flag, have no such key.
    W().SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    ServeLegacy();

    // Nothing marked used yet: "used" is there and 0.
    UniValue mine = Call("getbalances")["mine"];
    EXPECT_EQ(KeysOf(mine), (std::vector<std::string>{"trusted", "untrusted_pending", "immature", "used"}));
    EXPECT_EQ(mine["used"].getValStr(), Amount(0).getValStr());

    {
        LOCK(W().m_wallet_mutex);
        // Marks the address as spent from by loading the record directly, so no real spend is
        // needed and the coins keep their amounts.
        W().LoadDestDataRecord(Dest(reused), "used", "p");
        // The getbalances call above may have left computed amounts cached in the transactions;
        // without this, the old figures could come back despite the new mark.
        W().ClearTxAmountCaches();
    }
    const UniValue balances = Call("getbalances");
    EXPECT_EQ(KeysOf(balances), std::vector<std::string>{"mine"}); // no watched scripts
    mine = balances["mine"];
    EXPECT_EQ(mine["trusted"].getValStr(), Amount(6000000).getValStr());
    EXPECT_EQ(mine["untrusted_pending"].getValStr(), Amount(500000).getValStr());
    // Confirmed and pending coins at the reused address are added together: 4000000 + 1000000 =
    // 5000000.
    EXPECT_EQ(mine["used"].getValStr(), Amount(5000000).getValStr());

    EXPECT_EQ(Call("getunconfirmedbalance").getValStr(), Amount(500000).getValStr());
    EXPECT_EQ(Call("getbalance").getValStr(), Amount(6000000).getValStr());
    EXPECT_EQ(Call("getbalance", "[\"*\", 0, false, true]").getValStr(), Amount(6000000).getValStr());
    // An explicit false brings the reused coin back: 4000000 + 6000000 = 10000000. The pending
    // 1500000 stays out either way.
    EXPECT_EQ(Call("getbalance", "[\"*\", 0, false, false]").getValStr(), Amount(10000000).getValStr());
    const UniValue info = Call("getwalletinfo");
    EXPECT_EQ(info["balance"].getValStr(), Amount(6000000).getValStr());
    EXPECT_EQ(info["unconfirmed_balance"].getValStr(), Amount(500000).getValStr());
    EXPECT_TRUE(info["avoid_reuse"].get_bool());
}

// The keys whose presence depends on the wallet: pool age, HD seed, split pools, encryption, scans.
TEST_F(WalletRpcState, LegacyInfoConditionalKeys)
{
    ServeLegacy();
    // The first key list relies on this older version, which has no separate pool for change keys.
    ASSERT_LT(W().m_wallet_version, FEATURE_HD_SPLIT);
    UniValue info = Call("getwalletinfo");
    const std::vector<std::string> expected{"walletname", "walletversion", "format", "balance",
                                            "unconfirmed_balance", "immature_balance", "txcount", "keypoololdest",
                                            "keypoolsize", "paytxfee", "private_keys_enabled", "avoid_reuse",
                                            "scanning", "descriptors"};
    EXPECT_EQ(KeysOf(info), expected);
    EXPECT_GT(info["keypoololdest"].get_int64(), 0);

    CPubKey seed;
    {
        LOCK(W().m_wallet_mutex);
        // The public key is kept because "hdseedid" is checked against its id below.
        seed = Keys().GenerateNewSeed();
        Keys().InstallHDSeed(seed);
        // Each of these settings drives one part of the second listing: the version adds the
        // internal pool size, a master key entry makes the wallet count as encrypted and adds
        // "unlocked_until", and the relock time and fee rate supply their values.
        W().m_wallet_version = FEATURE_HD_SPLIT;
        W().m_master_keys.emplace(1, CMasterKey{});
        W().m_relock_time = 0;
        W().m_pay_fee_rate = CFeeRate(12345);
    }
    // Puts the start 3000 ms in the past, which has to show as a duration of at least 3 seconds;
    // the call itself may add to it.
    W().m_scan_start_ms = GetTimeMillis() - 3000;
    W().m_scan_progress = 0.25;
    // Raised last, so that start time and progress are already in place when the wallet begins to
    // report a scan.
    W().m_scanning = true;
    info = Call("getwalletinfo");
    // Cleared right after the call, before any assertion can end the test, so no scan appears to
    // be running during teardown or in the last check.
    W().m_scanning = false;
    const std::vector<std::string> full{"walletname", "walletversion", "format", "balance", "unconfirmed_balance",
                                        "immature_balance", "txcount", "keypoololdest", "keypoolsize", "hdseedid",
                                        "keypoolsize_hd_internal", "unlocked_until", "paytxfee",
                                        "private_keys_enabled", "avoid_reuse", "scanning", "descriptors"};
    EXPECT_EQ(KeysOf(info), full);
    EXPECT_EQ(info["hdseedid"].get_str(), seed.GetID().ToHexText());
    EXPECT_EQ(info["unlocked_until"].get_int64(), 0);
    EXPECT_EQ(info["paytxfee"].getValStr(), Amount(12345).getValStr());
    EXPECT_EQ(info["walletversion"].get_int(), FEATURE_HD_SPLIT);
    const UniValue& scanning = info["scanning"];
    ASSERT_TRUE(scanning.isObject());
    EXPECT_EQ(KeysOf(scanning), (std::vector<std::string>{"duration", "progress"}));
    EXPECT_GE(scanning["duration"].get_int64(), 3);
    // 0.25 has an exact binary form, so it can pass through JSON text and back unchanged.
    EXPECT_DOUBLE_EQ(scanning["progress"].get_real(), 0.25);
    EXPECT_TRUE(Call("getwalletinfo")["scanning"].isFalse());
}

// Serve is not called here, so the commands find no wallet. This also relies on the other tests
// having removed theirs in TearDown when they run in the same process.
TEST_F(WalletRpcState, NoWalletLoaded)
{
    for (const std::string method : {"getbalance", "getbalances", "getunconfirmedbalance", "getwalletinfo"}) {
        EXPECT_EQ(Fails(method, "[]").first, -18) << method;
    }
}

} // namespace
