#include <compat/win32/autostart.h>

#include <compat/win32/system.h>
#include <compat/win32/text.h>
#include <tinyformat.h>

#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <system_error>

fs::path StartupLinkLocation(const std::string& chain)
{
    std::string name;
    if (chain == "main") {
        name = "Vorn.lnk";
    } else if (chain == "test") {
        name = "Vorn (testnet).lnk";
    } else {
        name = tfm::format("Vorn (%s).lnk", chain);
    }
    return KnownFolderPath(CSIDL_STARTUP, true) / name;
}

bool ReadStartupLink(const std::string& chain)
{
    std::error_code ec;
    return fs::exists(StartupLinkLocation(chain), ec);
}

namespace {

/** COM for the calling thread for the scope; uninitialised only when this scope initialised it. */
class ComScope
{
public:
    ComScope() : m_initialised(SUCCEEDED(CoInitialize(nullptr))) {}
    ~ComScope()
    {
        if (m_initialised) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    const bool m_initialised;
};

/** Releases a COM interface when the scope ends. */
template <typename T>
class ComRef
{
public:
    ComRef() = default;
    ~ComRef()
    {
        if (m_ptr) m_ptr->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* operator->() const { return m_ptr; }
    T** Out() { return &m_ptr; }
    void** OutVoid() { return reinterpret_cast<void**>(&m_ptr); }

private:
    T* m_ptr{nullptr};
};

} // namespace

bool WriteStartupLink(const std::string& chain, bool on)
{
    const fs::path link = StartupLinkLocation(chain);
    std::error_code ec;
    fs::remove(link, ec); // an enabled setting is always written afresh
    if (!on) return true;

    ComScope com;
    ComRef<IShellLinkW> shell_link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.OutVoid()))) {
        return false;
    }

    wchar_t exe[MAX_PATH] = {0};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    const std::wstring arguments = Utf8ToWide(tfm::format("-min -chain=%s", chain));

    shell_link->SetPath(exe);
    PathRemoveFileSpecW(exe);
    shell_link->SetWorkingDirectory(exe);
    shell_link->SetShowCmd(SW_SHOWMINNOACTIVE);
    shell_link->SetArguments(arguments.c_str());

    ComRef<IPersistFile> persist_file;
    if (FAILED(shell_link->QueryInterface(IID_IPersistFile, persist_file.OutVoid()))) return false;
    // A link that could not be saved does not exist: the setting is off.
    return SUCCEEDED(persist_file->Save(link.wstring().c_str(), TRUE));
}
