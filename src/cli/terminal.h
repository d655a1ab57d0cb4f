// Standard input as a terminal: echo of typed characters, whether a person is
// at the keyboard, and whether input is already waiting.
#ifndef VORN_CLI_TERMINAL_H
#define VORN_CLI_TERMINAL_H

class TerminalIO
{
public:
    /** Switches echo of standard input on or off; nothing happens when it is not a terminal. */
    static void SetEcho(bool on);
    /** Whether standard input is a terminal with echo on. */
    static bool EchoEnabled();
    /** Whether standard input is a terminal (console). */
    static bool StdinIsTerminal();
    /** True for piped input; for a terminal, only when typed input is already waiting. */
    static bool StdinHasInput();
};

/** Echo of standard input off for the scope; the earlier state comes back when it ends, also on a throw. */
class EchoOffScope
{
public:
    EchoOffScope() : m_restore(TerminalIO::EchoEnabled()) { TerminalIO::SetEcho(false); }
    ~EchoOffScope()
    {
        if (m_restore) TerminalIO::SetEcho(true);
    }
    EchoOffScope(const EchoOffScope&) = delete;
    EchoOffScope& operator=(const EchoOffScope&) = delete;

private:
    const bool m_restore;
};

#endif // VORN_CLI_TERMINAL_H
