// Wallets of the in-process regtest node for the coin control tests: a funded
// payer, wallets receiving chosen kinds of outputs, and the dialog's rows.
#ifndef VORN_QT_TEST_COINCONTROLFIXTURE_H
#define VORN_QT_TEST_COINCONTROLFIXTURE_H

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/optionsmodel.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/txwallets.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <wallet/coincontrol.h>

#include <univalue.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace coincontrol_test {

using qt_test::RegtestNode;

/** The node, a client model and the wallet models of one case; the wallets are unloaded afterwards. */
class CoinControlCase : public ::testing::Test
{
protected:
    CoinControlCase()
    {
        // Each case starts from the form's own mode and sort.
        QSettings settings;
        for (const char* key : {"nCoinControlMode", "nCoinControlSortColumn", "nCoinControlSortOrder"}) {
            settings.remove(key);
        }
    }
    ~CoinControlCase() override
    {
        for (auto& model : m_models) model->walletInterface().unloadFromList();
        CoinControlDialog::recipientAmounts.clear();
        CoinControlDialog::subtractFeeFromRecipients = false;
    }

    /** A wallet model over a new wallet of the node; the forwarding handle may be replaced by a subclass. */
    WalletModel& NewModel(const std::string& stem, std::unique_ptr<interfaces::ForwardingWallet> handle = nullptr)
    {
        if (!handle) {
            handle = std::make_unique<interfaces::ForwardingWallet>(
                regtest.CreateWallet(qt_test::UniqueWalletName(stem)));
        }
        m_models.push_back(std::make_unique<WalletModel>(std::move(handle), client, nullptr));
        return *m_models.back();
    }

    /** A wallet with at least 30 coins in mature rewards. */
    interfaces::Wallet& Payer()
    {
        if (!m_payer) {
            m_payer = &NewModel("payer").walletInterface();
            for (int round = 0; round < 20 && m_payer->balanceSummary().trusted < 30 * COIN; ++round) {
                regtest.Fund(*m_payer, 10);
            }
        }
        return *m_payer;
    }

    /** Pays the amount from the payer to the address text. */
    void PayTo(const std::string& address, CAmount amount)
    {
        tx_test::Pay(Payer(), StringToDestination(address), amount);
    }

    /** Confirms what was paid and waits until every wallet of the case has the block. */
    void Confirm(int blocks = 1)
    {
        regtest.Mine(blocks);
        for (auto& model : m_models) ASSERT_TRUE(regtest.WaitForWalletSync(model->walletInterface()));
    }

    /** A key-hash address of an uncompressed key imported into the wallet. */
    std::string UncompressedAddress(interfaces::Wallet& wallet)
    {
        CKey key;
        key.GenerateFresh(/*fCompressed=*/false);
        UniValue params(UniValue::VARR);
        params.push_back(EncodeSecret(key));
        params.push_back("");
        params.push_back(false);
        regtest.node().runRpc("importprivkey", params, "/wallet/" + wallet.walletName());
        return DestinationToString(PKHash(key.GetPubKey()));
    }

    /** The wallet's listed output paid to the address text (the first one). */
    static OutputIndex OutputTo(interfaces::Wallet& wallet, const std::string& address)
    {
        for (const auto& [dest, coins] : wallet.coinsByDestination()) {
            for (const auto& [index, out] : coins) {
                CTxDestination out_dest;
                if (out.address.ToDestination(out_dest) && DestinationToString(out_dest) == address) return index;
            }
        }
        ADD_FAILURE() << "no output to " << address;
        return COutPoint();
    }

    RegtestNode& regtest{RegtestNode::Get()};
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{regtest.node(), &options};

private:
    std::vector<std::unique_ptr<WalletModel>> m_models;
    interfaces::Wallet* m_payer{nullptr};
};

inline QTreeWidget* Tree(QWidget& dialog)
{
    return dialog.findChild<QTreeWidget*>("treeWidget");
}

/** Waits until the dialog's tree holds every row of its last read. */
inline void WaitFilled(CoinControlDialog& dialog)
{
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isFilling(); }, 120000)) << "the coin tree was not filled";
}

inline QString LabelText(QWidget& host, const char* name)
{
    QLabel* label = host.findChild<QLabel*>(name);
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

/** Every output row of the tree (top-level rows in list mode, children in tree mode). */
inline std::vector<QTreeWidgetItem*> OutputItems(QTreeWidget* tree)
{
    std::vector<QTreeWidgetItem*> items;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        if (CoinControlDialog::IsOutpoint(*it) || CoinControlDialog::IsMWEB(*it)) items.push_back(*it);
    }
    return items;
}

inline QTreeWidgetItem* ItemOf(QTreeWidget* tree, const OutputIndex& index)
{
    for (QTreeWidgetItem* item : OutputItems(tree)) {
        if (CoinControlDialog::BuildOutputIndex(item) == index) return item;
    }
    return nullptr;
}

/** Opens the row's context menu and triggers the action of that text once the menu shows. */
inline void TriggerRowAction(QTreeWidget* tree, QTreeWidgetItem* item, const QString& text, bool* enabled = nullptr)
{
    bool done = false;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || done) return;
        done = true;
        QAction* chosen = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == text) chosen = action;
        }
        if (enabled) *enabled = chosen && chosen->isEnabled();
        menu->close();
        if (chosen && chosen->isEnabled()) chosen->trigger();
    });
    watcher.start();
    tree->scrollToItem(item);
    Q_EMIT tree->customContextMenuRequested(tree->visualItemRect(item).center());
    EXPECT_TRUE(done) << "no menu for " << text.toStdString();
}

} // namespace coincontrol_test

#endif // VORN_QT_TEST_COINCONTROLFIXTURE_H
