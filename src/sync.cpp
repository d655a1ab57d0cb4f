/*
 * Records which locks each thread holds and aborts the process when two locks are taken in
 * opposite orders. Enter checks a new lock against the thread's own stack and a shared table of
 * pairs, then pushes it; Leave removes it again. Forget drops a lock's pairs from the table, and
 * the two Check functions look only at the calling thread's stack. None of these functions reads
 * g_enabled.
 */
#include <sync.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

namespace lockorder {

std::atomic<bool> g_enabled{false};

namespace {

// Holds the string pointers, not copies, and the table keeps sites after the lock is released, so
// name and file must stay valid that long, as string literals do.
struct Site {
    const char* name;
    const char* file;
    int line;
};

struct HeldLock {
    const void* cs;
    Site site;
};

using LockPair = std::pair<const void*, const void*>;

/** Pairs seen: (held, taken) with the places where each was taken. */
struct OrderTable {
    std::mutex mutex;
    // Sorted by the held lock first, so the pairs sharing one held lock are adjacent and Forget
    // can walk them as a range.
    std::map<LockPair, std::pair<Site, Site>> orders;
    /** The same pairs keyed the other way round, (taken, held), for Forget. */
    std::set<LockPair> reverse;
};

OrderTable& Table()
{
    // Never destroyed: mutexes with static storage are destroyed after it otherwise.
    static OrderTable* table = new OrderTable();
    return *table;
}

// Set with the first stored pair and never cleared. Until then Forget returns without creating or
// locking the table.
std::atomic<bool> g_any_pair{false};

/**
 * The locks this thread holds, innermost last. Trivially destructible on
 * purpose: destructors of objects with static storage still take locks after
 * the main thread's thread-local objects are gone.
 */
struct HeldStack {
    static constexpr size_t MAX_HELD = 64;
    HeldLock locks[MAX_HELD];
    // Needs no initialiser in t_held, because thread_local objects start out zeroed.
    size_t size;

    const HeldLock* begin() const { return locks; }
    const HeldLock* end() const { return locks + size; }
    bool empty() const { return size == 0; }
    void Push(const HeldLock& held)
    {
        // The array cannot grow, so a 65th lock held at once aborts instead of writing past the
        // end.
        if (size == MAX_HELD) {
            std::fprintf(stderr, "Lock-order check: more than %zu locks held at %s:%d\n", MAX_HELD, held.site.file, held.site.line);
            std::fflush(stderr);
            std::abort();
        }
        locks[size++] = held;
    }
    /** Removes the innermost record of cs. */
    void Remove(const void* cs)
    {
        // Searches from the top: with A, B, A held, removing A leaves A, B. An unknown cs changes
        // nothing.
        for (size_t i = size; i-- > 0;) {
            if (locks[i].cs != cs) continue;
            for (size_t j = i + 1; j < size; j++) locks[j - 1] = locks[j];
            size--;
            return;
        }
    }
};
static_assert(std::is_trivially_destructible_v<HeldStack>);

thread_local HeldStack t_held;

[[noreturn]] void ReportReversal(const Site& held, const Site& taken, const std::pair<Site, Site>& earlier)
{
    std::fprintf(stderr,
                 "Lock order reversed: %s (%s:%d) held while taking %s (%s:%d); "
                 "earlier %s (%s:%d) was held while taking %s (%s:%d)\n",
                 held.name, held.file, held.line, taken.name, taken.file, taken.line,
                 earlier.first.name, earlier.first.file, earlier.first.line,
                 earlier.second.name, earlier.second.file, earlier.second.line);
    std::fflush(stderr);
    std::abort();
}

} // namespace

void SetEnabled(bool enabled) { g_enabled.store(enabled); }

void Enter(const void* cs, const char* name, const char* file, int line, bool try_lock)
{
    const Site site{name, file, line};
    bool already_held = false;
    for (const HeldLock& h : t_held) {
        if (h.cs == cs) already_held = true;
    }
    // A try-lock does not wait and so cannot complete a deadlock, and a lock this thread already
    // holds sets no new order; both skip the check.
    if (!already_held && !try_lock && !t_held.empty()) {
        OrderTable& table = Table();
        std::lock_guard<std::mutex> guard(table.mutex);
        for (const HeldLock& h : t_held) {
            if (h.cs == cs) continue;
            const LockPair pair{h.cs, cs};
            if (table.orders.count(pair)) continue;
            // Example: one thread held A while taking B, storing (A, B). When a thread holding B
            // now takes A, (B, A) is not in the table but its reverse (A, B) is, so this aborts
            // even if the two threads never met.
            const auto reversed = table.orders.find(LockPair{cs, h.cs});
            if (reversed != table.orders.end()) ReportReversal(h.site, site, reversed->second);
            table.orders.emplace(pair, std::make_pair(h.site, site));
            table.reverse.insert(LockPair{cs, h.cs});
            g_any_pair.store(true, std::memory_order_relaxed);
        }
    }
    // Also done for try-locks and repeated locks, so that later locks are ordered against them and
    // each Leave has its own record to remove.
    t_held.Push(HeldLock{cs, site});
}

void Leave(const void* cs)
{
    t_held.Remove(cs);
}

// Pairs are keyed by address. If they outlived the mutex, a new one at the same address would
// inherit its orders and could be reported wrongly.
void Forget(const void* cs)
{
    if (!g_any_pair.load(std::memory_order_relaxed)) return;
    OrderTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
    // With (A, B) and (C, A) stored, forgetting A drops (A, B) and its mirror here; the second
    // loop finds the mirror (A, C) and through it drops (C, A) without scanning the whole table.
    for (auto it = table.orders.lower_bound(LockPair{cs, nullptr}); it != table.orders.end() && it->first.first == cs;) {
        table.reverse.erase(LockPair{it->first.second, cs});
        it = table.orders.erase(it);
    }
    for (auto it = table.reverse.lower_bound(LockPair{cs, nullptr}); it != table.reverse.end() && it->first == cs;) {
        table.orders.erase(LockPair{it->second, cs});
        it = table.reverse.erase(it);
    }
}

bool HeldByThisThread(const void* cs)
{
    for (const HeldLock& h : t_held) {
        if (h.cs == cs) return true;
    }
    return false;
}

namespace {

[[noreturn]] void ReportAssertion(const char* what, const char* name, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: lock %s %s at %s:%d; locks held by this thread:", name, what, file, line);
    if (t_held.empty()) std::fprintf(stderr, " none");
    for (const HeldLock& h : t_held) std::fprintf(stderr, " %s (%s:%d)", h.site.name, h.site.file, h.site.line);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void CheckHeld(const void* cs, const char* name, const char* file, int line)
{
    // A lock held by some other thread counts as not held here.
    if (!HeldByThisThread(cs)) ReportAssertion("not held", name, file, line);
}

void CheckNotHeld(const void* cs, const char* name, const char* file, int line)
{
    if (HeldByThisThread(cs)) ReportAssertion("held", name, file, line);
}

} // namespace lockorder
