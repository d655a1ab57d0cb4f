// The record that owns, or points to, the long-lived components of a running
// node. The program's main function creates one and passes it by reference;
// RPC handlers reach it through the request's util::Ref.
#ifndef VORN_NODE_CONTEXT_H
#define VORN_NODE_CONTEXT_H

#include <node/miner_options.h>

#include <functional>
#include <memory>
#include <vector>

class ArgsManager;
class BanMan;
class BlockFilterIndex;
class CConnman;
class uint256;
class CScheduler;
class CTxMemPool;
class ChainstateManager;
class PeerManager;
class TxIndex;
namespace interfaces {
class Chain;
class ChainClient;
class WalletClient;
} // namespace interfaces

/**
 * Members are filled and emptied by the start-up and shutdown sequences; the
 * destructor releases what is left, in reverse declaration order.
 */
struct NodeContext {
    std::unique_ptr<CConnman> connman;
    //! The mempool; null when the node runs without one.
    std::unique_ptr<CTxMemPool> mempool;
    //! "-persistmempool": the pool is loaded after the block import and saved at shutdown.
    bool persist_mempool{false};
    //! How the mining commands build their templates; filled by start-up, defaults before.
    BlockAssemblerOptions block_assembler_options;
    //! The peer logic; null until start-up creates it.
    std::shared_ptr<PeerManager> peer_manager;
    //! The process-wide chainstate manager; not owned.
    ChainstateManager* chainman{nullptr};
    std::unique_ptr<BanMan> banman;
    //! The transaction index (g_txindex) while -txindex runs; not owned.
    TxIndex* txindex{nullptr};
    //! The running block filter indexes, in filter-type order; not owned.
    std::vector<BlockFilterIndex*> filter_indexes;
    //! The process-wide option manager; not owned.
    ArgsManager* args{nullptr};
    std::unique_ptr<interfaces::Chain> chain_interface;
    std::vector<std::unique_ptr<interfaces::ChainClient>> chain_client_list;
    //! The wallet client among the chain clients; not owned.
    interfaces::WalletClient* wallet_client{nullptr};
    std::unique_ptr<CScheduler> scheduler;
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
