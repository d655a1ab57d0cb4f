// The connection manager: sockets and network threads, peer connections and
// their message framing, outbound policy, inbound acceptance and eviction,
// bandwidth accounting and the table of the node's own addresses.
#ifndef VORN_NET_H
#define VORN_NET_H

#include <addrman.h>
#include <amount.h>
#include <bloom.h>
#include <chainparams.h>
#include <crypto/siphash.h>
#include <hash.h>
#include <net_permissions.h>
#include <netaddress.h>
#include <netbase.h>
#include <node/connection_types.h>
#include <protocol.h>
#include <random.h>
#include <streams.h>
#include <sync.h>
#include <uint256.h>
#include <util/semaphore.h>
#include <util/threadinterrupt.h>
#include <util/translation.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CNode;
class CNodeUISignals;
class CScheduler;
class BanMan;

/** Id of a peer connection: counted from 0, never reused in a process. */
typedef int64_t NodeId;

/** Largest payload a peer may announce in a message header. */
static constexpr unsigned int MAX_PROTOCOL_MESSAGE_LENGTH = 4 * 1000 * 1000;
/** Seconds after which an unanswered ping or an unwritable peer is dropped. */
static constexpr int64_t TIMEOUT_INTERVAL = 20 * 60;
/** Seconds of silence allowed to peers that speak version 60000 or older. */
static constexpr int64_t OLD_PEER_RECV_TIMEOUT = 90 * 60;
/** Mean seconds between feeler connections. */
static constexpr int FEELER_INTERVAL = 120;
/** Most addresses queued for one peer. */
static constexpr size_t MAX_ADDR_TO_SEND = 1000;
/** Read buffer of one socket pass, bytes. */
static constexpr size_t SOCKET_READ_CHUNK = 65536;
/** Payload memory of a message under construction grows at most this far ahead of the data. */
static constexpr uint32_t PAYLOAD_GROWTH_STEP = 256 * 1024;

static constexpr int MAX_OUTBOUND_FULL_RELAY_CONNECTIONS = 8;
static constexpr int MAX_BLOCK_RELAY_ONLY_CONNECTIONS = 2;
static constexpr int MAX_ADDNODE_CONNECTIONS = 8;
static constexpr int MAX_FEELER_CONNECTIONS = 1;
static constexpr unsigned int DEFAULT_MAX_PEER_CONNECTIONS = 125;
static constexpr bool DEFAULT_LISTEN = true;
static constexpr bool DEFAULT_DISCOVER = true;
static constexpr bool DEFAULT_DNSSEED = true;
static constexpr bool DEFAULT_FORCEDNSSEED = false;
static constexpr bool DEFAULT_NETWORKACTIVE = true;
static constexpr bool DEFAULT_WHITELISTRELAY = true;
static constexpr bool DEFAULT_WHITELISTFORCERELAY = false;
static constexpr size_t DEFAULT_MAXRECEIVEBUFFER = 5 * 1000;
static constexpr size_t DEFAULT_MAXSENDBUFFER = 1 * 1000;
static constexpr int64_t DEFAULT_PEER_CONNECT_TIMEOUT = 60;
static constexpr uint64_t DEFAULT_MAX_UPLOAD_TARGET = 0;
/** Length of one upload-target cycle, seconds. */
static constexpr uint64_t MAX_UPLOAD_TIMEFRAME = 60 * 60 * 24;
/** Bytes of the upload target held back for old blocks per whole 600 seconds left in the cycle. */
static constexpr uint64_t HISTORICAL_BLOCK_RESERVE = 25800195;

/** Purposes of the connection manager's keyed hashes (fixed, distinct). */
static constexpr uint64_t RANDOMIZER_ID_NETGROUP = 0x964890ab9ef0af6cULL;
static constexpr uint64_t RANDOMIZER_ID_LOCALHOSTNONCE = 0xd1d7106eb479a78cULL;
static constexpr uint64_t RANDOMIZER_ID_ADDRCACHE = 0x891e49059347543dULL;

// ----- own addresses and reachability -----

/** How sure the node is of an own address; higher is surer. */
struct LocalScore {
    static constexpr int Interface = 1; //!< found on a network interface
    static constexpr int Bind = 2;      //!< a listening socket was bound to it
    static constexpr int Upnp = 3;      //!< reported by the UPnP gateway
    static constexpr int Manual = 4;    //!< -externalip, the own onion service
};

struct CLocalAddrInfo {
    int score;
    uint16_t port;
};

/** The node accepts inbound connections (-listen). Written during start-up only. */
extern bool g_listen;
/** The node looks for and advertises its own addresses (-discover). Written during start-up only. */
extern bool g_discover;
/** The port to listen on and advertise (-port); unset, the chain's peer-to-peer port. Written during start-up only. */
extern std::optional<uint16_t> g_listen_port;
/** Every peer is offered 127.0.0.1 at the listen port (-addrmantest). Written during start-up only. */
extern bool g_advertise_loopback;
extern RecursiveMutex g_local_addrs_mutex;
/** Own addresses (without port) with their score and advertised port. */
extern std::map<CNetAddr, CLocalAddrInfo> g_local_addrs GUARDED_BY(g_local_addrs_mutex);

bool AddLocal(const CService& addr, int score);
bool AddLocal(const CNetAddr& addr, int score);
void RemoveLocal(const CService& addr);
bool IsOwnAddress(const CNetAddr& addr);
bool MarkLocalSeen(const CService& addr);
bool PickLocalAddress(CService& out, const CNetAddr& peer);
CAddress LocalAddressFor(const CNetAddr& peer, ServiceFlags services);
void AdvertiseLocal(CNode* pnode);
bool PeerSeenAddrUsable(const CNode& node);
bool IsNetworkReachable(Network net);
bool IsAddrReachable(const CNetAddr& addr);
void SetNetworkReachable(Network net, bool reachable);
/** g_listen_port, defaulting to the chain's peer-to-peer port. */
uint16_t ListenPort();

/** One address of a network interface as the interface scan reports it. */
struct InterfaceAddress {
    std::string name;
    bool up{false};
    bool has_address{false};
    struct sockaddr_storage address {};
};
/** Lists the machine's interface addresses; tests replace it, the default reads getifaddrs. */
using InterfaceListerFn = std::function<std::vector<InterfaceAddress>()>;
extern InterfaceListerFn g_interface_lister;
std::vector<InterfaceAddress> SystemInterfaceAddresses();
/** Adds the addresses of the machine's interfaces to the own-address table (when discovery is on). */
void Discover();

/** now (microseconds) plus an exponentially distributed delay with the given mean (seconds). */
int64_t PoissonSendTime(int64_t now, int average_interval_seconds);
/** The local address and port a socket is bound to; the default address when unknown. */
CAddress GetBoundAddress(SOCKET sock);

// ----- transport -----

struct BlockPrep;

/** One received message. */
class CNetMessage
{
public:
    CDataStream m_payload;
    int64_t m_receive_time{0}; //!< microseconds of the mockable clock
    uint32_t m_payload_size{0};
    uint32_t m_wire_size{0};   //!< payload plus the 24-byte header
    std::string m_message_type; //!< the type field up to its first NUL, unfiltered
    //! A block message read ahead of its turn, which then holds its payload.
    std::shared_ptr<BlockPrep> m_block_prep;

    explicit CNetMessage(CDataStream&& payload) : m_payload(std::move(payload)) {}
};

/** One outgoing message: a type of at most 12 characters and its payload. */
struct CSerializedMessage {
    std::string m_message_type;
    std::vector<unsigned char> m_payload;
};

/** Receive side of a transport: cuts a byte stream into messages. */
class TransportDeserializer
{
public:
    virtual bool Complete() const = 0;
    virtual void SetStreamVersion(int version) = 0;
    /** Consumes a prefix of the bytes; the number consumed, or -1 after a fatal framing error. */
    virtual int Feed(const char* data, unsigned int count) = 0;
    /** The finished message, or nothing (dropped_wire_size set) when its checksum or type is bad. */
    virtual std::optional<CNetMessage> TakeMessage(int64_t receive_time_micros, uint32_t& dropped_wire_size) = 0;
    virtual ~TransportDeserializer() = default;
};

class V1TransportDeserializer final : public TransportDeserializer
{
public:
    V1TransportDeserializer(const CChainParams& params, NodeId peer_id, int stream_type, int stream_version);

    bool Complete() const override
    {
        return m_reading_payload && m_payload_bytes == m_header.nMessageSize;
    }
    void SetStreamVersion(int version) override
    {
        m_header_buffer.SetVersion(version);
        m_payload.SetVersion(version);
    }
    int Feed(const char* data, unsigned int count) override;
    std::optional<CNetMessage> TakeMessage(int64_t receive_time_micros, uint32_t& dropped_wire_size) override;
    // REQUIRES: Complete() (checked in every build).
    const uint256& GetMessageHash();

private:
    void ResetForNextMessage();
    int ParseHeader(const char* data, unsigned int count);
    int CopyPayload(const char* data, unsigned int count);

    const CChainParams& m_params;
    const NodeId m_peer_id;
    CHash256 m_payload_hasher;
    uint256 m_payload_hash;
    bool m_reading_payload{false};
    CDataStream m_header_buffer;
    CMessageHeader m_header;
    CDataStream m_payload;
    uint32_t m_header_bytes{0};
    uint32_t m_payload_bytes{0};
    size_t m_payload_capacity{0};
};

/** Send side of a transport: frames outgoing messages. */
class TransportSerializer
{
public:
    virtual void BuildHeader(const CSerializedMessage& msg, std::vector<unsigned char>& header) = 0;
    virtual ~TransportSerializer() = default;
};

class V1TransportSerializer final : public TransportSerializer
{
public:
    void BuildHeader(const CSerializedMessage& msg, std::vector<unsigned char>& header) override;
};

// ----- the node -----

/** Transaction-relay state of a peer (every connection type but block-relay-only). */
struct TxRelayState {
    mutable RecursiveMutex cs_bloom;
    bool fRelayTransactions GUARDED_BY(cs_bloom){false};
    std::unique_ptr<CPeerBloomFilter> pBloomFilter GUARDED_BY(cs_bloom);

    mutable RecursiveMutex cs_txAnnounce;
    CGenerationalBloomFilter filterKnownTx GUARDED_BY(cs_txAnnounce){50000, 0.000001};
    std::set<uint256> setTxAnnounce GUARDED_BY(cs_txAnnounce);
    //! Of setTxAnnounce, our own transactions that no peer has asked for yet: announced even when the peer was told
    //! of them before, since it may have dropped them (a reorganisation takes them out of every pool alike).
    std::set<uint256> setTxAnnounceAgain GUARDED_BY(cs_txAnnounce);
    bool fMempoolRequested GUARDED_BY(cs_txAnnounce){false};
    std::atomic<int64_t> m_last_mempool_request{0}; //!< seconds
    int64_t m_next_tx_announce{0};                  //!< microseconds

    RecursiveMutex cs_feerate;
    CAmount nPeerFeeFilter GUARDED_BY(cs_feerate){0};
    CAmount nSentFeeFilter{0};
    int64_t nNextFeeFilterTime{0}; //!< microseconds
};

/** One peer connection. Owned by the connection manager. */
class CNode
{
public:
    // Identity and addressing.
    const NodeId nNodeId;
    const ConnectionType m_connection_type;
    const CAddress addrRemote;
    const CAddress addrLocalBind;
    const uint64_t nNetGroupKey;
    const uint64_t nVersionNonce;
    const ServiceFlags nServicesOffered;
    const int nOurStartHeight;
    const bool fAcceptedViaOnion;
    NetPermissionFlag m_permissions{NetPermissionFlag::None};
    bool fLegacyWhitelist{false};
    bool fEvictFirst{false};
    const int64_t nConnectedAt; //!< wall-clock seconds

    // Socket, queues and statistics.
    RecursiveMutex cs_sock;
    SOCKET hSock GUARDED_BY(cs_sock);

    RecursiveMutex cs_sendQueue;
    std::deque<std::vector<unsigned char>> vSendQueue GUARDED_BY(cs_sendQueue);
    size_t nSendSize GUARDED_BY(cs_sendQueue){0};
    size_t nSendOffset GUARDED_BY(cs_sendQueue){0};
    uint64_t nBytesSent GUARDED_BY(cs_sendQueue){0};
    std::map<std::string, uint64_t> mapSendBytesPerMsgCmd GUARDED_BY(cs_sendQueue);

    RecursiveMutex cs_recvStats;
    uint64_t nBytesReceived GUARDED_BY(cs_recvStats){0};
    std::map<std::string, uint64_t> mapRecvBytesPerMsgCmd GUARDED_BY(cs_recvStats);
    /** Complete messages not yet moved to the process queue ("net" thread only). */
    std::list<CNetMessage> vRecvPending;

    RecursiveMutex cs_processQueue;
    std::list<CNetMessage> vProcessQueue GUARDED_BY(cs_processQueue);
    size_t nProcessQueueBytes GUARDED_BY(cs_processQueue){0};

    /** Held by the message thread around SendMessages for this node. */
    RecursiveMutex cs_sendLogic;

    std::atomic<bool> fRecvPaused{false};
    std::atomic<bool> fSendPaused{false};
    std::atomic<int64_t> nLastSendTime{0}; //!< wall-clock seconds
    std::atomic<int64_t> nLastRecvTime{0}; //!< wall-clock seconds
    std::atomic<int> nCommonVersion{HANDSHAKE_SER_VERSION};
    const std::unique_ptr<TransportDeserializer> m_transport_in;
    const std::unique_ptr<TransportSerializer> m_transport_out;

    // Lifetime and slots.
    CSemaphoreGrant outboundSlot;
    std::atomic<bool> fMarkedForDisconnect{false};

    // Handshake state.
    std::atomic<int> nPeerVersion{0};
    std::atomic<ServiceFlags> nPeerServices{NODE_NONE};
    std::atomic<int> nPeerStartHeight{-1};
    RecursiveMutex cs_userAgent;
    std::string strCleanUserAgent GUARDED_BY(cs_userAgent);
    std::atomic<int64_t> nClockOffset{0};
    bool fLightClient{false};
    bool fLimitedServing{false};
    std::atomic<bool> fWantsAddrV2{false};
    std::atomic<bool> fHandshakeDone{false};
    bool fAnsweredGetAddr{false};

    // Relay state.
    uint256 hashGetBlocksContinue;
    std::vector<CAddress> vAddrQueue;
    const std::unique_ptr<CGenerationalBloomFilter> m_addr_known;
    bool fAwaitingAddrReply{false};
    int64_t m_next_addr_flush GUARDED_BY(cs_sendLogic){0};  //!< microseconds
    int64_t m_next_self_advert GUARDED_BY(cs_sendLogic){0}; //!< microseconds
    Mutex cs_announce;
    std::vector<uint256> vBlockInvQueue GUARDED_BY(cs_announce);
    std::vector<uint256> vBlockHeaderAnnounce GUARDED_BY(cs_announce);
    const std::unique_ptr<TxRelayState> m_txrelay;
    std::atomic<int64_t> nLastNewBlockTime{0}; //!< seconds
    std::atomic<int64_t> nLastNewTxTime{0};    //!< seconds

    // Ping state.
    std::atomic<uint64_t> nPingNonce{0};
    std::atomic<int64_t> m_ping_sent_at{0}; //!< microseconds of the mockable clock
    std::atomic<int64_t> nLastPingUsec{0};
    std::atomic<int64_t> nBestPingUsec{std::numeric_limits<int64_t>::max()};
    std::atomic<bool> fPingRequested{false};

    CNode(NodeId id, ServiceFlags our_services, int our_start_height, SOCKET sock, const CAddress& addr,
          uint64_t net_group_key, uint64_t version_nonce, const CAddress& local_bind, const std::string& peer_name,
          ConnectionType conn_type, bool accepted_via_onion);
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    static std::string ConnectionTypeAsString(ConnectionType conn_type);
    std::string ConnectionTypeAsString() const { return ConnectionTypeAsString(m_connection_type); }

    bool IsInbound() const { return m_connection_type == ConnectionType::INBOUND; }
    bool IsFullRelayOutbound() const { return m_connection_type == ConnectionType::OUTBOUND_FULL_RELAY; }
    bool IsManual() const { return m_connection_type == ConnectionType::MANUAL; }
    bool IsFeeler() const { return m_connection_type == ConnectionType::FEELER; }
    bool IsBlockRelayOnly() const { return m_connection_type == ConnectionType::BLOCK_RELAY; }
    bool IsAddrFetch() const { return m_connection_type == ConnectionType::ADDR_FETCH; }
    bool IsOutboundOrBlockRelayConn() const;
    bool ExpectServicesFromConn() const;
    bool RelaysAddresses() const { return m_connection_type != ConnectionType::BLOCK_RELAY; }

    std::string PeerAddrName() const;
    void SetPeerNameIfEmpty(const std::string& name);
    CService SeenLocalAddr() const;
    void SetLocalAddrAsSeen(const CService& addr);
    Network ArrivalNetwork() const;

    int GetRefCount() const;
    CNode* AddRef()
    {
        nRefCount++;
        return this;
    }
    void Release() { nRefCount--; }

    /** Feeds bytes read from the socket; false when the connection must be closed. */
    bool ReceiveMsgBytes(const char* data, unsigned int count, bool& complete);
    /** Marks the node for disconnection and closes its socket once. */
    void CloseSocketAndFlag();

    void MarkInventoryKnown(const uint256& hash);
    // REQUIRES: m_addr_known (every connection type but block-relay-only; checked in every build).
    void AddAddressKnown(const CAddress& addr);
    // REQUIRES: m_addr_known (checked in every build).
    void PushAddress(const CAddress& addr, FastRandomContext& rng);

private:
    mutable RecursiveMutex cs_peerName;
    std::string strPeerName GUARDED_BY(cs_peerName);
    mutable RecursiveMutex cs_seenAddr;
    CService addrSeenByPeer GUARDED_BY(cs_seenAddr);
    std::atomic<int> nRefCount{0};
};

/**
 * What the connection manager calls of the protocol logic. The slot order is
 * fixed; the owner deletes the object through its own type.
 */
class NetEventsInterface
{
public:
    /** Handles received messages; true when more work waits for this node. */
    virtual bool ProcessMessages(CNode* pnode, std::atomic<bool>& interrupt) = 0;
    virtual bool SendMessages(CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(pnode->cs_sendLogic) = 0;
    /** Runs before the node joins the node list. */
    virtual void InitializeNode(CNode* pnode) = 0;
    /** Runs when the node is deleted; sets update_connection_time to record the address as connected. */
    virtual void FinalizeNode(const CNode& node, bool& update_connection_time) = 0;

protected:
    ~NetEventsInterface() = default;
};

// ----- inbound eviction -----

struct EvictionCandidate {
    NodeId m_id;
    int64_t m_connected_at;
    int64_t m_min_ping_usec;
    int64_t m_last_block_time;
    int64_t m_last_tx_time;
    bool m_relevant_services;
    bool m_relays_txs;
    bool m_has_bloom_filter;
    uint64_t m_keyed_net_group;
    bool m_prefer_evict;
    bool m_is_local;
};

/** Sorts with the comparator and drops the last min(k, size) entries. */
template <typename Comparator>
void SortAndDropLast(std::vector<EvictionCandidate>& candidates, Comparator comparator, size_t k)
{
    std::sort(candidates.begin(), candidates.end(), comparator);
    candidates.erase(candidates.end() - std::min(k, candidates.size()), candidates.end());
}

/** The inbound peer to drop for a new one, or none when every candidate is protected. */
std::optional<NodeId> SelectInboundToEvict(std::vector<EvictionCandidate> candidates);

/** Statistics of one peer, copied from its node for reports. */
struct CNodeSnapshot {
    NodeId nodeid{0};
    ServiceFlags nServices{NODE_NONE};
    bool fRelayTxes{false};
    int64_t nLastSend{0};
    int64_t nLastRecv{0};
    int64_t nLastTXTime{0};
    int64_t nLastBlockTime{0};
    int64_t nTimeConnected{0};
    int64_t nTimeOffset{0};
    std::string addrName;
    CService addrBind;
    //! Our address as the peer reported it; empty when unknown.
    std::string addrLocal;
    std::string m_network;
    uint32_t m_mapped_as{0};
    int nVersion{0};
    std::string cleanSubVer;
    bool fInbound{false};
    bool m_manual_connection{false};
    int nStartingHeight{-1};
    uint64_t nSendBytes{0};
    uint64_t nRecvBytes{0};
    std::map<std::string, uint64_t> mapSendBytesPerMsgCmd;
    std::map<std::string, uint64_t> mapRecvBytesPerMsgCmd;
    NetPermissionFlag m_permissionFlags{NetPermissionFlag::None};
    bool m_legacyWhitelisted{false};
    //! Microseconds; 0 before the first answered ping.
    int64_t m_ping_usec{0};
    //! Microseconds waited for the outstanding ping; 0 without one.
    int64_t m_ping_wait_usec{0};
    //! Microseconds; the largest value until a ping was answered.
    int64_t m_min_ping_usec{std::numeric_limits<int64_t>::max()};
    CAmount minFeeFilter{0};
    std::string m_conn_type_string;
};

// ----- the connection manager -----

struct AddedNodeStatus {
    std::string strEntry;
    CService addrResolved;
    bool fConnected;
    bool fInbound;
};

/** A cached answer to getaddr for one (network, local address) pair. */
struct CachedAddrAnswer {
    std::vector<CAddress> vAddrs;
    int64_t nExpiry{0}; //!< microseconds
};

/** A socket on which the node accepts peers, with the permissions it grants. */
struct ListeningSocket {
    SOCKET socket;
    NetPermissionFlag permissions;
};

/** Bits of CConnman::BindAndAdvertise. */
struct BindFlags {
    static constexpr unsigned int None = 0;
    static constexpr unsigned int Explicit = (1U << 0);      //!< named by the user: bind even on an unreachable network
    static constexpr unsigned int ReportError = (1U << 1);   //!< show a failure as an error message box
    static constexpr unsigned int DontAdvertise = (1U << 2); //!< never enter the address into the own-address table
};

class CConnman
{
public:
    enum NumConnections {
        CONNECTIONS_NONE = 0,
        CONNECTIONS_IN = (1U << 0),
        CONNECTIONS_OUT = (1U << 1),
        CONNECTIONS_ALL = (CONNECTIONS_IN | CONNECTIONS_OUT),
    };

    struct Options {
        ServiceFlags nOurServices{NODE_NONE};
        int nMaxPeers{0};
        int nMaxFullRelayOut{0};
        int nMaxBlockRelayOut{0};
        int nMaxManualOut{0};
        int nMaxFeelerOut{0};
        int nStartHeight{0};
        CNodeUISignals* pUiSignals{nullptr};
        NetEventsInterface* pMessageHandler{nullptr};
        BanMan* pBanList{nullptr};
        unsigned int nSendQueueLimit{0};
        unsigned int nRecvQueueLimit{0};
        uint64_t nUploadCycleSecs{0};
        uint64_t nUploadTargetBytes{0};
        int64_t nHandshakeTimeoutSecs{DEFAULT_PEER_CONNECT_TIMEOUT};
        //! Time limit of an outgoing connection attempt, milliseconds (-timeout).
        int m_connect_timeout_ms{DEFAULT_CONNECT_TIMEOUT};
        //! Host names of connection targets may be looked up (-dns).
        bool m_name_lookup{DEFAULT_NAME_LOOKUP};
        std::vector<std::string> vAddrFetchSeeds;
        std::vector<NetWhitelistRule> vWhitelistRanges;
        //! -whitelistrelay and -whitelistforcerelay: what a legacy (implicit) whitelisting grants an inbound peer.
        bool m_whitelist_relay{DEFAULT_WHITELISTRELAY};
        bool m_whitelist_force_relay{DEFAULT_WHITELISTFORCERELAY};
        //! -dnsseed: a thread asks the DNS seeds for addresses; -forcednsseed: at once, however many addresses are known.
        bool m_dns_seed{DEFAULT_DNSSEED};
        bool m_force_dns_seed{DEFAULT_FORCEDNSSEED};
        std::vector<NetWhitebindRule> m_white_binds;
        std::vector<CService> m_binds;
        std::vector<CService> m_onion_binds;
        bool fAutoOutbound{true};
        std::vector<std::string> vConnectOnly;
        std::vector<std::string> vManualNodes;
    };

    CConnman(uint64_t key0, uint64_t key1, bool network_active = true);
    ~CConnman();
    CConnman(const CConnman&) = delete;
    CConnman& operator=(const CConnman&) = delete;

    // Start-up and shutdown.
    bool Start(CScheduler& scheduler, const Options& options);
    void InterruptAll();
    void JoinNetThreads();
    void ShutdownNodes();
    void FlushPeersFile();
    void SetTryAnotherOutboundPeer(bool flag);
    bool WantsExtraOutboundPeer() const { return fWantExtraOutbound; }
    bool AutoOutbound() const { return m_options.fAutoOutbound; }

    // Network activity and binding.
    void SetNetworkActive(bool active);
    bool IsNetworkActive() const { return m_network_active; }
    bool BindAll(const std::vector<CService>& binds, const std::vector<NetWhitebindRule>& white_binds,
                 const std::vector<CService>& onion_binds);
    bool BindAndAdvertise(const CService& addr, unsigned int flags, NetPermissionFlag permissions);
    bool BindListenSocket(const CService& addr, bilingual_str& error, NetPermissionFlag permissions);
    void MergeWhitelistPermissions(NetPermissionFlag& flags, const CNetAddr& addr) const;

    // Outbound connections.
    void OpenNetworkConnection(const CAddress& addr, bool count_failure, CSemaphoreGrant* grant,
                               const char* dest, ConnectionType conn_type);
    bool OpenExtraConnection(const std::string& target, ConnectionType conn_type);
    bool NonceIsFresh(uint64_t nonce);
    void QueueAddrFetch(const std::string& target);

    // Services for the protocol logic.
    bool ForPeer(NodeId id, std::function<bool(CNode*)> func);
    void ForEachPeer(const std::function<void(CNode*)>& func);
    void QueueMessage(CNode* pnode, CSerializedMessage&& msg);
    void WakeMessageThread();
    int64_t NextInboundInvTime(int64_t now, int average_interval_seconds);
    ServiceFlags LocalServiceFlags() const { return m_options.nOurServices; }
    void SetChainHeight(int height) { nChainHeight = height; }
    int ChainHeight() const { return nChainHeight; }
    unsigned int RecvFloodLimit() const { return m_options.nRecvQueueLimit; }
    int CountSurplusOutbound();
    size_t CountNodes(NumConnections flags);
    bool DisconnectById(NodeId id);
    bool DisconnectByName(const std::string& name);
    bool DisconnectSubnet(const CSubNet& subnet);
    bool DisconnectAddress(const CNetAddr& addr);
    bool AddAddresses(const std::vector<CAddress>& addrs, const CAddress& source, int64_t time_penalty);
    CSipHasher KeyedHasher(uint64_t purpose) const;
    uint64_t KeyedNetGroup(const CNetAddr& addr) const;

    /** The address manager; its operations take its own lock. */
    CAddrMan m_addr_manager;

    // Added nodes and the address-request cache.
    bool AddManualNode(const std::string& entry);
    bool RemoveManualNode(const std::string& entry);
    std::vector<AddedNodeStatus> AddedNodeReport();
    /** One snapshot per listed node, in list order, taken under the node-list lock. */
    void SnapshotNodes(std::vector<CNodeSnapshot>& out);
    std::vector<CAddress> CollectAddresses(size_t max_addresses, size_t max_pct);
    std::vector<CAddress> AddressesForRequestor(CNode& requestor, size_t max_addresses, size_t max_pct);

    // Bandwidth and upload target.
    void AddBytesReceived(uint64_t bytes);
    void AddBytesSent(uint64_t bytes);
    uint64_t BytesReceivedTotal();
    uint64_t BytesSentTotal();
    uint64_t OutboundLimitBytes();
    uint64_t OutboundTimeframe();
    void SetUploadTarget(uint64_t bytes);
    void SetUploadCycle(uint64_t seconds);
    uint64_t TimeLeftInCycle();
    uint64_t OutboundBytesLeft();
    bool OutboundLimitReached(bool historical);

    // Node lookups: pointers are valid while cs_peers or a reference is held.
    CNode* FindByName(const std::string& name);
    CNode* FindByIp(const CNetAddr& addr);
    CNode* FindByService(const CService& addr);
    CNode* FindInSubnet(const CSubNet& subnet);
    bool HasPeerAt(const CAddress& addr);
    std::vector<CAddress> BlockRelayPeerAddrs();

    /** Writes queued data of a node; cs_sendQueue must be held. Bytes written. */
    size_t SocketSendData(CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(pnode->cs_sendQueue);

private:
    friend class ConnmanInspector; // tests

    void ApplyOptions(const Options& options);
    NodeId NextNodeId() { return nNextNodeId.fetch_add(1, std::memory_order_relaxed); }
    /** Interruptible pause of the network threads; false when interrupted. */
    bool NetSleep(int64_t millis);

    // Thread bodies.
    void SocketThreadMain();
    void DnsSeedThreadMain();
    void AddedNodesThreadMain();
    void OpenConnectionsThreadMain(std::vector<std::string> connect_only);
    void MessageThreadMain();

    // The socket thread.
    void ReportConnectionCount();
    void DropDisconnectedNodes();
    void DeleteNode(CNode* pnode);
    void ServiceSockets();
    bool BuildInterestSets(std::set<SOCKET>& recv, std::set<SOCKET>& send, std::set<SOCKET>& error);
#ifdef WIN32
    void WaitSocketsSelect(std::set<SOCKET>& recv, std::set<SOCKET>& send, std::set<SOCKET>& error);
#else
    void WaitSocketsPoll(std::set<SOCKET>& recv, std::set<SOCKET>& send, std::set<SOCKET>& error);
#endif
    void CheckInactivity(CNode* pnode);
    /** Whether the node stayed silent or stalled too long at the given clocks (logs the reason). */
    bool InactivityCheck(const CNode& node, int64_t now_seconds, int64_t mock_now_micros) const;
    void AcceptInbound(const ListeningSocket& listener);
    bool EvictInboundForNew();

    // Outbound.
    CNode* ConnectNode(CAddress addr, const char* dest, bool count_failure, ConnectionType conn_type);
    void OpenQueuedAddrFetch();
    void QueryDnsSeeds(std::vector<std::string> seeds);
    std::vector<CAddress> FixedSeedAddresses() const;
    /** The kind of automatic connection a pass opens, or none; anchor_mode tells an anchor attempt. */
    std::optional<ConnectionType> ChooseOutboundType(int full_relay_count, int block_relay_count, int64_t now_micros,
                                                     int64_t& next_feeler, bool& anchor_mode);
    /** The address an automatic connection of the type goes to, or none; tries counts the attempts. */
    std::optional<CAddress> SelectOutboundAddress(ConnectionType conn_type, bool anchor_mode,
                                                  const std::set<std::vector<unsigned char>>& connected_groups,
                                                  int& tries);

    // Settings: the options last applied (nMaxFullRelayOut at most nMaxPeers). Of those, the start
    // height, upload target and cycle and manual nodes are start values: the running ones follow.
    Options m_options;
    int nMaxOutboundTotal{0};
    std::atomic<int> nChainHeight{0};
    RecursiveMutex cs_manualNodes;
    std::vector<std::string> vManualNodes GUARDED_BY(cs_manualNodes);

    // Byte accounting.
    RecursiveMutex cs_recvTotals;
    uint64_t nTotalRecv GUARDED_BY(cs_recvTotals){0};
    RecursiveMutex cs_sendTotals;
    uint64_t nTotalSent GUARDED_BY(cs_sendTotals){0};
    uint64_t nCycleBytesSent GUARDED_BY(cs_sendTotals){0};
    uint64_t nCycleStart GUARDED_BY(cs_sendTotals){0};
    uint64_t nUploadTargetBytes GUARDED_BY(cs_sendTotals){0};
    uint64_t nUploadCycleSecs GUARDED_BY(cs_sendTotals){0};

    // Nodes.
    RecursiveMutex cs_peers;
    std::vector<CNode*> vPeers GUARDED_BY(cs_peers);
    std::list<CNode*> lDisconnected;
    std::atomic<NodeId> nNextNodeId{0};
    unsigned int nReportedCount{0};

    // Addresses.
    std::vector<CAddress> vAnchors;
    RecursiveMutex cs_addrFetch;
    std::deque<std::string> dqAddrFetch GUARDED_BY(cs_addrFetch);
    std::map<uint64_t, CachedAddrAnswer> mapAddrAnswerCache;
    std::vector<ListeningSocket> m_listen_sockets;
    //! Listeners left out of the poll after accept(2) failed, until the time given (socket thread only).
    std::map<SOCKET, std::chrono::steady_clock::time_point> m_accept_paused_until;

    // Keys.
    const uint64_t nSipKey0;
    const uint64_t nSipKey1;

    // Run state.
    std::atomic<bool> m_network_active{true};
    bool fAddrFilesLoaded{false};
    std::unique_ptr<CCountingSemaphore> semOutboundSlots;
    std::unique_ptr<CCountingSemaphore> semManualSlots;
    std::atomic<bool> fStopMessageThread{false};
    Mutex cs_messageWake;
    std::condition_variable_any cvMessageWake;
    bool fMessageWake GUARDED_BY(cs_messageWake){false};
    CSleepInterrupter m_net_interrupt;
    std::thread thrNet;
    std::thread thrDnsSeed;
    std::thread thrAddCon;
    std::thread thrOpenCon;
    std::thread thrMsgHand;
    std::atomic<bool> fWantExtraOutbound{false};
    std::atomic<int64_t> m_next_inbound_announce{0};

    /** The pause of the network threads; tests replace it to run without waiting. */
    std::function<bool(int64_t millis)> m_net_sleep;
    /** Outbound-thread state: the fixed seeds were added (once per process). */
    static std::atomic<bool> s_fixed_seeds_added;
};

#endif // VORN_NET_H
