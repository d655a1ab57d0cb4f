/*
 * Sorts a transaction by its MWEB kernels into one of four transfer kinds and gives each kind its
 * translated display text.
 */
#include <qt/transferkind.h>

#include <mw/models/tx/Transaction.h>
#include <primitives/transaction.h>

#include <QCoreApplication>

TransferKind TransferKindOf(const CTransaction& tx)
{
    if (!tx.HasMWEBTransaction()) return TransferKind::Canonical;
    bool pegs_out = false;
    for (const auto& kernel : tx.mweb_transaction->GetKernels()) {
        // A peg-in ends the search, while a peg-out is only remembered because a later kernel may
        // still peg in: a peg-out kernel followed by a peg-in kernel gives PegIn.
        if (kernel.HasPegIn()) return TransferKind::PegIn;
        pegs_out = pegs_out || !kernel.GetPegOuts().empty();
    }
    return pegs_out ? TransferKind::PegOut : TransferKind::MwebToMweb;
}

QString TransferText(TransferKind kind)
{
    switch (kind) {
    case TransferKind::Canonical:
        return QCoreApplication::translate("TransferKind", "Canonical payment");
    case TransferKind::PegIn:
        return QCoreApplication::translate("TransferKind", "Peg-in to MWEB");
    case TransferKind::PegOut:
        return QCoreApplication::translate("TransferKind", "Peg-out from MWEB to an address");
    case TransferKind::MwebToMweb:
        return QCoreApplication::translate("TransferKind", "MWEB to MWEB");
    }
    // Reached only by a value outside the enumerators.
    return QString();
}
