// Blocks and undo records in the numbered blk and rev files, the per-file
// statistics, pruning, and reading blocks back. Layouts: doc/files.md.
#ifndef VORN_NODE_BLOCKSTORAGE_H
#define VORN_NODE_BLOCKSTORAGE_H

#include <chain.h>
#include <clientversion.h>
#include <flatfile.h>
#include <fs.h>
#include <sync.h>
#include <util/translation.h>

class StorageFailure;

#include <array>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

class BlockUndoData;
class BlockValidationState;
class CBlock;
class CChainParams;
namespace Consensus {
struct Params;
} // namespace Consensus

using MessageStartBytes = std::array<uint8_t, 4>;

//! Version the block and undo records are serialized at.
static constexpr int BLOCK_FILE_VERSION = STORED_FORMAT_VERSION;
//! A blk file stays below this size.
static constexpr unsigned int MAX_BLOCKFILE_SIZE = 0x8000000;
//! Pre-allocation chunks of blk and rev files.
static constexpr unsigned int BLOCKFILE_CHUNK_SIZE = 0x1000000;
static constexpr unsigned int UNDOFILE_CHUNK_SIZE = 0x100000;
//! Bytes before the block or undo payload: message start and size.
static constexpr unsigned int STORAGE_HEADER_BYTES = 8;
//! Largest block a raw read accepts (the serialization size limit).
static constexpr unsigned int MAX_RAW_BLOCK_SIZE = 0x2000000;
//! Blocks this close to the tip are never pruned.
static constexpr unsigned int MIN_BLOCKS_TO_KEEP = 288;
//! -prune values other than 0 and 1 must be at least this many MiB.
static constexpr uint64_t MIN_DISK_SPACE_FOR_BLOCK_FILES_MIB = 550;

/** Pruning of the blk and rev files (-prune), part of the block manager's options. */
struct PruneOptions {
    //! Pruning is on, automatic or (with the largest target) manual only.
    bool prune_mode{false};
    //! Bytes the blk and rev files may take; 0 when off, the largest value for manual pruning only.
    uint64_t prune_target{0};
};

/** Reads -prune (MiB) into prune; false with the error text when refused (prune is then left alone). */
[[nodiscard]] bool ReadPruneOptions(int64_t prune_mib, PruneOptions& prune, bilingual_str& error);

/** The blk (16 MiB chunks) and rev (1 MiB chunks) series of the blocks directory. */
NumberedFileSeries BlockFileSeries();
NumberedFileSeries UndoFileSeries();

/** Opens blk or rev file pos.nFile at pos.nPos; null when that fails. The caller closes it. */
std::FILE* OpenBlockFile(const FlatFilePos& pos, bool read_only = false);
std::FILE* OpenUndoFile(const FlatFilePos& pos, bool read_only = false);
fs::path BlockFilePathFor(const FlatFilePos& pos);

/**
 * The table of blk and rev files: each file's statistics, the files whose
 * record the next flush rewrites, the file new blocks go to, and whether a
 * file grew since the last pruning pass. The block manager holds one; its
 * lock is always taken after g_chain_mutex.
 */
class BlockFileStore
{
public:
    mutable RecursiveMutex m_mutex;
    std::vector<CBlockFileInfo> m_file_info GUARDED_BY(m_mutex);
    //! The file new blocks are appended to.
    int m_last_file GUARDED_BY(m_mutex){0};
    //! Files whose record must be rewritten at the next flush.
    std::set<int> m_dirty_files GUARDED_BY(m_mutex);
    //! A file grew since the last automatic pruning pass.
    bool m_check_for_pruning{false};
    //! Pruning is on: growth is noted in m_check_for_pruning. Set by BlockManager::SetOptions.
    bool m_prune_mode{false};

    //! failure: its owner's storage failure, which refuses the writes once set and is set by the first failed one.
    explicit BlockFileStore(StorageFailure& failure) : m_storage_failure(failure) {}
    BlockFileStore(const BlockFileStore&) = delete;
    BlockFileStore& operator=(const BlockFileStore&) = delete;

    /** Bytes of all blk and rev files together. */
    uint64_t BlockFilesDiskUsage() const;

    /**
     * Syncs (with finalize: truncates) the current blk file and, unless only it is
     * finalized, its rev file. False after a storage failure, its own included
     * (raised as a fatal storage error); nothing is synced then.
     */
    [[nodiscard]] bool FlushCurrentBlockFile(bool fFinalize = false, bool finalize_undo = false);
    /** Syncs (with finalize: truncates) rev file N; false as FlushCurrentBlockFile. */
    [[nodiscard]] bool FlushUndoFileOf(int block_file, bool finalize) EXCLUSIVE_LOCKS_REQUIRED(m_mutex);

    /**
     * Books, and unless its position is known writes, a block record. Returns the
     * position of the block bytes, null on failure (a failed write is a fatal
     * storage error; after a storage failure nothing is booked or written).
     */
    FlatFilePos SaveBlockToDisk(const CBlock& block, int nHeight, const CIndexChain& active_chain, const CChainParams& chainparams,
                                const FlatFilePos* dbp);
    /**
     * Chooses the position of a new block record of nAddSize bytes and books it.
     * False after a storage failure or when finalizing the left file fails.
     */
    bool FindBlockPos(FlatFilePos& pos, unsigned int nAddSize, unsigned int nHeight, const CIndexChain& active_chain, uint64_t nTime,
                      bool fKnown = false);
    /** Reserves nAddSize bytes at the end of rev file nFile; false after a storage failure. */
    bool FindUndoPos(BlockValidationState& state, int nFile, FlatFilePos& pos, unsigned int nAddSize);

    /** Forgets every file record and the cursor (block index unload). */
    void Clear();

private:
    StorageFailure& m_storage_failure;
};

/** Deletes the blk and rev files of each number; missing files are skipped, other failures throw. */
void UnlinkPrunedFiles(const std::set<int>& setFilesToPrune);

/** Writes the block record at pos (its header first); pos ends at the block. False when any byte could not be written. */
bool WriteBlockToDisk(const CBlock& block, FlatFilePos& pos, const MessageStartBytes& messageStart);
/**
 * Writes the undo record (header, payload, checksum bound to the parent hash);
 * pos ends at the payload. False when any byte could not be written.
 */
bool UndoWriteToDisk(const BlockUndoData& blockundo, FlatFilePos& pos, const uint256& hashBlock, const MessageStartBytes& messageStart);

/** Reads the block at pos and checks its proof of work, unless its hash is *pow_met_hash (a header of that hash met its target). */
[[nodiscard]] bool ReadBlockFromDisk(CBlock& block, const FlatFilePos& pos, const Consensus::Params& consensusParams,
                                     const uint256* pow_met_hash = nullptr);
/** Reads the entry's block and checks that its hash is the entry's. */
[[nodiscard]] bool ReadBlockFromDisk(CBlock& block, const CBlockIndex* pindex, const Consensus::Params& consensusParams);
/** The stored block bytes, unparsed. */
[[nodiscard]] bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const FlatFilePos& pos, const MessageStartBytes& message_start);
[[nodiscard]] bool ReadRawBlockFromDisk(std::vector<uint8_t>& block, const CBlockIndex* pindex, const MessageStartBytes& message_start);
/** Reads and verifies the entry's undo record. */
// REQUIRES: pindex has a parent.
[[nodiscard]] bool UndoReadFromDisk(BlockUndoData& blockundo, const CBlockIndex* pindex);

#endif // VORN_NODE_BLOCKSTORAGE_H
