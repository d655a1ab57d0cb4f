// The first window of the program: a picture painted once, the node's init
// messages and progress at the bottom edge, and a way to ask for shutdown
// (q, Ctrl+W, close) while start-up runs.
#ifndef VORN_QT_SPLASHSCREEN_H
#define VORN_QT_SPLASHSCREEN_H

#include <sync.h>
#include <threadsafety.h>

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class NetworkStyle;

namespace interfaces {
class Handler;
class Node;
class Wallet;
} // namespace interfaces

class SplashScreen : public QWidget
{
    Q_OBJECT

public:
    explicit SplashScreen(Qt::WindowFlags flags, const NetworkStyle* networkStyle);
    ~SplashScreen() override;

    void setNode(interfaces::Node& node);

    /** Takes the wallet and shows its progress while the splash lives; any thread. */
    void addWallet(std::unique_ptr<interfaces::Wallet> wallet) LOCKS_EXCLUDED(m_wallets_mutex);

    /** What the window shows at its bottom edge (for the views' users and tests). */
    const QString& message() const { return m_message; }
    const QPixmap& background() const { return m_background; }

public Q_SLOTS:
    /** Hides the window (restoring it first when minimised) and deletes it later. */
    void finish();
    void showMessage(const QString& message, int alignment, const QColor& color);
    /** From now on wallets being loaded add their progress. */
    void handleLoadWallet();

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectNodeHandlers();
    void disconnectAllHandlers() LOCKS_EXCLUDED(m_wallets_mutex);
    void askNodeToStop();

    QPixmap m_background;
    QString m_message;
    QColor m_message_color;
    int m_message_alignment{0};
    interfaces::Node* m_node{nullptr};
    bool m_shutdown_requested{false};
    std::unique_ptr<interfaces::Handler> m_init_message_handler;
    std::unique_ptr<interfaces::Handler> m_progress_handler;
    std::unique_ptr<interfaces::Handler> m_wallet_loaded_handler;
    /** Guards the wallet lists: the loading thread appends while the GUI thread may empty them. */
    Mutex m_wallets_mutex;
    std::vector<std::unique_ptr<interfaces::Wallet>> m_wallets GUARDED_BY(m_wallets_mutex);
    std::vector<std::unique_ptr<interfaces::Handler>> m_wallet_progress_handlers GUARDED_BY(m_wallets_mutex);
};

/** Queues the message for the splash's bottom edge; any thread. */
void InitMessage(SplashScreen* splash, const std::string& message);
/** Queues the progress text (title, stop hint, percentage); any thread. */
void splashProgressHandler(SplashScreen* splash, const std::string& title, int progress, bool resume_possible);

#endif // VORN_QT_SPLASHSCREEN_H
