/*
 * Runs the contextual transaction checks on small hand-built transactions: finality, relative
 * sequence locks, input maturity with amounts and fees, and signature operation cost. The lock
 * tests shape their transactions with one helper and need no coins. The input tests put a
 * map-backed coin set under a fresh cache for each check and gather the verdict, both messages and
 * the fee in one result. Many cases sit in pairs on the two sides of a limit, so a shift by one
 * fails a test. Reject reasons and debug strings are compared literally, so rewording a message in
 * the validation code breaks these tests.
 */
#include <coins.h>
#include <consensus/consensus.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <primitives/transaction.h>
#include <script/interpreter.h>
#include <test/util/coins_views.h>
#include <test/util/index_chain.h>
#include <test/util/mweb_fixtures.h>

#include <gtest/gtest.h>

#include <map>

namespace {

// The outpoints share one made-up txid and differ only in the index, so the index alone picks a
// coin from the maps below.
COutPoint Prevout(uint8_t n) { return COutPoint(uint256S(std::string(64, 'b')), n); }

// Builds one input per entry of sequences, the i-th spending Prevout(i), and one output of value
// 1. The version defaults to 2 because relative locks are ignored below that.
CTransaction TxWith(uint32_t locktime, std::vector<uint32_t> sequences, mw::Transaction::CPtr mweb = nullptr, int32_t version = 2)
{
    CMutableTransaction mtx;
    mtx.nVersion = version;
    mtx.nLockTime = locktime;
    for (size_t i = 0; i < sequences.size(); ++i) mtx.vin.emplace_back(Prevout(i), CScript(), sequences[i]);
    mtx.vout.emplace_back(1, CScript());
    mtx.mweb_transaction = std::move(mweb);
    return CTransaction(mtx);
}

// Commitment and signature are filler bytes; the kernel only has to carry lock_height into the
// finality test.
Kernel LockedKernel(int32_t lock_height)
{
    return Kernel(0x08, std::nullopt, std::nullopt, {}, lock_height, std::nullopt, {},
                  Commitment(mwtest::Fill(33, 0x44)), Signature(mwtest::Fill(64, 0x45)));
}

TEST(TxVerify, Finality)
{
    // Lock time 0 means no lock, so sequence 0 on the input does not matter.
    EXPECT_TRUE(IsTxFinalAt(TxWith(0, {0}), 0, 0));
    // With sequence 0xffffffff on its only input the lock time is switched off, so 100 does not
    // hold at height 50.
    EXPECT_TRUE(IsTxFinalAt(TxWith(100, {0xffffffff}), 50, 0));
    // The comparison is strict: lock time 100 still blocks height 100 and first passes at 101.
    EXPECT_FALSE(IsTxFinalAt(TxWith(100, {0xfffffffe}), 100, 0));
    EXPECT_TRUE(IsTxFinalAt(TxWith(100, {0xfffffffe}), 101, 0));
    // At the threshold the lock time is a time.
    EXPECT_FALSE(IsTxFinalAt(TxWith(500000000, {0}), 600000000, 500000000));
    // Read as a time, the lock ignores height 1 and opens one second after its value.
    EXPECT_TRUE(IsTxFinalAt(TxWith(500000000, {0}), 1, 500000001));
    // One below the threshold is still a height, here passed by one; read as a time, 499999999
    // would fail against block time 0.
    EXPECT_TRUE(IsTxFinalAt(TxWith(499999999, {0}), 500000000, 0));
    // Without an MWEB part a negative height is never final.
    EXPECT_FALSE(IsTxFinalAt(TxWith(0, {0}), -1, 0));
    // Kernel lock heights apply even with lock time 0.
    const auto locked = mwtest::MakeTx({}, {}, {LockedKernel(1000)});
    // Kernel lock heights are inclusive: 1000 passes at height 1000, whereas a transaction lock
    // time of 1000 would need height 1001.
    EXPECT_FALSE(IsTxFinalAt(TxWith(0, {0}, locked), 999, 0));
    EXPECT_TRUE(IsTxFinalAt(TxWith(0, {0}, locked), 1000, 0));
    // No inputs and an unreached lock time: final.
    CMutableTransaction no_inputs;
    // The lock time holds only if some input has a sequence below the maximum; without inputs
    // there is none, so 5000 does not block height 10.
    no_inputs.nLockTime = 5000;
    no_inputs.vout.emplace_back(1, CScript());
    EXPECT_TRUE(IsTxFinalAt(CTransaction(no_inputs), 10, 0));
}

TEST(TxVerify, SequenceLocks)
{
    TestChain chain(0);
    // Blocks are 600 seconds apart, so past the first few the median time past rises by 600 with
    // each block.
    for (int i = 0; i < 200; ++i) chain.Append(1000000 + i * 600);

    // Version 1 or the flag clear: no locks.
    std::vector<int> heights{100};
    // The pair holds the last height and the last time at which the transaction is still locked;
    // -1 in both places excludes no block.
    EXPECT_EQ(CalculateSequenceLocks(TxWith(0, {10}, nullptr, 1), LOCKTIME_VERIFY_SEQUENCE, heights, *chain[150]), std::make_pair(-1, int64_t{-1}));
    EXPECT_EQ(CalculateSequenceLocks(TxWith(0, {10}), 0, heights, *chain[150]), std::make_pair(-1, int64_t{-1}));

    // Disabled input: previous height becomes 0.
    heights = {100};
    // Bit 31 of the sequence opts the input out of relative locks.
    EXPECT_EQ(CalculateSequenceLocks(TxWith(0, {0x80000000}), LOCKTIME_VERIFY_SEQUENCE, heights, *chain[150]), std::make_pair(-1, int64_t{-1}));
    EXPECT_EQ(heights[0], 0);

    // Height-based: coin at 100, sequence 10 -> locked through 109.
    heights = {100};
    // The lock is the last blocked height: 100 + 10 - 1 = 109. The heights vector is refilled
    // before the call because a call may overwrite it, as the disabled input showed.
    const auto lock = CalculateSequenceLocks(TxWith(0, {10}), LOCKTIME_VERIFY_SEQUENCE, heights, *chain[150]);
    EXPECT_EQ(lock.first, 109);
    EXPECT_FALSE(EvaluateSequenceLocks(*chain[109], lock));
    EXPECT_TRUE(EvaluateSequenceLocks(*chain[110], lock));

    // Time-based: 512 seconds after the median time past of the coin's parent block.
    heights = {100};
    // Bit 22 of the sequence selects time and the low bits count units of 512 seconds. One unit
    // gives a last blocked time of base + 512 - 1 = base + 511.
    const auto tlock = CalculateSequenceLocks(TxWith(0, {0x00400001}), LOCKTIME_VERIFY_SEQUENCE, heights, *chain[150]);
    const int64_t base_time = chain[99]->GetMedianTimePast();
    EXPECT_EQ(tlock.second, base_time + 511);
    // Find the first block whose parent's median time past exceeds base + 511.
    int first_ok = 0;
    // A block is judged by its parent's median time past. Block 100 has block 99 as parent, whose
    // median is the base itself; block 101 already qualifies with base + 600.
    for (int h = 101; h < 200; ++h) {
        if (chain[h]->pprev->GetMedianTimePast() > base_time + 511) {
            first_ok = h;
            break;
        }
    }
    ASSERT_GT(first_ok, 0);
    EXPECT_FALSE(EvaluateSequenceLocks(*chain[first_ok - 1], tlock));
    std::vector<int> again{100};
    // The one-call form has to agree with the two steps above on the first unlocked block.
    EXPECT_TRUE(CheckTxSequenceLocks(TxWith(0, {0x00400001}), LOCKTIME_VERIFY_SEQUENCE, again, *chain[first_ok]));
}

CScript OpTrue() { return CScript() << OP_TRUE; }

struct InputsResult {
    bool ok;
    std::string reason;
    std::string debug;
    CAmount fee;
    TxValidationResult result;
};

// Copying the base and building a new cache keep one check from changing the coins seen by the
// next. The fee starts at an impossible value, so a caller can tell whether the check wrote it.
InputsResult RunCheckTxInputs(const MapCoinsView& base, const CTransaction& tx, int spend_height)
{
    MapCoinsView copy = base;
    CCoinsViewCache view(&copy);
    TxValidationState state;
    CAmount fee = -12345;
    const bool ok = Consensus::CheckTxInputs(tx, state, view, spend_height, fee);
    return {ok, state.GetRejectReason(), state.GetDebugMessage(), fee, state.GetResult()};
}

// A negative out_value leaves out the transparent output, which together with empty prevouts gives
// an MWEB-only transaction.
CTransaction Spending(std::vector<COutPoint> prevouts, CAmount out_value, mw::Transaction::CPtr mweb = nullptr)
{
    CMutableTransaction mtx;
    for (const auto& p : prevouts) mtx.vin.emplace_back(p);
    if (out_value >= 0) mtx.vout.emplace_back(out_value, OpTrue());
    mtx.mweb_transaction = std::move(mweb);
    return CTransaction(mtx);
}

TEST(TxVerify, CheckTxInputsMaturityAndAmounts)
{
    MapCoinsView base;
    // Indexes 0 to 3 hold the same value at the same height and differ only in the coinbase and
    // peg-out marks; index 4 has a value above the money limit. Index 9 stays absent for the
    // missing-coin case.
    base.coins[Prevout(0)] = Coin(CTxOut(COIN, OpTrue()), 100, /*coinbase=*/true);
    base.coins[Prevout(1)] = Coin(CTxOut(COIN, OpTrue()), 100, false, /*pegout=*/true);
    base.coins[Prevout(2)] = Coin(CTxOut(COIN, OpTrue()), 100, false);
    base.coins[Prevout(3)] = Coin(CTxOut(COIN, OpTrue()), 100, true, true);
    base.coins[Prevout(4)] = Coin(CTxOut(MAX_MONEY + 1, OpTrue()), 1, false);

    // Depth is spend height minus coin height: 199 - 100 = 99 is one short of the 100 a coinbase
    // needs.
    auto r = RunCheckTxInputs(base, Spending({Prevout(0)}, 1), 199);
    EXPECT_EQ(r.reason, "bad-txns-premature-spend-of-coinbase");
    EXPECT_EQ(r.debug, "tried to spend coinbase at depth 99");
    EXPECT_EQ(r.result, TxValidationResult::TX_SPENDS_TOO_EARLY);
    EXPECT_TRUE(RunCheckTxInputs(base, Spending({Prevout(0)}, 1), 200).ok);

    // A peg-out output needs a depth of 6, so 105 is refused and 106 accepted; the plain coin
    // below can be spent at depth 1.
    r = RunCheckTxInputs(base, Spending({Prevout(1)}, 1), 105);
    EXPECT_EQ(r.reason, "bad-txns-premature-spend-of-pegout");
    EXPECT_EQ(r.debug, "tried to spend pegout output at depth 5");
    EXPECT_TRUE(RunCheckTxInputs(base, Spending({Prevout(1)}, 1), 106).ok);
    EXPECT_TRUE(RunCheckTxInputs(base, Spending({Prevout(2)}, 1), 101).ok);
    // Coinbase and peg-out: only the coinbase rule applies.
    EXPECT_TRUE(RunCheckTxInputs(base, Spending({Prevout(3)}, 1), 200).ok);

    r = RunCheckTxInputs(base, Spending({Prevout(9)}, 1), 200);
    EXPECT_EQ(r.reason, "bad-txns-inputs-missingorspent");
    EXPECT_EQ(r.debug, "CheckTxInputs: inputs missing/spent");
    EXPECT_EQ(r.result, TxValidationResult::TX_INPUTS_MISSING);

    EXPECT_EQ(RunCheckTxInputs(base, Spending({Prevout(4)}, 1), 200).reason, "bad-txns-inputvalues-outofrange");

    r = RunCheckTxInputs(base, Spending({Prevout(2)}, 2 * COIN), 200);
    EXPECT_EQ(r.reason, "bad-txns-in-belowout");
    EXPECT_EQ(r.debug, "value in (1.00) < value out (2.00)");
    EXPECT_EQ(r.fee, -12345); // untouched on failure

    // Input and output are equal here, and a fee of zero is accepted.
    r = RunCheckTxInputs(base, Spending({Prevout(2)}, COIN), 200);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.fee, 0);
}

TEST(TxVerify, CheckTxInputsMweb)
{
    MapCoinsView base;
    const Output utxo = mwtest::MakeOutput();
    base.mweb[utxo.GetOutputID()] = utxo;

    // MWEB-only with no inputs: the fee is the kernel fees.
    const auto fees_only = mwtest::MakeTx({}, {mwtest::MakeOutput(0x01, 0x70)}, {mwtest::MakeKernel(700), mwtest::MakeKernel(300, 0x48)});
    // No transparent input or output takes part, so the fee can only come from the kernels: 700 +
    // 300 = 1000.
    auto r = RunCheckTxInputs(base, Spending({}, -1, fees_only), 10);
    EXPECT_TRUE(r.ok) << r.reason;
    EXPECT_EQ(r.fee, 1000);

    const auto negative = mwtest::MakeTx({}, {}, {mwtest::MakeKernel(-5)});
    EXPECT_EQ(RunCheckTxInputs(base, Spending({}, -1, negative), 10).reason, "bad-txns-mwebfee-outofrange");
    // Fees that would wrap around 64 bits are refused, not summed.
    const auto huge = mwtest::MakeTx({}, {}, {mwtest::MakeKernel(std::numeric_limits<CAmount>::max()), mwtest::MakeKernel(std::numeric_limits<CAmount>::max(), 0x48)});
    // In 64-bit two's complement the two maximum fees would add up to -2.
    EXPECT_EQ(RunCheckTxInputs(base, Spending({}, -1, huge), 10).reason, "bad-txns-mwebfee-outofrange");

    // The input must match the stored output's commitment and receiver key.
    const Input matching(0x00, utxo.GetOutputID(), utxo.GetCommitment(), std::nullopt, utxo.GetReceiverPubKey(), {}, Signature(mwtest::Fill(64, 1)));
    EXPECT_TRUE(RunCheckTxInputs(base, Spending({}, -1, mwtest::MakeTx({matching}, {}, {mwtest::MakeKernel()})), 10).ok);
    // Only the receiver key differs. The output ID is still found, so the failure is a mismatch
    // and not a missing input.
    const Input wrong_key(0x00, utxo.GetOutputID(), utxo.GetCommitment(), std::nullopt, PublicKey(mwtest::Fill(33, 9)), {}, Signature(mwtest::Fill(64, 1)));
    r = RunCheckTxInputs(base, Spending({}, -1, mwtest::MakeTx({wrong_key}, {}, {mwtest::MakeKernel()})), 10);
    EXPECT_EQ(r.reason, "bad-txns-input-mismatch");
    EXPECT_EQ(r.debug, "CheckTxInputs: MWEB input doesn't match UTXO");
    // An unknown MWEB input fails the availability test first.
    EXPECT_EQ(RunCheckTxInputs(base, Spending({}, -1, mwtest::MakeSimpleTx()), 10).reason, "bad-txns-inputs-missingorspent");
}

TEST(TxVerify, SigOpCounts)
{
    // 2-of-3 multisig redeem script behind P2SH.
    std::vector<unsigned char> key(33, 0x02);
    // Repeating one key is enough, since counting reads opcodes and verifies no signature. The
    // OP_3 before OP_CHECKMULTISIG makes it count as 3.
    const CScript redeem = CScript() << OP_2 << key << key << key << OP_3 << OP_CHECKMULTISIG;
    const std::vector<unsigned char> redeem_bytes(redeem.begin(), redeem.end());
    const uint160 script_hash = Hash160(redeem_bytes);
    const CScript p2sh = CScript() << OP_HASH160 << std::vector<unsigned char>(script_hash.begin(), script_hash.end()) << OP_EQUAL;

    MapCoinsView base;
    base.coins[Prevout(0)] = Coin(CTxOut(COIN, p2sh), 1, false);
    CCoinsViewCache view(&base);

    CMutableTransaction mtx;
    mtx.vin.emplace_back(Prevout(0), CScript() << OP_0 << redeem_bytes);
    mtx.vout.emplace_back(1, CScript() << OP_CHECKSIG);
    const CTransaction tx(mtx);
    // The legacy count covers the transaction's own scripts: the input holds only pushes and the
    // output has one OP_CHECKSIG. The script of the spent coin is not included.
    EXPECT_EQ(CountLegacySigOps(tx), 1u);
    EXPECT_EQ(GetP2SHSigOpCount(tx, view), 3u);
    // Legacy and P2SH operations both weigh 4: 1 * 4 + 3 * 4 = 16. Without the P2SH flag the
    // redeem script is not counted and 4 remains.
    EXPECT_EQ(GetTransactionSigOpCost(tx, view, SCRIPT_VERIFY_P2SH), 4 + 12);
    EXPECT_EQ(GetTransactionSigOpCost(tx, view, 0), 4);

    // Peg-out scripts count like outputs.
    const Kernel pegout_kernel(0x04, std::nullopt, std::nullopt, {PegOutCoin(5, CScript() << OP_CHECKSIG << OP_CHECKSIG)}, std::nullopt, std::nullopt, {},
                               Commitment(mwtest::Fill(33, 0x46)), Signature(mwtest::Fill(64, 0x47)));
    CMutableTransaction mweb_only;
    mweb_only.mweb_transaction = mwtest::MakeTx({}, {}, {pegout_kernel});
    EXPECT_EQ(CountLegacySigOps(CTransaction(mweb_only)), 2u);
    // Two OP_CHECKSIG in the peg-out script at weight 4 give 8; the transaction has no inputs, so
    // no coin is needed from the view.
    EXPECT_EQ(GetTransactionSigOpCost(CTransaction(mweb_only), view, SCRIPT_VERIFY_P2SH), 8);
}

} // namespace
