// The wallet model over wallets of the in-process regtest node: balances by
// poll and after sends, a busy wallet lock, encryption state and unlock
// scopes, send preparation statuses and the commit of a send.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <key_io.h>
#include <qt/addresstablemodel.h>
#include <qt/clientmodel.h>
#include <qt/test/addresses.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/txwallets.h>
#include <qt/test/util.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <sync.h>
#include <test/util/forwarding_node.h>
#include <version.h>
#include <wallet/coincontrol.h>
#include <wallet/txrecord.h>
#include <wallet/wallet.h>

#include <mw/models/tx/KernelList.h>

#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WaitFor;

// The address text is stored unchecked, so a case can hand prepareSend a string that is no address
// at all. Label, message and reserved destination keep their defaults; a case that needs them sets
// them on the returned value.
SendCoinsRecipient Recipient(const std::string& address, CAmount amount, bool subtract_fee = false,
                             RecipientPegKind peg = RecipientPegKind::Ordinary)
{
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(address);
    recipient.amount = amount;
    recipient.subtractFee = subtract_fee;
    recipient.pegKind = peg;
    return recipient;
}

// Reads the first argument of the newest recorded signal. The spy must hold at least one: callers
// assert that first, or test for it earlier in the same condition, as the wait for the receiver's
// balance does.
interfaces::WalletBalances LastBalances(const QSignalSpy& spy)
{
    return spy.back().at(0).value<interfaces::WalletBalances>();
}

/** The regtest node with a client model over it, for the wallet models of a case. */
class QtWalletModel : public ::testing::Test
{
protected:
    // Takes the wallet handle over, so the caller's pointer is null afterwards; a test that still
    // needs the wallet keeps a reference from before the call or goes through walletInterface().
    // Models are locals of a test body and thus end before the fixture's client model.
    std::unique_ptr<WalletModel> Model(std::unique_ptr<interfaces::Wallet> wallet)
    {
        return std::make_unique<WalletModel>(std::move(wallet), client, nullptr);
    }
    /** A wallet with the rewards of the given number of matured blocks. */
    std::unique_ptr<interfaces::Wallet> Funded(const std::string& name, int blocks = 1)
    {
        std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet(name);
        regtest.Fund(*wallet, blocks);
        return wallet;
    }
    // Finds the payment by comparing output scripts, since the place of the change among the
    // outputs is not assumed. The first match counts. The result is -1 when no output pays the
    // address, which cannot be mistaken for an output of value zero.
    CAmount OutputValueTo(const CTransaction& tx, const std::string& address)
    {
        const CScript script = ScriptForDestination(StringToDestination(address));
        for (const CTxOut& out : tx.vout) {
            if (out.scriptPubKey == script) return out.nValue;
        }
        return -1;
    }

    // Declared before the client model, whose initializer already uses it.
    RegtestNode& regtest{RegtestNode::Get()};
    ClientModel client{regtest.node(), nullptr};
};

TEST_F(QtWalletModel, BalancesFollowMiningAndSends)
{
    std::unique_ptr<WalletModel> sender = Model(Funded("sender"));
    std::unique_ptr<WalletModel> receiver = Model(regtest.CreateWallet("receiver"));
    QSignalSpy sender_spy(sender.get(), &WalletModel::balanceChanged);
    QSignalSpy receiver_spy(receiver.get(), &WalletModel::balanceChanged);
    sender->startPollBalance();
    receiver->startPollBalance();

    // Reads arrive through the poll, so the test has to let events run until the first publication
    // is there.
    ASSERT_TRUE(WaitFor([&] { return !sender_spy.empty(); }));
    const interfaces::WalletBalances funded = LastBalances(sender_spy);
    EXPECT_GT(funded.trusted, 0);
    EXPECT_EQ(funded.trusted, sender->walletInterface().balanceSummary().trusted);
    EXPECT_EQ(funded.immature, 0);
    // Nothing mined to it yet: all zero, like the cache, so nothing is published.
    EXPECT_TRUE(receiver_spy.empty());

    const std::string address = regtest.NewAddress(receiver->walletInterface());
    PreparedSend send({Recipient(address, COIN)});
    ASSERT_EQ(sender->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    // Counted directly before the commit. The test runs no events of its own between the two
    // counts, so the extra publication comes from commitSend itself.
    const int published = sender_spy.size();
    ASSERT_EQ(sender->commitSend(send).status, WalletModel::Ok);
    // The commit publishes at once, without waiting for the next poll.
    ASSERT_EQ(sender_spy.size(), published + 1);
    const interfaces::WalletBalances sent = LastBalances(sender_spy);
    // The change may be counted as trusted or as pending, so the sum is compared. For example, 50
    // coins trusted, 1 coin sent and a fee of 0.001 must leave 48.999 over both fields.
    EXPECT_EQ(sent.trusted + sent.pending, funded.trusted - COIN - send.feeAmount());

    // The fee was paid on top, so the receiver ends with exactly one coin. The wait accepts
    // earlier publications in which the payment is not yet trusted.
    regtest.Mine(1);
    ASSERT_TRUE(WaitFor([&] { return !receiver_spy.empty() && LastBalances(receiver_spy).trusted == COIN; }));
}

TEST_F(QtWalletModel, OnlyAmountChangesArePublished)
{
    std::unique_ptr<WalletModel> model = Model(regtest.CreateWallet("publish"));
    QSignalSpy spy(model.get(), &WalletModel::balanceChanged);
    interfaces::WalletBalances balances;
    // The pointer to member lets one loop body change and compare a different amount for each row.
    struct Row {
        const char* name;
        CAmount interfaces::WalletBalances::*field;
    };
    // These are the amounts whose change must publish. The watch-only flag is left out on purpose
    // and checked after the loop, where the number of rows also serves as the number of
    // publications so far.
    const std::vector<Row> rows{
        {"trusted", &interfaces::WalletBalances::trusted},
        {"pending", &interfaces::WalletBalances::pending},
        {"immature", &interfaces::WalletBalances::immature},
        {"watch trusted", &interfaces::WalletBalances::watch_trusted},
        {"watch pending", &interfaces::WalletBalances::watch_pending},
        {"watch immature", &interfaces::WalletBalances::watch_immature},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The increments add up over the rows, so each step differs from the last published
        // balances in a single field: the first row publishes trusted 1, the second trusted 1 and
        // pending 1, and so on. A field missing from the comparison would fail its own row.
        balances.*r.field += 1;
        const int before = spy.size();
        model->publishBalancesIfChanged(balances);
        ASSERT_EQ(spy.size(), before + 1);
        EXPECT_EQ(LastBalances(spy).*r.field, balances.*r.field);
        // The same values again must be recognised as equal to what was just published.
        model->publishBalancesIfChanged(balances);
        EXPECT_EQ(spy.size(), before + 1);
    }

    // The watch-only flag alone neither publishes nor replaces the cache.
    interfaces::WalletBalances flagged = balances;
    flagged.has_watch_only = true;
    model->publishBalancesIfChanged(flagged);
    // Six rows gave six signals, and the flag adds none. Raising trusted by one afterwards gives
    // the seventh, which carries the flag along because the whole structure is published once an
    // amount differs.
    EXPECT_EQ(spy.size(), static_cast<int>(rows.size()));
    flagged.trusted += 1;
    model->publishBalancesIfChanged(flagged);
    ASSERT_EQ(spy.size(), static_cast<int>(rows.size()) + 1);
    EXPECT_TRUE(LastBalances(spy).has_watch_only);
}

TEST_F(QtWalletModel, TransactionNotificationsForceOneReadWithoutANewTip)
{
    std::unique_ptr<interfaces::Wallet> wallet = Funded("forced");
    // Taken while the handle is still here; the next statement moves it into the model.
    const std::string address = regtest.NewAddress(*wallet);
    std::unique_ptr<WalletModel> model = Model(std::move(wallet));
    QSignalSpy spy(model.get(), &WalletModel::balanceChanged);
    // The poll is driven by hand and startPollBalance is not called, so the test decides when a
    // tick happens.
    model->pollBalanceChanged();
    ASSERT_EQ(spy.size(), 1);
    // The tip has not moved: a tick reads nothing.
    model->pollBalanceChanged();
    EXPECT_EQ(spy.size(), 1);

    // A send to itself changes the amounts (the fee) without a block: only
    // the transaction notifications make the next tick read them.
    PreparedSend send({Recipient(address, COIN)});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    std::string error;
    // Committed through the wallet interface and not through commitSend, which publishes new
    // balances itself and would hide whether the notification has any effect.
    ASSERT_TRUE(model->walletInterface().commitAssembledTransaction(send.transactionRef(), {}, {}, {}, error)) << error;
    // The test has run no events since the commit, so the notification has not reached the model
    // and this tick still finds nothing to do.
    model->pollBalanceChanged();
    EXPECT_EQ(spy.size(), 1);
    // Waiting lets events run between the attempts. Once the notification is delivered, the next
    // tick reads the changed amounts and publishes the second time.
    ASSERT_TRUE(WaitFor([&] {
        model->pollBalanceChanged();
        return spy.size() == 2;
    }));
    const interfaces::WalletBalances after = LastBalances(spy);
    EXPECT_EQ(after.trusted + after.pending,
              model->walletInterface().balanceSummary().trusted + model->walletInterface().balanceSummary().pending);
}

/** Keeps the model's transaction callback to raise it at will, and counts the balance reads. */
class NotifyingWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    // A copy of the callback the model registered. A test calls it from a thread of its choice to
    // imitate a notification; it is empty until a model has been built over the wallet.
    TransactionChangedFn transaction_changed;
    // Atomic because the model's first read runs beside its setup while the test looks at the
    // count.
    std::atomic<int> balance_reads{0};

    std::unique_ptr<interfaces::Handler> handleTransactionChanged(TransactionChangedFn fn) override
    {
        // The callback is both kept and passed on, so genuine notifications of the wallet still
        // arrive next to the ones raised by hand.
        transaction_changed = fn;
        return ForwardingWallet::handleTransactionChanged(fn);
    }
    bool tryBalanceSummary(interfaces::WalletBalances& balances, uint256& block_hash) override
    {
        // Counted before forwarding, so an attempt that finds the wallet busy counts as a read
        // too.
        ++balance_reads;
        return ForwardingWallet::tryBalanceSummary(balances, block_hash);
    }
};

/** Counts the queued calls delivered to an object. */
class QueuedCalls : public QObject
{
public:
    int count{0};
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt delivers a queued signal or queued invocation as a MetaCall event. Returning false
        // lets the event go on to the object, so counting changes nothing about its handling.
        if (event->type() == QEvent::MetaCall) ++count;
        return false;
    }
};

// A block full of the wallet's transactions notifies once per transaction, from the node's thread: the GUI
// thread gets one update for the burst, the next tick one balance read, whatever the burst's size.
TEST_F(QtWalletModel, ABurstOfTransactionNotificationsCostsOneUpdateAndOneRead)
{
    auto handle = std::make_unique<NotifyingWallet>(Funded("burst"));
    // The model owns the wallet from the next line on. Moving the pointer does not move the
    // object, so this reference stays valid as long as the model lives.
    NotifyingWallet& wallet = *handle;
    std::unique_ptr<WalletModel> model = Model(std::move(handle));
    ASSERT_TRUE(wallet.transaction_changed);
    QSignalSpy spy(model.get(), &WalletModel::balanceChanged);
    // Delivers the calls still queued from setup before the filter is installed; otherwise they
    // would be counted with the first burst.
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    model->pollBalanceChanged();
    ASSERT_EQ(spy.size(), 1);
    // The read begun at construction and the poll above share one read, which gives the loop a
    // known starting point.
    ASSERT_EQ(wallet.balance_reads, 1);
    QueuedCalls calls;
    model->installEventFilter(&calls);

    // A burst of 1000 and one of a single notification must cost the same. The second pass also
    // shows that the merging starts afresh after a delivery: if the pending mark stayed set, the
    // lone notification would queue nothing and the count would be 0.
    for (const int burst : {1000, 1}) {
        SCOPED_TRACE(burst);
        calls.count = 0;
        std::thread node_thread([&] {
            for (int i = 0; i < burst; ++i) wallet.transaction_changed(uint256::ONE, wallet::CT_UPDATED);
        });
        // Joined before any event is delivered. If the GUI thread processed events during the
        // burst, an update could be handled halfway and a second one queued, and the count of one
        // would no longer hold.
        node_thread.join();
        const int reads = wallet.balance_reads;
        // Restricted to this model and to queued calls, so no timer or other object can add a read
        // between the two counts.
        QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
        EXPECT_EQ(calls.count, 1);
        model->pollBalanceChanged();
        EXPECT_EQ(wallet.balance_reads, reads + 1);
        // Read once: the next tick at the same tip reads nothing.
        model->pollBalanceChanged();
        EXPECT_EQ(wallet.balance_reads, reads + 1);
    }
    // Unchanged amounts publish nothing.
    EXPECT_EQ(spy.size(), 1);
    model->removeEventFilter(&calls);
}

// The pages of a wallet ask for its balances as they open: on a large wallet each read walks every record, so
// they share one until the tip moves or a transaction changes, and the poll after them reads nothing more.
/** Counts the balance reads, each of which waits for a lock that the wallet's own work holds for a moment. */
class PatientWallet : public NotifyingWallet
{
public:
    using NotifyingWallet::NotifyingWallet;
    // Goes straight to ForwardingWallet: the version in NotifyingWallet would add to the count on
    // every retry, while here one request counts once however long it waits for the lock. The
    // result is false when the wait runs out.
    bool tryBalanceSummary(interfaces::WalletBalances& balances, uint256& block_hash) override
    {
        ++balance_reads;
        return WaitFor([&] { return ForwardingWallet::tryBalanceSummary(balances, block_hash); });
    }
};

TEST_F(QtWalletModel, PagesOpeningTogetherShareOneBalanceRead)
{
    auto handle = std::make_unique<PatientWallet>(Funded("shared"));
    PatientWallet& wallet = *handle;
    std::unique_ptr<WalletModel> model = Model(std::move(handle));
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    QSignalSpy spy(model.get(), &WalletModel::balanceChanged);

    // Asking for the balances publishes them as well: after this call there has been one read and
    // one signal. The second request and the poll below must leave both counts as they are.
    const interfaces::WalletBalances first = model->currentBalances();
    EXPECT_GT(first.trusted, 0);
    EXPECT_EQ(wallet.balance_reads, 1);
    EXPECT_EQ(spy.size(), 1);
    EXPECT_EQ(model->currentBalances().trusted, first.trusted);
    model->pollBalanceChanged();
    EXPECT_EQ(wallet.balance_reads, 1);
    EXPECT_EQ(spy.size(), 1);

    // A changed transaction: the next page to ask reads again, and every page hears of a change.
    const std::string address = regtest.NewAddress(wallet);
    PreparedSend send({Recipient(address, COIN)});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    std::string error;
    ASSERT_TRUE(wallet.commitAssembledTransaction(send.transactionRef(), {}, {}, {}, error)) << error;
    // Raised by hand so that the model learns of the change at this point, not whenever the
    // wallet's own notification gets through. The next line delivers what the notification queued.
    wallet.transaction_changed(send.transactionRef()->GetHash(), wallet::CT_NEW);
    QCoreApplication::sendPostedEvents(model.get(), QEvent::MetaCall);
    const interfaces::WalletBalances after = model->currentBalances();
    EXPECT_EQ(wallet.balance_reads, 2);
    const interfaces::WalletBalances direct = wallet.balanceSummary();
    EXPECT_EQ(after.trusted + after.pending, direct.trusted + direct.pending);
    // The wallet paid itself, so the total falls by the fee and nothing else. That small
    // difference is what makes the second publication below necessary.
    EXPECT_LT(after.trusted + after.pending, first.trusted + first.pending);
    EXPECT_EQ(spy.size(), 2);
    // The read made for the page also serves the poll: the count stays at 2.
    model->pollBalanceChanged();
    EXPECT_EQ(wallet.balance_reads, 2);
}

// The first balance read runs beside the model's setup: a transaction changed or a tip moved on before a page asks
// makes the page read again (the first read may predate either).
TEST_F(QtWalletModel, FirstBalanceReadIsDroppedAfterATransactionChange)
{
    // Each change gets the wallet and the model, since one case calls the model directly, one
    // raises the wallet's callback and one moves the chain without using either as its trigger.
    struct Case {
        const char* what;
        std::function<void(NotifyingWallet&, WalletModel&)> change;
    };
    // The second case delivers no events after raising the callback, so the model has to notice a
    // change whose queued update has not been handled yet. The first has the update handled, and
    // the third changes no transaction of the wallet at all.
    const Case cases[] = {
        {"a change handled", [](NotifyingWallet&, WalletModel& model) { model.updateTransaction(); }},
        {"a change still on its way",
         [](NotifyingWallet& wallet, WalletModel&) { wallet.transaction_changed(uint256::ONE, wallet::CT_UPDATED); }},
        {"a block paying elsewhere", [this](NotifyingWallet& wallet, WalletModel&) {
             regtest.Mine(1);
             // Mining returns before everyone has seen the block. The test waits for the wallet
             // and then for the client model's cached tip, so that the balances are asked for with
             // both at the new block.
             ASSERT_TRUE(regtest.WaitForWalletSync(wallet));
             ASSERT_TRUE(WaitFor([&] { return client.cachedTipHash() == regtest.node().tipBlockHash(); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The position of the case in the array gives every wallet a name of its own:
        // first_read_0, first_read_1 and first_read_2.
        auto handle = std::make_unique<NotifyingWallet>(Funded(std::string("first_read_") + std::to_string(&c - cases)));
        NotifyingWallet& wallet = *handle;
        std::unique_ptr<WalletModel> model = Model(std::move(handle));
        // Changed once the first read has begun: it then reads the state before, or finds the wallet busy.
        ASSERT_TRUE(WaitFor([&] { return wallet.balance_reads == 1; }));
        c.change(wallet, *model);
        // Taken after the change, because waiting for the block lets events run and the model may
        // read during that time. What matters is that the page's request adds exactly one more.
        const int reads = wallet.balance_reads;
        const interfaces::WalletBalances shown = model->currentBalances();
        EXPECT_EQ(wallet.balance_reads, reads + 1);
        EXPECT_EQ(shown.trusted, wallet.balanceSummary().trusted);
        EXPECT_GT(shown.trusted, 0);
    }
}

/** Holds the first balance read until the model lets its unload handler go, as its destruction begins. */
class HeldBalanceWallet : public NotifyingWallet
{
public:
    // The flag is kept by reference and written by the destructor, so it must outlive the wallet.
    // The test declares it before the model for that reason.
    HeldBalanceWallet(std::unique_ptr<interfaces::Wallet> wallet, std::atomic<bool>& ended_while_reading)
        : NotifyingWallet(std::move(wallet)), m_ended_while_reading(ended_while_reading)
    {
    }
    // Records whether a read was still inside the wallet at the moment it was destroyed.
    ~HeldBalanceWallet() override { m_ended_while_reading = reading.load(); }
    std::atomic<bool> reading{false};

    bool tryBalanceSummary(interfaces::WalletBalances& balances, uint256& block_hash) override
    {
        // Set before blocking, so the test can tell that the read has begun, and cleared only
        // after the real read returned. The wait blocks until the unload handler is let go; reads
        // after that pass straight through.
        reading = true;
        m_released.wait();
        const bool read = NotifyingWallet::tryBalanceSummary(balances, block_hash);
        reading = false;
        return read;
    }
    std::unique_ptr<interfaces::Handler> handleUnloading(UnloadFn fn) override
    {
        // Held by shared_ptr because the cleanup lambda must be copyable, which a captured
        // unique_ptr would prevent.
        std::shared_ptr<interfaces::Handler> inner = ForwardingWallet::handleUnloading(std::move(fn));
        return interfaces::MakeCleanupHandler([this, inner] {
            // The real handler is disconnected first, then the held read may go on. The promise
            // can be fulfilled once; a second handler from the same wallet would throw here when
            // it is cleaned up.
            inner->disconnect();
            m_release.set_value();
        });
    }

private:
    std::atomic<bool>& m_ended_while_reading;
    std::promise<void> m_release;
    // Built from the promise above it, so the two members must stay in this order.
    std::shared_future<void> m_released{m_release.get_future()};
};

// A model closed while its first balance read is still running lets the wallet go only after the read.
TEST_F(QtWalletModel, ModelClosedDuringTheFirstBalanceReadOutlivesIt)
{
    // Starts as true, so the final check also fails if the wallet is not destroyed by the time the
    // model's destruction returns. Only the wallet's destructor can turn it to false.
    std::atomic<bool> ended_while_reading{true};
    auto handle = std::make_unique<HeldBalanceWallet>(Funded("closed_reading"), ended_while_reading);
    HeldBalanceWallet& wallet = *handle;
    std::unique_ptr<WalletModel> model = Model(std::move(handle));
    // Without this wait the model could be closed before the read entered the wallet, and the
    // overlap would not be tested.
    ASSERT_TRUE(WaitFor([&] { return wallet.reading.load(); }));
    // Destroying the model lets the unload handler go, which releases the read on its other
    // thread. The model must then wait for that read to end before it drops the wallet.
    model.reset();
    EXPECT_FALSE(ended_while_reading);
}

TEST_F(QtWalletModel, WalletSignalsFromOtherThreadsArriveOnTheGuiThread)
{
    std::unique_ptr<WalletModel> model = Model(regtest.CreateWallet("threads"));
    QThread* gui = QThread::currentThread();
    std::vector<QThread*> seen;
    // Connected without a receiver object, so the lambda runs on whichever thread emits the
    // signal. That is what makes the recorded thread meaningful.
    QObject::connect(model.get(), &WalletModel::unload, [&] { seen.push_back(QThread::currentThread()); });

    // Unloading waits until every holder has let the wallet go, as the
    // controller does when the model announces the unload.
    std::thread worker([&] {
        UniValue params(UniValue::VARR);
        params.push_back("threads");
        regtest.Rpc("unloadwallet", params);
    });
    ASSERT_TRUE(WaitFor([&] { return !seen.empty(); }));
    // The order matters: the command returns only after the model has let the wallet go, so
    // joining the worker first would block this thread for good.
    model.reset();
    worker.join();
    // Compared as a whole list, which checks the thread and also that the unload was announced
    // once.
    EXPECT_EQ(seen, std::vector<QThread*>{gui});
    EXPECT_TRUE(regtest.walletClient().loadedWallets().empty());
}

TEST_F(QtWalletModel, BusyWalletLockLeavesThePollAndTheEventLoopAlone)
{
    std::unique_ptr<interfaces::Wallet> wallet = Funded("busy");
    // Taken before the handle moves into the model, which keeps the wallet alive while the other
    // thread holds its mutex.
    wallet::CWallet& held = *wallet->walletObject();
    std::unique_ptr<WalletModel> model = Model(std::move(wallet));
    QSignalSpy spy(model.get(), &WalletModel::balanceChanged);

    // Two promises order the threads: the first tells this thread that the mutex is held, the
    // second tells the holder to leave its scope and so free it.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        LOCK(held.m_wallet_mutex);
        locked.set_value();
        release.get_future().wait();
    });
    // Polling before this point could read the balances while the lock is still free.
    locked.get_future().wait();

    model->startPollBalance();
    // A read begun at construction may already have succeeded. Reporting a changed transaction
    // makes that result stale, so the tick has to try the held lock.
    model->updateTransaction();
    model->pollBalanceChanged();
    // Ticks keep coming and other events are delivered while the lock is held.
    bool delivered = false;
    // The timer can fire only if the event loop keeps turning. A poll that blocked on the mutex
    // would stop this thread, which is also the one that releases the holder further down.
    QTimer::singleShot(600, [&] { delivered = true; });
    EXPECT_TRUE(WaitFor([&] { return delivered; }));
    EXPECT_TRUE(spy.empty());

    release.set_value();
    holder.join();
    // No new transaction or block is needed: a later tick repeats the read that failed before and
    // publishes it.
    ASSERT_TRUE(WaitFor([&] { return !spy.empty(); }));
    EXPECT_GT(LastBalances(spy).trusted, 0);
}

TEST_F(QtWalletModel, OnlyEncryptedWalletsSignalStatusChanges)
{
    std::unique_ptr<WalletModel> plain = Model(regtest.CreateWallet("plain"));
    QSignalSpy plain_spy(plain.get(), &WalletModel::encryptionStatusChanged);
    // Called directly, so the absence of a signal is decided at once and needs no waiting.
    plain->updateStatus();
    EXPECT_EQ(plain->encryptionState(), WalletModel::Unencrypted);
    EXPECT_TRUE(plain_spy.empty());

    const SecureString passphrase("pass");
    std::unique_ptr<WalletModel> encrypted = Model(regtest.CreateWallet("encrypted", passphrase));
    QSignalSpy spy(encrypted.get(), &WalletModel::encryptionStatusChanged);
    EXPECT_EQ(encrypted->encryptionState(), WalletModel::Locked);
    ASSERT_TRUE(encrypted->setLockState(false, passphrase));
    // The signal follows the wallet's own status notification and may come later than the return
    // of setLockState. The count is a lower bound, and the exact comparison below starts from a
    // fresh value.
    ASSERT_TRUE(WaitFor([&] { return spy.size() >= 1; }));
    EXPECT_EQ(encrypted->encryptionState(), WalletModel::Unlocked);
    // Every status notification of an encrypted wallet counts, also one that changes nothing.
    const int before = spy.size();
    encrypted->updateStatus();
    EXPECT_EQ(spy.size(), before + 1);
    ASSERT_TRUE(encrypted->setLockState(true));
    EXPECT_EQ(encrypted->encryptionState(), WalletModel::Locked);
}

TEST_F(QtWalletModel, UnlockScopeRelocksOnlyWhatItUnlocked)
{
    const SecureString passphrase("pass");
    // The first flags set up the wallet and the behaviour of the user; valid and inside are
    // expected while the scope lives, after is expected once it has ended.
    struct Row {
        const char* name;
        bool encrypted;
        bool unlocked_before;
        bool user_unlocks;
        bool valid;
        WalletModel::EncryptionState inside;
        WalletModel::EncryptionState after;
    };
    // The rows differ in who unlocked. A scope that caused the unlock returns the wallet to
    // Locked, whereas one that found it Unlocked leaves it so. A cancelled request gives an
    // invalid scope with nothing to undo.
    const std::vector<Row> rows{
        {"unencrypted", false, false, false, true, WalletModel::Unencrypted, WalletModel::Unencrypted},
        {"locked, user unlocks", true, false, true, true, WalletModel::Unlocked, WalletModel::Locked},
        {"locked, user cancels", true, false, false, false, WalletModel::Locked, WalletModel::Locked},
        {"already unlocked", true, true, false, true, WalletModel::Unlocked, WalletModel::Unlocked},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::unique_ptr<WalletModel> model =
            Model(regtest.CreateWallet(std::string("scope ") + r.name, r.encrypted ? passphrase : SecureString()));
        if (r.unlocked_before) {
            ASSERT_TRUE(model->setLockState(false, passphrase));
        }
        int asked = 0;
        // Plays the passphrase dialog. The unlock has to happen while the signal is being handled,
        // because beginUnlockScope decides on validity when the emission returns.
        QObject::connect(model.get(), &WalletModel::requireUnlock, [&] {
            ++asked;
            if (r.user_unlocks) model->setLockState(false, passphrase);
        });
        {
            // Lives in a block of its own so that its end, and with it any relocking, comes before
            // the state is checked below.
            WalletModel::UnlockScope scope = model->beginUnlockScope();
            EXPECT_EQ(scope.isValid(), r.valid);
            EXPECT_EQ(model->encryptionState(), r.inside);
        }
        // One request is expected for the two rows that start locked, none for the unencrypted
        // wallet and none for the one unlocked beforehand.
        EXPECT_EQ(asked, r.encrypted && !r.unlocked_before ? 1 : 0);
        EXPECT_EQ(model->encryptionState(), r.after);
    }
}

TEST_F(QtWalletModel, CopiedUnlockScopeRelocksOnceWhenTheLastHolderEnds)
{
    const SecureString passphrase("pass");
    std::unique_ptr<WalletModel> model = Model(regtest.CreateWallet("copied", passphrase));
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&] { model->setLockState(false, passphrase); });
    {
        // Declared outside the inner block so that the copy outlives the scope it was made from.
        std::unique_ptr<WalletModel::UnlockScope> outer;
        {
            WalletModel::UnlockScope first = model->beginUnlockScope();
            ASSERT_TRUE(first.isValid());
            outer = std::make_unique<WalletModel::UnlockScope>(first);
        }
        // The first holder gave its duty to the copy.
        EXPECT_EQ(model->encryptionState(), WalletModel::Unlocked);
        // The duty to relock moves on again. Destroying the emptied scope on the next line must
        // not lock the wallet, since the moved one is still in use.
        WalletModel::UnlockScope moved = std::move(*outer);
        outer.reset();
        EXPECT_EQ(model->encryptionState(), WalletModel::Unlocked);
        EXPECT_TRUE(moved.isValid());
    }
    EXPECT_EQ(model->encryptionState(), WalletModel::Locked);
}

TEST_F(QtWalletModel, PrepareSendStatuses)
{
    std::unique_ptr<interfaces::Wallet> real = Funded("prepare");
    // Built over a reference to the real wallet, not its ownership. The real wallet is declared
    // first and so is destroyed after the model and its forwarding handle.
    auto forwarding = std::make_unique<interfaces::ForwardingWallet>(*real);
    interfaces::ForwardingWallet& wallet = *forwarding;
    std::unique_ptr<WalletModel> model = Model(std::move(forwarding));
    QSignalSpy messages(model.get(), &WalletModel::message);
    // A failed creation reports a fee, as a wallet that estimated one before it failed does.
    wallet.fee_on_failure = 1000;

    const CAmount balance = wallet.spendableBalance(wallet::CoinSelectionControl());
    ASSERT_GT(balance, 2 * COIN);
    const std::string a = qt_test::RegtestBech32();
    const std::string b = qt_test::RegtestBase58();
    // created tells whether a transaction must exist afterwards, message whether the model must
    // report the failure through its message signal.
    struct Row {
        const char* name;
        std::vector<SendCoinsRecipient> recipients;
        WalletModel::SendStatus status;
        bool created;
        bool message;
    };
    // The rows fix the order of the checks. With a failed-creation fee of 1000, paying the whole
    // balance B needs B + 1000 and is reported as lacking the fee, while a dust payment of 1 needs
    // 1001, which the balance covers, so the creation itself failed. In the last row 1 + (B - 1)
    // is again B, but a recipient bears the fee, so the fee is not blamed.
    const std::vector<Row> rows{
        {"no recipients", {}, WalletModel::Ok, false, false},
        {"one recipient", {Recipient(a, COIN)}, WalletModel::Ok, true, false},
        {"bad address", {Recipient("not an address", COIN)}, WalletModel::BadAddress, false, false},
        {"address checked before amount", {Recipient("not an address", 0)}, WalletModel::BadAddress, false, false},
        {"zero amount", {Recipient(a, 0)}, WalletModel::BadAmount, false, false},
        {"negative amount", {Recipient(a, -COIN)}, WalletModel::BadAmount, false, false},
        {"earlier recipient decides", {Recipient(a, 0), Recipient("not an address", COIN)}, WalletModel::BadAmount,
         false, false},
        {"repeated address before balance", {Recipient(a, balance), Recipient(a, balance)},
         WalletModel::RepeatedAddress, false, false},
        {"exceeds balance", {Recipient(a, balance + 1)}, WalletModel::ExceedsBalance, false, false},
        {"whole balance leaves no fee", {Recipient(a, balance)}, WalletModel::ExceedsBalanceWithFee, false, false},
        {"whole balance less the fee", {Recipient(a, balance, true)}, WalletModel::Ok, true, false},
        {"dust output", {Recipient(a, 1)}, WalletModel::CreationFailed, false, true},
        {"subtracting, a failure is never for the fee", {Recipient(a, 1, true), Recipient(b, balance - 1)},
         WalletModel::CreationFailed, false, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        messages.clear();
        PreparedSend send(QList<SendCoinsRecipient>(r.recipients.begin(), r.recipients.end()));
        const WalletModel::SendOutcome outcome = model->prepareSend(send, wallet::CoinSelectionControl());
        EXPECT_EQ(outcome.status, r.status);
        EXPECT_TRUE(outcome.detail.isEmpty());
        EXPECT_EQ(send.transactionRef() != nullptr, r.created);
        // An assertion, because the lines below index the first message.
        ASSERT_EQ(messages.size(), r.message ? 1 : 0);
        if (r.message) {
            EXPECT_EQ(messages[0].at(0).toString(), QString("Send Coins"));
            EXPECT_FALSE(messages[0].at(1).toString().isEmpty());
            EXPECT_EQ(messages[0].at(2).toUInt(), 0x10000402u);
        }
        if (r.status == WalletModel::ExceedsBalanceWithFee) {
            // The fee of the failed attempt is handed back in the send, so the caller can still
            // show what was missing.
            EXPECT_EQ(send.feeAmount(), 1000);
        }
    }

    // The wallet's maximum total fee: equal passes, one tovrani less refuses.
    messages.clear();
    PreparedSend send({Recipient(a, COIN)});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    const CAmount fee = send.feeAmount();
    ASSERT_GT(fee, 0);
    EXPECT_GT(send.virtualSize(), 0);
    // The boundary is tested with the fee of the first preparation: a limit equal to the fee
    // passes and a limit one below it gives FeeTooHigh. This relies on the same recipient and
    // coins giving the same fee each time.
    wallet.max_tx_fee = fee;
    EXPECT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    wallet.max_tx_fee = fee - 1;
    EXPECT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::FeeTooHigh);
    EXPECT_TRUE(messages.empty());
}

TEST_F(QtWalletModel, SubtractFeeRewritesEachRecipientsAmount)
{
    std::unique_ptr<WalletModel> model = Model(Funded("subtract"));
    const std::string a = qt_test::RegtestBech32();
    const std::string b = qt_test::RegtestBase58();
    PreparedSend send({Recipient(a, COIN, true), Recipient(b, 2 * COIN, true)});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    // Refers into the transaction held by the send, so the send must not be prepared again while
    // this is in use.
    const CTransaction& tx = *send.transactionRef();
    ASSERT_EQ(tx.vout.size(), 3u) << "two payments and the change";
    const QList<SendCoinsRecipient> rewritten = send.recipientList();
    EXPECT_EQ(rewritten[0].amount, OutputValueTo(tx, a));
    EXPECT_EQ(rewritten[1].amount, OutputValueTo(tx, b));
    EXPECT_LT(rewritten[0].amount, COIN);
    // Both recipients bear the fee, so what they receive and the fee together are the 3 coins
    // asked for. The expectation holds however the fee is split between them.
    EXPECT_EQ(send.recipientsTotal(), 3 * COIN - send.feeAmount());
}

TEST_F(QtWalletModel, PegsChooseTheirCoins)
{
    regtest.ActivateMweb();
    std::unique_ptr<WalletModel> model = Model(Funded("pegs"));
    interfaces::Wallet& wallet = model->walletInterface();
    const std::string transparent = qt_test::RegtestBech32();

    // Only transparent coins: a peg-out finds nothing to spend.
    {
        // The wallet has enough in transparent coins, yet the answer is ExceedsBalance, because
        // the balance is measured over the coins this kind of send may spend.
        PreparedSend send({Recipient(transparent, COIN, false, RecipientPegKind::PegOut)});
        EXPECT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::ExceedsBalance);
    }

    // A peg-in pays the wallet's own peg-in address, whatever the address text says.
    PreparedSend peg_in({Recipient(transparent, 10 * COIN, false, RecipientPegKind::PegIn)});
    ASSERT_EQ(model->prepareSend(peg_in, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    const CTransaction& peg_in_tx = *peg_in.transactionRef();
    // -1 means that no output pays the address typed for the recipient.
    EXPECT_EQ(OutputValueTo(peg_in_tx, transparent), -1);
    bool pegs_in = false;
    // Checks every output, since the position of the peg-in output is not assumed.
    for (const CTxOut& out : peg_in_tx.vout) pegs_in |= ScriptIsPegIn(out.scriptPubKey);
    EXPECT_TRUE(pegs_in);
    ASSERT_TRUE(peg_in_tx.HasMWEBTransaction());
    EXPECT_TRUE(peg_in_tx.mweb_transaction->GetInputs().empty()) << "a peg-in spends no MWEB coins";
    ASSERT_EQ(model->commitSend(peg_in).status, WalletModel::Ok);
    // Confirms the peg-in so that its coins can be spent by the peg-out below; the wallet must
    // have processed the block before its balance is asked.
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(wallet));

    wallet::CoinSelectionControl mweb_only;
    mweb_only.exclude_canonical = true;
    // A lower bound, because more than the amount sent may have ended up on the MWEB side.
    ASSERT_GE(wallet.spendableBalance(mweb_only), 10 * COIN);

    // The MWEB coins do not count for a peg-in.
    wallet::CoinSelectionControl transparent_only;
    transparent_only.exclude_mweb = true;
    // One coin more than this is requested below. Together with the 10 or more MWEB coins the
    // wallet could cover it, so the refusal shows that those coins were left out.
    const CAmount transparent_balance = wallet.spendableBalance(transparent_only);
    {
        PreparedSend send({Recipient(transparent, transparent_balance + COIN, false, RecipientPegKind::PegIn)});
        EXPECT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::ExceedsBalance);
    }

    // A peg-out spends MWEB coins only and pays the transparent address through its kernel.
    PreparedSend peg_out({Recipient(transparent, COIN, false, RecipientPegKind::PegOut)});
    ASSERT_EQ(model->prepareSend(peg_out, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    const CTransaction& peg_out_tx = *peg_out.transactionRef();
    // No transparent inputs: whatever funds this transaction comes from the MWEB side.
    EXPECT_TRUE(peg_out_tx.vin.empty());
    ASSERT_TRUE(peg_out_tx.HasMWEBTransaction());
    const std::vector<PegOutCoin> pegouts = CollectKernelPegOuts(peg_out_tx.mweb_transaction->GetKernels());
    ASSERT_EQ(pegouts.size(), 1u);
    EXPECT_EQ(pegouts[0].GetAmount(), COIN);
    EXPECT_EQ(pegouts[0].GetScriptPubKey(), ScriptForDestination(StringToDestination(transparent)));
}

// Readying a send for its confirmation: the wallet is unlocked for it and locked again, a peg recipient is
// given its destination, and nothing is prepared when the unlock or a peg-out reservation fails.
TEST_F(QtWalletModel, ReadySendGivesPegsTheirDestinationsWhileUnlocked)
{
    regtest.ActivateMweb();
    const SecureString passphrase("ready");
    // Created with a passphrase and thus locked, so every row below has to ask for the unlock.
    std::unique_ptr<interfaces::Wallet> real = regtest.CreateWallet("ready", passphrase);
    regtest.Fund(*real, 2);
    auto forwarding = std::make_unique<interfaces::ForwardingWallet>(*real);
    interfaces::ForwardingWallet& wallet = *forwarding;
    std::unique_ptr<WalletModel> model = Model(std::move(forwarding));
    bool user_unlocks = true;
    int asked = 0;
    QObject::connect(model.get(), &WalletModel::requireUnlock, [&] {
        ++asked;
        if (user_unlocks) model->setLockState(false, passphrase);
    });
    int reservations = 0;
    bool refuse_reservation = false;
    // Replaces the reservation so that it can be counted and refused; otherwise it is passed to
    // the real wallet. Attempts count before the refusal, which is why the failing row expects 1.
    wallet.reserve_bech32_destination = [&](CTxDestination& dest) -> std::shared_ptr<ReserveDestination> {
        ++reservations;
        if (refuse_reservation) return nullptr;
        return wallet.real().reserveBech32Destination(dest);
    };
    const std::string paid = qt_test::RegtestBech32();
    const wallet::CoinSelectionControl control;

    // readied means that a send is returned, not that it has a transaction: the peg-out row is
    // readied and still ends with ExceedsBalance.
    struct Row {
        const char* name;
        bool user_unlocks;
        bool refuse_reservation;
        RecipientPegKind peg;
        bool readied;
        int reservations;
    };
    // A cancelled unlock must stop before the reservation, hence 0 there. Of the rows that go on,
    // the peg-out ones reserve an address and the others do not.
    const std::vector<Row> rows{
        {"the user cancels the unlock", false, false, RecipientPegKind::PegOut, false, 0},
        {"the peg-out reservation fails", true, true, RecipientPegKind::PegOut, false, 1},
        {"a peg-out", true, false, RecipientPegKind::PegOut, true, 1},
        {"a peg-in", true, false, RecipientPegKind::PegIn, true, 0},
        {"an ordinary recipient", true, false, RecipientPegKind::Ordinary, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        user_unlocks = r.user_unlocks;
        refuse_reservation = r.refuse_reservation;
        asked = 0;
        reservations = 0;
        WalletModel::SendOutcome outcome(WalletModel::CreationFailed);
        const std::unique_ptr<PreparedSend> send =
            model->readySend({Recipient(paid, COIN, false, r.peg)}, control, outcome);
        // One request in every row, because each row leaves the wallet locked for the next.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(reservations, r.reservations);
        EXPECT_EQ(model->encryptionState(), WalletModel::Locked) << "locked again";
        ASSERT_EQ(send != nullptr, r.readied);
        // For the rows that are not readied there is no recipient to look at.
        if (!send) continue;
        const SendCoinsRecipient recipient = send->recipientList().at(0);
        const CTxDestination dest = StringToDestination(recipient.address.toStdString());
        switch (r.peg) {
        case RecipientPegKind::PegOut:
            // The wallet's own transparent address; the funded wallet has no MWEB coins to peg out.
            EXPECT_TRUE(model->isSpendableDestination(dest)) << recipient.address.toStdString();
            EXPECT_TRUE(recipient.reservedDestination);
            EXPECT_EQ(outcome.status, WalletModel::ExceedsBalance);
            break;
        case RecipientPegKind::PegIn: {
            // The wallet was locked again by readySend, so the test unlocks it to fetch the
            // address for comparison. It has to lock it afterwards, or the next row would not be
            // asked to unlock.
            ASSERT_TRUE(model->setLockState(false, passphrase));
            StealthAddress peg_in;
            ASSERT_TRUE(model->pegInAddress(peg_in));
            ASSERT_TRUE(model->setLockState(true));
            EXPECT_EQ(recipient.address.toStdString(), DestinationToString(peg_in));
            EXPECT_EQ(outcome.status, WalletModel::Ok);
            break;
        }
        case RecipientPegKind::Ordinary:
            EXPECT_EQ(recipient.address.toStdString(), paid);
            EXPECT_FALSE(recipient.reservedDestination);
            EXPECT_EQ(outcome.status, WalletModel::Ok);
            break;
        }
        // The pointer to the transaction and the status must agree: a send that stopped at the
        // balance check carries its recipients but no transaction.
        EXPECT_EQ(send->transactionRef() != nullptr, outcome.status == WalletModel::Ok);
    }
}

TEST_F(QtWalletModel, ConfirmationOfAPreparedSend)
{
    std::unique_ptr<WalletModel> model = Model(Funded("confirmed"));
    SendCoinsRecipient labelled = Recipient(qt_test::RegtestBech32(), COIN);
    labelled.label = "Rent";
    const SendCoinsRecipient plain = Recipient(qt_test::RegtestBase58(), 2 * COIN);
    PreparedSend send({labelled, plain});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);

    const SendConfirmation confirmation = model->confirmationOf(send);
    ASSERT_EQ(confirmation.recipients.size(), 2);
    EXPECT_EQ(confirmation.recipients[0].label, "Rent");
    EXPECT_EQ(confirmation.recipients[0].address, labelled.address);
    EXPECT_EQ(confirmation.recipients[1].amount, 2 * COIN);
    EXPECT_GT(confirmation.fee, 0);
    EXPECT_EQ(confirmation.fee, send.feeAmount());
    EXPECT_EQ(confirmation.virtual_size, send.virtualSize());
    // The two payments of 1 and 2 coins plus the fee, which is added because neither recipient
    // bears it.
    EXPECT_EQ(confirmation.total, 3 * COIN + confirmation.fee);
    EXPECT_FALSE(confirmation.unsigned_proposal);
    EXPECT_EQ(confirmation.several_wallets, model->severalWalletsLoaded());
    EXPECT_EQ(confirmation.wallet_name, "confirmed");

    // A wallet without private keys drafts a proposal; with no transaction there is no fee or size.
    std::unique_ptr<WalletModel> watch_only =
        Model(regtest.CreateWallet("confirmed watch", {}, wallet::WALLET_FLAG_DISABLE_PRIVATE_KEYS));
    // This send was not passed to prepareSend, so it has recipients but no transaction; the total
    // is then the 2 coins alone.
    const SendConfirmation proposal = watch_only->confirmationOf(PreparedSend({plain}));
    EXPECT_TRUE(proposal.unsigned_proposal);
    EXPECT_TRUE(proposal.several_wallets) << "two wallets of this case are loaded";
    EXPECT_EQ(proposal.fee, 0);
    EXPECT_EQ(proposal.virtual_size, 0);
    EXPECT_EQ(proposal.total, 2 * COIN);
}

// The history adds up to the balance, and a peg-out to one of the wallet's own addresses is a receive row too.
TEST_F(QtWalletModel, PegOutToItselfShowsInTheHistoryWhatTheBalanceShows)
{
    regtest.ActivateMweb();
    std::unique_ptr<WalletModel> model = Model(Funded("pegself", 2));
    interfaces::Wallet& wallet = model->walletInterface();
    TransactionTableModel& history = *model->historyTableModel();
    // Leaves the watch-only amounts out, as this wallet holds its own keys.
    const auto total_balance = [&] {
        const interfaces::WalletBalances b = wallet.balanceSummary();
        return b.trusted + b.pending + b.immature;
    };
    // Adds the net amount of each row, read from the first column through the role.
    const auto history_sum = [&] {
        CAmount sum = 0;
        for (int row = 0; row < history.rowCount(); ++row) {
            sum += history.index(row, 0).data(TransactionTableModel::NetAmountRole).toLongLong();
        }
        return sum;
    };
    // The history and the balance are updated by separate events, so they may disagree for a
    // moment. Polling within the wait lets both catch up; a row missing for good makes the wait
    // fail.
    const auto settled = [&] {
        return WaitFor([&] {
            model->pollBalanceChanged();
            return history_sum() == total_balance();
        });
    };

    PreparedSend peg_in({Recipient(qt_test::RegtestBech32(), 10 * COIN, false, RecipientPegKind::PegIn)});
    ASSERT_EQ(model->prepareSend(peg_in, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    ASSERT_EQ(model->commitSend(peg_in).status, WalletModel::Ok);
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(wallet));
    ASSERT_TRUE(settled()) << history_sum() << " shown, " << total_balance() << " held";

    // The 4 coins stay in the wallet, so the balance falls by the fee alone. A history that showed
    // the spending without the receipt would be 4 coins too low.
    const std::string own = regtest.NewAddress(wallet);
    PreparedSend peg_out({Recipient(own, 4 * COIN, false, RecipientPegKind::PegOut)});
    ASSERT_EQ(model->prepareSend(peg_out, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    ASSERT_EQ(model->commitSend(peg_out).status, WalletModel::Ok);
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(wallet));
    EXPECT_TRUE(settled()) << history_sum() << " shown, " << total_balance() << " held";

    // "Received with" finds the peg-out's 4 coins at the address they went to.
    TransactionFilterProxy received;
    received.setSourceModel(&history);
    // Opens the date range fully, so that the type mask on the next line is the filter that
    // decides.
    received.setDateWindow(TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE);
    received.setTypeMask(TransactionFilterProxy::typeBit(wallet::WalletTxRecord::RecvWithAddress));
    bool found = false;
    for (int row = 0; row < received.rowCount(); ++row) {
        const QModelIndex index = received.index(row, 0);
        if (index.data(TransactionTableModel::NetAmountRole).toLongLong() == 4 * COIN &&
            index.data(TransactionTableModel::AddressTextRole).toString().toStdString() == own) {
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(QtWalletModel, CommitWritesTheAddressBookAndAnnouncesEachRecipient)
{
    std::unique_ptr<WalletModel> model = Model(Funded("commit"));
    interfaces::Wallet& wallet = model->walletInterface();
    const std::string fresh = regtest.NewAddress(*regtest.CreateWallet("payee"));
    const std::string same = qt_test::RegtestBech32();
    const std::string renamed = qt_test::RegtestBase58();
    // Prepares two of three situations: an entry whose label will match and one whose label will
    // differ. The first address has no entry in this wallet, since it belongs to another one.
    ASSERT_TRUE(wallet.storeAddressBookEntry(StringToDestination(same), "same", "send"));
    ASSERT_TRUE(wallet.storeAddressBookEntry(StringToDestination(renamed), "old", "send"));

    std::vector<std::string> written;
    // Registered after the entries above were stored, so the list holds just what the commit
    // writes. The handler object must stay in scope for the callback to keep running.
    std::unique_ptr<interfaces::Handler> book = wallet.handleAddressBookChanged(
        [&](const CTxDestination& dest, const std::string&, bool, const std::string&, wallet::ChangeType) {
            written.push_back(DestinationToString(dest));
        });

    SendCoinsRecipient first = Recipient(fresh, COIN);
    first.label = "new";
    first.message = "first";
    SendCoinsRecipient second = Recipient(same, 2 * COIN);
    second.label = "same";
    SendCoinsRecipient third = Recipient(renamed, 3 * COIN);
    third.label = "renamed";
    third.message = "third";
    // The second recipient has a label and no message, so the checks on labels and on messages
    // skip it for different reasons.
    PreparedSend send({first, second, third});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);
    const uint256 txid = send.transactionRef()->GetHash();

    QSignalSpy sent(model.get(), &WalletModel::coinsSent);
    const WalletModel::SendOutcome outcome = model->commitSend(send);
    EXPECT_EQ(outcome.status, WalletModel::Ok);
    EXPECT_TRUE(outcome.detail.isEmpty());

    ASSERT_EQ(sent.size(), 3);
    const std::vector<std::string> addresses{fresh, same, renamed};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].at(0).value<WalletModel*>(), model.get());
        EXPECT_EQ(sent[i].at(1).value<SendCoinsRecipient>().address.toStdString(), addresses[i]);
        // The signal carries the transaction in serialized form. It is decoded in the network
        // format and compared by hash.
        const QByteArray bytes = sent[i].at(2).toByteArray();
        CDataStream stream(Span<const char>(bytes.constData(), static_cast<size_t>(bytes.size())),
                           STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        CMutableTransaction decoded;
        stream >> decoded;
        EXPECT_EQ(CTransaction(decoded).GetHash(), txid);
    }

    // The unchanged label writes nothing; the new address is a sending entry.
    EXPECT_EQ(written, (std::vector<std::string>{fresh, renamed}));
    std::string label;
    std::string purpose;
    ASSERT_TRUE(wallet.findAddressBookEntry(StringToDestination(fresh), &label, nullptr, &purpose));
    EXPECT_EQ(label, "new");
    EXPECT_EQ(purpose, "send");
    ASSERT_TRUE(wallet.findAddressBookEntry(StringToDestination(renamed), &label, nullptr, nullptr));
    EXPECT_EQ(label, "renamed");

    // The messages become the transaction's order form, in recipient order.
    interfaces::WalletTxStatus status;
    interfaces::WalletOrderForm order_form;
    bool in_mempool = false;
    int block_count = 0;
    wallet.transactionDetails(txid, status, order_form, in_mempool, block_count);
    // Three recipients but two entries: the one without a message adds none.
    EXPECT_EQ(order_form, (interfaces::WalletOrderForm{{"Message", "first"}, {"Message", "third"}}));
    EXPECT_TRUE(in_mempool);
}

TEST_F(QtWalletModel, AFailedCommitReportsTheWalletsMessageAndRecordsNothing)
{
    std::unique_ptr<interfaces::Wallet> real = Funded("commit_fails");
    auto forwarding = std::make_unique<interfaces::ForwardingWallet>(*real);
    // Fails without calling the real wallet, so anything recorded afterwards would have been
    // written by the model itself.
    forwarding->commit_assembled_transaction = [](const CTransactionRef&, std::string& error) {
        error = "writing the record failed";
        return false;
    };
    std::unique_ptr<WalletModel> model = Model(std::move(forwarding));
    const std::string to = qt_test::RegtestBech32();
    SendCoinsRecipient recipient = Recipient(to, COIN);
    // A label that a successful commit would store; the check below shows that the address book is
    // written only after the wallet accepted the transaction.
    recipient.label = "not stored";
    PreparedSend send({recipient});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::Ok);

    QSignalSpy sent(model.get(), &WalletModel::coinsSent);
    const WalletModel::SendOutcome outcome = model->commitSend(send);
    EXPECT_EQ(outcome.status, WalletModel::CommitFailed);
    EXPECT_EQ(outcome.detail, QString("writing the record failed"));
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(model->walletInterface().findAddressBookEntry(StringToDestination(to), nullptr, nullptr, nullptr));
    EXPECT_EQ(model->walletInterface().transactionById(send.transactionRef()->GetHash()), nullptr);
}

TEST_F(QtWalletModel, PegsWaitForMweb)
{
    ForwardingNode node(regtest.node());
    // Answers for the chain in place of the shared regtest node, so the case does not depend on
    // whether MWEB is active there.
    node.mweb_active_at_tip = [] { return false; };
    ClientModel inactive(node, nullptr);
    // Built directly, since the fixture's helper would use the client model over the real node.
    // The three locals end in reverse order: model, client model, node.
    WalletModel model(Funded("pegs_wait"), inactive, nullptr);
    for (const RecipientPegKind peg : {RecipientPegKind::PegIn, RecipientPegKind::PegOut}) {
        SCOPED_TRACE(static_cast<int>(peg));
        PreparedSend send({Recipient(qt_test::RegtestBech32(), COIN, false, peg)});
        EXPECT_EQ(model.prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::MwebInactive);
        EXPECT_EQ(send.transactionRef(), nullptr);
    }
    // An ordinary payment does not need MWEB.
    PreparedSend ordinary({Recipient(qt_test::RegtestBech32(), COIN)});
    EXPECT_EQ(model.prepareSend(ordinary, wallet::CoinSelectionControl()).status, WalletModel::Ok);
}

TEST_F(QtWalletModel, CommitWithoutATransactionCommitsNothing)
{
    std::unique_ptr<WalletModel> model = Model(Funded("nothing"));
    QSignalSpy sent(model.get(), &WalletModel::coinsSent);
    // A zero amount is refused before any transaction is made, which is the simplest way to get a
    // send with none.
    PreparedSend send({Recipient(qt_test::RegtestBech32(), 0)});
    ASSERT_EQ(model->prepareSend(send, wallet::CoinSelectionControl()).status, WalletModel::BadAmount);
    // The status is CreationFailed and not CommitFailed, which tells a missing transaction from
    // one the wallet refused.
    EXPECT_EQ(model->commitSend(send).status, WalletModel::CreationFailed);
    EXPECT_TRUE(sent.empty());
}

TEST_F(QtWalletModel, ReceiveRequestsAndNames)
{
    // The empty name belongs to the default wallet. The title replaces it with a readable text
    // while the name itself stays empty.
    std::unique_ptr<WalletModel> model = Model(regtest.CreateWallet(""));
    EXPECT_EQ(model->titleText(), QString("[default wallet]"));
    EXPECT_TRUE(model->walletNameText().isEmpty());

    const std::string address = regtest.NewAddress(model->walletInterface());
    ASSERT_TRUE(model->writeReceiveRequest(address, 7, "record seven"));
    ASSERT_TRUE(model->writeReceiveRequest(address, 10, "record ten"));
    // The record is stored with the destination under "rr" followed by its number.
    EXPECT_EQ(model->walletInterface().destinationValuesWithPrefix("rr7"), std::vector<std::string>{"record seven"});
    EXPECT_EQ(model->storedReceiveRequests().size(), 2u);
    // Writing an empty record erases the stored one, so of the two requests only number 10
    // remains.
    ASSERT_TRUE(model->writeReceiveRequest(address, 7, ""));
    EXPECT_EQ(model->storedReceiveRequests(), std::vector<std::string>{"record ten"});

    EXPECT_FALSE(model->severalWalletsLoaded());
    std::unique_ptr<interfaces::Wallet> other = regtest.CreateWallet("other");
    EXPECT_TRUE(model->severalWalletsLoaded());
}

} // namespace

namespace {

TEST_F(QtWalletModel, RebuiltAddressBookModelTakesTheUpdates)
{
    std::unique_ptr<WalletModel> model = Model(regtest.CreateWallet("book"));
    AddressTableModel* first = model->addressBookModel();
    ASSERT_NE(first, nullptr);
    model->rebuildAddressBookModel(true);
    AddressTableModel* second = model->addressBookModel();
    // The comparison of addresses is meaningful because the first model still exists, so its
    // memory cannot have been reused.
    ASSERT_NE(second, first);
    EXPECT_EQ(first->parent(), model.get()) << "the old model stays until the wallet model goes";
    const int first_rows = first->rowCount();
    const int second_rows = second->rowCount();

    ASSERT_TRUE(model->walletInterface().storeAddressBookEntry(StringToDestination(qt_test::RegtestBase58()),
                                                               "key hash", "send"));
    // Waiting for the new model to take the entry comes first. Only then does an unchanged row
    // count in the old model show that the update passed it by.
    ASSERT_TRUE(WaitFor([&] { return second->rowCount() == second_rows + 1; }));
    EXPECT_EQ(first->rowCount(), first_rows);
}

} // namespace

namespace {

TEST_F(QtWalletModel, NewTipWithEqualAmountsStillRefreshesTheHistory)
{
    std::unique_ptr<interfaces::Wallet> wallet = Funded("history");
    // A payment to oneself one block deep: each further block changes its status icon, and no amount.
    tx_test::Pay(*wallet, tx_test::NewAddress(*wallet), COIN);
    regtest.Mine(1);
    ASSERT_TRUE(regtest.WaitForWalletSync(*wallet));
    std::unique_ptr<WalletModel> model = Model(std::move(wallet));
    TransactionTableModel* history = model->historyTableModel();
    ASSERT_NE(history, nullptr);
    // Takes in the present tip and amounts before the spies are attached, so that they record just
    // what the next block causes.
    model->pollBalanceChanged();
    QSignalSpy balances(model.get(), &WalletModel::balanceChanged);
    QSignalSpy refreshed(history, &QAbstractItemModel::dataChanged);

    // A block paying someone else moves the tip but no amount of this wallet, and no transaction of it.
    regtest.Mine(1);
    const uint256 tip = regtest.node().tipBlockHash();
    // The block reaches the wallet through other threads, so ticks are repeated until one of them
    // sees the new tip.
    ASSERT_TRUE(WaitFor([&] {
        model->pollBalanceChanged();
        return refreshed.size() > 0;
    }));
    // With no balance signal recorded, the refresh of the history can only have come from the
    // moved tip.
    EXPECT_EQ(balances.size(), 0);
    EXPECT_EQ(model->lastProcessedBlock(), tip);
}

} // namespace
