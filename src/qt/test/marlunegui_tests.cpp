// The main window over the in-process regtest node: layout without wallets,
// actions, drops and closing (QtMainWindow), the status bar (QtStatusBar),
// messages, progress and incoming-transaction texts (QtMessages).
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <node/context.h>
#include <node/ui_interface.h>
#include <qt/clientmodel.h>
#include <qt/marlune.h>
#include <qt/marlunegui.h>
#include <qt/marluneunits.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcconsole.h>
#include <qt/utilitydialog.h>
#include <qt/test/modalanswer.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletframe.h>
#include <test/util/forwarding_node.h>
#include <util/system.h>
#include <util/time.h>
#include <util/translation.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QStatusTipEvent>
#include <QEventLoop>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMutex>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qt_test::RegtestNode;
using Style = CNodeUISignals::MessageStyle;

/** A node whose connection count and network switch a case sets. */
class CountingNode : public ForwardingNode
{
public:
    using ForwardingNode::ForwardingNode;
    // These switches are atomic because the client model's poll thread may read them while the
    // case changes them.
    std::atomic<int> connections{0};
    std::atomic<bool> p2p_active{true};
    std::atomic<bool> reindexing{false};
    // The direction argument is ignored, so incoming, outgoing and total counts are the same
    // number.
    size_t peerCount(unsigned int) override { return static_cast<size_t>(connections.load()); }
    bool isP2PActive() override { return p2p_active; }
    bool isReindexRunning() override { return reindexing; }
    // Fixed to false, so the source of blocks in these cases is decided by reindexing and the
    // connection count alone.
    bool isImportRunning() override { return false; }
    /** With a value of -1 or more: one peer that announced this height. */
    std::atomic<int> peer_height{-2};
    bool peerStatsList(PeerStatsList& stats) override
    {
        // The default of -2 passes the question to the real node. From -1 upwards the caller gets
        // a list with exactly one made-up peer, whose starting height is the value set.
        if (peer_height < -1) return ForwardingNode::peerStatsList(stats);
        stats.clear();
        CNodeSnapshot peer;
        peer.nStartingHeight = peer_height;
        stats.emplace_back(peer, false, CPeerSyncStats());
        return true;
    }
};

/** Sets -disablewallet for the scope. */
struct WalletsDisabled {
    // Declare it before the Window of the same case: the option must be set when the main window
    // is built, and it is reset only after that window is gone. The destructor leaves an explicit
    // "0" behind and does not remove the option.
    WalletsDisabled() { g_option_manager.OverrideOption("-disablewallet", "1"); }
    ~WalletsDisabled() { g_option_manager.OverrideOption("-disablewallet", "0"); }
};

/** A main window over a counting node, with its client model attached at a tip of the given age. */
struct Window {
    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the guard, the node, the styles and the options outlive the client model and the
    // window that use them.
    options_test::OptionsGuard guard;
    CountingNode node{RegtestNode::Get().node()};
    std::unique_ptr<const PlatformStyle> platform{PlatformStyle::forPlatform("other")};
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::forNetwork("regtest")};
    OptionsModel options{g_option_manager};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<MarluneGUI> gui;

    // With attach false the window stays as it is before the node has started, without a client
    // model. The meta types are registered first because queued signals need them.
    explicit Window(bool attach = true)
    {
        MarluneApplication::registerMetaTypes();
        gui = std::make_unique<MarluneGUI>(node, platform.get(), network.get(), nullptr);
        if (attach) Attach(0);
    }
    // A case may already have detached and reset the client model itself; the null check then
    // skips the second detach.
    ~Window()
    {
        // As at the GUI's shutdown: the client model and its poll thread go before the windows they feed,
        // so that no poll's queued signal is on its way to a window being destroyed.
        if (client) gui->attachClientModel(nullptr, nullptr);
        client.reset();
        gui.reset();
    }
    // Builds a tip whose block and header have the same height and time, so no headers are missing
    // and only the age matters. The tip is a local that ends with this call, as the window gets a
    // pointer to it.
    void Attach(int64_t tip_age)
    {
        client = std::make_unique<ClientModel>(node, &options);
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_height = 1;
        tip.block_time = GetTime() - tip_age;
        tip.header_height = 1;
        tip.header_time = tip.block_time;
        tip.verification_progress = 1.0;
        gui->attachClientModel(client.get(), &tip);
    }
    // Reports a block, not a header, whose time lies age seconds in the past. The date comes from
    // the system clock and not from GetTime, so a mock time does not shift it.
    void Blocks(int count, int64_t age, double progress = 0.5)
    {
        gui->setNumBlocks(count, QDateTime::currentDateTime().addSecs(-age), progress, false,
                          SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    }
};

// Lists a menu's entries in order, with "-" for a separator. The title must include its mnemonic,
// as in "&File"; an unknown title gives an empty list.
QStringList MenuTexts(MarluneGUI& gui, const QString& title)
{
    QStringList texts;
    for (QAction* menu_action : gui.menuBar()->actions()) {
        if (menu_action->text() != title) continue;
        for (QAction* a : menu_action->menu()->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    }
    return texts;
}

/** Whether QApplication::quit() ran while the function did its work, seen by a local event loop. */
bool QuitsDuring(const std::function<void()>& work)
{
    // QApplication::quit() ends the event loops running in the main thread, this local one
    // included, and has no effect when none runs. The work is therefore started from inside the
    // loop. If nothing quits, the second timer ends the loop, so a false result takes the full
    // three seconds.
    QEventLoop loop;
    bool timed_out = false;
    QTimer::singleShot(0, work);
    QTimer::singleShot(3000, &loop, [&] {
        timed_out = true;
        loop.quit();
    });
    loop.exec();
    return !timed_out;
}

// --- QtMainWindow ------------------------------------------------------------------

TEST(QtMainWindow, WithoutWalletsTheNodeWindowIsCentral)
{
    // Set before the window is built, since the choice between wallet frame and node window is
    // made there.
    WalletsDisabled disabled;
    Window w;
    EXPECT_EQ(w.gui->walletFrame(), nullptr);
    EXPECT_EQ(w.gui->centralWidget(), w.gui->nodeWindow());
    EXPECT_TRUE(w.gui->findChildren<QToolBar*>().isEmpty());
    EXPECT_EQ(MenuTexts(*w.gui, "&File"), QStringList{"E&xit"});
    EXPECT_EQ(MenuTexts(*w.gui, "&Settings"), QStringList{"&Options..."});
    const QStringList window_menu = MenuTexts(*w.gui, "&Window");
    EXPECT_FALSE(window_menu.contains("&Sending addresses"));
    EXPECT_FALSE(window_menu.contains("&Receiving addresses"));
    EXPECT_EQ(window_menu.size(), 6); // Minimize, separator, four node-window tabs
    EXPECT_EQ(w.gui->windowTitle(), "Vorn Core - [regtest]");
    w.gui->resize(1000, 640);
    w.gui->show();
    qt_test::WaitFor([&] { return w.gui->isVisible(); });
    qt_test::SaveScreenshot(w.gui.get(), "main_window_node_window_central");
    // The send tab action is checked even without a wallet frame.
    w.gui->gotoSendCoinsPage();
    EXPECT_TRUE(w.gui->action("sendCoinsAction")->isChecked());
    // Without a wallet frame there is nobody to take the request, so it has to be refused and not
    // dropped silently.
    EXPECT_FALSE(w.gui->handlePaymentRequest(SendCoinsRecipient()));
}

TEST(QtMainWindow, WithWalletsTheFrameIsCentralAndMenusAreFull)
{
    Window w;
    ASSERT_NE(w.gui->walletFrame(), nullptr);
    EXPECT_EQ(w.gui->centralWidget(), w.gui->walletFrame());
    EXPECT_EQ(MenuTexts(*w.gui, "&File"),
              (QStringList{"&Create Wallet...", "&Open Wallet", "&Restore Wallet...", "Close Wall&et...", "Close &All Wallets...", "-", "Open &URI...",
                           "&Backup Wallet...", "Sign &message...", "&Verify message...", "&Load PSBT from file...",
                           "Load PSBT from cl&ipboard...", "-", "E&xit"}));
    // Compared with the case without wallets, the encryption entries and the masking entry come
    // before "&Options...", each group closed by a separator.
    EXPECT_EQ(MenuTexts(*w.gui, "&Settings"),
              (QStringList{"&Encrypt Wallet...", "&Change Passphrase...", "-", "&Mask values", "-", "&Options..."}));
    // No wallet yet: the wallet actions and the wallet controller's entries are off.
    for (const char* name : {"overviewAction", "sendCoinsAction", "historyAction", "encryptWalletAction", "closeWalletAction",
                             "createWalletAction", "openWalletAction", "restoreWalletAction", "loadPsbtFileAction",
                             "loadPsbtClipboardAction"}) {
        EXPECT_FALSE(w.gui->action(name)->isEnabled()) << name;
    }
    // Being checked and being enabled are independent: the overview tab is already selected while
    // its action is still off.
    EXPECT_TRUE(w.gui->action("overviewAction")->isChecked());
}

TEST(QtMainWindow, AboutOptionsAndNodeWindowActionsWaitForTheFirstShow)
{
    // The client model is attached here, so it is the first show and not the model that enables
    // the three actions.
    Window w;
    const char* names[] = {"aboutAction", "optionsAction", "openRPCConsoleAction"};
    for (const char* name : names) EXPECT_FALSE(w.gui->action(name)->isEnabled()) << name;
    w.gui->show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return w.gui->isVisible(); }));
    // Hiding the window again must not take the actions back, which is why they are checked after
    // this call.
    w.gui->hide();
    for (const char* name : names) EXPECT_TRUE(w.gui->action(name)->isEnabled()) << name;
}

TEST(QtMainWindow, DroppedUrlsBecomeUrisInOrder)
{
    Window w;
    // Connected before the first drop, so that the spy sees the emissions in their order.
    QSignalSpy spy(w.gui.get(), &MarluneGUI::receivedURI);
    QMimeData with_urls;
    with_urls.setUrls({QUrl("vorn:a"), QUrl("vorn:b?amount=1"), QUrl("file:///tmp/c")});
    // The event keeps a pointer to the mime data and does not copy it, so with_urls has to outlive
    // it.
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &with_urls, Qt::LeftButton, Qt::NoModifier);
    // event() is protected in the widget classes but public in QObject. The cast allows the call,
    // and virtual dispatch still reaches the window's own handling.
    static_cast<QObject*>(w.gui.get())->event(&drop);
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toString(), "vorn:a");
    EXPECT_EQ(spy.at(1).at(0).toString(), "vorn:b?amount=1");
    EXPECT_EQ(spy.at(2).at(0).toString(), "file:///tmp/c");
    EXPECT_TRUE(drop.isAccepted());

    QMimeData text_only;
    text_only.setText("vorn:x");
    QDropEvent plain(QPointF(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    // The flag is cleared first, so finding it set afterwards proves that the handler accepted the
    // drop. Plain text is accepted here without producing a URI, while the drag-enter event below
    // refuses it.
    plain.setAccepted(false);
    static_cast<QObject*>(w.gui.get())->event(&plain);
    EXPECT_EQ(spy.count(), 3);
    EXPECT_TRUE(plain.isAccepted());

    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    static_cast<QObject*>(w.gui.get())->event(&enter);
    EXPECT_FALSE(enter.isAccepted());
    QDragEnterEvent enter_urls(QPoint(5, 5), Qt::CopyAction, &with_urls, Qt::LeftButton, Qt::NoModifier);
    enter_urls.setAccepted(false);
    static_cast<QObject*>(w.gui.get())->event(&enter_urls);
    EXPECT_TRUE(enter_urls.isAccepted());
}

TEST(QtMainWindow, CloseMinimisesOrQuitsByTheOption)
{
    {
        // Before a client model exists the close is accepted and nothing quits.
        Window w(/*attach=*/false);
        // There is no client model and so no option to consult: the window just closes, and the
        // helper waits its full three seconds to see that nothing quits.
        w.gui->show();
        EXPECT_FALSE(QuitsDuring([&] { w.gui->close(); }));
        EXPECT_FALSE(w.gui->isVisible());
    }
    for (const bool minimise : {true, false}) {
        Window w;
        ASSERT_TRUE(w.options.setData(w.options.index(OptionsModel::MinimizeOnClose), minimise));
        w.gui->show();
        ASSERT_TRUE(qt_test::WaitFor([&] { return w.gui->isVisible(); }));
        // With the option on, close() must return false, because the close event is refused and
        // the window is minimised instead. With it off, close() returns true and the application
        // quits, so both results are the opposite of minimise.
        bool closed = true;
        const bool quit = QuitsDuring([&] { closed = w.gui->close(); });
        EXPECT_EQ(quit, !minimise) << minimise;
        EXPECT_EQ(closed, !minimise) << minimise;
        if (minimise) {
            EXPECT_TRUE(qt_test::WaitFor([&] { return w.gui->isMinimized(); }));
        }
    }
}

TEST(QtMainWindow, ShutdownNoticeTakesTheWindowTitle)
{
    Window w;
    w.gui->resize(900, 560);
    w.gui->show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return w.gui->isVisible(); }));
    // The unique_ptr takes over the returned widget. Being declared after w, it is destroyed
    // before the main window.
    std::unique_ptr<QWidget> notice(ShutdownWindow::showShutdownWindow(w.gui.get()));
    ASSERT_TRUE(qt_test::WaitFor([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->windowTitle(), w.gui->windowTitle());
    qt_test::SaveScreenshot(notice.get(), "shutdown_window");
}

TEST(QtMainWindow, StopRequestEndsTheEventLoopOnThePoll)
{
    Window w;
    bool stop = false;
    w.node.request_stop = [] {};
    // A node whose stop flag the case controls through a pointer. The flag has to be connected
    // before a window is built over this node, since isStopRequested follows the pointer without a
    // check.
    struct StopNode : CountingNode {
        using CountingNode::CountingNode;
        bool* flag{nullptr};
        bool isStopRequested() override { return *flag; }
    };
    StopNode stopping{RegtestNode::Get().node()};
    stopping.flag = &stop;
    MarluneGUI gui(stopping, w.platform.get(), w.network.get(), nullptr);
    // detectShutdown is called by hand, so the case does not depend on a timer: with the flag down
    // nothing happens for three seconds, with the flag up the loop ends.
    EXPECT_FALSE(QuitsDuring([&] { gui.detectShutdown(); }));
    stop = true;
    EXPECT_TRUE(QuitsDuring([&] { gui.detectShutdown(); }));
}

// --- QtStatusBar -------------------------------------------------------------------

TEST(QtStatusBar, BlockAgeDecidesUpToDateOrBehind)
{
    Window w;
    w.gui->show();
    // One second under the limit of 5400 seconds (90 minutes) still counts as up to date; the call
    // with exactly 5400 below counts as behind.
    w.Blocks(5, 5399);
    EXPECT_FALSE(w.gui->progressBar()->isVisible());
    EXPECT_FALSE(w.gui->progressLabel()->isVisible());
    EXPECT_EQ(w.gui->syncIconName(), ":/icons/synced");
    EXPECT_TRUE(w.gui->syncIcon()->toolTip().startsWith("<nobr>Up to date.<br>Processed 5 block"))
        << w.gui->syncIcon()->toolTip().toStdString();

    w.Blocks(6, 5400, 0.5);
    EXPECT_TRUE(w.gui->progressBar()->isVisible());
    EXPECT_TRUE(w.gui->progressLabel()->isVisible());
    // The bar has a range of 1000000000 steps, so a progress of 0.5 must give 500000000.
    EXPECT_EQ(w.gui->progressBar()->maximum(), 1000000000);
    EXPECT_EQ(w.gui->progressBar()->value(), 500000000);
    EXPECT_TRUE(w.gui->progressBar()->format().endsWith(" behind"));
    // The node has no connections and is not reindexing, so there is no source of blocks and the
    // label says that peers are still being sought.
    EXPECT_EQ(w.gui->progressLabel()->text(), "Connecting to peers...");
    EXPECT_TRUE(w.gui->syncIcon()->toolTip().contains("Catching up...<br>Processed 6 block"));
    EXPECT_TRUE(w.gui->syncIcon()->toolTip().contains("Transactions after this will not yet be visible."));
    w.Blocks(7, 7200, 1.0);
    EXPECT_EQ(w.gui->progressBar()->value(), 1000000000);
    // The genesis block alone, weeks old, with the node's estimate of 1.0:
    // neither "behind" nor full.
    w.Blocks(0, 11 * 7 * 86400, 1.0);
    EXPECT_EQ(w.gui->progressBar()->format(), "No blocks yet");
    EXPECT_EQ(w.gui->progressBar()->value(), 0);
    // Puts the window back into the state "behind", because the picture below should show that and
    // not the genesis block.
    w.Blocks(7, 7200, 1.0);
    w.gui->resize(900, 600);
    // The overlay slides in: the picture shows it once it has arrived.
    if (auto* overlay = w.gui->findChild<ModalOverlay*>()) {
        qt_test::WaitFor([overlay] { return overlay->isVisible() && overlay->pos().y() == 0; }, std::chrono::seconds{5});
    }
    qt_test::SaveScreenshot(w.gui.get(), "main_window_behind");

    // A status tip does not replace the synchronisation text while it shows.
    QStatusTipEvent tip("hovered entry");
    QApplication::sendEvent(w.gui.get(), &tip);
    EXPECT_EQ(w.gui->statusBar()->currentMessage(), "");
    // A block ten seconds old brings the window up to date and hides the progress label, after
    // which the same tip is let through.
    w.Blocks(8, 10);
    QApplication::sendEvent(w.gui.get(), &tip);
    EXPECT_EQ(w.gui->statusBar()->currentMessage(), "hovered entry");
}

TEST(QtStatusBar, SpinnerAdvancesOnlyWithNewCountsAndWraps)
{
    Window w;
    // The first count that is behind shows picture 000, and repeating the same count below must
    // leave it there.
    w.Blocks(100, 9000);
    EXPECT_EQ(w.gui->syncIconName(), ":/animation/spinner-000");
    w.Blocks(100, 9000);
    EXPECT_EQ(w.gui->syncIconName(), ":/animation/spinner-000");
    // Counts 101 to 135 are 35 new values and lead from picture 000 to 035. The next new count
    // wraps to 000, since there are 36 pictures. It jumps from 135 to 200, yet the animation moves
    // one step: the number of changes matters, not their size.
    for (int i = 1; i < 36; ++i) w.Blocks(100 + i, 9000);
    EXPECT_EQ(w.gui->syncIconName(), ":/animation/spinner-035");
    w.Blocks(200, 9000);
    EXPECT_EQ(w.gui->syncIconName(), ":/animation/spinner-000");
}

TEST(QtStatusBar, ConnectionIconByCountAndNetworkSwitch)
{
    Window w;
    // The steps are 0, 1 to 3, 4 to 6, 7 to 9, and 10 or more. The rows test both ends of the
    // middle steps, and a disabled network overrides the count, as the row with 10 connections
    // shows.
    const struct {
        int count;
        bool active;
        const char* icon;
    } cases[] = {
        {0, true, ":/icons/connect_0"},  {1, true, ":/icons/connect_1"}, {3, true, ":/icons/connect_1"},
        {4, true, ":/icons/connect_2"},  {6, true, ":/icons/connect_2"}, {7, true, ":/icons/connect_3"},
        {9, true, ":/icons/connect_3"},  {10, true, ":/icons/connect_4"}, {125, true, ":/icons/connect_4"},
        {10, false, ":/icons/network_disabled"}, {0, false, ":/icons/network_disabled"},
    };
    for (const auto& c : cases) {
        // Both node values are set before the window is told, so that whatever it asks of the node
        // agrees with the count passed in.
        w.node.connections = c.count;
        w.node.p2p_active = c.active;
        w.gui->setNumConnections(c.count);
        EXPECT_EQ(w.gui->connectionsIconName(), c.icon) << c.count << " " << c.active;
        const QString tip = w.gui->connectionsIcon()->toolTip();
        if (c.active) {
            EXPECT_TRUE(tip.contains("Click to disable network activity.")) << tip.toStdString();
        } else {
            EXPECT_EQ(tip, "<nobr>Network activity disabled.<br>Click to enable network activity again.</nobr>");
        }
    }
    w.node.connections = 1;
    w.node.p2p_active = true;
    // Switching the network state must refresh the tooltip by itself, without a new connection
    // count. Checking only its beginning and end leaves the plural form after "connection" open.
    w.gui->setNetworkActive(true);
    EXPECT_TRUE(w.gui->connectionsIcon()->toolTip().startsWith("<nobr>1 active connection"));
    EXPECT_TRUE(w.gui->connectionsIcon()->toolTip().endsWith(" to Vorn network.<br>Click to disable network activity.</nobr>"));
}

TEST(QtStatusBar, SourceTextsAndHeaderPercentAboveTwentyFourMissing)
{
    Window w;
    // Reindexing.
    w.node.reindexing = true;
    // The block is 9000 seconds old and thus behind, so the label is in use, and reindexing takes
    // precedence although there are no peers.
    w.Blocks(3, 9000);
    EXPECT_EQ(w.gui->progressLabel()->text(), "Reindexing blocks on disk...");
    w.node.reindexing = false;
    // No source: a header update changes nothing.
    w.gui->progressLabel()->setText("kept");
    w.gui->setNumBlocks(4, QDateTime::currentDateTime().addSecs(-9000), 0.5, true, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    EXPECT_EQ(w.gui->progressLabel()->text(), "kept");

    // Network source: the header percentage shows only with more than 24 headers missing.
    w.node.connections = 1;
    const int64_t spacing = Params().GetConsensus().nTargetSpacing;
    // The header position is read from the client model, so the case works at whatever height the
    // shared regtest node has reached.
    const int height = w.client->cachedHeaderHeight();
    const int64_t header_time = w.client->cachedHeaderTime();
    const int64_t now = GetTime();
    // missing = (now - header_time) / spacing: set the mock time to 24 and 25 spacings after the header.
    SetMockTime(header_time + 24 * spacing);
    w.gui->progressLabel()->setText("kept");
    w.gui->setNumBlocks(height, QDateTime::currentDateTime(), 1.0, true, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    // Exactly 24 missing headers is still within the tolerance, so the text set by hand has to
    // survive.
    EXPECT_EQ(w.gui->progressLabel()->text(), "kept");
    SetMockTime(header_time + 25 * spacing);
    w.gui->setNumBlocks(height, QDateTime::currentDateTime(), 1.0, true, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    // With 25 missing, the percentage is the share of known headers in the estimated total. At
    // height 1, for example, 100 / 26 * 1 gives 3.8.
    EXPECT_EQ(w.gui->progressLabel()->text(),
              QString("Syncing Headers (%1%)...").arg(QString::number(100.0 / (height + 25) * height, 'f', 1)));
    // An old header the peers have nothing above: no headers are coming, whatever its age.
    w.node.peer_height = height;
    w.gui->progressLabel()->setText("kept");
    w.gui->setNumBlocks(height, QDateTime::currentDateTime(), 1.0, true, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    EXPECT_EQ(w.gui->progressLabel()->text(), "kept");
    // (The overlay has seen header 4 above.)
    w.node.peer_height = std::max(height, 4) + 1;
    w.gui->setNumBlocks(height, QDateTime::currentDateTime(), 1.0, true, SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    EXPECT_TRUE(w.gui->progressLabel()->text().startsWith("Syncing Headers"));
    w.node.peer_height = -2;
    // The mock time holds for the whole process, so it is switched off again; otherwise later
    // cases would see the wrong age for their blocks.
    SetMockTime(0);
    (void)now;
}

TEST(QtStatusBar, UnitControlFollowsTheModel)
{
    Window w;
    UnitDisplayStatusBarControl* control = w.gui->unitControl();
    EXPECT_EQ(control->text(), MarluneUnits::unitLongLabel(w.options.displayUnit()));
    const QList<QAction*> entries = control->unitMenu()->actions();
    ASSERT_EQ(entries.size(), MarluneUnits::unitList().size());
    QAction* other = nullptr;
    for (QAction* a : entries) {
        // Ends with the last entry that is not the current unit, so that triggering it is a real
        // change.
        if (a->data().toInt() != w.options.displayUnit()) other = a;
    }
    ASSERT_NE(other, nullptr);
    other->trigger();
    // The click must travel through the options model: the model holds the new unit and the
    // control shows its text.
    EXPECT_EQ(w.options.displayUnit(), other->data().toInt());
    EXPECT_EQ(control->text(), other->text());
    // The label changes only through the model.
    w.options.changeDisplayUnit(entries.first()->data());
    EXPECT_EQ(control->text(), entries.first()->text());
}

// --- QtMessages --------------------------------------------------------------------

/** Records and answers the next modal message box. */
struct BoxAnswer {
    // The optionals stay empty until a box has been seen, so has_value() tells whether one came up
    // at all.
    std::optional<QString> title, text, detail;
    QMessageBox::Icon icon{QMessageBox::NoIcon};
    QMessageBox::StandardButtons buttons;
    // Owned by the object, so polling stops when the BoxAnswer goes out of scope and an unused one
    // cannot answer a later box.
    QTimer timer;
    // Create it before the call that opens the box, since that call blocks. The handler holds this
    // pointer and stores into the members, so the object has to stay in place until the box is
    // closed.
    explicit BoxAnswer(QMessageBox::StandardButton press = QMessageBox::Ok)
    {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [this, press] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            // Stopped before the click, so exactly one box is recorded and answered. The
            // properties are copied first as well, because the box may be gone once the button is
            // pressed.
            timer.stop();
            title = box->windowTitle();
            text = box->text();
            detail = box->detailedText();
            icon = box->icon();
            buttons = box->standardButtons();
            QAbstractButton* button = box->button(press);
            // If the box lacks the wanted button, its first one is pressed: otherwise the box
            // would stay open and the case would hang. The recorded buttons still show what was
            // offered.
            if (!button) button = box->buttons().first();
            button->click();
        });
        timer.start();
    }
};

/** A notification service on a bus connection of its own, recording summary and body. */
class NotificationRecorder : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Guards calls: Notify runs on the recorder's thread while the test reads from its own.
    QMutex mutex;
    std::vector<std::pair<QString, QString>> calls;
public Q_SLOTS:
    // The parameter types and their order form the D-Bus signature by which the call is matched,
    // so the unused ones cannot be left out. The returned identifier is the number of calls so far
    // and starts at 1.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int)
    {
        QMutexLocker lock(&mutex);
        calls.emplace_back(summary, body);
        return static_cast<uint>(calls.size());
    }
};

// Runs the service with its own thread and event loop, so that it can reply even while the test's
// thread is blocked in a bus call.
class RecorderThread : public QThread
{
public:
    RecorderThread()
    {
        start();
        // The constructor returns only after run() has set the recorder pointer and tried to
        // register, so Calls() may be used at once. Whether registration worked is a separate
        // question that the case must ask through registered.
        qt_test::WaitFor([&] { return ready.load(); });
    }
    ~RecorderThread() override
    {
        // run() uses the members of this class, so its loop is ended and the thread joined before
        // they are destroyed.
        quit();
        wait();
    }
    std::vector<std::pair<QString, QString>> Calls()
    {
        // Returns a copy made under the lock, so the caller can look through it while further
        // notifications arrive. The recorder lives on the stack of run(), so this is valid only
        // while the thread runs.
        QMutexLocker lock(&recorder->mutex);
        return recorder->calls;
    }
    std::atomic<bool> ready{false};
    std::atomic<bool> registered{false};
    NotificationRecorder* recorder{nullptr};

protected:
    void run() override
    {
        {
            QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "w-notification-recorder");
            // Created inside run() so that it belongs to this thread and its slot is called here.
            NotificationRecorder service;
            recorder = &service;
            // The object is registered before the name: whoever sees the name on the bus then
            // finds the object behind it. If the object fails, the name is not requested, and
            // registered stays false.
            registered = bus.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots) &&
                         bus.registerService("org.freedesktop.Notifications");
            // Set last, after recorder and registered, because the constructor is waiting for it.
            // It is set after a failed registration too, so the wait does not depend on the bus.
            ready = true;
            exec();
            bus.unregisterService("org.freedesktop.Notifications");
        }
        // The connection object above has left its inner scope by now, so the named connection can
        // be closed without a handle still in use.
        QDBusConnection::disconnectFromBus("w-notification-recorder");
    }
};

TEST(QtMessagesBus, StyleWordChoosesBoxOrNotification)
{
    RecorderThread service;
    ASSERT_TRUE(service.registered.load()) << "no session bus (run under dbus-run-session)";
    Window w;
    // The rows with 0x10000000 in the style open a box; the two without it go to the notification
    // service. A given title is shown after the program's name and leaves the text alone. Without
    // one, the error and warning boxes name the kind in the title and also put it before the text.
    const struct {
        const char* title;
        unsigned int style;
        bool box;
        const char* want_title;
        const char* want_text;
        QMessageBox::Icon icon;
    } cases[] = {
        {"Oops", 0x10000402, true, "Vorn Core - Oops", "plain", QMessageBox::Critical},
        {"", 0x10000402, true, "Vorn Core - Error", "Error: plain", QMessageBox::Critical},
        {"", 0x10000401, true, "Vorn Core - Warning", "Warning: plain", QMessageBox::Warning},
        {"", 0x10000000, true, "Vorn Core", "plain", QMessageBox::Information},
        {"", 0, false, "Vorn Core - Information", "plain", QMessageBox::NoIcon},
        {"", 2, false, "Vorn Core", "plain", QMessageBox::NoIcon},
    };
    for (const auto& c : cases) {
        // The recorder keeps the calls of earlier rows, so a new notification is recognised by the
        // count rising by one.
        const size_t before = service.Calls().size();
        BoxAnswer answer;
        bool ret = false;
        w.gui->message(c.title, "plain", c.style, &ret, QString());
        if (c.box) {
            // message() returns only after the box is closed, so the answer is there without
            // waiting. A notification travels over the bus and needs the wait in the other branch.
            ASSERT_TRUE(answer.title.has_value()) << c.style;
            EXPECT_EQ(*answer.title, c.want_title);
            EXPECT_EQ(*answer.text, c.want_text);
            EXPECT_EQ(answer.icon, c.icon);
            EXPECT_EQ(answer.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            EXPECT_TRUE(ret);
        } else {
            EXPECT_FALSE(answer.title.has_value()) << c.style;
            ASSERT_TRUE(qt_test::WaitFor([&] { return service.Calls().size() == before + 1; })) << c.style;
            EXPECT_EQ(service.Calls().back().first, c.want_title);
            EXPECT_EQ(service.Calls().back().second, c.want_text);
        }
    }
}

TEST(QtMessages, ButtonsOfTheStyleAndTheAnswer)
{
    Window w;
    BoxAnswer answer(QMessageBox::Cancel);
    // Starts as true, so the false at the end must have been written by the cancelled box.
    bool ret = true;
    w.gui->message("Q", "really?", Style::MODAL | Style::BTN_OK | Style::BTN_CANCEL, &ret, "details here");
    ASSERT_TRUE(answer.title.has_value());
    EXPECT_EQ(answer.buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(*answer.detail, "details here");
    EXPECT_FALSE(ret);
}

TEST(QtMessages, ThreadSafeMessageBoxFromAWorkerReturnsTheAnswer)
{
    Window w;
    BoxAnswer answer;
    std::atomic<int> result{-1};
    // The worker blocks until the box is answered, and the box is shown by this thread. Events
    // must therefore be processed here until the result is in; joining straight away would leave
    // both threads waiting for each other.
    std::thread worker([&] {
        // The translated form differs: the box offers the untranslated text.
        result = ThreadSafeMessageBox(w.gui.get(), bilingual_str{"original text", "übersetzt"}, "",
                                      Style::MSG_ERROR | Style::SECURE);
    });
    ASSERT_TRUE(qt_test::WaitFor([&] { return result.load() != -1; }));
    worker.join();
    // The result is an int with -1 for "not yet"; the value 1 is the true returned when OK was
    // pressed.
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(*answer.text, "Error: übersetzt");
    EXPECT_EQ(*answer.detail, "Original message:\noriginal text");

    // The same text in both forms carries no detail; a non-modal one returns false at once.
    BoxAnswer second;
    // Called from the window's own thread this time, which must work just as well and not wait for
    // itself.
    EXPECT_TRUE(ThreadSafeMessageBox(w.gui.get(), bilingual_str{"same", "same"}, "Cap", Style::MSG_WARNING));
    EXPECT_EQ(*second.detail, "");
    EXPECT_EQ(*second.title, "Vorn Core - Cap");
    EXPECT_FALSE(ThreadSafeMessageBox(w.gui.get(), bilingual_str{"n", "n"}, "", Style::MSG_INFORMATION));
}

TEST(QtMessages, CoreMessagesReachTheWindowUntilDisconnected)
{
    Window w;
    {
        BoxAnswer answer;
        std::atomic<int> result{-1};
        // Sent through the core's signal and not to the window directly, from a worker as the node
        // would do it. The main thread has to keep processing events until the box is answered.
        std::thread worker([&] { result = EmitMessageBox(bilingual_str{"from core", "from core"}, "", Style::MSG_ERROR); });
        ASSERT_TRUE(qt_test::WaitFor([&] { return result.load() != -1; }));
        worker.join();
        ASSERT_TRUE(answer.text.has_value());
        EXPECT_EQ(*answer.text, "Error: from core");
    }
    w.gui->disconnectCoreMessageHandlers();
    BoxAnswer none;
    // With the window disconnected nobody answers the signal, so it yields false at once. This can
    // run on the main thread because nothing blocks.
    EXPECT_FALSE(EmitMessageBox(bilingual_str{"gone", "gone"}, "", Style::MSG_ERROR));
    QApplication::processEvents();
    EXPECT_FALSE(none.title.has_value());
}

TEST(QtMessagesBus, IncomingTransactionTexts)
{
    RecorderThread service;
    ASSERT_TRUE(service.registered.load()) << "no session bus (run under dbus-run-session)";
    Window w;
    // The first table expects no wallet line, which holds only while at most one wallet is loaded,
    // so earlier cases must have unloaded theirs.
    ASSERT_LE(RegtestNode::Get().walletClient().loadedWallets().size(), 1u);
    const int unit = w.options.displayUnit();
    // A label replaces the address line, an address shows only without a label, and with neither
    // the line is left out. The title follows the sign of the amount: -5 is sent, while 0 still
    // counts as incoming.
    const struct {
        CAmount amount;
        const char* address;
        const char* label;
        const char* title;
        QString body;
    } cases[] = {
        {150000000, "addr1", "Rent", "Vorn Core - Incoming transaction",
         "Date: d\nAmount: " + MarluneUnits::formatAmountWithName(unit, 150000000, true) + "\nType: t\nLabel: Rent\n"},
        {0, "addr1", "", "Vorn Core - Incoming transaction",
         "Date: d\nAmount: " + MarluneUnits::formatAmountWithName(unit, 0, true) + "\nType: t\nAddress: addr1\n"},
        {-5, "", "", "Vorn Core - Sent transaction",
         "Date: d\nAmount: " + MarluneUnits::formatAmountWithName(unit, -5, true) + "\nType: t\n"},
    };
    for (const auto& c : cases) {
        const size_t before = service.Calls().size();
        // A wallet name with a single loaded wallet adds no wallet line.
        w.gui->incomingTransaction("d", unit, c.amount, "t", c.address, c.label, "somewallet");
        ASSERT_TRUE(qt_test::WaitFor([&] { return service.Calls().size() == before + 1; }));
        EXPECT_EQ(service.Calls().back().first, c.title);
        EXPECT_EQ(service.Calls().back().second, c.body);
    }

    // Two loaded wallets: the wallet line stands between amount and type, unless no name is given.
    const std::string name = qt_test::UniqueWalletName("first");
    auto first = RegtestNode::Get().CreateWallet(name);
    auto second = RegtestNode::Get().CreateWallet(qt_test::UniqueWalletName("second"));
    ASSERT_GE(RegtestNode::Get().walletClient().loadedWallets().size(), 2u);
    const QString amount = MarluneUnits::formatAmountWithName(unit, 150000000, true);
    for (const auto& [wallet, body] :
         {std::pair{QString::fromStdString(name),
                    "Date: d\nAmount: " + amount + "\nWallet: " + QString::fromStdString(name) + "\nType: t\nLabel: Rent\n"},
          std::pair{QString(), "Date: d\nAmount: " + amount + "\nType: t\nLabel: Rent\n"}}) {
        const size_t before = service.Calls().size();
        w.gui->incomingTransaction("d", unit, 150000000, "t", "addr1", "Rent", wallet);
        ASSERT_TRUE(qt_test::WaitFor([&] { return service.Calls().size() == before + 1; })) << wallet.toStdString();
        EXPECT_EQ(service.Calls().back().first, "Vorn Core - Incoming transaction");
        EXPECT_EQ(service.Calls().back().second, body);
    }
    // The node is shared by the cases, so both wallets are unloaded again; otherwise a later case
    // would find more than it allows for.
    first->unloadFromList();
    second->unloadFromList();
}

/** Whether the deferred deletion of the dialog ran. */
bool Deleted(const QPointer<QProgressDialog>& dialog)
{
    // deleteLater only posts an event, and ordinary event processing may hold it back until
    // control returns to the outer loop. Sending these events explicitly runs the deletion here,
    // and the QPointer then turns null.
    return qt_test::WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    });
}

TEST(QtMessages, ProgressDialogLifecycle)
{
    Window w;
    // Progress without a preceding start at 0 must not open a dialog.
    w.gui->showProgress("Rescanning...", 50);
    EXPECT_EQ(w.gui->progressDialog(), nullptr);
    w.gui->showProgress("Rescanning...", 0);
    QPointer<QProgressDialog> dialog = w.gui->progressDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->labelText(), "Rescanning...");
    EXPECT_EQ(dialog->value(), 0);
    EXPECT_EQ(dialog->maximum(), 100);
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    w.gui->showProgress("Rescanning...", 50);
    EXPECT_EQ(dialog->value(), 50);
    // A new start replaces (and closes) the open dialog.
    w.gui->showProgress("Again", 0);
    EXPECT_NE(w.gui->progressDialog(), dialog.data());
    ASSERT_TRUE(Deleted(dialog));
    // The pointer turned null when the first dialog was deleted, so it is pointed at the
    // replacement before that one is finished.
    dialog = w.gui->progressDialog();
    w.gui->showProgress("Again", 100);
    EXPECT_EQ(w.gui->progressDialog(), nullptr);
    EXPECT_TRUE(Deleted(dialog));
    // A second end report finds no open dialog and has to pass without effect.
    w.gui->showProgress("Again", 100);
}

TEST(QtMessages, NoTrayOnABareDisplay)
{
    Window w;
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "this case runs on a display without a tray (offscreen)";
    EXPECT_FALSE(w.gui->hasTrayIcon());
    // There is no icon object on such a display, so this call has to cope with its absence.
    w.gui->setTrayIconVisible(false);
    EXPECT_TRUE(w.gui->trayMenu()->actions().isEmpty());
}

// --- QtTray (an X display with trayer as the tray host) --------------------------------

TEST(QtTray, IconMenuAndVisibility)
{
    ASSERT_TRUE(qt_test::WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "no system tray on this display (run beside trayer)";
    // Built without a client model so that the menu can be checked both before and after attaching
    // it.
    Window w(/*attach=*/false);
    ASSERT_TRUE(w.gui->hasTrayIcon());
    EXPECT_EQ(w.gui->trayIcon()->toolTip(), "Vorn Core client [regtest]");
    EXPECT_TRUE(w.gui->trayMenu()->actions().isEmpty()); // filled only with the client model
    w.Attach(0);
    QStringList texts;
    for (QAction* a : w.gui->trayMenu()->actions()) texts << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"&Show / Hide", "-", "&Send", "&Receive", "-", "Sign &message...", "&Verify message...", "-",
                                  "&Options...", "Node window", "-", "E&xit"}));
    // The options' hide flag applies at once: the icon shows while it is off.
    EXPECT_TRUE(w.gui->trayIcon()->isVisible());
    w.gui->setTrayIconVisible(true);
    EXPECT_FALSE(w.gui->trayIcon()->isVisible());
    w.gui->setTrayIconVisible(false);
    EXPECT_TRUE(w.gui->trayIcon()->isVisible());
    // A single click toggles the window; other activations do nothing.
    w.gui->show();
    ASSERT_TRUE(qt_test::WaitFor([&] { return w.gui->isVisible(); }));
    w.gui->trayIconActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(w.gui->isVisible());
    // The same activation hides a visible window and shows a hidden one, which is why it is sent
    // twice.
    w.gui->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(qt_test::WaitFor([&] { return !w.gui->isVisible(); }));
    w.gui->trayIconActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(qt_test::WaitFor([&] { return w.gui->isVisible(); }));
    // Detaching the client model empties the menu.
    w.gui->attachClientModel(nullptr, nullptr);
    EXPECT_TRUE(w.gui->trayMenu()->actions().isEmpty());
    // The model goes while the window still exists and is already detached from it; the Window's
    // destructor then finds no client and skips its own detach.
    w.client.reset();
}

// --- QtWalletFrame -------------------------------------------------------------------

TEST(QtWalletFrame, NoWalletPageAndRefusals)
{
    Window w(/*attach=*/false);
    WalletFrame* frame = w.gui->walletFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->walletStack()->currentWidget(), frame->noWalletPage());
    EXPECT_EQ(frame->activeWalletView(), nullptr);
    EXPECT_EQ(frame->activeWalletModel(), nullptr);
    EXPECT_FALSE(frame->forwardPaymentRequest(SendCoinsRecipient()));
    // Without a current view the forwarding slots do nothing.
    frame->backupWallet();
    frame->gotoSignMessageTab("x");
    frame->usedSendingAddresses();
    // The sync warning differs from the slots above: its request has to be passed on even when no
    // wallet view exists.
    QSignalSpy spy(frame, &WalletFrame::requestedSyncWarningInfo);
    frame->outOfSyncWarningClicked();
    EXPECT_EQ(spy.count(), 1);
    // No client model yet (even with a real wallet model), or no model: refused.
    qt_test::WalletCase wallet("frame");
    EXPECT_FALSE(frame->insertWallet(wallet.model.get()));
    EXPECT_EQ(frame->viewCount(), 0);
    EXPECT_FALSE(frame->insertWallet(nullptr));
    w.Attach(0);
    // Repeated with the client model attached, so that the refusal now rests on the missing wallet
    // model alone.
    EXPECT_FALSE(frame->insertWallet(nullptr));
    EXPECT_EQ(frame->viewCount(), 0);
    w.gui->resize(900, 560);
    qt_test::SaveScreenshot(w.gui.get(), "wallet_frame_no_wallet");
    // With the client model the same wallet model is taken.
    EXPECT_TRUE(frame->insertWallet(wallet.model.get()));
    EXPECT_EQ(frame->viewCount(), 1);
    // The view has to go before its wallet model does: wallet is declared after w and is therefore
    // destroyed first.
    frame->dropWallet(wallet.model.get());
    EXPECT_EQ(frame->viewCount(), 0);
}

// --- QtApplication -----------------------------------------------------------------

/** A node whose main start-up throws or reports a fixed result, and whose shutdown is counted. */
class StartNode : public ForwardingNode
{
public:
    using ForwardingNode::ForwardingNode;
    int mode{0}; // 0 succeed, 1 fail, 2 throw std, 3 throw other
    // Both values are written on the core's thread and read by the test, hence atomic.
    std::atomic<int> shutdowns{0};
    std::atomic<bool> ran_on_init_thread{false};
    bool runMainInit(interfaces::BlockAndHeaderTipInfo* tip) override
    {
        // Compares with the thread the application object lives in, so it is true only when
        // start-up runs away from the GUI thread.
        ran_on_init_thread = QThread::currentThread() != QApplication::instance()->thread();
        if (mode == 2) throw std::runtime_error("boom");
        // An exception not derived from std::exception needs its own catch in the caller; this
        // mode proves that it does not escape there.
        if (mode == 3) throw 42;
        // Filled in before the result is decided, so a start that reports failure also delivers
        // height 7.
        tip->block_height = 7;
        return mode == 0;
    }
    void runShutdown() override { ++shutdowns; }
    bilingual_str currentWarnings() override { return bilingual_str{"warn", "warn"}; }
};

TEST(QtApplication, CoreRunsOnItsThreadAndReportsResults)
{
    for (const int mode : {0, 1, 2, 3}) {
        MarluneApplication::registerMetaTypes();
        StartNode node{RegtestNode::Get().node()};
        node.mode = mode;
        QThread thread;
        auto* core = new MarluneCore(node);
        // Only an object without a parent can be moved to another thread, so core has no owner.
        // The connection below has it deleted when its thread finishes.
        core->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, core, &QObject::deleteLater);
        std::optional<bool> result;
        int height = -1;
        std::optional<QString> runaway;
        // qApp as the context object makes the lambdas run on the main thread, so they can write
        // to the local variables without a lock.
        QObject::connect(core, &MarluneCore::initializeResult, qApp, [&](bool ok, interfaces::BlockAndHeaderTipInfo tip) {
            result = ok;
            height = tip.block_height;
        });
        QObject::connect(core, &MarluneCore::runawayException, qApp, [&](const QString& m) { runaway = m; });
        bool shut = false;
        QObject::connect(core, &MarluneCore::shutdownResult, qApp, [&] { shut = true; });
        thread.start();
        // Queued, so the slot runs in the event loop of the core's thread. A direct call would run
        // the start-up on this thread.
        QMetaObject::invokeMethod(core, "initialize", Qt::QueuedConnection);
        ASSERT_TRUE(qt_test::WaitFor([&] { return result.has_value() || runaway.has_value(); })) << mode;
        EXPECT_TRUE(node.ran_on_init_thread.load());
        if (mode < 2) {
            EXPECT_EQ(*result, mode == 0);
            EXPECT_EQ(height, 7);
        } else {
            // The signal carries the node's current warning text and not the text of the
            // exception, so both throwing modes give the same result.
            EXPECT_EQ(*runaway, "warn");
        }
        // Shutdown is requested in every mode, also after a failed or throwing start, and must run
        // exactly once.
        QMetaObject::invokeMethod(core, "shutdown", Qt::QueuedConnection);
        ASSERT_TRUE(qt_test::WaitFor([&] { return shut; }));
        EXPECT_EQ(node.shutdowns.load(), 1);
        thread.quit();
        // The thread and the node are locals of this pass, and destroying a running QThread ends
        // the program, so the pass waits for it to finish.
        thread.wait();
    }
}

TEST(QtApplication, RunawayExceptionShowsTheBoxAndExitsWithOne)
{
    // In a child process, the program's own path: the node's main start-up
    // throws on the worker, the application's runaway slot shows the box
    // (answered here; its title and text go to standard error) and then ends
    // the process with 1 itself.
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // In the "threadsafe" style the child is a new run of the test program that goes straight to
    // this case, so it does not inherit a copy of a process with running threads. The parent
    // checks the exit code and matches the child's standard error against the pattern.
    EXPECT_EXIT(
        {
            // The test program's application makes way for the program's own
            // (the child never returns to where the old one would end).
            qApp->~QApplication();
            auto* app = new MarluneApplication();
            NodeContext context;
            const std::unique_ptr<interfaces::Node> real = interfaces::MakeNodeInterface(&context);
            StartNode node{*real};
            node.mode = 2;
            app->setNode(node);
            bool answered = false;
            qt_test::ModalAnswerer answerer([&](QWidget* modal) {
                // False tells that this modal widget was not the one to answer; true is returned
                // once the box has been dealt with.
                auto* box = qobject_cast<QMessageBox*>(modal);
                if (!box) return false;
                // The icon is printed as its number, so "box 3" in the expected output is
                // QMessageBox::Critical.
                std::fprintf(stderr, "box %d: %s: %s\n", static_cast<int>(box->icon()), qPrintable(box->windowTitle()),
                             qPrintable(box->text()));
                // Flushed before the click, because the process ends soon after the box closes.
                std::fflush(stderr);
                box->button(QMessageBox::Ok)->click();
                answered = true;
                return true;
            });
            app->requestInitialize();
            // The box closes inside the runaway slot: still here with 2 when
            // no box came, with 3 when the process outlived it.
            qt_test::WaitFor([&] { return answered; }, std::chrono::seconds{60});
            std::_Exit(answered ? 3 : 2);
        },
        ::testing::ExitedWithCode(1),
        "EXCEPTION: [^\n]*runtime_error[^\n]*\n *boom[^\n]*\n *vorn in Runaway exception.*"
        "box 3: Runaway exception: A fatal error occurred\\. Vorn Core can no longer continue safely and will quit\\."
        "<br><br>warn\n");
}

TEST(QtApplication, GuiOptionsAreRegisteredUnderUiOptions)
{
    registerGuiOptions(g_option_manager);
    const std::string help = g_option_manager.BuildHelpText();
    EXPECT_NE(help.find("UI Options:"), std::string::npos);
    for (const char* option : {"-choosedatadir", "-lang=<lang>", "-min", "-resetguisettings", "-splash"}) {
        // The two leading spaces tie the match to the indented option entry, so a mere mention of
        // the option in another text does not suffice.
        EXPECT_NE(help.find(std::string("  ") + option), std::string::npos) << option;
    }
    EXPECT_NE(help.find("Choose data directory on startup (default: 0)"), std::string::npos);
    EXPECT_NE(help.find("Show splash screen on startup (default: 1)"), std::string::npos);
    EXPECT_EQ(help.find("-uiplatform"), std::string::npos); // debug help only
}

} // namespace

#include "marlunegui_tests.moc"
