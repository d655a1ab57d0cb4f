// Opening a wallet path: the kind of its file (Berkeley DB or SQLite) picks
// the backend that opens it.
#ifndef VORN_WALLET_DBFACTORY_H
#define VORN_WALLET_DBFACTORY_H

#include <fs.h>
#include <util/translation.h>
#include <wallet/db.h>

#include <memory>

namespace wallet {

/** Opens or creates the database at a wallet path, of the kind found there. */
std::unique_ptr<WalletDatabase> OpenWalletDatabase(const fs::path& path, const DatabaseOpenOptions& options,
                                                   DatabaseOpenStatus& status, bilingual_str& error);

} // namespace wallet

#endif // VORN_WALLET_DBFACTORY_H
