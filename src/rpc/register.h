// Registration of the node's command groups into a command table.
#ifndef VORN_RPC_REGISTER_H
#define VORN_RPC_REGISTER_H

class CBlockIndex;
class CRPCCommandTable;
class ChainstateManager;

void RegisterBlockchainCommands(CRPCCommandTable& table);
void RegisterNetRpcCommands(CRPCCommandTable& table);
void RegisterUtilityCommands(CRPCCommandTable& table);
void RegisterMiningCommands(CRPCCommandTable& table);
void RegisterRawTransactionRpcCommands(CRPCCommandTable& table);
void RegisterZmqRpcCommands(CRPCCommandTable& table);

/** Wakes the RPC calls waiting for a new tip, recording the manager's active tip first (when it has a chainstate). */
void NotifyRpcTipWaiters(ChainstateManager& chainman);
/** Wakes the RPC calls waiting for a new tip; with an entry, records it as the latest tip first. */
void NotifyRpcTipWaiters(const CBlockIndex* pindex);

#endif // VORN_RPC_REGISTER_H
