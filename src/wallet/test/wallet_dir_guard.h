// The wallet directory start-up installs, put back when the guard goes.
#ifndef VORN_WALLET_TEST_WALLET_DIR_GUARD_H
#define VORN_WALLET_TEST_WALLET_DIR_GUARD_H

#include <fs.h>
#include <wallet/walletutil.h>

#include <optional>

/** Saves the installed -walletdir; Use installs another for the scope. */
class WalletDirGuard
{
public:
    WalletDirGuard() = default;
    ~WalletDirGuard() { wallet::SetWalletDirOption(m_saved); }
    WalletDirGuard(const WalletDirGuard&) = delete;
    WalletDirGuard& operator=(const WalletDirGuard&) = delete;

    static void Use(const fs::path& dir) { wallet::SetWalletDirOption(dir); }

private:
    const std::optional<fs::path> m_saved{wallet::WalletDirOption()};
};

#endif // VORN_WALLET_TEST_WALLET_DIR_GUARD_H
