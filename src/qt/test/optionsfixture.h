// Shared set-up of the options tests: a settings store of the case's own and
// an option manager without the options the options model offers.
#ifndef VORN_QT_TEST_OPTIONSFIXTURE_H
#define VORN_QT_TEST_OPTIONSFIXTURE_H

#include <util/settings.h>
#include <util/system.h>

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

namespace options_test {

/**
 * For its scope, the default QSettings store lives under the case's own
 * configuration folder (QSettings keeps the folder of its first use, so it is
 * set here), and the option manager holds none of the options that the model
 * offers; the option manager is put back afterwards.
 */
class OptionsGuard
{
public:
    OptionsGuard()
    {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        EXPECT_NE(config, nullptr);
        const QString folder = QString::fromLocal8Bit(config ? config : "");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) {
            m_saved = settings;
            for (const char* name : {"dbcache", "par", "prune", "spendzeroconfchange", "upnp", "listen", "lang",
                                     "proxy", "onion", "debug"}) {
                settings.forced_values.erase(name);
                settings.command_line_values.erase(name);
                settings.rw_settings.erase(name);
                for (auto& section : settings.config_sections) section.second.erase(name);
            }
        });
    }
    ~OptionsGuard()
    {
        g_option_manager.WithSettingsLocked([&](util::Settings& settings) { settings = m_saved; });
    }
    OptionsGuard(const OptionsGuard&) = delete;
    OptionsGuard& operator=(const OptionsGuard&) = delete;

private:
    util::Settings m_saved;
};

/** A case with an OptionsGuard, and helpers over the store and the option manager. */
class OptionsStoreTest : public ::testing::Test
{
protected:
    /** Adds a command-line value of the option (name without "-"). */
    static void GiveOnCommandLine(const std::string& name, const util::SettingsValue& value)
    {
        g_option_manager.WithSettingsLocked(
            [&](util::Settings& settings) { settings.command_line_values[name].push_back(value); });
    }

    /** Every key of the store with its value as text. */
    static std::map<QString, QString> StoreContent()
    {
        QSettings settings;
        std::map<QString, QString> content;
        for (const QString& key : settings.allKeys()) content[key] = settings.value(key).toString();
        return content;
    }

    static QString StoreFile() { return QSettings().fileName(); }

private:
    OptionsGuard m_guard;
};

} // namespace options_test

#endif // VORN_QT_TEST_OPTIONSFIXTURE_H
