#include <wallet/rpc_encrypt.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> EncryptionRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
