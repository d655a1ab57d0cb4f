// Console handlers of the node's user-interface signals, for a node without a window.
#ifndef VORN_NOUI_H
#define VORN_NOUI_H

#include <string>

struct bilingual_str;

/** Writes the prefixed message to standard error and, unless the style is secure, to the log; answers false. */
bool ConsoleMessageBox(const bilingual_str& message, const std::string& caption, unsigned int style);
/** Shows the non-interactive message as a message box; a console never answers yes. */
bool ConsoleQuestion(const bilingual_str& message, const std::string& non_interactive_message, const std::string& caption,
                     unsigned int style);
/** Logs "init message: <text>". */
void ConsoleInitMessage(const std::string& message);

/** Connects the three console handlers to the message-box, question and init-message signals. */
void ConnectConsoleHandlers();

#endif // VORN_NOUI_H
