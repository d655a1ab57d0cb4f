#include <wallet/rpc_sign.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> SigningRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
