#include <wallet/rpc_received.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> ReceivedRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
