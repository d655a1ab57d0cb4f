// The node as the graphical front end sees it: start-up and shutdown, node
// statistics, ban list, traffic, fee estimates, the RPC console and the
// node's user-interface signals. Every query answers with a neutral value
// while the component it asks does not exist.
#ifndef VORN_INTERFACES_NODE_H
#define VORN_INTERFACES_NODE_H

#include <addrdb.h>
#include <net.h>
#include <net_processing.h>
#include <netaddress.h>
#include <node/ui_interface.h>
#include <primitives/transaction.h>
#include <uint256.h>

#include <univalue.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class CFeeRate;
class RPCTimerInterface;
class proxyType;
struct NodeContext;
struct bilingual_str;

namespace interfaces {

class Handler;
class WalletClient;

/** A tip as the front end shows it. */
struct BlockTip {
    int block_height;
    int64_t block_time;
    uint256 block_hash;
};

/** The tip summary start-up fills for the front end. */
struct BlockAndHeaderTipInfo {
    int block_height;
    int64_t block_time;
    int header_height;
    int64_t header_time;
    double verification_progress;
};

class Node
{
public:
    virtual ~Node() {}

    virtual void initLogging() = 0;
    virtual void initParameterInteraction() = 0;
    virtual bilingual_str currentWarnings() = 0;
    virtual uint32_t enabledLogCategories() = 0;
    //! The base start-up steps, stopping at the first failure.
    virtual bool runBaseInit() = 0;
    virtual bool runMainInit(BlockAndHeaderTipInfo* tip_info = nullptr) = 0;
    //! Interrupt, then Shutdown.
    virtual void runShutdown() = 0;
    virtual void requestStop() = 0;
    virtual bool isStopRequested() = 0;
    virtual void setPortMapping(bool use_upnp) = 0;
    virtual bool proxyFor(Network net, proxyType& proxy_info) = 0;
    virtual size_t peerCount(unsigned int flags) = 0;
    //! One row per connected peer: the connection snapshot, whether the peer logic's statistics were read, and those.
    using PeerStatsList = std::vector<std::tuple<CNodeSnapshot, bool, CPeerSyncStats>>;
    //! Never waits for the main lock: while it is busy every row keeps its statistics unread. False without a connection manager.
    virtual bool peerStatsList(PeerStatsList& stats) = 0;
    virtual bool bannedEntries(banmap_t& banmap) = 0;
    virtual bool banNetAddr(const CNetAddr& net_addr, int64_t ban_time_offset) = 0;
    virtual bool unbanSubnet(const CSubNet& ip) = 0;
    virtual bool dropPeerByAddr(const CNetAddr& net_addr) = 0;
    virtual bool dropPeerById(int64_t id) = 0;
    virtual int64_t receivedBytesTotal() = 0;
    virtual int64_t sentBytesTotal() = 0;
    virtual size_t mempoolTxCount() = 0;
    virtual size_t mempoolMemoryUsage() = 0;
    virtual bool headerTipInfo(int& height, int64_t& block_time) = 0;
    virtual int blockCount() = 0;
    virtual uint256 tipBlockHash() = 0;
    virtual int64_t tipBlockTime() = 0;
    virtual double syncProgressEstimate() = 0;
    virtual bool inInitialSync() = 0;
    virtual bool mwebActiveAtTip() = 0;
    virtual bool isReindexRunning() = 0;
    virtual bool isImportRunning() = 0;
    virtual void setP2PActive(bool active) = 0;
    virtual bool isP2PActive() = 0;
    //! The user agent this node announces to its peers.
    virtual std::string announcedUserAgent() = 0;
    virtual CFeeRate smartFeeEstimate(int num_blocks, bool conservative, int* returned_target = nullptr) = 0;
    virtual CFeeRate dustRelayFeeRate() = 0;
    //! Throws what the command table's dispatch throws.
    virtual UniValue runRpc(const std::string& command, const UniValue& params, const std::string& uri) = 0;
    virtual std::vector<std::string> rpcCommandNames() = 0;
    virtual void rpcTimerFactoryIfNone(RPCTimerInterface* iface) = 0;
    virtual void rpcTimerFactoryRemove(RPCTimerInterface* iface) = 0;
    virtual bool unspentOutputFor(const OutputIndex& index, CTxOutput& output) = 0;
    virtual WalletClient& walletClient() = 0;
    //! The wallet client's Berkeley DB version text; empty while there is no wallet client.
    virtual std::string berkeleyVersionText() = 0;

    using InitMessageFn = std::function<void(const std::string& message)>;
    virtual std::unique_ptr<Handler> onInitMessage(InitMessageFn fn) = 0;
    using MessageBoxFn = std::function<bool(const bilingual_str& message, const std::string& caption, unsigned int style)>;
    virtual std::unique_ptr<Handler> onMessageBox(MessageBoxFn fn) = 0;
    using QuestionFn = std::function<bool(const bilingual_str& message, const std::string& non_interactive_message,
                                          const std::string& caption, unsigned int style)>;
    virtual std::unique_ptr<Handler> onQuestion(QuestionFn fn) = 0;
    using ProgressFn = std::function<void(const std::string& title, int progress, bool resume_possible)>;
    virtual std::unique_ptr<Handler> onProgress(ProgressFn fn) = 0;
    using PeerCountChangedFn = std::function<void(int new_count)>;
    virtual std::unique_ptr<Handler> onPeerCountChanged(PeerCountChangedFn fn) = 0;
    using P2PActiveChangedFn = std::function<void(bool active)>;
    virtual std::unique_ptr<Handler> onP2PActiveChanged(P2PActiveChangedFn fn) = 0;
    using WarningsChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> onWarningsChanged(WarningsChangedFn fn) = 0;
    using BanListChangedFn = std::function<void()>;
    virtual std::unique_ptr<Handler> onBanListChanged(BanListChangedFn fn) = 0;
    using TipFn = std::function<void(SynchronizationState, BlockTip tip, double verification_progress)>;
    virtual std::unique_ptr<Handler> handleNotifyBlockTip(TipFn fn) = 0;
    virtual std::unique_ptr<Handler> handleNotifyHeaderTip(TipFn fn) = 0;

    virtual NodeContext* nodeContext() = 0;
    virtual void attachContext(NodeContext* context) = 0;
};

std::unique_ptr<Node> MakeNodeInterface(NodeContext* context);

} // namespace interfaces

#endif // VORN_INTERFACES_NODE_H
