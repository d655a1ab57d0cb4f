// The wallet view over a wallet of the in-process node: its pages, backups,
// partially signed transactions from the clipboard and from files, the
// notifications of new transactions and the progress of wallet operations.
#include <fs.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <primitives/transaction.h>
#include <psbt.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/psbtoperationsdialog.h>
#include <qt/test/forwardingwallet.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/txwallets.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>
#include <qt/walletview.h>
#include <streams.h>
#include <test/util/forwarding_node.h>
#include <util/strencodings.h>
#include <version.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using qt_test::RegtestNode;
using qt_test::WaitFor;

constexpr unsigned int STYLE_ERROR = 0x10000402;

/** The node as the view sees it; a case may claim the initial block download. */
class SyncNode : public ForwardingNode
{
public:
    using ForwardingNode::ForwardingNode;
    std::atomic<bool> initial_sync{false};
    bool inInitialSync() override { return initial_sync || real().inInitialSync(); }
};

/** The wallet handle of the view's model: counts rescan aborts and signing requests, may refuse backups. */
class RecordingWallet : public interfaces::ForwardingWallet
{
public:
    using ForwardingWallet::ForwardingWallet;
    std::atomic<int> rescan_aborts{0};
    std::atomic<int> sign_requests{0};
    std::atomic<bool> refuse_backup{false};
    bool backupToFile(const std::string& path) override
    {
        return !refuse_backup && ForwardingWallet::backupToFile(path);
    }
    void requestRescanAbort() override
    {
        ++rescan_aborts;
        ForwardingWallet::requestRescanAbort();
    }
    TransactionError completePartialTransaction(int sighash_type, bool sign, bool bip32derivs,
                                                PartiallySignedTransaction& psbt, bool& complete,
                                                int* n_signed) override
    {
        if (sign) ++sign_requests;
        return ForwardingWallet::completePartialTransaction(sighash_type, sign, bip32derivs, psbt, complete, n_signed);
    }
};

struct Message {
    QString title;
    QString text;
    unsigned int style;
};

struct Incoming {
    QString date;
    int unit;
    CAmount amount;
    QString type;
    QString address;
    QString label;
    QString wallet;
};

/** A fresh wallet shown in a wallet view, with what the view told the main window. */
struct ViewCase {
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    SyncNode node{RegtestNode::Get().node()};
    ClientModel client{node, &options};
    std::unique_ptr<const PlatformStyle> style{PlatformStyle::forPlatform("other")};
    std::string name;
    RecordingWallet* wallet{nullptr};
    std::unique_ptr<WalletModel> model;
    std::unique_ptr<WalletView> view;
    std::vector<Message> messages;
    std::vector<Incoming> incoming;

    explicit ViewCase(const std::string& stem) : name(qt_test::UniqueWalletName(stem))
    {
        auto handle = std::make_unique<RecordingWallet>(RegtestNode::Get().CreateWallet(name));
        wallet = handle.get();
        model = std::make_unique<WalletModel>(std::move(handle), client, style.get());
        model->startPollBalance();
        view = std::make_unique<WalletView>(style.get(), nullptr);
        view->attachClientModel(&client);
        view->attachWalletModel(model.get());
        QObject::connect(view.get(), &WalletView::message, [this](const QString& title, const QString& text,
                                                                   unsigned int message_style) {
            messages.push_back({title, text, message_style});
        });
        QObject::connect(view.get(), &WalletView::incomingTransaction,
                         [this](const QString& date, int unit, const CAmount& amount, const QString& type,
                                const QString& address, const QString& label, const QString& wallet_name) {
                             incoming.push_back({date, unit, amount, type, address, label, wallet_name});
                         });
    }

    ~ViewCase()
    {
        view.reset();
        model->walletInterface().unloadFromList();
    }
};

/**
 * A temporary folder of the case, removed at its end. Named by the process
 * too: other runs of the same test (another build's) may share the
 * temporary directory at the same time.
 */
class TempDir
{
public:
    TempDir()
    {
        m_path = fs::temp_directory_path() /
                 fs::PathFromString("walletview_" + std::to_string(::getpid()) + "_" + qt_test::UniqueWalletName("dir"));
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }
    QString text() const { return QString::fromStdString(fs::PathToString(m_path)); }

private:
    fs::path m_path;
};

/**
 * Answers the next file dialog: types the name (in the dialog's folder) and
 * accepts, or cancels; then runs the step given (the dialog's own checks of
 * the name ran before it).
 */
void AnswerFileDialog(const QString& folder, const QString& name, bool accept,
                      const std::function<void()>& after = {})
{
    QTimer::singleShot(0, [=] {
        QFileDialog* dialog = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            return dialog != nullptr;
        }));
        if (!dialog) return;
        if (!accept) {
            dialog->reject();
            return;
        }
        dialog->setDirectory(folder);
        dialog->selectFile(name);
        QMetaObject::invokeMethod(dialog, "accept");
        if (after) after();
    });
}

/** Closes every PSBT dialog that becomes modal while it lives, counting them. */
class PsbtDialogCloser
{
public:
    PsbtDialogCloser()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<PSBTOperationsDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            ++shown;
            dialog->reject();
        });
        m_timer.start();
    }
    int shown{0};

private:
    QTimer m_timer;
};

/** A PSBT paying to an address of the wallet from an outpoint the wallet does not know, serialized. */
std::string PsbtBytes(interfaces::Wallet& wallet)
{
    CMutableTransaction tx;
    tx.vin.emplace_back(COutPoint(uint256S("11"), 0));
    tx.vout.emplace_back(50000, ScriptForDestination(tx_test::NewAddress(wallet)));
    PartiallySignedTransaction psbt(tx);
    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << psbt;
    return stream.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

/** A file of zeros of the given size that takes no disk space. */
void SparseFile(const fs::path& path, uintmax_t size)
{
    std::ofstream(path, std::ios::binary).close();
    fs::resize_file(path, size);
}

bool HasOpaquePixel(const QImage& image)
{
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (qAlpha(image.pixel(x, y)) == 255) return true;
        }
    }
    return false;
}

TEST(QtWalletView, PagesAndNavigation)
{
    ViewCase vc("view_pages");
    WalletView& view = *vc.view;
    ASSERT_EQ(view.count(), 4);
    EXPECT_EQ(view.currentIndex(), WalletView::OverviewPageIndex);
    EXPECT_EQ(view.ownModel(), vc.model.get());

    view.gotoHistoryPage();
    EXPECT_EQ(view.currentIndex(), WalletView::HistoryPageIndex);
    auto* export_button = view.currentWidget()->findChild<QPushButton*>();
    ASSERT_NE(export_button, nullptr);
    EXPECT_EQ(export_button->text(), "&Export");
    view.gotoReceiveCoinsPage();
    EXPECT_EQ(view.currentIndex(), WalletView::ReceivePageIndex);
    view.gotoSendCoinsPage();
    EXPECT_EQ(view.currentIndex(), WalletView::SendPageIndex);
    view.gotoOverviewPage();
    EXPECT_EQ(view.currentIndex(), WalletView::OverviewPageIndex);

    // Without a wallet model the passphrase and address-book operations do nothing.
    WalletView bare(vc.style.get(), nullptr);
    bare.encryptWallet(true);
    bare.unlockWallet();
    bare.usedSendingAddresses();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(bare.ownModel(), nullptr);

}

TEST(QtWalletView, PassphraseDialogModes)
{
    ViewCase vc("view_passphrase");
    int status_changes = 0;
    QObject::connect(vc.view.get(), &WalletView::encryptionStatusChanged, [&] { ++status_changes; });

    // Answers the next passphrase dialog with Cancel, keeping its mode.
    std::vector<int> modes;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<AskPassphraseDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        modes.push_back(dialog->mode());
        dialog->reject();
    });
    watcher.start();

    vc.view->encryptWallet(true);
    vc.view->encryptWallet(false);
    vc.view->changePassphrase();
    // An unencrypted wallet needs no unlocking.
    vc.view->unlockWallet();
    EXPECT_EQ(modes, (std::vector<int>{AskPassphraseDialog::Encrypt, AskPassphraseDialog::Decrypt,
                                        AskPassphraseDialog::ChangePass}));
    EXPECT_EQ(status_changes, 2);
    EXPECT_EQ(vc.model->encryptionState(), WalletModel::Unencrypted);
}

TEST(QtWalletView, BackupToAPathOutsideTheLocaleEncoding)
{
    ViewCase vc("view_backup");
    TempDir dir;

    // The name is written as chosen (UTF-8), with the filter's suffix, though
    // the locale's 8-bit encoding (Latin-1) has no form of it.
    std::optional<qt_test::LocaleCodec> latin1;
    AnswerFileDialog(dir.text(), QString::fromUtf8("wälléț"), true, [&] { latin1.emplace("ISO-8859-1"); });
    vc.view->backupWallet();
    ASSERT_TRUE(latin1.has_value());
    ASSERT_EQ(vc.messages.size(), 1u);
    const QString chosen = dir.text() + QString::fromUtf8("/wälléț.dat");
    EXPECT_EQ(vc.messages[0].title, "Backup Successful");
    EXPECT_EQ(vc.messages[0].text, "The wallet data was successfully saved to " + chosen + ".");
    // A box the user closes (modal information), not a passing notification.
    EXPECT_EQ(vc.messages[0].style, 0x10000400u);
    ASSERT_TRUE(fs::exists(dir.path() / fs::PathFromString("wälléț.dat")));
    EXPECT_GT(fs::file_size(dir.path() / fs::PathFromString("wälléț.dat")), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // The wallet refuses the copy: the error box names the path.
    vc.messages.clear();
    vc.wallet->refuse_backup = true;
    AnswerFileDialog(dir.text(), "copy", true);
    vc.view->backupWallet();
    ASSERT_EQ(vc.messages.size(), 1u);
    EXPECT_EQ(vc.messages[0].title, "Backup Failed");
    EXPECT_EQ(vc.messages[0].text, "There was an error trying to save the wallet data to " + dir.text() + "/copy.dat.");
    EXPECT_EQ(vc.messages[0].style, STYLE_ERROR);
    vc.messages.clear();

    // Cancelled: no message.
    AnswerFileDialog(dir.text(), "", false);
    vc.view->backupWallet();
    EXPECT_TRUE(vc.messages.empty());
}

TEST(QtWalletView, PsbtFromTheClipboard)
{
    ViewCase vc("view_psbt_clip");
    const std::string psbt = PsbtBytes(vc.model->walletInterface());
    struct Row {
        const char* what;
        QString clipboard;
        QString text; //!< the error, empty when the dialog shows
    };
    const std::vector<Row> rows{
        {"not base64", "this is not base64!", "Unable to decode PSBT from clipboard (invalid base64)"},
        {"holding NUL", QString::fromStdString(Base64FromString(psbt)) + QChar(0) + "AAAA",
         "Unable to decode PSBT from clipboard (invalid base64)"},
        {"base64 of no PSBT", QString::fromStdString(Base64FromString(std::string("hello"))), "Unable to decode PSBT\n"},
        {"a PSBT", QString::fromStdString(Base64FromString(psbt)), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vc.messages.clear();
        QApplication::clipboard()->setText(row.clipboard);
        PsbtDialogCloser closer;
        vc.view->gotoLoadPSBT(true);
        EXPECT_EQ(closer.shown, row.text.isEmpty() ? 1 : 0);
        if (row.text.isEmpty()) {
            EXPECT_TRUE(vc.messages.empty());
        } else {
            ASSERT_EQ(vc.messages.size(), 1u);
            EXPECT_EQ(vc.messages[0].title, "Error");
            EXPECT_TRUE(vc.messages[0].text.startsWith(row.text)) << vc.messages[0].text.toStdString();
            EXPECT_EQ(vc.messages[0].style, STYLE_ERROR);
        }
    }
    // Shown for review only: the view asked the wallet to sign nothing.
    EXPECT_EQ(vc.wallet->sign_requests, 0);
}

TEST(QtWalletView, PsbtFromAFile)
{
    ViewCase vc("view_psbt_file");
    TempDir dir;
    const std::string psbt = PsbtBytes(vc.model->walletInterface());
    WriteFile(dir.path() / fs::PathFromString("trä.psbt"), psbt);
    SparseFile(dir.path() / "limit.psbt", 100000000);
    SparseFile(dir.path() / "above.psbt", 100000001);
    SparseFile(dir.path() / "below.psbt", 99999999);
    WriteFile(dir.path() / "text.psbt", Base64FromString(psbt));

    struct Row {
        const char* file;
        QString text; //!< the error's start, empty when the dialog shows
    };
    const std::vector<Row> rows{
        {"limit.psbt", "PSBT file must be smaller than 100 MiB"},
        {"above.psbt", "PSBT file must be smaller than 100 MiB"},
        // Passes the size check; its zeros are no PSBT.
        {"below.psbt", "Unable to decode PSBT\n"},
        // A file holds the binary form, not base64 text.
        {"text.psbt", "Unable to decode PSBT\n"},
        // Found by its UTF-8 name under a Latin-1 locale.
        {"trä.psbt", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        vc.messages.clear();
        // The view opens the name it was given (UTF-8) under a Latin-1 locale.
        std::optional<qt_test::LocaleCodec> latin1;
        AnswerFileDialog(dir.text(), QString::fromUtf8(row.file), true, [&] { latin1.emplace("ISO-8859-1"); });
        PsbtDialogCloser closer;
        vc.view->gotoLoadPSBT(false);
        EXPECT_EQ(closer.shown, row.text.isEmpty() ? 1 : 0);
        if (row.text.isEmpty()) {
            EXPECT_TRUE(vc.messages.empty());
        } else {
            ASSERT_EQ(vc.messages.size(), 1u);
            EXPECT_EQ(vc.messages[0].title, "Error");
            EXPECT_TRUE(vc.messages[0].text.startsWith(row.text)) << vc.messages[0].text.toStdString();
            if (row.text.endsWith('\n')) {
                EXPECT_GT(vc.messages[0].text.size(), row.text.size()) << "the parser's reason follows";
            }
            EXPECT_EQ(vc.messages[0].style, STYLE_ERROR);
        }
    }

    // Cancelled: nothing.
    vc.messages.clear();
    AnswerFileDialog(dir.text(), "", false);
    vc.view->gotoLoadPSBT(false);
    EXPECT_TRUE(vc.messages.empty());
    EXPECT_EQ(vc.wallet->sign_requests, 0);
}

TEST(QtWalletView, IncomingTransactionNotices)
{
    ViewCase vc("view_incoming");
    std::unique_ptr<interfaces::Wallet> payer = tx_test::CreateWallet(qt_test::UniqueWalletName("view_payer"));
    RegtestNode::Get().Fund(*payer);
    TransactionTableModel* table = vc.model->historyTableModel();
    ASSERT_NE(table, nullptr);
    CAmount pending = 0;
    QObject::connect(vc.model.get(), &WalletModel::balanceChanged,
                     [&](const interfaces::WalletBalances& balances) { pending = balances.pending; });

    const std::string label = "<b>Bob & co</b>";
    const CTxDestination dest = tx_test::NewAddress(vc.model->walletInterface(), label);
    const std::string address = DestinationToString(dest);

    // While the node catches up, new rows are not announced.
    vc.node.initial_sync = true;
    tx_test::Pay(*payer, dest, 1 * COIN);
    ASSERT_TRUE(WaitFor([&] { return table->rowCount() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(vc.incoming.empty());
    vc.node.initial_sync = false;

    // Each insertion is announced once, with the label escaped and the address as it is.
    tx_test::Pay(*payer, dest, 2 * COIN);
    ASSERT_TRUE(WaitFor([&] { return table->rowCount() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return !vc.incoming.empty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(vc.incoming.size(), 1u);
    const Incoming& notice = vc.incoming[0];
    EXPECT_EQ(notice.amount, 2 * COIN);
    EXPECT_EQ(notice.address.toStdString(), address);
    EXPECT_EQ(notice.label, "&lt;b&gt;Bob &amp; co&lt;/b&gt;");
    EXPECT_EQ(notice.unit, vc.options.displayUnit());
    EXPECT_EQ(notice.wallet, QString::fromStdString(vc.name));
    EXPECT_FALSE(notice.date.isEmpty());
    EXPECT_FALSE(notice.type.isEmpty());

    // Rows replayed after a progress phase are not announced.
    table->setProcessingQueuedTransactions(true);
    vc.view->processNewTransaction(QModelIndex(), 0, 1);
    EXPECT_EQ(vc.incoming.size(), 1u);
    table->setProcessingQueuedTransactions(false);

    // An insertion of several transactions' rows: one notice for each transaction, from its first row.
    ASSERT_NE(table->index(0, 0).data(TransactionTableModel::TxIdRole), table->index(1, 0).data(TransactionTableModel::TxIdRole));
    vc.view->processNewTransaction(QModelIndex(), 0, 1);
    ASSERT_EQ(vc.incoming.size(), 3u);
    EXPECT_EQ(vc.incoming[1].amount, table->index(0, TransactionTableModel::AmountColumn).data(Qt::EditRole).toLongLong());
    EXPECT_EQ(vc.incoming[2].amount, table->index(1, TransactionTableModel::AmountColumn).data(Qt::EditRole).toLongLong());

    // The rows' marks are drawn in the platform style's colour (scalable drawings included).
    for (const int column : {int(TransactionTableModel::StatusColumn), int(TransactionTableModel::LabelColumn)}) {
        SCOPED_TRACE(column);
        const QIcon mark = qvariant_cast<QIcon>(table->index(0, column).data(Qt::DecorationRole));
        EXPECT_TRUE(HasOpaquePixel(mark.pixmap(16, 16).toImage()));
    }

    // The view as the main window shows it once the node is in sync.
    vc.view->setSyncWarningVisible(false);
    vc.view->resize(900, 600);
    vc.view->show();
    ASSERT_TRUE(WaitFor([&] { return vc.view->isVisible(); }));
    // The balance poll has caught up with the payments.
    EXPECT_TRUE(WaitFor([&] { return pending == 3 * COIN; }));
    QCoreApplication::processEvents();
    qt_test::SaveScreenshot(vc.view.get(), "walletview_overview");
    vc.view->gotoHistoryPage();
    QCoreApplication::processEvents();
    qt_test::SaveScreenshot(vc.view.get(), "walletview_history");

    payer->unloadFromList();
}

TEST(QtWalletView, RescanProgressAndCancel)
{
    ViewCase vc("view_progress");
    auto progress_dialog = [] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget)) return dialog;
        }
        return static_cast<QProgressDialog*>(nullptr);
    };

    // Reports without an opening 0 are ignored.
    vc.view->showProgress("Rescanning...", 30);
    vc.view->showProgress("Rescanning...", 60);
    EXPECT_EQ(progress_dialog(), nullptr);

    vc.view->showProgress("Rescanning...", 0);
    QPointer<QProgressDialog> dialog = progress_dialog();
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(dialog->labelText(), "Rescanning...");
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
    vc.view->showProgress("Rescanning...", 30);
    EXPECT_EQ(dialog->value(), 30);

    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    cancel->click();
    EXPECT_TRUE(dialog->wasCanceled());
    EXPECT_EQ(vc.wallet->rescan_aborts, 0);
    // Every later report asks the wallet to stop; the dialog is kept until the end is reported.
    vc.view->showProgress("Rescanning...", 60);
    EXPECT_EQ(vc.wallet->rescan_aborts, 1);
    vc.view->showProgress("Rescanning...", 80);
    EXPECT_EQ(vc.wallet->rescan_aborts, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(dialog.isNull());
    EXPECT_EQ(progress_dialog(), dialog.data());

    vc.view->showProgress("Rescanning...", 100);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(WaitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }));
    EXPECT_EQ(progress_dialog(), nullptr);
}

} // namespace
