// The GUI's registry of loaded wallets: one WalletModel per wallet, created
// whichever thread loads the wallet, removed on the GUI thread.
#ifndef VORN_QT_WALLETCONTROLLER_H
#define VORN_QT_WALLETCONTROLLER_H

#include <qt/sendcoinsrecipient.h>
#include <support/allocators/secure.h>
#include <sync.h>
#include <util/translation.h>

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <string>
#include <vector>

class AskPassphraseDialog;
class ClientModel;
class CreateWalletDialog;
class PlatformStyle;
class QProgressDialog;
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
    /**
     * wanted when no wallet (listed, loaded, or any file in the wallet
     * directory) has that name, else the first free one of wanted-2, wanted-3, ...
     * An empty wanted stands for "restored".
     */
    QString freeWalletName(const QString& wanted) const LOCKS_EXCLUDED(m_mutex);

    void closeOneWallet(WalletModel* model, QWidget* parent = nullptr) LOCKS_EXCLUDED(m_mutex);
    void closeEveryWallet(QWidget* parent = nullptr) LOCKS_EXCLUDED(m_mutex);

    /**
     * Before the node unloads the wallets at shutdown: closes every window but
     * keep (a modal one would hold an unload back), stops taking new wallets and
     * deletes every model, each announced by walletRemoved, so that no wallet
     * reference is left in the GUI. The wallets stay loaded in the node.
     */
    void releaseForShutdown(const QWidget* keep = nullptr) LOCKS_EXCLUDED(m_mutex);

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

/**
 * One user request to create or open a wallet: dialogs on the GUI thread, the
 * blocking wallet-client call on the controller's "qt-walletctrl" thread
 * behind an application-modal busy box. Emits finished exactly once.
 */
class WalletControllerActivity : public QObject
{
    Q_OBJECT

public:
    WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget);
    ~WalletControllerActivity() override;

Q_SIGNALS:
    void finished();

protected:
    interfaces::Node& node() const { return m_wallet_controller->node(); }
    QObject* worker() const { return m_wallet_controller->activityWorker(); }

    void showProgressDialog(const QString& label_text);
    void destroyProgressDialog();
    /** The error box, or else the warnings box, of a finished background step. */
    void reportOutcome(const QString& error_title, const QString& warning_title);

    WalletController* const m_wallet_controller;
    //! Dialogs and boxes go under it; it may close (and go) while the activity runs.
    const QPointer<QWidget> m_parent_widget;
    //! A child of the parent widget: deleted with it when that window closes first.
    QPointer<QProgressDialog> m_progress_dialog;
    //! Written by the background step, read on the GUI thread once it has ended.
    WalletModel* m_wallet_model{nullptr};
    bilingual_str m_error_message;
    std::vector<bilingual_str> m_warning_message;
};

class CreateWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);
    ~CreateWalletActivity() override;

    void start();

Q_SIGNALS:
    void created(WalletModel* wallet_model);

private:
    void requestPassphrase();
    void runCreation();
    void conclude();

    //! Locked memory, wiped when the activity ends.
    SecureString m_passphrase;
    QPointer<CreateWalletDialog> m_create_wallet_dialog;
    QPointer<AskPassphraseDialog> m_passphrase_dialog;
};

class OpenWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    OpenWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);

    /** An empty name opens the default wallet. */
    void start(const std::string& name);

Q_SIGNALS:
    void opened(WalletModel* wallet_model);

private:
    void conclude();
};

/** Restores a wallet from a backup file under a new name (File > Restore Wallet). */
class RestoreWalletActivity : public WalletControllerActivity
{
    Q_OBJECT

public:
    RestoreWalletActivity(WalletController* wallet_controller, QWidget* parent_widget);

    void start(const std::string& backup_file, const std::string& name);

Q_SIGNALS:
    void restored(WalletModel* wallet_model);

private:
    void conclude();
};

#endif // VORN_QT_WALLETCONTROLLER_H
