#include <wallet/rpc_history.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> HistoryRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
