// The rules on a transaction's MWEB part, once at mempool acceptance and once
// at block connection: each row is a spend that breaks one rule, refused by
// the pool with its reason and, inside a block, by the block path with its
// own, leaving the chain and the MWEB coins as they were.

#include <chain.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <mw/node/CoinsView.h>
#include <mweb/mweb_node.h>
#include <script/standard.h>
#include <test/util/mempool.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <txmempool.h>
#include <undo.h>
#include <validation.h>
#include <validation_mempool.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint64_t MWEB_FEE = 100000;

/** A spend to test: the pool sees pool_tx, a block is built from block_contents. */
struct Spend {
    CTransactionRef pool_tx;
    regtest::BlockContents block_contents;
};

class MwebSpendRules : public ::testing::Test
{
public:
    void SetUp() override
    {
        m_h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT);
        regtest::BlockContents two;
        m_h.AddPegIn(two);
        m_h.AddPegIn(two);
        m_h.MineBlock(two);
        ASSERT_GE(m_h.MwebCoins().size(), 3u);
        r1 = m_h.MwebCoins()[1];
        r2 = m_h.MwebCoins()[2];
        // A coin worth far more than any on the chain, made but never mined.
        std::vector<nodetest::WalletCoin> made;
        const uint64_t big = 1000 * static_cast<uint64_t>(COIN);
        m_h.MwebWallet().Pay({}, {big}, made, CAmount(big + MWEB_FEE));
        ghost = made.front();
    }

    /** A pure MWEB spend of the coins into one coin of their value less the fee. */
    Spend MwebOnly(const std::vector<nodetest::WalletCoin>& coins, uint64_t value, const std::vector<nodetest::Restated>& restated = {},
                   std::optional<int32_t> lock_height = std::nullopt)
    {
        std::vector<nodetest::WalletCoin> created;
        const mw::Transaction::CPtr tx = m_h.MwebWallet().Pay(coins, {value - MWEB_FEE}, created, std::nullopt, {}, restated, lock_height);
        Spend spend{mempool_test::MakeTx({}, {}, tx), {}};
        spend.block_contents.mweb_txs.emplace_back(tx, std::vector<PegInCoin>{});
        return spend;
    }

    TxValidationState PoolCheck(const CTransactionRef& tx)
    {
        LOCK(g_chain_mutex);
        TxValidationState state;
        AcceptToMemoryPool(m_h.Chainstate(), m_chain.pool, state, tx, nullptr, false, /*test_only=*/true);
        return state;
    }

    bool Unspent(const nodetest::WalletCoin& coin)
    {
        LOCK(g_chain_mutex);
        return m_h.Chainstate().CoinsTip().GetMWEBCacheView()->GetUTXO(coin.id()) != nullptr;
    }

    pool_spends::PooledChain m_chain{10};
    regtest::RegtestHarness& m_h{m_chain.h};
    nodetest::WalletCoin r1, r2, ghost;
};

struct Row {
    const char* name;
    std::function<Spend(MwebSpendRules&)> make;
    const char* pool_reason;  // "" = accepted
    const char* block_reason; // "" = accepted
    BlockValidationResult block_kind;
};

} // namespace

TEST_F(MwebSpendRules, PoolAndBlockRefuseTheSameSpends)
{
    using K = BlockValidationResult;
    const Row rows[] = {
        // The input names r1 and signs with r1's key, but states the ghost's
        // commitment: the sums balance for the ghost's value.
        {"commitment restated for more value", [](MwebSpendRules& t) {
             const nodetest::WalletCoin claim{t.r1.output, t.ghost.blind, t.ghost.value};
             return t.MwebOnly({claim}, t.ghost.value, {{std::nullopt, t.ghost.output.GetCommitment()}});
         }, "bad-txns-input-mismatch", "mweb-input-mismatch", K::BLOCK_CONTENT_MISMATCH},
        // The input names r1 with r1's commitment but another coin's key.
        {"output key restated", [](MwebSpendRules& t) {
             const nodetest::WalletCoin claim{t.r2.output, t.r1.blind, t.r1.value};
             return t.MwebOnly({claim}, t.r1.value, {{t.r1.id(), t.r1.output.GetCommitment()}});
         }, "bad-txns-input-mismatch", "mweb-input-mismatch", K::BLOCK_CONTENT_MISMATCH},
        // Two inputs with their commitments swapped: the sums still balance.
        {"commitments swapped", [](MwebSpendRules& t) {
             return t.MwebOnly({t.r1, t.r2}, t.r1.value + t.r2.value,
                               {{std::nullopt, t.r2.output.GetCommitment()}, {std::nullopt, t.r1.output.GetCommitment()}});
         }, "bad-txns-input-mismatch", "mweb-input-mismatch", K::BLOCK_CONTENT_MISMATCH},
        {"kernel lock height above the block", [](MwebSpendRules& t) {
             return t.MwebOnly({t.r1}, t.r1.value, {}, t.m_h.Tip()->nHeight + 2);
         }, "non-final", "bad-txns-nonfinal", K::BLOCK_CONSENSUS_RULE},
        // A second, empty peg-in output for the same kernel.
        {"two peg-in outputs for one kernel", [](MwebSpendRules& t) {
             const regtest::SpendableOutput coin = t.m_h.TakeMatureCoinbase();
             const CAmount pegin = coin.amount - 1000;
             std::vector<nodetest::WalletCoin> created;
             const mw::Transaction::CPtr tx = t.m_h.MwebWallet().Pay({}, {static_cast<uint64_t>(pegin) - MWEB_FEE}, created, pegin);
             const mw::Hash& kernel_id = tx->GetKernels().front().GetKernelID();
             CMutableTransaction transparent =
                 t.m_h.Spend(coin, {CTxOut(pegin, PegInScriptFor(kernel_id)), CTxOut(0, PegInScriptFor(kernel_id))});
             Spend spend;
             spend.block_contents.txs.push_back(transparent);
             spend.block_contents.mweb_txs.emplace_back(tx, std::vector<PegInCoin>{PegInCoin(pegin, kernel_id)});
             transparent.mweb_transaction = tx;
             spend.pool_tx = MakeTransactionRef(std::move(transparent));
             return spend;
         }, "duplicate-tx-pegins", "duplicate-pegins", K::BLOCK_CONSENSUS_RULE},
        // Last: the honest spend, which both take (and which spends r1 and r2).
        {"honest spend", [](MwebSpendRules& t) { return t.MwebOnly({t.r1, t.r2}, t.r1.value + t.r2.value); }, "", "", K::BLOCK_RESULT_NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Spend spend = row.make(*this);
        const TxValidationState pool = PoolCheck(spend.pool_tx);
        EXPECT_EQ(pool.GetRejectReason(), row.pool_reason) << pool.ToString();

        CBlockIndex* const tip = m_h.Tip();
        const CBlock block = m_h.MakeBlock(spend.block_contents);
        BlockValidationState state;
        CBlockIndex* const connected = m_h.ProcessBlock(block, state);
        EXPECT_EQ(state.GetRejectReason(), row.block_reason) << state.ToString();
        if (*row.block_reason == '\0') {
            EXPECT_EQ(connected, m_h.Tip());
            EXPECT_FALSE(Unspent(r1));
            continue;
        }
        EXPECT_EQ(state.GetResult(), row.block_kind);
        EXPECT_EQ(m_h.Tip(), tip);
        EXPECT_TRUE(Unspent(r1));
        EXPECT_TRUE(Unspent(r2));
        LOCK(g_chain_mutex);
        const CBlockIndex* entry = m_h.Chainman().m_blockman.Lookup(block.GetHash());
        ASSERT_NE(entry, nullptr);
        if (row.block_kind == K::BLOCK_CONTENT_MISMATCH) {
            // A body the hash does not cover: not stored, and the hash stays open for the honest body.
            EXPECT_FALSE(entry->nStatus & BLOCK_HAVE_DATA);
            EXPECT_FALSE(entry->nStatus & BLOCK_FAILED_MASK);
        } else {
            EXPECT_TRUE(entry->nStatus & BLOCK_FAILED_VALID);
        }
    }
}

// Connection itself checks the restated coins, for blocks whose parent was
// not the tip when they arrived (the early check only sees the tip's coins).
TEST_F(MwebSpendRules, ConnectionChecksRestatedCoins)
{
    using K = BlockValidationResult;
    const std::vector<std::pair<const char*, std::function<Spend()>>> cases = {
        {"", [&] { return MwebOnly({r1, r2}, r1.value + r2.value); }},
        {"mweb-input-mismatch", [&] {
             return MwebOnly({r1, r2}, r1.value + r2.value,
                             {{std::nullopt, r2.output.GetCommitment()}, {std::nullopt, r1.output.GetCommitment()}});
         }},
        {"mweb-input-mismatch", [&] {
             const nodetest::WalletCoin claim{r1.output, ghost.blind, ghost.value};
             return MwebOnly({claim}, ghost.value, {{std::nullopt, ghost.output.GetCommitment()}});
         }},
    };
    for (const auto& [reason, make] : cases) {
        SCOPED_TRACE(reason);
        const CBlock block = m_h.MakeBlock(make().block_contents);
        LOCK(g_chain_mutex);
        mw::CoinsViewCache scratch(m_h.Chainstate().CoinsTip().GetMWEBCacheView());
        BlockUndoData undo;
        BlockValidationState state;
        const bool connected = MWEB::Node::ConnectBlock(block, m_h.Params().GetConsensus(), m_h.Tip(), undo, scratch, state);
        EXPECT_EQ(connected, *reason == '\0');
        EXPECT_EQ(state.GetRejectReason(), reason);
        if (!connected) {
            EXPECT_EQ(state.GetResult(), K::BLOCK_CONTENT_MISMATCH);
            EXPECT_EQ(undo.mweb_undo, nullptr);
        }
    }
}

// A stored block whose inputs misstate a coin that the tip's coins did not
// hold when it was stored (the coin comes from the block's own branch) fails
// only at connection. It is then forgotten, neither failed nor had: the chain
// stays below it, activation does not try it again, and the branch goes on
// with a block that states the coin as it is.
TEST_F(MwebSpendRules, BlockFoundMutatedAtConnectionIsForgotten)
{
    std::vector<nodetest::WalletCoin> created;
    const mw::Transaction::CPtr make_coin = m_h.MwebWallet().Pay({r1}, {r1.value - MWEB_FEE}, created);
    regtest::BlockContents first;
    first.mweb_txs.emplace_back(make_coin, std::vector<PegInCoin>{});
    CBlockIndex* const branch = m_h.MineBlock(first);
    const nodetest::WalletCoin coin = created.front();

    // The mutated spend claims the coin at the ghost's value, its sums
    // balancing for that value.
    const auto spend = [&](const nodetest::WalletCoin& claim, const std::vector<nodetest::Restated>& restated) {
        std::vector<nodetest::WalletCoin> out;
        const mw::Transaction::CPtr tx = m_h.MwebWallet().Pay({claim}, {claim.value - MWEB_FEE}, out, std::nullopt, {}, restated);
        regtest::BlockContents contents;
        contents.mweb_txs.emplace_back(tx, std::vector<PegInCoin>{});
        return m_h.MakeBlock(contents, branch);
    };
    const CBlock mutated = spend({coin.output, ghost.blind, ghost.value}, {{std::nullopt, ghost.output.GetCommitment()}});
    const CBlock honest = spend(coin, {});

    // Step off the branch and store the mutated block on it while the coin is
    // not among the tip's coins, then let the branch back in.
    BlockValidationState state;
    ASSERT_TRUE(InvalidateBlockOnActive(state, m_h.Params(), branch)) << state.ToString();
    CBlockIndex* const stored = m_h.StoreBlock(mutated);
    {
        LOCK(g_chain_mutex);
        ClearFailureFlagsOnActive(branch);
    }
    ASSERT_TRUE(ActivateBestChainOnActive(state, m_h.Params())) << state.ToString();

    EXPECT_EQ(m_h.Tip(), branch);
    {
        LOCK(g_chain_mutex);
        EXPECT_FALSE(stored->nStatus & BLOCK_FAILED_MASK);
        EXPECT_FALSE(stored->nStatus & BLOCK_HAVE_DATA);
        EXPECT_EQ(stored->nChainTxCount, 0u);
        m_h.Chainstate().CheckBlockIndex(m_h.Params().GetConsensus());
    }
    ASSERT_TRUE(ActivateBestChainOnActive(state, m_h.Params())) << state.ToString();
    EXPECT_EQ(m_h.Tip(), branch);

    BlockValidationState honest_state;
    EXPECT_NE(m_h.ProcessBlock(honest, honest_state), nullptr) << honest_state.ToString();
    EXPECT_EQ(m_h.Tip()->GetBlockHash(), honest.GetHash());
}
