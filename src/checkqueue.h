// The queue that spreads one block's deferred input-script checks over the
// "scriptch" worker threads, and the workers themselves.
#ifndef VORN_CHECKQUEUE_H
#define VORN_CHECKQUEUE_H

#include <sync.h>
#include <threadsafety.h>
#include <validation_inputs.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

/** Largest batch of jobs a thread takes at once. */
static constexpr unsigned int SCRIPT_CHECK_BATCH_SIZE = 128;
/** Default of -par: one thread per core, the connecting thread included. */
static constexpr int DEFAULT_SCRIPTCHECK_THREADS = 0;
/** Most worker threads -par can ask for. */
static constexpr int MAX_SCRIPTCHECK_THREADS = 15;

/**
 * Jobs (T: bool operator()(), movable) collected by one master and run by the
 * workers and the master together. The master adds jobs and then waits,
 * serving the queue itself, for the combined result. Once a job fails, jobs
 * taken after that are skipped. One master at a time: it holds
 * m_control_mutex through a CheckQueueControl.
 */
template <typename T>
class CheckQueue
{
private:
    Mutex m_mutex;
    //! Workers wait here for jobs.
    std::condition_variable_any m_worker_cv;
    //! The master waits here for the last pending job to finish.
    std::condition_variable_any m_master_cv;
    //! Queued jobs, taken from the back.
    std::vector<T> m_queue GUARDED_BY(m_mutex);
    //! Threads waiting for work.
    int m_idle GUARDED_BY(m_mutex){0};
    //! Threads inside Serve.
    int m_total GUARDED_BY(m_mutex){0};
    //! Combined result of the finished batches.
    bool m_all_ok GUARDED_BY(m_mutex){true};
    //! Jobs added and not yet finished.
    unsigned int m_todo GUARDED_BY(m_mutex){0};
    const unsigned int m_batch_size;
    //! Makes waiting workers leave Serve.
    bool m_request_stop GUARDED_BY(m_mutex){false};

public:
    //! Held by the master's control for its whole lifetime.
    Mutex m_control_mutex;

    explicit CheckQueue(unsigned int batch_size) : m_batch_size(batch_size) {}
    CheckQueue(const CheckQueue&) = delete;
    CheckQueue& operator=(const CheckQueue&) = delete;

    /**
     * Runs jobs until stopped (a worker; returns false) or until every added
     * job has finished (the master; returns the combined result and resets it).
     */
    bool Serve(bool master)
    {
        std::condition_variable_any& cond = master ? m_master_cv : m_worker_cv;
        std::vector<T> batch;
        batch.reserve(m_batch_size);
        unsigned int batch_count = 0;
        bool batch_ok = true;
        while (true) {
            {
                WAIT_LOCK(m_mutex, lock);
                if (batch_count > 0) {
                    m_all_ok &= batch_ok;
                    m_todo -= batch_count;
                    if (m_todo == 0 && !master) m_master_cv.notify_one();
                } else {
                    ++m_total;
                }
                while (m_queue.empty()) {
                    if (master && m_todo == 0) {
                        --m_total;
                        const bool result = m_all_ok;
                        m_all_ok = true;
                        return result;
                    }
                    if (!master && m_request_stop) {
                        --m_total;
                        return false;
                    }
                    ++m_idle;
                    cond.wait(lock);
                    --m_idle;
                }
                // Smaller batches as the queue empties; idle threads count as
                // workers about to help.
                const size_t share = m_queue.size() / static_cast<size_t>(m_total + m_idle + 1);
                batch_count = static_cast<unsigned int>(std::max<size_t>(1, std::min<size_t>(m_batch_size, share)));
                const auto first = m_queue.end() - batch_count;
                batch.assign(std::make_move_iterator(first), std::make_move_iterator(m_queue.end()));
                m_queue.erase(first, m_queue.end());
                batch_ok = m_all_ok;
            }
            for (T& job : batch) {
                if (!batch_ok) break;
                batch_ok = job();
            }
            batch.clear();
        }
    }

    /** The master's wait: serves until every added job has finished. */
    bool Wait() { return Serve(true); }

    /** Moves the jobs into the queue (the vector is left empty) and wakes workers. */
    void Add(std::vector<T>&& jobs)
    {
        if (jobs.empty()) return;
        const size_t count = jobs.size();
        {
            LOCK(m_mutex);
            m_queue.insert(m_queue.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
            m_todo += count;
        }
        jobs.clear();
        if (count == 1) {
            m_worker_cv.notify_one();
        } else {
            m_worker_cv.notify_all();
        }
    }

    /** Makes every worker leave Serve once it waits for work. */
    void StopWorkers()
    {
        {
            LOCK(m_mutex);
            m_request_stop = true;
        }
        m_worker_cv.notify_all();
    }

    /** Lets workers serve again after StopWorkers. */
    void AllowWorkers()
    {
        LOCK(m_mutex);
        m_request_stop = false;
    }
};

/**
 * One master's use of a queue (or of none: jobs are then dropped, since the
 * caller ran them inline, and Wait is true). Holds the queue's control mutex
 * while alive; destruction waits for the queue when Wait was not called.
 */
template <typename T>
class CheckQueueControl
{
private:
    CheckQueue<T>* const m_queue;
    std::unique_lock<Mutex> m_control_lock;
    bool m_done{false};

public:
    explicit CheckQueueControl(CheckQueue<T>* queue)
        : m_queue(queue), m_control_lock(queue ? std::unique_lock<Mutex>(queue->m_control_mutex) : std::unique_lock<Mutex>()) {}
    CheckQueueControl(const CheckQueueControl&) = delete;
    CheckQueueControl& operator=(const CheckQueueControl&) = delete;

    ~CheckQueueControl()
    {
        if (!m_done) (void)Wait();
    }

    bool Wait()
    {
        if (!m_queue) return true;
        const bool result = m_queue->Wait();
        m_done = true;
        return result;
    }

    void Add(std::vector<T>&& jobs)
    {
        if (m_queue) m_queue->Add(std::move(jobs));
    }
};

using ScriptCheckQueue = CheckQueue<CScriptCheck>;
using ScriptCheckControl = CheckQueueControl<CScriptCheck>;

/** Set while script-check workers run: block connection then defers its script checks. */
extern std::atomic<bool> g_script_threads_enabled;

/** The process-wide script-check queue. */
ScriptCheckQueue& GetScriptCheckQueue();

/** Worker threads for a -par value: non-positive values leave that many cores
 *  free (0: all), the connecting thread counts as one, at most 15. */
int ScriptCheckThreadCount(int64_t par, int num_cores);

/** Body of worker thread number index: names it "scriptch.<index>" and serves the process-wide queue. */
void RunScriptCheckWorker(int index);

/** Starts count workers (indexes 0 .. count - 1); sets g_script_threads_enabled when count >= 1. */
// REQUIRES: no workers are running.
void StartScriptCheckWorkers(int count);

/** Start-up: starts the workers -par asks for on this machine and logs their number; returns it. */
int StartScriptCheckWorkersFromOptions();

/** The number of worker threads running now (the connecting thread not counted). */
int ScriptCheckWorkerCount();

/** Stops and joins the workers and clears g_script_threads_enabled. */
void StopScriptCheckWorkers();

#endif // VORN_CHECKQUEUE_H
