// The lock-order check: consistent orders pass, a reversed pair aborts; the
// run-time half of AssertLockHeld and AssertLockNotHeld.
#include <sync.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

/** Switches the check for the scope and puts the previous setting back (the test main turns it on). */
struct CheckSwitch {
    explicit CheckSwitch(bool on) { lockorder::SetEnabled(on); }
    ~CheckSwitch() { lockorder::SetEnabled(m_saved); }
    const bool m_saved{lockorder::Enabled()};
};
struct CheckOn : CheckSwitch {
    CheckOn() : CheckSwitch(true) {}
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

TEST(sync_tests, SwitchedOffRecordsNothing)
{
    CheckSwitch off(false);
    Mutex a, b;
    {
        LOCK(a);
        LOCK(b);
    }
    LOCK(b);
    LOCK(a);
    EXPECT_FALSE(lockorder::HeldByThisThread(&a));
}

// Called with the lock taken elsewhere, where the compiler cannot see it: only the run-time check can.
void AssertHeldOf(Mutex& m) { AssertLockHeld(m); }
void AssertNotHeldOf(Mutex& m) { AssertLockNotHeld(m); }
void AssertHeldOf(RecursiveMutex& m) { AssertLockHeld(m); }
void AssertNotHeldOf(RecursiveMutex& m) { AssertLockNotHeld(m); }
/** Takes m again, as a function called under m would, and runs the check inside. */
void TakeAgainAndRun(RecursiveMutex& m, void (*check)(RecursiveMutex&))
{
    LOCK(m);
    check(m);
}

TEST(sync_tests, AssertionsPassWhereTheRecordAgrees)
{
    CheckOn on;
    Mutex m;
    RecursiveMutex r;
    AssertNotHeldOf(m);
    {
        LOCK(m);
        AssertHeldOf(m);
        AssertNotHeldOf(r);
        {
            LOCK(r);
            TakeAgainAndRun(r, AssertHeldOf);
            // A recursive lock stays held until its outermost scope ends.
            AssertHeldOf(r);
        }
        AssertNotHeldOf(r);
    }
    AssertNotHeldOf(m);
    {
        TRY_LOCK(m, locked);
        ASSERT_TRUE(locked);
        AssertHeldOf(m);
        WAIT_LOCK(r, lock);
        lock.unlock();
        AssertNotHeldOf(r);
    }
}

TEST(sync_tests, SwitchedOffAssertionsCheckNothing)
{
    CheckSwitch off(false);
    Mutex m;
    AssertHeldOf(m);
    LOCK(m);
    AssertNotHeldOf(m);
}

struct AssertionCase {
    const char* name;
    std::function<void()> run;
    const char* message;
};

TEST(sync_testsDeathTest, AssertionsAbortWithTheLockAndThePlace)
{
    const AssertionCase cases[] = {
        {"held, never taken",
         [] {
             Mutex m;
             AssertHeldOf(m);
         },
         "Assertion failed: lock m not held at .*sync_tests.cpp:[0-9]+; locks held by this thread: none"},
        {"held, after its scope ended",
         [] {
             RecursiveMutex m;
             {
                 LOCK(m);
             }
             AssertHeldOf(m);
         },
         "lock m not held at .*sync_tests.cpp"},
        {"held, but by another thread",
         [] {
             Mutex m;
             Mutex other;
             LOCK(m);
             std::thread t([&] {
                 LOCK(other);
                 AssertHeldOf(m);
             });
             t.join();
         },
         "lock m not held at .*; locks held by this thread: other \\(.*sync_tests.cpp:[0-9]+\\)"},
        {"not held, but taken",
         [] {
             Mutex m;
             LOCK(m);
             AssertNotHeldOf(m);
         },
         "Assertion failed: lock m held at .*sync_tests.cpp:[0-9]+; locks held by this thread: m "},
        {"not held, recursive lock taken twice",
         [] {
             RecursiveMutex m;
             LOCK(m);
             TakeAgainAndRun(m, AssertNotHeldOf);
         },
         "lock m held at "},
    };
    for (const AssertionCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                CheckOn on;
                c.run();
            },
            c.message);
    }
}

/** Takes two locks from its destructor, as objects with static storage may while the process ends. */
struct LocksAtExit {
    Mutex a;
    Mutex b;
    ~LocksAtExit()
    {
        LOCK(a);
        LOCK(b);
    }
};

TEST(sync_testsDeathTest, LocksTakenAfterTheThreadRecordIsGone)
{
    // exit() destroys the main thread's thread-local objects before the static ones; a record kept in
    // one would be written after its release (a memory checker sees it, a plain build may not).
    EXPECT_EXIT(
        {
            CheckOn on;
            static LocksAtExit at_exit;
            {
                LOCK(at_exit.a);
                LOCK(at_exit.b);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
