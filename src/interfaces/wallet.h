// One loaded wallet as the graphical front end sees it: plain rows for its
// transactions, outputs, balances and address book, and the operations that
// read and change it. Nothing of the wallet's own types beyond their names
// crosses this boundary.
#ifndef VORN_INTERFACES_WALLET_H
#define VORN_INTERFACES_WALLET_H

#include <amount.h>
#include <mw/models/crypto/Hash.h>
#include <mw/models/tx/PegOutCoin.h>
#include <mw/models/wallet/Coin.h>
#include <mw/models/wallet/StealthAddress.h>
#include <outputtype.h>
#include <primitives/transaction.h>
#include <pubkey.h>
#include <script/standard.h>
#include <support/allocators/secure.h>
#include <uint256.h>
#include <util/error.h>
#include <util/fees.h>
#include <util/message.h>
#include <util/translation.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ReserveDestination;
struct PartiallySignedTransaction;

namespace wallet {
class CWallet;
class CoinSelectionControl;
struct CRecipient;
class WalletTxRecord;
enum isminetype : unsigned int;
enum ChangeType : int;
} // namespace wallet

namespace interfaces {

class Handler;
class WalletClient;

//! A wallet transaction's text map and order form as they cross the interface.
using WalletValueMap = std::map<std::string, std::string>;
using WalletOrderForm = std::vector<std::pair<std::string, std::string>>;

/** One output of a wallet transaction. */
struct WalletTxOut {
    //! A default row holds a null outpoint with a null transparent output.
    CTxOutput output{COutPoint{}, CTxOut{}};
    DestinationAddr address;
    OutputIndex index{COutPoint{}};
    CAmount amount{0};
    int64_t time{0};
    int depth{-1};
    bool spent{false};
};

/** One wallet transaction with the wallet's view of each input and output. */
struct WalletTx {
    CTransactionRef transaction;
    std::vector<wallet::isminetype> input_ownership;
    std::vector<wallet::isminetype> output_ownership;
    std::vector<wallet::isminetype> output_address_ownership;
    std::vector<wallet::isminetype> pegout_ownership;
    CAmount credit{0};
    CAmount debit{0};
    CAmount change{0};
    CAmount fee{0};
    int64_t time{0};
    WalletValueMap value_map;
    bool coinbase{false};
    bool hogex{false};
    uint256 txid;
    std::vector<CTxInput> inputs;
    std::vector<WalletTxOut> outputs;
    std::vector<PegOutCoin> pegouts;
};

/** Confirmation state of a wallet transaction. */
struct WalletTxStatus {
    //! Height of the holding block; the largest value when the transaction is in no block.
    int confirmed_height{std::numeric_limits<int>::max()};
    int maturity_blocks_left{0};
    int depth{0};
    uint32_t received_time{0};
    uint32_t lock_time{0};
    bool final{false};
    bool trusted{false};
    bool abandoned{false};
    bool coinbase{false};
    bool hogex{false};
    bool in_active_chain{false};
};

/** The balance summary; the watch-only amounts stay 0 unless has_watch_only. */
struct WalletBalances {
    CAmount trusted{0};
    CAmount pending{0};
    CAmount immature{0};
    bool has_watch_only{false};
    CAmount watch_trusted{0};
    CAmount watch_pending{0};
    CAmount watch_immature{0};
};

/**
 * One row of the transaction history as a front end keeps it: the row's
 * values copied out of the wallet's record, with the transaction id and time
 * held by value so that the row stays readable after the wallet drops the
 * transaction. The wallet's record itself is shared but opaque here; only
 * the wallet touches it (refreshRowStatus, rowText).
 */
struct WalletTxRow {
    int type{0};
    std::string address;
    CAmount debit{0};
    CAmount credit{0};
    CAmount fee{0};
    bool involves_watch_only{false};
    // Status, as of the last refresh.
    bool counts_for_balance{false};
    std::string sort_key;
    int32_t blocks_to_maturity{0};
    int32_t status_kind{3};
    int64_t depth{0};
    int64_t open_for{0};
    //! Set by the holder to force the next refresh.
    bool needs_update{false};
    uint256 hash;
    int64_t time{0};
    std::string index_text;
    std::shared_ptr<wallet::WalletTxRecord> record;
};

/** One non-change address-book entry. */
struct WalletAddress {
    CTxDestination dest;
    wallet::isminetype ownership;
    std::string label;
    std::string purpose;

    WalletAddress(CTxDestination dest_in, wallet::isminetype ownership_in, std::string label_in, std::string purpose_in)
        : dest(std::move(dest_in)), ownership(ownership_in), label(std::move(label_in)), purpose(std::move(purpose_in))
    {
    }
};

/**
 * One loaded wallet. Operations report failures through their result (false,
 * an empty value or a code, with the wallet's message where the call has a
 * place for one); no exception of the wallet crosses this interface.
 */
class Wallet
{
public:
    virtual ~Wallet() {}

    // Encryption, backup and identity
    virtual bool encryptWithPassphrase(const SecureString& passphrase) = 0;
    virtual bool hasEncryptionKeys() = 0;
    virtual bool relock() = 0;
    virtual bool unlockWithPassphrase(const SecureString& passphrase) = 0;
    virtual bool isCurrentlyLocked() = 0;
    virtual bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) = 0;
    //! Lock-free: a running rescan stops at its next check.
    virtual void requestRescanAbort() = 0;
    virtual bool backupToFile(const std::string& path) = 0;
    virtual std::string walletName() = 0;

    // Addresses and the address book
    virtual bool requestNewDestination(OutputType type, const std::string& label, CTxDestination& dest) = 0;
    //! A receiving bech32 destination held until the reservation is kept or released; empty on failure.
    virtual std::shared_ptr<ReserveDestination> reserveBech32Destination(CTxDestination& dest) = 0;
    virtual bool lookupPublicKey(const CScript& script, const CKeyID& key_id, CPubKey& pub_key) = 0;
    virtual SigningResult signTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) = 0;
    virtual bool isSpendableDestination(const CTxDestination& dest) = 0;
    virtual bool hasWatchOnlyScripts() = 0;
    virtual bool storeAddressBookEntry(const CTxDestination& dest, const std::string& label, const std::string& purpose) = 0;
    virtual bool eraseAddressBookEntry(const CTxDestination& dest) = 0;
    //! Change entries are not found; each output that is given is written.
    virtual bool findAddressBookEntry(const CTxDestination& dest, std::string* label, wallet::isminetype* ownership,
                                      std::string* purpose) = 0;
    virtual std::vector<WalletAddress> listAddressBook() = 0;
    virtual bool outputDestination(const CTxOutput& output, CTxDestination& dest) = 0;
    virtual bool storeDestinationValue(const CTxDestination& dest, const std::string& key, const std::string& value) = 0;
    virtual bool eraseDestinationValue(const CTxDestination& dest, const std::string& key) = 0;
    virtual std::vector<std::string> destinationValuesWithPrefix(const std::string& prefix) = 0;
    virtual bool findMwebCoin(const mw::Hash& output_id, mw::Coin& coin) = 0;

    // Coins, transactions and partially signed transactions
    virtual void lockOutput(const OutputIndex& output) = 0;
    virtual void unlockOutput(const OutputIndex& output) = 0;
    virtual bool isOutputLocked(const OutputIndex& output) = 0;
    virtual void listLockedOutputs(std::vector<OutputIndex>& outputs) = 0;
    virtual CTransactionRef assembleTransaction(const std::vector<wallet::CRecipient>& recipients,
                                                const wallet::CoinSelectionControl& coin_control, bool sign,
                                                int& change_position, CAmount& fee, bilingual_str& error) = 0;
    //! Keeps every reservation, then commits the transaction. False, with the wallet's message in error, when the
    //! wallet could not store it; the transaction then is neither kept nor handed to the node.
    [[nodiscard]] virtual bool commitAssembledTransaction(CTransactionRef tx, WalletValueMap value_map,
                                                          WalletOrderForm order_form,
                                                          const std::vector<ReserveDestination*>& reservations,
                                                          std::string& error) = 0;
    virtual bool canAbandonTransaction(const uint256& txid) = 0;
    virtual bool abandonWalletTransaction(const uint256& txid) = 0;
    virtual bool canBumpFee(const uint256& txid) = 0;
    virtual bool buildFeeBump(const uint256& txid, const wallet::CoinSelectionControl& coin_control,
                              std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                              CMutableTransaction& mtx) = 0;
    virtual bool signFeeBump(CMutableTransaction& mtx) = 0;
    virtual bool commitFeeBumpTransaction(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                                          uint256& bumped_txid) = 0;
    virtual bool canRebroadcast(const uint256& txid) = 0;
    virtual bool rebroadcastTransaction(const uint256& txid) = 0;
    virtual CTransactionRef transactionById(const uint256& txid) = 0;
    virtual std::vector<wallet::WalletTxRecord> recordsOfTransaction(const uint256& txid) = 0;
    virtual std::vector<wallet::WalletTxRecord> allTransactionRecords() = 0;
    //! The history rows of every wallet transaction, in ascending byte order of their ids, their status computed
    //! for the wallet's last processed block (once it has processed one). With a batch, the wallet lock is let go
    //! after the transaction that brings the rows listed since it was taken to batch or more (others may take it
    //! between; each batch's rows are as of its own turn).
    virtual std::vector<WalletTxRow> allTransactionRows(size_t batch = 0) = 0;
    //! The history rows of one wallet transaction; empty when the wallet does not hold it.
    virtual std::vector<WalletTxRow> transactionRows(const uint256& txid) = 0;
    //! Recomputes the row's status for the last block the wallet processed unless it is current; a null
    //! block (no tip known) asks for nothing. Never waits for the wallet lock: false, the row unchanged,
    //! while the lock is busy or when the wallet no longer holds the transaction.
    virtual bool refreshRowStatus(WalletTxRow& row, const uint256& block_hash) = 0;
    //! As refreshRowStatus for each row, with one look at the wallet lock and the chain for all of them: false,
    //! every row unchanged, while the lock is busy or before any block was processed. Rows whose transaction the
    //! wallet no longer holds stay unchanged. height is that of the block the statuses are computed for.
    virtual bool refreshRowStatuses(const std::vector<WalletTxRow*>& rows, int& height) = 0;
    //! The multi-line text form of the row's transaction; empty when the wallet no longer holds it.
    virtual std::string rowText(const WalletTxRow& row) = 0;
    //! An empty row, outputs untouched, for a txid the wallet does not hold or before any block was processed.
    virtual WalletTx transactionDetails(const uint256& txid, WalletTxStatus& status, WalletOrderForm& order_form,
                                        bool& in_mempool, int& block_count) = 0;
    virtual TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs,
                                                        PartiallySignedTransaction& psbt, bool& complete,
                                                        int* n_signed = nullptr) = 0;

    // Balances, ownership and coins
    virtual WalletBalances balanceSummary() = 0;
    //! Never waits for the wallet lock; false while another thread holds it or before any block was processed.
    virtual bool tryBalanceSummary(WalletBalances& balances, uint256& block_hash) = 0;
    virtual CAmount trustedBalance() = 0;
    virtual CAmount spendableBalance(const wallet::CoinSelectionControl& coin_control) = 0;
    virtual wallet::isminetype inputOwnership(const CTxInput& input) = 0;
    virtual wallet::isminetype outputOwnership(const CTxOutput& output) = 0;
    virtual CAmount outputAmount(const CTxOutput& output) = 0;
    virtual CAmount inputDebit(const CTxInput& input, wallet::isminetype filter) = 0;
    virtual CAmount outputCredit(const CTxOutput& output, wallet::isminetype filter) = 0;
    virtual bool isChangeOutput(const CTxOutput& output) = 0;
    using CoinsList = std::map<CTxDestination, std::vector<std::pair<OutputIndex, WalletTxOut>>>;
    virtual CoinsList coinsByDestination() = 0;
    virtual std::vector<WalletTxOut> outputRows(const std::vector<OutputIndex>& outputs) = 0;

    // Fees, settings and key state
    virtual CAmount requiredFee(unsigned int tx_bytes, uint64_t mweb_weight) = 0;
    virtual CAmount minimumFee(unsigned int tx_bytes, uint64_t mweb_weight, const wallet::CoinSelectionControl& coin_control,
                               int* returned_target, FeeReason* reason) = 0;
    virtual unsigned int confirmationTarget() = 0;
    virtual bool allManagersHD() = 0;
    virtual bool canProvideAddresses() = 0;
    virtual bool hasPrivateKeysDisabled() = 0;
    virtual OutputType defaultOutputType() = 0;
    virtual CAmount maximumTxFee() = 0;
    //! Takes the wallet out of the loaded set; this handle still holds it.
    virtual bool unloadFromList() = 0;
    virtual bool usesLegacyKeys() = 0;
    virtual bool mwebAddressIndexOne(StealthAddress& address) = 0;

    // Notifications: each handler disconnects its callback when destroyed
    using UnloadFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleUnloading(UnloadFn fn) = 0;
    using ProgressFn = std::function<void(const std::string& title, int progress)>;
    virtual std::unique_ptr<Handler> handleProgress(ProgressFn fn) = 0;
    using StatusChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) = 0;
    using AddressBookChangedFn = std::function<void(const CTxDestination& address, const std::string& label, bool is_mine,
                                                    const std::string& purpose, wallet::ChangeType status)>;
    virtual std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) = 0;
    using TransactionChangedFn = std::function<void(const uint256& txid, wallet::ChangeType status)>;
    virtual std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) = 0;
    using WatchOnlyChangedFn = std::function<void(bool have_watch_only)>;
    virtual std::unique_ptr<Handler> handleWatchOnlyStateChanged(WatchOnlyChangedFn fn) = 0;
    using AddressSupplyChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> handleAddressSupplyChanged(AddressSupplyChangedFn fn) = 0;

    //! The wallet itself, not owned.
    virtual wallet::CWallet* walletObject() = 0;
};

/** A handle sharing the wallet; empty for an empty pointer. */
std::unique_ptr<Wallet> MakeWalletHandle(const std::shared_ptr<wallet::CWallet>& wallet);

} // namespace interfaces

#endif // VORN_INTERFACES_WALLET_H
