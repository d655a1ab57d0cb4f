// The console's worker: runs command lines on a thread of its own, so that a
// long command never stalls the GUI, and answers each with one reply.
#ifndef VORN_QT_RPCEXECUTOR_H
#define VORN_QT_RPCEXECUTOR_H

#include <QObject>
#include <QString>

class QThread;

namespace interfaces {
class Node;
}

class RPCExecutor : public QObject
{
    Q_OBJECT

public:
    /** Reply categories, as the console shows them. */
    static constexpr int CATEGORY_REPLY = 3;
    static constexpr int CATEGORY_ERROR = 4;

    explicit RPCExecutor(interfaces::Node& node);

    /** The fixed text that "help-console" answers. */
    static const char* consoleHelpText();

public Q_SLOTS:
    /** Runs one command line against wallet_uri (empty: no wallet) and emits exactly one reply. */
    void request(const QString& command, const QString& wallet_uri);

Q_SIGNALS:
    void reply(int category, const QString& message);

private:
    interfaces::Node& m_node;
};

/**
 * Creates an executor for node on thread, which it starts with the caller's
 * priority; the thread's end deletes the executor, and the thread is named
 * "qt-rpcconsole" once its event loop runs.
 */
RPCExecutor* LaunchRPCExecutor(interfaces::Node& node, QThread& thread);
/** Ends the executor's thread: quits its event loop and waits for it without a time limit. */
void StopRPCExecutor(QThread& thread);

#endif // VORN_QT_RPCEXECUTOR_H
