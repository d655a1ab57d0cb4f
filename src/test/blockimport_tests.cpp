// Importing blocks from files of block records: damaged files, blocks before
// their parents, repeated imports, the reindex of a long chain and of the
// main network's genesis block.
#include <chain.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <node/blockimport.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <streams.h>
#include <test/util/script_workers.h>
#include <test/util/chain_events.h>
#include <test/util/chain_load.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <validation.h>
#include <validation/pipeline.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

/** The message start (of the selected network), the size and the block as block storage writes them. */
Bytes Record(const CBlock& block, std::optional<uint32_t> size = std::nullopt)
{
    CDataStream payload(STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    payload << block;
    CDataStream record(STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    const MessageStartBytes& start = Params().MessageStart();
    record.write(reinterpret_cast<const char*>(start.data()), start.size());
    record << size.value_or(static_cast<uint32_t>(payload.size()));
    record.write(payload.data(), payload.size());
    return Bytes(record.begin(), record.end());
}

void Append(Bytes& to, const Bytes& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

void WriteFile(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

/** The blocks of a regtest chain of the given height (genesis included), made in a directory of their own. */
std::vector<CBlock> ChainBlocks(int height)
{
    TempDir dir;
    regtest::RegtestHarness h(dir.path());
    h.MineTo(height);
    std::vector<CBlock> blocks;
    LOCK(g_chain_mutex);
    for (int i = 0; i <= height; i++) blocks.push_back(chain_events::StoredBlock(h.Chainstate().m_chain[i]));
    return blocks;
}

bool HasLine(const LogCapture& log, const std::string& part)
{
    const std::vector<std::string> lines = log.Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

int CountLines(const LogCapture& log, const std::string& part)
{
    const std::vector<std::string> lines = log.Lines();
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

} // namespace

TEST(Import, DamagedFileImportsEveryWholeBlock)
{
    const std::vector<CBlock> blocks = ChainBlocks(20);
    TempDir dir;
    chain_load::StartupChain node(dir.path());
    const MessageStartBytes start = Params().MessageStart();
    Bytes file;
    for (size_t i = 1; i < blocks.size(); i++) {
        // Junk before each record: a stray message-start byte and a broken message start.
        Append(file, {start[0], 0x00});
        Append(file, {start[0], start[1], start[2], 0x17});
        if (i == 5) {
            // Records whose sizes cannot be: below 80 and above the limit.
            Append(file, Record(blocks[i], MIN_IMPORT_BLOCK_SIZE - 1));
            Append(file, Record(blocks[i], MAX_IMPORT_BLOCK_SIZE + 1));
        }
        Bytes record = Record(blocks[i]);
        if (i + 1 == blocks.size()) record.resize(record.size() - 10); // cut short
        Append(file, record);
    }

    const fs::path import_file = dir.path() / "import.dat";
    WriteFile(import_file, file);
    ASSERT_EQ(node.Load(), "");
    {
        LogCapture log;
        node.Import({import_file});
        EXPECT_EQ(node.Tip()->nHeight, 19);
        EXPECT_EQ(node.Tip()->GetBlockHash(), blocks[19].GetHash());
        EXPECT_EQ(CountLines(log, "LoadExternalBlockFile: Deserialize or I/O error - "), 1) << "the cut record only";
        EXPECT_TRUE(HasLine(log, "Loaded 19 blocks from external file in "));
    }
    {
        // Again: everything is stored already.
        LogCapture log;
        node.Import({import_file});
        EXPECT_TRUE(HasLine(log, "Loaded 0 blocks from external file in "));
    }
    {
        LogCapture log;
        node.Import({dir.path() / "missing.dat"});
        EXPECT_TRUE(HasLine(log, "Warning: Could not open blocks file "));
    }
}

// Children met before their parents wait for them during a reindex (with
// their positions in the blk file); a -loadblock import drops them.
TEST(Import, BlocksBeforeTheirParents)
{
    const std::vector<CBlock> blocks = ChainBlocks(6);
    // Height 3 and its child 4 come before 2; 6 before 5.
    const std::vector<int> order{0, 1, 3, 4, 2, 6, 5};

    struct Case {
        const char* name;
        bool reindex;
        int tip_height;
    };
    for (const Case& c : {Case{"reindex", true, 6}, Case{"loadblock", false, 2}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        chain_load::StartupChain node(dir.path());
        Bytes file;
        for (const int height : order) Append(file, Record(blocks[height]));
        const fs::path import_file = c.reindex ? dir.path() / "regtest" / "blocks" / "blk00000.dat" : dir.path() / "import.dat";
        WriteFile(import_file, file);
        LogCategoriesGuard categories(RADuz::REINDEX);
        LogCapture log;
        chain_load::LoadOptions options;
        options.reindex = c.reindex;
        ASSERT_EQ(node.Load(options), "");
        node.Import(c.reindex ? std::vector<fs::path>{} : std::vector<fs::path>{import_file});
        EXPECT_EQ(node.Tip()->nHeight, c.tip_height);
        EXPECT_TRUE(HasLine(log, "LoadExternalBlockFile: Out of order block " + blocks[3].GetHash().ToText()));
        EXPECT_EQ(HasLine(log, "LoadExternalBlockFile: Processing out of order child " + blocks[4].GetHash().ToText() + " of " +
                                   blocks[3].GetHash().ToText()),
                  c.reindex)
            << "the grandchild in the same pass";
        EXPECT_EQ(g_blocks_unknown_parent.empty(), true);
        if (c.reindex) { EXPECT_TRUE(HasLine(log, "Reindexing finished")); }
    }
}

// With script-check workers the proofs of work of the blocks read ahead are
// hashed side by side: a block whose header misses its target is still
// refused in its turn (read in order or waiting for its parent), the blocks
// before it are taken, and each other header is hashed once.
TEST(Import, ReindexRefusesABlockShortOfItsTargetWithOrWithoutWorkers)
{
    const std::vector<CBlock> blocks = ChainBlocks(12);
    struct Case {
        const char* name;
        int workers;
        std::vector<int> order; // heights in the file; the block at height 8 misses its target
        int tip_height;
    };
    const std::vector<int> in_order{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::vector<int> waiting{0, 1, 2, 3, 4, 5, 6, 8, 7, 9, 10, 11, 12};
    for (const Case& c : {Case{"in order, no workers", 0, in_order, 7}, Case{"in order, 3 workers", 3, in_order, 7},
                          Case{"waiting, no workers", 0, waiting, 7}, Case{"waiting, 3 workers", 3, waiting, 7}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        chain_load::StartupChain node(dir.path());
        std::vector<CBlock> file_blocks = blocks;
        CBlock& bad = file_blocks[8];
        do {
            bad.nNonce++;
        } while (CheckProofOfWorkBits(bad.ComputeScryptHash(), bad.nBits, Params().GetConsensus()));
        Bytes file;
        for (const int height : c.order) Append(file, Record(file_blocks[height]));
        WriteFile(dir.path() / "regtest" / "blocks" / "blk00000.dat", file);

        if (c.workers > 0) StartChainScriptWorkers(c.workers);
        LogCapture log;
        chain_load::LoadOptions options;
        options.reindex = true;
        ASSERT_EQ(node.Load(options), "");
        const uint64_t hashed_before = ScryptHashesComputed();
        node.Import();
        const uint64_t hashed = ScryptHashesComputed() - hashed_before;
        if (c.workers > 0) StopChainScriptWorkers();

        ASSERT_NE(node.Tip(), nullptr);
        EXPECT_EQ(node.Tip()->nHeight, c.tip_height);
        EXPECT_EQ(node.Tip()->GetBlockHash(), blocks[c.tip_height].GetHash());
        LOCK(g_chain_mutex);
        EXPECT_EQ(node.Chainstate().m_blockman.Lookup(bad.GetHash()), nullptr);
        EXPECT_EQ(node.Chainstate().m_blockman.Lookup(blocks[9].GetHash()), nullptr) << "its child never finds its parent";
        // The genesis block (its block checks) and every other header once; the bad one at most twice.
        EXPECT_LE(hashed, blocks.size() + 1);
    }
}

// With workers the records read ahead are decoded side by side, each taken to
// start where the one before it ended, and their context-free checks run
// there too. A record holding more than its block (here the next record),
// one that cannot be decoded, one shorter than its block, a mutated twin, a
// child before its parent and trailing bytes after the last block, within one
// batch or across the edges of batches, give what reading the blocks one by
// one gives.
TEST(Import, ReindexOfADamagedBatchTakesWhatReadingOneByOneTakes)
{
    const std::vector<CBlock> blocks = ChainBlocks(30);
    // A twin of block 8 with the same header and hash, its coinbase twice.
    CBlock mutated = blocks[8];
    mutated.vtx.push_back(mutated.vtx[0]);
    ASSERT_EQ(mutated.GetHash(), blocks[8].GetHash());

    // Built once the network is selected: the records start with its message start.
    // Copies of the genesis block lead, moving the damage across the edges of the batches.
    const auto damaged_file = [&](int leading_copies) {
        Bytes file;
        for (int copy = 0; copy < leading_copies; copy++) Append(file, Record(blocks[0]));
        for (int height = 0; height <= 4; height++) Append(file, Record(blocks[height]));
        // Block 5's record announces its block and the whole record of block 6.
        const Bytes record6 = Record(blocks[6]);
        Bytes record5 = Record(blocks[5]);
        Append(file, Record(blocks[5], static_cast<uint32_t>(record5.size() - STORAGE_HEADER_BYTES + record6.size())));
        Append(file, record6);
        Append(file, Record(blocks[7]));
        Append(file, Record(mutated));
        for (int height = 8; height <= 9; height++) Append(file, Record(blocks[height]));
        // Block 10's record, of the right size, holds bytes that decode to no block; a good copy comes last.
        Bytes broken = Record(blocks[10]);
        std::fill(broken.begin() + STORAGE_HEADER_BYTES + 80, broken.end(), 0xff);
        Append(file, broken);
        for (const int height : {11, 12, 13, 14, 16, 15}) Append(file, Record(blocks[height]));
        for (int height = 17; height <= 19; height++) Append(file, Record(blocks[height]));
        // Block 20's record announces 10 bytes less than its block; a good copy comes last.
        const Bytes whole20 = Record(blocks[20]);
        Append(file, Record(blocks[20], static_cast<uint32_t>(whole20.size() - STORAGE_HEADER_BYTES - 10)));
        for (int height = 21; height <= 29; height++) Append(file, Record(blocks[height]));
        Append(file, Record(blocks[10]));
        Append(file, whole20);
        // The last block's record announces 40 bytes more than the block.
        Bytes last = Record(blocks[30]);
        Append(file, Record(blocks[30], static_cast<uint32_t>(last.size() - STORAGE_HEADER_BYTES + 40)));
        Append(file, Bytes(40, 0x00));
        return file;
    };

    struct Outcome {
        uint256 tip;
        int decode_errors{0};
        int cut_short{0};
        int mutated_refused{0};
        bool waited_for_10{false};
        bool waited_for_15{false};
        bool has_6{false};
    };
    const auto reindex = [&](int workers, int leading_copies) {
        TempDir dir;
        chain_load::StartupChain node(dir.path());
        WriteFile(dir.path() / "regtest" / "blocks" / "blk00000.dat", damaged_file(leading_copies));
        if (workers > 0) StartChainScriptWorkers(workers);
        LogCategoriesGuard categories(RADuz::REINDEX);
        LogCapture log;
        chain_load::LoadOptions options;
        options.reindex = true;
        Outcome o;
        const std::string error = node.Load(options);
        EXPECT_EQ(error, "");
        if (error.empty()) node.Import();
        if (workers > 0) StopChainScriptWorkers();
        if (node.Tip() == nullptr) return o;
        o.tip = node.Tip()->GetBlockHash();
        o.decode_errors = CountLines(log, "LoadExternalBlockFile: Deserialize or I/O error - ");
        o.cut_short = CountLines(log, "LoadExternalBlockFile: Deserialize or I/O error - Read attempted past buffer limit");
        o.mutated_refused = CountLines(log, "AcceptBlock: bad-txnmrklroot");
        o.waited_for_10 = HasLine(log, "Processing out of order child " + blocks[11].GetHash().ToText() + " of " + blocks[10].GetHash().ToText());
        o.waited_for_15 = HasLine(log, "Processing out of order child " + blocks[16].GetHash().ToText() + " of " + blocks[15].GetHash().ToText());
        LOCK(g_chain_mutex);
        const CBlockIndex* six = node.Chainstate().m_blockman.Lookup(blocks[6].GetHash());
        o.has_6 = six != nullptr && (six->nStatus & BLOCK_HAVE_DATA) && node.Chainstate().m_chain.Contains(six);
        return o;
    };
    struct Run {
        int workers;
        int leading_copies;
    };
    std::vector<Run> runs{{0, 0}, {3, 0}};
    // One worker reads batches of 2, 4, 8, 16 and then 32 records, the next one while this one is hashed:
    // every damaged record lands last in a batch, first in the next, and in between.
    for (int copies = 1; copies <= 33; copies++) runs.push_back({1, copies});
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << "workers " << run.workers << ", leading copies " << run.leading_copies);
        const Outcome o = reindex(run.workers, run.leading_copies);
        EXPECT_EQ(o.tip, blocks[30].GetHash());
        EXPECT_EQ(o.decode_errors, 2) << "the records of blocks 10 and 20 only";
        EXPECT_EQ(o.cut_short, 1) << "block 20's, as when decoded from the file";
        EXPECT_EQ(o.mutated_refused, 1) << "the twin, before the block itself is taken";
        EXPECT_TRUE(o.waited_for_10);
        EXPECT_TRUE(o.waited_for_15);
        EXPECT_TRUE(o.has_6) << "found inside block 5's record";
    }
}

TEST(Import, ReindexOfTwoThousandBlocksGivesTheSameCoinsAndMwebState)
{
    TempDir dir;
    const chain_load::ChainSummary built = chain_load::BuildBusyChain(dir.path(), 2000);
    ASSERT_GT(built.mweb_leaves, 0u);
    chain_load::StartupChain node(dir.path());
    // Block by block, then with each block's input stage run during its parent's
    // script checks (over the parent's view), MWEB blocks included.
    for (const int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        if (workers > 0) StartChainScriptWorkers(workers);
        chain_load::LoadOptions options;
        options.reindex = true;
        const std::string error = node.Start(options);
        const uint64_t prepared = WITH_LOCK(g_chain_mutex, return node.Chainstate().Pipeline().GetStats().prepared_inputs_used);
        if (workers > 0) StopChainScriptWorkers();
        ASSERT_EQ(error, "");
        const chain_load::ChainSummary reindexed = chain_load::Summarize();
        EXPECT_EQ(reindexed, built) << reindexed.ToString() << "\n" << built.ToString();
        if (workers == 0) {
            EXPECT_EQ(prepared, 0u);
        } else {
            EXPECT_GT(prepared, 1000u);
        }
        node.Unload();
    }
    // And the next start loads it without a reindex.
    ASSERT_EQ(node.Start(), "");
    EXPECT_EQ(node.Tip()->GetBlockHash(), built.tip);
}

// The main network's CSV rules apply from the genesis block on, whose
// contextual checks would need a parent.
TEST(Import, MainNetworkReindexTakesTheGenesisBlock)
{
    TempDir dir;
    chain_load::StartupChain node(dir.path(), "main");
    ASSERT_EQ(Params().GetConsensus().nCsvHeight, 0);
    ASSERT_EQ(node.Start(), "");
    ASSERT_EQ(node.Tip()->nHeight, 0);
    node.Unload();

    chain_load::LoadOptions options;
    options.reindex = true;
    ASSERT_EQ(node.Start(options), "");
    ASSERT_NE(node.Tip(), nullptr);
    EXPECT_EQ(node.Tip()->GetBlockHash(), Params().GetConsensus().hashGenesisBlock);
    LOCK(g_chain_mutex);
    EXPECT_EQ(node.Tip()->nStatus & BLOCK_FAILED_MASK, 0u);
}
