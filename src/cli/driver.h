// vorn-cli: start-up (options, help, configuration, chain), the command
// driver and the printing of results and errors.
#ifndef VORN_CLI_DRIVER_H
#define VORN_CLI_DRIVER_H

#include <univalue.h>

#include <string>

class ArgsManager;

/** The block count that -generate asks for when none is given. */
extern const std::string DEFAULT_NBLOCKS;

/** Registers the client's options (after the help options) in the given store. */
void RegisterClientOptions(ArgsManager& args);

/** libevent's log hook: errors become std::runtime_error "libevent error: <message>", the rest is dropped. */
void OnLibeventLog(int severity, const char* msg);

/** Options, help and version, data directory, configuration, chain. -1 to go on, else the exit code. */
int AppInitRPC(int argc, char* argv[]);

/** Runs the command and prints its result or error; returns the exit code. */
int CommandLineRPC(int argc, char* argv[]);

/**
 * The printed text of an error reply and its exit code: |code|, but 1 where
 * the low eight bits of |code| (all a process exit status keeps) are zero.
 * Throws the JSON library's error when the error has no integer "code".
 */
void FormatRpcError(const UniValue& error, std::string& str_print, int& ret);

/** Null prints nothing, a string prints bare, anything else as JSON indented by 2. */
void FormatRpcResult(const UniValue& result, std::string& str_print);

/** Adds "balances" (wallet name -> trusted balance) to a -getinfo summary when two or more wallets are loaded. */
void AppendWalletBalances(UniValue& result);

/** The getnewaddress reply that -generate mines to (of -rpcwallet when given). */
UniValue RequestNewAddress();

#endif // VORN_CLI_DRIVER_H
