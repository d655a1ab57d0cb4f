// The wallet interface over one loaded wallet: each operation forwards to the
// wallet, and wallet records are turned into the interface's plain rows.
#include <interfaces/wallet.h>

#include <interfaces/handler.h>
#include <mw/models/tx/KernelList.h>
#include <psbt.h>
#include <script/standard.h>
#include <sync.h>
#include <util/check.h>
#include <util/fees.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/fees.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/mweb_wallet.h>
#include <wallet/outputcoin.h>
#include <wallet/reservedestination.h>
#include <wallet/txassembler.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>
#include <wallet/wallet_entries.h>
#include <wallet/walletdb.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

using wallet::CWallet;
using wallet::CWalletTx;
using wallet::isminetype;

namespace interfaces {
namespace {

//! How long a batched read of every row leaves the wallet lock free between batches.
constexpr std::chrono::microseconds LOCK_HANDOFF_PAUSE{200};

bool IsCoinbaseRow(const CTransaction& tx) { return wallet::IsCoinbaseTx(tx); }

//! The id under which the wallet knows the transaction: the MWEB record hash for a record without transparent parts.
uint256 RowTxid(const CWalletTx& wtx)
{
    // All three conditions are needed. A transaction with a transparent input or output keeps its
    // own hash even when MWEB info is attached, and an empty one without that info falls back on
    // its hash too.
    if (wtx.tx->vin.empty() && wtx.tx->vout.empty() && wtx.m_mweb_info) return wtx.m_mweb_info->record_hash;
    return wtx.tx->GetHash();
}

// Makes a row from an output of a wallet transaction, looking up what the output itself does not
// carry. MakeWalletTxOut gives the same kind of row from a listed coin, which already brings its
// amount and address.
WalletTxOut BuildWalletTxOut(const CWallet& wallet, const CWalletTx& wtx, const CTxOutput& output)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    WalletTxOut row;
    row.output = output;
    row.index = output.GetIndex();
    row.time = wtx.DisplayTime();
    row.depth = wtx.GetDepthInMainChain();
    row.spent = wallet.IsOutputSpent(row.index);
    if (output.IsMWEB()) {
        mw::Coin coin;
        // A coin the wallet cannot find still gives a row with its index, time, depth and spent
        // state, but amount and address keep their initial values. The address can also be missing
        // on its own, when the amount is known but AddressOfCoin fails.
        if (wallet.FindMWEBCoin(output.ToMWEB(), coin)) {
            row.amount = coin.amount;
            StealthAddress address;
            if (wallet.m_mweb_wallet->AddressOfCoin(coin, address)) row.address = DestinationAddr(address);
        }
    } else {
        // A transparent output carries its script and value, so nothing has to be looked up.
        row.address = DestinationAddr(output.GetScriptPubKey());
        row.amount = output.GetTxOut().nValue;
    }
    return row;
}

// Copies just the part of a row that changes as blocks arrive. AppendRows and both refresh calls
// go through here, so a new status field added here reaches new and refreshed rows alike.
void CopyRowStatus(const wallet::WalletTxRecord& record, WalletTxRow& row)
{
    row.counts_for_balance = record.status.counts_toward_balance;
    row.sort_key = record.status.order_key;
    row.blocks_to_maturity = record.status.maturity_blocks;
    // The state crosses the interface as a plain number, so renumbering the enum changes what the
    // users of the rows see.
    row.status_kind = static_cast<int32_t>(record.status.state);
    row.depth = record.status.depth;
    row.open_for = record.status.open_until;
    // This flag travels both ways: it is copied out here, and the refresh calls write the row's
    // value back into the record before they ask for an update.
    row.needs_update = record.status.refresh_requested;
}

//! The rows of the records, their status computed for the view when one is given (the caller holds the wallet lock).
void AppendRows(std::vector<WalletTxRow>& rows, std::vector<wallet::WalletTxRecord>&& records,
                const std::optional<wallet::WalletTxRecordChainView>& view)
{
    // Moves the records out one by one but leaves the vector itself with the caller, at its old
    // size and with its storage. allTransactionRows relies on this when it clears the vector and
    // fills it again.
    for (wallet::WalletTxRecord& record : records) {
        WalletTxRow& row = rows.emplace_back();
        row.type = record.type;
        row.address = record.address;
        row.debit = record.debit;
        row.credit = record.credit;
        row.fee = record.fee;
        row.involves_watch_only = record.involves_watch_only;
        row.hash = record.GetTxHash();
        row.time = record.GetTxTime();
        row.index_text = record.IndexText();
        // Has to come before CopyRowStatus, or the row would show the status from before the
        // update. Without a view the status is copied as the record holds it.
        if (view) record.UpdateStatusIfNeeded(*view);
        CopyRowStatus(record, row);
        // Comes last, because the lines above still read the record. The row keeps it so that its
        // status can be refreshed later without building the row again.
        row.record = std::make_shared<wallet::WalletTxRecord>(std::move(record));
    }
}

std::vector<WalletTxRow> MakeRows(std::vector<wallet::WalletTxRecord>&& records,
                                  const std::optional<wallet::WalletTxRecordChainView>& view)
{
    std::vector<WalletTxRow> rows;
    // One row is made for each record, so this is the exact size.
    rows.reserve(records.size());
    AppendRows(rows, std::move(records), view);
    return rows;
}

//! The wallet transaction behind a row, or null once the wallet has dropped it.
const wallet::CWalletTx* RowTransaction(const wallet::CWallet& wallet, const WalletTxRow& row)
    EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    // A row that was never filled from a record has no transaction behind it.
    if (!row.record) return nullptr;
    const auto it = wallet.mapWallet.find(row.hash);
    // Finding the id is not enough: if the transaction was dropped and added again, the map holds
    // a different object under the same id. The addresses are compared without following m_wtx,
    // which may point at an entry that is gone, so callers come here before they use the record.
    if (it == wallet.mapWallet.end() || &it->second != row.record->m_wtx) return nullptr;
    return &it->second;
}

// Gathers everything a detail view needs into one copy, which can be read after the lock is
// released.
WalletTx BuildWalletTx(const CWallet& wallet, const CWalletTx& wtx)
{
    // transactionDetails calls this with the lock already held, so the mutex has to be one that
    // the same thread can take twice.
    LOCK(wallet.m_wallet_mutex);
    WalletTx row;
    const CTransaction& tx = *wtx.tx;
    row.transaction = wtx.tx;
    row.credit = wtx.CreditAmount(wallet::OWN_ALL);
    row.debit = wtx.CachedDebit(wallet::OWN_ALL);
    row.change = wtx.ChangeAmount();
    row.fee = wtx.FeePaid(wallet::OWN_ALL);
    row.time = wtx.DisplayTime();
    row.value_map = wtx.mapValue;
    row.coinbase = IsCoinbaseRow(tx);
    row.hogex = tx.IsHogExTransaction();
    row.txid = RowTxid(wtx);

    row.inputs = tx.GetAllInputs();
    // The MWEB coin spent according to the wallet's own record is added after the transaction's
    // inputs. This must happen before the next line, which records one ownership per input, so
    // that inputs[i] and input_ownership[i] belong together.
    if (wtx.m_mweb_info && wtx.m_mweb_info->spent_id) row.inputs.emplace_back(*wtx.m_mweb_info->spent_id);
    for (const CTxInput& input : row.inputs) row.input_ownership.push_back(wallet.OwnershipOfInput(input));

    // The outputs the history rows are made of, the received MWEB coin of the record included.
    for (const wallet::WalletTxEntry& entry : wallet::WalletTxEntries(wallet, wtx)) {
        // Peg-outs are listed separately below, from the kernels, and would otherwise appear
        // twice. Peg-in entries get no output row.
        if (entry.pegout || entry.pegin) continue;
        // An entry with vout of zero or more names a transparent output by position. With a
        // negative vout, entry.index must hold an MWEB hash, as std::get throws on any other
        // alternative.
        const CTxOutput output = entry.vout >= 0 ? tx.GetOutput(size_t(entry.vout)) : CTxOutput(std::get<mw::Hash>(entry.index));
        // The three output vectors grow together and share an index: two ordinary entries and one
        // peg-out give two elements in each. A new skip has to go above this line to keep them in
        // step.
        row.output_ownership.push_back(entry.mine);
        // The ownership of the output and that of its address are kept apart. An entry without a
        // valid destination gets OWN_NONE for the address, whatever entry.mine says.
        row.output_address_ownership.push_back(IsValidDestination(entry.destination) ? wallet.OwnershipOfDestination(entry.destination)
                                                                                     : wallet::OWN_NONE);
        row.outputs.push_back(BuildWalletTxOut(wallet, wtx, output));
    }

    // Peg-outs are read from the MWEB kernels, so a transaction without an MWEB part leaves the
    // list as it was. The loop below adds one ownership per peg-out, in the same order.
    if (tx.HasMWEBTransaction()) row.pegouts = CollectKernelPegOuts(tx.mweb_transaction->GetKernels());
    for (const PegOutCoin& pegout : row.pegouts) {
        row.pegout_ownership.push_back(wallet.OwnershipOfAddress(DestinationAddr(pegout.GetScriptPubKey())));
    }
    return row;
}

WalletTxOut MakeWalletTxOut(const CWallet& wallet, const wallet::COutputCoin& coin) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    WalletTxOut row;
    // A listed coin must have a wallet transaction behind it: a null pointer here is a programming
    // error and stops the program, unlike the exceptions that Guarded turns into a failure result.
    const CWalletTx& wtx = *Assert(coin.GetWalletTx());
    if (coin.IsMWEB()) {
        const wallet::MWOutput& mweb = coin.GetMWEBOutput();
        row.output = CTxOutput(mweb.coin.output_id);
        row.address = DestinationAddr(mweb.address);
        row.amount = mweb.coin.amount;
    } else {
        const wallet::COutput& out = coin.GetOutput();
        // The checked access throws if the output number does not fit the transaction. In
        // coinsByDestination, the caller, Guarded then turns that into an empty list.
        const CTxOut& txout = wtx.tx->vout.at(out.i);
        row.output = CTxOutput(coin.GetIndex(), txout);
        row.address = DestinationAddr(txout.scriptPubKey);
        row.amount = txout.nValue;
    }
    row.index = coin.GetIndex();
    row.time = wtx.DisplayTime();
    // The depth is the one held by the coin, while BuildWalletTxOut asks the transaction for it.
    row.depth = coin.GetDepth();
    row.spent = wallet.IsOutputSpent(row.index);
    return row;
}

//! The status row of a wallet transaction; the caller has checked that a block was processed.
WalletTxStatus BuildWalletTxStatus(const CWallet& wallet, const CWalletTx& wtx) EXCLUSIVE_LOCKS_REQUIRED(wallet.m_wallet_mutex)
{
    WalletTxStatus status;
    // Without a positive block height the largest int is stored, so such transactions sort after
    // the confirmed ones. A height of 250 stays 250, while 0 becomes the maximum.
    status.confirmed_height = wtx.m_confirm.block_height > 0 ? wtx.m_confirm.block_height : std::numeric_limits<int>::max();
    status.maturity_blocks_left = wtx.BlocksToMaturity();
    status.depth = wtx.GetDepthInMainChain();
    status.received_time = wtx.m_time_received;
    status.lock_time = wtx.tx->nLockTime;
    // Asked of the chain behind the wallet, whereas the other fields come from the wallet's
    // transaction itself.
    status.final = wallet.chain().txIsFinal(*wtx.tx);
    status.trusted = wtx.IsTrustedTx();
    status.abandoned = wtx.m_confirm.status == CWalletTx::TxStatus::Abandoned;
    status.coinbase = IsCoinbaseRow(*wtx.tx);
    status.hogex = wtx.tx->IsHogExTransaction();
    // Strictly positive: an unconfirmed transaction has depth 0 and a conflicted one a negative
    // depth, and neither is in the active chain.
    status.in_active_chain = wtx.GetDepthInMainChain() > 0;
    return status;
}

// Takes no lock itself: tryBalanceSummary calls it with the wallet lock held, balanceSummary
// without.
WalletBalances BalanceSummary(const CWallet& wallet)
{
    // trustedBalance passes the same two arguments, so its figure and the trusted one here are
    // computed by the same rules. Change them together.
    const CWallet::BalanceTotals totals = wallet.ComputeBalances(/*min_depth=*/0, /*avoid_reuse=*/true);
    WalletBalances balances;
    balances.trusted = totals.trusted;
    balances.pending = totals.pending;
    balances.immature = totals.immature;
    const wallet::LegacyScriptPubKeyMan* legacy = wallet.FindLegacyScriptPubKeyMan();
    // Wallets without a legacy key manager give null here. The watch-only totals are then left at
    // their initial values, as they are when the manager has no watch-only scripts.
    if (legacy && legacy->HasWatchOnlyScripts()) {
        balances.has_watch_only = true;
        balances.watch_trusted = totals.watch_trusted;
        balances.watch_pending = totals.watch_pending;
        balances.watch_immature = totals.watch_immature;
    }
    return balances;
}

//! Runs one interface call: an exception from the wallet ends the call with the failure result and a log line,
//! and never reaches the caller. The message goes to error when one is given.
template <typename Fn>
std::invoke_result_t<Fn> Guarded(const CWallet& wallet, const char* call, std::invoke_result_t<Fn> failure, Fn&& fn,
                                 std::string* error = nullptr)
{
    // Fn is deduced from the callable alone, so the failure value converts to the callable's
    // result type, and a plain 0 can stand for a CAmount. Callers pass __func__ from outside their
    // lambda, since inside it the name would be that of the call operator.
    try {
        return fn();
    } catch (const std::exception& e) {
        // By the time a handler runs, the stack of fn has been unwound, so a lock taken inside fn
        // is already released when the line is logged.
        wallet.WalletLogPrintf("%s failed: %s\n", call, e.what());
        if (error) *error = e.what();
    } catch (...) {
        // Catches what does not derive from std::exception. There is no message to read from it,
        // so a fixed text is logged and returned.
        wallet.WalletLogPrintf("%s failed: unknown exception\n", call);
        if (error) *error = "unknown exception";
    }
    // Nothing is rolled back here: out parameters and wallet state that fn changed before it threw
    // stay changed.
    return failure;
}

//! The same for a call without a result.
template <typename Fn>
void Guarded(const CWallet& wallet, const char* call, Fn&& fn)
{
    // A call without a result has no failure value to return, so fn is wrapped in one that gives
    // true and the outcome is discarded. The caller cannot see the failure, which shows in the log
    // alone.
    Guarded(wallet, call, false, [&] {
        fn();
        return true;
    });
}

// Adapts one wallet to the interface. Operations run as lambdas inside Guarded, and those that
// work directly on the wallet's maps take m_wallet_mutex within the lambda, so that the lock is
// released on return and on an exception alike. Simple settings, the rescan abort, the signal
// connections and walletObject bypass Guarded. Results go back as copies or through out
// parameters, which should be used only when the call reports success.
class WalletImpl : public Wallet
{
public:
    explicit WalletImpl(std::shared_ptr<CWallet> wallet) : m_wallet(std::move(wallet)) {}

    bool encryptWithPassphrase(const SecureString& passphrase) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->EncryptWallet(passphrase); });
    }
    bool hasEncryptionKeys() override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->HasMasterKeys(); });
    }
    bool relock() override { return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->LockWallet(); }); }
    bool unlockWithPassphrase(const SecureString& passphrase) override
    {
        return Guarded(*m_wallet, __func__, false,
                       [&] { return m_wallet->UnlockWithPassphrase(passphrase, /*accept_no_keys=*/false); });
    }
    bool isCurrentlyLocked() override
    {
        // A wallet that cannot say is taken as locked.
        return Guarded(*m_wallet, __func__, true, [&] { return m_wallet->IsWalletLocked(); });
    }
    bool replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase) override
    {
        return Guarded(*m_wallet, __func__, false,
                       [&] { return m_wallet->ReplacePassphrase(old_passphrase, new_passphrase); });
    }
    // Just raises a flag and does not take the wallet lock, so it does not have to wait for a
    // rescan that holds it. The rescan has to notice the flag by itself, so it may still be
    // running when this returns.
    void requestRescanAbort() override { m_wallet->m_abort_rescan.exchange(true); }
    bool backupToFile(const std::string& path) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->BackupTo(path); });
    }
    std::string walletName() override { return m_wallet->m_wallet_name; }

    bool requestNewDestination(OutputType type, const std::string& label, CTxDestination& dest) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            auto result = m_wallet->NewReceiveDestination(type, label);
            // dest is written only on success, so after a false result the caller's value is
            // unchanged.
            if (result) dest = *result;
            return bool(result);
        });
    }
    // Hands out a destination together with the reservation behind it, or null if none could be
    // obtained. The reservation is given a plain pointer to the wallet, so it must not outlive the
    // wallet.
    std::shared_ptr<ReserveDestination> reserveBech32Destination(CTxDestination& dest) override
    {
        return Guarded(*m_wallet, __func__, std::shared_ptr<ReserveDestination>{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            auto reservation = std::make_shared<ReserveDestination>(m_wallet.get(), OutputType::BECH32);
            // Asks for a receiving destination and not a change one.
            if (!reservation->Obtain(dest, /*internal=*/false)) return std::shared_ptr<ReserveDestination>{};
            return reservation;
        });
    }
    bool lookupPublicKey(const CScript& script, const CKeyID& key_id, CPubKey& pub_key) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            // The lock covers only the search for the provider. The lookup below runs on the
            // provider, which this call owns, after the lock is released.
            std::unique_ptr<SigningProvider> provider =
                WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->SolvingProviderFor(DestinationAddr(script)));
            if (!provider) return false;
            return provider->LookupPubKey(key_id, pub_key);
        });
    }
    SigningResult signTextMessage(const std::string& message, const PKHash& pkhash, std::string& signature) override
    {
        return Guarded(*m_wallet, __func__, SigningResult::SIGN_FAILED,
                       [&] { return m_wallet->SignMessageWithAddress(message, pkhash, signature); });
    }
    bool isSpendableDestination(const CTxDestination& dest) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            // Ownership is a set of bits, so it is masked and not compared: a destination with
            // other bits set as well still counts, and one that is merely watched does not.
            return (m_wallet->OwnershipOfDestination(dest) & wallet::OWN_SPENDABLE) != 0;
        });
    }
    bool hasWatchOnlyScripts() override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            const wallet::LegacyScriptPubKeyMan* legacy = m_wallet->FindLegacyScriptPubKeyMan();
            // A wallet without a legacy key manager gives null and so answers false.
            return legacy && legacy->HasWatchOnlyScripts();
        });
    }
    bool storeAddressBookEntry(const CTxDestination& dest, const std::string& label, const std::string& purpose) override
    {
        // Success means that a value came back at all. What the value says is not passed on.
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->SetAddressBookEntry(dest, label, purpose).has_value(); });
    }
    bool eraseAddressBookEntry(const CTxDestination& dest) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->DelAddressBook(dest); });
    }
    bool findAddressBookEntry(const CTxDestination& dest, std::string* label, isminetype* ownership, std::string* purpose) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            const auto it = m_wallet->m_address_book.find(dest);
            // Change entries are treated as absent, in the same way as listAddressBook leaves them
            // out. When the answer is false because of this test, none of the out parameters has
            // been written.
            if (it == m_wallet->m_address_book.end() || it->second.is_change) return false;
            // The three pointers are optional, and ownership is worked out only for a caller that
            // asks for it.
            if (label) *label = it->second.label;
            if (ownership) *ownership = m_wallet->OwnershipOfDestination(dest);
            if (purpose) *purpose = it->second.purpose;
            return true;
        });
    }
    std::vector<WalletAddress> listAddressBook() override
    {
        return Guarded(*m_wallet, __func__, std::vector<WalletAddress>{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            std::vector<WalletAddress> rows;
            for (const auto& [dest, entry] : m_wallet->m_address_book) {
                // Change destinations share the address book map but are not addresses the user
                // gave out, so they are left out.
                if (entry.is_change) continue;
                rows.emplace_back(dest, m_wallet->OwnershipOfDestination(dest), entry.label, entry.purpose);
            }
            return rows;
        });
    }
    bool outputDestination(const CTxOutput& output, CTxDestination& dest) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->DestinationOfOutput(output, dest);
        });
    }
    bool storeDestinationValue(const CTxDestination& dest, const std::string& key, const std::string& value) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            // Declared after the lock, so it is destroyed first: the batch closes, with its flush,
            // while the wallet is still locked.
            wallet::WalletBatch batch(m_wallet->WalletDatabaseRef(), /*flush_on_close=*/true);
            // Called before the write and whatever the write returns, so the wallet is told of a
            // change even if storing the value then fails.
            m_wallet->BalanceStateChanged();
            return m_wallet->AttachDestData(batch, dest, key, value);
        });
    }
    bool eraseDestinationValue(const CTxDestination& dest, const std::string& key) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            // Follows the same order as storeDestinationValue: lock, batch, notice of the change,
            // then the write.
            wallet::WalletBatch batch(m_wallet->WalletDatabaseRef(), /*flush_on_close=*/true);
            m_wallet->BalanceStateChanged();
            return m_wallet->DetachDestData(batch, dest, key);
        });
    }
    std::vector<std::string> destinationValuesWithPrefix(const std::string& prefix) override
    {
        return Guarded(*m_wallet, __func__, std::vector<std::string>{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->DestDataValues(prefix);
        });
    }
    bool findMwebCoin(const mw::Hash& output_id, mw::Coin& coin) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->FindMWEBCoin(output_id, coin);
        });
    }

    void lockOutput(const OutputIndex& output) override
    {
        // Coin locks are unrelated to relock and the passphrase: they concern a single output. The
        // interface returns nothing here, so a failure to lock appears in the log alone.
        Guarded(*m_wallet, __func__, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            m_wallet->AddCoinLock(output);
        });
    }
    void unlockOutput(const OutputIndex& output) override
    {
        Guarded(*m_wallet, __func__, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            m_wallet->ReleaseCoinLock(output);
        });
    }
    bool isOutputLocked(const OutputIndex& output) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->IsCoinLocked(output);
        });
    }
    void listLockedOutputs(std::vector<OutputIndex>& outputs) override
    {
        Guarded(*m_wallet, __func__, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            m_wallet->LockedCoinList(outputs);
        });
    }
    CTransactionRef assembleTransaction(const std::vector<wallet::CRecipient>& recipients,
                                        const wallet::CoinSelectionControl& coin_control, bool sign, int& change_position,
                                        CAmount& fee, bilingual_str& error) override
    {
        return Guarded(*m_wallet, __func__, CTransactionRef{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            CTransactionRef tx;
            FeeEstimateCalc fee_calc;
            // The wallet works directly on the caller's fee, change_position and error, so these
            // may have changed even when null is returned. The fee calculation is required by the
            // call but not handed on.
            if (!m_wallet->AssembleTransaction(recipients, tx, fee, change_position, error, coin_control, fee_calc, sign)) {
                // Null also results from an exception, whose text goes to the log and not into
                // error, so a caller has to cope with null and an empty message.
                return CTransactionRef{};
            }
            return tx;
        });
    }
    // True means that nothing threw: the result of the commit is not examined, so this does not
    // tell whether the node accepted the transaction. The error text is set by Guarded, and only
    // on an exception.
    bool commitAssembledTransaction(CTransactionRef tx, WalletValueMap value_map, WalletOrderForm order_form,
                                    const std::vector<ReserveDestination*>& reservations, std::string& error) override
    {
        return Guarded(
            *m_wallet, __func__, false,
            [&] {
                LOCK(m_wallet->m_wallet_mutex);
                // The kept change keys and the record are made durable together, before the node sees the transaction.
                wallet::DurableRun run(m_wallet->WalletDatabaseRef());
                // The reservations are borrowed, must not be null and stay owned by the caller.
                // They are kept before the commit, so that a change address in use by the
                // transaction cannot be handed out again.
                for (ReserveDestination* reservation : reservations) reservation->KeepReserved();
                // The run is passed along so that the commit can complete the durable write at the
                // right moment, before it passes the transaction on.
                m_wallet->CommitTransaction(std::move(tx), std::move(value_map), std::move(order_form), &run);
                return true;
            },
            &error);
    }
    bool canAbandonTransaction(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->CanAbandonTransaction(txid); });
    }
    bool abandonWalletTransaction(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            // As in storeAddressBookEntry, the presence of a value is the success, not the value
            // itself.
            return m_wallet->AbandonTransaction(txid).has_value();
        });
    }
    bool canBumpFee(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return wallet::CanBumpTransactionFee(*m_wallet, txid); });
    }
    // First of three steps that share mtx: this call fills it, signFeeBump signs it in place, and
    // commitFeeBumpTransaction consumes it. Results other than Ok all become false, so the details
    // have to be read from errors.
    bool buildFeeBump(const uint256& txid, const wallet::CoinSelectionControl& coin_control, std::vector<bilingual_str>& errors,
                      CAmount& old_fee, CAmount& new_fee, CMutableTransaction& mtx) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            return wallet::CreateFeeBumpTransaction(*m_wallet, txid, coin_control, errors, old_fee, new_fee, mtx) ==
                   wallet::FeeBumpResult::Ok;
        });
    }
    bool signFeeBump(CMutableTransaction& mtx) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return wallet::SignFeeBumpTransaction(*m_wallet, mtx); });
    }
    // Takes mtx by rvalue and moves it on, so the caller must not count on its contents
    // afterwards, even if the commit fails. txid names the transaction being replaced, and
    // bumped_txid receives the id of the new one.
    bool commitFeeBumpTransaction(const uint256& txid, CMutableTransaction&& mtx, std::vector<bilingual_str>& errors,
                                  uint256& bumped_txid) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            return wallet::CommitFeeBump(*m_wallet, txid, std::move(mtx), errors, bumped_txid) == wallet::FeeBumpResult::Ok;
        });
    }
    bool canRebroadcast(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->CanRebroadcastTransaction(txid); });
    }
    bool rebroadcastTransaction(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->RebroadcastTransaction(txid);
        });
    }
    CTransactionRef transactionById(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, CTransactionRef{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            const auto it = m_wallet->mapWallet.find(txid);
            // The result shares ownership of the transaction, so it stays valid after the lock is
            // released and even if the wallet drops the entry. An unknown id gives null.
            return it == m_wallet->mapWallet.end() ? nullptr : it->second.tx;
        });
    }
    std::vector<wallet::WalletTxRecord> recordsOfTransaction(const uint256& txid) override
    {
        // The return type is spelled out because the empty braces returned for an unknown id give
        // the compiler nothing to deduce it from.
        return Guarded(*m_wallet, __func__, std::vector<wallet::WalletTxRecord>{}, [&]() -> std::vector<wallet::WalletTxRecord> {
            LOCK(m_wallet->m_wallet_mutex);
            const auto it = m_wallet->mapWallet.find(txid);
            if (it == m_wallet->mapWallet.end()) return {};
            return wallet::WalletTxRecordBuilder(*m_wallet).BuildForTx(it->second, wallet::OWN_ALL, std::nullopt,
                                                                       std::nullopt);
        });
    }
    std::vector<wallet::WalletTxRecord> allTransactionRecords() override
    {
        return Guarded(*m_wallet, __func__, std::vector<wallet::WalletTxRecord>{}, [&] {
            // The lock is held while the whole history is built. allTransactionRows can do
            // comparable work in batches that let other threads in.
            LOCK(m_wallet->m_wallet_mutex);
            return wallet::WalletTxRecordBuilder(*m_wallet).BuildAll(wallet::OWN_ALL);
        });
    }
    // The batch size counts rows, and 0 reads everything under one hold of the lock. With batches
    // the result is no single snapshot: a transaction added meanwhile is included only if its id
    // sorts after the last one read, and one dropped meanwhile keeps the rows already made. An
    // exception discards all rows and gives an empty list.
    std::vector<WalletTxRow> allTransactionRows(size_t batch) override
    {
        return Guarded(*m_wallet, __func__, std::vector<WalletTxRow>{}, [&] {
            std::vector<WalletTxRow> rows;
            std::vector<wallet::WalletTxRecord> records;
            // The id of the last transaction read, once a batch let the lock go: the next one goes on after it.
            std::optional<uint256> last_read;
            while (true) {
                // Empty in the first round, so a wallet read in a single batch, or an empty one,
                // does not pause.
                if (last_read) {
                    // The lock is not handed on by letting it go: a thread woken for it finds it taken again at
                    // once. A pause lets the threads waiting meanwhile take it before the next batch.
                    std::this_thread::sleep_for(LOCK_HANDOFF_PAUSE);
                }
                // Scoped to one round of the loop, so the lock is free during the pause above.
                LOCK(m_wallet->m_wallet_mutex);
                // A starting size only, as one transaction can give several rows. It is set once,
                // before the first batch.
                if (!last_read) rows.reserve(m_wallet->mapWallet.size());
                // Taken anew for each batch, because a block may have been processed while the
                // lock was free. Rows from different batches can therefore show the status at
                // different heights.
                const std::optional<wallet::WalletTxRecordChainView> view = wallet::WalletTxRecord::ChainViewOf(*m_wallet);
                const wallet::WalletTxRecordBuilder builder(*m_wallet);
                // Transaction by transaction, in mapWallet's order (the byte order of the ids), so that each is
                // still in the processor's cache when its rows are made.
                auto it = last_read ? m_wallet->mapWallet.upper_bound(*last_read) : m_wallet->mapWallet.begin();
                // Iterators are used within a single hold of the lock only, since the map may
                // change between batches.
                const auto end = m_wallet->mapWallet.end();
                const size_t first = rows.size();
                // The limit is tested between transactions, so the rows of one transaction are not
                // split and a batch can run over. With a batch of 100 and three rows each, 33
                // transactions give 99 rows, a 34th is read, and the batch ends at 102. At least
                // one transaction is read per round, so the loop moves forward.
                for (; it != end && (batch == 0 || rows.size() - first < batch); ++it) {
                    // AppendRows left moved-from records behind. Clearing drops them and keeps the
                    // storage for the next transaction.
                    records.clear();
                    builder.AppendTxRecords(records, it->second, wallet::OWN_ALL);
                    AppendRows(rows, std::move(records), view);
                    // The id is copied and no iterator is kept: upper_bound finds the right place
                    // to go on even if this very entry is erased before the next batch.
                    last_read = it->first;
                }
                // Reached with it short of the end only when the batch was full, in which case the
                // loop goes round again.
                if (it == end) return rows;
            }
        });
    }
    std::vector<WalletTxRow> transactionRows(const uint256& txid) override
    {
        return Guarded(*m_wallet, __func__, std::vector<WalletTxRow>{}, [&]() -> std::vector<WalletTxRow> {
            LOCK(m_wallet->m_wallet_mutex);
            const auto it = m_wallet->mapWallet.find(txid);
            if (it == m_wallet->mapWallet.end()) return {};
            // The records and the chain view are taken under the same hold of the lock, so the
            // status fits the records. An id the wallet does not know has already returned an
            // empty list.
            return MakeRows(
                wallet::WalletTxRecordBuilder(*m_wallet).BuildForTx(it->second, wallet::OWN_ALL, std::nullopt, std::nullopt),
                wallet::WalletTxRecord::ChainViewOf(*m_wallet));
        });
    }
    // Meant for callers that must not wait. False says only that the row was not changed: the lock
    // was busy, no block has been processed, the transaction is gone, or the status was already
    // current.
    bool refreshRowStatus(WalletTxRow& row, const uint256& block_hash) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            // The caller's block hash is tested for null and not used further. The hash compared
            // against below is the wallet's own.
            if (!row.record || block_hash.IsNull()) return false;
            TRY_LOCK(m_wallet->m_wallet_mutex, locked);
            // The test of locked has to stand first, since the other two read state that the lock
            // protects.
            if (!locked || m_wallet->m_last_block_processed_height < 0 || !RowTransaction(*m_wallet, row)) return false;
            // The status is that of the block the wallet has processed: the caller's tip may be ahead of it, and a
            // status computed for a tip the wallet has not caught up with would stay stale until the next block.
            row.record->status.refresh_requested = row.needs_update;
            // When the record needs no update, the row is left untouched and the caller learns
            // that there is nothing to redraw.
            if (!row.record->UpdateStatusIfNeeded(m_wallet->GetLastBlockHash())) return false;
            CopyRowStatus(*row.record, row);
            return true;
        });
    }
    // The form for many rows: one attempt at the lock and one chain view for all, so the rows that
    // are updated agree with the height returned. True means that the pass was made, even if no
    // row changed. The pointers must not be null.
    bool refreshRowStatuses(const std::vector<WalletTxRow*>& rows, int& height) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            TRY_LOCK(m_wallet->m_wallet_mutex, locked);
            if (!locked) return false;
            const std::optional<wallet::WalletTxRecordChainView> view = wallet::WalletTxRecord::ChainViewOf(*m_wallet);
            // Without a view there is nothing to compute a status from, and height stays as the
            // caller had it.
            if (!view) return false;
            height = view->height;
            for (WalletTxRow* row : rows) {
                // A row whose transaction is gone is skipped and keeps its old status, and does
                // not stop the pass.
                if (!RowTransaction(*m_wallet, *row)) continue;
                // Carries a refresh requested on the row over to its record, so that the update
                // below takes it into account.
                row->record->status.refresh_requested = row->needs_update;
                if (row->record->UpdateStatusIfNeeded(*view)) CopyRowStatus(*row->record, *row);
            }
            return true;
        });
    }
    std::string rowText(const WalletTxRow& row) override
    {
        return Guarded(*m_wallet, __func__, std::string{}, [&]() -> std::string {
            // Waits for the lock, unlike the refresh calls, because the text is wanted in any
            // case.
            LOCK(m_wallet->m_wallet_mutex);
            // Must precede the use of the record, whose pointer to the transaction is stale once
            // the wallet has dropped it. The caller sees an empty text.
            if (!RowTransaction(*m_wallet, row)) return {};
            return row.record->GetTxString();
        });
    }
    WalletTx transactionDetails(const uint256& txid, WalletTxStatus& status, WalletOrderForm& order_form, bool& in_mempool,
                                int& block_count) override
    {
        return Guarded(*m_wallet, __func__, WalletTx{}, [&]() -> WalletTx {
            LOCK(m_wallet->m_wallet_mutex);
            const auto it = m_wallet->mapWallet.find(txid);
            // An unknown id returns a default WalletTx, and the four out parameters are not
            // written.
            if (it == m_wallet->mapWallet.end()) return {};
            // Before the first block is processed (a fresh or reindexing node) there is no height to report against.
            if (m_wallet->m_last_block_processed_height < 0) return {};
            const CWalletTx& wtx = it->second;
            // Height, mempool state, status and details are all read under one hold of the lock,
            // so they describe the same moment. The height test above also meets the precondition
            // of BuildWalletTxStatus.
            block_count = m_wallet->GetLastBlockHeight();
            in_mempool = wtx.InMempool();
            order_form = wtx.vOrderForm;
            status = BuildWalletTxStatus(*m_wallet, wtx);
            return BuildWalletTx(*m_wallet, wtx);
        });
    }
    TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbt,
                                                bool& complete, int* n_signed) override
    {
        // An exception is reported as INVALID_PSBT, so the caller cannot tell it from a PSBT that
        // was refused as invalid. The log line makes the difference.
        return Guarded(*m_wallet, __func__, TransactionError::INVALID_PSBT, [&] {
            return m_wallet->CompletePartialTransaction(psbt, complete, sighash_type, sign, bip32derivs, n_signed);
        });
    }

    WalletBalances balanceSummary() override
    {
        return Guarded(*m_wallet, __func__, WalletBalances{}, [&] { return BalanceSummary(*m_wallet); });
    }
    // The polling form of balanceSummary: it returns false at once when the wallet is busy or has
    // not processed a block yet, so the caller can keep the last figures and try again.
    bool tryBalanceSummary(WalletBalances& balances, uint256& block_hash) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            TRY_LOCK(m_wallet->m_wallet_mutex, locked);
            if (!locked) return false;
            if (m_wallet->m_last_block_processed_height < 0) return false;
            // Read under the same lock as the balances, so the hash names the block they belong
            // to. It is written first, so after a failure it may be new while the balances are
            // old.
            block_hash = m_wallet->GetLastBlockHash();
            balances = BalanceSummary(*m_wallet);
            return true;
        });
    }
    CAmount trustedBalance() override
    {
        // Computes all the totals and keeps one, so a caller that needs several figures does
        // better with balanceSummary.
        return Guarded(*m_wallet, __func__, 0,
                       [&] { return m_wallet->ComputeBalances(/*min_depth=*/0, /*avoid_reuse=*/true).trusted; });
    }
    CAmount spendableBalance(const wallet::CoinSelectionControl& coin_control) override
    {
        return Guarded(*m_wallet, __func__, 0, [&] { return m_wallet->AvailableBalance(&coin_control); });
    }
    isminetype inputOwnership(const CTxInput& input) override
    {
        return Guarded(*m_wallet, __func__, wallet::OWN_NONE, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->OwnershipOfInput(input);
        });
    }
    isminetype outputOwnership(const CTxOutput& output) override
    {
        return Guarded(*m_wallet, __func__, wallet::OWN_NONE, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->OwnershipOfOutput(output);
        });
    }
    CAmount outputAmount(const CTxOutput& output) override
    {
        return Guarded(*m_wallet, __func__, 0, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->OutputAmount(output);
        });
    }
    CAmount inputDebit(const CTxInput& input, isminetype filter) override
    {
        return Guarded(*m_wallet, __func__, 0, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->InputDebit(input, filter);
        });
    }
    CAmount outputCredit(const CTxOutput& output, isminetype filter) override
    {
        return Guarded(*m_wallet, __func__, 0, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->GetCredit(output, filter);
        });
    }
    bool isChangeOutput(const CTxOutput& output) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->IsChangeOutput(output);
        });
    }
    // Groups the coins by destination. The lock is held from the listing until the last row is
    // made, because the coins refer to wallet transactions.
    CoinsList coinsByDestination() override
    {
        return Guarded(*m_wallet, __func__, CoinsList{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            CoinsList result;
            for (const auto& [dest, coins] : m_wallet->ListCoinsByAddress()) {
                auto& rows = result[dest];
                for (const wallet::COutputCoin& coin : coins) {
                    OutputIndex key = coin.GetIndex();
                    // The key of a transparent coin is put together from the id the wallet files
                    // the transaction under and the output number. An MWEB coin keeps its own
                    // index, which is not a position in a transaction.
                    if (!coin.IsMWEB()) key = COutPoint(RowTxid(*coin.GetWalletTx()), coin.GetOutput().i);
                    rows.emplace_back(std::move(key), MakeWalletTxOut(*m_wallet, coin));
                }
            }
            return result;
        });
    }
    // The result matches the request by position. With three outputs asked for and the second
    // unknown, three rows come back and the middle one is blank, so callers must not take a blank
    // row for a real output.
    std::vector<WalletTxOut> outputRows(const std::vector<OutputIndex>& outputs) override
    {
        return Guarded(*m_wallet, __func__, std::vector<WalletTxOut>{}, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            std::vector<WalletTxOut> rows;
            rows.reserve(outputs.size());
            for (const OutputIndex& index : outputs) {
                // The blank row is added before the lookup, which is what keeps the positions
                // aligned when nothing is found.
                rows.emplace_back();
                const CWalletTx* wtx = m_wallet->FindTxByOutput(index);
                // Depth 0, an unconfirmed transaction, is let through, while the negative depth of
                // a conflicted one leaves the row blank.
                if (wtx && wtx->GetDepthInMainChain() >= 0) {
                    rows.back() = BuildWalletTxOut(*m_wallet, *wtx, wtx->tx->GetOutput(index));
                }
            }
            return rows;
        });
    }

    CAmount requiredFee(unsigned int tx_bytes, uint64_t mweb_weight) override
    {
        return Guarded(*m_wallet, __func__, 0, [&] { return wallet::WalletRequiredFee(*m_wallet, tx_bytes, mweb_weight); });
    }
    CAmount minimumFee(unsigned int tx_bytes, uint64_t mweb_weight, const wallet::CoinSelectionControl& coin_control,
                       int* returned_target, FeeReason* reason) override
    {
        return Guarded(*m_wallet, __func__, 0, [&] {
            FeeEstimateCalc fee_calc;
            const CAmount fee = wallet::WalletMinimumFee(*m_wallet, tx_bytes, mweb_weight, coin_control, &fee_calc);
            // The target and the reason are by-products of the fee calculation, and either pointer
            // may be null. Neither is written if the calculation throws.
            if (returned_target) *returned_target = fee_calc.returnedTarget;
            if (reason) *reason = fee_calc.reason;
            return fee;
        });
    }
    unsigned int confirmationTarget() override { return m_wallet->m_target_blocks; }
    bool allManagersHD() override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->AllActiveManagersHD(); });
    }
    bool canProvideAddresses() override
    {
        // Asks about receiving addresses, not change addresses, as requestNewDestination and
        // reserveBech32Destination hand out the former.
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->CanProvideAddresses(/*internal=*/false); });
    }
    bool hasPrivateKeysDisabled() override { return m_wallet->IsWalletFlagSet(wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS); }
    OutputType defaultOutputType() override { return m_wallet->m_address_type; }
    CAmount maximumTxFee() override { return m_wallet->m_max_tx_fee; }
    bool unloadFromList() override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            // The call needs somewhere to put its warnings, but the interface has no way to return
            // them, so they are dropped here.
            std::vector<bilingual_str> warnings;
            // This object still shares ownership afterwards, so the wallet stays in memory until
            // the handle and any other owners let go of it.
            return wallet::RemoveWallet(m_wallet, /*load_on_start=*/false, warnings);
        });
    }
    bool usesLegacyKeys() override
    {
        return Guarded(*m_wallet, __func__, false, [&] { return m_wallet->HasLegacyKeyManager(); });
    }
    bool mwebAddressIndexOne(StealthAddress& address) override
    {
        return Guarded(*m_wallet, __func__, false, [&] {
            LOCK(m_wallet->m_wallet_mutex);
            return m_wallet->m_mweb_wallet->AddressAtIndex(1, address);
        });
    }

    // The signal methods connect fn and return a Handler wrapping the connection, which the caller
    // owns and has to keep for as long as it wants the notifications.
    std::unique_ptr<Handler> handleUnloading(UnloadFn fn) override
    {
        return MakeSignalHandler(m_wallet->NotifyUnload.connect(fn));
    }
    std::unique_ptr<Handler> handleProgress(ProgressFn fn) override
    {
        return MakeSignalHandler(m_wallet->ShowProgress.connect(fn));
    }
    std::unique_ptr<Handler> handleStatusChanged(StatusChangedFn fn) override
    {
        // The signal also passes the wallet pointer, which the lambda drops, as the caller
        // subscribed through the handle of this very wallet. fn is captured by value because the
        // connection outlives this call.
        return MakeSignalHandler(m_wallet->NotifyStatusChanged.connect([fn](CWallet*) { fn(); }));
    }
    std::unique_ptr<Handler> handleAddressBookChanged(AddressBookChangedFn fn) override
    {
        return MakeSignalHandler(m_wallet->NotifyAddressBookChanged.connect(
            [fn](CWallet*, const CTxDestination& address, const std::string& label, bool is_mine, const std::string& purpose,
                 wallet::ChangeType status) { fn(address, label, is_mine, purpose, status); }));
    }
    std::unique_ptr<Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        return MakeSignalHandler(m_wallet->NotifyTransactionChanged.connect(
            [fn](CWallet*, const uint256& txid, wallet::ChangeType status) { fn(txid, status); }));
    }
    std::unique_ptr<Handler> handleWatchOnlyStateChanged(WatchOnlyChangedFn fn) override
    {
        return MakeSignalHandler(m_wallet->NotifyWatchonlyChanged.connect(fn));
    }
    std::unique_ptr<Handler> handleAddressSupplyChanged(AddressSupplyChangedFn fn) override
    {
        return MakeSignalHandler(m_wallet->NotifyCanGetAddressesChanged.connect(fn));
    }

    // Gives direct access to the wallet, past the exception handling and locking done here. The
    // pointer owns nothing and must not be used once the wallet's last owner is gone.
    CWallet* walletObject() override { return m_wallet.get(); }

    // Shared ownership keeps the wallet alive as long as this handle. It is not null, because
    // MakeWalletHandle, the one place that creates this class, checks for that, and the methods
    // dereference it without a test.
    std::shared_ptr<CWallet> m_wallet;
};

} // namespace

// A null wallet gives a null handle, so a caller can pass on the result of a failed lookup and
// test just the handle.
std::unique_ptr<Wallet> MakeWalletHandle(const std::shared_ptr<CWallet>& wallet)
{
    return wallet ? std::make_unique<WalletImpl>(wallet) : nullptr;
}

} // namespace interfaces
