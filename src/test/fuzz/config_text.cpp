// Configuration-file text read by the option manager, then every way the
// options are looked up.
#include <test/fuzz/fuzz.h>

#include <test/util/options.h>
#include <util/system.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <sstream>
#include <stdexcept>

// Feeds one fuzzed configuration text to an ArgsManager and, when it is accepted, runs the lookups
// on the result. The lenient flag and the network are drawn from the input first, and the rest
// becomes the text. The parsed options live in args, so registration comes before reading, and the
// network is set before the lookups.
static const char* const OPTION_NAMES[] = {"-listen", "-port", "-rpcuser", "-rpcpassword", "-mempoolreplacement",
                                           "-datadir", "-conf", "-includeconf", "-chain", "-regtest", "-testnet", "-signet"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const bool ignore_invalid = provider.ConsumeBool();
    const std::string network = provider.PickValueInArray({"main", "test", "signet", "regtest"});
    // Takes whatever is left, so it has to come after the two draws above; it may be empty.
    std::istringstream stream(provider.ConsumeRemainingBytesAsString());

    ArgsManager args;
    RegisterTestOptions(args);
    std::string error;
    if (!args.ReadConfigText(stream, "vorn.conf", error, ignore_invalid)) {
        // A refusal must explain itself, and nothing is looked up after it.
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
