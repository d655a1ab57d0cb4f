// Writing the chain state to disk: when a flush is due, its order of durable
// writes, pruning, and the flushes at shutdown and on request.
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
//! Mockable microseconds of the last block-index write and of the last coins flush; 0 until the first call.
int64_t g_last_write_time = 0;
int64_t g_last_flush_time = 0;
} // namespace

// Runs one flush pass under the chain lock: choose files to prune, decide whether a write is due,
// then write block data, index and coins in that order. Returns true also when nothing was due, so
// success does not mean that anything reached the disk. On false, the error is in the state
// argument.
bool CChainState::FlushStateToDisk(const CChainParams& chainparams, BlockValidationState& state, FlushStateMode mode, int nManualPruneHeight)
{
    LOCK(g_chain_mutex);
    // After a failed write the disk keeps the state of the last complete flush; anything written now could
    // describe blocks whose data or undo records never reached it.
    if (m_blockman.m_storage_failure.Failed()) return state.Error(m_blockman.m_storage_failure.Text());
    CCoinsViewCache& coins_tip = CoinsTip();
    const unsigned int coin_count = coins_tip.CachedCoinCount();
    const size_t cache_bytes = coins_tip.TotalMemoryUsage();
    bool coins_written = false;
    try {
        // The pool's unused budget joins the cache's.
        const CoinsCachePressure pressure = AssessCoinsCache(m_tx_pool != nullptr ? m_tx_pool->MemoryUsage() : 0);
        // Taken after the chain lock and held to the end of the try block, so the files chosen for
        // pruning, the dirty sets and the file records stay consistent through the whole pass.
        LOCK(m_blockman.m_files.m_mutex);

        std::set<int> setFilesToPrune;
        bool fFlushForPrune = false;
        if (m_blockman.IsPruneMode() && !fReindexRunning) {
            // A manual height takes precedence over the automatic search. The check flag is then
            // left set, so a later call without a height still does the automatic search.
            if (m_blockman.m_files.m_check_for_pruning && nManualPruneHeight <= 0) {
                LogTimedScope timer("FlushStateToDisk", "find files to prune", RADuz::BENCH, LogTimedScope::Unit::MILLISECONDS);
                m_blockman.FindFilesToPruneAuto(setFilesToPrune, chainparams.PruneMinHeight(), m_chain.Height(), InInitialDownload());
                m_blockman.m_files.m_check_for_pruning = false;
            } else if (nManualPruneHeight > 0) {
                LogTimedScope timer("FlushStateToDisk", "find files to prune (manual)", RADuz::BENCH, LogTimedScope::Unit::MILLISECONDS);
                m_blockman.FindFilesToPruneManual(setFilesToPrune, nManualPruneHeight, m_chain.Height());
            }
            if (!setFilesToPrune.empty()) {
                fFlushForPrune = true;
                if (!fHavePruned) {
                    // The flag goes into the database before a file is unlinked further down. If
                    // this write fails the function returns with fHavePruned still false and the
                    // chosen files still in place.
                    if (!g_block_tree_db->WriteFlag("prunedblockfiles", true)) {
                        return FatalStorageErrorInState(m_blockman.m_storage_failure, state, "Failed to write to block index database");
                    }
                    fHavePruned = true;
                }
            }
        }

        // One reading serves the due checks and both timers, so time spent writing does not shift
        // the comparison.
        const int64_t now = GetMockableMicros();
        // A zero timer starts at the current time, so the first call counts as just written and
        // neither interval is due yet.
        if (g_last_write_time == 0) g_last_write_time = now;
        if (g_last_flush_time == 0) g_last_flush_time = now;
        // A large cache is flushed only on a periodic call, while a critical one is also flushed
        // in the other modes from FLUSH_IF_NEEDED upwards. That comparison depends on the order of
        // the enum values.
        const bool cache_large = mode == FlushStateMode::FLUSH_PERIODIC && pressure >= CoinsCachePressure::COINS_CACHE_LARGE;
        const bool cache_critical = mode >= FlushStateMode::FLUSH_IF_NEEDED && pressure >= CoinsCachePressure::COINS_CACHE_CRITICAL;
        const bool periodic_write = mode == FlushStateMode::FLUSH_PERIODIC && now > g_last_write_time + DATABASE_WRITE_INTERVAL_MICROS;
        const bool periodic_flush = mode == FlushStateMode::FLUSH_PERIODIC && now > g_last_flush_time + DATABASE_FLUSH_INTERVAL_MICROS;
        // Pruning forces a full flush in whatever mode was asked for, which is how the callers
        // passing FLUSH_NONE still get their files removed. A periodic write alone stops after the
        // block index and leaves the coins in the cache.
        const bool full_flush = mode == FlushStateMode::FLUSH_ALWAYS || cache_large || cache_critical || periodic_flush || fFlushForPrune;
        if (!full_flush && !periodic_write) return true;

        // Block and undo data first, then the index entries that point at them, then the coins.
        if (!HasEnoughDiskSpace(GetBlocksDirectory(), 0)) {
            return FatalNodeErrorInState(state, "Disk space is too low!", TranslateText("Disk space is too low!"));
        }
        {
            LogTimedScope timer("FlushStateToDisk", "write block and undo data to disk", RADuz::BENCH, LogTimedScope::Unit::MILLISECONDS);
            // Nothing that points at the blocks may follow data that is not durable.
            if (!m_blockman.m_files.FlushCurrentBlockFile()) return state.Error(m_blockman.m_storage_failure.Text());
        }
        {
            LogTimedScope timer("FlushStateToDisk", "write block index to disk", RADuz::BENCH, LogTimedScope::Unit::MILLISECONDS);
            std::vector<std::pair<int, const CBlockFileInfo*>> files;
            files.reserve(m_blockman.m_files.m_dirty_files.size());
            // The batch gets pointers to the live file records, not copies, so those records must
            // stay in place until the write below returns.
            for (const int file : m_blockman.m_files.m_dirty_files) files.emplace_back(file, &m_blockman.m_files.m_file_info[file]);
            const std::vector<const CBlockIndex*> entries(m_blockman.m_dirty_block_index.begin(), m_blockman.m_dirty_block_index.end());
            // The entries stay dirty until they are on disk: coins written later must find them there.
            if (!g_block_tree_db->WriteBlockIndexBatch(files, m_blockman.m_files.m_last_file, entries)) {
                return FatalStorageErrorInState(m_blockman.m_storage_failure, state, "Failed to write to block index database");
            }
            m_blockman.m_files.m_dirty_files.clear();
            m_blockman.m_dirty_block_index.clear();
        }
        // Files are unlinked only after the index batch has succeeded. A failed batch returns
        // earlier and leaves every chosen file on disk.
        if (fFlushForPrune) {
            LogTimedScope timer("FlushStateToDisk", "unlink pruned files", RADuz::BENCH, LogTimedScope::Unit::MILLISECONDS);
            UnlinkPrunedFiles(setFilesToPrune);
        }
        // Moves on after an index write of either kind. The flush timer below moves only when the
        // coins are written, so frequent index writes do not postpone the periodic coins flush.
        g_last_write_time = now;

        // A null best block means the cache does not yet stand for any chain position, so there is
        // no coin state to write and no flush is announced.
        if (full_flush && !coins_tip.GetBestBlock().IsNull()) {
            LogTimedScope timer("FlushStateToDisk", strprintf("write coins cache to disk (%d coins, %.2fkB)", coin_count, cache_bytes / 1000));
            // Asks for 192 bytes per cached coin: 1,000,000 coins need 192,000,000 bytes free. The
            // cast makes the product 64 bits wide, so a large cache cannot overflow it.
            if (!HasEnoughDiskSpace(GetDataDirectory(), 48 * 2 * 2 * static_cast<uint64_t>(coins_tip.CachedCoinCount()))) {
                return FatalNodeErrorInState(state, "Disk space is too low!", TranslateText("Disk space is too low!"));
            }
            if (!coins_tip.FlushToBase()) return FatalStorageErrorInState(m_blockman.m_storage_failure, state, "Failed to write to coin database");
            g_last_flush_time = now;
            coins_written = true;
        }
    } catch (const std::runtime_error& e) {
        // A database write, an MWEB file or a pruned file's removal failed part-way.
        return FatalStorageErrorInState(m_blockman.m_storage_failure, state, std::string("System error while flushing: ") + e.what());
    }
    // Sent after the files lock is released but with the chain lock still held, so the locator
    // describes the same chain whose coins were just written. An index-only write sends nothing.
    if (coins_written) GetValidationSignals().ChainStateFlushed(m_chain.BuildLocator());
    return true;
}

// Zeroed timers restart from the clock of the next flush call, so a mocked time set earlier than
// the last write does not hold back periodic writes.
void ResetFlushTimersForTest()
{
    LOCK(g_chain_mutex);
    g_last_write_time = 0;
    g_last_flush_time = 0;
}

// Writes everything regardless of timers and cache size. A failure is only logged; the caller gets
// no result to act on.
void CChainState::ForceFlushStateToDisk()
{
    BlockValidationState state;
    if (!FlushStateToDisk(Params(), state, FlushStateMode::FLUSH_ALWAYS)) {
        LogFormatted("%s: failed to flush state (%s)\n", "ForceFlushStateToDisk", state.ToString());
    }
}

// Requests the automatic search, then flushes with FLUSH_NONE, so cache size and timers play no
// part and a write happens only if files were found to prune.
void CChainState::PruneAndFlush()
{
    BlockValidationState state;
    m_blockman.m_files.m_check_for_pruning = true;
    if (!FlushStateToDisk(Params(), state, FlushStateMode::FLUSH_NONE)) {
        LogFormatted("%s: failed to flush state (%s)\n", "PruneAndFlush", state.ToString());
    }
}

// A height of zero or less does not count as a manual request. Outside prune mode, or during a
// reindex, the call succeeds without pruning.
void PruneBlockFilesManual(int nManualPruneHeight)
{
    BlockValidationState state;
    if (!ChainstateActive().FlushStateToDisk(Params(), state, FlushStateMode::FLUSH_NONE, nManualPruneHeight)) {
        LogFormatted("%s: failed to flush state (%s)\n", "PruneBlockFilesManual", state.ToString());
    }
}
