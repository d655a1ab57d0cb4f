#include <wallet/load.h>

#include <fs.h>
#include <interfaces/chain.h>
#include <logging.h>
#include <scheduler.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/dbfactory.h>
#include <wallet/loadedwallets.h>
#include <wallet/wallet.h>
#include <wallet/walletoptions.h>
#include <wallet/walletutil.h>

#include <univalue.h>

#include <chrono>
#include <set>
#include <system_error>

namespace wallet {

namespace {
//! How long an open waits for a closed wallet of its name to be released; a holder that keeps it longer gets the
//! file refused as loaded.
constexpr std::chrono::seconds WALLET_RELEASE_WAIT{30};
} // namespace

std::unique_ptr<WalletDatabase> OpenNamedWalletDatabase(const std::string& name, const DatabaseOpenOptions& options,
                                                        DatabaseOpenStatus& status, bilingual_str& error)
{
    const fs::path name_path = fs::PathFromString(name);
    const fs::path wallet_path = WalletDirectory() / name_path;

    std::error_code ec;
    const fs::file_type type = fs::symlink_status(wallet_path, ec).type();
    bool accepted = false;
    switch (type) {
    case fs::file_type::not_found:
    case fs::file_type::directory:
        accepted = true;
        break;
    case fs::file_type::symlink:
        accepted = fs::is_directory(wallet_path, ec);
        break;
    case fs::file_type::regular:
        // An old-style data file directly in the wallet directory.
        accepted = name_path.filename() == name_path;
        break;
    default:
        break;
    }
    if (!accepted) {
        status = DatabaseOpenStatus::BadPath;
        error = PlainBilingual(strprintf(
            "Invalid -wallet path '%s'. -wallet path should point to a directory where wallet.dat and database/log.?????????? files can be stored, "
            "a location where such a directory could be created, or (for backwards compatibility) the name of an existing data file in -walletdir (%s)",
            name, fs::PathToString(WalletDirectory())));
        return nullptr;
    }
    // A wallet of this name closed a moment ago may still be flushing and closing its database: its file would
    // read as loaded until then.
    WaitForWalletRelease(name, WALLET_RELEASE_WAIT);
    return OpenWalletDatabase(wallet_path, options, status, error);
}

bool VerifyStartupWallets(interfaces::Chain& chain, ArgsManager& args)
{
    if (args.HasOption("-walletdir")) {
        const std::string value = args.ReadStringOption("-walletdir", "");
        const fs::path wallet_dir = fs::PathFromString(value);
        std::error_code ec;
        const fs::path canonical = fs::canonical(wallet_dir, ec);
        if (ec || !fs::exists(wallet_dir)) {
            chain.postInitError(strprintf(TranslateText("Specified -walletdir \"%s\" does not exist"), value));
            return false;
        }
        if (!fs::is_directory(wallet_dir)) {
            chain.postInitError(strprintf(TranslateText("Specified -walletdir \"%s\" is not a directory"), value));
            return false;
        }
        if (!wallet_dir.has_root_directory()) {
            chain.postInitError(strprintf(TranslateText("Specified -walletdir \"%s\" is a relative path"), value));
            return false;
        }
        args.OverrideOption("-walletdir", fs::PathToString(canonical));
        SetWalletDirOption(canonical);
    } else {
        SetWalletDirOption(std::nullopt);
    }

    LogFormatted("Using wallet directory %s\n", fs::PathToString(WalletDirectory()));
    // What restores that ended early left; a restore of another process still holds its own.
    RemoveAbandonedRestores();
    chain.postInitMessage(TranslateText("Verifying wallet(s)...").translated);

    if (!args.HasOption("-wallet")) {
        // The unnamed wallet loads when present; recorded in memory only, so
        // the settings file is left alone and the probe repeats next start.
        DatabaseOpenOptions options;
        ReadDatabaseOptions(args, options);
        options.must_exist = true;
        options.verify_on_open = false;
        DatabaseOpenStatus status;
        bilingual_str error;
        if (std::unique_ptr<WalletDatabase> probe = OpenNamedWalletDatabase("", options, status, error)) {
            probe->CloseStore();
            args.WithSettingsLocked([](util::Settings& settings) {
                UniValue wallets(UniValue::VARR);
                wallets.push_back("");
                settings.rw_settings["wallet"] = wallets;
            });
        }
    }

    std::set<fs::path> wallet_paths;
    for (const std::string& wallet_file : args.ReadOptionList("-wallet")) {
        const fs::path path = WalletDirectory() / fs::PathFromString(wallet_file);
        if (!wallet_paths.insert(path).second) {
            chain.postInitWarning(strprintf(TranslateText("Ignoring duplicate -wallet %s."), wallet_file));
            continue;
        }
        DatabaseOpenOptions options;
        ReadDatabaseOptions(args, options);
        options.must_exist = true;
        options.verify_on_open = true;
        DatabaseOpenStatus status;
        bilingual_str error;
        std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(wallet_file, options, status, error);
        if (database) {
            database->CloseStore();
            continue;
        }
        if (status == DatabaseOpenStatus::NotFound) {
            chain.postInitWarning(PlainBilingual(strprintf("Skipping -wallet path that doesn't exist. %s\n", error.original)));
            continue;
        }
        chain.postInitError(error);
        return false;
    }
    return true;
}

bool LoadStartupWallets(interfaces::Chain& chain, const ArgsManager& args)
{
    try {
        std::set<fs::path> seen;
        for (const std::string& name : args.ReadOptionList("-wallet")) {
            // Compared as given: a value repeated literally loads once (it was warned about when verified).
            if (!seen.insert(fs::PathFromString(name)).second) continue;
            DatabaseOpenOptions options;
            ReadDatabaseOptions(args, options);
            options.must_exist = true;
            options.verify_on_open = false;
            DatabaseOpenStatus status;
            bilingual_str error;
            std::vector<bilingual_str> warnings;
            std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(name, options, status, error);
            if (!database && status == DatabaseOpenStatus::NotFound) continue;
            std::shared_ptr<CWallet> wallet =
                database ? CWallet::OpenFromDatabase(chain, args, name, std::move(database), options.new_wallet_flags, error, warnings) : nullptr;
            if (!warnings.empty()) {
                bilingual_str joined;
                for (size_t i = 0; i < warnings.size(); ++i) {
                    if (i > 0) joined += PlainBilingual("\n");
                    joined += warnings[i];
                }
                chain.postInitWarning(joined);
            }
            if (!wallet) {
                chain.postInitError(error);
                return false;
            }
            AddWallet(wallet);
        }
        return true;
    } catch (const std::runtime_error& e) {
        chain.postInitError(PlainBilingual(e.what()));
        return false;
    }
}

void StartLoadedWallets(CScheduler& scheduler, const ArgsManager& args)
{
    for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) wallet->StartAfterLoad();

    if (args.ReadBoolOption("-flushwallet", DEFAULT_FLUSHWALLET)) {
        scheduler.scheduleEvery(
            [] {
                // The snapshot keeps the wallets, and so their databases, alive for the pass.
                const std::vector<std::shared_ptr<CWallet>> wallets = ListLoadedWallets();
                std::vector<WalletDatabase*> databases;
                databases.reserve(wallets.size());
                for (const std::shared_ptr<CWallet>& wallet : wallets) databases.push_back(&wallet->WalletDatabaseRef());
                FlushIdleWalletDatabases(databases);
            },
            std::chrono::milliseconds{500});
    }
    scheduler.scheduleEvery(ResendAllWalletTransactions, std::chrono::milliseconds{1000});
}

void FlushLoadedWallets()
{
    for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) wallet->FlushDatabase();
}

void CloseLoadedWallets()
{
    for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) wallet->CloseDatabase();
}

void UnloadAllWallets()
{
    std::vector<std::shared_ptr<CWallet>> wallets = ListLoadedWallets();
    while (!wallets.empty()) {
        std::shared_ptr<CWallet> wallet = std::move(wallets.back());
        wallets.pop_back();
        RemoveWallet(wallet, std::nullopt);
        UnloadWallet(std::move(wallet));
    }
}

void CWallet::StartAfterLoad()
{
    LOCK(m_wallet_mutex);
    ReacceptWalletTransactions();
    chain().replayMempoolTxs(*this);
}

} // namespace wallet
