#include <wallet/rpc_descimport.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> DescriptorImportRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
