// The main window following the wallet controller over wallets of the
// in-process node: selector, wallet actions, title, status icons, the
// open-wallet submenu (QtWalletSelector), and the wallet frame with real
// wallet views (QtWalletFrame).
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <qt/clientmodel.h>
#include <qt/marlune.h>
#include <qt/marlunegui.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsentry.h>
#include <qt/signverifymessagedialog.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletcontroller.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <util/time.h>
#include <wallet/test/wallet_dir_guard.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QStackedWidget>
#include <QPointer>
#include <QToolBar>

#include <univalue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using qt_test::RegtestNode;

/** A main window with its client model and a wallet controller over the node's wallets. */
struct Shell {
    options_test::OptionsGuard guard;
    std::unique_ptr<const PlatformStyle> platform{PlatformStyle::forPlatform("other")};
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::forNetwork("regtest")};
    OptionsModel options{g_option_manager};
    std::unique_ptr<ClientModel> client{std::make_unique<ClientModel>(RegtestNode::Get().node(), &options)};
    std::unique_ptr<MarluneGUI> gui;
    std::unique_ptr<WalletController> controller;

    Shell()
    {
        MarluneApplication::registerMetaTypes();
        gui = std::make_unique<MarluneGUI>(RegtestNode::Get().node(), platform.get(), network.get(), nullptr);
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_time = GetTime();
        tip.header_time = tip.block_time;
        tip.verification_progress = 1.0;
        gui->attachClientModel(client.get(), &tip);
        controller = std::make_unique<WalletController>(*client, platform.get(), nullptr);
        gui->setWalletController(controller.get());
    }
    ~Shell()
    {
        // As at the GUI's shutdown: the client model and its poll thread go before the windows they feed,
        // so that no poll's queued signal is on its way to a window being destroyed.
        gui->attachClientModel(nullptr, nullptr);
        client.reset();
        gui.reset();
        controller.reset();
    }
    QComboBox& selector() { return *gui->walletSelector(); }
    bool Has(int count)
    {
        return qt_test::WaitFor([&] { return selector().count() == count; });
    }
    bool WalletActionsOn()
    {
        for (const char* name : {"overviewAction", "sendCoinsAction", "receiveCoinsAction", "historyAction",
                                 "backupWalletAction", "signMessageAction", "closeWalletAction", "closeAllWalletsAction"}) {
            if (!gui->action(name)->isEnabled()) return false;
        }
        return true;
    }
};

/** Runs a command on a thread of its own while the GUI thread processes events; its error text, empty on success. */
std::string RpcWhileProcessing(const std::string& method, const UniValue& params, const std::string& uri = "")
{
    std::atomic<bool> done{false};
    std::string error;
    std::thread worker([&] {
        try {
            RegtestNode::Get().node().runRpc(method, params, uri);
        } catch (const UniValue& e) {
            error = e.write();
        } catch (const std::exception& e) {
            error = e.what();
        }
        done = true;
    });
    EXPECT_TRUE(qt_test::WaitFor([&] { return done.load(); }, std::chrono::seconds{60}));
    worker.join();
    return error;
}

/** Unloads the wallet by command: it waits until the GUI let go of it. */
void Unload(const std::string& name)
{
    UniValue params(UniValue::VARR);
    params.push_back(name);
    EXPECT_EQ(RpcWhileProcessing("unloadwallet", params), "") << name;
}

TEST(QtWalletSelector, ZeroOneTwoWallets)
{
    Shell s;
    EXPECT_EQ(s.selector().count(), 0);
    EXPECT_FALSE(s.WalletActionsOn());
    EXPECT_TRUE(s.gui->action("createWalletAction")->isEnabled());
    EXPECT_TRUE(s.gui->action("openWalletAction")->isEnabled());
    EXPECT_EQ(s.gui->windowTitle(), "Vorn Core - [regtest]");

    const std::string first = qt_test::UniqueWalletName("first");
    auto first_wallet = RegtestNode::Get().CreateWallet(first);
    ASSERT_TRUE(s.Has(1));
    EXPECT_TRUE(s.WalletActionsOn());
    EXPECT_FALSE(s.gui->walletSelectorAction()->isVisible());
    EXPECT_FALSE(s.gui->walletSelectorLabelAction()->isVisible());
    // The first item became current: its view shows and names the window.
    EXPECT_EQ(s.gui->walletFrame()->activeWalletModel()->walletNameText().toStdString(), first);
    EXPECT_EQ(s.gui->windowTitle(), QString("Vorn Core - %1 - [regtest]").arg(QString::fromStdString(first)));

    const std::string second = qt_test::UniqueWalletName("second");
    auto second_wallet = RegtestNode::Get().CreateWallet(second);
    ASSERT_TRUE(s.Has(2));
    EXPECT_TRUE(s.gui->walletSelectorAction()->isVisible());
    EXPECT_TRUE(s.gui->walletSelectorLabelAction()->isVisible());
    EXPECT_EQ(s.selector().itemText(1).toStdString(), second);

    // Choosing in the selector switches the frame and the title.
    s.selector().setCurrentIndex(1);
    EXPECT_EQ(s.gui->walletFrame()->activeWalletModel()->walletNameText().toStdString(), second);
    EXPECT_TRUE(s.gui->windowTitle().contains(QString::fromStdString(second)));
    // Coins and history for the pictures of the four tabs.
    RegtestNode::Get().Fund(*second_wallet, 2);
    s.gui->resize(1000, 620);
    s.gui->show();
    qt_test::WaitFor([&] { return s.gui->isVisible(); });
    for (const char* tab : {"overviewAction", "sendCoinsAction", "receiveCoinsAction", "historyAction"}) {
        s.gui->action(tab)->trigger();
        qt_test::WaitFor([] { return false; }, std::chrono::milliseconds{300}); // let the balance poll paint
        qt_test::SaveScreenshot(s.gui.get(), QString("main_window_tab_%1").arg(tab));
    }

    second_wallet.reset();
    Unload(second);
    ASSERT_TRUE(s.Has(1));
    EXPECT_FALSE(s.gui->walletSelectorAction()->isVisible());
    EXPECT_TRUE(s.WalletActionsOn());

    s.gui->action("historyAction")->trigger();
    first_wallet.reset();
    Unload(first);
    ASSERT_TRUE(s.Has(0));
    EXPECT_FALSE(s.WalletActionsOn());
    EXPECT_TRUE(s.gui->action("overviewAction")->isChecked());
    EXPECT_EQ(s.gui->windowTitle(), "Vorn Core - [regtest]");
    EXPECT_EQ(s.gui->walletFrame()->viewCount(), 0);
}

// Prepared while the node starts, the window has its native window and a wallet's pages before any wallet is in: the
// first wallet takes those pages and shows in them; a second gets pages of its own.
TEST(QtWalletSelector, PagesBuiltAheadServeTheFirstWallet)
{
    Shell s;
    WalletFrame* frame = s.gui->walletFrame();
    s.gui->prepareWhileNodeStarts();
    s.gui->prepareWhileNodeStarts();
    EXPECT_TRUE(s.gui->testAttribute(Qt::WA_WState_Created));
    EXPECT_FALSE(s.gui->isVisible());
    const QList<WalletView*> ahead = frame->findChildren<WalletView*>();
    ASSERT_EQ(ahead.size(), 1);
    EXPECT_TRUE(ahead[0]->isHidden());
    EXPECT_EQ(frame->viewCount(), 0);

    const std::string first = qt_test::UniqueWalletName("ahead");
    auto first_wallet = RegtestNode::Get().CreateWallet(first);
    ASSERT_TRUE(s.Has(1));
    WalletView* view = frame->viewOf(frame->activeWalletModel());
    EXPECT_EQ(view, ahead[0]);
    s.gui->show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return s.gui->isVisible(); }));
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(frame->walletStack()->currentWidget(), view);

    const std::string second = qt_test::UniqueWalletName("after");
    auto second_wallet = RegtestNode::Get().CreateWallet(second);
    ASSERT_TRUE(s.Has(2));
    EXPECT_EQ(frame->findChildren<WalletView*>().size(), 2);
    s.selector().setCurrentIndex(1);
    EXPECT_NE(frame->activeWalletView(), view);
    EXPECT_TRUE(frame->activeWalletView()->isVisible());

    second_wallet.reset();
    Unload(second);
    first_wallet.reset();
    Unload(first);
    ASSERT_TRUE(s.Has(0));
    EXPECT_TRUE(frame->findChildren<WalletView*>().isEmpty());
}

TEST(QtWalletSelector, EncryptionAndHdIcons)
{
    Shell s;
    const std::string locked = qt_test::UniqueWalletName("locked");
    auto locked_wallet = RegtestNode::Get().CreateWallet(locked);
    ASSERT_TRUE(s.Has(1));
    s.gui->updateWalletStatus();
    EXPECT_TRUE(s.gui->encryptionIcon()->isHidden());
    EXPECT_FALSE(s.gui->action("encryptWalletAction")->isChecked());
    EXPECT_TRUE(s.gui->action("encryptWalletAction")->isEnabled());
    EXPECT_FALSE(s.gui->action("changePassphraseAction")->isEnabled());
    EXPECT_EQ(s.gui->hdIconName(), ":/icons/hd_enabled");
    EXPECT_EQ(s.gui->hdIcon()->toolTip(), "HD key generation is <b>enabled</b>");
    EXPECT_TRUE(s.gui->hdIcon()->isEnabled());

    // Encrypted after it was loaded: the main window follows the new state.
    UniValue passphrase(UniValue::VARR);
    passphrase.push_back("secret words");
    ASSERT_EQ(RpcWhileProcessing("encryptwallet", passphrase, "/wallet/" + locked), "");
    s.gui->updateWalletStatus();
    EXPECT_EQ(s.gui->encryptionIconName(), ":/icons/lock_closed");
    EXPECT_FALSE(s.gui->encryptionIcon()->isHidden());
    EXPECT_EQ(s.gui->encryptionIcon()->toolTip(), "Wallet is <b>encrypted</b> and currently <b>locked</b>");
    EXPECT_TRUE(s.gui->action("encryptWalletAction")->isChecked());
    EXPECT_FALSE(s.gui->action("encryptWalletAction")->isEnabled());
    EXPECT_TRUE(s.gui->action("changePassphraseAction")->isEnabled());

    // Another wallet (watch-only, blank) loaded while the encrypted one is
    // listed, off the GUI thread as the program loads wallets; the encrypted
    // one stays current.
    const std::string watch = qt_test::UniqueWalletName("watch");
    UniValue create(UniValue::VARR);
    create.push_back(watch);
    create.push_back(true);
    create.push_back(true);
    ASSERT_EQ(RpcWhileProcessing("createwallet", create), "");
    ASSERT_TRUE(s.Has(2));
    auto watch_wallet = qt_test::HandleOf(watch);
    ASSERT_NE(watch_wallet, nullptr);
    EXPECT_EQ(s.gui->walletFrame()->activeWalletModel()->walletNameText().toStdString(), locked);
    s.gui->updateWalletStatus();
    EXPECT_EQ(s.gui->encryptionIconName(), ":/icons/lock_closed");

    ASSERT_TRUE(locked_wallet->unlockWithPassphrase("secret words"));
    ASSERT_TRUE(qt_test::WaitFor([&] {
        s.gui->updateWalletStatus();
        return s.gui->encryptionIconName() == ":/icons/lock_open";
    }));
    EXPECT_EQ(s.gui->encryptionIcon()->toolTip(), "Wallet is <b>encrypted</b> and currently <b>unlocked</b>");

    // A watch-only wallet without keys: the eye, drawn disabled.
    s.selector().setCurrentIndex(1);
    s.gui->updateWalletStatus();
    EXPECT_EQ(s.gui->hdIconName(), ":/icons/eye");
    EXPECT_EQ(s.gui->hdIcon()->toolTip(), "Private key <b>disabled</b>");
    EXPECT_FALSE(s.gui->hdIcon()->isEnabled());

    // Dropping the shown wallet hides both icons; the next current one shows its own.
    watch_wallet.reset();
    Unload(watch);
    ASSERT_TRUE(s.Has(1));
    // The remaining wallet became current and shows its own state again.
    EXPECT_EQ(s.gui->encryptionIconName(), ":/icons/lock_open");
    EXPECT_FALSE(s.gui->encryptionIcon()->isHidden());
    EXPECT_EQ(s.gui->hdIconName(), ":/icons/hd_enabled");
}

/** For its scope, the wallet directory is an empty directory of its own (for every listing, load and creation). */
class OwnWalletDirectory
{
public:
    OwnWalletDirectory() { WalletDirGuard::Use(m_dir.path()); }

private:
    TempDir m_dir;
    WalletDirGuard m_saved;
};

QStringList OpenMenuEntries(Shell& s, QList<bool>* enabled = nullptr)
{
    Q_EMIT s.gui->openWalletMenu()->aboutToShow();
    QStringList texts;
    for (QAction* a : s.gui->openWalletMenu()->actions()) {
        texts << a->text();
        if (enabled) *enabled << a->isEnabled();
    }
    return texts;
}

TEST(QtWalletSelector, OpenWalletSubmenu)
{
    Shell s;
    OwnWalletDirectory dir;
    // Nothing in the wallet directory: a single disabled entry.
    QList<bool> enabled;
    EXPECT_EQ(OpenMenuEntries(s, &enabled), QStringList{"No wallets available"});
    EXPECT_EQ(enabled, QList<bool>{false});

    const std::string amp = "a&b&c" + qt_test::UniqueWalletName("");
    RegtestNode::Get().CreateWallet(amp);
    ASSERT_TRUE(s.Has(1));
    Unload(amp);
    ASSERT_TRUE(s.Has(0));
    const std::string loaded = qt_test::UniqueWalletName("loaded");
    auto loaded_wallet = RegtestNode::Get().CreateWallet(loaded);
    ASSERT_TRUE(s.Has(1));
    // In ascending byte order of the names; the first ampersand doubled (no
    // mnemonic), the loaded wallet disabled.
    enabled.clear();
    const QStringList entries = OpenMenuEntries(s, &enabled);
    EXPECT_EQ(entries, (QStringList{QString::fromStdString("a&&b&c" + amp.substr(5)), QString::fromStdString(loaded)}));
    EXPECT_EQ(enabled, (QList<bool>{true, false}));

    // Triggering an entry opens that wallet, and it becomes current (an
    // outcome box of the activity, if any, is answered).
    QTimer answer;
    QString box_text;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box_text = box->text();
            box->accept();
        }
    });
    answer.start(20);
    s.gui->openWalletMenu()->actions().at(0)->trigger();
    ASSERT_TRUE(s.Has(2));
    ASSERT_TRUE(qt_test::WaitFor([&] {
        WalletModel* m = s.gui->walletFrame()->activeWalletModel();
        return m && m->walletNameText().toStdString() == amp;
    })) << box_text.toStdString();
    answer.stop();
    // Both loaded now: listed, and neither can be opened again.
    enabled.clear();
    EXPECT_EQ(OpenMenuEntries(s, &enabled).size(), 2);
    EXPECT_EQ(enabled, (QList<bool>{false, false}));

    // The wallets go before their directory does.
    loaded_wallet.reset();
    Unload(amp);
    Unload(loaded);
    ASSERT_TRUE(s.Has(0));
}

TEST(QtWalletSelector, DefaultWalletEntryAndRefusedModels)
{
    Shell s;
    // The unnamed wallet is listed as "[default wallet]".
    auto unnamed = RegtestNode::Get().CreateWallet("");
    ASSERT_TRUE(s.Has(1));
    EXPECT_TRUE(OpenMenuEntries(s).contains("[default wallet]"));
    EXPECT_EQ(s.selector().itemText(0), s.controller->openWalletModels().at(0)->titleText());
    // An unnamed wallet leaves the title without a wallet part.
    EXPECT_EQ(s.gui->windowTitle(), "Vorn Core - [regtest]");
    // The frame refuses a model it holds: no second selector item.
    WalletModel* model = s.gui->walletFrame()->activeWalletModel();
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(s.gui->walletFrame()->insertWallet(model));
    EXPECT_EQ(s.selector().count(), 1);
    unnamed.reset();
    Unload("");
    ASSERT_TRUE(s.Has(0));
}

TEST(QtWalletFrame, PagesFollowTheCurrentViewAndSizePolicies)
{
    Shell s;
    const std::string a = qt_test::UniqueWalletName("a");
    auto wallet_a = RegtestNode::Get().CreateWallet(a);
    ASSERT_TRUE(s.Has(1));
    WalletFrame* frame = s.gui->walletFrame();
    WalletModel* model_a = frame->activeWalletModel();
    ASSERT_NE(model_a, nullptr);
    // History showing for A: a new wallet B opens on its history page too.
    s.gui->gotoHistoryPage();
    EXPECT_EQ(frame->activeWalletView()->currentIndex(), 1);
    const std::string b = qt_test::UniqueWalletName("b");
    auto wallet_b = RegtestNode::Get().CreateWallet(b);
    ASSERT_TRUE(s.Has(2));
    WalletModel* model_b = s.selector().itemData(1).value<WalletModel*>();
    WalletView* view_b = frame->viewOf(model_b);
    ASSERT_NE(view_b, nullptr);
    EXPECT_EQ(view_b->currentIndex(), 1);
    // The new view does not become current by itself.
    EXPECT_EQ(frame->activeWalletModel(), model_a);

    s.gui->setCurrentWallet(model_b);
    EXPECT_EQ(frame->activeWalletView(), view_b);
    EXPECT_EQ(frame->viewOf(model_a)->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    EXPECT_EQ(view_b->sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);

    // Page switches reach every view; the send page with an address too.
    s.gui->gotoSendCoinsPage("rvn1qexample");
    for (WalletView* view : {frame->viewOf(model_a), view_b}) {
        EXPECT_EQ(view->currentIndex(), 3);
        const QList<SendCoinsEntry*> entries = view->widget(WalletView::SendPageIndex)->findChildren<SendCoinsEntry*>();
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.at(0)->recipientValue().address, "rvn1qexample");
    }
    // The sign-message tab opens for the current view only, with the address.
    s.gui->gotoSignMessageTab("rvn1qsigner");
    const QList<SignVerifyMessageDialog*> signers = view_b->findChildren<SignVerifyMessageDialog*>();
    ASSERT_EQ(signers.size(), 1);
    EXPECT_TRUE(signers.at(0)->isVisible());
    EXPECT_EQ(signers.at(0)->findChild<QValidatedLineEdit*>("addressIn_SM")->text(), "rvn1qsigner");
    EXPECT_TRUE(frame->viewOf(model_a)->findChildren<SignVerifyMessageDialog*>().isEmpty());
    delete signers.at(0);
    s.gui->gotoReceiveCoinsPage();
    EXPECT_EQ(frame->viewOf(model_a)->currentIndex(), 2);

    // Out-of-sync notice reaches every view; a payment request goes to the current one.
    frame->setOutOfSyncNotice(true);
    SendCoinsRecipient recipient;
    recipient.address = QString::fromStdString(RegtestNode::Get().NewAddress(*wallet_a));
    recipient.amount = 1000;
    EXPECT_TRUE(s.gui->handlePaymentRequest(recipient));
    EXPECT_TRUE(s.gui->action("sendCoinsAction")->isChecked());

    // Dropping a view deletes it.
    QPointer<WalletView> gone = frame->viewOf(model_a);
    wallet_a.reset();
    Unload(a);
    ASSERT_TRUE(s.Has(1));
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(frame->viewCount(), 1);
}

} // namespace
