// One payment of a new wallet transaction, as callers outside the wallet
// (commands, the GUI) hand it to the transaction assembly.
#ifndef VORN_WALLET_RECIPIENT_H
#define VORN_WALLET_RECIPIENT_H

#include <amount.h>
#include <script/standard.h>

namespace wallet {

/** One payment of a new transaction: to an output script or to a stealth address. */
struct CRecipient {
    DestinationAddr destination;
    CAmount amount{0};
    bool subtract_fee{false};
};

} // namespace wallet

#endif // VORN_WALLET_RECIPIENT_H
