// The first-run data-directory chooser: decides at start-up whether the user
// has to pick the data directory, and the "Welcome" dialog that asks, with a
// free-space check on a thread of its own.
#ifndef VORN_QT_INTRO_H
#define VORN_QT_INTRO_H

#include <sync.h>
#include <threadsafety.h>

#include <QDialog>
#include <QObject>
#include <QString>

#include <cstdint>

class QThread;

namespace Ui {
class Intro;
}

class ArgsManager;

class Intro : public QDialog
{
    Q_OBJECT

public:
    /** prune_mib is the -prune value given at start-up (0: none); above 1 it fixes the prune choice. */
    explicit Intro(QWidget* parent = nullptr, int64_t blockchain_size_gb = 0, int64_t chain_state_size_gb = 0,
                   int64_t prune_mib = 0);
    ~Intro() override;

    QString chosenDirectory() const;
    void presetDirectory(const QString& dir);

    /**
     * Settles the data directory before the configuration is read. True when
     * start-up may go on; false when it must end with exit_code: 0 after a
     * cancel, 1 after a failed chain selection (already reported to the user).
     * shown tells whether the dialog was shown, prune is set only after OK.
     * The chosen directory is soft-set as -datadir in the options.
     */
    static bool pickDataDirectory(ArgsManager& options, bool& shown, bool& prune, int& exit_code);

    /** The path handed to the checker; the checker thread takes it, clearing the queued flag. */
    QString takePendingPath() LOCKS_EXCLUDED(pendingMutex);

Q_SIGNALS:
    void requestCheck();

public Q_SLOTS:
    void setStatus(int status, const QString& message, qulonglong bytesAvailable);

private Q_SLOTS:
    void on_dataDirectory_textChanged(const QString& arg1);
    void on_ellipsisButton_clicked();
    void on_dataDirDefault_clicked();
    void on_dataDirCustom_clicked();

private:
    void startCheckerThread();
    void queueCheck(const QString& path) LOCKS_EXCLUDED(pendingMutex);
    void updateStorageText(bool pruning);
    void updateFreeSpaceText();
    void growToFitContents();

    Ui::Intro* ui;
    QThread* checkerThread{nullptr};
    Mutex pendingMutex;
    bool checkQueued GUARDED_BY(pendingMutex){false};
    QString pendingPath GUARDED_BY(pendingMutex);
    const int64_t assumedChainGb;
    const int64_t assumedStateGb;
    int64_t neededGb{0};
    uint64_t freeBytes{0};
    int64_t pruneGb{2};
};

/** Checks, on its own thread, whether the dialog's pending path can hold the data directory. */
class FreespaceChecker : public QObject
{
    Q_OBJECT

public:
    explicit FreespaceChecker(Intro* owner);

    /** 0: the path can be used (maybe with a note); 1: it cannot. */
    enum Status { ST_OK = 0, ST_ERROR = 1 };

Q_SIGNALS:
    void reply(int status, const QString& message, qulonglong available);

public Q_SLOTS:
    void check();

private:
    Intro* owner;
};

#endif // VORN_QT_INTRO_H
