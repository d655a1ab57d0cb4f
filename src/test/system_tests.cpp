/*
 * Runs the process helpers against the real system: commands go through the shell and are judged
 * by the files they write or the log, and environment and processor masks are changed and their
 * effect read back. Version, constant and warning tests mostly compare exact strings. Some of what
 * is touched belongs to the whole process, so the tests put it back, by hand for the locale and
 * through a fixture for the warnings.
 */
#include <util/system.h>

#include <clientversion.h>
#include <test/util/files.h>
#include <test/util/state_guards.h>
#include <test/util/tempdir.h>
#include <tinyformat.h>
#include <util/constants.h>
#include <util/time.h>
#include <util/translation.h>
#include <warnings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

TEST(ShellTest, QuoteForShell)
{
    EXPECT_EQ(QuoteForShell(""), "''");
    // A single quote cannot be escaped inside single quotes, so the string is closed, the quote
    // added in double quotes, and the string opened again: 'it' then "'" then 's', which is 4 + 3
    // + 3 = 10 characters.
    EXPECT_EQ(QuoteForShell("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(QuoteForShell("it's").size(), 10U);
    EXPECT_EQ(QuoteForShell("a b$c"), "'a b$c'");
}

TEST(ShellTest, SubstitutedValuesCannotChangeTheCommand)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    const fs::path pwned = dir.path() / "pwned";
    // The value tries to close the quotes and run touch, then adds both forms of command
    // substitution and a double quote. printf '%s' writes its argument with no newline, so the
    // file matches only if the shell saw one plain word.
    const std::string hostile = "w'; touch " + fs::PathToString(pwned) + "; echo '$(id)`id`\"";
    const std::string command =
        SubstituteCommandValue("printf '%s' %w > " + fs::PathToString(out), "%w", hostile);
    runCommand(command);
    EXPECT_EQ(ReadFile(out), hostile);
    EXPECT_FALSE(fs::exists(pwned));

    EXPECT_EQ(SubstituteCommandValue("a %s b %s", "%s", "x"), "a 'x' b 'x'");
    EXPECT_EQ(SubstituteCommandValue("a %s", "%s", "%s"), "a '%s'") << "replacement text is not scanned again";
}

TEST(ShellTest, RunCommandLogsFailure)
{
    LogCapture log;
    runCommand("");
    EXPECT_TRUE(log.Lines().empty());
    runCommand("exit 1");
    // On POSIX system() returns a wait status with the exit code in its second byte, so exit code
    // 1 shows as 1 * 256 = 256.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"runCommand error: system(exit 1) returned 256\n"});
}

#ifndef WIN32
// A notification command runs with the standard descriptors only: a copy of any other (a wallet file's, whose
// flock() the node may let go of while the command starts) would keep that lock held.
TEST(ShellTest, CommandInheritsNoDescriptorBeyondTheStandardOnes)
{
    TempDir dir;
    const fs::path out = dir.path() / "out";
    // Opened without O_CLOEXEC, so a started program would inherit it unless runCommand takes care
    // of that.
    const int held = ::open(fs::PathToString(dir.path() / "held").c_str(), O_RDWR | O_CREAT, 0600);
    // Below 3 it would be a standard descriptor, which the command is meant to keep.
    ASSERT_GE(held, 3);
    runCommand(strprintf("if [ -e /proc/$$/fd/%d ]; then echo inherited; else echo closed; fi > %s", held,
                         QuoteForShell(fs::PathToString(out))));
    ::close(held);
    EXPECT_EQ(ReadFile(out), "closed\n");
}
#endif

TEST(ProcessTest, ReportException)
{
    LogCapture log;
    testing::internal::CaptureStderr();
    ReportExceptionAndContinue(nullptr, "net");
    const std::string frame = "\n\n************************\nUNKNOWN EXCEPTION       \nvorn in net       \n\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), frame);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{frame});

    const std::runtime_error e("boom");
    testing::internal::CaptureStderr();
    ReportExceptionAndContinue(&e, "loadblk");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\n************************\nEXCEPTION: " + std::string(typeid(e).name()) +
                  "       \nboom       \nvorn in loadblk       \n\n");
}

TEST(ProcessTest, InvalidLocaleFallsBack)
{
    const char* saved = std::getenv("LC_ALL");
    // Copied now because a later setenv may invalidate the pointer. After that the pointer serves
    // only to tell an unset variable from an empty one.
    const std::string saved_value = saved ? saved : "";
    setenv("LC_ALL", "xx_NOT.A-LOCALE", 1);
    PrepareProcessEnvironment();
    EXPECT_STREQ(std::getenv("LC_ALL"), "C.UTF-8");
    if (saved) {
        setenv("LC_ALL", saved_value.c_str(), 1);
    } else {
        unsetenv("LC_ALL");
    }
}

TEST(ProcessTest, CopyrightLines)
{
    const std::string lines = FormatCopyrightLines("Copyright (C) 2026 ");
    EXPECT_EQ(lines, "Copyright (C) 2026 The Vorn Core developers\n"
                     "Copyright (C) 2019-2024 The Zurer Project developers\n"
                     "Copyright (C) 2016-2019 The MWEB Project developers");
}

TEST(ProcessTest, Misc)
{
    EXPECT_TRUE(StartNetworkStack());
    EXPECT_GT(CountCpuCores(), 0);
    EXPECT_GT(GetProcessStartTime(), 1600000000);
    EXPECT_LE(GetProcessStartTime(), GetTime());
    LowerThreadPriorityBatch(); // must not fail the caller either way
}

#if defined(__linux__)
/** Runs CountCpuCores() on a thread allowed only the given processors. */
int CountCoresPinnedTo(const std::vector<int>& cpus)
{
    int count = -1;
    // The mask is set on a separate thread so that the caller keeps its own. The join must come
    // before count is read, and count stays -1 if the mask could not be set.
    std::thread worker([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : cpus) CPU_SET(cpu, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0) count = CountCpuCores();
    });
    worker.join();
    return count;
}

TEST(ProcessTest, CoresFollowTheAffinityMask)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    EXPECT_EQ(CountCpuCores(), CPU_COUNT(&allowed));
    EXPECT_LE(CountCpuCores(), static_cast<int>(std::thread::hardware_concurrency()));

    // Allowed processor numbers need not start at 0 or be consecutive; they may be 2 and 5. The
    // pinned sets are therefore taken from this list.
    std::vector<int> mine;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) mine.push_back(cpu);
    }
    // Subsets of what this process may use: one processor, and the first two.
    EXPECT_EQ(CountCoresPinnedTo({mine.front()}), 1);
    if (mine.size() >= 2) {
        EXPECT_EQ(CountCoresPinnedTo({mine[0], mine[1]}), 2);
    }
    // Narrowing a thread's mask leaves the caller's alone.
    EXPECT_EQ(CountCpuCores(), CPU_COUNT(&allowed));
}
#endif

TEST(ClientVersionTest, UserAgent)
{
    // The lower parts take two decimal digits each, so 1020300 is 1, 02, 03, 00. The last part is
    // printed only when it is not zero.
    EXPECT_EQ(FormatUserAgent("N", 1020300, {}), "/N:1.2.3/");
    EXPECT_EQ(FormatUserAgent("N", 1020301, {}), "/N:1.2.3.1/");
    EXPECT_EQ(FormatUserAgent("N", 1020304, {"c1", "c2"}), "/N:1.2.3.4(c1; c2)/");
    EXPECT_EQ(FormatUserAgent("N", 1020300, {"c"}), "/N:1.2.3(c)/");
    EXPECT_EQ(FormatUserAgent(g_client_name, 210000, {}), "/VornCore:0.21.0/");
    EXPECT_EQ(FullVersionText(), g_client_build);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; what follows the g is left open.
    EXPECT_EQ(g_client_build.rfind("v0.1.0.0-g", 0), 0U) << g_client_build;
    EXPECT_TRUE(CheckMemoryCopySanity());
    EXPECT_TRUE(CheckStandardLibrarySanity());
}

TEST(ConstantsTest, WalletFlagNames)
{
    std::vector<std::pair<std::string, uint64_t>> walked(WALLET_FLAG_NAMES.begin(), WALLET_FLAG_NAMES.end());
    const std::vector<std::pair<std::string, uint64_t>> expected{
        {"avoid_reuse", 1ULL},
        {"blank", 1ULL << 33},
        {"descriptor_wallet", 1ULL << 34},
        {"disable_private_keys", 1ULL << 32},
        {"key_origin_metadata", 1ULL << 1},
    };
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(WALLET_FLAG_NAMES.count("Blank"), 0U);
    EXPECT_EQ(CURRENCY_TICKER, "VN");
    EXPECT_EQ(CURRENCY_SMALLEST_UNIT, "tov");
    EXPECT_EQ(UI_PLATFORM_DEFAULT, "other");
}

class WarningsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        SetGeneralWarning(bilingual_str{});
        SetForkWarningFlag(false);
        SetInvalidChainWarningFlag(false);
    }
};

TEST_F(WarningsTest, Table)
{
    const std::string fork = "Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.";
    const std::string invalid = "Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.";
    struct Case {
        const char* general;
        bool fork;
        bool invalid;
        std::string concise;
        std::string verbose;
    };
    // The short form gives one message: the fork warning wins over the invalid chain, and either
    // replaces the general text. The long form puts the general text first and the chain message
    // after the separator; with both flags set it still shows only the fork.
    const Case cases[] = {
        {"", false, false, "", ""},
        {"X", false, false, "X", "X"},
        {"X", true, false, fork, "X<hr />" + fork},
        {"", true, true, fork, fork},
        {"", false, true, invalid, invalid},
        {"X", false, true, invalid, "X<hr />" + invalid},
    };
    for (const Case& c : cases) {
        SetGeneralWarning(PlainBilingual(c.general));
        SetForkWarningFlag(c.fork);
        SetInvalidChainWarningFlag(c.invalid);
        EXPECT_EQ(CollectWarnings(false).original, c.concise);
        EXPECT_EQ(CollectWarnings(true).original, c.verbose);
        EXPECT_EQ(CollectWarnings(true).translated, c.verbose);
        EXPECT_EQ(GetForkWarningFlag(), c.fork);
    }
}

TEST_F(WarningsTest, TranslatedPartsShareTheUntranslatedSeparator)
{
    SetGeneralWarning(bilingual_str{"X", "TX"});
    SetForkWarningFlag(true);
    bilingual_str verbose, concise;
    {
        // Collected while the translator is in place, because the fork message is translated at
        // that point, not when the flag is set above. The general text brings its own translation,
        // TX, and so gets no T: mark; neither does the separator.
        TranslationGuard translate([](const char* s) { return std::string("T:") + s; });
        verbose = CollectWarnings(true);
        concise = CollectWarnings(false);
    }

    const std::string fork = "Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.";
    EXPECT_EQ(verbose.original, "X<hr />" + fork);
    EXPECT_EQ(verbose.translated, "TX<hr />T:" + fork);
    EXPECT_EQ(concise.original, fork);
    EXPECT_EQ(concise.translated, "T:" + fork);
}

} // namespace
