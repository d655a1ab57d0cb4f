// A fixed set of registered options for tests of the option manager.
#ifndef VORN_TEST_UTIL_OPTIONS_H
#define VORN_TEST_UTIL_OPTIONS_H

#include <chainparamsbase.h>
#include <util/system.h>

/** Registers options of every flag kind (plain, per network, masked, not negatable) and the chain selection. */
inline void RegisterTestOptions(ArgsManager& am)
{
    am.AddArg("-listen", "", ArgsManager::OPTION_ANY, OptionsCategory::Connection);
    am.AddArg("-port=<port>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_PER_NETWORK, OptionsCategory::Connection);
    am.AddArg("-rpcuser=<user>", "", ArgsManager::OPTION_ANY, OptionsCategory::Rpc);
    am.AddArg("-rpcpassword=<pw>", "", ArgsManager::OPTION_ANY | ArgsManager::OPTION_MASKED, OptionsCategory::Rpc);
    am.AddArg("-mempoolreplacement", "", 0, OptionsCategory::NodeRelay);
    am.AddArg("-datadir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    am.AddArg("-conf=<file>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    am.AddArg("-includeconf=<file>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    RegisterChainSelectionOptions(am);
}

#endif // VORN_TEST_UTIL_OPTIONS_H
