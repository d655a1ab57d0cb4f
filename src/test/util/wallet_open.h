// Opening wallets in tests the way the node does, through CWallet::OpenFromDatabase.
#ifndef VORN_TEST_UTIL_WALLET_OPEN_H
#define VORN_TEST_UTIL_WALLET_OPEN_H

#include <fs.h>
#include <interfaces/chain.h>
#include <interfaces/handler.h>
#include <util/translation.h>
#include <wallet/db.h>
#include <wallet/dbfactory.h>
#include <wallet/wallet.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wallet_test {

/**
 * A new wallet at path (a wallet directory) made by CWallet::OpenFromDatabase with the
 * creation flags; throws std::runtime_error with the refusal when there is none.
 * The wallet name commands refuse to create (a descriptor wallet) opens here.
 */
inline std::shared_ptr<wallet::CWallet> OpenNewWallet(interfaces::Chain& chain, const std::string& name, const fs::path& path,
                                                      uint64_t creation_flags,
                                                      wallet::DatabaseKind kind = wallet::DatabaseKind::SQLite)
{
    wallet::DatabaseOpenOptions options;
    options.must_be_new = true;
    options.required_kind = kind;
    options.new_wallet_flags = creation_flags;
    wallet::DatabaseOpenStatus status;
    bilingual_str error;
    std::unique_ptr<wallet::WalletDatabase> database = wallet::OpenWalletDatabase(path, options, status, error);
    if (!database) throw std::runtime_error("cannot create a wallet database: " + error.original);
    std::vector<bilingual_str> warnings;
    std::shared_ptr<wallet::CWallet> wallet =
        wallet::CWallet::OpenFromDatabase(chain, g_option_manager, name, std::move(database), creation_flags, error, warnings);
    if (!wallet) throw std::runtime_error("cannot create a wallet: " + error.original);
    return wallet;
}

/** A new descriptor wallet (keys for every output type) at path. */
inline std::shared_ptr<wallet::CWallet> OpenDescriptorWallet(interfaces::Chain& chain, const std::string& name, const fs::path& path,
                                                             uint64_t extra_flags = 0)
{
    return OpenNewWallet(chain, name, path, wallet::WALLET_FLAG_DESCRIPTORS | extra_flags, wallet::DatabaseKind::SQLite);
}

/**
 * Ends the wallet's chain subscription, which keeps it alive, lets the pointer
 * go and waits until the last other holder (a chain notification being
 * delivered) has let it go too, so that its database can be reopened at once.
 */
inline void CloseOpenedWallet(std::shared_ptr<wallet::CWallet>& wallet)
{
    if (!wallet) return;
    wallet->m_notifications_handler.reset();
    std::weak_ptr<wallet::CWallet> gone = wallet;
    wallet.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!gone.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
}

} // namespace wallet_test

#endif // VORN_TEST_UTIL_WALLET_OPEN_H
