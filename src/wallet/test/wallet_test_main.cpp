// Main of the wallet's unit-test binaries: the lock-order check on, as in
// test/util/test_main.cpp, and the verifier entry of the programs' mains, so
// that a data file check runs in a fresh copy of the binary as in the node.
#include <sync.h>
#include <wallet/bdbverify.h>

#include <gtest/gtest.h>

#include <optional>

int main(int argc, char** argv)
{
    if (const std::optional<int> status = wallet::RunDataFileCheckEntry(argc, argv)) return *status;
    lockorder::SetEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
