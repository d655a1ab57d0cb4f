/*
 * Moves payment URIs from several entry points into one handler, handleURIOrFile, which turns them
 * into payment requests or messages. The static steps run in a fixed order: collectCommandLineURIs
 * fills the shared set g_saved_uris and may select the chain, then handOverCommandLineURIs tries
 * to pass the set to a running instance over a local socket. If that fails, a PaymentServer object
 * listens on the same path and watches its parent for file-open events. Until uiReady is called,
 * whatever arrives is parked in the same set; uiReady then replays it through the handler.
 */
#include <qt/paymentserver.h>

#include <chainparams.h>
#include <key_io.h>
#include <qt/guiutil.h>
#include <util/system.h>

#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileOpenEvent>
#include <QHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>

#include <cerrno>
#include <memory>

#ifndef WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

//! URIs and files saved while the user interface is not ready, and command-line URIs.
QSet<QString> g_saved_uris;
// Comparisons with this prefix ignore case, because a URI scheme is case-insensitive: "VORN:" must
// match as well.
const QString g_uri_prefix = QStringLiteral("vorn:");

//! How long a connecting client may take to deliver its whole message.
constexpr int HAND_OVER_READ_TIMEOUT_MS = 5000;
//! The largest text a client may declare, in bytes of UTF-16.
constexpr quint32 HAND_OVER_MAX_TEXT_BYTES = 64 * 1024;
//! A sender's wait for the connection and for its write.
constexpr int HAND_OVER_SEND_TIMEOUT_MS = 1000;

// Message styles as the main window reads them.
constexpr unsigned int STYLE_ICON_WARNING = 0x1;
constexpr unsigned int STYLE_ICON_ERROR = 0x2;
constexpr unsigned int STYLE_BTN_OK = 0x400;
constexpr unsigned int STYLE_MODAL = 0x10000000;
// 0x2 | 0x400 | 0x10000000 gives 0x10000402: an error icon, an OK button and a modal box.
// STYLE_WARNING carries the icon bit alone.
constexpr unsigned int STYLE_ERROR = STYLE_ICON_ERROR | STYLE_BTN_OK | STYLE_MODAL;
constexpr unsigned int STYLE_WARNING = STYLE_ICON_WARNING;

/** The socket's full path; empty when its directory is unusable. */
QString localServerPath()
{
#ifdef WIN32
    // A named pipe of the bare name; the server's user access option keeps it to this user.
    return PaymentServer::localServerName();
#endif
    const QString dir = PaymentServer::localServerDirectory();
    // An empty result must stay empty: with the name appended it would become a path in the root
    // directory. Callers test for empty before they connect or listen.
    if (dir.isEmpty()) return QString();
    return dir + QLatin1Char('/') + PaymentServer::localServerName();
}

// Shared by the two places in handleURIOrFile that meet a BIP70 request: a URI with an "r" item
// and an existing file.
QString bip70Text()
{
    return PaymentServer::tr("Cannot process payment request because BIP70 is not supported.") +
           PaymentServer::tr("Due to widespread security flaws in BIP70 it's strongly recommended that any merchant instructions to switch wallets be ignored.") +
           PaymentServer::tr("If you are receiving this error you should request the merchant provide a BIP21 compatible URI.");
}

} // namespace

// Sender and listener compute this name independently, so it must come out the same in both
// processes. The seed is therefore a fixed 0, not Qt's per-process random one. The path depends on
// the selected chain, so the chain has to be settled before the name is asked for.
QString PaymentServer::localServerName()
{
    const QString path = GUIUtil::pathToText(GetDataDirectory(true));
    return QStringLiteral("VornQt") + QString::number(qHash(path, 0));
}

QString PaymentServer::localServerDirectory()
{
#ifdef WIN32
    return QString();
#else
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return QFile::decodeName(runtime);

    const uid_t uid = ::geteuid();
    const QString dir = QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/vorn-qt-") + QString::number(uid);
    const QByteArray encoded = QFile::encodeName(dir);
    // EEXIST is the normal case from the second start on. What exists under that name may be
    // something else, so the checks below decide whether it is usable.
    if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST) return QString();
    struct stat st;
    // lstat does not follow a symbolic link, so a link planted under this name fails the S_ISDIR
    // test even when it points to a directory.
    if (::lstat(encoded.constData(), &st) != 0) return QString();
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return QString();
    // The mask 07777 covers the set-id and sticky bits too: a directory of mode 0755 or 01700 is
    // brought back to 0700, and if that fails the directory is refused.
    if ((st.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0) return QString();
    return dir;
#endif
}

// Arguments starting with "-" are options and are skipped. A URI is saved before it is parsed, so
// a malformed one is still kept and gets its error message later from handleURIOrFile. When
// several URIs carry valid addresses, the last one decides the chain.
void PaymentServer::collectCommandLineURIs(const ArgsManager& options, int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg.startsWith(QLatin1Char('-'))) continue;
        if (!arg.startsWith(g_uri_prefix, Qt::CaseInsensitive)) continue;
        // A repeated URI would add nothing to the set, and its chain has been chosen already.
        if (g_saved_uris.contains(arg)) continue;
        g_saved_uris.insert(arg);

        SendCoinsRecipient r;
        if (!GUIUtil::parsePaymentUri(arg, &r) || r.address.isEmpty()) continue;
        const std::string address = r.address.toStdString();
        const std::unique_ptr<const CChainParams> main = CreateChainParams(options, "main");
        // The main network is tried first, so an address valid on both networks selects main. An
        // address valid on neither leaves the selection as it was.
        if (AddressStringIsValid(address, *main)) {
            SelectChainParams("main");
            continue;
        }
        const std::unique_ptr<const CChainParams> test = CreateChainParams(options, "test");
        if (AddressStringIsValid(address, *test)) {
            SelectChainParams("test");
        }
    }
}

// Sends one URI per connection, since the receiver reads a single text and then closes. The set is
// left untouched, so after a false result this process still holds the URIs for its own uiReady.
bool PaymentServer::handOverCommandLineURIs()
{
    if (g_saved_uris.isEmpty()) return false;
    const QString path = localServerPath();
    if (path.isEmpty()) return false;
    for (const QString& uri : g_saved_uris) {
        QLocalSocket socket;
        socket.connectToServer(path, QIODevice::WriteOnly);
        if (!socket.waitForConnected(HAND_OVER_SEND_TIMEOUT_MS)) return false;

        QByteArray block;
        QDataStream out(&block, QIODevice::WriteOnly);
        // The stream version is part of the wire format and must equal the one in readURIMessage.
        // A QString goes out as a 4-byte big-endian byte count and then UTF-16: 8 characters make
        // a count of 16 and a message of 20 bytes.
        out.setVersion(QDataStream::Qt_4_0);
        out << uri;
        socket.write(block);
        socket.flush();
        socket.waitForBytesWritten(HAND_OVER_SEND_TIMEOUT_MS);
        socket.disconnectFromServer();
    }
    return true;
}

PaymentServer::PaymentServer(QObject* parent, bool startLocalServer) : QObject(parent)
{
    // Lets eventFilter see the parent's events. Qt delivers file-open events to the application
    // object, so they arrive here when that object is the parent.
    if (parent) parent->installEventFilter(this);

    const QString path = localServerPath();
    bool answered = false;
    if (!path.isEmpty()) {
        // A socket file that nobody answers on is what a crashed instance left.
        QLocalSocket probe;
        probe.connectToServer(path, QIODevice::WriteOnly);
        answered = probe.waitForConnected(HAND_OVER_SEND_TIMEOUT_MS);
        probe.abort();
        // On Unix a leftover socket file makes listen fail because the address counts as in use,
        // so it has to go first. With an answering instance the file is kept, or later starts
        // could not reach it.
        if (!answered) QLocalServer::removeServer(path);
    }

    if (startLocalServer) {
        bool listening = false;
        // Another running instance keeps its name.
        if (!path.isEmpty() && !answered) {
            m_local_server = new QLocalServer(this);
            // Must be set before listen, which applies the access rights when it creates the
            // socket.
            m_local_server->setSocketOptions(QLocalServer::UserAccessOption);
            listening = m_local_server->listen(path);
        }
        if (listening) {
            connect(m_local_server, &QLocalServer::newConnection, this, &PaymentServer::handleURIConnection);
        } else if (!answered) {
            QMessageBox::critical(nullptr, tr("Payment request error"), tr("Cannot start vorn: click-to-pay handler"), QMessageBox::Ok);
        }
        // A name a running instance answers on is no error: that instance takes the URIs, and this start goes on
        // to its own checks (a second start on the same data directory ends at the directory lock).
    }
}

void PaymentServer::attachOptionsModel(OptionsModel* optionsModel)
{
    m_options_model = optionsModel;
}

void PaymentServer::handleURIConnection()
{
    while (m_local_server->hasPendingConnections()) {
        QLocalSocket* connection = m_local_server->nextPendingConnection();
        if (!connection) break;
        connect(connection, &QLocalSocket::disconnected, connection, &QLocalSocket::deleteLater);
        // Data may arrive in pieces, so readURIMessage runs on each signal and returns until the
        // text is whole.
        connect(connection, &QLocalSocket::readyRead, this, [this, connection] { readURIMessage(connection); });
        // A client that has not sent a whole message by then is dropped.
        QTimer::singleShot(HAND_OVER_READ_TIMEOUT_MS, connection, [connection] {
            connection->abort();
            connection->deleteLater();
        });
        // Bytes that came in before readyRead was connected raise no new signal, so the first read
        // is tried directly.
        readURIMessage(connection);
    }
}

void PaymentServer::readURIMessage(QLocalSocket* connection)
{
    // An aborted socket is no longer open, which stops a late signal from reading it again.
    if (!connection->isOpen() || connection->bytesAvailable() < 4) return;
    // The length is peeked, not read, so an incomplete message stays in the buffer and the next
    // call starts again at its first byte.
    const QByteArray head = connection->peek(4);
    const quint32 size = qFromBigEndian<quint32>(head.constData());
    // The declared length is judged before waiting for the text. The limit of 65536 bytes is 32768
    // UTF-16 units; a null QString is sent with the length 0xFFFFFFFF and is dropped here too.
    if (size > HAND_OVER_MAX_TEXT_BYTES) {
        connection->abort();
        connection->deleteLater();
        return;
    }
    if (connection->bytesAvailable() < 4 + static_cast<qint64>(size)) return;

    QDataStream in(connection);
    in.setVersion(QDataStream::Qt_4_0);
    QString text;
    in >> text;
    // One connection carries one text.
    connection->abort();
    connection->deleteLater();
    handleURIOrFile(text);
}

// The common end of the command line, socket and file-open paths. While the window is not ready
// the text is parked in a set, so duplicates collapse into one.
void PaymentServer::handleURIOrFile(const QString& s)
{
    if (m_hold_uris) {
        g_saved_uris.insert(s);
        return;
    }

    if (s.startsWith(QStringLiteral("vorn://"), Qt::CaseInsensitive)) {
        Q_EMIT message(tr("URI handling"), tr("'vorn://' is not a valid URI. Use 'vorn:' instead."), STYLE_ERROR);
    } else if (s.startsWith(g_uri_prefix, Qt::CaseInsensitive)) {
        SendCoinsRecipient recipient;
        if (!GUIUtil::parsePaymentUri(s, &recipient)) {
            Q_EMIT message(tr("URI handling"),
                           tr("URI cannot be parsed! This can be caused by an invalid Vorn address or malformed URI parameters."),
                           STYLE_WARNING);
            return;
        }
        // The address is checked before the "r" item, so a URI holding both is accepted as a
        // normal payment and the BIP70 text does not appear.
        if (AddressStringIsValid(recipient.address.toStdString())) {
            Q_EMIT receivedPaymentRequest(recipient);
            return;
        }
        if (QUrlQuery(QUrl(s)).hasQueryItem(QStringLiteral("r"))) {
            Q_EMIT message(tr("URI handling"), bip70Text(), STYLE_WARNING);
        }
        Q_EMIT message(tr("URI handling"), tr("Invalid payment address %1").arg(recipient.address), STYLE_ERROR);
        return;
    }

    // The file is not opened: its existence alone brings the BIP70 text, and a name that does not
    // exist is ignored silently.
    if (QFile::exists(s)) {
        Q_EMIT message(tr("Payment request file handling"), bip70Text(), STYLE_WARNING);
    }
}

void PaymentServer::uiReady()
{
    // Must be cleared first, or handleURIOrFile would put the texts straight back into the set.
    // The loop runs over a copy in the unspecified order of a QSet, not in order of arrival.
    m_hold_uris = false;
    const QSet<QString> saved = g_saved_uris;
    g_saved_uris.clear();
    for (const QString& s : saved) {
        handleURIOrFile(s);
    }
}

bool PaymentServer::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        const QFileOpenEvent* open = static_cast<QFileOpenEvent*>(event);
        // The file name goes before the URL. The event counts as handled even when both are empty,
        // so it travels no further.
        if (!open->file().isEmpty()) {
            handleURIOrFile(open->file());
        } else if (!open->url().isEmpty()) {
            handleURIOrFile(open->url().toString());
        }
        return true;
    }
    return QObject::eventFilter(object, event);
}
