// Desktop notifications: the exact call to the session bus's notification
// service (a recording stand-in on a private bus, on a thread of its own so
// that the call really crosses the bus), the balloon of a tray icon under X
// with trayer as the tray host, and the message box when neither exists.
#include <qt/notificator.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMutex>
#include <QMutexLocker>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <vector>

namespace {

/** One Notify call as it arrived, the image read field by field in wire order. */
struct Received {
    QString signature;
    QString app_name;
    // The starting values differ from what a correct call gives: 99 here where the test expects 0,
    // and -1 for the sizes. A field that Notify never filled in therefore fails its comparison
    // instead of passing by luck.
    uint replaces_id{99};
    QString app_icon;
    QString summary;
    QString body;
    QStringList actions;
    QStringList hint_names;
    QString image_signature;
    int width{-1}, height{-1}, rowstride{-1};
    bool has_alpha{false};
    int bits_per_sample{-1}, channels{-1};
    QByteArray pixels;
    int expire_timeout{-1};
};

// Q_CLASSINFO sets the D-Bus interface name under which the slots are exported; without it Qt
// would derive a name from the class and calls to org.freedesktop.Notifications would find no
// method. Q_OBJECT in a .cpp file is also why the .moc file is included at the end.
class NotificationService : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QMutex mutex;
    std::vector<Received> calls;

public Q_SLOTS:
    // Qt maps the parameters to the wire types: string, uint, three strings, string list, variant
    // map and int give "susssasa{sv}i". The last parameter is not part of that signature; Qt fills
    // in the message being handled. The slot runs on the service's own thread, because the object
    // lives there.
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expire_timeout,
                const QDBusMessage& message)
    {
        Received r;
        r.signature = message.signature();
        r.app_name = app_name;
        r.replaces_id = replaces_id;
        r.app_icon = app_icon;
        r.summary = summary;
        r.body = body;
        r.actions = actions;
        r.hint_names = hints.keys();
        r.expire_timeout = expire_timeout;
        // A structure inside a variant arrives as a QDBusArgument that still has to be read. Its
        // signature is recorded first and the fields are read only if it matches, since reading
        // must follow the wire order exactly. With another signature the sizes stay -1 and the
        // test shows what came instead.
        if (hints.contains("icon_data")) {
            const QDBusArgument arg = hints.value("icon_data").value<QDBusArgument>();
            r.image_signature = arg.currentSignature();
            if (r.image_signature == "(iiibiiay)") {
                arg.beginStructure();
                arg >> r.width >> r.height >> r.rowstride >> r.has_alpha >> r.bits_per_sample >> r.channels >> r.pixels;
                arg.endStructure();
            }
        }
        // The lock covers only the shared list, as the record itself is a local. The new size
        // doubles as the returned notification id, so the first call gets 1 and no call gets 0.
        QMutexLocker lock(&mutex);
        calls.push_back(r);
        return static_cast<uint>(calls.size());
    }
};

/** The notification service on its own bus connection and thread, for the scope. */
class RecordingService : public QThread
{
public:
    // Starts the thread and returns only once run() has tried to register, so a Notificator built
    // afterwards already finds the service on the bus. The checks are EXPECT because a fatal
    // ASSERT returns from the function, which a constructor does not allow.
    RecordingService()
    {
        start();
        EXPECT_TRUE(qt_test::WaitFor([&] { return m_ready.load(); }));
        EXPECT_TRUE(m_registered.load());
    }
    ~RecordingService() override
    {
        // quit() ends exec() in run() and wait() joins the thread. After that m_service points to
        // a destroyed local, so Calls() must not be used any more. The wait for the name to vanish
        // lets a later test start without a service.
        quit();
        wait();
        // The name is gone once the bus tells so.
        qt_test::WaitFor([] {
            return !QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications").value();
        });
    }

    // Returns a copy made under the lock, so the caller can index it while the service thread goes
    // on appending.
    std::vector<Received> Calls()
    {
        QMutexLocker lock(&m_service->mutex);
        return m_service->calls;
    }

protected:
    void run() override
    {
        {
            // A named connection of its own, separate from the sessionBus() connection that the
            // test thread uses.
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notification-recorder");
            NotificationService service;
            m_service = &service;
            // The object is exported before the name is claimed, so whoever sees the name can
            // already reach the object. If the export fails, && skips the name and m_registered
            // stays false.
            m_registered = bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) &&
                           bus.registerService("org.freedesktop.Notifications");
            // Set even when registration failed: the constructor then stops waiting and reports
            // the failure through m_registered. It is also set after m_service, and the atomic
            // store makes that plain pointer visible to the thread that reads m_ready as true.
            m_ready = true;
            exec();
            bus.unregisterService("org.freedesktop.Notifications");
            bus.unregisterObject("/org/freedesktop/Notifications");
        }
        // The inner block has already destroyed the service and the bus handle. QDBusConnection is
        // reference counted, so a handle still alive here would keep the connection open although
        // its name is dropped.
        QDBusConnection::disconnectFromBus("notification-recorder");
    }

private:
    NotificationService* m_service{nullptr};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_registered{false};
};

// An icon that holds a single pixmap. QIcon scales down but not up, so asking it for 128 gives 128
// from a 300 pixel source and 16 from a 16 pixel one.
QIcon Filled(int size, QColor colour)
{
    QPixmap pixmap(size, size);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

/** The bytes red, green, blue, alpha of each pixel of the icon as it is sent. */
QByteArray SentPixels(const QIcon& icon)
{
    // The expected bytes go through the same conversion as the sent ones, so comparing with them
    // shows which icon was chosen, not whether the byte order is right. The order is checked with
    // literal values in the first test.
    return FreedesktopImage(icon.pixmap(128, QIcon::Normal, QIcon::Off).toImage()).pixels;
}

TEST(QtNotificator, NotifyCallCarriesEightArgumentsAndTheIcon)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    // The service must exist before the Notificator is built. A tray icon is passed as well, so
    // the recorded call also shows that the bus is preferred when both are there.
    RecordingService service;
    QSystemTrayIcon tray(Filled(16, Qt::blue));
    Notificator notificator("Vorn Core", &tray, nullptr);

    notificator.notify(Notificator::ClassInformation, "Payment received", "1.5 VORN", Filled(16, QColor(255, 0, 0)), 4321);
    ASSERT_TRUE(qt_test::WaitFor([&] { return service.Calls().size() == 1; }));
    const Received r = service.Calls()[0];
    EXPECT_EQ(r.signature, "susssasa{sv}i");
    EXPECT_EQ(r.app_name, "Vorn Core");
    EXPECT_EQ(r.replaces_id, 0u);
    EXPECT_EQ(r.app_icon, "");
    EXPECT_EQ(r.summary, "Payment received");
    EXPECT_EQ(r.body, "1.5 VORN");
    EXPECT_TRUE(r.actions.isEmpty());
    EXPECT_EQ(r.hint_names, QStringList{"icon_data"});
    EXPECT_EQ(r.image_signature, "(iiibiiay)");
    EXPECT_EQ(r.width, 16);
    EXPECT_EQ(r.height, 16);
    // Four channels of one byte give 16 * 4 = 64 bytes per row without padding, and 64 * 16 rows =
    // 1024 bytes in the whole image.
    EXPECT_EQ(r.rowstride, 64);
    EXPECT_TRUE(r.has_alpha);
    EXPECT_EQ(r.bits_per_sample, 8);
    EXPECT_EQ(r.channels, 4);
    ASSERT_EQ(r.pixels.size(), 16 * 16 * 4);
    for (int i = 0; i < r.pixels.size(); i += 4) {
        // QByteArray holds char, which may be signed: 255 would then read as -1, hence the cast.
        // An opaque red pixel must arrive as 255, 0, 0, 255; a swap of red and blue would show at
        // once.
        ASSERT_EQ(static_cast<uint8_t>(r.pixels[i]), 255) << i;
        ASSERT_EQ(static_cast<uint8_t>(r.pixels[i + 1]), 0) << i;
        ASSERT_EQ(static_cast<uint8_t>(r.pixels[i + 2]), 0) << i;
        ASSERT_EQ(static_cast<uint8_t>(r.pixels[i + 3]), 255) << i;
    }
}

TEST(QtNotificator, IconsByClassSizeCapAndShortForms)
{
    RecordingService service;
    Notificator notificator("Vorn Core", nullptr, nullptr);
    QStyle* style = QApplication::style();
    // A side of -1 leaves the exact size unchecked, as the size of a style's icon depends on the
    // style, and empty pixels skip the byte comparison. The last two rows pass no timeout and
    // expect the default of 10000.
    struct Case {
        const char* name;
        std::function<void()> send;
        int side;
        std::optional<QByteArray> pixels;
        int timeout;
    };
    const QIcon large = Filled(300, Qt::green);
    const std::vector<Case> cases{
        {"a large icon is cut to 128", [&] { notificator.notify(Notificator::ClassInformation, "t", "x", large, 1); }, 128, SentPixels(large), 1},
        {"a small icon stays small", [&] { notificator.notify(Notificator::ClassInformation, "t", "x", Filled(20, Qt::green), 2); }, 20, std::nullopt, 2},
        {"warning without icon", [&] { notificator.notify(Notificator::ClassWarning, "t", "x", QIcon(), 3); }, -1,
         SentPixels(style->standardIcon(QStyle::SP_MessageBoxWarning)), 3},
        {"critical without icon", [&] { notificator.notify(Notificator::ClassCritical, "t", "x", QIcon(), 4); }, -1,
         SentPixels(style->standardIcon(QStyle::SP_MessageBoxCritical)), 4},
        {"information, short form", [&] { notificator.notify(Notificator::ClassInformation, "t", "x"); }, -1,
         SentPixels(style->standardIcon(QStyle::SP_MessageBoxInformation)), 10000},
        {"an unknown class asks", [&] { notificator.notify(static_cast<Notificator::Class>(3), "t", "x", QIcon()); }, -1,
         SentPixels(style->standardIcon(QStyle::SP_MessageBoxQuestion)), 10000},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        c.send();
        // The service's list grows over the whole loop, so case i waits for i + 1 calls and reads
        // entry i. Sending the next notification before this one arrived would blur which record
        // belongs to which case.
        ASSERT_TRUE(qt_test::WaitFor([&] { return service.Calls().size() == i + 1; }));
        const Received r = service.Calls()[i];
        if (c.side > 0) {
            EXPECT_EQ(r.width, c.side);
            EXPECT_EQ(r.height, c.side);
            EXPECT_EQ(r.rowstride, c.side * 4);
            EXPECT_EQ(r.pixels.size(), c.side * c.side * 4);
        }
        EXPECT_LE(r.width, 128);
        EXPECT_LE(r.height, 128);
        if (c.pixels) {
            EXPECT_TRUE(r.pixels == *c.pixels);
        }
        EXPECT_EQ(r.expire_timeout, c.timeout);
    }
    // If the style drew the same picture for both, the pixel comparisons above could not tell a
    // warning from the fallback for an unknown class.
    EXPECT_NE(SentPixels(style->standardIcon(QStyle::SP_MessageBoxWarning)),
              SentPixels(style->standardIcon(QStyle::SP_MessageBoxQuestion)));
}

/** Every message box that shows while in scope, closed at once. */
struct BoxWatch {
    struct Box {
        QString title, text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button;
        QWidget* parent;
    };
    std::vector<Box> boxes;
    QTimer timer;
    BoxWatch()
    {
        // A modal message box runs its own event loop, and this timer keeps ticking inside it. The
        // box is recorded first and then ended with done(), which lets the blocked notify()
        // return. The lambda holds this, so the watch must stay where it was built.
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                QPushButton* def = box->defaultButton();
                boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                                 def ? box->standardButton(def) : QMessageBox::NoButton, box->parentWidget()});
                box->done(QMessageBox::Ok);
            }
        });
        timer.start(20);
    }
};

TEST(QtNotificator, WithoutServiceOrTrayOnlyCriticalShowsABox)
{
    // A service left on the bus would take the notifications and no box would ever appear, so the
    // test refuses to start with one.
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.Notifications").value());
    QWidget window;
    Notificator notificator("Vorn Core", nullptr, &window);
    BoxWatch watch;
    notificator.notify(Notificator::ClassInformation, "Info", "not shown");
    notificator.notify(Notificator::ClassWarning, "Warning", "not shown", Filled(16, Qt::red), 500);
    notificator.notify(Notificator::ClassCritical, "Failure", "shown");
    // There is no wait before this check, because the critical notify() returns only after its box
    // was closed. A box for the information or the warning would have been recorded in the same
    // way, so one entry also proves that those two stayed silent.
    ASSERT_EQ(watch.boxes.size(), 1u);
    EXPECT_EQ(watch.boxes[0].title, "Failure");
    EXPECT_EQ(watch.boxes[0].text, "shown");
    EXPECT_EQ(watch.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(watch.boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(watch.boxes[0].default_button, QMessageBox::Ok);
    EXPECT_EQ(watch.boxes[0].parent, &window);
}

TEST(QtNotificator, ServiceGoneAfterConstructionDropsQuietly)
{
    std::optional<RecordingService> service;
    service.emplace();
    // Built while the service is up and used after it is gone. The critical class is the one that
    // falls back to a box without a service, so an empty watch shows that this Notificator does
    // not switch over later.
    Notificator notificator("Vorn Core", nullptr, nullptr);
    service.reset();
    BoxWatch watch;
    notificator.notify(Notificator::ClassCritical, "Failure", "dropped");
    QCoreApplication::processEvents();
    EXPECT_TRUE(watch.boxes.empty());
}

/** The balloon widget Qt shows for a tray icon without a platform tray of its own. */
QWidget* Balloon()
{
    // QBalloonTip is a private Qt class, so it can only be recognised by its class name. Hidden
    // top-level widgets are skipped, since a balloon that was closed may still be in the list.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QBalloonTip") && w->isVisible()) return w;
    }
    return nullptr;
}

TEST(QtNotificatorTray, BalloonsWhenOnlyATrayExists)
{
    // Its CTest entry runs it under xvfb-run with the xcb platform.
    ASSERT_EQ(QGuiApplication::platformName(), QString("xcb")) << "run through ctest -R QtNotificatorTray";
    QProcess trayer;
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32"});
    ASSERT_TRUE(trayer.waitForStarted()) << "trayer is missing (contrib/install-deps.sh installs it)";
    // Starting the process is not enough: trayer must first have taken over the tray role on the X
    // screen. Until then no tray is reported, and the Notificator below would have nothing to show
    // a balloon with.
    ASSERT_TRUE(qt_test::WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));

    QSystemTrayIcon tray(Filled(22, Qt::darkGreen));
    tray.show();
    Notificator notificator("Vorn Core", &tray, nullptr);
    struct Case {
        Notificator::Class cls;
        QString title;
        bool icon;
    };
    for (const Case& c : std::vector<Case>{{Notificator::ClassWarning, "Low disk space", true},
                                           {static_cast<Notificator::Class>(3), "Unclassified", false}}) {
        SCOPED_TRACE(c.title.toStdString());
        // The given icon does not matter on this path.
        notificator.notify(c.cls, c.title, "Only 10 MB left", Filled(16, Qt::red), 10000);
        QWidget* balloon = nullptr;
        // The balloon of the previous case may still be on screen, so a visible balloon counts
        // only when one of its labels carries this case's title.
        ASSERT_TRUE(qt_test::WaitFor([&] {
            balloon = Balloon();
            if (!balloon) return false;
            for (QLabel* l : balloon->findChildren<QLabel*>()) {
                if (l->text() == c.title) return true;
            }
            return false;
        }));
        bool body = false;
        bool icon = false;
        // The labels are told apart by content: one has the body text, and a label with a pixmap
        // that is not null is the icon. For the unknown class 3 no such pixmap may be found.
        for (QLabel* l : balloon->findChildren<QLabel*>()) {
            body = body || l->text() == "Only 10 MB left";
            icon = icon || !l->pixmap(Qt::ReturnByValue).isNull();
        }
        EXPECT_TRUE(body);
        EXPECT_EQ(icon, c.icon);
        qt_test::SaveScreenshot(balloon, c.cls == Notificator::ClassWarning ? "notificator_tray_warning" : "notificator_tray_noicon");
    }
    tray.hide();
    trayer.terminate();
    // Waits for the process to end, as destroying a QProcess that is still running kills it with a
    // warning.
    trayer.waitForFinished();
}

} // namespace

#include "notificator_tests.moc"
