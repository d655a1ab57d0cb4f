/*
 * Tests the checks a transaction's inputs go through and the update of the coins they spend. Lock
 * times, lock points and sequence locks are judged against small block chains with evenly spaced
 * times, so the expected limits can be worked out by hand. Script checks run inline or as deferred
 * jobs over a coin cache; the number of jobs shows whether the script cache already knew the
 * transaction. That cache, the options and the adjusted time are shared by the process, so the
 * tests set them up before relying on them. The last tests apply transactions to a cache view and
 * look at coins, undo data and the MWEB part.
 */
#include <chain.h>
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <script/script.h>
#include <test/util/coins_views.h>
#include <test/util/ecc.h>
#include <test/util/index_chain.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/p2wpkh_spends.h>
#include <test/util/signed_spends.h>
#include <test/util/state_guards.h>
#include <timedata.h>
#include <undo.h>
#include <validation_inputs.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t T0 = 1600000000;
// With even spacing the median time past moves 600 seconds per block once its window of eleven
// blocks is full, so ten blocks make 6000.
constexpr uint32_t SPACING = 600;

// The sequence is one below final, because a transaction whose inputs are all final ignores its
// lock time.
CTransaction LockTimeTx(uint32_t locktime)
{
    CMutableTransaction mtx;
    mtx.nLockTime = locktime;
    mtx.vin.emplace_back(COutPoint(uint256S("aa"), 0), CScript(), CTxIn::SEQUENCE_FINAL - 1);
    mtx.vout.emplace_back(1, CScript() << OP_TRUE);
    return CTransaction(mtx);
}

TEST(InputChecksFinality, NextBlockHeightAndTimeSource)
{
    // Twenty blocks have heights 0 to 19, so the next block is 20.
    TestChain blocks(20, T0, SPACING);
    CIndexChain chain;
    chain.MoveTipTo(blocks.Tip());
    const int64_t mtp = blocks.Tip()->GetMedianTimePast();
    // The adjusted time is the clock plus a process-wide offset. An offset left over from another
    // test would move the limits below.
    ResetTimeOffsetForTest();
    // The adjusted time lags the tip's median time past by 1000 seconds.
    MockTimeGuard mock(mtp - 1000);

    struct Case {
        const char* name;
        uint32_t locktime;
        int flags;
        bool final;
    };
    // A lock time must be strictly below the height or time it is compared with: 20 < 20 fails and
    // 19 < 20 passes. With the adjusted time at mtp - 1000, mtp - 1 is too late and mtp - 1001 is
    // just early enough. Values as large as mtp are read as times, small ones as heights.
    const Case cases[] = {
        // Heights: the transaction would enter block 20.
        {"locked through the next height", 20, 0, false},
        {"locked through the tip's height", 19, 0, true},
        // Times against the median time past.
        {"lock time at the median time past", uint32_t(mtp), LOCKTIME_MEDIAN_TIME_PAST, false},
        {"lock time below the median time past", uint32_t(mtp - 1), LOCKTIME_MEDIAN_TIME_PAST, true},
        // Times against the adjusted time.
        {"below the median time past, above the adjusted time", uint32_t(mtp - 1), 0, false},
        {"below the adjusted time", uint32_t(mtp - 1001), 0, true},
        // Negative flags count as none, so the adjusted time decides.
        {"negative flags use the adjusted time", uint32_t(mtp - 1), -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckTxFinalAtTip(chain, LockTimeTx(c.locktime), c.flags), c.final) << c.name;
    }
}

TEST(InputChecksLockPoints, ValidWhileTheirInputBlockIsActive)
{
    TestChain blocks(10, T0, SPACING);
    // The fork leaves the main branch after block 5 and ends at height 7. It therefore has a block
    // at the same height as blocks[7], and only the block itself, not its height, tells the
    // branches apart.
    CBlockIndex* fork_tip = blocks.Append(T0 + 7 * SPACING, blocks[5]);
    fork_tip = blocks.Append(T0 + 8 * SPACING, fork_tip);
    CIndexChain chain;

    struct Case {
        const char* name;
        CBlockIndex* input_block;
        bool valid_on_main;
        bool valid_on_fork;
    };
    // A lock point without an input block depends on no branch and holds on both.
    const Case cases[] = {
        {"no input block", nullptr, true, true},
        {"input block below the fork", blocks[4], true, true},
        {"input block at the fork point", blocks[5], true, true},
        {"input block only on the main branch", blocks[7], true, false},
        {"input block only on the fork", fork_tip, false, true},
    };
    for (const Case& c : cases) {
        LockPoints lp;
        // The same in each case, so the results differ only through the input block.
        lp.heightLock = 5;
        lp.maxInputBlockEntry = c.input_block;
        chain.MoveTipTo(blocks[9]);
        EXPECT_EQ(TestLockPointValidity(chain, lp), c.valid_on_main) << c.name;
        // The same lock point is judged again after the switch, as after a reorganisation.
        chain.MoveTipTo(fork_tip);
        EXPECT_EQ(TestLockPointValidity(chain, lp), c.valid_on_fork) << c.name;
    }
}

// Coins at chosen heights for sequence lock tests. Confirmed coins go into base; pool_view lies on
// top and adds the outputs of one unconfirmed transaction. Spending turns a list of heights and
// sequences into a transaction and creates the coins it needs.
class InputChecksSequenceLocks : public ::testing::Test
{
protected:
    // Both markers are negative, so they cannot be mistaken for a block height.
    static constexpr int POOL = -1;    // input spends an output of an unconfirmed transaction
    static constexpr int MISSING = -2; // input spends nothing known

    struct In {
        int height;
        uint32_t sequence;
    };

    // Heights 0 to 199; the next block is 200.
    TestChain blocks{200, T0, SPACING};
    // Declared before pool_view, which is constructed with its address.
    MapCoinsView base;
    PoolOutputsView pool_view{&base};
    CTransaction pool_tx{[] {
        CMutableTransaction mtx;
        mtx.vin.emplace_back(COutPoint(uint256S("cc"), 0));
        mtx.vout.emplace_back(1000, CScript() << OP_TRUE);
        return mtx;
    }()};

    InputChecksSequenceLocks() { pool_view.AddUnconfirmed(pool_tx); }

    /** A version-2 transaction spending one coin per input, created at the given heights. */
    CTransaction Spending(const std::vector<In>& inputs, int32_t version = 2)
    {
        CMutableTransaction mtx;
        mtx.nVersion = version;
        for (size_t i = 0; i < inputs.size(); ++i) {
            // The index depends on position and height, so one outpoint keeps one height although
            // base gathers coins from case to case. Input 1 at height 190 gives 1 + 100 * 192 =
            // 19201. Adding 2 keeps the marker -2 from going negative, and the scheme holds for up
            // to 100 inputs.
            COutPoint prevout(uint256S("dd"), uint32_t(i) + 100 * uint32_t(inputs[i].height + 2));
            if (inputs[i].height == POOL) prevout = COutPoint(pool_tx.GetHash(), 0);
            // Only real heights add a coin. A MISSING input keeps an outpoint that neither view
            // knows.
            if (inputs[i].height >= 0) base.coins[prevout] = Coin(CTxOut(1000, CScript() << OP_TRUE), inputs[i].height, false);
            mtx.vin.emplace_back(prevout, CScript(), inputs[i].sequence);
        }
        mtx.vout.emplace_back(500, CScript() << OP_TRUE);
        return CTransaction(mtx);
    }

    // The median over the block and its ten predecessors, or fewer near genesis.
    int64_t Mtp(int height) { return blocks[height]->GetMedianTimePast(); }
};

TEST_F(InputChecksSequenceLocks, ComputedLocksForTheNextBlock)
{
    // With this flag the low bits of a sequence count units of 512 seconds instead of blocks.
    const uint32_t TIME = CTxIn::SEQUENCE_LOCKTIME_TYPE_FLAG;
    // With this flag the input has no relative lock, whatever its low bits say.
    const uint32_t OFF = CTxIn::SEQUENCE_LOCKTIME_DISABLE_FLAG;
    // The tip is block 199; the coin's time base is the median time past of the block before it.
    const int64_t time_base = Mtp(189);
    // The time cases rest on this distance: 11 units are 5632 seconds and fit into 6000, 12 units
    // are 6144 and do not.
    ASSERT_EQ(Mtp(199) - time_base, 6000);

    struct Case {
        const char* name;
        std::vector<In> inputs;
        int32_t version;
        int flags;
        bool pass;
        // The last height, and below it the last time, at which the transaction is still locked;
        // -1 means no lock.
        int height_lock;
        int64_t time_lock;
        std::optional<int> max_input_height; // unset: not checked
    };
    // A height lock is coin height + sequence - 1 and must be below 200: 190 + 10 - 1 = 199
    // passes, 191 + 10 - 1 = 200 fails. An unconfirmed coin counts as height 200, so sequence 1
    // gives 200 and sequence 0 gives 199. With several inputs the largest lock wins: the last case
    // takes 120 + 3 - 1 = 122 for height and one unit after block 169 for time, and its disabled
    // input at 180 names no block.
    const Case cases[] = {
        {"height lock ends before the next block", {{190, 10}}, 2, LOCKTIME_VERIFY_SEQUENCE, true, 199, -1, 190},
        {"height lock reaches the next block", {{191, 10}}, 2, LOCKTIME_VERIFY_SEQUENCE, false, 200, -1, 191},
        {"disabled lock names genesis", {{191, OFF | 10}}, 2, LOCKTIME_VERIFY_SEQUENCE, true, -1, -1, 0},
        {"not enforced without the flag", {{191, 10}}, 2, 0, true, -1, -1, std::nullopt},
        {"not enforced for version 1", {{191, 10}}, 1, LOCKTIME_VERIFY_SEQUENCE, true, -1, -1, std::nullopt},
        {"unconfirmed coin confirms in the next block", {{POOL, 1}}, 2, LOCKTIME_VERIFY_SEQUENCE, false, 200, -1, 0},
        {"unconfirmed coin without a lock names no block", {{POOL, 0}, {150, 5}}, 2, LOCKTIME_VERIFY_SEQUENCE, true, 199, -1, 150},
        {"time lock ends before the tip's median time past", {{190, TIME | 11}}, 2, LOCKTIME_VERIFY_SEQUENCE, true, -1, time_base + 11 * 512 - 1, 190},
        {"time lock reaches the tip's median time past", {{190, TIME | 12}}, 2, LOCKTIME_VERIFY_SEQUENCE, false, -1, time_base + 12 * 512 - 1, 190},
        {"highest locked input names the block", {{120, 3}, {170, TIME | 1}, {180, OFF}}, 2, LOCKTIME_VERIFY_SEQUENCE, true, 122, Mtp(169) + 511, 170},
    };
    for (const Case& c : cases) {
        const CTransaction tx = Spending(c.inputs, c.version);
        LockPoints lp;
        EXPECT_EQ(CheckSequenceLocks(blocks.Tip(), pool_view, tx, c.flags, &lp), c.pass) << c.name;
        EXPECT_EQ(lp.heightLock, c.height_lock) << c.name;
        EXPECT_EQ(lp.timeLock, c.time_lock) << c.name;
        if (c.max_input_height) {
            // The block is compared by address, so it must be the very entry of this chain.
            EXPECT_EQ(lp.maxInputBlockEntry, blocks[*c.max_input_height]) << c.name;
        }
        // Without lock points the answer is the same.
        EXPECT_EQ(CheckSequenceLocks(blocks.Tip(), pool_view, tx, c.flags), c.pass) << c.name;
    }
}

TEST_F(InputChecksSequenceLocks, MissingInputFailsAndLeavesLockPoints)
{
    // Begins before the call, so that the error line is captured.
    LogCapture log;
    // The first input is found and the second is not, so the failure comes after some work has
    // been done.
    const CTransaction tx = Spending({{190, 1}, {MISSING, 1}});
    LockPoints lp;
    // A marker: the lock of the first input alone would be 190, so a partial result written back
    // would show.
    lp.heightLock = 7;
    EXPECT_FALSE(CheckSequenceLocks(blocks.Tip(), pool_view, tx, LOCKTIME_VERIFY_SEQUENCE, &lp));
    EXPECT_EQ(lp.heightLock, 7);
    EXPECT_TRUE(log.Contains("ERROR: CheckSequenceLocks: Missing input\n"));
}

TEST_F(InputChecksSequenceLocks, ExistingLockPointsAreUsedWithoutCoins)
{
    // Nothing is looked up: the inputs are unknown to the view.
    const CTransaction tx = Spending({{MISSING, 1}});
    const int64_t tip_mtp = Mtp(199);
    struct Case {
        int height_lock;
        int64_t time_lock;
        bool pass;
    };
    // Both limits are strict. Height 199 is below the next block 200 and passes, 200 does not; a
    // time one second below the tip's median time past passes, an equal one does not.
    const Case cases[] = {{199, -1, true}, {200, -1, false}, {-1, tip_mtp - 1, true}, {-1, tip_mtp, false}};
    for (const Case& c : cases) {
        LockPoints lp;
        lp.heightLock = c.height_lock;
        lp.timeLock = c.time_lock;
        // The last argument asks for the locks already in lp. If coins were looked up, the unknown
        // input would make even the passing cases fail.
        EXPECT_EQ(CheckSequenceLocks(blocks.Tip(), pool_view, tx, LOCKTIME_VERIFY_SEQUENCE, &lp, true), c.pass)
            << c.height_lock << " " << c.time_lock;
        // The given lock points are read, not recomputed.
        EXPECT_EQ(lp.heightLock, c.height_lock);
    }
}

/** Coins and spending transactions for script checks over a cache on a map view. */
class ScriptChecksFixture : public ::testing::Test
{
protected:
    // Holds policy rules besides the mandatory ones, which lets a script fail on policy alone.
    static constexpr uint32_t FLAGS = STANDARD_VERIFY_FLAG_SET;

    MapCoinsView base;
    CCoinsViewCache view{&base};
    // Never reused within a test, so two transactions with the same scripts still have different
    // hashes and cache keys.
    uint32_t next_coin{0};

    void SetUp() override
    {
        EnsureEccStarted();
        // The cache outlives the fixture and some tests shrink it to two slots, so it is sized
        // again before each test.
        InitScriptCheckCacheWithSize(4);
    }

    /** Spends one new coin per output script, with the given signature scripts (empty when none). */
    CTransaction Spending(const std::vector<CScript>& spent_scripts, const std::vector<CScript>& sigs = {})
    {
        CMutableTransaction mtx;
        mtx.nVersion = 2;
        for (size_t i = 0; i < spent_scripts.size(); ++i) {
            const COutPoint prevout(uint256S("ee"), next_coin++);
            // The last argument says that no coin is overwritten, which holds because the outpoint
            // is new.
            view.AddCoin(prevout, Coin(CTxOut(1000, spent_scripts[i]), 1, false), false);
            // A signature list shorter than the spent scripts is filled up with empty scripts.
            mtx.vin.emplace_back(prevout, i < sigs.size() ? sigs[i] : CScript());
        }
        mtx.vout.emplace_back(500, CScript() << OP_TRUE);
        return CTransaction(mtx);
    }

    CTransaction OpTrueSpend(size_t inputs) { return Spending(std::vector<CScript>(inputs, CScript() << OP_TRUE)); }

    // Checks inline: without a job list the scripts run before the call returns. With store set, a
    // success enters the script cache.
    bool Run(const CTransaction& tx, uint32_t flags, bool store, TxValidationState* state_out = nullptr)
    {
        TxValidationState state;
        PrecomputedTransactionData txdata;
        const bool ok = CheckInputScripts(tx, state, view, flags, true, store, txdata);
        // The return value and the state must agree, on success as well as on failure.
        EXPECT_EQ(ok, state.IsValid());
        if (state_out) *state_out = state;
        return ok;
    }

    /** Jobs a deferred check yields (they are run and must pass). */
    size_t Jobs(const CTransaction& tx, uint32_t flags, bool store)
    {
        TxValidationState state;
        PrecomputedTransactionData txdata;
        std::vector<CScriptCheck> jobs;
        // True here says only that the inputs were found and the jobs made; whether the scripts
        // hold is known once the jobs have run.
        EXPECT_TRUE(CheckInputScripts(tx, state, view, flags, true, store, txdata, &jobs));
        for (CScriptCheck& job : jobs) EXPECT_TRUE(job());
        return jobs.size();
    }
};

using InputChecksScripts = ScriptChecksFixture;

TEST_F(InputChecksScripts, FailureKinds)
{
    const std::string FALSE_RESULT = "Script evaluated without error but finished with a false/empty top stack element";
    const std::string UPGRADABLE_NOP = "NOPx reserved for soft-fork upgrades";
    const std::string UNCLEAN = "Stack size must be exactly one after execution";
    struct Case {
        const char* name;
        CScript spent;
        CScript sig;
        uint32_t flags;
        TxValidationResult result; // TX_RESULT_NONE: passes
        std::string reason;
    };
    // A script that fails under all flags is judged again under the mandatory ones alone. If it
    // then passes, only policy was broken and the result is non-standard; if it fails again, it is
    // a consensus failure. OP_NOP10 OP_TRUE takes the first way and OP_NOP10 OP_FALSE the second.
    const Case cases[] = {
        {"passes", CScript() << OP_TRUE, CScript(), FLAGS, TxValidationResult::TX_RESULT_NONE, ""},
        {"policy flag only", CScript() << OP_NOP10 << OP_TRUE, CScript(), FLAGS, TxValidationResult::TX_NONSTANDARD,
         "non-mandatory-script-verify-flag (" + UPGRADABLE_NOP + ")"},
        {"clean stack only", CScript() << OP_TRUE, CScript() << OP_1, FLAGS, TxValidationResult::TX_NONSTANDARD,
         "non-mandatory-script-verify-flag (" + UNCLEAN + ")"},
        {"mandatory failure", CScript() << OP_FALSE, CScript(), FLAGS, TxValidationResult::TX_CONSENSUS,
         "mandatory-script-verify-flag-failed (" + FALSE_RESULT + ")"},
        // Fails under both: the first (full-flags) run's error is reported.
        {"both, first error kept", CScript() << OP_NOP10 << OP_FALSE, CScript(), FLAGS, TxValidationResult::TX_CONSENSUS,
         "mandatory-script-verify-flag-failed (" + UPGRADABLE_NOP + ")"},
        {"only mandatory flags given", CScript() << OP_NOP10 << OP_FALSE, CScript(), SCRIPT_VERIFY_P2SH,
         TxValidationResult::TX_CONSENSUS, "mandatory-script-verify-flag-failed (" + FALSE_RESULT + ")"},
        {"policy rule not asked for", CScript() << OP_NOP10 << OP_TRUE, CScript(), SCRIPT_VERIFY_P2SH, TxValidationResult::TX_RESULT_NONE, ""},
    };
    for (const Case& c : cases) {
        // The failing input comes second, after one that passes.
        const CTransaction tx = Spending({CScript() << OP_TRUE, c.spent}, {CScript(), c.sig});
        // The result kind doubles as the expectation: NONE stands for a pass.
        const bool expect_pass = c.result == TxValidationResult::TX_RESULT_NONE;
        // Twice with store set: a failure is never cached.
        for (int round = 0; round < 2; ++round) {
            TxValidationState state;
            EXPECT_EQ(Run(tx, c.flags, true, &state), expect_pass) << c.name;
            // Checked in the second round too, so a repeated failure must give the same kind and
            // reason as the first.
            EXPECT_EQ(state.GetResult(), c.result) << c.name;
            EXPECT_EQ(state.GetRejectReason(), c.reason) << c.name;
            EXPECT_EQ(state.GetDebugMessage(), "") << c.name;
        }
    }
}

TEST_F(InputChecksScripts, SignedSpendsSameResultDeferredAndInline)
{
    using K = SpendKind;
    const std::string FALSE_RESULT = "Script evaluated without error but finished with a false/empty top stack element";
    const std::string SCHNORR = "Invalid Schnorr signature";
    // No input has this index, so nothing is spoiled.
    constexpr size_t NONE = SIZE_MAX;
    std::vector<SpendKind> many(40, K::P2WPKH);
    // Inputs 0, 3, 6 and so on to 39 become taproot, 14 of the 40; the others stay P2WPKH.
    for (size_t k = 0; k < many.size(); k += 3) many[k] = K::TAPROOT;
    struct Case {
        const char* name;
        std::vector<SpendKind> kinds;
        size_t bad_sig;
        size_t wrong_amount;
        int failing; // first failing input; -1: all pass
        std::string error;
    };
    // A bad P2WPKH signature leaves false on the stack, while a bad taproot signature stops with
    // its own error, hence two texts. In the large set input 31 is P2WPKH (31 = 3 * 10 + 1), so
    // its bad signature fails there. The wrong amount at 38 already breaks input 0, the first
    // taproot input, because its digest covers all amounts.
    const Case cases[] = {
        {"p2wpkh", {K::P2WPKH}, NONE, NONE, -1, ""},
        {"p2wpkh, bad signature", {K::P2WPKH}, 0, NONE, 0, FALSE_RESULT},
        {"p2wpkh, wrong amount", {K::P2WPKH}, NONE, 0, 0, FALSE_RESULT},
        {"taproot", {K::TAPROOT}, NONE, NONE, -1, ""},
        {"taproot, bad signature", {K::TAPROOT}, 0, NONE, 0, SCHNORR},
        // The taproot digest covers every spent amount, not only its own.
        {"taproot, other input's amount wrong", {K::TAPROOT, K::OP_TRUE}, NONE, 1, 0, SCHNORR},
        {"no witness", {K::OP_TRUE, K::OP_TRUE}, NONE, NONE, -1, ""},
        {"mixed", {K::OP_TRUE, K::P2WPKH, K::TAPROOT, K::P2WPKH}, NONE, NONE, -1, ""},
        {"mixed, third bad", {K::P2WPKH, K::TAPROOT, K::P2WPKH, K::TAPROOT}, 2, NONE, 2, FALSE_RESULT},
        {"many inputs, one bad", many, 31, NONE, 31, FALSE_RESULT},
        {"many inputs, one wrong amount", many, NONE, 38, 0, SCHNORR},
    };
    uint32_t salt = 0;
    for (const Case& c : cases) {
        const SignedSpend spend = MakeSignedSpend(c.kinds, ++salt, c.bad_sig);
        // The wrong amount goes into the view only; the signatures were made before and know
        // nothing of it.
        spend.AddCoinsTo(view, c.wrong_amount);
        const CTransaction& tx = spend.tx;
        const size_t n = tx.vin.size();
        std::vector<CTxOut> in_view;
        // Read back from the view, so the reference contains the wrong amount just as the checked
        // code sees it.
        for (const CTxIn& txin : tx.vin) in_view.push_back(view.CoinAt(txin.prevout).out);
        PrecomputedTransactionData expected;
        // The reference is computed at once and for the whole transaction; both ways of checking
        // are compared with it below.
        expected.Init(tx, std::move(in_view));

        // Deferred: the jobs run last to first, so the digests come from a job
        // other than the first input's.
        TxValidationState state;
        // Must outlive the jobs, which fill it in and read from it when they run.
        PrecomputedTransactionData txdata;
        std::vector<CScriptCheck> jobs;
        ASSERT_TRUE(CheckInputScripts(tx, state, view, BLOCK_SCRIPT_FLAGS, false, false, txdata, &jobs)) << c.name;
        ASSERT_EQ(jobs.size(), n) << c.name;
        EXPECT_FALSE(txdata.m_bip143_ready || txdata.m_bip341_taproot_ready) << c.name << ": hashed before the jobs ran";
        std::vector<ScriptError> errors(n);
        bool all_ok = true;
        // Counts from n - 1 down to 0; the decrement in the condition avoids an unsigned index
        // falling below zero inside the loop.
        for (size_t k = n; k-- > 0;) {
            // The compound assignment runs the job even after an earlier failure, so each input
            // gets its error recorded.
            all_ok &= jobs[k]();
            errors[k] = jobs[k].GetScriptError();
        }
        int failing = -1;
        // Looks for the lowest failing index, which does not depend on the order in which the jobs
        // ran.
        for (size_t k = 0; k < n && failing < 0; ++k) {
            if (errors[k] != SCRIPT_ERR_OK) failing = static_cast<int>(k);
        }
        EXPECT_EQ(all_ok, c.failing < 0) << c.name;
        EXPECT_EQ(failing, c.failing) << c.name;
        if (failing >= 0) {
            EXPECT_EQ(ScriptErrorText(errors[failing]), c.error) << c.name;
        }
        // Whichever job came first, the shared data must end up the same as the reference,
        // including flags that stay unset when no input needs that kind of digest.
        EXPECT_EQ(txdata.m_bip143_ready, expected.m_bip143_ready) << c.name;
        EXPECT_EQ(txdata.m_bip341_taproot_ready, expected.m_bip341_taproot_ready) << c.name;
        EXPECT_EQ(txdata.m_bip143_prevouts, expected.m_bip143_prevouts) << c.name;
        EXPECT_EQ(txdata.m_bip143_outputs, expected.m_bip143_outputs) << c.name;
        EXPECT_EQ(txdata.m_spent_amounts_digest, expected.m_spent_amounts_digest) << c.name;
        EXPECT_EQ(txdata.m_spent_scripts_digest, expected.m_spent_scripts_digest) << c.name;

        // Inline, as the mempool checks: the first failing input's error is
        // reported, as non-standard since P2SH alone evaluates no witness.
        TxValidationState inline_state;
        // Fresh data, so nothing hashed by the deferred run can help the inline one.
        PrecomputedTransactionData inline_txdata;
        EXPECT_EQ(CheckInputScripts(tx, inline_state, view, BLOCK_SCRIPT_FLAGS, false, false, inline_txdata), c.failing < 0) << c.name;
        if (c.failing >= 0) {
            EXPECT_EQ(inline_state.GetResult(), TxValidationResult::TX_NONSTANDARD) << c.name;
            EXPECT_EQ(inline_state.GetRejectReason(), "non-mandatory-script-verify-flag (" + c.error + ")") << c.name;
        }
        // The inline run stops at the first failing input, which is input 0 in the last case, yet
        // the flags must still match those for the whole transaction.
        EXPECT_EQ(inline_txdata.m_bip143_ready, expected.m_bip143_ready) << c.name;
        EXPECT_EQ(inline_txdata.m_bip341_taproot_ready, expected.m_bip341_taproot_ready) << c.name;
    }
}

TEST_F(InputChecksScripts, CoinbasePassesWithoutCoins)
{
    CMutableTransaction mtx;
    // A single input with a null outpoint makes a coinbase. The view holds no coin for it, so any
    // lookup would fail.
    mtx.vin.emplace_back(COutPoint(), CScript() << OP_FALSE);
    mtx.vout.emplace_back(50, CScript() << OP_FALSE);
    const CTransaction coinbase(mtx);
    ASSERT_TRUE(coinbase.IsCoinBase());
    EXPECT_TRUE(Run(coinbase, FLAGS, true));
    // No jobs here comes from being a coinbase, not from a cache hit.
    EXPECT_EQ(Jobs(coinbase, FLAGS, true), 0u);
}

TEST_F(InputChecksScripts, SpentOutputsFillThePrecomputedData)
{
    // The second script leaves false and must fail, so the Jobs helper, which expects success,
    // cannot be used here.
    const CTransaction tx = Spending({CScript() << OP_TRUE, CScript() << OP_FALSE});
    TxValidationState state;
    PrecomputedTransactionData txdata;
    std::vector<CScriptCheck> jobs;
    // Succeeds although the second input is bad, because its script has not run yet.
    ASSERT_TRUE(CheckInputScripts(tx, state, view, FLAGS, true, true, txdata, &jobs));
    // The spent outputs are there before any job runs, in the order of the inputs.
    ASSERT_TRUE(txdata.m_spent_outputs_ready);
    ASSERT_EQ(txdata.m_spent_outputs.size(), 2u);
    EXPECT_EQ(txdata.m_spent_outputs[1].scriptPubKey, CScript() << OP_FALSE);
    // The jobs verify input by input and keep their error.
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_TRUE(jobs[0]());
    EXPECT_EQ(jobs[0].GetScriptError(), SCRIPT_ERR_OK);
    // The failure shows only in the job that belongs to this input; the first job keeps its own
    // success.
    EXPECT_FALSE(jobs[1]());
    EXPECT_EQ(jobs[1].GetScriptError(), SCRIPT_ERR_FALSE_RESULT);
}

using InputChecksScriptCache = ScriptChecksFixture;

TEST_F(InputChecksScriptCache, SizedFromHalfTheSignatureCacheOption)
{
    struct Case {
        int64_t mib;
        uint32_t slots;
        const char* line;
    };
    // Half the option in whole MiB, at 32 bytes per entry: 32 gives 16 MiB / 32 = 524288 slots. 3
    // / 2 rounds down to 1 MiB, and the log shows that doubled, as 2/2. Zero and negative sizes
    // still leave the minimum of two slots.
    const Case cases[] = {
        {32, 524288, "Using 16 MiB out of 32/2 requested for script execution cache, able to store 524288 elements\n"},
        {3, 32768, "Using 1 MiB out of 2/2 requested for script execution cache, able to store 32768 elements\n"},
        {1, 2, "Using 0 MiB out of 0/2 requested for script execution cache, able to store 2 elements\n"},
        {-5, 2, "Using 0 MiB out of 0/2 requested for script execution cache, able to store 2 elements\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a line from an earlier one cannot match.
        LogCapture log;
        EXPECT_EQ(InitScriptCheckCacheWithSize(c.mib), c.slots) << c.mib;
        EXPECT_TRUE(log.Contains(c.line)) << c.mib;
    }
    // Created before the override, so that the guard spans the changed option.
    OptionManagerGuard options;
    g_option_manager.OverrideOption("-maxsigcachesize", "8");
    LogCapture log;
    InitScriptCheckCache();
    // The option alone decides here: 8 / 2 = 4 MiB, which makes 131072 slots.
    EXPECT_TRUE(log.Contains("Using 4 MiB out of 8/2 requested for script execution cache, able to store 131072 elements\n"));
}

TEST_F(InputChecksScriptCache, OneJobPerInputUnlessCached)
{
    const CTransaction tx = OpTrueSpend(3);
    // Deferred checks insert nothing, even with store set.
    EXPECT_EQ(Jobs(tx, FLAGS, true), 3u);
    // The second count shows that the first call left nothing in the cache.
    EXPECT_EQ(Jobs(tx, FLAGS, true), 3u);
    // An immediate check without store inserts nothing either.
    EXPECT_TRUE(Run(tx, FLAGS, false));
    EXPECT_EQ(Jobs(tx, FLAGS, true), 3u);
    // With store it does; then no jobs, and a hit with store keeps the entry.
    EXPECT_TRUE(Run(tx, FLAGS, true));
    EXPECT_EQ(Jobs(tx, FLAGS, true), 0u);
    // Were the entry given up by the hit before, this would be 3 again.
    EXPECT_EQ(Jobs(tx, FLAGS, true), 0u);
    // Jobs already in the list stay; a cached transaction adds none.
    TxValidationState state;
    PrecomputedTransactionData txdata;
    // Two placeholders that are never run; only the length of the list matters.
    std::vector<CScriptCheck> jobs(2);
    EXPECT_TRUE(CheckInputScripts(tx, state, view, FLAGS, true, true, txdata, &jobs));
    EXPECT_EQ(jobs.size(), 2u);
}

TEST_F(InputChecksScriptCache, KeyedByWitnessHashAndFlags)
{
    // One transaction with two inputs, so a miss shows as two jobs.
    const P2WPKHSpends spends = MakeP2WPKHSpends(1, 2);
    spends.AddCoinsTo(view);
    const CTransaction& tx = *spends.txs[0];
    ASSERT_TRUE(Run(tx, FLAGS, true));
    EXPECT_EQ(Jobs(tx, FLAGS, true), 0u);
    // Other flags: another key.
    EXPECT_EQ(Jobs(tx, FLAGS & ~SCRIPT_VERIFY_CLEAN_STACK, true), 2u);
    // Fewer flags than the cached run had are no hit either: the key takes the flags as they are
    // and knows no subsets.
    EXPECT_EQ(Jobs(tx, SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_WITNESS, true), 2u);

    // Same txid, broken witness: not found, and it fails. The mandatory flags
    // alone do not evaluate witnesses, so the failure counts as non-standard.
    CMutableTransaction malleated(tx);
    // Changes one bit in the second input's signature. Witness data is not part of the txid but is
    // part of the witness hash.
    malleated.vin[1].scriptWitness.stack[0][10] ^= 1;
    const CTransaction bad(malleated);
    // Without equal txids the failure below would not show that the key uses the witness hash.
    ASSERT_EQ(bad.GetHash(), tx.GetHash());
    TxValidationState state;
    EXPECT_FALSE(Run(bad, FLAGS, true, &state));
    EXPECT_EQ(state.GetResult(), TxValidationResult::TX_NONSTANDARD);
    // This text comes from the policy rule that a failed signature must be empty. It applies
    // because FLAGS holds more than the block flags used in the signed spend test.
    EXPECT_EQ(state.GetRejectReason(), "non-mandatory-script-verify-flag (Signature must be zero for failed CHECK(MULTI)SIG operation)");
}

TEST_F(InputChecksScriptCache, HitWithoutStoreFreesTheEntry)
{
    // A two-slot table: an insert takes a free slot before it evicts. With A
    // and B cached, a hit on A without store frees A's slot, so inserting C
    // replaces A and keeps B. Were A's slot not freed, C would evict A or B
    // at random. The salt is new each round; a round where A and B did not
    // both fit, or where none of C's eight slots is A's (1 in 256), proves
    // nothing and is not counted against.
    int usable = 0;
    int replaced_a = 0;
    for (int round = 0; round < 40; ++round) {
        // An option of 1 halves to 0 MiB and gives the minimum of two slots.
        InitScriptCheckCacheWithSize(1);
        const CTransaction a = OpTrueSpend(1), b = OpTrueSpend(1), c = OpTrueSpend(1);
        ASSERT_TRUE(Run(a, FLAGS, true));
        ASSERT_TRUE(Run(b, FLAGS, true));
        // Looks with store set, since a look without it would free the slots under test.
        if (Jobs(a, FLAGS, true) != 0 || Jobs(b, FLAGS, true) != 0) continue;
        ++usable;
        EXPECT_EQ(Jobs(a, FLAGS, false), 0u); // the consuming hit
        ASSERT_TRUE(Run(c, FLAGS, true));
        // Succeeds only if B and C are cached and A is gone; again store is set, so the looks
        // themselves free nothing.
        if (Jobs(b, FLAGS, true) == 0 && Jobs(c, FLAGS, true) == 0 && Jobs(a, FLAGS, true) == 1) ++replaced_a;
    }
    // Guards against a test that passes because nearly all rounds were skipped.
    ASSERT_GE(usable, 30);
    // At a chance of 1 in 256 per round, 40 rounds give about 0.16 misses on average, so two are
    // ample allowance.
    EXPECT_GE(replaced_a, usable - 2);
}

TEST(InputChecksUpdateCoins, SpendsIntoUndoAndAddsOutputs)
{
    MapCoinsView base;
    const COutPoint in0(uint256S("a1"), 0), in1(uint256S("a2"), 3);
    // The two coins differ in amount, height and coinbase flag, so a swapped or partly copied undo
    // entry would be noticed.
    base.coins[in0] = Coin(CTxOut(700, CScript() << OP_1), 10, true);
    base.coins[in1] = Coin(CTxOut(300, CScript() << OP_2), 20, false);
    CCoinsViewCache view(&base);

    CMutableTransaction mtx;
    // Inputs in the reverse order of the map: the undo follows the inputs.
    mtx.vin.emplace_back(in1);
    mtx.vin.emplace_back(in0);
    mtx.vout.emplace_back(400, CScript() << OP_3);
    mtx.vout.emplace_back(500, CScript() << OP_4);
    const CTransaction tx(mtx);

    CTxUndo undo;
    // The transaction counts as included at height 30, which its new coins must carry.
    UpdateCoins(tx, view, undo, 30);
    ASSERT_EQ(undo.vprevout.size(), 2u);
    // Entry 0 belongs to input 0, which spends in1; disconnecting a block relies on this pairing.
    EXPECT_EQ(undo.vprevout[0].out.nValue, 300);
    EXPECT_EQ(undo.vprevout[0].nHeight, 20u);
    EXPECT_FALSE(undo.vprevout[0].IsCoinBase());
    EXPECT_EQ(undo.vprevout[1].out.nValue, 700);
    EXPECT_EQ(undo.vprevout[1].nHeight, 10u);
    EXPECT_TRUE(undo.vprevout[1].IsCoinBase());
    // The coins are gone from the cache view; base was only read.
    EXPECT_FALSE(view.HaveCoin(in0));
    EXPECT_FALSE(view.HaveCoin(in1));
    for (uint32_t i = 0; i < 2; ++i) {
        const Coin& out = view.CoinAt(COutPoint(tx.GetHash(), i));
        ASSERT_FALSE(out.IsSpent());
        EXPECT_EQ(out.out, tx.vout[i]);
        EXPECT_EQ(out.nHeight, 30u);
        // in0 was a coinbase output, but that flag does not pass on to the outputs that spend it.
        EXPECT_FALSE(out.IsCoinBase());
    }

    // A coinbase spends nothing and its outputs carry the coinbase flag.
    CMutableTransaction cb;
    cb.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
    cb.vout.emplace_back(5000, CScript() << OP_5);
    const CTransaction coinbase(cb);
    CTxUndo cb_undo;
    UpdateCoins(coinbase, view, cb_undo, 31);
    // Its null outpoint refers to no coin, so there is nothing to undo.
    EXPECT_TRUE(cb_undo.vprevout.empty());
    EXPECT_TRUE(view.CoinAt(COutPoint(coinbase.GetHash(), 0)).IsCoinBase());
}

TEST(InputChecksUpdateCoins, MwebPartIsAppliedAsUnconfirmed)
{
    MwebBackedView base;
    const Output existing = mwtest::MakeOutput(0x01, 0x31);
    // The output to be spent lies in the base layer, at height 5.
    base.mweb_layer->AddUTXO(5, existing);
    CCoinsViewCache view(&base);

    // The signature is filler: UpdateCoins applies the spend and does not verify it.
    const Input spend(0x00, existing.GetOutputID(), existing.GetCommitment(), std::nullopt, existing.GetReceiverPubKey(), {},
                      Signature(mwtest::Fill(64, 1)));
    const Output created = mwtest::MakeOutput(0x01, 0x71);
    CMutableTransaction mtx;
    // There are no ordinary inputs or outputs, so only the MWEB part can change the view.
    mtx.mweb_transaction = mwtest::MakeTx({spend}, {created}, {mwtest::MakeKernel()});
    const CTransaction tx(mtx);

    // The form without undo data.
    UpdateCoins(tx, view, 40);
    EXPECT_FALSE(view.HaveCoin(OutputIndex{existing.GetOutputID()}));
    const auto utxo = view.GetMWEBCacheView()->GetUTXO(created.GetOutputID());
    // Stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(utxo, nullptr);
    // The height 40 passed above is not used for the MWEB output, which gets the marker height for
    // unconfirmed coins.
    EXPECT_EQ(utxo->GetBlockHeight(), int32_t(MEMPOOL_HEIGHT));
    // The base is untouched until the cache is flushed.
    EXPECT_TRUE(base.HaveCoin(OutputIndex{existing.GetOutputID()}));
}

} // namespace
