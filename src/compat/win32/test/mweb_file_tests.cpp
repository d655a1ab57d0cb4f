// The MWEB file layer over the wide Win32 calls: files, maps and the
// append-only file under a folder with a non-ASCII UTF-8 name.
#include <compat/win32/test/win_test_util.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/AppendOnlyFile.h>
#include <mw/file/File.h>
#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>
#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The three symbols take two, three and four bytes in UTF-8. The last one, U+1D11E, does not fit a
// single UTF-16 unit, so a conversion that mishandles surrogate pairs would show up here.
const std::string NON_ASCII_UTF8 = "\xce\xa9mega \xe2\x82\xac \xf0\x9d\x84\x9e";

// Copies the string's full length, zero bytes included. Expected values with zeros in them pass an
// explicit length, because a plain literal would end at its first zero.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

class MwebFileTest : public ::testing::Test
{
protected:
    // Declared first because m_dir is built from it and m_path from m_dir; members are destroyed
    // in reverse order, so the temporary folder goes last.
    TempDir m_tmp;
    // A folder and a file name that the ANSI code page cannot hold.
    FilePath m_dir{fs::PathToString(m_tmp.path()) + "/" + NON_ASCII_UTF8};
    FilePath m_path{m_dir / (NON_ASCII_UTF8 + ".dat")};
};

TEST_F(MwebFileTest, NarrowPathTextIsUtf8)
{
    EXPECT_EQ(m_path.GetFSPath().filename().wstring(), L"\u03a9mega \u20ac \U0001D11E.dat");
    EXPECT_EQ(m_path.GetParent().GetFSPath().filename().wstring(), L"\u03a9mega \u20ac \U0001D11E");
    EXPECT_EQ(m_path.ToString(), m_dir.ToString() + "/" + NON_ASCII_UTF8 + ".dat");
}

TEST_F(MwebFileTest, CreateAppendWriteTruncateReadBack)
{
    File file(m_path);
    EXPECT_FALSE(file.Exists());
    EXPECT_FALSE(m_dir.Exists());
    // A missing file reports size 0 instead of throwing, unlike the reads and changes tried at the
    // end of this test.
    EXPECT_EQ(file.GetSize(), 0u);

    file.Create(); // makes the folder too
    EXPECT_TRUE(m_dir.IsDirectory());
    EXPECT_TRUE(file.Exists());
    EXPECT_FALSE(m_path.IsDirectory());
    EXPECT_EQ(file.GetSize(), 0u);

    file.Write(Bytes("abc"));
    file.Write(Bytes("def"));
    EXPECT_EQ(file.GetSize(), 6u);
    EXPECT_EQ(file.ReadBytes(), Bytes("abcdef"));
    EXPECT_EQ(file.ReadBytes(2, 3), Bytes("cde"));

    // At an offset, without and with cutting the rest; past the end the gap reads as zeros.
    file.Write(1, Bytes("XY"), false);
    EXPECT_EQ(file.ReadBytes(), Bytes("aXYdef"));
    file.Write(4, Bytes("Z"), true);
    EXPECT_EQ(file.ReadBytes(), Bytes("aXYdZ"));
    // The file has 5 bytes, so writing at 7 leaves positions 5 and 6 as the gap and gives a size
    // of 8.
    file.Write(7, Bytes("!"), false);
    EXPECT_EQ(file.ReadBytes(), Bytes(std::string("aXYdZ\0\0!", 8)));

    file.WriteBytes({{0, 'A'}, {7, '?'}});
    EXPECT_EQ(file.ReadBytes(), Bytes(std::string("AXYdZ\0\0?", 8)));

    file.Truncate(3);
    EXPECT_EQ(file.ReadBytes(), Bytes("AXY"));
    file.Truncate(5); // grows with zeros
    EXPECT_EQ(file.ReadBytes(), Bytes(std::string("AXY\0\0", 5)));

    // Offset 4 plus 2 bytes needs 6, but the file has 5: the read throws rather than return a
    // short result.
    EXPECT_THROW(file.ReadBytes(4, 2), FileException);
    EXPECT_THROW(File(m_dir / "missing").ReadBytes(), FileException);
    EXPECT_THROW(File(m_dir / "missing").WriteBytes({{0, 'x'}}), FileException);
    EXPECT_THROW(File(m_dir / "missing").Truncate(0), FileException);
    EXPECT_FALSE(File(m_dir / "missing").Exists());
}

TEST_F(MwebFileTest, CopyAndRemove)
{
    File file(m_path);
    file.Write(Bytes("payload"));
    const FilePath copy = m_dir / ("copy " + NON_ASCII_UTF8);
    File(copy).Write(Bytes("old"));
    file.CopyTo(copy); // replaces the old copy
    EXPECT_EQ(File(copy).ReadBytes(), Bytes("payload"));
    EXPECT_THROW(file.CopyTo(m_path), FileException);
    EXPECT_EQ(file.ReadBytes(), Bytes("payload")) << "copying onto itself keeps the file";

    copy.Remove();
    EXPECT_FALSE(copy.Exists());
    copy.Remove(); // already gone
    m_dir.Remove(); // a folder goes with its contents
    EXPECT_FALSE(m_dir.Exists());
    EXPECT_FALSE(m_path.Exists());
}

TEST_F(MwebFileTest, MapReadsTheFileAndLeavesItUsable)
{
    File file(m_path);
    file.Create();
    MemMap empty(m_path);
    empty.Map();
    EXPECT_FALSE(empty.IsMapped()) << "an empty file is not mapped";

    // More than 65536 bytes, so that the ten-byte read at 65530 runs across the 64 KiB mark.
    std::string data(70000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    file.Write(Bytes(data));

    MemMap map(m_path);
    map.Map();
    ASSERT_TRUE(map.IsMapped());
    EXPECT_EQ(map.size(), data.size());
    // 69999 * 7 is 489993, whose low byte is 9; the cast cuts it the same way as the fill loop
    // does.
    EXPECT_EQ(map.ReadByte(69999), uint8_t(69999 * 7));
    EXPECT_EQ(map.Read(65530, 10), Bytes(data.substr(65530, 10)));

    // While mapped, the file can still be read, and renamed away.
    EXPECT_EQ(file.ReadBytes(0, 3), Bytes(data.substr(0, 3)));
    const FilePath moved = m_dir / ("moved " + NON_ASCII_UTF8);
    fs::rename(m_path.GetFSPath(), moved.GetFSPath());
    EXPECT_EQ(map.Read(0, 4), Bytes(data.substr(0, 4)));

    // The mapping passes to taken, and map is left unmapped. Windows refuses to delete a file
    // while a view of it is mapped, so Unmap has to come before the Remove below.
    MemMap taken(std::move(map));
    EXPECT_FALSE(map.IsMapped());
    EXPECT_EQ(taken.size(), data.size());
    taken.Unmap();
    EXPECT_FALSE(taken.IsMapped());
    // Unmapped, nothing holds the file any more.
    moved.Remove();
    EXPECT_FALSE(moved.Exists());

    MemMap missing(m_dir / "missing");
    EXPECT_NO_THROW(missing.Map()) << "a missing file has size 0";
    EXPECT_FALSE(missing.IsMapped());
}

TEST_F(MwebFileTest, AppendOnlyFileCommitsUnderANewName)
{
    AppendOnlyFile::Ptr pFile = AppendOnlyFile::Load(m_path);
    EXPECT_EQ(pFile->GetSize(), 0u);
    pFile->Append(Bytes("0123"));
    const FilePath first = m_dir / (NON_ASCII_UTF8 + ".1");
    pFile->Commit(first);
    pFile->Append(Bytes("4567"));
    // Positions 2 and 3 come from the committed "0123", 4 and 5 from the bytes still waiting in
    // the buffer.
    EXPECT_EQ(pFile->Read(2, 4), Bytes("2345")) << "across the committed bytes and the buffer";

    const FilePath second = m_dir / (NON_ASCII_UTF8 + ".2");
    pFile->Commit(second);
    EXPECT_EQ(File(second).ReadBytes(), Bytes("01234567"));
    EXPECT_EQ(File(first).ReadBytes(), Bytes("0123")) << "the earlier file stays as it was";
    EXPECT_FALSE(fs::exists(fs::PathFromString(second.ToString() + ".tmp")));

    // Goes back into the committed part: "01" is kept and the append makes the size 4, although
    // the file committed last holds 8 bytes.
    pFile->Rewind(2);
    pFile->Append(Bytes("ab"));
    EXPECT_EQ(pFile->Read(0, 4), Bytes("01ab"));
    // The refused commit must not lose the pending change: the commit to first right after it
    // still writes "01ab".
    EXPECT_THROW(pFile->Commit(second), FileException) << "onto the mapped file itself";
    pFile->Commit(first); // replaces the older file, which nothing maps
    EXPECT_EQ(File(first).ReadBytes(), Bytes("01ab"));
    EXPECT_THROW(pFile->Read(3, 2), FileException);
}

} // namespace
