/*
 * Runs console lines on a worker thread and turns each outcome into a reply signal.
 * LaunchRPCExecutor places the object on the thread, request then parses and runs one line at a
 * time there, and StopRPCExecutor ends the thread, after which the pointer from the launch is
 * dangling.
 */
#include <qt/rpcexecutor.h>

#include <qt/rpcconsole_line.h>
#include <util/threadnames.h>

#include <univalue.h>

#include <QByteArray>
#include <QThread>
#include <QTimer>

#include <exception>
#include <string>

RPCExecutor::RPCExecutor(interfaces::Node& node) : m_node(node) {}

const char* RPCExecutor::consoleHelpText()
{
    return "\n"
           "This console accepts RPC commands using the standard syntax.\n"
           "   example:    getblockhash 0\n"
           "\n"
           "This console can also accept RPC commands using the parenthesized syntax.\n"
           "   example:    getblockhash(0)\n"
           "\n"
           "Commands may be nested when specified with the parenthesized syntax.\n"
           "   example:    getblock(getblockhash(0) 1)\n"
           "\n"
           "A space or a comma can be used to delimit arguments for either syntax.\n"
           "   example:    getblockhash 0\n"
           "               getblockhash,0\n"
           "\n"
           "Named results can be queried with a non-quoted key string in brackets using the parenthesized syntax.\n"
           "   example:    getblock(getblockhash(0) 1)[tx]\n"
           "\n"
           "Results without keys can be queried with an integer in brackets using the parenthesized syntax.\n"
           "   example:    getblock(getblockhash(0),1)[tx][0]\n"
           "\n";
}

namespace {

/** An error object thrown by the command table as "message (code n)", anything else as compact JSON. */
QString ErrorObjectText(const UniValue& error)
{
    const UniValue& code = find_value(error, "code");
    const UniValue& message = find_value(error, "message");
    if (code.isNum() && message.isStr()) {
        try {
            return QString::fromStdString(message.get_str() + " (code " + std::to_string(code.get_int()) + ")");
        } catch (const std::exception&) {
            // a code outside the int range: shown as the whole value
        }
    }
    return QString::fromStdString(error.write());
}

} // namespace

void RPCExecutor::request(const QString& command, const QString& wallet_uri)
{
    const std::string line = command.toStdString() + "\n";
    // Compared as a whole line, so help-console with a blank around it goes to the parser like
    // other commands.
    if (line == "help-console\n") {
        Q_EMIT reply(CATEGORY_REPLY, QString::fromUtf8(consoleHelpText()));
        return;
    }
    // Both handlers are needed: an error object is thrown as a UniValue, which is not a
    // std::exception, and an exception leaving a slot would pass into Qt's event loop, which does
    // not handle it.
    try {
        std::string result;
        if (!RPCConsoleLine::RPCParseCommandLine(&m_node, result, line, /*execute=*/true, nullptr,
                                                 wallet_uri.toStdString())) {
            Q_EMIT reply(CATEGORY_ERROR, QStringLiteral("Parse error: unbalanced ' or \""));
            return;
        }
        Q_EMIT reply(CATEGORY_REPLY, QString::fromStdString(result));
    } catch (const UniValue& error) {
        Q_EMIT reply(CATEGORY_ERROR, ErrorObjectText(error));
    } catch (const std::exception& e) {
        Q_EMIT reply(CATEGORY_ERROR, QStringLiteral("Error: ") + QString::fromStdString(e.what()));
    }
}

RPCExecutor* LaunchRPCExecutor(interfaces::Node& node, QThread& thread)
{
    // Created without a parent, since Qt does not move an object that has one to another thread.
    auto* executor = new RPCExecutor(node);
    executor->moveToThread(&thread);
    // Qt still carries out deferred deletions once finished has been emitted, so the executor is
    // destroyed on its own thread.
    QObject::connect(&thread, &QThread::finished, executor, &QObject::deleteLater);
    thread.start(QThread::InheritPriority);
    // With executor as the context the call runs on the worker; run directly, it would rename the
    // caller's thread.
    QTimer::singleShot(0, executor, [] { RenameCurrentThread("qt-rpcconsole"); });
    return executor;
}

void StopRPCExecutor(QThread& thread)
{
    // quit takes effect when control returns to the event loop, so a command in progress runs to
    // its end and wait blocks the caller until then.
    thread.quit();
    thread.wait();
}
