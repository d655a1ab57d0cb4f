/*
 * Binds the form's widgets to rows of the OptionsModel through a QDataWidgetMapper that submits
 * manually, so edits reach the model only when OK is pressed. The constructor sets ranges,
 * validators and enabling rules; attachOptionsModel then loads the values and only afterwards
 * connects the restart warnings. The status label is shared by the restart warning and the proxy
 * check, and clearStatusLabel brings the lasting warning back if the model still asks for a
 * restart.
 */
#include <qt/optionsdialog.h>

#include <qt/guiutil.h>
#include <qt/marluneunits.h>
#include <qt/optionsmodel.h>
#include <qt/qvalidatedlineedit.h>
#include <qt/qvaluecombobox.h>

#include <interfaces/node.h>
#include <util/system.h>

#include <ui_optionsdialog.h>

#include <QApplication>
#include <QDataWidgetMapper>
#include <QDir>
#include <QIntValidator>
#include <QShowEvent>
#include <QLocale>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QTimer>

#include <climits>

namespace {
const char* const RED_LABEL_STYLE = "QLabel { color: red; }";
const int DEFAULT_PROXY_PORT = 9050;
} // namespace

ProxyAddressValidator::ProxyAddressValidator(QObject* parent) : QValidator(parent) {}

QValidator::State ProxyAddressValidator::validate(QString& input, int&) const
{
    // 9050 is passed as the default port, since the port has a field of its own in the dialog.
    const CService service = ParseNumericService(input.toStdString(), DEFAULT_PROXY_PORT);
    return static_cast<const CNetAddr&>(service).IsWellFormed() ? Acceptable : Invalid;
}

void OptionsDialog::showEvent(QShowEvent* event)
{
    // Bounded by the screen afterwards: the window fitter keeps it on the screen.
    resize(size().expandedTo(sizeHint()));
    QDialog::showEvent(event);
}

OptionsDialog::OptionsDialog(QWidget* parent, bool enable_wallet, bool offer_mweb_features) : QDialog(parent), ui(new Ui::OptionsDialog)
{
    ui->setupUi(this);

    // Ranges come before the model's values are loaded: a spin box clamps what lies outside its
    // range.
    ui->databaseCache->setRange(4, 16384);
    // On a machine with 8 cores this allows -8 to 15.
    ui->threadsScriptVerif->setRange(-CountCpuCores(), 15);

    ui->pruneWarning->setVisible(false);
    ui->pruneWarning->setStyleSheet(RED_LABEL_STYLE);

    // toggled fires only on a change, so a box that loads unchecked sends nothing; the fields it
    // governs must start disabled. It also fires when the mapper sets the box, which enables the
    // size field on loading.
    ui->pruneSize->setEnabled(false);
    connect(ui->prune, &QCheckBox::toggled, ui->pruneSize, &QWidget::setEnabled);

    ui->proxyIp->setEnabled(false);
    ui->proxyPort->setEnabled(false);
    // An empty field is merely intermediate to a QIntValidator and can stay that way, so
    // updateProxyValidationState checks the port again.
    ui->proxyPort->setValidator(new QIntValidator(1, 65535, this));
    ui->proxyIpTor->setEnabled(false);
    ui->proxyPortTor->setEnabled(false);
    ui->proxyPortTor->setValidator(new QIntValidator(1, 65535, this));

    // Plain enabling: the address field keeps its validity flag.
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyIp, &QWidget::setEnabled);
    connect(ui->connectSocks, &QCheckBox::toggled, ui->proxyPort, &QWidget::setEnabled);
    // Slots run in the order of connection: the port field must be enabled or disabled first,
    // because updateProxyValidationState reads that state.
    connect(ui->connectSocks, &QCheckBox::toggled, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->connectSocksTor, &QCheckBox::toggled, ui->proxyIpTor, &QWidget::setEnabled);
    connect(ui->connectSocksTor, &QCheckBox::toggled, ui->proxyPortTor, &QWidget::setEnabled);
    connect(ui->connectSocksTor, &QCheckBox::toggled, this, &OptionsDialog::updateProxyValidationState);

    if (!enable_wallet) {
        // removeTab takes the page out of the tab bar but does not delete it, so its widgets can
        // still be mapped.
        ui->tabWidget->removeTab(ui->tabWidget->indexOf(ui->tabWallet));
        ui->thirdPartyTxUrlsLabel->setVisible(false);
        ui->thirdPartyTxUrls->setVisible(false);
    }

    const QString package_name("Vorn Core");
    ui->marluneAtStartup->setToolTip(ui->marluneAtStartup->toolTip().arg(package_name));
    ui->marluneAtStartup->setText(ui->marluneAtStartup->text().arg(package_name));
    ui->openMarluneConfButton->setToolTip(ui->openMarluneConfButton->toolTip().arg(package_name));
    ui->lang->setToolTip(ui->lang->toolTip().arg(package_name));

    fillLanguageList();

    ui->unit->setModel(new MarluneUnits(this));

    m_mapper = new QDataWidgetMapper(this);
    // Without ManualSubmit an edit would be written as soon as its field loses the focus, and
    // Cancel could not undo it.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // Each option is a model row, so the mapping sections must be rows, not columns.
    m_mapper->setOrientation(Qt::Vertical);
    GUIUtil::ItemDelegate* delegate = new GUIUtil::ItemDelegate(m_mapper);
    connect(delegate, &GUIUtil::ItemDelegate::keyEscapePressed, this, &QDialog::reject);
    m_mapper->setItemDelegate(delegate);

    ui->proxyIp->attachCheckValidator(new ProxyAddressValidator(this));
    ui->proxyIpTor->attachCheckValidator(new ProxyAddressValidator(this));
    connect(ui->proxyIp, &QValidatedLineEdit::validationDidChange, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->proxyIpTor, &QValidatedLineEdit::validationDidChange, this,
            &OptionsDialog::updateProxyValidationState);
    connect(ui->proxyPort, &QLineEdit::textChanged, this, &OptionsDialog::updateProxyValidationState);
    connect(ui->proxyPortTor, &QLineEdit::textChanged, this, &OptionsDialog::updateProxyValidationState);

    // With no tray the two boxes show a fixed state. mapWidgetsToRows leaves them unmapped in that
    // case, so pressing OK does not overwrite the stored choice.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ui->hideTrayIcon->setChecked(true);
        ui->hideTrayIcon->setEnabled(false);
        ui->minimizeToTray->setChecked(false);
        ui->minimizeToTray->setEnabled(false);
    }

    if (!offer_mweb_features) ui->mwebFeatures->setVisible(false);

    GUIUtil::addCloseKeyShortcut(this);
}

OptionsDialog::~OptionsDialog()
{
    delete ui;
}

void OptionsDialog::fillLanguageList()
{
    ui->lang->addItem(QString("(") + tr("default") + QString(")"), QVariant(QString()));
    for (const QString& name : QDir(":translations").entryList()) {
        // A name with an underscore also shows the country: pt_BR gives language, " - ", country
        // and " (pt_BR)", while de gives just the language and " (de)".
        const QLocale locale(name);
        QString text = locale.nativeLanguageName();
        if (name.contains('_')) text += QString(" - ") + locale.nativeCountryName();
        text += QString(" (") + name + QString(")");
        ui->lang->addItem(text, QVariant(name));
    }
}

// Call it once the model has its node: updateDefaultProxyNets asks the model for it, and the model
// asserts that it is set. A null model is accepted; the widgets then stay unmapped.
void OptionsDialog::attachOptionsModel(OptionsModel* model)
{
    m_model = model;
    if (model) {
        if (model->restartRequired()) showRestartWarning(true);

        // Must precede toFirst, or a larger stored size would be clamped to the spin box's
        // previous maximum.
        ui->pruneSize->setRange(1, INT_MAX);

        const QString overridden = model->overriddenByCommandLine();
        ui->overriddenByCommandLineLabel->setText(overridden.isEmpty() ? tr("none") : overridden);

        // setModel drops existing mappings, so the rows are mapped after it, and toFirst then
        // fills the widgets.
        m_mapper->setModel(model);
        mapWidgetsToRows();
        m_mapper->toFirst();

        // Reads the proxy fields, so it has to follow toFirst.
        updateDefaultProxyNets();
    }

    // Connected after loading, so that the stored values raise no warning.
    connect(ui->prune, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning);
    connect(ui->prune, &QCheckBox::clicked, this, &OptionsDialog::togglePruneWarning);
    for (QSpinBox* spin : {ui->pruneSize, ui->databaseCache, ui->threadsScriptVerif}) {
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this,
                [this](int value) { showRestartWarning(value != 0); });
    }
    // clicked is emitted for user clicks but not for setChecked, so changes made by code raise no
    // warning here.
    for (QCheckBox* box : {ui->spendZeroConfChange, ui->allowIncoming, ui->connectSocks, ui->connectSocksTor}) {
        connect(box, &QCheckBox::clicked, this, &OptionsDialog::showRestartWarning);
    }
    connect(ui->lang, &QValueComboBox::valueChanged, this, [this] { showRestartWarning(false); });
    connect(ui->thirdPartyTxUrls, &QLineEdit::textChanged, this, [this] { showRestartWarning(false); });
}

void OptionsDialog::mapWidgetsToRows()
{
    m_mapper->addMapping(ui->marluneAtStartup, OptionsModel::Autostart);
    m_mapper->addMapping(ui->threadsScriptVerif, OptionsModel::ThreadsScriptVerif);
    m_mapper->addMapping(ui->databaseCache, OptionsModel::DatabaseCache);
    m_mapper->addMapping(ui->prune, OptionsModel::Prune);
    m_mapper->addMapping(ui->pruneSize, OptionsModel::PruneSize);

    m_mapper->addMapping(ui->spendZeroConfChange, OptionsModel::SpendZeroConfChange);
    m_mapper->addMapping(ui->coinControlFeatures, OptionsModel::CoinControlFeatures);
    m_mapper->addMapping(ui->mwebFeatures, OptionsModel::MWEBFeatures);

    m_mapper->addMapping(ui->mapPortUpnp, OptionsModel::UseUPnP);
    m_mapper->addMapping(ui->allowIncoming, OptionsModel::Listen);
    m_mapper->addMapping(ui->connectSocks, OptionsModel::UseProxy);
    m_mapper->addMapping(ui->proxyIp, OptionsModel::ProxyIp);
    m_mapper->addMapping(ui->proxyPort, OptionsModel::ProxyPort);
    m_mapper->addMapping(ui->connectSocksTor, OptionsModel::UseSeparateProxyTor);
    m_mapper->addMapping(ui->proxyIpTor, OptionsModel::ProxyIpTor);
    m_mapper->addMapping(ui->proxyPortTor, OptionsModel::ProxyPortTor);

    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_mapper->addMapping(ui->hideTrayIcon, OptionsModel::HideTrayIcon);
        m_mapper->addMapping(ui->minimizeToTray, OptionsModel::MinimizeToTray);
    }
    m_mapper->addMapping(ui->minimizeOnClose, OptionsModel::MinimizeOnClose);

    m_mapper->addMapping(ui->lang, OptionsModel::Language);
    m_mapper->addMapping(ui->unit, OptionsModel::DisplayUnit);
    m_mapper->addMapping(ui->thirdPartyTxUrls, OptionsModel::ThirdPartyTxUrls);
}

void OptionsDialog::openTab(Tab tab)
{
    QWidget* page = nullptr;
    if (tab == MainTab) {
        page = ui->tabMain;
    } else if (tab == NetworkTab) {
        page = ui->tabNetwork;
    }
    if (page && ui->tabWidget->currentWidget() != page) ui->tabWidget->setCurrentWidget(page);
}

void OptionsDialog::setOkButtonState(bool fState)
{
    ui->okButton->setEnabled(fState);
}

void OptionsDialog::on_resetButton_clicked()
{
    if (!m_model) return;
    const QString text = tr("Client restart required to activate changes.") + QString("<br><br>") +
                         tr("Client will be shut down. Do you want to proceed?");
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, tr("Confirm options reset"), text, QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes) return;
    if (!m_model->resetAll()) {
        QMessageBox::critical(this, tr("Error"), tr("The options could not be reset."));
        return;
    }
    // Quits without submitting, so the edits in the dialog are not written over the reset store.
    QApplication::quit();
}

void OptionsDialog::on_openMarluneConfButton_clicked()
{
    QMessageBox::information(this, tr("Configuration options"),
                             tr("The configuration file is used to specify advanced user options which override GUI "
                                "settings. Additionally, any command-line options will override this configuration "
                                "file."));
    // Without a model the file name falls back to the same default as
    // OptionsModel::configFileOption.
    if (!GUIUtil::openConfigFileExternally(m_model ? m_model->configFileOption() : "vorn.conf")) {
        QMessageBox::critical(this, tr("Error"), tr("The configuration file could not be opened."));
    }
}

void OptionsDialog::on_okButton_clicked()
{
    // Only what this submission writes counts.
    if (m_model) m_model->takeStoreWriteError();
    m_mapper->submit();
    // A failed write keeps the dialog open with the user's edits. The error is taken from the
    // model because setData's result does not cover the store.
    if (m_model && m_model->takeStoreWriteError()) {
        QMessageBox::critical(this, tr("Error"), tr("The options could not be saved to the settings file."));
        return;
    }
    accept();
}

void OptionsDialog::on_cancelButton_clicked()
{
    reject();
}

// The name makes setupUi connect it to the box. Minimizing to the tray needs a visible icon;
// showing the icon again re-enables the box but does not restore its tick.
void OptionsDialog::on_hideTrayIcon_stateChanged(int fState)
{
    if (fState) {
        ui->minimizeToTray->setChecked(false);
        ui->minimizeToTray->setEnabled(false);
    } else {
        ui->minimizeToTray->setEnabled(true);
    }
}

void OptionsDialog::togglePruneWarning(bool)
{
    // Starts hidden and flips with each click, so a second click, which restores the original
    // choice, hides it again.
    ui->pruneWarning->setVisible(!ui->pruneWarning->isVisible());
}

void OptionsDialog::showRestartWarning(bool fPersistent)
{
    ui->statusLabel->setStyleSheet(RED_LABEL_STYLE);
    if (fPersistent) {
        ui->statusLabel->setText(tr("Client restart required to activate changes."));
    } else {
        ui->statusLabel->setText(tr("This change would require a client restart."));
        QTimer::singleShot(10000, Qt::CoarseTimer, this, &OptionsDialog::clearStatusLabel);
    }
}

void OptionsDialog::clearStatusLabel()
{
    ui->statusLabel->clear();
    // A restart pending from an earlier change must stay announced, so clearing the label puts the
    // lasting warning back.
    if (m_model && m_model->restartRequired()) showRestartWarning(true);
}

void OptionsDialog::updateProxyValidationState()
{
    // A disabled port field does not count. In an enabled one, empty or non-numeric text makes
    // toInt return 0 and fails the check.
    const bool port_ok = !ui->proxyPort->isEnabled() || ui->proxyPort->text().toInt() > 0;
    const bool tor_port_ok = !ui->proxyPortTor->isEnabled() || ui->proxyPortTor->text().toInt() > 0;
    if (ui->proxyIp->checkedValid() && port_ok && tor_port_ok) {
        setOkButtonState(ui->proxyIpTor->checkedValid());
        clearStatusLabel();
    } else {
        setOkButtonState(false);
        ui->statusLabel->setStyleSheet(RED_LABEL_STYLE);
        ui->statusLabel->setText(tr("The supplied proxy address is invalid."));
    }
}

void OptionsDialog::updateDefaultProxyNets()
{
    proxyType proxy;
    const QString dialog_text = ui->proxyIp->text() + QString(":") + ui->proxyPort->text();
    const struct {
        Network net;
        QCheckBox* indicator;
    } nets[] = {{NET_IPV4, ui->proxyReachIPv4}, {NET_IPV6, ui->proxyReachIPv6}, {NET_ONION, ui->proxyReachTor}};
    for (const auto& entry : nets) {
        m_model->node().proxyFor(entry.net, proxy);
        const std::string node_text = proxy.proxy.ToStringIP() + ":" + proxy.proxy.PortText();
        entry.indicator->setChecked(node_text == dialog_text.toStdString());
    }
}
