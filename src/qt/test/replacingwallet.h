// An interfaces::Wallet that passes every call on to a real wallet handle,
// except the address-book and destination-value writes and the new-address
// request, which a test may replace with a function of its own.
#ifndef VORN_QT_TEST_REPLACINGWALLET_H
#define VORN_QT_TEST_REPLACINGWALLET_H

#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <psbt.h>
#include <wallet/txrecord.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qt_test {

// Stands between code that takes an interfaces::Wallet and the real handle it owns, so a test can
// make chosen calls fail, be counted or answer made-up values while the rest of the wallet behaves
// as usual. Six calls look first at a public std::function with matching arguments: when it is
// set, its result goes straight back and the real wallet is not asked. The other overrides only
// forward. Nothing is cached, so a replacement set or cleared between calls counts from the next
// call on. The functions are read without a lock, so change them while no other thread is calling.
class ReplacingWallet : public interfaces::Wallet
{
public:
    using Handler = interfaces::Handler;
    using WalletAddress = interfaces::WalletAddress;
    using WalletBalances = interfaces::WalletBalances;
    using WalletTx = interfaces::WalletTx;
    using WalletTxOut = interfaces::WalletTxOut;
    using WalletTxStatus = interfaces::WalletTxStatus;
    using WalletValueMap = interfaces::WalletValueMap;
    using WalletOrderForm = interfaces::WalletOrderForm;

    // Takes over the handle, which then lives as long as this object. The pointer is not checked,
    // and each forwarded call dereferences it, so it must not be null.
    explicit ReplacingWallet(std::unique_ptr<interfaces::Wallet> real) : m_real(std::move(real)) {}

    // Replacements; an empty function passes the call on. They run on the calling thread.
    std::function<std::vector<std::string>(const std::string&)> destination_values_with_prefix;
    // The replacement has to fill the destination itself when it returns true, because the caller
    // reads its own reference and nothing here sets it afterwards.
    std::function<bool(OutputType, const std::string&, CTxDestination&)> request_new_destination;
    // Arguments are destination, label and purpose, in that order. Label and purpose are both
    // strings, so swapping them in a lambda still compiles.
    std::function<bool(const CTxDestination&, const std::string&, const std::string&)> store_address_book_entry;
    // Returning false here lets a test play a failed removal while the entry stays in the real
    // wallet.
    std::function<bool(const CTxDestination&)> erase_address_book_entry;
    // Arguments are destination, key and value. A replacement that only records them leaves the
    // real wallet unchanged, so a later read that is forwarded does not show the value.
    std::function<bool(const CTxDestination&, const std::string&, const std::string&)> store_destination_value;
    // Independent of the store function above: replacing one of the pair leaves the other going to
    // the real wallet.
    std::function<bool(const CTxDestination&, const std::string&)> erase_destination_value;

    bool encryptWithPassphrase(const SecureString& passphrase) override { return m_real->encryptWithPassphrase(passphrase); }
    bool hasEncryptionKeys() override { return m_real->hasEncryptionKeys(); }
    bool relock() override { return m_real->relock(); }
    bool unlockWithPassphrase(const SecureString& passphrase) override { return m_real->unlockWithPassphrase(passphrase); }
    bool isCurrentlyLocked() override { return m_real->isCurrentlyLocked(); }
    bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override { return m_real->replacePassphrase(old_passphrase, new_passphrase); }
    void requestRescanAbort() override { m_real->requestRescanAbort(); }
    bool backupToFile(const std::string& path) override { return m_real->backupToFile(path); }
    std::string walletName() override { return m_real->walletName(); }
    // With a replacement set, the real wallet hands out no address for this call. A replacement
    // that wants to watch the request and still get a true address can call
    // real().requestNewDestination() and return its result.
    bool requestNewDestination(OutputType type, const std::string& label, CTxDestination& dest) override
    {
        if (request_new_destination) return request_new_destination(type, label, dest);
        return m_real->requestNewDestination(type, label, dest);
    }
    // Does not consult request_new_destination, so a reservation comes from the real wallet even
    // while new-address requests are replaced.
    std::shared_ptr<ReserveDestination> reserveBech32Destination(CTxDestination& dest) override { return m_real->reserveBech32Destination(dest); }
    bool lookupPublicKey(const CScript& script, const CKeyID& key_id, CPubKey& pub_key) override { return m_real->lookupPublicKey(script, key_id, pub_key); }
    SigningResult signTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) override { return m_real->signTextMessage(message, pkhash, signature); }
    bool isSpendableDestination(const CTxDestination& dest) override { return m_real->isSpendableDestination(dest); }
    bool hasWatchOnlyScripts() override { return m_real->hasWatchOnlyScripts(); }
    // The replacement's bool is returned as it is; false reaches the caller just as a refusal by
    // the real wallet would.
    bool storeAddressBookEntry(const CTxDestination& dest, const std::string& label, const std::string& purpose) override
    {
        if (store_address_book_entry) return store_address_book_entry(dest, label, purpose);
        return m_real->storeAddressBookEntry(dest, label, purpose);
    }
    bool eraseAddressBookEntry(const CTxDestination& dest) override
    {
        if (erase_address_book_entry) return erase_address_book_entry(dest);
        return m_real->eraseAddressBookEntry(dest);
    }
    // Always answered by the real wallet. After a replaced store or erase that did not reach it,
    // this still reports the entry as it was before. The pointers go through untouched, so a null
    // one means whatever the real wallet makes of it.
    bool findAddressBookEntry(const CTxDestination& dest, std::string* label, wallet::isminetype* ownership, std::string* purpose) override { return m_real->findAddressBookEntry(dest, label, ownership, purpose); }
    std::vector<WalletAddress> listAddressBook() override { return m_real->listAddressBook(); }
    bool outputDestination(const CTxOutput& output, CTxDestination& dest) override { return m_real->outputDestination(output, dest); }
    // Checks only its own function; setting store_address_book_entry has no effect on destination
    // values, and the reverse holds too.
    bool storeDestinationValue(const CTxDestination& dest, const std::string& key, const std::string& value) override
    {
        if (store_destination_value) return store_destination_value(dest, key, value);
        return m_real->storeDestinationValue(dest, key, value);
    }
    bool eraseDestinationValue(const CTxDestination& dest, const std::string& key) override
    {
        if (erase_destination_value) return erase_destination_value(dest, key);
        return m_real->eraseDestinationValue(dest, key);
    }
    // The one read among the replaceable calls. It lets a test present stored values, such as odd
    // or damaged ones, without writing them to the wallet first.
    std::vector<std::string> destinationValuesWithPrefix(const std::string& prefix) override
    {
        if (destination_values_with_prefix) return destination_values_with_prefix(prefix);
        return m_real->destinationValuesWithPrefix(prefix);
    }
    bool findMwebCoin(const mw::Hash& output_id, mw::Coin& coin) override { return m_real->findMwebCoin(output_id, coin); }
    void lockOutput(const OutputIndex& output) override { m_real->lockOutput(output); }
    void unlockOutput(const OutputIndex& output) override { m_real->unlockOutput(output); }
    bool isOutputLocked(const OutputIndex& output) override { return m_real->isOutputLocked(output); }
    void listLockedOutputs(std::vector<OutputIndex>& outputs) override { m_real->listLockedOutputs(outputs); }
    CTransactionRef assembleTransaction(const std::vector<wallet::CRecipient>& recipients, const wallet::CoinSelectionControl& coin_control, bool sign, int& change_position, CAmount& fee, bilingual_str& error) override { return m_real->assembleTransaction(recipients, coin_control, sign, change_position, fee, error); }
    // The transaction, value map and order form arrive by value and are moved on, which saves a
    // second copy. They must not be used here after the call.
    void commitAssembledTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form, const std::vector<ReserveDestination*>& reservations) override { m_real->commitAssembledTransaction(std::move(tx), std::move(value_map), std::move(order_form), reservations); }
    bool canAbandonTransaction(const uint256& txid) override { return m_real->canAbandonTransaction(txid); }
    bool abandonWalletTransaction(const uint256& txid) override { return m_real->abandonWalletTransaction(txid); }
    bool canBumpFee(const uint256& txid) override { return m_real->canBumpFee(txid); }
    bool buildFeeBump(const uint256& txid, const wallet::CoinSelectionControl& coin_control, std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee, CMutableTransaction& mtx) override { return m_real->buildFeeBump(txid, coin_control, errors, old_fee, new_fee, mtx); }
    bool signFeeBump(CMutableTransaction& mtx) override { return m_real->signFeeBump(mtx); }
    // A named rvalue reference is itself an lvalue, so std::move is needed for the transaction to
    // bind to the real method's parameter. The caller should treat its transaction as given away.
    bool commitFeeBumpTransaction(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors, uint256& bumped_txid) override { return m_real->commitFeeBumpTransaction(txid, std::move(mtx), errors, bumped_txid); }
    bool canRebroadcast(const uint256& txid) override { return m_real->canRebroadcast(txid); }
    bool rebroadcastTransaction(const uint256& txid) override { return m_real->rebroadcastTransaction(txid); }
    CTransactionRef transactionById(const uint256& txid) override { return m_real->transactionById(txid); }
    std::vector<wallet::WalletTxRecord> recordsOfTransaction(const uint256& txid) override { return m_real->recordsOfTransaction(txid); }
    std::vector<wallet::WalletTxRecord> allTransactionRecords() override { return m_real->allTransactionRecords(); }
    std::vector<interfaces::WalletTxRow> allTransactionRows() override { return m_real->allTransactionRows(); }
    std::vector<interfaces::WalletTxRow> transactionRows(const uint256& txid) override { return m_real->transactionRows(txid); }
    bool refreshRowStatus(interfaces::WalletTxRow& row, const uint256& block_hash) override { return m_real->refreshRowStatus(row, block_hash); }
    std::string rowText(const interfaces::WalletTxRow& row) override { return m_real->rowText(row); }
    WalletTx transactionDetails(const uint256& txid, WalletTxStatus& status, WalletOrderForm& order_form, bool& in_mempool, int& block_count) override { return m_real->transactionDetails(txid, status, order_form, in_mempool, block_count); }
    TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbt, bool& complete, int* n_signed) override { return m_real->completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed); }
    WalletBalances balanceSummary() override { return m_real->balanceSummary(); }
    bool tryBalanceSummary(WalletBalances& balances, uint256& block_hash) override { return m_real->tryBalanceSummary(balances, block_hash); }
    CAmount trustedBalance() override { return m_real->trustedBalance(); }
    CAmount spendableBalance(const wallet::CoinSelectionControl& coin_control) override { return m_real->spendableBalance(coin_control); }
    wallet::isminetype inputOwnership(const CTxInput& input) override { return m_real->inputOwnership(input); }
    wallet::isminetype outputOwnership(const CTxOutput& output) override { return m_real->outputOwnership(output); }
    CAmount outputAmount(const CTxOutput& output) override { return m_real->outputAmount(output); }
    CAmount inputDebit(const CTxInput& input, wallet::isminetype filter) override { return m_real->inputDebit(input, filter); }
    CAmount outputCredit(const CTxOutput& output, wallet::isminetype filter) override { return m_real->outputCredit(output, filter); }
    bool isChangeOutput(const CTxOutput& output) override { return m_real->isChangeOutput(output); }
    CoinsList coinsByDestination() override { return m_real->coinsByDestination(); }
    std::vector<WalletTxOut> outputRows(const std::vector<OutputIndex>& outputs) override { return m_real->outputRows(outputs); }
    CAmount requiredFee(unsigned int tx_bytes, uint64_t mweb_weight) override { return m_real->requiredFee(tx_bytes, mweb_weight); }
    CAmount minimumFee(unsigned int tx_bytes, uint64_t mweb_weight, const wallet::CoinSelectionControl& coin_control, int* returned_target, FeeReason* reason) override { return m_real->minimumFee(tx_bytes, mweb_weight, coin_control, returned_target, reason); }
    unsigned int confirmationTarget() override { return m_real->confirmationTarget(); }
    bool allManagersHD() override { return m_real->allManagersHD(); }
    bool canProvideAddresses() override { return m_real->canProvideAddresses(); }
    bool hasPrivateKeysDisabled() override { return m_real->hasPrivateKeysDisabled(); }
    OutputType defaultOutputType() override { return m_real->defaultOutputType(); }
    CAmount maximumTxFee() override { return m_real->maximumTxFee(); }
    // Only the request is passed on. m_real is kept, so the handle itself is not released until
    // this object is destroyed.
    bool unloadFromList() override { return m_real->unloadFromList(); }
    bool usesLegacyKeys() override { return m_real->usesLegacyKeys(); }
    bool mwebAddressIndexOne(StealthAddress& address) override { return m_real->mwebAddressIndexOne(address); }
    // This and the subscriptions below register with the real wallet, and the returned handler
    // belongs to the caller. Callbacks therefore come from the real wallet, not from this wrapper.
    std::unique_ptr<Handler> handleUnloading(UnloadFn fn) override { return m_real->handleUnloading(std::move(fn)); }
    std::unique_ptr<Handler> handleProgress(ProgressFn fn) override { return m_real->handleProgress(std::move(fn)); }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) override { return m_real->handleStatusChanged(std::move(fn)); }
    // A replaced write that never reaches the real wallet gives it nothing to announce. A test
    // that needs the notice has to cause it by another way.
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) override { return m_real->handleAddressBookChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) override { return m_real->handleTransactionChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleWatchOnlyStateChanged(WatchOnlyChangedFn fn) override { return m_real->handleWatchOnlyStateChanged(std::move(fn)); }
    std::unique_ptr<Handler> handleAddressSupplyChanged(AddressSupplyChangedFn fn) override { return m_real->handleAddressSupplyChanged(std::move(fn)); }
    // Gives out the wallet object behind the handle. Whatever is called on it goes past the
    // replacements, so code using this pointer is not affected by them.
    wallet::CWallet* walletObject() override { return m_real->walletObject(); }

private:
    // Sole owner of the handle. It is set in the constructor and never reseated, so references
    // from real() stay valid for the life of this object.
    std::unique_ptr<interfaces::Wallet> m_real;

public:
    // Reaches the wallet without passing the replacements. A replacement that wants the true
    // effect must call through this: calling the same method on the wrapper would find the
    // function still set and recurse without end. It also lets a test check what the real wallet
    // holds after a replaced write.
    interfaces::Wallet& real() { return *m_real; }
};

} // namespace qt_test

#endif // VORN_QT_TEST_REPLACINGWALLET_H
