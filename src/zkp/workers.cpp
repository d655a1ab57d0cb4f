// The library's worker threads, which share one proof's work out, and the
// stack wipe that the prover and each worker run after handling secrets.
#include <zkp/internal.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include <pthread.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace zkp_detail {

namespace {

/** Clears the vector registers, whose leftovers (libc's copies of secrets
 *  run through them) the next lazily bound call would save to the stack. */
void ClearVectorRegisters()
{
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx")) {
        __asm__ __volatile__("vzeroall" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                             "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    } else {
        __asm__ __volatile__("pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
                             "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
                             "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
                             "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
                             "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
                             "pxor %%xmm15, %%xmm15" ::: "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
                             "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
    // Registers 16..31 exist with AVX-512 only; libc's copies use them there.
    if (__builtin_cpu_supports("avx512f")) {
        __asm__ __volatile__("vpxord %%zmm16, %%zmm16, %%zmm16\n\tvpxord %%zmm17, %%zmm17, %%zmm17\n\t"
                             "vpxord %%zmm18, %%zmm18, %%zmm18\n\tvpxord %%zmm19, %%zmm19, %%zmm19\n\t"
                             "vpxord %%zmm20, %%zmm20, %%zmm20\n\tvpxord %%zmm21, %%zmm21, %%zmm21\n\t"
                             "vpxord %%zmm22, %%zmm22, %%zmm22\n\tvpxord %%zmm23, %%zmm23, %%zmm23\n\t"
                             "vpxord %%zmm24, %%zmm24, %%zmm24\n\tvpxord %%zmm25, %%zmm25, %%zmm25\n\t"
                             "vpxord %%zmm26, %%zmm26, %%zmm26\n\tvpxord %%zmm27, %%zmm27, %%zmm27\n\t"
                             "vpxord %%zmm28, %%zmm28, %%zmm28\n\tvpxord %%zmm29, %%zmm29, %%zmm29\n\t"
                             "vpxord %%zmm30, %%zmm30, %%zmm30\n\tvpxord %%zmm31, %%zmm31, %%zmm31" ::
                                 : "memory");
    }
#endif
}

/** The most threads one proof may use, the calling one included. */
constexpr size_t MAX_THREADS = 16;

/** Each worker's stack: room for a task and the wipe after it, and small
 *  enough that the memory test searches all of them in passing. */
constexpr size_t WORKER_STACK = 512 * 1024;
static_assert(WORKER_STACK >= 4 * PROVER_STACK, "room for a task");

thread_local size_t t_prover_threads = 1;

inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

/** How long a worker that ran out of tasks, or a caller waiting on its
 *  tasks, watches for the next event before it sleeps: about one gap between
 *  the phases of a proof, so that a proof's next share finds its workers
 *  awake. */
constexpr std::chrono::microseconds SPIN_FOR{50};

/** Spins until done() or SPIN_FOR has passed; done()'s last answer. */
template <typename F>
bool SpinUntil(F done)
{
    const auto until = std::chrono::steady_clock::now() + SPIN_FOR;
    for (unsigned k = 1;; ++k) {
        if (done()) return true;
        CpuRelax();
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) return done();
    }
}

/** One call of RunTasks: its tasks, those claimed and those finished. */
struct Batch {
    const std::function<void(size_t)>* task;
    size_t count;
    std::atomic<size_t> next{1}; // task 0 is the caller's
    std::atomic<size_t> done{0};
    std::atomic<bool> failed{false};
    std::mutex m;
    std::condition_variable cv;
};

/** Runs task i of b, catching what it throws. */
void RunOne(Batch& b, size_t i)
{
    try {
        (*b.task)(i);
    } catch (...) {
        b.failed.store(true);
    }
}

} // namespace

/**
 * The pool's threads, taking tasks from a queue of batches until the pool
 * stops them.
 */
class WorkerPool::Impl {
public:
    explicit Impl(size_t wanted)
    {
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return; // no workers: the callers run everything
        // A task needs PROVER_STACK at most, which the worker wipes after it.
        (void)pthread_attr_setstacksize(&attr, WORKER_STACK);
        for (size_t k = 0; k < wanted; ++k) {
            pthread_t thread;
            if (pthread_create(&thread, &attr, &Impl::Start, this) != 0) {
                break; // fewer workers: the callers run the rest
            }
            m_handles.push_back(thread);
        }
        pthread_attr_destroy(&attr);
    }

    ~Impl()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        for (const pthread_t thread : m_handles) pthread_join(thread, nullptr);
    }

    size_t Count() const { return m_handles.size(); }

    /** Queues the tasks of b that are not the caller's. */
    void Post(Batch& b)
    {
        size_t wake = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(&b);
            m_queued.fetch_add(1);
            // Workers looking for tasks take them by themselves, one task
            // each, whatever batch it is of; a worker busy with another
            // batch's task is no help: enough of the others are woken for
            // all the tasks queued, each a system call on this thread's way.
            size_t unclaimed = 0;
            for (const Batch* q : m_queue) unclaimed += q->count - std::min(q->next.load(), q->count);
            unclaimed = std::min(unclaimed, m_handles.size());
            wake = unclaimed > m_looking ? unclaimed - m_looking : 0;
        }
        for (size_t k = 0; k < wake; ++k) m_cv.notify_one();
    }

    /** Takes b off the queue if it is still on it (its tasks are all claimed). */
    void Withdraw(Batch& b)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_queue.begin(), m_queue.end(), &b);
        if (it != m_queue.end()) {
            m_queue.erase(it);
            m_queued.fetch_sub(1);
        }
    }

private:
    static void* Start(void* self)
    {
        static_cast<Impl*>(self)->Loop();
        return nullptr;
    }

    /** The next task to run: a claimed index of the front batch. */
    bool Take(std::unique_lock<std::mutex>& lock, Batch*& batch, size_t& index)
    {
        (void)lock;
        while (!m_queue.empty()) {
            Batch* b = m_queue.front();
            const size_t i = b->next.fetch_add(1);
            if (i + 1 >= b->count) {
                m_queue.pop_front();
                m_queued.fetch_sub(1);
            }
            if (i < b->count) {
                batch = b;
                index = i;
                return true;
            }
        }
        return false;
    }

    void Loop()
    {
        for (;;) {
            Batch* b = nullptr;
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                ++m_looking;
                while (!Take(lock, b, i)) {
                    if (m_stop) return;
                    lock.unlock();
                    const bool found = SpinUntil([this] { return m_queued.load() != 0; });
                    lock.lock();
                    if (!found) {
                        // Asleep from here; what is queued meanwhile is seen under the lock.
                        --m_looking;
                        m_cv.wait(lock, [this] { return !m_queue.empty() || m_stop; });
                        ++m_looking;
                    }
                }
                --m_looking;
            }
            RunOne(*b, i);
            // What the task left on this stack goes before it counts as done.
            WipeStack();
            std::lock_guard<std::mutex> lock(b->m);
            if (b->done.fetch_add(1) + 1 == b->count) b->cv.notify_one();
        }
    }

    //! Written by the constructor alone.
    std::vector<pthread_t> m_handles;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Batch*> m_queue;
    std::atomic<size_t> m_queued{0};
    //! Workers watching for a task (neither running one nor asleep on m_cv), under m_mutex.
    size_t m_looking = 0;
    bool m_stop = false;
};

WorkerPool::WorkerPool(size_t threads) : m_impl(std::make_unique<Impl>(threads)) {}

WorkerPool::~WorkerPool() = default;

size_t WorkerPool::Count() const { return m_impl->Count(); }

WorkerPool& WorkerPool::Shared()
{
    // A worker per processor but the caller's; never destroyed, as a proof may still run at exit.
    static WorkerPool* const pool = new WorkerPool(std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), MAX_THREADS) - 1);
    return *pool;
}

bool WorkerPool::RunTasks(size_t count, const std::function<void(size_t)>& task)
{
    if (count == 0) return true;
    Batch b;
    b.task = &task;
    b.count = count;
    const bool shared = count > 1 && m_impl->Count() > 0;
    if (shared) m_impl->Post(b);
    RunOne(b, 0);
    size_t ran = 1;
    // Whatever no worker has claimed yet runs here.
    for (size_t i; (i = b.next.fetch_add(1)) < count; ++ran) RunOne(b, i);
    b.done.fetch_add(ran);
    if (shared) {
        m_impl->Withdraw(b);
        if (!SpinUntil([&] { return b.done.load() >= count; })) {
            std::unique_lock<std::mutex> lock(b.m);
            b.cv.wait(lock, [&] { return b.done.load() >= count; });
        }
        // A worker that counted the last task may still hold b.m.
        std::lock_guard<std::mutex> lock(b.m);
    }
    return !b.failed.load();
}

size_t ProverThreads() { return t_prover_threads; }

size_t SetProverThreads(size_t threads)
{
    const size_t previous = t_prover_threads;
    t_prover_threads = std::clamp<size_t>(threads, 1, MAX_THREADS);
    return previous;
}

size_t UsableThreads(size_t wanted)
{
    if (wanted <= 1) return 1;
    return std::min(wanted, WorkerPool::Shared().Count() + 1);
}

bool RunTasks(size_t count, const std::function<void(size_t)>& task)
{
    if (count > 1) return WorkerPool::Shared().RunTasks(count, task);
    // One task at most: the caller's, without starting the workers.
    Batch b;
    b.task = &task;
    b.count = count;
    if (count == 1) RunOne(b, 0);
    return !b.failed.load();
}

__attribute__((noinline)) void WipeStack()
{
    unsigned char area[PROVER_STACK];
    OPENSSL_cleanse(area, sizeof(area));
    // Keeps the area from being folded away or moved into the caller's frame.
    __asm__ __volatile__("" : : "r"(area) : "memory");
    ClearVectorRegisters();
}

} // namespace zkp_detail
