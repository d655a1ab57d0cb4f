// The protocol logic: per-peer protocol state, message handling, header and
// block download, block announcements, getdata serving and the scoring of
// misbehaving peers. Driven by the connection manager (NetEventsInterface)
// and by validation events (CValidationInterface).
#ifndef VORN_NET_PROCESSING_H
#define VORN_NET_PROCESSING_H

#include <consensus/validation.h>
#include <net.h>
#include <net_processing_blockprep.h>
#include <node/blockmanager.h>
#include <sync.h>
#include <txrequest.h>
#include <txorphanpool.h>
#include <validation.h>
#include <validationinterface.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class BanMan;
class CBlockIndex;
class CChainParams;
class CScheduler;
class CTxMemPool;
class ChainstateManager;
struct BlockTxnRequest;
namespace peerlogic {
struct NodeState;
struct Peer;
struct PeerTables;

/** A message of the type with the payload serialized at the version. */
template <typename... Args>
CSerializedMessage MakeMessage(int version, const char* type, Args&&... args)
{
    CSerializedMessage msg;
    msg.m_message_type = type;
    CVectorWriter(STREAM_TYPE_NETWORK, version, msg.m_payload, 0, std::forward<Args>(args)...);
    return msg;
}
} // namespace peerlogic

/** Score at which a peer is disconnected and discouraged. */
static constexpr int DISCOURAGEMENT_THRESHOLD = 100;
/** Most headers in one "headers" message. */
static constexpr unsigned int MAX_HEADERS_RESULTS = 2000;
/** Most hashes accepted in a "getheaders"/"getblocks" locator. */
static constexpr unsigned int MAX_LOCATOR_SZ = 101;
/** Most blocks requested from one peer at a time. */
static constexpr int MAX_BLOCKS_IN_TRANSIT_PER_PEER = 16;
/** Blocks beyond the last common block that may be requested. */
static constexpr int BLOCK_DOWNLOAD_WINDOW = 1024;
/** Most entries in one "inv" or "getdata". */
static constexpr unsigned int MAX_INV_SZ = 50000;
/** The oldest protocol version accepted. */
static constexpr int MIN_PEER_PROTO_VERSION = 31800;
/** A peer with this many tracked announcements gets no new ones tracked (unless it has the relay permission). */
static constexpr size_t TX_ANNOUNCEMENTS_PER_PEER_MAX = 5000;
/** A peer with this many outstanding transaction requests counts as overloaded. */
static constexpr size_t TX_REQUESTS_IN_FLIGHT_MAX = 100;
/** Request delays (microseconds): non-preferred peer, txid while wtxid relay is in use, overloaded peer. */
static constexpr int64_t NON_PREFERRED_TX_DELAY = 2000000;
static constexpr int64_t TXID_ANNOUNCE_DELAY = 2000000;
static constexpr int64_t OVERLOADED_TX_DELAY = 2000000;
/** A transaction request expires this long (microseconds) after it is sent. */
static constexpr int64_t TX_REQUEST_TIMEOUT = 60000000;
/** Most entries of a "notfound" that are looked at. */
static constexpr size_t MAX_NOTFOUND_SZ = 5016;
/** Lifetime (microseconds) of an entry of the relay cache. */
static constexpr int64_t RELAY_TX_CACHE_TIME = 15 * 60 * 1000000LL;
/** Transactions announced to one peer per pass when pending transactions wait. */
unsigned int InventoryBroadcastLimit(size_t pending);

/** Default of -feefilter. */
static constexpr bool DEFAULT_FEEFILTER = true;
/** Default of -dropmessagestest: drop nothing. */
static constexpr int DEFAULT_DROP_MESSAGES_TEST = 0;


/** The serialized "alert" message payload sent to peers of version 70012 or less. */
std::vector<unsigned char> FinalAlertPayload();

/** The protocol statistics of one peer, a value copy for "getpeerinfo" and the GUI. */
struct CPeerSyncStats {
    int m_misbehaviour_score{0};
    int m_sync_height{-1};
    int m_common_height{-1};
    std::vector<int> m_heights_in_flight;
    uint64_t m_addr_processed{0};
    uint64_t m_addr_rate_limited{0};
};
/** Read-only views of the per-peer state for tests and statistics. */
struct NodeStateView {
    bool found{false};
    int unconnecting_headers{0};
    bool sync_started{false};
    int64_t headers_sync_timeout{0};
    int in_flight{0};
    int64_t stalling_since{0};
    int64_t downloading_since{0};
    const CBlockIndex* best_known_block{nullptr};
    const CBlockIndex* best_header_sent{nullptr};
    bool prefers_headers{false};
    bool prefers_header_and_ids{false};
    bool provides_header_and_ids{false};
    bool cmpct_witness{false};
    bool cmpct_mweb{false};
    bool cmpct_version_ok{false};
    bool preferred_download{false};
    bool has_witness{false};
    bool has_mweb{false};
    bool relays_wtxid{false};
    bool is_protected{false};
    int64_t last_block_time{0};
};

/** What the peer logic announces and relays; read from the options once at start-up. */
struct PeerManagerOptions {
    //! The user agent of our version messages, "-uacomment" included.
    std::string user_agent;
    //! Transactions are relayed (negated "-blocksonly").
    bool relay_transactions{true};
    //! Threads that read and check queued block messages ahead of their turn (none: each is read in its turn).
    int block_prep_threads{0};
    //! -maxorphantx: transactions kept in the orphan pool at most.
    unsigned int max_orphan_tx{DEFAULT_MAX_ORPHAN_TRANSACTIONS};
    //! -blockreconstructionextratxn: recent transactions kept for compact block reconstruction (0 or less: none).
    int64_t extra_txn_ring_size{DEFAULT_BLOCK_RECONSTRUCTION_EXTRA_TXN};
    //! -feefilter: peers are told the least fee rate the mempool takes.
    bool fee_filter{DEFAULT_FEEFILTER};
    //! -dropmessagestest: one of every n received messages dropped at random; below 1 none.
    int drop_messages_test{DEFAULT_DROP_MESSAGES_TEST};
};

class PeerManager final : public CValidationInterface, public NetEventsInterface
{
public:
    PeerManager(const CChainParams& chainparams, CConnman& connman, BanMan* banman, CScheduler* scheduler,
                ChainstateManager& chainman, CTxMemPool& pool, const PeerManagerOptions& options = {});
    ~PeerManager();
    /**
     * The peer manager of the selected chain over the connection manager (and its address
     * manager), the ban manager (may be null), the chainstate manager and the mempool. The
     * caller registers it for validation events and hands it to the connection manager.
     */
    static std::unique_ptr<PeerManager> Create(CConnman& connman, BanMan* banman, CScheduler* scheduler,
                                               ChainstateManager& chainman, CTxMemPool& pool,
                                               const PeerManagerOptions& options = {});
    PeerManager(const PeerManager&) = delete;
    PeerManager& operator=(const PeerManager&) = delete;

    const PeerManagerOptions& GetOptions() const { return m_options; }

    // Validation events.
    void UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload) override;
    void BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;
    void BlockDisconnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex* pindex) override;
    void TransactionAddedToMempool(const CTransactionRef& tx, uint64_t mempool_sequence) override;
    void TransactionRemovedFromMempool(const CTransactionRef& tx, MemPoolRemovalReason reason, uint64_t mempool_sequence) override;
    void BlockChecked(const CBlock& block, const BlockValidationState& state) override;
    void NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& block) override;

    // Connection manager events.
    void InitializeNode(CNode* pnode) override;
    void FinalizeNode(const CNode& node, bool& update_connection_time) override;
    bool ProcessMessages(CNode* pnode, std::atomic<bool>& interrupt) override;
    bool SendMessages(CNode* pnode) override EXCLUSIVE_LOCKS_REQUIRED(pnode->cs_sendLogic);

    /** Handles one received message; a malformed payload throws. */
    void ProcessMessage(CNode& pfrom, const std::string& msg_type, CDataStream& vRecv, int64_t receive_time_micros,
                        const std::atomic<bool>& interrupt);
    /** Handles a list of headers from a peer ("headers", or the header of a compact block). */
    void ProcessHeadersMessage(CNode& pfrom, const std::vector<CBlockHeader>& headers, bool from_compact_block);
    void SendVersionMessage(CNode& pnode, int64_t now_seconds);

    // Misbehaviour.
    void Misbehaving(NodeId id, int howmuch, const std::string& message);
    bool ApplyPendingDiscouragement(CNode& pnode);
    bool PunishForInvalidBlock(NodeId id, const BlockValidationState& state, bool via_compact_block,
                               const std::string& message = "");
    bool PunishForInvalidTx(NodeId id, const TxValidationState& state, const std::string& message = "");

    /** Builds the "blocktxn" answer for the block and sends it (scores out-of-range positions). */
    void ServeBlockTransactions(CNode& pfrom, const CBlock& block, const BlockTxnRequest& req);

    /** Misbehaviour score of a connected peer (none when unknown). */
    std::optional<int> MisbehaviourScore(NodeId id) const;
    /** Whether this manager's orphan pool holds the transaction with this txid (takes g_orphan_mutex). */
    bool HaveOrphanTx(const uint256& txid) const;
    /** Replaces the -dropmessagestest value of the options (one of every n received messages dropped). */
    void SetDropMessagesTest(int every) { m_drop_messages_test = every; }

    /** The chain-sync timeout of an outbound peer behind our tip. */
    void ConsiderEviction(CNode& pto, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Drops the extra outbound peer that announced a new block least recently. */
    void EvictExtraOutboundPeers(int64_t now) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The periodic task: extra-peer eviction and the stale-tip test (takes g_chain_mutex). */
    void StaleTipAndEvictionCheck();

    /** Queues the transaction for announcement to every ready peer (takes g_chain_mutex). */
    void RelayTransaction(const uint256& txid, const uint256& wtxid);
    /** Re-announces the mempool's unbroadcast transactions and schedules the next run. */
    void ReattemptInitialBroadcast(CScheduler& scheduler);
    /** Adds a peer's announcement to the request tracker under the per-peer limits and delays. */
    void TrackTxAnnouncement(const CNode& node, const GenTxid& gtxid, int64_t now_micros) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Tracks, as announced by every transaction-relay peer, the txids of disconnected blocks the node lacks. */
    void RequestLostTransactions(const std::set<uint256>& disconnected) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Puts each (orphan, peer it came from) into that peer's orphan work, or any peer's when it is gone. */
    void WakeOrphans(const std::vector<std::pair<uint256, NodeId>>& orphans) EXCLUSIVE_LOCKS_REQUIRED(g_orphan_mutex);
    /** Retries the orphans of the work set until one is accepted or rejected. */
    void ProcessOrphanTx(std::set<uint256>& orphan_work) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, g_orphan_mutex);
    /** Announcements tracked for a peer, and those requested (takes g_chain_mutex). */
    size_t TrackedAnnouncements(NodeId id) const;
    size_t RequestedTransactions(NodeId id) const;
    /** Whether the transaction is known already: orphan, recently confirmed, recently rejected or in the mempool. */
    bool AlreadyHaveTx(const GenTxid& gtxid) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** The relay cache entry under a txid or witness id (takes g_chain_mutex). */
    CTransactionRef RelayCacheLookup(const uint256& hash) const;

    // Read-only views of the per-peer state for tests and statistics.
    /** Fills stats for the peer; false when its node state or peer record is gone (takes g_chain_mutex). */
    bool GetPeerSyncStats(NodeId id, CPeerSyncStats& stats) const;
    /** A snapshot of the peer's state (takes g_chain_mutex). */
    NodeStateView GetNodeStateView(NodeId id) const;
    /** The high-bandwidth compact-block peers, oldest first (takes g_chain_mutex). */
    std::vector<NodeId> HighBandwidthCompactPeers() const;
    /** Blocks in flight anywhere (takes g_chain_mutex). */
    size_t BlocksInFlightCount() const;
    /** Block messages whose block was read and checked ahead of their turn and taken as read. */
    uint64_t PreparedBlocksUsed() const { return m_prepared_blocks_used; }
    /** Sets the state of a peer's stalling mark or download start (tests of the timeouts; takes g_chain_mutex). */
    void SetDownloadTimesForTest(NodeId id, std::optional<int64_t> stalling_since, std::optional<int64_t> downloading_since);

private:
    /** What a message handler gets besides the node, its peer record and the payload. */
    struct MessageContext {
        const std::string& type;
        int64_t receive_time;
        const std::atomic<bool>& interrupt;
    };
    using MessageHandler = void (PeerManager::*)(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv,
                                                 const MessageContext& ctx);

    // One handler per message type; ProcessMessage dispatches through a table of them.
    void HandleVersion(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleVerack(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleWtxidRelay(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleSendAddrV2(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleSendHeaders(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleSendCmpct(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleInv(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetData(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetBlocks(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetBlockTxn(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetHeaders(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleTx(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleMempoolRequest(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleCompactBlock(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleBlockTxn(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleHeaders(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleBlock(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleAddr(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetAddr(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetCFilters(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetCFHeaders(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetCFCheckpt(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleGetMwebUtxos(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandlePing(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandlePong(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleFilterLoad(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleFilterAdd(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleFilterClear(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleFeeFilter(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);
    void HandleNotFound(CNode& pfrom, peerlogic::Peer& peer, CDataStream& vRecv, const MessageContext& ctx);

    void ProcessGetDataQueue(CNode& pfrom, const std::atomic<bool>& interrupt);
    void ProcessGetBlockData(CNode& pfrom, const CInv& inv);
    void SendGetHeaders(CNode& pfrom, const CBlockIndex* pindex, const uint256& stop) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    bool MaybeDirectFetch(CNode& pfrom, const CBlockIndex* pindexLast) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** ProcessNewBlock without the main chain lock; a block that was not new loses its source entry. */
    void ProcessBlockFromPeer(CNode& pfrom, const std::shared_ptr<const CBlock>& block, bool force);
    /** Queues a message made with the node's common version ORed with the flags. */
    template <typename... Args>
    void Push(CNode& node, int flags, const char* type, Args&&... args);

    // Steps of the send pass, in the order SendMessages runs them.
    void MaybeSendPing(CNode& pto);
    /** Our own address now and then, and the queued addresses. */
    void SendAddresses(CNode& pto, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, pto.cs_sendLogic);
    /** The first "getheaders" to a peer chosen for the initial header sync. */
    void MaybeStartHeadersSync(CNode& pto, peerlogic::NodeState& state, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Announces the queued new tips by headers, compact block or (on revert) inventory. */
    void AnnounceBlocks(CNode& pto, peerlogic::NodeState& state) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, pto.cs_announce);
    /** Stalling, block download and header sync timeouts; true when the peer was marked for disconnection. */
    bool CheckDownloadTimeouts(CNode& pto, peerlogic::NodeState& state, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Blocks to request from the peer, appended to the "getdata" list. */
    void AddBlockRequests(CNode& pto, peerlogic::NodeState& state, int64_t now, std::vector<CInv>& get_data)
        EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    /** Inventory of queued block hashes, the mempool answer and trickled transactions. */
    void SendInventory(CNode& pto, int64_t now) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex, pto.cs_announce);
    /** Due transaction requests, appended to the "getdata" list. */
    void AddTxRequests(CNode& pto, int64_t now, std::vector<CInv>& get_data) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    void MaybeSendFeefilter(CNode& pto, int64_t now);

    // The injected chainstate manager's active chain and block index.
    bool InIbd() const;
    CIndexChain& ActiveChain() const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
    CBlockIndex* LookupBlockIndex(const uint256& hash) const EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

    const CChainParams& m_chainparams;
    CConnman& m_connman;
    /** The per-peer state and the tables the peers share. */
    const std::unique_ptr<peerlogic::PeerTables> m_state;
    TxRequestTracker m_txrequest GUARDED_BY(g_chain_mutex);
    int64_t m_next_stale_check GUARDED_BY(g_chain_mutex){0};
    BanMan* const m_banman;
    ChainstateManager& m_chainman;
    CTxMemPool& m_mempool;
    const PeerManagerOptions m_options;
    //! -dropmessagestest: drop one of every n received messages at random; below 1 nothing is dropped.
    std::atomic<int> m_drop_messages_test{DEFAULT_DROP_MESSAGES_TEST};
    //! Null without block_prep_threads.
    const std::unique_ptr<BlockPrepWorkers> m_block_prep;
    //! The read-ahead job of the message being handled (message thread only).
    std::shared_ptr<BlockPrep> m_taken_block_prep;
    /** Block messages of one peer handled in a row, activated together (message thread only). */
    struct BlockGroup {
        //! Whether a block message handled now only stores its block.
        bool open{false};
        //! Whether a block was accepted (stored now or before): the chain is activated after the group.
        bool activate{false};
        //! The blocks stored by the group's messages, connected from memory.
        std::vector<std::shared_ptr<const CBlock>> stored;
        //! The hash of the last block accepted; null after a refused one, which ends the group.
        uint256 last;
        int handled{0};
    };
    BlockGroup m_block_group;
    std::atomic<uint64_t> m_prepared_blocks_used{0};
};

//! Whether block messages queued back to back are stored first and connected in one activation (benchmarks
//! compare without).
extern std::atomic<bool> g_group_block_messages;

/** Queues a gossiped address for the one or two peers chosen for it today. */
void RelayAddressToPeers(const CAddress& addr, bool reachable, CConnman& connman);

/** The rule for which blocks may be given to peers. */
bool MayServeBlock(ChainstateManager& chainman, const CBlockIndex* pindex, const Consensus::Params& consensus) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);
/** The active tip is recent enough for direct fetch and compact-block serving. */
bool TipAllowsDirectFetch(ChainstateManager& chainman, const Consensus::Params& consensus) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex);

template <typename... Args>
void PeerManager::Push(CNode& node, int flags, const char* type, Args&&... args)
{
    m_connman.QueueMessage(&node, peerlogic::MakeMessage(node.nCommonVersion | flags, type, std::forward<Args>(args)...));
}

#endif // VORN_NET_PROCESSING_H
