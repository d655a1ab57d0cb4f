#include <util/fileops.h>

#include <span.h>
#include <test/util/fault_fileops.h>
#include <test/util/files.h>
#include <test/util/tempdir.h>
#include <util/fs_helpers.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include <fcntl.h>

namespace {

using Op = FaultInjectingFileOps::Op;

/** A hand-made replace-by-rename writer that may leave out either sync. */
bool WriteByRename(const fs::path& target, const std::string& text, bool sync_file, bool sync_dir)
{
    // Taken from the global accessor, so the writer runs on whichever double the calling test has
    // installed.
    util::FileOps& ops = util::CurrentFileOps();
    // The temporary name lies in the target's own directory, so a single directory sync covers the
    // rename.
    const fs::path tmp = fs::PathToString(target) + ".new";
    const int fd = ops.Open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || !util::WriteAll(ops, fd, text.data(), text.size())) return false;
    // This has to come before the rename: a durable rename of a file whose bytes were not synced
    // leaves an empty target after a power cut.
    if (sync_file && ops.Sync(fd) != 0) return false;
    if (ops.Close(fd) != 0 || ops.Rename(tmp, target) != 0) return false;
    return !sync_dir || ops.SyncDirectory(target.parent_path()) == 0;
}

// A writer that reports success must leave the new content after a power cut;
// the double shows which steps a writer got wrong.
TEST(FaultInjectingFileOpsTest, CatchesWritersThatSkipASync)
{
    struct Case {
        const char* name;
        bool sync_file;
        bool sync_dir;
        std::string after_power_cut;
    };
    const Case cases[] = {
        {"complete", true, true, "new"},
        {"no directory sync: the rename is lost", true, false, "old"},
        {"no file sync: the renamed file is empty", false, true, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir.path() / "f";
        // Written before the double exists, so "old" is the durable state that a lost rename falls
        // back to.
        WriteFile(target, "old");
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        ASSERT_TRUE(WriteByRename(target, "new", c.sync_file, c.sync_dir)) << c.name;
        // Before the cut all three writers look correct; a missing sync shows only afterwards.
        EXPECT_EQ(ReadFile(target), "new") << c.name;
        ops.PowerCut();
        EXPECT_EQ(ReadFile(target), c.after_power_cut) << c.name;
    }
}

TEST(FaultInjectingFileOpsTest, PowerCutKeepsOnlyWhatWasSynced)
{
    TempDir dir;
    const fs::path kept = dir.path() / "kept";
    const fs::path grown = dir.path() / "grown";
    const fs::path cut = dir.path() / "cut";
    const fs::path removed = dir.path() / "removed";
    const fs::path fresh = dir.path() / "fresh";
    const fs::path unsynced = dir.path() / "unsynced";
    WriteFile(kept, "kept");
    WriteFile(grown, "0123456789");
    WriteFile(cut, "0123456789");
    WriteFile(removed, "removed");

    FaultInjectingFileOps ops;
    {
        util::ScopedFileOps use(ops);
        // Synced changes in files that already existed survive.
        int fd = ops.Open(grown, O_WRONLY | O_APPEND, 0);
        ASSERT_TRUE(util::WriteAll(ops, fd, "AB", 2));
        // Fixes the file at 12 bytes, the ten digits and "AB"; the later "CD" is lost.
        ASSERT_EQ(ops.DataSync(fd), 0);
        ASSERT_TRUE(util::WriteAll(ops, fd, "CD", 2)); // unsynced tail
        ASSERT_EQ(ops.Close(fd), 0);

        // An unsynced truncation and overwrite are undone.
        fd = ops.Open(cut, O_WRONLY, 0);
        // The file goes from ten bytes to "012" and then to "xyz", as the write starts at offset
        // 0. Neither step is synced, so all ten digits must come back.
        ASSERT_EQ(ops.Truncate(fd, 3), 0);
        ASSERT_TRUE(util::WriteAll(ops, fd, "xyz", 3));
        ASSERT_EQ(ops.Close(fd), 0);

        // A new file in a synced directory survives with its synced bytes;
        // one whose directory was not synced afterwards vanishes.
        fd = ops.Open(fresh, O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_TRUE(util::WriteAll(ops, fd, "fresh", 5));
        ASSERT_EQ(ops.Sync(fd), 0);
        ASSERT_EQ(ops.Close(fd), 0);
        ASSERT_EQ(ops.Unlink(removed), 0);
        // One directory sync makes both the creation of fresh and the removal of removed durable.
        ASSERT_EQ(ops.SyncDirectory(dir.path()), 0);
        fd = ops.Open(unsynced, O_WRONLY | O_CREAT, 0666);
        // Syncing the file itself is not enough, because its directory entry is newer than the
        // last directory sync.
        ASSERT_EQ(ops.Sync(fd), 0);
        ASSERT_EQ(ops.Close(fd), 0);

        // A rename over a file, not made durable, is reversed.
        ASSERT_EQ(ops.Rename(fresh, kept), 0);
        ops.PowerCut();
    }
    // Reversing the rename has to restore two names: kept gets its old content back and fresh
    // exists again.
    EXPECT_EQ(ReadFile(kept), "kept");
    EXPECT_EQ(ReadFile(grown), "0123456789AB");
    EXPECT_EQ(ReadFile(cut), "0123456789");
    EXPECT_EQ(ReadFile(fresh), "fresh");
    EXPECT_FALSE(fs::exists(removed)) << "its removal was made durable";
    EXPECT_FALSE(fs::exists(unsynced));
}

TEST(FaultInjectingFileOpsTest, FailsChosenCalls)
{
    TempDir dir;
    const fs::path a = dir.path() / "a";
    FaultInjectingFileOps ops;
    util::ScopedFileOps use(ops);

    // Calls are counted per operation from here, so the open does not count and the second write
    // fails. The failure is used up by that call, which is why the third write succeeds.
    ops.FailCall(Op::WRITE, 2, ENOSPC);
    const int fd = ops.Open(a, O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ops.Write(fd, "1", 1), 1);
    EXPECT_EQ(ops.Write(fd, "2", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(ops.Write(fd, "3", 1), 1);
    EXPECT_EQ(ReadFile(a), "13") << "the failed call changed nothing";

    // From the crash point on every state-changing call fails; closing still works.
    ops.CrashAtCall(2);
    // The first of the two counted calls still works; the sync is the second and triggers the
    // crash.
    EXPECT_EQ(ops.Write(fd, "4", 1), 1);
    EXPECT_FALSE(ops.Crashed());
    EXPECT_EQ(ops.Sync(fd), -1);
    EXPECT_TRUE(ops.Crashed());
    EXPECT_EQ(ops.Rename(a, dir.path() / "b"), -1);
    EXPECT_EQ(ops.Close(fd), 0);
    EXPECT_TRUE(fs::exists(a));

    // This query reports failure by throwing, not by returning -1, and it can still be answered
    // after the crash.
    ops.FailCall(Op::AVAILABLE_SPACE, 1);
    EXPECT_THROW(ops.AvailableSpace(dir.path()), fs::filesystem_error);
    ops.SetAvailableSpace(123);
    EXPECT_EQ(ops.AvailableSpace(dir.path()), 123u);
}

TEST(FaultInjectingFileOpsTest, ScopedFileOpsRestoresThePrevious)
{
    // Kept as a reference so that the address can be compared once both scopes have ended.
    util::FileOps& real = util::CurrentFileOps();
    FaultInjectingFileOps outer, inner;
    {
        util::ScopedFileOps use_outer(outer);
        {
            util::ScopedFileOps use_inner(inner);
            EXPECT_EQ(&util::CurrentFileOps(), &inner);
        }
        EXPECT_EQ(&util::CurrentFileOps(), &outer);
    }
    EXPECT_EQ(&util::CurrentFileOps(), &real);
}

} // namespace

// The wrapper looks for the trigger on each query, so creating or removing the file takes effect
// at once, without reinstalling anything.
TEST(DiskFullTestFileOpsTest, FreeSpaceIsNoneWhileTheTriggerExists)
{
    TempDir dir;
    const fs::path trigger = dir.path() / "full";
    util::DiskFullTestFileOps ops(util::CurrentFileOps(), trigger);
    util::ScopedFileOps scoped(ops);
    const auto free_space = [&] { return util::CurrentFileOps().AvailableSpace(dir.path()); };
    // The test means something only if the disk has free space to begin with.
    ASSERT_GT(free_space(), 0u);

    std::fclose(std::fopen(fs::PathToString(trigger).c_str(), "w"));
    EXPECT_EQ(free_space(), 0u);
    // Asking for zero further bytes still fails, since the check wants some space left over.
    EXPECT_FALSE(HasEnoughDiskSpace(dir.path(), 0));

    fs::remove(trigger);
    EXPECT_GT(free_space(), 0u);
}
