// The send confirmation box: the Yes button counts down its seconds while
// disabled, Enter cancels at once, and the box's own Yes text is kept when no
// caption is given.
#include <qt/sendconfirmationdialog.h>
#include <qt/test/util.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

/** One caption the Yes button showed, with whether it was enabled. */
using Caption = std::pair<QString, bool>;

/**
 * Runs the box modally while a watcher polls it: records every new Yes
 * caption, and calls act (once per poll) until it answers true.
 */
int RunWatched(SendConfirmationDialog& box, std::vector<Caption>& seen, const std::function<bool()>& act)
{
    QTimer watcher;
    watcher.setInterval(10);
    bool done{false};
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != &box) return;
        QAbstractButton* yes = box.button(QMessageBox::Yes);
        if (seen.empty() || seen.back().first != yes->text()) seen.emplace_back(yes->text(), yes->isEnabled());
        if (!done && act()) done = true;
    });
    watcher.start();
    return box.exec();
}

TEST(QtSendConfirm, YesCountsDownThenEnables)
{
    SendConfirmationDialog box("Confirm send coins", "Are you sure you want to send?", "Informative", "Details", 3,
                               "Send");
    QTimer* timer = box.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(box.icon(), QMessageBox::Question);
    EXPECT_EQ(static_cast<QAbstractButton*>(box.defaultButton()), box.button(QMessageBox::Cancel));
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString("Send (3)"));
    EXPECT_FALSE(box.button(QMessageBox::Yes)->isEnabled());

    bool shot{false};
    std::vector<Caption> seen;
    const int result = RunWatched(box, seen, [&] {
        if (!shot) {
            qt_test::SaveScreenshot(&box, "sendconfirm_counting");
            shot = true;
        }
        QAbstractButton* yes = box.button(QMessageBox::Yes);
        if (!yes->isEnabled()) return false;
        EXPECT_FALSE(timer->isActive());
        yes->click();
        return true;
    });
    EXPECT_EQ(result, QMessageBox::Yes);
    const std::vector<Caption> expected{
        {"Send (3)", false}, {"Send (2)", false}, {"Send (1)", false}, {"Send", true}};
    EXPECT_EQ(seen, expected);
}

TEST(QtSendConfirm, EnterCancelsAtOnce)
{
    SendConfirmationDialog box("Confirm", "Send?", "", "", 3, "Create Unsigned");
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString("Create Unsigned (3)"));
    std::vector<Caption> seen;
    const int result = RunWatched(box, seen, [&] {
        QTest::keyClick(&box, Qt::Key_Return);
        return true;
    });
    EXPECT_EQ(result, QMessageBox::Cancel);
}

TEST(QtSendConfirm, NoDelayIsReadyAtOnceAndTheFirstTickStopsTheTimer)
{
    SendConfirmationDialog box("Confirm", "Send?", "", "", 0, "Send");
    EXPECT_TRUE(box.button(QMessageBox::Yes)->isEnabled());
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QString("Send"));
    QTimer* timer = box.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    std::vector<Caption> seen;
    bool started{false};
    const int result = RunWatched(box, seen, [&] {
        if (timer->isActive()) {
            started = true;
            return false;
        }
        box.button(QMessageBox::Yes)->click();
        return true;
    });
    EXPECT_TRUE(started);
    EXPECT_EQ(result, QMessageBox::Yes);
    EXPECT_EQ(seen, (std::vector<Caption>{{"Send", true}}));
}

TEST(QtSendConfirm, EmptyCaptionKeepsTheBoxYesText)
{
    QMessageBox plain;
    plain.setStandardButtons(QMessageBox::Yes);
    const QString yes_text = plain.button(QMessageBox::Yes)->text();
    ASSERT_FALSE(yes_text.isEmpty());

    SendConfirmationDialog box("Confirm", "Send?", "", "", 2, "");
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), yes_text + " (2)");
}

} // namespace
