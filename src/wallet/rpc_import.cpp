#include <wallet/rpc_import.h>

#include <interfaces/chain.h>
#include <rpc/protocol.h>
#include <rpc/server.h>
#include <wallet/wallet.h>

#include <vector>

namespace wallet {

void ReserveImportRescan(CWallet& wallet, WalletRescanReserver& reserver)
{
    if (wallet.chain().blocksPruned()) {
        throw RpcErrorObject(RPC_WALLET_ERROR, "Rescan is disabled when blocks are pruned");
    }
    if (!reserver.reserve()) {
        throw RpcErrorObject(RPC_WALLET_ERROR, "Wallet is currently rescanning. Abort existing rescan or wait.");
    }
}

void RunImportRescan(CWallet& wallet, const WalletRescanReserver& reserver, int64_t start_time, bool update)
{
    const int64_t scanned_time = wallet.RescanFromTime(start_time, reserver, update);
    if (wallet.m_abort_rescan) {
        throw RpcErrorObject(RPC_MISC_ERROR, "Rescan aborted by user.");
    }
    if (scanned_time > start_time) {
        throw RpcErrorObject(RPC_WALLET_ERROR,
                             "Rescan was unable to fully rescan the blockchain. Some transactions may be missing.");
    }
}

Span<const CRPCCommand> ImportRPCCommands()
{
    static const std::vector<CRPCCommand> commands{};
    return commands;
}

} // namespace wallet
