#include <wallet/rpc_fund.h>

#include <rpc/server.h>

#include <vector>

namespace wallet {

Span<const CRPCCommand> FundingRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
