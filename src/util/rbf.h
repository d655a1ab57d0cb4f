#ifndef VORN_UTIL_RBF_H
#define VORN_UTIL_RBF_H

#include <primitives/transaction.h>

#include <cstdint>

/** Inputs with a sequence number at most this value signal replaceability. */
static constexpr uint32_t MAX_BIP125_RBF_SEQUENCE = 0xfffffffd;

/** True when at least one transparent input signals replaceability; false without transparent inputs. */
inline bool TxSignalsReplaceability(const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        if (txin.nSequence <= MAX_BIP125_RBF_SEQUENCE) return true;
    }
    return false;
}

#endif // VORN_UTIL_RBF_H
