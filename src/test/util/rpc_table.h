// A command table of its own with a node context, for calling command groups
// in process as the dispatcher does (named arguments, help and count checks).
#ifndef VORN_TEST_UTIL_RPC_TABLE_H
#define VORN_TEST_UTIL_RPC_TABLE_H

#include <node/context.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <util/ref.h>

#include <univalue.h>

#include <functional>
#include <stdexcept>
#include <string>

/** JSON text parsed, or a thrown error naming it. */
inline UniValue ParseTestJson(const std::string& text)
{
    UniValue v;
    if (!v.read(text)) throw std::runtime_error("bad test JSON: " + text);
    return v;
}

class TestRpcTable
{
public:
    /** Registers the groups into the table; calls run with the node context unless told otherwise. */
    explicit TestRpcTable(const std::function<void(CRPCCommandTable&)>& register_groups)
    {
        if (RpcWarmupStatus()) SetRPCWarmupFinished();
        register_groups(table);
    }

    /** Runs method with params (JSON text of an array or object); failures are thrown as error objects. */
    UniValue Call(const std::string& method, const std::string& params = "[]", bool with_node = true)
    {
        JSONRPCRequest request(with_node ? m_node_ref : m_empty_ref);
        request.m_method = method;
        request.m_params = ParseTestJson(params);
        return table.dispatch(request);
    }

    NodeContext node;
    CRPCCommandTable table;

private:
    util::Ref m_node_ref{node};
    util::Ref m_empty_ref;
};

#endif // VORN_TEST_UTIL_RPC_TABLE_H
