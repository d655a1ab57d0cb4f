// The lock-order check: consistent orders pass, a reversed pair aborts.
#include <sync.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

struct CheckOn {
    CheckOn() { lockorder::SetEnabled(true); }
    ~CheckOn() { lockorder::SetEnabled(false); }
};

/** Takes a again, as a function called under a would, then b. */
void TakeAgainThen(RecursiveMutex& a, Mutex& b)
{
    LOCK(a); // recursion adds no pair
    LOCK(b);
    EXPECT_TRUE(lockorder::HeldByThisThread(&b));
}

TEST(sync_tests, ConsistentOrderRecursionAndTryLocksPass)
{
    CheckOn on;
    RecursiveMutex a;
    Mutex b;
    for (int i = 0; i < 3; i++) {
        LOCK(a);
        TakeAgainThen(a, b);
    }
    EXPECT_FALSE(lockorder::HeldByThisThread(&a));
    {
        // A try-lock in the reverse order cannot block and is allowed.
        LOCK(b);
        TRY_LOCK(a, locked);
        EXPECT_TRUE(locked);
    }
    {
        // An unlocked scope no longer counts as held.
        WAIT_LOCK(b, lock);
        lock.unlock();
        LOCK(a);
        lock.lock();
    }
}

TEST(sync_tests, ForgottenMutexLeavesNoPairBehind)
{
    CheckOn on;
    Mutex a;
    {
        auto b = std::make_unique<Mutex>();
        LOCK(a);
        LOCK(*b);
    }
    // A new mutex may take the old one's address; the reverse order is fine for it.
    auto c = std::make_unique<Mutex>();
    LOCK(*c);
    LOCK(a);
}

/** Takes a then b, and b then a on another thread (never at the same time, so it does not deadlock). */
void TakeBothOrders()
{
    CheckOn on;
    Mutex a;
    Mutex b;
    {
        LOCK(a);
        LOCK(b);
    }
    std::thread other([&] {
        LOCK(b);
        LOCK(a);
    });
    other.join();
}

TEST(sync_testsDeathTest, ReversedPairAborts)
{
    EXPECT_DEATH(TakeBothOrders(), "Lock order reversed: b .* held while taking a");
}

TEST(sync_tests, OffByDefaultRecordsNothing)
{
    Mutex a, b;
    {
        LOCK(a);
        LOCK(b);
    }
    LOCK(b);
    LOCK(a);
    EXPECT_FALSE(lockorder::HeldByThisThread(&a));
}

} // namespace
