/*
 * Keeps the tree of known block headers in memory, takes new headers into it, rebuilds it from the
 * block database and chooses which block files pruning may drop. A new header passes the checks in
 * AcceptBlockHeader before AddHeaderToIndex derives its height, time and work from its parent.
 * LoadBlockIndex derives the same values for stored entries, parents before children. Changed
 * entries and file records are noted in dirty sets. The index is guarded by g_chain_mutex; code
 * that also needs the file records takes m_files.m_mutex after it.
 */
#include <node/blockmanager.h>

#include <blockchecks.h>
#include <chainparams.h>
#include <consensus/validation.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <timedata.h>
#include <tinyformat.h>
#include <txdb.h>
#include <util/check.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

RecursiveMutex g_chain_mutex;

namespace {
//! Buffer of the automatic pruning: one blk chunk and one rev chunk.
constexpr uint64_t PRUNE_BUFFER = BLOCKFILE_CHUNK_SIZE + UNDOFILE_CHUNK_SIZE;
} // namespace

// Entry with the most work among accepted headers: AddHeaderToIndex raises it, and LoadBlockIndex
// sets it afresh through FindBestHeader.
CBlockIndex* g_best_header = nullptr;
// Failed entry with the most work; the load raises it as it meets entries carrying a failure bit.
CBlockIndex* g_best_invalid = nullptr;
bool fHavePruned = false;
std::atomic_bool fReindexRunning{false};
std::atomic_bool fImporting{false};
std::unique_ptr<CBlockTreeDB> g_block_tree_db;

// True when pa is the worse of the two, so an ordered set keeps its best entry last. With work 10
// against 12 the first is worse. With equal work and sequence ids 3 against 5 the second is worse,
// because the lower id wins. Work and sequence id must not change while an entry sits in such a
// set.
bool CBlockIndexWorkComparator::operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
{
    if (pa->nChainWork > pb->nChainWork) return false;
    if (pa->nChainWork < pb->nChainWork) return true;
    if (pa->nSequenceId < pb->nSequenceId) return false;
    if (pa->nSequenceId > pb->nSequenceId) return true;
    // Equal work and arrival: the lower address is better. Addresses are only a stable tie-break.
    if (pa < pb) return false;
    if (pa > pb) return true;
    // Reached only when both pointers are the same entry; a strict ordering must answer false
    // here.
    return false;
}

// Gives the entry for a hash, creating a blank one if needed, so the load can link a child to a
// parent whose own record comes later. A null hash, as in the parent field of a block without a
// parent, yields nullptr and creates nothing.
CBlockIndex* BlockManager::FindOrInsertIndex(const uint256& hash)
{
    AssertLockHeld(g_chain_mutex);
    if (hash.IsNull()) return nullptr;
    const auto [it, inserted] = m_block_index.try_emplace(hash);
    // The entry borrows its hash from the map key, so it is valid only as long as its map node
    // stays in place.
    if (inserted) it->second.phashBlock = &it->first;
    return &it->second;
}

CBlockIndex* BlockManager::Lookup(const uint256& hash)
{
    AssertLockHeld(g_chain_mutex);
    const auto it = m_block_index.find(hash);
    return it == m_block_index.end() ? nullptr : &it->second;
}

// Checks run from those needing only the header to those needing its ancestors, and nothing is
// inserted until they have passed. ppindex is set on success and also for a known block marked
// invalid, where the result is false; the other failures leave it untouched. pow_met tells that
// the caller already checked the proof of work, so it is not computed again.
bool BlockManager::AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& chainparams,
                                     CBlockIndex** ppindex, bool pow_met)
{
    AssertLockHeld(g_chain_mutex);
    const uint256 hash = block.GetHash();
    // The genesis block has no parent, so the parent lookup below would reject it.
    if (hash != chainparams.GetConsensus().hashGenesisBlock) {
        if (CBlockIndex* known = Lookup(hash)) {
            if (ppindex) *ppindex = known;
            if (known->nStatus & BLOCK_FAILED_MASK) {
                ReportError("%s: block %s is marked invalid", "AcceptBlockHeader", hash.ToText());
                return state.MarkInvalid(BlockValidationResult::BLOCK_KNOWN_INVALID, "duplicate");
            }
            // A header seen before is accepted without repeating the checks or changing its entry.
            return true;
        }

        if (!CheckBlockHeader(block, state, chainparams.GetConsensus(), /*fCheckPOW=*/!pow_met)) {
            LogCategoryFormatted(RADuz::VALIDATION, "%s: Consensus::CheckBlockHeader: %s, %s\n", "AcceptBlockHeader", hash.ToText(),
                                 state.ToString());
            return false;
        }

        CBlockIndex* pindexPrev = Lookup(block.hashPrevBlock);
        if (pindexPrev == nullptr) {
            ReportError("%s: prev block not found", "AcceptBlockHeader");
            return state.MarkInvalid(BlockValidationResult::BLOCK_PARENT_MISSING, "prev-blk-not-found");
        }
        if (pindexPrev->nStatus & BLOCK_FAILED_MASK) {
            ReportError("%s: prev block invalid", "AcceptBlockHeader");
            return state.MarkInvalid(BlockValidationResult::BLOCK_PARENT_INVALID, "bad-prevblk");
        }
        if (!ContextualCheckBlockHeader(block, state, chainparams, pindexPrev, NetworkAdjustedTime(),
                                        EnforcedCheckpoint(chainparams.Checkpoints()))) {
            ReportError("%s: Consensus::ContextualCheckBlockHeader: %s, %s", "AcceptBlockHeader", hash.ToText(), state.ToString());
            return false;
        }

        // A parent that never connected may still descend from a block that failed.
        if (!pindexPrev->IsValid(BLOCK_VALID_CONNECTED)) {
            // Failure bits may not have reached descendants yet, so each recorded failure is
            // compared with the parent's ancestor at that height. With a failure at height 100 and
            // the parent at 103, entries 103, 102 and 101 get the ancestor bit and the walk stops
            // at 100. The next header on that parent is then refused by the flag test above,
            // without this search.
            for (CBlockIndex* failed : m_failed_entries) {
                if (pindexPrev->GetAncestor(failed->nHeight) != failed) continue;
                Assert(failed->nStatus & BLOCK_FAILED_VALID);
                for (CBlockIndex* walk = pindexPrev; walk != failed; walk = walk->pprev) {
                    walk->nStatus |= BLOCK_FAILED_ANCESTOR;
                    m_dirty_block_index.insert(walk);
                }
                ReportError("%s: prev block invalid", "AcceptBlockHeader");
                return state.MarkInvalid(BlockValidationResult::BLOCK_PARENT_INVALID, "bad-prevblk");
            }
        }
    }

    CBlockIndex* pindex = AddHeaderToIndex(block);
    // Every check above passed, the proof of work among them (the genesis block has none to pass).
    if (hash != chainparams.GetConsensus().hashGenesisBlock) pindex->m_pow_checked = true;
    if (ppindex) *ppindex = pindex;
    return true;
}

// Returns an existing entry unchanged. When the parent is not in the index the new entry gets no
// link and only its own work, so apart from the genesis block the caller must make sure the parent
// is there first.
CBlockIndex* BlockManager::AddHeaderToIndex(const CBlockHeader& block)
{
    AssertLockHeld(g_chain_mutex);
    const uint256 hash = block.GetHash();
    const auto [it, inserted] = m_block_index.try_emplace(hash, block);
    CBlockIndex* pindexNew = &it->second;
    if (!inserted) return pindexNew;
    // Must come before the entry is shared, since its hash is read through this pointer.
    pindexNew->phashBlock = &it->first;

    if (CBlockIndex* prev = Lookup(block.hashPrevBlock)) {
        pindexNew->pprev = prev;
        pindexNew->nHeight = prev->nHeight + 1;
        pindexNew->SetSkipPointer();
    }
    // Highest time on the path up to this block, which never falls along a chain even if single
    // block times do: a parent maximum of 50 and a block time of 40 give 50.
    pindexNew->nTimeMax = pindexNew->pprev ? std::max(pindexNew->pprev->nTimeMax, pindexNew->nTime) : pindexNew->nTime;
    pindexNew->nChainWork = (pindexNew->pprev ? pindexNew->pprev->nChainWork : arith_uint256(0)) + ComputeBlockWork(*pindexNew);
    pindexNew->RaiseValidity(BLOCK_VALID_LINKED);
    // Strictly more work is required, so among equals the header that came first stays the best.
    if (g_best_header == nullptr || g_best_header->nChainWork < pindexNew->nChainWork) g_best_header = pindexNew;
    m_dirty_block_index.insert(pindexNew);
    return pindexNew;
}

namespace {
/**
 * What makes a loaded entry impossible in an index this node wrote; empty when
 * nothing does. Entries are checked in height order, so a parent of the right
 * height was checked before its child. An entry known only as some record's
 * parent has no status and fails here.
 */
std::string DamageOfLoadedEntry(const CBlockIndex& entry, size_t& roots)
{
    const uint32_t level = entry.nStatus & BLOCK_VALID_MASK;
    if (level < BLOCK_VALID_LINKED || level > BLOCK_VALID_CONNECTED) return strprintf("validity level %u", level);
    // roots is counted across the calls of one load, so a second parentless entry is caught even
    // though each call sees a single entry. The height comparison is made in 64 bits, so a damaged
    // parent height at the top of the int range cannot overflow.
    if (entry.pprev == nullptr) {
        if (entry.nHeight != 0) return strprintf("height %d without a parent", entry.nHeight);
        if (++roots > 1) return "a second entry without a parent";
        if (entry.nStatus & BLOCK_HAVE_UNDO_DATA) return "undo data without a parent";
    } else if (int64_t{entry.pprev->nHeight} + 1 != entry.nHeight) {
        return strprintf("height %d after a parent at height %d", entry.nHeight, entry.pprev->nHeight);
    }
    // The transaction count and the validity level must agree both ways. Pruned blocks pass,
    // because ForgetBlockFile clears the data bits but leaves the count and the level.
    if ((level >= BLOCK_VALID_TRANSACTIONS) != (entry.nTx > 0)) return strprintf("%u transactions at validity level %u", entry.nTx, level);
    if ((entry.nStatus & BLOCK_HAVE_DATA) && entry.nTx == 0) return "block data without transactions";
    if ((entry.nStatus & BLOCK_HAVE_UNDO_DATA) && !(entry.nStatus & BLOCK_HAVE_DATA)) return "undo data without block data";
    // A stored position follows the record's header.
    if ((entry.nStatus & BLOCK_HAVE_DATA) && entry.nBlockDataPos < STORAGE_HEADER_BYTES) {
        return strprintf("block data at position %u", entry.nBlockDataPos);
    }
    if ((entry.nStatus & BLOCK_HAVE_UNDO_DATA) && entry.nUndoDataPos < STORAGE_HEADER_BYTES) {
        return strprintf("undo data at position %u", entry.nUndoDataPos);
    }
    return {};
}
} // namespace

// Reads the records first, then derives what they do not hold in one pass by height. False means
// damage, a failed read or a shutdown request, and the index may then be only partly filled in.
bool BlockManager::LoadBlockIndex(const Consensus::Params& consensus, CBlockTreeDB& blocktree, BlockIndexCandidates& candidates)
{
    AssertLockHeld(g_chain_mutex);
    const auto insert = [this](const uint256& hash) {
        AssertLockHeld(g_chain_mutex); // called back by the load, under the caller's hold
        return FindOrInsertIndex(hash);
    };
    if (!blocktree.LoadBlockIndexGuts(consensus, insert, IsShutdownRequested)) {
        return false;
    }

    // Sorting by height puts each parent before its children, which the sums, failure bits and
    // skip pointers below depend on. Entries of equal height fall in address order, which does not
    // matter since none is another's parent.
    std::vector<std::pair<int, CBlockIndex*>> by_height;
    by_height.reserve(m_block_index.size());
    for (auto& [hash, entry] : m_block_index) by_height.emplace_back(entry.nHeight, &entry);
    std::sort(by_height.begin(), by_height.end());

    // Neighbouring entries nearly always share their bits: keep the last block work.
    uint32_t last_bits = 0;
    arith_uint256 last_work;
    // Needed besides last_bits, as a first entry whose bits are 0 would otherwise match the
    // initial value and use work that was never computed.
    bool have_work = false;
    size_t roots = 0;
    for (const auto& [height, pindex] : by_height) {
        if (IsShutdownRequested()) return false;
        CBlockIndex* const prev = pindex->pprev;
        // Nothing below may follow links or counts that the records do not support.
        if (const std::string damage = DamageOfLoadedEntry(*pindex, roots); !damage.empty()) {
            return ReportError("%s: damaged block index entry %s: %s", "LoadBlockIndex", pindex->GetBlockHash().ToText(), damage);
        }
        if (!have_work || pindex->nBits != last_bits) {
            last_bits = pindex->nBits;
            last_work = ComputeBlockWork(*pindex);
            have_work = true;
        }
        pindex->nChainWork = (prev ? prev->nChainWork : arith_uint256(0)) + last_work;
        pindex->nTimeMax = prev ? std::max(prev->nTimeMax, pindex->nTime) : pindex->nTime;
        if (pindex->nTx > 0) {
            if (prev == nullptr) {
                pindex->nChainTxCount = pindex->nTx;
            } else if (prev->HaveTxsDownloaded()) {
                // The limit is lowered instead of the sum being formed, which could wrap. With a
                // 32-bit maximum of 4294967295 and 5 transactions, a parent count above 4294967290
                // is refused.
                if (prev->nChainTxCount > std::numeric_limits<unsigned int>::max() - pindex->nTx) {
                    return ReportError("%s: damaged block index entry %s: chain transaction count beyond %u", "LoadBlockIndex",
                                       pindex->GetBlockHash().ToText(), std::numeric_limits<unsigned int>::max());
                }
                // A parent total of 40 and 5 own transactions give 45.
                pindex->nChainTxCount = prev->nChainTxCount + pindex->nTx;
            } else {
                // Some ancestor's transactions are missing, so no total exists yet; the block
                // waits under its parent until the gap is filled.
                pindex->nChainTxCount = 0;
                m_unlinked_children.emplace(prev, pindex);
            }
        }
        // Since parents come first, one pass carries a failure down through a whole branch,
        // however long.
        if (!(pindex->nStatus & BLOCK_FAILED_MASK) && prev && (prev->nStatus & BLOCK_FAILED_MASK)) {
            pindex->nStatus |= BLOCK_FAILED_ANCESTOR;
            m_dirty_block_index.insert(pindex);
        }
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && (pindex->HaveTxsDownloaded() || prev == nullptr)) {
            // Work grows with height, so the new entry usually sorts last.
            candidates.insert(candidates.end(), pindex);
        }
        if ((pindex->nStatus & BLOCK_FAILED_MASK) && (!g_best_invalid || pindex->nChainWork > g_best_invalid->nChainWork)) {
            g_best_invalid = pindex;
        }
        if (prev) pindex->SetSkipPointer();
    }
    // Has to follow the loop, because the search compares chain work and looks up ancestors.
    g_best_header = FindBestHeader();
    return true;
}

// Scans the whole index for the entry with the most work that has no failure at or below it.
// Nothing is modified.
CBlockIndex* BlockManager::FindBestHeader()
{
    AssertLockHeld(g_chain_mutex);
    // Where failures start: a flagged entry whose parent is not flagged. A
    // descendant of one may carry no bit of its own (headers that arrived
    // before the block failed), but the load would give it one.
    std::vector<const CBlockIndex*> failure_roots;
    for (const auto& [hash, entry] : m_block_index) {
        if ((entry.nStatus & BLOCK_FAILED_MASK) && !(entry.pprev && (entry.pprev->nStatus & BLOCK_FAILED_MASK))) {
            failure_roots.push_back(&entry);
        }
    }
    const CBlockIndexWorkComparator worse;
    CBlockIndex* best = nullptr;
    for (auto& [hash, entry] : m_block_index) {
        CBlockIndex* const pindex = &entry;
        // The cheap comparison comes first, so ancestors are looked up only for entries that would
        // replace the current best.
        if (!pindex->IsValid(BLOCK_VALID_LINKED) || (best != nullptr && !worse(best, pindex))) continue;
        const bool failed_below = std::any_of(failure_roots.begin(), failure_roots.end(), [pindex](const CBlockIndex* root) {
            return root->nHeight < pindex->nHeight && pindex->GetAncestor(root->nHeight) == root;
        });
        if (!failed_below) best = pindex;
    }
    return best;
}

void BlockManager::Clear()
{
    AssertLockHeld(g_chain_mutex);
    m_failed_entries.clear();
    m_unlinked_children.clear();
    m_block_index.clear();
}

// Searches from the end of the table backwards and returns the first checkpoint whose block is in
// the index, or nullptr when none is.
const CBlockIndex* BlockManager::LastCheckpoint(const CheckpointTable& data)
{
    AssertLockHeld(g_chain_mutex);
    const MapCheckpoints& checkpoints = data.mapCheckpoints;
    for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
        if (const CBlockIndex* pcheckpoint = Lookup(it->second)) return pcheckpoint;
    }
    return nullptr;
}

const CBlockIndex* BlockManager::EnforcedCheckpoint(const CheckpointTable& data)
{
    AssertLockHeld(g_chain_mutex);
    return m_options.checkpoints_enabled ? LastCheckpoint(data) : nullptr;
}

void BlockManager::EraseUnlinked(CBlockIndex* child)
{
    AssertLockHeld(g_chain_mutex);
    // Several children can wait under one parent, so only pairs naming this child are removed.
    // erase returns the next position, which keeps the loop valid.
    auto range = m_unlinked_children.equal_range(child->pprev);
    while (range.first != range.second) {
        if (range.first->second == child) {
            range.first = m_unlinked_children.erase(range.first);
        } else {
            ++range.first;
        }
    }
}

void BlockManager::SetOptions(const Options& options)
{
    m_options = options;
    // The file layer holds its own copy of the prune mode, so options should be changed through
    // here to keep the two in step.
    m_files.m_prune_mode = options.prune.prune_mode;
}

bool BlockManager::HavePruned() const { return fHavePruned; }

// Removes the bookkeeping for a file's blocks; deleting the file itself is left to the caller. The
// headers stay in the index.
void BlockManager::ForgetBlockFile(int fileNumber)
{
    AssertLockHeld(g_chain_mutex);
    // Both pruning functions already hold this mutex when they call, so it must be one that the
    // same thread can lock twice.
    LOCK(m_files.m_mutex);
    for (auto& [hash, entry] : m_block_index) {
        CBlockIndex* pindex = &entry;
        if (pindex->nFile != fileNumber) continue;
        pindex->nStatus &= ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA);
        // Forgotten entries end up with file number 0, so a later call for file 0 meets them again
        // and merely repeats the same resets.
        pindex->nFile = 0;
        pindex->nBlockDataPos = 0;
        pindex->nUndoDataPos = 0;
        m_dirty_block_index.insert(pindex);
        // A block whose data is gone can no longer be connected when its parent arrives, so it
        // must stop waiting.
        EraseUnlinked(pindex);
    }
    m_files.m_file_info[fileNumber].SetNull();
    m_files.m_dirty_files.insert(fileNumber);
}

void BlockManager::FindFilesToPruneManual(std::set<int>& setFilesToPrune, int nManualPruneHeight, int chain_tip_height)
{
    Assert(IsPruneMode() && nManualPruneHeight > 0);
    LOCK2(g_chain_mutex, m_files.m_mutex);
    if (chain_tip_height < 0) return;

    const unsigned int nLastBlockWeCanPrune = std::min(static_cast<unsigned int>(nManualPruneHeight),
                                                       static_cast<unsigned int>(chain_tip_height - MIN_BLOCKS_TO_KEEP));
    int count = 0;
    // Stops short of m_last_file, so the newest file is never chosen.
    for (int fileNumber = 0; fileNumber < m_files.m_last_file; fileNumber++) {
        // Files go whole or not at all: with a limit of 4999, one block at height 5000 keeps the
        // entire file.
        if (m_files.m_file_info[fileNumber].nBlkBytes == 0 || m_files.m_file_info[fileNumber].nMaxHeight > nLastBlockWeCanPrune) continue;
        ForgetBlockFile(fileNumber);
        setFilesToPrune.insert(fileNumber);
        count++;
    }
    LogFormatted("Prune (Manual): prune_height=%d removed %d blk/rev pairs\n", nLastBlockWeCanPrune, count);
}

void BlockManager::FindFilesToPruneAuto(std::set<int>& setFilesToPrune, uint64_t nPruneAfterHeight, int chain_tip_height, bool is_ibd)
{
    LOCK2(g_chain_mutex, m_files.m_mutex);
    const uint64_t target = PruneTarget();
    // A target of 0 turns automatic pruning off.
    if (chain_tip_height < 0 || target == 0) return;
    if (static_cast<uint64_t>(chain_tip_height) <= nPruneAfterHeight) return;

    const unsigned int nLastBlockWeCanPrune = static_cast<unsigned int>(chain_tip_height - MIN_BLOCKS_TO_KEEP);
    uint64_t nCurrentUsage = m_files.BlockFilesDiskUsage();
    int count = 0;

    // Pruning starts before the target is reached, leaving room for the next chunks. Taking a
    // target of 1000 and a PRUNE_BUFFER of 20 as an example, it starts at a usage of 980 and
    // deletes until usage is below 980, or below 880 in initial download, where the buffer becomes
    // 120.
    if (nCurrentUsage + PRUNE_BUFFER >= target) {
        // In initial download the chain grows fast; prune further ahead.
        const uint64_t nBuffer = PRUNE_BUFFER + (is_ibd ? target / 10 : 0);
        for (int fileNumber = 0; fileNumber < m_files.m_last_file; fileNumber++) {
            // Read before ForgetBlockFile resets the record, as the sizes are still needed to
            // lower the usage.
            const uint64_t nBytesToPrune = uint64_t{m_files.m_file_info[fileNumber].nBlkBytes} + m_files.m_file_info[fileNumber].nRevBytes;
            if (m_files.m_file_info[fileNumber].nBlkBytes == 0) continue;
            if (nCurrentUsage + nBuffer < target) break;
            // Moves on instead of stopping, since a later file may hold only lower blocks.
            if (m_files.m_file_info[fileNumber].nMaxHeight > nLastBlockWeCanPrune) continue;
            ForgetBlockFile(fileNumber);
            setFilesToPrune.insert(fileNumber);
            nCurrentUsage -= nBytesToPrune;
            count++;
        }
    }

    // The difference is taken in signed arithmetic because usage can still be above the target,
    // which then shows as a negative number.
    LogCategoryFormatted(RADuz::PRUNE, "Prune: target=%dMiB actual=%dMiB diff=%dMiB max_prune_height=%d removed %d blk/rev pairs\n",
                         target / 1024 / 1024, nCurrentUsage / 1024 / 1024,
                         (static_cast<int64_t>(target) - static_cast<int64_t>(nCurrentUsage)) / 1024 / 1024,
                         nLastBlockWeCanPrune, count);
}
