/*
 * Exercises directory locks, file helpers, atomic file writes, the open-file limit and
 * data-directory lookup against real files in temporary directories. Failures that a healthy disk
 * would not produce come from a fault-injecting double, installed for a scope through
 * util::ScopedFileOps. Lock tests need a second process, because taking a lock twice in one
 * process succeeds; a forked child answers over pipes. Locks, parsed options, the chosen chain,
 * HOME and the cached data directory are process-wide state, so fixtures and guards reset them
 * between tests.
 */
#include <fs.h>

#include <chainparamsbase.h>
#include <span.h>
#include <test/util/fault_fileops.h>
#include <test/util/files.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <util/fs_helpers.h>
#include <util/system.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

//! A child process that holds the lock on a directory until told to release it.
class LockingChild
{
public:
    // Forks a child that talks over two pipes, one byte at a time. It reports '1' or '0' for its
    // lock attempt, waits for a byte, drops the lock, reports '2', waits for a second byte and
    // exits. The parent therefore calls Read, Signal, Read, Signal, in that order.
    explicit LockingChild(const fs::path& dir)
    {
        int to_child[2], from_child[2];
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(from_child), 0);
        m_pid = fork();
        if (m_pid == 0) {
            // Each side closes the ends it does not use. If the child kept its copy of the write
            // end, its reads would never see end of file after the parent closes m_to.
            close(to_child[1]);
            close(from_child[0]);
            // fork copies the parent's memory, so a lock recorded there could pass for one the
            // child already owns and turn a refusal into '1'.
            DropAllDirectoryLocks(); // a fresh process holds none of the parent's locks
            char result = TakeDirectoryLock(dir, ".lock") ? '1' : '0';
            (void)!write(from_child[1], &result, 1);
            char cmd;
            (void)!read(to_child[0], &cmd, 1); // wait for the parent
            DropDirectoryLock(dir, ".lock");
            result = '2';
            (void)!write(from_child[1], &result, 1);
            (void)!read(to_child[0], &cmd, 1);
            // _exit keeps the child from returning into the test body, and skips exit handlers and
            // the flushing of stdio buffers copied from the parent.
            _exit(0);
        }
        close(to_child[0]);
        close(from_child[1]);
        m_to = to_child[1];
        m_from = from_child[0];
    }
    // Blocks until the child's next answer arrives. If the child has ended without one, the
    // expectation fails and 0 is returned, which matches none of the three answers.
    char Read()
    {
        char c = 0;
        EXPECT_EQ(read(m_from, &c, 1), 1);
        return c;
    }
    // The byte's value is ignored; its arrival is what counts. The first call makes the child
    // release the lock, the second lets it exit.
    void Signal()
    {
        const char c = 'x';
        EXPECT_EQ(write(m_to, &c, 1), 1);
    }
    // Both pipes close before the wait, so a child still blocked in read sees end of file and
    // ends. Without that order, a test leaving early through a failed ASSERT would hang in
    // waitpid.
    ~LockingChild()
    {
        close(m_to);
        close(m_from);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid;
    int m_to;
    int m_from;
};

// TearDown runs before the members are destroyed, so the locks are dropped while the temporary
// directory still exists.
class DirectoryLockTest : public ::testing::Test
{
protected:
    TempDir dir;
    void TearDown() override { DropAllDirectoryLocks(); }
};

// Acquiring through DirectoryLock does not create the file: a path that is absent fails with the
// system's ENOENT text as the reason.
TEST_F(DirectoryLockTest, MissingFile)
{
    fsbridge::DirectoryLock lock(dir.path() / "absent");
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_EQ(lock.Reason(), std::strerror(ENOENT));
}

TEST_F(DirectoryLockTest, HeldBySecondProcess)
{
    LockingChild child(dir.path());
    ASSERT_EQ(child.Read(), '1'); // the child holds the lock

    LogCapture log;
    // A probe must be refused just like a real attempt while another process holds the lock.
    EXPECT_FALSE(TakeDirectoryLock(dir.path(), ".lock", /*probe_only=*/true));
    EXPECT_FALSE(TakeDirectoryLock(dir.path(), ".lock"));
    ASSERT_FALSE(log.Lines().empty());
    const std::string prefix = "ERROR: Error while attempting to lock directory " + fs::PathToString(dir.path()) + ": ";
    // rfind with position 0 can match only at the start, so this is a prefix test. The reason
    // after the colon is left open.
    EXPECT_EQ(log.Lines().back().rfind(prefix, 0), 0U) << log.Lines().back();

    // Waiting for '2' orders the two processes: the attempt below starts only after the child has
    // dropped the lock, so it cannot race with the release.
    child.Signal();
    ASSERT_EQ(child.Read(), '2'); // released by the child
    EXPECT_TRUE(TakeDirectoryLock(dir.path(), ".lock"));
    child.Signal();
}

TEST_F(DirectoryLockTest, SecondProcessIsRefusedWhileWeHoldIt)
{
    ASSERT_TRUE(TakeDirectoryLock(dir.path(), ".lock"));
    EXPECT_TRUE(fs::exists(dir.path() / ".lock"));
    EXPECT_TRUE(TakeDirectoryLock(dir.path(), ".lock")) << "taking it again in one process succeeds";
    {
        LockingChild child(dir.path());
        EXPECT_EQ(child.Read(), '0');
        // A refused child goes through the same exchange as a successful one, so it still needs
        // both signals with a read between them.
        child.Signal();
        child.Read();
        child.Signal();
    }
    DropDirectoryLock(dir.path(), ".lock");
    LockingChild child(dir.path());
    EXPECT_EQ(child.Read(), '1') << "dropping the lock lets another process take it";
    child.Signal();
    child.Read();
    child.Signal();
}

// The probe reports that the lock is free but must not keep it; a lock left behind would make the
// child answer '0'.
TEST_F(DirectoryLockTest, ProbeLeavesNoLockBehind)
{
    ASSERT_TRUE(TakeDirectoryLock(dir.path(), ".lock", /*probe_only=*/true));
    LockingChild child(dir.path());
    EXPECT_EQ(child.Read(), '1');
    child.Signal();
    child.Read();
    child.Signal();
}

TEST(FileUtilTest, CommitRenameShortenReserve)
{
    TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";

    std::FILE* f = fsbridge::OpenPathFile(a, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello world", f);
    // The 11 bytes of "hello world" may still sit in the stdio buffer. Committing first puts them
    // in the file, so the cut to 5 applies to them and fclose has nothing left to write after it.
    EXPECT_TRUE(FileCommit(f));
    EXPECT_TRUE(ShortenFile(f, 5));
    std::fclose(f);
    EXPECT_EQ(ReadFile(a), "hello");

    std::ofstream(b) << "old";
    // The target already exists here, so this covers replacing its content "old" as well as the
    // source name disappearing.
    EXPECT_TRUE(ReplaceFileByRename(a, b));
    EXPECT_EQ(ReadFile(b), "hello");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(ReplaceFileByRename(a, b)) << "missing source";

    // Mode "rb+" allows writing without truncating; "wb" would lose the "hello" that is checked
    // after the reservation.
    f = fsbridge::OpenPathFile(b, "rb+");
    ASSERT_NE(f, nullptr);
    // Reserving past the end grows the file to offset plus length, 100000 + 70000 = 170000, and
    // leaves the existing bytes alone.
    ReserveFileRange(f, 100000, 70000);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(b), 170000U);
    EXPECT_EQ(ReadFile(b).substr(0, 5), "hello");

    // The size is capped by the second argument: 170000 bytes with a cap of 3 give 3, with a cap
    // of 1000000 give 170000. A missing file counts as 0 rather than as an error.
    EXPECT_EQ(FileSizeUpTo(b, 3), 3);
    EXPECT_EQ(FileSizeUpTo(b, 1000000), 170000);
    EXPECT_EQ(FileSizeUpTo(dir.path() / "missing", 3), 0);
}

// Opening /dev/full works and small writes stay in the stdio buffer; ENOSPC appears only when the
// buffer is flushed. This drives the flush branch of FileCommit without a double.
TEST(FileUtilTest, FileCommitReportsFlushFailure)
{
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "/dev/full is not available";
    std::FILE* f = fsbridge::OpenPathFile("/dev/full", "w");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    LogCapture log;
    EXPECT_FALSE(FileCommit(f));
    // Comparing the whole vector also requires that nothing else was logged.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"FileCommit: fflush failed: " + std::to_string(ENOSPC) + "\n"});
    std::fclose(f);
}

TEST(FileUtilTest, DirectoriesAndSpace)
{
    TempDir dir;
    const fs::path nested = dir.path() / "x" / "y";
    // The result tells whether something was created, so false on the second call means the path
    // was already there, not that the call failed.
    EXPECT_TRUE(CreateDirectoriesIfMissing(nested));
    EXPECT_FALSE(CreateDirectoriesIfMissing(nested));
    // The unnamed stream is destroyed at the end of the statement, which closes the file. A
    // regular file cannot be a parent directory, so asking for "file/sub" throws.
    std::ofstream(dir.path() / "file") << "x";
    EXPECT_THROW(CreateDirectoriesIfMissing(dir.path() / "file" / "sub"), fs::filesystem_error);

    EXPECT_TRUE(CanWriteToDirectory(dir.path()));
    // The two entries are "x" and "file"; a third would be a leftover from the write check.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2) << "probe removed";
    EXPECT_FALSE(CanWriteToDirectory(dir.path() / "missing"));

    const uint64_t available = fs::space(dir.path()).available;
    // Free space can change while the test runs, so the checks need a margin of 1 MiB (1 << 20
    // bytes) above the reserve.
    if (available > MIN_DISK_SPACE_RESERVE + (1 << 20)) {
        EXPECT_TRUE(HasEnoughDiskSpace(dir.path()));
        EXPECT_FALSE(HasEnoughDiskSpace(dir.path(), available)); // reserve + everything available
    }
}

// The helpers reach the disk through the file-operations seam, so a double
// can make each of them fail or fake the free space.
TEST(FileUtilTest, HelpersGoThroughTheSeam)
{
    TempDir dir;
    // The double is declared before the guard that refers to it: destruction runs in reverse
    // order, so the guard goes first.
    FaultInjectingFileOps ops;
    util::ScopedFileOps use(ops);
    using Op = FaultInjectingFileOps::Op;

    // Pins the boundary. One byte under the reserve is too little, exactly the reserve is enough
    // for a request of nothing, and one extra byte then needs reserve + 1 and fails.
    ops.SetAvailableSpace(MIN_DISK_SPACE_RESERVE - 1);
    EXPECT_FALSE(HasEnoughDiskSpace(dir.path()));
    ops.SetAvailableSpace(MIN_DISK_SPACE_RESERVE);
    EXPECT_TRUE(HasEnoughDiskSpace(dir.path()));
    EXPECT_FALSE(HasEnoughDiskSpace(dir.path(), 1));
    // An empty optional ends the faked figure, so the rest of the test no longer depends on it.
    ops.SetAvailableSpace(std::nullopt);

    const fs::path a = dir.path() / "a";
    std::FILE* f = ops.OpenStream(a, "wb+");
    ASSERT_NE(f, nullptr);
    std::fputs("hello world", f);
    {
        LogCapture log;
        // The count 1 selects the next call of that kind, and only that one: the same commit
        // succeeds when repeated below. With no error number given, the double reports EIO, as the
        // log line shows.
        ops.FailCall(Op::DATA_SYNC, 1);
        EXPECT_FALSE(FileCommit(f));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"FileCommit: fdatasync failed: " + std::to_string(EIO) + "\n"});
    }
    EXPECT_TRUE(FileCommit(f));
    // The failed cut must leave the stream usable, since the retry has to shorten the file to
    // "hello".
    ops.FailCall(Op::TRUNCATE, 1);
    EXPECT_FALSE(ShortenFile(f, 5));
    EXPECT_TRUE(ShortenFile(f, 5));

    // Without allocation support the range is filled with zeros from the offset.
    ops.FailCall(Op::ALLOCATE, 1, EOPNOTSUPP);
    ReserveFileRange(f, 10, 70000);
    std::fclose(f);
    // The file held 5 bytes and the filling started at offset 10, so bytes 5 to 9 are a gap that
    // reads as zeros. In total 5 + 5 + 70000 = 70010 bytes.
    EXPECT_EQ(ReadFile(a), std::string("hello") + std::string(5, '\0') + std::string(70000, '\0'));

    ops.FailCall(Op::RENAME, 1);
    EXPECT_FALSE(ReplaceFileByRename(a, dir.path() / "b"));
    EXPECT_TRUE(fs::exists(a));

    // A stream write that fails surfaces when the buffer is flushed.
    f = ops.OpenStream(a, "ab");
    ASSERT_NE(f, nullptr);
    std::fputs("more", f);
    // Armed after fputs, whose 4 bytes fit the buffer, so the first write to reach the double is
    // the flush inside FileCommit.
    ops.FailCall(Op::WRITE, 1, ENOSPC);
    {
        LogCapture log;
        EXPECT_FALSE(FileCommit(f));
    }
    std::fclose(f);
}

// Directory iteration has no fixed order, hence the sort. Comparing the full list with the
// expected names exposes a temporary file left behind.
std::vector<std::string> DirectoryNames(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
        // The sink returns false when a piece could not be written; && then skips the later pieces
        // and passes the failure on as the producer's result.
        const std::string a = "sec", b = "ond";
        return write(MakeUCharSpan(a)) && write(MakeUCharSpan(b));
    });
    EXPECT_TRUE(result) << result.error;
    EXPECT_EQ(ReadFile(target), "second");
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});

    // A stale file under the named temporary name is replaced, not appended to.
    WriteFile(dir.path() / "t.tmp", "stale stale stale");
    // The stale text is longer than "first", so a temporary file opened without truncation would
    // leave a visible tail in the target.
    ASSERT_TRUE(WriteFileAtomically(target, MakeUCharSpan(first), dir.path() / "t.tmp"));
    EXPECT_EQ(ReadFile(target), first);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});
}

TEST(AtomicWriteTest, FailuresKeepTheOldFile)
{
    TempDir dir;
    const fs::path target = dir.path() / "target.dat";
    const std::string old_text = "old", new_text = "new content";
    using Op = FaultInjectingFileOps::Op;
    // Pairs the operation made to fail with the step the result must name and the start of its
    // message. The directory case names the directory instead of the target.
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
        // Restoring the old content comes before the double is installed, so the injected fault
        // hits the atomic write and not this preparation.
        WriteFile(target, old_text);
        FaultInjectingFileOps ops;
        util::ScopedFileOps use(ops);
        ops.FailCall(c.op, 1, ENOSPC);
        const AtomicWriteResult result = WriteFileAtomically(target, MakeUCharSpan(new_text));
        EXPECT_FALSE(result);
        EXPECT_EQ(result.failed_step, c.step);
        EXPECT_EQ(result.error.substr(0, c.error_start.size()), c.error_start);
        // The message also has to carry the system's text for the injected error, so the cause is
        // not lost behind the step name.
        EXPECT_NE(result.error.find(std::strerror(ENOSPC)), std::string::npos) << result.error;
        // Only a failed directory sync comes after the new file is in place.
        EXPECT_EQ(ReadFile(target), c.step == AtomicWriteStep::SYNC_DIRECTORY ? new_text : old_text) << result.error;
        EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"}) << result.error;
    }

    WriteFile(target, old_text);
    // A producer that returns false is reported as a WRITE failure although no file operation
    // failed.
    const AtomicWriteResult abandoned = WriteFileAtomically(target, [](const FileByteSink&) { return false; });
    EXPECT_EQ(abandoned.failed_step, AtomicWriteStep::WRITE);
    // An exception from the producer reaches the caller unchanged, yet the temporary file is still
    // removed and the target untouched, as the two checks below confirm.
    EXPECT_THROW(WriteFileAtomically(target, [](const FileByteSink&) -> bool { throw std::runtime_error("producer"); }),
                 std::runtime_error);
    EXPECT_EQ(ReadFile(target), old_text);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});

    // A missing directory cannot hold the temporary file.
    const AtomicWriteResult missing = WriteFileAtomically(dir.path() / "none" / "x", MakeUCharSpan(new_text));
    EXPECT_EQ(missing.failed_step, AtomicWriteStep::CREATE);
}

TEST(AtomicWriteTest, NoReplaceAndKeptTemporaryFile)
{
    TempDir dir;
    const fs::path target = dir.path() / "target.dat";
    const fs::path temp = dir.path() / "target.dat.part";
    const std::string text = "content";
    const auto produce = [&](const FileByteSink& write) { return write(MakeUCharSpan(text)); };
    AtomicWriteOptions no_replace;
    no_replace.no_replace = true;

    // A free target is written as usual.
    ASSERT_TRUE(WriteFileAtomically(target, produce, temp, std::nullopt, no_replace));
    EXPECT_EQ(ReadFile(target), text);
    EXPECT_EQ(DirectoryNames(dir.path()), std::vector<std::string>{"target.dat"});

    // An existing target (a file or a directory) stays; the temporary file goes unless it is to be kept.
    const fs::path other = dir.path() / "other";
    fs::create_directories(other);
    // Four rounds: a file and a directory as the occupied target, each with the temporary file
    // discarded and then kept.
    for (const bool keep : {false, true}) {
        for (const fs::path& existing : {target, other}) {
            SCOPED_TRACE(fs::PathToString(existing) + (keep ? " kept" : ""));
            AtomicWriteOptions options = no_replace;
            options.keep_temp = keep;
            const std::string newer = "newer";
            const AtomicWriteResult result = WriteFileAtomically(
                existing, [&](const FileByteSink& write) { return write(MakeUCharSpan(newer)); }, temp, std::nullopt, options);
            // The refusal belongs to the RENAME step, after the content was written. That is why a
            // kept temporary file holds the complete new text.
            EXPECT_EQ(result.failed_step, AtomicWriteStep::RENAME);
            EXPECT_EQ(result.error_number, EEXIST) << result.error;
            EXPECT_EQ(ReadFile(target), text);
            EXPECT_TRUE(fs::is_directory(other));
            EXPECT_EQ(fs::exists(temp), keep);
            if (keep) {
                EXPECT_EQ(ReadFile(temp), newer);
            }
            // Clears the kept file for the next round. Where nothing was kept, fs::remove returns
            // false and does not throw.
            fs::remove(temp);
        }
    }

    // A producer that throws leaves its partial temporary file when asked to.
    AtomicWriteOptions keep;
    keep.keep_temp = true;
    const fs::path fresh = dir.path() / "fresh.dat";
    EXPECT_THROW(WriteFileAtomically(
                     fresh,
                     [&](const FileByteSink& write) -> bool {
                         // The piece written before the throw must be readable in the kept file,
                         // so it may not be lost in a buffer during unwinding.
                         write(MakeUCharSpan(text));
                         throw std::runtime_error("producer");
                     },
                     temp, std::nullopt, keep),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(ReadFile(temp), text);
}

TEST(FileUtilTest, RaiseOpenFileLimit)
{
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // A finite hard limit is needed to check the cap, and at least 64 keeps the request for 48
    // below it.
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 64) GTEST_SKIP() << "unusual hard limit";

    struct rlimit low = saved;
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again, so it stays as it was.
    low.rlim_cur = 32;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(RaiseOpenFileLimit(48), 48);
    EXPECT_EQ(RaiseOpenFileLimit(16), 48) << "never lowered";
    // Asks for one more than is allowed: with a hard limit of 4096 the request is 4097 and the
    // answer 4096.
    EXPECT_EQ(RaiseOpenFileLimit(static_cast<int>(std::min<rlim_t>(saved.rlim_max, 1 << 30)) + 1),
              static_cast<int>(std::min<rlim_t>(saved.rlim_max, 1 << 30))) << "capped by the hard limit";
    // The limit belongs to the whole process, so it is put back for the tests that follow.
    setrlimit(RLIMIT_NOFILE, &saved);
}

class DataDirTest : public ::testing::Test
{
protected:
    TempDir dir;
    std::string saved_home;
    // Tells an unset HOME from an empty one, so TearDown can restore either state exactly.
    bool had_home = false;
    OptionManagerGuard options;
    BaseChainParamsGuard chain{"main"};

    void SetUp() override
    {
        if (const char* home = std::getenv("HOME")) {
            had_home = true;
            saved_home = home;
        }
        // The options must be registered before Parse runs, since the tests pass them on the
        // command line.
        g_option_manager.AddArg("-datadir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
        g_option_manager.AddArg("-blocksdir=<dir>", "", ArgsManager::OPTION_ANY, OptionsCategory::General);
    }
    void TearDown() override
    {
        if (had_home) {
            setenv("HOME", saved_home.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }
    // Feeds a fresh command line to the global option manager, then clears the cached directories
    // so the next lookup uses the new options. The argv pointers refer to the strings in args,
    // which outlive the call. A failed ASSERT here leaves only this helper, not the calling test.
    void Parse(const std::vector<std::string>& args)
    {
        std::vector<const char*> argv{"vornd"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        std::string error;
        ASSERT_TRUE(g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) << error;
        ClearDataDirectoryCache();
    }
};

TEST_F(DataDirTest, DefaultUnderHome)
{
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(DefaultDataDirectory(), fs::path("/home/someone/.vorn"));
    // An empty HOME behaves like an unset one: both fall back to the root directory.
    setenv("HOME", "", 1);
    EXPECT_EQ(DefaultDataDirectory(), fs::path("/.vorn"));
    unsetenv("HOME");
    EXPECT_EQ(DefaultDataDirectory(), fs::path("/.vorn"));

    setenv("HOME", fs::PathToString(dir.path()).c_str(), 1);
    // With no -datadir given, the lookup creates the default directory together with its "wallets"
    // subdirectory.
    EXPECT_EQ(GetDataDirectory(false), dir.path() / ".vorn");
    EXPECT_TRUE(fs::is_directory(dir.path() / ".vorn" / "wallets"));
}

TEST_F(DataDirTest, TrailingSeparatorsAndDots)
{
    const std::string base = fs::PathToString(dir.path() / "data");
    // The directory has to exist first, because a -datadir that is missing yields an empty path.
    fs::create_directories(base);
    for (const char* suffix : {"/", "/.", "/./", "//"}) {
        Parse({"-datadir=" + base + suffix});
        EXPECT_EQ(fs::PathToString(GetDataDirectory(false)), base) << suffix;
    }
}

TEST_F(DataDirTest, WalletsCreatedOnlyOnFirstRun)
{
    Parse({"-datadir=" + fs::PathToString(dir.path())});
    ChooseBaseChainParams("regtest");
    EXPECT_EQ(GetDataDirectory(true), dir.path() / "regtest");
    EXPECT_TRUE(fs::is_directory(dir.path() / "regtest" / "wallets"));

    fs::remove(dir.path() / "regtest" / "wallets");
    // Without this the second lookup could be answered from the cache and never look at the disk.
    // The chain directory now exists, so this is no first run and "wallets" stays absent.
    ClearDataDirectoryCache();
    EXPECT_EQ(GetDataDirectory(true), dir.path() / "regtest");
    EXPECT_FALSE(fs::exists(dir.path() / "regtest" / "wallets"));
}

TEST_F(DataDirTest, ChainSubdirectoriesAndBlocks)
{
    struct Case {
        const char* chain;
        const char* subdir;
    };
    const Case cases[] = {{"main", ""}, {"test", "testnet4"}, {"signet", "signet"}, {"regtest", "regtest"}};
    for (const Case& c : cases) {
        Parse({"-datadir=" + fs::PathToString(dir.path())});
        ChooseBaseChainParams(c.chain);
        // Appending an empty name to a path would add a trailing separator and break the
        // comparison, so "main" uses the data directory itself. For "test" the expected path ends
        // in "testnet4".
        const fs::path expected = std::string(c.subdir).empty() ? dir.path() : dir.path() / c.subdir;
        EXPECT_EQ(GetDataDirectory(true), expected) << c.chain;
        EXPECT_EQ(GetDataDirectory(false), dir.path()) << c.chain;
        EXPECT_EQ(GetBlocksDirectory(), expected / "blocks") << c.chain;
        EXPECT_TRUE(fs::is_directory(expected / "blocks"));
        // Relative names resolve inside the chain's subdirectory and absolute ones pass through
        // unchanged, whereas the configuration file stays in the base directory for all four
        // chains.
        EXPECT_EQ(ResolvePathInDataDir("peers.dat"), expected / "peers.dat");
        EXPECT_EQ(ResolvePathInDataDir("/abs/peers.dat"), fs::path("/abs/peers.dat"));
        EXPECT_EQ(ConfigFilePath("vorn.conf"), dir.path() / "vorn.conf");
    }
}

TEST_F(DataDirTest, BlocksDirOption)
{
    TempDir blocks;
    ChooseBaseChainParams("regtest");
    Parse({"-datadir=" + fs::PathToString(dir.path()), "-blocksdir=" + fs::PathToString(blocks.path() / "later")});
    EXPECT_EQ(GetBlocksDirectory(), fs::path()) << "missing -blocksdir";
    // The cache is not cleared between the two lookups, so the second can succeed only if the
    // earlier empty result was not remembered.
    fs::create_directories(blocks.path() / "later");
    EXPECT_EQ(GetBlocksDirectory(), blocks.path() / "later" / "regtest" / "blocks") << "tried again";
}

TEST_F(DataDirTest, InvalidDataDir)
{
    Parse({"-datadir=" + fs::PathToString(dir.path() / "missing")});
    EXPECT_FALSE(DataDirOptionIsValid());
    EXPECT_EQ(GetDataDirectory(false), fs::path());
    // An explicitly named directory is never created by the lookup, unlike the default one under
    // HOME.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    // An empty value passes the validity check, although a path to a missing directory does not.
    Parse({"-datadir="});
    EXPECT_TRUE(DataDirOptionIsValid());
    Parse({"-datadir=" + fs::PathToString(dir.path())});
    EXPECT_TRUE(DataDirOptionIsValid());
}

} // namespace
