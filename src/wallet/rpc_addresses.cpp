#include <wallet/rpc_addresses.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> AddressRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
