// The splash screen over the test's regtest node: messages and progress from
// other threads arrive as queued calls, stop requests reach the node (also
// one made before the node was set), and the window only goes with finish.
#include <qt/networkstyle.h>
#include <qt/splashscreen.h>
#include <qt/test/util.h>

#include <interfaces/wallet.h>
#include <node/ui_interface.h>
#include <test/util/forwarding_node.h>

#include <univalue.h>

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

/** A splash over the regtest node whose stop requests are counted, not carried out. */
class QtSplash : public ::testing::Test
{
protected:
    QtSplash() : node(qt_test::RegtestNode::Get().node())
    {
        node.request_stop = [] {};
        splash = new SplashScreen(Qt::WindowFlags(), style.get());
        splash->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(splash));
    }
    ~QtSplash() override { delete splash.data(); }

    /** Raises the node's signal on a thread of its own, as start-up does. */
    static void OnNodeThread(const std::function<void()>& raise)
    {
        std::thread thread(raise);
        thread.join();
    }

    ForwardingNode node;
    std::unique_ptr<const NetworkStyle> style{NetworkStyle::forNetwork("regtest")};
    QPointer<SplashScreen> splash;
};

TEST_F(QtSplash, InitMessagesAndProgressArriveQueued)
{
    splash->setNode(node);
    struct Case {
        const char* name;
        std::function<void()> raise;
        QString shown;
    };
    const std::vector<Case> cases{
        {"init message", [] { g_node_ui.EmitInitMessage("Loading block index\xe2\x80\xa6"); },
         QString::fromUtf8("Loading block index\xe2\x80\xa6")},
        {"progress, resumable", [] { g_node_ui.EmitProgress("Verifying blocks", 42, true); },
         "Verifying blocks\n(press q to shutdown and continue later)\n42%"},
        {"progress, not resumable", [] { g_node_ui.EmitProgress("Rescanning", 7, false); },
         "Rescanning\npress q to shutdown\n7%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        splash->showMessage("", 0, QColor());
        OnNodeThread(c.raise);
        // Nothing is shown before the GUI thread handles the queued call.
        EXPECT_EQ(splash->message(), QString());
        EXPECT_TRUE(qt_test::WaitFor([&] { return splash->message() == c.shown; })) << splash->message().toStdString();
    }
    EXPECT_FALSE(qt_test::SaveScreenshot(splash, "splash_message").isEmpty());

    // A gone splash hears nothing more.
    delete splash.data();
    OnNodeThread([] { g_node_ui.EmitInitMessage("after"); });
    QApplication::processEvents();
}

TEST_F(QtSplash, WalletProgressArrivesQueued)
{
    qt_test::RegtestNode& regtest = qt_test::RegtestNode::Get();
    splash->setNode(node);
    splash->handleLoadWallet();
    std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet("splash");
    const auto rescan = [&] {
        OnNodeThread([&] { node.real().runRpc("rescanblockchain", UniValue(UniValue::VARR), "/wallet/splash"); });
    };
    // The rescan runs on a thread of its own; its progress waits for the GUI thread.
    rescan();
    EXPECT_EQ(splash->message(), QString());
    // The wallet's title names the wallet; its progress never offers to continue later.
    EXPECT_TRUE(qt_test::WaitFor([&] {
        return splash->message().endsWith(" Rescanning...\npress q to shutdown\n100%") &&
               splash->message().contains("splash");
    })) << splash->message().toStdString();

    // A gone splash keeps no connection to the wallet.
    delete splash.data();
    rescan();
    QApplication::processEvents();
}

TEST_F(QtSplash, StopRequestsReachTheNode)
{
    // Before the node is set the request is only remembered.
    QTest::keyClick(splash, Qt::Key_Q);
    EXPECT_EQ(node.request_stop_calls, 0);
    splash->setNode(node);
    EXPECT_EQ(node.request_stop_calls, 1);

    QTest::keyClick(splash, Qt::Key_Q, Qt::ShiftModifier);
    EXPECT_EQ(node.request_stop_calls, 2);
    QTest::keyClick(splash, Qt::Key_A);
    QTest::keyClick(splash, Qt::Key_Escape);
    EXPECT_EQ(node.request_stop_calls, 2);

    // Close requests ask the node to stop and leave the window up.
    EXPECT_FALSE(splash->close());
    EXPECT_EQ(node.request_stop_calls, 3);
    QApplication::setActiveWindow(splash);
    EXPECT_TRUE(QTest::qWaitForWindowActive(splash));
    QTest::keyClick(splash, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(node.request_stop_calls, 4);
    EXPECT_TRUE(splash->isVisible());
}

TEST_F(QtSplash, FinishHidesAndDeletes)
{
    splash->setNode(node);
    splash->showMinimized();
    splash->finish();
    EXPECT_FALSE(splash->isVisible());
    EXPECT_FALSE(splash->isMinimized());
    // Deferred deletions wait for an event loop; hand them over directly.
    EXPECT_TRUE(qt_test::WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return splash.isNull();
    }));
    EXPECT_EQ(node.request_stop_calls, 0);
}

TEST_F(QtSplash, PictureAndTitle)
{
    const qreal ratio = qApp->devicePixelRatio();
    EXPECT_EQ(splash->size(), QSize(480, 320));
    EXPECT_EQ(splash->background().size(), QSize(static_cast<int>(480 * ratio), static_cast<int>(320 * ratio)));
    EXPECT_EQ(splash->background().devicePixelRatio(), ratio);
    EXPECT_EQ(splash->windowTitle(), "Vorn Core " + style->titleSuffix());
    EXPECT_FALSE(style->titleSuffix().isEmpty());
    std::unique_ptr<const NetworkStyle> main_style{NetworkStyle::forNetwork("main")};
    SplashScreen main_splash(Qt::WindowFlags(), main_style.get());
    EXPECT_EQ(main_splash.windowTitle(), QString("Vorn Core "));
    splash->showMessage("Loading wallet\xe2\x80\xa6", Qt::AlignBottom | Qt::AlignHCenter, QColor(55, 55, 55));
    EXPECT_FALSE(qt_test::SaveScreenshot(splash, QString("splash_ratio%1").arg(ratio)).isEmpty());
    EXPECT_FALSE(qt_test::SaveScreenshot(&main_splash, QString("splash_main_ratio%1").arg(ratio)).isEmpty());
}

} // namespace

// Run by CTest under QT_SCALE_FACTOR=2: the same picture at twice the pixels.
TEST(QtSplashHiDpi, PictureAtPixelRatio2)
{
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    std::unique_ptr<const NetworkStyle> style{NetworkStyle::forNetwork("test")};
    SplashScreen splash(Qt::WindowFlags(), style.get());
    EXPECT_EQ(splash.size(), QSize(480, 320));
    EXPECT_EQ(splash.background().size(), QSize(960, 640));
    // The copyright lines wrap inside the picture: nothing dark in its last pixel columns below the title.
    const QImage picture = splash.background().toImage();
    int dark = 0;
    for (int y = 280; y < 640; ++y) {
        for (int x = 950; x < 960; ++x) dark += qGray(picture.pixel(x, y)) < 200;
    }
    EXPECT_EQ(dark, 0);
    splash.showMessage("Verifying blocks\xe2\x80\xa6", Qt::AlignBottom | Qt::AlignHCenter, QColor(55, 55, 55));
    splash.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&splash));
    EXPECT_FALSE(qt_test::SaveScreenshot(&splash, "splash_ratio2").isEmpty());
}
