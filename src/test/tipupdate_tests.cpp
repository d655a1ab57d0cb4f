// Tip updates and chain warnings: the tip log line, unknown version bits,
// invalid chains, fork warnings and the -alertnotify command.
#include <chainparams.h>
#include <node/blockmanager.h>
#include <node/ui_interface.h>
#include <pow.h>
#include <test/util/regtest_harness.h>
#include <test/util/state_guards.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <warnings.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string FORK_WARNING = "Warning: The network does not appear to fully agree! Some miners appear to be experiencing issues.";
const std::string INVALID_CHAIN_WARNING =
    "Warning: We do not appear to fully agree with our peers! You may need to upgrade, or other nodes may need to upgrade.";
const std::string UNKNOWN_BIT_10 = "Warning: unknown new rules activated (versionbit 10)";

class TipUpdateTest : public ::testing::Test
{
protected:
    regtest::RegtestHarness h;
    MockTimeGuard m_time{0};
    const fs::path m_alert_file{h.DataDir() / "alerts.txt"};

    ~TipUpdateTest() override
    {
        SetAlertNotifyCommand("");
        SetForkWarningFlag(false);
        SetInvalidChainWarningFlag(false);
        SetGeneralWarning({});
        LOCK(g_chain_mutex);
        g_best_fork_tip = nullptr;
        g_best_fork_base = nullptr;
        g_best_invalid = nullptr;
    }

    /** Out of initial download (latches) or in it, by the age of the tip. */
    void SetSynced(bool synced) { SetMockTime(h.Tip()->GetBlockTime() + (synced ? 100 : 3 * 24 * 60 * 60)); }

    /** Mines up to the height with the given extra version bits. */
    void MineWithBits(int height, int32_t bits)
    {
        while (h.Tip()->nHeight < height) {
            CBlock block = h.MakeBlock();
            block.nVersion |= bits;
            h.Remine(block, false);
            BlockValidationState state;
            ASSERT_NE(h.ProcessBlock(block, state), nullptr) << state.ToString();
        }
    }

    /** At height 10, synced, four headers above the tip: the first of them, marked failed as callers of InvalidChainFound do. */
    CBlockIndex* FailedHeadersAboveTip() EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
    {
        CBlockHeader header = h.MakeBlock().GetBlockHeader();
        CBlockIndex* const failed = g_chainman.m_blockman.AddHeaderToIndex(header);
        for (int i = 0; i < 3; i++) {
            header.hashPrevBlock = header.GetHash();
            g_chainman.m_blockman.AddHeaderToIndex(header);
        }
        failed->nStatus |= BLOCK_FAILED_VALID;
        return failed;
    }

    void AlertTo(const std::string& command_tail)
    {
        SetAlertNotifyCommand("echo " + command_tail + " >> " + fs::PathToString(m_alert_file));
    }

    /** The lines the alert command wrote, once count of them arrived (the command runs on its own thread). */
    std::vector<std::string> AlertLines(size_t count)
    {
        std::vector<std::string> lines;
        for (int i = 0; i < 3000; i++) {
            lines.clear();
            std::ifstream in(fs::PathToString(m_alert_file));
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines;
    }

    std::string UpdateTipLine()
    {
        LogCapture log;
        LOCK(g_chain_mutex);
        UpdateTip(nullptr, h.Tip(), h.Params());
        for (const std::string& line : log.Lines()) {
            if (line.rfind("UpdateTip: ", 0) == 0) return line;
        }
        return "";
    }
};

TEST_F(TipUpdateTest, LogLineAndPublishedBestBlock)
{
    h.MineTo(10);
    SetSynced(false);
    const std::string line = UpdateTipLine();
    const CBlockIndex* tip = h.Tip();
    const std::regex format(
        "UpdateTip: new best=([0-9a-f]{64}) height=10 version=0x([0-9a-f]{8}) log2_work=([0-9.]+) tx=([0-9]+) "
        "date='(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)' progress=([0-9.]+) cache=([0-9]+\\.[0-9])MiB\\(([0-9]+)txo\\)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    EXPECT_EQ(m[1], tip->GetBlockHash().ToText());
    EXPECT_EQ(std::stoul(m[2], nullptr, 16), static_cast<uint32_t>(tip->nVersion));
    // Eleven blocks of work 2 each: 22 = 2^4.459...
    EXPECT_EQ(m[3], "4.459432");
    EXPECT_EQ(m[4], std::to_string(tip->nChainTxCount));
    EXPECT_EQ(m[5], FormatIsoDateTime(tip->GetBlockTime()));
    EXPECT_EQ(std::stoul(m[8]), h.Chainstate().CoinsTip().CachedCoinCount());
    EXPECT_EQ(WITH_LOCK(g_best_block_mutex, return g_best_block_hash), tip->GetBlockHash());
}

TEST_F(TipUpdateTest, UnknownRuleLockedInWarnsThenActiveAlertsOnce)
{
    AlertTo("%s");
    int warnings_changed = 0;
    boost::signals2::scoped_connection conn = g_node_ui.ConnectWarningsChanged([&] { ++warnings_changed; });

    // Bit 10 signalled through the second window: locked in for the third, active from the fourth.
    MineWithBits(143, 0);
    MineWithBits(287, 1 << 10);
    SetSynced(false);
    EXPECT_EQ(UpdateTipLine().find("warning="), std::string::npos) << "no warnings in initial download";

    SetSynced(true);
    for (int round = 0; round < 2; round++) {
        EXPECT_NE(UpdateTipLine().find(" warning='" + UNKNOWN_BIT_10 + "'\n"), std::string::npos);
    }
    EXPECT_EQ(CollectWarnings(false).original, "");
    EXPECT_EQ(warnings_changed, 0);

    MineWithBits(431, 0);
    {
        LogCapture log;
        LogCategoriesGuard validation(RADuz::VALIDATION);
        LOCK(g_chain_mutex);
        UpdateTip(nullptr, h.Tip(), h.Params());
        UpdateTip(nullptr, h.Tip(), h.Params());
        // Versions are counted over the last 100 blocks, none of which signals bit 10 now.
        for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("have unexpected version"), std::string::npos) << line;
    }
    EXPECT_EQ(CollectWarnings(false).original, UNKNOWN_BIT_10);
    EXPECT_EQ(warnings_changed, 1);
    EXPECT_EQ(AlertLines(1), std::vector<std::string>{UNKNOWN_BIT_10});
}

TEST_F(TipUpdateTest, UnexpectedVersionsCounted)
{
    struct Case {
        const char* name;
        int32_t version;
        bool counted;
    };
    const std::vector<Case> cases{
        {"old version 4", 4, false},
        {"version-bits block with the expected bits", 0, false},
        {"an unknown bit", 1 << 12, true},
    };
    // The last 100 blocks all lie in the window where the harness's MWEB signal is expected.
    h.MineTo(260);
    SetSynced(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each a header on the tip, announced as if it were the new tip.
        CBlockHeader header = h.MakeBlock().GetBlockHeader();
        header.nVersion = c.version == 4 ? 4 : header.nVersion | c.version;
        LogCapture log;
        LogCategoriesGuard validation(RADuz::VALIDATION);
        LOCK(g_chain_mutex);
        UpdateTip(nullptr, g_chainman.m_blockman.AddHeaderToIndex(header), h.Params());
        EXPECT_EQ(log.Contains("1 of last 100 blocks have unexpected version\n"), c.counted);
    }
}

TEST_F(TipUpdateTest, InvalidChainResetsTheBestHeaderAndLogs)
{
    h.MineTo(10);
    SetSynced(true);
    LOCK(g_chain_mutex);
    // Headers above the tip; the first of them turns out invalid.
    CBlockIndex* invalid = FailedHeadersAboveTip();
    ASSERT_NE(g_best_header, h.Tip());
    LogCapture log;
    InvalidChainFound(invalid);
    EXPECT_EQ(g_best_invalid, invalid);
    EXPECT_EQ(g_best_header, h.Tip());
    ASSERT_GE(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0].rfind("InvalidChainFound: invalid block=" + invalid->GetBlockHash().ToText() + "  height=11  log2_work=", 0), 0u);
    EXPECT_EQ(log.Lines()[1].rfind("InvalidChainFound:  current best=" + h.Tip()->GetBlockHash().ToText() + "  height=10  log2_work=", 0),
              0u);

    // A lighter invalid entry does not replace the heavier one.
    InvalidChainFound(h.Tip()->pprev);
    EXPECT_EQ(g_best_invalid, invalid);
}

// The best header that an invalid block takes away goes to the most-work header
// left, as a load of the index gives it: here a header branch beside the tip
// (from its parent, one block longer), not the tip.
TEST_F(TipUpdateTest, InvalidChainGivesTheBestHeaderToAnotherBranch)
{
    h.MineTo(10);
    SetSynced(true);
    LOCK(g_chain_mutex);
    CBlockIndex* invalid = FailedHeadersAboveTip();
    CBlockHeader beside = h.MakeBlock().GetBlockHeader();
    beside.hashPrevBlock = h.Tip()->pprev->GetBlockHash();
    beside.nTime += 1; // not the tip's header
    CBlockIndex* beside_top = g_chainman.m_blockman.AddHeaderToIndex(beside);
    beside.hashPrevBlock = beside.GetHash();
    beside_top = g_chainman.m_blockman.AddHeaderToIndex(beside);
    ASSERT_EQ(beside_top->nHeight, 11);
    ASSERT_NE(g_best_header, beside_top);

    InvalidChainFound(invalid);
    EXPECT_EQ(g_best_header, beside_top);
    EXPECT_EQ(g_best_header, g_chainman.m_blockman.FindBestHeader());
}

TEST_F(TipUpdateTest, ForkWarningBoundaries)
{
    AlertTo("%s");
    h.MineTo(100);
    SetSynced(true);
    CBlockIndex* tip = h.Tip();
    const arith_uint256 block_work = ComputeBlockWork(*tip);
    CBlockIndex heavy_invalid;

    struct Case {
        const char* name;
        int fork_tip_depth; // -1: no fork tip
        int extra_invalid_blocks; // invalid chain work = tip + 6 blocks + this many units; -1: none
        std::string warning;
    };
    const std::vector<Case> cases{
        {"fork tip 71 below the tip stays", 71, -1, FORK_WARNING},
        {"fork tip 72 below the tip is dropped", 72, -1, ""},
        {"invalid chain exactly 6 blocks ahead", -1, 0, ""},
        {"invalid chain more than 6 blocks ahead", -1, 1, INVALID_CHAIN_WARNING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LOCK(g_chain_mutex);
        g_best_fork_tip = c.fork_tip_depth >= 0 ? tip->GetAncestor(tip->nHeight - c.fork_tip_depth) : nullptr;
        g_best_fork_base = c.fork_tip_depth >= 0 ? g_best_fork_tip->pprev : nullptr;
        heavy_invalid.nChainWork = tip->nChainWork + block_work * 6 + c.extra_invalid_blocks;
        g_best_invalid = c.extra_invalid_blocks >= 0 ? &heavy_invalid : nullptr;
        CheckForkWarningConditions();
        EXPECT_EQ(CollectWarnings(false).original, c.warning);
        g_best_invalid = nullptr;
        SetForkWarningFlag(false);
        SetInvalidChainWarningFlag(false);
    }
    // The large fork was alerted once, with its base.
    const CBlockIndex* base = tip->GetAncestor(tip->nHeight - 72);
    EXPECT_EQ(AlertLines(1), std::vector<std::string>{"Warning: Large-work fork detected, forking after block " + base->GetBlockHash().ToText()});

    // Initial download changes nothing.
    SetInvalidChainWarningFlag(true);
    LOCK(g_chain_mutex);
    h.Chainstate().m_initial_download_done = false;
    fImporting = true;
    CheckForkWarningConditions();
    fImporting = false;
    EXPECT_EQ(CollectWarnings(false).original, INVALID_CHAIN_WARNING);
}

TEST_F(TipUpdateTest, AlertCommandGetsTheFilteredQuotedMessage)
{
    struct Case {
        const char* name;
        std::string command_tail;
        std::string message;
        std::string written;
    };
    const fs::path pwned = h.DataDir() / "pwned";
    const std::vector<Case> cases{
        {"placeholder twice", "%s %s", "Fork (at 12)", "Fork (at 12) Fork (at 12)"},
        {"shell syntax neither runs nor survives", "%s", "x'; touch " + fs::PathToString(pwned) + "; echo '$(id)`id`",
         "x; touch " + fs::PathToString(pwned) + "; echo (id)id"},
    };
    int warnings_changed = 0;
    boost::signals2::scoped_connection conn = g_node_ui.ConnectWarningsChanged([&] { ++warnings_changed; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(m_alert_file);
        AlertTo(c.command_tail);
        RunAlertNotify(c.message);
        EXPECT_EQ(AlertLines(1), std::vector<std::string>{c.written});
    }
    EXPECT_FALSE(fs::exists(pwned));

    SetAlertNotifyCommand("");
    fs::remove(m_alert_file);
    RunAlertNotify("nothing to run");
    EXPECT_EQ(warnings_changed, 3);
    EXPECT_FALSE(fs::exists(m_alert_file));
}

} // namespace
