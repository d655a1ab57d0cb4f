/*
 * Shows a partially signed transaction and lets the user sign, broadcast, copy or save it.
 * loadPartialTransaction must come first: it stores the transaction in m_transaction, on which the
 * button handlers work, and decides which buttons are usable. Loading and signing both end in
 * refreshView, which rebuilds the summary and derives a status from the PSBT analysis; the
 * handlers report their outcome through setStatus, where the last call wins.
 */
#include <qt/psbtoperationsdialog.h>

#include <interfaces/node.h>
#include <interfaces/wallet.h>
#include <key_io.h>
#include <mw/models/tx/Kernel.h>
#include <mw/models/tx/Transaction.h>
#include <node/psbt.h>
#include <node/transaction.h>
#include <qt/clientmodel.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/walletmodel.h>
#include <script/standard.h>
#include <streams.h>
#include <util/error.h>
#include <util/strencodings.h>
#include <version.h>

#include <ui_psbtoperationsdialog.h>

#include <QPushButton>
#include <QStringList>

namespace {

/** SIGHASH_ALL, the only hash type the dialog signs with. */
constexpr int SIGHASH_TYPE_ALL = 1;

// The result of DestinationFromScript is not needed: for a script without an address, dest keeps
// its CNoDestination start value, and the text is whatever DestinationToString makes of that.
QString AddressText(const CScript& script)
{
    CTxDestination dest = CNoDestination();
    DestinationFromScript(script, dest);
    return QString::fromStdString(DestinationToString(dest));
}

QString ErrorText(TransactionError error)
{
    return QString::fromStdString(TransactionErrorString(error).translated);
}

} // namespace

// The wallet and client models are kept as plain pointers and not deleted here, so they must
// outlive the dialog.
PSBTOperationsDialog::PSBTOperationsDialog(QWidget* parent, WalletModel* wallet_model, ClientModel* client_model)
    : QDialog(parent), m_ui(new Ui::PSBTOperationsDialog), m_wallet_model(wallet_model), m_client_model(client_model)
{
    m_ui->setupUi(this);
    setWindowTitle("PSBT Operations");

    connect(m_ui->signTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::signTransaction);
    connect(m_ui->broadcastTransactionButton, &QPushButton::clicked, this, &PSBTOperationsDialog::broadcastTransaction);
    connect(m_ui->copyToClipboardButton, &QPushButton::clicked, this, &PSBTOperationsDialog::copyToClipboard);
    connect(m_ui->saveButton, &QPushButton::clicked, this, &PSBTOperationsDialog::saveTransaction);
    connect(m_ui->closeButton, &QPushButton::clicked, this, &PSBTOperationsDialog::close);

    // There is nothing to sign or send until a transaction is loaded; loadPartialTransaction turns
    // these on as its state permits.
    m_ui->signTransactionButton->setEnabled(false);
    m_ui->broadcastTransactionButton->setEnabled(false);

    GUIUtil::addCloseKeyShortcut(this);
}

PSBTOperationsDialog::~PSBTOperationsDialog()
{
    delete m_ui;
}

// Takes the PSBT by value and moves it into the member. The fill without signing lets the wallet
// add what it knows about the inputs and reports whether the signatures are complete already.
void PSBTOperationsDialog::loadPartialTransaction(PartiallySignedTransaction psbt)
{
    m_transaction = std::move(psbt);

    bool complete = false;
    const TransactionError error = m_wallet_model->fillPsbt(
        SIGHASH_TYPE_ALL, /*sign=*/false, /*bip32derivs=*/true, m_transaction, complete);
    // Returns before the buttons and the summary are updated, so after a failed first load both
    // action buttons are still off and Close gets the focus.
    if (error != TransactionError::OK) {
        setStatus(tr("Failed to load transaction: %1").arg(ErrorText(error)), ERR);
        focusDefaultButton();
        return;
    }

    m_ui->broadcastTransactionButton->setEnabled(complete);
    // The count comes last because it runs another fillPsbt; a complete transaction or a wallet
    // without private keys skips it. After a load, Sign and Broadcast are thus not both enabled.
    m_ui->signTransactionButton->setEnabled(!complete && !m_wallet_model->privateKeysDisabled() &&
                                            signableInputCount() > 0);
    refreshView();
    focusDefaultButton();
}

void PSBTOperationsDialog::focusDefaultButton()
{
    // The next step the transaction allows (Space or Return presses it); Close when there is none.
    QPushButton* button = m_ui->closeButton;
    // Sign goes before Broadcast when both are enabled.
    if (m_ui->signTransactionButton->isEnabled()) {
        button = m_ui->signTransactionButton;
    } else if (m_ui->broadcastTransactionButton->isEnabled()) {
        button = m_ui->broadcastTransactionButton;
    }
    focusButton(button);
}

void PSBTOperationsDialog::focusButton(QPushButton* button)
{
    // Return presses the default button and Space the focused one, so both are set to keep the two
    // keys on the same action.
    button->setDefault(true);
    button->setFocus();
}

void PSBTOperationsDialog::signTransaction()
{
    // The keys of a locked wallet sign nothing: ask for the passphrase first, as the send page does.
    const WalletModel::UnlockScope scope(m_wallet_model->beginUnlockScope());
    // The scope object lives to the end of the method, so the signing below runs inside it. An
    // invalid scope leaves the transaction unchanged.
    if (!scope.isValid()) {
        setStatus(tr("Cannot sign inputs while wallet is locked."), WARN);
        return;
    }
    bool complete = false;
    int n_signed = 0;
    // Signs in place: new signatures land in m_transaction, so a later copy, save or broadcast
    // includes them.
    const TransactionError error = m_wallet_model->fillPsbt(
        SIGHASH_TYPE_ALL, /*sign=*/true, /*bip32derivs=*/true, m_transaction, complete, &n_signed);
    if (error != TransactionError::OK) {
        setStatus(tr("Failed to sign transaction: %1").arg(ErrorText(error)), ERR);
        return;
    }

    // Must run before the messages below. It sets a status of its own through
    // reportSignatureState, which would otherwise overwrite the result of this signing.
    refreshView();

    if (complete) {
        setStatus(tr("Signed transaction successfully. Transaction is ready to broadcast."), INFO);
        m_ui->broadcastTransactionButton->setEnabled(true);
        // Sign stays enabled, but the next step is the broadcast.
        focusButton(m_ui->broadcastTransactionButton);
    } else if (n_signed > 0) {
        // A normal outcome when several parties sign: the PSBT can now be copied or saved for the
        // next signer.
        setStatus(tr("Signed %1 inputs, but more signatures are still required.").arg(n_signed), INFO);
    } else {
        setStatus(tr("Could not sign any more inputs."), WARN);
    }
}

void PSBTOperationsDialog::broadcastTransaction()
{
    CMutableTransaction mtx;
    // Turns the PSBT into a plain network transaction in mtx. When signatures are missing this
    // fails and nothing is sent.
    if (!FinalizeAndExtractTx(m_transaction, mtx)) {
        setStatus(tr("Unknown error processing transaction."), ERR);
        return;
    }

    // mtx is moved from here on; the transaction id shown below is taken from tx.
    const CTransactionRef tx = MakeTransactionRef(std::move(mtx));
    std::string err_string;
    // Waiting is switched off so that the call does not hold up the window. OK means that the node
    // took the transaction, not that a block contains it.
    const TransactionError error = BroadcastTransaction(*m_client_model->nodeInterface().nodeContext(), tx, err_string,
                                                        BROADCAST_FEE_CEILING, /*relay=*/true, /*wait_callback=*/false);
    if (error == TransactionError::OK) {
        setStatus(tr("Transaction broadcast successfully! Transaction ID: %1")
                      .arg(QString::fromStdString(tx->GetHash().ToHexText())),
                  INFO);
    } else {
        setStatus(tr("Transaction broadcast failed: %1").arg(ErrorText(error)), ERR);
    }
}

// Gives the raw binary PSBT, which may contain zero bytes. The clipboard gets it as Base64 and the
// file gets the bytes unchanged.
std::string PSBTOperationsDialog::serializedTransaction() const
{
    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << m_transaction;
    return stream.str();
}

void PSBTOperationsDialog::copyToClipboard()
{
    GUIUtil::putOnClipboard(QString::fromStdString(Base64FromString(serializedTransaction())));
    setStatus(tr("PSBT copied to clipboard."), INFO);
}

void PSBTOperationsDialog::saveTransaction()
{
    // Taken before the file dialog opens, so what is written is the state at the click.
    const std::string bytes = serializedTransaction();

    // Builds a file name from address and amount pairs: two outputs give
    // "address-amount-address-amount.psbt". Peg-outs and MWEB outputs are not among these outputs
    // and do not appear in it.
    QStringList parts;
    for (const CTxOut& out : m_transaction.unsigned_tx->vout) {
        parts << AddressText(out.scriptPubKey)
              << MarluneUnits::formatAmount(walletDisplayUnit(), out.nValue, false, SeparatorStyle::Auto, false);
    }
    const QString suggested = parts.join("-") + ".psbt";

    const QString path = GUIUtil::askSaveFilePath(this, tr("Save Transaction Data"), suggested,
                                                  tr("Partially Signed Transaction (Binary) (*.psbt)"), nullptr);
    // An empty path means there is nowhere to write, so the method ends without changing the
    // status.
    if (path.isEmpty()) return;

    if (!GUIUtil::writeFileBytes(path, bytes)) {
        setStatus(tr("Failed to save the PSBT to %1.").arg(path), ERR);
        return;
    }
    setStatus(tr("PSBT saved to disk."), INFO);
}

// Replaces the previous message. A level other than INFO, WARN or ERR changes the text but keeps
// the last colour.
void PSBTOperationsDialog::setStatus(const QString& text, int level)
{
    m_ui->statusBar->setText(text);
    switch (level) {
    case INFO:
        m_ui->statusBar->setStyleSheet("QLabel { background-color : lightgreen }");
        break;
    case WARN:
        m_ui->statusBar->setStyleSheet("QLabel { background-color : orange }");
        break;
    case ERR:
        m_ui->statusBar->setStyleSheet("QLabel { background-color : red }");
        break;
    default:
        break;
    }
    m_ui->statusBar->show();
}

void PSBTOperationsDialog::refreshView()
{
    m_ui->transactionDescription->setText(summaryHtml(m_transaction));
    reportSignatureState(m_transaction);
}

// Used for the suggested file name, while the summary takes its unit from the client model's
// options. Both fall back to whole coins when there are no options.
int PSBTOperationsDialog::walletDisplayUnit() const
{
    const OptionsModel* options = m_wallet_model->sharedOptionsModel();
    return options ? options->displayUnit() : MarluneUnits::WholeCoin;
}

int PSBTOperationsDialog::clientDisplayUnit() const
{
    const OptionsModel* options = m_client_model->settingsModel();
    return options ? options->displayUnit() : MarluneUnits::WholeCoin;
}

QString PSBTOperationsDialog::summaryHtml(const PartiallySignedTransaction& psbt) const
{
    // The lines per output use the first unit of the list, whatever unit the user has chosen; the
    // chosen one appears in the total.
    const int coin_unit = MarluneUnits::unitList().first();
    const auto coin_text = [&](CAmount amount) {
        return MarluneUnits::formatAmountWithName(coin_unit, amount, false, SeparatorStyle::Auto);
    };

    QString text;
    // Sums the outputs and peg-outs, including any that pay back to this wallet, but not the fee
    // or the hidden MWEB amounts. Outputs of 2 and 3 with a peg-out of 1 give 6.
    CAmount total = 0;
    for (const CTxOut& out : psbt.unsigned_tx->vout) {
        total += out.nValue;
        text += tr(" * Sends %1 to %2").arg(coin_text(out.nValue), AddressText(out.scriptPubKey));
        text += "<br>";
    }

    // The extension-block part: peg-outs pay base-chain scripts in the clear;
    // MWEB outputs hide their amounts, so only their number can be shown.
    if (const mw::Transaction::CPtr& mweb = psbt.unsigned_tx->mweb_transaction) {
        // Peg-outs are stored in the kernels, not in the ordinary output list, so they need their
        // own loop to be shown and counted.
        for (const Kernel& kernel : mweb->GetKernels()) {
            for (const PegOutCoin& pegout : kernel.GetPegOuts()) {
                total += pegout.GetAmount();
                text += tr(" * Pegs out %1 to %2").arg(coin_text(pegout.GetAmount()), AddressText(pegout.GetScriptPubKey()));
                text += "<br>";
            }
        }
        const int mweb_outputs = static_cast<int>(mweb->GetOutputs().size());
        if (mweb_outputs > 0) {
            text += tr(" * Sends to %1 MWEB outputs (amount hidden)").arg(mweb_outputs);
            text += "<br>";
        }
    }

    const PSBTAnalysis analysis = AnalyzePSBT(psbt);
    text += " * ";
    // The fee is known only when the analysis could work it out. Without it the total is withheld
    // as well, though the lines above still list the outputs.
    if (!analysis.fee) {
        text += tr("Unable to calculate transaction fee or total transaction amount.");
    } else {
        text += tr("Pays transaction fee: ");
        text += coin_text(*analysis.fee);
        text += "<hr />";
        const int display_unit = clientDisplayUnit();
        text += QString("<b>%1</b>: <b>%2</b>")
                    .arg(tr("Total Amount"), MarluneUnits::formatAmountHtml(display_unit, total, false, SeparatorStyle::Auto));
        QStringList alternatives;
        for (const MarluneUnits::Unit unit : MarluneUnits::unitList()) {
            // The total is already shown in this unit, so just the remaining units go into the
            // "(=...)" line.
            if (unit == display_unit) continue;
            alternatives << MarluneUnits::formatAmountHtml(unit, total, false, SeparatorStyle::Auto);
        }
        text += QString("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
                    .arg(alternatives.join(" " + tr("or") + " "));
    }

    const size_t unsigned_inputs = UnsignedInputCount(psbt);
    if (unsigned_inputs > 0) {
        text += "<br><br>";
        text += tr("Transaction has %1 unsigned inputs.").arg(QString::number(unsigned_inputs));
    }
    return text;
}

// A dry run: with signing off, fillPsbt counts the inputs this wallet could sign without adding
// signatures. An error counts as 0, which keeps Sign disabled, and the check for a positive number
// guards the conversion to an unsigned type.
size_t PSBTOperationsDialog::signableInputCount()
{
    bool complete = false;
    int n_signed = 0;
    const TransactionError error = m_wallet_model->fillPsbt(
        SIGHASH_TYPE_ALL, /*sign=*/false, /*bip32derivs=*/false, m_transaction, complete, &n_signed);
    if (error != TransactionError::OK) return 0;
    return n_signed > 0 ? static_cast<size_t>(n_signed) : 0;
}

// Chooses the status from the next role the PSBT needs. The analysis reads the argument but
// signableInputCount reads m_transaction, so the argument must be that same transaction, as it is
// in refreshView.
void PSBTOperationsDialog::reportSignatureState(const PartiallySignedTransaction& psbt)
{
    const PSBTAnalysis analysis = AnalyzePSBT(psbt);
    const size_t signable = signableInputCount();

    switch (analysis.next) {
    case PSBTRole::UPDATER:
        setStatus(tr("Transaction is missing some information about inputs."), WARN);
        break;
    case PSBTRole::SIGNER: {
        QString text = tr("Transaction still needs signature(s).");
        int level = INFO;
        // Tested first because a wallet without private keys usually has no signable inputs
        // either, and the more exact reason should be shown.
        if (m_wallet_model->privateKeysDisabled()) {
            text += " " + tr("(But this wallet cannot sign transactions.)");
            level = WARN;
        } else if (signable == 0) {
            text += " " + tr("(But this wallet does not have the right keys.)");
            level = WARN;
        }
        setStatus(text, level);
        break;
    }
    // Both roles mean that no signature is missing. An input that still has to be finalized is no
    // obstacle, since broadcastTransaction finalizes before it sends.
    case PSBTRole::FINALIZER:
    case PSBTRole::EXTRACTOR:
        setStatus(tr("Transaction is fully signed and ready for broadcast."), INFO);
        break;
    default:
        setStatus(tr("Transaction status is unknown."), ERR);
        break;
    }
}
