/*
 * Lists a wallet's coins in a tree or a flat list, lets the user tick, lock and copy them, and
 * shows what the ticked coins mean for amount, size, fee and change. A fill starts in rebuildView,
 * reads and sorts the coins on a std::async thread (startRead, ReadCoinTree), then returns to the
 * GUI thread, where takeRead, addSlice and endFill add the rows in short slices. One read runs at
 * a time, and m_generation tells a result or a slice that a newer rebuild has made stale. Ticks
 * travel through viewItemChanged into m_coin_control, which outlives any refill of the tree and
 * from which makeItem ticks new rows. refreshFigures works out the figures from that choice and
 * the static recipient values, and writes them to labels it finds by name.
 */
#include <qt/coincontroldialog.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <logging.h>
#include <policy/policy.h>
#include <pubkey.h>
#include <qt/addresstablemodel.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/walletmodel.h>
#include <script/script.h>
#include <script/standard.h>
#include <serialize.h>
#include <streams.h>
#include <uint256.h>
#include <util/check.h>
#include <util/strencodings.h>
#include <util/time.h>
#include <version.h>
#include <wallet/coincontrol.h>

#include <ui_coincontroldialog.h>

#include <QAction>
#include <QCursor>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

// Read by refreshFigures for the total to pay, the dust warning and the number of outputs. An
// empty list means that no recipient is known yet, and the size is then estimated for one assumed
// destination.
QList<CAmount> CoinControlDialog::recipientAmounts;
// When true, the recipients bear the fee, so refreshFigures does not take it off the change.
bool CoinControlDialog::subtractFeeFromRecipients = false;

namespace {

// Put before estimated figures by refreshFigures and taken out again by WithoutApprox, so that a
// copied figure is a plain number.
const QChar APPROX_SIGN(0x2248);
// Stripped by copyAmount along with ordinary spaces, as either can stand between groups of digits.
const QChar THIN_SPACE(0x2009);

/** The time one slice of a fill may take before the event loop runs again. */
constexpr qint64 SLICE_MS = 10;
/** The most rows a slice adds, whatever time it took. */
constexpr int SLICE_ROWS = 5000;

/** Change below this is tested for dust. */
constexpr CAmount CHANGE_DUST_TEST_LIMIT = 1000000;

/** The output every dust test uses: the value to a 25-byte script (one push of 24 zero bytes). */
bool IsDustAmount(interfaces::Node& node, CAmount value)
{
    // With an 8-byte value and a 1-byte script length, this output serialises to 34 bytes, the
    // size refreshFigures counts for each output.
    CScript script;
    script << std::vector<unsigned char>(24, 0);
    return IsBelowDustLimit(CTxOut(value, script), node.dustRelayFeeRate());
}

// Writes the script in its serialised form, length prefix included. ScriptFromHex expects that
// prefix, so the two must change together.
QString ScriptToHex(const CScript& script)
{
    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << script;
    return QString::fromStdString(
        BytesToHex(Span<const uint8_t>(reinterpret_cast<const uint8_t*>(stream.data()), stream.size())));
}

// The inverse of ScriptToHex. Text that does not hold a whole serialised script gives an empty
// script, not an exception.
CScript ScriptFromHex(const QString& hex)
{
    const std::vector<unsigned char> bytes = DecodeHexString(hex.toStdString());
    CScript script;
    try {
        CDataStream stream(Span<const uint8_t>(bytes.data(), bytes.size()), STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
        stream >> script;
    } catch (const std::ios_base::failure&) {
        // A read that fails midway may have filled part of the script, so it is emptied before it
        // is returned.
        script.clear();
    }
    return script;
}

/** The text before the first ordinary space; the whole text without one. */
QString BeforeFirstSpace(const QString& text)
{
    // Cuts the unit name off a figure: "0.5 ABC" gives "0.5". A thin space does not end the text,
    // so digits grouped by one stay together.
    const int space = text.indexOf(QLatin1Char(' '));
    return space < 0 ? text : text.left(space);
}

QString WithoutApprox(QString text)
{
    return text.remove(APPROX_SIGN);
}

// The unit for the figure labels, whole coins when the model has no options model. The model
// itself must not be null.
int UnitOf(const WalletModel* model)
{
    return model->sharedOptionsModel() ? model->sharedOptionsModel()->displayUnit() : MarluneUnits::WholeCoin;
}

} // namespace

/** A row of the tree as read beside the GUI thread: its texts, sort keys and the output it stands for. */
struct CoinTreeRow {
    // A column left empty here gets no text in the tree; for a child row, rowTextOrGroup then
    // takes the group's text when copying.
    QString text[CoinControlDialog::COLUMN_COUNT];
    // The sort key behind the formatted amount; a group row holds the sum of its outputs.
    qlonglong amount{0};
    // Group rows leave time and depth at 0, so a sort by date or confirmations keeps the groups in
    // the order they were read and reorders only their children.
    qlonglong time{0};
    qlonglong depth{0};
    QString label_tooltip;
    //! Output rows only: the output, its id (transaction hash or MWEB output id) and script in hex, and its lock.
    std::optional<OutputIndex> index;
    QString id_hex;
    QString script_hex;
    bool locked{false};
    //! The outputs of a group row in tree mode.
    std::vector<CoinTreeRow> children;
};

// The result of one read. The worker thread builds it alone and hands it over through the m_read
// future, so it needs no lock.
struct CoinTreeRead {
    // The value of m_generation when the read was started; takeRead drops the result if the view
    // has been rebuilt since.
    quint64 generation{0};
    std::vector<CoinTreeRow> rows;
    std::vector<OutputIndex> locked;
    // Counts outputs, not rows: in tree mode a group of three outputs is one entry in rows but
    // adds three here. endFill logs both numbers.
    size_t outputs{0};
};

namespace {

/** The order of the tree's rows (CCoinControlWidgetItem's): numeric keys for amount, date and depth, else the text. */
bool RowLess(const CoinTreeRow& a, const CoinTreeRow& b, int column)
{
    // Formatted text would sort by its characters, placing "10" before "9", hence the numeric
    // keys. CCoinControlWidgetItem::operator< must follow the same rules, or a refill and a click
    // on the header would order the same coins differently.
    switch (column) {
    case CoinControlDialog::COLUMN_AMOUNT:
        return a.amount < b.amount;
    case CoinControlDialog::COLUMN_DATE:
        return a.time < b.time;
    case CoinControlDialog::COLUMN_CONFIRMATIONS:
        return a.depth < b.depth;
    default:
        return QString::localeAwareCompare(a.text[column], b.text[column]) < 0;
    }
}

/** Sorts the rows and each one's children as the tree's own stable sort would. */
void SortRows(std::vector<CoinTreeRow>& rows, int column, Qt::SortOrder order)
{
    // The column can come from the saved settings, and RowLess uses it as an index into text, so
    // one out of range leaves the rows as they were read.
    if (column < 0 || column >= CoinControlDialog::COLUMN_COUNT) return;
    if (order == Qt::AscendingOrder) {
        std::stable_sort(rows.begin(), rows.end(), [column](const CoinTreeRow& a, const CoinTreeRow& b) {
            return RowLess(a, b, column);
        });
    } else {
        // Descending order swaps the arguments instead of reversing the result, so rows with equal
        // keys keep their relative order here too.
        std::stable_sort(rows.begin(), rows.end(), [column](const CoinTreeRow& a, const CoinTreeRow& b) {
            return RowLess(b, a, column);
        });
    }
    // Output rows have no children, so the recursion ends one level below the groups.
    for (CoinTreeRow& row : rows) SortRows(row.children, column, order);
}

/** The wallet's coins as rows of the given mode and sort; runs beside the GUI thread (the wallet calls lock it). */
std::unique_ptr<CoinTreeRead> ReadCoinTree(interfaces::Wallet& wallet, int unit, bool tree_mode, int sort_column,
                                           Qt::SortOrder order)
{
    auto read = std::make_unique<CoinTreeRead>();
    wallet.listLockedOutputs(read->locked);
    // A set, because each output is looked up in it below. The list itself stays in the result for
    // takeRead, so the rows shown as locked and the coins taken out of the choice come from the
    // same answer.
    const std::set<OutputIndex> locked(read->locked.begin(), read->locked.end());

    // Many outputs share an address: each label is asked for once.
    QHash<QString, QString> labels;
    // An address without an entry in the address book is remembered as an empty label, so it is
    // not asked for again either. The callers turn the empty label into "(no label)".
    const auto label_of = [&](const QString& address) {
        auto it = labels.constFind(address);
        if (it == labels.constEnd()) {
            std::string label;
            if (!wallet.findAddressBookEntry(StringToDestination(address.toStdString()), &label, nullptr, nullptr)) {
                label.clear();
            }
            it = labels.insert(address, QString::fromStdString(label));
        }
        return *it;
    };

    using Dialog = CoinControlDialog;
    for (const auto& [dest, coins] : wallet.coinsByDestination()) {
        const QString group_address = QString::fromStdString(DestinationToString(dest));
        QString group_label = label_of(group_address);
        if (group_label.isEmpty()) group_label = Dialog::tr("(no label)");

        CoinTreeRow* group = nullptr;
        if (tree_mode) {
            // The pointer stays valid for this pass of the loop only: in tree mode the outputs go
            // into the group's children, so read->rows does not grow until the next destination,
            // when the pointer is taken anew.
            group = &read->rows.emplace_back();
            group->text[Dialog::COLUMN_LABEL] = group_label;
            group->text[Dialog::COLUMN_ADDRESS] = group_address;
            group->children.reserve(coins.size());
        }

        CAmount sum = 0;
        for (const auto& [index, out] : coins) {
            sum += out.amount;
            ++read->outputs;
            CoinTreeRow& row = group ? group->children.emplace_back() : read->rows.emplace_back();
            row.index = index;

            QString address;
            // An MWEB address has no script to store, so script_hex stays empty and BuildInputCoin
            // gets such a coin from the wallet instead.
            if (out.address.IsMWEB()) {
                address = QString::fromStdString(DestinationAddrToString(out.address));
            } else {
                const CScript& script = out.address.GetScript();
                row.script_hex = ScriptToHex(script);
                CTxDestination output_dest;
                // A script that yields no destination leaves the address empty. If that differs
                // from the group's address, the row is labelled as change below.
                if (DestinationFromScript(script, output_dest)) {
                    address = QString::fromStdString(DestinationToString(output_dest));
                }
            }
            // In tree mode an output at the group's own address leaves the column blank, as the
            // group row above already shows it; in list mode there is no such row, so the address
            // is always written.
            if (!tree_mode || address != group_address) row.text[Dialog::COLUMN_ADDRESS] = address;

            // An output listed under a destination other than its own address is shown as change,
            // and the tooltip names the group it came under. In tree mode an output at the group's
            // address gets no label of its own.
            if (address != group_address) {
                row.text[Dialog::COLUMN_LABEL] = Dialog::tr("(change)");
                row.label_tooltip = Dialog::tr("change from %1 (%2)").arg(group_label, group_address);
            } else if (!tree_mode) {
                QString label = label_of(address);
                if (label.isEmpty()) label = Dialog::tr("(no label)");
                row.text[Dialog::COLUMN_LABEL] = label;
            }

            row.text[Dialog::COLUMN_AMOUNT] = MarluneUnits::formatAmount(unit, out.amount, false, SeparatorStyle::Auto);
            row.amount = out.amount;
            row.text[Dialog::COLUMN_DATE] = GUIUtil::timestampText(out.time);
            row.time = out.time;
            row.text[Dialog::COLUMN_CONFIRMATIONS] = QString::number(out.depth);
            row.depth = out.depth;
            if (const COutPoint* outpoint = std::get_if<COutPoint>(&index)) {
                // Either kind of id must come out as 64 hex digits, since IsOutpoint and IsMWEB
                // recognise output rows by that length.
                row.id_hex = QString::fromStdString(outpoint->hash.ToHexText());
            } else {
                row.id_hex = QString::fromStdString(std::get<mw::Hash>(index).ToHex());
            }
            row.locked = locked.count(index) > 0;
        }

        if (group) {
            // A group has the number of its outputs beside its checkbox, such as "(3)".
            group->text[Dialog::COLUMN_CHECKBOX] = QStringLiteral("(") + QString::number(coins.size()) + QStringLiteral(")");
            group->text[Dialog::COLUMN_AMOUNT] = MarluneUnits::formatAmount(unit, sum, false, SeparatorStyle::Auto);
            group->amount = sum;
        }
    }
    // Sorting here keeps that work off the GUI thread: addSlice can append the rows as they come
    // and the tree needs no sort of its own.
    SortRows(read->rows, sort_column, order);
    return read;
}

} // namespace

bool CCoinControlWidgetItem::operator<(const QTreeWidgetItem& other) const
{
    // An item that is not in a tree has no sort column to ask for and is compared by column 0.
    const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
    if (column == CoinControlDialog::COLUMN_AMOUNT || column == CoinControlDialog::COLUMN_DATE ||
        column == CoinControlDialog::COLUMN_CONFIRMATIONS) {
        // makeItem gives group rows a number for the amount only. For date and confirmations their
        // missing data reads as 0, so groups compare equal, as they do in RowLess.
        return data(column, Qt::UserRole).toLongLong() < other.data(column, Qt::UserRole).toLongLong();
    }
    return QTreeWidgetItem::operator<(other);
}

CoinControlDialog::CoinControlDialog(wallet::CoinSelectionControl& coin_control, WalletModel* model,
                                     const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), ui(new Ui::CoinControlDialog), m_coin_control(coin_control), m_model(model),
      m_platform_style(platform_style), m_read_context(std::make_unique<QObject>()), m_slice_rows(SLICE_ROWS)
{
    ui->setupUi(this);

    // Row context menu.
    QAction* copy_address_action = new QAction(tr("Copy address"), this);
    QAction* copy_label_action = new QAction(tr("Copy label"), this);
    QAction* copy_amount_action = new QAction(tr("Copy amount"), this);
    // This action and the two lock actions are members because showMenu enables or disables them
    // for each row; the copy actions above apply to every row.
    m_copy_transaction_hash_action = new QAction(tr("Copy transaction ID"), this);
    m_lock_action = new QAction(tr("Lock unspent"), this);
    m_unlock_action = new QAction(tr("Unlock unspent"), this);
    m_context_menu = new QMenu(this);
    m_context_menu->addAction(copy_address_action);
    m_context_menu->addAction(copy_label_action);
    m_context_menu->addAction(copy_amount_action);
    m_context_menu->addAction(m_copy_transaction_hash_action);
    m_context_menu->addSeparator();
    m_context_menu->addAction(m_lock_action);
    m_context_menu->addAction(m_unlock_action);
    connect(ui->treeWidget, &QWidget::customContextMenuRequested, this, &CoinControlDialog::showMenu);
    connect(copy_address_action, &QAction::triggered, this, &CoinControlDialog::copyAddress);
    connect(copy_label_action, &QAction::triggered, this, &CoinControlDialog::copyLabel);
    connect(copy_amount_action, &QAction::triggered, this, &CoinControlDialog::copyAmount);
    connect(m_copy_transaction_hash_action, &QAction::triggered, this, &CoinControlDialog::copyTransactionHash);
    connect(m_lock_action, &QAction::triggered, this, &CoinControlDialog::lockCoin);
    connect(m_unlock_action, &QAction::triggered, this, &CoinControlDialog::unlockCoin);

    // Copy actions of the figure labels, shown as their context menus.
    const auto attach = [this](QLabel* label, const QString& text, void (CoinControlDialog::*slot)()) {
        QAction* action = new QAction(text, this);
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    };
    attach(ui->labelCoinControlQuantity, tr("Copy quantity"), &CoinControlDialog::clipboardQuantity);
    attach(ui->labelCoinControlAmount, tr("Copy amount"), &CoinControlDialog::clipboardAmount);
    attach(ui->labelCoinControlFee, tr("Copy fee"), &CoinControlDialog::clipboardFee);
    attach(ui->labelCoinControlAfterFee, tr("Copy after fee"), &CoinControlDialog::clipboardAfterFee);
    attach(ui->labelCoinControlBytes, tr("Copy bytes"), &CoinControlDialog::clipboardBytes);
    attach(ui->labelCoinControlLowOutput, tr("Copy dust"), &CoinControlDialog::clipboardLowOutput);
    attach(ui->labelCoinControlChange, tr("Copy change"), &CoinControlDialog::clipboardChange);

    connect(ui->radioTreeMode, &QRadioButton::toggled, this, &CoinControlDialog::radioTreeMode);
    connect(ui->radioListMode, &QRadioButton::toggled, this, &CoinControlDialog::radioListMode);
    // Ticks made by the user and by code in rows already in the tree both arrive through this
    // signal, which makes viewItemChanged the one place that turns a tick into a choice.
    connect(ui->treeWidget, &QTreeWidget::itemChanged, this, &CoinControlDialog::viewItemChanged);
    ui->treeWidget->header()->setSectionsClickable(true);
    connect(ui->treeWidget->header(), &QHeaderView::sectionClicked, this, &CoinControlDialog::headerSectionClicked);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &CoinControlDialog::buttonBoxClicked);
    connect(ui->pushButtonSelectAll, &QPushButton::clicked, this, &CoinControlDialog::buttonSelectAllClicked);

    // The widths 110, 320 and 130 of the amount, address and date columns are starting points;
    // endFill repeats those for address, date and confirmations, so a change here must be made
    // there as well.
    ui->treeWidget->setColumnWidth(COLUMN_CHECKBOX, 84);
    ui->treeWidget->setColumnWidth(COLUMN_AMOUNT, 110);
    ui->treeWidget->setColumnWidth(COLUMN_LABEL, 190);
    ui->treeWidget->setColumnWidth(COLUMN_ADDRESS, 320);
    ui->treeWidget->setColumnWidth(COLUMN_DATE, 130);
    ui->treeWidget->setColumnWidth(COLUMN_CONFIRMATIONS, 110);
    ui->treeWidget->setTextElideMode(Qt::ElideMiddle);
    // The order used when the settings hold none: largest amount first. It also sets m_sort_column
    // and m_sort_order before anything reads them.
    applySort(COLUMN_AMOUNT, Qt::DescendingOrder);

    QSettings settings;
    // The stored value is true for list mode, so false asks for tree mode. click() emits toggled
    // as a user's click would.
    if (settings.contains("nCoinControlMode") && !settings.value("nCoinControlMode").toBool()) {
        ui->radioTreeMode->click();
    }
    if (settings.contains("nCoinControlSortColumn") && settings.contains("nCoinControlSortOrder")) {
        applySort(settings.value("nCoinControlSortColumn").toInt(),
                  static_cast<Qt::SortOrder>(settings.value("nCoinControlSortOrder").toInt()));
    }

    GUIUtil::addCloseKeyShortcut(this);

    ui->labelFilling->setVisible(false);
    // Lets the view take one row's height for all of them, which keeps layout quick with many
    // coins. It holds only while every row has the same height.
    ui->treeWidget->setUniformRowHeights(true);
    if (m_model && m_model->sharedOptionsModel() && m_model->addressBookModel()) {
        // The figures of the choice first: the read beside the GUI thread holds the wallet while it runs.
        updateLabelLocked();
        refreshFigures(m_coin_control, m_model, this);
        rebuildView();
    }
}

CoinControlDialog::~CoinControlDialog()
{
    // The read uses the wallet and posts to the context: both must outlast it.
    if (m_read.valid()) m_read.wait();
    QSettings settings;
    // Saved as "list mode is on"; the constructor reads it with that meaning.
    settings.setValue("nCoinControlMode", ui->radioListMode->isChecked());
    settings.setValue("nCoinControlSortColumn", m_sort_column);
    settings.setValue("nCoinControlSortOrder", static_cast<int>(m_sort_order));
    delete ui;
}

// The hash of an output is 32 bytes, so 64 hex digits. A null item, a group row and an MWEB row
// all lack that text and give false, which lets the slots pass m_context_item without a null test
// of their own.
bool CoinControlDialog::IsOutpoint(const QTreeWidgetItem* item)
{
    return item && item->data(COLUMN_ADDRESS, OutputTxHashRole).toString().length() == 64;
}

bool CoinControlDialog::IsMWEB(const QTreeWidgetItem* item)
{
    return item && item->data(COLUMN_ADDRESS, MwebOutputIdRole).toString().length() == 64;
}

// Whatever is not an outpoint is read as an MWEB output id, so callers first check IsOutpoint or
// IsMWEB; a group row has neither id.
OutputIndex CoinControlDialog::BuildOutputIndex(const QTreeWidgetItem* item)
{
    if (IsOutpoint(item)) {
        return COutPoint(uint256S(item->data(COLUMN_ADDRESS, OutputTxHashRole).toString().toStdString()),
                         item->data(COLUMN_ADDRESS, OutputPositionRole).toUInt());
    }
    return mw::Hash::FromHex(item->data(COLUMN_ADDRESS, MwebOutputIdRole).toString().toStdString());
}

// An MWEB coin is looked up in the wallet and gives nullopt if it is not found there. Any other
// coin is rebuilt from the data makeItem stored in the row, without asking the wallet.
std::optional<CoinControlInput> CoinControlDialog::BuildInputCoin(const QTreeWidgetItem* item) const
{
    const OutputIndex index = BuildOutputIndex(item);
    if (IsMWEB(item)) {
        mw::Coin coin;
        if (!m_model || !m_model->findMwebCoin(std::get<mw::Hash>(index), coin)) return std::nullopt;
        return CoinControlInput{index, coin};
    }
    const CAmount value = item->data(COLUMN_AMOUNT, Qt::UserRole).toLongLong();
    const CScript script = ScriptFromHex(item->data(COLUMN_ADDRESS, OutputScriptRole).toString());
    return CoinControlInput{index, CTxOut(value, script)};
}

// Records the order for later fills and for the settings, then sorts the rows already in the tree.
// While a fill runs it starts the fill again instead, as the comment below explains.
void CoinControlDialog::applySort(int column, Qt::SortOrder order)
{
    m_sort_column = column;
    m_sort_order = order;
    ui->treeWidget->header()->setSortIndicator(column, order);
    if (m_filling) {
        // The rows still to come are sorted as read: the fill starts again in the new order.
        rebuildView();
        return;
    }
    ui->treeWidget->sortItems(column, order);
}

void CoinControlDialog::headerSectionClicked(int section)
{
    if (section == COLUMN_CHECKBOX) {
        // The header moved its indicator on the click; the sort itself stays.
        ui->treeWidget->header()->setSortIndicator(m_sort_column, m_sort_order);
        return;
    }
    int column = m_sort_column;
    Qt::SortOrder order = m_sort_order;
    // A second click on the same column reverses it. A newly chosen text column starts from A,
    // while amount, date and confirmations start from the highest: the first click on the date
    // shows the newest coins first, the next one the oldest.
    if (section == m_sort_column) {
        order = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    } else {
        column = section;
        order = (section == COLUMN_LABEL || section == COLUMN_ADDRESS) ? Qt::AscendingOrder : Qt::DescendingOrder;
    }
    applySort(column, order);
}

void CoinControlDialog::showMenu(const QPoint& point)
{
    QTreeWidgetItem* item = ui->treeWidget->itemAt(point);
    if (!item) return;
    // Kept for the copy and lock slots, which run from the menu. The tree owns the item, so
    // rebuildView resets this pointer before it deletes the rows, and the slots test it for null.
    m_context_item = item;
    if (IsOutpoint(item) || IsMWEB(item)) {
        m_copy_transaction_hash_action->setEnabled(true);
        // Asked from the wallet model and not read off the row, so the menu follows the wallet's
        // lock even if the row was drawn before it changed.
        const bool locked = m_model && m_model->isOutputLocked(BuildOutputIndex(item));
        m_lock_action->setEnabled(!locked);
        m_unlock_action->setEnabled(locked);
    } else {
        // A group stands for several outputs, so it has no single transaction ID to copy and no
        // lock of its own.
        m_copy_transaction_hash_action->setEnabled(false);
        m_lock_action->setEnabled(false);
        m_unlock_action->setEnabled(false);
    }
    m_context_menu->exec(QCursor::pos());
}

// For an output under a group, a blank column means "same as the group", so the parent's text is
// returned; the label and address slots copy what the row stands for, not an empty string.
QString CoinControlDialog::rowTextOrGroup(int column) const
{
    if (!m_context_item) return QString();
    if (ui->radioTreeMode->isChecked() && m_context_item->text(column).isEmpty() && m_context_item->parent()) {
        return m_context_item->parent()->text(column);
    }
    return m_context_item->text(column);
}

void CoinControlDialog::copyAmount()
{
    if (!m_context_item) return;
    QString text = m_context_item->text(COLUMN_AMOUNT);
    // Removes the spaces between digit groups, so that "1 234.5" is copied as "1234.5".
    text.remove(QLatin1Char(' '));
    text.remove(THIN_SPACE);
    GUIUtil::putOnClipboard(text);
}

void CoinControlDialog::copyLabel()
{
    if (!m_context_item) return;
    GUIUtil::putOnClipboard(rowTextOrGroup(COLUMN_LABEL));
}

void CoinControlDialog::copyAddress()
{
    if (!m_context_item) return;
    GUIUtil::putOnClipboard(rowTextOrGroup(COLUMN_ADDRESS));
}

void CoinControlDialog::copyTransactionHash()
{
    if (IsOutpoint(m_context_item)) {
        GUIUtil::putOnClipboard(m_context_item->data(COLUMN_ADDRESS, OutputTxHashRole).toString());
    } else if (IsMWEB(m_context_item)) {
        // An MWEB row stores no transaction hash, so its output id is copied in its place.
        GUIUtil::putOnClipboard(m_context_item->data(COLUMN_ADDRESS, MwebOutputIdRole).toString());
    }
}

void CoinControlDialog::showLockIcon(QTreeWidgetItem* item)
{
    const QString path = QStringLiteral(":/icons/lock_closed");
    item->setIcon(COLUMN_CHECKBOX, m_platform_style ? m_platform_style->tintedIconFromFile(path) : QIcon(path));
}

void CoinControlDialog::lockCoin()
{
    if (!m_model || !(IsOutpoint(m_context_item) || IsMWEB(m_context_item))) return;
    if (m_context_item->checkState(COLUMN_CHECKBOX) == Qt::Checked) {
        // Unticking raises itemChanged, and viewItemChanged then takes the coin out of
        // m_coin_control and refreshes the figures. Without it a locked coin would stay in the
        // choice.
        m_context_item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    }
    m_model->lockOutput(BuildOutputIndex(m_context_item));
    // The disabled flag does more than grey the row out: viewItemChanged reads it as "locked" and
    // refuses a tick that arrives through the group or the select-all button.
    m_context_item->setDisabled(true);
    showLockIcon(m_context_item);
    updateLabelLocked();
}

void CoinControlDialog::unlockCoin()
{
    if (!m_model || !(IsOutpoint(m_context_item) || IsMWEB(m_context_item))) return;
    m_model->unlockOutput(BuildOutputIndex(m_context_item));
    // The row can be ticked again but stays unticked: unlocking does not bring back an earlier
    // choice.
    m_context_item->setDisabled(false);
    m_context_item->setIcon(COLUMN_CHECKBOX, QIcon());
    updateLabelLocked();
}

void CoinControlDialog::clipboardQuantity()
{
    GUIUtil::putOnClipboard(ui->labelCoinControlQuantity->text());
}

void CoinControlDialog::clipboardAmount()
{
    GUIUtil::putOnClipboard(BeforeFirstSpace(ui->labelCoinControlAmount->text()));
}

void CoinControlDialog::clipboardFee()
{
    // The label reads like "≈0.0002 ABC"; cutting at the space and dropping the sign leaves
    // "0.0002". A zero fee carries no sign, and removing it then changes nothing.
    GUIUtil::putOnClipboard(WithoutApprox(BeforeFirstSpace(ui->labelCoinControlFee->text())));
}

void CoinControlDialog::clipboardAfterFee()
{
    GUIUtil::putOnClipboard(WithoutApprox(BeforeFirstSpace(ui->labelCoinControlAfterFee->text())));
}

void CoinControlDialog::clipboardBytes()
{
    // The size is shown without a unit, so only the sign has to go.
    GUIUtil::putOnClipboard(WithoutApprox(ui->labelCoinControlBytes->text()));
}

void CoinControlDialog::clipboardLowOutput()
{
    GUIUtil::putOnClipboard(ui->labelCoinControlLowOutput->text());
}

void CoinControlDialog::clipboardChange()
{
    GUIUtil::putOnClipboard(WithoutApprox(BeforeFirstSpace(ui->labelCoinControlChange->text())));
}

void CoinControlDialog::radioTreeMode(bool checked)
{
    // Switching modes toggles both radio buttons, one on and one off. Acting only on the one that
    // was turned on gives a single rebuild for each switch.
    if (checked && m_model) rebuildView();
}

void CoinControlDialog::radioListMode(bool checked)
{
    if (checked && m_model) rebuildView();
}

void CoinControlDialog::buttonBoxClicked(QAbstractButton* button)
{
    if (ui->buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole) done(QDialog::Accepted);
}

void CoinControlDialog::buttonSelectAllClicked()
{
    QTreeWidget* tree = ui->treeWidget;
    // Any top-level row that is ticked or partly ticked turns the action into "untick all"; only a
    // tree with no tick at all is ticked.
    Qt::CheckState state = Qt::Checked;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        if (tree->topLevelItem(i)->checkState(COLUMN_CHECKBOX) != Qt::Unchecked) {
            state = Qt::Unchecked;
            break;
        }
    }
    // While the tree is disabled viewItemChanged skips refreshFigures, so a thousand coins cost
    // one refresh at the end instead of a thousand. Disabling the widget leaves the items' own
    // flags alone, so locked rows are still recognised.
    tree->setEnabled(false);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        // Only top-level rows are set: in tree mode the auto-tristate flag passes a group's state
        // on to its outputs, each of which raises its own itemChanged.
        if (item->checkState(COLUMN_CHECKBOX) != state) item->setCheckState(COLUMN_CHECKBOX, state);
    }
    tree->setEnabled(true);
    // Empties the choice itself, so chosen coins that have no row in the tree go as well.
    if (state == Qt::Unchecked) m_coin_control.UnSelectAll();
    refreshFigures(m_coin_control, m_model, this);
}

void CoinControlDialog::updateLabelLocked()
{
    if (!m_model) return;
    const std::vector<OutputIndex> locked = m_model->lockedOutputs();
    if (!locked.empty()) {
        ui->labelLocked->setText(tr("(%1 locked)").arg(locked.size()));
        ui->labelLocked->setVisible(true);
    } else {
        ui->labelLocked->setVisible(false);
    }
}

void CoinControlDialog::viewItemChanged(QTreeWidgetItem* item, int column)
{
    // Group rows are skipped because their outputs report their own changes. Texts, tooltips and
    // other columns do not touch the choice.
    if (column != COLUMN_CHECKBOX || !(IsOutpoint(item) || IsMWEB(item))) return;
    if (item->checkState(COLUMN_CHECKBOX) == Qt::Unchecked) {
        m_coin_control.UnSelect(BuildOutputIndex(item));
    } else if (item->isDisabled()) {
        // A locked output, reached through its group or "(un)select all"; unticking re-enters and unchooses.
        item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    } else {
        const std::optional<CoinControlInput> input = BuildInputCoin(item);
        if (!input) {
            // An MWEB coin the wallet no longer knows cannot be spent.
            item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
            // The nested call made by unticking has already updated the choice and the figures.
            return;
        }
        m_coin_control.Select(input->index);
    }
    // False only while the tree is disabled, as during select all, which refreshes the figures
    // itself.
    if (ui->treeWidget->isEnabled()) refreshFigures(m_coin_control, m_model, this);
}

void CoinControlDialog::setSliceRows(int rows)
{
    // At least one row per slice: with 0, addSlice would add nothing and schedule itself again
    // without end.
    m_slice_rows = std::max(1, rows);
}

void CoinControlDialog::rebuildView()
{
    if (!m_model || !m_model->sharedOptionsModel() || !m_model->addressBookModel()) return;
    // Marks any read or queued slice of an earlier fill as stale; takeRead and addSlice compare
    // against it. It must change before the rows are dropped and read anew.
    ++m_generation;
    m_rows.reset();
    m_next_row = 0;
    // clear() deletes the items, so the pointer must not outlive them. It raises no itemChanged,
    // so the choice in m_coin_control survives and makeItem ticks the rows again from it.
    m_context_item = nullptr;
    ui->treeWidget->clear();
    ui->treeWidget->setAlternatingRowColors(!ui->radioTreeMode->isChecked());
    // A rebuild during a fill keeps the first start time, so the logged duration covers everything
    // from the first request to the last row.
    if (!m_filling) m_fill_started.start();
    m_filling = true;
    showFilling(0, -1);
    // A read still running is not waited for: its end starts the one for this refill.
    if (!m_read.valid()) startRead();
}

void CoinControlDialog::startRead()
{
    // Everything the read depends on is copied here on the GUI thread, because the worker must not
    // touch widgets or members that can change meanwhile. The caller makes sure no read is
    // pending: assigning over a running std::async future would block the GUI until it ended.
    interfaces::Wallet* wallet = &m_model->walletInterface();
    const int unit = m_model->sharedOptionsModel()->displayUnit();
    const bool tree_mode = ui->radioTreeMode->isChecked();
    const int column = m_sort_column;
    const Qt::SortOrder order = m_sort_order;
    const quint64 generation = m_generation;
    m_read = std::async(std::launch::async, [this, wallet, unit, tree_mode, column, order, generation] {
        std::unique_ptr<CoinTreeRead> read = ReadCoinTree(*wallet, unit, tree_mode, column, order);
        read->generation = generation;
        // The dialog waits for this thread before its context goes, which drops the call if it has not run.
        CHECK_NONFATAL(QMetaObject::invokeMethod(m_read_context.get(), [this] { takeRead(); }, Qt::QueuedConnection));
        return read;
    });
}

void CoinControlDialog::takeRead()
{
    if (!m_read.valid()) return;
    // The call is posted just before the worker returns, so get() may wait a moment for it to
    // finish. It also leaves m_read invalid, which is what lets startRead, here or from
    // rebuildView, store a new read.
    std::unique_ptr<CoinTreeRead> read = m_read.get();
    // Several rebuilds during one read cost a single further read: if a read for generation 5 ends
    // when m_generation is 7, its rows are dropped and one read for 7 starts with the present mode
    // and sort.
    if (read->generation != m_generation) {
        startRead();
        return;
    }
    // A locked output leaves the choice even if the dialog closes before its row is in.
    for (const OutputIndex& index : read->locked) m_coin_control.UnSelect(index);
    m_rows = std::move(read);
    m_next_row = 0;
    addSlice();
}

// Adds as many rows as fit in one slice, then queues itself until all are in. An empty wallet
// passes the loop without a row and goes straight to endFill.
void CoinControlDialog::addSlice()
{
    if (!m_rows) return;
    const quint64 generation = m_generation;
    const bool tree_mode = ui->radioTreeMode->isChecked();
    const size_t total = m_rows->rows.size();
    QElapsedTimer slice;
    slice.start();
    QList<QTreeWidgetItem*> items;
    // The first row is always taken, so each slice makes progress even if the time is already up.
    // A group counts as one row whatever its number of outputs, so a large group can carry a slice
    // past SLICE_MS.
    while (m_next_row < total && items.size() < m_slice_rows && (items.isEmpty() || slice.elapsed() < SLICE_MS)) {
        items.append(makeItem(m_rows->rows[m_next_row++]));
    }
    // Added in one step: rows built outside the tree raise no change signals.
    ui->treeWidget->addTopLevelItems(items);
    if (tree_mode) {
        // Opens groups in which only some outputs are chosen, so the ticks can be seen; fully
        // ticked and unticked groups stay closed. It comes after the insertion because an item
        // outside a tree cannot be expanded.
        for (QTreeWidgetItem* item : items) {
            if (item->checkState(COLUMN_CHECKBOX) == Qt::PartiallyChecked) item->setExpanded(true);
        }
    }
    showFilling(static_cast<int>(m_next_row), static_cast<int>(total));
    Q_EMIT fillProgressed(static_cast<int>(m_next_row), static_cast<int>(total));
    // A slot connected to fillProgressed may have called rebuildView, which drops m_rows and
    // raises the generation. Going on would then use rows that are gone.
    if (generation != m_generation || !m_rows) return;
    if (m_next_row < total) {
        // The event loop runs before the next slice: the window answers and paints meanwhile.
        QTimer::singleShot(0, this, [this, generation] {
            // A rebuild before the timer fires leaves this call stale; the new fill queues slices
            // of its own.
            if (generation == m_generation) addSlice();
        });
        return;
    }
    endFill();
}

void CoinControlDialog::endFill()
{
    // The counts are taken before m_rows is released, as the log line below still needs them.
    const size_t rows = m_rows->rows.size();
    const size_t outputs = m_rows->outputs;
    m_rows.reset();
    // From here on applySort sorts the rows in place instead of starting the fill again.
    m_filling = false;
    QTreeWidget* tree = ui->treeWidget;
    // The date and depth columns grow to show their texts and captions whole;
    // The address column, elided in the middle, gives up what they need beyond their set widths.
    const QFontMetrics metrics = tree->fontMetrics();
    // The present time, formatted as in the rows, serves as the sample text, with 16 pixels of
    // margin.
    const int date_width = std::max({130, GUIUtil::measureTextWidth(metrics, GUIUtil::timestampText(GetTime())) + 16,
                                     tree->header()->sectionSizeHint(COLUMN_DATE)});
    const int depth_width = std::max(110, tree->header()->sectionSizeHint(COLUMN_CONFIRMATIONS));
    if (date_width != tree->columnWidth(COLUMN_DATE) || depth_width != tree->columnWidth(COLUMN_CONFIRMATIONS)) {
        // With a date width of 150 and a depth width of 120 the address column gets 320 - 20 - 10
        // = 290 pixels; it does not go below 200.
        tree->setColumnWidth(COLUMN_ADDRESS, std::max(200, 320 - (date_width - 130) - (depth_width - 110)));
        tree->setColumnWidth(COLUMN_DATE, date_width);
        tree->setColumnWidth(COLUMN_CONFIRMATIONS, depth_width);
    }
    // Equal numbers mean the fill is over, also for 0 of 0: the label is hidden, the cursor
    // restored and the select-all button enabled.
    showFilling(static_cast<int>(rows), static_cast<int>(rows));
    updateLabelLocked();
    // takeRead may have removed locked coins from the choice, so the figures are worked out again.
    refreshFigures(m_coin_control, m_model, this);
    LogCategoryFormatted(RADuz::QT, "CoinControlDialog: listed %d coins (%d rows) in %d ms\n", outputs, rows,
                         m_fill_started.elapsed());
    Q_EMIT filled();
}

// Builds the item, and for a group its children, outside the tree. Ticks set here therefore do not
// reach viewItemChanged, and a refill does not alter the choice it is drawn from.
QTreeWidgetItem* CoinControlDialog::makeItem(const CoinTreeRow& row)
{
    auto* item = new CCoinControlWidgetItem();
    for (int column = 0; column < COLUMN_COUNT; ++column) {
        if (!row.text[column].isEmpty()) item->setText(column, row.text[column]);
    }
    item->setData(COLUMN_AMOUNT, Qt::UserRole, QVariant(row.amount));
    if (!row.index) {
        // With the auto-tristate flag a group's check state follows its children: ticked when all
        // are, partly ticked when some are. The state set on the next line matters only while
        // there are none.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
        for (const CoinTreeRow& child : row.children) item->addChild(makeItem(child));
        return item;
    }
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    // The box appears only once a check state has been set, so it is set even for the unticked
    // case.
    item->setCheckState(COLUMN_CHECKBOX, Qt::Unchecked);
    if (!row.label_tooltip.isEmpty()) item->setToolTip(COLUMN_LABEL, row.label_tooltip);
    item->setData(COLUMN_DATE, Qt::UserRole, QVariant(row.time));
    item->setData(COLUMN_CONFIRMATIONS, Qt::UserRole, QVariant(row.depth));
    // Exactly one of the two id roles is filled, and that is how IsOutpoint and IsMWEB tell the
    // rows apart later.
    if (std::holds_alternative<COutPoint>(*row.index)) {
        item->setData(COLUMN_ADDRESS, OutputScriptRole, row.script_hex);
        item->setData(COLUMN_ADDRESS, OutputTxHashRole, row.id_hex);
        item->setData(COLUMN_ADDRESS, OutputPositionRole, std::get<COutPoint>(*row.index).n);
    } else {
        item->setData(COLUMN_ADDRESS, MwebOutputIdRole, row.id_hex);
    }
    // A lock wins over a choice: the row is shown unticked even if the coin was chosen, in line
    // with takeRead, which has already removed it from m_coin_control.
    if (row.locked) {
        item->setDisabled(true);
        showLockIcon(item);
    } else if (m_coin_control.IsSelected(*row.index)) {
        item->setCheckState(COLUMN_CHECKBOX, Qt::Checked);
    }
    return item;
}

void CoinControlDialog::showFilling(int done, int total)
{
    // A negative total means the read is still running and the number of rows is unknown;
    // otherwise the fill is busy until done reaches total.
    const bool busy = total < 0 || done < total;
    if (total < 0) {
        ui->labelFilling->setText(tr("Reading the coins..."));
    } else if (busy) {
        ui->labelFilling->setText(tr("Listing the coins: %1 of %2").arg(done).arg(total));
    }
    ui->labelFilling->setVisible(busy);
    // Select all acts on the rows in the tree: it waits for all of them.
    ui->pushButtonSelectAll->setEnabled(!busy);
    if (busy) {
        ui->treeWidget->setCursor(Qt::BusyCursor);
    } else {
        ui->treeWidget->unsetCursor();
    }
}

// Works out the figures for the chosen coins and writes them to the dialog's labels. It uses no
// member of an open coin control window, but it does change coin_control: coins that have been
// spent are dropped from the choice.
void CoinControlDialog::refreshFigures(wallet::CoinSelectionControl& coin_control, WalletModel* model, QWidget* dialog)
{
    if (!model || !dialog) return;
    interfaces::Node& node = model->nodeInterface();

    CAmount recipients_total = 0;
    bool dust = false;
    for (const CAmount amount : recipientAmounts) {
        recipients_total += amount;
        // A recipient with no amount yet does not count as dust.
        if (amount > 0 && IsDustAmount(node, amount)) dust = true;
    }

    // A copy, because UnSelect in the loop below changes the choice while it is being walked. Row
    // k of the answer is matched with entry k of this list.
    const std::vector<OutputIndex> chosen(coin_control.selected.begin(), coin_control.selected.end());
    const std::vector<interfaces::WalletTxOut> rows = model->outputRows(chosen);

    unsigned int quantity = 0;
    CAmount amount = 0;
    unsigned int input_bytes = 0;
    bool witness = false;
    for (size_t k = 0; k < rows.size() && k < chosen.size(); ++k) {
        const interfaces::WalletTxOut& row = rows[k];
        // A coin with negative depth is left out of the figures but stays chosen, whereas a spent
        // one is also removed from the choice.
        if (row.depth < 0) continue;
        if (row.spent) {
            coin_control.UnSelect(chosen[k]);
            continue;
        }
        ++quantity;
        amount += row.amount;
        // An MWEB coin adds to the quantity and the amount but nothing to the input bytes.
        if (row.address.IsMWEB()) continue;
        const CScript& script = row.address.GetScript();
        int version;
        std::vector<unsigned char> program;
        if (script.ParseWitnessProgram(version, program)) {
            input_bytes += 67;
            witness = true;
            continue;
        }
        CTxDestination dest;
        if (DestinationFromScript(script, dest)) {
            if (const PKHash* key_hash = std::get_if<PKHash>(&dest)) {
                CPubKey pub_key;
                if (model->lookupPublicKey(script, KeyIdFromKeyHash(*key_hash), pub_key) && pub_key.size() > 0 &&
                    pub_key[0] != 2 && pub_key[0] != 3) {
                    input_bytes += 180;
                } else {
                    input_bytes += 148;
                }
                continue;
            }
        }
        input_bytes += 148;
    }

    unsigned int bytes = 0;
    CAmount fee = 0;
    CAmount change = 0;
    CAmount after_fee = 0;
    const bool subtract_fee = subtractFeeFromRecipients;
    if (quantity > 0) {
        // One destination and one change output are always assumed.
        const unsigned int outputs = recipientAmounts.isEmpty() ? 68 : (recipientAmounts.size() + 1) * 34;
        // Two witness inputs and one recipient give 134 + 68 + 10 = 212 bytes; the next line adds
        // 2 and one byte for each coin, which makes 216.
        bytes = input_bytes + outputs + 10;
        if (witness) bytes += 2 + quantity;
        // When the recipients bear the fee and the coins match the total exactly, there is no
        // change, so its 34 bytes go before the fee is worked out.
        if (subtract_fee && amount == recipients_total) bytes -= 34;

        fee = model->minimumFee(bytes, coin_control, nullptr, nullptr);

        if (recipients_total > 0) {
            // With coins of 100000, recipients of 60000 and a fee of 1000 the change is 39000, or
            // 40000 when the recipients bear the fee. A negative result means the coins do not
            // suffice and is kept for the warning at the end.
            change = amount - recipients_total;
            if (!subtract_fee) change -= fee;
            if (change > 0 && change < CHANGE_DUST_TEST_LIMIT && IsDustAmount(node, change)) {
                // Change too small to be worth an output goes to the fee. Its 34 bytes come off
                // once in either mode: here when the recipients bear the fee, otherwise by the
                // test for zero change below, which also covers an exact match. The fee is not
                // worked out again for the smaller size.
                fee += change;
                change = 0;
                if (subtract_fee) bytes -= 34;
            }
            if (change == 0 && !subtract_fee) bytes -= 34;
        }
        after_fee = std::max<CAmount>(amount - fee, 0);
    }

    const int unit = UnitOf(model);
    // Finding the labels by object name lets any window with the same names show these figures. If
    // one of the twelve is missing, no label is written, though spent coins have already left the
    // choice.
    const auto label = [dialog](const char* name) { return dialog->findChild<QLabel*>(name); };
    QLabel* quantity_label = label("labelCoinControlQuantity");
    QLabel* amount_label = label("labelCoinControlAmount");
    QLabel* fee_label = label("labelCoinControlFee");
    QLabel* after_fee_label = label("labelCoinControlAfterFee");
    QLabel* bytes_label = label("labelCoinControlBytes");
    QLabel* low_output_label = label("labelCoinControlLowOutput");
    QLabel* change_label = label("labelCoinControlChange");
    QLabel* fee_text = label("labelCoinControlFeeText");
    QLabel* after_fee_text = label("labelCoinControlAfterFeeText");
    QLabel* bytes_text = label("labelCoinControlBytesText");
    QLabel* low_output_text = label("labelCoinControlLowOutputText");
    QLabel* change_text = label("labelCoinControlChangeText");
    if (!quantity_label || !amount_label || !fee_label || !after_fee_label || !bytes_label || !low_output_label ||
        !change_label || !fee_text || !after_fee_text || !bytes_text || !low_output_text || !change_text) {
        return;
    }

    const bool have_recipients = recipients_total > 0;
    low_output_text->setEnabled(have_recipients);
    low_output_label->setEnabled(have_recipients);
    change_text->setEnabled(have_recipients);
    change_label->setEnabled(have_recipients);

    const auto with_unit = [unit](CAmount value) {
        return MarluneUnits::formatAmountWithName(unit, value, false, SeparatorStyle::Auto);
    };
    const QString approx = QString(APPROX_SIGN);
    quantity_label->setText(QString::number(quantity));
    amount_label->setText(with_unit(amount));
    fee_label->setText((fee > 0 ? approx : QString()) + with_unit(fee));
    after_fee_label->setText((fee > 0 ? approx : QString()) + with_unit(after_fee));
    bytes_label->setText((bytes > 0 ? approx : QString()) + QString::number(bytes));
    low_output_label->setText(dust ? tr("yes") : tr("no"));
    low_output_label->setStyleSheet(dust ? QStringLiteral("color:red;") : QString());
    // The change is exact when the recipients bear the fee, so it has the sign only when the
    // estimated fee was taken from it.
    change_label->setText((change > 0 && !subtract_fee ? approx : QString()) + with_unit(change));

    // The fee for one byte: 2000 for 200 bytes gives 10. With no coins chosen the size is 0, and
    // the test avoids the division.
    const double per_byte = bytes > 0 ? static_cast<double>(fee) / bytes : 0.0;
    const QString vary = tr("Can vary +/- %1 tovrani(s) per input.").arg(QString::number(per_byte, 'g', 6));
    low_output_label->setToolTip(
        tr("This label turns red if any recipient receives an amount smaller than the current dust threshold."));
    fee_label->setToolTip(vary);
    after_fee_label->setToolTip(vary);
    change_label->setToolTip(vary);
    // Each caption repeats its figure's tooltip, so this comes after they are set. The tooltip of
    // the size label is not set here and is copied as it stands.
    fee_text->setToolTip(fee_label->toolTip());
    after_fee_text->setToolTip(after_fee_label->toolTip());
    bytes_text->setToolTip(bytes_label->toolTip());
    low_output_text->setToolTip(low_output_label->toolTip());
    change_text->setToolTip(change_label->toolTip());

    // This label is optional, unlike the twelve above. With no coins chosen the change is 0, so
    // the warning stays hidden whatever the recipients need.
    if (QLabel* insufficient = label("labelCoinControlInsuffFunds")) insufficient->setVisible(change < 0);
}
