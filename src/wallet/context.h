// The wallet side's handle on the node: the chain interface and the option
// store, handed to every wallet command as its request context.
#ifndef VORN_WALLET_CONTEXT_H
#define VORN_WALLET_CONTEXT_H

class ArgsManager;
namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

struct WalletContext {
    interfaces::Chain* chain{nullptr}; //!< not owned
    ArgsManager* args{nullptr};        //!< not owned
};

} // namespace wallet

#endif // VORN_WALLET_CONTEXT_H
