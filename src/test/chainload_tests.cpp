// Loading the chain at start-up: the tip, the replay of a coins flush that a
// crash cut short (the MWEB state included), the rewind of blocks stored
// without witness data, and the verification of the last blocks.
#include <chain.h>
#include <chainparams.h>
#include <coins.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <test/util/chain_load.h>
#include <test/util/child_process.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txdb.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

/** The coins database's head-blocks record of the data directory. */
std::vector<uint256> HeadBlocksOf(const fs::path& datadir)
{
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    g_option_manager.OverrideOption("-datadir", fs::PathToString(datadir));
    CCoinsViewDB db(GetDataDirectory() / "chainstate", size_t{1} << 20, false, false);
    return db.HeadBlockHashes();
}

/** Runs the connect crash helper on the directory until its first coins flush ends the process after one partial batch. */
void CrashInFirstFlush(const fs::path& datadir)
{
    ChildProcess child = StartChildProcess({VORN_CONNECT_CRASH_HELPER, fs::PathToString(datadir), "-dbbatchsize=1", "-dbcrashratio=1"});
    int ready_height = -1;
    ASSERT_EQ(std::fscanf(child.out, "ready %d", &ready_height), 1);
    const int status = WaitChildProcess(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace

TEST(ChainLoad, CleanRestartLoadsTheTipWithoutReplay)
{
    TempDir dir;
    uint256 tip_hash;
    {
        regtest::RegtestHarness h(dir.path());
        h.MineTo(30);
        h.Flush();
        tip_hash = h.Tip()->GetBlockHash();
    }
    chain_load::StartupChain node(dir.path());
    LogCapture log;
    chain_load::LoadOptions options;
    options.check_level = 4;
    ASSERT_EQ(node.Start(options), "");
    EXPECT_EQ(node.Tip()->GetBlockHash(), tip_hash);
    EXPECT_FALSE(log.Contains("Replaying blocks\n"));
    EXPECT_TRUE(log.Contains("No coin database inconsistencies in last 24 blocks (24 transactions)\n"));

    LOCK(g_chain_mutex);
    EXPECT_TRUE(node.Chainstate().LoadChainTip(Params())) << "already there";
    // A best block the index does not know.
    node.Chainstate().CoinsTip().SetBestBlockHash(uint256S("0badbadbadbadbad"));
    EXPECT_FALSE(node.Chainstate().LoadChainTip(Params()));
    node.Chainstate().CoinsTip().SetBestBlockHash(tip_hash);
}

// A flush cut after its first partial batch leaves the head-blocks record; the
// next start-up rolls the coins and the MWEB state forward to its new head.
TEST(ChainLoad, ReplayCompletesAFlushCutShort)
{
    struct Case {
        const char* name;
        //! Height of the complete flush before the cut one (-1: none, the cut flush is the first).
        int flushed_height;
    };
    const std::vector<Case> cases{
        {"first flush: from height 1", -1},
        {"past MWEB activation: the extension blocks too", regtest::MWEB_ACTIVATION_HEIGHT + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.flushed_height >= 0) {
            regtest::RegtestHarness h(dir.path());
            h.MineTo(c.flushed_height);
            h.Flush();
        }
        CrashInFirstFlush(dir.path());
        const std::vector<uint256> heads = HeadBlocksOf(dir.path());
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[1].IsNull(), c.flushed_height < 0);

        {
            chain_load::StartupChain node(dir.path());
            LogCapture log;
            chain_load::LoadOptions options;
            options.check_level = 4;
            options.check_blocks = 0;
            ASSERT_EQ(node.Start(options), "");
            EXPECT_TRUE(log.Contains("Replaying blocks\n"));
            EXPECT_EQ(node.Tip()->GetBlockHash(), heads[0]);
            EXPECT_EQ(node.Chainstate().CoinsDB().GetBestBlock(), heads[0]);
            EXPECT_TRUE(node.Chainstate().CoinsDB().HeadBlockHashes().empty());
        }
        // The MWEB files and tables belong to the new head: the chain goes on.
        regtest::RegtestHarness h(dir.path());
        EXPECT_EQ(h.Tip()->GetBlockHash(), heads[0]);
        regtest::BlockContents pegin;
        if (h.Tip()->nHeight >= regtest::MWEB_ACTIVATION_HEIGHT) h.AddPegIn(pegin);
        h.MineBlock(pegin);
        h.Mine(2);
        h.Flush();
    }
}

TEST(ChainLoad, RewindForgetsActiveBlocksStoredWithoutWitnessData)
{
    TempDir dir;
    regtest::RegtestHarness h(dir.path());
    h.MineTo(20);
    std::vector<CBlockIndex*> stripped;
    {
        LOCK(g_chain_mutex);
        for (int height = 18; height <= 20; height++) {
            CBlockIndex* pindex = h.Chainstate().m_chain[height];
            pindex->nStatus &= ~BLOCK_WITNESS_RULES;
            stripped.push_back(pindex);
        }
    }
    ASSERT_TRUE(h.Chainstate().RewindBlockIndex(h.Params()));
    EXPECT_EQ(h.Tip()->nHeight, 17);
    {
        LOCK(g_chain_mutex);
        for (const CBlockIndex* pindex : stripped) {
            EXPECT_EQ(pindex->nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA), 0u) << pindex->nHeight;
            EXPECT_EQ(pindex->nTx, 0u);
        }
        EXPECT_EQ(h.Chainstate().CoinsDB().GetBestBlock(), h.Tip()->GetBlockHash()) << "flushed at the end";
    }
    // Nothing left to rewind; the rewind waits for the validation events, so without the main lock.
    ASSERT_TRUE(h.Chainstate().RewindBlockIndex(h.Params()));
    EXPECT_EQ(h.Tip()->nHeight, 17);
}

TEST(ChainLoad, ArbitraryChainCacheAtAnEarlierBlock)
{
    TempDir dir;
    regtest::RegtestHarness h(dir.path());
    h.MineTo(10);
    CBlockIndex* target = h.Tip()->GetAncestor(7);
    LOCK(g_chain_mutex);
    CBlock block9;
    ASSERT_TRUE(ReadBlockFromDisk(block9, h.Tip()->GetAncestor(9), h.Params().GetConsensus()));
    CBlock block7;
    ASSERT_TRUE(ReadBlockFromDisk(block7, target, h.Params().GetConsensus()));

    BlockValidationState state;
    {
        CCoinsViewCache cache(&h.Chainstate().CoinsTip());
        ASSERT_TRUE(ActivateArbitraryChain(state, cache, h.Params(), h.Tip())) << "the tip itself";
        EXPECT_TRUE(cache.HaveCoin(COutPoint(block9.vtx[0]->GetHash(), 0)));
    }
    CCoinsViewCache cache(&h.Chainstate().CoinsTip());
    ASSERT_TRUE(ActivateArbitraryChain(state, cache, h.Params(), target));
    EXPECT_FALSE(cache.HaveCoin(COutPoint(block9.vtx[0]->GetHash(), 0)));
    EXPECT_TRUE(cache.HaveCoin(COutPoint(block7.vtx[0]->GetHash(), 0)));
    EXPECT_EQ(cache.GetBestBlock(), target->GetBlockHash());
    // The chainstate is untouched.
    EXPECT_TRUE(h.Chainstate().CoinsTip().HaveCoin(COutPoint(block9.vtx[0]->GetHash(), 0)));
}

TEST(ChainLoad, SnapshotChainstateDatabaseNameCarriesTheBaseHash)
{
    TempDir dir;
    chain_load::StartupChain node(dir.path());
    const uint256 base = uint256S("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    CChainState snapshot(nullptr, g_chainman.m_blockman, base);
    snapshot.OpenCoinsDatabase(size_t{1} << 20, false, false);
    EXPECT_TRUE(fs::is_directory(GetDataDirectory() / ("chainstate_" + base.ToText())));
}

namespace {

class VerifyDBTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;

    /** Blocks 101 .. 130 each spend a mature coinbase into 50 outputs. */
    void MineCoins()
    {
        h.MineTo(100);
        while (h.Tip()->nHeight < 130) {
            const regtest::SpendableOutput out = h.TakeMatureCoinbase();
            regtest::BlockContents contents;
            std::vector<CTxOut> outs(50, CTxOut((out.amount - 5000) / 50, h.KeyScript()));
            contents.txs.push_back(h.Spend(out, outs));
            contents.fees = out.amount - outs[0].nValue * 50;
            h.MineBlock(contents);
        }
        h.Flush();
    }

    bool Verify(int level, int depth) { return CVerifyDB().VerifyDB(h.Params(), &h.Chainstate().CoinsDB(), level, depth); }

    /** The transaction count of the closing log line of a successful verification; -1 without it. */
    static int VerifiedTransactions(const LogCapture& log)
    {
        for (const std::string& line : log.Lines()) {
            int blocks = 0, txs = 0;
            if (std::sscanf(line.c_str(), "No coin database inconsistencies in last %d blocks (%d transactions)", &blocks, &txs) == 2) return txs;
        }
        return -1;
    }
};

} // namespace

TEST_F(VerifyDBTest, LevelsAndDepthsOnASoundChain)
{
    {
        LogCapture log;
        EXPECT_TRUE(Verify(4, 10)) << "only the genesis block";
        EXPECT_EQ(VerifiedTransactions(log), -1);
    }
    MineCoins();
    struct Case {
        int level;
        int depth;
        int blocks; // verified
    };
    const std::vector<Case> cases{
        {-1, 5, 5}, {0, 5, 5}, {1, 5, 5}, {2, 5, 5}, {3, 5, 5}, {4, 5, 5}, {7, 5, 5},
        {3, 0, 130}, {3, -1, 130}, {3, 1000, 130}, {4, 130, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.level) + " depth " + std::to_string(c.depth));
        LogCapture log;
        EXPECT_TRUE(Verify(c.level, c.depth));
        EXPECT_TRUE(log.Contains("Verifying last " + std::to_string(c.blocks) + " blocks at level " +
                                 std::to_string(std::max(0, std::min(4, c.level))) + "\n"));
        const int txs = VerifiedTransactions(log);
        if (c.level >= 3) {
            EXPECT_GT(txs, c.blocks);
        } else {
            EXPECT_EQ(txs, 0); // nothing disconnected
        }
    }
    // The verification changes nothing.
    EXPECT_EQ(h.Chainstate().CoinsDB().GetBestBlock(), h.Tip()->GetBlockHash());
}

// Level 4 reconnects exactly what level 3 disconnected within the coins cache
// budget; the blocks past the budget still hold their coins.
TEST_F(VerifyDBTest, LevelFourAfterTheBudgetStoppedLevelThree)
{
    MineCoins();
    const size_t tip_usage = WITH_LOCK(g_chain_mutex, return h.Chainstate().CoinsTip().TotalMemoryUsage());
    const size_t saved_budget = h.Chainstate().m_coinstip_cache_bytes;
    int full = -1;
    bool partial_seen = false;
    for (const size_t extra : {size_t{0}, size_t{1} << 10, size_t{4} << 10, size_t{16} << 10, size_t{64} << 10, size_t{256} << 10,
                               size_t{1} << 30}) {
        SCOPED_TRACE("budget above the tip cache: " + std::to_string(extra));
        h.Chainstate().m_coinstip_cache_bytes = tip_usage + extra;
        LogCapture log;
        EXPECT_TRUE(Verify(4, 0));
        const int txs = VerifiedTransactions(log);
        if (extra == (size_t{1} << 30)) full = txs;
        if (txs > 0 && txs < 2 * 30) partial_seen = true; // some, not all, of the spending blocks
    }
    h.Chainstate().m_coinstip_cache_bytes = saved_budget;
    EXPECT_EQ(full, 130 + 30);
    EXPECT_TRUE(partial_seen) << "no budget stopped level 3 part of the way";
}

TEST_F(VerifyDBTest, MissingCoinIsAnInconsistency)
{
    MineCoins();
    {
        LOCK(g_chain_mutex);
        CBlock tip_block;
        ASSERT_TRUE(ReadBlockFromDisk(tip_block, h.Tip(), h.Params().GetConsensus()));
        ASSERT_TRUE(h.Chainstate().CoinsTip().SpendOutput(COutPoint(tip_block.vtx[1]->GetHash(), 7)));
    }
    h.Flush();
    LogCapture log;
    EXPECT_TRUE(Verify(2, 3)) << "not looked at below level 3";
    EXPECT_FALSE(Verify(3, 3));
    const std::string expected = "VerifyDB(): *** coin database inconsistencies found (last 1 blocks, 4 good transactions before that)"; // the two blocks below
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(expected) != std::string::npos; }));
}
