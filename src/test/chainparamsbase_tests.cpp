/*
 * Checks the base parameters of each chain (RPC port, onion port, data subdirectory), the errors
 * for unknown names and the registration of the chain selection options. CreateBaseChainParams
 * returns a separate object, while ChooseBaseChainParams changes the global one behind BaseParams
 * and also switches the config section that g_option_manager reads. The test of that switch
 * therefore guards both globals before touching them.
 */
#include <chainparamsbase.h>

#include <test/util/state_guards.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(ChainParamsBaseTest, ValuesPerChain)
{
    struct Case {
        const char* chain;
        uint16_t rpc_port;
        uint16_t onion_port;
        const char* subdir;
    };
    const Case cases[] = {
        {"main", 26065, 26066, ""},
        {"test", 36065, 36066, "testnet4"},
        {"signet", 63921, 39335, "signet"},
        {"regtest", 19443, 19444, "regtest"},
    };
    for (const Case& c : cases) {
        const auto params = CreateBaseChainParams(c.chain);
        EXPECT_EQ(params->RpcPort(), c.rpc_port) << c.chain;
        EXPECT_EQ(params->OnionServicePort(), c.onion_port) << c.chain;
        EXPECT_EQ(params->DataSubdir(), c.subdir) << c.chain;
    }
    // The table above uses literal names, so these lines tie the constants to the same spellings.
    EXPECT_EQ(CBaseChainParams::MAIN, "main");
    EXPECT_EQ(CBaseChainParams::TESTNET, "test");
    EXPECT_EQ(CBaseChainParams::SIGNET, "signet");
    EXPECT_EQ(CBaseChainParams::REGTEST, "regtest");
}

// Names match exactly: other letter cases fail, and so does "testnet", since the chain is called
// "test". The message must quote the rejected name as given.
TEST(ChainParamsBaseTest, UnknownChainNames)
{
    for (const char* name : {"MAIN", "Main", "testnet", "", "foo"}) {
        try {
            CreateBaseChainParams(name);
            ADD_FAILURE() << "no error for " << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("CreateBaseChainParams: Unknown chain ") + name + ".");
        }
    }
}

TEST(ChainParamsBaseTest, ChooseSelectsAndSetsActiveNetwork)
{
    OptionManagerGuard options;
    BaseChainParamsGuard chain_at_exit{"main"};
    g_option_manager.AddArg("-port=<port>", "", ArgsManager::OPTION_ANY, OptionsCategory::Connection);
    // Port 1 stands outside any section and port 2 under [regtest], so the value read back shows
    // which network is active: 2 on regtest, 1 on main.
    std::istringstream conf("port=1\n[regtest]\nport=2\n");
    std::string error;
    ASSERT_TRUE(g_option_manager.ReadConfigText(conf, "vorn.conf", error)) << error;

    ChooseBaseChainParams("regtest");
    EXPECT_EQ(BaseParams().RpcPort(), 19443);
    EXPECT_EQ(BaseParams().OnionServicePort(), 19444);
    EXPECT_EQ(BaseParams().DataSubdir(), "regtest");
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "2");

    ChooseBaseChainParams("test");
    ChooseBaseChainParams("main");
    EXPECT_EQ(BaseParams().RpcPort(), 26065);
    EXPECT_EQ(BaseParams().DataSubdir(), "");
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "1");

    // The throw must come before either global changes: the main RPC port and the main value of
    // -port both have to survive it.
    EXPECT_THROW(ChooseBaseChainParams("bogus"), std::runtime_error);
    EXPECT_EQ(BaseParams().RpcPort(), 26065) << "a failed choice changes nothing";
    EXPECT_EQ(g_option_manager.ReadStringOption("-port", ""), "1");
}

TEST(ChainParamsBaseTest, SelectionOptionsRegistered)
{
    ArgsManager am;
    RegisterChainSelectionOptions(am);
    struct Case {
        const char* name;
        unsigned int flags;
    };
    // Flags are compared as whole numbers, so a single bit gained or lost fails the row.
    const Case cases[] = {
        {"-chain", 0x007}, {"-regtest", 0x107}, {"-segwitheight", 0x107}, {"-testnet", 0x007},
        {"-vbparams", 0x107}, {"-signet", 0x007}, {"-signetchallenge", 0x004}, {"-signetseednode", 0x004},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(am.LookupOptionFlags(c.name), c.flags) << c.name;
    }
    const std::string help = am.BuildHelpText();
    EXPECT_NE(help.find("Chain selection options:\n\n  -chain=<chain>\n"), std::string::npos);
    // The search covers the whole help text, so the description of another option must not mention
    // -regtest either.
    EXPECT_EQ(help.find("-regtest"), std::string::npos) << "debug-only without -help-debug";
}

} // namespace
