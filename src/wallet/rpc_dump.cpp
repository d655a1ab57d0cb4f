#include <wallet/rpc_dump.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> DumpRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
