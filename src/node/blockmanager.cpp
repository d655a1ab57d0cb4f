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
#include <validation.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <utility>
#include <vector>

RecursiveMutex g_chain_mutex;

CBlockIndex* g_best_header = nullptr;
CBlockIndex* g_best_invalid = nullptr;
std::set<CBlockIndex*> g_dirty_block_index;
bool fHavePruned = false;
std::atomic_bool fReindexRunning{false};
std::atomic_bool fImporting{false};
bool g_check_block_index = false;
std::unique_ptr<CBlockTreeDB> g_block_tree_db;

bool CBlockIndexWorkComparator::operator()(const CBlockIndex* pa, const CBlockIndex* pb) const
{
    if (pa->nChainWork > pb->nChainWork) return false;
    if (pa->nChainWork < pb->nChainWork) return true;
    if (pa->nSequenceId < pb->nSequenceId) return false;
    if (pa->nSequenceId > pb->nSequenceId) return true;
    // Equal work and arrival: the lower address is better. Addresses are only a stable tie-break.
    if (pa < pb) return false;
    if (pa > pb) return true;
    return false;
}

CBlockIndex* BlockManager::FindOrInsertIndex(const uint256& hash)
{
    AssertLockHeld(g_chain_mutex);
    if (hash.IsNull()) return nullptr;
    const auto [it, inserted] = m_block_index.try_emplace(hash);
    if (inserted) it->second.phashBlock = &it->first;
    return &it->second;
}

CBlockIndex* BlockManager::Lookup(const uint256& hash)
{
    AssertLockHeld(g_chain_mutex);
    const auto it = m_block_index.find(hash);
    return it == m_block_index.end() ? nullptr : &it->second;
}

bool BlockManager::AcceptBlockHeader(const CBlockHeader& block, BlockValidationState& state, const CChainParams& chainparams,
                                     CBlockIndex** ppindex)
{
    AssertLockHeld(g_chain_mutex);
    const uint256 hash = block.GetHash();
    if (hash != chainparams.GetConsensus().hashGenesisBlock) {
        if (CBlockIndex* known = Lookup(hash)) {
            if (ppindex) *ppindex = known;
            if (known->nStatus & BLOCK_FAILED_MASK) {
                ReportError("%s: block %s is marked invalid", "AcceptBlockHeader", hash.ToText());
                return state.MarkInvalid(BlockValidationResult::BLOCK_KNOWN_INVALID, "duplicate");
            }
            return true;
        }

        if (!CheckBlockHeader(block, state, chainparams.GetConsensus())) {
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
        if (!ContextualCheckBlockHeader(block, state, chainparams, pindexPrev, NetworkAdjustedTime())) {
            ReportError("%s: Consensus::ContextualCheckBlockHeader: %s, %s", "AcceptBlockHeader", hash.ToText(), state.ToString());
            return false;
        }

        // A parent that never connected may still descend from a block that failed.
        if (!pindexPrev->IsValid(BLOCK_VALID_CONNECTED)) {
            for (CBlockIndex* failed : m_failed_entries) {
                if (pindexPrev->GetAncestor(failed->nHeight) != failed) continue;
                Assert(failed->nStatus & BLOCK_FAILED_VALID);
                for (CBlockIndex* walk = pindexPrev; walk != failed; walk = walk->pprev) {
                    walk->nStatus |= BLOCK_FAILED_ANCESTOR;
                    g_dirty_block_index.insert(walk);
                }
                ReportError("%s: prev block invalid", "AcceptBlockHeader");
                return state.MarkInvalid(BlockValidationResult::BLOCK_PARENT_INVALID, "bad-prevblk");
            }
        }
    }

    CBlockIndex* pindex = AddHeaderToIndex(block);
    if (ppindex) *ppindex = pindex;
    return true;
}

CBlockIndex* BlockManager::AddHeaderToIndex(const CBlockHeader& block)
{
    AssertLockHeld(g_chain_mutex);
    const uint256 hash = block.GetHash();
    const auto [it, inserted] = m_block_index.try_emplace(hash, block);
    CBlockIndex* pindexNew = &it->second;
    if (!inserted) return pindexNew;
    pindexNew->phashBlock = &it->first;

    if (CBlockIndex* prev = Lookup(block.hashPrevBlock)) {
        pindexNew->pprev = prev;
        pindexNew->nHeight = prev->nHeight + 1;
        pindexNew->SetSkipPointer();
    }
    pindexNew->nTimeMax = pindexNew->pprev ? std::max(pindexNew->pprev->nTimeMax, pindexNew->nTime) : pindexNew->nTime;
    pindexNew->nChainWork = (pindexNew->pprev ? pindexNew->pprev->nChainWork : arith_uint256(0)) + ComputeBlockWork(*pindexNew);
    pindexNew->RaiseValidity(BLOCK_VALID_LINKED);
    if (g_best_header == nullptr || g_best_header->nChainWork < pindexNew->nChainWork) g_best_header = pindexNew;
    g_dirty_block_index.insert(pindexNew);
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
    if (entry.pprev == nullptr) {
        if (entry.nHeight != 0) return strprintf("height %d without a parent", entry.nHeight);
        if (++roots > 1) return "a second entry without a parent";
        if (entry.nStatus & BLOCK_HAVE_UNDO_DATA) return "undo data without a parent";
    } else if (int64_t{entry.pprev->nHeight} + 1 != entry.nHeight) {
        return strprintf("height %d after a parent at height %d", entry.nHeight, entry.pprev->nHeight);
    }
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

    std::vector<std::pair<int, CBlockIndex*>> by_height;
    by_height.reserve(m_block_index.size());
    for (auto& [hash, entry] : m_block_index) by_height.emplace_back(entry.nHeight, &entry);
    std::sort(by_height.begin(), by_height.end());

    CBlockIndexWorkComparator worse;
    // Neighbouring entries nearly always share their bits: keep the last block work.
    uint32_t last_bits = 0;
    arith_uint256 last_work;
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
                if (prev->nChainTxCount > std::numeric_limits<unsigned int>::max() - pindex->nTx) {
                    return ReportError("%s: damaged block index entry %s: chain transaction count beyond %u", "LoadBlockIndex",
                                       pindex->GetBlockHash().ToText(), std::numeric_limits<unsigned int>::max());
                }
                pindex->nChainTxCount = prev->nChainTxCount + pindex->nTx;
            } else {
                pindex->nChainTxCount = 0;
                m_unlinked_children.emplace(prev, pindex);
            }
        }
        if (!(pindex->nStatus & BLOCK_FAILED_MASK) && prev && (prev->nStatus & BLOCK_FAILED_MASK)) {
            pindex->nStatus |= BLOCK_FAILED_ANCESTOR;
            g_dirty_block_index.insert(pindex);
        }
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS) && (pindex->HaveTxsDownloaded() || prev == nullptr)) {
            // Work grows with height, so the new entry usually sorts last.
            candidates.insert(candidates.end(), pindex);
        }
        if ((pindex->nStatus & BLOCK_FAILED_MASK) && (!g_best_invalid || pindex->nChainWork > g_best_invalid->nChainWork)) {
            g_best_invalid = pindex;
        }
        if (prev) pindex->SetSkipPointer();
        if (pindex->IsValid(BLOCK_VALID_LINKED) && (g_best_header == nullptr || worse(g_best_header, pindex))) {
            g_best_header = pindex;
        }
    }
    return true;
}

void BlockManager::Clear()
{
    AssertLockHeld(g_chain_mutex);
    m_failed_entries.clear();
    m_unlinked_children.clear();
    m_block_index.clear();
}

CBlockIndex* FindBlockIndex(const uint256& hash)
{
    AssertLockHeld(g_chain_mutex);
    return g_chainman.m_blockman.Lookup(hash);
}

bool LoadBlockIndexDB(ChainstateManager& chainman, const CChainParams& chainparams)
{
    AssertLockHeld(g_chain_mutex);
    Assert(g_block_tree_db);
    CBlockTreeDB& blocktree = *g_block_tree_db;
    if (!chainman.m_blockman.LoadBlockIndex(chainparams.GetConsensus(), blocktree, chainman.ActiveChainstate().setBlockIndexCandidates)) {
        return false;
    }

    {
        LOCK(g_blockfile_mutex);
        // Files are numbered from 0 without gaps, each with its record; the current
        // file may still lack its record (a flush after the booking of its first block failed).
        std::vector<CBlockFileInfo> files;
        for (CBlockFileInfo info; blocktree.ReadFileInfo(static_cast<int>(files.size()), info);) files.push_back(info);
        int last_file = g_last_block_file;
        blocktree.LastBlockFile(last_file);
        if (last_file < 0 || static_cast<size_t>(last_file) > files.size()) {
            return ReportError("%s: last block file %d is not among the %u file records", "LoadBlockIndexDB", last_file, files.size());
        }
        g_last_block_file = last_file;
        g_block_file_info = std::move(files);
        if (g_block_file_info.size() <= static_cast<size_t>(g_last_block_file)) g_block_file_info.resize(g_last_block_file + 1);
        LogFormatted("%s: last block file = %i\n", "LoadBlockIndexDB", g_last_block_file);
        LogFormatted("%s: last block file info: %s\n", "LoadBlockIndexDB", g_block_file_info[g_last_block_file].Describe());

        for (const auto& [hash, entry] : chainman.m_blockman.m_block_index) {
            if (!(entry.nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA))) continue;
            if (entry.nFile < 0 || static_cast<size_t>(entry.nFile) >= g_block_file_info.size()) {
                return ReportError("%s: damaged block index entry %s: file %d beyond the %u known block files", "LoadBlockIndexDB",
                                   hash.ToText(), entry.nFile, g_block_file_info.size());
            }
        }
    }

    LogFormatted("Checking all blk files are present...\n");
    std::set<int> setBlkDataFiles;
    for (const auto& [hash, entry] : chainman.m_blockman.m_block_index) {
        if (entry.nStatus & BLOCK_HAVE_DATA) setBlkDataFiles.insert(entry.nFile);
    }
    for (const int nFile : setBlkDataFiles) {
        std::FILE* file = OpenBlockFile(FlatFilePos(nFile, 0), true);
        if (file == nullptr) return false;
        std::fclose(file);
    }

    bool pruned = fHavePruned;
    if (blocktree.ReadFlag("prunedblockfiles", pruned)) fHavePruned = pruned;
    if (fHavePruned) LogFormatted("LoadBlockIndexDB(): Block files have previously been pruned\n");

    bool reindexing = false;
    blocktree.IsReindexing(reindexing);
    if (reindexing) fReindexRunning = true;
    return true;
}

bool LoadBlockIndexAtStartup(ChainstateManager& chainman, const CChainParams& chainparams)
{
    AssertLockHeld(g_chain_mutex);
    if (fReindexRunning) {
        LogFormatted("Initializing databases...\n");
        return true;
    }
    if (!LoadBlockIndexDB(chainman, chainparams)) return false;
    if (chainman.m_blockman.m_block_index.empty()) LogFormatted("Initializing databases...\n");
    return true;
}

void UnloadBlockIndexState(ChainstateManager& chainman)
{
    LOCK(g_chain_mutex);
    chainman.UnloadAll();
    g_best_invalid = nullptr;
    g_best_header = nullptr;
    {
        LOCK(g_blockfile_mutex);
        g_block_file_info.clear();
        g_last_block_file = 0;
        g_dirty_block_files.clear();
    }
    g_dirty_block_index.clear();
    g_deployment_cache.Clear();
    ClearWarningCaches();
    g_last_published_header = nullptr;
    g_best_fork_tip = nullptr;
    g_best_fork_base = nullptr;
    fHavePruned = false;
}

const CBlockIndex* FindForkByLocator(const CIndexChain& chain, const CBlockLocator& locator)
{
    AssertLockHeld(g_chain_mutex);
    for (const uint256& hash : locator.vHave) {
        const CBlockIndex* pindex = FindBlockIndex(hash);
        if (!pindex) continue;
        if (chain.Contains(pindex)) return pindex;
        if (pindex->GetAncestor(chain.Height()) == chain.Tip()) return chain.Tip();
    }
    return chain.Genesis();
}

void ClearFailureFlagsOnActive(CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    ChainstateActive().ClearFailureFlags(pindex);
}

void CChainState::RecordBlockTransactions(const CBlock& block, CBlockIndex* pindexNew, const FlatFilePos& pos,
                                          const Consensus::Params& consensus)
{
    AssertLockHeld(g_chain_mutex);
    pindexNew->nTx = static_cast<unsigned int>(block.vtx.size());
    pindexNew->nChainTxCount = 0;
    pindexNew->nFile = pos.nFile;
    pindexNew->nBlockDataPos = pos.nPos;
    pindexNew->nUndoDataPos = 0;
    pindexNew->nStatus |= BLOCK_HAVE_DATA;
    if (IsWitnessActiveAfter(pindexNew->pprev, consensus)) pindexNew->nStatus |= BLOCK_WITNESS_RULES;
    pindexNew->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    g_dirty_block_index.insert(pindexNew);

    if (pindexNew->pprev == nullptr || pindexNew->pprev->HaveTxsDownloaded()) {
        std::deque<CBlockIndex*> queue;
        queue.push_back(pindexNew);
        while (!queue.empty()) {
            CBlockIndex* pindex = queue.front();
            queue.pop_front();
            pindex->nChainTxCount = (pindex->pprev ? pindex->pprev->nChainTxCount : 0) + pindex->nTx;
            {
                LOCK(m_sequence_mutex);
                pindex->nSequenceId = m_next_sequence_id++;
            }
            if (m_chain.Tip() == nullptr || !setBlockIndexCandidates.value_comp()(pindex, m_chain.Tip())) {
                setBlockIndexCandidates.insert(pindex);
            }
            auto range = m_blockman.m_unlinked_children.equal_range(pindex);
            while (range.first != range.second) {
                queue.push_back(range.first->second);
                range.first = m_blockman.m_unlinked_children.erase(range.first);
            }
        }
    } else if (pindexNew->pprev->IsValid(BLOCK_VALID_LINKED)) {
        m_blockman.m_unlinked_children.emplace(pindexNew->pprev, pindexNew);
    }
}

void CChainState::PruneBlockIndexCandidates()
{
    AssertLockHeld(g_chain_mutex);
    auto it = setBlockIndexCandidates.begin();
    while (it != setBlockIndexCandidates.end() && setBlockIndexCandidates.value_comp()(*it, m_chain.Tip())) {
        it = setBlockIndexCandidates.erase(it);
    }
    Assert(!setBlockIndexCandidates.empty());
}

void BlockManager::EraseUnlinked(CBlockIndex* child)
{
    AssertLockHeld(g_chain_mutex);
    auto range = m_unlinked_children.equal_range(child->pprev);
    while (range.first != range.second) {
        if (range.first->second == child) {
            range.first = m_unlinked_children.erase(range.first);
        } else {
            ++range.first;
        }
    }
}

CBlockIndex* CChainState::FindMostWorkChain()
{
    AssertLockHeld(g_chain_mutex);
    while (true) {
        if (setBlockIndexCandidates.empty()) return nullptr;
        CBlockIndex* pindexNew = *setBlockIndexCandidates.rbegin();

        CBlockIndex* pindexTest = pindexNew;
        bool fInvalidAncestor = false;
        while (pindexTest && !m_chain.Contains(pindexTest)) {
            Assert(pindexTest->HaveTxsDownloaded() || pindexTest->nHeight == 0);
            const bool fFailedChain = pindexTest->nStatus & BLOCK_FAILED_MASK;
            const bool fMissingData = !(pindexTest->nStatus & BLOCK_HAVE_DATA);
            if (fFailedChain || fMissingData) {
                if (fFailedChain && (g_best_invalid == nullptr || pindexNew->nChainWork > g_best_invalid->nChainWork)) {
                    g_best_invalid = pindexNew;
                }
                CBlockIndex* pindexFailed = pindexNew;
                while (pindexTest != pindexFailed) {
                    if (fFailedChain) {
                        pindexFailed->nStatus |= BLOCK_FAILED_ANCESTOR;
                    } else {
                        m_blockman.m_unlinked_children.emplace(pindexFailed->pprev, pindexFailed);
                    }
                    setBlockIndexCandidates.erase(pindexFailed);
                    pindexFailed = pindexFailed->pprev;
                }
                setBlockIndexCandidates.erase(pindexTest);
                fInvalidAncestor = true;
                break;
            }
            pindexTest = pindexTest->pprev;
        }
        if (!fInvalidAncestor) return pindexNew;
    }
}

void CChainState::ClearFailureFlags(CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    const int nHeight = pindex->nHeight;
    for (auto& [hash, entry] : m_blockman.m_block_index) {
        CBlockIndex* e = &entry;
        if (e->IsValid(BLOCK_VALID_TRANSACTIONS) || e->GetAncestor(nHeight) != pindex) continue;
        e->nStatus &= ~BLOCK_FAILED_MASK;
        g_dirty_block_index.insert(e);
        if (e->IsValid(BLOCK_VALID_TRANSACTIONS) && e->HaveTxsDownloaded() && m_chain.Tip() &&
            setBlockIndexCandidates.value_comp()(m_chain.Tip(), e)) {
            setBlockIndexCandidates.insert(e);
        }
        if (e == g_best_invalid) g_best_invalid = nullptr;
        m_blockman.m_failed_entries.erase(e);
    }
    for (CBlockIndex* e = pindex; e != nullptr; e = e->pprev) {
        if (e->nStatus & BLOCK_FAILED_MASK) {
            e->nStatus &= ~BLOCK_FAILED_MASK;
            g_dirty_block_index.insert(e);
            m_blockman.m_failed_entries.erase(e);
        }
    }
}

void CChainState::EraseBlockData(CBlockIndex* index)
{
    AssertLockHeld(g_chain_mutex);
    Assert(!m_chain.Contains(index));
    if ((index->nStatus & BLOCK_VALID_MASK) > BLOCK_VALID_LINKED) {
        index->nStatus = (index->nStatus & ~BLOCK_VALID_MASK) | BLOCK_VALID_LINKED;
    }
    index->nStatus &= ~(BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA);
    index->nFile = 0;
    index->nBlockDataPos = 0;
    index->nUndoDataPos = 0;
    index->nTx = 0;
    index->nChainTxCount = 0;
    index->nSequenceId = 0;
    g_dirty_block_index.insert(index);
    setBlockIndexCandidates.erase(index);
    m_blockman.EraseUnlinked(index);
    if (index->pprev && index->pprev->IsValid(BLOCK_VALID_TRANSACTIONS) && index->pprev->HaveTxsDownloaded()) {
        setBlockIndexCandidates.insert(index->pprev);
    }
}

void CChainState::CheckBlockIndex(const Consensus::Params& consensus)
{
    if (!g_check_block_index) return;
    LOCK(g_chain_mutex);

    if (m_chain.Height() < 0) {
        Assert(m_blockman.m_block_index.size() <= 1);
        return;
    }

    std::multimap<CBlockIndex*, CBlockIndex*> forward;
    for (auto& [hash, entry] : m_blockman.m_block_index) forward.emplace(entry.pprev, &entry);
    Assert(forward.size() == m_blockman.m_block_index.size());

    auto rangeGenesis = forward.equal_range(nullptr);
    CBlockIndex* pindex = rangeGenesis.first->second;
    rangeGenesis.first++;
    Assert(rangeGenesis.first == rangeGenesis.second); // exactly one entry without a parent

    size_t nNodes = 0;
    int nHeight = 0;
    CBlockIndex* pindexFirstInvalid = nullptr;
    CBlockIndex* pindexFirstMissing = nullptr;
    CBlockIndex* pindexFirstNeverProcessed = nullptr;
    CBlockIndex* pindexFirstNotTreeValid = nullptr;
    CBlockIndex* pindexFirstNotTransactionsValid = nullptr;
    CBlockIndex* pindexFirstNotChainValid = nullptr;
    CBlockIndex* pindexFirstNotScriptsValid = nullptr;
    const CBlockIndexWorkComparator worse;
    while (pindex != nullptr) {
        nNodes++;
        const uint32_t level = pindex->nStatus & BLOCK_VALID_MASK;
        if (pindexFirstInvalid == nullptr && (pindex->nStatus & BLOCK_FAILED_VALID)) pindexFirstInvalid = pindex;
        if (pindexFirstMissing == nullptr && !(pindex->nStatus & BLOCK_HAVE_DATA)) pindexFirstMissing = pindex;
        if (pindexFirstNeverProcessed == nullptr && pindex->nTx == 0) pindexFirstNeverProcessed = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotTreeValid == nullptr && level < BLOCK_VALID_LINKED) pindexFirstNotTreeValid = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotTransactionsValid == nullptr && level < BLOCK_VALID_TRANSACTIONS) {
            pindexFirstNotTransactionsValid = pindex;
        }
        if (pindex->pprev != nullptr && pindexFirstNotChainValid == nullptr && level < BLOCK_VALID_CHAIN_RULES) pindexFirstNotChainValid = pindex;
        if (pindex->pprev != nullptr && pindexFirstNotScriptsValid == nullptr && level < BLOCK_VALID_CONNECTED) pindexFirstNotScriptsValid = pindex;

        // Genesis.
        if (pindex->pprev == nullptr) {
            Assert(pindex->GetBlockHash() == consensus.hashGenesisBlock);
            Assert(pindex == m_chain.Genesis());
        }
        // Sequence id.
        if (!pindex->HaveTxsDownloaded()) Assert(pindex->nSequenceId <= 0);
        // Data versus transactions.
        if (!fHavePruned) {
            Assert(!(pindex->nStatus & BLOCK_HAVE_DATA) == (pindex->nTx == 0));
            Assert(pindexFirstMissing == pindexFirstNeverProcessed);
        } else if (pindex->nStatus & BLOCK_HAVE_DATA) {
            Assert(pindex->nTx > 0);
        }
        if (pindex->nStatus & BLOCK_HAVE_UNDO_DATA) Assert(pindex->nStatus & BLOCK_HAVE_DATA);
        Assert((level >= BLOCK_VALID_TRANSACTIONS) == (pindex->nTx > 0));
        Assert((pindexFirstNeverProcessed == nullptr) == pindex->HaveTxsDownloaded());
        Assert((pindexFirstNotTransactionsValid == nullptr) == pindex->HaveTxsDownloaded());
        Assert(pindex->nHeight == nHeight);
        Assert(pindex->pprev == nullptr || pindex->nChainWork >= pindex->pprev->nChainWork);
        Assert(nHeight < 2 || (pindex->pskip && (pindex->pskip->nHeight < nHeight)));
        Assert(pindexFirstNotTreeValid == nullptr);
        if (level >= BLOCK_VALID_CHAIN_RULES) Assert(pindexFirstNotChainValid == nullptr);
        if (level >= BLOCK_VALID_CONNECTED) Assert(pindexFirstNotScriptsValid == nullptr);
        if (pindexFirstInvalid == nullptr) Assert((pindex->nStatus & BLOCK_FAILED_MASK) == 0);
        // Candidates.
        if (!worse(pindex, m_chain.Tip()) && pindexFirstNeverProcessed == nullptr) {
            if (pindexFirstInvalid == nullptr && (pindexFirstMissing == nullptr || pindex == m_chain.Tip())) {
                Assert(setBlockIndexCandidates.count(pindex));
            }
        } else {
            Assert(setBlockIndexCandidates.count(pindex) == 0);
        }
        // Unlinked children.
        bool foundInUnlinked = false;
        auto rangeUnlinked = m_blockman.m_unlinked_children.equal_range(pindex->pprev);
        for (; rangeUnlinked.first != rangeUnlinked.second; ++rangeUnlinked.first) {
            Assert(rangeUnlinked.first->first == pindex->pprev);
            if (rangeUnlinked.first->second == pindex) {
                foundInUnlinked = true;
                break;
            }
        }
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed != nullptr && pindexFirstInvalid == nullptr) {
            Assert(foundInUnlinked);
        }
        if (!(pindex->nStatus & BLOCK_HAVE_DATA)) Assert(!foundInUnlinked);
        if (pindexFirstMissing == nullptr) Assert(!foundInUnlinked);
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed == nullptr && pindexFirstMissing != nullptr) {
            Assert(fHavePruned);
            if (!worse(pindex, m_chain.Tip()) && setBlockIndexCandidates.count(pindex) == 0) {
                if (pindexFirstInvalid == nullptr) Assert(foundInUnlinked);
            }
        }

        // Depth-first: first child, else next sibling, else back up.
        auto range = forward.equal_range(pindex);
        if (range.first != range.second) {
            pindex = range.first->second;
            nHeight++;
            continue;
        }
        while (pindex) {
            if (pindex == pindexFirstInvalid) pindexFirstInvalid = nullptr;
            if (pindex == pindexFirstMissing) pindexFirstMissing = nullptr;
            if (pindex == pindexFirstNeverProcessed) pindexFirstNeverProcessed = nullptr;
            if (pindex == pindexFirstNotTreeValid) pindexFirstNotTreeValid = nullptr;
            if (pindex == pindexFirstNotTransactionsValid) pindexFirstNotTransactionsValid = nullptr;
            if (pindex == pindexFirstNotChainValid) pindexFirstNotChainValid = nullptr;
            if (pindex == pindexFirstNotScriptsValid) pindexFirstNotScriptsValid = nullptr;
            CBlockIndex* pindexPar = pindex->pprev;
            auto rangePar = forward.equal_range(pindexPar);
            while (rangePar.first->second != pindex) {
                Assert(rangePar.first != rangePar.second);
                rangePar.first++;
            }
            rangePar.first++;
            if (rangePar.first != rangePar.second) {
                pindex = rangePar.first->second;
                break;
            }
            pindex = pindexPar;
            nHeight--;
        }
    }
    Assert(nNodes == forward.size());
}
