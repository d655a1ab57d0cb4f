// The payment server: command-line URIs, the hand-over from a second start
// of the program (this test binary run again on the same data directory),
// the hold until the window is ready, the messages, and a local server that
// neither waits on its clients nor gives its name or socket to others.
#include <chainparams.h>
#include <qt/paymentserver.h>
#include <qt/test/addresses.h>
#include <qt/test/util.h>
#include <test/util/tempdir.h>
#include <util/system.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Runs PaymentServer objects in this process, and this binary once more as the second start, and
// compares what the servers emit. URIs come from the command line, over the local socket, as
// file-open events to the server's parent or through handleURIOrFile, and are held until uiReady.
// An Emitted therefore has to watch a server before uiReady is called. URIs saved from the command
// line belong to the process and not to one server, so the fixture drains them around each case
// and also swaps the data and runtime directories.
constexpr unsigned int STYLE_ERROR = 0x10000402;
constexpr unsigned int STYLE_WARNING = 1;

// The literals are joined without a space between the sentences ("supported.Due"), and the
// comparison is exact, so adding one here would break it.
const QString BIP70_TEXT = QStringLiteral(
    "Cannot process payment request because BIP70 is not supported."
    "Due to widespread security flaws in BIP70 it's strongly recommended that any merchant instructions to switch wallets be ignored."
    "If you are receiving this error you should request the merchant provide a BIP21 compatible URI.");

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Encodes the sample hash with the prefix of test network parameters made just for this, so the
// selected chain stays as it is.
std::string TestnetBech32()
{
    const uint160 hash = qt_test::SampleHash();
    return qt_test::Bech32Of(CreateChainParams(g_option_manager, "test")->Bech32HRP(),
                             std::vector<uint8_t>(hash.begin(), hash.end()));
}

/** What a payment server emitted. */
struct Emitted {
    struct Message {
        QString title;
        QString text;
        unsigned int style;
        // The style counts as well, so the right words with another style are a mismatch.
        bool operator==(const Message& o) const { return title == o.title && text == o.text && style == o.style; }
    };
    // Kept in order of arrival and compared as such. Where that order is not fixed, Keys() sorts
    // the recipients instead.
    std::vector<QString> addresses;
    std::vector<SendCoinsRecipient> recipients;
    std::vector<Message> messages;

    // The lambdas hold this object's address and have no receiver, so the connections last as long
    // as the server. The object must stay in place after Watch, and the server must not emit once
    // it is gone unless it was disconnected first.
    void Watch(PaymentServer& server)
    {
        QObject::connect(&server, &PaymentServer::receivedPaymentRequest, [this](const SendCoinsRecipient& r) {
            addresses.push_back(r.address);
            recipients.push_back(r);
        });
        QObject::connect(&server, &PaymentServer::message, [this](const QString& title, const QString& text, unsigned int style) {
            messages.push_back({title, text, style});
        });
    }
};

// GoogleTest finds this function through the argument's namespace and uses it in failure messages.
// Without it a mismatch would show as raw bytes.
void PrintTo(const Emitted::Message& m, std::ostream* os)
{
    *os << "{" << m.title.toStdString() << ", " << m.text.toStdString() << ", " << m.style << "}";
}

/** Closes every modal message box as soon as it shows, keeping its text. */
class MessageBoxCloser
{
public:
    // A modal box runs an event loop of its own, and the call that opened it does not return until
    // the box closes. Timers go on firing in that loop, so the box can be closed from here. The
    // closer must therefore exist before the server whose constructor may show one.
    MessageBoxCloser()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Takes the topmost modal box at each tick, so stacked boxes are closed from the top
            // down, one every 20 ms.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    std::vector<QString> texts;

private:
    QTimer m_timer;
};

// No value removes the variable and does not set it to an empty text, so one that was unset before
// is unset again afterwards.
void SetEnv(const char* name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Returns a copy, because a later setenv or unsetenv may invalidate the pointer from getenv. An
// unset variable gives nullopt and is kept apart from an empty one.
std::optional<std::string> GetEnv(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

/**
 * A data directory and a runtime directory of the case's own, the regtest
 * chain, and no saved URIs from earlier cases.
 */
class QtPaymentServer : public ::testing::Test
{
protected:
    QtPaymentServer()
    {
        ::chmod(fs::PathToString(m_runtime.path()).c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", fs::PathToString(m_runtime.path()).c_str(), 1);
        // The path is cached, so the cache has to be cleared after the option changes, or the
        // earlier directory would stay in use.
        g_option_manager.OverrideOption("-datadir", fs::PathToString(m_datadir.path()));
        ClearDataDirectoryCache();
        Drain();
    }
    // Restoring here and not at the end of a test makes it happen after a failed ASSERT too. The
    // temporary directories are members, so they still exist while this body runs.
    ~QtPaymentServer() override
    {
        Drain();
        SelectChainParams(m_saved_chain);
        g_option_manager.OverrideOption("-datadir", m_saved_datadir);
        ClearDataDirectoryCache();
        SetEnv("XDG_RUNTIME_DIR", m_saved_runtime);
    }

    /** Empties the saved URIs. */
    static void Drain()
    {
        // A server without a local socket is enough: uiReady takes the saved URIs, and with
        // nothing connected to its signals they are gone.
        PaymentServer drain(nullptr, /*startLocalServer=*/false);
        drain.uiReady();
    }

    QString SocketPath() const { return PaymentServer::localServerDirectory() + "/" + PaymentServer::localServerName(); }

    /** Runs this binary as a second start of the program with the arguments; its exit code. */
    int SecondStart(const QStringList& args)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        // The child inherits the environment, XDG_RUNTIME_DIR included, and gets the same data
        // directory, so it looks for the socket where the server here listens. EXIT_SUCCESS means
        // that it handed its URIs over, EXIT_FAILURE that it would go on as a normal start.
        child.start(QCoreApplication::applicationFilePath(),
                    QStringList{"--hand-over-uris", QString::fromStdString(fs::PathToString(m_datadir.path()))} + args);
        EXPECT_TRUE(child.waitForStarted());
        // Not waitForFinished: the server lives on this very thread and needs its event loop to
        // answer the child, so a blocking wait would hold up both.
        EXPECT_TRUE(qt_test::WaitFor([&] { return child.state() == QProcess::NotRunning; }));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        return child.exitCode();
    }

    /** Counts the connections of the server's local server that have ended. */
    void CountEndedConnections(PaymentServer& server)
    {
        QLocalServer* local = server.findChild<QLocalServer*>();
        ASSERT_NE(local, nullptr);
        // Finds the sockets as children of the local server, because nextPendingConnection would
        // take them away from the server under test. m_seen keeps a socket from being hooked up
        // twice, which would count its end twice.
        QObject::connect(local, &QLocalServer::newConnection, [this, local] {
            for (QLocalSocket* s : local->findChildren<QLocalSocket*>()) {
                if (m_seen.contains(s)) continue;
                m_seen.insert(s);
                QObject::connect(s, &QObject::destroyed, [this] { ++ended_connections; });
            }
        });
    }
    int ended_connections{0};

    TempDir m_datadir;
    TempDir m_runtime;

private:
    QSet<QObject*> m_seen;
    // These initializers run before the constructor's body, so they hold the values from before
    // the overrides.
    const std::string m_saved_chain{Params().NetworkIDString()};
    const std::string m_saved_datadir{g_option_manager.ReadStringOption("-datadir", "")};
    const std::optional<std::string> m_saved_runtime{GetEnv("XDG_RUNTIME_DIR")};
};

/** The address and label of each recipient, sorted: the saved URIs come in the set's own order. */
std::vector<std::string> Keys(const Emitted& got)
{
    // A recipient without a label ends in a bare "#". Sorting puts that form before the labelled
    // ones of the same address, and expected lists have to be written in that order.
    std::vector<std::string> keys;
    for (const SendCoinsRecipient& r : got.recipients) keys.push_back((r.address + "#" + r.label).toStdString());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Collecting saves the URIs and also selects the chain their addresses belong to. In the last case
// main is chosen first and then given up for test, because the later URI wins.
TEST_F(QtPaymentServer, CollectsCommandLineUrisAndFollowsTheirNetwork)
{
    // The regtest bech32 form is the only one no other network accepts.
    const std::string reg = qt_test::RegtestBech32();
    const std::string main = qt_test::MainBech32();
    const std::string test = TestnetBech32();
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> received; // address#label, sorted
        std::string chain;
    };
    // In the first case three arguments count as URIs. Two of them are equal, and the one in
    // capitals has a label, so two recipients remain. A leading "-" makes an option of an argument
    // even with "vorn:" behind it, and a bare address is passed over.
    const std::vector<Case> cases{
        {"duplicates once, capitals count, options and others skipped",
         {"-min", "vorn:" + reg, "vorn:" + reg, "VORN:" + reg + "?label=b", "-vorn:" + reg + "?label=c", "vornx", reg, "/no/such/file"},
         {reg + "#", reg + "#b"},
         "regtest"},
        {"main address selects main", {"vorn:" + main}, {main + "#"}, "main"},
        {"test address selects test", {"vorn:" + test}, {test + "#"}, "test"},
        {"a later URI undoes an earlier choice", {"vorn:" + main, "vorn:" + test + "?amount=1"}, {test + "#"}, "test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call under test changes the chain, so each case has to start from regtest again.
        SelectChainParams("regtest");
        std::vector<std::string> argv_text{"vorn-qt"};
        argv_text.insert(argv_text.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // By reference, because the pointers must lead into argv_text itself. That vector must not
        // change while argv is in use.
        for (std::string& a : argv_text) argv.push_back(a.data());
        PaymentServer::collectCommandLineURIs(g_option_manager, static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(Params().NetworkIDString(), c.chain);

        PaymentServer server(nullptr, /*startLocalServer=*/false);
        Emitted got;
        got.Watch(server);
        server.uiReady();
        EXPECT_EQ(Keys(got), c.received);
    }
}

// Follows URIs from both starts: the own command line and the child's arguments are held side by
// side, come out together at uiReady, and a later hand-over passes straight through.
TEST_F(QtPaymentServer, SecondStartHandsItsUrisToTheRunningInstance)
{
    const std::string reg = qt_test::RegtestBech32();
    const QString uri1 = Q("vorn:" + reg + "?amount=1.5");
    const QString uri2 = Q("vorn:" + reg + "?label=second");

    // Nobody listens yet: the second start goes on as a normal start.
    EXPECT_EQ(SecondStart({uri1}), EXIT_FAILURE);
    EXPECT_EQ(SecondStart({}), EXIT_FAILURE);

    MessageBoxCloser boxes;
    PaymentServer server(nullptr, /*startLocalServer=*/true);
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_TRUE(QFileInfo::exists(Q(fs::PathToString(m_runtime.path())) + "/" + PaymentServer::localServerName()));
    CountEndedConnections(server);
    Emitted got;
    got.Watch(server);

    // This start's own command line, and the second start's.
    std::string own = "vorn:" + reg + "?label=own";
    // The call takes writable char pointers, so the arguments are an array and a string of this
    // function and not literals.
    char program[] = "vorn-qt";
    char* argv[] = {program, own.data()};
    PaymentServer::collectCommandLineURIs(g_option_manager, 2, argv);
    EXPECT_EQ(SecondStart({uri1, uri1, "-min", uri2}), EXIT_SUCCESS);
    // Two connections for three URI arguments: uri1 is given twice but sent once, and each URI
    // gets its own connection. Waiting for both to end shows that the empty lists below are due to
    // the hold and not to a slow child.
    ASSERT_TRUE(qt_test::WaitFor([&] { return ended_connections == 2; }));
    // Held until the window is ready.
    EXPECT_TRUE(got.recipients.empty());
    EXPECT_TRUE(got.messages.empty());

    server.uiReady();
    EXPECT_EQ(Keys(got), (std::vector<std::string>{reg + "#", reg + "#own", reg + "#second"}));

    // Once ready, a hand-over is handled when it arrives.
    EXPECT_EQ(SecondStart({Q("vorn:" + reg + "?label=third")}), EXIT_SUCCESS);
    // Three recipients came with uiReady. The fourth has to arrive without another call.
    ASSERT_TRUE(qt_test::WaitFor([&] { return got.recipients.size() == 4; }));
    EXPECT_EQ(got.recipients.back().label, "third");
}

TEST_F(QtPaymentServer, FileOpenEventsAreHeldLikeEveryOtherSource)
{
    QObject parent;
    PaymentServer server(&parent, /*startLocalServer=*/false);
    Emitted got;
    got.Watch(server);
    const QString uri = Q("vorn:" + qt_test::RegtestBech32());
    QFileOpenEvent by_url{QUrl(uri)};
    // The event goes to the parent and not to the server. A plain QObject does nothing with it, so
    // true means that the server took it.
    EXPECT_TRUE(QCoreApplication::sendEvent(&parent, &by_url));
    EXPECT_TRUE(got.addresses.empty());
    server.uiReady();
    EXPECT_EQ(got.addresses, std::vector<QString>{Q(qt_test::RegtestBech32())});
}

// Calls handleURIOrFile on a server that is ready, so messages and addresses come out during the
// call and can be compared right after it.
TEST_F(QtPaymentServer, MessagesForWhatCannotBePaid)
{
    TempDir files;
    const QString request_file = Q(fs::PathToString(files.path() / "request.bip70"));
    // Opening for writing creates the file, and the temporary QFile closes it at once. An empty
    // file is enough to get the message.
    QFile(request_file).open(QIODevice::WriteOnly);
    // A file named exactly like a "vorn://" text, relative to the working directory.
    QDir(Q(fs::PathToString(files.path()))).mkpath("vorn:");
    QFile(Q(fs::PathToString(files.path() / "vorn:" / "pay"))).open(QIODevice::WriteOnly);
    const QString saved_cwd = QDir::currentPath();
    QDir::setCurrent(Q(fs::PathToString(files.path())));

    const QString reg = Q(qt_test::RegtestBech32());
    const QString main = Q(qt_test::MainBech32());
    const Emitted::Message slashes{"URI handling", "'vorn://' is not a valid URI. Use 'vorn:' instead.", STYLE_ERROR};
    const Emitted::Message unparsable{"URI handling",
                                      "URI cannot be parsed! This can be caused by an invalid Vorn address or malformed URI parameters.",
                                      STYLE_WARNING};
    const Emitted::Message bip70{"URI handling", BIP70_TEXT, STYLE_WARNING};
    // A main address is well formed, but the chain here is regtest, so it gets this error and not
    // the parsing one.
    const Emitted::Message invalid_main{"URI handling", "Invalid payment address " + main, STYLE_ERROR};
    const Emitted::Message file{"Payment request file handling", BIP70_TEXT, STYLE_WARNING};
    struct Case {
        QString input;
        std::vector<Emitted::Message> messages;
        std::vector<QString> addresses;
    };
    // The "r=" case has two messages, because the BIP70 notice does not end the handling and the
    // address is refused after it. Empty lists on both sides mean that the input is passed over in
    // silence.
    const std::vector<Case> cases{
        {"Vorn://" + reg, {slashes}, {}},
        {"vorn://pay", {slashes, file}, {}},
        {"vorn:" + reg + "?req-unknown=1", {unparsable}, {}},
        {"vorn:" + main, {invalid_main}, {}},
        {"vorn:" + main + "?r=https://merchant.example/pay", {bip70, invalid_main}, {}},
        {request_file, {file}, {}},
        {"/no/such/request", {}, {}},
        {"vornish", {}, {}},
        {"Vorn:" + reg + "?amount=2", {}, {reg}},
    };
    PaymentServer server(nullptr, /*startLocalServer=*/false);
    server.uiReady();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        Emitted got;
        got.Watch(server);
        server.handleURIOrFile(c.input);
        EXPECT_EQ(got.messages, c.messages);
        EXPECT_EQ(got.addresses, c.addresses);
        // Cuts the connections to got, which ends with this round. Without it the next case would
        // call lambdas that point to a destroyed object.
        server.disconnect();
    }
    QDir::setCurrent(saved_cwd);
}

/** The hand-over message of a text whose declared size is bytes, with only sent bytes of it written. */
QByteArray Framed(quint32 declared, const QByteArray& sent)
{
    // Four bytes of size come first, the highest byte in front: a declared 14 gives 00 00 00 0e.
    // The size is taken as given and need not match the bytes that follow.
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(declared, out.data());
    return out + sent;
}

// QDataStream writes a string as a 32-bit byte count followed by its UTF-16 units. mid(4) cuts the
// count off so that Framed can put its own there. Each unit takes two bytes, so "a" becomes 00 61.
QByteArray Utf16(const QString& text)
{
    QByteArray block;
    QDataStream s(&block, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_4_0);
    s << text;
    return block.mid(4);
}

TEST_F(QtPaymentServer, DropsSilentIncompleteAndOversizedClientsWithoutBlocking)
{
    MessageBoxCloser boxes;
    PaymentServer server(nullptr, /*startLocalServer=*/true);
    Emitted got;
    got.Watch(server);
    // Ends in an open message parameter, so padding with "a" makes the text longer and leaves the
    // URI valid.
    const QString uri = Q("vorn:" + qt_test::RegtestBech32() + "?message=");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool waits; // dropped only when its time is up
    };
    // The limit is in bytes: 32769 characters make 65538 = 64 * 1024 + 2, the next size above it
    // that whole UTF-16 units can have. 0xffffffff is the count QDataStream writes for a null
    // string.
    const std::vector<Case> cases{
        {"silent", QByteArray(), true},
        {"three bytes of the size", QByteArray(3, '\0'), true},
        {"half of the text", Framed(Utf16(uri).size(), Utf16(uri).left(7)), true},
        {"above 64 KiB, all sent", Framed(64 * 1024 + 2, Utf16(uri + QString(32769 - uri.size(), 'a'))), false},
        {"a null text's size", Framed(0xffffffffu, QByteArray()), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLocalSocket client;
        client.connectToServer(SocketPath());
        // Succeeds before the server's event loop has run, because the system queues the
        // connection on the listening socket.
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(c.bytes);
        client.flush();
        // Counts a 100 ms timer on the server's own thread. A server that blocked while reading
        // would keep it from firing. A client refused at once may leave no time for a tick, so the
        // count is checked only for those that wait.
        int ticks = 0;
        QTimer gui;
        QObject::connect(&gui, &QTimer::timeout, [&] { ++ticks; });
        gui.start(100);
        // The client does not close by itself, so this state means that the server ended the
        // connection.
        ASSERT_TRUE(qt_test::WaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }));
        if (c.waits) {
            EXPECT_GE(ticks, 2) << "the GUI thread stood still while the client held its connection";
        }
    }

    // Exactly 64 KiB is still taken.
    const QString largest = uri + QString(32768 - uri.size(), 'a');
    QLocalSocket client;
    client.connectToServer(SocketPath());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write(Framed(64 * 1024, Utf16(largest)));
    client.flush();
    ASSERT_TRUE(qt_test::WaitFor([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    server.uiReady();
    // One recipient after six clients: nothing of the five dropped ones came through, not even the
    // complete but oversized text.
    ASSERT_EQ(got.recipients.size(), 1u);
    // The message is the padding alone, the full 32768 characters less the URI up to "message=".
    EXPECT_EQ(got.recipients[0].message.size(), 32768 - uri.size());
    EXPECT_TRUE(boxes.texts.empty());
}

/** Leaves a socket file at path that nobody listens on, as a crashed instance does. */
void LeaveStaleSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // sun_path has a fixed size. The strict comparison leaves room for the closing zero, which the
    // copy below takes along.
    ASSERT_LT(static_cast<size_t>(encoded.size()), sizeof(addr.sun_path));
    std::memcpy(addr.sun_path, encoded.constData(), encoded.size() + 1);
    // Binding creates the file, and closing the descriptor later does not remove it. Connecting to
    // it is then refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));
}

TEST_F(QtPaymentServer, StaleSocketIsReplacedAndALiveOneKept)
{
    // The socket file of a crashed instance gives way to a new one.
    LeaveStaleSocket(SocketPath());
    MessageBoxCloser boxes;
    // Binding to an existing path fails, so the constructor has to clear the dead file away before
    // it can listen.
    PaymentServer first(nullptr, /*startLocalServer=*/true);
    EXPECT_TRUE(boxes.texts.empty());
    Emitted got;
    got.Watch(first);
    first.uiReady();

    // A second instance finds the first one answering: it neither deletes nor takes the name, and that is no
    // error to show (the running instance takes the URIs).
    {
        PaymentServer second(nullptr, /*startLocalServer=*/true);
        Emitted second_got;
        second_got.Watch(second);
        second.uiReady();
        EXPECT_TRUE(boxes.texts.empty());
        // This one does not listen at all, and neither making nor destroying it may disturb the
        // first one's socket.
        PaymentServer third(nullptr, /*startLocalServer=*/false);
        EXPECT_EQ(SecondStart({Q("vorn:" + qt_test::RegtestBech32())}), EXIT_SUCCESS);
        ASSERT_TRUE(qt_test::WaitFor([&] { return got.addresses.size() == 1; }));
        EXPECT_TRUE(second_got.addresses.empty());
    }
    // The first instance still has its socket once the others are gone.
    EXPECT_EQ(SecondStart({Q("vorn:" + qt_test::RegtestBech32() + "?label=later")}), EXIT_SUCCESS);
    ASSERT_TRUE(qt_test::WaitFor([&] { return got.addresses.size() == 2; }));

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(SocketPath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // 077 covers the bits of group and others: a mode of 0700 passes, while 0755 would leave 055.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is for its own user only";
}

// The cases set up what may already stand at the fallback directory's path. The fixture restores
// XDG_RUNTIME_DIR, but TMPDIR is this test's own to put back.
TEST_F(QtPaymentServer, SocketDirectoryWithoutRuntimeDirectoryIsPrivate)
{
    TempDir tmp;
    const std::optional<std::string> saved_tmpdir = GetEnv("TMPDIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", fs::PathToString(tmp.path()).c_str(), 1);
    // Worked out from the temporary directory and the effective user id, so user 1000 gets a name
    // that ends in vorn-qt-1000.
    const QString dir = Q(fs::PathToString(tmp.path())) + "/vorn-qt-" + QString::number(::geteuid());
    const QByteArray encoded = QFile::encodeName(dir);

    enum class Before { Missing, OursOpen, OtherUsers, Symlink, File };
    struct Case {
        const char* name;
        Before before;
        bool usable;
    };
    const std::vector<Case> cases{
        {"created", Before::Missing, true},
        {"ours, opened to others: closed", Before::OursOpen, true},
        {"another user's", Before::OtherUsers, false},
        {"a symbolic link to a directory", Before::Symlink, false},
        {"a file", Before::File, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deletes a symbolic link itself and not what it leads to, so its target has to be removed
        // separately.
        fs::remove_all(fs::PathFromString(encoded.toStdString()));
        fs::remove_all(tmp.path() / "elsewhere");
        switch (c.before) {
        case Before::Missing: break;
        // The umask cuts down the mode given to mkdir, 0777 to 0755 under 022, so chmod sets it
        // again.
        case Before::OursOpen: ASSERT_EQ(::mkdir(encoded.constData(), 0777), 0); ASSERT_EQ(::chmod(encoded.constData(), 0777), 0); break;
        case Before::OtherUsers:
            if (::geteuid() != 0) {
                std::cout << "skipped: only root can give a directory to another user\n";
                // Goes on with the next round of the loop and not just out of the switch, so no
                // server is started for this case.
                continue;
            }
            ASSERT_EQ(::mkdir(encoded.constData(), 0700), 0);
            ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
            break;
        case Before::Symlink:
            fs::create_directories(tmp.path() / "elsewhere");
            // The target is an ordinary directory of our own, so a check that followed the link
            // would accept it.
            ASSERT_EQ(::symlink(fs::PathToString(tmp.path() / "elsewhere").c_str(), encoded.constData()), 0);
            break;
        case Before::File: QFile(dir).open(QIODevice::WriteOnly); break;
        }

        MessageBoxCloser boxes;
        {
            PaymentServer server(nullptr, /*startLocalServer=*/true);
            if (c.usable) {
                EXPECT_EQ(PaymentServer::localServerDirectory(), dir);
                struct stat st;
                // lstat does not follow links, so this holds for a real directory and not for a
                // link to one.
                ASSERT_EQ(::lstat(encoded.constData(), &st), 0);
                EXPECT_TRUE(S_ISDIR(st.st_mode));
                EXPECT_EQ(st.st_mode & 07777, 0700u);
                EXPECT_TRUE(boxes.texts.empty());
                EXPECT_EQ(SecondStart({Q("vorn:" + qt_test::RegtestBech32())}), EXIT_SUCCESS);
            } else {
                EXPECT_TRUE(PaymentServer::localServerDirectory().isEmpty());
                // Comparing the whole vector also makes sure that one box was shown and no more.
                EXPECT_EQ(boxes.texts, std::vector<QString>{"Cannot start vorn: click-to-pay handler"});
                EXPECT_EQ(SecondStart({Q("vorn:" + qt_test::RegtestBech32())}), EXIT_FAILURE);
            }
        }
        Drain();
    }
    SetEnv("TMPDIR", saved_tmpdir);
}

} // namespace
