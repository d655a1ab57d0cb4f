// The wallet component as the node and the GUI see it: a chain client that
// start-up and shutdown drive, which also creates, opens and lists wallets.
#ifndef VORN_INTERFACES_WALLETCLIENT_H
#define VORN_INTERFACES_WALLETCLIENT_H

#include <interfaces/chain.h>
#include <support/allocators/secure.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class ArgsManager;
struct bilingual_str;

namespace interfaces {

class Handler;
class Wallet;

class WalletClient : public ChainClient
{
public:
    using LoadWalletFn = std::function<void(std::unique_ptr<Wallet> wallet)>;

    /** Creates and loads a new wallet; none, with error and warnings set, on failure. */
    virtual std::unique_ptr<Wallet> createWalletFile(const std::string& name, const SecureString& passphrase,
                                                     uint64_t wallet_creation_flags, bilingual_str& error,
                                                     std::vector<bilingual_str>& warnings) = 0;
    /** Loads an existing wallet; none, with error and warnings set, on failure. */
    virtual std::unique_ptr<Wallet> openWallet(const std::string& name, bilingual_str& error,
                                               std::vector<bilingual_str>& warnings) = 0;
    /**
     * Copies the backup file into the wallet directory as the new wallet name
     * and loads it; none, with error and warnings set, on failure, when nothing
     * of it is left in the wallet directory.
     */
    virtual std::unique_ptr<Wallet> restoreWallet(const std::string& backup_file, const std::string& name, bilingual_str& error,
                                                  std::vector<bilingual_str>& warnings) = 0;
    virtual std::string walletDirectoryPath() = 0;
    //! The version text of the linked Berkeley DB library.
    virtual std::string berkeleyVersionText() = 0;
    virtual std::vector<std::string> walletDirectoryEntries() = 0;
    virtual std::vector<std::unique_ptr<Wallet>> loadedWallets() = 0;
    /** fn receives a handle of every wallet loaded from now on, until the handler is released. */
    virtual std::unique_ptr<Handler> handleWalletLoaded(LoadWalletFn fn) = 0;
};

/** The process's wallet client over the node's chain interface and option manager. */
std::unique_ptr<WalletClient> MakeWalletClientHandle(Chain& chain, ArgsManager& args);

} // namespace interfaces

#endif // VORN_INTERFACES_WALLETCLIENT_H
