// Start-up of vorn-qt on a regtest data directory of 2,000 blocks until its
// main window is mapped, against vornd on the same directory until its log
// says "Done loading", alternating in one run. Counters: the two averages in
// seconds and their ratio (the target is at most 1.3). Needs an X display
// (run under xvfb-run) and xdotool; the programs are the build's.
#include <test/util/tempdir.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts each program as a child process with its output discarded, then polls for an outside sign
// that it is up: new text in the log for the daemon, a visible window title for the GUI. A first
// daemon mines the chain into a temporary directory, which every later start reuses. Each program
// is stopped and waited for before the next one starts, so no two run on that directory at once.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1 if it could not be started. The program is not looked up in PATH,
// so args[0] has to be a path.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {})
{
    // The extra settings replace those of the same name (this program runs offscreen).
    std::vector<std::string> env_text = extra_env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        // Compares names up to and including the '=': "QT_QPA_PLATFORM=xcb" drops an inherited
        // "QT_QPA_PLATFORM=offscreen" (16 characters match) but keeps a longer name that merely
        // begins the same way.
        for (const std::string& x : extra_env) replaced |= entry.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    // Both arrays point into the strings of args and env_text, which must stay unchanged until the
    // spawn, and both end with the null pointer that posix_spawn requires.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Run(const std::vector<std::string>& args)
{
    const pid_t pid = Spawn(args);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, as a failed start does, so only 0 means success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFrom(const std::string& path, std::streamoff offset)
{
    std::ifstream f(path);
    if (!f) return {};
    f.seekg(offset);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A log that does not exist yet counts as empty, so reading then starts at offset 0.
std::streamoff SizeOf(const std::string& path)
{
    std::ifstream f(path, std::ios::ate);
    return f ? static_cast<std::streamoff>(f.tellg()) : 0;
}

// Does not block: waitpid gives 0 while the child runs. A true result has also reaped the child.
bool Exited(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

void StopAndWait(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::vector<std::string> CommonArgs(const std::string& program, const std::string& datadir)
{
    return {program, "-regtest", "-datadir=" + datadir, "-listen=0", "-listenonion=0", "-dnsseed=0", "-upnp=0",
            "-discover=0", "-server=0", "-printtoconsole=0"};
}

bool MainWindowMapped()
{
    // The name is a regular expression, hence the escaped brackets; xdotool exits with 0 only when
    // a window matches.
    return Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "Vorn Core - \\[regtest\\]"}) == 0;
}

void GuiStartMainWindowVsVorndDoneLoading(benchmark::State& state)
{
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display: run under xvfb-run -a");
        return;
    }
    TempDir dir;
    const std::string datadir = fs::PathToString(dir.path());
    const std::string log = datadir + "/regtest/debug.log";
    {
        // The chain: 2,000 blocks mined by a vornd with its RPC server.
        std::vector<std::string> args = CommonArgs(VORN_VORND, datadir);
        // Replaces "-server=0", the last but one of the common arguments, so the order in
        // CommonArgs matters here.
        args[args.size() - 2] = "-server=1";
        args.push_back("-rpcport=18743");
        const pid_t node = Spawn(args);
        // With -rpcwait the client keeps trying until the RPC server answers, so no separate wait
        // for the node is needed.
        const std::vector<std::string> cli{VORN_CLI, "-regtest", "-datadir=" + datadir, "-rpcport=18743", "-rpcwait"};
        // To an anyone-can-spend script: the blocks only have to be there.
        std::vector<std::string> mine = cli;
        mine.insert(mine.end(), {"generatetodescriptor", "2000", "raw(51)"});
        if (Run(mine) != 0) {
            StopAndWait(node);
            state.SkipWithError("could not mine the 2,000 blocks");
            return;
        }
        StopAndWait(node);
    }

    double vornd_total = 0;
    double gui_total = 0;
    for (auto _ : state) {
        {
            // Taken before the start, so the "Done loading" lines of earlier runs in the same log
            // are not matched.
            const std::streamoff from = SizeOf(log);
            const auto start = Clock::now();
            const pid_t pid = Spawn(CommonArgs(VORN_VORND, datadir));
            // The exit check ends the loop if the daemon dies before it logs the message.
            while (ReadFrom(log, from).find("init message: Done loading") == std::string::npos && !Exited(pid)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            vornd_total += std::chrono::duration<double>(Clock::now() - start).count();
            StopAndWait(pid);
        }
        {
            const auto start = Clock::now();
            const pid_t pid = Spawn(CommonArgs(VORN_QT, datadir), {"QT_QPA_PLATFORM=xcb", "QT_XCB_GL_INTEGRATION=none"});
            while (!MainWindowMapped() && !Exited(pid)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            gui_total += seconds;
            // Only the GUI's start is reported as the benchmark's time; the daemon's appears in
            // the counters alone.
            state.SetIterationTime(seconds);
            StopAndWait(pid);
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["vornd_s"] = vornd_total / n;
    state.counters["gui_s"] = gui_total / n;
    state.counters["ratio"] = gui_total / vornd_total;
}

} // namespace

BENCHMARK(GuiStartMainWindowVsVorndDoneLoading)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
