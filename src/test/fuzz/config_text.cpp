// Configuration-file text read by the option manager, then every way the
// options are looked up.
#include <test/fuzz/fuzz.h>

#include <chainparamsbase.h>
#include <util/system.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <stdexcept>

static const char* const OPTION_NAMES[] = {"-listen", "-port", "-rpcuser", "-rpcpassword", "-mempoolreplacement",
                                           "-datadir", "-includeconf", "-debug", "-chain", "-regtest", "-testnet", "-signet"};

static void RegisterOptions(ArgsManager& args)
{
    args.AddArg("-listen", "", ArgsManager::OPTION_ANY, OptionsCategory::Connection);
    args.AddArg("-port=<port>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK, OptionsCategory::Connection);
    args.AddArg("-rpcuser=<user>", "", ArgsManager::OPTION_ANY, OptionsCategory::Rpc);
    args.AddArg("-rpcpassword=<pw>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_MASKED, OptionsCategory::Rpc);
    args.AddArg("-mempoolreplacement", "", 0, OptionsCategory::NodeRelay);
    args.AddArg("-datadir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    args.AddArg("-includeconf=<file>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    args.AddArg("-debug=<category>", "", ArgsManager::OPTION_ANY, OptionsCategory::Debug);
    RegisterChainSelectionOptions(args);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool ignore_invalid = provider.ConsumeBool();
    const std::string network = provider.PickValueInArray({"main", "test", "signet", "regtest"});
    std::istringstream stream(provider.ConsumeRemainingBytesAsString());

    ArgsManager args;
    RegisterOptions(args);
    std::string error;
    if (!args.ReadConfigText(stream, "vorn.conf", error, ignore_invalid)) {
        FUZZ_ASSERT(!error.empty());
        return 0;
    }
    args.SetActiveNetwork(network);
    for (const char* name : OPTION_NAMES) {
        (void)args.LookupSetting(name);
        (void)args.LookupSettingList(name);
        (void)args.HasOption(name);
        (void)args.IsOptionNegated(name);
        (void)args.UsesTopSection(name);
        (void)args.ReadStringOption(name, "default");
        (void)args.ReadIntOption(name, 7);
        (void)args.ReadBoolOption(name, true);
        (void)args.ReadOptionList(name);
    }
    try {
        (void)args.SelectedChainName();
    } catch (const std::runtime_error&) {
        // Conflicting chain options are refused.
    }
    (void)args.ListMisplacedSectionOptions();
    (void)args.ListUnknownSections();
    return 0;
}
