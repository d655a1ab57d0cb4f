// Timed task queue serviced by the scheduler thread, and a client that runs
// callbacks on it strictly one at a time, in order.
#ifndef VORN_SCHEDULER_H
#define VORN_SCHEDULER_H

#include <sync.h>
#include <threadsafety.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>

/**
 * Tasks are queued for a wall-clock time point and run one after another by
 * the threads inside RunTaskLoop. Tasks queued for the same time run in the
 * order they were added. A task that throws ends RunTaskLoop with that
 * exception (the counters are restored and the remaining tasks stay queued);
 * the thread wrapper around the loop reports it.
 */
class CScheduler
{
public:
    CScheduler();
    // REQUIRES: no thread services the queue any more (and the queue is empty when told to stop when empty).
    ~CScheduler();

    CScheduler(const CScheduler&) = delete;
    CScheduler& operator=(const CScheduler&) = delete;

    typedef std::function<void()> Function;

    /** Queues f to run at time t (after any task already queued for t). */
    void ScheduleAt(Function f, std::chrono::system_clock::time_point t);

    /** Queues f to run delta from now. */
    void ScheduleAfter(Function f, std::chrono::milliseconds delta)
    {
        ScheduleAt(std::move(f), std::chrono::system_clock::now() + delta);
    }

    /** Runs f every delta, the first time delta from now and then delta
     *  after the end of each run. A throwing f is not queued again. */
    void scheduleEvery(Function f, std::chrono::milliseconds delta);

    /** Moves every queued task earlier by delta_seconds (1 to 3600). */
    // REQUIRES: 0s < delta_seconds <= 1h.
    void MockForward(std::chrono::seconds delta_seconds);

    /** Services the queue until a stop is requested. */
    void RunTaskLoop();

    /** Ends the servicing loops after the task that is running, if any. */
    void RequestStop()
    {
        {
            LOCK(m_queue_mutex);
            m_stop_now = true;
        }
        m_queue_changed.notify_all();
    }

    /** Ends the servicing loops once the queue is empty. */
    void StopWhenDrained()
    {
        {
            LOCK(m_queue_mutex);
            m_stop_when_empty = true;
        }
        m_queue_changed.notify_all();
    }

    /** Number of queued tasks; first and last get the earliest and latest
     *  time points when there is at least one. */
    size_t QueueTimes(std::chrono::system_clock::time_point& first,
                      std::chrono::system_clock::time_point& last) const;

    /** Whether a thread is inside RunTaskLoop. */
    bool AreThreadsServicingQueue() const;

private:
    mutable Mutex m_queue_mutex;
    std::condition_variable_any m_queue_changed;
    std::multimap<std::chrono::system_clock::time_point, Function> taskQueue GUARDED_BY(m_queue_mutex);
    int nThreadsServicingQueue GUARDED_BY(m_queue_mutex){0};
    bool m_stop_now GUARDED_BY(m_queue_mutex){false};
    bool m_stop_when_empty GUARDED_BY(m_queue_mutex){false};

    bool shouldStop() const EXCLUSIVE_LOCKS_REQUIRED(m_queue_mutex)
    {
        return m_stop_now || (m_stop_when_empty && taskQueue.empty());
    }
};

/**
 * Runs callbacks on a scheduler strictly one at a time and in the order they
 * were added, each as a task of its own.
 */
class SingleThreadedSchedulerClient
{
public:
    // REQUIRES: pscheduler_in is not null.
    explicit SingleThreadedSchedulerClient(CScheduler* pscheduler_in) : m_pscheduler(pscheduler_in) {}

    /** Appends a callback; it runs after every callback added before it. */
    void AddToProcessQueue(std::function<void()> func);

    /** Runs all pending callbacks on the calling thread. Only while no
     *  thread services the scheduler. */
    // REQUIRES: no thread services the scheduler.
    void EmptyQueue();

    size_t PendingCount();

    /**
     * Runs the oldest pending callback on the calling thread, unless another
     * thread is running one or none is pending (false). Order and one-at-a-time
     * hold as on the scheduler thread. The caller holds no lock a callback takes.
     */
    bool RunOneIfIdle();

private:
    CScheduler* m_pscheduler;

    Mutex m_pending_lock;
    std::list<std::function<void()>> m_pending_callbacks GUARDED_BY(m_pending_lock);
    bool m_callback_running GUARDED_BY(m_pending_lock){false};
    //! A processing step is queued on the scheduler and has not started.
    bool m_step_queued GUARDED_BY(m_pending_lock){false};

    void ScheduleProcessing();
    void ProcessOneCallback();
};

#endif // VORN_SCHEDULER_H
