/*
 * Keeps a wallet's payment requests as table rows and writes changes through to the wallet. The
 * constructor turns the stored bytes back into records and puts each one on top of the last. A new
 * request is numbered, serialized and written before it is listed, and a removal is written before
 * its row goes. Ids come from one counter, which loading raises to the highest stored id. Rows
 * hold amounts as plain numbers; the display unit is looked up when a cell is asked for.
 */
#include <qt/recentrequeststablemodel.h>

#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/wallettablesource.h>
#include <serialize.h>
#include <streams.h>

#include <QtDebug>

#include <algorithm>
#include <ios>

namespace {
//! The stream version of stored requests; it changes none of their fields.
constexpr int REQUEST_STREAM_VERSION = 210400;

std::string Utf8(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // The explicit size keeps text whole when it contains a zero byte.
    return std::string(bytes.constData(), bytes.size());
}

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}
} // namespace

// The order and width of these fields are the stored format. deserialize reads them back in the
// same order, so a change to one needs the same change in the other and leaves older records
// unreadable.
std::string ReceiveRequestRecord::serialize() const
{
    CDataStream stream(STREAM_TYPE_DISK, REQUEST_STREAM_VERSION);
    // The date is stored as whole seconds in 32 bits: a request made at 10:00:00.700 comes back as
    // 10:00:00.
    const uint32_t seconds = static_cast<uint32_t>(date.toSecsSinceEpoch());
    stream << version << id << seconds << recipient.version << Utf8(recipient.address) << Utf8(recipient.label)
           << recipient.amount << Utf8(recipient.message) << recipient.paymentRequestBytes
           << Utf8(recipient.merchantText);
    return std::string(stream.begin(), stream.end());
}

bool ReceiveRequestRecord::deserialize(const std::string& bytes, ReceiveRequestRecord& record)
{
    CDataStream stream(Span<const char>(bytes.data(), bytes.size()), STREAM_TYPE_DISK, REQUEST_STREAM_VERSION);
    // Everything is read into a local record first, so a failure halfway leaves the caller's
    // record untouched.
    ReceiveRequestRecord read;
    uint32_t seconds{0};
    std::string address, label, message, request, merchant;
    // The stream throws std::ios_base::failure when it is asked for more bytes than it has, which
    // is how a truncated record is noticed.
    try {
        stream >> read.version >> read.id >> seconds >> read.recipient.version >> address >> label >>
            read.recipient.amount >> message >> request >> merchant;
    } catch (const std::ios_base::failure&) {
        return false;
    }
    read.date = QDateTime::fromSecsSinceEpoch(seconds);
    read.recipient.address = FromUtf8(address);
    read.recipient.label = FromUtf8(label);
    read.recipient.message = FromUtf8(message);
    read.recipient.paymentRequestBytes = request;
    read.recipient.merchantText = FromUtf8(merchant);
    record = std::move(read);
    return true;
}

bool RequestRowOrder::operator()(const ReceiveRequestRecord& left_in, const ReceiveRequestRecord& right_in) const
{
    // Descending order swaps the operands instead of negating the result. Negation would make two
    // equal amounts, say 5 and 5, each come before the other, which breaks the strict weak
    // ordering that std::sort requires.
    const ReceiveRequestRecord& left = m_order == Qt::DescendingOrder ? right_in : left_in;
    const ReceiveRequestRecord& right = m_order == Qt::DescendingOrder ? left_in : right_in;
    switch (m_column) {
    case RecentRequestsTableModel::Date:
        // Comparing whole seconds treats a request made in this session like one reloaded from the
        // wallet, whose fraction of a second is gone.
        return static_cast<uint32_t>(left.date.toSecsSinceEpoch()) <
               static_cast<uint32_t>(right.date.toSecsSinceEpoch());
    case RecentRequestsTableModel::Label:
        return left.recipient.label < right.recipient.label;
    case RecentRequestsTableModel::Message:
        return left.recipient.message < right.recipient.message;
    case RecentRequestsTableModel::Amount:
        return left.recipient.amount < right.recipient.amount;
    default:
        return left.id < right.id;
    }
}

RecentRequestsTableModel::RecentRequestsTableModel(WalletTableSource& source, QObject* parent)
    : QAbstractTableModel(parent), m_source(source)
{
    // Each restored request goes to row 0, so the last one the source returns ends up on top. No
    // view can be attached yet, so it does not matter that the columns are filled in afterwards.
    for (const std::string& bytes : m_source.storedReceiveRequests()) {
        restoreRequest(bytes);
    }
    // The order must match ColumnIndex, because the headers are looked up by section number and
    // refreshAmountHeader writes to position Amount.
    m_columns << tr("Date") << tr("Label") << tr("Message") << amountHeaderText();
    if (OptionsModel* options = m_source.sharedOptionsModel()) {
        connect(options, &OptionsModel::displayUnitChanged, this, &RecentRequestsTableModel::updateDisplayUnit);
    }
}

void RecentRequestsTableModel::restoreRequest(const std::string& bytes)
{
    ReceiveRequestRecord record;
    if (!ReceiveRequestRecord::deserialize(bytes, record)) {
        qWarning() << "RecentRequestsTableModel: skipping an unreadable stored request of" << bytes.size() << "bytes";
        return;
    }
    // New requests are numbered from 1, so an id of 0 is not one this model gave out.
    if (record.id == 0) return;
    // Stored ids 3, 7 and 5 leave the counter at 7, and the next new request gets 8.
    if (record.id > m_next_id) m_next_id = record.id;
    prependEntry(record);
}

void RecentRequestsTableModel::prependEntry(const ReceiveRequestRecord& record)
{
    beginInsertRows(QModelIndex(), 0, 0);
    m_rows.insert(m_rows.begin(), record);
    endInsertRows();
}

bool RecentRequestsTableModel::storeNewRequest(const SendCoinsRecipient& recipient)
{
    ReceiveRequestRecord record;
    // The counter moves before the write, so a refused request uses up its id and leaves a gap.
    record.id = ++m_next_id;
    record.date = QDateTime::currentDateTime();
    record.recipient = recipient;

    if (!m_source.writeReceiveRequest(Utf8(recipient.address), record.id, record.serialize())) {
        return false;
    }
    prependEntry(record);
    return true;
}

int RecentRequestsTableModel::rowCount(const QModelIndex&) const
{
    return static_cast<int>(m_rows.size());
}

int RecentRequestsTableModel::columnCount(const QModelIndex&) const
{
    return m_columns.size();
}

QVariant RecentRequestsTableModel::data(const QModelIndex& index, int role) const
{
    // The range is checked here because index() creates indexes without looking at the table's
    // size.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const ReceiveRequestRecord& rec = m_rows[index.row()];

    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        switch (index.column()) {
        case Date:
            return GUIUtil::dateTimeText(rec.date);
        case Label:
            // The placeholder is for display alone. The edit role returns the empty text, so a
            // caller can tell a missing label from a real one.
            if (rec.recipient.label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return rec.recipient.label;
        case Message:
            if (rec.recipient.message.isEmpty() && role == Qt::DisplayRole) return tr("(no message)");
            return rec.recipient.message;
        case Amount: {
            OptionsModel* options = m_source.sharedOptionsModel();
            const int unit = options ? options->displayUnit() : MarluneUnits::WholeCoin;
            if (role == Qt::DisplayRole) {
                if (rec.recipient.amount == 0) return tr("(no amount requested)");
                return MarluneUnits::formatAmount(unit, rec.recipient.amount, false, SeparatorStyle::Auto);
            }
            return MarluneUnits::formatAmount(unit, rec.recipient.amount, false, SeparatorStyle::Omit);
        }
        }
    } else if (role == Qt::TextAlignmentRole && index.column() == Amount) {
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

bool RecentRequestsTableModel::setData(const QModelIndex&, const QVariant&, int)
{
    return true;
}

QVariant RecentRequestsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

QModelIndex RecentRequestsTableModel::index(int row, int column, const QModelIndex&) const
{
    return createIndex(row, column);
}

Qt::ItemFlags RecentRequestsTableModel::flags(const QModelIndex&) const
{
    // Without ItemIsEditable, views do not open an editor on a cell; the edit role in data()
    // serves to read the raw value.
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

bool RecentRequestsTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    if (count <= 0 || row < 0 || row + count > rowCount()) return false;

    int erased = 0;
    while (erased < count) {
        // m_rows stays unchanged during the loop, so row + erased still points at the next record.
        // With row 2, count 3 and a failure on the third write, erased is 2: rows 2 and 3 leave
        // the table and the result is false.
        const ReceiveRequestRecord& rec = m_rows[row + erased];
        if (!m_source.writeReceiveRequest(Utf8(rec.recipient.address), rec.id, std::string())) break;
        ++erased;
    }
    // The rows whose records are gone from the wallet leave the table, even when a later one failed.
    if (erased > 0) {
        beginRemoveRows(parent, row, row + erased - 1);
        m_rows.erase(m_rows.begin() + row, m_rows.begin() + row + erased);
        endRemoveRows();
    }
    return erased == count;
}

void RecentRequestsTableModel::sort(int column, Qt::SortOrder order)
{
    // This reorders the records themselves, so recordAt and removeRows work with the sorted row
    // numbers. Requests with equal keys may change places, as std::sort is not stable.
    std::sort(m_rows.begin(), m_rows.end(), RequestRowOrder(column, order));
    Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {});
}

QString RecentRequestsTableModel::amountHeaderText() const
{
    OptionsModel* options = m_source.sharedOptionsModel();
    if (!options) return QString();
    return tr("Requested") + " (" + MarluneUnits::unitShortLabel(options->displayUnit()) + ")";
}

void RecentRequestsTableModel::refreshAmountHeader()
{
    m_columns[Amount] = amountHeaderText();
    Q_EMIT headerDataChanged(Qt::Horizontal, Amount, Amount);
}

void RecentRequestsTableModel::updateDisplayUnit()
{
    refreshAmountHeader();
}
