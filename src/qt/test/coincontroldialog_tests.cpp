// The coin control dialog and its figures over wallets of the in-process
// regtest node: size, fee and change figures per input kind, the rows of both
// view modes, sorting, locking, select all, the keys and the copies, and the
// fill of the tree in slices beside the GUI thread.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/coincontroldialog.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/test/coincontrolfixture.h>
#include <qt/test/util.h>
#include <qt/walletmodel.h>
#include <wallet/coincontrol.h>
#include <wallet/recipient.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using coincontrol_test::CoinControlCase;
using coincontrol_test::ItemOf;
using coincontrol_test::LabelText;
using coincontrol_test::OutputItems;
using coincontrol_test::Tree;
using coincontrol_test::WaitFilled;
using coincontrol_test::TriggerRowAction;

// The sign is a single QChar, so mid(1) on a label text strips exactly the prefix and leaves the
// number.
const QString APPROX(QChar(0x2248));
// The thin space groups the digits of formatted amounts, so 1200000000 reads as 1, 200, 000 and
// 000 with this character between them.
const QString THIN(QChar(0x2009));

/** A page of its own with every label the figures write, the insufficient-funds label included. */
class FigureHost : public QWidget
{
public:
    // The labels are found by object name alone, so each name here has to match the one the
    // figures look up. Every label is a child of the page: findChild reaches it, and Qt deletes it
    // with the page.
    FigureHost()
    {
        auto* layout = new QVBoxLayout(this);
        for (const char* name :
             {"labelCoinControlQuantity", "labelCoinControlAmount", "labelCoinControlFee", "labelCoinControlAfterFee",
              "labelCoinControlBytes", "labelCoinControlLowOutput", "labelCoinControlChange",
              "labelCoinControlFeeText", "labelCoinControlAfterFeeText", "labelCoinControlBytesText",
              "labelCoinControlLowOutputText", "labelCoinControlChangeText", "labelCoinControlInsuffFunds"}) {
            auto* label = new QLabel(this);
            label->setObjectName(name);
            layout->addWidget(label);
        }
    }
    // Gives null for a name the constructor does not list, and the callers use the result without
    // a check, so a new name has to be added there first.
    QLabel* Label(const char* name) { return findChild<QLabel*>(name); }
};

// Builds the expected text with the same formatter and unit name the labels are compared to, in
// whole coins. It carries no "≈"; the caller puts that in front where the figure is an estimate.
QString Vn(CAmount amount)
{
    return MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, amount, false, SeparatorStyle::Auto);
}

class QtCoinControl : public CoinControlCase
{
};

// One wallet holds a witness output, a key-hash output of a compressed key and
// one of an uncompressed key; the coin control fixes the fee rate at 10
// tovranis per byte, so that every fee is ten times the byte figure.
TEST_F(QtCoinControl, FiguresFollowInputKindsRecipientsAndChange)
{
    WalletModel& model = NewModel("figures");
    interfaces::Wallet& wallet = model.walletInterface();
    // One address per input kind, since the kind of the output being spent decides the input's
    // share of the byte figure. The amounts differ as well: the witness output is worth 2 coins
    // and the two others 1 coin each.
    const std::string witness_address = regtest.NewAddress(wallet, OutputType::BECH32);
    const std::string compressed_address = regtest.NewAddress(wallet, OutputType::LEGACY);
    const std::string uncompressed_address = UncompressedAddress(wallet);
    PayTo(witness_address, 2 * COIN);
    PayTo(compressed_address, COIN);
    PayTo(uncompressed_address, COIN);
    Confirm();
    const OutputIndex witness = OutputTo(wallet, witness_address);
    const OutputIndex compressed = OutputTo(wallet, compressed_address);
    const OutputIndex uncompressed = OutputTo(wallet, uncompressed_address);

    // One row of the table: what is chosen and paid, then the figures expected for it. A negative
    // change stands for a shortfall, and dust is the expected state of the low-output label, not
    // of the change.
    struct Case {
        const char* what;
        std::vector<OutputIndex> chosen;
        QList<CAmount> recipients;
        bool subtract_fee;
        unsigned int bytes;
        CAmount fee;
        CAmount change;
        bool dust;
    };
    // With key-hash inputs of a compressed key the size is 148 per input, 34 per output and 10
    // fixed: 148 + 2 * 34 + 10 = 226 with change, 192 without. The uncompressed key makes its
    // input 180, hence 258. The lone witness input adds 70 (148 - 78), and 71 beside a key-hash
    // input (297 - 148 - 78). Without a recipient two outputs are still counted.
    const std::vector<Case> cases{
        {"witness input with change", {witness}, {COIN}, false, 148, 1480, COIN - 1480, false},
        {"compressed key with change", {compressed}, {COIN / 2}, false, 226, 2260, COIN / 2 - 2260, false},
        {"compressed key, change exactly zero", {compressed}, {COIN - 2260}, false, 192, 2260, 0, false},
        {"uncompressed key", {uncompressed}, {COIN / 2}, false, 258, 2580, COIN / 2 - 2580, false},
        {"no recipient", {compressed}, {}, false, 226, 2260, 0, false},
        {"dust change joins the fee", {compressed}, {COIN - 2260 - 500}, false, 192, 2760, 0, false},
        {"fee subtracted, amount equals recipients", {compressed}, {COIN}, true, 192, 1920, 0, false},
        {"fee subtracted, change kept", {compressed}, {COIN / 2}, true, 226, 2260, COIN / 2, false},
        {"two inputs, one of them witness", {witness, compressed}, {COIN}, false, 297, 2970, 2 * COIN - 2970, false},
        {"not enough funds", {compressed}, {2 * COIN}, false, 226, 2260, -COIN - 2260, false},
        {"dust recipient, nothing chosen", {}, {500}, false, 0, 0, 0, true},
    };

    // One page serves all cases in turn, so each refresh also has to overwrite what the case
    // before left. The last case follows the one without enough funds and therefore checks that
    // the insufficient-funds label is hidden again.
    FigureHost host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh control per case, so that no choice carries over from the case before.
        wallet::CoinSelectionControl control;
        // The rate is given per 1000 bytes: 10000 / 1000 = 10 per byte, so 226 bytes cost 2260.
        // Where zero or dust change is dropped, the fee stays at that of 226 bytes while the size
        // falls to 192; dust change of 500 then lifts the fee to 2260 + 500 = 2760.
        control.fee_rate = CFeeRate(10000);
        for (const OutputIndex& index : c.chosen) control.Select(index);
        // Recipients and the subtract flag are static members of the dialog class, not arguments
        // of the refresh. They have to be set before the call and keep their values until they are
        // written again.
        CoinControlDialog::recipientAmounts = c.recipients;
        CoinControlDialog::subtractFeeFromRecipients = c.subtract_fee;
        CoinControlDialog::refreshFigures(control, &model, &host);

        CAmount amount = 0;
        // Mirrors the payments made above: 2 coins for the witness output, 1 coin for each other
        // one. A change to those payments has to be repeated here.
        for (const OutputIndex& index : c.chosen) amount += index == witness ? 2 * COIN : COIN;
        CAmount total = 0;
        for (CAmount r : c.recipients) total += r;
        const bool have_recipients = total > 0;

        EXPECT_EQ(host.Label("labelCoinControlQuantity")->text(), QString::number(c.chosen.size()));
        EXPECT_EQ(host.Label("labelCoinControlAmount")->text(), Vn(amount));
        // A size of zero is shown bare; the "≈" goes only with an estimate that is not zero. The
        // fee follows the same rule.
        EXPECT_EQ(host.Label("labelCoinControlBytes")->text(),
                  (c.bytes ? APPROX : QString()) + QString::number(c.bytes));
        EXPECT_EQ(host.Label("labelCoinControlFee")->text(), (c.fee ? APPROX : QString()) + Vn(c.fee));
        // The after-fee figure is the chosen amount less the fee and leaves the recipients out. In
        // the case without enough funds it is still 1 coin - 2260, while the change figure shows
        // the shortfall of -1 coin - 2260.
        const CAmount after_fee = std::max<CAmount>(amount - c.fee, 0);
        EXPECT_EQ(host.Label("labelCoinControlAfterFee")->text(), (c.fee ? APPROX : QString()) + Vn(after_fee));
        // Change is an estimate only while the fee is taken out of it. With the fee subtracted
        // from the recipients, 1 coin less half a coin leaves exactly half a coin whatever the
        // fee, so no sign is shown. Zero and negative change carry none either.
        const bool change_prefix = c.change > 0 && !c.subtract_fee;
        EXPECT_EQ(host.Label("labelCoinControlChange")->text(), (change_prefix ? APPROX : QString()) + Vn(c.change));
        EXPECT_EQ(host.Label("labelCoinControlLowOutput")->text(), c.dust ? "yes" : "no");
        EXPECT_EQ(host.Label("labelCoinControlLowOutput")->styleSheet(), c.dust ? "color:red;" : "");
        for (const char* name : {"labelCoinControlChange", "labelCoinControlChangeText", "labelCoinControlLowOutput",
                                 "labelCoinControlLowOutputText"}) {
            // Change and low output mean something only against an amount to pay, so their labels
            // and captions are enabled only when the recipients add up to more than zero.
            EXPECT_EQ(host.Label(name)->isEnabled(), have_recipients) << name;
        }
        // The page is never shown, so isVisible() would be false for every label. isHidden() tells
        // the label's own state apart from that of its parent.
        EXPECT_EQ(!host.Label("labelCoinControlInsuffFunds")->isHidden(), c.change < 0);
        // The expected text divides by the size, so the case of 0 bytes is left out. The quotient
        // uses the fee as displayed, dropped dust included: 2760 / 192 gives 14.375, not 10.
        if (c.bytes) {
            const QString vary = QString("Can vary +/- %1 tovrani(s) per input.").arg(double(c.fee) / c.bytes, 0, 'g', 6);
            EXPECT_EQ(host.Label("labelCoinControlFee")->toolTip(), vary);
            EXPECT_EQ(host.Label("labelCoinControlFeeText")->toolTip(), vary);
            EXPECT_EQ(host.Label("labelCoinControlChangeText")->toolTip(), vary);
        }
        // A refresh leaves known, unspent outputs in the choice; the next test covers the ones it
        // removes.
        EXPECT_EQ(control.selected.size(), c.chosen.size());
    }
}

// A chosen output the wallet does not know stays chosen uncounted, and a spent
// one after it in the set is the one that leaves the choice.
TEST_F(QtCoinControl, FiguresDropSpentOutputsAndSkipUnknownOnes)
{
    WalletModel& model = NewModel("spent");
    interfaces::Wallet& wallet = model.walletInterface();
    const std::string first = regtest.NewAddress(wallet);
    const std::string second = regtest.NewAddress(wallet);
    PayTo(first, COIN);
    PayTo(second, COIN);
    Confirm();
    const OutputIndex kept = OutputTo(wallet, second);
    const OutputIndex spent = OutputTo(wallet, first);
    // Spend exactly the first output.
    {
        // Choosing the first output steers the assembly to it, so the second one stays unspent.
        // The commit alone marks it spent for the wallet: no block is mined afterwards, so the
        // refresh below meets a spend that is still unconfirmed.
        wallet::CoinSelectionControl control;
        control.Select(spent);
        control.fee_rate = CFeeRate(10000);
        std::vector<wallet::CRecipient> recipients{
            {DestinationAddr(StringToDestination(regtest.NewAddress(Payer()))), COIN / 2, false}};
        int change_position = -1;
        CAmount fee = 0;
        bilingual_str error;
        CTransactionRef tx = wallet.assembleTransaction(recipients, control, true, change_position, fee, error);
        ASSERT_TRUE(tx) << error.original;
        std::string commit_error;
        ASSERT_TRUE(wallet.commitAssembledTransaction(tx, {}, {}, {}, commit_error)) << commit_error;
    }
    // The zero hash matches no output of the wallet. Its place at the front matters: the coins
    // known to the wallet are then one position off from the entries of the choice, so a removal
    // by position instead of by outpoint would hit the wrong entry.
    const OutputIndex unknown = COutPoint(uint256(), 0); // sorts before every real outpoint

    wallet::CoinSelectionControl control;
    control.Select(unknown);
    control.Select(spent);
    control.Select(kept);
    CoinControlDialog::recipientAmounts = {COIN / 4};
    FigureHost host;
    CoinControlDialog::refreshFigures(control, &model, &host);
    // The unknown entry survives but is not counted, so the choice holds two outputs while the
    // quantity reads 1 and the amount covers only the kept coin.
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{unknown, kept}));
    EXPECT_EQ(host.Label("labelCoinControlQuantity")->text(), "1");
    EXPECT_EQ(host.Label("labelCoinControlAmount")->text(), Vn(COIN));
}

// The byte figure of the chosen key-hash inputs against the transaction the
// wallet creates from exactly them, with key-hash recipient and change.
TEST_F(QtCoinControl, BytesMatchTheCreatedTransaction)
{
    WalletModel& model = NewModel("bytes");
    interfaces::Wallet& wallet = model.walletInterface();
    std::vector<OutputIndex> chosen;
    for (int i = 0; i < 3; ++i) {
        const std::string address = regtest.NewAddress(wallet, OutputType::LEGACY);
        PayTo(address, COIN);
        Confirm();
        chosen.push_back(OutputTo(wallet, address));
    }
    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(10000);
    // The estimate reckons with 34 bytes per output, the size of a key-hash output. Change of
    // another type would make the real transaction differ for a reason that has nothing to do with
    // the inputs.
    control.change_type = OutputType::LEGACY;
    for (const OutputIndex& index : chosen) control.Select(index);
    // The recipient address comes from the payer's wallet, so the payment leaves the wallet under
    // test. It is of the key-hash kind for the same reason as the change.
    const std::string recipient = regtest.NewAddress(Payer(), OutputType::LEGACY);
    CoinControlDialog::recipientAmounts = {2 * COIN};
    FigureHost host;
    CoinControlDialog::refreshFigures(control, &model, &host);
    QString bytes_text = host.Label("labelCoinControlBytes")->text();
    ASSERT_TRUE(bytes_text.startsWith(APPROX));
    const int estimated = bytes_text.mid(1).toInt();
    // Three inputs and two outputs: 444 + 68 + 10 = 522.
    EXPECT_EQ(estimated, 3 * 148 + 2 * 34 + 10);

    SendCoinsRecipient to;
    to.address = QString::fromStdString(recipient);
    to.amount = 2 * COIN;
    PreparedSend send({to});
    // The same control goes to the wallet, so the transaction is built from the same choice and
    // fee rate as the estimate. The two size checks below make sure that it has the three inputs
    // and the change output the estimate assumed; otherwise the comparison would say little.
    ASSERT_EQ(model.prepareSend(send, control).status, WalletModel::Ok);
    ASSERT_EQ(send.transactionRef()->vin.size(), 3u);
    ASSERT_EQ(send.transactionRef()->vout.size(), 2u);
    // The estimate allows for 72-byte signatures: a low-R signature is a byte
    // shorter, and about one in 128 a byte shorter again (a short integer).
    EXPECT_LE(std::abs(send.virtualSize() - estimated), 3 * 2);
}

// A wallet whose address "savings" received two payments, one of which it
// spent, leaving change: both modes show the outputs and the change rule.
TEST_F(QtCoinControl, ListAndTreeModesShowOutputsAndChange)
{
    WalletModel& model = NewModel("modes");
    interfaces::Wallet& wallet = model.walletInterface();
    const std::string savings = regtest.NewAddress(wallet, OutputType::BECH32, "savings");
    PayTo(savings, 3 * COIN);
    Confirm();
    // The order counts: the first payment is confirmed and is the only coin when the wallet pays,
    // so the 3 coins are spent and the change is 2 coins less the fee. The second payment arrives
    // afterwards and stays untouched.
    tx_test::Pay(wallet, StringToDestination(regtest.NewAddress(Payer())), COIN);
    PayTo(savings, 2 * COIN);
    Confirm();

    // The wallet lists change under the address whose coin was spent, so both outputs come under
    // the savings address even though the change has an address of its own.
    const std::vector<std::pair<OutputIndex, interfaces::WalletTxOut>> coins =
        wallet.coinsByDestination().at(StringToDestination(savings));
    ASSERT_EQ(coins.size(), 2u);

    // The control is made outside the block and outlives the dialog, so the tick made in the first
    // dialog is still part of the choice when the second one opens.
    wallet::CoinSelectionControl control;
    {
        CoinControlDialog dialog(control, &model, nullptr);
        // The constructor only starts the fill; the rows arrive while the event loop runs. Reading
        // the tree before this wait would find it empty or partly filled.
        WaitFilled(dialog);
        QTreeWidget* tree = Tree(dialog);
        ASSERT_TRUE(dialog.findChild<QRadioButton*>("radioListMode")->isChecked());
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_TRUE(tree->alternatingRowColors());
        // Sorted by value, descending: the payment of 2, then the change of 3 - 1 - fee.
        QTreeWidgetItem* payment = tree->topLevelItem(0);
        QTreeWidgetItem* change = tree->topLevelItem(1);
        EXPECT_EQ(payment->text(CoinControlDialog::COLUMN_LABEL), "savings");
        EXPECT_EQ(payment->text(CoinControlDialog::COLUMN_ADDRESS), QString::fromStdString(savings));
        EXPECT_EQ(payment->text(CoinControlDialog::COLUMN_AMOUNT), "2.00000000");
        EXPECT_EQ(payment->text(CoinControlDialog::COLUMN_CONFIRMATIONS), "1");
        EXPECT_EQ(change->text(CoinControlDialog::COLUMN_LABEL), "(change)");
        // The visible label of change is the fixed "(change)"; the tooltip is where the label and
        // address of the coin it came from can be read.
        const QString change_tip = QString("change from savings (%1)").arg(QString::fromStdString(savings));
        EXPECT_EQ(change->toolTip(CoinControlDialog::COLUMN_LABEL), change_tip);
        EXPECT_FALSE(change->text(CoinControlDialog::COLUMN_ADDRESS).isEmpty());
        EXPECT_NE(change->text(CoinControlDialog::COLUMN_ADDRESS), QString::fromStdString(savings));
        EXPECT_EQ(change->text(CoinControlDialog::COLUMN_CONFIRMATIONS), "1");
        dialog.resize(1000, 500);
        dialog.show();
        QApplication::processEvents();
        qt_test::SaveScreenshot(&dialog, "coincontrol_list");

        // The mode switch starts a new fill, so the wait is needed again, and the row pointers
        // taken in list mode are not used after it.
        dialog.findChild<QRadioButton*>("radioTreeMode")->click();
        WaitFilled(dialog);
        ASSERT_EQ(tree->topLevelItemCount(), 1);
        EXPECT_FALSE(tree->alternatingRowColors());
        QTreeWidgetItem* group = tree->topLevelItem(0);
        EXPECT_FALSE(CoinControlDialog::IsOutpoint(group));
        EXPECT_EQ(group->text(CoinControlDialog::COLUMN_CHECKBOX), "(2)");
        EXPECT_EQ(group->text(CoinControlDialog::COLUMN_LABEL), "savings");
        EXPECT_EQ(group->text(CoinControlDialog::COLUMN_ADDRESS), QString::fromStdString(savings));
        // The raw amount is kept as a number in the user role beside the formatted text, so the
        // group's sum can be compared exactly: 2 coins plus the change.
        EXPECT_EQ(group->data(CoinControlDialog::COLUMN_AMOUNT, Qt::UserRole).toLongLong(),
                  coins[0].second.amount + coins[1].second.amount);
        ASSERT_EQ(group->childCount(), 2);
        QTreeWidgetItem* own = group->child(0);
        QTreeWidgetItem* from_change = group->child(1);
        // A child whose label and address equal those of its group leaves both blank. The change
        // row below keeps its label, since it differs from the group's.
        EXPECT_TRUE(own->text(CoinControlDialog::COLUMN_LABEL).isEmpty());
        EXPECT_TRUE(own->text(CoinControlDialog::COLUMN_ADDRESS).isEmpty());
        EXPECT_EQ(from_change->text(CoinControlDialog::COLUMN_LABEL), "(change)");
        EXPECT_EQ(from_change->toolTip(CoinControlDialog::COLUMN_LABEL), change_tip);

        // A ticked child opens its group on the next rebuild.
        own->setCheckState(0, Qt::Checked);
        // The tick reaches the control at once, without the dialog being accepted. With one of its
        // two children ticked, the group is partially checked.
        EXPECT_TRUE(control.IsSelected(CoinControlDialog::BuildOutputIndex(own)));
        EXPECT_EQ(group->checkState(0), Qt::PartiallyChecked);
        dialog.rebuildView();
        WaitFilled(dialog);
        // A rebuild fills the tree anew, so the group is fetched again; the row pointers from
        // before, the ticked child included, are not used any more.
        group = tree->topLevelItem(0);
        EXPECT_TRUE(group->isExpanded());
        EXPECT_EQ(group->checkState(0), Qt::PartiallyChecked);
        EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "1");
        QApplication::processEvents();
        qt_test::SaveScreenshot(&dialog, "coincontrol_tree");
    }
    // The mode and the sort were stored, and the next dialog opens in tree mode.
    QSettings settings;
    // False stands for tree mode and true for list mode. Sort column 1 is the amount, and order 1
    // is Qt's value for descending.
    EXPECT_FALSE(settings.value("nCoinControlMode").toBool());
    EXPECT_EQ(settings.value("nCoinControlSortColumn").toInt(), 1);
    EXPECT_EQ(settings.value("nCoinControlSortOrder").toInt(), 1);
    CoinControlDialog reopened(control, &model, nullptr);
    WaitFilled(reopened);
    EXPECT_TRUE(reopened.findChild<QRadioButton*>("radioTreeMode")->isChecked());
    EXPECT_EQ(Tree(reopened)->topLevelItemCount(), 1);
}

// With no rows the fill still has to end, or the waits would not return. The figures then read
// zero without the "≈" sign, and the locked label stays hidden because nothing is locked.
TEST_F(QtCoinControl, EmptyWalletShowsNothingInBothModes)
{
    WalletModel& model = NewModel("empty");
    wallet::CoinSelectionControl control;
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 0);
    dialog.findChild<QRadioButton*>("radioTreeMode")->click();
    WaitFilled(dialog);
    EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 0);
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "0");
    EXPECT_EQ(LabelText(dialog, "labelCoinControlBytes"), "0");
    EXPECT_EQ(LabelText(dialog, "labelCoinControlFee"), Vn(0));
    EXPECT_EQ(LabelText(dialog, "labelCoinControlChange"), Vn(0));
    EXPECT_TRUE(dialog.findChild<QLabel*>("labelLocked")->isHidden());
}

// Ten coins above nine as values, though "9" sorts above "10" as text; the
// header clicks flip and switch the sort as the columns want.
TEST_F(QtCoinControl, SortsByValueAndFollowsHeaderClicks)
{
    WalletModel& model = NewModel("sort");
    interfaces::Wallet& wallet = model.walletInterface();
    for (CAmount amount : {9 * COIN, 10 * COIN, COIN / 2}) PayTo(regtest.NewAddress(wallet), amount);
    Confirm();
    wallet::CoinSelectionControl control;
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    QTreeWidget* tree = Tree(dialog);
    QHeaderView* header = tree->header();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    // Reads the amount texts from the top row down, so each expectation below states a whole order
    // and not just the first row.
    const auto amounts = [&] {
        std::vector<QString> texts;
        for (int i = 0; i < tree->topLevelItemCount(); ++i) texts.push_back(tree->topLevelItem(i)->text(1));
        return texts;
    };
    // As text in descending order "9.00000000" would come first, so this order shows that the
    // numbers are compared.
    EXPECT_EQ(amounts(), (std::vector<QString>{"10.00000000", "9.00000000", "0.50000000"}));
    EXPECT_EQ(header->sortIndicatorSection(), 1);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);

    // The header takes its mouse events on its viewport, so the click is sent there, to the middle
    // of the section. An edge has to be avoided, since a press near it starts a resize of the
    // column instead.
    const auto click = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                 header->height() / 2));
    };
    // Shown at a fixed width first, so that the sections have their places and the computed click
    // points fall inside the header.
    dialog.resize(1000, 500);
    dialog.show();
    // A click on the column already sorted by flips its direction; a click on another column, as
    // on 3 next, starts that one ascending.
    click(1);
    EXPECT_EQ(amounts(), (std::vector<QString>{"0.50000000", "9.00000000", "10.00000000"}));
    click(3);
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_LT(tree->topLevelItem(0)->text(3), tree->topLevelItem(2)->text(3));
    click(3);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_GT(tree->topLevelItem(0)->text(3), tree->topLevelItem(2)->text(3));
    const QString first = tree->topLevelItem(0)->text(3);
    // The checkbox column is not for sorting. The click leaves the indicator on column 3 with its
    // direction, and the first row stays where it was.
    click(0);
    EXPECT_EQ(header->sortIndicatorSection(), 3);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(tree->topLevelItem(0)->text(3), first);
}

// Three outputs to one address, one of them locked before the dialog opens.
TEST_F(QtCoinControl, LockedRowsSelectAllAndLocking)
{
    WalletModel& model = NewModel("locked");
    interfaces::Wallet& wallet = model.walletInterface();
    const std::string address = regtest.NewAddress(wallet, OutputType::BECH32, "shared");
    for (CAmount amount : {COIN, 2 * COIN, 3 * COIN}) PayTo(address, amount);
    Confirm();
    std::vector<OutputIndex> outputs;
    // The list is held in a local because the loop walks a part of it: calling at() on the
    // temporary inside the range expression would leave the loop with a dangling reference.
    const interfaces::Wallet::CoinsList coins = wallet.coinsByDestination();
    for (const auto& entry : coins.at(StringToDestination(address))) outputs.push_back(entry.first);
    ASSERT_EQ(outputs.size(), 3u);
    const OutputIndex locked = outputs[0];
    wallet.lockOutput(locked);
    // An outpoint that no row of the tree stands for. It shows which operations act on the rows
    // only and which on the whole choice.
    const OutputIndex not_shown = COutPoint(uint256::ONE, 7);

    wallet::CoinSelectionControl control;
    // The locked output is chosen on purpose: the fill has to take it out of the choice, show its
    // row disabled with an icon, and leave the entry without a row alone.
    control.Select(locked);
    control.Select(not_shown);
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    QTreeWidget* tree = Tree(dialog);
    QTreeWidgetItem* locked_item = ItemOf(tree, locked);
    ASSERT_NE(locked_item, nullptr);
    EXPECT_TRUE(locked_item->isDisabled());
    EXPECT_FALSE(locked_item->icon(0).isNull());
    EXPECT_EQ(locked_item->checkState(0), Qt::Unchecked);
    EXPECT_FALSE(control.IsSelected(locked));
    QLabel* label_locked = dialog.findChild<QLabel*>("labelLocked");
    EXPECT_FALSE(label_locked->isHidden());
    EXPECT_EQ(label_locked->text(), "(1 locked)");

    QPushButton* select_all = dialog.findChild<QPushButton*>("pushButtonSelectAll");
    select_all->click();
    // Selecting all adds the two enabled rows and keeps the entry that has no row. The quantity
    // still reads 2, as that entry is unknown to the wallet and not counted.
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{outputs[1], outputs[2], not_shown}));
    EXPECT_EQ(locked_item->checkState(0), Qt::Unchecked);
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "2");
    // With every enabled row ticked, the second click clears the whole choice, and the entry
    // without a row goes with it. This is why the tree-mode check below expects two outputs only.
    select_all->click();
    EXPECT_TRUE(control.selected.empty());
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "0");

    // In tree mode the group's tick reaches its enabled outputs only.
    dialog.findChild<QRadioButton*>("radioTreeMode")->click();
    WaitFilled(dialog);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{outputs[1], outputs[2]}));
    EXPECT_EQ(ItemOf(tree, locked)->checkState(0), Qt::Unchecked);
    // The locked child stays unticked, so the group shows a partial tick even though everything
    // that can be chosen is chosen.
    EXPECT_EQ(tree->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);

    // Locking a ticked row through its menu unticks and unchooses it first.
    dialog.resize(1000, 500);
    dialog.show();
    // Child rows are laid out only while their group is open, so the tree is expanded before the
    // row menus are used.
    tree->expandAll();
    QTreeWidgetItem* item = ItemOf(tree, outputs[1]);
    bool enabled = false;
    // The flag reports whether the menu entry could be used. An output that is not locked offers
    // no unlocking.
    TriggerRowAction(tree, item, "Unlock unspent", &enabled);
    EXPECT_FALSE(enabled);
    TriggerRowAction(tree, item, "Lock unspent");
    EXPECT_TRUE(wallet.isOutputLocked(outputs[1]));
    EXPECT_FALSE(control.IsSelected(outputs[1]));
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(item->isDisabled());
    EXPECT_EQ(label_locked->text(), "(2 locked)");
    // Of the two ticked outputs only outputs[2] is left, so locking a row also refreshes the
    // figures.
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "1");
    // The group row offers neither.
    TriggerRowAction(tree, tree->topLevelItem(0), "Lock unspent", &enabled);
    EXPECT_FALSE(enabled);

    QApplication::processEvents();
    qt_test::SaveScreenshot(&dialog, "coincontrol_locked");
    // Unlocking enables the row and removes its icon but does not bring the choice back: the
    // output was chosen before the dialog opened and now stays unticked. One lock remains, that of
    // outputs[1].
    TriggerRowAction(tree, locked_item = ItemOf(tree, locked), "Unlock unspent");
    EXPECT_FALSE(wallet.isOutputLocked(locked));
    EXPECT_FALSE(locked_item->isDisabled());
    EXPECT_TRUE(locked_item->icon(0).isNull());
    EXPECT_EQ(locked_item->checkState(0), Qt::Unchecked);
    EXPECT_EQ(label_locked->text(), "(1 locked)");
    wallet.unlockOutput(outputs[1]);
}

// Space acts on the current row, be it a group or an output, and Escape closes the dialog as
// accepted. The locked output checks that the keyboard follows the same rule as the mouse.
TEST_F(QtCoinControl, SpaceTicksAndEscapeClosesKeepingTheChoice)
{
    WalletModel& model = NewModel("keys");
    interfaces::Wallet& wallet = model.walletInterface();
    const std::string address = regtest.NewAddress(wallet);
    for (CAmount amount : {COIN, 2 * COIN}) PayTo(address, amount);
    Confirm();
    std::vector<OutputIndex> outputs;
    const interfaces::Wallet::CoinsList coins = wallet.coinsByDestination();
    for (const auto& entry : coins.at(StringToDestination(address))) outputs.push_back(entry.first);
    wallet.lockOutput(outputs[0]);

    wallet::CoinSelectionControl control;
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    dialog.findChild<QRadioButton*>("radioTreeMode")->click();
    WaitFilled(dialog);
    QTreeWidget* tree = Tree(dialog);
    dialog.show();
    tree->setFocus();
    // Without a current row the key has nothing to act on and must leave the choice empty.
    tree->setCurrentItem(nullptr);
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_TRUE(control.selected.empty());

    // The unticked group: its enabled output is chosen, the locked one not.
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{outputs[1]}));
    tree->expandAll();
    // The current row moves from the group to its child. The first Space takes off the tick the
    // group gave it, the second sets it again, so the key works both ways.
    tree->setCurrentItem(ItemOf(tree, outputs[1]));
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_TRUE(control.selected.empty());
    QTest::keyClick(tree, Qt::Key_Space);
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{outputs[1]}));

    QTest::keyClick(tree, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
    // A plain QDialog answers Escape with Rejected. Here ticks take effect as they are made, so
    // there is nothing to discard and the result is Accepted.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{outputs[1]}));
    wallet.unlockOutput(outputs[0]);
}

// Amounts in tovranis carry thin spaces: the row copy drops them, the figure
// copies drop the "≈" sign and the unit.
TEST_F(QtCoinControl, CopiesDropSeparatorsPrefixesAndUnits)
{
    // The unit is changed before the model and the dialog are made, so rows and figures are
    // written in the base unit from the start.
    options.changeDisplayUnit(MarluneUnits::BaseUnit);
    WalletModel& model = NewModel("copies");
    interfaces::Wallet& wallet = model.walletInterface();
    const std::string address = regtest.NewAddress(wallet, OutputType::BECH32, "copy label");
    PayTo(address, 12 * COIN);
    Confirm();
    const OutputIndex output = OutputTo(wallet, address);

    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(10000);
    // Chosen before the dialog opens, so the fill has to show the row already ticked, and the
    // figures are those of one witness input with change: 148 bytes and a fee of 1480.
    control.Select(output);
    CoinControlDialog::recipientAmounts = {COIN};
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    dialog.resize(1000, 500);
    dialog.show();
    QTreeWidget* tree = Tree(dialog);
    QTreeWidgetItem* item = ItemOf(tree, output);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->checkState(0), Qt::Checked);
    // The displayed text has to contain thin spaces; otherwise the copy below would pass without
    // dropping anything.
    ASSERT_TRUE(item->text(1).contains(THIN));

    QClipboard* clipboard = QApplication::clipboard();
    TriggerRowAction(tree, item, "Copy amount");
    EXPECT_EQ(clipboard->text(), "1200000000");
    TriggerRowAction(tree, item, "Copy transaction ID");
    // The variant is read as an outpoint; std::get throws if it holds the other kind of index.
    EXPECT_EQ(clipboard->text(), QString::fromStdString(std::get<COutPoint>(output).hash.ToHexText()));
    TriggerRowAction(tree, item, "Copy address");
    EXPECT_EQ(clipboard->text(), QString::fromStdString(address));

    // Tree mode: the child's empty label and address come from its group.
    dialog.findChild<QRadioButton*>("radioTreeMode")->click();
    WaitFilled(dialog);
    tree->expandAll();
    item = ItemOf(tree, output);
    TriggerRowAction(tree, item, "Copy label");
    EXPECT_EQ(clipboard->text(), "copy label");
    TriggerRowAction(tree, item, "Copy address");
    EXPECT_EQ(clipboard->text(), QString::fromStdString(address));

    struct Copy {
        const char* label;
        const char* action;
        QString expected;
    };
    // Unlike the row copy, the figure copies keep the thin spaces: the amount comes out as 1, 200,
    // 000 and 000 with separators. From 12 coins the after-fee figure is 1199998520, and after
    // paying 1 coin the change is 1099998520, both before grouping.
    const std::vector<Copy> copies{
        {"labelCoinControlQuantity", "Copy quantity", "1"},
        {"labelCoinControlAmount", "Copy amount", QString("1") + THIN + "200" + THIN + "000" + THIN + "000"},
        {"labelCoinControlFee", "Copy fee", "1480"},
        {"labelCoinControlAfterFee", "Copy after fee",
         MarluneUnits::formatAmount(MarluneUnits::BaseUnit, 12 * COIN - 1480)},
        {"labelCoinControlBytes", "Copy bytes", "148"},
        {"labelCoinControlLowOutput", "Copy dust", "no"},
        {"labelCoinControlChange", "Copy change",
         MarluneUnits::formatAmount(MarluneUnits::BaseUnit, 11 * COIN - 1480)},
    };
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.action);
        QLabel* label = dialog.findChild<QLabel*>(copy.label);
        // With this policy Qt builds the context menu from the label's own actions, so triggering
        // its only action does the same as picking it from the menu.
        ASSERT_EQ(label->contextMenuPolicy(), Qt::ActionsContextMenu);
        ASSERT_EQ(label->actions().size(), 1);
        EXPECT_EQ(label->actions().at(0)->text(), copy.action);
        label->actions().at(0)->trigger();
        EXPECT_EQ(clipboard->text(), copy.expected);
        EXPECT_FALSE(clipboard->text().contains(APPROX));
    }
    // The label still shows its sign afterwards: the copy strips its own text and not the figure
    // on display.
    EXPECT_TRUE(LabelText(dialog, "labelCoinControlFee").startsWith(APPROX));
}

// List mode is the default when no mode is stored, and a stored true also means list mode. The
// first dialog is closed before the setting is written, so it cannot overwrite the value that the
// second one reads.
TEST_F(QtCoinControl, StartsInListModeWithoutStoredMode)
{
    WalletModel& model = NewModel("mode");
    wallet::CoinSelectionControl control;
    {
        CoinControlDialog dialog(control, &model, nullptr);
        WaitFilled(dialog);
        EXPECT_TRUE(dialog.findChild<QRadioButton*>("radioListMode")->isChecked());
        EXPECT_EQ(dialog.windowTitle(), "Coin Selection");
    }
    QSettings().setValue("nCoinControlMode", true);
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    EXPECT_TRUE(dialog.findChild<QRadioButton*>("radioListMode")->isChecked());
}

// Without a wallet model the dialog stays empty and the figures are untouched.
TEST_F(QtCoinControl, WithoutWalletModelNothingIsShown)
{
    wallet::CoinSelectionControl control;
    // The choice holds an entry, yet the quantity stays "0". With that, a refresh that ran without
    // a model could be noticed.
    control.Select(COutPoint(uint256::ONE, 0));
    CoinControlDialog dialog(control, nullptr, nullptr);
    dialog.findChild<QRadioButton*>("radioTreeMode")->click();
    WaitFilled(dialog);
    dialog.findChild<QPushButton*>("pushButtonSelectAll")->click();
    EXPECT_EQ(Tree(dialog)->topLevelItemCount(), 0);
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "0");
    // Two decimals, where amounts written by the figures have eight, so this is the text the label
    // started with.
    EXPECT_EQ(LabelText(dialog, "labelCoinControlAmount"), "0.00 VN");
}

// --- The fill beside the GUI thread ------------------------------------------

/** The outputs of the tree in its order, groups marked by their address, for comparing two orders of the same rows. */
std::vector<std::string> RowOrder(QTreeWidget* tree)
{
    std::vector<std::string> order;
    // The iterator goes depth first, each group before its children, so the list records the order
    // of the groups as well as the order inside each of them.
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (CoinControlDialog::IsOutpoint(*it) || CoinControlDialog::IsMWEB(*it)) {
            const OutputIndex index = CoinControlDialog::BuildOutputIndex(*it);
            // An index holds either an outpoint or an mw::Hash, and std::get throws on the wrong
            // one, so the kind is asked for first. Both give a text that differs from output to
            // output.
            order.push_back(std::holds_alternative<COutPoint>(index) ? std::get<COutPoint>(index).ToDebugString()
                                                                     : std::get<mw::Hash>(index).ToHex());
        } else {
            order.push_back("group " + (*it)->text(CoinControlDialog::COLUMN_ADDRESS).toStdString());
        }
    }
    return order;
}

/** The wallet's listed outputs. */
std::set<OutputIndex> WalletOutputs(interfaces::Wallet& wallet)
{
    std::set<OutputIndex> outputs;
    for (const auto& [dest, coins] : wallet.coinsByDestination()) {
        for (const auto& [index, out] : coins) outputs.insert(index);
    }
    return outputs;
}

// A set would swallow a repeated row silently, so each insertion is checked: a duplicate is
// reported as a failure and the collection goes on.
std::set<OutputIndex> TreeOutputs(QTreeWidget* tree)
{
    std::set<OutputIndex> outputs;
    for (QTreeWidgetItem* item : OutputItems(tree)) {
        EXPECT_TRUE(outputs.insert(CoinControlDialog::BuildOutputIndex(item)).second) << "an output listed twice";
    }
    return outputs;
}

class QtCoinControlFill : public CoinControlCase
{
protected:
    /**
     * A wallet of ten outputs to eight addresses, two each labelled "beta", "alpha", "" and "Alpha", with equal
     * amounts and equal depths among them, and change of its own payment: ties and texts for every sort.
     */
    WalletModel& Wallet()
    {
        WalletModel& model = NewModel("fill");
        interfaces::Wallet& wallet = model.walletInterface();
        const std::vector<std::pair<std::string, std::vector<CAmount>>> plan{
            {"beta", {COIN, 2 * COIN, COIN}},
            {"alpha", {2 * COIN, COIN}},
            {"", {3 * COIN, COIN, 2 * COIN}},
            {"Alpha", {COIN, COIN}},
        };
        // Round 0 pays the amounts at positions 0 and 2, round 1 the one at position 1, each to a
        // fresh address. "beta" thus gets 1 and 1 coin on its first address and 2 on its second.
        // Each round has its own block, which makes the depths differ between rounds and agree
        // within one.
        for (size_t round = 0; round < 2; ++round) {
            for (const auto& [label, amounts] : plan) {
                const std::string address = regtest.NewAddress(wallet, OutputType::BECH32, label);
                for (size_t k = round; k < amounts.size(); k += 2) PayTo(address, amounts[k]);
            }
            Confirm();
        }
        // Comes after both rounds are confirmed and spends from the wallet, so the listed outputs
        // are not simply the ten payments. The tests therefore take their expected set from the
        // wallet.
        tx_test::Pay(wallet, StringToDestination(regtest.NewAddress(Payer())), COIN / 2);
        Confirm();
        return model;
    }
};

// One row a slice: every output of the wallet is in the tree exactly once in
// both modes, the progress counts up to the whole, and for every column and
// direction the rows come in an order the tree's own sort leaves as it is.
TEST_F(QtCoinControlFill, SlicedFillListsExactlyTheWalletsCoinsInTheTreesOwnOrder)
{
    WalletModel& model = Wallet();
    interfaces::Wallet& wallet = model.walletInterface();
    const std::set<OutputIndex> expected = WalletOutputs(wallet);
    ASSERT_GE(expected.size(), 8u);
    const size_t groups = wallet.coinsByDestination().size();

    wallet::CoinSelectionControl control;
    CoinControlDialog dialog(control, &model, nullptr);
    // Set after the constructor has started the fill, yet in time: no row is added before the
    // event loop runs in the wait. The same holds for the connection below, which therefore sees
    // every slice.
    dialog.setSliceRows(1);
    std::vector<std::pair<int, int>> progress;
    QObject::connect(&dialog, &CoinControlDialog::fillProgressed,
                     [&](int done, int total) { progress.emplace_back(done, total); });
    WaitFilled(dialog);
    QTreeWidget* tree = Tree(dialog);
    EXPECT_EQ(TreeOutputs(tree), expected);
    EXPECT_EQ(tree->topLevelItemCount(), static_cast<int>(expected.size()));
    ASSERT_EQ(progress.size(), expected.size()) << "one slice a row";
    // The k-th signal has to report k + 1 rows out of the full count. The vector keeps growing
    // with the later fills, so it is checked before the sorts begin.
    for (size_t k = 0; k < progress.size(); ++k) {
        EXPECT_EQ(progress[k], std::make_pair(static_cast<int>(k + 1), static_cast<int>(expected.size())));
    }

    struct Sort {
        int column;
        Qt::SortOrder order;
    };
    const std::vector<Sort> sorts{
        {CoinControlDialog::COLUMN_AMOUNT, Qt::DescendingOrder}, {CoinControlDialog::COLUMN_AMOUNT, Qt::AscendingOrder},
        {CoinControlDialog::COLUMN_LABEL, Qt::AscendingOrder},   {CoinControlDialog::COLUMN_LABEL, Qt::DescendingOrder},
        {CoinControlDialog::COLUMN_ADDRESS, Qt::AscendingOrder}, {CoinControlDialog::COLUMN_ADDRESS, Qt::DescendingOrder},
        {CoinControlDialog::COLUMN_DATE, Qt::DescendingOrder},   {CoinControlDialog::COLUMN_DATE, Qt::AscendingOrder},
        {CoinControlDialog::COLUMN_CONFIRMATIONS, Qt::AscendingOrder},
        {CoinControlDialog::COLUMN_CONFIRMATIONS, Qt::DescendingOrder},
    };
    for (const char* mode : {"radioListMode", "radioTreeMode"}) {
        // The list button is already checked, so its click changes nothing; the rebuild inside the
        // loop below starts the fill in either mode.
        dialog.findChild<QRadioButton*>(mode)->click();
        WaitFilled(dialog);
        for (const Sort& sort : sorts) {
            SCOPED_TRACE(std::string(mode) + " column " + std::to_string(sort.column) + " order " +
                         std::to_string(sort.order));
            // The sort is set first and the rows are then filled anew, so the order seen is the
            // one the fill produced and not one made by sorting finished rows.
            dialog.applySort(sort.column, sort.order);
            dialog.rebuildView();
            WaitFilled(dialog);
            EXPECT_EQ(TreeOutputs(tree), expected);
            EXPECT_EQ(tree->topLevelItemCount(),
                      static_cast<int>(std::string(mode) == "radioTreeMode" ? groups : expected.size()));
            const std::vector<std::string> filled = RowOrder(tree);
            // Qt sorts the tree stably, so rows that compare equal stay as they are. If the filled
            // order already follows the tree's comparison nothing moves; any change means the fill
            // compared in another way.
            tree->sortItems(sort.column, sort.order);
            EXPECT_EQ(RowOrder(tree), filled) << "the filled order is not the tree's own sort";
        }
    }
}

// Between two slices the event loop turns: a timer of no delay fires between
// every pair (the order of events, not their timing).
TEST_F(QtCoinControlFill, TheEventLoopRunsBetweenSlices)
{
    WalletModel& model = Wallet();
    wallet::CoinSelectionControl control;
    for (const char* mode : {"radioListMode", "radioTreeMode"}) {
        SCOPED_TRACE(mode);
        CoinControlDialog dialog(control, &model, nullptr);
        WaitFilled(dialog);
        // The first fill runs with the default slice size and is not measured. The click may or
        // may not start a new fill, so the explicit rebuild makes sure that there is one.
        dialog.setSliceRows(1);
        dialog.findChild<QRadioButton*>(mode)->click();
        dialog.rebuildView();
        int turns = 0;
        QTimer turn;
        QObject::connect(&turn, &QTimer::timeout, [&] { ++turns; });
        // A timer with interval zero fires once per turn of the event loop. It and the connection
        // below are in place before the loop runs again, so all slices of the new fill are
        // recorded.
        turn.start(0);
        std::vector<int> turns_at_slice;
        QObject::connect(&dialog, &CoinControlDialog::fillProgressed, [&] { turns_at_slice.push_back(turns); });
        WaitFilled(dialog);
        ASSERT_GE(turns_at_slice.size(), 3u);
        // The counter has to have grown between every two neighbouring slices. Equal values would
        // mean that the second slice ran without giving the loop a turn.
        for (size_t k = 1; k < turns_at_slice.size(); ++k) {
            EXPECT_GT(turns_at_slice[k], turns_at_slice[k - 1]) << "slices " << k - 1 << " and " << k << " ran in one turn";
        }
    }
}

// The choice made before the dialog and a tick made while it fills both stay;
// a locked output leaves the choice; the dialog shows it is busy, keeps
// "(un)select all" off until every row is in, then shows the figures of the
// whole choice and the locked count.
TEST_F(QtCoinControlFill, KeepsTheChoiceWhileFillingAndShowsTheFiguresOnceFilled)
{
    WalletModel& model = Wallet();
    interfaces::Wallet& wallet = model.walletInterface();
    const std::set<OutputIndex> all = WalletOutputs(wallet);
    std::vector<OutputIndex> outputs(all.begin(), all.end());
    const OutputIndex locked = outputs[0];
    wallet.lockOutput(locked);
    wallet::CoinSelectionControl control;
    control.Select(locked);
    control.Select(outputs[1]);
    control.Select(outputs[2]);

    CoinControlDialog dialog(control, &model, nullptr);
    dialog.setSliceRows(1);
    dialog.resize(1000, 500);
    dialog.show();
    QLabel* filling = dialog.findChild<QLabel*>("labelFilling");
    QPushButton* select_all = dialog.findChild<QPushButton*>("pushButtonSelectAll");
    QTreeWidget* tree = Tree(dialog);
    // No event has been processed since the constructor started the fill, apart from what showing
    // the dialog needs, so the busy state has to be set from the start and not with the first
    // slice.
    EXPECT_TRUE(dialog.isFilling());
    EXPECT_TRUE(filling->isVisible());
    EXPECT_FALSE(select_all->isEnabled());

    // Mid-fill: the first row in is ticked by hand, and the dialog is seen busy.
    OutputIndex ticked;
    bool ticked_one = false;
    QString busy_text;
    QObject::connect(&dialog, &CoinControlDialog::fillProgressed, [&](int done, int total) {
        // Only a slice with rows still to come counts as mid-fill, and one tick is enough. The
        // first rows may be the locked or the already chosen ones, so the search is repeated at
        // each slice until a free row turns up.
        if (ticked_one || done >= total) return;
        for (QTreeWidgetItem* item : OutputItems(tree)) {
            if (item->isDisabled() || item->checkState(0) == Qt::Checked) continue;
            ticked = CoinControlDialog::BuildOutputIndex(item);
            // This runs inside the progress signal, between two slices. The tick has to reach the
            // control although the figures are not shown yet, and the rest of the fill must not
            // undo it.
            item->setCheckState(0, Qt::Checked);
            ticked_one = true;
            busy_text = filling->text();
            EXPECT_TRUE(filling->isVisible());
            EXPECT_FALSE(select_all->isEnabled());
            // Laid out as the event loop lays it out before the next paint: the note's text just grew.
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            qt_test::SaveScreenshot(&dialog, "coincontrol_filling");
            return;
        }
    });
    WaitFilled(dialog);
    ASSERT_TRUE(ticked_one);
    // The busy note has to name the total number of outputs.
    EXPECT_TRUE(busy_text.contains(QString::number(all.size()))) << busy_text.toStdString();
    EXPECT_FALSE(filling->isVisible());
    EXPECT_TRUE(select_all->isEnabled());
    // The locked output is gone, the two chosen before remain, and the one ticked by hand has
    // joined them: three in all, which is also the quantity shown below.
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{outputs[1], outputs[2], ticked}));
    for (QTreeWidgetItem* item : OutputItems(tree)) {
        const OutputIndex index = CoinControlDialog::BuildOutputIndex(item);
        // Checked row by row, so that the ticks and the choice agree in both directions: no ticked
        // row is missing from the choice and no chosen one is unticked.
        EXPECT_EQ(item->checkState(0) == Qt::Checked, control.IsSelected(index));
        EXPECT_EQ(item->isDisabled(), index == locked);
    }
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "3");
    EXPECT_EQ(LabelText(dialog, "labelLocked"), "(1 locked)");
    qt_test::SaveScreenshot(&dialog, "coincontrol_filled");
}

// Closed while its rows are read, or while they are added, or switched to the
// other mode and sort meanwhile: the dialog goes without harm, and the fill it
// ends with is the last one asked for, every output once.
TEST_F(QtCoinControlFill, SurvivesCloseAndChangesMidFill)
{
    WalletModel& model = Wallet();
    interfaces::Wallet& wallet = model.walletInterface();
    const std::set<OutputIndex> expected = WalletOutputs(wallet);
    const int groups = static_cast<int>(wallet.coinsByDestination().size());
    wallet::CoinSelectionControl control;
    control.Select(*expected.begin());

    // Gone while its read runs: the read is waited for and its end dropped.
    for (int k = 0; k < 3; ++k) {
        // The dialog is destroyed straight after its constructor, while the read is under way.
        // Processing events afterwards delivers whatever the read may have posted, which must not
        // reach the deleted dialog. Three rounds give the read and the end different chances to
        // overlap.
        auto dialog = std::make_unique<CoinControlDialog>(control, &model, nullptr);
        ASSERT_TRUE(dialog->isFilling());
        dialog.reset();
        QApplication::processEvents();
    }

    // Closed after its first slice, then gone with the rest still to add.
    {
        auto dialog = std::make_unique<CoinControlDialog>(control, &model, nullptr);
        dialog->setSliceRows(1);
        dialog->show();
        QEventLoop loop;
        int slices = 0;
        QObject::connect(dialog.get(), &CoinControlDialog::fillProgressed, [&] {
            if (++slices == 1) {
                // done() hides the dialog but does not destroy it, and it is called from within
                // the fill's own signal. With one row a slice there is more to add, so the dialog
                // still counts as filling when the loop ends.
                dialog->done(QDialog::Accepted);
                loop.quit();
            }
        });
        loop.exec();
        EXPECT_TRUE(dialog->isFilling());
        EXPECT_FALSE(dialog->isVisible());
        // Now the object itself goes, with slices outstanding; a slice still waiting in the event
        // queue must not run on it.
        dialog.reset();
        QApplication::processEvents();
    }

    // The mode, then the sort, changed while the rows are being added.
    CoinControlDialog dialog(control, &model, nullptr);
    dialog.setSliceRows(1);
    int slices = 0;
    // The counter runs on across restarts: the mode changes at the second slice, and the sort at
    // the fourth, when the tree-mode fill is already under way. Both calls come from inside the
    // progress signal, so the dialog is re-entered while it is filling.
    QObject::connect(&dialog, &CoinControlDialog::fillProgressed, [&] {
        ++slices;
        if (slices == 2) dialog.findChild<QRadioButton*>("radioTreeMode")->click();
        if (slices == 4) dialog.applySort(CoinControlDialog::COLUMN_LABEL, Qt::AscendingOrder);
    });
    WaitFilled(dialog);
    ASSERT_GE(slices, 4);
    QTreeWidget* tree = Tree(dialog);
    // The group count shows that tree mode won and that no top-level rows of the abandoned list
    // fill were left behind.
    EXPECT_EQ(tree->topLevelItemCount(), groups);
    EXPECT_EQ(TreeOutputs(tree), expected);
    const std::vector<std::string> filled = RowOrder(tree);
    tree->sortItems(CoinControlDialog::COLUMN_LABEL, Qt::AscendingOrder);
    // Sorting again by the label column changes nothing, so the sort asked for last is the one in
    // effect, for groups and children alike.
    EXPECT_EQ(RowOrder(tree), filled);
    // The choice made before the first dialog has come through all the aborted fills, and its row
    // is ticked in the final tree.
    EXPECT_EQ(control.selected, std::set<OutputIndex>{*expected.begin()});
    EXPECT_TRUE(ItemOf(tree, *expected.begin())->checkState(0) == Qt::Checked);
}

} // namespace
