// A process connecting and flushing blocks killed at random points: what it
// left on disk must load, every undo record the index points at must read
// back, and the coins must be a complete flush of an indexed block (or a
// transition between two).
#include <chainparams.h>
#include <coins.h>
#include <mw/node/CoinsView.h>
#include <mweb/mweb_db.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <test/util/chain_guards.h>
#include <test/util/child_process.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <txdb.h>
#include <undo.h>
#include <util/system.h>
#include <validation.h>
#include <validation_inputs.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

struct StoredChain {
    //! Height of the coins' best block (-1: nothing flushed yet).
    int height{-1};
    //! Height of the highest block the index stores on top of the coins' best block (-1: none).
    int stored_height{-1};
    bool in_transition{false};
};

/** Loads what the data directory holds and checks it. */
StoredChain CheckStored(const fs::path& datadir)
{
    StoredChain out;
    OptionManagerGuard options;
    ChainParamsGuard chain{"regtest"};
    g_option_manager.OverrideOption("-datadir", fs::PathToString(datadir));
    g_block_tree_db = std::make_unique<CBlockTreeDB>(size_t{1} << 20, false, false);
    g_block_tree_db->WatchStorageFailure(&g_chainman.m_blockman.m_storage_failure);
    g_chainman.CreateChainstate(nullptr);
    {
        LOCK(g_chain_mutex);
        EXPECT_TRUE(LoadBlockIndexDB(g_chainman, Params()));
        for (const auto& [hash, entry] : g_chainman.m_blockman.m_block_index) {
            if (!(entry.nStatus & BLOCK_HAVE_UNDO_DATA)) continue;
            BlockUndoData undo;
            EXPECT_TRUE(UndoReadFromDisk(undo, &entry)) << "undo record of height " << entry.nHeight;
        }

        CCoinsViewDB db(GetDataDirectory() / "chainstate", size_t{1} << 20, false, false);
        const uint256 best = db.GetBestBlock();
        const std::vector<uint256> heads = db.HeadBlockHashes();
        if (!heads.empty()) {
            out.in_transition = true;
            EXPECT_EQ(heads.size(), 2u);
            EXPECT_NE(FindBlockIndex(heads.at(0)), nullptr);
            EXPECT_TRUE(heads.at(1).IsNull() || FindBlockIndex(heads.at(1)) != nullptr);
        } else if (!best.IsNull()) {
            const CBlockIndex* tip = FindBlockIndex(best);
            EXPECT_NE(tip, nullptr) << "the coins are of a block the index does not know";
            if (tip != nullptr) {
                out.height = tip->nHeight;
                // Blocks connected but not yet flushed to the coins: a restart connects them all.
                for (const auto& [hash, entry] : g_chainman.m_blockman.m_block_index) {
                    if ((entry.nStatus & BLOCK_HAVE_DATA) && entry.GetAncestor(tip->nHeight) == tip) {
                        out.stored_height = std::max(out.stored_height, entry.nHeight);
                    }
                }
                // The coins of the chain up to the tip, from the stored blocks; each block can be undone.
                CCoinsView empty;
                CCoinsViewCache expected(&empty);
                std::vector<COutPoint> created;
                for (int h = 1; h <= tip->nHeight; h++) {
                    const CBlockIndex* pindex = tip->GetAncestor(h);
                    EXPECT_TRUE(pindex->nStatus & BLOCK_HAVE_UNDO_DATA) << "height " << h;
                    CBlock block;
                    EXPECT_TRUE(ReadBlockFromDisk(block, pindex, Params().GetConsensus())) << "height " << h;
                    for (const CTransactionRef& tx : block.vtx) {
                        UpdateCoins(*tx, expected, h);
                        for (size_t o = 0; o < tx->vout.size(); o++) created.emplace_back(tx->GetHash(), o);
                    }
                }
                size_t stored = 0;
                for (std::unique_ptr<CCoinsViewCursor> cursor = db.OpenCursor(); cursor->IsValid(); cursor->Advance()) {
                    COutPoint key;
                    Coin coin;
                    if (!cursor->ReadKey(key) || !cursor->ReadValue(coin)) break;
                    ++stored;
                    const Coin& want = expected.CoinAt(key);
                    EXPECT_FALSE(want.IsSpent()) << key.ToDebugString();
                    EXPECT_EQ(coin.out, want.out);
                    EXPECT_EQ(coin.nHeight, want.nHeight);
                    EXPECT_EQ(coin.fCoinBase, want.fCoinBase);
                }
                size_t unspent = 0;
                for (const COutPoint& outpoint : created) unspent += !expected.CoinAt(outpoint).IsSpent();
                EXPECT_EQ(stored, unspent);
                if (tip->nStatus & BLOCK_HAVE_MWEB_FIELDS) {
                    // The MWEB tables are those of the same block.
                    auto wrapper = std::make_shared<MWEB::DBWrapper>(db.Store());
                    EXPECT_NO_THROW(mw::CoinsViewDB::Load(FilePath(GetDataDirectory()), tip->mweb_header, wrapper));
                }
            }
        }
    }
    UnloadBlockIndexState(g_chainman);
    g_chainman.Reset();
    g_block_tree_db.reset();
    return out;
}

void CopyDirectory(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

} // namespace

TEST(ConnectCrash, KilledAtRandomPointsWhileConnectingAndFlushing)
{
    TempDir dir;
    TempDir last_good;
    std::mt19937 rng(std::random_device{}());
    StoredChain reached;
    int transitions = 0;
    int restarts_past_one = 0;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ChildProcess child = StartChildProcess({VORN_CONNECT_CRASH_HELPER, fs::PathToString(dir.path()), "-dbbatchsize=200"});
        int ready_height = -1;
        ASSERT_EQ(std::fscanf(child.out, "ready %d", &ready_height), 1) << "the helper did not start";
        // The coins may lag the stored blocks by more than one: a restart
        // connects blocks without flushing, so a kill in the next flush
        // between the block index write and the coins write leaves them all
        // stored beyond the coins. The restart connects every one of them.
        if (reached.height < 0) {
            EXPECT_EQ(ready_height, 0) << "no coins stored: a new chain";
        } else {
            EXPECT_EQ(ready_height, reached.stored_height) << "coins at height " << reached.height;
            restarts_past_one += ready_height > reached.height + 1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400000));
        ::kill(child.pid, SIGKILL);
        const int status = WaitChildProcess(child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself: " << status;

        const StoredChain stored = CheckStored(dir.path());
        ASSERT_FALSE(HasFailure());
        if (stored.in_transition) {
            // Finishing a cut coins flush is start-up's replay; go on from the last complete state.
            ++transitions;
            CopyDirectory(last_good.path(), dir.path());
        } else {
            EXPECT_GE(stored.height, reached.height);
            reached = stored;
            CopyDirectory(dir.path(), last_good.path());
        }
    }
    std::printf("20 kills: reached height %d, %d left a coins flush in transition, %d restarts connected more than one block\n",
                reached.height, transitions, restarts_past_one);
    EXPECT_GT(reached.height, 0);
}
