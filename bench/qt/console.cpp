// "getblockcount" typed into the console: parsed, queued to the executor's
// thread, run there and answered with a queued reply, against the same call
// through interfaces::Node::runRpc on the GUI thread followed by one queued
// signal back to it, and against a bare round trip of queued calls to a
// worker thread and back (no RPC), the share of the two thread wake-ups.
// All run on the harness's in-process regtest node.
#include <interfaces/node.h>
#include <qt/rpcexecutor.h>
#include <qt/test/util.h>

#include <univalue.h>

#include <QEventLoop>
#include <QObject>
#include <QString>
#include <QThread>

#include <benchmark/benchmark.h>

namespace {

void ConsoleExecutorGetBlockCount(benchmark::State& state)
{
    interfaces::Node& node = qt_test::RegtestNode::Get().node();
    QThread thread;
    RPCExecutor* executor = LaunchRPCExecutor(node, thread);
    QEventLoop loop;
    QString last;
    QObject::connect(executor, &RPCExecutor::reply, &loop, [&](int, const QString& text) {
        last = text;
        loop.quit();
    });
    const QString command = QStringLiteral("getblockcount");
    for (auto _ : state) {
        QMetaObject::invokeMethod(executor, [executor, command] { executor->request(command, QString()); },
                                  Qt::QueuedConnection);
        loop.exec();
    }
    if (last != QString::number(node.blockCount())) state.SkipWithError("unexpected reply");
    thread.quit();
    thread.wait();
}
BENCHMARK(ConsoleExecutorGetBlockCount)->UseRealTime();

void ConsoleRunRpcPlusQueuedSignal(benchmark::State& state)
{
    interfaces::Node& node = qt_test::RegtestNode::Get().node();
    QEventLoop loop;
    QObject receiver;
    const UniValue no_params(UniValue::VARR);
    QString last;
    for (auto _ : state) {
        const UniValue result = node.runRpc("getblockcount", no_params, "");
        const QString text = QString::fromStdString(result.write());
        QMetaObject::invokeMethod(&receiver, [&, text] {
            last = text;
            loop.quit();
        }, Qt::QueuedConnection);
        loop.exec();
    }
    if (last != QString::number(node.blockCount())) state.SkipWithError("unexpected result");
}
BENCHMARK(ConsoleRunRpcPlusQueuedSignal)->UseRealTime();

void ConsoleBareThreadRoundTrip(benchmark::State& state)
{
    QThread thread;
    QObject* worker = new QObject;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QEventLoop loop;
    QObject receiver;
    for (auto _ : state) {
        QMetaObject::invokeMethod(worker, [&] {
            QMetaObject::invokeMethod(&receiver, [&] { loop.quit(); }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
        loop.exec();
    }
    thread.quit();
    thread.wait();
}
BENCHMARK(ConsoleBareThreadRoundTrip)->UseRealTime();

} // namespace
