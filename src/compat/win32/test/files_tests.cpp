// Files, paths, the directory lock, the folders and the UTF-8 command line.
#include <compat/win32/system.h>
#include <compat/win32/test/failing_fileops.h>
#include <compat/win32/test/win_test_util.h>
#include <compat/win32/text.h>
#include <fs.h>
#include <test/util/tempdir.h>
#include <util/fileops.h>
#include <util/fs_helpers.h>

#include <shlobj.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Greek, a currency sign and a character outside the basic plane (a
// surrogate pair in UTF-16), in UTF-8 and UTF-16.
const std::string NON_ASCII_UTF8 = "\xce\xa9mega \xe2\x82\xac \xf0\x9d\x84\x9e";
const std::wstring NON_ASCII_WIDE = L"\u03a9mega \u20ac \U0001D11E";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

/** The first bytes of a file. */
std::string ReadHead(const fs::path& path, size_t count)
{
    std::string bytes(count, '\0');
    std::FILE* file = fsbridge::OpenPathFile(path, "rb");
    if (!file) return {};
    bytes.resize(std::fread(bytes.data(), 1, count, file));
    std::fclose(file);
    return bytes;
}

/** The system's text for a Win32 error code, as WindowsErrorText gives it. */
std::string SystemText(DWORD error)
{
    SetLastError(error);
    return WindowsErrorText();
}

// Child: arguments <hex of the expected UTF-8 argument> <the argument>; the
// argument names a file that must hold "marker".
int CommandLineChild()
{
    Utf8CommandLine command_line;
    if (!command_line.Error().empty() || command_line.Count() != 4) return 10;
    const std::string expected = Unhex(command_line.Args()[2]);
    const std::string arg = command_line.Args()[3];
    if (arg != expected) return 11;
    std::FILE* file = fsbridge::OpenPathFile(fs::PathFromString(arg), "rb");
    if (!file) return 12;
    char buf[16] = {0};
    const size_t n = std::fread(buf, 1, sizeof(buf), file);
    std::fclose(file);
    return std::string(buf, n) == "marker" ? 0 : 13;
}
const ChildModeRegistration command_line_child{"cmdline", CommandLineChild};

TEST(Utf8CommandLineTest, SplitsIntoUtf8Arguments)
{
    struct Case {
        std::wstring command_line;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {L"prog.exe -a -b=1", {"prog.exe", "-a", "-b=1"}},
        {L"\"C:\\Program Files\\v.exe\" \"-datadir=C:\\a b\" x", {"C:\\Program Files\\v.exe", "-datadir=C:\\a b", "x"}},
        {L"v.exe -datadir=" + NON_ASCII_WIDE.substr(0, 5) + L" \"" + NON_ASCII_WIDE + L"\"",
         {"v.exe", "-datadir=" + NON_ASCII_UTF8.substr(0, 6), NON_ASCII_UTF8}},
    };
    for (const Case& c : cases) {
        Utf8CommandLine command_line(c.command_line.c_str());
        EXPECT_EQ(command_line.Error(), "");
        ASSERT_EQ(command_line.Count(), static_cast<int>(c.args.size()));
        for (size_t i = 0; i < c.args.size(); ++i) EXPECT_EQ(command_line.Args()[i], c.args[i]);
        EXPECT_EQ(command_line.Args()[c.args.size()], nullptr);
    }

    // Half of a surrogate pair has no UTF-8 form: no arguments, and why.
    const std::wstring broken = L"v.exe -x a\xD834";
    Utf8CommandLine command_line(broken.c_str());
    EXPECT_EQ(command_line.Error(), "Command-line argument 2 is not valid UTF-16");
    EXPECT_EQ(command_line.Count(), 0);
    EXPECT_EQ(command_line.Args()[0], nullptr);
}

TEST(Utf8CommandLineTest, ChildGetsNonAsciiArgumentsAsUtf8AndOpensThatFile)
{
    TempDir dir;
    const fs::path file = dir.path() / NON_ASCII_WIDE;
    WriteFile(file, "marker");
    const std::wstring arg = file.wstring();
    EXPECT_EQ(RunChild("cmdline", {Utf8ToWide(Hex(fs::PathToString(file))), arg}), 0U);
}

TEST(PathTextTest, NarrowTextIsUtf8)
{
    const fs::path from_text = fs::PathFromString(NON_ASCII_UTF8);
    EXPECT_EQ(from_text.wstring(), NON_ASCII_WIDE);
    EXPECT_EQ(fs::PathToString(fs::path(NON_ASCII_WIDE)), NON_ASCII_UTF8);

    TempDir dir;
    WriteFile(dir.path() / NON_ASCII_WIDE, "x");
    EXPECT_TRUE(fs::exists(dir.path() / NON_ASCII_UTF8)) << "joined as text";
    fs::path concatenated = dir.path() / "a";
    concatenated += NON_ASCII_UTF8;
    EXPECT_EQ(concatenated.filename().wstring(), L"a" + NON_ASCII_WIDE);
}

TEST(OpenModeTest, ModeTexts)
{
    using std::ios_base;
    const ios_base::openmode in = ios_base::in, out = ios_base::out, app = ios_base::app, b = ios_base::binary,
                             trunc = ios_base::trunc, ate = ios_base::ate;
    const std::vector<std::pair<ios_base::openmode, std::string>> cases = {
        {app, "a"}, {out | app, "a"}, {b | app, "ab"}, {out | b | app, "ab"},
        {in, "r"}, {in | app, "a+"}, {in | out | app, "a+"}, {in | b, "rb"},
        {in | b | app, "a+b"}, {in | out | b | app, "a+b"}, {out, "w"}, {out | trunc, "w"},
        {out | b, "wb"}, {out | trunc | b, "wb"}, {in | out, "r+"}, {in | out | b, "r+b"},
        {in | out | trunc, "w+"}, {in | out | trunc | b, "w+b"},
        // ate is ignored
        {in | ate, "r"}, {out | b | ate, "wb"},
        // outside the table
        {trunc, ""}, {in | trunc, ""}, {b, ""}, {ios_base::openmode{}, ""}, {out | trunc | app, ""},
    };
    for (const auto& [mode, text] : cases) EXPECT_EQ(fsbridge::OpenModeString(mode), text) << int(mode);
}

TEST(FileStreamTest, OpenReadWriteByUtf8Path)
{
    TempDir dir;
    const fs::path file = dir.path() / NON_ASCII_UTF8;
    {
        fsbridge::ofstream out(file, std::ios_base::binary);
        ASSERT_TRUE(out.is_open());
        out << "first line\n" << 42;
    }
    {
        fsbridge::ofstream out(file, std::ios_base::app);
        out << "+";
    }
    EXPECT_EQ(ReadFile(file), "first line\n42+");

    // in+ate: read mode "r", positioned at the end.
    fsbridge::ifstream at_end(file, std::ios_base::in | std::ios_base::ate);
    ASSERT_TRUE(at_end.is_open());
    EXPECT_EQ(at_end.tellg(), std::streampos(14));
    EXPECT_EQ(at_end.get(), std::char_traits<char>::eof());

    fsbridge::ifstream in;
    in.open(file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "first line");
    in.close();
    EXPECT_FALSE(in.is_open());

    // A mode outside the table opens nothing and creates nothing.
    const fs::path absent = dir.path() / "absent";
    fsbridge::ifstream truncating(absent, std::ios_base::trunc);
    EXPECT_FALSE(truncating.is_open());
    EXPECT_TRUE(truncating.fail());
    EXPECT_FALSE(fs::exists(absent));
    fsbridge::ifstream missing(absent);
    EXPECT_FALSE(missing.is_open());
}

class DirectoryLockTest : public ::testing::Test
{
protected:
    TempDir dir;
    void TearDown() override { DropAllDirectoryLocks(); }
};

TEST_F(DirectoryLockTest, MissingFileFailsInConstruction)
{
    fsbridge::DirectoryLock lock(dir.path() / "absent");
    EXPECT_EQ(lock.Reason(), SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(lock.TryAcquire());
    EXPECT_EQ(lock.Reason(), SystemText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(fs::exists(dir.path() / "absent")) << "opened, never created";
}

TEST_F(DirectoryLockTest, HeldByAnotherObject)
{
    const fs::path file = dir.path() / ".lock";
    WriteFile(file, "");
    auto first = std::make_unique<fsbridge::DirectoryLock>(file);
    ASSERT_TRUE(first->TryAcquire());
    {
        fsbridge::DirectoryLock second(file);
        EXPECT_EQ(second.Reason(), "") << "opening is shared";
        EXPECT_FALSE(second.TryAcquire());
        EXPECT_EQ(second.Reason(), SystemText(ERROR_LOCK_VIOLATION));
    }
    first.reset(); // closing the handle releases the lock
    fsbridge::DirectoryLock third(file);
    EXPECT_TRUE(third.TryAcquire());
}

// Child: takes the lock on the directory of its argument, says '1' (or '0'),
// waits for a byte, drops the lock, says '2', waits for a byte.
int LockingChild()
{
    Utf8CommandLine command_line;
    if (command_line.Count() != 3) return 10;
    const fs::path dir = fs::PathFromString(command_line.Args()[2]);
    std::putchar(TakeDirectoryLock(dir, ".lock") ? '1' : '0');
    std::fflush(stdout);
    std::getchar();
    DropDirectoryLock(dir, ".lock");
    std::putchar('2');
    std::fflush(stdout);
    std::getchar();
    return 0;
}
const ChildModeRegistration locking_child{"lock", LockingChild};

TEST_F(DirectoryLockTest, HeldByAnotherProcess)
{
    ChildProcess child("lock", {dir.path().wstring()});
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Read(), '1');

    {
        LogCapture log;
        EXPECT_FALSE(TakeDirectoryLock(dir.path(), ".lock", /*probe_only=*/true));
        EXPECT_FALSE(TakeDirectoryLock(dir.path(), ".lock"));
        const std::string line = "ERROR: Error while attempting to lock directory " + fs::PathToString(dir.path()) + ": " +
                                 SystemText(ERROR_LOCK_VIOLATION) + "\n";
        EXPECT_EQ(log.Lines(), std::vector<std::string>(2, line));
    }

    child.Write('x');
    ASSERT_EQ(child.Read(), '2');
    EXPECT_TRUE(TakeDirectoryLock(dir.path(), ".lock"));
    child.Write('x');
    EXPECT_EQ(child.Wait(), 0U);

    // Now the child is refused while this process holds it.
    ChildProcess refused("lock", {dir.path().wstring()});
    EXPECT_EQ(refused.Read(), '0');
    refused.Write('x');
    refused.Read();
    refused.Write('x');
}

TEST(FileUtilTest, RenameShortenCommit)
{
    TempDir dir;
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / NON_ASCII_UTF8;

    std::FILE* f = fsbridge::OpenPathFile(a, "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello world", f);
    EXPECT_TRUE(FileCommit(f));
    EXPECT_TRUE(ShortenFile(f, 5));
    std::fclose(f);
    EXPECT_EQ(ReadFile(a), "hello");

    WriteFile(b, "old");
    EXPECT_TRUE(ReplaceFileByRename(a, b)) << "an existing file is replaced";
    EXPECT_EQ(ReadFile(b), "hello");
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(ReplaceFileByRename(a, b)) << "missing source";
    EXPECT_EQ(ReadFile(b), "hello");
}

TEST(FileUtilTest, FileCommitReportsTheSystemError)
{
    TempDir dir;
    FailingFileOps ops;
    util::ScopedFileOps use(ops);
    std::FILE* f = fsbridge::OpenPathFile(dir.path() / "f", "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("data", f);
    {
        LogCapture log;
        ops.FailCall(FailingFileOps::Op::DATA_SYNC, 1);
        EXPECT_FALSE(FileCommit(f));
        EXPECT_EQ(log.Lines(), std::vector<std::string>{"FileCommit: FlushFileBuffers failed: " + std::to_string(ERROR_DISK_FULL) + "\n"});
    }
    EXPECT_TRUE(FileCommit(f));
    std::fclose(f);
    EXPECT_EQ(ReadFile(dir.path() / "f"), "data");
}

TEST(FileUtilTest, ReserveFileRangeSetsTheLength)
{
    TempDir dir;
    const fs::path path = dir.path() / "blk00000.dat";
    std::FILE* f = fsbridge::OpenPathFile(path, "wb+");
    ASSERT_NE(f, nullptr);
    std::fputs("head", f);
    std::fflush(f);
    // Sparse, so that 5 GiB cost no disk space where the file system allows it.
    DWORD returned = 0;
    DeviceIoControl(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f))), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0,
                    &returned, nullptr);

    // Beyond 4 GiB: offset + length is computed in 64 bits.
    ReserveFileRange(f, 0xFFFFFFFFU, 0x40000001U);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(path), uint64_t{5} << 30);
    EXPECT_EQ(ReadHead(path, 4), "head");

    // Below the length: the file is cut to offset + length.
    f = fsbridge::OpenPathFile(path, "rb+");
    ASSERT_NE(f, nullptr);
    ReserveFileRange(f, 2, 1000);
    std::fclose(f);
    EXPECT_EQ(fs::file_size(path), 1002U);
    EXPECT_EQ(ReadHead(path, 4), "head");
}

TEST(FolderTest, DataDirectoryInApplicationData)
{
    const fs::path app_data = KnownFolderPath(CSIDL_APPDATA);
    ASSERT_FALSE(app_data.empty());
    EXPECT_TRUE(fs::is_directory(app_data));
    const std::wstring text = app_data.wstring();
    EXPECT_EQ(text.substr(text.size() - 15), L"AppData\\Roaming") << fs::PathToString(app_data);
    EXPECT_EQ(DefaultDataDirectory(), app_data / "Vorn");

    LogCapture log;
    EXPECT_EQ(KnownFolderPath(0x7FFF), fs::path()) << "no such folder";
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"SHGetSpecialFolderPathW() failed, could not obtain requested path.\n"});
}

TEST(TextTest, ConversionsAndErrorTexts)
{
    EXPECT_EQ(Utf8ToWide(NON_ASCII_UTF8), NON_ASCII_WIDE);
    EXPECT_EQ(WideToUtf8(NON_ASCII_WIDE), NON_ASCII_UTF8);
    EXPECT_THROW(Utf8ToWide("\xc3"), std::range_error) << "truncated sequence";
    EXPECT_THROW(Utf8ToWide("\xed\xa0\x80"), std::range_error) << "encoded surrogate";
    EXPECT_THROW(WideToUtf8(std::wstring(1, wchar_t(0xDC00))), std::range_error);
    EXPECT_THROW(fsbridge::OpenPathFile("x", "r\xff"), std::range_error);

    // Paths in a filesystem error's message are UTF-8 already and stay so;
    // a message in the ANSI code page comes out as UTF-8.
    const fs::filesystem_error with_path("cannot open", fs::path(NON_ASCII_WIDE),
                                         std::make_error_code(std::errc::no_such_file_or_directory));
    const std::string text = fsbridge::FilesystemErrorText(with_path);
    EXPECT_NE(text.find(NON_ASCII_UTF8), std::string::npos) << text;
    const fs::filesystem_error ansi("\xe9" "chec", std::make_error_code(std::errc::io_error));
    const std::string converted = fsbridge::FilesystemErrorText(ansi);
    EXPECT_NO_THROW(Utf8ToWide(converted)) << "valid UTF-8";
    EXPECT_NE(converted.find("chec"), std::string::npos);
}

} // namespace
