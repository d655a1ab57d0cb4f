/*
 * Prints the node's messages and questions on standard error and in the log when there is no
 * window. Questions are turned into message boxes, and the fixed answer false means nothing is
 * ever confirmed from the console. ConnectConsoleHandlers must run before the first signal that
 * should be seen.
 */
#include <noui.h>

#include <logging.h>
#include <node/ui_interface.h>
#include <util/translation.h>

#include <boost/signals2/connection.hpp>

#include <cstdio>

namespace {
boost::signals2::connection g_message_box_conn;
boost::signals2::connection g_question_conn;
boost::signals2::connection g_init_message_conn;
} // namespace

bool ConsoleMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style)
{
    const bool secure = style & CNodeUISignals::SECURE;
    // The flag must go before the switch, which compares whole style words: MSG_ERROR is
    // 0x10000402, but with SECURE set it would be 0x50000402 and match no case.
    style &= ~CNodeUISignals::SECURE;

    std::string prefix;
    switch (style) {
    case CNodeUISignals::MSG_ERROR:
        prefix = "Error: ";
        break;
    case CNodeUISignals::MSG_WARNING:
        prefix = "Warning: ";
        break;
    case CNodeUISignals::MSG_INFORMATION:
        prefix = "Information: ";
        break;
    default:
        prefix = caption + ": ";
    }

    if (!secure) LogFormatted("%s%s\n", prefix, message.original);
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), message.original.c_str());
    return false;
}

bool ConsoleQuestion(const bilingual_str& /*message*/, const std::string& non_interactive_message, const std::string& caption,
                     unsigned int style)
{
    // The same text fills both the original and the translated slot.
    return ConsoleMessageBox(bilingual_str{non_interactive_message, non_interactive_message}, caption, style);
}

void ConsoleInitMessage(const std::string& message)
{
    LogFormatted("init message: %s\n", message);
}

// Meant to run once: assigning a new connection does not disconnect the old one, so a second call
// would show each message twice.
void ConnectConsoleHandlers()
{
    g_message_box_conn = g_node_ui.ConnectMessageBox(ConsoleMessageBox);
    g_question_conn = g_node_ui.ConnectQuestion(ConsoleQuestion);
    g_init_message_conn = g_node_ui.ConnectInitMessage(ConsoleInitMessage);
}
