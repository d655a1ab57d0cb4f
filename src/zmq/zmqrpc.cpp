/*
 * Answers the getzmqnotifications RPC with one object per active notifier, read from
 * g_zmq_interface when the call arrives. RegisterZmqRpcCommands links the file-local command table
 * into the node's RPC table, which is how the handler becomes reachable.
 */
#include <rpc/register.h>
#include <rpc/server.h>
#include <rpc/util.h>
#include <zmq/zmqabstractnotifier.h>
#include <zmq/zmqnotificationinterface.h>

#include <univalue.h>

namespace {

RPCHelpMan getzmqnotifications()
{
    using Type = RPCResult::Type;
    return RPCHelpMan{
        "getzmqnotifications",
        "\nReturns information about the active ZeroMQ notifications.\n",
        {},
        RPCResult{Type::ARR, "", "", {
            {Type::OBJ, "", "", {
                {Type::TEXT, "type", "Type of notification"},
                {Type::TEXT, "address", "Address of the publisher"},
                {Type::NUMBER, "hwm", "Outbound message high water mark"},
            }},
        }},
        RPCExampleText{CliHelpExample("getzmqnotifications", "") + JsonRpcHelpExample("getzmqnotifications", "")},
        [](const RPCHelpMan&, const JSONRPCRequest&) -> UniValue {
            UniValue result(UniValue::VARR);
            // A null interface is not an error: the caller gets an empty array, the same reply as
            // for an interface with no active notifiers.
            if (g_zmq_interface) {
                for (const auto& n : g_zmq_interface->ActiveNotifiers()) {
                    UniValue obj(UniValue::VOBJ);
                    obj.pushKV("type", n->GetType());
                    obj.pushKV("address", n->GetAddress());
                    obj.pushKV("hwm", n->GetOutboundMessageHighWaterMark());
                    result.push_back(obj);
                }
            }
            return result;
        },
    };
}

const CRPCCommand commands[] = {
    {"zmq", "getzmqnotifications", &getzmqnotifications, {}},
};

} // namespace

void RegisterZmqRpcCommands(CRPCCommandTable& table)
{
    // Iterates by reference so that &c is the address of the static array element, which lives as
    // long as the program; a by-value loop variable would hand over the address of a temporary
    // copy.
    for (const auto& c : commands) table.appendCommand(c.name, &c);
}
