// RPC timers on Qt's event loop, for a GUI that runs without the HTTP server:
// a timer fires on the event loop of the thread that created it.
#ifndef VORN_QT_QTRPCTIMER_H
#define VORN_QT_QTRPCTIMER_H

#include <rpc/server.h>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

/**
 * Runs a function once after a delay of any length (longer delays than one
 * Qt timer run can take are waited out in several runs). Destroying it
 * cancels the run; when that happens on a thread other than the creating
 * one, the Qt timer is stopped and deleted on its own thread.
 */
class QtRPCTimerBase : public QObject, public RPCTimerBase
{
    Q_OBJECT

public:
    QtRPCTimerBase(std::function<void()> func, int64_t millis);
    ~QtRPCTimerBase() override;

private:
    struct Pending;
    QTimer* m_timer;
    std::shared_ptr<Pending> m_pending;
};

class QtRPCTimerInterface : public RPCTimerInterface
{
public:
    ~QtRPCTimerInterface() override = default;
    const char* ImplementationName() override { return "Qt"; }
    std::unique_ptr<RPCTimerBase> CreateTimer(std::function<void()> func, int64_t millis) override;
};

#endif // VORN_QT_QTRPCTIMER_H
