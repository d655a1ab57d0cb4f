// Announcing a new tip: the published best block, the unknown-version and
// unknown-rule warnings, invalid-chain and fork warnings, -alertnotify.
#include <validation.h>

#include <blockchecks.h>
#include <consensus/rules.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/consensus.h>
#include <consensus/params.h>
#include <consensus/tx_verify.h>
#include <consensus/validation.h>
#include <logging.h>
#include <mw/node/CoinsView.h>
#include <mw/file/FilePath.h>
#include <mweb/mweb_db.h>
#include <mweb/mweb_node.h>
#include <node/blockstorage.h>
#include <node/fatal_error.h>
#include <node/ui_interface.h>
#include <pow.h>
#include <primitives/block.h>
#include <timedata.h>
#include <shutdown.h>
#include <tinyformat.h>
#include <txmempool.h>
#include <undo.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>
#include <validation_inputs.h>
#include <validation_mempool.h>
#include <validationinterface.h>
#include <warnings.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <thread>

namespace {

//! Unknown-version warning state per version bit; under g_chain_mutex.
ThresholdConditionCache g_warning_caches[VERSIONBITS_NUM_BITS];
//! An activated unknown rule was alerted about; never cleared while the process runs.
bool g_unknown_rules_alerted = false;

/** Counts blocks that signal a version bit this node does not expect. */
class WarningBitsConditionChecker : public AbstractThresholdConditionChecker
{
private:
    const int m_bit;

public:
    explicit WarningBitsConditionChecker(int bit) : m_bit(bit) {}

protected:
    // A block counts when it is high enough, its top bits mark it as a version-bits block, it sets
    // m_bit, and the version computed for its place on the chain leaves that bit clear. For bit 5,
    // version 0x20000020 counts if BlockVersionFor(parent) has bit 5 at 0; once a known deployment
    // signals on that bit, the same version no longer counts.
    bool Condition(const CBlockIndex* pindex, const Consensus::Params& params) const override
    {
        return pindex->nHeight >= params.nUnknownBitsWarnHeight &&
               (pindex->nVersion & VERSIONBITS_TOP_MASK) == VERSIONBITS_TOP_BITS && ((pindex->nVersion >> m_bit) & 1) != 0 &&
               ((BlockVersionFor(pindex->pprev, params) >> m_bit) & 1) == 0;
    }
    // The time and height windows are left as wide as the types allow, so neither a start nor a
    // timeout limits the count: only signalling within a period moves the state.
    int64_t BeginTime(const Consensus::Params&) const override { return 0; }
    int64_t EndTime(const Consensus::Params&) const override { return std::numeric_limits<int64_t>::max(); }
    int64_t BeginHeight(const Consensus::Params&) const override { return 0; }
    int64_t EndHeight(const Consensus::Params&) const override { return std::numeric_limits<int64_t>::max(); }
    int Period(const Consensus::Params& params) const override { return static_cast<int>(params.nSignalWindow); }
    int Threshold(const Consensus::Params& params) const override { return static_cast<int>(params.nActivationThreshold); }
};

// A quotient of natural logs, for log lines only: a chain work of 1024 gives 10. Comparisons of
// work use nChainWork itself, since the double is approximate.
double Log2Work(const CBlockIndex* pindex) { return std::log(pindex->nChainWork.ApproximateDouble()) / std::log(2.0); }

} // namespace

// After this the next UpdateTip outside initial download works the states out again.
// g_unknown_rules_alerted is left as it is, so the alert does not run a second time.
void ClearWarningCaches()
{
    LOCK(g_chain_mutex);
    for (ThresholdConditionCache& cache : g_warning_caches) cache.clear();
}

namespace {
Mutex g_alert_command_mutex;
std::string g_alert_command GUARDED_BY(g_alert_command_mutex);
} // namespace

void SetAlertNotifyCommand(const std::string& command)
{
    LOCK(g_alert_command_mutex);
    g_alert_command = command;
}

// Listeners are told that the warnings changed even when no command is set, so this comes before
// the early return.
void RunAlertNotify(const std::string& message)
{
    EmitWarningsChanged();
    // Copied out so that the mutex is not held while the command line is built and the thread
    // started.
    const std::string command = WITH_LOCK(g_alert_command_mutex, return g_alert_command);
    if (command.empty()) return;
    // Only safe characters reach the shell, and those quoted.
    const std::string run = SubstituteCommandValue(command, "%s", FilterSafeChars(message));
    // Detached because UpdateTip calls this with g_chain_mutex held and must not wait for an
    // external command; its result is not seen here.
    std::thread(runCommand, run).detach();
}

// Called with g_chain_mutex held. mempool may be null, pindexNew may not. The best block is
// published first, so its waiters do not depend on the warning work that follows.
void UpdateTip(CTxMemPool* mempool, const CBlockIndex* pindexNew, const CChainParams& chainParams)
{
    AssertLockHeld(g_chain_mutex);
    if (mempool != nullptr) mempool->BumpTransactionsUpdated(1);
    {
        // The hash changes under the mutex, so a waiter that checks it under the same mutex cannot
        // miss the change between its check and its wait.
        LOCK(g_best_block_mutex);
        g_best_block_hash = pindexNew->GetBlockHash();
        g_best_block_cv.notify_all();
    }

    CChainState& active = ChainstateActive();
    bilingual_str warning_messages;
    int num_unexpected_version = 0;
    // During initial download no warning is raised and the unexpected-version count stays 0, which
    // also silences the last log line.
    if (!active.InInitialDownload()) {
        const Consensus::Params& consensus = chainParams.GetConsensus();
        for (int bit = 0; bit < VERSIONBITS_NUM_BITS; bit++) {
            const WarningBitsConditionChecker checker(bit);
            // The checker is a throwaway, but the cache outlives the call. Each bit needs its own,
            // because the same block can have a different state for another bit.
            const ThresholdState state = checker.GetStateFor(pindexNew, consensus, g_warning_caches[bit]);
            if (state != ThresholdState::ACTIVE && state != ThresholdState::LOCKED_IN) continue;
            const bilingual_str warning = strprintf(TranslateText("Warning: unknown new rules activated (versionbit %i)"), bit);
            if (state == ThresholdState::ACTIVE) {
                SetGeneralWarning(warning);
                // One alert per process, whatever the number of bits: if bits 3 and 7 are both
                // found active at first, the command runs for bit 3 only, while the general
                // warning is set for both in turn.
                if (!g_unknown_rules_alerted) {
                    RunAlertNotify(warning.original);
                    g_unknown_rules_alerted = true;
                }
            } else {
                // A locked-in rule is not in force yet, so it only goes into the tip's log line,
                // joined by commas when there are several.
                if (!warning_messages.empty()) warning_messages += PlainBilingual(", ");
                warning_messages += warning;
            }
        }
        const CBlockIndex* pindex = pindexNew;
        for (int i = 0; i < 100 && pindex != nullptr; i++) {
            const int32_t expected = BlockVersionFor(pindex->pprev, consensus);
            // Only bits set beyond the expected ones count. With 0x20000000 expected, 0x20000004
            // leaves 4 and counts; with 0x20000001 expected, 0x20000000 leaves 0 and does not, so
            // failing to signal is not unexpected.
            if (pindex->nVersion > VERSIONBITS_LAST_OLD_BLOCK_VERSION && (pindex->nVersion & ~expected) != 0) ++num_unexpected_version;
            pindex = pindex->pprev;
        }
    }

    LogFormatted("%s: new best=%s height=%d version=0x%08x log2_work=%f tx=%lu date='%s' progress=%f cache=%.1fMiB(%utxo)%s\n", "UpdateTip",
                 pindexNew->GetBlockHash().ToText(), pindexNew->nHeight, pindexNew->nVersion, Log2Work(pindexNew),
                 static_cast<unsigned long>(pindexNew->nChainTxCount), FormatIsoDateTime(pindexNew->GetBlockTime()),
                 EstimateVerificationProgress(chainParams.TxData(), pindexNew), active.CoinsTip().TotalMemoryUsage() * (1.0 / (1 << 20)),
                 active.CoinsTip().CachedCoinCount(),
                 !warning_messages.empty() ? strprintf(" warning='%s'", warning_messages.original) : std::string());
    if (num_unexpected_version > 0) {
        LogCategoryFormatted(RADuz::VALIDATION, "%d of last 100 blocks have unexpected version\n", num_unexpected_version);
    }
}

void InvalidChainFound(CBlockIndex* pindexNew)
{
    AssertLockHeld(g_chain_mutex);
    // Strictly more work is needed, so of two invalid chains with equal work the one found first
    // stays.
    if (g_best_invalid == nullptr || pindexNew->nChainWork > g_best_invalid->nChainWork) g_best_invalid = pindexNew;
    CIndexChain& chain = ChainstateActive().m_chain;
    // Another branch may hold the best header now: the rule the block index load uses decides.
    if (g_best_header != nullptr && g_best_header->GetAncestor(pindexNew->nHeight) == pindexNew) {
        g_best_header = ChainstateActive().m_blockman.FindBestHeader();
    }

    LogFormatted("%s: invalid block=%s  height=%d  log2_work=%f  date=%s\n", "InvalidChainFound", pindexNew->GetBlockHash().ToText(),
                 pindexNew->nHeight, Log2Work(pindexNew), FormatIsoDateTime(pindexNew->GetBlockTime()));
    const CBlockIndex* tip = Assert(chain.Tip());
    LogFormatted("%s:  current best=%s  height=%d  log2_work=%f  date=%s\n", "InvalidChainFound", tip->GetBlockHash().ToText(),
                 chain.Height(), Log2Work(tip), FormatIsoDateTime(tip->GetBlockTime()));
    // Comes after g_best_invalid is updated, since the check compares that entry with the tip.
    CheckForkWarningConditions();
}

void CheckForkWarningConditions()
{
    AssertLockHeld(g_chain_mutex);
    if (ChainstateActive().InInitialDownload()) return;
    const CIndexChain& chain = ChainstateActive().m_chain;
    // A fork tip is forgotten once the active chain is 72 blocks above it: one at height 1000 is
    // dropped at height 1072.
    if (g_best_fork_tip != nullptr && chain.Height() - g_best_fork_tip->nHeight >= 72) g_best_fork_tip = nullptr;

    const CBlockIndex* tip = chain.Tip();
    // The margin is six times the work of the tip block. With a chain work of 1000 and a tip block
    // worth 10, an invalid chain must exceed 1060; exactly 1060 does not warn.
    const bool invalid_chain_ahead =
        g_best_invalid != nullptr && tip != nullptr && g_best_invalid->nChainWork > tip->nChainWork + ComputeBlockWork(*tip) * 6;
    if (g_best_fork_tip == nullptr && !invalid_chain_ahead) {
        SetForkWarningFlag(false);
        SetInvalidChainWarningFlag(false);
        return;
    }

    // Tested before the flag is raised below; raising it first would suppress the alert. While the
    // flag stays up, later calls only log.
    if (!GetForkWarningFlag() && g_best_fork_base != nullptr) {
        RunAlertNotify("'Warning: Large-work fork detected, forking after block " + g_best_fork_base->GetBlockHash().ToText() + "'");
    }
    // A known fork takes precedence: when an invalid chain is ahead as well, only the fork is
    // logged and flagged in this call.
    if (g_best_fork_tip != nullptr && g_best_fork_base != nullptr) {
        LogFormatted("%s: Warning: Large valid fork found\n  forking the chain at height %d (%s)\n  lasting to height %d (%s).\nChain state "
                     "database corruption likely.\n",
                     "CheckForkWarningConditions", g_best_fork_base->nHeight, g_best_fork_base->GetBlockHash().ToText(),
                     g_best_fork_tip->nHeight, g_best_fork_tip->GetBlockHash().ToText());
        SetForkWarningFlag(true);
    } else {
        LogFormatted("%s: Warning: Found invalid chain at least ~6 blocks longer than our best chain.\nChain state database corruption "
                     "likely.\n",
                     "CheckForkWarningConditions");
        SetInvalidChainWarningFlag(true);
    }
}
