// One destination taken from a key manager's pool for a transaction being
// built: kept once the transaction is certain, otherwise given back.
#ifndef VORN_WALLET_RESERVEDESTINATION_H
#define VORN_WALLET_RESERVEDESTINATION_H

#include <outputtype.h>
#include <script/standard.h>

#include <cstdint>

namespace wallet {
class CWallet;
class ScriptPubKeyMan;
} // namespace wallet

/**
 * A reserved pool index with its destination. Empty (index -1) or reserved;
 * destroying a reserved object gives the index back. Never copied.
 */
class ReserveDestination
{
public:
    ReserveDestination(wallet::CWallet* wallet, OutputType type) : m_owner_wallet(wallet), m_type(type) {}
    ~ReserveDestination();
    ReserveDestination(const ReserveDestination&) = delete;
    ReserveDestination& operator=(const ReserveDestination&) = delete;

    /**
     * The reserved destination, reserving one from the active manager of the
     * type and side (internal: change) when none is held. False, dest
     * untouched, when there is no such manager or it hands out nothing.
     * The caller holds the wallet lock.
     */
    bool Obtain(CTxDestination& dest, bool internal);
    /** Commits the reserved index as used and empties the object. The caller holds the wallet lock. */
    void KeepReserved();
    /** Gives the reserved index back to the manager and empties the object. */
    void Release();

private:
    //! Not owned; outlives the reservation.
    wallet::CWallet* const m_owner_wallet;
    //! The manager the index came from; not owned; null until Obtain ran.
    wallet::ScriptPubKeyMan* m_key_manager{nullptr};
    const OutputType m_type;
    int64_t m_reserved_index{-1};
    CTxDestination m_destination;
    //! The reserved pool entry came from the change pool.
    bool m_change_pool{false};
};

#endif // VORN_WALLET_RESERVEDESTINATION_H
