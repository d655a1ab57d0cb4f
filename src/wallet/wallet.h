// The wallet object: one loaded wallet with its transaction records, the
// indexes over them, its key managers, address book, encryption state, fee
// and address settings and the signals through which its users follow it.
#ifndef VORN_WALLET_WALLET_H
#define VORN_WALLET_WALLET_H

#include <amount.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <logging.h>
#include <mw/models/crypto/Hash.h>
#include <outputtype.h>
#include <policy/feerate.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <sync.h>
#include <uint256.h>
#include <util/check.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/crypter.h>
#include <wallet/db.h>
#include <wallet/outputcoin.h>
#include <wallet/records.h>
#include <wallet/scriptpubkeyman.h>
#include <wallet/selection_params.h>
#include <wallet/transaction.h>
#include <wallet/walletdb.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

struct FlatSigningProvider;

namespace MWEB {
class Wallet;
} // namespace MWEB

namespace wallet {

class CoinSelectionControl;
struct CRecipient;
class DescriptorScriptPubKeyMan;
class LegacyScriptPubKeyMan;
class WalletRescanReserver;

/** The lowest feature level: what a wallet that never raised its version supports. */
static constexpr int32_t FEATURE_LEVEL_BASE = 10500;
/** Versions up to this one are never written as "minversion". */
static constexpr int32_t FEATURE_LEVEL_UNSTORED_MAX = 40000;

//! Initial values of the wallet's fee and address settings, kept until the options are applied.
static constexpr unsigned int DEFAULT_TX_CONFIRM_TARGET = 6;
static constexpr bool DEFAULT_SPEND_ZEROCONF_CHANGE = true;
static constexpr bool DEFAULT_WALLET_RBF = false;
static constexpr CAmount DEFAULT_TRANSACTION_MINFEE = 10000;
static constexpr CAmount DEFAULT_FALLBACK_FEE = 200000;
static constexpr CAmount DEFAULT_DISCARD_FEE = 10000;
static constexpr CAmount DEFAULT_MAX_AVOIDPARTIALSPEND_FEE = 0;
static constexpr OutputType DEFAULT_ADDRESS_TYPE = OutputType::BECH32;
static constexpr CAmount DEFAULT_TRANSACTION_MAXFEE = 10000000;

/** How a record or address-book entry changed, as the change signals report it. */
enum ChangeType : int {
    CT_NEW = 0,
    CT_UPDATED = 1,
    CT_DELETED = 2,
};

/** An address-book entry: a change marker, or a labelled destination with its data. */
struct AddressBookEntry {
    //! Set until a label is given through the wallet: the entry only marks change.
    bool is_change{true};
    std::string label;
    std::string purpose{"unknown"};
    std::map<std::string, std::string> dest_data;
};

/** A stretch [begin, end) of a list replaced by count new items. */
struct ListEdit {
    size_t begin;
    size_t end;
    size_t count;
};

/** One loaded wallet. */
class CWallet : public WalletStorage, public interfaces::Chain::Notifications
{
public:
    /** Keeps the arguments; reads nothing from the database and takes no lock. */
    CWallet(interfaces::Chain* chain, const std::string& name, std::unique_ptr<WalletDatabase> database,
            WalletOptions options = {});
    /** REQUIRES: no handler connected to NotifyUnload. */
    ~CWallet() override;

    CWallet(const CWallet&) = delete;
    CWallet& operator=(const CWallet&) = delete;

    // WalletStorage: what the key managers reach.
    std::string DisplayName() const override;
    WalletDatabase& WalletDatabaseRef() const override { return *m_database; }
    bool IsWalletFlagSet(uint64_t flag) const override { return (m_flags & flag) != 0; }
    /** Clears the blank flag and writes the flags through batch; throws std::runtime_error when the write fails. */
    void ClearBlankFlag(WalletBatch& batch) override;
    bool CanSupportFeature(int feature) const override;
    /** Raises the version (never lowers it); a new version above 40000 is stored as "minversion". */
    void RaiseMinVersion(int version, WalletBatch* batch = nullptr) override;
    const CKeyingMaterial& MasterKeyMaterial() const override { return m_master_key; }
    bool HasMasterKeys() const override { return !m_master_keys.empty(); }
    bool IsWalletLocked() const override;
    const WalletOptions& Options() const override { return m_options; }
    bool IsStopRequested() const override { return m_chain && m_chain->isStopRequested(); }

    // Chain notifications.
    /** Stores the current time in m_last_tip_time. */
    void chainTipChanged() override;

    /** REQUIRES: the wallet was given a chain interface. */
    interfaces::Chain& chain() const { return *Assert(m_chain); }

    /** Throws NonFatalCheckError before the first processed block (a node without a tip loads wallets too). */
    uint256 GetLastBlockHash() const;
    /** Throws NonFatalCheckError before the first processed block. */
    int GetLastBlockHeight() const;

    /** Logs a line that starts with the display name and one blank. */
    template <typename... Params>
    void WalletLogPrintf(const std::string& fmt, const Params&... params) const
    {
        if (!GetProcessLogger().HasAnyOutput()) return;
        LogFormatted(("%s " + fmt).c_str(), MaskLogField(DisplayName()), params...);
    }

    // Transaction state, spend index, conflicts and abandonment
    using UpdateWalletTxFn = std::function<bool(CWalletTx& wtx, bool new_tx)>;
    /** Display time from the block time, bounded by the times of the entries ordered before. */
    uint32_t ComputeTimeSmart(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Hands out the next order position and stores the following one (write result ignored). */
    int64_t NextOrderPosition(WalletBatch* batch = nullptr) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Files a stored record: fills it, restores its block height and indexes it. */
    bool LoadToWallet(const uint256& hash, const UpdateWalletTxFn& fill) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * A stored state on the active chain: a record confirmed or conflicted by a block on it takes the block's
     * height, one by a block off it is unconfirmed; other states stay. Loading and attaching both decide so.
     */
    static CWalletTx::ConfirmState OnActiveChain(interfaces::Chain& chain, const CWalletTx::ConfirmState& stored);
    /**
     * Decides every record's state again on the active chain as it is now, from the stored state of those that
     * loading found off it: blocks the chain connected while the records were read send no notification.
     */
    void ResolveLoadedStates() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Writes the locator as the best block (write result ignored). */
    void chainStateSaved(const CBlockLocator& locator) override;
    /** Drops the cached amounts of the wallet transactions wtx spends from. */
    void DirtyFundingTxs(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Drops the cached amounts of the transactions with a transparent output paying to one of dests. */
    void DirtyTxsPayingTo(const std::set<CTxDestination>& dests) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    void AddToSpends(const uint256& wtxid) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void AddSpend(const OutputIndex& output, const uint256& wtxid) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Copies the first-ordered spender's metadata to the spenders that differ from it only in signatures. */
    void SyncSpendMetadata(std::multimap<OutputIndex, uint256>::iterator first, std::multimap<OutputIndex, uint256>::iterator last) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool IsOutputSpent(const OutputIndex& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Every wallet transaction spending an input of wtxid when some input has more than one spender; else empty. */
    std::set<uint256> FindConflicts(const uint256& wtxid) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Records the MWEB outputs and kernels of wtx; the first recorded holder of an id stays. */
    void RecordMWEBOrigins(const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    const CWalletTx* FindTxByOutput(const OutputIndex& output) const;
    const CWalletTx* FindTxByMWEBKernel(const mw::Hash& kernel_id) const;
    const CWalletTx* FundingWalletTx(const CTxInput& input) const;
    CWalletTx* FundingWalletTx(const CTxInput& input);

    /** Marks wtxid and its wallet descendants conflicted by the block unless already conflicted deeper. */
    void MarkConflicted(const uint256& block_hash, int block_height, const uint256& wtxid);
    /** Makes the transactions conflicted by the block (which left the chain) unconfirmed again. */
    void UndoConflictsOfBlock(const uint256& block_hash) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Abandons an unconfirmed transaction outside the mempool and its unconfirmed descendants. REQUIRES: wtxid in mapWallet.
     * Fails when not eligible, or with the write failure when the records could not be written: then nothing changed.
     */
    util::Result<void> AbandonTransaction(const uint256& wtxid);
    bool CanAbandonTransaction(const uint256& wtxid) const;
    /** Stores "replaced_by_txid" on the replaced record; false when the write failed. REQUIRES: original in mapWallet. */
    bool MarkReplaced(const uint256& original, const uint256& replacement);

    // Members, in the order in which they are built (and released in reverse).

    //! The decrypted master key; empty while locked and for an unencrypted wallet. Wiped on release.
    CKeyingMaterial m_master_key;

    std::atomic<bool> m_abort_rescan{false};
    std::atomic<bool> m_scanning{false};
    std::atomic<int64_t> m_scan_start_ms{0};
    std::atomic<double> m_scan_progress{0.0};

    //! The wallet's feature level, stored as "minversion" once above 40000.
    int32_t m_wallet_version{FEATURE_LEVEL_BASE};
    //! Time (seconds) of the next resend pass; 0 until the first is scheduled.
    int64_t m_next_resend_time{0};
    bool m_broadcast_transactions{false};
    //! What this wallet was made with; the loader may turn on the start-up rescan.
    WalletOptions m_options;
    //! Local time (seconds) of the last chain-tip notification.
    std::atomic<int64_t> m_last_tip_time{0};

    //! Every spent output to the keys of the records that spend it; several keys mean conflicting spends.
    std::multimap<OutputIndex, uint256> m_spends GUARDED_BY(m_wallet_mutex);
    //! MWEB output id to the key of the record holding the output. Only grows.
    std::map<mw::Hash, uint256> m_mweb_output_txs GUARDED_BY(m_wallet_mutex);
    //! Records that left the pool unconfirmed, were in a rolled-back block or were refused at commit or start, until back in the pool, confirmed, conflicted or abandoned.
    std::set<uint256> m_outside_pool GUARDED_BY(m_wallet_mutex);
    //! Records outside the pool met a tip or a start while the chain was catching up: they go again once it is done.
    std::atomic<bool> m_resubmit_after_sync{false};
    //! (Aggregate id, record id) pairs for which the record was offered to the pool to take it out of the aggregate,
    //! so that an aggregate put back after a failed split is not split again for ever. Cleared at each block.
    std::set<std::pair<uint256, uint256>> m_split_offered GUARDED_BY(m_wallet_mutex);
    //! Stored states of records whose block was off the active chain when they were loaded, until attaching.
    std::map<uint256, CWalletTx::ConfirmState> m_stored_confirms GUARDED_BY(m_wallet_mutex);
    //! MWEB kernel id to the key of the record carrying the kernel. Only grows.
    std::map<mw::Hash, uint256> m_mweb_kernel_txs GUARDED_BY(m_wallet_mutex);

    std::atomic<uint64_t> m_flags{0};

    interfaces::Chain* const m_chain;
    const std::string m_wallet_name;
    const std::unique_ptr<WalletDatabase> m_database;

    uint256 m_last_block_processed_hash GUARDED_BY(m_wallet_mutex);
    int32_t m_last_block_processed_height GUARDED_BY(m_wallet_mutex){-1};

    //! Active managers per output type (pointing into m_key_managers).
    std::map<OutputType, ScriptPubKeyMan*> m_external_spk_managers;
    std::map<OutputType, ScriptPubKeyMan*> m_internal_spk_managers;
    //! Every key manager by its id; the owner of the managers.
    std::map<uint256, std::unique_ptr<ScriptPubKeyMan>> m_key_managers;

    //! The wallet lock; taken before a key manager's lock and before the node's chain lock.
    mutable RecursiveMutex m_wallet_mutex;

    //! The refill thread's requests, taken after the wallet lock when both are held.
    Mutex m_refill_mutex;
    std::condition_variable_any m_refill_cv;
    std::set<uint256> m_refill_pending GUARDED_BY(m_refill_mutex);
    bool m_refill_running GUARDED_BY(m_refill_mutex){false};
    bool m_refill_stopped GUARDED_BY(m_refill_mutex){false};
    std::thread m_refill_thread;
    void RunKeyPoolRefills();

    std::map<uint32_t, CMasterKey> m_master_keys;
    uint32_t m_master_key_max_id{0};

    //! The wallet's MWEB coins; created with the wallet.
    std::shared_ptr<MWEB::Wallet> m_mweb_wallet;

    std::map<uint256, CWalletTx> mapWallet GUARDED_BY(m_wallet_mutex);
    TxItems m_ordered_txs GUARDED_BY(m_wallet_mutex);
    int64_t m_next_order_pos GUARDED_BY(m_wallet_mutex){0};
    std::map<CTxDestination, AddressBookEntry> m_address_book GUARDED_BY(m_wallet_mutex);
    //! Outputs locked against spending; never written to the database.
    std::set<OutputIndex> m_locked_coins GUARDED_BY(m_wallet_mutex);

    /** What collecting coins learned of an own script that is solvable. */
    struct SolvingFacts {
        //! The largest signed input size, with the usual and with the largest signature; -2 until worked out.
        int input_bytes[2]{-2, -2};
    };
    //! Solvable scripts met while collecting coins. Key managers only learn
    //! more until one takes something away or is replaced, which the key
    //! (the managers and their removal counts) notices.
    mutable std::unordered_map<CScript, SolvingFacts, SaltedScriptHasher> m_solving_facts GUARDED_BY(m_wallet_mutex);
    mutable std::vector<std::pair<const ScriptPubKeyMan*, uint64_t>> m_solving_facts_key GUARDED_BY(m_wallet_mutex);
    //! Counts the key managers installed in place of others.
    uint64_t m_replaced_managers GUARDED_BY(m_wallet_mutex){0};

    struct BalanceTotals {
        CAmount trusted{0};
        CAmount pending{0};
        CAmount immature{0};
        CAmount watch_trusted{0};
        CAmount watch_pending{0};
        CAmount watch_immature{0};
    };

    //! Bumped by every change that can move a balance (see BalanceStateChanged()).
    mutable std::atomic<uint64_t> m_balance_epoch{0};
    /** What a cached balance was computed from; any difference computes it again. */
    struct BalanceCacheKey {
        uint64_t epoch{0};
        uint256 tip;
        int32_t tip_height{-1};
        uint64_t flags{0};
        bool spend_unconfirmed_change{false};
        size_t records{0};
        size_t spends{0};
        std::vector<std::pair<const ScriptPubKeyMan*, uint64_t>> managers;
        bool operator==(const BalanceCacheKey& other) const;
        //! The same but for the record changes: the tip, the flags and the managers (a coin's listing depends on these as a whole).
        bool SameBase(const BalanceCacheKey& other) const;
    };
    struct CachedBalance {
        int min_depth;
        bool avoid_reuse;
        BalanceTotals totals;
    };
    BalanceCacheKey CurrentBalanceKey() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The totals; non_final is set when a transaction not yet final was met (its trust can change with time). */
    BalanceTotals SumBalances(int min_depth, bool avoid_reuse, bool use_cache, bool& non_final) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    mutable BalanceCacheKey m_balance_cache_key GUARDED_BY(m_wallet_mutex);
    mutable std::vector<CachedBalance> m_cached_balances GUARDED_BY(m_wallet_mutex);
    /** One variant's totals with each record's part of them, brought up to date with what changed. */
    struct BalanceLedger {
        int min_depth{0};
        bool avoid_reuse{false};
        BalanceTotals totals;
        std::map<uint256, BalanceTotals> parts;
        //! Records whose part can move as the chain grows with no change of theirs told: unconfirmed, conflicted,
        //! immature, not final, or shallower than the variant's depth. Read again on every update.
        std::set<uint256> live;
        //! A live record is not final: its trust can change with the clock alone.
        bool non_final{false};
    };
    /**
     * The kept ledgers, valid from the state in key while the chain only grows and every raise of the epoch
     * since was a record change or a tip change (m_balance_changes holds the records and outputs); anything
     * else sums every record again.
     */
    struct BalanceLedgers {
        bool valid{false};
        BalanceCacheKey key;
        uint64_t record_changes{0};
        uint64_t tip_changes{0};
        std::vector<BalanceLedger> ledgers;
        //! Counts the ledgers summed from every record.
        uint64_t full_sums{0};
    };
    mutable BalanceLedgers m_balance_ledgers GUARDED_BY(m_wallet_mutex);
    /** One record's part of a variant's totals; live and non_final as in BalanceLedger. */
    BalanceTotals RecordBalance(const CWalletTx& wtx, int min_depth, bool avoid_reuse, bool use_cache,
                                std::set<uint256>& trusted_parents, bool& live, bool& non_final) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The variant's totals from the kept ledgers, which are updated first (or made afresh). */
    BalanceTotals LedgerBalances(int min_depth, bool avoid_reuse, const BalanceCacheKey& key, bool& non_final) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    /** What a grouping was built from, coin by coin: the listing's fields the groups are made of. */
    struct GroupedCoin {
        //! The record's key: compared without following wallet_tx, which may be gone since.
        uint256 record;
        const CWalletTx* wallet_tx{nullptr};
        OutputIndex index;
        int depth{0};
        int input_bytes{-1};
        bool spendable{false};
        CAmount amount{0};
        bool operator==(const GroupedCoin& other) const;
    };
    /**
     * The one-coin groups of the last coins selected from, shared by every
     * selection attempt over the same coins while the wallet state (the
     * balance cache's key) stays the same. When the coins or the wallet
     * changed, a transparent coin listed again with the same depth, size and
     * spendability keeps its group (its origin from the wallet is read again);
     * the others are grouped afresh. When the coins are the kept listing
     * updated in place since, only the stretches it edited are grouped again
     * (as above); the other groups move with their coins. The mempool ancestry of the groups of
     * unconfirmed coins is read afresh at each use; a confirmed coin's is
     * taken when it is first grouped.
     */
    struct GroupingCache {
        bool valid{false};
        BalanceCacheKey key;
        std::vector<GroupedCoin> coins;
        //! The kept coin listing and its version the coins were taken from, when they were (no check coin by coin then).
        const std::vector<COutputCoin>* listing{nullptr};
        uint64_t listing_version{0};
        std::vector<OutputGroup> groups;
        //! Whether each group's coin is an MWEB coin, parallel to groups (read without reaching the coin).
        std::vector<char> group_mweb;
        //! The destination of each group's coin, by its number in destination_ids (-1: none), parallel to groups.
        std::vector<int> destination_of;
        //! Numbers for the destinations met; walked in destination order when grouping by destination.
        std::map<CTxDestination, int> destination_ids;
        //! The numbers of destination_ids in its order, while it holds as many (numbers are only added, or all cleared).
        std::vector<int> numbers_in_destination_order;
        //! The positions of the groups of unconfirmed coins, with their transactions.
        std::vector<std::pair<size_t, const CWalletTx*>> unconfirmed;
        //! The groups priced at priced_rates (parallel to groups), once a branch-and-bound attempt asked.
        std::optional<std::pair<CFeeRate, CFeeRate>> priced_rates;
        std::vector<OutputGroup> priced;
        //! The priced groups of positive effective value, as (effective value, position in priced) from the highest
        //! value, kept up to date with priced while value_order_valid; value_order_unique when no two values are equal
        //! (a pool taken from it in this order is then in the only order a sort by value gives).
        std::vector<std::pair<CAmount, uint32_t>> value_order;
        bool value_order_valid{false};
        bool value_order_unique{false};
        //! Raised whenever groups are built again.
        uint64_t generation{0};
        //! The coins without a group and the MWEB coins among coins: while there are none, a coin's position is its group's.
        size_t ungrouped{0};
        size_t mweb_coins{0};
        //! Counts the groupings brought up to date from the kept listing's last edits alone.
        uint64_t edited{0};
        //! The groups by destination of the same coins, kept when no order of the coins changes them but for the
        //! order within a group (no destination has more coins than a group holds, every coin has a destination)
        //! and no MWEB coin is unconfirmed; valid for destination_generation.
        std::optional<uint64_t> destination_generation;
        std::vector<OutputGroup> by_destination;
        //! The groups by destination with unconfirmed coins: their ancestry is read afresh at each use.
        std::vector<size_t> destination_unconfirmed;
        //! Whether the order of the coins could change the last groups by destination built.
        bool destination_order_mattered{false};
        std::optional<std::pair<CFeeRate, CFeeRate>> destination_priced_rates;
        std::vector<OutputGroup> destination_priced;
    };
    mutable GroupingCache m_grouping_cache GUARDED_BY(m_wallet_mutex);
    //! Counts the changes of m_locked_coins.
    uint64_t m_coin_lock_changes GUARDED_BY(m_wallet_mutex){0};
    /** The filters of a listing of spendable coins made without a minimum sum or count and without fixed coins. */
    using CoinListingParams = std::tuple<bool, bool, bool, bool, bool, bool, bool, int, int, CAmount, CAmount>;
    /**
     * The last such listing, given again while the wallet state (the balance
     * cache's key), the coin locks and the filters are the same; not kept
     * when a transaction not yet final was met.
     */
    struct CoinListingCache {
        bool valid{false};
        BalanceCacheKey key;
        //! The balance epoch and the count of record changes the listing is up to date with.
        uint64_t epoch{0};
        uint64_t record_changes{0};
        uint64_t lock_changes{0};
        CoinListingParams params;
        std::shared_ptr<std::vector<COutputCoin>> coins;
        //! The last update in place, which took the listing from version edits_version - 1 to edits_version.
        std::vector<ListEdit> edits;
        uint64_t edits_version{0};
        //! Counts the listings made afresh from every record.
        uint64_t full_listings{0};
        //! Raised whenever the listing's coins change.
        uint64_t version{0};
    };
    mutable CoinListingCache m_coin_listing_cache GUARDED_BY(m_wallet_mutex);
    /**
     * What changed since the kept listing was last brought up to date, as the
     * record hooks tell it: records to list again (with their wallet
     * descendants, whose trust follows theirs) and single outputs whose spent
     * state may have moved. Each such change also raises the balance epoch;
     * any other raise of the epoch lists every coin again.
     */
    struct ListingChanges {
        std::set<uint256> records;
        std::set<OutputIndex> outputs;
        //! Too many changes to keep: every coin is listed again.
        bool overflow{false};
    };
    mutable Mutex m_listing_changes_mutex;
    mutable ListingChanges m_listing_changes GUARDED_BY(m_listing_changes_mutex);
    //! Counts the record changes; raised with the balance epoch under m_listing_changes_mutex.
    mutable uint64_t m_record_changes GUARDED_BY(m_listing_changes_mutex){0};
    //! The same changes kept for the balance ledgers.
    mutable ListingChanges m_balance_changes GUARDED_BY(m_listing_changes_mutex);
    //! Counts the tip changes; raised with the balance epoch under m_listing_changes_mutex.
    mutable uint64_t m_tip_changes GUARDED_BY(m_listing_changes_mutex){0};
    /** Reads again the changed records, those whose outputs they spend, those holding the changed outputs and the
     * live ones, in every kept ledger; false when a ledger cannot be brought up to date that way. */
    bool UpdateBalanceLedgers(const ListingChanges& changes) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The filters of one listing of spendable coins. */
    struct ListingFilter {
        bool only_safe{true};
        const CoinSelectionControl* coin_control{nullptr};
        CAmount min_amount{1};
        CAmount max_amount{MAX_MONEY};
        bool allow_used{true};
        bool allow_watch_only{false};
        int min_depth{0};
        int max_depth{0};
    };
    ListingFilter MakeListingFilter(bool only_safe, const CoinSelectionControl* coin_control, const CAmount& min_amount,
                                    const CAmount& max_amount) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Whether any output of the record can be listed (final, mature, in the chain or the mempool, safe when asked,
     * within the depths), with its depth and safety; non_final is set for a record not yet final.
     */
    bool ListableRecord(const CWalletTx& wtx, const ListingFilter& filter, std::set<uint256>& trusted_parents, int& depth,
                        bool& safe, bool& non_final) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Whether the record spends the wallet's own coins, as CachedDebit(OWN_ALL) > 0 tells: from the kept debits
     * when both are known, otherwise ended by the first owned input of any value, without summing the others.
     */
    bool SpendsOwnCoins(const CWalletTx& wtx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Appends the coin of an output of a listable record when the filter lists it; amount is the output's. */
    bool ListOutput(const CWalletTx& wtx, const CTxOutput& output, int depth, bool safe, const ListingFilter& filter,
                    std::vector<COutputCoin>& coins, CAmount& amount) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Appends the coins of every record the filter lists; non_final is set when a record not yet final was met.
     * False when a record listing coins is filed under another hash than its own.
     */
    bool ListEveryRecord(const ListingFilter& filter, std::vector<COutputCoin>& coins, bool& non_final) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Lists again, in the kept listing, what the changes touched. False (the listing left as it was) when the
     * listing cannot be brought up to date that way or a record not yet final was met.
     */
    bool UpdateKeptListing(const ListingFilter& filter, ListingChanges& changes) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    //! The subscription to chain notifications; destroying it ends the subscription.
    std::unique_ptr<interfaces::Handler> m_notifications_handler;

    //! Time (seconds) at which the current timed unlock ends.
    int64_t m_relock_time{0};
    //! Serialises timed unlocks; taken before m_wallet_mutex.
    Mutex m_passphrase_mutex;

    CFeeRate m_pay_fee_rate{0};
    unsigned int m_target_blocks{DEFAULT_TX_CONFIRM_TARGET};
    bool m_spend_unconfirmed_change{DEFAULT_SPEND_ZEROCONF_CHANGE};
    bool m_signal_replaceable{DEFAULT_WALLET_RBF};
    bool m_fallback_fee_allowed{true};
    CFeeRate m_min_fee_rate{DEFAULT_TRANSACTION_MINFEE};
    CFeeRate m_fallback_fee_rate{DEFAULT_FALLBACK_FEE};
    CFeeRate m_discard_fee_rate{DEFAULT_DISCARD_FEE};
    CAmount m_max_partial_spend_extra_fee{DEFAULT_MAX_AVOIDPARTIALSPEND_FEE};
    OutputType m_address_type{DEFAULT_ADDRESS_TYPE};
    //! None: the change type is chosen per transaction.
    std::optional<OutputType> m_change_type;
    CAmount m_max_tx_fee{DEFAULT_TRANSACTION_MAXFEE};

    /** Raised when the wallet is about to be unloaded. */
    boost::signals2::signal<void()> NotifyUnload;
    boost::signals2::signal<void(CWallet* wallet, const CTxDestination& address, const std::string& label, bool is_mine,
                                 const std::string& purpose, ChangeType status)>
        NotifyAddressBookChanged;
    boost::signals2::signal<void(CWallet* wallet, const uint256& hash, ChangeType status)> NotifyTransactionChanged;
    boost::signals2::signal<void(const std::string& title, int percent)> ShowProgress;
    boost::signals2::signal<void(bool have_watch_only)> NotifyWatchonlyChanged;
    boost::signals2::signal<void()> NotifyCanGetAddressesChanged;
    /** Raised when the encryption or lock state changed. */
    boost::signals2::signal<void(CWallet* wallet)> NotifyStatusChanged;

    // Flags, key managers, address book and loading
    /** Takes the stored flag word; false (flags kept) when it holds bits this program must understand but does not. */
    bool RestoreWalletFlags(uint64_t flags);
    /** ORs the bits in and stores the flag word; throws std::runtime_error when the write fails. */
    void SetWalletFlag(uint64_t flags);
    /** Clears the bits and stores the flag word through batch; throws std::runtime_error when the write fails. */
    void UnsetWalletFlagWithDB(WalletBatch& batch, uint64_t flags);
    void ClearWalletFlag(uint64_t flags);
    /** Stores and then takes a new wallet's flag word (known must-understand bits only). */
    bool AddWalletFlags(uint64_t flags);
    /** The distinct managers active for some output type on either side. */
    std::set<ScriptPubKeyMan*> ActiveScriptPubKeyMans() const;
    /** Stores the activation record, then activates; throws std::runtime_error when the write fails. */
    void AddActiveScriptPubKeyMan(const uint256& id, OutputType type, bool internal);
    /** The first manager (in id order) holding desc, or none. */
    DescriptorScriptPubKeyMan* FindDescriptorScriptPubKeyMan(const WalletDescriptor& desc) const;
    /** Makes and activates the receiving and change managers of every output type from a new seed. */
    void SetupDescriptorScriptPubKeyMans();
    /** Forwards the active managers' signals to the wallet's own. */
    void WireKeyManagerSignals();
    /** Tops up every active manager; the failure of one that failed, a write failure before any other. */
    util::Result<void> RefillKeyPools(unsigned int size);
    unsigned int KeyPoolSizeTotal() const;
    /** The oldest pool key time over all managers; the largest value when there are none. */
    int64_t OldestPoolKeyTime() const;
    bool CanProvideAddresses(bool internal) const;
    void FlushDatabase() { m_database->FlushToDisk(); }
    void CloseDatabase() { m_database->CloseStore(); }
    /**
     * After a destination was handed out of a pool that still holds left:
     * tops the manager's pool up on the wallet's refill thread, once the
     * caller let go of the wallet lock. Requests made before the refill ran
     * are served by one durable run.
     */
    void ScheduleKeyPoolRefill(const uint256& manager_id, size_t left);
    /** Waits until no refill is asked for or running; false at the timeout. */
    bool WaitForKeyPoolRefill(std::chrono::milliseconds timeout);
    /** Ends the refill thread; later requests are dropped (the next load tops up). Not under the wallet lock. */
    void StopKeyPoolRefill();
    bool BackupTo(const std::string& dest, std::string* error = nullptr) { return m_database->CopyTo(dest, error); }
    /** The active manager for the type and side, or none (logged). */
    ScriptPubKeyMan* ActiveScriptPubKeyMan(OutputType type, bool internal) const;
    /** None in a descriptor wallet or when the change-side legacy entry is not a legacy manager. */
    LegacyScriptPubKeyMan* FindLegacyScriptPubKeyMan() const;
    bool HasLegacyKeyManager() const;
    /** Creates the legacy manager of a wallet that has no manager and is not a descriptor wallet. */
    void CreateLegacyScriptPubKeyMan();
    LegacyScriptPubKeyMan* MakeLegacyScriptPubKeyMan();
    /** Makes the manager of this id active for the type and side; throws std::out_of_range for an unknown id. */
    void ActivateScriptPubKeyMan(const uint256& id, OutputType type, bool internal);
    /** Registers a loaded descriptor manager under id, replacing any manager stored there. */
    void LoadDescriptorKeyManager(const uint256& id, const WalletDescriptor& desc);
    ScriptPubKeyMan* KeyManagerById(const uint256& id) const;
    const AddressBookEntry* LookupAddressBook(const CTxDestination& dest, bool allow_change = false) const;
    bool FindDestData(const CTxDestination& dest, const std::string& key, std::string* value = nullptr) const;
    void LoadDestDataRecord(const CTxDestination& dest, const std::string& key, const std::string& value);
    /** Marks (or unmarks) the destination of output n of txid as used; no-op for an unknown record or output. */
    void SetAddressUsedState(WalletBatch& batch, const uint256& txid, unsigned int n, bool used,
                             std::set<CTxDestination>& tx_destinations);
    /** Labels dest (and sets its purpose unless empty); false when a record write fails. */
    bool SetAddressBookWithBatch(WalletBatch& batch, const CTxDestination& dest, const std::string& label, const std::string& purpose);
    /** Drops a foreign destination's entry and records; an owned one is never deleted (logged, false). */
    bool DelAddressBook(const CTxDestination& dest);
    /** Every destination-data value whose key starts with prefix, in destination then key order. */
    std::vector<std::string> DestDataValues(const std::string& prefix) const;
    /** Whether some key manager of the wallet owns dest. */
    bool IsOwnedDestination(const CTxDestination& dest) const;
    bool AttachDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key, const std::string& value);
    bool DetachDestData(WalletBatch& batch, const CTxDestination& dest, const std::string& key);
    /** Gives every record without an order position one, by receive time, and stores "orderposnext". */
    DBErrors AssignOrderPositions();
    /** Reads every record of the database into the wallet; first_run tells a wallet with nothing in it. */
    DBErrors LoadWallet(bool& first_run);
    /** Hands a stored MWEB coin to the wallet's MWEB coin state. */
    void LoadMWEBCoin(const mw::Coin& coin);

    // Upgrade, key birth times and imports into the legacy key manager
    /** Raises the feature level towards version (0: the newest) and upgrades the active managers; false with error on refusal. */
    bool UpgradeToVersion(int version, bilingual_str& error) LOCKS_EXCLUDED(m_wallet_mutex);
    /** The creation time of every legacy key; keys without one are dated from the chain. REQUIRES: a legacy manager. */
    void GetKeyBirthTimes(std::map<CKeyID, int64_t>& birth_times) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Each import hands its material to the legacy manager; false (nothing changed) in a wallet without one. */
    bool ImportPrivateKeys(const std::map<CKeyID, CKey>& privkey_map, int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool ImportPublicKeys(const std::vector<CKeyID>& ordered_pubkeys, const std::map<CKeyID, CPubKey>& pubkey_map,
                          const std::map<CKeyID, std::pair<CPubKey, KeyOriginInfo>>& key_origins, bool add_keypool,
                          bool internal, int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool ImportRedeemScripts(const std::set<CScript>& scripts, int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** After the import, labels each script's destination with purpose "receive" when apply_label is set. */
    bool ImportOutputScripts(const std::string& label, const std::set<DestinationAddr>& scripts, bool have_solving_data,
                             bool apply_label, int64_t timestamp) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    // Signing: providers, transactions, partially signed transactions and messages through the key managers
    /** The provider of the first manager (in id order) that can solve address; none when no manager can. */
    std::unique_ptr<SigningProvider> SolvingProviderFor(const DestinationAddr& address) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::unique_ptr<SigningProvider> SolvingProviderFor(const DestinationAddr& address, SignatureData& sigdata) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Signs the transparent inputs spending the wallet's outputs; false, nothing signed, when some input spends another output. */
    bool SignWithWalletCoins(CMutableTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** True once some manager completed every input; partial signatures stay in tx either way. */
    bool SignWithCoins(CMutableTransaction& tx, const std::map<COutPoint, Coin>& coins, int sighash,
                       std::map<int, std::string>& input_errors) const;
    /** Every distinct key manager of the wallet, in no defined order. */
    std::set<ScriptPubKeyMan*> AllKeyManagers() const;
    /** Attaches the wallet's previous transactions to the unfinished inputs, then lets every manager fill and sign. */
    TransactionError CompletePartialTransaction(PartiallySignedTransaction& psbt, bool& complete, int sighash_type, bool sign,
                                                bool bip32derivs, int* n_signed = nullptr) const;
    /** Signs message with the key of pkhash through the first manager that can solve its script. */
    SigningResult SignMessageWithAddress(const std::string& message, const PKHash& pkhash, std::string& str_sig) const;

    // Encryption and unlocking
    /** Lowest and first-run count of passphrase derivation rounds. */
    static constexpr unsigned int MIN_DERIVE_ITERATIONS = 25000;
    /**
     * Encrypts every manager's keys under a new random master key sealed by the
     * passphrase, in one atomic write; the wallet ends locked. False when
     * already encrypted or when nothing could be stored; a failure after keys
     * changed in memory stops the node (see the definition).
     */
    bool EncryptWallet(const SecureString& passphrase);
    bool UnlockWithPassphrase(const SecureString& passphrase, bool accept_no_keys = false);
    /** Takes the master key when every manager accepts it; a refusal changes nothing. */
    bool UnlockWithKey(const CKeyingMaterial& material, bool accept_no_keys = false);
    /** Forgets the master key and wipes the MWEB spend secret; false for an unencrypted wallet. */
    bool LockWallet();
    /** Seals the master key under a new passphrase; a change ends in the lock state it started in, a refused one locked. */
    bool ReplacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase);
    /** Adds origins to the legacy key metadata once the wallet is unlocked, then sets the flag. */
    void UpgradeKeyOrigins();
    /**
     * Derivation rounds that take about 100 ms, by two timed runs on m_crypt_clock_ms,
     * starting from current_rounds (a passphrase change) or from the first-run count.
     * Never below MIN_DERIVE_ITERATIONS.
     */
    unsigned int CalibrateDeriveIterations(const SecureString& passphrase, const std::vector<unsigned char>& salt,
                                           unsigned int method, std::optional<unsigned int> current_rounds) const;
    //! Millisecond clock of the calibration.
    std::function<int64_t()> m_crypt_clock_ms{GetTimeMillis};

    // Ownership, amounts, balances and address groupings
    /** The highest ownership any key manager reports for the address. */
    isminetype OwnershipOfAddress(const DestinationAddr& address) const;
    isminetype OwnershipOfDestination(const CTxDestination& dest) const;
    /** An MWEB output is owned (spendable) when its coin was received at an own address; never watch-only. */
    isminetype OwnershipOfOutput(const CTxOutput& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    isminetype OwnershipOfInput(const CTxInput& input) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Ownership of the transparent output a prevout names; none when the wallet lacks its transaction. */
    isminetype OwnershipOfPrevout(const COutPoint& prevout) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Whether every input's ownership passes the filter; true without inputs. */
    bool AllInputsOwned(const CTransaction& tx, isminetype filter) const;
    bool IsRelevantTransaction(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Whether a wallet transaction spends a transparent output of txid. */
    bool HasSpendingWalletTx(const uint256& txid) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool FindMWEBCoin(const mw::Hash& output_id, mw::Coin& coin) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool DestinationOfOutput(const CTxOutput& output, CTxDestination& dest) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool AddressOfOutput(const CTxOutput& output, DestinationAddr& address) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** An owned script without a labelled address-book entry, or the keychain's change address. */
    bool IsOwnChangeAddress(const DestinationAddr& address) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool IsChangeOutput(const CTxOutput& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** A transparent output's value, or the amount of the wallet's coin for an MWEB output (0 when unknown). */
    CAmount OutputAmount(const CTxOutput& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The following throw std::runtime_error "<operation>: value out of range" for amounts outside the money range. */
    CAmount GetCredit(const CTxOutput& output, isminetype filter) const;
    /** The output's amount (checked as GetCredit does) and the wallet's ownership of it. */
    CAmount OwnedAmount(const CTxOutput& output, isminetype& mine) const;
    CAmount GetChange(const CTxOutput& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    CAmount InputDebit(const CTxInput& input, isminetype filter) const;
    /** InputDebit of the transparent input spending prevout, read without copying the input. */
    CAmount OutPointDebit(const COutPoint& prevout, isminetype filter) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    CAmount GetCredit(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info, isminetype filter) const;
    CAmount GetDebit(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info, isminetype filter) const;
    CAmount GetChange(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info) const;
    bool IsFundedByWallet(const CTransaction& tx, const std::optional<MWEB::WalletTxInfo>& info) const;
    /** Marks the cached amounts of every wallet transaction stale. */
    void ClearTxAmountCaches();
    /** Confirmed, or an own final unconfirmed transaction in the mempool spending trusted own outputs. */
    bool IsTrustedTx(const CWalletTx& wtx, std::set<uint256>& trusted_parents) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Whether the output's address (or, in a legacy wallet, another form of its key) is marked used. */
    bool IsSpentKey(const CTxOutput& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    /** The balances, from the cache while nothing they depend on changed since they were computed. */
    BalanceTotals ComputeBalances(int min_depth, bool avoid_reuse) const;
    /** The balances computed afresh from every transaction, bypassing the balance and per-transaction amount caches. */
    BalanceTotals ComputeBalancesUncached(int min_depth, bool avoid_reuse) const;
    /** Makes every cached balance stale; called on each change that can move a balance. */
    void BalanceStateChanged() const { m_balance_epoch.fetch_add(1, std::memory_order_relaxed); }
    /** BalanceStateChanged() for a new tip: the balance ledgers read their live records again. */
    void TipStateChanged() const;
    /** Counts the balance ledgers summed from every record (a test's view of the incremental path). */
    uint64_t BalanceFullSums() const { return WITH_LOCK(m_wallet_mutex, return m_balance_ledgers.full_sums); }
    /** BalanceStateChanged() for a change of one record's state: the kept coin listing lists that record again. */
    void RecordStateChanged(const uint256& record) const;
    /** BalanceStateChanged() for a change of whether an output is spent: the kept listing looks at that output again. */
    void OutputStateChanged(const OutputIndex& output) const;
    /** Unspent amounts of the trusted, mature transactions per owned destination (spent ones listed at 0). */
    std::map<CTxDestination, CAmount> AddressBalances() const;
    /** Destinations linked by being spent together or with the change they produced. */
    std::set<std::set<CTxDestination>> AddressGroupings() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Whether every active key manager has an HD seed; true when there is none. */
    bool AllActiveManagersHD() const;

    // Spendable coins and coin locks
    /**
     * The outputs the wallet may spend, in record then output order, after the
     * finality, maturity, depth, trust, amount, coin-control, lock, spent,
     * ownership and reuse filters. Stops once the coins reach min_sum (unless it
     * is MAX_MONEY) or max_count coins (unless 0) are listed.
     */
    void CollectSpendableCoins(std::vector<COutputCoin>& coins, bool only_safe, const CoinSelectionControl* coin_control,
                               const CAmount& min_amount = 1, const CAmount& max_amount = MAX_MONEY,
                               const CAmount& min_sum = MAX_MONEY, uint64_t max_count = 0) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * CollectSpendableCoins without a minimum sum or count: the wallet's kept listing itself when no coin is
     * fixed, brought up to date with the records changed since (shared, not copied).
     */
    std::shared_ptr<const std::vector<COutputCoin>> SpendableCoins(bool only_safe, const CoinSelectionControl* coin_control,
                                                                   const CAmount& min_amount = 1,
                                                                   const CAmount& max_amount = MAX_MONEY) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The same listing made afresh from every record, bypassing the kept listing. */
    std::vector<COutputCoin> SpendableCoinsUncached(bool only_safe, const CoinSelectionControl* coin_control) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Forgets the solving facts when a key manager took something away or was replaced since they were learned. */
    void CheckSolvingFacts() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * SolvingProviderFor(address) for the script of a collected coin: a wallet
     * with one key manager hands out that manager's provider at once when
     * collecting found the script solvable.
     */
    std::unique_ptr<SigningProvider> SolvingProviderForCoin(const DestinationAddr& address) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The sum of the safe spendable coins over the whole money range; takes the wallet lock. */
    CAmount AvailableBalance(const CoinSelectionControl* coin_control = nullptr) const;
    /** Locks are kept in memory only: they end when the wallet is unloaded. */
    void AddCoinLock(const OutputIndex& output) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void ReleaseCoinLock(const OutputIndex& output) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    void ReleaseAllCoinLocks() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    bool IsCoinLocked(const OutputIndex& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Appends every locked output in set order. */
    void LockedCoinList(std::vector<OutputIndex>& outputs) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The safe spendable coins and the locked coins, under the destination their funds first came to. */
    std::map<CTxDestination, std::vector<COutputCoin>> ListCoinsByAddress() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Follows change back through first inputs to the first owned output that is not change. */
    CTxOutput NonChangeParentOutput(const CTransaction& tx, const OutputIndex& output) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    // Coin selection rounds and wallet-side transaction creation
    /**
     * Chooses inputs covering target: the coin control's fixed coins, then
     * selection rounds of ever looser eligibility over the other coins. The
     * fixed coins are added to chosen whatever the result.
     */
    bool SelectInputCoins(const std::vector<COutputCoin>& available, const CAmount& target, std::set<CInputCoin>& chosen,
                          CAmount& chosen_value, const CoinSelectionControl& coin_control, const SelectionParams& params,
                          bool& bnb_used) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Whether every selection SelectInputCoins can make from available with the coin control's coins of each address
     * spent together pays more than max_fee at params' fee rate for its inputs alone; false when it cannot tell (fixed
     * coins, MWEB coins, coins without a size, coins not in the shared grouping). Each group holds at least as many
     * coins as its address's last (less those a round may leave out), each with an input at least as large as the
     * smallest.
     */
    bool GroupedInputsCostAbove(const std::vector<COutputCoin>& available, const CoinSelectionControl& coin_control,
                                const SelectionParams& params, CAmount max_fee) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * The coin control's fixed coins with their value; takes from to_select what each covers (its effective
     * value under branch-and-bound). False when one is not the wallet's or cannot be spent.
     */
    bool CollectFixedCoins(const CoinSelectionControl& coin_control, const SelectionParams& params, std::set<CInputCoin>& fixed,
                           CAmount& fixed_value, CAmount& to_select) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** One group per coin, or per destination (at most OUTPUT_GROUP_MAX_ENTRIES coins each) unless single_coin. */
    std::vector<OutputGroup> GroupSpendableOutputs(const std::vector<COutputCoin>& coins, bool single_coin,
                                                   uint64_t ancestor_limit) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * GroupSpendableOutputs of coins: the wallet's shared one-coin grouping
     * when single_coin (see GroupingCache), otherwise built into own. Valid
     * until the next call.
     */
    const std::vector<OutputGroup>& SharedGrouping(const std::vector<COutputCoin>& coins, bool single_coin, uint64_t ancestor_limit,
                                                   std::vector<OutputGroup>& own) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Lists the coins a payment of default options may spend and groups them one coin a group, as its selection
     * does, into the kept listing and grouping: the first payment then only brings them up to date.
     */
    void PrepareCoinSelection() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * One round: the groups passing filter and the input kind, handed to
     * branch-and-bound or the knapsack search. For branch-and-bound, priced
     * holds each group at the round's fee rates (parallel to groups), and
     * value_order, when given, every priced group of positive effective value
     * by value from the highest, no two equal (as GroupingCache::value_order).
     * mweb, when given, tells the kind of each group (parallel to groups).
     */
    bool SelectCoinsAtDepth(const CAmount& value, const EligibilityFilter& filter, const std::vector<OutputGroup>& groups,
                            const std::vector<OutputGroup>& priced, std::set<CInputCoin>& chosen, CAmount& chosen_value,
                            const SelectionParams& params, bool& bnb_used,
                            const std::vector<std::pair<CAmount, uint32_t>>* value_order = nullptr,
                            const std::vector<char>* mweb = nullptr) const;
    /** Signs txin with a dummy signature for spending txout; false when the wallet cannot solve its script. */
    bool FillDummySignature(CTxIn& txin, const CTxOut& txout, bool use_max_sig) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** FillDummySignature for each spent output against the input at its position. */
    bool FillDummySignatures(CMutableTransaction& tx, const std::vector<CTxOut>& txouts, bool use_max_sig) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Assembles a transaction for the recipients; when the fee is positive and
     * partial spends are not avoided already, assembles it again with grouped
     * coins and keeps that result when it costs at most the maximum extra fee more
     * (the second assembly stops at its start when no grouped result could).
     */
    bool AssembleTransaction(const std::vector<CRecipient>& recipients, CTransactionRef& tx, CAmount& fee, int& change_position,
                             bilingual_str& error, const CoinSelectionControl& coin_control, FeeEstimateCalc& fee_calc, bool sign);
    /** Adds inputs and change to tx (outputs at fee_positions pay the fee); tx is unchanged on failure. */
    bool AddFunding(CMutableTransaction& tx, CAmount& fee, int& change_position, bilingual_str& error, bool lock_unspents,
                    const std::set<int>& fee_positions, CoinSelectionControl coin_control);

    // Creation, loading, receive destinations and installed descriptor managers
    /**
     * Builds a wallet over database with the options args holds: reads it,
     * sets up keys on a first run with creation_flags, applies the fee and
     * address options and attaches it to the chain (AttachChain). None, with error set, when any step fails; the
     * wallet is then released and nothing of it stays subscribed.
     */
    static std::shared_ptr<CWallet> OpenFromDatabase(interfaces::Chain& chain, const ArgsManager& args, const std::string& name,
                                                     std::unique_ptr<WalletDatabase> database, uint64_t creation_flags,
                                                     bilingual_str& error, std::vector<bilingual_str>& warnings);
    /**
     * Subscribes the wallet to chain notifications and rescans from its best
     * block to the tip, holding the wallet lock throughout so that block
     * notifications arriving meanwhile apply after the rescan. False with
     * error set (subscription dropped) when the rescan cannot run.
     */
    static bool AttachChain(const std::shared_ptr<CWallet>& wallet, interfaces::Chain& chain, bilingual_str& error,
                            std::vector<bilingual_str>& warnings);
    /** A new receiving address of the type from the active manager, labelled with purpose "receive". */
    /** A fresh receiving destination of type, labelled: made durable with its label before it is returned. */
    util::Result<CTxDestination> NewReceiveDestination(OutputType type, const std::string& label);
    /** SetAddressBookWithBatch through a batch of its own. */
    util::Result<void> SetAddressBookEntry(const CTxDestination& dest, const std::string& label, const std::string& purpose);
    /**
     * Adds a manager for desc with the provider's private keys, replacing the
     * manager of the same descriptor only once the new one topped up; the new
     * manager is not made active. None (logged) when refused.
     */
    DescriptorScriptPubKeyMan* InstallDescriptorManager(const WalletDescriptor& desc, const FlatSigningProvider& signing_provider,
                                                        const std::string& label, bool internal);
    // Resubmission of unconfirmed transactions and the wait for the chain
    /** Submits every unconfirmed, unabandoned record without relay, in order-position order. */
    void ReacceptWalletTransactions() EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The periodic pass: schedules the next one 12 to 36 hours ahead and, unless it is the first, relays old records. */
    void ResendWalletTransactions();
    /**
     * Submits, with relay, the unconfirmed, unabandoned records that left the
     * pool or a rolled-back block or that the node refused at commit or start
     * (m_outside_pool: one whose inputs a reorganisation took, or the chain
     * had not reached yet, may be valid now), in order-position order; one
     * the pool already holds is dropped unsubmitted. Costs what left, not
     * the wallet's size: it runs on every tip change.
     */
    void ResubmitOutsidePool(const std::set<uint256>* only = nullptr) LOCKS_EXCLUDED(m_wallet_mutex);
    /** The records outside the pool (m_outside_pool) that spend an output tx creates. */
    std::set<uint256> OutsidePoolSpendersOf(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Relays one unconfirmed record; in_mempool is left as it was. REQUIRES: txid in mapWallet. */
    bool RebroadcastTransaction(const uint256& txid);
    bool CanRebroadcastTransaction(const uint256& txid) const;
    /** Returns once every block the node connected before the call reached the wallet. */
    void WaitForChainSync() LOCKS_EXCLUDED(m_wallet_mutex);

    // Lookups and upkeep
    /** The first manager (in id order) that can solve address, or none. */
    ScriptPubKeyMan* ScriptPubKeyManForAddress(const DestinationAddr& address) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    std::set<ScriptPubKeyMan*> ScriptPubKeyMansForAddress(const DestinationAddr& address, SignatureData& sigdata) const
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** External pool keys over the active managers, each manager counted once. */
    size_t CountExternalPoolKeys() const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** The labelled (non-change) destinations whose label is exactly label. */
    std::set<CTxDestination> AddressesWithLabel(const std::string& label) const;
    /** Reserves and keeps a change destination of the type; false with the keypool error when none is left. */
    bool NewChangeDestination(OutputType type, CTxDestination& dest, bilingual_str& error);
    /** Erases the stored records of the chosen ids, then drops those removed from memory with their spend entries. */
    DBErrors RemoveSelectedTxs(std::vector<uint256>& to_remove, std::vector<uint256>& removed) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);

    // Transaction intake and committing created transactions
    /**
     * Inserts the record or merges tx, confirm and update into the stored one,
     * writes it when it changed, signals it and runs -walletnotify. None when
     * the write failed (the record stays in memory as changed). Takes the wallet lock.
     */
    CWalletTx* AddToWallet(CTransactionRef tx, const std::optional<MWEB::WalletTxInfo>& mweb_info,
                           const CWalletTx::ConfirmState& confirm, const UpdateWalletTxFn& update = nullptr,
                           bool flush_on_close = true);
    /** Marks what a block transaction conflicts with, recovers its MWEB coins and records it when it concerns the wallet. */
    bool AddToWalletIfRelevant(const CTransactionRef& tx, const std::optional<MWEB::WalletTxInfo>& mweb_info,
                               const CWalletTx::ConfirmState& confirm, bool update_existing)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** AddToWalletIfRelevant, then drops the cached amounts of the records it spends from. */
    void IngestTransaction(const CTransactionRef& tx, const std::optional<MWEB::WalletTxInfo>& mweb_info,
                           bool update_existing, const CWalletTx::ConfirmState& confirm)
        EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** Runs the -walletnotify command for the record key on a detached thread. */
    void RunWalletNotify(const uint256& key) const;
    /**
     * Stores a created transaction with the comments, signals the records it
     * spends from and submits it when broadcasting is on (a refusal is only
     * logged). The record is made durable before the node sees the
     * transaction: in run when given (the caller's open run, holding the
     * writes that went before, such as the change key's), else in a run of
     * its own. Throws std::runtime_error, leaving no record and submitting
     * nothing, when the record could not be written or made durable.
     */
    void CommitTransaction(CTransactionRef tx, mapValue_t map_value,
                           std::vector<std::pair<std::string, std::string>> order_form, DurableRun* run = nullptr);
    /** Removes a record with its spends, order entry and MWEB origins. */
    void DropRecord(const uint256& key) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * Erases, from memory and file, the records made from blocks alone for the MWEB coins that wtx
     * creates and the own coins it spends (a spend only unless confirmed in another block); wtx takes
     * over their coins and a confirmation it lacked. True when wtx's state changed and needs writing.
     */
    bool AbsorbStandIns(CWalletTx& wtx, WalletBatch& batch) EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /**
     * The records whose MWEB transaction the pure MWEB tx aggregates with others (their kernels are a strict part
     * of tx's); empty when tx is no such aggregate.
     */
    std::set<uint256> RecordsAggregatedIn(const CTransaction& tx) const EXCLUSIVE_LOCKS_REQUIRED(m_wallet_mutex);
    /** A pure MWEB transaction of several kernels: an aggregate, which the wallet never files as a record. */
    static bool IsPoolAggregate(const CTransaction& tx);

    // Following the chain: mempool and block notifications, rescans
    void mempoolTransactionAccepted(const CTransactionRef& tx, uint64_t mempool_sequence) override;
    void mempoolTransactionDropped(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) override;
    void blockConnected(const CBlock& block, int height) override;
    void blockRolledBack(const CBlock& block, int height) override;

    enum class ScanStatus { Success = 0, Failure = 1, UserAbort = 2 };
    struct ScanResult {
        ScanStatus status{ScanStatus::Success};
        //! The last block scanned completely; unset when none was.
        uint256 last_ok_block;
        std::optional<int> last_ok_height;
        //! The last block that could not be read or that stopped the scan; null when none.
        uint256 last_failed_block;
    };
    /**
     * Feeds the blocks from start_block (at start_height) up to max_height, or
     * up to the wallet's tip, into the records. Takes the wallet lock per block.
     * REQUIRES: reserver holds the wallet's rescan slot.
     */
    ScanResult ScanForWalletTransactions(const uint256& start_block, int start_height, std::optional<int> max_height,
                                         const WalletRescanReserver& reserver, bool update);
    /** Scans from the first block at most two hours older than start_time; returns start_time, or the time from which a failed scan must be redone. */
    int64_t RescanFromTime(int64_t start_time, const WalletRescanReserver& reserver, bool update);

    // Start of a loaded wallet
    /** Offers the unconfirmed records to the mempool again, then learns of every mempool transaction. */
    void StartAfterLoad() LOCKS_EXCLUDED(m_wallet_mutex);

private:
    //! Declared last, so the refill thread ends before any member it uses goes.
    struct RefillThreadStop {
        CWallet& wallet;
        ~RefillThreadStop()
        {
            wallet.StopKeyPoolRefill();
            wallet.m_database->SetBeforeClose({});
        }
    } m_refill_thread_stop{*this};
};

/** Holds a wallet's rescan slot: at most one rescan per wallet at a time. */
class WalletRescanReserver
{
public:
    explicit WalletRescanReserver(CWallet& wallet) : m_wallet(wallet) {}
    ~WalletRescanReserver();
    WalletRescanReserver(const WalletRescanReserver&) = delete;
    WalletRescanReserver& operator=(const WalletRescanReserver&) = delete;

    /** Takes the slot and starts the scan clock; false when a rescan already holds it. */
    bool reserve();
    bool isReserved() const { return m_reserved; }

private:
    CWallet& m_wallet;
    bool m_reserved{false};
};

/** The periodic resend job: one resend pass of every loaded wallet, in list order. */
void ResendAllWalletTransactions();

} // namespace wallet

#endif // VORN_WALLET_WALLET_H
