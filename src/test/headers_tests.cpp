// Header acceptance: known, orphan and failed-ancestry headers, the best
// header, and what is announced to the user interface.
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/validation.h>
#include <node/blockmanager.h>
#include <node/ui_interface.h>
#include <pow.h>
#include <test/util/script_workers.h>
#include <test/util/chain_options.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <validation.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Runs on the global chain manager with a harness chain of 20 blocks, to which the tests add
// headers without block data. Members are destroyed in reverse order, so m_time goes before h.
class HeadersTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;
    MockTimeGuard m_time{0};

    HeadersTest()
    {
        h.MineTo(20);
        // More than a day past the tip: initial download, and no header is from the future.
        SetMockTime(h.Tip()->GetBlockTime() + 100000);
    }

    /** Gives the header a proof of work. */
    void Mine(CBlockHeader& header)
    {
        // Tries nonces from 0 until the scrypt hash meets nBits. Every other field must be final
        // before the call, and since the nonce changes the header's hash, a child can be linked
        // only afterwards.
        header.nNonce = 0;
        while (!CheckProofOfWorkBits(header.ComputeScryptHash(), header.nBits, h.Params().GetConsensus())) ++header.nNonce;
    }

    /** A valid header on prev; time_step seconds after it (distinct steps give siblings). */
    CBlockHeader Header(const CBlockIndex* prev, uint32_t time_step = 1)
    {
        // Builds a whole block on prev and keeps just its header. As prev is an index entry, the
        // parent has to be in the index already.
        regtest::BlockContents contents;
        contents.time = prev->nTime + time_step;
        return h.MakeBlock(contents, prev).GetBlockHeader();
    }

    /** Headers each on the one before, the first on prev. */
    std::vector<CBlockHeader> Chain(const CBlockIndex* prev, int n)
    {
        std::vector<CBlockHeader> out;
        // A header is accepted before the next one is built, because Header needs the parent's
        // index entry; prev moves on to that entry at the end of each pass.
        for (int i = 0; i < n; i++) {
            out.push_back(Header(prev));
            LOCK(g_chain_mutex);
            BlockValidationState state;
            CBlockIndex* entry = nullptr;
            // Built on accepted parents, so each header has its context.
            EXPECT_TRUE(g_chainman.m_blockman.AcceptBlockHeader(out.back(), state, h.Params(), &entry)) << state.ToString();
            prev = entry;
        }
        return out;
    }

    // Null when the header is not in the index, which the tests use as proof of a refusal. The
    // lookup goes by hash, so the header must have its final nonce.
    CBlockIndex* Entry(const CBlockHeader& header) { return WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.Lookup(header.GetHash())); }
};

TEST_F(HeadersTest, KnownHeadersAcceptedAgainUnlessFailed)
{
    const std::vector<CBlockHeader> chain = Chain(h.Tip(), 2);
    CBlockIndex* first = Entry(chain[0]);
    const unsigned int status = first->nStatus;
    const size_t index_size = WITH_LOCK(g_chain_mutex, return g_chainman.m_blockman.m_block_index.size());

    LOCK(g_chain_mutex);
    BlockValidationState state;
    CBlockIndex* entry = nullptr;
    EXPECT_TRUE(g_chainman.m_blockman.AcceptBlockHeader(chain[0], state, h.Params(), &entry));
    EXPECT_EQ(entry, first);
    EXPECT_EQ(first->nStatus, status);
    EXPECT_EQ(g_chainman.m_blockman.m_block_index.size(), index_size);

    // Marks the known header by hand as a descendant of a failed block; the same header that was
    // just accepted now has to be refused.
    first->nStatus |= BLOCK_FAILED_ANCESTOR;
    // Cleared so that the pointer left by the accepted call cannot satisfy the check below: even a
    // refusal has to report the known entry.
    entry = nullptr;
    EXPECT_FALSE(g_chainman.m_blockman.AcceptBlockHeader(chain[0], state, h.Params(), &entry));
    EXPECT_EQ(entry, first);
    EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_KNOWN_INVALID);
    EXPECT_EQ(state.GetRejectReason(), "duplicate");
    first->nStatus = status;
}

TEST_F(HeadersTest, FailedAncestryMarkedUpToTheParentAndRefused)
{
    // tip <- a <- b <- c, headers only; then a fails validation.
    const std::vector<CBlockHeader> chain = Chain(h.Tip(), 3);
    CBlockIndex* a = Entry(chain[0]);
    CBlockIndex* b = Entry(chain[1]);
    CBlockIndex* c = Entry(chain[2]);
    {
        LOCK(g_chain_mutex);
        // The state when a fails after its descendants were accepted: a is marked and listed as
        // failed, while b and c carry no mark yet.
        a->nStatus |= BLOCK_FAILED_VALID;
        g_chainman.m_blockman.m_failed_entries.insert(a);
        // Emptied so that the set compared at the end holds just what the refusals add.
        g_chainman.m_blockman.m_dirty_block_index.clear();
    }
    const CBlockHeader d = Header(c);
    // A child of d, mined again because its parent hash changed. As d is refused and gets no
    // entry, the parent of e stays unknown.
    CBlockHeader e = d;
    e.hashPrevBlock = d.GetHash();
    Mine(e);

    struct Step {
        const char* name;
        CBlockHeader header;
        BlockValidationResult result;
        const char* reason;
    };
    // The order matters: d first meets an unmarked parent, and its refusal is what marks b and c;
    // the last step sends the same d again, now with c marked.
    const std::vector<Step> steps{
        {"parent unmarked, grandparent's ancestor failed", d, BlockValidationResult::BLOCK_PARENT_INVALID, "bad-prevblk"},
        {"parent of a refused header", e, BlockValidationResult::BLOCK_PARENT_MISSING, "prev-blk-not-found"},
        {"parent now marked", d, BlockValidationResult::BLOCK_PARENT_INVALID, "bad-prevblk"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        BlockValidationState state;
        const CBlockIndex* last = nullptr;
        EXPECT_FALSE(g_chainman.AcceptHeaders({s.header}, state, h.Params(), &last));
        EXPECT_EQ(state.GetResult(), s.result);
        EXPECT_EQ(state.GetRejectReason(), s.reason);
        // Stays null because no header of the batch was accepted.
        EXPECT_EQ(last, nullptr);
        EXPECT_EQ(Entry(s.header), nullptr);
    }
    LOCK(g_chain_mutex);
    // Equality over the whole mask shows that b and c got the ancestor mark and not the one for a
    // block that failed itself.
    EXPECT_EQ(b->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_ANCESTOR);
    EXPECT_EQ(c->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_ANCESTOR);
    EXPECT_EQ(a->nStatus & BLOCK_FAILED_MASK, BLOCK_FAILED_VALID);
    // Newly marked entries have to be queued for writing. The mark on a was set before the set was
    // cleared, so a is not in it.
    EXPECT_EQ(g_chainman.m_blockman.m_dirty_block_index, (std::set<CBlockIndex*>{b, c}));
}

TEST_F(HeadersTest, ConnectedParentSkipsTheFailedEntries)
{
    // Were the failed entries searched, this (inconsistent) mark below the tip would refuse the header.
    CBlockIndex* below_tip = h.Tip()->pprev;
    const unsigned int status = below_tip->nStatus;
    {
        LOCK(g_chain_mutex);
        below_tip->nStatus |= BLOCK_FAILED_VALID;
        g_chainman.m_blockman.m_failed_entries.insert(below_tip);
    }
    BlockValidationState state;
    const CBlockIndex* last = nullptr;
    bool accepted = false;
    {
        ChainOptionsGuard options;
        // The mark set above contradicts a connected tip, so the consistency check of the index is
        // off for this call.
        SetBlockIndexCheck(false);
        accepted = g_chainman.AcceptHeaders({Header(h.Tip())}, state, h.Params(), &last);
    }
    {
        // The mark is taken back before the first check that can end the test; accepted and last
        // keep the outcome until then.
        LOCK(g_chain_mutex);
        g_chainman.m_blockman.m_failed_entries.erase(below_tip);
        below_tip->nStatus = status;
    }
    EXPECT_TRUE(accepted) << state.ToString();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->pprev, h.Tip());
    EXPECT_EQ(h.Tip()->nStatus & BLOCK_FAILED_MASK, 0u);
}

TEST_F(HeadersTest, BestHeaderNeedsStrictlyMoreWork)
{
    // One and two seconds after the tip: two different headers on one parent.
    const CBlockHeader first = Header(h.Tip(), 1);
    const CBlockHeader sibling = Header(h.Tip(), 2);
    BlockValidationState state;
    ASSERT_TRUE(g_chainman.AcceptHeaders({first}, state, h.Params()));
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return g_best_header), Entry(first));
    ASSERT_TRUE(g_chainman.AcceptHeaders({sibling}, state, h.Params()));
    EXPECT_EQ(Entry(sibling)->nChainWork, Entry(first)->nChainWork);
    // Equal work is not enough to replace the best header, so the one that came first stays.
    EXPECT_EQ(WITH_LOCK(g_chain_mutex, return g_best_header), Entry(first));
}

TEST_F(HeadersTest, BatchStopsAtTheFirstRefusal)
{
    std::vector<CBlockHeader> batch{Header(h.Tip())};
    CBlockHeader orphan = batch[0];
    // No entry has this hash. The header is mined again so that the missing parent, not its proof
    // of work, is the reason for the refusal.
    orphan.hashPrevBlock = uint256::ONE;
    Mine(orphan);
    batch.push_back(orphan);
    BlockValidationState state;
    const CBlockIndex* last = nullptr;
    EXPECT_FALSE(g_chainman.AcceptHeaders(batch, state, h.Params(), &last));
    EXPECT_EQ(state.GetRejectReason(), "prev-blk-not-found");
    // The call fails as a whole, yet the header before the refused one stays accepted and last
    // points to it.
    EXPECT_EQ(last, Entry(batch[0]));
}

TEST_F(HeadersTest, LongBatchSameOutcomeWithWorkers)
{
    // 150 new headers: with workers their proofs of work are hashed ahead in
    // chunks; a header short of its target (in the second chunk with 3 workers)
    // ends the batch as it does on one thread, the ones before it accepted.
    constexpr int COUNT = 150;
    struct Case {
        const char* name;
        int workers;
        int bad; // index of the header short of its target, or -1
    };
    const Case cases[] = {{"one thread, all valid", 0, -1}, {"3 workers, all valid", 3, -1},
                          {"one thread, short header", 0, 100}, {"3 workers, short header", 3, 100},
                          {"3 workers, short first header", 3, 0}};
    // Grows with every case so that each batch starts from a different header. A repeated batch
    // would consist of known headers and test nothing new.
    uint32_t time_step = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CBlockHeader> batch{Header(h.Tip(), time_step++)};
        for (int i = 1; i < COUNT; i++) {
            CBlockHeader next = batch.back();
            // Provisional: mining changes the parent's hash, so the loop below links each header
            // again.
            next.hashPrevBlock = batch.back().GetHash();
            next.nTime += 1;
            batch.push_back(next);
        }
        for (int i = 0; i < COUNT; i++) {
            // Has to run in order, each header linked to its already mined parent before it is
            // mined itself. The first one already points to the tip.
            if (i > 0) batch[i].hashPrevBlock = batch[i - 1].GetHash();
            // The header at c.bad goes the other way: its nonce is stepped for as long as the
            // proof holds, so it surely misses its target.
            if (i != c.bad) {
                Mine(batch[i]);
                continue;
            }
            while (CheckProofOfWorkBits(batch[i].ComputeScryptHash(), batch[i].nBits, h.Params().GetConsensus())) ++batch[i].nNonce;
        }
        if (c.workers > 0) StartChainScriptWorkers(c.workers);
        BlockValidationState state;
        const CBlockIndex* last = nullptr;
        // Kept in a variable so that the workers are stopped before any result is checked.
        const bool accepted = g_chainman.AcceptHeaders(batch, state, h.Params(), &last);
        if (c.workers > 0) StopChainScriptWorkers();
        if (c.bad < 0) {
            EXPECT_TRUE(accepted) << state.ToString();
            EXPECT_EQ(last, Entry(batch.back()));
            continue;
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(state.GetResult(), BlockValidationResult::BLOCK_HEADER_INVALID);
        EXPECT_EQ(state.GetRejectReason(), "high-hash");
        EXPECT_EQ(last, c.bad > 0 ? Entry(batch[c.bad - 1]) : nullptr);
        if (c.bad > 0) {
            // Entry gives null for an unknown header, so the comparison above would also hold with
            // null on both sides; this rules that out.
            EXPECT_NE(last, nullptr);
        }
        EXPECT_EQ(Entry(batch[c.bad]), nullptr);
        // The header after the short one is properly mined but must not be indexed either. This
        // needs c.bad + 1 < COUNT.
        EXPECT_EQ(Entry(batch[c.bad + 1]), nullptr);
    }
}

TEST_F(HeadersTest, NewBestHeaderAnnouncedOnceWithProgress)
{
    std::vector<std::pair<SynchronizationState, const CBlockIndex*>> announced;
    // The callback writes to announced by reference; conn is declared after it and so disconnects
    // before it is destroyed.
    boost::signals2::scoped_connection conn = g_node_ui.ConnectHeaderTip(
        [&](SynchronizationState sync_state, const CBlockIndex* header) { announced.emplace_back(sync_state, header); });
    PublishHeaderTip(); // whatever the harness left unannounced
    announced.clear();

    // Two headers, and a clock 100,000 s past the last: 833 spacings, so 100 / (22 + 833) * 22 %.
    std::vector<CBlockHeader> batch{Header(h.Tip())};
    {
        LOCK(g_chain_mutex);
        BlockValidationState state;
        CBlockIndex* first = nullptr;
        // Gives Header an entry to build the second header on. The first is therefore known when
        // the batch is sent, and only the second is new.
        ASSERT_TRUE(g_chainman.m_blockman.AcceptBlockHeader(batch[0], state, h.Params(), &first));
        batch.push_back(Header(first));
    }
    SetMockTime(batch[1].GetBlockTime() + 100000);

    // The second round sends the same batch again: no new best header, so neither a log line nor
    // another announcement.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        LogCapture log;
        BlockValidationState state;
        const CBlockIndex* last = nullptr;
        ASSERT_TRUE(g_chainman.AcceptHeaders(batch, state, h.Params(), &last));
        ASSERT_EQ(last, Entry(batch[1]));
        // 20 blocks and two headers make height 22, and 2200 / 855 = 2.573 is shown with two
        // decimals.
        EXPECT_EQ(log.Contains("Synchronizing blockheaders, height: 22 (~2.57%)\n"), round == 0);
        EXPECT_EQ(announced.size(), 1u);
    }
    EXPECT_EQ(announced[0].first, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    EXPECT_EQ(announced[0].second, Entry(batch[1]));

    // The state names the phase; past initial download there is no progress line.
    struct Phase {
        const char* name;
        bool reindex;
        int64_t tip_age;
        SynchronizationState expected;
    };
    // The synchronised phase comes last because leaving initial download latches.
    const std::vector<Phase> phases{
        {"reindexing", true, 100000, SynchronizationState::SYNC_REINDEX},
        {"synchronised (latches)", false, 100, SynchronizationState::SYNC_DONE},
    };
    const CBlockIndex* prev = Entry(batch[1]);
    for (const Phase& p : phases) {
        SCOPED_TRACE(p.name);
        fReindexRunning = p.reindex;
        // The new headers are three and four seconds past the tip, so even a clock 100 seconds
        // past it does not put them in the future.
        SetMockTime(h.Tip()->GetBlockTime() + p.tip_age);
        LogCapture log;
        BlockValidationState state;
        const CBlockIndex* last = nullptr;
        ASSERT_TRUE(g_chainman.AcceptHeaders({Header(prev)}, state, h.Params(), &last));
        fReindexRunning = false;
        EXPECT_EQ(announced.back().first, p.expected);
        EXPECT_EQ(announced.back().second, last);
        bool progress_line = false;
        // Compares the start of the line only, since height and percentage differ from phase to
        // phase.
        for (const std::string& line : log.Lines()) progress_line |= line.rfind("Synchronizing blockheaders", 0) == 0;
        EXPECT_EQ(progress_line, p.expected != SynchronizationState::SYNC_DONE);
        prev = last;
    }
    // One announcement for the batch sent twice and one for each phase.
    EXPECT_EQ(announced.size(), 3u);
}

} // namespace
