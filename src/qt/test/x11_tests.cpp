// Cases that need a real X server (run under xvfb-run with the xcb plug-in):
// the primary selection, window stacking, and focus moving to a popup.
#include <qt/guiutil.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class QtX11 : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(QGuiApplication::platformName(), QString("xcb")) << "run under xvfb-run with QT_QPA_PLATFORM=xcb"; }
};

TEST_F(QtX11, ClipboardAndPrimarySelection)
{
    QClipboard* clipboard = QApplication::clipboard();
    ASSERT_TRUE(clipboard->supportsSelection());
    GUIUtil::putOnClipboard("rvn1example");
    EXPECT_TRUE(qt_test::WaitFor([&] { return clipboard->text(QClipboard::Selection) == QString("rvn1example"); }));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QString("rvn1example"));

    // Copying a cell reaches both as well.
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QString("first"));
    model.setData(model.index(1, 0), QString("second"));
    QTableView view;
    view.setModel(&model);
    view.selectRow(1);
    GUIUtil::copySelectedCell(&view, 0);
    EXPECT_TRUE(qt_test::WaitFor([&] { return clipboard->text(QClipboard::Selection) == QString("second"); }));
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), QString("second"));
}

TEST_F(QtX11, PartlyCoveredFollowsTheStacking)
{
    QLabel window("The window under test");
    window.setAlignment(Qt::AlignCenter);
    window.setStyleSheet("background: #dde8f8");
    window.setGeometry(100, 100, 300, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(qt_test::WaitFor([&] { return !GUIUtil::isPartlyCovered(&window); }));

    // A second window over the lower right corner only.
    QLabel cover("Cover");
    cover.setAlignment(Qt::AlignCenter);
    cover.setStyleSheet("background: #f8dcd0");
    cover.setGeometry(350, 250, 120, 100);
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    cover.raise();
    EXPECT_TRUE(qt_test::WaitFor([&] { return GUIUtil::isPartlyCovered(&window); }));
    // The screen as X shows it: the cover over the window's corner.
    EXPECT_FALSE(qt_test::SaveScreenshot(QGuiApplication::primaryScreen()->grabWindow(0, 80, 80, 420, 300),
                                         "x11_window_partly_covered").isEmpty());

    // Raised again, the window is whole; moved away, the cover no longer matters.
    GUIUtil::showAndActivate(&window);
    EXPECT_TRUE(qt_test::WaitFor([&] { return !GUIUtil::isPartlyCovered(&window); }));
    cover.raise();
    EXPECT_TRUE(qt_test::WaitFor([&] { return GUIUtil::isPartlyCovered(&window); }));
    cover.move(700, 500);
    EXPECT_TRUE(qt_test::WaitFor([&] { return !GUIUtil::isPartlyCovered(&window); }));
}

TEST_F(QtX11, LabelSelectionSurvivesAPopupButNotTabbing)
{
    GUIUtil::LabelOutOfFocusEventFilter filter;
    qApp->installEventFilter(&filter);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* label = new QLabel("selectable text of a label", &window);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFocusPolicy(Qt::StrongFocus);
    auto* edit = new QLineEdit(&window);
    layout->addWidget(label);
    layout->addWidget(edit);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    label->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(qt_test::WaitFor([&] { return label->hasFocus(); }));
    label->setSelection(0, 10);
    ASSERT_TRUE(label->hasSelectedText());

    // A context menu takes the focus as a popup: the selection stays.
    QMenu menu;
    menu.addAction("Copy");
    GUIUtil::showPopupMenu(&menu, label->mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(qt_test::WaitFor([&] { return menu.isVisible(); }));
    EXPECT_TRUE(label->hasSelectedText());
    menu.close();
    ASSERT_TRUE(qt_test::WaitFor([&] { return !menu.isVisible() && label->hasFocus(); }));
    EXPECT_TRUE(label->hasSelectedText());

    // Tabbing away clears it.
    QTest::keyClick(label, Qt::Key_Tab);
    ASSERT_TRUE(qt_test::WaitFor([&] { return edit->hasFocus(); }));
    EXPECT_FALSE(label->hasSelectedText());
    qApp->removeEventFilter(&filter);
}

} // namespace
