/*
 * Exercises NumberedFileSeries, which maps a position to a numbered file and opens, grows, flushes
 * and cuts such files, along with the text and stored form of FlatFilePos. The usual path is
 * Allocate to reserve whole chunks, a write through the stream from Open, then Flush with the used
 * length, which drops the unused reservation when finalizing. Where free space, failures or
 * durability matter, a FaultInjectingFileOps is installed for a scope and the file left on disk is
 * compared with what should have lasted.
 */
#include <flatfile.h>

#include <streams.h>
#include <test/util/fault_fileops.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Op = FaultInjectingFileOps::Op;

// Returns the whole file as raw bytes. A missing file also gives an empty string, so tests for
// absence use fs::exists instead.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Writes data at pos through the series' own stream. */
void WriteAt(const NumberedFileSeries& series, const FlatFilePos& pos, const std::string& data)
{
    // The stream already stands at the requested offset, so no seek is needed. A failed ASSERT
    // here leaves only this helper; the calling test goes on. Closing hands the buffered bytes to
    // the system but does not sync them.
    std::FILE* file = series.Open(pos);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    ASSERT_EQ(std::fclose(file), 0);
}

TEST(FlatFileTest, PositionTextAndStoredForm)
{
    EXPECT_EQ(FlatFilePos(2, 8).Describe(), "FlatFilePos(nFile=2, nPos=8)");
    EXPECT_TRUE(FlatFilePos().IsNull());
    // File 0 at offset 0 is a real position, the start of the first file, and must not be taken
    // for the null one.
    EXPECT_FALSE(FlatFilePos(0, 0).IsNull());

    // Two VarInts, nothing around them: 300 is 0x81 0x2C.
    CDataStream ss(STREAM_TYPE_DISK, 0);
    ss << FlatFilePos(1, 300) << FlatFilePos(0, 0);
    // File 1 is 01 and offset 300 is 81 2c: the low seven bits are 0x2c = 44, and the leading byte
    // stands for (1 + 1) * 128 = 256. The second position adds 00 00.
    EXPECT_EQ(BytesToHex(MakeUCharSpan(ss)), "01812c0000");
    FlatFilePos a, b;
    ss >> a >> b;
    EXPECT_EQ(a, FlatFilePos(1, 300));
    EXPECT_EQ(b, FlatFilePos(0, 0));
}

TEST(FlatFileTest, FileNames)
{
    // The number is padded to five digits but not cut to them, so 123456 keeps all six.
    struct Case {
        const char* prefix;
        int file;
        const char* name;
    };
    const Case cases[] = {
        {"blk", 0, "blk00000.dat"},
        {"rev", 123, "rev00123.dat"},
        {"blk", 123456, "blk123456.dat"},
        {"fltr", 7, "fltr00007.dat"},
    };
    const fs::path dir = fs::path("data") / "blocks";
    for (const Case& c : cases) {
        NumberedFileSeries series(dir, c.prefix, 0x100000);
        // The offset of 99 has no effect on the name.
        EXPECT_EQ(series.FileName(FlatFilePos(c.file, 99)), dir / c.name);
    }
    // Caught by hand because the message is checked as well as the exception type.
    try {
        NumberedFileSeries(dir, "blk", 0);
        FAIL() << "a zero chunk size was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "chunk_size must be positive");
    }
}

TEST(FlatFileTest, OpenModes)
{
    TempDir tmp;
    const fs::path dir = tmp.path() / "blocks";
    NumberedFileSeries series(dir, "blk", 0x1000000);

    // A null position is refused before the directory is created.
    EXPECT_EQ(series.Open(FlatFilePos()), nullptr);
    EXPECT_FALSE(fs::exists(dir)); // the null position touches nothing

    {
        LogCapture log;
        // A read-only open creates the directory but not the missing file; the failure is logged
        // and returned as a null stream.
        EXPECT_EQ(series.Open(FlatFilePos(0, 0), /*read_only=*/true), nullptr);
        EXPECT_TRUE(log.Contains("Unable to open file " + fs::PathToString(dir / "blk00000.dat") + "\n"));
    }
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_FALSE(fs::exists(dir / "blk00000.dat"));

    // Writing creates the file; an offset past the end is where the stream stands.
    WriteAt(series, FlatFilePos(0, 0), "abc");
    WriteAt(series, FlatFilePos(0, 5), "xy");
    // Reopening for writing keeps the existing bytes, and the gap at offsets 3 and 4 reads as
    // zeros. The length of 7 is passed because the literal contains zero bytes.
    EXPECT_EQ(ReadFile(dir / "blk00000.dat"), std::string("abc\0\0xy", 7));

    std::FILE* file = series.Open(FlatFilePos(0, 1), /*read_only=*/true);
    ASSERT_NE(file, nullptr);
    char buf[2];
    ASSERT_EQ(std::fread(buf, 1, 2, file), 2U);
    std::fclose(file);
    EXPECT_EQ(std::string(buf, 2), "bc");
}

TEST(FlatFileTest, AllocateInWholeChunks)
{
    // Both the position and the end of the new data are rounded up to whole chunks, and space is
    // reserved only if the second is larger. From 0xF00, adding 0x300 ends at 0x1200, which rounds
    // up to 0x2000. The amount returned is counted from the position, so it is 0x2000 - 0xF00 =
    // 0x1100.
    struct Case {
        unsigned int pos;
        uint64_t add;
        uint64_t added;     // 0: nothing reserved and no file created
        uint64_t file_size; // after a reservation
    };
    const Case cases[] = {
        {0, 300, 0x1000, 0x1000},
        {0, 0x1000, 0x1000, 0x1000},  // ends exactly on the boundary: nothing beyond it
        {0x800, 0x800, 0, 0},         // fits the chunk already reserved
        {0x1000, 0, 0, 0},
        {0x1000, 1, 0x1000, 0x2000},  // starts on the boundary
        {0xF00, 0x300, 0x1100, 0x2000}, // crosses it
        {0x100, 0x3000, 0x3F00, 0x4000}, // spans several chunks
    };
    for (const Case& c : cases) {
        TempDir tmp;
        NumberedFileSeries series(tmp.path(), "rev", 0x1000);
        // Starts as true so that the check below proves Allocate clears it, even when it reserves
        // nothing.
        bool out_of_space = true;
        EXPECT_EQ(series.Allocate(FlatFilePos(4, c.pos), c.add, out_of_space), c.added) << c.pos << "+" << c.add;
        EXPECT_FALSE(out_of_space);
        const fs::path file = tmp.path() / "rev00004.dat";
        if (c.added == 0) {
            EXPECT_FALSE(fs::exists(file)) << c.pos << "+" << c.add;
        } else {
            EXPECT_EQ(fs::file_size(file), c.file_size) << c.pos << "+" << c.add;
        }
    }
}

TEST(FlatFileTest, AllocateBlockFileChunk)
{
    TempDir tmp;
    NumberedFileSeries series(tmp.path(), "blk", 0x1000000);
    bool out_of_space = true;
    LogCapture log;
    EXPECT_EQ(series.Allocate(FlatFilePos(0, 0), 300, out_of_space), 16777216U);
    EXPECT_TRUE(log.Contains("Pre-allocating up to position 0x1000000 in blk00000.dat\n"));
    WriteAt(series, FlatFilePos(0, 0), std::string(300, 'b'));
    // 300 + 500 = 800 still lies in the first chunk, so nothing is added and the file keeps its
    // size.
    EXPECT_EQ(series.Allocate(FlatFilePos(0, 300), 500, out_of_space), 0U);
    EXPECT_EQ(fs::file_size(tmp.path() / "blk00000.dat"), 0x1000000U);
    // The second call must not disturb the record already written into the reserved space.
    EXPECT_EQ(ReadFile(tmp.path() / "blk00000.dat").substr(0, 300), std::string(300, 'b'));
}

TEST(FlatFileTest, AllocateNeedsReservePlusIncrementFree)
{
    TempDir tmp;
    NumberedFileSeries series(tmp.path(), "rev", 0x100000);
    FaultInjectingFileOps ops;
    util::ScopedFileOps use(ops);
    const FlatFilePos pos(0, 0x100000); // on a boundary: the next chunk, 1 MiB, is to be reserved
    bool out_of_space = false;

    // One byte short of the reserve plus the new chunk. The check comes before the file is opened,
    // so none is left behind.
    ops.SetAvailableSpace(MIN_DISK_SPACE_RESERVE + 0x100000 - 1);
    EXPECT_EQ(series.Allocate(pos, 10, out_of_space), 0U);
    EXPECT_TRUE(out_of_space);
    EXPECT_FALSE(fs::exists(tmp.path() / "rev00000.dat"));

    // Exactly the required amount is enough.
    ops.SetAvailableSpace(MIN_DISK_SPACE_RESERVE + 0x100000);
    EXPECT_EQ(series.Allocate(pos, 10, out_of_space), 0x100000U);
    EXPECT_FALSE(out_of_space);
    // The file did not exist, yet its size covers everything up to the new chunk's end: 0x100000 +
    // 0x100000.
    EXPECT_EQ(fs::file_size(tmp.path() / "rev00000.dat"), 0x200000U);

    // A file that can't be opened is no lack of space.
    ops.FailCall(Op::OPEN, 1);
    // A second failure is armed so that another try at opening fails too.
    ops.FailCall(Op::OPEN, 1);
    EXPECT_EQ(series.Allocate(FlatFilePos(1, 0), 1, out_of_space), 0U);
    EXPECT_FALSE(out_of_space);
}

TEST(FlatFileTest, FlushFinalizeCutsToUsedLengthDurably)
{
    TempDir tmp;
    NumberedFileSeries series(tmp.path(), "rev", 0x100000);
    const std::string record(1000, 'r');
    {
        // Installed before the file is created, so its directory entry also counts as unsynced
        // until Flush deals with it.
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        bool out_of_space;
        ASSERT_EQ(series.Allocate(FlatFilePos(0, 0), record.size(), out_of_space), 0x100000U);
        WriteAt(series, FlatFilePos(0, 0), record);

        ASSERT_TRUE(series.Flush(FlatFilePos(0, record.size()), /*finalize=*/false));
        EXPECT_EQ(fs::file_size(tmp.path() / "rev00000.dat"), 0x100000U); // without finalize the reservation stays

        ASSERT_TRUE(series.Flush(FlatFilePos(0, record.size()), /*finalize=*/true));
        // The size and the record survive a power cut: both were synced.
        ops.PowerCut();
    }
    // Equality covers the size too: 1000 bytes are left of the 0x100000 reserved.
    EXPECT_EQ(ReadFile(tmp.path() / "rev00000.dat"), record);

    // A file created and written without a flush is not there after a power cut.
    {
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        WriteAt(series, FlatFilePos(1, 0), record);
        ops.PowerCut();
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "rev00001.dat"));
}

TEST(FlatFileTest, FlushFailuresAreReported)
{
    // The sizes show how far Flush got. With a failed data sync the cut to 10 bytes was made but
    // not durable, so 100 return. With a failed directory sync the data sync had already passed,
    // so 10 remain although Flush reports an error.
    struct Case {
        std::vector<Op> failing;
        const char* error;
        size_t durable_size; // what a power cut afterwards leaves of the 100-byte file
    };
    const Case cases[] = {
        {{Op::TRUNCATE}, "ERROR: Flush: failed to truncate file 3\n", 100},
        {{Op::DATA_SYNC}, "ERROR: Flush: failed to commit file 3\n", 100},
        {{Op::SYNC_DIRECTORY}, "ERROR: Flush: failed to commit file 3\n", 10},
        {{Op::OPEN, Op::OPEN}, "ERROR: Flush: failed to open file 3\n", 100},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        NumberedFileSeries series(tmp.path(), "blk", 0x1000000);
        // Written before the double is installed, so all 100 bytes count as durable.
        WriteAt(series, FlatFilePos(3, 0), std::string(100, 'x'));

        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        // Each failure hits the next call of its kind and is then used up, which lets the last
        // Flush of the case succeed.
        for (Op op : c.failing) ops.FailCall(op, 1);
        LogCapture log;
        EXPECT_FALSE(series.Flush(FlatFilePos(3, 10), /*finalize=*/true)) << c.error;
        EXPECT_TRUE(log.Contains(c.error)) << c.error;
        ops.PowerCut();
        EXPECT_EQ(ReadFile(tmp.path() / "blk00003.dat"), std::string(c.durable_size, 'x')) << c.error;
        // The series stays usable.
        EXPECT_TRUE(series.Flush(FlatFilePos(3, 10), /*finalize=*/true)) << c.error;
    }
}

} // namespace
