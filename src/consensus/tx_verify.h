// Finality, sequence locks, signature-operation counts and input checks.
#ifndef VORN_CONSENSUS_TX_VERIFY_H
#define VORN_CONSENSUS_TX_VERIFY_H

#include <amount.h>

#include <cstdint>
#include <utility>
#include <vector>

class CBlockIndex;
class CCoinsViewCache;
class CTransaction;
class TxValidationState;

namespace Consensus {
/**
 * Checks a transaction against the coins it spends: availability, maturity,
 * amounts and (for an MWEB part) its MWEB inputs; writes the fee on success.
 * Never called for a coinbase.
 */
[[nodiscard]] bool CheckTxInputs(const CTransaction& tx, TxValidationState& state, const CCoinsViewCache& inputs, int nSpendHeight, CAmount& txfee);
} // namespace Consensus

/** Legacy (inaccurate) signature operations, counting MWEB peg-out scripts. */
unsigned int CountLegacySigOps(const CTransaction& tx);

/** Signature operations of the P2SH redeem scripts the inputs reveal. */
// REQUIRES: every transparent input of tx has an unspent coin in the view.
unsigned int GetP2SHSigOpCount(const CTransaction& tx, const CCoinsViewCache& mapInputs);

/** Total signature-operation cost (legacy and P2SH scaled by 4, witness unscaled). */
// REQUIRES: every transparent input of tx has an unspent coin in the view (for a non-coinbase tx).
int64_t GetTransactionSigOpCost(const CTransaction& tx, const CCoinsViewCache& inputs, uint32_t flags);

/** Absolute lock-time finality at a block height and time. */
bool IsTxFinalAt(const CTransaction& tx, int nBlockHeight, int64_t nBlockTime);

/** Last height and time at which the transaction is still locked by BIP68. */
// REQUIRES: prevHeights.size() == tx.vin.size().
std::pair<int, int64_t> CalculateSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prevHeights, const CBlockIndex& block);
// REQUIRES: block.pprev is set.
bool EvaluateSequenceLocks(const CBlockIndex& block, std::pair<int, int64_t> lockPair);
[[nodiscard]] bool CheckTxSequenceLocks(const CTransaction& tx, int flags, std::vector<int>& prevHeights, const CBlockIndex& block);

#endif // VORN_CONSENSUS_TX_VERIFY_H
