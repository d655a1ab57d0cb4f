// Shared widgets and helpers: the tool-tip and label filters, the column
// fixer, clickable widgets, the item delegate, window and menu helpers, item
// view selection and the clipboard.
#include <qt/guiutil.h>
#include <qt/test/util.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QStyle>
#include <QMenu>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <utility>
#include <vector>

namespace {

// A trailing "-g" with no commit after it is cut off; a version with a commit, or with no suffix
// at all, passes through unchanged.
TEST(QtGuiText, VersionShowsTheCommitOnlyWhenKnown)
{
    const std::vector<std::pair<std::string, QString>> cases{
        {"v0.1.0.0-g", "v0.1.0.0"},
        {"v0.1.0.0-g1a2b3c4d", "v0.1.0.0-g1a2b3c4d"},
        {"v0.1.0.0", "v0.1.0.0"},
    };
    for (const auto& [full, shown] : cases) EXPECT_EQ(GUIUtil::versionText(full), shown) << full;
    // Without an argument the text depends on the build, so the check is limited to the bare
    // suffix being absent.
    EXPECT_FALSE(GUIUtil::versionText().endsWith("-g"));
}

TEST(QtGuiWidgets, LongPlainToolTipsBecomeRichText)
{
    // Texts longer than 80 characters are rewritten; 80 itself is still left alone, as the first
    // row of the table below shows.
    GUIUtil::ToolTipToRichTextFilter filter(80);
    // On the application, the filter sees the events of every widget in this thread, so the label
    // needs no setup of its own.
    qApp->installEventFilter(&filter);
    QLabel label;

    // 81 characters with an ampersand and a line break.
    const QString long_tip = QString("Tom & Jerry\n") + QString(69, 'x');
    // 11 characters, a newline and 69 more: one above the limit.
    ASSERT_EQ(long_tip.size(), 81);
    // setToolTip sends its change event at once, so the filter has already replaced the text when
    // the next line reads it.
    label.setToolTip(long_tip);
    EXPECT_EQ(label.toolTip(), QString("<qt>Tom &amp; Jerry<br>\n") + QString(69, 'x') + QString("</qt>"));

    struct Row {
        const char* name;
        QString tip;
    };
    // The "<qt" row matters for more than outside callers: the rewritten tip starts that way too,
    // so the change event caused by the replacement does not wrap it a second time.
    const std::vector<Row> unchanged{
        {"exactly 80", QString(80, 'y')},
        {"starts with <qt", QString("<qt>") + QString(90, 'z')},
        {"rich text", QString("<b>bold</b> ") + QString(90, 'w')},
        {"short", QString("a & b")},
    };
    for (const Row& r : unchanged) {
        SCOPED_TRACE(r.name);
        label.setToolTip(r.tip);
        EXPECT_EQ(label.toolTip(), r.tip);
    }
    // The filter hangs on the application and not on the label, so it is taken off here
    // explicitly.
    qApp->removeEventFilter(&filter);
}

TEST(QtGuiWidgets, LabelLosesSelectionExceptToAPopup)
{
    GUIUtil::LabelOutOfFocusEventFilter filter;
    qApp->installEventFilter(&filter);
    QLabel label("some selectable text");
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    struct Row {
        Qt::FocusReason reason;
        bool keeps_selection;
    };
    // A popup, such as the label's own context menu, must leave the selection in place, or there
    // would be nothing left for its copy action. The other reasons mean that the user has gone
    // elsewhere.
    for (const Row& r : std::vector<Row>{{Qt::PopupFocusReason, true},
                                         {Qt::TabFocusReason, false},
                                         {Qt::MouseFocusReason, false},
                                         {Qt::ActiveWindowFocusReason, false}}) {
        SCOPED_TRACE(r.reason);
        // Selected afresh in each round, because the round before may have cleared it.
        label.setSelection(0, 4);
        ASSERT_TRUE(label.hasSelectedText());
        // The event is built by hand and sent straight to the label, so the reason is exactly the
        // one in the row, and neither a shown window nor real keyboard focus is needed.
        QFocusEvent focus_out(QEvent::FocusOut, r.reason);
        QApplication::sendEvent(&label, &focus_out);
        EXPECT_EQ(label.hasSelectedText(), r.keeps_selection);
        // The interaction flags are put back.
        EXPECT_EQ(label.textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    qApp->removeEventFilter(&filter);
}

/** A three-column table view whose header is exactly 500 pixels wide. */
class QtColumnFixer : public ::testing::Test
{
protected:
    // Builds the table so that the header's width equals the view's, then sets sections of 100,
    // 100 and 250, which leave 50 pixels free. The checks are EXPECT ones because gtest's fatal
    // assertions cannot be used in a constructor.
    QtColumnFixer() : model(3, 3)
    {
        model.setHorizontalHeaderLabels({"Date", "Label", "Address"});
        for (int r = 0; r < 3; ++r) {
            model.setData(model.index(r, 0), QString("0%1:00").arg(r + 1));
            model.setData(model.index(r, 1), QString("payment %1").arg(r + 1));
            model.setData(model.index(r, 2), QString("rvn1qqqsyqcyq5rqwzqfpg9%1").arg(r));
        }
        table.setModel(&model);
        // The frame, the row header and the scroll bars would each take pixels from the 500 that
        // the tests calculate with.
        table.setFrameShape(QFrame::NoFrame);
        table.verticalHeader()->hide();
        table.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        table.resize(500, 200);
        // The header gets its final geometry from the layout of the shown view, so its width is
        // checked after this.
        table.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&table));
        EXPECT_EQ(table.horizontalHeader()->width(), 500);
        // Low enough not to interfere with the widths set here; the fixer puts its own minimum in
        // place later.
        table.horizontalHeader()->setMinimumSectionSize(10);
        // A stretched last section would fill the free space by itself and hide what the fixer
        // does.
        table.horizontalHeader()->setStretchLastSection(false);
        for (int c = 0; c < 3; ++c) table.horizontalHeader()->setSectionResizeMode(c, QHeaderView::Interactive);
        Sections(100, 100, 250);
    }

    // Sets the widths from left to right. With a connected fixer each call would make it move the
    // other columns, so this is meant for use before one is connected.
    void Sections(int a, int b, int c)
    {
        table.horizontalHeader()->resizeSection(0, a);
        table.horizontalHeader()->resizeSection(1, b);
        table.horizontalHeader()->resizeSection(2, c);
    }
    int Section(int c) const { return table.horizontalHeader()->sectionSize(c); }

    // Declared before the view, so it is destroyed after it and the view does not outlive its
    // model.
    QStandardItemModel model;
    QTableView table;
};

TEST_F(QtColumnFixer, FitGivesAColumnTheWidthTheOthersLeave)
{
    struct Row {
        int a, b, c;
        int column;
        int expected;
    };
    // In the last row the others already take 600 of the 500 pixels. The difference is -100, so
    // the minimum of 50 applies and the columns together are wider than the view.
    const std::vector<Row> rows{
        {100, 100, 250, 2, 300}, // 500 - (100 + 100)
        {100, 100, 250, 0, 150}, // 500 - (100 + 250)
        {300, 300, 100, 2, 50},  // never below the last column's minimum
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.column) + " of " + std::to_string(r.a) + "," + std::to_string(r.b) + "," + std::to_string(r.c));
        // 50 is the least width the fixer gives the last columns, and 30 becomes the header's
        // minimum for a section.
        Sections(r.a, r.b, r.c);
        // A new fixer is not yet connected to the header: setting the sections above did not reach it.
        GUIUtil::TableViewLastColumnResizingFixer fixer(&table, 50, 30, nullptr);
        // Set by the constructor, before any column is fitted, in place of the 10 from the
        // fixture.
        EXPECT_EQ(table.horizontalHeader()->minimumSectionSize(), 30);
        EXPECT_EQ(table.horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
        EXPECT_EQ(table.horizontalHeader()->sectionResizeMode(2), QHeaderView::Interactive);
        fixer.fitColumnWidth(r.column);
        EXPECT_EQ(Section(r.column), r.expected);
        // One picture is enough: the row in which the three columns fill the view exactly.
        if (r.column == 2 && r.expected == 300) {
            EXPECT_FALSE(qt_test::SaveScreenshot(&table, "column_fixer_last_column_fills").isEmpty());
        }
    }
}

// Follows one connected fixer through three changes in a row. Each step starts from the widths the
// step before left, so their order matters.
TEST_F(QtColumnFixer, UserResizesKeepTheTableWidth)
{
    // The table is its parent, but the fixer is a local and is destroyed first, which takes it off
    // the table's list of children.
    GUIUtil::TableViewLastColumnResizingFixer fixer(&table, 50, 30, &table);
    fixer.fitColumnWidth(2); // connects the header; sections 100, 100, 300
    ASSERT_EQ(Section(2), 300);

    // Column 0 widened to 480: the last column and then the second-to-last
    // shrink to the minimum, and column 0 is cut back to the 400 they leave.
    table.horizontalHeader()->resizeSection(0, 480);
    // 500 - 50 - 50: what remains once both columns to the right are at their minimum.
    EXPECT_EQ(Section(0), 400);
    EXPECT_EQ(Section(1), 50);
    EXPECT_EQ(Section(2), 50);

    // Column 1 narrowed to 30: the last column takes the width.
    table.horizontalHeader()->resizeSection(1, 30);
    EXPECT_EQ(Section(0), 400);
    // The user may go below 50 here, down to the header's minimum of 30; the 50 applies when the
    // fixer does the shrinking. The last column then gets 500 - 400 - 30 = 70.
    EXPECT_EQ(Section(1), 30);
    EXPECT_EQ(Section(2), 70);

    // A wider view: the header's new geometry goes to the second-to-last column.
    table.resize(600, 200);
    // The sum is awaited because the new width reaches the columns through events. With column 0
    // still at 400 and the last at 70, column 1 grows from 30 to 130.
    EXPECT_TRUE(qt_test::WaitFor([&] { return Section(0) + Section(1) + Section(2) == 600; }));
    EXPECT_EQ(Section(2), 70);
}

TEST(QtGuiWidgets, ClickableWidgetsReportTheReleasePoint)
{
    GUIUtil::ClickableLabel label("click me");
    GUIUtil::ClickableProgressBar bar;
    // The two classes have just QWidget in common here, so the loop goes through that type.
    for (QWidget* widget : {static_cast<QWidget*>(&label), static_cast<QWidget*>(&bar)}) {
        widget->resize(120, 30);
        // The signal is looked up by its text at run time, since QWidget does not declare it and a
        // member pointer would need the concrete class.
        QSignalSpy spy(widget, SIGNAL(clicked(QPoint)));
        QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, QPoint(7, 9));
        // Pressing the button reports nothing yet; the click counts on release.
        EXPECT_EQ(spy.count(), 0);
        // Released at another point than pressed, so a signal carrying the press position would
        // not pass.
        QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, QPoint(11, 13));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toPoint(), QPoint(11, 13));
    }
}

TEST(QtGuiWidgets, ItemDelegateReportsEscapeWithoutConsumingIt)
{
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), QString("cell"));
    QTableView view;
    view.setModel(&model);
    GUIUtil::ItemDelegate delegate(&view);
    view.setItemDelegate(&delegate);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Counts Escape presses in the editor; other keys must leave it at 0.
    QSignalSpy spy(&delegate, &GUIUtil::ItemDelegate::keyEscapePressed);

    view.edit(model.index(0, 0));
    // The view creates its editor as a descendant of itself, and this view has no other line edit.
    QLineEdit* editor = view.findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    // Makes the editor's text differ from the model's, so the unchanged cell at the end proves
    // that the edit was dropped and not saved.
    QTest::keyClick(editor, Qt::Key_A);
    EXPECT_EQ(spy.count(), 0);
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(spy.count(), 1);
    // The base delegate still handles the key: the edit is abandoned.
    EXPECT_TRUE(qt_test::WaitFor([&] { return view.findChild<QLineEdit*>() == nullptr || !editor->isVisible(); }));
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), QString("cell"));
}

TEST(QtGuiWidgets, WindowHelpers)
{
    GUIUtil::showAndActivate(nullptr); // nothing to do

    QWidget window;
    window.resize(200, 100);
    GUIUtil::showAndActivate(&window);
    EXPECT_TRUE(window.isVisible());
    // Minimised, the window still counts as shown, so the helper has to restore it as well as
    // raise it.
    window.showMinimized();
    GUIUtil::showAndActivate(&window);
    EXPECT_FALSE(window.isMinimized());

    // Ctrl+W closes the window that owns the shortcut.
    QWidget dialog;
    auto* edit = new QLineEdit(&dialog);
    // A layout made with a widget as its parent installs itself there, which is why layout()
    // returns it on the next line. The dialog owns both the layout and the edit.
    new QVBoxLayout(&dialog);
    dialog.layout()->addWidget(edit);
    GUIUtil::addCloseKeyShortcut(&dialog);
    dialog.show();
    // A window shortcut works while its window is active, so the key must not be sent before
    // activation has happened.
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    edit->setFocus();
    // Sent to the child and not to the dialog, as when a user is typing in a field.
    QTest::keyClick(edit, Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(dialog.isVisible());
}

/** Each window shown lands wholly on the screen's available area, frame included, as far as its least size allows. */
TEST(QtGuiWidgets, ShownWindowsAreFittedOntoTheScreen)
{
    // Leaves out task bars and similar reserved strips, which is why the tests measure from its
    // corner and not from 0, 0.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint corner = area.topLeft();
    // QRect::bottomRight lies on the last pixel inside, at left + width - 1, so one is added to
    // get the edge itself.
    const QPoint far_corner = area.bottomRight() + QPoint(1, 1);
    const QSize size(300, 200);
    const QSize large = area.size() + QSize(200, 100);
    struct Case {
        const char* what;
        Qt::WindowFlags flags;
        QPoint at; // of the frame
        QSize size;
        QSize minimum;
        // The frame expected, given the frame's margins (width and height together).
        std::function<QRect(const QSize&)> expected;
    };
    // Too far right or down, the frame is pushed back until its edges touch the area's. Larger
    // than the area, it shrinks to the area, margins included. If its minimum forbids that, it
    // keeps its size, starts at the top left corner and sticks out to the right and below. A
    // frameless window keeps even a position outside the screen.
    const std::vector<Case> cases{
        {"on the screen", Qt::Window, corner + QPoint(10, 20), size, {},
         [&](const QSize& m) { return QRect(corner + QPoint(10, 20), size + m); }},
        {"beyond the bottom right", Qt::Window, far_corner - QPoint(100, 50), size, {},
         [&](const QSize& m) { return QRect(far_corner - QPoint(size.width() + m.width(), size.height() + m.height()), size + m); }},
        {"above and left of the screen", Qt::Dialog, corner - QPoint(50, 70), size, {},
         [&](const QSize& m) { return QRect(corner, size + m); }},
        {"larger than the screen", Qt::Window, corner + QPoint(30, 30), large, {},
         [&](const QSize&) { return area; }},
        {"with a least size larger than the screen", Qt::Window, corner + QPoint(30, 30), large, large,
         [&](const QSize& m) { return QRect(corner, large + m); }},
        {"frameless: left alone", Qt::Window | Qt::FramelessWindowHint, corner - QPoint(50, 70), size, {},
         [&](const QSize&) { return QRect(corner - QPoint(50, 70), size); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window(nullptr, c.flags);
        // A default QSize is invalid, at -1 by -1, so the empty braces in the table mean no
        // minimum.
        if (c.minimum.isValid()) window.setMinimumSize(c.minimum);
        window.resize(c.size);
        window.move(c.at);
        // Showing the window is what gets it fitted; the position was asked for before, and no
        // helper has been called up to here.
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Left and right together, and top and bottom together; zero for a frameless window.
        const QSize margins = window.frameGeometry().size() - window.size();
        EXPECT_EQ(window.frameGeometry(), c.expected(margins));
        // Called again on a window in place, nothing changes.
        GUIUtil::fitFrameOnScreen(&window);
        EXPECT_EQ(window.frameGeometry(), c.expected(margins));
    }

    // Moved once shown: partly off the side it stays; with its title bar above the screen it comes back.
    {
        QWidget window;
        window.resize(size);
        window.move(corner + QPoint(10, 20));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // 100 pixels from the right edge, a window 300 wide hangs over by at least 200. With 300
        // pixels to the bottom, its height of 200 and a usual title bar still fit, so just the
        // side is put to the test.
        const QPoint aside = far_corner - QPoint(100, 300);
        window.move(aside);
        // Gives a correction the chance to happen before the next line checks that there was none.
        QApplication::processEvents();
        EXPECT_EQ(window.frameGeometry().topLeft(), aside);
        // 30 pixels above the area, where the title bar could not be reached with the mouse.
        window.move(corner + QPoint(40, -30));
        EXPECT_TRUE(qt_test::WaitFor([&] { return window.frameGeometry().top() == area.top(); }));
        // The correction moves the window down and leaves its horizontal position as it was.
        EXPECT_EQ(window.frameGeometry().left(), corner.x() + 40);
        // Grown beyond the screen's bottom: shrunk and moved back onto it.
        window.move(corner + QPoint(40, 100));
        QApplication::processEvents();
        // As tall as the whole area but starting 100 pixels down, so it sticks out by those 100
        // and the frame.
        window.resize(size.width(), area.height());
        EXPECT_TRUE(qt_test::WaitFor([&] { return area.contains(window.frameGeometry()); }));
    }

    QWidget centred;
    centred.resize(240, 120);
    // Called before the window is shown, when its frame has not been measured yet.
    GUIUtil::centreOnScreen(&centred);
    centred.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&centred));
    // Odd sizes have no exact middle pixel, so one pixel of difference, summed over both axes, is
    // allowed.
    EXPECT_LE((centred.frameGeometry().center() - area.center()).manhattanLength(), 1);
}

// A dialog opens centred over the window it belongs to, wholly on the screen,
// wherever it was placed before (the screen's corner, say); a box whose parent
// is a page inside the window too.
TEST(QtGuiWidgets, DialogsOpenCentredOverTheirWindow)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize owner_size(500, 360);
    struct Case {
        const char* what;
        QPoint owner_at; //!< of the owner's frame, from the area's top left
        bool clamped;    //!< the centred dialog would leave the screen
    };
    // Without frames, the second owner's centre is at 255, 185, so a 300 by 160 dialog starts at
    // 105, 105 and fits. The third owner's centre lies 250 - 120 = 130 pixels beyond the right
    // edge and 180 - 90 = 90 below the bottom, so the dialog has to be held back at the corner.
    const std::vector<Case> cases{
        {"owner in the middle", QPoint((area.width() - owner_size.width()) / 2, (area.height() - owner_size.height()) / 2), false},
        {"owner near the top left", QPoint(5, 5), false},
        {"owner mostly beyond the bottom right", QPoint(area.width() - 120, area.height() - 90), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget owner;
        // A plain child that is no window itself: a dialog with this parent has to be centred over
        // the window around it.
        auto* page = new QWidget(&owner);
        page->setGeometry(0, 0, owner_size.width(), owner_size.height());
        owner.resize(owner_size);
        owner.move(area.topLeft());
        owner.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        // Moved once shown: a window moved partly off the screen's side stays there.
        owner.move(area.topLeft() + c.owner_at);
        QApplication::processEvents();
        // Read after the move has been processed, as the dialogs are measured against this place.
        const QRect owner_frame = GUIUtil::frameOf(&owner);
        for (const bool from_page : {false, true}) {
            SCOPED_TRACE(from_page ? "parent: a page" : "parent: the window");
            QDialog dialog(from_page ? page : &owner);
            dialog.resize(300, 160);
            // Puts the dialog in the corner first, so it passes only if opening it really moves
            // it.
            dialog.move(area.topLeft());
            dialog.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            EXPECT_TRUE(qt_test::WaitFor([&] {
                const QRect frame = GUIUtil::frameOf(&dialog);
                if (!area.contains(frame)) return false;
                // At the corner, its right and bottom edges lie on the area's, and its centre no
                // longer says anything about the owner.
                if (c.clamped) return frame.right() == area.right() && frame.bottom() == area.bottom();
                // Two pixels cover the rounding of both centres, one for each axis.
                return (frame.center() - owner_frame.center()).manhattanLength() <= 2;
            })) << "dialog at " << GUIUtil::frameOf(&dialog).x() << "," << GUIUtil::frameOf(&dialog).y()
                << ", owner at " << owner_frame.x() << "," << owner_frame.y();
            dialog.hide();
        }
    }
}

/** The four kinds of message box, and the icon picture each shows. */
std::vector<std::pair<QMessageBox::Icon, QPixmap>> MessageBoxIcons()
{
    std::vector<std::pair<QMessageBox::Icon, QPixmap>> shown;
    for (const QMessageBox::Icon icon :
         {QMessageBox::Information, QMessageBox::Warning, QMessageBox::Critical, QMessageBox::Question}) {
        QWidget parent;
        parent.show();
        // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&parent));
        QMessageBox box(icon, "Vorn Core", "A message", QMessageBox::Ok, &parent);
        box.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        // The pixmap is stored by value and shares its data, so it stays usable after the box is
        // destroyed at the end of the round.
        shown.emplace_back(icon, box.iconPixmap());
    }
    return shown;
}

TEST(QtGuiWidgets, MessageBoxIconsAreTheGuisOwn)
{
    const int side = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    // The cache keys tell the pictures apart: two kinds of box sharing one pixmap would leave
    // fewer than four entries.
    QSet<qint64> distinct;
    for (const auto& entry : MessageBoxIcons()) {
        // A plain variable, since the lambda below captures it and structured bindings cannot be
        // captured before C++20.
        const auto icon = entry.first;
        const auto& picture = entry.second;
        SCOPED_TRACE(icon);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), QSize(side, side));
        distinct.insert(picture.cacheKey());
        // Compared as images, pixel by pixel, because QPixmap has no comparison of its own. The
        // reference is drawn from the resource at the same side length.
        EXPECT_EQ(picture.toImage(), QIcon(QString(":/icons/message_") + [&] {
                                              switch (icon) {
                                              case QMessageBox::Warning: return "warning";
                                              case QMessageBox::Critical: return "critical";
                                              case QMessageBox::Question: return "question";
                                              default: return "information";
                                              }
                                          }())
                                          .pixmap(side, side)
                                          .toImage());
    }
    EXPECT_EQ(distinct.size(), 4);
}

// Run at a device pixel ratio of 2 (QT_SCALE_FACTOR=2): each message box's
// icon is drawn at twice its size in pixels, not scaled up from a bitmap.
TEST(QtHiDpiMessageBox, IconsAtPixelRatio2)
{
    // The ratio is fixed when the application starts and cannot be set from here, so a run without
    // it stops at once instead of failing further down.
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0);
    const int side = QApplication::style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    for (const auto& entry : MessageBoxIcons()) {
        const auto icon = entry.first;
        const auto& picture = entry.second;
        SCOPED_TRACE(icon);
        EXPECT_EQ(picture.devicePixelRatio(), 2.0);
        // QPixmap::size counts device pixels while the style's metric is in logical ones: a side
        // of 32 would need a picture of 64 by 64.
        EXPECT_EQ(picture.size(), QSize(side, side) * 2);
    }
}

TEST(QtGuiWidgets, ConnectionTypeDependsOnTheCallingThread)
{
    // The test runs on the GUI thread, where a blocking queued call would wait for itself for
    // ever, so the direct kind is needed.
    EXPECT_EQ(GUIUtil::guiThreadConnectionType(), Qt::DirectConnection);
    // The launch policy forces a new thread; a deferred call would run on this one inside get()
    // and give the direct type again.
    const Qt::ConnectionType other = std::async(std::launch::async, [] { return GUIUtil::guiThreadConnectionType(); }).get();
    EXPECT_EQ(other, Qt::BlockingQueuedConnection);
}

TEST(QtGuiWidgets, PopupMenuShowsOnWindowingPlatforms)
{
    // The minimal platform has a test of its own below, as no menu opens there.
    ASSERT_NE(QGuiApplication::platformName(), QString("minimal"));
    QMenu menu;
    menu.addAction("first");
    QAction* second = menu.addAction("second");
    // The second action is passed, since the first would lie at the point by default and prove
    // nothing.
    GUIUtil::showPopupMenu(&menu, QPoint(300, 300), second);
    EXPECT_TRUE(qt_test::WaitFor([&] { return menu.isVisible(); }));
    // The given action is put under the point.
    EXPECT_TRUE(menu.actionGeometry(second).contains(menu.mapFromGlobal(QPoint(300, 300))));
    menu.close();
}

TEST(QtMinimalPlatform, PopupMenuShowsNothing)
{
    // The platform is chosen at program start, so this test needs a run of its own and stops under
    // any other platform.
    ASSERT_EQ(QGuiApplication::platformName(), QString("minimal"));
    QMenu menu;
    menu.addAction("first");
    GUIUtil::showPopupMenu(&menu, QPoint(50, 50));
    // A menu that opened late, through a queued event, would be visible after this.
    QCoreApplication::processEvents();
    EXPECT_FALSE(menu.isVisible());
}

/** A two-column view with three rows, selecting whole rows. */
class QtItemSelection : public ::testing::Test
{
protected:
    // Row 1 gets an empty label but still has an address and a tool tip, so a test can tell an
    // empty cell from a missing row.
    QtItemSelection() : model(3, 2)
    {
        for (int r = 0; r < 3; ++r) {
            model.setData(model.index(r, 0), QString("addr%1").arg(r));
            model.setData(model.index(r, 1), r == 1 ? QString() : QString("label%1").arg(r));
            // Stored under a separate role, so it does not replace the label written to the same
            // cell just before.
            model.setData(model.index(r, 1), QString("tip%1").arg(r), Qt::ToolTipRole);
        }
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::MultiSelection);
    }
    // Adds the row to what is already selected. The index names column 0, and the Rows flag
    // extends it to the whole row.
    void Select(int row) { view.selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows); }

    // Comes before the view, so that it is destroyed after it.
    QStandardItemModel model;
    QTableView view;
};

TEST_F(QtItemSelection, HelpersReadTheFirstSelectedRow)
{
    // The clipboard is shared by the whole application, so a known text is put there first to make
    // a missing write visible.
    QApplication::clipboard()->setText("before");
    EXPECT_TRUE(GUIUtil::selectedRowIndexes(&view, 0).isEmpty());
    EXPECT_FALSE(GUIUtil::selectionHasData(&view, 0));
    GUIUtil::copySelectedCell(&view, 0);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("before")); // nothing selected: unchanged

    // Selected from the bottom up on purpose: the first selected row is then not the topmost one.
    Select(2);
    Select(0);
    const QList<QModelIndex> rows = GUIUtil::selectedRowIndexes(&view, 1);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).row(), 2); // in the selection model's order
    EXPECT_EQ(rows.at(0).column(), 1);
    // Two rows are selected and one cell is copied, that of the first index in the list: row 2,
    // hence "addr2".
    GUIUtil::copySelectedCell(&view, 0);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("addr2"));
    // The same cell's label is "label2"; asking for another role copies the tool tip instead.
    GUIUtil::copySelectedCell(&view, 1, Qt::ToolTipRole);
    EXPECT_EQ(QApplication::clipboard()->text(), QString("tip2"));
    EXPECT_TRUE(GUIUtil::selectionHasData(&view, 1));

    view.clearSelection();
    Select(1);
    // An index is selected, yet an empty string counts as no data. The same row has its address in
    // column 0, so the next check succeeds.
    EXPECT_FALSE(GUIUtil::selectionHasData(&view, 1)); // the row's label is empty
    EXPECT_TRUE(GUIUtil::selectionHasData(&view, 0));

    // No view, or a view without a model, is no selection.
    QTableView empty;
    EXPECT_TRUE(GUIUtil::selectedRowIndexes(nullptr, 0).isEmpty());
    EXPECT_TRUE(GUIUtil::selectedRowIndexes(&empty, 0).isEmpty());
    EXPECT_FALSE(GUIUtil::selectionHasData(nullptr, 0));
    GUIUtil::copySelectedCell(nullptr, 0);
    // Still the text of the last successful copy: the call without a view did not clear it.
    EXPECT_EQ(QApplication::clipboard()->text(), QString("tip2"));
}

} // namespace
