// The atomic file writer over the Windows file operations.
#include <compat/win32/test/failing_fileops.h>
#include <compat/win32/test/win_test_util.h>
#include <span.h>
#include <test/util/tempdir.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> DirectoryNames(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(fs::PathToString(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Win32FileOpsTest, IsTheSystemImplementation)
{
    EXPECT_NE(dynamic_cast<util::Win32FileOps*>(&util::CurrentFileOps()), nullptr);
}

TEST(Win32FileOpsTest, DirectorySyncAndErrors)
{
    TempDir dir;
    util::Win32FileOps ops;
    EXPECT_EQ(ops.SyncDirectory(dir.path()), 0);
    errno = 0;
    EXPECT_EQ(ops.SyncDirectory(dir.path() / "missing"), -1);
    EXPECT_EQ(errno, ENOENT);
    WriteFile(dir.path() / "file", "x");
    errno = 0;
    EXPECT_EQ(ops.SyncDirectory(dir.path() / "file"), -1);
    EXPECT_EQ(errno, ENOTDIR);

    // The exclusive create of the writer's temporary file.
    const int fd = ops.Open(dir.path() / "file", O_WRONLY | O_CREAT | O_EXCL, 0666);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(ops.Rename(dir.path() / "missing", dir.path() / "file"), -1);
    EXPECT_EQ(errno, ENOENT);

    // Allocation grows a file and never shortens it.
    const int rw = ops.Open(dir.path() / "file", O_RDWR, 0);
    ASSERT_GE(rw, 0);
    EXPECT_EQ(ops.Allocate(rw, 0, 100), 0);
    EXPECT_EQ(ops.Allocate(rw, 10, 20), 0);
    EXPECT_EQ(ops.Close(rw), 0);
    EXPECT_EQ(fs::file_size(dir.path() / "file"), 100U);
}

TEST(AtomicWriteTest, ReplacesTheTarget)
{
    TempDir dir;
    const fs::path target = dir.path() / "target.dat";
    const std::string first = "first";
    ASSERT_TRUE(WriteFileAtomically(target, MakeUCharSpan(first)));
    EXPECT_EQ(ReadFile(target), first);

    // Content in pieces, under a random temporary name that doesn't stay.
    const AtomicWriteResult result = WriteFileAtomically(target, [](const FileByteSink& write) {
        const std::string a = "sec", b = "ond";
        return write(MakeUCharSpan(a)) && write(MakeUCharSpan(b));
    });
    EXPECT_TRUE(result) << result.error;
    EXPECT_EQ(ReadFile(target), "second");
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});

    // A stale file under the named temporary name is replaced, not appended to.
    WriteFile(dir.path() / "t.tmp", "stale stale stale");
    ASSERT_TRUE(WriteFileAtomically(target, MakeUCharSpan(first), dir.path() / "t.tmp"));
    EXPECT_EQ(ReadFile(target), first);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});

    // Owner-only permission bits have no Windows counterpart; the write still succeeds.
    ASSERT_TRUE(WriteFileAtomically(target, MakeUCharSpan(first), fs::path{}, mode_t{0600}));
    EXPECT_EQ(ReadFile(target), first);
}

TEST(AtomicWriteTest, FailuresKeepTheOldFile)
{
    TempDir dir;
    const fs::path target = dir.path() / "target.dat";
    const std::string old_text = "old", new_text = "new content";
    using Op = FailingFileOps::Op;
    struct Case {
        Op op;
        AtomicWriteStep step;
        std::string error_start;
    };
    const Case cases[] = {
        {Op::OPEN, AtomicWriteStep::CREATE, "Unable to create " + fs::PathToString(target) + "."},
        {Op::WRITE, AtomicWriteStep::WRITE, "Unable to write " + fs::PathToString(target) + "."},
        {Op::SYNC, AtomicWriteStep::SYNC, "Unable to sync " + fs::PathToString(target) + "."},
        {Op::RENAME, AtomicWriteStep::RENAME, "Unable to rename " + fs::PathToString(target) + "."},
        {Op::SYNC_DIRECTORY, AtomicWriteStep::SYNC_DIRECTORY, "Unable to sync directory " + fs::PathToString(dir.path()) + ": "},
    };
    for (const Case& c : cases) {
        WriteFile(target, old_text);
        FailingFileOps ops;
        util::ScopedFileOps use(ops);
        ops.FailCall(c.op, 1, ENOSPC);
        const AtomicWriteResult result = WriteFileAtomically(target, MakeUCharSpan(new_text));
        EXPECT_FALSE(result);
        EXPECT_EQ(result.failed_step, c.step);
        EXPECT_EQ(result.error.substr(0, c.error_start.size()), c.error_start);
        EXPECT_NE(result.error.find(std::strerror(ENOSPC)), std::string::npos) << result.error;
        // Only a failed directory sync comes after the new file is in place.
        EXPECT_EQ(ReadFile(target), c.step == AtomicWriteStep::SYNC_DIRECTORY ? new_text : old_text) << result.error;
        EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"}) << result.error;
    }

    WriteFile(target, old_text);
    const AtomicWriteResult abandoned = WriteFileAtomically(target, [](const FileByteSink&) { return false; });
    EXPECT_EQ(abandoned.failed_step, AtomicWriteStep::WRITE);
    EXPECT_THROW(WriteFileAtomically(target, [](const FileByteSink&) -> bool { throw std::runtime_error("producer"); }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(target), old_text);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});

    // A missing directory cannot hold the temporary file.
    const AtomicWriteResult missing = WriteFileAtomically(dir.path() / "none" / "x", MakeUCharSpan(new_text));
    EXPECT_EQ(missing.failed_step, AtomicWriteStep::CREATE);
}

} // namespace
