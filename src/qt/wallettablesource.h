// What the table models of one wallet (address book, history, payment
// requests) use of their wallet model: the wallet and the node, the shared
// options, the address book, the tip and the model's unlock step. The wallet
// model provides it and owns the table models; they know no more of it.
#ifndef VORN_QT_WALLETTABLESOURCE_H
#define VORN_QT_WALLETTABLESOURCE_H

#include <uint256.h>

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class AddressTableModel;
class OptionsModel;

namespace interfaces {
class Node;
class Wallet;
} // namespace interfaces

class WalletTableSource
{
public:
    virtual ~WalletTableSource() = default;

    virtual interfaces::Wallet& walletInterface() const = 0;
    virtual interfaces::Node& nodeInterface() const = 0;
    //! Null without options (the display unit is then the whole coin).
    virtual OptionsModel* sharedOptionsModel() const = 0;
    virtual AddressTableModel* addressBookModel() const = 0;
    //! The tip the history's confirmations are counted from.
    virtual uint256 lastProcessedBlock() const = 0;
    //! The height of the block when it is that tip, known without a lock; -1 otherwise, or when it is not known.
    virtual int tipHeightOf(const uint256& /* block_hash */) const { return -1; }

    virtual bool addressTextIsValid(const QString& address) const = 0;
    virtual std::vector<std::string> storedReceiveRequests() const = 0;
    //! Stores the record under "rr<id>" for the address; an empty record erases it.
    virtual bool writeReceiveRequest(const std::string& address, int64_t id, const std::string& record) = 0;

    /**
     * Runs the step with the wallet unlocked, asking for the passphrase when it
     * is locked and locking it again afterwards; false, without running the
     * step, when the wallet stayed locked.
     */
    virtual bool runUnlocked(const std::function<void()>& step) = 0;
};

#endif // VORN_QT_WALLETTABLESOURCE_H
