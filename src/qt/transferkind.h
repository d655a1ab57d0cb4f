// What a transaction does with its coins, as the send confirmation and the
// transaction's details name it.
#ifndef VORN_QT_TRANSFERKIND_H
#define VORN_QT_TRANSFERKIND_H

#include <QString>

class CTransaction;

/** Where a transaction moves coins, as the user is told. */
enum class TransferKind {
    Canonical,  //!< between canonical outputs only
    PegIn,      //!< from canonical outputs into MWEB
    PegOut,     //!< from MWEB to a canonical address
    MwebToMweb, //!< within MWEB
};

/** The kind of a transaction's transfer: a peg-in or peg-out kernel decides, else whether it has an MWEB part. */
TransferKind TransferKindOf(const CTransaction& tx);
/** The kind's name as the confirmation and the transaction's details show it ("Peg-in to MWEB", ...). */
QString TransferText(TransferKind kind);

#endif // VORN_QT_TRANSFERKIND_H
