#include <qt/walletcontroller.h>

#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/walletmodel.h>
#include <util/check.h>
#include <util/threadnames.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>

WalletController::WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent)
    : QObject(parent),
      m_activity_thread(new QThread(this)),
      m_activity_worker(new QObject),
      m_client_model(client_model),
      m_node(client_model.nodeInterface()),
      m_platform_style(platform_style)
{
    // The deferred unload reaction queues focusWindowChanged's argument.
    qRegisterMetaType<QWindow*>();

    m_handler_load_wallet = m_node.walletClient().handleWalletLoaded(
        [this](std::unique_ptr<interfaces::Wallet> wallet) { getOrCreateWallet(std::move(wallet)); });

    for (std::unique_ptr<interfaces::Wallet>& wallet : m_node.walletClient().loadedWallets()) {
        getOrCreateWallet(std::move(wallet));
    }

    m_activity_worker->moveToThread(m_activity_thread);
    m_activity_thread->start();
    QTimer::singleShot(0, m_activity_worker, [] { RenameCurrentThread("qt-walletctrl"); });
}

WalletController::~WalletController()
{
    m_activity_thread->quit();
    m_activity_thread->wait();
    delete m_activity_worker;
}

std::vector<WalletModel*> WalletController::openWalletModels() const
{
    LOCK(m_mutex);
    return m_wallets;
}

std::map<std::string, bool> WalletController::listOpenableWallets() const
{
    LOCK(m_mutex);
    std::map<std::string, bool> wallets;
    for (const std::string& name : m_node.walletClient().walletDirectoryEntries()) {
        wallets[name] = false;
    }
    for (WalletModel* model : m_wallets) {
        const auto it = wallets.find(model->walletInterface().walletName());
        if (it != wallets.end()) it->second = true;
    }
    return wallets;
}

WalletModel* WalletController::getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet)
{
    LOCK(m_mutex);

    if (!m_wallets.empty()) {
        const std::string name = wallet->walletName();
        for (WalletModel* model : m_wallets) {
            if (model->walletInterface().walletName() == name) return model;
        }
    }

    WalletModel* model = new WalletModel(std::move(wallet), m_client_model, m_platform_style, nullptr);
    model->moveToThread(thread());
    model->setParent(this);
    m_wallets.push_back(model);

    // The balance timer needs a thread with an event loop: queued when called from elsewhere.
    Assert(QMetaObject::invokeMethod(model, "startPollBalance"));

    // Bound to the model: a reaction still queued when the model is deleted goes with it.
    connect(model, &WalletModel::unload, model, [this, model] { reactToUnload(model); }, Qt::QueuedConnection);
    connect(model, &WalletModel::coinsSent, this, &WalletController::coinsSent);

    Q_EMIT walletAdded(model);
    return model;
}

void WalletController::reactToUnload(WalletModel* model)
{
    if (!QApplication::activeModalWidget()) {
        dropWalletModel(model);
        return;
    }
    connect(
        qApp, &QGuiApplication::focusWindowChanged, model,
        [this, model] {
            if (!QApplication::activeModalWidget()) dropWalletModel(model);
        },
        Qt::QueuedConnection);
}

void WalletController::dropWalletModel(WalletModel* model)
{
    {
        LOCK(m_mutex);
        const auto it = std::find(m_wallets.begin(), m_wallets.end(), model);
        if (it == m_wallets.end()) return;
        m_wallets.erase(it);
    }
    Q_EMIT walletRemoved(model);
    delete model;
}

void WalletController::closeOneWallet(WalletModel* model, QWidget* parent)
{
    QMessageBox box(parent);
    box.setWindowTitle(tr("Close wallet"));
    box.setText(tr("Are you sure you wish to close the wallet <i>%1</i>?").arg(GUIUtil::escapeForHtml(model->titleText())));
    box.setInformativeText(
        tr("Closing the wallet for too long can result in having to resync the entire chain if pruning is enabled."));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes) return;

    model->walletInterface().unloadFromList();
    dropWalletModel(model);
}

void WalletController::closeEveryWallet(QWidget* parent)
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(parent, tr("Close all wallets"), tr("Are you sure you wish to close all wallets?"),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;

    // Unloading takes the wallet list lock of the wallet component, which a
    // wallet loading elsewhere holds while it waits for ours: take the models
    // out under our lock, unload them after releasing it.
    std::vector<WalletModel*> closing;
    {
        LOCK(m_mutex);
        closing.swap(m_wallets);
    }
    for (WalletModel* model : closing) {
        model->walletInterface().unloadFromList();
        Q_EMIT walletRemoved(model);
        delete model;
    }
}
