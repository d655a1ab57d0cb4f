// Main of the unit-test binaries that link the lock code: the lock-order
// check and the run-time lock assertions are on for every test, switched on
// before any test starts a thread.
#include <sync.h>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    lockorder::SetEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
