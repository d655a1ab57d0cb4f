#include <wallet/bdbverify.h>

#include <logging.h>
#include <tinyformat.h>
#include <util/system.h>

#include <db_cxx.h>

#include <fs.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#ifndef WIN32
#include <poll.h>
#include <spawn.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifndef WIN32
extern char** environ;
#endif

namespace wallet {

namespace {

//! What a forked child runs over the file instead of a verifier process: a test's stand-in, or nothing.
std::atomic<DataFileVerifier> g_data_file_verifier{nullptr};
//! The node's stop request, polled while a check runs.
std::atomic<bool (*)()> g_check_interrupt{nullptr};
//! Set by RunDataFileCheckEntry: the running program's main has the verifier entry.
std::atomic<bool> g_entry_in_main{false};

int LibraryVerify(const std::string& path, std::FILE* log)
{
    Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
    if (log) db.set_errfile(log);
    return db.verify(path.c_str(), nullptr, nullptr, 0);
}

//! Verifier results that say nothing of the file: the machine lacked what the walk needed.
bool IsResourceError(int code)
{
    return code == ENOMEM || code == EAGAIN || code == EMFILE || code == ENFILE || code == ENOSPC || code == EINTR;
}

DataFileCheck VerdictOf(int ret)
{
    if (ret == 0) return {DataFileVerdict::Sound, ""};
    if (ret > 0 && IsResourceError(ret)) {
        return {DataFileVerdict::Unchecked, strprintf("the verifier failed: %s", std::error_code(ret, std::generic_category()).message())};
    }
    return {DataFileVerdict::Damaged, strprintf("the verifier found damage (%d)", ret)};
}

bool Interrupted()
{
    const auto interrupted = g_check_interrupt.load();
    return interrupted && interrupted();
}

const char* const STOPPED_REASON = "the node is stopping";

//! A verifier process's exit status for a resource error: this base plus the error number.
constexpr int EXIT_RESOURCE_BASE = 64;
//! A verifier process's exit status when standard input is no regular file.
constexpr int EXIT_NO_FILE = 2;

int ExitStatusOf(int ret)
{
    if (ret == 0) return 0;
    if (ret > 0 && ret < 128 && IsResourceError(ret)) return EXIT_RESOURCE_BASE + ret;
    return 1;
}

/**
 * Appends the verifier's output to the log, a bounded part of it: the first
 * lines, each cut to a bounded length, then one line with the count of the
 * lines left out. A crafted file can make the library write a line per page
 * of billions.
 */
class BoundedLog
{
public:
    explicit BoundedLog(const fs::path& path) : m_file(fsbridge::OpenPathFile(path, "a")) {}
    ~BoundedLog()
    {
        if (m_line_bytes > 0) EndLine();
        if (m_file && m_dropped > 0) {
            std::fprintf(m_file, "(%llu more lines of the verifier's output left out)\n", (unsigned long long)m_dropped);
        }
        if (m_file) std::fclose(m_file);
    }
    BoundedLog(const BoundedLog&) = delete;
    BoundedLog& operator=(const BoundedLog&) = delete;

    void Add(const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') {
                EndLine();
                continue;
            }
            if (m_lines < MAX_CHECK_LOG_LINES && m_line_bytes < MAX_CHECK_LOG_LINE_BYTES && m_file) std::fputc(data[i], m_file);
            ++m_line_bytes;
        }
        if (m_file) std::fflush(m_file);
    }

private:
    void EndLine()
    {
        if (m_lines < MAX_CHECK_LOG_LINES) {
            if (m_file) std::fputc('\n', m_file);
            ++m_lines;
        } else {
            ++m_dropped;
        }
        m_line_bytes = 0;
    }

    std::FILE* m_file;
    int m_lines{0};
    size_t m_line_bytes{0};
    unsigned long long m_dropped{0};
};

//! Runs a verifier in this process, its output bounded into the log.
int VerifyInProcess(DataFileVerifier verifier, const std::string& path, const fs::path& log_path)
{
    std::FILE* scratch = std::tmpfile();
    const int ret = verifier(path, scratch);
    if (scratch) {
        std::fflush(scratch);
        std::rewind(scratch);
        BoundedLog log(log_path);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), scratch)) > 0) log.Add(buffer, n);
        std::fclose(scratch);
    }
    return ret;
}

#ifndef WIN32
//! The scratch file the library's verifier grows with every page it walks, at most.
constexpr rlim_t MAX_SCRATCH_BYTES = rlim_t{1} << 30;

/** What a verifier process sets up before the walk. */
void PrepareVerifierProcess()
{
    // A crash leaves no core file with the wallet's keys in it.
    const struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // A file that claims billions of pages makes the library fill its scratch
    // file without end: past the limit a write fails and so does the walk.
    const struct rlimit scratch {MAX_SCRATCH_BYTES, MAX_SCRATCH_BYTES};
    ::setrlimit(RLIMIT_FSIZE, &scratch);
    std::signal(SIGXFSZ, SIG_IGN);
#ifdef __linux__
    // A node that is killed takes its check with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
}

/**
 * A fork of this process that walks the file, its findings to log_fd, and
 * ends with the verdict. Returns once the child has closed every descriptor it
 * inherited but its log (and standard input): it runs on in this program, and
 * would otherwise hold the flock()s of other threads' files for as long as it runs.
 */
pid_t ForkVerifier(const std::string& path, int log_fd) EXCLUSIVE_LOCKS_REQUIRED(g_child_start_mutex)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(log_fd, STDOUT_FILENO);
        ::dup2(log_fd, STDERR_FILENO);
        ::dup2(ready[1], 3);
        CloseInheritedDescriptors(4);
        const char done = 1;
        while (::write(3, &done, 1) < 0 && errno == EINTR) {
        }
        ::close(3);
        PrepareVerifierProcess();
        for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(sig, SIG_DFL);
        std::FILE* log = ::fdopen(STDOUT_FILENO, "w");
        const DataFileVerifier stand_in = g_data_file_verifier.load();
        const int ret = (stand_in ? stand_in : LibraryVerify)(path, log);
        if (log) std::fflush(log);
        ::_exit(ExitStatusOf(ret));
    }
    const int fork_error = errno;
    ::close(ready[1]);
    if (pid > 0) {
        // One byte once it has closed them, or the end of the pipe when it died first.
        char done;
        while (::read(ready[0], &done, 1) < 0 && errno == EINTR) {
        }
    }
    ::close(ready[0]);
    errno = fork_error;
    return pid;
}

/**
 * Starts the verifier over the file open at file_fd, its output to log_fd.
 * A fresh copy of the program, not a fork of this one: a forked child of a
 * process with many threads inherits the locks those threads held at the
 * fork (a sanitizer's allocator, say), and can wait on one for ever. Where
 * the program has no verifier entry or cannot be started (SpawnProgram), or
 * for a test's stand-in verifier, a fork runs the walk. Returns the child, or
 * -1 with errno set.
 */
pid_t StartVerifier(const std::string& path, int file_fd, int log_fd) EXCLUSIVE_LOCKS_REQUIRED(g_child_start_mutex)
{
    if (g_data_file_verifier.load() || !g_entry_in_main.load()) return ForkVerifier(path, log_fd);

    // Only the running program is known to verify and end: the file its name
    // leads to must be that program's own (not a newer one that has taken its
    // name, nor the tool a process runs under, as valgrind's), else a fork
    // does the walk.
    std::string program(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size() - 1);
    if (length <= 0) return ForkVerifier(path, log_fd);
    program.resize(size_t(length));
    struct stat named {}, running {};
    if (::stat(program.c_str(), &named) != 0 || ::stat("/proc/self/exe", &running) != 0 ||
        named.st_dev != running.st_dev || named.st_ino != running.st_ino) {
        return ForkVerifier(path, log_fd);
    }

    const pid_t pid = SpawnProgram(program, {DATA_FILE_CHECK_ARGUMENT}, file_fd, log_fd, log_fd);
    if (pid < 0) return ForkVerifier(path, log_fd);
    return pid;
}

void KillAndReap(pid_t pid, int& child_status)
{
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &child_status, 0) < 0 && errno == EINTR) {
    }
}

/** Reads what the pipe holds now into the log; false at its end. */
bool DrainPipe(int fd, BoundedLog& log)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n > 0) {
            log.Add(buffer, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

/** Runs one check in a child process; nothing when no child could be started. */
std::optional<DataFileCheck> CheckInChild(const std::string& path, const fs::path& error_log)
{
    const int file_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (file_fd < 0) {
        return DataFileCheck{DataFileVerdict::Unchecked, strprintf("cannot open the file: %s", std::error_code(errno, std::generic_category()).message())};
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        ::close(file_fd);
        return std::nullopt;
    }
    pid_t pid;
    int start_error;
    {
        LOCK(g_child_start_mutex);
        pid = StartVerifier(path, file_fd, pipe_fds[1]);
        start_error = errno;
    }
    ::close(file_fd);
    ::close(pipe_fds[1]);
    const int read_fd = pipe_fds[0];
    if (pid <= 0) {
        ::close(read_fd);
        errno = start_error;
        return std::nullopt;
    }
    ::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);

    // A verifier that loops on a damaged file must not hold the caller for
    // ever: past the limit it is killed and the file fails the verification.
    constexpr auto VERIFY_LIMIT = std::chrono::minutes{2};
    const auto deadline = std::chrono::steady_clock::now() + VERIFY_LIMIT;
    std::optional<DataFileCheck> ended_early;
    int child_status = 0;
    {
        BoundedLog log(error_log);
        bool pipe_open = true;
        for (;;) {
            if (pipe_open) {
                struct pollfd wait_for{read_fd, POLLIN, 0};
                ::poll(&wait_for, 1, 20);
                pipe_open = DrainPipe(read_fd, log);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds{5});
            }
            const pid_t done = ::waitpid(pid, &child_status, WNOHANG);
            if (done == pid) break;
            if (done < 0 && errno != EINTR) {
                ended_early = DataFileCheck{DataFileVerdict::Unchecked, strprintf("waiting for the verifier failed: %s", std::error_code(errno, std::generic_category()).message())};
                break;
            }
            if (Interrupted()) {
                KillAndReap(pid, child_status);
                ended_early = DataFileCheck{DataFileVerdict::Unchecked, STOPPED_REASON};
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                KillAndReap(pid, child_status);
                ended_early = DataFileCheck{DataFileVerdict::Damaged, strprintf("the verifier did not finish within %d s",
                                                                                 static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(VERIFY_LIMIT).count()))};
                break;
            }
        }
        // What the child wrote before it ended; a fork of another check may
        // still hold the pipe open, so only what is there now.
        if (pipe_open) DrainPipe(read_fd, log);
    }
    ::close(read_fd);
    if (ended_early) return ended_early;

    if (WIFEXITED(child_status)) {
        const int code = WEXITSTATUS(child_status);
        if (code == 0) return DataFileCheck{DataFileVerdict::Sound, ""};
        if (code > EXIT_RESOURCE_BASE) return VerdictOf(code - EXIT_RESOURCE_BASE);
        return DataFileCheck{DataFileVerdict::Damaged, "the verifier found damage"};
    }
    const int sig = WIFSIGNALED(child_status) ? WTERMSIG(child_status) : 0;
    // The verifier crashed walking the file: that is the file's doing. Any
    // other end (the system's out-of-memory killer, say) came from outside
    // and says nothing of the file.
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGABRT) {
        return DataFileCheck{DataFileVerdict::Damaged, strprintf("the verifier ended with signal %d", sig)};
    }
    return DataFileCheck{DataFileVerdict::Unchecked, strprintf("the verifier was ended from outside (signal %d)", sig)};
}
#endif

DataFileCheck CheckOnce(const fs::path& file_path, const fs::path& error_log)
{
    const std::string path_text = fs::PathToString(file_path);
#ifndef WIN32
    if (std::optional<DataFileCheck> check = CheckInChild(path_text, error_log)) return *check;
    LogFormatted("Verifying %s: cannot start a verifier process (%s); verifying in process\n", MaskLogField(path_text),
                 std::error_code(errno, std::generic_category()).message());
#endif
    const DataFileVerifier stand_in = g_data_file_verifier.load();
    return VerdictOf(VerifyInProcess(stand_in ? stand_in : LibraryVerify, path_text, error_log));
}

} // namespace

void SetDataFileVerifierForTesting(DataFileVerifier verifier) { g_data_file_verifier = verifier; }

void SetDataFileCheckInterrupt(bool (*interrupted)()) { g_check_interrupt = interrupted; }

namespace {

/**
 * What is wrong with the first page of a data file, read without the library:
 * a btree meta page whose page size the library accepts and whose page count
 * the file holds. A file that fails this is damaged whatever its other pages
 * hold; the library's walk of it would take minutes (a few bytes that claim
 * 2^32 pages before a hole) or crash. Empty when the page looks sound.
 */
std::string HeaderPageFault(const fs::path& file_path)
{
    std::ifstream file(file_path, std::ios::binary);
    unsigned char page[36];
    if (!file.read(reinterpret_cast<char*>(page), sizeof(page))) return "shorter than a header page";
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) return "its size cannot be read";

    const auto field = [&page](size_t offset, bool big_endian) {
        uint32_t value = 0;
        for (size_t i = 0; i < 4; ++i) {
            const uint32_t byte = page[offset + (big_endian ? i : 3 - i)];
            value = value << 8 | byte;
        }
        return value;
    };
    constexpr uint32_t BTREE_MAGIC = 0x00053162;
    bool big_endian = false;
    if (field(12, false) != BTREE_MAGIC) {
        big_endian = true;
        if (field(12, true) != BTREE_MAGIC) return "no btree header page";
    }
    const uint32_t page_size = field(20, big_endian);
    if (page_size < 512 || page_size > 65536 || (page_size & (page_size - 1)) != 0) {
        return strprintf("the header page gives the page size %u", page_size);
    }
    const uint64_t pages = uint64_t{field(32, big_endian)} + 1;
    if (uint64_t(size) < pages * page_size) {
        return strprintf("the header page counts %u pages of %u bytes, the file holds %d bytes", pages, page_size, int64_t(size));
    }
    return {};
}

} // namespace

DataFileCheck CheckDataFile(const fs::path& file_path, const fs::path& error_log)
{
    if (const std::string fault = HeaderPageFault(file_path); !fault.empty()) {
        LogFormatted("Verifying %s: %s\n", MaskLogField(fs::PathToString(file_path)), fault);
        return {DataFileVerdict::Damaged, fault};
    }
    // A check that could not run says nothing of the file: it is tried again
    // after a pause, in case what it lacked (memory, file handles) was passing.
    constexpr std::chrono::milliseconds PAUSES[]{std::chrono::milliseconds{200}, std::chrono::milliseconds{1000}};
    DataFileCheck check = CheckOnce(file_path, error_log);
    for (const auto pause : PAUSES) {
        if (check.verdict != DataFileVerdict::Unchecked || Interrupted()) break;
        LogFormatted("Verifying %s: %s; trying again\n", MaskLogField(fs::PathToString(file_path)), check.reason);
        std::this_thread::sleep_for(pause);
        if (Interrupted()) break;
        check = CheckOnce(file_path, error_log);
    }
    if (check.verdict == DataFileVerdict::Unchecked && Interrupted()) check.reason = STOPPED_REASON;
    if (check.verdict != DataFileVerdict::Sound) {
        LogFormatted("Verifying %s: %s\n", MaskLogField(fs::PathToString(file_path)), check.reason);
    }
    return check;
}

std::optional<int> RunDataFileCheckEntry(int argc, char* argv[])
{
    g_entry_in_main = true;
    if (argc != 2 || std::strcmp(argv[1], DATA_FILE_CHECK_ARGUMENT) != 0) return std::nullopt;
#ifdef WIN32
    return EXIT_NO_FILE;
#else
    PrepareVerifierProcess();
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: the data file to check must be open on standard input\n", DATA_FILE_CHECK_ARGUMENT);
        return EXIT_NO_FILE;
    }
    const int ret = LibraryVerify("/proc/self/fd/0", stdout);
    std::fflush(stdout);
    return ExitStatusOf(ret);
#endif
}

} // namespace wallet
