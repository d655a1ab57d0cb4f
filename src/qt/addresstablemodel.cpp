/*
 * Keeps a wallet's address book as rows sorted by address text and serves them to Qt views. Edits
 * go to the wallet first: adding, deleting or changing an address leaves the rows alone, and they
 * follow when the wallet's notification reaches updateEntry. Only a label edit also writes the
 * cached row directly. The sort order must hold at all times, because updateEntry finds its row by
 * binary search. The editing methods share one outcome field, which tells the caller why an edit
 * was refused.
 */
#include <qt/addresstablemodel.h>

#include <interfaces/wallet.h>
#include <key_io.h>
#include <qt/guiutil.h>
#include <qt/wallettablesource.h>

#include <QFont>
#include <QtDebug>

#include <algorithm>
#include <memory>
#include <vector>

// Not translated, because these are keys and not captions: data() returns them under EntryKindRole
// and insertAddressRow compares its type argument with them.
const QString AddressTableModel::SendTypeText = "S";
const QString AddressTableModel::ReceiveTypeText = "R";

namespace {
// These must equal the numbers the wallet's change types arrive as, since updateEntry compares the
// status by value. Any other status matches no case and changes nothing.
constexpr int CHANGE_NEW = 0;
constexpr int CHANGE_UPDATED = 1;
constexpr int CHANGE_DELETED = 2;

// Rows are held by pointer: model indexes (persistent ones too) carry the row's address.
using RowPtr = std::unique_ptr<AddressTableRow>;
// Two comparators are needed because std::lower_bound passes the element first and the searched
// text second, while std::upper_bound passes them the other way round.
bool AddressLess(const RowPtr& a, const QString& b) { return a->address < b; }
bool AddressGreater(const QString& a, const RowPtr& b) { return a < b->address; }
} // namespace

// A known purpose wins over ownership, so "send" stays a sending entry even for an own address.
// Any other purpose text, for example "refund", gives NotShown: the row is still cached and
// counted, but it has neither kind text.
AddressTableRow::Kind rowKindFromPurpose(const std::string& purpose, bool is_mine)
{
    if (purpose == "send") return AddressTableRow::ForSending;
    if (purpose == "receive") return AddressTableRow::ForReceiving;
    if (purpose == "unknown" || purpose.empty()) {
        return is_mine ? AddressTableRow::ForReceiving : AddressTableRow::ForSending;
    }
    return AddressTableRow::NotShown;
}

/** The sorted cache of the address book. */
class AddressTablePriv
{
public:
    explicit AddressTablePriv(AddressTableModel* parent) : m_parent(parent) {}

    std::vector<RowPtr> rows;
    AddressTableModel* const m_parent;
    //! Only key-hash addresses are listed, also when they are added later.
    bool m_key_hash_only{false};

    // Sends no model signals, which is fine in the constructor, where no view can hold an index
    // yet. A later call would free rows that existing indexes still point to.
    void reloadFromWallet(interfaces::Wallet& wallet, bool key_hash_only)
    {
        m_key_hash_only = key_hash_only;
        rows.clear();
        for (const interfaces::WalletAddress& entry : wallet.listAddressBook()) {
            if (key_hash_only && !std::holds_alternative<PKHash>(entry.dest)) continue;
            // Any nonzero ownership value counts as the wallet's own here.
            rows.push_back(std::make_unique<AddressTableRow>(
                rowKindFromPurpose(entry.purpose, static_cast<unsigned int>(entry.ownership) != 0),
                QString::fromStdString(entry.label), QString::fromStdString(DestinationToString(entry.dest))));
        }
        // The wallet orders by destination bytes; the searches need address-text order.
        std::sort(rows.begin(), rows.end(),
                  [](const RowPtr& a, const RowPtr& b) { return a->address < b->address; });
    }

    // Applies one wallet notification to the rows and tells the views. Notifications that don't
    // fit the cache, such as a second "new" for the same address, are logged and dropped, so no
    // address gets two rows this way.
    void updateEntry(const QString& address, const QString& label, bool is_mine, const QString& purpose, int status)
    {
        // The two bounds enclose the rows with this address. With rows A, C, E, the text C gives 1
        // and 2, so it is present; B gives 1 and 1, so it is absent and 1 is where it must be
        // inserted.
        const auto lower = std::lower_bound(rows.begin(), rows.end(), address, AddressLess);
        const auto upper = std::upper_bound(rows.begin(), rows.end(), address, AddressGreater);
        const int lower_index = static_cast<int>(lower - rows.begin());
        const int upper_index = static_cast<int>(upper - rows.begin());
        const bool in_model = lower != upper;
        const AddressTableRow::Kind kind = rowKindFromPurpose(purpose.toStdString(), is_mine);

        switch (status) {
        case CHANGE_NEW:
            // Repeats the filter of reloadFromWallet, as otherwise a later addition would bring in
            // a kind of address that the initial load left out.
            if (m_key_hash_only && !std::holds_alternative<PKHash>(StringToDestination(address.toStdString()))) break;
            if (in_model) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_NEW, but entry is already in model";
                break;
            }
            // Qt requires the begin call before the container changes and the end call after it;
            // views and proxies adjust their persistent indexes between the two.
            m_parent->beginInsertRows(QModelIndex(), lower_index, lower_index);
            rows.insert(lower, std::make_unique<AddressTableRow>(kind, label, address));
            m_parent->endInsertRows();
            break;
        case CHANGE_UPDATED:
            if (!in_model) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_UPDATED, but entry is not in model";
                break;
            }
            (*lower)->kind = kind;
            (*lower)->label = label;
            // The address is the sort key and does not change here, so the row keeps its place and
            // only its contents are announced.
            m_parent->announceRowChanged(lower_index);
            break;
        case CHANGE_DELETED:
            if (!in_model) {
                qWarning() << "AddressTablePriv::updateEntry: Warning: Got CT_DELETED, but entry is not in model";
                break;
            }
            // Qt takes the last row inclusively while upper is one past the end, hence the minus
            // one: bounds 1 and 2 remove rows 1 to 1.
            m_parent->beginRemoveRows(QModelIndex(), lower_index, upper_index - 1);
            rows.erase(lower, upper);
            m_parent->endRemoveRows();
            break;
        }
    }

    // The pointer stays owned by rows and is valid until that row is erased; inserting other rows
    // does not move it. Null marks a row number out of range, which index() and removeRows() rely
    // on.
    AddressTableRow* at(int row)
    {
        if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
        return rows[row].get();
    }
};

AddressTableModel::AddressTableModel(WalletTableSource& source, QObject* parent, bool key_hash_only)
    : QAbstractTableModel(parent), m_source(source)
{
    m_columns << tr("Label") << tr("Address");
    m_priv = new AddressTablePriv(this);
    // Must come after m_source is set and m_priv exists, since wallet() goes through the source
    // and the rows live in the private object.
    m_priv->reloadFromWallet(wallet(), key_hash_only);
}

AddressTableModel::~AddressTableModel()
{
    delete m_priv;
}

interfaces::Wallet& AddressTableModel::wallet() const
{
    return m_source.walletInterface();
}

int AddressTableModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent means a cell, and cells of a table have no children.
    if (parent.isValid()) return 0;
    return static_cast<int>(m_priv->rows.size());
}

int AddressTableModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    return m_columns.size();
}

QVariant AddressTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    // index() stored the row's pointer in the model index, so no lookup by row number is needed.
    // Indexes must therefore come from this model; a proxy's index has to be mapped to the source
    // first.
    const auto* rec = static_cast<const AddressTableRow*>(index.internalPointer());

    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == LabelColumn) {
            // Only the display role gets the placeholder. An editor asks for the edit role and
            // receives the true empty label, so the placeholder can't be saved as a label by
            // accident.
            if (rec->label.isEmpty() && role == Qt::DisplayRole) return tr("(no label)");
            return rec->label;
        }
        if (index.column() == AddressColumn) return rec->address;
        return {};
    case Qt::FontRole:
        if (index.column() == AddressColumn) return GUIUtil::monospaceFont();
        return QFont();
    case EntryKindRole:
        switch (rec->kind) {
        case AddressTableRow::ForSending:
            return SendTypeText;
        case AddressTableRow::ForReceiving:
            return ReceiveTypeText;
        case AddressTableRow::NotShown:
            return {};
        }
        return {};
    }
    return {};
}

// Returns true only when the edit was accepted. On false, the outcome field separates an unchanged
// value from an invalid address, a duplicate or a refused write.
bool AddressTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid()) return false;
    AddressTableRow* rec = static_cast<AddressTableRow*>(index.internalPointer());
    const std::string purpose = rec->kind == AddressTableRow::ForSending ? "send" : "receive";
    m_edit_outcome = EditOk;

    if (role != Qt::EditRole) return false;

    const CTxDestination current = StringToDestination(rec->address.toStdString());
    if (index.column() == LabelColumn) {
        if (rec->label == value.toString()) {
            m_edit_outcome = EditUnchanged;
            return false;
        }
        if (!wallet().storeAddressBookEntry(current, value.toString().toStdString(), purpose)) {
            m_edit_outcome = EditStoreFailed;
            return false;
        }
        // At once, not with the queued notification: an address edit right after takes the label along.
        rec->label = value.toString();
        return true;
    }
    if (index.column() == AddressColumn) {
        const CTxDestination wanted = StringToDestination(value.toString().toStdString());
        if (!IsValidDestination(wanted)) {
            m_edit_outcome = EditInvalidAddress;
            return false;
        }
        // Compares decoded destinations rather than texts, so another spelling of the same address
        // counts as unchanged and not as a duplicate of itself.
        if (wanted == current) {
            m_edit_outcome = EditUnchanged;
            return false;
        }
        if (wallet().findAddressBookEntry(wanted, nullptr, nullptr, nullptr)) {
            m_edit_outcome = EditDuplicateAddress;
            return false;
        }
        // The cached address is deliberately left as it is: overwriting it in place could break
        // the sort order. The wallet's notifications remove the old row and insert the new one at
        // its sorted position.
        if (rec->kind == AddressTableRow::ForSending) {
            // The new entry first: a refused write leaves the old entry and its label in place.
            if (!wallet().storeAddressBookEntry(wanted, rec->label.toStdString(), purpose) ||
                !wallet().eraseAddressBookEntry(current)) {
                m_edit_outcome = EditStoreFailed;
                return false;
            }
        }
        return true;
    }
    return false;
}

QVariant AddressTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size()) {
        return m_columns[section];
    }
    return {};
}

Qt::ItemFlags AddressTableModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    const auto* rec = static_cast<const AddressTableRow*>(index.internalPointer());
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // A sending entry can be edited in both columns. A receiving address belongs to the wallet's
    // keys, so only its label can change, and a NotShown row is read-only.
    if (rec->kind == AddressTableRow::ForSending ||
        (rec->kind == AddressTableRow::ForReceiving && index.column() == LabelColumn)) {
        result |= Qt::ItemIsEditable;
    }
    return result;
}

QModelIndex AddressTableModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid()) return {};
    AddressTableRow* rec = m_priv->at(row);
    if (!rec || column < 0 || column >= m_columns.size()) return {};
    // The row pointer travels in the index, and data(), setData() and flags() cast it back without
    // checking its type.
    return createIndex(row, column, rec);
}

void AddressTableModel::updateEntry(const QString& address, const QString& label, bool isMine, const QString& purpose,
                                    int status)
{
    m_priv->updateEntry(address, label, isMine, purpose, status);
}

// Writes to the wallet only; the new row appears once the notification arrives, so a caller that
// wants to select it has to wait for the insertion.
QString AddressTableModel::insertAddressRow(const QString& type, const QString& label, const QString& address,
                                            OutputType address_type)
{
    m_edit_outcome = EditOk;

    if (type == SendTypeText) {
        if (!m_source.addressTextIsValid(address)) {
            m_edit_outcome = EditInvalidAddress;
            return QString();
        }
        const CTxDestination dest = StringToDestination(address.toStdString());
        if (wallet().findAddressBookEntry(dest, nullptr, nullptr, nullptr)) {
            m_edit_outcome = EditDuplicateAddress;
            return QString();
        }
        if (!wallet().storeAddressBookEntry(dest, label.toStdString(), "send")) {
            m_edit_outcome = EditStoreFailed;
            return QString();
        }
        return address;
    }
    if (type == ReceiveTypeText) {
        CTxDestination dest;
        // The first try runs without asking for an unlock. If it fails for whatever reason, one
        // more try runs inside runUnlocked, and the two flags tell a failed unlock from a request
        // that failed although the wallet was unlocked.
        if (!wallet().requestNewDestination(address_type, label.toStdString(), dest)) {
            bool generated = false;
            const bool unlocked = m_source.runUnlocked(
                [&] { generated = wallet().requestNewDestination(address_type, label.toStdString(), dest); });
            if (!unlocked) {
                m_edit_outcome = EditUnlockFailed;
                return QString();
            }
            if (!generated) {
                m_edit_outcome = EditKeyGenerationFailed;
                return QString();
            }
        }
        return QString::fromStdString(DestinationToString(dest));
    }
    return QString();
}

// Deletes a single row per call and refuses receiving addresses. The row stays cached until the
// wallet reports the deletion, which is why no beginRemoveRows appears here; updateEntry makes
// that call.
bool AddressTableModel::removeRows(int row, int count, const QModelIndex& parent)
{
    Q_UNUSED(parent);
    const AddressTableRow* rec = m_priv->at(row);
    if (count != 1 || !rec || rec->kind == AddressTableRow::ForReceiving) return false;
    if (!wallet().eraseAddressBookEntry(StringToDestination(rec->address.toStdString()))) {
        m_edit_outcome = EditStoreFailed;
        return false;
    }
    return true;
}

bool AddressTableModel::addressBookData(const QString& address, QString* label, QString* purpose) const
{
    std::string label_text;
    std::string purpose_text;
    // Passes null for each value the caller didn't ask for. The caller's strings are written only
    // after a hit, so they keep their contents when the address has no entry.
    if (!wallet().findAddressBookEntry(StringToDestination(address.toStdString()), label ? &label_text : nullptr,
                                       nullptr, purpose ? &purpose_text : nullptr)) {
        return false;
    }
    if (label) *label = QString::fromStdString(label_text);
    if (purpose) *purpose = QString::fromStdString(purpose_text);
    return true;
}

// Asks the wallet and not the rows, so it also finds entries that the key-hash filter keeps out of
// the table.
QString AddressTableModel::labelOf(const QString& address) const
{
    QString label;
    if (!addressBookData(address, &label, nullptr)) return QString();
    return label;
}

QString AddressTableModel::purposeOf(const QString& address) const
{
    QString purpose;
    if (!addressBookData(address, nullptr, &purpose)) return QString();
    return purpose;
}

int AddressTableModel::rowOfAddress(const QString& address) const
{
    // The search must start at row 0, because match() without the wrap flag looks only from the
    // start row onwards. In an empty table the start index is invalid and the result is -1.
    const QModelIndexList hits = match(index(0, AddressColumn), Qt::EditRole, address, 1, Qt::MatchExactly);
    return hits.isEmpty() ? -1 : hits.first().row();
}

OutputType AddressTableModel::walletDefaultAddressType() const
{
    return wallet().defaultOutputType();
}

void AddressTableModel::announceRowChanged(int row)
{
    Q_EMIT dataChanged(index(row, 0), index(row, columnCount() - 1));
}
