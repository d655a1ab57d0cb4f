// The mempool across restarts: mempool.dat in the network's data directory
// (layout in doc/files.md), written whole through a synced temporary file and
// read back through ordinary mempool acceptance.
#ifndef VORN_NODE_MEMPOOL_PERSIST_H
#define VORN_NODE_MEMPOOL_PERSIST_H

#include <clientversion.h>

#include <cstdint>

class CChainState;
class CTxMemPool;

//! The one version of mempool.dat; a file of any other version is ignored.
static constexpr uint64_t MEMPOOL_DUMP_VERSION = 1;
//! Serialization version of the file's content: transactions with witness and MWEB data.
static constexpr int MEMPOOL_DUMP_STREAM_VERSION = STORED_FORMAT_VERSION;

/**
 * Writes the pool's entries (ancestors first, with entry times and deltas),
 * the deltas of transactions outside the pool and the unbroadcast set as
 * mempool.dat. True once the new file has replaced the old one; on any
 * failure the old file is left in place.
 */
bool SaveMempoolToDisk(const CTxMemPool& pool);

/**
 * Reads mempool.dat, applies every stored delta and offers each unexpired
 * transaction to mempool acceptance on the chainstate with its stored entry time. True when
 * the whole file was read, whatever was accepted; false for a missing,
 * unreadable or foreign-version file and when a shutdown request stopped the
 * load. Takes g_chain_mutex around each acceptance.
 */
bool LoadMempoolFromDisk(CChainState& active, CTxMemPool& pool);

#endif // VORN_NODE_MEMPOOL_PERSIST_H
