#ifndef VORN_CONSENSUS_TX_CHECK_H
#define VORN_CONSENSUS_TX_CHECK_H

class CTransaction;
class TxValidationState;

/** Context-free consensus checks of a transaction on its own. */
[[nodiscard]] bool CheckTxSanity(const CTransaction& tx, TxValidationState& state);

#endif // VORN_CONSENSUS_TX_CHECK_H
