#include <wallet/rpc_lifecycle.h>

#include <fs.h>
#include <interfaces/chain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <util/check.h>
#include <util/system.h>
#include <util/constants.h>
#include <tinyformat.h>
#include <util/translation.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/open.h>
#include <wallet/records.h>
#include <wallet/rpc_util.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace wallet {
namespace {

//! The flags "setwalletflag" may switch; every other flag is fixed at creation.
constexpr uint64_t CHANGEABLE_WALLET_FLAGS = WALLET_FLAG_AVOID_REUSE;

const std::string LOAD_ON_STARTUP_HELP =
    "Save wallet name to persistent settings and load on startup. True to add wallet to startup list, false to remove, "
    "null to leave unchanged.";

//! Absent or null: leave the "wallet" setting alone; otherwise add (true) or drop (false) the name.
std::optional<bool> LoadOnStartChoice(const UniValue& value)
{
    if (value.isNull()) return std::nullopt;
    return value.get_bool();
}

//! The untranslated warning texts joined with "\n".
std::string JoinWarnings(const std::vector<bilingual_str>& warnings)
{
    std::string joined;
    for (size_t i = 0; i < warnings.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += warnings[i].original;
    }
    return joined;
}

//! The answer of createwallet and loadwallet: the wallet's name and the joined warnings.
UniValue OpenedWalletAnswer(const CWallet& wallet, const std::vector<bilingual_str>& warnings)
{
    UniValue result(UniValue::VOBJ);
    result.pushKV("name", wallet.m_wallet_name);
    result.pushKV("warning", JoinWarnings(warnings));
    return result;
}

/**
 * A place among the wallet loads that RPC runs at once (loadwallet,
 * createwallet, restorewallet). Each load holds an RPC worker until it ends,
 * and checking a damaged file may take long: loads are refused as busy while
 * all but one of the workers are loading, so that other calls keep a worker.
 */
class WalletLoadPlace
{
public:
    explicit WalletLoadPlace(const ArgsManager& args)
    {
        const int64_t workers = std::max<int64_t>(args.ReadIntOption("-rpcthreads", DEFAULT_HTTP_THREADS), 1);
        const int64_t places = std::max<int64_t>(workers - 1, 1);
        LOCK(g_mutex);
        if (g_running >= places) {
            throw RpcErrorObject(RPC_WALLET_ERROR,
                                 strprintf("Wallet loading is busy: %d wallet loads are running, the most this node runs at once "
                                           "(one of its %d RPC threads stays free for other calls). Try again once one has finished.",
                                           g_running, workers));
        }
        ++g_running;
    }
    ~WalletLoadPlace() { WITH_LOCK(g_mutex, --g_running); }
    WalletLoadPlace(const WalletLoadPlace&) = delete;
    WalletLoadPlace& operator=(const WalletLoadPlace&) = delete;

private:
    static Mutex g_mutex;
    static int64_t g_running GUARDED_BY(g_mutex);
};

Mutex WalletLoadPlace::g_mutex;
int64_t WalletLoadPlace::g_running{0};

//! The parameter at pos, or null when the request has fewer.
const UniValue& Param(const JSONRPCRequest& request, size_t pos)
{
    return request.m_params[pos];
}

bool ParamIsTrue(const JSONRPCRequest& request, size_t pos)
{
    const UniValue& value = Param(request, pos);
    return !value.isNull() && value.get_bool();
}

RPCHelpMan createwallet()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"createwallet",
        "\nCreates and loads a new wallet.\n",
        {
            {"wallet_name", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED,
             "The name for the new wallet. If this is a path, the wallet will be created at the path location."},
            {"disable_private_keys", RPCArg::Type::BOOLEAN, "false",
             "Disable the possibility of private keys (only watchonlys are possible in this mode)."},
            {"blank", RPCArg::Type::BOOLEAN, "false",
             "Create a blank wallet. A blank wallet has no keys or HD seed. One can be set using sethdseed."},
            {"passphrase", RPCArg::Type::TEXT, RPCArg::Optional::OPTIONAL_UNMARKED, "Encrypt the wallet with this passphrase."},
            {"avoid_reuse", RPCArg::Type::BOOLEAN, "false",
             "Keep track of coin reuse, and treat dirty and clean coins differently with privacy considerations in mind."},
            {"descriptors", RPCArg::Type::BOOLEAN, "false",
             "Create a native descriptor wallet. The wallet will use descriptors internally to handle address creation"},
            {"load_on_startup", RPCArg::Type::BOOLEAN, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "name", "The wallet name if created successfully. If the wallet was created using a full path, the wallet_name will be the full path."},
            {Type::TEXT, "warning", "Warning message if wallet was not loaded cleanly."},
        }},
        RPCExampleText{CliHelpExample("createwallet", "\"testwallet\"") + JsonRpcHelpExample("createwallet", "\"testwallet\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const JsonStringsWipe wipe(request.m_params);
            WalletContext& context = RequireWalletContext(request.m_context);
            const WalletLoadPlace place(*Assert(context.args));

            uint64_t flags = 0;
            if (ParamIsTrue(request, 1)) flags |= WALLET_FLAG_DISABLE_PRIVATE_KEYS;
            if (ParamIsTrue(request, 2)) flags |= WALLET_FLAG_BLANK_WALLET;

            std::vector<bilingual_str> warnings;
            SecureString passphrase;
            passphrase.reserve(100);
            if (!Param(request, 3).isNull()) {
                // The text ends at its first NUL, as a C string would.
                passphrase = Param(request, 3).get_str().c_str();
                if (passphrase.empty()) {
                    warnings.push_back(PlainBilingual("Empty string given as passphrase, wallet will not be encrypted."));
                }
            }

            if (ParamIsTrue(request, 4)) flags |= WALLET_FLAG_AVOID_REUSE;
            // Creation refuses descriptor wallets; the flag makes it say so.
            if (ParamIsTrue(request, 5)) flags |= WALLET_FLAG_DESCRIPTORS;

            DatabaseOpenOptions options;
            options.must_be_new = true;
            options.new_wallet_flags = flags;
            options.new_wallet_passphrase = passphrase;
            options.verify_on_open = true;

            const std::optional<bool> load_on_start = LoadOnStartChoice(Param(request, 6));
            const std::string name = Param(request, 0).get_str();

            DatabaseOpenStatus status;
            bilingual_str error;
            const std::shared_ptr<CWallet> wallet =
                CreateNewWallet(*context.chain, *Assert(context.args), name, load_on_start, options, status, error, warnings);
            if (!wallet) {
                const int code = status == DatabaseOpenStatus::EncryptFailed ? RPC_WALLET_ENCRYPTION_FAILED : RPC_WALLET_ERROR;
                throw RpcErrorObject(code, error.original);
            }

            return OpenedWalletAnswer(*wallet, warnings);
        }};
}

RPCHelpMan loadwallet()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"loadwallet",
        "\nLoads a wallet from a wallet file or directory."
        "\nNote that all wallet command-line options used when starting vornd will be"
        "\napplied to the new wallet (eg -rescan, etc).\n",
        {
            {"filename", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The wallet directory or .dat file."},
            {"load_on_startup", RPCArg::Type::BOOLEAN, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "name", "The wallet name if loaded successfully."},
            {Type::TEXT, "warning", "Warning message if wallet was not loaded cleanly."},
        }},
        RPCExampleText{CliHelpExample("loadwallet", "\"test.dat\"") + JsonRpcHelpExample("loadwallet", "\"test.dat\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context = RequireWalletContext(request.m_context);
            const std::string name = Param(request, 0).get_str();
            const WalletLoadPlace place(*Assert(context.args));

            DatabaseOpenOptions options;
            options.must_exist = true;
            options.verify_on_open = true;

            const std::optional<bool> load_on_start = LoadOnStartChoice(Param(request, 1));

            DatabaseOpenStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            const std::shared_ptr<CWallet> wallet =
                OpenWalletByName(*context.chain, *Assert(context.args), name, load_on_start, options, status, error, warnings);
            if (!wallet) {
                const bool not_found = status == DatabaseOpenStatus::NotFound || status == DatabaseOpenStatus::BadFormat;
                throw RpcErrorObject(not_found ? RPC_WALLET_NOT_FOUND : RPC_WALLET_ERROR, error.original);
            }

            return OpenedWalletAnswer(*wallet, warnings);
        }};
}

RPCHelpMan restorewallet()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"restorewallet",
        "\nCopies a wallet backup file into the wallet directory under a new wallet name and loads it.\n"
        "Nothing is left behind when the restore is refused.\n",
        {
            {"wallet_name", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The name of the restored wallet; no wallet may have it yet."},
            {"backup_file", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The backup file (as written by backupwallet)."},
            {"load_on_startup", RPCArg::Type::BOOLEAN, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "name", "The wallet name if restored successfully."},
            {Type::TEXT, "warning", "Warning message if wallet was not loaded cleanly."},
        }},
        RPCExampleText{CliHelpExample("restorewallet", "\"testwallet\" \"home/backups/backup-file.bak\"") +
                       JsonRpcHelpExample("restorewallet", "\"testwallet\", \"home/backups/backup-file.bak\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            WalletContext& context = RequireWalletContext(request.m_context);
            const std::string name = Param(request, 0).get_str();
            const fs::path backup_file = fs::PathFromString(Param(request, 1).get_str());
            const std::optional<bool> load_on_start = LoadOnStartChoice(Param(request, 2));
            const WalletLoadPlace place(*Assert(context.args));

            DatabaseOpenStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            const std::shared_ptr<CWallet> wallet = RestoreWalletFromBackup(*context.chain, *Assert(context.args), backup_file, name,
                                                                            load_on_start, status, error, warnings);
            if (!wallet) {
                int code = RPC_WALLET_ERROR;
                if (status == DatabaseOpenStatus::NotFound) code = RPC_INVALID_PARAMETER;
                throw RpcErrorObject(code, error.original);
            }
            return OpenedWalletAnswer(*wallet, warnings);
        }};
}

RPCHelpMan unloadwallet()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"unloadwallet",
        "Unloads the wallet referenced by the request endpoint otherwise unloads the wallet specified in the argument.\n"
        "Specifying the wallet name on a wallet endpoint is invalid.",
        {
            {"wallet_name", RPCArg::Type::TEXT, "the wallet name from the RPC endpoint", "The name of the wallet to unload."},
            {"load_on_startup", RPCArg::Type::BOOLEAN, "null", LOAD_ON_STARTUP_HELP},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "warning", "Warning message if wallet was not unloaded cleanly."},
        }},
        RPCExampleText{CliHelpExample("unloadwallet", "wallet_name") + JsonRpcHelpExample("unloadwallet", "wallet_name")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            std::string name;
            if (WalletNameFromRequestURI(request, name)) {
                if (!Param(request, 0).isNull()) {
                    throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                         "Both the RPC endpoint wallet and wallet_name parameter were provided (only one allowed)");
                }
            } else {
                name = Param(request, 0).get_str();
            }

            std::shared_ptr<CWallet> wallet = FindLoadedWallet(name);
            if (!wallet) throw RpcErrorObject(RPC_WALLET_NOT_FOUND, "Requested wallet does not exist or is not loaded");

            const std::optional<bool> load_on_start = LoadOnStartChoice(Param(request, 1));
            std::vector<bilingual_str> warnings;
            // Another request may have taken it out since the lookup.
            if (!RemoveWallet(wallet, load_on_start, warnings)) {
                throw RpcErrorObject(RPC_MISC_ERROR, "Requested wallet already unloaded");
            }
            // Returns once every other holder has let the wallet go and it is closed.
            UnloadWallet(std::move(wallet));

            UniValue result(UniValue::VOBJ);
            result.pushKV("warning", JoinWarnings(warnings));
            return result;
        }};
}

RPCHelpMan listwallets()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listwallets",
        "Returns a list of currently loaded wallets.\n"
        "For full information on the wallet, use \"getwalletinfo\"\n",
        {},
        RPCResult{Type::ARR, "", "", {
            {Type::TEXT, "walletname", "the wallet name"},
        }},
        RPCExampleText{CliHelpExample("listwallets", "") + JsonRpcHelpExample("listwallets", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            UniValue result(UniValue::VARR);
            for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) {
                LOCK(wallet->m_wallet_mutex);
                result.push_back(wallet->m_wallet_name);
            }
            return result;
        }};
}

RPCHelpMan listwalletdir()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"listwalletdir",
        "Returns a list of wallets in the wallet directory.\n",
        {},
        RPCResult{Type::OBJ, "", "", {
            {Type::ARR, "wallets", "", {
                {Type::OBJ, "", "", {
                    {Type::TEXT, "name", "The wallet name"},
                }},
            }},
        }},
        RPCExampleText{CliHelpExample("listwalletdir", "") + JsonRpcHelpExample("listwalletdir", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            UniValue wallets(UniValue::VARR);
            for (const fs::path& path : ListWalletDir()) {
                UniValue entry(UniValue::VOBJ);
                entry.pushKV("name", fs::PathToString(path));
                wallets.push_back(entry);
            }
            UniValue result(UniValue::VOBJ);
            result.pushKV("wallets", wallets);
            return result;
        }};
}

RPCHelpMan backupwallet()
{
    return RPCHelpMan{"backupwallet",
        "\nSafely copies current wallet file to destination, which can be a directory or a path with filename.\n",
        {
            {"destination", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED, "The destination directory or file"},
        },
        RPCResult{RPCResult::Type::JSON_NULL, "", ""},
        RPCExampleText{CliHelpExample("backupwallet", "\"backup.dat\"") + JsonRpcHelpExample("backupwallet", "\"backup.dat\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            wallet->WaitForChainSync();

            // Held for the whole copy: other commands on this wallet wait for it.
            LOCK(wallet->m_wallet_mutex);
            const std::string destination = Param(request, 0).get_str();
            std::string error;
            if (!wallet->BackupTo(destination, &error)) throw RpcErrorObject(RPC_WALLET_ERROR, "Error: Wallet backup failed! " + error);
            return NullUniValue;
        }};
}

RPCHelpMan rescanblockchain()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"rescanblockchain",
        "\nRescan the local blockchain for wallet related transactions.\n"
        "Note: Use \"getwalletinfo\" to query the scanning progress.\n",
        {
            {"start_height", RPCArg::Type::NUMBER, "0", "block height where the rescan should start"},
            {"stop_height", RPCArg::Type::NUMBER, RPCArg::Optional::OPTIONAL_UNMARKED,
             "the last block height that should be scanned. If none is provided it will rescan up to the tip at return time of this call."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::NUMBER, "start_height", "The block height where the rescan started (the requested height or 0)"},
            {Type::NUMBER, "stop_height", "The height of the last rescanned block. May be null in rare cases if there was a reorg and the call didn't scan any blocks because they were already scanned in the background."},
        }},
        RPCExampleText{CliHelpExample("rescanblockchain", "100000 120000") + JsonRpcHelpExample("rescanblockchain", "100000, 120000")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);

            WalletRescanReserver reserver(*wallet);
            if (!reserver.reserve()) {
                throw RpcErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
            }

            int start_height = 0;
            std::optional<int> stop_height;
            uint256 start_block;
            {
                LOCK(wallet->m_wallet_mutex);
                const int tip_height = wallet->GetLastBlockHeight();

                if (!Param(request, 0).isNull()) {
                    start_height = Param(request, 0).get_int();
                    if (start_height < 0 || start_height > tip_height) {
                        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid start_height");
                    }
                }
                if (!Param(request, 1).isNull()) {
                    stop_height = Param(request, 1).get_int();
                    if (*stop_height < 0 || *stop_height > tip_height) {
                        throw RpcErrorObject(RPC_INVALID_PARAMETER, "Invalid stop_height");
                    } else if (*stop_height < start_height) {
                        throw RpcErrorObject(RPC_INVALID_PARAMETER, "stop_height must be greater than start_height");
                    }
                }

                if (!wallet->chain().blocksAvailable(wallet->GetLastBlockHash(), start_height, stop_height)) {
                    throw RpcErrorObject(RPC_MISC_ERROR,
                                         "Can't rescan beyond pruned data. Use RPC call getblockchaininfo to determine your pruned height.");
                }
                CHECK_NONFATAL(wallet->chain().findAncestorByHeight(wallet->GetLastBlockHash(), start_height,
                                                                    interfaces::FoundBlock().hash(start_block)));
            }

            const CWallet::ScanResult scan =
                wallet->ScanForWalletTransactions(start_block, start_height, stop_height, reserver, /*update=*/true);
            switch (scan.status) {
            case CWallet::ScanStatus::Success:
                break;
            case CWallet::ScanStatus::Failure:
                throw RpcErrorObject(RPC_MISC_ERROR, "Rescan failed. Potentially corrupted data files.");
            case CWallet::ScanStatus::UserAbort:
                throw RpcErrorObject(RPC_MISC_ERROR, "Rescan aborted.");
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("start_height", start_height);
            result.pushKV("stop_height", scan.last_ok_height ? UniValue(*scan.last_ok_height) : NullUniValue);
            return result;
        }};
}

RPCHelpMan upgradewallet()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{"upgradewallet",
        "\nUpgrades to the latest version if no version number is specified.\n"
        "New keys may be generated and a new wallet backup will need to be made.",
        {
            {"version", RPCArg::Type::NUMBER, strprintf("%d", FEATURE_LEVEL_LATEST), "The version number to upgrade to. Default is the latest wallet version."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "wallet_name", "Name of wallet this operation was performed on"},
            {Type::NUMBER, "previous_version", "Version of wallet before this operation"},
            {Type::NUMBER, "current_version", "Version of wallet after this operation"},
            {Type::TEXT, "result", /*optional=*/true, "Description of result, if no error"},
            {Type::TEXT, "error", /*optional=*/true, "Error message (if there is one)"},
        }},
        RPCExampleText{CliHelpExample("upgradewallet", "169900") + JsonRpcHelpExample("upgradewallet", "169900")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            CheckParamTypes(request.m_params, {UniValue::VNUM}, /*allow_null=*/true);
            RequireUnlockedWallet(*wallet);

            // 0: the latest version.
            const int version = Param(request, 0).isNull() ? 0 : Param(request, 0).get_int();

            int previous_version;
            {
                LOCK(wallet->m_wallet_mutex);
                previous_version = wallet->m_wallet_version;
            }
            bilingual_str error;
            const bool upgraded = wallet->UpgradeToVersion(version, error);
            int current_version;
            {
                LOCK(wallet->m_wallet_mutex);
                current_version = wallet->m_wallet_version;
            }

            std::string result_text;
            if (upgraded) {
                result_text = previous_version == current_version
                                  ? "Already at latest version. Wallet version unchanged."
                                  : strprintf("Wallet upgraded successfully from version %i to version %i.", previous_version, current_version);
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("wallet_name", wallet->m_wallet_name);
            result.pushKV("previous_version", previous_version);
            result.pushKV("current_version", current_version);
            if (!result_text.empty()) {
                result.pushKV("result", result_text);
            } else {
                CHECK_NONFATAL(!error.empty());
                result.pushKV("error", error.original);
            }
            return result;
        }};
}

RPCHelpMan setwalletflag()
{
    using Type = RPCResult::Type;
    std::string changeable;
    for (const auto& [name, bit] : WALLET_FLAG_NAMES) {
        if ((bit & CHANGEABLE_WALLET_FLAGS) == 0) continue;
        if (!changeable.empty()) changeable += ", ";
        changeable += name;
    }
    return RPCHelpMan{"setwalletflag",
        "\nChange the state of the given wallet flag for a wallet.\n",
        {
            {"flag", RPCArg::Type::TEXT, RPCArg::Optional::REQUIRED,
             "The name of the flag to change. Current available flags: " + changeable},
            {"value", RPCArg::Type::BOOLEAN, "true", "The new state."},
        },
        RPCResult{Type::OBJ, "", "", {
            {Type::TEXT, "flag_name", "The name of the flag that was modified"},
            {Type::BOOLEAN, "flag_state", "The new state of the flag"},
            {Type::TEXT, "warnings", /*optional=*/true, "Any warnings associated with the change"},
        }},
        RPCExampleText{CliHelpExample("setwalletflag", "avoid_reuse") + JsonRpcHelpExample("setwalletflag", "\"avoid_reuse\"")},
        [](const RPCHelpMan&, const JSONRPCRequest& request) -> UniValue {
            const std::shared_ptr<CWallet> wallet = GetWalletForJSONRPCRequest(request);
            const std::string flag_name = Param(request, 0).get_str();
            const bool value = Param(request, 1).isNull() ? true : Param(request, 1).get_bool();

            const auto found = WALLET_FLAG_NAMES.find(flag_name);
            if (found == WALLET_FLAG_NAMES.end()) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Unknown wallet flag: %s", flag_name));
            }
            const uint64_t flag = found->second;
            if ((flag & CHANGEABLE_WALLET_FLAGS) == 0) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER, strprintf("Wallet flag is immutable: %s", flag_name));
            }
            if (wallet->IsWalletFlagSet(flag) == value) {
                throw RpcErrorObject(RPC_INVALID_PARAMETER,
                                     strprintf("Wallet flag is already set to %s: %s", value ? "true" : "false", flag_name));
            }

            UniValue result(UniValue::VOBJ);
            result.pushKV("flag_name", flag_name);
            result.pushKV("flag_state", value);
            if (value) {
                wallet->SetWalletFlag(flag);
            } else {
                wallet->ClearWalletFlag(flag);
            }
            const auto warning = ::WALLET_FLAG_WARNINGS.find(flag);
            if (value && warning != ::WALLET_FLAG_WARNINGS.end()) result.pushKV("warnings", warning->second);
            return result;
        }};
}

} // namespace

Span<const CRPCCommand> LifecycleRPCCommands()
{
    static const std::vector<CRPCCommand> commands{
        {"wallet", "backupwallet", &backupwallet, {"destination"}},
        {"wallet", "createwallet", &createwallet, {"wallet_name", "disable_private_keys", "blank", "passphrase", "avoid_reuse", "descriptors", "load_on_startup"}},
        {"wallet", "listwalletdir", &listwalletdir, {}},
        {"wallet", "listwallets", &listwallets, {}},
        {"wallet", "loadwallet", &loadwallet, {"filename", "load_on_startup"}},
        {"wallet", "restorewallet", &restorewallet, {"wallet_name", "backup_file", "load_on_startup"}},
        {"wallet", "rescanblockchain", &rescanblockchain, {"start_height", "stop_height"}},
        {"wallet", "setwalletflag", &setwalletflag, {"flag", "value"}},
        {"wallet", "unloadwallet", &unloadwallet, {"wallet_name", "load_on_startup"}},
        {"wallet", "upgradewallet", &upgradewallet, {"version"}},
    };
    return commands;
}

} // namespace wallet
