// A block's connection hashes each outpoint it spends or creates once, for
// every coins map its lookups and its flush go through: the block's view, the
// tip cache, the database below, the next block's input warm-up and its
// input stage prepared over this block's view.
#include <coins.h>
#include <consensus/validation.h>
#include <sync.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/script_workers.h>
#include <validation.h>
#include <validation/pipeline.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace {

/** Counts the hashes of each outpoint while alive. */
class HashRecorder final : public OutpointHashObserver
{
public:
    HashRecorder() { SetOutpointHashObserver(this); }
    ~HashRecorder() override { SetOutpointHashObserver(nullptr); }

    void Hashed(const COutPoint& outpoint) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_counts[outpoint];
    }

    std::map<COutPoint, int> Counts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counts;
    }

private:
    std::mutex m_mutex;
    std::map<COutPoint, int> m_counts;
};

struct HashOnceCase {
    const char* name;
    //! Flushed to disk (tip cache emptied) before the blocks connect.
    bool coins_on_disk;
    //! Blocks connected in one activation: the later ones are prepared during their parent's connection.
    int blocks;
    int script_workers;
    //! Whether the next block's input stage may run during its parent's connection (else its inputs are only loaded).
    bool prepare_inputs;
    //! Connections that use an input stage prepared during the parent's.
    uint64_t prepared_inputs_used;
};

TEST(CoinsHash, ConnectingBlocksHashesEachOutpointOnce)
{
    const HashOnceCase cases[] = {
        {"coins in the tip cache", false, 1, 0, true, 0},
        {"coins read from the database", true, 1, 0, true, 0},
        {"blocks connected one after the other without workers", true, 3, 0, true, 0},
        {"next block's inputs loaded ahead", true, 3, 2, false, 0},
        {"next block's input stage prepared over this one's view", true, 3, 2, true, 2},
    };
    for (const HashOnceCase& c : cases) {
        SCOPED_TRACE(c.name);
        regtest::RegtestHarness h;
        h.MineTo(regtest::COINBASE_MATURITY + 12);
        if (c.coins_on_disk) h.Flush();

        // Each block spends mature coinbases of its own (no output is spent
        // within the block that makes it, nor by a later block here), a
        // transaction to several outputs and one to a single output.
        std::set<COutPoint> spent;
        std::set<COutPoint> created;
        std::vector<CBlockIndex*> entries;
        const CBlockIndex* prev = h.Tip();
        for (int b = 0; b < c.blocks; b++) {
            regtest::BlockContents contents;
            for (int t = 0; t < 3; t++) {
                const regtest::SpendableOutput out = h.TakeMatureCoinbase();
                std::vector<CTxOut> outputs;
                const int n = t == 0 ? 1 : 3;
                for (int o = 0; o < n; o++) outputs.emplace_back(out.amount / n - 1000, h.KeyScript());
                contents.txs.push_back(h.Spend(out, outputs));
                contents.fees += out.amount - (out.amount / n - 1000) * n;
                spent.insert(out.outpoint);
            }
            const CBlock block = h.MakeBlock(contents, prev);
            for (const CTransactionRef& tx : block.vtx) {
                for (uint32_t o = 0; o < tx->vout.size(); o++) created.insert(COutPoint(tx->GetHash(), o));
            }
            LOCK(g_chain_mutex);
            BlockValidationState state;
            CBlockIndex* pindex = nullptr;
            ASSERT_TRUE(h.Chainstate().AcceptBlock(std::make_shared<const CBlock>(block), state, h.Params(), &pindex, true, nullptr, nullptr))
                << state.ToString();
            entries.push_back(pindex);
            prev = pindex;
        }
        if (c.coins_on_disk) {
            LOCK(g_chain_mutex);
            for (const COutPoint& outpoint : spent) EXPECT_FALSE(h.Chainstate().CoinsTip().IsCoinCached(outpoint));
        }

        const uint64_t prepared_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used);
        const uint64_t used_before = WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_used);
        std::map<COutPoint, int> counts;
        {
            ScriptWorkers workers(c.script_workers);
            const bool prepare_before = g_chainman.GetOptions().prepare_next_inputs;
            EditChainOptions([&](ChainstateManagerOptions& o) { o.prepare_next_inputs = c.prepare_inputs; });
            HashRecorder recorder;
            BlockValidationState state;
            const bool activated = h.Chainstate().ActivateBestChain(state, h.Params());
            EditChainOptions([&](ChainstateManagerOptions& o) { o.prepare_next_inputs = prepare_before; });
            ASSERT_TRUE(activated) << state.ToString();
            // Written to disk as well: the flush hashes nothing either.
            h.Flush();
            counts = recorder.Counts();
        }
        ASSERT_EQ(h.Tip(), entries.back());
        EXPECT_EQ(WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_inputs_used) - prepared_before, c.prepared_inputs_used);
        if (c.blocks > 1 && c.script_workers > 0) {
            EXPECT_EQ(WITH_LOCK(g_chain_mutex, return h.Chainstate().Pipeline().GetStats().prepared_used) - used_before, static_cast<uint64_t>(c.blocks - 1));
        }

        for (const auto& [outpoint, count] : counts) EXPECT_EQ(count, 1) << outpoint.ToDebugString();
        for (const COutPoint& outpoint : spent) EXPECT_EQ(counts.count(outpoint), 1u) << "spent " << outpoint.ToDebugString();
        for (const COutPoint& outpoint : created) EXPECT_EQ(counts.count(outpoint), 1u) << "created " << outpoint.ToDebugString();
    }
}

} // namespace
