// Opening a wallet by name and creating a new one at run time: the "loadwallet"
// and "createwallet" commands and the wallet client use these.
#ifndef VORN_WALLET_OPEN_H
#define VORN_WALLET_OPEN_H

#include <fs.h>
#include <sync.h>
#include <wallet/db.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class ArgsManager;
struct bilingual_str;
namespace interfaces {
class Chain;
} // namespace interfaces

namespace wallet {

class CWallet;

//! Guards the names of the wallets whose opening by name is under way.
extern Mutex g_wallets_being_loaded_mutex;
extern std::set<std::string> g_wallets_being_loaded GUARDED_BY(g_wallets_being_loaded_mutex);

/**
 * Opens the existing wallet name with the options args holds, adds it to the loaded list, starts it and
 * applies the load-on-start choice. None with error and status set; a second
 * opening of a name still being opened is refused at once.
 */
std::shared_ptr<CWallet> OpenWalletByName(interfaces::Chain& chain, const ArgsManager& args, const std::string& name, std::optional<bool> load_on_start,
                                          const DatabaseOpenOptions& options, DatabaseOpenStatus& status, bilingual_str& error,
                                          std::vector<bilingual_str>& warnings);
/**
 * Copies backup_file into a new wallet directory name and loads it as
 * OpenWalletByName does. Refused, with nothing made, when name is taken (a
 * file or directory of that name), the file is no wallet file of this
 * network, a wallet (of this node or another program) holds it, or the copy
 * does not load; the new directory is then removed again.
 */
std::shared_ptr<CWallet> RestoreWalletFromBackup(interfaces::Chain& chain, const ArgsManager& args, const fs::path& backup_file,
                                                 const std::string& name, std::optional<bool> load_on_start,
                                                 DatabaseOpenStatus& status, bilingual_str& error,
                                                 std::vector<bilingual_str>& warnings);
/**
 * Creates the wallet file name with the options' creation flags and passphrase
 * (encrypted before any key is made), then loads it as OpenWalletByName does.
 * Descriptor wallets are refused.
 */
std::shared_ptr<CWallet> CreateNewWallet(interfaces::Chain& chain, const ArgsManager& args, const std::string& name, std::optional<bool> load_on_start,
                                         const DatabaseOpenOptions& options, DatabaseOpenStatus& status, bilingual_str& error,
                                         std::vector<bilingual_str>& warnings);

} // namespace wallet

#endif // VORN_WALLET_OPEN_H
