#include <mw/file/File.h>
#include <mw/exceptions/FileException.h>
#include <mw/common/Logger.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#ifdef WIN32
#include <compat/win32/winapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef WIN32
bool OwnStatReadable(const FilePath& path)
{
    return GetFileAttributesW(path.GetFSPath().wstring().c_str()) != INVALID_FILE_ATTRIBUTES;
}

/** The file opened for writing (created when create is set), shared with readers, maps, renames and removals. */
HANDLE OpenForWrite(const FilePath& path, bool create)
{
    return CreateFileW(path.GetFSPath().wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/** The size of the file at path in size; false when it cannot be opened or read. */
bool ReadFileSize(const FilePath& path, uint64_t& size)
{
    const HANDLE handle = CreateFileW(path.GetFSPath().wstring().c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER value;
    const bool ok = GetFileSizeEx(handle, &value) != 0;
    CloseHandle(handle);
    if (ok) size = static_cast<uint64_t>(value.QuadPart);
    return ok;
}

bool WriteAllAt(HANDLE handle, const uint8_t* data, size_t len, uint64_t offset)
{
    while (len > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(len, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, &at) || written == 0) return false;
        data += written;
        len -= written;
        offset += written;
    }
    return true;
}

bool CloseFile(HANDLE handle) { return CloseHandle(handle) != 0; }
#else
bool OwnStatReadable(const FilePath& path)
{
    struct stat st;
    return ::lstat(path.GetFSPath().c_str(), &st) == 0;
}

int OpenForWrite(const FilePath& path, bool create)
{
    return ::open(path.GetFSPath().c_str(), create ? O_WRONLY | O_CREAT : O_WRONLY, 0666);
}

bool ReadFileSize(const FilePath& path, uint64_t& size)
{
    struct stat st;
    if (::stat(path.GetFSPath().c_str(), &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

bool CloseFile(int fd) { return ::close(fd) == 0; }

bool WriteAllAt(int fd, const uint8_t* data, size_t len, uint64_t offset)
{
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}
#endif

#ifdef WIN32
const HANDLE NO_FILE = INVALID_HANDLE_VALUE;
#else
const int NO_FILE = -1;
#endif

} // namespace

bool File::Exists() const
{
    return m_path.Exists() && !m_path.IsDirectory();
}

void File::Create()
{
    m_path.GetParent().CreateDir();

    {
        std::ifstream in(m_path.GetFSPath(), std::ios::in | std::ios::binary);
        if (in.is_open()) return;
    }

    MwebLogWrite(3, "Create", __LINE__, fmt::format("File {} does not exist. Creating it now.", Format()));
    std::ofstream out(m_path.GetFSPath(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        throw FileException(fmt::format("Failed to create file: {}", Format()), "Create");
    }
}

uint64_t File::GetSize() const
{
    if (!m_path.Exists()) return 0;
    uint64_t size;
    if (!ReadFileSize(m_path, size)) {
        throw FileException(fmt::format("Failed to determine size of {}", Format()), "GetSize");
    }
    return size;
}

std::vector<uint8_t> File::ReadBytes() const
{
    if (!OwnStatReadable(m_path)) {
        throw FileException(fmt::format("{} not found", Format()), "ReadBytes");
    }
    return ReadBytes(0, GetSize());
}

std::vector<uint8_t> File::ReadBytes(uint64_t start, uint64_t count) const
{
    if (!OwnStatReadable(m_path)) {
        throw FileException(fmt::format("{} not found", Format()), "ReadBytes");
    }

    std::ifstream in(m_path.GetFSPath(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        throw FileException(fmt::format("Failed to open {} for reading", Format()), "ReadBytes");
    }

    uint64_t size;
    if (ReadFileSize(m_path, size) && size < start + count) {
        throw FileException(fmt::format("Failed to read {} bytes from {}.", count, Format()), "ReadBytes");
    }

    std::vector<uint8_t> bytes(count);
    in.seekg(static_cast<std::streamoff>(start), std::ios::beg);
    if (count > 0) {
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (static_cast<uint64_t>(in.gcount()) != count) {
            throw FileException(fmt::format("Failed to read {} bytes from {}.", count, Format()), "ReadBytes");
        }
    }
    return bytes;
}

void File::Write(const std::vector<uint8_t>& bytes)
{
    if (!Exists()) Create();

    std::ofstream out(m_path.GetFSPath(), std::ios::out | std::ios::binary | std::ios::app);
    if (!out.is_open()) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (out.fail()) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
    }
}

void File::Write(uint64_t start, const std::vector<uint8_t>& bytes, bool truncate)
{
    if (!bytes.empty()) {
        const auto fd = OpenForWrite(m_path, true);
        if (fd == NO_FILE) {
            throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
        }
        const bool ok = WriteAllAt(fd, bytes.data(), bytes.size(), start);
        const bool closed = CloseFile(fd);
        if (!ok || !closed) {
            throw FileException(fmt::format("Failed to write to file: {}", Format()), "Write");
        }
    }

    if (truncate) {
        Truncate(start + bytes.size());
    }
}

void File::WriteBytes(const std::unordered_map<uint64_t, uint8_t>& bytes)
{
    const auto fd = OpenForWrite(m_path, false);
    if (fd == NO_FILE) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "WriteBytes");
    }
    bool ok = true;
    for (const auto& [offset, value] : bytes) {
        if (!WriteAllAt(fd, &value, 1, offset)) {
            ok = false;
            break;
        }
    }
    const bool closed = CloseFile(fd);
    if (!ok || !closed) {
        throw FileException(fmt::format("Failed to write to file: {}", Format()), "WriteBytes");
    }
}

void File::Truncate(uint64_t size)
{
#ifdef WIN32
    const HANDLE handle = OpenForWrite(m_path, false);
    bool ok = handle != INVALID_HANDLE_VALUE;
    if (ok) {
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size);
        ok = SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
        ok = CloseFile(handle) && ok;
    }
    if (!ok) {
#else
    if (::truncate(m_path.GetFSPath().c_str(), static_cast<off_t>(size)) != 0) {
#endif
        throw FileException(fmt::format("Failed to truncate {}", Format()), "Truncate");
    }
}

void File::CopyTo(const FilePath& new_path) const
{
    // Copying onto the file itself would remove the only copy first.
    std::error_code ec;
    const bool same = m_path.GetFSPath().lexically_normal() == new_path.GetFSPath().lexically_normal() ||
                      std::filesystem::equivalent(m_path.GetFSPath(), new_path.GetFSPath(), ec);
    if (same) {
        throw FileException(fmt::format("Failed to copy {} to {}", Format(), new_path.Format()), "CopyTo");
    }

    if (new_path.Exists()) {
        new_path.Remove();
    }

    ec.clear();
    if (!std::filesystem::copy_file(m_path.GetFSPath(), new_path.GetFSPath(), ec) || ec) {
        throw FileException(fmt::format("Failed to copy {} to {}", Format(), new_path.Format()), "CopyTo");
    }
}
