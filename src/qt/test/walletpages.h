// Shared pieces of the wallet-page tests (overview, history, details, fee
// bump): a wallet of the case's own whose fee-bump and key answers a case may
// script, and a watcher that answers the next modal window.
#ifndef VORN_QT_TEST_WALLETPAGES_H
#define VORN_QT_TEST_WALLETPAGES_H

#include <interfaces/wallet.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>
#include <util/translation.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pages_test {

/** A forwarding wallet whose key state, fee-bump draft and PSBT completion a case may replace. */
class ScriptedWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;

    std::optional<bool> private_keys_disabled;
    //! When set, whether the wallet reports legacy key managers (false: a wallet of descriptors).
    std::optional<bool> legacy_keys;
    //! When set, the draft fails with these errors.
    std::optional<std::vector<bilingual_str>> draft_errors;
    //! When set, a filled PSBT is reported complete or not.
    std::optional<bool> psbt_complete;
    int draft_calls{0};

    bool hasPrivateKeysDisabled() override
    {
        return private_keys_disabled ? *private_keys_disabled : ForwardingWallet::hasPrivateKeysDisabled();
    }
    bool usesLegacyKeys() override { return legacy_keys ? *legacy_keys : ForwardingWallet::usesLegacyKeys(); }
    bool buildFeeBump(const uint256& txid, const wallet::CoinSelectionControl& coin_control,
                      std::vector<bilingual_str>& errors, CAmount& old_fee, CAmount& new_fee,
                      CMutableTransaction& mtx) override
    {
        ++draft_calls;
        if (draft_errors) {
            errors = *draft_errors;
            return false;
        }
        return ForwardingWallet::buildFeeBump(txid, coin_control, errors, old_fee, new_fee, mtx);
    }
    TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs,
                                                PartiallySignedTransaction& psbt, bool& complete,
                                                int* n_signed) override
    {
        const TransactionError result =
            ForwardingWallet::completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
        if (psbt_complete) complete = *psbt_complete;
        return result;
    }
};

/** A fresh wallet of the node (flags, passphrase) behind a scripted handle, with its wallet model. */
struct PageWallet {
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{qt_test::RegtestNode::Get().node(), &options};
    std::string name;
    ScriptedWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;

    explicit PageWallet(const std::string& stem, uint64_t flags = 0, const SecureString& passphrase = {},
                        const std::function<void(ScriptedWallet&)>& before_model = {})
        : name(qt_test::UniqueWalletName(stem))
    {
        auto handle =
            std::make_unique<ScriptedWallet>(qt_test::RegtestNode::Get().CreateWallet(name, passphrase, flags));
        wallet = handle.get();
        if (before_model) before_model(*wallet);
        model = std::make_unique<WalletModel>(std::move(handle), client, nullptr);
    }
    ~PageWallet()
    {
        if (model) model->walletInterface().unloadFromList();
    }
    interfaces::Wallet& real() { return wallet->real(); }
};

/**
 * Calls answer with the next modal window once one is shown (polling the
 * event loop); answer returns false to keep waiting for another one.
 */
inline void AnswerNextModal(std::function<bool(QWidget*)> answer)
{
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        // A window that an earlier watcher answered may still be closing.
        if (!modal || !modal->isVisible() || modal->property("pages_test_answered").toBool()) return;
        if (answer(modal)) {
            modal->setProperty("pages_test_answered", true);
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

/** Answers the next message box with the button, recording its text. */
inline void AnswerMessageBox(QMessageBox::StandardButton button, QString* text_out = nullptr,
                             QString* title_out = nullptr)
{
    AnswerNextModal([=](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        QAbstractButton* target = box->button(button);
        if (!target || !target->isEnabled()) return false;
        if (text_out) *text_out = box->text();
        if (title_out) *title_out = box->windowTitle();
        target->click();
        return true;
    });
}

} // namespace pages_test

#endif // VORN_QT_TEST_WALLETPAGES_H
