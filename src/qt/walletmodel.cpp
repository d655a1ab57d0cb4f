/*
 * Stands between the GUI pages and one wallet. Wallet callbacks arrive on other threads, are
 * turned into calls on the GUI thread, and from there update the address book, the watch-only flag
 * or a request to recheck balances. A timer compares the chain tip with the block of the cached
 * balances and reads them again when either that or a transaction calls for it. Payments go
 * through readySend, confirmationOf and commitSend in that order, with the prepared transaction
 * carried in a PreparedSend. Work that needs keys runs inside an UnlockScope, which locks the
 * wallet again if it was locked before.
 */
#include <qt/walletmodel.h>

#include <qt/transactiontablemodel.h>

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <policy/policy.h>
#include <psbt.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/sendconfirmationdialog.h>
#include <qt/transactiontablemodel.h>
#include <script/standard.h>
#include <streams.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/translation.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/recipient.h>

#include <mw/models/tx/KernelList.h>

#include <QDebug>
#include <QMessageBox>
#include <QCoreApplication>
#include <QTimer>

#include <cassert>
#include <set>
#include <utility>

namespace {

//! How often the balance poll looks at the tip.
constexpr int BALANCE_POLL_MS = 250;
//! A history read beside the GUI thread lets the wallet lock go after about this many rows: the pages' calls that
//! need it while the window is set up wait for one batch (a few milliseconds), not for the whole history.
constexpr size_t HISTORY_READ_BATCH = 1000;

QString TextFromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// The wallet callbacks run on the thread that changed the wallet: each only
// posts a call into the model, which Qt delivers on the GUI thread.

void NotifyUnload(WalletModel* model)
{
    // No connection type is given here, so Qt chooses: on the model's own thread the call runs at
    // once, from another thread it is posted. The handlers that name Qt::QueuedConnection are
    // posted even when raised on the GUI thread.
    qDebug() << "NotifyUnload";
    bool invoked = QMetaObject::invokeMethod(model, "unload");
    assert(invoked);
}

void NotifyKeyStoreStatusChanged(WalletModel* model)
{
    qDebug() << "NotifyKeyStoreStatusChanged";
    bool invoked = QMetaObject::invokeMethod(model, "updateStatus", Qt::QueuedConnection);
    assert(invoked);
}

void NotifyAddressBookChanged(WalletModel* model, const CTxDestination& address, const std::string& label,
                              bool is_mine, const std::string& purpose, wallet::ChangeType status)
{
    const QString address_text = TextFromUtf8(DestinationToString(address));
    const QString label_text = TextFromUtf8(label);
    const QString purpose_text = TextFromUtf8(purpose);
    // The status travels as a plain int because Q_ARG needs a type Qt's meta-object system knows.
    // The method name and the argument types are matched at run time, so a change to the signature
    // of updateAddressBook must be repeated here, or the assert below fails.
    const int status_number = static_cast<int>(status);
    qDebug().noquote() << "NotifyAddressBookChanged: " + address_text + " " + label_text +
                              " isMine=" + QString::number(is_mine ? 1 : 0) + " purpose=" + purpose_text +
                              " status=" + QString::number(status_number);
    bool invoked = QMetaObject::invokeMethod(model, "updateAddressBook", Qt::QueuedConnection,
                                             Q_ARG(QString, address_text), Q_ARG(QString, label_text),
                                             Q_ARG(bool, is_mine), Q_ARG(QString, purpose_text),
                                             Q_ARG(int, status_number));
    assert(invoked);
}

// Drops the transaction id and the kind of change: the balance poll rereads the whole summary, so
// it needs to know only that something changed.
void NotifyTransactionChanged(WalletModel* model, const uint256&, wallet::ChangeType)
{
    model->queueTransactionUpdate();
}

void ShowProgress(WalletModel* model, const std::string& title, int progress)
{
    bool invoked = QMetaObject::invokeMethod(model, "showProgress", Qt::QueuedConnection,
                                             Q_ARG(QString, TextFromUtf8(title)), Q_ARG(int, progress));
    assert(invoked);
}

void NotifyWatchonlyChanged(WalletModel* model, bool have_watch_only)
{
    bool invoked = QMetaObject::invokeMethod(model, "updateWatchOnlyFlag", Qt::QueuedConnection,
                                             Q_ARG(bool, have_watch_only));
    assert(invoked);
}

void NotifyCanGetAddressesChanged(WalletModel* model)
{
    bool invoked = QMetaObject::invokeMethod(model, "canGetAddressesChanged");
    assert(invoked);
}

// The message style of a failed creation (error icon, OK button, modal).
constexpr unsigned int STYLE_ERROR = CNodeUISignals::MSG_ERROR;

} // namespace

// PreparedSend

PreparedSend::PreparedSend(const QList<SendCoinsRecipient>& recipients) : m_recipients(recipients) {}

// Returns 0 while no transaction has been assembled, so a failed preparation can still be
// displayed.
int64_t PreparedSend::virtualSize() const
{
    return m_transaction ? VirtualTxSize(*m_transaction) : 0;
}

CAmount PreparedSend::recipientsTotal() const
{
    CAmount total = 0;
    for (const SendCoinsRecipient& recipient : m_recipients) total += recipient.amount;
    return total;
}

// Needed when the fee is subtracted from the amounts: what a recipient gets is then known only
// from the finished transaction. Walks recipients and outputs in step, so it relies on the outputs
// keeping the recipients' order once change and peg-in outputs are skipped. Pegged-out coins are
// not among the outputs but in the MWEB kernels, and are counted as if they followed the last
// output.
void PreparedSend::takeAmountsFromTransaction(interfaces::Wallet& wallet)
{
    if (!m_transaction) return;
    const std::vector<CTxOutput> outputs = m_transaction->GetAllOutputs();
    std::vector<PegOutCoin> pegouts;
    if (m_transaction->HasMWEBTransaction()) {
        pegouts = CollectKernelPegOuts(m_transaction->mweb_transaction->GetKernels());
    }

    size_t index = 0;
    for (SendCoinsRecipient& recipient : m_recipients) {
        // Change and peg-in outputs belong to no recipient. With outputs change, A, peg-in, B, the
        // first recipient stops at index 1 and the second at index 3.
        while (index < outputs.size()) {
            const CTxOutput& output = outputs[index];
            const bool peg_in = !output.IsMWEB() && ScriptIsPegIn(output.GetScriptPubKey());
            if (!wallet.isChangeOutput(output) && !peg_in) break;
            ++index;
        }
        if (index < outputs.size()) {
            recipient.amount = wallet.outputAmount(outputs[index]);
        } else {
            // Past the outputs, the index goes on into the peg-outs: with 2 outputs, index 2 is
            // peg-out 0 and index 3 is peg-out 1. A recipient with no match keeps the amount that
            // was asked for.
            const size_t pegout = index - outputs.size();
            if (pegout >= pegouts.size()) continue;
            recipient.amount = pegouts[pegout].GetAmount();
        }
        ++index;
    }
}

// WalletModel

WalletModel::WalletModel(std::unique_ptr<interfaces::Wallet> wallet, ClientModel& client_model,
                         const PlatformStyle* platform_style, QObject* parent, HistoryRead history_read)
    : QObject(parent),
      m_wallet(std::move(wallet)),
      m_client_model(&client_model),
      m_node(client_model.nodeInterface()),
      m_options_model(client_model.settingsModel()),
      m_poll_timer(new QTimer(this))
{
    // Qt must know these types by name before it can copy them into a queued signal or call.
    qRegisterMetaType<interfaces::WalletBalances>();
    qRegisterMetaType<SendCoinsRecipient>();
    m_have_watch_only = m_wallet->hasWatchOnlyScripts();
    m_address_book_model = new AddressTableModel(*this, this);
    std::vector<interfaces::WalletTxRow> history;
    if (history_read == HistoryRead::Now) history = m_wallet->allTransactionRows();
    // Read before the balances start: they hold the wallet lock.
    m_requests_model = new RecentRequestsTableModel(*this, this);
    // The balances read every record too, and need the wallet lock, which the rows no longer hold: read beside
    // the history's listing and the pages' setup that follow.
    // A history read beside starts once this read is done, not to find the wallet lock taken by it.
    std::promise<void> balances_done;
    // The future has to be taken before the promise is moved into the task below. The promise is
    // separate from the task's own result because the history reader needs to wait for the end of
    // the read, while takeFirstBalances takes the result itself.
    std::future<void> balances_read = balances_done.get_future();
    m_first_balances = std::async(std::launch::async, [wallet = m_wallet.get(), done = std::move(balances_done)]() mutable {
        BalanceRead read;
        read.read = wallet->tryBalanceSummary(read.balances, read.block_hash);
        done.set_value();
        return read;
    });
    if (history_read == HistoryRead::Now) {
        m_history_model = new TransactionTableModel(platform_style, *this, std::move(history), this);
    } else {
        // The reader is handed over rather than run here; startHistoryRead sets it going. The
        // future is shared because a plain one cannot be copied, and a callable that holds it
        // could not be either. The raw wallet pointer stays good because the destructor waits for
        // the reading to finish.
        m_history_model = new TransactionTableModel(
            platform_style, *this,
            [wallet = m_wallet.get(), after = balances_read.share()] {
                after.wait();
                return wallet->allTransactionRows(HISTORY_READ_BATCH);
            },
            this);
    }
    attachWalletSignals();
}

// The order matters. Callbacks are cut off first, so that none reaches a model being taken down.
// Then both background reads are waited for, since they hold a raw pointer to the wallet, which
// goes away with the members right after this body.
WalletModel::~WalletModel()
{
    detachWalletSignals();
    // The history (a child, deleted after the wallet) may be reading rows of the wallet on a thread of its own.
    if (m_history_model) m_history_model->finishReading();
    if (m_first_balances.valid()) m_first_balances.wait();
}

// Each handler captures this as a raw pointer, so the connections must not outlive the model;
// detachWalletSignals ends them. Called last in the constructor, when the table models that the
// callbacks lead to exist.
void WalletModel::attachWalletSignals()
{
    m_handler_unload = m_wallet->handleUnloading([this] { NotifyUnload(this); });
    m_handler_status = m_wallet->handleStatusChanged([this] { NotifyKeyStoreStatusChanged(this); });
    m_handler_address_book = m_wallet->handleAddressBookChanged(
        [this](const CTxDestination& address, const std::string& label, bool is_mine, const std::string& purpose,
               wallet::ChangeType status) {
            NotifyAddressBookChanged(this, address, label, is_mine, purpose, status);
        });
    m_handler_transaction = m_wallet->handleTransactionChanged(
        [this](const uint256& txid, wallet::ChangeType status) { NotifyTransactionChanged(this, txid, status); });
    m_handler_progress = m_wallet->handleProgress(
        [this](const std::string& title, int progress) { ShowProgress(this, title, progress); });
    m_handler_watch_only = m_wallet->handleWatchOnlyStateChanged(
        [this](bool have_watch_only) { NotifyWatchonlyChanged(this, have_watch_only); });
    m_handler_address_supply = m_wallet->handleAddressSupplyChanged([this] { NotifyCanGetAddressesChanged(this); });
}

void WalletModel::detachWalletSignals()
{
    for (std::unique_ptr<interfaces::Handler>* handler :
         {&m_handler_unload, &m_handler_status, &m_handler_address_book, &m_handler_transaction, &m_handler_progress,
          &m_handler_watch_only, &m_handler_address_supply}) {
        if (*handler) (*handler)->disconnect();
    }
}

// A null client model stops the balance poll, as there is no tip left to compare with. Setting one
// again does not restart the timer: that takes a call to startPollBalance.
void WalletModel::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (!m_client_model) m_poll_timer->stop();
}

// Without a client model this is the null hash, which callers read as "tip unknown" and not as a
// block.
uint256 WalletModel::lastProcessedBlock() const
{
    return m_client_model ? m_client_model->cachedTipHash() : uint256{};
}

int WalletModel::tipHeightOf(const uint256& block_hash) const
{
    return m_client_model ? m_client_model->cachedTipHeightOf(block_hash) : -1;
}

void WalletModel::startHistoryRead()
{
    m_history_model->startLoading();
}

void WalletModel::startPollBalance()
{
    // The unique connection makes repeated calls harmless: a second one restarts the timer but
    // does not make every tick poll twice.
    connect(m_poll_timer, &QTimer::timeout, this, &WalletModel::pollBalanceChanged, Qt::UniqueConnection);
    m_poll_timer->start(BALANCE_POLL_MS);
}

// Hands out the balances read by the constructor's background task, at most once: get() empties
// the future, so later calls return nothing straight away. The first call blocks the GUI thread if
// the task is still running. An unknown tip does not rule the result out. Balances read at block
// 100 are dropped when the tip is already 101.
std::optional<interfaces::WalletBalances> WalletModel::takeFirstBalances()
{
    if (!m_first_balances.valid()) return std::nullopt;
    const BalanceRead first = m_first_balances.get();
    // Not when it may be out of date: a transaction changed since (its notification handled or still on its way to
    // this thread), or the tip moved on from the block it was read at.
    const uint256 tip = lastProcessedBlock();
    if (!first.read || m_force_balance_check || m_transaction_update_queued || (!tip.IsNull() && tip != first.block_hash)) {
        return std::nullopt;
    }
    takeBalances(first.balances, first.block_hash);
    return first.balances;
}

// Runs on each timer tick and must stay cheap: with no transaction pending and the tip unchanged,
// it ends before touching the wallet. When the wallet is busy the try fails, nothing is recorded,
// and the next tick tries again.
void WalletModel::pollBalanceChanged()
{
    takeFirstBalances();
    if (!m_force_balance_check && lastProcessedBlock() == m_cached_tip) return;

    interfaces::WalletBalances balances;
    uint256 block_hash;
    if (!m_wallet->tryBalanceSummary(balances, block_hash)) return;
    // The client's tip can be ahead of the block the wallet has processed. If the wallet is still
    // at the cached block, its balances are the ones already shown, so the poll waits for it to
    // catch up.
    if (!m_force_balance_check && block_hash == m_cached_tip) return;
    takeBalances(balances, block_hash);
}

// Records the block together with its balances. The flag and the tip are set before the signal
// goes out, so a slot that calls currentBalances during balanceChanged gets the cached values and
// does not start another read.
void WalletModel::takeBalances(const interfaces::WalletBalances& balances, const uint256& block_hash)
{
    m_force_balance_check = false;
    m_cached_tip = block_hash;
    publishBalancesIfChanged(balances);
    if (m_history_model) m_history_model->updateConfirmationsAt(block_hash);
}

// Compares all six amounts and stays silent when none moved, so a new block that does not touch
// the wallet causes no redraw of the balances. The cache is replaced before the signal, for slots
// that read it back.
void WalletModel::publishBalancesIfChanged(const interfaces::WalletBalances& balances)
{
    const interfaces::WalletBalances& cached = m_cached_balances;
    if (balances.trusted == cached.trusted && balances.pending == cached.pending &&
        balances.immature == cached.immature && balances.watch_trusted == cached.watch_trusted &&
        balances.watch_pending == cached.watch_pending && balances.watch_immature == cached.watch_immature) {
        return;
    }
    m_cached_balances = balances;
    Q_EMIT balanceChanged(balances);
}

void WalletModel::updateStatus()
{
    // Only the encrypted states differ from the reference state; the master
    // keys are read without the wallet lock, so this never waits for it.
    if (m_wallet->hasEncryptionKeys() != (m_reference_encryption_state != Unencrypted)) {
        Q_EMIT encryptionStatusChanged();
    }
}

void WalletModel::queueTransactionUpdate()
{
    // Blocks full of the wallet's transactions raise one notification each: while one update waits for the GUI
    // thread, the others have nothing to add (the next poll reads the latest balances whatever their number).
    if (m_transaction_update_queued.exchange(true)) return;
    bool invoked = QMetaObject::invokeMethod(this, "updateTransaction", Qt::QueuedConnection);
    assert(invoked);
}

// Does not read balances itself: it raises a flag that makes the next poll read them even though
// the tip has not moved.
void WalletModel::updateTransaction()
{
    // Cleared first: a notification raised from here on posts a new update.
    m_transaction_update_queued = false;
    m_force_balance_check = true;
}

void WalletModel::updateAddressBook(const QString& address, const QString& label, bool isMine,
                                    const QString& purpose, int status)
{
    if (m_address_book_model) m_address_book_model->updateEntry(address, label, isMine, purpose, status);
}

void WalletModel::updateWatchOnlyFlag(bool fHaveWatchonly)
{
    m_have_watch_only = fHaveWatchonly;
    Q_EMIT notifyWatchonlyChanged(fHaveWatchonly);
}

WalletModel::EncryptionState WalletModel::encryptionState() const
{
    if (!m_wallet->hasEncryptionKeys()) return Unencrypted;
    return m_wallet->isCurrentlyLocked() ? Locked : Unlocked;
}

// Encrypts only. With encrypt false it returns false and leaves the wallet as it is; there is no
// way back to an unencrypted wallet through this call.
bool WalletModel::encryptWithPassphrase(bool encrypt, const SecureString& passphrase)
{
    return encrypt && m_wallet->encryptWithPassphrase(passphrase);
}

// The passphrase matters only for unlocking; locking ignores it.
bool WalletModel::setLockState(bool locked, const SecureString& passphrase)
{
    return locked ? m_wallet->relock() : m_wallet->unlockWithPassphrase(passphrase);
}

bool WalletModel::replacePassphrase(const SecureString& old_passphrase, const SecureString& new_passphrase)
{
    m_wallet->relock();
    return m_wallet->replacePassphrase(old_passphrase, new_passphrase);
}

// Emits requireUnlock and reads the state again right after it, so the connected slot must have
// finished its dialog by the time the signal returns; a queued connection would make every locked
// wallet look refused. An unencrypted or already unlocked wallet gives a valid scope that does not
// relock. A locked one gives a scope that relocks, or an invalid one if it stayed locked.
WalletModel::UnlockScope WalletModel::beginUnlockScope()
{
    const bool was_locked = encryptionState() == Locked;
    if (was_locked) Q_EMIT requireUnlock();
    const bool valid = encryptionState() != Locked;
    return UnlockScope(this, valid, was_locked);
}

WalletModel::UnlockScope::UnlockScope(WalletModel* wallet, bool valid, bool relock)
    : m_wallet(wallet), m_valid(valid), m_relock(relock)
{
}

WalletModel::UnlockScope::~UnlockScope()
{
    release();
}

// Copying hands over the duty to relock instead of sharing it. If two scopes kept it, the first to
// end would lock the wallet while the other was still in use.
WalletModel::UnlockScope::UnlockScope(const UnlockScope& other) : m_wallet(nullptr), m_valid(false), m_relock(false)
{
    takeFrom(other);
}

WalletModel::UnlockScope::UnlockScope(UnlockScope&& other) noexcept
    : m_wallet(nullptr), m_valid(false), m_relock(false)
{
    takeFrom(other);
}

WalletModel::UnlockScope& WalletModel::UnlockScope::operator=(const UnlockScope& other)
{
    if (this != &other) {
        // The scope being overwritten settles its own duty first; otherwise a wallet it had
        // unlocked would stay unlocked.
        release();
        takeFrom(other);
    }
    return *this;
}

WalletModel::UnlockScope& WalletModel::UnlockScope::operator=(UnlockScope&& other) noexcept
{
    if (this != &other) {
        release();
        takeFrom(other);
    }
    return *this;
}

// Takes a const scope yet clears its relock flag, which makes the flag the one part of a
// copied-from scope that changes. The source stays valid to ask, but its end no longer locks the
// wallet.
void WalletModel::UnlockScope::takeFrom(const UnlockScope& other)
{
    m_wallet = other.m_wallet;
    m_valid = other.m_valid;
    m_relock = other.m_relock;
    other.m_relock = false;
}

// Does nothing for an invalid scope, as the wallet was never unlocked for it. Clearing the flag
// afterwards keeps a second call from locking again.
void WalletModel::UnlockScope::release()
{
    if (m_valid && m_relock && m_wallet) {
        m_wallet->setLockState(true);
        m_relock = false;
    }
}

// The scope lives until the function returns, so the wallet is locked again after the step, also
// when the step throws. False means that the user did not unlock and the step did not run.
bool WalletModel::runUnlocked(const std::function<void()>& step)
{
    const UnlockScope scope = beginUnlockScope();
    if (!scope.isValid()) return false;
    step();
    return true;
}

bool WalletModel::addressTextIsValid(const QString& address) const
{
    return AddressStringIsValid(address.toStdString());
}

std::vector<std::string> WalletModel::storedReceiveRequests() const
{
    return m_wallet->destinationValuesWithPrefix("rr");
}

// Requests are stored under the address with a key of "rr" and the id, so id 7 becomes "rr7"; the
// shared prefix is how storedReceiveRequests finds them. An empty record erases the entry.
bool WalletModel::writeReceiveRequest(const std::string& address, int64_t id, const std::string& record)
{
    const CTxDestination dest = StringToDestination(address);
    const std::string key = "rr" + std::to_string(id);
    if (record.empty()) return m_wallet->eraseDestinationValue(dest, key);
    return m_wallet->storeDestinationValue(dest, key, record);
}

void WalletModel::rebuildAddressBookModel(bool key_hash_only)
{
    m_address_book_model = new AddressTableModel(*this, this, key_hash_only);
}

// Tries the cheapest source first: the first background read, then the cache if it is for the
// current tip and nothing changed, then a read that does not wait, and last one that may wait for
// the wallet.
interfaces::WalletBalances WalletModel::currentBalances()
{
    // Each computation reads every record of the wallet: the pages that ask as they open share one.
    if (const std::optional<interfaces::WalletBalances> first = takeFirstBalances()) return *first;
    if (!m_force_balance_check && !m_cached_tip.IsNull() && lastProcessedBlock() == m_cached_tip) return m_cached_balances;
    interfaces::WalletBalances balances;
    uint256 block_hash;
    if (m_wallet->tryBalanceSummary(balances, block_hash)) {
        takeBalances(balances, block_hash);
        return balances;
    }
    // The wallet is busy: its balances now, for whoever asks, and the poll reads them again at its block.
    balances = m_wallet->balanceSummary();
    publishBalancesIfChanged(balances);
    return balances;
}
bool WalletModel::privateKeysDisabled() const { return m_wallet->hasPrivateKeysDisabled(); }
bool WalletModel::usesLegacyKeys() const { return m_wallet->usesLegacyKeys(); }
bool WalletModel::allManagersHD() const { return m_wallet->allManagersHD(); }
bool WalletModel::hasWatchOnlyScripts() const { return m_wallet->hasWatchOnlyScripts(); }
bool WalletModel::canProvideAddresses() const { return m_wallet->canProvideAddresses(); }
OutputType WalletModel::defaultAddressType() const { return m_wallet->defaultOutputType(); }
bool WalletModel::pegInAddress(StealthAddress& address) const { return m_wallet->mwebAddressIndexOne(address); }

bool WalletModel::isSpendableDestination(const CTxDestination& dest) const
{
    return m_wallet->isSpendableDestination(dest);
}

SigningResult WalletModel::signMessage(const std::string& message, const PKHash& pkhash, std::string& signature) const
{
    return m_wallet->signTextMessage(message, pkhash, signature);
}

TransactionError WalletModel::fillPsbt(int sighash_type, bool sign, bool bip32derivs, PartiallySignedTransaction& psbt,
                                       bool& complete, int* n_signed) const
{
    return m_wallet->completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
}

CAmount WalletModel::spendableAmount(const wallet::CoinSelectionControl& coin_control) const
{
    return m_wallet->spendableBalance(coin_control);
}

CAmount WalletModel::requiredFee(unsigned int tx_bytes) const { return m_wallet->requiredFee(tx_bytes, 0); }

CAmount WalletModel::minimumFee(unsigned int tx_bytes, const wallet::CoinSelectionControl& coin_control,
                                int* returned_target, FeeReason* reason) const
{
    return m_wallet->minimumFee(tx_bytes, 0, coin_control, returned_target, reason);
}

unsigned int WalletModel::defaultConfirmationTarget() const { return m_wallet->confirmationTarget(); }
CAmount WalletModel::maximumFee() const { return m_wallet->maximumTxFee(); }

interfaces::Wallet::CoinsList WalletModel::coinsByDestination() const { return m_wallet->coinsByDestination(); }

std::vector<interfaces::WalletTxOut> WalletModel::outputRows(const std::vector<OutputIndex>& outputs) const
{
    return m_wallet->outputRows(outputs);
}

bool WalletModel::findMwebCoin(const mw::Hash& output_id, mw::Coin& coin) const
{
    return m_wallet->findMwebCoin(output_id, coin);
}

bool WalletModel::lookupPublicKey(const CScript& script, const CKeyID& key_id, CPubKey& pub_key) const
{
    return m_wallet->lookupPublicKey(script, key_id, pub_key);
}

bool WalletModel::isOutputLocked(const OutputIndex& output) const { return m_wallet->isOutputLocked(output); }
void WalletModel::lockOutput(const OutputIndex& output) { m_wallet->lockOutput(output); }
void WalletModel::unlockOutput(const OutputIndex& output) { m_wallet->unlockOutput(output); }

std::vector<OutputIndex> WalletModel::lockedOutputs() const
{
    std::vector<OutputIndex> locked;
    m_wallet->listLockedOutputs(locked);
    return locked;
}

bool WalletModel::canAbandonTransaction(const uint256& txid) const { return m_wallet->canAbandonTransaction(txid); }
bool WalletModel::abandonTransaction(const uint256& txid) { return m_wallet->abandonWalletTransaction(txid); }
bool WalletModel::canBumpFee(const uint256& txid) const { return m_wallet->canBumpFee(txid); }
bool WalletModel::canRebroadcast(const uint256& txid) const { return m_wallet->canRebroadcast(txid); }
bool WalletModel::rebroadcastTransaction(const uint256& txid) { return m_wallet->rebroadcastTransaction(txid); }

std::string WalletModel::walletName() const { return m_wallet->walletName(); }
bool WalletModel::backupToFile(const std::string& path) { return m_wallet->backupToFile(path); }
void WalletModel::abortRescan() { m_wallet->requestRescanAbort(); }
bool WalletModel::unloadWallet() { return m_wallet->unloadFromList(); }

QString WalletModel::walletNameText() const
{
    return TextFromUtf8(m_wallet->walletName());
}

// An unnamed wallet is shown as "[default wallet]", translated. Use walletNameText where the real,
// possibly empty, name is needed.
QString WalletModel::titleText() const
{
    const QString name = walletNameText();
    return name.isEmpty() ? QString("[") + tr("default wallet") + QString("]") : name;
}

bool WalletModel::severalWalletsLoaded() const
{
    return m_node.walletClient().loadedWallets().size() > 1;
}

bool WalletModel::walletsAllowed()
{
    return !g_option_manager.ReadBoolOption("-disablewallet", false);
}

// Checks the recipients, then builds the transaction into send. The cheap checks come first, so
// bad input is reported before any coins are selected. An empty list is Ok but leaves no
// transaction. An outcome other than Ok may still leave one in send, as with FeeTooHigh, so
// callers must go by the outcome before committing.
WalletModel::SendOutcome WalletModel::prepareSend(PreparedSend& send, const wallet::CoinSelectionControl& coin_control)
{
    const QList<SendCoinsRecipient> recipients = send.recipientList();
    // A copy, because peg-ins and peg-outs narrow the coins that may be spent, and the caller's
    // choice must not change. The restriction holds for the whole send, not just for the recipient
    // that caused it.
    wallet::CoinSelectionControl control = coin_control;
    if (recipients.empty()) return SendOutcome(Ok);

    std::vector<wallet::CRecipient> wallet_recipients;
    std::set<QString> addresses;
    int counted = 0;
    CAmount total = 0;
    bool subtract_fee = false;
    for (const SendCoinsRecipient& recipient : recipients) {
        if (recipient.subtractFee) subtract_fee = true;
        if (!addressTextIsValid(recipient.address)) return SendOutcome(BadAddress);
        if (recipient.amount < 1) return SendOutcome(BadAmount);
        addresses.insert(recipient.address);
        ++counted;

        // Before MWEB activates there are no MWEB coins to peg out and no MWEB output to peg in to.
        if (recipient.pegKind != RecipientPegKind::Ordinary && !m_node.mwebActiveAtTip()) return SendOutcome(MwebInactive);

        DestinationAddr destination;
        if (recipient.pegKind == RecipientPegKind::PegIn) {
            // A peg-in spends transparent coins into MWEB.
            control.exclude_mweb = true;
            StealthAddress peg_in_address;
            if (!m_wallet->mwebAddressIndexOne(peg_in_address)) return SendOutcome(CreationFailed);
            destination = DestinationAddr(peg_in_address);
        } else {
            // A peg-out spends MWEB coins out to the transparent chain.
            if (recipient.pegKind == RecipientPegKind::PegOut) control.exclude_canonical = true;
            destination = DestinationAddr(StringToDestination(recipient.address.toStdString()));
        }
        wallet_recipients.push_back(wallet::CRecipient{destination, recipient.amount, recipient.subtractFee});
        total += recipient.amount;
    }
    // The set keeps distinct address texts: three recipients with two different addresses give 2 <
    // 3 and are refused.
    if (static_cast<int>(addresses.size()) < counted) return SendOutcome(RepeatedAddress);

    // Uses the narrowed control, so a peg-in is measured against transparent coins alone and a
    // peg-out against MWEB coins alone. A total equal to the balance passes here, since the fee
    // may come out of the amounts.
    const CAmount balance = m_wallet->spendableBalance(control);
    if (balance < total) return SendOutcome(ExceedsBalance);

    int change_position = -1;
    CAmount fee = 0;
    bilingual_str error;
    send.transactionRef() = m_wallet->assembleTransaction(wallet_recipients, control,
                                                          /*sign=*/!m_wallet->hasPrivateKeysDisabled(),
                                                          change_position, fee, error);
    send.setFeeAmount(fee);
    const bool created = send.transactionRef() != nullptr;

    if (created && subtract_fee) send.takeAmountsFromTransaction(*m_wallet);
    if (!created) {
        // Tells a shortage caused by the fee from other failures. With a balance of 100, a total
        // of 98 and a fee of 5, the 103 needed is too much. When the fee is subtracted from the
        // amounts this does not apply, and the wallet's own error text is shown.
        if (!subtract_fee && total + fee > balance) return SendOutcome(ExceedsBalanceWithFee);
        Q_EMIT message(tr("Send Coins"), QString::fromStdString(error.translated), STYLE_ERROR);
        return SendOutcome(CreationFailed);
    }
    if (fee > m_wallet->maximumTxFee()) return SendOutcome(FeeTooHigh);
    return SendOutcome(Ok);
}

// Works on its own copy of the recipients, filling in the wallet's addresses for pegs. Returns
// null, with outcome untouched, when the wallet stays locked or an address cannot be had;
// otherwise outcome holds the result, which may be a failure. The scope lasts through prepareSend
// because signing happens there.
std::unique_ptr<PreparedSend> WalletModel::readySend(QList<SendCoinsRecipient> recipients,
                                                     const wallet::CoinSelectionControl& coin_control,
                                                     SendOutcome& outcome)
{
    const UnlockScope scope = beginUnlockScope();
    if (!scope.isValid()) return nullptr;

    for (SendCoinsRecipient& recipient : recipients) {
        if (recipient.pegKind == RecipientPegKind::PegIn) {
            StealthAddress address;
            if (!m_wallet->mwebAddressIndexOne(address)) return nullptr;
            recipient.address = TextFromUtf8(DestinationToString(address));
        } else if (recipient.pegKind == RecipientPegKind::PegOut) {
            CTxDestination dest;
            std::shared_ptr<ReserveDestination> reserved = m_wallet->reserveBech32Destination(dest);
            if (!reserved) return nullptr;
            recipient.address = TextFromUtf8(DestinationToString(dest));
            // Kept with the recipient so that the reservation lives as long as the prepared send;
            // commitSend passes it on to the wallet.
            recipient.reservedDestination = reserved;
        }
    }

    auto send = std::make_unique<PreparedSend>(recipients);
    outcome = prepareSend(*send, coin_control);
    return send;
}

SendConfirmation WalletModel::confirmationOf(const PreparedSend& send) const
{
    SendConfirmation confirmation;
    confirmation.recipients = send.recipientList();
    confirmation.several_wallets = severalWalletsLoaded();
    confirmation.wallet_name = walletNameText();
    confirmation.unsigned_proposal = m_wallet->hasPrivateKeysDisabled();
    confirmation.fee = send.feeAmount();
    confirmation.virtual_size = send.virtualSize();
    // Holds in both fee modes. Sending 10 with a fee of 1 gives 11; with the fee subtracted, the
    // recipient's amount has become 9 and the total is 10.
    confirmation.total = send.recipientsTotal() + send.feeAmount();
    if (send.transaction()) confirmation.kind = TransferKindOf(*send.transaction());
    return confirmation;
}

// Checks only that a transaction exists, so the outcome of the preparation must have been looked
// at before. If the commit fails, no address book entry is written and no coinsSent is emitted.
WalletModel::SendOutcome WalletModel::commitSend(PreparedSend& send)
{
    const QList<SendCoinsRecipient> recipients = send.recipientList();
    interfaces::WalletOrderForm order_form;
    // Raw pointers are enough here: the local copy of the recipients shares ownership of the
    // reservations until the function ends.
    std::vector<ReserveDestination*> reservations;
    for (const SendCoinsRecipient& recipient : recipients) {
        if (!recipient.message.isEmpty()) order_form.emplace_back("Message", recipient.message.toStdString());
        if (recipient.reservedDestination) reservations.push_back(recipient.reservedDestination.get());
    }

    const CTransactionRef tx = send.transactionRef();
    // Nothing was created for this send (its preparation failed or never ran).
    if (!tx) return SendOutcome(CreationFailed);
    std::string error;
    if (!m_wallet->commitAssembledTransaction(tx, {}, std::move(order_form), reservations, error)) {
        return SendOutcome(CommitFailed, QString::fromStdString(error));
    }

    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << *tx;
    const QByteArray transaction(reinterpret_cast<const char*>(stream.data()), static_cast<int>(stream.size()));

    for (const SendCoinsRecipient& recipient : recipients) {
        const CTxDestination dest = StringToDestination(recipient.address.toStdString());
        const std::string label = recipient.label.toStdString();
        std::string name;
        // A known address keeps its entry and is written again only if the label differs; an
        // unknown one is added as a sending address.
        if (m_wallet->findAddressBookEntry(dest, &name, nullptr, nullptr)) {
            if (name != label) m_wallet->storeAddressBookEntry(dest, label, "");
        } else {
            m_wallet->storeAddressBookEntry(dest, label, "send");
        }
        Q_EMIT coinsSent(this, recipient, transaction);
    }

    // Shows the new balances at once instead of at the next poll tick. The cached tip is not
    // touched, so the poll goes on as before.
    publishBalancesIfChanged(m_wallet->balanceSummary());
    return SendOutcome(Ok);
}

namespace {

/** The first error of a list, as the user reads it; empty for an empty list. */
QString FirstErrorText(const std::vector<bilingual_str>& errors)
{
    return errors.empty() ? QString() : QString::fromStdString(errors[0].translated);
}

void ShowFeeBumpError(const QString& text)
{
    QMessageBox::critical(nullptr, WalletModel::tr("Fee bump error"), text);
}

} // namespace

// Builds the replacement, asks the user, then signs and commits it. A wallet without private keys
// instead puts an unsigned PSBT on the clipboard; that path also returns true, but does not write
// new_txid. False covers both errors, which are shown here, and the user declining.
bool WalletModel::increaseTransactionFee(const uint256& txid, uint256& new_txid)
{
    wallet::CoinSelectionControl coin_control;
    coin_control.signal_rbf = true;
    std::vector<bilingual_str> errors;
    CAmount old_fee = 0;
    CAmount new_fee = 0;
    CMutableTransaction mtx;
    if (!m_wallet->buildFeeBump(txid, coin_control, errors, old_fee, new_fee, mtx)) {
        ShowFeeBumpError(tr("Increasing transaction fee failed") + "<br />(" + FirstErrorText(errors) + ")");
        return false;
    }

    const bool create_psbt = m_wallet->hasPrivateKeysDisabled();
    const int unit = m_options_model ? m_options_model->displayUnit() : MarluneUnits::WholeCoin;
    const auto amount = [unit](CAmount value) {
        return MarluneUnits::formatAmountHtml(unit, value, false, SeparatorStyle::Auto);
    };
    QString question = create_psbt ? tr("Do you want to draft a transaction with fee increase?")
                                   : tr("Do you want to increase the fee?");
    question.append("<br />");
    question.append("<table style=\"text-align: left;\">");
    question.append("<tr><td>" + tr("Current fee:") + "</td><td>" + amount(old_fee) + "</td></tr>");
    question.append("<tr><td>" + tr("Increase:") + "</td><td>" + amount(new_fee - old_fee) + "</td></tr>");
    question.append("<tr><td>" + tr("New fee:") + "</td><td>" + amount(new_fee) + "</td></tr></table>");

    SendConfirmationDialog confirmation(tr("Confirm fee bump"), question, QString(), QString(), 3, QString(), nullptr);
    if (confirmation.exec() != QMessageBox::Yes) return false;

    // Comes after the question, so a user who declines is not asked for the passphrase.
    const UnlockScope scope = beginUnlockScope();
    if (!scope.isValid()) return false;

    if (create_psbt) {
        PartiallySignedTransaction psbt(mtx);
        bool complete = false;
        const TransactionError result = m_wallet->completePartialTransaction(1, false, true, psbt, complete, nullptr);
        // The call is made without signing, so a result reported as complete is not the draft
        // expected here and counts as a failure.
        if (result != TransactionError::OK || complete) {
            ShowFeeBumpError(tr("Can't draft transaction."));
            return false;
        }
        CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        stream << psbt;
        GUIUtil::putOnClipboard(QString::fromStdString(Base64FromString(stream.str())));
        Q_EMIT message(tr("PSBT copied"), "Copied to clipboard", 0);
        return true;
    }

    if (!m_wallet->signFeeBump(mtx)) {
        ShowFeeBumpError(tr("Can't sign transaction."));
        return false;
    }
    if (!m_wallet->commitFeeBumpTransaction(txid, std::move(mtx), errors, new_txid)) {
        ShowFeeBumpError(tr("Could not commit transaction") + "<br />(" + FirstErrorText(errors) + ")");
        return false;
    }
    return true;
}
