// Shared by the peer manager's source files: its protocol constants, the
// per-peer state, the tables the peer manager owns and the helpers over them.
// Not for use outside the peer logic.
#ifndef VORN_NET_PROCESSING_STATE_H
#define VORN_NET_PROCESSING_STATE_H

#include <arith_uint256.h>
#include <banman.h>
#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <hash.h>
#include <logging.h>
#include <merkleblock.h>
#include <net.h>
#include <netbase.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <pow.h>
#include <primitives/block.h>
#include <random.h>
#include <scheduler.h>
#include <streams.h>
#include <sync.h>
#include <timedata.h>
#include <txmempool.h>
#include <txorphanpool.h>
#include <txrequest.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>
#include <version.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <list>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <typeinfo>

namespace peerlogic {

/** Version above which pings carry a nonce and are answered. */
constexpr int BIP0031_VERSION = 60000;
/** Common version from which "sendheaders" is sent. */
constexpr int SENDHEADERS_VERSION = 70012;
/** Peer versions at or below this get the final alert. */
constexpr int FINAL_ALERT_VERSION = 70012;
/** Common version from which "sendcmpct" is sent. */
constexpr int SHORT_IDS_BLOCKS_VERSION = 70014;
/** Peer/common version from which "wtxidrelay" and "sendaddrv2" are exchanged. */
constexpr int WTXID_RELAY_VERSION = 70016;
/** Headers lists shorter than this whose first header does not connect are announcements. */
constexpr unsigned int MAX_BLOCKS_TO_ANNOUNCE = 8;
constexpr int MAX_UNCONNECTING_HEADERS = 10;
constexpr int MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT = 4;
constexpr int64_t HEADERS_DOWNLOAD_TIMEOUT_BASE = 15 * 60 * 1000000LL;
constexpr int64_t HEADERS_DOWNLOAD_TIMEOUT_PER_HEADER = 1000;
constexpr int64_t BLOCK_STALLING_TIMEOUT = 2 * 1000000;
constexpr int64_t BLOCK_DOWNLOAD_TIMEOUT_BASE = 1000000;
constexpr int64_t BLOCK_DOWNLOAD_TIMEOUT_PER_PEER = 500000;
constexpr int64_t PING_INTERVAL = 2 * 60 * 1000000LL;
constexpr int AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL = 24 * 60 * 60;
constexpr int AVG_ADDRESS_BROADCAST_INTERVAL = 30;
constexpr size_t MAX_PCT_ADDR_TO_SEND = 1000;
constexpr int MAX_BLOCKS_TO_ANNOUNCE_BY_HEADERS = 8;
constexpr unsigned int MAX_GETBLOCKS_RESULTS = 500;
constexpr int64_t HISTORICAL_BLOCK_AGE = 7 * 24 * 60 * 60;
constexpr int64_t STALE_BLOCK_SERVE_AGE = 30 * 24 * 60 * 60;
constexpr int LIMITED_SERVE_DEPTH = 290;
constexpr int MAX_CMPCT_SERVE_DEPTH = 5;
constexpr int MAX_BLOCKTXN_DEPTH = 10;
constexpr int MAX_GETDATA_BATCH = 1000;
constexpr size_t MAX_FILTERADD_SIZE = 520;
constexpr CAmount MAX_FEEFILTER = 12000000000000000LL;
constexpr int64_t RELAY_WINDOW = 3600;
/** Mean announcement interval (seconds): all inbound peers share one schedule; other peers half of it. */
constexpr int INBOUND_INVENTORY_BROADCAST_INTERVAL = 5;
constexpr int OUTBOUND_INVENTORY_BROADCAST_INTERVAL = 2;
constexpr unsigned int INVENTORY_BROADCAST_BASE = 35;
constexpr unsigned int INVENTORY_BROADCAST_MAX = 1000;
constexpr size_t MAX_EXTRA_TX_MEMORY = 100000;
constexpr int64_t AVG_FEEFILTER_BROADCAST_INTERVAL = 10 * 60;
constexpr int64_t MAX_FEEFILTER_CHANGE_DELAY = 5 * 60;
constexpr int FEEFILTER_VERSION = 70013;
/** Outbound eviction and the stale-tip test. */
constexpr int64_t EXTRA_PEER_CHECK_INTERVAL_MS = 45000;
constexpr int64_t STALE_CHECK_INTERVAL = 150;
constexpr int64_t CHAIN_SYNC_TIMEOUT = 20 * 60;
constexpr int64_t HEADERS_RESPONSE_TIME = 120;
constexpr int64_t MINIMUM_CONNECT_TIME = 30;
/** Address relay: token refill rate, fresh window, relayed message size, getaddr share, relay-peer period. */
constexpr double MAX_ADDR_RATE_PER_SECOND = 0.1;
constexpr int64_t ADDRESS_FRESH_SECONDS = 600;
constexpr size_t MAX_ADDR_RELAY_SIZE = 10;
constexpr size_t GETADDR_MAX_PCT = 23;
constexpr uint64_t ADDRESS_RELAY_PERIOD = 24 * 60 * 60;
/** Keyed-hasher purpose of the address relay peer choice. */
constexpr uint64_t RANDOMIZER_ID_ADDRESS_RELAY = 0x3cac0035b5866b90ULL;

struct QueuedBlock {
    uint256 hash;
    const CBlockIndex* pindex;
    bool validated_headers;
    std::unique_ptr<PartiallyDownloadedBlock> partial_block;
};

struct ChainSyncTimeoutState {
    int64_t m_deadline{0};
    const CBlockIndex* m_work_header{nullptr};
    bool m_getheaders_sent{false};
    bool m_protected{false};
};

struct NodeState {
    const CService m_address;
    bool m_currently_connected{false};
    const CBlockIndex* m_best_known_block{nullptr};
    uint256 m_last_unknown_block;
    const CBlockIndex* m_last_common_block{nullptr};
    const CBlockIndex* m_best_header_sent{nullptr};
    int nUnconnectingHeaders{0};
    bool m_sync_started{false};
    int64_t m_headers_sync_timeout{0};
    int64_t m_stalling_since{0};
    std::list<QueuedBlock> m_blocks_in_flight;
    int64_t m_downloading_since{0};
    int m_in_flight_count{0};
    int m_in_flight_validated{0};
    bool m_preferred_download{false};
    bool m_prefers_headers{false};
    bool m_prefers_header_and_ids{false};
    bool m_provides_header_and_ids{false};
    bool m_has_witness{false};
    bool m_has_mweb{false};
    bool m_cmpct_witness{false};
    bool m_cmpct_mweb{false};
    bool m_cmpct_version_ok{false};
    ChainSyncTimeoutState m_chain_sync;
    int64_t m_last_block_time{0};
    const bool m_is_inbound;
    const bool m_is_manual;
    CGenerationalBloomFilter m_recently_announced{3500, 0.000001};
    bool m_relays_wtxid{false};

    NodeState(const CService& addr, bool inbound, bool manual) : m_address(addr), m_is_inbound(inbound), m_is_manual(manual)
    {
        m_recently_announced.Reset();
    }
};

struct Peer {
    const NodeId m_id;
    Mutex m_misbehaviour_mutex;
    int m_misbehaviour_score GUARDED_BY(m_misbehaviour_mutex){0};
    bool m_discourage_pending GUARDED_BY(m_misbehaviour_mutex){false};
    std::set<uint256> m_orphan_work GUARDED_BY(g_orphan_mutex);
    Mutex m_getdata_mutex;
    std::deque<CInv> m_getdata_queue GUARDED_BY(m_getdata_mutex);
    double m_addr_token_bucket{1.0};
    int64_t m_addr_token_time{GetMockableMicros()};
    std::atomic<uint64_t> m_addr_rate_limited{0};
    std::atomic<uint64_t> m_addr_processed{0};

    explicit Peer(NodeId id) : m_id(id) {}
};
using PeerRef = std::shared_ptr<Peer>;

bool PeerKnowsHeader(const NodeState& state, const CBlockIndex* pindex);
bool IsImporting();
int CmpctVersionOf(const NodeState& state);
/** Serialization flags of a block or compact block for a peer's compact settings. */
int CmpctFlags(const NodeState& state);

/**
 * The tables of one peer manager: the state of each peer and what its peers
 * share (blocks in flight, the high-bandwidth compact-block peers, the recent
 * block, the rejection and confirmation filters, the relay cache), each under
 * the lock named beside it. The peer manager owns one; its source files reach
 * it through the manager.
 */
struct PeerTables {
    /** The transactions peers sent whose inputs are missing, and the ring of recent transactions. */
    TxOrphanPool m_orphans;
    std::map<NodeId, NodeState> m_node_states GUARDED_BY(g_chain_mutex);
    Mutex m_peers_mutex;
    std::map<NodeId, PeerRef> m_peers GUARDED_BY(m_peers_mutex);
    std::map<uint256, std::pair<NodeId, std::list<QueuedBlock>::iterator>> m_in_flight_by_hash GUARDED_BY(g_chain_mutex);
    int m_header_sync_peers GUARDED_BY(g_chain_mutex){0};
    int m_preferred_download_peers GUARDED_BY(g_chain_mutex){0};
    int m_peers_with_validated_downloads GUARDED_BY(g_chain_mutex){0};
    int m_outbound_peers_with_protect_from_disconnect GUARDED_BY(g_chain_mutex){0};
    int m_wtxid_relay_peers GUARDED_BY(g_chain_mutex){0};
    std::atomic<int64_t> m_last_tip_update_time{0};
    std::map<uint256, std::pair<NodeId, bool>> m_block_source GUARDED_BY(g_chain_mutex);
    std::list<NodeId> m_hb_cmpct_peers GUARDED_BY(g_chain_mutex);
    int m_highest_fast_announce GUARDED_BY(g_chain_mutex){0};

    Mutex m_recent_block_mutex;
    uint256 m_recent_block_hash GUARDED_BY(m_recent_block_mutex);
    std::shared_ptr<const CBlock> m_recent_block GUARDED_BY(m_recent_block_mutex);
    std::shared_ptr<const CBlockHeaderAndShortTxIDs> m_recent_cmpct_block GUARDED_BY(m_recent_block_mutex);
    bool m_recent_block_witness GUARDED_BY(m_recent_block_mutex){false};
    bool m_recent_block_mweb GUARDED_BY(m_recent_block_mutex){false};

    std::unique_ptr<CGenerationalBloomFilter> m_recent_rejects GUARDED_BY(g_chain_mutex){
        std::make_unique<CGenerationalBloomFilter>(120000, 0.000001)};
    Mutex m_recently_confirmed_mutex;
    std::unique_ptr<CGenerationalBloomFilter> m_recently_confirmed GUARDED_BY(m_recently_confirmed_mutex){
        std::make_unique<CGenerationalBloomFilter>(48000, 0.000001)};

    /**
     * The txids and MWEB kernel ids (as txids) of the transactions of the
     * blocks disconnected since a block was last connected. A transaction of
     * theirs that comes back to the pool is announced again: its earlier
     * announcements may have ended when the block took it out of the pool, and
     * peers that learnt of it from the block alone never had it.
     */
    Mutex m_disconnected_mutex;
    std::set<uint256> m_disconnected_ids GUARDED_BY(m_disconnected_mutex);
    //! A block was disconnected since the last tip event: every orphan is retried at the next one.
    bool m_retry_orphans_at_tip GUARDED_BY(m_disconnected_mutex){false};
    //! Kernel ids of MWEB-only entries taken out to be split: the parts that come back are new to the peers.
    std::set<uint256> m_split_kernel_ids GUARDED_BY(m_disconnected_mutex);

    /** Transactions announced recently, by txid and witness id (filled by the transaction relay). */
    std::map<uint256, CTransactionRef> m_relay_tx_cache GUARDED_BY(g_chain_mutex);
    /** Expiry (microseconds) of the relay cache entries, oldest first. */
    std::deque<std::pair<int64_t, std::map<uint256, CTransactionRef>::iterator>> m_relay_tx_expiry GUARDED_BY(g_chain_mutex);
    /** The tip for which m_recent_rejects holds. */
    uint256 m_recent_rejects_tip GUARDED_BY(g_chain_mutex);

    NodeState* GetNodeState(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    PeerRef FindPeer(NodeId id);
    /** A peer of the map (the one with the lowest id), null when there is none. */
    PeerRef AnyPeer();
    bool IsFetchCandidate(const CNode& node, const NodeState& state) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Inventory flags of a block request to this peer (witness, MWEB). */
    // REQUIRES: the peer's state exists.
    uint32_t InvFlagsForPeer(NodeId id, ServiceFlags our_services) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    /** Best-chain activation with the most recent block; a failure is only logged. */
    void ActivateWithRecentBlock(ChainstateManager& chainman, const CChainParams& chainparams);
    /** Activation first when the requested block is stored, valid and not yet connected. */
    void ActivateChainForRequest(ChainstateManager& chainman, const CChainParams& chainparams, const CInv& inv);

    // Block download bookkeeping (net_processing_blocks.cpp).
    void ProcessBlockAvailability(ChainstateManager& chainman, NodeId id) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    void UpdateBlockAvailability(ChainstateManager& chainman, NodeId id, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    bool MarkBlockAsReceived(const uint256& hash, std::optional<NodeId> from = std::nullopt) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    bool MarkBlockAsInFlight(CTxMemPool& pool, NodeId id, const uint256& hash, const CBlockIndex* pindex,
                             std::list<QueuedBlock>::iterator** slot = nullptr) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    void FindNextBlocksToDownload(ChainstateManager& chainman, NodeId id, unsigned int count, std::vector<const CBlockIndex*>& blocks,
                                  NodeId& staller, const Consensus::Params& consensus) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    // The high-bandwidth compact-block peers (net_processing_cmpct.cpp).
    void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid, CConnman& connman) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    // Transaction relay (net_processing_tx.cpp).
    /** Whether the transaction is known already: orphan, recently confirmed, recently rejected or in the mempool. */
    bool AlreadyHaveTx(ChainstateManager& chainman, const GenTxid& gtxid, const CTxMemPool& mempool) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Queues the transaction for announcement to every ready peer of the connection manager. */
    void RelayTransaction(const uint256& txid, const uint256& wtxid, CConnman& connman, bool again = false)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The relay cache entry under a txid or witness id (takes g_chain_mutex). */
    CTransactionRef RelayCacheLookup(const uint256& hash);
};

} // namespace peerlogic

#endif // VORN_NET_PROCESSING_STATE_H
