/*
 * Edits one address book entry and tells the user why the model refused it. The caller attaches
 * the table model first, then loads a row or presets an address; accept calls commitEntry, which
 * inserts a new sending entry directly and sends changes to an existing one through the mapper.
 * Either way the model's answer ends in m_outcome, from which accept picks the message, and the
 * dialog stays open after a failure.
 */
#include <qt/editaddressdialog.h>

#include <qt/guiutil.h>

#include <ui_editaddressdialog.h>

#include <QDataWidgetMapper>
#include <QFontMetrics>
#include <QMessageBox>

namespace {

// A write that changed nothing counts as success, so that saving an entry with one field untouched
// is not reported as an error.
bool IsRefusal(AddressTableModel::EditOutcome outcome)
{
    return outcome != AddressTableModel::EditOk && outcome != AddressTableModel::EditUnchanged;
}

/**
 * The mapper writes one column after the other and ignores what each write
 * answers; this delegate keeps the first refusal the model left.
 */
class OutcomeKeepingDelegate : public GUIUtil::ItemDelegate
{
public:
    OutcomeKeepingDelegate(AddressTableModel::EditOutcome* outcome, QObject* parent)
        : GUIUtil::ItemDelegate(parent), m_outcome(outcome)
    {
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        GUIUtil::ItemDelegate::setModelData(editor, model, index);
        const auto* table = qobject_cast<const AddressTableModel*>(model);
        // Read after each write, since the next column's write can replace the model's answer. If
        // the label gave EditStoreFailed and the address then EditUnchanged, EditStoreFailed
        // stays.
        if (table && !IsRefusal(*m_outcome)) *m_outcome = table->lastEditOutcome();
    }

private:
    AddressTableModel::EditOutcome* const m_outcome;
};

} // namespace

EditAddressDialog::EditAddressDialog(AddressEditKind kind, QWidget* parent)
    : QDialog(parent), ui(new Ui::EditAddressDialog), m_mapper(nullptr), m_kind(kind)
{
    ui->setupUi(this);
    GUIUtil::prepareAddressInput(ui->addressEdit, this);
    // Room for a whole key-hash bech32 address in the fixed-pitch font.
    ui->addressEdit->setMinimumWidth(
        GUIUtil::measureTextWidth(QFontMetrics(ui->addressEdit->font()), QString(46, 'm')));

    switch (m_kind) {
    case AddSendEntry:
        setWindowTitle(tr("New sending address"));
        break;
    case ChangeReceiveEntry:
        setWindowTitle(tr("Edit receiving address"));
        ui->addressEdit->setEnabled(false);
        break;
    case ChangeSendEntry:
        setWindowTitle(tr("Edit sending address"));
        break;
    }

    m_mapper = new QDataWidgetMapper(this);
    // Nothing reaches the model until commitEntry submits, so cancelling leaves the table as it
    // was.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    auto* delegate = new OutcomeKeepingDelegate(&m_outcome, this);
    connect(delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &EditAddressDialog::reject);
    // Set before any mapping is added, because addMapping installs the current delegate as the
    // field's event filter.
    m_mapper->setItemDelegate(delegate);

    GUIUtil::addCloseKeyShortcut(this);
}

EditAddressDialog::~EditAddressDialog()
{
    delete ui;
}

void EditAddressDialog::attachTableModel(AddressTableModel* model)
{
    m_model = model;
    if (!model) return;
    // setModel clears existing mappings, so the fields are mapped after it.
    m_mapper->setModel(model);
    m_mapper->addMapping(ui->labelEdit, AddressTableModel::LabelColumn);
    m_mapper->addMapping(ui->addressEdit, AddressTableModel::AddressColumn);
}

void EditAddressDialog::loadRow(int row)
{
    // Fills both fields from the row through the mappings, so the model must be attached first.
    // The cursor then goes to the start to show the beginning of a long address.
    m_mapper->setCurrentIndex(row);
    ui->addressEdit->setCursorPosition(0);
}

void EditAddressDialog::presetAddress(const QString& address)
{
    m_address = address;
    ui->addressEdit->setText(address);
    ui->addressEdit->setCursorPosition(0);
}

bool EditAddressDialog::commitEntry()
{
    if (!m_model) return false;

    // The delegate never replaces a refusal, so without this reset one from an earlier attempt
    // would fail the next submission too.
    m_outcome = AddressTableModel::EditOk;
    switch (m_kind) {
    case AddSendEntry:
        m_address = m_model->insertAddressRow(AddressTableModel::SendTypeText, ui->labelEdit->text(),
                                              ui->addressEdit->text(), m_model->walletDefaultAddressType());
        m_outcome = m_model->lastEditOutcome();
        break;
    case ChangeReceiveEntry:
    case ChangeSendEntry:
        // A refused column write fails the submission even though the mapper reports success.
        if (!m_mapper->submit() || IsRefusal(m_outcome)) return false;
        m_address = ui->addressEdit->text();
        break;
    }
    // An insert that returned an empty address counts as failed, with the model's answer already
    // in m_outcome.
    return !m_address.isEmpty();
}

void EditAddressDialog::accept()
{
    if (!m_model) return;
    if (commitEntry()) {
        QDialog::accept();
        return;
    }

    const QString title = windowTitle();
    switch (m_outcome) {
    // Reached when the submission failed without a refusal from the model, or the address came out
    // empty; the dialog then stays open without a message.
    case AddressTableModel::EditOk:
    case AddressTableModel::EditUnchanged:
        break;
    case AddressTableModel::EditInvalidAddress:
        QMessageBox::warning(this, title,
                             tr("The entered address \"%1\" is not a valid Vorn address.").arg(ui->addressEdit->text()),
                             QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditDuplicateAddress:
        QMessageBox::warning(this, title, duplicateWarningText(), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditUnlockFailed:
        QMessageBox::critical(this, title, tr("Could not unlock wallet."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditKeyGenerationFailed:
        QMessageBox::critical(this, title, tr("New key generation failed."), QMessageBox::Ok, QMessageBox::Ok);
        break;
    case AddressTableModel::EditStoreFailed:
        QMessageBox::critical(this, title, tr("The wallet could not save the address book entry."), QMessageBox::Ok,
                              QMessageBox::Ok);
        break;
    }
}

QString EditAddressDialog::duplicateWarningText() const
{
    const QString address = ui->addressEdit->text();
    const QString label = m_model->labelOf(address);
    const QString purpose = m_model->purposeOf(address);
    // A receiving address typed into a sending dialog gets its own text; a duplicate of another
    // sending entry gets the general one.
    if (purpose == "receive" && (m_kind == AddSendEntry || m_kind == ChangeSendEntry)) {
        return tr("Address \"%1\" already exists as a receiving address with label \"%2\" and so cannot be added as a "
                  "sending address.")
            .arg(address, label);
    }
    // The two-argument form fills both places in one pass, so a label that contains "%1" is shown
    // as it is.
    return tr("The entered address \"%1\" is already in the address book with label \"%2\".").arg(address, label);
}
