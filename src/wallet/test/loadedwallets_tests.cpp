// The loaded-wallet list: adding and removing, lookups, load callbacks, the
// unload hand-shake across threads, and the "wallet" load-on-start setting.
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/loadedwallets.h>
#include <wallet/test/stub_chain.h>
#include <wallet/wallet.h>

#include <univalue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace wallet;

namespace {

/** Keeps settings in memory; writes can be made to fail. */
class SettingsChain : public wallet_test::StubChain
{
public:
    // Holds what a successful write stored and what a test places here directly; a test that
    // presets an entry does not count as a write.
    std::map<std::string, UniValue> settings;
    bool fail_writes{false};
    // Counts attempts, failed ones included, so a test can tell "no write was tried" from "a write
    // was refused".
    int writes{0};

    UniValue readSetting(const std::string& name) override
    {
        const auto it = settings.find(name);
        // A missing name reads as a null value, so the caller sees an absent setting as null and
        // not as an empty array.
        return it == settings.end() ? UniValue() : it->second;
    }
    bool writeSetting(const std::string& name, const UniValue& value) override
    {
        ++writes;
        // Returns before the map is touched: a refused write leaves the earlier value in place.
        if (fail_writes) return false;
        settings[name] = value;
        return true;
    }
};

UniValue Array(const std::vector<UniValue>& entries)
{
    UniValue array(UniValue::VARR);
    for (const UniValue& entry : entries) array.push_back(entry);
    return array;
}

class LoadedWalletsTest : public ::testing::Test
{
protected:
    SettingsChain chain;

    std::shared_ptr<CWallet> MakeWallet(const std::string& name)
    {
        // The custom deleter runs when the last shared pointer goes, whichever thread drops it.
        // The wallet keeps a plain pointer to the fixture's chain, so it must not outlive the
        // fixture.
        return std::shared_ptr<CWallet>(new CWallet(&chain, name, MakeDummyWalletDatabase()), DisposeWallet);
    }

    void TearDown() override
    {
        // The loaded-wallet list outlives a single test, so wallets left by a test that stopped at
        // a failed ASSERT would show up in the next one. This runs while the chain member still
        // exists, and nullopt leaves the "wallet" setting alone.
        for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) RemoveWallet(wallet, std::nullopt);
    }
};

TEST_F(LoadedWalletsTest, AddListFindRemove)
{
    const auto unnamed = MakeWallet("");
    const auto upper = MakeWallet("W");
    const auto lower = MakeWallet("w");
    EXPECT_TRUE(AddWallet(unnamed));
    EXPECT_TRUE(AddWallet(upper));
    EXPECT_FALSE(AddWallet(unnamed)); // once only
    EXPECT_TRUE(AddWallet(lower));
    // The list keeps the order of adding, and the refused second add of the unnamed wallet left no
    // duplicate.
    EXPECT_EQ(ListLoadedWallets(), (std::vector<std::shared_ptr<CWallet>>{unnamed, upper, lower}));

    EXPECT_EQ(FindLoadedWallet(""), unnamed);
    EXPECT_EQ(FindLoadedWallet("w"), lower); // names differing in case are different wallets
    EXPECT_EQ(FindLoadedWallet("W"), upper);
    EXPECT_EQ(FindLoadedWallet("x"), nullptr);

    EXPECT_TRUE(RemoveWallet(upper, std::nullopt));
    EXPECT_EQ(ListLoadedWallets(), (std::vector<std::shared_ptr<CWallet>>{unnamed, lower}));
    EXPECT_EQ(FindLoadedWallet("W"), nullptr);
    // Removing with nullopt neither adds the name to the setting nor drops it, so no write is even
    // attempted.
    EXPECT_EQ(chain.writes, 0);
}

TEST_F(LoadedWalletsTest, AddAnnouncesAddressSupplyAfterReleasingTheList)
{
    // A listener of the announcement may use the list (and take the wallet's
    // own lock, as wallet creation does before the list's): the list is free
    // and already holds the wallet.
    const auto wallet = MakeWallet("announced");
    // Three outcomes: empty means the listener never ran, false means the list was blocked or
    // lacked the wallet, true means it was readable and complete.
    std::optional<bool> listed;
    wallet->NotifyCanGetAddressesChanged.connect([&] {
        // The list is read on a second thread because a lock still held by the adding thread could
        // go unnoticed on that same thread if it were recursive.
        auto reading = std::async(std::launch::async, [&] { return ListLoadedWallets(); });
        if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            listed = false;
            return;
        }
        const auto wallets = reading.get();
        listed = std::find(wallets.begin(), wallets.end(), wallet) != wallets.end();
    });
    ASSERT_TRUE(AddWallet(wallet));
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(*listed);
}

TEST_F(LoadedWalletsTest, RemoveUnlistedStillCutsNotificationsAndLeavesSetting)
{
    const auto wallet = MakeWallet("a");
    bool released = false;
    // The handler runs its function when it is released, so the flag shows that removal dropped
    // the handler even for a wallet that was never added.
    wallet->m_notifications_handler = interfaces::MakeCleanupHandler([&] { released = true; });
    chain.settings["wallet"] = Array({"a"});

    std::vector<bilingual_str> warnings;
    // For a listed wallet, false would drop "a" from the setting. Here the wallet is not listed,
    // so the call returns false and the setting keeps its entry.
    EXPECT_FALSE(RemoveWallet(wallet, false, warnings));
    EXPECT_TRUE(released);
    EXPECT_EQ(chain.writes, 0);
    EXPECT_EQ(chain.settings["wallet"].write(), R"(["a"])");
    EXPECT_TRUE(warnings.empty());
}

struct SettingCase {
    const char* label;
    std::optional<UniValue> before; //!< none: no "wallet" setting
    bool load_on_start;
    const char* name;
    std::string after; //!< JSON of the setting afterwards; "" when absent
    // Expected write attempts: 0 when the setting already has the wanted state, otherwise 1
    // however many entries change.
    int writes;
};

TEST_F(LoadedWalletsTest, LoadOnStartSettingOnRemove)
{
    const UniValue single_string("a");
    // For example, dropping "a" from ["a","b","a"] leaves ["b"] with one write, while adding "a"
    // to ["b","a"] keeps the order and writes nothing.
    const SettingCase cases[] = {
        {"add to absent setting", std::nullopt, true, "a", R"(["a"])", 1},
        {"add appends", Array({"b"}), true, "a", R"(["b","a"])", 1},
        {"add present name writes nothing", Array({"b", "a"}), true, "a", R"(["b","a"])", 0},
        {"add replaces a non-array", single_string, true, "a", R"(["a"])", 1},
        {"add keeps non-string entries", Array({1, "b"}), true, "a", R"([1,"b","a"])", 1},
        {"drop removes every copy", Array({"a", "b", "a"}), false, "a", R"(["b"])", 1},
        {"drop absent name writes nothing", Array({"b"}), false, "a", R"(["b"])", 0},
        {"drop leaves a non-array alone", single_string, false, "a", R"("a")", 0},
        {"drop keeps non-string entries", Array({UniValue(UniValue::VOBJ), "a"}), false, "a", R"([{}])", 1},
        {"drop from absent setting", std::nullopt, false, "a", "", 0},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases share one chain, so the setting and the counter start afresh each time.
        chain.settings.clear();
        chain.writes = 0;
        if (c.before) chain.settings["wallet"] = *c.before;
        const auto wallet = MakeWallet(c.name);
        ASSERT_TRUE(AddWallet(wallet));
        std::vector<bilingual_str> warnings;
        EXPECT_TRUE(RemoveWallet(wallet, c.load_on_start, warnings));
        EXPECT_TRUE(warnings.empty());
        EXPECT_EQ(chain.writes, c.writes);
        const auto it = chain.settings.find("wallet");
        // An absent setting maps to an empty text, which no stored value can produce: even an
        // empty JSON string is written with its two quotes.
        EXPECT_EQ(it == chain.settings.end() ? std::string{} : it->second.write(), c.after);
    }
}

TEST_F(LoadedWalletsTest, FailedSettingWriteOnlyWarns)
{
    chain.fail_writes = true;
    for (const bool load_on_start : {true, false}) {
        chain.settings["wallet"] = Array({"x"});
        // Each name forces a write: "a" is missing from ["x"] when adding, and "x" is present when
        // dropping. With the names swapped nothing would change, so no write would fail and no
        // warning would appear.
        const auto wallet = MakeWallet(load_on_start ? "a" : "x");
        ASSERT_TRUE(AddWallet(wallet));
        std::vector<bilingual_str> warnings;
        EXPECT_TRUE(RemoveWallet(wallet, load_on_start, warnings));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].original,
                  load_on_start ? "Wallet load on startup setting could not be updated, so wallet may not be loaded next node startup."
                                : "Wallet load on startup setting could not be updated, so wallet may still be loaded next node startup.");
        // The removal stands although the setting could not be saved.
        EXPECT_EQ(FindLoadedWallet(wallet->m_wallet_name), nullptr);
    }
}

TEST_F(LoadedWalletsTest, ReleasedCallbackIsNoLongerCalled)
{
    std::vector<int> calls;
    auto first = HandleLoadWallet([&](std::unique_ptr<interfaces::Wallet>) { calls.push_back(1); });
    auto second = HandleLoadWallet([&](std::unique_ptr<interfaces::Wallet>) { calls.push_back(2); });
    auto run_callbacks = [] { NotifyWalletLoaded(nullptr); };
    run_callbacks();
    first.reset();
    run_callbacks();
    second->disconnect();
    run_callbacks();
    // The first run calls both, the second only the remaining callback, the third none: destroying
    // a handler and disconnecting it both end the registration.
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 2}));
}

TEST_F(LoadedWalletsTest, UnloadWaitsForTheLastUser)
{
    auto wallet = MakeWallet("busy");
    ASSERT_TRUE(AddWallet(wallet));
    // A weak pointer observes the wallet's destruction without being a user that would delay it.
    const std::weak_ptr<CWallet> watch = wallet;

    // Another user (an RPC call in progress) holds the wallet until told to finish.
    std::shared_ptr<CWallet> user = wallet;
    // Lets this thread wait until the unload has really begun, instead of sleeping for a guessed
    // time.
    std::promise<void> unload_asked;
    boost::signals2::connection on_unload = wallet->NotifyUnload.connect([&] { unload_asked.set_value(); });

    ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));
    std::atomic<bool> unload_returned{false};
    // The reference moves into the thread, leaving "user" as the only other one. The lambda must
    // be mutable: from a const capture std::move would copy, and the thread's own copy would keep
    // the wallet alive while it waits.
    std::thread unloader([&, w = std::move(wallet)]() mutable {
        UnloadWallet(std::move(w));
        unload_returned = true;
    });
    unload_asked.get_future().wait();
    // This cannot race: the unload has announced itself, but "user" still holds the wallet, so the
    // call has to be waiting.
    EXPECT_FALSE(unload_returned);
    EXPECT_FALSE(watch.expired());

    on_unload.disconnect();
    user.reset(); // the last user lets go: the wallet is destroyed on this thread
    unloader.join();
    EXPECT_TRUE(unload_returned);
    EXPECT_TRUE(watch.expired());
}

TEST_F(LoadedWalletsTest, ReleaseWithoutUnloadPassesAndNameCanBeUnloadedLater)
{
    {
        // Destroyed at the closing brace through the same deleter, with no unload waiting for it.
        // That must not disturb the later unload of another wallet with the same name.
        const auto dropped = MakeWallet("again"); // e.g. one whose loading failed
    }
    auto wallet = MakeWallet("again");
    const std::weak_ptr<CWallet> watch = wallet;
    ASSERT_TRUE(AddWallet(wallet));
    ASSERT_TRUE(RemoveWallet(wallet, std::nullopt));
    UnloadWallet(std::move(wallet)); // the only user: returns at once
    EXPECT_TRUE(watch.expired());
}

} // namespace
