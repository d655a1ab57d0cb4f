// Block records in blk files: positions, rollover, reads (raw and parsed),
// and the per-file bookkeeping and pruning.
#include <chainparams.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <shutdown.h>
#include <streams.h>
#include <test/util/chain_options.h>
#include <test/util/fault_fileops.h>
#include <test/util/regtest_harness.h>
#include <util/fileops.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using regtest::RegtestHarness;

namespace {

// Reads through a stream of its own, so the tests see the bytes on disk and not what the block
// readers make of them. A file that cannot be opened gives an empty vector, which callers have to
// rule out by checking the size first.
std::vector<uint8_t> FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The stream buffer iterator copies every byte as it is; a formatted iterator would skip bytes
    // that look like white space. The empty braces make the end iterator.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Gives the bytes a block should have inside its record, without the 8-byte header. Stream type
// and version are those of the block files, so the result can be compared byte for byte with a raw
// read.
std::vector<uint8_t> Serialized(const CBlock& block)
{
    std::vector<uint8_t> bytes;
    // The writer serializes the block in its constructor, from offset 0, and grows the vector as
    // needed; no further call is made on it.
    CVectorWriter writer(STREAM_TYPE_DISK, BLOCK_FILE_VERSION, bytes, 0, block);
    return bytes;
}

/** Writes a block record header (magic, size) to blk file n at offset 0 and grows the file to hold size bytes. */
void WriteRecordHeader(int n, const MessageStartBytes& magic, uint32_t size)
{
    std::FILE* file = OpenBlockFile(FlatFilePos(n, 0));
    ASSERT_NE(file, nullptr);
    unsigned char header[8];
    std::copy(magic.begin(), magic.end(), header);
    WriteLE32(header + 4, size);
    ASSERT_EQ(std::fwrite(header, 1, 8, file), 8u);
    // Growing the file fills the space after the header with zero bytes, so a size of 100 gives a
    // file of 108 bytes with no real block in it. The header may still sit in the stdio buffer
    // here; closing the file writes it at offset 0 and leaves the length alone.
    ASSERT_EQ(::ftruncate(fileno(file), 8 + static_cast<off_t>(size)), 0);
    std::fclose(file);
}

/** Asks for shutdown-free fatal errors to be undone after a test. */
struct ShutdownReset {
    // A fatal storage error sets a process-wide shutdown request. Cancelling it in a destructor
    // also covers a test that returns early from a failed ASSERT, so later tests don't start with
    // the request still set.
    ~ShutdownReset() { CancelShutdown(); }
};

} // namespace

TEST(BlockStorage, GenesisIsTheFirstRecordOfTheFirstFile)
{
    RegtestHarness h;
    const CBlock& genesis = h.Params().GenesisBlock();
    LOCK(g_chain_mutex);
    const CBlockIndex* pindex = h.Chainstate().m_chain.Genesis();
    EXPECT_EQ(pindex->nFile, 0);
    // An index entry points at the block's data, not at its record: 4 bytes of magic and 4 bytes
    // of size come first, so the first block starts at 8.
    EXPECT_EQ(pindex->nBlockDataPos, 8u);

    h.Flush();
    const std::vector<uint8_t> file = FileBytes(BlockFilePathFor(FlatFilePos(0, 0)));
    const std::vector<uint8_t> expect = Serialized(genesis);
    // A lower bound, since the file may be longer than its one record. It also keeps the reads and
    // comparisons below inside the vector.
    ASSERT_GE(file.size(), 8 + expect.size());
    EXPECT_TRUE(std::equal(h.Params().MessageStart().begin(), h.Params().MessageStart().end(), file.begin()));
    EXPECT_EQ(ReadLE32(file.data() + 4), expect.size());
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), file.begin() + 8));

    std::vector<uint8_t> raw;
    ASSERT_TRUE(ReadRawBlockFromDisk(raw, pindex, h.Params().MessageStart()));
    EXPECT_EQ(raw, expect);
    CBlock read;
    ASSERT_TRUE(ReadBlockFromDisk(read, pindex, h.Params().GetConsensus()));
    EXPECT_EQ(read.GetHash(), genesis.GetHash());
}

TEST(BlockStorage, RecordsOfMwebBlocksRoundTrip)
{
    RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    LOCK(g_chain_mutex);
    // With the tip one above the activation height, these three are the last block before
    // activation, the first one with an extension block, and its successor, so both forms of the
    // record are read.
    for (const CBlockIndex* pindex : {h.Tip()->pprev->pprev, h.Tip()->pprev, h.Tip()}) {
        CBlock block;
        ASSERT_TRUE(ReadBlockFromDisk(block, pindex, h.Params().GetConsensus()));
        EXPECT_EQ(block.GetHash(), pindex->GetBlockHash());
        std::vector<uint8_t> raw;
        ASSERT_TRUE(ReadRawBlockFromDisk(raw, pindex, h.Params().MessageStart()));
        // Serializing the parsed block again must give the stored bytes, so parsing neither loses
        // nor normalizes anything, the extension block included.
        EXPECT_EQ(raw, Serialized(block));
        // Only blocks ending in a HogEx have the presence byte (then 1 and the extension block).
        const bool has_hogex = block.GetHogEx() != nullptr;
        EXPECT_EQ(has_hogex, pindex->nHeight >= regtest::MWEB_ACTIVATION_HEIGHT);
        EXPECT_EQ(block.mweb_extension != nullptr, has_hogex);
        // Blocks before activation have no extension block to dereference, so the header
        // comparison is for the others only.
        if (has_hogex) {
            EXPECT_EQ(block.mweb_extension->GetHash(), pindex->mweb_header->GetHash());
        }
    }
}

TEST(BlockStorage, PresenceByteOnlyAfterAHogEx)
{
    RegtestHarness h;
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
    CBlock with_ext = h.MakeBlock();
    CBlock without_ext = with_ext;
    // Only the copy's pointer is dropped; with_ext keeps its extension block, whose size is needed
    // below.
    without_ext.mweb_extension.reset();
    CBlock without_hogex = without_ext;
    without_hogex.vtx.pop_back();
    const size_t with_size = Serialized(with_ext).size();
    const std::vector<uint8_t> bytes = Serialized(without_ext);
    EXPECT_EQ(bytes.back(), 0x00);
    // The presence byte is there in both forms, as 1 or as 0, so the two sizes differ by the
    // extension block alone.
    EXPECT_EQ(with_size, bytes.size() + GetSerializeSize(*with_ext.mweb_extension, BLOCK_FILE_VERSION));
    // Without the HogEx the presence byte goes too, hence the transaction's own size plus 1. If
    // the byte were written for every block, the difference would be the transaction's size only.
    EXPECT_EQ(bytes.size() - Serialized(without_hogex).size(), GetSerializeSize(*without_ext.vtx.back(), BLOCK_FILE_VERSION) + 1);
}

TEST(BlockStorage, ReadFailures)
{
    RegtestHarness h;
    h.Mine(2);
    h.Flush();
    LOCK(g_chain_mutex);
    CBlockIndex* one = h.Tip()->pprev;
    CBlockIndex* two = h.Tip();
    const FlatFilePos pos_two(two->nFile, two->nBlockDataPos);

    // Another network's magic.
    {
        LogCapture log;
        std::vector<uint8_t> raw;
        const MessageStartBytes other{0xf9, 0xbe, 0xb4, 0xd9};
        EXPECT_FALSE(ReadRawBlockFromDisk(raw, pos_two, other));
        // The log names the magic found in the file first and the one the caller asked for second.
        EXPECT_TRUE(log.Contains("ERROR: ReadRawBlockFromDisk: Block magic mismatch for " + pos_two.Describe() + ": " +
                                 BytesToHex(h.Params().MessageStart()) + " versus expected f9beb4d9\n"));
    }
    // An entry pointing at another block's bytes.
    {
        LogCapture log;
        const unsigned int saved = one->nBlockDataPos;
        // The bytes at the new position are a complete, valid block, so parsing succeeds and only
        // the comparison with the entry's hash can tell that it is the wrong one.
        one->nBlockDataPos = two->nBlockDataPos;
        CBlock block;
        EXPECT_FALSE(ReadBlockFromDisk(block, one, h.Params().GetConsensus()));
        EXPECT_TRUE(log.Contains("ERROR: ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for " + one->Describe() +
                                 " at " + pos_two.Describe() + "\n"));
        one->nBlockDataPos = saved;
    }
    // An entry without data: the null position cannot be opened.
    {
        LogCapture log;
        const uint32_t saved = two->nStatus;
        // Clearing the flag is enough to make the position null, though the file number and offset
        // stay in the entry. That is why the log shows nFile=-1 and not the old place.
        two->nStatus &= ~BLOCK_HAVE_DATA;
        std::vector<uint8_t> raw;
        EXPECT_FALSE(ReadRawBlockFromDisk(raw, two, h.Params().MessageStart()));
        EXPECT_TRUE(log.Contains("ERROR: ReadRawBlockFromDisk: OpenBlockFile failed for FlatFilePos(nFile=-1, nPos=0)\n"));
        // The entry belongs to the live block index, so its status is put back before the harness
        // goes on using it.
        two->nStatus = saved;
    }
    // A missing file, and a record cut short.
    {
        LogCapture log;
        CBlock block;
        EXPECT_FALSE(ReadBlockFromDisk(block, FlatFilePos(7, 8), h.Params().GetConsensus()));
        EXPECT_TRUE(log.Contains("ERROR: ReadBlockFromDisk: OpenBlockFile failed for FlatFilePos(nFile=7, nPos=8)\n"));
        WriteRecordHeader(3, h.Params().MessageStart(), 100);
        std::vector<uint8_t> raw;
        // A raw read looks at the magic and the size and then copies the bytes; it does not parse
        // them. So 100 zero bytes pass here, while the parsed read of the same record fails.
        EXPECT_TRUE(ReadRawBlockFromDisk(raw, FlatFilePos(3, 8), h.Params().MessageStart()));
        EXPECT_FALSE(ReadBlockFromDisk(block, FlatFilePos(3, 8), h.Params().GetConsensus())); // zero bytes are no block
        const fs::path path = BlockFilePathFor(FlatFilePos(3, 0));
        // The header still promises 100 bytes, but only 42 are left after it, so the read runs
        // into the end of the file.
        fs::resize_file(path, 50);
        EXPECT_FALSE(ReadRawBlockFromDisk(raw, FlatFilePos(3, 8), h.Params().MessageStart()));
        bool logged = false;
        for (const std::string& line : log.Lines()) {
            // Only the start and the end of the line are compared, which leaves the text between
            // them, coming from the stream's exception, free to vary.
            logged |= line.rfind("ERROR: ReadRawBlockFromDisk: Read from block file failed: CAutoFile::read: end of file", 0) == 0 &&
                      line.find(" for FlatFilePos(nFile=3, nPos=8)\n") != std::string::npos;
        }
        EXPECT_TRUE(logged);
    }
}

TEST(BlockStorage, RawReadSizeLimit)
{
    RegtestHarness h;
    // The limit itself is allowed and one byte more is refused: 33554432 passes, 33554433 does
    // not. Both rounds use file 5, the second one writing its header over the first.
    for (const uint32_t size : {MAX_RAW_BLOCK_SIZE, MAX_RAW_BLOCK_SIZE + 1}) {
        WriteRecordHeader(5, h.Params().MessageStart(), size);
        LogCapture log;
        // A new vector in each round, so that its capacity shows whether this read allocated
        // anything.
        std::vector<uint8_t> raw;
        const bool ok = ReadRawBlockFromDisk(raw, FlatFilePos(5, 8), h.Params().MessageStart());
        EXPECT_EQ(ok, size == MAX_RAW_BLOCK_SIZE) << size;
        if (ok) {
            EXPECT_EQ(raw.size(), size);
        } else {
            EXPECT_EQ(raw.capacity(), 0u); // refused before allocating
            EXPECT_TRUE(log.Contains("ERROR: ReadRawBlockFromDisk: Block data is larger than maximum deserialization size for "
                                     "FlatFilePos(nFile=5, nPos=8): 33554433 versus 33554432\n"));
        }
    }
}

TEST(BlockStorage, NewRecordsRollOverBeforeTheFileLimit)
{
    RegtestHarness h;
    const unsigned int record = 1000;
    // The chain lock is taken before the file table's lock, here as in the other tests that need
    // both; taking them in the opposite order elsewhere could deadlock.
    LOCK2(g_chain_mutex, g_chainman.m_blockman.m_files.m_mutex);
    const CIndexChain& chain = h.Chainstate().m_chain;
    // One byte below the limit stays in the file; reaching it moves on.
    g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes = MAX_BLOCKFILE_SIZE - record - 1;
    FlatFilePos pos;
    // Used bytes plus record come to the limit minus 1, so the record still fits. The call only
    // books space: the size in the table grows, but no block is written.
    ASSERT_TRUE(g_chainman.m_blockman.m_files.FindBlockPos(pos, record, 1, chain, 1000));
    EXPECT_EQ(pos, FlatFilePos(0, MAX_BLOCKFILE_SIZE - record - 1));
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes, MAX_BLOCKFILE_SIZE - 1);

    // Set by hand to one byte more than in the first case. Now used bytes plus record equal the
    // limit exactly, and that already counts as full.
    g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes = MAX_BLOCKFILE_SIZE - record;
    {
        LogCapture log;
        ASSERT_TRUE(g_chainman.m_blockman.m_files.FindBlockPos(pos, record, 2, chain, 1001));
        // The position is the start of the record, so a new file begins at 0, not at the 8 an
        // index entry would hold.
        EXPECT_EQ(pos, FlatFilePos(1, 0));
        EXPECT_TRUE(log.Contains("Leaving block file 0: " + g_chainman.m_blockman.m_files.m_file_info[0].Describe() + "\n"));
    }
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_last_file, 1);
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[1].nBlkBytes, record);
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[1].nBlockCount, 1u);
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[1].nMinHeight, 2u);
    // The left file was finalized: cut to its recorded size.
    EXPECT_EQ(fs::file_size(BlockFilePathFor(FlatFilePos(0, 0))), MAX_BLOCKFILE_SIZE - record);
    // File 0 is dirty from the first booking and file 1 from the second. Both have to be in the
    // set, or the next write of the bookkeeping would miss one of them.
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_dirty_files, (std::set<int>{0, 1}));
}

TEST(BlockStorage, KnownPositionsOnlyBook)
{
    RegtestHarness h;
    h.Mine(1);
    LOCK2(g_chain_mutex, g_chainman.m_blockman.m_files.m_mutex);
    const CIndexChain& chain = h.Chainstate().m_chain;
    const unsigned int before = g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes;
    const uintmax_t file_size = fs::file_size(BlockFilePathFor(FlatFilePos(0, 0)));
    FlatFilePos known(0, 8);
    ASSERT_TRUE(g_chainman.m_blockman.m_files.FindBlockPos(known, 300, 0, chain, 5, true));
    EXPECT_EQ(known, FlatFilePos(0, 8));
    // The record would end at 8 + 300 = 308, below the size already booked. A known position can
    // raise the booked size but doesn't add to it, so booking a block a second time does not count
    // its bytes twice.
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes, before); // inside what is booked already
    // The time 5 is lower than that of the blocks already booked, so it becomes the file's
    // minimum, which shows that the booking did take place.
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[0].nMinTime, 5u);
    EXPECT_EQ(fs::file_size(BlockFilePathFor(FlatFilePos(0, 0))), file_size);
    // A known position in a later file books it there and makes it the current file.
    FlatFilePos later(2, 500);
    ASSERT_TRUE(g_chainman.m_blockman.m_files.FindBlockPos(later, 300, 9, chain, 5, true));
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_last_file, 2);
    // The booked size is the end of the record, 500 + 300, though nothing before offset 500 was
    // booked in this file.
    EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[2].nBlkBytes, 800u);
    EXPECT_FALSE(fs::exists(BlockFilePathFor(FlatFilePos(2, 0))));
    // Given a known position, saving returns it unchanged and writes nothing: the file still
    // doesn't exist afterwards.
    const FlatFilePos saved = g_chainman.m_blockman.m_files.SaveBlockToDisk(h.Params().GenesisBlock(), 0, chain, h.Params(), &later);
    EXPECT_EQ(saved, later);
    EXPECT_FALSE(fs::exists(BlockFilePathFor(FlatFilePos(2, 0))));
}

TEST(BlockStorage, AStoreOfItsOwnBooksOnlyInItsOwnTable)
{
    RegtestHarness h;
    StorageFailure failure;
    BlockFileStore store{failure};
    LOCK(g_chain_mutex);
    std::vector<std::string> process_wide;
    {
        LOCK(g_chainman.m_blockman.m_files.m_mutex);
        // A snapshot in text form, compared after the booking below to show that the process-wide
        // table did not change.
        for (const CBlockFileInfo& info : g_chainman.m_blockman.m_files.m_file_info) process_wide.push_back(info.Describe());
    }
    // A known position books without writing a byte.
    FlatFilePos pos(0, 8);
    ASSERT_TRUE(store.FindBlockPos(pos, 300, 7, h.Chainstate().m_chain, 5, true));
    {
        LOCK2(store.m_mutex, g_chainman.m_blockman.m_files.m_mutex);
        // The table starts without entries and grows to hold file 0 when the first position in it
        // is booked.
        ASSERT_EQ(store.m_file_info.size(), 1u);
        EXPECT_EQ(store.m_file_info[0].nBlkBytes, 308u);
        EXPECT_EQ(store.m_file_info[0].nMinHeight, 7u);
        EXPECT_EQ(store.m_dirty_files, (std::set<int>{0}));
        std::vector<std::string> after;
        for (const CBlockFileInfo& info : g_chainman.m_blockman.m_files.m_file_info) after.push_back(info.Describe());
        EXPECT_EQ(after, process_wide);
    }
    store.Clear();
    LOCK(store.m_mutex);
    EXPECT_TRUE(store.m_file_info.empty());
    EXPECT_TRUE(store.m_dirty_files.empty());
    EXPECT_EQ(store.m_last_file, 0);
}

TEST(BlockStorage, LowDiskSpaceIsFatal)
{
    RegtestHarness h;
    // Declared after the harness and so destroyed before it: the shutdown request is already
    // cancelled when the harness is torn down.
    ShutdownReset reset;
    FaultInjectingFileOps ops;
    // The scope must end before the operations it installs are destroyed, which the order of these
    // two declarations ensures.
    util::ScopedFileOps scope(ops);
    ops.SetAvailableSpace(1024);
    LOCK2(g_chain_mutex, g_chainman.m_blockman.m_files.m_mutex);
    LogCapture log;
    // The genesis record ends inside the first chunk; a record that crosses it needs new space.
    g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes = BLOCKFILE_CHUNK_SIZE - 10;
    FlatFilePos pos;
    // From 10 bytes before the chunk's end, 100 bytes reach 90 bytes into the next chunk. That
    // chunk has to be allocated, and the 1024 bytes reported as free are too few for it.
    EXPECT_FALSE(g_chainman.m_blockman.m_files.FindBlockPos(pos, 100, 1, h.Chainstate().m_chain, 1));
    EXPECT_TRUE(log.Contains("*** Disk space is too low!\n"));
    EXPECT_TRUE(IsShutdownRequested());

    BlockValidationState state;
    FlatFilePos undo_pos;
    // One byte more than a chunk forces an allocation for the undo file as well. The failure is
    // reported as an error of the system, not as an invalid block, so the block isn't blamed for a
    // full disk.
    EXPECT_FALSE(g_chainman.m_blockman.m_files.FindUndoPos(state, 0, undo_pos, UNDOFILE_CHUNK_SIZE + 1));
    EXPECT_TRUE(state.IsError());
    EXPECT_EQ(state.GetRejectReason(), "Disk space is too low!");
}

namespace {

/** Five or more files with chosen last heights and sizes; the last one is current. */
class PruneTest : public ::testing::Test
{
protected:
    // Takes the last height and the size in MiB of each file and replaces the whole table, the
    // harness's own entry included. Only the bookkeeping changes; no file is created or resized.
    void SetFiles(const std::vector<std::pair<unsigned int, uint64_t>>& max_height_and_mib)
    {
        LOCK(g_chainman.m_blockman.m_files.m_mutex);
        g_chainman.m_blockman.m_files.m_file_info.assign(max_height_and_mib.size(), CBlockFileInfo{});
        for (size_t i = 0; i < max_height_and_mib.size(); i++) {
            CBlockFileInfo& info = g_chainman.m_blockman.m_files.m_file_info[i];
            info.nMaxHeight = max_height_and_mib[i].first;
            // A size of 0 stands for a file already pruned: it has no blocks, and selection must
            // pass over it whatever its height.
            info.nBlockCount = max_height_and_mib[i].second ? 1 : 0;
            // Nine tenths go to the block file and the rest to the undo file, so the two add up to
            // the exact size asked for. The product is computed in 64 bits before it is narrowed;
            // 400 MiB times 9 would overflow 32 bits.
            info.nBlkBytes = static_cast<unsigned int>(max_height_and_mib[i].second * 1024 * 1024 * 9 / 10);
            info.nRevBytes = static_cast<unsigned int>(max_height_and_mib[i].second * 1024 * 1024) - info.nBlkBytes;
        }
        g_chainman.m_blockman.m_files.m_last_file = static_cast<int>(max_height_and_mib.size()) - 1;
    }

    /** Pruning on with the target in bytes (the harness turns it off again). */
    static void SetPruning(uint64_t target)
    {
        EditBlockManagerOptions([target](BlockManagerOptions& o) { o.prune = PruneOptions{true, target}; });
    }

    RegtestHarness h;
};

} // namespace

TEST_F(PruneTest, SettingFromTheOption)
{
    const struct {
        int64_t mib;
        bool ok;
        bool prune_mode;
        uint64_t target;
        const char* error;
    } cases[] = {
        {-1, false, false, 0, "Prune cannot be configured with a negative value."},
        {0, true, false, 0, ""},
        {1, true, true, std::numeric_limits<uint64_t>::max(), ""},
        {549, false, false, 0, "Prune configured below the minimum of 550 MiB.  Please use a higher number."},
        {550, true, true, 550ULL * 1024 * 1024, ""},
    };
    for (const auto& c : cases) {
        // Made anew for each case, so a refused value is checked against defaults and not against
        // what the case before left behind.
        PruneOptions prune;
        bilingual_str error;
        EXPECT_EQ(ReadPruneOptions(c.mib, prune, error), c.ok) << c.mib;
        EXPECT_EQ(prune.prune_mode, c.prune_mode) << c.mib;
        EXPECT_EQ(prune.prune_target, c.target) << c.mib;
        EXPECT_EQ(error.original, c.error) << c.mib;
    }
}

TEST_F(PruneTest, ManualHeightIsClampedAndTheCurrentFileKept)
{
    SetPruning(std::numeric_limits<uint64_t>::max());
    const int tip = 1000;
    // Last heights: below the margin, exactly tip - 288, one above, an emptied file, and the current file (old blocks only).
    SetFiles({{100, 10}, {712, 10}, {713, 10}, {50, 0}, {60, 10}});
    std::set<int> selected;
    LogCapture log;
    // The height asked for lies above the tip and is cut to 1000 - 288 = 712. File 1 ends exactly
    // there and goes, file 2 ends one block later and stays. File 4 is old enough but current, so
    // it stays too.
    g_chainman.m_blockman.FindFilesToPruneManual(selected, 5000, tip);
    EXPECT_EQ(selected, (std::set<int>{0, 1}));
    EXPECT_TRUE(log.Contains("Prune (Manual): prune_height=712 removed 2 blk/rev pairs\n"));
    {
        LOCK(g_chainman.m_blockman.m_files.m_mutex);
        // Selecting a file also clears its entry in the table, so the choice cannot be repeated on
        // the same table. This is why the files are set up again before the next call.
        EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes, 0u);
        EXPECT_EQ(g_chainman.m_blockman.m_files.m_file_info[2].nMaxHeight, 713u);
    }

    selected.clear();
    SetFiles({{100, 10}, {712, 10}, {713, 10}, {50, 0}, {60, 10}});
    g_chainman.m_blockman.FindFilesToPruneManual(selected, 100, tip);
    // The height is inclusive: a file whose last block is at 100 is pruned when 100 is asked for.
    EXPECT_EQ(selected, (std::set<int>{0}));
}

TEST_F(PruneTest, AutomaticTargetAndBuffer)
{
    const int tip = 10000;
    struct Case {
        const char* what;
        uint64_t target_mib;
        bool ibd;
        std::set<int> expect;
    };
    // Ten files of 100 MiB, all old enough: usage 1000 MiB.
    const Case cases[] = {
        {"down to target - 17 MiB", 650, false, {0, 1, 2, 3}},
        {"in IBD also a tenth of the target", 650, true, {0, 1, 2, 3, 4}},
        {"usage and buffer exactly at the target", 1017, false, {0}},
        {"usage and buffer below the target", 1018, false, {}},
        {"manual-only pruning", 0, false, {}},
    };
    for (const Case& c : cases) {
        SetFiles(std::vector<std::pair<unsigned int, uint64_t>>(10, {100, 100}));
        SetPruning(c.target_mib ? c.target_mib * 1024 * 1024 : std::numeric_limits<uint64_t>::max());
        std::set<int> selected;
        LogCategoriesGuard categories(RADuz::PRUNE);
        LogCapture log;
        // Files go, oldest first, until usage plus a 17 MiB buffer is below the target. For 650:
        // 700 + 17 is too much, 600 + 17 = 617 is enough, so four go. In IBD the buffer grows by
        // 65 to 82; 600 + 82 is still too much, so a fifth goes. At 1017 the sum equals the target
        // and one file goes; at 1018 none does.
        g_chainman.m_blockman.FindFilesToPruneAuto(selected, h.Params().PruneMinHeight(), tip, c.ibd);
        EXPECT_EQ(selected, c.expect) << c.what;
        bool logged = false;
        // The summary line is expected in every case, also when nothing was selected. It belongs
        // to the prune category, which the guard above switches on.
        for (const std::string& line : log.Lines()) logged |= line.rfind("Prune: target=", 0) == 0;
        EXPECT_TRUE(logged) << c.what;
    }
}

TEST_F(PruneTest, AutomaticKeepsRecentAndCurrentFiles)
{
    SetPruning(550ULL * 1024 * 1024);
    const int tip = 2000;
    // With the tip at 2000 the newest height that may go is 1712. After files 0 and 2 are gone 800
    // MiB remain, still above the target of 550: keeping recent blocks and the current file comes
    // before reaching the target.
    SetFiles({{1712, 400}, {1713, 400}, {100, 400}, {100, 400}});
    std::set<int> selected;
    g_chainman.m_blockman.FindFilesToPruneAuto(selected, h.Params().PruneMinHeight(), tip, false);
    EXPECT_EQ(selected, (std::set<int>{0, 2})); // file 1 is too recent, file 3 is current
    // Nothing before the prune-after height.
    selected.clear();
    SetFiles({{100, 400}, {100, 400}, {100, 400}});
    // The tip is at the prune-after height, not past it, so nothing goes, although 1200 MiB exceed
    // the target and the first two files are old enough.
    g_chainman.m_blockman.FindFilesToPruneAuto(selected, 1000, 1000, false);
    EXPECT_TRUE(selected.empty());
}

TEST_F(PruneTest, ForgettingAndDeletingFiles)
{
    h.Mine(3);
    h.Flush();
    LOCK(g_chain_mutex);
    const CBlockIndex* block = h.Tip();
    ASSERT_EQ(block->nFile, 0);
    const uint64_t usage = g_chainman.m_blockman.m_files.BlockFilesDiskUsage();
    EXPECT_EQ(usage, WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return uint64_t{g_chainman.m_blockman.m_files.m_file_info[0].nBlkBytes} + g_chainman.m_blockman.m_files.m_file_info[0].nRevBytes));
    // Emptied so that the count below covers only what forgetting the file marks: the genesis
    // block and the three mined ones, 4 in all.
    g_chainman.m_blockman.m_dirty_block_index.clear();
    g_chainman.m_blockman.ForgetBlockFile(0);
    EXPECT_FALSE(block->nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA));
    EXPECT_EQ(block->nBlockDataPos, 0u);
    EXPECT_EQ(block->nUndoDataPos, 0u);
    EXPECT_TRUE(block->IsValid(BLOCK_VALID_CONNECTED)); // validity and nTx stay
    EXPECT_GT(block->nTx, 0u);
    EXPECT_EQ(g_chainman.m_blockman.m_dirty_block_index.size(), 4u);
    EXPECT_EQ(g_chainman.m_blockman.m_files.BlockFilesDiskUsage(), 0u);

    // Forgetting a file changes the index and the table only; the data stays on disk until it is
    // unlinked. Index changes can thus be stored before the blocks they refer to disappear.
    ASSERT_TRUE(fs::exists(BlockFilePathFor(FlatFilePos(0, 0))));
    {
        LogCapture log;
        // A file that is already missing counts as deleted and is logged like the others, so
        // unlinking can be repeated after an interruption.
        UnlinkPrunedFiles({0, 4}); // file 4 never existed
        EXPECT_TRUE(log.Contains("Prune: UnlinkPrunedFiles deleted blk/rev (00000)\n"));
        EXPECT_TRUE(log.Contains("Prune: UnlinkPrunedFiles deleted blk/rev (00004)\n"));
    }
    EXPECT_FALSE(fs::exists(BlockFilePathFor(FlatFilePos(0, 0))));
    EXPECT_FALSE(fs::exists(GetBlocksDirectory() / "rev00000.dat"));

    WriteRecordHeader(6, h.Params().MessageStart(), 0);
    FaultInjectingFileOps ops;
    util::ScopedFileOps scope(ops);
    // The first unlink is refused for lack of permission. Unlike a missing file this leaves data
    // behind, so it is thrown and not passed over.
    ops.FailCall(FaultInjectingFileOps::Op::UNLINK, 1, EACCES);
    EXPECT_THROW(UnlinkPrunedFiles({6}), std::runtime_error);
}
