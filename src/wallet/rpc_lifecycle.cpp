#include <wallet/rpc_lifecycle.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> LifecycleRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
