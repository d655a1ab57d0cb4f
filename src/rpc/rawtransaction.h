// Raw-transaction commands and transaction inclusion proofs (rawtransaction.cpp),
// the PSBT commands (rawtransaction_psbt.cpp).
#ifndef VORN_RPC_RAWTRANSACTION_H
#define VORN_RPC_RAWTRANSACTION_H

#include <amount.h>
#include <policy/feerate.h>
#include <rpc/util.h>

#include <cstdint>
#include <string>
#include <vector>

class CCoinsView;
class CCoinsViewCache;
class CTransaction;
class CTxIn;
class CTxMemPool;
class ChainstateManager;
class RPCHelpMan;
class UniValue;
struct CMutableTransaction;

/** Fee-rate ceiling of sendrawtransaction and testmempoolaccept without "maxfeerate": 0.1 coin per kvB. */
static const CFeeRate DEFAULT_RAW_FEE_RATE_LIMIT{CAmount{10000000}};

/** The largest fee the ceiling allows the transaction: the rate on its vsize plus 100 per unit of MWEB weight. */
CAmount MaxRawTxFee(const CTransaction& tx, const CFeeRate& ceiling);
/** The same with the transaction's virtual size already at hand. */
CAmount MaxRawTxFee(const CTransaction& tx, const CFeeRate& ceiling, int64_t vsize);

// Shared by the raw-transaction and the PSBT commands.

/**
 * Loads the coins spent by the inputs into the cache: the active chain's
 * coins tip seen through the mempool, both locks held only while copying.
 */
void LoadSpentCoins(CCoinsViewCache& cache, CCoinsView& empty, ChainstateManager& chainman, const CTxMemPool& pool,
                    const std::vector<CTxIn>& inputs);
/** The arguments of createrawtransaction and createpsbt. */
extern const std::vector<RPCArg> CREATE_TX_ARGS;
/** The transaction of createrawtransaction and createpsbt: inputs, outputs, lock time and the replaceable flag. */
CMutableTransaction TransactionFromCreateArgs(const UniValue& params);
/** Decodes hex in the forms "iswitness" allows: both when null, else only the extended (true) or the legacy (false) one. */
bool DecodeInAllowedForms(CMutableTransaction& mtx, const std::string& hex, const UniValue& iswitness);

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
