// Registration of the node's command groups into a command table.
#ifndef VORN_RPC_REGISTER_H
#define VORN_RPC_REGISTER_H

class CRPCCommandTable;

void RegisterBlockchainCommands(CRPCCommandTable& table);
void RegisterNetRpcCommands(CRPCCommandTable& table);
void RegisterUtilityCommands(CRPCCommandTable& table);
void RegisterMiningCommands(CRPCCommandTable& table);
void RegisterRawTransactionRpcCommands(CRPCCommandTable& table);
void RegisterZmqRpcCommands(CRPCCommandTable& table);

/** Wakes the RPC calls waiting for a new tip. */
void NotifyRpcTipWaiters();

#endif // VORN_RPC_REGISTER_H
