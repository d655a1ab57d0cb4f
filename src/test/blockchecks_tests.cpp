// Header and block checks: one table of mutations of a valid regtest block,
// each with its reject reason and result kind, and the boundaries.
#include <blockchecks.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <node/blockmanager.h>
#include <test/util/index_chain.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/regtest_harness.h>
#include <validation.h>
#include <version.h>
#include <versionbits.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using regtest::RegtestHarness;
using Kind = BlockValidationResult;

namespace {

/** The checkpoint entry block acceptance hands to the header check. */
const CBlockIndex* LastCheckpoint(const RegtestHarness& h) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    return g_chainman.m_blockman.LastCheckpoint(h.Params().Checkpoints());
}

// Recommit drops outputs that start with these bytes, and its size test of 6 is their number, so
// the two must change together.
const std::vector<unsigned char> COMMITMENT_HEADER{0x6a, 0x24, 0xaa, 0x21, 0xa9, 0xed};

// Copies of a block share their transactions by reference, so a transaction is never edited in
// place. The change is made on a mutable copy and wrapped in a new reference, which leaves the
// fixture's base block as it was.
CTransactionRef Modified(const CTransactionRef& tx, const std::function<void(CMutableTransaction&)>& change)
{
    CMutableTransaction mtx(*tx);
    change(mtx);
    return MakeTransactionRef(std::move(mtx));
}

/** Drops the coinbase's commitment outputs and witness and commits again. */
void Recommit(CBlock& block, const CBlockIndex* prev, const Consensus::Params& consensus)
{
    block.vtx[0] = Modified(block.vtx[0], [](CMutableTransaction& cb) {
        cb.vin[0].scriptWitness.stack.clear();
        std::vector<CTxOut> kept;
        for (const CTxOut& out : cb.vout) {
            // The size is tested first because std::equal reads six bytes from the script and
            // would run past the end of a shorter one.
            if (out.scriptPubKey.size() < 6 || !std::equal(COMMITMENT_HEADER.begin(), COMMITMENT_HEADER.end(), out.scriptPubKey.begin())) kept.push_back(out);
        }
        cb.vout = kept;
    });
    // An existing commitment would make this call add nothing, which is why the old outputs are
    // removed above. The emptied witness stack is filled with a reserved value again.
    MakeCoinbaseWitnessCommitment(block, prev, consensus);
}

/** A block on the harness tip with a P2WPKH spend of a mature coinbase (witness data, so a commitment). */
class BlockChecksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One block beyond maturity, so that a coinbase is deep enough in the chain to be spent.
        h.Mine(regtest::COINBASE_MATURITY + 1);
        regtest::BlockContents contents;
        const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
        // The output is 1000 below the coin's amount, and that difference must match the fees
        // given to MakeBlock.
        contents.txs.push_back(h.Spend(coin, {CTxOut(coin.amount - 1000, h.KeyScript())}));
        contents.fees = 1000;
        base = h.MakeBlock(contents);
        // The new block is built but not connected, so the tip is still its parent.
        prev = h.Tip();
    }

    /** Re-commits and re-mines after a change. */
    void Finish(CBlock& block)
    {
        // The order matters: the commitment changes the coinbase, and with it the merkle root and
        // the header hash that Remine then settles.
        Recommit(block, prev, consensus());
        h.Remine(block);
    }

    const Consensus::Params& consensus() const { return h.Params().GetConsensus(); }

    /** All four checks in the order block acceptance runs them. */
    bool CheckAll(const CBlock& block, BlockValidationState& state, const Consensus::Params& params)
    {
        LOCK(g_chain_mutex);
        // The chain stops at the first failure, so the state names the earliest check that refused
        // the block. A mutation meant for a later check must therefore pass the ones before it.
        // The block's own time stands in for the current time, which keeps "time-too-new" out of
        // these cases; TimeBoundaries covers it.
        return CheckBlockHeader(block, state, params) && CheckBlock(block, state, params) &&
               ContextualCheckBlockHeader(block, state, h.Params(), prev, block.GetBlockTime(), LastCheckpoint(h)) &&
               ContextualCheckBlock(block, state, params, prev);
    }

    RegtestHarness h;
    // Tests change copies of this block, so each mutation starts from a valid one.
    CBlock base;
    // Points into the harness's chain and is not owned here.
    CBlockIndex* prev{nullptr};
};

} // namespace

TEST_F(BlockChecksTest, MutationsAndTheirRejectReasons)
{
    {
        // The unchanged block must pass first; otherwise a rejection below would not prove
        // anything about its mutation.
        BlockValidationState state;
        CBlock block = base;
        ASSERT_TRUE(CheckAll(block, state, consensus())) << state.ToString();
    }

    struct Case {
        const char* reason;
        Kind kind;
        std::function<void(CBlock&)> mutate;
        // Null leaves the debug message unchecked, as for a message that holds a transaction hash.
        const char* debug{nullptr};
    };
    const CTransactionRef spend = base.vtx[1];
    // How much a case repairs after its change decides which rule it reaches. Finish renews
    // commitment, merkle root and work, so that only the intended rule is broken. Remine alone
    // leaves the witness commitment as it was. The first case repairs nothing and counts the nonce
    // up until the hash misses the target.
    const Case cases[] = {
        {"high-hash", Kind::BLOCK_HEADER_INVALID, [&](CBlock& b) {
             while (CheckProofOfWorkBits(b.ComputeScryptHash(), b.nBits, consensus())) ++b.nNonce;
         }, "proof of work failed"},
        {"bad-txnmrklroot", Kind::BLOCK_CONTENT_MISMATCH, [&](CBlock& b) {
             b.hashMerkleRoot = uint256::ONE;
             // The false argument keeps the wrong root in the header. The work is still redone, or
             // the case would end at "high-hash".
             h.Remine(b, false);
         }, "hashMerkleRoot mismatch"},
        {"bad-txns-duplicate", Kind::BLOCK_CONTENT_MISMATCH, [&](CBlock& b) {
             // [cb, tx, tx, tx] has the root of [cb, tx, tx]: the last pair is equal.
             b.vtx.push_back(b.vtx.back());
             // Both copies are needed. With one, the list [cb, tx, tx] pairs cb with tx and leaves
             // the last transaction without an equal neighbour in the list.
             b.vtx.push_back(b.vtx.back());
             Finish(b);
         }, "duplicate transaction"},
        {"bad-blk-length", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock& b) {
             b.vtx.clear();
             // Finish cannot be used here, because Recommit reads the coinbase at index 0 and the
             // list is empty.
             h.Remine(b);
         }, "size limits failed"},
        {"bad-cb-missing", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock& b) {
             std::swap(b.vtx[0], b.vtx[1]);
             // Finish would take the spend, now at index 0, for the coinbase and clear its
             // witness.
             h.Remine(b);
         }, "first tx is not coinbase"},
        {"bad-cb-multiple", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock& b) {
             // The extra opcode makes the second coinbase differ from the first. Two equal ones
             // would form an equal pair in the merkle tree and be reported as "bad-txns-duplicate"
             // instead.
             b.vtx[1] = Modified(b.vtx[0], [](CMutableTransaction& tx) { tx.vin[0].scriptSig << OP_1; });
             Finish(b);
         }, "more than one coinbase"},
        {"bad-txns-vout-negative", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock& b) {
             b.vtx[1] = Modified(b.vtx[1], [](CMutableTransaction& tx) { tx.vout[0].nValue = -1; });
             Finish(b);
         }, nullptr},
        {"unexpected-mweb-data", Kind::BLOCK_CONTENT_MISMATCH, [&](CBlock& b) {
             b.vtx[1] = Modified(b.vtx[1], [](CMutableTransaction& tx) { tx.mweb_transaction = mwtest::MakeSimpleTx(); });
             Finish(b);
         }, "Block contains transactions with MWEB data attached"},
        {"bad-diffbits", Kind::BLOCK_HEADER_INVALID, [&](CBlock& b) {
             // The size byte 0x1f in place of regtest's 0x20 makes the target 256 times smaller.
             // Remine finds work for it, so the header passes its own target and fails only
             // against the difficulty the chain requires.
             b.nBits = 0x1f7fffff;
             h.Remine(b);
         }, "incorrect proof of work"},
        {"time-too-old", Kind::BLOCK_HEADER_INVALID, [&](CBlock& b) {
             // A time equal to the median is already too old; the block must be later than it.
             b.nTime = static_cast<uint32_t>(prev->GetMedianTimePast());
             h.Remine(b);
         }, "block's timestamp is too early"},
        {"bad-version(0x00000001)", Kind::BLOCK_HEADER_INVALID, [&](CBlock& b) {
             b.nVersion = 1;
             h.Remine(b);
         }, "rejected nVersion=0x00000001 block"},
        {"bad-version(0x1fffffff)", Kind::BLOCK_HEADER_INVALID, [&](CBlock& b) {
             // The highest number below 0x20000000, where version-bits versions start. A rule that
             // only asked for a small minimum version would let it pass.
             b.nVersion = 0x1fffffff;
             h.Remine(b);
         }, "rejected nVersion=0x1fffffff block"},
        {"bad-txns-nonfinal", Kind::BLOCK_CONSENSUS_RULE, [&](CBlock& b) {
             b.vtx[1] = Modified(b.vtx[1], [&](CMutableTransaction& tx) {
                 // A height lock is final only when it is below the block's height, and this one
                 // equals it.
                 tx.nLockTime = prev->nHeight + 1;
                 // Needed as well: when all inputs have the final sequence number, the lock time
                 // is ignored.
                 tx.vin[0].nSequence = 0;
             });
             Finish(b);
         }, "non-final transaction"},
        {"bad-witness-nonce-size", Kind::BLOCK_CONTENT_MISMATCH, [&](CBlock& b) {
             // The reserved value must have exactly 32 bytes and gets a 33rd. Finish would replace
             // it with a good one, so only Remine follows.
             b.vtx[0] = Modified(b.vtx[0], [](CMutableTransaction& cb) { cb.vin[0].scriptWitness.stack[0].push_back(0); });
             h.Remine(b);
         }, "ContextualCheckBlock : invalid witness reserved value size"},
        {"bad-witness-merkle-match", Kind::BLOCK_CONTENT_MISMATCH, [&](CBlock& b) {
             // Witness data is not part of the txid, so the merkle root still fits while the
             // commitment no longer does. Finish would commit to the new witness and hide the
             // change.
             b.vtx[1] = Modified(b.vtx[1], [](CMutableTransaction& tx) { tx.vin[0].scriptWitness.stack.push_back({1}); });
             h.Remine(b);
         }, "ContextualCheckBlock : witness merkle commitment mismatch"},
        {"unexpected-witness", Kind::BLOCK_CONTENT_MISMATCH, [&](CBlock& b) {
             // A 37-byte commitment is no commitment: the witness of the spend is then unexpected.
             b.vtx[0] = Modified(b.vtx[0], [](CMutableTransaction& cb) {
                 cb.vin[0].scriptWitness.stack.clear();
                 // The last output is the commitment, which CommitmentOutputs asserts for this
                 // block.
                 cb.vout.back().scriptPubKey.resize(37);
             });
             h.Remine(b);
         }, "ContextualCheckBlock : unexpected witness data found"},
    };
    for (const Case& c : cases) {
        CBlock block = base;
        c.mutate(block);
        BlockValidationState state;
        EXPECT_FALSE(CheckAll(block, state, consensus())) << c.reason;
        // Tells a broken rule from an internal error, which would make the check return false too.
        EXPECT_TRUE(state.IsInvalid()) << c.reason;
        EXPECT_EQ(state.GetRejectReason(), c.reason);
        EXPECT_EQ(state.GetResult(), c.kind) << c.reason;
        if (c.debug) {
            EXPECT_EQ(state.GetDebugMessage(), c.debug) << c.reason;
        }
    }
}

TEST_F(BlockChecksTest, TransactionCheckFailureNamesTheTransaction)
{
    CBlock block = base;
    // Same mutation as in the table, where the message is left out because it depends on the hash.
    block.vtx[1] = Modified(block.vtx[1], [](CMutableTransaction& tx) { tx.vout[0].nValue = -1; });
    Finish(block);
    BlockValidationState state;
    EXPECT_FALSE(CheckBlock(block, state, consensus()));
    // Finish replaces only the coinbase, so the hash is still that of the changed spend. The space
    // at the end is part of the message.
    EXPECT_EQ(state.GetDebugMessage(), "Transaction check failed (tx hash " + block.vtx[1]->GetHash().ToText() + ") ");
}

TEST_F(BlockChecksTest, CoinbaseHeightRule)
{
    // Regtest enforces the height push from 500 on; a copy of the rules enforces it now.
    Consensus::Params bip34 = consensus();
    // Done on a copy, so the chain's own parameters keep their activation height.
    bip34.nBip34Height = 0;
    LOCK(g_chain_mutex);
    BlockValidationState ok;
    // The harness already starts the coinbase script with the block's height, so its block passes
    // the stricter rule.
    EXPECT_TRUE(ContextualCheckBlock(base, ok, bip34, prev)) << ok.ToString();

    const int height = prev->nHeight + 1;
    // Three ways to miss the rule: another height in first place, the right height but behind
    // another opcode, and no height push at all.
    for (const CScript& sig : {CScript() << (height + 1) << OP_0, CScript() << OP_0 << height, CScript(OP_1)}) {
        CBlock block = base;
        block.vtx[0] = Modified(block.vtx[0], [&](CMutableTransaction& cb) { cb.vin[0].scriptSig = sig; });
        Finish(block);
        BlockValidationState state;
        EXPECT_FALSE(ContextualCheckBlock(block, state, bip34, prev));
        EXPECT_EQ(state.GetRejectReason(), "bad-cb-height");
        EXPECT_EQ(state.GetResult(), Kind::BLOCK_CONSENSUS_RULE);
        BlockValidationState lax;
        // The same block passes under the unchanged rules, so the refusal above comes from the
        // height rule and not from the new commitment or header.
        EXPECT_TRUE(ContextualCheckBlock(block, lax, consensus(), prev)) << lax.ToString();
    }
}

TEST_F(BlockChecksTest, ForkBelowTheLastCheckpoint)
{
    LOCK(g_chain_mutex);
    const int height = prev->nHeight + 1;
    // A free-standing entry that is not part of the chain; the cases vary nothing but its height.
    CBlockIndex checkpoint;
    struct Case {
        const char* name;
        int checkpoint_height;
        bool ok;
    };
    // The rule refuses a block strictly below the checkpoint. A block at the same height is not
    // refused by it, even though it is a different block.
    const Case cases[] = {
        {"checkpoint above the block", height + 1, false},
        {"checkpoint at the block's height", height, true},
        {"checkpoint below", height - 1, true},
    };
    for (const Case& c : cases) {
        checkpoint.nHeight = c.checkpoint_height;
        BlockValidationState state;
        EXPECT_EQ(ContextualCheckBlockHeader(base, state, h.Params(), prev, base.GetBlockTime(), &checkpoint), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(state.GetRejectReason(), "bad-fork-prior-to-checkpoint") << c.name;
            EXPECT_EQ(state.GetResult(), Kind::BLOCK_BELOW_CHECKPOINT) << c.name;
        }
    }
    BlockValidationState state;
    // A null checkpoint means there is no lower limit.
    EXPECT_TRUE(ContextualCheckBlockHeader(base, state, h.Params(), prev, base.GetBlockTime(), nullptr)) << "no checkpoint known or enforced";
}

TEST_F(BlockChecksTest, TimeBoundaries)
{
    LOCK(g_chain_mutex);
    const int64_t mtp = prev->GetMedianTimePast();
    CBlock block = base;
    // The earliest time allowed, one second past the median.
    block.nTime = static_cast<uint32_t>(mtp + 1);
    h.Remine(block);
    BlockValidationState state;
    EXPECT_TRUE(ContextualCheckBlockHeader(block, state, h.Params(), prev, block.nTime, LastCheckpoint(h))) << state.ToString();

    // Puts the block exactly the allowed distance ahead of the clock, which passes. Setting the
    // clock back one more second makes the distance MAX_FUTURE_BLOCK_TIME + 1, which fails.
    const int64_t adjusted = block.nTime - MAX_FUTURE_BLOCK_TIME;
    EXPECT_TRUE(ContextualCheckBlockHeader(block, state, h.Params(), prev, adjusted, LastCheckpoint(h)));
    EXPECT_FALSE(ContextualCheckBlockHeader(block, state, h.Params(), prev, adjusted - 1, LastCheckpoint(h)));
    EXPECT_EQ(state.GetRejectReason(), "time-too-new");
    EXPECT_EQ(state.GetResult(), Kind::BLOCK_TOO_FAR_AHEAD);
}

TEST(BlockChecks, MedianOfTheGenesisTimeAlone)
{
    // Uses its own harness instead of the fixture, whose set-up would already have mined blocks on
    // top of genesis.
    RegtestHarness h;
    LOCK(g_chain_mutex);
    CBlock block = h.MakeBlock();
    // With a single block in the chain the median is that block's time, so an equal time has to
    // fail.
    block.nTime = h.Tip()->nTime;
    h.Remine(block);
    BlockValidationState state;
    EXPECT_FALSE(ContextualCheckBlockHeader(block, state, h.Params(), h.Tip(), block.nTime, LastCheckpoint(h)));
    EXPECT_EQ(state.GetRejectReason(), "time-too-old");
}

TEST_F(BlockChecksTest, LegacySigopLimit)
{
    // The limit itself and one above it. Each OP_CHECKSIG in an output script counts once although
    // it is never run, and the rest of the block must add none for the boundary to sit here.
    for (const int sigops : {20000, 20001}) {
        CBlock block = base;
        const std::vector<unsigned char> ops(sigops, OP_CHECKSIG);
        block.vtx[0] = Modified(block.vtx[0], [&](CMutableTransaction& cb) { cb.vout.insert(cb.vout.begin(), CTxOut(0, CScript(ops.begin(), ops.end()))); });
        Finish(block);
        BlockValidationState state;
        EXPECT_EQ(CheckBlock(block, state, consensus()), sigops == 20000) << sigops;
        if (sigops == 20001) {
            EXPECT_EQ(state.GetRejectReason(), "bad-blk-sigops");
        }
    }
}

TEST_F(BlockChecksTest, WeightLimit)
{
    // Pad the spend's output (weight 4 per byte) and witness (1 per byte) to an exact block weight.
    auto weigh = [](const CBlock& b) {
        return GetSerializeSize(b, PROTOCOL_VERSION | SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB) * 3 +
               GetSerializeSize(b, PROTOCOL_VERSION | SERIALIZE_WITHOUT_MWEB);
    };
    for (const size_t target : {size_t{MAX_BLOCK_WEIGHT}, size_t{MAX_BLOCK_WEIGHT} + 1}) {
        CBlock block = base;
        block.vtx[1] = Modified(block.vtx[1], [](CMutableTransaction& tx) {
            // 599,000 bytes of padding, or about 2.4 million units of weight. The rest goes into
            // the witness, because output bytes move the weight in steps of four and could miss
            // the target.
            tx.vout.emplace_back(0, CScript() << OP_RETURN << std::vector<unsigned char>(999'000 / 4 * 4 - 400'000, 0x01));
            tx.vin[0].scriptWitness.stack.push_back({});
        });
        // One pass is not enough, since the item's length prefix grows with it. An empty item has
        // a prefix of one byte and one above 65535 bytes has five, so the first fill overshoots by
        // 4. The second round takes 4 off and the third finds a difference of 0.
        for (int round = 0; round < 8; round++) {
            // Runs before the weighing, so that the commitment already covers the final witness
            // when the loop breaks.
            Recommit(block, prev, consensus());
            const int64_t delta = static_cast<int64_t>(target) - static_cast<int64_t>(weigh(block));
            if (delta == 0) break;
            block.vtx[1] = Modified(block.vtx[1], [&](CMutableTransaction& tx) {
                auto& item = tx.vin[0].scriptWitness.stack.back();
                // The difference may be negative: the unsigned sum then wraps around to the
                // smaller size.
                item.resize(item.size() + delta);
            });
        }
        ASSERT_EQ(weigh(block), target);
        h.Remine(block);
        LOCK(g_chain_mutex);
        BlockValidationState state;
        // The padded spend no longer fits its signature, which does not matter here because this
        // check does not run scripts.
        EXPECT_EQ(ContextualCheckBlock(block, state, consensus(), prev), target == MAX_BLOCK_WEIGHT) << state.ToString();
        if (target > MAX_BLOCK_WEIGHT) {
            EXPECT_EQ(state.GetRejectReason(), "bad-blk-weight");
        }
    }
}

TEST_F(BlockChecksTest, CommitmentOutputs)
{
    // The edits below rely on the commitment being the last output.
    ASSERT_EQ(WitnessCommitmentIndex(base), static_cast<int>(base.vtx[0]->vout.size()) - 1);
    const CTxOut valid = base.vtx[0]->vout.back();
    CTxOut broken = valid;
    // Byte 10 lies behind the six header bytes, so the output is still recognised as a commitment
    // but holds a wrong hash.
    broken.scriptPubKey[10] ^= 1;
    LOCK(g_chain_mutex);
    // With two commitment outputs the later one counts.
    for (const bool valid_last : {true, false}) {
        CBlock block = base;
        block.vtx[0] = Modified(block.vtx[0], [&](CMutableTransaction& cb) {
            cb.vout.pop_back();
            cb.vout.push_back(valid_last ? broken : valid);
            cb.vout.push_back(valid_last ? valid : broken);
        });
        // Finish would remove both outputs and commit again, so only the root and the work are
        // renewed.
        h.Remine(block);
        // The index is chosen by position and form alone; a wrong hash in the last output does not
        // make the search fall back to the earlier one.
        EXPECT_EQ(WitnessCommitmentIndex(block), static_cast<int>(block.vtx[0]->vout.size()) - 1);
        BlockValidationState state;
        EXPECT_EQ(ContextualCheckBlock(block, state, consensus(), prev), valid_last) << state.ToString();
    }
    // A 37-byte commitment-like output in a block without witness data is just an output.
    CBlock plain = h.MakeBlock();
    plain.vtx[0] = Modified(plain.vtx[0], [](CMutableTransaction& cb) {
        // Without a recognised commitment no transaction may carry a witness, and that includes
        // the coinbase's reserved value.
        cb.vin[0].scriptWitness.stack.clear();
        cb.vout.back().scriptPubKey.resize(37);
    });
    h.Remine(plain);
    EXPECT_EQ(WitnessCommitmentIndex(plain), NO_WITNESS_COMMITMENT);
    BlockValidationState state;
    EXPECT_TRUE(ContextualCheckBlock(plain, state, consensus(), prev)) << state.ToString();
}

TEST_F(BlockChecksTest, CommitmentMakingAndNonceFilling)
{
    const Consensus::Params& params = consensus();
    // Existing commitment: nothing added, but a missing reserved value is filled.
    CBlock block = base;
    block.vtx[0] = Modified(block.vtx[0], [](CMutableTransaction& cb) { cb.vin[0].scriptWitness.stack.clear(); });
    const size_t outputs = block.vtx[0]->vout.size();
    // An empty script tells the caller that no output was added.
    EXPECT_TRUE(MakeCoinbaseWitnessCommitment(block, prev, params).empty());
    EXPECT_EQ(block.vtx[0]->vout.size(), outputs);
    ASSERT_EQ(block.vtx[0]->vin[0].scriptWitness.stack.size(), 1u);
    EXPECT_EQ(block.vtx[0]->vin[0].scriptWitness.stack[0], std::vector<unsigned char>(32, 0));

    // No commitment: a 38-byte output is appended and returned.
    block.vtx[0] = Modified(block.vtx[0], [](CMutableTransaction& cb) {
        // Removes the commitment, which is the last output, so that the call below has to make a
        // new one.
        cb.vout.pop_back();
        cb.vin[0].scriptWitness.stack.clear();
    });
    const std::vector<unsigned char> script = MakeCoinbaseWitnessCommitment(block, prev, params);
    ASSERT_EQ(script.size(), MINIMUM_WITNESS_COMMITMENT);
    EXPECT_TRUE(std::equal(COMMITMENT_HEADER.begin(), COMMITMENT_HEADER.end(), script.begin()));
    EXPECT_EQ(block.vtx[0]->vout.back().scriptPubKey, CScript(script.begin(), script.end()));
    // The new output changed the coinbase's txid, so the header needs a new root and new work
    // before the block is checked.
    h.Remine(block);
    LOCK(g_chain_mutex);
    BlockValidationState state;
    EXPECT_TRUE(ContextualCheckBlock(block, state, params, prev)) << state.ToString();
}

TEST_F(BlockChecksTest, FullyCheckedFlag)
{
    CBlock block = base;
    BlockValidationState state;
    // The last two arguments switch the work check and the merkle check.
    EXPECT_TRUE(CheckBlock(block, state, consensus(), true, false));
    EXPECT_FALSE(block.fChecked); // without the merkle check the block is checked again next time
    block.hashMerkleRoot = uint256::ONE;
    // The work check is off because the new root changes the header hash, and a work failure could
    // hide the merkle failure.
    EXPECT_FALSE(CheckBlock(block, state, consensus(), false, true));
    block = base;
    EXPECT_TRUE(CheckBlock(block, state, consensus()));
    EXPECT_TRUE(block.fChecked);
    // Once fully checked, the work is not done again (a changed root goes unnoticed on this object).
    block.hashMerkleRoot = uint256::ONE;
    // A block must therefore not be changed after a full check and checked again as the same
    // object. The tests above mutate fresh copies of base, which is never passed to CheckBlock
    // itself.
    EXPECT_TRUE(CheckBlock(block, state, consensus()));
}

TEST(BlockChecks, ScriptFlagsByHeight)
{
    ChainParamsGuard chain("regtest");
    const Consensus::Params& params = Params().GetConsensus();
    // Heights 0 to 1351, the last one the table looks up.
    TestChain chain_entries(1352);
    LOCK(g_chain_mutex);
    const unsigned int base_flags = SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_TAPROOT | SCRIPT_VERIFY_WITNESS | SCRIPT_VERIFY_EMPTY_DUMMY;
    // The rows come in pairs around each switch: the flag is missing at 431, 1250 and 1350 and
    // present one block later.
    const struct {
        int height;
        unsigned int flags;
    } cases[] = {
        {0, base_flags},
        {431, base_flags},
        {432, base_flags | SCRIPT_VERIFY_RELATIVE_LOCKTIME},
        {1250, base_flags | SCRIPT_VERIFY_RELATIVE_LOCKTIME},
        {1251, base_flags | SCRIPT_VERIFY_RELATIVE_LOCKTIME | SCRIPT_VERIFY_DER_SIGNATURES},
        {1350, base_flags | SCRIPT_VERIFY_RELATIVE_LOCKTIME | SCRIPT_VERIFY_DER_SIGNATURES},
        {1351, base_flags | SCRIPT_VERIFY_RELATIVE_LOCKTIME | SCRIPT_VERIFY_DER_SIGNATURES | SCRIPT_VERIFY_ABSOLUTE_LOCKTIME},
    };
    for (const auto& c : cases) EXPECT_EQ(ScriptVerifyFlagsForBlock(chain_entries[c.height], params), c.flags) << c.height;
    // Without segwit: no witness or null-dummy flags.
    Consensus::Params no_segwit = params;
    // No block reaches this height, so segwit is never active.
    no_segwit.nSegwitHeight = std::numeric_limits<int>::max();
    EXPECT_EQ(ScriptVerifyFlagsForBlock(chain_entries[5], no_segwit), SCRIPT_VERIFY_P2SH | SCRIPT_VERIFY_TAPROOT);
    // The cache is global, so states worked out for this test's chain must not remain for later
    // tests.
    g_deployment_cache.Clear();
}

TEST(BlockChecks, BlockVersionFollowsTheDeployments)
{
    RegtestHarness h;
    const Consensus::Params& params = h.Params().GetConsensus();
    const int32_t testdummy = 1 << 28, mweb = 1 << 4;
    // The version is for the block after prev_height, so 143, 287 and 431 are the last blocks of a
    // 144-block period and the new state already applies. With both bits set the version is
    // 0x30000010.
    const struct {
        int prev_height;
        int32_t version;
    } cases[] = {
        {10, VERSIONBITS_TOP_BITS},                           // first period: defined
        {143, VERSIONBITS_TOP_BITS | testdummy | mweb},       // started
        {287, VERSIONBITS_TOP_BITS | testdummy | mweb},       // locked in
        {431, VERSIONBITS_TOP_BITS},                          // active: no bit
    };
    for (const auto& c : cases) {
        // Extends one and the same chain from row to row, so the heights in the table must rise.
        h.MineTo(c.prev_height);
        EXPECT_EQ(BlockVersionFor(h.Tip(), params), c.version) << c.prev_height;
    }
}
