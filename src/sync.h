// Mutex types and scoped-lock macros used throughout the tree, and the
// lock-order check that test binaries switch on.
#ifndef VORN_SYNC_H
#define VORN_SYNC_H

#include <threadsafety.h>
#include <util/macros.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

/**
 * Lock-order check. While switched on, every lock taken through the macros
 * below is recorded per thread, and each pair "A held while B is taken" is
 * remembered process-wide; taking a pair in the reverse order of one seen
 * before prints both places and aborts, since two threads doing so can
 * deadlock. Try-locks cannot block and add no pair of their own. Off by
 * default; tests switch it on with lockorder::SetEnabled before their threads
 * start. vornd switches it on with -debuglockorder; every unit-test binary
 * switches it on before its first test.
 *
 * While on, AssertLockHeld and AssertLockNotHeld also check the calling
 * thread's record and abort with the place and the lock's name when it
 * disagrees.
 */
namespace lockorder {
extern std::atomic<bool> g_enabled;
inline bool Enabled() { return g_enabled.load(std::memory_order_relaxed); }
void SetEnabled(bool enabled);
/** Before taking cs (blocking) or after a successful try-lock of cs. */
void Enter(const void* cs, const char* name, const char* file, int line, bool try_lock);
/** After releasing cs. */
void Leave(const void* cs);
/** Forgets every pair that involves cs (the mutex is being destroyed). */
void Forget(const void* cs);
/** Whether the calling thread holds cs according to the record. */
bool HeldByThisThread(const void* cs);
/** With the check on: aborts, naming cs and the place, unless this thread holds cs. */
void CheckHeld(const void* cs, const char* name, const char* file, int line);
/** With the check on: aborts, naming cs and the place, when this thread holds cs. */
void CheckNotHeld(const void* cs, const char* name, const char* file, int line);
} // namespace lockorder

/** Plain (non-recursive) mutex. */
class LOCKABLE Mutex : public std::mutex
{
public:
    Mutex() = default;
    ~Mutex() { lockorder::Forget(this); }
    void lock() EXCLUSIVE_LOCK_FUNCTION() { std::mutex::lock(); }
    void unlock() UNLOCK_FUNCTION() { std::mutex::unlock(); }
    bool try_lock() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return std::mutex::try_lock(); }
};

/** Recursive mutex (the main chain lock and a few older ones). */
class LOCKABLE RecursiveMutex : public std::recursive_mutex
{
public:
    RecursiveMutex() = default;
    ~RecursiveMutex() { lockorder::Forget(this); }
    void lock() EXCLUSIVE_LOCK_FUNCTION() { std::recursive_mutex::lock(); }
    void unlock() UNLOCK_FUNCTION() { std::recursive_mutex::unlock(); }
    bool try_lock() EXCLUSIVE_TRYLOCK_FUNCTION(true) { return std::recursive_mutex::try_lock(); }
};

/** Scoped lock over either mutex type; movable into a condition wait. */
template <typename MutexT>
class SCOPED_LOCKABLE UniqueLock : public std::unique_lock<MutexT>
{
public:
    explicit UniqueLock(MutexT& m, const char* name = "?", const char* file = "?", int line = 0)
        EXCLUSIVE_LOCK_FUNCTION(m)
        : std::unique_lock<MutexT>(m, std::defer_lock), m_name(name), m_file(file), m_line(line)
    {
        lock();
    }
    UniqueLock(MutexT& m, bool try_only, const char* name = "?", const char* file = "?", int line = 0)
        EXCLUSIVE_LOCK_FUNCTION(m)
        : std::unique_lock<MutexT>(m, std::defer_lock), m_name(name), m_file(file), m_line(line)
    {
        if (try_only) {
            try_lock();
        } else {
            lock();
        }
    }
    ~UniqueLock() UNLOCK_FUNCTION()
    {
        if (m_tracked) lockorder::Leave(this->mutex());
    }

    void lock()
    {
        if (lockorder::Enabled()) {
            lockorder::Enter(this->mutex(), m_name, m_file, m_line, false);
            m_tracked = true;
        }
        std::unique_lock<MutexT>::lock();
    }
    bool try_lock()
    {
        const bool locked = std::unique_lock<MutexT>::try_lock();
        if (locked && lockorder::Enabled()) {
            lockorder::Enter(this->mutex(), m_name, m_file, m_line, true);
            m_tracked = true;
        }
        return locked;
    }
    void unlock()
    {
        std::unique_lock<MutexT>::unlock();
        if (m_tracked) {
            lockorder::Leave(this->mutex());
            m_tracked = false;
        }
    }

    explicit operator bool() const { return this->owns_lock(); }

private:
    const char* const m_name;
    const char* const m_file;
    const int m_line;
    bool m_tracked{false};
};

template <typename MutexT>
using DebugLock = UniqueLock<typename std::remove_reference<typename std::remove_pointer<MutexT>::type>::type>;

#define LOCK(cs) DebugLock<decltype(cs)> UNIQUE_NAME(criticalblock)(cs, #cs, __FILE__, __LINE__)
#define LOCK2(cs1, cs2)                                                        \
    DebugLock<decltype(cs1)> criticalblock1(cs1, #cs1, __FILE__, __LINE__);    \
    DebugLock<decltype(cs2)> criticalblock2(cs2, #cs2, __FILE__, __LINE__)
#define TRY_LOCK(cs, name) DebugLock<decltype(cs)> name(cs, true, #cs, __FILE__, __LINE__)
#define WAIT_LOCK(cs, name) DebugLock<decltype(cs)> name(cs, #cs, __FILE__, __LINE__)

#define ENTER_CRITICAL_SECTION(cs) (cs).lock()
#define LEAVE_CRITICAL_SECTION(cs) (cs).unlock()

/** Runs code under a lock and yields its value: WITH_LOCK(cs, return x;). */
#define WITH_LOCK(cs, code) [&]() -> decltype(auto) { LOCK(cs); code; }()

/**
 * AssertLockHeld(cs): the caller holds cs. Tells clang's analysis so
 * (guarded members may be used after it) and, with the lock-order check on,
 * checks the thread's record. AssertLockNotHeld(cs): the caller does not hold
 * cs; clang refuses it where cs is known to be held.
 */
template <typename MutexT>
inline void AssertLockHeldInternal(const char* name, const char* file, int line, MutexT* cs) ASSERT_EXCLUSIVE_LOCK(cs)
{
    if (lockorder::Enabled()) lockorder::CheckHeld(cs, name, file, line);
}
template <typename MutexT>
inline void AssertLockNotHeldInternal(const char* name, const char* file, int line, MutexT* cs) LOCKS_EXCLUDED(cs)
{
    if (lockorder::Enabled()) lockorder::CheckNotHeld(cs, name, file, line);
}
#define AssertLockHeld(cs) AssertLockHeldInternal(#cs, __FILE__, __LINE__, &(cs))
#define AssertLockNotHeld(cs) AssertLockNotHeldInternal(#cs, __FILE__, __LINE__, &(cs))

#endif // VORN_SYNC_H
