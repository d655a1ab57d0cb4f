// Signet block solutions against an OP_TRUE challenge and a one-key challenge.
#include <blockchecks.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <signet.h>
#include <streams.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>

#include <gtest/gtest.h>

using regtest::RegtestHarness;

namespace {

std::vector<unsigned char> Tagged(const std::vector<unsigned char>& rest)
{
    std::vector<unsigned char> push(SIGNET_SOLUTION_TAG.size() + rest.size());
    std::copy(SIGNET_SOLUTION_TAG.begin(), SIGNET_SOLUTION_TAG.end(), push.begin());
    std::copy(rest.begin(), rest.end(), push.begin() + SIGNET_SOLUTION_TAG.size());
    return push;
}

/** The solution section: input script and witness stack. */
std::vector<unsigned char> Solution(const CScript& script_sig, const std::vector<std::vector<unsigned char>>& witness = {})
{
    std::vector<unsigned char> bytes;
    CVectorWriter writer(STREAM_TYPE_NETWORK, 209, bytes, 0, script_sig, witness);
    return bytes;
}

class SignetTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.Mine(1);
        base = h.MakeBlock();
        params = h.Params().GetConsensus();
        params.fSignetBlocks = true;
    }

    /** The block with pushes appended to its commitment output (merkle root recomputed). */
    CBlock WithPushes(const std::vector<std::vector<unsigned char>>& pushes) const
    {
        CBlock block = base;
        CMutableTransaction cb(*block.vtx[0]);
        for (const auto& push : pushes) cb.vout.back().scriptPubKey << push;
        block.vtx[0] = MakeTransactionRef(std::move(cb));
        block.hashMerkleRoot = TxMerkleRootOfBlock(block);
        return block;
    }

    bool Check(const CBlock& block, const std::vector<unsigned char>& challenge)
    {
        params.vSignetChallenge = challenge;
        return CheckSignetBlockSolution(block, params);
    }

    RegtestHarness h;
    CBlock base;
    Consensus::Params params;
};

const std::vector<unsigned char> OP_TRUE_CHALLENGE{OP_TRUE};

} // namespace

TEST_F(SignetTest, TrueChallenge)
{
    LogCategoriesGuard categories(RADuz::VALIDATION);
    LogCapture log;
    // No solution section: the empty solution satisfies OP_TRUE.
    EXPECT_TRUE(Check(base, OP_TRUE_CHALLENGE));
    EXPECT_TRUE(Check(WithPushes({Tagged(Solution(CScript()))}), OP_TRUE_CHALLENGE));
    // The tag alone is no section.
    EXPECT_TRUE(Check(WithPushes({Tagged({})}), OP_TRUE_CHALLENGE));
    EXPECT_TRUE(log.Lines().empty());

    // One byte after the witness stack.
    std::vector<unsigned char> extra = Solution(CScript());
    extra.push_back(0x00);
    EXPECT_FALSE(Check(WithPushes({Tagged(extra)}), OP_TRUE_CHALLENGE));
    EXPECT_TRUE(log.Contains("CheckSignetBlockSolution: Errors in block (block solution parse failure)\n"));

    // No commitment output at all.
    CBlock bare = base;
    CMutableTransaction cb(*bare.vtx[0]);
    cb.vout.pop_back();
    bare.vtx[0] = MakeTransactionRef(std::move(cb));
    EXPECT_FALSE(BuildSignetVirtualTxs(bare, OP_TRUE_CHALLENGE));
    EXPECT_FALSE(Check(bare, OP_TRUE_CHALLENGE));
    // A false challenge.
    EXPECT_FALSE(Check(base, {OP_FALSE}));
    EXPECT_TRUE(log.Contains("CheckSignetBlockSolution: Errors in block (block solution invalid)\n"));
    // The genesis block needs nothing.
    EXPECT_TRUE(Check(h.Params().GenesisBlock(), {OP_FALSE}));
}

TEST_F(SignetTest, OneKeyChallenge)
{
    const test_signer::Key key(0x33);
    const CScript challenge_script = CScript() << key.pub33 << OP_CHECKSIG;
    const std::vector<unsigned char> challenge(challenge_script.begin(), challenge_script.end());

    // Sign the spend of the block as it is with the solution taken out (the tag stays), plus a second tagged push.
    const std::vector<unsigned char> second = Tagged({1, 2, 3, 4, 5});
    const CBlock unsigned_block = WithPushes({Tagged(Solution(CScript())), second});
    const auto pair = BuildSignetVirtualTxs(unsigned_block, challenge);
    ASSERT_TRUE(pair);
    const uint256 sighash = SignatureHash(challenge_script, pair->m_solution_tx, 0, SIGHASH_ALL, 0, SigVersion::BASE);
    const CScript script_sig = CScript() << key.SignECDSA(sighash, SIGHASH_ALL);

    const CBlock signed_block = WithPushes({Tagged(Solution(script_sig)), second});
    EXPECT_TRUE(Check(signed_block, challenge));
    // The second tagged push stays in the committed script: without it the signature covers another block.
    EXPECT_FALSE(Check(WithPushes({Tagged(Solution(script_sig))}), challenge));

    // What the commitment covers: version, previous hash, time and transactions; not nonce or bits.
    CBlock changed = signed_block;
    changed.nNonce ^= 1;
    changed.nBits ^= 1;
    EXPECT_TRUE(Check(changed, challenge));
    for (auto change : std::vector<std::function<void(CBlock&)>>{
             [](CBlock& b) { b.nVersion ^= 1; }, [](CBlock& b) { b.nTime += 1; },
             [](CBlock& b) { b.hashPrevBlock = uint256::ONE; }}) {
        CBlock other = signed_block;
        change(other);
        EXPECT_FALSE(Check(other, challenge));
    }

    // Through the block check, which asks for the solution only with the proof-of-work check.
    params.vSignetChallenge = challenge;
    CBlock mined = WithPushes({Tagged(Solution(CScript() << std::vector<unsigned char>(71, 1)))});
    h.Remine(mined);
    BlockValidationState state;
    EXPECT_FALSE(CheckBlock(mined, state, params));
    EXPECT_EQ(state.GetRejectReason(), "bad-signet-blksig");
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_CONSENSUS_RULE);
    EXPECT_EQ(state.GetDebugMessage(), "signet block signature validation failure");
    BlockValidationState no_pow;
    EXPECT_TRUE(CheckBlock(mined, no_pow, params, false));
}
