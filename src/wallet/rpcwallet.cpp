#include <wallet/rpcwallet.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> WalletRPCCommandTable()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
