// A regtest harness chain and a mempool behind a node context, and calls of
// RPC commands against it, for the command tests and benchmarks.
#ifndef VORN_TEST_UTIL_RPC_NODE_H
#define VORN_TEST_UTIL_RPC_NODE_H

#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/util.h>
#include <test/util/chain_guards.h>
#include <test/util/json.h>
#include <test/util/regtest_harness.h>
#include <test/util/rpc_error.h>
#include <txmempool.h>
#include <util/ref.h>
#include <validation.h>

#include <univalue.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

/** Runs a command with the positional parameters given as a JSON array text. */
inline UniValue CallRpc(const util::Ref& context, RPCHelpMan (*command)(), const std::string& params)
{
    JSONRPCRequest request(context);
    request.m_params = JsonValue(params);
    return command().Invoke(request);
}

/** (code, message) of a failing call; another exception reads as -1 with its text, as the dispatcher answers it. */
inline std::pair<int, std::string> RpcFailureOf(const std::function<void()>& call)
{
    try {
        return RpcErrorOf(call);
    } catch (const std::exception& e) {
        return {-1, e.what()};
    }
}

/** A harness chain of the given height whose node context holds the active chainstate's mempool. */
struct RpcNode {
    NodeContext node;
    regtest::RegtestHarness h;
    util::Ref context{node};

    explicit RpcNode(int blocks)
    {
        node.mempool = std::make_unique<CTxMemPool>();
        node.chainman = &h.Chainman();
        h.Chainstate().m_tx_pool = node.mempool.get();
        h.Mine(blocks);
    }
    ~RpcNode() { h.Chainstate().m_tx_pool = nullptr; }

    /** Puts an empty mempool with the given relay policy in the old one's place (no thread may use the pool meanwhile). */
    void ReplaceMempool(const PolicyOptions& policy)
    {
        h.Chainstate().m_tx_pool = nullptr;
        node.mempool = std::make_unique<CTxMemPool>(nullptr, policy);
        h.Chainstate().m_tx_pool = node.mempool.get();
    }
    RpcNode(const RpcNode&) = delete;
    RpcNode& operator=(const RpcNode&) = delete;

    UniValue Call(RPCHelpMan (*command)(), const std::string& params) const { return CallRpc(context, command, params); }
    std::pair<int, std::string> Fails(RPCHelpMan (*command)(), const std::string& params) const
    {
        return RpcFailureOf([&] { Call(command, params); });
    }
};

#endif // VORN_TEST_UTIL_RPC_NODE_H
