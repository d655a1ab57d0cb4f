#include <wallet/rpc_import.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> ImportRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
