// An interfaces::Node that passes every call on to a real node, except the
// queries a test replaces with a function of its own; it counts the calls of
// those queries, replaced or not.
#ifndef VORN_TEST_UTIL_FORWARDING_NODE_H
#define VORN_TEST_UTIL_FORWARDING_NODE_H

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <policy/feerate.h>
#include <util/translation.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ForwardingNode : public interfaces::Node
{
public:
    explicit ForwardingNode(interfaces::Node& real) : m_real(real) {}

    // Replacements; an empty function passes the call on.
    std::function<bool(int&, int64_t&)> header_tip_info;
    std::function<uint256()> tip_block_hash;
    std::function<size_t(unsigned int)> peer_count;
    std::function<bool(Network, proxyType&)> proxy_for;
    std::function<bool()> reindex_running;
    std::function<bool()> import_running;
    std::function<int64_t()> received_bytes_total;
    std::function<int64_t()> sent_bytes_total;
    std::function<void()> request_stop;
    std::function<std::string()> berkeley_version_text;
    std::function<bool()> mweb_active_at_tip;

    std::atomic<int> header_tip_info_calls{0};
    std::atomic<int> tip_block_hash_calls{0};
    std::atomic<int> request_stop_calls{0};

    interfaces::Node& real() { return m_real; }

    void initLogging() override { m_real.initLogging(); }
    void initParameterInteraction() override { m_real.initParameterInteraction(); }
    bilingual_str currentWarnings() override { return m_real.currentWarnings(); }
    uint32_t enabledLogCategories() override { return m_real.enabledLogCategories(); }
    bool runBaseInit() override { return m_real.runBaseInit(); }
    bool runMainInit(interfaces::BlockAndHeaderTipInfo* tip_info) override { return m_real.runMainInit(tip_info); }
    void runShutdown() override { m_real.runShutdown(); }
    void requestStop() override
    {
        ++request_stop_calls;
        request_stop ? request_stop() : m_real.requestStop();
    }
    bool isStopRequested() override { return m_real.isStopRequested(); }
    void setPortMapping(bool use_upnp) override { m_real.setPortMapping(use_upnp); }
    bool proxyFor(Network net, proxyType& proxy_info) override
    {
        return proxy_for ? proxy_for(net, proxy_info) : m_real.proxyFor(net, proxy_info);
    }
    size_t peerCount(unsigned int flags) override { return peer_count ? peer_count(flags) : m_real.peerCount(flags); }
    bool peerStatsList(PeerStatsList& stats) override { return m_real.peerStatsList(stats); }
    bool bannedEntries(banmap_t& banmap) override { return m_real.bannedEntries(banmap); }
    bool banNetAddr(const CNetAddr& net_addr, int64_t ban_time_offset) override
    {
        return m_real.banNetAddr(net_addr, ban_time_offset);
    }
    bool unbanSubnet(const CSubNet& ip) override { return m_real.unbanSubnet(ip); }
    bool dropPeerByAddr(const CNetAddr& net_addr) override { return m_real.dropPeerByAddr(net_addr); }
    bool dropPeerById(int64_t id) override { return m_real.dropPeerById(id); }
    int64_t receivedBytesTotal() override
    {
        return received_bytes_total ? received_bytes_total() : m_real.receivedBytesTotal();
    }
    int64_t sentBytesTotal() override { return sent_bytes_total ? sent_bytes_total() : m_real.sentBytesTotal(); }
    size_t mempoolTxCount() override { return m_real.mempoolTxCount(); }
    size_t mempoolMemoryUsage() override { return m_real.mempoolMemoryUsage(); }
    bool headerTipInfo(int& height, int64_t& block_time) override
    {
        ++header_tip_info_calls;
        return header_tip_info ? header_tip_info(height, block_time) : m_real.headerTipInfo(height, block_time);
    }
    int blockCount() override { return m_real.blockCount(); }
    uint256 tipBlockHash() override
    {
        ++tip_block_hash_calls;
        return tip_block_hash ? tip_block_hash() : m_real.tipBlockHash();
    }
    int64_t tipBlockTime() override { return m_real.tipBlockTime(); }
    double syncProgressEstimate() override { return m_real.syncProgressEstimate(); }
    bool inInitialSync() override { return m_real.inInitialSync(); }
    bool mwebActiveAtTip() override { return mweb_active_at_tip ? mweb_active_at_tip() : m_real.mwebActiveAtTip(); }
    bool isReindexRunning() override { return reindex_running ? reindex_running() : m_real.isReindexRunning(); }
    bool isImportRunning() override { return import_running ? import_running() : m_real.isImportRunning(); }
    void setP2PActive(bool active) override { m_real.setP2PActive(active); }
    bool isP2PActive() override { return m_real.isP2PActive(); }
    std::string announcedUserAgent() override { return m_real.announcedUserAgent(); }
    CFeeRate smartFeeEstimate(int num_blocks, bool conservative, int* returned_target) override
    {
        return m_real.smartFeeEstimate(num_blocks, conservative, returned_target);
    }
    CFeeRate dustRelayFeeRate() override { return m_real.dustRelayFeeRate(); }
    UniValue runRpc(const std::string& command, const UniValue& params, const std::string& uri) override
    {
        return m_real.runRpc(command, params, uri);
    }
    std::vector<std::string> rpcCommandNames() override { return m_real.rpcCommandNames(); }
    void rpcTimerFactoryIfNone(RPCTimerInterface* iface) override { m_real.rpcTimerFactoryIfNone(iface); }
    void rpcTimerFactoryRemove(RPCTimerInterface* iface) override { m_real.rpcTimerFactoryRemove(iface); }
    bool unspentOutputFor(const OutputIndex& index, CTxOutput& output) override
    {
        return m_real.unspentOutputFor(index, output);
    }
    interfaces::WalletClient& walletClient() override { return m_real.walletClient(); }
    std::string berkeleyVersionText() override
    {
        return berkeley_version_text ? berkeley_version_text() : m_real.berkeleyVersionText();
    }

    std::unique_ptr<interfaces::Handler> onInitMessage(InitMessageFn fn) override { return m_real.onInitMessage(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> onMessageBox(MessageBoxFn fn) override { return m_real.onMessageBox(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> onQuestion(QuestionFn fn) override { return m_real.onQuestion(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> onProgress(ProgressFn fn) override { return m_real.onProgress(std::move(fn)); }
    std::unique_ptr<interfaces::Handler> onPeerCountChanged(PeerCountChangedFn fn) override
    {
        return m_real.onPeerCountChanged(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> onP2PActiveChanged(P2PActiveChangedFn fn) override
    {
        return m_real.onP2PActiveChanged(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> onWarningsChanged(WarningsChangedFn fn) override
    {
        return m_real.onWarningsChanged(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> onBanListChanged(BanListChangedFn fn) override
    {
        return m_real.onBanListChanged(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyBlockTip(TipFn fn) override
    {
        return m_real.handleNotifyBlockTip(std::move(fn));
    }
    std::unique_ptr<interfaces::Handler> handleNotifyHeaderTip(TipFn fn) override
    {
        return m_real.handleNotifyHeaderTip(std::move(fn));
    }

    NodeContext* nodeContext() override { return m_real.nodeContext(); }
    void attachContext(NodeContext* context) override { m_real.attachContext(context); }

private:
    interfaces::Node& m_real;
};

#endif // VORN_TEST_UTIL_FORWARDING_NODE_H
