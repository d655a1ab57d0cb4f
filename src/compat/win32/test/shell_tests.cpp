// The start-up link, the session messages and the console echo.
#include <cli/terminal.h>
#include <compat/win32/autostart.h>
#include <compat/win32/session.h>
#include <compat/win32/system.h>
#include <compat/win32/test/win_test_util.h>
#include <compat/win32/text.h>
#include <shutdown.h>

#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

/** What a shell link file says, read back through IShellLinkW. */
struct LinkContents {
    bool loaded{false};
    std::wstring path;
    std::wstring arguments;
    std::wstring working_directory;
    int show_command{0};
};

LinkContents ReadLink(const fs::path& file)
{
    LinkContents contents;
    CoInitialize(nullptr);
    IShellLinkW* link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
        IPersistFile* persist = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
            if (SUCCEEDED(persist->Load(file.wstring().c_str(), STGM_READ))) {
                wchar_t buf[MAX_PATH * 2] = {0};
                contents.loaded = true;
                link->GetPath(buf, MAX_PATH * 2, nullptr, SLGP_RAWPATH);
                contents.path = buf;
                buf[0] = 0;
                link->GetArguments(buf, MAX_PATH * 2);
                contents.arguments = buf;
                buf[0] = 0;
                link->GetWorkingDirectory(buf, MAX_PATH * 2);
                contents.working_directory = buf;
            }
            persist->Release();
        }
        link->Release();
    }
    CoUninitialize();
    // The show command from the file's header (4 bytes at 0x3C), which not
    // every shell reads back.
    const std::string bytes = ReadFile(file);
    if (bytes.size() >= 0x40) {
        contents.show_command = static_cast<unsigned char>(bytes[0x3C]) | static_cast<unsigned char>(bytes[0x3D]) << 8;
    }
    return contents;
}

/** Names of the start-up links in the Startup folder. */
std::vector<std::string> StartupLinks()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(KnownFolderPath(CSIDL_STARTUP))) {
        const std::string name = fs::PathToString(entry.path().filename());
        if (name.rfind("Vorn", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class StartupLinkTest : public ::testing::Test
{
protected:
    const std::vector<std::string> chains{"main", "test", "regtest"};
    void TearDown() override
    {
        for (const std::string& chain : chains) WriteStartupLink(chain, false);
    }
};

TEST_F(StartupLinkTest, OneLinkPerChainStartingThisProgramMinimised)
{
    const fs::path startup = KnownFolderPath(CSIDL_STARTUP);
    ASSERT_FALSE(startup.empty());
    EXPECT_EQ(StartupLinkLocation("main"), startup / "Vorn.lnk");
    EXPECT_EQ(StartupLinkLocation("test"), startup / "Vorn (testnet).lnk");
    EXPECT_EQ(StartupLinkLocation("regtest"), startup / "Vorn (regtest).lnk");
    EXPECT_EQ(StartupLinkLocation("signet"), startup / "Vorn (signet).lnk");

    wchar_t exe[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const fs::path program(exe);

    for (const std::string& chain : chains) {
        EXPECT_FALSE(ReadStartupLink(chain)) << chain;
        ASSERT_TRUE(WriteStartupLink(chain, true)) << chain;
        EXPECT_TRUE(ReadStartupLink(chain)) << chain;
        const LinkContents link = ReadLink(StartupLinkLocation(chain));
        ASSERT_TRUE(link.loaded) << chain;
        EXPECT_EQ(link.path, program.wstring());
        EXPECT_EQ(link.arguments, Utf8ToWide("-min -chain=" + chain));
        EXPECT_EQ(fs::path(link.working_directory), program.parent_path());
        EXPECT_EQ(link.show_command, SW_SHOWMINNOACTIVE);
    }
    EXPECT_EQ(StartupLinks(), (std::vector<std::string>{"Vorn (regtest).lnk", "Vorn (testnet).lnk", "Vorn.lnk"}));

    // On twice: still one link, written afresh.
    WriteFile(StartupLinkLocation("main"), "damaged");
    ASSERT_TRUE(WriteStartupLink("main", true));
    EXPECT_EQ(StartupLinks().size(), 3U);
    EXPECT_TRUE(ReadLink(StartupLinkLocation("main")).loaded);

    // Off removes the chain's link only; off again, with no link, is fine.
    EXPECT_TRUE(WriteStartupLink("main", false));
    EXPECT_FALSE(ReadStartupLink("main"));
    EXPECT_TRUE(ReadStartupLink("test"));
    EXPECT_TRUE(WriteStartupLink("main", false));
    EXPECT_EQ(StartupLinks(), (std::vector<std::string>{"Vorn (regtest).lnk", "Vorn (testnet).lnk"}));
}

TEST_F(StartupLinkTest, ALinkThatCannotBeSavedIsReported)
{
    // No file can have this name: the link cannot be saved.
    const std::string chain = "bad|name";
    EXPECT_FALSE(WriteStartupLink(chain, true));
    EXPECT_FALSE(ReadStartupLink(chain)) << "the setting reads as off";
}

TEST(SessionMessageTest, QueryEndSessionRequestsShutdown)
{
    struct Case {
        UINT message;
        bool handled;
        long result;
        bool shutdown;
    };
    const Case cases[] = {
        {0x11, true, 0, true},   // WM_QUERYENDSESSION
        {0x16, true, 0, false},  // WM_ENDSESSION
        {0x10, false, 42, false}, // WM_CLOSE
        {0x12, false, 42, false}, // WM_QUIT
    };
    for (const Case& c : cases) {
        CancelShutdown();
        MSG msg{};
        msg.message = c.message;
        long result = 42;
        EXPECT_EQ(HandleSessionMessage(msg, &result), c.handled) << c.message;
        EXPECT_EQ(result, c.result) << c.message;
        EXPECT_EQ(IsShutdownRequested(), c.shutdown) << c.message;
    }
    CancelShutdown();
}

TEST(SessionMessageTest, ShutdownBlockReasonTextAndRegistration)
{
    EXPECT_EQ(ShutdownBlockReason(L"Vorn Core"), L"Vorn Core didn't yet exit safely...");
    // user32 has the call (looked up at run time); without a window the system refuses it.
    EXPECT_EQ(RegisterShutdownBlockReason(nullptr, ShutdownBlockReason(L"Vorn Core")), BlockReasonResult::Failed);
}

// Child, started with a console of its own: echo is on, goes off and comes
// back, also through EchoOffScope; the console code pages become UTF-8.
int ConsoleChild()
{
    if (!TerminalIO::StdinIsTerminal()) return 10;
    if (!TerminalIO::EchoEnabled()) return 11;
    TerminalIO::SetEcho(false);
    if (TerminalIO::EchoEnabled()) return 12;
    TerminalIO::SetEcho(true);
    if (!TerminalIO::EchoEnabled()) return 13;
    {
        EchoOffScope scope;
        if (TerminalIO::EchoEnabled()) return 14;
    }
    if (!TerminalIO::EchoEnabled()) return 15;
    if (TerminalIO::StdinHasInput()) return 16; // a console waits for the user
    PrepareProcessEnvironment();
    if (GetConsoleCP() != CP_UTF8 || GetConsoleOutputCP() != CP_UTF8) return 17;
    return 0;
}
const ChildModeRegistration console_child{"console", ConsoleChild};

TEST(ConsoleTest, EchoOffAndOnAndUtf8CodePages)
{
    EXPECT_EQ(RunChild("console", {}, CREATE_NO_WINDOW), 0U);

    // Without a console (this test's input is a pipe) there is no echo to switch.
    ChildProcess piped("console", {});
    EXPECT_EQ(piped.Wait(), 10U);
}

} // namespace
