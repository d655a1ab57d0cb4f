// Block templates on a regtest chainstate: package selection over pool
// entries, the coinbase, options, the extra nonce and header helpers, the
// MWEB side with its HogEx, and blocks mined from templates past MWEB
// activation.
#include <miner.h>

#include <chain.h>
#include <chainparams.h>
#include <consensus/merkle.h>
#include <fs.h>
#include <mw/models/tx/KernelList.h>
#include <node/blockstorage.h>
#include <policy/feerate.h>
#include <script/standard.h>
#include <test/util/mempool.h>
#include <test/util/mining.h>
#include <test/util/pool_spends.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <txmempool.h>
#include <validation.h>
#include <validation_mempool.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using mempool_test::EntryMaker;
using mempool_test::MwebParts;

/** The assembler with its selection steps reachable, run without the final block check. */
class TestAssembler : public BlockAssembler
{
public:
    using BlockAssembler::BlockAssembler;
    using BlockAssembler::PackageFits;

    /** Starts a block on the tip and runs package selection; the txids placed in the block, in order. */
    std::vector<uint256> Select()
    {
        // Both locks are held from the start of the block to the end of selection, so neither the
        // tip nor the pool can change in between.
        LOCK2(g_chain_mutex, m_mempool.m_pool_mutex);
        StartBlock(ChainActive().Tip());
        // Selection reports through these counters; clearing them makes a repeated call report its
        // own run alone.
        packages = descendants = 0;
        addPackageTxs(packages, descendants);
        std::vector<uint256> txids;
        // Index 0 is the coinbase's place, so the selected transactions begin at 1.
        for (size_t i = 1; i < m_template->block.vtx.size(); ++i) txids.push_back(m_template->block.vtx[i]->GetHash());
        return txids;
    }
    // Leaves a block with just the reserved room taken, the state against which PackageFits can be
    // asked directly.
    void Start()
    {
        LOCK2(g_chain_mutex, m_mempool.m_pool_mutex);
        StartBlock(ChainActive().Tip());
    }

    unsigned int MaxWeight() const { return m_max_weight; }
    CFeeRate MinFeeRate() const { return m_min_fee_rate; }
    uint64_t Weight() const { return m_weight; }
    uint64_t MwebWeight() const { return m_mweb_weight; }
    CAmount Fees() const { return m_fees; }
    // Dereferences the template, so Select or Start must have run before.
    const CBlockTemplate& Template() const { return *m_template; }

    int packages{0};
    int descendants{0};
};

/** A transaction spending the outpoints with one OP_TRUE output per value, padded by an output script of pad bytes. */
CTransactionRef FakeTx(const std::vector<COutPoint>& spends, std::vector<CAmount> values, size_t pad = 0, mw::Transaction::CPtr mweb = nullptr)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    for (const COutPoint& prevout : spends) mtx.vin.emplace_back(prevout);
    for (CAmount value : values) mtx.vout.emplace_back(value, CScript() << OP_TRUE);
    // The padding output comes last and pays nothing, so the value outputs keep indexes 0, 1 and
    // so on for children to spend.
    if (pad > 0) {
        const std::vector<unsigned char> nops(pad, OP_NOP);
        mtx.vout.emplace_back(0, CScript(nops.begin(), nops.end()));
    }
    mtx.mweb_transaction = std::move(mweb);
    return MakeTransactionRef(std::move(mtx));
}

// Selection over entries put straight into the pool. They skip mempool acceptance, so their inputs
// may be made up and unsigned; for the same reason such entries can go through Select but would
// fail the full check of CreateNewBlock.
class blockassembler_selection : public ::testing::Test
{
protected:
    pool_spends::PooledChain m_chain{5};
    CTxMemPool& m_pool{m_chain.pool};
    uint32_t m_next_outpoint{0};

    // Each call counts up first, giving outpoints 1, 2, 3 and so on. Transactions of the same
    // shape thus differ in txid and never spend the same coin.
    COutPoint Fresh() { return mempool_test::ChainOutpoint(++m_next_outpoint); }

    /** Adds the transaction to the pool as an entry with the fee (and sigop cost); its pool entry. */
    CTxMemPool::txiter Add(const CTransactionRef& tx, CAmount fee, int64_t sigops = 0)
    {
        LOCK(m_pool.m_pool_mutex);
        // A parent has to be added before its child, or the child's ancestor totals would leave it
        // out.
        m_pool.AddEntryWithAncestors(EntryMaker().Fee(fee).Sigops(sigops)(tx));
        return *m_pool.FindIter(tx->GetHash());
    }
    // The size is taken from a pool entry because the sigop cost can raise it above the serialized
    // size. To aim at a fee rate, pass the same sigops here as to Add.
    static size_t VSize(const CTransactionRef& tx, int64_t sigops = 0)
    {
        return EntryMaker().Sigops(sigops)(tx).GetTxSize();
    }
    //! What the assemblers of a test are handed.
    BlockAssemblerOptions m_options;
    std::vector<uint256> Select()
    {
        TestAssembler assembler(::ChainstateActive(), m_pool, Params(), m_options);
        return assembler.Select();
    }
};

// A child pays for its parent; once the parent is in, a second child's
// record no longer carries the parent and its own rate places it ahead of a
// transaction its mempool package would trail.
TEST_F(blockassembler_selection, ChildPaysForParentAndRecordsRescoreSiblings)
{
    const CTransactionRef parent = FakeTx({Fresh()}, {1000, 1000});
    const CTransactionRef child = FakeTx({COutPoint(parent->GetHash(), 0)}, {500});
    const CTransactionRef sibling = FakeTx({COutPoint(parent->GetHash(), 1)}, {500});
    const CTransactionRef other = FakeTx({Fresh()}, {500});
    // Paying nothing, the parent can enter only as part of a child's package.
    Add(parent, 0);
    Add(child, 100000);
    const size_t sib_size = VSize(sibling);
    // Alone the sibling pays 5 per unit of size against 3 for the other transaction; counted with
    // the free parent it falls below 3. The final order therefore depends on its record being
    // updated once the parent is in.
    Add(sibling, CAmount(5 * sib_size));
    Add(other, CAmount(3 * VSize(other)));
    {
        LOCK(m_pool.m_pool_mutex);
        const auto sib = *m_pool.FindIter(sibling->GetHash());
        ASSERT_LT(double(sib->GetModFeesWithAncestors()) / double(sib->GetSizeWithAncestors()), 3.0)
            << "with its parent the sibling ranks below the other transaction";
    }

    TestAssembler assembler(::ChainstateActive(), m_pool, Params(), m_options);
    EXPECT_EQ(assembler.Select(), (std::vector<uint256>{parent->GetHash(), child->GetHash(), sibling->GetHash(), other->GetHash()}));
    // Parent and child enter as one package, then the sibling and the other transaction as one
    // each.
    EXPECT_EQ(assembler.packages, 3);
    EXPECT_GE(assembler.descendants, 1);
    // The first slot belongs to the coinbase. Selection alone leaves it at -1; a complete template
    // holds the negated fee total there.
    EXPECT_EQ(assembler.Template().txFees, (std::vector<CAmount>{-1, 0, 100000, CAmount(5 * sib_size), CAmount(3 * VSize(other))}));
}

// The fee floor, the weight limit and the signature-operation limit at
// their exact boundaries, and ties between equal scores.
TEST_F(blockassembler_selection, BoundariesOfFloorWeightAndSigops)
{
    // Transactions with one fresh input and one OP_TRUE output have equal sizes, so the probe's
    // size holds for the transaction of each case.
    const CTransactionRef probe = FakeTx({Fresh()}, {1000});
    const size_t size = VSize(probe);
    const CAmount floor = CFeeRate(DEFAULT_BLOCK_MIN_TX_FEE).GetCombinedFee(size, 0);
    struct Case {
        std::string name;
        CAmount fee;
        int64_t sigops;
        uint64_t max_weight;
        bool selected;
    };
    // Both limits must stay unreached. The block starts with 4000 weight units and 400 sigops
    // reserved: 4000 + 4 * size needs a limit at least one higher, and 400 + 79599 = 79999 passes
    // while 400 + 79600 = 80000 does not. The sigop cases pay a large fee because their sigop cost
    // also raises the size on which the floor is charged.
    const std::vector<Case> cases{
        {"fee at the floor", floor, 0, DEFAULT_BLOCK_MAX_WEIGHT, true},
        {"one below the floor", floor - 1, 0, DEFAULT_BLOCK_MAX_WEIGHT, false},
        {"weight reaching the limit", 100000, 0, 4000 + 4 * size, false},
        {"weight one below the limit", 100000, 0, 4000 + 4 * size + 1, true},
        {"sigops up to 79999", 100000000, 79599, DEFAULT_BLOCK_MAX_WEIGHT, true},
        {"sigops reaching 80000", 100000000, 79600, DEFAULT_BLOCK_MAX_WEIGHT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A transaction left from the previous case would be selected too and spoil the count.
        m_pool.Clear();
        m_options.max_weight = c.max_weight;
        const CTransactionRef tx = FakeTx({Fresh()}, {1000});
        Add(tx, c.fee, c.sigops);
        EXPECT_EQ(Select().size(), c.selected ? 1u : 0u);
    }

    // Equal scores: the smaller txid (first differing byte) goes first.
    m_pool.Clear();
    m_options = BlockAssemblerOptions{};
    const CTransactionRef a = FakeTx({Fresh()}, {1000});
    const CTransactionRef b = FakeTx({Fresh()}, {1000});
    ASSERT_EQ(VSize(a), VSize(b));
    Add(a, 5000);
    Add(b, 5000);
    const auto [first, second] = std::minmax(a->GetHash(), b->GetHash());
    EXPECT_EQ(Select(), (std::vector<uint256>{first, second}));
}

TEST_F(blockassembler_selection, LimitsOfPackageFits)
{
    m_options.max_weight = 100000;
    TestAssembler assembler(::ChainstateActive(), m_pool, Params(), m_options);
    assembler.Start();
    // The limit of 100000 less the 4000 reserved: 4000 + 4 * 23999 = 99996 fits and 4000 + 4 *
    // 24000 = 100000 does not. Sigops start from 400 towards 80000, and MWEB weight has its own
    // limit, which 20000 reaches.
    const struct {
        uint64_t size;
        int64_t sigops;
        uint64_t mweb_weight;
        bool fits;
    } cases[] = {
        {23999, 0, 0, true}, {24000, 0, 0, false}, {1, 79599, 0, true}, {1, 79600, 0, false}, {1, 0, 19999, true}, {1, 0, 20000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assembler.PackageFits(c.size, c.sigops, c.mweb_weight), c.fits) << c.size << " " << c.sigops << " " << c.mweb_weight;
    }
}

// Once the block is within 4000 weight units of its limit, more than 1000
// packages that do not fit in a row end selection; before that, failures
// never do.
TEST_F(blockassembler_selection, ConsecutiveFailuresStopOnlyANearlyFullBlock)
{
    struct Case {
        std::string name;
        bool near_full;
        int failures;
        bool small_selected;
    };
    const std::vector<Case> cases{
        {"1000 failures, nearly full", true, 1000, true},
        {"1001 failures, nearly full", true, 1001, false},
        {"1001 failures, room left", false, 1001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_pool.Clear();
        // With a limit of 20000 the block counts as nearly full above 16000, which the filler
        // alone achieves.
        m_options.max_weight = c.near_full ? 20000 : DEFAULT_BLOCK_MAX_WEIGHT;
        if (c.near_full) {
            // 4000 + 4 * ~3500 is past 16000 but leaves room for a small transaction.
            const CTransactionRef filler = FakeTx({Fresh()}, {1000}, 3440);
            ASSERT_GT(4000 + 4 * VSize(filler), 16000u);
            Add(filler, CAmount(1000 * VSize(filler)));
            for (int i = 0; i < c.failures; ++i) {
                // At about 670 bytes, or 2700 weight units, this does not fit in the roughly 1950
                // left after the filler. The small transaction needs about 250 and does.
                const CTransactionRef big = FakeTx({Fresh()}, {1000}, 600);
                Add(big, CAmount(100 * VSize(big)));
            }
        } else {
            for (int i = 0; i < c.failures; ++i) {
                const CTransactionRef heavy = FakeTx({Fresh()}, {1000});
                // A sigop cost of 80000 reaches the limit by itself, so each of these fails while
                // the block stays almost empty in weight.
                Add(heavy, CAmount(100 * VSize(heavy, 80000)), 80000);
            }
        }
        const CTransactionRef small = FakeTx({Fresh()}, {1000});
        // The fee rates set the order: filler at 1000, failing transactions at 100, this one at 2.
        // It is looked at only after all the failures, so its presence tells whether selection was
        // still running.
        Add(small, CAmount(2 * VSize(small)));
        const std::vector<uint256> selected = Select();
        // The filler may be selected as well, so this counts the small transaction instead of
        // comparing the whole list.
        EXPECT_EQ(std::count(selected.begin(), selected.end(), small->GetHash()), c.small_selected ? 1 : 0);
    }
}

// Before MWEB activation no package with an MWEB part enters the block.
TEST_F(blockassembler_selection, MwebPartsWaitForActivation)
{
    MwebParts parts;
    const CTransactionRef mixed =
        FakeTx({Fresh()}, {1000}, 0, MwebParts::Body({}, {parts.NewOutput()}, {parts.NewKernel(1000)}));
    // Has no MWEB part itself, but its package contains the parent that does, so it has to wait as
    // well.
    const CTransactionRef child = FakeTx({COutPoint(mixed->GetHash(), 0)}, {500});
    const CTransactionRef plain = FakeTx({Fresh()}, {500});
    // Both pay far more than the plain transaction, so they are left out despite being considered
    // first.
    Add(mixed, 50000);
    Add(child, 50000);
    Add(plain, 1000);
    EXPECT_EQ(Select(), std::vector<uint256>{plain->GetHash()});
}

// The options handed in: the weight clamped between the reserved room and
// the default, the fee floor as given, the header version on regtest.
TEST_F(blockassembler_selection, OptionsReachTheAssemblerWithTheWeightClamped)
{
    // Values up to 4000 become 4000, values above 3996000 become 3996000, and 100000 in between
    // passes unchanged.
    const struct {
        uint64_t given;
        unsigned int weight;
    } weights[] = {{0, 4000}, {3999, 4000}, {std::numeric_limits<uint64_t>::max(), 3996000}, {5000000, 3996000}, {100000, 100000}};
    for (const auto& w : weights) {
        m_options.max_weight = w.given;
        EXPECT_EQ(TestAssembler(::ChainstateActive(), m_pool, Params(), m_options).MaxWeight(), w.weight) << w.given;
    }
    // A rate of zero has to be kept as given, not taken as unset and replaced by the default.
    for (const CAmount rate : {CAmount{0}, CAmount{2000}}) {
        m_options.min_fee_rate = CFeeRate(rate);
        EXPECT_EQ(TestAssembler(::ChainstateActive(), m_pool, Params(), m_options).MinFeeRate().GetFeePerK(), rate);
    }

    const CTransactionRef tx = FakeTx({Fresh()}, {1000});
    Add(tx, 100000);
    for (const bool print : {false, true}) {
        m_options = BlockAssemblerOptions{};
        m_options.print_priority = print;
        // Capturing starts before selection, which writes the lines being counted.
        LogCapture log;
        EXPECT_EQ(Select(), std::vector<uint256>{tx->GetHash()});
        const std::vector<std::string> lines = log.Lines();
        const std::string tail = " txid " + tx->GetHash().ToHexText() + "\n";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                      // Matches the start and the end of the line and leaves the fee text between
                      // them open. The size test comes first because the subtraction after it
                      // would wrap around on a line shorter than the tail.
                      return line.rfind("fee ", 0) == 0 && line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
                  }),
                  print ? 1 : 0);
    }
    // CreateNewBlock checks the finished block, and the made-up transaction spends a coin that
    // does not exist.
    m_pool.Clear();

    m_options = BlockAssemblerOptions{};
    const int32_t computed = BlockAssembler(::ChainstateActive(), m_pool, Params(), m_options).CreateNewBlock(m_chain.h.KeyScript())->block.nVersion;
    // If the computed version happened to equal the override, the next check would prove nothing.
    ASSERT_NE(computed, 0x20000100);
    m_options.block_version = 0x20000100;
    EXPECT_EQ(BlockAssembler(::ChainstateActive(), m_pool, Params(), m_options).CreateNewBlock(m_chain.h.KeyScript())->block.nVersion, 0x20000100);
}

// --- Templates on the chain -----------------------------------------------------

class blockassembler_template : public ::testing::Test
{
protected:
    // The chain starts at genesis, so the first template is for height 1.
    pool_spends::PooledChain m_chain{0};
    CTxMemPool& m_pool{m_chain.pool};
    regtest::RegtestHarness& m_h{m_chain.h};

    // Builds on whatever the tip is at the time of the call, with default options and the full
    // block check.
    std::unique_ptr<CBlockTemplate> Create() { return BlockAssembler(::ChainstateActive(), m_pool, Params(), {}).CreateNewBlock(m_h.KeyScript()); }
};

// The coinbase script pushes the height (a single OP_1..OP_16 up to 16, data
// from 17), then OP_0; with an empty pool the coinbase pays the subsidy.
TEST_F(blockassembler_template, EmptyPoolCoinbaseAtHeightsOneToSeventeen)
{
    for (int height = 1; height <= 17; ++height) {
        SCOPED_TRACE(height);
        const std::unique_ptr<CBlockTemplate> t = Create();
        const CBlock& block = t->block;
        ASSERT_EQ(block.vtx.size(), 1u);
        const CTransaction& cb = *block.vtx[0];
        // Height 1 gives 0x51 and height 16 gives 0x60, each a single opcode. Height 17 is the
        // push 0x01 0x11. The closing 0x00 keeps even the one-opcode scripts at two bytes.
        const std::vector<unsigned char> expected =
            height <= 16 ? std::vector<unsigned char>{uint8_t(0x50 + height), 0x00} : std::vector<unsigned char>{0x01, 0x11, 0x00};
        EXPECT_EQ(std::vector<unsigned char>(cb.vin[0].scriptSig.begin(), cb.vin[0].scriptSig.end()), expected);
        EXPECT_EQ(cb.vout[0].nValue, BlockSubsidyAt(height, Params().GetConsensus()));
        EXPECT_EQ(cb.vout[0].scriptPubKey, m_h.KeyScript());
        EXPECT_EQ(t->txFees, std::vector<CAmount>{0});
        ASSERT_EQ(t->txSigOpCosts.size(), 1u);
        // OP_RETURN, a push opcode, 4 marker bytes and the 32-byte hash make 38.
        EXPECT_EQ(t->coinbaseCommitment.size(), 38u);
        // The template leaves the merkle root open, since changing the extra nonce changes the
        // coinbase; IncrementExtraNonce fills it in.
        EXPECT_TRUE(block.hashMerkleRoot.IsNull());
        EXPECT_EQ(block.nNonce, 0u);
        EXPECT_EQ(block.hashPrevBlock, m_h.Tip()->GetBlockHash());
        EXPECT_EQ(g_last_template_txs, 0u);
        // The reserved weight alone: the coinbase is counted neither here nor among the
        // transactions.
        EXPECT_EQ(g_last_template_weight, 4000u);
        // Moves the tip, so the next round builds one block higher.
        m_h.MineBlock();
    }
}

// Signed pool transactions enter the template, which passes the block
// checks; an entry the chain cannot connect makes the build raise.
TEST_F(blockassembler_template, PoolTransactionsAndAFailedCheck)
{
    m_h.Mine(3);
    const pool_spends::Funded coin = pool_spends::Fund(m_h, 1000000);
    const CTransactionRef parent = pool_spends::PayKey(m_h, {coin}, 1000, 2);
    const CTransactionRef child = pool_spends::PayKey(m_h, {pool_spends::OutputOf(parent, 1)}, 5000);
    {
        LOCK(g_chain_mutex);
        for (const CTransactionRef& tx : {parent, child}) {
            TxValidationState state;
            ASSERT_TRUE(AcceptToMemoryPool(g_chainman.ActiveChainstate(), m_pool, state, tx, nullptr, false)) << state.ToString();
        }
    }
    LogCapture log;
    std::unique_ptr<CBlockTemplate> t = Create();
    ASSERT_EQ(t->block.vtx.size(), 3u);
    EXPECT_EQ(t->block.vtx[1]->GetHash(), parent->GetHash());
    EXPECT_EQ(t->block.vtx[2]->GetHash(), child->GetHash());
    // The coinbase slot is minus the sum of the others, 1000 + 5000, and the coinbase output below
    // claims that sum on top of the subsidy.
    EXPECT_EQ(t->txFees, (std::vector<CAmount>{-6000, 1000, 5000}));
    EXPECT_EQ(t->block.vtx[0]->vout[0].nValue, BlockSubsidyAt(4, Params().GetConsensus()) + 6000);
    EXPECT_EQ(g_last_template_txs, 2u);
    bool logged = false;
    for (const std::string& line : log.Lines()) logged |= line.find("CreateNewBlock(): block weight: ") == 0 && line.find(" txs: 2 fees: 6000 ") != std::string::npos;
    EXPECT_TRUE(logged);

    // The template mines into a block the chain accepts.
    const auto block = mining_test::MineTemplateBlock(m_pool, m_h.KeyScript());
    EXPECT_EQ(block->vtx.size(), 3u);
    // Connecting the block takes its transactions out of the pool, so the next template contains
    // the bad entry alone.
    EXPECT_EQ(m_pool.EntryCount(), 0u);

    // An entry spending a coin nobody has.
    {
        LOCK(m_pool.m_pool_mutex);
        // Added directly, because mempool acceptance would refuse the missing coin. Only the check
        // at the end of the build can notice it.
        m_pool.AddEntryWithAncestors(EntryMaker().Fee(10000)(pool_spends::PayKey(m_h, {{COutPoint(uint256::ONE, 3), 100000}}, 10000)));
    }
    try {
        Create();
        // FAIL records the failure and returns instead of throwing, so the handler below cannot
        // swallow it.
        FAIL() << "no error raised";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests the start of the message; whatever follows the reject reason
        // is left open.
        EXPECT_EQ(std::string(e.what()).rfind("CreateNewBlock: TestBlockValidity failed: bad-txns-inputs-missingorspent", 0), 0u) << e.what();
    }
}

TEST_F(blockassembler_template, ExtraNonceAndHeaderHelpers)
{
    m_h.Mine(2);
    std::unique_ptr<CBlockTemplate> t = Create();
    CBlock& block = t->block;
    unsigned int counter = 0;
    // Held to the end of the test, as the tip's index entries are used throughout.
    LOCK(g_chain_mutex);
    CBlockIndex* tip = ChainActive().Tip();
    IncrementExtraNonce(block, tip, counter);
    EXPECT_EQ(counter, 1u);
    // The tip is at height 2, so the script starts with 0x53 for height 3. The counter follows as
    // pushed data, 0x01 0x01, not as the opcode OP_1.
    EXPECT_EQ(std::vector<unsigned char>(block.vtx[0]->vin[0].scriptSig.begin(), block.vtx[0]->vin[0].scriptSig.end()),
              (std::vector<unsigned char>{0x53, 0x01, 0x01}));
    // The new script changes the coinbase hash, so the root has to be recomputed with it.
    EXPECT_EQ(block.hashMerkleRoot, TxMerkleRootOfBlock(block));
    IncrementExtraNonce(block, tip, counter);
    EXPECT_EQ(counter, 2u);
    CBlock other = block;
    // Any previous block hash other than the one seen by the last call will do; the counter goes
    // back to 0 and is then raised to 1.
    other.hashPrevBlock = tip->pprev->GetBlockHash();
    IncrementExtraNonce(other, tip, counter);
    EXPECT_EQ(counter, 1u) << "a new previous block restarts the counter";

    // The header time never moves back, and reaches median time past + 1 when the adjusted time lags.
    {
        // With the clock 100 seconds behind median time past, the lower bound of median + 1
        // decides the time.
        MockTimeGuard mock(tip->GetMedianTimePast() - 100);
        CBlockHeader header;
        header.nTime = 5;
        EXPECT_EQ(RefreshBlockTime(header, Params().GetConsensus(), tip), tip->GetMedianTimePast() + 1 - 5);
        EXPECT_EQ(header.nTime, uint32_t(tip->GetMedianTimePast() + 1));
        header.nTime = uint32_t(tip->GetMedianTimePast() + 50);
        // The result is the candidate time minus the old one, (median + 1) - (median + 50) = -49.
        // It is negative although the header keeps its later time.
        EXPECT_EQ(RefreshBlockTime(header, Params().GetConsensus(), tip), -49);
        EXPECT_EQ(header.nTime, uint32_t(tip->GetMedianTimePast() + 50));
    }

    // A rebuilt commitment covers the current transactions; a coinbase without one gets one.
    const CScript commitment = block.vtx[0]->vout.back().scriptPubKey;
    ASSERT_EQ(std::vector<unsigned char>(commitment.begin(), commitment.end()), t->coinbaseCommitment);
    CMutableTransaction extra;
    extra.vin.emplace_back(COutPoint(uint256::ONE, 0));
    extra.vout.emplace_back(1, CScript() << OP_TRUE);
    // Another transaction makes the old commitment stale.
    block.vtx.push_back(MakeTransactionRef(extra));
    RebuildCoinbaseCommitment(block, Params(), g_chainman.m_blockman);
    // The count stays at two: the old commitment is replaced, not followed by a second one.
    EXPECT_EQ(block.vtx[0]->vout.size(), 2u);
    EXPECT_NE(block.vtx[0]->vout.back().scriptPubKey, commitment);
    EXPECT_EQ(block.hashMerkleRoot, TxMerkleRootOfBlock(block));
    CMutableTransaction bare(*block.vtx[0]);
    // Removes the commitment, the last output, so the rebuild has to append one.
    bare.vout.pop_back();
    block.vtx[0] = MakeTransactionRef(bare);
    RebuildCoinbaseCommitment(block, Params(), g_chainman.m_blockman);
    EXPECT_EQ(block.vtx[0]->vout.size(), 2u);
}

// --- MWEB side ---------------------------------------------------------------------

/** A peg-in transaction: the spend of a transparent coin to a peg-in output, with the MWEB part claiming it. */
CTransactionRef PegInTx(const regtest::RegtestHarness& h, const pool_spends::Funded& coin, CAmount pegin, const mw::Transaction::CPtr& mweb)
{
    CMutableTransaction mtx;
    mtx.nVersion = 2;
    mtx.vin.emplace_back(coin.outpoint);
    // The output script names the first kernel of the MWEB part, and that kernel must carry the
    // same amount; this pair ties the two sides together.
    mtx.vout.emplace_back(pegin, PegInScriptFor(mweb->GetKernels().front().GetKernelID()));
    mtx.mweb_transaction = mweb;
    // Signing comes last because the signature covers the outputs set above.
    pool_spends::SignInput(h, mtx, 0, coin.amount);
    return MakeTransactionRef(std::move(mtx));
}

// A matching script has 34 bytes: OP_8 (0x58), a push of 32 bytes (0x20) and the hash itself.
bool IsHogAddressFor(const CScript& script, const mw::Hash& hash)
{
    std::vector<unsigned char> expected{0x58, 0x20};
    expected.insert(expected.end(), hash.vec().begin(), hash.vec().end());
    return std::vector<unsigned char>(script.begin(), script.end()) == expected;
}

void Accept(CTxMemPool& pool, const CTransactionRef& tx)
{
    LOCK(g_chain_mutex);
    TxValidationState state;
    // A failed ASSERT leaves only this helper, not the calling test, which then runs on without
    // the transaction.
    ASSERT_TRUE(AcceptToMemoryPool(g_chainman.ActiveChainstate(), pool, state, tx, nullptr, false)) << state.ToString();
}

// Blocks from templates through MWEB activation, with a peg-in in the first
// MWEB block and a pure MWEB transaction with a peg-out in the next; then a
// missing block file makes template creation raise, and works once it is back.
TEST(blockassembler_mining, TemplatesMineAChainPastMwebActivationWithPegInsAndPegOuts)
{
    pool_spends::PooledChain chain(0);
    regtest::RegtestHarness& h = chain.h;
    CTxMemPool& pool = chain.pool;
    const Consensus::Params& consensus = Params().GetConsensus();

    // The blocks are kept because the coinbases of the first two fund the peg-ins; by activation
    // they are long past maturity.
    std::vector<std::shared_ptr<const CBlock>> mined;
    while (h.Tip()->nHeight < regtest::MWEB_ACTIVATION_HEIGHT - 1) mined.push_back(mining_test::MineTemplateBlock(pool, h.KeyScript()));
    // Together these two checks place the tip on the last block before activation, so the next
    // template is the first with an MWEB part.
    ASSERT_FALSE(IsMwebActiveAfter(h.Tip()->pprev, consensus));
    ASSERT_TRUE(IsMwebActiveAfter(h.Tip(), consensus));

    // Block 432: the first HogEx spends only the peg-in.
    const CTransactionRef cb1 = mined[0]->vtx[0];
    const pool_spends::Funded coin{COutPoint(cb1->GetHash(), 0), cb1->vout[0].nValue};
    // The 1000 held back is the transparent fee. The MWEB side pays another 100000 by creating an
    // output that much smaller than the peg-in.
    const CAmount pegin = coin.amount - 1000;
    const CAmount mweb_fee = 100000;
    std::vector<nodetest::WalletCoin> created;
    const CTransactionRef pegin_tx = PegInTx(h, coin, pegin, h.MwebWallet().Pay({}, {uint64_t(pegin - mweb_fee)}, created, pegin));
    Accept(pool, pegin_tx);

    std::unique_ptr<CBlockTemplate> t = mining_test::SolvedTemplate(pool, h.KeyScript());
    {
        const CBlock& block = t->block;
        ASSERT_EQ(block.vtx.size(), 3u);
        EXPECT_FALSE(block.vtx[1]->HasMWEBTransaction()) << "the block carries the transaction without its MWEB part";
        const CTransaction& hogex = *block.vtx.back();
        ASSERT_TRUE(hogex.IsHogExTransaction());
        // No earlier HogEx exists to spend, so the peg-in output is the sole input.
        ASSERT_EQ(hogex.vin.size(), 1u);
        EXPECT_EQ(hogex.vin[0].prevout, COutPoint(pegin_tx->GetHash(), 0));
        ASSERT_EQ(hogex.vout.size(), 1u);
        EXPECT_EQ(hogex.vout[0].nValue, pegin - mweb_fee);
        ASSERT_TRUE(block.mweb_extension);
        // The first output commits to the MWEB block, tying the extension to the HogEx.
        EXPECT_TRUE(IsHogAddressFor(hogex.vout[0].scriptPubKey, block.mweb_extension->GetHash()));
        EXPECT_EQ(t->txFees.size(), 3u);
        EXPECT_EQ(t->txFees.back(), 0) << "a transaction with transparent parts pays through its own entry";
        EXPECT_EQ(t->txFees[0], -t->txFees[1]);
        EXPECT_EQ(block.vtx[0]->vout[0].nValue, BlockSubsidyAt(regtest::MWEB_ACTIVATION_HEIGHT, consensus) + t->txFees[1]);
    }
    ASSERT_TRUE(g_chainman.ProcessNewBlock(Params(), std::make_shared<const CBlock>(t->block), true, nullptr));
    // ProcessNewBlock may return true for a block that does not become the tip, so the tip is
    // compared as well.
    ASSERT_EQ(h.Tip()->GetBlockHash(), t->block.GetHash());
    // Kept because the template pointer is reassigned below, while the next HogEx must spend
    // output 0 of this one.
    const CTransactionRef hogex1 = t->block.vtx.back();

    // Block 433: a pure MWEB spend with a peg-out, whose fee and sigops go to
    // the HogEx's entries, and a second peg-in.
    const CAmount pegout = 300000;
    const CAmount fee2 = 200000;
    std::vector<nodetest::WalletCoin> created2;
    // No transparent inputs or outputs: the coin made by the first peg-in covers a new MWEB
    // output, the 300000 peg-out and the 200000 fee.
    const CTransactionRef pure = mempool_test::MakeTx(
        {}, {},
        h.MwebWallet().Pay({created[0]}, {created[0].value - uint64_t(pegout + fee2)}, created2, std::nullopt,
                           {PegOutCoin(pegout, h.KeyScript())}));
    ASSERT_TRUE(pure->IsPureMWEB());
    Accept(pool, pure);
    const CTransactionRef cb2 = mined[1]->vtx[0];
    const pool_spends::Funded coin2{COutPoint(cb2->GetHash(), 0), cb2->vout[0].nValue};
    const CAmount pegin2 = coin2.amount - 1000;
    std::vector<nodetest::WalletCoin> created3;
    const CTransactionRef pegin2_tx = PegInTx(h, coin2, pegin2, h.MwebWallet().Pay({}, {uint64_t(pegin2 - mweb_fee)}, created3, pegin2));
    Accept(pool, pegin2_tx);
    t = mining_test::SolvedTemplate(pool, h.KeyScript());
    {
        const CBlock& block = t->block;
        ASSERT_EQ(block.vtx.size(), 3u) << "coinbase, the second peg-in and the HogEx";
        EXPECT_EQ(block.vtx[1]->GetHash(), pegin2_tx->GetHash());
        const CTransaction& hogex = *block.vtx.back();
        // From the second MWEB block on, the previous HogEx output comes first and the peg-ins
        // follow.
        ASSERT_EQ(hogex.vin.size(), 2u);
        EXPECT_EQ(hogex.vin[0].prevout, COutPoint(hogex1->GetHash(), 0));
        EXPECT_EQ(hogex.vin[1].prevout, COutPoint(pegin2_tx->GetHash(), 0));
        ASSERT_EQ(hogex.vout.size(), 2u);
        // The running balance: the previous amount, less 300000 pegged out and the 200000 fee,
        // plus the second peg-in less its 100000 MWEB fee.
        EXPECT_EQ(hogex.vout[0].nValue, hogex1->vout[0].nValue - pegout - fee2 + pegin2 - mweb_fee);
        EXPECT_TRUE(IsHogAddressFor(hogex.vout[0].scriptPubKey, block.mweb_extension->GetHash()));
        EXPECT_EQ(hogex.vout[1], CTxOut(pegout, h.KeyScript()));
        EXPECT_EQ(t->txFees.back(), fee2) << "only the pure MWEB transaction pays through the HogEx";
        EXPECT_EQ(t->txFees.size(), 3u);
        EXPECT_EQ(t->txFees[0], -(fee2 + t->txFees[1]));
        EXPECT_EQ(block.vtx[0]->vout[0].nValue, BlockSubsidyAt(regtest::MWEB_ACTIVATION_HEIGHT + 1, consensus) - t->txFees[0]);
        EXPECT_EQ(g_last_template_txs, 1u) << "the pure MWEB transaction takes no place in the list";
        EXPECT_GT(g_last_template_mweb_weight.value_or(0), 0u);
    }
    ASSERT_TRUE(g_chainman.ProcessNewBlock(Params(), std::make_shared<const CBlock>(t->block), true, nullptr));
    ASSERT_EQ(h.Tip()->GetBlockHash(), t->block.GetHash());
    EXPECT_EQ(pool.EntryCount(), 0u);

    // An empty pool: the HogEx carries the amount on unchanged.
    const auto empty = mining_test::MineTemplateBlock(pool, h.KeyScript());
    // With nothing pegged in or out and no fees, the block still gets a HogEx, which spends the
    // last one and passes on its full amount.
    EXPECT_EQ(empty->vtx.back()->vout[0].nValue, t->block.vtx.back()->vout[0].nValue);
    EXPECT_EQ(empty->vtx.back()->vin[0].prevout, COutPoint(t->block.vtx.back()->GetHash(), 0));

    // The tip's block file goes missing: the build raises instead of stopping the node; back in place it works.
    FlatFilePos pos;
    {
        LOCK(g_chain_mutex);
        // The file number and position belong to the block index, which the chain mutex guards.
        pos = FlatFilePos(h.Tip()->nFile, h.Tip()->nBlockDataPos);
    }
    const fs::path file = BlockFilePathFor(pos);
    const fs::path moved = file.string() + ".away";
    fs::rename(file, moved);
    try {
        // The build has to read the tip's block, which holds the HogEx output to be spent next.
        BlockAssembler(::ChainstateActive(), pool, Params(), {}).CreateNewBlock(h.KeyScript());
        // Unlike FAIL this does not return, so the file is still moved back below.
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("failed to read block"), std::string::npos) << e.what();
    }
    fs::rename(moved, file);
    mining_test::MineTemplateBlock(pool, h.KeyScript());
}

// --- The MWEB miner on pool entries ---------------------------------------------

class mweb_miner : public ::testing::Test
{
protected:
    pool_spends::PooledChain m_chain{3};
    CTxMemPool& m_pool{m_chain.pool};
    MwebParts m_parts;

    CTxMemPool::txiter Add(const CTransactionRef& tx)
    {
        LOCK(m_pool.m_pool_mutex);
        m_pool.AddEntryWithAncestors(EntryMaker().Fee(1000)(tx));
        return *m_pool.FindIter(tx->GetHash());
    }
    Kernel PegInKernel(CAmount amount)
    {
        // Commitment and signature are filler bytes; matching an output against the kernel needs
        // just its id and the peg-in amount.
        return Kernel(uint8_t(KernelFeature::Fee) | uint8_t(KernelFeature::PegIn), CAmount{0}, amount, {}, std::nullopt, std::nullopt, {},
                      Commitment(mwtest::Fill(33, 0x09)), Signature(mwtest::Fill(64, 0x45)));
    }
};

// Peg-in outputs must match the kernels' peg-ins one for one; a matching
// transaction that the builder refuses is refused as well. Nothing changes.
TEST_F(mweb_miner, PegInOutputsMustMatchTheKernels)
{
    const Kernel k = PegInKernel(50000);
    const CScript pegin_script = PegInScriptFor(k.GetKernelID());
    struct Case {
        std::string name;
        std::vector<CTxOut> outputs;
        std::string line;
    };
    // The same kernel of 50000 is used throughout. An amount of 50001, an extra output naming
    // another kernel, or no peg-in output at all stops at the comparison. Only the last case gets
    // past it, and its different log line proves that it reached the builder.
    const std::vector<Case> cases{
        {"output one more than the kernel", {CTxOut(50001, pegin_script)}, "Peg-in Mismatch\n"},
        {"output without a kernel", {CTxOut(50000, pegin_script), CTxOut(7, PegInScriptFor(m_parts.NewKernel().GetKernelID()))}, "Peg-in Mismatch\n"},
        {"kernel without an output", {CTxOut(50000, CScript() << OP_TRUE)}, "Peg-in Mismatch\n"},
        {"matching, refused by the builder", {CTxOut(50000, pegin_script)}, "Failed to add MWEB transaction\n"},
    };
    MWEB::Miner miner;
    {
        LOCK(g_chain_mutex);
        // The builder is set up once for the next height, and all cases share it, so anything left
        // by a refused transaction would show in the HogEx below.
        miner.PrepareBuilder(::ChainstateActive(), m_chain.h.Tip()->nHeight + 1);
    }
    uint32_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMutableTransaction mtx;
        mtx.vin.emplace_back(mempool_test::ChainOutpoint(++n));
        mtx.vout = c.outputs;
        mtx.mweb_transaction = MwebParts::Body({}, {m_parts.NewOutput()}, {k});
        // A new capture for each case keeps an earlier line from satisfying the check.
        LogCapture log;
        EXPECT_FALSE(miner.AddMWEBTransaction(Add(MakeTransactionRef(std::move(mtx)))));
        EXPECT_TRUE(log.Contains(c.line));
    }

    // Nothing of the refused transactions reaches the HogEx.
    CBlockTemplate t;
    // Takes the coinbase's place at index 0; the HogEx is appended after it.
    t.block.vtx.push_back(MakeTransactionRef(CMutableTransaction()));
    {
        LOCK(g_chain_mutex);
        miner.AddHogExTransaction(m_chain.h.Tip(), &t.block, &t);
    }
    const CTransaction& hogex = *t.block.vtx.back();
    EXPECT_TRUE(hogex.vin.empty());
    ASSERT_EQ(hogex.vout.size(), 1u);
    EXPECT_EQ(hogex.vout[0].nValue, 0);
    // The placeholder coinbase was given no fee entry, so the single 0 is the HogEx's own.
    EXPECT_EQ(t.txFees, std::vector<CAmount>{0});
    EXPECT_EQ(t.txSigOpCosts, std::vector<int64_t>{0});
}

// With MWEB active, the miner refusing the middle member of a three-member
// package keeps the first in the block and fails the other two.
TEST(blockassembler_mweb, RefusedMiddleMemberFailsTheRestOfThePackage)
{
    pool_spends::PooledChain chain(regtest::MWEB_ACTIVATION_HEIGHT);
    CTxMemPool& pool = chain.pool;
    MwebParts parts;
    const CTransactionRef a = FakeTx({mempool_test::ChainOutpoint(1)}, {1000});
    const CTransactionRef b = FakeTx({COutPoint(a->GetHash(), 0)}, {900}, 0, MwebParts::Body({}, {parts.NewOutput()}, {parts.NewKernel(1000)}));
    const CTransactionRef c = FakeTx({COutPoint(b->GetHash(), 0)}, {800});
    {
        LOCK(pool.m_pool_mutex);
        pool.AddEntryWithAncestors(EntryMaker().Fee(1000)(a));
        pool.AddEntryWithAncestors(EntryMaker().Fee(1000)(b));
        // The high fee at the end of the chain makes the package of all three the best one, so the
        // members are tried together in the order a, b, c.
        pool.AddEntryWithAncestors(EntryMaker().Fee(500000)(c));
    }
    LogCapture log;
    TestAssembler assembler(::ChainstateActive(), pool, Params(), {});
    EXPECT_EQ(assembler.Select(), std::vector<uint256>{a->GetHash()});
    // The package still counts as one although only its first member stayed.
    EXPECT_EQ(assembler.packages, 1);
    // Just the fee of the first member: the 500000 of the last one must not be counted, nor any
    // MWEB weight from the refused one.
    EXPECT_EQ(assembler.Fees(), 1000);
    EXPECT_EQ(assembler.MwebWeight(), 0u);
    EXPECT_TRUE(log.Contains("Failed to add MWEB transaction\n"));
}

} // namespace
