#include <cli/terminal.h>

#ifdef WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cstdio>

#ifdef WIN32

void TerminalIO::SetEcho(bool on)
{
    HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(handle, &mode)) return;
    if (on) {
        mode |= ENABLE_ECHO_INPUT;
    } else {
        mode &= ~ENABLE_ECHO_INPUT;
    }
    SetConsoleMode(handle, mode);
}

bool TerminalIO::EchoEnabled()
{
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) && (mode & ENABLE_ECHO_INPUT);
}

bool TerminalIO::StdinIsTerminal() { return _isatty(_fileno(stdin)); }

bool TerminalIO::StdinHasInput()
{
    // A console never counts as having input waiting, so the prompt is shown.
    return !StdinIsTerminal();
}

#else

void TerminalIO::SetEcho(bool on)
{
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    if (on) {
        t.c_lflag |= ECHO;
    } else {
        t.c_lflag &= ~ECHO;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

bool TerminalIO::EchoEnabled()
{
    struct termios t;
    return tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO);
}

bool TerminalIO::StdinIsTerminal() { return isatty(fileno(stdin)); }

bool TerminalIO::StdinHasInput()
{
    if (!StdinIsTerminal()) return true;
    struct pollfd fd{STDIN_FILENO, POLLIN, 0};
    return poll(&fd, 1, /*timeout=*/0) == 1;
}

#endif
