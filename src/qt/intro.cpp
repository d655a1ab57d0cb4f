/*
 * Settles the data directory at start-up and, when the remembered one is missing or a new choice
 * is requested, runs a dialog to pick it. pickDataDirectory drives the whole course: it reads
 * options and settings, loops over the dialog until a directory can be created, then stores the
 * result. Each edit of the path goes through queueCheck to a FreespaceChecker on a second thread,
 * whose reply returns to setStatus and decides whether OK is enabled. The two threads share the
 * pending path and its flag under pendingMutex, and widgets are touched on the GUI thread alone.
 */
#include <qt/intro.h>

#include <qt/guiutil.h>

#include <chainparams.h>
#include <fs.h>
#include <logging.h>
#include <util/fs_helpers.h>
#include <util/system.h>

#include <ui_intro.h>

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QLayout>
#include <QSettings>
#include <QThread>

#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>

namespace {

// Decimal gigabytes, whereas the prune value is counted in units of 1024 * 1024 bytes.
constexpr uint64_t GB_BYTES{1000000000};
/** Room to spare beyond the needed size before the free-space line stops warning. */
constexpr int64_t SPARE_GB{10};
/** The year in which the chain began. */
constexpr int CHAIN_START_YEAR{2026};

/** The prune target in GB: 2 when -prune is off or manual, else the MiB value rounded up to whole GB. */
int64_t PruneTargetGb(int64_t prune_mib)
{
    if (prune_mib <= 1) return 2;
    // 2000 MiB is 2,097,152,000 bytes; adding GB_BYTES - 1 before the division makes that 3 GB
    // rather than 2.
    const uint64_t bytes = static_cast<uint64_t>(prune_mib) * 1024 * 1024;
    return static_cast<int64_t>((bytes + GB_BYTES - 1) / GB_BYTES);
}

/** The directory's text made absolute against the working directory; an empty text stays empty. */
QString AbsoluteDirText(const QString& text)
{
    // Resolving a blank text would yield the working directory itself, so a cleared field would
    // silently select it.
    if (text.trimmed().isEmpty()) return text;
    // With /opt/app as working directory, "../data" becomes "/opt/data".
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::current().absoluteFilePath(QDir::fromNativeSeparators(text))));
}

} // namespace

FreespaceChecker::FreespaceChecker(Intro* owner) : owner(owner) {}

// Runs on the checker thread, so a slow disk does not freeze the dialog. Every outcome handled
// here ends in one reply, which the dialog needs to enable OK again.
void FreespaceChecker::check()
{
    // Taken before any disk access: this also clears checkQueued, so an edit made during the check
    // queues another one.
    const QString text = owner->takePendingPath();
    const fs::path path = GUIUtil::textToPath(text);
    int status = ST_OK;
    QString message = tr("A new data directory will be created.");
    uint64_t available = 0;
    try {
        // The nearest ancestor that exists carries the file system the directory will live on.
        fs::path probe = path;
        // Guards against a root that is its own parent, which would otherwise loop for ever. For
        // /data/a/b with only /data present, the probe goes to /data/a and stops at /data.
        fs::path last;
        while (probe.has_parent_path() && !fs::exists(probe)) {
            probe = probe.parent_path();
            if (probe == last) break;
            last = probe;
        }
        // Throws if the walk found nothing that exists, which ends in the error below with
        // available still 0.
        available = fs::space(probe).available;
        if (fs::exists(path)) {
            if (fs::is_directory(path)) {
                const QString separator = "<code>" + QDir::toNativeSeparators("/") + tr("name") + "</code>";
                message = tr("Directory already exists. Add %1 if you intend to create a new directory here.").arg(separator);
            } else {
                status = ST_ERROR;
                message = tr("Path already exists, and is not a directory.");
            }
        }
    } catch (const fs::filesystem_error&) {
        status = ST_ERROR;
        message = tr("Cannot create data directory here.");
    }
    Q_EMIT reply(status, message, available);
}

// The prune size and the checkbox are settled before the texts that depend on them, and the thread
// starts last, when the widgets it reports to are ready. setupUi connects the on_object_signal
// slots by name, so renaming a widget or slot breaks the link.
Intro::Intro(QWidget* parent, int64_t blockchain_size_gb, int64_t chain_state_size_gb, int64_t prune_mib)
    : QDialog(parent), ui(new Ui::Intro), assumedChainGb(blockchain_size_gb), assumedStateGb(chain_state_size_gb)
{
    pruneGb = PruneTargetGb(prune_mib);

    ui->setupUi(this);
    const QString product = "Vorn Core";
    ui->welcomeLabel->setText(ui->welcomeLabel->text().arg(product));
    ui->storageLabel->setText(ui->storageLabel->text().arg(product));
    // Each arg fills the lowest-numbered marker left, so the order of these calls must match the
    // numbering in the form.
    ui->lblExplanation1->setText(ui->lblExplanation1->text()
                                     .arg(product)
                                     .arg(assumedChainGb)
                                     .arg(CHAIN_START_YEAR)
                                     .arg(tr("Vorn")));
    ui->lblExplanation2->setText(ui->lblExplanation2->text().arg(product));

    if (prune_mib > 1) {
        // Automatic pruning was already chosen on the command line.
        ui->prune->setChecked(true);
        // The disabled state also tells setStatus to leave this choice alone.
        ui->prune->setEnabled(false);
    }
    ui->prune->setText(tr("Discard blocks after verification, except most recent %1 GB (prune)").arg(pruneGb));
    updateStorageText(ui->prune->isChecked());
    // updateStorageText comes first because it sets neededGb, which the free-space text compares
    // against.
    connect(ui->prune, &QCheckBox::toggled, this, [this](bool checked) {
        updateStorageText(checked);
        updateFreeSpaceText();
    });

    startCheckerThread();
}

Intro::~Intro()
{
    delete ui;
    // The checker is deleted on its own thread once the loop has quit.
    checkerThread->quit();
    // A running check still reaches the pending path through its owner, so the members must
    // outlive it; a QThread must not be destroyed while running either.
    checkerThread->wait();
}

QString Intro::chosenDirectory() const
{
    // Stored relative, the directory would change with the folder of the next start.
    return AbsoluteDirText(ui->dataDirectory->text());
}

// Changing the text starts a check through on_dataDirectory_textChanged. setChecked emits no
// clicked signal, so the radio button slots do not call back into this method.
void Intro::presetDirectory(const QString& dir)
{
    ui->dataDirectory->setText(dir);
    const bool is_default = dir == GUIUtil::defaultDataDirText();
    if (is_default) {
        ui->dataDirDefault->setChecked(true);
    } else {
        ui->dataDirCustom->setChecked(true);
    }
    ui->dataDirectory->setEnabled(!is_default);
    ui->ellipsisButton->setEnabled(!is_default);
}

// Returns true to go on with start-up. False with exit_code 0 means the user cancelled, false with
// 1 that the chain selection failed. prune is written only after an accepted dialog, while shown
// is set even for a cancelled one.
bool Intro::pickDataDirectory(ArgsManager& options, bool& shown, bool& prune, int& exit_code)
{
    shown = false;
    exit_code = 0;
    QSettings settings;
    // A -datadir already given wins: no dialog, and the remembered directory is neither read nor
    // changed.
    if (!options.ReadStringOption("-datadir", "").empty()) return true;

    QString dir = GUIUtil::defaultDataDirText();
    dir = settings.value("strDataDir", dir).toString();

    // A directory whose existence cannot be read counts as missing.
    std::error_code ec;
    const bool exists = fs::exists(GUIUtil::textToPath(dir), ec) && !ec;
    // fReset is cleared only after a successful choice, so cancelling leaves the request in force
    // for the next start.
    if (!exists || options.ReadBoolOption("-choosedatadir", false) || settings.value("fReset", false).toBool() ||
        options.ReadBoolOption("-resetguisettings", false)) {
        try {
            // Must precede the Params() calls below, which supply the chain's sizes.
            SelectChainParams(options.SelectedChainName());
        } catch (const std::exception& e) {
            // The same report as a failed chain selection later in start-up.
            LogFormatted("Error: %s\n", e.what());
            std::fprintf(stderr, "Error: %s\n", e.what());
            QMessageBox::critical(nullptr, "Vorn Core", QObject::tr("Error: %1").arg(QString::fromStdString(e.what())));
            exit_code = 1;
            return false;
        }

        Intro intro(nullptr, static_cast<int64_t>(Params().AssumedBlockchainSize()),
                    static_cast<int64_t>(Params().AssumedChainStateSize()), options.ReadIntOption("-prune", 0));
        intro.presetDirectory(dir);
        intro.setWindowIcon(QIcon(":icons/vorn"));
        shown = true;
        // The same dialog is reopened after a failure, so the user's entries are kept; only
        // success or cancelling leaves the loop.
        while (true) {
            if (!intro.exec()) return false;
            dir = intro.chosenDirectory();
            try {
                const fs::path path = GUIUtil::textToPath(dir);
                if (CreateDirectoriesIfMissing(path)) CreateDirectoriesIfMissing(path / "wallets");
                break;
            } catch (const fs::filesystem_error&) {
                QMessageBox::critical(nullptr, "Vorn Core",
                                      tr("Error: Specified data directory \"%1\" cannot be created.").arg(dir));
            }
        }
        prune = intro.ui->prune->isChecked();
        // Saved only once the directory could be created, so a failed choice never replaces the
        // remembered one.
        settings.setValue("strDataDir", dir);
        settings.setValue("fReset", false);
    }

    // The default directory stays out of -datadir so that the configuration file may still set one.
    if (dir != GUIUtil::defaultDataDirText()) {
        options.SetOptionIfUnset("-datadir", fs::PathToString(GUIUtil::textToPath(dir)));
    }
    return true;
}

// Reading the path and clearing the flag under one lock means a concurrent edit is either part of
// this result or queues a new check.
QString Intro::takePendingPath()
{
    LOCK(pendingMutex);
    checkQueued = false;
    return pendingPath;
}

// Merges rapid edits: if "/a", "/ab" and "/abc" arrive while a check waits, one signal is sent and
// the check sees "/abc". The slot runs later on the other thread, so emitting under the lock does
// not re-enter it.
void Intro::queueCheck(const QString& path)
{
    LOCK(pendingMutex);
    pendingPath = path;
    if (!checkQueued) {
        checkQueued = true;
        Q_EMIT requestCheck();
    }
}

void Intro::setStatus(int status, const QString& message, qulonglong bytesAvailable)
{
    if (status == FreespaceChecker::ST_ERROR) {
        ui->errorMessage->setText(tr("Error") + ": " + message);
        ui->errorMessage->setStyleSheet("QLabel { color: #800000 }");
        ui->freeSpace->setText("");
    } else {
        ui->errorMessage->setText(message);
        ui->errorMessage->setStyleSheet("");
        // Stored before the checkbox changes, because its toggled handler already reads freeBytes.
        freeBytes = bytesAvailable;
        if (ui->prune->isEnabled()) {
            // With a 5 GB chain and 1 GB of state, pruning is switched on below 16 GB available.
            // This is decided anew at each successful check.
            const uint64_t wanted = static_cast<uint64_t>(assumedChainGb + assumedStateGb + SPARE_GB) * GB_BYTES;
            ui->prune->setChecked(bytesAvailable < wanted);
        }
        // Needed even after setChecked, which emits toggled only when the state changes.
        updateFreeSpaceText();
    }
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(status != FreespaceChecker::ST_ERROR);
    growToFitContents();
}

void Intro::growToFitContents()
{
    // A window does not grow by itself when its wrapped labels gain lines.
    const int needed = layout()->totalHeightForWidth(width());
    if (height() < needed) resize(width(), needed);
}

void Intro::updateStorageText(bool pruning)
{
    neededGb = assumedChainGb + assumedStateGb;
    QString size_sentence = tr("At least %1 GB of data will be stored in this directory, and it will grow over time.");
    // A target above the chain's size would save nothing yet. For a 5 GB chain with 1 GB of state,
    // a target of 2 needs 3 GB, while a target of 8 leaves the full 6.
    if (pruning && pruneGb <= assumedChainGb) {
        neededGb = pruneGb + assumedStateGb;
        size_sentence = tr("Approximately %1 GB of data will be stored in this directory.");
    }
    ui->lblExplanation3->setVisible(pruning);
    ui->sizeWarningLabel->setText(tr("%1 will download and store a copy of the Vorn block chain.").arg("Vorn Core") + " " +
                                  size_sentence.arg(neededGb) + " " +
                                  tr("The wallet will also be stored in this directory."));
    // adjustSize may also shrink the window after a shorter text; the second call then restores
    // any height the wrapped labels lack.
    adjustSize();
    growToFitContents();
}

void Intro::updateFreeSpaceText()
{
    const int64_t free_gb = static_cast<int64_t>(freeBytes / GB_BYTES);
    QString text = tr("%n GB of free space available", nullptr, static_cast<int>(free_gb));
    // Compared in bytes, as free_gb is rounded down. With 6 GB needed, 5.9 GB free shows red, 15.9
    // GB counts as 15 and shows yellow, and 16 GB has no colour.
    if (freeBytes < static_cast<uint64_t>(neededGb) * GB_BYTES) {
        text += " " + tr("(of %n GB needed)", nullptr, static_cast<int>(neededGb));
        ui->freeSpace->setStyleSheet("QLabel { color: #800000 }");
    } else if (free_gb - neededGb < SPARE_GB) {
        text += " " + tr("(%n GB needed for full chain)", nullptr, static_cast<int>(neededGb));
        ui->freeSpace->setStyleSheet("QLabel { color: #999900 }");
    } else {
        ui->freeSpace->setStyleSheet("");
    }
    ui->freeSpace->setText(text + ".");
}

void Intro::on_dataDirectory_textChanged(const QString& arg1)
{
    // OK stays off until a reply without an error arrives.
    ui->buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    // Checks the same absolute form that chosenDirectory returns, not the raw text.
    queueCheck(AbsoluteDirText(arg1));
}

void Intro::on_ellipsisButton_clicked()
{
    const QString dir = QDir::toNativeSeparators(
        QFileDialog::getExistingDirectory(nullptr, "Choose data directory", ui->dataDirectory->text()));
    // A cancelled picker gives an empty text, and the current directory then stays.
    if (!dir.isEmpty()) ui->dataDirectory->setText(dir);
}

void Intro::on_dataDirDefault_clicked()
{
    presetDirectory(GUIUtil::defaultDataDirText());
}

// Only unlocks the field; its text is unchanged, so no new check starts.
void Intro::on_dataDirCustom_clicked()
{
    ui->dataDirectory->setEnabled(true);
    ui->ellipsisButton->setEnabled(true);
}

void Intro::startCheckerThread()
{
    checkerThread = new QThread(this);
    // Created without a parent, since Qt refuses to move an object that has one to another thread.
    FreespaceChecker* checker = new FreespaceChecker(this);
    checker->moveToThread(checkerThread);
    // The two ends live on different threads, so both signals are delivered through the receiver's
    // event loop.
    connect(checker, &FreespaceChecker::reply, this, &Intro::setStatus);
    connect(this, &Intro::requestCheck, checker, &FreespaceChecker::check);
    connect(checkerThread, &QThread::finished, checker, &QObject::deleteLater);
    checkerThread->start();
}
