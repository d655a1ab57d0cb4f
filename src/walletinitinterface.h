// The node's hook into the wallet component's start-up: its options and
// their checks. The node holds one process-wide instance.
#ifndef VORN_WALLETINITINTERFACE_H
#define VORN_WALLETINITINTERFACE_H

class ArgsManager;
struct NodeContext;

class WalletInitInterface
{
public:
    virtual ~WalletInitInterface() = default;
    /** Whether wallet support is built in; decides whether "/wallet/" requests are served. */
    virtual bool WalletAvailable() const = 0;
    /** Declares the wallet component's options. */
    virtual void RegisterWalletOptions(ArgsManager& args) const = 0;
    /** Checks the wallet options; false after the error has been reported. */
    virtual bool ParameterInteraction() const = 0;
    /** Adds the wallet client to the context's chain clients, unless wallets are disabled. */
    virtual void Construct(NodeContext& node) const = 0;
};

/** Stands in while no wallet component is linked: no options, its checks pass, and it adds no chain client. */
class NoWalletInit : public WalletInitInterface
{
public:
    bool WalletAvailable() const override { return false; }
    void RegisterWalletOptions(ArgsManager&) const override {}
    bool ParameterInteraction() const override { return true; }
    void Construct(NodeContext&) const override {}
};

/** The wallet component's hook (wallet/init.cpp), or the stand-in of a program built without it (dummywallet.cpp). */
extern const WalletInitInterface& g_wallet_init_interface;

#endif // VORN_WALLETINITINTERFACE_H
