// Every window of the GUI on the screen it runs on (800x600 to 1920x1080 at a
// scale of 2 under the CTest registrations, with a window manager): the main
// window at its default size with each page, and each dialog a user opens. A
// window whose frame is larger than the screen or leaves it, a label, button
// or line edit whose text does not fit, a widget cut by its window or parent
// and two sibling widgets on top of each other are faults. Each window is
// saved as a screenshot named after the screen size, and the whole screen
// with it (where the window manager's frames show).
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <node/ui_interface.h>
#include <psbt.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/marlune.h>
#include <qt/marlunegui.h>
#include <qt/amountfield.h>
#include <qt/modaloverlay.h>
#include <qt/networkstyle.h>
#include <qt/optionsdialog.h>
#include <qt/optionsmodel.h>
#include <qt/overviewpage.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qrimagewidget.h>
#include <qt/receivecoinsdialog.h>
#include <qt/receiverequestdialog.h>
#include <qt/rpcconsole.h>
#include <qt/sendcoinsdialog.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendcoinsrecipient.h>
#include <qt/test/modalanswer.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactiontablemodel.h>
#include <qt/transactionview.h>
#include <qt/utilitydialog.h>
#include <qt/walletcontroller.h>
#include <qt/walletframe.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <util/time.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QFont>
#include <QGridLayout>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFocusFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRubberBand>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSizeGrip>
#include <QSplitterHandle>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WaitFor;

QRect Screen()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

/** The screen's size in pixels, with its scale where that is not 1 ("1920x1080@2x"). */
QString ScreenTag()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen->devicePixelRatio();
    const QSize size = screen->geometry().size() * ratio;
    QString tag = QString("%1x%2").arg(size.width()).arg(size.height());
    if (ratio != 1.0) tag += QString("@%1x").arg(ratio);
    return tag;
}

/** A window manager frames the windows (own-display.sh --wm says which). */
bool WindowManaged()
{
    return !qEnvironmentVariableIsEmpty("VORN_WINDOW_MANAGER");
}

QString Describe(const QWidget* w)
{
    QString text = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty()) text += " '" + w->objectName() + "'";
    return text;
}

/** Widgets that a composite widget draws for itself (a combo box's line edit, a spin box's buttons ...). */
bool IsPartOfCompositeWidget(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QTabBar*>(p) || qobject_cast<const QScrollBar*>(p) ||
            qobject_cast<const QCalendarWidget*>(p) || qobject_cast<const QHeaderView*>(p) ||
            qobject_cast<const QMenuBar*>(p) || qobject_cast<const QAbstractItemView*>(p)) {
            return true;
        }
    }
    return false;
}

/** The scroll area scrolls: one of its scroll bars shows. */
bool Scrolls(const QAbstractScrollArea* area)
{
    return area->verticalScrollBar()->isVisible() || area->horizontalScrollBar()->isVisible();
}

/** Inside the viewport of a scroll area that scrolls: it may lie beyond what the viewport shows. */
bool IsScrolled(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        const QWidget* owner = p->parentWidget();
        const auto* area = owner ? qobject_cast<const QAbstractScrollArea*>(owner) : nullptr;
        if (area && area->viewport() == p && Scrolls(area)) return true;
    }
    return false;
}

/** Widgets laid over others on purpose. */
bool IsOverlay(const QWidget* w)
{
    return qobject_cast<const ModalOverlay*>(w) || qobject_cast<const QRubberBand*>(w) ||
           qobject_cast<const QFocusFrame*>(w) || qobject_cast<const QSizeGrip*>(w) || w->isWindow();
}

QString WithoutMnemonic(QString text)
{
    text.replace("&&", QString(QChar(0x1)));
    text.remove('&');
    text.replace(QChar(0x1), '&');
    return text;
}

/** Why the widget's text does not fit in it, or nothing. */
QString TextFault(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() || !label->pixmap(Qt::ReturnByValue).isNull() || label->movie()) return {};
        // Elided on purpose, the whole text in the tool tip; anything else elided is cut.
        if (label->text().contains(QChar(0x2026)) && label->toolTip().isEmpty()) {
            return "elided text \"" + label->text() + "\"";
        }
        QSize need = label->minimumSizeHint();
        if (label->wordWrap()) need.setHeight(label->heightForWidth(label->width()));
        if (need.width() > label->width() || need.height() > label->height()) {
            return QString("text needs %1x%2 in %3x%4: \"%5\"")
                .arg(need.width())
                .arg(need.height())
                .arg(label->width())
                .arg(label->height())
                .arg(label->text().left(120));
        }
        return {};
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        const QString text = WithoutMnemonic(button->text());
        if (text.isEmpty()) return {};
        int need;
        bool too_low = button->sizeHint().height() > button->height() + 2;
        if (qobject_cast<const QPushButton*>(w)) {
            const QStyle* style = button->style();
            need = button->fontMetrics().horizontalAdvance(text) +
                   style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                   2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            if (!button->icon().isNull()) need += button->iconSize().width() + 4;
        } else {
            need = button->sizeHint().width();
            // A check box's or radio button's text is one line beside its indicator, over the whole height: the
            // line must fit, not the style's spacing around it.
            if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
                too_low = button->fontMetrics().height() > button->height();
            }
        }
        if (need > button->width() || too_low) {
            return QString("text needs %1 px in %2x%3: \"%4\"").arg(need).arg(button->width()).arg(button->height()).arg(text);
        }
        return {};
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        const QString text = edit->text().isEmpty() ? edit->placeholderText() : edit->displayText();
        if (text.isEmpty() || edit->echoMode() != QLineEdit::Normal) return {};
        const QMargins margins = edit->textMargins();
        const int frame = edit->hasFrame() ? 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit) : 0;
        const int need = edit->fontMetrics().horizontalAdvance(text) + 4 + frame + margins.left() + margins.right();
        if (need > edit->width()) {
            return QString("text needs %1 px in %2: \"%3\"").arg(need).arg(edit->width()).arg(text);
        }
    }
    return {};
}

/** Within an overlay parked out of its parent's view (the synchronisation overlay slid away). */
bool IsParkedAway(const QWidget* w, const QWidget* window)
{
    for (const QWidget* p = w; p && p != window; p = p->parentWidget()) {
        const QWidget* parent = p->parentWidget();
        if (IsOverlay(p) && parent && !QRect(QPoint(0, 0), parent->size()).intersects(p->geometry())) return true;
    }
    return false;
}

/** The faults of a shown window: text that does not fit, widgets cut or on top of each other. */
QStringList LayoutFaults(QWidget* window)
{
    QStringList faults;
    const QRect screen = Screen();
    const QRect frame = window->isWindow() ? GUIUtil::frameOf(window) : window->frameGeometry();
    if (frame.width() > screen.width() || frame.height() > screen.height()) {
        faults << QString("window %1x%2 larger than the screen %3x%4 (least size %5x%6)")
                      .arg(frame.width())
                      .arg(frame.height())
                      .arg(screen.width())
                      .arg(screen.height())
                      .arg(window->minimumWidth())
                      .arg(window->minimumHeight());
    } else if (!screen.contains(frame)) {
        faults << QString("window at (%1,%2) %3x%4 not on the screen")
                      .arg(frame.x())
                      .arg(frame.y())
                      .arg(frame.width())
                      .arg(frame.height());
    }

    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (w->isWindow() || !w->isVisible() || IsPartOfCompositeWidget(w, window) || IsParkedAway(w, window)) continue;
        const bool scrolled = IsScrolled(w, window);
        const QRect in_window(w->mapTo(window, QPoint(0, 0)), w->size());
        QWidget* parent = w->parentWidget();
        if (!scrolled && !IsOverlay(w)) {
            if (!window->rect().contains(in_window)) {
                faults << Describe(w) + " lies outside its window";
            } else if (parent != window && !QRect(QPoint(0, 0), parent->size()).contains(w->geometry())) {
                faults << Describe(w) + " is cut by its parent " + Describe(parent) +
                              QString(" (%1,%2 %3x%4 in %5x%6)")
                                  .arg(w->x())
                                  .arg(w->y())
                                  .arg(w->width())
                                  .arg(w->height())
                                  .arg(parent->width())
                                  .arg(parent->height());
            }
        }
        if (scrolled) {
            // Only what the scroll area shows counts.
            QWidget* viewport = parent;
            while (viewport) {
                const auto* area = qobject_cast<QAbstractScrollArea*>(viewport->parentWidget());
                if (area && area->viewport() == viewport && Scrolls(area)) break;
                viewport = viewport->parentWidget();
            }
            if (viewport && !QRect(QPoint(0, 0), viewport->size()).contains(QRect(w->mapTo(viewport, QPoint(0, 0)), w->size()))) {
                continue;
            }
        }
        const QString text_fault = TextFault(w);
        if (!text_fault.isEmpty()) faults << Describe(w) + ": " + text_fault;
    }

    // Siblings on top of each other.
    QList<QWidget*> parents = all;
    parents.prepend(window);
    for (QWidget* parent : parents) {
        if (!parent->isVisible() || (parent != window && IsPartOfCompositeWidget(parent, window))) continue;
        if (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent) ||
            qobject_cast<QTabBar*>(parent) || qobject_cast<QAbstractScrollArea*>(parent)) {
            continue;
        }
        std::vector<QWidget*> children;
        for (QObject* child : parent->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            if (w && w->isVisible() && !IsOverlay(w) && !qobject_cast<QSplitterHandle*>(w)) children.push_back(w);
        }
        for (size_t i = 0; i < children.size(); ++i) {
            for (size_t j = i + 1; j < children.size(); ++j) {
                const QRect overlap = children[i]->geometry().intersected(children[j]->geometry());
                if (!overlap.isEmpty()) {
                    faults << Describe(children[i]) + " and " + Describe(children[j]) + " overlap in " + Describe(parent);
                }
            }
        }
    }
    return faults;
}

/** Waits until the window is shown and, with a window manager, framed; then lets it settle. */
void Settle(QWidget* window)
{
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The window manager's frame counts: it is there once the manager has reparented the window.
    if (WindowManaged() && window->isWindow()) {
        ASSERT_TRUE(WaitFor([&] { return GUIUtil::frameOf(window) != window->geometry(); }));
    }
    // Pending layout requests (a status text that grew a dialog) and the fit to the screen take effect first;
    // a window that has to shrink to fit its screen does so once the window system has resized it.
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    if (window->isWindow()) {
        // The layout requests of that resize take effect before anything is measured. A busy window manager may
        // still report a place the window had before the fit moved it (a configure event the fit overtook): the
        // frame is measured right after the events are handled, with none handled between that and the checks.
        WaitFor([&] {
            QApplication::sendPostedEvents();
            QApplication::processEvents();
            return Screen().contains(GUIUtil::frameOf(window));
        });
    }
}

/** Lets the window settle, saves its picture and checks it. */
void Check(QWidget* window, const QString& name)
{
    SCOPED_TRACE(name.toStdString());
    ASSERT_TRUE(window->isVisible());
    Settle(window);
    if (::testing::Test::HasFatalFailure()) return;
    const QString shot = "screenfit_" + ScreenTag() + "_" + name;
    EXPECT_FALSE(qt_test::SaveScreenshot(window, shot).isEmpty());
    EXPECT_FALSE(qt_test::SaveScreenshot(window->screen()->grabWindow(0), shot + "_screen").isEmpty());
    // A window manager still busy with the window may hand it an interim size that its layout then answers
    // (a tab shown while a configure event is on its way): only a fault that outlasts the pending events counts.
    QStringList faults = LayoutFaults(window);
    if (!faults.isEmpty()) {
        WaitFor(
            [&] {
                QApplication::sendPostedEvents();
                QApplication::processEvents();
                faults = LayoutFaults(window);
                return faults.isEmpty();
            },
            std::chrono::seconds{5});
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

/** Shows a window on its own and checks it. */
void ShowAndCheck(QWidget* window, const QString& name)
{
    window->show();
    Check(window, name);
}

/** Runs open, which shows a modal window, checks that window and closes it. */
void CheckModal(const QString& name, const std::function<void()>& open,
                const std::function<void(QWidget*)>& inside = {})
{
    bool busy = false;
    bool seen = false;
    qt_test::ModalAnswerer answer([&](QWidget* modal) {
        if (busy) return false;
        busy = true;
        if (inside) {
            inside(modal);
        } else {
            Check(modal, name);
        }
        seen = true;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->button(QMessageBox::Cancel) ? box->button(QMessageBox::Cancel)->click() : box->reject();
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        return true;
    });
    open();
    EXPECT_TRUE(seen) << name.toStdString() << " opened no modal window";
}

/** Each kind of fault the check reports, on a small window made to show it. */
TEST(QtScreenFitCheck, FindsEachKindOfFault)
{
    struct Case {
        const char* what;
        std::function<void(QWidget&)> build;
        QString fault;
    };
    const QString long_text("A text far too long for the few pixels its label is given here");
    const std::vector<Case> cases{
        {"a fitting layout", [](QWidget& w) {
             auto* layout = new QVBoxLayout(&w);
             layout->addWidget(new QLabel("Fits"));
             layout->addWidget(new QPushButton("&Fits too"));
         }, {}},
        {"a clipped label", [&](QWidget& w) { (new QLabel(long_text, &w))->setGeometry(5, 5, 60, 20); }, "text needs"},
        {"a word-wrapped label too low for its lines", [&](QWidget& w) {
             auto* label = new QLabel(long_text, &w);
             label->setWordWrap(true);
             label->setGeometry(5, 5, 120, 20);
         }, "text needs"},
        {"an elided label", [](QWidget& w) { (new QLabel(QString("Addr") + QChar(0x2026), &w))->setGeometry(5, 5, 100, 20); },
         "elided"},
        {"an elided label with the whole text as its tool tip", [](QWidget& w) {
             auto* label = new QLabel(QString("Addr") + QChar(0x2026), &w);
             label->setToolTip("Address");
             label->setGeometry(5, 5, 100, 20);
         }, {}},
        {"a narrow button", [](QWidget& w) { (new QPushButton("Copy to Clipboard", &w))->setGeometry(5, 5, 50, 30); },
         "text needs"},
        {"a check box too low for its line", [](QWidget& w) { (new QCheckBox("Allow incoming connections", &w))->setGeometry(5, 5, 190, 8); },
         "text needs"},
        {"a check box given its line's height", [](QWidget& w) {
             auto* box = new QCheckBox("Allow", &w);
             box->setGeometry(5, 5, 190, box->fontMetrics().height());
         }, {}},
        {"a narrow line edit", [&](QWidget& w) { (new QLineEdit(long_text, &w))->setGeometry(5, 5, 80, 25); }, "text needs"},
        {"a widget beyond the window", [](QWidget& w) { (new QLabel("x", &w))->setGeometry(190, 5, 40, 20); },
         "lies outside its window"},
        {"a widget cut by its parent", [](QWidget& w) {
             auto* box = new QWidget(&w);
             box->setGeometry(0, 0, 100, 100);
             (new QLabel("x", box))->setGeometry(80, 5, 40, 20);
         }, "is cut by its parent"},
        {"siblings on top of each other", [](QWidget& w) {
             (new QLabel("a", &w))->setGeometry(5, 5, 40, 20);
             (new QLabel("b", &w))->setGeometry(30, 10, 40, 20);
         }, "overlap"},
        {"a window larger than the screen", [](QWidget& w) { w.setFixedSize(Screen().size() + QSize(10, 10)); },
         "larger than the screen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        window.setFixedSize(200, 120);
        c.build(window);
        window.move(Screen().topLeft());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        const QStringList faults = LayoutFaults(&window);
        if (c.fault.isEmpty()) {
            EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
        } else {
            EXPECT_TRUE(faults.join("\n").contains(c.fault)) << faults.join("\n").toStdString();
        }
    }
}

/**
 * The main window over the node with one funded wallet that has a short
 * history and an MWEB coin, through the wallet controller as in the program.
 */
class QtScreenFit : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!s_wallet_name.empty()) return;
        RegtestNode& regtest = RegtestNode::Get();
        regtest.ActivateMweb();
        s_wallet_name = "screenfit_" + ScreenTag().toStdString();
        std::unique_ptr<interfaces::Wallet> wallet = regtest.CreateWallet(s_wallet_name);
        regtest.Fund(*wallet, 3);
        UniValue params(UniValue::VARR);
        for (OutputType type : {OutputType::LEGACY, OutputType::BECH32, OutputType::MWEB}) {
            UniValue pay(UniValue::VARR);
            pay.push_back(regtest.NewAddress(*wallet, type, "Savings"));
            pay.push_back("3.5");
            regtest.node().runRpc("sendtoaddress", pay, "/wallet/" + s_wallet_name);
        }
        regtest.Mine(1);
        ASSERT_TRUE(regtest.WaitForWalletSync(*wallet));
        wallet->unloadFromList();
    }

    explicit QtScreenFit(bool all_send_sections = false)
    {
        if (all_send_sections) {
            options.setData(options.index(OptionsModel::CoinControlFeatures), true);
            options.setData(options.index(OptionsModel::MWEBFeatures), true);
        }
        MarluneApplication::registerMetaTypes();
        options.setNode(&regtest.node());
        interfaces::BlockAndHeaderTipInfo tip{};
        tip.block_height = regtest.Height();
        tip.block_time = GetTime();
        tip.header_height = tip.block_height;
        tip.header_time = tip.block_time;
        tip.verification_progress = 1.0;
        std::unique_ptr<interfaces::Wallet> wallet = regtest.LoadWallet(s_wallet_name);
        wallet.reset();
        client = std::make_unique<ClientModel>(regtest.node(), &options);
        gui = std::make_unique<MarluneGUI>(regtest.node(), platform.get(), network.get(), nullptr);
        gui->attachClientModel(client.get(), &tip);
        controller = std::make_unique<WalletController>(*client, platform.get(), nullptr);
        gui->setWalletController(controller.get());
        for (WalletModel* m : controller->openWalletModels()) {
            if (m->walletInterface().walletName() == s_wallet_name) model = m;
        }
        EXPECT_NE(model, nullptr);
        gui->show();
    }

    ~QtScreenFit() override
    {
        // As at the GUI's shutdown: the client model and its poll thread go before the windows they feed,
        // so that no poll's queued signal is on its way to a window being destroyed.
        gui->attachClientModel(nullptr, nullptr);
        client.reset();
        gui.reset();
        if (model) model->walletInterface().unloadFromList();
        controller.reset();
    }

    WalletView* View() const { return gui->walletFrame()->activeWalletView(); }
    template <typename T>
    T* Page() const
    {
        return View()->findChild<T*>();
    }

    static std::string s_wallet_name;
    RegtestNode& regtest{RegtestNode::Get()};
    options_test::OptionsGuard guard;
    std::unique_ptr<const PlatformStyle> platform{PlatformStyle::forPlatform("other")};
    std::unique_ptr<const NetworkStyle> network{NetworkStyle::forNetwork("regtest")};
    OptionsModel options{g_option_manager};
    std::unique_ptr<ClientModel> client;
    std::unique_ptr<MarluneGUI> gui;
    std::unique_ptr<WalletController> controller;
    WalletModel* model{nullptr};
};

std::string QtScreenFit::s_wallet_name;

/** The same with the send page's coin control and MWEB sections shown. */
class QtScreenFitSend : public QtScreenFit
{
protected:
    QtScreenFitSend() : QtScreenFit(/*all_send_sections=*/true) {}
    static void SetUpTestSuite() { QtScreenFit::SetUpTestSuite(); }
};

TEST_F(QtScreenFit, MainWindowPages)
{
    ASSERT_NE(model, nullptr);
    Check(gui.get(), "overview");
    gui->gotoReceiveCoinsPage();
    Check(gui.get(), "receive");
    gui->gotoSendCoinsPage();
    Check(gui.get(), "send");
    auto* send = Page<SendCoinsDialog>();
    ASSERT_NE(send, nullptr);
    auto* area = send->findChild<QScrollArea*>("scrollArea");
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "one recipient needs no scrolling";
    send->addEntry();
    Check(gui.get(), "send_two_recipients");

    // The synchronisation overlay over a chain far behind.
    gui->setNumBlocks(regtest.Height(), QDateTime::currentDateTime().addDays(-30), 0.4, false,
                      SynchronizationState::SYNC_INITIAL_DOWNLOAD);
    auto* overlay = gui->findChild<ModalOverlay*>();
    ASSERT_TRUE(overlay && overlay->layerShown());
    ASSERT_TRUE(WaitFor([&] { return overlay->pos() == QPoint(0, 0); }));
    Check(gui.get(), "sync_overlay");
    Check(overlay, "sync_overlay_alone");

    // At the least size the window may be made, the same holds.
    gui->resize(gui->minimumSize());
    ASSERT_TRUE(WaitFor([&] { return overlay->pos() == QPoint(0, 0) && gui->size() == gui->minimumSize(); }));
    Check(gui.get(), "sync_overlay_minimum_size");
    gui->setNumBlocks(regtest.Height(), QDateTime::currentDateTime(), 1.0, false, SynchronizationState::SYNC_DONE);
    ASSERT_TRUE(WaitFor([&] { return !overlay->layerShown() && overlay->pos().y() >= overlay->height(); }));
    Check(gui.get(), "send_minimum_size");
}

TEST_F(QtScreenFit, SavedGeometryStaysOnTheScreen)
{
    // The default size and place, saved at the end, come back on the next start.
    ASSERT_NO_FATAL_FAILURE(Settle(gui.get()));
    const QRect first = gui->geometry();
    const QRect screen = Screen();
    EXPECT_TRUE(screen.contains(GUIUtil::frameOf(gui.get())));
    EXPECT_GE(first.width(), gui->minimumSize().width());
    // Let go of the client model first, as the fixture's end does: its poll thread may be sending the window a signal.
    gui->attachClientModel(nullptr, nullptr);
    gui.reset();
    gui = std::make_unique<MarluneGUI>(regtest.node(), platform.get(), network.get(), nullptr);
    gui->show();
    ASSERT_NO_FATAL_FAILURE(Settle(gui.get()));
    EXPECT_EQ(gui->geometry(), first);

    struct Saved {
        const char* what;
        QRect geometry;
        bool kept;
    };
    // Smaller than the screen by room for a frame on each side, or at the window's least size.
    const QSize smaller = QSize(std::min(860, screen.width() - 40), std::min(600, screen.height() - 100))
                              .expandedTo(gui->minimumSize())
                              .expandedTo(gui->minimumSizeHint());
    const QPoint inside = screen.topLeft() + QPoint((screen.width() - smaller.width()) / 2,
                                                    std::min(30, (screen.height() - smaller.height()) / 2 + 4));
    const std::vector<Saved> cases{
        {"smaller than the screen", QRect(inside, smaller), true},
        {"larger than the screen", QRect(screen.topLeft() + QPoint(100, 80), QSize(2600, 1800)), false},
        {"partly beyond the screen's corner", QRect(screen.bottomRight() - QPoint(300, 200), QSize(860, 600)), false},
    };
    for (const Saved& c : cases) {
        SCOPED_TRACE(c.what);
        gui.reset();
        {
            QMainWindow earlier;
            earlier.setGeometry(c.geometry);
            QSettings().setValue("MainWindowGeometry", earlier.saveGeometry());
        }
        gui = std::make_unique<MarluneGUI>(regtest.node(), platform.get(), network.get(), nullptr);
        gui->show();
        ASSERT_NO_FATAL_FAILURE(Settle(gui.get()));
        if (c.kept) {
            EXPECT_EQ(gui->geometry(), c.geometry);
        }
        const QRect frame = GUIUtil::frameOf(gui.get());
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
}

/** The main window's four wallet pages: how to show each, and its name in the pictures. */
std::vector<std::pair<std::function<void()>, QString>> WalletPages(MarluneGUI* window)
{
    return {{[window] { window->gotoOverviewPage(); }, "overview"},
            {[window] { window->gotoReceiveCoinsPage(); }, "receive"},
            {[window] { window->gotoHistoryPage(); }, "history"},
            {[window] { window->gotoSendCoinsPage(); }, "send"}};
}

/** The application's font at 12 points while it lives (a common desktop size; the X server's default is 9). */
class LargeFont
{
public:
    LargeFont() : m_saved(QApplication::font())
    {
        QFont large = m_saved;
        large.setPointSize(12);
        QApplication::setFont(large);
    }
    ~LargeFont() { QApplication::setFont(m_saved); }

private:
    const QFont m_saved;
};

/** The send page's sections shown, in a large font: set before the windows are made. */
class QtScreenFitLargeFont : private LargeFont, public QtScreenFitSend
{
protected:
    static void SetUpTestSuite() { QtScreenFit::SetUpTestSuite(); }
};

/** Pages wider than a small screen allows in a large font scroll sideways: nothing is cut off unreachable. */
TEST_F(QtScreenFitLargeFont, EveryPageReachable)
{
    ASSERT_NE(model, nullptr);
    const QAbstractScrollArea* pages = gui->walletFrame()->pageArea();
    ASSERT_NE(pages, nullptr);
    const auto* area = qobject_cast<const QScrollArea*>(pages);
    ASSERT_NE(area, nullptr);
    for (const auto& [go, tag] : WalletPages(gui.get())) {
        go();
        Check(gui.get(), "large_font_" + tag);
        // A page opens at its start, and the thumb shows where the view is.
        const QScrollBar* bar = pages->horizontalScrollBar();
        EXPECT_EQ(bar->value(), bar->minimum()) << tag.toStdString();
        ASSERT_NE(area->widget(), nullptr);
        EXPECT_EQ(area->widget()->x(), -bar->value()) << tag.toStdString();
    }
}

/**
 * The pages open at their start with the keyboard focus on them too, as in a window a window manager made active:
 * Qt moves the focus on from a widget it hides, which must not scroll the pages to where the focus went.
 */
TEST_F(QtScreenFitLargeFont, PagesOpenAtTheirStartWithTheFocus)
{
    ASSERT_NE(model, nullptr);
    QScrollArea* area = gui->walletFrame()->pageArea();
    QScrollBar* bar = area->horizontalScrollBar();
    gui->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(gui.get()));
    // Narrower than the window may be made: most pages scroll sideways on every screen. The window manager
    // may still be placing the window: asked again until it takes the width.
    gui->setMinimumWidth(0);
    ASSERT_TRUE(WaitFor([&] {
        if (gui->width() > 560) gui->resize(560, gui->height());
        return gui->width() <= 560 && bar->maximum() > 0;
    })) << "the pages fit the window: nothing scrolls";

    // The warning beside the balances has the focus and goes away: the focus moves on, the view stays.
    gui->gotoOverviewPage();
    gui->walletFrame()->setOutOfSyncNotice(true);
    auto* warning = Page<OverviewPage>()->findChild<QPushButton*>("labelWalletStatus");
    ASSERT_NE(warning, nullptr);
    warning->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), warning);
    bar->setValue(bar->minimum());
    gui->walletFrame()->setOutOfSyncNotice(false);
    ASSERT_NE(QApplication::focusWidget(), warning);
    EXPECT_EQ(bar->value(), bar->minimum());

    // Each page, opened from another that has the focus and is scrolled to its right end.
    const auto pages = WalletPages(gui.get());
    pages.back().first();
    for (const auto& [go, tag] : pages) {
        bar->setValue(bar->maximum());
        ASSERT_TRUE(View()->currentWidget()->isAncestorOf(QApplication::focusWidget())) << tag.toStdString();
        go();
        EXPECT_EQ(bar->value(), bar->minimum()) << tag.toStdString();
        EXPECT_EQ(area->widget()->x(), -bar->value()) << tag.toStdString();
    }
}

/**
 * A payment request of a wallet with a 96-character name, in a 12-point font: the window fits the screen, the name
 * is elided with the whole of it in the tool tip, and the URI wraps within the window, its end shown.
 */
TEST_F(QtScreenFitLargeFont, ReceiveRequestWithALongWalletName)
{
    ASSERT_NE(model, nullptr);
    const std::string name = "household_accounts_for_the_garden_the_kitchen_and_the_roof_repairs_of_the_year_2027_kept_by_anna";
    ASSERT_EQ(name.size(), 96u);
    auto long_named = std::make_unique<WalletModel>(regtest.CreateWallet(name), *client, platform.get());
    gui->gotoReceiveCoinsPage();
    SendCoinsRecipient request;
    request.address = QString::fromStdString(regtest.NewAddress(long_named->walletInterface(), OutputType::BECH32, "Invoice"));
    request.label = "Invoice";
    request.amount = 150000000;
    request.message = "Invoice 42 for the garden work";
    auto* dialog = new ReceiveRequestDialog(Page<ReceiveCoinsDialog>());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->attachWalletModel(long_named.get());
    dialog->presentRequest(request);
    ShowAndCheck(dialog, "request_long_wallet_name");

    const auto* wallet = dialog->findChild<QLabel*>("wallet_content");
    ASSERT_NE(wallet, nullptr);
    EXPECT_TRUE(wallet->text().contains(QChar(0x2026))) << wallet->text().toStdString();
    EXPECT_TRUE(wallet->toolTip().contains(QString::fromStdString(name))) << wallet->toolTip().toStdString();
    const QRect window = GUIUtil::frameOf(dialog);
    EXPECT_TRUE(Screen().contains(window)) << window.width() << "x" << window.height();
    // The URI's last characters and the OK button lie inside the window and the screen.
    const auto* uri = dialog->findChild<QLabel*>("uri_content");
    ASSERT_NE(uri, nullptr);
    EXPECT_TRUE(QString(uri->text()).remove("&#8203;").endsWith("garden%20work</a>")) << uri->text().toStdString();
    for (const QWidget* w : {static_cast<const QWidget*>(uri), static_cast<const QWidget*>(dialog->findChild<QDialogButtonBox*>())}) {
        ASSERT_NE(w, nullptr);
        const QRect on_screen(w->mapToGlobal(QPoint(0, 0)), w->size());
        EXPECT_TRUE(Screen().contains(on_screen)) << Describe(w).toStdString();
        EXPECT_TRUE(dialog->rect().contains(QRect(w->mapTo(dialog, QPoint(0, 0)), w->size()))) << Describe(w).toStdString();
    }
    dialog->close();
    long_named->walletInterface().unloadFromList();
}

/** The visible widgets of a page that lie beyond the page area's view to the left or right. */
QStringList BeyondTheView(const QScrollArea* area)
{
    QStringList beyond;
    const QWidget* viewport = area->viewport();
    for (const QWidget* w : area->widget()->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(area->widget()) || !w->isVisible() || IsParkedAway(w, area->widget())) continue;
        const QRect in_view(w->mapTo(viewport, QPoint(0, 0)), w->size());
        if (in_view.left() < 0 || in_view.right() >= viewport->width()) {
            beyond << QString("%1 at x %2..%3 of %4").arg(Describe(w)).arg(in_view.left()).arg(in_view.right()).arg(viewport->width());
        }
    }
    return beyond;
}

/** The tool tip the view shows over a cell. */
QString CellToolTip(QAbstractItemView* view, const QModelIndex& index)
{
    QToolTip::hideText();
    const QPoint at = view->visualRect(index).center();
    QHelpEvent help(QEvent::ToolTip, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &help);
    const QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

/**
 * On a screen 800 pixels wide with a 12-point font the send page and the history show every control without
 * scrolling sideways: the balance with its figure, the recipient's buttons, the table's scroll bar and the export
 * button. An amount too wide for its column shows an elision mark and the whole figure as its tool tip.
 */
TEST_F(QtScreenFitLargeFont, SendAndHistoryFitTheWidth)
{
    ASSERT_NE(model, nullptr);
    QScrollArea* area = gui->walletFrame()->pageArea();
    ASSERT_NE(area, nullptr);
    const QScrollBar* sideways = area->horizontalScrollBar();

    gui->gotoSendCoinsPage();
    auto* send = Page<SendCoinsDialog>();
    ASSERT_NE(send, nullptr);
    Check(gui.get(), "large_font_fit_send");
    EXPECT_EQ(sideways->maximum(), 0) << BeyondTheView(area).join("\n").toStdString();
    EXPECT_TRUE(BeyondTheView(area).isEmpty()) << BeyondTheView(area).join("\n").toStdString();
    auto* balance = send->findChild<QLabel*>("labelBalance");
    ASSERT_NE(balance, nullptr);
    EXPECT_TRUE(balance->isVisible() && balance->text().contains(QRegularExpression("[0-9]"))) << balance->text().toStdString();
    for (const char* name : {"useAvailableBalanceButton", "checkboxSubtractFeeFromAmount", "pasteButton", "addressBookButton"}) {
        auto* control = send->findChild<QWidget*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
    }

    gui->gotoHistoryPage();
    auto* history = Page<TransactionView>();
    ASSERT_NE(history, nullptr);
    auto* table = history->findChild<QTableView*>("transactionView");
    ASSERT_NE(table, nullptr);
    Check(gui.get(), "large_font_fit_history");
    EXPECT_EQ(sideways->maximum(), 0) << BeyondTheView(area).join("\n").toStdString();
    EXPECT_TRUE(BeyondTheView(area).isEmpty()) << BeyondTheView(area).join("\n").toStdString();
    EXPECT_TRUE(table->verticalScrollBar()->isVisible());
    // The column headers' texts fit their sections.
    const QHeaderView* header = table->horizontalHeader();
    for (int column = TransactionTableModel::DateColumn; column <= TransactionTableModel::AmountColumn; ++column) {
        const QString title = table->model()->headerData(column, Qt::Horizontal).toString();
        const int need = header->fontMetrics().horizontalAdvance(title) + 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin);
        EXPECT_LE(need, header->sectionSize(column)) << title.toStdString();
    }

    // Each amount shows whole or elided with the whole figure as its tool tip: at the column's width and narrowed.
    const int amount = TransactionTableModel::AmountColumn;
    ASSERT_GT(table->model()->rowCount(), 0);
    const auto check_amounts = [&](const std::string& when) {
        SCOPED_TRACE(when);
        int elided = 0;
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex index = table->model()->index(row, amount);
            if (!table->viewport()->rect().contains(table->visualRect(index))) continue;
            const QString text = index.data().toString();
            const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1);
            if (table->fontMetrics().horizontalAdvance(text) + margin <= table->columnWidth(amount)) continue;
            ++elided;
            EXPECT_NE(table->textElideMode(), Qt::ElideNone);
            EXPECT_TRUE(CellToolTip(table, index).contains(text)) << text.toStdString() << " tip: " << CellToolTip(table, index).toStdString();
        }
        return elided;
    };
    check_amounts("at the column's width");
    // The last column fills the table: held narrow without the header telling the column fixer.
    const QSignalBlocker hold(table->horizontalHeader());
    table->setColumnWidth(amount, table->fontMetrics().horizontalAdvance("8.888"));
    EXPECT_GT(check_amounts("narrowed"), 0);
    table->viewport()->repaint();
    EXPECT_FALSE(qt_test::SaveScreenshot(table, "screenfit_" + ScreenTag() + "_large_font_amounts_elided").isEmpty());
    // A figure that fits keeps the row's own tool tip.
    table->resizeColumnToContents(amount);
    table->setColumnWidth(amount, table->columnWidth(amount) + 20);
    const QModelIndex first = table->model()->index(0, amount);
    EXPECT_EQ(CellToolTip(table, first), first.data(Qt::ToolTipRole).toString());
}

/** The options dialog fits the screen in a large font, every tab of it. */
TEST_F(QtScreenFitLargeFont, OptionsDialogEveryTab)
{
    ASSERT_NE(model, nullptr);
    OptionsDialog dialog(gui.get(), /*enable_wallet=*/true, options.mwebFeaturesOffered());
    dialog.attachOptionsModel(&options);
    auto* tabs = dialog.findChild<QTabWidget*>("tabWidget");
    ASSERT_NE(tabs, nullptr);
    dialog.show();
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        Check(&dialog, QString("large_font_options_tab_%1").arg(i));
    }
}

/** Every page of the main window with coin control and the MWEB features on: none needs scrolling. */
TEST_F(QtScreenFitSend, EveryPageWithAllSections)
{
    ASSERT_NE(model, nullptr);
    const QAbstractScrollArea* pages = gui->walletFrame()->pageArea();
    ASSERT_NE(pages, nullptr);
    for (const auto& [go, tag] : WalletPages(gui.get())) {
        go();
        // The window grows to what the pages need once framed (and its frame's height known).
        EXPECT_TRUE(WaitFor([&] { return !Scrolls(pages); })) << tag.toStdString();
        Check(gui.get(), "all_sections_" + tag);
    }
}

/** Where a dialog's frame lies centred over the window's frame, moved wholly onto the screen. */
QRect CentredOver(const QRect& frame, const QRect& owner)
{
    const QRect area = Screen();
    QRect centred = frame;
    centred.moveCenter(owner.center());
    centred.moveLeft(std::max(area.left(), std::min(centred.left(), area.right() + 1 - centred.width())));
    centred.moveTop(std::max(area.top(), std::min(centred.top(), area.bottom() + 1 - centred.height())));
    return centred;
}

/**
 * Coin control opened at once after the send page is chosen (by the keyboard, as fast as a user types) opens
 * centred over the main window, as it does when opened later; so do a transaction's details from the history page.
 */
TEST_F(QtScreenFitSend, DialogsOpenCentredOverTheMainWindowHoweverFast)
{
    ASSERT_NE(model, nullptr);
    ASSERT_NO_FATAL_FAILURE(Settle(gui.get()));
    const auto centred = [&](QWidget* dialog, const std::string& what) {
        SCOPED_TRACE(what);
        Settle(dialog);
        QRect expected;
        const bool placed = WaitFor([&] {
            QApplication::processEvents();
            expected = CentredOver(GUIUtil::frameOf(dialog), GUIUtil::frameOf(gui.get()));
            const QPoint off = GUIUtil::frameOf(dialog).topLeft() - expected.topLeft();
            // On a loaded machine the window manager may add its title bar after the frame was measured: the
            // dialog then stands off by at most that bar's height (one the window manager placed stands far off).
            constexpr int TITLE_BAR_AT_MOST = 32;
            return std::abs(off.x()) <= 2 && std::abs(off.y()) <= TITLE_BAR_AT_MOST;
        }, std::chrono::seconds{5});
        const QRect frame = GUIUtil::frameOf(dialog);
        EXPECT_TRUE(placed) << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                            << ", centred at " << expected.x() << "," << expected.y();
    };
    for (const int delay_ms : {0, 40, 40, 40, 400}) {
        const std::string what = "coin control " + std::to_string(delay_ms) + " ms after the send page";
        gui->gotoOverviewPage();
        QApplication::processEvents();
        gui->gotoSendCoinsPage();
        if (delay_ms) QTest::qWait(delay_ms);
        auto* send = Page<SendCoinsDialog>();
        ASSERT_NE(send, nullptr);
        bool seen = false;
        qt_test::ModalAnswerer answer([&](QWidget* modal) {
            seen = true;
            centred(modal, what);
            if (delay_ms == 40) {
                const QString shot = "screenfit_" + ScreenTag() + "_coin_control_at_once";
                EXPECT_FALSE(qt_test::SaveScreenshot(modal->screen()->grabWindow(0), shot).isEmpty());
            }
            qobject_cast<QDialog*>(modal)->reject();
            return true;
        });
        send->findChild<QPushButton*>("pushButtonCoinControl")->click();
        EXPECT_TRUE(seen) << what;
    }

    // A transaction's details: a window without a parent (it stays open beside the main window), opened over it too.
    const auto details = [] {
        std::vector<TransactionDescDialog*> open;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<TransactionDescDialog*>(widget); dialog && dialog->isVisible()) {
                open.push_back(dialog);
            }
        }
        return open;
    };
    for (const int delay_ms : {0, 40, 400}) {
        const std::string what = "transaction details " + std::to_string(delay_ms) + " ms after the history page";
        gui->gotoOverviewPage();
        QApplication::processEvents();
        gui->gotoHistoryPage();
        if (delay_ms) QTest::qWait(delay_ms);
        auto* history = Page<TransactionView>();
        ASSERT_NE(history, nullptr);
        auto* table = history->findChild<QTableView*>("transactionView");
        ASSERT_TRUE(WaitFor([&] { return table->model() && table->model()->rowCount() > 0; }));
        table->selectRow(0);
        QAction* show_details = nullptr;
        for (QAction* action : history->findChildren<QAction*>()) {
            if (action->text() == "Show transaction details") show_details = action;
        }
        ASSERT_NE(show_details, nullptr);
        show_details->trigger();
        ASSERT_EQ(details().size(), 1u) << what;
        TransactionDescDialog* dialog = details().front();
        EXPECT_EQ(dialog->parentWidget(), nullptr) << what;
        centred(dialog, what);
        if (delay_ms == 40) {
            const QString shot = "screenfit_" + ScreenTag() + "_transaction_details_at_once";
            EXPECT_FALSE(qt_test::SaveScreenshot(dialog->screen()->grabWindow(0), shot).isEmpty());
        }
        dialog->close();
        ASSERT_TRUE(WaitFor([&] {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return details().empty();
        }));
    }
}

TEST_F(QtScreenFitSend, SendPageSectionsAndDialogs)
{
    ASSERT_NE(model, nullptr);
    gui->gotoSendCoinsPage();
    auto* send = Page<SendCoinsDialog>();
    ASSERT_NE(send, nullptr);
    const QAbstractScrollArea* pages = gui->walletFrame()->pageArea();
    EXPECT_TRUE(WaitFor([&] { return !Scrolls(pages); }));
    Check(gui.get(), "send_all_sections");
    send->findChild<QPushButton*>("buttonChooseFee")->click();
    // The open fee section too, where the screen has the height (a shorter one scrolls the page).
    if (Screen().height() >= 700) {
        EXPECT_TRUE(WaitFor([&] { return !Scrolls(pages); }));
    }
    Check(gui.get(), "send_fee_section");
    auto* area = send->findChild<QScrollArea*>("scrollArea");
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "one recipient needs no scrolling";
    SendCoinsEntry* second = send->addEntry();
    ASSERT_NE(second, nullptr);
    Check(gui.get(), "send_fee_section_two_recipients");
    QTest::mouseClick(second->findChild<QToolButton*>("deleteButton"), Qt::LeftButton);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(send->findChildren<SendCoinsEntry*>().size(), 1);

    // At the window's least size the page keeps all its rows too.
    const QSize before = gui->size();
    gui->resize(gui->minimumSize());
    ASSERT_TRUE(WaitFor([&] { return gui->size() != before; }));
    Check(gui.get(), "send_fee_section_minimum_size");
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << "one recipient needs no scrolling";

    CheckModal("coin_control", [&] { send->findChild<QPushButton*>("pushButtonCoinControl")->click(); });

    // A peg-in: the confirmation names the wallet's own MWEB address.
    auto* entry = send->findChild<SendCoinsEntry*>();
    send->findChild<QPushButton*>("pushButtonMWEBPegIn")->click();
    entry->findChild<MarluneAmountField*>("payAmount")->setAmountValue(2 * COIN);
    CheckModal("confirm_peg_in", [&] { send->findChild<QPushButton*>("sendButton")->click(); },
               [&](QWidget* box) {
                   Check(box, "confirm_peg_in");
                   const QString mweb = QString::fromStdString(
                       DestinationToString([&] {
                           StealthAddress address;
                           model->walletInterface().mwebAddressIndexOne(address);
                           return CTxDestination(address);
                       }()));
                   // The whole address, wrapped at zero-width spaces.
                   auto* message = static_cast<QMessageBox*>(box);
                   const QString shown = message->text() + message->informativeText();
                   EXPECT_TRUE(QString(shown).remove(QChar(0x200B)).contains(mweb)) << shown.toStdString();
               });
    send->findChild<QPushButton*>("pushButtonMWEBPegIn")->click();

    // A payment to an MWEB address of another wallet.
    std::unique_ptr<interfaces::Wallet> other = regtest.CreateWallet(s_wallet_name + "_payee");
    entry->findChild<QValidatedLineEdit*>("payTo")->setText(
        QString::fromStdString(regtest.NewAddress(*other, OutputType::MWEB)));
    entry->findChild<MarluneAmountField*>("payAmount")->setAmountValue(COIN);
    CheckModal("confirm_mweb", [&] { send->findChild<QPushButton*>("sendButton")->click(); });
    other->unloadFromList();
}

TEST_F(QtScreenFit, ReceiveRequestWindows)
{
    ASSERT_NE(model, nullptr);
    gui->gotoReceiveCoinsPage();
    for (const auto& [type, tag] : std::vector<std::pair<OutputType, QString>>{
             {OutputType::LEGACY, "legacy"}, {OutputType::BECH32, "bech32"}, {OutputType::MWEB, "mweb"}}) {
        SendCoinsRecipient request;
        request.address = QString::fromStdString(regtest.NewAddress(model->walletInterface(), type, "Invoice"));
        request.label = "Invoice";
        request.amount = 150000000;
        request.message = "Invoice 42 for the garden work";
        auto* dialog = new ReceiveRequestDialog(Page<ReceiveCoinsDialog>());
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->attachWalletModel(model);
        dialog->presentRequest(request);
        ShowAndCheck(dialog, "request_" + tag);
        // The rows of fields follow each other at the layout's spacing, beside a taller code too.
        const auto* grid = qobject_cast<const QGridLayout*>(dialog->layout());
        ASSERT_NE(grid, nullptr);
        const QWidget* above = nullptr;
        for (const char* name : {"uri_content", "address_content", "amount_content", "label_content", "message_content",
                                 "wallet_content"}) {
            const auto* field = dialog->findChild<QLabel*>(name);
            ASSERT_NE(field, nullptr) << name;
            if (!field->isVisible()) continue;
            if (above) {
                const int gap = field->geometry().top() - above->geometry().bottom() - 1;
                EXPECT_LE(gap, grid->verticalSpacing() + 4) << name << " in " << tag.toStdString();
            }
            above = field;
        }
        auto* code = dialog->findChild<QRImageWidget*>("qr_code");
        ASSERT_NE(code, nullptr);
        EXPECT_GE(code->captionPointSize(), 8.0) << "caption readable";
        dialog->close();
    }
}

TEST_F(QtScreenFit, HistoryAndDetails)
{
    ASSERT_NE(model, nullptr);
    gui->gotoHistoryPage();
    Check(gui.get(), "history");
    TransactionTableModel* history = model->historyTableModel();
    ASSERT_GT(history->rowCount({}), 0);
    // The details of a mined coin, of a payment and of the payment to an MWEB address.
    std::vector<std::pair<int, QString>> rows;
    for (int row = 0; row < history->rowCount({}); ++row) {
        const QModelIndex index = history->index(row, 0);
        const QString address = index.data(TransactionTableModel::AddressTextRole).toString();
        const int type = index.data(TransactionTableModel::RecordTypeRole).toInt();
        const QString tag = address.contains("mweb") ? "mweb" : QString("type_%1").arg(type);
        if (std::none_of(rows.begin(), rows.end(), [&](const auto& r) { return r.second == tag; })) rows.emplace_back(row, tag);
    }
    ASSERT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.second == "mweb"; }));
    for (const auto& [row, tag] : rows) {
        TransactionDescDialog dialog(history->index(row, 0));
        ShowAndCheck(&dialog, "transaction_details_" + tag);
    }
}

TEST_F(QtScreenFit, PsbtAfterSignAndBroadcast)
{
    ASSERT_NE(model, nullptr);
    UniValue outputs(UniValue::VARR);
    UniValue out(UniValue::VOBJ);
    UniValue amount;
    amount.setNumStr("1.25");
    out.pushKV(regtest.NewAddress(model->walletInterface(), OutputType::BECH32), amount);
    outputs.push_back(out);
    UniValue params(UniValue::VARR);
    params.push_back(UniValue(UniValue::VARR));
    params.push_back(outputs);
    const UniValue funded = regtest.node().runRpc("walletcreatefundedpsbt", params, "/wallet/" + s_wallet_name);
    PartiallySignedTransaction psbt;
    std::string error;
    ASSERT_TRUE(ParsePSBTBase64(psbt, funded["psbt"].get_str(), error)) << error;

    auto* dialog = new PSBTOperationsDialog(View(), model, client.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->loadPartialTransaction(psbt);
    ShowAndCheck(dialog, "psbt_loaded");
    QTest::mouseClick(dialog->findChild<QPushButton*>("signTransactionButton"), Qt::LeftButton);
    Check(dialog, "psbt_signed");
    QTest::mouseClick(dialog->findChild<QPushButton*>("broadcastTransactionButton"), Qt::LeftButton);
    ASSERT_TRUE(dialog->findChild<QLabel*>("statusBar")->text().contains("Transaction ID"));
    Check(dialog, "psbt_broadcast");
    dialog->close();
}

TEST_F(QtScreenFit, OptionsNodeWindowPassphrasesAboutAndHelp)
{
    ASSERT_NE(model, nullptr);
    {
        OptionsDialog dialog(gui.get(), /*enable_wallet=*/true, options.mwebFeaturesOffered());
        dialog.attachOptionsModel(&options);
        auto* tabs = dialog.findChild<QTabWidget*>("tabWidget");
        ASSERT_NE(tabs, nullptr);
        dialog.show();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            Check(&dialog, QString("options_tab_%1").arg(i));
        }
    }

    gui->showDebugWindow();
    RPCConsole* console = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* c = qobject_cast<RPCConsole*>(w)) console = c;
    }
    ASSERT_NE(console, nullptr);
    for (const auto& [tab, tag] : std::vector<std::pair<RPCConsole::TabTypes, QString>>{
             {RPCConsole::TabTypes::InfoTab, "information"},
             {RPCConsole::TabTypes::ConsoleTab, "console"},
             {RPCConsole::TabTypes::TrafficTab, "traffic"},
             {RPCConsole::TabTypes::PeersTab, "peers"}}) {
        console->setTabFocus(tab);
        Check(console, "node_window_" + tag);
    }
    console->hide();

    for (const auto& [mode, tag] : std::vector<std::pair<AskPassphraseDialog::Mode, QString>>{
             {AskPassphraseDialog::Encrypt, "encrypt"},
             {AskPassphraseDialog::Unlock, "unlock"},
             {AskPassphraseDialog::ChangePass, "change"},
             {AskPassphraseDialog::Decrypt, "decrypt"}}) {
        AskPassphraseDialog dialog(mode, gui.get());
        ShowAndCheck(&dialog, "passphrase_" + tag);
    }

    {
        HelpMessageDialog about(gui.get(), /*about=*/true);
        ShowAndCheck(&about, "about");
    }
    {
        HelpMessageDialog help(gui.get(), /*about=*/false, g_option_manager.BuildHelpText());
        ShowAndCheck(&help, "command_line_help");
    }
}

} // namespace
