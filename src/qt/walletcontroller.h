// The GUI's registry of loaded wallets: one WalletModel per wallet, created
// whichever thread loads the wallet, removed on the GUI thread.
#ifndef VORN_QT_WALLETCONTROLLER_H
#define VORN_QT_WALLETCONTROLLER_H

#include <qt/sendcoinsrecipient.h>
#include <sync.h>

#include <QByteArray>
#include <QObject>

#include <map>
#include <memory>
#include <string>
#include <vector>

class ClientModel;
class PlatformStyle;
class QThread;
class QWidget;
class WalletModel;

namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

class WalletController : public QObject
{
    Q_OBJECT

public:
    /** Only with wallets enabled: the node's wallet client must exist. */
    WalletController(ClientModel& client_model, const PlatformStyle* platform_style, QObject* parent);
    ~WalletController() override;

    /** The model of the wallet's name, made on first sight; callable from any thread. */
    WalletModel* getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet) LOCKS_EXCLUDED(m_mutex);

    std::vector<WalletModel*> openWalletModels() const LOCKS_EXCLUDED(m_mutex);
    /** Wallet directory entries by name; true for those already loaded. */
    std::map<std::string, bool> listOpenableWallets() const LOCKS_EXCLUDED(m_mutex);

    void closeOneWallet(WalletModel* model, QWidget* parent = nullptr) LOCKS_EXCLUDED(m_mutex);
    void closeEveryWallet(QWidget* parent = nullptr) LOCKS_EXCLUDED(m_mutex);

    /** The receiver of the activities' background work, living on the "qt-walletctrl" thread. */
    QObject* activityWorker() const { return m_activity_worker; }
    interfaces::Node& node() const { return m_node; }

Q_SIGNALS:
    void walletAdded(WalletModel* wallet_model);
    void walletRemoved(WalletModel* wallet_model);
    void coinsSent(WalletModel* wallet_model, SendCoinsRecipient recipient, QByteArray transaction);

private:
    /** Takes the model out of the list and deletes it; a model not listed is left alone. */
    void dropWalletModel(WalletModel* model) LOCKS_EXCLUDED(m_mutex);
    void reactToUnload(WalletModel* model) LOCKS_EXCLUDED(m_mutex);

    QThread* const m_activity_thread;
    QObject* const m_activity_worker;
    ClientModel& m_client_model;
    interfaces::Node& m_node;
    const PlatformStyle* const m_platform_style;
    mutable Mutex m_mutex;
    std::vector<WalletModel*> m_wallets GUARDED_BY(m_mutex);
    std::unique_ptr<interfaces::Handler> m_handler_load_wallet;
};

#endif // VORN_QT_WALLETCONTROLLER_H
