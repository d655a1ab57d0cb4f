// A fixed set of registered options for tests of the option manager.
#ifndef VORN_TEST_UTIL_OPTIONS_H
#define VORN_TEST_UTIL_OPTIONS_H

#include <chainparamsbase.h>
#include <fs.h>
#include <util/system.h>

#include <stdexcept>
#include <string>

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

/**
 * Gives the process-wide option manager dir as -datadir, the way a command line does,
 * and returns the selected network's data directory under it.
 */
inline fs::path UseTestDataDirectory(const fs::path& dir)
{
    g_option_manager.AddArg("-datadir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    const std::string arg = "-datadir=" + fs::PathToString(dir);
    const char* argv[] = {"vornd", arg.c_str()};
    std::string error;
    if (!g_option_manager.ParseCommandLine(2, argv, error)) throw std::runtime_error(error);
    ClearDataDirectoryCache();
    return GetDataDirectory();
}

#endif // VORN_TEST_UTIL_OPTIONS_H
