// The address book of one wallet as a Qt table model: sending entries and
// receiving addresses with their labels, kept sorted by address text.
#ifndef VORN_QT_ADDRESSTABLEMODEL_H
#define VORN_QT_ADDRESSTABLEMODEL_H

#include <outputtype.h>

#include <QAbstractTableModel>
#include <QStringList>

#include <string>

class AddressTablePriv;
class WalletTableSource;

namespace interfaces {
class Wallet;
}

/** One cached address-book entry. */
struct AddressTableRow {
    enum Kind {
        ForSending = 0,
        ForReceiving = 1,
        NotShown = 2,
    };

    Kind kind;
    QString label;
    QString address;

    AddressTableRow() : kind(ForSending) {}
    AddressTableRow(Kind kind_in, const QString& label_in, const QString& address_in)
        : kind(kind_in), label(label_in), address(address_in)
    {
    }
};

/** The row kind of an address-book purpose; "unknown" and empty purposes go by ownership. */
AddressTableRow::Kind rowKindFromPurpose(const std::string& purpose, bool is_mine);

class AddressTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    /** The address book of the source's wallet; the parent (the wallet model) owns it. */
    AddressTableModel(WalletTableSource& source, QObject* parent, bool key_hash_only = false);
    ~AddressTableModel() override;

    enum ColumnIndex {
        LabelColumn = 0,
        AddressColumn = 1,
    };

    enum RoleIndex {
        EntryKindRole = Qt::UserRole,
    };

    enum EditOutcome {
        EditOk = 0,
        EditUnchanged = 1,
        EditInvalidAddress = 2,
        EditDuplicateAddress = 3,
        EditUnlockFailed = 4,
        EditKeyGenerationFailed = 5,
        //! The wallet refused to write or erase the address-book entry.
        EditStoreFailed = 6,
    };

    static const QString SendTypeText;
    static const QString ReceiveTypeText;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    /** The new entry's address text; a null string on failure (see lastEditOutcome). */
    QString insertAddressRow(const QString& type, const QString& label, const QString& address, OutputType address_type);

    /** From the wallet's address book; a null string when the address has no entry. */
    QString labelOf(const QString& address) const;
    QString purposeOf(const QString& address) const;

    /** The first row whose address is exactly the text, or -1. */
    int rowOfAddress(const QString& address) const;

    OutputType walletDefaultAddressType() const;

    EditOutcome lastEditOutcome() const { return m_edit_outcome; }

    void announceRowChanged(int row);

public Q_SLOTS:
    /** An address-book notification of the wallet; status is a wallet change type (new, updated, deleted). */
    void updateEntry(const QString& address, const QString& label, bool isMine, const QString& purpose, int status);

private:
    bool addressBookData(const QString& address, QString* label, QString* purpose) const;
    interfaces::Wallet& wallet() const;

    WalletTableSource& m_source;
    AddressTablePriv* m_priv;
    QStringList m_columns;
    EditOutcome m_edit_outcome{EditOk};

    friend class AddressTablePriv;
};

#endif // VORN_QT_ADDRESSTABLEMODEL_H
