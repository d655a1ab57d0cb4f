// Synthetic blocks for fee estimator tests and benchmarks: transactions enter
// at the current height and are confirmed a chosen number of blocks later.
#ifndef VORN_TEST_UTIL_FEE_ESTIMATOR_H
#define VORN_TEST_UTIL_FEE_ESTIMATOR_H

#include <amount.h>
#include <policy/fees.h>
#include <test/util/mempool.h>
#include <txmempool.h>

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

namespace fee_test {

/**
 * Drives an estimator with synthetic blocks. The default start is above the
 * long horizon's 1008 blocks: below it the walk back over the ring of
 * unconfirmed counts wraps around 2^32 and meets the rows of recent heights.
 */
class FeeBlockSimulation
{
public:
    static constexpr unsigned int START = 2000;

    CBlockPolicyEstimator estimator;
    unsigned int height;

    explicit FeeBlockSimulation(unsigned int start_height = START) : height(start_height)
    {
        estimator.processConnectedBlock(height, {});
    }

    /** An entry at entry_height paying rate per 1000 virtual bytes (exactly for multiples of 1000). */
    CTxMemPoolEntry NewEntry(CAmount rate, unsigned int entry_height)
    {
        const CTransactionRef tx = mempool_test::MakeTx({mempool_test::ChainOutpoint(++m_coins)}, {1000});
        mempool_test::EntryMaker make;
        make.height = entry_height;
        const size_t size = make(tx).GetTxSize();
        return make.Fee(rate * CAmount(size) / 1000)(tx);
    }

    /** A transaction at rate entering now, confirmed delay blocks later. */
    void Enter(CAmount rate, unsigned int delay)
    {
        CTxMemPoolEntry entry = NewEntry(rate, height);
        estimator.processTransaction(entry, true);
        m_pending.push_back({std::move(entry), height + delay});
    }

    /** The next block, confirming every transaction that is due. */
    void Mine()
    {
        ++height;
        std::vector<const CTxMemPoolEntry*> confirmed;
        for (const Pending& p : m_pending) {
            if (p.due <= height) confirmed.push_back(&p.entry);
        }
        estimator.processConnectedBlock(height, confirmed);
        m_pending.remove_if([&](const Pending& p) { return p.due <= height; });
    }

private:
    struct Pending {
        CTxMemPoolEntry entry;
        unsigned int due;
    };
    std::list<Pending> m_pending;
    uint32_t m_coins{0};
};

} // namespace fee_test

#endif // VORN_TEST_UTIL_FEE_ESTIMATOR_H
