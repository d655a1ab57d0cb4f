#include <wallet/rpc_bump.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> BumpRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
