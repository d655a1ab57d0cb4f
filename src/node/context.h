// The record that owns, or points to, the long-lived components of a running
// node. The program's main function creates one and passes it by reference;
// RPC handlers reach it through the request's util::Ref.
#ifndef VORN_NODE_CONTEXT_H
#define VORN_NODE_CONTEXT_H

#include <functional>
#include <memory>

class ArgsManager;
class BanMan;
class CConnman;
class uint256;
class CScheduler;
class CTxMemPool;
class ChainstateManager;
namespace interfaces {
class WalletClient;
} // namespace interfaces

/**
 * Members are filled and emptied by the start-up and shutdown sequences; the
 * destructor releases what is left. The owning members of the connection
 * manager, peer logic, ban manager, chain interface and chain clients join
 * this record together with those components.
 */
struct NodeContext {
    //! The process-wide chainstate manager; not owned.
    ChainstateManager* chainman{nullptr};
    //! The process-wide option manager; not owned.
    ArgsManager* args{nullptr};
    //! The wallet client among the chain clients; not owned.
    interfaces::WalletClient* wallet_client{nullptr};
    //! The mempool; null when the node runs without one.
    std::unique_ptr<CTxMemPool> mempool;
    std::unique_ptr<CScheduler> scheduler;
    //! The ban manager; null when the node runs without one.
    std::unique_ptr<BanMan> banman;
    //! The connection manager (it holds the address manager); null without networking.
    std::unique_ptr<CConnman> connman;
    //! Called by long-running RPC work between steps; throws once RPC is interrupted.
    std::function<void()> rpc_interruption_point = [] {};
    //! Announces a transaction (txid, witness id) to the connected peers; set by the peer logic, a no-op until then.
    std::function<void(const uint256& txid, const uint256& wtxid)> relay_transaction = [](const uint256&, const uint256&) {};

    NodeContext();
    ~NodeContext();
    NodeContext(const NodeContext&) = delete;
    NodeContext& operator=(const NodeContext&) = delete;
};

#endif // VORN_NODE_CONTEXT_H
