// The open-URI dialog: it closes with OK only for a payment URI the codec
// accepts, and hands the text on unchanged.
#include <qt/openuridialog.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/test/util.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

/** An open dialog with its field and buttons. */
class QtOpenUriDialog : public ::testing::Test
{
public:
    // open() shows the dialog and returns, unlike exec(), so the test body can drive it. The
    // window has to be active before its field can take the keyboard focus.
    QtOpenUriDialog() : dialog(nullptr)
    {
        edit = dialog.findChild<QValidatedLineEdit*>("uriEdit");
        buttons = dialog.findChild<QDialogButtonBox*>("buttonBox");
        dialog.open();
        QApplication::setActiveWindow(&dialog);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    // Waits for the focus, empties the field and sends the text key by key, so the field's
    // reactions to real typing run too. Empty text sends no key and just leaves the field empty.
    void Type(const QString& text)
    {
        edit->setFocus();
        EXPECT_TRUE(qt_test::WaitFor([&] { return edit->hasFocus(); }));
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void ClickOk() { QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton); }
    bool ShowsInvalid() const { return edit->styleSheet() == QString("background:#FF8080"); }

    OpenURIDialog dialog;
    QValidatedLineEdit* edit{nullptr};
    QDialogButtonBox* buttons{nullptr};
};

TEST_F(QtOpenUriDialog, FormAsDescribed)
{
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QString("Open vorn URI"));
    EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), QString("URI:"));
    EXPECT_EQ(edit->placeholderText(), QString("vorn:"));
    EXPECT_EQ(dialog.size(), QSize(564, 109));
    EXPECT_NE(buttons->button(QDialogButtonBox::Ok), nullptr);
    EXPECT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
}

TEST_F(QtOpenUriDialog, AcceptedTextPassesUnchanged)
{
    // The %20 is the point of this URI: it must come back still escaped, not as a space.
    const QString uri("vorn:rvn1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnvdhw?amount=1&label=A%20B");
    Type(uri);
    edit->home(false); // the start of the URI in view
    EXPECT_FALSE(qt_test::SaveScreenshot(&dialog, "open_uri_dialog_accepted").isEmpty());
    // Counts how often the dialog finishes. One count after OK means that it closed exactly once.
    QSignalSpy finished(&dialog, &QDialog::finished);
    ClickOk();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.enteredUri(), uri);
    EXPECT_FALSE(ShowsInvalid());
}

TEST_F(QtOpenUriDialog, RefusedTextKeepsTheDialogOpenAndRed)
{
    QSignalSpy finished(&dialog, &QDialog::finished);
    // One text for each ground of refusal: a required parameter that is unknown, no text, another
    // scheme, and an amount with nine decimals. The dialog stays open in between, so the same spy
    // must still count 0 after the last one.
    for (const char* text : {"vorn:A?req-unknown=1", "", "other:A", "vorn:A?amount=1.123456789"}) {
        SCOPED_TRACE(text);
        Type(QString(text));
        ClickOk();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(finished.count(), 0);
        EXPECT_TRUE(ShowsInvalid());
        if (std::string(text) == "vorn:A?req-unknown=1") {
            EXPECT_FALSE(qt_test::SaveScreenshot(&dialog, "open_uri_dialog_refused").isEmpty());
        }
    }
    // Typing clears the mark; a good URI then closes the dialog.
    Type(QString("vorn:A?amount=1"));
    // Checked before OK is clicked, so it is the typing that removed the red background, not the
    // successful close.
    EXPECT_FALSE(ShowsInvalid());
    ClickOk();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.enteredUri(), QString("vorn:A?amount=1"));
}

TEST_F(QtOpenUriDialog, CancelEscapeAndCtrlWReject)
{
    // Each action receives the fixture as an argument, so the table needs no capture and the same
    // dialog serves all rows.
    struct Row {
        const char* name;
        std::function<void(QtOpenUriDialog&)> act;
    };
    const std::vector<Row> rows{
        {"cancel", [](QtOpenUriDialog& t) { QTest::mouseClick(t.buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton); }},
        {"escape", [](QtOpenUriDialog& t) { QTest::keyClick(t.edit, Qt::Key_Escape); }},
        {"ctrl+w", [](QtOpenUriDialog& t) { QTest::keyClick(t.edit, Qt::Key_W, Qt::ControlModifier); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The previous row closed the dialog, so it is opened again. A valid URI is typed before
        // the action: if a key or button accepted by mistake, the result would be Accepted instead
        // of being held back by the URI check.
        dialog.open();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        Type(QString("vorn:A?amount=1"));
        r.act(*this);
        EXPECT_TRUE(qt_test::WaitFor([&] { return !dialog.isVisible(); }));
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
}

} // namespace
