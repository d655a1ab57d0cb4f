#include <wallet/rpc_send.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> SendRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
