// Importing blocks from files of block records: the blk files during a
// reindex, and -loadblock files.
#ifndef VORN_NODE_BLOCKIMPORT_H
#define VORN_NODE_BLOCKIMPORT_H

#include <flatfile.h>
#include <uint256.h>

#include <cstdint>
#include <cstdio>
#include <map>

class CChainParams;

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
 * after the genesis block. dbp: the blk file being read (reindex), so that
 * blocks are booked where they lie and children met early can wait for their
 * parents. Closes the file.
 */
// REQUIRES: g_chain_mutex not held.
void LoadExternalBlockFile(const CChainParams& chainparams, std::FILE* fileIn, FlatFilePos* dbp = nullptr);

#endif // VORN_NODE_BLOCKIMPORT_H
