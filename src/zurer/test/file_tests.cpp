#include <mw/file/AppendOnlyFile.h>
#include <mw/file/File.h>
#include <mw/exceptions/FileException.h>
#include <mw/file/FilePath.h>
#include <mw/file/MemMap.h>

#include <test/util/tempdir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Seq(size_t n, uint8_t start = 0)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

void WriteRaw(const std::filesystem::path& p, const Bytes& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes ReadRaw(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

template <typename F>
std::string FileError(F&& f)
{
    try {
        f();
    } catch (const FileException& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST(FilePathTest, JoinExistsCreateRemove)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    EXPECT_EQ((FilePath("/a//b/") / "c").Format(), "/a/b/c");
    EXPECT_EQ((FilePath("//host") / "x").Format(), "//host/x");

    const FilePath nested = root / "a" / "b" / "c";
    EXPECT_FALSE(nested.Exists());
    nested.CreateDir();
    EXPECT_TRUE(nested.IsDirectory());
    nested.CreateDir(); // existing is fine

    // A dangling link counts as existing but not as a directory.
    std::filesystem::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    EXPECT_TRUE((root / "dangling").Exists());
    EXPECT_FALSE((root / "dangling").IsDirectory());

    // A component that is a file is no error for Exists.
    WriteRaw(dir.path() / "f", Seq(1));
    EXPECT_FALSE((root / "f" / "x").Exists());
    EXPECT_NE(FileError([&] { (root / "f" / "x").CreateDir(); }).find("CreateDir: Error ("), std::string::npos);

    (root / "a").Remove();
    EXPECT_FALSE((root / "a").Exists());
    (root / "a").Remove(); // missing is fine
    EXPECT_EQ(FileError([] { FilePath("name").GetParent(); }), "GetParent: Can't find parent path for name");
}

TEST(FileTest, CreateSizeReadWrite)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    File file(root / "sub" / "dir" / "f.dat");
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_FALSE(file.Exists());
    file.Create(); // creates the directory chain
    EXPECT_TRUE(file.Exists());
    EXPECT_EQ(file.GetSize(), 0u);

    file.Write(Seq(4));
    file.Write(Seq(2, 10)); // appends
    EXPECT_EQ(file.ReadBytes(), (Bytes{0, 1, 2, 3, 10, 11}));
    file.Create(); // keeps bytes
    EXPECT_EQ(file.GetSize(), 6u);

    // Positioned write with truncation keeps the bytes below and drops what follows.
    file.Write(2, Bytes{0xaa}, true);
    EXPECT_EQ(file.ReadBytes(), (Bytes{0, 1, 0xaa}));
    file.Write(5, Bytes{0xbb}, false);
    EXPECT_EQ(file.ReadBytes(), (Bytes{0, 1, 0xaa, 0, 0, 0xbb}));
    file.Write(1, Bytes{}, true); // truncate only
    EXPECT_EQ(file.ReadBytes(), (Bytes{0}));
    file.Truncate(3);
    EXPECT_EQ(file.ReadBytes(), (Bytes{0, 0, 0}));

    File appended(root / "new" / "g.dat");
    appended.Write(Seq(3)); // missing: created first
    EXPECT_EQ(ReadRaw(dir.path() / "new" / "g.dat"), Seq(3));

    EXPECT_EQ(File(root / "x").GetSize(), 0u);
    EXPECT_EQ(FileError([] { File("bare").Create(); }), "GetParent: Can't find parent path for bare");
}

TEST(FileTest, RangedReads)
{
    TempDir dir;
    const FilePath path = FilePath(dir.path().string()) / "r.dat";
    WriteRaw(path.GetFSPath(), Seq(10));
    File file(path);
    EXPECT_EQ(file.ReadBytes(7, 3), (Bytes{7, 8, 9}));
    EXPECT_EQ(file.ReadBytes(10, 0), Bytes{});
    EXPECT_EQ(FileError([&] { file.ReadBytes(7, 4); }), "ReadBytes: Failed to read 4 bytes from " + path.Format() + ".");
    const FilePath missing = FilePath(dir.path().string()) / "missing";
    EXPECT_EQ(FileError([&] { File(missing).ReadBytes(); }), "ReadBytes: " + missing.Format() + " not found");
    EXPECT_EQ(FileError([&] { File(missing).ReadBytes(0, 1); }), "ReadBytes: " + missing.Format() + " not found");
}

TEST(FileTest, WriteBytesAndCopy)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    File file(root / "w.dat");
    file.Write(Seq(4));
    file.WriteBytes({{1, 0xf1}, {6, 0xf6}});
    EXPECT_EQ(file.ReadBytes(), (Bytes{0, 0xf1, 2, 3, 0, 0, 0xf6}));

    // A file that cannot be opened is an error, not a silent no-op.
    File missing(root / "nodir" / "m.dat");
    EXPECT_EQ(FileError([&] { missing.WriteBytes({{0, 1}}); }), "WriteBytes: Failed to write to file: " + missing.Format());
    EXPECT_FALSE(missing.Exists());

    // Copy replaces an existing destination.
    WriteRaw((root / "dest.dat").GetFSPath(), Seq(20, 100));
    file.CopyTo(root / "dest.dat");
    EXPECT_EQ(ReadRaw((root / "dest.dat").GetFSPath()), file.ReadBytes());

    // Copying onto itself, under any spelling of the path, is refused and keeps the file.
    for (const FilePath& self : {root / "w.dat", FilePath(dir.path().string() + "/./w.dat"), FilePath(dir.path().string() + "//w.dat")}) {
        EXPECT_EQ(FileError([&] { file.CopyTo(self); }), "CopyTo: Failed to copy " + file.Format() + " to " + self.Format());
        EXPECT_EQ(file.ReadBytes(), (Bytes{0, 0xf1, 2, 3, 0, 0, 0xf6}));
    }
    std::filesystem::create_symlink(dir.path() / "w.dat", dir.path() / "link.dat");
    EXPECT_NE(FileError([&] { file.CopyTo(root / "link.dat"); }), "no exception");
    EXPECT_EQ(file.ReadBytes().size(), 7u);

    EXPECT_NE(FileError([&] { File(root / "none").CopyTo(root / "other"); }).find("CopyTo: Failed to copy"), std::string::npos);
}

TEST(MemMapTest, MapReadUnmap)
{
    TempDir dir;
    const FilePath path = FilePath(dir.path().string()) / "m.dat";
    WriteRaw(path.GetFSPath(), Bytes{});
    MemMap empty(path);
    empty.Map();
    EXPECT_FALSE(empty.IsMapped());
    EXPECT_EQ(empty.size(), 0u);

    WriteRaw(path.GetFSPath(), Seq(16));
    MemMap map(path);
    map.Map();
    EXPECT_TRUE(map.IsMapped());
    EXPECT_EQ(map.size(), 16u);
    EXPECT_EQ(map.ReadByte(15), 15);
    EXPECT_EQ(map.Read(4, 3), (Bytes{4, 5, 6}));
    map.Unmap();
    EXPECT_EQ(map.size(), 0u);
    map.Unmap();

    MemMap missing(FilePath(dir.path().string()) / "x");
    missing.Map(); // missing file has size 0: nothing mapped
    EXPECT_FALSE(missing.IsMapped());
}

TEST(AppendOnlyFileTest, LoadReadAppend)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    auto pFile = AppendOnlyFile::Load(root / "sub" / "a.dat");
    EXPECT_TRUE(File(root / "sub" / "a.dat").Exists());
    EXPECT_EQ(pFile->GetSize(), 0u);
    EXPECT_EQ(FileError([&] { pFile->Read(0, 1); }), "Read: Tried to read past end of " + (root / "sub" / "a.dat").Format());
    EXPECT_TRUE(pFile->Read(0, 0).empty()); // an empty file is never mapped

    WriteRaw((root / "b.dat").GetFSPath(), Seq(64));
    pFile = AppendOnlyFile::Load(root / "b.dat");
    pFile->Append(Seq(32, 200));
    EXPECT_EQ(pFile->GetSize(), 96u);
    EXPECT_EQ(pFile->Read(32, 32), Seq(32, 32));   // from the map
    EXPECT_EQ(pFile->Read(64, 32), Seq(32, 200));  // from the buffer
    EXPECT_EQ(pFile->Read(90, 6), Seq(6, 226));    // ends exactly at the end
    EXPECT_NE(FileError([&] { pFile->Read(90, 7); }), "no exception");
}

TEST(AppendOnlyFileTest, RewindAndCommit)
{
    TempDir dir;
    const FilePath root(dir.path().string());
    WriteRaw((root / "f0.dat").GetFSPath(), Seq(96));
    auto pFile = AppendOnlyFile::Load(root / "f0.dat");

    // Unchanged commit: byte-for-byte copy.
    pFile->Commit(root / "f1.dat");
    EXPECT_EQ(ReadRaw((root / "f1.dat").GetFSPath()), Seq(96));
    EXPECT_EQ(ReadRaw((root / "f0.dat").GetFSPath()), Seq(96));

    pFile->Rewind(96); // no change
    EXPECT_EQ(pFile->GetSize(), 96u);
    EXPECT_NE(FileError([&] { pFile->Rewind(97); }), "no exception");
    EXPECT_EQ(pFile->GetSize(), 96u);

    // Rewind below the committed size, then append: the old bytes up to the
    // buffer index, then the buffer, and nothing after.
    pFile->Rewind(32);
    EXPECT_EQ(pFile->GetSize(), 32u);
    EXPECT_EQ(pFile->Read(0, 32), Seq(32));
    pFile->Append(Seq(32, 150));
    EXPECT_EQ(pFile->Read(32, 32), Seq(32, 150));
    // A read across the buffer index takes the appended bytes, not the stale mapped ones.
    Bytes across = Seq(4, 28);
    for (uint8_t b : Seq(4, 150)) across.push_back(b);
    EXPECT_EQ(pFile->Read(28, 8), across);
    pFile->Commit(root / "f2.dat");
    Bytes expected = Seq(32);
    const Bytes tail = Seq(32, 150);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadRaw((root / "f2.dat").GetFSPath()), expected);
    EXPECT_EQ(pFile->GetSize(), 64u);
    EXPECT_EQ(pFile->Read(32, 32), tail); // now from the new map
    EXPECT_EQ(ReadRaw((root / "f1.dat").GetFSPath()), Seq(96)); // older file stays
    EXPECT_FALSE(File(root / "f2.dat.tmp").Exists());

    // Buffer partly rewound.
    pFile->Append(Seq(8, 1));
    pFile->Rewind(68);
    pFile->Commit(root / "f3.dat");
    EXPECT_EQ(File(root / "f3.dat").GetSize(), 68u);

    // A commit that cannot create its file fails and leaves the state readable.
    WriteRaw((root / "blocker").GetFSPath(), Seq(1));
    EXPECT_NE(FileError([&] { pFile->Commit(root / "blocker" / "f4.dat"); }), "no exception");
    EXPECT_EQ(pFile->Read(32, 32), tail);
}
