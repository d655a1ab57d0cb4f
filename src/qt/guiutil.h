// GUIUtil: the GUI's shared stateless functions and small widgets. The
// widget-level pieces and address-field helpers are in guiutil.cpp, the
// payment-URI codec in paymenturi.cpp, the text formatters in guiformat.cpp
// and the desktop functions in guidesktop.cpp.
#ifndef VORN_QT_GUIUTIL_H
#define VORN_QT_GUIUTIL_H

#include <amount.h>
#include <fs.h>

#include <QItemDelegate>
#include <QLabel>
#include <QList>
#include <QModelIndex>
#include <QObject>
#include <QProgressBar>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class QAbstractItemView;
class QAction;
class QApplication;
class QDateTime;
class QFont;
class QFontMetrics;
class QMenu;
class QPoint;
class QProgressDialog;
class QRect;
class QTableView;
class QUrl;
class QLineEdit;
class QValidatedLineEdit;
class QWidget;
class SendCoinsRecipient;

namespace interfaces {
class Node;
}

namespace GUIUtil {

// --- Payment URIs (paymenturi.cpp) ------------------------------------------

/** "vorn:" with the address and the non-empty items amount, label and message. */
QString makePaymentUri(const SendCoinsRecipient& info);
/** Reads a payment URI; the recipient is replaced only on success. The address is not checked. */
[[nodiscard]] bool parsePaymentUri(const QUrl& uri, SendCoinsRecipient* out);
/** parsePaymentUri of the text parsed as a URL in tolerant mode. */
[[nodiscard]] bool parsePaymentUri(const QString& uri, SendCoinsRecipient* out);

// --- Widgets, event filters and view helpers (guiutil.cpp) -------------------

/** Turns a long plain tool tip into rich text, so that it wraps. */
class ToolTipToRichTextFilter : public QObject
{
    Q_OBJECT

public:
    explicit ToolTipToRichTextFilter(int size_threshold, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const int m_size_threshold;
};

/** Clears a label's text selection when it loses the focus to anything but a popup. */
class LabelOutOfFocusEventFilter : public QObject
{
    Q_OBJECT

public:
    explicit LabelOutOfFocusEventFilter(QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/**
 * Keeps the last column of a table view filling the width while the other
 * columns stay resizable by the user. The owning view calls fitColumnWidth
 * from its resize event.
 */
class TableViewLastColumnResizingFixer : public QObject
{
    Q_OBJECT

public:
    TableViewLastColumnResizingFixer(QTableView* table, int last_column_min_width, int all_columns_min_width,
                                     QObject* parent);
    void fitColumnWidth(int column);

private Q_SLOTS:
    void on_sectionResized(int logical_index, int old_size, int new_size);
    void on_geometriesChanged();

private:
    void connectHeader();
    void disconnectHeader();
    int columnsWidth() const;
    int availableWidth(int column) const;
    void resizeColumn(int column, int width);
    void adjustLastColumn();

    QTableView* const m_table;
    const int m_last_column_min_width;
    const int m_all_columns_min_width;
    int m_column_count;
    int m_last_column;
    int m_second_to_last_column;
};

class ClickableLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class ClickableProgressBar : public QProgressBar
{
    Q_OBJECT

public:
    using QProgressBar::QProgressBar;

Q_SIGNALS:
    void clicked(const QPoint& point);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

/** An item delegate that reports the Escape key of its editors (without consuming it). */
class ItemDelegate : public QItemDelegate
{
    Q_OBJECT

public:
    using QItemDelegate::QItemDelegate;

Q_SIGNALS:
    void keyEscapePressed();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

/** Shows (a minimized one normal), activates and raises the window. */
void showAndActivate(QWidget* widget);
/** Ctrl+W closes the widget. */
void addCloseKeyShortcut(QWidget* widget);
/** True unless five points of the window show the window itself on screen. */
bool isPartlyCovered(QWidget* widget);
/**
 * Keeps the frame of every top-level window (title bar and borders included)
 * on the available area of its screen each time the window is shown: no larger
 * than the area and wholly on it. A window manager frames a window only once
 * it is mapped, so a window is fitted again when its frame becomes known, and
 * one that centreOnScreen placed is then centred by its frame. A dialog opens
 * centred over the window it belongs to (centreOverOwner). Menus, tool
 * tips, the splash screen and other frameless windows are left alone.
 */
class WindowFrameFitter : public QObject
{
    Q_OBJECT

public:
    explicit WindowFrameFitter(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

/**
 * What every top-level window of the application gets: a WindowFrameFitter
 * and message-box icons drawn from vector images at the screen's device pixel
 * ratio (the style's own are small bitmaps, blurred when scaled).
 */
void setUpTopLevelWindows(QApplication& app);
/** The window's frame (its geometry without one) as the window system reports it now. */
QRect frameOf(const QWidget* window);
/** Shrinks and moves the window so that its frame lies wholly on its screen's available area. */
void fitFrameOnScreen(QWidget* window);
/** Centres the window by its frame on its screen's available area; once more when a window manager frames it. */
void centreOnScreen(QWidget* window);
/**
 * Centres a dialog by its frame over the window it belongs to (its parent's
 * window, or the one setPlacementOwner named, shown and not minimised), wholly
 * on the screen; other windows are only fitted onto the screen. The frame
 * fitter does this at every show.
 */
void centreOverOwner(QWidget* window);
/**
 * Has a dialog without a parent (a window of its own, not kept above any other) open centred over the owner's
 * window as a dialog of that window does; null forgets the owner.
 */
void setPlacementOwner(QWidget* dialog, QWidget* owner);
/** Direct on the GUI thread, blocking queued from any other. */
Qt::ConnectionType guiThreadConnectionType();
/** Pops the menu up at the point; nothing under the "minimal" platform plug-in. */
void showPopupMenu(QMenu* menu, const QPoint& point, QAction* at_action = nullptr);
/** Platform hook for progress dialogs; nothing to adjust on this platform. */
void adjustProgressDialog(QProgressDialog* dialog);
/**
 * Shows a progress report in the window-modal dialog held in dialog: 0 opens
 * a new one (closing one still open), 100 closes it, a value between sets it.
 * A cancel text gives the dialog its Cancel button.
 */
void showProgressInDialog(QProgressDialog*& dialog, const QString& title, int progress,
                          const QString& cancel_text = QString());

/** The text on the clipboard and on the X11 primary selection. */
void putOnClipboard(const QString& text);
QList<QModelIndex> selectedRowIndexes(const QAbstractItemView* view, int column);
void copySelectedCell(const QAbstractItemView* view, int column, int role = Qt::EditRole);
bool selectionHasData(const QAbstractItemView* view, int column, int role = Qt::EditRole);

/** Shows the line edit's placeholder elided to its width, the whole of it as tool tip where the edit has none. */
void elidePlaceholder(QLineEdit* edit);
/** Monospace font, sample-address placeholder and both address validators for an address field. */
void prepareAddressInput(QValidatedLineEdit* field, QWidget* parent);
/** True when the text is an MWEB address while MWEB is not yet active. */
bool mwebAddressBlocked(interfaces::Node& node, const QString& address);
/** Whether an output of the amount to the address is dust at the node's dust relay fee rate. */
bool isDustOutput(interfaces::Node& node, const QString& address, CAmount amount);

// --- Text formatters and fonts (guiformat.cpp) -------------------------------

QString dateTimeText(const QDateTime& date);
/** dateTimeText of a UNIX time; only its low 32 bits count. */
QString timestampText(int64_t time);
QFont monospaceFont();
QString escapeForHtml(const QString& text, bool multi_line = false);
QString escapeForHtml(const std::string& text, bool multi_line = false);
QString pingMsText(int64_t ping_usec);
QString offsetSecondsText(int64_t offset);
QString roughDurationText(int64_t seconds);
QString byteCountText(uint64_t bytes);
QString uptimeText(int seconds);
QString serviceFlagsText(uint64_t mask);
int measureTextWidth(const QFontMetrics& metrics, const QString& text);
/** The largest point size, in steps of 0.5 down from the start, at which the text is narrower than width. */
qreal shrinkFontToFit(int width, const QString& text, QFont font, qreal min_point_size, qreal start_point_size);

// --- Desktop integration (guidesktop.cpp) ------------------------------------

QString askSaveFilePath(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out);
QString askOpenFilePath(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_suffix_out);
fs::path autostartDirectory();
/** The start-on-login entry of the chain (the name SelectedChainName gives). */
fs::path autostartFilePath(const std::string& chain);
bool readAutostartEntry(const std::string& chain);
/** Writes or removes the chain's start-on-login entry; false on any failure. */
bool writeAutostartEntry(bool on, const std::string& chain);
/** The Exec value of a desktop entry that runs the program at path (quoted when it needs to be). */
std::string desktopExecArgument(const std::string& path);
void openLogFileExternally();
/** Creates the configuration file named by the -conf value (relative: in the data directory) if missing, then opens it. */
bool openConfigFileExternally(const std::string& conf_option);
fs::path textToPath(const QString& text);
/**
 * Writes the bytes to the file named by the text (replacing it), opened by its
 * UTF-8 path whatever the locale's encoding; false when opening, writing or
 * closing fails.
 */
bool writeFileBytes(const QString& path, const std::string& bytes);
QString pathToText(const fs::path& path);
QString defaultDataDirText();
void logDisplayEnvironment();

/**
 * Moves the focus to the next (or previous) of the widgets, in their order and
 * wrapping around, skipping those hidden, disabled or not taking Tab focus; a
 * focus on none of them (or on a child of none) goes to the first (or last).
 * False when none of them can take the focus.
 */
bool focusNextInOrder(const std::vector<QWidget*>& order, bool next);

/** The program's version as shown: with its commit ("-g" and the revision) when the build names one, without otherwise. */
QString versionText(const std::string& full_version);
QString versionText();

} // namespace GUIUtil

#endif // VORN_QT_GUIUTIL_H
