// Raw-transaction and PSBT commands, and transaction inclusion proofs.
#ifndef VORN_RPC_RAWTRANSACTION_H
#define VORN_RPC_RAWTRANSACTION_H

#include <amount.h>
#include <policy/feerate.h>

#include <cstdint>

class CTransaction;
class RPCHelpMan;

/** Fee-rate ceiling of sendrawtransaction and testmempoolaccept without "maxfeerate": 0.1 coin per kvB. */
static const CFeeRate DEFAULT_RAW_FEE_RATE_LIMIT{CAmount{10000000}};

/** The largest fee the ceiling allows the transaction: the rate on its vsize plus 100 per unit of MWEB weight. */
CAmount MaxRawTxFee(const CTransaction& tx, const CFeeRate& ceiling);
/** The same with the transaction's virtual size already at hand. */
CAmount MaxRawTxFee(const CTransaction& tx, const CFeeRate& ceiling, int64_t vsize);

RPCHelpMan getrawtransaction();
RPCHelpMan createrawtransaction();
RPCHelpMan decoderawtransaction();
RPCHelpMan decodescript();
RPCHelpMan sendrawtransaction();
RPCHelpMan combinerawtransaction();
RPCHelpMan signrawtransactionwithkey();
RPCHelpMan testmempoolaccept();
RPCHelpMan decodepsbt();
RPCHelpMan combinepsbt();
RPCHelpMan finalizepsbt();
RPCHelpMan createpsbt();
RPCHelpMan converttopsbt();
RPCHelpMan utxoupdatepsbt();
RPCHelpMan joinpsbts();
RPCHelpMan analyzepsbt();
RPCHelpMan gettxoutproof();
RPCHelpMan verifytxoutproof();

#endif // VORN_RPC_RAWTRANSACTION_H
