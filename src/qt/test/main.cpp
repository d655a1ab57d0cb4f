// Main of test_vorn_qt: GoogleTest over a QApplication, offscreen unless
// QT_QPA_PLATFORM says otherwise, with the state the GUI program sets before
// its windows exist (resources, the core's translation hook, the regtest
// chain). Every case runs with its own HOME and XDG_CONFIG_HOME.
//
// "test_vorn_qt --write-autostart-entry CHAIN" is a helper mode for the
// desktop tests: it writes the autostart entry of CHAIN for the running
// executable (exit 0) or fails (exit 1), without starting any test.
//
// "test_vorn_qt --hand-over-uris DATADIR ARG..." is the second start of the
// payment-server tests: on the regtest chain with DATADIR as data directory
// it collects the command-line URIs among ARG... and hands them to the
// running instance (exit 0), or finds none to take them (exit 1).
#include <chainparams.h>
#include <qt/clientmodel.h>
#include <qt/guiresources.h>
#include <qt/guiutil.h>
#include <qt/paymentserver.h>
#include <qt/test/util.h>
#include <sync.h>
#include <test/util/tempdir.h>
#include <util/system.h>
#include <util/translation.h>
#include <wallet/bdbverify.h>

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

/** Gives every case a fresh home and configuration folder, and puts the old ones back after it. */
class HomePerCase : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_saved_home = Read("HOME");
        m_saved_config = Read("XDG_CONFIG_HOME");
        m_dir = std::make_unique<TempDir>();
        const fs::path home = m_dir->path() / "home";
        fs::create_directories(home / ".config");
        ::setenv("HOME", fs::PathToString(home).c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", fs::PathToString(home / ".config").c_str(), 1);
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        Restore("HOME", m_saved_home);
        Restore("XDG_CONFIG_HOME", m_saved_config);
        m_dir.reset();
    }

    static std::optional<std::string> Read(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void Restore(const char* name, const std::optional<std::string>& value)
    {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::unique_ptr<TempDir> m_dir;
    std::optional<std::string> m_saved_home;
    std::optional<std::string> m_saved_config;
};

} // namespace

int main(int argc, char** argv)
{
    // A wallet file check runs in a fresh copy of this binary, as in the GUI program.
    if (const std::optional<int> status = wallet::RunDataFileCheckEntry(argc, argv)) return *status;
    if (argc == 3 && std::strcmp(argv[1], "--write-autostart-entry") == 0) {
        g_option_manager.OverrideOption("-chain", argv[2]);
        return GUIUtil::writeAutostartEntry(true, g_option_manager.SelectedChainName()) ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    if (argc >= 3 && std::strcmp(argv[1], "--hand-over-uris") == 0) {
        SelectChainParams("regtest");
        g_option_manager.OverrideOption("-datadir", argv[2]);
        ClearDataDirectoryCache();
        QCoreApplication app(argc, argv);
        // The data directory stands where the program's name would.
        PaymentServer::collectCommandLineURIs(g_option_manager, argc - 2, argv + 2);
        return PaymentServer::handOverCommandLineURIs() ? EXIT_SUCCESS : EXIT_FAILURE;
    }

    ::setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    lockorder::SetEnabled(true);
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    registerGuiResources();
    G_TRANSLATION_FUN = translateForCore;
    SelectChainParams("regtest");

    int rc;
    {
        // The application sees only its own name, as in the GUI program.
        int qt_argc = 1;
        char qt_arg0[] = "vorn-qt";
        char* qt_argv[] = {qt_arg0, nullptr};
        // Pictures at the screen's pixel ratio and scaling, as the GUI program sets them.
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
        QApplication app(qt_argc, qt_argv);
        QApplication::setOrganizationName("Vorn");
        QApplication::setApplicationName("Vorn-Qt-regtest");
        // The windows and message boxes as the application object sets them up.
        GUIUtil::setUpTopLevelWindows(app);
        // What the application object registers for queued calls.
        qRegisterMetaType<SynchronizationState>("SynchronizationState");
        qRegisterMetaType<size_t>("size_t");

        ::testing::UnitTest::GetInstance()->listeners().Append(new HomePerCase);
        rc = RUN_ALL_TESTS();
        qt_test::RegtestNode::StopIfStarted();
    }
    G_TRANSLATION_FUN = nullptr;
    unregisterGuiResources();
    return rc;
}
