// A helper program run as a child process, with its standard output on a
// pipe, for tests that kill it at some point or let it end by itself.
#ifndef VORN_TEST_UTIL_CHILD_PROCESS_H
#define VORN_TEST_UTIL_CHILD_PROCESS_H

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

struct ChildProcess {
    pid_t pid{-1};
    //! The child's standard output.
    FILE* out{nullptr};
};

/** Starts args[0] with the arguments; throws when it cannot be started. */
inline ChildProcess StartChildProcess(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    ChildProcess child;
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn");
    child.out = ::fdopen(fds[0], "r");
    return child;
}

/** Waits for the child to end; its wait status. */
inline int WaitChildProcess(ChildProcess& child)
{
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    std::fclose(child.out);
    return status;
}

#endif // VORN_TEST_UTIL_CHILD_PROCESS_H
