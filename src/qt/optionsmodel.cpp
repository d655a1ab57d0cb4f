/*
 * Keeps the GUI's options in QSettings and offers them to the program's option set. Construction
 * runs loadAndApply: an optional reset, the upgrade of old values, then defaults, cached members
 * and options, where a value that is already set wins and is noted for display. Later edits arrive
 * row by row through setData, which writes the store and marks a restart where needed. Methods
 * open their own QSettings; failed writes gather in one flag that takeStoreWriteError reads and
 * clears. setNode must come before an edit that uses the node.
 */
#include <qt/optionsmodel.h>

#include <qt/guiutil.h>

#include <interfaces/node.h>
#include <util/system.h>

#include <QDebug>
#include <QSettings>
#include <QStringList>
#include <QtGlobal>

#include <cassert>
#include <cstdint>
#include <exception>
#include <string>

namespace {

// Stores with a lower nSettingsVersion are upgraded and then stamped with this number.
const int SETTINGS_VERSION = 210400;
const char* const DEFAULT_PROXY_HOST = "127.0.0.1";
// The options dialog has a constant of its own for the same port; the two have to change together.
const int DEFAULT_PROXY_PORT = 9050;

/** A proxy key of the store, parsed. */
struct StoredProxy {
    // False when the key is absent or does not split; host and port then hold the defaults.
    bool is_set;
    QString host;
    QString port;
};

QString defaultProxyAddressText()
{
    return QString("%1:%2").arg(DEFAULT_PROXY_HOST).arg(DEFAULT_PROXY_PORT);
}

StoredProxy defaultProxy()
{
    return {false, QString(DEFAULT_PROXY_HOST), QString::number(DEFAULT_PROXY_PORT)};
}

/**
 * Splits "host:port" at the last colon outside brackets; an IPv6 host stands
 * in brackets ("[::1]:9050"), so a host with a colon of its own never splits.
 */
bool splitProxyText(const QString& text, QString& host, QString& port)
{
    if (text.startsWith('[')) {
        // "[::1]:9050" has its closing bracket at index 4 and the colon at 5, giving "::1" and
        // "9050"; "[::1]" without a port is refused.
        const int close = text.indexOf(']');
        if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != ':') return false;
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const int colon = text.lastIndexOf(':');
        if (colon < 0) return false;
        host = text.left(colon);
        port = text.mid(colon + 1);
        // "::1:9050" would split into "::1" and "9050", which is ambiguous without brackets, so it
        // is refused.
        if (host.contains(':')) return false;
    }
    return !host.isEmpty() && !port.isEmpty() && !port.contains(':');
}

StoredProxy readProxySetting(QSettings& settings, const QString& key)
{
    if (settings.contains(key)) {
        StoredProxy proxy{true, QString(), QString()};
        if (splitProxyText(settings.value(key).toString(), proxy.host, proxy.port)) return proxy;
    }
    // Reached for an absent key and for text that does not split; is_set false tells setData to
    // write the whole pair even if the edited part equals the default.
    return defaultProxy();
}

void writeProxySetting(QSettings& settings, const QString& key, const StoredProxy& proxy)
{
    // Brackets are added only where the host has a colon and does not bring its own: ::1 is stored
    // as [::1]:9050. An empty host gives text such as ":9050", which readProxySetting rejects in
    // favour of the defaults.
    const bool bracket = proxy.host.contains(':') && !proxy.host.startsWith('[');
    const QString host = bracket ? QString("[%1]").arg(proxy.host) : proxy.host;
    // The two-argument arg replaces both markers in one pass, so a percent sign inside the host is
    // not taken for a marker.
    settings.setValue(key, QString("%1:%2").arg(host, proxy.port));
}

/** The store key of a proxy row. */
QString proxyKey(int row)
{
    return (row == OptionsModel::ProxyIp || row == OptionsModel::ProxyPort) ? QString("addrProxy")
                                                                              : QString("addrSeparateProxyTor");
}

/**
 * Variant comparison that sees a value read back from the store (often as
 * text) and the same value from a widget as equal.
 */
bool sameValue(const QVariant& stored, const QVariant& value)
{
    // A stored text "450" converts to the number 450 and equals the spin box's value, so an
    // unchanged row asks for no restart. If the conversion fails, the variants are compared as
    // they are.
    if (stored.isValid() && value.isValid() && stored.userType() != value.userType()) {
        QVariant converted = stored;
        if (converted.convert(value.userType())) return converted == value;
    }
    return stored == value;
}

void setDefault(QSettings& settings, const QString& key, const QVariant& value)
{
    // A key that is present is not overwritten, whatever its value.
    if (!settings.contains(key)) settings.setValue(key, value);
}

/** The store's settings file, backed up before a reset. */
bool backupSettings(const fs::path& filename, const QSettings& src)
{
    qInfo() << "Backing up GUI settings to" << GUIUtil::pathToText(filename);
    QSettings dst(GUIUtil::pathToText(filename), QSettings::IniFormat);
    // An older backup may hold keys the store no longer has; without the clear they would mix with
    // the new ones.
    dst.clear();
    for (const QString& key : src.allKeys()) {
        dst.setValue(key, src.value(key));
    }
    dst.sync();
    return dst.status() == QSettings::NoError;
}

} // namespace

OptionsModel::OptionsModel(ArgsManager& options, QObject* parent, bool reset_settings)
    : QAbstractListModel(parent), m_options(options)
{
    loadAndApply(reset_settings);
}

std::string OptionsModel::configFileOption() const
{
    return m_options.ReadStringOption("-conf", "vorn.conf");
}

bool OptionsModel::mwebFeaturesOffered() const
{
    return m_options.HasOption("-debug");
}

void OptionsModel::offerOption(const std::string& option, const std::string& value)
{
    // A false result means the option already had a value, which stays in force and is listed for
    // the dialog.
    if (!m_options.SetOptionIfUnset(option, value)) noteOverriddenOption(option);
}

void OptionsModel::offerBoolOption(const std::string& option, bool value)
{
    if (!m_options.SetBoolOptionIfUnset(option, value)) noteOverriddenOption(option);
}

void OptionsModel::noteOverriddenOption(const std::string& option)
{
    // Adds an entry such as "-dbcache=1000 "; the trailing space separates it from the next. It
    // reads the value in force, not the stored one.
    m_overridden_by_command_line +=
        QString::fromStdString(option + "=" + m_options.ReadStringOption(option, "") + " ");
}

void OptionsModel::checkStore(QSettings& settings)
{
    // The sync forces the write, so that a failure is visible now. The flag is only raised here; a
    // later success does not clear it.
    settings.sync();
    if (settings.status() != QSettings::NoError) m_store_write_failed = true;
}

bool OptionsModel::takeStoreWriteError()
{
    // Reading clears the flag: the dialog calls this before submitting to drop old failures and
    // again afterwards to see the new ones.
    const bool failed = m_store_write_failed;
    m_store_write_failed = false;
    return failed;
}

void OptionsModel::loadAndApply(bool reset_settings)
{
    // Runs before the upgrade and the defaults, which then refill the emptied store. A failed
    // reset is only logged and loading goes on.
    if (reset_settings && !resetAll()) {
        qWarning() << "Resetting the GUI settings failed";
    }
    upgradeStoredSettings();
    // The stored values are about to be applied, which is what a pending restart was asked for.
    markRestartRequired(false);

    QSettings settings;

    setDefault(settings, "fHideTrayIcon", false);
    m_hide_tray_icon = settings.value("fHideTrayIcon").toBool();
    Q_EMIT hideTrayIconChanged(m_hide_tray_icon);

    setDefault(settings, "fMinimizeToTray", false);
    // A hidden icon leaves nothing to minimize to, so the hidden state wins over the stored
    // choice.
    m_minimize_to_tray = settings.value("fMinimizeToTray").toBool() && !m_hide_tray_icon;

    setDefault(settings, "fMinimizeOnClose", false);
    m_minimize_on_close = settings.value("fMinimizeOnClose").toBool();

    setDefault(settings, "nDisplayUnit", 0);
    m_display_unit = settings.value("nDisplayUnit").toInt();

    setDefault(settings, "strThirdPartyTxUrls", QString());
    m_third_party_tx_urls = settings.value("strThirdPartyTxUrls").toString();

    setDefault(settings, "fCoinControlFeatures", false);
    m_coin_control_features = settings.value("fCoinControlFeatures").toBool();

    setDefault(settings, "fMWEBFeatures", false);
    m_mweb_features = settings.value("fMWEBFeatures").toBool() && mwebFeaturesOffered();

    setDefault(settings, "bPrune", false);
    // Must be set before applyPruneChoice, which reads the size from the store; a missing key
    // would count as 0.
    setDefault(settings, "nPruneSize", 2);
    // applyPruneChoice opens the store itself: hand it what is written so far.
    checkStore(settings);
    applyPruneChoice(settings.value("bPrune").toBool(), false);

    setDefault(settings, "nDatabaseCache", static_cast<qint64>(450));
    offerOption("-dbcache", settings.value("nDatabaseCache").toString().toStdString());

    setDefault(settings, "nThreadsScriptVerif", 0);
    offerOption("-par", settings.value("nThreadsScriptVerif").toString().toStdString());

    setDefault(settings, "strDataDir", GUIUtil::defaultDataDirText());

    setDefault(settings, "bSpendZeroConfChange", true);
    offerBoolOption("-spendzeroconfchange", settings.value("bSpendZeroConfChange").toBool());

    setDefault(settings, "fUseUPnP", false);
    offerBoolOption("-upnp", settings.value("fUseUPnP").toBool());

    setDefault(settings, "fListen", true);
    offerBoolOption("-listen", settings.value("fListen").toBool());

    const struct {
        const char* use_key;
        const char* addr_key;
        const char* option;
    } proxies[] = {{"fUseProxy", "addrProxy", "-proxy"}, {"fUseSeparateProxyTor", "addrSeparateProxyTor", "-onion"}};
    for (const auto& proxy : proxies) {
        setDefault(settings, proxy.use_key, false);
        setDefault(settings, proxy.addr_key, defaultProxyAddressText());
        if (settings.value(proxy.use_key).toBool()) {
            offerOption(proxy.option, settings.value(proxy.addr_key).toString().toStdString());
        } else if (!m_options.ReadStringOption(proxy.option, "").empty()) {
            noteOverriddenOption(proxy.option);
        }
    }

    setDefault(settings, "language", QString());
    offerOption("-lang", settings.value("language").toString().toStdString());
    m_language = settings.value("language").toString();

    checkStore(settings);
}

void OptionsModel::upgradeStoredSettings()
{
    QSettings settings;
    const int version = settings.value("nSettingsVersion", 0).toInt();
    if (version < SETTINGS_VERSION) {
        // A store without a version counts as 0. A cache size of exactly 100 is raised to 450;
        // other sizes stay.
        if (version < 130000 && settings.contains("nDatabaseCache") &&
            settings.value("nDatabaseCache").toLongLong() == 100) {
            settings.setValue("nDatabaseCache", static_cast<qint64>(450));
        }
        settings.setValue("nSettingsVersion", SETTINGS_VERSION);
    }
    // Checked on every load, whatever the version: an address that ends in a literal %2 holds an
    // unfilled marker instead of a port and is replaced by the default address.
    for (const char* key : {"addrProxy", "addrSeparateProxyTor"}) {
        if (settings.contains(key) && settings.value(key).toString().endsWith("%2")) {
            settings.setValue(key, defaultProxyAddressText());
        }
    }
    checkStore(settings);
}

bool OptionsModel::resetAll()
{
    try {
        const fs::path& data_dir_path = GetDataDirectory(true);
        if (data_dir_path.empty()) return false;
        QSettings settings;
        // Without a backup the user's settings would be lost: keep them.
        if (!backupSettings(data_dir_path / "guisettings.ini.bak", settings)) {
            qWarning() << "The GUI settings could not be backed up; they are left as they are";
            return false;
        }
        // Read before the clear and put back after it, so that a reset does not change the data
        // directory.
        const QString data_dir = settings.value("strDataDir", GUIUtil::defaultDataDirText()).toString();
        settings.clear();
        settings.setValue("strDataDir", data_dir);
        settings.setValue("fReset", true);
        settings.sync();
        if (settings.status() != QSettings::NoError) return false;
        // Clearing the store does not remove the autostart entry, so that is done here. If it
        // fails, the method returns false although the settings are already reset.
        if (GUIUtil::readAutostartEntry(m_options.SelectedChainName())) return GUIUtil::writeAutostartEntry(false, m_options.SelectedChainName());
        return true;
    } catch (const std::exception& e) {
        qWarning() << "Resetting the GUI settings failed:" << e.what();
        return false;
    }
}

int OptionsModel::rowCount(const QModelIndex&) const
{
    return OptionRowCount;
}

QVariant OptionsModel::data(const QModelIndex& index, int role) const
{
    // Answers for the edit role only, which is the one the mapper's widgets load from.
    if (role != Qt::EditRole) return QVariant();
    QSettings settings;
    switch (index.row()) {
    case Autostart:
        try {
            return GUIUtil::readAutostartEntry(m_options.SelectedChainName());
        } catch (const std::exception&) {
            return false;
        }
    case HideTrayIcon:
        return m_hide_tray_icon;
    case MinimizeToTray:
        return m_minimize_to_tray;
    case MinimizeOnClose:
        return m_minimize_on_close;
    case UseProxy:
        return settings.value("fUseProxy", false);
    case UseSeparateProxyTor:
        return settings.value("fUseSeparateProxyTor", false);
    case ProxyIp:
    case ProxyIpTor:
        // Host and port share one stored text, so each proxy row picks its half. The stored value
        // is returned even if another one is in force.
        return readProxySetting(settings, proxyKey(index.row())).host;
    case ProxyPort:
    case ProxyPortTor:
        return readProxySetting(settings, proxyKey(index.row())).port;
    case DisplayUnit:
        return m_display_unit;
    case ThirdPartyTxUrls:
        return m_third_party_tx_urls;
    case CoinControlFeatures:
        return m_coin_control_features;
    case MWEBFeatures:
        return m_mweb_features;
    case UseUPnP:
        return settings.value("fUseUPnP");
    case Language:
        return settings.value("language");
    case ThreadsScriptVerif:
        return settings.value("nThreadsScriptVerif");
    case Prune:
        return settings.value("bPrune");
    case PruneSize:
        return settings.value("nPruneSize");
    case DatabaseCache:
        return settings.value("nDatabaseCache");
    case SpendZeroConfChange:
        return settings.value("bSpendZeroConfChange");
    case Listen:
        return settings.value("fListen");
    default:
        return QVariant();
    }
}

bool OptionsModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the autostart row can turn this false. A failed store write is reported through
    // takeStoreWriteError instead.
    bool successful = true;
    bool restart = false;
    if (role == Qt::EditRole) {
        QSettings settings;
        // Rows whose change needs a restart, by store key; the value is stored unconverted.
        const char* restart_key = nullptr;
        switch (index.row()) {
        case Autostart:
            try {
                successful = GUIUtil::writeAutostartEntry(value.toBool(), m_options.SelectedChainName());
            } catch (const std::exception& e) {
                qWarning() << "The autostart entry could not be changed:" << e.what();
                successful = false;
            }
            break;
        case HideTrayIcon:
            m_hide_tray_icon = value.toBool();
            settings.setValue("fHideTrayIcon", m_hide_tray_icon);
            Q_EMIT hideTrayIconChanged(m_hide_tray_icon);
            break;
        case MinimizeToTray:
            m_minimize_to_tray = value.toBool();
            settings.setValue("fMinimizeToTray", m_minimize_to_tray);
            break;
        case MinimizeOnClose:
            m_minimize_on_close = value.toBool();
            settings.setValue("fMinimizeOnClose", m_minimize_on_close);
            break;
        case UseUPnP:
            settings.setValue("fUseUPnP", value.toBool());
            // Passed to the node at once, and no restart is marked; setNode must have been called.
            node().setPortMapping(value.toBool());
            break;
        case UseProxy:
        case UseSeparateProxyTor: {
            const QString key = index.row() == UseProxy ? "fUseProxy" : "fUseSeparateProxyTor";
            // Compares first, because OK submits the mapped rows whether changed or not; an
            // unconditional write would ask for a restart each time.
            if (!sameValue(settings.value(key), value.toBool())) {
                settings.setValue(key, value.toBool());
                restart = true;
            }
            break;
        }
        case ProxyIp:
        case ProxyPort:
        case ProxyIpTor:
        case ProxyPortTor: {
            const QString key = proxyKey(index.row());
            StoredProxy proxy = readProxySetting(settings, key);
            const bool host_row = index.row() == ProxyIp || index.row() == ProxyIpTor;
            QString& part = host_row ? proxy.host : proxy.port;
            if (!proxy.is_set || part != value.toString()) {
                part = value.toString();
                writeProxySetting(settings, key, proxy);
                restart = true;
            }
            break;
        }
        case DisplayUnit:
            changeDisplayUnit(value);
            break;
        case ThirdPartyTxUrls:
            if (m_third_party_tx_urls != value.toString()) {
                m_third_party_tx_urls = value.toString();
                settings.setValue("strThirdPartyTxUrls", m_third_party_tx_urls);
                restart = true;
            }
            break;
        case CoinControlFeatures:
            m_coin_control_features = value.toBool();
            settings.setValue("fCoinControlFeatures", m_coin_control_features);
            Q_EMIT coinControlFeaturesChanged(m_coin_control_features);
            break;
        case MWEBFeatures:
            m_mweb_features = value.toBool();
            settings.setValue("fMWEBFeatures", m_mweb_features);
            Q_EMIT mwebFeaturesChanged(m_mweb_features);
            break;
        case Language:
            restart_key = "language";
            break;
        case ThreadsScriptVerif:
            restart_key = "nThreadsScriptVerif";
            break;
        case Prune:
            restart_key = "bPrune";
            break;
        case PruneSize:
            restart_key = "nPruneSize";
            break;
        case DatabaseCache:
            restart_key = "nDatabaseCache";
            break;
        case SpendZeroConfChange:
            restart_key = "bSpendZeroConfChange";
            break;
        case Listen:
            restart_key = "fListen";
            break;
        default:
            break;
        }
        if (restart_key && !sameValue(settings.value(restart_key), value)) {
            settings.setValue(restart_key, value);
            restart = true;
        }
        checkStore(settings);
    }
    if (restart) markRestartRequired(true);
    Q_EMIT dataChanged(index, index);
    return successful;
}

void OptionsModel::changeDisplayUnit(const QVariant& value)
{
    if (value.isNull()) return;
    QSettings settings;
    m_display_unit = value.toInt();
    settings.setValue("nDisplayUnit", m_display_unit);
    checkStore(settings);
    Q_EMIT displayUnitChanged(m_display_unit);
}

void OptionsModel::applyPruneSizeGB(int size_gb, bool force)
{
    const bool prune = size_gb > 0;
    // A size of 0 or less turns pruning off and leaves the stored size untouched.
    if (prune) {
        QSettings settings;
        settings.setValue("nPruneSize", size_gb);
        checkStore(settings);
    }
    applyPruneChoice(prune, force);
}

void OptionsModel::applyPruneChoice(bool prune, bool force)
{
    QSettings settings;
    settings.setValue("bPrune", prune);
    std::string value = "0";
    if (prune) {
        const uint64_t size_gb = static_cast<uint64_t>(settings.value("nPruneSize").toLongLong());
        // Converts units of 10^9 bytes to units of 2^20, rounding down: 2 gives 2000000000 /
        // 1048576 = 1907. With pruning off the option is "0".
        value = std::to_string(size_gb * 1000000000 / 1048576);
    }
    checkStore(settings);
    // Forcing replaces a value that is already set; otherwise such a value wins and is noted.
    if (force) {
        m_options.OverrideOption("-prune", value);
    } else {
        offerOption("-prune", value);
    }
}

bool OptionsModel::restartRequired() const
{
    QSettings settings;
    // The flag is kept in the store rather than in a member; loadAndApply clears it at the next
    // start.
    return settings.value("fRestartRequired", false).toBool();
}

void OptionsModel::markRestartRequired(bool required)
{
    QSettings settings;
    settings.setValue("fRestartRequired", required);
    checkStore(settings);
}

void OptionsModel::setNode(interfaces::Node* node)
{
    // Once a node is set, a second call fails this assertion.
    assert(!m_node);
    m_node = node;
}

interfaces::Node& OptionsModel::node() const
{
    assert(m_node);
    return *m_node;
}
