// GUIUtil: event filters, small widgets, window, view and clipboard helpers,
// and the helpers of payment-address fields.
#include <qt/guiutil.h>

#include <base58.h>
#include <chainparams.h>
#include <clientversion.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <policy/feerate.h>
#include <policy/policy.h>
#include <primitives/transaction.h>
#include <qt/marluneaddressvalidator.h>
#include <qt/qvalidatedlineedit.h>
#include <script/standard.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QLayout>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressDialog>
#include <QProxyStyle>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTableView>
#include <QTextDocument>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <variant>
#include <vector>

namespace GUIUtil {

namespace {

// Body of the placeholder address: a key-hash address of the network's form
// and length, written without a checksum so that it is not a valid address.
const unsigned char SAMPLE_ADDRESS_BYTES[] = {0xeb, 0x15, 0x23, 0x1d, 0xfc, 0xeb, 0x60, 0x92, 0x58, 0x86, 0xb6, 0x7d,
                                              0x06, 0x52, 0x99, 0x92, 0x59, 0x15, 0xae, 0xb1, 0x72, 0xc0, 0x66, 0x47};

QString SampleAddress()
{
    std::vector<unsigned char> bytes = Params().Base58Prefix(CChainParams::KEY_HASH_ADDRESS);
    bytes.insert(bytes.end(), std::begin(SAMPLE_ADDRESS_BYTES), std::end(SAMPLE_ADDRESS_BYTES));
    for (int attempt = 0; attempt < 256; ++attempt) {
        const std::string text = EncodeBase58(bytes);
        if (!AddressStringIsValid(text)) return QString::fromStdString(text);
        ++bytes.back();
    }
    return QString();
}

} // namespace

// --- Event filters -------------------------------------------------------------

ToolTipToRichTextFilter::ToolTipToRichTextFilter(int size_threshold, QObject* parent)
    : QObject(parent), m_size_threshold(size_threshold) {}

bool ToolTipToRichTextFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ToolTipChange) {
        if (QWidget* widget = qobject_cast<QWidget*>(watched)) {
            const QString tool_tip = widget->toolTip();
            if (tool_tip.size() > m_size_threshold && !tool_tip.startsWith(QString("<qt")) &&
                !Qt::mightBeRichText(tool_tip)) {
                // The new tool tip raises another change, which now starts with "<qt".
                widget->setToolTip(QString("<qt>") + escapeForHtml(tool_tip, true) + QString("</qt>"));
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

LabelOutOfFocusEventFilter::LabelOutOfFocusEventFilter(QObject* parent) : QObject(parent) {}

bool LabelOutOfFocusEventFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
        if (QLabel* label = qobject_cast<QLabel*>(watched)) {
            const Qt::TextInteractionFlags flags = label->textInteractionFlags();
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setTextInteractionFlags(flags);
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- Column fixer --------------------------------------------------------------

TableViewLastColumnResizingFixer::TableViewLastColumnResizingFixer(QTableView* table, int last_column_min_width,
                                                                   int all_columns_min_width, QObject* parent)
    : QObject(parent), m_table(table), m_last_column_min_width(last_column_min_width),
      m_all_columns_min_width(all_columns_min_width)
{
    m_column_count = m_table->horizontalHeader()->count();
    m_last_column = m_column_count - 1;
    m_second_to_last_column = m_column_count - 2;
    m_table->horizontalHeader()->setMinimumSectionSize(m_all_columns_min_width);
    m_table->horizontalHeader()->setSectionResizeMode(m_second_to_last_column, QHeaderView::Interactive);
    m_table->horizontalHeader()->setSectionResizeMode(m_last_column, QHeaderView::Interactive);
}

void TableViewLastColumnResizingFixer::connectHeader()
{
    QHeaderView* header = m_table->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &TableViewLastColumnResizingFixer::on_sectionResized);
    connect(header, &QHeaderView::geometriesChanged, this, &TableViewLastColumnResizingFixer::on_geometriesChanged);
}

void TableViewLastColumnResizingFixer::disconnectHeader()
{
    QHeaderView* header = m_table->horizontalHeader();
    disconnect(header, &QHeaderView::sectionResized, this, &TableViewLastColumnResizingFixer::on_sectionResized);
    disconnect(header, &QHeaderView::geometriesChanged, this, &TableViewLastColumnResizingFixer::on_geometriesChanged);
}

int TableViewLastColumnResizingFixer::columnsWidth() const
{
    int width = 0;
    for (int i = 0; i < m_column_count; ++i) width += m_table->horizontalHeader()->sectionSize(i);
    return width;
}

int TableViewLastColumnResizingFixer::availableWidth(int column) const
{
    const int table_width = m_table->horizontalHeader()->width();
    if (table_width <= 0) return m_last_column_min_width;
    const int other_columns = columnsWidth() - m_table->horizontalHeader()->sectionSize(column);
    return std::max(m_last_column_min_width, table_width - other_columns);
}

void TableViewLastColumnResizingFixer::resizeColumn(int column, int width)
{
    m_table->setColumnWidth(column, width);
    m_table->horizontalHeader()->resizeSection(column, width);
}

void TableViewLastColumnResizingFixer::adjustLastColumn()
{
    disconnectHeader();
    resizeColumn(m_last_column, availableWidth(m_last_column));
    connectHeader();
    if (m_table->horizontalHeader()->width() < columnsWidth()) {
        resizeColumn(m_second_to_last_column, availableWidth(m_second_to_last_column));
    }
}

void TableViewLastColumnResizingFixer::fitColumnWidth(int column)
{
    disconnectHeader();
    resizeColumn(column, availableWidth(column));
    connectHeader();
}

void TableViewLastColumnResizingFixer::on_sectionResized(int logical_index, int, int new_size)
{
    adjustLastColumn();
    const int available = availableWidth(logical_index);
    if (new_size > available) resizeColumn(logical_index, available);
}

void TableViewLastColumnResizingFixer::on_geometriesChanged()
{
    if (m_table->horizontalHeader()->width() != columnsWidth()) {
        disconnectHeader();
        resizeColumn(m_second_to_last_column, availableWidth(m_second_to_last_column));
        connectHeader();
    }
}

// --- Small widgets -------------------------------------------------------------

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->localPos().toPoint());
}

void ClickableProgressBar::mouseReleaseEvent(QMouseEvent* event)
{
    Q_EMIT clicked(event->localPos().toPoint());
}

bool ItemDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Q_EMIT keyEscapePressed();
    }
    return QItemDelegate::eventFilter(object, event);
}

// --- Windows and menus ---------------------------------------------------------

void showAndActivate(QWidget* widget)
{
    if (!widget) return;
    if (widget->isMinimized()) {
        widget->showNormal();
    } else {
        widget->show();
    }
    widget->activateWindow();
    widget->raise();
}

void addCloseKeyShortcut(QWidget* widget)
{
    QShortcut* shortcut = new QShortcut(QKeySequence(Qt::CTRL + Qt::Key_W), widget);
    QObject::connect(shortcut, &QShortcut::activated, widget, &QWidget::close);
}

bool isPartlyCovered(QWidget* widget)
{
    const QPoint points[] = {QPoint(0, 0), QPoint(widget->width() - 1, 0), QPoint(0, widget->height() - 1),
                             QPoint(widget->width() - 1, widget->height() - 1),
                             QPoint(widget->width() / 2, widget->height() / 2)};
    for (const QPoint& point : points) {
        const QWidget* shown = QApplication::widgetAt(widget->mapToGlobal(point));
        if (!shown || shown->window() != widget) return true;
    }
    return false;
}

namespace {

//! Set on a window while the window manager has yet to frame it.
const char* const FRAME_PENDING_PROPERTY = "vornFramePending";
//! Set on a window while a fit of it waits in the event queue.
const char* const FIT_QUEUED_PROPERTY = "vornFitQueued";
//! Set on a window that centreOnScreen placed before its frame was known.
const char* const CENTRE_PENDING_PROPERTY = "vornCentrePending";
//! The window a dialog without a parent opens over (setPlacementOwner); cleared when that window goes.
const char* const PLACEMENT_OWNER_PROPERTY = "vornPlacementOwner";

/** A window manager framed the window: its frame lies around it (while it reparents the window, the frame may read as nothing). */
bool FrameKnown(const QWidget* window)
{
    const QWindow* handle = window->windowHandle();
    if (!handle) return false;
    const QMargins margins = handle->frameMargins();
    return !margins.isNull() && margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
           margins.bottom() >= 0;
}

/** Moves the window's frame to the point: through its client area once framed (the widget's own idea of its frame may lag). */
void MoveFrameTo(QWidget* window, const QPoint& at, const QSize& size)
{
    if (FrameKnown(window)) {
        const QMargins margins = window->windowHandle()->frameMargins();
        window->setGeometry(QRect(at + QPoint(margins.left(), margins.top()), size));
    } else {
        if (size != window->size()) window->resize(size);
        window->move(at);
    }
}

/** The available area of the screen that shows the middle of the window's frame, else of the window's screen. */
QRect AvailableAreaOf(const QWidget* window)
{
    QScreen* screen = QGuiApplication::screenAt(frameOf(window).center());
    if (!screen) screen = window->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

/** Whether the fitter looks after the window: framed windows in their normal state. */
bool IsFittedWindow(const QWidget* window)
{
    if (!window->isWindow()) return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool) return false;
    const Qt::WindowFlags flags = window->windowFlags();
    if (flags & (Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint)) return false;
    return !(window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

/** The application's style, with the message-box icons drawn from vector images at any size. */
class MessageIconStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    QIcon standardIcon(StandardPixmap standard_icon, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (standard_icon) {
        case SP_MessageBoxInformation: return QIcon(":/icons/message_information");
        case SP_MessageBoxWarning: return QIcon(":/icons/message_warning");
        case SP_MessageBoxCritical: return QIcon(":/icons/message_critical");
        case SP_MessageBoxQuestion: return QIcon(":/icons/message_question");
        default: return QProxyStyle::standardIcon(standard_icon, option, widget);
        }
    }
};

/** The shown window a dialog belongs to, or null: a dialog of a visible, not minimised window opens over it. */
QWidget* OwnerWindowOf(const QWidget* window)
{
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Dialog && type != Qt::Sheet) return nullptr;
    QWidget* owner = nullptr;
    if (window->parentWidget()) {
        owner = window->parentWidget()->window();
    } else if (auto* placed_over = qobject_cast<QWidget*>(window->property(PLACEMENT_OWNER_PROPERTY).value<QObject*>())) {
        owner = placed_over->window();
    }
    if (!owner || owner == window || !owner->isVisible() || (owner->windowState() & Qt::WindowMinimized)) return nullptr;
    return owner;
}

/** A framed window: over its owner window when it is a dialog, centred by its frame when centreOnScreen asked for it, else fitted onto the screen. */
void PlaceFramed(QWidget* window)
{
    if (window->property(CENTRE_PENDING_PROPERTY).toBool()) {
        window->setProperty(CENTRE_PENDING_PROPERTY, QVariant());
        centreOnScreen(window);
    } else if (OwnerWindowOf(window)) {
        centreOverOwner(window);
    } else {
        fitFrameOnScreen(window);
    }
}

} // namespace

WindowFrameFitter::WindowFrameFitter(QObject* parent) : QObject(parent) {}

bool WindowFrameFitter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Show and the events that may follow a window manager's framing of the window.
    if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Resize && type != QEvent::Paint &&
         type != QEvent::WindowActivate) ||
        !watched->isWidgetType()) {
        return false;
    }
    auto* window = static_cast<QWidget*>(watched);
    if (!IsFittedWindow(window)) return false;
    if (type == QEvent::Show) {
        if (FrameKnown(window)) {
            PlaceFramed(window);
        } else {
            window->setProperty(FRAME_PENDING_PROPERTY, true);
            if (OwnerWindowOf(window)) {
                centreOverOwner(window);
            } else {
                fitFrameOnScreen(window);
            }
        }
        return false;
    }
    if (!window->isVisible() || !FrameKnown(window) || window->property(FIT_QUEUED_PROPERTY).toBool()) return false;
    if (window->property(FRAME_PENDING_PROPERTY).toBool()) {
        // Framed at last: placed once more.
        window->setProperty(FRAME_PENDING_PROPERTY, QVariant());
    } else if (type == QEvent::Move || type == QEvent::Resize) {
        // Grown beyond the screen (a page that needs more room), or moved with its title bar
        // above the screen (where it cannot be taken hold of): brought back. A window the
        // user moves partly off the screen otherwise stays where it is.
        const QRect area = AvailableAreaOf(window);
        const QRect frame = frameOf(window);
        if (area.isEmpty() || (frame.top() >= area.top() && (type == QEvent::Move || area.contains(frame)))) return false;
    } else {
        return false;
    }
    // After the event that told it.
    window->setProperty(FIT_QUEUED_PROPERTY, true);
    QPointer<QWidget> guard(window);
    QMetaObject::invokeMethod(
        this,
        [guard] {
            if (!guard) return;
            guard->setProperty(FIT_QUEUED_PROPERTY, QVariant());
            if (guard->isVisible() && IsFittedWindow(guard)) PlaceFramed(guard);
        },
        Qt::QueuedConnection);
    return false;
}

void setUpTopLevelWindows(QApplication& app)
{
    const QString key = QApplication::style() ? QApplication::style()->objectName() : QString();
    QApplication::setStyle(new MessageIconStyle(key));
    app.installEventFilter(new WindowFrameFitter(&app));
}

void fitFrameOnScreen(QWidget* window)
{
    if (!IsFittedWindow(window)) return;
    // A least size its layout has yet to apply counts.
    if (QLayout* layout = window->layout()) layout->activate();
    const QRect area = AvailableAreaOf(window);
    const QRect frame = frameOf(window);
    if (area.isEmpty() || area.contains(frame)) return;
    const QSize margins = frame.size() - window->size();
    const QSize size = window->size().boundedTo(area.size() - margins).expandedTo(window->minimumSize());
    // Wholly on the area; one larger still shows its top left corner, where the title bar starts.
    const QSize outer = size + margins;
    const QPoint at(std::max(area.left(), std::min(frame.left(), area.right() + 1 - outer.width())),
                    std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - outer.height())));
    MoveFrameTo(window, at, size);
}

QRect frameOf(const QWidget* window)
{
    if (!FrameKnown(window)) return window->frameGeometry();
    return window->geometry().marginsAdded(window->windowHandle()->frameMargins());
}

void centreOnScreen(QWidget* window)
{
    const QRect area = AvailableAreaOf(window);
    if (area.isEmpty()) return;
    QRect frame = frameOf(window);
    frame.moveCenter(area.center());
    MoveFrameTo(window, frame.topLeft(), window->size());
    if (!FrameKnown(window)) window->setProperty(CENTRE_PENDING_PROPERTY, true);
    fitFrameOnScreen(window);
}

void centreOverOwner(QWidget* window)
{
    const QWidget* owner = OwnerWindowOf(window);
    if (!owner) return fitFrameOnScreen(window);
    // First no larger than the screen, then centred over the owner, then wholly on the screen.
    fitFrameOnScreen(window);
    const QRect area = AvailableAreaOf(owner);
    QRect frame = frameOf(window);
    frame.moveCenter(frameOf(owner).center());
    if (!area.isEmpty()) {
        frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
        frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    }
    MoveFrameTo(window, frame.topLeft(), window->size());
}

void setPlacementOwner(QWidget* dialog, QWidget* owner)
{
    dialog->setProperty(PLACEMENT_OWNER_PROPERTY, QVariant::fromValue<QObject*>(owner));
    if (!owner) return;
    QObject::connect(owner, &QObject::destroyed, dialog, [dialog] { dialog->setProperty(PLACEMENT_OWNER_PROPERTY, QVariant()); });
}

Qt::ConnectionType guiThreadConnectionType()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection
                                                                              : Qt::BlockingQueuedConnection;
}

void showPopupMenu(QMenu* menu, const QPoint& point, QAction* at_action)
{
    // The minimal platform has no windows to show a menu in.
    if (QGuiApplication::platformName() == QString("minimal")) return;
    menu->popup(point, at_action);
}

void adjustProgressDialog(QProgressDialog*) {}

void showProgressInDialog(QProgressDialog*& dialog, const QString& title, int progress, const QString& cancel_text)
{
    if (progress == 0) {
        if (dialog) {
            dialog->close();
            dialog->deleteLater();
        }
        dialog = new QProgressDialog(title, cancel_text, 0, 100);
        adjustProgressDialog(dialog);
        dialog->setWindowModality(Qt::ApplicationModal);
        dialog->setMinimumDuration(0);
        dialog->setAutoClose(false);
        dialog->setValue(0);
    } else if (progress == 100) {
        if (dialog) {
            dialog->close();
            dialog->deleteLater();
            dialog = nullptr;
        }
    } else if (dialog) {
        dialog->setValue(progress);
    }
}

// --- Item views and the clipboard ----------------------------------------------

void putOnClipboard(const QString& text)
{
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Selection);
}

QList<QModelIndex> selectedRowIndexes(const QAbstractItemView* view, int column)
{
    if (!view || !view->selectionModel()) return {};
    return view->selectionModel()->selectedRows(column);
}

void copySelectedCell(const QAbstractItemView* view, int column, int role)
{
    const QList<QModelIndex> selection = selectedRowIndexes(view, column);
    if (!selection.isEmpty()) putOnClipboard(selection.at(0).data(role).toString());
}

bool selectionHasData(const QAbstractItemView* view, int column, int role)
{
    const QList<QModelIndex> selection = selectedRowIndexes(view, column);
    return !selection.isEmpty() && !selection.at(0).data(role).toString().isEmpty();
}

// --- Address fields --------------------------------------------------------------

namespace {
/** Keeps a line edit's placeholder within the edit: elided, and whole in the tool tip. */
class PlaceholderElider : public QObject
{
public:
    explicit PlaceholderElider(QLineEdit* edit)
        : QObject(edit), m_edit(edit), m_full(edit->placeholderText()), m_own_tip(edit->toolTip().isEmpty())
    {
        edit->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (watched == m_edit && (type == QEvent::Resize || type == QEvent::FontChange || type == QEvent::StyleChange)) {
            fit();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        const QMargins margins = m_edit->textMargins();
        const int frame = m_edit->hasFrame() ? 2 * m_edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_edit) : 0;
        // QLineEdit keeps two pixels on each side of its text.
        const int room = m_edit->width() - frame - 4 - margins.left() - margins.right();
        const QString shown = m_edit->fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(room, 0));
        if (shown != m_edit->placeholderText()) m_edit->setPlaceholderText(shown);
        if (m_own_tip) m_edit->setToolTip(shown == m_full ? QString() : m_full);
    }

    QLineEdit* const m_edit;
    const QString m_full;
    const bool m_own_tip;
};
} // namespace

void elidePlaceholder(QLineEdit* edit)
{
    new PlaceholderElider(edit);
}

void prepareAddressInput(QValidatedLineEdit* field, QWidget* parent)
{
    parent->setFocusProxy(field);
    field->setFont(monospaceFont());
    field->setPlaceholderText(QObject::tr("Enter a Vorn address (e.g. %1)").arg(SampleAddress()));
    elidePlaceholder(field);
    field->setValidator(new MarluneAddressEntryValidator(parent));
    field->attachCheckValidator(new MarluneAddressCheckValidator(parent));
}

bool mwebAddressBlocked(interfaces::Node& node, const QString& address)
{
    const CTxDestination destination = StringToDestination(address.toStdString());
    if (!std::holds_alternative<StealthAddress>(destination)) return false;
    return !node.mwebActiveAtTip();
}

bool focusNextInOrder(const std::vector<QWidget*>& order, bool next)
{
    std::vector<QWidget*> stops;
    for (QWidget* widget : order) {
        if (widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
            stops.push_back(widget);
        }
    }
    if (stops.empty()) return false;
    const int count = static_cast<int>(stops.size());
    QWidget* focus = QApplication::focusWidget();
    int at = -1;
    for (int i = 0; i < count && focus; ++i) {
        if (stops[i] == focus || stops[i]->isAncestorOf(focus)) {
            at = i;
            break;
        }
    }
    const int target = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    stops[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QString versionText(const std::string& full_version)
{
    QString text = QString::fromStdString(full_version);
    if (text.endsWith("-g")) text.chop(2);
    return text;
}

QString versionText() { return versionText(FullVersionText()); }

bool isDustOutput(interfaces::Node& node, const QString& address, CAmount amount)
{
    const CTxDestination destination = StringToDestination(address.toStdString());
    const CTxOut output(amount, ScriptForDestination(destination));
    return IsBelowDustLimit(output, node.dustRelayFeeRate());
}

} // namespace GUIUtil
