// The chainstate's side of the block index: recording stored blocks, the
// candidate tips, failure flags, the consistency walk, and loading and
// unloading the process-wide index.
#include <validation.h>

#include <chainparams.h>
#include <consensus/validation.h>
#include <logging.h>
#include <node/blockstorage.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <tinyformat.h>
#include <txdb.h>
#include <util/check.h>

#include <algorithm>
#include <deque>
#include <set>
#include <utility>
#include <vector>

// The functions here keep the index entries and the structures derived from them in step: the
// candidate set, the children waiting for a parent's data, the dirty set and the pointers to the
// best header and best failed chain. Loading fills the index and the file records.
// RecordBlockTransactions later makes an entry a possible candidate once its path back to genesis
// has transactions, and FindMostWorkChain chooses among the candidates. Other functions undo
// failure marks or stored data, and CheckBlockIndex asserts that the results agree. The index is
// used under g_chain_mutex, which callers hold or the function takes.
CBlockIndex* FindBlockIndex(const uint256& hash)
{
    AssertLockHeld(g_chain_mutex);
    return g_chainman.m_blockman.Lookup(hash);
}

// Entries are loaded first and the file records second, because the entries' file numbers are then
// checked against those records. A false return means the database cannot be used as it stands.
bool LoadBlockIndexDB(ChainstateManager& chainman, const CChainParams& chainparams)
{
    AssertLockHeld(g_chain_mutex);
    Assert(g_block_tree_db);
    CBlockTreeDB& blocktree = *g_block_tree_db;
    if (!chainman.m_blockman.LoadBlockIndex(chainparams.GetConsensus(), blocktree, chainman.ActiveChainstate().setBlockIndexCandidates)) {
        return false;
    }

    {
        BlockFileStore& store = chainman.m_blockman.m_files;
        LOCK(store.m_mutex);
        // Files are numbered from 0 without gaps, each with its record; the current
        // file may still lack its record (a flush after the booking of its first block failed).
        std::vector<CBlockFileInfo> files;
        // The vector's size is the next file number to ask for. With records 0, 1 and 2 stored,
        // three reads succeed and the request for number 3 ends the loop.
        for (CBlockFileInfo info; blocktree.ReadFileInfo(static_cast<int>(files.size()), info);) files.push_back(info);
        int last_file = store.m_last_file;
        blocktree.LastBlockFile(last_file);
        // A last file equal to the record count is allowed, being the current file without a
        // record. With three records, 3 passes and 4 is refused.
        if (last_file < 0 || static_cast<size_t>(last_file) > files.size()) {
            return ReportError("%s: last block file %d is not among the %u file records", "LoadBlockIndexDB", last_file, files.size());
        }
        store.m_last_file = last_file;
        store.m_file_info = std::move(files);
        // Adds the blank record for that current file, so three records and last file 3 give four.
        // It also covers an empty database, where last file 0 gets one record and the log line
        // below has something to index.
        if (store.m_file_info.size() <= static_cast<size_t>(store.m_last_file)) store.m_file_info.resize(store.m_last_file + 1);
        LogFormatted("%s: last block file = %i\n", "LoadBlockIndexDB", store.m_last_file);
        LogFormatted("%s: last block file info: %s\n", "LoadBlockIndexDB", store.m_file_info[store.m_last_file].Describe());

        for (const auto& [hash, entry] : chainman.m_blockman.m_block_index) {
            // An entry with neither block nor undo data has no file to point to, so its nFile is
            // not checked.
            if (!(entry.nStatus & (BLOCK_HAVE_DATA | BLOCK_HAVE_UNDO_DATA))) continue;
            if (entry.nFile < 0 || static_cast<size_t>(entry.nFile) >= store.m_file_info.size()) {
                return ReportError("%s: damaged block index entry %s: file %d beyond the %u known block files", "LoadBlockIndexDB",
                                   hash.ToText(), entry.nFile, store.m_file_info.size());
            }
        }
    }

    LogFormatted("Checking all blk files are present...\n");
    // Many entries share a file; the set reduces them to one open per file.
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
    // When no flag is read, fHavePruned keeps the value it had.
    if (blocktree.ReadFlag("prunedblockfiles", pruned)) fHavePruned = pruned;
    if (fHavePruned) LogFormatted("LoadBlockIndexDB(): Block files have previously been pruned\n");

    bool reindexing = false;
    blocktree.IsReindexing(reindexing);
    // The stored flag can only turn reindexing on; a stored false does not cancel one that is
    // already running.
    if (reindexing) fReindexRunning = true;
    return true;
}

// During a reindex the stored index is not read at all. Loading can itself set fReindexRunning,
// which is why the test comes before it and sees only a reindex known beforehand.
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
    // These globals point at index entries and would dangle once the entries are gone, so they are
    // reset under the same lock as the unload.
    g_best_invalid = nullptr;
    g_best_header = nullptr;
    chainman.m_blockman.m_files.Clear();
    chainman.m_blockman.m_dirty_block_index.clear();
    g_deployment_cache.Clear();
    ClearWarningCaches();
    g_last_published_header = nullptr;
    g_best_fork_tip = nullptr;
    g_best_fork_base = nullptr;
    fHavePruned = false;
}

// The first locator hash that settles the question wins, so the result is the latest shared block
// only if the locator lists newer hashes first. Unknown hashes are skipped.
const CBlockIndex* FindForkByLocator(const CIndexChain& chain, const CBlockLocator& locator)
{
    AssertLockHeld(g_chain_mutex);
    for (const uint256& hash : locator.vHave) {
        const CBlockIndex* pindex = FindBlockIndex(hash);
        if (!pindex) continue;
        if (chain.Contains(pindex)) return pindex;
        // The entry may lie beyond the tip. With the tip at 100 and a known entry at 105 built on
        // it, the ancestor at 100 is the tip, so the whole chain is shared.
        if (pindex->GetAncestor(chain.Height()) == chain.Tip()) return chain.Tip();
    }
    return chain.Genesis();
}

void ClearFailureFlagsOnActive(CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    ChainstateActive().ClearFailureFlags(pindex);
}

// Besides filling in the entry, this completes paths. nChainTxCount stays 0 until the block and
// its ancestors have had their transactions recorded, so a block may arrive before its parent: it
// waits in m_unlinked_children and is picked up when the gap closes.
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
    // Decided from the parent, since the question is which rules apply to the block after it.
    if (IsWitnessActiveAfter(pindexNew->pprev, consensus)) pindexNew->nStatus |= BLOCK_WITNESS_RULES;
    pindexNew->RaiseValidity(BLOCK_VALID_TRANSACTIONS);
    m_blockman.m_dirty_block_index.insert(pindexNew);

    // Say 102 and 103 were stored before 101, and block 100 has a chain count of 500. When 101
    // arrives with 3 transactions, the queue takes 101, then 102 with 4, then 103 with 2, giving
    // counts of 503, 507 and 509.
    if (pindexNew->pprev == nullptr || pindexNew->pprev->HaveTxsDownloaded()) {
        std::deque<CBlockIndex*> queue;
        queue.push_back(pindexNew);
        while (!queue.empty()) {
            CBlockIndex* pindex = queue.front();
            queue.pop_front();
            // The parent's count is final by now: the queue receives children only after their
            // parent was taken from it.
            pindex->nChainTxCount = (pindex->pprev ? pindex->pprev->nChainTxCount : 0) + pindex->nTx;
            {
                LOCK(m_sequence_mutex);
                // Ids follow the order in which paths became complete, not the order in which
                // blocks arrived.
                pindex->nSequenceId = m_next_sequence_id++;
            }
            // Not sorting before the tip is enough, so a branch level with it can become a
            // candidate.
            if (m_chain.Tip() == nullptr || !setBlockIndexCandidates.value_comp()(pindex, m_chain.Tip())) {
                setBlockIndexCandidates.insert(pindex);
            }
            auto range = m_blockman.m_unlinked_children.equal_range(pindex);
            while (range.first != range.second) {
                queue.push_back(range.first->second);
                // Erasing invalidates the iterator, so the loop goes on from the one erase
                // returns.
                range.first = m_blockman.m_unlinked_children.erase(range.first);
            }
        }
    } else if (pindexNew->pprev->IsValid(BLOCK_VALID_LINKED)) {
        // Reached only when the parent has not failed; a block on a failed parent is stored but
        // not filed as waiting.
        m_blockman.m_unlinked_children.emplace(pindexNew->pprev, pindexNew);
    }
}

// The set is sorted, so the entries worse than the tip are at the front and the loop stops at the
// first that is not. The tip itself should survive, hence the assertion that something is left.
void CChainState::PruneBlockIndexCandidates()
{
    AssertLockHeld(g_chain_mutex);
    auto it = setBlockIndexCandidates.begin();
    while (it != setBlockIndexCandidates.end() && setBlockIndexCandidates.value_comp()(*it, m_chain.Tip())) {
        it = setBlockIndexCandidates.erase(it);
    }
    Assert(!setBlockIndexCandidates.empty());
}


// Takes the best candidate and walks back to the active chain, looking for failed blocks or
// missing data. A bad path is removed from the candidates and the next best is tried, so each
// retry works on a smaller set. Returns null once none is left.
CBlockIndex* CChainState::FindMostWorkChain()
{
    AssertLockHeld(g_chain_mutex);
    while (true) {
        if (setBlockIndexCandidates.empty()) return nullptr;
        CBlockIndex* pindexNew = *setBlockIndexCandidates.rbegin();

        CBlockIndex* pindexTest = pindexNew;
        bool fInvalidAncestor = false;
        while (pindexTest && !m_chain.Contains(pindexTest)) {
            // This holds even after pruning, which removes data but keeps the transaction counts;
            // that is why the data flag is tested separately below.
            Assert(pindexTest->HaveTxsDownloaded() || pindexTest->nHeight == 0);
            const bool fFailedChain = pindexTest->nStatus & BLOCK_FAILED_MASK;
            const bool fMissingData = !(pindexTest->nStatus & BLOCK_HAVE_DATA);
            if (fFailedChain || fMissingData) {
                // Only failure updates this pointer; missing data can be downloaded again and says
                // nothing about validity.
                if (fFailedChain && (g_best_invalid == nullptr || pindexNew->nChainWork > g_best_invalid->nChainWork)) {
                    g_best_invalid = pindexNew;
                }
                CBlockIndex* pindexFailed = pindexNew;
                // With a candidate at 105 and the trouble at 103, this handles 105 and 104. If 103
                // failed, both are marked as having a failed ancestor.
                while (pindexTest != pindexFailed) {
                    if (fFailedChain) {
                        pindexFailed->nStatus |= BLOCK_FAILED_ANCESTOR;
                    } else {
                        // Missing data files 105 under 104 and 104 under 103, so storing 103 again
                        // lets RecordBlockTransactions bring both back.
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

// Clears failure marks in both directions: from the entry and its descendants by scanning the
// whole index, then from its ancestors, since a failed ancestor would still block the branch.
void CChainState::ClearFailureFlags(CBlockIndex* pindex)
{
    AssertLockHeld(g_chain_mutex);
    const int nHeight = pindex->nHeight;
    for (auto& [hash, entry] : m_blockman.m_block_index) {
        CBlockIndex* e = &entry;
        // Being its own ancestor at its own height, pindex passes this test along with its
        // descendants. Header-only entries pass too, as they are below the transactions level even
        // when not failed.
        if (e->IsValid(BLOCK_VALID_TRANSACTIONS) || e->GetAncestor(nHeight) != pindex) continue;
        e->nStatus &= ~BLOCK_FAILED_MASK;
        m_blockman.m_dirty_block_index.insert(e);
        // Validity is asked again because the cleared flags can change the answer. Unlike in
        // RecordBlockTransactions, an entry must sort strictly after the tip to be added.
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
            m_blockman.m_dirty_block_index.insert(e);
            m_blockman.m_failed_entries.erase(e);
        }
    }
    // A header below the cleared entries may have taken the best header's place when they failed.
    g_best_header = m_blockman.FindBestHeader();
}

// Takes an entry back to what its header alone supports, so the block can be downloaded and
// recorded anew. Failure flags are left as they are.
void CChainState::EraseBlockData(CBlockIndex* index)
{
    AssertLockHeld(g_chain_mutex);
    // The active chain depends on its blocks, so the entry must be disconnected first.
    Assert(!m_chain.Contains(index));
    // Higher levels require a non-zero transaction count, which is about to be cleared. A lower
    // level is not raised.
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
    m_blockman.m_dirty_block_index.insert(index);
    setBlockIndexCandidates.erase(index);
    m_blockman.EraseUnlinked(index);
    // Without this child, the parent may be the best end of its branch again.
    if (index->pprev && index->pprev->IsValid(BLOCK_VALID_TRANSACTIONS) && index->pprev->HaveTxsDownloaded()) {
        setBlockIndexCandidates.insert(index->pprev);
    }
}

// Descendants keep their stored bodies but lose their complete path. If 101 is forgotten while 102
// and 103 are stored, 102 waits under 101 and 103 under 102, until a new body for 101 links them
// again. Only the given entry loses its own data.
void CChainState::ForgetMutatedBlock(CBlockIndex* index)
{
    AssertLockHeld(g_chain_mutex);
    for (auto& [hash, entry] : m_blockman.m_block_index) {
        CBlockIndex* e = &entry;
        // The height test leaves out the entry itself and spares lower entries the ancestor
        // lookup.
        if (e->nHeight <= index->nHeight || e->GetAncestor(index->nHeight) != index) continue;
        if (!(e->nStatus & BLOCK_HAVE_DATA)) continue;
        if (e->HaveTxsDownloaded()) {
            e->nChainTxCount = 0;
            e->nSequenceId = 0;
            setBlockIndexCandidates.erase(e);
            m_blockman.m_dirty_block_index.insert(e);
        }
        // The entry may be waiting already; removing it first avoids a duplicate pair in the
        // multimap.
        m_blockman.EraseUnlinked(e);
        m_blockman.m_unlinked_children.emplace(e->pprev, e);
    }
    EraseBlockData(index);
}

namespace {

/**
 * The walk's invariants of one entry that follow from the entry and its
 * parent alone, given that the parent satisfies them.
 */
void CheckEntryAgainstParent(const CBlockIndex& entry, const CIndexChain& chain, const Consensus::Params& consensus)
{
    const CBlockIndex* parent = entry.pprev;
    const uint32_t level = entry.nStatus & BLOCK_VALID_MASK;
    if (parent == nullptr) {
        Assert(entry.GetBlockHash() == consensus.hashGenesisBlock);
        Assert(&entry == chain.Genesis());
        Assert(entry.nHeight == 0);
        Assert(entry.HaveTxsDownloaded());
    } else {
        Assert(entry.nHeight == parent->nHeight + 1);
        Assert(entry.nChainWork >= parent->nChainWork);
        Assert(level >= BLOCK_VALID_LINKED);
        Assert(entry.nHeight < 2 || (entry.pskip && entry.pskip->nHeight < entry.nHeight));
        // Levels hold along the path; the genesis entry does not count.
        const bool parent_counts = parent->pprev != nullptr;
        const uint32_t parent_level = parent->nStatus & BLOCK_VALID_MASK;
        if (level >= BLOCK_VALID_CHAIN_RULES && parent_counts) Assert(parent_level >= BLOCK_VALID_CHAIN_RULES);
        if (level >= BLOCK_VALID_CONNECTED && parent_counts) Assert(parent_level >= BLOCK_VALID_CONNECTED);
        // Completeness passes down one step at a time: a block with 3 transactions is complete if
        // its parent is, and one with 0 never is. The next assertion says the same through the
        // validity level.
        Assert(entry.HaveTxsDownloaded() == (entry.nTx > 0 && parent->HaveTxsDownloaded()));
        Assert(entry.HaveTxsDownloaded() == (level >= BLOCK_VALID_TRANSACTIONS && parent->HaveTxsDownloaded()));
    }
    if (!entry.HaveTxsDownloaded()) Assert(entry.nSequenceId <= 0);
    if (!fHavePruned) {
        // Without pruning, stored data and a transaction count come and go together. Pruning drops
        // the data and keeps the count, so afterwards only data implies a count.
        Assert(!(entry.nStatus & BLOCK_HAVE_DATA) == (entry.nTx == 0));
    } else if (entry.nStatus & BLOCK_HAVE_DATA) {
        Assert(entry.nTx > 0);
    }
    if (entry.nStatus & BLOCK_HAVE_UNDO_DATA) Assert(entry.nStatus & BLOCK_HAVE_DATA);
    Assert((level >= BLOCK_VALID_TRANSACTIONS) == (entry.nTx > 0));
}

} // namespace

// Does nothing unless the option is on; full forces the complete walk. AcceptBlock calls this with
// g_chain_mutex held, so the mutex must permit locking it again on the same thread.
void CChainState::CheckBlockIndex(const Consensus::Params& consensus, bool full)
{
    if (!m_chainman.GetOptions().check_block_index) return;
    LOCK(g_chain_mutex);

    // Before genesis is connected there is no tip to compare with, and the index may hold one
    // entry at most.
    if (m_chain.Height() < 0) {
        Assert(m_blockman.m_block_index.size() <= 1);
        return;
    }

    // The walk costs one visit per entry: run it once per size/BLOCK_INDEX_WALK_RATE calls,
    // and check what moves on the calls in between.
    const size_t since_walk = m_index_checks_since_walk.value_or(m_blockman.m_block_index.size()) + 1;
    // At a rate of 10, for example, 1,000 entries would mean light checks while since_walk is
    // below 100 and a walk on the 100th call. An unset counter starts from the index size, which
    // makes the first call walk.
    if (!full && since_walk * BLOCK_INDEX_WALK_RATE < m_blockman.m_block_index.size()) {
        m_index_checks_since_walk = since_walk;
        CheckEntryAgainstParent(*m_chain.Tip(), m_chain, consensus);
        if (g_best_header != nullptr) CheckEntryAgainstParent(*g_best_header, m_chain, consensus);
        // Candidates are ordered by work: none sorts before the tip, and each saw the data of its path.
        const CBlockIndexWorkComparator worse;
        if (!setBlockIndexCandidates.empty()) {
            // In a sorted set, a first element no worse than the tip vouches for the ones after
            // it.
            for (const CBlockIndex* end : {*setBlockIndexCandidates.begin(), *setBlockIndexCandidates.rbegin()}) {
                Assert(!worse(end, m_chain.Tip()));
                Assert(end->HaveTxsDownloaded());
                CheckEntryAgainstParent(*end, m_chain, consensus);
            }
        }
        return;
    }
    m_index_checks_since_walk = 0;

    // Entries point only to their parents; this map gives the children, with genesis filed under
    // the null parent.
    std::multimap<CBlockIndex*, CBlockIndex*> forward;
    for (auto& [hash, entry] : m_blockman.m_block_index) forward.emplace(entry.pprev, &entry);
    Assert(forward.size() == m_blockman.m_block_index.size());

    auto rangeGenesis = forward.equal_range(nullptr);
    CBlockIndex* pindex = rangeGenesis.first->second;
    rangeGenesis.first++;
    Assert(rangeGenesis.first == rangeGenesis.second); // exactly one entry without a parent

    size_t nNodes = 0;
    int nHeight = 0;
    // Each of these holds the entry nearest genesis on the current path that has the named lack or
    // failure, or null if there is none. If data is first missing at height 50, pindexFirstMissing
    // still points there at height 60, and is cleared when the walk leaves 50.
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
        // Genesis is left out of the level checks, here and in the three below.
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
        // The path as seen by the walk must match what the entry's own count claims.
        Assert((pindexFirstNeverProcessed == nullptr) == pindex->HaveTxsDownloaded());
        Assert((pindexFirstNotTransactionsValid == nullptr) == pindex->HaveTxsDownloaded());
        Assert(pindex->nHeight == nHeight);
        Assert(pindex->pprev == nullptr || pindex->nChainWork >= pindex->pprev->nChainWork);
        Assert(nHeight < 2 || (pindex->pskip && (pindex->pskip->nHeight < nHeight)));
        Assert(pindexFirstNotTreeValid == nullptr);
        if (level >= BLOCK_VALID_CHAIN_RULES) Assert(pindexFirstNotChainValid == nullptr);
        if (level >= BLOCK_VALID_CONNECTED) Assert(pindexFirstNotScriptsValid == nullptr);
        // The reverse is not asserted: descendants of a failed block may still be unmarked,
        // because FindMostWorkChain marks them only when it meets them.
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
        // A stored block above one whose transactions never arrived must be waiting for its
        // parent.
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed != nullptr && pindexFirstInvalid == nullptr) {
            Assert(foundInUnlinked);
        }
        if (!(pindex->nStatus & BLOCK_HAVE_DATA)) Assert(!foundInUnlinked);
        if (pindexFirstMissing == nullptr) Assert(!foundInUnlinked);
        if (pindex->pprev && (pindex->nStatus & BLOCK_HAVE_DATA) && pindexFirstNeverProcessed == nullptr && pindexFirstMissing != nullptr) {
            Assert(fHavePruned);
            // The path was complete once and an ancestor's data is now gone. A block this good is
            // outside the candidates because FindMostWorkChain removed it, and that also files it
            // as waiting.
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
        // Climbs until an unvisited sibling turns up. If A has children B and C, leaving B leads
        // to C at the same height; leaving C leads back to A, one lower. Pointers first set at an
        // entry are cleared as it is left, so they do not leak into a sibling's path.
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
            // Above genesis the parent is null, which ends both loops.
            pindex = pindexPar;
            nHeight--;
        }
    }
    // An entry not reachable from genesis would leave the count short.
    Assert(nNodes == forward.size());
}
