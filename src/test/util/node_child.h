// A whole node run through interfaces::Node in a forked child process, the
// way a program's main function drives it: options parsed, the chain
// selected, logging set up, the base steps, the main step, then (after a
// successful start) a wait for a shutdown request, and the interrupt and
// shutdown sequences. The child writes its log (-printtoconsole) and every
// message box ("Error: ..." / "Warning: ...") and init message
// ("init message: ...") to a pipe that the parent reads. One node per child;
// the parent stays untouched by the node's process-wide state.
#ifndef VORN_TEST_UTIL_NODE_CHILD_H
#define VORN_TEST_UTIL_NODE_CHILD_H

#include <chainparams.h>
#include <init_options.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <key.h>
#include <logging.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <util/system.h>
#include <util/translation.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace node_child {

/** Runs in the child before the node starts (fault seams and the like). */
using ChildSetup = std::function<void()>;

/** Writes a line to the pipe at once. */
inline void Emit(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

/** The node's life in the child; returns the exit status. */
inline int RunNode(const std::vector<std::string>& args)
{
    NodeContext node;
    SetupServerArgs(node);
    std::vector<const char*> argv{"vornd"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::string error;
    if (!g_option_manager.ParseCommandLine(static_cast<int>(argv.size()), argv.data(), error)) {
        Emit("Error parsing command line: " + error + "\n");
        return 3;
    }
    SelectChainParams(g_option_manager.SelectedChainName());

    std::unique_ptr<interfaces::Node> iface = interfaces::MakeNodeInterface(&node);
    const auto box = iface->onMessageBox([](const bilingual_str& message, const std::string&, unsigned int style) {
        Emit(std::string(style & CNodeUISignals::ICON_ERROR ? "Error: " : "Warning: ") + message.original + "\n");
        return false;
    });
    const auto init_message = iface->onInitMessage([](const std::string& message) { Emit("init message: " + message + "\n"); });

    iface->initLogging();
    iface->initParameterInteraction();
    bool ok = iface->runBaseInit() && iface->runMainInit();
    if (ok) {
        Emit("node running\n");
        while (!iface->isStopRequested()) ::usleep(20000);
    }
    iface->runShutdown();

    // A start that failed before the log file was opened still shows its log.
    RADuz::Logger& logger = GetProcessLogger();
    bool line_seen = false;
    const auto probe = logger.PushBackCallback([&](const std::string&) { line_seen = true; });
    logger.LogPrintStr("end of run\n");
    logger.DeleteCallback(probe);
    if (!line_seen) logger.StartLogging();
    return ok ? 0 : 1;
}

/** A node in a child process and the output read from it so far. */
class NodeChild
{
public:
    NodeChild(const std::vector<std::string>& args, const ChildSetup& setup = {})
    {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        std::fflush(stdout);
        m_pid = ::fork();
        if (m_pid < 0) throw std::runtime_error("fork");
        if (m_pid == 0) {
            ::close(fds[0]);
            ::dup2(fds[1], STDOUT_FILENO);
            ::dup2(fds[1], STDERR_FILENO);
            ::close(fds[1]);
            int status = 4;
            try {
                // The node starts its own signing context: one the parent started is dropped.
                ShutdownSecp256k1Signing();
                if (setup) setup();
                status = RunNode(args);
            } catch (const std::exception& e) {
                Emit(std::string("exception: ") + e.what() + "\n");
            }
            std::fflush(stdout);
            ::_exit(status);
        }
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~NodeChild()
    {
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
        if (m_fd >= 0) ::close(m_fd);
    }
    NodeChild(const NodeChild&) = delete;
    NodeChild& operator=(const NodeChild&) = delete;

    /** Reads until the output holds text (true) or the child closed its output (false). */
    bool WaitFor(const std::string& text, std::chrono::seconds limit = std::chrono::seconds{120})
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (m_output.find(text) == std::string::npos) {
            if (m_eof || std::chrono::steady_clock::now() > deadline) return false;
            ReadSome(200);
        }
        return true;
    }
    void Signal(int sig) { ::kill(m_pid, sig); }
    pid_t Pid() const { return m_pid; }
    /** Reads the rest of the output and waits for the child; its wait status. */
    int Wait()
    {
        while (!m_eof) ReadSome(200);
        if (!m_exited) {
            ::waitpid(m_pid, &m_status, 0);
            m_exited = true;
        }
        return m_status;
    }
    /** The exit code, or -1 when the child did not exit normally. */
    int ExitCode()
    {
        const int status = Wait();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& Output() const { return m_output; }
    bool Has(const std::string& text) const { return m_output.find(text) != std::string::npos; }

private:
    void ReadSome(int timeout_ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return;
        char buf[4096];
        const ssize_t n = ::read(m_fd, buf, sizeof(buf));
        if (n <= 0) {
            if (n == 0 || errno != EINTR) m_eof = true;
            return;
        }
        m_output.append(buf, static_cast<size_t>(n));
    }

    pid_t m_pid{-1};
    int m_fd{-1};
    bool m_eof{false};
    bool m_exited{false};
    int m_status{0};
    std::string m_output;
};

/**
 * A free TCP port on 127.0.0.1, above the kernel's ephemeral range (so no
 * outgoing connection can take it before the node binds it) and the
 * functional tests' ports. It stays reserved for the life of the process by
 * a lock file under $TMPDIR, so concurrent test processes never pick one port.
 */
inline int FreePort()
{
    constexpr int first = 61000;
    constexpr int count = 4500;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = (tmp && *tmp) ? tmp : "/tmp";
    const int start = static_cast<int>((static_cast<unsigned>(::getpid()) * 7919u) % count);
    for (int i = 0; i < count; ++i) {
        const int port = first + (start + i) % count;
        const std::string lock_path = dir + "/vorn-test-port-" + std::to_string(port) + ".lock";
        const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd < 0) continue;
        if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock_fd);
            continue;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (fd >= 0) ::close(fd);
        if (bound) return port; // the lock descriptor stays open until the process ends
        ::close(lock_fd);
    }
    throw std::runtime_error("no free test port in 61000-65499");
}

/** The options of a quiet regtest node in datadir: logs to the pipe, no peer-to-peer traffic, RPC on rpc_port (0: no server). */
inline std::vector<std::string> RegtestArgs(const std::string& datadir, int rpc_port = 0)
{
    std::vector<std::string> args{"-regtest", "-datadir=" + datadir, "-printtoconsole=1", "-listen=0", "-connect=0", "-dnsseed=0",
                                  "-discover=0", "-listenonion=0", "-blockfilterindex=0", "-peerblockfilters=0", "-dbcache=16"};
    if (rpc_port != 0) {
        args.push_back("-server=1");
        args.push_back("-rpcbind=127.0.0.1");
        args.push_back("-rpcallowip=127.0.0.1");
        args.push_back("-rpcport=" + std::to_string(rpc_port));
    } else {
        args.push_back("-server=0");
    }
    return args;
}

} // namespace node_child

#endif // VORN_TEST_UTIL_NODE_CHILD_H
