#include <sync.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace lockorder {

std::atomic<bool> g_enabled{false};

namespace {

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

std::atomic<bool> g_any_pair{false};

thread_local std::vector<HeldLock> t_held;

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
    if (!already_held && !try_lock && !t_held.empty()) {
        OrderTable& table = Table();
        std::lock_guard<std::mutex> guard(table.mutex);
        for (const HeldLock& h : t_held) {
            if (h.cs == cs) continue;
            const LockPair pair{h.cs, cs};
            if (table.orders.count(pair)) continue;
            const auto reversed = table.orders.find(LockPair{cs, h.cs});
            if (reversed != table.orders.end()) ReportReversal(h.site, site, reversed->second);
            table.orders.emplace(pair, std::make_pair(h.site, site));
            table.reverse.insert(LockPair{cs, h.cs});
            g_any_pair.store(true, std::memory_order_relaxed);
        }
    }
    t_held.push_back(HeldLock{cs, site});
}

void Leave(const void* cs)
{
    for (auto it = t_held.rbegin(); it != t_held.rend(); ++it) {
        if (it->cs == cs) {
            t_held.erase(std::next(it).base());
            return;
        }
    }
}

void Forget(const void* cs)
{
    if (!g_any_pair.load(std::memory_order_relaxed)) return;
    OrderTable& table = Table();
    std::lock_guard<std::mutex> guard(table.mutex);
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

} // namespace lockorder
