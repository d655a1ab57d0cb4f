// Payment URIs and files from the command line, from later starts of the
// program (over a local socket), from the desktop's file-open events and from
// the main window: held until the window is ready, then parsed and passed on.
#ifndef VORN_QT_PAYMENTSERVER_H
#define VORN_QT_PAYMENTSERVER_H

#include <qt/sendcoinsrecipient.h>

#include <QObject>
#include <QString>

class ArgsManager;
class OptionsModel;
class QEvent;
class QLocalServer;
class QLocalSocket;

class PaymentServer : public QObject
{
    Q_OBJECT

public:
    /**
     * Saves the "vorn:" URIs of the command line; an address of the main or test network selects that
     * chain (the networks' parameters are made from the options).
     */
    static void collectCommandLineURIs(const ArgsManager& options, int argc, char** argv);
    /** True when every saved URI went to a running instance, and there was at least one. */
    static bool handOverCommandLineURIs();
    /** "VornQt" and the hash of the chain data directory's path. */
    static QString localServerName();
    /**
     * The directory of the local socket: $XDG_RUNTIME_DIR, else a per-user
     * directory of mode 0700 in the temporary directory, created when
     * missing. Empty when that directory is unusable (another user's, or
     * not a directory). On Windows the server is a named pipe of the bare
     * name, open to the current user only, and there is no directory: empty.
     */
    static QString localServerDirectory();

    PaymentServer(QObject* parent, bool startLocalServer = true);

    void attachOptionsModel(OptionsModel* optionsModel);

Q_SIGNALS:
    void receivedPaymentRequest(SendCoinsRecipient recipient);
    void message(const QString& title, const QString& message, unsigned int style);

public Q_SLOTS:
    void uiReady();
    void handleURIOrFile(const QString& s);

private Q_SLOTS:
    void handleURIConnection();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void readURIMessage(QLocalSocket* connection);

    bool m_hold_uris{true};
    QLocalServer* m_local_server{nullptr};
    OptionsModel* m_options_model{nullptr};
};

#endif // VORN_QT_PAYMENTSERVER_H
