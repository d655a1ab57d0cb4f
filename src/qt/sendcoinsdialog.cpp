/*
 * Runs the send page: collects recipients, coin choices and fee settings, and turns them into a
 * sent transaction or an unsigned proposal. Many handlers return early until attachWalletModel has
 * supplied a wallet with options. coinControlUpdateLabels copies the widgets into the shared
 * m_coin_selection through fillCoinSelection and follows most edits. A send goes through
 * composeConfirmation, which readies m_current_transaction, then the confirmation box, then
 * commitSend or produceUnsignedProposal; accept then empties the page. m_accepting_recipients is
 * off from readying until the send ends, so no recipient is pasted in between.
 */
#include <qt/sendcoinsdialog.h>
#include <ui_sendcoinsdialog.h>

#include <chainparams.h>
#include <interfaces/node.h>
#include <key_io.h>
#include <psbt.h>
#include <qt/addresstablemodel.h>
#include <qt/amountfield.h>
#include <qt/clientmodel.h>
#include <qt/coincontroldialog.h>
#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/platformstyle.h>
#include <qt/sendcoinsentry.h>
#include <qt/sendconfirmationdialog.h>
#include <script/interpreter.h>
#include <streams.h>
#include <util/fees.h>
#include <util/strencodings.h>
#include <version.h>
#include <wallet/coincontrol.h>

#include <QAction>
#include <QButtonGroup>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScrollBar>
#include <QSettings>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Confirmation targets in blocks. The position in this array is also the row in
// confTargetSelector, and indexForTarget relies on the ascending order.
constexpr std::array<int, 9> CONF_TARGET_CHOICES{2, 4, 6, 12, 24, 48, 144, 504, 1008};

constexpr unsigned int STYLE_WARNING = CNodeUISignals::MSG_WARNING;
constexpr unsigned int STYLE_ERROR = CNodeUISignals::MSG_ERROR;
constexpr unsigned int STYLE_INFORMATION = 0;

const QString ESTIMATE_SIGN = QString(QChar(0x2248));

/** A figure label's text without the estimate sign, thin spaces and (optionally) the unit after the first blank. */
QString figureText(const QLabel* label, bool drop_unit)
{
    QString text = label->text();
    // The cut is made at the first ordinary blank, which a thin space does not match: "≈1 234.5
    // unit" with a thin space after the 1 ends up as 1234.5. Without a blank indexOf is -1, for
    // which left returns the whole text.
    if (drop_unit) text = text.left(text.indexOf(QLatin1Char(' ')));
    text.remove(ESTIMATE_SIGN);
    text.remove(QChar(0x2009));
    return text.trimmed();
}

} // namespace

SendCoinsDialog::SendCoinsDialog(const PlatformStyle* platform_style, QWidget* parent)
    : QDialog(parent), ui(new Ui::SendCoinsDialog), m_coin_selection(std::make_unique<wallet::CoinSelectionControl>()),
      m_platform_style(platform_style)
{
    // setupUi also connects slots named after a widget and its signal, such as
    // on_sendButton_clicked. The send button and the two buttons that open and close the fee
    // section have no connect call here, so renaming a widget or its slot cuts the link.
    ui->setupUi(this);

    if (m_platform_style->showsButtonImages()) {
        ui->addButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/add"));
        ui->clearButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/remove"));
        ui->sendButton->setIcon(m_platform_style->tintedIconFromFile(":/icons/send"));
    } else {
        ui->addButton->setIcon(QIcon());
        ui->clearButton->setIcon(QIcon());
        ui->sendButton->setIcon(QIcon());
    }

    GUIUtil::prepareAddressInput(ui->lineEditCoinControlChange, this);

    // Runs before a wallet model exists; attachWalletModel passes the model on to this entry
    // later.
    addEntry();

    connect(ui->addButton, &QPushButton::clicked, this, &SendCoinsDialog::addEntry);
    connect(ui->clearButton, &QPushButton::clicked, this, &SendCoinsDialog::clear);

    // Coin control panel
    connect(ui->pushButtonCoinControl, &QPushButton::clicked, this, &SendCoinsDialog::coinControlButtonClicked);
    // stateChanged also fires when code changes the box, so the unchecking in clear() drops the
    // custom change address through coinControlChangeChecked.
    connect(ui->checkBoxCoinControlChange, &QCheckBox::stateChanged, this, &SendCoinsDialog::coinControlChangeChecked);
    // textEdited reports typing but not setText, so clearing the field from code does not run the
    // address check again.
    connect(ui->lineEditCoinControlChange, &QLineEdit::textEdited, this, &SendCoinsDialog::coinControlChangeEdited);
    const auto add_copy = [this](const QString& caption, QLabel* label, void (SendCoinsDialog::*slot)()) {
        QAction* action = new QAction(caption, this);
        connect(action, &QAction::triggered, this, slot);
        label->addAction(action);
    };
    add_copy(tr("Copy quantity"), ui->labelCoinControlQuantity, &SendCoinsDialog::coinControlClipboardQuantity);
    add_copy(tr("Copy amount"), ui->labelCoinControlAmount, &SendCoinsDialog::coinControlClipboardAmount);
    add_copy(tr("Copy fee"), ui->labelCoinControlFee, &SendCoinsDialog::coinControlClipboardFee);
    add_copy(tr("Copy after fee"), ui->labelCoinControlAfterFee, &SendCoinsDialog::coinControlClipboardAfterFee);
    add_copy(tr("Copy bytes"), ui->labelCoinControlBytes, &SendCoinsDialog::coinControlClipboardBytes);
    add_copy(tr("Copy dust"), ui->labelCoinControlLowOutput, &SendCoinsDialog::coinControlClipboardLowOutput);
    add_copy(tr("Copy change"), ui->labelCoinControlChange, &SendCoinsDialog::coinControlClipboardChange);

    // clicked is not emitted by setChecked, so each of the two peg handlers can uncheck the other
    // button without running that button's handler.
    connect(ui->pushButtonMWEBPegIn, &QPushButton::clicked, this, &SendCoinsDialog::mwebPegInButtonClicked);
    connect(ui->pushButtonMWEBPegOut, &QPushButton::clicked, this, &SendCoinsDialog::mwebPegOutButtonClicked);

    // Fee section, from the stored settings
    QSettings settings;
    if (!settings.contains("fFeeSectionMinimized")) settings.setValue("fFeeSectionMinimized", true);
    // Settings with a positive custom fee but no stored choice count as custom. This test has to
    // come before the default of 0 is written below, which would hide the missing key.
    if (!settings.contains("nFeeRadio") && settings.contains("nTransactionFee") &&
        settings.value("nTransactionFee").toLongLong() > 0) {
        settings.setValue("nFeeRadio", 1);
    }
    if (!settings.contains("nFeeRadio")) settings.setValue("nFeeRadio", 0);
    if (!settings.contains("nSmartFeeSliderPosition")) settings.setValue("nSmartFeeSliderPosition", 0);
    if (!settings.contains("nTransactionFee")) settings.setValue("nTransactionFee", qint64{0});
    ui->groupFee->setId(ui->radioSmartFee, 0);
    ui->groupFee->setId(ui->radioCustomFee, 1);
    // Clamped because button() returns null for an unknown id, and an unexpected stored number
    // would then lead to a call on null.
    ui->groupFee->button(std::clamp(settings.value("nFeeRadio").toInt(), 0, 1))->setChecked(true);
    ui->customFee->allowEmpty(false);
    ui->customFee->setAmountValue(settings.value("nTransactionFee").toLongLong());
    collapseFeeSection(settings.value("fFeeSectionMinimized").toBool());
}

SendCoinsDialog::~SendCoinsDialog()
{
    // Reads the widgets, so it has to run before ui is deleted.
    saveFeeSettings();
    delete ui;
}

void SendCoinsDialog::saveFeeSettings()
{
    QSettings settings;
    settings.setValue("fFeeSectionMinimized", m_fee_section_collapsed);
    settings.setValue("nFeeRadio", ui->groupFee->checkedId());
    // Stored as a number of blocks, not as a row, so the setting keeps its meaning if the list of
    // choices changes.
    settings.setValue("nConfTarget", targetAtIndex(ui->confTargetSelector->currentIndex()));
    settings.setValue("nTransactionFee", qint64{ui->customFee->amountValue()});
}

bool SendCoinsDialog::hasOptions() const
{
    return m_wallet_model && m_wallet_model->sharedOptionsModel();
}

int SendCoinsDialog::displayUnit() const
{
    return hasOptions() ? m_wallet_model->sharedOptionsModel()->displayUnit() : MarluneUnits::WholeCoin;
}

void SendCoinsDialog::attachClientModel(ClientModel* client_model)
{
    m_client_model = client_model;
    if (m_client_model) {
        connect(m_client_model, &ClientModel::numBlocksChanged, this, &SendCoinsDialog::updateNumberOfBlocks);
    }
}

void SendCoinsDialog::attachWalletModel(WalletModel* model)
{
    m_wallet_model = model;
    // Without options nothing below is connected or filled in; the model is stored all the same.
    if (!hasOptions()) return;
    OptionsModel* options = m_wallet_model->sharedOptionsModel();

    // Entries made before this call hold the earlier model, which is null for the one from the
    // constructor.
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            entry->attachWalletModel(model);
        }
    }

    setBalance(m_wallet_model->currentBalances());
    connect(m_wallet_model, &WalletModel::balanceChanged, this, &SendCoinsDialog::setBalance);
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::updateDisplayUnit);
    updateDisplayUnit();

    // Coin control
    connect(options, &OptionsModel::displayUnitChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(options, &OptionsModel::coinControlFeaturesChanged, this, &SendCoinsDialog::coinControlFeatureChanged);
    ui->frameCoinControl->setVisible(options->coinControlFeatures());
    coinControlUpdateLabels();

    // MWEB
    connect(options, &OptionsModel::mwebFeaturesChanged, this, &SendCoinsDialog::mwebFeatureChanged);
    ui->frameMWEBFeatures->setVisible(options->mwebFeatures());
    updatePegInButton();
    ui->pushButtonMWEBPegOut->setEnabled(true);

    // Fee section
    const int64_t spacing = Params().GetConsensus().nTargetSpacing;
    // The rows are added before the selector's signals are connected, because the first row added
    // sets the current index and would start the fee handlers early.
    for (const int n : CONF_TARGET_CHOICES) {
        ui->confTargetSelector->addItem(tr("%1 (%2 blocks)").arg(GUIUtil::roughDurationText(n * spacing)).arg(n));
    }
    connect(ui->confTargetSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SendCoinsDialog::updateSmartFeeLabel);
    connect(ui->confTargetSelector, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SendCoinsDialog::coinControlUpdateLabels);
    // buttonClicked reports user clicks; the setChecked in the constructor does not raise it,
    // hence the explicit updateFeeSectionControls below.
    connect(ui->groupFee, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &SendCoinsDialog::updateFeeSectionControls);
    connect(ui->groupFee, qOverload<QAbstractButton*>(&QButtonGroup::buttonClicked), this,
            &SendCoinsDialog::coinControlUpdateLabels);
    connect(ui->customFee, &MarluneAmountField::valueChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    // The fee required for 1000 bytes is the lowest allowed rate per kB. It serves as minimum and
    // step of the custom fee, and a lower stored value is raised to it.
    const CAmount required = m_wallet_model->requiredFee(1000);
    ui->customFee->setMinimumAmount(required);
    if (ui->customFee->amountValue() < required) ui->customFee->setAmountValue(required);
    ui->customFee->setStepAmount(required);
    updateFeeSectionControls();
    updateSmartFeeLabel();

    if (m_wallet_model->privateKeysDisabled()) {
        ui->sendButton->setText(tr("Cr&eate Unsigned"));
        ui->sendButton->setToolTip(tr("Creates a Partially Signed Vorn Transaction (PSBT) for use with e.g. an "
                                      "offline %1 wallet, or a PSBT-compatible hardware wallet.")
                                       .arg("Vorn Core"));
    }

    // The initial confirmation target, migrating the older slider setting.
    QSettings settings;
    const int slider = settings.value("nSmartFeeSliderPosition").toInt();
    // An old slider position stands for a target of 25 minus that position: 10 gives 15 blocks,
    // which indexForTarget turns into the row for 24. Removing the key keeps the conversion from
    // running again over a later choice; the 0 that the constructor writes means there is nothing
    // to convert.
    if (slider != 0) {
        settings.setValue("nConfTarget", 25 - slider);
        settings.remove("nSmartFeeSliderPosition");
    }
    const int stored_target = settings.value("nConfTarget").toInt();
    // toInt gives 0 for a missing setting, which selects the wallet's default target.
    const int target =
        stored_target == 0 ? static_cast<int>(m_wallet_model->defaultConfirmationTarget()) : stored_target;
    // If the row changes, the connected signals refresh the fee label and the coin control
    // figures; if it stays at row 0, updateSmartFeeLabel above has already covered it.
    ui->confTargetSelector->setCurrentIndex(indexForTarget(target));
}

// --- Recipient list --------------------------------------------------------------

SendCoinsEntry* SendCoinsDialog::addEntry()
{
    // A peg-out pays exactly one recipient.
    if (ui->pushButtonMWEBPegOut->isChecked()) return nullptr;

    SendCoinsEntry* entry = new SendCoinsEntry(m_platform_style, this);
    entry->attachWalletModel(m_wallet_model);
    ui->entries->addWidget(entry);
    connect(entry, &SendCoinsEntry::removeEntry, this, &SendCoinsDialog::removeEntry);
    connect(entry, &SendCoinsEntry::useAvailableBalance, this, &SendCoinsDialog::useAvailableBalance);
    connect(entry, &SendCoinsEntry::payAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);
    connect(entry, &SendCoinsEntry::subtractFeeFromAmountChanged, this, &SendCoinsDialog::coinControlUpdateLabels);

    entry->clear();
    entry->focusAddress();

    // The list always shows one whole entry; more of them scroll, up and down only.
    if (SendCoinsEntry* first = firstEntry()) {
        const int frame = 2 * ui->scrollArea->frameWidth();
        ui->scrollArea->setMinimumSize(first->minimumSizeHint().width() + frame +
                                           ui->scrollArea->verticalScrollBar()->sizeHint().width(),
                                       first->sizeHint().height() + frame);
    }

    // Bring the new entry into view.
    ui->scrollAreaWidgetContents->resize(ui->scrollAreaWidgetContents->sizeHint());
    // Lets the pending layout work run first; before that the scroll bar's maximum could still be
    // that of the list without the new entry. Other queued events run here too, so handlers can be
    // entered from within this call.
    qApp->processEvents();
    if (QScrollBar* bar = ui->scrollArea->verticalScrollBar()) bar->setValue(bar->maximum());

    updateTabsAndLabels();
    return entry;
}

void SendCoinsDialog::removeEntry(SendCoinsEntry* entry)
{
    // Taken before hide(), since firstEntry skips hidden entries and would then name the next one.
    const bool was_first = entry == firstEntry();
    entry->hide();
    if (was_first) {
        // The pegs are tied to the first entry and end with it. Peg-out has to be off before
        // addEntry, which returns null while it is checked and would leave the list empty.
        ui->pushButtonMWEBPegIn->setChecked(false);
        ui->pushButtonMWEBPegOut->setChecked(false);
    }
    // The list never becomes empty.
    if (visibleEntryCount() == 0) addEntry();
    // The entry is the sender of the signal being handled, so its deletion waits for the event
    // loop.
    entry->deleteLater();
    updateTabsAndLabels();
}

void SendCoinsDialog::clear()
{
    m_current_transaction.reset();
    m_coin_selection->UnSelectAll();
    ui->checkBoxCoinControlChange->setChecked(false);
    ui->lineEditCoinControlChange->clear();
    coinControlUpdateLabels();
    // Both pegs go off before the list is refilled, as addEntry makes no entry while peg-out is
    // checked.
    ui->pushButtonMWEBPegIn->setChecked(false);
    ui->pushButtonMWEBPegOut->setChecked(false);
    // takeAt hands over the layout item but does not delete the widget in it, so each is released
    // separately, the widget once the event loop runs again.
    while (QLayoutItem* item = ui->entries->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    addEntry();
    updateTabsAndLabels();
}

// Escape calls reject, and QDialog's own version would hide the dialog, which serves as a page;
// here the page is emptied and stays.
void SendCoinsDialog::reject()
{
    clear();
}

// Runs after a completed send; like reject it empties the page without closing it.
void SendCoinsDialog::accept()
{
    clear();
}

void SendCoinsDialog::updateTabsAndLabels()
{
    chainTabOrder(nullptr);
    coinControlUpdateLabels();
}

// Links the entries one after another, each starting from what the one before returned, then the
// three buttons; the returned widget lets a caller continue the chain.
QWidget* SendCoinsDialog::chainTabOrder(QWidget* prev)
{
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            prev = entry->chainTabOrder(prev);
        }
    }
    QWidget::setTabOrder(prev, ui->sendButton);
    QWidget::setTabOrder(ui->sendButton, ui->clearButton);
    QWidget::setTabOrder(ui->clearButton, ui->addButton);
    return ui->addButton;
}

// The order that focusNextPrevChild walks, rebuilt at each call so that it follows entries being
// added and removed.
std::vector<QWidget*> SendCoinsDialog::tabStops() const
{
    std::vector<QWidget*> stops{ui->pushButtonCoinControl, ui->checkBoxCoinControlChange, ui->lineEditCoinControlChange,
                                ui->pushButtonMWEBPegIn, ui->pushButtonMWEBPegOut};
    for (int i = 0; i < ui->entries->count(); ++i) {
        if (auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget())) {
            for (QWidget* stop : entry->tabStops()) stops.push_back(stop);
        }
    }
    // The casts give the braces one common type, which a range-based for over them needs.
    for (QWidget* stop : {static_cast<QWidget*>(ui->buttonChooseFee), static_cast<QWidget*>(ui->buttonMinimizeFee),
                          static_cast<QWidget*>(ui->radioSmartFee), static_cast<QWidget*>(ui->confTargetSelector),
                          static_cast<QWidget*>(ui->radioCustomFee)}) {
        stops.push_back(stop);
    }
    for (QWidget* stop : ui->customFee->tabStops()) stops.push_back(stop);
    stops.push_back(ui->sendButton);
    stops.push_back(ui->clearButton);
    stops.push_back(ui->addButton);
    return stops;
}

bool SendCoinsDialog::focusNextPrevChild(bool next)
{
    return GUIUtil::focusNextInOrder(tabStops(), next) || QDialog::focusNextPrevChild(next);
}

int SendCoinsDialog::visibleEntryCount() const
{
    int count = 0;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        // isHidden tells an entry hidden on purpose from one that is merely covered along with the
        // page; isVisible would be false for both, and the count would drop to 0 while another
        // page is shown.
        if (entry && !entry->isHidden()) ++count;
    }
    return count;
}

SendCoinsEntry* SendCoinsDialog::firstEntry() const
{
    // An entry being removed is hidden at once but leaves the layout only when it is deleted.
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (entry && !entry->isHidden()) return entry;
    }
    return nullptr;
}

SendCoinsEntry* SendCoinsDialog::entryToFill()
{
    // A request ends a peg-out, whose entry can take no address.
    if (ui->pushButtonMWEBPegOut->isChecked()) {
        // setChecked does not run the clicked handler, so the entry's peg-out mark is taken off
        // here by hand.
        ui->pushButtonMWEBPegOut->setChecked(false);
        if (SendCoinsEntry* first = firstEntry()) first->markPegOut(false);
    }
    SendCoinsEntry* first = firstEntry();
    // A lone untouched entry is reused, so that filling a fresh page does not leave a blank
    // recipient behind.
    if (first && visibleEntryCount() == 1 && first->isUnused()) return first;
    return addEntry();
}

void SendCoinsDialog::prefillAddress(const QString& address)
{
    if (SendCoinsEntry* entry = entryToFill()) entry->prefillAddress(address);
}

void SendCoinsDialog::pasteRecipient(const SendCoinsRecipient& recipient)
{
    // composeConfirmation clears this flag while a send is readied and confirmed; a recipient
    // arriving then is dropped.
    if (!m_accepting_recipients) return;
    if (SendCoinsEntry* entry = entryToFill()) entry->loadRecipient(recipient);
    updateTabsAndLabels();
}

bool SendCoinsDialog::acceptPaymentRequest(const SendCoinsRecipient& recipient)
{
    pasteRecipient(recipient);
    return true;
}

void SendCoinsDialog::setBalance(const interfaces::WalletBalances& balances)
{
    if (!hasOptions()) return;
    CAmount amount = balances.trusted;
    // A wallet without private keys cannot spend by itself, so its trusted watch-only balance is
    // the figure to show.
    if (m_wallet_model->privateKeysDisabled()) {
        amount = balances.watch_trusted;
        ui->labelBalanceName->setText(tr("Watch-only balance:"));
    }
    ui->labelBalance->setText(MarluneUnits::formatAmountWithName(displayUnit(), amount, false, SeparatorStyle::Auto));
}

void SendCoinsDialog::updateDisplayUnit()
{
    if (!hasOptions()) return;
    setBalance(m_wallet_model->currentBalances());
    ui->customFee->selectDisplayUnit(displayUnit());
    updateSmartFeeLabel();
}

void SendCoinsDialog::useAvailableBalance(SendCoinsEntry* entry)
{
    if (!hasOptions() || !entry) return;
    m_coin_selection->allow_watch_only = m_wallet_model->privateKeysDisabled();
    // A peg-out spends MWEB coins only.
    m_coin_selection->exclude_canonical = ui->pushButtonMWEBPegOut->isChecked();
    // The other visible entries' amounts come off the spendable sum: with 10 spendable and entries
    // of 3 and 2, this one gets 5. As that leaves nothing for the fee, the entry is set to pay it
    // from its own amount.
    CAmount amount = m_wallet_model->spendableAmount(*m_coin_selection);
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* other = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (other && other != entry && !other->isHidden()) amount -= other->recipientValue().amount;
    }
    if (amount > 0) {
        entry->checkSubtractFeeFromAmount();
        entry->presetAmount(amount);
    } else {
        entry->presetAmount(0);
    }
}

// --- MWEB pegs ---------------------------------------------------------------------

void SendCoinsDialog::mwebFeatureChanged(bool on)
{
    ui->frameMWEBFeatures->setVisible(on);
}

void SendCoinsDialog::mwebPegInButtonClicked(bool checked)
{
    if (!m_wallet_model) return;
    ui->pushButtonMWEBPegOut->setChecked(false);
    SendCoinsEntry* first = firstEntry();
    if (!first) return;
    StealthAddress address;
    // Unchecking asks for no address, so found stays false and the entry's peg-in address is
    // cleared below.
    bool found = checked && m_wallet_model->pegInAddress(address);
    if (checked && !found && m_wallet_model->encryptionState() == WalletModel::Locked) {
        // A locked wallet derives no MWEB address: ask for the passphrase, as a send does.
        const WalletModel::UnlockScope scope(m_wallet_model->beginUnlockScope());
        // The scope lives to the end of this block, so the second attempt at the address runs
        // while it is held.
        found = scope.isValid() && m_wallet_model->pegInAddress(address);
    }
    if (found) {
        first->showPegInAddress(QString::fromStdString(DestinationToString(address)));
    } else {
        first->showPegInAddress(QString());
        // Without an address there is no peg-in. Left checked, the button would make
        // fillCoinSelection exclude MWEB coins from an ordinary send.
        if (checked) ui->pushButtonMWEBPegIn->setChecked(false);
    }
    coinControlUpdateLabels();
}

void SendCoinsDialog::mwebPegOutButtonClicked(bool checked)
{
    ui->pushButtonMWEBPegIn->setChecked(false);
    SendCoinsEntry* first = firstEntry();
    if (!first) return;
    if (!checked) {
        first->markPegOut(false);
        coinControlUpdateLabels();
        return;
    }
    if (!hasOptions()) return;
    first->markPegOut(true);
    // Walks backwards because takeAt closes the gap and shifts the later items. Hidden entries
    // awaiting deletion go as well; the first visible entry alone remains.
    for (int i = ui->entries->count() - 1; i >= 0; --i) {
        if (ui->entries->itemAt(i)->widget() == first) continue;
        QLayoutItem* item = ui->entries->takeAt(i);
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
    updateTabsAndLabels();
}

// --- Fee section ---------------------------------------------------------------------

int SendCoinsDialog::targetAtIndex(int index)
{
    // The selector reports -1 while it has no rows, which gives the first choice, 2; a row past
    // the end gives the last, 1008.
    if (index < 0) return CONF_TARGET_CHOICES.front();
    if (index >= static_cast<int>(CONF_TARGET_CHOICES.size())) return CONF_TARGET_CHOICES.back();
    return CONF_TARGET_CHOICES[index];
}

int SendCoinsDialog::indexForTarget(int target)
{
    for (size_t i = 0; i < CONF_TARGET_CHOICES.size(); ++i) {
        // Rounds up to the first choice that is not below target: 10 gives row 3, which is 12
        // blocks. A target above 1008 falls to the last row.
        if (CONF_TARGET_CHOICES[i] >= target) return static_cast<int>(i);
    }
    return static_cast<int>(CONF_TARGET_CHOICES.size()) - 1;
}

void SendCoinsDialog::updateFeeSectionControls()
{
    const bool smart = ui->radioSmartFee->isChecked();
    ui->confTargetSelector->setEnabled(smart);
    ui->labelSmartFee->setEnabled(smart);
    ui->labelSmartFee2->setEnabled(smart);
    ui->labelSmartFee3->setEnabled(smart);
    ui->labelFeeEstimation->setEnabled(smart);
    const bool custom = ui->radioCustomFee->isChecked();
    ui->labelCustomFeeWarning->setEnabled(custom);
    ui->labelCustomPerKilobyte->setEnabled(custom);
    ui->customFee->setEnabled(custom);
}

void SendCoinsDialog::collapseFeeSection(bool collapse)
{
    ui->labelFeeMinimized->setVisible(collapse);
    ui->buttonChooseFee->setVisible(collapse);
    ui->buttonMinimizeFee->setVisible(!collapse);
    ui->frameFeeSelection->setVisible(!collapse);
    ui->horizontalLayoutSmartFee->setContentsMargins(0, collapse ? 0 : 6, 0, 0);
    // Kept for saveFeeSettings, so the section opens next time as it was left.
    m_fee_section_collapsed = collapse;
}

void SendCoinsDialog::on_buttonChooseFee_clicked()
{
    collapseFeeSection(false);
}

void SendCoinsDialog::on_buttonMinimizeFee_clicked()
{
    // The one-line text is rebuilt here because edits to the custom fee do not refresh it while
    // the section is open.
    refreshCollapsedFeeText();
    collapseFeeSection(true);
}

void SendCoinsDialog::refreshCollapsedFeeText()
{
    if (!hasOptions()) return;
    if (ui->radioSmartFee->isChecked()) {
        // Copies the estimate's label, so updateSmartFeeLabel sets that label first and calls this
        // method last.
        ui->labelFeeMinimized->setText(ui->labelSmartFee->text());
    } else {
        ui->labelFeeMinimized->setText(
            MarluneUnits::formatAmountWithName(displayUnit(), ui->customFee->amountValue()) + "/kB");
    }
}

void SendCoinsDialog::fillCoinSelection(wallet::CoinSelectionControl& control)
{
    if (ui->radioCustomFee->isChecked()) {
        // The field holds the fee for 1000 bytes, so that size turns it into a rate. In the other
        // mode the rate is left unset, and the wallet works from confirm_target instead.
        control.fee_rate = CFeeRate(ui->customFee->amountValue(), 1000);
    } else {
        control.fee_rate.reset();
    }
    control.confirm_target = targetAtIndex(ui->confTargetSelector->currentIndex());
    // The peg marks follow the buttons, so a mark left by an earlier peg cannot restrict a later send.
    control.exclude_mweb = ui->pushButtonMWEBPegIn->isChecked();
    // A peg-in spends canonical coins and a peg-out MWEB coins, so each excludes the other kind.
    control.exclude_canonical = ui->pushButtonMWEBPegOut->isChecked();
    if (m_wallet_model) control.allow_watch_only = m_wallet_model->privateKeysDisabled();
}

void SendCoinsDialog::updateSmartFeeLabel()
{
    if (!hasOptions()) return;
    fillCoinSelection(*m_coin_selection);
    // The label always shows the estimate, whatever the custom rate.
    m_coin_selection->fee_rate.reset();
    // The shared selection is now without the custom rate; coinControlUpdateLabels and
    // composeConfirmation both call fillCoinSelection, which puts it back before they use the
    // selection.
    int returned_target = 0;
    FeeReason reason = FeeReason::NONE;
    // Asking for 1000 bytes yields the rate per kB. returned_target receives the target shown
    // below, which need not be the selected one.
    const CAmount fee = m_wallet_model->minimumFee(1000, *m_coin_selection, &returned_target, &reason);
    ui->labelSmartFee->setText(MarluneUnits::formatAmountWithName(displayUnit(), CFeeRate(fee, 1000).GetFee(1000)) +
                               "/kB");
    if (reason == FeeReason::FALLBACK) {
        ui->labelSmartFee2->show();
        ui->labelFeeEstimation->setText(QString());
        ui->fallbackFeeWarningLabel->setVisible(true);
        // Derives the warning colour from the text colour by integer division: black text,
        // lightness 0, gives 255, 176, 48, and white, 255, gives 204, 91, 30.
        const int lightness = ui->fallbackFeeWarningLabel->palette().color(QPalette::WindowText).lightness();
        const QColor warning_colour(255 - (lightness / 5), 176 - (lightness / 3), 48 - (lightness / 14));
        ui->fallbackFeeWarningLabel->setStyleSheet("QLabel { color: " + warning_colour.name() + "; }");
        ui->fallbackFeeWarningLabel->setIndent(
            GUIUtil::measureTextWidth(QFontMetrics(ui->fallbackFeeWarningLabel->font()), "x"));
    } else {
        ui->labelSmartFee2->hide();
        ui->labelFeeEstimation->setText(
            tr("Estimated to begin confirmation within %n block(s).", "", returned_target));
        ui->fallbackFeeWarningLabel->setVisible(false);
    }
    refreshCollapsedFeeText();
}

void SendCoinsDialog::updateNumberOfBlocks(int, const QDateTime&, double, bool header, SynchronizationState sync_state)
{
    // The marks are set before the visibility test, so a tip that arrives while the page is
    // covered is caught up by showEvent.
    if (sync_state == SynchronizationState::SYNC_DONE) m_missed_fee_tip = true;
    // MWEB activates at some tip: the button follows it without a restart.
    if (!header) m_missed_peg_tip = true;
    // Both read the node under its locks, which each block holds a while: while blocks arrive fast and another
    // page covers this one, the GUI thread would wait for them at every tip for labels nobody sees.
    if (parentWidget() && !isVisible()) return;
    applyMissedTips();
}

void SendCoinsDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    applyMissedTips();
}

void SendCoinsDialog::applyMissedTips()
{
    // Each mark is cleared before its work, so a tip reported meanwhile sets it again instead of
    // being lost, and showing the page repeatedly asks the node nothing without a new tip.
    if (std::exchange(m_missed_fee_tip, false)) updateSmartFeeLabel();
    if (std::exchange(m_missed_peg_tip, false)) updatePegInButton();
}

void SendCoinsDialog::updatePegInButton()
{
    if (!m_wallet_model) return;
    const bool mweb_active = m_wallet_model->nodeInterface().mwebActiveAtTip();
    ui->pushButtonMWEBPegIn->setEnabled(mweb_active);
    ui->pushButtonMWEBPegIn->setToolTip(mweb_active ? QString() : QStringLiteral("Pegin is not available until MWEB activation"));
}

// --- Coin control panel ----------------------------------------------------------------

void SendCoinsDialog::coinControlFeatureChanged(bool on)
{
    ui->frameCoinControl->setVisible(on);
    // A selection made in the panel is dropped when the panel goes, as it would otherwise keep
    // steering sends out of sight.
    if (!on && m_wallet_model) m_coin_selection->Reset();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlButtonClicked()
{
    // The dialog works on the shared selection itself, so the labels are refreshed however it is
    // closed.
    CoinControlDialog dialog(*m_coin_selection, m_wallet_model, m_platform_style, this);
    dialog.exec();
    coinControlUpdateLabels();
}

void SendCoinsDialog::coinControlChangeChecked(int state)
{
    if (state == Qt::Unchecked) {
        m_coin_selection->change_dest = CNoDestination();
        ui->labelCoinControlChangeLabel->clear();
    } else {
        // Checking the box raises no textEdited, so text already in the field is evaluated here.
        coinControlChangeEdited(ui->lineEditCoinControlChange->text());
    }
    ui->lineEditCoinControlChange->setEnabled(state == Qt::Checked);
}

void SendCoinsDialog::coinControlChangeEdited(const QString& text)
{
    if (!m_wallet_model || !m_wallet_model->addressBookModel()) return;
    // Starts from no custom address and a red label; the branches that accept an address set it
    // again, so an invalid or half-typed text cannot leave the earlier one in force.
    m_coin_selection->change_dest = CNoDestination();
    ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:red;}");
    const CTxDestination dest = StringToDestination(text.toStdString());
    // Tested before validity, because an empty text is no valid address either and would show the
    // warning.
    if (text.isEmpty()) {
        ui->labelCoinControlChangeLabel->setText(QString());
    } else if (!IsValidDestination(dest)) {
        ui->labelCoinControlChangeLabel->setText(tr("Warning: Invalid Vorn address"));
    } else if (m_wallet_model->isSpendableDestination(dest)) {
        ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:black;}");
        const QString label = m_wallet_model->addressBookModel()->labelOf(text);
        ui->labelCoinControlChangeLabel->setText(label.isEmpty() ? tr("(no label)") : label);
        m_coin_selection->change_dest = dest;
    } else {
        ui->labelCoinControlChangeLabel->setText(tr("Warning: Unknown change address"));
        // Cancel is the default button, so a stray Enter does not direct change to an address
        // outside the wallet.
        const QMessageBox::StandardButton answer = QMessageBox::question(
            this, tr("Confirm custom change address"),
            tr("The address you selected for change is not part of this wallet. Any or all funds in your wallet "
               "may be sent to this address. Are you sure?"),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer == QMessageBox::Yes) {
            m_coin_selection->change_dest = dest;
        } else {
            ui->lineEditCoinControlChange->setText(QString());
            ui->labelCoinControlChangeLabel->setStyleSheet("QLabel{color:black;}");
            ui->labelCoinControlChangeLabel->setText(QString());
        }
    }
}

void SendCoinsDialog::coinControlUpdateLabels()
{
    if (!hasOptions()) return;
    // Runs before the figures are computed, so they rest on the current fee, target and peg
    // buttons.
    fillCoinSelection(*m_coin_selection);

    // These two are static members of CoinControlDialog, shared by its users, so they are rebuilt
    // from nothing at each call; one entry that pays the fee from its amount is enough to set the
    // flag.
    CoinControlDialog::recipientAmounts.clear();
    CoinControlDialog::subtractFeeFromRecipients = false;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        // An entry being removed stays in the layout until it is deleted, and its amount must not
        // count.
        if (!entry || entry->isHidden()) continue;
        const SendCoinsRecipient recipient = entry->recipientValue();
        CoinControlDialog::recipientAmounts.append(recipient.amount);
        if (recipient.subtractFee) CoinControlDialog::subtractFeeFromRecipients = true;
    }

    if (m_coin_selection->HasSelected()) {
        CoinControlDialog::refreshFigures(*m_coin_selection, m_wallet_model, this);
        ui->labelCoinControlAutomaticallySelected->hide();
        ui->widgetCoinControl->show();
    } else {
        ui->labelCoinControlAutomaticallySelected->show();
        ui->widgetCoinControl->hide();
        ui->labelCoinControlInsuffFunds->hide();
    }
}

void SendCoinsDialog::coinControlClipboardQuantity()
{
    GUIUtil::putOnClipboard(ui->labelCoinControlQuantity->text());
}

void SendCoinsDialog::coinControlClipboardAmount()
{
    GUIUtil::putOnClipboard(figureText(ui->labelCoinControlAmount, true));
}

void SendCoinsDialog::coinControlClipboardFee()
{
    GUIUtil::putOnClipboard(figureText(ui->labelCoinControlFee, true));
}

void SendCoinsDialog::coinControlClipboardAfterFee()
{
    GUIUtil::putOnClipboard(figureText(ui->labelCoinControlAfterFee, true));
}

void SendCoinsDialog::coinControlClipboardBytes()
{
    GUIUtil::putOnClipboard(figureText(ui->labelCoinControlBytes, false));
}

void SendCoinsDialog::coinControlClipboardLowOutput()
{
    GUIUtil::putOnClipboard(ui->labelCoinControlLowOutput->text());
}

void SendCoinsDialog::coinControlClipboardChange()
{
    GUIUtil::putOnClipboard(figureText(ui->labelCoinControlChange, true));
}

// --- Send flow -----------------------------------------------------------------------------

void SendCoinsDialog::on_sendButton_clicked()
{
    if (!hasOptions()) return;

    QString question;
    QString informative;
    QString detailed;
    // On true, m_current_transaction is set and m_accepting_recipients is false; each exit below
    // has to switch the flag on again, or later payment requests would be dropped.
    if (!composeConfirmation(question, informative, detailed)) return;

    const bool unsigned_proposal = m_wallet_model->privateKeysDisabled();
    SendConfirmationDialog box(unsigned_proposal ? tr("Confirm transaction proposal") : tr("Confirm send coins"),
                               question, informative, detailed, CONFIRM_COUNTDOWN_SECONDS,
                               unsigned_proposal ? tr("Create &Unsigned") : tr("&Send"), this);
    // An answer other than Yes counts as a refusal; the entries stay filled in for another try.
    if (box.exec() != QMessageBox::Yes) {
        m_accepting_recipients = true;
        return;
    }

    bool done;
    if (unsigned_proposal) {
        done = produceUnsignedProposal();
    } else {
        const WalletModel::SendOutcome outcome = m_wallet_model->commitSend(*m_current_transaction);
        reportSendStatus(outcome, QString());
        done = outcome.status == WalletModel::Ok;
        // The hash is read before accept(), which resets m_current_transaction through clear().
        if (done) Q_EMIT coinsSent(m_current_transaction->transactionRef()->GetHash());
    }
    // After a failure the entries are kept so that the user can correct them and send again; a new
    // transaction is readied then.
    if (!done) {
        m_accepting_recipients = true;
        m_current_transaction.reset();
        return;
    }
    accept();
    m_coin_selection->UnSelectAll();
    coinControlUpdateLabels();
    m_accepting_recipients = true;
    m_current_transaction.reset();
}

bool SendCoinsDialog::produceUnsignedProposal()
{
    const CMutableTransaction mtx(*m_current_transaction->transactionRef());
    PartiallySignedTransaction psbt(mtx);
    bool complete = false;
    // With sign false the wallet adds data for a later signer and no signatures, so complete is
    // not consulted.
    const TransactionError error =
        m_wallet_model->fillPsbt(SIGHASH_ALL, /*sign=*/false, /*bip32derivs=*/true, psbt, complete, nullptr);
    if (error != TransactionError::OK) {
        Q_EMIT message(tr("Send Coins"), tr("Transaction creation failed!"), STYLE_ERROR);
        return false;
    }

    CDataStream stream(STREAM_TYPE_NETWORK, PROTOCOL_VERSION);
    stream << psbt;
    const std::string bytes = stream.str();
    // The clipboard gets Base64 text, while a file saved below gets the raw bytes.
    GUIUtil::putOnClipboard(QString::fromStdString(Base64FromString(bytes)));

    QMessageBox offer;
    offer.setText("Unsigned Transaction");
    offer.setInformativeText("The PSBT has been copied to the clipboard. You can also save it.");
    offer.setStandardButtons(QMessageBox::Save | QMessageBox::Discard);
    offer.setDefaultButton(QMessageBox::Discard);
    // Discard still counts as success, as the proposal is already on the clipboard.
    if (offer.exec() != QMessageBox::Save) return true;

    QStringList parts;
    // Builds the suggested file name from label, or else address, and amount: recipients labelled
    // rent and shop give a name like "rent-1.5 unit - shop-2 unit.psbt".
    for (const SendCoinsRecipient& recipient : m_current_transaction->recipientList()) {
        const QString name = recipient.label.isEmpty() ? recipient.address : recipient.label;
        parts.append(name + "-" + MarluneUnits::formatAmountWithName(displayUnit(), recipient.amount));
    }
    const QString suggestion = parts.join(" - ") + ".psbt";
    const QString path = GUIUtil::askSaveFilePath(this, tr("Save Transaction Data"), suggestion,
                                                  tr("Partially Signed Transaction (Binary) (*.psbt)"), nullptr);
    // A cancelled or failed save returns false, so the caller leaves the entries in place; the
    // clipboard copy remains.
    if (path.isEmpty()) return false;
    if (!GUIUtil::writeFileBytes(path, bytes)) {
        QMessageBox::critical(this, tr("Save Transaction Data"),
                              tr("The transaction could not be written to %1.").arg(path));
        return false;
    }
    Q_EMIT message(tr("PSBT saved"), "PSBT saved to disk", STYLE_INFORMATION);
    return true;
}

bool SendCoinsDialog::composeConfirmation(QString& question, QString& informative, QString& detailed)
{
    QList<SendCoinsRecipient> recipients;
    bool valid = true;
    for (int i = 0; i < ui->entries->count(); ++i) {
        auto* entry = qobject_cast<SendCoinsEntry*>(ui->entries->itemAt(i)->widget());
        if (!entry || entry->isHidden()) continue;
        // Each visible entry is checked even after a failure, but the view scrolls just to the
        // first bad one; recipients may then hold a partial list, which the test below discards.
        if (entry->checkFields(m_wallet_model->nodeInterface())) {
            recipients.append(entry->recipientValue());
        } else if (valid) {
            ui->scrollArea->ensureWidgetVisible(entry, 50, 50);
            valid = false;
        }
    }
    if (!valid || recipients.isEmpty()) return false;

    // No request fills an entry while the send is being readied and confirmed.
    m_accepting_recipients = false;
    fillCoinSelection(*m_coin_selection);
    WalletModel::SendOutcome outcome;
    std::unique_ptr<PreparedSend> send = m_wallet_model->readySend(recipients, *m_coin_selection, outcome);
    // Without a transaction there is nothing to confirm; the flag cleared above has to be restored
    // on each early return.
    if (!send) {
        m_accepting_recipients = true;
        return false;
    }
    // Stored even when the status is not Ok, because the message for ExceedsBalanceWithFee quotes
    // the fee from it. An earlier transaction is released here.
    m_current_transaction = std::move(send);
    reportSendStatus(outcome, MarluneUnits::formatAmountWithName(displayUnit(), m_current_transaction->feeAmount()));
    if (outcome.status != WalletModel::Ok) {
        m_accepting_recipients = true;
        return false;
    }
    wordConfirmation(m_wallet_model->confirmationOf(*m_current_transaction), question, informative, detailed);
    return true;
}

QString SendCoinsDialog::transferLine(const SendConfirmation& confirmation) const
{
    QString what;
    switch (confirmation.kind) {
    case TransferKind::Canonical:
        return QString();
    case TransferKind::PegIn:
        what = tr("The coins move from canonical outputs into MWEB.");
        break;
    case TransferKind::PegOut:
        what = tr("The coins leave MWEB for a canonical address.");
        break;
    case TransferKind::MwebToMweb:
        what = tr("The coins stay within MWEB.");
        break;
    }
    const QString cost = tr("It costs the transaction fee of %1.").arg(MarluneUnits::formatAmountHtml(displayUnit(), confirmation.fee));
    // The three-argument arg fills the places in one pass, so a percent sign in one text is not
    // taken for a place. cost comes from formatAmountHtml as HTML and is therefore not escaped.
    return QStringLiteral("<br /><br /><b>%1</b>: %2 %3").arg(TransferText(confirmation.kind).toHtmlEscaped(), what.toHtmlEscaped(), cost);
}

void SendCoinsDialog::wordConfirmation(const SendConfirmation& confirmation, QString& question, QString& informative,
                                       QString& detailed) const
{
    const int unit = displayUnit();

    // Gets one line per recipient. There has to be at least one, since the single-recipient case
    // below takes lines.at(0); composeConfirmation turns an empty list away beforehand.
    QStringList lines;
    for (const SendCoinsRecipient& recipient : confirmation.recipients) {
        QString amount = MarluneUnits::formatAmountWithName(unit, recipient.amount);
        if (confirmation.several_wallets) {
            amount.append(tr(" from wallet '%1'").arg(GUIUtil::escapeForHtml(confirmation.wallet_name)));
        }
        if (recipient.label.isEmpty()) {
            lines.append(tr("%1 to %2").arg(amount, recipient.address));
        } else {
            // The address is filled into its own piece before joining, so a label that contains %1
            // cannot capture it.
            lines.append(tr("%1 to '%2'").arg(amount, GUIUtil::escapeForHtml(recipient.label)) +
                         QStringLiteral(" (%1)").arg(recipient.address));
        }
    }

    const QString heading = confirmation.unsigned_proposal ? tr("Do you want to draft this transaction?")
                                                           : tr("Are you sure you want to send?");
    const QString review =
        confirmation.unsigned_proposal
            ? tr("Please, review your transaction proposal. This will produce a Partially Signed Vorn Transaction "
                 "(PSBT) which you can save or copy and then sign with e.g. an offline %1 wallet, or a "
                 "PSBT-compatible hardware wallet.")
                  .arg("Vorn Core")
            : tr("Please, review your transaction.");
    // One recipient is named in the question; several are listed in the details.
    const QString recipient_line = lines.size() > 1 ? QString() : "<br /><br />" + lines.at(0);
    QString fee_line;
    if (confirmation.fee > 0) {
        // An MWEB-only transaction has no transparent size: its size is left out.
        const QString size = confirmation.virtual_size > 0
                                 ? QStringLiteral(" (%1 kB)").arg(QString::number(confirmation.virtual_size / 1000.0, 'g', 6))
                                 : QString();
        // The size is given in kB with up to six digits: a virtual size of 250 reads 0.25 kB.
        fee_line = QStringLiteral("<hr /><b>%1</b>%2: "
                                  "<span style='color:#aa0000; font-weight:bold;'>%3</span><br />")
                       .arg(tr("Transaction fee"), size, MarluneUnits::formatAmountHtml(unit, confirmation.fee));
    }
    QStringList alternatives;
    for (const MarluneUnits::Unit other : MarluneUnits::unitList()) {
        if (other != unit) alternatives.append(MarluneUnits::formatAmountHtml(other, confirmation.total));
    }
    const QString total_line =
        QStringLiteral("<b>%1</b>: <b>%2</b>")
            .arg(tr("Total Amount"), MarluneUnits::formatAmountHtml(unit, confirmation.total)) +
        QStringLiteral("<br /><span style='font-size:10pt; font-weight:normal;'>(=%1)</span>")
            .arg(alternatives.join(" " + tr("or") + " "));

    question = heading + "<br /><span style='font-size:10pt;'>" + review + "</span>" + transferLine(confirmation) +
               recipient_line + fee_line + "<hr />" + total_line;
    // With one recipient both texts keep what the caller passed, which is empty strings from
    // on_sendButton_clicked.
    if (lines.size() > 1) {
        informative = tr("To review recipient list click \"Show Details...\"");
        detailed = lines.join("\n\n");
    }
}

void SendCoinsDialog::reportSendStatus(const WalletModel::SendOutcome& outcome, const QString& fee_text)
{
    QString text;
    unsigned int style = STYLE_WARNING;
    switch (outcome.status) {
    case WalletModel::BadAmount:
        text = tr("The amount to pay must be larger than 0.");
        break;
    case WalletModel::BadAddress:
        text = tr("The recipient address is not valid. Please recheck.");
        break;
    case WalletModel::ExceedsBalance:
        text = tr("The amount exceeds your balance.");
        break;
    case WalletModel::ExceedsBalanceWithFee:
        text = tr("The total exceeds your balance when the %1 transaction fee is included.").arg(fee_text);
        break;
    case WalletModel::RepeatedAddress:
        text = tr("Duplicate address found: addresses should only be used once each.");
        break;
    case WalletModel::CreationFailed:
        text = tr("Transaction creation failed!");
        style = STYLE_ERROR;
        break;
    case WalletModel::FeeTooHigh:
        text = tr("A fee higher than %1 is considered an absurdly high fee.")
                   .arg(MarluneUnits::formatAmountWithName(displayUnit(), m_wallet_model->maximumFee()));
        break;
    case WalletModel::RequestExpired:
        text = tr("Payment request expired.");
        style = STYLE_ERROR;
        break;
    case WalletModel::MwebInactive:
        text = tr("MWEB is not active yet: peg-ins and peg-outs are possible once it is.");
        break;
    case WalletModel::CommitFailed:
        text = tr("The wallet could not store the transaction, so it was not sent: %1").arg(outcome.detail);
        style = STYLE_ERROR;
        break;
    // Ok, or a status not listed here, returns before the signal, so a successful step shows no
    // message.
    case WalletModel::Ok:
    default:
        return;
    }
    Q_EMIT message(tr("Send Coins"), text, style);
}
