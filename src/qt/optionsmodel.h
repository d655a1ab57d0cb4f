// The GUI's persistent preferences: a list model with one row per option over
// the default QSettings store, which also offers the node options among them
// to the option manager at start-up.
#ifndef VORN_QT_OPTIONSMODEL_H
#define VORN_QT_OPTIONSMODEL_H

#include <QAbstractListModel>
#include <QString>
#include <QVariant>

#include <string>

class ArgsManager;
class QSettings;

namespace interfaces {
class Node;
}

class OptionsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    /** The node options among the preferences are offered to (and read back from) the given option store. */
    explicit OptionsModel(ArgsManager& options, QObject* parent = nullptr, bool reset_settings = false);

    enum OptionRow {
        Autostart,           // bool
        HideTrayIcon,        // bool
        MinimizeToTray,      // bool
        UseUPnP,             // bool
        MinimizeOnClose,     // bool
        UseProxy,            // bool
        ProxyIp,             // QString
        ProxyPort,           // QString
        UseSeparateProxyTor, // bool
        ProxyIpTor,          // QString
        ProxyPortTor,        // QString
        DisplayUnit,         // int
        ThirdPartyTxUrls,    // QString
        Language,            // QString
        CoinControlFeatures, // bool
        MWEBFeatures,        // bool
        ThreadsScriptVerif,  // int
        Prune,               // bool
        PruneSize,           // int, GB
        DatabaseCache,       // qint64, MiB
        SpendZeroConfChange, // bool
        Listen,              // bool
        OptionRowCount,
    };

    void loadAndApply(bool reset_settings);
    /** Backs the store up, clears it (keeping the data directory) and removes the autostart entry; false on failure. */
    [[nodiscard]] bool resetAll();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    /** Caches, stores and announces a new display unit; a null value is ignored. */
    void changeDisplayUnit(const QVariant& value);
    void applyPruneSizeGB(int size_gb, bool force);
    void applyPruneChoice(bool prune, bool force);

    bool restartRequired() const;
    void markRestartRequired(bool required);

    /** True when a write to the settings store failed since the last call; clears the note. */
    bool takeStoreWriteError();

    int displayUnit() const { return m_display_unit; }
    QString thirdPartyTxUrls() const { return m_third_party_tx_urls; }
    bool minimizeToTray() const { return m_minimize_to_tray; }
    bool minimizeOnClose() const { return m_minimize_on_close; }
    bool hideTrayIcon() const { return m_hide_tray_icon; }
    bool coinControlFeatures() const { return m_coin_control_features; }
    bool mwebFeatures() const { return m_mweb_features; }
    /** Whether the MWEB features may be turned on at all: only with -debug. */
    bool mwebFeaturesOffered() const;
    /** The -conf value: the configuration file the "open" button of the dialog opens. */
    std::string configFileOption() const;
    const QString& overriddenByCommandLine() const { return m_overridden_by_command_line; }

    void setNode(interfaces::Node* node);
    interfaces::Node& node() const;

Q_SIGNALS:
    void displayUnitChanged(int unit);
    void coinControlFeaturesChanged(bool enabled);
    void mwebFeaturesChanged(bool enabled);
    void hideTrayIconChanged(bool hide);

private:
    void upgradeStoredSettings();
    void noteOverriddenOption(const std::string& option);
    void offerOption(const std::string& option, const std::string& value);
    void offerBoolOption(const std::string& option, bool value);
    /** Flushes the store and notes a failed write. */
    void checkStore(QSettings& settings);

    ArgsManager& m_options;
    interfaces::Node* m_node{nullptr};
    bool m_hide_tray_icon{false};
    bool m_minimize_to_tray{false};
    bool m_minimize_on_close{false};
    QString m_language;
    int m_display_unit{0};
    QString m_third_party_tx_urls;
    bool m_coin_control_features{false};
    bool m_mweb_features{false};
    QString m_overridden_by_command_line;
    bool m_store_write_failed{false};
};

#endif // VORN_QT_OPTIONSMODEL_H
