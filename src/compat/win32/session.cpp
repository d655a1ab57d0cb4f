#include <compat/win32/session.h>

#include <shutdown.h>

bool HandleSessionMessage(const MSG& msg, long* result)
{
    switch (msg.message) {
    case WM_QUERYENDSESSION:
        // The GUI's shutdown poll sees the request and shuts down in order.
        RequestShutdown();
        *result = 0;
        return true;
    case WM_ENDSESSION:
        *result = 0;
        return true;
    default:
        return false;
    }
}

std::wstring ShutdownBlockReason(const std::wstring& program_name)
{
    const std::string text = SHUTDOWN_BLOCK_REASON;
    std::wstring reason(text.begin(), text.end()); // ASCII
    reason.replace(reason.find(L"%1"), 2, program_name);
    return reason;
}

BlockReasonResult RegisterShutdownBlockReason(HWND window, const std::wstring& reason)
{
    using CreateFn = BOOL(WINAPI*)(HWND, LPCWSTR);
    const HMODULE user32 = GetModuleHandleW(L"user32.dll");
    const auto create = user32 ? reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(user32, "ShutdownBlockReasonCreate"))) : nullptr;
    if (create == nullptr) return BlockReasonResult::Unavailable;
    return create(window, reason.c_str()) ? BlockReasonResult::Registered : BlockReasonResult::Failed;
}
