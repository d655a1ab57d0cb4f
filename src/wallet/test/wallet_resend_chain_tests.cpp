// Resubmission of wallet transactions to a regtest node's mempool through the
// real chain interface (reaccept, periodic resend under mock time,
// rebroadcast), and the wallet's lookups and transaction removal.
#include <chain.h>
#include <interfaces/chain.h>
#include <key.h>
#include <script/sign.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/chain_guards.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txmempool.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/loadedwallets.h>
#include <wallet/test/wallet_kinds.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace wallet;
using namespace wallet_test;

namespace {

using Status = CWalletTx::TxStatus;

// Drives a wallet against a regtest node through the chain interface. The tests file records by
// hand, step the mock clock, and then compare three separate views: the node's pool, the relays
// caught in m_relayed, and the wallet's own in-pool flag.
class ResendChain : public ::testing::Test
{
protected:
    ResendChain() : m_node(150)
    {
        m_chain = interfaces::MakeChainInterface(m_node.node);
        // The hook keeps the first id it is passed, which is how a test tells a relayed
        // transaction from one that merely entered the pool.
        m_node.node.relay_transaction = [this](const uint256& txid, const uint256&) { m_relayed.push_back(txid); };
        // Near the tip's time, so the node is past its initial download.
        m_now = m_node.h.Tip()->GetBlockTime() + 1000;
        SetMockTime(m_now);
        m_wallet = std::make_unique<CWallet>(m_chain.get(), "w", CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "w"));
        // Set by hand, because with broadcasting off the wallet submits nothing and does not even
        // schedule a resend; see BroadcastOffSubmitsNothing.
        m_wallet->m_broadcast_transactions = true;
        LOCK(m_wallet->m_wallet_mutex);
        // No scan runs in this fixture, so the wallet is told directly that it has processed the
        // chain up to the tip. Both fields are written under the wallet mutex.
        m_wallet->m_last_block_processed_height = m_node.h.Tip()->nHeight;
        m_wallet->m_last_block_processed_hash = m_node.h.Tip()->GetBlockHash();
    }
    ~ResendChain() override
    {
        // The store is closed while the wallet that owns it still exists. The wallet then goes
        // before m_chain, whose raw pointer it was given.
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    //! A valid spend of a mature harness coinbase (amount picks a distinct transaction).
    CTransactionRef NewSpend(CAmount fee = 10000)
    {
        // Taking a coin uses it up, so repeated calls spend different coinbases and give distinct,
        // non-conflicting transactions even at the same fee.
        const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
        return MakeTransactionRef(m_node.h.Spend(coin, {CTxOut(coin.amount - fee, m_node.h.KeyScript())}));
    }

    // Puts a record straight into mapWallet with the status, position and time a test asks for,
    // without the batch StoreTx call that the WalletLookup helper makes. The reference returned
    // points into mapWallet, and callers go on using it after filing more records.
    CWalletTx& File(const CTransactionRef& tx, Status status, int64_t order_pos, uint32_t received = 0)
    {
        LOCK(m_wallet->m_wallet_mutex);
        EXPECT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_confirm.status = status;
            // These two states refer to a block, so the record names the tip, a block the node
            // knows. The transaction is not really in that block; only the wallet record says so.
            if (status == Status::Confirmed || status == Status::Conflicted) {
                wtx.m_confirm.hashBlock = m_node.h.Tip()->GetBlockHash();
                wtx.m_confirm.block_index = 1;
            }
            // The position comes from the test and not from NextOrderPosition, so a test can
            // choose the submission order or give two records the same position.
            wtx.m_order_pos = order_pos;
            wtx.m_time_received = received;
            return true;
        }));
        return m_wallet->mapWallet.at(tx->GetHash());
    }

    // Asks the node's pool and not the wallet's InMempool() flag. The two can differ: after
    // RebroadcastTransaction the pool holds the transaction while the flag is still false.
    bool InPool(const CTransactionRef& tx) const { return m_node.node.mempool->ContainsTx(tx->GetHash()); }

    // Members are destroyed in reverse order, so the directory outlasts the database inside it,
    // and the node outlasts the chain interface built on it. Keep m_dir and m_node ahead of
    // m_chain and m_wallet.
    TempDir m_dir;
    LogCapture m_log;
    MockTimeGuard m_time;
    RpcNode m_node;
    ValidationEventsThread m_events;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<CWallet> m_wallet;
    std::vector<uint256> m_relayed;
    int64_t m_now{0};
};

// Pins the age rule and the schedule together. With the last tip change at T, a record received at
// T - 300 is resent and one received at T - 299 is not, so the limit itself counts as old enough.
TEST_F(ResendChain, ResendSchedulesThenRelaysOnlyOldUnconfirmed)
{
    // The constructor set m_now to the tip's block time plus 1000, so this is the tip's block time
    // again.
    const int64_t tip_change = m_now - 1000;
    m_wallet->m_last_tip_time = tip_change;
    struct Case {
        const char* what;
        Status status;
        uint32_t received;
        bool resent;
    };
    // The last three rows have a received time of 1, far older than the limit, so nothing but
    // their status can hold them back.
    const Case cases[] = {
        {"received 300 s before the tip change", Status::Unconfirmed, static_cast<uint32_t>(tip_change - 300), true},
        {"received 299 s before the tip change", Status::Unconfirmed, static_cast<uint32_t>(tip_change - 299), false},
        {"received after the tip change", Status::Unconfirmed, static_cast<uint32_t>(tip_change + 10), false},
        {"abandoned", Status::Abandoned, 1, false},
        {"confirmed", Status::Confirmed, 1, false},
        {"conflicted", Status::Conflicted, 1, false},
    };
    // Runs parallel to cases: txs[i] is the transaction filed for cases[i], which the final loop
    // relies on.
    std::vector<CTransactionRef> txs;
    int64_t pos = 0;
    for (const Case& c : cases) {
        txs.push_back(NewSpend());
        File(txs.back(), c.status, pos++, c.received);
    }

    // The first pass only schedules the next, 12 to 36 hours ahead.
    m_wallet->ResendWalletTransactions();
    // 43200 s is 12 hours and 86400 s is a further 24. The earliest time is allowed and the latest
    // is not, and both count from the mock time, so a real clock cannot disturb the check.
    const int64_t next = m_wallet->m_next_resend_time;
    EXPECT_GE(next, m_now + 43200);
    EXPECT_LT(next, m_now + 43200 + 86400);
    EXPECT_TRUE(m_relayed.empty());

    // Before the scheduled time nothing happens and the schedule stays.
    SetMockTime(next - 1);
    m_wallet->ResendWalletTransactions();
    EXPECT_EQ(m_wallet->m_next_resend_time, next);
    EXPECT_TRUE(m_relayed.empty());

    // One second earlier the pass did nothing; at the scheduled second itself it runs. The
    // following time is then counted from this moment, not from m_now.
    SetMockTime(next);
    m_wallet->ResendWalletTransactions();
    EXPECT_GE(m_wallet->m_next_resend_time, next + 43200);
    EXPECT_TRUE(m_log.Contains("[w] ResendWalletTransactions: resubmit 1 unconfirmed transactions\n"));
    for (size_t i = 0; i < txs.size(); ++i) {
        // Comparing with exactly one means a resent transaction that was relayed twice would fail
        // the check as well.
        const bool relayed = std::count(m_relayed.begin(), m_relayed.end(), txs[i]->GetHash()) == 1;
        EXPECT_EQ(relayed, cases[i].resent) << cases[i].what;
        EXPECT_EQ(InPool(txs[i]), cases[i].resent) << cases[i].what;
        EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->mapWallet.at(txs[i]->GetHash()).InMempool()),
                  cases[i].resent)
            << cases[i].what;
    }
}

// A record outside the pool that meets tip changes while the chain catches up
// goes again once the node is past its initial download, with no tip change
// after that.
TEST_F(ResendChain, OutsidePoolGoesAgainOnceTheSyncIsDone)
{
    const CTransactionRef tx = NewSpend();
    File(tx, Status::Unconfirmed, 0, 1);
    // Filled by hand, since this set is what must cause the later send. The periodic rule cannot:
    // its first pass only schedules, at least 12 hours ahead, and the clock never gets there in
    // this test.
    WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->m_outside_pool.insert(tx->GetHash()));
    // A tip that looks a week old: the node is still syncing.
    m_node.h.Chainstate().m_initial_download_done = false;
    // The clock alone would not be enough: a node that has finished its initial download stays
    // finished, so the flag is cleared first and the old-looking tip then makes it report syncing.
    SetMockTime(m_now + 7 * 24 * 60 * 60);
    ASSERT_TRUE(m_chain->inInitialSync());
    // The tip change is delivered by a direct call, while the node still reports syncing, and the
    // pass after it must hold the record back.
    m_wallet->chainTipChanged();
    m_wallet->ResendWalletTransactions();
    EXPECT_TRUE(m_relayed.empty());
    EXPECT_FALSE(InPool(tx));

    // Back at m_now the tip is 1000 s old, which counts as recent, so the node leaves its initial
    // download without a new block.
    SetMockTime(m_now);
    ASSERT_FALSE(m_chain->inInitialSync());
    m_wallet->ResendWalletTransactions();
    // Comparing the whole list checks that there was one relay and that nothing else went with it.
    EXPECT_EQ(m_relayed, std::vector<uint256>{tx->GetHash()});
    EXPECT_TRUE(InPool(tx));
    // Once: the next pass has nothing left to send.
    m_wallet->ResendWalletTransactions();
    EXPECT_EQ(m_relayed.size(), 1u);
}

// Here the schedule is not what stops the send: the second pass runs at the scheduled time. By the
// 300 s rule, a last tip time of 0 puts the limit at -300, and the record's received time of 1 is
// later than that.
TEST_F(ResendChain, ResendBeforeAnyTipChangeSubmitsNothing)
{
    const CTransactionRef tx = NewSpend();
    File(tx, Status::Unconfirmed, 0, 1);
    ASSERT_EQ(m_wallet->m_last_tip_time, 0);
    m_wallet->ResendWalletTransactions();
    SetMockTime(m_wallet->m_next_resend_time);
    m_wallet->ResendWalletTransactions();
    EXPECT_TRUE(m_relayed.empty());
    EXPECT_FALSE(InPool(tx));
}

TEST_F(ResendChain, ReacceptInOrderPositionWithoutRelay)
{
    // A parent and its child whose id sorts first: submitted in id order the
    // child would miss its input.
    CTransactionRef parent, child;
    // Raising the fee by 1 changes the parent's output and so both ids, and about every second try
    // has the child's id first. The !child test lets the first round in while both pointers are
    // null. The coin is only looked at, so each try spends the same one.
    for (CAmount fee = 10000; !child || !(child->GetHash() < parent->GetHash()); fee += 1) {
        const regtest::SpendableOutput coin = m_node.h.MatureCoinbases().front();
        parent = MakeTransactionRef(m_node.h.Spend(coin, {CTxOut(coin.amount - fee, m_node.h.KeyScript())}));
        // The parent is not in a block, so its output is described by hand from the new id and the
        // amount left after the fee. The child pays a further 10000.
        child = MakeTransactionRef(m_node.h.Spend(regtest::SpendableOutput{COutPoint(parent->GetHash(), 0), coin.amount - fee, 0},
                                                  {CTxOut(coin.amount - fee - 10000, m_node.h.KeyScript())}));
    }
    // Uses up the coin the loop only looked at; otherwise a NewSpend below could spend it again
    // and conflict with the parent.
    m_node.h.TakeMatureCoinbase();
    File(parent, Status::Unconfirmed, 1);
    File(child, Status::Unconfirmed, 2);
    const CTransactionRef abandoned = NewSpend();
    File(abandoned, Status::Abandoned, 3);
    const CTransactionRef confirmed = NewSpend();
    File(confirmed, Status::Confirmed, 4);
    // Of two records at one order position only one is submitted.
    const CTransactionRef x = NewSpend();
    const CTransactionRef y = NewSpend();
    File(x, Status::Unconfirmed, 5);
    File(y, Status::Unconfirmed, 5);

    // The caller must hold the wallet mutex here, unlike for ResendWalletTransactions, which the
    // tests call without it.
    WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->ReacceptWalletTransactions());
    EXPECT_TRUE(InPool(parent));
    EXPECT_TRUE(InPool(child));
    EXPECT_FALSE(InPool(abandoned));
    EXPECT_FALSE(InPool(confirmed));
    // The two bools add up to the number accepted. The test leaves open which of the two records
    // wins.
    EXPECT_EQ(InPool(x) + InPool(y), 1) << "one record per order position";
    EXPECT_TRUE(m_relayed.empty()) << "reaccept never relays";
    EXPECT_TRUE(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->mapWallet.at(child->GetHash()).InMempool()));
}

TEST_F(ResendChain, BroadcastOffSubmitsNothing)
{
    m_wallet->m_broadcast_transactions = false;
    // A tip change is recorded and the transaction is old, so the broadcast setting is the only
    // thing left that can stop the submission.
    m_wallet->m_last_tip_time = m_now;
    const CTransactionRef tx = NewSpend();
    CWalletTx& wtx = File(tx, Status::Unconfirmed, 0, 1);
    std::string error;
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->ReacceptWalletTransactions();
        EXPECT_FALSE(wtx.SubmitToMempoolAndRelay(error, true));
    }
    m_wallet->ResendWalletTransactions();
    // Still 0, so the pass returned before its scheduling step. Once broadcasting is on, the first
    // pass would again only schedule.
    EXPECT_EQ(m_wallet->m_next_resend_time, 0);
    EXPECT_FALSE(m_wallet->CanRebroadcastTransaction(tx->GetHash()));
    EXPECT_FALSE(m_wallet->RebroadcastTransaction(tx->GetHash()));
    EXPECT_FALSE(InPool(tx));
    EXPECT_TRUE(m_relayed.empty());
}

TEST_F(ResendChain, SubmitAndRebroadcastMempoolFlag)
{
    const CTransactionRef good = NewSpend();
    CWalletTx& good_wtx = File(good, Status::Unconfirmed, 0);
    // Spends an output that does not exist: the node refuses it.
    CMutableTransaction orphan_mtx;
    orphan_mtx.vin.emplace_back(COutPoint(uint256::ONE, 0));
    orphan_mtx.vout.emplace_back(1000, m_node.h.KeyScript());
    const CTransactionRef orphan = MakeTransactionRef(std::move(orphan_mtx));
    CWalletTx& orphan_wtx = File(orphan, Status::Unconfirmed, 1);

    // Rebroadcast relays but never changes in_mempool.
    EXPECT_TRUE(m_wallet->CanRebroadcastTransaction(good->GetHash()));
    EXPECT_TRUE(m_wallet->RebroadcastTransaction(good->GetHash()));
    EXPECT_TRUE(InPool(good));
    EXPECT_EQ(m_relayed, std::vector<uint256>{good->GetHash()});
    EXPECT_FALSE(WITH_LOCK(m_wallet->m_wallet_mutex, return good_wtx.InMempool()));
    EXPECT_FALSE(m_wallet->RebroadcastTransaction(orphan->GetHash()));
    bool logged = false;
    for (const std::string& line : m_log.Lines()) {
        // Only the start of the line is compared, because what follows is the reason the node
        // gave.
        logged |= line.rfind("[w] RebroadcastTransaction(): Transaction cannot be broadcast immediately, ", 0) == 0;
    }
    EXPECT_TRUE(logged);

    // A refused submission leaves in_mempool as it was, with the reason.
    LOCK(m_wallet->m_wallet_mutex);
    // The flag is forced to true and then to false, to show that a refusal neither clears it nor
    // sets it, with or without relay.
    orphan_wtx.m_in_mempool = true;
    std::string error;
    EXPECT_FALSE(orphan_wtx.SubmitToMempoolAndRelay(error, false));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(orphan_wtx.InMempool());
    orphan_wtx.m_in_mempool = false;
    EXPECT_FALSE(orphan_wtx.SubmitToMempoolAndRelay(error, true));
    EXPECT_FALSE(orphan_wtx.InMempool());
    error.clear();
    // The rebroadcast already put this transaction in the pool. Submitting it again still counts
    // as success, and this is the step that turns the flag from false to true.
    EXPECT_TRUE(good_wtx.SubmitToMempoolAndRelay(error, false));
    EXPECT_TRUE(good_wtx.InMempool());
}

TEST_F(ResendChain, RebroadcastRefusals)
{
    CMutableTransaction coinbase_mtx;
    // A null previous id with index 0xFFFFFFFF in the sole input is what makes a transaction a
    // coinbase.
    coinbase_mtx.vin.emplace_back(COutPoint(uint256(), 0xFFFFFFFF));
    coinbase_mtx.vin[0].scriptSig = CScript() << 1 << 2;
    coinbase_mtx.vout.emplace_back(1000, m_node.h.KeyScript());
    const CTransactionRef coinbase = MakeTransactionRef(std::move(coinbase_mtx));
    const CTransactionRef abandoned = NewSpend();
    const CTransactionRef confirmed = NewSpend();
    // Copied from a valid spend, so the refusal comes from the flag and not from a bad input or
    // signature.
    CMutableTransaction hogex_mtx(*NewSpend());
    hogex_mtx.is_hogex = true;
    const CTransactionRef hogex = MakeTransactionRef(std::move(hogex_mtx));
    File(coinbase, Status::Unconfirmed, 0);
    File(abandoned, Status::Abandoned, 1);
    File(confirmed, Status::Confirmed, 2);
    File(hogex, Status::Unconfirmed, 3);
    struct Case {
        const char* what;
        uint256 id;
        bool can;
    };
    const Case cases[] = {
        // Availability does not look at coinbases; the rebroadcast itself refuses them.
        {"coinbase", coinbase->GetHash(), true},
        {"hogex", hogex->GetHash(), true},
        {"abandoned", abandoned->GetHash(), false},
        {"confirmed", confirmed->GetHash(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_wallet->CanRebroadcastTransaction(c.id), c.can) << c.what;
        EXPECT_FALSE(m_wallet->RebroadcastTransaction(c.id)) << c.what;
        // Without this line in the log the wallet refused by itself. In the test before, the
        // orphan was turned down by the node instead.
        EXPECT_FALSE(m_log.Contains("[w] Submitting wtx " + c.id.ToHexText() + " to mempool for relay\n")) << c.what << " reached the node";
    }
    EXPECT_FALSE(m_wallet->CanRebroadcastTransaction(uint256::ONE));
    // Reaccept leaves coinbase and HogEx transactions alone too.
    WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->ReacceptWalletTransactions());
    EXPECT_FALSE(m_log.Contains("[w] Submitting wtx " + hogex->GetHash().ToHexText() + " to mempool for relay\n"));
    EXPECT_TRUE(m_relayed.empty());
    // The submission step refuses a coinbase too.
    LOCK(m_wallet->m_wallet_mutex);
    std::string error;
    EXPECT_FALSE(m_wallet->mapWallet.at(coinbase->GetHash()).SubmitToMempoolAndRelay(error, true));
    EXPECT_TRUE(error.empty()) << "refused without asking the node";
}

// There is nothing to compare: the test passes if both calls return, and a wait that never ended
// would hang it. The second call covers a wallet that has not processed a block, whose last hash
// is null. Both are made without the wallet mutex.
TEST_F(ResendChain, WaitForChainSyncAtTipReturns)
{
    m_wallet->WaitForChainSync();
    WITH_LOCK(m_wallet->m_wallet_mutex, m_wallet->m_last_block_processed_hash.SetNull());
    m_wallet->WaitForChainSync();
}

TEST_F(ResendChain, ResendAllPassesEveryLoadedWallet)
{
    // These shared pointers keep the wallets alive after the global list is cleared, so their
    // stores can still be closed below.
    std::vector<std::shared_ptr<CWallet>> wallets;
    for (const char* name : {"a", "b"}) {
        wallets.push_back(std::make_shared<CWallet>(m_chain.get(), name, CreateDatabase(DatabaseKind::SQLite, m_dir.path() / name)));
        wallets.back()->m_broadcast_transactions = true;
        ASSERT_TRUE(AddWallet(wallets.back()));
    }
    ResendAllWalletTransactions();
    {
        // The list is global to the process, so it is emptied before the test ends; otherwise
        // later tests would find wallets holding a pointer to a destroyed chain interface.
        LOCK(g_loaded_wallets_mutex);
        g_loaded_wallets.clear();
    }
    for (const auto& w : wallets) {
        // A first pass only sets the next time, so a value other than 0 shows that the wallet was
        // reached.
        EXPECT_NE(w->m_next_resend_time, 0) << w->m_wallet_name << " had its first pass";
        w->WalletDatabaseRef().CloseStore();
    }
}

// Lookups over the key managers and the address book.
class WalletLookupKinds : public ::testing::TestWithParam<ManagerKind>
{
protected:
    // The guards are members and so are set up before this body runs: the wallet is created with
    // regtest parameters already selected. It gets no chain.
    WalletLookupKinds()
    {
        EnsureEccStarted();
        m_wallet = NewWalletOfKind(GetParam(), nullptr, "w", m_dir.path() / "w", 4);
    }
    ~WalletLookupKinds() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    TempDir m_dir;
    ChainParamsGuard m_params{"regtest"};
    OptionManagerGuard m_options;
    std::unique_ptr<CWallet> m_wallet;
};

TEST_P(WalletLookupKinds, ManagersForAddressAndPoolCount)
{
    LOCK(m_wallet->m_wallet_mutex);
    ScriptPubKeyMan* receiving = m_wallet->ActiveScriptPubKeyMan(OutputType::BECH32, false);
    ASSERT_TRUE(receiving);
    CTxDestination dest;
    std::string error;
    ASSERT_TRUE(receiving->GetNewDestination(OutputType::BECH32, dest, error)) << error;
    const DestinationAddr own(ScriptForDestination(dest));

    EXPECT_EQ(m_wallet->ScriptPubKeyManForAddress(own), receiving);
    SignatureData sigdata;
    EXPECT_EQ(m_wallet->ScriptPubKeyMansForAddress(own, sigdata), std::set<ScriptPubKeyMan*>{receiving});

    CKey foreign_key;
    foreign_key.GenerateFresh(true);
    // This key is never given to the wallet, so both lookups must come back empty: null from one
    // and an empty set from the other.
    const DestinationAddr foreign(ScriptForDestination(WitnessV0KeyHash(foreign_key.GetPubKey())));
    EXPECT_EQ(m_wallet->ScriptPubKeyManForAddress(foreign), nullptr);
    SignatureData foreign_sigdata;
    EXPECT_TRUE(m_wallet->ScriptPubKeyMansForAddress(foreign, foreign_sigdata).empty());

    // Each active manager once, even the legacy one active for every type and side.
    size_t expected = 0;
    // Adds up the managers as the wallet lists them. If a legacy manager were counted once per
    // address type and side, the wallet's total would exceed this sum.
    for (ScriptPubKeyMan* manager : m_wallet->ActiveScriptPubKeyMans()) expected += manager->CountExternalPoolKeys();
    EXPECT_EQ(m_wallet->CountExternalPoolKeys(), expected);
    if (GetParam() == ManagerKind::Legacy) {
        EXPECT_EQ(m_wallet->CountExternalPoolKeys(), m_wallet->FindLegacyScriptPubKeyMan()->CountExternalPoolKeys());
    }
    // Without this, empty pools would satisfy the comparisons above as 0 == 0.
    EXPECT_GT(expected, 0u);
}

// Asks twice without using the first address in a transaction. Getting a different one the second
// time shows that the key was taken for good and not returned to the pool.
TEST_P(WalletLookupKinds, NewChangeDestinationKeepsTheKey)
{
    CTxDestination first, second;
    bilingual_str error;
    ASSERT_TRUE(m_wallet->NewChangeDestination(OutputType::BECH32, first, error)) << error.original;
    EXPECT_TRUE(error.empty());
    ASSERT_TRUE(m_wallet->NewChangeDestination(OutputType::BECH32, second, error)) << error.original;
    EXPECT_FALSE(first == second) << "a kept change key is not handed out again";
    EXPECT_TRUE(m_wallet->IsOwnedDestination(first));
}

INSTANTIATE_TEST_SUITE_P(Kinds, WalletLookupKinds, ::testing::Values(ManagerKind::Legacy, ManagerKind::Descriptor),
                         ManagerKindName);

// Holds a wallet with no chain and no key managers of its own. Tests put records and address book
// entries in directly, so the lookups are checked against exactly what was put in.
class WalletLookup : public ::testing::Test
{
protected:
    WalletLookup()
    {
        m_wallet = std::make_unique<CWallet>(nullptr, "w", CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "w"));
    }
    ~WalletLookup() override
    {
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    //! Files and stores a record spending the given outpoints.
    uint256 StoreTx(const std::vector<COutPoint>& spends, CAmount value, int64_t order_pos)
    {
        // The inputs need not exist and the output belongs to no key: with no chain attached
        // nothing validates them, and the tests need only the outpoints for the spend index.
        CMutableTransaction mtx;
        for (const COutPoint& out : spends) mtx.vin.emplace_back(out);
        mtx.vout.emplace_back(value, CScript() << OP_TRUE);
        const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
        LOCK(m_wallet->m_wallet_mutex);
        EXPECT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_order_pos = order_pos;
            return true;
        }));
        WalletBatch batch(m_wallet->WalletDatabaseRef());
        // Filing changes memory only as far as the test relies on it; this write puts the record
        // in the database, where StoredTxRecords counts it.
        EXPECT_TRUE(batch.StoreTx(m_wallet->mapWallet.at(tx->GetHash())));
        return tx->GetHash();
    }

    size_t StoredTxRecords()
    {
        size_t count = 0;
        for (const auto& [key, value] : ReadAllRecords(m_wallet->WalletDatabaseRef())) {
            // Record keys begin with their type name behind a length byte, here 2 and then "tx".
            // Checking the length byte keeps out longer names that start with the same letters,
            // and the size check asks for an id after the name.
            if (key.size() > 3 && key.compare(0, 3, "\x02tx") == 0) ++count;
        }
        return count;
    }

    TempDir m_dir;
    ChainParamsGuard m_params{"regtest"};
    std::unique_ptr<CWallet> m_wallet;
};

TEST_F(WalletLookup, AddressesWithLabelSkipsChangeAndMatchesExactly)
{
    const auto dest = [](unsigned char tag) { return CTxDestination(PKHash(uint160(std::vector<unsigned char>(20, tag)))); };
    struct Entry {
        unsigned char tag;
        bool is_change;
        std::string label;
    };
    // Each entry other than the first misses "a" in one way: marked as change, other case, longer
    // text, empty, or a trailing zero byte. The last needs the explicit length 2, since a plain
    // literal would stop at the zero byte and equal "a".
    const Entry entries[] = {
        {1, false, "a"}, {2, true, "a"}, {3, false, "A"}, {4, false, "ab"}, {5, false, ""}, {6, false, std::string("a\0", 2)},
    };
    {
        LOCK(m_wallet->m_wallet_mutex);
        for (const Entry& e : entries) {
            AddressBookEntry& entry = m_wallet->m_address_book[dest(e.tag)];
            entry.is_change = e.is_change;
            entry.label = e.label;
        }
    }
    EXPECT_EQ(m_wallet->AddressesWithLabel("a"), std::set<CTxDestination>{dest(1)});
    // An empty label is matched like any other text and finds the one unlabelled entry, not the
    // whole book.
    EXPECT_EQ(m_wallet->AddressesWithLabel(""), std::set<CTxDestination>{dest(5)});
    EXPECT_TRUE(m_wallet->AddressesWithLabel("b").empty());
}

TEST_F(WalletLookup, FindDestDataDoesNotCreateEntries)
{
    const CTxDestination known = PKHash(uint160(std::vector<unsigned char>(20, 1)));
    const CTxDestination unknown = PKHash(uint160(std::vector<unsigned char>(20, 2)));
    m_wallet->LoadDestDataRecord(known, "used", "p");
    std::string value;
    EXPECT_TRUE(m_wallet->FindDestData(known, "used"));
    // The value pointer is optional: the call before asks only whether the data exists.
    EXPECT_TRUE(m_wallet->FindDestData(known, "used", &value));
    EXPECT_EQ(value, "p");
    EXPECT_FALSE(m_wallet->FindDestData(known, "other", &value));
    EXPECT_FALSE(m_wallet->FindDestData(unknown, "used"));
    // A lookup through operator[] would have added an empty entry for the unknown address; a count
    // of 0 rules that out.
    EXPECT_EQ(WITH_LOCK(m_wallet->m_wallet_mutex, return m_wallet->m_address_book.count(unknown)), 0u);
}

TEST_F(WalletLookup, NewChangeDestinationWithoutKeysFails)
{
    {
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        // The manager exists but has nothing to derive from, so the failure below is an empty pool
        // and not a missing manager.
        m_wallet->MakeLegacyScriptPubKeyMan(); // no seed, no keys
    }
    CTxDestination dest;
    bilingual_str error;
    EXPECT_FALSE(m_wallet->NewChangeDestination(OutputType::BECH32, dest, error));
    EXPECT_EQ(error.original, "Error: Keypool ran out, please call keypoolrefill first");
}

TEST_F(WalletLookup, RemoveSelectedTxsKeepsOtherSpenders)
{
    const COutPoint shared(uint256::ONE, 0);
    const COutPoint own_a(uint256::ONE, 1);
    // Transactions a and b both spend the shared outpoint, so the spend index holds two entries
    // for it. Only a spends own_a, and c touches neither.
    const uint256 a = StoreTx({shared, own_a}, 1000, 0);
    const uint256 b = StoreTx({shared}, 2000, 1);
    const uint256 c = StoreTx({COutPoint(uint256::ONE, 2)}, 3000, 2);
    std::vector<std::pair<uint256, ChangeType>> notified;
    m_wallet->NotifyTransactionChanged.connect(
        [&](CWallet*, const uint256& id, ChangeType change) { notified.emplace_back(id, change); });

    LOCK(m_wallet->m_wallet_mutex);
    // The second id belongs to no record. It is skipped without an error, and removed reports just
    // the ids that were really taken out.
    std::vector<uint256> to_remove{a, uint256::ONE}, removed;
    EXPECT_EQ(m_wallet->RemoveSelectedTxs(to_remove, removed), DBErrors::Loaded);
    EXPECT_EQ(removed, std::vector<uint256>{a});
    EXPECT_EQ(m_wallet->mapWallet.count(a), 0u);
    EXPECT_EQ(m_wallet->m_ordered_txs.size(), 2u);
    EXPECT_EQ(notified, (std::vector<std::pair<uint256, ChangeType>>{{a, CT_DELETED}}));
    // The other spender of the shared output keeps its spend entry.
    EXPECT_TRUE(m_wallet->IsOutputSpent(shared));
    // The index can hold several spenders per outpoint, so removal must erase the entry belonging
    // to a and not everything under that key: the count goes from 2 to 1, and the one left is b.
    EXPECT_EQ(m_wallet->m_spends.count(shared), 1u);
    EXPECT_EQ(m_wallet->m_spends.find(shared)->second, b);
    EXPECT_FALSE(m_wallet->IsOutputSpent(own_a));
    EXPECT_TRUE(m_wallet->IsOutputSpent(COutPoint(uint256::ONE, 2)));
    // Three records were stored, so 2 shows that the removal reached the database and not only the
    // maps in memory.
    EXPECT_EQ(StoredTxRecords(), 2u);
    (void)c;
}

TEST_F(WalletLookup, RemoveSelectedTxsOfUnknownIdsClearsCachesOnly)
{
    const uint256 a = StoreTx({COutPoint(uint256::ONE, 0)}, 1000, 0);
    std::vector<ChangeType> notified;
    m_wallet->NotifyTransactionChanged.connect([&](CWallet*, const uint256&, ChangeType change) { notified.push_back(change); });
    LOCK(m_wallet->m_wallet_mutex);
    CWalletTx& wtx = m_wallet->mapWallet.at(a);
    // Fills an amount cache with a made-up 5, so there is something to mark stale; the assertion
    // after it confirms that the cache was filled.
    wtx.GetCachedAmount(CWalletTx::AmountKind::Credit, OWN_SPENDABLE, false, [](isminetype) { return CAmount{5}; });
    ASSERT_FALSE(wtx.m_cache_empty);
    std::vector<uint256> to_remove{uint256::ONE}, removed;
    // Finding nothing to remove still counts as success, and the record left in place has its
    // caches reset all the same.
    EXPECT_EQ(m_wallet->RemoveSelectedTxs(to_remove, removed), DBErrors::Loaded);
    EXPECT_TRUE(removed.empty());
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(m_wallet->mapWallet.count(a), 1u);
    EXPECT_TRUE(wtx.m_cache_empty) << "amount caches marked stale";
    EXPECT_EQ(StoredTxRecords(), 1u);
}

} // namespace
