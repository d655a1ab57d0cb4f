// Creating and opening wallets through the wallet activities, over the
// in-process node's wallet client: the dialogs, the busy box, the call on the
// "qt-walletctrl" thread, the outcome boxes and signals.
#include <fs.h>
#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <interfaces/walletclient.h>
#include <qt/askpassphrasedialog.h>
#include <qt/clientmodel.h>
#include <qt/createwalletdialog.h>
#include <qt/optionsmodel.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>
#include <qt/test/walletcase.h>
#include <qt/walletcontroller.h>
#include <qt/walletmodel.h>
#include <test/util/forwarding_node.h>
#include <util/threadnames.h>
#include <util/translation.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using qt_test::RegtestNode;
using qt_test::WaitFor;

// Drives the create and open wallet activities against the regtest node's wallet client, wrapped
// so that calls are recorded and can be held or made to fail. A test sets any scripting first,
// starts an activity through ActivityCase, works its dialogs from the GUI thread, waits for
// finished and then compares the recorded calls, the emitted models and the answered boxes. The
// wrapped calls run on the controller's thread, so the call log and the Gate are guarded by
// mutexes. The node outlives the single case, so wallets a case has loaded are unloaded again at
// its end.
constexpr uint64_t NO_KEYS = uint64_t{1} << 32;
// Compared with the flags recorded by ScriptedWalletClient. The one being shifted is a uint64_t
// because a shift by 32 or more does not fit a 32-bit int.
constexpr uint64_t BLANK = uint64_t{1} << 33;

/** A latch the wallet client's call waits on, opened from the test. */
class Gate
{
public:
    // Blocks the calling thread until Open() has run. The flag is set before blocking, so once
    // Entered() is true the caller is inside the held call. Nothing resets m_open: after Open(),
    // or if Open() came first, Wait() passes straight through.
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_entered = true;
        m_cv.notify_all();
        // Waiting releases the mutex, so Entered() and Open() can take it from the GUI thread
        // meanwhile; the predicate keeps a spurious wakeup from letting the call go on early.
        m_cv.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // Meant to be polled through WaitFor, which keeps the test from blocking the GUI thread on the
    // condition variable.
    bool Entered()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entered;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open{false};
    bool m_entered{false};
};

/** The node's wallet client, recording the create and open calls; a case may hold them or script their outcome. */
class ScriptedWalletClient : public interfaces::WalletClient
{
public:
    // One recorded call. Open and restore leave the passphrase empty and the flags at 0; the
    // passphrase is copied into a plain string so that it can be compared directly.
    struct Call {
        std::string kind;
        std::string name;
        std::string passphrase;
        uint64_t flags{0};
        std::string thread;
    };

    explicit ScriptedWalletClient(interfaces::WalletClient& real) : m_real(real) {}

    //! Runs on the calling thread before the call goes through.
    std::function<void()> before_call;
    //! When set, the call fails with it (and the warnings) without reaching the wallet.
    std::optional<bilingual_str> scripted_error;
    //! Added to the call's own warnings.
    std::vector<bilingual_str> extra_warnings;

    // Returns a copy taken under the lock, so a test can look through it while another thread may
    // still be adding calls.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    void registerRpcs() override { m_real.registerRpcs(); }
    bool verifyWalletFiles() override { return m_real.verifyWalletFiles(); }
    bool loadWalletFiles() override { return m_real.loadWalletFiles(); }
    void start(CScheduler& scheduler) override { m_real.start(scheduler); }
    void flushWallets() override { m_real.flushWallets(); }
    void stopWallets() override { m_real.stopWallets(); }
    void setMockClock(int64_t time) override { m_real.setMockClock(time); }

    // Records first, then runs before_call, then either fails as scripted or creates the wallet
    // for real. Because of that order a call held in before_call is already in Calls().
    // before_call and the scripting members are read without the mutex, so set them before the
    // activity starts.
    std::unique_ptr<interfaces::Wallet> createWalletFile(const std::string& name, const SecureString& passphrase,
                                                         uint64_t flags, bilingual_str& error,
                                                         std::vector<bilingual_str>& warnings) override
    {
        // The thread name is taken here, on the thread that makes the call, which is what lets
        // tests check that the work left the GUI thread.
        Record({"create", name, std::string(passphrase.begin(), passphrase.end()), flags, GetThreadLogName()});
        if (before_call) before_call();
        std::unique_ptr<interfaces::Wallet> wallet;
        if (scripted_error) {
            // The wallet pointer stays null on this path; null together with a filled error is how
            // the failure reaches the caller.
            error = *scripted_error;
        } else {
            wallet = m_real.createWalletFile(name, passphrase, flags, error, warnings);
        }
        // Appended after the real client's own warnings, and on the scripted failure path too, so
        // a case can produce an error and warnings together.
        warnings.insert(warnings.end(), extra_warnings.begin(), extra_warnings.end());
        return wallet;
    }
    // Same sequence as createWalletFile: record, before_call, scripted error or real call, extra
    // warnings.
    std::unique_ptr<interfaces::Wallet> openWallet(const std::string& name, bilingual_str& error,
                                                   std::vector<bilingual_str>& warnings) override
    {
        Record({"open", name, "", 0, GetThreadLogName()});
        if (before_call) before_call();
        std::unique_ptr<interfaces::Wallet> wallet;
        if (scripted_error) {
            error = *scripted_error;
        } else {
            wallet = m_real.openWallet(name, error, warnings);
        }
        warnings.insert(warnings.end(), extra_warnings.begin(), extra_warnings.end());
        return wallet;
    }
    // Only recorded and passed on: before_call, scripted_error and extra_warnings have no effect
    // on a restore, and the backup path is not kept in the record.
    std::unique_ptr<interfaces::Wallet> restoreWallet(const std::string& backup_file, const std::string& name, bilingual_str& error,
                                                      std::vector<bilingual_str>& warnings) override
    {
        Record({"restore", name, "", 0, GetThreadLogName()});
        return m_real.restoreWallet(backup_file, name, error, warnings);
    }
    std::string walletDirectoryPath() override { return m_real.walletDirectoryPath(); }
    std::string berkeleyVersionText() override { return m_real.berkeleyVersionText(); }
    std::vector<std::string> walletDirectoryEntries() override { return m_real.walletDirectoryEntries(); }
    std::vector<std::unique_ptr<interfaces::Wallet>> loadedWallets() override { return m_real.loadedWallets(); }
    std::unique_ptr<interfaces::Handler> handleWalletLoaded(LoadWalletFn fn) override
    {
        return m_real.handleWalletLoaded(std::move(fn));
    }

private:
    void Record(Call call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    // Not owned; the real client has to outlive this wrapper.
    interfaces::WalletClient& m_real;
    // Guards m_calls only.
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// Replaces the wallet client the node hands out, so a controller built on this node makes its
// wallet calls through the scripted client. Neither the real node nor the client is owned.
class ScriptedNode : public ForwardingNode
{
public:
    ScriptedNode(interfaces::Node& real, interfaces::WalletClient& client) : ForwardingNode(real), m_client(client) {}
    interfaces::WalletClient& walletClient() override { return m_client; }

private:
    interfaces::WalletClient& m_client;
};

/** A message box the activity showed: its icon, title and text. */
struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

/**
 * Answers every message box that becomes modal while it lives (Yes to a
 * question, else the first button) and keeps what each said.
 */
class BoxAnswerer
{
public:
    // Polls every 10 ms for the active modal widget. A modal box runs the event loop while it
    // waits, so the timer still fires inside it and can close a box that would otherwise block the
    // test. Create the answerer before the step that may raise a box.
    BoxAnswerer()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Modal dialogs that are not message boxes, such as the create form, fail the cast and
            // are left to the test.
            if (!box || !box->isVisible()) return;
            // Read before the click, as the box may close and be destroyed by it.
            boxes.push_back({box->icon(), box->windowTitle(), box->text()});
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            // Yes wins over Ok, and Ok over the first button: a Yes/No question gets Yes, a plain
            // notice gets Ok. value(0) yields null for a box without buttons, and then nothing is
            // clicked.
            QAbstractButton* button = yes ? yes : ok ? ok : box->buttons().value(0);
            if (button) button->click();
        });
        m_timer.start();
    }

    std::vector<Box> boxes;

private:
    // Declared after boxes and so destroyed before it, which ends the connection before the vector
    // the lambda writes to is gone.
    QTimer m_timer;
};

/** What a started activity emitted. */
struct Outcome {
    // A count and not a flag, so that a second emission would show up as 2.
    int finished{0};
    // Filled by created or opened; the pointers are not owned here.
    std::vector<WalletModel*> models;
};

/** A window, a controller over a scripted wallet client of the node, and the recording of outcomes. */
struct ActivityCase {
    // The members build on each other in declaration order: the client wraps the real one, the
    // node hands out that client, the client model takes node and options, and the controller
    // takes the client model. Destruction runs the other way, so keep this order when adding
    // members; the guard comes first and is released last.
    options_test::OptionsGuard guard;
    OptionsModel options{g_option_manager};
    ScriptedWalletClient client{RegtestNode::Get().walletClient()};
    ScriptedNode node{RegtestNode::Get().node(), client};
    ClientModel client_model{node, &options};
    WalletController controller{client_model, nullptr, nullptr};
    std::unique_ptr<QWidget> window{std::make_unique<QWidget>()};
    Outcome outcome;
    int added{0};

    ActivityCase()
    {
        window->resize(800, 600);
        window->show();
        // Queued, so the counter moves only when the GUI thread handles events. A test has to
        // process events before it trusts the value of added.
        QObject::connect(&controller, &WalletController::walletAdded, &controller, [this] { ++added; },
                         Qt::QueuedConnection);
    }

    // Connects every recorder before start(), so nothing emitted during start() is lost. The
    // activity deletes itself after finishing; hold the result in a QPointer if it is used past
    // that point. The lambdas capture this, so wait for the finish before the case goes out of
    // scope.
    CreateWalletActivity* StartCreation()
    {
        auto* activity = new CreateWalletActivity(&controller, window.get());
        Watch(activity);
        QObject::connect(activity, &CreateWalletActivity::created,
                         [this](WalletModel* model) { outcome.models.push_back(model); });
        activity->start();
        return activity;
    }

    // As StartCreation, but with the name given up front there is no form to fill in.
    OpenWalletActivity* StartOpening(const std::string& name)
    {
        auto* activity = new OpenWalletActivity(&controller, window.get());
        Watch(activity);
        QObject::connect(activity, &OpenWalletActivity::opened,
                         [this](WalletModel* model) { outcome.models.push_back(model); });
        activity->start(name);
        return activity;
    }

    // The count is never reset, so use one ActivityCase per activity: after a first finish this
    // condition would already hold for a second one.
    bool WaitFinished() { return WaitFor([&] { return outcome.finished > 0; }, std::chrono::seconds{120}); }

    /** The busy box under the window, waited for. */
    QProgressDialog* BusyBox()
    {
        // Being present is enough here, unlike for the form helpers below: the box exists before
        // its minimum duration has passed and may still be hidden. Null if none turned up.
        QProgressDialog* busy = nullptr;
        WaitFor([&] { return (busy = window->findChild<QProgressDialog*>()) != nullptr; });
        return busy;
    }

private:
    // deleteLater only posts the deletion, so the activity is still alive when the counting slot
    // runs after it.
    void Watch(WalletControllerActivity* activity)
    {
        QObject::connect(activity, &WalletControllerActivity::finished, activity, &QObject::deleteLater);
        QObject::connect(activity, &WalletControllerActivity::finished, [this] { ++outcome.finished; });
    }
};

/** The create-wallet form under the window, once it shows. */
CreateWalletDialog* CreateForm(QWidget* window)
{
    CreateWalletDialog* form = nullptr;
    // The lookup is repeated on each poll, and form keeps the result of the last one; it is null
    // if no such dialog was found.
    WaitFor([&] { return (form = window->findChild<CreateWalletDialog*>()) != nullptr && form->isVisible(); });
    return form;
}

struct FormChoice {
    std::string name;
    bool encrypt{false};
    bool no_keys{false};
    bool blank{false};
};

// Types the name and brings the three checkboxes to the wanted state. The ASSERT macros return
// from this function only, not from the test that called it.
void FillForm(CreateWalletDialog* form, const FormChoice& choice)
{
    auto* name_edit = form->findChild<QLineEdit*>("wallet_name_line_edit");
    ASSERT_NE(name_edit, nullptr);
    QTest::keyClicks(name_edit, QString::fromStdString(choice.name));
    // The order matters: disabling private keys also makes the form tick blank. For act_nokeys the
    // blank box is therefore already checked when its turn comes, and it is not clicked again.
    for (const auto& [object, on] : std::vector<std::pair<const char*, bool>>{
             {"encrypt_wallet_checkbox", choice.encrypt},
             {"disable_privkeys_checkbox", choice.no_keys},
             {"blank_wallet_checkbox", choice.blank}}) {
        auto* box = form->findChild<QCheckBox*>(object);
        ASSERT_NE(box, nullptr) << object;
        // click() toggles, so it is used only when the state differs; this works whatever state
        // the form starts with.
        if (box->isChecked() != on) box->click();
        ASSERT_EQ(box->isChecked(), on) << object;
    }
}

// Null when the dialog has no button box or the box lacks that button. Clicking a disabled button
// does nothing, so fill in the form before clicking Ok.
QPushButton* ButtonOf(QDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(which) : nullptr;
}

AskPassphraseDialog* PassphraseForm(QWidget* window)
{
    AskPassphraseDialog* form = nullptr;
    WaitFor([&] { return (form = window->findChild<AskPassphraseDialog*>()) != nullptr && form->isVisible(); });
    return form;
}

void TypeNewPassphrase(AskPassphraseDialog* form, const QString& passphrase)
{
    // Both fields get the same text, so the two entries agree.
    for (const char* field : {"passEdit2", "passEdit3"}) {
        auto* edit = form->findChild<QLineEdit*>(field);
        ASSERT_NE(edit, nullptr) << field;
        edit->setText(passphrase);
    }
}

// Walks the whole creation once per row, with a fresh ActivityCase each time so that the counters
// and the call log start empty.
TEST(QtActivities, CreateWalletKinds)
{
    struct Row {
        const char* stem;
        bool encrypt;
        bool no_keys;
        bool blank;
        // The flags expected in the recorded call. Encryption is not among them: act_encrypted
        // expects 0, and its passphrase travels as a separate argument.
        uint64_t flags;
    };
    const std::vector<Row> rows{
        {"act_plain", false, false, false, 0},
        {"act_encrypted", true, false, false, 0},
        // Without private keys the form makes the wallet blank as well.
        {"act_nokeys", false, true, true, NO_KEYS | BLANK},
        {"act_blank", false, false, true, BLANK},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stem);
        ActivityCase ac;
        // Has to be alive before Ok is clicked in the passphrase dialog, whose own boxes would
        // otherwise wait for an answer.
        BoxAnswerer answerer;
        const std::string name = qt_test::UniqueWalletName(row.stem);
        ac.StartCreation();
        CreateWalletDialog* form = CreateForm(ac.window.get());
        ASSERT_NE(form, nullptr);
        EXPECT_TRUE(form->isModal());
        FillForm(form, {name, row.encrypt, row.no_keys, row.blank});
        ButtonOf(form, QDialogButtonBox::Ok)->click();

        if (row.encrypt) {
            AskPassphraseDialog* ask = PassphraseForm(ac.window.get());
            ASSERT_NE(ask, nullptr);
            TypeNewPassphrase(ask, "correct horse");
            ButtonOf(ask, QDialogButtonBox::Ok)->click();
        }

        QProgressDialog* busy = ac.BusyBox();
        ASSERT_NE(busy, nullptr);
        // The name needs no escaping here: it has the form act_plain_CreateWalletKinds_0, from
        // stem, test name and counter. OpenFromTheDirectoryListing covers names that do need it.
        EXPECT_EQ(busy->labelText(), QString::fromStdString("Creating Wallet <b>" + name + "</b>..."));
        EXPECT_EQ(busy->windowModality(), Qt::ApplicationModal);
        ASSERT_TRUE(ac.WaitFinished());
        // Checked with no further wait: the busy box must be gone by the time the finish has been
        // seen.
        EXPECT_EQ(ac.window->findChild<QProgressDialog*>(), nullptr);

        const std::vector<ScriptedWalletClient::Call> calls = ac.client.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "create");
        EXPECT_EQ(calls[0].name, name);
        EXPECT_EQ(calls[0].flags, row.flags);
        EXPECT_EQ(calls[0].thread, "qt-walletctrl");
        EXPECT_EQ(calls[0].passphrase, row.encrypt ? "correct horse" : "");

        ASSERT_EQ(ac.outcome.models.size(), 1u);
        WalletModel* model = ac.outcome.models[0];
        EXPECT_EQ(model->walletInterface().walletName(), name);
        // A newly encrypted wallet is expected to come up locked, with no unlock left over from
        // its creation.
        EXPECT_EQ(model->encryptionState(), row.encrypt ? WalletModel::Locked : WalletModel::Unencrypted);
        EXPECT_EQ(model->walletInterface().hasPrivateKeysDisabled(), row.no_keys);
        // True for act_plain and act_encrypted, false for act_nokeys and act_blank: being locked
        // does not stop a wallet from giving addresses, having no keys does.
        EXPECT_EQ(model->walletInterface().canProvideAddresses(), !row.no_keys && !row.blank);
        // Announced once although the load callback and the activity both report it.
        ASSERT_TRUE(WaitFor([&] { return ac.added >= 1; }));
        // Delivers a second queued walletAdded if there is one, so that a double announcement
        // would make the count 2 before it is compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(ac.added, 1);
        size_t named = 0;
        // Each comparison adds 0 or 1, so the sum is how often this very model is listed.
        for (WalletModel* listed : ac.controller.openWalletModels()) named += listed == model;
        EXPECT_EQ(named, 1u);

        // Only the passphrase dialog's own boxes (confirmation, reminder) came up.
        for (const Box& box : answerer.boxes) {
            EXPECT_NE(box.icon, QMessageBox::Critical) << box.text.toStdString();
        }
        EXPECT_EQ(ac.outcome.finished, 1);
        // The node is shared between cases, so the wallet must not stay loaded for the next one.
        model->walletInterface().unloadFromList();
    }
}

TEST(QtActivities, CancelAtEachDialog)
{
    for (const bool at_passphrase : {false, true}) {
        SCOPED_TRACE(at_passphrase ? "passphrase dialog" : "create dialog");
        ActivityCase ac;
        const std::string name = qt_test::UniqueWalletName("act_cancel");
        // Turns null when the activity is destroyed, which is how the wait further down notices
        // its end.
        QPointer<CreateWalletActivity> activity = ac.StartCreation();
        CreateWalletDialog* form = CreateForm(ac.window.get());
        ASSERT_NE(form, nullptr);
        // Encryption is chosen in both passes; in the second one it is what makes Ok lead on to
        // the passphrase dialog.
        FillForm(form, {name, true, false, false});
        if (!at_passphrase) {
            ButtonOf(form, QDialogButtonBox::Cancel)->click();
        } else {
            ButtonOf(form, QDialogButtonBox::Ok)->click();
            AskPassphraseDialog* ask = PassphraseForm(ac.window.get());
            ASSERT_NE(ask, nullptr);
            TypeNewPassphrase(ask, "never used");
            ButtonOf(ask, QDialogButtonBox::Cancel)->click();
        }
        ASSERT_TRUE(ac.WaitFinished());
        EXPECT_EQ(ac.window->findChild<QProgressDialog*>(), nullptr);
        // The activity goes (with its dialogs) and nothing reached the wallet client.
        ASSERT_TRUE(WaitFor([&] {
            // Deferred deletions wait for control to return to the right event loop level, which
            // need not happen inside this test, so they are sent explicitly.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return activity.isNull();
        }));
        EXPECT_EQ(ac.window->findChild<CreateWalletDialog*>(), nullptr);
        EXPECT_EQ(ac.window->findChild<AskPassphraseDialog*>(), nullptr);
        EXPECT_TRUE(ac.client.Calls().empty());
        EXPECT_TRUE(ac.outcome.models.empty());
        EXPECT_EQ(ac.outcome.finished, 1);
        // Checks the disk side too: a cancelled creation leaves no wallet in the directory
        // listing.
        EXPECT_EQ(ac.controller.listOpenableWallets().count(name), 0u);
    }
}

TEST(QtActivities, OpenFromTheDirectoryListing)
{
    // The default wallet (wallet.dat in the wallet directory) and a name with HTML characters, not loaded.
    const std::string odd = qt_test::UniqueWalletName("act_<&>");
    for (const std::string& name : {std::string(), odd}) {
        // Creating and then unloading leaves the wallet on disk but not loaded, the state the
        // listing is expected to offer for opening.
        RegtestNode::Get().CreateWallet(name)->unloadFromList();
    }

    struct Row {
        std::string name;
        std::string busy_text;
    };
    const std::vector<Row> rows{
        {"", "Opening Wallet <b>[default wallet]</b>..."},
        {odd, "Opening Wallet <b>" + QString::fromStdString(odd).toHtmlEscaped().toStdString() + "</b>..."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ActivityCase ac;
        BoxAnswerer answerer;
        // The menu offers what the listing has, not loaded.
        const std::map<std::string, bool> openable = ac.controller.listOpenableWallets();
        ASSERT_EQ(openable.count(row.name), 1u);
        // The mapped value tells whether the wallet is loaded: false here, true after the opening
        // further down.
        EXPECT_FALSE(openable.at(row.name));

        ac.StartOpening(row.name);
        // Looked up without waiting, so start(name) has to have created the busy box by the time
        // it returns.
        QProgressDialog* busy = ac.window->findChild<QProgressDialog*>();
        ASSERT_NE(busy, nullptr);
        // The label is rich text. For the odd name the angle brackets and the ampersand must
        // appear escaped, or they would be read as markup.
        EXPECT_EQ(busy->labelText().toStdString(), row.busy_text);
        ASSERT_TRUE(ac.WaitFinished());

        const std::vector<ScriptedWalletClient::Call> calls = ac.client.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, "open");
        EXPECT_EQ(calls[0].name, row.name);
        EXPECT_EQ(calls[0].thread, "qt-walletctrl");
        // An opening without error or warnings shows no message box at all.
        EXPECT_TRUE(answerer.boxes.empty());
        ASSERT_EQ(ac.outcome.models.size(), 1u);
        EXPECT_EQ(ac.outcome.models[0]->walletInterface().walletName(), row.name);
        EXPECT_TRUE(ac.controller.listOpenableWallets().at(row.name));
        ac.outcome.models[0]->walletInterface().unloadFromList();
    }
}

// The name the Restore dialog proposes: the backup's own when free, else the
// first free numbered one past loaded, listed and merely present names.
TEST(QtActivities, RestoreProposesAFreeName)
{
    const std::string base = qt_test::UniqueWalletName("act_restore");
    ActivityCase ac;
    // Nothing has this name yet, so it comes back unchanged.
    EXPECT_EQ(ac.controller.freeWalletName(QString::fromStdString(base)).toStdString(), base);

    // The handle is kept so that the wallet stays loaded during the checks and can be unloaded at
    // the end.
    const std::unique_ptr<interfaces::Wallet> loaded = RegtestNode::Get().CreateWallet(base);
    RegtestNode::Get().CreateWallet(base + "-2")->unloadFromList(); // listed, not loaded
    const fs::path wallet_dir = fs::PathFromString(RegtestNode::Get().walletClient().walletDirectoryPath());
    {
        // The enclosing block closes the file before the next name is asked for.
        std::ofstream plain(wallet_dir / fs::PathFromString(base + "-3")); // a file that is no wallet
        plain << "notes";
    }
    // The plain name is loaded, -2 is listed and -3 exists as an ordinary file, so the numbering,
    // which starts at 2, arrives at -4.
    EXPECT_EQ(ac.controller.freeWalletName(QString::fromStdString(base)).toStdString(), base + "-4");
    // An empty proposal must still give a usable name; which one is left open.
    EXPECT_FALSE(ac.controller.freeWalletName(QString()).isEmpty());
    loaded->unloadFromList();
}

TEST(QtActivities, OutcomeBoxes)
{
    const std::string existing = qt_test::UniqueWalletName("act_boxes");
    // Both rows use this wallet. The scripted error in the first row returns before the wallet is
    // touched, so it is still unloaded when the second row opens it.
    RegtestNode::Get().CreateWallet(existing)->unloadFromList();

    struct Row {
        const char* what;
        std::string name;
        std::optional<bilingual_str> error;
        std::vector<bilingual_str> warnings;
        QMessageBox::Icon icon;
        QString title;
        QString text;
        bool opened;
    };
    const bilingual_str failure{"Wallet file broken", "Wallet-Datei kaputt"};
    const bilingual_str first{"first warning", "erste Warnung"};
    const bilingual_str second{"second warning", "zweite Warnung"};
    const std::vector<Row> rows{
        // The error alone is shown, in its translated form; no success signal.
        {"error and warnings", existing, failure, {first, second}, QMessageBox::Critical, "Open wallet failed",
         "Wallet-Datei kaputt", false},
        // The wallet loaded: both warnings in one box, one per line, then opened.
        {"two warnings", existing, std::nullopt, {first, second}, QMessageBox::Warning, "Open wallet warning",
         "erste Warnung\nzweite Warnung", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ActivityCase ac;
        BoxAnswerer answerer;
        // Set before the opening starts, since the controller's thread reads both without a lock.
        ac.client.scripted_error = row.error;
        ac.client.extra_warnings = row.warnings;
        ac.StartOpening(row.name);
        ASSERT_TRUE(ac.WaitFinished());
        // Exactly one box per outcome: the failing row must not add one for its warnings, and two
        // warnings must not give two boxes.
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].icon, row.icon);
        EXPECT_EQ(answerer.boxes[0].title, row.title);
        EXPECT_EQ(answerer.boxes[0].text, row.text);
        EXPECT_EQ(ac.outcome.models.size(), row.opened ? 1u : 0u);
        EXPECT_EQ(ac.outcome.finished, 1);
        // Does nothing for the failing row, which emitted no model.
        for (WalletModel* model : ac.outcome.models) model->walletInterface().unloadFromList();
    }

    // A real failure of the wallet client: a name with no wallet behind it.
    {
        ActivityCase ac;
        BoxAnswerer answerer;
        ac.StartOpening(qt_test::UniqueWalletName("act_missing"));
        ASSERT_TRUE(ac.WaitFinished());
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answerer.boxes[0].title, "Open wallet failed");
        // The text comes from the real client, so only its presence is checked and not its
        // wording.
        EXPECT_FALSE(answerer.boxes[0].text.isEmpty());
        EXPECT_TRUE(ac.outcome.models.empty());
    }

    // A creation that fails names the creation in its box.
    {
        ActivityCase ac;
        BoxAnswerer answerer;
        ac.client.scripted_error = failure;
        ac.StartCreation();
        CreateWalletDialog* form = CreateForm(ac.window.get());
        ASSERT_NE(form, nullptr);
        // Left unencrypted on purpose: no passphrase dialog comes up to add boxes of its own, so
        // the single box counted below is the failure.
        FillForm(form, {qt_test::UniqueWalletName("act_fails"), false, false, false});
        ButtonOf(form, QDialogButtonBox::Ok)->click();
        ASSERT_TRUE(ac.WaitFinished());
        ASSERT_EQ(answerer.boxes.size(), 1u);
        EXPECT_EQ(answerer.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(answerer.boxes[0].title, "Create wallet failed");
        EXPECT_EQ(answerer.boxes[0].text, "Wallet-Datei kaputt");
        EXPECT_TRUE(ac.outcome.models.empty());
    }
}

// Holds the wallet call at a Gate to freeze an activity in the middle, checks the GUI in that
// state, then lets the call finish normally.
TEST(QtActivities, SlowCallKeepsTheEventLoopRunning)
{
    struct Row {
        const char* what;
        bool create;
        const char* screenshot;
    };
    const std::vector<Row> rows{
        {"creation", true, "activity_busy_creating"},
        {"opening", false, "activity_busy_opening"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string name = qt_test::UniqueWalletName(row.create ? "act_slow" : "act_slow_open");
        // Opening needs a wallet that exists but is not loaded; the creation row must not have one
        // under that name.
        if (!row.create) RegtestNode::Get().CreateWallet(name)->unloadFromList();
        ActivityCase ac;
        // The callback refers to this gate, which is destroyed before ac, so the held call has to
        // be released and finished before the scope ends.
        Gate gate;
        ac.client.before_call = [&] { gate.Wait(); };
        if (row.create) {
            ac.StartCreation();
            CreateWalletDialog* form = CreateForm(ac.window.get());
            ASSERT_NE(form, nullptr);
            FillForm(form, {name, false, false, false});
            ButtonOf(form, QDialogButtonBox::Ok)->click();
        } else {
            ac.StartOpening(name);
        }

        // While the wallet client is held, the GUI thread keeps serving timers and
        // the busy box comes up on its own once its minimum duration has passed.
        ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // At one tick per 20 ms, the ten ticks awaited below take about 200 ms of served events; a
        // GUI thread blocked by the call would deliver none.
        ticker.start(20);
        QProgressDialog* busy = ac.window->findChild<QProgressDialog*>();
        ASSERT_NE(busy, nullptr);
        EXPECT_EQ(busy->labelText(), QString::fromStdString((row.create ? "Creating Wallet <b>" : "Opening Wallet <b>") +
                                                            name + "</b>..."));
        // Nothing in the test shows the box; it has to appear by itself while the call is held.
        EXPECT_TRUE(WaitFor([&] { return busy->isVisible(); }, std::chrono::seconds{60}));
        EXPECT_TRUE(WaitFor([&] { return ticks >= 10; }));
        // With the gate still closed, neither the finish nor a model may have been reported.
        EXPECT_EQ(ac.outcome.finished, 0);
        EXPECT_TRUE(ac.outcome.models.empty());
        EXPECT_EQ(busy->findChild<QPushButton*>(), nullptr) << "the busy box has no cancel button";
        // Lets pending paint events run so that the screenshot shows a drawn box.
        QCoreApplication::processEvents();
        qt_test::SaveScreenshot(busy, row.screenshot);

        // Releases the controller's thread; the call then goes on to the real client and the
        // activity ends as usual.
        gate.Open();
        ASSERT_TRUE(ac.WaitFinished());
        ASSERT_EQ(ac.outcome.models.size(), 1u);
        EXPECT_EQ(ac.outcome.models[0]->walletInterface().walletName(), name);
        const std::vector<ScriptedWalletClient::Call> calls = ac.client.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, row.create ? "create" : "open");
        EXPECT_EQ(calls[0].name, name);
        EXPECT_EQ(calls[0].thread, "qt-walletctrl");
        ac.outcome.models[0]->walletInterface().unloadFromList();
    }
}

// Destroys the parent window while the opening is held, to check that the completion does not
// depend on the window or its busy box.
TEST(QtActivities, WindowClosedWhileOpening)
{
    const std::string name = qt_test::UniqueWalletName("act_closed");
    RegtestNode::Get().CreateWallet(name)->unloadFromList();
    ActivityCase ac;
    Gate gate;
    ac.client.before_call = [&] { gate.Wait(); };
    ac.StartOpening(name);
    ASSERT_TRUE(WaitFor([&] { return gate.Entered(); }));
    // A QPointer, because the box is destroyed along with the window and a raw pointer could not
    // be tested afterwards.
    QPointer<QProgressDialog> busy = ac.window->findChild<QProgressDialog*>();
    ASSERT_FALSE(busy.isNull());

    // The window goes, and its busy box with it; the activity still ends well.
    ac.window.reset();
    // Null at once without processing events, since a QObject deletes its children in its
    // destructor.
    EXPECT_TRUE(busy.isNull());
    // Opened only after the window is gone, so the completion is certain to run without it.
    gate.Open();
    ASSERT_TRUE(ac.WaitFinished());
    // The wallet is still opened and reported although no window is left to show it.
    ASSERT_EQ(ac.outcome.models.size(), 1u);
    EXPECT_EQ(ac.outcome.models[0]->walletInterface().walletName(), name);
    ac.outcome.models[0]->walletInterface().unloadFromList();
}

} // namespace
