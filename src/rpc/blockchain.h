// Blockchain RPC: difficulty, the JSON of headers, blocks and the mempool, the
// chain report and the blockchain commands (blockchain.cpp), the mempool
// commands (blockchain_mempool.cpp), tip waiters and chain control
// (blockchain_control.cpp), block statistics (blockchain_stats.cpp), and the
// unspent-output set with its scan and snapshot writer (blockchain_utxo.cpp).
#ifndef VORN_RPC_BLOCKCHAIN_H
#define VORN_RPC_BLOCKCHAIN_H

#include <fs.h>
#include <script/script.h>
#include <txmempool.h>
#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

class BlockManager;
class CBlock;
class CCoinsViewCursor;
class COutPoint;
class Coin;
class CBlockIndex;
class CTxMemPool;
class CTxMemPoolEntry;
class ChainstateManager;
class RPCHelpMan;
struct NodeContext;
namespace util {
class Ref;
} // namespace util

/** The positional argument at pos, or the fallback when it is absent or null. */
int IntArgOr(const UniValue& params, size_t pos, int fallback);
bool BoolArgOr(const UniValue& params, size_t pos, bool fallback);

/** Difficulty of the entry's compact target, as a multiple of the minimum difficulty (0x1d00ffff). */
double GetDifficulty(const CBlockIndex* blockindex);

/**
 * The header object of an entry. Confirmations and the successor are counted
 * against the given tip, which the caller captured under g_chain_mutex; no
 * lock is taken.
 */
UniValue BuildHeaderJson(const CBlockIndex* tip, const CBlockIndex* blockindex);
/**
 * The block object of the entry's block; with tx_details every transaction is
 * decoded. No lock is taken.
 */
UniValue BuildBlockJson(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details);
/** BuildBlockJson(...).write(), written straight from the block without the tree. */
std::string BlockJsonText(const CBlock& block, const CBlockIndex* tip, const CBlockIndex* blockindex, bool tx_details);

/** The stored block of the entry; -1 "Block not available (pruned data)" or "Block not found on disk". The caller holds g_chain_mutex. */
CBlock ReadBlockForRpc(const BlockManager& blockman, const CBlockIndex* blockindex);
/** The first half of ReadBlockForRpc: -1 "Block not available (pruned data)". The caller holds g_chain_mutex. */
void CheckBlockNotPrunedForRpc(const BlockManager& blockman, const CBlockIndex* blockindex);
/** The second half, without g_chain_mutex held: -1 "Block not found on disk". */
CBlock ReadStoredBlockForRpc(const CBlockIndex* blockindex);

/** The "getblockchaininfo" command. */
RPCHelpMan getblockchaininfo();

// The remaining blockchain commands (registered by RegisterBlockchainCommands).
RPCHelpMan getchaintxstats();
RPCHelpMan getblockstats();
RPCHelpMan getbestblockhash();
RPCHelpMan getblockcount();
RPCHelpMan getblock();
RPCHelpMan getblockhash();
RPCHelpMan getblockheader();
RPCHelpMan getchaintips();
RPCHelpMan getdifficulty();
RPCHelpMan getmempoolancestors();
RPCHelpMan getmempooldescendants();
RPCHelpMan getmempoolentry();
RPCHelpMan getmempoolinfo();
RPCHelpMan getrawmempool();
RPCHelpMan gettxout();
RPCHelpMan gettxoutsetinfo();
RPCHelpMan pruneblockchain();
RPCHelpMan savemempool();
RPCHelpMan verifychain();
RPCHelpMan preciousblock();
RPCHelpMan scantxoutset();
RPCHelpMan getblockfilter();
RPCHelpMan invalidateblock();
RPCHelpMan reconsiderblock();
RPCHelpMan waitfornewblock();
RPCHelpMan waitforblock();
RPCHelpMan waitforblockheight();
RPCHelpMan syncwithvalidationinterfacequeue();
RPCHelpMan dumptxoutset();

/** 0 for none; the middle value, or the truncated mean of the two middle values (sorts the list). */
int64_t TruncatedMedian(std::vector<int64_t>& values);
/** Fee rates at 10, 25, 50, 75 and 90 percent of the total weight, over (rate, weight) pairs (sorted here). */
void FeeRatePercentilesByWeight(int64_t result[5], std::vector<std::pair<int64_t, int64_t>>& scores, int64_t total_weight);

/** What a snapshot's header names: the base block, its coin count and chain transaction count. */
struct UtxoSnapshotBase {
    uint256 block_hash;
    uint64_t coin_count{0};
    uint32_t chain_tx_count{0};
};

/**
 * Writes the header and every coin record of the cursor to "<target>.incomplete",
 * syncs it and moves it to target, which must not exist (-8 "... already exists ...").
 * Every 5000 records the interruption check runs. A record that cannot be read,
 * or a count that differs from the header's, fails with -32603 "Unable to read
 * UTXO set"; on any failure the target is not created. Returns the records written.
 */
uint64_t WriteUtxoSnapshot(const fs::path& target, const UtxoSnapshotBase& base, CCoinsViewCursor& cursor,
                           const std::function<void()>& interruption_point);

/** Holds the process's single scan slot from a successful TryReserve until destruction. */
class UtxoScanReservation
{
public:
    UtxoScanReservation() = default;
    ~UtxoScanReservation();
    UtxoScanReservation(const UtxoScanReservation&) = delete;
    UtxoScanReservation& operator=(const UtxoScanReservation&) = delete;
    /** False when another reservation holds the slot. */
    bool TryReserve();

private:
    bool m_reserved{false};
};

/** Whether a scan of the unspent-output set is reserved or running. */
bool UtxoScanRunning();

/** Result of a walk over coin records for the scan: success, records read. */
struct CoinScanResult {
    bool success{false};
    uint64_t count{0};
};

/**
 * Walks the cursor collecting the coins whose script is a needle. Every 8192
 * records the interruption check runs and the abort flag of the running scan
 * is tested; progress is updated every 256 records.
 */
CoinScanResult FindMatchingCoins(CCoinsViewCursor& cursor, const std::set<CScript>& needles,
                                 std::map<COutPoint, Coin>& matches, const std::function<void()>& interruption_point);

/** Fills info with the description of one pool entry; the caller holds the pool lock. */
void MempoolEntryJson(const CTxMemPool& pool, UniValue& info, const CTxMemPoolEntry& e) EXCLUSIVE_LOCKS_REQUIRED(pool.m_pool_mutex);
/** The txids of the pool (with the sequence number when asked), or every entry by txid when verbose. */
UniValue MempoolContentsJson(const CTxMemPool& pool, bool verbose, bool include_mempool_sequence);
/** Loaded flag, size, bytes, memory use and limit, fee floors and the unbroadcast count of the pool. */
UniValue MempoolSummaryJson(const CTxMemPool& pool);

#endif // VORN_RPC_BLOCKCHAIN_H
