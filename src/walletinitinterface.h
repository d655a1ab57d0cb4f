// The node's hook into the wallet component's start-up: its options and
// their checks. The node holds one process-wide instance.
#ifndef VORN_WALLETINITINTERFACE_H
#define VORN_WALLETINITINTERFACE_H

class ArgsManager;

class WalletInitInterface
{
public:
    virtual ~WalletInitInterface() = default;
    /** Declares the wallet component's options. */
    virtual void RegisterWalletOptions(ArgsManager& args) const = 0;
    /** Checks the wallet options; false after the error has been reported. */
    virtual bool ParameterInteraction() const = 0;
};

/** Stands in while no wallet component is linked: no options, and its checks pass. */
class NoWalletInit : public WalletInitInterface
{
public:
    void RegisterWalletOptions(ArgsManager&) const override {}
    bool ParameterInteraction() const override { return true; }
};

/** The wallet component's hook; the stand-in until a wallet component provides its own. */
extern const WalletInitInterface& g_wallet_init_interface;

#endif // VORN_WALLETINITINTERFACE_H
