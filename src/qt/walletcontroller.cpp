#include <qt/walletcontroller.h>

#include <fs.h>
#include <interfaces/handler.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/createwalletdialog.h>
#include <qt/guiutil.h>
#include <qt/walletmodel.h>
#include <support/cleanse.h>
#include <util/check.h>
#include <util/threadnames.h>

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <set>
#include <system_error>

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
        const auto it = wallets.find(model->walletName());
        if (it != wallets.end()) it->second = true;
    }
    return wallets;
}

QString WalletController::freeWalletName(const QString& wanted) const
{
    std::set<std::string> taken;
    for (const auto& [name, loaded] : listOpenableWallets()) taken.insert(name);
    {
        LOCK(m_mutex);
        for (WalletModel* model : m_wallets) taken.insert(model->walletName());
    }
    const fs::path wallet_dir = fs::PathFromString(m_node.walletClient().walletDirectoryPath());
    const auto is_free = [&](const QString& name) {
        const std::string text = name.toStdString();
        std::error_code ec;
        return !taken.count(text) && fs::symlink_status(wallet_dir / fs::PathFromString(text), ec).type() == fs::file_type::not_found;
    };
    const QString base = wanted.isEmpty() ? QStringLiteral("restored") : wanted;
    if (is_free(base)) return base;
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1-%2").arg(base).arg(n);
        if (is_free(candidate)) return candidate;
    }
}

WalletModel* WalletController::getOrCreateWallet(std::unique_ptr<interfaces::Wallet> wallet)
{
    LOCK(m_mutex);

    if (!m_wallets.empty()) {
        const std::string name = wallet->walletName();
        for (WalletModel* model : m_wallets) {
            if (model->walletName() == name) return model;
        }
    }

    // The window shows the wallet while its history is read.
    WalletModel* model =
        new WalletModel(std::move(wallet), m_client_model, m_platform_style, nullptr, WalletModel::HistoryRead::Beside);
    model->moveToThread(thread());
    model->setParent(this);
    m_wallets.push_back(model);

    // The balance timer needs a thread with an event loop: queued when called from elsewhere.
    Assert(QMetaObject::invokeMethod(model, "startPollBalance"));

    // Bound to the model: a reaction still queued when the model is deleted goes with it.
    connect(model, &WalletModel::unload, model, [this, model] { reactToUnload(model); }, Qt::QueuedConnection);
    connect(model, &WalletModel::coinsSent, this, &WalletController::coinsSent);

    Q_EMIT walletAdded(model);
    // Posted after the pages' setup (walletAdded's, queued when emitted from another thread, or the window's, which
    // takes the models open when it gets the controller), which would wait for the wallet lock the read takes.
    Assert(QMetaObject::invokeMethod(model, "startHistoryRead", Qt::QueuedConnection));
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

    model->unloadWallet();
    dropWalletModel(model);
}

void WalletController::closeEveryWallet(QWidget* parent)
{
    const QMessageBox::StandardButton answer =
        QMessageBox::question(parent, tr("Close all wallets"), tr("Are you sure you wish to close all wallets?"),
                              QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;

    // A wallet loading elsewhere hands its model to us from its load callback,
    // under our lock: take the models out under it, then unload and announce
    // them without it, so that the load goes on meanwhile.
    std::vector<WalletModel*> closing;
    {
        LOCK(m_mutex);
        closing.swap(m_wallets);
    }
    for (WalletModel* model : closing) {
        model->unloadWallet();
        Q_EMIT walletRemoved(model);
        delete model;
    }
}

void WalletController::releaseForShutdown(const QWidget* keep)
{
    // Top-level windows first: dialogs of a wallet view go with their view
    // below, but a window shown with show() and modality set (Sign / Verify
    // Message) would otherwise stay the active modal widget throughout.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == keep || !window->isVisible()) continue;
        if (auto* dialog = qobject_cast<QDialog*>(window)) {
            dialog->reject();
        }
        window->hide();
    }
    m_handler_load_wallet.reset();
    std::vector<WalletModel*> releasing;
    {
        LOCK(m_mutex);
        releasing.swap(m_wallets);
    }
    for (WalletModel* model : releasing) {
        Q_EMIT walletRemoved(model);
        delete model;
    }
}

namespace {

// Creation flags of the wallet core (encryption is asked for by a passphrase).
constexpr uint64_t CREATE_NO_PRIVATE_KEYS = uint64_t{1} << 32;
constexpr uint64_t CREATE_BLANK = uint64_t{1} << 33;
constexpr uint64_t CREATE_DESCRIPTORS = uint64_t{1} << 34;

//! The passphrase dialog's fields take at most this many characters.
constexpr size_t MAX_PASSPHRASE_SIZE = 1024;

} // namespace

WalletControllerActivity::WalletControllerActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : QObject(wallet_controller), m_wallet_controller(wallet_controller), m_parent_widget(parent_widget)
{
}

WalletControllerActivity::~WalletControllerActivity()
{
    delete m_progress_dialog;
}

void WalletControllerActivity::showProgressDialog(const QString& label_text)
{
    Assert(!m_progress_dialog);
    m_progress_dialog = new QProgressDialog(m_parent_widget);
    m_progress_dialog->setLabelText(label_text);
    m_progress_dialog->setRange(0, 0);
    m_progress_dialog->setCancelButton(nullptr);
    m_progress_dialog->setWindowModality(Qt::ApplicationModal);
    GUIUtil::adjustProgressDialog(m_progress_dialog);
}

void WalletControllerActivity::destroyProgressDialog()
{
    // Gone already when its window closed while the work ran.
    delete m_progress_dialog;
    m_progress_dialog = nullptr;
}

void WalletControllerActivity::reportOutcome(const QString& error_title, const QString& warning_title)
{
    if (!m_error_message.empty()) {
        QMessageBox::critical(m_parent_widget, error_title, QString::fromStdString(m_error_message.translated));
    } else if (!m_warning_message.empty()) {
        QStringList lines;
        for (const bilingual_str& warning : m_warning_message) lines << QString::fromStdString(warning.translated);
        QMessageBox::warning(m_parent_widget, warning_title, lines.join("\n"));
    }
}

CreateWalletActivity::CreateWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
    m_passphrase.reserve(MAX_PASSPHRASE_SIZE);
}

CreateWalletActivity::~CreateWalletActivity()
{
    delete m_create_wallet_dialog;
    delete m_passphrase_dialog;
    if (!m_passphrase.empty()) memory_cleanse(&m_passphrase[0], m_passphrase.size());
    m_passphrase.clear();
    m_passphrase.shrink_to_fit();
}

void CreateWalletActivity::start()
{
    m_create_wallet_dialog = new CreateWalletDialog(m_parent_widget);
    m_create_wallet_dialog->setWindowModality(Qt::ApplicationModal);
    m_create_wallet_dialog->show();

    connect(m_create_wallet_dialog, &QDialog::rejected, this, &WalletControllerActivity::finished);
    connect(m_create_wallet_dialog, &QDialog::accepted, this, [this] {
        if (m_create_wallet_dialog->encryptChecked()) {
            requestPassphrase();
        } else {
            runCreation();
        }
    });
}

void CreateWalletActivity::requestPassphrase()
{
    m_passphrase_dialog = new AskPassphraseDialog(AskPassphraseDialog::Encrypt, m_parent_widget, &m_passphrase);
    m_passphrase_dialog->setWindowModality(Qt::ApplicationModal);
    m_passphrase_dialog->show();

    connect(m_passphrase_dialog, &QDialog::accepted, this, [this] { runCreation(); });
    connect(m_passphrase_dialog, &QDialog::rejected, this, &WalletControllerActivity::finished);
}

void CreateWalletActivity::runCreation()
{
    // The form went with a window that closed in the meantime.
    if (!m_create_wallet_dialog) {
        Q_EMIT finished();
        return;
    }
    const QString name_text = m_create_wallet_dialog->chosenWalletName();
    showProgressDialog(tr("Creating Wallet <b>%1</b>...").arg(name_text.toHtmlEscaped()));

    const std::string name = name_text.toStdString();
    uint64_t flags = 0;
    if (m_create_wallet_dialog->noPrivateKeysChecked()) flags |= CREATE_NO_PRIVATE_KEYS;
    if (m_create_wallet_dialog->blankChecked()) flags |= CREATE_BLANK;
    if (m_create_wallet_dialog->descriptorChecked()) flags |= CREATE_DESCRIPTORS;

    QTimer::singleShot(500, worker(), [this, name, flags] {
        std::unique_ptr<interfaces::Wallet> wallet =
            node().walletClient().createWalletFile(name, m_passphrase, flags, m_error_message, m_warning_message);
        if (wallet) m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(wallet));
        QTimer::singleShot(500, this, &CreateWalletActivity::conclude);
    });
}

void CreateWalletActivity::conclude()
{
    destroyProgressDialog();
    reportOutcome(tr("Create wallet failed"), tr("Create wallet warning"));
    if (m_wallet_model) Q_EMIT created(m_wallet_model);
    Q_EMIT finished();
}

OpenWalletActivity::OpenWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
}

void OpenWalletActivity::start(const std::string& name)
{
    QString display_name = QString::fromStdString(name);
    if (name.empty()) display_name = "[" + tr("default wallet") + "]";
    showProgressDialog(tr("Opening Wallet <b>%1</b>...").arg(display_name.toHtmlEscaped()));

    QTimer::singleShot(0, worker(), [this, name] {
        std::unique_ptr<interfaces::Wallet> wallet =
            node().walletClient().openWallet(name, m_error_message, m_warning_message);
        if (wallet) m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(wallet));
        QTimer::singleShot(0, this, &OpenWalletActivity::conclude);
    });
}

void OpenWalletActivity::conclude()
{
    destroyProgressDialog();
    reportOutcome(tr("Open wallet failed"), tr("Open wallet warning"));
    if (m_wallet_model) Q_EMIT opened(m_wallet_model);
    Q_EMIT finished();
}

RestoreWalletActivity::RestoreWalletActivity(WalletController* wallet_controller, QWidget* parent_widget)
    : WalletControllerActivity(wallet_controller, parent_widget)
{
}

void RestoreWalletActivity::start(const std::string& backup_file, const std::string& name)
{
    showProgressDialog(tr("Restoring Wallet <b>%1</b>...").arg(QString::fromStdString(name).toHtmlEscaped()));

    QTimer::singleShot(0, worker(), [this, backup_file, name] {
        std::unique_ptr<interfaces::Wallet> wallet =
            node().walletClient().restoreWallet(backup_file, name, m_error_message, m_warning_message);
        if (wallet) m_wallet_model = m_wallet_controller->getOrCreateWallet(std::move(wallet));
        QTimer::singleShot(0, this, &RestoreWalletActivity::conclude);
    });
}

void RestoreWalletActivity::conclude()
{
    destroyProgressDialog();
    reportOutcome(tr("Restore wallet failed"), tr("Restore wallet warning"));
    if (m_wallet_model) Q_EMIT restored(m_wallet_model);
    Q_EMIT finished();
}
