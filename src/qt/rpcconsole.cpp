/*
 * Drives the node's debug window: information, console, traffic graph, peers and bans. The
 * constructor prepares what needs no client model; attachClientModel then fills the labels,
 * connects the model's signals and starts the executor thread, and a null model ends that thread.
 * A typed command is parsed once for a filtered copy, which goes to the output and the history,
 * while the text as typed is queued to the executor, whose reply comes back through message(). The
 * peer selection is carried over layout changes by node id, because row numbers do not survive
 * them.
 */
#include <qt/rpcconsole.h>

#include <chainparams.h>
#include <net_permissions.h>
#include <netbase.h>
#include <qt/bantablemodel.h>
#include <qt/clientmodel.h>
#include <ui_debugwindow.h>
#include <qt/guiutil.h>
#include <qt/peertablemodel.h>
#include <qt/platformstyle.h>
#include <qt/rpcexecutor.h>
#include <qt/qtrpctimer.h>
#include <qt/trafficgraphwidget.h>
#include <qt/walletmodel.h>
#include <util/time.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <QStringList>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cassert>

namespace {

const int CONSOLE_HISTORY = 50;
const int INITIAL_TRAFFIC_GRAPH_MINS = 30;
// A QSize used as a pair: the width is the smallest point size allowed and the height the largest.
const QSize FONT_RANGE(4, 40);
const char PRODUCT_NAME[] = "Vorn Core";
const char FONT_SIZE_SETTING[] = "consoleFontSize";
const char GEOMETRY_SETTING[] = "RPCConsoleWindowGeometry";

/** The class and image name of a console message category. */
QString categoryClass(int category)
{
    switch (category) {
    case RPCConsole::CMD_REQUEST: return "cmd-request";
    case RPCConsole::CMD_REPLY: return "cmd-reply";
    case RPCConsole::CMD_ERROR: return "cmd-error";
    default: return "misc";
    }
}

// The names must equal those categoryClass returns: message() uses that one string both as the CSS
// class of the text and as the source of the icon.
const struct {
    const char* name;
    const char* image;
} CATEGORY_IMAGES[] = {
    {"cmd-request", ":/icons/tx_input"},
    {"cmd-reply", ":/icons/tx_output"},
    {"cmd-error", ":/icons/tx_output"},
    {"misc", ":/icons/tx_inout"},
};

/** The peer address of a snapshot; the numeric form of its address text. */
CNetAddr peerNetAddr(const CNodeSnapshot& stats)
{
    // A CNetAddr carries no port, so a ban or disconnect made with it covers the address rather
    // than a single connection.
    return ParseNumericService(stats.addrName, 0);
}

} // namespace

RPCConsole::RPCConsole(interfaces::Node& node, const PlatformStyle* platform_style, QWidget* parent)
    : QWidget(parent), m_node(node), ui(new Ui::RPCConsole), platformStyle(platform_style)
{
    ui->setupUi(this);
    QSettings settings;
    // With no saved geometry the byte array is empty and restoreGeometry returns false, so a first
    // start centres the window.
    if (!restoreGeometry(settings.value(GEOMETRY_SETTING).toByteArray())) GUIUtil::centreOnScreen(this);

    // U+2011 is the non-breaking hyphen, which keeps the option's name in one piece where the
    // tooltip wraps.
    ui->dataDir->setToolTip(ui->dataDir->toolTip().arg(QString(QChar(0x2011)) + "datadir"));
    ui->blocksDir->setToolTip(ui->blocksDir->toolTip().arg(QString(QChar(0x2011)) + "blocksdir"));
    ui->openDebugLogfileButton->setToolTip(ui->openDebugLogfileButton->toolTip().arg(PRODUCT_NAME));

    if (platformStyle->showsButtonImages()) {
        ui->openDebugLogfileButton->setIcon(platformStyle->tintedIconFromFile(":/icons/export"));
    }
    ui->clearButton->setIcon(platformStyle->tintedIconFromFile(":/icons/remove"));
    ui->fontBiggerButton->setIcon(platformStyle->tintedIconFromFile(":/icons/fontbigger"));
    ui->fontSmallerButton->setIcon(platformStyle->tintedIconFromFile(":/icons/fontsmaller"));

    ui->lineEdit->installEventFilter(this);
    // QLineEdit cuts input at 32767 characters by default, too few for commands with long hex
    // arguments. This raises the limit to 16777216.
    ui->lineEdit->setMaxLength(16 * 1024 * 1024);
    ui->messagesWidget->installEventFilter(this);

    // The signal passes the button's checked state, which is false for a button that is not
    // checkable; clear() then keeps the command history.
    connect(ui->clearButton, &QPushButton::clicked, this, [this](bool checked) { clear(checked); });
    connect(ui->fontBiggerButton, &QPushButton::clicked, this, &RPCConsole::fontBigger);
    connect(ui->fontSmallerButton, &QPushButton::clicked, this, &RPCConsole::fontSmaller);
    connect(ui->btnClearTrafficGraph, &QPushButton::clicked, ui->trafficGraph, &TrafficGraphWidget::clear);

    ui->WalletSelector->setVisible(false);
    ui->WalletSelectorLabel->setVisible(false);
    showBerkeleyVersion();

    rpcTimerInterface = new QtRPCTimerInterface();
    m_node.rpcTimerFactoryIfNone(rpcTimerInterface);

    applyTrafficGraphRange(INITIAL_TRAFFIC_GRAPH_MINS);

    // The detail panel is hidden with its scroll area: a scroll area's own widget that is
    // hidden and shown again keeps the layout of its hidden state.
    ui->scrollArea->hide();
    ui->peerHeading->setText(tr("Select a peer to view detailed information."));

    // The size must be known before clear() runs, because clear() scales the icons and writes the
    // style sheet from it.
    m_console_font_size = settings.value(FONT_SIZE_SETTING, QFont().pointSize()).toInt();
    clear();

    GUIUtil::addCloseKeyShortcut(this);
}

RPCConsole::~RPCConsole()
{
    // A window destroyed while still attached ends its worker first: a
    // running thread may not be destroyed.
    if (thread.isRunning()) StopRPCExecutor(thread);
    QSettings settings;
    settings.setValue(GEOMETRY_SETTING, saveGeometry());
    // The node was given this pointer in the constructor, so it has to let go of it before the
    // object is deleted.
    m_node.rpcTimerFactoryRemove(rpcTimerInterface);
    delete rpcTimerInterface;
    delete ui;
}

// --- Keys ---------------------------------------------------------------------

bool RPCConsole::eventFilter(QObject* obj, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        QKeyEvent* keyevt = static_cast<QKeyEvent*>(event);
        const int key = keyevt->key();
        const Qt::KeyboardModifiers mod = keyevt->modifiers();
        switch (key) {
        case Qt::Key_Up:
            if (obj == ui->lineEdit) {
                browseHistory(-1);
                return true;
            }
            break;
        case Qt::Key_Down:
            if (obj == ui->lineEdit) {
                browseHistory(1);
                return true;
            }
            break;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            if (obj == ui->lineEdit) {
                // postEvent takes ownership and deletes the event after delivery, so it needs a
                // copy on the heap; the event received here still belongs to Qt.
                QCoreApplication::postEvent(ui->messagesWidget, new QKeyEvent(*keyevt));
                return true;
            }
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter in the completion list is passed on to the input line as well, so accepting a
            // suggestion and running it takes one key press.
            if (autoCompleter && obj == autoCompleter->popup()) {
                QCoreApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyevt));
                autoCompleter->popup()->hide();
                return true;
            }
            break;
        default:
            // Typing or pasting while the output has the focus moves to the input line. Ctrl+C is
            // not forwarded, so it still copies selected output, and Tab keeps its role of moving
            // the focus.
            if (obj == ui->messagesWidget &&
                ((!mod && !keyevt->text().isEmpty() && key != Qt::Key_Tab) ||
                 ((mod & Qt::ControlModifier) && key == Qt::Key_V) ||
                 ((mod & Qt::ShiftModifier) && key == Qt::Key_Insert))) {
                ui->lineEdit->setFocus();
                QCoreApplication::postEvent(ui->lineEdit, new QKeyEvent(*keyevt));
                return true;
            }
        }
    }
    return QWidget::eventFilter(obj, event);
}

void RPCConsole::keyPressEvent(QKeyEvent* event)
{
    // The window type is Qt::Widget when the console is embedded in another window; Escape closes
    // it only when it is a window of its own.
    if (windowType() != Qt::Widget && event->key() == Qt::Key_Escape) close();
}

void RPCConsole::showBerkeleyVersion()
{
    const std::string version = m_node.berkeleyVersionText();
    if (!version.empty()) ui->berkeleyDBVersion->setText(QString::fromStdString(version));
}

// --- Client model -----------------------------------------------------------------

void RPCConsole::attachClientModel(ClientModel* model, int bestblock_height, int64_t bestblock_date,
                                   double verification_progress)
{
    clientModel = model;

    // The alert label follows the model here only when wallets are not allowed.
    if (model && !WalletModel::walletsAllowed()) {
        connect(model, &ClientModel::alertsChanged, this, &RPCConsole::updateAlerts);
        updateAlerts(model->warningsText());
    }

    ui->trafficGraph->attachClientModel(model);

    if (!model) {
        // Detaching stops the worker, so the destructor then finds no running thread to end.
        StopRPCExecutor(thread);
        return;
    }
    // Without both table models nothing below is set up, the executor included, so commands would
    // have no receiver.
    if (!model->peerModel() || !model->banModel()) return;

    // Each value is set once by hand and then connected, since the signals report later changes
    // and would leave the labels blank until the first one.
    setNumConnections(model->connectionCount(3));
    connect(model, &ClientModel::numConnectionsChanged, this, &RPCConsole::setNumConnections);

    setNumBlocks(bestblock_height, QDateTime::fromSecsSinceEpoch(bestblock_date), verification_progress, false);
    connect(model, &ClientModel::numBlocksChanged, this,
            [this](int count, const QDateTime& date, double progress, bool headers, SynchronizationState) {
                setNumBlocks(count, date, progress, headers);
            });

    refreshConnectionLabel();
    connect(model, &ClientModel::networkActiveChanged, this, &RPCConsole::setNetworkActive);

    updateTrafficStats(m_node.receivedBytesTotal(), m_node.sentBytesTotal());
    connect(model, &ClientModel::bytesChanged, this, &RPCConsole::updateTrafficStats);
    connect(model, &ClientModel::mempoolSizeChanged, this, &RPCConsole::setMempoolSize);

    // Peers
    PeerTableModel* peers = model->peerModel();
    ui->peerWidget->setModel(peers);
    ui->peerWidget->verticalHeader()->hide();
    ui->peerWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->peerWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->peerWidget->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ui->peerWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->peerWidget->setColumnWidth(PeerTableModel::Address, 200);
    ui->peerWidget->setColumnWidth(PeerTableModel::Subversion, 150);
    ui->peerWidget->setColumnWidth(PeerTableModel::Ping, 80);
    ui->peerWidget->horizontalHeader()->setStretchLastSection(true);

    peersTableContextMenu = new QMenu(this);
    peersTableContextMenu->addAction(tr("&Disconnect"), this, &RPCConsole::disconnectSelectedNode);
    const struct {
        const char* text;
        int seconds;
    } bans[] = {{QT_TR_NOOP("1 &hour"), 60 * 60},
                {QT_TR_NOOP("1 &day"), 60 * 60 * 24},
                {QT_TR_NOOP("1 &week"), 60 * 60 * 24 * 7},
                {QT_TR_NOOP("1 &year"), 60 * 60 * 24 * 365}};
    // The lambda captures a copied int, because bans is a local array that is gone by the time the
    // menu is used. One week, for example, is carried as 604800 seconds. QT_TR_NOOP only marks the
    // texts for translation; tr() looks them up here.
    for (const auto& ban : bans) {
        const int seconds = ban.seconds;
        peersTableContextMenu->addAction(tr("Ban for") + " " + tr(ban.text), this,
                                         [this, seconds] { banSelectedNode(seconds); });
    }

    connect(ui->peerWidget, &QTableView::customContextMenuRequested, this, &RPCConsole::showPeersTableContextMenu);
    // setModel gives the view a new selection model, so this connection has to come after it; one
    // made earlier would watch the old object.
    connect(ui->peerWidget->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RPCConsole::peerSelected);
    // These two work as a pair: the slot for layoutAboutToBeChanged saves the ids of the selected
    // peers while the old rows are still valid, and the one for layoutChanged finds their new
    // rows.
    connect(peers, &QAbstractItemModel::layoutChanged, this, &RPCConsole::peerLayoutChanged);
    connect(peers, &QAbstractItemModel::layoutAboutToBeChanged, this, &RPCConsole::peerLayoutAboutToChange);

    // Bans
    BanTableModel* banned = model->banModel();
    ui->banlistWidget->setModel(banned);
    ui->banlistWidget->verticalHeader()->hide();
    ui->banlistWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->banlistWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    ui->banlistWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    ui->banlistWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    ui->banlistWidget->setColumnWidth(BanTableModel::Address, 200);
    ui->banlistWidget->setColumnWidth(BanTableModel::Bantime, 250);
    ui->banlistWidget->horizontalHeader()->setStretchLastSection(true);

    banTableContextMenu = new QMenu(this);
    banTableContextMenu->addAction(tr("&Unban"), this, &RPCConsole::unbanSelectedNode);

    connect(ui->banlistWidget, &QTableView::customContextMenuRequested, this, &RPCConsole::showBanTableContextMenu);
    connect(ui->banlistWidget, &QTableView::clicked, this, &RPCConsole::clearSelectedNode);
    connect(banned, &QAbstractItemModel::layoutChanged, this, &RPCConsole::showOrHideBanTableIfRequired);
    showOrHideBanTableIfRequired();

    // Information; the wallet client exists once the node is up.
    showBerkeleyVersion();
    ui->clientVersion->setText(model->fullVersionText());
    ui->clientUserAgent->setText(model->userAgentText());
    ui->dataDir->setText(model->dataDirectoryText());
    ui->blocksDir->setText(model->blocksDirectoryText());
    ui->startupTime->setText(model->startupTimeText());
    ui->networkName->setText(QString::fromStdString(Params().NetworkIDString()));

    // Command completion
    QStringList wordList;
    for (const std::string& command : m_node.rpcCommandNames()) {
        wordList << QString::fromStdString(command);
        wordList << "help " + QString::fromStdString(command);
    }
    wordList << "help-console";
    // The completer is told below that its model is sorted case-sensitively and searches it on
    // that assumption, so the list must really be in this order or matches would be missed.
    wordList.sort(Qt::CaseSensitive);
    autoCompleter = new QCompleter(wordList, this);
    autoCompleter->setModelSorting(QCompleter::CaseSensitivelySortedModel);
    ui->lineEdit->setEnabled(true);
    ui->lineEdit->setCompleter(autoCompleter);
    // Key presses in the list go to the popup and not to the input line, so eventFilter sees them
    // only with this filter installed.
    autoCompleter->popup()->installEventFilter(this);

    launchExecutor();
}

void RPCConsole::launchExecutor()
{
    RPCExecutor* executor = LaunchRPCExecutor(m_node, thread);
    // message() is overloaded, and qOverload picks the form without the html flag, so replies are
    // escaped.
    connect(executor, &RPCExecutor::reply, this, qOverload<int, const QString&>(&RPCConsole::message));
    // The wallet's URI is read here, on the GUI thread that owns the wallet
    // model; the request is queued to the executor's thread in sending order.
    const QPointer<RPCExecutor> target(executor);
    connect(this, &RPCConsole::cmdRequest, this, [target](const QString& command, const WalletModel* wallet) {
        if (!target) return;
        const QString uri =
            wallet ? QString::fromStdString(walletUri(wallet->walletNameText().toStdString())) : QString();
        RPCExecutor* executor = target.data();
        // The executor is the context object, so the lambda runs in its thread and is dropped if
        // the executor is destroyed first. The command and URI are captured by value, which leaves
        // no reference to the wallet model in that thread.
        QMetaObject::invokeMethod(
            executor, [executor, command, uri] { executor->request(command, uri); }, Qt::QueuedConnection);
    });
}

// --- Wallet selector ------------------------------------------------------------------

void RPCConsole::registerWalletChoice(WalletModel* const walletModel)
{
    ui->WalletSelector->addItem(walletModel->titleText(), QVariant::fromValue(walletModel));
    // The counts include one entry that is not a wallet. The first wallet makes the count 2 and is
    // selected, though not while the window is visible, so that a choice does not change in front
    // of the user. The second makes it 3, and the selector appears.
    if (ui->WalletSelector->count() == 2 && !isVisible()) {
        ui->WalletSelector->setCurrentIndex(1);
    }
    if (ui->WalletSelector->count() > 2) {
        ui->WalletSelector->setVisible(true);
        ui->WalletSelectorLabel->setVisible(true);
    }
}

void RPCConsole::unregisterWalletChoice(WalletModel* const walletModel)
{
    ui->WalletSelector->removeItem(ui->WalletSelector->findData(QVariant::fromValue(walletModel)));
    // Back at 2, a single wallet is left and there is nothing to choose between, which mirrors the
    // threshold used when a wallet is added.
    if (ui->WalletSelector->count() == 2) {
        ui->WalletSelector->setVisible(false);
        ui->WalletSelectorLabel->setVisible(false);
    }
}

// --- Console output -----------------------------------------------------------------

void RPCConsole::clear(bool clearHistory)
{
    ui->messagesWidget->clear();
    if (clearHistory) {
        m_history.clear();
        m_history_cursor = 0;
    }
    ui->lineEdit->clear();
    ui->lineEdit->setFocus();

    // The icons are registered under the names that message() puts in its img tags. They are twice
    // the font's point size, so a 10 point font gets 20 by 20 pixels, and they are scaled here
    // because Qt's smooth transformation looks better than sizing them in the HTML.
    for (const auto& category : CATEGORY_IMAGES) {
        ui->messagesWidget->document()->addResource(
            QTextDocument::ImageResource, QUrl(category.name),
            platformStyle->tintedImage(category.image)
                .scaled(QSize(m_console_font_size * 2, m_console_font_size * 2), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation));
    }

    // A style sheet needs the name of a real family, so QFontInfo resolves the font to the one in
    // use. The sheet applies to HTML inserted after it is set, so it has to come before the
    // welcome message.
    const QString fixed_family = QFontInfo(GUIUtil::monospaceFont()).family();
    ui->messagesWidget->document()->setDefaultStyleSheet(
        QString("table { }"
                "td.time { color: #808080; font-size: %2; padding-top: 3px; } "
                "td.message { font-family: %1; font-size: %2; white-space:pre-wrap; } "
                "td.cmd-request { color: #006060; } "
                "td.cmd-error { color: red; } "
                ".secwarning { color: red; }"
                "b { color: #006060; } ")
            .arg(fixed_family, QString("%1pt").arg(m_console_font_size)));

    message(CMD_REPLY,
            tr("Welcome to the %1 RPC console.").arg(PRODUCT_NAME) + "<br>" +
                tr("Use up and down arrows to navigate history, and %1 to clear screen.")
                    .arg("<b>" + QString("Ctrl-L") + "</b>") +
                "<br>" + tr("Type %1 for an overview of available commands.").arg("<b>help</b>") + "<br>" +
                tr("For more information on using this console type %1.").arg("<b>help-console</b>") +
                "<br><span class=\"secwarning\"><br>" +
                tr("WARNING: Scammers have been active, telling users to type commands here, stealing their wallet "
                   "contents. Do not use this console without fully understanding the ramifications of a command.") +
                "</span>",
            true);
}

void RPCConsole::message(int category, const QString& message, bool html)
{
    const QString time_string = QTime::currentTime().toString();
    const QString class_name = categoryClass(category);
    QString out;
    out += QString("<table><tr><td class=\"time\" width=\"%1\">").arg(timeColumnWidth(m_console_font_size)) +
           time_string + "</td>";
    out += "<td class=\"icon\" width=\"32\"><img src=\"" + class_name + "\"></td>";
    out += "<td class=\"message " + class_name + "\" valign=\"middle\">";
    // Plain text is escaped so that a reply containing angle brackets shows as it is. Passing html
    // as true is for text whose markup the caller wrote itself, such as the welcome message.
    out += html ? message : GUIUtil::escapeForHtml(message, false);
    out += "</td></tr></table>";
    ui->messagesWidget->append(out);
}

void RPCConsole::scrollToEnd()
{
    QScrollBar* scrollbar = ui->messagesWidget->verticalScrollBar();
    scrollbar->setValue(scrollbar->maximum());
}

void RPCConsole::fontBigger()
{
    setFontSize(m_console_font_size + 1);
}

void RPCConsole::fontSmaller()
{
    setFontSize(m_console_font_size - 1);
}

int RPCConsole::timeColumnWidth(int point_size)
{
    // 65 pixels hold the time at small sizes; beyond that the column follows the font.
    QFont font;
    font.setPointSize(point_size);
    // The eight extra pixels leave a margin beside the time. The result depends on the size alone,
    // which lets setFontSize work out the width that earlier messages were written with.
    return std::max(65, QFontMetrics(font).horizontalAdvance("00:00:00") + 8);
}

void RPCConsole::setFontSize(int newSize)
{
    // Both ends are allowed: at size 40 a further step asks for 41 and is ignored.
    if (newSize < FONT_RANGE.width() || newSize > FONT_RANGE.height()) return;

    // The output is saved as HTML before clear() empties the widget. The replacements look for the
    // old size, so they have to run before m_console_font_size changes.
    QString html = ui->messagesWidget->toHtml();
    html.replace(QString("font-size:%1pt").arg(m_console_font_size), QString("font-size:%1pt").arg(newSize));
    // The icon column, 32 wide, cannot be caught by this replacement, because the time column is
    // at least 65.
    html.replace(QString("width=\"%1\"").arg(timeColumnWidth(m_console_font_size)),
                 QString("width=\"%1\"").arg(timeColumnWidth(newSize)));

    m_console_font_size = newSize;
    QSettings settings;
    settings.setValue(FONT_SIZE_SETTING, m_console_font_size);

    QScrollBar* scrollbar = ui->messagesWidget->verticalScrollBar();
    const float old_max = scrollbar->maximum();
    // The position is kept as a fraction, as the text changes height with the font. At 300 of 400
    // it is 0.75, and with a new maximum of 600 the bar goes to 450. A maximum of 0 means there
    // was nothing to scroll and avoids a division by zero.
    const float old_pos = old_max > 0 ? scrollbar->value() / old_max : 0.0f;
    // This rebuilds the icons and the style sheet at the new size and keeps the history. The
    // welcome message it writes is replaced by the saved output on the next line.
    clear(false);
    ui->messagesWidget->setHtml(html);
    scrollbar->setValue(old_pos * scrollbar->maximum());
}

// --- Command line ---------------------------------------------------------------------

void RPCConsole::on_lineEdit_returnPressed()
{
    QString cmd = ui->lineEdit->text();
    if (cmd.isEmpty()) return;

    std::string strFilteredCmd;
    try {
        std::string dummy;
        // This pass gets a null node and serves to check the syntax and fill strFilteredCmd. When
        // it fails, the input line has not been cleared yet, so the user can correct the command.
        if (!RPCParseCommandLine(nullptr, dummy, cmd.toStdString(), false, &strFilteredCmd)) {
            throw std::runtime_error("Invalid command line");
        }
    } catch (const std::exception& e) {
        QMessageBox::critical(this, "Error", QString("Error: ") + QString::fromStdString(e.what()));
        return;
    }

    ui->lineEdit->clear();
    // Null, not merely empty: browseHistory uses isNull to tell that no text was set aside.
    m_text_before_browsing = QString();

    WalletModel* wallet_model = ui->WalletSelector->currentData().value<WalletModel*>();
    // The wallet is announced when it differs from that of the previous command, so a run of
    // commands on one wallet gets a single notice.
    if (m_last_wallet_model != wallet_model) {
        if (wallet_model) {
            message(CMD_REQUEST, tr("Executing command using \"%1\" wallet").arg(wallet_model->walletNameText()));
        } else {
            message(CMD_REQUEST, tr("Executing command without any wallet"));
        }
        m_last_wallet_model = wallet_model;
    }

    const QString filtered = QString::fromStdString(strFilteredCmd);
    message(CMD_REQUEST, filtered);
    // The executor needs the command as typed, while the output and the history get the filtered
    // text. Swapping the two would either break the command or reveal what the filter took out.
    Q_EMIT cmdRequest(cmd, m_last_wallet_model);

    // Removing an equal entry first moves a repeated command to the end: with a, b, c in the
    // history, running a again gives b, c, a.
    m_history.removeOne(filtered);
    m_history.append(filtered);
    while (m_history.size() > CONSOLE_HISTORY) m_history.removeFirst();
    // A cursor equal to the size stands just past the newest entry and means that no entry is
    // being shown.
    m_history_cursor = m_history.size();

    scrollToEnd();
}

void RPCConsole::browseHistory(int offset)
{
    // The unfinished text is saved on leaving the position past the end. With three entries the
    // cursor starts at 3; Up shows entry 2, and Down returns to 3 and brings the text back. The
    // clamp stops the cursor at the oldest entry, and with an empty history it stays at 0.
    if (m_history_cursor == m_history.size()) m_text_before_browsing = ui->lineEdit->text();
    m_history_cursor = std::clamp(m_history_cursor + offset, 0, int(m_history.size()));
    QString cmd;
    if (m_history_cursor < m_history.size()) {
        cmd = m_history.at(m_history_cursor);
    } else if (!m_text_before_browsing.isNull()) {
        cmd = m_text_before_browsing;
    }
    ui->lineEdit->setText(cmd);
}

// --- Tabs and information -----------------------------------------------------------------

void RPCConsole::on_tabWidget_currentChanged(int index)
{
    if (ui->tabWidget->widget(index) == ui->tab_console) ui->lineEdit->setFocus();
}

void RPCConsole::on_openDebugLogfileButton_clicked()
{
    GUIUtil::openLogFileExternally();
}

void RPCConsole::on_sldGraphRange_valueChanged(int value)
{
    // One slider step is five minutes, so a value of 6 shows the last 30 minutes.
    applyTrafficGraphRange(value * 5);
}

void RPCConsole::applyTrafficGraphRange(int mins)
{
    ui->trafficGraph->setGraphRangeMins(mins);
    ui->lblGraphRange->setText(GUIUtil::uptimeText(mins * 60));
}

void RPCConsole::updateTrafficStats(quint64 totalBytesIn, quint64 totalBytesOut)
{
    ui->lblBytesIn->setText(GUIUtil::byteCountText(totalBytesIn));
    ui->lblBytesOut->setText(GUIUtil::byteCountText(totalBytesOut));
}

void RPCConsole::setNumConnections(int)
{
    if (!clientModel) return;
    refreshConnectionLabel();
}

void RPCConsole::setNetworkActive(bool)
{
    refreshConnectionLabel();
}

void RPCConsole::refreshConnectionLabel()
{
    if (!clientModel) return;
    // The argument selects directions as bits: 1 is inbound, 2 is outbound and 3 is both, which
    // gives the total.
    QString connections = QString::number(clientModel->connectionCount(3)) + " (";
    connections += tr("In:") + " " + QString::number(clientModel->connectionCount(1)) + " / ";
    connections += tr("Out:") + " " + QString::number(clientModel->connectionCount(2)) + ")";
    if (!m_node.isP2PActive()) connections += " (" + tr("Network activity disabled") + ")";
    ui->numberOfConnections->setText(connections);
}

void RPCConsole::setNumBlocks(int count, const QDateTime& blockDate, double, bool headers)
{
    // Header progress arrives through the same signal. Letting it through would show the height of
    // headers whose blocks are not there yet.
    if (headers) return;
    ui->numberOfBlocks->setText(QString::number(count));
    ui->lastBlockTime->setText(blockDate.toString());
}

void RPCConsole::setMempoolSize(long numberOfTxs, size_t dynUsage)
{
    ui->mempoolNumberTxs->setText(QString::number(numberOfTxs));
    // The units are decimal: 250000 bytes show as 250.00 KB and 1000000 as 1.00 MB.
    if (dynUsage < 1000000) {
        ui->mempoolSize->setText(QString::number(dynUsage / 1000.0, 'f', 2) + " KB");
    } else {
        ui->mempoolSize->setText(QString::number(dynUsage / 1000000.0, 'f', 2) + " MB");
    }
}

void RPCConsole::updateAlerts(const QString& warnings)
{
    ui->label_alerts->setVisible(!warnings.isEmpty());
    ui->label_alerts->setText(warnings);
}

void RPCConsole::setTabFocus(TabTypes tab_type)
{
    // The enum's value is used directly as the tab's index, so the order of TabTypes and of the
    // tabs in the form must agree.
    ui->tabWidget->setCurrentIndex(int(tab_type));
}

QString RPCConsole::tabCaption(TabTypes tab_type) const
{
    return ui->tabWidget->tabText(int(tab_type));
}

QKeySequence RPCConsole::tabShortcut(TabTypes tab_type) const
{
    // There is no default case, so compilers that check enum switches can warn when a new tab has
    // no shortcut.
    switch (tab_type) {
    case TabTypes::InfoTab: return QKeySequence(Qt::CTRL + Qt::Key_I);
    case TabTypes::ConsoleTab: return QKeySequence(Qt::CTRL + Qt::Key_T);
    case TabTypes::TrafficTab: return QKeySequence(Qt::CTRL + Qt::Key_N);
    case TabTypes::PeersTab: return QKeySequence(Qt::CTRL + Qt::Key_P);
    }
    assert(false);
    return {};
}

void RPCConsole::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
}

// --- Peers and bans -------------------------------------------------------------------

void RPCConsole::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window can be shown before a client model is attached or after it is detached, and then
    // there is nothing to refresh. Otherwise this resumes the refresh that hideEvent pauses.
    if (!clientModel || !clientModel->peerModel()) return;
    clientModel->peerModel()->resumeRefresh();
}

void RPCConsole::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!clientModel || !clientModel->peerModel()) return;
    clientModel->peerModel()->pauseRefresh();
}

void RPCConsole::showPeersTableContextMenu(const QPoint& point)
{
    const QModelIndex index = ui->peerWidget->indexAt(point);
    // The point is relative to the table, while exec wants screen coordinates, hence the cursor's
    // position. A click below the last row gives an invalid index and opens no menu.
    if (index.isValid()) peersTableContextMenu->exec(QCursor::pos());
}

void RPCConsole::showBanTableContextMenu(const QPoint& point)
{
    const QModelIndex index = ui->banlistWidget->indexAt(point);
    if (index.isValid()) banTableContextMenu->exec(QCursor::pos());
}

void RPCConsole::showOrHideBanTableIfRequired()
{
    if (!clientModel) return;
    const bool visible = clientModel->banModel()->hasEntries();
    ui->banlistWidget->setVisible(visible);
    ui->banHeading->setVisible(visible);
}

void RPCConsole::clearSelectedNode()
{
    ui->peerWidget->selectionModel()->clearSelection();
    // Without this, the next layout change would select the remembered peers again.
    m_remembered_peer_ids.clear();
    ui->scrollArea->hide();
    ui->peerHeading->setText(tr("Select a peer to view detailed information."));
}

void RPCConsole::peerSelected(const QItemSelection& selected, const QItemSelection&)
{
    // The first argument holds only what was newly selected. It is empty when rows are merely
    // deselected, as clearSelectedNode does, and the details are then left alone.
    if (!clientModel || !clientModel->peerModel() || selected.indexes().isEmpty()) return;
    const PeerStatsRecord* stats = clientModel->peerModel()->rowRecord(selected.indexes().first().row());
    if (stats) showPeerDetails(stats);
}

void RPCConsole::peerLayoutAboutToChange()
{
    m_remembered_peer_ids.clear();
    PeerTableModel* peers = clientModel ? clientModel->peerModel() : nullptr;
    if (!peers) return;
    for (const QModelIndex& index : ui->peerWidget->selectionModel()->selectedRows()) {
        const PeerStatsRecord* stats = peers->rowRecord(index.row());
        // Ids are kept rather than record pointers or rows, since both belong to the layout that
        // is about to go.
        if (stats) m_remembered_peer_ids.append(stats->nodeStats.nodeid);
    }
}

void RPCConsole::peerLayoutChanged()
{
    if (!clientModel || !clientModel->peerModel() || m_remembered_peer_ids.isEmpty()) return;
    PeerTableModel* peers = clientModel->peerModel();

    const QModelIndexList selection = ui->peerWidget->selectionModel()->selectedIndexes();
    const int selected_row = selection.isEmpty() ? -1 : selection.first().row();
    // The first remembered peer is the one whose details are shown after the change.
    const int detail_row = peers->rowOfPeer(m_remembered_peer_ids.first());

    // That peer has disconnected. The panel is closed if a row is still selected, because the row
    // may by now belong to another peer.
    if (detail_row < 0) {
        if (selected_row != -1) clearSelectedNode();
        return;
    }

    const PeerStatsRecord* stats = peers->rowRecord(detail_row);
    // If the peer was in row 2 and is now in row 5, the selection still marks row 2 and has to be
    // rebuilt. Remembered peers that are gone have no row and are skipped.
    if (detail_row != selected_row) {
        ui->peerWidget->selectionModel()->clearSelection();
        const QList<NodeId> ids = m_remembered_peer_ids;
        for (const NodeId id : ids) {
            const int row = peers->rowOfPeer(id);
            if (row >= 0) {
                ui->peerWidget->selectionModel()->select(peers->index(row, 0),
                                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
        }
        m_remembered_peer_ids = ids;
    }
    // This runs even when the row stayed the same, so that the panel shows the current figures.
    if (stats) showPeerDetails(stats);
}

void RPCConsole::showPeerDetails(const PeerStatsRecord* stats)
{
    const CNodeSnapshot& node = stats->nodeStats;
    QString heading = QString::fromStdString(node.addrName) + " " + tr("(node id: %1)").arg(node.nodeid);
    if (!node.addrLocal.empty()) heading += "<br />" + tr("via %1").arg(QString::fromStdString(node.addrLocal));
    ui->peerHeading->setText(heading);

    // One reading of the clock serves all the durations, so they agree with each other. With now
    // at 1000 and a last send at 940 the label shows 60 seconds, while a stored time of 0 means it
    // has not happened.
    const int64_t now = GetWallClockSeconds();
    ui->peerServices->setText(GUIUtil::serviceFlagsText(node.nServices));
    ui->peerLastSend->setText(node.nLastSend ? GUIUtil::uptimeText(now - node.nLastSend) : tr("never"));
    ui->peerLastRecv->setText(node.nLastRecv ? GUIUtil::uptimeText(now - node.nLastRecv) : tr("never"));
    ui->peerBytesSent->setText(GUIUtil::byteCountText(node.nSendBytes));
    ui->peerBytesRecv->setText(GUIUtil::byteCountText(node.nRecvBytes));
    ui->peerConnTime->setText(GUIUtil::uptimeText(now - node.nTimeConnected));
    ui->peerPingTime->setText(GUIUtil::pingMsText(node.m_ping_usec));
    ui->peerPingWait->setText(GUIUtil::pingMsText(node.m_ping_wait_usec));
    ui->peerMinPing->setText(GUIUtil::pingMsText(node.m_min_ping_usec));
    ui->timeoffset->setText(GUIUtil::offsetSecondsText(node.nTimeOffset));
    ui->peerVersion->setText(QString::number(node.nVersion));
    ui->peerSubversion->setText(QString::fromStdString(node.cleanSubVer));
    ui->peerDirection->setText(node.fInbound ? tr("Inbound") : tr("Outbound"));
    ui->peerHeight->setText(QString::number(node.nStartingHeight));
    if (node.m_permissionFlags == NetPermissionFlag::None) {
        ui->peerPermissions->setText(tr("N/A"));
    } else {
        QStringList names;
        for (const std::string& name : NetPermissionSet::FlagNames(node.m_permissionFlags)) {
            names.append(QString::fromStdString(name));
        }
        ui->peerPermissions->setText(names.join(" & "));
    }
    ui->peerMappedAS->setText(node.m_mapped_as != 0 ? QString::number(node.m_mapped_as) : tr("N/A"));

    if (stats->fNodeStateStatsAvailable) {
        const CPeerSyncStats& sync = stats->nodeStateStats;
        // Heights below 0 stand for unknown; 0 is a real height, that of the genesis block.
        ui->peerSyncHeight->setText(sync.m_sync_height > -1 ? QString::number(sync.m_sync_height) : tr("Unknown"));
        ui->peerCommonHeight->setText(sync.m_common_height > -1 ? QString::number(sync.m_common_height)
                                                                : tr("Unknown"));
    }

    // The state is read before show() changes it. The pane is widened only on opening, so later
    // updates do not undo a splitter position the user has chosen.
    const bool opening = ui->scrollArea->isHidden();
    ui->scrollArea->show();
    if (opening) widenDetailPane();
}

void RPCConsole::widenDetailPane()
{
    const QList<int> sizes = ui->splitter->sizes();
    if (sizes.size() != 2) return;
    // The labels have just been given new texts, and activating the layout brings the size hint up
    // to date before it is measured.
    ui->detailWidget->layout()->activate();
    const QMargins margins = ui->verticalLayout_8->contentsMargins();
    const int wanted = ui->detailWidget->minimumSizeHint().width() + 2 * ui->scrollArea->frameWidth() +
                       ui->scrollArea->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    const int table_min = std::max(ui->widget_1->minimumWidth(), ui->widget_1->minimumSizeHint().width());
    // The pane takes what it lacks, but no more than the table can give. With sizes 600 and 200, a
    // wanted width of 350 and a table minimum of 500, it lacks 150 and the table can spare 100, so
    // the result is 500 and 300.
    const int grow = std::min(wanted - sizes[1], sizes[0] - table_min);
    if (grow <= 0) return;
    ui->splitter->setSizes({sizes[0] - grow, sizes[1] + grow});
}

void RPCConsole::disconnectSelectedNode()
{
    // The loop runs over a list of indexes taken beforehand, so clearing the selection inside it
    // does not cut the loop short.
    for (const QModelIndex& index : GUIUtil::selectedRowIndexes(ui->peerWidget, PeerTableModel::NetNodeId)) {
        const NodeId id = index.data().toLongLong();
        if (m_node.dropPeerById(id)) clearSelectedNode();
    }
}

void RPCConsole::banSelectedNode(int bantime)
{
    if (!clientModel) return;
    PeerTableModel* peers = clientModel->peerModel();
    for (const QModelIndex& index : GUIUtil::selectedRowIndexes(ui->peerWidget, PeerTableModel::NetNodeId)) {
        const NodeId id = index.data().toLongLong();
        const int row = peers->rowOfPeer(id);
        if (row < 0) return;
        const PeerStatsRecord* stats = peers->rowRecord(row);
        if (stats) {
            const CNetAddr addr = peerNetAddr(stats->nodeStats);
            // The ban comes before the disconnect, so the peer cannot connect again in between.
            m_node.banNetAddr(addr, bantime);
            m_node.dropPeerByAddr(addr);
        }
    }
    clearSelectedNode();
    clientModel->banModel()->refresh();
}

void RPCConsole::unbanSelectedNode()
{
    if (!clientModel) return;
    for (const QModelIndex& index : GUIUtil::selectedRowIndexes(ui->banlistWidget, BanTableModel::Address)) {
        CSubNet subnet;
        // The subnet is rebuilt from the text in the table's address column, so that text has to
        // stay in a form ParseSubNet can read.
        const bool parsed = ParseSubNet(index.data().toString().toStdString(), subnet);
        // The conditions run from left to right: the node is asked only about a well-formed
        // subnet, and the list is reloaded only after a ban was really lifted.
        if (parsed && subnet.IsWellFormed() && m_node.unbanSubnet(subnet)) clientModel->banModel()->refresh();
    }
}
