#include <scheduler.h>

#include <util/check.h>

#include <utility>

CScheduler::CScheduler() = default;

CScheduler::~CScheduler()
{
    LOCK(m_queue_mutex);
    Assert(nThreadsServicingQueue == 0);
    if (m_stop_when_empty) Assert(taskQueue.empty());
}

void CScheduler::RunTaskLoop()
{
    WAIT_LOCK(m_queue_mutex, lock);
    ++nThreadsServicingQueue;
    try {
        while (!shouldStop()) {
            while (!shouldStop() && taskQueue.empty()) {
                m_queue_changed.wait(lock);
            }
            // Wait for the earliest task; a new task, a MockForward or a stop
            // request wakes us early and the deadline is taken again.
            while (!shouldStop() && !taskQueue.empty()) {
                const std::chrono::system_clock::time_point time_to_wait_for = taskQueue.begin()->first;
                // A task that is due runs without a trip through the condition variable.
                if (std::chrono::system_clock::now() >= time_to_wait_for) break;
                if (m_queue_changed.wait_until(lock, time_to_wait_for) == std::cv_status::timeout) {
                    break;
                }
            }
            if (shouldStop() || taskQueue.empty()) continue;

            Function f = taskQueue.begin()->second;
            taskQueue.erase(taskQueue.begin());
            // Run the task without the lock; retake it even when the task throws.
            lock.unlock();
            try {
                f();
            } catch (...) {
                lock.lock();
                throw;
            }
            lock.lock();
        }
    } catch (...) {
        --nThreadsServicingQueue;
        m_queue_changed.notify_one();
        throw;
    }
    --nThreadsServicingQueue;
    m_queue_changed.notify_one();
}

void CScheduler::ScheduleAt(Function f, std::chrono::system_clock::time_point t)
{
    {
        LOCK(m_queue_mutex);
        taskQueue.insert(std::make_pair(t, std::move(f)));
    }
    m_queue_changed.notify_one();
}

void CScheduler::MockForward(std::chrono::seconds delta_seconds)
{
    Assert(delta_seconds > std::chrono::seconds{0} && delta_seconds <= std::chrono::hours{1});
    {
        LOCK(m_queue_mutex);
        // Same order, every time point moved earlier.
        std::multimap<std::chrono::system_clock::time_point, Function> temp_queue;
        for (const auto& element : taskQueue) {
            temp_queue.emplace_hint(temp_queue.cend(), element.first - delta_seconds, element.second);
        }
        taskQueue = std::move(temp_queue);
    }
    m_queue_changed.notify_one();
}

static void Repeat(CScheduler& s, CScheduler::Function f, std::chrono::milliseconds delta)
{
    f();
    s.ScheduleAfter([=, &s] { Repeat(s, f, delta); }, delta);
}

void CScheduler::scheduleEvery(Function f, std::chrono::milliseconds delta)
{
    ScheduleAfter([this, f, delta] { Repeat(*this, f, delta); }, delta);
}

size_t CScheduler::QueueTimes(std::chrono::system_clock::time_point& first,
                              std::chrono::system_clock::time_point& last) const
{
    LOCK(m_queue_mutex);
    size_t result = taskQueue.size();
    if (!taskQueue.empty()) {
        first = taskQueue.begin()->first;
        last = taskQueue.rbegin()->first;
    }
    return result;
}

bool CScheduler::AreThreadsServicingQueue() const
{
    LOCK(m_queue_mutex);
    return nThreadsServicingQueue != 0;
}

void SingleThreadedSchedulerClient::ScheduleProcessing()
{
    {
        LOCK(m_pending_lock);
        // Processing is already running or queued, or there is nothing to do.
        // One queued step serves all callbacks added before it runs, so that
        // a burst of events wakes the scheduler thread once, not per event.
        if (m_callback_running || m_step_queued) return;
        if (m_pending_callbacks.empty()) return;
        m_step_queued = true;
    }
    m_pscheduler->ScheduleAt([this] { this->ProcessOneCallback(); }, std::chrono::system_clock::now());
}

void SingleThreadedSchedulerClient::ProcessOneCallback()
{
    {
        LOCK(m_pending_lock);
        m_step_queued = false;
    }
    RunOneIfIdle();
}

bool SingleThreadedSchedulerClient::RunOneIfIdle()
{
    std::function<void()> callback;
    {
        LOCK(m_pending_lock);
        if (m_callback_running) return false;
        if (m_pending_callbacks.empty()) return false;
        m_callback_running = true;
        callback = std::move(m_pending_callbacks.front());
        m_pending_callbacks.pop_front();
    }

    // Clear the running flag and queue the next step even when the callback
    // throws; the exception then travels on to the caller.
    struct RAIICallbacksRunning {
        SingleThreadedSchedulerClient* instance;
        explicit RAIICallbacksRunning(SingleThreadedSchedulerClient* inst) : instance(inst) {}
        ~RAIICallbacksRunning()
        {
            {
                LOCK(instance->m_pending_lock);
                instance->m_callback_running = false;
            }
            instance->ScheduleProcessing();
        }
    } raiicallbacksrunning(this);

    callback();
    return true;
}

void SingleThreadedSchedulerClient::AddToProcessQueue(std::function<void()> func)
{
    Assert(m_pscheduler);
    {
        LOCK(m_pending_lock);
        m_pending_callbacks.emplace_back(std::move(func));
    }
    ScheduleProcessing();
}

void SingleThreadedSchedulerClient::EmptyQueue()
{
    Assert(!m_pscheduler->AreThreadsServicingQueue());
    bool should_continue = true;
    while (should_continue) {
        ProcessOneCallback();
        LOCK(m_pending_lock);
        should_continue = !m_pending_callbacks.empty();
    }
}

size_t SingleThreadedSchedulerClient::PendingCount()
{
    LOCK(m_pending_lock);
    return m_pending_callbacks.size();
}
