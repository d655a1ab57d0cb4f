// Windows bodies of the file-system bridge of fs.h.
#include <fs.h>

#include <compat/win32/text.h>
#include <compat/win32/winapi.h>

#include <ext/stdio_filebuf.h>

#include <climits>
#include <cstring>

namespace fsbridge {

std::FILE* OpenPathFile(const fs::path& p, const char* mode)
{
    return ::_wfopen(p.wstring().c_str(), Utf8ToWide(mode).c_str());
}

std::string OpenModeString(std::ios_base::openmode mode)
{
    using std::ios_base;
    static const struct {
        ios_base::openmode mode;
        const char* text;
    } table[] = {
        {ios_base::app, "a"},
        {ios_base::out | ios_base::app, "a"},
        {ios_base::binary | ios_base::app, "ab"},
        {ios_base::out | ios_base::binary | ios_base::app, "ab"},
        {ios_base::in, "r"},
        {ios_base::in | ios_base::app, "a+"},
        {ios_base::in | ios_base::out | ios_base::app, "a+"},
        {ios_base::in | ios_base::binary, "rb"},
        {ios_base::in | ios_base::binary | ios_base::app, "a+b"},
        {ios_base::in | ios_base::out | ios_base::binary | ios_base::app, "a+b"},
        {ios_base::out, "w"},
        {ios_base::out | ios_base::trunc, "w"},
        {ios_base::out | ios_base::binary, "wb"},
        {ios_base::out | ios_base::trunc | ios_base::binary, "wb"},
        {ios_base::in | ios_base::out, "r+"},
        {ios_base::in | ios_base::out | ios_base::binary, "r+b"},
        {ios_base::in | ios_base::out | ios_base::trunc, "w+"},
        {ios_base::in | ios_base::out | ios_base::trunc | ios_base::binary, "w+b"},
    };
    const ios_base::openmode wanted = mode & ~ios_base::ate;
    for (const auto& entry : table) {
        if (entry.mode == wanted) return entry.text;
    }
    return {};
}

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 4096;

/** Opens p with the mode's text; the FILE and a buffer over it, or nulls. */
std::FILE* OpenStreamFile(const fs::path& p, std::ios_base::openmode mode, std::unique_ptr<std::streambuf>& buffer)
{
    const std::string mode_text = OpenModeString(mode);
    if (mode_text.empty()) return nullptr;
    std::FILE* file = OpenPathFile(p, mode_text.c_str());
    if (file) buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(file, mode, STREAM_BUFFER_SIZE);
    return file;
}

/** Flushes and drops the buffer, then closes the FILE under it. */
void CloseStreamFile(std::FILE*& file, std::unique_ptr<std::streambuf>& buffer)
{
    if (file) {
        static_cast<__gnu_cxx::stdio_filebuf<char>*>(buffer.get())->close();
        std::fclose(file);
    }
    buffer.reset();
    file = nullptr;
}

} // namespace

void ifstream::open(const fs::path& p, std::ios_base::openmode mode)
{
    close();
    mode |= std::ios_base::in;
    m_file = OpenStreamFile(p, mode, m_buffer);
    if (!m_file) {
        setstate(std::ios_base::failbit);
        return;
    }
    rdbuf(m_buffer.get());
    if (mode & std::ios_base::ate) seekg(0, std::ios_base::end);
}

void ifstream::close()
{
    rdbuf(nullptr);
    CloseStreamFile(m_file, m_buffer);
}

void ofstream::open(const fs::path& p, std::ios_base::openmode mode)
{
    close();
    mode |= std::ios_base::out;
    m_file = OpenStreamFile(p, mode, m_buffer);
    if (!m_file) {
        setstate(std::ios_base::failbit);
        return;
    }
    rdbuf(m_buffer.get());
    if (mode & std::ios_base::ate) seekp(0, std::ios_base::end);
}

void ofstream::close()
{
    if (m_file) flush();
    rdbuf(nullptr);
    CloseStreamFile(m_file, m_buffer);
}

DirectoryLock::DirectoryLock(const fs::path& file) : m_handle(INVALID_HANDLE_VALUE)
{
    m_handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE) m_reason = WindowsErrorText();
}

DirectoryLock::~DirectoryLock()
{
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
}

bool DirectoryLock::TryAcquire()
{
    if (m_handle == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED overlapped;
    std::memset(&overlapped, 0, sizeof(overlapped));
    if (!LockFileEx(m_handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 0xFFFFFFFF, 0xFFFFFFFF, &overlapped)) {
        m_reason = WindowsErrorText();
        return false;
    }
    return true;
}

std::string FilesystemErrorText(const fs::filesystem_error& e)
{
    // The system's part of the message is in the active ANSI code page, the
    // paths in it are UTF-8 already (path::string()). Text that is valid
    // UTF-8 is kept; anything else is read in the ANSI code page.
    const std::string message = e.what();
    if (message.empty() || message.size() > INT_MAX) return message;
    const int in_len = static_cast<int>(message.size());
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, message.data(), in_len, nullptr, 0) > 0) return message;
    const int len = MultiByteToWideChar(CP_ACP, 0, message.data(), in_len, nullptr, 0);
    if (len <= 0) return message;
    std::wstring wide(static_cast<size_t>(len), L'\0');
    MultiByteToWideChar(CP_ACP, 0, message.data(), in_len, wide.data(), len);
    return WideToUtf8(wide);
}

} // namespace fsbridge
