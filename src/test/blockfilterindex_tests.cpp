// The block filter index: filters and headers of a harness chain, the filter
// files and their size limit, rewinds and lookups of disconnected blocks, the
// header cache, range lookups and the registry.
#include <index/blockfilterindex.h>

#include <chain.h>
#include <chainparams.h>
#include <hash.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <serialize.h>
#include <test/util/chain_events.h>
#include <test/util/fatal_error_guard.h>
#include <test/util/files.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <undo.h>
#include <util/system.h>
#include <validation.h>
#include <validationinterface.h>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Compares what the block filter index stores and returns with filters built directly from the
// stored blocks. The fixture mines a chain; a test then starts an index, either through the
// registry or as a local ProbedFilterIndex, waits for its sync and queries it. Where the answer's
// source matters, tests write height records straight into the database behind the index's back.
// The sync thread and the validation queue both call into an index, so they have to be finished
// before it is destroyed.
constexpr size_t CACHE_BYTES = 1 << 20;

/** The basic filter index with its database and writer at hand. */
class ProbedFilterIndex : public BlockFilterIndex
{
public:
    ProbedFilterIndex() : BlockFilterIndex(BlockFilterType::BASIC, CACHE_BYTES) {}
    // Joins while the object is still whole. A test that leaves early through a failed ASSERT
    // would otherwise destroy the index under its running sync thread.
    ~ProbedFilterIndex() override { JoinSyncThread(); }

    IndexDatabase& Db() const { return Database(); }
    // Calls the write step directly, without sync or events, so a test can see its return value.
    bool Write(const CBlock& block, const CBlockIndex* pindex) { return WriteBlock(block, pindex); }
};

/** A height record's key: 't' and the height, big-endian. */
struct HeightKey {
    // Big-endian bytes sort like the numbers, so a database scan meets the records in height
    // order. Height 2000 gives the key 't' 00 00 07 d0; little-endian would put 256 before 1.
    uint32_t height;
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        ser_writedata8(s, 't');
        ser_writedata32be(s, height);
    }
};

fs::path IndexDir() { return GetDataDirectory() / "indexes" / "blockfilter" / "basic"; }

/** The filter of a stored block, built directly. */
BlockFilter FilterOf(const CBlockIndex* pindex)
{
    // Works from block and undo data alone and does not ask the index, so it can serve as the
    // expected value.
    return BlockFilter(BlockFilterType::BASIC, chain_events::StoredBlock(pindex), chain_events::StoredUndo(pindex));
}

// Answers for the chain active at the time of the call: after a reorganization the same height
// gives another block, and a height above the tip gives null.
const CBlockIndex* ActiveAt(int height) { return WITH_LOCK(g_chain_mutex, return ChainActive()[height]); }

class BlockFilterIndexTest : public ::testing::Test
{
protected:
    // The order counts. First the sync threads end, then the queued validation events run out, and
    // just then are the registered indexes destroyed; an event delivered later would reach a freed
    // object. Local indexes of a test are already gone when this runs.
    ~BlockFilterIndexTest() override
    {
        VisitFilterIndexes([](BlockFilterIndex& index) { index.JoinSyncThread(); });
        SyncWithValidationInterfaceQueue();
        DestroyFilterIndexes();
    }

    /** A chain of the given height whose block 102, when there is one, spends a coinbase. */
    void MineChain(int height)
    {
        // Height 101 is the last one before the spend, with a coinbase mature by then. A lower
        // target stops here with coinbase-only blocks.
        h.MineTo(std::min(height, 101));
        if (height <= 101) return;
        const regtest::SpendableOutput coin = h.TakeMatureCoinbase();
        regtest::BlockContents contents;
        // Gives block 102 undo data with a spent script, so a chain beyond 101 also tests that the
        // index reads undo data.
        contents.txs.push_back(h.Spend(coin, {CTxOut(coin.amount - 1000, CScript() << OP_TRUE)}));
        contents.fees = 1000;
        h.MineBlock(contents);
        h.MineTo(height);
    }

    // Declared first and so destroyed last, after the two guards below it.
    regtest::RegtestHarness h;
    ValidationEventsThread m_events;
    FatalErrorGuard m_fatal_reset;
};

} // namespace

TEST_F(BlockFilterIndexTest, IndexesFiltersAndChainsTheirHeaders)
{
    MineChain(105);
    // Only creates and registers the index; syncing begins with Start further down.
    ASSERT_TRUE(StartFilterIndex(BlockFilterType::BASIC, CACHE_BYTES));
    BlockFilterIndex* index = FindBlockFilterIndex(BlockFilterType::BASIC);
    ASSERT_NE(index, nullptr);
    {
        LogCapture log;
        index->Start(g_chainman);
        // Waits for the sync to reach the tip. The second log line and the lookups below depend on
        // that.
        index->JoinSyncThread();
        EXPECT_TRUE(log.Contains("Syncing basic block filter index with block chain from height 0\n"));
        EXPECT_TRUE(log.Contains("basic block filter index is enabled at height 105\n"));
    }

    // The first record is at the start of fltr00000.dat.
    const std::string file0 = ReadFile(IndexDir() / "fltr00000.dat");
    const uint256 genesis_hash = h.Params().GenesisBlock().GetHash();
    ASSERT_GE(file0.size(), 32u);
    // A record begins with the block hash as raw stored bytes, not in its reversed text form.
    EXPECT_EQ(file0.substr(0, 32), std::string(genesis_hash.begin(), genesis_hash.end()));
    EXPECT_TRUE(fs::exists(IndexDir() / "db"));

    // Genesis: its header hashes its filter hash and 32 zero bytes.
    uint256 header;
    ASSERT_TRUE(index->FindFilterHeader(ActiveAt(0), header));
    const uint256 genesis_filter_hash = FilterOf(ActiveAt(0)).ComputeFilterHash();
    std::vector<unsigned char> joined(genesis_filter_hash.begin(), genesis_filter_hash.end());
    // Growing the 32 bytes of the filter hash to 64 appends the zero bytes that stand for the
    // previous header.
    joined.resize(64, 0);
    EXPECT_EQ(header, Hash(joined));

    std::vector<BlockFilter> filters;
    std::vector<uint256> hashes;
    ASSERT_TRUE(index->FindFilterRange(0, h.Tip(), filters));
    ASSERT_TRUE(index->FindFilterHashRange(0, h.Tip(), hashes));
    // Both ends of the range are included: heights 0 to 105 are 106 blocks.
    ASSERT_EQ(filters.size(), 106u);
    ASSERT_EQ(hashes.size(), 106u);
    uint256 prev_header;
    for (int height = 0; height <= 105; height++) {
        SCOPED_TRACE(height);
        // Each height is checked by single lookup and against both range results, so the two ways
        // of reading cannot drift apart unnoticed.
        const BlockFilter expected = FilterOf(ActiveAt(height));
        BlockFilter found;
        ASSERT_TRUE(index->FindFilter(ActiveAt(height), found));
        EXPECT_EQ(found.GetBlockHash(), ActiveAt(height)->GetBlockHash());
        EXPECT_EQ(found.GetEncodedFilter(), expected.GetEncodedFilter());
        EXPECT_EQ(filters[height].GetEncodedFilter(), expected.GetEncodedFilter());
        EXPECT_EQ(hashes[height], expected.ComputeFilterHash());
        ASSERT_TRUE(index->FindFilterHeader(ActiveAt(height), header));
        EXPECT_EQ(header, expected.ComputeFilterHeader(prev_header));
        prev_header = header;
    }
    index->JoinSyncThread();
    DestroyFilterIndexes();

    // A restart continues behind the committed position and header.
    const CBlockIndex* tip = h.Mine(2);
    ASSERT_TRUE(StartFilterIndex(BlockFilterType::BASIC, CACHE_BYTES));
    // The old pointer died with the registry's index, so it has to be looked up again.
    index = FindBlockFilterIndex(BlockFilterType::BASIC);
    index->Start(g_chainman);
    index->JoinSyncThread();
    // The first two blocks were written by the earlier run and the last two, 106 and 107, by this
    // one.
    for (const CBlockIndex* pindex : std::vector<const CBlockIndex*>{ActiveAt(0), ActiveAt(105), tip->pprev, tip}) {
        BlockFilter found;
        ASSERT_TRUE(index->FindFilter(pindex, found)) << pindex->nHeight;
        EXPECT_EQ(found.GetEncodedFilter(), FilterOf(pindex).GetEncodedFilter()) << pindex->nHeight;
    }
    ASSERT_TRUE(index->FindFilterHeader(tip, header));
    // prev_header still holds the header of height 105 from the loop, so two more steps lead to
    // height 107. A restart that lost the stored header would fail here.
    EXPECT_EQ(header, FilterOf(tip).ComputeFilterHeader(FilterOf(tip->pprev).ComputeFilterHeader(prev_header)));
}

TEST_F(BlockFilterIndexTest, RecordsMoveToTheNextFileOnlyPastTheSizeLimit)
{
    // Not started, so no sync writes to the files and the positions are entirely the test's own.
    ProbedFilterIndex index;
    const BlockFilter filter = FilterOf(ActiveAt(0));
    // Block hash, a one-byte length and the filter. One byte is enough for a length below 253; a
    // longer filter would need a wider prefix and another record layout here.
    const size_t size = 32 + 1 + filter.GetEncodedFilter().size();
    std::string record(filter.GetBlockHash().begin(), filter.GetBlockHash().end());
    record += static_cast<char>(filter.GetEncodedFilter().size());
    record += std::string(filter.GetEncodedFilter().begin(), filter.GetEncodedFilter().end());

    // Ending exactly at the limit: stays.
    FlatFilePos pos(0, MAX_FLTR_FILE_SIZE - size);
    // Returns the bytes written, while the position is passed by reference and changes just when
    // the record moves to another file.
    EXPECT_EQ(index.WriteFilterToDisk(pos, filter), size);
    EXPECT_EQ(pos, FlatFilePos(0, MAX_FLTR_FILE_SIZE - size));
    // Reads from the offset to the end of the file, so it also shows that nothing follows the
    // record.
    EXPECT_EQ(ReadFile(IndexDir() / "fltr00000.dat").substr(MAX_FLTR_FILE_SIZE - size), record);
    EXPECT_FALSE(fs::exists(IndexDir() / "fltr00001.dat"));

    // One byte more: the next file, and the file left is cut to what it uses.
    pos = FlatFilePos(2, MAX_FLTR_FILE_SIZE - size + 1);
    EXPECT_EQ(index.WriteFilterToDisk(pos, filter), size);
    // The record would end one byte past the limit, so it goes whole to the start of file 3 and is
    // not split.
    EXPECT_EQ(pos, FlatFilePos(3, 0));
    EXPECT_EQ(fs::file_size(IndexDir() / "fltr00002.dat"), MAX_FLTR_FILE_SIZE - size + 1);
    // Compares just the first bytes, as the file may be longer than what has been written to it.
    EXPECT_EQ(ReadFile(IndexDir() / "fltr00003.dat").substr(0, size), record);
}

TEST_F(BlockFilterIndexTest, RewindKeepsTheFiltersOfDisconnectedBlocks)
{
    MineChain(110);
    ProbedFilterIndex index;
    index.Start(g_chainman);
    ASSERT_TRUE(chain_events::WaitUntilSynced(index));

    std::vector<const CBlockIndex*> old_chain;
    std::vector<BlockFilter> old_filters;
    for (int height = 0; height <= 110; height++) {
        old_chain.push_back(ActiveAt(height));
        // Saved now, because after the reorganization ActiveAt gives other blocks for these
        // heights.
        old_filters.push_back(FilterOf(ActiveAt(height)));
    }
    while (h.Tip()->nHeight > 100) chain_events::DisconnectTip(h);
    regtest::BlockContents other;
    // The later time gives the new block at 101 another hash than the old one. Without it the
    // harness might rebuild the same block, and there would be no second branch.
    other.time = h.Tip()->nTime + 1000;
    chain_events::MineAndAnnounce(h, 1, other);
    // One block on top of 100 and then ten more reach 111, one above the old tip.
    const CBlockIndex* tip = chain_events::MineAndAnnounce(h, 10);
    ASSERT_TRUE(index.BlockUntilSyncedToCurrentChain());
    EXPECT_EQ(index.Summarize().best_block_height, 111);

    // Heights 100 to 110 were copied to hash records, the new tip's own included.
    std::vector<uint256> hash_records;
    {
        std::unique_ptr<CDBStoreIterator> it(index.Db().OpenIterator());
        std::pair<uint8_t, uint256> key;
        // Starts at the smallest possible hash under 's' and stops at the first key with another
        // prefix, so it collects the hash records and nothing else.
        for (it->SeekTo(std::make_pair(uint8_t{'s'}, uint256())); it->IsValid() && it->ReadKey(key) && key.first == 's'; it->Advance()) {
            hash_records.push_back(key.second);
        }
    }
    ASSERT_EQ(hash_records.size(), 11u);
    for (int height = 100; height <= 110; height++) {
        EXPECT_NE(std::find(hash_records.begin(), hash_records.end(), old_chain[height]->GetBlockHash()), hash_records.end()) << height;
    }

    // Disconnected blocks are found by hash, the new ones at their heights.
    for (int height = 101; height <= 110; height++) {
        SCOPED_TRACE(height);
        BlockFilter found;
        ASSERT_TRUE(index.FindFilter(old_chain[height], found));
        EXPECT_EQ(found.GetEncodedFilter(), old_filters[height].GetEncodedFilter());
        // The height record now belongs to the new block. The old one is still found because a
        // lookup compares the hash and turns to the hash record when it differs.
        ASSERT_TRUE(index.FindFilter(ActiveAt(height), found));
        EXPECT_EQ(found.GetEncodedFilter(), FilterOf(ActiveAt(height)).GetEncodedFilter());
        // Guards the test itself: if both branches held the same block, the two lookups above
        // would prove nothing.
        EXPECT_NE(ActiveAt(height), old_chain[height]);
    }
    std::vector<uint256> old_hashes;
    // The stop block picks the branch, not the height. Blocks 95 to 100 are common to both
    // branches, while 101 to 110 come from the records of the disconnected one: 16 hashes.
    ASSERT_TRUE(index.FindFilterHashRange(95, old_chain[110], old_hashes));
    ASSERT_EQ(old_hashes.size(), 16u);
    for (int height = 95; height <= 110; height++) EXPECT_EQ(old_hashes[height - 95], old_filters[height].ComputeFilterHash()) << height;
    std::vector<BlockFilter> new_filters;
    ASSERT_TRUE(index.FindFilterRange(100, tip, new_filters));
    // Heights 100 to 111, both included.
    ASSERT_EQ(new_filters.size(), 12u);
    EXPECT_EQ(new_filters.back().GetBlockHash(), tip->GetBlockHash());
    // The index is local and goes away at the end of the test, before the fixture's destructor
    // could drain the queue.
    index.JoinSyncThread();
    SyncWithValidationInterfaceQueue();
}

TEST_F(BlockFilterIndexTest, HeaderCacheHoldsCheckpointHeights)
{
    ProbedFilterIndex index;
    // A deque keeps its elements in place when it grows at the end. With a vector, the phashBlock
    // pointers and the returned entry pointers would dangle after a reallocation.
    std::deque<uint256> hashes; // entries point at these
    std::deque<CBlockIndex> entries;
    // Makes a block index entry without a block, plus its height record. The hash is height + 1,
    // so each height has its own; the record has to name that hash for the lookup to accept it.
    auto entry_at = [&](uint32_t height, const uint256& header) {
        hashes.push_back(ArithToUint256(arith_uint256(height + 1)));
        entries.emplace_back();
        entries.back().phashBlock = &hashes.back();
        entries.back().nHeight = static_cast<int>(height);
        FilterIndexEntry entry;
        entry.header = header;
        entry.pos = FlatFilePos(0, 0);
        EXPECT_TRUE(index.Db().Write(HeightKey{height}, std::make_pair(hashes.back(), entry)));
        return &entries.back();
    };
    // Changes the stored header without the index knowing. A later lookup that still gives the old
    // header was answered from the cache, and one that gives the new header read the database.
    auto rewrite = [&](const CBlockIndex* pindex, const uint256& header) {
        FilterIndexEntry entry;
        entry.header = header;
        entry.pos = FlatFilePos(0, 0);
        EXPECT_TRUE(index.Db().Write(HeightKey{static_cast<uint32_t>(pindex->nHeight)}, std::make_pair(pindex->GetBlockHash(), entry)));
    };
    const uint256 first = uint256S("01"), second = uint256S("02");
    uint256 header;

    // At 2000 the database is read once, then the cache answers.
    const CBlockIndex* at2000 = entry_at(2000, first);
    ASSERT_TRUE(index.FindFilterHeader(at2000, header));
    EXPECT_EQ(header, first);
    rewrite(at2000, second);
    ASSERT_TRUE(index.FindFilterHeader(at2000, header));
    // The database now says second, so the answer can just have come from the cache.
    EXPECT_EQ(header, first);

    // At 2001 every lookup reads the database.
    const CBlockIndex* at2001 = entry_at(2001, first);
    ASSERT_TRUE(index.FindFilterHeader(at2001, header));
    rewrite(at2001, second);
    ASSERT_TRUE(index.FindFilterHeader(at2001, header));
    EXPECT_EQ(header, second);

    // The cache stops growing at 2000 headers: 2000 and 1999 more are cached, the next is not.
    for (uint32_t k = 3; k <= 2002; k++) ASSERT_TRUE(index.FindFilterHeader(entry_at(k * 1000, first), header));
    // Entries are in order of creation: the last one is height 2002000 and the one before it
    // 2001000, which took the 2000th and final place in the cache.
    const CBlockIndex* last_cached = &entries[entries.size() - 2];
    const CBlockIndex* not_cached = &entries.back();
    rewrite(last_cached, second);
    rewrite(not_cached, second);
    ASSERT_TRUE(index.FindFilterHeader(last_cached, header));
    EXPECT_EQ(header, first);
    ASSERT_TRUE(index.FindFilterHeader(not_cached, header));
    EXPECT_EQ(header, second);
}

TEST_F(BlockFilterIndexTest, RangeLookupsAndWriteFailures)
{
    MineChain(10);
    ProbedFilterIndex index;
    index.Start(g_chainman);
    index.JoinSyncThread();
    // Mined after the sync and not announced to the index, so height 11 has no record. The failing
    // lookups and the direct write below rely on that.
    const CBlockIndex* unindexed = h.Mine(1);

    std::vector<uint256> hashes;
    ASSERT_TRUE(index.FindFilterHashRange(5, ActiveAt(5), hashes));
    // Start equal to stop is a valid range of one block.
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0], FilterOf(ActiveAt(5)).ComputeFilterHash());

    const struct {
        int start;
        const CBlockIndex* stop;
        const char* log; // null: fails without a line
    } failures[] = {
        {6, ActiveAt(5), "ERROR: LookupRange: start height (6) is greater than stop height (5)\n"},
        {-1, ActiveAt(5), "ERROR: LookupRange: start height (-1) is negative\n"},
        {9, unindexed, nullptr},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.start);
        LogCapture log;
        std::vector<BlockFilter> filters;
        EXPECT_FALSE(index.FindFilterHashRange(c.start, c.stop, hashes));
        EXPECT_FALSE(index.FindFilterRange(c.start, c.stop, filters));
        if (c.log) {
            // Two equal lines, one from each of the two range lookups.
            EXPECT_EQ(log.Lines(), std::vector<std::string>(2, c.log));
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
    BlockFilter filter;
    EXPECT_FALSE(index.FindFilter(unindexed, filter));

    // The previous height record names another block.
    const uint256 other = uint256S("0abc");
    FilterIndexEntry entry;
    entry.pos = FlatFilePos(0, 0);
    ASSERT_TRUE(index.Db().Write(HeightKey{10}, std::make_pair(other, entry)));
    LogCapture log;
    // Block 11 needs the header of block 10 to build its own. The record at height 10 names
    // another block, so the write is refused instead of chaining on a foreign header.
    EXPECT_FALSE(index.Write(chain_events::StoredBlock(unindexed), unindexed));
    EXPECT_TRUE(log.Contains("ERROR: WriteBlock: previous block header belongs to unexpected block " + other.ToHexText() + "; expected " +
                             ActiveAt(10)->GetBlockHash().ToHexText() + "\n"));
}

TEST_F(BlockFilterIndexTest, UnreadablePositionStopsTheStart)
{
    {
        // The inner block closes this database before the index opens the same directory, since
        // LevelDB lets just one handle have it at a time.
        fs::create_directories(IndexDir());
        IndexDatabase db(IndexDir() / "db", CACHE_BYTES);
        // The record exists but is too short to be read as a position. That differs from a missing
        // record, which means a new index that starts at height 0.
        ASSERT_TRUE(db.Write(uint8_t{'P'}, std::vector<unsigned char>{}));
    }
    ProbedFilterIndex index;
    LogCapture log;
    index.Start(g_chainman);
    EXPECT_TRUE(log.Contains("ERROR: Init: Cannot read current basic block filter index state; index may be corrupted\n"));
    EXPECT_TRUE(log.Contains("*** Start: basic block filter index failed to initialize\n"));
    // The failure does not come back as a return value from Start; it shows in the log and in the
    // shutdown request.
    EXPECT_TRUE(IsShutdownRequested());
    index.JoinSyncThread();
}

TEST_F(BlockFilterIndexTest, Registry)
{
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), nullptr);
    ASSERT_TRUE(StartFilterIndex(BlockFilterType::BASIC, CACHE_BYTES));
    // Registered and findable already, though Start has not been called on it.
    BlockFilterIndex* index = FindBlockFilterIndex(BlockFilterType::BASIC);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->GetFilterType(), BlockFilterType::BASIC);
    EXPECT_EQ(index->Summarize().name, "basic block filter index");
    // A second index of the type would open the same database: refused, the first one kept.
    EXPECT_FALSE(StartFilterIndex(BlockFilterType::BASIC, CACHE_BYTES));
    // The refused call must leave the first index in place, since others may hold a pointer to it.
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), index);
    EXPECT_THROW(StartFilterIndex(BlockFilterType(1), CACHE_BYTES), std::invalid_argument);
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType(1)), nullptr);

    std::vector<BlockFilterType> visited;
    VisitFilterIndexes([&](BlockFilterIndex& i) { visited.push_back(i.GetFilterType()); });
    // Exactly one entry: neither the refused second start nor the one that threw left anything in
    // the registry.
    EXPECT_EQ(visited, std::vector<BlockFilterType>{BlockFilterType::BASIC});

    EXPECT_TRUE(DestroyFilterIndex(BlockFilterType::BASIC));
    // The result tells whether there was an index to destroy, so a repeated call gives false and
    // does no harm.
    EXPECT_FALSE(DestroyFilterIndex(BlockFilterType::BASIC));
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), nullptr);
    // Works again because destroying the index also closed its database.
    ASSERT_TRUE(StartFilterIndex(BlockFilterType::BASIC, CACHE_BYTES));
    DestroyFilterIndexes();
    EXPECT_EQ(FindBlockFilterIndex(BlockFilterType::BASIC), nullptr);
}
