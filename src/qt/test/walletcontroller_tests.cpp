// The wallet controller over the in-process node's wallets: loads and unloads
// from other threads, the closing operations, and their races with loading.
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <util/threadnames.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using qt_test::RegtestNode;

/** Answers the next message box that becomes modal with the given button. */
void AnswerNextBox(QMessageBox::StandardButton button)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        timer->stop();
        timer->deleteLater();
        box->button(button)->click();
    });
    timer->start();
}

/** A wallet file on disk that is not loaded. */
std::string UnloadedWalletFile(const std::string& stem)
{
    const std::string name = qt_test::UniqueWalletName(stem);
    std::unique_ptr<interfaces::Wallet> wallet = RegtestNode::Get().CreateWallet(name);
    wallet->unloadFromList();
    return name;
}

UniValue NameParam(const std::string& name)
{
    UniValue params(UniValue::VARR);
    params.push_back(name);
    return params;
}

/** Runs one RPC command on a thread of its own while the GUI thread processes events. */
class RpcThread
{
public:
    RpcThread(std::string method, std::string name)
        : m_thread([this, method, name] {
              try {
                  RegtestNode::Get().Rpc(method, NameParam(name));
              } catch (const std::exception& e) {
                  m_error = e.what();
              } catch (const UniValue& e) {
                  m_error = e.write();
              }
              m_done = true;
          })
    {
    }
    ~RpcThread()
    {
        if (m_thread.joinable()) m_thread.join();
    }
    /** Processes events until the command returned; its error text, empty on success. */
    std::string Finish()
    {
        EXPECT_TRUE(qt_test::WaitFor([&] { return m_done.load(); }, std::chrono::seconds{60}));
        if (m_thread.joinable()) m_thread.join();
        return m_error;
    }

private:
    std::atomic<bool> m_done{false};
    std::string m_error;
    std::thread m_thread;
};

/** Ends the program with a message when the scope is not left in time: a deadlock shows as a failure, not a hang. */
class Watchdog
{
public:
    explicit Watchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds{60})
        : m_thread([this, what, limit] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_cv.wait_for(lock, limit, [this] { return m_left; })) {
                  std::fprintf(stderr, "Watchdog: %s did not end within %lld s (deadlock)\n", what,
                               static_cast<long long>(limit.count()));
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_left = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_left{false};
    std::thread m_thread;
};

std::vector<WalletModel*> ModelsNamed(const WalletController& controller, const std::string& name)
{
    std::vector<WalletModel*> models;
    for (WalletModel* model : controller.openWalletModels()) {
        if (model->walletInterface().walletName() == name) models.push_back(model);
    }
    return models;
}

bool IsLoaded(const std::string& name)
{
    for (const auto& wallet : RegtestNode::Get().walletClient().loadedWallets()) {
        if (wallet->walletName() == name) return true;
    }
    return false;
}

struct ControllerCase {
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{RegtestNode::Get().node(), &options};
};

TEST(QtWalletController, RpcLoadAndUnloadFromAnotherThread)
{
    ControllerCase cc;
    const std::string name = UnloadedWalletFile("ctl_rpc");
    WalletController controller(cc.client, nullptr, nullptr);

    // Counted on the GUI thread, whichever thread emits.
    QObject receiver;
    int added = 0;
    int removed = 0;
    QObject::connect(&controller, &WalletController::walletAdded, &receiver, [&] { ++added; }, Qt::QueuedConnection);
    QObject::connect(&controller, &WalletController::walletRemoved, &receiver, [&] { ++removed; }, Qt::QueuedConnection);

    {
        RpcThread load("loadwallet", name);
        EXPECT_EQ(load.Finish(), "");
    }
    ASSERT_TRUE(qt_test::WaitFor([&] { return added == 1; }));
    std::vector<WalletModel*> models = ModelsNamed(controller, name);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0]->thread(), controller.thread());
    EXPECT_EQ(models[0]->parent(), &controller);

    // A second arrival of the same wallet gets the same model and no announcement.
    EXPECT_EQ(controller.getOrCreateWallet(qt_test::HandleOf(name)), models[0]);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(added, 1);

    const std::map<std::string, bool> openable = controller.listOpenableWallets();
    ASSERT_EQ(openable.count(name), 1u);
    EXPECT_TRUE(openable.at(name));

    QPointer<WalletModel> model = models[0];
    {
        // The command waits until the model let go of the wallet.
        RpcThread unload("unloadwallet", name);
        EXPECT_EQ(unload.Finish(), "");
    }
    ASSERT_TRUE(qt_test::WaitFor([&] { return removed == 1; }));
    EXPECT_TRUE(model.isNull());
    EXPECT_TRUE(ModelsNamed(controller, name).empty());
    EXPECT_FALSE(controller.listOpenableWallets().at(name));
}

TEST(QtWalletController, CloseAllWhileAWalletLoads)
{
    ControllerCase cc;
    const std::string first = qt_test::UniqueWalletName("ctl_all_a");
    const std::string second = qt_test::UniqueWalletName("ctl_all_b");
    RegtestNode::Get().CreateWallet(first);
    RegtestNode::Get().CreateWallet(second);
    const std::string late = UnloadedWalletFile("ctl_all_late");

    // Runs before the controller's own callback, with the loading wallet's
    // lock held (the load callbacks run under it, not under the loaded-wallets
    // lock): from here on the loader goes to the controller.
    std::mutex mutex;
    std::condition_variable cv;
    bool loader_in_callbacks = false;
    bool controller_took_it = false;
    std::unique_ptr<interfaces::Handler> hook =
        RegtestNode::Get().walletClient().handleWalletLoaded([&](std::unique_ptr<interfaces::Wallet> wallet) {
            if (wallet->walletName() != late) return;
            std::lock_guard<std::mutex> lock(mutex);
            loader_in_callbacks = true;
            cv.notify_all();
        });

    WalletController controller(cc.client, nullptr, nullptr);
    ASSERT_EQ(ModelsNamed(controller, first).size(), 1u);
    ASSERT_EQ(ModelsNamed(controller, second).size(), 1u);
    // Registered after the controller's callback, so it runs once the controller has taken the wallet.
    std::unique_ptr<interfaces::Handler> after =
        RegtestNode::Get().walletClient().handleWalletLoaded([&](std::unique_ptr<interfaces::Wallet> wallet) {
            if (wallet->walletName() != late) return;
            std::lock_guard<std::mutex> lock(mutex);
            controller_took_it = true;
            cv.notify_all();
        });

    // The first removal starts the load and waits until the controller has taken the loaded wallet: closing
    // the others must not keep the controller's lock while it unloads and announces them, or the loader
    // would wait for the end of the whole close.
    std::unique_ptr<RpcThread> load;
    int removed = 0;
    QObject::connect(&controller, &WalletController::walletRemoved, [&] {
        if (++removed != 1) return;
        load = std::make_unique<RpcThread>("loadwallet", late);
        std::unique_lock<std::mutex> lock(mutex);
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds{30}, [&] { return loader_in_callbacks; }));
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds{10}, [&] { return controller_took_it; }))
            << "the load waited for the close";
    });

    AnswerNextBox(QMessageBox::Yes);
    {
        Watchdog watchdog("closing every wallet during a load");
        controller.closeEveryWallet();
    }
    EXPECT_GE(removed, 2);
    EXPECT_FALSE(IsLoaded(first));
    EXPECT_FALSE(IsLoaded(second));
    ASSERT_NE(load, nullptr);
    EXPECT_EQ(load->Finish(), "");

    // The wallet that loaded meanwhile has its model.
    EXPECT_EQ(ModelsNamed(controller, late).size(), 1u);
    EXPECT_TRUE(ModelsNamed(controller, first).empty());
    after.reset();
    hook.reset();
}

TEST(QtWalletController, CloseOneThenItsQueuedUnload)
{
    ControllerCase cc;
    const std::string name = qt_test::UniqueWalletName("ctl_one");
    RegtestNode::Get().CreateWallet(name);
    WalletController controller(cc.client, nullptr, nullptr);
    ASSERT_EQ(ModelsNamed(controller, name).size(), 1u);
    WalletModel* model = ModelsNamed(controller, name)[0];

    int destroyed = 0;
    QObject::connect(model, &QObject::destroyed, [&] { ++destroyed; });
    // The wallet reports its unload just as the close goes through: the
    // reaction is queued while the model is deleted.
    int removed = 0;
    QObject::connect(&controller, &WalletController::walletRemoved, [&](WalletModel* gone) {
        if (++removed == 1) Q_EMIT gone->unload();
    });

    AnswerNextBox(QMessageBox::Yes);
    controller.closeOneWallet(model);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(destroyed, 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_TRUE(ModelsNamed(controller, name).empty());
    EXPECT_FALSE(IsLoaded(name));
}

TEST(QtWalletController, CancelKeepsTheWallets)
{
    ControllerCase cc;
    const std::string name = qt_test::UniqueWalletName("ctl_cancel");
    RegtestNode::Get().CreateWallet(name);
    WalletController controller(cc.client, nullptr, nullptr);
    ASSERT_EQ(ModelsNamed(controller, name).size(), 1u);

    AnswerNextBox(QMessageBox::Cancel);
    controller.closeOneWallet(ModelsNamed(controller, name)[0]);
    AnswerNextBox(QMessageBox::Cancel);
    controller.closeEveryWallet();
    EXPECT_EQ(ModelsNamed(controller, name).size(), 1u);
    EXPECT_TRUE(IsLoaded(name));
}

TEST(QtWalletController, UnloadWaitsForTheModalDialog)
{
    ControllerCase cc;
    const std::string name = qt_test::UniqueWalletName("ctl_modal");
    RegtestNode::Get().CreateWallet(name);
    WalletController controller(cc.client, nullptr, nullptr);
    QPointer<WalletModel> model = ModelsNamed(controller, name).at(0);

    QMessageBox dialog(QMessageBox::Information, "busy", "busy");
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return QApplication::activeModalWidget() == &dialog; }));

    Q_EMIT model->unload();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(model.isNull());
    EXPECT_EQ(ModelsNamed(controller, name).size(), 1u);

    dialog.hide();
    ASSERT_TRUE(qt_test::WaitFor([&] { return model.isNull(); }));
    EXPECT_TRUE(ModelsNamed(controller, name).empty());
}

// A window shown with show() and modality set (as Sign / Verify Message is)
// stays the active modal widget: without the release at shutdown the node's
// unload would wait for ever for the model's wallet reference.
TEST(QtWalletController, ReleaseForShutdownLetsTheUnloadFinish)
{
    ControllerCase cc;
    const std::string name = qt_test::UniqueWalletName("ctl_shutdown");
    RegtestNode::Get().CreateWallet(name);
    WalletController controller(cc.client, nullptr, nullptr);
    QPointer<WalletModel> model = ModelsNamed(controller, name).at(0);
    std::vector<WalletModel*> removed;
    QObject::connect(&controller, &WalletController::walletRemoved, [&](WalletModel* m) { removed.push_back(m); });

    QWidget notice;
    notice.show();
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return QApplication::activeModalWidget() == &modal; }));

    const size_t before = controller.openWalletModels().size();
    controller.releaseForShutdown(&notice);
    EXPECT_TRUE(model.isNull());
    EXPECT_TRUE(controller.openWalletModels().empty());
    EXPECT_EQ(removed.size(), before);
    EXPECT_FALSE(modal.isVisible());
    EXPECT_TRUE(notice.isVisible());
    EXPECT_TRUE(IsLoaded(name)) << "the node unloads the wallets itself";

    {
        Watchdog watchdog("the unload after the release");
        RpcThread unload("unloadwallet", name);
        EXPECT_EQ(unload.Finish(), "");
    }
    EXPECT_FALSE(IsLoaded(name));

    // No model is made for a wallet loaded after the release.
    const std::string late = UnloadedWalletFile("ctl_shutdown_late");
    std::unique_ptr<interfaces::Wallet> loaded = RegtestNode::Get().LoadWallet(late);
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(controller.openWalletModels().empty());
    loaded->unloadFromList();
}

TEST(QtWalletController, ActivityWorkerRunsOnItsOwnThread)
{
    ControllerCase cc;
    WalletController controller(cc.client, nullptr, nullptr);
    QObject* worker = controller.activityWorker();
    ASSERT_NE(worker->thread(), controller.thread());
    // Posted after the naming call, so it sees the name.
    std::string name;
    bool ran = false;
    QMetaObject::invokeMethod(worker, [&] { name = GetThreadLogName(); ran = true; }, Qt::BlockingQueuedConnection);
    EXPECT_TRUE(ran);
    EXPECT_EQ(name, "qt-walletctrl");
}

TEST(QtWalletController, DestructionDeletesModelsWithoutSignals)
{
    ControllerCase cc;
    const std::string name = qt_test::UniqueWalletName("ctl_dtor");
    RegtestNode::Get().CreateWallet(name);
    auto controller = std::make_unique<WalletController>(cc.client, nullptr, nullptr);
    QPointer<WalletModel> model = ModelsNamed(*controller, name).at(0);
    int removed = 0;
    QObject::connect(controller.get(), &WalletController::walletRemoved, [&] { ++removed; });
    controller.reset();
    EXPECT_TRUE(model.isNull());
    EXPECT_EQ(removed, 0);
}

} // namespace
