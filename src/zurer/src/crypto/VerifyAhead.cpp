#include <mw/crypto/VerifyAhead.h>

#include <mw/crypto/Bulletproofs.h>
#include <zkp/zkp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// The keys of the jobs queued or running, counted once per job: Await returns
// at once while it is 0, without making the worker or taking its lock.
std::atomic<size_t> g_pending{0};

// A payment's proofs and its signatures are verified at once, each on a thread.
constexpr size_t THREADS = 2;

// The threads, the worker's own included, that a verification of proofs
// shares its work out over (fewer with fewer processors): with three, a
// payment's two proofs are verified by about the end of the wallet's commit,
// which the pool's acceptance waits for anyway, and a fourth saves no more.
constexpr size_t PROOF_THREADS = 3;

class Worker
{
public:
    Worker()
    {
        for (size_t i = 0; i < THREADS; ++i) {
            try {
                m_threads.emplace_back([this] { Run(); });
            } catch (const std::system_error&) {
                if (!m_threads.empty()) break; // the ones there are do the work
                throw;
            }
        }
    }
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads) thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void Add(std::function<void()> job, std::vector<Commitment> keys)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Commitment& key : keys) ++m_pending[key];
            g_pending += keys.size();
            m_queue.push_back(Queued{std::move(job), std::move(keys)});
        }
        m_wake.notify_all();
    }

    void Await(const std::vector<ProofData>& proofs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&] {
            if (m_stop) return true;
            for (const ProofData& proof : proofs) {
                if (m_pending.count(proof.commitment)) return false;
            }
            return true;
        });
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_running;
        while (true) {
            m_wake.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) break;
            const Queued queued = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            try {
                queued.job();
            } catch (...) {
                // Such as a key that does not parse: the later check throws the same.
            }
            lock.lock();
            for (const Commitment& key : queued.keys) {
                const auto it = m_pending.find(key);
                if (--it->second == 0) m_pending.erase(it);
            }
            g_pending -= queued.keys.size();
            m_done.notify_all();
        }
        // The last thread out, with no job left running: waiters at shutdown verify for themselves.
        if (--m_running > 0) return;
        m_pending.clear();
        g_pending = 0;
        m_done.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    struct Queued {
        std::function<void()> job;
        std::vector<Commitment> keys;
    };
    std::deque<Queued> m_queue;
    // The keys of the jobs queued or running, with the number of jobs of each.
    std::unordered_map<Commitment, size_t> m_pending;
    bool m_stop{false};
    // The threads in Run.
    size_t m_running{0};
    std::vector<std::thread> m_threads;
};

// Made at the first use, after the contexts and caches it verifies with,
// so it stops before they go at exit.
Worker& TheWorker()
{
    static Worker worker;
    return worker;
}

} // namespace

namespace VerifyAhead {

void Proofs(std::vector<ProofData> proofs)
{
    if (proofs.empty()) return;
    std::vector<Commitment> keys;
    keys.reserve(proofs.size());
    for (const ProofData& proof : proofs) keys.push_back(proof.commitment);
    // The verdict is the cache's: a later check reads it there.
    Job(
        [proofs = std::move(proofs)] {
            const size_t previous = zkp_bulletproof_set_prover_threads(PROOF_THREADS);
            (void)Bulletproofs::VerifyBatch(proofs);
            (void)zkp_bulletproof_set_prover_threads(previous);
        },
        std::move(keys));
}

void Job(std::function<void()> job, std::vector<Commitment> awaited_under)
{
    TheWorker().Add(std::move(job), std::move(awaited_under));
}

void Await(const std::vector<ProofData>& proofs)
{
    if (g_pending.load() == 0) return;
    TheWorker().Await(proofs);
}

} // namespace VerifyAhead
