#include <wallet/rpc_state.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> StateRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
