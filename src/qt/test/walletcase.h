// A wallet of its own for one case: a fresh wallet on the in-process regtest
// node, seen through a forwarding handle whose writes a case may refuse, with
// a client model and an options model for the wallet model over it.
#ifndef VORN_QT_TEST_WALLETCASE_H
#define VORN_QT_TEST_WALLETCASE_H

#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/walletmodel.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qt_test {

/** A wallet name no other case of this run uses. */
inline std::string UniqueWalletName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return stem + "_" + (info ? std::string(info->name()) : std::string("case")) + "_" + std::to_string(counter++);
}

/** Another handle of a loaded wallet, by name; none when it is not loaded. */
inline std::unique_ptr<interfaces::Wallet> HandleOf(const std::string& name)
{
    for (std::unique_ptr<interfaces::Wallet>& wallet : RegtestNode::Get().walletClient().loadedWallets()) {
        if (wallet->walletName() == name) return std::move(wallet);
    }
    return nullptr;
}

struct WalletCase {
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{RegtestNode::Get().node(), &options};
    std::string name;
    //! The forwarding handle inside the wallet model; set before the model exists to shape what it loads.
    interfaces::ForwardingWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;

    explicit WalletCase(const std::string& stem, const SecureString& passphrase = {},
                        const std::function<void(interfaces::ForwardingWallet&)>& before_model = {},
                        uint64_t wallet_flags = 0)
        : name(UniqueWalletName(stem))
    {
        auto handle = std::make_unique<interfaces::ForwardingWallet>(
            RegtestNode::Get().CreateWallet(name, passphrase, wallet_flags));
        wallet = handle.get();
        if (before_model) before_model(*wallet);
        model = std::make_unique<WalletModel>(std::move(handle), client, nullptr);
    }

    ~WalletCase()
    {
        if (model) model->walletInterface().unloadFromList();
    }
};

} // namespace qt_test

#endif // VORN_QT_TEST_WALLETCASE_H
