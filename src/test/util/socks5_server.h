// Runs test/util/socks5_server.py as a child process for one scenario and
// kills it when the fixture goes away (also if the test process dies).
#ifndef VORN_TEST_UTIL_SOCKS5_SERVER_H
#define VORN_TEST_UTIL_SOCKS5_SERVER_H

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

class ScriptedSocks5Server
{
public:
    /** Starts the server with its steps ("recv:N", "send:HEX", "close") and reads its port. */
    explicit ScriptedSocks5Server(const std::vector<std::string>& steps)
    {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> args{VORN_PYTHON3, VORN_SOCKS5_SERVER};
        args.insert(args.end(), steps.begin(), steps.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        m_pid = fork();
        if (m_pid == -1) {
            close(fds[0]);
            close(fds[1]);
            throw std::runtime_error("fork failed");
        }
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        m_out = fds[0];
        const std::string first = ReadLine(10000);
        if (first.rfind("port ", 0) != 0) {
            Stop();
            throw std::runtime_error("socks5 server did not start: '" + first + "'");
        }
        m_port = uint16_t(std::stoi(first.substr(5)));
    }

    ~ScriptedSocks5Server() { Stop(); }

    ScriptedSocks5Server(const ScriptedSocks5Server&) = delete;
    ScriptedSocks5Server& operator=(const ScriptedSocks5Server&) = delete;

    uint16_t Port() const { return m_port; }

    /** The byte strings (hex) the server read, one per recv step; waits for it to finish. */
    std::vector<std::string> Received()
    {
        std::vector<std::string> got;
        for (std::string line = ReadLine(15000); !line.empty(); line = ReadLine(15000)) {
            if (line.rfind("got ", 0) == 0) got.push_back(line.substr(4));
        }
        Stop();
        return got;
    }

private:
    pid_t m_pid{-1};
    int m_out{-1};
    uint16_t m_port{0};
    std::string m_buffer;

    /** One line of the server's output without its newline; empty at its end or after timeout_ms. */
    std::string ReadLine(int timeout_ms)
    {
        while (true) {
            const size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            struct pollfd pfd {};
            pfd.fd = m_out;
            pfd.events = POLLIN;
            if (poll(&pfd, 1, timeout_ms) <= 0) return {};
            char buf[512];
            const ssize_t n = read(m_out, buf, sizeof(buf));
            if (n <= 0) return {};
            m_buffer.append(buf, size_t(n));
        }
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            int status;
            while (waitpid(m_pid, &status, 0) == -1 && errno == EINTR) {
            }
            m_pid = -1;
        }
        if (m_out != -1) {
            close(m_out);
            m_out = -1;
        }
    }
};

#endif // VORN_TEST_UTIL_SOCKS5_SERVER_H
