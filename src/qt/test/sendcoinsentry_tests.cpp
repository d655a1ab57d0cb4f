// The recipient entry of the send page over a wallet of the regtest node:
// field checks and their marks, the MWEB refusal before activation, pasted
// addresses, the peg modes, labels from the record and the address book.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/addressbookpage.h>
#include <qt/addresstablemodel.h>
#include <qt/amountfield.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/sendcoinsentry.h>
#include <qt/test/addresses.h>
#include <qt/test/sendpage.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using qt_test::RegtestNode;
using send_test::ModalAnswerer;

// Searches the widget's own style sheet and then those of its descendants at any depth, because a
// compound field such as the amount field has child widgets that may carry the mark instead. Case
// is ignored, so "#ff8080" counts as well. The widget must not be null.
bool Marked(const QWidget* widget)
{
    if (widget->styleSheet().contains("FF8080", Qt::CaseInsensitive)) return true;
    for (const QWidget* child : widget->findChildren<QWidget*>()) {
        if (child->styleSheet().contains("FF8080", Qt::CaseInsensitive)) return true;
    }
    return false;
}

class QtSendEntry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The entry gets its wallet model before the fields are looked up, so tests start from a
        // page ready to check and send. The fatal assertion at the end keeps a test body from
        // running with a missing field, which is why the tests use these pointers without checking
        // them.
        entry = std::make_unique<SendCoinsEntry>(style.get());
        entry->attachWalletModel(wallet.model.get());
        pay_to = entry->findChild<QValidatedLineEdit*>("payTo");
        label = entry->findChild<QLineEdit*>("addAsLabel");
        amount = entry->findChild<MarluneAmountField*>("payAmount");
        subtract_fee = entry->findChild<QCheckBox*>("checkboxSubtractFeeFromAmount");
        ASSERT_TRUE(pay_to && label && amount && subtract_fee);
    }

    std::unique_ptr<const PlatformStyle> style{PlatformStyle::forPlatform("other")};
    qt_test::WalletCase wallet{"entry"};
    // Declared after the style and the wallet, so it is destroyed before the two objects it was
    // given pointers to. The field pointers below belong to this entry and die with it.
    std::unique_ptr<SendCoinsEntry> entry;
    QValidatedLineEdit* pay_to{nullptr};
    QLineEdit* label{nullptr};
    MarluneAmountField* amount{nullptr};
    QCheckBox* subtract_fee{nullptr};
};

TEST_F(QtSendEntry, ChecksMarkEveryBadFieldAndOnlyThose)
{
    struct Case {
        const char* name;
        std::string address;
        std::optional<CAmount> amount; // none: the amount field stays empty
        bool accepted;
        bool address_marked;
        bool amount_marked;
    };
    const std::string valid = qt_test::RegtestBech32();
    const Case cases[] = {
        {"invalid address, empty amount", "not-an-address", std::nullopt, false, true, true},
        {"valid address, amount 0", valid, 0, false, false, true},
        {"valid address, dust amount", valid, 100, false, false, true},
        {"invalid address, good amount", "not-an-address", COIN, false, true, false},
        {"valid address and amount", valid, COIN, true, false, false},
    };
    // The first case spoils both fields and expects both marks, so a check that stopped at the
    // first bad field would fail here. The dust case shows that a positive amount is not enough:
    // 100 base units are refused, while one whole COIN passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Marks and amounts of the previous case must go first. The optional amount is written
        // only when present, so without this a case with an empty amount would inherit the old
        // number.
        entry->clear();
        pay_to->setText(QString::fromStdString(c.address));
        if (c.amount) amount->setAmountValue(*c.amount);
        // No box may open on these; one would block the case.
        ModalAnswerer unexpected([](QWidget* modal) {
            ADD_FAILURE() << "unexpected modal " << modal->metaObject()->className();
            modal->close();
            return true;
        });
        EXPECT_EQ(entry->checkFields(RegtestNode::Get().node()), c.accepted);
        EXPECT_EQ(Marked(pay_to), c.address_marked);
        EXPECT_EQ(Marked(amount), c.amount_marked);
    }
}

TEST_F(QtSendEntry, WithoutAWalletModelNothingPassesAndNothingIsMarked)
{
    // This entry never gets a model. The address is plainly bad, so a missing mark shows that the
    // refusal comes before the address is judged.
    SendCoinsEntry bare(style.get());
    auto* field = bare.findChild<QValidatedLineEdit*>("payTo");
    field->setText("not-an-address");
    EXPECT_FALSE(bare.checkFields(RegtestNode::Get().node()));
    EXPECT_FALSE(Marked(field));
}

TEST_F(QtSendEntry, MwebAddressBeforeActivationIsRefusedWithOneBox)
{
    // The node's chain is the process's: ctest runs each case in a process of its own.
    ASSERT_FALSE(RegtestNode::Get().node().mwebActiveAtTip()) << "needs a chain below MWEB activation";
    pay_to->setText(QString::fromStdString(qt_test::RegtestMweb()));
    amount->setAmountValue(COIN);
    QString informative;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // Another kind of modal is left unanswered, so the count below covers message boxes only.
        if (!box) return false;
        informative = box->informativeText();
        EXPECT_EQ(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::Ok));
        // The check is still waiting inside the box at this point; pressing OK ends that wait and
        // lets it return false.
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    EXPECT_FALSE(entry->checkFields(RegtestNode::Get().node()));
    // Exactly one box: the refusal is neither silent nor repeated. The mark then falls on the
    // address alone, since the amount of one COIN is good.
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(informative, "You cannot send to an MWEB address until after the feature has been activated.");
    EXPECT_TRUE(Marked(pay_to));
    EXPECT_FALSE(Marked(amount));
}

TEST_F(QtSendEntry, PastedAddressLosesItsWhiteSpace)
{
    const QString address = QString::fromStdString(qt_test::RegtestBech32());
    // The third text breaks the address after its tenth character with a blank and a line end, as
    // a wrapped mail would. Trimming the ends alone would therefore not pass; white space inside
    // has to go too.
    for (const QString& pasted : {"  " + address + " ", address + "\n", address.left(10) + " \r\n" + address.mid(10)}) {
        SCOPED_TRACE(pasted.toStdString());
        QApplication::clipboard()->setText(pasted, QClipboard::Clipboard);
        entry->findChild<QToolButton*>("pasteButton")->click();
        EXPECT_EQ(pay_to->text(), address);
    }
}

TEST_F(QtSendEntry, PegModesReportTheirKindAndSkipTheAddressCheck)
{
    const QString mweb = QString::fromStdString(qt_test::RegtestMweb());
    // The field now shows a prefix before the address, which is not an address when read as a
    // whole. That the check still passes without a mark shows it is skipped in this mode, and the
    // recipient must carry the bare address rather than the shown text.
    entry->showPegInAddress(mweb);
    amount->setAmountValue(COIN);
    EXPECT_EQ(pay_to->text(), "Peg-In: " + mweb);
    EXPECT_TRUE(pay_to->isReadOnly());
    EXPECT_TRUE(entry->checkFields(RegtestNode::Get().node()));
    EXPECT_FALSE(Marked(pay_to));
    SendCoinsRecipient peg_in = entry->recipientValue();
    EXPECT_EQ(peg_in.address, mweb);
    EXPECT_EQ(peg_in.pegKind, RecipientPegKind::PegIn);
    // The request to subtract the fee is ignored while a peg mode is on. The same call at the end
    // of the test does tick the box, so the mode is what holds it back.
    entry->checkSubtractFeeFromAmount();
    EXPECT_FALSE(subtract_fee->isChecked());

    // Peg-out drops the peg-in address.
    entry->markPegOut(true);
    EXPECT_EQ(pay_to->text(), "Peg-Out Address");
    EXPECT_TRUE(pay_to->isReadOnly());
    SendCoinsRecipient peg_out = entry->recipientValue();
    EXPECT_TRUE(peg_out.address.isEmpty());
    EXPECT_EQ(peg_out.pegKind, RecipientPegKind::PegOut);
    entry->checkSubtractFeeFromAmount();
    EXPECT_FALSE(subtract_fee->isChecked());
    // A peg-out entry counts as used although its recipient address is empty, unlike an ordinary
    // entry without an address.
    EXPECT_FALSE(entry->isUnused());

    // Leaving the mode must also remove the placeholder text and the read-only state, or the user
    // could not type an address afterwards.
    entry->markPegOut(false);
    EXPECT_TRUE(pay_to->text().isEmpty());
    EXPECT_FALSE(pay_to->isReadOnly());
    EXPECT_EQ(entry->recipientValue().pegKind, RecipientPegKind::Ordinary);
    entry->checkSubtractFeeFromAmount();
    EXPECT_TRUE(subtract_fee->isChecked());
}

TEST_F(QtSendEntry, RecordLabelWinsOverTheAddressBookOne)
{
    const std::string address = RegtestNode::Get().NewAddress(wallet.wallet->real(), OutputType::BECH32, "Book");
    const QString text = QString::fromStdString(address);
    // The address table may learn of the new label later than the wallet does. Loading the record
    // before that would leave no book label for the record's label to win over.
    ASSERT_TRUE(qt_test::WaitFor([&] { return wallet.model->addressBookModel()->labelOf(text) == "Book"; }));

    SendCoinsRecipient record;
    record.address = text;
    record.amount = 3 * COIN;
    record.label = "Record";
    record.message = "for the bike";
    record.merchantText = "Shop";
    entry->loadRecipient(record);
    EXPECT_EQ(label->text(), "Record");
    EXPECT_EQ(entry->findChild<QLabel*>("messageTextLabel")->text(), "for the bike");
    EXPECT_FALSE(entry->findChild<QLabel*>("messageTextLabel")->isHidden());
    const SendCoinsRecipient back = entry->recipientValue();
    EXPECT_EQ(back.amount, 3 * COIN);
    EXPECT_EQ(back.message, "for the bike");
    EXPECT_EQ(back.merchantText, "Shop") << "fields the entry does not show pass through";

    // With the record's own label gone, the same address now falls back to "Book". The entry is
    // cleared before the reload so that "Record" cannot linger in the label field.
    record.label.clear();
    record.message.clear();
    entry->clear();
    entry->loadRecipient(record);
    EXPECT_EQ(label->text(), "Book");
    EXPECT_TRUE(entry->findChild<QLabel*>("messageTextLabel")->isHidden());
}

TEST_F(QtSendEntry, AddressBookButtonPicksASendingAddress)
{
    const std::string address = qt_test::RegtestBase58();
    // Stored under the purpose "send", so the page lists it among the sending addresses.
    ASSERT_TRUE(wallet.wallet->storeAddressBookEntry(StringToDestination(address), "Shop", "send"));
    const QString text = QString::fromStdString(address);
    ASSERT_TRUE(qt_test::WaitFor([&] { return wallet.model->addressBookModel()->labelOf(text) == "Shop"; }));
    QString caption;
    ModalAnswerer pick([&](QWidget* modal) {
        auto* book = qobject_cast<AddressBookPage*>(modal);
        auto* table = book ? book->findChild<QTableView*>("tableView") : nullptr;
        // Answering false makes the watcher try again later, so the row is not picked before the
        // table has been filled.
        if (!table || !table->model() || table->model()->rowCount() == 0) return false;
        caption = book->windowTitle();
        table->selectRow(0);
        book->done(QDialog::Accepted);
        return true;
    });
    entry->findChild<QToolButton*>("addressBookButton")->click();
    EXPECT_EQ(pick.answered(), 1);
    EXPECT_EQ(pay_to->text(), text);
    // Nothing in this test types a label; it arrives from the address book together with the
    // address.
    EXPECT_EQ(label->text(), "Shop");
}

TEST_F(QtSendEntry, OneCharacterMakesTheEntryUsed)
{
    // A label and an amount alone leave the entry unused. The address text decides, and it need
    // not be valid: a single "x" is enough.
    label->setText("a label");
    amount->setAmountValue(COIN);
    EXPECT_TRUE(entry->isUnused());
    pay_to->setText("x");
    EXPECT_FALSE(entry->isUnused());
}

TEST_F(QtSendEntry, ClearingKeepsTheUsersUnit)
{
    // The unit is changed before the new entry gets its model, so the entry has to take it from
    // the options when attached.
    wallet.options.changeDisplayUnit(1);
    SendCoinsEntry fresh(style.get());
    fresh.attachWalletModel(wallet.model.get());
    for (const char* name : {"payAmount", "payAmount_is", "payAmount_s"}) {
        SCOPED_TRACE(name);
        auto* units = fresh.findChild<MarluneAmountField*>(name)->findChild<QComboBox*>();
        ASSERT_NE(units, nullptr);
        EXPECT_EQ(units->currentData(Qt::UserRole).toInt(), 1);
    }
    // Clearing empties the fields but must not put the unit back to a default, or the next amount
    // typed would be read in a unit the user did not choose.
    fresh.clear();
    EXPECT_EQ(fresh.findChild<MarluneAmountField*>("payAmount")->findChild<QComboBox*>()->currentData(Qt::UserRole).toInt(), 1);
}

} // namespace
