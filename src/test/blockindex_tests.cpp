// The block index: loading from the block tree database, candidates and
// their ordering, data arriving out of order, failure marks, locators and
// the consistency walk.
#include <chainparams.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txdb.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using regtest::RegtestHarness;

namespace {

/** A block on prev that differs from any sibling by its time. */
CBlock ForkBlock(RegtestHarness& h, const CBlockIndex* prev, uint32_t time_offset = 2)
{
    // The time is the one field that sets siblings apart, so two forks on the same prev need
    // different offsets. On the tip, c11 uses 3 and d11 uses 4; with equal offsets they would be
    // the same block under one hash.
    regtest::BlockContents contents;
    contents.time = prev->nTime + time_offset;
    return h.MakeBlock(contents, prev);
}

/**
 * Main chain 0..10 connected; fork b from 3: b4 failed itself, b5 stored
 * (no failure mark yet); header c11 on 10 without data; d11 (header only)
 * and d12 (with data) on 10.
 */
class BlockIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h.Mine(10);
        LOCK(g_chain_mutex);
        CBlockIndex* main3 = h.Chainstate().m_chain[3];
        const CBlock b4 = ForkBlock(h, main3);
        CBlockIndex* b4i = h.StoreBlock(b4);
        // The failure is set by hand, without the bookkeeping of a real validation failure, so the
        // candidate entry is removed by hand as well. b4 is not added to m_failed_entries here.
        b4i->nStatus |= BLOCK_FAILED_VALID;
        h.Chainstate().setBlockIndexCandidates.erase(b4i);
        b4_hash = b4i->GetBlockHash();
        const CBlock b5 = ForkBlock(h, b4i);
        // Only b5's header is added, on a parent that has already failed. The entry carries no
        // failure mark until a load derives one from b4.
        CBlockIndex* b5i = h.AddHeader(b5);
        b5_hash = b5i->GetBlockHash();

        CBlockIndex* tip = h.Tip();
        c11_hash = h.AddHeader(ForkBlock(h, tip, 3))->GetBlockHash();
        // d11 is kept as a whole block, because tests later hand its data to StoreBlock; until
        // then the index knows only its header.
        d11 = ForkBlock(h, tip, 4);
        d11_hash = h.AddHeader(d11)->GetBlockHash();
        // d12's data arrives while d11 has none, so d12 cannot be linked and waits in
        // m_unlinked_children under d11.
        d12 = ForkBlock(h, g_chainman.m_blockman.Lookup(d11_hash), 1);
        d12_hash = h.StoreBlock(d12)->GetBlockHash();
    }

    // Takes g_chain_mutex itself, and most tests call it while already holding that mutex, so it
    // has to be recursive. Looking up by hash also works after h.Reload(), when entry pointers
    // taken earlier must not be used.
    CBlockIndex* Get(const uint256& hash) { return WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.Lookup(hash)); }
    // Tells whether child waits for parent's data. The map can hold several children under one
    // parent, so the whole range is searched; a parent without waiting children gives an empty
    // range and false.
    bool Unlinked(const uint256& parent, const uint256& child)
    {
        LOCK(g_chain_mutex);
        auto range = g_chainman.m_blockman.m_unlinked_children.equal_range(Get(parent));
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second == Get(child)) return true;
        }
        return false;
    }

    RegtestHarness h;
    // Hashes rather than entry pointers, since a reload builds the index anew.
    uint256 b4_hash, b5_hash, c11_hash, d11_hash, d12_hash;
    CBlock d11, d12;
};

} // namespace

TEST_F(BlockIndexTest, LoadsFromTheDatabase)
{
    h.Reload();
    LOCK(g_chain_mutex);
    CChainState& cs = h.Chainstate();
    const Consensus::Params& consensus = h.Params().GetConsensus();
    const CBlockIndex* tip = h.Tip();
    ASSERT_EQ(tip->nHeight, 10);
    // Heights 0 to 10 are 11 blocks of equal difficulty, hence 11 times the work of one. The
    // transaction count below is 11 too, one coinbase per block.
    EXPECT_EQ(tip->nChainWork, ComputeBlockWork(*tip) * 11);
    EXPECT_EQ(tip->nChainTxCount, 11u);
    // Loaded entries have sequence id 0; ids from the running counter are given to blocks whose
    // data arrives later.
    EXPECT_EQ(tip->nSequenceId, 0);
    EXPECT_EQ(tip->GetAncestor(3), cs.m_chain[3]);
    // The tip alone qualifies: c11 and d11 have no data, d12 lacks its parent's data, and the b
    // fork has failed and has less work.
    EXPECT_EQ(cs.setBlockIndexCandidates, (BlockIndexCandidates{h.Tip()}));
    // Data before the parent's: no count, waiting in the unlinked map.
    EXPECT_EQ(Get(d12_hash)->nChainTxCount, 0u);
    EXPECT_TRUE(Unlinked(d11_hash, d12_hash));
    // The best header is the most-work linked one, data or not.
    EXPECT_EQ(g_best_header, Get(d12_hash));
    // Failure spreads to the stored child on loading, which is marked for writing.
    EXPECT_TRUE(Get(b5_hash)->nStatus & BLOCK_FAILED_ANCESTOR);
    // The mark was derived in memory, so the entry has to be dirty for the next flush to store it.
    EXPECT_TRUE(g_chainman.m_blockman.m_dirty_block_index.count(Get(b5_hash)));
    // b5 at height 5 has more work than b4 at height 4, so the derived failure outranks the
    // original one.
    EXPECT_EQ(g_best_invalid, Get(b5_hash));
    cs.CheckBlockIndex(consensus, true);
}

TEST_F(BlockIndexTest, ParentDataArrivingLinksWaitingChildren)
{
    LOCK(g_chain_mutex);
    CChainState& cs = h.Chainstate();
    // d12 has data and more work than the tip, but a candidate needs the data of its whole chain,
    // and d11's is missing.
    EXPECT_FALSE(cs.setBlockIndexCandidates.count(Get(d12_hash)));
    // The counter is read before the store, so that the ids handed out by it can be predicted.
    const int32_t next_id = WITH_LOCK(cs.m_sequence_mutex, return cs.m_next_sequence_id);
    // One call links two blocks: d11 takes the next sequence id, then the waiting d12 is linked
    // and takes the one after. The parent has to come first, because d12's transaction count
    // builds on d11's: 11 up to the tip, 12 with d11, 13 with d12.
    h.StoreBlock(d11);
    EXPECT_EQ(Get(d11_hash)->nSequenceId, next_id);
    EXPECT_EQ(Get(d12_hash)->nSequenceId, next_id + 1);
    EXPECT_EQ(Get(d12_hash)->nChainTxCount, 13u);
    EXPECT_FALSE(Unlinked(d11_hash, d12_hash));
    EXPECT_TRUE(cs.setBlockIndexCandidates.count(Get(d11_hash)));
    // StoreBlock does not connect anything, so the tip is still at height 10 while the best
    // candidate is at height 12.
    EXPECT_EQ(cs.FindMostWorkChain(), Get(d12_hash));
    cs.CheckBlockIndex(h.Params().GetConsensus(), true);

    // A sibling with the same work received later never displaces it.
    const CBlock late = ForkBlock(h, Get(d11_hash), 7);
    // Both blocks are at height 12 with equal work, so only the sequence id decides. The later
    // arrival has the larger id and ranks lower, which keeps the choice with the block seen first.
    CBlockIndex* late_index = h.StoreBlock(late);
    EXPECT_EQ(late_index->nChainWork, Get(d12_hash)->nChainWork);
    EXPECT_GT(late_index->nSequenceId, Get(d12_hash)->nSequenceId);
    EXPECT_EQ(cs.FindMostWorkChain(), Get(d12_hash));
}

TEST_F(BlockIndexTest, MostWorkChainSkipsMissingDataAndFailures)
{
    LOCK(g_chain_mutex);
    CChainState& cs = h.Chainstate();
    h.StoreBlock(d11);
    ASSERT_EQ(cs.FindMostWorkChain(), Get(d12_hash));

    // The parent's data pruned: d12 goes back to waiting, both leave the candidates.
    fHavePruned = true;
    // Only the data flag is dropped. The transaction counts stay, as they do for a pruned block,
    // and fHavePruned tells the index that such entries are to be expected.
    Get(d11_hash)->nStatus &= ~BLOCK_HAVE_DATA;
    // This call changes state as well as answering. It tries d12 first, finds d11's data missing
    // on the way down, takes both out of the candidates and puts d12 back under d11 in the
    // unlinked map. The next best candidate is the tip.
    EXPECT_EQ(cs.FindMostWorkChain(), h.Tip());
    EXPECT_TRUE(Unlinked(d11_hash, d12_hash));
    EXPECT_FALSE(cs.setBlockIndexCandidates.count(Get(d11_hash)));
    EXPECT_FALSE(cs.setBlockIndexCandidates.count(Get(d12_hash)));
    cs.CheckBlockIndex(h.Params().GetConsensus(), true);
    // Setting the flag back relinks nothing, so the candidates and the unlinked map are restored
    // by hand below.
    Get(d11_hash)->nStatus |= BLOCK_HAVE_DATA;

    // A failed ancestor: the candidate is marked, becomes the best invalid entry, and both leave.
    cs.setBlockIndexCandidates.insert(Get(d11_hash));
    cs.setBlockIndexCandidates.insert(Get(d12_hash));
    // d12 was put here by the call above. With d11's data back it counts as linked, and a linked
    // block must not also be waiting.
    g_chainman.m_blockman.m_unlinked_children.clear();
    Get(d11_hash)->nStatus |= BLOCK_FAILED_VALID;
    // ClearFailureFlags below is expected to empty this set again, so the failed block is entered
    // as a real failure would be.
    g_chainman.m_blockman.m_failed_entries.insert(Get(d11_hash));
    // Reset so that the value seen afterwards can only come from FindMostWorkChain.
    g_best_invalid = nullptr;
    EXPECT_EQ(cs.FindMostWorkChain(), h.Tip());
    // d11 carries the original failure; d12 gets the ancestor mark, and having more work it
    // becomes the best invalid entry.
    EXPECT_TRUE(Get(d12_hash)->nStatus & BLOCK_FAILED_ANCESTOR);
    EXPECT_EQ(g_best_invalid, Get(d12_hash));
    cs.CheckBlockIndex(h.Params().GetConsensus(), true);

    // Reconsidering the failed block clears the marks below and above it.
    cs.ClearFailureFlags(Get(d11_hash));
    EXPECT_FALSE(Get(d11_hash)->nStatus & BLOCK_FAILED_MASK);
    EXPECT_FALSE(Get(d12_hash)->nStatus & BLOCK_FAILED_MASK);
    // The best invalid entry was d12, whose mark has just been cleared, so the pointer may not
    // stay on it.
    EXPECT_EQ(g_best_invalid, nullptr);
    EXPECT_TRUE(g_chainman.m_blockman.m_failed_entries.empty());
    // With its mark gone, d12 has data, a linked chain and more work than the tip, so it must be a
    // candidate again without being stored anew.
    EXPECT_TRUE(cs.setBlockIndexCandidates.count(Get(d12_hash)));
    EXPECT_EQ(cs.FindMostWorkChain(), Get(d12_hash));
    cs.CheckBlockIndex(h.Params().GetConsensus(), true);
}

TEST_F(BlockIndexTest, ClearFailureFlagsAfterLoading)
{
    // The load gives b5 its ancestor mark and makes it the best invalid entry, which is the state
    // this test starts from.
    h.Reload();
    LOCK(g_chain_mutex);
    CChainState& cs = h.Chainstate();
    ASSERT_EQ(g_best_invalid, Get(b5_hash));
    // Called on the parent, yet b5 must lose its mark too: it was marked only because of b4.
    cs.ClearFailureFlags(Get(b4_hash));
    EXPECT_FALSE(Get(b4_hash)->nStatus & BLOCK_FAILED_MASK);
    EXPECT_FALSE(Get(b5_hash)->nStatus & BLOCK_FAILED_MASK);
    EXPECT_EQ(g_best_invalid, nullptr);
    // Less work than the tip: not candidates.
    EXPECT_FALSE(cs.setBlockIndexCandidates.count(Get(b4_hash)));
    cs.CheckBlockIndex(h.Params().GetConsensus(), true);
}

// After failure marks are cleared the best header is the one a load derives,
// whatever the tip did meanwhile. The fork b gets headers up to height 14
// without marks of their own, above the failed b4: the load marks them, so
// neither view may take the b fork's top.
TEST(BlockIndex, ClearingFailuresGivesTheLoadedBestHeader)
{
    const struct {
        const char* what;
        int invalidate_height;
        // Blocks mined on the shortened chain before the reconsideration. Invalidating height 6
        // leaves the tip at 5 and two blocks bring it to 7; invalidating height 4 leaves it at 3
        // and one block brings it to 4. Both stay below the original height 10, so the old chain
        // must win again.
        int mined_meanwhile;
    } cases[] = {
        {"the tip invalidated and reconsidered", 10, 0},
        {"invalidated at 6, two blocks mined, reconsidered", 6, 2},
        {"invalidated at 4, one block mined, reconsidered", 4, 1},
    };
    for (const auto& c : cases) {
        RegtestHarness h;
        h.Mine(10);
        uint256 d12_hash;
        uint256 b_top_hash;
        {
            LOCK(g_chain_mutex);
            CBlockIndex* b4 = h.StoreBlock(ForkBlock(h, h.Chainstate().m_chain[3]));
            CBlockIndex* b = b4;
            // Ten headers take the fork to height 14, above d12's 12. By work alone its top would
            // be the best header; only the failure of b4 rules it out.
            for (int height = 5; height <= 14; ++height) b = h.AddHeader(ForkBlock(h, b));
            b_top_hash = b->GetBlockHash();
            // The fork fails after its headers arrived.
            b4->nStatus |= BLOCK_FAILED_VALID;
            // A failure set by hand has to be entered in three places: the status,
            // m_failed_entries and the candidates.
            g_chainman.m_blockman.m_failed_entries.insert(b4);
            h.Chainstate().setBlockIndexCandidates.erase(b4);
            // d11 and d12 are headers only. They move the best header to height 12, while the tip
            // can never pass height 10.
            const CBlock d11 = ForkBlock(h, h.Tip(), 4);
            CBlockIndex* d11i = h.AddHeader(d11);
            d12_hash = h.AddHeader(ForkBlock(h, d11i, 1))->GetBlockHash();
            // Marking b4 by hand does not move the best header, so it is worked out again. The
            // search has to pass over the b headers although they carry no marks of their own.
            g_best_header = g_chainman.m_blockman.FindBestHeader();
            ASSERT_EQ(g_best_header->GetBlockHash(), d12_hash) << c.what;
        }
        // Fetched by height before the invalidation, while that height still holds this block. The
        // pointer is used again for the reconsideration, as the entry stays in the index.
        CBlockIndex* invalidated = h.BlockAt(c.invalidate_height);
        const uint256 invalidated_hash = invalidated->GetBlockHash();
        BlockValidationState state;
        ASSERT_TRUE(h.Chainstate().InvalidateBlock(state, h.Params(), invalidated)) << c.what << ": " << state.ToString();
        for (int i = 0; i < c.mined_meanwhile; ++i) {
            // Not the invalidated blocks again: another time.
            regtest::BlockContents contents;
            contents.time = h.Tip()->nTime + 5;
            h.MineBlock(contents);
        }
        // Clearing the marks makes the old blocks eligible again but connects nothing;
        // ActivateBestChain below does the switch back.
        WITH_LOCK(g_chain_mutex, h.Chainstate().ClearFailureFlags(invalidated));
        ASSERT_TRUE(h.Chainstate().ActivateBestChain(state, h.Params())) << c.what << ": " << state.ToString();
        ASSERT_EQ(h.Tip()->nHeight, 10) << c.what;
        // Height 10 alone would not prove which chain is active, so the block at the invalidated
        // height is compared as well.
        ASSERT_EQ(h.Tip()->GetAncestor(c.invalidate_height)->GetBlockHash(), invalidated_hash) << c.what;

        // The hash is copied out before the reload, after which the entry behind g_best_header is
        // another object.
        const uint256 live = WITH_LOCK(g_chain_mutex, return g_best_header->GetBlockHash());
        EXPECT_EQ(live, d12_hash) << c.what;
        EXPECT_NE(live, b_top_hash) << c.what;
        h.Reload();
        EXPECT_EQ(WITH_LOCK(g_chain_mutex, return g_best_header->GetBlockHash()), live) << c.what << ": a load derives another";
        WITH_LOCK(g_chain_mutex, h.Chainstate().CheckBlockIndex(h.Params().GetConsensus(), true));
    }
}

TEST_F(BlockIndexTest, EraseBlockData)
{
    LOCK(g_chain_mutex);
    CChainState& cs = h.Chainstate();
    // d11's data links d12 first, so the erase below starts from a linked candidate with a
    // transaction count and a sequence id.
    h.StoreBlock(d11);
    CBlockIndex* d12i = Get(d12_hash);
    cs.EraseBlockData(d12i);
    // The validity level falls back to what a header alone gives, as if the data had never
    // arrived.
    EXPECT_EQ(d12i->nStatus & (BLOCK_VALID_MASK | BLOCK_HAVE_DATA), static_cast<uint32_t>(BLOCK_VALID_LINKED));
    EXPECT_EQ(d12i->nTx, 0u);
    EXPECT_EQ(d12i->nChainTxCount, 0u);
    EXPECT_EQ(d12i->nSequenceId, 0);
    EXPECT_FALSE(cs.setBlockIndexCandidates.count(d12i));
    // Only the erased block leaves the candidates; its parent still has its data.
    EXPECT_TRUE(cs.setBlockIndexCandidates.count(Get(d11_hash)));
    cs.CheckBlockIndex(h.Params().GetConsensus(), true);
}

TEST_F(BlockIndexTest, ForkByLocator)
{
    LOCK(g_chain_mutex);
    // A locator hash counts only if its block is on the chain or leads up to the tip. b5 is known
    // but on a fork, and its fork point at height 3 is not searched for, so the answer is genesis.
    const CIndexChain& chain = h.Chainstate().m_chain;
    // Only genesis in common.
    EXPECT_EQ(FindForkByLocator(chain, CBlockLocator({uint256::ONE, b5_hash})), chain.Genesis());
    EXPECT_EQ(FindForkByLocator(chain, CBlockLocator({uint256::ONE})), chain.Genesis());
    // A block above the tip whose ancestor at the tip's height is the tip.
    EXPECT_EQ(FindForkByLocator(chain, CBlockLocator({d12_hash})), h.Tip());
    // A locator begins with the block it was built from, so the round trip gives back exactly
    // height 6.
    EXPECT_EQ(FindForkByLocator(chain, chain.BuildLocator(chain[6])), chain[6]);
    CIndexChain empty;
    // With no genesis block to fall back to, the result is null, which callers have to expect for
    // an empty chain.
    EXPECT_EQ(FindForkByLocator(empty, CBlockLocator({uint256::ONE})), nullptr);
}

TEST(BlockIndex, CandidateOrdering)
{
    // One array, so that the addresses are ordered: entries[0] lies below entries[1], which the
    // tie-break relies on.
    CBlockIndex entries[2];
    // worse(a, b) is true when a ranks below b, so the best candidate is the last one in the
    // ordered set.
    CBlockIndexWorkComparator worse;
    for (CBlockIndex& e : entries) e.nChainWork = 100;
    // Equal work and sequence id 0: the lower address is better.
    EXPECT_TRUE(worse(&entries[1], &entries[0]));
    EXPECT_FALSE(worse(&entries[0], &entries[1]));
    // An entry is not worse than itself; an ordered set needs this to recognise duplicates.
    EXPECT_FALSE(worse(&entries[0], &entries[0]));
    // A later arrival is worse, a precious (negative) one better.
    entries[0].nSequenceId = 5;
    entries[1].nSequenceId = 4;
    EXPECT_TRUE(worse(&entries[0], &entries[1]));
    entries[0].nSequenceId = -1;
    EXPECT_FALSE(worse(&entries[0], &entries[1]));
    // Work first.
    entries[1].nChainWork = 101;
    // Work 101 beats 100 even though the other entry has the favoured sequence id of -1.
    EXPECT_TRUE(worse(&entries[0], &entries[1]));
}

TEST(BlockIndex, LastCheckpointIsTheHighestKnownOne)
{
    BlockManager blockman;
    LOCK(g_chain_mutex);
    const uint256 known_low = uint256S("01"), known_high = uint256S("02"), unknown = uint256S("03");
    // Entries made from a hash alone are enough here: the lookup asks only whether a checkpoint's
    // hash is in the index.
    blockman.FindOrInsertIndex(known_low)->nHeight = 10;
    blockman.FindOrInsertIndex(known_high)->nHeight = 20;

    struct Case {
        const char* name;
        MapCheckpoints map;
        // Null where no checkpoint may be found; otherwise the hash of the expected entry.
        const uint256* expected;
    };
    const Case cases[] = {
        {"empty table", {}, nullptr},
        {"none in the index", {{5, unknown}}, nullptr},
        {"one known", {{10, known_low}}, &known_low},
        {"the highest known", {{10, known_low}, {20, known_high}}, &known_high},
        {"an unknown higher one is skipped", {{10, known_low}, {20, known_high}, {30, unknown}}, &known_high},
        {"an unknown one between", {{10, known_low}, {15, unknown}}, &known_low},
    };
    for (const Case& c : cases) {
        // The highest table height whose hash is in the index wins. With 10 and 20 known and 30
        // unknown, 30 is passed over and 20 is returned.
        const CBlockIndex* found = blockman.LastCheckpoint(CheckpointTable{c.map});
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->GetBlockHash(), *c.expected) << c.name;
        }
    }
    blockman.Clear();
}

TEST(BlockIndex, EnforcedCheckpointIsTheLastOneUnlessCheckpointsAreOff)
{
    BlockManager blockman;
    LOCK(g_chain_mutex);
    const uint256 known = uint256S("01");
    blockman.FindOrInsertIndex(known)->nHeight = 10;
    const CheckpointTable table{{{10, known}}};
    ASSERT_TRUE(blockman.GetOptions().checkpoints_enabled) << "on by default";
    EXPECT_EQ(blockman.EnforcedCheckpoint(table), blockman.LastCheckpoint(table));
    // The comparison above would also hold for two nulls, so a found entry is checked separately.
    EXPECT_NE(blockman.EnforcedCheckpoint(table), nullptr);

    BlockManagerOptions off;
    off.checkpoints_enabled = false;
    blockman.SetOptions(off);
    EXPECT_EQ(blockman.EnforcedCheckpoint(table), nullptr);
    EXPECT_NE(blockman.LastCheckpoint(table), nullptr) << "the table's lookup itself is unchanged";
    blockman.Clear();
}

TEST(BlockIndex, FileInfoBeyondTheLastFileAndMissingFiles)
{
    RegtestHarness h;
    h.Mine(2);
    h.Flush();
    CBlockFileInfo extra;
    extra.nBlockCount = 3;
    extra.nBlkBytes = 1234;
    // Records for files 1 and 2 are written while the last file number stays 0, so the load has to
    // go on past that number to find them. Files 0, 1 and 2 make the three entries expected below.
    ASSERT_TRUE(g_block_tree_db->WriteBlockIndexBatch({{1, &extra}, {2, &extra}}, 0, {}));
    h.Reload();
    {
        LOCK(g_chainman.m_blockman.m_files.m_mutex);
        ASSERT_EQ(g_chainman.m_blockman.m_files.m_file_info.size(), 3u);
        EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[2].nBlkBytes, 1234u);
        EXPECT_EQ(g_chainman.m_blockman.m_files.m_last_file, 0);
    }

    // A blk file that an entry with data refers to is gone.
    fs::remove(BlockFilePathFor(FlatFilePos(0, 0)));
    // Only the state in memory is dropped; the database stays open, so the load below meets
    // entries whose data lies in the removed file 0. Files 1 and 2 did not stop the earlier
    // reload, as no entry refers to them.
    UnloadBlockIndexState(g_chainman);
    LogCapture log;
    LOCK(g_chain_mutex);
    EXPECT_FALSE(LoadBlockIndexDB(g_chainman, h.Params()));
    EXPECT_TRUE(log.Contains("Checking all blk files are present...\n"));
}

TEST(BlockIndex, ReindexFlagAndPrunedFlag)
{
    RegtestHarness h;
    h.Mine(1);
    h.Flush();
    ASSERT_TRUE(g_block_tree_db->WriteFlag("prunedblockfiles", true));
    ASSERT_TRUE(g_block_tree_db->SetReindexFlag(true));
    // Both flags now exist in the database, and unloading makes the next load take them from
    // there.
    UnloadBlockIndexState(g_chainman);
    LOCK(g_chain_mutex);
    LogCapture log;
    ASSERT_TRUE(LoadBlockIndexAtStartup(g_chainman, h.Params()));
    EXPECT_TRUE(fHavePruned);
    EXPECT_TRUE(fReindexRunning);
    EXPECT_TRUE(log.Contains("LoadBlockIndexDB(): Block files have previously been pruned\n"));
    // The capture spans both loads, so the absence of this line has to be checked before the
    // second load writes it.
    EXPECT_FALSE(log.Contains("Initializing databases...\n"));

    // With a reindex running nothing is loaded.
    UnloadBlockIndexState(g_chainman);
    // Unloading resets the pruned flag but leaves fReindexRunning set, and that is what makes the
    // next call skip the database.
    EXPECT_FALSE(fHavePruned);
    ASSERT_TRUE(LoadBlockIndexAtStartup(g_chainman, h.Params()));
    EXPECT_TRUE(g_chainman.m_blockman.m_block_index.empty());
    EXPECT_TRUE(log.Contains("Initializing databases...\n"));
}

TEST(BlockIndex, UnloadForgetsEverything)
{
    RegtestHarness h;
    h.Mine(3);
    UnloadBlockIndexState(g_chainman);
    LOCK(g_chain_mutex);
    EXPECT_TRUE(g_chainman.m_blockman.m_block_index.empty());
    EXPECT_EQ(h.Chainstate().m_chain.Tip(), nullptr);
    EXPECT_TRUE(h.Chainstate().setBlockIndexCandidates.empty());
    // The counter restarts at 1, since 0 is the id of loaded entries.
    EXPECT_EQ(WITH_LOCK(h.Chainstate().m_sequence_mutex, return h.Chainstate().m_next_sequence_id), 1);
    EXPECT_EQ(g_best_header, nullptr);
    EXPECT_TRUE(WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_file_info.empty()));
    EXPECT_TRUE(g_chainman.m_blockman.m_dirty_block_index.empty());
    EXPECT_TRUE(WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_dirty_files.empty()));

    // The walk of an empty chain with one entry (a reindex start) passes.
    g_chainman.m_blockman.FindOrInsertIndex(h.Params().GenesisBlock().GetHash());
    h.Chainstate().CheckBlockIndex(h.Params().GetConsensus(), true);
    // The null hash gets no entry. A genesis block names it as its previous block, and an entry
    // for it would become a false parent.
    EXPECT_EQ(g_chainman.m_blockman.FindOrInsertIndex(uint256()), nullptr);
}

// The bounded consistency check: what moves is checked on every call, the
// rest by the walk within 1/BLOCK_INDEX_WALK_RATE of the index size in calls.
TEST(BlockIndexCheck, CorruptionIsCaughtWithinTheBound)
{
    // This style runs the test binary again for each death test instead of only forking, which
    // matters once threads have been started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        // Runs with g_chain_mutex already held by the caller and locks it once more.
        std::function<void(CChainState&)> corrupt;
        bool full;
        size_t calls; // 0: as many as the bound allows
        // A pattern looked for in the error output of the dying process, so that a death from some
        // other check does not pass.
        const char* assertion;
    };
    const std::vector<Case> cases{
        {"old entry, bounded calls", [](CChainState& cs) {
             LOCK(g_chain_mutex);
             // Height 5 is far below the tip at 60, so only the walk over old entries can come
             // across the change.
             cs.m_chain[5]->nChainWork = 0; }, false, 0, "nChainWork"},
        {"old entry, full walk", [](CChainState& cs) {
             LOCK(g_chain_mutex);
             cs.m_chain[5]->nChainWork = 0; }, true, 1, "nChainWork"},
        {"stale candidate, next call", [](CChainState& cs) {
             LOCK(g_chain_mutex);
             // Height 7 has far less work than the tip, and a block worse than the tip must not be
             // a candidate.
             cs.setBlockIndexCandidates.insert(cs.m_chain[7]); }, false, 1, "worse"},
        {"tip without its data, next call", [](CChainState& cs) {
             LOCK(g_chain_mutex);
             // Both flags go together, so that no undo data is left without its block data.
             cs.m_chain.Tip()->nStatus &= ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA); },
         false, 1, "BLOCK_HAVE_DATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole statement runs in a child process, harness included, so the corrupted index
        // never reaches the parent. For the bounded case the index holds 61 entries, genesis and
        // 60 mined; the division rounds down and the added 1 covers the remainder.
        EXPECT_DEATH(
            {
                RegtestHarness h;
                h.Mine(60);
                LOCK(g_chain_mutex);
                CChainState& cs = h.Chainstate();
                const Consensus::Params& consensus = h.Params().GetConsensus();
                cs.CheckBlockIndex(consensus, true); // sound before the change, and the walk just ran
                c.corrupt(cs);
                const size_t bound = c.calls != 0 ? c.calls : g_chainman.m_blockman.m_block_index.size() / BLOCK_INDEX_WALK_RATE + 1;
                for (size_t i = 0; i < bound; ++i) cs.CheckBlockIndex(consensus, c.full);
            },
            c.assertion);
    }
}
