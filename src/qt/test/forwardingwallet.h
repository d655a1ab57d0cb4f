// A wallet interface for tests that forwards every call to a real wallet
// (borrowed or owned), with a few answers and writes that a case may replace.
#ifndef VORN_QT_TEST_FORWARDINGWALLET_H
#define VORN_QT_TEST_FORWARDINGWALLET_H

#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <psbt.h>
#include <wallet/txrecord.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace interfaces
{

// Puts a thin layer between code that uses a wallet and the wallet itself, so that a case can
// change single results while the rest stays genuine. Each override passes its arguments to
// m_wallet and returns the answer, except where one of the public optionals or functions is set
// and steps in. The setting is looked up at each call, so a case may change it midway. Calls that
// the real wallet makes on itself do not come back through this layer. The gated wallets derive
// from this class, hold a read at their gate and then call the version here to get the rows.
class ForwardingWallet : public Wallet
{
public:
    // The wallet is only borrowed: m_owned stays empty, and the caller must keep the wallet alive
    // for as long as calls go through this object.
    explicit ForwardingWallet(Wallet& wallet) : m_wallet(&wallet) {}
    // Takes over the wallet and destroys it together with this object. The raw pointer is read
    // from m_owned and not from the parameter, which is null after the move. A null argument
    // leaves m_wallet null too, and then only calls answered by a replacement work.
    explicit ForwardingWallet(std::unique_ptr<Wallet> owned) : m_owned(std::move(owned)), m_wallet(m_owned.get()) {}

    //! When set, the maximum total fee the wallet reports instead of its own.
    std::optional<CAmount> max_tx_fee;
    //! When set, the fee reported when the wallet creates no transaction.
    std::optional<CAmount> fee_on_failure;
    // Replacements of the address-book and destination-value writes and the new-address request;
    // an empty function passes the call on. They run on the calling thread.
    std::function<std::vector<std::string>(const std::string&)> destination_values_with_prefix;
    // Stands in for the whole request, so it must write the address into the last parameter
    // itself.
    std::function<bool(OutputType, const std::string&, CTxDestination&)> request_new_destination;
    // Replaces the write rather than watching it: the real address book stays as it was unless the
    // function writes there through real(). findAddressBookEntry and listAddressBook have no
    // replacement and keep answering from the real wallet.
    std::function<bool(const CTxDestination&, const std::string&, const std::string&)> store_address_book_entry;
    std::function<bool(const CTxDestination&)> erase_address_book_entry;
    // A case that keeps such values in a store of its own has to set
    // destination_values_with_prefix as well, or the reads go on listing what the real wallet
    // holds.
    std::function<bool(const CTxDestination&, const std::string&, const std::string&)> store_destination_value;
    std::function<bool(const CTxDestination&, const std::string&)> erase_destination_value;
    // Replacements of the peg-out reservation and of the fill of a partially signed transaction;
    // an empty function passes the call on (real() reaches the wallet from inside one).
    std::function<std::shared_ptr<ReserveDestination>(CTxDestination&)> reserve_bech32_destination;
    // Gets the arguments unchanged, including the last pointer, null or not. Inside it, use
    // real(): calling completePartialTransaction on this object would find the function set and
    // enter it again without end.
    std::function<TransactionError(int, bool, bool, PartiallySignedTransaction&, bool&, int*)>
        complete_partial_transaction;
    //! Replacement of the commit of an assembled transaction; an empty function passes the call on.
    std::function<bool(const CTransactionRef&, std::string&)> commit_assembled_transaction;

    //! The wallet the calls go to.
    Wallet& real() { return *m_wallet; }

    bool encryptWithPassphrase(const SecureString& passphrase) override
    {
        return m_wallet->encryptWithPassphrase(passphrase);
    }
    bool hasEncryptionKeys() override { return m_wallet->hasEncryptionKeys(); }
    bool relock() override { return m_wallet->relock(); }
    bool unlockWithPassphrase(const SecureString& passphrase) override
    {
        return m_wallet->unlockWithPassphrase(passphrase);
    }
    bool isCurrentlyLocked() override { return m_wallet->isCurrentlyLocked(); }
    bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override
    {
        return m_wallet->replacePassphrase(old_passphrase, new_passphrase);
    }
    void requestRescanAbort() override { m_wallet->requestRescanAbort(); }
    bool backupToFile(const std::string& path) override { return m_wallet->backupToFile(path); }
    std::string walletName() override { return m_wallet->walletName(); }
    bool requestNewDestination(OutputType type, const std::string& label, CTxDestination& dest) override
    {
        // The test is whether the function holds a target; calling an empty std::function would
        // throw std::bad_function_call.
        if (request_new_destination) return request_new_destination(type, label, dest);
        return m_wallet->requestNewDestination(type, label, dest);
    }
    std::shared_ptr<ReserveDestination> reserveBech32Destination(CTxDestination& dest) override
    {
        // The reservation is the returned pointer and the address goes into dest, so a replacement
        // has to supply both.
        if (reserve_bech32_destination) return reserve_bech32_destination(dest);
        return m_wallet->reserveBech32Destination(dest);
    }
    bool lookupPublicKey(const CScript& script, const CKeyID& key_id, CPubKey& pub_key) override
    {
        return m_wallet->lookupPublicKey(script, key_id, pub_key);
    }
    SigningResult signTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) override
    {
        return m_wallet->signTextMessage(message, pkhash, signature);
    }
    bool isSpendableDestination(const CTxDestination& dest) override { return m_wallet->isSpendableDestination(dest); }
    bool hasWatchOnlyScripts() override { return m_wallet->hasWatchOnlyScripts(); }
    bool storeAddressBookEntry(const CTxDestination& dest, const std::string& label,
                               const std::string& purpose) override
    {
        // The replacement's result is returned as is, so one that just returns false plays a
        // failed write and leaves the real wallet untouched.
        if (store_address_book_entry) return store_address_book_entry(dest, label, purpose);
        return m_wallet->storeAddressBookEntry(dest, label, purpose);
    }
    bool eraseAddressBookEntry(const CTxDestination& dest) override
    {
        if (erase_address_book_entry) return erase_address_book_entry(dest);
        return m_wallet->eraseAddressBookEntry(dest);
    }
    bool findAddressBookEntry(const CTxDestination& dest, std::string* label, wallet::isminetype* ownership,
                              std::string* purpose) override
    {
        return m_wallet->findAddressBookEntry(dest, label, ownership, purpose);
    }
    std::vector<WalletAddress> listAddressBook() override { return m_wallet->listAddressBook(); }
    bool outputDestination(const CTxOutput& output, CTxDestination& dest) override
    {
        return m_wallet->outputDestination(output, dest);
    }
    bool storeDestinationValue(const CTxDestination& dest, const std::string& key, const std::string& value) override
    {
        if (store_destination_value) return store_destination_value(dest, key, value);
        return m_wallet->storeDestinationValue(dest, key, value);
    }
    bool eraseDestinationValue(const CTxDestination& dest, const std::string& key) override
    {
        if (erase_destination_value) return erase_destination_value(dest, key);
        return m_wallet->eraseDestinationValue(dest, key);
    }
    std::vector<std::string> destinationValuesWithPrefix(const std::string& prefix) override
    {
        if (destination_values_with_prefix) return destination_values_with_prefix(prefix);
        return m_wallet->destinationValuesWithPrefix(prefix);
    }
    bool findMwebCoin(const mw::Hash& output_id, mw::Coin& coin) override
    {
        return m_wallet->findMwebCoin(output_id, coin);
    }
    void lockOutput(const OutputIndex& output) override { m_wallet->lockOutput(output); }
    void unlockOutput(const OutputIndex& output) override { m_wallet->unlockOutput(output); }
    bool isOutputLocked(const OutputIndex& output) override { return m_wallet->isOutputLocked(output); }
    void listLockedOutputs(std::vector<OutputIndex>& outputs) override { m_wallet->listLockedOutputs(outputs); }
    // The real wallet runs first, with change_position, fee and error passed by reference, and
    // only then may the fee be changed. With fee_on_failure at 5000 and a null result the caller
    // sees a fee of 5000; a created transaction keeps the fee the wallet gave.
    CTransactionRef assembleTransaction(const std::vector<wallet::CRecipient>& recipients,
                                        const wallet::CoinSelectionControl& coin_control, bool sign,
                                        int& change_position, CAmount& fee, bilingual_str& error) override
    {
        CTransactionRef tx = m_wallet->assembleTransaction(recipients, coin_control, sign, change_position, fee, error);
        // Presence counts, not the value: a fee_on_failure of 0 still overwrites what the wallet
        // left in fee. The error text stays as it is.
        if (!tx && fee_on_failure)
            fee = *fee_on_failure;
        return tx;
    }
    bool commitAssembledTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form,
                                    const std::vector<ReserveDestination*>& reservations, std::string& error) override
    {
        // Only the transaction and the error text reach the replacement. The value map, the order
        // form and the reservations are dropped on this path, and the real wallet commits nothing
        // unless the function asks it to.
        if (commit_assembled_transaction) return commit_assembled_transaction(tx, error);
        return m_wallet->commitAssembledTransaction(tx, value_map, order_form, reservations, error);
    }
    bool canAbandonTransaction(const uint256& txid) override { return m_wallet->canAbandonTransaction(txid); }
    bool abandonWalletTransaction(const uint256& txid) override { return m_wallet->abandonWalletTransaction(txid); }
    bool canBumpFee(const uint256& txid) override { return m_wallet->canBumpFee(txid); }
    bool buildFeeBump(const uint256& txid, const wallet::CoinSelectionControl& coin_control,
                      std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                      CMutableTransaction& mtx) override
    {
        return m_wallet->buildFeeBump(txid, coin_control, errors, old_fee, new_fee, mtx);
    }
    bool signFeeBump(CMutableTransaction& mtx) override { return m_wallet->signFeeBump(mtx); }
    bool commitFeeBumpTransaction(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                                  uint256& bumped_txid) override
    {
        // mtx has a name and is therefore an lvalue here; without std::move it would not bind to
        // the rvalue reference parameter. The caller must not rely on the content of its
        // transaction afterwards.
        return m_wallet->commitFeeBumpTransaction(txid, std::move(mtx), errors, bumped_txid);
    }
    bool canRebroadcast(const uint256& txid) override { return m_wallet->canRebroadcast(txid); }
    bool rebroadcastTransaction(const uint256& txid) override { return m_wallet->rebroadcastTransaction(txid); }
    CTransactionRef transactionById(const uint256& txid) override { return m_wallet->transactionById(txid); }
    std::vector<wallet::WalletTxRecord> recordsOfTransaction(const uint256& txid) override
    {
        return m_wallet->recordsOfTransaction(txid);
    }
    std::vector<wallet::WalletTxRecord> allTransactionRecords() override { return m_wallet->allTransactionRecords(); }
    // A default argument is taken from the static type used in the call, so it is repeated here
    // for calls made on a ForwardingWallet. GatedHistoryWallet overrides this without a default,
    // so a call on that type has to name the batch.
    std::vector<WalletTxRow> allTransactionRows(size_t batch = 0) override { return m_wallet->allTransactionRows(batch); }
    // An override in a derived class, such as the one in GatedRowsWallet, reaches the real rows by
    // a qualified call to this version; a plain call would land in the override again.
    std::vector<WalletTxRow> transactionRows(const uint256& txid) override { return m_wallet->transactionRows(txid); }
    bool refreshRowStatus(WalletTxRow& row, const uint256& block_hash) override
    {
        return m_wallet->refreshRowStatus(row, block_hash);
    }
    // The pointers go through untouched, so whatever the real wallet writes lands in the caller's
    // own rows.
    bool refreshRowStatuses(const std::vector<WalletTxRow*>& rows, int& height) override
    {
        return m_wallet->refreshRowStatuses(rows, height);
    }
    std::string rowText(const WalletTxRow& row) override { return m_wallet->rowText(row); }
    WalletTx transactionDetails(const uint256& txid, WalletTxStatus& status, WalletOrderForm& order_form,
                                bool& in_mempool, int& block_count) override
    {
        return m_wallet->transactionDetails(txid, status, order_form, in_mempool, block_count);
    }
    TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs,
                                                PartiallySignedTransaction& psbt, bool& complete,
                                                int* n_signed) override
    {
        // The early return keeps the real wallet from working on psbt as well, which is handed
        // over for change in place.
        if (complete_partial_transaction) {
            return complete_partial_transaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
        }
        return m_wallet->completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
    }
    WalletBalances balanceSummary() override { return m_wallet->balanceSummary(); }
    bool tryBalanceSummary(WalletBalances& balances, uint256& block_hash) override
    {
        return m_wallet->tryBalanceSummary(balances, block_hash);
    }
    CAmount trustedBalance() override { return m_wallet->trustedBalance(); }
    CAmount spendableBalance(const wallet::CoinSelectionControl& coin_control) override
    {
        return m_wallet->spendableBalance(coin_control);
    }
    wallet::isminetype inputOwnership(const CTxInput& input) override { return m_wallet->inputOwnership(input); }
    wallet::isminetype outputOwnership(const CTxOutput& output) override { return m_wallet->outputOwnership(output); }
    CAmount outputAmount(const CTxOutput& output) override { return m_wallet->outputAmount(output); }
    CAmount inputDebit(const CTxInput& input, wallet::isminetype filter) override
    {
        return m_wallet->inputDebit(input, filter);
    }
    CAmount outputCredit(const CTxOutput& output, wallet::isminetype filter) override
    {
        return m_wallet->outputCredit(output, filter);
    }
    bool isChangeOutput(const CTxOutput& output) override { return m_wallet->isChangeOutput(output); }
    CoinsList coinsByDestination() override { return m_wallet->coinsByDestination(); }
    std::vector<WalletTxOut> outputRows(const std::vector<OutputIndex>& outputs) override
    {
        return m_wallet->outputRows(outputs);
    }
    CAmount requiredFee(unsigned int tx_bytes, uint64_t mweb_weight) override
    {
        return m_wallet->requiredFee(tx_bytes, mweb_weight);
    }
    CAmount minimumFee(unsigned int tx_bytes, uint64_t mweb_weight, const wallet::CoinSelectionControl& coin_control,
                       int* returned_target, FeeReason* reason) override
    {
        return m_wallet->minimumFee(tx_bytes, mweb_weight, coin_control, returned_target, reason);
    }
    unsigned int confirmationTarget() override { return m_wallet->confirmationTarget(); }
    bool allManagersHD() override { return m_wallet->allManagersHD(); }
    bool canProvideAddresses() override { return m_wallet->canProvideAddresses(); }
    bool hasPrivateKeysDisabled() override { return m_wallet->hasPrivateKeysDisabled(); }
    OutputType defaultOutputType() override { return m_wallet->defaultOutputType(); }
    // A set value of 0 is reported as 0 and not taken for unset. With max_tx_fee at 1000 the
    // caller gets 1000 and the real wallet is not asked. Nor is it told, so assembleTransaction in
    // the real wallet does not learn of this limit.
    CAmount maximumTxFee() override { return max_tx_fee ? *max_tx_fee : m_wallet->maximumTxFee(); }
    // Only the call is forwarded: m_owned and m_wallet keep their values, and an owned wallet
    // object is still destroyed with this one.
    bool unloadFromList() override { return m_wallet->unloadFromList(); }
    bool usesLegacyKeys() override { return m_wallet->usesLegacyKeys(); }
    bool mwebAddressIndexOne(StealthAddress& address) override { return m_wallet->mwebAddressIndexOne(address); }
    // As with the other handle methods, fn is registered with the real wallet and the returned
    // handler belongs to the caller. Nothing is kept here, so a write that a replacement answers
    // causes no notification by itself.
    std::unique_ptr<Handler> handleUnloading(UnloadFn fn) override { return m_wallet->handleUnloading(fn); }
    std::unique_ptr<Handler> handleProgress(ProgressFn fn) override { return m_wallet->handleProgress(fn); }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) override
    {
        return m_wallet->handleStatusChanged(fn);
    }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        return m_wallet->handleAddressBookChanged(fn);
    }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        return m_wallet->handleTransactionChanged(fn);
    }
    std::unique_ptr<Handler> handleWatchOnlyStateChanged(WatchOnlyChangedFn fn) override
    {
        return m_wallet->handleWatchOnlyStateChanged(fn);
    }
    std::unique_ptr<Handler> handleAddressSupplyChanged(AddressSupplyChangedFn fn) override
    {
        return m_wallet->handleAddressSupplyChanged(fn);
    }
    // Code working on the returned object goes past this layer, and none of the replacements
    // applies to what it does.
    wallet::CWallet* walletObject() override { return m_wallet->walletObject(); }

private:
    // Must stay declared before m_wallet. Members are initialized in declaration order and the
    // owning constructor reads m_owned.get() for m_wallet; the other way round it would read a
    // pointer not yet constructed.
    std::unique_ptr<Wallet> m_owned;
    // Set once by the constructor. It points to the object in m_owned or to a borrowed wallet, so
    // it must not be deleted through this member.
    Wallet* m_wallet;
};

} // namespace interfaces

#endif // VORN_QT_TEST_FORWARDINGWALLET_H
