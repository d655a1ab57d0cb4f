// The proof of work of a block is hashed once: the index entry remembers a
// header that passed the check, and the full block and its copy read back
// for connection reuse it; blocks that differ from the checked header, and
// headers that failed, are still refused.
#include <blockchecks.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <test/util/script_workers.h>
#include <test/util/chain_load.h>
#include <test/util/regtest_harness.h>
#include <test/util/tempdir.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

using regtest::RegtestHarness;

namespace {

constexpr int CHAIN_LENGTH = 12;

/** Blocks 1..CHAIN_LENGTH of a regtest chain mined in a harness of their own, as read from its files. */
std::vector<CBlock> MinedChain()
{
    RegtestHarness source;
    source.Mine(CHAIN_LENGTH);
    std::vector<CBlock> blocks;
    LOCK(g_chain_mutex);
    for (int height = 1; height <= CHAIN_LENGTH; ++height) {
        CBlock block;
        EXPECT_TRUE(ReadBlockFromDisk(block, source.Chainstate().m_chain[height], source.Params().GetConsensus()));
        blocks.push_back(block);
    }
    return blocks;
}

/** Hashes an unrelated header, so that no thread keeps the next header's hash from a call before. */
void ForgetLastHash()
{
    CBlockHeader other;
    other.nNonce = 0xdeadbeef;
    (void)other.ComputeScryptHash();
}

/** Scrypt hashes computed while the step ran. */
template <typename Step>
uint64_t HashesDuring(Step step)
{
    const uint64_t before = ScryptHashesComputed();
    step();
    return ScryptHashesComputed() - before;
}

enum class Delivery { AS_THEY_ARRIVE, STORED_THEN_READ_BACK };

} // namespace

TEST(PowReuse, OneHashPerBlockFromHeaderToConnection)
{
    const std::vector<CBlock> blocks = MinedChain();
    for (const Delivery delivery : {Delivery::AS_THEY_ARRIVE, Delivery::STORED_THEN_READ_BACK}) {
        SCOPED_TRACE(delivery == Delivery::AS_THEY_ARRIVE ? "connected as they arrive" : "stored, then read back for connection");
        RegtestHarness h;
        const CChainParams& params = h.Params();
        std::vector<CBlockHeader> headers(blocks.begin(), blocks.end());

        ForgetLastHash();
        const uint64_t header_hashes = HashesDuring([&] {
            BlockValidationState state;
            ASSERT_TRUE(g_chainman.AcceptHeaders(headers, state, params)) << state.ToString();
        });
        EXPECT_EQ(header_hashes, static_cast<uint64_t>(CHAIN_LENGTH));

        ForgetLastHash();
        const uint64_t block_hashes = HashesDuring([&] {
            for (const CBlock& block : blocks) {
                auto copy = std::make_shared<const CBlock>(block);
                if (delivery == Delivery::AS_THEY_ARRIVE) {
                    ASSERT_TRUE(g_chainman.ProcessNewBlock(params, copy, true, nullptr));
                } else {
                    LOCK(g_chain_mutex);
                    BlockValidationState state;
                    ASSERT_TRUE(h.Chainstate().AcceptBlock(copy, state, params, nullptr, true, nullptr, nullptr)) << state.ToString();
                }
            }
            if (delivery == Delivery::STORED_THEN_READ_BACK) {
                BlockValidationState state;
                ASSERT_TRUE(h.Chainstate().ActivateBestChain(state, params)) << state.ToString();
            }
        });
        EXPECT_EQ(block_hashes, 0u);
        EXPECT_EQ(h.Tip()->nHeight, CHAIN_LENGTH);
    }
}

TEST(PowReuse, BlocksUnlikeTheCheckedHeaderAreStillChecked)
{
    RegtestHarness h;
    h.Mine(3);
    const CChainParams& params = h.Params();
    const Consensus::Params& consensus = params.GetConsensus();
    const CBlock block = h.MakeBlock();
    {
        BlockValidationState state;
        ASSERT_TRUE(g_chainman.AcceptHeaders({block.GetBlockHeader()}, state, params)) << state.ToString();
    }
    const CBlockIndex* entry = WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.Lookup(block.GetHash()));
    ASSERT_NE(entry, nullptr);

    CBlock other_transactions = block; // the indexed header over a changed coinbase
    CMutableTransaction coinbase(*other_transactions.vtx[0]);
    coinbase.vout[0].nValue -= 1;
    other_transactions.vtx[0] = MakeTransactionRef(std::move(coinbase));
    CBlock failing_nonce = block; // another header, no proof of work
    while (CheckProofOfWorkBits(failing_nonce.ComputeScryptHash(), failing_nonce.nBits, consensus)) ++failing_nonce.nNonce;

    struct Case {
        std::string name;
        const CBlock& block;
        std::string reject; // empty: accepted
        uint64_t hashes;
    };
    const std::vector<Case> cases{
        {"the indexed block", block, "", 0},
        {"same header, other transactions", other_transactions, "bad-txnmrklroot", 0},
        {"other header, no proof of work", failing_nonce, "high-hash", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBlock copy = c.block;
        copy.fChecked = false;
        ForgetLastHash();
        LOCK(g_chain_mutex);
        BlockValidationState state;
        bool ok = false;
        EXPECT_EQ(HashesDuring([&] { ok = CheckBlock(copy, state, consensus, true, true, entry); }), c.hashes);
        EXPECT_EQ(ok, c.reject.empty());
        EXPECT_EQ(state.GetRejectReason(), c.reject);
    }

    // A header that failed its check is not indexed, so nothing can reuse it.
    BlockValidationState state;
    EXPECT_FALSE(g_chainman.AcceptHeaders({failing_nonce.GetBlockHeader()}, state, params));
    EXPECT_EQ(state.GetRejectReason(), "high-hash");
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.Lookup(failing_nonce.GetHash())), nullptr);
}

TEST(PowReuse, EntriesLoadedFromDiskAreCheckedOnTheFirstRead)
{
    RegtestHarness h;
    h.Mine(3);
    h.Flush();
    const uint256 first_hash = h.Tip()->pprev->GetBlockHash();
    const uint256 second_hash = h.Tip()->GetBlockHash();
    UnloadBlockIndexState(g_chainman);
    LOCK(g_chain_mutex);
    ASSERT_TRUE(LoadBlockIndexDB(g_chainman, h.Params()));
    const Consensus::Params& consensus = h.Params().GetConsensus();
    CBlockIndex* first = g_chainman.m_blockman.Lookup(first_hash);
    CBlockIndex* second = g_chainman.m_blockman.Lookup(second_hash);
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(first->m_pow_checked || second->m_pow_checked);
    const auto read_hashes = [&](const CBlockIndex* entry, bool expect_ok) {
        ForgetLastHash();
        CBlock block;
        return HashesDuring([&] { EXPECT_EQ(ReadBlockFromDisk(block, entry, consensus), expect_ok); });
    };
    EXPECT_EQ(read_hashes(first, true), 1u);
    EXPECT_TRUE(first->m_pow_checked);
    EXPECT_EQ(read_hashes(first, true), 0u);

    // The data of another block where the entry's should be: refused, and the entry stays unchecked.
    std::swap(second->nBlockDataPos, first->nBlockDataPos);
    EXPECT_EQ(read_hashes(second, false), 1u);
    EXPECT_FALSE(second->m_pow_checked);
    std::swap(second->nBlockDataPos, first->nBlockDataPos);
}

TEST(PowReuse, ReindexedChainstateHashesEachBlockOnce)
{
    // -reindex-chainstate connects entries loaded from disk: each block's proof
    // of work is hashed once, on the connecting thread alone or, with workers,
    // by the threads reading blocks ahead of the connection.
    constexpr int HEIGHT = 70;
    TempDir source;
    uint256 tip;
    {
        RegtestHarness h(source.path());
        h.MineTo(HEIGHT);
        h.Flush();
        tip = h.Tip()->GetBlockHash();
    }
    for (const int workers : {0, 3}) {
        SCOPED_TRACE(workers);
        TempDir dir;
        fs::copy(source.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        chain_load::StartupChain node(dir.path());
        chain_load::LoadOptions options;
        options.reindex_chainstate = true;
        options.check_blocks = 0;
        if (workers > 0) StartChainScriptWorkers(workers);
        std::string error;
        ForgetLastHash();
        const uint64_t hashes = HashesDuring([&] { error = node.Start(options); });
        if (workers > 0) StopChainScriptWorkers();
        ASSERT_EQ(error, "");
        ASSERT_NE(node.Tip(), nullptr);
        EXPECT_EQ(node.Tip()->GetBlockHash(), tip);
        // One a block, and the genesis block's read (its entry has no proof of work to remember).
        EXPECT_EQ(hashes, static_cast<uint64_t>(HEIGHT) + 1);
    }
}
