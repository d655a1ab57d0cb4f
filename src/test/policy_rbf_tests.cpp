/*
 * Checks how a transaction's replaceability is decided, both with a pool to consult and from the
 * transaction alone. A chain of three, a lone transaction and two MWEB ones go into the pool, and
 * a table then pairs transactions inside and outside it with the answer expected from both
 * functions. With the pool, a signal on an in-pool ancestor counts; without it, a transaction that
 * does not signal itself is UNKNOWN.
 */
#include <policy/rbf.h>

#include <test/util/mempool.h>
#include <txmempool.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace mempool_test;

TEST(rbf_state, SignallingThroughTheTransactionOrItsPoolAncestors)
{
    CTxMemPool pool;
    MwebParts mweb;
    // An input signals when its sequence number is below 0xfffffffe, so these two values sit on
    // either side of the boundary.
    const uint32_t SIGNALS = 0xfffffffd;
    const uint32_t NO_SIGNAL = 0xfffffffe;

    // grandparent (signals) <- parent <- child; a lone pool transaction; MWEB-only spends.
    const CTransactionRef grandparent = MakeTx({ChainOutpoint(1)}, {1000}, nullptr, SIGNALS);
    const CTransactionRef parent = MakeTx({COutPoint(grandparent->GetHash(), 0)}, {900}, nullptr, NO_SIGNAL);
    const CTransactionRef child = MakeTx({COutPoint(parent->GetHash(), 0)}, {800}, nullptr, CTxIn::SEQUENCE_FINAL);
    const CTransactionRef lone = MakeTx({ChainOutpoint(2), ChainOutpoint(3)}, {1000}, nullptr, NO_SIGNAL);
    const Output out = mweb.NewOutput();
    const CTransactionRef mweb_parent = MakeTx({ChainOutpoint(4)}, {10}, MwebParts::Body({}, {out}, {mweb.NewKernel(1)}), NO_SIGNAL);
    const CTransactionRef mweb_only = MakeTx({}, {}, MwebParts::Body({MwebParts::Spend(out)}, {mweb.NewOutput()}, {mweb.NewKernel(1)}));
    const CTransactionRef mweb_outside = MakeTx({}, {}, MwebParts::Body({}, {mweb.NewOutput()}, {mweb.NewKernel(1)}));
    const CTransactionRef signals_outside = MakeTx({ChainOutpoint(5), ChainOutpoint(6)}, {1}, nullptr, SIGNALS);
    const CTransactionRef final_outside = MakeTx({ChainOutpoint(7)}, {1}, nullptr, NO_SIGNAL);
    LOCK(pool.m_pool_mutex);
    // Parents are added before their children, because a new entry's ancestors are found among
    // those already in the pool.
    for (const auto& tx : {grandparent, parent, child, lone, mweb_parent, mweb_only}) pool.AddEntryWithAncestors(EntryMaker{}(tx));

    const struct {
        const char* what;
        CTransactionRef tx;
        // FINAL needs the pool: a transaction outside it that does not signal stays UNKNOWN.
        RbfState state;
        RbfState without_pool;
    } cases[] = {
        {"signals itself", grandparent, RbfState::REPLACEABLE, RbfState::REPLACEABLE},
        {"parent signals", parent, RbfState::REPLACEABLE, RbfState::UNKNOWN},
        {"grandparent signals", child, RbfState::REPLACEABLE, RbfState::UNKNOWN},
        {"confirmed inputs only", lone, RbfState::FINAL, RbfState::UNKNOWN},
        {"MWEB inputs never signal", mweb_only, RbfState::FINAL, RbfState::UNKNOWN},
        {"MWEB outside the pool", mweb_outside, RbfState::UNKNOWN, RbfState::UNKNOWN},
        {"signals outside the pool", signals_outside, RbfState::REPLACEABLE, RbfState::REPLACEABLE},
        {"outside the pool", final_outside, RbfState::UNKNOWN, RbfState::UNKNOWN},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetRbfState(*c.tx, pool), c.state) << c.what;
        EXPECT_EQ(GetRbfStateNoMempool(*c.tx), c.without_pool) << c.what;
    }
}

} // namespace
