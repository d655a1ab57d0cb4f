// Transaction intake and the commit of created transactions, on a regtest
// chain with a mempool: record insertion and merging, what is written, the
// relevance gate, block conflicts, -walletnotify, and committing (storage,
// submission, refusals and a failed write).
#include <wallet/test/wallet_send_fixture.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <test/util/rpc_table.h>
#include <test/util/sync_count.h>
#include <test/util/wait.h>
#include <wallet/coincontrol.h>
#include <wallet/feebumper.h>
#include <wallet/loadedwallets.h>
#include <wallet/mweb_wallet.h>
#include <wallet/reservedestination.h>
#include <wallet/rpc_send.h>
#include <wallet/walletdb.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace wallet_test {
namespace {

using Confirm = CWalletTx::ConfirmState;

Confirm InBlock(const CBlockIndex* block, int index = 1)
{
    Confirm c;
    c.status = CWalletTx::TxStatus::Confirmed;
    c.block_height = block->nHeight;
    c.hashBlock = block->GetBlockHash();
    c.block_index = index;
    return c;
}

/** A copy of tx with every input's witness removed. */
CTransactionRef Stripped(const CTransaction& tx)
{
    CMutableTransaction m(tx);
    for (CTxIn& in : m.vin) in.scriptWitness.SetNull();
    return MakeTransactionRef(std::move(m));
}

/** Every change signal of a wallet, in the order raised. */
struct SignalLog {
    explicit SignalLog(CWallet& w)
        : conn(w.NotifyTransactionChanged.connect([this](CWallet*, const uint256& h, ChangeType t) { seen.emplace_back(h, t); }))
    {
    }
    std::vector<std::pair<uint256, ChangeType>> seen;
    boost::signals2::scoped_connection conn;
};

class WalletIntake : public TxAssemblerChain
{
protected:
    /** The record stored under key in the wallet's file, read back. */
    static std::optional<CWalletTx> StoredRecord(CWallet& w, const uint256& key)
    {
        const Records records = ReadAllRecords(w.WalletDatabaseRef());
        const auto it = records.find(Ser(DBKeys::TX, key));
        if (it == records.end()) return std::nullopt;
        CWalletTx stored;
        CDataStream s(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        s.write(it->second.data(), it->second.size());
        s >> stored;
        return stored;
    }

    static std::optional<int64_t> StoredOrderPosNext(CWallet& w)
    {
        const Records records = ReadAllRecords(w.WalletDatabaseRef());
        const auto it = records.find(Ser(DBKeys::ORDERPOSNEXT));
        if (it == records.end()) return std::nullopt;
        int64_t next{0};
        CDataStream s(WALLET_STREAM_TYPE, WALLET_STREAM_VERSION);
        s.write(it->second.data(), it->second.size());
        s >> next;
        return next;
    }

    CWalletTx* Add(CWallet& w, const CTransactionRef& tx, const Confirm& confirm = {},
                   const CWallet::UpdateWalletTxFn& update = nullptr, const std::optional<MWEB::WalletTxInfo>& info = std::nullopt)
    {
        return w.AddToWallet(tx, info, confirm, update, true);
    }
};

class WalletIntakeStorage : public WalletIntake, public ::testing::WithParamInterface<DatabaseKind>
{
};

INSTANTIATE_TEST_SUITE_P(Kinds, WalletIntakeStorage, ::testing::Values(DatabaseKind::BerkeleyDB, DatabaseKind::SQLite),
                         [](const auto& info) { return std::string(KindText(info.param)); });

// A new record takes the next order position, stores it and "orderposnext", indexes its spends and is signalled as new.
TEST_P(WalletIntakeStorage, NewRecordsAreOrderedStoredAndIndexed)
{
    CWallet& w = NewWallet(nullptr, true, GetParam());
    SignalLog signals(w);
    const CTransactionRef first = PayTo(w, {COIN});
    const CTransactionRef second = PayTo(w, {2 * COIN});

    ASSERT_NE(Add(w, first), nullptr);
    EXPECT_EQ(StoredOrderPosNext(w), 1);
    ASSERT_NE(Add(w, second), nullptr);
    EXPECT_EQ(StoredOrderPosNext(w), 2);

    LOCK(w.m_wallet_mutex);
    const CWalletTx& a = w.mapWallet.at(first->GetHash());
    const CWalletTx& b = w.mapWallet.at(second->GetHash());
    EXPECT_EQ(a.m_order_pos, 0);
    EXPECT_EQ(b.m_order_pos, 1);
    ASSERT_EQ(w.m_ordered_txs.size(), 2u);
    EXPECT_EQ(w.m_ordered_txs.begin()->second, &a);
    EXPECT_NE(a.m_time_received, 0u);
    EXPECT_EQ(a.m_time_smart, a.m_time_received);
    EXPECT_EQ(w.m_spends.count(first->vin[0].prevout), 1u);

    const std::optional<CWalletTx> stored = StoredRecord(w, first->GetHash());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->tx->GetHash(), first->GetHash());
    EXPECT_EQ(stored->m_order_pos, 0);
    const std::vector<std::pair<uint256, ChangeType>> expected{{first->GetHash(), CT_NEW}, {second->GetHash(), CT_NEW}};
    EXPECT_EQ(signals.seen, expected);
}

// The merge rules for a known record: what replaces the stored parts, whether the record is written, and the signal.
TEST_F(WalletIntake, KnownRecordsMergeByTheirRules)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db);
    const CTransactionRef full = PayTo(w, {COIN});
    ASSERT_TRUE(full->HasWitnessData());
    const CBlockIndex* block = m_node.h.Tip();

    // A placeholder under full's id: MWEB information only, no transparent parts.
    const MWEB::WalletTxInfo placeholder_info{mw::Hash()};
    const CTransactionRef empty = MakeTransactionRef(CMutableTransaction());

    enum class Expect { Kept, Replaced };
    struct Case {
        const char* name;
        CTransactionRef stored_tx;
        std::optional<MWEB::WalletTxInfo> stored_info;
        CTransactionRef incoming;
        Confirm confirm;
        CWallet::UpdateWalletTxFn update;
        bool written;
        Expect tx;
        bool info_kept;
    };
    const auto changes = [](CWalletTx& wtx, bool) { wtx.mapValue["comment"] = "x"; return true; };
    const auto no_change = [](CWalletTx&, bool) { return false; };
    const std::vector<Case> cases{
        {"same state, no callback", full, {}, full, {}, nullptr, false, Expect::Kept, true},
        {"callback reports no change", full, {}, full, {}, no_change, false, Expect::Kept, true},
        {"callback changed the record", full, {}, full, {}, changes, true, Expect::Kept, true},
        {"moved into a block", full, {}, full, InBlock(block, 3), nullptr, true, Expect::Kept, true},
        {"only the block position differs", full, {}, full, InBlock(block, 0), nullptr, true, Expect::Kept, true},
        {"witness arrives", Stripped(*full), {}, full, {}, nullptr, true, Expect::Replaced, true},
        {"witness stays: no downgrade", full, {}, Stripped(*full), {}, nullptr, false, Expect::Kept, true},
        // The placeholder takes the full transaction with its (absent) MWEB information.
        {"placeholder becomes full", empty, placeholder_info, Stripped(*full), {}, nullptr, true, Expect::Replaced, false},
        // A witness upgrade wins over the placeholder rule: the MWEB information stays.
        {"placeholder with witness upgrade", empty, placeholder_info, full, {}, nullptr, true, Expect::Replaced, true},
    };
    for (const Case& c : cases) {
        const uint256 key = full->GetHash();
        {
            LOCK(w.m_wallet_mutex);
            if (w.mapWallet.count(key)) w.DropRecord(key);
        }
        // The stored state of this case: filed the way the wallet loads a record.
        if (c.stored_info) {
            MWEB::WalletTxInfo info = *c.stored_info;
            info.record_hash = key;
            ASSERT_NE(Add(w, c.stored_tx, {}, nullptr, info), nullptr) << c.name;
        } else {
            ASSERT_NE(Add(w, c.stored_tx), nullptr) << c.name;
        }
        SignalLog signals(w);
        const int writes_before = db->Calls(FailingWalletDatabase::Op::WRITE);
        std::vector<std::string> lines;
        CWalletTx* merged;
        {
            LogCapture log;
            merged = Add(w, c.incoming, c.confirm, c.update);
            lines = log.Lines();
        }
        ASSERT_NE(merged, nullptr) << c.name;
        const std::string logged = "AddToWallet " + key.ToHexText() + "  " + (c.written ? "update" : "") + "\n";
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.size() >= logged.size() && l.compare(l.size() - logged.size(), logged.size(), logged) == 0;
        })) << c.name;
        LOCK(w.m_wallet_mutex);
        EXPECT_EQ(&w.mapWallet.at(key), merged) << c.name;
        EXPECT_EQ(db->Calls(FailingWalletDatabase::Op::WRITE) - writes_before, c.written ? 1 : 0) << c.name;
        EXPECT_EQ(merged->m_confirm.status, c.confirm.status) << c.name;
        EXPECT_EQ(merged->m_confirm.hashBlock, c.confirm.hashBlock) << c.name;
        EXPECT_EQ(merged->m_confirm.block_height, c.confirm.block_height) << c.name;
        EXPECT_EQ(merged->m_confirm.block_index, c.confirm.block_index) << c.name;
        const CTransactionRef& expected_tx = c.tx == Expect::Replaced ? c.incoming : c.stored_tx;
        EXPECT_EQ(merged->tx, expected_tx) << c.name;
        EXPECT_EQ(merged->m_mweb_info.has_value(), c.stored_info.has_value() && c.info_kept) << c.name;
        const std::vector<std::pair<uint256, ChangeType>> expected{{key, CT_UPDATED}};
        EXPECT_EQ(signals.seen, expected) << c.name;
        if (c.written) {
            const std::optional<CWalletTx> stored = StoredRecord(w, key);
            ASSERT_TRUE(stored) << c.name;
            EXPECT_EQ(stored->m_confirm.hashBlock, c.confirm.hashBlock) << c.name;
            EXPECT_EQ(stored->tx->HasWitnessData(), expected_tx->HasWitnessData()) << c.name;
        }
    }
}

// In an encrypted wallet a record's MWEB coin is written without its spend key, which stays in memory.
TEST_F(WalletIntake, EncryptedWalletStoresCoinsWithoutSpendKeys)
{
    CWallet& w = NewWallet();
    FundMweb(w, COIN);
    const SecureString passphrase{"intake"};
    ASSERT_TRUE(w.EncryptWallet(passphrase));
    ASSERT_TRUE(w.UnlockWithPassphrase(passphrase));
    const mw::Coin coin = WITH_LOCK(w.m_wallet_mutex, return w.m_mweb_wallet->Coins().begin()->second);
    ASSERT_TRUE(coin.spend_key);

    const MWEB::WalletTxInfo info(coin);
    const CWalletTx* wtx = Add(w, MakeTransactionRef(CMutableTransaction()), {}, nullptr, info);
    ASSERT_NE(wtx, nullptr);
    EXPECT_TRUE(wtx->m_mweb_info->coin->spend_key);
    const std::optional<CWalletTx> stored = StoredRecord(w, info.record_hash);
    ASSERT_TRUE(stored && stored->m_mweb_info && stored->m_mweb_info->coin);
    EXPECT_EQ(stored->m_mweb_info->coin->output_id, coin.output_id);
    EXPECT_FALSE(stored->m_mweb_info->coin->spend_key);

    // State changes rewrite the record through the same writer.
    const auto rewritten_without_key = [&] {
        const std::optional<CWalletTx> again = StoredRecord(w, info.record_hash);
        return again && again->m_mweb_info && again->m_mweb_info->coin && !again->m_mweb_info->coin->spend_key;
    };
    ASSERT_TRUE(w.AbandonTransaction(info.record_hash));
    EXPECT_TRUE(StoredRecord(w, info.record_hash)->isAbandoned());
    EXPECT_TRUE(rewritten_without_key());
    ASSERT_TRUE(w.MarkReplaced(info.record_hash, uint256::ONE));
    EXPECT_EQ(StoredRecord(w, info.record_hash)->mapValue.count("replaced_by_txid"), 1u);
    EXPECT_TRUE(rewritten_without_key());
    EXPECT_TRUE(WITH_LOCK(w.m_wallet_mutex, return bool(w.mapWallet.at(info.record_hash).m_mweb_info->coin->spend_key)));
}

// A failed write returns none and raises no signal; the gate then reports the transaction as not recorded.
TEST_F(WalletIntake, FailedWriteReturnsNone)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db);
    SignalLog signals(w);
    const CTransactionRef tx = PayTo(w, {COIN});
    db->FailAll(FailingWalletDatabase::Op::WRITE);
    EXPECT_EQ(Add(w, tx), nullptr);
    EXPECT_TRUE(signals.seen.empty());

    const CTransactionRef other = PayTo(w, {COIN});
    LOCK(w.m_wallet_mutex);
    EXPECT_FALSE(w.AddToWalletIfRelevant(other, std::nullopt, {}, true));
}

// The relevance gate: unknown transactions must pay or debit the wallet; known ones pass only when updates are allowed.
TEST_F(WalletIntake, RelevanceGateDecidesWhatIsRecorded)
{
    CWallet& w = NewWallet();
    const CTransactionRef funding = FundCanonical(w, {COIN});
    const CBlockIndex* block = m_node.h.Tip();

    CMutableTransaction debit_only;
    debit_only.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    debit_only.vout.emplace_back(COIN - FUND_FEE, ForeignScript());
    const CTransactionRef spends_own = MakeTransactionRef(debit_only);

    const CTransactionRef foreign = [&] {
        const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
        return MakeTransactionRef(m_node.h.Spend(coin, {CTxOut(coin.amount - FUND_FEE, ForeignScript())}));
    }();

    struct Case {
        const char* name;
        CTransactionRef tx;
        bool update_existing;
        bool recorded;
        bool confirm_applied;
    };
    const std::vector<Case> cases{
        {"pays nothing, debits nothing", foreign, true, false, false},
        {"pays the wallet", PayTo(w, {COIN}), false, true, true},
        {"only debits the wallet", spends_own, false, true, true},
        {"known, updates refused", funding, false, false, false},
        {"known, updates allowed", funding, true, true, true},
    };
    for (const Case& c : cases) {
        const Confirm confirm = InBlock(block, 7);
        LOCK(w.m_wallet_mutex);
        EXPECT_EQ(w.AddToWalletIfRelevant(c.tx, std::nullopt, confirm, c.update_existing), c.recorded) << c.name;
        const auto it = w.mapWallet.find(c.tx->GetHash());
        EXPECT_EQ(it != w.mapWallet.end(), c.recorded || c.tx == funding) << c.name;
        if (it != w.mapWallet.end()) {
            EXPECT_EQ(it->second.m_confirm.block_index == 7, c.confirm_applied) << c.name;
        }
    }
}

// Own MWEB coins of a transaction are found even when the gate then refuses it.
TEST_F(WalletIntake, MwebCoinsAreFoundWhenTheGateRefuses)
{
    CWallet& w = NewWallet();
    CWallet& funder = NewWallet();
    FundCanonical(funder, {2 * COIN});
    const AssembledTx sent = Assemble(funder, {To(ReceiveAddress(w), COIN)});
    LOCK(w.m_wallet_mutex);
    // Known already (as a placeholder-free record without its coins recovered), updates refused.
    ASSERT_NE(Add(w, sent.tx), nullptr);
    ASSERT_TRUE(w.m_mweb_wallet->Coins().empty());
    EXPECT_FALSE(w.AddToWalletIfRelevant(sent.tx, std::nullopt, {}, false));
    ASSERT_EQ(w.m_mweb_wallet->Coins().size(), 1u);
    EXPECT_EQ(w.m_mweb_wallet->Coins().begin()->second.amount, COIN);
}

// A block transaction marks the unconfirmed wallet transactions spending the same output conflicted, recorded itself or not.
TEST_F(WalletIntake, BlockSpendMarksOtherSpendersConflicted)
{
    CWallet& w = NewWallet();
    const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
    const CTransactionRef ours = MakeTransactionRef(m_node.h.Spend(coin, {CTxOut(coin.amount - FUND_FEE, NewScript(w))}));
    const CTransactionRef theirs = MakeTransactionRef(m_node.h.Spend(coin, {CTxOut(coin.amount - 2 * FUND_FEE, ForeignScript())}));
    ASSERT_NE(Add(w, ours), nullptr);

    CMutableTransaction canonical(*theirs);
    regtest::BlockContents contents;
    contents.txs.push_back(canonical);
    contents.fees = 2 * FUND_FEE;
    const CBlockIndex* block = m_node.h.MineBlock(contents);
    Sync(w);

    LOCK(w.m_wallet_mutex);
    EXPECT_FALSE(w.AddToWalletIfRelevant(theirs, std::nullopt, InBlock(block), false));
    EXPECT_EQ(w.mapWallet.count(theirs->GetHash()), 0u);
    const CWalletTx& wtx = w.mapWallet.at(ours->GetHash());
    EXPECT_TRUE(wtx.isConflicted());
    EXPECT_EQ(wtx.m_confirm.hashBlock, block->GetBlockHash());
    EXPECT_EQ(wtx.GetDepthInMainChain(), -1);
}

// Ingesting a spend drops the cached amounts of the record it spends from.
TEST_F(WalletIntake, IngestDropsTheFundingRecordsCaches)
{
    CWallet& w = NewWallet();
    const CTransactionRef funding = FundCanonical(w, {COIN});
    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    spend.vout.emplace_back(COIN - FUND_FEE, ForeignScript());
    const CTransactionRef spender = MakeTransactionRef(spend);

    LOCK(w.m_wallet_mutex);
    const CWalletTx& parent = w.mapWallet.at(funding->GetHash());
    EXPECT_EQ(parent.GetAvailableCredit(true, OWN_SPENDABLE), COIN);
    ASSERT_FALSE(parent.m_cache_empty);
    w.IngestTransaction(spender, std::nullopt, false, {});
    EXPECT_TRUE(parent.m_cache_empty);
    EXPECT_EQ(parent.GetAvailableCredit(true, OWN_SPENDABLE), 0);
}

// -walletnotify runs on every call that reaches it, with the key in each "%s" and the shell-quoted name in "%w".
TEST_F(WalletIntake, WalletNotifyFillsKeyAndQuotedName)
{
    const fs::path out = m_dir.path() / "notified.txt";
    WalletOptions options = m_options;
    options.notify_command = "echo %s %s %w >> " + QuoteForShell(fs::PathToString(out));
    auto w = std::make_unique<CWallet>(m_chain.get(), "it's", wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "quoted"),
                                       options);
    {
        LOCK(w->m_wallet_mutex);
        w->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        ASSERT_TRUE(w->MakeLegacyScriptPubKeyMan()->SetupKeyGeneration());
    }
    Sync(*w);
    const CTransactionRef tx = PayTo(*w, {COIN});
    ASSERT_NE(Add(*w, tx), nullptr);
    ASSERT_NE(Add(*w, tx), nullptr); // unchanged: the command still runs

    const std::string hex = tx->GetHash().ToHexText();
    const std::string line = hex + " " + hex + " it's\n";
    std::string content;
    EXPECT_TRUE(WaitUntil([&] {
        std::ifstream file(fs::PathToString(out));
        std::stringstream ss;
        ss << file.rdbuf();
        content = ss.str();
        return content.size() >= 2 * line.size();
    }));
    EXPECT_EQ(content, line + line);
    w->WalletDatabaseRef().CloseStore();
}

// Commit: the record with its comments (in memory and stored), the spent inputs, the signals and the mempool entry.
TEST_P(WalletIntakeStorage, CommitStoresMarksAndSubmits)
{
    CWallet& w = NewWallet(nullptr, true, GetParam());
    const CTransactionRef funding = FundCanonical(w, {COIN, COIN});
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), 3 * COIN / 2)});
    ASSERT_EQ(sent.tx->vin.size(), 2u);
    SignalLog signals(w);

    w.CommitTransaction(sent.tx, {{"comment", "rent"}, {"to", "landlord"}}, {{"Message", "March"}});

    const uint256 id = sent.tx->GetHash();
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(id));
    LOCK(w.m_wallet_mutex);
    const CWalletTx& wtx = w.mapWallet.at(id);
    EXPECT_TRUE(wtx.isUnconfirmed());
    EXPECT_TRUE(wtx.InMempool());
    EXPECT_TRUE(wtx.m_from_me);
    EXPECT_EQ(wtx.m_time_received_is_tx_time, 1u);
    EXPECT_EQ(wtx.mapValue.at("comment"), "rent");
    EXPECT_EQ(wtx.mapValue.at("to"), "landlord");
    const std::vector<std::pair<std::string, std::string>> form{{"Message", "March"}};
    EXPECT_EQ(wtx.vOrderForm, form);
    for (const CTxIn& in : sent.tx->vin) EXPECT_TRUE(w.IsOutputSpent(in.prevout));

    const std::optional<CWalletTx> stored = StoredRecord(w, id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->mapValue.at("comment"), "rent");
    EXPECT_EQ(stored->vOrderForm, form);
    EXPECT_TRUE(stored->m_from_me);

    // The new record first, then one updated signal per input, in input order.
    std::vector<std::pair<uint256, ChangeType>> expected{{id, CT_NEW}};
    for (const CTxIn& in : sent.tx->vin) expected.emplace_back(in.prevout.hash, CT_UPDATED);
    EXPECT_EQ(signals.seen, expected);
    EXPECT_EQ(w.ComputeBalances(0, false).trusted, COIN / 2 - sent.fee);
}

// With broadcasting off, or when the node refuses the transaction, the record stays unconfirmed outside the mempool.
TEST_F(WalletIntake, CommitWithoutSubmissionKeepsTheRecord)
{
    struct Case {
        const char* name;
        bool broadcast;
        CAmount max_tx_fee;
        bool refusal_logged;
    };
    const std::vector<Case> cases{
        {"broadcasting off", false, DEFAULT_TRANSACTION_MAXFEE, false},
        {"fee above the node's ceiling", true, 1, true},
    };
    for (const Case& c : cases) {
        CWallet& w = NewWallet();
        FundCanonical(w, {COIN});
        const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)});
        w.m_broadcast_transactions = c.broadcast;
        w.m_max_tx_fee = c.max_tx_fee;
        LogCapture log;
        w.CommitTransaction(sent.tx, {{"comment", "kept"}}, {});

        EXPECT_FALSE(m_node.node.mempool->ContainsTx(sent.tx->GetHash())) << c.name;
        bool refusal = false;
        for (const std::string& line : log.Lines()) {
            refusal |= line.find("CommitTransaction(): Transaction cannot be broadcast immediately, ") != std::string::npos;
        }
        EXPECT_EQ(refusal, c.refusal_logged) << c.name;
        LOCK(w.m_wallet_mutex);
        const CWalletTx& wtx = w.mapWallet.at(sent.tx->GetHash());
        EXPECT_TRUE(wtx.isUnconfirmed()) << c.name;
        EXPECT_FALSE(wtx.InMempool()) << c.name;
        EXPECT_EQ(wtx.mapValue.at("comment"), "kept") << c.name;
        EXPECT_TRUE(StoredRecord(w, sent.tx->GetHash())) << c.name;
    }
}

// A commit the node refuses because the transaction creating its inputs is
// not in the node's view (a reorganisation took its block, and the wallet
// has not heard yet) goes to the pool as soon as the pool takes that
// transaction, without waiting for a block.
TEST_F(WalletIntake, CommitRefusedForMissingInputsGoesInWithTheirParent)
{
    CWallet& w = NewWallet();
    const CTransactionRef funding = PayTo(w, {COIN});
    const CBlockIndex* tip = m_node.h.Tip();
    {
        LOCK(w.m_wallet_mutex);
        ASSERT_TRUE(w.LoadToWallet(funding->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = funding;
            wtx.m_confirm = InBlock(tip);
            wtx.m_order_pos = m_next_pos++;
            return true;
        }));
    }
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)});
    w.CommitTransaction(sent.tx, {}, {});
    ASSERT_FALSE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));

    // Unrelated pool traffic does not resubmit it.
    CWallet& other = NewWallet();
    AcceptAndTell(w, PayTo(other, {COIN}));
    EXPECT_FALSE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));

    AcceptAndTell(w, funding);
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
    EXPECT_TRUE(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(sent.tx->GetHash()).InMempool()));
}

// A commit whose record cannot be written leaves no trace, submits nothing and throws; the same commit succeeds later.
TEST_P(WalletIntakeStorage, CommitWithFailedWriteLeavesNothing)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db, true, GetParam());
    FundCanonical(w, {COIN});
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)});
    const CAmount balance = w.ComputeBalances(0, false).trusted;
    const size_t ordered = WITH_LOCK(w.m_wallet_mutex, return w.m_ordered_txs.size());
    SignalLog signals(w);

    db->FailAll(FailingWalletDatabase::Op::WRITE);
    try {
        w.CommitTransaction(sent.tx, {{"comment", "lost"}}, {});
        ADD_FAILURE() << "the commit did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CommitTransaction: the transaction could not be written to the wallet database");
    }
    EXPECT_FALSE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
    EXPECT_TRUE(signals.seen.empty());
    {
        LOCK(w.m_wallet_mutex);
        EXPECT_EQ(w.mapWallet.count(sent.tx->GetHash()), 0u);
        EXPECT_EQ(w.m_ordered_txs.size(), ordered);
        for (const CTxIn& in : sent.tx->vin) {
            EXPECT_FALSE(w.IsOutputSpent(in.prevout));
            EXPECT_EQ(w.m_spends.count(in.prevout), 0u);
        }
    }
    EXPECT_EQ(w.ComputeBalances(0, false).trusted, balance);

    db->Heal();
    w.CommitTransaction(sent.tx, {{"comment", "second try"}}, {});
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
    EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(sent.tx->GetHash()).mapValue.at("comment")), "second try");
}

// A payment's writes (the change key taken from the pool, the record) are made durable together with one sync,
// before the node sees the payment: through sendtoaddress and through the interface's commit.
TEST_P(WalletIntakeStorage, PaymentIsDurableWithOneSync)
{
    CWallet& w = NewWallet(nullptr, true, GetParam());
    FundCanonical(w, {COIN, COIN, COIN});
    const std::shared_ptr<CWallet> served(&w, [](CWallet*) {});
    ASSERT_TRUE(AddWallet(served));
    TestRpcTable rpc{[](CRPCCommandTable& table) {
        for (const CRPCCommand& row : SendRPCCommands()) table.appendCommand(row.name, &row);
    }};
    const std::unique_ptr<interfaces::Wallet> face = interfaces::MakeWalletHandle(served);
    CTxDestination foreign;
    ASSERT_TRUE(DestinationFromScript(ForeignScript(), foreign));
    const std::string to = DestinationToString(foreign);
    // Each payment counted from where it writes: the command whole, the interface's commit after its assembly.
    ReserveDestination change(&w, OutputType::BECH32);
    std::optional<AssembledTx> assembled;
    const std::function<void()> prepare[] = {
        [] {},
        [&] {
            CTxDestination dest;
            ASSERT_TRUE(change.Obtain(dest, /*internal=*/true));
            CoinSelectionControl cc;
            cc.change_dest = dest;
            assembled = Assemble(w, {To(ForeignScript(), COIN / 3)}, cc);
        },
    };
    const std::function<uint256()> pay[] = {
        [&] { return uint256S(rpc.Call("sendtoaddress", "[\"" + to + "\", 0.3]", false).get_str()); },
        [&] {
            std::string error;
            EXPECT_TRUE(face->commitAssembledTransaction(assembled->tx, {}, {}, {&change}, error)) << error;
            return assembled->tx->GetHash();
        },
    };
    for (size_t i = 0; i < std::size(pay); ++i) {
        ASSERT_TRUE(w.WaitForKeyPoolRefill(std::chrono::minutes{1}));
        // The wallet lock keeps the key pool's refill out of the count.
        LOCK(w.m_wallet_mutex);
        prepare[i]();
        const uint64_t syncs_before = SyncCount();
        const uint256 id = pay[i]();
        EXPECT_EQ(SyncCount() - syncs_before, 1U) << "payment " << i;
        EXPECT_TRUE(m_node.node.mempool->ContainsTx(id)) << "payment " << i;
        EXPECT_TRUE(StoredRecord(w, id)) << "payment " << i;
    }
    RemoveWallet(served, std::nullopt);
}

// In a wallet avoiding address reuse, a recorded spend marks the spent output's destination used.
TEST_F(WalletIntake, AvoidReuseMarksSpentDestinationsUsed)
{
    CWallet& w = NewWallet();
    w.SetWalletFlag(WALLET_FLAG_AVOID_REUSE);
    const CTransactionRef funding = FundCanonical(w, {COIN, COIN});
    CTxDestination spent_dest, kept_dest;
    ASSERT_TRUE(DestinationFromScript(funding->vout[0].scriptPubKey, spent_dest));
    ASSERT_TRUE(DestinationFromScript(funding->vout[1].scriptPubKey, kept_dest));
    {
        LOCK(w.m_wallet_mutex);
        // Filled caches must be dropped by the marking.
        EXPECT_EQ(w.mapWallet.at(funding->GetHash()).GetAvailableCredit(true, OWN_SPENDABLE), 2 * COIN);
    }

    CMutableTransaction spend;
    spend.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    spend.vout.emplace_back(COIN - FUND_FEE, ForeignScript());
    ASSERT_NE(Add(w, MakeTransactionRef(spend)), nullptr);

    LOCK(w.m_wallet_mutex);
    EXPECT_TRUE(w.FindDestData(spent_dest, "used"));
    EXPECT_FALSE(w.FindDestData(kept_dest, "used"));
    EXPECT_TRUE(w.mapWallet.at(funding->GetHash()).m_cache_empty);
    const Records records = ReadAllRecords(w.WalletDatabaseRef());
    EXPECT_EQ(records.count(Ser(DBKeys::DESTDATA, std::make_pair(DestinationToString(spent_dest), std::string("used")))), 1u);
}

// Committing a transaction the wallet already holds with comments is an internal check failure that changes nothing.
TEST_F(WalletIntake, CommitOfAKnownCommentedRecordFailsTheCheck)
{
    CWallet& w = NewWallet();
    FundCanonical(w, {COIN});
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)});
    w.CommitTransaction(sent.tx, {{"comment", "first"}}, {});
    try {
        w.CommitTransaction(sent.tx, {{"comment", "second"}}, {});
        ADD_FAILURE() << "the second commit did not throw";
    } catch (const NonFatalCheckError& e) {
        EXPECT_NE(std::string(e.what()).find("'wtx.mapValue.empty()'"), std::string::npos) << e.what();
    }
    EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.at(sent.tx->GetHash()).mapValue.at("comment")), "first");
}

// A fee bump commits through the same path: an unwritable replacement is neither kept nor submitted.
TEST_F(WalletIntake, FeeBumpWithFailedWriteSubmitsNothing)
{
    FailingWalletDatabase* db = nullptr;
    CWallet& w = NewWallet(&db);
    FundCanonical(w, {COIN});
    CoinSelectionControl rbf;
    rbf.signal_rbf = true;
    const AssembledTx sent = Assemble(w, {To(ForeignScript(), COIN / 2)}, rbf);
    w.CommitTransaction(sent.tx, {}, {});
    ASSERT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));

    std::vector<bilingual_str> errors;
    CAmount old_fee{0}, new_fee{0};
    CMutableTransaction mtx;
    ASSERT_EQ(CreateFeeBumpTransaction(w, sent.tx->GetHash(), rbf, errors, old_fee, new_fee, mtx), FeeBumpResult::Ok);
    ASSERT_TRUE(SignFeeBumpTransaction(w, mtx));
    const uint256 replacement = CTransaction(mtx).GetHash();

    db->FailAll(FailingWalletDatabase::Op::WRITE);
    uint256 bumped;
    EXPECT_EQ(CommitFeeBump(w, sent.tx->GetHash(), std::move(mtx), errors, bumped), FeeBumpResult::WalletError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].original, WALLET_WRITE_FAILED);
    EXPECT_FALSE(m_node.node.mempool->ContainsTx(replacement));
    EXPECT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
    EXPECT_EQ(WITH_LOCK(w.m_wallet_mutex, return w.mapWallet.count(replacement)), 0u);
}

// An MWEB-only send is stored under its txid, indexed by its MWEB outputs, with its MWEB change credited.
TEST_F(WalletIntake, MwebOnlyCommitKnowsItsChange)
{
    CWallet& w = NewWallet();
    FundMweb(w, 3 * COIN);
    const AssembledTx sent = Assemble(w, {To(ForeignStealthAddress(), COIN)});
    ASSERT_TRUE(sent.tx->vin.empty() && sent.tx->vout.empty());

    w.CommitTransaction(sent.tx, {}, {});

    EXPECT_TRUE(m_node.node.mempool->ContainsTx(sent.tx->GetHash()));
    LOCK(w.m_wallet_mutex);
    ASSERT_EQ(w.mapWallet.count(sent.tx->GetHash()), 1u);
    const CWalletTx& wtx = w.mapWallet.at(sent.tx->GetHash());
    EXPECT_EQ(wtx.ChangeAmount(), 3 * COIN - COIN - sent.fee);
    size_t own_outputs = 0;
    for (const Output& output : sent.tx->mweb_transaction->GetOutputs()) {
        own_outputs += w.m_mweb_wallet->Coins().count(output.GetOutputID());
        const auto origin = w.m_mweb_output_txs.find(output.GetOutputID());
        ASSERT_NE(origin, w.m_mweb_output_txs.end());
        EXPECT_EQ(origin->second, sent.tx->GetHash());
    }
    EXPECT_GE(own_outputs, 1u);
}

} // namespace
} // namespace wallet_test
