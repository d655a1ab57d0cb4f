// Importing blocks from files of block records: the blk files during a
// reindex, and -loadblock files.
#ifndef VORN_NODE_BLOCKIMPORT_H
#define VORN_NODE_BLOCKIMPORT_H

#include <flatfile.h>
#include <fs.h>
#include <node/chain_lock.h>
#include <sync.h>
#include <uint256.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

//! -stopafterblockimport default.
static constexpr bool DEFAULT_STOPAFTERBLOCKIMPORT = false;

class CChainParams;
class ChainstateManager;

//! Largest and smallest block size a record may announce.
static constexpr uint32_t MAX_IMPORT_BLOCK_SIZE = 25800195;
static constexpr uint32_t MIN_IMPORT_BLOCK_SIZE = 80;

/**
 * Stored blocks met before their parents during a reindex, by parent hash:
 * retried when the parent is met, in this call or a later one.
 */
extern std::multimap<uint256, FlatFilePos> g_blocks_unknown_parent;

/**
 * Scans the file for block records (message start, size, block), skipping
 * anything else, and hands each block to block acceptance; runs activation
 * after the genesis block, on chainman's active chainstate. dbp: the blk file being read (reindex), so that
 * blocks are booked where they lie and children met early can wait for their
 * parents. Closes the file.
 */
void LoadExternalBlockFile(ChainstateManager& chainman, const CChainParams& chainparams, std::FILE* fileIn, FlatFilePos* dbp = nullptr)
    LOCKS_EXCLUDED(g_chain_mutex);

/** Holds fImporting set for its lifetime; one at a time. */
class CImportingNow
{
public:
    CImportingNow();
    ~CImportingNow();
    CImportingNow(const CImportingNow&) = delete;
    CImportingNow& operator=(const CImportingNow&) = delete;
};

/**
 * The import work with fImporting set: the reindex over blk00000.dat,
 * blk00001.dat, ... up to the first missing file, the import files in order
 * (unreadable ones skipped), then best-chain activation of every chainstate.
 * A block file that exists but cannot be opened leaves the reindex marker set
 * and stops the node as a fatal error. False when the work ended early (a
 * shutdown request, that fatal error, or a failed activation, which requests
 * shutdown).
 */
bool ImportBlockFiles(ChainstateManager& chainman, const std::vector<fs::path>& import_files) LOCKS_EXCLUDED(g_chain_mutex);

/** What the "loadblk" thread does after the import, read from the options at start-up. */
struct ImportOptions {
    //! "-stopafterblockimport": request a shutdown once the import is done.
    bool stop_after_import{DEFAULT_STOPAFTERBLOCKIMPORT};
    //! "-persistmempool": load the saved mempool after the import.
    bool load_mempool{true};
};

/**
 * Body of the "loadblk" thread: ImportBlockFiles, then with stop_after_import
 * a shutdown request, else the saved mempool is loaded when load_mempool.
 */
void ThreadImport(ChainstateManager& chainman, std::vector<fs::path> import_files, const ImportOptions& options);

/**
 * Before a reindex with pruning: deletes every rev?????.dat and every
 * blk?????.dat after the first gap in the numbering (all of them without
 * blk00000.dat), so the bookkeeping matches what the reindex will read.
 */
void RemoveStrayBlockFiles();

#endif // VORN_NODE_BLOCKIMPORT_H
