// The send confirmation box: the Yes button counts down its seconds while
// disabled, Enter cancels at once, the box's own Yes text is kept when no
// caption is given, and a long address wraps instead of widening the box.
#include <qt/sendconfirmationdialog.h>
#include <qt/test/util.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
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

TEST(QtSendConfirm, LongAddressesWrapAndKeepEveryCharacter)
{
    // An MWEB address: one run of 117 characters without a blank.
    const QString mweb = "tmweb1qq" + QString("x7sd9fk2l0w3ma8zq5rtnv6pgh4ycje").repeated(3) + "qwe0u2vlkz9";
    const QString bech32("rvn1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080");
    const QString question = "Are you sure you want to send?<br /><span style='font-size:10pt;'>Please, review.</span>"
                             "<br />1.00000000 VN to 'R&amp;D' (" + mweb + ")<br />2.00000000 VN to " + bech32;
    const QString informative = "From " + mweb;
    SendConfirmationDialog box("Confirm send coins", question, informative, "", 0, "Send");
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));

    // Only zero-width spaces were added, none inside tags, entities or the shorter address.
    const QChar break_point(0x200B);
    EXPECT_EQ(box.text().remove(break_point), question);
    EXPECT_EQ(box.informativeText().remove(break_point), informative);
    EXPECT_TRUE(box.text().contains("<span style='font-size:10pt;'>"));
    EXPECT_TRUE(box.text().contains("'R&amp;D'"));
    EXPECT_TRUE(box.text().contains(" to " + bech32));
    EXPECT_GT(box.text().count(break_point), 3) << "the MWEB address is broken into pieces";

    // The box stays narrow enough for a 1024 pixel screen and its labels show all their text.
    EXPECT_LE(box.frameGeometry().width(), 1024);
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        EXPECT_LE(label->minimumSizeHint().width(), label->width()) << label->text().toStdString();
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
    }
    qt_test::SaveScreenshot(&box, "sendconfirm_long_address");
}

} // namespace
