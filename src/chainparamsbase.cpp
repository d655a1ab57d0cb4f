#include <chainparamsbase.h>

#include <tinyformat.h>
#include <util/check.h>
#include <util/system.h>

#include <stdexcept>

void RegisterChainSelectionOptions(ArgsManager& argsman)
{
    argsman.AddArg("-chain=<chain>", "Use the chain <chain> (default: main). Allowed values: main, test, signet, regtest",
                   ArgsManager::OPTION_ANY, OptionsCategory::ChainSelection);
    argsman.AddArg("-regtest",
                   "Enter regression test mode, which uses a special chain in which blocks can be solved instantly. "
                   "This is intended for regression testing tools and app development. Equivalent to -chain=regtest.",
                   ArgsManager::OPTION_ANY | ArgsManager::OPTION_DEBUG_HELP, OptionsCategory::ChainSelection);
    argsman.AddArg("-segwitheight=<n>", "Set the activation height of segwit. -1 to disable. (regtest-only)",
                   ArgsManager::OPTION_ANY | ArgsManager::OPTION_DEBUG_HELP, OptionsCategory::Debug);
    argsman.AddArg("-testnet", "Use the test chain. Equivalent to -chain=test.", ArgsManager::OPTION_ANY,
                   OptionsCategory::ChainSelection);
    argsman.AddArg("-vbparams=deployment:start:end[:start_height:end_height]",
                   "Use given start/end times and start/end block heights for specified version bits deployment (regtest-only)",
                   ArgsManager::OPTION_ANY | ArgsManager::OPTION_DEBUG_HELP, OptionsCategory::ChainSelection);
    argsman.AddArg("-signet",
                   "Use the signet chain. Equivalent to -chain=signet. Note that the network is defined by the -signetchallenge parameter",
                   ArgsManager::OPTION_ANY, OptionsCategory::ChainSelection);
    argsman.AddArg("-signetchallenge",
                   "Blocks must satisfy the given script to be considered valid (only for signet networks; defaults to the global default signet test network challenge)",
                   ArgsManager::OPTION_STRING, OptionsCategory::ChainSelection);
    argsman.AddArg("-signetseednode",
                   "Specify a seed node for the signet network, in the hostname[:port] format, e.g. sig.example.net:36066 "
                   "(may be used multiple times to specify multiple seed nodes; defaults to the global default signet test network seed node(s))",
                   ArgsManager::OPTION_STRING, OptionsCategory::ChainSelection);
}

static std::unique_ptr<CBaseChainParams> globalChainBaseParams;

const CBaseChainParams& BaseParams()
{
    Assert(globalChainBaseParams);
    return *globalChainBaseParams;
}

std::unique_ptr<CBaseChainParams> CreateBaseChainParams(const std::string& chain)
{
    if (chain == CBaseChainParams::MAIN) {
        return std::make_unique<CBaseChainParams>(26065, 26066, "");
    } else if (chain == CBaseChainParams::TESTNET) {
        return std::make_unique<CBaseChainParams>(36065, 36066, "testnet4");
    } else if (chain == CBaseChainParams::SIGNET) {
        return std::make_unique<CBaseChainParams>(63921, 39335, "signet");
    } else if (chain == CBaseChainParams::REGTEST) {
        return std::make_unique<CBaseChainParams>(19443, 19444, "regtest");
    }
    throw std::runtime_error(strprintf("%s: Unknown chain %s.", __func__, chain));
}

void ChooseBaseChainParams(const std::string& chain)
{
    globalChainBaseParams = CreateBaseChainParams(chain);
    SelectNetDataSubdir(globalChainBaseParams->DataSubdir());
    g_option_manager.SetActiveNetwork(chain);
}
