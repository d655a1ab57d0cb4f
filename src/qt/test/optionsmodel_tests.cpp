// The options model: what a first start stores and offers to the node, how
// options given elsewhere are noted, upgrades of older stores, the prune size,
// the reset with its backup, proxy keys (IPv6 hosts included), the restart
// flag, and write errors of the store.
#include <qt/optionsmodel.h>
#include <qt/test/optionsfixture.h>
#include <qt/test/util.h>

#include <netaddress.h>
#include <netbase.h>
#include <util/system.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using options_test::OptionsStoreTest;

// Rows are the model's OptionID values, and the cases read and write each value through column 0.
QModelIndex Row(const OptionsModel& model, int row)
{
    return model.index(row, 0);
}

// Reads through a fresh QSettings, so the result is what the store holds and not what a model
// keeps in its members. A missing key and an empty value both read as an empty text; where that
// difference matters, the cases use contains() or compare the whole store.
QString StoredText(const char* key)
{
    return QSettings().value(key).toString();
}

// Through the base's guard, a case starts without the listed options in the option manager. The
// guard does not empty the store, so a case that needs an empty one clears it itself.
class QtOptionsModel : public OptionsStoreTest
{
};

// With an empty store, constructing the model must write each default under its key and then offer
// the node options from those values. The case pins both sides, so a changed default has to be
// changed here in the store table and, for a node option, in the offered table too.
TEST_F(QtOptionsModel, FirstStartStoresDefaultsAndOffersNodeOptions)
{
    // The table below holds only for a store with no earlier keys, and the guard merely sets the
    // folder. The case therefore stops here if the configuration folder already has a store.
    ASSERT_TRUE(StoreContent().empty());
    OptionsModel model{g_option_manager};

    const std::map<QString, QString> expected_store{
        {"fHideTrayIcon", "false"},
        {"fMinimizeToTray", "false"},
        {"fMinimizeOnClose", "false"},
        {"nDisplayUnit", "0"},
        {"strThirdPartyTxUrls", ""},
        {"fCoinControlFeatures", "false"},
        {"fMWEBFeatures", "false"},
        {"bPrune", "false"},
        {"nPruneSize", "2"},
        {"nDatabaseCache", "450"},
        {"nThreadsScriptVerif", "0"},
        {"strDataDir", QDir::homePath() + "/.vorn"},
        {"bSpendZeroConfChange", "true"},
        {"fUseUPnP", "false"},
        {"fListen", "true"},
        {"fUseProxy", "false"},
        {"addrProxy", "127.0.0.1:9050"},
        {"fUseSeparateProxyTor", "false"},
        {"addrSeparateProxyTor", "127.0.0.1:9050"},
        {"language", ""},
        {"nSettingsVersion", "210400"},
        {"fRestartRequired", "false"},
    };
    // Comparing whole maps also catches an extra key, which single lookups would miss.
    EXPECT_EQ(StoreContent(), expected_store);

    // Node options are texts, so stored booleans change form on the way: bSpendZeroConfChange
    // "true" is offered as "1" and bPrune "false" as "0".
    const std::vector<std::pair<std::string, std::string>> offered{
        {"-prune", "0"}, {"-dbcache", "450"}, {"-par", "0"},   {"-spendzeroconfchange", "1"},
        {"-upnp", "0"},  {"-listen", "1"},    {"-lang", ""},
    };
    for (const auto& [option, value] : offered) {
        SCOPED_TRACE(option);
        EXPECT_TRUE(g_option_manager.HasOption(option));
        // The fallback "unset" tells an option offered with an empty value, as -lang is, from one
        // not offered at all.
        EXPECT_EQ(g_option_manager.ReadStringOption(option, "unset"), value);
    }
    // The store does hold addrProxy by now, but fUseProxy and fUseSeparateProxyTor are false, and
    // an address alone must not make the node use a proxy.
    EXPECT_FALSE(g_option_manager.HasOption("-proxy"));
    EXPECT_FALSE(g_option_manager.HasOption("-onion"));
    // Options the model offered itself do not count as overrides; only those that were already set
    // are noted.
    EXPECT_EQ(model.overriddenByCommandLine(), QString());
    EXPECT_FALSE(model.restartRequired());
    EXPECT_EQ(model.rowCount(), 22);
}

TEST_F(QtOptionsModel, OptionsSetElsewhereStayAndAreNoted)
{
    // For each option: name and value go to the command line, option and effective are what the
    // node then reads, and noted is the model's text for the user. A boolean false must read as
    // "0" and be noted as "-listen=0 ". The space that ends each entry is part of the expected
    // text.
    const struct {
        std::string name;
        util::SettingsValue value;
        std::string option;
        std::string effective;
        QString noted;
    } cases[] = {
        {"dbcache", "300", "-dbcache", "300", "-dbcache=300 "},
        {"listen", false, "-listen", "0", "-listen=0 "},
        // -proxy is noted even while the GUI's own proxy is off.
        {"proxy", "10.1.1.1:1080", "-proxy", "10.1.1.1:1080", "-proxy=10.1.1.1:1080 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        QSettings().clear();
        // Without this guard the second pass would still find -dbcache=300 from the first and note
        // it beside -listen. It has to come before GiveOnCommandLine, because its constructor
        // erases these names. Being declared before the model, it also outlives it, so the values
        // are put back only once the model is gone.
        options_test::OptionsGuard clean; // the option manager of this case alone
        GiveOnCommandLine(c.name, c.value);
        OptionsModel model{g_option_manager};
        EXPECT_EQ(g_option_manager.ReadStringOption(c.option, "unset"), c.effective);
        EXPECT_EQ(model.overriddenByCommandLine(), c.noted);
    }
}

// A model handed an option store of its own offers to it and reads from it
// alone: the option manager of the process gains nothing.
TEST_F(QtOptionsModel, AStoreOfItsOwnLeavesTheOptionManagerAlone)
{
    QSettings().clear();
    options_test::OptionsGuard clean;
    ArgsManager own;
    own.WithSettingsLocked([](util::Settings& settings) {
        settings.command_line_values["dbcache"].push_back("300");
        settings.command_line_values["debug"].push_back("");
    });
    // The choice is stored before either model is built, so both models below load the same "true"
    // and differ only in their option store.
    QSettings().setValue("fMWEBFeatures", true);

    OptionsModel model{own};
    EXPECT_EQ(own.ReadStringOption("-dbcache", "unset"), "300");
    EXPECT_EQ(own.ReadStringOption("-listen", "unset"), "1");
    EXPECT_EQ(own.ReadStringOption("-prune", "unset"), "0");
    EXPECT_EQ(model.overriddenByCommandLine(), "-dbcache=300 ");
    EXPECT_TRUE(model.mwebFeaturesOffered());
    EXPECT_TRUE(model.mwebFeatures());
    for (const char* option : {"-dbcache", "-listen", "-prune", "-par", "-upnp", "-lang", "-debug"}) {
        SCOPED_TRACE(option);
        // Both guards have removed these names from the process's manager, so finding one here
        // would mean that the model wrote to the global manager instead of the one it was handed.
        EXPECT_FALSE(g_option_manager.HasOption(option));
    }

    // The same store without -debug: the MWEB features are neither offered nor on.
    ArgsManager plain;
    OptionsModel without_debug{plain};
    EXPECT_FALSE(without_debug.mwebFeaturesOffered());
    // The stored choice is still true; without -debug it has no effect.
    EXPECT_FALSE(without_debug.mwebFeatures());
    EXPECT_EQ(without_debug.overriddenByCommandLine(), QString());
}

TEST_F(QtOptionsModel, OlderStoresAreUpgraded)
{
    // A stored cache of 100 gives way to the default 450 in a store of version 120000, but stays
    // in one of version 140000. A value of 200 stays even in the older store, so the upgrade looks
    // at both version and value.
    const struct {
        int version;
        qint64 cache;
        QString expected_cache;
    } cases[] = {
        {120000, 100, "450"},
        {120000, 200, "200"},
        {140000, 100, "100"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        SCOPED_TRACE(c.cache);
        QSettings().clear();
        options_test::OptionsGuard clean;
        {
            QSettings settings;
            settings.setValue("nSettingsVersion", c.version);
            settings.setValue("nDatabaseCache", c.cache);
        }
        OptionsModel model{g_option_manager};
        EXPECT_EQ(StoredText("nDatabaseCache"), c.expected_cache);
        EXPECT_EQ(StoredText("nSettingsVersion"), QString("210400"));
        // The upgrade has to run before the options are offered. In the first case the node would
        // otherwise still get 100 while the store already says 450.
        EXPECT_EQ(QString::fromStdString(g_option_manager.ReadStringOption("-dbcache", "")), c.expected_cache);
    }
}

TEST_F(QtOptionsModel, ProxyLeftWithPlaceholderBecomesTheDefault)
{
    {
        QSettings settings;
        settings.setValue("addrProxy", "127.0.0.1:%2");
        settings.setValue("addrSeparateProxyTor", "10.0.0.1:%2");
        // The store already has the version the model writes, so the repair of the addresses
        // cannot depend on a version upgrade.
        settings.setValue("nSettingsVersion", 210400);
    }
    OptionsModel model{g_option_manager};
    EXPECT_EQ(StoredText("addrProxy"), QString("127.0.0.1:9050"));
    EXPECT_EQ(StoredText("addrSeparateProxyTor"), QString("127.0.0.1:9050"));
}

TEST_F(QtOptionsModel, PruneSizeReachesTheNodeInMiB)
{
    OptionsModel model{g_option_manager};
    {
        QSettings().setValue("nPruneSize", 5);
    }
    // Zero turns pruning off but must not overwrite the chosen size. The stored 5 differs from the
    // default 2, so a size that was reset would show.
    model.applyPruneSizeGB(0, true);
    EXPECT_EQ(StoredText("bPrune"), QString("false"));
    EXPECT_EQ(StoredText("nPruneSize"), QString("5"));
    EXPECT_EQ(g_option_manager.ReadStringOption("-prune", ""), "0");

    model.applyPruneSizeGB(2, true);
    EXPECT_EQ(StoredText("bPrune"), QString("true"));
    EXPECT_EQ(StoredText("nPruneSize"), QString("2"));
    EXPECT_EQ(g_option_manager.ReadStringOption("-prune", ""), "1907");

    // Sizes beyond 32 bits of bytes stay exact: 3000 GB.
    model.applyPruneSizeGB(3000, true);
    EXPECT_EQ(g_option_manager.ReadStringOption("-prune", ""), "2861022");
}

TEST_F(QtOptionsModel, StoredPruneChoiceIsOfferedAtLoad)
{
    {
        QSettings settings;
        settings.setValue("bPrune", true);
        settings.setValue("nPruneSize", 2);
    }
    OptionsModel model{g_option_manager};
    // No call to applyPruneSizeGB is needed: the constructor makes the same conversion from the
    // stored 2 GB.
    EXPECT_EQ(g_option_manager.ReadStringOption("-prune", ""), "1907");
}

TEST_F(QtOptionsModel, ResetBacksUpAndKeepsTheDataDirectory)
{
    const fs::path backup = GetDataDirectory(true) / "guisettings.ini.bak";
    {
        // An older backup lies in the way. If the reset merged into it instead of replacing it,
        // staleKey would survive and the check further down would fail.
        QSettings stale(QString::fromStdString(fs::PathToString(backup)), QSettings::IniFormat);
        stale.setValue("staleKey", 1);
    }
    {
        QSettings settings;
        settings.setValue("strDataDir", "/data/vorn");
        settings.setValue("nDatabaseCache", static_cast<qint64>(1000));
        // This key is not among those the model writes at a first start. It has to reach the
        // backup and be gone from the store afterwards, which shows that the reset handles the
        // store as a whole.
        settings.setValue("window/geometry", "abc");
    }
    OptionsModel model{g_option_manager};
    ASSERT_TRUE(model.resetAll());

    // The data directory survives because losing it would send the next start to another folder.
    // No defaults are written back at this point; that is left to the next load.
    const std::map<QString, QString> expected_store{{"strDataDir", "/data/vorn"}, {"fReset", "true"}};
    EXPECT_EQ(StoreContent(), expected_store);

    QSettings saved(QString::fromStdString(fs::PathToString(backup)), QSettings::IniFormat);
    EXPECT_FALSE(saved.contains("staleKey"));
    EXPECT_EQ(saved.value("nDatabaseCache").toString(), QString("1000"));
    EXPECT_EQ(saved.value("window/geometry").toString(), QString("abc"));
    EXPECT_EQ(saved.value("strDataDir").toString(), QString("/data/vorn"));
    // The case never stored fListen. The model's constructor added it, so the backup holds the
    // store as it was just before the reset, defaults included.
    EXPECT_EQ(saved.value("fListen").toString(), QString("true"));

    // A reset at construction goes on with the load.
    OptionsModel reloaded(g_option_manager, nullptr, true);
    EXPECT_EQ(StoredText("strDataDir"), QString("/data/vorn"));
    EXPECT_EQ(StoredText("fReset"), QString("true"));
    // The cache is back at the default and no longer 1000, while the data directory and the fReset
    // mark outlast the load.
    EXPECT_EQ(StoredText("nDatabaseCache"), QString("450"));
    fs::remove(backup);
}

// The backup comes first and decides: if it cannot be written, resetAll returns false and must
// leave the store untouched, as the user's settings would otherwise be lost without a copy.
TEST_F(QtOptionsModel, ResetWithoutBackupKeepsTheStore)
{
    const fs::path backup = GetDataDirectory(true) / "guisettings.ini.bak";
    // A file left at this path would keep the directory from being created.
    fs::remove(backup);
    fs::create_directories(backup); // the backup cannot be written
    OptionsModel model{g_option_manager};
    {
        // Set after the model has loaded, and different from the default 450, so that a store
        // cleared in spite of the failure would be noticed.
        QSettings().setValue("nDatabaseCache", static_cast<qint64>(1000));
    }
    EXPECT_FALSE(model.resetAll());
    EXPECT_EQ(StoredText("nDatabaseCache"), QString("1000"));
    EXPECT_FALSE(QSettings().contains("fReset"));
    fs::remove(backup);
}

// A stored pair is host, colon, port, with an IPv6 host in brackets, which the model strips for
// display. If any part fails to parse, both host and port fall back: ":1080" gives port 9050, not
// 1080. "::1:9051" is refused because without brackets the port cannot be told from the address.
TEST_F(QtOptionsModel, StoredProxyTextsReadAsHostAndPort)
{
    const struct {
        QString stored;
        QString host;
        QString port;
    } cases[] = {
        {"10.0.0.2:1080", "10.0.0.2", "1080"},
        {"[::1]:9051", "::1", "9051"},
        {"[2a01:4f8::7]:1080", "2a01:4f8::7", "1080"},
        // Unparsable texts read as the default pair.
        {"127.0.0.5", "127.0.0.1", "9050"},
        {"::1:9051", "127.0.0.1", "9050"},
        {"[::1]9051", "127.0.0.1", "9050"},
        {":1080", "127.0.0.1", "9050"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        QSettings().setValue("addrProxy", c.stored);
        OptionsModel model{g_option_manager};
        EXPECT_EQ(model.data(Row(model, OptionsModel::ProxyIp), Qt::EditRole).toString(), c.host);
        EXPECT_EQ(model.data(Row(model, OptionsModel::ProxyPort), Qt::EditRole).toString(), c.port);
        // Values are given for the edit role only; another role gets an invalid QVariant.
        EXPECT_FALSE(model.data(Row(model, OptionsModel::ProxyIp), Qt::DisplayRole).isValid());
    }
}

TEST_F(QtOptionsModel, ProxyRoundTripReachesTheNodeAsShown)
{
    const struct {
        QString host;
        QString port;
        QString stored;
    } cases[] = {
        {"10.0.0.2", "1080", "10.0.0.2:1080"},
        {"::1", "9051", "[::1]:9051"},
        {"2a01:4f8::7", "1080", "[2a01:4f8::7]:1080"},
    };
    // Host and port are separate rows but share the one key addrProxy, so each setData must keep
    // the other half. An IPv6 host is shown bare and stored in brackets: "::1" with "9051" becomes
    // "[::1]:9051".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host.toStdString());
        QSettings().clear();
        options_test::OptionsGuard clean;
        {
            // The block ends this model before the next one is built, as a restart would. The
            // proxy is off when it loads, so -proxy is still free for the next model to offer.
            OptionsModel model{g_option_manager};
            EXPECT_TRUE(model.setData(Row(model, OptionsModel::UseProxy), true));
            EXPECT_TRUE(model.setData(Row(model, OptionsModel::ProxyIp), c.host));
            EXPECT_TRUE(model.setData(Row(model, OptionsModel::ProxyPort), c.port));
            EXPECT_EQ(StoredText("addrProxy"), c.stored);
            EXPECT_EQ(model.data(Row(model, OptionsModel::ProxyIp), Qt::EditRole).toString(), c.host);
            EXPECT_EQ(model.data(Row(model, OptionsModel::ProxyPort), Qt::EditRole).toString(), c.port);
            EXPECT_TRUE(model.restartRequired());
        }
        // The next start offers the stored text; the node reads the proxy the dialog shows.
        OptionsModel next{g_option_manager};
        const std::string offered = g_option_manager.ReadStringOption("-proxy", "");
        EXPECT_EQ(QString::fromStdString(offered), c.stored);
        // None of the ports in the table is 9050, so a port lost on the way would show up as this
        // fallback.
        const CService proxy = ParseNumericService(offered, 9050);
        EXPECT_TRUE(static_cast<const CNetAddr&>(proxy).IsWellFormed());
        EXPECT_EQ(QString::fromStdString(proxy.ToStringIP()), c.host);
        EXPECT_EQ(QString::fromStdString(proxy.PortText()), c.port);
    }
}

TEST_F(QtOptionsModel, PortOfAnUnparsableProxyWritesAFullPair)
{
    {
        QSettings().setValue("addrProxy", "nocolon");
    }
    OptionsModel model{g_option_manager};
    EXPECT_TRUE(model.setData(Row(model, OptionsModel::ProxyPort), QString("1080")));
    // The missing host is filled in from the default pair, since a port stored without a host
    // could not be read back.
    EXPECT_EQ(StoredText("addrProxy"), QString("127.0.0.1:1080"));
    EXPECT_TRUE(model.restartRequired());
}

TEST_F(QtOptionsModel, OnlyARealChangeRequiresARestart)
{
    // The store as the file gives it back: every value as text.
    {
        // Writing the file by hand matters: values set through QSettings in this process could
        // keep their int or bool type, while those read from a file are texts. The model has to
        // see the text "450" and the number 450 as equal, or confirming the dialog unchanged would
        // ask for a restart.
        QFile file(StoreFile());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nnSettingsVersion=210400\nnThreadsScriptVerif=0\nnDatabaseCache=450\nbPrune=false\n"
                   "nPruneSize=2\nbSpendZeroConfChange=true\nfListen=true\nlanguage=\nfUseProxy=false\n"
                   "addrProxy=127.0.0.1:9050\nfUseSeparateProxyTor=true\naddrSeparateProxyTor=127.0.0.1:9050\n"
                   "strThirdPartyTxUrls=https://a.example/tx/%s\n");
    }
    const struct {
        int row;
        QVariant same;
        QVariant other;
    } cases[] = {
        {OptionsModel::ThreadsScriptVerif, 0, 2},
        {OptionsModel::DatabaseCache, 450, 451},
        {OptionsModel::Prune, false, true},
        {OptionsModel::PruneSize, 2, 3},
        {OptionsModel::SpendZeroConfChange, true, false},
        {OptionsModel::Listen, true, false},
        {OptionsModel::Language, QString(), QString("de")},
        {OptionsModel::UseProxy, false, true},
        {OptionsModel::UseSeparateProxyTor, true, false},
        {OptionsModel::ProxyIp, QString("127.0.0.1"), QString("127.0.0.2")},
        {OptionsModel::ProxyPortTor, QString("9050"), QString("9051")},
        {OptionsModel::ThirdPartyTxUrls, QString("https://a.example/tx/%s"), QString("https://b.example/tx/%s")},
    };
    OptionsModel model{g_option_manager};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        model.markRestartRequired(false);
        // Taken after the flag is cleared, because the store has a key for that flag too,
        // fRestartRequired.
        const auto before = StoreContent();
        EXPECT_TRUE(model.setData(Row(model, c.row), c.same));
        EXPECT_FALSE(model.restartRequired());
        EXPECT_EQ(StoreContent(), before);
        EXPECT_TRUE(model.setData(Row(model, c.row), c.other));
        EXPECT_TRUE(model.restartRequired());
        // This step raises the flag again, which is why each pass starts by clearing it.
        EXPECT_TRUE(model.setData(Row(model, c.row), c.same)); // back, for the next rows
    }
}

TEST_F(QtOptionsModel, CachedRowsSignalWithoutRestart)
{
    OptionsModel model{g_option_manager};
    // A spy records only what is emitted after it is made, so all three come before the first
    // change.
    QSignalSpy units(&model, &OptionsModel::displayUnitChanged);
    QSignalSpy coin_control(&model, &OptionsModel::coinControlFeaturesChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    EXPECT_TRUE(model.setData(Row(model, OptionsModel::DisplayUnit), 2));
    EXPECT_TRUE(model.setData(Row(model, OptionsModel::CoinControlFeatures), true));
    model.changeDisplayUnit(QVariant()); // ignored
    // Asserted, not just expected, because at(0) below needs an entry. The count of one also shows
    // that the invalid QVariant emitted nothing.
    ASSERT_EQ(units.count(), 1);
    EXPECT_EQ(units.at(0).at(0).toInt(), 2);
    ASSERT_EQ(coin_control.count(), 1);
    EXPECT_EQ(model.displayUnit(), 2);
    EXPECT_TRUE(model.coinControlFeatures());
    EXPECT_EQ(StoredText("nDisplayUnit"), QString("2"));
    EXPECT_FALSE(model.restartRequired());

    // Another role changes nothing, yet reports the change.
    EXPECT_TRUE(model.setData(Row(model, OptionsModel::DisplayUnit), 3, Qt::DisplayRole));
    EXPECT_EQ(model.displayUnit(), 2);
    // One for each of the three setData calls, the one with the display role included;
    // changeDisplayUnit with an invalid value adds none.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(QtOptionsModel, CachedFlagsFollowDebugAndTheTrayIcon)
{
    // What counts is whether -debug was given, not its value: even "-debug=0" lets the stored MWEB
    // choice take effect. Hence debug_given is a field apart from the value.
    const struct {
        const char* what;
        bool debug_given;
        util::SettingsValue debug;
        bool mweb;
    } cases[] = {
        {"no -debug", false, {}, false},
        {"-debug=0", true, "0", true},
        {"-debug=net", true, "net", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings().clear();
        options_test::OptionsGuard clean;
        {
            QSettings settings;
            settings.setValue("fMWEBFeatures", true);
            settings.setValue("fHideTrayIcon", true);
            settings.setValue("fMinimizeToTray", true);
        }
        if (c.debug_given) GiveOnCommandLine("debug", c.debug);
        OptionsModel model{g_option_manager};
        EXPECT_EQ(model.mwebFeatures(), c.mweb);
        // A hidden tray icon turns minimising to the tray off, while the stored choice stays.
        EXPECT_TRUE(model.hideTrayIcon());
        EXPECT_FALSE(model.minimizeToTray());
        // Keeping the stored choice means it is still there once the tray icon is shown again.
        EXPECT_EQ(StoredText("fMinimizeToTray"), QString("true"));
    }
}

TEST_F(QtOptionsModel, FailedStoreWritesAreReported)
{
    OptionsModel model{g_option_manager};
    // Building the model has already written the defaults, and those writes succeeded.
    EXPECT_FALSE(model.takeStoreWriteError());
    EXPECT_TRUE(model.setData(Row(model, OptionsModel::MinimizeOnClose), true));
    EXPECT_FALSE(model.takeStoreWriteError());

    // The store's file becomes something that cannot be written.
    ASSERT_TRUE(QFile::remove(StoreFile()));
    // A directory now has the name of the store's file, so writing that file must fail. The file
    // has to be removed first, as mkpath cannot replace it.
    ASSERT_TRUE(QDir().mkpath(StoreFile()));
    // setData still returns true when the write fails; the failure shows only through
    // takeStoreWriteError, which clears the mark as it reports it.
    EXPECT_TRUE(model.setData(Row(model, OptionsModel::MinimizeOnClose), false));
    EXPECT_TRUE(model.takeStoreWriteError());
    EXPECT_FALSE(model.takeStoreWriteError()); // taken
    // The display unit also has a way in besides setData, and a failed write there must be
    // reported as well. The value 1 differs from the loaded 0, so there is a change to store.
    model.changeDisplayUnit(1);
    EXPECT_TRUE(model.takeStoreWriteError());
}

} // namespace
