/*
 * Converts between UTF-8 and UTF-16 strictly, and fetches system error messages through the same
 * conversion. Each direction calls the system twice, first to measure and then to fill a string of
 * exactly that size. Malformed or oversized input throws instead of being replaced or cut.
 */
#include <compat/win32/text.h>

#include <compat/win32/winapi.h>

#include <climits>
#include <stdexcept>

std::wstring Utf8ToWide(const std::string& text)
{
    // The system call rejects a length of 0, which would look like invalid text below.
    if (text.empty()) return {};
    if (text.size() > INT_MAX) throw std::range_error("text too long to convert to UTF-16");
    const int in_len = static_cast<int>(text.size());
    // The explicit length keeps embedded zeros and counts no terminator: the 3 bytes e2 82 ac
    // measure as 1 unit.
    const int out_len = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_len, nullptr, 0);
    if (out_len <= 0) throw std::range_error("text is not valid UTF-8");
    std::wstring out(static_cast<size_t>(out_len), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), in_len, out.data(), out_len);
    return out;
}

std::string WideToUtf8(const std::wstring& text)
{
    if (text.empty()) return {};
    if (text.size() > INT_MAX) throw std::range_error("text too long to convert to UTF-8");
    const int in_len = static_cast<int>(text.size());
    const int out_len = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_len, nullptr, 0, nullptr, nullptr);
    if (out_len <= 0) throw std::range_error("text is not valid UTF-16");
    std::string out(static_cast<size_t>(out_len), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), in_len, out.data(), out_len, nullptr, nullptr);
    return out;
}

std::string WindowsErrorText()
{
    // Read first, before another call can change it.
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD len = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                     nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text;
    if (buffer) {
        text.assign(buffer, len);
        // FormatMessageW allocated the buffer, so it is released with LocalFree.
        LocalFree(buffer);
    }
    if (text.empty()) return "Unknown error " + std::to_string(code);
    return WideToUtf8(text);
}
