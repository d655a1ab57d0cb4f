// The receive page over real wallets of the node: the kind of address each
// check box gives, the errors, stored requests and their table, the copy
// actions and the receive button following the wallet's address supply.
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key.h>
#include <key_io.h>
#include <qt/amountfield.h>
#include <qt/guiutil.h>
#include <qt/platformstyle.h>
#include <qt/receivecoinsdialog.h>
#include <qt/receiverequestdialog.h>
#include <qt/recentrequeststablemodel.h>
#include <qt/test/modalanswer.h>
#include <qt/test/tabwalk.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <sync.h>
#include <util/time.h>
#include <wallet/legacyscriptpubkeyman.h>
#include <wallet/records.h>
#include <wallet/wallet.h>
#include <wallet/walletdb.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WalletCase;

/** The page over a wallet model, shown at its form's size, with the widgets the cases use. */
struct Page {
    explicit Page(WalletModel* model) : style(PlatformStyle::forPlatform("other")), page(style.get())
    {
        page.attachWalletModel(model);
        label = page.findChild<QLineEdit*>("reqLabel");
        amount = page.findChild<MarluneAmountField*>("reqAmount");
        message = page.findChild<QLineEdit*>("reqMessage");
        bech32 = page.findChild<QCheckBox*>("useBech32");
        mweb = page.findChild<QCheckBox*>("useMWEB");
        receive = page.findChild<QPushButton*>("receiveButton");
        show = page.findChild<QPushButton*>("showRequestButton");
        remove = page.findChild<QPushButton*>("removeRequestButton");
        view = page.findChild<QTableView*>("recentRequestsView");
        page.resize(776, 396);
        page.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&page));
    }
    /** A click where the user clicks a check box: on its indicator. */
    static void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }
    /** Presses the receive button; message boxes it opens are answered with OK and their texts kept. */
    std::vector<QString> Request(const QString& label_text = {}, CAmount amount_value = 0, const QString& message_text = {})
    {
        label->setText(label_text);
        if (amount_value) amount->setAmountValue(amount_value);
        message->setText(message_text);
        std::vector<QString> boxes;
        qt_test::ModalAnswerer answerer([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes.push_back(box->text());
                EXPECT_EQ(box->icon(), QMessageBox::Critical);
                box->accept();
            }
            return true;
        });
        QTest::mouseClick(receive, Qt::LeftButton);
        return boxes;
    }
    /** The request windows the page has open. */
    std::vector<ReceiveRequestDialog*> Windows()
    {
        std::vector<ReceiveRequestDialog*> open;
        for (auto* window : page.findChildren<ReceiveRequestDialog*>()) {
            if (window->isVisible()) open.push_back(window);
        }
        return open;
    }
    void CloseWindows()
    {
        for (auto* window : Windows()) window->close();
        // Closed windows delete themselves later; run those deletions.
        EXPECT_TRUE(qt_test::WaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page.findChildren<ReceiveRequestDialog*>().isEmpty();
        }));
    }
    bool FormEmpty() const { return label->text().isEmpty() && message->text().isEmpty() && amount->amountValue() == 0; }

    std::unique_ptr<const PlatformStyle> style;
    ReceiveCoinsDialog page;
    QLineEdit* label{nullptr};
    MarluneAmountField* amount{nullptr};
    QLineEdit* message{nullptr};
    QCheckBox* bech32{nullptr};
    QCheckBox* mweb{nullptr};
    QPushButton* receive{nullptr};
    QPushButton* show{nullptr};
    QPushButton* remove{nullptr};
    QTableView* view{nullptr};
};

CTxDestination Destination(const QString& address)
{
    return StringToDestination(address.toStdString());
}

const SendCoinsRecipient& Row(WalletModel& model, int row)
{
    return model.requestsTableModel()->recordAt(row).recipient;
}

TEST(QtReceive, CheckBoxesChooseTheKindOfAddress)
{
    WalletCase wc("receive_kinds");
    ASSERT_EQ(wc.model->walletInterface().defaultOutputType(), OutputType::BECH32);
    Page p(wc.model.get());
    ASSERT_NE(p.view, nullptr);
    EXPECT_TRUE(p.bech32->isChecked());
    EXPECT_FALSE(p.mweb->isChecked());
    EXPECT_TRUE(p.receive->isEnabled());

    EXPECT_TRUE(p.Request("Rent", 150000000, "March").empty());
    ASSERT_EQ(wc.model->requestsTableModel()->rowCount(), 1);
    const SendCoinsRecipient first = Row(*wc.model, 0);
    EXPECT_TRUE(std::holds_alternative<WitnessV0KeyHash>(Destination(first.address))) << first.address.toStdString();
    EXPECT_EQ(first.label, QString("Rent"));
    EXPECT_EQ(first.amount, 150000000);
    EXPECT_EQ(first.message, QString("March"));
    EXPECT_TRUE(p.FormEmpty());
    // The window of the new request shows it.
    ASSERT_EQ(p.Windows().size(), 1u);
    EXPECT_EQ(p.Windows()[0]->windowTitle(), QString("Request payment to Rent"));
    EXPECT_EQ(p.Windows()[0]->findChild<QLabel*>("address_content")->text().remove(QChar(0x200B)), first.address);
    qt_test::SaveScreenshot(p.Windows()[0], "receive_request_window");
    p.CloseWindows();

    // Unchecked, the wallet's bech32 default becomes p2sh-segwit.
    Page::Click(p.bech32);
    EXPECT_FALSE(p.bech32->isChecked());
    EXPECT_TRUE(p.Request().empty());
    EXPECT_TRUE(std::holds_alternative<ScriptHash>(Destination(Row(*wc.model, 0).address)));
    p.CloseWindows();

    // Escape clears the form and leaves the check boxes.
    p.label->setText("typed");
    p.message->setText("typed");
    p.amount->setAmountValue(5);
    QTest::keyClick(p.label, Qt::Key_Escape);
    EXPECT_TRUE(p.FormEmpty());
    EXPECT_TRUE(p.amount->findChild<QLineEdit*>()->text().isEmpty());
    EXPECT_TRUE(p.page.isVisible());
    EXPECT_FALSE(p.bech32->isChecked());

    // The boxes exclude each other; both may be off.
    Page::Click(p.bech32);
    Page::Click(p.mweb);
    EXPECT_TRUE(p.mweb->isChecked());
    EXPECT_FALSE(p.bech32->isChecked());
    Page::Click(p.bech32);
    EXPECT_FALSE(p.mweb->isChecked());
    EXPECT_TRUE(p.bech32->isChecked());
}

// Runs without activating MWEB, so that the node is below the activation height.
TEST(QtReceive, MwebAddressBeforeActivationGivesTheErrorWithItsExtraLine)
{
    ASSERT_FALSE(RegtestNode::Get().node().mwebActiveAtTip());
    WalletCase wc("receive_mweb_early");
    Page p(wc.model.get());
    Page::Click(p.mweb);
    EXPECT_FALSE(p.bech32->isChecked());
    const size_t book_before = wc.model->walletInterface().listAddressBook().size();
    const std::vector<QString> boxes = p.Request("not stored", 5000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QString("Could not generate new mweb address.\nTry upgrading your wallet."));
    EXPECT_EQ(wc.model->requestsTableModel()->rowCount(), 0);
    EXPECT_EQ(wc.model->walletInterface().listAddressBook().size(), book_before);
    EXPECT_TRUE(p.Windows().empty());
    EXPECT_TRUE(p.FormEmpty());
    EXPECT_TRUE(p.mweb->isChecked());
}

TEST(QtReceive, MwebAddressAfterActivation)
{
    RegtestNode::Get().ActivateMweb();
    WalletCase wc("receive_mweb");
    Page p(wc.model.get());
    Page::Click(p.mweb);
    EXPECT_FALSE(p.bech32->isChecked());
    EXPECT_TRUE(p.Request("private").empty());
    ASSERT_EQ(wc.model->requestsTableModel()->rowCount(), 1);
    EXPECT_TRUE(std::holds_alternative<StealthAddress>(Destination(Row(*wc.model, 0).address)));
    // The MWEB address keeps its case in the URI.
    EXPECT_TRUE(GUIUtil::makePaymentUri(Row(*wc.model, 0)).contains(Row(*wc.model, 0).address));
}

// The wallet's key pool holds an entry whose key is gone: the page says it got no address and the GUI stays.
TEST(QtReceive, AKeyPoolEntryWithoutItsKeyGivesTheErrorAndTheGuiStays)
{
    WalletCase wc("receive_orphan");
    wallet::CWallet& held = *wc.model->walletInterface().walletObject();
    wallet::LegacyScriptPubKeyMan* keys = held.FindLegacyScriptPubKeyMan();
    ASSERT_NE(keys, nullptr);
    int64_t index = 0;
    for (const std::set<int64_t>& pool : keys->PoolSets()) {
        if (!pool.empty()) index = std::min(index, *pool.begin());
    }
    // Two such entries first in line: the page asks twice (the second time inside an unlock scope).
    for (int i = 0; i < 2; ++i) {
        CKey key;
        key.GenerateFresh(true);
        const wallet::CKeyPool entry(GetTime(), key.GetPubKey(), /*change=*/false);
        --index;
        LOCK(held.m_wallet_mutex);
        wallet::WalletBatch batch(held.WalletDatabaseRef());
        ASSERT_TRUE(batch.StorePoolEntry(index, entry));
        keys->RestorePoolEntry(index, entry);
    }

    Page p(wc.model.get());
    ASSERT_TRUE(p.bech32->isChecked());
    const std::vector<QString> boxes = p.Request("orphan", 1000);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QString("Could not generate new bech32 address."));
    EXPECT_EQ(wc.model->requestsTableModel()->rowCount(), 0);
    EXPECT_TRUE(p.page.isVisible());
    // The bad entries went with the failed request; the next one gets its address.
    EXPECT_TRUE(p.Request("next").empty());
    EXPECT_EQ(wc.model->requestsTableModel()->rowCount(), 1);
}

TEST(QtReceive, RefusedUnlockStoresNoRequest)
{
    // A locked wallet that gives no new address until it is unlocked; nobody answers the unlock request.
    WalletCase wc("receive_locked", "secret", [](interfaces::ForwardingWallet& wallet) {
        wallet.request_new_destination = [](OutputType, const std::string&, CTxDestination&) { return false; };
    });
    ASSERT_EQ(wc.model->encryptionState(), WalletModel::Locked);
    Page p(wc.model.get());
    const std::vector<QString> boxes = p.Request("x", 1000, "y");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], QString("Could not unlock wallet."));
    EXPECT_EQ(wc.model->requestsTableModel()->rowCount(), 0);
    EXPECT_TRUE(p.FormEmpty());
}

TEST(QtReceive, EmptyFormMakesAnEmptyRequestAndRequestsSurviveAReload)
{
    WalletCase wc("receive_empty");
    {
        Page p(wc.model.get());
        EXPECT_TRUE(p.Request().empty());
        ASSERT_EQ(wc.model->requestsTableModel()->rowCount(), 1);
        const SendCoinsRecipient& info = Row(*wc.model, 0);
        EXPECT_TRUE(info.label.isEmpty());
        EXPECT_EQ(info.amount, 0);
        EXPECT_TRUE(info.message.isEmpty());
        ASSERT_EQ(p.Windows().size(), 1u);
        ReceiveRequestDialog* window = p.Windows()[0];
        EXPECT_TRUE(window->findChild<QLabel*>("amount_content")->isHidden());
        EXPECT_TRUE(window->findChild<QLabel*>("label_content")->isHidden());
        EXPECT_TRUE(window->findChild<QLabel*>("message_content")->isHidden());
        EXPECT_TRUE(p.Request("second", 2500).empty());
    }
    // A second model over the same wallet reads the stored requests back.
    WalletModel again(qt_test::HandleOf(wc.name), wc.client, nullptr);
    ASSERT_EQ(again.requestsTableModel()->rowCount(), 2);
    again.requestsTableModel()->sort(RecentRequestsTableModel::Date, Qt::DescendingOrder);
    std::vector<QString> labels{again.requestsTableModel()->recordAt(0).recipient.label,
                                again.requestsTableModel()->recordAt(1).recipient.label};
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<QString>{"", "second"}));
}

TEST(QtReceive, ThreeRowsShownAndRemoved)
{
    WalletCase wc("receive_rows");
    Page p(wc.model.get());
    for (const char* label : {"one", "two", "three"}) {
        EXPECT_TRUE(p.Request(label, 100000, "for " + QString(label)).empty());
        p.CloseWindows();
    }
    ASSERT_EQ(wc.model->requestsTableModel()->rowCount(), 3);
    EXPECT_FALSE(p.show->isEnabled());
    EXPECT_FALSE(p.remove->isEnabled());
    // At the default size the form fits without squeezing its fields.
    EXPECT_LE(p.page.minimumSizeHint().width(), 776);
    // As the wallet view shows it.
    p.page.resize(900, 560);
    QCoreApplication::processEvents();
    qt_test::SaveScreenshot(&p.page, "receive_page_requests");
    p.page.resize(776, 396);

    p.view->selectRow(0);
    QTest::mouseClick(p.view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      p.view->visualRect(p.view->model()->index(2, 0)).center());
    ASSERT_EQ(p.view->selectionModel()->selectedRows().size(), 3);
    EXPECT_TRUE(p.show->isEnabled());
    EXPECT_TRUE(p.remove->isEnabled());

    QTest::mouseClick(p.show, Qt::LeftButton);
    EXPECT_EQ(p.Windows().size(), 3u);
    p.CloseWindows();

    QTest::mouseClick(p.remove, Qt::LeftButton);
    EXPECT_EQ(wc.model->requestsTableModel()->rowCount(), 0);
    EXPECT_FALSE(p.show->isEnabled());
    WalletModel again(qt_test::HandleOf(wc.name), wc.client, nullptr);
    EXPECT_EQ(again.requestsTableModel()->rowCount(), 0);
}

// Tab goes through the form, the list and the buttons below it in reading order and comes back; the buttons for
// a selected request join once a row is selected.
TEST(QtReceive, TabVisitsEveryControlOnceInReadingOrder)
{
    WalletCase wc("receive_tab");
    Page p(wc.model.get());
    const std::vector<std::string> form{"reqLabel",  "reqAmount:amount", "reqAmount:unit", "useBech32",   "useMWEB",
                                        "reqMessage", "receiveButton",    "clearButton",    "recentRequestsView"};
    ASSERT_TRUE(tab_walk::Begin(&p.page, p.label));
    tab_walk::ExpectLoop(form);

    EXPECT_TRUE(p.Request("one").empty());
    p.CloseWindows();
    p.view->selectRow(0);
    ASSERT_TRUE(p.show->isEnabled());
    std::vector<std::string> with_selection = form;
    with_selection.push_back("showRequestButton");
    with_selection.push_back("removeRequestButton");
    ASSERT_TRUE(tab_walk::Begin(&p.page, p.label));
    tab_walk::ExpectLoop(with_selection);
}

TEST(QtReceive, ContextMenuCopiesTheSelectedRequest)
{
    WalletCase wc("receive_copy");
    Page p(wc.model.get());
    // Two requests whose label, message and amount all differ, so that a wrong
    // row or a swapped column copies something else.
    struct Request {
        QString label;
        CAmount amount;
        QString message;
        QString amount_text;
        QString uri_query;
    };
    const std::vector<Request> requests{
        {"Rent", 123456789, "March instalment", "1.23456789", "?amount=1.23456789&label=Rent&message=March%20instalment"},
        {"Groceries", 250000000, "weekly shop", "2.50000000", "?amount=2.50000000&label=Groceries&message=weekly%20shop"},
    };
    for (const Request& r : requests) {
        EXPECT_TRUE(p.Request(r.label, r.amount, r.message).empty());
        p.CloseWindows();
    }
    ASSERT_EQ(wc.model->requestsTableModel()->rowCount(), 2);

    // Without a selected row, no menu.
    std::vector<QStringList> menus;
    auto right_click = [&] {
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(qt_test::WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                QStringList texts;
                for (QAction* action : menu->actions()) texts << action->text();
                menus.push_back(texts);
                menu->close();
            }
        });
        p.view->customContextMenuRequested(QPoint(5, 5));
    };
    p.view->clearSelection();
    // A menu would run its own loop, in which the probe sees and closes it; without one the probe runs
    // once the request is handled.
    bool popup{false}, probed{false};
    QTimer::singleShot(0, [&] {
        probed = true;
        if (QWidget* open = QApplication::activePopupWidget()) {
            popup = true;
            open->close();
        }
    });
    p.view->customContextMenuRequested(QPoint(5, 5));
    ASSERT_TRUE(qt_test::WaitFor([&] { return probed; }));
    EXPECT_FALSE(popup);

    p.view->selectRow(0);
    right_click();
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(menus[0], (QStringList{"Copy URI", "Copy label", "Copy message", "Copy amount"}));

    auto action = [&](const QString& text) -> QAction* {
        for (QAction* a : p.page.findChildren<QAction*>()) {
            if (a->text() == text) return a;
        }
        return nullptr;
    };
    for (const Request& r : requests) {
        SCOPED_TRACE(r.label.toStdString());
        // Select the row of the request as the view shows it.
        int row = -1;
        for (int i = 0; i < p.view->model()->rowCount(); ++i) {
            if (Row(*wc.model, i).label == r.label) row = i;
        }
        ASSERT_GE(row, 0);
        p.view->selectRow(row);
        const SendCoinsRecipient& info = Row(*wc.model, row);
        ASSERT_EQ(info.message, r.message);
        const QString uri = GUIUtil::makePaymentUri(info);
        EXPECT_TRUE(uri.startsWith("vorn:") && uri.endsWith(r.uri_query)) << uri.toStdString();

        struct Case {
            QString action;
            QString copied;
        };
        const std::vector<Case> cases{
            {"Copy URI", uri},
            {"Copy label", r.label},
            {"Copy message", r.message},
            {"Copy amount", r.amount_text},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.action.toStdString());
            QApplication::clipboard()->setText("before");
            QAction* a = action(c.action);
            ASSERT_NE(a, nullptr);
            a->trigger();
            EXPECT_EQ(QApplication::clipboard()->text(), c.copied);
        }
    }
}

TEST(QtReceive, ReceiveButtonFollowsTheAddressSupply)
{
    const std::string name = qt_test::UniqueWalletName("receive_blank");
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ClientModel client{RegtestNode::Get().node(), &options};
    auto wallet = std::make_unique<interfaces::ForwardingWallet>(
        RegtestNode::Get().CreateWallet(name, {}, wallet::WALLET_FLAG_BLANK_WALLET));
    WalletModel model(std::move(wallet), client, nullptr);
    ASSERT_FALSE(model.walletInterface().canProvideAddresses());
    Page p(&model);
    EXPECT_FALSE(p.receive->isEnabled());

    RegtestNode::Get().node().runRpc("sethdseed", UniValue(UniValue::VARR), "/wallet/" + name);
    EXPECT_TRUE(qt_test::WaitFor([&] { return p.receive->isEnabled(); }));
    model.walletInterface().unloadFromList();
}

} // namespace
