// Counting semaphore and the grant that holds one of its units.
#ifndef VORN_UTIL_SEMAPHORE_H
#define VORN_UTIL_SEMAPHORE_H

#include <condition_variable>
#include <mutex>

class CCountingSemaphore
{
public:
    explicit CCountingSemaphore(int init) : value(init) {}

    CCountingSemaphore(const CCountingSemaphore&) = delete;
    CCountingSemaphore& operator=(const CCountingSemaphore&) = delete;

    /** Waits for a free unit and takes it. */
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&]() { return value >= 1; });
        value--;
    }

    /** Takes a unit when one is free. */
    bool try_wait()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (value < 1) return false;
        value--;
        return true;
    }

    /** Returns a unit and wakes one waiter. */
    void post()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            value++;
        }
        condition.notify_one();
    }

private:
    std::condition_variable condition;
    std::mutex mutex;
    int value;
};

/** Holds at most one unit of a semaphore; gives it back when destroyed. */
class CSemaphoreGrant
{
public:
    CSemaphoreGrant() : sem(nullptr), fHaveGrant(false) {}
    explicit CSemaphoreGrant(CCountingSemaphore& sema, bool fTry = false) : sem(&sema), fHaveGrant(false)
    {
        if (fTry) {
            TryAcquire();
        } else {
            Acquire();
        }
    }
    ~CSemaphoreGrant() { Release(); }

    CSemaphoreGrant(const CSemaphoreGrant&) = delete;
    CSemaphoreGrant& operator=(const CSemaphoreGrant&) = delete;

    void Acquire()
    {
        if (fHaveGrant) return;
        sem->wait();
        fHaveGrant = true;
    }

    bool TryAcquire()
    {
        if (!fHaveGrant && sem->try_wait()) fHaveGrant = true;
        return fHaveGrant;
    }

    /** Gives the held unit back; does nothing without one. */
    void GiveBack()
    {
        if (!fHaveGrant) return;
        sem->post();
        fHaveGrant = false;
    }
    void Release() { GiveBack(); }

    /** Moves this grant's unit into grant. */
    void MoveTo(CSemaphoreGrant& grant)
    {
        grant.Release();
        grant.sem = sem;
        grant.fHaveGrant = fHaveGrant;
        fHaveGrant = false;
    }

    explicit operator bool() const { return fHaveGrant; }

private:
    CCountingSemaphore* sem;
    bool fHaveGrant;
};

#endif // VORN_UTIL_SEMAPHORE_H
