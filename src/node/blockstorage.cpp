/*
 * Stores blocks and their undo data in numbered blk and rev files and reads them back. A record is
 * the network magic, a 4-byte size and the payload; undo records end with a checksum as well.
 * BlockFileStore hands out space from per-file byte counts guarded by m_mutex, and the free
 * functions then do the file I/O without that lock, so a position must be reserved before it is
 * written. Once m_storage_failure is set, flushing and reserving space are refused. Readers take
 * either a plain position or an index entry, whose position is copied under g_chain_mutex first.
 */
#include <node/blockstorage.h>

#include <chainparams.h>
#include <consensus/validation.h>
#include <hash.h>
#include <logging.h>
#include <node/chain_lock.h>
#include <node/fatal_error.h>
#include <pow.h>
#include <primitives/block.h>
#include <signet.h>
#include <streams.h>
#include <tinyformat.h>
#include <undo.h>
#include <util/check.h>
#include <util/fileops.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <version.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

// Turns the prune setting, in MiB, into mode and target: 0 resets prune to its defaults, 1 means
// manual pruning only, larger values are a target. When it returns false, error is set and prune
// is left as it was.
bool ReadPruneOptions(int64_t prune_mib, PruneOptions& prune, bilingual_str& error)
{
    if (prune_mib < 0) {
        error = PlainBilingual("Prune cannot be configured with a negative value.");
        return false;
    }
    if (prune_mib == 0) {
        prune = PruneOptions{};
        return true;
    }
    if (prune_mib == 1) {
        // With the largest value as target, disk usage cannot exceed it, so pruning waits for a
        // manual request.
        prune.prune_target = std::numeric_limits<uint64_t>::max();
        prune.prune_mode = true;
        LogFormatted("Block pruning enabled.  Use RPC call pruneblockchain(height) to manually prune block and undo files.\n");
        return true;
    }
    // The cast cannot turn a negative number into a huge one, as those were refused above.
    if (static_cast<uint64_t>(prune_mib) < MIN_DISK_SPACE_FOR_BLOCK_FILES_MIB) {
        error = PlainBilingual(strprintf("Prune configured below the minimum of %d MiB.  Please use a higher number.",
                                       MIN_DISK_SPACE_FOR_BLOCK_FILES_MIB));
        return false;
    }
    // Bytes from MiB: 1000 becomes 1000 * 1024 * 1024 = 1,048,576,000. The widening to 64 bits
    // comes first, so targets above 4 GiB do not wrap.
    prune.prune_target = static_cast<uint64_t>(prune_mib) * 1024 * 1024;
    prune.prune_mode = true;
    LogFormatted("Prune configured to target %u MiB on disk for block and undo files.\n", prune.prune_target / 1024 / 1024);
    return true;
}

NumberedFileSeries BlockFileSeries() { return NumberedFileSeries(GetBlocksDirectory(), "blk", BLOCKFILE_CHUNK_SIZE); }
NumberedFileSeries UndoFileSeries() { return NumberedFileSeries(GetBlocksDirectory(), "rev", UNDOFILE_CHUNK_SIZE); }

std::FILE* OpenBlockFile(const FlatFilePos& pos, bool read_only) { return BlockFileSeries().Open(pos, read_only); }
std::FILE* OpenUndoFile(const FlatFilePos& pos, bool read_only) { return UndoFileSeries().Open(pos, read_only); }
fs::path BlockFilePathFor(const FlatFilePos& pos) { return BlockFileSeries().FileName(pos); }

uint64_t BlockFileStore::BlockFilesDiskUsage() const
{
    LOCK(m_mutex);
    uint64_t retval = 0;
    for (const CBlockFileInfo& file : m_file_info) retval += file.nBlkBytes + file.nRevBytes;
    return retval;
}

// Flushes the rev file that belongs to the given blk file, up to its recorded size. The caller
// holds m_mutex and has made sure that m_file_info has an entry for block_file, since it is
// indexed unchecked.
bool BlockFileStore::FlushUndoFileOf(int block_file, bool finalize)
{
    AssertLockHeld(m_mutex);
    if (m_storage_failure.Failed()) return false;
    const FlatFilePos undo_pos_old(block_file, m_file_info[block_file].nRevBytes);
    if (!UndoFileSeries().Flush(undo_pos_old, finalize)) {
        return FatalStorageError(m_storage_failure, "Flushing undo file to disk failed. This is likely the result of an I/O error.");
    }
    return true;
}

// Flushes the blk file numbered m_last_file, then its rev file unless only the blk file is
// finalized: (false, false) flushes both, (true, false) the blk file alone, (true, true) finalizes
// both. FindBlockPos calls this with m_mutex held, so the mutex must allow its owner to lock it
// again.
bool BlockFileStore::FlushCurrentBlockFile(bool fFinalize, bool finalize_undo)
{
    LOCK(m_mutex);
    if (m_storage_failure.Failed()) return false;
    // After Clear the table is empty while m_last_file is 0; this gives file 0 an entry with zero
    // bytes before it is indexed.
    if (m_file_info.size() <= static_cast<size_t>(m_last_file)) m_file_info.resize(m_last_file + 1);
    const FlatFilePos block_pos_old(m_last_file, m_file_info[m_last_file].nBlkBytes);
    if (!BlockFileSeries().Flush(block_pos_old, fFinalize)) {
        return FatalStorageError(m_storage_failure, "Flushing block file to disk failed. This is likely the result of an I/O error.");
    }
    // Finalizing a blk file whose blocks were not all connected leaves its rev file open for their undo records.
    if (!fFinalize || finalize_undo) return FlushUndoFileOf(m_last_file, finalize_undo);
    return true;
}

// Deletes the blk and rev file of each number. It throws at the first file that cannot be deleted;
// those deleted before it stay deleted.
void UnlinkPrunedFiles(const std::set<int>& setFilesToPrune)
{
    util::FileOps& ops = util::CurrentFileOps();
    for (const int file_number : setFilesToPrune) {
        const FlatFilePos pos(file_number, 0);
        for (const fs::path& path : {BlockFileSeries().FileName(pos), UndoFileSeries().FileName(pos)}) {
            // A file already gone counts as deleted, so repeating an interrupted run succeeds, as
            // does a number whose rev file does not exist.
            if (ops.Unlink(path) != 0 && errno != ENOENT) {
                throw std::runtime_error(strprintf("failed to delete %s: %s", fs::PathToString(path), std::strerror(errno)));
            }
        }
        LogFormatted("Prune: %s deleted blk/rev (%05u)\n", "UnlinkPrunedFiles", file_number);
    }
}

// Reserves nAddSize bytes for a new block and returns their start in pos, or, with fKnown, only
// records a block that already lies at pos. False means that storage failed earlier, the flush of
// the file being left failed, or the disk is full.
bool BlockFileStore::FindBlockPos(FlatFilePos& pos, unsigned int nAddSize, unsigned int nHeight, const CIndexChain& active_chain, uint64_t nTime, bool fKnown)
{
    LOCK(m_mutex);
    if (m_storage_failure.Failed()) return false;

    unsigned int nFile = fKnown ? pos.nFile : m_last_file;
    if (m_file_info.size() <= nFile) m_file_info.resize(nFile + 1);

    bool finalize_undo = false;
    if (!fKnown) {
        // A file has to stay strictly below the limit: with 100 bytes left before it, a record of
        // 99 fits and one of 100 goes to the next file. The sum is done in 64 bits so that it
        // cannot wrap.
        while (m_file_info[nFile].nBlkBytes + uint64_t{nAddSize} >= MAX_BLOCKFILE_SIZE) {
            // The rev file of a full blk file is final only once its last block was connected.
            finalize_undo = active_chain.Tip() != nullptr &&
                            m_file_info[nFile].nMaxHeight == static_cast<unsigned int>(active_chain.Tip()->nHeight);
            nFile++;
            if (m_file_info.size() <= nFile) m_file_info.resize(nFile + 1);
        }
        pos.nFile = nFile;
        pos.nPos = m_file_info[nFile].nBlkBytes;
    }

    if (static_cast<int>(nFile) != m_last_file) {
        if (!fKnown) {
            LogFormatted("Leaving block file %i: %s\n", m_last_file, m_file_info[m_last_file].Describe());
        }
        // The left file's index records must not point at bytes a power cut could take.
        if (!FlushCurrentBlockFile(!fKnown, finalize_undo)) return false;
        // Set only after the flush, because FlushCurrentBlockFile works on m_last_file and would
        // otherwise flush the new file instead of the one being left.
        m_last_file = nFile;
    }

    m_file_info[nFile].RecordBlock(nHeight, nTime);
    if (fKnown) {
        // Known blocks may be recorded in any order, so the size only grows: a block ending at
        // 1300 leaves a file of 5000 bytes at 5000, one ending at 6000 raises it to 6000.
        m_file_info[nFile].nBlkBytes = std::max(pos.nPos + nAddSize, m_file_info[nFile].nBlkBytes);
    } else {
        m_file_info[nFile].nBlkBytes += nAddSize;
        bool out_of_space = false;
        const uint64_t bytes_allocated = BlockFileSeries().Allocate(pos, nAddSize, out_of_space);
        if (out_of_space) return FatalNodeError("Disk space is too low!", PlainBilingual("Disk space is too low!"));
        // Disk usage grows only when Allocate extends the file; a block that fits in space
        // allocated earlier gives no reason to look at pruning again.
        if (bytes_allocated != 0 && m_prune_mode) m_check_for_pruning = true;
    }

    m_dirty_files.insert(nFile);
    return true;
}

// Reserves space at the end of the rev file with the same number as the block's blk file. With
// nRevBytes at 1000 and nAddSize 250, pos.nPos becomes 1000 and nRevBytes 1250; as both happen
// under m_mutex, two callers never get overlapping ranges.
bool BlockFileStore::FindUndoPos(BlockValidationState& state, int nFile, FlatFilePos& pos, unsigned int nAddSize)
{
    pos.nFile = nFile;
    LOCK(m_mutex);
    if (m_storage_failure.Failed()) return state.Error(m_storage_failure.Text());
    if (m_file_info.size() <= static_cast<size_t>(nFile)) m_file_info.resize(nFile + 1);
    pos.nPos = m_file_info[nFile].nRevBytes;
    m_file_info[nFile].nRevBytes += nAddSize;
    m_dirty_files.insert(nFile);

    bool out_of_space = false;
    const uint64_t bytes_allocated = UndoFileSeries().Allocate(pos, nAddSize, out_of_space);
    if (out_of_space) return FatalNodeErrorInState(state, "Disk space is too low!", PlainBilingual("Disk space is too low!"));
    if (bytes_allocated != 0 && m_prune_mode) m_check_for_pruning = true;
    return true;
}

namespace {
/** Hands the stream's buffered bytes to the file and closes it; false when a byte could not be written. */
bool CloseWritten(CAutoFile& fileout)
{
    // Taking the FILE out of the stream leaves this function to close it, so the stream's
    // destructor does not close it a second time.
    std::FILE* file = fileout.release();
    const bool flushed = std::fflush(file) == 0;
    // Closed even when the flush failed, so the handle does not leak; hence two statements rather
    // than one short-circuited expression.
    const bool closed = std::fclose(file) == 0;
    return flushed && closed;
}
} // namespace

// On entry pos is the start of the reserved record; on success it is the start of the block
// itself, STORAGE_HEADER_BYTES further on. That later position is the one the read functions
// expect.
bool WriteBlockToDisk(const CBlock& block, FlatFilePos& pos, const MessageStartBytes& messageStart)
{
    CAutoFile fileout(OpenBlockFile(pos), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (fileout.IsNull()) return ReportError("WriteBlockToDisk: OpenBlockFile failed");

    try {
        const unsigned int nSize = GetSerializeSize(block, fileout.GetVersion());
        fileout.write(reinterpret_cast<const char*>(messageStart.data()), messageStart.size());
        fileout << nSize;

        const long fileOutPos = std::ftell(fileout.Get());
        if (fileOutPos < 0) return ReportError("WriteBlockToDisk: ftell failed");
        pos.nPos = static_cast<unsigned int>(fileOutPos);
        fileout << block;
    } catch (const std::exception& e) {
        return ReportError("WriteBlockToDisk: %s", e.what());
    }
    // Writes are buffered, so a full disk may show only when the buffer is flushed; without this
    // check such a block would be reported as stored.
    if (!CloseWritten(fileout)) return ReportError("WriteBlockToDisk: write failed");
    return true;
}

// Forgets the statistics and starts again at file 0; the files on disk are not touched.
void BlockFileStore::Clear()
{
    LOCK(m_mutex);
    m_file_info.clear();
    m_last_file = 0;
    m_dirty_files.clear();
}

// Returns where the block's data starts, or a null position on failure. With dbp the block is
// already on disk: only the file statistics are updated and *dbp is returned.
FlatFilePos BlockFileStore::SaveBlockToDisk(const CBlock& block, int nHeight, const CIndexChain& active_chain, const CChainParams& chainparams,
                            const FlatFilePos* dbp)
{
    const unsigned int nBlockSize = GetSerializeSize(block, BLOCK_FILE_VERSION);
    FlatFilePos blockPos;
    if (dbp != nullptr) blockPos = *dbp;
    if (!FindBlockPos(blockPos, nBlockSize + STORAGE_HEADER_BYTES, nHeight, active_chain, block.GetBlockTime(), dbp != nullptr)) {
        ReportError("%s: FindBlockPos failed", "SaveBlockToDisk");
        return FlatFilePos();
    }
    if (dbp == nullptr) {
        // FindBlockPos has released m_mutex by now, so another thread may have recorded a failure
        // since its check.
        if (m_storage_failure.Failed()) return FlatFilePos();
        if (!WriteBlockToDisk(block, blockPos, chainparams.MessageStart())) {
            FatalStorageError(m_storage_failure, "Failed to write block");
            return FlatFilePos();
        }
    }
    return blockPos;
}

// hashBlock must be the hash of the parent block, because UndoReadFromDisk feeds pprev's hash into
// its checksum. The size field counts the undo data but not the 32-byte checksum, so the space
// reserved has to cover that as well.
bool UndoWriteToDisk(const BlockUndoData& blockundo, FlatFilePos& pos, const uint256& hashBlock, const MessageStartBytes& messageStart)
{
    CAutoFile fileout(OpenUndoFile(pos), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (fileout.IsNull()) return ReportError("%s: OpenUndoFile failed", "UndoWriteToDisk");

    try {
        const unsigned int nSize = GetSerializeSize(blockundo, fileout.GetVersion());
        fileout.write(reinterpret_cast<const char*>(messageStart.data()), messageStart.size());
        fileout << nSize;

        const long fileOutPos = std::ftell(fileout.Get());
        if (fileOutPos < 0) return ReportError("%s: ftell failed", "UndoWriteToDisk");
        pos.nPos = static_cast<unsigned int>(fileOutPos);
        fileout << blockundo;

        // Putting the block hash into the checksum ties the record to its place in the chain:
        // intact undo data read for a block with another parent fails the comparison.
        CHashWriter hasher(STREAM_TYPE_HASH, PROTOCOL_VERSION);
        hasher << hashBlock;
        hasher << blockundo;
        fileout << hasher.GetHash();
    } catch (const std::exception& e) {
        return ReportError("%s: %s", "UndoWriteToDisk", e.what());
    }
    if (!CloseWritten(fileout)) return ReportError("%s: write failed", "UndoWriteToDisk");
    return true;
}

// The entry must have a parent, which rules out the genesis block. On a checksum mismatch
// blockundo is already filled, so callers must go by the return value.
bool UndoReadFromDisk(BlockUndoData& blockundo, const CBlockIndex* pindex)
{
    if (!(pindex->nStatus & BLOCK_HAVE_UNDO_DATA) || pindex->nFile == -1) {
        return ReportError("%s: no undo data available", "UndoReadFromDisk");
    }
    Assert(pindex->pprev != nullptr);
    // nUndoDataPos points just past the 4-byte size, so opening 4 bytes earlier reads the size
    // first: 1008 becomes 1004.
    const FlatFilePos pos(pindex->nFile, pindex->nUndoDataPos - 4);

    CAutoFile filein(OpenUndoFile(pos, true), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (filein.IsNull()) return ReportError("%s: OpenUndoFile failed", "UndoReadFromDisk");

    uint256 hashChecksum;
    // Hashes what is read through it. The size and the stored checksum are read from filein
    // directly to stay out of the hash, and the parent hash goes in before the data, in the order
    // used when writing.
    CHashReader<CAutoFile> verifier(filein);
    try {
        unsigned int nSize = 0;
        filein >> nSize;
        verifier << pindex->pprev->GetBlockHash();
        blockundo.Unserialize(verifier, nSize);
        filein >> hashChecksum;
    } catch (const std::exception& e) {
        return ReportError("%s: Deserialize or I/O error - %s", "UndoReadFromDisk", e.what());
    }
    if (hashChecksum != verifier.GetHash()) return ReportError("%s: Checksum mismatch", "UndoReadFromDisk");
    return true;
}

namespace {

/** Reads the block at pos; checks its proof of work unless pow_known or the block's hash is *pow_met_hash. */
bool ReadBlockAt(CBlock& block, const FlatFilePos& pos, const Consensus::Params& consensusParams, bool pow_known,
                 const uint256* pow_met_hash = nullptr)
{
    // Drops whatever the caller's object held before. A later failure can still leave it partly or
    // fully filled.
    block.SetNull();

    CAutoFile filein(OpenBlockFile(pos, true), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (filein.IsNull()) return ReportError("ReadBlockFromDisk: OpenBlockFile failed for %s", pos.Describe());

    try {
        filein >> block;
    } catch (const std::exception& e) {
        return ReportError("%s: Deserialize or I/O error - %s at %s", "ReadBlockFromDisk", e.what(), pos.Describe());
    }

    // An equal block hash means the same header, whose proof of work the caller has already found
    // to be met; this spares the much slower scrypt hash below.
    if (!pow_known && pow_met_hash != nullptr) pow_known = block.GetHash() == *pow_met_hash;
    if (!pow_known && !CheckProofOfWorkBits(block.ComputeScryptHash(), block.nBits, consensusParams)) {
        return ReportError("ReadBlockFromDisk: Errors in block header at %s", pos.Describe());
    }
    // Checked even when the proof of work is known, since that says nothing about the signet
    // solution.
    if (consensusParams.fSignetBlocks && !CheckSignetBlockSolution(block, consensusParams)) {
        return ReportError("ReadBlockFromDisk: Errors in block solution at %s", pos.Describe());
    }
    return true;
}

// Status, file number and offset are read under one lock, so they belong together. An entry
// without block data gives a null position.
FlatFilePos BlockPosOf(const CBlockIndex* pindex)
{
    LOCK(g_chain_mutex);
    if (pindex->nStatus & BLOCK_HAVE_DATA) return FlatFilePos(pindex->nFile, pindex->nBlockDataPos);
    return FlatFilePos();
}

} // namespace

bool ReadBlockFromDisk(CBlock& block, const FlatFilePos& pos, const Consensus::Params& consensusParams, const uint256* pow_met_hash)
{
    return ReadBlockAt(block, pos, consensusParams, false, pow_met_hash);
}

// Reads the block of an index entry and makes sure it is that block. g_chain_mutex is held only
// for the short looks at the entry, not during the disk read.
bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams)
{
    const FlatFilePos blockPos = BlockPosOf(pindex);
    // The entry's header passed the proof-of-work check: a block of its hash has that header.
    const bool pow_known = WITH_LOCK(g_chain_mutex, return pindex->m_pow_checked);
    if (!ReadBlockAt(block, blockPos, consensusParams, pow_known)) return false;
    // This also justifies skipping the proof-of-work check: only a block with the entry's hash has
    // the header that was checked.
    if (block.GetHash() != pindex->GetBlockHash()) {
        return ReportError("ReadBlockFromDisk(CBlock&, CBlockIndex*): GetHash() doesn't match index for %s at %s", pindex->Describe(),
                           blockPos.Describe());
    }
    // Remembered only after both the proof of work and the hash have passed, so later reads of
    // this entry skip the scrypt hash.
    if (!pow_known) WITH_LOCK(g_chain_mutex, pindex->m_pow_checked = true);
    return true;
}

// Returns the serialized block as stored, without parsing it or checking its proof of work. pos is
// the start of the block data, as WriteBlockToDisk returns it.
bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const FlatFilePos& pos, const MessageStartBytes& message_start)
{
    FlatFilePos hpos = pos;
    // Steps back to the magic, so that it and the size can be checked before the data is read.
    hpos.nPos -= STORAGE_HEADER_BYTES;
    CAutoFile filein(OpenBlockFile(hpos, true), STREAM_TYPE_DISK, BLOCK_FILE_VERSION);
    if (filein.IsNull()) return ReportError("%s: OpenBlockFile failed for %s", "ReadRawBlockFromDisk", pos.Describe());

    try {
        MessageStartBytes blk_start;
        unsigned int blk_size = 0;
        filein.read(reinterpret_cast<char*>(blk_start.data()), blk_start.size());
        filein >> blk_size;

        if (blk_start != message_start) {
            return ReportError("%s: Block magic mismatch for %s: %s versus expected %s", "ReadRawBlockFromDisk", pos.Describe(),
                               BytesToHex(blk_start), BytesToHex(message_start));
        }
        // Checked before the resize, as a damaged size field could otherwise ask for an allocation
        // of almost 4 GiB.
        if (blk_size > MAX_RAW_BLOCK_SIZE) {
            return ReportError("%s: Block data is larger than maximum deserialization size for %s: %s versus %s", "ReadRawBlockFromDisk",
                               pos.Describe(), blk_size, MAX_RAW_BLOCK_SIZE);
        }
        block.resize(blk_size);
        filein.read(reinterpret_cast<char*>(block.data()), blk_size);
    } catch (const std::exception& e) {
        return ReportError("%s: Read from block file failed: %s for %s", "ReadRawBlockFromDisk", e.what(), pos.Describe());
    }
    return true;
}

// The position is copied under the chain lock, but the file is read after that lock is released.
bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const CBlockIndex* pindex, const MessageStartBytes& message_start)
{
    return ReadRawBlockFromDisk(block, BlockPosOf(pindex), message_start);
}
