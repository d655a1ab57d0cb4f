// The wallet client: the one chain client of the wallet component. It
// registers the wallet commands, forwards the node's start-up and shutdown
// steps to the wallet loading steps, and serves the GUI's wallet operations.
#include <interfaces/walletclient.h>

#include <fs.h>
#include <interfaces/handler.h>
#include <interfaces/wallet.h>
#include <rpc/server.h>
#include <util/check.h>
#include <util/ref.h>
#include <util/time.h>
#include <util/translation.h>
#include <wallet/bdb.h>
#include <wallet/context.h>
#include <wallet/db.h>
#include <wallet/load.h>
#include <wallet/loadedwallets.h>
#include <wallet/open.h>
#include <wallet/rpcwallet.h>
#include <wallet/wallet.h>
#include <wallet/walletutil.h>

#include <list>

namespace wallet {
namespace {

class WalletClientImpl : public interfaces::WalletClient
{
public:
    // Keeps plain pointers to both arguments without owning them, so chain and args must outlive
    // this object.
    WalletClientImpl(interfaces::Chain& chain, ArgsManager& args)
    {
        m_context.chain = &chain;
        m_context.args = &args;
    }
    // The destructor body runs before the members go, so m_context and the registered commands
    // still exist while the wallets are unloaded.
    ~WalletClientImpl() override { UnloadAllWallets(); }

    // Registers a wrapped copy of each table entry with the node. The wrapper hands m_context to
    // the executor along with the request.
    void registerRpcs() override
    {
        for (const CRPCCommand& entry : WalletRPCCommandTable()) {
            // The wrapper keeps this pointer after the loop ends, so the table's entries must stay
            // in place for as long as a command can be called.
            const CRPCCommand* table_entry = &entry;
            m_rpc_commands.emplace_back(
                entry.category, entry.name,
                [this, table_entry](const JSONRPCRequest& request, UniValue& result, bool last_handler) {
                    // The reference is built anew for each call and points at m_context itself.
                    // The request is const, so a second one is made from it that carries the
                    // wallet context.
                    const util::Ref wallet_context{m_context};
                    const JSONRPCRequest wallet_request(request, wallet_context);
                    return table_entry->executor(wallet_request, result, last_handler);
                },
                entry.param_names, entry.definition_id);
            // Registers the stored record, not the table's entry, so that the node calls the
            // wrapper. The handler must be kept: dropping it here would withdraw the command at
            // once.
            m_rpc_handlers.emplace_back(m_context.chain->registerRpc(m_rpc_commands.back()));
        }
    }
    bool verifyWalletFiles() override { return VerifyStartupWallets(*m_context.chain, *m_context.args); }
    bool loadWalletFiles() override { return LoadStartupWallets(*m_context.chain, *m_context.args); }
    void start(CScheduler& scheduler) override { StartLoadedWallets(scheduler, *Assert(m_context.args)); }
    void flushWallets() override { FlushLoadedWallets(); }
    void stopWallets() override { CloseLoadedWallets(); }
    void setMockClock(int64_t time) override { SetMockTime(time); }

    std::unique_ptr<interfaces::Wallet> createWalletFile(const std::string& name, const SecureString& passphrase,
                                                         uint64_t wallet_creation_flags, bilingual_str& error,
                                                         std::vector<bilingual_str>& warnings) override
    {
        DatabaseOpenOptions options;
        // A name already in use is an error here, not a reason to open the wallet behind it.
        options.must_be_new = true;
        options.verify_on_open = true;
        options.new_wallet_flags = wallet_creation_flags;
        options.new_wallet_passphrase = passphrase;
        // Needed by the call but not passed on: the caller learns the outcome from the returned
        // handle, error and warnings.
        DatabaseOpenStatus status;
        return interfaces::MakeWalletHandle(
            CreateNewWallet(*m_context.chain, *m_context.args, name, true, options, status, error, warnings));
    }
    std::unique_ptr<interfaces::Wallet> openWallet(const std::string& name, bilingual_str& error,
                                                   std::vector<bilingual_str>& warnings) override
    {
        DatabaseOpenOptions options;
        // The opposite of createWalletFile: a mistyped name must fail, not leave a new empty
        // wallet behind.
        options.must_exist = true;
        options.verify_on_open = true;
        DatabaseOpenStatus status;
        return interfaces::MakeWalletHandle(
            OpenWalletByName(*m_context.chain, *m_context.args, name, true, options, status, error, warnings));
    }
    std::unique_ptr<interfaces::Wallet> restoreWallet(const std::string& backup_file, const std::string& name, bilingual_str& error,
                                                      std::vector<bilingual_str>& warnings) override
    {
        DatabaseOpenStatus status;
        return interfaces::MakeWalletHandle(RestoreWalletFromBackup(*m_context.chain, *m_context.args, fs::PathFromString(backup_file),
                                                                    name, true, status, error, warnings));
    }
    std::string berkeleyVersionText() override { return BerkeleyLibraryVersion(); }
    std::string walletDirectoryPath() override { return fs::PathToString(WalletDirectory()); }
    std::vector<std::string> walletDirectoryEntries() override
    {
        std::vector<std::string> entries;
        for (const fs::path& path : ListWalletDir()) entries.push_back(fs::PathToString(path));
        return entries;
    }
    // Builds a new handle for each wallet loaded at the time of the call. A wallet loaded later
    // does not appear in a list already returned.
    std::vector<std::unique_ptr<interfaces::Wallet>> loadedWallets() override
    {
        std::vector<std::unique_ptr<interfaces::Wallet>> wallets;
        for (const std::shared_ptr<CWallet>& wallet : ListLoadedWallets()) {
            wallets.emplace_back(interfaces::MakeWalletHandle(wallet));
        }
        return wallets;
    }
    std::unique_ptr<interfaces::Handler> handleWalletLoaded(LoadWalletFn fn) override
    {
        return HandleLoadWallet(std::move(fn));
    }

private:
    // The command wrappers reach this through the client's address, so the client must stay where
    // it is while commands are registered.
    WalletContext m_context;
    //! Releasing one removes its command from the node's table.
    std::vector<std::unique_ptr<interfaces::Handler>> m_rpc_handlers;
    //! The node's table refers to these records: they never move.
    std::list<CRPCCommand> m_rpc_commands;
};

} // namespace
} // namespace wallet

namespace interfaces {

// The implementing class is local to this file, so other code gets the client here, as the
// interface type. The caller owns it, and destroying it unloads all wallets.
std::unique_ptr<WalletClient> MakeWalletClientHandle(Chain& chain, ArgsManager& args)
{
    return std::make_unique<wallet::WalletClientImpl>(chain, args);
}

} // namespace interfaces
