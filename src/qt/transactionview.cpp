/*
 * Builds the page that lists a wallet's transactions: a row of filters over a sorted table, with a
 * context menu and an export to CSV. The constructor creates and connects the widgets, but the
 * filters do nothing until attachWalletModel puts a proxy between the wallet's history model and
 * the table. From then on a filter control passes its value to the proxy, which decides what rows
 * the table shows, while menu actions take the transaction id or text from the selected rows. The
 * export runs in slices on the GUI thread and shares one note label with the loading of the
 * history, so whichever ends has to leave that label right for the other.
 */
#include <qt/transactionview.h>

#include <interfaces/wallet.h>
#include <qt/addresstablemodel.h>
#include <qt/csvmodelwriter.h>
#include <qt/editaddressdialog.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/transactiondescdialog.h>
#include <qt/transactionfilterproxy.h>
#include <qt/transactiontablemodel.h>
#include <qt/walletmodel.h>

#include <logging.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFontMetrics>
#include <QDesktopServices>
#include <QDoubleValidator>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace {
// The quiet time after the last keystroke before a typed search or amount is applied. Filtering on
// each letter would test the whole history again and again while the user is still typing.
constexpr int TYPING_DELAY_MS = 200;
//! The label texts of the sort are made again this long after the rows changed.
constexpr int LABEL_SORT_PREPARE_DELAY_MS = 1000;
//! An export writes rows for this long at a time, the window answering between slices...
constexpr int EXPORT_SLICE_MS = 20;
//! ...and says that it runs once it has taken this long.
constexpr int EXPORT_NOTE_AFTER_MS = 150;

// Midnight in local time, which is what QDateTime assumes when it is given no time zone. The date
// filters are built from such midnights, so their days are the user's days and not those of UTC.
QDateTime StartOfDay(const QDate& date)
{
    return QDateTime(date, QTime(0, 0));
}

/** A date of the range: Tab moves on to the next control; the arrow keys go between day, month and year. */
class RangeDateEdit : public QDateTimeEdit
{
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    // QDateTimeEdit overrides this to step between its sections on Tab. Calling the QWidget
    // version directly skips that step, so Tab leaves the editor at once.
    bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

/** Cells elide what does not fit their column; the tool tip of such a cell shows its whole text above the row's own. */
class ElidingDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Called by the view when the pointer rests on a cell. It works out whether the cell's text is
    // cut off and, if so, shows the tool tip itself; in the other cases the base class handles the
    // event.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() == QEvent::ToolTip && index.isValid()) {
            QStyleOptionViewItem item = option;
            // The option handed in describes the cell in general; this fills in the text, font and
            // icon of the index. Without it item.text would be empty and no cell would count as
            // cut off.
            initStyleOption(&item, index);
            const QStyle* style = view->style();
            const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &item, view);
            // Qt's styles leave this margin on both sides when they draw an item's text, so it has
            // to come off the available width. With a focus frame margin of 2 it is 2 * (2 + 1) =
            // 6 pixels, and a text rectangle of 100 pixels has room for 94.
            const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
            if (!item.text.isEmpty() && item.fontMetrics.horizontalAdvance(item.text) > text.width() - margins) {
                const QString row_tip = index.data(Qt::ToolTipRole).toString();
                QToolTip::showText(event->globalPos(), row_tip.isEmpty() ? item.text : item.text + '\n' + row_tip,
                                   view->viewport(), option.rect);
                // Reports the event as handled, so the base class does not replace this tip with
                // the plain one of the row.
                return true;
            }
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
};
} // namespace

// The order matters. m_today is set in the initializer list because buildTable, through
// buildDateRangeBar, already asks it for the date; buildTable needs the finished filter row; and
// connectControls needs the widgets of the earlier steps.
TransactionView::TransactionView(const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_platform_style(platform_style), m_today([] { return QDate::currentDate(); })
{
    setContentsMargins(0, 0, 0, 0);
    QHBoxLayout* filter_row = buildFilterRow();
    buildTable(filter_row);
    buildContextMenu();
    connectControls();
}

// Creates the filter controls from left to right. The returned layout has no parent yet:
// buildTable must add it to the page's layout, which then owns it, and also appends the gap over
// the scroll bar.
QHBoxLayout* TransactionView::buildFilterRow()
{
    const bool images_on_buttons = showsButtonImages();
    QHBoxLayout* filter_row = new QHBoxLayout();
    filter_row->setContentsMargins(0, 0, 0, 0);
    if (images_on_buttons) {
        filter_row->setSpacing(5);
        filter_row->addSpacing(26);
    } else {
        filter_row->setSpacing(0);
        filter_row->addSpacing(23);
    }

    // Works without a platform style too, in which case the icon keeps the colours of its file.
    const auto tinted = [this](const QString& path) {
        return m_platform_style ? m_platform_style->tintedIconFromFile(path) : QIcon(path);
    };
    m_watch_only_choice = new QComboBox(this);
    m_watch_only_choice->setFixedWidth(24);
    // The filter's value travels as the item's data, and chooseWatchonly casts it back. Items can
    // therefore be reordered or renamed without touching the slot.
    m_watch_only_choice->addItem("", TransactionFilterProxy::Any);
    m_watch_only_choice->addItem(tinted(":/icons/eye_plus"), "", TransactionFilterProxy::OnlyWatchOnly);
    m_watch_only_choice->addItem(tinted(":/icons/eye_minus"), "", TransactionFilterProxy::NoWatchOnly);
    filter_row->addWidget(m_watch_only_choice);

    m_date_choice = new QComboBox(this);
    m_date_choice->setFixedWidth(images_on_buttons ? 121 : 120);
    m_date_choice->addItem(tr("All"), All);
    m_date_choice->addItem(tr("Today"), Today);
    m_date_choice->addItem(tr("This week"), ThisWeek);
    m_date_choice->addItem(tr("This month"), ThisMonth);
    m_date_choice->addItem(tr("Last month"), LastMonth);
    m_date_choice->addItem(tr("This year"), ThisYear);
    m_date_choice->addItem(tr("Range..."), Range);
    filter_row->addWidget(m_date_choice);

    m_type_choice = new QComboBox(this);
    m_type_choice->setFixedWidth(images_on_buttons ? 121 : 120);
    m_type_choice->addItem(tr("All"), int(TransactionFilterProxy::ALL_TYPES_MASK));
    // Joins the bits of several record types into one mask, so that one entry of the list can
    // stand for more than one type; "Sent to", for example, covers both SendToAddress and
    // SendToOther. The mask is stored as an int in the item data, and chooseType turns it back
    // into uint32_t.
    const auto types = [](std::initializer_list<TransactionTableModel::RecordType> kinds) {
        uint32_t mask = 0;
        for (const TransactionTableModel::RecordType kind : kinds) mask |= TransactionFilterProxy::typeBit(kind);
        return int(mask);
    };
    m_type_choice->addItem(tr("Received with"), types({TransactionTableModel::RecvWithAddress, TransactionTableModel::RecvFromOther}));
    m_type_choice->addItem(tr("Sent to"), types({TransactionTableModel::SendToAddress, TransactionTableModel::SendToOther}));
    m_type_choice->addItem(tr("To yourself"), types({TransactionTableModel::SendToSelf}));
    m_type_choice->addItem(tr("Mined"), types({TransactionTableModel::Generated}));
    m_type_choice->addItem(tr("Other"), types({TransactionTableModel::OtherType}));
    filter_row->addWidget(m_type_choice);

    // The width of a line edit's placeholder in the font in use.
    const auto placeholder_width = [](const QLineEdit* edit) {
        // The frame counts on both sides, and 8 more pixels leave room around the text. A
        // placeholder 80 pixels wide in a frame of 2 gives 80 + 4 + 8 = 92, less than the design's
        // width, so the design's width stands.
        const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
        return edit->fontMetrics().horizontalAdvance(edit->placeholderText()) + 2 * frame + 8;
    };
    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(tr("Enter address, transaction id, or label to search"));
    // Narrow windows shorten the placeholder rather than push the page beyond them.
    m_search->setMinimumWidth(m_search->fontMetrics().averageCharWidth() * 12);
    GUIUtil::elidePlaceholder(m_search);
    filter_row->addWidget(m_search);

    m_min_amount = new QLineEdit(this);
    m_min_amount->setPlaceholderText(tr("Min amount"));
    // The design's width, or the placeholder's where the font is too large for it.
    m_min_amount->setFixedWidth(std::max(images_on_buttons ? 97 : 100, placeholder_width(m_min_amount)));
    QDoubleValidator* amount_validator = new QDoubleValidator(0, 1e20, 8, this);
    // The C locale fixes the point as the decimal separator whatever the system's language, and
    // group separators are refused. "1,000" can thus not be taken for either one or one thousand.
    QLocale amount_locale(QLocale::C);
    amount_locale.setNumberOptions(QLocale::RejectGroupSeparator);
    amount_validator->setLocale(amount_locale);
    m_min_amount->setValidator(amount_validator);
    filter_row->addWidget(m_min_amount);
    return filter_row;
}

// Stacks the page from top to bottom: filters, the range bar, the note and the table. The bar and
// the note start hidden and take no room until they are shown.
void TransactionView::buildTable(QHBoxLayout* filter_row)
{
    const bool images_on_buttons = showsButtonImages();
    QVBoxLayout* main_layout = new QVBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);
    main_layout->addLayout(filter_row);
    main_layout->addWidget(buildDateRangeBar());
    m_loading_note = new QLabel(tr("Loading the transaction history..."), this);
    m_loading_note->setObjectName("loadingNote");
    m_loading_note->setContentsMargins(6, 3, 6, 3);
    m_loading_note->hide();
    main_layout->addWidget(m_loading_note);
    m_table = new QTableView(this);
    main_layout->addWidget(m_table);

    // Leaves a gap as wide as the vertical scroll bar at the right end of the filter row, so that
    // the amount field ends where the amount column does. This fits because the bar is set to be
    // shown at all times below; a bar that came and went would break the alignment.
    int scroll_width = m_table->verticalScrollBar()->sizeHint().width();
    if (images_on_buttons) scroll_width += 2;
    filter_row->addSpacing(scroll_width);

    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab moves the focus out of the table instead of from cell to cell, so the keyboard can reach
    // the controls after it.
    m_table->setTabKeyNavigation(false);
    // With this policy the table emits customContextMenuRequested instead of handling the menu
    // itself; connectControls ties that signal to contextualMenu.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the table's key presses before the table does, which the Ctrl+C
    // handling relies on.
    m_table->installEventFilter(this);
    m_table->setObjectName("transactionView");
    // A view does not take ownership of its delegate, so the table is given as the parent and
    // deletes it.
    m_table->setItemDelegate(new ElidingDelegate(m_table));
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->horizontalHeader()->setTextElideMode(Qt::ElideRight);
}

// Creates the actions, fills the menu and connects them. Actions that contextualMenu enables or
// disables are kept in members; the local ones stay enabled and are owned by the view as its
// children. attachWalletModel later appends the links to block explorers.
void TransactionView::buildContextMenu()
{
    m_copy_address_action = new QAction(tr("Copy address"), this);
    m_copy_label_action = new QAction(tr("Copy label"), this);
    QAction* copy_amount_action = new QAction(tr("Copy amount"), this);
    QAction* copy_txid_action = new QAction(tr("Copy transaction ID"), this);
    QAction* copy_tx_hex_action = new QAction(tr("Copy raw transaction"), this);
    QAction* copy_tx_plain_action = new QAction(tr("Copy full transaction details"), this);
    QAction* show_details_action = new QAction(tr("Show transaction details"), this);
    m_bump_fee_action = new QAction(tr("Increase transaction fee"), this);
    m_bump_fee_action->setObjectName("bumpFeeAction");
    m_abandon_action = new QAction(tr("Abandon transaction"), this);
    m_rebroadcast_action = new QAction(tr("Rebroadcast transaction"), this);
    QAction* edit_label_action = new QAction(tr("Edit label"), this);

    m_context_menu = new QMenu(this);
    m_context_menu->setObjectName("contextMenu");
    m_context_menu->addAction(m_copy_address_action);
    m_context_menu->addAction(m_copy_label_action);
    m_context_menu->addAction(copy_amount_action);
    m_context_menu->addAction(copy_txid_action);
    m_context_menu->addAction(copy_tx_hex_action);
    m_context_menu->addAction(copy_tx_plain_action);
    m_context_menu->addAction(show_details_action);
    m_context_menu->addSeparator();
    m_context_menu->addAction(m_bump_fee_action);
    m_context_menu->addAction(m_abandon_action);
    m_context_menu->addAction(m_rebroadcast_action);
    m_context_menu->addAction(edit_label_action);

    connect(m_bump_fee_action, &QAction::triggered, this, &TransactionView::bumpFee);
    connect(m_abandon_action, &QAction::triggered, this, &TransactionView::abandonTx);
    connect(m_rebroadcast_action, &QAction::triggered, this, &TransactionView::rebroadcastTx);
    connect(m_copy_address_action, &QAction::triggered, this, &TransactionView::copyAddress);
    connect(m_copy_label_action, &QAction::triggered, this, &TransactionView::copyLabel);
    connect(copy_amount_action, &QAction::triggered, this, &TransactionView::copyAmount);
    connect(copy_txid_action, &QAction::triggered, this, &TransactionView::copyTxID);
    connect(copy_tx_hex_action, &QAction::triggered, this, &TransactionView::copyTxHex);
    connect(copy_tx_plain_action, &QAction::triggered, this, &TransactionView::copyTxPlainText);
    connect(edit_label_action, &QAction::triggered, this, &TransactionView::editLabel);
    connect(show_details_action, &QAction::triggered, this, &TransactionView::showDetails);
}

void TransactionView::connectControls()
{
    // Starting a running timer again sets it back to its full interval, so a burst of typing
    // causes one filter pass. Keystrokes at 0, 100 and 200 ms lead to a single timeout at about
    // 400 ms.
    QTimer* amount_delay = new QTimer(this);
    amount_delay->setSingleShot(true);
    amount_delay->setInterval(TYPING_DELAY_MS);
    QTimer* search_delay = new QTimer(this);
    search_delay->setSingleShot(true);
    search_delay->setInterval(TYPING_DELAY_MS);

    // The activated signal comes from the user's choice and not from changes made in code. It also
    // fires when the current entry is picked again, which applies that filter anew, for instance
    // "Today" after midnight.
    connect(m_date_choice, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseDate);
    connect(m_type_choice, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseType);
    connect(m_watch_only_choice, qOverload<int>(&QComboBox::activated), this, &TransactionView::chooseWatchonly);
    connect(m_min_amount, &QLineEdit::textChanged, amount_delay, qOverload<>(&QTimer::start));
    connect(amount_delay, &QTimer::timeout, this, &TransactionView::changedAmount);
    connect(m_search, &QLineEdit::textChanged, search_delay, qOverload<>(&QTimer::start));
    connect(search_delay, &QTimer::timeout, this, &TransactionView::changedSearch);

    connect(m_table, &QTableView::doubleClicked, this, &TransactionView::doubleClicked);
    // The table's double click is passed on as the view's own signal, so that others can listen to
    // it, and the view itself answers that signal by opening the details.
    connect(this, &TransactionView::doubleClicked, this, &TransactionView::showDetails);
    connect(m_table, &QTableView::customContextMenuRequested, this, &TransactionView::contextualMenu);
    // The overload has to be named, since focusTransaction also exists for a model index. After a
    // fee bump this selects the rows of the replacement.
    connect(this, &TransactionView::bumpedFee, this, qOverload<const uint256&>(&TransactionView::focusTransaction));
}

// Also called while the constructor builds the page, so it may rely on nothing but
// m_platform_style, which the initializer list has set by then.
bool TransactionView::showsButtonImages() const
{
    return m_platform_style && m_platform_style->showsButtonImages();
}

// Replaces the clock by which the date filters find today; the function must be callable, as it is
// run at once. The named periods ask it when they are chosen.
void TransactionView::setTodaySource(std::function<QDate()> today)
{
    m_today = std::move(today);
    // The range editors start from the new today; a shown range follows them.
    const QDate now = m_today();
    {
        // Without the blockers the two setDate calls would each run dateRangeChanged, the first
        // with a new start and an old end. The window is set once below, from both new dates.
        const QSignalBlocker block_from(m_date_from);
        const QSignalBlocker block_to(m_date_to);
        m_date_from->setDate(now.addDays(-7));
        m_date_to->setDate(now);
    }
    // isHidden tells whether the bar itself was hidden. isVisible would also be false while the
    // whole page is not on screen, and a range in use would then miss the new dates.
    if (!m_date_range_bar->isHidden()) dateRangeChanged();
}

// Connects the page to a wallet: the history model, the proxy over it, the table's columns, the
// explorer links and the watch-only state. A null model is just stored, and the slots that test
// m_model then do nothing. It is meant for one wallet per view, since a call with a model creates
// a new timer, proxy and column fixer and adds the links to the menu.
void TransactionView::attachWalletModel(WalletModel* model)
{
    m_model = model;
    if (!model) return;

    TransactionTableModel* history = model->historyTableModel();
    // The label texts the view's sort compares (regardless of case), made ahead in slices once the rows are in, and
    // ranked beside the GUI thread; again a while after the rows changed (at most once in that while).
    auto* prepare_label_sort = new QTimer(this);
    prepare_label_sort->setSingleShot(true);
    prepare_label_sort->setInterval(LABEL_SORT_PREPARE_DELAY_MS);
    connect(prepare_label_sort, &QTimer::timeout, history, [history] { history->prepareLabelSort(/*folded=*/true); });
    // A running timer is left alone rather than restarted, so a steady stream of new rows cannot
    // put the work off forever. Changes at 0, 400 and 900 ms lead to one run at about 1000 ms.
    const auto rows_changed = [prepare_label_sort] {
        if (!prepare_label_sort->isActive()) prepare_label_sort->start();
    };
    connect(history, &QAbstractItemModel::rowsInserted, prepare_label_sort, rows_changed);
    connect(history, &QAbstractItemModel::rowsRemoved, prepare_label_sort, rows_changed);
    // The rows of a history read on its own thread arrive as a model reset, which neither
    // rowsInserted nor rowsRemoved reports. That is why rowsLoaded gets connections of its own, to
    // hide the note and to prepare the label texts.
    if (history->loading()) {
        m_loading_note->show();
        connect(history, &TransactionTableModel::rowsLoaded, m_loading_note, &QWidget::hide);
        connect(history, &TransactionTableModel::rowsLoaded, this, [history] { history->prepareLabelSort(/*folded=*/true); });
    } else {
        history->prepareLabelSort(/*folded=*/true);
    }
    m_proxy = new TransactionFilterProxy(this);
    m_proxy->setSourceModel(history);
    m_proxy->setDynamicSortFilter(true);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // Sorting compares the edit role's values instead of the displayed texts. For the label column
    // these are the sort texts that prepareLabelSort makes ahead.
    m_proxy->setSortRole(Qt::EditRole);

    // With no horizontal scroll bar, a column pushed past the right edge could not be scrolled to
    // with one, so the widths have to fit the window; the column fixer below looks after that.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setModel(m_proxy);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Must come before sorting is enabled, because setSortingEnabled(true) sorts at once by the
    // column and order of the indicator. The newest transactions therefore come first from the
    // start.
    m_table->horizontalHeader()->setSortIndicator(TransactionTableModel::DateColumn, Qt::DescendingOrder);
    m_table->setSortingEnabled(true);
    m_table->verticalHeader()->hide();

    // Widths can be set from here on, because the header has its sections once the table has a
    // model.
    m_table->setColumnWidth(TransactionTableModel::StatusColumn, STATUS_COLUMN_WIDTH);
    m_table->setColumnWidth(TransactionTableModel::WatchOnlyColumn, WATCHONLY_COLUMN_WIDTH);
    // At least the fixed widths; wider where the font or the locale's date needs it.
    const QFontMetrics metrics(m_table->font());
    const int padding = 12;
    // A sample date with two-digit day, month and hour stands in for the longest text. If it
    // measures 130 pixels, the column needs 130 + 12 = 142 and gets that or DATE_COLUMN_WIDTH,
    // whichever is larger.
    const int date_width = metrics.horizontalAdvance(GUIUtil::dateTimeText(QDateTime(QDate(2026, 12, 28), QTime(23, 58)))) + padding;
    const int amount_width = metrics.horizontalAdvance("[+8888.88888888]") + padding;
    m_table->setColumnWidth(TransactionTableModel::DateColumn, std::max<int>(DATE_COLUMN_WIDTH, date_width));
    int type_width = TYPE_COLUMN_WIDTH;
    // The texts are looked up in the table model's translation context, so a language with longer
    // words widens the column.
    for (const QString& type : {TransactionTableModel::tr("Received with"), TransactionTableModel::tr("Received from"),
                                 TransactionTableModel::tr("Payment to yourself")}) {
        type_width = std::max(type_width, metrics.horizontalAdvance(type) + padding);
    }
    m_table->setColumnWidth(TransactionTableModel::TypeColumn, type_width);
    m_table->setColumnWidth(TransactionTableModel::AmountColumn, std::max<int>(AMOUNT_MINIMUM_COLUMN_WIDTH, amount_width));

    m_column_fixer = new GUIUtil::TableViewLastColumnResizingFixer(m_table, AMOUNT_MINIMUM_COLUMN_WIDTH,
                                                                   MINIMUM_COLUMN_WIDTH, this);

    if (OptionsModel* options = model->sharedOptionsModel()) {
        // The option holds several address templates separated by "|"; empty parts are dropped
        // before the loop.
        const QStringList parts = options->thirdPartyTxUrls().split("|", Qt::SkipEmptyParts);
        for (int i = 0; i < parts.size(); ++i) {
            const QString url = parts[i].trimmed();
            // The host serves as the menu text. An entry from which strict parsing gets no host is
            // left out of the menu.
            const QString host = QUrl(url, QUrl::StrictMode).host();
            if (host.isEmpty()) continue;
            QAction* action = new QAction(host, this);
            if (i == 0) m_context_menu->addSeparator();
            m_context_menu->addAction(action);
            // The template is captured by value, because url ends with this pass of the loop while
            // the action lives on. The transaction id is filled in when the action is triggered,
            // from the selection at that time.
            connect(action, &QAction::triggered, [this, url] { openThirdPartyTxUrl(url); });
        }
    }

    // The signal reports later changes, so the present state has to be applied by hand once.
    updateWatchOnlyColumn(model->hasWatchOnlyScripts());
    connect(model, &WalletModel::notifyWatchonlyChanged, this, &TransactionView::updateWatchOnlyColumn);
}

// Turns the chosen period into a window of two times for the proxy. Open-ended periods use
// LATEST_DATE as the end, so transactions that arrive later still fall within them. The range bar
// is hidden first, and the Range case shows it again.
void TransactionView::chooseDate(int idx)
{
    if (!m_proxy) return;
    m_date_range_bar->setVisible(false);
    const QDate today = m_today();
    switch (m_date_choice->itemData(idx).toInt()) {
    case All:
        m_proxy->setDateWindow(TransactionFilterProxy::EARLIEST_DATE, TransactionFilterProxy::LATEST_DATE);
        break;
    case Today:
        m_proxy->setDateWindow(StartOfDay(today), TransactionFilterProxy::LATEST_DATE);
        break;
    case ThisWeek: {
        // dayOfWeek counts from 1 for Monday to 7 for Sunday. A Wednesday (3) goes back two days,
        // a Sunday (7) goes back six, and a Monday stays as it is.
        const QDate monday = today.addDays(-(today.dayOfWeek() - 1));
        m_proxy->setDateWindow(StartOfDay(monday), TransactionFilterProxy::LATEST_DATE);
        break;
    }
    case ThisMonth:
        m_proxy->setDateWindow(StartOfDay(QDate(today.year(), today.month(), 1)), TransactionFilterProxy::LATEST_DATE);
        break;
    case LastMonth:
        // Both ends start from the first of the month, so addMonths never meets a day that the
        // shorter month lacks. On 15 January the window runs from 1 December of the year before to
        // 1 January.
        m_proxy->setDateWindow(StartOfDay(QDate(today.year(), today.month(), 1).addMonths(-1)),
                               StartOfDay(QDate(today.year(), today.month(), 1)));
        break;
    case ThisYear:
        m_proxy->setDateWindow(StartOfDay(QDate(today.year(), 1, 1)), TransactionFilterProxy::LATEST_DATE);
        break;
    case Range:
        m_date_range_bar->setVisible(true);
        // Needed although the editors have their own signal: dateChanged does not fire when the
        // bar is merely shown, and the window of the earlier choice would stay in force.
        dateRangeChanged();
        break;
    }
}

void TransactionView::chooseType(int idx)
{
    if (!m_proxy) return;
    m_proxy->setTypeMask(uint32_t(m_type_choice->itemData(idx).toInt()));
}

void TransactionView::chooseWatchonly(int idx)
{
    if (!m_proxy) return;
    m_proxy->setWatchOnlyMode(TransactionFilterProxy::WatchOnlyMode(m_watch_only_choice->itemData(idx).toInt()));
}

void TransactionView::changedSearch()
{
    if (!m_proxy) return;
    QElapsedTimer filtering;
    filtering.start();
    m_proxy->setSearchText(m_search->text());
    // The text itself stays out of the log.
    LogCategoryFormatted(RADuz::QT, "TransactionView: a search of %d characters shows %d of %d rows, filtered in %d ms\n",
                         m_search->text().size(), m_proxy->rowCount(),
                         m_proxy->sourceModel() ? m_proxy->sourceModel()->rowCount() : 0, filtering.elapsed());
}

void TransactionView::changedAmount()
{
    if (!m_proxy) return;
    // The typed number is read in the unit the user has chosen for display, so the same digits can
    // mean different amounts. Without options it is read in whole coins.
    const int unit = m_model && m_model->sharedOptionsModel() ? m_model->sharedOptionsModel()->displayUnit()
                                                              : MarluneUnits::WholeCoin;
    CAmount amount = 0;
    // Text that does not parse sets the minimum to 0 rather than keeping the last one. Clearing
    // the field thus takes back the limit it had set.
    if (MarluneUnits::parseAmount(unit, m_min_amount->text(), &amount)) {
        m_proxy->setMinimumAmount(amount);
    } else {
        m_proxy->setMinimumAmount(0);
    }
}

void TransactionView::exportClicked()
{
    // One export at a time: a click is ignored while a writer exists or while an earlier click
    // still waits for the history.
    if (!m_model || !m_model->sharedOptionsModel() || m_export || m_export_wait) return;
    const QString filename = GUIUtil::askSaveFilePath(this, tr("Export Transaction History"), QString(),
                                                      tr("Comma separated file") + QLatin1String(" (*.csv)"), nullptr);
    // A null name means that the dialog was cancelled.
    if (filename.isNull()) return;

    // Every row: while the history is still being read, the export waits for it with the window answering.
    TransactionTableModel* history = m_model->historyTableModel();
    // Asked after the file dialog has closed, since the history may have been listed while it was
    // open.
    if (history->loading()) {
        m_loading_note->setText(tr("The export waits for the transaction history to be read..."));
        m_loading_note->show();
        // A connection for one use. It is cut and reset to an empty one when it fires, because a
        // later rowsLoaded must not start the same export again and exportClicked takes a set
        // m_export_wait for a waiting export.
        m_export_wait = connect(history, &TransactionTableModel::rowsLoaded, this, [this, filename] {
            disconnect(m_export_wait);
            m_export_wait = QMetaObject::Connection();
            startExport(filename);
        });
        // Does nothing if the read has already begun; otherwise rowsLoaded would not come and the
        // export would wait in vain.
        history->startLoading();
        return;
    }
    startExport(filename);
}

// Sets up the writer and its columns, then writes the first slice. The model is tested again
// because the wait for the history may have come between the click and this call.
void TransactionView::startExport(const QString& filename)
{
    if (!m_model || !m_model->sharedOptionsModel()) return;
    m_export = new CSVModelWriter(filename, this);
    m_export_path = filename;
    // The writer reads from the proxy and not from the history model, so the file follows the
    // filters and the sort order of the table.
    m_export->attachModel(m_proxy);
    // Columns read through a role of their own name column 0, while Type and Watch-only are read
    // as the edit role of their table column.
    m_export->appendColumn(tr("Confirmed"), 0, TransactionTableModel::IsConfirmedRole);
    if (m_model->hasWatchOnlyScripts()) {
        m_export->appendColumn(tr("Watch-only"), TransactionTableModel::WatchOnlyColumn, Qt::EditRole);
    }
    m_export->appendColumn(tr("Date"), 0, TransactionTableModel::DateTimeRole);
    m_export->appendColumn(tr("Type"), TransactionTableModel::TypeColumn, Qt::EditRole);
    m_export->appendColumn(tr("Label"), 0, TransactionTableModel::AddressLabelRole);
    m_export->appendColumn(tr("Address"), 0, TransactionTableModel::AddressTextRole);
    m_export->appendColumn(MarluneUnits::amountColumnHeader(m_model->sharedOptionsModel()->displayUnit()), 0,
                           TransactionTableModel::AmountTextRole);
    m_export->appendColumn(tr("ID"), 0, TransactionTableModel::TxIdRole);
    // A writer that cannot begin still goes through finishExport, which releases it and tells the
    // user how it ended.
    if (!m_export->begin()) return finishExport();
    m_export_clock.start();
    continueExport();
}

// Writes one slice and posts itself again while writeSome reports more to do. Between two slices
// the event loop handles input and painting, so m_export has to be tested anew on entry.
void TransactionView::continueExport()
{
    if (!m_export) return;
    // Slices short enough for the window to answer between them; a note says what runs once it takes a moment.
    if (m_export->writeSome(std::chrono::milliseconds{EXPORT_SLICE_MS})) {
        // Short exports end without a flicker of the note. With slices that use their full 20 ms,
        // seven make 140 ms and the eighth, at 160 ms, is the first to show it.
        if (m_export_clock.elapsed() >= EXPORT_NOTE_AFTER_MS) {
            m_loading_note->setText(tr("Exporting the transaction history... %1 of %2 rows")
                                        .arg(m_export->rowsWritten())
                                        .arg(m_export->rowsToWrite()));
            m_loading_note->show();
        }
        // Posting through the event loop, instead of looping here, is what lets the window answer.
        // With the view as context, the call is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, &TransactionView::continueExport);
        return;
    }
    finishExport();
}

// The common end of exports that worked and those that failed. It needs a writer in m_export.
void TransactionView::finishExport()
{
    const bool written = m_export->finish();
    LogCategoryFormatted(RADuz::QT, "TransactionView: exported %d of %d rows in %d ms%s\n", m_export->rowsWritten(),
                         m_export->rowsToWrite(), m_export_clock.isValid() ? m_export_clock.elapsed() : 0,
                         written ? "" : ", failed");
    const QString path = m_export_path;
    // The pointer is cleared before the result is announced, so a new export can already be
    // started while a receiver of the message, such as a dialog, is still busy with it.
    m_export->deleteLater();
    m_export = nullptr;
    // The export wrote its own text into the shared note. The loading text is put back, and the
    // note stays up just when the history is still being read.
    m_loading_note->setText(tr("Loading the transaction history..."));
    m_loading_note->setVisible(m_model && m_model->historyTableModel() && m_model->historyTableModel()->loading());
    if (!written) {
        Q_EMIT message(tr("Exporting Failed"),
                       tr("There was an error trying to save the transaction history to %1.").arg(path), 0x10000402);
    } else {
        Q_EMIT message(tr("Exporting Successful"),
                       tr("The transaction history was successfully saved to %1.").arg(path), 0);
    }
}

// Sets which actions apply to the selection, then opens the menu. Abandoning, bumping and
// rebroadcasting are judged by the first selected row, the same one that selectedTxid hands to
// their slots.
void TransactionView::contextualMenu(const QPoint& point)
{
    const QModelIndex index = m_table->indexAt(point);
    const QModelIndexList selection = GUIUtil::selectedRowIndexes(m_table, 0);
    if (selection.empty() || !m_model) return;

    const uint256 txid = uint256S(selection.at(0).data(TransactionTableModel::TxIdRole).toString().toStdString());
    m_abandon_action->setEnabled(m_model->canAbandonTransaction(txid));
    m_bump_fee_action->setEnabled(m_model->canBumpFee(txid));
    m_rebroadcast_action->setEnabled(m_model->canRebroadcast(txid));
    m_copy_address_action->setEnabled(GUIUtil::selectionHasData(m_table, 0, TransactionTableModel::AddressTextRole));
    m_copy_label_action->setEnabled(GUIUtil::selectionHasData(m_table, 0, TransactionTableModel::AddressLabelRole));

    // The point is relative to the table's viewport, not to the table with its header, so it must
    // be mapped from there. A click below the last row hits no index and opens no menu.
    if (index.isValid()) GUIUtil::showPopupMenu(m_context_menu, m_table->viewport()->mapToGlobal(point));
}

// Gives the id of the first selected row, both parsed and as text. On false the outputs are left
// untouched; this covers an empty selection and a table that has no model yet, and so no selection
// model.
bool TransactionView::selectedTxid(uint256& txid, QString& id_text) const
{
    if (!m_table->selectionModel()) return false;
    const QModelIndexList selection = m_table->selectionModel()->selectedRows(0);
    if (selection.empty()) return false;
    id_text = selection.at(0).data(TransactionTableModel::TxIdRole).toString();
    txid = uint256S(id_text.toStdString());
    return true;
}

void TransactionView::abandonTx()
{
    uint256 txid;
    QString id_text;
    if (!m_model || !selectedTxid(txid, id_text)) return;
    m_model->abandonTransaction(txid);
    // Tells the table model directly, so the row's update does not hang on a notification from the
    // wallet.
    m_model->historyTableModel()->updateTransaction(id_text, 1, false);
}

// Replaces the selected transaction by one with a higher fee and moves the selection to it. The
// old id is read first, because the selection is cleared before that id is used to update its row.
// When increaseTransactionFee returns false, the selection and the table stay as they were.
void TransactionView::bumpFee()
{
    uint256 txid;
    QString id_text;
    if (!m_model || !selectedTxid(txid, id_text)) return;
    uint256 new_txid;
    if (!m_model->increaseTransactionFee(txid, new_txid)) return;
    m_table->selectionModel()->clearSelection();
    m_model->historyTableModel()->updateTransaction(id_text, 1, true);
    // Delivers what is already posted to this thread, including the wallet's notifications, before
    // the rows of the replacement are looked for.
    qApp->processEvents();
    // The wallet's notification of the replacement reaches the table model in two
    // posted steps; make sure its rows are there before they are selected.
    if (!new_txid.IsNull()) {
        m_model->historyTableModel()->updateTransaction(QString::fromStdString(new_txid.ToHexText()), 1, true);
    }
    Q_EMIT bumpedFee(new_txid);
}

void TransactionView::rebroadcastTx()
{
    uint256 txid;
    QString id_text;
    if (!m_model || !selectedTxid(txid, id_text)) return;
    m_model->rebroadcastTransaction(txid);
}

// Like the other copy slots, this names a role on column 0 instead of the cell under the pointer,
// so the result is the same wherever in the row the menu was opened.
void TransactionView::copyAddress()
{
    GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::AddressTextRole);
}

void TransactionView::copyLabel()
{
    GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::AddressLabelRole);
}

void TransactionView::copyAmount()
{
    GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::AmountTextRole);
}

void TransactionView::copyTxID()
{
    GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::TxIdRole);
}

void TransactionView::copyTxHex()
{
    GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::RawTxHexRole);
}

void TransactionView::copyTxPlainText()
{
    GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::PlainSummaryRole);
}

// Opens the address dialog for the address of the first selected row. A row without an address has
// nothing to label and is left alone.
void TransactionView::editLabel()
{
    if (!m_table->selectionModel() || !m_model) return;
    const QModelIndexList selection = m_table->selectionModel()->selectedRows();
    AddressTableModel* address_book = m_model->addressBookModel();
    if (selection.empty() || !address_book) return;
    const QString address = selection.at(0).data(TransactionTableModel::AddressTextRole).toString();
    if (address.isEmpty()) return;
    const int row = address_book->rowOfAddress(address);
    // A negative row means that the address book has no entry for the address.
    if (row >= 0) {
        const QString type = address_book->index(row, 0).data(AddressTableModel::EntryKindRole).toString();
        // The entry's kind picks the mode of the dialog, so an address for receiving is edited as
        // one and not turned into a sending entry.
        EditAddressDialog dialog(type == AddressTableModel::ReceiveTypeText ? EditAddressDialog::ChangeReceiveEntry
                                                                            : EditAddressDialog::ChangeSendEntry,
                                 this);
        // The address book is attached first, because the row number passed to loadRow counts in
        // that model.
        dialog.attachTableModel(address_book);
        dialog.loadRow(row);
        dialog.exec();
    } else {
        // An address of the wallet that the address book lacks becomes a new sending entry.
        EditAddressDialog dialog(EditAddressDialog::AddSendEntry, this);
        dialog.attachTableModel(address_book);
        dialog.presetAddress(address);
        dialog.exec();
    }
}

void TransactionView::showDetails()
{
    if (!m_table->selectionModel()) return;
    const QModelIndexList selection = m_table->selectionModel()->selectedRows();
    if (selection.empty()) return;
    // A window of its own, which the main window does not keep beneath it, but opened over it.
    TransactionDescDialog* dialog = new TransactionDescDialog(selection.at(0));
    GUIUtil::setPlacementOwner(dialog, window());
    // The dialog has no parent that would delete it, so closing it has to. As it is shown without
    // blocking, several can be open at once.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

// Opens a link from the menu for the first selected row. Each "%s" in the template is replaced by
// the transaction id, and a template without one is opened unchanged.
void TransactionView::openThirdPartyTxUrl(const QString& url)
{
    if (!m_table->selectionModel()) return;
    const QModelIndexList selection = m_table->selectionModel()->selectedRows(0);
    if (selection.empty()) return;
    QString target = url;
    target.replace("%s", selection.at(0).data(TransactionTableModel::TxIdRole).toString(), Qt::CaseSensitive);
    QDesktopServices::openUrl(QUrl::fromUserInput(target));
}

// Builds the two date editors of the Range choice, starting with the last seven days: on 15 March
// they show 8 March to 15 March. The bar stays hidden until chooseDate shows it.
QWidget* TransactionView::buildDateRangeBar()
{
    m_date_range_bar = new QFrame(this);
    m_date_range_bar->setFrameStyle(QFrame::Panel | QFrame::Raised);
    m_date_range_bar->setContentsMargins(1, 1, 1, 1);
    QHBoxLayout* layout = new QHBoxLayout(m_date_range_bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addSpacing(23);
    layout->addWidget(new QLabel(tr("Range:"), m_date_range_bar));

    const QDate today = m_today();
    m_date_from = new RangeDateEdit(m_date_range_bar);
    m_date_from->setDisplayFormat("dd/MM/yy");
    m_date_from->setCalendarPopup(true);
    m_date_from->setMinimumWidth(100);
    m_date_from->setDate(today.addDays(-7));
    layout->addWidget(m_date_from);
    layout->addWidget(new QLabel(tr("to"), m_date_range_bar));

    m_date_to = new RangeDateEdit(m_date_range_bar);
    m_date_to->setDisplayFormat("dd/MM/yy");
    m_date_to->setCalendarPopup(true);
    m_date_to->setMinimumWidth(100);
    m_date_to->setDate(today);
    layout->addWidget(m_date_to);
    layout->addStretch();

    m_date_range_bar->hide();
    // Connected after the first dates are set, so that filling the editors does not count as a
    // change by the user.
    connect(m_date_from, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    connect(m_date_to, &QDateTimeEdit::dateChanged, this, &TransactionView::dateRangeChanged);
    return m_date_range_bar;
}

void TransactionView::dateRangeChanged()
{
    if (!m_proxy) return;
    // The end is the midnight after the last day, so that day counts in full. A range from 1 May
    // to 3 May gives a window from 1 May 00:00 to 4 May 00:00.
    m_proxy->setDateWindow(StartOfDay(m_date_from->date()), StartOfDay(m_date_to->date()).addDays(1));
}

// Takes an index of the history model, not of the table's proxy, and maps it. A row that the
// filters hide has no place in the proxy, so its mapped index is invalid and there is nothing to
// scroll to.
void TransactionView::focusTransaction(const QModelIndex& idx)
{
    if (!m_proxy) return;
    const QModelIndex target = m_proxy->mapFromSource(idx);
    m_table->scrollTo(target);
    m_table->setCurrentIndex(target);
    m_table->setFocus();
}

// Selects the rows of one transaction, which can have several in the history. The search runs over
// the history model, so it also finds rows that the filters hide; those map to invalid indexes.
void TransactionView::focusTransaction(const uint256& txid)
{
    if (!m_proxy) return;
    QAbstractItemModel* source = m_proxy->sourceModel();
    // The -1 asks for as many matches as there are instead of stopping at the first.
    const QModelIndexList hits =
        source->match(source->index(0, 0), TransactionTableModel::TxIdRole, QString::fromStdString(txid.ToText()), -1,
                      Qt::MatchStartsWith | Qt::MatchWrap);
    m_table->setFocus();
    m_table->selectionModel()->clearSelection();
    bool first = true;
    for (const QModelIndex& hit : hits) {
        const QModelIndex index = m_proxy->mapFromSource(hit);
        // Select without Clear adds to the selection, so the rows pile up over the passes; the old
        // selection was dropped just before the loop.
        m_table->selectionModel()->select(index, QItemSelectionModel::Rows | QItemSelectionModel::Select);
        m_table->scrollTo(index);
        if (first) {
            m_table->scrollTo(index);
            first = false;
        }
    }
}

void TransactionView::updateWatchOnlyColumn(bool fHaveWatchOnly)
{
    m_watch_only_choice->setVisible(fHaveWatchOnly);
    m_table->setColumnHidden(TransactionTableModel::WatchOnlyColumn, !fHaveWatchOnly);
}

// Makes Ctrl+C on the table copy the full plain summary. Left to itself, QTableView would copy the
// display text of the current cell; returning true keeps the key press from reaching it.
bool TransactionView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_C && (key->modifiers() & Qt::ControlModifier)) {
            GUIUtil::copySelectedCell(m_table, 0, TransactionTableModel::PlainSummaryRole);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TransactionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Resize events can arrive before a wallet is attached, when there is no column fixer yet. The
    // label column is the one fitted to the new width.
    if (m_column_fixer) m_column_fixer->fitColumnWidth(TransactionTableModel::LabelColumn);
}
