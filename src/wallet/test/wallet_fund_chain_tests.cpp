// The wallet's entry into assembly and the funding of raw transactions
// against a regtest chain with a mempool: the grouped retry for partial-spend
// avoidance and its log line, AddFunding's inputs, change position, fee
// outputs and coin locks, and the funded transactions accepted once signed.
#include <chain.h>
#include <consensus/validation.h>
#include <interfaces/chain.h>
#include <key.h>
#include <util/fees.h>
#include <script/standard.h>
#include <test/util/chain_events.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_node.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <util/translation.h>
#include <validation.h>
#include <validation_mempool.h>
#include <wallet/coincontrol.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/test/wallet_test_util.h>
#include <wallet/txassembler.h>
#include <wallet/wallet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace wallet;

namespace {

// Used both as the fee a funding transaction leaves and as the fee its block claims, so that the
// two agree.
constexpr CAmount FUND_FEE = 100000;

// The key is dropped on return and never reaches the wallet, so an output to this script is a
// payment to someone else. Each call gives a different script; keep the result to compare against
// it later.
CScript ForeignScript()
{
    CKey key;
    key.GenerateFresh(true);
    return ScriptForDestination(WitnessV0KeyHash(key.GetPubKey()));
}

// Pairs a regtest node with a wallet in a SQLite file. Fund mines coins and files them in the
// wallet by hand, a test then assembles or funds a transaction from them, and AcceptSigned signs a
// result and offers it to the mempool. Assembled transactions are not committed, so the coins stay
// free for the next run in the same test.
class WalletFundChain : public ::testing::Test
{
protected:
    WalletFundChain() : m_node(120)
    {
        g_option_manager.OverrideOption("-keypool", "3");
        m_chain = interfaces::MakeChainInterface(m_node.node);
        m_wallet = std::make_unique<CWallet>(m_chain.get(), "w", wallet_test::CreateDatabase(DatabaseKind::SQLite, m_dir.path() / "w"));
        LOCK(m_wallet->m_wallet_mutex);
        m_wallet->RaiseMinVersion(FEATURE_LEVEL_LATEST);
        LegacyScriptPubKeyMan* spkm = m_wallet->MakeLegacyScriptPubKeyMan();
        EXPECT_TRUE(spkm && spkm->SetupKeyGeneration());
        // Prices transactions when the node offers no estimate; a value of 0 would mean no
        // fallback at all.
        m_wallet->m_fallback_fee_rate = CFeeRate(20000);
    }
    ~WalletFundChain() override
    {
        // The store is closed before the wallet goes, and both before m_dir, which holds the
        // database files, is destroyed.
        m_wallet->WalletDatabaseRef().CloseStore();
        m_wallet.reset();
    }

    // Every call hands out a new receiving address of the wallet. Coins are grouped by address, so
    // a test that wants several coins in one group calls this once and reuses the script.
    CScript NewScript()
    {
        LOCK(m_wallet->m_wallet_mutex);
        CTxDestination dest;
        std::string error;
        EXPECT_TRUE(m_wallet->ActiveScriptPubKeyMan(OutputType::BECH32, false)->GetNewDestination(OutputType::BECH32, dest, error));
        return ScriptForDestination(dest);
    }

    /** Mines a harness spend paying the outputs and files it in the wallet as confirmed. */
    CTransactionRef Fund(std::vector<CTxOut> outputs)
    {
        const regtest::SpendableOutput coin = m_node.h.TakeMatureCoinbase();
        CAmount total = 0;
        for (const CTxOut& out : outputs) total += out.nValue;
        // The rest of the coinbase goes back to the harness, less the fee. It is appended last so
        // that the caller's outputs keep their indices: the first one passed is output 0 of the
        // returned transaction. The outputs must leave room for the fee, or this amount turns
        // negative.
        outputs.emplace_back(coin.amount - total - FUND_FEE, m_node.h.KeyScript());
        const CTransactionRef tx = MakeTransactionRef(m_node.h.Spend(coin, outputs));
        regtest::BlockContents contents;
        contents.txs.emplace_back(*tx);
        contents.fees = FUND_FEE;
        const CBlockIndex* block = m_node.h.MineBlock(contents);
        // Six more blocks on top of the funding block put its coins at a depth of seven.
        m_node.h.Mine(6);
        LOCK(m_wallet->m_wallet_mutex);
        // The wallet measures depth from this recorded tip, so it is moved by hand to the new tip
        // before the transaction is filed.
        m_wallet->m_last_block_processed_height = m_node.h.Tip()->nHeight;
        m_wallet->m_last_block_processed_hash = m_node.h.Tip()->GetBlockHash();
        EXPECT_TRUE(m_wallet->LoadToWallet(tx->GetHash(), [&](CWalletTx& wtx, bool) {
            wtx.tx = tx;
            wtx.m_confirm.status = CWalletTx::TxStatus::Confirmed;
            wtx.m_confirm.hashBlock = block->GetBlockHash();
            // The coinbase is transaction 0 of the block, so the funding transaction is at 1.
            wtx.m_confirm.block_index = 1;
            // Each funding takes the next position, so no two of them share a place in the
            // wallet's order.
            wtx.m_order_pos = m_next_pos++;
            return true;
        }));
        return tx;
    }

    // Returns "" once the mempool takes the transaction, otherwise a reason. The argument is a
    // copy, so the caller's transaction stays unsigned and can be inspected further.
    std::string AcceptSigned(CMutableTransaction mtx)
    {
        {
            // Held for signing only: the scope ends before g_chain_mutex is taken, so this method
            // never holds the two locks together.
            LOCK(m_wallet->m_wallet_mutex);
            if (!m_wallet->SignWithWalletCoins(mtx)) return "not signed";
        }
        LOCK(g_chain_mutex);
        TxValidationState state;
        if (AcceptToMemoryPool(m_node.h.Chainstate(), *m_node.node.mempool, state, MakeTransactionRef(mtx), nullptr, false)) return "";
        // A rejection without text must not look like success, which is the empty string.
        return state.ToString().empty() ? "rejected" : state.ToString();
    }

    bool IsLocked(const COutPoint& outpoint)
    {
        LOCK(m_wallet->m_wallet_mutex);
        return m_wallet->IsCoinLocked(outpoint);
    }

    // Counts over the whole capture, so a test that makes several runs compares the count before
    // and after each.
    size_t LogLinesWith(const std::string& text) const
    {
        const std::vector<std::string> lines = m_log.Lines();
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    // The line is written when a grouped result is weighed against the plain one, so this counts
    // the comparisons made.
    size_t GroupedLogLines() const { return LogLinesWith("Fee non-grouped = "); }

    // Members are destroyed in reverse order: the directory comes first to outlast the database,
    // and m_chain stands before m_wallet because the wallet is given a raw pointer to it.
    TempDir m_dir;
    RpcNode m_node;
    ValidationEventsThread m_events;
    LogCapture m_log;
    std::unique_ptr<interfaces::Chain> m_chain;
    std::unique_ptr<CWallet> m_wallet;
    int64_t m_next_pos{0};
};

// Two coins of one address: the plain run spends one, the grouped run both.
TEST_F(WalletFundChain, GroupedRetryKeptOnlyWithinTheExtraFee)
{
    const CScript reused = NewScript();
    Fund({CTxOut(COIN, reused), CTxOut(COIN, reused)});
    const std::vector<CRecipient> recipients{CRecipient{DestinationAddr(ForeignScript()), COIN / 2, false}};

    struct Row {
        std::string name;
        // The most a grouped result may cost beyond the plain one; -1 turns the second run off.
        CAmount max_extra_fee;
        // Groups from the start in a single run, so there is nothing to compare or log, and two
        // inputs are taken even with an extra fee of 0.
        bool avoid_partial_spends;
        size_t inputs;
        std::string log; //!< "" for no line
    };
    const Row rows[] = {
        {"extra fee 0: the dearer grouped result is dropped", 0, false, 1, "using non-grouped"},
        {"extra fee covers the grouped result", COIN, false, 2, "using grouped"},
        {"-maxapsfee -1: no second run", -1, false, 1, ""},
        {"coin control already avoids partial spends", 0, true, 2, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_wallet->m_max_partial_spend_extra_fee = row.max_extra_fee;
        CoinSelectionControl cc;
        cc.avoid_partial_spends = row.avoid_partial_spends;
        const size_t lines_before = GroupedLogLines();
        CTransactionRef tx;
        CAmount fee = 0;
        // -1 asks for no particular place; on return it holds the index of the change output, or
        // -1 if there is none.
        int change_position = -1;
        bilingual_str error;
        FeeEstimateCalc calc;
        ASSERT_TRUE(m_wallet->AssembleTransaction(recipients, tx, fee, change_position, error, cc, calc, true)) << error.original;
        EXPECT_EQ(tx->vin.size(), row.inputs);
        EXPECT_GT(fee, 0);
        // Stops here without change, since -1 would become a huge index below.
        ASSERT_NE(change_position, -1);
        // One input leaves half a COIN less the fee, two leave one and a half COIN less the fee.
        EXPECT_EQ(tx->vout[size_t(change_position)].nValue, CAmount(row.inputs) * COIN - COIN / 2 - fee);
        EXPECT_EQ(GroupedLogLines(), lines_before + (row.log.empty() ? 0 : 1));
        if (!row.log.empty()) {
            // The choice is logged before the chosen transaction is finished: the last such line is this run's.
            const std::vector<std::string> lines = m_log.Lines();
            const auto choice = std::find_if(lines.rbegin(), lines.rend(),
                                             [](const std::string& l) { return l.find("Fee non-grouped = ") != std::string::npos; });
            ASSERT_NE(choice, lines.rend());
            EXPECT_NE(choice->find("[w] Fee non-grouped = "), std::string::npos) << *choice;
            EXPECT_NE(choice->find(row.log), std::string::npos) << *choice;
        }
    }
}

// The grouped run is not made when every group of an address holds too many coins to cost at most the plain run's
// fee plus the extra fee; it is made whenever its result could be taken.
TEST_F(WalletFundChain, GroupedRunSkippedOnlyWhenNoGroupCanBeTaken)
{
    // NewScript runs once and the output is copied five times, so all five coins belong to one
    // address.
    Fund(std::vector<CTxOut>(5, CTxOut(COIN, NewScript())));
    const std::vector<CRecipient> recipients{CRecipient{DestinationAddr(ForeignScript()), COIN / 2, false}};
    struct Run {
        size_t inputs{0};
        CAmount fee{0};
        std::string choice; //!< the grouped run's log line, "" for none
    };
    // Assembles without signing or committing, so each run starts from the same coins and the fees
    // can be compared. A failed run is reported by EXPECT, as ASSERT cannot leave a lambda that
    // returns a value.
    const auto run = [&](CAmount max_extra_fee) {
        m_wallet->m_max_partial_spend_extra_fee = max_extra_fee;
        const size_t lines_before = GroupedLogLines();
        CTransactionRef tx;
        Run result;
        int change_position = -1;
        bilingual_str error;
        FeeEstimateCalc calc;
        EXPECT_TRUE(m_wallet->AssembleTransaction(recipients, tx, result.fee, change_position, error, {}, calc, false)) << error.original;
        if (tx) result.inputs = tx->vin.size();
        // A higher count proves that a matching line exists, so the search below finds one.
        if (GroupedLogLines() > lines_before) {
            // The choice is logged before the chosen transaction is finished: the last such line is this run's.
            const std::vector<std::string> lines = m_log.Lines();
            result.choice = *std::find_if(lines.rbegin(), lines.rend(),
                                          [](const std::string& l) { return l.find("Fee non-grouped = ") != std::string::npos; });
        }
        return result;
    };
    // -1 gives the plain fee alone, and COIN is ample for the grouped result. The limits in the
    // table are built from these two fees.
    const Run plain = run(-1);
    const Run grouped = run(COIN);
    ASSERT_EQ(plain.inputs, 1u);
    ASSERT_EQ(grouped.inputs, 5u);
    ASSERT_NE(grouped.choice.find("using grouped"), std::string::npos) << grouped.choice;
    // The price of the four additional inputs, and so the exact limit at which the grouped result
    // is taken: with extra allowed it fits, with extra - 1 it costs one unit too much.
    const CAmount extra = grouped.fee - plain.fee;

    struct Row {
        std::string name;
        CAmount max_extra_fee;
        size_t inputs;
        std::string choice; //!< "" when the grouped run is not made
    };
    const Row rows[] = {
        {"extra fee 0: a group of five cannot cost as little", 0, 1, ""},
        {"the extra fee just covers the group", extra, 5, "using grouped"},
        {"a tovrani short: the grouped run is made and dropped", extra - 1, 1, "using non-grouped"},
    };
    const std::string skipped = "[w] No selection of grouped coins can pay at most the fee allowed";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t skipped_before = LogLinesWith(skipped);
        const Run result = run(row.max_extra_fee);
        EXPECT_EQ(result.inputs, row.inputs);
        // One input marks the plain result here, as the grouped one takes all five coins.
        EXPECT_EQ(result.fee, row.inputs == 1 ? plain.fee : grouped.fee);
        // Skipping the run leaves a line of its own and making it leaves the comparison line, so
        // each row expects exactly one of the two.
        EXPECT_EQ(LogLinesWith(skipped), skipped_before + (row.choice.empty() ? 1 : 0));
        if (row.choice.empty()) {
            EXPECT_EQ(result.choice, "");
        } else {
            EXPECT_NE(result.choice.find(row.choice), std::string::npos) << result.choice;
        }
    }

    // Twelve coins of another address make groups of ten and two: a group of two could cost as little, so the
    // grouped run is made again.
    Fund(std::vector<CTxOut>(12, CTxOut(COIN, NewScript())));
    // What changes is that the run is made: with no extra fee allowed, its result is still dropped
    // for the single coin.
    const Run with_pair = run(0);
    EXPECT_EQ(with_pair.inputs, 1u);
    EXPECT_NE(with_pair.choice.find("using non-grouped"), std::string::npos) << with_pair.choice;
}

TEST_F(WalletFundChain, ZeroFeeSkipsTheGroupedRun)
{
    const CScript reused = NewScript();
    Fund({CTxOut(COIN, reused), CTxOut(COIN, reused)});
    // Enough to accept the grouped result of two inputs, so the extra fee limit is not what holds
    // the grouped run back.
    m_wallet->m_max_partial_spend_extra_fee = COIN;
    CoinSelectionControl cc;
    cc.fee_rate = CFeeRate(0);
    // Without the override, the explicit rate of 0 would be raised to the wallet's required rate.
    cc.override_fee_rate = true;
    CTransactionRef tx;
    // Starts at -1 so that the check for 0 shows the call wrote the fee.
    CAmount fee = -1;
    int change_position = -1;
    bilingual_str error;
    FeeEstimateCalc calc;
    ASSERT_TRUE(m_wallet->AssembleTransaction({CRecipient{DestinationAddr(ForeignScript()), COIN / 2, false}}, tx, fee,
                                              change_position, error, cc, calc, false))
        << error.original;
    EXPECT_EQ(fee, 0);
    EXPECT_EQ(tx->vin.size(), 1u);
    EXPECT_EQ(GroupedLogLines(), 0u);
}

TEST_F(WalletFundChain, FailureOfTheFirstRunIsTheResult)
{
    // One COIN against a payment of two: the plain selection already fails, and its error is
    // reported with no transaction returned.
    Fund({CTxOut(COIN, NewScript())});
    CTransactionRef tx;
    CAmount fee = 0;
    int change_position = -1;
    bilingual_str error;
    FeeEstimateCalc calc;
    EXPECT_FALSE(m_wallet->AssembleTransaction({CRecipient{DestinationAddr(ForeignScript()), 2 * COIN, false}}, tx, fee,
                                               change_position, error, {}, calc, true));
    EXPECT_EQ(error.original, "Insufficient funds");
    EXPECT_FALSE(tx);
}

TEST_F(WalletFundChain, ExistingInputsCoverTheOutputs)
{
    const CTransactionRef funding = Fund({CTxOut(2 * COIN, NewScript()), CTxOut(5 * COIN, NewScript())});
    const CScript first = ForeignScript();
    const CScript second = ForeignScript();
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    // The output of 2 COIN, which covers both payments alone. The one of 5 COIN is left over to
    // show that no input is added without need.
    mtx.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    mtx.vout.emplace_back(COIN / 2, first);
    mtx.vout.emplace_back(COIN / 4, second);

    CAmount fee = 0;
    // Asks for the change between the two payments, where -1 would leave the place open.
    int change_position = 1;
    bilingual_str error;
    // The false flag leaves the inputs unlocked, and the empty set names no output to pay the fee,
    // so it comes out of the change.
    ASSERT_TRUE(m_wallet->AddFunding(mtx, fee, change_position, error, false, {}, {})) << error.original;
    EXPECT_EQ(change_position, 1);
    ASSERT_EQ(mtx.vin.size(), 1u);
    EXPECT_EQ(mtx.vin[0].prevout, COutPoint(funding->GetHash(), 0));
    ASSERT_EQ(mtx.vout.size(), 3u);
    EXPECT_EQ(mtx.vout[0], CTxOut(COIN / 2, first));
    EXPECT_EQ(mtx.vout[2], CTxOut(COIN / 4, second)); // moved up by the change
    // 2 - 0.5 - 0.25 leaves 1.25 COIN, less the fee.
    EXPECT_EQ(mtx.vout[1].nValue, 2 * COIN - COIN / 2 - COIN / 4 - fee);
    {
        LOCK(m_wallet->m_wallet_mutex);
        EXPECT_TRUE(m_wallet->IsOwnChangeAddress(DestinationAddr(mtx.vout[1].scriptPubKey)));
    }
    EXPECT_GT(fee, 0);
    EXPECT_FALSE(IsLocked(mtx.vin[0].prevout));
    EXPECT_EQ(AcceptSigned(mtx), "");
}

TEST_F(WalletFundChain, AddedInputsAndLockedCoins)
{
    const CTransactionRef funding = Fund({CTxOut(COIN, NewScript()), CTxOut(3 * COIN, NewScript())});
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    // One COIN in against two out, so the wallet has to add the output of 3 COIN.
    mtx.vout.emplace_back(2 * COIN, ForeignScript());

    CAmount fee = 0;
    int change_position = -1;
    bilingual_str error;
    ASSERT_TRUE(m_wallet->AddFunding(mtx, fee, change_position, error, true, {}, {})) << error.original;
    ASSERT_EQ(mtx.vin.size(), 2u);
    EXPECT_EQ(mtx.vin[0].prevout, COutPoint(funding->GetHash(), 0)); // the caller's input stays first
    EXPECT_EQ(mtx.vin[1].prevout, COutPoint(funding->GetHash(), 1));
    // Both locked: the added input and the caller's own.
    EXPECT_TRUE(IsLocked(mtx.vin[0].prevout));
    EXPECT_TRUE(IsLocked(mtx.vin[1].prevout));
    ASSERT_NE(change_position, -1);
    EXPECT_EQ(mtx.vout.size(), 2u);
    // A coin lock keeps a coin out of automatic selection, not out of signing, so the locked
    // inputs can still be spent here.
    EXPECT_EQ(AcceptSigned(mtx), "");
}

TEST_F(WalletFundChain, FeeFromTheChosenOutputs)
{
    Fund({CTxOut(3 * COIN, NewScript())});
    const CScript payee = ForeignScript();
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vout.emplace_back(COIN, ForeignScript());
    mtx.vout.emplace_back(COIN, payee);

    CAmount fee = 0;
    int change_position = -1;
    bilingual_str error;
    // The index counts the outputs as the caller passed them, so 1 is the payee even if the change
    // lands ahead of it.
    ASSERT_TRUE(m_wallet->AddFunding(mtx, fee, change_position, error, false, {1}, {})) << error.original;
    ASSERT_EQ(mtx.vout.size(), 3u);
    ASSERT_NE(change_position, -1);
    std::vector<CTxOut> payments;
    // The change may land anywhere; leaving it out gives the two payments back in their original
    // order.
    for (size_t i = 0; i < mtx.vout.size(); ++i) {
        if (int(i) != change_position) payments.push_back(mtx.vout[i]);
    }
    EXPECT_EQ(payments[0].nValue, COIN);
    EXPECT_EQ(payments[1].scriptPubKey, payee);
    EXPECT_EQ(payments[1].nValue, COIN - fee);
    // 3 COIN in less two payments of one COIN: the change is whole because the payee bore the fee.
    EXPECT_EQ(mtx.vout[size_t(change_position)].nValue, COIN);
    EXPECT_EQ(AcceptSigned(mtx), "");
}

TEST_F(WalletFundChain, FailureLeavesTheTransactionUnchanged)
{
    const CTransactionRef funding = Fund({CTxOut(COIN, NewScript())});
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(COutPoint(funding->GetHash(), 0));
    mtx.vout.emplace_back(5 * COIN, ForeignScript());
    // Kept to compare by hash after the failed call, which would show a changed input or output.
    const CMutableTransaction before = mtx;
    CAmount fee = 0;
    int change_position = -1;
    bilingual_str error;
    // Locking is asked for, yet the caller's input must still be unlocked below: a failed funding
    // leaves no lock behind.
    EXPECT_FALSE(m_wallet->AddFunding(mtx, fee, change_position, error, true, {}, {}));
    EXPECT_EQ(error.original, "Insufficient funds");
    EXPECT_EQ(CTransaction(mtx).GetHash(), CTransaction(before).GetHash());
    EXPECT_FALSE(IsLocked(COutPoint(funding->GetHash(), 0)));
}

} // namespace
