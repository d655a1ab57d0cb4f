#include <net_processing.h>

#include <arith_uint256.h>
#include <banman.h>
#include <blockencodings.h>
#include <chain.h>
#include <chainparams.h>
#include <policy/feerate.h>
#include <policy/fees.h>
#include <policy/policy.h>
#include <hash.h>
#include <logging.h>
#include <merkleblock.h>
#include <net_filter_serving.h>
#include <net_mweb_serving.h>
#include <netbase.h>
#include <node/blockmanager.h>
#include <node/blockstorage.h>
#include <pow.h>
#include <primitives/block.h>
#include <random.h>
#include <scheduler.h>
#include <streams.h>
#include <timedata.h>
#include <txmempool.h>
#include <txorphanpool.h>
#include <util/strencodings.h>
#include <util/system.h>
#include <util/time.h>
#include <validation.h>
#include <validation_mempool.h>
#include <version.h>

#include <algorithm>
#include <deque>
#include <list>
#include <map>
#include <typeinfo>

std::atomic<int> g_drop_messages_test{DEFAULT_DROP_MESSAGES_TEST};

namespace {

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

/** The final alert: length 92, alert record, length 70, signature. */
constexpr const char* FINAL_ALERT_HEX =
    "5c01000000ffffffffffffff7fffffffffffffff7fffffff7ffeffff7f0000000000ffffff7f00ffffff7f002f555247"
    "454e543a20416c657274206b657920636f6d70726f6d697365642c207570677261646520726571756972656400463044"
    "02201aa5697a2eba50e9369ca75916d4f0d483d4bac5636c7cbf983724dbd38d8aed0220111a1f3ac46b4b69646dcd43"
    "194f7f6a765d1f65c9e3cfe63804c3d24b96623d";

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

std::map<NodeId, NodeState> g_node_states GUARDED_BY(g_chain_mutex);
Mutex g_peers_mutex;
std::map<NodeId, PeerRef> g_peers GUARDED_BY(g_peers_mutex);
std::map<uint256, std::pair<NodeId, std::list<QueuedBlock>::iterator>> mapBlocksInFlight GUARDED_BY(g_chain_mutex);
int nHeaderSyncPeers GUARDED_BY(g_chain_mutex) = 0;
int nPreferredDownload GUARDED_BY(g_chain_mutex) = 0;
int nPeersWithValidatedDownloads GUARDED_BY(g_chain_mutex) = 0;
int g_outbound_peers_with_protect_from_disconnect GUARDED_BY(g_chain_mutex) = 0;
int g_wtxid_relay_peers GUARDED_BY(g_chain_mutex) = 0;
std::atomic<int64_t> g_last_tip_update_time{0};
std::map<uint256, std::pair<NodeId, bool>> g_block_source GUARDED_BY(g_chain_mutex);
std::list<NodeId> g_hb_cmpct_peers GUARDED_BY(g_chain_mutex);
int g_highest_fast_announce GUARDED_BY(g_chain_mutex) = 0;

Mutex g_recent_block_mutex;
uint256 g_recent_block_hash GUARDED_BY(g_recent_block_mutex);
std::shared_ptr<const CBlock> g_recent_block GUARDED_BY(g_recent_block_mutex);
std::shared_ptr<const CBlockHeaderAndShortTxIDs> g_recent_cmpct_block GUARDED_BY(g_recent_block_mutex);
bool g_recent_block_witness GUARDED_BY(g_recent_block_mutex){false};
bool g_recent_block_mweb GUARDED_BY(g_recent_block_mutex){false};

std::unique_ptr<CGenerationalBloomFilter> recentRejects GUARDED_BY(g_chain_mutex);
Mutex g_recently_confirmed_mutex;
std::unique_ptr<CGenerationalBloomFilter> g_recently_confirmed GUARDED_BY(g_recently_confirmed_mutex);

/** Transactions announced recently, by txid and witness id (filled by the transaction relay). */
std::map<uint256, CTransactionRef> g_relay_tx_cache GUARDED_BY(g_chain_mutex);
/** Expiry (microseconds) of the relay cache entries, oldest first. */
std::deque<std::pair<int64_t, std::map<uint256, CTransactionRef>::iterator>> g_relay_tx_expiry GUARDED_BY(g_chain_mutex);
/** The tip for which recentRejects holds. */
uint256 g_recent_rejects_tip GUARDED_BY(g_chain_mutex);

NodeState* GetNodeState(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    auto it = g_node_states.find(id);
    return it == g_node_states.end() ? nullptr : &it->second;
}

PeerRef FindPeer(NodeId id)
{
    LOCK(g_peers_mutex);
    auto it = g_peers.find(id);
    return it == g_peers.end() ? nullptr : it->second;
}

bool PeerKnowsHeader(const NodeState& state, const CBlockIndex* pindex)
{
    if (state.m_best_known_block && pindex == state.m_best_known_block->GetAncestor(pindex->nHeight)) return true;
    if (state.m_best_header_sent && pindex == state.m_best_header_sent->GetAncestor(pindex->nHeight)) return true;
    return false;
}

bool IsImporting() { return fImporting || fReindexRunning; }

bool InIbd() { return ChainstateActive().InInitialDownload(); }

int CmpctVersionOf(const NodeState& state) { return state.m_cmpct_mweb ? 3 : state.m_cmpct_witness ? 2 : 1; }

template <typename... Args>
CSerializedMessage MakeMessage(int version, const char* type, Args&&... args)
{
    CSerializedMessage msg;
    msg.m_message_type = type;
    CVectorWriter(STREAM_TYPE_NETWORK, version, msg.m_payload, 0, std::forward<Args>(args)...);
    return msg;
}

void ProcessBlockAvailability(NodeId id) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    if (!state->m_last_unknown_block.IsNull()) {
        const CBlockIndex* pindex = FindBlockIndex(state->m_last_unknown_block);
        if (pindex && pindex->nChainWork > 0) {
            if (!state->m_best_known_block || pindex->nChainWork >= state->m_best_known_block->nChainWork) {
                state->m_best_known_block = pindex;
            }
            state->m_last_unknown_block.SetNull();
        }
    }
}

void UpdateBlockAvailability(NodeId id, const uint256& hash) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    ProcessBlockAvailability(id);
    const CBlockIndex* pindex = FindBlockIndex(hash);
    if (pindex && pindex->nChainWork > 0) {
        if (!state->m_best_known_block || pindex->nChainWork >= state->m_best_known_block->nChainWork) {
            state->m_best_known_block = pindex;
        }
    } else {
        state->m_last_unknown_block = hash;
    }
}

bool MarkBlockAsReceived(const uint256& hash, std::optional<NodeId> from = std::nullopt) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    auto it = mapBlocksInFlight.find(hash);
    if (it == mapBlocksInFlight.end()) return false;
    if (from && it->second.first != *from) return true;
    NodeState* state = GetNodeState(it->second.first);
    Assert(state != nullptr);
    auto list_it = it->second.second;
    state->m_in_flight_validated -= list_it->validated_headers ? 1 : 0;
    if (state->m_in_flight_validated == 0 && list_it->validated_headers) nPeersWithValidatedDownloads--;
    if (state->m_blocks_in_flight.begin() == list_it) {
        state->m_downloading_since = std::max(state->m_downloading_since, GetMockableMicros());
    }
    state->m_blocks_in_flight.erase(list_it);
    state->m_in_flight_count--;
    state->m_stalling_since = 0;
    mapBlocksInFlight.erase(it);
    return true;
}

bool MarkBlockAsInFlight(CTxMemPool& pool, NodeId id, const uint256& hash, const CBlockIndex* pindex,
                         std::list<QueuedBlock>::iterator** slot = nullptr) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    auto it = mapBlocksInFlight.find(hash);
    if (it != mapBlocksInFlight.end() && it->second.first == id) {
        if (slot) *slot = &it->second.second;
        return false;
    }
    MarkBlockAsReceived(hash);
    auto list_it = state->m_blocks_in_flight.insert(
        state->m_blocks_in_flight.end(),
        QueuedBlock{hash, pindex, pindex != nullptr,
                    slot ? std::make_unique<PartiallyDownloadedBlock>(&pool) : nullptr});
    state->m_in_flight_count++;
    state->m_in_flight_validated += list_it->validated_headers ? 1 : 0;
    if (state->m_in_flight_count == 1) state->m_downloading_since = GetMockableMicros();
    if (state->m_in_flight_validated == 1 && list_it->validated_headers) nPeersWithValidatedDownloads++;
    auto inserted = mapBlocksInFlight.emplace(hash, std::make_pair(id, list_it)).first;
    if (slot) *slot = &inserted->second.second;
    return true;
}

void FindNextBlocksToDownload(NodeId id, unsigned int count, std::vector<const CBlockIndex*>& blocks, NodeId& staller,
                              const Consensus::Params& consensus) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    if (count == 0) return;
    blocks.reserve(blocks.size() + count);
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    ProcessBlockAvailability(id);

    const CIndexChain& active = ChainActive();
    if (!state->m_best_known_block || state->m_best_known_block->nChainWork < active.Tip()->nChainWork ||
        state->m_best_known_block->nChainWork < nMinimumChainWork) {
        return;
    }
    if (!state->m_last_common_block) {
        state->m_last_common_block = active[std::min(state->m_best_known_block->nHeight, active.Height())];
    }
    state->m_last_common_block = LastCommonAncestor(state->m_last_common_block, state->m_best_known_block);
    if (state->m_last_common_block == state->m_best_known_block) return;

    std::vector<const CBlockIndex*> to_fetch;
    const CBlockIndex* pindex_walk = state->m_last_common_block;
    const int window_end = state->m_last_common_block->nHeight + BLOCK_DOWNLOAD_WINDOW;
    const int max_height = std::min<int>(state->m_best_known_block->nHeight, window_end + 1);
    NodeId waiting_for = -1;
    while (pindex_walk->nHeight < max_height) {
        const int to_take = std::min<int>(max_height - pindex_walk->nHeight,
                                          std::max<int>(int(count) - int(blocks.size()), 128));
        to_fetch.resize(to_take);
        pindex_walk = state->m_best_known_block->GetAncestor(pindex_walk->nHeight + to_take);
        to_fetch[to_take - 1] = pindex_walk;
        for (int i = to_take - 1; i > 0; i--) to_fetch[i - 1] = to_fetch[i]->pprev;

        for (const CBlockIndex* pindex : to_fetch) {
            if (!pindex->IsValid(BLOCK_VALID_LINKED)) return;
            if (!state->m_has_witness && IsWitnessActiveAfter(pindex->pprev, consensus)) return;
            if (!state->m_has_mweb && IsMwebActiveAfter(pindex->pprev, consensus)) return;
            if ((pindex->nStatus & BLOCK_HAVE_DATA) || active.Contains(pindex)) {
                if (pindex->HaveTxsDownloaded()) state->m_last_common_block = pindex;
            } else if (mapBlocksInFlight.count(pindex->GetBlockHash()) == 0) {
                if (pindex->nHeight > window_end) {
                    if (blocks.empty() && waiting_for != id) staller = waiting_for;
                    return;
                }
                blocks.push_back(pindex);
                if (blocks.size() == count) return;
            } else if (waiting_for == -1) {
                waiting_for = mapBlocksInFlight[pindex->GetBlockHash()].first;
            }
        }
    }
}

void MaybeSetPeerAsAnnouncingHeaderAndIDs(NodeId nodeid, CConnman& connman) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    NodeState* state = GetNodeState(nodeid);
    if (!state || !state->m_cmpct_version_ok || !state->m_provides_header_and_ids) return;
    for (auto it = g_hb_cmpct_peers.begin(); it != g_hb_cmpct_peers.end(); ++it) {
        if (*it == nodeid) {
            g_hb_cmpct_peers.erase(it);
            g_hb_cmpct_peers.push_back(nodeid);
            return;
        }
    }
    connman.ForPeer(nodeid, [&connman](CNode* pfrom) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        const NodeState* new_state = GetNodeState(pfrom->nNodeId);
        const uint64_t version = new_state ? CmpctVersionOf(*new_state) : 1;
        if (g_hb_cmpct_peers.size() >= 3) {
            // The demoted peer gets "sendcmpct" 0 with its own version: a message of another
            // version would be ignored and leave it in high-bandwidth mode.
            connman.ForPeer(g_hb_cmpct_peers.front(), [&connman](CNode* pnode_stop) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
                const NodeState* stop_state = GetNodeState(pnode_stop->nNodeId);
                const uint64_t stop_version = stop_state ? CmpctVersionOf(*stop_state) : 1;
                connman.QueueMessage(pnode_stop, MakeMessage(pnode_stop->nCommonVersion, NetMsgType::SENDCMPCT, false, stop_version));
                return true;
            });
            g_hb_cmpct_peers.pop_front();
        }
        connman.QueueMessage(pfrom, MakeMessage(pfrom->nCommonVersion, NetMsgType::SENDCMPCT, true, version));
        g_hb_cmpct_peers.push_back(pfrom->nNodeId);
        return true;
    });
}

bool IsFetchCandidate(const CNode& node, const NodeState& state) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    return state.m_preferred_download ||
           (nPreferredDownload == 0 && !node.fLightClient && !node.IsAddrFetch());
}

/** Serialization flags of a block or compact block for a peer's compact settings. */
int CmpctFlags(const NodeState& state)
{
    int flags = 0;
    if (!state.m_cmpct_mweb) flags |= SERIALIZE_WITHOUT_MWEB;
    if (!state.m_cmpct_witness) flags |= SERIALIZE_WITHOUT_WITNESS;
    return flags;
}

/** Best-chain activation with the most recent block; a failure is only logged. */
void ActivateWithRecentBlock(const CChainParams& chainparams)
{
    std::shared_ptr<const CBlock> recent;
    {
        LOCK(g_recent_block_mutex);
        recent = g_recent_block;
    }
    BlockValidationState state;
    if (!ActivateBestChainOnActive(state, chainparams, recent)) {
        LogCategoryFormatted(RADuz::NET, "failed to activate chain (%s)\n", state.ToString());
    }
}

/** Reads the locator and stop hash of "getblocks"/"getheaders"; false (peer marked) when the locator is too long. */
bool ReadLocatorRequest(CNode& pfrom, CDataStream& vRecv, const char* type, CBlockLocator& locator, uint256& stop)
{
    vRecv >> locator >> stop;
    if (locator.vHave.size() <= MAX_LOCATOR_SZ) return true;
    LogCategoryFormatted(RADuz::NET, "%s locator size %lld > %d, disconnect peer=%d\n", type, locator.vHave.size(),
                         MAX_LOCATOR_SZ, pfrom.nNodeId);
    pfrom.fMarkedForDisconnect = true;
    return false;
}

void ActivateChainForRequest(const CChainParams& chainparams, const CInv& inv)
{
    bool need_activate = false;
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* pindex = FindBlockIndex(inv.hash);
        if (pindex && pindex->HaveTxsDownloaded() && !(pindex->nStatus & BLOCK_FAILED_MASK) &&
            pindex->IsValid(BLOCK_VALID_LINKED) && (pindex->nStatus & BLOCK_VALID_MASK) <= BLOCK_VALID_CHAIN_RULES) {
            need_activate = true;
        }
    }
    if (need_activate) ActivateWithRecentBlock(chainparams);
}

} // namespace

std::vector<unsigned char> FinalAlertPayload() { return DecodeHexString(FINAL_ALERT_HEX); }

bool TipAllowsDirectFetch(const Consensus::Params& consensus)
{
    AssertLockHeld(g_chain_mutex);
    const CBlockIndex* tip = ChainActive().Tip();
    return tip && tip->GetBlockTime() > NetworkAdjustedTime() - consensus.nTargetSpacing * 20;
}

uint32_t InvFlagsForPeer(NodeId id, ServiceFlags our_services) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    const NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    if (!(our_services & NODE_WITNESS) || !state->m_has_witness) return 0;
    if ((our_services & NODE_MWEB) && state->m_has_mweb) return MSG_WITNESS_FLAG | MSG_MWEB_FLAG;
    return MSG_WITNESS_FLAG;
}

bool MayServeBlock(const CBlockIndex* pindex, const Consensus::Params& consensus)
{
    AssertLockHeld(g_chain_mutex);
    if (ChainActive().Contains(pindex)) return true;
    if ((pindex->nStatus & BLOCK_FAILED_MASK) || (pindex->nStatus & BLOCK_VALID_MASK) < BLOCK_VALID_CONNECTED) return false;
    return g_best_header != nullptr && g_best_header->GetBlockTime() - pindex->GetBlockTime() < STALE_BLOCK_SERVE_AGE &&
           WorkToEquivalentTime(*g_best_header, *pindex, *g_best_header, consensus) < STALE_BLOCK_SERVE_AGE;
}

PeerManager::PeerManager(const CChainParams& chainparams, CConnman& connman, BanMan* banman, CScheduler* scheduler,
                         ChainstateManager& chainman, CTxMemPool& pool)
    : m_chainparams(chainparams), m_connman(connman), m_banman(banman), m_chainman(chainman), m_mempool(pool)
{
    {
        // The module-wide tables start empty with their peer manager.
        LOCK(g_chain_mutex);
        recentRejects = std::make_unique<CGenerationalBloomFilter>(120000, 0.000001);
        g_block_source.clear();
        g_hb_cmpct_peers.clear();
        g_highest_fast_announce = 0;
        g_relay_tx_cache.clear();
        g_relay_tx_expiry.clear();
        g_recent_rejects_tip.SetNull();
    }
    ClearOrphanPool();
    {
        LOCK(g_recent_block_mutex);
        g_recent_block_hash.SetNull();
        g_recent_block.reset();
        g_recent_cmpct_block.reset();
        g_recent_block_witness = false;
        g_recent_block_mweb = false;
    }
    {
        LOCK(g_recently_confirmed_mutex);
        g_recently_confirmed = std::make_unique<CGenerationalBloomFilter>(48000, 0.000001);
    }
    g_drop_messages_test = int(g_option_manager.ReadIntOption("-dropmessagestest", DEFAULT_DROP_MESSAGES_TEST));
    if (scheduler) {
        scheduler->scheduleEvery([this] { StaleTipAndEvictionCheck(); }, std::chrono::milliseconds(EXTRA_PEER_CHECK_INTERVAL_MS));
        const auto delta = std::chrono::milliseconds(10 * 60 * 1000 + FastRandomContext().randrange(300000));
        scheduler->ScheduleAfter([this, scheduler] { ReattemptInitialBroadcast(*scheduler); }, delta);
    }
}

PeerManager::~PeerManager() { ClearOrphanPool(); }

std::unique_ptr<PeerManager> PeerManager::Create(CConnman& connman, BanMan* banman, CScheduler* scheduler,
                                                 ChainstateManager& chainman, CTxMemPool& pool)
{
    return std::make_unique<PeerManager>(Params(), connman, banman, scheduler, chainman, pool);
}

template <typename... Args>
void PeerManager::Push(CNode& node, int flags, const char* type, Args&&... args)
{
    m_connman.QueueMessage(&node, MakeMessage(node.nCommonVersion | flags, type, std::forward<Args>(args)...));
}

std::optional<int> PeerManager::MisbehaviourScore(NodeId id) const
{
    PeerRef peer = FindPeer(id);
    if (!peer) return std::nullopt;
    LOCK(peer->m_misbehaviour_mutex);
    return peer->m_misbehaviour_score;
}

// ----- node lifecycle -----

void PeerManager::InitializeNode(CNode* pnode)
{
    const NodeId id = pnode->nNodeId;
    {
        LOCK(g_chain_mutex);
        g_node_states.emplace(std::piecewise_construct, std::forward_as_tuple(id),
                              std::forward_as_tuple(CService(pnode->addrRemote), pnode->IsInbound(), pnode->IsManual()));
        Assert(m_txrequest.Count(id) == 0);
    }
    {
        PeerRef peer = std::make_shared<Peer>(id);
        LOCK(g_peers_mutex);
        g_peers.emplace(id, std::move(peer));
    }
    if (!pnode->IsInbound()) SendVersionMessage(*pnode, GetTime());
}

void PeerManager::FinalizeNode(const CNode& node, bool& update_connection_time)
{
    const NodeId id = node.nNodeId;
    update_connection_time = false;
    LOCK(g_chain_mutex);
    PeerRef peer = FindPeer(id);
    Assert(peer != nullptr);
    const int score = WITH_LOCK(peer->m_misbehaviour_mutex, return peer->m_misbehaviour_score);
    {
        LOCK(g_peers_mutex);
        g_peers.erase(id);
    }
    NodeState* state = GetNodeState(id);
    Assert(state != nullptr);
    if (state->m_sync_started) nHeaderSyncPeers--;
    if (score == 0 && state->m_currently_connected && !node.IsBlockRelayOnly()) update_connection_time = true;
    for (const QueuedBlock& entry : state->m_blocks_in_flight) mapBlocksInFlight.erase(entry.hash);
    EraseOrphansOfPeer(id);
    m_txrequest.DropPeer(id);
    nPreferredDownload -= state->m_preferred_download;
    nPeersWithValidatedDownloads -= (state->m_in_flight_validated != 0);
    Assert(nPeersWithValidatedDownloads >= 0);
    g_outbound_peers_with_protect_from_disconnect -= state->m_chain_sync.m_protected;
    Assert(g_outbound_peers_with_protect_from_disconnect >= 0);
    g_wtxid_relay_peers -= state->m_relays_wtxid;
    Assert(g_wtxid_relay_peers >= 0);
    g_node_states.erase(id);
    if (g_node_states.empty()) {
        Assert(mapBlocksInFlight.empty());
        Assert(nPreferredDownload == 0);
        Assert(nPeersWithValidatedDownloads == 0);
        Assert(g_outbound_peers_with_protect_from_disconnect == 0);
        Assert(g_wtxid_relay_peers == 0);
        Assert(m_txrequest.Size() == 0);
    }
    LogCategoryFormatted(RADuz::NET, "Cleared nodestate for peer=%d\n", id);
}

// ----- version message and message loop -----

void PeerManager::SendVersionMessage(CNode& pnode, int64_t now_seconds)
{
    const ServiceFlags services = pnode.nServicesOffered;
    const uint64_t nonce = pnode.nVersionNonce;
    const int start_height = pnode.nOurStartHeight;
    const NodeId id = pnode.nNodeId;
    const CAddress addr = pnode.addrRemote;

    const CAddress addr_you = addr.IsPubliclyRoutable() && !IsProxyAddress(addr) && addr.IsAddrV1Compatible()
                                  ? addr
                                  : CAddress(CService(), addr.nServices);
    const CAddress addr_me(CService(), services);
    const bool relay = g_relay_transactions && pnode.m_txrelay != nullptr;

    m_connman.QueueMessage(&pnode, MakeMessage(HANDSHAKE_SER_VERSION, NetMsgType::VERSION, PROTOCOL_VERSION, uint64_t(services),
                                               now_seconds, addr_you, addr_me, nonce, g_sub_version, start_height, relay));
    if (IsLogCategoryOn(RADuz::NET)) {
        if (g_option_manager.ReadBoolOption("-logips", false)) {
            LogFormatted("send version message: version %d, blocks=%d, us=%s, them=%s, peer=%d\n", PROTOCOL_VERSION,
                         start_height, addr_me.AsString(), addr_you.AsString(), id);
        } else {
            LogFormatted("send version message: version %d, blocks=%d, us=%s, peer=%d\n", PROTOCOL_VERSION, start_height,
                         addr_me.AsString(), id);
        }
    }
}

bool PeerManager::ProcessMessages(CNode* pfrom, std::atomic<bool>& interrupt)
{
    PeerRef peer = FindPeer(pfrom->nNodeId);
    if (!peer) return false;
    {
        LOCK(peer->m_getdata_mutex);
        if (!peer->m_getdata_queue.empty()) ProcessGetDataQueue(*pfrom, interrupt);
    }
    {
        LOCK2(g_chain_mutex, g_orphan_mutex);
        if (!peer->m_orphan_work.empty()) ProcessOrphanTx(peer->m_orphan_work);
    }
    if (pfrom->fMarkedForDisconnect) return false;
    {
        LOCK(peer->m_getdata_mutex);
        if (!peer->m_getdata_queue.empty()) return true;
    }
    {
        LOCK(g_orphan_mutex);
        if (!peer->m_orphan_work.empty()) return true;
    }
    if (pfrom->fSendPaused) return false;

    std::list<CNetMessage> taken;
    bool more_work = false;
    {
        LOCK(pfrom->cs_processQueue);
        if (pfrom->vProcessQueue.empty()) return false;
        taken.splice(taken.begin(), pfrom->vProcessQueue, pfrom->vProcessQueue.begin());
        pfrom->nProcessQueueBytes -= taken.front().m_wire_size;
        pfrom->fRecvPaused = pfrom->nProcessQueueBytes > m_connman.RecvFloodLimit();
        more_work = !pfrom->vProcessQueue.empty();
    }
    CNetMessage& msg = taken.front();
    msg.m_payload.SetVersion(pfrom->nCommonVersion);
    try {
        ProcessMessage(*pfrom, msg.m_message_type, msg.m_payload, msg.m_receive_time, interrupt);
        if (interrupt) return false;
        LOCK(peer->m_getdata_mutex);
        if (!peer->m_getdata_queue.empty()) more_work = true;
    } catch (const std::exception& e) {
        LogCategoryFormatted(RADuz::NET, "%s(%s, %u bytes): Exception '%s' (%s) caught\n", "ProcessMessages",
                             FilterSafeChars(msg.m_message_type), msg.m_payload_size, e.what(), typeid(e).name());
    } catch (...) {
        LogCategoryFormatted(RADuz::NET, "%s(%s, %u bytes): Unknown exception caught\n", "ProcessMessages",
                             FilterSafeChars(msg.m_message_type), msg.m_payload_size);
    }
    return more_work;
}

// ----- misbehaviour -----

void PeerManager::Misbehaving(NodeId id, int howmuch, const std::string& message)
{
    assert(howmuch > 0);
    PeerRef peer = FindPeer(id);
    if (!peer) return;
    LOCK(peer->m_misbehaviour_mutex);
    const int old_score = peer->m_misbehaviour_score;
    peer->m_misbehaviour_score += howmuch;
    const std::string suffix = message.empty() ? "" : (": " + message);
    if (old_score < DISCOURAGEMENT_THRESHOLD && peer->m_misbehaviour_score >= DISCOURAGEMENT_THRESHOLD) {
        LogCategoryFormatted(RADuz::NET, "Misbehaving: peer=%d (%d -> %d) DISCOURAGE THRESHOLD EXCEEDED%s\n", id, old_score,
                             peer->m_misbehaviour_score, suffix);
        peer->m_discourage_pending = true;
    } else {
        LogCategoryFormatted(RADuz::NET, "Misbehaving: peer=%d (%d -> %d)%s\n", id, old_score, peer->m_misbehaviour_score,
                             suffix);
    }
}

bool PeerManager::ApplyPendingDiscouragement(CNode& pnode)
{
    PeerRef peer = FindPeer(pnode.nNodeId);
    if (!peer) return false;
    {
        LOCK(peer->m_misbehaviour_mutex);
        if (!peer->m_discourage_pending) return false;
        peer->m_discourage_pending = false;
    }
    if (NetPermissionSet::HasFlag(pnode.m_permissions, NetPermissionFlag::NoBan)) {
        LogFormatted("Warning: not punishing noban peer %d!\n", pnode.nNodeId);
        return false;
    }
    if (pnode.IsManual()) {
        LogFormatted("Warning: not punishing manually connected peer %d!\n", pnode.nNodeId);
        return false;
    }
    if (pnode.addrRemote.IsLoopback()) {
        LogFormatted("Warning: disconnecting but not discouraging local peer %d!\n", pnode.nNodeId);
        pnode.fMarkedForDisconnect = true;
        return true;
    }
    LogFormatted("Disconnecting and discouraging peer %d!\n", pnode.nNodeId);
    if (m_banman) m_banman->MarkDiscouraged(pnode.addrRemote);
    m_connman.DisconnectAddress(pnode.addrRemote);
    return true;
}

bool PeerManager::PunishForInvalidBlock(NodeId id, const BlockValidationState& state, bool via_compact_block,
                                        const std::string& message)
{
    int score = 0;
    switch (state.GetResult()) {
    case BlockValidationResult::BLOCK_CONSENSUS_RULE:
    case BlockValidationResult::BLOCK_CONTENT_MISMATCH:
        if (!via_compact_block) score = 100;
        break;
    case BlockValidationResult::BLOCK_KNOWN_INVALID: {
        LOCK(g_chain_mutex);
        const NodeState* node_state = GetNodeState(id);
        if (!via_compact_block && node_state && !node_state->m_is_inbound && !node_state->m_is_manual) score = 100;
        break;
    }
    case BlockValidationResult::BLOCK_HEADER_INVALID:
    case BlockValidationResult::BLOCK_PARENT_INVALID:
    case BlockValidationResult::BLOCK_BELOW_CHECKPOINT:
        score = 100;
        break;
    case BlockValidationResult::BLOCK_PARENT_MISSING:
        score = 10;
        break;
    default:
        break;
    }
    if (score > 0) {
        Misbehaving(id, score, message);
        return true;
    }
    if (!message.empty()) LogCategoryFormatted(RADuz::NET, "peer=%d: %s\n", id, message);
    return false;
}

bool PeerManager::PunishForInvalidTx(NodeId id, const TxValidationState& state, const std::string& message)
{
    if (state.GetResult() == TxValidationResult::TX_CONSENSUS) {
        Misbehaving(id, 100, message);
        return true;
    }
    if (!message.empty()) LogCategoryFormatted(RADuz::NET, "peer=%d: %s\n", id, message);
    return false;
}

// ----- chain events -----

void PeerManager::UpdatedBlockTip(const CBlockIndex* pindexNew, const CBlockIndex* pindexFork, bool fInitialDownload)
{
    m_connman.SetChainHeight(pindexNew->nHeight);
    SetServicesAfterIbd(!fInitialDownload);
    if (fInitialDownload) return;
    std::vector<uint256> hashes;
    for (const CBlockIndex* walk = pindexNew; walk != pindexFork && walk; walk = walk->pprev) {
        hashes.push_back(walk->GetBlockHash());
        if (hashes.size() == MAX_BLOCKS_TO_ANNOUNCE) break;
    }
    const int height = pindexNew->nHeight;
    m_connman.ForEachPeer([&](CNode* pnode) {
        LOCK(pnode->cs_announce);
        const int start = pnode->nPeerStartHeight;
        const int threshold = start != -1 ? start - 2000 : 0;
        if (height > threshold) {
            for (auto it = hashes.rbegin(); it != hashes.rend(); ++it) pnode->vBlockHeaderAnnounce.push_back(*it);
        }
    });
    m_connman.WakeMessageThread();
}

void PeerManager::BlockConnected(const std::shared_ptr<const CBlock>& block, const CBlockIndex*)
{
    {
        LOCK(g_orphan_mutex);
        EraseOrphansForBlock(*block);
        g_last_tip_update_time = GetTime();
    }
    {
        LOCK(g_recently_confirmed_mutex);
        for (const CTransactionRef& tx : block->vtx) {
            g_recently_confirmed->InsertBytes(tx->GetHash());
            if (tx->GetWitnessTxid() != tx->GetHash()) g_recently_confirmed->InsertBytes(tx->GetWitnessTxid());
        }
    }
    LOCK(g_chain_mutex);
    for (const CTransactionRef& tx : block->vtx) {
        m_txrequest.DropTxHash(tx->GetHash());
        m_txrequest.DropTxHash(tx->GetWitnessTxid());
    }
}

void PeerManager::BlockDisconnected(const std::shared_ptr<const CBlock>&, const CBlockIndex*)
{
    LOCK(g_recently_confirmed_mutex);
    g_recently_confirmed->Reset();
}

void PeerManager::BlockChecked(const CBlock& block, const BlockValidationState& state)
{
    LOCK(g_chain_mutex);
    const uint256 hash = block.GetHash();
    auto it = g_block_source.find(hash);
    if (state.IsInvalid()) {
        if (it != g_block_source.end() && GetNodeState(it->second.first)) {
            PunishForInvalidBlock(it->second.first, state, !it->second.second);
        }
    } else if (state.IsValid() && !InIbd() && mapBlocksInFlight.count(hash) == mapBlocksInFlight.size()) {
        if (it != g_block_source.end()) MaybeSetPeerAsAnnouncingHeaderAndIDs(it->second.first, m_connman);
    }
    if (it != g_block_source.end()) g_block_source.erase(it);
}

void PeerManager::NewPoWValidBlock(const CBlockIndex* pindex, const std::shared_ptr<const CBlock>& pblock)
{
    auto cmpct = std::make_shared<const CBlockHeaderAndShortTxIDs>(*pblock, true);
    LOCK(g_chain_mutex);
    if (pindex->nHeight <= g_highest_fast_announce) return;
    g_highest_fast_announce = pindex->nHeight;
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const bool witness_active = IsWitnessActiveAfter(pindex->pprev, consensus);
    const bool mweb_active = IsMwebActiveAfter(pindex->pprev, consensus);
    const uint256 hash = pblock->GetHash();
    {
        LOCK(g_recent_block_mutex);
        g_recent_block_hash = hash;
        g_recent_block = pblock;
        g_recent_cmpct_block = cmpct;
        g_recent_block_witness = witness_active;
        g_recent_block_mweb = mweb_active;
    }
    m_connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        if (pnode->nCommonVersion < 70015 || pnode->fMarkedForDisconnect) return;
        ProcessBlockAvailability(pnode->nNodeId);
        NodeState& state = *GetNodeState(pnode->nNodeId);
        if (state.m_prefers_header_and_ids && (!witness_active || state.m_cmpct_witness) &&
            (!mweb_active || state.m_cmpct_mweb) && !PeerKnowsHeader(state, pindex) &&
            PeerKnowsHeader(state, pindex->pprev)) {
            LogCategoryFormatted(RADuz::NET, "%s sending header-and-ids %s to peer=%d\n", "PeerManager::NewPoWValidBlock",
                                 hash.ToText(), pnode->nNodeId);
            m_connman.QueueMessage(pnode, MakeMessage(PROTOCOL_VERSION | CmpctFlags(state), NetMsgType::CMPCTBLOCK, *cmpct));
            state.m_best_header_sent = pindex;
        }
    });
}

// ----- message handling -----

void PeerManager::SendGetHeaders(CNode& pfrom, const CBlockIndex* pindex, const uint256& stop)
{
    AssertLockHeld(g_chain_mutex);
    Push(pfrom, 0, NetMsgType::GETHEADERS, ChainActive().BuildLocator(pindex), stop);
}

void PeerManager::ProcessMessage(CNode& pfrom, const std::string& msg_type, CDataStream& vRecv, int64_t receive_time,
                                 const std::atomic<bool>& interrupt)
{
    LogCategoryFormatted(RADuz::NET, "received: %s (%u bytes) peer=%d\n", FilterSafeChars(msg_type), vRecv.size(),
                         pfrom.nNodeId);
    const int drop = g_drop_messages_test;
    if (drop >= 1 && FastRandomContext().randrange(drop) == 0) {
        LogFormatted("dropmessagestest DROPPING RECV MESSAGE\n");
        return;
    }
    PeerRef peer = FindPeer(pfrom.nNodeId);
    if (!peer) return;
    const Consensus::Params& consensus = m_chainparams.GetConsensus();

    if (msg_type == NetMsgType::VERSION) {
        if (pfrom.nPeerVersion != 0) {
            Misbehaving(pfrom.nNodeId, 1, "redundant version message");
            return;
        }
        int32_t version;
        uint64_t services_raw;
        int64_t time;
        CAddress addr_me;
        vRecv >> version >> services_raw >> time >> addr_me;
        const ServiceFlags services = ServiceFlags(services_raw);
        if (!pfrom.IsInbound()) {
            m_connman.m_addr_manager.UpdateServices(pfrom.addrRemote, services);
        }
        if (pfrom.ExpectServicesFromConn() && !HasAllDesirableServices(services)) {
            LogCategoryFormatted(RADuz::NET,
                                 "peer=%d does not offer the expected services (%08x offered, %08x expected); disconnecting\n",
                                 pfrom.nNodeId, services, DesirableServices(services));
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        if (version < MIN_PEER_PROTO_VERSION) {
            LogCategoryFormatted(RADuz::NET, "peer=%d using obsolete version %i; disconnecting\n", pfrom.nNodeId, version);
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        uint64_t nonce = 1;
        std::string clean_agent;
        int32_t start_height = -1;
        bool relay = true;
        if (!vRecv.empty()) {
            CAddress addr_from;
            vRecv >> addr_from >> nonce;
        }
        if (!vRecv.empty()) {
            std::string agent;
            vRecv >> LIMITED_STRING(agent, 256);
            clean_agent = FilterSafeChars(agent);
        }
        if (!vRecv.empty()) vRecv >> start_height;
        if (!vRecv.empty()) {
            uint8_t relay_byte;
            vRecv >> relay_byte;
            relay = relay_byte != 0;
        }
        if (pfrom.IsInbound() && !m_connman.NonceIsFresh(nonce)) {
            LogFormatted("connected to self at %s, disconnecting\n", pfrom.addrRemote.AsString());
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        if (pfrom.IsInbound()) {
            if (addr_me.IsPubliclyRoutable()) MarkLocalSeen(addr_me);
            SendVersionMessage(pfrom, NetworkAdjustedTime());
        }
        const int common = std::min(int(version), PROTOCOL_VERSION);
        pfrom.nCommonVersion = common;
        pfrom.nPeerVersion = version;
        if (version >= WTXID_RELAY_VERSION) {
            Push(pfrom, 0, NetMsgType::WTXIDRELAY);
            Push(pfrom, 0, NetMsgType::SENDADDRV2);
        }
        Push(pfrom, 0, NetMsgType::VERACK);

        pfrom.nPeerServices = services;
        pfrom.SetLocalAddrAsSeen(addr_me);
        {
            LOCK(pfrom.cs_userAgent);
            pfrom.strCleanUserAgent = clean_agent;
        }
        pfrom.nPeerStartHeight = start_height;
        pfrom.fLightClient = (services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) == 0;
        pfrom.fLimitedServing = (services & (NODE_NETWORK | NODE_NETWORK_LIMITED)) == NODE_NETWORK_LIMITED;
        if (pfrom.m_txrelay) {
            LOCK(pfrom.m_txrelay->cs_bloom);
            pfrom.m_txrelay->fRelayTransactions = relay;
        }
        if (services & NODE_WITNESS) {
            LOCK(g_chain_mutex);
            NodeState* state = GetNodeState(pfrom.nNodeId);
            state->m_has_witness = true;
            if (services & NODE_MWEB) state->m_has_mweb = true;
        }
        {
            LOCK(g_chain_mutex);
            NodeState* state = GetNodeState(pfrom.nNodeId);
            nPreferredDownload -= state->m_preferred_download;
            state->m_preferred_download =
                (!pfrom.IsInbound() || NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::NoBan)) &&
                !pfrom.IsAddrFetch() && !pfrom.fLightClient;
            nPreferredDownload += state->m_preferred_download;
        }
        if (!pfrom.IsInbound() && !pfrom.IsBlockRelayOnly()) {
            if (g_listen && !InIbd()) {
                CAddress addr = LocalAddressFor(pfrom.addrRemote, pfrom.nServicesOffered);
                FastRandomContext rng;
                if (addr.IsPubliclyRoutable()) {
                    LogCategoryFormatted(RADuz::NET, "ProcessMessages: advertising address %s\n", addr.AsString());
                    pfrom.PushAddress(addr, rng);
                } else if (PeerSeenAddrUsable(pfrom)) {
                    addr.SetIP(addr_me);
                    LogCategoryFormatted(RADuz::NET, "ProcessMessages: advertising address %s\n", addr.AsString());
                    pfrom.PushAddress(addr, rng);
                }
            }
            Push(pfrom, 0, NetMsgType::GETADDR);
            pfrom.fAwaitingAddrReply = true;
            peer->m_addr_token_bucket += 1000.0;
        }
        if (!pfrom.IsInbound()) m_connman.m_addr_manager.Promote(pfrom.addrRemote, true, NetworkAdjustedTime());

        const bool logips = g_option_manager.ReadBoolOption("-logips", false);
        LogCategoryFormatted(RADuz::NET, "receive version message: %s: version %d, blocks=%d, us=%s, peer=%d%s\n",
                             clean_agent, version, start_height, addr_me.AsString(), pfrom.nNodeId,
                             logips ? (", peeraddr=" + pfrom.addrRemote.AsString()) : std::string());
        const int64_t offset = std::max<int64_t>(time, 0) - GetTime();
        pfrom.nClockOffset = offset;
        AddTimeSample(pfrom.addrRemote, offset);
        if (version <= FINAL_ALERT_VERSION) {
            CSerializedMessage alert;
            alert.m_message_type = "alert";
            alert.m_payload = FinalAlertPayload();
            m_connman.QueueMessage(&pfrom, std::move(alert));
        }
        if (pfrom.IsFeeler()) pfrom.fMarkedForDisconnect = true;
        return;
    }

    if (pfrom.nPeerVersion == 0) {
        Misbehaving(pfrom.nNodeId, 1, "non-version message before version handshake");
        return;
    }

    if (msg_type == NetMsgType::VERACK) {
        if (pfrom.fHandshakeDone) return;
        if (!pfrom.IsInbound()) {
            {
                LOCK(g_chain_mutex);
                GetNodeState(pfrom.nNodeId)->m_currently_connected = true;
            }
            const bool logips = g_option_manager.ReadBoolOption("-logips", false);
            LogFormatted("New outbound peer connected: version: %d, blocks=%d, peer=%d%s (%s)\n", pfrom.nPeerVersion.load(),
                         pfrom.nPeerStartHeight.load(), pfrom.nNodeId,
                         logips ? strprintf(", peeraddr=%s", pfrom.addrRemote.AsString()) : std::string(),
                         pfrom.m_txrelay ? "full-relay" : "block-relay");
        }
        if (pfrom.nCommonVersion >= SENDHEADERS_VERSION) Push(pfrom, 0, NetMsgType::SENDHEADERS);
        if (pfrom.nCommonVersion >= SHORT_IDS_BLOCKS_VERSION) {
            if (pfrom.nServicesOffered & NODE_MWEB) Push(pfrom, 0, NetMsgType::SENDCMPCT, false, uint64_t(3));
            if (pfrom.nServicesOffered & NODE_WITNESS) Push(pfrom, 0, NetMsgType::SENDCMPCT, false, uint64_t(2));
            Push(pfrom, 0, NetMsgType::SENDCMPCT, false, uint64_t(1));
        }
        pfrom.fHandshakeDone = true;
        return;
    }

    if (msg_type == NetMsgType::WTXIDRELAY) {
        if (pfrom.fHandshakeDone) {
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        if (pfrom.nCommonVersion >= WTXID_RELAY_VERSION) {
            LOCK(g_chain_mutex);
            NodeState* state = GetNodeState(pfrom.nNodeId);
            if (!state->m_relays_wtxid) {
                state->m_relays_wtxid = true;
                g_wtxid_relay_peers++;
            }
        }
        return;
    }

    if (msg_type == NetMsgType::SENDADDRV2) {
        if (pfrom.fHandshakeDone) {
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        pfrom.fWantsAddrV2 = true;
        return;
    }

    if (!pfrom.fHandshakeDone) {
        LogCategoryFormatted(RADuz::NET, "Unsupported message \"%s\" prior to verack from peer=%d\n", FilterSafeChars(msg_type),
                             pfrom.nNodeId);
        return;
    }

    if (msg_type == NetMsgType::SENDHEADERS) {
        LOCK(g_chain_mutex);
        GetNodeState(pfrom.nNodeId)->m_prefers_headers = true;
        return;
    }

    if (msg_type == NetMsgType::SENDCMPCT) {
        bool announce = false;
        uint64_t version = 0;
        vRecv >> announce >> version;
        const ServiceFlags ours = pfrom.nServicesOffered;
        const bool usable = version == 1 || (version == 2 && (ours & NODE_WITNESS)) || (version == 3 && (ours & NODE_MWEB));
        if (!usable) return;
        LOCK(g_chain_mutex);
        NodeState* state = GetNodeState(pfrom.nNodeId);
        if (!state->m_provides_header_and_ids) {
            state->m_provides_header_and_ids = true;
            state->m_cmpct_witness = version > 1;
            state->m_cmpct_mweb = version > 2;
        }
        if (state->m_cmpct_witness == (version > 1) && state->m_cmpct_mweb == (version > 2)) {
            state->m_prefers_header_and_ids = announce;
        }
        if (!state->m_cmpct_version_ok) {
            if (ours & NODE_MWEB) {
                state->m_cmpct_version_ok = version == 3;
            } else if (ours & NODE_WITNESS) {
                state->m_cmpct_version_ok = version == 2;
            } else {
                state->m_cmpct_version_ok = version == 1;
            }
        }
        return;
    }

    if (msg_type == NetMsgType::INV) {
        std::vector<CInv> inv;
        vRecv >> inv;
        if (inv.size() > MAX_INV_SZ) {
            Misbehaving(pfrom.nNodeId, 20, strprintf("inv message size = %u", inv.size()));
            return;
        }
        const bool reject_tx = (!g_relay_transactions || !pfrom.m_txrelay) &&
                               !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Relay);
        LOCK(g_chain_mutex);
        const bool relays_wtxid = GetNodeState(pfrom.nNodeId)->m_relays_wtxid;
        const int64_t now = GetMockableMicros();
        const uint256* best_block = nullptr;
        for (const CInv& entry : inv) {
            if (interrupt) return;
            if (relays_wtxid ? entry.type == MSG_TX : entry.type == MSG_WTX) continue;
            if (entry.type == MSG_BLOCK) {
                const bool have = FindBlockIndex(entry.hash) != nullptr;
                LogCategoryFormatted(RADuz::NET, "got inv: %s  %s peer=%d\n", entry.AsString(), have ? "have" : "new",
                                     pfrom.nNodeId);
                UpdateBlockAvailability(pfrom.nNodeId, entry.hash);
                if (!have && !IsImporting() && !mapBlocksInFlight.count(entry.hash)) best_block = &entry.hash;
            } else if (entry.IsGenTxMsg()) {
                const GenTxid gtxid = ToGenTxid(entry);
                const bool have = AlreadyHaveTx(gtxid, m_mempool);
                LogCategoryFormatted(RADuz::NET, "got inv: %s  %s peer=%d\n", entry.AsString(), have ? "have" : "new",
                                     pfrom.nNodeId);
                pfrom.MarkInventoryKnown(entry.hash);
                if (reject_tx) {
                    LogCategoryFormatted(RADuz::NET, "transaction (%s) inv sent in violation of protocol, disconnecting peer=%d\n",
                                         entry.hash.ToText(), pfrom.nNodeId);
                    pfrom.fMarkedForDisconnect = true;
                    return;
                }
                if (!have && !InIbd()) TrackTxAnnouncement(pfrom, gtxid, now);
            } else {
                LogCategoryFormatted(RADuz::NET, "Unknown inv type \"%s\" received from peer=%d\n", entry.AsString(),
                                     pfrom.nNodeId);
            }
        }
        if (best_block) {
            SendGetHeaders(pfrom, g_best_header, *best_block);
            LogCategoryFormatted(RADuz::NET, "getheaders (%d) %s to peer=%d\n", g_best_header->nHeight, best_block->ToText(),
                                 pfrom.nNodeId);
        }
        return;
    }

    if (msg_type == NetMsgType::GETDATA) {
        std::vector<CInv> inv;
        vRecv >> inv;
        if (inv.size() > MAX_INV_SZ) {
            Misbehaving(pfrom.nNodeId, 20, strprintf("getdata message size = %u", inv.size()));
            return;
        }
        LogCategoryFormatted(RADuz::NET, "received getdata (%u invsz) peer=%d\n", inv.size(), pfrom.nNodeId);
        if (!inv.empty()) {
            LogCategoryFormatted(RADuz::NET, "received getdata for: %s peer=%d\n", inv[0].AsString(), pfrom.nNodeId);
        }
        LOCK(peer->m_getdata_mutex);
        peer->m_getdata_queue.insert(peer->m_getdata_queue.end(), inv.begin(), inv.end());
        ProcessGetDataQueue(pfrom, interrupt);
        return;
    }

    if (msg_type == NetMsgType::GETBLOCKS) {
        CBlockLocator locator;
        uint256 stop;
        if (!ReadLocatorRequest(pfrom, vRecv, "getblocks", locator, stop)) return;
        ActivateWithRecentBlock(m_chainparams);
        LOCK(g_chain_mutex);
        const CIndexChain& active = ChainActive();
        const CBlockIndex* pindex = FindForkByLocator(active, locator);
        if (pindex) pindex = active.Next(pindex);
        int limit = MAX_GETBLOCKS_RESULTS;
        LogCategoryFormatted(RADuz::NET, "getblocks %d to %s limit %d from peer=%d\n", pindex ? pindex->nHeight : -1,
                             stop.IsNull() ? "end" : stop.ToText(), limit, pfrom.nNodeId);
        const int prune_depth = int(MIN_BLOCKS_TO_KEEP) - int(RELAY_WINDOW / consensus.nTargetSpacing);
        for (; pindex; pindex = active.Next(pindex)) {
            if (pindex->GetBlockHash() == stop) {
                LogCategoryFormatted(RADuz::NET, "  getblocks stopping at %d %s\n", pindex->nHeight, pindex->GetBlockHash().ToText());
                break;
            }
            if (fPruneMode && (!(pindex->nStatus & BLOCK_HAVE_DATA) || pindex->nHeight <= active.Tip()->nHeight - prune_depth)) {
                LogCategoryFormatted(RADuz::NET, " getblocks stopping, pruned or too old block at %d %s\n", pindex->nHeight,
                                     pindex->GetBlockHash().ToText());
                break;
            }
            WITH_LOCK(pfrom.cs_announce, pfrom.vBlockInvQueue.push_back(pindex->GetBlockHash()));
            if (--limit <= 0) {
                LogCategoryFormatted(RADuz::NET, "  getblocks stopping at limit %d %s\n", pindex->nHeight,
                                     pindex->GetBlockHash().ToText());
                pfrom.hashGetBlocksContinue = pindex->GetBlockHash();
                break;
            }
        }
        return;
    }

    if (msg_type == NetMsgType::GETBLOCKTXN) {
        HandleGetBlockTxn(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::GETHEADERS) {
        CBlockLocator locator;
        uint256 stop;
        if (!ReadLocatorRequest(pfrom, vRecv, "getheaders", locator, stop)) return;
        LOCK(g_chain_mutex);
        if (InIbd() && !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Download)) {
            LogCategoryFormatted(RADuz::NET, "Ignoring getheaders from peer=%d because node is in initial block download\n",
                                 pfrom.nNodeId);
            return;
        }
        const CIndexChain& active = ChainActive();
        const CBlockIndex* pindex = nullptr;
        if (locator.IsNull()) {
            pindex = FindBlockIndex(stop);
            if (!pindex) return;
            if (!MayServeBlock(pindex, consensus)) {
                LogCategoryFormatted(RADuz::NET,
                                     "%s: ignoring request from peer=%i for old block header that isn't in the main chain\n",
                                     "ProcessMessage", pfrom.nNodeId);
                return;
            }
        } else {
            pindex = FindForkByLocator(active, locator);
            if (pindex) pindex = active.Next(pindex);
        }
        LogCategoryFormatted(RADuz::NET, "getheaders %d to %s from peer=%d\n", pindex ? pindex->nHeight : -1,
                             stop.IsNull() ? "end" : stop.ToText(), pfrom.nNodeId);
        std::vector<CBlock> headers;
        const CBlockIndex* last = nullptr;
        for (; pindex; pindex = active.Next(pindex)) {
            headers.push_back(pindex->GetBlockHeader());
            last = pindex;
            if (headers.size() >= MAX_HEADERS_RESULTS || pindex->GetBlockHash() == stop) break;
        }
        NodeState* state = GetNodeState(pfrom.nNodeId);
        state->m_best_header_sent = (last && pindex) ? last : active.Tip();
        Push(pfrom, 0, NetMsgType::HEADERS, headers);
        return;
    }

    if (msg_type == NetMsgType::TX) {
        HandleTx(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::MEMPOOL) {
        HandleMempoolRequest(pfrom);
        return;
    }

    if (msg_type == NetMsgType::CMPCTBLOCK) {
        HandleCompactBlock(pfrom, vRecv, receive_time, interrupt);
        return;
    }

    if (msg_type == NetMsgType::BLOCKTXN) {
        HandleBlockTxn(pfrom, vRecv);
        return;
    }

    if (msg_type == NetMsgType::HEADERS) {
        if (IsImporting()) {
            LogCategoryFormatted(RADuz::NET, "Unexpected headers message received from peer %d\n", pfrom.nNodeId);
            return;
        }
        const uint64_t count = ReadCompactSize(vRecv);
        if (count > MAX_HEADERS_RESULTS) {
            Misbehaving(pfrom.nNodeId, 20, strprintf("headers message size = %u", count));
            return;
        }
        std::vector<CBlockHeader> headers(count);
        for (CBlockHeader& header : headers) {
            vRecv >> header;
            ReadCompactSize(vRecv);
        }
        ProcessHeadersMessage(pfrom, headers, false);
        return;
    }

    if (msg_type == NetMsgType::BLOCK) {
        if (IsImporting()) {
            LogCategoryFormatted(RADuz::NET, "Unexpected block message received from peer %d\n", pfrom.nNodeId);
            return;
        }
        auto block = std::make_shared<CBlock>();
        vRecv >> *block;
        const uint256 hash = block->GetHash();
        LogCategoryFormatted(RADuz::NET, "received block %s peer=%d\n", hash.ToText(), pfrom.nNodeId);
        bool force = false;
        {
            LOCK(g_chain_mutex);
            force = MarkBlockAsReceived(hash, pfrom.nNodeId);
            g_block_source.emplace(hash, std::make_pair(pfrom.nNodeId, true));
        }
        ProcessBlockFromPeer(pfrom, block, force);
        return;
    }

    if (msg_type == NetMsgType::ADDR || msg_type == NetMsgType::ADDRV2) {
        HandleAddr(pfrom, msg_type, vRecv, interrupt);
        return;
    }

    if (msg_type == NetMsgType::GETADDR) {
        HandleGetAddr(pfrom);
        return;
    }

    if (msg_type == NetMsgType::GETCFILTERS) {
        ServeCFilters(pfrom, vRecv, m_chainparams, m_connman);
        return;
    }
    if (msg_type == NetMsgType::GETCFHEADERS) {
        ServeCFHeaders(pfrom, vRecv, m_chainparams, m_connman);
        return;
    }
    if (msg_type == NetMsgType::GETCFCHECKPT) {
        ServeCFCheckpt(pfrom, vRecv, m_chainparams, m_connman);
        return;
    }
    if (msg_type == NetMsgType::GETMWEBUTXOS) {
        GetMwebUtxosRequest req;
        vRecv >> req;
        ProcessGetMwebUtxos(pfrom, m_chainman, m_chainparams, m_connman, req);
        return;
    }

    if (msg_type == NetMsgType::PING) {
        if (pfrom.nCommonVersion > BIP0031_VERSION) {
            uint64_t nonce = 0;
            vRecv >> nonce;
            Push(pfrom, 0, NetMsgType::PONG, nonce);
        }
        return;
    }

    if (msg_type == NetMsgType::PONG) {
        const size_t avail = vRecv.size();
        bool finished = false;
        std::string problem;
        uint64_t nonce = 0;
        if (avail < sizeof(nonce)) {
            problem = "Short payload";
            finished = true;
        } else {
            vRecv >> nonce;
            if (pfrom.nPingNonce == 0) {
                problem = "Unsolicited pong without ping";
            } else if (nonce == pfrom.nPingNonce) {
                finished = true;
                const int64_t rtt = receive_time - pfrom.m_ping_sent_at;
                if (rtt < 0) {
                    problem = "Timing mishap";
                } else {
                    pfrom.nLastPingUsec = rtt;
                    pfrom.nBestPingUsec = std::min(pfrom.nBestPingUsec.load(), rtt);
                }
            } else if (nonce == 0) {
                problem = "Nonce zero";
                finished = true;
            } else {
                problem = "Nonce mismatch";
            }
        }
        if (!problem.empty()) {
            LogCategoryFormatted(RADuz::NET, "pong peer=%d: %s, %x expected, %x received, %u bytes\n", pfrom.nNodeId, problem,
                                 pfrom.nPingNonce.load(), nonce, avail);
        }
        if (finished) pfrom.nPingNonce = 0;
        return;
    }

    if (msg_type == NetMsgType::FILTERLOAD) {
        if (!(pfrom.nServicesOffered & NODE_BLOOM)) {
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        CPeerBloomFilter filter;
        vRecv >> filter;
        if (!filter.IsWithinSizeLimits()) {
            Misbehaving(pfrom.nNodeId, 100, "too-large bloom filter");
        } else if (pfrom.m_txrelay) {
            LOCK(pfrom.m_txrelay->cs_bloom);
            pfrom.m_txrelay->pBloomFilter = std::make_unique<CPeerBloomFilter>(filter);
            pfrom.m_txrelay->fRelayTransactions = true;
        }
        return;
    }

    if (msg_type == NetMsgType::FILTERADD) {
        if (!(pfrom.nServicesOffered & NODE_BLOOM)) {
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        std::vector<unsigned char> data;
        vRecv >> data;
        bool bad = false;
        if (data.size() > MAX_FILTERADD_SIZE) {
            bad = true;
        } else if (pfrom.m_txrelay) {
            LOCK(pfrom.m_txrelay->cs_bloom);
            if (pfrom.m_txrelay->pBloomFilter) {
                pfrom.m_txrelay->pBloomFilter->InsertBytes(data);
            } else {
                bad = true;
            }
        }
        if (bad) Misbehaving(pfrom.nNodeId, 100, "bad filteradd message");
        return;
    }

    if (msg_type == NetMsgType::FILTERCLEAR) {
        if (!(pfrom.nServicesOffered & NODE_BLOOM)) {
            pfrom.fMarkedForDisconnect = true;
            return;
        }
        if (!pfrom.m_txrelay) return;
        LOCK(pfrom.m_txrelay->cs_bloom);
        pfrom.m_txrelay->pBloomFilter.reset();
        pfrom.m_txrelay->fRelayTransactions = true;
        return;
    }

    if (msg_type == NetMsgType::FEEFILTER) {
        CAmount fee = 0;
        vRecv >> fee;
        if (fee >= 0 && fee <= MAX_FEEFILTER) {
            if (pfrom.m_txrelay) {
                LOCK(pfrom.m_txrelay->cs_feerate);
                pfrom.m_txrelay->nPeerFeeFilter = fee;
            }
            LogCategoryFormatted(RADuz::NET, "received: feefilter of %s from peer=%d\n", CFeeRate(fee).ToFeeString(),
                                 pfrom.nNodeId);
        }
        return;
    }

    if (msg_type == NetMsgType::NOTFOUND) {
        std::vector<CInv> inv;
        vRecv >> inv;
        if (inv.size() <= MAX_NOTFOUND_SZ) {
            LOCK(g_chain_mutex);
            for (const CInv& entry : inv) {
                if (entry.IsGenTxMsg()) m_txrequest.NoteResponse(pfrom.nNodeId, entry.hash);
            }
        }
        return;
    }

    LogCategoryFormatted(RADuz::NET, "Unknown command \"%s\" from peer=%d\n", FilterSafeChars(msg_type), pfrom.nNodeId);
}

void PeerManager::ProcessBlockFromPeer(CNode& pfrom, const std::shared_ptr<const CBlock>& block, bool force)
{
    bool new_block = false;
    m_chainman.ProcessNewBlock(m_chainparams, block, force, &new_block);
    if (new_block) {
        pfrom.nLastNewBlockTime = GetTime();
    } else {
        LOCK(g_chain_mutex);
        g_block_source.erase(block->GetHash());
    }
}

// ----- header synchronisation -----

bool PeerManager::MaybeDirectFetch(CNode& pfrom, const CBlockIndex* pindexLast)
{
    AssertLockHeld(g_chain_mutex);
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const CIndexChain& active = ChainActive();
    NodeState* state = GetNodeState(pfrom.nNodeId);
    if (!TipAllowsDirectFetch(consensus) || !pindexLast->IsValid(BLOCK_VALID_LINKED) ||
        active.Tip()->nChainWork > pindexLast->nChainWork) {
        return false;
    }
    std::vector<const CBlockIndex*> to_fetch;
    const CBlockIndex* walk = pindexLast;
    while (walk && !active.Contains(walk) && to_fetch.size() <= size_t(MAX_BLOCKS_IN_TRANSIT_PER_PEER)) {
        if (!(walk->nStatus & BLOCK_HAVE_DATA) && !mapBlocksInFlight.count(walk->GetBlockHash()) &&
            (!IsWitnessActiveAfter(walk->pprev, consensus) || state->m_has_witness) &&
            (!IsMwebActiveAfter(walk->pprev, consensus) || state->m_has_mweb)) {
            to_fetch.push_back(walk);
        }
        walk = walk->pprev;
    }
    if (walk && !active.Contains(walk)) {
        LogCategoryFormatted(RADuz::NET, "Large reorg, won't direct fetch to %s (%d)\n", pindexLast->GetBlockHash().ToText(),
                             pindexLast->nHeight);
        return false;
    }
    std::vector<CInv> get_data;
    for (auto it = to_fetch.rbegin(); it != to_fetch.rend(); ++it) {
        if (state->m_in_flight_count >= MAX_BLOCKS_IN_TRANSIT_PER_PEER) break;
        const CBlockIndex* pindex = *it;
        get_data.emplace_back(MSG_BLOCK | InvFlagsForPeer(pfrom.nNodeId, pfrom.nServicesOffered), pindex->GetBlockHash());
        MarkBlockAsInFlight(m_mempool, pfrom.nNodeId, pindex->GetBlockHash(), pindex);
        LogCategoryFormatted(RADuz::NET, "Requesting block %s from  peer=%d\n", pindex->GetBlockHash().ToText(),
                             pfrom.nNodeId);
    }
    if (get_data.size() > 1) {
        LogCategoryFormatted(RADuz::NET, "Downloading blocks toward %s (%d) via headers direct fetch\n",
                             pindexLast->GetBlockHash().ToText(), pindexLast->nHeight);
    }
    if (get_data.size() == 1 && state->m_cmpct_version_ok && mapBlocksInFlight.size() == 1 &&
        pindexLast->pprev->IsValid(BLOCK_VALID_CHAIN_RULES)) {
        get_data[0] = CInv(MSG_CMPCT_BLOCK, get_data[0].hash);
    }
    if (!get_data.empty()) Push(pfrom, 0, NetMsgType::GETDATA, get_data);
    return !get_data.empty();
}

void PeerManager::ProcessHeadersMessage(CNode& pfrom, const std::vector<CBlockHeader>& headers, bool from_compact_block)
{
    if (headers.empty()) return;
    bool received_new_header = false;
    {
        LOCK(g_chain_mutex);
        NodeState* state = GetNodeState(pfrom.nNodeId);
        if (!state) return;
        if (!FindBlockIndex(headers[0].hashPrevBlock) && headers.size() < MAX_BLOCKS_TO_ANNOUNCE) {
            state->nUnconnectingHeaders++;
            SendGetHeaders(pfrom, g_best_header, uint256());
            LogCategoryFormatted(RADuz::NET,
                                 "received header %s: missing prev block %s, sending getheaders (%d) to end (peer=%d, "
                                 "nUnconnectingHeaders=%d)\n",
                                 headers[0].GetHash().ToText(), headers[0].hashPrevBlock.ToText(),
                                 g_best_header ? g_best_header->nHeight : -1, pfrom.nNodeId, state->nUnconnectingHeaders);
            UpdateBlockAvailability(pfrom.nNodeId, headers.back().GetHash());
            if (state->nUnconnectingHeaders % MAX_UNCONNECTING_HEADERS == 0) {
                Misbehaving(pfrom.nNodeId, 20, strprintf("%d non-connecting headers", state->nUnconnectingHeaders));
            }
            return;
        }
        uint256 prev_hash;
        for (const CBlockHeader& header : headers) {
            if (!prev_hash.IsNull() && header.hashPrevBlock != prev_hash) {
                Misbehaving(pfrom.nNodeId, 20, "non-continuous headers sequence");
                return;
            }
            prev_hash = header.GetHash();
        }
        received_new_header = FindBlockIndex(prev_hash) == nullptr;
    }

    BlockValidationState state;
    const CBlockIndex* pindexLast = nullptr;
    if (!m_chainman.AcceptHeaders(headers, state, m_chainparams, &pindexLast)) {
        if (state.IsInvalid()) {
            PunishForInvalidBlock(pfrom.nNodeId, state, from_compact_block, "invalid header received");
            return;
        }
    }
    if (!pindexLast) return;

    LOCK(g_chain_mutex);
    NodeState* node_state = GetNodeState(pfrom.nNodeId);
    if (!node_state) return;
    if (node_state->nUnconnectingHeaders > 0) {
        LogCategoryFormatted(RADuz::NET, "peer=%d: resetting nUnconnectingHeaders (%d -> 0)\n", pfrom.nNodeId,
                             node_state->nUnconnectingHeaders);
    }
    node_state->nUnconnectingHeaders = 0;
    UpdateBlockAvailability(pfrom.nNodeId, pindexLast->GetBlockHash());
    const CIndexChain& active = ChainActive();
    if (received_new_header && pindexLast->nChainWork > active.Tip()->nChainWork) node_state->m_last_block_time = GetTime();

    if (headers.size() == MAX_HEADERS_RESULTS) {
        LogCategoryFormatted(RADuz::NET, "more getheaders (%d) to end to peer=%d (startheight:%d)\n", pindexLast->nHeight,
                             pfrom.nNodeId, pfrom.nPeerStartHeight.load());
        SendGetHeaders(pfrom, pindexLast, uint256());
    }

    MaybeDirectFetch(pfrom, pindexLast);

    if (InIbd() && headers.size() != MAX_HEADERS_RESULTS && node_state->m_best_known_block &&
        node_state->m_best_known_block->nChainWork < nMinimumChainWork &&
        (pfrom.IsFullRelayOutbound() || pfrom.IsBlockRelayOnly())) {
        LogFormatted("Disconnecting outbound peer %d -- headers chain has insufficient work\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
    }
    if (!pfrom.fMarkedForDisconnect && pfrom.IsFullRelayOutbound() && node_state->m_best_known_block &&
        g_outbound_peers_with_protect_from_disconnect < MAX_OUTBOUND_PEERS_TO_PROTECT_FROM_DISCONNECT &&
        node_state->m_best_known_block->nChainWork >= active.Tip()->nChainWork && !node_state->m_chain_sync.m_protected) {
        LogCategoryFormatted(RADuz::NET, "Protecting outbound peer=%d from eviction\n", pfrom.nNodeId);
        g_outbound_peers_with_protect_from_disconnect++;
        node_state->m_chain_sync.m_protected = true;
    }
}

// ----- compact-block messages -----

void PeerManager::HandleGetBlockTxn(CNode& pfrom, CDataStream& vRecv)
{
    BlockTxnRequest req;
    vRecv >> req;
    std::shared_ptr<const CBlock> recent;
    {
        LOCK(g_recent_block_mutex);
        if (g_recent_block_hash == req.blockhash) recent = g_recent_block;
    }
    if (recent) {
        ServeBlockTransactions(pfrom, *recent, req);
        return;
    }
    uint32_t type = MSG_BLOCK;
    {
        LOCK(g_chain_mutex);
        const CBlockIndex* pindex = FindBlockIndex(req.blockhash);
        if (!pindex || !(pindex->nStatus & BLOCK_HAVE_DATA)) {
            LogCategoryFormatted(RADuz::NET, "Peer %d sent us a getblocktxn for a block we don't have\n", pfrom.nNodeId);
            return;
        }
        if (pindex->nHeight >= ChainActive().Height() - MAX_BLOCKTXN_DEPTH) {
            CBlock block;
            if (!ReadBlockFromDisk(block, pindex, m_chainparams.GetConsensus())) {
                // The index says the block is stored; a failing read is a damaged block file.
                LogFormatted("ERROR: %s: cannot read block %s from disk for peer=%d\n", "ProcessMessage",
                             req.blockhash.ToText(), pfrom.nNodeId);
                return;
            }
            ServeBlockTransactions(pfrom, block, req);
            return;
        }
        const NodeState* state = GetNodeState(pfrom.nNodeId);
        if (state->m_cmpct_witness) type = MSG_WITNESS_BLOCK;
        if (state->m_cmpct_mweb) type = MSG_MWEB_BLOCK;
    }
    LogCategoryFormatted(RADuz::NET, "Peer %d sent us a getblocktxn for a block > %i deep\n", pfrom.nNodeId, MAX_BLOCKTXN_DEPTH);
    PeerRef peer = FindPeer(pfrom.nNodeId);
    if (!peer) return;
    LOCK(peer->m_getdata_mutex);
    peer->m_getdata_queue.emplace_back(type, req.blockhash);
}

void PeerManager::HandleCompactBlock(CNode& pfrom, CDataStream& vRecv, int64_t receive_time, const std::atomic<bool>& interrupt)
{
    if (IsImporting()) {
        LogCategoryFormatted(RADuz::NET, "Unexpected cmpctblock message received from peer %d\n", pfrom.nNodeId);
        return;
    }
    {
        LOCK(g_chain_mutex);
        if (!GetNodeState(pfrom.nNodeId)->m_cmpct_mweb) vRecv.SetVersion(vRecv.GetVersion() | SERIALIZE_WITHOUT_MWEB);
    }
    CBlockHeaderAndShortTxIDs cmpctblock;
    vRecv >> cmpctblock;
    const uint256 hash = cmpctblock.m_header.GetHash();
    bool received_new_header = false;
    {
        LOCK(g_chain_mutex);
        if (!FindBlockIndex(cmpctblock.m_header.hashPrevBlock)) {
            if (!InIbd()) SendGetHeaders(pfrom, g_best_header, uint256());
            return;
        }
        received_new_header = FindBlockIndex(hash) == nullptr;
    }
    const CBlockIndex* pindex = nullptr;
    BlockValidationState state;
    if (!m_chainman.AcceptHeaders({cmpctblock.m_header}, state, m_chainparams, &pindex)) {
        if (state.IsInvalid()) {
            PunishForInvalidBlock(pfrom.nNodeId, state, true, "invalid header via cmpctblock");
            return;
        }
    }
    if (!pindex) return;

    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    bool process_blocktxn = false;
    bool process_header = false;
    bool reconstructed = false;
    BlockTxnResponse empty_response;
    auto pblock = std::make_shared<CBlock>();
    {
        LOCK2(g_chain_mutex, g_orphan_mutex);
        NodeState* node_state = GetNodeState(pfrom.nNodeId);
        const CIndexChain& active = ChainActive();
        UpdateBlockAvailability(pfrom.nNodeId, hash);
        if (received_new_header && pindex->nChainWork > active.Tip()->nChainWork) node_state->m_last_block_time = GetTime();

        auto in_flight = mapBlocksInFlight.find(hash);
        const bool is_in_flight = in_flight != mapBlocksInFlight.end();
        const uint32_t fetch_type = MSG_BLOCK | InvFlagsForPeer(pfrom.nNodeId, pfrom.nServicesOffered);
        if (pindex->nStatus & BLOCK_HAVE_DATA) return;
        if (pindex->nChainWork <= active.Tip()->nChainWork || pindex->nTx != 0) {
            if (is_in_flight) Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(fetch_type, hash)});
            return;
        }
        if (!is_in_flight && !TipAllowsDirectFetch(consensus)) return;
        if (IsWitnessActiveAfter(pindex->pprev, consensus) && !node_state->m_cmpct_witness) return;
        if (IsMwebActiveAfter(pindex->pprev, consensus) && !node_state->m_cmpct_mweb) return;

        if (pindex->nHeight <= active.Height() + 2) {
            if ((!is_in_flight && node_state->m_in_flight_count < MAX_BLOCKS_IN_TRANSIT_PER_PEER) ||
                (is_in_flight && in_flight->second.first == pfrom.nNodeId)) {
                std::list<QueuedBlock>::iterator* queued = nullptr;
                if (!MarkBlockAsInFlight(m_mempool, pfrom.nNodeId, hash, pindex, &queued)) {
                    if (!(*queued)->partial_block) {
                        (*queued)->partial_block = std::make_unique<PartiallyDownloadedBlock>(&m_mempool);
                    } else {
                        LogCategoryFormatted(RADuz::NET, "Peer sent us compact block we were already syncing!\n");
                        return;
                    }
                }
                PartiallyDownloadedBlock& partial = *(*queued)->partial_block;
                const ReconstructionResult status = partial.Prepare(cmpctblock, g_extra_txns);
                if (status == ReconstructionResult::INVALID) {
                    MarkBlockAsReceived(hash, pfrom.nNodeId);
                    Misbehaving(pfrom.nNodeId, 100, "invalid compact block");
                    return;
                } else if (status == ReconstructionResult::FAILED) {
                    Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(fetch_type, hash)});
                    return;
                }
                BlockTxnRequest req;
                req.blockhash = hash;
                for (size_t i = 0; i < cmpctblock.SlotCount(); i++) {
                    if (!partial.IsTxAvailable(i)) req.indexes.push_back(uint16_t(i));
                }
                if (req.indexes.empty()) {
                    empty_response.blockhash = hash;
                    process_blocktxn = true;
                } else {
                    Push(pfrom, 0, NetMsgType::GETBLOCKTXN, req);
                }
            } else {
                PartiallyDownloadedBlock temp(&m_mempool);
                if (temp.Prepare(cmpctblock, g_extra_txns) != ReconstructionResult::OK) return;
                if (temp.Assemble(*pblock, {}) == ReconstructionResult::OK) reconstructed = true;
            }
        } else {
            if (is_in_flight) {
                Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(fetch_type, hash)});
                return;
            }
            process_header = true;
        }
    }

    if (process_blocktxn) {
        CDataStream stream(STREAM_TYPE_NETWORK, pfrom.nCommonVersion);
        stream << empty_response;
        ProcessMessage(pfrom, NetMsgType::BLOCKTXN, stream, receive_time, interrupt);
        return;
    }
    if (process_header) {
        ProcessHeadersMessage(pfrom, {cmpctblock.m_header}, true);
        return;
    }
    if (reconstructed) {
        {
            LOCK(g_chain_mutex);
            g_block_source.emplace(hash, std::make_pair(pfrom.nNodeId, false));
        }
        ProcessBlockFromPeer(pfrom, pblock, true);
        LOCK(g_chain_mutex);
        if (pindex->IsValid(BLOCK_VALID_TRANSACTIONS)) MarkBlockAsReceived(hash);
    }
}

void PeerManager::HandleBlockTxn(CNode& pfrom, CDataStream& vRecv)
{
    if (IsImporting()) {
        LogCategoryFormatted(RADuz::NET, "Unexpected blocktxn message received from peer %d\n", pfrom.nNodeId);
        return;
    }
    BlockTxnResponse resp;
    vRecv >> resp;
    auto pblock = std::make_shared<CBlock>();
    {
        LOCK(g_chain_mutex);
        auto it = mapBlocksInFlight.find(resp.blockhash);
        if (it == mapBlocksInFlight.end() || !it->second.second->partial_block || it->second.first != pfrom.nNodeId) {
            LogCategoryFormatted(RADuz::NET, "Peer %d sent us block transactions for block we weren't expecting\n",
                                 pfrom.nNodeId);
            return;
        }
        PartiallyDownloadedBlock& partial = *it->second.second->partial_block;
        const ReconstructionResult status = partial.Assemble(*pblock, resp.txn);
        if (status == ReconstructionResult::INVALID) {
            MarkBlockAsReceived(resp.blockhash, pfrom.nNodeId);
            Misbehaving(pfrom.nNodeId, 100, "invalid compact block/non-matching block transactions");
            return;
        } else if (status == ReconstructionResult::FAILED) {
            const uint32_t type = MSG_BLOCK | InvFlagsForPeer(pfrom.nNodeId, pfrom.nServicesOffered);
            Push(pfrom, 0, NetMsgType::GETDATA, std::vector<CInv>{CInv(type, resp.blockhash)});
            return;
        }
        MarkBlockAsReceived(resp.blockhash, pfrom.nNodeId);
        g_block_source.emplace(resp.blockhash, std::make_pair(pfrom.nNodeId, false));
    }
    ProcessBlockFromPeer(pfrom, pblock, true);
}

// ----- serving -----

void PeerManager::ServeBlockTransactions(CNode& pfrom, const CBlock& block, const BlockTxnRequest& req)
{
    BlockTxnResponse resp;
    resp.blockhash = req.blockhash;
    resp.txn.resize(req.indexes.size());
    for (size_t i = 0; i < req.indexes.size(); i++) {
        if (req.indexes[i] >= block.vtx.size()) {
            Misbehaving(pfrom.nNodeId, 100, "getblocktxn with out-of-bounds tx indices");
            return;
        }
        resp.txn[i] = block.vtx[req.indexes[i]];
    }
    LOCK(g_chain_mutex);
    const NodeState* state = GetNodeState(pfrom.nNodeId);
    const int flags = state ? CmpctFlags(*state) : (SERIALIZE_WITHOUT_MWEB | SERIALIZE_WITHOUT_WITNESS);
    Push(pfrom, flags, NetMsgType::BLOCKTXN, resp);
}

void PeerManager::ProcessGetBlockData(CNode& pfrom, const CInv& inv)
{
    std::shared_ptr<const CBlock> recent_block;
    std::shared_ptr<const CBlockHeaderAndShortTxIDs> recent_cmpct;
    bool recent_witness = false;
    bool recent_mweb = false;
    {
        LOCK(g_recent_block_mutex);
        recent_block = g_recent_block;
        recent_cmpct = g_recent_cmpct_block;
        recent_witness = g_recent_block_witness;
        recent_mweb = g_recent_block_mweb;
    }
    ActivateChainForRequest(m_chainparams, inv);

    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    LOCK(g_chain_mutex);
    const CBlockIndex* pindex = FindBlockIndex(inv.hash);
    if (!pindex) return;
    if (!MayServeBlock(pindex, consensus)) {
        LogCategoryFormatted(RADuz::NET, "%s: ignoring request from peer=%i for old block that isn't in the main chain\n",
                             "ProcessGetBlockData", pfrom.nNodeId);
        return;
    }
    if (m_connman.OutboundLimitReached(true) &&
        ((g_best_header && g_best_header->GetBlockTime() - pindex->GetBlockTime() > HISTORICAL_BLOCK_AGE) ||
         inv.type == MSG_FILTERED_BLOCK) &&
        !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Download)) {
        LogCategoryFormatted(RADuz::NET, "historical block serving limit reached, disconnect peer=%d\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    const CIndexChain& active = ChainActive();
    if (!NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::NoBan) &&
        (pfrom.nServicesOffered & NODE_NETWORK_LIMITED) && !(pfrom.nServicesOffered & NODE_NETWORK) &&
        active.Tip()->nHeight - pindex->nHeight > LIMITED_SERVE_DEPTH) {
        LogCategoryFormatted(RADuz::NET, "Ignore block request below NODE_NETWORK_LIMITED threshold from peer=%d\n",
                             pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    if (!(pindex->nStatus & BLOCK_HAVE_DATA)) return;

    std::shared_ptr<const CBlock> pblock;
    if (recent_block && recent_block->GetHash() == pindex->GetBlockHash()) {
        pblock = recent_block;
    } else if (inv.type == MSG_MWEB_BLOCK) {
        std::vector<uint8_t> raw;
        if (!ReadRawBlockFromDisk(raw, pindex, m_chainparams.MessageStart())) {
            // A stored block that cannot be read is a damaged block file: the item is skipped, the node keeps serving.
            LogFormatted("ERROR: %s: cannot load block %s from disk for peer=%d\n", "ProcessGetBlockData",
                         pindex->GetBlockHash().ToText(), pfrom.nNodeId);
            return;
        }
        CSerializedMessage msg;
        msg.m_message_type = NetMsgType::BLOCK;
        msg.m_payload = std::move(raw);
        m_connman.QueueMessage(&pfrom, std::move(msg));
    } else {
        auto read = std::make_shared<CBlock>();
        if (!ReadBlockFromDisk(*read, pindex, consensus)) {
            LogFormatted("ERROR: %s: cannot load block %s from disk for peer=%d\n", "ProcessGetBlockData",
                         pindex->GetBlockHash().ToText(), pfrom.nNodeId);
            return;
        }
        pblock = read;
    }

    if (pblock) {
        const NodeState* state = GetNodeState(pfrom.nNodeId);
        switch (inv.type) {
        case MSG_BLOCK:
            Push(pfrom, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB, NetMsgType::BLOCK, *pblock);
            break;
        case MSG_WITNESS_BLOCK:
            Push(pfrom, SERIALIZE_WITHOUT_MWEB, NetMsgType::BLOCK, *pblock);
            break;
        case MSG_MWEB_BLOCK:
            Push(pfrom, 0, NetMsgType::BLOCK, *pblock);
            break;
        case MSG_MWEB_HEADER:
            if (auto mweb_header = BuildMwebHeaderReply(*pblock)) Push(pfrom, 0, NetMsgType::MWEBHEADER, *mweb_header);
            break;
        case MSG_FILTERED_BLOCK: {
            std::optional<CMerkleProofBlock> merkle_block;
            if (pfrom.m_txrelay) {
                LOCK(pfrom.m_txrelay->cs_bloom);
                if (pfrom.m_txrelay->pBloomFilter) merkle_block.emplace(*pblock, *pfrom.m_txrelay->pBloomFilter);
            }
            if (merkle_block) {
                Push(pfrom, 0, NetMsgType::MERKLEBLOCK, *merkle_block);
                for (const auto& [index, txid] : merkle_block->vFilterHits) {
                    (void)txid;
                    Push(pfrom, SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB, NetMsgType::TX, *pblock->vtx[index]);
                }
            }
            break;
        }
        case MSG_CMPCT_BLOCK: {
            const int flags = CmpctFlags(*state);
            if (TipAllowsDirectFetch(consensus) && pindex->nHeight >= active.Tip()->nHeight - MAX_CMPCT_SERVE_DEPTH) {
                if ((state->m_cmpct_witness || !recent_witness) && (state->m_cmpct_mweb || !recent_mweb) && recent_cmpct &&
                    recent_cmpct->m_header.GetHash() == inv.hash) {
                    Push(pfrom, flags, NetMsgType::CMPCTBLOCK, *recent_cmpct);
                } else {
                    Push(pfrom, flags, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(*pblock, state->m_cmpct_witness));
                }
            } else {
                Push(pfrom, flags, NetMsgType::BLOCK, *pblock);
            }
            break;
        }
        default:
            break;
        }
    }

    if (inv.hash == pfrom.hashGetBlocksContinue) {
        Push(pfrom, 0, NetMsgType::INV, std::vector<CInv>{CInv(MSG_BLOCK, active.Tip()->GetBlockHash())});
        pfrom.hashGetBlocksContinue.SetNull();
    }
}

void PeerManager::ProcessGetDataQueue(CNode& pfrom, const std::atomic<bool>& interrupt)
{
    PeerRef peer = FindPeer(pfrom.nNodeId);
    if (!peer) return;
    // The caller holds the peer's getdata lock (it found the peer by the same id).
    AssertLockHeld(peer->m_getdata_mutex);
    std::deque<CInv>& queue = peer->m_getdata_queue;
    auto it = queue.begin();
    std::vector<CInv> not_found;
    const int64_t now = GetTime();
    const int64_t mempool_req = pfrom.m_txrelay ? pfrom.m_txrelay->m_last_mempool_request.load() : 0;

    while (it != queue.end() && it->IsGenTxMsg()) {
        if (interrupt) return;
        if (pfrom.fSendPaused) break;
        const CInv& inv = *it++;
        if (!pfrom.m_txrelay) continue;
        const GenTxid gtxid = ToGenTxid(inv);
        const MempoolTxInfo info = m_mempool.EntryInfo(gtxid);
        CTransactionRef tx;
        if (info.tx && ((mempool_req && info.time <= mempool_req) || info.time <= now - 120)) {
            tx = info.tx;
        } else {
            LOCK(g_chain_mutex);
            const NodeState* state = GetNodeState(pfrom.nNodeId);
            if (state && state->m_recently_announced.ContainsBytes(inv.hash)) {
                if (info.tx) {
                    tx = info.tx;
                } else {
                    auto cached = g_relay_tx_cache.find(inv.hash);
                    if (cached != g_relay_tx_cache.end()) tx = cached->second;
                }
            }
        }
        if (tx) {
            const bool peer_mweb = WITH_LOCK(g_chain_mutex, const NodeState* s = GetNodeState(pfrom.nNodeId); return s && s->m_has_mweb);
            const int flags = inv.type == MSG_TX ? (SERIALIZE_WITHOUT_WITNESS | SERIALIZE_WITHOUT_MWEB)
                                                 : (peer_mweb ? 0 : SERIALIZE_WITHOUT_MWEB);
            Push(pfrom, flags, NetMsgType::TX, *tx);
            m_mempool.DropUnbroadcastTx(tx->GetHash());
            // Young in-mempool parents may be fetched next: mark them as announced unless known.
            std::vector<uint256> parents;
            {
                LOCK(m_mempool.m_pool_mutex);
                if (auto entry = m_mempool.FindIter(tx->GetHash())) {
                    for (const CTxMemPoolEntry& parent : (*entry)->GetMemPoolParentsConst()) {
                        if (parent.GetTime() > now - 120) parents.push_back(parent.GetTx().GetHash());
                    }
                }
            }
            for (const uint256& parent : parents) {
                const bool known = WITH_LOCK(pfrom.m_txrelay->cs_txAnnounce, return pfrom.m_txrelay->filterKnownTx.ContainsBytes(parent));
                if (known) continue;
                LOCK(g_chain_mutex);
                if (NodeState* state = GetNodeState(pfrom.nNodeId)) state->m_recently_announced.InsertBytes(parent);
            }
        } else {
            not_found.push_back(inv);
        }
    }

    if (it != queue.end() && !pfrom.fSendPaused) {
        const CInv inv = *it++;
        const uint32_t t = inv.type;
        if (t == MSG_BLOCK || t == MSG_FILTERED_BLOCK || t == MSG_CMPCT_BLOCK || t == MSG_WITNESS_BLOCK ||
            t == MSG_MWEB_BLOCK || t == MSG_MWEB_HEADER) {
            ProcessGetBlockData(pfrom, inv);
        } else if (t == MSG_MWEB_LEAFSET) {
            ActivateChainForRequest(m_chainparams, inv);
            ServeMwebLeafSet(pfrom, m_chainman, m_chainparams, m_connman, inv);
        }
        // Other types are dropped.
    }
    queue.erase(queue.begin(), it);
    if (!not_found.empty()) Push(pfrom, 0, NetMsgType::NOTFOUND, not_found);
}

// ----- periodic sending -----

bool PeerManager::SendMessages(CNode* pto)
{
    if (ApplyPendingDiscouragement(*pto)) return true;
    if (!pto->fHandshakeDone || pto->fMarkedForDisconnect) return true;

    // Ping.
    const int64_t now_ping = GetMockableMicros();
    if (pto->fPingRequested || (pto->nPingNonce == 0 && pto->m_ping_sent_at + PING_INTERVAL < now_ping)) {
        FastRandomContext rng;
        uint64_t nonce = 0;
        while (nonce == 0) nonce = rng.Draw64();
        pto->fPingRequested = false;
        pto->m_ping_sent_at = now_ping;
        if (pto->nCommonVersion > BIP0031_VERSION) {
            pto->nPingNonce = nonce;
            Push(*pto, 0, NetMsgType::PING, nonce);
        } else {
            pto->nPingNonce = 0;
            Push(*pto, 0, NetMsgType::PING);
        }
    }

    LOCK(g_chain_mutex);
    NodeState* state = GetNodeState(pto->nNodeId);
    if (!state) return true;
    const int64_t now = GetMockableMicros();
    const Consensus::Params& consensus = m_chainparams.GetConsensus();
    const CIndexChain& active = ChainActive();

    // Own address and queued addresses.
    if (!pto->IsBlockRelayOnly()) {
        if (!InIbd() && pto->m_next_self_advert < now) {
            AdvertiseLocal(pto);
            pto->m_next_self_advert = PoissonSendTime(now, AVG_LOCAL_ADDRESS_BROADCAST_INTERVAL);
        }
        if (pto->m_next_addr_flush < now) {
            pto->m_next_addr_flush = PoissonSendTime(now, AVG_ADDRESS_BROADCAST_INTERVAL);
            Assert(pto->m_addr_known != nullptr);
            const bool v2 = pto->fWantsAddrV2;
            const char* type = v2 ? NetMsgType::ADDRV2 : NetMsgType::ADDR;
            const int flags = v2 ? ADDR_V2_STREAM_FLAG : 0;
            std::vector<CAddress> out;
            out.reserve(std::min(pto->vAddrQueue.size(), MAX_PCT_ADDR_TO_SEND));
            for (const CAddress& addr : pto->vAddrQueue) {
                const std::vector<unsigned char> key = addr.ServiceKey();
                if (pto->m_addr_known->ContainsBytes(key)) continue;
                pto->m_addr_known->InsertBytes(key);
                out.push_back(addr);
                if (out.size() >= MAX_ADDR_TO_SEND) {
                    Push(*pto, flags, type, out);
                    out.clear();
                }
            }
            pto->vAddrQueue.clear();
            if (!out.empty()) Push(*pto, flags, type, out);
            if (pto->vAddrQueue.capacity() > 40) pto->vAddrQueue.shrink_to_fit();
        }
    }

    // Initial header sync.
    if (!g_best_header) g_best_header = active.Tip();
    const bool fetch = IsFetchCandidate(*pto, *state);
    if (!state->m_sync_started && !pto->fLightClient && !IsImporting() &&
        ((nHeaderSyncPeers == 0 && fetch) || g_best_header->GetBlockTime() > NetworkAdjustedTime() - 24 * 60 * 60)) {
        state->m_sync_started = true;
        nHeaderSyncPeers++;
        state->m_headers_sync_timeout = now + HEADERS_DOWNLOAD_TIMEOUT_BASE +
                                        HEADERS_DOWNLOAD_TIMEOUT_PER_HEADER *
                                            (NetworkAdjustedTime() - g_best_header->GetBlockTime()) / consensus.nTargetSpacing;
        const CBlockIndex* start = g_best_header->pprev ? g_best_header->pprev : g_best_header;
        LogCategoryFormatted(RADuz::NET, "initial getheaders (%d) to peer=%d (startheight:%d)\n", start->nHeight, pto->nNodeId,
                             pto->nPeerStartHeight.load());
        SendGetHeaders(*pto, start, uint256());
    }

    // Block announcements.
    {
        LOCK(pto->cs_announce);
        std::vector<CBlock> headers;
        bool revert = (!state->m_prefers_headers &&
                       (!state->m_prefers_header_and_ids || pto->vBlockHeaderAnnounce.size() > 1)) ||
                      pto->vBlockHeaderAnnounce.size() > size_t(MAX_BLOCKS_TO_ANNOUNCE_BY_HEADERS);
        const CBlockIndex* best_index = nullptr;
        ProcessBlockAvailability(pto->nNodeId);
        if (!revert) {
            bool found_start = false;
            for (const uint256& hash : pto->vBlockHeaderAnnounce) {
                const CBlockIndex* pindex = FindBlockIndex(hash);
                Assert(pindex != nullptr);
                if (!active.Contains(pindex)) {
                    revert = true;
                    break;
                }
                if (best_index && pindex->pprev != best_index) {
                    revert = true;
                    break;
                }
                best_index = pindex;
                if (found_start) {
                    headers.push_back(pindex->GetBlockHeader());
                } else if (PeerKnowsHeader(*state, pindex)) {
                    continue;
                } else if (!pindex->pprev || PeerKnowsHeader(*state, pindex->pprev)) {
                    found_start = true;
                    headers.push_back(pindex->GetBlockHeader());
                } else {
                    revert = true;
                    break;
                }
            }
        }
        if (!revert && !headers.empty()) {
            if (headers.size() == 1 && state->m_prefers_header_and_ids) {
                LogCategoryFormatted(RADuz::NET, "%s sending header-and-ids %s to peer=%d\n", "SendMessages",
                                     best_index->GetBlockHash().ToText(), pto->nNodeId);
                const int flags = CmpctFlags(*state);
                bool sent = false;
                {
                    LOCK(g_recent_block_mutex);
                    if (g_recent_block_hash == best_index->GetBlockHash()) {
                        if (state->m_cmpct_witness || !g_recent_block_witness) {
                            Push(*pto, flags, NetMsgType::CMPCTBLOCK, *g_recent_cmpct_block);
                        } else {
                            Push(*pto, flags, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(*g_recent_block, false));
                        }
                        sent = true;
                    }
                }
                if (!sent) {
                    CBlock block;
                    if (ReadBlockFromDisk(block, best_index, consensus)) {
                        Push(*pto, flags, NetMsgType::CMPCTBLOCK, CBlockHeaderAndShortTxIDs(block, state->m_cmpct_witness));
                        sent = true;
                    } else {
                        // A damaged block file: announce the block by inventory instead.
                        LogFormatted("ERROR: %s: cannot read block %s from disk for peer=%d\n", "SendMessages",
                                     best_index->GetBlockHash().ToText(), pto->nNodeId);
                        revert = true;
                    }
                }
                if (sent) state->m_best_header_sent = best_index;
            } else if (state->m_prefers_headers) {
                if (headers.size() > 1) {
                    LogCategoryFormatted(RADuz::NET, "%s: %u headers, range (%s, %s), to peer=%d\n", "SendMessages",
                                         headers.size(), headers.front().GetHash().ToText(),
                                         headers.back().GetHash().ToText(), pto->nNodeId);
                } else {
                    LogCategoryFormatted(RADuz::NET, "%s: sending header %s to peer=%d\n", "SendMessages",
                                         headers.front().GetHash().ToText(), pto->nNodeId);
                }
                Push(*pto, 0, NetMsgType::HEADERS, headers);
                state->m_best_header_sent = best_index;
            } else {
                revert = true;
            }
        }
        if (revert && !pto->vBlockHeaderAnnounce.empty()) {
            const uint256& hash = pto->vBlockHeaderAnnounce.back();
            const CBlockIndex* pindex = FindBlockIndex(hash);
            Assert(pindex != nullptr);
            if (!active.Contains(pindex)) {
                LogCategoryFormatted(RADuz::NET, "Announcing block %s not on main chain (tip=%s)\n", hash.ToText(),
                                     active.Tip()->GetBlockHash().ToText());
            }
            if (!PeerKnowsHeader(*state, pindex)) {
                pto->vBlockInvQueue.push_back(hash);
                LogCategoryFormatted(RADuz::NET, "%s: sending inv peer=%d hash=%s\n", "SendMessages", pto->nNodeId,
                                     hash.ToText());
            }
        }
        pto->vBlockHeaderAnnounce.clear();
        SendInventory(*pto, now);
    }

    ConsiderEviction(*pto, GetTime());

    // Stalling, download and header sync timeouts.
    const int64_t now2 = GetMockableMicros();
    if (state->m_stalling_since && state->m_stalling_since < now2 - BLOCK_STALLING_TIMEOUT) {
        LogFormatted("Peer=%d is stalling block download, disconnecting\n", pto->nNodeId);
        pto->fMarkedForDisconnect = true;
        return true;
    }
    if (state->m_in_flight_count > 0) {
        const int others = nPeersWithValidatedDownloads - (state->m_in_flight_validated > 0);
        if (now2 > state->m_downloading_since + consensus.nTargetSpacing *
                                                    (BLOCK_DOWNLOAD_TIMEOUT_BASE + BLOCK_DOWNLOAD_TIMEOUT_PER_PEER * others)) {
            LogFormatted("Timeout downloading block %s from peer=%d, disconnecting\n",
                         state->m_blocks_in_flight.front().hash.ToText(), pto->nNodeId);
            pto->fMarkedForDisconnect = true;
            return true;
        }
    }
    if (state->m_sync_started && state->m_headers_sync_timeout != std::numeric_limits<int64_t>::max()) {
        if (g_best_header->GetBlockTime() > NetworkAdjustedTime() - 24 * 60 * 60) {
            state->m_headers_sync_timeout = std::numeric_limits<int64_t>::max();
        } else if (now2 > state->m_headers_sync_timeout && nHeaderSyncPeers == 1 &&
                   nPreferredDownload - state->m_preferred_download >= 1) {
            if (!NetPermissionSet::HasFlag(pto->m_permissions, NetPermissionFlag::NoBan)) {
                LogFormatted("Timeout downloading headers from peer=%d, disconnecting\n", pto->nNodeId);
                pto->fMarkedForDisconnect = true;
                return true;
            }
            LogFormatted("Timeout downloading headers from noban peer=%d, not disconnecting\n", pto->nNodeId);
            nHeaderSyncPeers--;
            state->m_sync_started = false;
            state->m_headers_sync_timeout = 0;
        }
    }

    // Block requests (transaction requests join this "getdata" with the transaction relay).
    std::vector<CInv> get_data;
    if (!pto->fLightClient && !(InIbd() && (!IsFetchCandidate(*pto, *state) || pto->fLimitedServing)) &&
        state->m_in_flight_count < MAX_BLOCKS_IN_TRANSIT_PER_PEER) {
        std::vector<const CBlockIndex*> to_download;
        NodeId staller = -1;
        FindNextBlocksToDownload(pto->nNodeId, MAX_BLOCKS_IN_TRANSIT_PER_PEER - state->m_in_flight_count, to_download,
                                 staller, consensus);
        for (const CBlockIndex* pindex : to_download) {
            get_data.emplace_back(MSG_BLOCK | InvFlagsForPeer(pto->nNodeId, pto->nServicesOffered), pindex->GetBlockHash());
            MarkBlockAsInFlight(m_mempool, pto->nNodeId, pindex->GetBlockHash(), pindex);
            LogCategoryFormatted(RADuz::NET, "Requesting block %s (%d) peer=%d\n", pindex->GetBlockHash().ToText(),
                                 pindex->nHeight, pto->nNodeId);
        }
        if (state->m_in_flight_count == 0 && staller != -1) {
            NodeState* staller_state = GetNodeState(staller);
            if (staller_state && staller_state->m_stalling_since == 0) {
                staller_state->m_stalling_since = now2;
                LogCategoryFormatted(RADuz::NET, "Stall started peer=%d\n", staller);
            }
        }
    }
    AddTxRequests(*pto, GetMockableMicros(), get_data);
    for (size_t i = 0; i < get_data.size(); i += MAX_GETDATA_BATCH) {
        std::vector<CInv> batch(get_data.begin() + i, get_data.begin() + std::min(get_data.size(), i + MAX_GETDATA_BATCH));
        Push(*pto, 0, NetMsgType::GETDATA, batch);
    }
    MaybeSendFeefilter(*pto, GetMockableMicros());
    return true;
}

// ----- outbound eviction and stale tip -----

void PeerManager::ConsiderEviction(CNode& pto, int64_t now)
{
    AssertLockHeld(g_chain_mutex);
    NodeState* state = GetNodeState(pto.nNodeId);
    if (!state) return;
    ChainSyncTimeoutState& sync = state->m_chain_sync;
    if (sync.m_protected) return;
    if (pto.m_connection_type != ConnectionType::OUTBOUND_FULL_RELAY && pto.m_connection_type != ConnectionType::BLOCK_RELAY) {
        return;
    }
    if (!state->m_sync_started) return;
    const CBlockIndex* tip = ChainActive().Tip();
    const CBlockIndex* best = state->m_best_known_block;
    if (best && best->nChainWork >= tip->nChainWork) {
        if (sync.m_deadline != 0) {
            sync.m_deadline = 0;
            sync.m_work_header = nullptr;
            sync.m_getheaders_sent = false;
        }
        return;
    }
    if (sync.m_deadline == 0 || (sync.m_work_header && best && best->nChainWork >= sync.m_work_header->nChainWork)) {
        sync.m_deadline = now + CHAIN_SYNC_TIMEOUT;
        sync.m_work_header = tip;
        sync.m_getheaders_sent = false;
        return;
    }
    if (sync.m_deadline > 0 && now > sync.m_deadline) {
        const std::string best_text = best ? best->GetBlockHash().ToText() : "<none>";
        if (sync.m_getheaders_sent) {
            LogFormatted("Disconnecting outbound peer %d for old chain, best known block = %s\n", pto.nNodeId, best_text);
            pto.fMarkedForDisconnect = true;
        } else {
            Assert(sync.m_work_header != nullptr);
            LogCategoryFormatted(RADuz::NET,
                                 "sending getheaders to outbound peer=%d to verify chain work (current best known block:%s, "
                                 "benchmark blockhash: %s)\n",
                                 pto.nNodeId, best_text, sync.m_work_header->GetBlockHash().ToText());
            SendGetHeaders(pto, sync.m_work_header->pprev, uint256());
            sync.m_getheaders_sent = true;
            sync.m_deadline = now + HEADERS_RESPONSE_TIME;
        }
    }
}

void PeerManager::EvictExtraOutboundPeers(int64_t now)
{
    AssertLockHeld(g_chain_mutex);
    if (m_connman.CountSurplusOutbound() <= 0) return;
    NodeId worst = -1;
    int64_t oldest = std::numeric_limits<int64_t>::max();
    m_connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        if (pnode->m_connection_type != ConnectionType::OUTBOUND_FULL_RELAY &&
            pnode->m_connection_type != ConnectionType::BLOCK_RELAY) {
            return;
        }
        if (pnode->fMarkedForDisconnect || !pnode->m_txrelay) return;
        const NodeState* state = GetNodeState(pnode->nNodeId);
        if (!state || state->m_chain_sync.m_protected) return;
        if (state->m_last_block_time < oldest || (state->m_last_block_time == oldest && pnode->nNodeId > worst)) {
            worst = pnode->nNodeId;
            oldest = state->m_last_block_time;
        }
    });
    if (worst == -1) return;
    const bool evicted = m_connman.ForPeer(worst, [&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        const NodeState* state = GetNodeState(pnode->nNodeId);
        const int in_flight = state ? state->m_in_flight_count : 0;
        if (now - pnode->nConnectedAt > MINIMUM_CONNECT_TIME && in_flight == 0) {
            LogCategoryFormatted(RADuz::NET, "disconnecting extra outbound peer=%d (last block announcement received at time %d)\n",
                                 pnode->nNodeId, oldest);
            pnode->fMarkedForDisconnect = true;
            return true;
        }
        LogCategoryFormatted(RADuz::NET, "keeping outbound peer=%d chosen for eviction (connect time: %d, blocks_in_flight: %d)\n",
                             pnode->nNodeId, pnode->nConnectedAt, in_flight);
        return false;
    });
    if (evicted) m_connman.SetTryAnotherOutboundPeer(false);
}

void PeerManager::StaleTipAndEvictionCheck()
{
    LOCK(g_chain_mutex);
    const int64_t now = GetTime();
    EvictExtraOutboundPeers(now);
    if (now > m_next_stale_check) {
        int64_t last = g_last_tip_update_time;
        if (last == 0) {
            last = now;
            g_last_tip_update_time = now;
        }
        const bool maybe_stale =
            last < now - 3 * m_chainparams.GetConsensus().nTargetSpacing && mapBlocksInFlight.empty();
        if (!IsImporting() && m_connman.IsNetworkActive() && m_connman.AutoOutbound() && maybe_stale) {
            LogFormatted("Potential stale tip detected, will try using extra outbound peer (last tip update: %d seconds ago)\n",
                         now - last);
            m_connman.SetTryAnotherOutboundPeer(true);
        } else if (m_connman.WantsExtraOutboundPeer()) {
            m_connman.SetTryAnotherOutboundPeer(false);
        }
        m_next_stale_check = now + STALE_CHECK_INTERVAL;
    }
}

// ----- address relay -----

void RelayAddressToPeers(const CAddress& addr, bool reachable, CConnman& connman)
{
    if (!reachable && !(addr.IsIPv4Net() || addr.IsIPv6() || addr.IsOnionNet())) return;
    const uint64_t hash = addr.Hash64();
    const CSipHasher hasher = connman.KeyedHasher(RANDOMIZER_ID_ADDRESS_RELAY)
                                  .Write(hash << 32)
                                  .Write((uint64_t(GetTime()) + hash) / ADDRESS_RELAY_PERIOD);
    const unsigned int wanted = reachable ? 2 : 1 + (hasher.Finish() & 1);
    FastRandomContext rng;
    std::array<std::pair<uint64_t, CNode*>, 2> best{{{0, nullptr}, {0, nullptr}}};
    connman.ForEachPeer([&](CNode* pnode) {
        if (pnode->IsBlockRelayOnly()) return;
        const uint64_t key = CSipHasher(hasher).Write(uint64_t(pnode->nNodeId)).Finish();
        if (key > best[0].first) {
            if (wanted == 2) best[1] = best[0];
            best[0] = {key, pnode};
        } else if (wanted == 2 && key > best[1].first) {
            best[1] = {key, pnode};
        }
    });
    for (unsigned int i = 0; i < wanted && best[i].second; i++) best[i].second->PushAddress(addr, rng);
}

void PeerManager::HandleAddr(CNode& pfrom, const std::string& msg_type, CDataStream& vRecv,
                             const std::atomic<bool>& interrupt)
{
    PeerRef peer = FindPeer(pfrom.nNodeId);
    if (!peer) return;
    std::vector<CAddress> addrs;
    if (msg_type == NetMsgType::ADDRV2) {
        const int version = vRecv.GetVersion();
        vRecv.SetVersion(version | ADDR_V2_STREAM_FLAG);
        vRecv >> addrs;
        vRecv.SetVersion(version);
    } else {
        vRecv >> addrs;
    }
    if (pfrom.IsBlockRelayOnly()) return;
    if (addrs.size() > MAX_ADDR_TO_SEND) {
        Misbehaving(pfrom.nNodeId, 20, strprintf("%s message size = %u", msg_type, addrs.size()));
        return;
    }
    const int64_t now = NetworkAdjustedTime();
    const int64_t fresh_since = now - ADDRESS_FRESH_SECONDS;
    const int64_t now_micros = GetMockableMicros();
    if (peer->m_addr_token_bucket < MAX_ADDR_TO_SEND) {
        const int64_t elapsed = std::max<int64_t>(now_micros - peer->m_addr_token_time, 0);
        peer->m_addr_token_bucket =
            std::min<double>(peer->m_addr_token_bucket + elapsed / 1000000.0 * MAX_ADDR_RATE_PER_SECOND, MAX_ADDR_TO_SEND);
    }
    peer->m_addr_token_time = now_micros;
    const bool rate_limited = !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Addr);

    ShuffleRange(addrs.begin(), addrs.end(), FastRandomContext());
    std::vector<CAddress> keep;
    uint64_t processed = 0;
    uint64_t limited = 0;
    for (CAddress& addr : addrs) {
        if (interrupt) return;
        if (peer->m_addr_token_bucket < 1.0) {
            if (rate_limited) {
                limited++;
                continue;
            }
        } else {
            peer->m_addr_token_bucket -= 1.0;
        }
        if (!MayHaveAddressDatabase(addr.nServices) && !HasAllDesirableServices(addr.nServices)) continue;
        if (addr.nTime <= 100000000 || addr.nTime > now + ADDRESS_FRESH_SECONDS) addr.nTime = now - 5 * 24 * 60 * 60;
        pfrom.AddAddressKnown(addr);
        if (m_banman && (m_banman->CheckDiscouraged(addr) || m_banman->AddressBanned(addr))) continue;
        processed++;
        const bool reachable = IsAddrReachable(addr);
        if (addr.nTime > fresh_since && !pfrom.fAwaitingAddrReply && addrs.size() <= MAX_ADDR_RELAY_SIZE &&
            addr.IsPubliclyRoutable()) {
            RelayAddressToPeers(addr, reachable, m_connman);
        }
        if (reachable) keep.push_back(addr);
    }
    peer->m_addr_processed += processed;
    peer->m_addr_rate_limited += limited;
    LogCategoryFormatted(RADuz::NET, "Received addr: %u addresses (%u processed, %u rate-limited) from peer=%d\n",
                         addrs.size(), processed, limited, pfrom.nNodeId);
    m_connman.AddAddresses(keep, pfrom.addrRemote, 2 * 60 * 60);
    if (addrs.size() < MAX_ADDR_TO_SEND) pfrom.fAwaitingAddrReply = false;
    if (pfrom.IsAddrFetch()) pfrom.fMarkedForDisconnect = true;
}

void PeerManager::HandleGetAddr(CNode& pfrom)
{
    if (!pfrom.IsInbound()) {
        LogCategoryFormatted(RADuz::NET, "Ignoring \"getaddr\" from %s connection. peer=%d\n",
                             pfrom.ConnectionTypeAsString(), pfrom.nNodeId);
        return;
    }
    if (pfrom.fAnsweredGetAddr) {
        LogCategoryFormatted(RADuz::NET, "Ignoring repeated \"getaddr\". peer=%d\n", pfrom.nNodeId);
        return;
    }
    pfrom.fAnsweredGetAddr = true;
    pfrom.vAddrQueue.clear();
    const std::vector<CAddress> addrs =
        NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Addr)
            ? m_connman.CollectAddresses(MAX_ADDR_TO_SEND, GETADDR_MAX_PCT)
            : m_connman.AddressesForRequestor(pfrom, MAX_ADDR_TO_SEND, GETADDR_MAX_PCT);
    FastRandomContext rng;
    for (const CAddress& addr : addrs) pfrom.PushAddress(addr, rng);
}

// ----- transaction relay -----

unsigned int InventoryBroadcastLimit(size_t pending)
{
    return static_cast<unsigned int>(
        std::min<size_t>(INVENTORY_BROADCAST_BASE + 5 * (pending / 1000), INVENTORY_BROADCAST_MAX));
}

bool AlreadyHaveTx(const GenTxid& gtxid, const CTxMemPool& mempool) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex)
{
    AssertLockHeld(g_chain_mutex);
    Assert(recentRejects != nullptr);
    const uint256 tip = ChainActive().Tip() ? ChainActive().Tip()->GetBlockHash() : uint256();
    if (tip != g_recent_rejects_tip) {
        g_recent_rejects_tip = tip;
        recentRejects->Reset();
    }
    const uint256& hash = gtxid.GetHash();
    {
        LOCK(g_orphan_mutex);
        if (HaveOrphanTx(hash, gtxid.IsWtxid())) return true;
    }
    {
        LOCK(g_recently_confirmed_mutex);
        if (g_recently_confirmed->ContainsBytes(hash)) return true;
    }
    return recentRejects->ContainsBytes(hash) || mempool.ContainsTx(gtxid);
}

void RelayTransaction(const uint256& txid, const uint256& wtxid, CConnman& connman)
{
    AssertLockHeld(g_chain_mutex);
    connman.ForEachPeer([&](CNode* pnode) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) {
        const NodeState* state = GetNodeState(pnode->nNodeId);
        if (!state || !pnode->m_txrelay) return;
        const uint256& hash = state->m_relays_wtxid ? wtxid : txid;
        LOCK(pnode->m_txrelay->cs_txAnnounce);
        if (!pnode->m_txrelay->filterKnownTx.ContainsBytes(hash)) pnode->m_txrelay->setTxAnnounce.insert(hash);
    });
}

CTransactionRef RelayCacheLookup(const uint256& hash)
{
    LOCK(g_chain_mutex);
    auto it = g_relay_tx_cache.find(hash);
    return it == g_relay_tx_cache.end() ? nullptr : it->second;
}

void PeerManager::RelayTransaction(const uint256& txid, const uint256& wtxid)
{
    LOCK(g_chain_mutex);
    ::RelayTransaction(txid, wtxid, m_connman);
}

size_t PeerManager::TrackedAnnouncements(NodeId id) const
{
    LOCK(g_chain_mutex);
    return m_txrequest.Count(id);
}

size_t PeerManager::RequestedTransactions(NodeId id) const
{
    LOCK(g_chain_mutex);
    return m_txrequest.RequestedCount(id);
}

void PeerManager::TrackTxAnnouncement(const CNode& node, const GenTxid& gtxid, int64_t now_micros)
{
    AssertLockHeld(g_chain_mutex);
    const NodeId id = node.nNodeId;
    const bool relay_perm = NetPermissionSet::HasFlag(node.m_permissions, NetPermissionFlag::Relay);
    if (!relay_perm && m_txrequest.Count(id) >= TX_ANNOUNCEMENTS_PER_PEER_MAX) return;
    const NodeState* state = GetNodeState(id);
    const bool preferred = state && state->m_preferred_download;
    int64_t delay = 0;
    if (!preferred) delay += NON_PREFERRED_TX_DELAY;
    if (!gtxid.IsWtxid() && g_wtxid_relay_peers > 0) delay += TXID_ANNOUNCE_DELAY;
    if (!relay_perm && m_txrequest.RequestedCount(id) >= TX_REQUESTS_IN_FLIGHT_MAX) delay += OVERLOADED_TX_DELAY;
    m_txrequest.NoteAnnouncement(id, gtxid, preferred, std::chrono::microseconds(now_micros + delay));
}

void PeerManager::HandleTx(CNode& pfrom, CDataStream& vRecv)
{
    if ((!g_relay_transactions && !NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Relay)) || !pfrom.m_txrelay) {
        LogCategoryFormatted(RADuz::NET, "transaction sent in violation of protocol peer=%d\n", pfrom.nNodeId);
        pfrom.fMarkedForDisconnect = true;
        return;
    }
    CTransactionRef ptx;
    vRecv >> ptx;
    const CTransaction& tx = *ptx;
    const uint256& txid = ptx->GetHash();
    const uint256& wtxid = ptx->GetWitnessTxid();

    LOCK2(g_chain_mutex, g_orphan_mutex);
    PeerRef peer = FindPeer(pfrom.nNodeId);
    if (!peer) return;
    const NodeState* state = GetNodeState(pfrom.nNodeId);
    const bool relays_wtxid = state && state->m_relays_wtxid;
    pfrom.MarkInventoryKnown(relays_wtxid ? wtxid : txid);
    if (relays_wtxid && txid != wtxid) pfrom.MarkInventoryKnown(txid);

    m_txrequest.NoteResponse(pfrom.nNodeId, txid);
    if (tx.HasWitnessData()) m_txrequest.NoteResponse(pfrom.nNodeId, wtxid);

    if (AlreadyHaveTx(GenTxid(true, wtxid), m_mempool)) {
        if (NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::ForceRelay)) {
            if (!m_mempool.ContainsTx(txid)) {
                LogFormatted("Not relaying non-mempool transaction %s from forcerelay peer=%d\n", txid.ToText(), pfrom.nNodeId);
            } else {
                LogFormatted("Force relaying tx %s from peer=%d\n", txid.ToText(), pfrom.nNodeId);
                ::RelayTransaction(txid, wtxid, m_connman);
            }
        }
        return;
    }

    TxValidationState state_tx;
    std::list<CTransactionRef> replaced;
    if (AcceptToMemoryPool(m_mempool, state_tx, ptx, &replaced, false)) {
        m_mempool.check(ChainstateActive().CoinsTip(), ChainActive().Height() + 1);
        m_txrequest.DropTxHash(txid);
        m_txrequest.DropTxHash(wtxid);
        ::RelayTransaction(txid, wtxid, m_connman);
        for (const uint256& child : OrphansSpendingOutputsOf(txid, tx.vout.size())) peer->m_orphan_work.insert(child);
        pfrom.nLastNewTxTime = GetTime();
        LogCategoryFormatted(RADuz::MEMPOOL, "AcceptToMemoryPool: peer=%d: accepted %s (poolsz %u txn, %u kB)\n",
                             pfrom.nNodeId, txid.ToText(), m_mempool.EntryCount(), m_mempool.MemoryUsage() / 1000);
        for (const CTransactionRef& removed : replaced) RememberExtraTransaction(removed);
        ProcessOrphanTx(peer->m_orphan_work);
    } else if (state_tx.GetResult() == TxValidationResult::TX_INPUTS_MISSING) {
        std::vector<uint256> parents;
        parents.reserve(tx.vin.size());
        for (const CTxIn& in : tx.vin) parents.push_back(in.prevout.hash);
        std::sort(parents.begin(), parents.end());
        parents.erase(std::unique(parents.begin(), parents.end()), parents.end());
        const bool rejected_parent = std::any_of(parents.begin(), parents.end(),
                                                 [](const uint256& p) EXCLUSIVE_LOCKS_REQUIRED(g_chain_mutex) { return recentRejects->ContainsBytes(p); });
        if (rejected_parent) {
            LogCategoryFormatted(RADuz::MEMPOOL, "not keeping orphan with rejected parents %s\n", txid.ToText());
            recentRejects->InsertBytes(txid);
            recentRejects->InsertBytes(wtxid);
            m_txrequest.DropTxHash(txid);
            m_txrequest.DropTxHash(wtxid);
        } else {
            const int64_t now = GetMockableMicros();
            for (const uint256& parent : parents) {
                pfrom.MarkInventoryKnown(parent);
                const GenTxid gtxid(false, parent);
                if (!AlreadyHaveTx(gtxid, m_mempool)) TrackTxAnnouncement(pfrom, gtxid, now);
            }
            AddOrphanTx(ptx, pfrom.nNodeId);
            m_txrequest.DropTxHash(txid);
            m_txrequest.DropTxHash(wtxid);
            const int64_t max_orphans =
                std::max<int64_t>(0, g_option_manager.ReadIntOption("-maxorphantx", DEFAULT_MAX_ORPHAN_TRANSACTIONS));
            const unsigned int evicted = TrimOrphanPool(static_cast<unsigned int>(max_orphans));
            if (evicted > 0) LogCategoryFormatted(RADuz::MEMPOOL, "mapOrphan overflow, removed %u tx\n", evicted);
        }
    } else if (state_tx.GetResult() != TxValidationResult::TX_WITNESS_MISSING) {
        recentRejects->InsertBytes(wtxid);
        m_txrequest.DropTxHash(wtxid);
        if (state_tx.GetResult() == TxValidationResult::TX_INPUTS_NONSTANDARD && wtxid != txid) {
            recentRejects->InsertBytes(txid);
            m_txrequest.DropTxHash(txid);
        }
        if (TxMemoryUsage(tx) < MAX_EXTRA_TX_MEMORY) RememberExtraTransaction(ptx);
    }
    if (state_tx.IsInvalid()) {
        LogCategoryFormatted(RADuz::MEMPOOLREJ, "%s from peer=%d was not accepted: %s\n", txid.ToText(), pfrom.nNodeId,
                             state_tx.ToString());
        PunishForInvalidTx(pfrom.nNodeId, state_tx, "");
    }
}

void PeerManager::ProcessOrphanTx(std::set<uint256>& orphan_work)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(g_orphan_mutex);
    while (!orphan_work.empty()) {
        const uint256 txid = *orphan_work.begin();
        orphan_work.erase(orphan_work.begin());
        const auto orphan = GetOrphanTx(txid);
        if (!orphan) continue;
        const CTransactionRef& tx = orphan->first;
        const NodeId from = orphan->second;
        TxValidationState state;
        std::list<CTransactionRef> replaced;
        if (AcceptToMemoryPool(m_mempool, state, tx, &replaced, false)) {
            LogCategoryFormatted(RADuz::MEMPOOL, "   accepted orphan tx %s\n", txid.ToText());
            ::RelayTransaction(txid, tx->GetWitnessTxid(), m_connman);
            for (const uint256& child : OrphansSpendingOutputsOf(txid, tx->vout.size())) orphan_work.insert(child);
            EraseOrphanTx(txid);
            for (const CTransactionRef& removed : replaced) RememberExtraTransaction(removed);
            break;
        }
        if (state.GetResult() == TxValidationResult::TX_INPUTS_MISSING) continue;
        if (state.IsInvalid()) {
            LogCategoryFormatted(RADuz::MEMPOOL, "   invalid orphan tx %s from peer=%d. %s\n", txid.ToText(), from,
                                 state.ToString());
            PunishForInvalidTx(from, state, "");
        }
        LogCategoryFormatted(RADuz::MEMPOOL, "   removed orphan tx %s\n", txid.ToText());
        if (state.GetResult() != TxValidationResult::TX_WITNESS_MISSING) {
            Assert(recentRejects != nullptr);
            recentRejects->InsertBytes(tx->GetWitnessTxid());
            if (state.GetResult() == TxValidationResult::TX_INPUTS_NONSTANDARD && tx->GetWitnessTxid() != txid) {
                recentRejects->InsertBytes(txid);
            }
        }
        EraseOrphanTx(txid);
        break;
    }
    m_mempool.check(ChainstateActive().CoinsTip(), ChainActive().Height() + 1);
}

void PeerManager::HandleMempoolRequest(CNode& pfrom)
{
    const bool mempool_perm = NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::Mempool);
    const bool noban = NetPermissionSet::HasFlag(pfrom.m_permissions, NetPermissionFlag::NoBan);
    if (!(pfrom.nServicesOffered & NODE_BLOOM) && !mempool_perm) {
        if (!noban) {
            LogCategoryFormatted(RADuz::NET, "mempool request with bloom filters disabled, disconnect peer=%d\n", pfrom.nNodeId);
            pfrom.fMarkedForDisconnect = true;
        }
        return;
    }
    if (m_connman.OutboundLimitReached(false) && !mempool_perm) {
        if (!noban) {
            LogCategoryFormatted(RADuz::NET, "mempool request with bandwidth limit reached, disconnect peer=%d\n",
                                 pfrom.nNodeId);
            pfrom.fMarkedForDisconnect = true;
        }
        return;
    }
    if (pfrom.m_txrelay) {
        LOCK(pfrom.m_txrelay->cs_txAnnounce);
        pfrom.m_txrelay->fMempoolRequested = true;
    }
}

void PeerManager::SendInventory(CNode& pto, int64_t now)
{
    AssertLockHeld(g_chain_mutex);
    AssertLockHeld(pto.cs_announce);
    std::vector<CInv> inv;
    inv.reserve(std::max<size_t>(pto.vBlockInvQueue.size(), 35));
    auto append = [&](const CInv& entry) {
        inv.push_back(entry);
        if (inv.size() == MAX_INV_SZ) {
            Push(pto, 0, NetMsgType::INV, inv);
            inv.clear();
        }
    };
    for (const uint256& hash : pto.vBlockInvQueue) append(CInv(MSG_BLOCK, hash));
    pto.vBlockInvQueue.clear();

    if (pto.m_txrelay) {
        TxRelayState& relay = *pto.m_txrelay;
        NodeState* state = GetNodeState(pto.nNodeId);
        const bool relays_wtxid = state && state->m_relays_wtxid;
        const uint32_t tx_type = relays_wtxid ? MSG_WTX : MSG_TX;
        LOCK(relay.cs_txAnnounce);
        bool due = false;
        if (relay.m_next_tx_announce < now) {
            due = true;
            relay.m_next_tx_announce = pto.m_connection_type == ConnectionType::INBOUND
                                           ? m_connman.NextInboundInvTime(now, INBOUND_INVENTORY_BROADCAST_INTERVAL)
                                           : PoissonSendTime(now, OUTBOUND_INVENTORY_BROADCAST_INTERVAL);
        } else if (NetPermissionSet::HasFlag(pto.m_permissions, NetPermissionFlag::NoBan)) {
            due = true;
        }
        if (due) {
            {
                LOCK(relay.cs_bloom);
                if (!relay.fRelayTransactions) relay.setTxAnnounce.clear();
            }
            const CAmount filter_rate = WITH_LOCK(relay.cs_feerate, return relay.nPeerFeeFilter);
            const CFeeRate filter(filter_rate);
            if (relay.fMempoolRequested) {
                const std::vector<MempoolTxInfo> infos = m_mempool.AllEntryInfo();
                relay.fMempoolRequested = false;
                LOCK(relay.cs_bloom);
                for (const MempoolTxInfo& info : infos) {
                    const uint256& hash = relays_wtxid ? info.tx->GetWitnessTxid() : info.tx->GetHash();
                    relay.setTxAnnounce.erase(hash);
                    if (filter_rate && info.fee < filter.GetCombinedFee(info.vsize, info.mwebWeight)) continue;
                    if (relay.pBloomFilter && !relay.pBloomFilter->MatchAndUpdate(*info.tx)) continue;
                    relay.filterKnownTx.InsertBytes(hash);
                    append(CInv(tx_type, hash));
                }
                relay.m_last_mempool_request = GetTime();
            }

            std::vector<uint256> heap(relay.setTxAnnounce.begin(), relay.setTxAnnounce.end());
            // A max-heap whose top is the entry the pool ranks first.
            auto after = [&](const uint256& a, const uint256& b) {
                return m_mempool.CompareByDepthAndScore(b, a, relays_wtxid);
            };
            std::make_heap(heap.begin(), heap.end(), after);
            const unsigned int limit = InventoryBroadcastLimit(relay.setTxAnnounce.size());
            unsigned int announced = 0;
            LOCK(relay.cs_bloom);
            while (!heap.empty() && announced < limit) {
                std::pop_heap(heap.begin(), heap.end(), after);
                const uint256 hash = heap.back();
                heap.pop_back();
                relay.setTxAnnounce.erase(hash);
                if (relay.filterKnownTx.ContainsBytes(hash)) continue;
                const MempoolTxInfo info = m_mempool.EntryInfo(GenTxid(relays_wtxid, hash));
                if (!info.tx) continue;
                if (filter_rate && info.fee < filter.GetCombinedFee(info.vsize, info.mwebWeight)) continue;
                if (relay.pBloomFilter && !relay.pBloomFilter->MatchAndUpdate(*info.tx)) continue;
                if (state) state->m_recently_announced.InsertBytes(hash);
                announced++;
                while (!g_relay_tx_expiry.empty() && g_relay_tx_expiry.front().first < now) {
                    g_relay_tx_cache.erase(g_relay_tx_expiry.front().second);
                    g_relay_tx_expiry.pop_front();
                }
                for (const uint256& key : {info.tx->GetHash(), info.tx->GetWitnessTxid()}) {
                    auto ret = g_relay_tx_cache.emplace(key, info.tx);
                    if (ret.second) g_relay_tx_expiry.emplace_back(now + RELAY_TX_CACHE_TIME, ret.first);
                }
                append(CInv(tx_type, hash));
                relay.filterKnownTx.InsertBytes(hash);
                if (hash != info.tx->GetHash()) relay.filterKnownTx.InsertBytes(info.tx->GetHash());
            }
        }
    }
    if (!inv.empty()) Push(pto, 0, NetMsgType::INV, inv);
}

void PeerManager::AddTxRequests(CNode& pto, int64_t now, std::vector<CInv>& get_data)
{
    AssertLockHeld(g_chain_mutex);
    std::vector<std::pair<NodeId, GenTxid>> expired;
    const std::vector<GenTxid> due = m_txrequest.DueRequests(pto.nNodeId, std::chrono::microseconds(now), &expired);
    for (const auto& [peer, gtxid] : expired) {
        LogCategoryFormatted(RADuz::NET, "timeout of inflight %s %s from peer=%d\n", gtxid.IsWtxid() ? "wtx" : "tx",
                             gtxid.GetHash().ToText(), peer);
    }
    for (const GenTxid& gtxid : due) {
        if (AlreadyHaveTx(gtxid, m_mempool)) {
            m_txrequest.DropTxHash(gtxid.GetHash());
            continue;
        }
        LogCategoryFormatted(RADuz::NET, "Requesting %s %s peer=%d\n", gtxid.IsWtxid() ? "wtx" : "tx",
                             gtxid.GetHash().ToText(), pto.nNodeId);
        get_data.emplace_back(gtxid.IsWtxid() ? MSG_WTX : (MSG_TX | InvFlagsForPeer(pto.nNodeId, pto.nServicesOffered)),
                              gtxid.GetHash());
        m_txrequest.NoteRequested(pto.nNodeId, gtxid.GetHash(), std::chrono::microseconds(now + TX_REQUEST_TIMEOUT));
    }
}

void PeerManager::MaybeSendFeefilter(CNode& pto, int64_t now)
{
    if (!pto.m_txrelay || pto.nCommonVersion < FEEFILTER_VERSION ||
        !g_option_manager.ReadBoolOption("-feefilter", DEFAULT_FEEFILTER) ||
        NetPermissionSet::HasFlag(pto.m_permissions, NetPermissionFlag::ForceRelay)) {
        return;
    }
    TxRelayState& relay = *pto.m_txrelay;
    const int64_t max_mempool = g_option_manager.ReadIntOption("-maxmempool", DEFAULT_MAX_MEMPOOL_SIZE) * 1000000;
    CAmount current = m_mempool.RollingMinFee(static_cast<size_t>(std::max<int64_t>(max_mempool, 0))).GetFee(1000);
    static FeeFilterQuantizer quantizer(CFeeRate(1000));
    static const CAmount ibd_filter = quantizer.Round(MAX_FEEFILTER);
    if (InIbd()) {
        current = MAX_FEEFILTER;
    } else if (relay.nSentFeeFilter == ibd_filter) {
        relay.nNextFeeFilterTime = 0;
    }
    if (relay.nNextFeeFilterTime < now) {
        const CAmount value = std::max(quantizer.Round(current), g_min_relay_fee.GetFee(1000));
        if (value != relay.nSentFeeFilter) {
            Push(pto, 0, NetMsgType::FEEFILTER, value);
            relay.nSentFeeFilter = value;
        }
        relay.nNextFeeFilterTime = PoissonSendTime(now, AVG_FEEFILTER_BROADCAST_INTERVAL);
    } else if (now + MAX_FEEFILTER_CHANGE_DELAY * 1000000 < relay.nNextFeeFilterTime &&
               (current < 3 * relay.nSentFeeFilter / 4 || current > 4 * relay.nSentFeeFilter / 3)) {
        relay.nNextFeeFilterTime = now + FastRandomContext().randrange(MAX_FEEFILTER_CHANGE_DELAY) * 1000000;
    }
}

void PeerManager::ReattemptInitialBroadcast(CScheduler& scheduler)
{
    for (const uint256& txid : m_mempool.GetUnbroadcastTxids()) {
        CTransactionRef tx = m_mempool.FindTx(txid);
        if (tx) {
            RelayTransaction(txid, tx->GetWitnessTxid());
        } else {
            m_mempool.DropUnbroadcastTx(txid, true);
        }
    }
    const auto delta = std::chrono::milliseconds(10 * 60 * 1000 + FastRandomContext().randrange(300000));
    scheduler.ScheduleAfter([this, &scheduler] { ReattemptInitialBroadcast(scheduler); }, delta);
}

// ----- views -----

bool GetPeerSyncStats(NodeId id, CPeerSyncStats& stats)
{
    {
        LOCK(g_chain_mutex);
        const NodeState* state = GetNodeState(id);
        if (!state) return false;
        stats.m_sync_height = state->m_best_known_block ? state->m_best_known_block->nHeight : -1;
        stats.m_common_height = state->m_last_common_block ? state->m_last_common_block->nHeight : -1;
        for (const QueuedBlock& queued : state->m_blocks_in_flight) {
            if (queued.pindex) stats.m_heights_in_flight.push_back(queued.pindex->nHeight);
        }
    }
    PeerRef peer = FindPeer(id);
    if (!peer) return false;
    stats.m_misbehaviour_score = WITH_LOCK(peer->m_misbehaviour_mutex, return peer->m_misbehaviour_score);
    stats.m_addr_processed = peer->m_addr_processed.load();
    stats.m_addr_rate_limited = peer->m_addr_rate_limited.load();
    return true;
}

NodeStateView GetNodeStateView(NodeId id)
{
    LOCK(g_chain_mutex);
    NodeStateView view;
    const NodeState* s = GetNodeState(id);
    if (!s) return view;
    view.found = true;
    view.unconnecting_headers = s->nUnconnectingHeaders;
    view.sync_started = s->m_sync_started;
    view.headers_sync_timeout = s->m_headers_sync_timeout;
    view.in_flight = s->m_in_flight_count;
    view.stalling_since = s->m_stalling_since;
    view.downloading_since = s->m_downloading_since;
    view.best_known_block = s->m_best_known_block;
    view.best_header_sent = s->m_best_header_sent;
    view.prefers_headers = s->m_prefers_headers;
    view.prefers_header_and_ids = s->m_prefers_header_and_ids;
    view.provides_header_and_ids = s->m_provides_header_and_ids;
    view.cmpct_witness = s->m_cmpct_witness;
    view.cmpct_mweb = s->m_cmpct_mweb;
    view.cmpct_version_ok = s->m_cmpct_version_ok;
    view.preferred_download = s->m_preferred_download;
    view.has_witness = s->m_has_witness;
    view.has_mweb = s->m_has_mweb;
    view.relays_wtxid = s->m_relays_wtxid;
    view.is_protected = s->m_chain_sync.m_protected;
    view.last_block_time = s->m_last_block_time;
    return view;
}

std::vector<NodeId> HighBandwidthCompactPeers()
{
    LOCK(g_chain_mutex);
    return {g_hb_cmpct_peers.begin(), g_hb_cmpct_peers.end()};
}

size_t BlocksInFlightCount()
{
    LOCK(g_chain_mutex);
    return mapBlocksInFlight.size();
}

void SetDownloadTimesForTest(NodeId id, std::optional<int64_t> stalling_since, std::optional<int64_t> downloading_since)
{
    LOCK(g_chain_mutex);
    NodeState* s = GetNodeState(id);
    if (!s) return;
    if (stalling_since) s->m_stalling_since = *stalling_since;
    if (downloading_since) s->m_downloading_since = *downloading_since;
}
