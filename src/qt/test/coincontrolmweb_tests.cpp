// MWEB outputs in the coin control dialog, after MWEB activation on the
// in-process regtest node: rows keyed by output id, their figures, locking,
// and an output the wallet no longer knows.
#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/coincontroldialog.h>
#include <qt/marluneunits.h>
#include <qt/test/coincontrolfixture.h>
#include <qt/walletmodel.h>
#include <wallet/coincontrol.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

using coincontrol_test::CoinControlCase;
using coincontrol_test::ItemOf;
using coincontrol_test::LabelText;
using coincontrol_test::OutputItems;
using coincontrol_test::Tree;
using coincontrol_test::WaitFilled;
using coincontrol_test::TriggerRowAction;

// Drives the coin control dialog over a wallet that has really received an MWEB output from the
// regtest node. Each test pays and confirms first, then builds the dialog on a
// CoinSelectionControl, waits until its rows are filled and finds the row by its OutputIndex. A
// tick on the row is checked in the control's selected set, the figures in the label texts. The
// recipient amounts are a static member that all dialogs share, not part of the control.
const QString APPROX(QChar(0x2248));

/** A wallet handle that no longer finds any MWEB coin. */
class ForgetfulWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    // Calls not overridden here go on to the real wallet, so coinsByDestination() still lists the
    // output and its row appears, while the lookup of the coin itself fails.
    bool findMwebCoin(const mw::Hash&, mw::Coin&) override { return false; }
};

class QtCoinControlMweb : public CoinControlCase
{
protected:
    void SetUp() override { regtest.ActivateMweb(); }

    /** An MWEB output of the amount in the wallet, and its address text. */
    OutputIndex MwebOutput(interfaces::Wallet& wallet, CAmount amount, std::string& address)
    {
        address = regtest.NewAddress(wallet, OutputType::MWEB);
        PayTo(address, amount);
        Confirm();
        // The output is known by the type its index holds, not by its amount, and the first match
        // is returned. The wallet may therefore hold no other MWEB output at this point;
        // transparent outputs are passed over.
        for (const auto& [dest, coins] : wallet.coinsByDestination()) {
            for (const auto& [index, out] : coins) {
                if (std::holds_alternative<mw::Hash>(index)) return index;
            }
        }
        ADD_FAILURE() << "no MWEB output listed";
        return mw::Hash();
    }
};

TEST_F(QtCoinControlMweb, RowsAreKeyedByOutputIdAndSizedWithoutInputs)
{
    WalletModel& model = NewModel("mweb");
    interfaces::Wallet& wallet = model.walletInterface();
    std::string address;
    const OutputIndex output = MwebOutput(wallet, 2 * COIN, address);
    const std::string output_id = std::get<mw::Hash>(output).ToHex();

    wallet::CoinSelectionControl control;
    control.fee_rate = CFeeRate(10000);
    // Paying 1 coin out of 2 leaves change, which is why the size below counts two outputs.
    CoinControlDialog::recipientAmounts = {COIN};
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    dialog.resize(1000, 500);
    dialog.show();
    QTreeWidget* tree = Tree(dialog);
    QTreeWidgetItem* item = ItemOf(tree, output);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(CoinControlDialog::IsMWEB(item));
    EXPECT_FALSE(CoinControlDialog::IsOutpoint(item));
    EXPECT_EQ(item->data(CoinControlDialog::COLUMN_ADDRESS, CoinControlDialog::MwebOutputIdRole).toString(),
              QString::fromStdString(output_id));
    EXPECT_EQ(item->text(CoinControlDialog::COLUMN_ADDRESS), QString::fromStdString(address));
    EXPECT_EQ(item->text(CoinControlDialog::COLUMN_AMOUNT), "2.00000000");

    item->setCheckState(0, Qt::Checked);
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{output}));
    // Outputs and the fixed part only: (1 + 1) * 34 + 10.
    EXPECT_EQ(LabelText(dialog, "labelCoinControlBytes"), APPROX + "78");
    // 780 is 78 bytes at the rate of 10000 per 1000 bytes set above: 78 * 10000 / 1000.
    EXPECT_EQ(LabelText(dialog, "labelCoinControlFee"),
              APPROX + MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, 780));

    // Without change the change output goes.
    CoinControlDialog::recipientAmounts = {2 * COIN - 780};
    // The new amount reaches the labels only with this refresh. The payment leaves 780 of the
    // input, which the fee for two outputs uses up exactly, so no change remains and the size
    // falls to 1 * 34 + 10 = 44.
    CoinControlDialog::refreshFigures(control, &model, &dialog);
    EXPECT_EQ(LabelText(dialog, "labelCoinControlBytes"), APPROX + "44");
    EXPECT_EQ(LabelText(dialog, "labelCoinControlChange"),
              MarluneUnits::formatAmountWithName(MarluneUnits::WholeCoin, 0));

    TriggerRowAction(tree, item, "Copy transaction ID");
    EXPECT_EQ(QApplication::clipboard()->text(), QString::fromStdString(output_id));
    // Locking a ticked row also takes it out of the selection.
    TriggerRowAction(tree, item, "Lock unspent");
    EXPECT_TRUE(wallet.isOutputLocked(output));
    EXPECT_TRUE(control.selected.empty());
    EXPECT_TRUE(item->isDisabled());
    EXPECT_EQ(LabelText(dialog, "labelLocked"), "(1 locked)");
    // Rebuilt, the row is still locked.
    dialog.rebuildView();
    WaitFilled(dialog);
    // Looked up again, as the pointer from before the rebuild may refer to a row that is gone.
    item = ItemOf(tree, output);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isDisabled());
    TriggerRowAction(tree, item, "Unlock unspent");
    EXPECT_FALSE(wallet.isOutputLocked(output));
    EXPECT_FALSE(item->isDisabled());
}

TEST_F(QtCoinControlMweb, OutputTheWalletNoLongerKnowsCannotBeChosen)
{
    auto handle = std::make_unique<ForgetfulWallet>(regtest.CreateWallet(qt_test::UniqueWalletName("forgetful")));
    WalletModel& model = NewModel("forgetful", std::move(handle));
    interfaces::Wallet& wallet = model.walletInterface();
    std::string address;
    const std::string transparent = regtest.NewAddress(wallet);
    // Not confirmed here: the Confirm() inside MwebOutput() takes this payment in as well.
    PayTo(transparent, COIN);
    const OutputIndex output = MwebOutput(wallet, COIN, address);

    wallet::CoinSelectionControl control;
    CoinControlDialog dialog(control, &model, nullptr);
    WaitFilled(dialog);
    QTreeWidget* tree = Tree(dialog);
    QTreeWidgetItem* item = ItemOf(tree, output);
    ASSERT_NE(item, nullptr);
    // The tick is taken back at once, since the dialog cannot find the coin behind the row.
    item->setCheckState(0, Qt::Checked);
    EXPECT_EQ(item->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(control.selected.empty());

    // Select all chooses the transparent output alone.
    dialog.findChild<QPushButton*>("pushButtonSelectAll")->click();
    EXPECT_EQ(control.selected, (std::set<OutputIndex>{OutputTo(wallet, transparent)}));
    EXPECT_EQ(LabelText(dialog, "labelCoinControlQuantity"), "1");
}

} // namespace
