#include <mw/file/MemMap.h>
#include <mw/exceptions/FileException.h>
#include <util/check.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#ifdef WIN32
#include <compat/win32/winapi.h>

#include <system_error>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

MemMap::MemMap(MemMap&& other) noexcept
    : m_file(std::move(other.m_file)), m_data(other.m_data), m_length(other.m_length),
      m_fd(other.m_fd), m_ownsFd(other.m_ownsFd), m_mapped(other.m_mapped)
{
    other.m_data = nullptr;
    other.m_length = 0;
    other.m_fd = -1;
    other.m_ownsFd = false;
    other.m_mapped = false;
}

MemMap& MemMap::operator=(MemMap&& other) noexcept
{
    if (this != &other) {
        Unmap();
        m_file = std::move(other.m_file);
        m_data = other.m_data;
        m_length = other.m_length;
        m_fd = other.m_fd;
        m_ownsFd = other.m_ownsFd;
        m_mapped = other.m_mapped;
        other.m_data = nullptr;
        other.m_length = 0;
        other.m_fd = -1;
        other.m_ownsFd = false;
        other.m_mapped = false;
    }
    return *this;
}

#ifdef WIN32
void MemMap::Map()
{
    Assert(!m_mapped);
    if (m_file.GetSize() == 0) return;

    const auto fail = [](DWORD err) {
        throw FileException(fmt::format("Failed to mmap file: {}", fmt::format("{} - {}", err, std::system_category().message(static_cast<int>(err)))), "Map");
    };

    // The view keeps the mapping and the file open: both handles close here.
    const HANDLE file = CreateFileW(m_file.GetPath().GetFSPath().wstring().c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail(GetLastError());

    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        const DWORD err = GetLastError();
        CloseHandle(file);
        fail(err);
    }
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    if (length == 0) {
        // Emptied between the size check and the open: nothing to map.
        CloseHandle(file);
        return;
    }

    const HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) {
        const DWORD err = GetLastError();
        CloseHandle(file);
        fail(err);
    }
    void* addr = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD map_err = addr == nullptr ? GetLastError() : 0;
    CloseHandle(mapping);
    CloseHandle(file);
    if (addr == nullptr) fail(map_err);

    Unmap();
    m_data = static_cast<const uint8_t*>(addr);
    m_length = length;
    m_fd = -1;
    m_ownsFd = false;
    m_mapped = true;
}

void MemMap::Unmap() noexcept
{
    if (!m_mapped) return;
    UnmapViewOfFile(m_data);
    m_data = nullptr;
    m_length = 0;
    m_fd = -1;
    m_ownsFd = false;
    m_mapped = false;
}
#else
void MemMap::Map()
{
    Assert(!m_mapped);
    if (m_file.GetSize() == 0) return;

    const auto fail = [](int err) {
        throw FileException(fmt::format("Failed to mmap file: {}", fmt::format("{} - {}", err, std::strerror(err))), "Map");
    };

    const int fd = ::open(m_file.GetPath().GetFSPath().c_str(), O_RDONLY);
    if (fd < 0) fail(errno);

    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail(err);
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length == 0) {
        // Emptied between the size check and the open: nothing to map.
        ::close(fd);
        return;
    }

    void* addr = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        fail(err);
    }

    Unmap();
    m_data = static_cast<const uint8_t*>(addr);
    m_length = length;
    m_fd = fd;
    m_ownsFd = true;
    m_mapped = true;
}

void MemMap::Unmap() noexcept
{
    if (!m_mapped) return;
    ::munmap(const_cast<uint8_t*>(m_data), m_length);
    if (m_ownsFd && m_fd >= 0) ::close(m_fd);
    m_data = nullptr;
    m_length = 0;
    m_fd = -1;
    m_ownsFd = false;
    m_mapped = false;
}
#endif

std::vector<uint8_t> MemMap::Read(uint64_t index, uint64_t count) const
{
    Assert(m_mapped);
    Assert(index + count <= m_length);
    return std::vector<uint8_t>(m_data + index, m_data + index + count);
}
