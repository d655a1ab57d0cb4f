// UTF-8 <-> UTF-16 text and the system's error messages.
#ifndef VORN_COMPAT_WIN32_TEXT_H
#define VORN_COMPAT_WIN32_TEXT_H

#include <string>

/** UTF-16 of UTF-8 text; throws std::range_error for bytes that are not UTF-8. */
std::wstring Utf8ToWide(const std::string& text);
/** UTF-8 of UTF-16 text; throws std::range_error for an unpaired surrogate. */
std::string WideToUtf8(const std::wstring& text);

/** The system's text for the calling thread's last error (GetLastError), in UTF-8; no number appended. */
std::string WindowsErrorText();

#endif // VORN_COMPAT_WIN32_TEXT_H
