// Bringing a wallet to life: the wallet object with its MWEB coin state,
// reading its database, first-run key set-up, the wallet options, the
// subscription to chain notifications and the start-up rescan.
#include <wallet/wallet.h>

#include <chain.h>
#include <chainparams.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <policy/feerate.h>
#include <random.h>
#include <util/error.h>
#include <util/moneystr.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <util/fs_helpers.h>
#include <wallet/bdb.h>
#include <wallet/bdbverify.h>
#include <wallet/dbfactory.h>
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
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef WIN32
#include <io.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

namespace wallet {

// The MWEB coin state gets a raw pointer back to this object while it is still under construction.
// Nothing is read from the database here: LoadWallet does that, once OpenFromDatabase holds the
// object in a shared_ptr.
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

// Both parts are bilingual strings, so the joined warning keeps the untranslated text next to the
// translated one. ApplyWalletOptions adds these as warnings and carries on; it does not refuse the
// wallet for them.
bilingual_str HighValueWarning(const std::string& option, const char* sentence)
{
    return OptionTooHighWarning(option) + PlainBilingual(" ") + TranslateText(sentence);
}

/** Sets up the keys of a new wallet: descriptor managers, or key generation in every active manager. */
bool SetupNewWalletKeys(CWallet& wallet) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    AssertLockHeld(wallet.m_wallet_mutex);
    // Called on two paths: OpenFromDatabase uses it for a first run with keys and no passphrase,
    // CreateNewWallet after encrypting. The descriptor branch reports no failure of its own; the
    // other stops at the first manager that cannot generate keys, and both callers then give the
    // wallet up.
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
    // Options are written into the wallet as they are accepted, so a refusal halfway leaves the
    // earlier ones applied. That does no harm because OpenFromDatabase then drops the wallet
    // object, and nothing here is written to the database. An option that was not given leaves the
    // member's present value alone.
    const WalletOptions& options = wallet.Options();
    const std::string& address_type = options.address_type;
    if (!address_type.empty()) {
        OutputType type;
        // OutputTypeFromName fills type only as an out parameter, so type may be read just after a
        // true result.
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
        // Zero is refused here along with unparsable text, unlike the fallback, discard and pay
        // fees below, which accept it at this point.
        if (!ParseCoinAmount(text, amount) || amount == 0) {
            error = InvalidAmountMessage("mintxfee", text);
            return false;
        }
        // The limit itself draws no warning: 1000000 passes silently, 1000001 warns. In both cases
        // the rate is applied.
        if (amount > 1000000) {
            warnings.push_back(HighValueWarning("-mintxfee", "This is the minimum transaction fee you pay on every transaction."));
        }
        wallet.m_min_fee_rate = CFeeRate(amount);
    }

    if (options.max_aps_fee) {
        const std::string& text = *options.max_aps_fee;
        CAmount amount = 0;
        // The text "-1" is matched before parsing and stored as the amount -1, so it skips both
        // the parse and the high-value check. Another spelling such as "-1.0" does not match and
        // goes to ParseCoinAmount.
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
        // Stored as a plain amount, not as a CFeeRate like the neighbouring options: it limits a
        // fee, not a fee per size.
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
    // Runs whether or not the option was given, so the flag follows the rate the wallet ends up
    // with. With -fallbackfee=0 the rate is 0 and the fallback is off; with a non-zero amount it
    // is on.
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

    // Read once, so the two lower bounds and the warning below all judge against the same floor.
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
        // The comparison is strict: with a floor of 1000 per 1000 bytes, an amount of 999 is
        // refused and 1000 is accepted. A given amount of 0 is refused too whenever the floor is
        // above 0. The member is already set by now, which is harmless as a refused wallet is
        // dropped.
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
        // The option is a total for one transaction, yet it is read as a rate here: the cap has to
        // cover at least a 1000-byte transaction at the relay floor. With a floor of 1000, a cap
        // of 999 is refused. What is stored afterwards is the total itself.
        if (CFeeRate(amount) < relay_floor) {
            error = strprintf(TranslateText("Invalid amount for -maxtxfee=<amount>: '%s' (must be at least the minrelay fee of %s "
                                            "to prevent stuck transactions)"),
                              text, relay_floor.ToFeeString());
            return false;
        }
        wallet.m_max_tx_fee = amount;
    }

    // This concerns the node's own relay floor, measured as the fee for 1000 bytes. It only warns,
    // since the wallet cannot choose that floor.
    if (relay_floor.GetFee(1000) > 1000000) {
        warnings.push_back(HighValueWarning("-minrelaytxfee", "The wallet will avoid paying less than the minimum relay fee."));
    }

    const int64_t target = options.tx_confirm_target.value_or(DEFAULT_TX_CONFIRM_TARGET);
    // Clamped as a 64-bit value before the cast, so that a value out of range does not wrap: -5
    // becomes 0 instead of a huge unsigned number, and a value above the unsigned maximum becomes
    // that maximum.
    wallet.m_target_blocks = static_cast<unsigned int>(std::clamp<int64_t>(target, 0, std::numeric_limits<unsigned int>::max()));
    wallet.m_spend_unconfirmed_change = options.spend_zero_conf_change.value_or(DEFAULT_SPEND_ZEROCONF_CHANGE);
    wallet.m_signal_replaceable = options.signal_rbf.value_or(DEFAULT_WALLET_RBF);
    return true;
}

} // namespace

// Builds the wallet in a fixed order: read the records, set up a first run, apply the options,
// attach to the chain, then announce it. A null result means error is set, while warnings may be
// filled either way. The wallet is not in the loaded list yet when this returns; StartOpenedWallet
// adds it.
std::shared_ptr<CWallet> CWallet::OpenFromDatabase(interfaces::Chain& chain, const ArgsManager& args, const std::string& name,
                                                   std::unique_ptr<WalletDatabase> database, uint64_t creation_flags,
                                                   bilingual_str& error, std::vector<bilingual_str>& warnings)
{
    // Taken before the database is moved into the wallet below; after that the local pointer is
    // empty and the messages would have no path to name.
    const std::string wallet_file = database->StorePath();
    chain.postInitMessage(TranslateText("Loading wallet...").translated);
    const int64_t start_ms = GetTimeMillis();

    // The shared_ptr carries DisposeWallet as its deleter, which make_shared could not do. Each
    // early return below therefore lets the wallet go through DisposeWallet, not through a plain
    // delete.
    std::shared_ptr<CWallet> wallet(new CWallet(&chain, name, std::move(database), ReadWalletOptions(args)), DisposeWallet);

    bool first_run = true;
    const DBErrors result = wallet->LoadWallet(first_run);
    // Two results let the wallet open: Loaded, and PartlyReadable with a warning, because its keys
    // were read correctly. The others return null before any option or chain state is touched.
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

    // The branches below tell three cases apart: a new wallet, an existing one asked to give up
    // its private keys, which is refused, and an existing one that already has them disabled.
    if (first_run) {
        wallet->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        // The flags go in before the next line, which reads them back from the wallet to decide
        // whether a legacy key manager is needed.
        wallet->AddWalletFlags(creation_flags);
        if (!wallet->IsWalletFlagSet(WALLET_FLAG_DESCRIPTORS)) wallet->CreateLegacyScriptPubKeyMan();
        // No keys are made for a watch-only or blank wallet. CreateNewWallet relies on this: with
        // a passphrase it adds the blank flag, so that this step makes no keys and they are
        // generated after encryption.
        if (!(creation_flags & (WALLET_FLAG_DISABLE_PRIVATE_KEYS | WALLET_FLAG_BLANK_WALLET))) {
            LOCK(wallet->m_wallet_mutex);
            if (!SetupNewWalletKeys(*wallet)) {
                error = TranslateText("Unable to generate initial keys");
                return nullptr;
            }
        }
        // Records the present tip as the point the wallet is synchronised to, as a new wallet has
        // no history to look for. AttachChain reads this locator back, finds the fork at the tip
        // and skips the rescan, unless one was asked for or the tip has moved.
        wallet->chainStateSaved(chain.tipLocator());
    } else if (creation_flags & WALLET_FLAG_DISABLE_PRIVATE_KEYS) {
        error = strprintf(TranslateText("Error loading %s: Private keys can only be disabled during creation"), wallet_file);
        return nullptr;
    } else if (wallet->IsWalletFlagSet(WALLET_FLAG_DISABLE_PRIVATE_KEYS)) {
        // The wallet still opens in this case. One manager with private keys is enough for the
        // warning, so the loop stops there and the warning is given once.
        for (ScriptPubKeyMan* manager : wallet->ActiveScriptPubKeyMans()) {
            if (manager->HoldsPrivateKeys()) {
                warnings.push_back(strprintf(TranslateText("Warning: Private keys detected in wallet {%s} with disabled private keys"),
                                             wallet_file));
                break;
            }
        }
    }

    // Comes before the chain subscription, so a refused option can simply return: nothing else
    // holds a reference to the wallet yet.
    if (!ApplyWalletOptions(*wallet, chain, error, warnings)) return nullptr;

    wallet->WalletLogPrintf("Wallet completed loading in %15dms\n", GetTimeMillis() - start_ms);
    // A pool left short is topped up again when addresses are asked for; a failed write refuses those.
    util::IgnoreResult(wallet->RefillKeyPools(0));

    // Held to the end: block notifications queue behind the rescan and the load callbacks.
    LOCK(wallet->m_wallet_mutex);
    // AttachChain locks the same mutex again on this thread, so the mutex has to stay recursive.
    if (!AttachChain(wallet, chain, error, warnings)) return nullptr;
    // Listed and grouped now, the coins are ready for the first payment, which only brings them up to date.
    wallet->PrepareCoinSelection();

    // Listeners are called with the wallet mutex held and after the rescan, so they see a wallet
    // that is level with the chain.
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
    // Subscribing comes before the tip is read. A block that arrives in between is then delivered
    // as a notification, which waits for the wallet mutex, instead of falling between the scan and
    // the subscription.
    wallet->m_notifications_handler = chain.subscribeNotifications(wallet);
    // The subscription keeps a reference to the wallet: a refused wallet must drop it to be released.
    auto fail = [&](const bilingual_str& message) {
        wallet->m_notifications_handler.reset();
        error = message;
        return false;
    };

    // Height 0 is the starting point when a rescan was requested, when no best block was saved, or
    // when the saved locator shares no block with the chain. Otherwise the scan starts at the fork
    // height. For example, a locator that meets the chain at 790 with the tip at 800 gives 790.
    int rescan_height = 0;
    if (!wallet->m_options.rescan.value_or(false)) {
        WalletBatch batch(wallet->WalletDatabaseRef());
        CBlockLocator locator;
        if (batch.LoadBestBlock(locator)) {
            if (const std::optional<int> fork_height = chain.locatorForkHeight(locator)) rescan_height = *fork_height;
        }
    }

    const std::optional<int> tip_height = chain.tipHeight();
    // A chain without a tip has nothing to scan. Height -1 with a null hash marks that no block
    // has been processed, and the wallet still opens.
    if (!tip_height) {
        wallet->m_last_block_processed_height = -1;
        wallet->m_last_block_processed_hash.SetNull();
        return true;
    }
    wallet->m_last_block_processed_hash = chain.getBlockHash(*tip_height);
    wallet->m_last_block_processed_height = *tip_height;
    // What the chain connected or disconnected while the records were read comes by no notification.
    wallet->ResolveLoadedStates();
    // The saved position is already the tip, so no block needs reading. This return also skips
    // saving the locator again.
    if (*tip_height == rescan_height) return true;

    if (chain.blocksPruned()) {
        // Walks down from the tip for as long as the block below still has its data, and stops at
        // the rescan height. With the tip at 1000, a rescan from 900 and data from 950 upwards, it
        // ends at 950, which is not 900, and the load is refused. With data from 850 upwards it
        // ends at 900 and the scan can run.
        int block_height = *tip_height;
        while (block_height > 0 && chain.blockDataOnDisk(block_height - 1) && block_height != rescan_height) --block_height;
        if (block_height != rescan_height) {
            return fail(TranslateText("Prune: last wallet synchronisation goes beyond pruned data. You need to -reindex "
                                      "(download the whole blockchain again in case of pruned node)"));
        }
    }

    chain.postInitMessage(TranslateText("Rescanning...").translated);
    wallet->WalletLogPrintf("Rescanning last %i blocks (from block %i)...\n", *tip_height - rescan_height, rescan_height);

    // Blocks older than the oldest key cannot pay the wallet, so the start may move up. Without a
    // manager there is no key time to go by, and the start is left where it was.
    const std::set<ScriptPubKeyMan*> managers = wallet->AllKeyManagers();
    if (!managers.empty()) {
        int64_t earliest = std::numeric_limits<int64_t>::max();
        for (const ScriptPubKeyMan* manager : managers) earliest = std::min(earliest, manager->EarliestKeyTime());
        // The 7200 is taken off the earliest key time so that the search begins somewhat before
        // it: a key time of 1000000 searches from 992800. When no block matches, rescan_height
        // keeps its value.
        if (const std::optional<int> first = chain.firstBlockAtOrAfter(earliest - 7200, rescan_height, nullptr)) {
            rescan_height = *first;
        }
    }

    {
        WalletRescanReserver reserver(*wallet);
        // The scan runs under a reservation, which the reserver gives back at the end of this
        // block. Anything but Success refuses the wallet, an unfinished scan included, and fail
        // drops the subscription.
        if (!reserver.reserve() ||
            wallet->ScanForWalletTransactions(chain.getBlockHash(rescan_height), rescan_height, std::nullopt, reserver, true).status !=
                ScanStatus::Success) {
            return fail(TranslateText("Failed to rescan the wallet during initialization"));
        }
    }
    // Saved only after the whole scan has succeeded. If it were saved earlier, a scan that failed
    // would leave the tip on record, and the next load would skip the blocks that were never read.
    wallet->chainStateSaved(chain.tipLocator());
    wallet->WalletDatabaseRef().BumpUpdateCounter();
    return true;
}

// Guards the set below. It is held just for the insertion and the removal of a name, not while a
// wallet is being opened.
Mutex g_wallets_being_loaded_mutex;
// Names whose opening or restoring is under way. LoadingName enters and removes them, which keeps
// two calls from working on the same name at once.
std::set<std::string> g_wallets_being_loaded;

namespace {

bilingual_str Joined(const char* head, const bilingual_str& tail)
{
    // The head is the same in both languages, while the tail keeps its translation. The result is
    // a new string, so callers can pass error as the tail and assign the result back to it.
    return PlainBilingual(std::string(head) + " ") + tail;
}

/** Adds the opened wallet to the loaded list, starts it and applies the load-on-start choice. */
/** options with the storage options args holds. */
DatabaseOpenOptions WithDatabaseOptions(const ArgsManager& args, DatabaseOpenOptions options)
{
    // options is taken by value: the storage settings go into the copy, and the caller's own
    // options stay as they were.
    ReadDatabaseOptions(args, options);
    return options;
}

// Last step shared by opening, restoring and creating. The wallet is entered in the loaded list
// before its start-up work runs, and the load-on-start choice comes last, so it is not applied for
// a wallet that failed to open.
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
    // A runtime_error from opening the database, loading or starting the wallet becomes an
    // ordinary failure with its text in error. Exceptions of other kinds pass through to the
    // caller.
    try {
        std::unique_ptr<WalletDatabase> database = OpenNamedWalletDatabase(name, WithDatabaseOptions(args, options), status, error);
        // Here status keeps the value the database opening gave it, so callers can tell the causes
        // apart. The failures further down are all reported as LoadFailed.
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
        // insert reports false when the name is already in the set, so testing and entering are
        // one step under the lock. Two threads with the same name cannot both get Held() true.
        m_held = WITH_LOCK(g_wallets_being_loaded_mutex, return g_wallets_being_loaded.insert(m_name).second);
    }
    ~LoadingName()
    {
        // Only the object that entered the name removes it. Otherwise a refused second attempt
        // would free the name while the first is still loading.
        if (m_held) WITH_LOCK(g_wallets_being_loaded_mutex, g_wallets_being_loaded.erase(m_name));
    }
    // A copy would remove the name when it goes, while the other object still counts on holding
    // it.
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
    // Named, so that it lives until the function returns and covers the whole opening. A temporary
    // would free the name at the end of the statement.
    const LoadingName loading(name);
    if (!loading.Held()) {
        error = PlainBilingual("Wallet already being loading.");
        status = DatabaseOpenStatus::LoadFailed;
        return nullptr;
    }
    return OpenClaimedName(chain, args, name, load_on_start, options, status, error, warnings);
}

namespace {

/**
 * The claims restores hold on the backups they copy, by file. Restores of one
 * backup share one claim: each only reads the file, and none of them is a
 * loaded wallet. The last share releases the claim under this lock, so that a
 * restore never finds a claim on its way out.
 */
Mutex g_backup_claims_mutex;
// Keyed by device and inode, so two paths to one file meet in the same entry. The pointers are
// weak: the map keeps no claim alive, the restores' shares do, and entries that have run out stay
// until the next Take sweeps them.
std::map<FileIdentity, std::weak_ptr<WalletFileClaim>> g_backup_claims GUARDED_BY(g_backup_claims_mutex);

/** A restore's share of the claim on its backup. */
class BackupClaimShare
{
public:
    BackupClaimShare() = default;
    ~BackupClaimShare() { Release(); }
    BackupClaimShare(const BackupClaimShare&) = delete;
    BackupClaimShare& operator=(const BackupClaimShare&) = delete;

    /**
     * Shares the claim of another restore of the file, or takes one when the
     * file is at rest. Empty on success; else what the file is, for the refusal.
     */
    std::string Take(const fs::path& path, const FileIdentity& identity)
    {
        LOCK(g_backup_claims_mutex);
        // Clears out entries whose claim is gone. erase hands back the next iterator, which keeps
        // the loop valid, and a stale entry for this file would otherwise hide the need for a new
        // claim.
        for (auto it = g_backup_claims.begin(); it != g_backup_claims.end();) {
            it = it->second.expired() ? g_backup_claims.erase(it) : std::next(it);
        }
        if (const auto it = g_backup_claims.find(identity); it != g_backup_claims.end()) {
            // lock() cannot come back empty here: expired entries were just swept, and the last
            // share is reset under the mutex held now.
            m_claim = it->second.lock();
            return {};
        }
        std::string holder;
        // Checked before a claim is tried, so the refusal can name the holder when
        // IsOpenWalletFile supplies one.
        if (IsOpenWalletFile(path, &holder)) return holder.empty() ? "a file of a loaded wallet" : holder;
        // Declared after the lock, so on the early returns below the claim is destroyed while the
        // mutex is still held, as the rule for letting claims go requires.
        auto claim = std::make_shared<WalletFileClaim>();
        if (!claim->Take(path)) return claim->HeldByAnotherProcess() ? "a wallet file another process holds" : "a file of a loaded wallet";
        const std::optional<FileIdentity>& held = claim->Identity();
        // The path must still name the file opened for the copy.
        if (!held || held->device != identity.device || held->inode != identity.inode) return "replaced while it was being opened";
        // The map receives a weak pointer made from the shared one. The share itself moves into
        // this object and decides how long the claim lasts.
        g_backup_claims.emplace(identity, claim);
        m_claim = std::move(claim);
        return {};
    }

    void Release()
    {
        // Can be called more than once: the restore calls it when the copy is done, and the
        // destructor calls it again, when there is nothing left to reset.
        LOCK(g_backup_claims_mutex);
        m_claim.reset();
    }

private:
    std::shared_ptr<WalletFileClaim> m_claim;
};

/** A file descriptor closed with the object. */
class OwnedDescriptor
{
public:
    explicit OwnedDescriptor(int fd = -1) : m_fd(fd) {}
    ~OwnedDescriptor()
    {
        // 0 is a valid descriptor, so the test is for negative values; -1 is what a failed open
        // leaves here.
        if (m_fd >= 0) ::close(m_fd);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

/** Opens the backup for reading without waiting on it: a FIFO or a device opens at once and is refused by its type. */
int OpenBackupFile(const fs::path& path)
{
#ifdef WIN32
    return ::_wopen(path.wstring().c_str(), O_RDONLY | O_BINARY);
#else
    // O_CLOEXEC keeps the descriptor out of programs the node starts, and O_NOCTTY keeps a
    // terminal given as the path from becoming the controlling one.
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
#endif
}

/** Reads up to size bytes into out from the descriptor's position; the count read, or -1. */
ssize_t ReadFully(int fd, unsigned char* out, size_t size)
{
    // read may return less than was asked for, so the loop goes on until the buffer is full or the
    // file ends. Asked for 65536, reads of 40000 and 25536 give 65536. A count below size
    // therefore means the end of the file. An error returns -1 even after some bytes have arrived,
    // with errno left for the caller's message.
    size_t done = 0;
    while (done < size) {
        const auto got = ::read(fd, out + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += size_t(got);
    }
    return ssize_t(done);
}

/** Moves from to to unless to exists; 0, or an error number (EEXIST when to exists). */
int RenameDirectoryNoReplace(const fs::path& from, const fs::path& to)
{
#if defined(RENAME_NOREPLACE) && !defined(WIN32)
    // The kernel tests for the target and renames in one step, so a directory that appears at the
    // last moment is not replaced.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These three numbers mean that the kernel or the file system does not support the call or its
    // flag, and the code below takes over. Any other number is a real failure, EEXIST among them.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
#endif
    std::error_code ec;
    // symlink_status does not follow links, so a link to nowhere also counts as an existing
    // target.
    if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return EEXIST;
    fs::rename(from, to, ec);
    // Callers pass the result to strerror, so a code from another category, whose numbers mean
    // something else, is reported as EIO.
    return ec ? (ec.category() == std::generic_category() ? ec.value() : EIO) : 0;
}

/** Makes a directory's entries durable; errors are left to the next access. */
void SyncDirectoryEntries(const fs::path& dir)
{
#ifndef WIN32
    // A rename is recorded in the parent directory, so that directory is what has to be synced for
    // the move to survive a power cut.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)dir;
#endif
}

/**
 * The directory a restore builds its wallet in, beside where the wallet goes,
 * locked for as long as the object lives (RemoveAbandonedRestores leaves it
 * alone then) and removed with it unless it was moved into place.
 */
class RestoreDirectory
{
public:
    bool Make(const fs::path& parent, std::string& error)
    {
        FastRandomContext rng;
        for (int attempt = 0; attempt < 16; ++attempt) {
            // The 8 random bytes become 16 hex digits after the fixed prefix, so a clash is
            // unlikely; 16 attempts bound the loop all the same.
            const uint64_t tag = rng.Draw64();
            const fs::path path = parent / (std::string(RESTORE_DIR_PREFIX) + BytesToHex({reinterpret_cast<const uint8_t*>(&tag), sizeof(tag)}));
            std::error_code ec;
            // create_directory returns false both when the directory exists, with ec clear, and on
            // a real error, with ec set. The first case tries another name, the second ends the
            // attempt.
            if (!fs::create_directory(path, ec)) {
                if (!ec) continue; // the name is taken
                error = strprintf("cannot create '%s': %s", fs::PathToString(path), ec.message());
                return false;
            }
            // Set as soon as the directory exists, because the destructor removes whatever m_path
            // names.
            m_path = path;
#ifndef WIN32
            m_lock_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // The lock belongs to the open directory rather than to its name, so it stays in force
            // after the directory is renamed, until the descriptor is closed.
            if (m_lock_fd >= 0) ::flock(m_lock_fd, LOCK_EX);
#endif
            return true;
        }
        error = strprintf("cannot find a free name for a directory in '%s'", fs::PathToString(parent));
        return false;
    }
    ~RestoreDirectory()
    {
        // An empty path means that nothing was made or that Placed() was called; in both cases
        // there is nothing to remove. The lock is let go after the removal, so the directory stays
        // locked while it is being emptied.
        if (!m_path.empty()) {
            std::error_code ec;
            fs::remove_all(m_path, ec);
        }
#ifndef WIN32
        CloseLockHolder(m_lock_fd);
#endif
    }
    const fs::path& Path() const { return m_path; }
    /** The directory was moved into place: nothing is removed any more. */
    void Placed() { m_path.clear(); }

private:
    fs::path m_path;
    int m_lock_fd{-1};
};

/** Checks the wallet file copied into dir with the check a load makes; empty when it passed, else why not. */
std::string CheckRestoredCopy(const ArgsManager& args, const fs::path& dir, WalletFileShape::Kind kind, bool& unchecked)
{
    unchecked = false;
    // The Berkeley DB check works on the file itself and writes a log beside it. The log is
    // deleted at once, since the directory is about to become the wallet's own.
    if (kind == WalletFileShape::Kind::BERKELEY_DB) {
        const DataFileCheck check = CheckDataFile(dir / "wallet.dat", dir / "db.log");
        std::error_code ec;
        fs::remove(dir / "db.log", ec);
        // Tells a check that could not be carried out from one that found damage. The caller words
        // its refusal accordingly, and neither copy is used.
        unchecked = check.verdict == DataFileVerdict::Unchecked;
        // A failed check must give a non-empty text, as empty means passed. A verdict without a
        // reason therefore falls back to "damaged".
        return check.verdict == DataFileVerdict::Sound ? std::string{} : check.reason.empty() ? std::string{"damaged"} : check.reason;
    }
    // For SQLite, opening the database with verification is the check. must_exist keeps a missing
    // file from being created, and the required kind holds the opening to the format the file's
    // head showed.
    DatabaseOpenOptions options;
    options.must_exist = true;
    options.verify_on_open = true;
    options.required_kind = DatabaseKind::SQLite;
    DatabaseOpenStatus status;
    bilingual_str error;
    std::unique_ptr<WalletDatabase> database = OpenWalletDatabase(dir, WithDatabaseOptions(args, options), status, error);
    if (!database) return error.original.empty() ? std::string{"damaged"} : error.original;
    // Closed before returning, because the caller renames the directory next and the wallet is
    // then opened afresh from its new place.
    database->CloseStore();
    return {};
}

} // namespace

std::shared_ptr<CWallet> RestoreWalletFromBackup(interfaces::Chain& chain, const ArgsManager& args, const fs::path& backup_file,
                                                 const std::string& name, std::optional<bool> load_on_start,
                                                 DatabaseOpenStatus& status, bilingual_str& error,
                                                 std::vector<bilingual_str>& warnings)
{
    // Keeps status and error in step for each refusal made here. Failures of the final load do not
    // use it, since OpenClaimedName has already filled both.
    auto refuse = [&](DatabaseOpenStatus refused_status, const std::string& message) -> std::shared_ptr<CWallet> {
        status = refused_status;
        error = PlainBilingual(message);
        return nullptr;
    };
    const std::string backup_text = fs::PathToString(backup_file);
    // An empty name would make the path below the wallet directory itself.
    if (name.empty()) return refuse(DatabaseOpenStatus::BadPath, "A restored wallet needs a name.");
    // Held through the copy and the load that follows. This is why the end of the function calls
    // OpenClaimedName: OpenWalletByName would find the name taken by this very call and refuse.
    const LoadingName loading(name);
    if (!loading.Held()) return refuse(DatabaseOpenStatus::LoadFailed, "Wallet already being loading.");

    const fs::path wallet_path = fs::absolute(WalletDirectory() / fs::PathFromString(name)).lexically_normal();
    std::error_code ec;
    // An early refusal that spares the copy. It does not settle the matter, as the path can be
    // filled meanwhile, so the rename at the end tests again. Links are not followed, and a status
    // that cannot be read is refused as well.
    if (fs::symlink_status(wallet_path, ec).type() != fs::file_type::not_found) {
        return refuse(DatabaseOpenStatus::AlreadyExists,
                      strprintf("Failed to restore wallet '%s': the wallet directory already holds '%s'. Choose another name.",
                                name, fs::PathToString(wallet_path)));
    }

    // One descriptor serves every check and the copy: a file put in the path's place meanwhile is not read.
    const std::string not_a_file = strprintf("Failed to restore wallet: backup file '%s' does not exist or is not a file.", backup_text);
    const OwnedDescriptor source(OpenBackupFile(backup_file));
    struct stat st {};
    // The type is asked of the open descriptor and not of the path, so it describes the file that
    // will be copied. FIFOs, devices and directories are refused here.
    if (source.Get() < 0 || ::fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return refuse(DatabaseOpenStatus::NotFound, not_a_file);
    }
    // The size seen now is what the copy must reach exactly; any other count is later reported as
    // a change.
    const uint64_t size = uint64_t(st.st_size);
#ifdef WIN32
    const uint64_t allocated = size;
#else
    // st_blocks counts units of 512 bytes, so 8 blocks are 4096 bytes. The figure can be below the
    // size when a file has holes, and the shape check is given both. Windows has no such count, so
    // the size stands in for it.
    const uint64_t allocated = uint64_t(st.st_blocks) * 512;
#endif
    std::array<unsigned char, WALLET_FILE_HEAD_SIZE> head{};
    const ssize_t head_size = ReadFully(source.Get(), head.data(), head.size());
    if (head_size < 0) {
        return refuse(DatabaseOpenStatus::LoadFailed, strprintf("Failed to restore wallet: reading '%s' failed: %s", backup_text, std::strerror(errno)));
    }
    // The span covers the bytes actually read, which for a file shorter than the head buffer are
    // fewer than its length; the rest of the buffer is just zeros. The network's message start is
    // passed so that a file of another network can be told apart.
    const WalletFileShape shape = CheckWalletFileShape(Span<const unsigned char>(head.data(), size_t(head_size)), size, allocated,
                                                       MakeUCharSpan(Params().MessageStart()));
    if (shape.kind == WalletFileShape::Kind::NONE) {
        return refuse(DatabaseOpenStatus::BadFormat,
                      strprintf("Failed to restore wallet: '%s' is not a wallet file of this network (damaged, or of another program or network).", backup_text));
    }
    if (!shape.problem.empty()) {
        return refuse(DatabaseOpenStatus::BadFormat,
                      strprintf("Failed to restore wallet: '%s' is damaged: %s. Nothing was restored.", backup_text, shape.problem));
    }
    // Reading the head moved the descriptor forward. Without this the copy would lack its first
    // bytes and fall short of size.
    if (::lseek(source.Get(), 0, SEEK_SET) != 0) {
        return refuse(DatabaseOpenStatus::LoadFailed, strprintf("Failed to restore wallet: reading '%s' failed: %s", backup_text, std::strerror(errno)));
    }

    // A file that a wallet holds (of this node, or of another program) may
    // change under the copy: only a file at rest is taken, and held while it is copied.
    BackupClaimShare backup_claim;
    // The identity comes from the descriptor's own fstat, which lets Take notice that the path now
    // names another file. An empty string means the claim is held.
    if (const std::string holder = backup_claim.Take(backup_file, FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino)}); !holder.empty()) {
        return refuse(DatabaseOpenStatus::LoadFailed,
                      strprintf("Failed to restore wallet: '%s' is %s. Restore a backup of that wallet (backupwallet), or close the wallet first.",
                                backup_text, holder));
    }

    // The wallet is built in a directory beside its own and moved into place
    // whole; parent directories made here are removed again when the restore fails.
    const fs::path parent = wallet_path.parent_path();
    fs::path made;
    // Climbs from the parent until a directory exists and leaves the topmost missing one in made.
    // For a parent /w/a/b where only /w exists, made ends as /w/a, and removing it takes b along.
    // If the parent exists, made stays empty. The comparison with parent_path ends the climb at
    // the root.
    for (fs::path missing = parent; !missing.empty() && missing != missing.parent_path() && !fs::exists(missing, ec); missing = missing.parent_path()) {
        made = missing;
    }
    if (fs::create_directories(parent, ec); ec) {
        return refuse(DatabaseOpenStatus::BadPath, strprintf("Failed to restore wallet: cannot create '%s': %s", fs::PathToString(parent), ec.message()));
    }
    auto remove_made = [&] {
        // An empty made must return here: the directories were there before the restore and are
        // not its to delete.
        if (made.empty()) return;
        std::error_code remove_error;
        fs::remove_all(made, remove_error);
    };
    std::string failure;
    bool stopped = false;
    {
        // The block ends this object's life before the clean-up and the load below: the building
        // directory is gone before made is removed, and its lock is released before the wallet is
        // opened.
        RestoreDirectory building;
        if (!building.Make(parent, failure)) {
            remove_made();
            return refuse(DatabaseOpenStatus::BadPath, "Failed to restore wallet: " + failure);
        }

        // The copy can only answer false, so changed and stopped carry the reason out to the
        // messages below.
        bool changed = false;
        const auto copy = [&](const FileByteSink& sink) {
            std::vector<unsigned char> buffer(1 << 16);
            uint64_t copied = 0;
            while (true) {
                // Asked before each chunk, so a shutdown does not wait for a large backup to be
                // copied.
                if (chain.isStopRequested()) {
                    stopped = true;
                    return false;
                }
                const ssize_t got = ReadFully(source.Get(), buffer.data(), buffer.size());
                if (got < 0) return false;
                if (got == 0) break;
                copied += uint64_t(got);
                // A file that has grown is cut off here, before the surplus chunk is written. With
                // size 100000, chunks of 65536 and 34464 match and the next read ends the loop.
                // With 10 bytes added, the second chunk makes 100010 and the loop breaks.
                if (copied > size) break;
                if (!sink(Span<const unsigned char>(buffer.data(), size_t(got)))) return false;
            }
            // Catches a file that became shorter as well as one that grew. Returning false makes
            // the atomic write fail, so no wallet.dat of the wrong length is accepted.
            changed = copied != size;
            return !changed;
        };
        // Mode 0600 gives the copy to its owner alone, whatever the permissions of the backup
        // were.
        const AtomicWriteResult written = WriteFileAtomically(building.Path() / "wallet.dat", copy, fs::path{}, mode_t{0600});
        // The backup is not read after this point, so its claim is not kept during the check and
        // the load.
        backup_claim.Release();
        bool unchecked = false;
        // The order matters: a stop or a change also makes written fail, so they are tested first
        // to give the real reason. The check runs on a complete copy, and the rename comes last,
        // so nothing unchecked reaches the wallet's path.
        if (stopped) {
            failure = "the node is stopping";
        } else if (changed) {
            failure = strprintf("'%s' changed while it was copied", backup_text);
        } else if (!written) {
            failure = strprintf("copying '%s' failed: %s", backup_text, written.error);
        } else if (const std::string damage = CheckRestoredCopy(args, building.Path(), shape.kind, unchecked); !damage.empty()) {
            failure = unchecked ? strprintf("'%s' could not be checked for damage (%s); try again", backup_text, damage)
                                : strprintf("'%s' is damaged: %s", backup_text, damage);
        } else if (const int rename_error = RenameDirectoryNoReplace(building.Path(), wallet_path); rename_error != 0) {
            failure = rename_error == EEXIST ? strprintf("the wallet directory came to hold '%s' meanwhile. Choose another name.", fs::PathToString(wallet_path))
                                             : strprintf("cannot move the copy to '%s': %s", fs::PathToString(wallet_path), std::strerror(rename_error));
        } else {
            // Must follow the successful rename, so the destructor does not try to remove a
            // directory that is no longer under its old name.
            building.Placed();
            SyncDirectoryEntries(parent);
        }
    }
    if (!failure.empty()) {
        remove_made();
        return refuse(DatabaseOpenStatus::LoadFailed, "Failed to restore wallet: " + failure + ". Nothing was restored.");
    }

    DatabaseOpenOptions options;
    options.must_exist = true;
    // The copy passed the check above.
    options.verify_on_open = false;
    // Loads the copy as any existing wallet: no creation flags are set, and its saved locator
    // decides how far AttachChain rescans.
    std::shared_ptr<CWallet> wallet = OpenClaimedName(chain, args, name, load_on_start, options, status, error, warnings);
    if (!wallet) {
        std::error_code remove_error;
        // What lies at wallet_path is the copy this call put there, so it can be deleted; the
        // backup itself is untouched. The parents made for it go too, which leaves the name free
        // for another attempt.
        fs::remove_all(wallet_path, remove_error);
        remove_made();
        error = Joined(strprintf("Failed to restore wallet from '%s'.", backup_text).c_str(), error);
    }
    return wallet;
}

std::shared_ptr<CWallet> CreateNewWallet(interfaces::Chain& chain, const ArgsManager& args, const std::string& name, std::optional<bool> load_on_start,
                                         const DatabaseOpenOptions& options, DatabaseOpenStatus& status, bilingual_str& error,
                                         std::vector<bilingual_str>& warnings)
{
    // A local copy, because the blank flag may be added below while the caller's options stay
    // unchanged.
    uint64_t flags = options.new_wallet_flags;
    if (flags & WALLET_FLAG_DESCRIPTORS) {
        error = Joined("Descriptor wallets not supported.", error);
        status = DatabaseOpenStatus::CreateFailed;
        return nullptr;
    }
    const SecureString& passphrase = options.new_wallet_passphrase;
    // Read before the flag is forced on for a passphrase. Afterwards flags could not tell a wallet
    // that should stay blank from one whose keys are merely postponed.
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
    // Given the adjusted flags, not those in options: with a passphrase the wallet comes back
    // without keys, and they are made below.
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
        // The order is encrypt, unlock, generate, lock. Keys generated before the encryption would
        // have been written to the file in the clear first.
        if (!wallet->EncryptWallet(passphrase)) {
            return refuse("Error: Wallet created but failed to encrypt.", DatabaseOpenStatus::EncryptFailed);
        }
        // A wallet the caller wanted blank is finished once it is encrypted; it needs neither keys
        // nor unlocking.
        if (!create_blank) {
            if (!wallet->UnlockWithPassphrase(passphrase)) {
                return refuse("Error: Wallet was encrypted but could not be unlocked", DatabaseOpenStatus::EncryptFailed);
            }
            {
                // SetupNewWalletKeys requires this mutex. The inner block gives it back before
                // LockWallet is called.
                LOCK(wallet->m_wallet_mutex);
                if (!SetupNewWalletKeys(*wallet)) {
                    return refuse("Unable to generate initial keys", DatabaseOpenStatus::CreateFailed);
                }
            }
            // The new wallet is handed over locked, so its user has to enter the passphrase before
            // the private keys can be used.
            wallet->LockWallet();
        }
    }

    // Reached only when encryption and key set-up have succeeded or were not needed, so a refused
    // wallet does not enter the loaded list or the load-on-start setting.
    StartOpenedWallet(chain, name, wallet, load_on_start, warnings);
    status = DatabaseOpenStatus::Success;
    return wallet;
}

} // namespace wallet
