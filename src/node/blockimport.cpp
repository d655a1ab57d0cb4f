#include <node/blockimport.h>

#include <blockchecks.h>
#include <chain.h>
#include <chainparams.h>
#include <checkqueue.h>
#include <consensus/validation.h>
#include <logging.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <node/fatal_error.h>
#include <pow.h>
#include <primitives/block.h>
#include <shutdown.h>
#include <streams.h>
#include <txdb.h>
#include <util/check.h>
#include <util/sidebyside.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

std::multimap<uint256, FlatFilePos> g_blocks_unknown_parent;

namespace {

//! Room for two of the largest blocks; the rewind reserve keeps one record, and the next record's
//! header read after it, behind the read position.
constexpr uint64_t IMPORT_BUFFER_SIZE = 2 * static_cast<uint64_t>(MAX_IMPORT_BLOCK_SIZE);
constexpr uint64_t IMPORT_REWIND_RESERVE = MAX_IMPORT_BLOCK_SIZE + 2 * STORAGE_HEADER_BYTES;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

//! Blocks read ahead per thread whose proofs of work are hashed side by side before they are accepted in order.
constexpr size_t BLOCKS_READ_AHEAD_PER_THREAD = 16;
//! Record bytes read ahead at most (the first block of a batch is always read).
constexpr uint64_t READ_AHEAD_BYTES = uint64_t{32} << 20;

//! For the stored blocks waiting for their parent, by position: the hash of the block found there whose
//! header met its target. A block read back with that hash has that header, so its hash needs no recomputing.
std::map<std::pair<int, unsigned int>, uint256> g_pow_met_at;

std::pair<int, unsigned int> PosKey(const FlatFilePos& pos) { return {pos.nFile, pos.nPos}; }

/**
 * AcceptBlock for a block being imported. pow_met: its header's scrypt hash
 * was found to meet its target; the header is then taken into the index (or
 * its entry marked checked) without hashing it again. A header refused there
 * is refused by AcceptBlock in the same way, which sets the state.
 */
bool AcceptImportedBlock(ChainstateManager& chainman, const CChainParams& chainparams, const std::shared_ptr<const CBlock>& block, bool pow_met,
                         BlockValidationState& state, const FlatFilePos* dbp) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    if (pow_met) {
        if (CBlockIndex* known = chainman.m_blockman.Lookup(block->GetHash())) {
            known->m_pow_checked = true;
        } else {
            BlockValidationState header_state;
            (void)chainman.m_blockman.AcceptBlockHeader(*block, header_state, chainparams, nullptr, /*pow_met=*/true);
        }
    }
    return chainman.ActiveChainstate().AcceptBlock(block, state, chainparams, nullptr, true, dbp, nullptr);
}

/** Accepts the stored children that waited for the block, and theirs in turn. */
void AcceptWaitingChildren(ChainstateManager& chainman, const CChainParams& chainparams, const uint256& parent_hash, int& nLoaded)
{
    std::deque<uint256> queue;
    queue.push_back(parent_hash);
    while (!queue.empty()) {
        const uint256 head = queue.front();
        queue.pop_front();
        auto range = g_blocks_unknown_parent.equal_range(head);
        while (range.first != range.second) {
            const auto it = range.first;
            auto pblockrecursive = std::make_shared<CBlock>();
            const auto met_at = g_pow_met_at.find(PosKey(it->second));
            const uint256* pow_met_hash = met_at == g_pow_met_at.end() ? nullptr : &met_at->second;
            if (ReadBlockFromDisk(*pblockrecursive, it->second, chainparams.GetConsensus(), pow_met_hash)) {
                const uint256 hash = pblockrecursive->GetHash();
                LogCategoryFormatted(RADuz::REINDEX, "%s: Processing out of order child %s of %s\n", "LoadExternalBlockFile",
                                     hash.ToText(), head.ToText());
                const bool pow_met = pow_met_hash != nullptr && *pow_met_hash == hash;
                LOCK(g_chain_mutex);
                BlockValidationState dummy;
                if (AcceptImportedBlock(chainman, chainparams, pblockrecursive, pow_met, dummy, &it->second)) {
                    nLoaded++;
                    queue.push_back(hash);
                }
            }
            if (met_at != g_pow_met_at.end()) g_pow_met_at.erase(met_at);
            range.first++;
            g_blocks_unknown_parent.erase(it);
            PublishHeaderTip();
        }
    }
}

/** A block record read from the file: its bytes until they are decoded, the block, where both start. */
struct ReadAhead {
    std::shared_ptr<CBlock> block;
    //! Where the block starts, and where its record's message start lies.
    unsigned int pos{0};
    uint64_t start{0};
    //! The block's bytes (as many as the record announces), while not decoded yet.
    std::unique_ptr<unsigned char[]> bytes;
    uint32_t size{0};
    bool decoded{false};
    //! After decoding: the bytes the block took, or why it could not be decoded.
    size_t used{0};
    std::optional<std::string> error;
    //! Whether its header met its target.
    bool pow_met{false};
};

/** Reads the size bytes of the block that starts at the read position into read. */
void ReadBlockBytes(CBufferedFile& blkdat, uint32_t size, ReadAhead& read)
{
    read.bytes.reset(new unsigned char[size]);
    read.size = size;
    blkdat.read(reinterpret_cast<char*>(read.bytes.get()), size);
}

/**
 * Decodes the records' bytes into blocks side by side, as each would be
 * decoded from the file limited to its record. The bytes go once decoded.
 * The calling thread runs first() before it takes its share.
 */
template <typename First>
void DecodeReadAhead(std::vector<ReadAhead>& batch, int threads, const First& first)
{
    SideBySide(batch.size(), threads, [&](size_t i) {
        ReadAhead& read = batch[i];
        if (read.decoded) return;
        try {
            RecordReader reader(STREAM_TYPE_DISK, BLOCK_FILE_VERSION, Span<const unsigned char>(read.bytes.get(), read.size));
            reader >> *read.block;
            read.used = reader.Position();
        } catch (const std::exception& e) {
            read.error = e.what();
        }
        read.decoded = true;
        read.bytes.reset();
    }, first);
}

void DecodeReadAhead(std::vector<ReadAhead>& batch, int threads)
{
    DecodeReadAhead(batch, threads, [] {});
}

/**
 * Reads the record that starts at the read position into next, when it is
 * whole (message start, a size in range, that many bytes) and ends within
 * the rewind reserve of first_start; otherwise moves back to where it
 * started and returns false.
 */
bool ReadFollowingRecord(CBufferedFile& blkdat, const MessageStartBytes& message_start, uint64_t first_start, ReadAhead& next)
{
    const uint64_t start = blkdat.Position();
    try {
        MessageStartBytes buf;
        blkdat.read(reinterpret_cast<char*>(buf.data()), buf.size());
        uint32_t size = 0;
        if (buf == message_start) blkdat >> size;
        if (size >= MIN_IMPORT_BLOCK_SIZE && size <= MAX_IMPORT_BLOCK_SIZE &&
            start + STORAGE_HEADER_BYTES + size + STORAGE_HEADER_BYTES - first_start <= IMPORT_REWIND_RESERVE) {
            next.start = start;
            next.pos = static_cast<unsigned int>(blkdat.Position());
            ReadBlockBytes(blkdat, size, next);
            return true;
        }
    } catch (const std::exception&) {
        // Cut short by the end of the file: the next batch scans from its start.
    }
    blkdat.Seek(start);
    return false;
}

/**
 * For each block, whether its header's scrypt hash meets its target, hashed
 * side by side over `threads` threads; false for the genesis block and for
 * blocks whose entry is stored or already checked (nothing to hash for them).
 * A block whose header met its target goes through the context-free block
 * checks there too, which depend on nothing but the block: one that passes
 * them is marked checked, as those checks would mark it in its turn; one
 * that fails is checked again in its turn and fails there the same way.
 * The calling thread runs first() before it takes its share of the hashing.
 */
template <typename First>
void HashReadAhead(ChainstateManager& chainman, std::vector<ReadAhead>& blocks, int threads, const Consensus::Params& consensus,
                   const First& first)
{
    std::vector<size_t> which;
    {
        LOCK(g_chain_mutex);
        for (size_t i = 0; i < blocks.size(); ++i) {
            const uint256 hash = blocks[i].block->GetHash();
            if (hash == consensus.hashGenesisBlock) continue;
            const CBlockIndex* known = chainman.m_blockman.Lookup(hash);
            if (known != nullptr && (known->m_pow_checked || (known->nStatus & BLOCK_HAVE_DATA))) continue;
            which.push_back(i);
        }
    }
    SideBySide(which.size(), threads, [&](size_t k) {
        ReadAhead& read = blocks[which[k]];
        const CBlock& block = *read.block;
        read.pow_met = CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, consensus);
        // A signet block's checks with its proof of work include its solution: left to its turn.
        if (!read.pow_met || consensus.fSignetBlocks) return;
        BlockValidationState state;
        if (CheckBlock(block, state, consensus, /*fCheckPOW=*/false, /*fCheckMerkleRoot=*/true)) block.fChecked = true;
    }, first);
}

} // namespace

void LoadExternalBlockFile(ChainstateManager& chainman, const CChainParams& chainparams, std::FILE* fileIn, FlatFilePos* dbp)
{
    const std::unique_ptr<std::FILE, FileCloser> file(fileIn);
    const int64_t nStart = GetTimeMillis();
    int nLoaded = 0;
    // With script-check workers the blocks are read in batches whose proofs of
    // work are hashed side by side; each block is then accepted in file order
    // as when read one by one (a header found short of its target is checked
    // in full in its turn, so its outcome and reason are unchanged).
    const int threads = 1 + ScriptCheckWorkerCount();
    const size_t read_ahead = threads > 1 ? BLOCKS_READ_AHEAD_PER_THREAD * static_cast<size_t>(threads) : 1;
    try {
        CBufferedFile blkdat(fileIn, IMPORT_BUFFER_SIZE, IMPORT_REWIND_RESERVE, STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
        const MessageStartBytes& message_start = chainparams.MessageStart();
        const uint256& genesis_hash = chainparams.GetConsensus().hashGenesisBlock;
        uint64_t nRewind = blkdat.Position();
        bool at_end = false;
        // The first batch, read with nothing beside it, is one record per thread; each batch after it is read
        // while the one before it is hashed, and holds up to twice as many.
        size_t batch_limit = std::min<size_t>(static_cast<size_t>(threads), read_ahead);
        // Reads the next batch of records into batch (at_end once the file holds no more); false on shutdown.
        const auto read_batch = [&](std::vector<ReadAhead>& batch) {
            batch.clear();
            uint64_t batch_bytes = 0;
            const size_t limit = batch_limit;
            batch_limit = std::min(2 * batch_limit, read_ahead);
            while (batch.size() < limit && batch_bytes < READ_AHEAD_BYTES && !blkdat.eof()) {
                if (IsShutdownRequested()) return false;

                if (!batch.empty()) {
                    // The records that follow the first one right away, whole, are read as they are; anything
                    // else is left for the scan of the next batch.
                    blkdat.LimitTo();
                    ReadAhead next;
                    if (!ReadFollowingRecord(blkdat, message_start, batch.front().start, next)) break;
                    next.block = std::make_shared<CBlock>();
                    nRewind = blkdat.Position();
                    batch_bytes += next.size;
                    batch.push_back(std::move(next));
                    continue;
                }

                blkdat.Seek(nRewind);
                nRewind++; // at least one byte further next time
                blkdat.LimitTo();
                uint32_t nSize = 0;
                uint64_t record_start = 0;
                try {
                    // The next record starts at the next message start.
                    blkdat.SkipTo(message_start[0]);
                    record_start = blkdat.Position();
                    nRewind = record_start + 1;
                    MessageStartBytes buf;
                    blkdat.read(reinterpret_cast<char*>(buf.data()), buf.size());
                    if (buf != message_start) continue;
                    blkdat >> nSize;
                    if (nSize < MIN_IMPORT_BLOCK_SIZE || nSize > MAX_IMPORT_BLOCK_SIZE) continue;
                } catch (const std::exception&) {
                    // The end of the file, or no more records in it.
                    at_end = true;
                    break;
                }
                const uint64_t nBlockPos = blkdat.Position();
                blkdat.LimitTo(nBlockPos + nSize);
                ReadAhead next;
                next.block = std::make_shared<CBlock>();
                next.pos = static_cast<unsigned int>(nBlockPos);
                next.start = record_start;
                try {
                    ReadBlockBytes(blkdat, nSize, next);
                    nRewind = blkdat.Position();
                    batch_bytes += nSize;
                    batch.push_back(std::move(next));
                    continue;
                } catch (const std::exception&) {
                    // The record runs past the end of the file: decoded from the file, as far as it goes.
                    next.bytes.reset();
                    blkdat.Seek(nBlockPos);
                }
                try {
                    blkdat >> *next.block;
                    nRewind = blkdat.Position();
                    next.decoded = true;
                    next.used = nRewind - nBlockPos;
                    batch.push_back(std::move(next));
                    break;
                } catch (const std::exception& e) {
                    LogFormatted("%s: Deserialize or I/O error - %s\n", "LoadExternalBlockFile", e.what());
                }
            }
            if (blkdat.eof()) at_end = true;
            return true;
        };
        std::vector<ReadAhead> batch;
        // Whether batch holds the records read, and decoded, while the batch before it was hashed and accepted.
        bool read_ahead_batch = false;
        bool stop = false;
        while (!stop) {
            if (IsShutdownRequested()) return;
            if (!read_ahead_batch) {
                if (at_end) break;
                if (!read_batch(batch)) return;
                DecodeReadAhead(batch, threads);
            }
            read_ahead_batch = false;
            // Each record after the first was taken to start where the one before it ended. At the first block
            // that could not be decoded, or took fewer bytes than its record holds, the scan goes on from where
            // it would have gone on had the blocks been decoded one by one, and the records after it are read
            // again from there.
            for (size_t i = 0; i < batch.size(); ++i) {
                const ReadAhead& read = batch[i];
                const uint64_t taken_to = i + 1 < batch.size() ? batch[i + 1].start : nRewind;
                if (!read.error && read.pos + read.used == taken_to) continue;
                if (read.error) {
                    LogFormatted("%s: Deserialize or I/O error - %s\n", "LoadExternalBlockFile", *read.error);
                    nRewind = read.start + 1;
                    batch.resize(i);
                } else {
                    nRewind = read.pos + read.used;
                    batch.resize(i + 1);
                }
                // Within the rewind reserve of the batch's first record, by the bound on the batch.
                blkdat.Seek(nRewind);
                at_end = false;
                break;
            }
            // The proofs of work are hashed side by side while this thread reads the next batch, which starts
            // where this one, as decoded, ends.
            std::vector<ReadAhead> next_batch;
            bool shutdown_while_reading = false;
            if (threads > 1 && batch.size() > 1) {
                HashReadAhead(chainman, batch, threads, chainparams.GetConsensus(), [&] {
                    if (at_end) return;
                    shutdown_while_reading = !read_batch(next_batch);
                    read_ahead_batch = !shutdown_while_reading;
                });
            }
            if (shutdown_while_reading) return;

            // Each block is accepted in file order while the workers decode the next batch.
            bool shutdown_while_accepting = false;
            const auto accept_batch = [&] {
                for (const ReadAhead& read : batch) {
                    if (IsShutdownRequested()) {
                        shutdown_while_accepting = true;
                        return;
                    }
                    const std::shared_ptr<CBlock>& pblock = read.block;
                    if (dbp != nullptr) dbp->nPos = read.pos;
                    try {
                        const uint256 hash = pblock->GetHash();
                        {
                            LOCK(g_chain_mutex);
                            if (hash != genesis_hash && chainman.m_blockman.Lookup(pblock->hashPrevBlock) == nullptr) {
                                LogCategoryFormatted(RADuz::REINDEX, "%s: Out of order block %s, parent %s not known\n", "LoadExternalBlockFile",
                                                     hash.ToText(), pblock->hashPrevBlock.ToText());
                                if (dbp != nullptr) {
                                    g_blocks_unknown_parent.emplace(pblock->hashPrevBlock, *dbp);
                                    if (read.pow_met) g_pow_met_at[PosKey(*dbp)] = hash;
                                }
                                continue;
                            }
                            const CBlockIndex* pindex = chainman.m_blockman.Lookup(hash);
                            if (pindex == nullptr || !(pindex->nStatus & BLOCK_HAVE_DATA)) {
                                BlockValidationState state;
                                if (AcceptImportedBlock(chainman, chainparams, pblock, read.pow_met, state, dbp)) nLoaded++;
                                if (state.IsError()) {
                                    stop = true;
                                    break;
                                }
                            } else if (hash != genesis_hash && pindex->nHeight % 1000 == 0) {
                                LogCategoryFormatted(RADuz::REINDEX, "Block Import: already had block %s at height %d\n", hash.ToText(),
                                                     pindex->nHeight);
                            }
                        }

                        // With the genesis block in place the node's ordinary progress can go on.
                        if (hash == genesis_hash) {
                            BlockValidationState state;
                            if (!chainman.ActiveChainstate().ActivateBestChain(state, chainparams)) {
                                stop = true;
                                break;
                            }
                        }

                        PublishHeaderTip();
                        AcceptWaitingChildren(chainman, chainparams, hash, nLoaded);
                    } catch (const std::exception& e) {
                        LogFormatted("%s: Deserialize or I/O error - %s\n", "LoadExternalBlockFile", e.what());
                    }
                }
            };
            if (read_ahead_batch) {
                DecodeReadAhead(next_batch, threads, accept_batch);
            } else {
                accept_batch();
            }
            if (shutdown_while_accepting) return;
            // The blocks were made side by side; they go side by side too.
            if (threads > 1) SideBySide(batch.size(), threads, [&](size_t i) { batch[i].block.reset(); });
            batch.swap(next_batch);
        }
    } catch (const std::runtime_error& e) {
        FatalNodeError(std::string("System error: ") + e.what());
    }
    LogFormatted("Loaded %i blocks from external file in %dms\n", nLoaded, GetTimeMillis() - nStart);
}

CImportingNow::CImportingNow()
{
    Assert(fImporting == false);
    fImporting = true;
}

CImportingNow::~CImportingNow()
{
    Assert(fImporting == true);
    fImporting = false;
}

bool ImportBlockFiles(ChainstateManager& chainman, const std::vector<fs::path>& import_files)
{
    const CChainParams& chainparams = Params();
    CImportingNow imp;

    if (fReindexRunning) {
        for (int nFile = 0;; nFile++) {
            FlatFilePos pos(nFile, 0);
            if (!fs::exists(BlockFilePathFor(pos))) break;
            std::FILE* file = OpenBlockFile(pos, true);
            if (file == nullptr) {
                // The blocks after it would be lost to the index: the marker stays
                // so that the next start resumes the reindex.
                FatalNodeError(strprintf("Failed to open block file blk%05u.dat during reindex", static_cast<unsigned int>(nFile)));
                return false;
            }
            LogFormatted("Reindexing block file blk%05u.dat...\n", static_cast<unsigned int>(nFile));
            LoadExternalBlockFile(chainman, chainparams, file, &pos);
            if (IsShutdownRequested()) {
                LogFormatted("Shutdown requested. Exit %s\n", "ThreadImport");
                return false;
            }
        }
        // The index of the reindexed blocks goes to disk before the marker goes: a
        // crash in between would forget every block without a reindex to redo it.
        BlockValidationState state;
        if (!chainman.ActiveChainstate().FlushStateToDisk(chainparams, state, FlushStateMode::FLUSH_ALWAYS)) {
            LogFormatted("%s: failed to flush state (%s); the reindex resumes at the next start\n", "ImportBlockFiles", state.ToString());
            return false;
        }
        bool cleared = false;
        try {
            cleared = g_block_tree_db->SetReindexFlag(false);
        } catch (const std::runtime_error& e) {
            LogFormatted("%s: %s\n", "ImportBlockFiles", e.what());
        }
        if (!cleared) {
            FatalStorageError(chainman.m_blockman.m_storage_failure, "Failed to write to block index database");
            return false;
        }
        fReindexRunning = false;
        LogFormatted("Reindexing finished\n");
        chainman.ActiveChainstate().LoadGenesisBlock(chainparams);
    }

    for (const fs::path& path : import_files) {
        std::FILE* file = fsbridge::OpenPathFile(path, "rb");
        if (file != nullptr) {
            LogFormatted("Importing blocks file %s...\n", fs::PathToString(path));
            LoadExternalBlockFile(chainman, chainparams, file);
            if (IsShutdownRequested()) {
                LogFormatted("Shutdown requested. Exit %s\n", "ThreadImport");
                return false;
            }
        } else {
            LogFormatted("Warning: Could not open blocks file %s\n", fs::PathToString(path));
        }
    }

    const std::vector<CChainState*> chainstates = WITH_LOCK(g_chain_mutex, return chainman.AllChainstates());
    for (CChainState* chainstate : chainstates) {
        BlockValidationState state;
        if (!chainstate->ActivateBestChain(state, chainparams)) {
            LogFormatted("Failed to connect best block (%s)\n", state.ToString());
            RequestShutdown();
            return false;
        }
    }
    return true;
}

void ThreadImport(ChainstateManager& chainman, std::vector<fs::path> import_files, const ImportOptions& options)
{
    LowerThreadPriorityBatch();
    if (!ImportBlockFiles(chainman, import_files)) return;
    if (options.stop_after_import) {
        LogFormatted("Stopping after block import\n");
        RequestShutdown();
        return;
    }
    chainman.ActiveChainstate().LoadMempoolIfPersisted(options.load_mempool);
}

void RemoveStrayBlockFiles()
{
    LogFormatted("Removing unusable blk?????.dat and rev?????.dat files for -reindex with -prune\n");
    const fs::path blocksdir = GetBlocksDirectory();
    std::map<std::string, fs::path> block_files;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(blocksdir, ec)) {
        const std::string name = fs::PathToString(entry.path().filename());
        if (!entry.is_regular_file(ec) || name.size() != 12 || name.substr(8, 4) != ".dat") continue;
        if (name.substr(0, 3) == "blk") {
            block_files[name.substr(3, 5)] = entry.path();
        } else if (name.substr(0, 3) == "rev") {
            fs::remove(entry.path(), ec);
        }
    }
    // Every block file after the first gap goes: the reindex stops at the gap.
    int contiguous = 0;
    for (const auto& [number, path] : block_files) {
        if (number.find_first_not_of("0123456789") == std::string::npos && std::stoi(number) == contiguous) {
            contiguous++;
            continue;
        }
        fs::remove(path, ec);
    }
}
