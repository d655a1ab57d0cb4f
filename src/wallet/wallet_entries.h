// The outputs of a wallet transaction as its history shows them: one entry per
// transparent output, MWEB output (the received coin of a record known only
// by its MWEB information included) and peg-out, with where it pays, how much
// and whether the wallet owns it. The GUI's history rows and the RPC listings
// are both built from these entries.
#ifndef VORN_WALLET_WALLET_ENTRIES_H
#define VORN_WALLET_WALLET_ENTRIES_H

#include <amount.h>
#include <primitives/transaction.h>
#include <script/standard.h>
#include <wallet/transaction.h>

#include <optional>
#include <vector>

namespace wallet {

class CWallet;
enum isminetype : unsigned int;

/** One output of a wallet transaction. */
struct WalletTxEntry {
    //! The transparent outpoint or the MWEB output id; the all-zero MWEB id for a peg-out.
    OutputIndex index;
    //! Set for a peg-out of the transaction's MWEB part: its kernel and position.
    std::optional<PegoutIndex> pegout;
    //! The output script, the MWEB coin's stealth address, or the peg-out script; an empty script for an
    //! MWEB output whose coin the wallet cannot place.
    DestinationAddr address;
    //! The single destination of the address; CNoDestination when it has none.
    CTxDestination destination;
    CAmount amount{0};
    isminetype mine{};
    //! The wallet's change: a change output, MWEB change coin or a peg-out to a change address.
    bool change{false};
    //! A transparent output with a peg-in script.
    bool pegin{false};
    //! Position of a transparent output in the transaction; -1 for the others.
    int32_t vout{-1};
};

/**
 * The entries of the wallet transaction, in this order: its transparent
 * outputs, its MWEB outputs, the received coin of its MWEB information unless
 * the transaction already lists that output, then the peg-outs of its kernels
 * in kernel order. The caller holds the wallet lock.
 */
std::vector<WalletTxEntry> WalletTxEntries(const CWallet& wallet, const CWalletTx& wtx);

} // namespace wallet

#endif // VORN_WALLET_WALLET_ENTRIES_H
