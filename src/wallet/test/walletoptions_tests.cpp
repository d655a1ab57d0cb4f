// The wallet options as the loader reads them from an option store of its own.
#include <util/system.h>
#include <wallet/walletoptions.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace wallet;

TEST(WalletOptions, ReadFromTheGivenStore)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> given;
        int64_t keypool;
        bool avoid_partial_spends;
        bool reject_long_chains;
        bool broadcast;
        std::optional<bool> rescan;
        std::string notify;
    };
    const Case cases[] = {
        {{}, DEFAULT_KEYPOOL_SIZE, false, false, true, std::nullopt, ""},
        {{{"-keypool", "7"}, {"-avoidpartialspends", "1"}, {"-walletrejectlongchains", "1"}, {"-walletbroadcast", "0"},
          {"-rescan", "1"}, {"-walletnotify", "echo %s"}},
         7, true, true, false, true, "echo %s"},
        // A -rescan given as false is kept apart from one not given: the loader may turn only the latter on.
        {{{"-rescan", "0"}, {"-keypool", "-3"}}, -3, false, false, true, false, ""},
    };
    for (const Case& c : cases) {
        ArgsManager args;
        std::string trace;
        for (const auto& [option, value] : c.given) {
            args.OverrideOption(option, value);
            trace += option + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        const WalletOptions options = ReadWalletOptions(args);
        EXPECT_EQ(options.keypool_size, c.keypool);
        EXPECT_EQ(options.avoid_partial_spends, c.avoid_partial_spends);
        EXPECT_EQ(options.reject_long_chains, c.reject_long_chains);
        EXPECT_EQ(options.broadcast, c.broadcast);
        EXPECT_EQ(options.rescan, c.rescan);
        EXPECT_EQ(options.notify_command, c.notify);
    }
}

// The options the loader checks against the chain keep their texts as given
// (an invalid one too: the loader refuses it with its own message), and one
// not given stays unset, so the loader's default applies.
TEST(WalletOptions, CheckedOptionsKeepTheirTextsAndStayUnsetWhenNotGiven)
{
    const WalletOptions none = ReadWalletOptions(ArgsManager{});
    EXPECT_EQ(none.address_type, "");
    EXPECT_EQ(none.change_type, "");
    for (const auto* text : {&none.min_tx_fee, &none.max_aps_fee, &none.fallback_fee, &none.discard_fee, &none.pay_tx_fee,
                             &none.max_tx_fee}) {
        EXPECT_FALSE(text->has_value());
    }
    EXPECT_FALSE(none.tx_confirm_target.has_value());
    EXPECT_FALSE(none.spend_zero_conf_change.has_value());
    EXPECT_FALSE(none.signal_rbf.has_value());

    ArgsManager args;
    for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
             {"-addresstype", "bech32"}, {"-changetype", "legacy"}, {"-mintxfee", "0.0001"}, {"-maxapsfee", "-1"},
             {"-fallbackfee", "0"}, {"-discardfee", "x"}, {"-paytxfee", "0.001"}, {"-maxtxfee", "0.1"},
             {"-txconfirmtarget", "3"}, {"-spendzeroconfchange", "0"}, {"-walletrbf", "1"}}) {
        args.OverrideOption(option, value);
    }
    const WalletOptions given = ReadWalletOptions(args);
    EXPECT_EQ(given.address_type, "bech32");
    EXPECT_EQ(given.change_type, "legacy");
    EXPECT_EQ(given.min_tx_fee, std::optional<std::string>("0.0001"));
    EXPECT_EQ(given.max_aps_fee, std::optional<std::string>("-1"));
    EXPECT_EQ(given.fallback_fee, std::optional<std::string>("0"));
    EXPECT_EQ(given.discard_fee, std::optional<std::string>("x"));
    EXPECT_EQ(given.pay_tx_fee, std::optional<std::string>("0.001"));
    EXPECT_EQ(given.max_tx_fee, std::optional<std::string>("0.1"));
    EXPECT_EQ(given.tx_confirm_target, std::optional<int64_t>(3));
    EXPECT_EQ(given.spend_zero_conf_change, std::optional<bool>(false));
    EXPECT_EQ(given.signal_rbf, std::optional<bool>(true));
}
