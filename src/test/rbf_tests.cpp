/*
 * Checks that one input with a sequence of 0xfffffffd or lower is enough for a transaction to
 * signal replaceability, and that a transaction without inputs does not signal.
 */
#include <primitives/transaction.h>
#include <util/rbf.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

CTransaction WithSequences(const std::vector<uint32_t>& sequences)
{
    CMutableTransaction mtx;
    uint32_t n = 0;
    for (uint32_t seq : sequences) {
        // Counting n up gives each input its own previous output, so no two inputs spend the same
        // one.
        mtx.vin.emplace_back(uint256::ONE, n++, CScript(), seq);
    }
    return CTransaction(mtx);
}

TEST(Replaceability, SequenceThreshold)
{
    const struct {
        std::vector<uint32_t> sequences;
        bool signals;
    } cases[] = {
        {{}, false},
        {{0xffffffff}, false},
        {{0xfffffffe}, false},
        {{0xfffffffe, 0xffffffff}, false},
        {{0xfffffffd}, true},
        {{0xffffffff, 0xfffffffd}, true},
        {{0}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TxSignalsReplaceability(WithSequences(c.sequences)), c.signals) << c.sequences.size();
    }
}

} // namespace
