// Mutex types and scoped-lock macros used throughout the tree.
#ifndef VORN_SYNC_H
#define VORN_SYNC_H

#include <threadsafety.h>
#include <util/macros.h>

#include <condition_variable>
#include <mutex>

/** Plain (non-recursive) mutex. */
class LOCKABLE Mutex : public std::mutex
{
public:
    void lock() EXCLUSIVE_LOCK_FUNCTION() { std::mutex::lock(); }
    void unlock() UNLOCK_FUNCTION() { std::mutex::unlock(); }
    bool try_lock() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return std::mutex::try_lock(); }
};

/** Recursive mutex (the main chain lock and a few older ones). */
class LOCKABLE RecursiveMutex : public std::recursive_mutex
{
public:
    void lock() EXCLUSIVE_LOCK_FUNCTION() { std::recursive_mutex::lock(); }
    void unlock() UNLOCK_FUNCTION() { std::recursive_mutex::unlock(); }
    bool try_lock() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return std::recursive_mutex::try_lock(); }
};

/** Scoped lock over either mutex type; movable into a condition wait. */
template <typename MutexT>
class SCOPED_LOCKABLE UniqueLock : public std::unique_lock<MutexT>
{
public:
    explicit UniqueLock(MutexT& m) EXCLUSIVE_LOCK_FUNCTION(m) : std::unique_lock<MutexT>(m) {}
    UniqueLock(MutexT& m, bool try_only) EXCLUSIVE_LOCK_FUNCTION(m)
        : std::unique_lock<MutexT>(m, std::defer_lock)
    {
        if (try_only) {
            this->try_lock();
        } else {
            this->lock();
        }
    }
    ~UniqueLock() UNLOCK_FUNCTION() {}
    explicit operator bool() const { return this->owns_lock(); }
};

template <typename MutexT>
using DebugLock = UniqueLock<typename std::remove_reference<typename std::remove_pointer<MutexT>::type>::type>;

#define LOCK(cs) DebugLock<decltype(cs)> UNIQUE_NAME(criticalblock)(cs)
#define LOCK2(cs1, cs2)                                      \
    DebugLock<decltype(cs1)> criticalblock1(cs1);            \
    DebugLock<decltype(cs2)> criticalblock2(cs2)
#define TRY_LOCK(cs, name) DebugLock<decltype(cs)> name(cs, true)
#define WAIT_LOCK(cs, name) DebugLock<decltype(cs)> name(cs)

#define ENTER_CRITICAL_SECTION(cs) (cs).lock()
#define LEAVE_CRITICAL_SECTION(cs) (cs).unlock()

/** Runs code under a lock and yields its value: WITH_LOCK(cs, return x;). */
#define WITH_LOCK(cs, code) [&]() -> decltype(auto) { LOCK(cs); code; }()

// Lock-order checking is not compiled in; these document intent.
#define AssertLockHeld(cs) ((void)0)
#define AssertLockNotHeld(cs) ((void)0)

#endif // VORN_SYNC_H
