// The queue that spreads blocks' deferred input-script checks over the
// "scriptch" worker threads, one round per block, and the workers themselves.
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
#include <list>
#include <mutex>
#include <vector>

/** Largest batch of jobs a thread takes at once. */
static constexpr unsigned int SCRIPT_CHECK_BATCH_SIZE = 128;
/** Scheduler time slice the threads of a round ask for (ns): a few batches of script checks. */
static constexpr uint64_t SCRIPT_CHECK_SLICE_NS = 300'000;
/** Default of -par: one thread per core, the connecting thread included. */
static constexpr int DEFAULT_SCRIPTCHECK_THREADS = 0;
/** Most worker threads -par can ask for. */
static constexpr int MAX_SCRIPTCHECK_THREADS = 15;

template <typename T>
class CheckQueueControl;

/**
 * Asks the scheduler, once per thread, for short time slices (where the
 * system lets a thread choose them; elsewhere nothing). The threads of a
 * round hand work to each other many times a block: on a loaded machine a
 * woken or preempted one then runs again within a short slice of the others'
 * instead of a full one. Its share of the processors stays the same.
 */
void AskShortSchedulerSlices();

/** The calling thread's scheduling policy and slice (ns); false where the system does not tell. */
bool ThisThreadSchedulerSlice(int& policy, uint64_t& slice_ns);

/**
 * Jobs (T: bool operator()(), movable) run by worker threads and by the
 * masters waiting for them. Each master's jobs form a round of their own,
 * opened by its CheckQueueControl: a round's result combines only its own
 * jobs, and once one of them fails the round's jobs taken after that are
 * skipped. Several rounds may be open at once (a block's checks while the
 * next block's run); workers serve the oldest round that has jobs queued, a
 * waiting master only its own.
 */
template <typename T>
class CheckQueue
{
private:
    friend class CheckQueueControl<T>;

    /**
     * Where one sleeping thread waits to be woken; it lives on that thread's
     * stack. A thread waits on a slot of its own rather than all on one
     * condition variable: waking a thread then never waits for threads woken
     * earlier that have not run yet (with a shared one, a signal can wait
     * for those to leave it, and under load that is a scheduler slice).
     */
    struct Sleeper {
        std::mutex mutex;
        std::condition_variable cv;
        bool woken{false};

        /** Sleeps until Wake. */
        void Sleep()
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [this] { return woken; });
            woken = false;
        }

        /** Ends Sleep; the sleeper may go as soon as this returns. */
        void Wake()
        {
            // Signalled under its mutex so that the sleeper (and the slot with it) cannot go first.
            std::lock_guard<std::mutex> lock(mutex);
            woken = true;
            cv.notify_one();
        }
    };

    //! One control's jobs; every field under m_mutex.
    struct Round {
        //! Queued jobs, taken from the back.
        std::vector<T> queued;
        //! Jobs added and not yet finished (queued or being run).
        unsigned int todo{0};
        //! No job failed and the round was not discarded.
        bool ok{true};
        //! Its master (or discarder), asleep until todo is 0; woken by whoever brings it there.
        Sleeper* awaited{nullptr};
    };
    using RoundIt = typename std::list<Round>::iterator;

    Mutex m_mutex;
    //! Open rounds, oldest first.
    std::list<Round> m_rounds GUARDED_BY(m_mutex);
    //! Workers waiting for work and not yet woken, the latest to sleep last.
    std::vector<Sleeper*> m_idle GUARDED_BY(m_mutex);
    //! Workers woken that have not taken the lock since.
    int m_woken GUARDED_BY(m_mutex){0};
    //! Threads inside Serve.
    int m_total GUARDED_BY(m_mutex){0};
    const unsigned int m_batch_size;
    //! Makes waiting workers leave Serve.
    bool m_request_stop GUARDED_BY(m_mutex){false};

    /**
     * Jobs a thread takes from a round with queued jobs: smaller batches as
     * the round empties, so that no thread holds back its end; sleeping and
     * woken workers count twice, as about to help.
     */
    unsigned int BatchSize(size_t queued) const EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        const size_t share = queued / (static_cast<size_t>(m_total + m_woken + 1) + m_idle.size());
        return static_cast<unsigned int>(std::max<size_t>(1, std::min<size_t>(m_batch_size, share)));
    }

    /** The oldest round with jobs queued, or end. */
    RoundIt OldestQueued() EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        return std::find_if(m_rounds.begin(), m_rounds.end(), [](const Round& r) { return !r.queued.empty(); });
    }

    /**
     * Runs jobs until stopped (a worker, own == nullptr: returns false) or
     * until every job of *own has finished (its master: returns its result).
     */
    bool Run(const RoundIt* own)
    {
        AskShortSchedulerSlices();
        const bool master = own != nullptr;
        std::vector<T> batch;
        batch.reserve(m_batch_size);
        unsigned int batch_count = 0;
        bool batch_ok = true;
        RoundIt from{};
        Sleeper sleeper;
        while (true) {
            Sleeper* wake = nullptr;
            {
                WAIT_LOCK(m_mutex, lock);
                if (batch_count > 0) {
                    from->ok &= batch_ok;
                    from->todo -= batch_count;
                    // Its master may be sleeping on this last batch; nobody else is woken.
                    if (from->todo == 0) std::swap(wake, from->awaited);
                } else {
                    ++m_total;
                }
                while (true) {
                    from = master ? *own : OldestQueued();
                    if (from != m_rounds.end() && !from->queued.empty()) break;
                    if (wake) {
                        // Its master waits for this: woken before this thread sleeps or leaves.
                        lock.unlock();
                        std::exchange(wake, nullptr)->Wake();
                        lock.lock();
                        continue;
                    }
                    if (master && (*own)->todo == 0) {
                        --m_total;
                        return (*own)->ok;
                    }
                    if (!master && m_request_stop) {
                        --m_total;
                        return false;
                    }
                    if (master) {
                        (*own)->awaited = &sleeper;
                    } else {
                        m_idle.push_back(&sleeper);
                    }
                    lock.unlock();
                    sleeper.Sleep();
                    lock.lock();
                    // Whoever woke it took it off m_idle (or off the round).
                    if (!master) --m_woken;
                }
                batch_count = BatchSize(from->queued.size());
                std::vector<T>& queued = from->queued;
                const auto first = queued.end() - batch_count;
                batch.assign(std::make_move_iterator(first), std::make_move_iterator(queued.end()));
                queued.erase(first, queued.end());
                batch_ok = from->ok;
            }
            if (wake) wake->Wake();
            for (T& job : batch) {
                if (!batch_ok) break;
                batch_ok = job();
            }
            batch.clear();
        }
    }

    RoundIt Open()
    {
        LOCK(m_mutex);
        return m_rounds.emplace(m_rounds.end());
    }

    void Add(RoundIt round, std::vector<T>&& jobs)
    {
        if (jobs.empty()) return;
        const size_t count = jobs.size();
        std::vector<Sleeper*> wake;
        {
            LOCK(m_mutex);
            round->queued.insert(round->queued.end(), std::make_move_iterator(jobs.begin()), std::make_move_iterator(jobs.end()));
            round->todo += count;
            // One sleeping worker per batch the new jobs make, none woken twice.
            const size_t batch = BatchSize(round->queued.size());
            TakeIdle(std::min(m_idle.size(), (count + batch - 1) / batch), wake);
        }
        jobs.clear();
        for (Sleeper* sleeper : wake) sleeper->Wake();
    }

    /** Moves the count sleeping workers that slept last to out, counted as woken. */
    void TakeIdle(size_t count, std::vector<Sleeper*>& out) EXCLUSIVE_LOCKS_REQUIRED(m_mutex)
    {
        for (size_t i = 0; i < count; ++i) {
            out.push_back(m_idle.back());
            m_idle.pop_back();
        }
        m_woken += static_cast<int>(count);
    }

    /** Serves the round until its jobs have finished, then closes it; its result. */
    bool Finish(RoundIt round)
    {
        const bool result = Run(&round);
        LOCK(m_mutex);
        m_rounds.erase(round);
        return result;
    }

    /** Drops the round's queued jobs, waits for those being run, then closes it. */
    void Discard(RoundIt round)
    {
        WAIT_LOCK(m_mutex, lock);
        round->ok = false;
        round->todo -= static_cast<unsigned int>(round->queued.size());
        round->queued.clear();
        Sleeper sleeper;
        while (round->todo != 0) {
            round->awaited = &sleeper;
            lock.unlock();
            sleeper.Sleep();
            lock.lock();
        }
        m_rounds.erase(round);
    }

public:
    explicit CheckQueue(unsigned int batch_size) : m_batch_size(batch_size) {}
    CheckQueue(const CheckQueue&) = delete;
    CheckQueue& operator=(const CheckQueue&) = delete;

    /** A worker's loop: runs jobs of the oldest rounds until StopWorkers; false. */
    bool Serve() { return Run(nullptr); }

    /** Makes every worker leave Serve once no round has jobs queued. */
    void StopWorkers()
    {
        std::vector<Sleeper*> wake;
        {
            LOCK(m_mutex);
            m_request_stop = true;
            TakeIdle(m_idle.size(), wake);
        }
        for (Sleeper* sleeper : wake) sleeper->Wake();
    }

    /** Lets workers serve again after StopWorkers. */
    void AllowWorkers()
    {
        LOCK(m_mutex);
        m_request_stop = false;
    }

    /** Rounds opened and not yet finished or discarded. */
    size_t OpenRounds()
    {
        LOCK(m_mutex);
        return m_rounds.size();
    }
};

/**
 * One round of jobs on a queue (or on none: jobs are then dropped, since the
 * caller ran them inline, and Wait is true). Wait serves the round's jobs
 * with the workers and gives its result; a control destroyed without Wait
 * drops the jobs not yet taken and waits for those being run, so that what
 * they point into may go after it.
 */
template <typename T>
class CheckQueueControl
{
private:
    CheckQueue<T>* const m_queue;
    typename CheckQueue<T>::RoundIt m_round{};
    bool m_done{false};
    bool m_result{true};

public:
    explicit CheckQueueControl(CheckQueue<T>* queue) : m_queue(queue)
    {
        if (m_queue) m_round = m_queue->Open();
    }
    CheckQueueControl(const CheckQueueControl&) = delete;
    CheckQueueControl& operator=(const CheckQueueControl&) = delete;

    ~CheckQueueControl()
    {
        if (m_queue && !m_done) m_queue->Discard(m_round);
    }

    /** Waits for the round's jobs (serving them meanwhile); true when none failed. Once. */
    bool Wait()
    {
        if (!m_queue || m_done) return m_result;
        m_result = m_queue->Finish(m_round);
        m_done = true;
        return m_result;
    }

    // REQUIRES: Wait was not called.
    void Add(std::vector<T>&& jobs)
    {
        if (m_queue && !m_done) m_queue->Add(m_round, std::move(jobs));
    }
};

using ScriptCheckQueue = CheckQueue<CScriptCheck>;
using ScriptCheckControl = CheckQueueControl<CScriptCheck>;

/** The process-wide script-check queue. */
ScriptCheckQueue& GetScriptCheckQueue();

/** Worker threads for a -par value: non-positive values leave that many cores
 *  free (0: all), the connecting thread counts as one, at most 15. */
int ScriptCheckThreadCount(int64_t par, int num_cores);

/** Body of worker thread number index: names it "scriptch.<index>" and serves the process-wide queue. */
void RunScriptCheckWorker(int index);

/** Starts count workers (indexes 0 .. count - 1). */
// REQUIRES: no workers are running.
void StartScriptCheckWorkers(int count);

/** Start-up: starts the workers -par asks for on this machine and logs their number; returns it. */
int StartScriptCheckWorkersFromOptions();

/** The number of worker threads running now (the connecting thread not counted). */
int ScriptCheckWorkerCount();

/** Stops and joins the workers. */
void StopScriptCheckWorkers();

#endif // VORN_CHECKQUEUE_H
