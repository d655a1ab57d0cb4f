// The transaction details dialog: the title and the description of a
// wallet row of the in-process regtest node, a row without a description,
// and the ways to close it.
#include <interfaces/wallet.h>
#include <qt/test/txwallets.h>
#include <qt/test/util.h>
#include <qt/test/walletpages.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

using pages_test::PageWallet;
using qt_test::RegtestNode;
using qt_test::WaitFor;

// These tests open a details dialog on a single model index and check what it shows and how it
// closes. The first test takes its row from a funded regtest wallet, so the title, the description
// and a screenshot come from a real payment. The second uses a one-item model with no transaction
// roles and closes a fresh dialog in three ways. The fixture activates MWEB on the shared node
// before each test, ahead of any wallet being made.
class QtTxDetails : public ::testing::Test
{
protected:
    void SetUp() override { RegtestNode::Get().ActivateMweb(); }
};

TEST_F(QtTxDetails, ShowsTheRowsDescriptionUnderItsId)
{
    PageWallet w("details_row");
    RegtestNode::Get().Fund(w.real());
    const uint256 payment = tx_test::Pay(w.real(), tx_test::NewAddress(w.real()), COIN);
    TransactionTableModel* model = w.model->historyTableModel();
    QModelIndex index;
    // The payment reaches the table through the event loop, so the lookup is repeated until a row
    // carries its id. Until then the index stays invalid and the wait goes on.
    ASSERT_TRUE(WaitFor([&] {
        const QModelIndexList hits = model->match(model->index(0, 0), TransactionTableModel::TxIdRole,
                                                  QString::fromStdString(payment.ToText()), 1, Qt::MatchExactly);
        if (!hits.empty()) index = hits[0];
        return index.isValid();
    }));

    TransactionDescDialog dialog(index);
    EXPECT_EQ(dialog.windowTitle(), "Details for " + QString::fromStdString(payment.ToText()));
    EXPECT_EQ(dialog.size(), QSize(620, 480));
    QTextEdit* text = dialog.findChild<QTextEdit*>("detailText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_EQ(text->toolTip(), "This pane shows a detailed description of the transaction");
    // The role holds HTML while the pane gives back plain text, so the expected text passes
    // through a document of its own to get the same conversion.
    QTextDocument expected;
    expected.setHtml(index.data(TransactionTableModel::DetailsHtmlRole).toString());
    // Without this check, two empty texts would compare equal below.
    EXPECT_FALSE(expected.toPlainText().isEmpty());
    EXPECT_EQ(text->toPlainText(), expected.toPlainText());
    EXPECT_TRUE(text->toPlainText().contains(QString::fromStdString(payment.ToText())));

    dialog.show();
    ASSERT_TRUE(WaitFor([&] { return dialog.isVisible(); }));
    EXPECT_FALSE(qt_test::SaveScreenshot(&dialog, "transaction_details").isEmpty());

    // A snapshot: later changes of the row do not reach it.
    const QString before = text->toPlainText();
    // The wallet must have the block before the confirmations are updated, and pending events must
    // run before the comparison. Otherwise the text could match merely because the row had not
    // changed yet.
    RegtestNode::Get().Mine(1);
    ASSERT_TRUE(tx_test::WaitForWallet(w.real()));
    model->updateConfirmations();
    QApplication::processEvents();
    EXPECT_EQ(text->toPlainText(), before);
}

TEST_F(QtTxDetails, RowWithoutDescriptionAndClosing)
{
    QStandardItemModel model(1, 1);
    // The item holds display text only. The other roles return an invalid variant, which reads as
    // an empty string, so the title ends right after "Details for " and the pane is empty.
    model.setItem(0, 0, new QStandardItem("bare"));
    struct Row {
        const char* how;
        std::function<void(TransactionDescDialog&)> close;
    };
    const std::vector<Row> rows{
        {"close button",
         [](TransactionDescDialog& d) {
             d.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Close)->click();
         }},
        {"Ctrl+W", [](TransactionDescDialog& d) { QTest::keyClick(&d, Qt::Key_W, Qt::ControlModifier); }},
        {"Escape", [](TransactionDescDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.how);
        TransactionDescDialog dialog(model.index(0, 0));
        EXPECT_EQ(dialog.windowTitle(), "Details for ");
        EXPECT_TRUE(dialog.findChild<QTextEdit*>("detailText")->toPlainText().isEmpty());
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // Shortcuts act only in the active window, so the key presses must wait for activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QSignalSpy finished(&dialog, &QDialog::finished);
        row.close(dialog);
        EXPECT_TRUE(WaitFor([&] { return !dialog.isVisible(); }));
        // For Ctrl+W only the hiding is checked. The other two ways must also emit finished
        // exactly once, with the rejected result.
        if (std::string(row.how) != "Ctrl+W") {
            ASSERT_EQ(finished.count(), 1);
            EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Rejected));
        }
    }
}

} // namespace
