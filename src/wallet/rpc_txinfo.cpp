#include <wallet/rpc_txinfo.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> TxInfoRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
