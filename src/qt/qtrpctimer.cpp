#include <qt/qtrpctimer.h>

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <mutex>
#include <utility>

/** What the timer's handler needs: it outlives the QtRPCTimerBase when that dies on another thread. */
struct QtRPCTimerBase::Pending {
    std::mutex mutex;
    bool armed{true};
    //! Milliseconds still to wait after the current run of the Qt timer.
    int64_t remaining{0};
    std::function<void()> func;
};

namespace {

/** Takes the next run of at most INT_MAX ms off remaining. */
int NextRun(int64_t& remaining)
{
    const int64_t run = std::min<int64_t>(remaining, INT_MAX);
    remaining -= run;
    return static_cast<int>(run);
}

} // namespace

QtRPCTimerBase::QtRPCTimerBase(std::function<void()> func, int64_t millis)
    : m_timer(new QTimer), m_pending(std::make_shared<Pending>())
{
    m_pending->func = std::move(func);
    m_pending->remaining = std::max<int64_t>(millis, 0);
    m_timer->setSingleShot(true);
    QTimer* timer = m_timer;
    std::shared_ptr<Pending> pending = m_pending;
    connect(
        m_timer, &QTimer::timeout, m_timer,
        [timer, pending] {
            {
                std::lock_guard<std::mutex> lock(pending->mutex);
                if (!pending->armed) return;
                if (pending->remaining > 0) {
                    timer->start(NextRun(pending->remaining));
                    return;
                }
                pending->armed = false;
            }
            pending->func();
        },
        Qt::DirectConnection);
    std::lock_guard<std::mutex> lock(m_pending->mutex);
    m_timer->start(NextRun(m_pending->remaining));
}

QtRPCTimerBase::~QtRPCTimerBase()
{
    {
        std::lock_guard<std::mutex> lock(m_pending->mutex);
        m_pending->armed = false;
    }
    QThread* owner = m_timer->thread();
    if (owner == QThread::currentThread() || !owner || owner->isFinished()) {
        // A finished thread runs no more events: a later deletion there would never come.
        delete m_timer;
    } else {
        // Qt timers are stopped by their own thread.
        m_timer->deleteLater();
    }
}

std::unique_ptr<RPCTimerBase> QtRPCTimerInterface::CreateTimer(std::function<void()> func, int64_t millis)
{
    return std::make_unique<QtRPCTimerBase>(std::move(func), millis);
}
