// Bringing a wallet to life: the wallet object with its MWEB coin state,
// reading its database, first-run key set-up, the wallet options, the
// subscription to chain notifications and the start-up rescan.
#include <wallet/wallet.h>

#include <chain.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <policy/feerate.h>
#include <util/error.h>
#include <util/moneystr.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <util/fs_helpers.h>
#include <wallet/bdb.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/load.h>
#include <wallet/loadedwallets.h>
#include <wallet/mweb_wallet.h>
#include <wallet/open.h>
#include <wallet/sqlite.h>
#include <wallet/walletdb.h>
#include <wallet/walletoptions.h>
#include <wallet/walletutil.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

namespace wallet {

CWallet::CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database,
                 WalletOptions options)
    : m_options(std::move(options)), m_chain(chain), m_wallet_name(name), m_database(std::move(database)),
      m_mweb_wallet(std::make_shared<MWEB::Wallet>(this))
{
}

CWallet::~CWallet()
{
    // The unload procedure disconnects its handler before the last reference goes.
    Assert(NotifyUnload.empty());
}

namespace {

constexpr const char* PRODUCT = "Vorn Core";

bilingual_str HighValueWarning(const std::string& option, const char* sentence)
{
    return OptionTooHighWarning(option) + PlainBilingual(" ") + TranslateText(sentence);
}

/** Sets up the keys of a new wallet: descriptor managers, or key generation in every active manager. */
bool SetupNewWalletKeys(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    if (wallet.IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) {
        wallet.SetupDescriptorScriptPubKeyMans();
        return true;
    }
    for (ScriptPubKeyMan* manager : wallet.ActiveScriptPubKeyMans()) {
        if (!manager->SetupKeyGeneration(false)) return false;
    }
    return true;
}

/** Applies the wallet's options in their fixed order; false with error set at the first refused one. */
bool ApplyWalletOptions(CWallet& wallet, interfaces::Chain& chain, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    const WalletOptions& options = wallet.Options();
    const std::string& address_type = options.address_type;
    if (!address_type.empty()) {
        OutputType type;
        if (!OutputTypeFromName(address_type, type)) {
            error = strprintf(TranslateText("Unknown address type '%s'"), address_type);
            return false;
        }
        wallet.m_address_type = type;
    }

    const std::string& change_type = options.change_type;
    if (!change_type.empty()) {
        OutputType type;
        if (!OutputTypeFromName(change_type, type)) {
            error = strprintf(TranslateText("Unknown change type '%s'"), change_type);
            return false;
        }
        wallet.m_change_type = type;
    }

    if (options.min_tx_fee) {
        const std::string& text = *options.min_tx_fee;
        CAmount amount = 0;
        if (!ParseCoinAmount(text, amount) || amount == 0) {
            error = InvalidAmountMessage("mintxfee", text);
            return false;
        }
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning("-mintxfee", "This is the minimum transaction fee you pay on every transaction."));
        }
        wallet.m_min_fee_rate = CFeeRate(amount);
    }

    if (options.max_aps_fee) {
        const std::string& text = *options.max_aps_fee;
        CAmount amount = 0;
        if (text == "-1") {
            amount = -1;
        } else if (!ParseCoinAmount(text, amount)) {
            error = InvalidAmountMessage("maxapsfee", text);
            return false;
        } else if (amount > 10000) {
            warnings.push_back(HighValueWarning("-maxapsfee",
                                                "This is the maximum transaction fee you pay (in addition to the normal fee) to "
                                                "prioritize partial spend avoidance over regular coin selection."));
        }
        wallet.m_max_partial_spend_extra_fee = amount;
    }

    if (options.fallback_fee) {
        const std::string& text = *options.fallback_fee;
        CAmount amount = 0;
        if (!ParseCoinAmount(text, amount)) {
            error = strprintf(TranslateText("Invalid amount for -fallbackfee=<amount>: '%s'"), text);
            return false;
        }
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning("-fallbackfee", "This is the transaction fee you may pay when fee estimates are not available."));
        }
        wallet.m_fallback_fee_rate = CFeeRate(amount);
    }
    wallet.m_fallback_fee_allowed = wallet.m_fallback_fee_rate.GetFeePerK() != 0;

    if (options.discard_fee) {
        const std::string& text = *options.discard_fee;
        CAmount amount = 0;
        if (!ParseCoinAmount(text, amount)) {
            error = strprintf(TranslateText("Invalid amount for -discardfee=<amount>: '%s'"), text);
            return false;
        }
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning("-discardfee",
                                                "This is the transaction fee you may discard if change is smaller than dust at this level"));
        }
        wallet.m_discard_fee_rate = CFeeRate(amount);
    }

    const CFeeRate relay_floor = chain.relayFloorFee();
    if (options.pay_tx_fee) {
        const std::string& text = *options.pay_tx_fee;
        CAmount amount = 0;
        if (!ParseCoinAmount(text, amount)) {
            error = InvalidAmountMessage("paytxfee", text);
            return false;
        }
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning("-paytxfee", "This is the transaction fee you will pay if you send a transaction."));
        }
        wallet.m_pay_fee_rate = CFeeRate(amount);
        if (wallet.m_pay_fee_rate < relay_floor) {
            error = strprintf(TranslateText("Invalid amount for -paytxfee=<amount>: '%s' (must be at least %s)"), text,
                              relay_floor.ToFeeString());
            return false;
        }
    }

    if (options.max_tx_fee) {
        const std::string& text = *options.max_tx_fee;
        CAmount amount = 0;
        if (!ParseCoinAmount(text, amount)) {
            error = InvalidAmountMessage("maxtxfee", text);
            return false;
        }
        if (amount > 100000000) {
            warnings.push_back(TranslateText("-maxtxfee is set very high! Fees this large could be paid on a single transaction."));
        }
        if (CFeeRate(amount) < relay_floor) {
            error = strprintf(TranslateText("Invalid amount for -maxtxfee=<amount>: '%s' (must be at least the minrelay fee of %s "
                                            "to prevent stuck transactions)"),
                              text, relay_floor.ToFeeString());
            return false;
        }
        wallet.m_max_tx_fee = amount;
    }

    if (relay_floor.GetFee(1000) > 1000000) {
        warnings.push_back(HighValueWarning("-minrelaytxfee", "The wallet will avoid paying less than the minimum relay fee."));
    }

    const int64_t target = options.tx_confirm_target.value_or(DEFAULT_TX_CONFIRM_TARGET);
    wallet.m_target_blocks = static_cast<unsigned int>(std::clamp<int64_t>(target, 0, std::numeric_limits<unsigned int>::max()));
    wallet.m_spend_unconfirmed_change = options.spend_zero_conf_change.value_or(DEFAULT_SPEND_ZEROCONF_CHANGE);
    wallet.m_signal_replaceable = options.signal_rbf.value_or(DEFAULT_WALLET_RBF);
    return true;
}

} // namespace

std::shared_ptr<CWallet> CWallet::OpenFromDatabase(interfaces::Chain& chain, const ArgsManager& args, const std::string& name,
                                                   std::unique_ptr<WalletDatabase> database, uint64_t creation_flags,
                                                   bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    const std::string wallet_file = database->StorePath();
    chain.postInitMessage(TranslateText("Loading wallet...").translated);
    const int64_t start_ms = GetTimeMillis();

    std::shared_ptr<CWallet> wallet(new CWallet(&chain, name, std::move(database), ReadWalletOptions(args)), DisposeWallet);

    bool first_run = true;
    const DBErrors result = wallet->LoadWallet(first_run);
    switch (result) {
    case DBErrors::Loaded:
        break;
    case DBErrors::Corrupted:
        error = strprintf(TranslateText("Error loading %s: Wallet corrupted"), wallet_file);
        return nullptr;
    case DBErrors::PartlyReadable:
        warnings.push_back(strprintf(TranslateText("Error reading %s! All keys read correctly, but transaction data or address "
                                                   "book entries might be missing or incorrect."),
                                     wallet_file));
        break;
    case DBErrors::NeedsNewerVersion:
        error = strprintf(TranslateText("Error loading %s: Wallet requires newer version of %s"), wallet_file, PRODUCT);
        return nullptr;
    case DBErrors::NeedsRewrite:
        error = strprintf(TranslateText("Wallet needed to be rewritten: restart %s to complete"), PRODUCT);
        return nullptr;
    default:
        error = strprintf(TranslateText("Error loading %s"), wallet_file);
        return nullptr;
    }

    if (first_run) {
        wallet->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        wallet->AddWalletFlags(creation_flags);
        if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) wallet->CreateLegacyScriptPubKeyMan();
        if (!(creation_flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET))) {
            LOCK(wallet->m_wallet_mutex);
            if (!SetupNewWalletKeys(*wallet)) {
                error = TranslateText("Unable to generate initial keys");
                return nullptr;
            }
        }
        wallet->chainStateSaved(chain.tipLocator());
    } else if (creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS) {
        error = strprintf(TranslateText("Error loading %s: Private keys can only be disabled during creation"), wallet_file);
        return nullptr;
    } else if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        for (ScriptPubKeyMan* manager : wallet->ActiveScriptPubKeyMans()) {
            if (manager->HoldsPrivateKeys()) {
                warnings.push_back(strprintf(TranslateText("Warning: Private keys detected in wallet {%s} with disabled private keys"),
                                             wallet_file));
                break;
            }
        }
    }

    if (!ApplyWalletOptions(*wallet, chain, error, warnings)) return nullptr;

    wallet->WalletLogPrintf("Wallet completed loading in %15dms\n", GetTimeMillis() - start_ms);
    // A pool left short is topped up again when addresses are asked for; a failed write refuses those.
    util::IgnoreResult(wallet->RefillKeyPools(0));

    // Held to the end: block notifications queue behind the rescan and the load callbacks.
    LOCK(wallet->m_wallet_mutex);
    if (!AttachChain(wallet, chain, error, warnings)) return nullptr;

    NotifyWalletLoaded(wallet);

    wallet->m_broadcast_transactions = wallet->m_options.broadcast;

    wallet->WalletLogPrintf("setKeyPool.size() = %u\n", wallet->KeyPoolSizeTotal());
    wallet->WalletLogPrintf("mapWallet.size() = %u\n", wallet->mapWallet.size());
    wallet->WalletLogPrintf("m_address_book.size() = %u\n", wallet->m_address_book.size());
    return wallet;
}

bool CWallet::AttachChain(const std::shared_ptr<CWallet>& wallet, interfaces::Chain& chain, bilingual_str& error,
                          std::vector<bilingual_str>& /*warnings*/)
{
    LOCK(wallet->m_wallet_mutex);
    wallet->m_notifications_handler = chain.subscribeNotifications(wallet);
    // The subscription keeps a reference to the wallet: a refused wallet must drop it to be released.
    auto fail = [&](const bilingual_str& message) {
        wallet->m_notifications_handler.reset();
        error = message;
        return false;
    };

    int rescan_height = 0;
    if (!wallet->m_options.rescan.value_or(false)) {
        WalletBatch batch(wallet->WalletDatabaseRef());
        CBlockLocator locator;
        if (batch.LoadBestBlock(locator)) {
            if (const std::optional<int> fork_height = chain.locatorForkHeight(locator)) rescan_height = *fork_height;
        }
    }

    const std::optional<int> tip_height = chain.tipHeight();
    if (!tip_height) {
        wallet->m_last_block_processed_height = -1;
        wallet->m_last_block_processed_hash.SetNull();
        return true;
    }
    wallet->m_last_block_processed_hash = chain.getBlockHash(*tip_height);
    wallet->m_last_block_processed_height = *tip_height;
    if (*tip_height == rescan_height) return true;

    if (chain.blocksPruned()) {
        int block_height = *tip_height;
        while (block_height > 0 && chain.blockDataOnDisk(block_height - 1) && block_height != rescan_height) --block_height;
        if (block_height != rescan_height) {
            return fail(TranslateText("Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                                      "(download the whole blockchain again in case of pruned node)"));
        }
    }

    chain.postInitMessage(TranslateText("Rescanning...").translated);
    wallet->WalletLogPrintf("Rescanning last %i blocks (from block %i)...\n", *tip_height - rescan_height, rescan_height);

    const std::set<ScriptPubKeyMan*> managers = wallet->AllKeyManagers();
    if (!managers.empty()) {
        int64_t earliest = std::numeric_limits<int64_t>::max();
        for (const ScriptPubKeyMan* manager : managers) earliest = std::min(earliest, manager->EarliestKeyTime());
        if (const std::optional<int> first = chain.firstBlockAtOrAfter(earliest - 7200, rescan_height, nullptr)) {
            rescan_height = *first;
        }
    }

    {
        WalletRescanReserver reserver(*wallet);
        if (!reserver.reserve() ||
            wallet->ScanForWalletTransactions(chain.getBlockHash(rescan_height), rescan_height, std::nullopt, reserver, true).status !=
                ScanStatus::Success) {
            return fail(TranslateText("Failed to rescan the wallet during initialization"));
        }
    }
    wallet->chainStateSaved(chain.tipLocator());
    wallet->WalletDatabaseRef().BumpUpdateCounter();
    return true;
}

Mutex g_wallets_being_loaded_mutex;
std::set<std::string> g_wallets_being_loaded;

namespace {

bilingual_str Joined(const char* head, const bilingual_str& tail)
{
    return PlainBilingual(std::string(head) + " ") + tail;
}

/** Adds the opened wallet to the loaded list, starts it and applies the load-on-start choice. */
/** options with the storage options args holds. */
DatabaseOpenOptions WithDatabaseOptions(const ArgsManager& args, DatabaseOpenOptions options)
{
    ReadDatabaseOptions(args, options);
    return options;
}

void StartOpenedWallet(interfaces::Chain& chain, const std::string& name, const std::shared_ptr<CWallet>& wallet,
                       std::optional<bool> load_on_start, std::vector<bilingual_str>& warnings)
{
    AddWallet(wallet);
    wallet->StartAfterLoad();
    ApplyLoadOnStartSetting(chain, name, load_on_start, warnings);
}

} // namespace

namespace {

/** OpenWalletByName for a name the caller has entered in g_wallets_being_loaded. */
std::shared_ptr<CWallet> OpenClaimedName(interfaces::Chain& chain, const ArgsManager& args, const std::string& name,
                                         std::optional<bool> load_on_start, const DatabaseOpenOptions& options,
                                         DatabaseOpenStatus& status, bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    try {
        std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(name, WithDatabaseOptions(args, options), status, error);
        if (!database) {
            error = Joined("Wallet file verification failed.", error);
            return nullptr;
        }
        std::shared_ptr<CWallet> wallet =
            CWallet::OpenFromDatabase(chain, args, name, std::move(database), options.new_wallet_flags, error, warnings);
        if (!wallet) {
            error = Joined("Wallet loading failed.", error);
            status = DatabaseOpenStatus::LoadFailed;
            return nullptr;
        }
        StartOpenedWallet(chain, name, wallet, load_on_start, warnings);
        return wallet;
    } catch (const std::runtime_error& e) {
        error = PlainBilingual(e.what());
        status = DatabaseOpenStatus::LoadFailed;
        return nullptr;
    }
}

/** Holds a name in g_wallets_being_loaded for its lifetime, when it was free. */
class LoadingName
{
public:
    explicit LoadingName(std::string name) : m_name(std::move(name))
    {
        m_held = WITH_LOCK(g_wallets_being_loaded_mutex, return g_wallets_being_loaded.insert(m_name).second);
    }
    ~LoadingName()
    {
        if (m_held) WITH_LOCK(g_wallets_being_loaded_mutex, g_wallets_being_loaded.erase(m_name));
    }
    LoadingName(const LoadingName&) = delete;
    LoadingName& operator=(const LoadingName&) = delete;
    bool Held() const { return m_held; }

private:
    const std::string m_name;
    bool m_held{false};
};

} // namespace

std::shared_ptr<CWallet> OpenWalletByName(interfaces::Chain& chain, const ArgsManager& args, const std::string& name, std::optional<bool> load_on_start,
                                          const DatabaseOpenOptions& options, DatabaseOpenStatus& status, bilingual_str& error,
                                          std::vector<bilingual_str>& warnings)
{
    const LoadingName loading(name);
    if (!loading.Held()) {
        error = PlainBilingual("Wallet already being loading.");
        status = DatabaseOpenStatus::LoadFailed;
        return nullptr;
    }
    return OpenClaimedName(chain, args, name, load_on_start, options, status, error, warnings);
}

std::shared_ptr<CWallet> RestoreWalletFromBackup(interfaces::Chain& chain, const ArgsManager& args, const fs::path& backup_file,
                                                 const std::string& name, std::optional<bool> load_on_start,
                                                 DatabaseOpenStatus& status, bilingual_str& error,
                                                 std::vector<bilingual_str>& warnings)
{
    auto refuse = [&](DatabaseOpenStatus refused_status, const std::string& message) -> std::shared_ptr<CWallet> {
        status = refused_status;
        error = PlainBilingual(message);
        return nullptr;
    };
    const std::string backup_text = fs::PathToString(backup_file);
    if (name.empty()) return refuse(DatabaseOpenStatus::BadPath, "A restored wallet needs a name.");
    const LoadingName loading(name);
    if (!loading.Held()) return refuse(DatabaseOpenStatus::LoadFailed, "Wallet already being loading.");

    const fs::path wallet_path = fs::absolute(WalletDirectory() / fs::PathFromString(name)).lexically_normal();
    std::error_code ec;
    if (fs::symlink_status(wallet_path, ec).type() != fs::file_type::not_found) {
        return refuse(DatabaseOpenStatus::AlreadyExists,
                      strprintf("Failed to restore wallet '%s': the wallet directory already holds '%s'. Choose another name.",
                                name, fs::PathToString(wallet_path)));
    }
    if (fs::status(backup_file, ec).type() != fs::file_type::regular) {
        return refuse(DatabaseOpenStatus::NotFound, strprintf("Failed to restore wallet: backup file '%s' does not exist or is not a file.", backup_text));
    }
    if (!IsBDBFile(backup_file) && !IsSQLiteFile(backup_file)) {
        return refuse(DatabaseOpenStatus::BadFormat,
                      strprintf("Failed to restore wallet: '%s' is not a wallet file of this network (damaged, or of another program or network).", backup_text));
    }
    // A file that a wallet holds (of this node, or of another program) may
    // change under the copy: only a file at rest is taken, and held while it is copied.
    std::string holder;
    WalletFileClaim backup_claim;
    if (IsOpenWalletFile(backup_file, &holder) || !backup_claim.Take(backup_file)) {
        if (holder.empty()) holder = backup_claim.HeldByAnotherProcess() ? "a wallet file another process holds" : "a file of a loaded wallet";
        return refuse(DatabaseOpenStatus::LoadFailed,
                      strprintf("Failed to restore wallet: '%s' is %s. Restore a backup of that wallet (backupwallet), or close the wallet first.",
                                backup_text, holder));
    }

    // The directories made here are removed again when the restore fails, so nothing half-made stays.
    fs::path made = wallet_path;
    while (made.has_parent_path() && made.parent_path() != made && !fs::exists(made.parent_path(), ec)) made = made.parent_path();
    if (!fs::create_directories(wallet_path, ec) || ec) {
        return refuse(DatabaseOpenStatus::BadPath, strprintf("Failed to restore wallet: cannot create '%s': %s", fs::PathToString(wallet_path), ec.message()));
    }
    auto remove_made = [&] {
        std::error_code remove_error;
        fs::remove_all(made, remove_error);
    };

    fsbridge::ifstream source(backup_file, std::ios::binary);
    const auto copy = [&](const FileByteSink& sink) {
        std::vector<unsigned char> buffer(1 << 16);
        while (source) {
            source.read(reinterpret_cast<char*>(buffer.data()), std::streamsize(buffer.size()));
            const std::streamsize got = source.gcount();
            if (got > 0 && !sink(Span<const unsigned char>(buffer.data(), size_t(got)))) return false;
        }
        return source.eof();
    };
    const AtomicWriteResult written = source.is_open() ? WriteFileAtomically(wallet_path / "wallet.dat", copy, fs::path{}, mode_t{0600})
                                                       : AtomicWriteResult{AtomicWriteStep::CREATE, "cannot open the backup file", 0};
    source.close();
    backup_claim.Release();
    if (!written) {
        remove_made();
        return refuse(DatabaseOpenStatus::LoadFailed, strprintf("Failed to restore wallet: copying '%s' failed: %s", backup_text, written.error));
    }

    DatabaseOpenOptions options;
    options.must_exist = true;
    options.verify_on_open = true;
    std::shared_ptr<CWallet> wallet = OpenClaimedName(chain, args, name, load_on_start, options, status, error, warnings);
    if (!wallet) {
        remove_made();
        error = Joined(strprintf("Failed to restore wallet from '%s'.", backup_text).c_str(), error);
    }
    return wallet;
}

std::shared_ptr<CWallet> CreateNewWallet(interfaces::Chain& chain, const ArgsManager& args, const std::string& name, std::optional<bool> load_on_start,
                                         const DatabaseOpenOptions& options, DatabaseOpenStatus& status, bilingual_str& error,
                                         std::vector<bilingual_str>& warnings)
{
    uint64_t flags = options.new_wallet_flags;
    if (flags & WALLET_FLAG_DESCRIPTORS) {
        error = Joined("Descriptor wallets not supported.", error);
        status = DatabaseOpenStatus::CreateFailed;
        return nullptr;
    }
    const SecureString& passphrase = options.new_wallet_passphrase;
    const bool create_blank = flags & WALLET_FLAG_BLANK_WALLET;
    // A wallet born encrypted gets its keys only once it is encrypted.
    if (!passphrase.empty()) flags |= WALLET_FLAG_BLANK_WALLET;

    std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(name, WithDatabaseOptions(args, options), status, error);
    if (!database) {
        error = Joined("Wallet file verification failed.", error);
        status = DatabaseOpenStatus::VerifyFailed;
        return nullptr;
    }
    if (!passphrase.empty() && (flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        error = PlainBilingual("Passphrase provided but private keys are disabled. A passphrase is only used to encrypt "
                               "private keys, so cannot be used for wallets with private keys disabled.");
        status = DatabaseOpenStatus::CreateFailed;
        return nullptr;
    }
    std::shared_ptr<CWallet> wallet = CWallet::OpenFromDatabase(chain, args, name, std::move(database), flags, error, warnings);
    if (!wallet) {
        error = Joined("Wallet creation failed.", error);
        status = DatabaseOpenStatus::CreateFailed;
        return nullptr;
    }

    if (!passphrase.empty() && !(flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        // Refusals below drop the wallet: its chain subscription must go with it.
        auto refuse = [&](const char* message, DatabaseOpenStatus refused_status) {
            wallet->m_notifications_handler.reset();
            error = PlainBilingual(message);
            status = refused_status;
            return nullptr;
        };
        if (!wallet->EncryptWallet(passphrase)) {
            return refuse("Error: Wallet created but failed to encrypt.", DatabaseOpenStatus::EncryptFailed);
        }
        if (!create_blank) {
            if (!wallet->UnlockWithPassphrase(passphrase)) {
                return refuse("Error: Wallet was encrypted but could not be unlocked", DatabaseOpenStatus::EncryptFailed);
            }
            {
                LOCK(wallet->m_wallet_mutex);
                if (!SetupNewWalletKeys(*wallet)) {
                    return refuse("Unable to generate initial keys", DatabaseOpenStatus::CreateFailed);
                }
            }
            wallet->LockWallet();
        }
    }

    StartOpenedWallet(chain, name, wallet, load_on_start, warnings);
    status = DatabaseOpenStatus::Success;
    return wallet;
}

} // namespace wallet
