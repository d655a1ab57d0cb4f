// Wallets of the in-process regtest node for the transaction-history tests:
// creation, fresh addresses, payments and mining to the wallet.
#ifndef VORN_QT_TEST_TXWALLETS_H
#define VORN_QT_TEST_TXWALLETS_H

#include <amount.h>
#include <script/standard.h>
#include <uint256.h>

#include <memory>
#include <string>

class ClientModel;

namespace interfaces {
class Wallet;
}

namespace tx_test {

/** A new legacy wallet of the node without passphrase; throws when the node refuses it. */
std::unique_ptr<interfaces::Wallet> CreateWallet(const std::string& name);
/** A fresh bech32 receiving address of the wallet, stored with the label. */
CTxDestination NewAddress(interfaces::Wallet& wallet, const std::string& label = "");
/** Pays the amount to the destination at 10 tovranis per vbyte, replaceable; the txid. Throws on failure. */
uint256 Pay(interfaces::Wallet& wallet, const CTxDestination& dest, CAmount amount);
/** Mines blocks to the destination; the hash of the last one. */
uint256 MineTo(const CTxDestination& dest, int blocks);
/** Processes events until the wallet has processed the node's best block. */
bool WaitForWallet(interfaces::Wallet& wallet);
/** Processes events until the client model's cached tip is the node's best block. */
bool WaitForTip(const ClientModel& client);

} // namespace tx_test

#endif // VORN_QT_TEST_TXWALLETS_H
