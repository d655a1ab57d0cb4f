#include <index/base.h>

#include <chainparams.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/fatal_error.h>
#include <primitives/block.h>
#include <tinyformat.h>
#include <util/translation.h>
#include <util/check.h>
#include <util/fs_helpers.h>
#include <util/system.h>
#include <util/thread.h>
#include <util/time.h>
#include <validation.h>

namespace {

constexpr uint8_t DB_BEST_BLOCK = 'B';

//! Seconds between progress lines and commits of the sync thread.
constexpr int64_t SYNC_LOG_INTERVAL = 30;

/** The fatal error of an index: log, warning, user message, shutdown request. */
void IndexFatalError(const std::string& message)
{
    FatalNodeError(message);
}

/**
 * Whether the index may write now: not after a storage failure of the
 * process, and not below the free-space reserve, where the node stops as it
 * does for block data instead of running the disk full.
 */
bool IndexMayWrite()
{
    if (g_chainman.m_blockman.m_storage_failure.Failed()) return false;
    bool enough = true;
    try {
        enough = HasEnoughDiskSpace(GetDataDirectory());
    } catch (const fs::filesystem_error& e) {
        // Unknown free space: the write goes ahead, and its own failure is caught.
        LogFormatted("Free space of %s unknown: %s\n", fs::PathToString(GetDataDirectory()), e.what());
    }
    if (!enough) {
        FatalNodeError("Disk space is too low!", TranslateText("Disk space is too low!"));
        return false;
    }
    return true;
}

/**
 * Runs a write of the index. Its failure, false or an exception from the
 * database or the files, is the storage failure of the process: logged,
 * kept, and the node is asked to stop; nothing escapes to the calling thread.
 */
template <typename Write>
bool GuardedIndexWrite(const std::string& failure, Write write)
{
    try {
        if (write()) return true;
        FatalStorageError(g_chainman.m_blockman.m_storage_failure, failure);
    } catch (const std::exception& e) {
        FatalStorageError(g_chainman.m_blockman.m_storage_failure, failure + ": " + e.what());
    }
    return false;
}

/** The block after pindex_prev that the walk indexes next (null when caught up). */
const CBlockIndex* NextBlockToSync(const CIndexChain& chain, const CBlockIndex* pindex_prev)
{
    AssertLockHeld(g_chain_mutex);
    if (pindex_prev == nullptr) return chain.Genesis();
    if (const CBlockIndex* next = chain.Next(pindex_prev)) return next;
    // pindex_prev left the active chain: continue after the branch point.
    return chain.Next(chain.FindBranchPoint(pindex_prev));
}

} // namespace

IndexDatabase::IndexDatabase(const fs::path& path, size_t n_cache_size, bool f_memory, bool f_wipe)
    : CDBStore(path, n_cache_size, f_memory, f_wipe, /*obfuscate=*/false)
{
}

bool IndexDatabase::ReadBestLocator(CBlockLocator& locator) const
{
    const bool success = Read(DB_BEST_BLOCK, locator);
    if (!success) locator.SetNull();
    return success;
}

void IndexDatabase::WriteBestLocator(CDBBatch& batch, const CBlockLocator& locator)
{
    batch.Write(DB_BEST_BLOCK, locator);
}

BaseIndex::~BaseIndex()
{
    RequestInterrupt();
    JoinSyncThread();
}

bool BaseIndex::Init()
{
    CBlockLocator locator;
    Database().ReadBestLocator(locator);

    LOCK(g_chain_mutex);
    const CIndexChain& chain = ActiveChain();
    if (locator.IsNull()) {
        m_best_block_index = nullptr;
    } else {
        m_best_block_index = FindForkByLocator(chain, locator);
    }
    // An empty chain has no tip: an index holding nothing is then in sync.
    m_synced = m_best_block_index.load() == chain.Tip();
    return true;
}

void BaseIndex::ThreadSync()
{
    const CBlockIndex* pindex = m_best_block_index.load();
    if (!m_synced) {
        int64_t last_log_time = 0;
        while (true) {
            if (m_interrupt.IsInterrupted()) {
                m_best_block_index = pindex;
                Commit();
                return;
            }

            const CBlockIndex* pindex_next;
            {
                LOCK2(m_handoff_mutex, g_chain_mutex);
                pindex_next = NextBlockToSync(ActiveChain(), pindex);
                if (pindex_next == nullptr) {
                    m_best_block_index = pindex;
                    m_synced = true;
                    Commit();
                    break;
                }
                if (pindex_next->pprev != pindex) {
                    // Everything up to pindex is written; the rewind starts from there.
                    m_best_block_index = pindex;
                    if (!IndexMayWrite() ||
                        !GuardedIndexWrite(strprintf("%s: Failed to rewind index %s to a previous chain tip", "ThreadSync", IndexName()),
                                           [&] { return Rewind(pindex, pindex_next->pprev); })) {
                        return;
                    }
                }
            }

            const int64_t now = GetTime();
            if (last_log_time + SYNC_LOG_INTERVAL < now) {
                LogFormatted("Syncing %s with block chain from height %d\n", IndexName(), pindex_next->nHeight);
                m_best_block_index = pindex_next->pprev;
                Commit();
                last_log_time = now;
            }

            CBlock block;
            if (!ReadBlockFromDisk(block, pindex_next, Params().GetConsensus())) {
                IndexFatalError(strprintf("%s: Failed to read block %s from disk", "ThreadSync", pindex_next->GetBlockHash().ToHexText()));
                return;
            }
            if (!IndexMayWrite() ||
                !GuardedIndexWrite(strprintf("%s: Failed to write block %s to index database", "ThreadSync", pindex_next->GetBlockHash().ToHexText()),
                                   [&] { return WriteBlock(block, pindex_next); })) {
                return;
            }
            pindex = pindex_next;
        }
    }

    if (pindex != nullptr) {
        LogFormatted("%s is enabled at height %d\n", IndexName(), pindex->nHeight);
    } else {
        LogFormatted("%s is enabled\n", IndexName());
    }
}

bool BaseIndex::Commit()
{
    // Nothing written yet (a walk stopped before genesis): a locator would claim blocks never indexed.
    if (m_best_block_index.load() == nullptr) return true;
    // After a storage failure nothing more is written.
    if (g_chainman.m_blockman.m_storage_failure.Failed()) return false;

    try {
        CDBBatch batch(Database());
        if (!CommitInternal(batch) || !Database().WriteBatch(batch)) {
            return ReportError("%s: Failed to commit latest %s state", "Commit", IndexName());
        }
    } catch (const std::exception& e) {
        return FatalStorageError(g_chainman.m_blockman.m_storage_failure, strprintf("%s: Failed to commit latest %s state: %s", "Commit", IndexName(), e.what()));
    }
    return true;
}

bool BaseIndex::CommitInternal(CDBBatch& batch)
{
    LOCK(g_chain_mutex);
    Database().WriteBestLocator(batch, ActiveChain().BuildLocator(m_best_block_index.load()));
    return true;
}

bool BaseIndex::Rewind(const CBlockIndex* current_tip, const CBlockIndex* new_tip)
{
    Assert(current_tip == m_best_block_index);
    Assert(current_tip->GetAncestor(new_tip->nHeight) == new_tip);

    m_best_block_index = new_tip;
    if (!Commit()) {
        // The old best block is still the one stored.
        m_best_block_index = current_tip;
        return false;
    }
    return true;
}

bool BaseIndex::WriteBlock(const CBlock& /*block*/, const CBlockIndex* /*pindex*/)
{
    return true;
}

void BaseIndex::BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex)
{
    if (!m_synced) return;
    // Not while the sync thread still commits its last block.
    LOCK(m_handoff_mutex);
    if (!IndexMayWrite()) return;

    const CBlockIndex* best_block_index = m_best_block_index.load();
    if (best_block_index == nullptr) {
        if (pindex->nHeight != 0) {
            IndexFatalError(strprintf("%s: First block connected is not the genesis block (height=%d)", "BlockConnected", pindex->nHeight));
            return;
        }
    } else {
        // Blocks of a branch the index has not followed are ignored.
        if (best_block_index->GetAncestor(pindex->nHeight - 1) != pindex->pprev) {
            LogFormatted("%s: WARNING: Block %s does not connect to an ancestor of known best chain (tip=%s); not updating index\n",
                         "BlockConnected", pindex->GetBlockHash().ToHexText(), best_block_index->GetBlockHash().ToHexText());
            return;
        }
        if (best_block_index != pindex->pprev &&
            !GuardedIndexWrite(strprintf("%s: Failed to rewind index %s to a previous chain tip", "BlockConnected", IndexName()),
                               [&] { return Rewind(best_block_index, pindex->pprev); })) {
            return;
        }
    }

    if (GuardedIndexWrite(strprintf("%s: Failed to write block %s to index", "BlockConnected", pindex->GetBlockHash().ToHexText()),
                          [&] { return WriteBlock(*block, pindex); })) {
        m_best_block_index = pindex;
    }
}

void BaseIndex::ChainStateFlushed(const CBlockLocator& locator)
{
    if (!m_synced) return;
    // Nothing to commit to an empty locator.
    if (locator.IsNull()) return;
    LOCK(m_handoff_mutex);

    const uint256& locator_tip_hash = locator.vHave.front();
    const CBlockIndex* locator_tip_index = WITH_LOCK(g_chain_mutex, return Assert(m_chainman)->m_blockman.Lookup(locator_tip_hash));
    if (locator_tip_index == nullptr) {
        IndexFatalError(strprintf("%s: First block (hash=%s) in locator was not found", "ChainStateFlushed", locator_tip_hash.ToHexText()));
        return;
    }

    // Commit only when the flushed tip is the best block or one of its ancestors: a later
    // BlockConnected could otherwise be for a block that a stored locator already claims.
    const CBlockIndex* best_block_index = m_best_block_index.load();
    if (best_block_index == nullptr) return;
    if (best_block_index->GetAncestor(locator_tip_index->nHeight) != locator_tip_index) {
        LogFormatted("%s: WARNING: Locator contains block (hash=%s) not on known best chain (tip=%s); not writing index locator\n",
                     "ChainStateFlushed", locator_tip_hash.ToHexText(), best_block_index->GetBlockHash().ToHexText());
        return;
    }
    Commit();
}

bool BaseIndex::BlockUntilSyncedToCurrentChain() const
{
    AssertLockNotHeld(g_chain_mutex);

    if (!m_synced) return false;

    {
        // Skip the queue wait when the index already is at the tip or beyond it.
        LOCK(g_chain_mutex);
        const CBlockIndex* chain_tip = ActiveChain().Tip();
        const CBlockIndex* best_block_index = m_best_block_index.load();
        if (best_block_index != nullptr && chain_tip != nullptr && best_block_index->GetAncestor(chain_tip->nHeight) == chain_tip) {
            return true;
        }
    }

    LogFormatted("%s: %s is catching up on block notifications\n", "BlockUntilSyncedToCurrentChain", IndexName());
    SyncWithValidationInterfaceQueue();
    return true;
}

void BaseIndex::RequestInterrupt()
{
    m_interrupt.Interrupt();
}

const CIndexChain& BaseIndex::ActiveChain() const
{
    AssertLockHeld(g_chain_mutex);
    return Assert(m_chainman)->ActiveChainstate().m_chain;
}

void BaseIndex::Start(ChainstateManager& chainman)
{
    m_chainman = &chainman;
    // Registered before Init sets the synced flag, so that no later event is missed.
    RegisterValidationInterface(this);

    if (!Init()) {
        IndexFatalError(strprintf("%s: %s failed to initialize", "Start", IndexName()));
        return;
    }

    m_thread_sync = std::thread(&RunNamedThread, std::string(IndexName()), [this] { ThreadSync(); });
}

void BaseIndex::JoinSyncThread()
{
    DeregisterValidationInterface(this);
    if (m_thread_sync.joinable()) m_thread_sync.join();
}

IndexStatus BaseIndex::Summarize() const
{
    IndexStatus result;
    result.name = IndexName();
    result.synced = m_synced;
    const CBlockIndex* best_block_index = m_best_block_index.load();
    result.best_block_height = best_block_index ? best_block_index->nHeight : -1;
    return result;
}
