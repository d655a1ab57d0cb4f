// Block connection: coins and MWEB state through connect and disconnect,
// the consensus limits at their boundaries, the assumed-valid rule, deferred
// script failures, the undo record written once, and TestBlockValidity.
#include <blockchecks.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <coins.h>
#include <consensus/validation.h>
#include <mw/node/CoinsView.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <script/script.h>
#include <test/util/chain_guards.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/script_workers.h>
#include <test/util/state_guards.h>
#include <undo.h>
#include <validation.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Difference between the input and output of each spend. Whatever is left here must also be added
// to contents.fees, from which the coinbase claim is built.
constexpr CAmount SPEND_FEE = 1000;

// Each test mines its own regtest chain through h, then either calls ConnectBlock directly on a
// temporary view or sends the block down the full ProcessBlock path. Direct calls leave the coins
// tip as it was mined, so several cases can build on one chain.
class ConnectBlockTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;

    /** Contents with n signed spends of mature coinbase outputs back to the harness key, each paying SPEND_FEE. */
    regtest::BlockContents Spends(int n)
    {
        // Outputs are taken from the harness for good, so a test has to mine enough mature ones
        // first: the deferred-failure test uses 4 * 3 + 2 * 40 = 92 of them and mines to height
        // 220.
        regtest::BlockContents contents;
        for (int i = 0; i < n; i++) {
            const regtest::SpendableOutput out = h.TakeMatureCoinbase();
            contents.txs.push_back(h.Spend(out, {CTxOut(out.amount - SPEND_FEE, h.KeyScript())}));
            contents.fees += SPEND_FEE;
        }
        return contents;
    }

    /** Stores the block and connects it on a throw-away view over the coins tip. */
    bool Connect(const CBlock& block, BlockValidationState& state, bool check_only = false)
    {
        // Held from storing the block to the end of the connection, so the index entry and the
        // coins tip belong together.
        LOCK(g_chain_mutex);
        CBlockIndex* pindex = h.StoreBlock(block);
        // Coin changes stay in this view and vanish on return; the next block is again checked
        // against the unchanged tip.
        CCoinsViewCache view(&h.Chainstate().CoinsTip());
        return h.Chainstate().ConnectBlock(block, state, pindex, view, h.Params(), check_only);
    }

    /** Reason of a failed connection, "" when the block connected. */
    std::string ConnectResult(const CBlock& block)
    {
        BlockValidationState state;
        const bool ok = Connect(block, state);
        // The return value and the state must agree, whichever check refused the block.
        EXPECT_EQ(ok, state.IsValid());
        return ok ? "" : state.GetRejectReason();
    }
};

/** Scripts of a coinbase output carrying n legacy signature operations. */
CScript CheckSigs(int n)
{
    // Each OP_CHECKSIG is one byte and one legacy signature operation, so n is both the script's
    // length and its count.
    CScript script;
    for (int i = 0; i < n; i++) script << OP_CHECKSIG;
    return script;
}

/** A signed spend whose output value changed after signing: its signature no longer matches. */
CMutableTransaction BrokenSignature(CMutableTransaction tx)
{
    // Taking one off keeps the amounts valid but raises the fee by one. Callers that want the
    // coinbase claim to stay exact therefore add 1 to contents.fees.
    tx.vout[0].nValue -= 1;
    return tx;
}

// Connects six blocks, disconnects them newest first on a view, and compares coins and MWEB header
// with what was noted before.
TEST_F(ConnectBlockTest, ConnectThenDisconnectRestoresCoinsAndMweb)
{
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 2);
    const CBlockIndex* start_tip = h.Tip();
    const mw::Header::CPtr start_mweb = h.Chainstate().CoinsTip().GetMWEBCacheView()->GetBestHeader();
    ASSERT_NE(start_mweb, nullptr);

    // Each block spends two coinbase outputs; every other one also pegs in.
    std::vector<CBlock> blocks;
    // Coins as they were before the blocks spent them. Outputs the blocks created themselves are
    // left out, as they must disappear on disconnecting instead of coming back.
    std::map<COutPoint, Coin> spent;
    std::set<COutPoint> created;
    for (int i = 0; i < 6; i++) {
        regtest::BlockContents contents = Spends(2);
        if (i % 2 == 0) h.AddPegIn(contents);
        const CBlock block = h.MakeBlock(contents);
        for (const CTransactionRef& tx : block.vtx) {
            if (tx->IsCoinBase()) continue;
            for (const CTxIn& in : tx->vin) {
                // Read before ProcessBlock, because connecting the block removes these coins from
                // the tip.
                if (!created.count(in.prevout)) spent.emplace(in.prevout, h.Chainstate().CoinsTip().CoinAt(in.prevout));
            }
        }
        for (const CTransactionRef& tx : block.vtx) {
            for (size_t o = 0; o < tx->vout.size(); o++) created.emplace(tx->GetHash(), o);
        }
        BlockValidationState state;
        ASSERT_NE(h.ProcessBlock(block, state), nullptr) << state.ToString();
        blocks.push_back(block);
    }
    // Makes sure the MWEB state has moved; otherwise finding the old header at the end would prove
    // nothing.
    EXPECT_NE(h.Chainstate().CoinsTip().GetMWEBCacheView()->GetBestHeader()->GetHash(), start_mweb->GetHash());

    LOCK(g_chain_mutex);
    // Disconnecting works on this view alone; the active chain keeps its tip.
    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    CBlockIndex* pindex = h.Tip();
    // Newest block first, with pindex stepping back alongside: each undo record fits only the
    // coins as its own block left them.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it, pindex = pindex->pprev) {
        EXPECT_EQ(h.Chainstate().DisconnectBlock(*it, pindex, view), OUTCOME_CLEAN) << pindex->nHeight;
    }
    EXPECT_EQ(view.GetBestBlock(), start_tip->GetBlockHash());
    for (const auto& [outpoint, coin] : spent) {
        const Coin& now = view.CoinAt(outpoint);
        EXPECT_EQ(now.out, coin.out);
        EXPECT_EQ(now.nHeight, coin.nHeight);
        EXPECT_EQ(now.fCoinBase, coin.fCoinBase);
    }
    // Covers the coinbases as well as the spends, since outputs of all transactions were
    // collected.
    for (const COutPoint& outpoint : created) EXPECT_FALSE(view.HaveCoin(outpoint)) << outpoint.ToDebugString();
    const mw::Header::CPtr end_mweb = view.GetMWEBCacheView()->GetBestHeader();
    ASSERT_NE(end_mweb, nullptr);
    EXPECT_EQ(end_mweb->GetHash(), start_mweb->GetHash());
    EXPECT_EQ(end_mweb->GetOutputRoot(), start_mweb->GetOutputRoot());
    EXPECT_EQ(end_mweb->GetKernelRoot(), start_mweb->GetKernelRoot());
    EXPECT_EQ(end_mweb->GetNumTXOs(), start_mweb->GetNumTXOs());
    EXPECT_EQ(end_mweb->GetNumKernels(), start_mweb->GetNumKernels());
}

// Pairs each limit with the value just beyond it, so that an off-by-one in either direction fails
// a row.
TEST_F(ConnectBlockTest, AmountAndSigopLimitsAtTheirBoundaries)
{
    struct Case {
        const char* name;
        int spends;
        //! Legacy sigops added to the coinbase (each costs 4; each spend's P2WPKH input costs 1).
        int legacy_sigops;
        //! Added to what the coinbase claims beyond subsidy and fees.
        CAmount overclaim;
        //! Halving interval in force (0: the network's).
        int halving_interval;
        // Expected reject reason; empty when the block must connect.
        const char* reason;
    };
    // Sigop cost: 19,999 * 4 = 79,996 from the coinbase, plus 4 spends at 1 each, is exactly
    // 80,000 and passes; a fifth spend makes 80,001. Subsidy: the block is at height 121, so a
    // halving interval of 1 means 121 halvings and a subsidy of zero, and the coinbase may claim
    // just the 1,000 in fees.
    const std::vector<Case> cases{
        {"fees plus subsidy exactly", 2, 0, 0, 0, ""},
        {"one tovrani more", 2, 0, 1, 0, "bad-cb-amount"},
        {"64 or more halvings: fees only", 1, 0, 0, 1, ""},
        {"64 or more halvings: one more than fees", 1, 0, 1, 1, "bad-cb-amount"},
        {"sigop cost 80,000", 4, 19999, 0, 0, ""},
        {"sigop cost 80,001", 5, 19999, 0, 0, "bad-blk-sigops"},
    };
    h.MineTo(120);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one case, and must be set up before MakeBlock, whose coinbase amount depends
        // on the halving interval.
        ConsensusParamsGuard params;
        if (c.halving_interval) params.Mutable().nHalvingInterval = c.halving_interval;
        regtest::BlockContents contents = Spends(c.spends);
        // MakeBlock pays the stated fees to the coinbase, so stating more than the transactions
        // leave is what overclaims.
        contents.fees += c.overclaim;
        CBlock block = h.MakeBlock(contents);
        if (c.legacy_sigops) {
            CMutableTransaction coinbase(*block.vtx[0]);
            // Split in two, 9,999 and 10,000 for 19,999, so that neither script exceeds 10,000
            // bytes.
            const int half = c.legacy_sigops / 2;
            // Outputs of value zero add signature operations without changing the amount claimed.
            coinbase.vout.emplace_back(0, CheckSigs(half));
            coinbase.vout.emplace_back(0, CheckSigs(c.legacy_sigops - half));
            block.vtx[0] = MakeTransactionRef(std::move(coinbase));
            // The new coinbase has another id and so changes the merkle root; the header has to be
            // mined again.
            h.Remine(block);
        }
        EXPECT_EQ(ConnectResult(block), c.reason);
    }
}

// A coin with the block's own coinbase outpoint is already unspent in the view. That is refused
// under BIP30, unless the chain contains the known BIP34 block, in which case the search for
// duplicates is skipped.
TEST_F(ConnectBlockTest, DuplicateOutputsRefusedUnlessTheBip34BlockVouches)
{
    h.MineTo(110);
    const CBlock block = h.MakeBlock();
    const COutPoint coinbase_out(block.vtx[0]->GetHash(), 0);
    for (const bool bip34_block_known : {false, true}) {
        SCOPED_TRACE(bip34_block_known);
        ConsensusParamsGuard params;
        if (bip34_block_known) {
            params.Mutable().nBip34Height = 5;
            // Takes the hash from this chain's own height 5, so the ancestor found there matches
            // the configured BIP34 block.
            params.Mutable().hashBip34Block = WITH_LOCK(g_chain_mutex, return h.Tip()->GetAncestor(5)->GetBlockHash());
        }
        LOCK(g_chain_mutex);
        CBlockIndex* pindex = h.StoreBlock(block);
        CCoinsViewCache view(&h.Chainstate().CoinsTip());
        // Stands for an earlier coinbase with the same id, created at height 1 and never spent.
        view.AddCoin(coinbase_out, Coin(block.vtx[0]->vout[0], 1, true), false);
        BlockValidationState state;
        const bool ok = h.Chainstate().ConnectBlock(block, state, pindex, view, h.Params(), true);
        EXPECT_EQ(ok, bip34_block_known);
        EXPECT_EQ(state.GetRejectReason(), bip34_block_known ? "" : "bad-txns-BIP30");
    }
}

TEST_F(ConnectBlockTest, AssumedValidBlockSkipsScriptsOnlyWhenBuriedTwoWeeks)
{
    // Two weeks are 1,209,600 / 120 = 10,080 blocks of equal work on regtest.
    struct Case {
        const char* name;
        bool assume_known;
        int headers_above;
        bool min_work_reached;
        bool scripts_checked;
    };
    // The work above must be strictly more than two weeks: 10,080 headers are exactly 1,209,600
    // seconds' worth and scripts still run, while 10,081 are worth 1,209,720 and they are skipped.
    // The other two rows have enough work above but miss another condition.
    const std::vector<Case> cases{
        {"exactly two weeks of work above", true, 10080, true, true},
        {"assumed-valid block not in the index", false, 10081, true, true},
        {"more than two weeks of work above", true, 10081, true, false},
        {"best header below the minimum chain work", true, 10081, false, true},
    };
    h.MineTo(110);
    const regtest::SpendableOutput out = h.TakeMatureCoinbase();
    regtest::BlockContents contents;
    contents.txs.push_back(BrokenSignature(h.Spend(out, {CTxOut(out.amount - SPEND_FEE, h.KeyScript())})));
    // The broken signature left one more in fees. Claiming it too leaves the script as the one
    // thing that can fail, so a block that connects shows that scripts were skipped.
    contents.fees = SPEND_FEE + 1;
    const CBlock block = h.MakeBlock(contents);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LOCK(g_chain_mutex);
        CBlockIndex* pindex = h.StoreBlock(block);
        // A header chain on top of the block, best header at its end.
        CBlockHeader header = block;
        CBlockIndex* top = pindex;
        for (int i = 0; i < c.headers_above; i++) {
            header.hashPrevBlock = header.GetHash();
            // The nonce base differs with the header count, 10,080,000 against 10,081,000, so the
            // longer chain branches off at its first header. Rows with equal counts produce
            // identical headers.
            header.nNonce = static_cast<uint32_t>(i + 1000 * c.headers_above);
            top = g_chainman.m_blockman.AddHeaderToIndex(header);
        }
        // Burial is measured up to the best header, so the rows mean nothing unless it is the end
        // of this chain.
        ASSERT_EQ(g_best_header, top);
        ChainOptionsGuard options;
        EditChainOptions([&c, top](ChainstateManagerOptions& o) {
            // The last header is an ancestor-descendant match for the block; uint256::ONE names a
            // block the index does not hold.
            o.assume_valid_hash = c.assume_known ? top->GetBlockHash() : uint256::ONE;
            // One unit above the work of the best header, so the minimum is just missed.
            if (!c.min_work_reached) o.minimum_chain_work = top->nChainWork + 1;
        });

        CCoinsViewCache view(&h.Chainstate().CoinsTip());
        BlockValidationState state;
        const bool ok = h.Chainstate().ConnectBlock(block, state, pindex, view, h.Params(), true);
        EXPECT_EQ(ok, !c.scripts_checked) << state.ToString();
        // Compares the beginning only, since the script error's own text may follow.
        if (c.scripts_checked) { EXPECT_EQ(state.GetRejectReason().rfind("non-mandatory-script-verify-flag", 0), 0u) << state.ToString(); }
    }
}

// Without workers a script failure shows up as soon as its input is checked. With workers the
// result is collected after the coinbase check, so a block with both faults gives a different
// reason in each mode.
TEST_F(ConnectBlockTest, DeferredScriptFailureReportedAfterTheCoinbaseCheck)
{
    struct Case {
        const char* name;
        int workers;
        bool overclaim;
        const char* reason_prefix;
        // Defaults for the short rows: three spends, the second one broken. The last two rows use
        // 40 spends and break the first or the last.
        int spends{3};
        int broken{1};
    };
    const std::vector<Case> cases{
        {"inline: the script error at once", 0, false, "non-mandatory-script-verify-flag"},
        {"inline: the script error before the coinbase check", 0, true, "non-mandatory-script-verify-flag"},
        {"deferred: one reason for the block", 3, false, "block-validation-failed"},
        {"deferred: the coinbase check comes first", 3, true, "bad-cb-amount"},
        // The checks go to the queue in batches: a failure in the first full one, and in the last partial one.
        {"deferred: in the first batch of many", 3, false, "block-validation-failed", 40, 0},
        {"deferred: in the last batch of many", 3, false, "block-validation-failed", 40, 39},
    };
    h.MineTo(220);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Workers exist for this case only; with a count of 0 none are created and the checks run
        // inline.
        std::optional<ScriptWorkers> workers;
        if (c.workers) workers.emplace(c.workers);
        regtest::BlockContents contents = Spends(c.spends);
        contents.txs[c.broken] = BrokenSignature(contents.txs[c.broken]);
        // The first 1 is the extra fee set free by the broken signature; only the second makes the
        // coinbase claim too much.
        contents.fees += 1 + (c.overclaim ? 1 : 0);
        const std::string reason = ConnectResult(h.MakeBlock(contents));
        EXPECT_EQ(reason.rfind(c.reason_prefix, 0), 0u) << reason;
    }
}

TEST_F(ConnectBlockTest, RefusedBlockMarkedAndLoggedOnce)
{
    // However a refusal is found, it is marked in the state first and logged
    // once, after, with the state; the entry is recorded as failed once.
    struct Case {
        const char* name;
        int workers;
        bool broken_signature;
        bool overclaim;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"inline script failure", 0, true, false, "non-mandatory-script-verify-flag"},
        {"deferred script failure", 3, true, false, "block-validation-failed"},
        {"coinbase pays too much", 0, false, true, "bad-cb-amount"},
        {"coinbase pays too much, scripts deferred", 3, false, true, "bad-cb-amount"},
    };
    h.MineTo(220);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ScriptWorkers> workers;
        if (c.workers) workers.emplace(c.workers);
        regtest::BlockContents contents = Spends(2);
        // The fee set free here is not claimed. A coinbase may take less than it is due, so the
        // script remains the only reason to refuse.
        if (c.broken_signature) contents.txs[1] = BrokenSignature(contents.txs[1]);
        if (c.overclaim) contents.fees += 1;
        const CBlock block = h.MakeBlock(contents);
        std::vector<std::string> lines;
        {
            // The inner scope limits the capture to ProcessBlock, so lines from mining and
            // building the block are not counted.
            LogCapture log;
            BlockValidationState state;
            EXPECT_EQ(h.ProcessBlock(block, state), nullptr);
            lines = log.Lines();
        }
        std::vector<std::string> refusals;
        int invalid_lines = 0;
        for (const std::string& line : lines) {
            if (line.find("ERROR: ") == 0) refusals.push_back(line);
            // Matches the hash too, so a line about some other block would not be counted.
            if (line.find("InvalidChainFound: invalid block=" + block.GetHash().ToText()) == 0) invalid_lines++;
        }
        // The message checks for an empty list first, because back() on an empty vector is
        // undefined.
        ASSERT_EQ(refusals.size(), 1u) << (refusals.empty() ? "" : refusals.back());
        EXPECT_EQ(refusals[0].find("ERROR: ConnectBlock: "), 0u) << refusals[0];
        EXPECT_NE(refusals[0].find(": " + std::string(c.reason)), std::string::npos) << refusals[0];
        EXPECT_EQ(invalid_lines, 1);
        LOCK(g_chain_mutex);
        const CBlockIndex* pindex = h.Chainman().m_blockman.Lookup(block.GetHash());
        ASSERT_NE(pindex, nullptr);
        // The refused block stays in the index with its failure recorded.
        EXPECT_TRUE(pindex->nStatus & BLOCK_FAILED_VALID);
    }
}

// Disconnects and reconnects the tip, which already has an undo record, and expects the existing
// one to be kept.
TEST_F(ConnectBlockTest, UndoRecordWrittenOncePerEntry)
{
    h.MineTo(110);
    const CBlockIndex* tip = h.MineBlock(Spends(2));
    const unsigned int undo_pos = tip->nUndoDataPos;
    const uintmax_t rev_size = fs::file_size(GetBlocksDirectory() / "rev00000.dat");
    // Position, bytes in use and file size are all noted: a second record could otherwise fit into
    // space the file already has and leave its size unchanged.
    const uint32_t rev_bytes = WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_file_info[0].nRevBytes);
    CBlock block;
    ASSERT_TRUE(ReadBlockFromDisk(block, tip, h.Params().GetConsensus()));

    LOCK(g_chain_mutex);
    CCoinsViewCache view(&h.Chainstate().CoinsTip());
    CBlockIndex* pindex = h.Tip();
    // Takes the view back to the parent block, the state from which this block can be connected
    // again.
    ASSERT_EQ(h.Chainstate().DisconnectBlock(block, pindex, view), OUTCOME_CLEAN);
    BlockValidationState state;
    // A full connection without the check-only argument, as a mere check would not show whether an
    // undo record is written.
    ASSERT_TRUE(h.Chainstate().ConnectBlock(block, state, pindex, view, h.Params())) << state.ToString();
    EXPECT_EQ(pindex->nUndoDataPos, undo_pos);
    EXPECT_EQ(WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_file_info[0].nRevBytes), rev_bytes);
    EXPECT_EQ(fs::file_size(GetBlocksDirectory() / "rev00000.dat"), rev_size);
    EXPECT_EQ(view.GetBestBlock(), pindex->GetBlockHash());
}

// The genesis coinbase never becomes a spendable coin: the cache stays empty and the index entry
// keeps its status, so no undo data is noted for it either.
TEST_F(ConnectBlockTest, GenesisSetsOnlyTheBestBlock)
{
    LOCK(g_chain_mutex);
    const CBlock& genesis = h.Params().GenesisBlock();
    CBlockIndex* pindex = g_chainman.m_blockman.Lookup(genesis.GetHash());
    const unsigned int status = pindex->nStatus;
    for (const bool check_only : {true, false}) {
        CCoinsView empty;
        // An empty view has a null best block, which is what the genesis block names as its
        // parent.
        CCoinsViewCache view(&empty);
        BlockValidationState state;
        EXPECT_TRUE(h.Chainstate().ConnectBlock(genesis, state, pindex, view, h.Params(), check_only));
        // A check-only run leaves even the best block unset.
        EXPECT_EQ(view.GetBestBlock(), check_only ? uint256() : genesis.GetHash());
        EXPECT_EQ(view.CachedCoinCount(), 0u);
        EXPECT_EQ(pindex->nStatus, status);
    }
}

// Runs the check on one valid and one invalid block, then compares index, dirty set, coins cache,
// MWEB header and undo bytes with their earlier values.
TEST_F(ConnectBlockTest, TestBlockValidityChangesNothing)
{
    h.MineTo(regtest::MWEB_ACTIVATION_HEIGHT + 1);
    regtest::BlockContents contents = Spends(2);
    h.AddPegIn(contents);
    const CBlock good = h.MakeBlock(contents);
    // The same transactions with one more claimed, so the two blocks differ in validity by the
    // coinbase amount alone.
    contents.fees += 1;
    const CBlock overclaiming = h.MakeBlock(contents);

    LOCK(g_chain_mutex);
    // All of these are taken after both blocks are built and under the lock that is held to the
    // end, so a difference below can only come from the two checks.
    const size_t index_size = g_chainman.m_blockman.m_block_index.size();
    const size_t dirty = g_chainman.m_blockman.m_dirty_block_index.size();
    const unsigned int cached = h.Chainstate().CoinsTip().CachedCoinCount();
    const mw::Hash mweb_before = h.Chainstate().CoinsTip().GetMWEBCacheView()->GetBestHeader()->GetHash();
    const uint32_t rev_bytes = WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_file_info[0].nRevBytes);

    BlockValidationState state;
    EXPECT_TRUE(TestBlockValidity(state, h.Params(), good, h.Tip())) << state.ToString();
    EXPECT_TRUE(state.IsValid());
    // A second state, because one that has been marked invalid does not become valid again.
    BlockValidationState bad_state;
    EXPECT_FALSE(TestBlockValidity(bad_state, h.Params(), overclaiming, h.Tip()));
    EXPECT_EQ(bad_state.GetRejectReason(), "bad-cb-amount");

    EXPECT_EQ(g_chainman.m_blockman.m_block_index.size(), index_size);
    EXPECT_EQ(g_chainman.m_blockman.m_dirty_block_index.size(), dirty);
    EXPECT_EQ(h.Chainstate().CoinsTip().CachedCoinCount(), cached);
    EXPECT_EQ(h.Chainstate().CoinsTip().GetMWEBCacheView()->GetBestHeader()->GetHash(), mweb_before);
    // Unchanged bytes in use mean that neither check wrote an undo record.
    EXPECT_EQ(WITH_LOCK(g_chainman.m_blockman.m_files.m_mutex, return g_chainman.m_blockman.m_files.m_file_info[0].nRevBytes), rev_bytes);
}

} // namespace
