// The orphan pool: storing, weight limit, expiry sweeps, eviction, removal by
// peer and by block, and the extra-transaction ring.
#include <txorphanpool.h>

#include <policy/policy.h>
#include <test/util/mweb_fixtures.h>
#include <test/util/state_guards.h>

#include <gtest/gtest.h>

namespace {

constexpr int64_t T0 = 1700000000;

/** A transaction spending the given outpoints, made distinct by tag. */
CTransactionRef MakeTx(std::vector<COutPoint> spends, uint32_t tag, size_t script_bytes = 10, size_t witness_bytes = 0)
{
    CMutableTransaction mtx;
    for (const COutPoint& out : spends) {
        mtx.vin.emplace_back(out);
        if (witness_bytes) mtx.vin.back().scriptWitness.stack.emplace_back(witness_bytes, 0x01);
    }
    mtx.vout.emplace_back(1000, CScript() << std::vector<unsigned char>(script_bytes, 0x42));
    mtx.nLockTime = tag;
    return MakeTransactionRef(std::move(mtx));
}

COutPoint Out(int i, uint32_t n = 0)
{
    uint256 h;
    h.begin()[0] = static_cast<unsigned char>(i);
    h.begin()[1] = 0xAA;
    return COutPoint(h, n);
}

/** A transaction of exactly the given weight (with a one-byte witness when the weight is not a multiple of 4). */
CTransactionRef TxOfWeight(int64_t weight)
{
    const size_t witness = weight % 4 == 0 ? 0 : 1;
    for (size_t len = 99900; len < 100100; ++len) {
        auto tx = MakeTx({Out(99)}, 7, len, witness);
        if (TransactionWeight(*tx) == weight) return tx;
    }
    ADD_FAILURE() << "no transaction of weight " << weight;
    return nullptr;
}

/** An input spending the MWEB output with this id (the other fields are filler). */
Input SpendOf(const mw::Hash& output_id, uint8_t seed)
{
    return Input(0x00, output_id, Commitment(mwtest::Fill(33, seed)), std::nullopt, PublicKey(mwtest::Fill(33, seed + 1)), {},
                 Signature(mwtest::Fill(64, seed + 2)));
}

/** A transaction with an MWEB part only (no transparent inputs or outputs); its txid is its kernel's id. */
CTransactionRef PureMweb(std::vector<Input> inputs, std::vector<Output> outputs, uint8_t seed)
{
    CMutableTransaction mtx;
    mtx.mweb_transaction = mwtest::MakeTx(std::move(inputs), std::move(outputs), {mwtest::MakeKernel(1000, seed)}, seed);
    return MakeTransactionRef(std::move(mtx));
}

class txorphanpool_tests : public ::testing::Test
{
protected:
    OptionManagerGuard options;
    MockTimeGuard mock{T0};
    LogCategoriesGuard categories{RADuz::MEMPOOL};
    TxOrphanPool pool;

    bool Add(const CTransactionRef& tx, NodeId peer)
    {
        LOCK(g_orphan_mutex);
        return pool.AddOrphanTx(tx, peer);
    }
    size_t Count()
    {
        LOCK(g_orphan_mutex);
        return pool.OrphanCount();
    }
    bool Have(const CTransactionRef& tx)
    {
        LOCK(g_orphan_mutex);
        const bool by_txid = pool.HaveOrphanTx(tx->GetHash(), false);
        EXPECT_EQ(by_txid, pool.HaveOrphanTx(tx->GetWitnessTxid(), true));
        return by_txid;
    }
};

TEST_F(txorphanpool_tests, OrphanThenParent)
{
    const auto parent = MakeTx({Out(1)}, 1);
    const auto child_a = MakeTx({COutPoint(parent->GetHash(), 0)}, 2);
    const auto child_b = MakeTx({COutPoint(parent->GetHash(), 1), Out(2)}, 3, 10, 2); // witness: ids differ
    const auto unrelated = MakeTx({Out(3)}, 4);
    LogCapture log;
    ASSERT_TRUE(Add(child_a, 1));
    ASSERT_TRUE(Add(child_b, 2));
    ASSERT_TRUE(Add(unrelated, 2));
    EXPECT_TRUE(log.Contains("stored orphan tx " + child_b->GetHash().ToHexText() + " (mapsz 2 outsz 3)\n"));
    EXPECT_FALSE(Add(child_a, 3)); // same txid again: refused, nothing changes
    EXPECT_EQ(Count(), 3u);
    EXPECT_TRUE(Have(child_b));

    LOCK(g_orphan_mutex);
    // The parent arrived: its spenders are the ones to retry.
    EXPECT_EQ(pool.OrphansSpendingOutputsOf(parent->GetHash(), 2),
              (std::set<uint256>{child_a->GetHash(), child_b->GetHash()}));
    auto entry = pool.GetOrphanTx(child_b->GetHash());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->second, 2);
    EXPECT_EQ(pool.EraseOrphanTx(child_b->GetHash()), 1);
    EXPECT_EQ(pool.EraseOrphanTx(child_b->GetHash()), 0);
    EXPECT_FALSE(pool.HaveOrphanTx(child_b->GetWitnessTxid(), true));
    EXPECT_EQ(pool.OrphanOutpointCount(), 2u); // Out(2) and (parent, 1) went with it
    EXPECT_EQ(pool.OrphansSpendingOutputsOf(parent->GetHash(), 2), std::set<uint256>{child_a->GetHash()});
}

TEST_F(txorphanpool_tests, WeightLimit)
{
    const auto at_limit = TxOfWeight(400000);
    const auto over = TxOfWeight(400001);
    ASSERT_TRUE(at_limit && over);
    LogCapture log;
    EXPECT_TRUE(Add(at_limit, 1));
    EXPECT_FALSE(Add(over, 1));
    EXPECT_TRUE(log.Contains("ignoring large orphan tx (size: 400001, hash: " + over->GetHash().ToHexText() + ")\n"));
    EXPECT_EQ(Count(), 1u);
}

TEST_F(txorphanpool_tests, ExpiryWindow)
{
    // Stored at T0; trims at later times: {trim time, still there}.
    const std::vector<std::pair<int64_t, bool>> cases{
        {T0 + 1199, true}, {T0 + 1200, false}, {T0 + 1500, false}};
    for (const auto& [when, kept] : cases) {
        SCOPED_TRACE(when - T0);
        pool.ClearOrphanPool();
        SetMockTime(T0);
        const auto tx = MakeTx({Out(1)}, 1);
        ASSERT_TRUE(Add(tx, 1));
        EXPECT_EQ(pool.TrimOrphanPool(100), 0u); // the first trim schedules the sweep
        SetMockTime(when);
        LogCapture log;
        EXPECT_EQ(pool.TrimOrphanPool(100), 0u); // expiry is not counted as eviction
        EXPECT_EQ(Have(tx), kept);
        EXPECT_EQ(log.Contains("Erased 1 orphan tx due to expiration\n"), !kept);
    }
    // A younger orphan keeps a sweep from being due: the older one survives past its expiry until then.
    pool.ClearOrphanPool();
    SetMockTime(T0);
    const auto old_tx = MakeTx({Out(1)}, 1);
    ASSERT_TRUE(Add(old_tx, 1));
    pool.TrimOrphanPool(100); // next sweep at T0 + 1200
    SetMockTime(T0 + 1100);
    const auto young = MakeTx({Out(2)}, 2);
    ASSERT_TRUE(Add(young, 1));
    SetMockTime(T0 + 1250);
    pool.TrimOrphanPool(100); // due: old one goes; next sweep at T0 + 1100 + 1200 + 300 - 300
    EXPECT_FALSE(Have(old_tx));
    EXPECT_TRUE(Have(young));
    SetMockTime(T0 + 1100 + 1500);
    pool.TrimOrphanPool(100);
    EXPECT_FALSE(Have(young));
}

TEST_F(txorphanpool_tests, RandomEvictionKeepsIndexesConsistent)
{
    std::vector<CTransactionRef> txs;
    for (int i = 0; i < 40; ++i) {
        txs.push_back(MakeTx({Out(i), Out(i + 100)}, i));
        ASSERT_TRUE(Add(txs.back(), i % 3));
    }
    EXPECT_EQ(pool.TrimOrphanPool(10), 30u);
    EXPECT_EQ(Count(), 10u);
    size_t have = 0;
    for (const auto& tx : txs) have += Have(tx);
    EXPECT_EQ(have, 10u);
    {
        LOCK(g_orphan_mutex);
        EXPECT_EQ(pool.OrphanOutpointCount(), 20u);
    }
    // Every survivor can still be erased through the list swap without tripping its check.
    EXPECT_EQ(pool.TrimOrphanPool(0), 10u);
    LOCK(g_orphan_mutex);
    EXPECT_EQ(pool.OrphanOutpointCount(), 0u);
}

// Peers' orphans are trimmed to the limit among themselves: the ones kept from the node's own pool (NO_PEER),
// which no peer may send again, stay however many peers' orphans arrive, up to their own bound.
TEST_F(txorphanpool_tests, PeersOrphansDoNotPushOutKeptOnes)
{
    std::vector<CTransactionRef> kept, from_peers;
    for (int i = 0; i < 30; ++i) {
        kept.push_back(MakeTx({Out(i)}, i));
        ASSERT_TRUE(Add(kept.back(), NO_PEER));
    }
    for (int i = 0; i < 30; ++i) {
        from_peers.push_back(MakeTx({Out(100 + i)}, 100 + i));
        ASSERT_TRUE(Add(from_peers.back(), 1 + i % 2));
    }
    EXPECT_EQ(pool.TrimOrphanPool(10), 20u);
    EXPECT_EQ(Count(), 40u);
    for (const auto& tx : kept) EXPECT_TRUE(Have(tx));
    size_t have = 0;
    for (const auto& tx : from_peers) have += Have(tx);
    EXPECT_EQ(have, 10u);

    pool.ClearOrphanPool();
    for (size_t i = 0; i < MAX_KEPT_ORPHANS + 3; ++i) ASSERT_TRUE(Add(MakeTx({Out(1000 + static_cast<int>(i))}, static_cast<int>(i)), NO_PEER));
    EXPECT_EQ(pool.TrimOrphanPool(10), 3u);
    EXPECT_EQ(Count(), MAX_KEPT_ORPHANS);
}

TEST_F(txorphanpool_tests, ErasedByPeerAndByBlock)
{
    const auto a = MakeTx({Out(1)}, 1);
    const auto b = MakeTx({Out(2)}, 2);
    const auto c = MakeTx({Out(3), Out(3, 1)}, 3); // spends two outputs of one transaction
    const auto d = MakeTx({Out(4)}, 4);
    ASSERT_TRUE(Add(a, 7) && Add(b, 7) && Add(c, 8) && Add(d, 8));
    {
        LogCapture log;
        pool.EraseOrphansOfPeer(9);
        EXPECT_TRUE(log.Lines().empty());
        pool.EraseOrphansOfPeer(7);
        EXPECT_TRUE(log.Contains("Erased 2 orphan tx from peer=7\n"));
    }
    CBlock block;
    block.vtx.push_back(MakeTx({Out(3), Out(3, 1)}, 99)); // conflicts with c through both inputs
    LogCapture log;
    {
        LOCK(g_orphan_mutex);
        pool.EraseOrphansForBlock(block);
    }
    EXPECT_TRUE(log.Contains("Erased 1 orphan tx included or conflicted by block\n"));
    EXPECT_FALSE(Have(c));
    EXPECT_TRUE(Have(d));
}

TEST_F(txorphanpool_tests, MwebOnlyOrphansAreFoundByTheMwebOutputsTheySpend)
{
    // parent creates two MWEB outputs; child_a spends the first, child_b both; other spends an unrelated one.
    const Output out_a = mwtest::MakeOutput(0x01, 0x30), out_b = mwtest::MakeOutput(0x01, 0x60);
    const auto parent = PureMweb({SpendOf(mw::Hash(mwtest::Fill(32, 0x01)), 0x10)}, {out_a, out_b}, 0x70);
    const auto child_a = PureMweb({SpendOf(out_a.GetOutputID(), 0x11)}, {mwtest::MakeOutput(0x01, 0x90)}, 0x71);
    const auto child_b = PureMweb({SpendOf(out_a.GetOutputID(), 0x12), SpendOf(out_b.GetOutputID(), 0x13)}, {}, 0x72);
    const auto other = PureMweb({SpendOf(mw::Hash(mwtest::Fill(32, 0x02)), 0x14)}, {}, 0x73);
    ASSERT_TRUE(child_a->vin.empty() && child_a->vout.empty());
    ASSERT_TRUE(Add(child_a, 1) && Add(child_b, 2) && Add(other, 3));

    LOCK(g_orphan_mutex);
    EXPECT_EQ(pool.OrphanMwebOutputCount(), 3u);
    EXPECT_EQ(pool.OrphansSpendingOutputsOf(*parent), (std::set<uint256>{child_a->GetHash(), child_b->GetHash()}));

    // A block creating out_b wakes its spender with the peer it came from.
    CBlock creates;
    creates.mweb_extension = std::make_shared<const mw::Block>(mwtest::MakeHeader(), TxBody({}, {out_b}, {mwtest::MakeKernel()}));
    EXPECT_EQ(pool.OrphansSpendingOutputsOf(creates), (std::vector<std::pair<uint256, NodeId>>{{child_b->GetHash(), 2}}));

    // A block spending out_a includes or conflicts with both of its spenders; their index entries go with them.
    CBlock spends;
    spends.mweb_extension = std::make_shared<const mw::Block>(mwtest::MakeHeader(), TxBody({SpendOf(out_a.GetOutputID(), 0x20)}, {}, {mwtest::MakeKernel()}));
    pool.EraseOrphansForBlock(spends);
    EXPECT_FALSE(pool.HaveOrphanTx(child_a->GetHash(), false));
    EXPECT_FALSE(pool.HaveOrphanTx(child_b->GetHash(), false));
    EXPECT_TRUE(pool.HaveOrphanTx(other->GetHash(), false));
    EXPECT_EQ(pool.OrphanMwebOutputCount(), 1u);
    EXPECT_TRUE(pool.OrphansSpendingOutputsOf(*parent).empty());
    EXPECT_EQ(pool.EraseOrphanTx(other->GetHash()), 1);
    EXPECT_EQ(pool.OrphanMwebOutputCount(), 0u);
}

TEST_F(txorphanpool_tests, ExtraRing)
{
    const std::vector<std::pair<int64_t, size_t>> cases{{0, 0}, {-5, 0}, {3, 3}};
    for (const auto& [value, size] : cases) {
        SCOPED_TRACE(value);
        pool.ClearOrphanPool();
        std::vector<CTransactionRef> txs;
        LOCK(g_orphan_mutex);
        pool.SetExtraRingSize(value);
        for (int i = 0; i < 5; ++i) {
            txs.push_back(MakeTx({Out(i)}, i, 10, 1));
            pool.RememberExtraTransaction(txs.back());
        }
        ASSERT_EQ(pool.m_extra_txns.size(), size);
        if (size == 3) {
            // Oldest overwritten first: slots hold tx 3, 4, 2; keyed by witness id.
            EXPECT_EQ(pool.m_extra_txns[0].second, txs[3]);
            EXPECT_EQ(pool.m_extra_txns[1].second, txs[4]);
            EXPECT_EQ(pool.m_extra_txns[2].second, txs[2]);
            EXPECT_EQ(pool.m_extra_txns[0].first, txs[3]->GetWitnessTxid());
        }
    }
}

} // namespace
