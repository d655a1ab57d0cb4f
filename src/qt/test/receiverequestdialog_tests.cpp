// The payment request window: which lines an empty request hides, the title,
// the amount following the display unit while the URI keeps whole coins, and
// a request too long for a QR code.
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/qrimagewidget.h>
#include <qt/receiverequestdialog.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

using qt_test::RegtestNode;
using qt_test::WalletCase;

/** A window over a wallet of its own, with its labels. */
class QtRequestWindow : public ::testing::Test
{
public:
    // The address comes from the wallet that wc has just opened, and the window gets the same
    // wallet's model before a test presents a request.
    QtRequestWindow() : wc("request_window")
    {
        address = QString::fromStdString(RegtestNode::Get().NewAddress(wc.model->walletInterface()));
        window.attachWalletModel(wc.model.get());
    }
    // The name must be the object name of a QLabel in the window: findChild gives null for
    // anything else, and the tests use the result directly.
    QLabel* Label(const char* name) { return window.findChild<QLabel*>(name); }
    /** Shown as the window shows it: not hidden by the window. */
    bool Shown(const char* name) { return !Label(name)->isHidden(); }
    // Fills the window before showing it, then waits until the platform has exposed it, so that
    // sizes and elided texts read afterwards belong to a window that has been laid out.
    void Present(const SendCoinsRecipient& info)
    {
        window.presentRequest(info);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Declared ahead of window: members are destroyed in reverse order, so the window goes first,
    // while the wallet model it is attached to still exists.
    WalletCase wc;
    QString address;
    ReceiveRequestDialog window;
};

TEST_F(QtRequestWindow, EmptyRequestShowsOnlyUriAddressAndWallet)
{
    SendCoinsRecipient info;
    info.address = address;
    Present(info);
    const QString uri = GUIUtil::makePaymentUri(info);
    // With no label the title falls back to the address; the next test sets a label and finds that
    // in the title instead.
    EXPECT_EQ(window.windowTitle(), "Request payment to " + address);
    const QString shown = Label("uri_content")->text();
    EXPECT_TRUE(shown.startsWith("<a href=\"" + GUIUtil::escapeForHtml(uri) + "\">")) << shown.toStdString();
    // The label holds rich text, so a document renders it to plain text first. U+200B is a
    // zero-width space, where a line may break without a visible mark; with those taken out, what
    // remains must be the URI character for character.
    QTextDocument document;
    document.setHtml(shown);
    EXPECT_EQ(document.toPlainText().remove(QChar(0x200B)), uri);
    EXPECT_EQ(Label("address_content")->text().remove(QChar(0x200B)), address);
    for (const char* name : {"uri_tag", "uri_content", "address_tag", "address_content", "wallet_tag", "wallet_content"}) {
        EXPECT_TRUE(Shown(name)) << name;
    }
    // isHidden() tells whether the label itself was hidden, so tag and content are checked one by
    // one: a tag left without its content would fail here.
    for (const char* name : {"amount_tag", "amount_content", "label_tag", "label_content", "message_tag", "message_content"}) {
        EXPECT_FALSE(Shown(name)) << name;
    }
    // The name whole, or (wider than the fields' column beside the code on a small screen) elided and whole in
    // the tool tip.
    const QString name = QString::fromStdString(wc.name);
    const QLabel* wallet = Label("wallet_content");
    if (wallet->text() != name) {
        EXPECT_TRUE(wallet->text().contains(QChar(0x2026))) << wallet->text().toStdString();
        EXPECT_TRUE(wallet->toolTip().contains(name)) << wallet->toolTip().toStdString();
        // Reached only for an elided name, which must fit the width the label is allowed.
        EXPECT_LE(wallet->fontMetrics().horizontalAdvance(wallet->text()), wallet->maximumWidth());
    }
    EXPECT_TRUE(window.findChild<QPushButton*>("btnSaveAs")->isEnabled());
    EXPECT_FALSE(window.findChild<QRImageWidget*>("qr_code")->currentImage().isNull());
    qt_test::SaveScreenshot(&window, "requestwindow_empty");

    // The label's text may hold zero-width spaces, but the copied address must be free of them, so
    // the clipboard is compared without removing anything.
    QTest::mouseClick(window.findChild<QPushButton*>("btnCopyAddress"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), address);
}

TEST_F(QtRequestWindow, AmountFollowsTheDisplayUnitAndTheUriKeepsCoins)
{
    SendCoinsRecipient info;
    info.address = address;
    info.label = "Rent";
    // Amounts are in base units, 100000000 to the coin, so this is 1.5 coins.
    info.amount = 150000000;
    info.message = "March & April";
    Present(info);
    EXPECT_EQ(window.windowTitle(), QString("Request payment to Rent"));
    EXPECT_TRUE(Shown("amount_content"));
    EXPECT_EQ(Label("amount_content")->text(), QString("1.50000000 VN"));
    EXPECT_EQ(Label("label_content")->text(), QString("Rent"));
    // The ampersand must read as typed, not as an HTML entity.
    EXPECT_EQ(Label("message_content")->text(), QString("March & April"));
    qt_test::SaveScreenshot(&window, "requestwindow_full");

    // The request is not presented again: the window has to update the label by itself when the
    // unit changes. 1.5 coins become 1500 thousandths, with five decimals left instead of eight.
    wc.options.changeDisplayUnit(MarluneUnits::MilliCoin);
    EXPECT_EQ(Label("amount_content")->text(), MarluneUnits::formatAmountWithName(MarluneUnits::MilliCoin, 150000000));
    EXPECT_EQ(Label("amount_content")->text(), QString("1500.00000 mVN"));

    // Copied after the change to thousandths, so an amount written in the display unit would give
    // 1500.00000 here and fail.
    QTest::mouseClick(window.findChild<QPushButton*>("btnCopyURI"), Qt::LeftButton);
    const QString copied = QApplication::clipboard()->text();
    EXPECT_EQ(copied, GUIUtil::makePaymentUri(info));
    EXPECT_TRUE(copied.contains("amount=1.50000000")) << copied.toStdString();
}

TEST_F(QtRequestWindow, UriTooLongForACodeDisablesSaving)
{
    SendCoinsRecipient info;
    info.address = address;
    // Thirty times 15 characters make a message of 450, which passes the limit before the address
    // or any escaping is counted.
    for (int i = 0; i < 30; ++i) info.message += "a long message ";
    ASSERT_GT(GUIUtil::makePaymentUri(info).size(), 255);
    Present(info);
    auto* qr = window.findChild<QRImageWidget*>("qr_code");
    // Without an image the widget shows the reason as its text, and there is nothing to save. The
    // URI itself is still good, so copying it stays possible.
    EXPECT_TRUE(qr->currentImage().isNull());
    EXPECT_EQ(qr->text(), QString("Resulting URI too long, try to reduce the text for label / message."));
    EXPECT_FALSE(window.findChild<QPushButton*>("btnSaveAs")->isEnabled());
    EXPECT_TRUE(window.findChild<QPushButton*>("btnCopyURI")->isEnabled());
    EXPECT_EQ(Label("message_content")->text(), info.message);
    // The long URI wraps: the window stays narrower than a small screen.
    window.show();
    // Lets pending layout and resize events run before the width is measured.
    QApplication::processEvents();
    EXPECT_LT(window.width(), 1024);
    qt_test::SaveScreenshot(&window, "requestwindow_too_long");
}

} // namespace
