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
