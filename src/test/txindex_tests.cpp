// The transaction index: the walk and lookups, record positions in a large
// and an MWEB block, lookup failures, and the migration of legacy records
// from the block tree database.
#include <index/txindex.h>

#include <chain.h>
#include <chainparams.h>
#include <hash.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/ui_interface.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <streams.h>
#include <test/util/chain_events.h>
#include <test/util/fatal_error_guard.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txdb.h>
#include <util/system.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds small regtest chains, runs a transaction index over the harness's data directory, and
// compares what lookups return with the stored blocks. SyncedIndex starts an index and waits for
// its walk; Stop drains the event queue and destroys the index. Some tests then open a
// TxIndexStore on the same database to read or plant records, and an index and such a store never
// exist at the same time here. The migration tests start from hand-written records in
// g_block_tree_db instead and follow them into the index's own database.
constexpr size_t CACHE_BYTES = 1 << 20;

/** A harness chain with events; starts and stops transaction indexes over its data directory. */
class TxIndexTest : public ::testing::Test
{
protected:
    /** A new index that has walked the chain and stopped, its thread joined. */
    std::unique_ptr<TxIndex> SyncedIndex()
    {
        // The index is not registered for validation events here, so it knows the chain as it
        // stood at the walk; blocks mined afterwards do not reach it.
        auto index = std::make_unique<TxIndex>(CACHE_BYTES);
        index->Start(g_chainman);
        index->JoinSyncThread();
        return index;
    }
    static void Stop(std::unique_ptr<TxIndex>& index)
    {
        // The order matters: first the walk ends, then callbacks already queued run out, and only
        // then is the object destroyed, so that neither can still use it. The pointer is taken by
        // reference and left null, which also lets a test clear the global g_txindex this way.
        index->JoinSyncThread();
        SyncWithValidationInterfaceQueue();
        index.reset();
    }

    /** Every transaction of the block is found with its block hash. */
    static void ExpectAllFound(const TxIndex& index, const CBlockIndex* pindex)
    {
        const CBlock block = chain_events::StoredBlock(pindex);
        for (const CTransactionRef& tx : block.vtx) {
            uint256 block_hash;
            CTransactionRef found;
            // A failed ASSERT returns from this helper only, not from the calling test; it keeps
            // found from being dereferenced after a failed lookup.
            ASSERT_TRUE(index.FindTx(tx->GetHash(), block_hash, found)) << tx->GetHash().ToHexText();
            EXPECT_EQ(block_hash, pindex->GetBlockHash());
            // The txid does not cover witness data, so comparing witness ids also catches a
            // transaction that was read back without its witness.
            EXPECT_EQ(found->GetWitnessTxid(), tx->GetWitnessTxid());
            EXPECT_EQ(found->IsHogExTransaction(), tx->IsHogExTransaction());
        }
    }

    /** Legacy records in the block tree database: 't' + txid. */
    static size_t LegacyRecordCount()
    {
        std::unique_ptr<CDBStoreIterator> it(g_block_tree_db->OpenIterator());
        size_t count = 0;
        std::pair<uint8_t, uint256> key;
        // Seeks to the lowest key under 't' and counts upwards. ReadKey comes before the prefix
        // test because key.first holds nothing of the current record until the key has been
        // decoded.
        for (it->SeekTo(std::make_pair(uint8_t{'t'}, uint256())); it->IsValid() && it->ReadKey(key) && key.first == 't'; it->Advance()) count++;
        return count;
    }

    regtest::RegtestHarness h;
    // Members are destroyed in reverse order, so the events thread is gone before the harness and
    // its chain are.
    ValidationEventsThread m_events;
    FatalErrorGuard m_fatal_reset;
};

} // namespace

TEST_F(TxIndexTest, WalksFromGenesisAndFindsTransactions)
{
    // A coinbase can be spent only after 100 blocks, so the chain is mined to 101 first. The
    // spending block is then number 102, the height expected in the log below.
    h.MineTo(101);
    regtest::BlockContents contents;
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    contents.txs.push_back(h.Spend(coin, {CTxOut(coin.amount - 1000, h.KeyScript())}));
    contents.fees = 1000;
    const CBlockIndex* spend_block = h.MineBlock(contents);

    LogCapture log;
    g_txindex = std::make_unique<TxIndex>(CACHE_BYTES);
    g_txindex->Start(g_chainman);
    g_txindex->JoinSyncThread();
    EXPECT_TRUE(log.Contains("Syncing txindex with block chain from height 0\n"));
    EXPECT_TRUE(log.Contains("txindex is enabled at height 102\n"));
    EXPECT_EQ(g_txindex->Summarize().name, "txindex");

    uint256 block_hash;
    CTransactionRef tx;
    // The genesis block's transactions are not indexed.
    EXPECT_FALSE(g_txindex->FindTx(h.Params().GenesisBlock().vtx[0]->GetHash(), block_hash, tx));
    ExpectAllFound(*g_txindex, WITH_LOCK(g_chain_mutex, return ChainActive()[1]));
    ExpectAllFound(*g_txindex, spend_block);

    // Blocks connected later reach it through the events.
    RegisterValidationInterface(g_txindex.get());
    const CBlockIndex* tip = chain_events::MineAndAnnounce(h, 2);
    // The new blocks arrive on the events thread; without this wait the lookup below could run
    // before they are indexed.
    ASSERT_TRUE(g_txindex->BlockUntilSyncedToCurrentChain());
    ExpectAllFound(*g_txindex, tip);
    Stop(g_txindex);
}

TEST_F(TxIndexTest, PositionsInABlockOf300Transactions)
{
    // 299 outputs of one transaction, spent by 299 transactions of the next block: 300 with the coinbase.
    h.MineTo(101);
    const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
    // Integer division leaves a remainder of up to 298, which has to go to the fee. With a coin of
    // 5000000000, each output gets 16722073, together 4999899827, and the fee is 100173 rather
    // than 100000. That is why the fee below is computed from the outputs.
    const CAmount each = (coin.amount - 100000) / 299;
    regtest::BlockContents fanout;
    fanout.txs.push_back(h.Spend(coin, std::vector<CTxOut>(299, CTxOut(each, h.KeyScript()))));
    fanout.fees = coin.amount - 299 * each;
    const CBlockIndex* fanout_block = h.MineBlock(fanout);
    const uint256 fanout_txid = CTransaction(fanout.txs[0]).GetHash();
    regtest::BlockContents spends;
    for (uint32_t o = 0; o < 299; o++) {
        spends.txs.push_back(h.Spend({COutPoint(fanout_txid, o), each, fanout_block->nHeight}, {CTxOut(each - 1000, h.KeyScript())}));
    }
    spends.fees = 299 * 1000;
    const CBlockIndex* large = h.MineBlock(spends);
    auto index = SyncedIndex();
    ExpectAllFound(*index, large);
    Stop(index);

    // Each record points at the transaction's first byte behind the 80-byte header.
    std::vector<uint8_t> raw;
    ASSERT_TRUE(ReadRawBlockFromDisk(raw, large, h.Params().MessageStart()));
    const CBlock block = chain_events::StoredBlock(large);
    ASSERT_EQ(block.vtx.size(), 300u);
    TxIndexStore store(CACHE_BYTES);
    for (size_t i = 0; i < block.vtx.size(); i++) {
        TxDiskPosition pos;
        ASSERT_TRUE(store.ReadTxPosition(block.vtx[i]->GetHash(), pos));
        EXPECT_EQ(pos.nFile, large->nFile);
        EXPECT_EQ(pos.nPos, large->nBlockDataPos);
        if (i == 0) {
            // Offsets count from behind the header, so the first transaction's offset is the
            // length of the transaction count. Counts below 253 take one byte; 300 is 0x012c and
            // takes a marker byte and two little-endian bytes.
            EXPECT_EQ(pos.nOffsetInBlock, 3u); // fd 2c 01
        }
        // The header's 80 bytes are added back, so the coinbase is read from raw byte 83. The copy
        // runs to the block's end because the record holds no length; deserializing stops after
        // one transaction by itself.
        std::vector<uint8_t> from(raw.begin() + 80 + pos.nOffsetInBlock, raw.end());
        CDataStream stream(from, STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
        CTransactionRef read;
        stream >> read;
        EXPECT_EQ(read->GetWitnessTxid(), block.vtx[i]->GetWitnessTxid()) << i;
    }
}

TEST_F(TxIndexTest, FindsTheTransactionsOfMwebBlocks)
{
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    regtest::BlockContents contents;
    h.AddPegIn(contents);
    const CBlockIndex* tip = h.MineBlock(contents);
    auto index = SyncedIndex();
    // The parent is the block at the activation height itself, the tip the one after it with the
    // peg-in. ExpectAllFound also compares the HogEx flag.
    ExpectAllFound(*index, tip->pprev);
    ExpectAllFound(*index, tip);
    Stop(index);
}

TEST_F(TxIndexTest, LookupFailures)
{
    h.MineTo(3);
    const CBlock block2 = chain_events::StoredBlock(WITH_LOCK(g_chain_mutex, return ChainActive()[2]));
    const CBlock block3 = chain_events::StoredBlock(h.Tip());
    auto index = SyncedIndex();
    Stop(index);

    // Records that point elsewhere than their transaction.
    const uint256 mismatched = uint256S("0101010101010101010101010101010101010101010101010101010101010101");
    const uint256 past_end = uint256S("0202020202020202020202020202020202020202020202020202020202020202");
    {
        TxIndexStore store(CACHE_BYTES);
        TxDiskPosition pos;
        ASSERT_TRUE(store.ReadTxPosition(block2.vtx[0]->GetHash(), pos));
        TxDiskPosition beyond = pos;
        // The file and block stay valid and only the offset is wrong: 16777216 bytes into the
        // block lies beyond the file's end, so the file opens and the read fails. The other
        // planted record has a readable position, but block 2's coinbase is found there.
        beyond.nOffsetInBlock = 1 << 24;
        ASSERT_TRUE(store.WriteTxPositions({{mismatched, pos}, {past_end, beyond}}));
    }
    // The index is not started: FindTx needs only the database and the block files, and without a
    // walk no other log lines get mixed into the cases.
    index = std::make_unique<TxIndex>(CACHE_BYTES);
    const struct {
        const char* what;
        uint256 txid;
        bool found;
        const char* log; // the line's start; null for no line at all
    } cases[] = {
        {"indexed", block3.vtx[0]->GetHash(), true, nullptr},
        {"unknown txid", uint256S("03"), false, nullptr},
        {"record of another transaction", mismatched, false, "ERROR: FindTx: txid mismatch\n"},
        {"position past the file's end", past_end, false, "ERROR: FindTx: Deserialize or I/O error - CAutoFile::read: end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        uint256 block_hash;
        CTransactionRef tx;
        EXPECT_EQ(index->FindTx(c.txid, block_hash, tx), c.found);
        if (c.log == nullptr) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            ASSERT_EQ(log.Lines().size(), 1u);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(log.Lines()[0].rfind(c.log, 0), 0u) << log.Lines()[0];
        }
    }

    // The block file is gone.
    fs::remove(BlockFilePathFor(FlatFilePos(h.Tip()->nFile, 0)));
    LogCapture log;
    uint256 block_hash;
    CTransactionRef tx;
    // The record is still in the database, so the lookup gets as far as opening the file.
    EXPECT_FALSE(index->FindTx(block3.vtx[0]->GetHash(), block_hash, tx));
    EXPECT_TRUE(log.Contains("ERROR: FindTx: OpenBlockFile failed\n"));
    index.reset();
}

TEST_F(TxIndexTest, MigratesLegacyRecordsInResumableSteps)
{
    h.MineTo(2);
    const CBlockLocator tip_locator = WITH_LOCK(g_chain_mutex, return ChainActive().BuildLocator());
    // Deliberately different from tip_locator, so that the resumed run shows which of the two it
    // stores.
    const CBlockLocator other_locator({h.Params().GenesisBlock().GetHash()});
    TxIndexStore store(CACHE_BYTES);

    // Neither flag nor marker: nothing to do.
    {
        LogCapture log;
        EXPECT_TRUE(store.MigrateData(*g_block_tree_db, tip_locator));
        EXPECT_TRUE(log.Lines().empty());
    }

    constexpr int RECORDS = 600;
    std::vector<uint256> txids;
    for (int i = 0; i < RECORDS; i++) {
        // Two bytes of i keep all 600 seeds distinct, where one would repeat after 256; 300 gives
        // 2c 01. Hashing spreads the txids over the key range, which the progress checks rely on.
        const std::vector<unsigned char> seed{static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8)};
        txids.push_back(Hash(seed));
        // The position is derived from i, so the check after the migration notices a value that
        // ended up under another txid.
        ASSERT_TRUE(g_block_tree_db->Write(std::make_pair(uint8_t{'t'}, txids.back()), TxDiskPosition(FlatFilePos(0, 8 + i), i)));
    }
    ASSERT_TRUE(g_block_tree_db->WriteFlag("txindex", true));

    // Stopped at the first progress report: what was read so far is moved, the rest waits.
    std::vector<int> percents;
    // The first run reports at its start and after 256 records, and the second report requests the
    // shutdown. The resumed run adds the third and fourth entries, so the condition does not stop
    // it. The callback refers to percents, which is declared earlier and therefore outlives the
    // connection.
    boost::signals2::scoped_connection progress = g_node_ui.ConnectProgress([&](const std::string& title, int percent, bool) {
        if (!title.empty()) percents.push_back(percent);
        if (percents.size() == 2) RequestShutdown();
    });
    {
        LogCapture log;
        EXPECT_FALSE(store.MigrateData(*g_block_tree_db, tip_locator));
        EXPECT_TRUE(log.Contains("Upgrading txindex database... [0%]\n"));
        EXPECT_TRUE(log.Contains("[CANCELLED].\n"));
    }
    // The request would otherwise still stand and stop the resumed run too.
    CancelShutdown();
    // Preset to true, so the false below can only come from the database. From here on the 'T'
    // marker alone says that a migration is pending.
    bool flag = true;
    EXPECT_TRUE(g_block_tree_db->ReadFlag("txindex", flag));
    EXPECT_FALSE(flag);
    EXPECT_TRUE(g_block_tree_db->Exists(uint8_t{'T'}));
    // 600 records less the 256 moved leaves 344.
    EXPECT_EQ(LegacyRecordCount(), static_cast<size_t>(RECORDS - 256));
    CBlockLocator stored;
    // No best block is stored while records are missing, so a half-filled index does not pass for
    // a complete one.
    EXPECT_FALSE(store.ReadBestLocator(stored));

    // Resumed from the marker, whose locator (not the one passed now) becomes the best block.
    {
        LogCapture log;
        EXPECT_TRUE(store.MigrateData(*g_block_tree_db, other_locator));
        EXPECT_TRUE(log.Contains("[DONE].\n"));
    }
    EXPECT_EQ(LegacyRecordCount(), 0u);
    EXPECT_FALSE(g_block_tree_db->Exists(uint8_t{'T'}));
    ASSERT_TRUE(store.ReadBestLocator(stored));
    EXPECT_EQ(stored.vHave, tip_locator.vHave);
    for (int i = 0; i < RECORDS; i++) {
        TxDiskPosition pos;
        ASSERT_TRUE(store.ReadTxPosition(txids[i], pos)) << i;
        EXPECT_EQ(pos.nPos, static_cast<unsigned int>(8 + i));
        EXPECT_EQ(pos.nOffsetInBlock, static_cast<unsigned int>(i));
    }
    // Progress from the first two txid bytes, reported at the start and every 256 records of a run.
    ASSERT_EQ(percents.size(), 4u);
    EXPECT_EQ(percents[0], 0);
    EXPECT_EQ(percents[2], 0);
    EXPECT_GT(percents[1], 0);
    // Moved records are gone from the old database, so the second run begins at higher txids. Its
    // report comes after 512 of 600 records overall, the first run's after 256, or very roughly 85
    // and 42 percent. The remaining 88 records are too few for another report.
    EXPECT_GT(percents[3], percents[1]);

    // An undecodable record stops the migration where it is.
    ASSERT_TRUE(g_block_tree_db->Write(std::make_pair(uint8_t{'t'}, uint256::ONE), std::string("?")));
    // The flag is already false, so the marker alone makes this run resume. The planted value is
    // two bytes, a length and a character, too short for a position's three fields.
    ASSERT_TRUE(g_block_tree_db->Write(uint8_t{'T'}, tip_locator));
    LogCapture log;
    EXPECT_FALSE(store.MigrateData(*g_block_tree_db, tip_locator));
    EXPECT_TRUE(log.Contains("ERROR: MigrateData: cannot parse txindex record\n"));
    // The marker survives the error, so the migration stays pending.
    EXPECT_TRUE(g_block_tree_db->Exists(uint8_t{'T'}));
}

TEST_F(TxIndexTest, StartMigratesAndNeedsNoWalk)
{
    h.MineTo(5);
    auto index = SyncedIndex();
    Stop(index);
    // The records in the block tree database, as an older version kept them, and no index database.
    fs::remove_all(GetDataDirectory() / "indexes" / "txindex");
    for (int height = 1; height <= 5; height++) {
        const CBlockIndex* pindex = WITH_LOCK(g_chain_mutex, return ChainActive()[height]);
        const CBlock block = chain_events::StoredBlock(pindex);
        // These blocks hold only a coinbase, so the count takes one byte and the transaction
        // starts at offset 1.
        const TxDiskPosition pos(FlatFilePos(pindex->nFile, pindex->nBlockDataPos), 1); // behind the count 01
        ASSERT_TRUE(g_block_tree_db->Write(std::make_pair(uint8_t{'t'}, block.vtx[0]->GetHash()), pos));
    }
    ASSERT_TRUE(g_block_tree_db->WriteFlag("txindex", true));

    {
        LogCapture log;
        index = std::make_unique<TxIndex>(CACHE_BYTES);
        index->Start(g_chainman);
        index->JoinSyncThread();
        EXPECT_TRUE(log.Contains("[DONE].\n"));
        EXPECT_TRUE(log.Contains("txindex is enabled at height 5\n"));
        // The migrated locator already names the tip, so Start has nothing to walk and must not
        // log a sync.
        for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("Syncing"), std::string::npos) << line;
    }
    ExpectAllFound(*index, h.Tip());
    EXPECT_EQ(LegacyRecordCount(), 0u);
    Stop(index);

    // A migration that fails keeps the index from starting.
    ASSERT_TRUE(g_block_tree_db->Write(std::make_pair(uint8_t{'t'}, uint256::ONE), std::string("?")));
    // The finished migration cleared the flag, so it has to be set again for Start to look at the
    // bad record.
    ASSERT_TRUE(g_block_tree_db->WriteFlag("txindex", true));
    LogCapture log;
    index = std::make_unique<TxIndex>(CACHE_BYTES);
    index->Start(g_chainman);
    // Checked without joining a thread first, because the migration fails inside Start itself.
    EXPECT_TRUE(log.Contains("*** Start: txindex failed to initialize\n"));
    EXPECT_TRUE(IsShutdownRequested());
    EXPECT_FALSE(index->Summarize().synced);
    Stop(index);
}
