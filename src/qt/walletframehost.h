// What the wallet frame asks of the window that holds it.
#ifndef VORN_QT_WALLETFRAMEHOST_H
#define VORN_QT_WALLETFRAMEHOST_H

class WalletController;

class WalletFrameHost
{
public:
    virtual ~WalletFrameHost() = default;
    /** The controller that opens and creates wallets; null until the window is given one. */
    virtual WalletController* walletController() const = 0;
    /** Whether values are masked: a view added later starts in this state. */
    virtual bool isPrivacyModeActivated() const = 0;
};

#endif // VORN_QT_WALLETFRAMEHOST_H
