#include <cli/driver.h>

#include <chainparamsbase.h>
#include <cli/handlers.h>
#include <cli/terminal.h>
#include <cli/transport.h>
#include <clientversion.h>
#include <rpc/protocol.h>
#include <tinyformat.h>
#include <util/system.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include <event2/event.h>

const std::string DEFAULT_NBLOCKS = "1";

namespace {

constexpr int DEFAULT_MAX_TRIES = 1000000;

/** The wallet named by -rpcwallet, if any. */
std::optional<std::string> RpcWallet()
{
    if (!g_option_manager.HasOption("-rpcwallet")) return std::nullopt;
    return g_option_manager.ReadStringOption("-rpcwallet", "");
}

/** One line of standard input for -stdinrpcpass or -stdinwalletpassphrase, read with echo off. */
std::string ReadSecretLine(const char* prompt, const char* failure)
{
    EchoOffScope echo_off;
    if (!TerminalIO::StdinHasInput()) {
        std::cerr << prompt << std::flush;
    }
    std::string line;
    if (!std::getline(std::cin, line)) throw std::runtime_error(failure);
    if (TerminalIO::StdinIsTerminal()) std::cout << "\n" << std::flush; // the Enter key was not echoed
    return line;
}

} // namespace

void RegisterClientOptions(ArgsManager& args)
{
    const auto any = ArgsManager::OPTION_ANY;
    const auto general = OptionsCategory::General;
    args.AddArg("-version", "Print the version and exit", any, general);
    args.AddArg("-conf=<file>",
                strprintf("Configuration file; a relative path is taken inside the data directory (default: %s)", VORN_CONF_FILENAME),
                any, general);
    args.AddArg("-datadir=<dir>", "Data directory", any, general);
    args.AddArg("-generate",
                strprintf("Mine blocks at once to a new address of the wallet: getnewaddress, then generatetoaddress. "
                          "Optional positional arguments: the number of blocks (default: %s) and the maximum tries "
                          "(default: %d), as the nblocks and maxtries arguments of generatetoaddress. "
                          "Example: vorn-cli -generate 4 1000",
                          DEFAULT_NBLOCKS, DEFAULT_MAX_TRIES),
                any, general);
    args.AddArg("-getinfo",
                "Print a summary of the node, its chain and its wallet. It is put together from several requests "
                "that are not atomic, so its entries may describe slightly different moments",
                any, general);
    args.AddArg("-netinfo",
                "Print the node's peer connections. An optional positional integer from 0 to 4 selects the detail "
                "of the peer listing (default: 0)",
                ArgsManager::OPTION_INT, general);

    RegisterChainSelectionOptions(args);

    args.AddArg("-named", "Pass the arguments by name (name=value) instead of by position (default: false)", any, general);
    args.AddArg("-rpcclienttimeout=<n>", "HTTP timeout in seconds, 0 for none (default: 900)", any, general);
    args.AddArg("-rpcconnect=<ip>", "Host of the node's RPC server (default: 127.0.0.1)", any, general);
    args.AddArg("-rpccookiefile=<loc>",
                "Location of the authentication cookie; a relative path is taken inside the chain's data directory "
                "(default: data dir)",
                any, general);
    args.AddArg("-rpcpassword=<pw>", "Password for the RPC server", any | ArgsManager::OPTION_MASKED, general);
    {
        const auto main = CreateBaseChainParams(CBaseChainParams::MAIN);
        const auto testnet = CreateBaseChainParams(CBaseChainParams::TESTNET);
        const auto signet = CreateBaseChainParams(CBaseChainParams::SIGNET);
        const auto regtest = CreateBaseChainParams(CBaseChainParams::REGTEST);
        args.AddArg("-rpcport=<port>",
                    strprintf("Port of the node's RPC server (default: %u, testnet: %u, signet: %u, regtest: %u)",
                              main->RpcPort(), testnet->RpcPort(), signet->RpcPort(), regtest->RpcPort()),
                    any | ArgsManager::OPTION_PER_NETWORK, general);
    }
    args.AddArg("-rpcuser=<user>", "User name for the RPC server", any, general);
    args.AddArg("-rpcwait", "Wait for the RPC server to start", any, general);
    args.AddArg("-rpcwallet=<walletname>",
                "Send the request to this wallet of the node; the name must match the node's -wallet option exactly. "
                "The request then goes to /wallet/<walletname>",
                any, general);
    args.AddArg("-stdin",
                "Read further arguments from standard input, one per line until the end of input (suits secrets "
                "such as passphrases). With -stdinrpcpass the first line is the RPC password",
                any, general);
    args.AddArg("-stdinrpcpass",
                "Read the RPC password from standard input as one line: its first line, before the lines of "
                "-stdinwalletpassphrase and -stdin",
                any, general);
    args.AddArg("-stdinwalletpassphrase",
                "Read the wallet passphrase from standard input as one line: the first line, or the second after "
                "the one of -stdinrpcpass",
                any, general);
}

void OnLibeventLog(int severity, const char* msg)
{
    if (severity > EVENT_LOG_WARN) {
        throw std::runtime_error(std::string("libevent error: ") + (msg ? msg : ""));
    }
}

int AppInitRPC(int argc, char* argv[])
{
    ArgsManager& args = g_option_manager;
    RegisterHelpOptions(args);
    RegisterClientOptions(args);

    std::string error;
    if (!args.ParseCommandLine(argc, argv, error)) {
        tfm::format(std::cerr, "Error parsing command line arguments: %s\n", error);
        return 1;
    }
    if (argc < 2 || IsHelpRequested(args) || args.HasOption("-version")) {
        std::string usage = "Vorn Core RPC client version " + FullVersionText() + "\n";
        if (!args.HasOption("-version")) {
            usage += "\n"
                     "Usage:  vorn-cli [options] <command> [params]  Send command to Vorn Core\n"
                     "or:     vorn-cli [options] -named <command> [name=value]...  Send command to Vorn Core (with named arguments)\n"
                     "or:     vorn-cli [options] help                List commands\n"
                     "or:     vorn-cli [options] help <command>      Get help for a command\n";
            usage += "\n" + args.BuildHelpText();
        }
        tfm::format(std::cout, "%s", usage);
        if (argc < 2) {
            tfm::format(std::cerr, "Error: too few parameters\n");
            return 1;
        }
        return 0;
    }
    if (const std::string problem = StartupDirectoryProblem(DirectoryUse::Read); !problem.empty()) {
        tfm::format(std::cerr, "Error: %s\n", problem);
        return 1;
    }
    if (!args.ReadConfigFiles(error, /*ignore_invalid_keys=*/true)) {
        tfm::format(std::cerr, "Error reading configuration file: %s\n", error);
        return 1;
    }
    try {
        ChooseBaseChainParams(args.SelectedChainName());
    } catch (const std::exception& e) {
        tfm::format(std::cerr, "Error: %s\n", e.what());
        return 1;
    }
    if (const std::string problem = StartupDirectoryProblem(DirectoryUse::Read); !problem.empty()) {
        tfm::format(std::cerr, "Error: %s\n", problem);
        return 1;
    }
    return -1;
}

void FormatRpcError(const UniValue& error, std::string& str_print, int& ret)
{
    if (error.isObject()) {
        const UniValue& err_code = find_value(error, "code");
        const UniValue& err_msg = find_value(error, "message");
        if (!err_code.isNull()) str_print = "error code: " + err_code.getValStr() + "\n";
        if (err_msg.isStr()) str_print += "error message:\n" + err_msg.get_str();
        if (err_code.isNum() && err_code.get_int() == RPC_WALLET_NOT_SPECIFIED) {
            str_print += "\nTry adding \"-rpcwallet=<filename>\" option to vorn-cli command line.";
        }
    } else {
        str_print = "error: " + error.write();
    }
    const int64_t code = find_value(error, "code").get_int();
    const int64_t magnitude = code < 0 ? -code : code;
    // The exit status keeps only the low eight bits: a code of 0 or a multiple
    // of 256 would read as success.
    ret = magnitude % 256 == 0 ? 1 : static_cast<int>(magnitude);
}

void FormatRpcResult(const UniValue& result, std::string& str_print)
{
    if (result.isNull()) {
        str_print = "";
    } else if (result.isStr()) {
        str_print = result.get_str();
    } else {
        str_print = result.write(2);
    }
}

void AppendWalletBalances(UniValue& result)
{
    DefaultRequestHandler rh;
    const UniValue listwallets = CallRPCWithRetry(&rh, "listwallets", {});
    if (!find_value(listwallets, "error").isNull()) return;
    const UniValue& wallets = find_value(listwallets, "result");
    if (wallets.size() <= 1) return;

    UniValue balances(UniValue::VOBJ);
    for (const UniValue& wallet : wallets.getValues()) {
        const std::string wallet_name = wallet.get_str();
        const UniValue getbalances = CallRPCWithRetry(&rh, "getbalances", {}, wallet_name);
        const UniValue& balance = find_value(getbalances, "result")["mine"]["trusted"];
        balances.pushKV(wallet_name, balance);
    }
    result.pushKV("balances", balances);
}

UniValue RequestNewAddress()
{
    DefaultRequestHandler rh;
    return CallRPCWithRetry(&rh, "getnewaddress", {}, RpcWallet());
}

int CommandLineRPC(int argc, char* argv[])
{
    ArgsManager& opts = g_option_manager;
    std::string str_print;
    int ret = 0;
    try {
        // The options were read at start-up; the command and its arguments follow them.
        while (argc > 1 && (argv[1][0] == '-'
#ifdef WIN32
                            || argv[1][0] == '/'
#endif
                            )) {
            --argc;
            ++argv;
        }
        if (opts.ReadBoolOption("-stdinrpcpass", false)) {
            opts.OverrideOption("-rpcpassword",
                                ReadSecretLine("RPC password> ", "-stdinrpcpass specified but failed to read from standard input"));
        }
        std::vector<std::string> args(&argv[1], &argv[argc]);
        if (opts.ReadBoolOption("-stdinwalletpassphrase", false)) {
            if (args.empty() || args[0].compare(0, 16, "walletpassphrase") != 0) {
                throw std::runtime_error("-stdinwalletpassphrase is only applicable for walletpassphrase(change)");
            }
            args.insert(args.begin() + 1,
                        ReadSecretLine("Wallet passphrase> ", "-stdinwalletpassphrase specified but failed to read from standard input"));
        }
        if (opts.ReadBoolOption("-stdin", false)) {
            std::string line;
            while (std::getline(std::cin, line)) args.push_back(line);
            if (TerminalIO::StdinIsTerminal()) std::cout << "\n" << std::flush;
        }

        std::unique_ptr<BaseRequestHandler> rh;
        std::string method;
        bool have_reply = true;
        if (opts.HasOption("-getinfo")) {
            rh = std::make_unique<GetinfoRequestHandler>();
        } else if (opts.ReadBoolOption("-netinfo", false)) {
            rh = std::make_unique<NetinfoRequestHandler>();
        } else if (opts.ReadBoolOption("-generate", false)) {
            const UniValue getnewaddress = RequestNewAddress();
            const UniValue& error = find_value(getnewaddress, "error");
            if (!error.isNull()) {
                FormatRpcError(error, str_print, ret);
                have_reply = false;
            } else {
                const std::string address = find_value(getnewaddress, "result").get_str();
                if (args.size() > 2) throw std::runtime_error("too many arguments (maximum 2 for nblocks and maxtries)");
                if (args.empty()) {
                    args.push_back(DEFAULT_NBLOCKS);
                } else if (args.at(0) == "0") {
                    throw std::runtime_error("the first argument (number of blocks to generate, default: " +
                                             DEFAULT_NBLOCKS + ") must be an integer value greater than zero");
                }
                args.insert(args.begin() + 1, address);
                rh = std::make_unique<GenerateToAddressRequestHandler>();
            }
        } else {
            rh = std::make_unique<DefaultRequestHandler>();
            if (args.empty()) throw std::runtime_error("too few parameters (need at least command)");
            method = args[0];
            args.erase(args.begin());
        }

        if (have_reply) {
            const UniValue reply = CallRPCWithRetry(rh.get(), method, args, RpcWallet());
            const UniValue& error = find_value(reply, "error");
            UniValue result = find_value(reply, "result");
            if (!error.isNull()) {
                FormatRpcError(error, str_print, ret);
            } else {
                if (opts.HasOption("-getinfo") && !opts.HasOption("-rpcwallet")) {
                    AppendWalletBalances(result);
                }
                FormatRpcResult(result, str_print);
            }
        }
    } catch (const std::exception& e) {
        str_print = std::string("error: ") + e.what();
        ret = EXIT_FAILURE;
    } catch (...) {
        ReportExceptionAndContinue(nullptr, "CommandLineRPC()");
        throw;
    }

    if (!str_print.empty()) {
        (ret == 0 ? std::cout : std::cerr) << str_print << "\n";
    }
    return ret;
}
