#include <wallet/rpc_coins.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> CoinsRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
